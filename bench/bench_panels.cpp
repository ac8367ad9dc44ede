// The plate card's tally on a plate of four models of 2,000,000 triangles each (copies
// of one torus mesh, each its own shared mesh, side by side).
//   tally_kept: a frame in which nothing counted changed: the plate key over the mesh
//     identities and placements, and the check of the slot's weak references.
//   tally_turned: a frame after one model turned: the key changes, so every triangle of
//     the four models is walked again (one thread).
//   bench_panels --benchmark_filter=tally
// Counters: triangles (of the plate), counts (recounts per iteration: 0 and 1).
//
//   left_column: one headless toolkit frame (no window, no GL) of the left column with
//     1,000 models on the shown plate, sharing one small mesh: the plate strip, the
//     Models header, the rows, the action row and the plate card, as the window frame
//     draws them, on one thread. Counters: widgets (side-tree nodes of a frame).

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "procedural.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/panels/cards.hpp"
#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/workspace.hpp"
#include "quorvel_app/scene.hpp"

namespace {

namespace summary = quorvel_app::panels::plate_summary;

constexpr int MODELS = 4;

// The plate, made once outside any timing.
const quorvel_app::scene::Scene& plate() {
    static const quorvel_app::scene::Scene scene = [] {
        quorvel_app::scene::Scene s;
        const core_geometry::mesh::Mesh torus = bench::torus_of(2'000'000);
        for (int i = 0; i < MODELS; ++i) {
            quorvel_app::scene::SceneObject o;
            o.id = s.next_id++;
            o.name = "torus";
            o.mesh = std::make_shared<const core_geometry::mesh::Mesh>(torus);
            o.transform.translation = {60.0F + 110.0F * static_cast<float>(i), 40.0F, 0.0F};
            s.objects.push_back(std::move(o));
        }
        return s;
    }();
    return scene;
}

std::uint64_t triangles(const quorvel_app::scene::Scene& s) {
    std::uint64_t n = 0;
    for (const auto& o : s.objects) n += o.mesh->triangles.size();
    return n;
}

void tally_kept(benchmark::State& state) {
    const auto& scene = plate();
    summary::Slot slot;
    benchmark::DoNotOptimize(summary::tally(slot, scene));
    const std::uint64_t before = slot.counts;
    for (auto _ : state) benchmark::DoNotOptimize(summary::tally(slot, scene));
    state.counters["triangles"] = static_cast<double>(triangles(scene));
    state.counters["counts"] =
        static_cast<double>(slot.counts - before) / static_cast<double>(state.iterations());
}
BENCHMARK(tally_kept)->Unit(benchmark::kMicrosecond);

void tally_turned(benchmark::State& state) {
    quorvel_app::scene::Scene scene = plate();
    summary::Slot slot;
    benchmark::DoNotOptimize(summary::tally(slot, scene));
    const std::uint64_t before = slot.counts;
    bool turned = false;
    for (auto _ : state) {
        // A quarter turn about z and back again, one model each frame.
        turned = !turned;
        scene.objects[0].transform.rotation =
            turned ? core_geometry::math::Quat{0.0F, 0.0F, 0.70710677F, 0.70710677F}
                   : core_geometry::math::Quat{0.0F, 0.0F, 0.0F, 1.0F};
        benchmark::DoNotOptimize(summary::tally(slot, scene));
    }
    state.counters["triangles"] = static_cast<double>(triangles(scene));
    state.counters["counts"] =
        static_cast<double>(slot.counts - before) / static_cast<double>(state.iterations());
}
BENCHMARK(tally_turned)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

constexpr float COLUMN_WIDTH = 272;
constexpr float COLUMN_HEIGHT = 1000;

void left_column(benchmark::State& state) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(COLUMN_WIDTH + 24, COLUMN_HEIGHT + 260);
    io.DeltaTime = 1.0F / 60.0F;
    io.MousePos = ImVec2(-1, -1);
    auto kit = quorvel_app::ui::set_up(1);
    if (!kit) {
        std::fprintf(stderr, "bench_panels: %s\n", kit.error().c_str());
        std::exit(1);
    }
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));

    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    const auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(bench::torus_of(2'000));
    for (int i = 0; i < 1000; ++i) {
        quorvel_app::scene::SceneObject o;
        o.id = doc.scene.next_id++;
        o.name = "model " + std::to_string(i);
        o.mesh = mesh;
        o.transform.translation = {static_cast<float>(i % 40) * 3.0F, static_cast<float>(i / 40) * 3.0F, 0.0F};
        doc.scene.objects.push_back(std::move(o));
    }
    doc.scene.selection = {doc.scene.objects[3].id};
    quorvel_app::panels::Window window{layers, tool, doc, view, tools, machine};

    const auto frame = [&] {
        quorvel_app::frame::Frame f;
        ImGui::NewFrame();
        (*kit)->begin_frame(f);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        quorvel_app::panels::cards::scene_list(window, COLUMN_HEIGHT, COLUMN_WIDTH);
        quorvel_app::panels::cards::plate(window);
        ImGui::End();
        (*kit)->end_frame();
        ImGui::Render();
    };
    // The first frames lay out the foot and fill the tally's slot, as the program's do.
    for (int i = 0; i < 3; ++i) frame();
    for (auto _ : state) frame();
    state.counters["widgets"] = static_cast<double>((*kit)->tree().nodes().size());
    kit->reset();
    ImGui::DestroyContext(context);
}
BENCHMARK(left_column)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
