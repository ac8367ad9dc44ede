// The import repair chain and the surface queries on a closed torus of about
// 2 million triangles given as an unwelded soup, as a binary STL gives it.
//   bench_geometry --benchmark_min_time=1
// Argument: threads.

#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <random>

#include "bench_util.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/orient.hpp"
#include "core_geometry/ray.hpp"
#include "core_geometry/repair.hpp"
#include "core_geometry/validate.hpp"
#include "core_geometry/weld.hpp"
#include "core_geometry/winding.hpp"
#include "procedural.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

// Used both by the timed weld and by `welded()`, so the other cases start from the same mesh that
// the `weld` and `repair_chain` cases produce.
constexpr float WELD_TOLERANCE = 0.00001F;

// The static local is made on the first call and kept for the whole process; later calls, whatever
// the thread count, get the same mesh by reference.
const Mesh& soup() {
    static const Mesh m = bench::soup(bench::torus_of(2'000'000));
    return m;
}

const Mesh& welded() {
    static const Mesh m = core_geometry::weld::weld(soup(), WELD_TOLERANCE).mesh;
    return m;
}

// Built over `welded()`, and queries take the mesh alongside the tree, so callers must pass
// `welded()` and no other mesh.
const core_geometry::bvh::Bvh& tree() {
    static const core_geometry::bvh::Bvh t = core_geometry::bvh::Bvh::build(welded());
    return t;
}

// Points in the torus's bounding box, grown by 5 mm.
std::vector<Vec3> random_points(std::size_t n, unsigned seed) {
    // A fixed seed repeats the same points on every run, which keeps the timings comparable.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(-55.0F, 55.0F), y(-20.0F, 20.0F), z(-5.0F, 105.0F);
    std::vector<Vec3> out(n);
    for (auto& p : out) p = {x(rng), y(rng), z(rng)};
    return out;
}

// Runs `f` once per iteration inside an arena of `state.range(0)` threads, which caps the parallel
// loops `f` starts. The arena is made before the timed loop.
template <class F>
void in_arena(benchmark::State& state, F&& f) {
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state) arena.execute(f);
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

void weld(benchmark::State& state) {
    in_arena(state, [] { benchmark::DoNotOptimize(core_geometry::weld::weld(soup(), WELD_TOLERANCE)); });
}

void remove_duplicates(benchmark::State& state) {
    // The arena is handled here rather than through `in_arena`, which has no place for untimed
    // work between iterations.
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // The call below edits its mesh in place, so each iteration needs a fresh copy; without
        // it, later iterations would find the duplicates already gone.
        Mesh m = welded();
        state.ResumeTiming();
        arena.execute([&] { benchmark::DoNotOptimize(core_geometry::repair::remove_duplicate_faces(m)); });
    }
}

void orient(benchmark::State& state) {
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh copy, since orienting changes the mesh and the next iteration must again find
        // faces to turn.
        Mesh m = welded();
        // Turn every seventh face around so that there is work to do.
        for (std::size_t i = 0; i < m.triangles.size(); i += 7) std::swap(m.triangles[i][1], m.triangles[i][2]);
        state.ResumeTiming();
        arena.execute([&] { benchmark::DoNotOptimize(core_geometry::orient::orient_outward(m)); });
    }
}

void diagnose(benchmark::State& state) {
    in_arena(state, [] { benchmark::DoNotOptimize(core_geometry::validate::diagnose(welded())); });
}

// The whole clean-up of an import: weld, duplicate faces, orientation, diagnosis.
void repair_chain(benchmark::State& state) {
    // The order matters: welding gives faces common vertex indices, which the later steps need to
    // match faces and neighbours, and the diagnosis then sees the repaired mesh.
    in_arena(state, [] {
        Mesh m = core_geometry::weld::weld(soup(), WELD_TOLERANCE).mesh;
        core_geometry::repair::remove_duplicate_faces(m);
        core_geometry::orient::orient_outward(m);
        benchmark::DoNotOptimize(core_geometry::validate::diagnose(m));
    });
}

