// The stage's pointer input: the gesture machine over scripted pointer frames, and the
// tools' clicks and drags in a real toolkit frame (no window, no GL) over boxes whose
// screen positions are worked out from the camera.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/panels/stage.hpp"
#include "quorvel_app/panels/viewport_panel/picking.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/render/callback.hpp"
#include "stage_picks.hpp"
#include "app_state.hpp"

namespace {

namespace st = quorvel_app::panels::stage;
namespace cb = quorvel_app::render::callback;
namespace ms = quorvel_app::measure;
using core_geometry::math::Vec3;
using quorvel_app::panels::Window;
using quorvel_app::panels::viewport_panel::StagePointer;
using quorvel_app::scene::ObjectId;
using quorvel_app::state::StageGesture;
using quorvel_app::testing::Headless;
using quorvel_app::workspace::Tool;
using Mode = StageGesture::Mode;
using Point = std::array<float, 2>;

// ---- The gesture machine alone.

struct Step {
    // Buttons are levels, true in every frame they are held; `pressed` is true only in the frame a
    // button goes down. `focus` stands for something else, such as a gizmo handle, having taken
    // the press.
    bool primary = false;
    bool secondary = false;
    bool middle = false;
    bool pressed = false;
    bool shift = false;
    bool hovered = true;
    Point delta{0, 0};
    bool focus = false;
};

// Runs the steps; answers whether the last one gave a click, and the mode it left.
std::pair<bool, Mode> gesture_of(const std::vector<Step>& steps, StageGesture& g) {
    // Overwritten at every step, so only the last answer counts. `g` belongs to the caller, who
    // can go on with the same gesture in a second call.
    bool clicked = false;
    for (const Step& s : steps) {
        StagePointer p;
        // The position stays put on purpose: the machine adds up travel from `delta`, not from
        // where the pointer is.
        p.position = Point{100, 100};
        p.delta = s.delta;
        p.hovered = s.hovered;
        p.pressed = s.pressed;
        p.primary_down = s.primary;
        p.other_down = s.secondary || s.middle;
        p.shift = s.shift;
        clicked = st::advance_gesture(g, p, s.secondary, s.middle, s.focus);
    }
    return {clicked, g.mode};
}

TEST(StageGesture, AClickIsAPrimaryPressThatTravelledAtMostFourPoints) {
    // `drag` ends with the button still held. The release is added by the loop below, so that the
    // mode during the drag and the click after it are checked apart.
    struct Case {
        const char* name;
        std::vector<Step> drag;  // from the press on, buttons still held
        Mode mode;               // the mode during the drag
        bool click;              // on release
    };
    const Step press{.primary = true, .pressed = true};
    const Step held{.primary = true};
    // Travel is the length of the path, not the distance from the press: +2 and -2 end where they
    // began yet count as 4, still a click, while 3 + 2 = 5 is over the limit. Shift makes the mode
    // Pan from the start, but a still press remains a click.
    const std::vector<Case> cases{
        {"a still click", {press}, Mode::Orbit, true},
        {"a 4-point wiggle", {press, {.primary = true, .delta = {2, 0}}, {.primary = true, .delta = {-2, 0}}},
         Mode::Orbit, true},
        {"5 points of travel", {press, {.primary = true, .delta = {3, 0}}, {.primary = true, .delta = {0, 2}}},
         Mode::Orbit, false},
        {"a right drag", {{.secondary = true, .pressed = true}}, Mode::Pan, false},
        {"a middle drag", {{.middle = true, .pressed = true}}, Mode::Pan, false},
        {"a still Shift+primary press", {{.primary = true, .pressed = true, .shift = true}}, Mode::Pan, true},
        {"a Shift+primary drag",
         {{.primary = true, .pressed = true, .shift = true}, {.primary = true, .shift = true, .delta = {0, 5}}},
         Mode::Pan, false},
        {"a press off the stage", {{.primary = true, .pressed = true, .hovered = false}}, Mode::None, false},
        {"a press on a gizmo handle", {{.primary = true, .pressed = true, .focus = true}}, Mode::None, false},
        {"held without a press", {held}, Mode::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageGesture g;
        const auto [during_click, mode] = gesture_of(c.drag, g);
        EXPECT_FALSE(during_click);
        EXPECT_EQ(mode, c.mode);
        // A default Step has no button down, which is the release. A click is reported only here,
        // and the gesture must come out empty, or its travel would count against the next press.
        const auto [clicked, after] = gesture_of({Step{}}, g);
        EXPECT_EQ(clicked, c.click);
        EXPECT_EQ(after, Mode::None);
        EXPECT_EQ(g.travelled, 0.0F);
    }
}

TEST(StageGesture, TheModeChosenAtThePressHoldsOffTheStageAndWhenAnotherButtonJoins) {
    StageGesture g;
    gesture_of({{.primary = true, .pressed = true}}, g);
    // The first step leaves the stage while held, the second presses another button with the
    // primary still down. Neither is allowed to choose the mode again.
    const auto [clicked, mode] = gesture_of(
        {{.primary = true, .hovered = false, .delta = {30, 0}}, {.primary = true, .secondary = true, .pressed = true}},
        g);
    EXPECT_FALSE(clicked);
    EXPECT_EQ(mode, Mode::Orbit);
    // Travel off the stage counts like any other, so coming back can't turn a long drag into a
    // click.
    EXPECT_EQ(g.travelled, 30.0F);
}

TEST(StageDabs, OneDabPerFourPointsOfTravelEndingAtThePointer) {
    // 40 points at one dab per 4 make 10. The first lies at 4, not at 0, because the stroke has
    // already dabbed its starting point; the last is exactly the pointer, so the next move can go
    // on from there.
    const auto ten = st::dab_points(Point{0, 0}, Point{40, 0});
    ASSERT_EQ(ten.size(), 10U);
    EXPECT_FLOAT_EQ(ten.front()[0], 4.0F);
    EXPECT_EQ(ten.back(), (Point{40, 0}));
    // The first dab of a stroke is the pointer itself; a short move still dabs once.
    EXPECT_EQ(st::dab_points(std::nullopt, Point{7, 9}), (std::vector<Point>{{7, 9}}));
    EXPECT_EQ(st::dab_points(Point{0, 0}, Point{1, 1}).size(), 1U);
    // The count is rounded up: 4.5 / 4 = 1.125 gives 2 dabs, which keeps the gaps at 4 points or
    // less. The diagonal move above, 1.41 points long, still gives 1.
    EXPECT_EQ(st::dab_points(Point{0, 0}, Point{4.5F, 0}).size(), 2U);
    // A pointer that jumped to infinity dabs once rather than forever.
    EXPECT_EQ(st::dab_points(Point{0, 0}, Point{INFINITY, 0}).size(), 1U);
}

// ---- The stage in a toolkit frame.

// Two boxes 10 mm wide side by side, A at the origin and B at x 20..30, seen from the
// front (or from above) in a 600 x 400 stage.
struct Bench : quorvel_app::testing::AppState {
    Headless h;
    // The window refers to the state in the base class, which is complete by the time this member
    // is set up. A copied Bench would still point at the first one's state, hence the deleted copy
    // operations.
    Window w = window();
    ImRect rect{0, 0, 600, 400};
    // The clock is the test's own. Tests add to it to let time pass between clicks.
    double t = 1.0;
    ObjectId a = 0;
    ObjectId b = 0;

    Bench() {
        a = quorvel_app::testing::add_model(doc.scene, quorvel_app::testing::boxes({{{-5, -5, 0}, {5, 5, 10}}}));
        b = quorvel_app::testing::add_model(doc.scene, quorvel_app::testing::boxes({{{20, -5, 0}, {30, 5, 10}}}));
        // Both are emptied so that a test starts with nothing selected, whatever adding the models
        // left behind.
        doc.scene.selection.clear();
        doc.scene.anchor.reset();
        view.camera = quorvel_app::testing::front_camera({10, 0, 5}, 80);
    }
    // cb::end_frame takes no object, so what a frame leaves there is not tied to this Bench.
    // Ending it here keeps the last frame's leftovers from the next one.
    ~Bench() { cb::end_frame(); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    void from_above() {
        view.camera = quorvel_app::testing::front_camera({0, 0, 10}, 50);
        // A hair short of a right angle: the boxes' tops face the camera, but the view does not
        // run exactly along the z axis.
        view.camera.pitch = std::numbers::pi_v<float> / 2 - 0.01F;
    }
    [[nodiscard]] Point at(Vec3 p) const {
        // Uses the camera of this moment and the same rectangle that picking uses. A point worked
        // out before an orbit, pan or zoom no longer lies over `p` afterwards.
        const auto s = quorvel_app::testing::screen_of(view.camera, quorvel_app::panels::viewport_panel::picking::rect_of(rect), p);
        return {s.x, s.y};
    }
    // One frame with this input (its time set here, 1/60 s after the last).
    void frame(st::Input in) {
        t += 1.0 / 60.0;
        in.time = t;
        // `in` is captured by value because the callback can outlive this call. The previous
        // frame's render callbacks are ended before run() adds new ones.
        h.frame([this, in] {
            cb::end_frame();
            st::run(w, rect, in);
        });
    }
    void press(Point p, st::Input mods = {}) {
        mods.position = p;
        // `pressed` and the held button come together here, while drag() sets only the button, so
        // a stroke or gesture can begin only through press().
        mods.pressed = true;
        mods.primary_down = true;
        frame(mods);
    }
    void release(Point p, st::Input mods = {}) {
        mods.position = p;
        // The button is already up in this frame and the pointer has not moved, so the gesture is
        // judged on the travel gathered before.
        mods.primary_released = true;
        frame(mods);
    }
    void click(Point p, st::Input mods = {}) {
        press(p, mods);
        release(p, mods);
    }
    void drag(Point p, Point delta, st::Input held = {}) {
        // `p` is where the pointer was and the frame reports it at p + delta. To follow on, the
        // next drag starts there: 300 moved by 3 continues from 303. Nothing enforces it.
        held.position = Point{p[0] + delta[0], p[1] + delta[1]};
        held.delta = delta;
        held.primary_down = true;
        frame(held);
    }
    // The id has to be in the scene, since the result of find is dereferenced unchecked.
    quorvel_app::scene::SceneObject& model(ObjectId id) { return *doc.scene.find(id); }
};

const Point EMPTY{300, 40};  // above both boxes

TEST(Stage, SelectClicksPickTheModelClearOnEmptySpaceAndToggleWithShiftOrCtrl) {
    Bench s;
    // The middle of A's front face, which looks toward the camera; x = 25 is the same spot on B.
    s.click(s.at({0, -5, 5}));
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.a});
    EXPECT_EQ(s.doc.scene.anchor, s.a);
    // A model added to the selection goes to its end and becomes the anchor, so the order of the
    // lists below is the order of the clicks.
    s.click(s.at({25, -5, 5}), {.command = true});
    EXPECT_EQ(s.doc.scene.selection, (std::vector<ObjectId>{s.a, s.b}));
    EXPECT_EQ(s.doc.scene.anchor, s.b);
    s.click(s.at({0, -5, 5}), {.command = true});
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.b});
    // Shift+click toggles as Ctrl+click does; neither changes anything on empty space;
    // a plain click there empties the selection.
    s.click(s.at({0, -5, 5}), {.shift = true});
    EXPECT_EQ(s.doc.scene.selection, (std::vector<ObjectId>{s.b, s.a}));
    EXPECT_EQ(s.doc.scene.anchor, s.a);
    s.click(s.at({25, -5, 5}), {.shift = true});
    // B was first in the list. Taking it out leaves A, and the next click puts B back at the end.
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.a});
    s.click(s.at({25, -5, 5}), {.shift = true});
    EXPECT_EQ(s.doc.scene.selection, (std::vector<ObjectId>{s.a, s.b}));
    s.click(EMPTY, {.shift = true});
    EXPECT_EQ(s.doc.scene.selection, (std::vector<ObjectId>{s.a, s.b}));
    s.click(s.at({25, -5, 5}), {.shift = true});
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.a});
    s.click(EMPTY, {.command = true});
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.a});
    s.click(EMPTY);
    EXPECT_TRUE(s.doc.scene.selection.empty());
    EXPECT_FALSE(s.doc.scene.anchor.has_value());
}

