// The self-updater's record: the check and the install started on their threads, the
// stage moved on by their answers, the restart after an install, the updated build
// started on exit.

#include "quorvel_app/updates/updates.hpp"

#include <chrono>
#include <iterator>
#include <system_error>
#include <utility>

#include <spawn.h>
#include <unistd.h>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_app/build_settings.hpp"
#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/updates/check.hpp"
#include "quorvel_app/updates/install.hpp"

// Carries one update from check to restart as a chain of stages. start_check and install each give
// a detached thread the sending end of a channel and keep the receiving end in the stage. An
// answer is seen only when checked is called, which polls that receiver and replaces the stage.
// The offer moves along inside the stage, from Found through Installing to Installed or Failed.
// The path in exe, set by install, becomes relaunch once the install has succeeded, and on_exit
// starts that program.
extern char** environ;  // NOLINT: the process environment handed to the new build

namespace quorvel_app::updates {

namespace {

constexpr const char* TARGET = "quorvel_app::updates";

}  // namespace

std::string_view Stage::name() const {
    // Indexed by the position of the alternative held in the variant, so index 3 reads as "found".
    // The order must follow the alternatives of Form: the assert below compares only the counts
    // and would not notice two names swapped.
    static constexpr std::string_view NAMES[] = {"idle",       "checking",  "newest", "found",
                                                 "installing", "installed", "failed"};
    static_assert(std::variant_size_v<Form> == std::size(NAMES));
    return NAMES[form_.index()];
}

// The pointer leads into the stage itself, so it is good only until the stage is replaced. Null
// for idle, checking and newest, and for a failure that carries no offer, as after a failed check.
const feed::Offer* Stage::offer() const {
    if (const auto* f = get<Found>()) return &f->offer;
    if (const auto* f = get<Installing>()) return &f->offer;
    if (const auto* f = get<Installed>()) return &f->offer;
    if (const auto* f = get<Failed>(); f != nullptr && f->offer) return &*f->offer;
    return nullptr;
}

UpdaterConfig UpdaterConfig::built() {
    return UpdaterConfig{.feed = std::string(build_settings::RELEASE_FEED),
                         .ca = std::nullopt,
                         .key = std::string(build_settings::RELEASE_KEY),
                         .target = std::nullopt};
}

void Updates::start_check(bool manual, std::uint64_t now_s) {
    // A build without a feed has nothing to ask: no thread, no stamp, no stage.
    if (!config.has_feed()) return;
    // Stamped before the thread is tried, so a refused thread counts as a try as well. The other
    // time, checked_at_s, moves only when the feed has answered.
    tried_at_s = now_s;
    auto [sender, receiver] = job::channel<CheckAnswer>();
    // Whatever the stage held goes now: an offer, or an earlier check whose answer
    // is then discarded.
    stage = Stage::Idle{};
    // The thread works on its own copy of the config and never touches this object. The result of
    // send is dropped because a newer check may already have thrown the receiver away.
    const bool started = job::detached([sender = std::move(sender), config = config]() mutable {
        (void)sender.send(check::run(config));
    });
    // A refused thread leaves the stage idle; the daily trigger waits its period.
    if (started) stage = Stage::Checking{.rx = std::move(receiver), .manual = manual, .started_s = now_s};
}

void Updates::start_check(bool manual) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which becomes 0 here: a plain cast would
    // turn -5 into a huge unsigned time.
    start_check(manual, seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0);
}

void Updates::install() {
    // Only an offer standing by itself, or one whose install failed.
    if (!stage.is<Stage::Found>() && !stage.is<Stage::Failed>()) return;
    const feed::Offer* held = stage.offer();
    // A failed check leaves a Failed stage without an offer, so it passes the test above and stops
    // here.
    if (held == nullptr || !held->download) return;
    auto target = install::current_exe_or(config.target);
    if (!target) return;
    // Copied because held points into the stage, which is overwritten at the end. If the thread is
    // refused, the stage still has its own offer untouched.
    feed::Offer offer = *held;
    // Taken before the target is moved into the request below. restart later hands this path to
    // relaunch.
    exe = *target;
    auto [sender, receiver] = job::channel<InstallAnswer>();
    install::Request request{.download = *offer.download,
                             .version = offer.version,
                             .target = std::move(*target),
                             .key = config.key,
                             .ca = config.ca};
    const bool started = job::detached([sender = std::move(sender), request = std::move(request)]() mutable {
        (void)sender.send(install::run(request));
    });
    // A refused thread leaves the offer where it was.
    if (started) stage = Stage::Installing{.receiver = std::move(receiver), .offer = std::move(offer)};
}

