// The General page: its hints, and the page in headless frames (the switches, the
// folder for sliced files chosen and forgotten, the profile folder made and opened,
// what the status line says when it cannot be, and the cards' layout by width).

#include "quorvel_app/panels/settings/general.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app_state.hpp"
#include "core_base/testing.hpp"
#include "headless.hpp"
#include "scoped_env.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/platform/folders.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/access.hpp"

namespace {

namespace fs = std::filesystem;
namespace general = quorvel_app::panels::settings::general;
using quorvel_app::platform::dialogs::DialogError;
using quorvel_app::platform::dialogs::ScriptedDialogs;
using quorvel_app::platform::folders::RecordingFolderOpener;
using quorvel_app::platform::folders::XdgFolderOpener;
using quorvel_app::status::Status;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;

// These two hints are compared whole, both as return values and as labels on the page, so a change
// of wording in the page has to be made here too.
constexpr const char* ANYWHERE = "The save dialog opens wherever the system last left it.";
constexpr const char* NOWHERE = "This system has nowhere to keep your profiles.";

TEST(GeneralHints, SayWhereTheFoldersAre) {
    EXPECT_EQ(general::sliced_hint(std::nullopt), ANYWHERE);
    EXPECT_EQ(general::sliced_hint(fs::path("/srv/sliced jobs")), "The save dialog opens in /srv/sliced jobs");
    EXPECT_EQ(general::profiles_hint(std::nullopt), NOWHERE);
    EXPECT_EQ(general::profiles_hint(fs::path("/home/ann/.config/quorvel/profiles")),
              "Your machines, resins and profiles are kept in /home/ann/.config/quorvel/profiles");
}

// Gives the failure's text, or the status's own text marked as not a failure, so that a comparison
// that misses prints what the status held. The get call answers null when the status holds another
// kind.
std::string failure_text(const Status& status) {
    const auto* failed = status.get<Status::Failed>();
    return failed != nullptr ? failed->text : std::string("(not a failure: ") + std::string(status.text()) + ")";
}

// The page alone in the harness's window, over test state.
struct Page {
    quorvel_app::testing::AppState state;
    quorvel_app::app::Services services;
    quorvel_app::app::Environment environment;
    // The test and the environment share this object and the folder opener below, so a test can
    // script an answer or read what was asked after the page has used them.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingFolderOpener> folders = std::make_shared<RecordingFolderOpener>();

    Page() {
        environment.dialogs = dialogs;
        environment.folders = folders;
        // A page starts with nowhere for profiles. Tests that need the folder set it before the
        // first frame.
        environment.profile_dir = std::nullopt;
    }
    // The returned function captures this, so the Page has to outlive every frame drawn with it;
    // the tests declare it ahead of the Headless for that reason. The window is built anew on each
    // draw from the current state and environment.
    Headless::Draw draw() {
        return [this] {
            quorvel_app::panels::Window w = quorvel_app::panels::Window::of(state.parts(), services, environment);
            general::page(w);
        };
    }
    [[nodiscard]] const quorvel_app::prefs::General& prefs() const { return state.machine.general; }
    [[nodiscard]] const Status& status() const { return state.machine.status; }
};

// A display whose page is `width` wide (the harness's window margin is 12 each side).
Headless::Options display(float width, float height = 900) {
    // Adds both margins back: a page of 700 needs a window of 724.
    return Headless::Options{.width = width + 24, .height = height};
}

TEST(GeneralFrames, TheSwitchesFlipTheLivePreferences) {
    Page page;
    Headless h(display(700));
    h.frame(page.draw());
    // Both starting values are asserted because the clicks below only flip: without start_page on
    // and invert_zoom off, the later expectations would mean nothing.
    ASSERT_TRUE(page.prefs().start_page);
    ASSERT_FALSE(page.prefs().invert_zoom);
    const auto* start = h.find(Role::CheckBox, "Open on the start page");
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->selected);
    ASSERT_NE(h.find(Role::Label,
                     "The drop zone, the files opened lately and the resin test prints, until a model arrives. Off, "
                     "a run opens straight on the plate."),
              nullptr);

