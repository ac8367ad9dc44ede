// The real application with its real scene services in headless frames: files
// dropped on the window are imported on job threads and stand on the plate, the
// status line follows them, and the scene shortcuts act on what was imported.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "core_base/testing.hpp"
#include "app_frame.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/samples.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::app {
namespace {

namespace ev = platform::events;
namespace fs = std::filesystem;
using job::import::ImportStage;
using status::Status;
using testing::Headless;

// Runs the application with its real services one frame at a time over small model files written
// to a temporary directory. Imports begin from a drop event, the scripted open dialog or a direct
// service call, work on their own threads, and land in the scene as later frames are stepped. A
// test calls start first, since the other helpers reach through app_. It then either holds the
// import threads at a latch to look at a state in between, or steps frames until no job is left.
constexpr int KEY_A = 65;
constexpr int KEY_I = 73;
constexpr int KEY_N = 78;
constexpr int KEY_ESCAPE = 256;
constexpr int KEY_BACKSPACE = 259;
// Only an upper bound: the wait ends as soon as the jobs do.
constexpr auto PATIENCE = std::chrono::seconds(60);

using testing::box_stl;
using testing::ImportLatch;

// Binary mode keeps the bytes exactly as given. The stream closes on return, so the file is
// complete before an import reads it.
void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class AppScene : public ::testing::Test {
protected:
    AppScene() : h(Headless::Options{.width = 1400, .height = 900}) {
        environment.temp_root = temp.path();
        // The fixture and the environment share one dialog script, so a test can queue an answer
        // after the application has started.
        environment.dialogs = dialogs;
        write(temp.path() / "a.stl", box_stl({0, 0, 0}, {10, 20, 30}));
        // Centred on the origin and reaching down to z = -3, so it stands on the plate only if the
        // import really moves it.
        write(temp.path() / "b.stl", box_stl({-5, -5, -3}, {5, 5, 3}));
        // Opens like a text STL but holds no triangle.
        write(temp.path() / "broken.stl", "solid nothing here");
    }
    ~AppScene() override {
        // An assertion may end a test while import threads are still held, so they are let go
        // before the application is destroyed.
        if (latch) latch->release();
        app_.reset();
    }

    SlicerApp& start() {
        frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = SlicerApp::create(creation, std::nullopt, Services::real(), environment);
        return *app_;
    }
    // Call it after start and before the drop, so that the imports started by the drop meet the
    // latch.
    void hold_at(std::optional<ImportStage> stage) {
        latch = std::make_shared<ImportLatch>(stage);
        app_->doc.imports.reached = ImportLatch::hook(latch);
    }
    void step(std::vector<ev::Event> events = {}) { testing::app_frame(h, *app_, std::move(events)); }
    void key(int code, std::uint8_t mods = ev::NONE) {
        step({ev::Key{code, ev::Action::Press, mods}});
        step({ev::Key{code, ev::Action::Release, mods}});
    }
    // Frames until every import has ended (bounded).
    void until_imported() {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (!app_->doc.imports.jobs.empty() && std::chrono::steady_clock::now() < deadline) step();
        // A failed ASSERT leaves only this helper and the test body runs on, which is why the
        // tests check the object count again themselves.
        ASSERT_TRUE(app_->doc.imports.jobs.empty());
    }
    [[nodiscard]] std::string status() const { return std::string(app_->machine.status.text()); }

    core_base::testing::TempDir temp;
    std::shared_ptr<platform::dialogs::ScriptedDialogs> dialogs = std::make_shared<platform::dialogs::ScriptedDialogs>();
    Environment environment;
    Headless h;
    std::shared_ptr<ImportLatch> latch;
    std::unique_ptr<SlicerApp> app_;
};

TEST_F(AppScene, TwoDroppedFilesAreReadThenStandCentredOnThePlate) {
    SlicerApp& app = start();
    hold_at(ImportStage::Reading);
    step({ev::Dropped{{temp.path() / "a.stl", temp.path() / "b.stl"}}});
    // Both threads must be held before the next frame, or the status could already have moved past
    // reading.
    ASSERT_TRUE(latch->wait_held(2));
    step();
    EXPECT_EQ(status(), "Reading a.stl, and 1 more");
    EXPECT_TRUE(app.doc.scene.objects.empty());

    latch->release();
    // Waits for both threads to finish, so the single frame below can take both results at once.
    ASSERT_TRUE(latch->wait_done(2));
    step();
    EXPECT_EQ(status(), "Opened " + (temp.path() / "b.stl").string());
    ASSERT_EQ(app.doc.scene.objects.size(), 2U);
    // Each box is centred on the 150 x 80 plate with its lowest point on it, at its
    // file's size.
    const std::array<std::array<float, 3>, 2> sizes{{{10, 20, 30}, {10, 10, 6}}};
    // Worked for a.stl: x runs from 0 to 10 in the file and from 70 to 80 on the plate, centre 75;
    // y runs from 30 to 50, centre 40. For b.stl, z from -3 to 3 becomes 0 to 6.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto bounds = app.doc.scene.objects[i].world_bounds();
        ASSERT_TRUE(bounds.has_value());
        EXPECT_FLOAT_EQ((bounds->min.x + bounds->max.x) / 2, 75.0F);
        EXPECT_FLOAT_EQ((bounds->min.y + bounds->max.y) / 2, 40.0F);
        EXPECT_FLOAT_EQ(bounds->min.z, 0.0F);
        EXPECT_FLOAT_EQ(bounds->max.x - bounds->min.x, sizes[i][0]);
        EXPECT_FLOAT_EQ(bounds->max.y - bounds->min.y, sizes[i][1]);
        EXPECT_FLOAT_EQ(bounds->max.z - bounds->min.z, sizes[i][2]);
    }
    // The last model is the selection; the view looks at both.
    EXPECT_EQ(app.doc.scene.selection, std::vector{app.doc.scene.objects[1].id});
    EXPECT_FLOAT_EQ(app.view.camera.target.x, 75.0F);
    // The two boxes together reach from z = 0 to 30, so the middle is 15. Looking at the last
    // model alone would give 3.
    EXPECT_FLOAT_EQ(app.view.camera.target.z, 15.0F);
}

