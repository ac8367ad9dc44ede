// Saving and opening a project file as the desktop program does on every save and
// open: one model of about 2 million triangles (the torus of `bench::torus_of`), a
// hollow shell of the same size, and a manifest holding 5,000 grown support trees of
// 6 nodes each, with a 512 x 512 picture's worth of bytes as the preview.
//   bench_project --benchmark_filter='save'
//   bench_project --benchmark_filter='open'
// `save` builds the project before the timing, so its peak memory is the project plus
// what saving adds. `open` loads a file that a child process built and saved, so its
// peak is what opening takes alone. Run one case per process for its own peak memory
// (the counter is the process's peak so far).

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_util.hpp"
#include "core_engine/project.hpp"
#include "procedural.hpp"

namespace {

namespace project = core_engine::project;
using core_geometry::mesh::Mesh;

constexpr std::uint32_t kTriangles = 2'000'000;
constexpr std::size_t kTrees = 5'000;

core_supports::tree::SupportTree tree_at(float x, float y) {
    core_supports::tree::SupportTree t;
    for (std::uint32_t i = 0; i < 6; ++i) {
        core_supports::tree::TreeNode n;
        n.position = {x, y, 2.0F * static_cast<float>(i)};
        n.radius_mm = 0.6F - 0.08F * static_cast<float>(i);
        if (i > 0) n.parent = i - 1;
        if (i == 5) n.point = static_cast<std::uint32_t>(x * 100.0F + y);
        t.nodes.push_back(n);
    }
    t.root = 0;
    t.landing.base = {x, y, 0.0F};
    return t;
}

const project::Project& sample() {
    static const project::Project p = [] {
        project::Project out;
        Mesh torus = bench::torus_of(kTriangles);
        // The shell: the same surface shrunk about its centre, as hollowing leaves
        // an inner wall of the model's size.
        Mesh shell = torus;
        for (auto& v : shell.positions) v = {v.x * 0.95F, v.y * 0.95F, v.z * 0.95F};
        project::ObjectState o;
        o.name = "torus";
        for (std::size_t i = 0; i < kTrees; ++i) {
            o.supports.grown.push_back(tree_at(static_cast<float>(i % 100), static_cast<float>(i / 100)));
        }
        project::BuiltCavity built;
        built.cavity_faces = {0, static_cast<std::uint64_t>(shell.triangles.size())};
        built.cavity_mm3 = 1000.0F;
        built.voxel_mm = 0.25F;
        o.hollow.built = built;
        out.manifest.printer = "bench-12k";
        out.manifest.plates = {"Plate 1"};
        out.manifest.objects = {o};
        out.meshes = {project::ModelMeshes{std::make_shared<const Mesh>(std::move(torus)),
                                           std::make_shared<const Mesh>(std::move(shell))}};
        out.preview = std::vector<std::uint8_t>(200'000, 0x5A);
        return out;
    }();
    return p;
}

std::filesystem::path path_of(const char* what) {
    return std::filesystem::temp_directory_path() /
           ("bench-project-" + std::string(what) + "-" + std::to_string(::getpid()) + ".quorvel");
}

void report(benchmark::State& state, double seconds, const std::filesystem::path& file) {
    state.counters["seconds"] = seconds;
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
    state.counters["file_mib"] = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
}

void save(benchmark::State& state) {
    const project::Project& p = sample();
    const auto path = path_of("save");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto saved = project::save(path, p);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!saved) {
            state.SkipWithError(core_base::error::chain(saved.error()).c_str());
            break;
        }
    }
    report(state, seconds, path);
    std::filesystem::remove(path);
}

// Saves the sample to `path` in a child process, so that this one never holds it.
bool saved_elsewhere(const std::filesystem::path& path) {
    const pid_t child = ::fork();
    if (child == 0) _exit(project::save(path, sample()).has_value() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void open(benchmark::State& state) {
    const auto path = path_of("open");
    if (!saved_elsewhere(path)) {
        state.SkipWithError("the project could not be saved");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto loaded = project::load(path);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!loaded) {
            state.SkipWithError(core_base::error::chain(loaded.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded->meshes.front().source->triangles.size());
    }
    report(state, seconds, path);
    std::filesystem::remove(path);
}

BENCHMARK(save)->Name("save")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(open)->Name("open")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
