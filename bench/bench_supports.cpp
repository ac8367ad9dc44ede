// The support road on a realistic model: the procedural torus at about 1 million
// triangles, lifted 5 mm, with about 2,000 contacts on its undersides (found by
// casting rays up from a grid under it and keeping every downward face they enter),
// and the medium profile with branching, bracing and a raft. `stand_under` times the
// engine's whole standing of the same torus instead: the contact search over layers
// of 0.05 mm, then columns, growth and meshing.
//   bench_supports --benchmark_min_time=1
// Arguments: threads.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <memory>
#include <vector>

#include "bench_util.hpp"
#include "core_engine/stand.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/ray.hpp"
#include "core_supports/branch.hpp"
#include "core_supports/column.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/preview.hpp"
#include "procedural.hpp"

namespace {

using core_geometry::math::Vec3;
using core_supports::column::SupportPoint;
using printer_profiles::support::SupportProfile;

constexpr float LIFT_MM = 5.0F;
constexpr float GRID_MM = 1.2F;

struct Plate {
    core_supports::column::PlacedModel model;
    std::vector<SupportPoint> points;
    std::vector<SupportProfile> profiles;
};

// Every face a vertical ray enters from below (its normal points down) is a contact.
std::vector<SupportPoint> contacts_under(const core_supports::column::PlacedModel& model) {
    std::vector<SupportPoint> points;
    const auto& m = *model.mesh;
    Vec3 lo = m.positions.front();
    Vec3 hi = lo;
    for (const Vec3& p : m.positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    for (float y = lo.y + GRID_MM / 2; y < hi.y; y += GRID_MM) {
        for (float x = lo.x + GRID_MM / 2; x < hi.x; x += GRID_MM) {
            Vec3 origin{x, y, 0.0F};
            for (int k = 0; k < 16; ++k) {
                auto hit = core_geometry::ray::raycast_placed(m, *model.bvh, model.placement,
                                                              {origin, Vec3{0.0F, 0.0F, 1.0F}});
                if (!hit) break;
                if (hit->normal.z < -0.5F) points.push_back({hit->point, 0});
                origin = hit->point + Vec3{0.0F, 0.0F, 0.01F};
            }
        }
    }
    return points;
}

const Plate& plate() {
    static const Plate p = [] {
        Plate out;
        auto mesh = bench::torus_of(1'000'000);
        for (Vec3& v : mesh.positions) v.z += LIFT_MM;
        auto shared = std::make_shared<const core_geometry::mesh::Mesh>(std::move(mesh));
        out.model.mesh = shared;
        out.model.bvh = std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*shared));
        out.points = contacts_under(out.model);
        SupportProfile medium = SupportProfile::medium();
        medium.branching.enabled = true;
        medium.bracing.enabled = true;
        medium.raft.enabled = true;
        out.profiles = {medium};
        return out;
    }();
    return p;
}

void set_counters(benchmark::State& state, const Plate& p) {
    state.counters["contacts"] = static_cast<double>(p.points.size());
    state.counters["triangles"] = static_cast<double>(p.model.mesh->triangles.size());
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

void columns(benchmark::State& state) {
    const Plate& p = plate();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        arena.execute([&] {
            auto cols = core_supports::column::columns(p.points, p.model, p.profiles);
            benchmark::DoNotOptimize(cols.data());
        });
    }
    set_counters(state, p);
}

void grow(benchmark::State& state) {
    const Plate& p = plate();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    const auto cols = arena.execute([&] { return core_supports::column::columns(p.points, p.model, p.profiles); });
    std::size_t trees = 0;
    for (auto _ : state) {
        arena.execute([&] {
            auto grown = core_supports::branch::grow(cols, p.model, p.profiles);
            trees = grown.size();
            benchmark::DoNotOptimize(grown.data());
        });
    }
    state.counters["trees"] = static_cast<double>(trees);
    set_counters(state, p);
}

void mesh_groups(benchmark::State& state) {
    const Plate& p = plate();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    const auto trees = arena.execute([&] {
        auto cols = core_supports::column::columns(p.points, p.model, p.profiles);
        return core_supports::branch::grow(cols, p.model, p.profiles);
    });
    std::size_t triangles = 0;
    for (auto _ : state) {
        arena.execute([&] {
            auto meshes = core_supports::mesher::mesh_groups(trees, p.model, p.profiles);
            triangles = meshes.empty() ? 0 : meshes.front().triangles.size();
            benchmark::DoNotOptimize(meshes.data());
        });
    }
    state.counters["support_triangles"] = static_cast<double>(triangles);
    set_counters(state, p);
}

// The whole road a rebuild takes: columns, growth and meshing.
void road(benchmark::State& state) {
    const Plate& p = plate();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        arena.execute([&] {
            auto cols = core_supports::column::columns(p.points, p.model, p.profiles);
            auto trees = core_supports::branch::grow(cols, p.model, p.profiles);
            auto meshes = core_supports::mesher::mesh_groups(trees, p.model, p.profiles);
            benchmark::DoNotOptimize(meshes.data());
        });
    }
    set_counters(state, p);
}

// The ghost under the pointer: one contact, every frame.
void preview(benchmark::State& state) {
    const Plate& p = plate();
    const Vec3 contact = p.points[p.points.size() / 2].contact;
    for (auto _ : state) {
        auto ghost = core_supports::preview::preview(p.model, contact, 0, p.profiles);
        benchmark::DoNotOptimize(&ghost);
    }
    set_counters(state, p);
}

// The engine's standing of the torus on supports, from the bare mesh to the support
// mesh. `stand_under` lifts the mesh it is given, so each iteration gets a fresh copy
// made with the clock stopped.
void stand_under(benchmark::State& state) {
    const Plate& p = plate();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    constexpr float LAYER_MM = 0.05F;
    core_engine::stand::Stand last;
    for (auto _ : state) {
        state.PauseTiming();
        core_geometry::mesh::Mesh mesh = *p.model.mesh;
        core_geometry::mesh::SharedMesh shell;
        state.ResumeTiming();
        arena.execute([&] {
            auto stood = core_engine::stand::stand_under(mesh, shell, p.profiles.front(), LAYER_MM);
            if (!stood) {
                state.SkipWithError(stood.error().message().c_str());
                return;
            }
            last = std::move(*stood);
        });
        benchmark::DoNotOptimize(last.supports.triangles.data());
    }
    state.counters["found_contacts"] = static_cast<double>(last.contacts.size());
    state.counters["carried"] = static_cast<double>(last.carried);
    state.counters["trees"] = static_cast<double>(last.trees);
    state.counters["support_triangles"] = static_cast<double>(last.supports.triangles.size());
    set_counters(state, p);
}

BENCHMARK(columns)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(grow)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mesh_groups)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(road)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stand_under)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(preview)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
