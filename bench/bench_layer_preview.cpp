// The layer preview on a 12K sliced file: a GOO of 11520 x 5120 pixels of 0.019 mm,
// 1,200 layers of 0.05 mm cut from a plate of six tori (3 x 2, each 60 x 18 x 60 mm of
// about 100,000 triangles) spread over the panel, rasterised with anti-aliasing and 8
// grey levels and written by the pipeline.
//   bench_layer_preview --benchmark_filter=open
//   bench_layer_preview --benchmark_filter=step
// `open` is `sliced::open` of the file: the header and the layer index, no layer.
// `step` is one step of the layer mask view to the next layer: `Preview::full` (the
// layer and the one under it decoded and fitted to the panel, the islands found) and
// both layers shrunk to at most 2048 x 2048 for the whole-layer texture; its counters
// give the median and the slowest step in milliseconds.
//
// The file is written once, by a child process before any benchmark runs, into
// $QUORVEL_BENCH_CACHE (else a folder of the system's temporary directory) and reused.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core_base/error.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/write.hpp"
#include "core_raster/preview.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "procedural.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/preview/sliced.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 11520;
constexpr std::uint32_t kHeight = 5120;
constexpr float kPitch = 0.019F;
constexpr float kLayer = 0.05F;
constexpr std::uint32_t kLayers = 1200;
constexpr std::uint32_t kColumns = 3;
constexpr std::uint32_t kRows = 2;
constexpr std::uint32_t kTriangles = 100'000;
constexpr float kScale = 0.6F;
// Threads the child writing the file uses.
constexpr int kWriteThreads = 4;

fs::path cache_dir() {
    const char* set = std::getenv("QUORVEL_BENCH_CACHE");
    return set != nullptr && *set != '\0' ? fs::path(set) : fs::temp_directory_path() / "quorvel-bench-layer-preview";
}

fs::path file_path() { return cache_dir() / "plate-1200.goo"; }

printer_profiles::printer::PrinterProfile printer() {
    printer_profiles::printer::PrinterProfile p;
    p.name = "Bench 12K";
    p.display = {.width_px = kWidth,
                 .height_px = kHeight,
                 .width_mm = static_cast<float>(kWidth) * kPitch,
                 .height_mm = static_cast<float>(kHeight) * kPitch,
                 .grey_floor = 0};
    p.build_volume = {.x = p.display.width_mm, .y = p.display.height_mm, .z = 250.0F};
    return p;
}

core_raster::rasterizer::RasterSettings raster() {
    core_raster::rasterizer::RasterSettings r;
    r.pitch_x_mm = kPitch;
    r.pitch_y_mm = kPitch;
    r.width_px = kWidth;
    r.height_px = kHeight;
    r.grey_levels = 8;
    return r;
}

// The six tori, each centred in its cell of the panel.
core_geometry::mesh::Mesh plate() {
    return bench::tori_grid(kTriangles, kColumns, kRows, kScale, static_cast<float>(kWidth) * kPitch,
                            static_cast<float>(kHeight) * kPitch);
}

int write_file() {
    const core_slicer::solid::Solid solid(plate());
    auto windows = core_slicer::windows::Windows::under(solid.mesh, kLayer, 1, 64, static_cast<float>(kLayers) * kLayer);
    if (!windows) {
        std::fprintf(stderr, "bench_layer_preview: %s\n", windows.error().message().c_str());
        return 1;
    }
    core_format::job::PrintJob job;
    job.printer = printer();
    job.material.layer_height_mm = kLayer;
    job.set_plan(windows->plan);
    job.set_raster(raster());
    job.created_s = 1'700'000'000;
    core_pipeline::write::NullObserver observer;
    tbb::task_arena arena(kWriteThreads);
    auto written = arena.execute([&] {
        return core_pipeline::write::write(core_pipeline::write::WriteRequest{.measured = {},
                                                                              .job_name = "plate",
                                                                              .job = job,
                                                                              .source = solid,
                                                                              .windows = *windows,
                                                                              .raster = raster(),
                                                                              .raster_window = 8,
                                                                              .kind = core_pipeline::format::SlicedFormat::goo()},
                                           file_path(), observer);
    });
    if (!written || !*written) {
        std::fprintf(stderr, "bench_layer_preview: cannot write %s: %s\n", file_path().c_str(),
                     written ? "cancelled" : core_base::error::chain(written.error()).c_str());
        return 1;
    }
    std::fprintf(stderr, "bench_layer_preview: wrote %s, %llu layers\n", file_path().c_str(),
                 static_cast<unsigned long long>((*written)->layers));
    return 0;
}

bool ready() {
    std::error_code ec;
    fs::create_directories(cache_dir(), ec);
    if (fs::exists(file_path())) return true;
    const pid_t child = ::fork();
    if (child == 0) _exit(write_file());
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The preview with the file opened, as the mask view holds it.
struct Opened {
    quorvel_app::preview::Preview preview;
    bool layers = false;
    quorvel_app::status::Status status;
    quorvel_app::scene::Scene scene;

    bool open() {
        quorvel_app::sliced::open(preview, layers, status, quorvel_app::files::Handed::path(file_path()), scene);
        return preview.file_open();
    }
};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void open(benchmark::State& state) {
    std::vector<double> ms;
    std::size_t layers = 0;
    for (auto _ : state) {
        Opened o;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = o.open();
        ms.push_back(ms_since(start));
        if (!ok) {
            state.SkipWithError(std::string(o.status.text()).c_str());
            return;
        }
        layers = o.preview.layer_count;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["layers"] = static_cast<double>(layers);
    state.counters["file_mib"] = static_cast<double>(fs::file_size(file_path())) / 1048576.0;
}

void step(benchmark::State& state) {
    Opened o;
    if (!o.open()) {
        state.SkipWithError(std::string(o.status.text()).c_str());
        return;
    }
    auto& p = o.preview;
    const auto panel = raster();
    // From the middle of the stack upwards, one layer a step.
    std::size_t layer = p.layer_count / 2;
    std::vector<double> ms;
    std::uint64_t lit = 0;
    for (auto _ : state) {
        p.shown = layer;
        layer = layer + 1 < p.layer_count ? layer + 1 : p.layer_count / 2;
        const auto start = std::chrono::steady_clock::now();
        auto shown = p.full(panel);
        if (!shown) {
            state.SkipWithError(core_base::error::chain(shown.error()).c_str());
            return;
        }
        const auto printed = core_raster::preview::downsample(shown->get().printed, 2048, 2048);
        const auto islands = core_raster::preview::downsample(shown->get().islands, 2048, 2048);
        ms.push_back(ms_since(start));
        lit = 0;
        for (const auto v : printed.pixels) lit += v != 0;
        benchmark::DoNotOptimize(islands.pixels.data());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["slowest_ms"] = ms.back();
    state.counters["shrunk_lit_px"] = static_cast<double>(lit);
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

BENCHMARK(open)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(step)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!ready()) {
        std::fprintf(stderr, "bench_layer_preview: the file could not be made in %s\n", cache_dir().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
