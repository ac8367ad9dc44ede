// The Drain tool's inspector: the pocket list over the plate's targets, drilling into
// pockets with the real hollow state (each model's own drain numbers, failures, the
// lists emptied), clearing the cuts and hollowing again around them on a 20 mm cube
// hollowed by a real hollowing job; in headless frames the "Trapped resin" and
// "Opening" blocks: the hints, the notice and rows, the drills and their status
// lines, the opening mode and the hole numbers in Model scope.

#include "quorvel_app/panels/inspector/drain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_state.hpp"
#include "core_geometry/bvh.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/job/hollow.hpp"
#include "quorvel_app/panels/inspector.hpp"
#include "quorvel_app/panels/inspector/hollow.hpp"
#include "quorvel_app/state/outcomes.hpp"

namespace {

namespace drain = quorvel_app::panels::inspector::drain;
namespace inspector = quorvel_app::panels::inspector;
namespace scene = quorvel_app::scene;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_supports::trapped::Trapped;
using printer_profiles::settings::DrainState;
using quorvel_app::status::Status;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::testing::keys::BACKSPACE;
using quorvel_app::testing::keys::ENTER;
using quorvel_app::ui::access::Role;
using quorvel_app::workspace::Tool;

constexpr DrainState PLATE{.diameter_mm = 3.0F, .depth_mm = 3.0F, .taper = 1.0F};
constexpr DrainState OWN{.diameter_mm = 5.0F, .depth_mm = 4.0F, .taper = 0.5F};

// A pocket of `mm3` whose floor is at `lowest` (model space).
Trapped pocket(float mm3, Vec3 lowest = {10, 10, 2.5F}) {
    return Trapped{.volume_mm3 = mm3, .lowest = lowest, .box_min = lowest, .box_max = lowest};
}

SharedMesh cube_mesh() {
    return std::make_shared<const Mesh>(quorvel_app::testing::box_mesh({0, 0, 0}, {20, 20, 20}));
}

// A model of `mesh` on the shown plate, not selected, holding these pockets.
scene::ObjectId add_model(scene::Scene& s, SharedMesh mesh, std::vector<Trapped> pockets = {},
                          const std::string& name = "cube") {
    const scene::ObjectId id =
        s.insert(scene::Imported::make(name, std::move(mesh), core_geometry::transform::Transform{}, {}));
    s.selection.clear();
    s.find(id)->pockets = std::move(pockets);
    return id;
}

// A model with a mesh of one face without area: no hole can be drilled into it.
scene::ObjectId add_flat(scene::Scene& s, std::vector<Trapped> pockets) {
    Mesh flat;
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.triangles = {{0, 1, 2}};
    return add_model(s, std::make_shared<const Mesh>(std::move(flat)), std::move(pockets), "flat");
}

// The status line's plain message, or none when it shows something else.
std::optional<std::string> message(const Status& status) {
    if (const auto* m = status.get<Status::Message>()) return m->text;
    return std::nullopt;
}

// Runs the frame loop's step for tool outcomes until the hollowing slot is empty (two
// minutes at most); whether it emptied.
bool finish_hollowing(AppState& app) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (app.tools.hollow.job) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        auto parts = app.parts();
        (void)quorvel_app::state::outcomes::apply_tool_outcomes(parts);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A 20 mm cube with a channel across its top, hollowed (2 mm wall, coarsest lattice)
// around the channel's sleeve by a real hollowing job, once for the whole file.
struct HollowedCube {
    SharedMesh mesh;
    scene::SharedBvh bvh;
    core_volume::model::ModelHollow hollow;
};

const HollowedCube& hollowed_cube() {
    static const HollowedCube cube = [] {
        AppState app;
        const scene::ObjectId id = add_model(app.doc.scene, cube_mesh());
        scene::SceneObject& o = *app.doc.scene.find(id);
        EXPECT_TRUE(o.hollow.add_channel_point({5, 10, 20}, {0, 0, 1}, o.transform));
        EXPECT_TRUE(o.hollow.add_channel_point({15, 10, 20}, {0, 0, 1}, o.transform));
        EXPECT_TRUE(o.hollow.finish_channel(o.transform, 3.0F));
        app.tools.hollow.options.precision = 0.0F;
        auto window = app.window();
        inspector::hollow::spawn(window,
                                 quorvel_app::job::hollow::hollow_tasks(app.doc.scene, app.tools.hollow.options));
        EXPECT_TRUE(finish_hollowing(app));
        const scene::SceneObject& done = *app.doc.scene.find(id);
        EXPECT_TRUE(done.hollow.built.has_value());
        return HollowedCube{.mesh = done.mesh, .bvh = done.bvh, .hollow = done.hollow};
    }();
    return cube;
}

// The hollowed cube, channel and all, as a model on the shown plate.
scene::ObjectId add_hollowed(scene::Scene& s, std::vector<Trapped> pockets = {}) {
    const HollowedCube& cube = hollowed_cube();
    const scene::ObjectId id = s.insert(scene::Imported{
        .name = "hollowed", .mesh = cube.mesh, .bvh = cube.bvh, .placement = {}, .summary = {}, .centre = {0, 0, 0}, .mapped = nullptr});
    s.selection.clear();
    scene::SceneObject& o = *s.find(id);
    o.hollow = cube.hollow;
    o.pockets = std::move(pockets);
    return id;
}

// ---- The pocket list.

TEST(DrainPockets, ListCoversTheTargetsInSceneAndListOrder) {
    scene::Scene s;
    const auto a = add_model(s, cube_mesh(), {pocket(1500), pocket(500)});
    const auto b = add_model(s, cube_mesh(), {pocket(250)});
    const auto hidden = add_model(s, cube_mesh(), {pocket(100)});
    s.find(hidden)->visible = false;
    const auto elsewhere = add_model(s, cube_mesh(), {pocket(100)});
    s.plates.push_back("Plate 2");
    s.find(elsewhere)->plate = 1;

    const std::vector<drain::PocketEntry> all = drain::pockets(s);
    EXPECT_EQ(all, (std::vector<drain::PocketEntry>{{a, 0, 1500}, {a, 1, 500}, {b, 0, 250}}));
    EXPECT_EQ(drain::trapped_title(all), "2.25 ml cannot get out");

    s.selection = {b, hidden};
    EXPECT_EQ(drain::pockets(s), (std::vector<drain::PocketEntry>{{b, 0, 250}}));
    EXPECT_EQ(drain::trapped_title(drain::pockets(s)), "0.25 ml cannot get out");
    s.selection = {hidden};
    EXPECT_TRUE(drain::pockets(s).empty()) << "a hidden model is no target";
}

// ---- Drilling.

TEST(DrainDrill, EachModelIsDrilledWithTheNumbersInEffectForIt) {
    scene::Scene s;
    const auto own = add_hollowed(s, {pocket(800)});
    const auto plate = add_hollowed(s, {pocket(800)});
    s.find(own)->own.drain = OWN;

    EXPECT_EQ(drain::drill_each(s, PLATE), 2U);
    struct Case {
        scene::ObjectId id;
        DrainState numbers;
    };
    for (const Case& c : {Case{own, OWN}, Case{plate, PLATE}}) {
        const scene::SceneObject& o = *s.find(c.id);
        ASSERT_EQ(o.hollow.drains.size(), 1U);
        const auto& hole = o.hollow.drains.front();
        EXPECT_EQ(hole.diameter_mm, c.numbers.diameter_mm);
        EXPECT_EQ(hole.taper, c.numbers.taper);
        // The bottom face is nearest to the pocket's floor 2.5 mm up: the hole opens
        // there and reaches one diameter past the floor.
        EXPECT_FLOAT_EQ(hole.at.z, 0.0F);
        EXPECT_FLOAT_EQ(hole.depth_mm, c.numbers.diameter_mm + 2.5F);
        EXPECT_TRUE(o.pockets.empty());
        EXPECT_NE(o.hollow.bodies, nullptr) << "the hole is cut at once";
    }
}

TEST(DrainDrill, AFailedDrillStillTakesItsPocketAway) {
    scene::Scene s;
    const auto cube = add_hollowed(s, {pocket(1500), pocket(500, {10, 10, 17.5F})});
    const auto flat = add_flat(s, {pocket(250)});

    // A single drill: past the list's end changes nothing; a pocket that cannot be
    // drilled leaves its list all the same.
    EXPECT_FALSE(drain::drill_pocket(*s.find(flat), 1, PLATE));
    EXPECT_EQ(s.find(flat)->pockets.size(), 1U);
    EXPECT_FALSE(drain::drill_pocket(*s.find(flat), 0, PLATE));
    EXPECT_TRUE(s.find(flat)->pockets.empty());
    EXPECT_TRUE(s.find(flat)->hollow.drains.empty());

    s.find(flat)->pockets = {pocket(250)};
    EXPECT_EQ(drain::drill_each(s, PLATE), 2U);
    EXPECT_TRUE(drain::pockets(s).empty());
    ASSERT_EQ(s.find(cube)->hollow.drains.size(), 2U);
    EXPECT_FLOAT_EQ(s.find(cube)->hollow.drains[1].at.z, 20.0F) << "the upper pocket is drilled from the top";
    EXPECT_TRUE(s.find(flat)->hollow.drains.empty());
}

TEST(DrainDrill, OnlyTheTargetsAreDrilled) {
    scene::Scene s;
    const auto picked = add_model(s, cube_mesh(), {pocket(100)});
    const auto other = add_model(s, cube_mesh(), {pocket(100)});
    s.selection = {picked};
    EXPECT_EQ(drain::drill_each(s, PLATE), 1U);
    EXPECT_TRUE(s.find(picked)->pockets.empty());
    EXPECT_EQ(s.find(other)->pockets.size(), 1U);
    EXPECT_TRUE(s.find(other)->hollow.drains.empty());
}

// ---- Clearing cuts and hollowing again.

class DrainCuts : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(finish_hollowing(app)); }

    AppState app;
};