    ASSERT_TRUE(h.click(Role::CheckBox, "Open on the start page"));
    EXPECT_FALSE(page.prefs().start_page);
    ASSERT_TRUE(h.click(Role::CheckBox, "Scroll down to zoom in"));
    EXPECT_TRUE(page.prefs().invert_zoom);
    // The second click puts the zoom back while start_page stays off, which shows that each switch
    // writes its own preference.
    ASSERT_TRUE(h.click(Role::CheckBox, "Scroll down to zoom in"));
    EXPECT_FALSE(page.prefs().invert_zoom);
    EXPECT_FALSE(page.prefs().start_page);
    EXPECT_TRUE(page.status().idle());
}

TEST(GeneralFrames, AFolderForSlicedFilesIsChosenAndForgotten) {
    Page page;
    Headless h(display(700));
    h.frame(page.draw());
    ASSERT_NE(h.find(Role::Label, ANYWHERE), nullptr);
    const auto* forget = h.find(Role::Button, "Forget it");
    ASSERT_NE(forget, nullptr);
    // While no folder is stored the button is drawn but disabled, so the test looks at the enabled
    // flag and not at whether the button is there.
    EXPECT_FALSE(forget->enabled);

    // The answer has to be scripted before the click, since the preference is already read as
    // changed when the click returns.
    page.dialogs->answer(fs::path("/srv/sliced"));
    ASSERT_TRUE(h.click(Role::Button, "Choose a folder"));
    EXPECT_EQ(page.prefs().sliced_dir, std::optional<fs::path>("/srv/sliced"));
    ASSERT_EQ(page.dialogs->requests().size(), 1U);
    EXPECT_EQ(page.dialogs->requests()[0].kind, ScriptedDialogs::Request::Kind::Folder);
    // One more frame is drawn before the labels are read, so that they come from a draw that began
    // with the new preference.
    h.frame();
    EXPECT_NE(h.find(Role::Label, "The save dialog opens in /srv/sliced"), nullptr);
    EXPECT_EQ(h.find(Role::Label, ANYWHERE), nullptr);
    ASSERT_NE(h.find(Role::Button, "Forget it"), nullptr);
    EXPECT_TRUE(h.find(Role::Button, "Forget it")->enabled);

    // Another folder replaces it; a cancelled picker and a failed one leave it.
    page.dialogs->answer(fs::path("/srv/other"));
    ASSERT_TRUE(h.click(Role::Button, "Choose a folder"));
    EXPECT_EQ(page.prefs().sliced_dir, std::optional<fs::path>("/srv/other"));
    // An empty answer stands for a cancelled picker: the stored folder stays and the status line
    // stays idle, unlike the failure that follows.
    page.dialogs->answer(std::nullopt);
    ASSERT_TRUE(h.click(Role::Button, "Choose a folder"));
    EXPECT_EQ(page.prefs().sliced_dir, std::optional<fs::path>("/srv/other"));
    EXPECT_TRUE(page.status().idle());
    // A picker that cannot be shown also keeps the stored folder, but its reason must reach the
    // status line.
    page.dialogs->fail(DialogError::NotInstalled{});
    ASSERT_TRUE(h.click(Role::Button, "Choose a folder"));
    EXPECT_EQ(page.prefs().sliced_dir, std::optional<fs::path>("/srv/other"));
    EXPECT_EQ(failure_text(page.status()),
              "cannot show the file dialog: zenity is not installed; install the zenity package");

    ASSERT_TRUE(h.click(Role::Button, "Forget it"));
    EXPECT_FALSE(page.prefs().sliced_dir.has_value());
    h.frame();
    EXPECT_NE(h.find(Role::Label, ANYWHERE), nullptr);
    EXPECT_FALSE(h.find(Role::Button, "Forget it")->enabled);
    // Four requests for four presses of the choose button: chosen, replaced, cancelled and failed.
    // Forgetting the folder asks nothing.
    EXPECT_EQ(page.dialogs->requests().size(), 4U);
}

