// The Hollow tool's inspector: the lattice figure with its fallbacks, the infill
// walls, the density that keeps its bits, the figures of "Already done" over hand-made
// and engine-made hollows, the running line; in headless frames the Shell, Infill and
// Keep solid blocks, Model scope's own blocker size, "Already done" with its notes,
// buttons and drainage lines, the running view with Cancel, and the foot's start.

#include "quorvel_app/panels/inspector/hollow.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/hollow.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/hollow.hpp"
#include "quorvel_app/job/trapped.hpp"
#include "quorvel_app/panels/inspector.hpp"
#include "quorvel_app/state/outcomes.hpp"
#include "quorvel_app/undo.hpp"

namespace {

namespace ih = quorvel_app::panels::inspector::hollow;
namespace inspector = quorvel_app::panels::inspector;
namespace jh = quorvel_app::job::hollow;
namespace scene = quorvel_app::scene;
using core_geometry::math::Vec3;
using printer_profiles::settings::HollowMode;
using printer_profiles::settings::HollowState;
using printer_profiles::settings::InfillPattern;
using printer_profiles::settings::InfillSettings;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::testing::keys::BACKSPACE;
using quorvel_app::testing::keys::ENTER;
using quorvel_app::ui::access::Role;
using quorvel_app::workspace::Tool;

// Stand for numbers that are no real measure. NaN compares unequal even to itself, so the tables
// below name the finite fallback they expect and never NaN itself.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A box model on the shown plate, not selected; its id.
scene::ObjectId add_box(scene::Scene& s, Vec3 low, Vec3 high) {
    // The selection is emptied so that the targets are the visible models of the plate. A test
    // that wants fewer targets sets the selection after its last box, since another call here
    // would wipe it.
    const scene::ObjectId id = quorvel_app::testing::add_box(s, low, high);
    s.selection.clear();
    return id;
}

// A built hollow record of these figures (the rest as a hollowing would never leave it).
core_volume::model::Shell shell_of(float cavity_mm3, float voxel_mm, bool coarsened) {
    // What is not set here stays as default-made, so such a record matches no request made from
    // real numbers and reads as stale. Tests of a fresh hollow go through hollow_here instead.
    // Volumes are in mm³, 1000 to the millilitre.
    core_volume::model::Shell shell;
    shell.cavity_mm3 = cavity_mm3;
    shell.voxel_mm = voxel_mm;
    shell.coarsened = coarsened;
    return shell;
}

// ---- Figures.

TEST(InspectorHollowFigures, LatticeEstimateAndItsFallbacks) {
    // The expected figures fit max(b, min(a, c)) held between 0.05 and 0.8, where a is a third of
    // the wall, c is 0.8 / 16^precision and b is sqrt(area / 7,000,000). For a 2 mm wall at
    // precision 0.5 without a target: a = 0.667, c = 0.8 / 4 = 0.2, b = 0.05, so 0.2.
    const struct {
        const char* name;
        float wall;
        float precision;
        // In mm²; 0 means that there is no target to measure, and b then rests at its floor of
        // 0.05.
        double area;
        float lattice;
    } cases[] = {
        // a = 0.667, c = 0.8 / 16 = 0.05, b = sqrt(1 / 700) = 0.0378.
        {"fine and small", 2.0F, 1.0F, 10'000.0, 0.05F},
        // a = 2, c = 0.8, b = 1: the larger model's 1 mm is clamped.
        {"coarse and large", 6.0F, 0.0F, 7'000'000.0, 0.8F},
        // c = 0.8 / 4 = 0.2 below a = 0.667; b is 0.05 without a target.
        {"halfway, no target", 2.0F, 0.5F, 0.0, 0.2F},
        // A third of the wall: 0.9 / 3.
        {"the wall bounds it", 0.9F, 0.0F, 0.0, 0.3F},
        // b = sqrt(630,000 / 7,000,000) = 0.3 wins over the fallback a = 0.05.
        {"a NaN wall falls back to 0.05", NaN, 0.0F, 630'000.0, 0.3F},
        {"a NaN wall on no target", NaN, 0.0F, 0.0, 0.05F},
        {"a negative wall", -1.0F, 0.0F, 0.0, 0.05F},
        {"an infinite wall", INF, 0.0F, 0.0, 0.05F},
        // b falls back to 0.05; a = 0.1.
        {"a NaN area", 0.3F, 0.0F, std::nan(""), 0.1F},
        {"an infinite area", 6.0F, 0.0F, std::numeric_limits<double>::infinity(), 0.8F},
        {"a negative area", 0.3F, 0.0F, -5.0, 0.1F},
        // Precision past 1 counts as 1; a NaN precision leaves the wall's third.
        {"precision past 1", 6.0F, 2.0F, 0.0, 0.05F},
        {"a NaN precision", 0.9F, NaN, 0.0, 0.3F},
    };
    for (const auto& c : cases) {
        // Compared within a few units in the last place, since the figures come through divisions
        // and roots. The row's name tells which case failed.
        EXPECT_FLOAT_EQ(ih::lattice_mm(c.wall, c.precision, c.area), c.lattice) << c.name;
    }
}

// Hive and Grid take the share of the cell that stays open: √0.85 = 0.92195, so Grid leaves 5 ×
// 0.07805 = 0.39023 and Hive 0.866 of that, 0.33796. For Scaffold √0.05 = 0.2236, times 5 is
// 1.118.
TEST(InspectorHollowFigures, InfillWallsOfTheThreePatterns) {
    // Cell 5 mm, density 15 %: Hive 5 × 0.866 × (1 − √0.85), Grid 5 × (1 − √0.85),
    // Scaffold 5 × √0.05.
    const struct {
        InfillPattern pattern;
        double wall;
        const char* shown;
    } cases[] = {{InfillPattern::Hive, 0.33796, "0.34"},
                 {InfillPattern::Grid, 0.39023, "0.39"},
                 {InfillPattern::Scaffold, 1.11803, "1.12"}};
    for (const auto& c : cases) {
        const double w = ih::infill_wall_mm(InfillSettings{.pattern = c.pattern, .size_mm = 5.0F, .density = 0.15F});
        EXPECT_NEAR(w, c.wall, 1e-4) << c.shown;
        // The two-decimal text is checked beside the number because the Infill block prints the
        // wall that way; the frame test further down looks for the same 0.34, 0.39 and 1.12.
        EXPECT_EQ(fmt::format("{:.2f}", w), c.shown);
    }
}

TEST(InspectorHollowFigures, DensityKeepsItsBitsUnlessEditedOrOutOfRange) {
    // The reason for the rule: shown and stored back, 0.0522 would drift.
    const float d = 0.0522F;
    // Guards the test itself: were the trip through percent exact for this value, the first row
    // would pass even if the density were stored back from what is shown.
    ASSERT_NE(d * 100.0F / 100.0F, d);
    const struct {
        const char* name;
        float stored;
        bool edited;
        // The percentage in the row, which counts only when edited is true. In "an edit" the 20
        // becomes 0.2 and the stored 0.0522 is dropped; in the unedited rows it is ignored.
        float shown;
        // A stored density within 0.05 to 0.5 comes back untouched, one outside goes to the nearer
        // end, and NaN goes to the lower end, 0.05.
        float kept;
    } cases[] = {
        {"shown only", d, false, d * 100.0F, d},
        {"the range's ends", 0.5F, false, 50.0F, 0.5F},
        {"an edit", d, true, 20.0F, 0.2F},
        {"above the range", 0.9F, false, 90.0F, 0.5F},
        {"below the range", 0.01F, false, 1.0F, 0.05F},
        {"NaN", NaN, false, NaN, 0.05F},
        {"minus infinity", -INF, false, -INF, 0.05F},
    };
    for (const auto& c : cases) {
        // Compared bit for bit because the rule is about bits: a comparison with a tolerance would
        // accept the very drift that the first row is there to catch.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(ih::kept_density(c.stored, c.edited, c.shown)),
                  std::bit_cast<std::uint32_t>(c.kept))
            << c.name;
    }
}

TEST(InspectorHollowFigures, RunningLine) {
    using P = std::optional<jh::Progress>;
    // Progress holds the models done and the total. The line names the one being worked on, done +
    // 1, held to the total: {2, 3} and {3, 3} both read "model 3 of 3". A single model gets no
    // count, and cancelling outranks any progress.
    const struct {
        bool cancelling;
        P progress;
        const char* line;
    } cases[] = {
        {false, std::nullopt, "Hollowing..."},
        {false, jh::Progress{0, 1}, "Hollowing..."},
        {false, jh::Progress{0, 3}, "Hollowing model 1 of 3"},
        {false, jh::Progress{2, 3}, "Hollowing model 3 of 3"},
        {false, jh::Progress{3, 3}, "Hollowing model 3 of 3"},
        {true, jh::Progress{1, 3}, "Stopping after this model"},
        {true, jh::Progress{0, 1}, "Stopping after this model"},
    };
    for (const auto& c : cases) EXPECT_EQ(ih::running_text(c.cancelling, c.progress), c.line) << c.line;
}

// ---- "Already done" over hand-made hollows.

TEST(InspectorHollowAlready, CountsSavingsAndTheFirstHollowedTargetsLattice) {
    scene::Scene s;
    // Never hollowed, yet a target: it adds its two pockets to the sum and nothing to the count or
    // the savings.
    const auto solid = add_box(s, {0, 0, 0}, {10, 10, 10});
    const auto first = add_box(s, {20, 0, 0}, {30, 10, 10});
    const auto second = add_box(s, {40, 0, 0}, {50, 10, 10});
    const auto hidden = add_box(s, {60, 0, 0}, {70, 10, 10});
    s.find(first)->hollow.built = shell_of(1500, 0.2F, false);
    s.find(second)->hollow.built = shell_of(2500, 0.37F, true);
    s.find(hidden)->hollow.built = shell_of(9000, 0.5F, true);
    // Hidden, so no target. Were it counted, the savings would be 13,000 instead of 1500 + 2500 =
    // 4000, and the pockets 8 instead of 2 + 1 = 3.
    s.find(hidden)->visible = false;
    s.find(solid)->pockets.resize(2);
    s.find(second)->pockets.resize(1);
    s.find(hidden)->pockets.resize(5);
    const HollowState plate = quorvel_app::hollow::fresh_options();

    ih::Already got = ih::already(s, plate);
    EXPECT_EQ(got.hollowed, 2U);
    EXPECT_DOUBLE_EQ(got.saved_mm3, 4000.0);
    // The note comes from the first hollowed target in the scene's order, not from whichever was
    // coarsened: the second one's 0.37 mm stays unsaid here.
    EXPECT_EQ(got.coarsened_mm, std::nullopt) << "the first hollowed target was not coarsened";
    EXPECT_EQ(got.pockets, 3U) << "the hidden model's pockets are not counted";

    // Swapped: the first hollowed target is now the coarsened one.
    std::swap(s.find(first)->hollow.built, s.find(second)->hollow.built);
    got = ih::already(s, plate);
    EXPECT_EQ(got.coarsened_mm, 0.37F);

    // Picking the uncoarsened one alone leaves no note; picking the hidden one leaves
    // no target at all.
    s.selection = {second};
    // After the swap this model carries the uncoarsened record, so it counts as hollowed but gives
    // no note; its one pocket is its own and did not move with the record.
    got = ih::already(s, plate);
    EXPECT_EQ(got.hollowed, 1U);
    EXPECT_EQ(got.coarsened_mm, std::nullopt);
    EXPECT_EQ(got.pockets, 1U);
    s.selection = {hidden};
    // A selection of hidden models alone does not fall back to the whole plate: every figure stays
    // at its default, and nothing is stale.
    EXPECT_EQ(ih::already(s, plate), ih::Already{});
}

TEST(InspectorHollowAlready, BlockersAndMakingSolidAgainWalkTheTargets) {
    scene::Scene s;
    quorvel_app::hollow::HollowTool tool;
    const auto a = add_box(s, {0, 0, 0}, {10, 10, 10});
    const auto b = add_box(s, {20, 0, 0}, {30, 10, 10});
    // Asserted because the counts below rest on each blocker really having been added: two on the
    // first model and one on the second.
    ASSERT_TRUE(s.find(a)->hollow.add_blocker({5, 5, 10}, s.find(a)->transform, 4.0F));
    ASSERT_TRUE(s.find(a)->hollow.add_blocker({5, 5, 0}, s.find(a)->transform, 4.0F));
    ASSERT_TRUE(s.find(b)->hollow.add_blocker({25, 5, 10}, s.find(b)->transform, 4.0F));
    s.find(a)->hollow.built = shell_of(100, 0.2F, false);
    s.find(b)->hollow.built = shell_of(100, 0.2F, false);
    EXPECT_EQ(ih::blockers(s), 3U);

    s.selection = {b};
    ih::clear_blockers(s);
    EXPECT_TRUE(s.find(b)->hollow.blockers.empty());
    // Clearing has to renew the markers along with the list, or the view would go on showing
    // blockers that no longer exist.
    EXPECT_EQ(s.find(b)->hollow.markers, nullptr) << "its markers were made again, of nothing";
    EXPECT_EQ(s.find(a)->hollow.blockers.size(), 2U) << "not a target";
    ASSERT_NE(s.find(a)->hollow.markers, nullptr);

    // Making an unhollowed target solid raises nothing.
    scene::Scene plain;
    // A scene of its own, since both models of the other one are hollowed. The tool starts with
    // its flag down, so a raised flag here could come only from this call.
    add_box(plain, {0, 0, 0}, {10, 10, 10});
    ih::make_solid(plain, tool);
    EXPECT_FALSE(tool.pockets_stale);

    // The selection is still the second model alone. One hollow taken away is enough to raise the
    // flag, while the first model keeps its record.
    ih::make_solid(s, tool);
    EXPECT_FALSE(s.find(b)->hollow.built.has_value());
    EXPECT_TRUE(s.find(a)->hollow.built.has_value()) << "not a target";
    EXPECT_TRUE(tool.pockets_stale) << "the pockets found in its cavity no longer hold";
}

// ---- "Already done" over a hollowing by the engine.

// Hollows the targets of `s` with `plate` as the Hollow button would, on this thread,
// and puts the results in place as the frame loop does.
void hollow_here(scene::Scene& s, const HollowState& plate) {
    // The tasks are read from the scene before anything runs, so the numbers in effect at this
    // moment are the ones the results will later be compared with.
    jh::HollowRequest request{.tasks = jh::hollow_tasks(s, plate), .fields = nullptr, .seen = {},
                              .make_arena = quorvel_app::job::pipeline::make_arena, .available = 2};
    // The receiver is never read, but holding it keeps the channel's other end open while the run
    // sends its reports.
    auto [sender, receiver] = quorvel_app::job::channel<jh::Report>();
    const jh::HollowOutcome outcome = jh::run(request, quorvel_app::job::CancelFlag{}, sender);
    const auto* done = std::get_if<jh::Done>(&outcome);
    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
    // check that the records are there before they build on them.
    ASSERT_NE(done, nullptr);
    for (const jh::Shelled& shelled : done->shelled) {
        scene::SceneObject* o = s.find(shelled.id);
        ASSERT_NE(o, nullptr);
        // The new shell goes in before recut, so that recut works from this result and not from
        // whatever the model held before.
        o->hollow.built = shelled.shell;
        o->hollow.recut();
    }
}

TEST(InspectorHollowAlready, StaleOnceTheNumbersInEffectMoved) {
    scene::Scene s;
    HollowState plate = quorvel_app::hollow::fresh_options();
    // Precision 0 gives the coarsest lattice the wall allows, a third of 2 mm or 0.67 mm, which
    // keeps the engine's part of the test short.
    plate.precision = 0.0F;
    const auto follows = add_box(s, {0, 0, 0}, {20, 20, 20});
    const auto own = add_box(s, {30, 0, 0}, {50, 20, 20});
    // Copied after the precision was set, so the model's own numbers differ from the plate's in
    // the wall alone, 3 mm against 2.
    HollowState mine = plate;
    mine.thickness_mm = 3.0F;
    s.find(own)->own.hollow = mine;
    ASSERT_TRUE(s.find(follows)->hollow.add_blocker({10, 10, 20}, s.find(follows)->transform, 4.0F));
    hollow_here(s, plate);
    // Stops here if the hollowing failed inside the helper; otherwise the checks below would speak
    // of models without a record.
    ASSERT_TRUE(s.find(follows)->hollow.built && s.find(own)->hollow.built);
    EXPECT_FALSE(ih::already(s, plate).stale) << "just hollowed, with its blocker and its own numbers";

    // The plate's infill numbers do not count while the infill is off.
    plate.infill.size_mm = 9.0F;
    EXPECT_FALSE(ih::already(s, plate).stale);

    // The own numbers hold for their model: a wall change on the plate touches the
    // other model only.
    plate.thickness_mm = 2.5F;
    s.selection = {own};
    EXPECT_FALSE(ih::already(s, plate).stale);
    s.selection = {follows};
    EXPECT_TRUE(ih::already(s, plate).stale);
    plate.thickness_mm = 2.0F;
    // Back at 2 mm the note goes away without a new hollowing: staleness is worked out from the
    // numbers each time and is not a flag that stays up once raised.
    EXPECT_FALSE(ih::already(s, plate).stale);

    // Clearing its blockers makes it stale; so does scaling the other one.
    ih::clear_blockers(s);
    // The plate's numbers are back where they were, so the missing blocker alone makes the
    // difference.
    EXPECT_TRUE(ih::already(s, plate).stale);
    s.selection = {own};
    EXPECT_FALSE(ih::already(s, plate).stale);
    // No setting changes here. The model's size on the plate is part of what the record is
    // compared with, so scaling alone makes it stale.
    s.find(own)->transform.scale = {1.5F, 1.5F, 1.5F};
    EXPECT_TRUE(ih::already(s, plate).stale);
}

// ---- Frames.

class InspectorHollowFrames : public ::testing::Test {
protected:
    InspectorHollowFrames() : h(Headless::Options{.width = 360, .height = 1600}) { app.tool = Tool::Hollow; }

    // Draws the body without the foot, as foot() draws the foot without the body, so whatever a
    // test finds belongs to one of them. The window is made anew in each frame. A test that
    // changes the state draws again before it looks.
    void body(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                auto w = app.window();
                inspector::body(w, Tool::Hollow);
            });
    }
    void foot(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                auto w = app.window();
                inspector::action(w, Tool::Hollow);
            });
    }
    [[nodiscard]] bool shows(Role role, const std::string& label) const { return h.find(role, label) != nullptr; }
    // Takes a fragment of a paragraph: "on a 0.67 mm lattice" is enough, so a test can check one
    // figure without repeating the whole sentence.
    [[nodiscard]] bool described(const std::string& text) const { return h.button_mentions(text); }
    [[nodiscard]] const quorvel_app::ui::access::Node* node(Role role, const std::string& label) const {
        return h.find(role, label);
    }
    // Types `text` into the value field `label` and ends with Enter.
    void type_into(const std::string& label, const std::string& text) {
        // The pause parts the two clicks below from any earlier one, so that they count together
        // as the double click that opens the field for typing.
        h.advance(0.4);
        ASSERT_TRUE(h.click(Role::ValueField, label));
        ASSERT_TRUE(h.click(Role::ValueField, label));
        h.frame();
        // Without the focus the keys below would go nowhere, and the test would fail later on a
        // value that merely never changed.
        ASSERT_TRUE(node(Role::ValueField, label)->focused) << label;
        // One press has to empty the field, which it does when opening leaves the whole text
        // selected; otherwise the new digits would join the old ones.
        h.key(BACKSPACE);
        h.frames(2);
        h.type(text);
        h.frames(2);
        h.key(ENTER);
        h.frames(3);
    }
    // Shares its name with the namespace alias. Before :: the lookup considers only namespaces and
    // types, so scene::Scene still resolves inside the fixture, while scene() calls this.
    scene::Scene& scene() { return app.doc.scene; }
    // The numbers of the plate. A model that has its own hollow numbers does not follow them.
    HollowState& plate() { return app.tools.hollow.options; }

    AppState app;
    Headless h;
};