TEST(Stage, AShiftDragPansOnceItCanNoLongerBeAClick) {
    // A Shift drag of 3 + 3 + 24 points pans as a right drag of the last 27: the first
    // 3 points may still have been a Shift+click.
    Bench right;
    // The yardstick: a plain right drag of 27 points from the same camera. The Shift drag has to
    // end at the same target.
    right.frame({.position = EMPTY, .pressed = true, .secondary_down = true});
    right.frame({.position = Point{327, 40}, .delta = {27, 0}, .secondary_down = true});
    right.frame({.position = Point{327, 40}});

    Bench s;
    s.doc.scene.selection = {s.a};
    const Vec3 start = s.view.camera.target;
    s.press(EMPTY, {.shift = true});
    s.drag(EMPTY, {3, 0}, {.shift = true});
    EXPECT_EQ(s.view.camera.target.x, start.x) << "3 points of travel may still be a Shift+click";
    // The travel is now 6, past the limit of 4. Only this frame's 3 points move the camera; the 3
    // from before are not made up, which is why the comparison is 3 + 24 = 27 and not 30.
    s.drag({303, 40}, {3, 0}, {.shift = true});
    EXPECT_NE(s.view.camera.target.x, start.x) << "6 points of travel pan";
    s.drag({306, 40}, {24, 0}, {.shift = true});
    s.release({330, 40}, {.shift = true});
    EXPECT_NEAR(s.view.camera.target.x, right.view.camera.target.x, 1e-4);
    EXPECT_NEAR(s.view.camera.target.y, right.view.camera.target.y, 1e-4);
    EXPECT_NEAR(s.view.camera.target.z, right.view.camera.target.z, 1e-4);
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.a}) << "a drag is no click";
}

