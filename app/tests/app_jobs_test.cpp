// The real application with its real services in headless frames, running background
// jobs: a slice started from the slicing state keeps the frames coming until its
// "Wrote …" line, Esc stops face picking, and of two support jobs in a row only the
// second lands.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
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
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/job/place.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::app {
namespace {

namespace ev = platform::events;
namespace fs = std::filesystem;
using testing::Headless;

constexpr int KEY_ESCAPE = 256;
constexpr auto PATIENCE = std::chrono::seconds(120);

class AppJobs : public ::testing::Test {
protected:
    AppJobs() : h(Headless::Options{.width = 1400, .height = 900}) { environment.temp_root = temp.path(); }
    ~AppJobs() override { app_.reset(); }

    SlicerApp& start() {
        frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = SlicerApp::create(creation, std::nullopt, Services::real(), environment);
        return *app_;
    }
    const frame::Frame& step(std::vector<ev::Event> events = {}) {
        return testing::app_frame(h, *app_, std::move(events));
    }
    void key(int code) {
        step({ev::Key{code, ev::Action::Press, ev::NONE}});
        step({ev::Key{code, ev::Action::Release, ev::NONE}});
    }
    // A box placed on the shown plate, centred as the import would.
    scene::ObjectId add_box(scene::Scene& scene, core_geometry::math::Vec3 size) {
        auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(
            quorvel_app::testing::box_mesh({0, 0, 0}, size));
        core_geometry::transform::Transform placement;
        placement.translation = {75.0F - size.x / 2, 40.0F - size.y / 2, 0.0F};
        return scene.insert(scene::Imported::make("box.stl", std::move(mesh), placement, {}));
    }
    [[nodiscard]] std::string status() const { return std::string(app_->machine.status.text()); }

    core_base::testing::TempDir temp;
    Environment environment;
    Headless h;
    std::unique_ptr<SlicerApp> app_;
};

TEST_F(AppJobs, ASliceKeepsTheFramesComingUntilItsWroteLine) {
    SlicerApp& app = start();
    auto& slicing = app.machine.slicing;
    auto printer = slicing.catalogue.printer("elegoo-saturn-4");
    ASSERT_TRUE(printer.has_value());
    slicing.set_printer(printer->get().value, "elegoo-saturn-4");
    slicing.set_material(slicing.chosen_resin);
    slicing.set_layer_height(0.5F);
    add_box(app.doc.scene, {10, 10, 5});

    const fs::path out = temp.path() / "box.goo";
    ASSERT_TRUE(slicing.start(app.doc.scene, 0, out, job::pipeline::available_parallelism()).has_value());
    ASSERT_TRUE(slicing.job.has_value());
    EXPECT_EQ(slicing.job->label(), "Slicing...");

    // Every frame that leaves the job running asks for the next one.
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    bool repainting = true;
    while (slicing.job && std::chrono::steady_clock::now() < deadline) {
        const bool asked = step().repaint_in().has_value();
        if (slicing.job) repainting = repainting && asked;
    }
    ASSERT_FALSE(slicing.job.has_value());
    EXPECT_TRUE(repainting);
    EXPECT_TRUE(status().starts_with("Wrote " + out.string() + ": 10 layers, ")) << status();
    EXPECT_TRUE(fs::exists(out));
    // Then the frames stop coming: only the message card's timer stays, asking for the
    // frame that takes the "Wrote" message away seconds later.
    bool quiet = false;
    for (int i = 0; i < 120 && !quiet; ++i) {
        const std::optional<double> next = step().repaint_in();
        quiet = !next || *next > 1.0;
    }
    EXPECT_TRUE(quiet);
}

TEST_F(AppJobs, EscStopsFacePicking) {
    SlicerApp& app = start();
    add_box(app.doc.scene, {10, 10, 10});
    app.tools.orient.picking = true;
    step();
    key(KEY_ESCAPE);
    EXPECT_FALSE(app.tools.orient.picking);
    EXPECT_TRUE(app.doc.scene.selection.empty());
}

TEST_F(AppJobs, OfTwoSupportJobsInARowOnlyTheSecondLands) {
    SlicerApp& app = start();
    const scene::ObjectId id = add_box(app.doc.scene, {10, 10, 10});
    // A model floating 5 mm over the plate needs supports under it.
    app.doc.scene.find(id)->transform.translation.z = 5.0F;
    auto& tool = app.tools.supports;
    tool.job = job::place::SupportJob::spawn(job::place::tasks_of(app.doc.scene, tool), 0.5F);
    const auto first = tool.job->flag();
    tool.job = job::place::SupportJob::spawn(job::place::tasks_of(app.doc.scene, tool), 0.5F);
    EXPECT_TRUE(first.raised());

    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (tool.job && std::chrono::steady_clock::now() < deadline) step();
    ASSERT_FALSE(tool.job.has_value());
    const auto& points = app.doc.scene.find(id)->supports.points;
    EXPECT_FALSE(points.empty()) << status();
    // Only one job's points: a second placement would have doubled them.
    const std::size_t placed = points.size();
    for (int i = 0; i < 5; ++i) step();
    EXPECT_EQ(app.doc.scene.find(id)->supports.points.size(), placed);
    EXPECT_NE(status().find("support"), std::string::npos) << status();
}

}  // namespace
}  // namespace quorvel_app::app
