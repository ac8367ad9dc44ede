// The notices over the stage: the stack's width and order, the job cards' labels and
// progress, the broken models listed, the message card's four-second rule (plain
// functions), and headless frames of the stack: the cards' places, Cancel squares,
// "Start print", "Repair all", "Keep as it is" and "Put away".
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "network_records.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/network/links.hpp"
#include "quorvel_app/panels/stage_notice.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel_app::status::Reading;
using quorvel_app::status::Status;
using quorvel_app::status::Trend;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Node;
using quorvel_app::ui::access::Role;
namespace notice = quorvel_app::panels::stage_notice;
namespace network = quorvel_app::network;
namespace scene = quorvel_app::scene;
namespace job = quorvel_app::job;
using notice::Card;
using Ids = std::vector<scene::ObjectId>;

// A send job with no thread behind it, as the network service holds one.
network::SendJob send_job(std::string label, std::uint64_t sent, std::uint64_t total, bool starting, bool sdcp) {
    // `label` is taken by value and moved in, so a caller may pass a literal or a string it no
    // longer needs. No thread moves the numbers: `sent` and `total` stay as given until a test
    // changes them.
    network::SendJob j;
    j.label = std::move(label);
    // The cards and the tests reach the flag through this pointer, so it must not be null. A flag
    // that SendJob already brought along is kept.
    if (!j.cancel) j.cancel = std::make_shared<std::atomic<bool>>(false);
    j.transfer = {.sent = sent, .total = total};
    j.starting = starting;
    j.sdcp = sdcp;
    return j;
}

// Adds a 20 mm box to `plate`; with `open_edges` its import found that many open edges.
scene::ObjectId add(scene::Scene& s, std::string name, std::uint32_t plate, std::uint64_t open_edges,
                    bool visible = true) {
    // The id is taken from the scene's own counter, so ids never repeat within a test, and it is
    // read back from the stored object because `o` has been moved from by then.
    scene::SceneObject o;
    o.id = s.next_id++;
    o.name = std::move(name);
    o.plate = plate;
    o.visible = visible;
    // The box itself is closed. Its defects exist only as numbers in the summary's diagnostics,
    // which is enough because the notices take their counts from there.
    o.mesh = std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh({0, 0, 0}, {20, 20, 20}));
    o.summary.diagnostics.boundary_edges = open_edges;
    s.objects.push_back(std::move(o));
    return s.objects.back().id;
}

// ---- Rules.

TEST(StageNoticeRules, StackWidthIsTheStageLess96Within0To520) {
    // Both ends of the clamp are covered: 400 - 96 = 304 passes through, 700 - 96 = 604 is held to
    // 520, and 90 - 96 = -6 is raised to 0. 615 and 616 sit on either side of the upper limit.
    const std::pair<float, float> cases[] = {{400, 304}, {700, 520}, {90, 0}, {96, 0}, {615, 519}, {616, 520}, {0, 0}};
    for (const auto& [stage, want] : cases) EXPECT_EQ(notice::stack_width(stage), want) << stage;
    // Comparisons with NaN are false, so a clamp made of plain comparisons can let it through. The
    // rule is that it comes out as 0.
    EXPECT_EQ(notice::stack_width(std::nanf("")), 0);
}

// The first check sets the flags by position, so it also depends on the order in which the
// argument's fields are declared. The later ones name their fields, and a flag left out adds no
// card.
TEST(StageNoticeRules, CardsComeInTheirFixedOrder) {
    EXPECT_EQ(notice::order({true, true, true, true, true, true, true}),
              (std::vector<Card>{Card::Send, Card::Slicing, Card::Preview, Card::Waiting, Card::Broken,
                                 Card::TooLarge, Card::Message}));
    EXPECT_EQ(notice::order({.broken = true, .too_large = true}), (std::vector<Card>{Card::Broken, Card::TooLarge}));
    EXPECT_EQ(notice::order({.slicing = true, .broken = true, .message = true}),
              (std::vector<Card>{Card::Slicing, Card::Broken, Card::Message}));
    EXPECT_EQ(notice::order({.send = false, .waiting = true}), (std::vector<Card>{Card::Waiting}));
    EXPECT_TRUE(notice::order({}).empty());
}

