// The self-updater's record: the stage moved on by the check's and the install's
// answers, the restart after an install, the updated build started on exit; and the
// updater's error and version text.

#include "quorvel_app/updates/updates.hpp"

#include <fmt/format.h>

#include <system_error>
#include <type_traits>
#include <utility>

#include <spawn.h>
#include <unistd.h>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_app/status.hpp"

extern char** environ;  // NOLINT: the process environment handed to the new build

namespace quorvel_app::updates::feed {

std::string Version::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

}  // namespace quorvel_app::updates::feed

namespace quorvel_app::updates {

namespace {

constexpr const char* TARGET = "quorvel_app::updates";

using core_base::error::DebugStruct;
using core_base::text::debug_quoted;

std::string debug_of(const core_base::error::SharedError& e) { return e ? e->debug() : std::string("None"); }

}  // namespace

std::string UpdateError::message() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Fetch>) {
                return "cannot fetch " + v.url;
            } else if constexpr (std::is_same_v<V, Feed>) {
                return "the update feed is not readable";
            } else if constexpr (std::is_same_v<V, Version>) {
                return "`" + v.text + "` is not a release version";
            } else if constexpr (std::is_same_v<V, Foreign>) {
                return "the feed points outside this project's releases: " + v.url;
            } else if constexpr (std::is_same_v<V, Signature>) {
                return "the download is not signed with the Quorvel release key";
            } else if constexpr (std::is_same_v<V, Signed>) {
                return "the signature is for `" + v.found + "`, not `" + v.expected + "`";
            } else if constexpr (std::is_same_v<V, Archive>) {
                return "the downloaded archive cannot be unpacked";
            } else if constexpr (std::is_same_v<V, Missing>) {
                return "the downloaded archive holds no `" + v.name + "`";
            } else {
                return "cannot replace " + core_base::text::path_text(v.path);
            }
        },
        variant_);
}

std::string UpdateError::debug() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Fetch>) {
                return DebugStruct("Fetch").field("url", debug_quoted(v.url)).field("source", debug_of(v.source)).finish();
            } else if constexpr (std::is_same_v<V, Feed>) {
                return core_base::error::debug_tuple("Feed", debug_of(v.source));
            } else if constexpr (std::is_same_v<V, Version>) {
                return core_base::error::debug_tuple("Version", debug_quoted(v.text));
            } else if constexpr (std::is_same_v<V, Foreign>) {
                return core_base::error::debug_tuple("Foreign", debug_quoted(v.url));
            } else if constexpr (std::is_same_v<V, Signature>) {
                return core_base::error::debug_tuple("Signature", debug_of(v.source));
            } else if constexpr (std::is_same_v<V, Signed>) {
                return DebugStruct("Signed")
                    .field("expected", debug_quoted(v.expected))
                    .field("found", debug_quoted(v.found))
                    .finish();
            } else if constexpr (std::is_same_v<V, Archive>) {
                return core_base::error::debug_tuple("Archive", v.source.debug());
            } else if constexpr (std::is_same_v<V, Missing>) {
                return core_base::error::debug_tuple("Missing", debug_quoted(v.name));
            } else {
                return DebugStruct("Replace")
                    .field("path", debug_quoted(core_base::text::path_text(v.path)))
                    .field("source", v.source)
                    .finish();
            }
        },
        variant_);
}

const core_base::error::Error* UpdateError::source() const {
    return std::visit(
        [](const auto& v) -> const core_base::error::Error* {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Fetch> || std::is_same_v<V, Feed> || std::is_same_v<V, Signature>) {
                return v.source.get();
            } else if constexpr (std::is_same_v<V, Archive> || std::is_same_v<V, Replace>) {
                return &v.source;
            } else {
                return nullptr;
            }
        },
        variant_);
}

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
