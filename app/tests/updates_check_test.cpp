// The release check's judgement of a feed (no network: the feed's bytes are given),
// and the updater's check and install started on their threads against addresses
// that answer at once without a network.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/updates/check.hpp"
#include "quorvel_app/updates/updates.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace up = quorvel_app::updates;
using quorvel_app::status::Status;
using up::Stage;
using up::UpdateError;

// The address whose path decides which downloads are accepted: the part from latest/ on is
// replaced by download/, and a release's tag folder follows.
const std::string FEED = "https://releases.example.org/o/p/releases/latest/download/latest.json";
const std::string IN_RELEASE = "https://releases.example.org/o/p/releases/download/v0.5.0/";

// Copies the text byte for byte, without a closing zero, as a feed would arrive from the network.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A feed of `version` whose linux-x86_64 build lies at `url` (none: no such build).
std::string feed_of(const std::string& version, const std::optional<std::string>& url,
                    const std::string& notes = "") {
    // Stays empty without an address, and otherwise starts with its own comma, so the object is
    // valid JSON either way. The texts are put in unescaped: notes must already be written as
    // JSON, with \n as two characters, and a quote in them would end the string early.
    std::string platforms;
    if (url) platforms = R"(, "platforms": {"linux-x86_64": {"url": ")" + *url + R"(", "signature": "sig"}})";
    return R"({"version": ")" + version + R"(", "notes": ")" + notes + "\"" + platforms + "}";
}

// The feed's own address goes in beside its bytes, because the accepted download folder is worked
// out from the address and not from anything the feed says.
up::CheckAnswer judged(const std::string& feed) { return up::check::judge(bytes_of(feed), FEED); }

TEST(UpdatesCheckPrefix, FollowsTheFeedAddress) {
    EXPECT_EQ(up::check::download_prefix(FEED), "https://releases.example.org/o/p/releases/download/");
    // Host and port are kept as they stand, so a feed on another port accepts downloads from that
    // port.
    EXPECT_EQ(up::check::download_prefix("https://127.0.0.1:9/o/p/releases/latest/download/latest.json"),
              "https://127.0.0.1:9/o/p/releases/download/");
    EXPECT_EQ(up::check::download_prefix(""), std::nullopt);
    // An address without the releases/latest/download part gives no prefix, since there is no
    // folder to derive; the empty address ends the same way.
    EXPECT_EQ(up::check::download_prefix("https://h/o/p/latest.json"), std::nullopt);
}

TEST(UpdatesCheckJudge, NotNewerEndsWhateverTheBuildsSay) {
    // Equal and older releases never fail on their platforms, even foreign ones.
    for (const std::string version : {"0.4.0", "v0.4.0", "0.3.9", "0.0.1"}) {
        const auto answer = judged(feed_of(version, "https://elsewhere.example/evil.tar.gz"));
        // The answer has two layers: the outer one tells whether the feed could be judged, the
        // inner one whether there is an offer. An equal or older release is judged well and holds
        // no offer, even with a foreign address, so the version has to be compared before the
        // address.
        ASSERT_TRUE(answer.has_value()) << version;
        EXPECT_FALSE(answer->has_value()) << version;
    }
}

