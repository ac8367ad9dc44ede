#include "quorvel_app/platform/folders.hpp"

#include <system_error>

#include "quorvel_app/platform/url.hpp"

namespace quorvel_app::platform::folders {

std::expected<void, core_base::error::IoError> XdgFolderOpener::open(const std::filesystem::path& folder) {
    // Absolute, so that neither a relative folder nor one whose name starts with "-"
    // can be read by xdg-open as anything but a path.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) return std::unexpected(core_base::error::IoError(ec));
    if (const int rc = url::start_xdg_open(absolute.native()); rc != 0) {
        return std::unexpected(core_base::error::IoError(std::error_code(rc, std::generic_category())));
    }
    return {};
}

std::expected<void, core_base::error::IoError> RecordingFolderOpener::open(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    opened_.push_back(ec ? folder : absolute);
    return {};
}

}  // namespace quorvel_app::platform::folders
