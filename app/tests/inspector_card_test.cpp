// The inspector card: the header's summary of every tool, the support counts, the
// foot's presence, and the foot actions of Hollow, Drain, Supports and Paint (their
// enabling, hints, status texts and the jobs they start).

#include "quorvel_app/panels/inspector.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app_state.hpp"
#include "core_supports/model.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/panels/inspector/drain.hpp"
#include "quorvel_app/panels/inspector/hollow.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/supports.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/measure.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

namespace inspector = quorvel_app::panels::inspector;
namespace scene = quorvel_app::scene;
namespace testing_ = quorvel_app::testing;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using quorvel_app::workspace::Tool;
using Vec3 = core_geometry::math::Vec3;

// With the default corners this is a 10 mm cube standing on z = 0 at the origin. The mesh is
// shared as const, so tests change the object around it (visibility, plate, supports) and leave
// the triangles alone.
scene::SceneObject cube(scene::ObjectId id, Vec3 low = {0, 0, 0}, Vec3 high = {10, 10, 10}) {
    return testing_::model_of(id, std::make_shared<const core_geometry::mesh::Mesh>(testing_::box_mesh(low, high)));
}

// Models 0 .. n-1, cubes of 10 mm side beside each other on plate 0.
void add_cubes(AppState& s, int n) {
    for (int i = 0; i < n; ++i) {
        // Cubes start 20 mm apart and are 10 mm wide, so model i spans x = 20i to 20i + 10. Models
        // 0, 1 and 2 take 0-10, 20-30 and 40-50, with a gap of 10 mm between neighbours.
        const float x = 20.0F * static_cast<float>(i);
        s.doc.scene.objects.push_back(cube(static_cast<scene::ObjectId>(i), {x, 0, 0}, {x + 10, 10, 10}));
    }
    // The ids were given by hand, so the scene's counter is set to n, the first id the loop did
    // not use.
    s.doc.scene.next_id = static_cast<scene::ObjectId>(n);
}

// The window is built afresh on each call, so a change a test makes to the state shows in the next
// reading. This form returns the colour along with the text, for the tools whose colour carries
// meaning.
std::optional<inspector::Summary> summary_of(AppState& s, Tool tool) {
    const auto w = s.window();
    return inspector::summary(w, tool);
}

// Keeps "no summary" apart from "a summary with empty text". The Paint case below needs both: a
// group with an empty name gives "", a group number past the list gives nullopt.
std::optional<std::string> summary_text(AppState& s, Tool tool) {
    const auto got = summary_of(s, tool);
    if (!got) return std::nullopt;
    return got->text;
}

// One root that holds no point, and `tips` children that hold one each. A count of supports has to
// count the points and not the nodes: three tips make four nodes but count three.
core_supports::tree::SupportTree tree_with_tips(std::size_t tips, std::uint16_t group = 0) {
    core_supports::tree::SupportTree t;
    t.nodes.push_back({.position = {0, 0, 0}, .radius_mm = 1, .parent = std::nullopt, .point = std::nullopt});
    for (std::size_t i = 0; i < tips; ++i) {
        // Parent 0 is the root's index in `nodes`, so the root must be pushed before this loop
        // runs.
        t.nodes.push_back({.position = {0, 0, 1}, .radius_mm = 1, .parent = 0U, .point = static_cast<std::uint32_t>(i)});
    }
    t.group = group;
    return t;
}

// Only the normal is set and the rest keeps its defaults, so the readings made with it rest on the
// two directions alone.
quorvel_app::measure::Plane plane_facing(Vec3 normal) {
    quorvel_app::measure::Plane p;
    p.normal = normal;
    return p;
}

