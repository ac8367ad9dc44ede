// The services that hand work to other programs (zenity's file dialogs, xdg-open),
// run against stand-in scripts that the test puts first on PATH. Each stand-in
// records its argument vector (NUL-separated, renamed into place when complete).

#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/platform/url.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_base/testing.hpp"
#include "quorvel_app/status.hpp"
#include "file_bytes.hpp"
#include "stand_ins.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel_app::platform::dialogs::DialogError;
using quorvel_app::platform::dialogs::Filter;
using quorvel_app::platform::dialogs::ScriptedDialogs;
using quorvel_app::platform::dialogs::ZenityDialogs;
using quorvel_app::platform::url::RecordingUrlOpener;
using quorvel_app::platform::url::UrlError;
using quorvel_app::platform::url::XdgUrlOpener;

using quorvel_app::testing::read_file;
using quorvel_app::testing::split_nul;

// Polls every 5 ms and gives up after 20 s, measured on the steady clock so that a change of the
// system time can neither shorten nor stretch the wait. A true result means that the whole file
// can be read, provided it is renamed into place as the records are.
bool wait_for(const fs::path& p) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(p)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using quorvel_app::testing::StandIns;

// One filter has two extensions and one has a single one, so both the joining of patterns and the
// repeated filter argument are exercised. The scripted dialogs are compared against this same
// list.
const std::vector<Filter> kModelFilters = {{"Models", {"stl", "obj"}}, {"3MF projects", {"3mf"}}};

TEST(ZenityDialogs, AnswersArePathsByteForByteOrACancel) {
    struct Case {
        const char* name;
        std::string output;  // zenity's standard output
        int status;
        std::optional<std::string> path;  // nullopt: cancelled
    };
    // Exactly one trailing newline is taken off: "/tmp/odd\n\n" keeps its own newline and becomes
    // "/tmp/odd\n", while "-x.stl" without one loses nothing. Status 1 with no output is a cancel,
    // which is a successful answer holding no path rather than an error.
    const std::vector<Case> cases = {
        {"a path", "/home/ada/prints/vase 2.stl\n", 0, "/home/ada/prints/vase 2.stl"},
        {"a name ending in a newline", "/tmp/odd\n\n", 0, "/tmp/odd\n"},
        {"bytes that are not UTF-8", std::string("/tmp/mod\xff\xfe.obj\n"), 0, std::string("/tmp/mod\xff\xfe.obj")},
        {"no newline at all", "-x.stl", 0, "-x.stl"},
        {"a cancel", "", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIns stand_ins;
        // The answer goes through a binary file that the script prints with cat, so bytes such as
        // 0xff and embedded newlines reach standard output without any shell quoting or escape
        // handling in between.
        std::ofstream(stand_ins.file("answer"), std::ios::binary) << c.output;
        stand_ins.program("zenity", "cat '" + stand_ins.file("answer").native() + "'\nexit " +
                                        std::to_string(c.status) + "\n");
        ZenityDialogs dialogs;
        const auto answer = dialogs.open_file("Open a model", kModelFilters);
        // The answer has two layers: the outer one is empty on failure, the inner one on a cancel.
        // Both are asserted before the path is read, because the double dereference below needs
        // both to be filled.
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        ASSERT_EQ(answer->has_value(), c.path.has_value());
        if (c.path) {
            EXPECT_EQ((*answer)->native(), *c.path);
        }
        // The arguments do not depend on how the dialog ends, so one expectation serves the cancel
        // as well. The record can be read without waiting, since open_file has already come back
        // with what the program answered.
        EXPECT_EQ(split_nul(read_file(stand_ins.record())),
                  (std::vector<std::string>{"--file-selection", "--title=Open a model",
                                            "--file-filter=Models | *.stl *.STL *.obj *.OBJ",
                                            "--file-filter=3MF projects | *.3mf *.3MF"}));
    }
}

TEST(ZenityDialogs, SaveProposesANameAndConfirmsOverwriting) {
    StandIns stand_ins;
    // The doubled backslash leaves \n for the shell's printf to turn into the closing newline.
    // Without an exit line the script ends with printf's status, 0, which counts as an answer.
    stand_ins.program("zenity", "printf '/home/ada/plate one.zip\\n'\n");
    ZenityDialogs dialogs;
    const auto answer = dialogs.save_file("Save the sliced file", {"Sliced files", {"zip"}}, "plate one.zip");
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->value(), fs::path("/home/ada/plate one.zip"));
    EXPECT_EQ(split_nul(read_file(stand_ins.record())),
              (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                        "--title=Save the sliced file", "--filename=plate one.zip",
                                        "--file-filter=Sliced files | *.zip *.ZIP"}));
}