TEST_F(InspectorHollowFrames, ShellSetsTheModeAndShowsTheLattice) {
    add_box(scene(), {0, 0, 0}, {20, 20, 20});
    body();
    ASSERT_TRUE(shows(Role::RadioButton, "Inside"));
    EXPECT_TRUE(node(Role::RadioButton, "Inside")->selected);
    EXPECT_TRUE(shows(Role::ValueField, "Wall"));
    EXPECT_TRUE(shows(Role::ValueField, "Precision"));
    EXPECT_TRUE(described("The wall grows inward; the outside is untouched."));
    // A 2 mm wall at precision 0.5: min(0.2, 0.667); the cube's 2400 mm² stays below.
    EXPECT_TRUE(described("Precision is how smooth the cavity comes out, on a 0.20 mm lattice. It is not the layer "
                          "height."));

    ASSERT_TRUE(h.click(Role::RadioButton, "Outside"));
    body();
    // The click has to reach the plate's own options and not just the drawing, since a hollowing
    // takes its numbers from there.
    EXPECT_EQ(plate().mode, HollowMode::External);
    EXPECT_TRUE(described("The wall grows outward, making a mould of the model."));

    // A precision from a project that is not a number leaves the wall's third: 0.67.
    plate().precision = NaN;
    body();
    EXPECT_TRUE(described("on a 0.67 mm lattice"));

    // The largest target's stored mesh counts, its placement not: a cube of 6 · 1000²
    // mm² takes the lattice to the 0.8 ceiling, however small it is placed.
    plate().precision = 1.0F;
    const auto big = add_box(scene(), {0, 0, 0}, {1000, 1000, 1000});
    // If the placement counted, the cube would be 10 mm wide with 600 mm², and b would be 0.009.
    // From the mesh as stored, b = sqrt(6,000,000 / 7,000,000) = 0.93, which is cut to 0.8.
    scene().find(big)->transform.scale = {0.01F, 0.01F, 0.01F};
    body();
    EXPECT_TRUE(described("on a 0.80 mm lattice"));
    scene().find(big)->visible = false;
    body();
    // The 20 mm cube is the largest target again: its b is about 0.02, so precision 1 decides with
    // 0.8 / 16 = 0.05.
    EXPECT_TRUE(described("on a 0.05 mm lattice")) << "a hidden model is no target";
}

