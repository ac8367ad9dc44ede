// The self-updater's stage moved on by the answers of its check and install threads
// (real threads feeding real channels), the restart after an install, the updater's
// error texts and what the frame is told of the stage.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_base/log_capture.hpp"
#include "quorvel_app/state/preview_steps.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace {

namespace up = quorvel_app::updates;
using quorvel_app::status::Status;
using up::Stage;
using up::UpdateError;

// Puts an `Updates` into a chosen stage, calls `checked` and looks at the stage, the status, the
// log and the restart request that come out. A stage that waits holds the receiving end of a
// channel: `answered` gives one whose thread has ended, with or without an answer, and `Pending`
// one whose sender is still open. Stages are compared by their index in the variant, where 3 is
// `Found`, 5 `Installed` and 6 `Failed`. The offers built here differ only in their version, so
// two made from the same numbers compare equal.
up::feed::Offer offer_of(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
    return up::feed::Offer{.version = {major, minor, patch},
                           .notes = {{.kind = up::feed::Note::Kind::Bullet, .text = "Faster slicing"}},
                           .download = up::feed::Download{.url = "https://example.org/v0.5.0/q.tar.gz",
                                                          .signature = "sig",
                                                          .file = "q.tar.gz"}};
}

// An error with a cause beneath it, so the tests can see that the whole chain, down to "connection
// refused", reaches the log and the status.
UpdateError fetch_failure() {
    return UpdateError::Fetch{.url = "https://example.org/latest.json",
                              .source = core_base::error::share(core_base::error::IoError(
                                  core_base::error::IoError::Kind::Other, "connection refused"))};
}

// The receiving end of a channel that a thread fed with `answer` (none: the thread
// ended without one) and left.
template <class T>
quorvel_app::job::Receiver<T> answered(std::optional<T> answer) {
    auto [tx, rx] = quorvel_app::job::channel<T>();
    // The thread owns the sender, so its end also closes the channel. Joining before the return
    // means the answer, or the loss of the thread, is settled by the time `checked` looks, and one
    // call is enough. `mutable` lets the thread move its answer out.
    std::thread([tx = std::move(tx), answer = std::move(answer)]() mutable {
        if (answer) (void)tx.send(std::move(*answer));
    }).join();
    // The move is written out because `rx` is a structured binding, which a plain `return` would
    // try to copy.
    return std::move(rx);
}

// A channel whose thread still works: the sender is kept alive by the caller.
template <class T>
struct Pending {
    // As long as this lives, the receiver sees neither an answer nor a lost thread, which is what
    // a check still running looks like.
    quorvel_app::job::Sender<T> sender;
    quorvel_app::job::Receiver<T> receiver;
    static Pending make() {
        auto [tx, rx] = quorvel_app::job::channel<T>();
        return {std::move(tx), std::move(rx)};
    }
};

TEST(UpdatesStage, ACheckAnswerMovesTheStage) {
    struct Case {
        const char* name;
        std::optional<up::CheckAnswer> answer;  // none: the thread was lost
        bool asked;
        std::size_t form;  // index of the stage put back
        std::optional<up::feed::Offer> offer;
    };
    // Three outcomes are nested here: no answer at all means the thread ended silently, an answer
    // holding `std::nullopt` means the check worked and found nothing newer, and an answer with an
    // offer leads to `Found`. The failed check has its own test below.
    const Case cases[] = {
        {"lost", std::nullopt, true, 0, std::nullopt},
        {"no newer release", up::CheckAnswer(std::nullopt), true, 2, std::nullopt},
        {"an offer", up::CheckAnswer(offer_of(0, 5, 0)), true, 3, offer_of(0, 5, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core_base::testing::LogCapture log;
        up::Updates updates;
        Status status;
        updates.stage = Stage::Checking{.rx = answered(c.answer), .manual = c.asked};
        updates.checked(status);
        EXPECT_EQ(updates.stage.form().index(), c.form);
        if (c.offer) {
            ASSERT_NE(updates.stage.get<Stage::Found>(), nullptr);
            EXPECT_EQ(updates.stage.get<Stage::Found>()->offer, *c.offer);
        }
        // Even a check the user asked for leaves the status and the log alone unless it fails; the
        // stage alone tells the outcome.
        EXPECT_TRUE(status.idle());
        EXPECT_TRUE(log.records().empty());
    }
}

TEST(UpdatesStage, ACheckFailureIsLoggedAlwaysAndShownOnlyWhenAsked) {
    // Three layers joined by ": ": what was being done, the `Fetch` error's own message, and the
    // `IoError` that caused it.
    const std::string chain =
        "cannot check for updates: cannot fetch https://example.org/latest.json: connection refused";
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "daily");
        core_base::testing::LogCapture log;
        up::Updates updates;
        // Starts with a message and not idle, so that a daily check which wrote or cleared the
        // status would show up.
        Status status = Status::Message{"before"};
        // The type is given by hand because `std::unexpected` alone does not tell the template
        // which answer it belongs to.
        updates.stage = Stage::Checking{.rx = answered<up::CheckAnswer>(std::unexpected(fetch_failure())),
                                        .manual = asked};
        updates.checked(status);
        const auto* failed = updates.stage.get<Stage::Failed>();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message, chain);
        EXPECT_FALSE(failed->offer.has_value());
        EXPECT_EQ(status, asked ? Status(Status::Failed{chain}) : Status(Status::Message{"before"}));
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].target, "quorvel_app::updates");
        EXPECT_EQ(records[0].level, core_base::log::Level::info);
        EXPECT_EQ(records[0].message, chain);
    }
}