void bvh_build(benchmark::State& state) {
    in_arena(state, [] { benchmark::DoNotOptimize(core_geometry::bvh::Bvh::build(welded())); });
}

void ray_casts(benchmark::State& state) {
    const auto origins = random_points(1'000'000, 1);
    // A seed other than that of the origins; with the same one, each target would equal its origin
    // and the ray direction would be zero.
    const auto targets = random_points(1'000'000, 2);
    // Fetched before the timed loop so that building the tree is not counted as ray casting.
    const auto& t = tree();
    in_arena(state, [&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, origins.size()), [&](const auto& r) {
            for (std::size_t i = r.begin(); i < r.end(); ++i) {
                const core_geometry::ray::Ray ray{origins[i], targets[i] - origins[i]};
                benchmark::DoNotOptimize(t.raycast(welded(), ray));
            }
        });
    });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1'000'000);
}

// Points within 2 mm of the surface, as hollowing and support placement ask.
std::vector<Vec3> near_surface(std::size_t n, unsigned seed) {
    const Mesh& m = welded();
    std::mt19937 rng(seed);
    // Both ends of this distribution are inclusive, hence the - 1. Faces are drawn with equal
    // chance whatever their area.
    std::uniform_int_distribution<std::size_t> face(0, m.triangles.size() - 1);
    std::uniform_real_distribution<float> unit(0.0F, 1.0F), off(-2.0F, 2.0F);
    std::vector<Vec3> out(n);
    for (auto& p : out) {
        const auto& t = m.triangles[face(rng)];
        float u = unit(rng), v = unit(rng);
        // Folds the unit square onto the triangle: u = 0.9, v = 0.6 sums to 1.5 and becomes 0.1,
        // 0.4, which lies inside.
        if (u + v > 1.0F) {
            u = 1.0F - u;
            v = 1.0F - v;
        }
        const Vec3 a = m.positions[t[0]], b = m.positions[t[1]], c = m.positions[t[2]];
        const Vec3 n3 = core_geometry::math::cross(b - a, c - a);
        const float len = core_geometry::math::length(n3);
        // Dividing by `len` makes the offset a distance in mm along the face normal: with n3 = (0,
        // 0, 4) and an offset of 1, the point moves 1 mm in z. A face without area has no normal,
        // so its point stays put instead of dividing by zero.
        p = a + (b - a) * u + (c - a) * v + (len > 0.0F ? n3 * (off(rng) / len) : Vec3{});
    }
    return out;
}

void closest_points(benchmark::State& state) {
    const auto points = near_surface(1'000'000, 3);
    const auto& t = tree();
    in_arena(state, [&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size()), [&](const auto& r) {
            for (std::size_t i = r.begin(); i < r.end(); ++i) benchmark::DoNotOptimize(t.closest(welded(), points[i]));
        });
    });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1'000'000);
}

void winding_queries(benchmark::State& state) {
    // Static, so the 1-thread and 8-thread runs share one structure, built ahead of the timed
    // loop.
    static const auto w = core_geometry::winding::Winding::build(welded());
    const auto points = random_points(100'000, 4);
    in_arena(state, [&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size()), [&](const auto& r) {
            for (std::size_t i = r.begin(); i < r.end(); ++i) benchmark::DoNotOptimize(w.at(welded(), points[i]));
        });
    });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100'000);
}

// Expands to the tail of a call chain, so it must follow `->`. Real time is measured because the
// work is spread over TBB workers, whose CPU time the main thread's clock would miss.
#define THREADS ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(weld)->THREADS;
BENCHMARK(remove_duplicates)->THREADS;
BENCHMARK(orient)->THREADS;
BENCHMARK(diagnose)->THREADS;
BENCHMARK(repair_chain)->THREADS;
BENCHMARK(bvh_build)->THREADS;
BENCHMARK(ray_casts)->THREADS;
BENCHMARK(closest_points)->THREADS;
BENCHMARK(winding_queries)->THREADS;

}  // namespace

BENCHMARK_MAIN();