TEST(Stage, ADragOfFivePointsOrbitsAndSelectsNothingWhileAWiggleStillClicks) {
    Bench s;
    s.doc.scene.selection = {s.a};
    const float yaw = s.view.camera.yaw;
    s.press(EMPTY);
    s.drag(EMPTY, {2, 0});
    // Back at the starting point with a travel of exactly 4, the most a click may have.
    s.drag({302, 40}, {-2, 0});
    s.release(EMPTY);
    EXPECT_TRUE(s.doc.scene.selection.empty()) << "a wiggle of 4 points is a click on empty space";

    s.doc.scene.selection = {s.a};
    s.press(EMPTY);
    s.drag(EMPTY, {5, 0});
    s.release({305, 40});
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.a});
    EXPECT_NE(s.view.camera.yaw, yaw);
}

TEST(Stage, AnOrbitGoesOnOffTheStageAndAPanMovesTheTarget) {
    Bench s;
    const float yaw = s.view.camera.yaw;
    s.press(EMPTY);
    // The pointer leaps from 300 to 700, but only the delta of 50 turns the camera.
    s.drag({700, 40}, {50, 0});  // far right of the stage
    // At 0.009 radians per point, 50 points to the right lower the yaw by 0.45.
    EXPECT_NEAR(s.view.camera.yaw, yaw - 0.009F * 50, 1e-5);
    s.release({750, 40});

    const Vec3 target = s.view.camera.target;
    st::Input right{.position = EMPTY, .pressed = true, .secondary_down = true};
    s.frame(right);
    s.frame({.position = Point{330, 40}, .delta = {30, 0}, .secondary_down = true});
    // A frame with no button held ends the pan.
    s.frame({.position = Point{330, 40}});
    EXPECT_NE(s.view.camera.target.x, target.x);
    EXPECT_TRUE(s.doc.scene.selection.empty());
}

