// The self-updater's record: the stage moved on by the check's and the install's
// answers, the restart after an install, the updated build started on exit.

#include "quorvel_app/updates/updates.hpp"

#include <system_error>
#include <utility>

#include <spawn.h>
#include <unistd.h>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_app/status.hpp"

extern char** environ;  // NOLINT: the process environment handed to the new build

namespace quorvel_app::updates {

namespace {

constexpr const char* TARGET = "quorvel_app::updates";

}  // namespace

void Updates::advance(status::Status& status) {
    Stage taken = std::exchange(stage, Stage::Idle{});
    if (auto* checking = std::get_if<Stage::Checking>(&taken.form())) {
        auto answer = checking->receiver.try_receive();
        if (!answer) {
            // Nothing yet keeps the check; a lost thread leaves the stage idle.
            if (answer.error() == job::Missing::Empty) stage = std::move(taken);
            return;
        }
        if (answer->has_value()) {
            if (auto& offer = **answer) {
                stage = Stage::Found{std::move(*offer)};
            } else {
                stage = Stage::UpToDate{};
            }
            return;
        }
        const core_base::error::Context error("cannot check for updates", std::move(answer->error()));
        std::string text = core_base::error::chain(error);
        core_base::log::logger(TARGET)->info("{}", text);
        if (checking->asked) status = status::Status::failed(error);
        stage = Stage::Failed{.text = std::move(text), .offer = std::nullopt};
        return;
    }
    if (auto* installing = std::get_if<Stage::Installing>(&taken.form())) {
        auto answer = installing->receiver.try_receive();
        if (!answer) {
            if (answer.error() == job::Missing::Empty) {
                stage = std::move(taken);
            } else {
                stage = Stage::Found{std::move(installing->offer)};
            }
            return;
        }
        const std::string version = installing->offer.version.text();
        if (answer->has_value()) {
            stage = Stage::Installed{std::move(installing->offer)};
            status = status::Status::Message{"Quorvel " + version + " is installed"};
            restart();
            return;
        }
        const core_base::error::Context error("cannot install Quorvel " + version, std::move(answer->error()));
        status = status::Status::failed(error);
        stage = Stage::Failed{.text = core_base::error::chain(error), .offer = std::move(installing->offer)};
        return;
    }
    stage = std::move(taken);
}

void Updates::restart() {
    if (!stage.is<Stage::Installed>() || !exe) return;
    record_relaunch(*exe);
}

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
