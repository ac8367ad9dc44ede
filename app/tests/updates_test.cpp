/*
 * Exercises the step that starts an updated build as the application exits. A test records a
 * program path with record_relaunch, calls on_exit, then checks three things: that the recorded
 * path is gone, what the started script left on disk, and what was logged. The scripts are real
 * shell files in a temporary directory, so the outcome of a successful start arrives
 * asynchronously and has to be waited for. Log capture is set up before the object under test, so
 * it covers all that object's calls.
 */
#include "quorvel_app/updates/updates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core_base/log_capture.hpp"
#include "core_base/testing.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel_app::updates::Updates;

// Copies the whole stream buffer, in binary mode so that no byte is translated. A file that cannot
// be opened gives an empty string, which then fails the caller's comparison.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (bounded, generously) for a file that a started program writes.
bool wait_for(const fs::path& p) {
    // The steady clock keeps the 20-second bound independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(p)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void write_script(const fs::path& p, const std::string& body) {
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is made executable and started.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

TEST(UpdatesOnExit, WithoutARecordNothingStarts) {
    core_base::testing::LogCapture log;
    Updates updates;
    EXPECT_FALSE(updates.take_restart_request());
    updates.on_exit();
    EXPECT_FALSE(updates.relaunch.has_value());
    EXPECT_TRUE(log.records().empty());
}

TEST(UpdatesOnExit, StartsTheRecordedProgramOnceWithoutArguments) {
    core_base::testing::TempDir dir;
    // The stand-in build writes how many arguments it got and a variable of ours
    // (the environment is inherited), then renames its marker into place.
    const fs::path marker = dir / "marker";
    // The path contains a space on purpose: it has to reach the system as one program name. Since
    // the marker appears by a rename, its existence means its line is already complete.
    write_script(dir / "new build",
                 "printf '%s %s\\n' \"$#\" \"$QUORVEL_UPDATE_TEST\" >> '" + marker.native() + ".part'\n" +
                     "mv '" + marker.native() + ".part' '" + marker.native() + "'\n");
    ::setenv("QUORVEL_UPDATE_TEST", "inherited", 1);

    core_base::testing::LogCapture log;
    Updates updates;
    updates.record_relaunch(dir / "new build");
    EXPECT_TRUE(updates.take_restart_request());
    EXPECT_FALSE(updates.take_restart_request());  // read and cleared

    updates.on_exit();
    EXPECT_FALSE(updates.relaunch.has_value());  // taken out
    updates.on_exit();                           // so a second exit starts nothing
    ASSERT_TRUE(wait_for(marker));
    ::unsetenv("QUORVEL_UPDATE_TEST");
    EXPECT_EQ(read_file(marker), "0 inherited\n");
    EXPECT_TRUE(log.records().empty());
}

TEST(UpdatesOnExit, AStartFailureIsLoggedWithTheProgramAndTheReason) {
    core_base::testing::TempDir dir;
    // Created without execute permission, as write_script is not used here; the file exists, so
    // the start fails with error 13 and not 2.
    std::ofstream(dir / "not executable") << "#!/bin/sh\n";
    struct Case {
        fs::path program;
        std::string error;
    };
    const Case cases[] = {
        {dir / "missing build", "No such file or directory (os error 2)"},
        {dir / "not executable", "Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        // A fresh capture and a fresh object for each case keep the expected record count at
        // exactly one.
        core_base::testing::LogCapture log;
        Updates updates;
        updates.record_relaunch(c.program);
        updates.on_exit();
        EXPECT_FALSE(updates.relaunch.has_value());
        const auto records = log.records();
        // Must stop the test on a mismatch, because the lines below index the first record.
        ASSERT_EQ(records.size(), 1U) << c.program;
        EXPECT_EQ(records[0].target, "quorvel_app::updates");
        EXPECT_EQ(records[0].level, core_base::log::Level::err);
        EXPECT_EQ(records[0].message,
                  "cannot start the updated build exe=\"" + c.program.native() + "\" error=\"" + c.error + "\"");
    }
}

}  // namespace
