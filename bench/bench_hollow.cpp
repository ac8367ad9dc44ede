// Hollowing a displaced torus of about 2 million triangles (100 x 30 x 100 mm, about
// 20,700 mm² of surface), its tree built outside the timing: `hollow::cavity_field`
// then `hollow::carve`, wall 2 mm, budget `build::MEMORY_BUDGET_BYTES`, sign mode
// Auto, identity placement, no blockers. Cases:
//   0  Internal, precision 0.5, no infill
//   1  Internal, precision 0.5, grid of 5 mm at density 0.15
//   2  Internal, precision 0.5, hive of 5 mm at density 0.15
//   3  Internal, precision 1, no infill
//   4  Internal, precision 1, grid of 5 mm at density 0.15
//   5  Internal, precision 1, hive of 5 mm at density 0.15
//   6  External (the mould), precision 0.5
// Arguments: case, threads. Run one case per process so that the peak memory is the
// case's own:
//   bench_hollow --benchmark_filter='hollow/case:0/threads:8'
// `seconds` = `cavity_s` + `carve_s`, the two calls as the program makes them.
// `peak_rss_mib` is the process's peak once carving is done (mesh and tree
// included). Carving reports no stage times, so after the timed calls the stages are
// run again on their own on the same field and timed: `shells_s`
// (`shells::outer_shells`, a part of `cavity_s`; the rest of it is the field build),
// `extract_s` (`extract::extract`) and `lattice_s` (`infill::lattice`);
// `assembly_s` = `carve_s` - `extract_s` - `lattice_s` is what carving spends on
// the rest (volume, flipped copy, joining the meshes).
//
// `relief` presses a tiled picture (a 64 x 64 checker of grey steps, tiled every
// 10 mm) 0.5 mm deep into the same torus with `relief::press_tiled`, budget
// `build::MEMORY_BUDGET_BYTES`; cases: precision 0.5 and 1; arguments: case, threads:
//   bench_hollow --benchmark_filter='relief/precision:0/threads:8'

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "bench_util.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_volume/budget.hpp"
#include "core_volume/extract.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/infill.hpp"
#include "core_volume/relief.hpp"
#include "core_volume/shells.hpp"
#include "procedural.hpp"

