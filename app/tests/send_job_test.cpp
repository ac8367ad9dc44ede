// The send job: the file it deletes and the ones it keeps, the reports and the one
// final message it sends, cancelling through the flag or by dropping the handle, and
// the texts of its failures. The links are scripted; the threads are real and every
// wait is bounded.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "net_prusalink/error.hpp"
#include "net_prusalink/link.hpp"
#include "net_sdcp/error.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/upload.hpp"
#include "printer_link/error.hpp"
#include "printer_link/wire.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/send.hpp"
#include "quorvel_app/network/links.hpp"
#include "temp_folder.hpp"

namespace {

namespace send = quorvel_app::job::send;
namespace progress = send::progress;
using net_sdcp::error::SdcpError;
using net_sdcp::upload::Transfer;
using net_prusalink::error::PrusaLinkError;
using printer_link::error::SendError;
using quorvel_app::job::Missing;
using quorvel_app::network::ScriptedLinks;
using quorvel_app::testing::TempFolder;
using Call = ScriptedLinks::Call;
using IoKind = core_base::error::IoError::Kind;

// `drain` and `eventually` return as soon as they have their answer, so the five seconds are spent
// in full only when something is wrong, and a longer limit would not slow a passing run.
constexpr auto WAIT = std::chrono::seconds(5);

// The scripted links record this printer as "sdcp:a1", built from the mainboard id, and a test
// below compares that text. The address is dereferenced without a check, so the literal has to
// parse.
printer_link::wire::Wire board() {
    net_sdcp::printer::Printer p;
    p.name = "Lab";
    p.mainboard_id = "a1";
    p.address = *net_sdcp::printer::Address::parse("10.0.0.5");
    return printer_link::wire::Sdcp{p};
}

printer_link::wire::Wire prusa() {
    return printer_link::wire::Prusa{net_prusalink::link::Link::api_key("10.0.0.9", "secret-key")};
}

// `remove` asks the job to delete the file at `path` once it ends, whatever the outcome.
send::SendRequest upload(std::filesystem::path path, bool remove, printer_link::wire::Wire wire = board()) {
    return {.label = "Lab", .wire = std::move(wire), .action = send::Upload{std::move(path), remove}};
}

send::SendRequest start(std::string name, printer_link::wire::Wire wire = board()) {
    return {.label = "Lab", .wire = std::move(wire), .action = send::Start{std::move(name)}};
}

// The stream is a temporary that dies at the end of its statement, so the file is flushed and
// closed before the path is returned and a job can use or delete it at once.
std::filesystem::path write(const std::filesystem::path& path) {
    std::ofstream(path, std::ios::binary) << "sliced layers";
    return path;
}

std::expected<std::string, SendError> refused(SendError e) { return std::unexpected(std::move(e)); }

// The step and the seconds reappear in the expected text: "the upload timed out after 30 s".
SendError timed_out() { return SdcpError(SdcpError::TimedOut{"the upload", 30}); }

// Every message a receiver gets until its channel closes (or the wait runs out,
// which leaves `closed` false).
struct Drained {
    std::vector<send::SendProgress> messages;
    bool closed = false;
};

// The deadline is fixed once, before the loop, so the limit covers the whole drain and does not
// start again with each message.
Drained drain(quorvel_app::job::Receiver<send::SendProgress>& receiver) {
    Drained out;
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (true) {
        auto message = receiver.receive_until(deadline);
        if (message) {
            out.messages.push_back(std::move(*message));
            continue;
        }
        out.closed = message.error() == Missing::Disconnected;
        return out;
    }
}

// Waits, bounded, until `done` holds.
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!done()) {
        // The clock is read only after `done` has failed, so a condition that already holds passes
        // however late it is checked. `done` runs many times and must be free of side effects.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Each of the three outcomes appears once with removal asked for and once without, so the outcome
// and the deletion are checked independently.
TEST(SendJobRemoval, AMarkedFileGoesWhateverTheOutcomeAndAnUnmarkedOneStays) {
    struct Case {
        const char* name;
        std::vector<Transfer> reports;
        // The cancel rows script a successful answer here, so their expected Cancelled can come
        // only from the flag and not from a link error.
        std::expected<std::string, SendError> outcome;
        bool cancel;
        bool remove;
        send::SendProgress last;
    };
    const std::vector<Case> cases = {
        {"success", {}, "part.ctb", false, true, progress::Uploaded{"Lab", "part.ctb"}},
        {"failure", {}, refused(timed_out()), false, true, progress::Failed{"the upload timed out after 30 s"}},
        {"cancel", {{10, 100}}, "part.ctb", true, true, progress::Cancelled{}},
        {"success, kept", {}, "part.ctb", false, false, progress::Uploaded{"Lab", "part.ctb"}},
        {"failure, kept", {}, refused(timed_out()), false, false, progress::Failed{"the upload timed out after 30 s"}},
        {"cancel, kept", {{10, 100}}, "part.ctb", true, false, progress::Cancelled{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        const auto file = write(folder.path() / "part.ctb");
        ScriptedLinks links;
        links.script_upload(c.reports, c.outcome);
        auto [out, in] = quorvel_app::job::channel<send::SendProgress>();
        // The flag has its final value before the job starts; the cancel rows therefore test a job
        // that was cancelled from the beginning.
        const std::atomic<bool> cancel = c.cancel;
        // `run` works on the calling thread, so when it returns every message is already in the
        // channel and the file's fate is settled. No waiting is needed below.
        send::run(upload(file, c.remove), links, out, cancel);
        EXPECT_EQ(std::filesystem::exists(file), !c.remove);
        std::vector<send::SendProgress> got;
        while (auto m = in.try_receive()) got.push_back(std::move(*m));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), c.last);
        // Reports are forwarded even when the flag is up: a cancel row has one report, {10, 100},
        // and expects two messages, while a success row has none and expects just the final one.
        EXPECT_EQ(got.size(), c.reports.size() + 1);
    }
}

TEST(SendJobRemoval, ALinkIsRemovedItselfAndItsTargetKept) {
    const TempFolder folder;
    const auto target = write(folder.path() / "kept.ctb");
    const auto link = folder.path() / "part.ctb";
    std::filesystem::create_symlink(target, link);
    ScriptedLinks links;
    links.script_upload({}, "part.ctb");
    auto [out, in] = quorvel_app::job::channel<send::SendProgress>();
    const std::atomic<bool> cancel = false;
    send::run(upload(link, true), links, out, cancel);
    // `symlink_status` examines the entry itself. A plain `exists(link)` would follow the link and
    // answer for the target instead.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    EXPECT_TRUE(std::filesystem::exists(target));

    // A file already gone is no failure of the job.
    send::run(upload(link, true), links, out, cancel);
    // Both runs wrote to the same channel, so there is one message for each. The second is still
    // Uploaded although its deletion found nothing to delete.
    EXPECT_EQ(in.try_receive(), send::SendProgress(progress::Uploaded{"Lab", "part.ctb"}));
    EXPECT_EQ(in.try_receive(), send::SendProgress(progress::Uploaded{"Lab", "part.ctb"}));
}

TEST(SendJob, AnUploadForwardsEveryReportInOrderThenOneFinalMessageThenCloses) {
    const TempFolder folder;
    const auto file = write(folder.path() / "part.ctb");
    auto links = std::make_shared<ScriptedLinks>();
    // The repeated {100, 300} would be missing from the result if the job merged equal reports.
    const std::vector<Transfer> reports = {{0, 300}, {100, 300}, {100, 300}, {300, 300}};
    links->script_upload(reports, "part.ctb");
    auto job = send::SendJob::spawn(upload(file, true), links);
    EXPECT_EQ(job.label, "Lab");
    EXPECT_TRUE(job.sdcp);
    EXPECT_FALSE(job.starting);
    // The thread may already have sent reports by now, yet this stays at zero: they wait in the
    // channel, and taking them out is left to whoever holds the handle.
    EXPECT_EQ(job.transfer, (Transfer{0, 0}));
    EXPECT_FALSE(job.cancel->load());

    const auto got = drain(job.progress);
    EXPECT_TRUE(got.closed);
    // Each Transfer converts to a SendProgress, so the four reports plus the final message make
    // five.
    std::vector<send::SendProgress> want(reports.begin(), reports.end());
    want.emplace_back(progress::Uploaded{"Lab", "part.ctb"});
    EXPECT_EQ(got.messages, want);
    // Checked without any further wait, so the job has to delete the file before its channel
    // closes.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(links->calls(), (std::vector<std::pair<Call, std::string>>{{Call::Upload, "sdcp:a1"}}));
}

TEST(SendJob, TheHandleSaysWhichWireAndWhichRequest) {
    auto links = std::make_shared<ScriptedLinks>();
    links->script_upload({}, "part.sl1s");
    links->script_start_print({});
    const TempFolder folder;
    auto to_prusa = send::SendJob::spawn(upload(write(folder.path() / "part.sl1s"), false, prusa()), links);
    EXPECT_FALSE(to_prusa.sdcp);
    EXPECT_FALSE(to_prusa.starting);
    auto starting = send::SendJob::spawn(start("part.sl1s", prusa()), links);
    EXPECT_FALSE(starting.sdcp);
    EXPECT_TRUE(starting.starting);
    auto started_on_board = send::SendJob::spawn(start("part.ctb"), links);
    EXPECT_TRUE(started_on_board.sdcp);
    EXPECT_TRUE(started_on_board.starting);

    EXPECT_EQ(drain(to_prusa.progress).messages,
              (std::vector<send::SendProgress>{progress::Uploaded{"Lab", "part.sl1s"}}));
    // The scripted answer to a start carries no file name, so the name in Started has to come from
    // the request.
    EXPECT_EQ(drain(starting.progress).messages,
              (std::vector<send::SendProgress>{progress::Started{"Lab", "part.sl1s"}}));
    EXPECT_EQ(drain(started_on_board.progress).messages,
              (std::vector<send::SendProgress>{progress::Started{"Lab", "part.ctb"}}));
}

// A Cancelled error from either client must end as progress::Cancelled rather than as Failed with
// a text, even though nobody raises the flag here.
TEST(SendJob, EachFailureIsOneFinalMessageWithItsText) {
    struct Case {
        const char* name;
        bool starting;
        SendError error;
        send::SendProgress want;
    };
    const std::vector<Case> cases = {
        {"an error with its cause", true,
         SdcpError(SdcpError::Io{core_base::error::IoError(IoKind::Other, "the cable is out")}),
         progress::Failed{"network call failed: the cable is out"}},
        {"nothing to pause", true, SendError::Idle{"10.0.0.9"}, progress::Failed{"10.0.0.9 is not printing anything"}},
        {"refused upload", false, PrusaLinkError(PrusaLinkError::Refused{409, "Conflict"}),
         progress::Failed{"the printer refused the request with HTTP 409: Conflict"}},
        {"wrong file type", false, SdcpError(SdcpError::UnsupportedFileType{"Lab", "pwmx", "ctb, goo"}),
         progress::Failed{"Lab prints ctb, goo files, not .pwmx"}},
        {"cancelled by the PrusaLink client", false, PrusaLinkError(PrusaLinkError::Cancelled{}),
         progress::Cancelled{}},
        {"cancelled by the SDCP client", false, SdcpError(SdcpError::Cancelled{}), progress::Cancelled{}},
    };
    const TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto links = std::make_shared<ScriptedLinks>();
        // Both calls get the same error, so `starting` alone decides which path a row exercises.
        links->script_upload({}, std::unexpected(c.error));
        links->script_start_print(std::unexpected(c.error));
        // No file is ever written at this path, so an upload row gets its expected text only if
        // nothing fails earlier for want of the file.
        auto job = send::SendJob::spawn(c.starting ? start("part.ctb") : upload(folder.path() / "part.ctb", false),
                                        links);
        const auto got = drain(job.progress);
        EXPECT_TRUE(got.closed);
        EXPECT_EQ(got.messages, std::vector<send::SendProgress>{c.want});
    }
}

