#include "core_mesh_io/loader.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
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

namespace {

// The shortest text that reads back, in exponent form where that is shorter: sizes
// such as 1e+30 stay readable.
std::string short_number(float v) {
    std::array<char, 32> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return std::string(buf.data(), r.ptr);
}

constexpr std::size_t EXTENT_GRAIN = std::size_t{1} << 14;

}  // namespace

void Extent::add(std::span<const core_geometry::mesh::Vec3> positions, std::size_t first) {
    // Branch-free, so that the loop runs at memory speed: a coordinate is finite when
    // its magnitude is at most the largest float (NaN compares false), and the first
    // bad one is looked for only when there is one.
    constexpr float LARGEST = std::numeric_limits<float>::max();
    float lx = lo[0], ly = lo[1], lz = lo[2];
    float hx = hi[0], hy = hi[1], hz = hi[2];
    bool finite = true;
    for (const auto& p : positions) {
        const float x = p.x, y = p.y, z = p.z;
        finite &= (std::fabs(x) <= LARGEST) & (std::fabs(y) <= LARGEST) & (std::fabs(z) <= LARGEST);
        lx = x < lx ? x : lx;
        ly = y < ly ? y : ly;
        lz = z < lz ? z : lz;
        hx = x > hx ? x : hx;
        hy = y > hy ? y : hy;
        hz = z > hz ? z : hz;
    }
    lo = {lx, ly, lz};
    hi = {hx, hy, hz};
    if (finite) return;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto& p = positions[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            first_bad = std::min(first_bad, first + i);
            return;
        }
    }
}

void Extent::join(const Extent& o) {
    first_bad = std::min(first_bad, o.first_bad);
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], o.lo[k]);
        hi[k] = std::max(hi[k], o.hi[k]);
    }
}

Extent measure(std::span<const core_geometry::mesh::Vec3> positions) {
    // Minimum and maximum are exact whatever the order of joining, and the first bad
    // position is a minimum too: the answer does not depend on how the range is cut.
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, positions.size(), EXTENT_GRAIN), Extent{},
        [&](const tbb::blocked_range<std::size_t>& r, Extent acc) {
            acc.add(positions.subspan(r.begin(), r.end() - r.begin()), r.begin());
            return acc;
        },
        [](Extent a, const Extent& b) {
            a.join(b);
            return a;
        });
}

std::optional<std::string> coordinate_fault(const core_geometry::mesh::Mesh& mesh) {
    return coordinate_fault(measure(mesh.positions), mesh.positions);
}

std::optional<std::string> coordinate_fault(const Extent& e, std::span<const core_geometry::mesh::Vec3> positions,
                                            Numbering numbering) {
    if (positions.empty()) return std::nullopt;
    if (e.first_bad != std::numeric_limits<std::size_t>::max()) {
        const auto& p = positions[e.first_bad];
        const std::string which = numbering == Numbering::Facet
                                      ? "facet " + std::to_string(e.first_bad / 3 + 1) + " has a corner"
                                      : "vertex " + std::to_string(e.first_bad + 1) + " has a coordinate";
        return which + " that is not a finite number: (" + short_number(p.x) + ", " + short_number(p.y) + ", " +
               short_number(p.z) + ")";
    }
    std::array<float, 3> size{};
    bool too_large = false;
    for (int k = 0; k < 3; ++k) {
        // In double: the difference of two large floats may overflow a float.
        const double span = static_cast<double>(e.hi[k]) - static_cast<double>(e.lo[k]);
        size[k] = static_cast<float>(span);
        too_large = too_large || span > MAX_MODEL_SPAN_MM;
    }
    if (!too_large) return std::nullopt;
    return "the model measures " + short_number(size[0]) + " x " + short_number(size[1]) + " x " +
           short_number(size[2]) + " mm, more than the 100 m a model may span";
}

std::expected<Loaded, MeshIoError> MeshLoader::read(const fs::path& path, ReadSeek& reader,
                                                    const Neighbour& neighbour) const {
    std::optional<Extent> measured;
    auto loaded = read_model(path, reader, neighbour, measured);
    if (!loaded) return loaded;
    const std::span<const core_geometry::mesh::Vec3> positions = loaded->mesh.positions;
    if (auto fault = coordinate_fault(measured ? *measured : measure(positions), positions)) {
        // The format text of every loader is its first extension in capitals.
        std::string format(extensions().front());
        for (char& c : format) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return std::unexpected(MeshIoError::malformed(path, std::move(format), std::move(*fault)));
    }
    return loaded;
}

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