TEST(StageNoticeRules, SendLabelsAndProgress) {
    // `label` and `progress` are the expected answers. An empty `progress` means the card has no
    // fraction to draw, which is not the same as a fraction of 0.
    struct Case {
        const char* name;
        network::SendJob job;
        bool cancelled;
        std::string label;
        std::optional<float> progress;
    };
    // A total of 0 gives no progress rather than a division by zero, while 50 of 200 gives 0.25,
    // which a float holds exactly. Before any bytes are known, `sdcp` decides between "Connecting
    // to" and "Sending to"; `starting` goes before both, and a raised cancel flag before
    // everything.
    Case cases[] = {
        {"before the upload over SDCP", send_job("Bench", 0, 0, false, true), false, "Connecting to Bench", {}},
        {"uploading over SDCP", send_job("Bench", 50, 200, false, true), false, "Sending to Bench", 0.25F},
        {"PrusaLink reports no transfer", send_job("Lab", 0, 0, false, false), false, "Sending to Lab", {}},
        {"a start only", send_job("Lab", 0, 0, true, true), false, "Starting Lab", {}},
        {"cancelled before the upload", send_job("Bench", 0, 0, false, true), true, "Cancelling", {}},
        {"cancelled while starting", send_job("Lab", 0, 0, true, false), true, "Cancelling", {}},
    };
    for (Case& c : cases) {
        // The rows are built with their flags down, so it is raised here, before the label is
        // asked for.
        if (c.cancelled) c.job.cancel->store(true);
        EXPECT_EQ(notice::send_label(c.job), c.label) << c.name;
        EXPECT_EQ(notice::send_progress(c.job), c.progress) << c.name;
    }
}

TEST(StageNoticeRules, SlicingLabelProgressAndPercentage) {
    // The job replays an empty script, so `done` and `total` change only where the test sets them.
    job::SliceJob j = job::SliceJob::replaying({});
    EXPECT_EQ(j.label(), "Slicing...");
    // With no total yet there is no fraction, and the label falls back to the plain "Slicing...".
    EXPECT_FALSE(notice::slice_progress(j));
    j.done = 42;
    j.total = 100;
    EXPECT_EQ(j.label(), "Slicing layer 42 of 100");
    ASSERT_TRUE(notice::slice_progress(j));
    // 42 / 100 has no exact binary form, hence the float comparison with its small tolerance.
    EXPECT_FLOAT_EQ(*notice::slice_progress(j), 0.42F);
    EXPECT_EQ(notice::percentage(*notice::slice_progress(j)), "42 %");
    EXPECT_EQ(notice::percentage(0.0F), "0 %");
    EXPECT_EQ(notice::percentage(1.0F), "100 %");
    // 0.996 is 99.6 %, so the figure is rounded to the nearest whole number and not cut. "100 %"
    // can therefore stand a little before the work is done.
    EXPECT_EQ(notice::percentage(0.996F), "100 %");
}