TEST_F(InspectorHollowFrames, InfillSwitchPatternsAndWalls) {
    add_box(scene(), {0, 0, 0}, {20, 20, 20});
    body();
    EXPECT_TRUE(shows(Role::Label, "The cavity is left empty."));
    EXPECT_FALSE(shows(Role::ValueField, "Cell"));
    EXPECT_FALSE(shows(Role::RadioButton, "Hive"));

    ASSERT_TRUE(h.click(Role::CheckBox, "Infill"));
    body();
    ASSERT_TRUE(plate().infill_on);
    EXPECT_FALSE(shows(Role::Label, "The cavity is left empty."));
    EXPECT_TRUE(shows(Role::ValueField, "Cell"));
    EXPECT_TRUE(shows(Role::ValueField, "Density"));
    EXPECT_TRUE(node(Role::RadioButton, "Hive")->selected);
    // The plate's starting numbers are the ones worked through in InfillWallsOfTheThreePatterns, a
    // 5 mm cell at 15 %, hence the same 0.34.
    EXPECT_TRUE(described("0.34 mm walls. Hive and Grid stand on the plate;"));

    const struct {
        const char* segment;
        InfillPattern pattern;
        const char* walls;
    } cases[] = {{"Grid", InfillPattern::Grid, "0.39 mm walls."},
                 {"Scaffold", InfillPattern::Scaffold, "1.12 mm walls."}};
    // The order matters further down: the loop ends on Scaffold, and the last check expects to
    // find that pattern still selected after the infill was switched off and on.
    for (const auto& c : cases) {
        ASSERT_TRUE(h.click(Role::RadioButton, c.segment));
        body();
        EXPECT_EQ(plate().infill.pattern, c.pattern) << c.segment;
        EXPECT_TRUE(described(c.walls)) << c.segment;
    }

    // Off keeps the numbers; on brings them back.
    const InfillSettings kept = plate().infill;
    ASSERT_TRUE(h.click(Role::CheckBox, "Infill"));
    body();
    EXPECT_FALSE(plate().infill_on);
    EXPECT_EQ(plate().infill, kept);
    EXPECT_TRUE(shows(Role::Label, "The cavity is left empty."));
    ASSERT_TRUE(h.click(Role::CheckBox, "Infill"));
    body();
    EXPECT_EQ(plate().infill, kept);
    EXPECT_TRUE(node(Role::RadioButton, "Scaffold")->selected);
}