TEST(UpdatesCheckJudge, ANewerReleaseIsOfferedFromItsOwnFolderOnly) {
    struct Case {
        const char* name;
        std::string version;
        std::optional<std::string> url;
        bool foreign;
        std::string file;
    };
    // The tag folder is rebuilt from the parsed version: v00.5.0 reads as 0.5.0 and so needs the
    // folder v0.5.0, while an address that itself spells v00.5.0 is refused. After that folder
    // exactly one file name may follow, so an empty name, a further folder, a query or a fragment
    // is refused too.
    const Case cases[] = {
        {"the release's folder", "0.5.0", IN_RELEASE + "quorvel-0.5.0-linux-x86_64.tar.gz", false,
         "quorvel-0.5.0-linux-x86_64.tar.gz"},
        {"a version with v, the folder from its display", "v00.5.0", IN_RELEASE + "q.zip", false, "q.zip"},
        {"no build for this platform", "0.5.0", std::nullopt, false, ""},
        {"another release's folder", "0.5.0", "https://releases.example.org/o/p/releases/download/v0.4.0/q.tar.gz",
         true, ""},
        {"another host", "0.5.0", "https://mirror.example.org/o/p/releases/download/v0.5.0/q.tar.gz", true, ""},
        {"no tag folder", "0.5.0", "https://releases.example.org/o/p/releases/download/q.tar.gz", true, ""},
        {"nothing after the tag folder", "0.5.0", IN_RELEASE, true, ""},
        {"a deeper folder", "0.5.0", IN_RELEASE + "x/q.tar.gz", true, ""},
        {"a query", "0.5.0", IN_RELEASE + "q.tar.gz?x=1", true, ""},
        {"a fragment", "0.5.0", IN_RELEASE + "q.tar.gz#x", true, ""},
        {"the tag with leading zeros", "0.5.0",
         "https://releases.example.org/o/p/releases/download/v00.5.0/q.tar.gz", true, ""},
        {"plain http", "0.5.0", "http://releases.example.org/o/p/releases/download/v0.5.0/q.tar.gz", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = judged(feed_of(c.version, c.url));
        // A foreign address fails the whole answer and does not merely drop the download, so there
        // is no offer to look at and the loop goes on. Rows marked foreign must have an address,
        // as the message quotes it in full.
        if (c.foreign) {
            ASSERT_FALSE(answer.has_value());
            ASSERT_NE(answer.error().get<UpdateError::Foreign>(), nullptr);
            EXPECT_EQ(answer.error().message(), "the feed points outside this project's releases: " + *c.url);
            continue;
        }
        // The text after << is evaluated only when the assertion fails, so error() is not called
        // on an answer that has a value.
        ASSERT_TRUE(answer.has_value()) << answer.error().message();
        ASSERT_TRUE(answer->has_value());
        const up::feed::Offer& offer = **answer;
        EXPECT_EQ(offer.version, (up::feed::Version{0, 5, 0}));
        // A release without a build for this platform is still offered; the missing download is
        // what later keeps an install from starting.
        if (!c.url) {
            EXPECT_FALSE(offer.download.has_value());
        } else {
            ASSERT_TRUE(offer.download.has_value());
            // The file name is the last part of the address, and the signature is handed on as the
            // feed gave it.
            EXPECT_EQ(*offer.download, (up::feed::Download{.url = *c.url, .signature = "sig", .file = c.file}));
        }
    }
}

TEST(UpdatesCheckJudge, HeadingsNamingTheReleaseGoAndTheRestStays) {
    // The \n in these raw strings is JSON's own escape and becomes a line break when the feed is
    // read. The first heading, the bare version with its date, gives no note, while the one
    // written v0.5.0 is kept. In the bullet the bold and code marks go, the link shrinks to its
    // text, and the bracketed hash at the end is dropped.
    const auto answer = judged(feed_of("0.5.0", std::nullopt,
                                       R"(# 0.5.0 (2026-12-01)\n## v0.5.0\n## What changed\n- **Faster** `slicing` )"
                                       R"(([notes](https://x)) (abcdef12)\n\nThanks.)"));
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value());
    using Kind = up::feed::Note::Kind;
    EXPECT_EQ((*answer)->notes, (std::vector<up::feed::Note>{{Kind::Heading, "v0.5.0"},
                                                             {Kind::Heading, "What changed"},
                                                             {Kind::Bullet, "Faster slicing (notes)"},
                                                             {Kind::Paragraph, "Thanks."}}));
}

TEST(UpdatesCheckJudge, UnreadableFeedsAndVersionsFail) {
    const auto no_version = judged(R"({"notes": "x"})");
    ASSERT_FALSE(no_version.has_value());
    // rfind with position 0 can match at the start alone, so this checks a prefix and leaves open
    // what the chain adds after it.
    EXPECT_EQ(core_base::error::chain(no_version.error()).rfind(
                  "the update feed is not readable: missing field `version`", 0),
              0U)
        << core_base::error::chain(no_version.error());
    const auto not_json = judged("<html>");
    ASSERT_FALSE(not_json.has_value());
    EXPECT_NE(not_json.error().get<UpdateError::Feed>(), nullptr);
    // Two numbers are not enough: 0.5 is refused and not read as 0.5.0.
    const auto bad_version = judged(feed_of("0.5", std::nullopt));
    ASSERT_FALSE(bad_version.has_value());
    EXPECT_EQ(bad_version.error().message(), "`0.5` is not a release version");
}

// ---- The updater's threads, over addresses that fail at once.