// Polls a started job until it answers (at most a minute), so no job thread outlives
// the scene it was started for.
template <class Job>
void finish(std::optional<Job>& job) {
    // The steady clock is not moved by changes to the system time, so the minute is a real one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The optional is tested first because poll() may not be called through an empty one, so a job
    // that never started passes straight through. What poll() returns is only tested: the job's
    // result is thrown away and the scene stays as it was.
    while (job && !job->poll() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Emptied whether the job answered or the minute ran out, so the tool no longer counts as
    // running in the next frame.
    job.reset();
}

// ---- Header summaries.

TEST(InspectorSummary, SelectNamesOnePickAndCountsSeveral) {
    AppState s;
    // The ids 0 and 1 exist after this, so a pick of 1 has a name to show, while the pick of 7 at
    // the end matches nothing.
    add_cubes(s, 2);
    EXPECT_EQ(summary_text(s, Tool::Select), std::nullopt);
    s.doc.scene.selection = {1};
    EXPECT_EQ(summary_text(s, Tool::Select), "model 1");
    s.doc.scene.selection = {1, 0};
    EXPECT_EQ(summary_text(s, Tool::Select), "2 selected");
    s.doc.scene.selection = {7};
    EXPECT_EQ(summary_text(s, Tool::Select), std::nullopt) << "a pick naming no model";
}

TEST(InspectorSummary, MeasureReadsTheSnapOrParallelPlanes) {
    AppState s;
    auto& m = s.tools.measure;
    // These words are read while `planes` is off, as it is in a fresh state. Every kind of snap in
    // the table has its own text.
    const struct {
        std::uint8_t snap;
        const char* text;
    } snaps[] = {{quorvel_app::measure::SNAP_CORNER, "on a corner"},
                 {quorvel_app::measure::SNAP_EDGE, "on an edge"},
                 {quorvel_app::measure::SNAP_FREE, "free"}};
    for (const auto& c : snaps) {
        m.snap = c.snap;
        EXPECT_EQ(summary_text(s, Tool::Measure), c.text);
    }
    // From here on the snap is not read any more, although the last one of the loop is still
    // stored. Without two faces there is nothing to say about planes.
    m.planes = true;
    EXPECT_EQ(summary_text(s, Tool::Measure), std::nullopt) << "no faces picked";
    m.first_plane = plane_facing({0, 0, 1});
    // The dot product of the two normals is -1. The two sides of a wall face opposite ways and are
    // still parallel, so the sign must not matter.
    m.second_plane = plane_facing({0, 0, -1});
    EXPECT_EQ(summary_text(s, Tool::Measure), "parallel") << "facing opposite ways";
    // The angle in radians, about 0.0157. The vector (sin a, 0, cos a) has length 1 and leans from
    // +Z by that angle. With the 2 degree case below, this pins the tolerance to somewhere between
    // 0.9 and 2 degrees.
    const float a = 0.9F * std::numbers::pi_v<float> / 180;
    m.second_plane = plane_facing({std::sin(a), 0, std::cos(a)});
    EXPECT_EQ(summary_text(s, Tool::Measure), "parallel") << "0.9 degrees apart";
    const float b = 2.0F * std::numbers::pi_v<float> / 180;
    m.second_plane = plane_facing({std::sin(b), 0, std::cos(b)});
    EXPECT_EQ(summary_text(s, Tool::Measure), std::nullopt) << "2 degrees apart";
}

TEST(InspectorSummary, ToolStateReadings) {
    AppState s;
    add_cubes(s, 1);
    s.tools.hollow.options.thickness_mm = 2.5F;
    EXPECT_EQ(summary_text(s, Tool::Hollow), "2.50 mm");
    // The height is kept in millimetres and shown in micrometres: 0.05 × 1000 = 50. The exposure
    // stays in seconds, with two decimals.
    s.machine.slicing.layer_height_mm = 0.05F;
    s.machine.slicing.resin.exposure_s = 2.5F;
    EXPECT_EQ(summary_text(s, Tool::PrintSettings), "50 µm, 2.50 s");
    EXPECT_EQ(summary_text(s, Tool::Cut), std::nullopt);
    EXPECT_EQ(summary_text(s, Tool::Relief), std::nullopt);
    // Compared with the profile's own name and not with a fixed word, so a change of the default
    // profile does not break this line.
    EXPECT_EQ(summary_text(s, Tool::Shape), s.tools.supports.profile.name);
    EXPECT_EQ(summary_text(s, Tool::Paint), "Default");
    // The first group is still the active one, so this changes the very name the Paint label
    // reads.
    s.tools.supports.groups[0].name.clear();
    EXPECT_EQ(summary_text(s, Tool::Paint), "") << "an empty name gives an empty label";
    // A fresh state has a single group, so 3 is out of range. The summary has to check the number
    // before it looks the group up.
    s.tools.supports.active = 3;
    EXPECT_EQ(summary_text(s, Tool::Paint), std::nullopt) << "a group number past the list";
}

TEST(InspectorSummary, DrainCountsTrappedPocketsInRed) {
    AppState s;
    add_cubes(s, 2);
    EXPECT_EQ(summary_text(s, Tool::Drain), std::nullopt);
    // The pockets are default ones, since only their number is read: 2 + 1 = 3.
    s.doc.scene.objects[0].pockets.resize(2);
    s.doc.scene.objects[1].pockets.resize(1);
    EXPECT_EQ(summary_of(s, Tool::Drain), (inspector::Summary{"3 trapped", inspector::looks::RED}));
    s.doc.scene.selection = {1};
    EXPECT_EQ(summary_text(s, Tool::Drain), "1 trapped") << "the picked model's pockets alone";
    // The pick still names this model, now hidden. Model 0 is visible and has two pockets, yet the
    // reading is nothing: a pick without a visible model does not widen to the whole plate.
    s.doc.scene.objects[1].visible = false;
    EXPECT_EQ(summary_text(s, Tool::Drain), std::nullopt) << "hidden models hold no pockets here";
}

TEST(InspectorSummary, SupportsCountsPlacedSupports) {
    AppState s;
    add_cubes(s, 1);
    EXPECT_EQ(summary_text(s, Tool::Supports), std::nullopt);
    s.doc.scene.objects[0].supports.points.resize(4);
    EXPECT_EQ(summary_text(s, Tool::Supports), "4");
}

TEST(InspectorSummary, CheckSaysCheckingNoIssuesOrCountsRisks) {
    AppState s;
    EXPECT_EQ(summary_text(s, Tool::Check), std::nullopt) << "no printer, nothing measuring";
    auto& p = s.machine.preview;
    // The job is made from one end of a fresh channel with no work behind it, so it never brings a
    // result. That `measuring` holds something is enough for the "checking" text.
    p.measuring.emplace(quorvel_app::preview::Measuring{
        .key = {}, .job = quorvel_app::job::measure::MeasureJob(quorvel_app::job::channel<quorvel_app::job::measure::MeasureOutcome>().second, {})});
    EXPECT_EQ(summary_of(s, Tool::Check), (inspector::Summary{"checking", inspector::looks::HINT}));
    p.measuring.reset();

    auto& slicing = s.machine.slicing;
    // The panel is worked out from the slicing settings, so the printer has to be set before
    // panel_of is asked below.
    slicing.printer = printer_profiles::printer::PrinterProfile{};
    // Gives the preview a source of three layers. `keep` reads that source's key through the
    // optional, so this has to come before its first call.
    testing_::open_layers(s.layers, p, 3, 0);
    const auto raster = quorvel_app::preview::panel_of(slicing);
    ASSERT_TRUE(raster);
    // Stores a measurement whose key is built from the source, settings and panel as they are now.
    // The key is what ties a measurement to the present state: one taken for a different panel
    // would not be shown.
    const auto keep = [&](core_analysis::stack::Measured measured) {
        p.measurement = quorvel_app::preview::Measurement{
            .key = {.source = p.source->key(), .settings = quorvel_app::preview::measure_settings(slicing), .raster = *raster},
            .measured = std::move(measured)};
    };
    // An empty measurement means "looked and found nothing", which has its own text. No
    // measurement at all gave nullopt at the top of this test.
    keep({});
    EXPECT_EQ(summary_text(s, Tool::Check), "no issues");

    using core_analysis::stack::Kind;
    core_analysis::stack::Measured one;
    one.layers.resize(3);
    // A single island: red, and the word in the singular.
    one.islands.push_back({.kind = Kind::Island, .layer = 1});
    keep(one);
    EXPECT_EQ(summary_of(s, Tool::Check), (inspector::Summary{"1 issue", inspector::looks::RED}));
    core_analysis::stack::Measured thin;
    thin.layers.resize(3);
    // Thin sections are amber where the island was red. The two stand on two layers and count as
    // two issues.
    thin.thin = {{.kind = Kind::Thin, .layer = 1}, {.kind = Kind::Thin, .layer = 2}};
    keep(thin);
    EXPECT_EQ(summary_of(s, Tool::Check), (inspector::Summary{"2 issues", inspector::looks::AMBER}));
}

TEST(InspectorSummary, ExportNamesTheExtensionOrTheWaitingPrinter) {
    AppState s;
    EXPECT_EQ(summary_text(s, Tool::Export), ".goo") << "GOO without a printer";
    s.machine.slicing.format = core_pipeline::format::SlicedFormat::sl1s();
    EXPECT_EQ(summary_text(s, Tool::Export), ".sl1s");
    // A print that was sent goes before the file extension. The format is still SL1S here, but the
    // text now names the printer.
    s.machine.network.sent = quorvel_app::network::Sent{.label = "Lab", .name = "part.ctb"};
    EXPECT_EQ(summary_of(s, Tool::Export), (inspector::Summary{"on Lab", inspector::looks::ACCENT_LIGHT}));
}

// ---- Support counts.

TEST(InspectorSupportCounts, CountTipsOfTheShownPlatesTargets) {
    AppState s;
    add_cubes(s, 3);
    auto& scene = s.doc.scene;
    // The first number of Counts is what was placed, the second what has been built and stands.
    EXPECT_EQ(inspector::supports::standing(scene), (inspector::supports::Counts{0, 0})) << "nothing placed";
    scene.objects[0].supports.points.resize(2);
    EXPECT_EQ(inspector::supports::standing(scene), (inspector::supports::Counts{2, 0})) << "placed, not built";
    // The frozen tree adds its three tips to the two loose points: 2 + 3 = 5.
    scene.objects[1].supports.frozen.push_back(tree_with_tips(3));
    EXPECT_EQ(inspector::supports::standing(scene).placed, 5U) << "a grown support holding three points counts three";
    // The built trees hold 1 + 2 = 3 tips. Their two roots hold no point and are not counted.
    auto built = std::make_shared<core_supports::model::Built>();
    built->trees.push_back(tree_with_tips(1));
    built->trees.push_back(tree_with_tips(2));
    scene.objects[0].supports.built = built;
    EXPECT_EQ(inspector::supports::standing(scene).standing, 3U);

    scene.selection = {1};
    // Model 1 has its three frozen tips and nothing built, so the second number drops to 0
    // although model 0 still has three supports standing.
    EXPECT_EQ(inspector::supports::standing(scene), (inspector::supports::Counts{3, 0})) << "picks restrict";
    scene.selection.clear();
    scene.objects[1].visible = false;
    EXPECT_EQ(inspector::supports::standing(scene).placed, 2U) << "hidden models are left out";
    // Plate 0 is the one shown, so moving model 2 to plate 1 takes its point out of the count
    // although the model itself is visible.
    scene.objects[2].plate = 1;
    scene.objects[2].supports.points.resize(1);
    EXPECT_EQ(inspector::supports::standing(scene).placed, 2U) << "another plate is left out";

    // The group count over the whole scene still sees the hidden model and the other plate.
    EXPECT_EQ(inspector::supports::group_count(scene, 0, false), 6U);
    // Over the whole scene the count was 2 points on model 0, 3 frozen tips on the hidden model 1
    // and 1 point on plate 1, six in all. The built trees add nothing to it. With the last
    // argument true only model 0 is left, hence 2.
    EXPECT_EQ(inspector::supports::group_count(scene, 0, true), 2U);
    // The points and the trees made here are all in group 0, so group 1 is empty.
    EXPECT_EQ(inspector::supports::group_count(scene, 1, false), 0U);
}

// ---- The foot.

struct Foot {
    AppState state;
    Tool tool = Tool::Hollow;
    // The function it returns keeps a pointer to this Foot, so the Foot must outlive the frames
    // drawn with it. In return, a test can change `tool` or `state` and call h.frame() with no
    // argument to see the effect.
    Headless::Draw draw() {
        return [this] {
            ImGui::SetCursorScreenPos(ImVec2(20, 20));
            // Gives the foot a region 300 wide and 300 high from (20, 20), which ends at 320 and
            // so fits in the 400 by 400 frame of the fixture.
            ImGui::BeginChild("##foot", ImVec2(300, 300));
            auto w = state.window();
            inspector::foot(w, tool);
            ImGui::EndChild();
        };
    }
};

// Each test gets its own headless frame. Nodes found by button() belong to the frame last drawn,
// so the tests look a button up again once another frame has run.
class InspectorFoot : public ::testing::Test {
protected:
    InspectorFoot() : h(Headless::Options{.width = 400, .height = 400}) {}
    Headless h;
    const quorvel_app::ui::access::Node* button(std::string_view label) { return h.find(Role::Button, label); }
    bool hint(std::string_view text) { return h.find(Role::Label, text) != nullptr; }
};

TEST_F(InspectorFoot, OnlySevenToolsHaveAFoot) {
    Foot f;
    add_cubes(f.state, 1);
    // Walks through every tool by number, so a tool added to the enum is checked here too and has
    // to be listed below if it gets a foot.
    for (int t = 0; t < static_cast<int>(quorvel_app::workspace::TOOL_COUNT); ++t) {
        f.tool = static_cast<Tool>(t);
        h.frame(f.draw());
        const bool has = inspector::has_foot(f.tool);
        // has_foot and foot must agree: the one says whether there is a foot, the other draws it.
        // An empty node tree means that nothing was drawn.
        EXPECT_EQ(has, !h.tree().nodes().empty()) << "tool " << t;
        const bool expected = f.tool == Tool::Hollow || f.tool == Tool::Drain || f.tool == Tool::Cut ||
                              f.tool == Tool::Relief || f.tool == Tool::Supports || f.tool == Tool::Paint ||
                              f.tool == Tool::Export;
        EXPECT_EQ(has, expected) << "tool " << t;
    }
}

TEST_F(InspectorFoot, FootIsFilledWithRoundedBottomCorners) {
    Foot f;
    add_cubes(f.state, 1);
    f.tool = Tool::Hollow;
    h.frame(f.draw());
    // The background has no node of its own, so it is found by its colour, and the margins are
    // measured from its bounds to those of the button.
    const auto fill = h.bounds_of(IM_COL32(17, 20, 24, 255));
    ASSERT_TRUE(fill);
    const auto* b = button("Hollow");
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->x - fill->Min.x, 12, 1.0) << "12 points of margin (the fill has a half-point fringe)";
    EXPECT_NEAR(b->y - fill->Min.y, 12, 1.0);
    EXPECT_NEAR(fill->Max.x - (b->x + b->width), 12, 1.0) << "and on the right";
    EXPECT_NEAR(b->height, 40, 0.5) << "the main button is 40 high";
    // The accent fill of an enabled main button.
    EXPECT_TRUE(h.has_colour(IM_COL32(242, 118, 58, 255)));
}