TEST_F(AppScene, TheSceneShortcutsActOnTheImportedModels) {
    SlicerApp& app = start();
    step({ev::Dropped{{temp.path() / "a.stl", temp.path() / "b.stl"}}});
    until_imported();
    ASSERT_EQ(app.doc.scene.objects.size(), 2U);

    key(KEY_A, ev::CTRL);
    EXPECT_EQ(app.doc.scene.selection.size(), 2U);
    key(KEY_ESCAPE);
    EXPECT_TRUE(app.doc.scene.selection.empty());
    // The anchor has to go along with the selection, not only the list of ids.
    EXPECT_FALSE(app.doc.scene.anchor.has_value());

    // Escape has just emptied the selection, so both models are selected again before Backspace
    // removes them.
    key(KEY_A, ev::CTRL);
    key(KEY_BACKSPACE);
    EXPECT_EQ(status(), "Removed 2 models");
    EXPECT_TRUE(app.doc.scene.objects.empty());

    key(KEY_N, ev::CTRL);
    EXPECT_EQ(app.doc.scene.plates, (std::vector<std::string>{"Plate 1", "Plate 2"}));
    // Counted from zero: the new "Plate 2" is the current one, and the import below should land
    // there.
    EXPECT_EQ(app.doc.scene.current, 1U);

    // Ctrl+I asks the open dialog for a mesh; the chosen file lands on the new plate.
    dialogs->answer(temp.path() / "b.stl");
    // The import has to be under way by the end of these two frames, as until_imported returns at
    // once when it finds no jobs.
    key(KEY_I, ev::CTRL);
    until_imported();
    ASSERT_EQ(app.doc.scene.objects.size(), 1U);
    EXPECT_EQ(app.doc.scene.objects[0].plate, 1U);
    EXPECT_EQ(app.doc.scene.objects[0].name, "b.stl");
}

TEST_F(AppScene, AFileTheLoaderRefusesShowsTheWholeChain) {
    SlicerApp& app = start();
    step({ev::Dropped{{temp.path() / "broken.stl"}}});
    until_imported();
    EXPECT_TRUE(app.doc.scene.objects.empty());
    EXPECT_NE(app.machine.status.get<Status::Failed>(), nullptr);
    // Only the prefix is compared, because the rest of the chain is the loader's own wording. The
    // whole text is printed if the check fails.
    EXPECT_TRUE(status().starts_with("cannot load broken.stl: ")) << status();
}

TEST_F(AppScene, ATestPrintStandsClosedOnThePlateAndIsNeverARecentFile) {
    SlicerApp& app = start();
    auto parts = app.parts();
    // Calls the import service directly with the sample's bytes, without a drop or a dialog.
    app.services().import_open(parts, samples::find("Fit gauge")->handed());
    until_imported();
    // Bytes, not a file on disk: nothing waits to be noted in the recent list.
    EXPECT_TRUE(app.doc.imports.opened.empty());
    ASSERT_EQ(app.doc.scene.objects.size(), 1U);
    const auto& model = app.doc.scene.objects[0];
    EXPECT_EQ(model.name, "Fit gauge.stl");
    // A boundary edge belongs to one triangle only, so zero of them means the surface is closed.
    EXPECT_EQ(model.summary.diagnostics.boundary_edges, 0U);
    EXPECT_TRUE(model.summary.defects().empty());
    // Bytes have no directory, so the line shows the bare name, where a dropped file shows its
    // full path.
    EXPECT_EQ(status(), "Opened Fit gauge.stl");
}

}  // namespace
}  // namespace quorvel_app::app
