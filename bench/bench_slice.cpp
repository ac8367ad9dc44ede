// Slicing a full plate: a closed torus of about 2 million triangles, 100 mm tall,
// at 0.05 mm (2,000 layers), windows of 64 layers, with 1 and 4 sub-planes per layer.
//   bench_slice --benchmark_min_time=1
// Arguments: threads, sub-planes.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "bench_util.hpp"
#include "core_slicer/windows.hpp"
#include "procedural.hpp"

namespace {

// Times slicing of one shared torus, window by window, so that only one window's contours are held
// at a time. The solid is built on the first call, which `slice_plate` makes before its timed
// loop, and later cases reuse it. Planning the windows is inside the loop and so counts towards
// the time.
const core_slicer::solid::Solid& plate() {
    static const core_slicer::solid::Solid solid(bench::torus_of(2'000'000));
    return solid;
}

void slice_plate(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const auto sub_planes = static_cast<std::uint8_t>(state.range(1));
    const auto& solid = plate();
    tbb::task_arena arena(threads);
    std::size_t layers = 0;
    std::size_t contours = 0;
    for (auto _ : state) {
        // Parallel work started inside `execute` stays in this arena, which caps it at `threads`.
        arena.execute([&] {
            auto w = core_slicer::windows::Windows::under(solid.mesh, 0.05F, sub_planes, 64, 1000.0F);
            if (!w) {
                state.SkipWithError(w.error().message().c_str());
                return;
            }
            const std::size_t count = w->layer_count();
            for (std::size_t from = 0; from < count; from += w->window) {
                // The last window may be short: with 2,000 layers and windows of 64, it runs from
                // 1984 to 2000, 16 layers.
                const std::size_t to = std::min(count, from + w->window);
                auto sliced = w->cut(solid, from, to);
                if (!sliced) {
                    state.SkipWithError(sliced.error().message().c_str());
                    return;
                }
                for (const auto& l : sliced->layers) contours += l.contours.size();
                benchmark::DoNotOptimize(sliced->layers.data());
            }
            layers += count;
        });
    }
    // `layers` sums over all iterations, and the rate divides it by wall time because of
    // `UseRealTime`.
    state.counters["layers_per_s"] = benchmark::Counter(static_cast<double>(layers), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(solid.mesh.triangles.size());
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
    benchmark::DoNotOptimize(contours);
}

BENCHMARK(slice_plate)
    ->ArgNames({"threads", "sub_planes"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({1, 4})
    ->Args({8, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