TEST(StageNoticeRules, BrokenModelsOfTheShownPlate) {
    AppState app;
    scene::Scene& s = app.doc.scene;
    s.plates = {"Plate 1", "Plate 2"};
    const auto a = add(s, "a.stl", 0, 6);
    const auto b = add(s, "b.stl", 0, 2);
    // This model and the next two each miss the list for a single reason: hidden, on the other
    // plate, or without open edges. A change that drops one of the conditions shows up as one
    // extra id.
    add(s, "hidden.stl", 0, 4, false);
    add(s, "elsewhere.stl", 1, 4);
    add(s, "whole.stl", 0, 0);
    auto& repairs = app.doc.repairs;

    const Ids listed = notice::broken_models(s, repairs);
    // The ids come in scene order, and the hover text below follows the same order, one line for
    // each defect.
    EXPECT_EQ(listed, (Ids{a, b}));
    EXPECT_EQ(notice::broken_title(s, listed), "2 models on this plate are broken");
    EXPECT_EQ(notice::broken_hover(s, listed),
              "The surface is not closed: 6 edges have nothing on the other side\n"
              "The surface is not closed: 2 edges have nothing on the other side");

    // Kept twice: each id once; nothing is offered again.
    notice::keep_as_is(repairs, listed);
    notice::keep_as_is(repairs, {b});
    EXPECT_EQ(repairs.settled, (Ids{a, b}));
    EXPECT_TRUE(notice::broken_models(s, repairs).empty());

    // A broken model imported later shows alone, and drops off once its repair runs.
    const auto c = add(s, "late.stl", 0, 3);
    // `settled` holds ids, not plates or counts, so a model with a new id is offered although the
    // earlier two were kept as they are.
    EXPECT_EQ(notice::broken_models(s, repairs), (Ids{c}));
    EXPECT_EQ(notice::broken_title(s, {c}), "late.stl is broken");
    // The check follows at once, with no polling in between: a started repair alone takes the
    // model off the list, whatever comes of it.
    repairs.start(s, c, app.machine.status);
    EXPECT_TRUE(notice::broken_models(s, repairs).empty());

    // The other plate shown: its model is listed.
    s.current = 1;
    // The ids settled or under repair belong to the first plate, so the one left here is
    // elsewhere.stl with its 4 open edges.
    EXPECT_EQ(notice::broken_models(s, repairs).size(), 1U);
}

TEST(StageNoticeRules, FingerprintTellsKindTextAndItemsApart) {
    const Status message = Status::Message{"Saved"};
    // Each entry is a near miss: one more character, another kind with the same text, an item
    // added, another trend, an extra item with empty text. In the last one the text alone reads
    // like "Saved" and "1 ml" run together, so the boundary between text and item has to count
    // too.
    const std::vector<Status> others = {
        Status::Message{"Saved."},
        Status::Failed{"Saved"},
        Status::Readings{"Saved", {}},
        Status::Readings{"Saved", {{"1 ml", Trend::Same}}},
        Status::Readings{"Saved", {{"1 ml", Trend::Lower}}},
        Status::Readings{"Saved", {{"1 ml", Trend::Same}, {"", Trend::Same}}},
        Status::Readings{"Saved1 ml", {}},
    };
    // Two separately built statuses with equal content must agree, since message_rule has to
    // recognise a message that is reported again.
    EXPECT_EQ(notice::fingerprint(message), notice::fingerprint(Status::Message{"Saved"}));
    std::vector<std::uint64_t> seen{notice::fingerprint(message)};
    for (const Status& s : others) {
        const std::uint64_t f = notice::fingerprint(s);
        // Each new value is held against all earlier ones, so the eight are proved different
        // pairwise (28 comparisons), not only from the first.
        for (const std::uint64_t earlier : seen) EXPECT_NE(f, earlier) << s.text();
        seen.push_back(f);
    }
}

