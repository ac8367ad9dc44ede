// The Check tool: the verdict's words, the risk rows and their detail texts, the
// categories and the peel readings on measurements built by hand and on one the
// engine takes of a plate with a floating cube; "Support every island" on that plate;
// and in headless frames the blocks, the card's click, the fixes, the category
// control, the list and its clicks.

#include "quorvel_app/panels/inspector/check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app_state.hpp"
#include "core_analysis/stack.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/machine.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/state/preview_steps.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

namespace inspector = quorvel_app::panels::inspector;
namespace check = quorvel_app::panels::inspector::check;
namespace preview = quorvel_app::preview;
namespace scene = quorvel_app::scene;
using check::Filter;
using check::Row;
using core_analysis::stack::AtLayer;
using core_analysis::stack::Kind;
using core_analysis::stack::Measured;
using core_analysis::stack::Risk;
using printer_profiles::printer::PrinterProfile;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using quorvel_app::workspace::Tool;

// The place on the plate matters only to the tests that stand supports under an island; the others
// leave it at the origin.
Risk island(std::uint64_t layer, float area = 1, float x = 0, float y = 0) {
    return Risk{.kind = Kind::Island, .layer = layer, .x_mm = x, .y_mm = y, .area_mm2 = area};
}
Risk hanging(std::uint64_t layer, float area = 1) { return Risk{.kind = Kind::Hanging, .layer = layer, .area_mm2 = area}; }
// The stress and the offset of the pull come before the area, because most of the tests care about
// those two and leave the area at 2 mm2.
Risk neck(std::uint64_t layer, float stress, float lever, float area = 2) {
    return Risk{.kind = Kind::Neck, .layer = layer, .area_mm2 = area, .stress_mpa = stress, .lever_mm = lever};
}
Risk peel_at(std::uint64_t layer, float pull) { return Risk{.kind = Kind::Peel, .layer = layer, .pull = pull}; }
// The volume is given in mm3, while the texts show millilitres: 1500 becomes 1.50 ml.
Risk cup(std::uint64_t layer, float area, float volume) {
    return Risk{.kind = Kind::SuctionCup, .layer = layer, .area_mm2 = area, .volume_mm3 = volume};
}
// The width is stored as the risk's diameter.
Risk thin(std::uint64_t layer, float width) { return Risk{.kind = Kind::Thin, .layer = layer, .diameter_mm = width}; }

// A measurement holding islands and peels only, through the lists `risks` reads.
Measured measured_with(std::vector<Risk> islands, std::vector<Risk> peels = {}, std::vector<Risk> hanging_parts = {}) {
    // The hardest pull and the widest step are left unset, so the Peel block reads "measuring" for
    // a measurement made this way.
    Measured m;
    m.islands = std::move(islands);
    m.peels = std::move(peels);
    m.hanging = std::move(hanging_parts);
    return m;
}

// A printer, the live cut of `layers` layers 0.05 mm apart as the preview's source,
// and `measured` kept as taken for it with the printer's panel and the wanted
// settings.
void keep(AppState& app, Measured measured, std::size_t layers = 20) {
    auto& s = app.machine.slicing;
    // The printer has to be in place before panel_of is dereferenced below.
    s.printer = PrinterProfile{};
    s.printer_id = "printer-a";
    auto& p = app.machine.preview;
    // The fingerprint is the same 77 as the source in the measurement's key below. The two must
    // stay equal, or the measurement would belong to another cut.
    preview::LiveStack live{.fingerprint = 77};
    // Each layer is cut at half its height: layer 0 at 0.025 mm, layer 1 at 0.075 mm, layer 3 at
    // 0.175 mm.
    for (std::size_t i = 0; i < layers; ++i) live.windows.middles.push_back(0.025F + 0.05F * static_cast<float>(i));
    p.source = preview::Source{.layer_count = layers, .content = std::move(live)};
    p.layer_count = layers;
    // The key takes the wanted settings and the panel as they are at this moment. A test that
    // wants an outdated measurement changes the slicing settings after this call.
    p.measurement = preview::Measurement{
        .key = preview::MeasureKey{.source = 77, .settings = p.wanted, .raster = *preview::panel_of(s)},
        .measured = std::move(measured)};
}

bool has_label(const Headless& h, std::string_view text) { return h.find(Role::Label, text) != nullptr; }
bool has_block(const Headless& h, std::string_view title) { return h.find(Role::CollapsibleHeader, title) != nullptr; }
bool has_button(const Headless& h, std::string_view label) { return h.find(Role::Button, label) != nullptr; }

// An empty prefix counts all nodes of the role, since every label starts with the empty string.
std::size_t count_role(const Headless& h, Role role, std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& node : h.tree().nodes()) {
        if (node.role == role && node.label.starts_with(prefix)) ++n;
    }
    return n;
}

// ---- Words.

