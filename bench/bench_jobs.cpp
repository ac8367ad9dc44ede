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

BENCHMARK_MAIN();