TEST(StageNoticeRules, AMessageStaysFourSecondsAFailureUntilPutAway) {
    // `at` is the clock in seconds, `job` says whether a job card stands, and `repaint` is the
    // expected wait until the next frame is needed, empty when none is.
    struct Step {
        double at;
        Status status;
        bool job;
        bool shown;
        std::optional<double> repaint;
    };
    const Status saved = Status::Message{"Saved"};
    const Status other = Status::Message{"Saved as part.quorvel"};
    const Status failed = Status::Failed{"cannot read the file"};
    // The rows form one timeline and can't be reordered. "Saved" is first seen at 10.0, so at 13.0
    // it has 10 + 4 - 13 = 1 s left and at 14.0 exactly 0. A failure has no end, so it asks for no
    // repaint.
    const std::vector<Step> steps = {
        {0.0, Status{}, false, false, {}},
        {10.0, saved, false, true, 4.0},
        {13.0, saved, false, true, 1.0},   // reported again: its 4 s go on
        {14.0, saved, false, true, 0.0},   // exactly 4 s old: still shown
        {14.5, saved, false, false, {}},
        {15.0, other, false, true, 4.0},   // another text starts over
        {16.0, other, true, false, {}},    // a job card hides it
        {20.5, other, false, false, {}},   // and it does not come back after 4 s
        {21.0, failed, true, true, {}},    // a failure shows beside the job cards
        {90.0, failed, false, true, {}},
        {91.0, Status{}, false, false, {}},
    };
    // message_rule keeps what it saw, and when, in here. It must live across the loop: a fresh one
    // at each step would start the four seconds anew every time.
    std::optional<notice::Seen> seen;
    for (const Step& s : steps) {
        const notice::MessageShow got = notice::message_rule(s.status, seen, s.at, s.job);
        EXPECT_EQ(got.shown, s.shown) << s.at;
        EXPECT_EQ(got.repaint_in, s.repaint) << s.at;
    }
    // A message first seen while a job card showed and still young once it ended.
    seen.reset();
    EXPECT_FALSE(notice::message_rule(saved, seen, 0.0, true).shown);
    // The clock runs while the card is hidden: first seen at 0.0, the message has 4 - 1.5 = 2.5 s
    // left once the job card is gone.
    EXPECT_EQ(notice::message_rule(saved, seen, 1.5, false), (notice::MessageShow{true, 2.5}));
}

// ---- Frames.

class StageNoticeFrames : public ::testing::Test {
protected:
    StageNoticeFrames() : h(Headless::Options{.width = 900, .height = 560}) {}

    // The callback captures `this` and reads `app` and `stage` in each frame. Tests can therefore
    // change either and call h.frames() without passing the content again. The first frame and the
    // two after it make three, and the checks read the last.
    void draw() {
        h.frame([this] {
            quorvel_app::panels::Window w = app.window();
            notice::ui(w, stage);
        });
        h.frames(2);
    }
    // A missing node is recorded as a failure, but the test goes on: the empty static node stands
    // in for it, so reading its position does not go through a null pointer. Look a node up again
    // after running further frames.
    const Node& node(Role role, std::string_view label) {
        const Node* n = h.find(role, label);
        EXPECT_NE(n, nullptr) << label;
        static const Node none{};
        return n != nullptr ? *n : none;
    }

    Headless h;
    AppState app;
    // The stage lies inside the 900 x 560 display with room on every side. A test that needs
    // another width sets it before draw().
    ImRect stage{100, 40, 800, 540};  // 700 wide: w = 520
};

TEST_F(StageNoticeFrames, SixCardsStackedUpwardFromTheStageBottomCentre) {
    app.machine.network.sending = send_job("Bench", 0, 0, false, true);
    app.machine.slicing.job = job::SliceJob::replaying({});
    // `sender` has to stay in scope to the end of the test, so that the preview job's channel
    // keeps its other end.
    auto [sender, receiver] = job::channel<job::preview::PreviewOutcome>();
    app.machine.preview.job = job::preview::PreviewJob{std::move(receiver), 0};
    app.machine.network.sent = network::Sent{.label = "Bench", .name = "part.ctb"};
    add(app.doc.scene, "a.stl", 0, 6);
    app.machine.status = Status::Failed{"the printer refused the file"};
    draw();

    const char* labels[] = {"Connecting to Bench", "Slicing...", "Cutting the layers to preview",
                            "part.ctb is on Bench", "a.stl is broken", "the printer refused the file"};
    // Screen y grows downward. Starting at -1 lets the first label pass, and from then on each
    // must lie strictly below the one before, so `labels` is read from the top of the stack to its
    // bottom. No printer is chosen, which keeps the size card out.
    float y = -1;
    for (const char* label : labels) {
        const Node& n = node(Role::Label, label);
        EXPECT_GT(n.y, y) << label;
        y = n.y;
    }
    // The layer stands on the stage's bottom, centred on it; the job cards are 380 wide.
    const ImGuiWindow* layer = ImGui::FindWindowByName("##stage_notices");
    ASSERT_NE(layer, nullptr);
    EXPECT_FLOAT_EQ(layer->Pos.y + layer->Size.y, stage.Max.y);
    EXPECT_FLOAT_EQ(layer->Pos.x + layer->Size.x / 2, stage.GetCenter().x);
    const Node& first = node(Role::Label, "Connecting to Bench");
    // Half of 380 is 190 and the card's margin is 10. With the stage's centre at x = 450 the label
    // begins at 270.
    EXPECT_FLOAT_EQ(first.x, stage.GetCenter().x - 190 + 10);
    // Three Cancel squares, one "Put away"; the failure's edge.
    EXPECT_NE(h.find(Role::Button, "Cancel", 2), nullptr);
    EXPECT_EQ(node(Role::Button, "Put away").width, 28);
    EXPECT_TRUE(h.has_colour(quorvel_app::ui::paint::to_imgui({120, 46, 38, 128})));
    EXPECT_NE(h.find(Role::Button, "Start print"), nullptr);
    // With a single broken model the button reads "Repair"; "Repair all" is for several.
    EXPECT_NE(h.find(Role::Button, "Repair"), nullptr);
}