TEST_F(InspectorFoot, PicksOnAnotherPlateLeaveNoTargets) {
    Foot f;
    add_cubes(f.state, 2);
    auto& scene = f.state.doc.scene;
    // The second plate needs an entry in the list before a model is put on it. The shown plate
    // stays the first.
    scene.plates.push_back("Plate 2");
    scene.objects[1].plate = 1;
    // Model 1 is visible but not on the shown plate, and model 0 is on it but not picked. Together
    // they leave no target: the tools must not fall back to model 0.
    scene.selection = {1};
    const struct {
        Tool tool;
        const char* label;
        const char* hint;
    } cases[] = {{Tool::Hollow, "Hollow", "Nothing visible on the plate to hollow."},
                 {Tool::Supports, "Grow the supports", "Nothing visible on the plate to hold up."},
                 {Tool::Paint, "Fill painted areas", nullptr}};
    for (const auto& c : cases) {
        f.tool = c.tool;
        h.frame(f.draw());
        const auto* b = button(c.label);
        ASSERT_NE(b, nullptr) << c.label;
        if (c.hint != nullptr) {
            EXPECT_TRUE(hint(c.hint)) << c.label;
        }
        // A click on a disabled main button does nothing and keeps its plain fill.
        ASSERT_TRUE(h.click(Role::Button, c.label));
        // A true result from click says only that the button was found. That nothing happened is
        // read from the status and the two jobs; for Paint, the idle status is the sign.
        EXPECT_TRUE(f.state.machine.status.idle()) << c.label;
        EXPECT_FALSE(f.state.tools.hollow.job.has_value());
        EXPECT_FALSE(f.state.tools.supports.job.has_value());
        EXPECT_FALSE(h.has_colour(IM_COL32(242, 118, 58, 255))) << c.label;
    }
}

