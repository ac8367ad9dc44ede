/*
 * Keeps profiles as text files, one folder per kind below a root and one "<id>.toml" file per
 * profile. Listing turns file names back into ids and keeps a read failure with the file it
 * belongs to, while read_all turns the first such failure into a failure of the whole call.
 * Writing goes through a temporary file and a rename, so readers see the old text or the new one.
 * The contents are not parsed here.
 */
#include "printer_profiles/store.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "core_base/stream.hpp"
#include "core_base/text.hpp"

namespace printer_profiles::store {

using core_base::error::IoError;

namespace {

constexpr std::string_view kExtension = ".toml";

// "x.toml" and ".x.toml" name profiles; ".toml" (the dot is the name's first
// character), "x.TOML" and "x.toml.bak" do not. Gives the id, or nothing.
std::optional<std::string> id_of(const std::string& name) {
    // Also keeps the subtraction below from wrapping around. "x.toml" has six characters against
    // five for the extension, which leaves an id of one.
    if (name.size() <= kExtension.size()) return std::nullopt;
    if (name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0) return std::nullopt;
    return name.substr(0, name.size() - kExtension.size());
}

// Takes a saved code rather than reading errno, because clean-up calls made in between may
// overwrite it.
IoError os_error(int code) { return IoError(std::error_code(code, std::generic_category())); }

// Writes the whole text to a descriptor, repeating interrupted and partial writes.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // After 10 of 30 bytes are written, the next round starts at the eleventh.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Flushes a folder's entries to disk after a rename, so that the new name survives a
// crash too. Best effort: the file itself is already safe.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

// These names are folders on disk: changing one would hide the profiles already stored under the
// old name.
std::string_view folder_of(Kind kind) {
    switch (kind) {
        case Kind::Printer: return "printers";
        case Kind::Resin: return "resins";
        case Kind::Support: return "supports";
        case Kind::Hollow: return "hollow";
        case Kind::Drain: return "drain";
    }
    return "";
}

std::string_view label_of(Kind kind) {
    switch (kind) {
        case Kind::Printer: return "printer";
        case Kind::Resin: return "resin";
        case Kind::Support: return "support profile";
        case Kind::Hollow: return "hollow profile";
        case Kind::Drain: return "drain profile";
    }
    return "";
}

// Only lower-case ASCII letters, digits and hyphens pass, so "grey-2" is valid while "Grey 2"
// fails at its first letter. Dots and slashes never pass.
bool is_valid_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

// Appends the extension instead of replacing one, so the id "a.b" gives "a.b.toml", and id_of gets
// the same id back.
std::filesystem::path DirStore::path_of(Kind kind, std::string_view id) const {
    std::string name(id);
    name += kExtension;
    return root / folder_of(kind) / name;
}

// Builds the listing from read_all, so one unreadable file fails it entirely. DirStore does the
// reverse and builds read_all on its own read_each; without that override the two would call each
// other endlessly.
std::expected<std::vector<ListedFile>, ProfileError> ProfileStore::read_each(Kind kind) const {
    auto files = read_all(kind);
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<ListedFile> out;
    out.reserve(files->size());
    for (StoredFile& f : *files) out.push_back(ListedFile{std::move(f.id), std::move(f.path), std::move(f.text)});
    return out;
}

std::expected<std::vector<ListedFile>, ProfileError> DirStore::read_each(Kind kind) const {
    const std::filesystem::path folder = root / folder_of(kind);
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        // A folder that is not there holds no profiles.
        if (ec == std::errc::no_such_file_or_directory) return std::vector<ListedFile>{};
        return std::unexpected(ProfileError::io(folder, IoError(ec)));
    }
    std::vector<ListedFile> files;
    // The entries come in the order the file system gives them, so the result is not sorted.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(ProfileError::io(folder, IoError(ec)));
        const std::filesystem::path path = folder / it->path().filename();
        auto id = id_of(it->path().filename().native());
        if (!id || !core_base::text::is_utf8(*id)) continue;
        auto text = core_base::stream::read_text_file(path);
        ListedFile listed{std::move(*id), path, std::string()};
        if (text) {
            listed.text = std::move(*text);
        } else {
            listed.text = std::unexpected(ProfileError::io(path, std::move(text.error())));
        }
        files.push_back(std::move(listed));
    }
    // A failed increment moves the iterator to the end, which stops the loop, so the error has to
    // be picked up here.
    if (ec) return std::unexpected(ProfileError::io(folder, IoError(ec)));
    return files;
}

std::expected<std::vector<StoredFile>, ProfileError> DirStore::read_all(Kind kind) const {
    auto listed = read_each(kind);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<StoredFile> files;
    files.reserve(listed->size());
    for (ListedFile& f : *listed) {
        if (!f.text) return std::unexpected(std::move(f.text.error()));
        files.push_back(StoredFile{std::move(f.id), std::move(f.path), std::move(*f.text)});
    }
    return files;
}

// The order matters: the data is flushed before the rename, so the final name never points at text
// that has not reached the disk. The temporary file sits in the same folder because a rename
// cannot cross file systems.
std::expected<void, ProfileError> DirStore::write(Kind kind, std::string_view id, std::string_view text) {
    const std::filesystem::path path = path_of(kind, id);
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(ProfileError::io(parent, IoError(ec)));
    }

    // Beside the file, under a name that does not end in ".toml", so that a crash
    // mid-write never leaves a half file where the catalogue reads profiles.
    const std::filesystem::path temp = parent / ("." + path.filename().native() + ".tmp");
    // O_TRUNC clears what a crashed earlier write may have left under this name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(ProfileError::io(path, IoError::last_os_error()));
    int failure = 0;
    if (!write_all(fd, text) || ::fsync(fd) != 0) failure = errno;
    // The descriptor is closed even after a failure, but the first error is the one kept.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(ProfileError::io(path, os_error(failure)));
    }
    sync_folder(parent);
    return {};
}

// Removing a profile that does not exist counts as success.
std::expected<void, ProfileError> DirStore::remove(Kind kind, std::string_view id) {
    const std::filesystem::path path = path_of(kind, id);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(ProfileError::io(path, IoError::last_os_error()));
    }
    return {};
}

std::string DirStore::debug() const {
    return core_base::error::DebugStruct("DirStore")
        .field("root", core_base::text::debug_quoted(core_base::text::path_text(root)))
        .finish();
}

}  // namespace printer_profiles::store