void Updates::checked(status::Status& status) {
    // Taking the stage out leaves Idle behind, so each path below either stores a stage or means
    // to end idle. It also keeps the receiver and the offer alive in taken while the new stage is
    // built from them.
    Stage taken = std::exchange(stage, Stage::Idle{});
    if (auto* checking = std::get_if<Stage::Checking>(&taken.form())) {
        auto answer = checking->rx.try_receive();
        if (!answer) {
            // Nothing yet keeps the check; a lost thread leaves the stage idle.
            if (answer.error() == job::Missing::Empty) stage = std::move(taken);
            return;
        }
        if (answer->has_value()) {
            // Only an answer counts as a look at the feed.
            prefs.checked_at_s = checking->started_s;
            // Three layers are opened by now: the channel delivered, the check succeeded, and what
            // remains is an optional offer, empty when there is nothing newer.
            if (auto& offer = **answer) {
                stage = Stage::Found{std::move(*offer)};
            } else {
                stage = Stage::Newest{};
            }
            return;
        }
        const core_base::error::Context error("cannot check for updates", std::move(answer->error()));
        std::string text = core_base::error::chain(error);
        core_base::log::logger(TARGET)->info("{}", text);
        // Only a check the user asked for reports on the status line. Any other failure shows in
        // the log and in the stage alone.
        if (checking->manual) status = status::Status::failed(error);
        stage = Stage::Failed{.message = std::move(text), .offer = std::nullopt};
        return;
    }
    if (auto* installing = std::get_if<Stage::Installing>(&taken.form())) {
        auto answer = installing->receiver.try_receive();
        if (!answer) {
            if (answer.error() == job::Missing::Empty) {
                stage = std::move(taken);
            } else {
                // The thread ended without an answer, so the offer goes back to Found and install
                // can be called again.
                stage = Stage::Found{std::move(installing->offer)};
            }
            return;
        }
        // Read before the offer is moved into the next stage, since both messages below need it.
        const std::string version = installing->offer.version.text();
        if (answer->has_value()) {
            stage = Stage::Installed{std::move(installing->offer)};
            status = status::Status::Message{"Quorvel " + version + " is installed"};
            // Must follow the change to Installed, because restart does nothing in any other
            // stage.
            restart();
            return;
        }
        const core_base::error::Context error("cannot install Quorvel " + version, std::move(answer->error()));
        status = status::Status::failed(error);
        // Keeping the offer lets install try again from Failed without a new check.
        stage = Stage::Failed{.message = core_base::error::chain(error), .offer = std::move(installing->offer)};
        return;
    }
    // The remaining stages wait for no thread and go back as they were.
    stage = std::move(taken);
}

void Updates::restart() {
    if (!stage.is<Stage::Installed>()) return;
    relaunch = exe;
    // With no path in exe there is nothing to start again, so no restart is requested either.
    restart_requested = relaunch.has_value();
}

// Takes the program as given, whatever the stage, where restart insists on a finished install.
void Updates::record_relaunch(std::filesystem::path program) {
    relaunch = std::move(program);
    restart_requested = true;
}

// Answers true once per request. relaunch stays set, as on_exit still needs it after the window
// has closed.
bool Updates::take_restart_request() { return std::exchange(restart_requested, false); }

void Updates::on_exit() {
    // Emptied as it is read, so a second call starts nothing.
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
    // A copy, because argv wants writable characters and path.native() is const here. The new
    // process gets its own path as the only argument.
    std::string path = program.native();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    // posix_spawn returns the error number itself instead of setting errno, so rc is what goes
    // into the error code.
    if (rc != 0) return std::unexpected(core_base::error::IoError(std::error_code(rc, std::generic_category())));
    return {};
}

}  // namespace quorvel_app::updates
