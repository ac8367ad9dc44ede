// The plate card's tally on a plate of four models of 2,000,000 triangles each (copies
// of one torus mesh, each its own shared mesh, side by side).
//   tally_kept: a frame in which nothing counted changed: the plate key over the mesh
//     identities and placements, and the check of the slot's weak references.
//   tally_turned: a frame after one model turned: the key changes, so every triangle of
//     the four models is walked again (one thread).
//   bench_panels --benchmark_filter=tally
// Counters: triangles (of the plate), counts (recounts per iteration: 0 and 1).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "procedural.hpp"
#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/scene.hpp"

namespace {

namespace summary = quorvel_app::panels::plate_summary;

constexpr int MODELS = 4;

// The plate, made once outside any timing.
const quorvel_app::scene::Scene& plate() {
    static const quorvel_app::scene::Scene scene = [] {
        quorvel_app::scene::Scene s;
        const core_geometry::mesh::Mesh torus = bench::torus_of(2'000'000);
        for (int i = 0; i < MODELS; ++i) {
            quorvel_app::scene::SceneObject o;
            o.id = s.next_id++;
            o.name = "torus";
            o.mesh = std::make_shared<const core_geometry::mesh::Mesh>(torus);
            o.transform.translation = {60.0F + 110.0F * static_cast<float>(i), 40.0F, 0.0F};
            s.objects.push_back(std::move(o));
        }
        return s;
    }();
    return scene;
}

std::uint64_t triangles(const quorvel_app::scene::Scene& s) {
    std::uint64_t n = 0;
    for (const auto& o : s.objects) n += o.mesh->triangles.size();
    return n;
}

void tally_kept(benchmark::State& state) {
    const auto& scene = plate();
    summary::Slot slot;
    benchmark::DoNotOptimize(summary::tally(slot, scene));
    const std::uint64_t before = slot.counts;
    for (auto _ : state) benchmark::DoNotOptimize(summary::tally(slot, scene));
    state.counters["triangles"] = static_cast<double>(triangles(scene));
    state.counters["counts"] =
        static_cast<double>(slot.counts - before) / static_cast<double>(state.iterations());
}
BENCHMARK(tally_kept)->Unit(benchmark::kMicrosecond);

void tally_turned(benchmark::State& state) {
    quorvel_app::scene::Scene scene = plate();
    summary::Slot slot;
    benchmark::DoNotOptimize(summary::tally(slot, scene));
    const std::uint64_t before = slot.counts;
    bool turned = false;
    for (auto _ : state) {
        // A quarter turn about z and back again, one model each frame.
        turned = !turned;
        scene.objects[0].transform.rotation =
            turned ? core_geometry::math::Quat{0.0F, 0.0F, 0.70710677F, 0.70710677F}
                   : core_geometry::math::Quat{0.0F, 0.0F, 0.0F, 1.0F};
        benchmark::DoNotOptimize(summary::tally(slot, scene));
    }
    state.counters["triangles"] = static_cast<double>(triangles(scene));
    state.counters["counts"] =
        static_cast<double>(slot.counts - before) / static_cast<double>(state.iterations());
}
BENCHMARK(tally_turned)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
