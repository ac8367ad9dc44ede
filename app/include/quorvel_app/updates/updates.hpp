#pragma once
// The self-updater's record: the update preferences, the stage of the release check
// and the install, the program file an install replaces, the program to start when
// the window has closed, and the request to close the window for that restart. The
// vocabulary the check and the install share (release versions, the offer, the
// updater's error) is in feed.hpp; the check's and the install's own work is in
// check.hpp and install.hpp.
//
// The record lives in the application state and is touched only by the UI thread.
// `start_check` and `install` each start one detached thread that answers once over
// a channel the stage holds; `Updates::checked` takes that answer once per frame
// without waiting and moves the stage on.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/updates/feed.hpp"

namespace quorvel_app::status {
class Status;
}

namespace quorvel_app::updates {

// The one answer of a release check: the offer of a newer release, none when there
// is no newer one, or the error.
using CheckAnswer = std::expected<std::optional<feed::Offer>, UpdateError>;
// The one answer of an install: done, or the error.
using InstallAnswer = std::expected<void, UpdateError>;

// Where the updater stands.
//
//   Idle        no check has run, or a check thread was lost
//   Checking    a check runs: its channel's receiving end, and whether the user asked
//   Newest      the last check found no newer release
//   Found       a newer release is on offer
//   Installing  the offer is being installed: the install's receiving end, the offer
//   Installed   the offer is installed and waits for a restart
//   Failed      the last check or install failed: the chain text, and the offer
//               after a failed install (so it can be tried again)
class Stage {
public:
    struct Idle {};
    struct Checking {
        job::Receiver<CheckAnswer> rx;
        bool manual = false;
        // When the check started, Unix seconds: what an answer records as the last look.
        std::uint64_t started_s = 0;
    };
    struct Newest {};
    struct Found {
        feed::Offer offer;
    };
    struct Installing {
        job::Receiver<InstallAnswer> receiver;
        feed::Offer offer;
    };
    struct Installed {
        feed::Offer offer;
    };
    struct Failed {
        std::string message;
        std::optional<feed::Offer> offer;
    };

    using Form = std::variant<Idle, Checking, Newest, Found, Installing, Installed, Failed>;

    Stage() = default;
    // Implicit, so that any form converts where a stage is expected.
    Stage(Idle v) : form_(v) {}                     // NOLINT
    Stage(Checking v) : form_(std::move(v)) {}      // NOLINT
    Stage(Newest v) : form_(v) {}                   // NOLINT
    Stage(Found v) : form_(std::move(v)) {}         // NOLINT
    Stage(Installing v) : form_(std::move(v)) {}    // NOLINT
    Stage(Installed v) : form_(std::move(v)) {}     // NOLINT
    Stage(Failed v) : form_(std::move(v)) {}        // NOLINT

    [[nodiscard]] const Form& form() const { return form_; }
    [[nodiscard]] Form& form() { return form_; }
    // The form F when the stage holds it, else nullptr.
    template <class F>
    [[nodiscard]] const F* get() const {
        return std::get_if<F>(&form_);
    }
    template <class F>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<F>(form_);
    }
    // A check or an install runs.
    [[nodiscard]] bool working() const { return is<Checking>() || is<Installing>(); }
    // "idle", "checking", "newest", "found", "installing", "installed" or "failed".
    [[nodiscard]] std::string_view name() const;
    // The offer the stage holds (Found, Installing, Installed, or Failed after an
    // install), else nullptr.
    [[nodiscard]] const feed::Offer* offer() const;

private:
    Form form_;
};

// The updater's persisted preferences (the "updates" record of the preferences file).
struct UpdatePrefs {
    bool check = true;                          // look for a new release once a day
    std::optional<std::uint64_t> checked_at_s;  // when the last answered check started, Unix seconds
    std::optional<std::string> skipped;         // version text of a release the user skipped

    friend bool operator==(const UpdatePrefs&, const UpdatePrefs&) = default;
};

// Where the updater looks and what it trusts. The program fills it from the build
// settings and the running executable (`built`); tests and the test programs pass
// their own. Nothing the user or the environment sets can change it.
struct UpdaterConfig {
    // The https address of the release feed; empty: every check fails at once as a
    // fetch error, without touching the network.
    std::string feed;
    // The certificate authorities that HTTPS answers must chain to; none: the
    // system's store.
    std::optional<std::filesystem::path> ca;
    // The release key as the text of a minisign public key; empty: every install
    // fails as unsigned.
    std::string key;
    // The file an install replaces; none: the running executable. Either way the
    // refusals of `install::current_exe` hold.
    std::optional<std::filesystem::path> target;