TEST(GeneralFrames, WithNowhereForProfilesOnlyTheHintShows) {
    Page page;
    Headless h(display(700));
    h.frame(page.draw());
    EXPECT_NE(h.find(Role::Label, NOWHERE), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Open the folder"), nullptr);
    // No environment at all reads the same.
    h.frame([&] {
        // This window is made from the state's parts alone, without services or environment, so
        // the page has to cope with their absence as it does with an empty profile folder.
        quorvel_app::panels::Window w = quorvel_app::panels::Window::of(page.state.parts());
        general::page(w);
    });
    EXPECT_NE(h.find(Role::Label, NOWHERE), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Open the folder"), nullptr);
}

TEST(GeneralFrames, AMissingProfileFolderIsMadeAgainAndOpened) {
    core_base::testing::TempDir temp;
    // Three levels that do not exist yet, so making the folder has to make its parents as well.
    const fs::path folder = temp / "config" / "quorvel" / "profiles";
    Page page;
    page.environment.profile_dir = folder;
    Headless h(display(700));
    h.frame(page.draw());
    EXPECT_NE(h.find(Role::Label, "Your machines, resins and profiles are kept in " + folder.string()), nullptr);
    // Drawing the page and its hint must not touch the disk; the folder appears only with the
    // press.
    ASSERT_FALSE(fs::exists(folder));

    ASSERT_TRUE(h.click(Role::Button, "Open the folder"));
    EXPECT_TRUE(fs::is_directory(folder));
    // The opener is asked once, with the folder the page was given.
    EXPECT_EQ(page.folders->opened(), std::vector<fs::path>{folder});
    EXPECT_EQ(page.status(), Status(Status::Message{"Opened " + folder.string()}));

    // Deleted on disk meanwhile: made again.
    fs::remove_all(temp / "config");
    // The same page is pressed again, so the opener's list grows to two. The folder's existence
    // has to be checked on each press and not remembered from the first.
    ASSERT_TRUE(h.click(Role::Button, "Open the folder"));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(page.folders->opened().size(), 2U);
}


TEST(GeneralFrames, WhatStopsTheFolderFromOpeningReachesTheStatusLine) {
    core_base::testing::TempDir temp;
    // This empty folder becomes the whole search path below, so no program can be found by name,
    // whatever the machine running the tests has installed.
    const fs::path empty_bin = temp / "bin";
    fs::create_directories(empty_bin);
    // The temporary stream closes at the end of the statement, so the file is on disk before any
    // case uses it as a parent.
    std::ofstream(temp / "plain-file") << "x";

    struct Case {
        const char* name;
        fs::path folder;
        // The errno value whose strerror text the status must carry, and below it whether the
        // folder should exist after the press.
        int error;
        bool made;
    };
    const std::vector<Case> cases = {
        // xdg-open is not on the search path: the folder is made, the start fails.
        {"no xdg-open", temp / "profiles", ENOENT, true},
        // A file stands where a parent folder should be: nothing is started.
        {"cannot make", temp / "plain-file" / "profiles", ENOTDIR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        // The real opener takes the place of the recording one, because the failure to start a
        // program is what is tested here.
        page.environment.folders = std::make_shared<XdgFolderOpener>();
        page.environment.profile_dir = c.folder;
        Headless h(display(700));
        h.frame(page.draw());
        // Set after the page is drawn and just before the press. It is declared inside the loop
        // body, so each case sets it afresh.
        const quorvel_app::testing::ScopedEnv path("PATH", fs::path(empty_bin).string());
        ASSERT_TRUE(h.click(Role::Button, "Open the folder"));
        EXPECT_EQ(fs::is_directory(c.folder), c.made);
        // Only the start of the message is compared, so it may go on after the system's text. A
        // shorter message is safe to cut, since substr from 0 gives back what there is, and the
        // comparison then fails.
        const std::string expected = "cannot open " + c.folder.string() + ": " + std::strerror(c.error);
        EXPECT_EQ(failure_text(page.status()).substr(0, expected.size()), expected);
    }

    // Nothing that can start a file manager: the folder is made, and the status says so.
    Page page;
    // With no opener the press must still make the folder and must not follow the null pointer.
    page.environment.folders = nullptr;
    page.environment.profile_dir = temp / "alone";
    Headless h(display(700));
    h.frame(page.draw());
    ASSERT_TRUE(h.click(Role::Button, "Open the folder"));
    EXPECT_TRUE(fs::is_directory(temp / "alone"));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with this prefix. The reason after the colon is left open.
    EXPECT_EQ(failure_text(page.status()).rfind("cannot open " + (temp / "alone").string() + ": ", 0), 0U);
}

TEST(GeneralFrames, RelativeAndDashLedFoldersAreMadeAndOpenedFromTheWorkingFolder) {
    core_base::testing::TempDir temp;
    // Puts the working folder back even when an assertion leaves the test early. It is declared
    // after temp and so destroyed before it, which takes the process out of the temporary folder
    // before that goes. The error_code form keeps the destructor from throwing.
    struct Cwd {
        fs::path saved = fs::current_path();
        ~Cwd() {
            std::error_code ec;
            fs::current_path(saved, ec);
        }
    } cwd;
    fs::current_path(temp.path());
    // A plain relative path, and one whose leading dash a command line could take for an option.
    for (const fs::path& given : {fs::path("rel/profiles"), fs::path("-profiles")}) {
        SCOPED_TRACE(given.string());
        Page page;
        page.environment.profile_dir = given;
        Headless h(display(700));
        h.frame(page.draw());
        ASSERT_TRUE(h.click(Role::Button, "Open the folder"));
        EXPECT_TRUE(fs::is_directory(temp / given.string()));
        // The opener gets the path joined to the working folder, so "-profiles" arrives as an
        // absolute path and no longer begins with a dash. The status below keeps the path as it
        // was given.
        EXPECT_EQ(page.folders->opened(), std::vector<fs::path>{temp.path() / given});
        EXPECT_EQ(page.status(), Status(Status::Message{"Opened " + given.string()}));
    }
}

TEST(GeneralFrames, TheCardsStackTheirTitlesOnANarrowPage) {
    // The cards get the page less 20: the title goes beside from 460 on.
    struct Case {
        float page;
        bool beside;
    };
    // The first two widths sit on either side of the limit: 480 less 20 is 460 and goes beside,
    // 479 less 20 is 459 and stacks. The other two lie well clear of it.
    for (const Case c : {Case{480, true}, Case{479, false}, Case{700, true}, Case{300, false}}) {
        SCOPED_TRACE(c.page);
        Page page;
        Headless h(display(c.page));
        h.frame(page.draw());
        h.frame();
        const std::vector<std::pair<std::string, std::string>> cards = {
            {"Start", "Open on the start page"}, {"Viewport", "Scroll down to zoom in"}};
        for (const auto& [title, control] : cards) {
            const auto* t = h.find(Role::Label, title);
            const auto* s = h.find(Role::CheckBox, control);
            ASSERT_NE(t, nullptr);
            ASSERT_NE(s, nullptr);
            if (c.beside) {
                // Beside means that the control starts at least 204 to the right of the title's
                // left edge and above the title's bottom edge, so the two share a row.
                EXPECT_GE(s->x, t->x + 180 + 24);
                EXPECT_LT(s->y, t->y + t->height);
            } else {
                // Stacked means the same left edge, with the control wholly below the title.
                EXPECT_EQ(s->x, t->x);
                EXPECT_GT(s->y, t->y + t->height);
            }
            // Never into the 20 kept free at the right.
            EXPECT_LE(s->x + s->width, 12 + c.page - 20 + 0.5F);
        }
        // The order of the cards down the page is checked at every width, since stacking the
        // titles must not change it.
        const auto* sliced = h.find(Role::Label, "Sliced files");
        const auto* profiles = h.find(Role::Label, "Profiles");
        ASSERT_NE(sliced, nullptr);
        ASSERT_NE(profiles, nullptr);
        EXPECT_LT(h.find(Role::Label, "Viewport")->y, sliced->y);
        EXPECT_LT(sliced->y, profiles->y);
    }
}

}  // namespace