TEST(Stage, WhileTheShortcutsSheetOrTheFindPaletteIsOpenTheStageTakesNoInput) {
    for (const bool find : {false, true}) {
        Bench s;
        (find ? s.view.find_open : s.view.shortcuts_open) = true;
        // A copy, so that the camera afterwards can be held against the one before the click, the
        // drag and the scroll.
        const auto camera = s.view.camera;
        s.click(s.at({0, -5, 5}));
        s.press(EMPTY);
        s.drag(EMPTY, {40, 10});
        s.frame({.position = EMPTY, .scroll = 100});
        s.release(EMPTY);
        EXPECT_TRUE(s.doc.scene.selection.empty());
        EXPECT_EQ(s.view.camera.yaw, camera.yaw);
        EXPECT_EQ(s.view.camera.distance, camera.distance);
    }
}

TEST(Stage, HollowClicksSelectAnotherModelFirstAndThenPlaceABlocker) {
    Bench s;
    s.tool = Tool::Hollow;
    const Point on_b = s.at({25, -5, 5});
    s.doc.scene.selection = {s.a};
    // A click on a model outside the selection only selects it, so no blocker lands on a model the
    // user wasn't working on. The second click, at the same spot, places it.
    s.click(on_b);
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.b});
    EXPECT_TRUE(s.model(s.b).hollow.blockers.empty());
    s.click(on_b);
    EXPECT_EQ(s.model(s.b).hollow.blockers.size(), 1U);
    // Alt takes it away again.
    s.click(on_b, {.alt = true});
    EXPECT_TRUE(s.model(s.b).hollow.blockers.empty());

    // With nothing selected the first click places and selects.
    s.doc.scene.selection.clear();
    s.click(s.at({0, -5, 5}));
    // With nothing selected there is no other model to leave first, so a single click does both.
    EXPECT_EQ(s.model(s.a).hollow.blockers.size(), 1U);
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.a});
}

