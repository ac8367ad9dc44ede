#pragma once
// Putting a verified release in place: taking the two programs out of a package,
// writing each over the installed file, and finding the file an install may replace.
//
// Nothing here checks a signature: the caller hands `unpack` a package whose signature
// and trusted comment were already verified, and nothing is written before that.
// These functions share no state with the updater's record; `unpack` and `replace`
// run on the install thread, `current_exe` and `from_store` on any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/updates/updates.hpp"

namespace quorvel_app::updates::install {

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

// Whether this copy is kept up to date by an application store, which then updates it
// instead of the program itself. No store distributes this build: always false.
[[nodiscard]] bool from_store();

}  // namespace quorvel_app::updates::install