TEST_F(InspectorFoot, HiddenModelsAreNeverTargets) {
    Foot f;
    add_cubes(f.state, 1);
    f.state.doc.scene.objects[0].visible = false;
    f.tool = Tool::Hollow;
    h.frame(f.draw());
    EXPECT_TRUE(hint("Nothing visible on the plate to hollow."));
    f.state.doc.scene.selection = {0};
    // Draws again with the function given before, now with the hidden model picked.
    h.frame();
    EXPECT_TRUE(hint("Nothing visible on the plate to hollow.")) << "not even when picked";
}

TEST_F(InspectorFoot, HollowAndSupportsStartTheirJobs) {
    Foot f;
    add_cubes(f.state, 1);
    f.tool = Tool::Hollow;
    h.frame(f.draw());
    ASSERT_TRUE(h.click(Role::Button, "Hollow"));
    EXPECT_TRUE(f.state.tools.hollow.job.has_value());
    EXPECT_EQ(f.state.machine.status.text(), "Hollowing");
    h.frame();
    EXPECT_EQ(button("Hollow"), nullptr) << "the running view replaces the button";
    EXPECT_NE(button("Cancel"), nullptr);
    // The click started a real job. It is waited for and dropped before the next part, and its
    // hollow is never put into the scene.
    finish(f.state.tools.hollow.job);

    f.tool = Tool::Supports;
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Grow the supports"));
    EXPECT_TRUE(f.state.tools.supports.job.has_value());
    EXPECT_EQ(f.state.machine.status.text(), "Placing supports");
    h.frame();
    EXPECT_EQ(button("Grow the supports"), nullptr);
    finish(f.state.tools.supports.job);

    // Added by hand because the result of the finished job was thrown away. The label depends on
    // supports being there, not on a job having run.
    f.state.doc.scene.objects[0].supports.points.resize(1);
    h.frame();
    EXPECT_NE(button("Grow them again"), nullptr) << "once the targets carry supports";
}

