#pragma once
// Putting a verified release in place: taking the two programs out of a package,
// writing each over the installed file, and finding the file an install may replace.
//
// `unpack` and `replace` check no signature: `put_in_place` hands them a package whose
// signature and trusted comment it has verified, and nothing is written before that.
// These functions share no state with the updater's record; `fetch`, `run` and its
// steps run on the check and install threads, `current_exe` and `from_store` on any.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/updates/feed.hpp"

namespace quorvel_app::updates::install {

// The install's download cap (512 MiB) and whole-call time-out.
inline constexpr std::uint64_t PACKAGE_LIMIT = 536870912;
inline constexpr std::uint64_t PACKAGE_TIMEOUT_S = 900;

// Downloads `url` into memory over HTTPS with a client made for this one call: https
// only, redirects too (at most 10 followed), peer and host verified against `ca`
// (none: the system's store), `timeout_s` for the whole call from name resolution to
// the last byte, at most `limit` bytes of body, the user agent "Quorvel/{running
// version}". An unusable address, a resolution, connection or TLS failure, a status
// of 400 or more, a body over the limit, a cut connection or the time-out give
// `Fetch` with `url` and the client's message.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, UpdateError> fetch(
    std::string_view url, std::uint64_t limit, std::uint64_t timeout_s,
    const std::optional<std::filesystem::path>& ca = std::nullopt);

// What the install thread owns.
struct Request {
    // The package's address, file name and minisign signature text.
    feed::Download download;
    // The offered version, which the trusted comment must name.
    feed::Version version;
    // The desktop program's file to replace.
    std::filesystem::path target;
    // The release key's minisign public key text.
    std::string key;
    // The certificate authorities for the download; none: the system's store.
    std::optional<std::filesystem::path> ca;
};

// The trusted comment a package's signature must carry: "quorvel {version} {file}".
[[nodiscard]] std::string expected_comment(const feed::Version& version, std::string_view file);

// The install thread's work: downloads the package (`fetch`, PACKAGE_LIMIT and
// PACKAGE_TIMEOUT_S), then `put_in_place`. The first failure is the answer.
[[nodiscard]] std::expected<void, UpdateError> run(const Request& request);

// The install after the download, in order: the signature is checked against the
// release key, legacy signatures refused (`Signature`), and its trusted comment
// compared with `expected_comment` byte for byte (`Signed`); the package is
// unpacked; the desktop program replaces `request.target`; then, when the package
// carries the command-line program and a regular file "quorvel" (links followed)
// stands beside the target, that file is replaced too; otherwise it is left out.
// The desktop program stays replaced when the command-line replace then fails.
[[nodiscard]] std::expected<void, UpdateError> put_in_place(std::span<const std::uint8_t> package,
                                                            const Request& request);

// The programs taken out of a package.
struct Binaries {
    // The desktop program "Quorvel/quorvel-gui", always present.
    std::vector<std::uint8_t> gui;
    // The command-line program "Quorvel/quorvel", when the package carries one.
    std::optional<std::vector<std::uint8_t>> cli;
};

// Takes the desktop program and, when present, the command-line program out of a
// package held in memory. `file` is the package's file name: one ending in exactly
// ".zip" (lower case) is read as a ZIP archive, every other as tar inside gzip.
//
// Tar: only regular files count (directories, links of both kinds and other types are
// skipped); names are the stored bytes read as UTF-8, invalid sequences replaced.
// ZIP: the central directory is read first; names are UTF-8 when valid, else code
// page 437, with every "\" read as "/"; entries ending in "/" or "\" (directories) and
// entries whose Unix mode has both bits of 0xA000 (symbolic links) are skipped.
// Only the members "Quorvel/quorvel-gui" and "Quorvel/quorvel" are read into memory;
// a later member of the same name replaces an earlier one. Nothing touches the disk.
//
// Errors: `Archive` with the reader's error when the archive, a member header or a
// member's content cannot be read; `Missing("quorvel-gui")` when the desktop program
// is not in it.
[[nodiscard]] std::expected<Binaries, UpdateError> unpack(std::span<const std::uint8_t> package,
                                                          std::string_view file);

// The sibling a replacement is written to first: `target` with its extension replaced
// by "new" ("quorvel-gui.bin" -> "quorvel-gui.new", "quorvel-gui" -> "quorvel-gui.new").
[[nodiscard]] std::filesystem::path temporary_of(const std::filesystem::path& target);

// Puts `bytes` in place of the file at `target`, keeping that file's permission bits
// (read through links); owner, group and times are not copied. In this order: a
// leftover file at the temporary name is unlinked (a link there is removed itself,
// its target never touched); the temporary file is created afresh (exclusive, never
// through a link, mode 0600), written whole, given the kept bits and synced; it is
// renamed over `target` and the folder is synced.
//
// The target is untouched by every failure before the rename, and a temporary file
// this call created is removed after any failure. Someone creating the temporary name
// between the unlink and the create makes the call fail; their file is left alone.
// Error: `Replace` with `target` (never the temporary path) and the system's error.
[[nodiscard]] std::expected<void, UpdateError> replace(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes);

// The file an install may replace, or the text that explains why this copy cannot
// update itself. The running program's path is read from /proc/self/exe once per run
// and kept (after its file was replaced the link no longer names it); the refusals
// are checked on every call:
//   - the path could not be read: "The running program cannot be located."
//   - `APPIMAGE` is set, whatever its value, empty included, or the path lies under
//     /usr by whole components (/usr/bin refused, /usr2 accepted):
//     "This copy is updated by downloading the new package."
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_exe();

// The refusals of `current_exe` over a given path (none: it could not be read) and a
// given value of `APPIMAGE` (none: unset).
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_exe_of(
    const std::optional<std::filesystem::path>& exe, const std::optional<std::string_view>& appimage);

// The refusals of `current_exe` over `given` when there is one (this process's
// `APPIMAGE` included), else `current_exe()` itself.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_exe_or(
    const std::optional<std::filesystem::path>& given);

// Whether this copy is kept up to date by an application store, which then updates it
// instead of the program itself. No store distributes this build: always false.
[[nodiscard]] bool from_store();

}  // namespace quorvel_app::updates::install
