// The layer preview's refresh on the UI thread, on a plate of four 2,000,000-triangle
// models (four copies of the torus, each its own mesh) on the catalogue's 12K printer:
//   preview_refresh_start: the frame that starts a cut with the Check tool chosen:
//     the stack request, the fingerprints, gathering the models by sharing their
//     meshes, and starting the job's thread. The job is started for real, with an
//     arena maker that refuses, so that its thread ends at once instead of baking
//     eight million triangles beside the next iterations; the handle is dropped
//     outside the timing. Counter `shared_meshes`: how many of the request's models
//     hold the very mesh of their scene model (4 when nothing is copied). Aim: well
//     under 16 ms.
//   preview_refresh_idle: a frame with nothing to start (the live stack is current
//     and measured): the fingerprints and the key compared, every frame.
//   bench_preview --benchmark_filter=preview

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <utility>

#include "core_base/error.hpp"
#include "core_geometry/mesh.hpp"
#include "procedural.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/preview_steps.hpp"
#include "quorvel_app/state/state.hpp"

#include <tbb/task_arena.h>

namespace {

namespace st = quorvel_app::state;
namespace steps = quorvel_app::state::preview_steps;
namespace pv = quorvel_app::preview;
namespace jp = quorvel_app::job::preview;

struct World {
    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Check;
    st::Doc doc;
    st::View view;
    st::Tools tools;
    st::Machine machine;
    st::Parts parts() { return {layers, tool, doc, view, tools, machine}; }
};

// The 12K printer, its stock resin at 0.05 mm, and four torus copies side by side.
void set_up(World& w) {
    auto& slicing = w.machine.slicing;
    slicing = quorvel_app::slicing::Slicing::empty();
    if (const auto& entry = slicing.catalogue.printer("elegoo-saturn-4")) {
        slicing.set_printer(entry->get().value, "elegoo-saturn-4");
    }
    slicing.set_material(slicing.chosen_resin);
    slicing.set_layer_height(0.05F);
    const auto& torus = bench::two_million_torus();
    float lowest = std::numeric_limits<float>::max();
    for (const auto& p : torus.mesh.positions) lowest = std::min(lowest, p.z);
    for (int i = 0; i < 4; ++i) {
        quorvel_app::scene::Imported model;
        model.name = "torus.stl";
        model.mesh = std::make_shared<const core_geometry::mesh::Mesh>(torus.mesh);
        model.bvh = std::make_shared<const core_geometry::bvh::Bvh>(torus.bvh);
        model.placement.translation = {20.0F + 60.0F * static_cast<float>(i), 60.0F, -lowest};
        (void)w.doc.scene.insert(std::move(model));
    }
}

// Starts the real job with no pool to work in: its thread ends at once. `shared`,
// when given, counts the request's models that hold a mesh of `scene`.
steps::Starters quick_starters(const quorvel_app::scene::Scene* scene = nullptr, double* shared = nullptr) {
    steps::Starters starters;
    starters.cut = [scene, shared](jp::PreviewRequest request) {
        if (scene != nullptr && shared != nullptr) {
            *shared = 0;
            for (std::size_t i = 0; i < request.models.size() && i < scene->objects.size(); ++i) {
                if (request.models[i].mesh == scene->objects[i].mesh) *shared += 1;
            }
        }
        request.make_arena = [](int) -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
            return std::unexpected(core_base::error::share(
                core_base::error::IoError(core_base::error::IoError::Kind::Other, "not in the benchmark")));
        };
        return jp::spawn(std::move(request));
    };
    return starters;
}

void preview_refresh_start(benchmark::State& state) {
    World w;
    set_up(w);
    double shared = 0;
    const auto starters = quick_starters(&w.doc.scene, &shared);
    for (auto _ : state) {
        auto parts = w.parts();
        steps::refresh(parts, 8, starters);
        state.PauseTiming();
        if (!w.machine.preview.job) {
            state.SkipWithError("no cut started");
            break;
        }
        w.machine.preview.job.reset();
        state.ResumeTiming();
    }
    state.counters["shared_meshes"] = shared;
}

void preview_refresh_idle(benchmark::State& state) {
    World w;
    set_up(w);
    auto& p = w.machine.preview;
    const auto& slicing = w.machine.slicing;
    const std::uint64_t stack = pv::stack_fingerprint(w.doc.scene, pv::stack_request(slicing));
    core_slicer::windows::Windows windows;
    windows.plan.boundaries = {0.0F, 0.05F};
    windows.middles = {0.025F};
    p.source.emplace(pv::Source{.layer_count = 1, .content = pv::LiveStack{.windows = windows, .fingerprint = stack}});
    p.layer_count = 1;
    const auto key = pv::measure_key(slicing, stack);
    if (!key) {
        state.SkipWithError("no printer");
        return;
    }
    p.measurement = pv::Measurement{.key = *key, .measured = {}};
    const auto starters = quick_starters();
    for (auto _ : state) {
        auto parts = w.parts();
        steps::refresh(parts, 8, starters);
    }
    if (p.job || p.measuring) state.SkipWithError("the idle frame started work");
}

}  // namespace

BENCHMARK(preview_refresh_start)->Unit(benchmark::kMicrosecond);
BENCHMARK(preview_refresh_idle)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
