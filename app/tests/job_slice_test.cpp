// The slicing job: its work on the real engine (a 20 mm cube on a small panel at a
// coarse layer height), its stages and label, cancelling before and while writing,
// its failures, and the engine models a plate of the scene hands on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/testing.hpp"
#include "core_engine/plate.hpp"
#include "core_geometry/mesh.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/read.hpp"
#include "printer_profiles/catalogue.hpp"
#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/job/pipeline_run.hpp"
#include "quorvel_app/job/plate.hpp"
#include "quorvel_app/job/progress.hpp"
#include "quorvel_app/job/slice.hpp"
#include "quorvel_app/scene.hpp"
#include "support/model_files.hpp"

namespace quorvel_app::job {
namespace {

using core_base::testing::TempDir;
using core_geometry::mesh::SharedMesh;
using quorvel_app::testing::box_mesh;
using std::chrono::steady_clock;

// The cube's side and the layer height: 40 layers.
constexpr float SIDE_MM = 20.0F;
constexpr float LAYER_MM = 0.5F;
constexpr std::uint64_t LAYERS = 40;
// Layers per raster group: the first group reports 7 of 40.
constexpr std::size_t GROUP = 7;

SharedMesh cube() {
    return std::make_shared<const core_geometry::mesh::Mesh>(
        box_mesh({10.0F, 30.0F, 0.0F}, {10.0F + SIDE_MM, 30.0F + SIDE_MM, SIDE_MM}));
}

const printer_profiles::printer::PrinterProfile& small_printer() {
    // A 480 x 854 panel: the smallest of the compiled-in printers.
    static const auto printer = [] {
        auto catalogue = printer_profiles::catalogue::Catalogue::bundled();
        EXPECT_TRUE(catalogue.has_value());
        return catalogue->printers.at("anycubic-photon-zero").value;
    }();
    return printer;
}

// A GOO job of one 20 mm cube, written by two workers in groups of seven layers.
SliceRequest cube_request(std::filesystem::path output) {
    SliceRequest request;
    request.plate.models.push_back(core_engine::plate::Model{.mesh = cube()});
    request.plate.printer = small_printer();
    request.plate.material = printer_profiles::material::MaterialProfile{}.rescaled_to(LAYER_MM);
    request.plate.slicing.layer_height_mm = LAYER_MM;
    request.plate.raster_window = GROUP;
    request.plate.format = core_pipeline::format::SlicedFormat::goo();
    request.output = std::move(output);
    request.workers = 2;
    return request;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Polls the job as the frame loop does until its outcome arrives (or a minute passes).
std::optional<Outcome> finish(SliceJob& job) {
    const auto deadline = steady_clock::now() + std::chrono::minutes(1);
    while (steady_clock::now() < deadline) {
        if (auto outcome = job.poll()) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

// Sees every message a job sent, on the job's thread, and can hold the job right
// after a chosen one until released. Shared with the job thread, so it outlives a
// failed test; every wait gives up after a minute.
class Gate {
public:
    using Hold = std::function<bool(const Progress&)>;

    static SliceReached hook(const std::shared_ptr<Gate>& gate) {
        return [gate](const Progress& message) { gate->reached(message); };
    }

    // Holds the job after the next message that `hold` picks.
    void hold_at(Hold hold) {
        std::lock_guard lock(mutex_);
        hold_ = std::move(hold);
        held_ = false;
    }
    // Whether the job is held before the minute runs out.
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_; });
    }
    // Lets a held job go on, to be held again after the next message that `next`
    // picks (none: not again).
    void release(Hold next = nullptr) {
        {
            std::lock_guard lock(mutex_);
            hold_ = std::move(next);
            held_ = false;
            ++released_;
        }
        changed_.notify_all();
    }
    // The outcome the job sent, once it has (or none after a minute).
    std::optional<Outcome> wait_outcome() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(1), [&] { return outcome_.has_value(); });
        return outcome_;
    }

private:
    void reached(const Progress& message) {
        std::unique_lock lock(mutex_);
        if (const auto* outcome = std::get_if<Outcome>(&message)) outcome_ = *outcome;
        if (hold_ && hold_(message)) {
            held_ = true;
            const auto released = released_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::minutes(1), [&] { return released_ != released; });
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Hold hold_;
    bool held_ = false;
    std::uint64_t released_ = 0;
    std::optional<Outcome> outcome_;
};

bool is_stage(const Progress& message, Stage stage) {
    const auto* reached = std::get_if<Stage>(&message);
    return reached != nullptr && *reached == stage;
}

bool is_layers(const Progress& message) { return std::holds_alternative<Layers>(message); }

// ---- The finished file ----

TEST(SliceJob, WritesTheCubeThatTheProjectsReaderDecodesLayerByLayer) {
    const TempDir dir;
    const auto path = dir / "cube.goo";
    auto job = SliceJob::spawn(cube_request(path));
    const auto outcome = finish(job);
    ASSERT_TRUE(outcome.has_value());
    const auto* written = std::get_if<Written>(&*outcome);
    ASSERT_NE(written, nullptr) << (std::holds_alternative<Failed>(*outcome) ? std::get<Failed>(*outcome).message : "");
    EXPECT_EQ(written->path, path);
    EXPECT_EQ(written->layers, LAYERS);
    EXPECT_EQ(written->clipped, 0U);
    // 20 x 20 x 20 mm, within what the pixel edges make of it.
    EXPECT_NEAR(written->volume_mm3, 8000.0F, 8000.0F * 0.03F);
    // The handle saw the last group before the outcome.
    EXPECT_EQ(job.stage, Stage::Rasterising);
    EXPECT_EQ(job.done, LAYERS);
    EXPECT_EQ(job.total, LAYERS);
    // The file alone is left in the folder: no temporary file beside it.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"cube.goo"});

    auto opened = core_pipeline::read::open_file(path);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    const auto& file = opened->file();
    ASSERT_EQ(file.layer_count(), LAYERS);
    const auto& display = small_printer().display;
    const double pixel_mm2 = (static_cast<double>(display.width_mm) / display.width_px) *
                             (static_cast<double>(display.height_mm) / display.height_px);
    for (std::uint32_t i = 0; i < file.layer_count(); ++i) {
        auto layer = opened->layer(i);
        ASSERT_TRUE(layer.has_value()) << "layer " << i << ": " << layer.error().debug();
        double lit = 0.0;
        for (const auto& run : layer->runs) lit += static_cast<double>(run.length) * run.grey / 255.0;
        // Every layer is the cube's 20 x 20 mm section.
        EXPECT_NEAR(lit * pixel_mm2, 400.0, 400.0 * 0.03) << "layer " << i;
    }
}

// ---- Stages, label and cancelling ----

TEST(SliceJob, LabelFollowsTheStagesAndCancellingWhileWritingKeepsTheEarlierFile) {
    const TempDir dir;
    const auto path = dir / "part.goo";
    {
        std::ofstream earlier(path, std::ios::binary);
        earlier << "an earlier file of that name";
    }
    auto gate = std::make_shared<Gate>();
    gate->hold_at([](const Progress& m) { return is_stage(m, Stage::Rasterising); });
    auto job = SliceJob::spawn(cube_request(path), Gate::hook(gate));
    EXPECT_EQ(job.label(), "Slicing...");

    ASSERT_TRUE(gate->wait_held());
    EXPECT_FALSE(job.poll().has_value());
    EXPECT_EQ(job.label(), "Rasterising...");

    gate->release(is_layers);
    ASSERT_TRUE(gate->wait_held());
    EXPECT_FALSE(job.poll().has_value());
    EXPECT_EQ(job.label(), "Rasterising layer 7 of 40");
    EXPECT_EQ(job.done, GROUP);
    EXPECT_EQ(job.total, LAYERS);

    job.cancel();
    EXPECT_EQ(job.label(), "Cancelling");
    gate->release();
    const auto outcome = finish(job);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, Outcome{Cancelled{}});
    EXPECT_EQ(read_all(path), "an earlier file of that name");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"part.goo"});
}

