// The document on large models: what the undo recorder costs every frame and every
// step, and opening a project against building one hierarchy.
//   undo_fingerprint/painted: `undo::fingerprint` of a scene of four 2,000,000-triangle
//     models whose painted and blocked regions both mark every face (the region words
//     are the bulk of what is hashed: about 2 x 31,250 words a model). The recorder
//     runs it in every idle frame; the aim is under 1 ms.
//   undo_fingerprint/plain: the same four models without regions (the per-model
//     fields and the own-settings text only).
//   undo_step/built: the painted scene whose models also hold a support build (2,000
//     trees of 12 nodes and the build's copies of the regions).
//   undo_step/painted, undo_step/plain: the bytes one undo step holds, measured as
//     the bytes a scene copy allocates (a step is one copy; meshes and hierarchies are
//     shared), counted by the counting operator new of `counted_new.hpp`. Counter
//     `bytes_per_step`; `region_bytes` is the share of the region words.
//   project_read/four: the engine's read of a saved project of four such models.
//   project_open/desktop: the desktop's whole open of that project (`project::open_now`
//     with 8 threads for the hierarchies).
//   bvh_build/one: one `Bvh::build` of one model in an arena of 1 and of 8 threads.
//   bench_document --benchmark_filter=undo_fingerprint|undo_step|project_read|project_open|bvh_build
// The models are copies of `bench::torus_of(2'000'000)`, built once outside any timing.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core_base/error.hpp"
#include "core_engine/project.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "procedural.hpp"
#include "counted_new.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/project/document.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/undo.hpp"


namespace {

namespace scene = quorvel_app::scene;
namespace undo = quorvel_app::undo;
using core_geometry::mesh::Mesh;

constexpr std::size_t MODELS = 4;
constexpr std::uint32_t TRIANGLES = 2'000'000;

const Mesh& torus() {
    static const Mesh mesh = bench::torus_of(TRIANGLES);
    return mesh;
}

// Every face of a mesh of `faces` faces marked.
core_supports::region::Region every_face(std::size_t faces) {
    core_supports::region::Region r;
    r.words.assign((faces + 63) / 64, ~std::uint64_t{0});
    if (faces % 64 != 0) r.words.back() = (std::uint64_t{1} << (faces % 64)) - 1;
    r.marked = faces;
    return r;
}

// A support build as a heavily supported model has one: 2,000 trees of 12 nodes each,
// with the copies of the regions it was built from.
core_supports::model::Built build_of(const scene::SceneObject& o) {
    core_supports::model::Built b;
    b.trees.resize(2000);
    for (auto& t : b.trees) {
        t.nodes.resize(12);
        for (std::uint32_t n = 1; n < 12; ++n) t.nodes[n].parent = n - 1;
    }
    b.grown_count = b.trees.size();
    b.painted = o.supports.painted;
    b.blocked = o.supports.blocked;
    b.placement = o.transform;
    return b;
}

enum class Kind : std::uint8_t { Plain, Painted, Built };

// Four models, each with a mesh of its own, side by side; painted, both regions mark
// every face; built, they also hold a support build made from those regions.
scene::Scene four_tori(Kind kind) {
    scene::Scene s;
    for (std::size_t i = 0; i < MODELS; ++i) {
        scene::SceneObject o;
        o.id = s.next_id++;
        o.name = "torus " + std::to_string(i) + ".stl";
        o.mesh = std::make_shared<const Mesh>(torus());
        o.transform.translation = {75.0F + 150.0F * static_cast<float>(i), 40.0F, 0.0F};
        if (kind != Kind::Plain) {
            o.supports.painted = every_face(torus().triangles.size());
            o.supports.blocked = every_face(torus().triangles.size());
        }
        if (kind == Kind::Built) o.supports.built = std::make_shared<const core_supports::model::Built>(build_of(o));
        s.objects.push_back(std::move(o));
    }
    return s;
}

const scene::Scene& scene_of(Kind kind) {
    static const scene::Scene plain = four_tori(Kind::Plain);
    static const scene::Scene painted = four_tori(Kind::Painted);
    static const scene::Scene built = four_tori(Kind::Built);
    return kind == Kind::Plain ? plain : kind == Kind::Painted ? painted : built;
}

std::uint64_t region_bytes(const scene::Scene& s) {
    std::uint64_t bytes = 0;
    for (const auto& o : s.objects) {
        bytes += (o.supports.painted.words.size() + o.supports.blocked.words.size()) * sizeof(std::uint64_t);
    }
    return bytes;
}

void fingerprint(benchmark::State& state, Kind kind) {
    const scene::Scene& s = scene_of(kind);
    for (auto _ : state) benchmark::DoNotOptimize(undo::fingerprint(s));
    state.counters["region_bytes"] = static_cast<double>(region_bytes(s));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * region_bytes(s)));
}