TEST(UpdatesStage, AnInstallAnswerMovesTheStage) {
    struct Case {
        const char* name;
        std::optional<up::InstallAnswer> answer;
        bool exe_known;
        std::size_t form;
        Status status;
        bool restart;
    };
    const std::string failed = "cannot install Quorvel 0.5.0: cannot fetch https://example.org/latest.json: "
                               "connection refused";
    // A lost install goes back to `Found` with nothing in the status, so the same offer can be
    // tried again. A default `InstallAnswer` is a success. Only a success with a known program
    // path asks for a restart; without the path the install still counts and is still announced,
    // but there is nothing to start again.
    const Case cases[] = {
        {"lost", std::nullopt, true, 3, Status(), false},
        {"installed", up::InstallAnswer(), true, 5, Status::Message{"Quorvel 0.5.0 is installed"}, true},
        {"installed, program unknown", up::InstallAnswer(), false, 5, Status::Message{"Quorvel 0.5.0 is installed"},
         false},
        {"failed", up::InstallAnswer(std::unexpect, fetch_failure()), true, 6, Status::Failed{failed}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core_base::testing::LogCapture log;
        up::Updates updates;
        if (c.exe_known) updates.exe = "/opt/quorvel/quorvel-gui";
        Status status;
        updates.stage = Stage::Installing{.receiver = answered(c.answer), .offer = offer_of(0, 5, 0)};
        updates.checked(status);
        EXPECT_EQ(updates.stage.form().index(), c.form);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(updates.take_restart_request(), c.restart);
        // Read after the request was taken, so taking it must leave the path in `relaunch` for
        // whoever starts the program.
        EXPECT_EQ(updates.relaunch.has_value(), c.restart);
        if (c.restart) {
            EXPECT_EQ(*updates.relaunch, "/opt/quorvel/quorvel-gui");
        }
        // Every stage after an install keeps the offer.
        std::visit(
            [](const auto& s) {
                // Settled at compile time for each stage type. `Failed` holds an optional offer
                // and the others a plain one, hence the inner branch; a stage with no `offer`
                // member at all, such as `Idle`, lands in the failure below.
                if constexpr (requires { s.offer; }) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(s.offer)>, up::feed::Offer>) {
                        EXPECT_EQ(s.offer.version.text(), "0.5.0");
                    } else {
                        ASSERT_TRUE(s.offer.has_value());
                        EXPECT_EQ(s.offer->version.text(), "0.5.0");
                    }
                } else {
                    ADD_FAILURE() << "the offer was dropped";
                }
            },
            updates.stage.form());
        if (const auto* f = updates.stage.get<Stage::Failed>()) {
            EXPECT_EQ(f->message, failed);
        }
    }
}

TEST(UpdatesStage, PendingAndChannelFreeStagesStayAsTheyAre) {
    // Both senders stay in these variables to the end of the test; only the receivers move into
    // the stages, so the two channels remain open and unanswered.
    auto check = Pending<up::CheckAnswer>::make();
    auto install = Pending<up::InstallAnswer>::make();
    std::vector<Stage> stages;
    stages.emplace_back(Stage::Idle{});
    stages.emplace_back(Stage::Checking{.rx = std::move(check.receiver), .manual = true});
    stages.emplace_back(Stage::Newest{});
    stages.emplace_back(Stage::Found{offer_of(1, 0, 0)});
    stages.emplace_back(Stage::Installing{.receiver = std::move(install.receiver), .offer = offer_of(1, 0, 0)});
    stages.emplace_back(Stage::Installed{offer_of(1, 0, 0)});
    stages.emplace_back(Stage::Failed{.message = "x", .offer = offer_of(1, 0, 0)});
    for (auto& stage : stages) {
        // Read before the stage is moved into `updates`, since the moved-from one is no longer fit
        // to compare against.
        const std::size_t form = stage.form().index();
        up::Updates updates;
        updates.exe = "/opt/quorvel/quorvel-gui";
        updates.stage = std::move(stage);
        Status status;
        updates.checked(status);
        EXPECT_EQ(updates.stage.form().index(), form);
        EXPECT_TRUE(status.idle());
        // `restart` acts on an installed stage only.
        updates.restart();
        EXPECT_EQ(updates.take_restart_request(), form == 5) << form;
    }
}