TEST_F(InspectorHollowFrames, ADensityReadFromAPresetKeepsItsBitsAndMakesNoUndoStep) {
    add_box(scene(), {0, 0, 0}, {20, 20, 20});
    plate().infill_on = true;
    plate().infill.density = 0.0522F;
    auto& history = app.doc.history;
    // Records the state set above as the starting point, so that the count taken next already
    // includes it and only a later change could add a step.
    history.record_frame(scene(), app.tools, app.machine.slicing);
    const std::size_t steps = history.undo_count();
    // Several frames, because a density written back from its percentage would change the project
    // merely by being drawn.
    body(6);
    ASSERT_TRUE(shows(Role::ValueField, "Density"));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(plate().infill.density), std::bit_cast<std::uint32_t>(0.0522F));
    history.record_frame(scene(), app.tools, app.machine.slicing);
    EXPECT_EQ(history.undo_count(), steps) << "merely showing the block changed nothing";

    // A density no row can show is brought into the range at once.
    plate().infill.density = NaN;
    body();
    // Drawing the block is what repairs the value; nothing was clicked or typed. NaN goes to the
    // lower end of the range.
    EXPECT_EQ(plate().infill.density, 0.05F);
    EXPECT_TRUE(described("mm walls.")) << "the paragraph stands";

    // A typed density is stored as typed.
    type_into("Density", "30");
    body();
    // The field is in percent and the store in fractions: 30 / 100 = 0.3. An edit replaces the
    // stored bits, unlike the showing above.
    EXPECT_EQ(plate().infill.density, 0.3F);
}