void step_bytes(benchmark::State& state, Kind kind) {
    const scene::Scene& s = scene_of(kind);
    std::uint64_t bytes = 0;
    std::uint64_t copies = 0;
    for (auto _ : state) {
        const std::uint64_t before = bench::allocated_bytes();
        undo::Step step = undo::SceneOnly{s};
        bytes += bench::allocated_bytes() - before;
        ++copies;
        benchmark::DoNotOptimize(&step);
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_step"] = static_cast<double>(bytes) / static_cast<double>(copies);
    state.counters["region_bytes"] = static_cast<double>(region_bytes(s));
}

void undo_fingerprint_painted(benchmark::State& state) { fingerprint(state, Kind::Painted); }
void undo_fingerprint_plain(benchmark::State& state) { fingerprint(state, Kind::Plain); }
void undo_step_built(benchmark::State& state) { step_bytes(state, Kind::Built); }
void undo_step_painted(benchmark::State& state) { step_bytes(state, Kind::Painted); }
void undo_step_plain(benchmark::State& state) { step_bytes(state, Kind::Plain); }

// ---- Opening a project of four models against one hierarchy build ----

// The saved file, removed when the program ends.
struct SavedFile {
    std::filesystem::path path;
    ~SavedFile() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
};

const std::filesystem::path& saved_project() {
    static const SavedFile saved{[] {
        namespace project = core_engine::project;
        project::Project p;
        p.manifest.printer = "bench-12k";
        p.manifest.plates = {"Plate 1"};
        const auto mesh = std::make_shared<const Mesh>(torus());
        for (std::size_t i = 0; i < MODELS; ++i) {
            project::ObjectState o;
            o.name = "torus " + std::to_string(i) + ".stl";
            p.manifest.objects.push_back(o);
            p.meshes.push_back(project::ModelMeshes{mesh, nullptr});
        }
        const auto file = std::filesystem::temp_directory_path() /
                          ("bench-document-" + std::to_string(::getpid()) + ".quorvel");
        if (!project::save(file, p)) return std::filesystem::path();
        return file;
    }()};
    return saved.path;
}

// The engine's read alone, for the share of an open that is not hierarchies.
void project_read_four(benchmark::State& state) {
    const auto& path = saved_project();
    if (path.empty()) {
        state.SkipWithError("the project could not be saved");
        return;
    }
    for (auto _ : state) {
        auto loaded = core_engine::project::load(path);
        if (!loaded) {
            state.SkipWithError(core_base::error::chain(loaded.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded->meshes.data());
    }
}

// The desktop's own open of that project: the engine's read, the models restored
// with their hierarchies built on a pool of 8 threads, the document replaced.
void project_open_desktop(benchmark::State& state) {
    const auto& path = saved_project();
    if (path.empty()) {
        state.SkipWithError("the project could not be saved");
        return;
    }
    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    machine.slicing = quorvel_app::slicing::Slicing::empty();
    quorvel_app::state::Parts parts{layers, tool, doc, view, tools, machine};
    quorvel_app::app::Environment env;
    env.parallelism = 8;
    for (auto _ : state) {
        quorvel_app::project::open_now(parts, env, quorvel_app::files::Handed::path(path));
        if (doc.scene.objects.size() != MODELS) {
            state.SkipWithError(std::string(machine.status.text()).c_str());
            break;
        }
        benchmark::DoNotOptimize(doc.scene.objects.data());
    }
}

// One hierarchy, built in an arena of `state.range(0)` threads (the build runs parallel
// loops of its own).
void bvh_build_one(benchmark::State& state) {
    const Mesh& mesh = torus();
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        arena.execute([&] {
            auto bvh = core_geometry::bvh::Bvh::build(mesh);
            benchmark::DoNotOptimize(&bvh);
        });
    }
}

BENCHMARK(undo_fingerprint_painted)->Name("undo_fingerprint/painted")->Unit(benchmark::kMicrosecond);
BENCHMARK(undo_fingerprint_plain)->Name("undo_fingerprint/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK(undo_step_built)->Name("undo_step/built")->Unit(benchmark::kMicrosecond);
BENCHMARK(undo_step_painted)->Name("undo_step/painted")->Unit(benchmark::kMicrosecond);
BENCHMARK(undo_step_plain)->Name("undo_step/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK(project_read_four)->Name("project_read/four")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(project_open_desktop)->Name("project_open/desktop")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bvh_build_one)->Name("bvh_build/one")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