TEST_F(DrainCuts, ClearingAHollowedModelHollowsItAgainAroundWhatIsLeft) {
    scene::Scene& s = app.doc.scene;
    const auto id = add_hollowed(s, {pocket(800)});
    ASSERT_TRUE(drain::drill_pocket(*s.find(id), 0, PLATE));
    add_model(s, cube_mesh());
    EXPECT_EQ(drain::cut_count(s), 2U) << "one hole and one channel";
    EXPECT_TRUE(drain::pockets(s).empty());
    EXPECT_FALSE(s.find(id)->hollow.rebuild()) << "hollowed around its channel";
    app.tools.trap_checked = true;

    auto window = app.window();
    drain::clear_cuts(window);
    const scene::SceneObject& o = *s.find(id);
    EXPECT_TRUE(o.hollow.drains.empty());
    EXPECT_TRUE(o.hollow.channels.empty());
    EXPECT_EQ(o.hollow.bodies, nullptr);
    EXPECT_FALSE(app.tools.trap_checked);
    ASSERT_TRUE(app.tools.hollow.job);
    EXPECT_EQ(message(app.machine.status), "Hollowing again around the channels");

    ASSERT_TRUE(finish_hollowing(app));
    EXPECT_FALSE(s.find(id)->hollow.rebuild()) << "the new cavity has no channel sleeve";
    EXPECT_TRUE(s.find(id)->hollow.built.has_value());
}

