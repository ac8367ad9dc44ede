// The tool overlays through the recording painter: selection brackets and labels,
// measuring marks, the cut plane, support parts, the brush ring, the wash, the
// Select tool's gizmo over the scene, and the hollow ghosts.

#include "quorvel_app/panels/viewport_panel/overlays.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/model.hpp"
#include "core_supports/tree.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/gizmo.hpp"
#include "quorvel_app/panels/viewport_panel/hollow.hpp"
#include "quorvel_app/panels/viewport_panel/painter.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/render/vertex.hpp"
#include "quorvel_app/state/state.hpp"
#include "stage_picks.hpp"
#include "app_state.hpp"

namespace {

namespace vp = quorvel_app::panels::viewport_panel;
namespace ov = vp::overlays;
namespace gz = quorvel_app::gizmo;
using core_geometry::math::Vec3;
using core_geometry::transform::Transform;
using quorvel_app::camera::OrbitCamera;
using quorvel_app::pick::Point;
using quorvel_app::pick::Rect;
using quorvel_app::scene::ObjectId;
using quorvel_app::testing::boxes;
using quorvel_app::testing::front_camera;
using quorvel_app::testing::screen_of;
using quorvel_app::workspace::Tool;
using vp::painter::RecordingPainter;
using vp::painter::Shape;
using Kind = vp::painter::Shape::Kind;

// Each case places models in a scene, aims a camera and lets the overlay code draw into a
// recorder. It then compares the recorded shapes with points that `screen_of` projects from world
// coordinates. Some cases call one `ov::` function directly, so that only its shapes are counted;
// others run the whole overlay pass through `World::draw`, which also covers the tool, selection
// and view conditions. A `World` keeps its scene, tools and gizmo state from one draw to the next
// while the recorder is new for each draw, so the hover, press and drag sequences depend on the
// order of their calls.
const ImRect STAGE{100.0F, 40.0F, 900.0F, 540.0F};
// The same 800 × 500 rectangle as `STAGE`, in the type `screen_of` takes. The overlays draw
// through one and the expected points come through the other, so both must change together, along
// with the 800 / 500 aspect and the 500-point height written out in later tests.
constexpr Rect PICK_STAGE{.min = {100.0F, 40.0F}, .max = {900.0F, 540.0F}};

// The application state the overlays read, with a window over it.
struct World : quorvel_app::testing::AppState {
    quorvel_app::scene::Scene& scene() { return doc.scene; }
    ObjectId add(core_geometry::mesh::SharedMesh mesh, Transform placement = {}) {
        const ObjectId id = quorvel_app::testing::add_model(doc.scene, std::move(mesh), placement);
        // Adding a model leaves nothing selected, so a test has to set its selection after its
        // last `add`; an earlier one would be wiped.
        doc.scene.selection.clear();
        return id;
    }
    // Returns a new recorder for each call, so shape counts belong to one pass. Side effects on
    // the world, such as picks, gizmo focus and moved models, stay for the next call.
    RecordingPainter draw(const vp::StagePointer& pointer = {}, const gz::Input& input = {}) {
        RecordingPainter painter(STAGE);
        auto w = window();
        vp::draw_tool_overlays(painter, w, STAGE, pointer, input);
        return painter;
    }
};

// `hovered` is set whatever the position is. The brush test uses that to send a point outside the
// stage and show that the position is checked as well.
vp::StagePointer over(Point p) {
    return vp::StagePointer{.position = std::array<float, 2>{p.x, p.y}, .hovered = true};
}

// The tolerance is in screen points and applies to each axis by itself. A NaN coordinate fails
// both comparisons, so it never counts as a match.
bool same_point(ImVec2 a, Point b, float tolerance = 2e-3F) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance;
}

// Whether a line from `a` to `b` (either way round) was drawn.
bool has_line(const RecordingPainter& painter, Point a, Point b) {
    // Only solid lines are searched. Dashed legs, closed outlines and polylines are recorded as
    // other kinds and cannot satisfy this check by accident.
    for (const Shape& s : painter.of(Kind::Line)) {
        if ((same_point(s.points[0], a) && same_point(s.points[1], b)) ||
            (same_point(s.points[0], b) && same_point(s.points[1], a))) {
            return true;
        }
    }
    return false;
}

