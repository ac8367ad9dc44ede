// `quorvel info` and `quorvel convert` on full-panel files of a 12K printer (11520 x
// 5120 pixels of 0.019 mm): a plate of 16 tori (4 x 4, each 50 x 15 x 50 mm of about
// 125,000 triangles, 2 million in all) spread over the panel, cut at 0.05 mm (1,000
// layers; 100 layers when cut off at 5 mm), rasterised with anti-aliasing and 8 grey
// levels and written by the pipeline as GOO and CTB v5.
//   bench_sliced_files --benchmark_filter='info/layers:1000/kind:0'
//   bench_sliced_files --benchmark_filter='convert/from:0/threads:8'
// `info` is the whole-stack report of the info command (every layer decoded on the
// calling thread, lit pixels and cured volume totalled); arguments: layers (100 or
// 1000), kind (0 GOO, 1 CTB v5). `convert` is the convert command itself, run quietly
// with the printer as a profile file; arguments: from (0 GOO to CTB v5, 1 CTB v5 to
// GOO), threads.
//
// The files are written once, by a child process before any benchmark runs, into
// $QUORVEL_BENCH_CACHE (else a folder of the system's temporary directory) and reused
// by later runs, so that a process's peak memory is its case's alone. Run one case per
// process for its own peak memory (the counter is the process's peak so far).

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "bench_util.hpp"
#include "core_base/error.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/write.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "procedural.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/convert.hpp"
#include "quorvel_cli/info.hpp"

