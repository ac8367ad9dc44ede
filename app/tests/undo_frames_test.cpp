// Undo and redo in headless frames of the real application: Ctrl+Z and Ctrl+Shift+Z on
// the scene, a drag held over many frames recorded as one step on release, Ctrl+Z to
// the printer draft while the machines window is open, and no shortcut acting behind
// the unsaved-changes question. The recorder's own rule for a held pointer and a held
// keyboard focus is checked on the real services without a window.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_frame.hpp"
#include "core_base/testing.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/project.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/settings.hpp"
#include "app_state.hpp"

namespace quorvel_app::app {
namespace {

namespace ev = platform::events;
using testing::Headless;
using ui::access::Role;

constexpr int KEY_N = 78;
constexpr int KEY_Z = 90;
constexpr int KEY_DELETE = 261;

ev::Event press(int key, std::uint8_t mods = ev::NONE) { return ev::Key{key, ev::Action::Press, mods}; }
ev::Event release(int key, std::uint8_t mods = ev::NONE) { return ev::Key{key, ev::Action::Release, mods}; }

class UndoFrames : public ::testing::Test {
protected:
    UndoFrames() : h(Headless::Options{.width = 1400, .height = 900}) {
        environment.temp_root = temp.path();
        environment.profile_dir = temp.path() / "config" / "profiles";
        environment.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        services.viewport_resources = [](frame::CreationContext&) {};
    }
    ~UndoFrames() override {
        app_.reset();
        (void)recent::picture::drain(std::chrono::minutes(1));
    }

    SlicerApp& start() {
        frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = SlicerApp::create(creation, std::nullopt, services, environment);
        step();
        step();
        return *app_;
    }
    const frame::Frame& step(std::vector<ev::Event> events = {}) {
        return testing::app_frame(h, *app_, std::move(events));
    }
    void key(int code, std::uint8_t mods = ev::NONE) {
        step({press(code, mods)});
        step({release(code, mods)});
    }
    // A 10 mm box put on the plate and selected, as an import leaves it.
    scene::ObjectId add_box() {
        auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(testing::box_mesh({0, 0, 0}, {10, 10, 10}));
        auto& scene = app_->doc.scene;
        const auto id = scene.insert(scene::Imported::make("box.stl", std::move(mesh), {}, {}));
        scene.selection = {id};
        return id;
    }
    [[nodiscard]] std::size_t undo_steps() const { return app_->doc.history.undo_count(); }
    [[nodiscard]] std::size_t redo_steps() const { return app_->doc.history.redo_count(); }