    // The build's feed address and release key (both empty unless the build names
    // them), the system's certificate store, the running executable.
    [[nodiscard]] static UpdaterConfig built();

    // Whether there is a feed to look at: a build without one never checks.
    [[nodiscard]] bool has_feed() const { return !feed.empty(); }

    friend bool operator==(const UpdaterConfig&, const UpdaterConfig&) = default;
};

class Updates {
public:
    UpdatePrefs prefs;
    // Where the check and the install stand.
    Stage stage;
    // The executable that a started install replaces.
    std::optional<std::filesystem::path> exe;
    // The program to start once the window has closed after an update.
    std::optional<std::filesystem::path> relaunch;
    // A request to close the window so that the updated build starts; the frame loop
    // reads and clears it (`take_restart_request`).
    bool restart_requested = false;
    // The feed, certificates, key and target of every check and install.
    UpdaterConfig config;
    // When the last check was started, answered or not (Unix seconds; this run only):
    // the daily check waits its period from here, so a failing feed is not asked again
    // at every frame, while `prefs.checked_at_s` only moves on an answer.
    std::optional<std::uint64_t> tried_at_s;

    // Starts a release check: stamps `tried_at_s` with `now_s` (Unix seconds), starts
    // the check thread over `config` and replaces the stage with Checking, dropping
    // whatever it held (an offer, an earlier check's answer). `manual` is whether the
    // user asked. When the system refuses the thread the stage is Idle. Without a feed
    // (`config.has_feed()` false) nothing at all happens.
    void start_check(bool manual, std::uint64_t now_s);
    // The same at the system clock's time (0 before the epoch).
    void start_check(bool manual);

    // Takes the answer of the running check or install without waiting and moves the
    // stage on (the stage is taken out, `Idle` meanwhile, and put back):
    //   - Checking: nothing yet keeps it; a lost thread gives Idle and no offer
    //     Newest, both silently; an offer gives Found, nothing on the status line;
    //     an answer (an offer or none) records the check's start in
    //     `prefs.checked_at_s`, an error or a lost thread never does;
    //     an error is wrapped in "cannot check for updates", its chain (joined by
    //     ": ") logged at information level under `quorvel_app::updates`, shown on
    //     `status` (`Status::failed`) only for a manual check, and kept in Failed
    //     without an offer.
    //   - Installing: nothing yet keeps it; a lost thread gives Found with the offer,
    //     silently; success gives Installed, the message "Quorvel {version} is
    //     installed", then `restart`; an error is wrapped in "cannot install Quorvel
    //     {version}", always shown, and kept in Failed with the offer.
    //   - any other stage is put back unchanged.
    // Never waits.
    void checked(status::Status& status);

    // Starts installing the offer of a Found stage, or of a Failed stage that still
    // holds one. Nothing happens when there is no offer, the offer has no download,
    // or the target (`config.target`, else the running executable) is refused by
    // `install::current_exe`'s rules. Otherwise `exe` becomes the target, the install
    // thread starts and the stage becomes Installing with a copy of the offer.
    void install();

    // Nothing unless the stage is Installed; then `relaunch` becomes a copy of `exe`
    // and the restart request is raised when it holds a path.
    void restart();

    // Makes `program` the one to start on exit and raises the restart request.
    void record_relaunch(std::filesystem::path program);

    // Reads and clears the restart request.
    bool take_restart_request();

    // The exit hook, called once after the window has closed, on the UI thread: takes
    // `relaunch` out (it is empty afterwards in every case) and, when it held a path,
    // starts that program with `start_detached`. A start failure is logged at error
    // level under the target `quorvel_app::updates` as "cannot start the updated
    // build" with the fields `exe` (the path) and `error` (the system's error); the
    // program then ends as usual.
    void on_exit();
};

// Starts `program` as a new process whose argument vector holds the path alone, with
// this process's environment, working folder and standard streams; no shell, no
// wait, no handle kept. The error is the system's reason when it cannot start.
std::expected<void, core_base::error::IoError> start_detached(const std::filesystem::path& program);

}  // namespace quorvel_app::updates
