// The title bar's menus without drawing: the bar's width, the Edit menu's enable rules
// and entries, Move to plate, Auto-orient plate, Frame view and the orthographic
// switch, the File menu's entries over a scripted file dialog, the recent files' ages
// and the settings switch.

#include "quorvel_app/panels/title_bar/menus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/project/document.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace title_bar = quorvel_app::panels::title_bar;
namespace scene = quorvel_app::scene;
namespace dialogs = quorvel_app::platform::dialogs;
namespace project = quorvel_app::project;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using quorvel_app::status::Status;
using title_bar::EditEntry;
using title_bar::FileEntry;

// The instant, in seconds since the epoch, that the fixture's wall clock reports, so code that
// reads the time through env.wall gets the same answer on every run.
constexpr std::int64_t NOW_S = 1'700'000'000;

// A search that finds two good poses for every model: as it stands, and turned a
// quarter about X.
quorvel_app::job::orient::Found two_poses(const core_plate::cut::OrientPart&, const core_plate::orient::OrientOptions&,
                                          const core_engine::trial::Setup*) {
    std::vector<core_engine::trial::Proven> two(2);
    // A quaternion holds half the turn's angle: a quarter turn is pi/2, so the sine and cosine are
    // taken of pi/4, both about 0.7071. The scalar part comes last. The first pose keeps its
    // default rotation.
    const float half = std::numbers::pi_v<float> / 4;
    two[1].oriented.rotation = Quat{std::sin(half), 0, 0, std::cos(half)};
    return quorvel_app::job::orient::Found(std::move(two));
}

// Drives the menu functions against a whole application state with no window. A test sets up the
// state, queues a dialog answer where an entry needs one, runs the entry through file, edit or
// orient, and then reads the same state back.
class TitleBarMenus : public ::testing::Test {
protected:
    // The dialogs, the profiles folder, the clock and the temporary root are all replaced, so an
    // entry works inside the test's own folder. Taking the digest of the starting state marks it
    // as saved: work counts as unsaved only once a test changes something.
    TitleBarMenus() {
        env.dialogs = scripted;
        env.profile_dir = folder.path() / "profiles";
        env.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(NOW_S)); };
        env.temp_root = folder.path();
        doc().saved_digest = project::captured_digest(state.parts());
    }
    // The destructor's body runs before the members are destroyed, so the wait, at most a minute,
    // ends while the folder, the services and the state still exist.
    ~TitleBarMenus() override {
        // A picture of a saved project may still be on its way.
        (void)quorvel_app::recent::picture::drain(std::chrono::minutes(1));
    }

    quorvel_app::state::Doc& doc() { return state.doc; }
    scene::Scene& scene_() { return state.doc.scene; }
    quorvel_app::state::Machine& machine() { return state.machine; }
    quorvel_app::panels::Window window() {
        // Built anew for each action over the fixture's own members, so what an entry changes is
        // visible in `state` afterwards. Services and environment are passed by address and have
        // to outlive the window.
        return quorvel_app::panels::Window{state.layers, state.tool,    state.doc, state.view,
                                           state.tools,  state.machine, &services, &env};
    }
    void file(FileEntry entry) {
        auto w = window();
        title_bar::file_act(w, entry);
    }
    void edit(EditEntry entry) {
        auto w = window();
        title_bar::edit_act(w, entry);
    }
    // Runs the menu's operation with two_poses in place of a real search, so the number of poses
    // and their rotations are known in advance.
    void orient() {
        auto w = window();
        title_bar::auto_orient_plate(w, two_poses);
    }
    // The search started by the last `orient` answered, its result kept as the frame
    // loop keeps it (every model stands in its first pose already).
    void answered() {
        // Needs an earlier `orient` that started a job. The three assertions tell apart no job, no
        // answer within a minute and a search that answered with an error. A failed one leaves
        // only this helper, not the test that called it.
        auto& tool = state.tools.orient;
        ASSERT_TRUE(tool.job);
        auto outcome = tool.job->receiver.receive_until(std::chrono::steady_clock::now() + std::chrono::minutes(1));
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(*outcome);
        // Dropping the job marks the search as finished. Without this a following `orient` would
        // find it still running, and the tests could not tell a new search from the old one.
        tool.job.reset();
        for (auto& turn : **outcome) tool.found.push_back(quorvel_app::orient::Found{.turn = std::move(turn), .at = 0});
    }

    // A 20 mm box at `x` on plate `plate`; its id.
    scene::ObjectId add(float x, std::uint32_t plate = 0, bool visible = true) {
        scene::Scene& s = scene_();
        // Ids are handed out in order, so in a fresh document the first box has id 0 and the
        // second id 1; the tests below write these numbers directly into selections.
        scene::SceneObject o = quorvel_app::testing::model_of(
            s.next_id++, std::make_shared<const core_geometry::mesh::Mesh>(
                             quorvel_app::testing::box_mesh({0, 0, 0}, {20, 20, 20})));
        o.plate = plate;
        o.visible = visible;
        // The mesh starts at its own origin, so the translation is the box's lowest corner:
        // add(30) covers 30 to 50 in X, 20 to 40 in Y and 0 to 20 in Z.
        o.transform.translation = Vec3{x, 20, 0};
        s.objects.push_back(std::move(o));
        // The id is read from the stored object, since `o` has been moved from by now.
        return s.objects.back().id;
    }

    // Puts a file where a scripted dialog can pick it, in a folder apart from "profiles", so an
    // import has to bring it over from elsewhere.
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = folder.path() / "picked" / name;
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is returned. Binary mode keeps line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Declared first and therefore destroyed last, after the members that may hold paths into it.
    quorvel_app::testing::TempFolder folder;
    // Shared with env.dialogs: the test queues answers and reads the recorded requests on the same
    // object the menu entries ask.
    std::shared_ptr<dialogs::ScriptedDialogs> scripted = std::make_shared<dialogs::ScriptedDialogs>();
    quorvel_app::app::Environment env;
    quorvel_app::app::Services services = quorvel_app::app::Services::real();
    quorvel_app::testing::AppState state;
};