TEST_F(DrainCuts, NothingStartsWhileAJobRunsOrWhenNothingIsHollowed) {
    scene::Scene& s = app.doc.scene;
    const auto hollowed = add_hollowed(s);
    const auto plain = add_model(s, cube_mesh(), {pocket(100)});
    const auto other = add_model(s, cube_mesh());
    ASSERT_TRUE(drain::drill_pocket(*s.find(plain), 0, PLATE));

    // A job in the slot: the cuts go, the job stays the one it was, nothing is said.
    auto window = app.window();
    s.selection = {other};
    inspector::hollow::spawn(window, quorvel_app::job::hollow::hollow_tasks(s, app.tools.hollow.options));
    ASSERT_TRUE(app.tools.hollow.job);
    const quorvel_app::job::CancelFlag running = app.tools.hollow.job->flag();
    s.selection = {hollowed};
    app.machine.status = Status::Message{"before"};
    drain::clear_cuts(window);
    EXPECT_TRUE(s.find(hollowed)->hollow.channels.empty());
    EXPECT_TRUE(s.find(hollowed)->hollow.rebuild()) << "the re-cut is lost; the model stays stale";
    EXPECT_FALSE(running.raised()) << "the running job was not replaced";
    EXPECT_EQ(message(app.machine.status), "before");
    ASSERT_TRUE(finish_hollowing(app));

    // Nothing hollowed among the targets: the hole goes, no job, no word.
    s.selection = {plain};
    app.machine.status = Status::Message{"before"};
    drain::clear_cuts(window);
    EXPECT_TRUE(s.find(plain)->hollow.drains.empty());
    EXPECT_FALSE(app.tools.hollow.job);
    EXPECT_EQ(message(app.machine.status), "before");
}

// ---- Frames.