TEST_F(InspectorHollowFrames, ClearingBlockersTouchesTheTargetsOnly) {
    const auto a = add_box(scene(), {0, 0, 0}, {10, 10, 10});
    const auto b = add_box(scene(), {20, 0, 0}, {30, 10, 10});
    ASSERT_TRUE(scene().find(a)->hollow.add_blocker({5, 5, 10}, scene().find(a)->transform, 4.0F));
    ASSERT_TRUE(scene().find(b)->hollow.add_blocker({25, 5, 10}, scene().find(b)->transform, 4.0F));
    body();
    EXPECT_TRUE(described("Click the model to keep its wall solid there, alt-click a blocker to take it away."));
    // With nothing selected both models are targets, so the button counts 1 + 1. With one of them
    // selected it counts that one's and drops the plural.
    ASSERT_TRUE(shows(Role::Button, "Clear 2 blockers"));
    scene().selection = {a};
    body();
    ASSERT_TRUE(h.click(Role::Button, "Clear 1 blocker"));
    body();
    EXPECT_TRUE(scene().find(a)->hollow.blockers.empty());
    EXPECT_EQ(scene().find(b)->hollow.blockers.size(), 1U);
    EXPECT_FALSE(shows(Role::Button, "Clear 1 blocker")) << "nothing left to clear among the targets";
    // Clearing is done on the spot: it starts no job and leaves no message.
    EXPECT_TRUE(app.machine.status.idle());
    EXPECT_FALSE(app.tools.hollow.job.has_value());
}