TEST(Stage, DrainClicksDrillOrDrawAChannelAndMarkTheTrapCheckStale) {
    Bench s;
    s.tool = Tool::Drain;
    // Set by hand, as if a check had just been made. A new hole changes what the check was about,
    // so its result can't stand.
    s.tools.trap_checked = true;
    s.click(s.at({0, -5, 5}));
    EXPECT_EQ(s.model(s.a).hollow.drains.size(), 1U);
    EXPECT_FALSE(s.tools.trap_checked);
    s.tools.channel_mode = true;
    s.click(s.at({2, -5, 5}));
    // In channel mode the click adds a point to the channel being drawn. The finished drains stay
    // at the one made before.
    EXPECT_EQ(s.model(s.a).hollow.drawing.size(), 1U);
    EXPECT_EQ(s.model(s.a).hollow.drains.size(), 1U);
}

TEST(Stage, APaintStrokeDabsUntilItLeavesTheStageAndNeverResumesWithoutAPress) {
    Bench s;
    s.tool = Tool::Paint;
    s.tools.supports.paint_mode = quorvel_app::supports::PaintMode::Fill;
    s.tools.supports.brush_radius_mm = 0.5F;
    const Point start = s.at({-3, -5, 5});
    s.press(start);
    // The press hit a model, so the stroke has begun. While `carrying` is set the pointer belongs
    // to the brush and the camera stays still.
    EXPECT_TRUE(s.tools.supports.carrying);
    EXPECT_TRUE(s.model(s.a).supports.painted.any());
    EXPECT_NE(s.model(s.a).supports.painted_patch, nullptr);
    const float yaw = s.view.camera.yaw;
    s.drag(start, {30, 0});
    EXPECT_EQ(s.view.camera.yaw, yaw) << "a frame that painted does not orbit";
    // The stroke remembers where it last dabbed. The next move is filled with dabs from this point
    // on, so fast movement leaves no gaps.
    EXPECT_EQ(s.tools.supports.last_dab, (Point{start[0] + 30, start[1]}));

    s.drag({start[0] + 30, start[1]}, {400, 0});  // off the stage
    EXPECT_FALSE(s.tools.supports.carrying);
    // Forgetting the last dab matters: with it kept, a later stroke would be joined to this one by
    // a line of dabs.
    EXPECT_FALSE(s.tools.supports.last_dab.has_value());
    s.drag({start[0] + 430, start[1]}, {-430, 0});  // back, the button still held
    // The button is still down over the model, yet no stroke begins, because only a press can
    // start one.
    EXPECT_FALSE(s.tools.supports.carrying);
    s.release(start);

    // Alt takes the paint off under the brush; Shift mid-stroke stops the stroke and
    // the drag orbits.
    const auto marked = s.model(s.a).supports.painted.faces().size();
    s.press(start, {.alt = true});
    EXPECT_LT(s.model(s.a).supports.painted.faces().size(), marked);
    s.drag(start, {20, 0}, {.shift = true});
    EXPECT_FALSE(s.tools.supports.carrying);
    EXPECT_NE(s.view.camera.yaw, yaw);
    s.release(start);
}

