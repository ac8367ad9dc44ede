// The whole writing road on a full plate for a 12K panel (11520 x 5120 pixels of
// 0.019 mm): a closed torus of about 2 million triangles, 100 mm tall, centred on the
// panel, cut at 0.05 mm with 4 sub-planes per layer (2,000 layers) in windows of 64,
// rasterised with anti-aliasing and 8 grey levels, cured, measured, encoded and
// written to GOO, CTB v5 and SL1, in groups of 8 layers.
//   bench_pipeline --benchmark_filter='write/kind:0/threads:8'
// Arguments: kind (0 GOO, 1 CTB v5, 2 SL1), threads. Run one case per process for its
// own peak memory (the counter is the process's peak so far). `measure` is the same
// road without encoding or writing. `write_scanned` is the GOO write of
// `quorvel slice --check-drainage`: every sliced window also pushed, layer by layer,
// into a trapped-resin scan over the solid's box, beside the write as the command
// line does it; `held_seconds` is what the scan held the driving thread.
//   bench_pipeline --benchmark_filter='write(_scanned)?/kind:0/threads:8'
// `hollowed` is the road of `quorvel slice --supports medium --hollow 2` to GOO for
// the same panel (elegoo-saturn-3-ultra), from the torus as read to the written
// file: its tree, the 2 mm internal hollow at precision 0.5 (`hollow_s`), the medium
// supports under it (`supports_s`), baking and cutting (`run_s`) and the GOO write
// with the trapped-resin scan that hollowing turns on (`write_s`).
//   bench_pipeline --benchmark_filter='hollowed/threads:8'


#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "bench_util.hpp"
#include "core_engine/plate.hpp"
#include "core_engine/run.hpp"
#include "core_engine/stand.hpp"
#include "core_geometry/bvh.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/write.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "core_supports/trapped.hpp"
#include "core_volume/budget.hpp"
#include "core_volume/hollow.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/support.hpp"
#include "procedural.hpp"