namespace {

using core_geometry::mesh::Mesh;
using core_volume::hollow::HollowMode;
using core_volume::infill::InfillPattern;
using core_volume::infill::InfillSettings;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

core_volume::hollow::HollowParams params_for(std::int64_t which) {
    core_volume::hollow::HollowParams p;
    p.budget_bytes = core_volume::build::MEMORY_BUDGET_BYTES;
    p.thickness_mm = 2.0F;
    p.precision = which >= 3 && which <= 5 ? 1.0F : 0.5F;
    p.mode = which == 6 ? HollowMode::External : HollowMode::Internal;
    p.sign_mode = core_volume::sign::SignMode::Auto;
    switch (which % 3) {
        case 1: p.infill = InfillSettings{.pattern = InfillPattern::Grid, .size_mm = 5.0F, .density = 0.15F}; break;
        case 2: p.infill = InfillSettings{.pattern = InfillPattern::Hive, .size_mm = 5.0F, .density = 0.15F}; break;
        default: break;
    }
    return p;
}

void hollow_model(benchmark::State& state) {
    const bench::TorusModel& m = bench::two_million_torus();
    const std::int64_t which = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    const core_volume::hollow::HollowParams params = params_for(which);
    const core_geometry::math::Mat3 identity = core_geometry::math::Mat3::identity();
    tbb::task_arena arena(threads);

    const double peak_before = bench::peak_rss_mib();
    double cavity_s = 0.0;
    double carve_s = 0.0;
    std::optional<core_volume::hollow::CavityField> cavity;
    std::size_t triangles = 0;
    std::size_t vertices = 0;
    float cavity_mm3 = 0.0F;
    for (auto _ : state) {
        auto start = Clock::now();
        auto made = arena.execute([&] { return core_volume::hollow::cavity_field(m.mesh, m.bvh, params, identity, {}); });
        cavity_s += since(start);
        if (!made) {
            state.SkipWithError(made.error().message().c_str());
            return;
        }
        start = Clock::now();
        auto carved = arena.execute(
            [&] { return core_volume::hollow::carve(m.mesh, *made, params.blockers, params.infill, {}); });
        carve_s += since(start);
        if (!carved) {
            state.SkipWithError(carved.error().message().c_str());
            return;
        }
        triangles = carved->mesh.triangles.size();
        vertices = carved->mesh.positions.size();
        cavity_mm3 = carved->cavity_mm3;
        benchmark::DoNotOptimize(carved);
        cavity = std::move(*made);
    }
    const double peak = bench::peak_rss_mib();

    // The stages again, each on its own, on the same field.
    auto start = Clock::now();
    const auto shells = arena.execute([&] { return core_volume::shells::outer_shells(m.mesh); });
    const double shells_s = since(start);
    benchmark::DoNotOptimize(shells);

    start = Clock::now();
    const Mesh surface = arena.execute([&] { return core_volume::extract::extract(cavity->field); });
    const double extract_s = since(start);
    const std::size_t meshed = arena.execute([&] { return core_volume::extract::meshed_tiles(cavity->field).size(); });

    double lattice_s = 0.0;
    std::size_t lattice_triangles = 0;
    if (params.infill && params.mode == HollowMode::Internal) {
        start = Clock::now();
        auto lattice = arena.execute([&] {
            return core_volume::infill::lattice(cavity->field, *params.infill, cavity->thickness_mm,
                                                cavity->precision, cavity->budget_bytes);
        });
        lattice_s = since(start);
        if (lattice) lattice_triangles = lattice->triangles.size();
    }

    auto& c = state.counters;
    c["seconds"] = cavity_s + carve_s;
    c["cavity_s"] = cavity_s;
    c["carve_s"] = carve_s;
    c["shells_s"] = shells_s;
    c["field_s"] = cavity_s - shells_s;
    c["extract_s"] = extract_s;
    c["lattice_s"] = lattice_s;
    c["assembly_s"] = carve_s - extract_s - lattice_s;
    c["precision"] = params.precision;
    c["voxel_mm"] = cavity->voxel_mm;
    c["coarsened"] = cavity->coarsened ? 1.0 : 0.0;
    c["stored_tiles"] = static_cast<double>(cavity->field.tiles.size());
    c["meshed_tiles"] = static_cast<double>(meshed);
    c["cavity_mm3"] = cavity_mm3;
    c["surface_triangles"] = static_cast<double>(surface.triangles.size());
    c["lattice_triangles"] = static_cast<double>(lattice_triangles);
    c["triangles"] = static_cast<double>(triangles);
    c["vertices"] = static_cast<double>(vertices);
    c["peak_before_mib"] = peak_before;
    c["peak_rss_mib"] = peak;
}

BENCHMARK(hollow_model)
    ->Name("hollow")
    ->ArgNames({"case", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void relief_model(benchmark::State& state) {
    const bench::TorusModel& m = bench::two_million_torus();
    const float precision = state.range(0) == 0 ? 0.5F : 1.0F;
    tbb::task_arena arena(static_cast<int>(state.range(1)));

    core_geometry::uv::Heightmap picture;
    picture.width = 64;
    picture.height = 64;
    picture.values.resize(picture.width * picture.height);
    for (std::size_t r = 0; r < picture.height; ++r) {
        for (std::size_t c = 0; c < picture.width; ++c) {
            picture.values[r * picture.width + c] = static_cast<float>((r / 8 + c / 8) % 4) / 3.0F;
        }
    }
    const core_volume::relief::ReliefSettings settings{core_volume::build::MEMORY_BUDGET_BYTES, 0.5F, precision};

    const double peak_before = bench::peak_rss_mib();
    std::optional<core_volume::relief::Relief> result;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        arena.execute([&] {
            auto pressed = core_volume::relief::press_tiled(m.mesh, m.bvh, settings, picture, 10.0F, 0.0F);
            if (!pressed) {
                state.SkipWithError(pressed.error().message().c_str());
                return;
            }
            result = std::move(*pressed);
        });
        seconds = since(start);
        state.SetIterationTime(seconds);
    }
    if (!result) return;
    auto& c = state.counters;
    c["seconds"] = seconds;
    c["voxel_mm"] = result->voxel_mm;
    c["coarsened"] = result->coarsened ? 1.0 : 0.0;
    c["triangles"] = static_cast<double>(result->mesh.triangles.size());
    c["peak_before_mib"] = peak_before;
    c["peak_rss_mib"] = bench::peak_rss_mib();
}

BENCHMARK(relief_model)
    ->Name("relief")
    ->ArgNames({"precision", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