TEST(CheckWords, CountPhrasesTitlesAndExplanations) {
    // Only exactly 1 takes the singular, so 0 reads "0 islands".
    EXPECT_EQ(check::count_phrase(1, "island", "islands"), "1 island");
    EXPECT_EQ(check::count_phrase(0, "island", "islands"), "0 islands");
    EXPECT_EQ(check::count_phrase(3, "layer", "layers"), "3 layers");
    EXPECT_EQ(check::removed_title(0), "No islands to take out");
    EXPECT_EQ(check::removed_title(1), "1 island taken out of the file");
    EXPECT_EQ(check::removed_title(4), "4 islands taken out of the file");
    EXPECT_EQ(check::summary(1, 1), "1 issue on 1 layer");
    EXPECT_EQ(check::summary(3, 2), "3 issues on 2 layers");

    struct Case {
        Risk risk;
        const char* title;
        const char* text;
    };
    // A risk's layers count from 0 and the words from 1, so island(0) is on "layer 1". The values
    // are rounded for reading: a stress of 7.4 to 7, an offset of 3.26 to 3.3, a pull of 41.6 to
    // 42. The width 0.125 lies exactly between two steps and comes out as 0.12.
    const Case cases[] = {
        {island(0, 1.234F), "Unsupported island on layer 1",
         "An island of 1.23 mm2 cures over nothing: it sticks to the film and stays in the vat. Support it, or remove "
         "it."},
        {hanging(9, 4.5F), "Part left hanging on layer 10",
         "An island under it was taken out, so 4.50 mm2 here hangs over nothing and the rest of that part with it. "
         "Support it."},
        // The neck's area first, then its stress, then the offset of the pull.
        {neck(4, 7.4F, 3.26F, 2.5F), "Weak neck on layer 5",
         "The neck under it, 2.50 mm2, takes about 7 MPa from a pull 3.3 mm off to one side. Support it nearer its "
         "middle."},
        {peel_at(19, 41.6F), "Hard peel on layer 20",
         "The film pulls on this layer with about 42 N. Tilt the model, hollow it, or lift slower."},
        {cup(2, 30.4F, 1500), "Suction cup on layer 3",
         "A hole of 30 mm2 holding 1.50 ml is sealed from below, so each lift pulls on it. A drain hole lets the air "
         "in."},
        {thin(7, 0.125F), "Thin section on layer 8",
         "A section 0.12 mm across stands over a millimetre tall. It may not form; thicken it if it matters."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check::verdict_title(c.risk), c.title);
        EXPECT_EQ(check::explanation(c.risk), c.text) << c.title;
    }
    // A part left hanging is as grave as an island and gets the same red; a suction cup is only a
    // warning.
    EXPECT_EQ(check::tone_of(Kind::Hanging), check::RED);
    EXPECT_EQ(check::tone_of(Kind::SuctionCup), check::AMBER);
}

// ---- Rows.

TEST(CheckRows, NeighboursJoinOnLayerCategoryAndHanging) {
    struct Case {
        const char* what;
        std::vector<Risk> risks;
        std::vector<std::string> details;  // the rows' detail texts, in order
    };
    // Areas are summed over a joined row: 1.5 + 2.25 = 3.75. Stress and width are not summed; the
    // worst one is shown, so necks of 6, 9.4 and 8 MPa read 9 MPa. Two cups give 30 + 12.25 =
    // 42.25, shown as 42.2, while whole areas such as 40 have no decimals. An island and a hanging
    // part on one layer stay in separate rows, as their texts differ.
    const Case cases[] = {
        {"one island", {island(3, 1.5F)}, {"island \u00B7 1.50 mm2"}},
        {"two islands and a cup on one layer", {island(2, 1.5F), island(2, 2.25F), cup(2, 40, 30)},
         {"2 islands \u00B7 3.75 mm2", "suction cup \u00B7 40 mm2"}},
        {"an island and a part left hanging on one layer", {island(2, 1), hanging(2, 2)},
         {"island \u00B7 1.00 mm2", "hangs over nothing \u00B7 2.00 mm2"}},
        {"two parts left hanging: joined, the same text", {hanging(6, 1), hanging(6, 2.5F)},
         {"hangs over nothing \u00B7 3.50 mm2"}},
        // The largest stress of the three.
        {"three necks", {neck(5, 6, 1), neck(5, 9.4F, 2), neck(5, 8, 3)}, {"3 levers \u00B7 9 MPa"}},
        {"one neck shows its offset", {neck(5, 7.4F, 3.26F)}, {"lever \u00B7 3.3 mm \u00B7 7 MPa"}},
        // The smaller width is the larger strength.
        {"two thin sections", {thin(8, 0.12F), thin(8, 0.05F)}, {"2 thin \u00B7 0.05 mm"}},
        {"one thin section", {thin(8, 0.125F)}, {"thin \u00B7 0.12 mm"}},
        {"peels", {peel_at(4, 31.4F)}, {"peel \u00B7 31 N"}},
        {"two cups", {cup(1, 30, 25), cup(1, 12.25F, 40)}, {"2 suction cups \u00B7 42.2 mm2"}},
        // Only neighbours join: the island, a cup between, the island again.
        {"separated by another category", {island(2, 1), cup(2, 30, 25), island(2, 2)},
         {"island \u00B7 1.00 mm2", "suction cup \u00B7 30 mm2", "island \u00B7 2.00 mm2"}},
        {"the same kind on two layers", {island(2, 1), island(3, 1)},
         {"island \u00B7 1.00 mm2", "island \u00B7 1.00 mm2"}},
    };
    for (const Case& c : cases) {
        // Rows are made in one pass over the list as it comes: a risk joins the row before it or
        // starts a new one. The order of the risks therefore decides what can join.
        const std::vector<Row> rows = check::rows(c.risks);
        std::vector<std::string> details;
        for (const Row& r : rows) details.push_back(check::row_detail(r));
        EXPECT_EQ(details, c.details) << c.what;
    }

    // The fields behind the texts: the count, the sum, the tone, the category.
    const std::vector<Row> rows = check::rows(std::vector<Risk>{island(2, 1.5F), island(2, 2.25F), cup(2, 40, 30)});
    ASSERT_EQ(rows.size(), 2U);
    // For islands only the count and the summed area are filled in; the strength keeps its
    // default.
    EXPECT_EQ(rows[0], (Row{.layer = 2, .count = 2, .tone = check::RED, .total = 3.75F, .category = Filter::Islands}));
    // For a cup the total is its area, 40 mm2, and the strength is its volume, 30 mm3.
    EXPECT_EQ(rows[1], (Row{.layer = 2, .count = 1, .tone = check::AMBER, .total = 40, .strongest = 30,
                            .category = Filter::Cups}));
    EXPECT_EQ(check::row_title(rows[0]), "Layer 3");

    // An equal strength keeps the details of the first.
    const std::vector<Row> equal = check::rows(std::vector<Risk>{neck(1, 8, 1.5F), neck(1, 8, 4)});
    ASSERT_EQ(equal.size(), 1U);
    // Both necks have a stress of 8, and the offset stays 1.5 instead of turning to 4. Only a
    // larger strength may replace the details of a row.
    EXPECT_EQ(equal[0].detail_a, 1.5F);
}