TEST_F(InspectorFoot, EmptyMeshesGiveTheFailureTexts) {
    // A visible model whose mesh has no triangle is a target, but there is nothing to do.
    Foot f;
    // The button is enabled because the model is visible and on the plate. That there is no
    // triangle to work on comes out after the press, so the answer is a failed status and not a
    // greyed button with a hint.
    f.state.doc.scene.objects.push_back(
        testing_::model_of(0, std::make_shared<const core_geometry::mesh::Mesh>(core_geometry::mesh::Mesh{})));
    f.tool = Tool::Hollow;
    h.frame(f.draw());
    ASSERT_TRUE(h.click(Role::Button, "Hollow"));
    EXPECT_EQ(f.state.machine.status.text(), "nothing visible on the plate to hollow");
    // Asks for the failed state itself, since the text alone would not tell a failure from a plain
    // message.
    EXPECT_NE(f.state.machine.status.get<quorvel_app::status::Status::Failed>(), nullptr);
    f.tool = Tool::Supports;
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Grow the supports"));
    EXPECT_EQ(f.state.machine.status.text(), "nothing visible on the plate to hold up");
}

TEST_F(InspectorFoot, CheckDrainageStaysEnabledWhileAnyModelExists) {
    Foot f;
    add_cubes(f.state, 1);
    auto& scene = f.state.doc.scene;
    scene.plates.push_back("Plate 2");
    scene.current = 1;  // the shown plate is empty
    f.tool = Tool::Drain;
    h.frame(f.draw());
    ASSERT_NE(button("Check drainage"), nullptr);
    // Unlike Hollow and Supports, this button can be pressed with nothing to work on, and the
    // reason is given in the status instead.
    ASSERT_TRUE(h.click(Role::Button, "Check drainage"));
    EXPECT_EQ(f.state.machine.status.text(), "nothing visible on the plate to check");
    EXPECT_FALSE(f.state.tools.trapped.has_value());

    scene.current = 0;
    // Once a check is done the button reads "Check again". The press takes the flag away, because
    // it spoke for the earlier check.
    f.state.tools.trap_checked = true;
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Check again"));
    EXPECT_TRUE(f.state.tools.trapped.has_value());
    EXPECT_FALSE(f.state.tools.trap_checked) << "a new check clears the done flag";
    EXPECT_EQ(f.state.machine.status.text(), "Checking drainage");
    h.frame();
    EXPECT_NE(h.find(Role::Label, "Looking for trapped resin"), nullptr);
    EXPECT_EQ(button("Check drainage"), nullptr);
    finish(f.state.tools.trapped);
}

