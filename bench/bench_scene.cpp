// The desktop scene on large models.
//   scene_copy: copying a scene of four models of 2,000,000 triangles each (one copy
//     per undo step); meshes, hierarchies and mappings are shared, so a copy should
//     allocate records only. Counters: bytes and allocations per copy (counted by the
//     replaced global operator new below), models, triangles.
//   world_bounds_moved/threads: `SceneObject::world_bounds` right after a move (the
//     parallel min/max pass over the 1,000,000 vertices in the calling thread's arena).
//   world_bounds_cached: the same call with the placement unchanged (a lock and a
//     comparison).
//   import_stages/threads: the import's steps one by one on a 2,000,000-triangle
//     binary STL (read, weld, duplicates, orientation, diagnose, hierarchy), seconds
//     each as counters, and their sum.
//   import_prepare/threads: the same file through the whole import `prepare`, with
//     the seconds of its three reported stages; compare with import_stages' sum.
//   import_poll: `Imports::poll` while an import of that file runs on its job thread;
//     the counter `longest_poll_us` is the longest single poll (it never waits).
//   measure_adjacency: the measuring tool's face adjacency of a 2,000,000-triangle
//     model, the first pick (built) and later picks (kept by mesh identity).
//   bench_scene --benchmark_filter=scene_copy|world_bounds|import|measure
// The models are copies of `bench::two_million_torus()`, built once outside any timing;
// the STL is written once to the system's temporary folder and removed at exit.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <array>
#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/orient.hpp"
#include "core_geometry/repair.hpp"
#include "core_geometry/validate.hpp"
#include "core_geometry/weld.hpp"
#include "core_mesh_io/loader.hpp"
#include "counted_new.hpp"
#include "procedural.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/import.hpp"
#include "quorvel_app/measure.hpp"
#include "quorvel_app/samples.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"


