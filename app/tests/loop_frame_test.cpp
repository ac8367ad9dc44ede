// The frame loop over fake services: the import poll and the recent list, the busy
// flag and the repaint request, the playback and the sweep, the release check, the
// restart request, sending a finished slice, the raft lift, the recording errands
// and the close guard's plumbing.

#include "quorvel_app/state/loop.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net_prusalink/link.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/network/links.hpp"

namespace {

namespace loop = quorvel_app::state::loop;
namespace st = quorvel_app::state;
namespace app = quorvel_app::app;
namespace ji = quorvel_app::job::import;
namespace fs = std::filesystem;
using quorvel_app::frame::Command;
using quorvel_app::state::errands::Repaint;
using quorvel_app::status::Status;

// The wall clock of every test, in seconds since 1970. Fixing it lets the recent list's times and
// the day-long wait of the release check be compared exactly.
constexpr std::uint64_t NOW_S = 1'700'000'000;

// One application state with fake services and fixed clocks.
class Loop : public ::testing::Test {
protected:
    // The wall clock stands at NOW_S and the monotonic clock returns its epoch on each call, so no
    // time passes between frames except the `dt` a test hands in. The fakes below capture `this`
    // and write to the recording fields at the end of the class; services a test does not set stay
    // empty.
    Loop() {
        env.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(NOW_S)); };
        env.monotonic = [] { return std::chrono::steady_clock::time_point(); };
        services.frame_view = [this](quorvel_app::scene::Scene&, const st::Plate&, st::View&) {
            ++framed;
        };
        // Puts the newest file first without looking for duplicates, so `recent.files[0]` is the
        // file noted last. `noted` keeps the calls themselves, in order.
        services.recent_note = [this](quorvel_app::recent::Recent& list, const fs::path& p, std::uint64_t t) {
            list.files.insert(list.files.begin(), {.path = p, .opened_at_s = t});
            noted.push_back(p);
        };
        // Only the number of models is kept, as the second half of each pair; the models
        // themselves are dropped.
        services.picture_keep = [this](const quorvel_app::recent::Recent&, const fs::path& p,
                                       std::vector<app::NotedModel> models, const std::optional<fs::path>&) {
            pictured.emplace_back(p, models.size());
        };
    }

    // The braces fill the struct by position, so the order must follow its declaration. Tests read
    // the fixture's members after a frame and find the loop's changes there, so the parts refer to
    // these members and state carries over from frame to frame.
    st::Parts parts() { return {layers, tool, doc, view, tools, machine}; }

    // Runs one frame. The world is built anew on each call around the same members, so a service,
    // hook or clock replaced between two calls takes effect on the next frame. Called without
    // inputs it is a quiet frame: nothing dropped, pressed or closed.
    loop::Outputs frame(const loop::Inputs& in = {}) {
        loop::World world{parts(), saved, services, env, private_dir};
        return loop::run(world, in, hooks);
    }

    // Starts an import of `name` (a path on disk, or bytes) and keeps its sending end.
    quorvel_app::job::Sender<ji::Report>& start(const std::string& name, bool bytes = false) {
        // The receiving end goes into the job the loop polls, while the test keeps the sending end
        // and plays the import thread by sending stages and an outcome.
        auto [tx, rx] = quorvel_app::job::channel<ji::Report>();
        // Bytes carry a name but no path on disk. That difference later decides whether the
        // finished import enters the recent list.
        quorvel_app::files::Handed handed =
            bytes ? quorvel_app::files::Handed(quorvel_app::files::Handed::Bytes{.name = name, .bytes = {}, .siblings = {}})
                  : quorvel_app::files::Handed::path(name);
        doc.imports.jobs.push_back({.receiver = std::move(rx), .handed = std::move(handed)});
        // Each sender lives on the heap, so the returned reference stays valid when the vector
        // grows. Resetting an entry destroys its sender, which is how a test plays a thread that
        // died.
        senders.push_back(std::make_unique<quorvel_app::job::Sender<ji::Report>>(std::move(tx)));
        return *senders.back();
    }
    // The smallest successful outcome: one imported model with a default mesh, enough to add one
    // object to the scene.
    static ji::ImportOutcome model() {
        quorvel_app::scene::Imported m;
        m.mesh = std::make_shared<const core_geometry::mesh::Mesh>();
        return m;
    }

    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    st::Doc doc;
    st::View view;
    st::Tools tools;
    st::Machine machine;
    quorvel_app::prefs::Preferences saved;
    app::Services services;
    app::Environment env;
    // Empty unless a test sets it; the sending tests point it at the folder whose slices may be
    // deleted after the upload.
    std::optional<fs::path> private_dir;
    loop::Hooks hooks;

    // Indexed by the order of the `start` calls. Finished jobs leave `doc.imports.jobs` but
    // senders stay here, so the two indexes drift apart: once the first import is done,
    // `senders[1]` feeds `jobs[0]`.
    std::vector<std::unique_ptr<quorvel_app::job::Sender<ji::Report>>> senders;
    int framed = 0;
    std::vector<fs::path> noted;
    std::vector<std::pair<fs::path, std::size_t>> pictured;
};