    core_base::testing::TempDir temp;
    Environment environment;
    Services services = Services::real();
    Headless h;

private:
    std::unique_ptr<SlicerApp> app_;
};

TEST_F(UndoFrames, CtrlZAndCtrlShiftZUndoAndRedoTheScene) {
    SlicerApp& app = start();
    EXPECT_EQ(undo_steps(), 0U);
    const auto id = add_box();
    step();
    ASSERT_EQ(undo_steps(), 1U);

    key(KEY_Z, ev::CTRL);
    EXPECT_TRUE(app.doc.scene.objects.empty());
    EXPECT_EQ(undo_steps(), 0U);
    EXPECT_EQ(redo_steps(), 1U);
    // Putting a step back is not recorded as another one.
    step();
    step();
    EXPECT_EQ(undo_steps(), 0U);

    key(KEY_Z, ev::CTRL | ev::SHIFT);
    ASSERT_EQ(app.doc.scene.objects.size(), 1U);
    EXPECT_EQ(app.doc.scene.objects[0].id, id);
    EXPECT_EQ(undo_steps(), 1U);
    EXPECT_EQ(redo_steps(), 0U);

    // Delete, then undo: the model is back, and redo goes once a new edit is made.
    key(KEY_DELETE);
    EXPECT_TRUE(app.doc.scene.objects.empty());
    key(KEY_Z, ev::CTRL);
    ASSERT_EQ(app.doc.scene.objects.size(), 1U);
    EXPECT_EQ(redo_steps(), 1U);
    app.doc.scene.objects[0].transform.translation[0] += 5.0F;
    step();
    EXPECT_EQ(redo_steps(), 0U);
}

TEST_F(UndoFrames, ADragHeldOverManyFramesIsOneStepOnRelease) {
    SlicerApp& app = start();
    add_box();
    step();
    ASSERT_EQ(undo_steps(), 1U);
    const float before = app.doc.scene.objects[0].transform.translation[0];

    // The button goes down over the empty stage and the model moves frame by frame, as
    // the transform gizmo moves it.
    step({ev::PointerMove{700, 450}});
    step({ev::PointerButton{0, true, ev::NONE}});
    for (int i = 0; i < 6; ++i) {
        app.doc.scene.objects[0].transform.translation[0] += 1.0F;
        step({ev::PointerMove{700.0F + static_cast<float>(i), 450}});
    }
    EXPECT_EQ(undo_steps(), 1U);
    // The frame of the release still sees the button as the last frame left it; the
    // next one records the whole drag.
    step({ev::PointerButton{0, false, ev::NONE}});
    step();
    EXPECT_EQ(undo_steps(), 2U);
    step();
    EXPECT_EQ(undo_steps(), 2U);

    key(KEY_Z, ev::CTRL);
    EXPECT_EQ(app.doc.scene.objects[0].transform.translation[0], before);
}

TEST_F(UndoFrames, CtrlZGoesToThePrinterDraftWhileTheMachinesWindowIsOpen) {
    SlicerApp& app = start();
    add_box();
    step();
    ASSERT_EQ(undo_steps(), 1U);

    auto& settings = app.machine.settings;
    const auto& catalogue = app.machine.slicing.catalogue;
    ASSERT_FALSE(catalogue.printers.empty());
    const std::string id = catalogue.printers.begin()->first;
    settings.pick(catalogue, settings::Node{.what = settings::Node::Printer{.printer = id}});
    settings.machines_open = true;
    settings.page = quorvel_app::settings::MachinePage::Machine;
    ASSERT_TRUE(settings.printer_draft);
    const std::string name = settings.printer_draft->working.name;

    // An edit recorded at the end of its frame, then undone by Ctrl+Z.
    settings.printer_draft->working.name = "Mine";
    step();
    EXPECT_EQ(settings.printer_draft->undo.size(), 1U);
    key(KEY_Z, ev::CTRL);
    EXPECT_EQ(settings.printer_draft->working.name, name);
    key(KEY_Z, ev::CTRL | ev::SHIFT);
    EXPECT_EQ(settings.printer_draft->working.name, "Mine");

    // The scene's history was not touched.
    EXPECT_EQ(app.doc.scene.objects.size(), 1U);
    EXPECT_EQ(undo_steps(), 1U);
    EXPECT_EQ(redo_steps(), 0U);
}

TEST_F(UndoFrames, NoShortcutActsBehindTheUnsavedChangesQuestion) {
    SlicerApp& app = start();
    add_box();
    step();
    step({ev::CloseRequested{}});
    ASSERT_TRUE(app.doc.leaving);
    step();
    step();
    ASSERT_NE(h.find(Role::Button, "Keep working"), nullptr);

    key(KEY_DELETE);
    key(KEY_Z, ev::CTRL);
    key(KEY_N, ev::CTRL | ev::SHIFT);
    EXPECT_EQ(app.doc.scene.objects.size(), 1U);
    ASSERT_TRUE(app.doc.leaving);
    EXPECT_EQ(app.doc.leaving->kind, project::Leaving::Kind::Close);

    // Answered, the shortcuts act again.
    const ui::access::Node* keep = h.find(Role::Button, "Keep working");
    ASSERT_NE(keep, nullptr);
    const auto c = Headless::centre(*keep);
    step({ev::PointerMove{c.x, c.y}});
    step({ev::PointerButton{0, true, ev::NONE}});
    step({ev::PointerButton{0, false, ev::NONE}});
    EXPECT_FALSE(app.doc.leaving);
    key(KEY_DELETE);
    EXPECT_TRUE(app.doc.scene.objects.empty());
}

// The recorder compares nothing while a pointer button or the keyboard focus is held:
// a drag of many frames and typing into a field are one step each, taken in the first
// frame that holds neither.
TEST(UndoRecorder, AHeldPointerOrFocusDefersTheStep) {
    const Services services = Services::real();
    quorvel_app::testing::AppState app;
    auto& [layers, tool, doc, view, tools, machine] = app;
    machine.slicing = slicing::Slicing::empty();
    state::Parts parts = app.parts();
    services.record_undo(parts, {});
    ASSERT_EQ(doc.history.undo_count(), 0U);

    struct Case {
        const char* what;
        ErrandFacts held;
    };
    for (const Case c : {Case{"pointer", ErrandFacts{.pointer_busy = true}},
                         Case{"focus", ErrandFacts{.focus_held = true}}}) {
        SCOPED_TRACE(c.what);
        // An undo leaves no baseline of the options: the next idle frame takes one.
        services.record_undo(parts, {});
        const std::size_t steps = doc.history.undo_count();
        const float radius = tools.supports.brush_radius_mm;
        for (int i = 1; i <= 5; ++i) {
            tools.supports.brush_radius_mm = radius + 0.5F * static_cast<float>(i);
            services.record_undo(parts, c.held);
        }
        EXPECT_EQ(doc.history.undo_count(), steps);
        services.record_undo(parts, {});
        EXPECT_EQ(doc.history.undo_count(), steps + 1);
        services.record_undo(parts, {});
        EXPECT_EQ(doc.history.undo_count(), steps + 1);

        // One undo goes back past all five changes.
        services.history_undo(parts);
        EXPECT_EQ(tools.supports.brush_radius_mm, radius);
    }
}

}  // namespace
}  // namespace quorvel_app::app