TEST_F(StageNoticeFrames, AModelLargerThanThePrinterIsSaidInWordsWrappedInTheStack) {
    // Three times the plate: the card says so in the stack's width (304 over a stage
    // 400 wide), wrapped, in amber, above the message; nothing while no printer is
    // chosen.
    stage = ImRect(100, 40, 500, 540);
    const auto id = add(app.doc.scene, "Head.stl", 0, 0);
    // add() gives a 20 mm box. Its mesh is pointed to as const and may be shared, so a whole new
    // one is put in its place.
    app.doc.scene.find(id)->mesh =
        std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh({0, 0, 0}, {216, 362, 80}));
    app.machine.status = Status::Message{"Opened Head.stl"};
    draw();
    EXPECT_EQ(h.find(Role::Label, "Head is 216 × 362 mm, larger than the Saturn 4's 218.9 × 122.9 mm plate: scale it "
                                  "or choose another printer"),
              nullptr);

    printer_profiles::printer::PrinterProfile saturn;
    saturn.name = "Saturn 4";
    // The card rounds these to one decimal, 218.88 to "218.9" and 122.88 to "122.9", while whole
    // sizes such as 216 are shown without one. The model's 80 mm height fits; its 362 mm depth is
    // what doesn't.
    saturn.build_volume = {.x = 218.88F, .y = 122.88F, .z = 220.0F};
    app.machine.slicing.printer = saturn;
    draw();
    const std::string text = "Head is 216 × 362 mm, larger than the Saturn 4's 218.9 × 122.9 mm plate: scale it or "
                             "choose another printer";
    const Node& said = node(Role::Label, text);
    const Node& message = node(Role::Label, "Opened Head.stl");
    EXPECT_LT(said.y, message.y) << "above the message";
    const ImGuiWindow* layer = ImGui::FindWindowByName("##stage_notices");
    ASSERT_NE(layer, nullptr);
    EXPECT_LE(layer->Size.x, 304.0F);
    // The 10 is the card's right margin, and the 0.01 only allows for float rounding.
    EXPECT_LE(said.x + said.width, layer->Pos.x + layer->Size.x - 10 + 0.01F) << "inside the card's margins";
    EXPECT_GT(said.height, 32.0F) << "wrapped over more than one row";
    EXPECT_TRUE(h.has_colour(quorvel_app::ui::paint::to_imgui({232, 176, 67, 255})));
}