TEST(SelectionMarks, BracketsBreakASixthOfAnArmAtATimeBehindAnotherModel) {
    World world;
    const OrbitCamera camera = front_camera({30.0F, 60.0F, 15.0F}, 200.0F, 0.2F, true);
    world.view.camera = camera;
    // A 60 × 20 × 30 box, and a post in front of its left end (x up to 4 mm).
    const ObjectId box = world.add(boxes({{{0, 50, 0}, {60, 70, 30}}}));
    // The post stands at y 20 to 25, between the eye and the box's front face at y = 50. It is
    // taller than the box, so it covers the whole left edge and the label halfway up it.
    const ObjectId post = world.add(boxes({{{-5, 20, -5}, {4, 25, 35}}}));
    world.scene().selection = {box};
    const auto project = ov::projector(camera, STAGE);
    // The arm from the corner (0, 50, 0) along +X: 15 % of 60 mm in six 1.5 mm steps.
    const auto segment = [&](int i) {
        return std::pair{screen_of(camera, PICK_STAGE, {1.5F * static_cast<float>(i), 50.0F, 0.0F}),
                         screen_of(camera, PICK_STAGE, {1.5F * static_cast<float>(i + 1), 50.0F, 0.0F})};
    };
    for (const bool post_shown : {false, true}) {
        // Only visibility changes between the two rounds. The first round therefore also shows
        // that a hidden model covers nothing, although it is still in the scene.
        world.scene().find(post)->visible = post_shown;
        RecordingPainter painter(STAGE);
        ov::selection_marks(painter, world.scene(), camera, project);
        for (int i = 0; i < 6; ++i) {
            const auto [a, b] = segment(i);
            // Midpoints at 0.75, 2.25 and 3.75 mm are behind the post.
            const bool want = !post_shown || i >= 3;
            EXPECT_EQ(has_line(painter, a, b), want) << "segment " << i << (post_shown ? " with" : " without") << " the post";
        }
        // This covers the lines of every bracket arm, not just the one traced above, so no other
        // kind of solid line may come from `selection_marks`.
        for (const Shape& s : painter.of(Kind::Line)) {
            EXPECT_EQ(s.width, 1.5F);
            EXPECT_EQ(s.colour, ov::colours::BRACKET);
        }
        // The X size label stands clear; the Z label at (0, 50, 15) is behind the post.
        const auto x_label = painter.texts("60.00");
        ASSERT_EQ(x_label.size(), 1U);
        EXPECT_EQ(x_label[0].colour, ov::colours::AXES[0]);
        EXPECT_EQ(x_label[0].size, 11.0F);
        EXPECT_EQ(painter.texts("30.00").size(), post_shown ? 0U : 1U);
    }
}

TEST(Labels, TagAndDimensionBoxesAroundTheirText) {
    // The second argument fixes the recorder's text width at half the font size per character,
    // which makes the box sizes below computable without a real font.
    RecordingPainter painter(STAGE, 0.5F);
    ov::tag(painter, "abc", ov::colours::ACCENT, ImVec2{300.0F, 200.0F});
    ov::dimension_label(painter, "12.50", ov::colours::AXES[1], ImVec2{400.0F, 100.0F});
    // Each label records its box first and its text second, so that the text lies on top. The tag
    // takes shapes 0 and 1 and the dimension label 2 and 3, which the indexing in the loop relies
    // on.
    ASSERT_EQ(painter.shapes.size(), 4U);
    struct Want {
        float size;
        float w;
        float h;
        ImVec2 anchor;
    };
    // Text 0.5 × size per character; boxes add 10 × 6 (tag) and 8 × 4 (label).
    const std::vector<Want> wants{{11.5F, 0.5F * 11.5F * 3 + 10.0F, 11.5F + 6.0F, {300.0F, 200.0F}},
                                  {11.0F, 0.5F * 11.0F * 5 + 8.0F, 11.0F + 4.0F, {400.0F, 100.0F}}};
    for (std::size_t i = 0; i < 2; ++i) {
        const Shape& box = painter.shapes[2 * i];
        const Shape& text = painter.shapes[2 * i + 1];
        ASSERT_EQ(box.kind, Kind::RoundedRect);
        EXPECT_EQ(box.colour, ov::colours::LABEL_BOX);
        EXPECT_EQ(box.rounding, 6.0F);
        EXPECT_FLOAT_EQ(box.points[1].x - box.points[0].x, wants[i].w);
        EXPECT_FLOAT_EQ(box.points[1].y - box.points[0].y, wants[i].h);
        EXPECT_FLOAT_EQ((box.points[0].x + box.points[1].x) / 2, wants[i].anchor.x);
        EXPECT_FLOAT_EQ((box.points[0].y + box.points[1].y) / 2, wants[i].anchor.y);
        ASSERT_EQ(text.kind, Kind::Text);
        EXPECT_EQ(text.size, wants[i].size);
        // A text's recorded point is its top edge, so centring puts it half a font size above the
        // anchor: 200 − 5.75 = 194.25 for the tag.
        EXPECT_FLOAT_EQ(text.points[0].y, wants[i].anchor.y - wants[i].size / 2);
    }
    EXPECT_EQ(painter.shapes[1].colour, ov::colours::ACCENT);
    EXPECT_EQ(painter.shapes[3].colour, ov::colours::AXES[1]);
}

