// Applying the tool jobs' outcomes on the UI thread.
//   outcomes_placements: a support placement of 500 entries (two points each) for 500
//     of 1,000 models, taken from the job's channel and applied (each point added in
//     model space); the models' points are emptied outside the timing.
//   outcomes_pockets: a trapped-resin outcome of 500 entries (one pocket each) for
//     500 of 1,000 models.
//   outcomes_turns: an orientation outcome of 500 turns (the pose each model already
//     stands in, so every `stand` runs its bounds and seating but turns nothing).
// Every entry finds its model through one id index built per outcome and checks the
// mesh it was computed for by identity; the aim is at most 1 ms per outcome.
//   bench_jobs --benchmark_filter=outcomes
// Starting and running jobs on the 2,000,000-triangle torus:
//   slice_start: `Slicing::start` on a plate of four such models (the UI thread's
//     share of starting a slice: `models_of`, the request, the thread); counter
//     `mesh_refs_held` is the references the running job holds to the shared mesh.
//   slice_job/threads: the torus centred on a 12K panel (the catalogue's
//     elegoo-saturn-4) sliced at 0.05 mm to GOO through `SliceJob` with
//     `worker_count(threads)` workers, the UI side polling every millisecond
//     (`longest_poll_us`), beside `write_run/threads`: the same plate through
//     `Run::write_file` on `threads` threads.
//   hollow_first / hollow_again: hollowing the torus with a fresh field store, then
//     again after changing only the infill (`field_builds` counts the field builds).

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core_base/error.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_supports/trapped.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/orient.hpp"
#include "quorvel_app/job/place.hpp"
#include "quorvel_app/job/trapped.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/outcomes.hpp"
#include "quorvel_app/state/state.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "core_engine/run.hpp"
#include "procedural.hpp"
#include "quorvel_app/job/hollow.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/job/plate.hpp"
#include "quorvel_app/job/slice.hpp"
#include "quorvel_app/hollow.hpp"
#include "quorvel_app/slicing.hpp"

namespace {

namespace cg = core_geometry;
namespace st = quorvel_app::state;
namespace jb = quorvel_app::job;
using cg::math::Vec3;

constexpr std::size_t MODELS = 1000;
constexpr std::size_t ENTRIES = 500;

// A closed 10 mm box of 12 triangles.
cg::mesh::SharedMesh box() {
    cg::mesh::Mesh m;
    for (unsigned i = 0; i < 8; ++i) {
        m.positions.push_back(
            Vec3{(i & 1U) != 0 ? 10.0F : 0.0F, (i & 2U) != 0 ? 10.0F : 0.0F, (i & 4U) != 0 ? 10.0F : 0.0F});
    }
    m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                   {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return std::make_shared<const cg::mesh::Mesh>(std::move(m));
}

// The application state with 1,000 models, each with a mesh of its own, spread over
// two plates.
struct App {
    App() {
        doc.plate.volume_mm = {1000.0F, 1000.0F, 200.0F};
        (void)doc.scene.add_plate();
        for (std::size_t i = 0; i < MODELS; ++i) {
            cg::transform::Transform placement;
            placement.translation = {static_cast<float>(i % 40) * 20.0F, static_cast<float>(i / 40) * 20.0F, 0.0F};
            const auto id = doc.scene.insert(quorvel_app::scene::Imported::make("box", box(), placement, {}));
            doc.scene.find(id)->plate = static_cast<std::uint32_t>(i % 2);
        }
    }
    st::Parts parts() { return {layers, tool, doc, view, tools, machine}; }
    // Every other model, from the back.
    template <class F>
    void each_entry(F&& f) {
        for (std::size_t k = 0; k < ENTRIES; ++k) f(doc.scene.objects[MODELS - 1 - 2 * k]);
    }

    bool layers = false;
    quorvel_app::workspace::Tool tool{};
    st::Doc doc;
    st::View view;
    st::Tools tools;
    st::Machine machine;
};

jb::pipeline::ArenaMaker refusing() {
    return [](int) -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
        return std::unexpected(
            core_base::error::share(core_base::error::IoError(std::error_code(EAGAIN, std::generic_category()))));
    };
}

void outcomes_placements(benchmark::State& state) {
    App app;
    std::vector<jb::place::Placement> placements;
    app.each_entry([&](const quorvel_app::scene::SceneObject& o) {
        const Vec3 t = o.transform.translation;
        placements.push_back(
            {.placement = o.transform, .id = o.id, .points = {t + Vec3{5, 5, 10}, t + Vec3{2, 2, 10}}, .mesh = o.mesh});
    });
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& o : app.doc.scene.objects) o.supports.points.clear();
        auto [tx, rx] = jb::channel<jb::place::Report>();
        auto job = jb::place::SupportJob::spawn({}, 0.05F, refusing());
        job.receiver = std::move(rx);
        app.tools.supports.job.emplace(std::move(job));
        (void)tx.send(jb::place::SupportOutcome{jb::place::Placed{placements}});
        auto parts = app.parts();
        state.ResumeTiming();
        benchmark::DoNotOptimize(st::outcomes::apply_tool_outcomes(parts));
    }
    state.counters["entries"] = static_cast<double>(ENTRIES);
    state.counters["models"] = static_cast<double>(MODELS);
}
BENCHMARK(outcomes_placements)->Unit(benchmark::kMicrosecond);