TEST_F(Loop, TwoImportsFinishingOnOneFrameAreBothInsertedAndFramedOnce) {
    // Both outcomes are queued before the frame begins, so a single poll takes them together. The
    // view is then framed once for the pair, and the status names the later one.
    start("first.stl").send(model());
    start("second.stl").send(model());
    const auto out = frame();
    EXPECT_EQ(doc.scene.objects.size(), 2U);
    EXPECT_EQ(framed, 1);
    EXPECT_EQ(machine.status, Status(Status::Message{"Opened second.stl"}));
    EXPECT_TRUE(doc.imports.jobs.empty());
    EXPECT_EQ(out.repaint, Repaint::None);  // nothing runs any more
}

TEST_F(Loop, RunningImportsShowTheFirstLabelAndTheCount) {
    start("part.stl");
    start("b.stl").send(ji::ImportStage::Indexing);
    start("c.stl");
    auto out = frame();
    // Three jobs run: the first is named and the other two are counted. The stage reported by
    // b.stl is stored on its job although the line does not show it.
    EXPECT_EQ(machine.status, Status(Status::Message{"Reading part.stl, and 2 more"}));
    EXPECT_EQ(out.repaint, Repaint::Now);  // importing keeps the frames coming
    EXPECT_EQ(doc.imports.jobs[1].stage, ji::ImportStage::Indexing);

    // The first finishes while two run: its message stays for this frame.
    senders[0]->send(ji::ImportStage::Repairing);
    // A stage and the outcome now wait in the same channel. One frame takes both, so the repairing
    // label never reaches the status line.
    senders[0]->send(model());
    frame();
    EXPECT_EQ(machine.status, Status(Status::Message{"Opened part.stl"}));
    ASSERT_EQ(doc.imports.jobs.size(), 2U);
    // The next frame names the first still running.
    frame();
    EXPECT_EQ(machine.status, Status(Status::Message{"Indexing b.stl, and 1 more"}));

    // One left: its label alone.
    senders[1]->send(model());
    // Two frames again: the first belongs to the message that b.stl was opened, and only the
    // second can name the import still running.
    frame();
    frame();
    EXPECT_EQ(machine.status, Status(Status::Message{"Reading c.stl"}));
}

TEST_F(Loop, ImportsFromDiskAreNotedOneFrameLaterAndBytesNever) {
    start("/models/a.stl").send(model());
    start("Fit gauge.stl", true).send(model());
    frame();
    // The frame that finishes an import only queues it in `opened`; the next frame passes the
    // queue to the recent list and empties it. The import from bytes never enters the queue.
    EXPECT_TRUE(noted.empty());
    ASSERT_EQ(doc.imports.opened.size(), 1U);
    EXPECT_EQ(doc.imports.opened[0].path, fs::path("/models/a.stl"));
    EXPECT_EQ(doc.imports.opened[0].models.size(), 1U);
    EXPECT_EQ(machine.status, Status(Status::Message{"Opened Fit gauge.stl"}));

    frame();
    EXPECT_EQ(noted, std::vector<fs::path>{"/models/a.stl"});
    ASSERT_FALSE(machine.recent.files.empty());
    EXPECT_EQ(machine.recent.files[0].path, fs::path("/models/a.stl"));
    EXPECT_EQ(machine.recent.files[0].opened_at_s, NOW_S);
    ASSERT_EQ(pictured.size(), 1U);
    EXPECT_EQ(pictured[0].second, 1U);
    EXPECT_TRUE(doc.imports.opened.empty());
    frame();
    EXPECT_EQ(noted.size(), 1U);  // noted once

    // A clock before 1970 notes the file at time 0.
    env.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-10)); };
    start("/models/b.stl").send(model());
    frame();
    frame();
    // The stamp is unsigned, so ten seconds before 1970 must be held at 0; a plain conversion
    // would wrap to a huge time far in the future.
    EXPECT_EQ(machine.recent.files[0].opened_at_s, 0U);
}