TEST(MeasureMarks, PlanesWithinADegreeShowTheGapOnlyElseAngleAndDistance) {
    const OrbitCamera camera = front_camera({5.0F, 0.0F, 2.0F}, 80.0F, 0.3F);
    const auto project = ov::projector(camera, STAGE);
    const Vec3 p{0.0F, 0.0F, 0.0F};
    const Vec3 q{10.0F, 0.0F, 5.0F};
    struct Case {
        float degrees;
        std::string tag;
        Vec3 other_end;
    };
    // Nearly parallel planes are measured along the normal: q is 5 mm above the first plane and
    // its line drops to (10, 0, 0). At 1.5° the reading is the distance between the picked points,
    // √(10² + 5²) = 11.18 mm, and the line goes to p.
    const std::vector<Case> cases{{0.5F, "5.00 mm", {10.0F, 0.0F, 0.0F}}, {1.5F, "1.5°  11.18 mm", p}};
    for (const auto& c : cases) {
        quorvel_app::measure::Measure measure;
        measure.planes = true;
        // Degrees to radians. The second normal leans by this angle from +Z towards +X, so the
        // angle between the two planes is exactly the case's value.
        const float r = c.degrees / 57.29578F;
        // Planes of a model that is not in the scene: no wash, but the reading stays.
        measure.first_plane = quorvel_app::measure::Plane{.faces = {}, .object = 99, .mesh = {}, .point = p, .normal = {0, 0, 1}};
        measure.second_plane = quorvel_app::measure::Plane{
            .faces = {}, .object = 99, .mesh = {}, .point = q, .normal = {std::sin(r), 0.0F, std::cos(r)}};
        RecordingPainter painter(STAGE);
        // The scene passed is empty, so object 99 cannot be found. The reading has to come from
        // the points and normals stored in the measurement alone.
        ov::measure_marks(painter, measure, {}, project);
        const std::string what = std::to_string(c.degrees) + " degrees";
        EXPECT_EQ(painter.of(Kind::Triangles).size(), 0U) << what;
        const auto texts = painter.of(Kind::Text);
        ASSERT_EQ(texts.size(), 1U) << what;
        EXPECT_EQ(texts[0].text, c.tag) << what;
        EXPECT_EQ(texts[0].colour, ov::colours::ACCENT);
        const auto lines = painter.of(Kind::Line);
        ASSERT_EQ(lines.size(), 1U) << what;
        // The line starts at the second plane's point and ends on the first plane's side. The
        // order is checked here, unlike in `has_line`.
        EXPECT_TRUE(same_point(lines[0].points[0], screen_of(camera, PICK_STAGE, q))) << what;
        EXPECT_TRUE(same_point(lines[0].points[1], screen_of(camera, PICK_STAGE, c.other_end))) << what;
        EXPECT_EQ(lines[0].width, 2.0F);
        const auto dots = painter.of(Kind::Dot);
        ASSERT_EQ(dots.size(), 2U) << what;
        EXPECT_EQ(dots[0].width, 4.0F);
    }
}

TEST(MeasureMarks, APlaneIsWashedOnlyOverTheMeshItWasPickedOn) {
    World world;
    // The scene object and the picked plane share this one mesh pointer, and that identity is what
    // ties the face numbers to the model.
    const auto mesh = boxes({{{0, 0, 0}, {10, 10, 10}}});
    const ObjectId id = world.add(mesh);
    const OrbitCamera camera = front_camera({5.0F, 5.0F, 5.0F}, 80.0F, 0.5F);
    quorvel_app::measure::Measure measure;
    measure.planes = true;
    measure.first_plane = quorvel_app::measure::Plane{.faces = {0, 1}, .object = id, .mesh = mesh, .point = {}, .normal = {0, 0, 1}};
    RecordingPainter painter(STAGE);
    ov::measure_marks(painter, measure, world.scene(), ov::projector(camera, STAGE));
    ASSERT_EQ(painter.of(Kind::Triangles).size(), 1U);
    // Two faces with three corners each.
    EXPECT_EQ(painter.of(Kind::Triangles)[0].points.size(), 6U);
    // The model's mesh replaced by an equal copy: the faces no longer name it.
    world.scene().find(id)->mesh = boxes({{{0, 0, 0}, {10, 10, 10}}});
    RecordingPainter after(STAGE);
    ov::measure_marks(after, measure, world.scene(), ov::projector(camera, STAGE));
    // With a single plane picked there is no second point to measure to, so once the wash is gone
    // nothing at all is left to draw.
    EXPECT_TRUE(after.shapes.empty());
}

TEST(MeasureMarks, PointLegsSkipTinyChangesAndKeepTheirSign) {
    const OrbitCamera camera = front_camera({0.0F, 0.0F, 0.0F}, 40.0F, 0.4F);
    quorvel_app::measure::Measure measure;
    measure.first_point = Vec3{0.0F, 0.0F, 0.0F};
    // The total is √(0.004² + 3² + 2²) ≈ 3.606, shown as 3.61 mm. The X change is there only to
    // fall under the limit for a leg.
    measure.second_point = Vec3{0.004F, -3.0F, 2.0F};
    for (const bool deltas : {false, true}) {
        measure.show_deltas = deltas;
        RecordingPainter painter(STAGE);
        ov::measure_marks(painter, measure, {}, ov::projector(camera, STAGE));
        // The two end dots and the total do not depend on `show_deltas`; the switch adds only the
        // legs and their tags.
        EXPECT_EQ(painter.of(Kind::Dot).size(), 2U);
        EXPECT_EQ(painter.texts("3.61 mm").size(), 1U);
        const auto dashed = painter.of(Kind::Dashed);
        if (!deltas) {
            EXPECT_TRUE(dashed.empty());
            continue;
        }
        // X changes by 0.004 mm: no leg, no tag. Y then Z, walking from p1.
        ASSERT_EQ(dashed.size(), 2U);
        EXPECT_EQ(dashed[0].colour, ov::colours::AXES[1]);
        EXPECT_EQ(dashed[1].colour, ov::colours::AXES[2]);
        // The Y leg starts at x = 0.004, not at the first point: the walk moves along X even
        // though that leg is left out. Otherwise the last leg would miss the second point.
        EXPECT_TRUE(same_point(dashed[0].points[0], screen_of(camera, PICK_STAGE, {0.004F, 0.0F, 0.0F})));
        EXPECT_TRUE(same_point(dashed[0].points[1], screen_of(camera, PICK_STAGE, {0.004F, -3.0F, 0.0F})));
        EXPECT_TRUE(same_point(dashed[1].points[1], screen_of(camera, PICK_STAGE, {0.004F, -3.0F, 2.0F})));
        for (const Shape& d : dashed) {
            EXPECT_EQ(d.dash, 6.0F);
            EXPECT_EQ(d.gap, 3.6F);
            EXPECT_EQ(d.width, 1.5F);
        }
        ASSERT_EQ(painter.texts("-3.00").size(), 1U);
        EXPECT_EQ(painter.texts("-3.00")[0].colour, ov::colours::AXES[1]);
        EXPECT_EQ(painter.texts("2.00").size(), 1U);
        // 0.004 rounds to 0.00 at two decimals, so a tag with this text would mean the skipped X
        // leg had been labelled after all.
        EXPECT_EQ(painter.texts("0.00").size(), 0U);
    }
}