TEST(CheckFacts, CategoriesLayersAndTheChoice) {
    // Four risks give three rows: the two islands on layer 4 join, while layer 9 holds an island
    // and a peel, which do not. The rows stand on two different layers.
    Measured m = measured_with({island(4, 1), island(4, 2), island(9, 1)}, {peel_at(9, 40)});
    m.islands_removed = 2;
    const check::Facts f = check::facts_of(m);
    EXPECT_EQ(f.risks.size(), 4U);
    ASSERT_TRUE(f.worst);
    EXPECT_EQ(f.worst->layer, 4U);
    // Islands already taken out are counted on their own and do not add to the four issues.
    EXPECT_EQ(f.removed, 2U);
    EXPECT_EQ(f.rows.size(), 3U);
    EXPECT_EQ(f.layers, 2U);
    EXPECT_EQ(f.summary, "4 issues on 2 layers");
    // These counts are of risks and not of rows: three islands, though they fill only two rows,
    // and one peel.
    EXPECT_EQ(f.present, (std::array<std::size_t, 5>{3, 0, 1, 0, 0}));
    EXPECT_EQ(f.islands, 3U);

    // A stored category that is not present falls back to All.
    EXPECT_EQ(check::choice(f, std::nullopt), Filter::All);
    EXPECT_EQ(check::choice(f, Filter::Peel), Filter::Peel);
    // No neck is in this measurement, so showing Levers would leave the list empty; the choice
    // goes back to All.
    EXPECT_EQ(check::choice(f, Filter::Levers), Filter::All);
    EXPECT_EQ(check::shown_rows(f, Filter::All).size(), 3U);
    ASSERT_EQ(check::shown_rows(f, Filter::Peel).size(), 1U);
    EXPECT_EQ(check::shown_rows(f, Filter::Peel)[0].layer, 9U);

    const check::Facts one = check::facts_of(measured_with({island(0)}));
    EXPECT_EQ(one.summary, "1 issue on 1 layer");
}

// ---- Peel.

TEST(CheckPeel, EachPairSaysMeasuringOnItsOwn) {
    Measured only_step;
    // Only the widest step is set. The hardest pull is a separate optional, so one pair of rows
    // can be ready while the other still says "measuring".
    only_step.widest_step = AtLayer{.layer = 11, .value = 12.6F};
    auto rows = check::peel(only_step);
    const std::vector<std::pair<std::string, std::string>> step_only = {
        {"Hardest pull", "measuring"}, {"Pulls like a disc of", "measuring"}, {"Widest step", "layer 12"},
        {"Grows by", "13 mm2"}};
    // The rows come in a fixed order: the pull's layer, its disc, the step's layer, its growth.
    // The layer index 11 reads "layer 12", and 12.6 is rounded to 13 mm2.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].label, step_only[i].first);
        EXPECT_EQ(rows[i].value, step_only[i].second) << rows[i].label;
    }

    // A disc of 10 mm: A = 25π, and the root term is R / 2 = 2.5, so it pulls with
    // 25π × (0.00195 + 0.0002847 × 2.5) = 0.20905 N.
    Measured only_pull;
    only_pull.hardest_pull = AtLayer{.layer = 0, .value = 0.20905F};
    rows = check::peel(only_pull);
    EXPECT_EQ(rows[0].value, "layer 1");
    EXPECT_EQ(rows[1].value, "10.0 mm");
    EXPECT_EQ(rows[2].value, "measuring");
    EXPECT_EQ(rows[3].value, "measuring");

    // No disc pulls with zero or less, so the diameter has to end at 0.0 and not come from the
    // root of a negative number.
    for (const float none : {0.0F, -3.0F}) {
        only_pull.hardest_pull->value = none;
        EXPECT_EQ(check::peel(only_pull)[1].value, "0.0 mm") << none;
    }
}

// ---- The preview's layer.

