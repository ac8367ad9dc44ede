// Surface extraction and assembly with blockers on the distance fields of a displaced
// torus of about 2 million triangles (100 x 30 x 100 mm, about 20,700 mm² of
// surface), at the voxel where the surface holds 7 million lattice cells,
// sqrt(area / 7e6) (about 0.054 mm). The fields are built once, outside the timing:
//   field 0  the cavity: band 2, iso -2 mm, budget 1,610,612,736 bytes
//   field 1  the relief's field: iso 0, band 0.5 mm / voxel + 2, no budget
// Benchmarks (arguments: field or nothing, then threads):
//   extract/field:F/threads:T   `extract::extract` of field F, then once more step by
//                               step (the same loop: tiles to mesh, parallel tile
//                               meshing per layer, the join of each layer, the finish)
//                               to attribute the time; `join_s` is the serial join
//                               (`Joiner::join` + `close_layer` + `finish`)
//   blocked/threads:T           `hollow::blocked` on field 0 with 50 balls of radius
//                               2 mm centred 2 mm under the surface, spread over the
//                               torus (one every 7.2 degrees round the ring, the angle
//                               round the tube stepping by the golden angle)
// Run one case per process, so that the field built is the case's own:
//   bench_volume_extract --benchmark_filter='extract/field:0/threads:8'
// Memory: `rss_before_mib` is the resident memory with the mesh, its tree and the
// field in place; the process's high-water mark is reset just before the timed
// call (/proc/self/clear_refs), so `step_peak_mib` is what the call itself took at its
// peak over that; `peak_rss_mib` is the process's peak so far (the field build
// included).

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <span>
#include <vector>

#include "bench_util.hpp"
#include "core_geometry/bvh.hpp"
#include "core_volume/build.hpp"
#include "core_volume/extract.hpp"
#include "core_volume/hollow.hpp"
#include "procedural.hpp"

namespace {

using core_geometry::mesh::Mesh;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBudget = 1'610'612'736;
constexpr double kMib = 1048576.0;
constexpr int kSetupThreads = 8;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sets the process's resident high-water mark to its present resident memory.
bool reset_high_water() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// The resident high-water mark (VmHWM) in MiB, or 0 when it cannot be read.
double high_water_mib() {
    double kib = 0.0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) {
                kib = std::strtod(line + 6, nullptr);
                break;
            }
        }
        std::fclose(f);
    }
    return kib / 1024.0;
}

core_volume::build::FieldSettings settings_for(std::int64_t which, double area_mm2) {
    const auto fine = static_cast<float>(std::sqrt(area_mm2 / 7'000'000.0));
    if (which == 0) return {.budget_bytes = kBudget, .voxel_mm = fine, .band = 2.0F, .iso_mm = -2.0F};
    return {.budget_bytes = 0, .voxel_mm = fine, .band = 0.5F / fine + 2.0F, .iso_mm = 0.0F};
}

struct Built {
    core_volume::sdf::Sdf field;
    double build_s = 0.0;
    bool ok = false;
};

// Field `which` of the model, built once per process on 8 threads.
const Built& field_of(std::int64_t which) {
    static Built fields[2];
    static bool made[2] = {false, false};
    Built& out = fields[which];
    if (!made[which]) {
        made[which] = true;
        const bench::TorusModel& m = bench::two_million_torus();
        const core_volume::build::FieldSettings settings = settings_for(which, m.area_mm2);
        tbb::task_arena arena(kSetupThreads);
        const auto start = Clock::now();
        auto built = arena.execute([&] { return core_volume::build::build(m.mesh, m.bvh, settings); });
        out.build_s = since(start);
        if (built) {
            out.field = std::move(*built);
            out.ok = true;
        }
    }
    return out;
}

// The steps of one extraction, timed apart; the loop is that of `extract::extract`.
struct Steps {
    double tiles_s = 0.0;   // meshed_tiles
    double mesh_s = 0.0;    // read_block + mesh_tile of every layer, in parallel
    double join_s = 0.0;    // Joiner::join + close_layer of every layer, and finish
    double finish_s = 0.0;  // of which finish
    std::size_t tiles = 0;
    std::size_t layers = 0;
    std::size_t vertices = 0;
    std::size_t triangles = 0;
};

Steps extract_in_steps(const core_volume::sdf::Sdf& field) {
    namespace ex = core_volume::extract;
    Steps steps;
    auto start = Clock::now();
    const std::vector<core_volume::sdf::TileKey> tiles = ex::meshed_tiles(field);
    steps.tiles_s = since(start);
    steps.tiles = tiles.size();

    ex::Joiner joiner;
    joiner.reserve(tiles.size() * 8, tiles.size() * 16);
    std::vector<ex::TilePart> parts;
    const float voxel_mm = field.voxel_mm;
    for (std::size_t begin = 0; begin < tiles.size();) {
        const std::int32_t z = tiles[begin].z;
        std::size_t end = begin;
        while (end < tiles.size() && tiles[end].z == z) ++end;
        const std::size_t count = end - begin;
        if (parts.size() < count) parts.resize(count);

        start = Clock::now();
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 2), [&](const tbb::blocked_range<std::size_t>& r) {
            ex::Block block;
            ex::CutTable cuts;
            for (std::size_t n = r.begin(); n != r.end(); ++n) {
                ex::read_block(field, tiles[begin + n], block);
                ex::mesh_tile(block, tiles[begin + n], voxel_mm, parts[n], cuts);
            }
        });
        steps.mesh_s += since(start);

        start = Clock::now();
        joiner.join(std::span<const ex::TilePart>(parts.data(), count));
        joiner.close_layer(z);
        steps.join_s += since(start);
        ++steps.layers;
        begin = end;
    }
    start = Clock::now();
    const Mesh mesh = std::move(joiner).finish();
    steps.finish_s = since(start);
    steps.join_s += steps.finish_s;
    steps.vertices = mesh.positions.size();
    steps.triangles = mesh.triangles.size();
    return steps;
}