TEST_F(InspectorFoot, ChannelModeDigsOnlyWithPendingPoints) {
    Foot f;
    add_cubes(f.state, 1);
    f.state.tools.channel_mode = true;
    f.tool = Tool::Drain;
    h.frame(f.draw());
    EXPECT_NE(button("Check drainage"), nullptr) << "no pending points";
    // This reference stays valid because no model is added or removed below.
    auto& o = f.state.doc.scene.objects[0];
    // Two picks through the cube from side to side.
    ASSERT_TRUE(o.hollow.add_channel_point({0, 5, 5}, {-1, 0, 0}, o.transform));
    // The two points lie on the faces x = 0 and x = 10, with normals facing outwards, so the
    // channel runs 10 mm through the middle of the cube.
    ASSERT_TRUE(o.hollow.add_channel_point({10, 5, 5}, {1, 0, 0}, o.transform));
    f.state.tools.trap_checked = true;
    h.frame();
    ASSERT_NE(button("Dig the channel (2 points)"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Dig the channel (2 points)"));
    EXPECT_EQ(f.state.machine.status.text(), "1 channel dug");
    // The pending points became one channel and the drawing was emptied, so the next pick starts a
    // new one. An earlier drainage check no longer describes the changed model, so its flag goes
    // too.
    EXPECT_EQ(o.hollow.channels.size(), 1U);
    EXPECT_TRUE(o.hollow.drawing.empty());
    EXPECT_FALSE(f.state.tools.trap_checked);
}

TEST_F(InspectorFoot, FillPaintedAreasAddsPointsAndCountsThem) {
    Foot f;
    add_cubes(f.state, 1);
    f.tool = Tool::Paint;
    h.frame(f.draw());
    ASSERT_TRUE(h.click(Role::Button, "Fill painted areas"));
    EXPECT_TRUE(f.state.machine.status.idle()) << "no painted face: disabled";
    ASSERT_TRUE(h.hover(Role::Button, "Fill painted areas"));
    // Half a second with the pointer at rest is enough for the tooltip to come up.
    h.advance(0.5);
    EXPECT_EQ(h.kit().tooltip(), "Paint an area on a model first") << "greyed, it says why";

    // Paint the cube's two bottom faces (faces of normal -Z).
    auto& o = f.state.doc.scene.objects[0];
    const auto& mesh = *o.mesh;
    // The index of a triangle in the mesh is also its number in the painted set.
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
        const auto& t = mesh.triangles[i];
        const auto& a = mesh.positions[t[0]];
        const auto& b = mesh.positions[t[1]];
        const auto& c = mesh.positions[t[2]];
        // An exact comparison with 0 works because the box was built with its bottom corners at z
        // = 0. The sides touch that plane with two corners at most, so they are not painted.
        if (a.z == 0 && b.z == 0 && c.z == 0) o.supports.painted.set(static_cast<std::uint32_t>(i), true);
    }
    ASSERT_TRUE(o.supports.painted.any());
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Fill painted areas"));
    // How many supports fit is up to the filling, so the text is compared with the number really
    // added. More than one is required, because the expected sentence is in the plural.
    const std::size_t n = o.supports.points.size();
    ASSERT_GT(n, 1U);
    EXPECT_EQ(f.state.machine.status.text(), fmt::format("Filled the painted areas with {} supports", n));
    for (const auto& p : o.supports.points) EXPECT_EQ(p.group, f.state.tools.supports.active);
}

TEST(InspectorFill, TheMessageCountsWhatWasAdded) {
    // Zero has a sentence of its own, and one takes the singular.
    EXPECT_EQ(inspector::fill_message(0), "The painted areas had nowhere to put a support");
    EXPECT_EQ(inspector::fill_message(1), "Filled the painted areas with 1 support");
    EXPECT_EQ(inspector::fill_message(3), "Filled the painted areas with 3 supports");
}

}  // namespace