namespace {

using core_pipeline::format::SlicedFormat;

constexpr std::uint32_t kWidth = 11520;
constexpr std::uint32_t kHeight = 5120;
constexpr float kPitch = 0.019F;
constexpr std::size_t kGroup = 8;

struct Plate {
    core_slicer::solid::Solid solid;
    core_slicer::windows::Windows windows;
    core_raster::rasterizer::RasterSettings raster;
    core_format::job::PrintJob job;
};

// The torus centred on the panel (it is centred on x = y = 0), its plan and its job.
const Plate& plate() {
    static const Plate p = [] {
        Plate out;
        core_geometry::mesh::Mesh mesh = bench::torus_centred_on(
            2'000'000, static_cast<float>(kWidth) * kPitch, static_cast<float>(kHeight) * kPitch);
        out.solid = core_slicer::solid::Solid(std::move(mesh));
        auto w =
            core_slicer::windows::Windows::under(out.solid.mesh, 0.05F, 4, 64, std::numeric_limits<float>::quiet_NaN());
        if (!w) {
            std::fprintf(stderr, "bench_pipeline: %s\n", w.error().message().c_str());
            std::exit(1);
        }
        out.windows = std::move(*w);
        out.raster.pitch_x_mm = kPitch;
        out.raster.pitch_y_mm = kPitch;
        out.raster.width_px = kWidth;
        out.raster.height_px = kHeight;
        out.raster.grey_levels = 8;
        auto& printer = out.job.printer;
        printer.name = "Bench 12K";
        printer.display = {.width_px = kWidth,
                           .height_px = kHeight,
                           .width_mm = static_cast<float>(kWidth) * kPitch,
                           .height_mm = static_cast<float>(kHeight) * kPitch,
                           .grey_floor = 0};
        printer.build_volume = {.x = 218.88F, .y = 97.28F, .z = 250.0F};
        out.job.set_plan(out.windows.plan);
        out.job.set_raster(out.raster);
        out.job.created_s = 1'700'000'000;
        return out;
    }();
    return p;
}

SlicedFormat kind_of(std::int64_t k) {
    static const std::array<SlicedFormat, 3> kinds = {SlicedFormat::goo(), SlicedFormat::ctb(5),
                                                      SlicedFormat::sl1()};
    return kinds[static_cast<std::size_t>(k)];
}

void report(benchmark::State& state, double seconds, std::size_t layers) {
    state.counters["seconds"] = seconds;
    state.counters["layers"] = static_cast<double>(layers);
    state.counters["layers_per_s"] = static_cast<double>(layers) / seconds;
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

// Pushes every layer of each window into a trapped-resin scan as the command line's
// slice report does: the window copied and scanned on the pool while the write goes
// on, one window at a time and in order. Times what the driving thread spends here
// (waiting for the previous window's scan, copying).
class Scanning final : public core_pipeline::write::Observer {
public:
    explicit Scanning(core_supports::trapped::TrapScan scan) : scan_(std::move(scan)) {}
    Scanning(const Scanning&) = delete;
    Scanning& operator=(const Scanning&) = delete;
    ~Scanning() noexcept override { group_.wait(); }

    void window(const core_slicer::sliced::Sliced& sliced) override {
        const auto start = std::chrono::steady_clock::now();
        group_.wait();
        pending_ = sliced;
        group_.run([this] {
            for (const core_slicer::layer::Layer& layer : pending_.layers) scan_.push(layer);
        });
        held_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    void layers(std::uint64_t /*done*/, std::uint64_t /*total*/) override {}
    bool cancelled() override { return false; }

    // The scan once the last window is in.
    [[nodiscard]] const core_supports::trapped::TrapScan& finish() {
        const auto start = std::chrono::steady_clock::now();
        group_.wait();
        held_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return scan_;
    }
    [[nodiscard]] double held_seconds() const { return held_s_; }

private:
    core_supports::trapped::TrapScan scan_;
    core_slicer::sliced::Sliced pending_{};
    tbb::task_group group_;
    double held_s_ = 0;
};

// The scan `report_of` lays over a solid.
core_supports::trapped::TrapScan scan_of_solid(const core_slicer::solid::Solid& solid, float layer_height_mm) {
    const auto box = solid.aabb();
    if (!box) {
        std::fprintf(stderr, "bench_pipeline: the solid has no vertex\n");
        std::exit(1);
    }
    return core_supports::trapped::TrapScan::around(box->min, box->max, layer_height_mm);
}

core_supports::trapped::TrapScan scan_of(const Plate& p) { return scan_of_solid(p.solid, p.windows.layer_height_mm); }

// One write of the plate to `path` on `arena`, reporting to `observer`.
template <class O>
auto write_once(const Plate& p, SlicedFormat kind, const std::filesystem::path& path, tbb::task_arena& arena,
                O& observer) {
    return arena.execute([&] {
        return core_pipeline::write::write(core_pipeline::write::WriteRequest{.measured = {},
                                                                              .job_name = "torus",
                                                                              .job = p.job,
                                                                              .source = p.solid,
                                                                              .windows = p.windows,
                                                                              .raster = p.raster,
                                                                              .raster_window = kGroup,
                                                                              .kind = kind},
                                           path, observer);
    });
}

std::filesystem::path output_path(SlicedFormat kind) {
    return std::filesystem::temp_directory_path() /
           ("bench-pipeline-" + std::to_string(::getpid()) + "." + std::string(kind.extension()));
}

void write_scanned(benchmark::State& state) {
    const Plate& p = plate();
    const SlicedFormat kind = kind_of(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const auto path = output_path(kind);
    tbb::task_arena arena(threads);
    double seconds = 0;
    double held = 0;
    std::size_t layers = 0;
    std::size_t pockets = 0;
    for (auto _ : state) {
        Scanning observer(scan_of(p));
        const auto start = std::chrono::steady_clock::now();
        auto written = write_once(p, kind, path, arena, observer);
        const std::size_t found = arena.execute([&] { return observer.finish().pockets().size(); });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!written || !written->has_value()) {
            state.SkipWithError(written ? "cancelled" : core_base::error::chain(written.error()).c_str());
            break;
        }
        layers += (*written)->layers;
        held += observer.held_seconds();
        pockets = found;
        std::filesystem::remove(path);
    }
    report(state, seconds, layers);
    state.counters["held_seconds"] = held;
    state.counters["pockets"] = static_cast<double>(pockets);
}

void write_plate(benchmark::State& state) {
    const Plate& p = plate();
    const SlicedFormat kind = kind_of(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const auto path = output_path(kind);
    tbb::task_arena arena(threads);
    double seconds = 0;
    std::size_t layers = 0;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        core_pipeline::write::NullObserver observer;
        const auto start = std::chrono::steady_clock::now();
        auto written = write_once(p, kind, path, arena, observer);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!written || !written->has_value()) {
            state.SkipWithError(written ? "cancelled" : core_base::error::chain(written.error()).c_str());
            break;
        }
        layers += (*written)->layers;
        bytes = std::filesystem::file_size(path);
        std::filesystem::remove(path);
    }
    report(state, seconds, layers);
    state.counters["file_mib"] = static_cast<double>(bytes) / 1048576.0;
}

void measure_plate(benchmark::State& state) {
    const Plate& p = plate();
    const int threads = static_cast<int>(state.range(0));
    tbb::task_arena arena(threads);
    double seconds = 0;
    std::size_t layers = 0;
    for (auto _ : state) {
        core_pipeline::write::NullObserver observer;
        const auto start = std::chrono::steady_clock::now();
        auto measured = arena.execute([&] {
            return core_pipeline::write::measure(p.solid, p.windows, p.raster, core_pipeline::fold::Tolerance{}, {},
                                                 observer);
        });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!measured || !measured->has_value()) {
            state.SkipWithError("measure failed");
            break;
        }
        layers += (*measured)->layers.size();
    }
    report(state, seconds, layers);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The command line's road with supports and a hollow, stage by stage.
void hollowed_plate(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    tbb::task_arena arena(threads);
    const auto printer = printer_profiles::catalogue::Catalogue::shipped_printer("elegoo-saturn-3-ultra");
    if (!printer) {
        state.SkipWithError("no elegoo-saturn-3-ultra among the shipped printers");
        return;
    }
    const core_geometry::mesh::Mesh torus =
        bench::torus_centred_on(2'000'000, printer->build_volume.x, printer->build_volume.y);
    const auto path = output_path(SlicedFormat::goo());

    core_volume::hollow::HollowParams request;
    request.budget_bytes = core_volume::build::MEMORY_BUDGET_BYTES;
    request.thickness_mm = 2.0F;
    request.precision = 0.5F;
    request.mode = core_volume::hollow::HollowMode::Internal;
    request.sign_mode = core_volume::sign::SignMode::Auto;
    const auto profile = printer_profiles::support::SupportProfile::medium();

    double hollow_s = 0;
    double supports_s = 0;
    double run_s = 0;
    double write_s = 0;
    std::size_t layers = 0;
    std::size_t triangles = 0;
    std::size_t pockets = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto start = started;
        auto carved = arena.execute([&] {
            const auto tree = core_geometry::bvh::Bvh::build(torus);
            auto field = core_volume::hollow::cavity_field(torus, tree, request,
                                                           core_geometry::math::Mat3::identity(), {});
            if (!field) return std::expected<core_volume::hollow::Hollowed, core_volume::error::VolumeError>(
                std::unexpected(field.error()));
            return core_volume::hollow::carve(torus, *field, request.blockers, request.infill, {});
        });
        hollow_s += seconds_since(start);
        if (!carved) {
            state.SkipWithError(carved.error().message().c_str());
            break;
        }

        start = std::chrono::steady_clock::now();
        core_geometry::mesh::Mesh mesh = std::move(carved->mesh);
        core_geometry::mesh::SharedMesh shell;
        auto stood = arena.execute([&] { return core_engine::stand::stand_under(mesh, shell, profile, 0.05F); });
        supports_s += seconds_since(start);
        if (!stood) {
            state.SkipWithError(core_base::error::chain(stood.error()).c_str());
            break;
        }

        start = std::chrono::steady_clock::now();
        core_engine::plate::Plate plate;
        core_engine::plate::Model model;
        triangles = mesh.triangles.size() + stood->supports.triangles.size();
        model.mesh = std::make_shared<const core_geometry::mesh::Mesh>(std::move(mesh));
        model.shell = std::move(shell);
        if (!stood->supports.triangles.empty()) {
            model.supports.push_back(std::make_shared<const core_geometry::mesh::Mesh>(std::move(stood->supports)));
        }
        plate.models.push_back(std::move(model));
        plate.printer = *printer;
        plate.material = printer_profiles::material::MaterialProfile{};
        plate.slicing.layer_height_mm = 0.05F;
        plate.slicing.samples = 4;
        plate.raster_window = kGroup;
        plate.created_s = 1'700'000'000;
        plate.format = SlicedFormat::goo().refined_by(printer->output);
        auto run = arena.execute([&] { return core_engine::run::Run::of(plate); });
        run_s += seconds_since(start);
        if (!run) {
            state.SkipWithError(core_base::error::chain(run.error()).c_str());
            break;
        }

        start = std::chrono::steady_clock::now();
        Scanning observer(scan_of_solid(run->solid, run->windows.layer_height_mm));
        auto written = arena.execute([&] {
            auto w = run->write_file(path, observer);
            pockets = observer.finish().pockets().size();
            return w;
        });
        write_s += seconds_since(start);
        const double total = seconds_since(started);
        if (!written || !written->has_value()) {
            state.SkipWithError(written ? "cancelled" : core_base::error::chain(written.error()).c_str());
            break;
        }
        layers = (*written)->layers;
        state.counters["seconds"] = total;
        std::filesystem::remove(path);
    }
    state.counters["hollow_s"] = hollow_s;
    state.counters["supports_s"] = supports_s;
    state.counters["run_s"] = run_s;
    state.counters["write_s"] = write_s;
    state.counters["layers"] = static_cast<double>(layers);
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["pockets"] = static_cast<double>(pockets);
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

BENCHMARK(write_plate)
    ->Name("write")
    ->ArgNames({"kind", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(write_scanned)
    ->Name("write_scanned")
    ->ArgNames({"kind", "threads"})
    ->ArgsProduct({{0}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(hollowed_plate)
    ->Name("hollowed")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(measure_plate)
    ->Name("measure")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
