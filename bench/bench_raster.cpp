// Rasterising a full plate for a 12K panel (11520 x 5120 pixels of 0.019 mm): the
// layers of a closed torus of about 2 million triangles, 100 mm tall, cut at 0.05 mm
// with 4 sub-planes per layer (2,000 layers), anti-aliased with 8 grey levels, and the
// same with a blur radius of 2.
//   bench_raster --benchmark_min_time=1
// Arguments: threads, blur radius. Layers are rasterised in parallel, one task per
// layer, as the writing road does.

#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_util.hpp"
#include "core_analysis/layer.hpp"
#include "core_analysis/stack.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_slicer/windows.hpp"
#include "procedural.hpp"

namespace {

using core_raster::rasterizer::RasterSettings;
using core_raster::rasterizer::ScanlineRasterizer;
using core_slicer::sliced::Sliced;

constexpr std::uint32_t kWidth = 11520;
constexpr std::uint32_t kHeight = 5120;
constexpr float kPitch = 0.019F;

// The torus centred on the panel (it is centred on x = y = 0), sliced once.
const Sliced& layers() {
    static const Sliced sliced = [] {
        core_geometry::mesh::Mesh mesh = bench::torus_centred_on(
            2'000'000, static_cast<float>(kWidth) * kPitch, static_cast<float>(kHeight) * kPitch);
        const core_slicer::solid::Solid solid(std::move(mesh));
        auto w = core_slicer::windows::Windows::under(solid.mesh, 0.05F, 4, 64, 1000.0F);
        if (!w) {
            std::fprintf(stderr, "bench_raster: %s\n", w.error().message().c_str());
            std::exit(1);
        }
        auto cut = w->cut(solid, 0, w->layer_count());
        if (!cut) {
            std::fprintf(stderr, "bench_raster: %s\n", cut.error().message().c_str());
            std::exit(1);
        }
        return std::move(*cut);
    }();
    return sliced;
}

void rasterize_plate(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    RasterSettings settings;
    settings.pitch_x_mm = kPitch;
    settings.pitch_y_mm = kPitch;
    settings.width_px = kWidth;
    settings.height_px = kHeight;
    settings.grey_levels = 8;
    settings.blur_px = static_cast<std::uint8_t>(state.range(1));
    const Sliced& sliced = layers();
    const std::size_t count = sliced.layers.size();
    const ScanlineRasterizer rasterizer;
    tbb::task_arena arena(threads);
    std::size_t done = 0;
    double seconds = 0;
    std::atomic<std::uint64_t> runs{0};
    std::atomic<std::uint64_t> points{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
                auto out = rasterizer.rasterize(sliced.layers[i], settings);
                if (out) {
                    runs += out->runs.runs.size();
                    benchmark::DoNotOptimize(out->runs.runs.data());
                }
            });
        });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done += count;
    }
    for (const auto& l : sliced.layers) {
        for (const auto& c : l.contours) points += c.points.size();
        for (const auto& plane : l.extra_planes) {
            for (const auto& c : plane) points += c.points.size();
        }
    }
    state.counters["layers_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    // Wall time per layer times the threads that shared it: the cost of one layer on one thread.
    state.counters["ms_per_layer_thread"] = seconds * 1000.0 * threads / static_cast<double>(done);
    state.counters["runs_per_layer"] = static_cast<double>(runs.load()) / static_cast<double>(done);
    state.counters["points_per_layer"] = static_cast<double>(points.load()) / static_cast<double>(count);
    state.counters["layers"] = static_cast<double>(count);
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

// Every layer rasterised once (anti-aliased, 8 grey levels), for the measuring runs.
const std::vector<core_raster::runs::LayerRuns>& rastered() {
    static const std::vector<core_raster::runs::LayerRuns> all = [] {
        RasterSettings settings;
        settings.pitch_x_mm = kPitch;
        settings.pitch_y_mm = kPitch;
        settings.width_px = kWidth;
        settings.height_px = kHeight;
        settings.grey_levels = 8;
        const Sliced& sliced = layers();
        std::vector<core_raster::runs::LayerRuns> out(sliced.layers.size());
        const ScanlineRasterizer rasterizer;
        tbb::parallel_for(std::size_t{0}, out.size(), [&](std::size_t i) {
            auto r = rasterizer.rasterize(sliced.layers[i], settings);
            if (r) out[i] = std::move(r->runs);
        });
        return out;
    }();
    return all;
}

// Curing (pieces, holes, moments) runs on the pool, many layers at once.
void cure_plate(benchmark::State& state) {
    const auto& all = rastered();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    std::size_t done = 0;
    for (auto _ : state) {
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, all.size(), [&](std::size_t i) {
                auto cured = core_analysis::layer::cure(all[i], kPitch, kPitch);
                benchmark::DoNotOptimize(cured);
            });
        });
        done += all.size();
    }
    state.counters["layers_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

// The stack measures take the cured layers one at a time in layer order: the serial
// step of the writing road. Timed alone (the layers are cured beforehand).
void measure_stack(benchmark::State& state) {
    const auto& all = rastered();
    std::vector<core_analysis::layer::Cured> cured(all.size());
    tbb::parallel_for(std::size_t{0}, all.size(),
                      [&](std::size_t i) { cured[i] = core_analysis::layer::cure(all[i], kPitch, kPitch); });
    std::size_t done = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto copies = cured;
        core_analysis::stack::Measured measured;
        state.ResumeTiming();
        for (auto& c : copies) benchmark::DoNotOptimize(measured.push(std::move(c), 0.05F));
        done += copies.size();
        benchmark::DoNotOptimize(measured.volume_mm3);
    }
    state.counters["layers_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

BENCHMARK(cure_plate)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(measure_stack)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(rasterize_plate)
    ->ArgNames({"threads", "blur"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 2})
    ->Args({8, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
