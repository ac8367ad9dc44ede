#include "quorvel_app/platform/folders.hpp"

#include <system_error>

namespace quorvel_app::platform::folders {

std::expected<void, core_base::error::IoError> XdgFolderOpener::open(const std::filesystem::path&) {
    return std::unexpected(core_base::error::IoError(std::make_error_code(std::errc::not_supported)));
}

std::expected<void, core_base::error::IoError> RecordingFolderOpener::open(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    opened_.push_back(ec ? folder : absolute);
    return {};
}

}  // namespace quorvel_app::platform::folders
