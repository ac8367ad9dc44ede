// One frame of the working window: the real application (`SlicerApp`, made with the
// real services on a toolkit context without GL) runs its whole frame loop (polls,
// errands, the close guard, the recording of undo, draft and preferences) and draws the
// window frame (`panels::Window::show`: title bar, tool rail, inspector, plate card,
// scene list, stage cards) in one headless toolkit frame: NewFrame, the kit's begin and
// end of frame, the application's `ui`, Render (the draw lists complete), on one thread.
// The scene holds 1,000 models sharing one small mesh (a 12-triangle box), inserted
// straight into the scene record; the measuring tool is current, so the working layout
// is shown. No window and no GL: the atlas is built but never uploaded.
//   bench_frame --benchmark_filter=working_frame
// Counters: models, redone (frames laid out twice in the timed loop), widgets (side-tree nodes recorded in a frame), vertices (draw-list
// vertices of a frame).

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core_geometry/mesh.hpp"
#include "app_frames.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/workspace.hpp"

namespace {

constexpr float WIDTH = 1280;
constexpr float HEIGHT = 800;

// A box of 10 × 10 × 10 mm with its base at the origin.
core_geometry::mesh::SharedMesh box() {
    auto m = std::make_shared<core_geometry::mesh::Mesh>();
    for (int i = 0; i < 8; ++i) {
        m->positions.push_back({(i & 1) != 0 ? 10.0F : 0.0F, (i & 2) != 0 ? 10.0F : 0.0F, (i & 4) != 0 ? 10.0F : 0.0F});
    }
    m->triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                    {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return m;
}

// The scene holds `models` models sharing one small box, inserted straight into the
// scene record; the measuring tool is current, so the working layout is shown.
void fill(quorvel_app::app::SlicerApp& app, std::size_t models) {
    const auto mesh = box();
    auto& scene = app.doc.scene;
    for (std::size_t i = 0; i < models; ++i) {
        quorvel_app::scene::SceneObject o;
        o.id = scene.next_id++;
        o.name = "model " + std::to_string(o.id);
        o.mesh = mesh;
        scene.objects.push_back(std::move(o));
    }
    app.tool = quorvel_app::workspace::Tool::Measure;
}

void working_frame(benchmark::State& state) {
    const auto models = static_cast<std::size_t>(state.range(0));
    bench::AppFrames h(WIDTH, HEIGHT);
    fill(h.app(), models);
    // The first frames size the cards and fill the kit's memory as the program's would.
    for (int i = 0; i < 5; ++i) h.frame();
    if (!h.app().view.stage_shown) state.SkipWithError("the working layout is not shown");
    const std::size_t redone = h.redone();
    for (auto _ : state) h.frame();
    state.counters["redone"] = static_cast<double>(h.redone() - redone);
    state.counters["models"] = static_cast<double>(models);
    state.counters["widgets"] = static_cast<double>(h.widgets());
    state.counters["vertices"] = static_cast<double>(bench::AppFrames::vertices());
}
BENCHMARK(working_frame)->Arg(1000)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