class DrainFrames : public ::testing::Test {
protected:
    void body(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                auto w = app.window();
                inspector::body(w, Tool::Drain);
            });
    }
    bool shows(Role role, const std::string& label) const { return h.find(role, label) != nullptr; }
    std::size_t count(Role role, const std::string& label) const {
        std::size_t n = 0;
        while (h.find(role, label, n) != nullptr) ++n;
        return n;
    }
    void type_into(const char* name, const std::string& typed) {
        h.advance(0.4);
        ASSERT_TRUE(h.click(Role::ValueField, name));
        ASSERT_TRUE(h.click(Role::ValueField, name));
        h.frame();
        h.key(BACKSPACE);
        h.frames(2);
        h.type(typed);
        h.frames(2);
        h.key(ENTER);
        h.frames(3);
    }
    void TearDown() override { EXPECT_TRUE(finish_hollowing(app)); }

    AppState app;
    Headless h{Headless::Options{.width = 360, .height = 1000}};
};

constexpr const char* ALL_CLEAR = "Nothing is trapped: the resin can get out of every model on the plate.";

TEST_F(DrainFrames, HintsFollowTheCheckAndClearingCutsForgetsIt) {
    scene::Scene& s = app.doc.scene;
    const auto id = add_model(s, cube_mesh(), {pocket(100)});
    ASSERT_TRUE(drain::drill_pocket(*s.find(id), 0, PLATE));
    body();
    EXPECT_TRUE(shows(Role::Label, "Not checked yet."));
    EXPECT_FALSE(shows(Role::Button, "Drill a hole into each"));
    EXPECT_FALSE(shows(Role::Label, "No hole and no channel is cut yet."));

    app.tools.trap_checked = true;
    body();
    EXPECT_TRUE(shows(Role::Label, ALL_CLEAR));
    EXPECT_FALSE(shows(Role::Label, "Not checked yet."));

    // The cube is not hollowed: the hole goes, nothing starts, nothing is said.
    app.machine.status = Status::Message{"before"};
    ASSERT_TRUE(h.click(Role::Button, "Clear 1 cut"));
    body();
    EXPECT_TRUE(s.find(id)->hollow.drains.empty());
    EXPECT_TRUE(shows(Role::Label, "Not checked yet."));
    EXPECT_TRUE(shows(Role::Label, "No hole and no channel is cut yet."));
    EXPECT_FALSE(shows(Role::Button, "Clear 1 cut"));
    EXPECT_FALSE(app.tools.hollow.job);
    EXPECT_EQ(message(app.machine.status), "before");
}

TEST_F(DrainFrames, PocketsReadInMillilitresAndStayInChannelMode) {
    scene::Scene& s = app.doc.scene;
    add_model(s, cube_mesh(), {pocket(1500), pocket(500)});
    add_model(s, cube_mesh(), {pocket(250)});
    body();
    EXPECT_TRUE(shows(Role::Label, "2.25 ml cannot get out"));
    for (const char* text : {"1.50 ml", "0.50 ml", "0.25 ml", "pocket 1", "pocket 2", "pocket 3"}) {
        EXPECT_TRUE(shows(Role::Label, text)) << text;
    }
    EXPECT_FALSE(shows(Role::Label, "pocket 4"));
    EXPECT_EQ(count(Role::Button, "Drill"), 3U);
    // The rows come in list order, one under the other.
    EXPECT_LT(h.find(Role::Label, "1.50 ml")->y, h.find(Role::Label, "0.50 ml")->y);
    EXPECT_LT(h.find(Role::Label, "0.50 ml")->y, h.find(Role::Label, "0.25 ml")->y);
    EXPECT_FALSE(h.button_mentions("Each click adds a point"));

    ASSERT_TRUE(h.click(Role::RadioButton, "Channel"));
    body(3);
    EXPECT_TRUE(app.tools.channel_mode);
    EXPECT_TRUE(h.button_mentions("Each click adds a point"));
    EXPECT_EQ(count(Role::Button, "Drill"), 3U);
    for (const char* name : {"Hole size", "Depth", "Taper"}) EXPECT_TRUE(shows(Role::ValueField, name)) << name;
    EXPECT_EQ(drain::pockets(s).size(), 3U);
}