// Polls until the stage leaves `Checking` and `Installing` (bounded).
void settle(up::Updates& updates, Status& status) {
    // The worker's answer is taken in by checked(), so the stage moves on when this loop calls it.
    // The time limit keeps a stuck worker from hanging the test; nothing fails here then, but the
    // caller's assertion on the stage does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (updates.stage.working() && std::chrono::steady_clock::now() < deadline) {
        updates.checked(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more call after the loop gives an answer that came right at the limit a last chance.
    updates.checked(status);
}

up::feed::Offer offer_with(std::optional<std::string> url) {
    up::feed::Offer offer{.version = {0, 5, 0}, .notes = {}, .download = std::nullopt};
    // The file name is fixed and not taken from the address, so an address passed here should end
    // in q.tar.gz to make a consistent offer.
    if (url) offer.download = up::feed::Download{.url = *url, .signature = "sig", .file = "q.tar.gz"};
    return offer;
}

// A feed on a closed loopback port: every check fails at once, without a network.
const std::string CLOSED = "https://127.0.0.1:9/o/p/releases/latest/download/latest.json";

TEST(UpdatesThreads, ABuildWithoutAFeedStartsNoCheckAtAll) {
    up::Updates updates;  // the default config names no feed
    ASSERT_FALSE(updates.config.has_feed());
    // An offer is already shown, so the test can see that the call returns before it touches the
    // stage. The check is started as a manual one, which shows that asking by hand does not get
    // round the missing feed.
    updates.stage = Stage::Found{offer_with(std::nullopt)};
    updates.start_check(true, 1'700'000'000);
    EXPECT_TRUE(updates.stage.is<Stage::Found>());
    EXPECT_FALSE(updates.tried_at_s.has_value());
    EXPECT_FALSE(updates.prefs.checked_at_s.has_value());
}

TEST(UpdatesThreads, AFailedCheckRecordsNoLookAndOnlyAManualCheckSaysSo) {
    // The two rounds differ only in who asked. Both must end in the failed stage, and the status
    // line tells them apart: the manual check writes its message there, the daily one leaves the
    // text that was there.
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "daily");
        up::Updates updates;
        updates.config.feed = CLOSED;
        updates.prefs.checked_at_s = 1'600'000'000;
        updates.stage = Stage::Found{offer_with(std::nullopt)};
        Status status = Status::Message{"before"};
        updates.start_check(manual, 1'700'000'000);
        // Set as soon as the check starts, whatever comes of it. It is kept apart from
        // checked_at_s, which moves only with an answer, so a failed attempt is remembered without
        // counting as a look.
        EXPECT_EQ(updates.tried_at_s, std::optional<std::uint64_t>(1'700'000'000));
        // The offer went with the new check.
        ASSERT_NE(updates.stage.get<Stage::Checking>(), nullptr);
        // The worker may already have failed by now, but the stage remains Checking until
        // checked() is called on this thread, so this does not depend on timing.
        EXPECT_EQ(updates.stage.get<Stage::Checking>()->manual, manual);
        settle(updates, status);
        const auto* failed = updates.stage.get<Stage::Failed>();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message.rfind("cannot check for updates: cannot fetch ", 0), 0U) << failed->message;
        // The offer of the earlier check is not carried into the failure, unlike a failed install,
        // which keeps its own.
        EXPECT_FALSE(failed->offer.has_value());
        // The last look is still the one that got an answer.
        EXPECT_EQ(updates.prefs.checked_at_s, std::optional<std::uint64_t>(1'600'000'000));
        if (manual) {
            EXPECT_EQ(status.text(), failed->message);
        } else {
            EXPECT_EQ(status.text(), "before");
        }
    }
}

// An answer, with an offer or without, records when its check started.
TEST(UpdatesThreads, AnAnsweredCheckRecordsWhenItStarted) {
    for (const bool offered : {false, true}) {
        up::Updates updates;
        // The test holds the sending end itself and plays the worker, so it decides when the
        // answer arrives and needs no thread or network.
        auto [sender, receiver] = quorvel_app::job::channel<up::CheckAnswer>();
        updates.stage = Stage::Checking{.rx = std::move(receiver), .manual = true, .started_s = 1'700'000'000};
        Status status;
        // With the channel still empty, this poll must neither wait nor record a look.
        updates.checked(status);
        EXPECT_FALSE(updates.prefs.checked_at_s.has_value());  // nothing yet
        std::optional<up::feed::Offer> answer;
        if (offered) answer = offer_with(std::nullopt);
        // An answer without an offer is a success and means that nothing newer exists; it leads to
        // Newest where an offer leads to Found.
        ASSERT_TRUE(sender.send(up::CheckAnswer(std::move(answer))));
        updates.checked(status);
        // The recorded time is the started_s given above and not the moment the answer was taken
        // in, so a slow reply does not move it.
        EXPECT_EQ(updates.prefs.checked_at_s, std::optional<std::uint64_t>(1'700'000'000)) << offered;
        EXPECT_EQ(updates.stage.is<Stage::Found>(), offered);
        EXPECT_EQ(updates.stage.is<Stage::Newest>(), !offered);
    }
}

TEST(UpdatesThreads, TheSystemClockStampsTheStart) {
    up::Updates updates;
    updates.config.feed = CLOSED;
    // Cut to whole seconds, like the stamp it is compared with, so a start within the same second
    // still passes the lower bound. The 5 seconds above leave room for a slow machine.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    updates.start_check(true);
    ASSERT_TRUE(updates.tried_at_s.has_value());
    EXPECT_GE(*updates.tried_at_s, static_cast<std::uint64_t>(before));
    EXPECT_LE(*updates.tried_at_s, static_cast<std::uint64_t>(before) + 5);
    Status status;
    // Lets the check come to its end before the updater goes out of scope.
    settle(updates, status);
}

TEST(UpdatesThreads, AnInstallStartsOnlyFromAnOfferWithADownloadAndAnAcceptedTarget) {
    const quorvel_app::testing::TempFolder dir;
    // Names a file in the temporary folder that is not created here; the target's place is enough
    // for an install to start.
    const std::filesystem::path target = dir.path() / "quorvel-gui";
    struct Case {
        const char* name;
        Stage stage;
        std::optional<std::filesystem::path> target;
        bool starts;
    };
    std::vector<Case> cases;
    cases.push_back({"idle", Stage::Idle{}, target, false});
    cases.push_back({"newest", Stage::Newest{}, target, false});
    cases.push_back({"found without a download", Stage::Found{offer_with(std::nullopt)}, target, false});
    cases.push_back({"a check failed", Stage::Failed{.message = "x", .offer = std::nullopt}, target, false});
    // The offer is complete, so the target under /usr is the one reason for this row not to start.
    cases.push_back({"a target under /usr", Stage::Found{offer_with("https://127.0.0.1:9/q.tar.gz")},
                     std::filesystem::path("/usr/bin/quorvel-gui"), false});
    cases.push_back({"found", Stage::Found{offer_with("https://127.0.0.1:9/q.tar.gz")}, target, true});
    // A failure that still holds an offer can be tried again, while the failed check further up
    // has none and cannot.
    cases.push_back({"an install failed",
                     Stage::Failed{.message = "x", .offer = offer_with("https://127.0.0.1:9/q.tar.gz")}, target, true});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        up::Updates updates;
        updates.config.target = c.target;
        // Taken before the stage is moved into the updater, since the case's own stage must not be
        // read after that.
        const auto index = c.stage.form().index();
        updates.stage = std::move(c.stage);
        updates.install();
        if (!c.starts) {
            // A refused install leaves the same kind of stage, without an error, and does not note
            // the executable.
            EXPECT_EQ(updates.stage.form().index(), index);
            EXPECT_FALSE(updates.exe.has_value());
            continue;
        }
        ASSERT_NE(updates.stage.get<Stage::Installing>(), nullptr);
        EXPECT_EQ(updates.exe, std::optional<std::filesystem::path>(target));
        // The closed port fails the download; the offer stays for another try.
        Status status;
        settle(updates, status);
        const auto* failed = updates.stage.get<Stage::Failed>();
        ASSERT_NE(failed, nullptr);
        // The text after the last colon is the system's reason for the failed connection and may
        // differ, so the comparison ends before it.
        EXPECT_EQ(failed->message.rfind("cannot install Quorvel 0.5.0: cannot fetch https://127.0.0.1:9/q.tar.gz: ",
                                        0),
                  0U)
            << failed->message;
        // The whole offer survives the failure, address and signature included, which is what the
        // retry row above relies on.
        EXPECT_EQ(failed->offer, std::optional(offer_with("https://127.0.0.1:9/q.tar.gz")));
        EXPECT_EQ(status.text(), failed->message);
        // Nothing was put in place, so there must be no program to start again.
        EXPECT_FALSE(updates.relaunch.has_value());
    }
    // Waits, for 10 seconds at most, until the detached workers have ended, so that none is still
    // running when the test and its temporary folder go.
    EXPECT_TRUE(quorvel_app::job::settle_detached(std::chrono::seconds(10)));
}

}  // namespace