TEST(SliceJob, CancelledWhileTheRunIsBuiltEndsBeforeAnyFileIsCreated) {
    const TempDir dir;
    CancelFlag flag;
    std::vector<Progress> sent;
    // Raised right after the job said it is building the run: the flag is first read
    // once the run is built.
    const pipeline::ProgressSink sink = [&](Progress message) {
        if (is_stage(message, Stage::Slicing)) flag.raise();
        sent.push_back(std::move(message));
    };
    const auto outcome = pipeline::run(cube_request(dir / "part.goo"), flag, sink);
    EXPECT_EQ(outcome, Outcome{Cancelled{}});
    EXPECT_EQ(sent, std::vector<Progress>{Stage::Slicing});
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SliceJob, ReplacingOrDroppingTheHandleCancelsTheJob) {
    const TempDir dir;
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced" : "dropped");
        auto gate = std::make_shared<Gate>();
        gate->hold_at([](const Progress& m) { return is_stage(m, Stage::Rasterising); });
        std::optional<SliceJob> job = SliceJob::spawn(cube_request(dir / "first.goo"), Gate::hook(gate));
        ASSERT_TRUE(gate->wait_held());
        if (replace) {
            SliceRequest failing = cube_request(dir / "second.goo");
            failing.plate.models.clear();
            *job = SliceJob::spawn(std::move(failing));
            // The new job is the one the handle now reports.
            const auto second = finish(*job);
            ASSERT_TRUE(second.has_value());
            EXPECT_TRUE(std::holds_alternative<Failed>(*second));
        } else {
            job.reset();
        }
        gate->release();
        EXPECT_EQ(gate->wait_outcome(), Outcome{Cancelled{}});
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// ---- Failures ----

TEST(SliceJob, FailuresCarryTheirWholeChain) {
    const TempDir dir;
    const CancelFlag flag;
    const pipeline::ProgressSink ignore = [](Progress) {};

    const auto missing = dir / "no such folder" / "part.goo";
    const auto unwritable = pipeline::run(cube_request(missing), flag, ignore);
    ASSERT_TRUE(std::holds_alternative<Failed>(unwritable));
    const std::string prefix = "cannot write " + missing.string() + ": ";
    const auto& text = std::get<Failed>(unwritable).message;
    // The context, then the pipeline's own message and the system's reason.
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
    EXPECT_EQ(text.substr(prefix.size(), 14), "cannot create ") << text;
    EXPECT_NE(text.find(": No such file or directory"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));

    // Nothing to slice: the engine's own message, not wrapped.
    SliceRequest empty = cube_request(dir / "empty.goo");
    empty.plate.models.clear();
    const auto nothing = pipeline::run(std::move(empty), flag, ignore);
    ASSERT_TRUE(std::holds_alternative<Failed>(nothing));
    EXPECT_EQ(std::get<Failed>(nothing).message, "nothing on the plate to slice");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SliceJob, APoolThatCannotBeBuiltFailsWithTheThreadsTextAlone) {
    const TempDir dir;
    SliceRequest request = cube_request(dir / "part.goo");
    request.arenas = [](int) -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
        return std::unexpected(core_base::error::share(
            core_base::error::IoError(core_base::error::IoError::Kind::Other, "no threads today")));
    };
    auto gate = std::make_shared<Gate>();
    auto job = SliceJob::spawn(std::move(request), Gate::hook(gate));
    const auto outcome = finish(job);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, Outcome{Failed{"cannot start the slicing threads"}});
    // Nothing was reported before: the job never reached its work.
    EXPECT_EQ(job.stage, Stage::Slicing);
    EXPECT_EQ(job.label(), "Slicing...");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SliceJob, AThreadThatEndsWithoutAnOutcomeIsReportedAsStopped) {
    const TempDir dir;
    SliceRequest request = cube_request(dir / "part.goo");
    // A fault escaping from below ends the thread without an outcome.
    request.arenas = [](int) -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
        throw std::bad_alloc();
    };
    auto job = SliceJob::spawn(std::move(request));
    EXPECT_EQ(finish(job), Outcome{Failed{"the slicing thread stopped without finishing"}});

    // Messages queued between two frames are all taken by one poll.
    auto replayed = SliceJob::replaying({Stage::Rasterising, Layers{7, 640}, Layers{14, 640}});
    EXPECT_EQ(replayed.poll(), Outcome{Failed{"the slicing thread stopped without finishing"}});
    EXPECT_EQ(replayed.label(), "Rasterising layer 14 of 640");
}

