// The island-birth count of the print trial at a 12K panel's real resolution (11520 x
// 5120 pixels of 0.019 x 0.024 mm, the panel of a Saturn 4 Ultra class printer) and
// 0.05 mm layers: a plate of about 1,000,000 triangles, a slab with a grid of small
// cones hanging point down 5 mm above it, 8 mm apart, every tip one birth.
//   bench_islands --benchmark_filter='births/threads:8'
// Argument: threads. Counters: `seconds`, the whole count per call; `points_ms`,
// `filing_ms`, `probing_ms` and `confirming_ms`, the stages called one by one (birth
// points and their thinning; the mask and the filing; the probes; settling and the
// confirmation); `tips`, the cones made; `births`, the count.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <limits>
#include <utility>
#include <vector>

#include "bench_util.hpp"
#include "core_engine/run.hpp"
#include "core_engine/trial/islands.hpp"
#include "core_engine/trial/islands/births.hpp"
#include "core_slicer/windows.hpp"
#include "procedural.hpp"

namespace {

namespace islands = core_engine::trial::islands;

constexpr std::uint32_t kWidth = 11520;
constexpr std::uint32_t kHeight = 5120;
constexpr float kPitchX = 0.019F;
constexpr float kPitchY = 0.024F;

struct Plate {
    core_engine::run::Run run;
    core_geometry::mesh::Mesh model;
    std::uint32_t tips = 0;
};

const Plate& plate() {
    static const Plate p = [] {
        Plate out;
        bench::ConeGrid grid = bench::hanging_cone_grid(static_cast<float>(kWidth) * kPitchX,
                                                        static_cast<float>(kHeight) * kPitchY, 1'000'000, 8.0F);
        out.tips = grid.tips;
        out.model = grid.mesh;
        out.run.solid = core_slicer::solid::Solid(std::move(grid.mesh));
        auto w = core_slicer::windows::Windows::under(out.run.solid.mesh, 0.05F, 1, 64,
                                                      std::numeric_limits<float>::quiet_NaN());
        if (!w) {
            std::fprintf(stderr, "bench_islands: %s\n", w.error().message().c_str());
            std::exit(1);
        }
        out.run.windows = std::move(*w);
        auto& r = out.run.raster;
        r.pitch_x_mm = kPitchX;
        r.pitch_y_mm = kPitchY;
        r.width_px = kWidth;
        r.height_px = kHeight;
        r.grey_levels = 8;
        return out;
    }();
    return p;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void births(benchmark::State& state) {
    const Plate& p = plate();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    double seconds = 0, points = 0, filing = 0, probing = 0, confirming = 0;
    std::uint64_t count = 0, staged = 0;
    std::size_t iterations = 0;
    for (auto _ : state) {
        const bool ok = arena.execute([&] {
            auto start = std::chrono::steady_clock::now();
            const auto n = islands::islands_born(p.run, p.model);
            seconds += since(start);
            if (!n) return false;
            count = *n;

            // The same stages one by one.
            start = std::chrono::steady_clock::now();
            const islands::Probe probe = islands::Probe::of(p.run);
            const auto kept = islands::thinned(probe, islands::births::candidates(p.model));
            points += since(start);
            start = std::chrono::steady_clock::now();
            const islands::Filed filed = islands::filed_for(probe, kept, p.run.solid.mesh);
            filing += since(start);
            start = std::chrono::steady_clock::now();
            auto found = islands::probed(probe, kept, filed, p.run.solid.mesh);
            probing += since(start);
            if (!found) return false;
            start = std::chrono::steady_clock::now();
            const auto settled = islands::settled(probe, std::move(*found));
            const auto confirmed = settled.empty() ? std::expected<std::uint64_t, core_engine::error::EngineError>(0)
                                                   : probe.confirmed(settled, p.run.solid);
            confirming += since(start);
            if (!confirmed) return false;
            staged = *confirmed;
            return true;
        });
        if (!ok) {
            state.SkipWithError("island count failed");
            break;
        }
        ++iterations;
    }
    const double k = iterations == 0 ? 1.0 : static_cast<double>(iterations);
    state.counters["seconds"] = seconds / k;
    state.counters["points_ms"] = 1e3 * points / k;
    state.counters["filing_ms"] = 1e3 * filing / k;
    state.counters["probing_ms"] = 1e3 * probing / k;
    state.counters["confirming_ms"] = 1e3 * confirming / k;
    state.counters["tips"] = p.tips;
    state.counters["births"] = static_cast<double>(count);
    state.counters["staged_births"] = static_cast<double>(staged);
    state.counters["triangles"] = static_cast<double>(p.run.solid.mesh.triangles.size());
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

BENCHMARK(births)
    ->Name("births")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
