// The settings window's Updates page: its texts (the check row, the shown notes, the
// install button's refusal, the release page), and the page in headless frames over a
// state of its own: the check card, each stage under it, the release card's buttons
// and links.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_base/testing.hpp"
#include <imgui_internal.h>

#include "headless.hpp"
#include "scoped_env.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/settings/updates.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/platform/url.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/updates/updates.hpp"
#include "quorvel_app/workspace.hpp"

namespace quorvel_app::panels::settings::updates {
namespace {

using quorvel_app::updates::CheckAnswer;
using quorvel_app::updates::InstallAnswer;
using quorvel_app::updates::Stage;
using testing::Headless;
using ui::access::Node;
using ui::access::Role;

// An address of the shape that release_page can turn into a tag page. The text tests use it as a
// string only; the page tests run on the closed loopback feed instead.
constexpr std::string_view GITHUB_FEED = "https://github.com/o/p/releases/latest/download/latest.json";
// This text and the next are compared word for word with the refusal and with the label on the
// page, so a change of wording there has to be made here too.
constexpr std::string_view NO_BUILD = "This release has no build for this platform.";
constexpr std::string_view PACKAGED = "This copy is updated by downloading the new package.";
// In seconds. The fixture's wall clock returns it too, so ages are plain subtraction: a check at
// NOW - 7200 reads as 2 h ago.
constexpr std::uint64_t NOW = 1'700'000'000;
using quorvel_app::testing::ScopedEnv;


// Builds version 0.minor.0, so offer(5) is 0.5.0, newer than the running 0.4.0. With download
// false the download stays empty, which stands for a release without a build for this platform.
// The addresses inside name v0.5.0 whatever the minor is.
feed::Offer offer(std::uint64_t minor, bool download = true, std::vector<feed::Note> notes = {}) {
    feed::Offer o{.version = {.major = 0, .minor = minor, .patch = 0}, .notes = std::move(notes), .download = {}};
    if (download) {
        // A closed loopback port: an install started from it fails without reaching a host.
        o.download = feed::Download{.url = "https://127.0.0.1:9/o/p/releases/download/v0.5.0/quorvel.tar.gz",
                                    .signature = "untrusted comment: none\nx\ntrusted comment: none\ny\n",
                                    .file = "quorvel.tar.gz"};
    }
    return o;
}

// The texts count from 1 while the kinds cycle by index from 0: note 1 is a heading, note 23
// (index 22, 22 % 3 = 1) a bullet, note 24 (index 23, remainder 2) a paragraph. The release card
// test picks its labels by this cycle.
std::vector<feed::Note> notes(std::size_t n) {
    using Kind = feed::Note::Kind;
    std::vector<feed::Note> out;
    for (std::size_t i = 0; i < n; ++i) {
        const Kind kind = i % 3 == 0 ? Kind::Heading : i % 3 == 1 ? Kind::Bullet : Kind::Paragraph;
        out.push_back(feed::Note{.kind = kind, .text = "note " + std::to_string(i + 1)});
    }
    return out;
}

// ---- Texts.

TEST(SettingsUpdatesText, CheckRowNamesTheRunningVersionAndTheAgeOfTheLastCheck) {
    // The expected rows here and in the page tests spell out 0.4.0. This line fails first when the
    // running version moves on, which tells that the texts have to follow.
    EXPECT_EQ(running_version(), (feed::Version{0, 4, 0}));
    const struct {
        std::optional<std::uint64_t> checked;
        std::string_view row;
    } cases[] = {
        {std::nullopt, "This is 0.4.0, last looked never"},
        {NOW - 10, "This is 0.4.0, last looked just now"},
        {NOW - 7200, "This is 0.4.0, last looked 2 h ago"},
        {NOW - 3 * 86400, "This is 0.4.0, last looked 3 days ago"},
    };
    // Both times are passed in, so no clock is read. For the last case the difference is 3 * 86400
    // = 259200 seconds, shown as 3 days.
    for (const auto& c : cases) EXPECT_EQ(check_row(c.checked, NOW), c.row);
}

// The page address is the feed's own with its latest-download tail replaced by the version's tag.
// The host does not matter, as the loopback feed gets a page too, but the tail must match to the
// end: a query after latest.json already yields no page.
TEST(SettingsUpdatesText, ReleasePageComesFromAFeedAddressOfTheLatestDownload) {
    const feed::Version v{0, 5, 0};
    const struct {
        std::string_view feed;
        std::optional<std::string> page;
    } cases[] = {
        {GITHUB_FEED, "https://github.com/o/p/releases/tag/v0.5.0"},
        {app::CLOSED_FEED, "https://127.0.0.1:9/o/p/releases/tag/v0.5.0"},
        {"https://example.org/feeds/latest.json", std::nullopt},
        {"https://github.com/o/p/releases/latest/download/latest.json?x=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(release_page(c.feed, v), c.page) << c.feed;
    // A version with a two-digit minor and a non-zero patch shows that the three numbers go into
    // the tag as they are.
    EXPECT_EQ(release_page(GITHUB_FEED, feed::Version{1, 12, 3}), "https://github.com/o/p/releases/tag/v1.12.3");
}

TEST(SettingsUpdatesText, AtMostTwentyFourNotesAreShown) {
    // 24 and 25 sit on either side of the limit: 24 notes are shown whole with more unset, 25 are
    // cut to 24 with more set.
    for (const std::size_t n : {0UL, 1UL, 24UL, 25UL, 30UL}) {
        // Kept in a named local because the shown notes point into it; they would dangle over a
        // temporary.
        const auto all = notes(n);
        const ShownNotes shown = shown_notes(all);
        EXPECT_EQ(shown.notes.size(), std::min<std::size_t>(n, 24)) << n;
        EXPECT_EQ(shown.more, n > 24) << n;
        if (!shown.notes.empty()) {
            // The same address means that the shown notes are a view from the first note on, not a
            // copy. The empty case is left out, since the data pointer of an empty range says
            // nothing.
            EXPECT_EQ(shown.notes.data(), all.data());
        }
    }
}

// Two things can refuse an install, and their order matters: a release without a build is reported
// before a copy that cannot replace itself, as the third case has both.
TEST(SettingsUpdatesText, InstallIsRefusedWithoutABuildOrAFileToReplace) {
    core_base::testing::TempDir temp;
    // Nothing is written to this path in the test, so the replaceable case is accepted without a
    // file being there.
    const std::filesystem::path mine = temp.path() / "quorvel-gui";
    const struct {
        std::string_view name;
        bool download;
        std::optional<std::filesystem::path> target;
        // An empty optional means that the variable is not set, while an empty string means set to
        // nothing. The last case shows that the second still counts as an AppImage.
        std::optional<std::string> appimage;
        std::optional<std::string> refusal;
    } cases[] = {
        {"replaceable", true, mine, std::nullopt, std::nullopt},
        {"no build", false, mine, std::nullopt, std::string(NO_BUILD)},
        {"no build wins over a packaged copy", false, mine, "", std::string(NO_BUILD)},
        {"under /usr", true, "/usr/bin/quorvel-gui", std::nullopt, std::string(PACKAGED)},
        {"an AppImage, empty value", true, mine, "", std::string(PACKAGED)},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that one case's value is gone before the next one sets its
        // own.
        const ScopedEnv appimage("APPIMAGE", c.appimage);
        EXPECT_EQ(install_refusal(offer(5, c.download), c.target), c.refusal) << c.name;
    }
}

// ---- The page in frames.

class SettingsUpdatesPage : public ::testing::Test {
protected:
    SettingsUpdatesPage() : h(Headless::Options{.width = 1000, .height = 1600}) {
        // A fixed clock makes the ages on the check row, and the times handed to start_check,
        // exact values that can be compared.
        environment.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(NOW)); };
        environment.opener = opener;
        // Notes the arguments and then starts the real check. A test can thus count the clicks
        // that got through and still see the stage move to Checking.
        services.start_check = [this](quorvel_app::updates::Updates& u, bool manual, std::uint64_t now_s) {
            checks.emplace_back(manual, now_s);
            u.start_check(manual, now_s);
        };
        // A feed on a closed loopback port: a check started here reaches no release host.
        updates().config.feed = std::string(app::CLOSED_FEED);
        // The file to be replaced lies in the temporary folder, so an install started from the
        // page is aimed there and not at the running test program.
        updates().config.target = temp.path() / "quorvel-gui";
        // The stream is a temporary, so it is closed at the end of this statement and the file is
        // complete before a test body runs.
        std::ofstream(temp.path() / "quorvel-gui") << "old build";
    }

    // A check or an install started by a click runs on a thread of its own: it answers
    // (the closed feed and download fail at once) before the test ends, so no thread
    // is still starting the network library while the process tears down.
    ~SettingsUpdatesPage() override {
        // The deadline keeps a worker that never answers from hanging the whole test run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((updates().stage.get<Stage::Checking>() != nullptr || updates().stage.get<Stage::Installing>() != nullptr) &&
               std::chrono::steady_clock::now() < until) {
            // No frames are drawn here, so the loop has to take the worker's answer in by itself.
            // Sleeping alone would leave the stage as it is until the deadline.
            updates().checked(machine.status);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    quorvel_app::updates::Updates& updates() { return machine.updates; }
    // Draws one frame of the page from the current state. Tests that set a stage or a preference
    // directly must call it before they look for labels, because the lookups read what was last
    // drawn. With from_store set it goes through form, as a store copy does.
    void show(bool from_store = false) {
        h.frame([this, from_store] {
            Window window = Window::of(parts, services, environment);
            frame::scrolled("##updates_page", [&] {
                if (from_store) {
                    form(window, true);
                } else {
                    page(window);
                }
            });
        });
    }
    // Only the receiving end is kept and no thread stands behind it, so the page can be drawn in
    // this stage without a real check running.
    static Stage checking() { return Stage::Checking{.rx = job::channel<CheckAnswer>().second, .manual = true}; }
    static Stage installing(feed::Offer o) {
        return Stage::Installing{.receiver = job::channel<InstallAnswer>().second, .offer = std::move(o)};
    }
    // A lookup by find cannot tell one match from two. The count can, which is what the test of a
    // failure's single message needs.
    [[nodiscard]] std::size_t count(Role role, std::string_view label) const {
        std::size_t n = 0;
        // The conditional takes the whole conjunction as its condition, so a node adds 1 only when
        // both the role and the label match.
        for (const Node& node : h.tree().nodes()) n += node.role == role && node.label == label ? 1 : 0;
        return n;
    }
    // A miss is recorded as a failure and a blank node is returned, so the caller can go on
    // reading fields without a null pointer. An ASSERT would not compile here because the function
    // returns a value. The tests read the result before they draw again.
    [[nodiscard]] const Node& need(Role role, std::string_view label) const {
        const Node* node = h.find(role, label);
        EXPECT_NE(node, nullptr) << label;
        static const Node none;
        return node != nullptr ? *node : none;
    }

    // No AppImage around these tests unless one sets it.
    ScopedEnv no_appimage{"APPIMAGE", std::nullopt};
    core_base::testing::TempDir temp;
    Headless h;
    state::Doc doc;
    state::View view;
    state::Tools tools;
    state::Machine machine;
    bool layers = false;
    workspace::Tool tool = workspace::Tool::Select;
    // Parts refers to the members before it, so it has to be declared after them. A click that
    // changes the machine through it is seen by updates() at once.
    state::Parts parts{layers, tool, doc, view, tools, machine};
    app::Services services;
    app::Environment environment;
    // Records the addresses instead of opening a browser. The fixture keeps its own pointer so
    // that tests can read them back.
    std::shared_ptr<platform::url::RecordingUrlOpener> opener = std::make_shared<platform::url::RecordingUrlOpener>();
    // One entry for each check started through the services: whether it was manual, and the time
    // in seconds it was given.
    std::vector<std::pair<bool, std::uint64_t>> checks;
};

// Follows one check by hand from idle to failure, in order: the stage before the click, the start,
// the greyed button while it runs, and the row after the answer.
TEST_F(SettingsUpdatesPage, CheckCardSwitchesTheDailyCheckAndChecksByHand) {
    show();
    EXPECT_NE(h.find(Role::Label, "Checking"), nullptr);
    EXPECT_NE(h.find(Role::Label, "This is 0.4.0, last looked never"), nullptr);
    const Node* daily = h.find(Role::CheckBox, "Look for a new release once a day");
    ASSERT_NE(daily, nullptr);
    // The daily check is on in fresh preferences, so the click further down turns it off.
    EXPECT_TRUE(daily->selected);
    // Idle: nothing under the check card.
    EXPECT_EQ(h.find(Role::Label, "This is the newest release."), nullptr);
    EXPECT_EQ(h.find(Role::Label, "Looking for a new release"), nullptr);

    ASSERT_TRUE(h.click(Role::CheckBox, "Look for a new release once a day"));
    EXPECT_FALSE(updates().prefs.check);

    ASSERT_TRUE(h.click(Role::Button, "Check now"));
    ASSERT_EQ(checks.size(), 1U);
    EXPECT_EQ(checks[0], std::make_pair(true, NOW));
    // The time of the try is set when the check starts. The time shown on the row is a separate
    // preference, still empty here.
    EXPECT_EQ(updates().tried_at_s, NOW);
    ASSERT_TRUE(updates().stage.is<Stage::Checking>());
    show();
    // Started is not looked: the row moves on with an answer only.
    EXPECT_NE(h.find(Role::Label, "This is 0.4.0, last looked never"), nullptr);
    EXPECT_NE(h.find(Role::Label, "Looking for a new release"), nullptr);
    EXPECT_FALSE(need(Role::Button, "Check now").enabled);

    // The closed feed fails: still never looked.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Takes the answer in by hand, as the destructor does. If the deadline passes first, the stage
    // is still Checking and the next assertion reports it.
    while (updates().stage.is<Stage::Checking>() && std::chrono::steady_clock::now() < until) {
        updates().checked(machine.status);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(updates().stage.is<Stage::Failed>());
    show();
    // A failed check leaves this empty although tried_at_s was set, so the row must not claim that
    // anything was looked up.
    EXPECT_FALSE(updates().prefs.checked_at_s.has_value());
    EXPECT_NE(h.find(Role::Label, "This is 0.4.0, last looked never"), nullptr);
}

// A build without a feed says so, promises no request, and greys "Check now" with the
// reason on hover; a click starts nothing.
TEST_F(SettingsUpdatesPage, ABuildWithoutAFeedSaysItDoesNotLookAndGreysCheckNow) {
    // The constructor has already set a feed; clearing it before the first frame gives the state
    // of a build without one.
    updates().config.feed.clear();
    show();
    EXPECT_NE(h.find(Role::Label, NO_FEED_TEXT), nullptr);
    EXPECT_EQ(h.find(Role::CheckBox, "Look for a new release once a day"), nullptr);
    for (const Node& n : h.tree().nodes()) EXPECT_EQ(n.label.find("GitHub"), std::string::npos) << n.label;
    EXPECT_NE(h.find(Role::Label, "This is 0.4.0"), nullptr);
    EXPECT_FALSE(need(Role::Button, "Check now").enabled);
    // The click helper succeeds because the button is there, greyed or not. That nothing came of
    // it is shown by the three checks that follow.
    ASSERT_TRUE(h.click(Role::Button, "Check now"));
    EXPECT_TRUE(checks.empty());
    EXPECT_TRUE(updates().stage.is<Stage::Idle>());
    EXPECT_FALSE(updates().tried_at_s.has_value());

    ASSERT_TRUE(h.hover(Role::Button, "Check now"));
    // The pointer has to rest on the button for a while before the reason appears, so the time is
    // moved on before the next frame is drawn.
    h.advance(1.0);
    show();
    // ImGui gives its first tooltip window this name, and the lookup by name comes from its
    // internal header.
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    // ImGui keeps a window object after its last use, so finding it is not enough; Active says
    // that it was drawn in the latest frame.
    EXPECT_TRUE(tip->Active);
}

TEST_F(SettingsUpdatesPage, CheckNowIsShutWhileACheckOrAnInstallRuns) {
    updates().prefs.checked_at_s = NOW - 7200;
    // The install pass comes last on purpose: the checks after the loop read the frame that it
    // left behind.
    for (const bool install : {false, true}) {
        updates().stage = install ? installing(offer(5)) : checking();
        show();
        EXPECT_NE(h.find(Role::Label, "This is 0.4.0, last looked 2 h ago"), nullptr);
        EXPECT_FALSE(need(Role::Button, "Check now").enabled) << install;
        ASSERT_TRUE(h.click(Role::Button, "Check now"));
        EXPECT_TRUE(checks.empty()) << install;
        // The refused click must leave the stage as it was: Checking in the first pass, Installing
        // in the second.
        EXPECT_EQ(updates().stage.is<Stage::Installing>(), install);
    }
    // Installing shows the release card with the install running, and no buttons of Found.
    EXPECT_NE(h.find(Role::Label, "Quorvel 0.5.0"), nullptr);
    EXPECT_NE(h.find(Role::Label, "Downloading and checking the signature"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Install and restart"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Skip this version"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Release page"), nullptr);

    // Moving to a finished stage opens the button again, and it also leaves the destructor nothing
    // to wait for.
    updates().stage = Stage::Newest{};
    show();
    EXPECT_TRUE(need(Role::Button, "Check now").enabled);
    EXPECT_NE(h.find(Role::Label, "This is the newest release."), nullptr);
}

TEST_F(SettingsUpdatesPage, TheReleaseCardShowsTheFirstTwentyFourNotes) {
    updates().stage = Stage::Found{offer(5, true, notes(30))};
    show();
    EXPECT_NE(h.find(Role::Label, "Quorvel 0.5.0"), nullptr);
    EXPECT_NE(h.find(Role::Label, "note 1"), nullptr);                    // a heading
    // A bullet's mark and two spaces are part of its label, so note 23 has to be looked up with
    // them.
    EXPECT_NE(h.find(Role::Label, "\u2022  note 23"), nullptr);           // a bullet
    EXPECT_NE(h.find(Role::Label, "note 24"), nullptr);                   // a paragraph
    EXPECT_EQ(h.find(Role::Label, "note 25"), nullptr);
    // Note 26 has index 25, and 25 % 3 = 1, so it would be a bullet. Looking for the bare text
    // would pass even if it were shown.
    EXPECT_EQ(h.find(Role::Label, "\u2022  note 26"), nullptr);
    EXPECT_NE(h.find(Role::Label, "And more on the release page."), nullptr);
    EXPECT_LT(need(Role::Label, "note 24").y, need(Role::Label, "And more on the release page.").y);

    // Exactly 24 notes fit, so the line about more must be gone.
    updates().stage = Stage::Found{offer(5, true, notes(24))};
    show();
    EXPECT_NE(h.find(Role::Label, "note 24"), nullptr);
    EXPECT_EQ(h.find(Role::Label, "And more on the release page."), nullptr);
}

TEST_F(SettingsUpdatesPage, SkippingHidesItsButtonAtOnceAndKeepsTheRelease) {
    // An older skip does not hide the button for 0.5.0. The click then replaces it, as one skipped
    // version is kept and not a list.
    updates().prefs.skipped = "0.4.1";
    updates().stage = Stage::Found{offer(5)};
    show();
    ASSERT_TRUE(h.click(Role::Button, "Skip this version"));
    EXPECT_EQ(updates().prefs.skipped, "0.5.0");
    show();
    EXPECT_EQ(h.find(Role::Button, "Skip this version"), nullptr);
    EXPECT_NE(h.find(Role::Label, "Quorvel 0.5.0"), nullptr);
    EXPECT_TRUE(need(Role::Button, "Install and restart").enabled);
    EXPECT_NE(h.find(Role::Button, "Release page"), nullptr);
    // Skipping is only a preference: the stage stays Found, so the release can still be installed
    // from this page.
    EXPECT_TRUE(updates().stage.is<Stage::Found>());
}

TEST_F(SettingsUpdatesPage, AFailureShowsOnceInTheReleaseCardOrUnderTheCheckCard) {
    const std::string message = "cannot install Quorvel 0.5.0: cannot fetch https://127.0.0.1:9/x";
    updates().stage = Stage::Failed{.message = message, .offer = offer(5)};
    show();
    EXPECT_EQ(count(Role::Label, message), 1U);
    // The three references are compared by height, and this has to happen before the next frame is
    // drawn.
    const Node& title = need(Role::Label, "Quorvel 0.5.0");
    const Node& red = need(Role::Label, message);
    const Node& install = need(Role::Button, "Install and restart");
    EXPECT_LT(title.y, red.y);
    EXPECT_LT(red.y, install.y);
    EXPECT_TRUE(install.enabled);
    // Failed is not Found: no skip, but the link stays.
    EXPECT_EQ(h.find(Role::Button, "Skip this version"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Release page"), nullptr);

    // Without an offer the failure belongs to the check, so there is no release card and the
    // message goes under the check card.
    updates().stage = Stage::Failed{.message = "cannot check for updates: the update feed is not readable",
                                    .offer = std::nullopt};
    show();
    EXPECT_EQ(count(Role::Label, "cannot check for updates: the update feed is not readable"), 1U);
    EXPECT_GT(need(Role::Label, "cannot check for updates: the update feed is not readable").y,
              need(Role::Button, "Check now").y);
    EXPECT_EQ(h.find(Role::Label, "Quorvel 0.5.0"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Install and restart"), nullptr);
}

TEST_F(SettingsUpdatesPage, TheInstallButtonSaysWhyItCannotBeUsed) {
    const struct {
        std::string_view name;
        bool download;
        std::optional<std::string> appimage;
        std::optional<std::string_view> reason;
    } cases[] = {
        {"replaceable", true, std::nullopt, std::nullopt},
        {"no build for this platform", false, std::nullopt, NO_BUILD},
        {"an AppImage", true, "/opt/Quorvel.AppImage", PACKAGED},
    };
    for (const auto& c : cases) {
        const ScopedEnv appimage("APPIMAGE", c.appimage);
        updates().stage = Stage::Found{offer(5, c.download)};
        show();
        const Node& install = need(Role::Button, "Install and restart");
        EXPECT_EQ(install.enabled, !c.reason) << c.name;
        // An empty optional equals neither text, so in the replaceable case both labels must be
        // missing; in the other cases exactly one is there.
        EXPECT_EQ(h.find(Role::Label, NO_BUILD) != nullptr, c.reason == NO_BUILD) << c.name;
        EXPECT_EQ(h.find(Role::Label, PACKAGED) != nullptr, c.reason == PACKAGED) << c.name;
        if (c.reason) {
            EXPECT_LT(need(Role::Label, *c.reason).y, install.y) << c.name;
            ASSERT_TRUE(h.click(Role::Button, "Install and restart"));
            EXPECT_TRUE(updates().stage.is<Stage::Found>()) << c.name;
            // The path for the restart is recorded when an install starts, so an empty one proves
            // that the greyed button started nothing.
            EXPECT_FALSE(updates().exe.has_value()) << c.name;
        }
    }
}

// One click is enough, with no question in between. The offer moves whole into the Installing
// stage, and the configured target becomes the path to restart from.
TEST_F(SettingsUpdatesPage, InstallStartsAtOnceAndRecordsTheRestartTarget) {
    updates().stage = Stage::Found{offer(5)};
    show();
    ASSERT_TRUE(h.click(Role::Button, "Install and restart"));
    ASSERT_TRUE(updates().stage.is<Stage::Installing>());
    ASSERT_NE(updates().stage.offer(), nullptr);
    EXPECT_EQ(*updates().stage.offer(), offer(5));
    EXPECT_EQ(updates().exe, temp.path() / "quorvel-gui");
    EXPECT_FALSE(updates().restart_requested);
}

TEST_F(SettingsUpdatesPage, RestartNowRaisesTheRestartRequest) {
    const std::filesystem::path target = temp.path() / "quorvel-gui";
    // Set by hand here, as a started install would have done. The click on the restart button
    // copies it to relaunch.
    updates().exe = target;
    updates().stage = Stage::Installed{offer(5)};
    show();
    EXPECT_NE(h.find(Role::Label, "Installed. It runs from the next start."), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Install and restart"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Skip this version"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Restart now"));
    EXPECT_TRUE(updates().restart_requested);
    EXPECT_EQ(updates().relaunch, target);
}

TEST_F(SettingsUpdatesPage, TheReleasePageOpensTheOfferedVersionsTag) {
    updates().stage = Stage::Found{offer(5)};
    show();
    ASSERT_TRUE(h.click(Role::Button, "Release page"));
    // Comparing the whole list shows that one click opened one address, built from the feed's host
    // and the offered version.
    EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://127.0.0.1:9/o/p/releases/tag/v0.5.0"});

    // A feed of another shape has no release page to link to.
    updates().config.feed = "https://example.org/latest.json";
    show();
    EXPECT_EQ(h.find(Role::Button, "Release page"), nullptr);
    // Only the link depends on the feed's shape. The stage is still Found, so the card keeps its
    // other buttons.
    EXPECT_NE(h.find(Role::Button, "Skip this version"), nullptr);
}

TEST_F(SettingsUpdatesPage, AStoreCopyShowsTheStoreInsteadOfTheCheck) {
    // Goes through form with the store flag set, so the check card is replaced although a feed is
    // configured.
    show(true);
    EXPECT_NE(h.find(Role::Label, "The Microsoft Store keeps this copy up to date."), nullptr);
    EXPECT_EQ(h.find(Role::CheckBox, "Look for a new release once a day"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Check now"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Quorvel in the Microsoft Store"));
    EXPECT_EQ(opener->opened(), std::vector<std::string>{std::string(STORE_PAGE)});
}

}  // namespace
}  // namespace quorvel_app::panels::settings::updates