// ---- The models a plate hands on ----

class PlateModels : public ::testing::Test {
protected:
    static scene::SceneObject object(scene::ObjectId id, std::uint32_t plate, bool visible) {
        scene::SceneObject o;
        o.id = id;
        o.plate = plate;
        o.visible = visible;
        o.mesh = cube();
        o.transform.translation = {static_cast<float>(id), 0.0F, 0.0F};
        return o;
    }
};

TEST_F(PlateModels, VisibleModelsOfThePlateInSceneOrderWithWhatIsBuiltOnThem) {
    std::vector<scene::SceneObject> objects;
    objects.push_back(object(1, 0, true));
    objects.push_back(object(2, 0, false));  // hidden
    objects.push_back(object(3, 1, true));   // another plate
    // Hollowed and drilled, supports built.
    auto hollowed = object(4, 0, true);
    const SharedMesh shelled = cube();
    const SharedMesh drilled = cube();
    hollowed.hollow.built.emplace();
    hollowed.hollow.built->mesh = shelled;
    hollowed.hollow.bodies = drilled;
    const std::vector<SharedMesh> groups{cube(), cube()};
    core_supports::model::Built build;
    build.meshes = groups;
    hollowed.supports.built = std::make_shared<const core_supports::model::Built>(std::move(build));
    objects.push_back(hollowed);
    // Drilled without a hollow: its own mesh with the drain bodies.
    auto solid_drilled = object(5, 0, true);
    solid_drilled.hollow.bodies = drilled;
    objects.push_back(solid_drilled);

    const auto models = plate::models_of(objects, 0);
    ASSERT_EQ(models.size(), 3U);
    // A plain model: its own mesh, no shell, no support meshes before a build.
    EXPECT_EQ(models[0].mesh, objects[0].mesh);
    EXPECT_EQ(models[0].shell, nullptr);
    EXPECT_TRUE(models[0].supports.empty());
    EXPECT_EQ(models[0].placement, objects[0].transform);
    // The hollowed mesh, not the solid one; the same objects, not copies.
    EXPECT_EQ(models[1].mesh, shelled);
    EXPECT_EQ(models[1].shell, drilled);
    EXPECT_EQ(models[1].supports, groups);
    EXPECT_EQ(models[1].placement, hollowed.transform);
    EXPECT_EQ(models[2].mesh, objects[4].mesh);
    EXPECT_EQ(models[2].shell, drilled);

    ASSERT_EQ(plate::models_of(objects, 1).size(), 1U);
    EXPECT_EQ(plate::models_of(objects, 1)[0].mesh, objects[2].mesh);
    EXPECT_TRUE(plate::models_of(objects, 7).empty());
}

TEST_F(PlateModels, APlateWhoseOnlyModelIsHiddenGivesNothing) {
    const std::vector<scene::SceneObject> objects{object(1, 0, false)};
    EXPECT_TRUE(plate::models_of(objects, 0).empty());
}

}  // namespace
}  // namespace quorvel_app::job