TEST(CutPlane, MarginAndCornersPerAxis) {
    struct Case {
        std::string name;
        float edge;
        float margin;
    };
    // The expected margins fit 15 % of the longest edge with a floor of 3 mm: 10 gives 1.5 and is
    // raised to 3, 20 gives exactly 3, and 40 gives 6.
    for (const auto& c : std::vector<Case>{{"tiny", 10.0F, 3.0F}, {"exactly 20", 20.0F, 3.0F}, {"40 mm", 40.0F, 6.0F}}) {
        EXPECT_FLOAT_EQ(ov::cut_margin({{0, 0, 0}, {c.edge, c.edge / 2, c.edge / 4}}), c.margin) << c.name;
    }
    quorvel_app::scene::Scene scene;
    Transform placement;
    // The shift makes world and model coordinates differ in X. The box now spans 20 to 30 with its
    // pivot at (25, 5, 5), and a margin of 3 widens the plane to 17 to 33 in X and −3 to 13 in Y
    // and Z.
    placement.translation = {20.0F, 0.0F, 0.0F};
    const ObjectId id = quorvel_app::testing::add_model(scene, boxes({{{0, 0, 0}, {10, 10, 10}}}), placement);
    const auto& model = *scene.find(id);
    using core_engine::project::Axis;
    using core_engine::project::CutState;
    // Z: above the plate. X: from the pivot's world X (25). Y: from its world Y (5).
    const auto z = ov::cut_corners(CutState{.axis = Axis::Z, .height_mm = 4.0F}, model);
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(z);
    EXPECT_EQ((*z)[0], (Vec3{17.0F, -3.0F, 4.0F}));
    // Corners 0 and 2 are opposite each other, low-low and high-high, so these two checks pin the
    // whole extent.
    EXPECT_EQ((*z)[2], (Vec3{33.0F, 13.0F, 4.0F}));
    const auto x = ov::cut_corners(CutState{.axis = Axis::X, .height_mm = 2.0F}, model);
    ASSERT_TRUE(x);
    // On X the height counts from the pivot: 25 + 2 = 27. The Y case works the same way and gives
    // 5 − 1 = 4.
    EXPECT_EQ((*x)[0], (Vec3{27.0F, -3.0F, -3.0F}));
    EXPECT_EQ((*x)[2], (Vec3{27.0F, 13.0F, 13.0F}));
    const auto y = ov::cut_corners(CutState{.axis = Axis::Y, .height_mm = -1.0F}, model);
    ASSERT_TRUE(y);
    // Corner 1 is the step from corner 0 along X, which fixes the order round the outline. A
    // different order could make the closed shape cross itself.
    EXPECT_EQ((*y)[1], (Vec3{33.0F, 4.0F, -3.0F}));
}

TEST(CutPlane, OneCornerBehindTheCameraHidesItAndOnlyTheLastSelectedGetsOne) {
    World world;
    world.tool = Tool::Cut;
    world.tools.cut.state = core_engine::project::CutState{.axis = core_engine::project::Axis::Z, .height_mm = 5.0F};
    const ObjectId small = world.add(boxes({{{40, 40, 0}, {50, 50, 10}}}));
    const ObjectId large = world.add(boxes({{{0, 0, 0}, {100, 100, 10}}}));

    // Nothing selected: no plane.
    world.view.camera = front_camera({50.0F, 50.0F, 5.0F}, 400.0F, 0.6F);
    EXPECT_TRUE(world.draw().of(Kind::Closed).empty());

    // Both selected: only the last one's plane, through its four corners.
    world.scene().selection = {small, large};
    const auto painter = world.draw();
    const auto closed = painter.of(Kind::Closed);
    ASSERT_EQ(closed.size(), 1U);
    EXPECT_EQ(closed[0].colour, ov::colours::CUT_PLANE);
    EXPECT_EQ(closed[0].width, 1.0F);
    ASSERT_EQ(closed[0].points.size(), 4U);
    const auto corners = ov::cut_corners(world.tools.cut.state, *world.scene().find(large));
    ASSERT_TRUE(corners);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(same_point(closed[0].points[i], screen_of(world.view.camera, PICK_STAGE, (*corners)[i]), 0.05F));
    }

    // An eye at (−10, −10, 5) looking along the diagonal: the corner (−15, −15) lies
    // behind it, the other three in front.
    OrbitCamera near = front_camera({-10.0F + 7.0710678F, -10.0F + 7.0710678F, 5.0F}, 10.0F);
    near.yaw = -2.3561945F;
    world.view.camera = near;
    const auto vp_matrix = near.view_projection(800.0F / 500.0F);
    int behind = 0;
    // A clip-space w of zero or less means the corner is not in front of the eye and has no usable
    // screen position.
    for (const Vec3& c : *corners) behind += quorvel_app::camera::clip_of(vp_matrix, c)[3] > 0.0F ? 0 : 1;
    // Checks the setup itself: exactly one corner must be behind. With none or all behind, the
    // checks below would no longer show that a single one is enough to hide the plane.
    ASSERT_EQ(behind, 1);
    EXPECT_FALSE(ov::draw_cut_plane(world.tools.cut.state, *world.scene().find(large), ov::projector(near, STAGE)));
    EXPECT_TRUE(world.draw().of(Kind::Closed).empty());
}