TEST(ZenityDialogs, TheWindowIsPumpedUntilTheDialogIsAnswered) {
    // The stand-in answers only once the pump has run (it waits, boundedly, for the
    // file the first pump call writes), so the answer proves the pump ran meanwhile.
    StandIns stand_ins;
    const fs::path pumped = stand_ins.file("pumped");
    // The loop is bounded at 4000 sleeps of 5 ms, about 20 s, after which the script answers
    // anyway. If the pump did not run, the test would therefore fail on the count of pumps instead
    // of hanging.
    stand_ins.program("zenity", "i=0\nwhile [ ! -e '" + pumped.native() +
                                    "' ] && [ $i -lt 4000 ]; do sleep 0.005; i=$((i+1)); done\n"
                                    "printf '/tmp/a.stl\\n'\n");
    int pumps = 0;
    // Atomic, so the count holds whichever thread calls the wake callback. The plain pumps counter
    // relies on the pump being called on the test's own thread.
    std::atomic<int> wakes{0};
    ZenityDialogs dialogs(
        [&] {
            // Only the first call creates the file that releases the script; later calls just
            // sleep, which keeps the waiting loop from spinning.
            if (pumps++ == 0) std::ofstream(pumped) << "x";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] { ++wakes; });
    const auto answer = dialogs.open_file("Open", {});
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->value(), fs::path("/tmp/a.stl"));
    EXPECT_GE(pumps, 1);
    // One wake for the whole dialog, however many times the pump ran. The empty filter list also
    // leaves no filter argument in the record below.
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(split_nul(read_file(stand_ins.record())), (std::vector<std::string>{"--file-selection", "--title=Open"}));
}

TEST(ZenityDialogs, FailuresBecomeMessagesNeverCrashes) {
    {
        StandIns no_zenity(false);  // PATH holds only an empty folder
        ZenityDialogs dialogs([] {});
        const auto answer = dialogs.open_file("Open a model", kModelFilters);
        ASSERT_FALSE(answer.has_value());
        // The kind of error is checked apart from its text, so callers can tell a missing program
        // from one that ran and failed.
        EXPECT_NE(answer.error().get<DialogError::NotInstalled>(), nullptr);
        EXPECT_EQ(quorvel_app::status::Status::failed(answer.error()).text(),
                  "cannot show the file dialog: zenity is not installed; install the zenity package");
    }
    {
        StandIns stand_ins;
        stand_ins.program("zenity", "exit 5\n");
        // Status 5 is neither an answer (0) nor a cancel (1), so it becomes an error that carries
        // the number.
        const auto answer = ZenityDialogs().save_file("Save", {"Projects", {"qvp"}}, "a.qvp");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message(), "cannot show the file dialog: zenity ended with status 5");
    }
}

