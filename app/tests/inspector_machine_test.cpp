// The inspector arms of the Export and Print settings tools and the Export foot: the
// opened file's title and summary, the automatic printer scan, the destination
// picked, the edge-smoothing look, and the foot's reasons, labels and enabled state;
// in pure calls and headless frames.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "core_format/reader.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "net_prusalink/link.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/machine.hpp"
#include "quorvel_app/panels/inspector/opened.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/memory.hpp"

namespace {

namespace inspector = quorvel_app::panels::inspector;
namespace opened = quorvel_app::panels::inspector::opened;
namespace export_ = quorvel_app::panels::inspector::export_;
namespace slice = quorvel_app::panels::slice;
namespace preview = quorvel_app::preview;
using core_format::reader::SlicedFile;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PrinterProfile;
using quorvel_app::panels::printer_card::Chosen;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;

bool has_label(const Headless& h, std::string_view text) { return h.find(Role::Label, text) != nullptr; }
bool has_block(const Headless& h, std::string_view title) { return h.find(Role::CollapsibleHeader, title) != nullptr; }
// Whether some label of the last frame holds `part`.
bool any_label_with(const Headless& h, std::string_view part) {
    // The search is by part of a label, so one call can rule out a whole family of texts: "band"
    // would catch "1 band" as well as "2 bands".
    for (const auto& node : h.tree().nodes()) {
        if (node.role == Role::Label && node.label.find(part) != std::string::npos) return true;
    }
    return false;
}

// ---- Opened file.

TEST(InspectorOpened, TitleIsTheFileName) {
    // A trailing slash is ignored, and a path without a usable last name, such as "/" or one
    // ending in "..", falls back to "Opened file". The byte 0xFF is not valid UTF-8, so the title
    // shows the replacement character U+FFFD, the bytes EF BF BD. The literals are split after the
    // escape because a hex escape takes in every hex digit that follows, and the "b" of the name
    // is one.
    const std::pair<std::string, std::string> cases[] = {
        {"/prints/part.goo", "part.goo"},
        {"/prints/part.goo/", "part.goo"},
        {"part.ctb", "part.ctb"},
        {"/prints/a\xff" "b.ctb", "a\xEF\xBF\xBD" "b.ctb"},
        {"", "Opened file"},
        {"/prints/..", "Opened file"},
        {"/", "Opened file"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(opened::title(path), title) << path;
}

// 3599 is 59 x 60 + 59, the last value without an hours part. 90061 is 25 x 3600 + 60 + 1: hours
// run on past a day instead of turning into days. The leading part is not padded, but the parts
// after it have two digits, hence "0m00s" and "1h00m00s".
TEST(InspectorOpened, PrintTimeTurnsToHoursAtAnHour) {
    EXPECT_EQ(opened::print_time(3599), "59m59s");
    EXPECT_EQ(opened::print_time(3600), "1h00m00s");
    EXPECT_EQ(opened::print_time(0), "0m00s");
    EXPECT_EQ(opened::print_time(90061), "25h01m01s");
}

TEST(InspectorOpened, SummaryRowsOfAFullHeader) {
    // Sets the fields that the bare header of the next test leaves out, so that the optional rows
    // appear too. The volume is in cubic millimetres and the row in millilitres: 12345 / 1000 =
    // 12.345.
    SlicedFile f{.format = "ctb",
                 .version = 4,
                 .machine = "Saturn",
                 .slicer = "Quorvel",
                 .resin = "Grey",
                 .width_px = 7680,
                 .height_px = 4320,
                 .display_mm = core_format::reader::DisplaySize{.width = 165.12F, .height = 92.88F},
                 .layer_height_mm = 0.05F,
                 .exposure_s = 2.5F,
                 .bottom_exposure_s = 30,
                 .bottom_layers = 5,
                 .grey_steps = 16,
                 .print_time_s = 3600,
                 .volume_mm3 = 12345.0F};
    // The stack's height is read from the layers' own z, here 12.5, and not worked out as 3 x 0.05
    // = 0.15. The uneven last step is what tells the two apart.
    f.layers = {{.z_mm = 0.05F}, {.z_mm = 0.1F}, {.z_mm = 12.5F}};
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Format", ".ctb v4"},
        {"Machine", "Saturn"},
        {"Slicer", "Quorvel"},
        {"Resin", "Grey"},
        {"Panel", "7680 x 4320 px, 165.12 x 92.88 mm"},
        {"Stack", "3 layers, 12.500 mm tall"},
        {"Layer height", "0.0500 mm"},
        {"Exposure", "2.50 s, 30.00 s for the first 5"},
        {"Greys", "16"},
        {"Print time", "1h00m00s"},
        {"States", "12.345 ml of resin"},
    };
    const auto rows = opened::summary(f);
    // This has to be fatal: the loop indexes the rows by the length of the wanted list, and a
    // shorter result would be read past its end.
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i].label, want[i].first);
        EXPECT_EQ(rows[i].value, want[i].second) << want[i].first;
    }
}