TEST(CheckShowLayer, ClampsToTheSourceAndStopsPlaying) {
    AppState app;
    auto& p = app.machine.preview;
    p.playing = true;
    p.shown = 7;
    // Without a source there is no layer to go to, so the request for 30 ends at 0 and the earlier
    // 7 is not kept either.
    check::show_layer(p, 30);
    EXPECT_EQ(p.shown, 0U) << "no source";
    EXPECT_FALSE(p.playing);

    keep(app, Measured{}, 20);
    // With 20 layers the last index is 19, so 19 is kept as it is and 30 is brought down to 19.
    for (const auto& [layer, shown] : {std::pair<std::uint64_t, std::size_t>{0, 0}, {12, 12}, {19, 19}, {30, 19}}) {
        // Set again in each round, because the call before it has just stopped the playing.
        p.playing = true;
        check::show_layer(p, layer);
        EXPECT_EQ(p.shown, shown) << layer;
        EXPECT_FALSE(p.playing);
    }
}

// ---- Frames.

class CheckFrames : public ::testing::Test {
protected:
    // The height can be chosen because the test of the long list needs a far taller frame than the
    // others.
    explicit CheckFrames(float height = 1400) : h(Headless::Options{.width = 380, .height = height}) {}
    void run() {
        // The window is built inside the drawn function, so each frame reads the state as it is
        // then. The clicks that follow a run() act on this same body.
        h.frame([this] {
            auto w = app.window();
            inspector::check_body(w);
        });
    }

    Headless h;
    AppState app;
};

TEST_F(CheckFrames, CheckingUntilAMeasurementIsAtHand) {
    run();
    EXPECT_TRUE(has_block(h, "Checking"));
    EXPECT_TRUE(has_label(h, check::IDLE_NOTE));
    EXPECT_FALSE(has_block(h, "Verdict"));
    EXPECT_FALSE(has_block(h, "Peel"));

    // A measurement taken for another panel is not this printer's.
    keep(app, Measured{});
    // Changed after `keep`, so the stored key still holds the panel from before. With the old and
    // the new panel unequal, the measurement is passed over.
    app.machine.slicing.grey_levels = 8;
    // The job has no work behind it and stays unanswered. It is there so that the note changes
    // from the idle one to the one for a measurement under way.
    app.machine.preview.measuring.emplace(preview::Measuring{
        .key = {},
        .job = quorvel_app::job::measure::MeasureJob(
            quorvel_app::job::channel<quorvel_app::job::measure::MeasureOutcome>().second, {})});
    run();
    EXPECT_TRUE(has_block(h, "Checking"));
    EXPECT_TRUE(has_label(h, check::READING_NOTE));
    EXPECT_FALSE(has_block(h, "Verdict"));
}

TEST_F(CheckFrames, NothingFoundIsAGreyCardWithoutButtonsOrIssues) {
    keep(app, Measured{});
    // Both values differ from their defaults, so that any effect of the click at the end would
    // show.
    app.machine.preview.shown = 5;
    app.machine.preview.playing = true;
    run();
    EXPECT_TRUE(has_block(h, "Verdict"));
    EXPECT_TRUE(has_block(h, "Peel"));
    EXPECT_FALSE(has_block(h, "Issues"));
    EXPECT_FALSE(has_block(h, "Checking"));
    EXPECT_TRUE(has_label(h, check::NOTHING_TITLE));
    EXPECT_TRUE(has_label(h, check::NOTHING_TEXT));
    EXPECT_EQ(h.label_after("Hardest pull"), "measuring");
    // The card is no button, and no fix is offered.
    EXPECT_FALSE(has_button(h, check::NOTHING_TITLE));
    // Stricter than looking for the known labels: the whole body must hold no button at all.
    for (const auto& node : h.tree().nodes()) EXPECT_NE(node.role, Role::Button) << node.label;
    // A click on it changes nothing.
    const auto* title = h.find(Role::Label, check::NOTHING_TITLE);
    ASSERT_NE(title, nullptr);
    const ImVec2 c = Headless::centre(*title);
    // The card is only a label here and h.click goes by role, so the pointer is moved and pressed
    // by hand at the middle of the title.
    h.move(c.x, c.y);
    h.press();
    h.release();
    // Gives a late reaction to the click some frames to show before the state is read.
    h.frames(3);
    EXPECT_EQ(app.machine.preview.shown, 5U);
    EXPECT_TRUE(app.machine.preview.playing);
}

TEST_F(CheckFrames, TheCardShowsTheRisksLayerClampedAndStopsPlaying) {
    struct Case {
        Risk risk;
        std::size_t source_layers;
        const char* title;
        std::size_t shown;
    };
    // In the last case the risk lies on layer index 30 of a source with 20 layers. The title still
    // names the risk's own layer, 31, while the preview stops at its last one, index 19.
    const Case cases[] = {
        {island(0), 20, "Unsupported island on layer 1", 0},
        {peel_at(12, 40), 20, "Hard peel on layer 13", 12},
        {peel_at(30, 40), 20, "Hard peel on layer 31", 19},
    };
    for (const Case& c : cases) {
        Measured m;
        // Each measurement holds a single risk, so that one is certain to be the one on the card.
        if (c.risk.kind == Kind::Island) m.islands = {c.risk};
        else m.peels = {c.risk};
        keep(app, std::move(m), c.source_layers);
        // Put back for each case, since the click before it moved the layer and stopped the
        // playing.
        app.machine.preview.shown = 5;
        app.machine.preview.playing = true;
        run();
        ASSERT_TRUE(h.click(Role::Button, c.title)) << c.title;
        EXPECT_EQ(app.machine.preview.shown, c.shown) << c.title;
        EXPECT_FALSE(app.machine.preview.playing) << c.title;
    }
}

