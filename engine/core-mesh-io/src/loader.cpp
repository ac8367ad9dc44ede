#include "core_mesh_io/loader.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "core_base/text.hpp"
#include "core_mesh_io/obj.hpp"
#include "core_mesh_io/stl.hpp"
#include "core_mesh_io/three_mf.hpp"

namespace core_mesh_io::loader {

namespace fs = std::filesystem;
using core_base::stream::BufferedReader;
using core_base::stream::FileReader;

std::expected<Loaded, MeshIoError> MeshLoader::load(const fs::path& path) const {
    auto file = FileReader::open(path);
    if (!file) return std::unexpected(MeshIoError::io(path, file.error()));
    BufferedReader buffered(*file, BufferedReader::DEFAULT_CAPACITY);
    const Neighbour neighbour = [folder = model_folder(path)](std::string_view name) {
        return read_beside(folder, name);
    };
    return read(path, buffered, neighbour);
}

namespace {

using Factory = std::unique_ptr<MeshLoader> (*)();

template <class L>
std::unique_ptr<MeshLoader> make() {
    return std::make_unique<L>();
}

// The loaders in the order they are asked; the first that reads an extension wins.
constexpr Factory LOADERS[] = {
    &make<stl::StlLoader>,
    &make<obj::ObjLoader>,
    &make<three_mf::ThreeMfLoader>,
};

}  // namespace

std::expected<std::unique_ptr<MeshLoader>, MeshIoError> loader_for_extension(std::string_view extension) {
    std::string lower = core_base::text::ascii_lower(extension);
    for (const Factory factory : LOADERS) {
        auto loader = factory();
        const auto exts = loader->extensions();
        if (std::ranges::find(exts, std::string_view(lower)) != exts.end()) return loader;
    }
    return std::unexpected(MeshIoError::unsupported_extension(std::move(lower)));
}

fs::path model_folder(const fs::path& path) {
    if (path.empty() || !path.has_relative_path()) return ".";
    // "a/b/" names b: drop the trailing separator before taking the parent.
    if (!path.has_filename()) return path.parent_path().parent_path();
    return path.parent_path();
}

namespace {

// True when the name stays inside the folder as written: no root, no parent step.
bool stays_below(std::string_view name) {
    if (name.starts_with('/')) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// True when `inner` lies strictly below `outer`; both are canonical.
bool strictly_below(const fs::path& outer, const fs::path& inner) {
    const auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end() && i != inner.end();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_beside(const fs::path& folder, std::string_view name) {
    // A NUL byte would silently cut the name short at the system call.
    if (name.find('\0') != std::string_view::npos || !stays_below(name)) return std::nullopt;

    // The name may still leave the folder through a symbolic link: compare the
    // resolved file with the resolved folder.
    const fs::path base = folder.empty() ? fs::path(".") : folder;
    std::error_code ec;
    const fs::path root = fs::canonical(base, ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::canonical(base / fs::path(std::string(name)), ec);
    if (ec || !strictly_below(root, target)) return std::nullopt;
    // Folders fail to read anyway; a FIFO or a device would block or never end.
    if (!fs::is_regular_file(target, ec) || ec) return std::nullopt;

    auto file = FileReader::open(target);
    if (!file) return std::nullopt;
    const auto size = file->length();
    if (!size || *size > MAX_NEIGHBOUR_BYTES) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
    if (!file->read_exact(bytes)) return std::nullopt;
    // A file that grew while it was read is not delivered half-read.
    std::uint8_t probe = 0;
    const auto more = file->read(std::span(&probe, 1));
    if (!more || *more != 0) return std::nullopt;
    return bytes;
}

}  // namespace core_mesh_io::loader