// ---- The bar.

TEST(TitleBarMenuBar, ReservesTheLabelsPlusTwentyEach) {
    // The sum is 70.75 for the labels plus 3 x 20, so 130.75. The widths are multiples of a
    // quarter, which floats hold exactly, so plain equality works. With no labels the width is 0:
    // there is no fixed margin.
    EXPECT_EQ(title_bar::bar_width(std::array<float, 3>{21.5F, 23.25F, 26}), 21.5F + 23.25F + 26 + 60);
    EXPECT_EQ(title_bar::bar_width(std::array<float, 1>{10}), 30);
    EXPECT_EQ(title_bar::bar_width({}), 0);
}

// ---- Edit.

TEST_F(TitleBarMenus, EditEntriesAreEnabledByTheSceneTheHistoryAndTheOrientJob) {
    using Rules = title_bar::EditRules;
    // One row of the table. The set-up is a function because it may run only after the loop has
    // emptied the document. A rule left out of `rules` is expected to be off.
    struct Case {
        const char* what;
        std::function<void()> set_up;
        Rules rules;
        // What Select all leaves selected.
        std::function<std::vector<scene::ObjectId>()> selected_after;
    };
    const auto none = [] { return std::vector<scene::ObjectId>{}; };
    const std::vector<Case> cases{
        {"an empty scene", [] {}, Rules{}, none},
        {"hidden models only",
         [&] {
             // Hidden models enable no entry, yet Select all still takes them, so both ids end up
             // selected.
             add(10, 0, false);
             add(40, 0, false);
         },
         Rules{}, [] { return std::vector<scene::ObjectId>{0, 1}; }},
        {"a visible model, nothing selected", [&] { add(10); },
         Rules{.arrange = true, .auto_orient = true}, [] { return std::vector<scene::ObjectId>{0}; }},
        {"a selection of hidden models beside visible ones",
         [&] {
             add(10);
             add(40, 0, false);
             // The selection narrows what auto-orient may turn, and model 1 is hidden, so that
             // entry is off although model 0 is visible. Duplicate needs only a selection, and
             // Arrange looks at the visible models of the plate.
             scene_().selection = {1};
         },
         Rules{.duplicate = true, .arrange = true}, [] { return std::vector<scene::ObjectId>{0, 1}; }},
        {"a selection on one plate",
         [&] {
             add(10);
             scene_().selection = {0};
         },
         Rules{.duplicate = true, .arrange = true, .auto_orient = true},
         [] { return std::vector<scene::ObjectId>{0}; }},
        {"a selection with two plates",
         [&] {
             add(10);
             // The second box lies on plate index 1 while index 0 is shown, so Select all leaves
             // it out. The second plate is what turns Move to plate on.
             add(10, 1);
             scene_().plates = {"Plate 1", "Plate 2"};
             scene_().selection = {0};
         },
         Rules{.duplicate = true, .move_to_plate = true, .arrange = true, .auto_orient = true},
         [] { return std::vector<scene::ObjectId>{0}; }},
        {"a model on another plate only",
         [&] {
             // The only model is visible but not on the shown plate, so it counts neither for the
             // rules nor for Select all.
             add(10, 1);
             scene_().plates = {"Plate 1", "Plate 2"};
         },
         Rules{}, none},
        {"an auto-orient job running",
         [&] {
             add(10);
             // A running search switches off Auto-orient alone; Arrange stays available.
             orient();
         },
         Rules{.arrange = true}, [] { return std::vector<scene::ObjectId>{0}; }},
        {"a step to undo",
         [&] {
             // The history compares frames: the first record sets the starting point, and the one
             // after the box is added turns the difference into one step to undo.
             doc().history.record_frame(scene_(), state.tools, machine().slicing);
             add(10);
             doc().history.record_frame(scene_(), state.tools, machine().slicing);
         },
         Rules{.undo = true, .arrange = true, .auto_orient = true}, [] { return std::vector<scene::ObjectId>{0}; }},
        {"a step undone",
         [&] {
             doc().history.record_frame(scene_(), state.tools, machine().slicing);
             add(10);
             doc().history.record_frame(scene_(), state.tools, machine().slicing);
             // The undo takes the box away again, so the scene is empty: only Redo remains and
             // Select all finds nothing.
             edit(EditEntry::Undo);
         },
         Rules{.redo = true}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document restarts the ids at 0 and empties the history and the selection, and a
        // new orient tool drops a job left by an earlier row. Without both, rows would depend on
        // their order.
        state.doc = quorvel_app::state::Doc{};
        state.tools.orient = quorvel_app::orient::OrientTool{};
        c.set_up();
        const Rules r = title_bar::edit_rules(doc(), state.tools);
        EXPECT_EQ(r.undo, c.rules.undo);
        EXPECT_EQ(r.redo, c.rules.redo);
        EXPECT_EQ(r.duplicate, c.rules.duplicate);
        EXPECT_EQ(r.move_to_plate, c.rules.move_to_plate);
        EXPECT_EQ(r.arrange, c.rules.arrange);
        EXPECT_EQ(r.auto_orient, c.rules.auto_orient);

        // Runs after the rules were read, because it replaces the selection on which duplicate,
        // Move to plate and auto-orient depend.
        edit(EditEntry::SelectAll);
        EXPECT_EQ(scene_().selection, c.selected_after());
    }
}

TEST_F(TitleBarMenus, UndoRedoAndDuplicateRunTheShortcutsOperations) {
    // Recorded once before and once after the box is added; with a single record there would be no
    // step for Undo to take back.
    doc().history.record_frame(scene_(), state.tools, machine().slicing);
    const scene::ObjectId box = add(10);
    doc().history.record_frame(scene_(), state.tools, machine().slicing);

    edit(EditEntry::Undo);
    EXPECT_TRUE(scene_().objects.empty());
    edit(EditEntry::Redo);
    ASSERT_EQ(scene_().objects.size(), 1U);

    // Selected by hand, since Duplicate works on the selection and the box was added without one.
    scene_().selection = {box};
    edit(EditEntry::Duplicate);
    ASSERT_EQ(scene_().objects.size(), 2U);
    // The copy lies one box width and the array gap further along X, and is selected.
    const auto bounds = scene_().objects[1].world_bounds();
    ASSERT_TRUE(bounds);
    EXPECT_FLOAT_EQ(bounds->min.x, 10 + 20 + state.tools.array.gap_mm);
    EXPECT_EQ(scene_().selection, std::vector<scene::ObjectId>{scene_().objects[1].id});
}

TEST_F(TitleBarMenus, ArrangeSpreadsTheShownPlateAndShowsItsStatus) {
    // Both boxes stand at exactly the same place, so the check below can pass only if arranging
    // moved at least one of them.
    add(10);
    add(10);
    edit(EditEntry::Arrange);
    EXPECT_EQ(machine().status.text(), "Arranged 2 models");
    const auto a = scene_().objects[0].world_bounds();
    const auto b = scene_().objects[1].world_bounds();
    ASSERT_TRUE(a && b);
    // Two boxes are clear of each other when they are apart along X or along Y, in either order.
    // Edges that just touch count as apart, and height is ignored.
    EXPECT_TRUE(a->max.x <= b->min.x || b->max.x <= a->min.x || a->max.y <= b->min.y || b->max.y <= a->min.y);

    scene_().objects = {};
    edit(EditEntry::Arrange);
    EXPECT_EQ(machine().status.text(), "Nothing visible on the plate to arrange");
}

TEST_F(TitleBarMenus, MoveToPlateMovesTheSelectionAndKeepsThePlateShown) {
    scene_().plates = {"Plate 1", "Plate 2"};
    const scene::ObjectId a = add(10);
    const scene::ObjectId b = add(40);
    const scene::ObjectId c = add(70);
    // A repeated id and one that no model bears, to show that neither upsets the move.
    scene_().selection = {a, 99, b, a};
    // A copy, because the move rewrites the scene's selection while it works from these ids.
    const std::vector<scene::ObjectId> ids = scene_().selection;

    title_bar::move_selection(scene_(), ids, 1);

    EXPECT_EQ(scene_().find(a)->plate, 1U);
    EXPECT_EQ(scene_().find(b)->plate, 1U);
    EXPECT_EQ(scene_().find(c)->plate, 0U);
    // Every occurrence leaves, the id no model bears too.
    EXPECT_TRUE(scene_().selection.empty());
    EXPECT_EQ(scene_().current, 0U);

    // A plate that does not exist, or nothing to move: nothing changes.
    scene_().selection = {c};
    // There are two plates, indices 0 and 1, so 2 is the first index out of range.
    title_bar::move_selection(scene_(), std::vector<scene::ObjectId>{c}, 2);
    title_bar::move_selection(scene_(), {}, 1);
    EXPECT_EQ(scene_().find(c)->plate, 0U);
    EXPECT_EQ(scene_().selection, std::vector<scene::ObjectId>{c});
    // The shown plate as the target keeps the selection.
    scene_().current = 1;
    title_bar::move_selection(scene_(), std::vector<scene::ObjectId>{c}, 1);
    EXPECT_EQ(scene_().find(c)->plate, 1U);
    EXPECT_EQ(scene_().selection, std::vector<scene::ObjectId>{c});
}

TEST_F(TitleBarMenus, AutoOrientWithNothingToTurnFailsAndStartsNothing) {
    add(10, 0, false);
    add(40);
    scene_().selection = {0};  // hidden: no target although a visible model lies there
    // Set beforehand so that its survival shows the refused request left the tool as it was; a
    // request that starts a search clears it.
    state.tools.orient.picking = true;
    orient();
    // The whole status is compared, not just its text, so a plain message with the same words
    // would not pass.
    EXPECT_EQ(machine().status, Status(Status::Failed{"nothing visible on the plate to orient"}));
    EXPECT_FALSE(state.tools.orient.job);
    EXPECT_FALSE(state.tools.orient.asked);
    EXPECT_TRUE(state.tools.orient.picking);
}

TEST_F(TitleBarMenus, AutoOrientTwiceStepsToTheNextPoseInsteadOfSearching) {
    add(10);
    state.tools.orient.picking = true;
    // A marker text: starting a search must leave the status alone, while stepping to another pose
    // replaces it.
    machine().status = Status::Message{"before"};
    orient();
    EXPECT_TRUE(state.tools.orient.job);
    EXPECT_TRUE(state.tools.orient.asked);
    EXPECT_FALSE(state.tools.orient.picking);
    EXPECT_EQ(machine().status.text(), "before");
    answered();

    // Moving the model keeps the request: its place is not part of it.
    scene_().objects[0].transform.translation = Vec3{60, 30, 0};
    // Raised again because the first request cleared it; stepping to the next pose has to clear it
    // as well.
    state.tools.orient.picking = true;
    orient();
    EXPECT_FALSE(state.tools.orient.job);
    EXPECT_FALSE(state.tools.orient.picking);
    EXPECT_EQ(machine().status.text(), "Pose 2 of 2");
    const float half = std::numbers::pi_v<float> / 4;
    // Computed by the same expression as in two_poses, and the model started unturned, so the
    // rotation can be compared exactly.
    EXPECT_EQ(scene_().objects[0].transform.rotation, (Quat{std::sin(half), 0, 0, std::cos(half)}));
}

TEST_F(TitleBarMenus, AutoOrientSearchesAgainWhenTheRequestChanged) {
    const auto printer = [] {
        printer_profiles::printer::PrinterProfile p;
        p.manufacturer = "Maker";
        p.name = "Mini";
        return p;
    };
    // Every change is made after a search has been answered, and the next request must then start
    // a new search instead of stepping to pose 2.
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"a new mesh",
         [&] {
             // The geometry equals the old one; only the mesh object is new. That alone must
             // trigger a search, so meshes count as the same by identity, not by content.
             scene_().objects[0].mesh = std::make_shared<const core_geometry::mesh::Mesh>(
                 quorvel_app::testing::box_mesh({0, 0, 0}, {20, 20, 20}));
         }},
        {"another scale", [&] { scene_().objects[0].transform.scale = Vec3{2, 2, 2}; }},
        {"another support setting", [&] { state.tools.supports.profile.max_overhang_deg += 5; }},
        {"a drain hole",
         [&] {
             scene_().objects[0].hollow.pierced.push_back(
                 core_volume::drain::DrainHole{.at = {}, .axis = {0, 0, 1}});
         }},
        {"another set of models", [&] { add(60); }},
        {"a printer", [&] { machine().slicing.printer = printer(); }},
        {"another printer",
         [&] {
             // A printer has to be part of the answered request first. Otherwise the row would
             // only repeat the step from no printer to one, and a change of name would go
             // untested.
             machine().slicing.printer = printer();
             orient();
             answered();
             machine().slicing.printer->name = "Maxi";
         }},
        {"another resin",
         [&] {
             // The printer is set and searched for first, so that the resin's exposure is the only
             // thing that differs between the two requests.
             machine().slicing.printer = printer();
             orient();
             answered();
             machine().slicing.resin.exposure_s += 1;
         }},
        {"another orient setting", [&] { state.tools.orient.options.pull_limit_n = 12; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.doc = quorvel_app::state::Doc{};
        // The rows also edit support and orient settings, so all the tools are reset, not just the
        // orient tool, and the printer and resin below with them.
        state.tools = quorvel_app::state::Tools{};
        machine().slicing.printer.reset();
        machine().slicing.resin = {};
        add(10);
        orient();
        answered();
        machine().status = Status::Message{"before"};

        c.change();
        orient();
        EXPECT_TRUE(state.tools.orient.job);
        // The earlier poses are dropped as soon as the new search starts, so a later step cannot
        // land on a pose found for the old request.
        EXPECT_TRUE(state.tools.orient.found.empty());
        EXPECT_EQ(machine().status.text(), "before");
    }
}

// ---- View.

TEST_F(TitleBarMenus, FrameViewShowsTheVolumeOrTheVisibleModels) {
    auto& view = state.view;
    doc().plate.volume_mm = {120, 68, 150};
    // Every value differs from what framing an empty plate gives, so each check below proves that
    // the field was set, or, for the projection, kept.
    view.camera = quorvel_app::camera::OrbitCamera{.target = {1, 2, 3}, .yaw = 0.3F, .pitch = -0.2F,
                                                   .distance = 9, .fov = 1.1F, .orthographic = true};
    // A glide under way, which framing has to end; otherwise its next step would move the camera
    // off the framed view.
    view.turn = quorvel_app::camera::turn_to(view.camera, view.camera, 0);
    add(10, 0, false);  // hidden: not framed

    title_bar::view_act(doc(), view, title_bar::ViewEntry::FrameView);
    EXPECT_FALSE(view.turn);
    // With nothing visible the camera aims at the middle of the plate's floor: 120 / 2 = 60, 68 /
    // 2 = 34 and height 0.
    EXPECT_EQ(view.camera.target, (Vec3{60, 34, 0}));
    EXPECT_FLOAT_EQ(view.camera.yaw, -1.5707964F);
    EXPECT_FLOAT_EQ(view.camera.pitch, 0.45F);
    EXPECT_FLOAT_EQ(view.camera.fov, 0.8F);
    // The distance at which a ball around the volume fits the view: half the diagonal over the
    // sine of half the field of view. The diagonal is about 203.8 mm and sin(0.4) is 0.3894, which
    // gives about 261.6 mm.
    EXPECT_NEAR(view.camera.distance, 0.5F * std::sqrt(120.0F * 120 + 68 * 68 + 150 * 150) / 0.38941833F, 1e-3F);
    EXPECT_TRUE(view.camera.orthographic);

    // A visible 20 mm box from (30, 20, 0): its centre, the field of view kept.
    add(30);
    // Changed from the values just set, to show that framing models keeps the angle and the lens,
    // where framing the empty volume resets them.
    view.camera.fov = 0.6F;
    view.camera.yaw = 0.25F;
    title_bar::view_act(doc(), view, title_bar::ViewEntry::FrameView);
    EXPECT_EQ(view.camera.target, (Vec3{40, 30, 10}));
    EXPECT_FLOAT_EQ(view.camera.fov, 0.6F);
    EXPECT_FLOAT_EQ(view.camera.yaw, 0.25F);
    // The same rule for the box: its diagonal is about 34.64 mm, so 17.32 / sin(0.3) is about 58.6
    // mm.
    EXPECT_NEAR(view.camera.distance, 0.5F * std::sqrt(3 * 20.0F * 20) / std::sin(0.3F), 1e-3F);

    title_bar::view_act(doc(), view, title_bar::ViewEntry::KeyboardShortcuts);
    EXPECT_TRUE(view.shortcuts_open);
}

TEST_F(TitleBarMenus, OrthographicStopsAGlideAndStays) {
    auto& view = state.view;
    quorvel_app::camera::OrbitCamera to = view.camera;
    // The end pose has perspective projection and another yaw, so a glide that survived the switch
    // would undo it visibly.
    to.orthographic = false;
    to.yaw = 1.0F;
    view.turn = quorvel_app::camera::turn_to(view.camera, to, 0);
    title_bar::set_orthographic(view, true);
    EXPECT_FALSE(view.turn);
    EXPECT_TRUE(view.camera.orthographic);
    // The glide would have imposed its end pose's projection.
    EXPECT_FALSE(quorvel_app::camera::step_turn(view.turn, view.camera, 10));
    EXPECT_TRUE(view.camera.orthographic);
    title_bar::set_orthographic(view, false);
    EXPECT_FALSE(view.camera.orthographic);
}

// ---- File.

TEST_F(TitleBarMenus, NewPlateAndNewProject) {
    add(10);
    scene_().selection = {0};
    file(FileEntry::NewPlate);
    EXPECT_EQ(scene_().plates, (std::vector<std::string>{"Plate 1", "Plate 2"}));
    EXPECT_EQ(scene_().current, 1U);
    EXPECT_TRUE(scene_().selection.empty());

    // Unsaved work: only the question, in its start-a-new-project form.
    file(FileEntry::NewProject);
    // The pending question is held in `leaving`; while it stands the scene must stay untouched.
    ASSERT_TRUE(doc().leaving);
    EXPECT_EQ(doc().leaving->kind, project::Leaving::Kind::NewProject);
    EXPECT_EQ(scene_().objects.size(), 1U);

    // Nothing unsaved: cleared at once.
    doc().leaving.reset();
    doc().project_path = folder.path() / "old.quorvel";
    // Taking the digest now makes the present content, box and second plate included, count as
    // saved, which is what lets the new project start without asking.
    doc().saved_digest = project::captured_digest(state.parts());
    file(FileEntry::NewProject);
    EXPECT_FALSE(doc().leaving);
    EXPECT_TRUE(scene_().objects.empty());
    EXPECT_FALSE(doc().project_path);
}

TEST_F(TitleBarMenus, OpenProjectOverUnsavedWorkAsks) {
    add(10);
    const fs::path chosen = folder.path() / "other.quorvel";
    // The answer is queued before the entry runs, since the dialog is asked inside that call.
    scripted->answer(chosen);
    file(FileEntry::OpenProject);
    ASSERT_EQ(scripted->requests().size(), 1U);
    EXPECT_EQ(scripted->requests()[0].kind, dialogs::ScriptedDialogs::Request::Kind::Open);
    EXPECT_EQ(scripted->requests()[0].filters,
              (std::vector<dialogs::Filter>{{.name = "Quorvel project", .extensions = {"quorvel"}}}));
    ASSERT_TRUE(doc().leaving);
    EXPECT_EQ(doc().leaving->kind, project::Leaving::Kind::Open);
    // The chosen file is carried in the question, so it need not be picked again once the user has
    // answered. No such file exists on disk, and none is needed to ask.
    EXPECT_EQ(doc().leaving->file->name(), chosen);
    EXPECT_EQ(scene_().objects.size(), 1U);
}

TEST_F(TitleBarMenus, SaveProjectWritesToItsPathOrAsksForOne) {
    // Never saved: the save dialog, here cancelled.
    file(FileEntry::SaveProject);
    ASSERT_EQ(scripted->requests().size(), 1U);
    EXPECT_EQ(scripted->requests()[0].kind, dialogs::ScriptedDialogs::Request::Kind::Save);
    EXPECT_FALSE(doc().project_path);

    // Saved before: written there without a dialog.
    const fs::path path = folder.path() / "kept.quorvel";
    doc().project_path = path;
    file(FileEntry::SaveProject);
    // The count is still 1 from the first save, so this one opened no dialog.
    EXPECT_EQ(scripted->requests().size(), 1U);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(machine().status.text(), "Saved " + path.string());
}

TEST_F(TitleBarMenus, SaveProjectAsGivesTheNameTheProjectExtension) {
    struct Case {
        const char* chosen;
        const char* written;
    };
    // A foreign extension is replaced. One that differs only in case is accepted, and the name is
    // kept exactly as typed.
    for (const Case c : {Case{"part.stl", "part.quorvel"}, Case{"part.QUORVEL", "part.QUORVEL"}}) {
        SCOPED_TRACE(c.chosen);
        scripted->answer(folder.path() / c.chosen);
        file(FileEntry::SaveProjectAs);
        const dialogs::ScriptedDialogs::Request& asked = scripted->requests().back();
        EXPECT_EQ(asked.kind, dialogs::ScriptedDialogs::Request::Kind::Save);
        // Holds in the second round too, when the project already has a path: the proposal does
        // not follow it.
        EXPECT_EQ(asked.proposed_name, "plate.quorvel");
        EXPECT_TRUE(fs::exists(folder.path() / c.written));
        EXPECT_EQ(doc().project_path, folder.path() / c.written);
    }
    EXPECT_FALSE(fs::exists(folder.path() / "part.stl"));
}

TEST_F(TitleBarMenus, CloseSlicedFileEmptiesThePreviewAndTheStatus) {
    quorvel_app::testing::open_layers(state.layers, machine().preview, 3, 1);
    machine().status = Status::Message{"Opened part.goo"};
    // Noted before closing: the counter has to go up, not fall back to its start, so a holder of
    // the old number can tell that the preview changed.
    const auto generation = machine().preview.generation;
    file(FileEntry::CloseSliced);
    EXPECT_FALSE(machine().preview.source);
    EXPECT_FALSE(machine().preview.file_open());
    EXPECT_EQ(machine().preview.layer_count, 0U);
    EXPECT_GT(machine().preview.generation, generation);
    EXPECT_EQ(machine().status, Status{});
}

TEST_F(TitleBarMenus, ImportAMachineMakesItCurrent) {
    auto& catalogue = machine().slicing.catalogue;
    ASSERT_TRUE(catalogue.overlay(folder.path() / "profiles").has_value());
    printer_profiles::printer::PrinterProfile printer;
    printer.manufacturer = "Maker";
    printer.name = "Mini";
    // An unusual width, so finding 111 on the plate later shows that it came from the imported
    // profile.
    printer.build_volume.x = 111;
    const auto text = printer.to_toml_string("mini.toml");
    ASSERT_TRUE(text.has_value());
    const fs::path path = write("mini.toml", *text);
    scripted->answer(path);

    file(FileEntry::ImportMachine);

    EXPECT_EQ(scripted->requests().back().filters,
              (std::vector<dialogs::Filter>{{.name = "Printer profile", .extensions = {"toml"}}}));
    ASSERT_TRUE(machine().slicing.printer_id);
    // The id is built from maker and name in lower case plus a further part, so only its beginning
    // can be checked.
    EXPECT_TRUE(machine().slicing.printer_id->starts_with("maker-mini-")) << *machine().slicing.printer_id;
    EXPECT_TRUE(catalogue.printers.contains(*machine().slicing.printer_id));
    ASSERT_TRUE(machine().slicing.printer);
    EXPECT_EQ(machine().slicing.printer->name, "Mini");
    EXPECT_EQ(doc().plate.name, "Maker Mini");
    EXPECT_EQ(doc().plate.volume_mm[0], 111);
    EXPECT_EQ(machine().status.text(), "Imported " + path.string());

    // A failed import, and an id the catalogue does not hold: nothing more changes.
    const auto before = machine().slicing.printer_id;
    // A negative width makes the profile invalid, although it is well-formed TOML.
    scripted->answer(write("broken.toml", "name = \"P\"\n[build_volume]\nx = -1\n"));
    file(FileEntry::ImportMachine);
    ASSERT_NE(machine().status.get<Status::Failed>(), nullptr);
    EXPECT_TRUE(machine().status.text().starts_with("cannot import ")) << machine().status.text();
    auto w = window();
    title_bar::adopt_printer(w, std::string("no-such-printer"));
    EXPECT_EQ(machine().slicing.printer_id, before);
    EXPECT_EQ(doc().plate.name, "Maker Mini");
    // The failure of the import above still stands: adopting an unknown id is silent and does not
    // touch the status either.
    EXPECT_NE(machine().status.get<Status::Failed>(), nullptr);

    // A cancelled dialog: nothing at all.
    const std::size_t printers = catalogue.printers.size();
    // No answer is queued this time, which the scripted dialogs treat as a cancel.
    file(FileEntry::ImportMachine);
    EXPECT_EQ(catalogue.printers.size(), printers);
    EXPECT_NE(machine().status.get<Status::Failed>(), nullptr);
}

TEST_F(TitleBarMenus, ImportAResinForTheChosenPrinterOrNone) {
    auto& slicing = machine().slicing;
    ASSERT_TRUE(slicing.catalogue.overlay(folder.path() / "profiles").has_value());
    printer_profiles::material::MaterialProfile resin;
    resin.name = "Grey";
    const auto text = resin.to_toml_string("grey.toml");
    ASSERT_TRUE(text.has_value());

    // No printer: the import is for none.
    scripted->answer(write("grey.toml", *text));
    file(FileEntry::ImportResin);
    EXPECT_EQ(scripted->requests().back().filters,
              (std::vector<dialogs::Filter>{{.name = "Resin profile", .extensions = {"toml"}}}));
    ASSERT_FALSE(slicing.resin_id.empty());
    // Copied, because the next import replaces the current resin id and the two are compared.
    const std::string loose = slicing.resin_id;
    EXPECT_TRUE(slicing.catalogue.resins.at(loose).value.printers.empty());
    EXPECT_EQ(slicing.chosen_resin.name, "Grey");
    EXPECT_TRUE(slicing.resin_chosen);

    // With a printer: tuned for it, and the current resin.
    printer_profiles::printer::PrinterProfile printer;
    printer.name = "Mini";
    const auto printer_text = printer.to_toml_string("mini.toml");
    ASSERT_TRUE(printer_text.has_value());
    scripted->answer(write("mini.toml", *printer_text));
    // Importing the machine also makes it the current printer, which is what ties the next resin
    // to it.
    file(FileEntry::ImportMachine);
    ASSERT_TRUE(slicing.printer_id);
    const std::string printer_id = *slicing.printer_id;
    // The same text under another file name: the profile does not differ, so the new id and the
    // printer entry come from the import itself.
    scripted->answer(write("grey2.toml", *text));
    file(FileEntry::ImportResin);
    ASSERT_NE(slicing.resin_id, loose);
    const auto& tuned = slicing.catalogue.resins.at(slicing.resin_id).value;
    EXPECT_TRUE(tuned.printers.contains(printer_id));
    EXPECT_EQ(slicing.chosen_resin, tuned);

    // An id the catalogue lacks changes nothing.
    const std::string kept = slicing.resin_id;
    auto w = window();
    title_bar::adopt_resin(w, std::string("no-such-resin"));
    EXPECT_EQ(slicing.resin_id, kept);
}

TEST_F(TitleBarMenus, MachineAndResinOpensOnTheCurrentPrinter) {
    machine().slicing = quorvel_app::slicing::Slicing::empty();
    const auto& printers = machine().slicing.catalogue.printers;
    ASSERT_GE(printers.size(), 2U);
    // The second printer in the map's order, so a window that simply opened on the first one would
    // fail.
    const std::string second = std::next(printers.begin())->first;
    machine().slicing.printer_id = second;
    file(FileEntry::MachineAndResin);
    EXPECT_TRUE(machine().settings.machines_open);
    ASSERT_TRUE(machine().settings.selected);
    EXPECT_EQ(machine().settings.selected->printer(), second);
}

TEST_F(TitleBarMenus, SettingsOpensWithADraftAndClosesDroppingTheQuestion) {
    auto& settings = machine().settings;
    // value() throws if the bundled catalogue cannot be read, which ends the test here.
    machine().slicing.catalogue = printer_profiles::catalogue::Catalogue::bundled().value();
    ASSERT_EQ(machine().slicing.catalogue.supports.size(), 3U);

    // Only the compiled-in support profiles: the first by id is "heavy".
    file(FileEntry::Settings);
    EXPECT_TRUE(settings.settings_open);
    ASSERT_TRUE(settings.support_draft);
    EXPECT_EQ(settings.support_draft->id, "heavy");

    // The form, the question and the edited draft are all set while the window is open. The same
    // entry then closes it, and only the first two must be dropped.
    settings.support_form_open = true;
    settings.deleting = quorvel_app::settings::Deleting{quorvel_app::settings::Deleting::Profile{.id = "mine"}};
    settings.support_draft->working.z_lift_mm += 1;
    const auto edited = settings.support_draft->working;
    file(FileEntry::Settings);
    EXPECT_FALSE(settings.settings_open);
    EXPECT_FALSE(settings.support_form_open);
    EXPECT_FALSE(settings.deleting);

    // A draft in progress is kept when the window opens again.
    settings.pick_support(machine().slicing.catalogue.supports, "light");
    file(FileEntry::Settings);
    EXPECT_TRUE(settings.settings_open);
    EXPECT_EQ(settings.support_draft->id, "light");
    settings.support_draft->working = edited;
    // The entry toggles: this call closes the window and the next opens it, with the edited draft
    // expected to come through both.
    file(FileEntry::Settings);
    file(FileEntry::Settings);
    EXPECT_EQ(settings.support_draft->working, edited);

    // Without any support profile nothing is drafted.
    machine().slicing.catalogue.supports.clear();
    settings.support_draft.reset();
    // The window is open at this point, so the first call closes it and the second opens it with
    // no profile to draft from.
    file(FileEntry::Settings);
    file(FileEntry::Settings);
    EXPECT_FALSE(settings.support_draft);
}

TEST_F(TitleBarMenus, QuitHandsTheCloseToTheGuard) {
    quorvel_app::testing::Headless h;  // the kit the close request goes through
    for (const bool dirty : {false, true}) {
        SCOPED_TRACE(dirty);
        // A new document loses the digest taken in the constructor, so it is taken again. A box
        // added after that is what makes the project dirty.
        state.doc = quorvel_app::state::Doc{};
        doc().saved_digest = project::captured_digest(state.parts());
        if (dirty) add(10);
        file(FileEntry::Quit);
        ASSERT_TRUE(state.view.close_asked);
        // Quit only raises this flag. It is lowered by hand so that the next round shows it raised
        // afresh; the decision itself is made by guard_close.
        state.view.close_asked = false;
        auto parts = state.parts();
        const auto answer = project::guard_close(parts, env, {.close_requested = true});
        // A clean project closes at once. A dirty one has the close cancelled and the question
        // raised instead, so `close` and `cancel_close` are opposite in both rounds.
        EXPECT_EQ(answer.close, !dirty);
        EXPECT_EQ(answer.cancel_close, dirty);
        EXPECT_EQ(doc().leaving.has_value(), dirty);
        if (dirty) {
            EXPECT_EQ(doc().leaving->kind, project::Leaving::Kind::Close);
        }
    }
}

TEST(TitleBarRecent, RowsNameTheFileAndSayHowLongAgo) {
    const std::uint64_t now = 1'000'000;
    quorvel_app::recent::Recent recent;
    // The first time lies in the future, as after a clock was set back, and must not wrap round in
    // unsigned arithmetic. 90 s rounds down to one minute, and 30 hours already counts as
    // yesterday.
    recent.files = {{.path = "/a/soon.stl", .opened_at_s = now + 500},
                    {.path = "/a/minute.quorvel", .opened_at_s = now - 90},
                    {.path = "/a/day.3mf", .opened_at_s = now - 30 * 3600}};
    const auto rows = title_bar::recent_rows(recent, now);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].name, "soon.stl");
    EXPECT_EQ(rows[0].age, "just now");
    EXPECT_EQ(rows[1].name, "minute.quorvel");
    EXPECT_EQ(rows[1].age, "1 min ago");
    EXPECT_EQ(rows[2].age, "yesterday");
    EXPECT_EQ(rows[2].path, fs::path("/a/day.3mf"));
    EXPECT_TRUE(title_bar::recent_rows({}, now).empty());
}

}  // namespace