TEST_F(InspectorHollowFrames, ModelScopesBlockerSizeIsTheModelsOwn) {
    const auto a = add_box(scene(), {0, 0, 0}, {10, 10, 10});
    add_box(scene(), {20, 0, 0}, {30, 10, 10});
    // Numbers of its own put the selected model in Model scope, where the rows edit these and not
    // the plate's.
    scene().find(a)->own.hollow = plate();
    scene().selection = {a};
    // A copy of all the plate's numbers, so that the comparison below catches a stray write to any
    // of them and not only to the blocker size.
    const HollowState before = plate();
    body();
    type_into("Blocker size", "7");
    body();
    ASSERT_TRUE(scene().find(a)->own.hollow.has_value());
    EXPECT_EQ(scene().find(a)->own.hollow->blocker_mm, 7.0F);
    EXPECT_EQ(plate(), before) << "the stage places blockers with the plate's size, still 4 mm";
    // Pins the 4 mm outright; the comparison above would hold for any size that was there at the
    // start.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(plate().blocker_mm), std::bit_cast<std::uint32_t>(4.0F));
}

TEST_F(InspectorHollowFrames, AlreadyDoneReadsTheTargetsAndMakesThemSolid) {
    const auto a = add_box(scene(), {0, 0, 0}, {10, 10, 10});
    const auto b = add_box(scene(), {20, 0, 0}, {30, 10, 10});
    const auto c = add_box(scene(), {40, 0, 0}, {50, 10, 10});
    body();
    EXPECT_FALSE(shows(Role::Button, "Make solid again")) << "nothing hollowed";
    EXPECT_FALSE(shows(Role::Label, "Hollowed"));

    // First on the plate and coarsened, so its 0.25 mm is the one the note names. The savings are
    // 1234 + 1000 + 26 = 2260 mm³, shown as 2.3 ml.
    scene().find(a)->hollow.built = shell_of(1234, 0.25F, true);
    scene().find(b)->hollow.built = shell_of(1000, 0.2F, false);
    scene().find(c)->hollow.built = shell_of(26, 0.2F, false);
    body();
    EXPECT_EQ(scene().scope(), "all 3 models on the plate");
    EXPECT_EQ(h.label_after("Hollowed"), "3");
    EXPECT_EQ(h.label_after("Resin saved"), "2.3 ml");
    EXPECT_TRUE(shows(Role::Label,
                      "This model needed more memory than the budget allows, so the cavity was cut on a 0.25 mm "
                      "lattice."));
    // Records made by hand match no request the numbers give.
    EXPECT_TRUE(shows(Role::Label, "The numbers have moved since. Hollow again to catch up."));

    ASSERT_TRUE(h.click(Role::Button, "Make solid again"));
    body();
    // All three, since nothing is selected. The button and the notes go with the records, as there
    // is no hollowed target left to speak of.
    for (const auto id : {a, b, c}) EXPECT_FALSE(scene().find(id)->hollow.built.has_value()) << id;
    EXPECT_FALSE(shows(Role::Button, "Make solid again"));
    EXPECT_FALSE(shows(Role::Label, "The numbers have moved since. Hollow again to catch up."));
    EXPECT_TRUE(app.machine.status.idle());
    EXPECT_FALSE(app.tools.hollow.job.has_value());
}