TEST(SendJobCancel, TheFlagRaisedDuringAnUploadEndsItCancelled) {
    const TempFolder folder;
    const auto file = write(folder.path() / "part.ctb");
    auto links = std::make_shared<ScriptedLinks>();
    links->script_upload({{50, 100}}, "part.ctb");
    // The hold has to be in place before the spawn, or the upload could finish before the flag is
    // raised.
    links->hold(Call::Upload);
    auto job = send::SendJob::spawn(upload(file, true), links);
    // Once this returns the thread is inside the upload, so raising the flag and then releasing
    // gives a cancel in mid-transfer on every run.
    ASSERT_TRUE(links->wait_held(Call::Upload, 1, WAIT));
    job.cancel->store(true);
    links->release(Call::Upload);
    const auto got = drain(job.progress);
    EXPECT_TRUE(got.closed);
    // The report scripted before the end still arrives, and the scripted success is replaced by
    // Cancelled.
    EXPECT_EQ(got.messages, (std::vector<send::SendProgress>{Transfer{50, 100}, progress::Cancelled{}}));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SendJobCancel, ADroppedOrReplacedHandleCancelsItsUploadAndHearsNothingMore) {
    const TempFolder folder;
    const auto dropped_file = write(folder.path() / "dropped.ctb");
    const auto replaced_file = write(folder.path() / "replaced.ctb");
    auto links = std::make_shared<ScriptedLinks>();
    links->script_upload({}, "part.ctb");
    links->script_start_print({});
    links->hold(Call::Upload);

    // This copy outlives the handle, so the flag can be read after the handle is gone. Its use
    // count later shows when the thread has let go too.
    std::shared_ptr<std::atomic<bool>> dropped_flag;
    std::optional<send::SendJob> holder;
    {
        auto job = send::SendJob::spawn(upload(dropped_file, true), links);
        dropped_flag = job.cancel;
        holder.emplace(std::move(job));
    }
    // The moved-from handle went away and cancelled nothing.
    EXPECT_FALSE(dropped_flag->load());
    ASSERT_TRUE(links->wait_held(Call::Upload, 1, WAIT));
    // Destroying the handle that now owns the job raises the flag, while the upload is still held.
    holder.reset();
    EXPECT_TRUE(dropped_flag->load());

    auto job = send::SendJob::spawn(upload(replaced_file, true), links);
    const auto replaced_flag = job.cancel;
    // The count is 2 because the first upload is still held: nothing is released until both have
    // been cancelled.
    ASSERT_TRUE(links->wait_held(Call::Upload, 2, WAIT));
    // Assigning over a running handle must cancel the old job first, and the new job needs a flag
    // of its own. Only uploads are held, so this start can run straight away.
    job = send::SendJob::spawn(start("part.ctb"), links);
    EXPECT_TRUE(replaced_flag->load());
    EXPECT_FALSE(job.cancel->load());
    links->release(Call::Upload);

    // Only the new job's messages reach the new handle.
    const auto got = drain(job.progress);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.messages, (std::vector<send::SendProgress>{progress::Started{"Lab", "part.ctb"}}));
    // The cancelled threads end and drop their shares of the flags, the files deleted.
    EXPECT_TRUE(eventually([&] { return dropped_flag.use_count() == 1 && replaced_flag.use_count() == 1; }));
    // With the old receivers gone there is no channel to drain, so the use counts stand in for it.
    // A count of 1 leaves only this test's copy, and the thread must have deleted its file before
    // dropping its share.
    EXPECT_FALSE(std::filesystem::exists(dropped_file));
    EXPECT_FALSE(std::filesystem::exists(replaced_file));
}

TEST(SendJob, AHandleWithoutAThreadReadsClosed) {
    send::SendJob idle;
    EXPECT_EQ(idle.progress.try_receive().error(), Missing::Disconnected);
    // Even a default handle needs a real flag object, since callers load and store through the
    // pointer without a null check.
    EXPECT_FALSE(idle.cancel->load());
    EXPECT_EQ(idle.transfer, (Transfer{0, 0}));

    // Without links nothing runs: the channel closes at once.
    auto nothing = send::SendJob::spawn(start("part.ctb"), nullptr);
    // There is no wait here, so the channel must already be closed when `spawn` returns. The
    // handle's other fields are still filled from the request.
    EXPECT_EQ(nothing.progress.try_receive().error(), Missing::Disconnected);
    EXPECT_TRUE(nothing.starting);
}

}  // namespace