TEST_F(StageNoticeFrames, CancelRaisesTheFlagAndGreysTheSquare) {
    app.machine.network.sending = send_job("Bench", 0, 0, false, true);
    draw();
    EXPECT_TRUE(node(Role::Button, "Cancel").enabled);
    ASSERT_TRUE(h.click(Role::Button, "Cancel"));
    h.frames(2);
    // Cancel raises the shared flag and leaves the job in place. The card stays, greyed, until
    // `sending` is emptied by whoever owns the job.
    EXPECT_TRUE(app.machine.network.sending->cancel->load());
    EXPECT_NE(h.find(Role::Label, "Cancelling"), nullptr);
    EXPECT_FALSE(node(Role::Button, "Cancel").enabled);
    // Gone with its job.
    app.machine.network.sending.reset();
    h.frames(2);
    EXPECT_EQ(h.find(Role::Button, "Cancel"), nullptr);
}

TEST_F(StageNoticeFrames, SlicingCardShowsItsPercentageAndCancels) {
    app.machine.slicing.job = job::SliceJob::replaying({});
    app.machine.slicing.job->done = 42;
    app.machine.slicing.job->total = 100;
    draw();
    const Node& label = node(Role::Label, "Slicing layer 42 of 100");
    const Node& percent = node(Role::Label, "42 %");
    const Node& cancel = node(Role::Button, "Cancel");
    EXPECT_LT(label.x, percent.x);
    EXPECT_LT(percent.x + percent.width, cancel.x);
    // A 380 wide card less two margins of 10 leaves 360, measured from the label's left edge to
    // the right edge of the square.
    EXPECT_FLOAT_EQ(cancel.x + cancel.width, label.x + 360);  // the content is 360 wide
    ASSERT_TRUE(h.click(Role::Button, "Cancel"));
    // As with a send, the job is asked to stop and is not removed by the click.
    EXPECT_TRUE(app.machine.slicing.job->cancelling());
}

TEST_F(StageNoticeFrames, PreviewCancelDropsTheResultChannel) {
    auto [sender, receiver] = job::channel<job::preview::PreviewOutcome>();
    app.machine.preview.job = job::preview::PreviewJob{std::move(receiver), 7};
    draw();
    EXPECT_EQ(h.find(Role::Label, "0 %"), nullptr);  // no percentage without progress
    ASSERT_TRUE(h.click(Role::Button, "Cancel"));
    // Unlike the send and slicing cards, this one has no "Cancelling" state: the click itself
    // empties the job, and the receiver goes with it.
    EXPECT_FALSE(app.machine.preview.job);
    h.frames(2);
    EXPECT_EQ(h.find(Role::Label, "Cutting the layers to preview"), nullptr);
}

TEST_F(StageNoticeFrames, StartPrintStartsTheWaitingFileOnce) {
    // The network and the test share these links, so the test can script answers and count calls
    // after the network has been handed its copy of the pointer.
    auto links = std::make_shared<network::ScriptedLinks>();
    app.machine.network = network::Network{links};
    network::Network& net = app.machine.network;
    // The three lists must agree, since the button starts from the waiting file's label alone:
    // "Lab" has to lead to printer.lan, and the name is stored under the key "prusa:printer.lan".
    net.prusas = {network_records::prusa("printer.lan")};
    net.names = {{"prusa:printer.lan", "Lab"}};
    net.machines = {printer_profiles::printer::NetworkMachine{.name = "Lab", .address = "printer.lan", .board = {}}};
    net.sent = network::Sent{.label = "Lab", .name = "part.ctb"};
    links->script_start_print({});
    // Holding the call keeps the job in flight. Otherwise it might end before the checks on
    // `sending` and on the send card. It has to be set before the click.
    links->hold(network::ScriptedLinks::Call::StartPrint);
    draw();
    ASSERT_TRUE(h.click(Role::Button, "Start print"));
    h.frames(2);
    ASSERT_TRUE(net.sending);
    EXPECT_TRUE(net.sending->starting);
    EXPECT_EQ(app.machine.status, Status(Status::Message{"Starting part.ctb on Lab"}));
    EXPECT_NE(h.find(Role::Label, "Starting Lab"), nullptr);  // the send card above
    // The call is made outside the frame, so the test waits up to 10 s for it to arrive. Only then
    // does a count of 1 mean something.
    ASSERT_TRUE(links->wait_held(network::ScriptedLinks::Call::StartPrint, 1, 10s));
    EXPECT_EQ(links->count(network::ScriptedLinks::Call::StartPrint), 1U);
    // Lets the held call finish before the network is torn down.
    links->release(network::ScriptedLinks::Call::StartPrint);
}

