// The window's run: icon, options, the application creator, frames until close.

#include "quorvel_app/run.hpp"

#include <utility>

#include "quorvel_app/app.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/platform/icon.hpp"

namespace quorvel_app {

std::expected<void, core_base::error::SharedError> run(std::optional<std::filesystem::path> path) {
    auto icon = platform::icon::decode(platform::icon::embedded());
    if (!icon) return std::unexpected(std::move(icon.error()));
    platform::driver::Options options;
    options.icon = {.width = static_cast<int>(icon->width), .height = static_cast<int>(icon->height), .rgba = icon->rgba};
    auto driver = platform::driver::Driver::open(options, app::creator(std::move(path)));
    if (!driver) return std::unexpected(std::move(driver.error()));
    (*driver)->run();
    return {};
}

}  // namespace quorvel_app