TEST(Stage, APaintDragStartedOffEveryModelOrbits) {
    Bench s;
    s.tool = Tool::Paint;
    s.tools.supports.paint_mode = quorvel_app::supports::PaintMode::Block;
    const float yaw = s.view.camera.yaw;
    s.press(EMPTY);
    // The press found no model to paint, so the gesture is left to the camera and the drag below
    // orbits.
    EXPECT_FALSE(s.tools.supports.carrying);
    s.drag(EMPTY, {20, 0});
    EXPECT_NE(s.view.camera.yaw, yaw);
}

TEST(Stage, WhileASupportIsHeldNeitherOrbitNorPanButTheWheelZooms) {
    Bench s;
    s.tool = Tool::Supports;
    s.press(EMPTY);
    EXPECT_FALSE(s.tools.supports.carrying) << "nothing to take hold of there";
    // `carrying` is the same flag a paint stroke sets. Setting it by hand tests the lock on the
    // camera without needing a support to pick up.
    s.tools.supports.carrying = true;  // as if a part had been taken hold of
    const auto camera = s.view.camera;
    // The drag and the wheel come in one frame, so the test shows that the lock holds back the one
    // and lets the other through.
    s.drag(EMPTY, {30, 10}, {.scroll = 50});
    EXPECT_EQ(s.view.camera.yaw, camera.yaw);
    EXPECT_EQ(s.view.camera.target.x, camera.target.x);
    EXPECT_NE(s.view.camera.distance, camera.distance);
    s.release(EMPTY);
    EXPECT_FALSE(s.tools.supports.carrying);
}

