// The Select tool's inspector body: the Euler angles and the placement arithmetic
// behind the Move, Rotation, Scale and Mirror blocks, then the body in headless frames
// over an application state (typed values, turn buttons, the heading resets, the
// switches kept in the kit's memory, the Selection block with nothing picked).

#include "quorvel_app/panels/inspector/position.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "core_geometry/transform.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"

namespace {

namespace position = quorvel_app::panels::inspector::position;
namespace scene = quorvel_app::scene;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::transform::Transform;
using quorvel_app::state::Axes;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
namespace keys = quorvel_app::testing::keys;

constexpr float TOL = 1e-3F;

using quorvel_app::testing::add_box;

void expect_near(Vec3 a, Vec3 b, float tol = TOL) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The placement turned to `degrees` about its centre of mass.
void turn_to(scene::SceneObject& m, Vec3 degrees) { position::set_angles(m, degrees); }

// ---- Angles.

TEST(InspectorAngles, DecomposeIntoXThenYThenZ) {
    struct Case {
        const char* name;
        Vec3 built;     // the angles the rotation is built from
        Vec3 expected;  // what the decomposition reads
    };
    const std::vector<Case> cases{
        {"no turn", {0, 0, 0}, {0, 0, 0}},
        {"about Z", {0, 0, 90}, {0, 0, 90}},
        {"three turns", {30, 20, 10}, {30, 20, 10}},
        {"negative", {-120, -45, 170}, {-120, -45, 170}},
        // At the lock with y = +90 only x + z shows, all in x; with y = −90, x − z.
        {"lock +90", {0, 90, 30}, {30, 90, 0}},
        {"lock -90", {10, -90, 30}, {-20, -90, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_near(position::euler_degrees(position::from_euler_degrees(c.built)), c.expected, 2e-3F);
    }
    // The product is taken in that order: Rx(90)·Ry(90) takes X by Ry(90) to −Z, which
    // Rx(90) takes to +Y; the other order, Ry(90)·Rx(90), would give −Z.
    const auto r = core_geometry::transform::rotation_matrix(position::from_euler_degrees({90, 90, 0}));
    expect_near(r * Vec3{1, 0, 0}, {0, 1, 0}, 1e-5F);
}

TEST(InspectorAngles, ShownRoundedWithoutNegativeZero) {
    const Vec3 tiny = position::shown_degrees(position::from_euler_degrees({-0.001F, 0, 0}));
    EXPECT_EQ(tiny.x, 0.0F);
    EXPECT_FALSE(std::signbit(tiny.x));
    EXPECT_FLOAT_EQ(position::shown_degrees(position::from_euler_degrees({0, 0, 12.3456F})).z, 12.35F);
    // A zero quaternion reads as no turn rather than NaN.
    EXPECT_EQ(position::shown_degrees(Quat{0, 0, 0, 0}), (Vec3{0, 0, 0}));
}

// ---- Pure placement edits.

TEST(InspectorPlacement, TurnsKeepTheCentreOfMass) {
    scene::Scene s;
    scene::SceneObject& m = *s.find(add_box(s, {0, 0, 0}, {20, 10, 4}, Transform{.translation = {30, 20, 5}}));
    const Vec3 p = position::centre_world(m);
    turn_to(m, {0, 0, 90});
    expect_near(position::centre_world(m), p);
    EXPECT_NEAR(position::shown_degrees(m.transform.rotation).z, 90.0F, 0);

    // Local +45 about X of a model turned 90° about Z is a turn about world Y.
    scene::SceneObject global = m;
    position::turn_about(m, 0, 45, Axes::Local);
    position::turn_about(global, 1, 45, Axes::Global);
    const auto a = m.transform.linear();
    const auto b = global.transform.linear();
    for (int i = 0; i < 3; ++i) expect_near(a.cols[static_cast<std::size_t>(i)], b.cols[static_cast<std::size_t>(i)], 1e-5F);
    expect_near(position::centre_world(m), p);
}

TEST(InspectorPlacement, ResetsPutTheModelBack) {
    scene::Scene s;
    // A 20 × 40 × 20 box from (10, 10, 5) to (30, 50, 25).
    scene::SceneObject& m = *s.find(add_box(s, {0, 0, 0}, {20, 40, 20}, Transform{.translation = {10, 10, 5}}));
    m.set_raft_lift_mm(2);
    ASSERT_TRUE(position::move_reset(m, {150, 80, 165}));
    expect_near(m.transform.translation, {65, 20, 0});  // moved by (55, 10, −5)
    EXPECT_EQ(m.raft_lift_mm(), 2);

    // Mirrored, stretched and turned, lifted by 4: the Scale reset keeps −1 and the turn.
    turn_to(m, {0, 0, 30});
    m.transform.scale = {-2, 3, 1};
    m.transform = m.transform.stretched({1.5F, 1, 1});
    ASSERT_FALSE(m.transform.stretch.is_identity());
    m.transform.translation.z += 4;
    m.set_raft_lift_mm(3);
    const Quat turned = m.transform.rotation;
    position::scale_reset(m);
    EXPECT_EQ(m.transform.scale, (Vec3{-1, 1, 1}));
    EXPECT_TRUE(m.transform.stretch.is_identity());
    EXPECT_EQ(m.transform.rotation, turned);
    EXPECT_NEAR(m.world_bounds()->min.z, 0, TOL);
    EXPECT_EQ(m.raft_lift_mm(), 0);

    // The Rotation reset unturns, puts on the plate and clears the raise.
    m.transform.translation.z += 6;
    m.set_raft_lift_mm(3);
    position::rotation_reset(m);
    expect_near(position::shown_degrees(m.transform.rotation), {0, 0, 0});
    EXPECT_NEAR(m.world_bounds()->min.z, 0, TOL);
    EXPECT_EQ(m.raft_lift_mm(), 0);

    // An empty mesh: no bounds, so no move and the raise stays; the placement resets.
    scene::SceneObject& e = *s.find(s.insert(scene::Imported::make(
        "none", std::make_shared<const core_geometry::mesh::Mesh>(), Transform{.translation = {1, 2, 3}, .scale = {2, 2, 2}}, {})));
    e.set_raft_lift_mm(3);
    EXPECT_FALSE(position::move_reset(e, {150, 80, 165}));
    position::scale_reset(e);
    EXPECT_EQ(e.transform.scale, (Vec3{1, 1, 1}));
    EXPECT_EQ(e.transform.translation, (Vec3{1, 2, 3}));
    EXPECT_EQ(e.raft_lift_mm(), 3);
}

TEST(InspectorPlacement, ScaleRequestsAndTheirFloor) {
    // Which field asks: the size wins, a zero old value asks nothing.
    EXPECT_FLOAT_EQ(position::scale_request(0, 20, 40, true, 1, 300, true)->factor, 2);
    EXPECT_FLOAT_EQ(position::scale_request(1, 20, 20, false, 0.5F, 100, true)->factor, 2);
    EXPECT_FALSE(position::scale_request(0, 0, 40, true, 0, 50, true));
    EXPECT_FALSE(position::scale_request(0, 20, 20, false, 1, 100, false));

    scene::Scene s;
    // A flat 20 × 20 × 2 plate scaled to (1, 1, 0.01): keeping the proportions, the
    // thinnest axis stops at 0.001 of its own size.
    scene::SceneObject& m = *s.find(add_box(s, {0, 0, 0}, {20, 20, 2}, Transform{.scale = {1, 1, 0.01F}}));
    const Vec3 p = position::centre_world(m);
    const auto sizes = position::sizes_of(m, Axes::Local, position::model_extent(*m.mesh));
    EXPECT_FLOAT_EQ(sizes.size[2], 0.02F);
    ASSERT_TRUE(position::apply_scale(m, {0, 1e-6F}, sizes, true, Axes::Local));
    EXPECT_FLOAT_EQ(m.transform.scale.z, 0.001F);
    EXPECT_FLOAT_EQ(m.transform.scale.x, 0.1F);
    expect_near(position::centre_world(m), p);

    // Without proportions and Global, doubling X of a model turned 45° about Z stretches
    // along world X: the world box doubles in X only and the stretch is not identity.
    scene::SceneObject& t = *s.find(add_box(s, {0, 0, 0}, {20, 20, 20}, Transform{.translation = {50, 40, 0}}));
    turn_to(t, {0, 0, 45});
    const auto before = *t.world_bounds();
    const auto global = position::sizes_of(t, Axes::Global, position::model_extent(*t.mesh));
    EXPECT_NEAR(global.size[0], 20 * std::sqrt(2.0F), TOL);
    ASSERT_TRUE(position::apply_scale(t, {0, 2}, global, false, Axes::Global));
    const auto after = *t.world_bounds();
    EXPECT_NEAR(after.max.x - after.min.x, 2 * (before.max.x - before.min.x), TOL);
    EXPECT_NEAR(after.max.y - after.min.y, before.max.y - before.min.y, TOL);
    EXPECT_FALSE(t.transform.stretch.is_identity());

    // A factor whose result is not finite changes nothing.
    const Transform kept = t.transform;
    EXPECT_FALSE(position::apply_scale(t, {0, std::numeric_limits<float>::infinity()}, global, true, Axes::Local));
    EXPECT_EQ(t.transform, kept);
}

// ---- The body in frames.

class SelectBody : public ::testing::Test {
protected:
    SelectBody() : h(Headless::Options{.width = 360, .height = 1700}) {}

    void run(int n = 1) {
        for (int i = 0; i < n; ++i) {
            h.frame([this] {
                auto w = app.window();
                quorvel_app::panels::inspector::select_body(w);
            });
        }
    }
    scene::Scene& scene() { return app.doc.scene; }
    scene::SceneObject& model(scene::ObjectId id) { return *scene().find(id); }

    // Double-clicks the field to type, replaces its text and ends with Enter.
    void type_into(const std::string& name, const std::string& text) {
        h.advance(0.4);
        ASSERT_TRUE(h.click(Role::ValueField, name)) << name;
        ASSERT_TRUE(h.click(Role::ValueField, name)) << name;
        run();
        ASSERT_TRUE(h.find(Role::ValueField, name)->focused) << name;
        h.key(keys::BACKSPACE);
        run(2);
        h.type(text);
        run(2);
        h.key(keys::ENTER);
        run(3);
    }
    bool shows(const std::string& heading) { return h.find(Role::CollapsibleHeader, heading) != nullptr; }

    AppState app;
    Headless h;
};

TEST_F(SelectBody, NothingPickedShowsOnlyTheSelectionBlock) {
    run(2);
    EXPECT_TRUE(shows("Selection"));
    EXPECT_NE(h.find(Role::Label, "0 on the plate"), nullptr);
    for (const char* other : {"Move", "Rotation", "Scale", "Place", "Mirror"}) EXPECT_FALSE(shows(other)) << other;
    // Clicking on an empty plate picks nothing; the block stays.
    ASSERT_TRUE(h.click(Role::Button, "Select all"));
    run();
    EXPECT_TRUE(shows("Selection"));

    // Two models here, one hidden, one on another plate: both here counted and picked.
    const auto a = add_box(scene(), {0, 0, 0}, {5, 5, 5});
    const auto b = add_box(scene(), {0, 0, 0}, {5, 5, 5});
    const auto c = add_box(scene(), {0, 0, 0}, {5, 5, 5});
    scene().plates.push_back("Plate 2");
    model(b).visible = false;
    model(c).plate = 1;
    scene().selection.clear();
    run(2);
    EXPECT_NE(h.find(Role::Label, "2 on the plate"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Select all"));
    run();
    EXPECT_EQ(scene().selection, (std::vector<scene::ObjectId>{a, b}));
    EXPECT_FALSE(shows("Selection"));
    EXPECT_TRUE(shows("Move"));
}

TEST_F(SelectBody, MoveTypedAndResetOnTheModelPickedLast) {
    const auto first = add_box(scene(), {0, 0, 0}, {10, 10, 10}, Transform{.translation = {70, 30, 0}});
    // The box from (5, 0, 0): its centre of mass at x = 10.
    const auto last = add_box(scene(), {0, 0, 0}, {10, 10, 10}, Transform{.translation = {5, 0, 0}});
    scene().selection = {first, last};
    run(2);
    type_into("Move along X", "20");
    EXPECT_NEAR(model(last).world_bounds()->min.x, 15, TOL) << "the centre moved, not the corner";
    EXPECT_EQ(model(first).transform.translation, (Vec3{70, 30, 0}));
    // Z may go below the plate.
    type_into("Move along Z", "-3");
    EXPECT_NEAR(model(last).world_bounds()->min.z, -8, TOL);
    // Typed non-numbers never reach the placement.
    const Transform kept = model(last).transform;
    for (const char* bad : {"nan", "inf"}) {
        type_into("Move along Y", bad);
        EXPECT_EQ(model(last).transform, kept) << bad;
    }

    ASSERT_TRUE(h.click(Role::Button, std::string(position::MOVE_RESET)));
    run();
    const auto b = *model(last).world_bounds();
    expect_near(b.min, {70, 35, 0});
    EXPECT_EQ(model(first).transform.translation, (Vec3{70, 30, 0}));
}

TEST_F(SelectBody, RotationRowsAndTurnButtons) {
    const auto id = add_box(scene(), {0, 0, 0}, {20, 10, 6}, Transform{.translation = {40, 30, 5}});
    model(id).set_raft_lift_mm(2);
    turn_to(model(id), {0, 0, 90});
    const Vec3 p = position::centre_world(model(id));
    run(2);
    // The Z row's +45° (the third "+45°").
    ASSERT_TRUE(h.click(Role::Button, "+45°", 2));
    run();
    EXPECT_FLOAT_EQ(position::shown_degrees(model(id).transform.rotation).z, 135.0F);
    expect_near(position::centre_world(model(id)), p);

    // Local: +45 on X of the model turned 90° about Z turns it about world Y.
    turn_to(model(id), {0, 0, 90});
    scene::SceneObject expected = model(id);
    position::turn_about(expected, 1, 45, Axes::Global);
    ASSERT_TRUE(h.click(Role::RadioButton, "Local"));
    run();
    EXPECT_EQ(app.view.axes, Axes::Local);
    ASSERT_TRUE(h.click(Role::Button, "+45°", 0));
    run();
    const auto got = model(id).transform.linear();
    const auto want = expected.transform.linear();
    for (std::size_t i = 0; i < 3; ++i) expect_near(got.cols[i], want.cols[i], 1e-4F);

    // All three angles typed 0: unturned, but not put on the plate; the raise stays.
    for (const char* axis : {"Rotation about X", "Rotation about Y", "Rotation about Z"}) type_into(axis, "0");
    expect_near(position::shown_degrees(model(id).transform.rotation), {0, 0, 0});
    expect_near(position::centre_world(model(id)), p);
    EXPECT_EQ(model(id).raft_lift_mm(), 2);
    EXPECT_GT(model(id).world_bounds()->min.z, 1);
}

TEST_F(SelectBody, ScaleRowsFollowTheProportionsSwitch) {
    const auto id = add_box(scene(), {0, 0, 0}, {20, 20, 20}, Transform{.translation = {40, 30, 0}});
    run(2);
    ASSERT_NE(h.find(Role::Button, std::string(position::KEEP_PROPORTIONS)), nullptr);
    EXPECT_TRUE(h.find(Role::Button, std::string(position::KEEP_PROPORTIONS))->selected) << "on at first";
    type_into("X size", "40");
    EXPECT_EQ(model(id).transform.scale, (Vec3{2, 2, 2}));
    // Typed non-numbers leave the size alone.
    for (const char* bad : {"nan", "inf"}) {
        type_into("Y size", bad);
        EXPECT_EQ(model(id).transform.scale, (Vec3{2, 2, 2})) << bad;
    }

    // Off, and Local: only X doubles; the switch keeps its value between frames.
    ASSERT_TRUE(h.click(Role::Button, std::string(position::KEEP_PROPORTIONS)));
    run(2);
    EXPECT_FALSE(h.find(Role::Button, std::string(position::KEEP_PROPORTIONS))->selected);
    app.view.axes = Axes::Local;
    run();
    type_into("X size", "80");
    EXPECT_EQ(model(id).transform.scale, (Vec3{4, 2, 2}));

    // A ratio of 0.05 % is held at the field's 0.1 %.
    type_into("Y ratio", "0.05");
    EXPECT_FLOAT_EQ(model(id).transform.scale.y, 0.001F);
}

TEST_F(SelectBody, MirrorAcrossAndCopiesBesideTheOriginals) {
    // A box mirrored in X already: across X makes it +1 again, its box centre kept.
    const auto id = add_box(scene(), {0, 0, 0}, {10, 10, 10}, Transform{.translation = {50, 20, 0}, .scale = {-1, 1, 1}});
    scene().selection = {id};
    run(2);
    const auto before = *model(id).world_bounds();
    ASSERT_TRUE(h.click(Role::Button, "Across X"));
    run();
    EXPECT_EQ(model(id).transform.scale, (Vec3{1, 1, 1}));
    expect_near(model(id).world_bounds()->min, before.min);

    // Keep the original (off at first): two picked models give two mirrored copies
    // 5 mm to the right of each, and the copies become the selection.
    const auto other = add_box(scene(), {0, 0, 0}, {20, 10, 10}, Transform{.translation = {10, 50, 0}});
    scene().selection = {id, other};
    run(2);
    ASSERT_NE(h.find(Role::CheckBox, std::string(position::KEEP_ORIGINAL)), nullptr);
    EXPECT_FALSE(h.find(Role::CheckBox, std::string(position::KEEP_ORIGINAL))->selected);
    ASSERT_TRUE(h.click(Role::CheckBox, std::string(position::KEEP_ORIGINAL)));
    run();
    ASSERT_TRUE(h.click(Role::Button, "Across Y"));
    run();
    ASSERT_EQ(scene().objects.size(), 4U);
    const std::vector<scene::ObjectId> copies{scene().objects[2].id, scene().objects[3].id};
    EXPECT_EQ(scene().selection, copies);
    EXPECT_EQ(model(id).transform.scale, (Vec3{1, 1, 1}));
    EXPECT_EQ(model(other).transform.scale, (Vec3{1, 1, 1}));
    expect_near(model(copies[0]).world_bounds()->min, {55, 20, 0});
    expect_near(model(copies[1]).world_bounds()->min, {35, 50, 0});
    EXPECT_EQ(model(copies[0]).transform.scale, (Vec3{1, -1, 1}));
    EXPECT_EQ(model(copies[1]).transform.scale, (Vec3{1, -1, 1}));
}

TEST_F(SelectBody, ScaleResetFromTheHeading) {
    const auto id = add_box(scene(), {0, 0, 0}, {10, 10, 10}, Transform{.translation = {50, 20, 7}, .scale = {-3, 2, 2}});
    turn_to(model(id), {0, 0, 30});
    model(id).transform = model(id).transform.stretched({1, 1.5F, 1});
    ASSERT_FALSE(model(id).transform.stretch.is_identity());
    model(id).set_raft_lift_mm(7);
    run(2);
    ASSERT_TRUE(h.click(Role::Button, std::string(position::SCALE_RESET)));
    run();
    EXPECT_EQ(model(id).transform.scale, (Vec3{-1, 1, 1}));
    EXPECT_TRUE(model(id).transform.stretch.is_identity());
    EXPECT_NEAR(model(id).world_bounds()->min.z, 0, TOL);
    EXPECT_EQ(model(id).raft_lift_mm(), 0);
    // A heading reset on an id that names nothing changes nothing and still draws.
    scene().selection = {999};
    run(2);
    ASSERT_TRUE(h.click(Role::Button, std::string(position::MOVE_RESET)));
    run();
    EXPECT_TRUE(shows("Mirror"));
}

}  // namespace