TEST_F(Loop, FailuresAndLostThreads) {
    // Jobs are polled in the order they were started, so the failure is written to the status
    // first and the success of good.stl replaces it within the same frame.
    start("bad.stl").send(std::unexpected(std::string("cannot read bad.stl: truncated")));
    start("good.stl").send(model());
    frame();
    EXPECT_EQ(machine.status, Status(Status::Message{"Opened good.stl"}));  // the last write wins
    EXPECT_EQ(doc.scene.objects.size(), 1U);

    start("gone.stl");
    // Closes the channel with no outcome sent. The loop must treat this as a failure and drop the
    // job, or the import would count as running for ever and keep the frames coming.
    senders.back().reset();
    frame();
    EXPECT_EQ(machine.status, Status(Status::Failed{"the import thread stopped without finishing"}));
    EXPECT_TRUE(doc.imports.jobs.empty());
    // The one framing came from good.stl; a frame on which the only import fails leaves the camera
    // alone.
    EXPECT_EQ(framed, 1);
    EXPECT_EQ(noted, std::vector<fs::path>{"good.stl"});  // the failures are never noted
}

TEST_F(Loop, AQuietFrameTouchesNothingAndAsksNoRepaint) {
    machine.status = Status::Message{"earlier"};
    const auto out = frame();
    EXPECT_EQ(machine.status, Status(Status::Message{"earlier"}));
    EXPECT_EQ(out.repaint, Repaint::None);
    EXPECT_TRUE(out.commands.empty());

    // A watched printer asks for one frame a second; a busy poll for one at once.
    machine.network.watches["sdcp:a"];
    machine.network.watches["prusa:b"];
    EXPECT_EQ(frame().repaint, Repaint::AfterSecond);
    // The watches are still there, so this shows that a busy poll outranks the slower request for
    // one frame a second.
    services.repairs_poll = [](st::Parts&) { return true; };
    EXPECT_EQ(frame().repaint, Repaint::Now);
    services.repairs_poll = [](st::Parts&) { return false; };
    // A working updater is enough to keep the frames coming, with the repairs poll idle again.
    hooks.advance_updates = [](st::Parts&) { return loop::UpdaterStage{.working = true, .allows_check = false}; };
    EXPECT_EQ(frame().repaint, Repaint::Now);
    hooks.advance_updates = [](st::Parts&) { return loop::UpdaterStage{}; };
    machine.network.watches.clear();
    EXPECT_EQ(frame().repaint, Repaint::None);
    // A cut started by the preview refresh, after the repaint was decided, still gets
    // the next frame at once.
    hooks.preview_refresh = [](st::Parts&) { return true; };
    EXPECT_EQ(frame().repaint, Repaint::Now);
}

TEST_F(Loop, DroppedPathsAreOpenedInOrder) {
    std::vector<fs::path> opened;
    hooks.open = [&](st::Parts&, quorvel_app::files::Handed h) {
        opened.push_back(h.get<quorvel_app::files::Handed::Path>()->path);
    };
    frame({.dropped = {"/a/one.stl", "/b/two.quorvel"}});
    EXPECT_EQ(opened, (std::vector<fs::path>{"/a/one.stl", "/b/two.quorvel"}));
}

