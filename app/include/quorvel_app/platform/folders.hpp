#pragma once
// Showing a folder in the system's file manager.
//
// `XdgFolderOpener` starts `xdg-open` with `posix_spawnp` and an argument vector that
// holds the folder's absolute path alone (never through a shell, so a path that begins
// with "-" cannot become an option), and does not wait for it: a detached helper thread
// reaps it. `RecordingFolderOpener` keeps what it was asked to open, for tests.

#include <expected>
#include <filesystem>
#include <vector>

#include "core_base/error.hpp"

namespace quorvel_app::platform::folders {

class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    // Starts the file manager on `folder` (made absolute first) and returns at once.
    // The error is the system's reason the program could not be started (ENOENT when
    // `xdg-open` is not on PATH). UI thread.
    virtual std::expected<void, core_base::error::IoError> open(const std::filesystem::path& folder) = 0;
};

class XdgFolderOpener final : public FolderOpener {
public:
    std::expected<void, core_base::error::IoError> open(const std::filesystem::path& folder) override;
};

// Keeps every folder it was given, as absolute paths, in order; never fails.
class RecordingFolderOpener final : public FolderOpener {
public:
    std::expected<void, core_base::error::IoError> open(const std::filesystem::path& folder) override;
    [[nodiscard]] const std::vector<std::filesystem::path>& opened() const { return opened_; }

private:
    std::vector<std::filesystem::path> opened_;
};

}  // namespace quorvel_app::platform::folders