namespace {

namespace fs = std::filesystem;
using core_pipeline::format::SlicedFormat;

constexpr std::uint32_t kWidth = 11520;
constexpr std::uint32_t kHeight = 5120;
constexpr float kPitch = 0.019F;
constexpr float kLayer = 0.05F;
// The plate: kColumns x kRows tori of kTriangles triangles, scaled by kScale.
constexpr std::uint32_t kColumns = 4;
constexpr std::uint32_t kRows = 4;
constexpr std::uint32_t kTriangles = 125'000;
constexpr float kScale = 0.5F;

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

fs::path cache_dir() {
    const char* set = std::getenv("QUORVEL_BENCH_CACHE");
    return set != nullptr && *set != '\0' ? fs::path(set) : fs::temp_directory_path() / "quorvel-bench-sliced-files";
}

struct Made {
    SlicedFormat kind;
    std::uint32_t layers;
};
constexpr std::array<Made, 4> kFiles = {{
    {SlicedFormat::goo(), 100},
    {SlicedFormat::goo(), 1000},
    {SlicedFormat::ctb(5), 100},
    {SlicedFormat::ctb(5), 1000},
}};

fs::path file_of(SlicedFormat kind, std::uint32_t layers) {
    return cache_dir() /
           ("plate-" + std::to_string(layers) + (kind.ctb_v5() ? "-v5" : "") + "." + std::string(kind.extension()));
}

fs::path printer_file() { return cache_dir() / "bench-12k.toml"; }

// The 16 tori, each centred in its cell of the panel.
core_geometry::mesh::Mesh plate() {
    return bench::tori_grid(kTriangles, kColumns, kRows, kScale, static_cast<float>(kWidth) * kPitch,
                            static_cast<float>(kHeight) * kPitch);
}

// Writes every file of `kFiles` that is not there yet, on all cores.
int write_files() {
    const core_slicer::solid::Solid solid(plate());
    core_raster::rasterizer::RasterSettings raster;
    raster.pitch_x_mm = kPitch;
    raster.pitch_y_mm = kPitch;
    raster.width_px = kWidth;
    raster.height_px = kHeight;
    raster.grey_levels = 8;
    for (const Made& m : kFiles) {
        const fs::path path = file_of(m.kind, m.layers);
        if (fs::exists(path)) continue;
        auto windows =
            core_slicer::windows::Windows::under(solid.mesh, kLayer, 1, 64, static_cast<float>(m.layers) * kLayer);
        if (!windows) {
            std::fprintf(stderr, "bench_sliced_files: %s\n", windows.error().message().c_str());
            return 1;
        }
        core_format::job::PrintJob job;
        job.printer = printer();
        job.material.layer_height_mm = kLayer;
        job.set_plan(windows->plan);
        job.set_raster(raster);
        job.created_s = 1'700'000'000;
        core_pipeline::write::NullObserver observer;
        auto written = core_pipeline::write::write(core_pipeline::write::WriteRequest{.measured = {},
                                                                                      .job_name = "plate",
                                                                                      .job = job,
                                                                                      .source = solid,
                                                                                      .windows = *windows,
                                                                                      .raster = raster,
                                                                                      .raster_window = 8,
                                                                                      .kind = m.kind},
                                                   path, observer);
        if (!written || !*written) {
            std::fprintf(stderr, "bench_sliced_files: cannot write %s: %s\n", path.c_str(),
                         written ? "cancelled" : core_base::error::chain(written.error()).c_str());
            return 1;
        }
        std::fprintf(stderr, "bench_sliced_files: wrote %s, %llu layers\n", path.c_str(),
                     static_cast<unsigned long long>((*written)->layers));
    }
    return 0;
}

// The files and the printer profile, the files made in a child process so that this
// one never holds the plate.
bool ready() {
    std::error_code ec;
    fs::create_directories(cache_dir(), ec);
    const printer_profiles::printer::PrinterProfile p = printer();
    auto toml = p.to_toml_string(printer_file());
    if (!toml) return false;
    if (FILE* f = std::fopen(printer_file().c_str(), "wb")) {
        std::fwrite(toml->data(), 1, toml->size(), f);
        std::fclose(f);
    } else {
        return false;
    }
    bool missing = false;
    for (const Made& m : kFiles) missing = missing || !fs::exists(file_of(m.kind, m.layers));
    if (!missing) return true;
    const pid_t child = ::fork();
    if (child == 0) _exit(write_files());
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report(benchmark::State& state, double seconds, std::uint64_t layers) {
    state.counters["seconds"] = seconds;
    state.counters["layers"] = static_cast<double>(layers);
    state.counters["layers_per_s"] = static_cast<double>(layers) / seconds;
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

void info(benchmark::State& state) {
    const auto layers = static_cast<std::uint32_t>(state.range(0));
    const fs::path path = file_of(state.range(1) == 0 ? SlicedFormat::goo() : SlicedFormat::ctb(5), layers);
    double seconds = 0;
    std::uint64_t decoded = 0;
    double lit = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto summary = quorvel_cli::commands::info::whole_stack(path);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!summary) {
            state.SkipWithError(core_base::error::chain(*summary.error()).c_str());
            return;
        }
        decoded += summary->layers_decoded;
        lit = static_cast<double>(summary->lit_px);
    }
    report(state, seconds, decoded);
    state.counters["file_mib"] = static_cast<double>(fs::file_size(path)) / 1048576.0;
    state.counters["lit_gpx"] = lit / 1e9;
}

void convert(benchmark::State& state) {
    const bool to_ctb = state.range(0) == 0;
    const int threads = static_cast<int>(state.range(1));
    quorvel_cli::commands::convert::ConvertCommand command;
    command.input = to_ctb ? file_of(SlicedFormat::goo(), 1000) : file_of(SlicedFormat::ctb(5), 1000);
    command.output = cache_dir() / ("converted-" + std::to_string(::getpid()) + (to_ctb ? ".ctb" : ".goo"));
    command.profile.profile = printer_file();
    command.ctb_version = quorvel_cli::sliced_file::CtbRevision::V5;
    quorvel_cli::commands::GlobalArgs global;
    global.quiet = true;
    global.no_progress = true;
    const quorvel_cli::exit::CancelFlag cancel = quorvel_cli::exit::make_cancel_flag();
    tbb::task_arena arena(threads);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto ran = arena.execute([&] { return command.run(global, cancel); });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ran) {
            state.SkipWithError(core_base::error::chain(*ran.error()).c_str());
            return;
        }
    }
    report(state, seconds, 1000 * static_cast<std::uint64_t>(state.iterations()));
    state.counters["file_mib"] = static_cast<double>(fs::file_size(command.output)) / 1048576.0;
    fs::remove(command.output);
}

BENCHMARK(info)
    ->ArgNames({"layers", "kind"})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(convert)
    ->ArgNames({"from", "threads"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!ready()) {
        std::fprintf(stderr, "bench_sliced_files: the files could not be made in %s\n", cache_dir().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