TEST(Stage, MeasurePointsTakeTwoClicksAndSnapToACornerWithinReachThenFourTimesIt) {
    Bench s;
    s.from_above();
    s.tool = Tool::Measure;
    s.doc.scene.selection = {s.a};
    auto& m = s.tools.measure;
    m.snap = ms::SNAP_FREE;
    s.click(s.at({0, 0, 10}));
    s.click(s.at({3, -4, 10}));
    ASSERT_TRUE(m.first_point && m.second_point);
    // From (0, 0) to (3, -4) on the flat top is a 3-4-5 triangle, so 5 mm. The tolerance covers
    // the way to the screen and back.
    EXPECT_NEAR(core_geometry::math::length(*m.second_point - *m.first_point), 5.0F, 0.02F);
    EXPECT_EQ(m.last_snap, ms::CAUGHT_SURFACE);

    // The reach of 14 points at the corner (5, 5, 10).
    const Vec3 corner{5, 5, 10};
    const Point pc = s.at(corner);
    // Turns 14 points on the screen into millimetres at the corner's depth, so the cases below can
    // be given in reaches whatever the camera's distance.
    const float r = quorvel_app::panels::viewport_panel::picking::reach_at(
        s.view.camera, quorvel_app::panels::viewport_panel::picking::rect_of(s.rect), corner, {pc[0], pc[1]}, 14);
    ASSERT_GT(r, 0.5F);
    // Below 2 mm the farthest case, 5 reaches, is under 10 mm along the diagonal, so its aim still
    // falls on the top face, whose diagonal is about 14 mm.
    ASSERT_LT(r, 2.0F);
    m.snap = ms::SNAP_CORNER;
    struct Case {
        float away;  // from the corner along the face's diagonal, in reaches
        bool alt;
        bool caught;
    };
    // 0.5 lies within the reach, 2 only within four times it, and 5 beyond both. The last row is
    // as close as the first, but Alt switches the snapping off.
    for (const Case c : {Case{0.5F, false, true}, Case{2.0F, false, true}, Case{5.0F, false, false},
                         Case{0.5F, true, false}}) {
        SCOPED_TRACE(c.away);
        m.clear();
        // Moving by d on both axes covers d times the square root of 2, so the division makes the
        // distance to the corner exactly `away` reaches.
        const float d = c.away * r / std::numbers::sqrt2_v<float>;
        const Vec3 aim{5 - d, 5 - d, 10};
        s.click(s.at(aim), {.alt = c.alt});
        ASSERT_TRUE(m.first_point.has_value());
        if (c.caught) {
            // Compared exactly: a snapped point is the corner itself and not the spot under the
            // pointer.
            EXPECT_EQ(*m.first_point, corner);
            EXPECT_EQ(m.last_snap, ms::CAUGHT_CORNER);
        } else {
            EXPECT_NEAR(m.first_point->x, aim.x, 0.02F);
            EXPECT_NEAR(m.first_point->y, aim.y, 0.02F);
            EXPECT_EQ(m.last_snap, ms::CAUGHT_SURFACE);
        }
    }
}

TEST(Stage, ADoubleClickFramesThePlateAndAScrollStopsARunningTurn) {
    Bench s;
    s.view.camera.distance = 400;
    s.click(EMPTY);
    // The two clicks follow each other by 2/60 s at the same spot, which makes them a double
    // click.
    s.click(EMPTY);
    // Bounds (-5, -5, 0) to (30, 5, 10): centre (12.5, 0, 5).
    EXPECT_NEAR(s.view.camera.target.x, 12.5F, 1e-4);
    EXPECT_LT(s.view.camera.distance, 100.0F);

    // Two clicks far apart in time are no double click.
    Bench slow;
    slow.view.camera.distance = 400;
    slow.click(EMPTY);
    // Pushes the second click more than a second after the first. The distance then has to stay
    // exactly 400.
    slow.t += 1.0;
    slow.click(EMPTY);
    EXPECT_EQ(slow.view.camera.distance, 400.0F);

    auto goal = s.view.camera;
    goal.yaw += 1.0F;
    // The turn starts at the present time, and the next frame comes 1/60 s later, so it is still
    // running when the wheel moves. The scroll has to end it and zoom in that same frame.
    s.view.turn = quorvel_app::camera::turn_to(s.view.camera, goal, s.t);
    const float distance = s.view.camera.distance;
    s.frame({.position = EMPTY, .scroll = 50});
    EXPECT_FALSE(s.view.turn.has_value());
    EXPECT_NE(s.view.camera.distance, distance);
}

