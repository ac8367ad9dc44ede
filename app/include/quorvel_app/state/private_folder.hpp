#pragma once
// The program's private temporary folder: made with mkdtemp (mode 0700) under the
// system's temporary folder, so that no other user can guess, read or replace what is
// put in it; removed with everything in it when its owner goes.

#include <expected>
#include <filesystem>
#include <optional>

#include "core_base/error.hpp"

namespace quorvel_app::state::private_folder {

// The folder's name before mkdtemp replaces the six X.
inline constexpr const char* TEMPLATE = "quorvel-XXXXXX";

class PrivateFolder {
public:
    // Makes a fresh folder "quorvel-" and six random characters under `root`, mode
    // 0700. The error is the system's reason when it cannot be made.
    [[nodiscard]] static std::expected<PrivateFolder, core_base::error::IoError> make(
        const std::filesystem::path& root);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Removes the folder with its contents; errors are logged at warning level.
    ~PrivateFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return *path_; }

private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();

    std::optional<std::filesystem::path> path_;
};

}  // namespace quorvel_app::state::private_folder
