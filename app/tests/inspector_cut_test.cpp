// The Cut tool: cutting and splitting real meshes through the engine (boxes, a box
// with a through hole, three shells, hollowed boxes), and the "Plane", "Afterwards"
// and foot of the inspector in headless frames. Volumes and bounds are worked out by
// hand from the boxes' corners.

#include "quorvel_app/cut.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "core_geometry/pins.hpp"
#include "core_supports/model.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/undo.hpp"

namespace {

namespace cut = quorvel_app::cut;
namespace scene = quorvel_app::scene;
namespace status = quorvel_app::status;
using core_engine::project::Axis;
using core_engine::project::Keep;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
namespace keys = quorvel_app::testing::keys;

Mesh box(Vec3 low, Vec3 high) { return quorvel_app::testing::box_mesh(low, high); }

Mesh inside_out(Mesh mesh) {
    for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
    return mesh;
}

Mesh joined(std::initializer_list<Mesh> meshes) {
    Mesh all;
    for (const Mesh& m : meshes) all.append(m);
    return all;
}

// A 20 mm square block 20 high with a 10 mm square hole straight through it along Z,
// wound outward by hand: 16 vertices, 32 faces, 6000 mm³.
Mesh holed_block() {
    Mesh m;
    const float o[4][2] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    const float i[4][2] = {{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    for (float z : {0.0F, 20.0F}) {
        for (const auto& p : o) m.positions.push_back({p[0], p[1], z});
    }
    for (float z : {0.0F, 20.0F}) {
        for (const auto& p : i) m.positions.push_back({p[0], p[1], z});
    }
    // outer bottom 0-3, outer top 4-7, inner bottom 8-11, inner top 12-15
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t n = (k + 1) % 4;
        m.triangles.push_back({k, n, 4 + n});  // outer wall
        m.triangles.push_back({k, 4 + n, 4 + k});
        m.triangles.push_back({8 + k, 12 + k, 12 + n});  // wall of the hole
        m.triangles.push_back({8 + k, 12 + n, 8 + n});
        m.triangles.push_back({4 + k, 4 + n, 12 + n});  // top ring
        m.triangles.push_back({4 + k, 12 + n, 12 + k});
        m.triangles.push_back({k, 8 + k, 8 + n});  // bottom ring
        m.triangles.push_back({k, 8 + n, n});
    }
    return m;
}

// A 20 mm box from the origin hollowed to a 2 mm wall: its shell is the box with the
// inside-out 16 mm box in it.
Mesh hollowed_shell(Vec3 at) {
    return joined({box(at, at + Vec3{20, 20, 20}), inside_out(box(at + Vec3{2, 2, 2}, at + Vec3{18, 18, 18}))});
}

core_volume::model::Shell shell_of(Mesh mesh) {
    core_volume::model::Shell shell;
    shell.mesh = std::make_shared<const Mesh>(std::move(mesh));
    return shell;
}

Transform at(Vec3 translation) {
    Transform t;
    t.translation = translation;
    return t;
}

scene::ObjectId add(scene::Scene& s, Mesh mesh, std::string name = "box", Vec3 translation = {0, 0, 0}) {
    return s.insert(scene::Imported::make(std::move(name), std::make_shared<const Mesh>(std::move(mesh)),
                                          at(translation), {}));
}

std::string text(const status::Status& s) { return std::string(s.text()); }
bool failed(const status::Status& s) { return s.get<status::Status::Failed>() != nullptr; }

const scene::SceneObject& named(const scene::Scene& s, const std::string& name) {
    for (const auto& o : s.objects) {
        if (o.name == name) return o;
    }
    ADD_FAILURE() << "no model named " << name;
    static const scene::SceneObject none{};
    return none;
}

cut::CutTool tool(Axis axis, float value, Keep keep = Keep::Both) {
    cut::CutTool t;
    t.state = {.axis = axis, .height_mm = value, .keep = keep};
    return t;
}

// ---- Cutting.

TEST(CutAction, BothHalvesOfABoxAndOfABlockWithAHole) {
    struct Case {
        const char* what;
        Mesh mesh;
        float height;
        double lower_mm3;
        double upper_mm3;
    };
    const std::vector<Case> cases{
        {"box", box({0, 0, 0}, {20, 20, 20}), 10.0F, 4000.0, 4000.0},
        {"holed", holed_block(), 5.0F, 1500.0, 4500.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene::Scene s;
        add(s, c.mesh, c.what);
        const status::Status out = cut::cut(s, tool(Axis::Z, c.height));
        EXPECT_EQ(text(out), fmt::format("Cut {} at Z {:.1f} mm", c.what, c.height));
        EXPECT_FALSE(failed(out));
        ASSERT_EQ(s.objects.size(), 2U);
        const auto& lower = named(s, fmt::format("{} (lower)", c.what));
        const auto& upper = named(s, fmt::format("{} (upper)", c.what));
        EXPECT_NEAR(cut::signed_volume(*lower.mesh), c.lower_mm3, 1e-2);
        EXPECT_NEAR(cut::signed_volume(*upper.mesh), c.upper_mm3, 1e-2);
        EXPECT_EQ(lower.world_bounds()->max.z, c.height);
        EXPECT_EQ(upper.world_bounds()->min.z, c.height);
        EXPECT_EQ(lower.summary.diagnostics.boundary_edges, 0U);
        EXPECT_EQ(upper.summary.diagnostics.boundary_edges, 0U);
        EXPECT_EQ(s.selection, std::vector<scene::ObjectId>{upper.id});
    }
}

TEST(CutAction, KeepingOneHalfUsesTheOwnNameAndNeverPins) {
    for (Keep keep : {Keep::Below, Keep::Above}) {
        scene::Scene s;
        add(s, box({0, 0, 0}, {20, 20, 20}));
        cut::CutTool t = tool(Axis::Z, 10.0F, keep);
        t.pins = cut::Pins{};
        const status::Status out = cut::cut(s, t);
        EXPECT_EQ(text(out), "Cut box at Z 10.0 mm");
        ASSERT_EQ(s.objects.size(), 1U);
        const auto& half = s.objects[0];
        EXPECT_EQ(half.name, "box");
        const auto b = *half.world_bounds();
        // Nothing stands out of the cut face, and nothing is drilled into it.
        EXPECT_EQ(keep == Keep::Below ? b.max.z : b.min.z, 10.0F);
        EXPECT_EQ(keep == Keep::Below ? b.min.z : b.max.z, keep == Keep::Below ? 0.0F : 20.0F);
        EXPECT_TRUE(half.hollow.drains.empty());
    }
}

TEST(CutAction, FailuresLeaveTheSceneAsItWas) {
    scene::Scene s;
    const auto id = add(s, box({0, 0, 0}, {20, 20, 20}));
    for (Keep keep : {Keep::Both, Keep::Below, Keep::Above}) {
        const status::Status out = cut::cut(s, tool(Axis::Z, 25.0F, keep));
        EXPECT_TRUE(failed(out));
        EXPECT_EQ(text(out), "the plane misses box, so there is nothing to cut");
    }
    ASSERT_EQ(s.objects.size(), 1U);
    EXPECT_EQ(s.objects[0].id, id);

    s.selection = {id + 40};
    EXPECT_EQ(text(cut::cut(s, tool(Axis::Z, 10.0F))), "nothing is selected to cut");
    EXPECT_EQ(text(cut::split(s)), "nothing is selected to split");
    EXPECT_TRUE(failed(cut::split(s)));
    s.selection.clear();
    EXPECT_EQ(text(cut::cut(s, tool(Axis::Z, 10.0F))), "nothing is selected to cut");
    ASSERT_EQ(s.objects.size(), 1U);
    EXPECT_EQ(s.objects[0].name, "box");
}

TEST(CutAction, SideCutsRunThroughTheCentreOfMassWhereverTheModelStands) {
    // A 20 x 10 x 10 box from the model origin; its centre is (10, 5, 5) in model space.
    struct Case {
        Axis axis;
        Vec3 translation;
        float offset;
        float plane;  // world coordinate of the plane along the axis
    };
    const std::vector<Case> cases{
        {Axis::X, {0, 0, 0}, 0.0F, 10.0F},
        {Axis::X, {37, 11, 0}, 0.0F, 47.0F},
        {Axis::X, {37, 11, 0}, -4.0F, 43.0F},
        {Axis::Y, {60, 20, 3}, 2.0F, 27.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane);
        scene::Scene s;
        add(s, box({0, 0, 0}, {20, 10, 10}), "bar", c.translation);
        const status::Status out = cut::cut(s, tool(c.axis, c.offset));
        const char* letter = c.axis == Axis::X ? "X" : "Y";
        EXPECT_EQ(text(out), fmt::format("Cut bar at {} {:.1f} mm", letter, c.plane));
        const int i = c.axis == Axis::X ? 0 : 1;
        EXPECT_FLOAT_EQ(named(s, "bar (lower)").world_bounds()->max[i], c.plane);
        EXPECT_FLOAT_EQ(named(s, "bar (upper)").world_bounds()->min[i], c.plane);
    }
}

TEST(CutAction, PinsOnTheLowerHalfAndSocketsInTheUpper) {
    scene::Scene s;
    add(s, box({0, 0, 0}, {20, 20, 20}));
    cut::CutTool t = tool(Axis::Z, 10.0F);
    t.pins = cut::Pins{.count = 2, .diameter_mm = 4.0F, .length_mm = 5.0F};
    t.lay_flat = true;
    const status::Status out = cut::cut(s, t);
    EXPECT_EQ(text(out), "Cut box at Z 10.0 mm with 2 pins");

    const auto& lower = named(s, "box (lower)");
    const auto& upper = named(s, "box (upper)");
    // The pinned lower half stays as cut; its pins stand 5 mm out of the cut face and
    // reach 0.1 mm into it.
    EXPECT_EQ(lower.transform, Transform{});
    EXPECT_NEAR(lower.world_bounds()->max.z, 15.0F, 1e-4);
    std::size_t pin_bases = 0;
    for (const Vec3& p : lower.mesh->positions) pin_bases += std::abs(p.z - 9.9F) < 1e-4F ? 1 : 0;
    EXPECT_EQ(pin_bases, 2 * (core_geometry::pins::PIN_VERTICES / 2));
    // The upper half has a socket per pin, wider and deeper, drilled from its cut face
    // upwards, and is laid on that face.
    ASSERT_EQ(upper.hollow.drains.size(), 2U);
    for (const auto& hole : upper.hollow.drains) {
        EXPECT_FLOAT_EQ(hole.diameter_mm, 4.4F);
        EXPECT_FLOAT_EQ(hole.depth_mm, 5.2F);
        EXPECT_FLOAT_EQ(hole.taper, 1.0F);
        EXPECT_NEAR(hole.at.z, 10.0F, 1e-4);
        EXPECT_GT(hole.axis.z, 0.99F);
    }
    EXPECT_NE(upper.hollow.bodies, nullptr);
    EXPECT_NEAR(upper.world_bounds()->min.z, 0.0F, 1e-4);
    EXPECT_NEAR(upper.world_bounds()->max.z, 10.0F, 1e-4);
}

TEST(CutAction, PinSuffixesAndLayingBothHalvesFlat) {
    // A 2 mm box has no room for a 20 mm pin: no pins, no sockets, and it says so.
    scene::Scene s;
    add(s, box({0, 0, 0}, {2, 2, 2}), "tiny");
    cut::CutTool t = tool(Axis::Z, 1.0F);
    t.pins = cut::Pins{.count = 6, .diameter_mm = 20.0F, .length_mm = 5.0F};
    t.lay_flat = true;
    EXPECT_EQ(text(cut::cut(s, t)), "Cut tiny at Z 1.0 mm; the cut is too small for a pin");
    const auto& lower = named(s, "tiny (lower)");
    const auto& upper = named(s, "tiny (upper)");
    EXPECT_EQ(lower.mesh->triangles.size(), upper.mesh->triangles.size());
    EXPECT_TRUE(upper.hollow.drains.empty());
    // Without pins both halves are laid on their cut faces: the lower one turned over,
    // the upper one, whose cut face already looks down, set on the plate.
    EXPECT_NE(lower.transform.rotation, Transform{}.rotation);
    for (const auto* half : {&lower, &upper}) {
        EXPECT_NEAR(half->world_bounds()->min.z, 0.0F, 1e-5);
        EXPECT_NEAR(half->world_bounds()->max.z, 1.0F, 1e-5);
    }
}

TEST(CutAction, OpenLoopsAndMendedPieces) {
    // A box missing its +X wall: the section at z 10 is an open chain.
    Mesh open = box({0, 0, 0}, {20, 20, 20});
    std::erase_if(open.triangles, [&](const auto& t) {
        return open.positions[t[0]].x == 20 && open.positions[t[1]].x == 20 && open.positions[t[2]].x == 20;
    });
    ASSERT_EQ(open.triangles.size(), 10U);
    struct Case {
        Keep keep;
        std::string expected;
    };
    const std::vector<Case> cases{
        {Keep::Both, "Cut open; 1 cut loops were open and left uncapped; 2 pieces were mended to close them"},
        {Keep::Below, "Cut open; 1 cut loops were open and left uncapped; one piece was mended to close it"},
    };
    for (const Case& c : cases) {
        scene::Scene s;
        add(s, open, "open");
        cut::CutTool t = tool(Axis::Z, 10.0F, c.keep);
        t.pins = cut::Pins{};  // the pins suffix is not shown with open loops
        EXPECT_EQ(text(cut::cut(s, t)), c.expected);
    }
}

TEST(CutAction, AHollowedModelsHalvesKeepTheCavityAndLoseTheSupports) {
    scene::Scene s;
    const auto id = add(s, box({0, 0, 0}, {20, 20, 20}), "shell");
    scene::SceneObject& model = *s.find(id);
    model.hollow.built = shell_of(hollowed_shell({0, 0, 0}));
    core_supports::model::add(model.supports, {10, 10, 0}, model.transform, 0);
    ASSERT_EQ(core_supports::model::support_count(model.supports), 1U);

    EXPECT_EQ(text(cut::cut(s, tool(Axis::Z, 10.0F))), "Cut shell at Z 10.0 mm");
    // Each half: a 20 x 20 x 10 block less 16 x 16 x 8 of cavity, open at the cut.
    for (const char* name : {"shell (lower)", "shell (upper)"}) {
        const auto& half = named(s, name);
        EXPECT_NEAR(cut::signed_volume(*half.mesh), 4000.0 - 2048.0, 1e-2) << name;
        EXPECT_EQ(core_supports::model::support_count(half.supports), 0U) << name;
        EXPECT_FALSE(half.hollow.built.has_value()) << name;
    }
}

TEST(CutAction, UndoPutsTheCutModelBack) {
    scene::Scene s;
    quorvel_app::state::Tools tools;
    auto slicing = quorvel_app::slicing::Slicing::empty();
    quorvel_app::undo::History history;
    const auto id = add(s, box({0, 0, 0}, {20, 20, 20}));
    history.record_frame(s, tools, slicing);
    (void)cut::cut(s, tool(Axis::Z, 10.0F));
    history.record_frame(s, tools, slicing);
    ASSERT_EQ(s.objects.size(), 2U);
    history.undo(s, tools, slicing);
    ASSERT_EQ(s.objects.size(), 1U);
    EXPECT_EQ(s.objects[0].id, id);
    EXPECT_EQ(s.objects[0].name, "box");
    EXPECT_EQ(s.objects[0].mesh->triangles.size(), 12U);
}

// ---- Splitting.

TEST(SplitAction, ShellsBecomeModelsAndCavitiesStayWithTheirHolders) {
    struct Case {
        const char* what;
        Mesh mesh;
        std::string expected;
        std::vector<double> volumes;  // of the parts, in order
    };
    const std::vector<Case> cases{
        {"three", joined({box({0, 0, 0}, {10, 10, 10}), box({20, 0, 0}, {30, 10, 10}), box({40, 0, 0}, {50, 10, 10})}),
         "Split three into 3 parts", {1000, 1000, 1000}},
        {"holed", holed_block(), "holed is one piece", {}},
        {"hollow", hollowed_shell({0, 0, 0}), "hollow is one piece", {}},
        {"pair", joined({hollowed_shell({0, 0, 0}), hollowed_shell({30, 0, 0})}), "Split pair into 2 parts",
         {3904, 3904}},
        // An inside-out box that nothing holds stays a part of its own.
        {"stray", joined({box({0, 0, 0}, {10, 10, 10}), inside_out(box({20, 0, 0}, {22, 2, 2}))}),
         "Split stray into 2 parts", {1000, -8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene::Scene s;
        add(s, c.mesh, c.what);
        EXPECT_EQ(text(cut::split(s)), c.expected);
        if (c.volumes.empty()) {
            ASSERT_EQ(s.objects.size(), 1U);
            EXPECT_EQ(s.objects[0].name, c.what);
            continue;
        }
        ASSERT_EQ(s.objects.size(), c.volumes.size());
        for (std::size_t i = 0; i < c.volumes.size(); ++i) {
            const auto& part = s.objects[i];
            EXPECT_EQ(part.name, fmt::format("{} (part {})", c.what, i + 1));
            EXPECT_NEAR(cut::signed_volume(*part.mesh), c.volumes[i], 1e-3);
        }
    }
}

TEST(SplitAction, AHollowedModelSplitsItsShell) {
    // The model's own mesh is one box; its hollowed shell is what is split.
    scene::Scene s;
    const auto id = add(s, box({0, 0, 0}, {50, 20, 20}), "twin");
    s.find(id)->hollow.built = shell_of(joined({hollowed_shell({0, 0, 0}), hollowed_shell({30, 0, 0})}));
    EXPECT_EQ(text(cut::split(s)), "Split twin into 2 parts");
    ASSERT_EQ(s.objects.size(), 2U);
    EXPECT_EQ(s.objects[1].mesh->triangles.size(), 24U);
    EXPECT_EQ(s.objects[1].world_bounds()->min.x, 30.0F);
}

// ---- The inspector in headless frames.

class CutFrames : public ::testing::Test {
protected:
    CutFrames() : h(Headless::Options{.width = 340, .height = 900}) { app.tool = quorvel_app::workspace::Tool::Cut; }

    void body() {
        h.frame([this] {
            auto w = app.window();
            quorvel_app::panels::inspector::cut_body(w);
        });
    }
    void foot() {
        h.frame([this] {
            auto w = app.window();
            quorvel_app::panels::inspector::cut_action(w);
        });
    }
    // Types `typed` into the value field `name` and ends with Enter.
    void type_into(const char* name, const std::string& typed) {
        h.advance(0.4);
        ASSERT_TRUE(h.click(Role::ValueField, name));
        ASSERT_TRUE(h.click(Role::ValueField, name));
        h.frame();
        h.key(keys::BACKSPACE);
        h.frames(2);
        h.type(typed);
        h.frames(2);
        h.key(keys::ENTER);
        h.frames(3);
    }
    scene::ObjectId pick(Mesh mesh, Vec3 translation = {0, 0, 0}) {
        const auto id = add(app.doc.scene, std::move(mesh), "box", translation);
        app.doc.scene.selection = {id};
        return id;
    }
    cut::CutTool& tool() { return app.tools.cut; }

    Headless h;
    quorvel_app::testing::AppState app;
};

TEST_F(CutFrames, NothingPickedShowsOnlyThePlaneHint) {
    body();
    EXPECT_NE(h.find(Role::Label, "Select a model to cut."), nullptr);
    EXPECT_NE(h.find(Role::CollapsibleHeader, "Plane"), nullptr);
    EXPECT_EQ(h.find(Role::CollapsibleHeader, "Afterwards"), nullptr);
    EXPECT_EQ(h.find(Role::RadioButton, "Z"), nullptr);

    foot();
    EXPECT_FALSE(h.find(Role::Button, "Cut")->enabled);
    EXPECT_FALSE(h.find(Role::Button, "Split into its parts")->enabled);
}

TEST_F(CutFrames, PickingAndAxisChangesResetThePlane) {
    // A model from z 2 to z 42, picked with the X axis: the offset starts at 0.
    tool().state.axis = Axis::X;
    tool().state.height_mm = 7.0F;
    const auto first = pick(box({0, 0, 0}, {20, 20, 40}), {0, 0, 2});
    body();
    EXPECT_EQ(tool().target, first);
    EXPECT_EQ(tool().state.height_mm, 0.0F);
    EXPECT_NE(h.find(Role::ValueField, "Offset"), nullptr);

    ASSERT_TRUE(h.click(Role::RadioButton, "Z"));
    EXPECT_EQ(tool().state.axis, Axis::Z);
    EXPECT_EQ(tool().state.height_mm, 22.0F);
    EXPECT_NE(h.find(Role::ValueField, "Height"), nullptr);

    // An edit stands while the same model stays picked...
    tool().state.height_mm = 30.0F;
    body();
    EXPECT_EQ(tool().state.height_mm, 30.0F);
    ASSERT_TRUE(h.click(Role::RadioButton, "Y"));
    EXPECT_EQ(tool().state.height_mm, 0.0F);

    // ...and a second pick sets the plane up for the one picked last.
    ASSERT_TRUE(h.click(Role::RadioButton, "Z"));
    const auto second = add(app.doc.scene, box({0, 0, 0}, {10, 10, 10}), "cube");
    app.doc.scene.selection = {first, second};
    body();
    EXPECT_EQ(tool().target, second);
    EXPECT_EQ(tool().state.height_mm, 5.0F);

    // A picked id that names nothing changes nothing, and both blocks still draw.
    app.doc.scene.selection = {second + 10};
    tool().state.height_mm = 3.0F;
    ASSERT_TRUE(h.click(Role::RadioButton, "X"));
    EXPECT_EQ(tool().state.axis, Axis::Z);
    EXPECT_EQ(tool().state.height_mm, 3.0F);
    EXPECT_EQ(tool().target, second);
    EXPECT_NE(h.find(Role::CollapsibleHeader, "Afterwards"), nullptr);
}

TEST_F(CutFrames, HeightAndOffsetKeepToTheBuildVolume) {
    pick(box({0, 0, 0}, {20, 20, 20}));
    body();
    struct Case {
        Axis axis;
        const char* row;
        const char* typed;
        float expected;
    };
    const std::vector<Case> cases{
        {Axis::Z, "Height", "999", 165.0F}, {Axis::Z, "Height", "-5", 0.0F},    {Axis::Z, "Height", "12.5", 12.5F},
        {Axis::Z, "Height", "nan", 12.5F},  {Axis::Z, "Height", "inf", 12.5F}, {Axis::X, "Offset", "999", 150.0F},
        {Axis::X, "Offset", "-999", -150.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + c.typed);
        tool().state.axis = c.axis;
        body();
        type_into(c.row, c.typed);
        EXPECT_EQ(tool().state.height_mm, c.expected);
    }
}

TEST_F(CutFrames, PinsNeedBothHalvesAndStartFromTheDefaults) {
    pick(box({0, 0, 0}, {20, 20, 20}));
    body();
    EXPECT_EQ(h.find(Role::ValueField, "Diameter"), nullptr);
    ASSERT_TRUE(h.click(Role::CheckBox, "Alignment pins"));
    EXPECT_EQ(tool().pins, (cut::Pins{.count = 2, .diameter_mm = 4.0F, .length_mm = 5.0F}));
    body();
    ASSERT_NE(h.find(Role::ValueField, "Diameter"), nullptr);

    type_into("Pins", "9");
    type_into("Diameter", "0.2");
    type_into("Length", "45");
    EXPECT_EQ(tool().pins, (cut::Pins{.count = 6, .diameter_mm = 1.0F, .length_mm = 30.0F}));

    // Off and on again: the defaults, not the edits.
    ASSERT_TRUE(h.click(Role::CheckBox, "Alignment pins"));
    EXPECT_FALSE(tool().pins.has_value());
    ASSERT_TRUE(h.click(Role::CheckBox, "Alignment pins"));
    EXPECT_EQ(tool().pins, cut::Pins{});

    // Keeping one half greys the switch and hides the rows, pins on or not.
    for (const char* keep : {"Lower", "Upper"}) {
        ASSERT_TRUE(h.click(Role::RadioButton, keep));
        body();
        const auto* pins = h.find(Role::CheckBox, "Alignment pins");
        ASSERT_NE(pins, nullptr);
        EXPECT_FALSE(pins->enabled) << keep;
        EXPECT_EQ(h.find(Role::ValueField, "Diameter"), nullptr) << keep;
        ASSERT_TRUE(h.click(Role::CheckBox, "Alignment pins"));
        EXPECT_TRUE(tool().pins.has_value()) << keep;
    }
    EXPECT_EQ(tool().state.keep, Keep::Above);

    ASSERT_TRUE(h.click(Role::CheckBox, "Lay the halves flat"));
    EXPECT_TRUE(tool().lay_flat);
}

TEST_F(CutFrames, TheFootCutsAndSplitsThePickedModel) {
    pick(joined({box({0, 0, 0}, {10, 10, 10}), box({20, 0, 0}, {30, 10, 10})}));
    foot();
    const auto* button = h.find(Role::Button, "Split into its parts");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->enabled);
    ASSERT_TRUE(h.click(Role::Button, "Split into its parts"));
    EXPECT_EQ(app.machine.status.text(), "Split box into 2 parts");
    ASSERT_EQ(app.doc.scene.objects.size(), 2U);

    // The split left the second part picked; cut it at z 4.
    tool().state = {.axis = Axis::Z, .height_mm = 4.0F, .keep = Keep::Below};
    h.advance(0.4);
    ASSERT_TRUE(h.click(Role::Button, "Cut"));
    EXPECT_EQ(app.machine.status.text(), "Cut box (part 2) at Z 4.0 mm");
    ASSERT_EQ(app.doc.scene.objects.size(), 2U);
    EXPECT_EQ(app.doc.scene.objects[1].world_bounds()->max.z, 4.0F);
}

}  // namespace