TEST_F(Loop, PlaybackAdvancesAndStopsAtTheLastLayer) {
    // Ten layers have the indexes 0 to 9, so playback has to end at 9, not at 10.
    machine.preview.source = quorvel_app::preview::Source{.layer_count = 10};
    machine.preview.layer_count = 10;
    machine.preview.playing = true;
    EXPECT_EQ(frame({.dt = 1.0F / 60.0F}).repaint, Repaint::Now);
    EXPECT_EQ(machine.preview.shown, 1U);
    frame({.dt = 0.1F});
    // A tenth of a second moves three layers, from 1 to 4. The much shorter frame before it still
    // moved one whole layer, so playback does not stall at high frame rates.
    EXPECT_EQ(machine.preview.shown, 4U);
    machine.preview.shown = 7;
    // Three layers on from 7 would be 10, past the last index, so `shown` is held at 9 and
    // `playing` is cleared on this same frame.
    EXPECT_EQ(frame({.dt = 0.1F}).repaint, Repaint::Now);  // the stopping frame is busy too
    EXPECT_EQ(machine.preview.shown, 9U);
    EXPECT_FALSE(machine.preview.playing);
    EXPECT_EQ(frame({.dt = 0.1F}).repaint, Repaint::None);
}

TEST_F(Loop, SweepStepsAndStops) {
    services.world_bounds = [](const quorvel_app::scene::Scene&) {
        return std::optional<quorvel_app::scene::Bounds>({.min = {0, 0, 1.0F}, .max = {10, 10, 1.2F}});
    };
    // With layers of 0.05 mm, a frame of 0.1 s moves the section 0.1 x 30 x 0.05 = 0.15 mm. It
    // goes from 1.0 to 1.15 and then to 1.30, which is above the models' top at 1.2.
    machine.slicing.layer_height_mm = 0.05F;
    view.sweeping = true;
    EXPECT_EQ(frame({.dt = 0.1F}).repaint, Repaint::Now);
    EXPECT_EQ(view.section_mm, std::optional<float>(1.0F));  // starts at the models' bottom
    EXPECT_TRUE(view.sweeping);
    frame({.dt = 0.1F});
    // The comparison is exact, so the expected value is spelled out as a product instead of being
    // rounded to 1.15.
    EXPECT_EQ(view.section_mm, std::optional<float>(1.0F + 0.1F * 30.0F * 0.05F));
    EXPECT_EQ(frame({.dt = 0.1F}).repaint, Repaint::Now);  // 1.3 passes the top: the last sweep frame
    EXPECT_FALSE(view.sweeping);
    EXPECT_FALSE(view.section_mm);
    EXPECT_EQ(frame({.dt = 0.1F}).repaint, Repaint::None);

    // Showing the layers stops a sweep at once.
    view.sweeping = true;
    layers = true;
    EXPECT_EQ(frame().repaint, Repaint::None);
    EXPECT_FALSE(view.sweeping);
}