TEST(UpdatesStage, TheFrameIsToldWhetherTheUpdaterWorksAndWhetherADailyCheckMayStart) {
    auto check = Pending<up::CheckAnswer>::make();
    auto install = Pending<up::InstallAnswer>::make();
    struct Case {
        Stage stage;
        bool working;
        bool allows_check;
    };
    // The two answers are never both true. The stages with a running thread are working and block
    // a daily check. `Found` and `Installed` do no work but block it too, since a new check would
    // replace an offer or a finished install. `Idle`, `Newest` and `Failed` allow it.
    std::vector<Case> cases;
    cases.push_back({Stage::Idle{}, false, true});
    cases.push_back({Stage::Checking{.rx = std::move(check.receiver), .manual = false}, true, false});
    cases.push_back({Stage::Newest{}, false, true});
    cases.push_back({Stage::Found{offer_of(1, 0, 0)}, false, false});
    cases.push_back({Stage::Installing{.receiver = std::move(install.receiver), .offer = offer_of(1, 0, 0)}, true,
                     false});
    cases.push_back({Stage::Installed{offer_of(1, 0, 0)}, false, false});
    cases.push_back({Stage::Failed{.message = "x", .offer = std::nullopt}, false, true});
    for (auto& c : cases) {
        SCOPED_TRACE(c.stage.form().index());
        bool layers = false;
        auto tool = quorvel_app::workspace::Tool::Select;
        quorvel_app::state::Doc doc;
        quorvel_app::state::View view;
        quorvel_app::state::Tools tools;
        quorvel_app::state::Machine machine;
        // All other parts keep their defaults, so what the frame is told can come only from this
        // stage.
        machine.updates.stage = std::move(c.stage);
        quorvel_app::state::Parts parts{layers, tool, doc, view, tools, machine};
        const auto told = quorvel_app::state::preview_steps::advance_updates(parts);
        EXPECT_EQ(told.working, c.working);
        EXPECT_EQ(told.allows_check, c.allows_check);
    }
}

TEST(UpdateErrors, MessagesAndSources) {
    const auto io = core_base::error::IoError(core_base::error::IoError::Kind::Other, "disk full");
    const auto shared = core_base::error::share(io);
    struct Case {
        UpdateError error;
        std::string chain;
    };
    // `chain` adds ": " and the cause's message where an error has one. `Version`, `Foreign`,
    // `Signed` and `Missing` have none and give their own message alone. `Signed` names the
    // comment found first and the expected one second, so "a" and "b" come out swapped.
    const Case cases[] = {
        {UpdateError::Fetch{.url = "https://h/x", .source = shared}, "cannot fetch https://h/x: disk full"},
        {UpdateError::Feed{shared}, "the update feed is not readable: disk full"},
        {UpdateError::Version{"0.5"}, "`0.5` is not a release version"},
        {UpdateError::Foreign{"https://else/q"}, "the feed points outside this project's releases: https://else/q"},
        {UpdateError::Signature{shared}, "the download is not signed with the Quorvel release key: disk full"},
        {UpdateError::Signed{.expected = "a", .found = "b"}, "the signature is for `b`, not `a`"},
        {UpdateError::Archive{io}, "the downloaded archive cannot be unpacked: disk full"},
        {UpdateError::Missing{"quorvel-gui"}, "the downloaded archive holds no `quorvel-gui`"},
        {UpdateError::Replace{.path = "/opt/q", .source = io}, "cannot replace /opt/q: disk full"},
    };
    for (const auto& c : cases) EXPECT_EQ(core_base::error::chain(c.error), c.chain);
    // The extra parentheses are needed: the macro would otherwise split its arguments at the
    // commas inside the braces.
    EXPECT_EQ((up::feed::Version{0, 10, 0}).text(), "0.10.0");
    // Versions compare number by number. Compared as text, "0.10.0" would come before "0.9.9",
    // because "1" sorts before "9".
    EXPECT_LT((up::feed::Version{0, 9, 9}), (up::feed::Version{0, 10, 0}));
}

}  // namespace