void extract_field(benchmark::State& state) {
    const std::int64_t which = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    const Built& built = field_of(which);
    if (!built.ok) {
        state.SkipWithError("the field build failed");
        return;
    }
    const core_volume::sdf::Sdf& field = built.field;
    tbb::task_arena arena(threads);

    const double rss_before = bench::rss_mib();
    const bool reset = reset_high_water();
    double seconds = 0.0;
    std::size_t vertices = 0;
    std::size_t triangles = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Mesh mesh = arena.execute([&] { return core_volume::extract::extract(field); });
        seconds += since(start);
        vertices = mesh.positions.size();
        triangles = mesh.triangles.size();
        benchmark::DoNotOptimize(mesh);
    }
    const double step_peak = high_water_mib() - rss_before;
    const double peak = bench::peak_rss_mib();

    const auto start = Clock::now();
    const Steps steps = arena.execute([&] { return extract_in_steps(field); });
    const double stepped_s = since(start);

    auto& c = state.counters;
    c["seconds"] = seconds;
    c["stepped_s"] = stepped_s;
    c["tiles_s"] = steps.tiles_s;
    c["mesh_s"] = steps.mesh_s;
    c["join_s"] = steps.join_s;
    c["finish_s"] = steps.finish_s;
    c["join_share"] = stepped_s > 0.0 ? steps.join_s / stepped_s : 0.0;
    c["stored_tiles"] = static_cast<double>(field.tiles.size());
    c["meshed_tiles"] = static_cast<double>(steps.tiles);
    c["skirt_tiles"] = static_cast<double>(steps.tiles) - static_cast<double>(field.tiles.size());
    c["layers"] = static_cast<double>(steps.layers);
    c["vertices"] = static_cast<double>(vertices);
    c["triangles"] = static_cast<double>(triangles);
    c["same_mesh_size"] = (steps.vertices == vertices && steps.triangles == triangles) ? 1.0 : 0.0;
    c["voxel_mm"] = field.voxel_mm;
    c["field_build_s"] = built.build_s;
    c["rss_before_mib"] = rss_before;
    if (reset) c["step_peak_mib"] = step_peak;
    c["peak_rss_mib"] = peak;
}

// 50 balls of radius 2 mm centred 2 mm under the torus's surface (the torus of
// `bench::displaced_torus`: ring radius 35 mm, tube radius 15 mm with its ripple,
// centre at z = 50 mm, axis along y).
std::vector<core_volume::hollow::Blocker> balls() {
    constexpr double major = 35.0, minor = 15.0, centre_z = 50.0, depth = 2.0;
    constexpr int count = 50;
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    std::vector<core_volume::hollow::Blocker> out;
    out.reserve(count);
    for (int k = 0; k < count; ++k) {
        const double u = 2.0 * std::numbers::pi * k / count;
        const double v = golden * k;
        const double r = minor * (1.0 + 0.04 * std::sin(7.0 * u) * std::sin(5.0 * v)) - depth;
        const double ring = major + r * std::cos(v);
        const core_geometry::math::Vec3 p{static_cast<float>(ring * std::cos(u)), static_cast<float>(r * std::sin(v)),
                                          static_cast<float>(centre_z + ring * std::sin(u))};
        out.push_back({.from = p, .to = p, .radius_mm = 2.0F});
    }
    return out;
}

void blocked_field(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const Built& built = field_of(0);
    if (!built.ok) {
        state.SkipWithError("the field build failed");
        return;
    }
    const core_volume::sdf::Sdf& field = built.field;
    const std::vector<core_volume::hollow::Blocker> capsules = balls();
    tbb::task_arena arena(threads);

    const double rss_before = bench::rss_mib();
    const bool reset = reset_high_water();
    double seconds = 0.0;
    std::size_t tiles = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        core_volume::sdf::Sdf out = arena.execute([&] { return core_volume::hollow::blocked(field, capsules); });
        seconds += since(start);
        tiles = out.tiles.size();
        benchmark::DoNotOptimize(out);
    }
    const double step_peak = high_water_mib() - rss_before;

    auto& c = state.counters;
    c["seconds"] = seconds;
    c["blockers"] = static_cast<double>(capsules.size());
    c["stored_tiles"] = static_cast<double>(field.tiles.size());
    c["out_tiles"] = static_cast<double>(tiles);
    c["voxel_mm"] = field.voxel_mm;
    c["field_build_s"] = built.build_s;
    c["rss_before_mib"] = rss_before;
    if (reset) c["step_peak_mib"] = step_peak;
    c["peak_rss_mib"] = bench::peak_rss_mib();
}

BENCHMARK(extract_field)
    ->Name("extract")
    ->ArgNames({"field", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(blocked_field)
    ->Name("blocked")
    ->ArgNames({"threads"})
    ->Args({1})
    ->Args({8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
