// The distance-field build on a displaced torus of about 2 million triangles
// (100 x 30 x 100 mm, about 20,700 mm² of surface), its tree built outside the
// timing. Cases:
//   0  cavity field: voxel 0.2 mm, band 2, iso -2 mm, budget 1,610,612,736 bytes
//   1  the same at the voxel where the surface holds 7 million lattice cells,
//      sqrt(area / 7e6) (about 0.054 mm)
//   2  relief field at that voxel: iso 0, band 0.5 mm / voxel + 2, no budget; the
//      estimate is reported against the 1.5 GiB the relief job would allow
// Arguments: case, threads. Run one case per process so that the peak memory is the
// case's own (the counter is the process's peak so far):
//   bench_volume_build --benchmark_filter='build/case:1/threads:8'
// The stage times are the build's own (`build::BuildStats`); `sweep_s` splits into
// `faces_s` (corner list), `seeds_s` (touched pairs and seeds), `waves_s` and
// `settle_s`; `resettled` counts the cells that settling swept again.
// `rss_before_mib` is the resident memory with the mesh and its tree in place;
// `build_peak_mib` = `peak_rss_mib` - `rss_before_mib` is what the build itself took
// at its peak, to be read against `estimate_mib`. `digest` is a 32-bit hash of the
// field (its tiles in key order with their samples, then its inside runs in column
// order): a change that makes the build faster must leave it as it was.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core_geometry/bvh.hpp"
#include "core_volume/build.hpp"
#include "procedural.hpp"

namespace {

using core_geometry::mesh::Mesh;

constexpr std::uint64_t kBudget = 1'610'612'736;
constexpr double kMib = 1048576.0;

// FNV-1a over the field's contents in an order that does not depend on hashing.
std::uint32_t digest_of(const core_volume::sdf::Sdf& field) {
    std::uint64_t h = 14695981039346656037ULL;
    const auto add = [&h](std::uint32_t word) {
        for (int b = 0; b < 4; ++b) {
            h ^= (word >> (8 * b)) & 0xFFU;
            h *= 1099511628211ULL;
        }
    };
    std::vector<std::size_t> order(field.tiles.size());
    for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
    const auto keys = field.tiles.keys();
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    for (const std::size_t n : order) {
        add(static_cast<std::uint32_t>(keys[n].x));
        add(static_cast<std::uint32_t>(keys[n].y));
        add(static_cast<std::uint32_t>(keys[n].z));
        for (const std::int16_t s : field.tiles.samples(n)) add(static_cast<std::uint16_t>(s));
    }
    std::vector<std::pair<core_volume::sdf::Column, const std::vector<core_volume::sdf::Run>*>> columns;
    for (const auto& [column, runs] : field.inside_runs) columns.emplace_back(column, &runs);
    std::ranges::sort(columns, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [column, runs] : columns) {
        add(static_cast<std::uint32_t>(column[0]));
        add(static_cast<std::uint32_t>(column[1]));
        for (const auto& run : *runs) {
            add(static_cast<std::uint32_t>(run.first));
            add(static_cast<std::uint32_t>(run.last));
        }
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

core_volume::build::FieldSettings settings_for(std::int64_t which, double area_mm2) {
    const auto fine = static_cast<float>(std::sqrt(area_mm2 / 7'000'000.0));
    switch (which) {
        case 0: return {.budget_bytes = kBudget, .voxel_mm = 0.2F, .band = 2.0F, .iso_mm = -2.0F};
        case 1: return {.budget_bytes = kBudget, .voxel_mm = fine, .band = 2.0F, .iso_mm = -2.0F};
        default: return {.budget_bytes = 0, .voxel_mm = fine, .band = 0.5F / fine + 2.0F, .iso_mm = 0.0F};
    }
}

void build_field(benchmark::State& state) {
    const bench::TorusModel& m = bench::two_million_torus();
    const std::int64_t which = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    const core_volume::build::FieldSettings settings = settings_for(which, m.area_mm2);
    tbb::task_arena arena(threads);

    const double rss_before = bench::rss_mib();
    const double peak_before = bench::peak_rss_mib();
    core_volume::build::BuildStats stats;
    double seconds = 0.0;
    std::uint32_t digest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto field = arena.execute(
            [&] { return core_volume::build::build(m.mesh, m.bvh, settings, {}, &stats); });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!field) {
            if (const auto* refused = field.error().get<core_volume::error::VolumeError::TooFine>()) {
                state.counters["needed_mib"] = static_cast<double>(refused->needed_bytes) / kMib;
                state.counters["fits_at_mm"] = refused->fits_at_mm;
            }
            state.SkipWithError(field.error().message().c_str());
        } else {
            digest = digest_of(*field);
        }
        benchmark::DoNotOptimize(field);
    }
    const double peak = bench::peak_rss_mib();

    auto& c = state.counters;
    c["seconds"] = seconds;
    c["digest"] = static_cast<double>(digest);
    c["signer_s"] = stats.signer_s;
    c["candidates_s"] = stats.candidates_s;
    c["flood_s"] = stats.flood_s;
    c["sweep_s"] = stats.sweep_s;
    c["faces_s"] = stats.faces_s;
    c["seeds_s"] = stats.seeds_s;
    c["waves_s"] = stats.waves_s;
    c["settle_s"] = stats.settle_s;
    c["seeded"] = static_cast<double>(stats.seeded);
    c["resettled"] = static_cast<double>(stats.resettled);
    c["fill_s"] = stats.fill_s;
    c["runs_s"] = stats.runs_s;
    c["voxel_mm"] = settings.voxel_mm;
    c["factor"] = stats.factor;
    c["candidates"] = static_cast<double>(stats.candidates);
    c["visited"] = static_cast<double>(stats.visited);
    c["waves"] = static_cast<double>(stats.waves);
    c["retained"] = static_cast<double>(stats.retained);
    c["coarse_cells"] = static_cast<double>(stats.coarse_cells);
    c["stored"] = static_cast<double>(stats.stored);
    c["estimate_mib"] = static_cast<double>(stats.estimate_bytes) / kMib;
    c["estimate_of_1_5_gib"] = static_cast<double>(stats.estimate_bytes) / static_cast<double>(kBudget);
    c["rss_before_mib"] = rss_before;
    c["peak_before_mib"] = peak_before;
    c["peak_rss_mib"] = peak;
    c["build_peak_mib"] = peak - rss_before;
    if (stats.estimate_bytes != 0) {
        c["build_peak_over_estimate"] = (peak - rss_before) * kMib / static_cast<double>(stats.estimate_bytes);
    }
    c["area_mm2"] = m.area_mm2;
    c["triangles"] = static_cast<double>(m.mesh.triangles.size());
}

BENCHMARK(build_field)
    ->Name("build")
    ->ArgNames({"case", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