TEST_F(DrainFrames, DrillsRemoveTheirPocketsAndCountTheHolesPlaced) {
    scene::Scene& s = app.doc.scene;
    const auto cube = add_model(s, cube_mesh(), {pocket(1500), pocket(500, {10, 10, 17.5F})});
    const auto flat = add_flat(s, {pocket(250)});
    app.tools.trap_checked = true;
    body();

    // The second row: the cube's upper pocket.
    ASSERT_TRUE(h.click(Role::Button, "Drill", 1));
    body();
    EXPECT_EQ(message(app.machine.status), "1 hole placed");
    EXPECT_FALSE(app.tools.trap_checked);
    ASSERT_EQ(s.find(cube)->pockets.size(), 1U);
    EXPECT_EQ(s.find(cube)->pockets[0].volume_mm3, 1500.0F);
    ASSERT_EQ(s.find(cube)->hollow.drains.size(), 1U);
    EXPECT_EQ(count(Role::Button, "Drill"), 2U);
    EXPECT_TRUE(shows(Role::Label, "1.75 ml cannot get out"));

    // The flat model's pocket: no hole, no word, but the row goes.
    app.machine.status = Status::Message{"before"};
    ASSERT_TRUE(h.click(Role::Button, "Drill", 1));
    body();
    EXPECT_EQ(message(app.machine.status), "before");
    EXPECT_TRUE(s.find(flat)->pockets.empty());
    EXPECT_EQ(count(Role::Button, "Drill"), 1U);

    s.find(cube)->pockets.push_back(pocket(500, {10, 10, 17.5F}));
    s.find(flat)->pockets = {pocket(250)};
    body();
    ASSERT_TRUE(h.click(Role::Button, "Drill a hole into each"));
    body();
    EXPECT_EQ(message(app.machine.status), "2 holes placed");
    EXPECT_EQ(count(Role::Button, "Drill"), 0U);
    EXPECT_TRUE(shows(Role::Label, "Not checked yet."));
    EXPECT_EQ(s.find(cube)->hollow.drains.size(), 3U);
    EXPECT_FALSE(app.tools.hollow.job) << "drilling starts no hollowing";
}

TEST_F(DrainFrames, DrillingEachWithNothingPlacedSaysZero) {
    add_flat(app.doc.scene, {pocket(250)});
    body();
    ASSERT_TRUE(h.click(Role::Button, "Drill a hole into each"));
    body();
    EXPECT_EQ(message(app.machine.status), "0 holes placed");
    EXPECT_TRUE(drain::pockets(app.doc.scene).empty());
}

TEST_F(DrainFrames, OwnNumbersDrillInPlateScopeAndAreEditedInModelScope) {
    scene::Scene& s = app.doc.scene;
    const auto own = add_model(s, cube_mesh(), {pocket(100)});
    const auto plate = add_model(s, cube_mesh(), {pocket(100)});
    s.find(own)->own.drain = OWN;

    // Nothing selected: the switch shows Plate, yet each model drills with its own.
    body();
    ASSERT_TRUE(h.click(Role::Button, "Drill a hole into each"));
    body();
    EXPECT_EQ(s.find(own)->hollow.drains.at(0).diameter_mm, OWN.diameter_mm);
    EXPECT_EQ(s.find(plate)->hollow.drains.at(0).diameter_mm, PLATE.diameter_mm);

    // The model picked alone: "Opening" edits its own numbers; the plate's stay.
    s.selection = {own};
    body();
    type_into("Hole size", "6.5");
    ASSERT_TRUE(s.find(own)->own.drain);
    EXPECT_EQ(s.find(own)->own.drain->diameter_mm, 6.5F);
    EXPECT_EQ(s.find(own)->own.drain->taper, OWN.taper);
    EXPECT_EQ(app.tools.drain, PLATE);

    // The other model picked: the plate's numbers are edited.
    s.selection = {plate};
    body();
    type_into("Taper", "0.2");
    EXPECT_EQ(app.tools.drain.taper, 0.2F);
    EXPECT_EQ(s.find(own)->own.drain->taper, OWN.taper);
    EXPECT_FALSE(s.find(plate)->own.drain);
}

TEST_F(DrainFrames, TheRunningViewClosesOpening) {
    scene::Scene& s = app.doc.scene;
    add_model(s, cube_mesh());
    body();
    EXPECT_FALSE(shows(Role::Button, "Cancel"));
    auto window = app.window();
    inspector::hollow::spawn(window, quorvel_app::job::hollow::hollow_tasks(s, app.tools.hollow.options));
    body();
    ASSERT_TRUE(shows(Role::Button, "Cancel"));
    EXPECT_LT(h.find(Role::ValueField, "Taper")->y, h.find(Role::Button, "Cancel")->y);
}

}  // namespace
