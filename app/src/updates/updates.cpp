#include "quorvel_app/updates/updates.hpp"

#include <system_error>
#include <utility>

#include <spawn.h>
#include <unistd.h>

#include "core_base/log.hpp"
#include "core_base/text.hpp"

extern char** environ;  // NOLINT: the process environment handed to the new build

namespace quorvel_app::updates {

void Updates::record_relaunch(std::filesystem::path program) {
    relaunch = std::move(program);
    restart_requested = true;
}

bool Updates::take_restart_request() { return std::exchange(restart_requested, false); }

void Updates::on_exit() {
    std::optional<std::filesystem::path> program = std::exchange(relaunch, std::nullopt);
    if (!program) return;
    if (auto started = start_detached(*program); !started) {
        core_base::log::logger("quorvel_app::updates")
            ->error("cannot start the updated build exe={} error={}",
                    core_base::text::debug_quoted(core_base::text::path_text(*program)),
                    core_base::text::debug_quoted(started.error().message()));
    }
}

std::expected<void, core_base::error::IoError> start_detached(const std::filesystem::path& program) {
    std::string path = program.native();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return std::unexpected(core_base::error::IoError(std::error_code(rc, std::generic_category())));
    return {};
}

}  // namespace quorvel_app::updates