TEST(BrushRing, TangentsAreAnOrthonormalBasisForEveryNormal) {
    // Both poles, two axes and two slanted unit normals, the latter with z of either sign. The
    // entry with z = −0.0 is a zero vector and checks that a signed zero still yields two unit
    // vectors at right angles.
    const std::vector<Vec3> normals{{0, 0, 1}, {0, 0, -1}, {0, 0, -0.0F}, {1, 0, 0}, {0, -1, 0}, {0.48F, -0.6F, 0.64F},
                                    {-0.36F, 0.48F, -0.8F}};
    for (const Vec3& n : normals) {
        const float len = std::max(core_geometry::math::length(n), 1.0F);
        const Vec3 unit = n == Vec3{0, 0, -0.0F} ? Vec3{0, 0, -1} : n / len;
        const auto [t1, t2] = ov::tangents(n == Vec3{0, 0, -0.0F} ? Vec3{0.0F, 0.0F, -0.0F} : unit);
        const std::string what = std::to_string(n.x) + "," + std::to_string(n.y) + "," + std::to_string(n.z);
        EXPECT_NEAR(core_geometry::math::length(t1), 1.0F, 1e-6F) << what;
        EXPECT_NEAR(core_geometry::math::length(t2), 1.0F, 1e-6F) << what;
        EXPECT_NEAR(core_geometry::math::dot(t1, t2), 0.0F, 1e-6F) << what;
        // A zero vector has no plane to be perpendicular to, so only the lengths and the right
        // angle between the tangents are checked for it.
        if (n != Vec3{0, 0, -0.0F}) {
            EXPECT_NEAR(core_geometry::math::dot(t1, unit), 0.0F, 1e-6F) << what;
            EXPECT_NEAR(core_geometry::math::dot(t2, unit), 0.0F, 1e-6F) << what;
        }
    }
}

TEST(BrushRing, DrawnInTheModesColourAllInFrontOrNotAtAll) {
    World world;
    world.tool = Tool::Paint;
    world.add(boxes({{{0, 0, 0}, {40, 40, 20}}}));
    world.view.camera = front_camera({20.0F, 20.0F, 10.0F}, 150.0F, 0.8F);
    const Point centre = screen_of(world.view.camera, PICK_STAGE, {20.0F, 20.0F, 20.0F});
    using quorvel_app::supports::PaintMode;
    struct Case {
        PaintMode mode;
        std::optional<ov::Colour> colour;
    };
    // `Place` has no ring, marked by an empty colour. The other three modes must each draw exactly
    // one, so a mode falling back to another's colour is caught.
    for (const auto& c : std::vector<Case>{{PaintMode::Place, std::nullopt},
                                           {PaintMode::Fill, ov::colours::ACCENT},
                                           {PaintMode::Block, ov::colours::WARNING_RED},
                                           {PaintMode::Erase, ov::colours::STONE}}) {
        world.tools.supports.paint_mode = c.mode;
        const auto closed = world.draw(over(centre)).of(Kind::Closed);
        if (!c.colour) {
            EXPECT_TRUE(closed.empty());
            continue;
        }
        ASSERT_EQ(closed.size(), 1U);
        EXPECT_EQ(closed[0].colour, *c.colour);
        EXPECT_EQ(closed[0].width, 1.5F);
        ASSERT_EQ(closed[0].points.size(), 48U);
        // The ring lies on the top face, 2 mm (the brush radius) about the hit point.
        const Point first = screen_of(world.view.camera, PICK_STAGE,
                                      Vec3{20.0F, 20.0F, 20.0F} + ov::tangents({0, 0, 1}).first * 2.0F);
        EXPECT_TRUE(same_point(closed[0].points[0], first, 0.05F));
    }
    // Off the stage, or over empty space: no ring.
    world.tools.supports.paint_mode = PaintMode::Fill;
    // The first point is left of and above the stage although it is flagged as hovered. The second
    // is inside the stage, near its corner, where the ray meets no model.
    EXPECT_TRUE(world.draw(over({50.0F, 20.0F})).of(Kind::Closed).empty());
    EXPECT_TRUE(world.draw(over({120.0F, 60.0F})).of(Kind::Closed).empty());

    // A ring across the camera's plane: some points behind the eye, so nothing.
    const OrbitCamera camera = front_camera({0.0F, 0.0F, 0.0F}, 100.0F);
    const Vec3 eye = camera.eye();
    const auto project = ov::projector(camera, STAGE);
    // The ring lies flat in XY with a radius of 2, centred 0.5 mm in front of the eye, so it
    // reaches from 1.5 mm behind it to 2.5 mm ahead. At 50 mm it spans 48 to 52 mm and is wholly
    // in front.
    EXPECT_FALSE(ov::brush_ring(eye + Vec3{0.0F, 0.5F, 0.0F}, {0, 0, 1}, 2.0F, project));
    EXPECT_TRUE(ov::brush_ring(eye + Vec3{0.0F, 50.0F, 0.0F}, {0, 0, 1}, 2.0F, project));
}

