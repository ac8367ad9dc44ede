// Support placement on a realistic model: the procedural torus at about 1 million
// triangles, 100 mm tall and standing on edge, lifted 5 mm, with a few small blocks
// floating beside it, sliced at 0.05 mm (about 2,100 layers).
//   bench_placement --benchmark_min_time=1
//  - search: the contact search over every layer (threads 1 and 8);
//  - fill: the fill of a painted patch of 20,000 faces of its underside;
//  - scan: the trapped-resin scan over the layers of the torus hollowed (a copy shrunk
//    about its centre and turned inward appended), on its 0.1 mm grid.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "bench_util.hpp"
#include "core_geometry/topology.hpp"
#include "core_slicer/engine.hpp"
#include "core_supports/generate.hpp"
#include "core_supports/low.hpp"
#include "core_supports/project.hpp"
#include "core_supports/region.hpp"
#include "core_supports/trapped.hpp"
#include "procedural.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

constexpr float LAYER_MM = 0.05F;
constexpr float LIFT_MM = 5.0F;

Mesh block(Vec3 lo, float side) {
    Mesh m;
    const Vec3 hi = lo + Vec3{side, side, side};
    m.positions = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                   {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                   {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    return m;
}

Mesh lifted_torus() {
    Mesh m = bench::torus_of(1'000'000);
    for (Vec3& v : m.positions) v.z += LIFT_MM;
    return m;
}

struct Search {
    Mesh mesh;
    std::vector<core_slicer::layer::Layer> layers;
    std::vector<Vec3> low;
};

const Search& search_plate() {
    static const Search s = [] {
        Search out;
        out.mesh = lifted_torus();
        for (int i = 0; i < 4; ++i) out.mesh.append(block({60.0F, -2.0F + 3.0F * i, 20.0F + 15.0F * i}, 1.0F + i));
        auto sliced = core_slicer::engine::PlaneSliceEngine{}.slice(out.mesh, {LAYER_MM, 1});
        if (sliced) out.layers = std::move(sliced->layers);
        out.low = core_supports::low::low_points(out.mesh, {});
        return out;
    }();
    return s;
}

void search(benchmark::State& state) {
    const Search& s = search_plate();
    const auto profile = printer_profiles::support::SupportProfile::medium();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    std::size_t points = 0;
    for (auto _ : state) {
        arena.execute([&] {
            auto found = core_supports::generate::generate_supports(s.layers, profile, {}, s.low, LAYER_MM, nullptr,
                                                                    [](std::size_t) { return true; });
            points = found.size();
            benchmark::DoNotOptimize(found.data());
        });
    }
    state.counters["layers"] = static_cast<double>(s.layers.size());
    state.counters["contacts"] = static_cast<double>(points);
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

void fill(benchmark::State& state) {
    static const Mesh mesh = lifted_torus();
    static const auto adjacency = core_geometry::topology::Adjacency::of(mesh);
    // The 20,000 faces lowest on the model: a patch of its underside.
    static const core_supports::region::Region painted = [] {
        std::vector<std::uint32_t> order(mesh.triangles.size());
        std::iota(order.begin(), order.end(), 0U);
        const auto low_z = [](const auto& t) {
            return std::min({mesh.positions[t[0]].z, mesh.positions[t[1]].z, mesh.positions[t[2]].z});
        };
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return low_z(mesh.triangles[a]) < low_z(mesh.triangles[b]);
        });
        core_supports::region::Region r;
        for (std::size_t i = 0; i < 20'000; ++i) r.set(order[i], true);
        return r;
    }();
    const core_supports::project::ProjectSettings settings{.infill_spacing_mm = 3.0F, .border_spacing_mm = 2.0F};
    std::size_t points = 0;
    for (auto _ : state) {
        auto found = core_supports::project::project({}, painted, adjacency, mesh, settings, {}, 45.0F, nullptr);
        points = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["painted_faces"] = static_cast<double>(painted.faces().size());
    state.counters["points"] = static_cast<double>(points);
}

struct Hollow {
    std::vector<core_slicer::layer::Layer> layers;
    Vec3 min;
    Vec3 max;
};

const Hollow& hollow_plate() {
    static const Hollow h = [] {
        Hollow out;
        Mesh outer = lifted_torus();
        Vec3 lo = outer.positions.front();
        Vec3 hi = lo;
        for (const Vec3& v : outer.positions) {
            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
        }
        // The cavity: every vertex drawn 30 % of the way towards the tube's centre
        // line (a circle of radius R in the xz plane about the middle, the ring's
        // tube being half the box's y extent thick), so the inner skin keeps a wall
        // of about 4.5 mm everywhere.
        const Vec3 c = (lo + hi) * 0.5F;
        const float r_tube = (hi.y - lo.y) * 0.5F;
        const float r_ring = (hi.x - lo.x) * 0.5F - r_tube;
        Mesh inner = outer;
        for (Vec3& v : inner.positions) {
            const Vec3 d = v - c;
            const float rho = std::sqrt(d.x * d.x + d.z * d.z);
            const Vec3 on_line = rho > 0.0F ? c + Vec3{d.x, 0.0F, d.z} * (r_ring / rho) : c;
            v = on_line + (v - on_line) * 0.7F;
        }
        for (auto& t : inner.triangles) std::swap(t[1], t[2]);
        outer.append(inner);
        auto sliced = core_slicer::engine::PlaneSliceEngine{}.slice(outer, {LAYER_MM, 1});
        if (sliced) out.layers = std::move(sliced->layers);
        out.min = lo;
        out.max = hi;
        return out;
    }();
    return h;
}

void scan(benchmark::State& state) {
    const Hollow& h = hollow_plate();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    std::size_t pockets = 0;
    for (auto _ : state) {
        arena.execute([&] {
            auto trap = core_supports::trapped::TrapScan::around(h.min, h.max, LAYER_MM);
            for (const auto& layer : h.layers) trap.push(layer);
            pockets = trap.pockets().size();
        });
    }
    state.counters["layers"] = static_cast<double>(h.layers.size());
    state.counters["pockets"] = static_cast<double>(pockets);
    state.counters["ms_per_layer"] = benchmark::Counter(
        static_cast<double>(h.layers.size()) / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

BENCHMARK(search)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fill)->Unit(benchmark::kMillisecond);
BENCHMARK(scan)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