TEST_F(Loop, ReleaseCheckStartsWhenDueAndStampsTheStart) {
    std::vector<std::uint64_t> started;
    // Records the start and gives no answer, so `checked_at_s` changes only where the test sets
    // it. `asked` is false because the loop, not the user, starts these checks.
    services.start_check = [&](quorvel_app::updates::Updates&, bool asked, std::uint64_t now) {
        EXPECT_FALSE(asked);
        started.push_back(now);
    };
    // A build without a feed never checks.
    machine.updates.prefs.checked_at_s.reset();
    frame();
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(machine.updates.tried_at_s.has_value());

    machine.updates.config.feed = "https://127.0.0.1:9/o/p/releases/latest/download/latest.json";
    // One second short of a day, so not yet due. At exactly 86,400 seconds the check starts: the
    // limit itself counts as due.
    machine.updates.prefs.checked_at_s = NOW_S - 86'399;
    frame();
    EXPECT_TRUE(started.empty());
    machine.updates.prefs.checked_at_s = NOW_S - 86'400;
    frame();
    EXPECT_EQ(started, std::vector<std::uint64_t>{NOW_S});
    // The start is stamped, not the look: that waits for an answer.
    EXPECT_EQ(machine.updates.tried_at_s, std::optional<std::uint64_t>(NOW_S));
    EXPECT_EQ(machine.updates.prefs.checked_at_s, std::optional<std::uint64_t>(NOW_S - 86'400));
    frame();
    EXPECT_EQ(started.size(), 1U);  // stamped: not again, answered or not

    // With both stamps cleared a check would be due at once, so only the updater's `allows_check =
    // false` can hold it back here.
    machine.updates.tried_at_s.reset();
    machine.updates.prefs.checked_at_s.reset();
    hooks.advance_updates = [](st::Parts&) { return loop::UpdaterStage{.working = false, .allows_check = false}; };
    frame();
    EXPECT_EQ(started.size(), 1U);  // a release on offer or installed
    hooks.advance_updates = [](st::Parts&) { return loop::UpdaterStage{}; };
    // The last look now lies ahead of the clock. It counts as due, as waiting for the clock to
    // catch up could block checks for a long time. Once started, `tried_at_s` takes over, so the
    // odd stamp does not start a check on every frame.
    machine.updates.prefs.checked_at_s = NOW_S + 100;  // the clock went back
    frame();
    EXPECT_EQ(started.size(), 2U);
    frame();
    EXPECT_EQ(started.size(), 2U);  // this run's start rules now
}

TEST_F(Loop, RaftChangeLiftsSupportedModelsOnce) {
    for (int i = 0; i < 2; ++i) {
        quorvel_app::scene::SceneObject o;
        o.id = static_cast<quorvel_app::scene::ObjectId>(i + 1);
        o.transform.translation.z = 5.0F;
        doc.scene.objects.push_back(o);
    }
    // One support point makes the first object a supported model; the second has none and must
    // stay at 5.0.
    doc.scene.objects[0].supports.points.push_back({});
    tools.supports.raft = printer_profiles::support::Raft{.enabled = true, .thickness_mm = 1.0F};
    frame();
    EXPECT_EQ(doc.scene.objects[0].transform.translation.z, 6.0F);
    EXPECT_EQ(doc.scene.objects[0].raft_lift_mm(), 1.0F);
    // Only the change in lift is applied: 1.5 - 1.0 = 0.5, so 6.0 becomes 6.5. The second frame
    // adds nothing because the object remembers the lift it already has.
    tools.supports.raft->thickness_mm = 1.5F;
    frame();
    frame();
    EXPECT_EQ(doc.scene.objects[0].transform.translation.z, 6.5F);
    EXPECT_EQ(doc.scene.objects[1].transform.translation.z, 5.0F);  // no supports: stays on the plate
    EXPECT_EQ(doc.scene.objects[1].raft_lift_mm(), 0.0F);

    // A lift changed while the window is drawn applies in the same frame.
    hooks.draw = [](st::Parts& p) { p.tools.supports.raft->enabled = false; };
    frame();
    // Without a raft the remembered lift of 1.5 is taken back in full, 6.5 to 5.0. The lift must
    // therefore be worked out after drawing too, not just at the start of the frame.
    EXPECT_EQ(doc.scene.objects[0].transform.translation.z, 5.0F);
}

TEST_F(Loop, RecordingRunsAfterDrawingAndNeverWhileThePointerIsBusy) {
    std::vector<std::string> calls;
    hooks.act = [&](st::Parts&) { calls.push_back("act"); };
    hooks.draw = [&](st::Parts&) { calls.push_back("draw"); };
    services.guard_close = [&](st::Parts&, const app::Environment&, const app::ErrandFacts&) {
        calls.push_back("guard");
        return app::GuardAnswer{};
    };
    services.record_undo = [&](st::Parts&, const app::ErrandFacts&) { calls.push_back("undo"); };
    services.record_drafts = [&](st::Parts&, const app::ErrandFacts&) { calls.push_back("drafts"); };
    services.save_preferences = [&](st::Parts&, quorvel_app::prefs::Preferences&, const app::Environment&,
                                    const app::ErrandFacts& f) {
        EXPECT_TRUE(f.focus_held);
        calls.push_back("prefs");
    };
    // Held focus alone does not stop the recording; the fact is only passed on to the errands.
    frame({.focus_held = true});
    EXPECT_EQ(calls, (std::vector<std::string>{"act", "guard", "draw", "undo", "drafts", "prefs"}));
    calls.clear();
    // Either a pressed pointer or a drag is enough to skip undo, drafts and preferences, so a
    // half-done gesture is not recorded. The close guard still runs on both frames.
    frame({.pointer_down = true, .focus_held = true});
    frame({.dragging = true, .focus_held = true});
    EXPECT_EQ(calls, (std::vector<std::string>{"act", "guard", "draw", "act", "guard", "draw"}));
}

TEST_F(Loop, CloseGuardPlumbing) {
    // A fake guard that asks while the plate is dirty and lets go once answered.
    bool dirty = true;
    bool answered = false;
    std::vector<app::ErrandFacts> seen;
    services.guard_close = [&](st::Parts&, const app::Environment&, const app::ErrandFacts& f) {
        seen.push_back(f);
        if (answered) return app::GuardAnswer{.cancel_close = false, .close = true};
        return app::GuardAnswer{.cancel_close = f.close_requested && dirty, .close = false};
    };
    // Each close request is cancelled anew, while the quiet frame between the two gives no
    // command: the guard runs there as well but has nothing to cancel.
    EXPECT_EQ(frame({.close_requested = true}).commands, std::vector<Command>{Command::CancelClose});
    EXPECT_TRUE(frame().commands.empty());
    EXPECT_EQ(frame({.close_requested = true}).commands, std::vector<Command>{Command::CancelClose});
    // The program's own close command is kept back without cancelling anything.
    EXPECT_TRUE(frame({.close_asked = true}).commands.empty());
    // The guard sees the program's own close as a request like any other. The loop tells the two
    // apart afterwards and leaves out the cancel command.
    EXPECT_TRUE(seen.back().close_requested);
    answered = true;
    // The answer may come on a frame with no close request. The loop then issues the close itself
    // and sets `may_close`, which later frames go by.
    EXPECT_EQ(frame().commands, std::vector<Command>{Command::Close});
    EXPECT_TRUE(doc.may_close);
    // From then on the guard never runs; a close request goes straight through.
    const auto calls = seen.size();
    EXPECT_EQ(frame({.close_requested = true}).commands, std::vector<Command>{Command::Close});
    EXPECT_EQ(seen.size(), calls);
}

TEST_F(Loop, RestartRequestClosesACleanWindow) {
    machine.updates.restart_requested = true;
    // No guard service is set, so nothing holds the window back. The request is used up by this
    // frame.
    EXPECT_EQ(frame().commands, std::vector<Command>{Command::Close});
    EXPECT_FALSE(machine.updates.restart_requested);

    // A guard that keeps the window cancels nothing at the window system's level.
    doc.may_close = false;
    // The guard is consulted only because `may_close` was put back to false; a set flag would skip
    // it and close the window.
    services.guard_close = [](st::Parts&, const app::Environment&, const app::ErrandFacts& f) {
        return app::GuardAnswer{.cancel_close = f.close_requested, .close = false};
    };
    machine.updates.restart_requested = true;
    EXPECT_TRUE(frame().commands.empty());
}

// A folder made for one test under the system's temporary directory.
class LoopSend : public Loop {
protected:
    void SetUp() override {
        // `mkdtemp` overwrites the six X's in place with a unique ending, so it needs a writable
        // buffer, and `pattern` then holds the real path.
        std::string pattern = (fs::temp_directory_path() / "loop-send-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        private_dir = root_ / "q-a";
        // Three places for a slice: inside the private folder, in a sibling whose name merely
        // starts with the same letters, and directly in the parent.
        for (const auto& p : {root_ / "q-a" / "plate.ctb", root_ / "q-ab" / "plate.ctb", root_ / "plate.ctb"}) {
            fs::create_directories(p.parent_path());
            std::ofstream(p) << "x";
        }
        services.chosen_machine = [](const quorvel_app::network::Network&, const quorvel_app::slicing::Slicing&) {
            return std::optional<printer_profiles::printer::NetworkMachine>(printer_profiles::printer::NetworkMachine{});
        };
        services.resolve = [](const quorvel_app::network::Network&, const printer_profiles::printer::NetworkMachine&) {
            return std::optional<app::Target>(net_sdcp::printer::Printer{});
        };
        services.label = [](const quorvel_app::network::Network&, const app::Target&) { return std::string("Mars"); };
        // Keeps the request and starts no upload, so `network.sending` stays empty after a frame.
        services.send_spawn = [this](quorvel_app::network::Network&, app::SendRequest r) { sent.push_back(std::move(r)); };
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a failed clean-up cannot upset the
        // teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
    std::vector<app::SendRequest> sent;
};

TEST_F(LoopSend, OnlyASliceInThePrivateFolderIsRemovedAfterSending) {
    const fs::path files[] = {root_ / "q-a" / "plate.ctb", root_ / "plate.ctb", root_ / "q-ab" / "plate.ctb"};
    for (const auto& f : files) {
        // Plays the job of an earlier send. It is gone after the frame, so starting a new send
        // clears the old one.
        machine.network.sending = quorvel_app::network::SendJob{};
        machine.slicing.written = quorvel_app::slicing::Finished{.path = f, .send = true};
        frame();
        EXPECT_FALSE(machine.slicing.written);
        EXPECT_FALSE(machine.network.sending);
        EXPECT_EQ(machine.status, Status(Status::Message{"Sending to Mars"}));
    }
    ASSERT_EQ(sent.size(), 3U);
    // Deleting needs a match by whole path components. Compared as plain text, the path under q-ab
    // also begins with the private folder's path, and a file outside it would be deleted.
    EXPECT_TRUE(sent[0].remove_after);
    EXPECT_FALSE(sent[1].remove_after);  // elsewhere in the temporary directory
    EXPECT_FALSE(sent[2].remove_after);  // a folder whose name begins like the private one
    EXPECT_EQ(sent[0].label, "Mars");
    EXPECT_EQ(sent[0].path, files[0]);

    // Without the send flag, or without a machine, the record is dropped silently.
    machine.status = Status{};
    machine.slicing.written = quorvel_app::slicing::Finished{.path = files[0], .send = false};
    frame();
    services.chosen_machine = [](const quorvel_app::network::Network&, const quorvel_app::slicing::Slicing&) {
        return std::optional<printer_profiles::printer::NetworkMachine>{};
    };
    machine.slicing.written = quorvel_app::slicing::Finished{.path = files[0], .send = true};
    frame();
    EXPECT_FALSE(machine.slicing.written);
    EXPECT_EQ(sent.size(), 3U);
    EXPECT_TRUE(machine.status.idle());
}

// The frame loop with the real network service behind it and scripted links.
class LoopNetwork : public LoopSend {
protected:
    // The base set-up must run first: it makes the folders and installs fakes, which would
    // otherwise replace the real services assigned below.
    void SetUp() override {
        LoopSend::SetUp();
        const auto real = app::Services::real();
        services.network_poll = real.network_poll;
        services.chosen_machine = real.chosen_machine;
        services.resolve = real.resolve;
        services.label = real.label;
        services.send_spawn = real.send_spawn;
        auto& net = machine.network;
        net.links = links;
        // The address ties these entries together: the machine is found by printer.lan, and the
        // key made of "prusa:" and the same address gives the label Lab.
        net.prusas = {{.link = net_prusalink::link::Link::api_key("printer.lan", "k"), .firmware = std::nullopt}};
        net.machines = {{.name = "Lab", .address = "printer.lan", .board = std::nullopt}};
        net.names = {{"prusa:printer.lan", "Lab"}};
    }
    // Runs frames until `done` holds; false after ten seconds.
    template <class F>
    bool frames_until(F done) {
        // Uses the real clock, not the fixed one in `env`, which would never reach a deadline. The
        // condition is tested before each frame, so no frame runs if it already holds, and the
        // short sleep gives the worker threads time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            last = frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Shared with the network state, so a test can script, hold and release calls while the
    // workers use the same object.
    std::shared_ptr<quorvel_app::network::ScriptedLinks> links = std::make_shared<quorvel_app::network::ScriptedLinks>();
    loop::Outputs last;
};

TEST_F(LoopNetwork, ASliceMarkedForSendingIsUploadedAndRemovedWhileTheFrameStaysBusy) {
    using Call = quorvel_app::network::ScriptedLinks::Call;
    const fs::path file = root_ / "q-a" / "plate.ctb";
    links->script_upload({}, std::string("plate.ctb"));
    // The hold must be in place before the frame that starts the upload; otherwise the upload
    // could finish before the busy frame is checked.
    links->hold(Call::Upload);
    machine.slicing.written = quorvel_app::slicing::Finished{.path = file, .send = true};
    frame();
    EXPECT_EQ(machine.status, Status(Status::Message{"Sending to Lab"}));
    ASSERT_TRUE(machine.network.sending);
    // Waits until the upload has really reached the link, so the next frame surely meets a running
    // transfer.
    ASSERT_TRUE(links->wait_held(Call::Upload, 1, std::chrono::seconds(10)));
    // The upload runs: every frame is busy and asks for the next at once.
    EXPECT_EQ(frame().repaint, quorvel_app::state::errands::Repaint::Now);
    links->release(Call::Upload);
    ASSERT_TRUE(frames_until([&] { return !machine.network.sending; }));
    EXPECT_EQ(machine.status, Status(Status::Message{"plate.ctb is on Lab"}));
    EXPECT_EQ(machine.network.sent, (quorvel_app::network::Sent{.label = "Lab", .name = "plate.ctb"}));
    // The slice lay in the private folder, so it is deleted once the printer has it.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(frame().repaint, quorvel_app::state::errands::Repaint::Now);

    // A scan keeps the frames busy until its result is in.
    links->hold(Call::Scan);
    // As with the upload, the hold comes first, so the scan cannot end before the frame below sees
    // it running.
    machine.network.start_scan();
    EXPECT_EQ(frame().repaint, quorvel_app::state::errands::Repaint::Now);
    links->release(Call::Scan);
    ASSERT_TRUE(frames_until([&] { return !machine.network.scan; }));
    EXPECT_TRUE(machine.network.scanned);

    // Not marked for sending: never uploaded, never removed.
    const fs::path kept = root_ / "q-a" / "again.ctb";
    std::ofstream(kept) << "x";
    machine.slicing.written = quorvel_app::slicing::Finished{.path = kept, .send = false};
    frame();
    EXPECT_FALSE(machine.network.sending);
    EXPECT_TRUE(fs::exists(kept));
    // Still the one upload from the start of the test.
    EXPECT_EQ(links->count(Call::Upload), 1U);
}

}  // namespace

namespace {

TEST(LoopHandOver, InputsFromTheFrameAndOutputsBackToIt) {
    namespace ev = quorvel_app::platform::events;
    // Two drops with another event between them: the paths are gathered in order, and the events
    // stay in the list for whoever reads them next.
    std::vector<ev::Event> events{ev::Dropped{{"/a.stl", "/b c.ctb"}}, ev::CloseRequested{}, ev::Dropped{{"/d.stl"}}};
    std::vector<fs::path> dropped;
    loop::collect_dropped(events, dropped);
    EXPECT_EQ(dropped, (std::vector<fs::path>{"/a.stl", "/b c.ctb", "/d.stl"}));
    EXPECT_EQ(events.size(), 3U);

    quorvel_app::frame::Facts facts;
    facts.dt = 0.1F;
    facts.close_requested = true;
    facts.dragging = true;
    facts.widget_focus = true;
    // `widget_focus` arrives as `focus_held`, and the last argument becomes `close_asked`, the
    // program's own wish to close, kept apart from the window's request. The pointer was not set
    // in the facts, so it stays up.
    const auto in = loop::inputs_of(facts, dropped, true);
    EXPECT_EQ(in.dt, 0.1F);
    EXPECT_EQ(in.dropped.size(), 3U);
    EXPECT_TRUE(in.close_requested && in.close_asked && in.dragging && in.focus_held);
    EXPECT_FALSE(in.pointer_down);

    quorvel_app::frame::Frame idle;
    // No repaint leaves the frame without any delay set, which differs from a delay of zero;
    // `AfterSecond` becomes a delay of 1.0 second.
    loop::hand_over({.repaint = Repaint::None, .commands = {}, .frame_ms = 0}, idle);
    EXPECT_FALSE(idle.repaint_in());
    quorvel_app::frame::Frame f;
    loop::hand_over({.repaint = Repaint::AfterSecond, .commands = {Command::CancelClose}, .frame_ms = 0}, f);
    EXPECT_EQ(f.repaint_in(), std::optional<double>(1.0));
    EXPECT_EQ(f.commands(), std::vector<Command>{Command::CancelClose});
}

}  // namespace