TEST_F(CheckFrames, FixesFollowTheSettingsAndTheRisks) {
    struct Case {
        const char* what;
        bool remove;
        std::uint32_t passes;
        Measured measured;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    Measured removed_two = measured_with({}, {}, {hanging(5, 2)});
    // Two islands are already out and one part is left hanging. The button then reads "Remove the
    // next 1 island": it counts what still hangs and not what was removed.
    removed_two.islands_removed = 2;
    Measured removed_one = measured_with({}, {peel_at(3, 40)});
    removed_one.islands_removed = 1;
    // With removal off, the fixes offer to remove the islands; with it on, they say what was taken
    // out and offer to put it back. The line about further layers appears from one pass on, so
    // "And 0 more" must never show. Supporting needs an island or a hanging part, so the case with
    // only a peel left does not offer it.
    const Case cases[] = {
        {"two islands, not removed", false, 0, measured_with({island(2), island(2)}),
         {"Remove 2 islands", "Support every island"},
         {"Put the islands back", "No islands to take out", "Drill the suction cups"}},
        {"one island", false, 0, measured_with({island(2)}), {"Remove 1 island", "Support every island"}, {}},
        {"removed, a part left hanging", true, 0, std::move(removed_two),
         {"2 islands taken out of the file", "Remove the next 1 island", "Put the islands back",
          "Support every island"},
         {"Remove 1 island", "And 0 more of what stood on them."}},
        {"removed, nothing hanging, one pass", true, 1, std::move(removed_one),
         {"1 island taken out of the file", "And 1 layer more of what stood on them.", "Put the islands back"},
         {"Support every island"}},
        {"removed, nothing taken out", true, 3, Measured{},
         {"No islands to take out", "And 3 layers more of what stood on them.", "Put the islands back"},
         {"Remove the next 1 island"}},
    };
    for (const Case& c : cases) {
        // The cases share one app, so both settings are written for every case, and before the
        // measurement is kept.
        app.machine.slicing.remove_islands = c.remove;
        app.machine.slicing.hanging_passes = c.passes;
        keep(app, c.measured);
        run();
        for (const auto& text : c.shown) {
            // The lists mix button labels with plain text, so either role counts as shown.
            EXPECT_TRUE(has_button(h, text) || has_label(h, text)) << c.what << ": " << text;
        }
        for (const auto& text : c.hidden) {
            EXPECT_FALSE(has_button(h, text) || has_label(h, text)) << c.what << ": " << text;
        }
    }
}

TEST_F(CheckFrames, PressesChangeTheCheckSettings) {
    auto& s = app.machine.slicing;
    // The presses below change settings only. No measuring runs in this test, so each new
    // measurement is put in by hand.
    keep(app, measured_with({island(2), island(3)}));
    run();
    ASSERT_TRUE(h.click(Role::Button, "Remove 2 islands"));
    EXPECT_TRUE(s.remove_islands);
    // The first removal takes the islands alone, without any layer of what stood on them.
    EXPECT_EQ(s.hanging_passes, 0U);

    // The next measurement: one island taken out, what stood on it hangs.
    Measured next = measured_with({island(3)}, {}, {hanging(4, 2)});
    next.islands_removed = 1;
    // One island is left and one part hangs. The number on the next button comes from the hanging
    // part.
    keep(app, std::move(next));
    run();
    ASSERT_TRUE(h.click(Role::Button, "Remove the next 1 island"));
    EXPECT_EQ(s.hanging_passes, 1U);
    h.frame();  // the hint of one more layer now stands above the button
    ASSERT_TRUE(h.click(Role::Button, "Remove the next 1 island"));
    // Each press adds a single pass, from 0 to 1 to 2, although the measurement has not changed in
    // between.
    EXPECT_EQ(s.hanging_passes, 2U);
    EXPECT_TRUE(h.button_mentions("Takes one layer more off each part left hanging"));

    ASSERT_TRUE(h.click(Role::Button, "Put the islands back"));
    EXPECT_FALSE(s.remove_islands);
    // Both settings go back together, so that a later removal starts again without extra passes.
    EXPECT_EQ(s.hanging_passes, 0U);
}

TEST_F(CheckFrames, DrillTheSuctionCupsLeavesForDrain) {
    Measured m;
    // A cup of zero area and zero volume is in the measurement's list but does not count as a
    // risk, and the fix follows the risks.
    m.cups.push_back(core_analysis::cups::Cup{});
    keep(app, std::move(m));
    run();
    // A sealed hole below the floor of 25 mm2 and 20 mm3 is no risk.
    EXPECT_FALSE(has_button(h, "Drill the suction cups"));

    Measured risky;
    // 40 mm2 and 300 mm3 are over both limits. The assertion below makes sure of that before the
    // frame is looked at.
    risky.cups.push_back(core_analysis::cups::Cup{.area_mm2 = 40, .volume_mm3 = 300});
    ASSERT_EQ(risky.risks().size(), 1U);
    keep(app, std::move(risky));
    // Set to the opposite of what the press should leave behind, so that both the change of tool
    // and the opening of the inspector are seen.
    app.view.inspector_open = false;
    app.tool = Tool::Check;
    run();
    EXPECT_TRUE(has_label(h, "Suction cup on layer 1"));
    // A cup is no island, so this fix has nothing to offer here.
    EXPECT_FALSE(has_button(h, "Support every island"));
    ASSERT_TRUE(h.click(Role::Button, "Drill the suction cups"));
    EXPECT_EQ(app.tool, Tool::Drain);
    EXPECT_TRUE(app.view.inspector_open);
}

TEST_F(CheckFrames, SupportEveryIslandOnTheFirstLayerFindsNoUnderside) {
    scene::Scene& sc = app.doc.scene;
    // The box stands on the plate, and its island lies on layer 0 at the box's middle, (15, 15).
    // There is no room under it for a support.
    quorvel_app::testing::add_box(sc, {10, 10, 0}, {20, 20, 10});
    keep(app, measured_with({island(0, 4, 15, 15)}));
    // A copy from before the press. Comparing it shows that no "Islands" group is made when no
    // support finds a place.
    const auto groups = app.tools.supports.groups;
    run();
    ASSERT_TRUE(h.click(Role::Button, "Support every island"));
    EXPECT_EQ(app.machine.status.text(), "No island had an underside to stand a support on");
    EXPECT_EQ(app.tools.supports.groups, groups);
    EXPECT_TRUE(sc.objects.front().supports.points.empty());
}

TEST(CheckSupportEveryIsland, NothingWithoutAPrinterOrTheLiveCut) {
    AppState app;
    // The box hangs 5 mm over the plate, and the risk below points at its middle, (15, 15).
    quorvel_app::testing::add_box(app.doc.scene, {10, 10, 5}, {20, 20, 10});
    const std::vector<Risk> risks = {island(3, 4, 15, 15)};
    // An opened sliced file as the source.
    app.machine.slicing.printer = PrinterProfile{};
    // The printer is set here but the layers come from an opened file, not from a cut of the
    // scene's models, so there is nothing to place supports by.
    quorvel_app::testing::open_layers(app.layers, app.machine.preview, 20, 0);
    auto w = app.window();
    check::support_every_island(w, risks);
    // No printer.
    app.machine.slicing.printer.reset();
    keep(app, Measured{});
    // `keep` puts in a printer of its own, so it is taken out again after the call. What is left
    // is a live cut without a printer.
    app.machine.slicing.printer.reset();
    check::support_every_island(w, risks);
    // Neither refusal says anything in the status, and the single group of a fresh state is
    // untouched.
    EXPECT_EQ(app.machine.status.text(), "");
    EXPECT_EQ(app.tools.supports.groups.size(), 1U);
    EXPECT_TRUE(app.doc.scene.objects.front().supports.points.empty());
}

TEST_F(CheckFrames, OneRiskReadsSingularWithoutTheControl) {
    keep(app, measured_with({island(3, 1)}));
    run();
    EXPECT_TRUE(has_block(h, "Issues"));
    EXPECT_TRUE(has_label(h, "1 issue on 1 layer"));
    // The control is drawn only when the risks fall into two categories or more.
    EXPECT_EQ(count_role(h, Role::RadioButton, ""), 0U);
    EXPECT_EQ(count_role(h, Role::Button, "Layer "), 1U);
    // A row is one button whose label joins the title and the detail text with a comma.
    EXPECT_TRUE(has_button(h, "Layer 4, island \u00B7 1.00 mm2"));

    // Risks of one category only: no control, every row listed.
    keep(app, measured_with({island(3), island(5), island(6)}));
    run();
    EXPECT_EQ(count_role(h, Role::RadioButton, ""), 0U);
    // The three islands lie on layers that do not repeat, so none of them join and each has its
    // row.
    EXPECT_EQ(count_role(h, Role::Button, "Layer "), 3U);
}

TEST_F(CheckFrames, CategoryControlFiltersAndFallsBackToAll) {
    Measured m = measured_with({island(2), island(2), island(5)}, {peel_at(5, 40)});
    // The layer that is shown comes from the risk itself, 7, and reads "Layer 8". The key 1 under
    // which the neck is stored plays no part in it.
    m.necks[1] = neck(7, 9, 2);
    keep(app, m);
    run();
    for (const char* segment : {"All", "Islands 3", "Levers 1", "Peel 1"}) {
        EXPECT_NE(h.find(Role::RadioButton, segment), nullptr) << segment;
    }
    // All and the three categories that are present. A category without risks gets no segment.
    EXPECT_EQ(count_role(h, Role::RadioButton, ""), 4U);
    EXPECT_TRUE(h.find(Role::RadioButton, "All")->selected);
    // The segments count risks and the list counts rows: five risks make four rows, because the
    // two islands on layer 3 share one.
    EXPECT_EQ(count_role(h, Role::Button, "Layer "), 4U);

    ASSERT_TRUE(h.click(Role::RadioButton, "Levers 1"));
    // The click changes the choice; the filtered list and the selected segment are read from a
    // frame drawn after it.
    h.frame();
    EXPECT_TRUE(h.find(Role::RadioButton, "Levers 1")->selected);
    EXPECT_EQ(count_role(h, Role::Button, "Layer "), 1U);
    EXPECT_TRUE(has_button(h, "Layer 8, lever \u00B7 2.0 mm \u00B7 9 MPa"));

    // The neck is gone: All again, without a word, and the stored choice stays.
    Measured without = measured_with({island(2), island(2), island(5)}, {peel_at(5, 40)});
    keep(app, without);
    run();
    EXPECT_TRUE(h.find(Role::RadioButton, "All")->selected);
    // The rows are now islands on layers 3 and 6 and the peel on layer 6.
    EXPECT_EQ(count_role(h, Role::Button, "Layer "), 3U);
    // With the neck back the stored choice shows again.
    keep(app, m);
    run();
    EXPECT_TRUE(h.find(Role::RadioButton, "Levers 1")->selected);

    // One category left: no control, and the stored choice left as it was.
    keep(app, measured_with({island(2)}));
    run();
    // With the control hidden, the stored Levers must not be overwritten by All. The next run,
    // with the neck back, shows whether it was kept.
    EXPECT_EQ(count_role(h, Role::RadioButton, ""), 0U);
    keep(app, m);
    run();
    EXPECT_TRUE(h.find(Role::RadioButton, "Levers 1")->selected);
}

TEST_F(CheckFrames, TheShownLayersRowIsTintedAndAClickShowsARowsLayer) {
    keep(app, measured_with({island(2), island(6)}, {peel_at(9, 40)}));
    // Index 6 is the second island, so its row reads "Layer 7".
    app.machine.preview.shown = 6;
    app.machine.preview.playing = true;
    run();
    const auto* shown = h.find(Role::Button, "Layer 7, island \u00B7 1.00 mm2");
    const auto* other = h.find(Role::Button, "Layer 3, island \u00B7 1.00 mm2");
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(shown->selected);
    EXPECT_FALSE(other->selected);
    // The colour searches are limited to one row each, since the same colours can stand elsewhere
    // in the body.
    const ImRect shown_rect(shown->x, shown->y, shown->x + shown->width, shown->y + shown->height);
    const ImRect other_rect(other->x, other->y, other->x + other->width, other->y + other->height);
    const ImU32 tint = quorvel_app::ui::paint::to_imgui({25, 12, 6, 26});
    const ImU32 accent_light = quorvel_app::ui::paint::to_imgui({255, 177, 132, 255});
    EXPECT_TRUE(h.has_colour(tint, &shown_rect));
    EXPECT_TRUE(h.has_colour(accent_light, &shown_rect));
    EXPECT_FALSE(h.has_colour(tint, &other_rect));
    // A row that is not shown keeps the colour of its kind; the shown one has the light accent
    // instead.
    EXPECT_TRUE(h.has_colour(quorvel_app::ui::paint::to_imgui(check::RED), &other_rect));

    // Clicking the shown row keeps the layer and stops playing.
    ASSERT_TRUE(h.click(Role::Button, "Layer 7, island \u00B7 1.00 mm2"));
    EXPECT_EQ(app.machine.preview.shown, 6U);
    EXPECT_FALSE(app.machine.preview.playing);
    ASSERT_TRUE(h.click(Role::Button, "Layer 10, peel \u00B7 40 N"));
    // A row can be clicked whether or not it is the shown one; this press moves the preview to
    // index 9, "Layer 10".
    EXPECT_EQ(app.machine.preview.shown, 9U);
}

class CheckLongList : public CheckFrames {
protected:
    // High enough for the 200 listed rows and the blocks above them to be laid out at once.
    CheckLongList() : CheckFrames(8200) {}
};

TEST_F(CheckLongList, TwoHundredRowsThenTheRestCounted) {
    std::vector<Risk> islands;
    // One island on each of the layers 1 to 250, so no two join and there are 250 rows. The source
    // gets 300 layers, so all of them lie inside it.
    for (std::uint64_t i = 0; i < 250; ++i) islands.push_back(island(i + 1));
    keep(app, measured_with(std::move(islands)), 300);
    run();
    EXPECT_EQ(count_role(h, Role::Button, "Layer "), 200U);
    // The first 200 rows are indices 1 to 200, which read "Layer 2" to "Layer 201". "Layer 202" is
    // the first one left out.
    EXPECT_TRUE(has_button(h, "Layer 201, island \u00B7 1.00 mm2"));
    EXPECT_FALSE(has_button(h, "Layer 202, island \u00B7 1.00 mm2"));
    EXPECT_TRUE(has_label(h, "and 50 more layers"));
    // The summary counts all the risks, not only the rows that are listed.
    EXPECT_TRUE(has_label(h, "250 issues on 250 layers"));
}

// ---- The engine's measurement of a plate with a floating cube.

class CheckMeasured : public ::testing::Test {
protected:
    // An upper limit for slow machines; measure() returns as soon as the measurement is there.
    static constexpr auto PATIENCE = std::chrono::minutes(2);

    CheckMeasured() {
        auto& s = app.machine.slicing;
        PrinterProfile printer;
        // A small panel of 0.1 mm pixels keeps the measuring quick.
        printer.display = {.width_px = 800, .height_px = 500, .width_mm = 80, .height_mm = 50, .grey_floor = 0};
        s.set_printer(printer, "small");
        s.set_layer_height(0.1F);
        app.tool = Tool::Check;
        // This cube stands on the plate, so it should give no island. The second one is 4 mm wide
        // and floats between z = 3 and z = 7.
        plate_cube = quorvel_app::testing::add_box(app.doc.scene, {10, 10, 0}, {20, 20, 10});
        floating = quorvel_app::testing::add_box(app.doc.scene, {30, 12, 3}, {34, 16, 7});
        // Adding the boxes may have picked one of them; the tests start with no pick.
        app.doc.scene.selection.clear();
    }

    // Runs the frame loop's preview steps until the measurement for the current
    // settings is kept.
    const Measured* measure() {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        auto parts = app.parts();
        while (std::chrono::steady_clock::now() < deadline) {
            // One round of what the app does between frames: start the work that is wanted, take
            // over a finished cut, take over a finished measurement. Measuring needs the cut
            // first, so it takes several rounds to get there.
            quorvel_app::state::preview_steps::refresh(parts, 2);
            (void)quorvel_app::state::preview_steps::take_preview(parts);
            (void)quorvel_app::state::preview_steps::take_measurement(parts);
            // Gives nothing until a kept measurement fits the current settings, so one that is
            // outdated does not end the loop. The pointer leads into the app's own state and
            // should be read before the preview steps run again.
            if (const Measured* m = inspector::check_measurement(app.machine)) return m;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Time ran out. The tests check for null and print the status text to show how far it got.
        return nullptr;
    }

    AppState app;
    scene::ObjectId plate_cube = 0;
    scene::ObjectId floating = 0;
};

TEST_F(CheckMeasured, TheFloatingCubeIsTheVerdictAndGetsItsSupport) {
    const Measured* m = measure();
    ASSERT_NE(m, nullptr) << app.machine.status.text();
    const check::Facts f = check::facts_of(*m);
    ASSERT_TRUE(f.worst);
    EXPECT_EQ(f.worst->kind, Kind::Island);
    // Layers of 0.1 mm are cut at their middles: the cube's underside at 3 mm first
    // shows in layer 30, cut at 3.05 mm.
    EXPECT_EQ(f.worst->layer, 30U);
    // The island's point is the cube's middle on the plate.
    EXPECT_NEAR(f.worst->x_mm, 32.0F, 0.1F);
    EXPECT_NEAR(f.worst->y_mm, 14.0F, 0.1F);
    // The underside is 4 × 4 = 16 mm2. The tolerance leaves room for pixels at the edges: one row
    // of 0.1 mm pixels along a 4 mm side is 0.4 mm2.
    EXPECT_NEAR(f.worst->area_mm2, 16.0F, 1.0F);
    EXPECT_EQ(f.islands, 1U);
    ASSERT_FALSE(f.rows.empty());
    EXPECT_EQ(f.rows[0].category, Filter::Islands);
    EXPECT_EQ(check::verdict_title(*f.worst), fmt::format("Unsupported island on layer {}", f.worst->layer + 1));

    // The chosen group's stored profile takes the edited one first; then "Islands"
    // is made with a copy of it.
    auto& tool = app.tools.supports;
    // Changes the profile being edited only; the copy stored in the chosen group still has the old
    // name until the press.
    tool.profile.name = "edited";
    auto w = app.window();
    check::support_every_island(w, f.risks);
    EXPECT_EQ(app.machine.status.text(), "Stood 1 support in Islands");
    ASSERT_EQ(tool.groups.size(), 2U);
    EXPECT_EQ(tool.groups[0].profile.name, "edited");
    EXPECT_EQ(tool.groups[1].name, "Islands");
    EXPECT_EQ(tool.groups[1].profile.name, "edited");
    // The supports go into the new group, but the user's chosen group stays the first.
    EXPECT_EQ(tool.active, 0U);
    const auto& points = app.doc.scene.find(floating)->supports.points;
    ASSERT_EQ(points.size(), 1U);
    EXPECT_EQ(points[0].group, 1U);
    // On the cube's underside, under the island's point.
    EXPECT_NEAR(points[0].contact.z, 3.0F, 1e-3F);
    EXPECT_NEAR(points[0].contact.x, 32.0F, 0.5F);
    EXPECT_NEAR(points[0].contact.y, 14.0F, 0.5F);
    // The cube on the plate has no island and must get nothing.
    EXPECT_TRUE(app.doc.scene.find(plate_cube)->supports.points.empty());

    // A second press adds to the same group and leaves the chosen group's profile.
    tool.profile.name = "edited again";
    check::support_every_island(w, f.risks);
    EXPECT_EQ(tool.groups.size(), 2U);
    // The stored profile stays "edited": it takes over the edited one when the new group is made,
    // not when the group is already there.
    EXPECT_EQ(tool.groups[0].profile.name, "edited");
    // The same risks were given again and the cube got a second support, so a repeated press adds
    // to what stands and does not replace it.
    EXPECT_EQ(app.doc.scene.find(floating)->supports.points.size(), 2U);
    EXPECT_EQ(app.doc.scene.find(floating)->supports.points[1].group, 1U);
}

// Once the plate is emptied the live cut of its models goes too, so the layer view and
// the plate card read no layers and no measurement of models that are gone.
TEST_F(CheckMeasured, AnEmptiedPlateDropsTheLiveCutOfItsModels) {
    // There must be a finished cut and measurement first, or the checks below would pass on a
    // preview that never held anything.
    ASSERT_NE(measure(), nullptr) << app.machine.status.text();
    ASSERT_GT(app.machine.preview.layer_count, 0U);
    app.doc.scene.remove(plate_cube);
    app.doc.scene.remove(floating);
    auto parts = app.parts();
    quorvel_app::state::preview_steps::refresh(parts, 2);
    const auto& p = app.machine.preview;
    // One refresh drops the source, the layer count, the measurement and any job together, so
    // nothing in the preview speaks of the removed models.
    EXPECT_FALSE(p.source.has_value());
    EXPECT_EQ(p.layer_count, 0U);
    EXPECT_FALSE(p.measurement.has_value());
    EXPECT_FALSE(p.job.has_value());
    EXPECT_EQ(inspector::check_measurement(app.machine), nullptr);
    // A frame later nothing has started again.
    quorvel_app::state::preview_steps::refresh(parts, 2);
    // The empty plate also must not count as a change that calls for a new cut.
    EXPECT_FALSE(p.source.has_value());
    EXPECT_FALSE(p.job.has_value());
}

}  // namespace