TEST(InspectorOpened, SummaryOfABareHeader) {
    // With these fields unset, the rows Machine, Slicer, Resin, Print time and States drop out
    // entirely instead of showing blanks or zeros. Exposure and Greys stay, even though this
    // header gives no value for them.
    const SlicedFile empty{.format = "goo", .width_px = 1920, .height_px = 1080, .layer_height_mm = 0.05F};
    const auto rows = opened::summary(empty);
    std::vector<std::string> labels;
    for (const auto& r : rows) labels.emplace_back(r.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Format", "Panel", "Stack", "Layer height", "Exposure", "Greys"}));
    // Without a version the format is the bare extension, where the full header gave ".ctb v4". In
    // the same way the panel row below ends after the pixels when there is no display size.
    EXPECT_EQ(rows[0].value, ".goo");
    EXPECT_EQ(rows[1].value, "1920 x 1080 px");
    EXPECT_EQ(rows[2].value, "0 layers, 0.000 mm tall");

    // No top recorded above 0: the count times the layer height.
    SlicedFile flat = empty;
    // Default entries carry no recorded height, so the fallback applies: 4 x 0.05 = 0.200. Index 2
    // is the Stack row in the order checked above.
    flat.layers.assign(4, core_format::reader::LayerEntry{});
    EXPECT_EQ(opened::summary(flat)[2].value, "4 layers, 0.200 mm tall");
}

TEST(InspectorOpened, BlockShowsTheRowsAndTheHintWithoutPanelSize) {
    Headless h(Headless::Options{.width = 420, .height = 900});
    AppState app;
    // Replaces the whole preview source each time, so the two openings differ in nothing but the
    // display size and no state of the first file is left for the second.
    const auto open = [&](std::optional<core_format::reader::DisplaySize> size) {
        preview::ReadFile f;
        f.name = "/prints/part.goo";
        f.header = SlicedFile{.format = "goo", .width_px = 1920, .height_px = 1080, .display_mm = size};
        f.header.layers = {{.z_mm = 0.05F}};
        app.machine.preview.source = preview::Source{.layer_count = 1, .content = std::move(f)};
    };
    const auto draw = [&] {
        auto w = app.window();
        inspector::export_body(w);
    };

    open(core_format::reader::DisplaySize{.width = 120, .height = 67.5F});
    h.frame(draw);
    EXPECT_TRUE(has_block(h, "part.goo"));
    // The block is headed by the title of the open file, the last part of its path, in place of
    // the general heading. Sending is still offered below it.
    EXPECT_FALSE(has_block(h, "The file"));
    EXPECT_TRUE(has_block(h, "Send to a printer"));
    EXPECT_TRUE(has_label(h, "1920 x 1080 px, 120.00 x 67.50 mm"));
    EXPECT_FALSE(has_label(h, opened::NO_PANEL_SIZE));

    // Same pixels, no size in millimetres: the panel row loses its second half and the hint
    // appears. Both must come from the new frame, since the first one had neither.
    open(std::nullopt);
    h.frame(draw);
    EXPECT_TRUE(has_label(h, "1920 x 1080 px"));
    EXPECT_TRUE(has_label(h, opened::NO_PANEL_SIZE));
}

// ---- Export body: scan and destination.

TEST(InspectorExport, AutomaticScanAtMostEveryThirtySecondsAndLookAgainAtOnce) {
    Headless h(Headless::Options{.width = 400, .height = 900});
    AppState app;
    auto& net = app.machine.network;
    // Drawing the body is enough to start the first scan; nothing is clicked. Later steps only
    // move the clock, and the counts show that advancing it also runs the body again.
    h.frame([&] {
        auto w = app.window();
        inspector::export_body(w);
    });
    // Both checks are fatal because the next line dereferences the scan time, which is the base
    // for the comparisons that follow.
    ASSERT_EQ(net.scans_started, 1U);
    ASSERT_TRUE(net.last_scan);
    const double first = *net.last_scan;
    // The frame loop takes each scan's (empty) result in.
    const auto finish_scan = [&] {
        // Polls until the scan's result has been taken in and net.scan is empty. The deadline runs
        // on the real clock, not on the headless one that h.advance moves, so a scan that never
        // ends fails the test after ten seconds instead of hanging it.
        quorvel_app::status::Status status;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (net.scan && std::chrono::steady_clock::now() < deadline) net.poll(status);
        ASSERT_FALSE(net.scan);
    };
    // The running scan must be out of the way first, because a scan in progress holds back the
    // next automatic one, as the end of this test shows.
    finish_scan();

    // The two steps straddle the limit: 29.5 s is still too early, and 29.5 + 0.6 = 30.1 s is due.
    h.advance(29.5);
    EXPECT_EQ(net.scans_started, 1U);
    EXPECT_EQ(*net.last_scan, first);
    h.advance(0.6);
    EXPECT_EQ(net.scans_started, 2U);
    // Not an equality: the scan starts in the first frame drawn after it is due, so its time can
    // lie a little beyond 30 s.
    EXPECT_GE(*net.last_scan, first + 30);
    finish_scan();

    // "Look again" does not wait, and does not move the automatic scan's time.
    const double second = *net.last_scan;
    // Hardly any time has passed since the second scan, so only the button can explain the third.
    // As the recorded time stays put, asking by hand does not put off the next automatic scan.
    ASSERT_TRUE(h.click(Role::Button, "Look again"));
    EXPECT_EQ(net.scans_started, 3U);
    EXPECT_EQ(*net.last_scan, second);
    finish_scan();

    // Not while a scan runs.
    auto [tx, rx] = quorvel_app::job::channel<printer_link::scan::Found>();
    // A receiver on which nothing is ever sent stands for a scan that stays unfinished; tx lives
    // to the end of the test. The 31 s that follow would otherwise be enough for an automatic
    // scan.
    net.scan.emplace(std::move(rx));
    h.advance(31);
    EXPECT_EQ(net.scans_started, 3U);
    EXPECT_EQ(*net.last_scan, second);
}

TEST(InspectorExport, DestinationIsKeptUnderThePrinterIdAsTheMachinesAddress) {
    quorvel_app::network::Network net;
    // One address has a leading space and the other a trailing one. The choice must keep the text
    // exactly as the machine has it, since a trimmed copy would no longer be equal to the
    // machine's own address.
    net.machines = {{.name = "Lab", .address = " 10.0.0.2", .board = std::nullopt},
                    {.name = "Bay", .address = "10.0.0.9 ", .board = "board-1"}};
    // Bound to no printer profile: nowhere to keep it.
    export_::keep_destination(net, Chosen{Chosen::Machine{"10.0.0.9 "}});
    EXPECT_TRUE(net.chosen.empty());

    // The bound printer's id is the key of the chosen map, so each printer profile can remember a
    // destination of its own.
    net.bound = "printer-a";
    export_::keep_destination(net, Chosen{Chosen::Machine{"10.0.0.9 "}});
    EXPECT_EQ(net.chosen, (std::map<std::string, std::string>{{"printer-a", "10.0.0.9 "}}));
    // Compares pointers: the lookup must give the entry inside net.machines itself, not an equal
    // copy.
    EXPECT_EQ(net.chosen_machine(), &net.machines[1]);
    // A second choice under the same id replaces the first, so the map still holds one entry.
    export_::keep_destination(net, Chosen{Chosen::Machine{" 10.0.0.2"}});
    EXPECT_EQ(net.chosen_machine(), &net.machines[0]);

    // This choice opens a sheet and is not a destination: the sheet's id is set, and the machine
    // kept for the printer stays as it was.
    export_::keep_destination(net, Chosen{Chosen::Open{"prusa:10.0.0.2"}});
    EXPECT_EQ(net.sheet, "prusa:10.0.0.2");
    EXPECT_EQ(net.chosen, (std::map<std::string, std::string>{{"printer-a", " 10.0.0.2"}}));
}

// ---- Print settings.

TEST(InspectorPrintSettings, EdgeLookOfTheNumbers) {
    struct Case {
        bool aa;
        std::uint8_t levels;
        std::uint8_t blur;
        std::optional<std::uint8_t> look;
    };
    // Columns are anti-aliasing, grey levels, blur and the expected look. With anti-aliasing off
    // the look is 0 whatever the other numbers say. With it on, only the exact pairs 4/0, 0/0 and
    // 0/2 are looks 1, 2 and 3. Near misses such as 8/0 or 0/1 give no look, so that numbers set
    // by hand are not shown as one of the choices.
    const Case cases[] = {
        {false, 4, 0, 0}, {false, 0, 3, 0}, {true, 4, 0, 1},          {true, 0, 0, 2},
        {true, 0, 2, 3},  {true, 4, 2, std::nullopt}, {true, 8, 0, std::nullopt}, {true, 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        quorvel_app::slicing::Slicing s;
        s.anti_alias = c.aa;
        s.grey_levels = c.levels;
        s.blur_px = c.blur;
        // The casts in the message matter: a std::uint8_t would be streamed as a character, not as
        // a number.
        EXPECT_EQ(quorvel_app::panels::inspector::layers::look_of(s), c.look)
            << c.aa << " " << int(c.levels) << " " << int(c.blur);
    }
}

TEST(InspectorPrintSettings, HeadingsAndTheirTrailingTexts) {
    Headless h(Headless::Options{.width = 400, .height = 900});
    AppState app;
    // Four levels without blur is look 1 of the table above, the one whose trailing text names its
    // levels.
    app.machine.slicing.anti_alias = true;
    app.machine.slicing.grey_levels = 4;
    app.machine.slicing.blur_px = 0;
    const auto draw = [&] {
        auto w = app.window();
        inspector::print_body(w);
    };
    h.frame(draw);
    for (const char* title : {"Layers", "Exposure", "By height", "Edge smoothing", "Waiting", "Motion"}) {
        EXPECT_TRUE(has_block(h, title)) << title;
    }
    EXPECT_TRUE(has_label(h, "this session"));
    EXPECT_TRUE(has_label(h, "4 levels"));
    // No exposure bands are set yet, so no count may appear, not even one of zero.
    EXPECT_FALSE(any_label_with(h, "band"));

    // Two changes are checked in one frame: the list of bands brings up its count, and zero grey
    // levels with no blur, which is look 2, takes the levels text away.
    app.machine.slicing.exposure.resize(2);
    app.machine.slicing.grey_levels = 0;
    h.frame(draw);
    EXPECT_TRUE(has_label(h, "2 bands"));
    EXPECT_FALSE(any_label_with(h, "levels"));
}

// ---- Export foot.

// A slicing state that may slice the shown plate: a printer with a resin and one
// visible model (without a mesh, so that a real slice is refused at once).
void ready(AppState& app) {
    // A default profile is enough: its output format is .goo, which the button labels below rely
    // on.
    app.machine.slicing.printer = PrinterProfile{};
    app.machine.slicing.resin_chosen = true;
    app.doc.scene.objects.push_back(quorvel_app::testing::model_of(1, nullptr));
}

TEST(InspectorExportFoot, RefusalsInTheirOrder) {
    using quorvel_app::slicing::Slicing;
    AppState app;
    // Evaluated anew at each call, so every change to the scene or the settings below is seen at
    // once. When several reasons apply, only the first in order is returned, which lets the test
    // clear them one by one.
    const auto reason = [&] { return slice::refusal(app.doc.scene, app.machine.slicing); };
    EXPECT_EQ(reason(), "Pick a machine to know the panel to slice for.");

    // No resin beats an empty plate.
    app.machine.slicing.printer = PrinterProfile{};
    EXPECT_EQ(reason(), "Add a resin to this printer: an exposure is measured on your machine.");

    app.machine.slicing.resin_chosen = true;
    EXPECT_EQ(reason(), "Nothing visible on the plate to slice.");
    // A hidden model, or one on another plate, does not count; picks do not matter.
    auto hidden = quorvel_app::testing::model_of(1, nullptr);
    hidden.visible = false;
    auto elsewhere = quorvel_app::testing::model_of(2, nullptr);
    // Plates are counted from 0, so this model lies on the second plate while the first is shown.
    elsewhere.plate = 1;
    app.doc.scene.plates.emplace_back("Plate 2");
    app.doc.scene.objects = {hidden, elsewhere};
    // Picks the model on the other plate, to prove that a selection cannot make up for an empty
    // shown plate.
    app.doc.scene.selection = {2};
    EXPECT_EQ(reason(), "Nothing visible on the plate to slice.");

    // The one model that counts is not selected, and it is enough to lift the refusal.
    app.doc.scene.objects.push_back(quorvel_app::testing::model_of(3, nullptr));
    EXPECT_EQ(reason(), std::nullopt);

    // Sets two conflicts with the firmware at once, exposure by height and adaptive layers. The
    // exposure is reported first, and clearing it below brings out the layer height.
    app.machine.slicing.exposure.resize(1);
    app.machine.slicing.adaptive = core_slicer::adaptive::AdaptiveSettings{};
    app.machine.slicing.printer->firmware = {.per_layer_settings = false, .variable_layer_height = false};
    EXPECT_EQ(reason(), "This printer reads the header alone, so exposure cannot vary by height.");
    app.machine.slicing.exposure.clear();
    EXPECT_EQ(reason(), "This printer steps the plate by the header's layer height.");
    // Per-layer settings are still off here; with no exposure bands left, that alone is no reason
    // to refuse.
    app.machine.slicing.printer->firmware.variable_layer_height = true;
    EXPECT_EQ(reason(), std::nullopt);
}

// Draws the foot alone, without the body above it. The tests change the app between runs, and each
// run builds a fresh window on it, so the next frame shows the change.
class InspectorExportFootFrames : public ::testing::Test {
protected:
    InspectorExportFootFrames() : h(Headless::Options{.width = 360, .height = 400}) {}
    void run() {
        h.frame([this] {
            auto w = app.window();
            // The window gets a pointer, so the environment is a member of the fixture and
            // outlives every frame, including those that a click brings about.
            w.environment = &environment;
            inspector::export_action(w);
        });
    }
    const quorvel_app::ui::access::Node* button(std::string_view label) { return h.find(Role::Button, label); }

    Headless h;
    AppState app;
    // Must be declared before environment: members are initialised in order of declaration, and
    // the initialiser below copies this pointer. Sharing it lets a test script the answers and
    // read the requests of the very object the app uses.
    std::shared_ptr<quorvel_app::platform::dialogs::ScriptedDialogs> dialogs =
        std::make_shared<quorvel_app::platform::dialogs::ScriptedDialogs>();
    quorvel_app::app::Environment environment = [this] {
        quorvel_app::app::Environment e;
        e.dialogs = dialogs;
        return e;
    }();
};

TEST_F(InspectorExportFootFrames, StartThePrintWhenAPrintWaits) {
    ready(app);
    // The print starts on the bound machine, under its current label.
    auto& net = app.machine.network;
    // The link, the machine and the name table must all agree on the address, as that is how the
    // label of the sent file leads back to a printer.
    net.prusas = {{.link = net_prusalink::link::Link::api_key("10.0.0.2", "k"), .firmware = std::nullopt}};
    net.machines = {{.name = "Saturn", .address = "10.0.0.2", .board = std::nullopt}};
    net.names = {{"prusa:10.0.0.2", "Saturn"}};
    // A file that was sent and waits to be started takes over the foot: the slice button gives way
    // to the start button.
    net.sent = quorvel_app::network::Sent{.label = "Saturn", .name = "part.goo"};
    run();
    ASSERT_NE(button("Start the print"), nullptr);
    EXPECT_EQ(button("Slice to .goo"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Start the print"));
    EXPECT_EQ(app.machine.status.text(), "Starting part.goo on Saturn");
}

TEST_F(InspectorExportFootFrames, ReasonGreysTheButtonAndShowsUnderIt) {
    run();
    // No printer is picked, so there is no format to name and the label stops at the dot. The
    // button is still drawn, only disabled.
    const auto* b = button("Slice to .");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->enabled);
    EXPECT_TRUE(has_label(h, "Pick a machine to know the panel to slice for."));
}

TEST_F(InspectorExportFootFrames, LabelFollowsTheFormatAndTheScope) {
    ready(app);
    // The extension comes from the printer's output format. Setting the default format again below
    // returns the label to .goo.
    app.machine.slicing.printer->output = OutputFormat{.kind = OutputFormat::Kind::Sl1s};
    run();
    ASSERT_NE(button("Slice to .sl1s"), nullptr);
    EXPECT_TRUE(button("Slice to .sl1s")->enabled);

    // Every plate chosen, but only one plate: still this plate.
    app.machine.slicing.printer->output = OutputFormat{};
    // The scope lives in the interface's memory, not in the app state; true means every plate. It
    // has no effect until there is a second plate.
    h.kit().memory().put<bool>(export_::scope_id(), true);
    run();
    EXPECT_NE(button("Slice to .goo"), nullptr);

    // The new plate is empty and is counted all the same: the label gives the number of plates,
    // not of those with models.
    app.doc.scene.plates.emplace_back("Plate 2");
    run();
    EXPECT_NE(button("Slice all 2 plates to .goo"), nullptr);

    h.kit().memory().put<bool>(export_::scope_id(), false);
    run();
    EXPECT_NE(button("Slice to .goo"), nullptr);
}

TEST_F(InspectorExportFootFrames, BusyWhileSlicingOrSending) {
    ready(app);
    // The presence of a job is what disables the button; this one replays an empty list and slices
    // nothing.
    app.machine.slicing.job = quorvel_app::job::SliceJob::replaying({});
    run();
    ASSERT_NE(button("Slice to .goo"), nullptr);
    EXPECT_FALSE(button("Slice to .goo")->enabled);
    // The refusals are sentences with a full stop, so a search for "." would find whichever one
    // was shown.
    EXPECT_FALSE(any_label_with(h, "."));  // no hint line: being busy is no reason

    // Clears the job before the sending starts, so that the sending alone accounts for the
    // disabled button.
    app.machine.slicing.job.reset();
    app.machine.network.sending = quorvel_app::network::SendJob{};
    run();
    EXPECT_FALSE(button("Slice to .goo")->enabled);

    app.machine.network.sending.reset();
    run();
    EXPECT_TRUE(button("Slice to .goo")->enabled);
}

TEST_F(InspectorExportFootFrames, ClickHandsThePlateToSlicing) {
    ready(app);
    app.machine.slicing.file_name = "  my part ";
    // The answer has to be queued before the click, which asks for it.
    dialogs->answer(std::filesystem::path("/out/my part.goo"));
    run();
    ASSERT_TRUE(h.click(Role::Button, "Slice to .goo"));
    // The typed name, trimmed, is proposed in the save dialog.
    ASSERT_EQ(dialogs->requests().size(), 1U);
    // Trimming takes only the outer blanks and leaves the one between the words. The extension is
    // added from the format.
    EXPECT_EQ(dialogs->requests()[0].proposed_name, "my part.goo");
    // The model has no mesh, so slicing itself refuses the plate, on the status line.
    EXPECT_EQ(app.machine.status.text(), "cannot slice into /out/my part.goo: nothing visible on the plate to slice");
    EXPECT_FALSE(app.machine.slicing.job);
}

TEST(InspectorSlice, TheTypedNameIsTheBaseName) {
    AppState app;
    auto& s = app.machine.slicing;
    // The model is named so that the second check can tell a fallback to its name from any other
    // text.
    app.doc.scene.objects.push_back(quorvel_app::testing::model_of(1, nullptr));
    app.doc.scene.objects.back().name = "bracket";
    s.file_name = "  my part ";
    EXPECT_EQ(slice::base_name(app.doc.scene, s), "my part");
    // A blank name: the model's.
    s.file_name = " \t";
    EXPECT_EQ(slice::base_name(app.doc.scene, s), "bracket");
}

}  // namespace
