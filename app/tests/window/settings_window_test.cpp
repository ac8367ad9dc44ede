// The settings window in a real window: a new user's road through it in a fresh profile
// folder (a support profile added, renamed, duplicated, deleted after the question,
// a shipped one exported; the General page's switch, folder and file manager; Escape),
// and the Updates page with a release found on a loopback feed, and in a build without a feed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "../network/release_peer.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The build has to define this macro; it is the first argument of each run in these tests.
const char* const SHOT = QUORVEL_GUI_SHOT;

// The window shows its folders' paths: they stay the same from run to run, so the
// pictures do too. Test runs of other checkouts on the same machine use the same
// folder, so a run holds a lock beside it while it uses the folder.
const fs::path ROOT = "/tmp/quorvel-window-settings";

// Holds an exclusive lock for as long as the object lives. The lock file lies beside ROOT and not
// in it, because the test deletes ROOT while it holds the lock. A second run waits in the
// constructor until the first lets go.
class FolderLock {
public:
    // Without O_EXCL a lock file left by an earlier run is simply opened again. O_CLOEXEC keeps
    // the descriptor out of the programs the test starts; one that outlived the test would
    // otherwise keep the lock held.
    FolderLock() : fd_(::open((ROOT.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    // A copy would close the same descriptor a second time.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Closing the descriptor releases the lock. The lock file stays: if it were removed, a waiting
    // run and a new one could each lock a different file under the same name.
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    // Negative if the lock file could not be opened; locking and closing are then skipped.
    int fd_;
};

// A missing file reads as empty text, so the checks below fail on their content and the test goes
// on to the next one.
std::string file_of(const fs::path& path) { return fs::exists(path) ? window_test::read_text(path) : std::string(); }

// A single run of the window goes through all the steps and writes a state after each stage. The
// checks below follow the script's order and also look at the files the window left in the profile
// folder.
TEST(SettingsWindow, ANewUsersRoadThroughTheSupportsAndGeneralPages) {
    // Declared first so that it is destroyed last: clearing the folder, the run and the final
    // removal all happen under the lock.
    const FolderLock only_this_run;
    std::error_code ec;
    // A failed assertion leaves the test before its own clean-up, so files of an earlier run may
    // still be here, and the profile has to start fresh.
    fs::remove_all(ROOT, ec);
    fs::create_directories(ROOT / "config" / "profiles");
    fs::create_directories(ROOT / "bin");
    // The script later gives this folder as the answer to "Choose a folder".
    fs::create_directories(ROOT / "sliced");
    const fs::path profiles = ROOT / "config" / "profiles";
    const fs::path supports = profiles / "supports";
    const std::string d = ROOT.string() + "/";
    // Both variables point into ROOT, so the window neither reads nor changes the settings of the
    // user running the tests.
    const window_test::ScopedEnv profile_dir("QUORVEL_PROFILE_DIR", profiles.string());
    const window_test::ScopedEnv config_home("XDG_CONFIG_HOME", (ROOT / "config").string());
    // The file manager the General page starts: it writes down what it was given.
    window_test::write_text(ROOT / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + d + "opened.txt\n");
    // A PATH search runs a file only if its execute bit is set.
    fs::permissions(ROOT / "bin" / "xdg-open", fs::perms(0755));
    const char* path = std::getenv("PATH");
    // The stub's folder goes first so that it is found before the system's xdg-open. The old
    // search path is kept behind it, with a plain default if PATH is not set.
    const window_test::ScopedEnv search("PATH", d + "bin:" + (path != nullptr ? path : "/usr/bin:/bin"));

    const fs::path written = window_test::written_pictures();
    const std::string p = written.string() + "/";
    // Before each picture the pointer goes to the bottom right of the 1280x800 window, so the last
    // click's position cannot show in it. An "answer" line stands before the click that asks for a
    // path, so the reply is ready when the question comes. "Every profile" leads from the form
    // back to the list, where "Duplicate" and "Delete" are clicked. The first "Delete" only asks.
    window_test::write_text(ROOT / "script.txt",
                            "settle\n"
                            "key Ctrl+Comma\n"
                            "settle\n"
                            "move 1200 780\n"
                            "settle\n"
                            "state " + d + "opened.json\n"
                            "shot " + p + "settings-supports.png\n"
                            "click New profile\n"
                            "settle\n"
                            "state " + d + "added.json\n"
                            "click Name\n"
                            "key Ctrl+A\n"
                            "type Grey minis\n"
                            "key Enter\n"
                            "settle\n"
                            "move 1200 780\n"
                            "settle\n"
                            "state " + d + "renamed.json\n"
                            "shot " + p + "settings-supports-form.png\n"
                            "click Every profile\n"
                            "settle\n"
                            "click Duplicate\n"
                            "settle\n"
                            "click Every profile\n"
                            "settle\n"
                            "state " + d + "duplicated.json\n"
                            "click Delete\n"
                            "settle\n"
                            "move 1200 780\n"
                            "settle\n"
                            "state " + d + "asked.json\n"
                            "shot " + p + "settings-confirm.png\n"
                            "click Delete\n"
                            "settle\n"
                            "state " + d + "deleted.json\n"
                            "click Heavy\n"
                            "settle\n"
                            "answer " + d + "heavy.toml\n"
                            "click Export\n"
                            "settle\n"
                            "click General\n"
                            "settle\n"
                            "click Open on the start page\n"
                            "settle\n"
                            "answer " + d + "sliced\n"
                            "click Choose a folder\n"
                            "settle\n"
                            "move 1200 780\n"
                            "settle\n"
                            "shot " + p + "settings-general.png\n"
                            "click Open the folder\n"
                            "settle\n"
                            "state " + d + "general.json\n"
                            "click Updates\n"
                            "settle\n"
                            "key Escape\n"
                            "settle\n"
                            "state " + d + "closed.json\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", d + "script.txt"}, ROOT);
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json opened = window_test::read_json(ROOT / "opened.json");
    // A fresh profile opens on the Supports page with the shipped "heavy" selected and no question
    // showing.
    EXPECT_EQ(opened["settings"]["open"], true);
    EXPECT_EQ(opened["settings"]["page"], "Supports");
    EXPECT_EQ(opened["settings"]["support_draft"], "heavy");
    EXPECT_TRUE(opened["question"].is_null());
    window_test::expect_matches_stored(written / "settings-supports.png", "settings-supports");

    const json added = window_test::read_json(ROOT / "added.json");
    // The new profile is selected, its form is open, and its file is on disk at once, before
    // anything is typed.
    EXPECT_EQ(added["settings"]["support_draft"], "new-profile");
    EXPECT_EQ(added["settings"]["support_form"], true);
    EXPECT_TRUE(fs::exists(supports / "new-profile.toml"));

    // The name changes in the file; the id, and so the file's name, stays.
    const json renamed = window_test::read_json(ROOT / "renamed.json");
    EXPECT_EQ(renamed["settings"]["support_draft"], "new-profile");
    EXPECT_NE(file_of(supports / "new-profile.toml").find("Grey minis"), std::string::npos);
    window_test::expect_matches_stored(written / "settings-supports-form.png", "settings-supports-form");

    const json duplicated = window_test::read_json(ROOT / "duplicated.json");
    // The copy's id is made from the name shown, not from the source's id: "Grey minis" gives
    // "grey-minis-copy", although the source is still "new-profile".
    EXPECT_EQ(duplicated["settings"]["support_draft"], "grey-minis-copy");
    EXPECT_EQ(duplicated["settings"]["support_form"], false);
    EXPECT_NE(window_test::widget(duplicated, "selectable label", "Grey minis copy"), nullptr);

    // The question names the profile; the sheet's own "Delete" answers it.
    const json asked = window_test::read_json(ROOT / "asked.json");
    // The pending deletion holds the id, while the question's text shows the name. The outer
    // parentheses keep the preprocessor from splitting the braces at their commas.
    EXPECT_EQ(asked["settings"]["deleting"], (json{{"kind", "Profile"}, {"id", "grey-minis-copy"}, {"of", "supports"}}));
    EXPECT_EQ(asked["question"]["title"], "Delete this profile");
    EXPECT_EQ(asked["question"]["body"], "Delete Grey minis copy?");
    EXPECT_EQ(asked["question"]["cannot_undo"], true);
    window_test::expect_matches_stored(written / "settings-confirm.png", "settings-confirm");

    const json deleted = window_test::read_json(ROOT / "deleted.json");
    // Deleting closes the question, moves the selection back to "heavy" and removes the copy's
    // file alone; the profile it was copied from stays.
    EXPECT_TRUE(deleted["settings"]["deleting"].is_null());
    EXPECT_TRUE(deleted["question"].is_null());
    EXPECT_EQ(deleted["settings"]["support_draft"], "heavy");
    EXPECT_FALSE(fs::exists(supports / "grey-minis-copy.toml"));
    EXPECT_TRUE(fs::exists(supports / "new-profile.toml"));

    // The export went to the path given by the script's "answer" line.
    EXPECT_NE(file_of(ROOT / "heavy.toml").find("Heavy"), std::string::npos);
    window_test::expect_matches_stored(written / "settings-general.png", "settings-general");

    const json general = window_test::read_json(ROOT / "general.json");
    EXPECT_EQ(general["settings"]["page"], "General");
    EXPECT_EQ(general["status"], "Opened " + profiles.string());
    const json prefs = window_test::read_json(ROOT / "config" / "preferences.json");
    // One click on the start page switch leaves it off, and the chosen folder is stored as a full
    // path. Both are read from the preferences file, so they have been saved and not just shown.
    EXPECT_EQ(prefs["general"]["start_page"], false) << prefs;
    EXPECT_EQ(prefs["general"]["sliced_dir"], d + "sliced") << prefs;
    // The stub prints each argument on its own line, so an exact match also shows that it was
    // given one argument, the profiles folder.
    EXPECT_EQ(file_of(ROOT / "opened.txt"), profiles.string() + "\n");

    const json closed = window_test::read_json(ROOT / "closed.json");
    // Escape closes the window but leaves its page as it was, here "Updates".
    EXPECT_EQ(closed["settings"]["open"], false);
    EXPECT_EQ(closed["settings"]["page"], "Updates");
    // Still under the lock, which is released only when the test's variables are destroyed.
    fs::remove_all(ROOT, ec);
}

// A check asked for, then the Updates page opened, its state written to `state` and
// its picture to `shot`.
std::string updates_page_script(const std::string& state, const fs::path& shot) {
    // The check has to settle before the page is opened, so that the state and the picture show
    // its result and not a check under way.
    return "settle\n"
           "update-check\n"
           "settle\n"
           "key Ctrl+Comma\n"
           "settle\n"
           "click Updates\n"
           "settle\n"
           "move 1200 780\n"
           "settle\n"
           "state " + state + "\n"
           "shot " + shot.string() + "\n";
}

// A local host serves the feed, the script asks for a check, and the page must then show the
// release with its two buttons.
TEST(SettingsWindow, TheUpdatesPageShowsAReleaseFoundOnTheFeed) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const release_peer::Host host;
    ASSERT_TRUE(host.up());
    // The notes mix a heading, list items and a plain line between them, so the stored picture
    // covers each kind. The version is the one expected in the page's title below.
    const json feed = {{"version", "0.5.0"},
                       {"notes", "## Faster plates\n- Full plates slice in half the time\n- Supports follow the "
                                 "plate's tilt\nThe layer preview keeps its place.\n- Fewer clicks to send a print\n"},
                       {"platforms", {{"linux-x86_64", {{"url", host.prefix() + "v0.5.0/q.tar.gz"}, {"signature", "x"}}}}}};
    host.put_feed(feed.dump());
    const fs::path written = window_test::written_pictures();
    window_test::write_text(folder / "script.txt", updates_page_script(d + "found.json", written / "settings-updates.png"));
    // The feed's address and its certificate authority both come from the host, because a
    // certificate made for the test is not among those the system knows.
    const auto ran = window_test::run({SHOT, "--network", "loopback", "--size", "1280x800", "--script",
                                       (folder / "script.txt").string(), "--feed", host.feed(), "--feed-ca",
                                       host.ca().string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    const json found = window_test::read_json(folder / "found.json");
    EXPECT_EQ(found["updates"]["stage"], "found") << found["updates"];
    EXPECT_EQ(found["settings"]["page"], "Updates");
    EXPECT_NE(window_test::widget(found, "label", "Quorvel 0.5.0"), nullptr);
    EXPECT_NE(window_test::widget(found, "button", "Skip this version"), nullptr);
    EXPECT_NE(window_test::widget(found, "button", "Release page"), nullptr);
    window_test::expect_matches_stored(written / "settings-updates.png", "settings-updates");
}

// A build without a release feed: the page says it does not look, "Check now" is
// greyed, the daily check of the first frame and a scripted check start nothing, and the
// title bar shows no update state.
TEST(SettingsWindow, ABuildWithoutAFeedDoesNotLookForUpdates) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path written = window_test::written_pictures();
    window_test::write_text(folder / "script.txt",
                            updates_page_script(d + "page.json", written / "settings-updates-no-feed.png"));
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--feed="},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    const json page = window_test::read_json(folder / "page.json");
    EXPECT_EQ(page["updates"]["stage"], "idle") << page["updates"];
    // The script did ask for a check, so a null time here and an empty status below show that the
    // request started nothing.
    EXPECT_TRUE(page["updates"]["checked_at_s"].is_null());
    EXPECT_EQ(page["status"], "");
    EXPECT_NE(window_test::widget(page, "label", "This build does not look for updates."), nullptr);
    // Points into `page` and is null if there is no such button, hence the assertion before it is
    // dereferenced.
    const json* check = window_test::widget(page, "button", "Check now");
    ASSERT_NE(check, nullptr);
    // The states are a list of words; a greyed button is one whose list lacks "enabled".
    EXPECT_EQ(std::count((*check)["states"].begin(), (*check)["states"].end(), "enabled"), 0) << *check;
    for (const json& w : page["widgets"]) {
        EXPECT_EQ(w["label"].get<std::string>().find("GitHub"), std::string::npos) << w;
        // With start position 0, rfind looks only at the beginning of the label: "Quorvel 0.5.0"
        // gives 0 and fails, while a label with the name further in passes. The space in the
        // pattern lets the bare name through.
        EXPECT_EQ(w["label"].get<std::string>().rfind("Quorvel ", 0), std::string::npos) << w;  // no update pill
    }
    window_test::expect_matches_stored(written / "settings-updates-no-feed.png", "settings-updates-no-feed");
}

}  // namespace