void outcomes_pockets(benchmark::State& state) {
    App app;
    std::vector<jb::trapped::TrapEntry> entries;
    app.each_entry([&](const quorvel_app::scene::SceneObject& o) {
        entries.push_back({.pockets = {core_supports::trapped::Trapped{
                               .volume_mm3 = 12.0F, .lowest = {5, 5, 1}, .box_min = {4, 4, 0}, .box_max = {6, 6, 3}}},
                           .id = o.id,
                           .source = o.mesh,
                           .mesh = o.mesh,
                           .second = nullptr});
    });
    std::optional<jb::trapped::TrapJob> slot;
    bool checked = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto [tx, rx] = jb::channel<jb::trapped::TrapOutcome>();
        slot = jb::trapped::TrapJob{std::move(rx)};
        (void)tx.send(jb::trapped::TrapOutcome{entries});
        state.ResumeTiming();
        benchmark::DoNotOptimize(st::outcomes::apply_trapped(slot, checked, app.doc.scene, app.machine.status));
    }
    state.counters["entries"] = static_cast<double>(ENTRIES);
    state.counters["models"] = static_cast<double>(MODELS);
}
BENCHMARK(outcomes_pockets)->Unit(benchmark::kMicrosecond);

void outcomes_turns(benchmark::State& state) {
    App app;
    std::vector<jb::orient::Turn> turns;
    app.each_entry([&](const quorvel_app::scene::SceneObject& o) {
        turns.push_back({.poses = {{.rotation = o.transform.rotation, .cost = std::nullopt, .on_plate = true}},
                         .id = o.id,
                         .lift_mm = 5.0F,
                         .mesh = o.mesh});
    });
    for (auto _ : state) {
        state.PauseTiming();
        auto [tx, rx] = jb::channel<jb::orient::OrientOutcome>();
        app.tools.orient.job = jb::orient::OrientJob{std::move(rx)};
        (void)tx.send(jb::orient::OrientOutcome{turns});
        auto parts = app.parts();
        state.ResumeTiming();
        benchmark::DoNotOptimize(st::outcomes::apply_tool_outcomes(parts));
    }
    state.counters["entries"] = static_cast<double>(ENTRIES);
    state.counters["models"] = static_cast<double>(MODELS);
}
BENCHMARK(outcomes_turns)->Unit(benchmark::kMicrosecond);

}  // namespace

// ---- Starting and running jobs on the torus ----

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::filesystem::path bench_output(const char* name) {
    return std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(::getpid()) + "-" + name);
}

// The slicing state with the 12K printer and its stock resin at 0.05 mm.
quorvel_app::slicing::Slicing twelve_k() {
    auto slicing = quorvel_app::slicing::Slicing::empty();
    const auto& entry = slicing.catalogue.printer("elegoo-saturn-4");
    if (entry) slicing.set_printer(entry->get().value, "elegoo-saturn-4");
    slicing.set_material(slicing.chosen_resin);
    slicing.set_layer_height(0.05F);
    return slicing;
}

// The torus (centred on x = y = 0) centred on the printer's plate and resting on it,
// as the import places a model.
quorvel_app::scene::Scene torus_plate(const quorvel_app::slicing::Slicing& slicing, std::size_t copies) {
    quorvel_app::scene::Scene scene;
    const auto& torus = bench::two_million_torus();
    const auto mesh = std::make_shared<const cg::mesh::Mesh>(torus.mesh);
    const auto bvh = std::make_shared<const cg::bvh::Bvh>(torus.bvh);
    const float width = slicing.printer ? slicing.printer->build_volume.x : 200.0F;
    const float depth = slicing.printer ? slicing.printer->build_volume.y : 120.0F;
    float lowest = std::numeric_limits<float>::max();
    for (const auto& p : torus.mesh.positions) lowest = std::min(lowest, p.z);
    for (std::size_t i = 0; i < copies; ++i) {
        quorvel_app::scene::Imported model;
        model.name = "torus.stl";
        model.mesh = mesh;
        model.bvh = bvh;
        model.placement.translation = {width / 2.0F, depth / 2.0F, -lowest};
        (void)scene.insert(std::move(model));
    }
    return scene;
}