namespace {

using quorvel_app::scene::Scene;

constexpr std::size_t MODELS = 4;

// Four models, each with a mesh and hierarchy of its own (copies of the torus), side
// by side on a 600 mm plate, every bounds cache filled as a live scene's would be.
const Scene& four_tori() {
    static const Scene scene = [] {
        const auto& torus = bench::two_million_torus();
        Scene s;
        for (std::size_t i = 0; i < MODELS; ++i) {
            quorvel_app::scene::Imported imported;
            imported.name = "torus " + std::to_string(i) + ".stl";
            imported.mesh = std::make_shared<const core_geometry::mesh::Mesh>(torus.mesh);
            imported.bvh = std::make_shared<const core_geometry::bvh::Bvh>(torus.bvh);
            imported.placement.translation = {75.0F + 150.0F * static_cast<float>(i), 40.0F, 0.0F};
            imported.summary.diagnostics.faces = torus.mesh.triangles.size();
            s.insert(std::move(imported));
        }
        for (const auto& o : s.objects) benchmark::DoNotOptimize(o.world_bounds());
        return s;
    }();
    return scene;
}

void scene_copy(benchmark::State& state) {
    const Scene& scene = four_tori();
    std::uint64_t bytes = 0;
    std::uint64_t count = 0;
    std::uint64_t copies = 0;
    for (auto _ : state) {
        const std::uint64_t bytes_before = bench::allocated_bytes();
        const std::uint64_t count_before = bench::allocations();
        Scene copy = scene;
        bytes += bench::allocated_bytes() - bytes_before;
        count += bench::allocations() - count_before;
        ++copies;
        benchmark::DoNotOptimize(copy.objects.data());
        benchmark::ClobberMemory();
    }
    std::uint64_t triangles = 0;
    for (const auto& o : scene.objects) triangles += o.mesh->triangles.size();
    state.counters["bytes_per_copy"] = static_cast<double>(bytes) / static_cast<double>(copies);
    state.counters["allocations_per_copy"] = static_cast<double>(count) / static_cast<double>(copies);
    state.counters["models"] = static_cast<double>(scene.objects.size());
    state.counters["triangles"] = static_cast<double>(triangles);
}

void world_bounds_moved(benchmark::State& state) {
    Scene scene = four_tori();
    auto& model = scene.objects.front();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    float step = 0.0F;
    for (auto _ : state) {
        // A new placement each time, so every call is the first after a move.
        step = step + 0.001F;
        model.transform.translation.x = 75.0F + step;
        const auto bounds = arena.execute([&] { return model.world_bounds(); });
        benchmark::DoNotOptimize(bounds);
    }
    state.counters["vertices"] = static_cast<double>(model.mesh->positions.size());
}

void world_bounds_cached(benchmark::State& state) {
    const Scene& scene = four_tori();
    const auto& model = scene.objects.front();
    for (auto _ : state) {
        const auto bounds = model.world_bounds();
        benchmark::DoNotOptimize(bounds);
    }
}

// ---- Import of a 2,000,000-triangle binary STL ----

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The torus as a binary STL file (an unwelded soup, as exporters write it), written
// once; removed when the program ends.
class TorusFile {
public:
    TorusFile() {
        path_ = std::filesystem::temp_directory_path() / ("quorvel-bench-torus-" + std::to_string(::getpid()) + ".stl");
        const auto bytes = quorvel_app::samples::solid::stl(bench::two_million_torus().mesh);
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TorusFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TorusFile(const TorusFile&) = delete;
    TorusFile& operator=(const TorusFile&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const std::filesystem::path& torus_stl() {
    static const TorusFile file;
    return file.path();
}

constexpr quorvel_app::import::PlateSize PLATE{.width_mm = 218.88F, .depth_mm = 122.88F};

void import_stages(benchmark::State& state) {
    const auto& path = torus_stl();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    double read = 0, weld = 0, duplicates = 0, orientation = 0, diagnose = 0, hierarchy = 0;
    std::uint64_t runs = 0;
    for (auto _ : state) {
        arena.execute([&] {
            auto start = Clock::now();
            auto loader = core_mesh_io::loader::loader_for_extension("stl");
            auto loaded = (*loader)->load(path);
            read += seconds_since(start);
            start = Clock::now();
            auto welded = core_geometry::weld::weld(loaded->mesh, 0.00001F);
            weld += seconds_since(start);
            start = Clock::now();
            auto oriented = std::move(welded.mesh);
            const auto dropped = core_geometry::repair::remove_duplicate_faces(oriented);
            duplicates += seconds_since(start);
            start = Clock::now();
            const auto turned = core_geometry::orient::orient_outward(oriented);
            orientation += seconds_since(start);
            start = Clock::now();
            const auto facts = core_geometry::validate::diagnose(oriented);
            diagnose += seconds_since(start);
            start = Clock::now();
            const auto bvh = core_geometry::bvh::Bvh::build(oriented);
            hierarchy += seconds_since(start);
            benchmark::DoNotOptimize(turned);
            benchmark::DoNotOptimize(dropped);
            benchmark::DoNotOptimize(facts);
            benchmark::DoNotOptimize(bvh);
        });
        ++runs;
    }
    const auto per = [&](double total) { return total / static_cast<double>(runs); };
    state.counters["read_s"] = per(read);
    state.counters["weld_s"] = per(weld);
    state.counters["duplicates_s"] = per(duplicates);
    state.counters["orientation_s"] = per(orientation);
    state.counters["diagnose_s"] = per(diagnose);
    state.counters["hierarchy_s"] = per(hierarchy);
    state.counters["sum_s"] = per(read + weld + duplicates + orientation + diagnose + hierarchy);
}

void import_prepare(benchmark::State& state) {
    const auto handed = quorvel_app::files::Handed::path(torus_stl());
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    double reading = 0, repairing = 0, indexing = 0;
    std::uint64_t runs = 0;
    for (auto _ : state) {
        Clock::time_point mark = Clock::now();
        int stage = -1;
        std::array<double, 3> spent{};
        const auto reached = [&](quorvel_app::job::import::ImportStage s) {
            if (stage >= 0) spent[static_cast<std::size_t>(stage)] += seconds_since(mark);
            stage = static_cast<int>(s);
            mark = Clock::now();
        };
        auto imported = arena.execute([&] { return quorvel_app::import::prepare(handed, PLATE, reached); });
        if (stage >= 0) spent[static_cast<std::size_t>(stage)] += seconds_since(mark);
        if (!imported) {
            state.SkipWithError("the import failed");
            return;
        }
        benchmark::DoNotOptimize(imported->mesh);
        reading += spent[0];
        repairing += spent[1];
        indexing += spent[2];
        ++runs;
    }
    const auto per = [&](double total) { return total / static_cast<double>(runs); };
    state.counters["reading_s"] = per(reading);
    state.counters["repairing_s"] = per(repairing);
    state.counters["indexing_s"] = per(indexing);
}

// Polls every millisecond until the import has been inserted; the longest poll.
void import_poll(benchmark::State& state) {
    double longest = 0;
    std::uint64_t polls = 0;
    for (auto _ : state) {
        quorvel_app::import::Imports imports;
        Scene scene;
        quorvel_app::status::Status status;
        imports.open(quorvel_app::files::Handed::path(torus_stl()), PLATE, status);
        while (!imports.jobs.empty()) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(imports.poll(scene, status));
            longest = std::max(longest, seconds_since(start));
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (scene.objects.size() != 1) state.SkipWithError("the import did not arrive");
    }
    state.counters["longest_poll_us"] = longest * 1e6;
    state.counters["polls"] = static_cast<double>(polls);
}

// ---- The measuring tool's adjacency, kept by mesh identity ----

void measure_adjacency(benchmark::State& state) {
    const auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(bench::two_million_torus().mesh);
    const bool kept = state.range(0) == 1;
    quorvel_app::measure::Measure measure;
    if (kept) benchmark::DoNotOptimize(measure.adjacency_for(mesh));
    for (auto _ : state) {
        if (!kept) {
            state.PauseTiming();
            measure = quorvel_app::measure::Measure{};
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(measure.adjacency_for(mesh));
    }
}

}  // namespace

BENCHMARK(scene_copy)->Unit(benchmark::kMicrosecond);
BENCHMARK(world_bounds_moved)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(world_bounds_cached)->Unit(benchmark::kNanosecond);
BENCHMARK(import_stages)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(import_prepare)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(import_poll)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(measure_adjacency)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
