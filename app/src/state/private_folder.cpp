// The private temporary folder: mkdtemp under the system's temporary folder, removed
// with its contents at the end.

#include "quorvel_app/state/private_folder.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "core_base/log.hpp"

namespace quorvel_app::state::private_folder {

std::expected<PrivateFolder, core_base::error::IoError> PrivateFolder::make(const std::filesystem::path& root) {
    std::string pattern = (root / TEMPLATE).native();
    // mkdtemp makes the folder with mode 0700 and fills in the six X.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(core_base::error::IoError::last_os_error());
    return PrivateFolder(std::filesystem::path(pattern));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, std::nullopt);
    }
    return *this;
}

PrivateFolder::~PrivateFolder() { remove(); }

void PrivateFolder::remove() {
    if (!path_) return;
    std::error_code ec;
    std::filesystem::remove_all(*path_, ec);
    if (ec) {
        core_base::log::logger("quorvel_app::state")
            ->warn("cannot remove the temporary folder {}: {}", path_->string(), ec.message());
    }
    path_.reset();
}

}  // namespace quorvel_app::state::private_folder