TEST(Wash, DrawsAtMostTwoHundredThousandFacesInOneMesh) {
    quorvel_app::scene::SceneObject model;
    core_geometry::mesh::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {10, 0, 0}, {0, 0, 10}, {0, -200, 0}};
    mesh.triangles.assign(250'000, {0, 1, 2});
    // The eye is 100 mm in front of the origin, so the corner at y = −200 is well behind it. The
    // whole triangle must go, as it cannot be projected.
    mesh.triangles[1] = {0, 1, 3};  // a corner behind the camera
    model.mesh = std::make_shared<const core_geometry::mesh::Mesh>(std::move(mesh));
    std::vector<std::uint32_t> faces(250'000);
    std::iota(faces.begin(), faces.end(), 0U);
    // The list can name faces the mesh does not have; such an entry must be skipped without
    // indexing past the triangles.
    faces[2] = 300'000;  // past the mesh's faces
    const OrbitCamera camera = front_camera({0.0F, 0.0F, 0.0F}, 100.0F);
    RecordingPainter painter(STAGE);
    ov::wash(painter, ov::projector(camera, STAGE), model, faces);
    ASSERT_EQ(painter.shapes.size(), 1U);
    const Shape& shape = painter.shapes[0];
    EXPECT_EQ(shape.kind, Kind::Triangles);
    // The first 200,000 entries, less the one behind the camera and the one past the end.
    EXPECT_EQ(shape.points.size(), 3U * 199'998U);
    EXPECT_EQ(shape.colours.front(), ov::colours::WASH);
    EXPECT_EQ(shape.colours.back(), ov::colours::WASH);
}

TEST(SupportParts, PickedPartsThroughThePlacementAndTheHoveredOneFromTheBuild) {
    World world;
    world.tool = Tool::Supports;
    Transform placement;
    placement.translation = {10.0F, 0.0F, 0.0F};
    const ObjectId id = world.add(boxes({{{0, 0, 10}, {10, 10, 20}}}), placement);
    core_supports::tree::SupportTree tree;
    // Node 0 is the root, without a parent, at z = 4; node 1 hangs on it at z = 10. Strut 1
    // therefore joins the two nodes, and the trunk runs from the root down to the landing base at
    // z = 0.
    tree.nodes = {core_supports::tree::TreeNode{.position = {5, 5, 4}, .radius_mm = 0.5F, .parent = {}, .point = {}},
                  core_supports::tree::TreeNode{.position = {5, 5, 10}, .radius_mm = 0.3F, .parent = 0U, .point = 0U}};
    tree.root = 0;
    tree.landing.base = {5, 5, 0};
    // Frozen trees are in model space, so the placement's 10 mm must be added when drawing: x = 5
    // appears at 15.
    world.scene().find(id)->supports.frozen = {tree};
    using core_supports::pick::Part;
    // The first four picks give a dot, two lines and another dot. The last four must draw nothing:
    // node 7 and tree 3 do not exist, the root has no parent for a strut, and object 999 is not in
    // the scene.
    world.tools.supports.picked = {{Part::node_at(1), id, 0}, {Part::strut_at(1), id, 0}, {Part::trunk(), id, 0},
                                   {Part::foot(), id, 0},     {Part::node_at(7), id, 0},  {Part::node_at(0), id, 3},
                                   {Part::strut_at(0), id, 0}, {Part::foot(), 999, 0}};
    world.view.camera = front_camera({15.0F, 5.0F, 8.0F}, 80.0F, 0.2F);
    const auto& camera = world.view.camera;
    const auto painter = world.draw();
    const auto dots = painter.of(Kind::Dot);
    const auto lines = painter.of(Kind::Line);
    ASSERT_EQ(dots.size(), 2U);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(same_point(dots[0].points[0], screen_of(camera, PICK_STAGE, {15, 5, 10})));
    EXPECT_TRUE(same_point(dots[1].points[0], screen_of(camera, PICK_STAGE, {15, 5, 0})));
    EXPECT_EQ(dots[0].width, 5.0F);
    EXPECT_TRUE(has_line(painter, screen_of(camera, PICK_STAGE, {15, 5, 10}), screen_of(camera, PICK_STAGE, {15, 5, 4})));
    EXPECT_TRUE(has_line(painter, screen_of(camera, PICK_STAGE, {15, 5, 4}), screen_of(camera, PICK_STAGE, {15, 5, 0})));
    // Nothing is selected, so the pass adds no other marks and every recorded shape has to be a
    // picked part.
    for (const auto& s : painter.shapes) EXPECT_EQ(s.colour, ov::colours::PICKED_PART);
    EXPECT_EQ(lines[0].width, 3.0F);

    // The hovered part is drawn from the build, whose trees are in world space.
    auto built = std::make_shared<core_supports::model::Built>();
    // The same coordinates now count as world space. The hovered strut is expected at x = 5, so
    // applying the placement again would put it at 15 and fail.
    built->trees = {tree};
    world.scene().find(id)->supports.built = built;
    const auto project = ov::projector(camera, STAGE);
    RecordingPainter hovered(STAGE);
    ov::hovered_part(hovered, world.scene(), vp::picking::Grab{id, Part::strut_at(1), 0}, project);
    // The build holds one tree, so tree index 1 is out of range and adds no shape; the single
    // shape counted below comes from the strut.
    ov::hovered_part(hovered, world.scene(), vp::picking::Grab{id, Part::foot(), 1}, project);
    ASSERT_EQ(hovered.shapes.size(), 1U);
    EXPECT_EQ(hovered.shapes[0].colour, ov::colours::HOVERED_PART);
    EXPECT_TRUE(has_line(hovered, screen_of(camera, PICK_STAGE, {5, 5, 10}), screen_of(camera, PICK_STAGE, {5, 5, 4})));
}

TEST(LayOnFace, WashesTheRegionUnderThePointerAndClearsItOverEmptySpace) {
    World world;
    const ObjectId id = world.add(boxes({{{0, 0, 0}, {20, 20, 10}}}));
    world.scene().selection = {id};
    world.tools.orient.picking = true;
    world.view.camera = front_camera({10.0F, 10.0F, 5.0F}, 100.0F, 0.9F);
    const Point top = screen_of(world.view.camera, PICK_STAGE, {10.0F, 10.0F, 10.0F});
    const auto painter = world.draw(over(top));
    // Drawing also updates the pick: the pass stores the region under the pointer in the tool
    // state, and the checks below compare the wash with that stored region.
    ASSERT_TRUE(world.tools.orient.picked);
    EXPECT_EQ(world.tools.orient.picked->id, id);
    const auto washes = painter.of(Kind::Triangles);
    ASSERT_EQ(washes.size(), 1U);
    EXPECT_EQ(washes[0].points.size(), 3U * world.tools.orient.picked->faces.size());
    // Picking a face hides the gizmo even with a model selected, so its handles do not compete for
    // the same pointer.
    EXPECT_FALSE(vp::gizmo_shown(world.tool, world.scene(), world.view, world.tools));

    const auto empty = world.draw(over({120.0F, 60.0F}));
    // The pick from the first draw was still stored, so this shows that the pass resets it when
    // the ray hits nothing.
    EXPECT_FALSE(world.tools.orient.picked);
    EXPECT_TRUE(empty.of(Kind::Triangles).empty());
}

TEST(SelectGizmo, ShownOnlyInTheSelectToolWithASelectedModelAndNoSheet) {
    World world;
    const ObjectId id = world.add(boxes({{{0, 0, 0}, {10, 10, 10}}}));
    // Reads the world by reference at each call, so every check sees the latest change. Each
    // condition is put back before the next one is tried, which keeps one cause per result.
    const auto shown = [&] { return vp::gizmo_shown(world.tool, world.scene(), world.view, world.tools); };
    EXPECT_FALSE(shown()) << "nothing selected";
    world.scene().selection = {id};
    EXPECT_TRUE(shown());
    world.scene().selection = {id + 7};
    EXPECT_FALSE(shown()) << "a selected id that is not in the scene";
    world.scene().selection = {id};
    world.tool = Tool::Measure;
    EXPECT_FALSE(shown());
    world.tool = Tool::Select;
    world.view.shortcuts_open = true;
    EXPECT_FALSE(shown());
    world.view.shortcuts_open = false;
    world.view.find_open = true;
    EXPECT_FALSE(shown());
    world.view.find_open = false;
    world.tools.orient.picking = true;
    EXPECT_FALSE(shown());
}

TEST(SelectGizmo, DraggingTheArrowMovesTheSelectedModelsAndTheSheetDropsFocus) {
    World world;
    const ObjectId a = world.add(boxes({{{0, 0, 0}, {10, 10, 10}}}));
    const ObjectId b = world.add(boxes({{{20, 0, 0}, {30, 10, 10}}}));
    world.scene().selection = {a, b};
    // The handles stand at the mean pivot (15, 5, 5).
    world.view.camera = front_camera({15.0F, 5.0F, 5.0F}, 200.0F);
    world.view.snapping = true;
    // Millimetres per screen point at the target's depth: the view is 2 · 200 · tan(0.4) ≈ 169.1
    // mm high over 500 points, about 0.338 mm each.
    const double k = 2.0 * 200.0 * std::tan(0.4) / 500.0;
    // 80 points out: past the turning rings (52 points, the view ring 60).
    const Point on_x = screen_of(world.view.camera, PICK_STAGE, {static_cast<float>(15.0 + 80.0 * k), 5.0F, 5.0F});
    const vp::StagePointer pointer = over(on_x);
    // A frame with only hovering comes first, and focus is checked there before the button goes
    // down.
    const auto hover = world.draw(pointer, gz::Input{.pointer = on_x, .hovered = true});
    EXPECT_TRUE(world.view.move_gizmo.focused());
    EXPECT_FALSE(world.view.rotate_gizmo.focused());
    EXPECT_FALSE(hover.of(Kind::Polyline).empty()) << "the handles are drawn";
    world.draw(pointer, gz::Input{.pointer = on_x, .hovered = true, .pressed = true, .down = true});
    const Point to{on_x.x + 50.0F, on_x.y};
    // `pressed` is set only in the frame where the button goes down; a drag goes on with `down`
    // alone. Both models follow one drag.
    world.draw(over(to), gz::Input{.pointer = to, .hovered = true, .down = true});
    // 50 points are about 16.91 mm, which snapping in 0.1 mm steps makes 16.9.
    const float moved = static_cast<float>(std::round(50.0 * k / 0.1) * 0.1);
    EXPECT_NEAR(world.scene().find(a)->transform.translation.x, moved, 1e-4F);
    EXPECT_NEAR(world.scene().find(b)->transform.translation.x, moved, 1e-4F);
    EXPECT_EQ(world.scene().find(a)->transform.translation.y, 0.0F);
    EXPECT_TRUE(world.view.move_gizmo.held());

    // The shortcuts sheet opens mid-drag: the gizmo lets go and holds no focus.
    world.view.shortcuts_open = true;
    // The button is still down here, so the focus is lost because of the sheet and not because of
    // a release.
    world.draw({}, gz::Input{.pointer = to, .hovered = true, .down = true});
    EXPECT_FALSE(world.view.move_gizmo.focused());
}

TEST(HollowGhosts, MarkerBallsBlockersChannelPointsAndDrains) {
    namespace ho = vp::hollow;
    using quorvel_app::render::callback::DrainGhost;
    using quorvel_app::render::callback::MeshGhost;
    Transform placement;
    // Scale and shift are both set so that a mix-up of model and world space changes the numbers:
    // a world point becomes (x − 10) / 2, y / 2, z / 2.
    placement.scale = {2.0F, 2.0F, 2.0F};
    placement.translation = {10.0F, 0.0F, 0.0F};
    const auto ball = ho::marker_ghost({1, 2, 3}, placement, 1.5F);
    ASSERT_TRUE(ball && std::holds_alternative<MeshGhost>(*ball));
    const auto& mesh = std::get<MeshGhost>(*ball);
    EXPECT_EQ(mesh.mesh->triangles.size(), 168U);
    EXPECT_EQ(mesh.colour, quorvel_app::render::vertex::pack(106, 84, 168, 204));
    // The ball's corners stay in model space and the placement travels beside them, so a radius
    // given here is still to be scaled when shown.
    EXPECT_EQ(mesh.placement, placement);
    EXPECT_EQ(mesh.mesh->positions[0], (Vec3{1, 2, 4.5F}));  // the pole: centre + radius along Z
    // Balls with nothing to show, and a mesh without triangles, give no ghost.
    EXPECT_FALSE(ho::marker_ghost({1, 2, 3}, placement, 0.0F));
    EXPECT_FALSE(ho::marker_ghost({1, 2, 3}, placement, std::nanf("")));
    EXPECT_FALSE(ho::marker_ghost({std::nanf(""), 2, 3}, placement, 1.0F));
    EXPECT_FALSE(ho::mesh_ghost({}, placement, ho::MARKER_COLOUR));

    World world;
    const ObjectId id = world.add(boxes({{{0, 0, 0}, {10, 10, 10}}}), placement);
    const quorvel_app::pick::RayHit hit{.face = 0, .point = {20.0F, 10.0F, 20.0F}, .normal = {0, 0, 1}, .distance = 50.0F};
    // The hollow tool's 4 mm blocker under a scale of 2: radius 2 in model space, at
    // the hit point taken into model space (5, 5, 10).
    const auto blocker = ho::blocker_ghost(world.window(), id, hit);
    ASSERT_TRUE(blocker && std::holds_alternative<MeshGhost>(*blocker));
    EXPECT_EQ(std::get<MeshGhost>(*blocker).mesh->positions[0], (Vec3{5, 5, 12}));
    const auto point = ho::channel_point_ghost(world.window(), id, hit);
    ASSERT_TRUE(point && std::holds_alternative<MeshGhost>(*point));
    // The pole is at 10 + 0.6, so the ball has a radius of 0.6 in model space. The tolerance
    // allows for float rounding.
    EXPECT_NEAR(std::get<MeshGhost>(*point).mesh->positions[0].z, 10.6F, 1e-5F);
    EXPECT_FALSE(ho::blocker_ghost(world.window(), id + 1, hit));

    const auto drain = ho::drain_ghost(world.window(), id, hit);
    ASSERT_TRUE(drain && std::holds_alternative<DrainGhost>(*drain));
    const auto& hole = std::get<DrainGhost>(*drain);
    EXPECT_EQ(hole.model, id);
    EXPECT_EQ(hole.colour, quorvel_app::render::vertex::pack(242, 118, 58, 255));
    EXPECT_FLOAT_EQ(hole.hole.depth_mm, 1.5F);  // the tool's 3 mm over the scale of 2
    // The model's own settings win; a built cavity deepens the hole through its wall.
    auto& model = *world.scene().find(id);
    model.own.drain = printer_profiles::settings::DrainState{.diameter_mm = 2.0F, .depth_mm = 5.0F, .taper = 1.0F};
    // The shell must exist before its thickness can be set through the optional on the next line.
    model.hollow.built = core_volume::model::Shell{};
    model.hollow.built->params.thickness_mm = 8.0F;
    const auto pierced = ho::drain_ghost(world.window(), id, hit);
    ASSERT_TRUE(pierced);
    // The model's own 2 mm over the scale of 2. Its depth of 5 would likewise be 2.5, too short
    // for the wall of 8, so the depth is expected to reach at least 8 instead.
    EXPECT_FLOAT_EQ(std::get<DrainGhost>(*pierced).hole.diameter_mm, 1.0F);
    EXPECT_GE(std::get<DrainGhost>(*pierced).hole.depth_mm, 8.0F);
}

}  // namespace