TEST(ScriptedDialogs, AnswersInOrderAndRecordsTheRequests) {
    ScriptedDialogs dialogs;
    dialogs.answer(fs::path("/tmp/a.stl"));
    dialogs.answer(std::nullopt);
    dialogs.fail(DialogError::NotInstalled{});
    // Opening and saving draw on one queue: the path, then the cancel, then the failure. The
    // failed call and the one that finds the queue empty are recorded too, hence four requests.
    EXPECT_EQ(dialogs.open_file("Open", kModelFilters)->value(), fs::path("/tmp/a.stl"));
    EXPECT_EQ(dialogs.save_file("Save", {"Sliced files", {"zip"}}, "plate.zip").value(), std::nullopt);
    EXPECT_FALSE(dialogs.open_file("Open", {}).has_value());
    EXPECT_EQ(dialogs.open_file("Open", {}).value(), std::nullopt);  // nothing queued: a cancel
    ASSERT_EQ(dialogs.requests().size(), 4U);
    EXPECT_EQ(dialogs.requests()[0].filters, kModelFilters);
    EXPECT_EQ(dialogs.requests()[1].kind, ScriptedDialogs::Request::Kind::Save);
    EXPECT_EQ(dialogs.requests()[1].proposed_name, "plate.zip");
}

TEST(FilterPatterns, LowerThenUpperCaseOnce) {
    using quorvel_app::platform::dialogs::patterns;
    EXPECT_EQ(patterns({"Models", {"stl", "obj"}}), "*.stl *.STL *.obj *.OBJ");
    // Digits have no case, so the upper-case pattern would equal the lower-case one and is listed
    // once.
    EXPECT_EQ(patterns({"Numbers", {"123"}}), "*.123");
    EXPECT_EQ(patterns({"Packed", {"tar.gz"}}), "*.tar.gz *.TAR.GZ");
    EXPECT_EQ(patterns({"None", {}}), "");
}

TEST(UrlOpener, OnlyHttpsAddressesAreOpened) {
    RecordingUrlOpener recording;
    // The near misses matter most here: a leading space, "https" with nothing after it, and
    // "httpsx", which merely begins with the right letters.
    for (const char* refused : {"http://quorvel.example/help", "ftp://quorvel.example", "file:///etc/passwd",
                                "javascript:alert(1)", "", " https://quorvel.example", "https", "httpsx://a"}) {
        const auto result = recording.open(refused);
        ASSERT_FALSE(result.has_value()) << refused;
        EXPECT_NE(result.error().get<UrlError::NotHttps>(), nullptr);
        EXPECT_EQ(result.error().message(), "cannot open the address: only https addresses are opened");
    }
    EXPECT_TRUE(recording.open("https://quorvel.example/help").has_value());
    // The scheme is matched without regard to case, but the address is passed on as it was given,
    // not lowered. The refused addresses leave no trace in the list.
    EXPECT_TRUE(recording.open("HTTPS://QUORVEL.EXAMPLE").has_value());
    EXPECT_EQ(recording.opened(),
              (std::vector<std::string>{"https://quorvel.example/help", "HTTPS://QUORVEL.EXAMPLE"}));
}

TEST(UrlOpener, XdgOpenGetsTheAddressAsOneArgument) {
    StandIns stand_ins;
    stand_ins.program("xdg-open", "");
    XdgUrlOpener opener;
    // Refused before anything starts: the stand-in records nothing.
    EXPECT_FALSE(opener.open("http://quorvel.example/releases").has_value());
    EXPECT_FALSE(fs::exists(stand_ins.record()));

    // A shell would split this at the space, the ampersand and the semicolon and would run the
    // $(...) part. Finding it whole in a single argument shows that no shell took it apart.
    const std::string address = "https://quorvel.example/a b?x=1&y=$(touch no);'\"";
    ASSERT_TRUE(opener.open(address).has_value());
    // A successful open does not say that the program has finished, so the record has to be
    // awaited here, unlike in the dialog tests.
    ASSERT_TRUE(wait_for(stand_ins.record()));
    EXPECT_EQ(split_nul(read_file(stand_ins.record())), std::vector<std::string>{address});
}

TEST(UrlOpener, AMissingXdgOpenIsAMessage) {
    StandIns no_programs(false);
    const auto result = XdgUrlOpener().open("https://quorvel.example");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "cannot open the address: xdg-open is not installed; install the xdg-utils package");
}

}  // namespace