TEST_F(StageNoticeFrames, RepairAllStartsOneRepairPerListedModel) {
    add(app.doc.scene, "a.stl", 0, 6);
    add(app.doc.scene, "b.stl", 0, 2);
    add(app.doc.scene, "hidden.stl", 0, 2, false);
    draw();
    EXPECT_NE(h.find(Role::Label, "2 models on this plate are broken"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Repair all"));
    // The hidden model gets no job: the button works on the same list that the title counts.
    EXPECT_EQ(app.doc.repairs.jobs.size(), 2U);
    h.frames(2);
    EXPECT_EQ(h.find(Role::Button, "Repair all"), nullptr);
}

TEST_F(StageNoticeFrames, KeepAsItIsPutsTheCardAwayForGood) {
    const auto a = add(app.doc.scene, "a.stl", 0, 6);
    draw();
    EXPECT_NE(h.find(Role::Button, "Repair"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Keep as it is"));
    h.frames(2);
    // Keeping only notes the id. The model and its diagnostics stay as they were.
    EXPECT_EQ(app.doc.repairs.settled, (Ids{a}));
    EXPECT_EQ(h.find(Role::Button, "Keep as it is"), nullptr);
}

TEST_F(StageNoticeFrames, MessageAsksForItsRepaintAndPutAwayEmptiesAFailure) {
    app.machine.status = Status::Readings{"Supports placed", {{"1.2 ml", Trend::Higher}, {"34 tips", Trend::Same}}};
    // This runs the frame itself instead of calling draw(), to read the record of the very first
    // one, where the message is new and nearly all of its 4 s remain.
    const auto& f = h.frame([this] {
        quorvel_app::panels::Window w = app.window();
        notice::ui(w, stage);
    });
    ASSERT_TRUE(f.repaint_in());
    EXPECT_LE(*f.repaint_in(), 4.0);
    EXPECT_GT(*f.repaint_in(), 3.9);
    h.frames(2);
    const Node& item = node(Role::Label, "1.2 ml");
    const ImRect item_rect(item.x, item.y, item.x + item.width, item.y + item.height);
    // The colour is looked for inside the item's own rectangle, so the same colour elsewhere on
    // the stack can't satisfy the check. It marks the item with Trend::Higher.
    EXPECT_TRUE(h.has_colour(quorvel_app::ui::paint::to_imgui({239, 91, 75, 255}), &item_rect));
    EXPECT_EQ(h.find(Role::Button, "Put away"), nullptr);
    h.advance(4.2);
    EXPECT_EQ(h.find(Role::Label, "Supports placed"), nullptr);

    app.machine.status = Status::Failed{"cannot write the file"};
    h.frames(2);
    ASSERT_TRUE(h.click(Role::Button, "Put away"));
    // The button empties the status itself and does not only hide the card; a failure has no time
    // limit that would end it.
    EXPECT_TRUE(app.machine.status.idle());
}

// The status line rests on "Ready" whenever no card stands: an idle status, and a
// message once its four seconds are up; any card puts it away.
TEST_F(StageNoticeFrames, ReadyStandsWhereNoCardIsShown) {
    draw();
    const Node* ready = h.find(Role::Label, "Ready");
    ASSERT_NE(ready, nullptr);
    EXPECT_NEAR(ready->x + ready->width / 2, stage.GetCenter().x, 0.5F);
    EXPECT_LT(ready->y + ready->height, stage.Max.y);
    // With the stage's bottom at 540, the line has to lie between y = 480 and 540.
    EXPECT_GT(ready->y, stage.Max.y - 60);
    EXPECT_FALSE(h.frame().repaint_in());  // it asks for no frames of its own

    app.machine.status = Status::Message{"Supports placed"};
    h.frames(2);
    EXPECT_EQ(h.find(Role::Label, "Ready"), nullptr);
    h.advance(4.2);
    h.frames(2);
    EXPECT_NE(h.find(Role::Label, "Ready"), nullptr);

    app.machine.slicing.job = job::SliceJob::replaying({});
    h.frames(2);
    EXPECT_EQ(h.find(Role::Label, "Ready"), nullptr);
}

// A message quotes names from files and printers ("{file} is on {printer}"): the card
// shows their control characters escaped, on one line.
TEST_F(StageNoticeFrames, NamesInTheCardsShowTheirControlCharactersEscaped) {
    app.machine.network.sent = network::Sent{.label = "Bench", .name = "evil\n\x1b]0;t\x07.ctb"};
    app.machine.status = Status::Message{"Saved E\x1b]0;t\x07\nerror: x"};
    draw();
    EXPECT_NE(h.find(Role::Label, "evil\\u{a}\\u{1b}]0;t\\u{7}.ctb is on Bench"), nullptr);
    EXPECT_NE(h.find(Role::Label, "Saved E\\u{1b}]0;t\\u{7}\\u{a}error: x"), nullptr);
    EXPECT_EQ(h.find(Role::Label, "Saved E\x1b]0;t\x07\nerror: x"), nullptr);
}

TEST_F(StageNoticeFrames, ALongMessageIsCutToTheStackWidth) {
    stage = ImRect(100, 40, 500, 540);  // 400 wide: w = 304
    const std::string text(200, 'w');
    app.machine.status = Status::Failed{text};
    draw();
    // The node keeps the full 200 letters as its name though the drawn text is cut, so the lookup
    // works and the width below is that of the cut text.
    const Node& label = node(Role::Label, text);  // named whole
    const Node& put_away = node(Role::Button, "Put away");
    const ImGuiWindow* layer = ImGui::FindWindowByName("##stage_notices");
    ASSERT_NE(layer, nullptr);
    EXPECT_FLOAT_EQ(layer->Size.x, 304);
    // The cut text and the square stay inside the card's margins.
    EXPECT_GT(label.x, layer->Pos.x + 10);
    EXPECT_LT(label.x + label.width, put_away.x);
    EXPECT_LE(put_away.x + put_away.width, layer->Pos.x + 304 - 10 + 0.01F);
}

}  // namespace

namespace {

TEST_F(StageNoticeFrames, OnlyABarWithoutProgressKeepsTheFramesComing) {
    app.machine.slicing.job = job::SliceJob::replaying({});
    app.machine.slicing.job->done = 42;
    app.machine.slicing.job->total = 100;
    draw();
    EXPECT_FALSE(h.frame().repaint_in());  // a known fraction stands still
    // With the total back at 0 there is no fraction, so the bar has to move to show life. It asks
    // for the next frame at once, hence a wait of 0.
    app.machine.slicing.job->total = 0;
    h.frames(2);
    const auto next = h.frame().repaint_in();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 0.0);
}

TEST_F(StageNoticeFrames, TheBrokenTitleShowsEveryDefectOnHover) {
    const auto a = add(app.doc.scene, "a.stl", 0, 6);
    // The first model now has two kinds of defect and the second one, which makes three tooltip
    // lines from two models.
    app.doc.scene.find(a)->summary.diagnostics.degenerate_faces = 3;
    add(app.doc.scene, "b.stl", 0, 2);
    draw();
    ASSERT_TRUE(h.hover(Role::Label, "2 models on this plate are broken"));
    // A tooltip may wait for the pointer to rest, so time passes before it is looked for.
    h.advance(0.5);
    // This is the name Dear ImGui itself gives its first tooltip window, so it depends on the
    // library. The library also keeps windows that are no longer shown, which is why Active is
    // checked as well.
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->Active);
    // The three lines stack in the tooltip: taller than two rows of text.
    EXPECT_GT(tip->Size.y, 3 * 12.5F);
}

}  // namespace