void slice_start(benchmark::State& state) {
    auto slicing = twelve_k();
    const auto scene = torus_plate(slicing, 4);
    const auto output = bench_output("start.goo");
    const long refs_before = scene.objects.front().mesh.use_count();
    long refs_during = 0;
    for (auto _ : state) {
        auto started = slicing.start(scene, 0, output, 8);
        if (!started) {
            state.SkipWithError("the slice did not start");
            break;
        }
        state.PauseTiming();
        refs_during = scene.objects.front().mesh.use_count();
        slicing.job.reset();  // cancels it; the thread ends at its next check
        state.ResumeTiming();
    }
    // The four models share one mesh: a request that shares it holds references to
    // it (one or more per model, while the job reads it); a copied mesh would add none.
    state.counters["mesh_refs_held"] = static_cast<double>(refs_during - refs_before);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::filesystem::remove(output);
}

void slice_job(benchmark::State& state) {
    auto slicing = twelve_k();
    const auto scene = torus_plate(slicing, 1);
    const auto output = bench_output("job.goo");
    const auto threads = static_cast<unsigned>(state.range(0));
    double longest = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!slicing.start(scene, 0, output, threads)) {
            state.SkipWithError("the slice did not start");
            break;
        }
        quorvel_app::status::Status status;
        while (slicing.job) {
            const auto poll_start = Clock::now();
            (void)slicing.poll(scene, status, threads);
            longest = std::max(longest, seconds_since(poll_start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        seconds += seconds_since(start);
        if (status.get<quorvel_app::status::Status::Failed>() != nullptr) state.SkipWithError("the slice failed");
    }
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    state.counters["workers"] = jb::pipeline::worker_count(threads);
    state.counters["longest_poll_us"] = longest * 1e6;
    std::filesystem::remove(output);
}

void write_run(benchmark::State& state) {
    auto slicing = twelve_k();
    const auto scene = torus_plate(slicing, 1);
    const auto output = bench_output("run.goo");
    const int threads = static_cast<int>(state.range(0));
    core_engine::plate::Plate plate{
        .models = jb::plate::models_of(scene.objects, 0),
        .printer = *slicing.printer,
        .material = slicing.resin,
        .exposure = slicing.exposure,
        .slicing = {.adaptive = std::nullopt,
                    .compensation = slicing.resin.compensation,
                    .slice_window = 64,
                    .layer_height_mm = slicing.resin.layer_height_mm,
                    .samples = slicing.samples},
        .raster_window = static_cast<unsigned>(threads),
        .created_s = 1'700'000'000,
        .format = core_pipeline::format::SlicedFormat::goo(),
    };
    tbb::task_arena arena(threads);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = arena.execute([&] {
            auto run = core_engine::run::Run::of(plate);
            if (!run) return false;
            core_pipeline::write::NullObserver observer;
            auto written = run->write_file(output, observer, core_engine::run::Commit::Now);
            return written.has_value();
        });
        seconds += seconds_since(start);
        if (!ok) state.SkipWithError("the write failed");
    }
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    std::filesystem::remove(output);
}

// Hollowing the torus twice against one field store: `again` changes only the infill.
void hollow(benchmark::State& state, bool again) {
    quorvel_app::slicing::Slicing slicing = twelve_k();
    const auto scene = torus_plate(slicing, 1);
    auto options = quorvel_app::hollow::fresh_options();
    double builds = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fields = std::make_shared<jb::hollow::fields::Fields>();
        int built = 0;
        jb::hollow::HollowRequest request{
            .tasks = jb::hollow::hollow_tasks(scene, options),
            .fields = fields,
            .seen = [&built](jb::hollow::Step step, std::size_t) { built += step == jb::hollow::Step::Field ? 1 : 0; },
            .available = std::nullopt};
        jb::CancelFlag cancel;
        auto [sender, receiver] = jb::channel<jb::hollow::Report>();
        if (again) {
            (void)jb::hollow::run(request, cancel, sender);  // the first run fills the store
            options.infill_on = !options.infill_on;
            request.tasks = jb::hollow::hollow_tasks(scene, options);
            built = 0;
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        (void)jb::hollow::run(request, cancel, sender);
        seconds += seconds_since(start);
        builds += built;
    }
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    state.counters["field_builds"] = builds / static_cast<double>(state.iterations());
}
void hollow_first(benchmark::State& state) { hollow(state, false); }
void hollow_again(benchmark::State& state) { hollow(state, true); }

BENCHMARK(slice_start)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(slice_job)->ArgName("threads")->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(write_run)->ArgName("threads")->Arg(7)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(hollow_first)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(hollow_again)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
