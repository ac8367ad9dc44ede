// The Cut tool's foot actions on large models, as the UI thread runs them in the frame
// of the click (8 threads in its arena).
//   cut_two_million: `cut::cut` of the 2,000,000-triangle torus by a Z plane through
//     its middle, both halves kept, with 2 alignment pins: the cut, placing both
//     halves with their checks and hierarchies, the pins and the sockets.
//   split_ten_shells: `cut::split` of a model of 10 tori of 100,000 triangles each.
//   bench_inspector_cut --benchmark_filter=cut|split
// The scenes are made once outside any timing; each iteration works on a copy (meshes
// shared), made with the timer paused.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <memory>
#include <utility>

#include "procedural.hpp"
#include "quorvel_app/cut.hpp"
#include "quorvel_app/scene.hpp"

namespace {

namespace scene = quorvel_app::scene;
namespace cut = quorvel_app::cut;
using core_geometry::mesh::Mesh;

scene::Scene with_model(Mesh mesh) {
    scene::Scene s;
    s.insert(scene::Imported::make("model", std::make_shared<const Mesh>(std::move(mesh)), {}, {}));
    return s;
}

void cut_two_million(benchmark::State& state) {
    static const scene::Scene base = with_model(bench::two_million_torus().mesh);
    cut::CutTool tool;
    tool.state = {.axis = core_engine::project::Axis::Z, .height_mm = 50.0F, .keep = core_engine::project::Keep::Both};
    tool.pins = cut::Pins{};
    tbb::task_arena arena(8);
    for (auto _ : state) {
        state.PauseTiming();
        scene::Scene s = base;
        state.ResumeTiming();
        arena.execute([&] { benchmark::DoNotOptimize(cut::cut(s, tool)); });
        state.PauseTiming();
        if (s.objects.size() != 2) state.SkipWithError("the cut did not make two halves");
        s = scene::Scene{};
        state.ResumeTiming();
    }
}

void split_ten_shells(benchmark::State& state) {
    static const scene::Scene base = with_model(bench::tori_grid(100'000, 5, 2, 0.25F, 150.0F, 80.0F));
    tbb::task_arena arena(8);
    for (auto _ : state) {
        state.PauseTiming();
        scene::Scene s = base;
        state.ResumeTiming();
        arena.execute([&] { benchmark::DoNotOptimize(cut::split(s)); });
        state.PauseTiming();
        if (s.objects.size() != 10) state.SkipWithError("the split did not make ten parts");
        s = scene::Scene{};
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(cut_two_million)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(split_ten_shells)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