TEST_F(InspectorHollowFrames, DrainageLines) {
    const auto a = add_box(scene(), {0, 0, 0}, {10, 10, 10});
    const auto b = add_box(scene(), {20, 0, 0}, {30, 10, 10});
    constexpr const char* CLEAR = "The resin can get out of every cavity on the plate.";
    constexpr const char* TRAPPED = "Resin is trapped in 3 places";
    const struct {
        const char* name;
        bool pending;
        bool checked;
        std::size_t pockets;
        const char* line;  // the line under "Drainage", none for no subheading
    } cases[] = {
        {"never checked", false, false, 0, nullptr},
        {"all clear", false, true, 0, CLEAR},
        {"pockets", false, true, 3, TRAPPED},
        {"pockets found before a change", false, false, 3, TRAPPED},
        {"a check running", true, true, 3, "Looking for trapped resin"},
    };
    for (const auto& c : cases) {
        // One pocket on the first model and the rest on the second, so "3 places" can come only
        // from a sum over the plate. Assigning replaces what the previous row left.
        scene().find(a)->pockets.assign(c.pockets > 0 ? 1 : 0, {});
        scene().find(b)->pockets.assign(c.pockets > 0 ? c.pockets - 1 : 0, {});
        app.tools.trap_checked = c.checked;
        // The sender lives until the end of the round, so a pending check stays open without an
        // answer for as long as the body is drawn.
        auto [tx, rx] = quorvel_app::job::channel<quorvel_app::job::trapped::TrapOutcome>();
        if (c.pending) {
            app.tools.trapped = quorvel_app::job::trapped::TrapJob{std::move(rx)};
        } else {
            // Drops a job that an earlier row may have left, so the rows do not depend on their
            // order.
            app.tools.trapped.reset();
        }
        body();
        EXPECT_EQ(shows(Role::Label, "Drainage"), c.line != nullptr) << c.name;
        // At most one of the three lines may show. In the last row the running check hides the
        // three pockets already found, and the draining button with them.
        for (const char* line : {CLEAR, TRAPPED, "Looking for trapped resin"}) {
            EXPECT_EQ(shows(Role::Label, line), c.line != nullptr && std::string(line) == c.line) << c.name;
        }
        // Compares pointers, not text: it holds because the rows carry TRAPPED itself. A row that
        // spelled the sentence out again might not match.
        EXPECT_EQ(shows(Role::Button, "Drain the trapped resin"), c.line == TRAPPED) << c.name;
    }
    // The last row left three pockets and a running check. Without the check the trapped line and
    // its button come back, which the click below needs.
    app.tools.trapped.reset();

    // The button chooses Drain the way the tool rail does.
    body();
    ASSERT_TRUE(h.click(Role::Button, "Drain the trapped resin"));
    EXPECT_EQ(app.tool, Tool::Drain);
    EXPECT_TRUE(app.view.inspector_open);
    EXPECT_TRUE(shows(Role::Label, "Each one needs a hole of its own. Turn the x-ray on to see the space it fills."));
}