TEST(Stage, TheHoverGhostIsDimmedHiddenByAltAndOnlyOverTheSelection) {
    Bench s;
    s.tool = Tool::Paint;
    s.tools.supports.paint_mode = quorvel_app::supports::PaintMode::Place;
    const Point on_a = s.at({0, -5, 5});
    const auto ghost_at = [&](Point p, st::Input in) {
        in.position = p;
        // The toolkit gets an empty frame and run() is not called, so nothing but hover_ghost is
        // under test and no click can change the scene.
        s.h.frame([] {});
        return st::hover_ghost(s.w, s.rect, in, st::pointer_of(in, s.rect, false));
    };
    const auto ghost = ghost_at(on_a, {});
    ASSERT_TRUE(ghost.has_value());
    // std::get throws if the ghost is of another kind, which fails the test as well.
    const auto colour = std::get<cb::MeshGhost>(*ghost).colour;
    // Every channel of the ghost's colour is 0.6 of an opaque colour: its alpha 153.
    EXPECT_EQ(colour >> 24U, 153U);
    EXPECT_FALSE(ghost_at(on_a, {.alt = true}).has_value());
    EXPECT_FALSE(ghost_at(on_a, {.primary_down = true}).has_value());
    EXPECT_FALSE(ghost_at(EMPTY, {}).has_value());
    s.doc.scene.selection = {s.b};
    // With B selected, A gives no ghost. The empty selection above let it through, so no selection
    // means that all models count.
    EXPECT_FALSE(ghost_at(on_a, {}).has_value());
    s.tools.supports.paint_mode = quorvel_app::supports::PaintMode::Fill;
    // Cleared again so that the missing ghost is due to Fill mode and not to B being selected.
    s.doc.scene.selection.clear();
    EXPECT_FALSE(ghost_at(on_a, {}).has_value());
}

TEST(Stage, ThePointerReachesTheStageThroughTheEventQueueInNotchesAndClicks) {
    Bench s;
    const Point on_a = s.at({0, -5, 5});
    const auto draw = [&] {
        cb::end_frame();
        // Here the input is read from the toolkit instead of being built by hand, so the whole way
        // from the event to the stage is run.
        st::run(s.w, s.rect, st::read_input(ImGui::GetCurrentWindow()));
    };
    s.h.move(on_a[0], on_a[1]);
    s.h.frame(draw);
    s.h.press();
    s.h.release();
    // Dear ImGui spreads a press and a release of one button over separate frames, so two are run
    // before the selection is read.
    s.h.frames(2);
    EXPECT_EQ(s.doc.scene.selection, std::vector<ObjectId>{s.a});
    const float distance = s.view.camera.distance;
    s.h.push(quorvel_app::platform::events::Scroll{.dx = 0, .dy = 1});
    s.h.frame();
    // One notch is 50 points.
    auto expected = s.view.camera;
    // The camera was copied after the scroll, so its old distance is put back and the same zoom
    // done directly. The result has to match without the zoom's formula being written out here.
    expected.distance = distance;
    quorvel_app::camera::zoom(expected, 50, false);
    EXPECT_FLOAT_EQ(s.view.camera.distance, expected.distance);
}

TEST(StageEmptyState, OpenWithACancelledDialogChangesNothing) {
    Headless h;
    quorvel_app::testing::AppState app;
    // The names refer to the parts of `app` and are not copies, so they see what the window
    // changes. They follow the order in which the parts are declared.
    auto& [layers, tool, doc, view, tools, machine] = app;
    const quorvel_app::app::Services services;
    quorvel_app::app::Environment environment;
    auto dialogs = std::make_shared<quorvel_app::platform::dialogs::ScriptedDialogs>();
    // An empty answer is a dialog closed without a choice. It has to be queued before the click
    // that opens the dialog.
    dialogs->answer(std::nullopt);
    environment.dialogs = dialogs;
    // Built by hand instead of through app.window(), so that it carries the environment with the
    // scripted dialogs.
    Window w{layers, tool, doc, view, tools, machine, &services, &environment};
    const quorvel_app::status::Status status_before = machine.status;
    h.frame([&] { st::empty_state(w); });
    ASSERT_NE(h.find(quorvel_app::ui::access::Role::Label, "No model on the plate"), nullptr);
    ASSERT_TRUE(h.click(quorvel_app::ui::access::Role::Button, "Open..."));
    h.frame();
    // Shows that the button did reach the dialog. Without this, the checks for no change would
    // also pass if the click had done nothing.
    ASSERT_EQ(dialogs->requests().size(), 1U);
    EXPECT_EQ(dialogs->requests().front().filters.front().name, "Model or project");
    EXPECT_TRUE(doc.scene.objects.empty());
    // A cancelled dialog is no failure and leaves no message either: the status is the one from
    // before.
    EXPECT_EQ(machine.status, status_before);
}

}  // namespace
