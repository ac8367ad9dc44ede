// The window's run: icon, options, the application creator, frames until close.

#include "quorvel_app/run.hpp"

#include <chrono>
#include <utility>

#include "quorvel_app/app.hpp"
#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/platform/icon.hpp"

namespace quorvel_app {

namespace {

// How long a closed window waits for its job threads: a watch or errand ends within a
// network timeout slice, a cancelled slice at its next layer.
constexpr std::chrono::milliseconds EXIT_GRACE{3000};

}  // namespace

std::expected<void, core_base::error::SharedError> run(std::optional<std::filesystem::path> path) {
    auto icon = platform::icon::decode(platform::icon::embedded());
    if (!icon) return std::unexpected(std::move(icon.error()));
    platform::driver::Options options;
    options.icon = {.width = static_cast<int>(icon->width), .height = static_cast<int>(icon->height), .rgba = icon->rgba};
    {
        auto driver = platform::driver::Driver::open(options, app::creator(std::move(path)));
        if (!driver) return std::unexpected(std::move(driver.error()));
        (*driver)->run();
    }
    // The window and its jobs are gone; their threads get a moment to end.
    job::settle_detached(EXIT_GRACE);
    return {};
}

}  // namespace quorvel_app