TEST_F(InspectorHollowFrames, HollowingMakesNoStaleNoteUntilTheBlockersGo) {
    const auto id = add_box(scene(), {0, 0, 0}, {20, 20, 20});
    // The coarsest lattice keeps this real hollowing short, as it runs on a worker while the test
    // waits.
    plate().precision = 0.0F;
    ASSERT_TRUE(scene().find(id)->hollow.add_blocker({10, 10, 20}, scene().find(id)->transform, 4.0F));
    foot();
    ASSERT_TRUE(h.click(Role::Button, "Hollow"));
    ASSERT_TRUE(app.tools.hollow.job.has_value());
    EXPECT_EQ(app.machine.status.text(), "Hollowing");
    EXPECT_EQ(app.tools.hollow.job->progress, (jh::Progress{0, 1})) << "the count is known before any report";

    // The frame loop takes the outcome (a minute at most).
    auto parts = app.parts();
    // A limit on the wait, so that a job that never finishes fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Taking the outcome clears the job and puts the record on the model. That happens on this
    // thread, which is why the loop has to keep asking and cannot simply sleep.
    while (app.tools.hollow.job && std::chrono::steady_clock::now() < deadline) {
        (void)quorvel_app::state::outcomes::apply_tool_outcomes(parts);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(app.tools.hollow.job.has_value()) << "the hollowing did not finish";
    ASSERT_TRUE(scene().find(id)->hollow.built.has_value()) << app.machine.status.text();

    body();
    EXPECT_EQ(h.label_after("Hollowed"), "1");
    // A 2 mm wall in a 20 mm cube leaves about 4.1 ml of cavity, less the blocker.
    const float saved = scene().find(id)->hollow.built->cavity_mm3;
    // The cavity is 20 − 2 × 2 = 16 mm a side, and 16³ = 4096 mm³. The loose bound leaves room for
    // the blocker and the coarse lattice.
    EXPECT_GT(saved, 3000.0F);
    // Built from the record itself, so the check is on the unit and the rounding and not on what
    // the engine happened to cut.
    EXPECT_EQ(h.label_after("Resin saved"), fmt::format("{:.1f} ml", saved / 1000.0F));
    EXPECT_FALSE(shows(Role::Label, "The numbers have moved since. Hollow again to catch up."));

    // The blocker was part of what was hollowed. Taking it away leaves the record in place but no
    // longer matching, so the note appears.
    ASSERT_TRUE(h.click(Role::Button, "Clear 1 blocker"));
    body();
    EXPECT_TRUE(shows(Role::Label, "The numbers have moved since. Hollow again to catch up."));
}

TEST_F(InspectorHollowFrames, CancelDuringAOneModelJob) {
    add_box(scene(), {0, 0, 0}, {20, 20, 20});
    // No worker stands behind this job: the sender is held and never used, so the job stays
    // running for as long as the test needs.
    auto [tx, rx] = quorvel_app::job::channel<jh::Report>();
    quorvel_app::job::CancelFlag flag;
    // The job gets a copy of the flag, yet the test sees it raised through its own: copies share
    // one state.
    app.tools.hollow.job.emplace(std::move(rx), flag);
    app.tools.hollow.job->progress = jh::Progress{0, 1};
    foot();
    EXPECT_TRUE(shows(Role::Label, "Hollowing..."));
    EXPECT_FALSE(shows(Role::Button, "Hollow"));
    ASSERT_TRUE(shows(Role::Button, "Cancel"));
    EXPECT_TRUE(node(Role::Button, "Cancel")->enabled);

    ASSERT_TRUE(h.click(Role::Button, "Cancel"));
    EXPECT_TRUE(flag.raised());
    foot();
    EXPECT_TRUE(shows(Role::Label, "Stopping after this model"));
    EXPECT_FALSE(shows(Role::Label, "Hollowing..."));
    EXPECT_FALSE(node(Role::Button, "Cancel")->enabled);
    // The button is still found while it is disabled, but the press does nothing: the job cannot
    // be taken back to running.
    ASSERT_TRUE(h.click(Role::Button, "Cancel"));
    foot();
    EXPECT_TRUE(shows(Role::Label, "Stopping after this model")) << "cancelling is one-way";
}

TEST_F(InspectorHollowFrames, AJobOfSeveralModelsFillsItsBarToTheModelsDone) {
    auto [tx, rx] = quorvel_app::job::channel<jh::Report>();
    app.tools.hollow.job.emplace(std::move(rx), quorvel_app::job::CancelFlag{});
    // One model done of three: the line names the second, while the bar counts only what is
    // finished, 1/3.
    app.tools.hollow.job->progress = jh::Progress{1, 3};
    foot();
    const auto* line = node(Role::Label, "Hollowing model 2 of 3");
    ASSERT_NE(line, nullptr);
    // The bar lies between the line and the Cancel button.
    const auto* cancel = node(Role::Button, "Cancel");
    ASSERT_NE(cancel, nullptr);
    // Limits the colour search to the strip between the line and the button, since the same
    // colours may be used elsewhere in the foot. The 360 is the fixture's width.
    const ImRect between(ImVec2(0, line->y + line->height), ImVec2(360, cancel->y - 1));
    const auto track = h.bounds_of(IM_COL32(30, 35, 41, 255), &between);
    const auto filled = h.bounds_of(IM_COL32(242, 118, 58, 255), &between);
    ASSERT_TRUE(track && filled);
    EXPECT_NEAR(track->GetHeight(), 6, 1);
    // The share is taken from the two measured widths, so the test does not depend on how wide the
    // foot lays out its bar.
    EXPECT_NEAR(filled->GetWidth() / track->GetWidth(), 1.0 / 3.0, 0.02);
    foot(5);
    // The fill stands at its final width from the start: further frames without new progress must
    // not move it.
    EXPECT_NEAR(h.bounds_of(IM_COL32(242, 118, 58, 255), &between)->GetWidth(), filled->GetWidth(), 0.5)
        << "not animated";
}

TEST_F(InspectorHollowFrames, TargetsWithoutTrianglesGiveNoTask) {
    const auto id = add_box(scene(), {0, 0, 0}, {20, 20, 20});
    // A mesh that is there but empty, which is not the same as no mesh. The model stays visible
    // and a target.
    scene().find(id)->mesh = std::make_shared<const core_geometry::mesh::Mesh>();
    foot();
    // The foot does not look for triangles, so the button stays on. The lack shows only when the
    // press gathers the tasks and finds none.
    ASSERT_TRUE(node(Role::Button, "Hollow")->enabled);
    ASSERT_TRUE(h.click(Role::Button, "Hollow"));
    EXPECT_FALSE(app.tools.hollow.job.has_value());
    // An empty list of tasks starts no job; the press answers with a message instead, so the user
    // is not left without a reply.
    EXPECT_EQ(app.machine.status.text(), "nothing visible on the plate to hollow");
}

}  // namespace
