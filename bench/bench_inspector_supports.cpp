// Frames of the working window with the support editor's sections in the inspector:
// the Shape tool (the profile row, the part block with its dimensioned diagram and
// field groups), the Supports tool (where, picked, the counts of placed and standing
// supports) and the Paint tool (brush, fill, the groups with their support counts).
// The scene holds four 20 mm boxes with 500 frozen support trees each (three nodes,
// one tip) spread over three support groups; the first frames build the supports, so
// the timed frames are steady ones. The measuring tool's frame is the baseline: what a
// section costs is its frame's time less the baseline's.
//   bench_inspector_supports --benchmark_filter=section_frame
// section_alone times frames that draw the section by itself (the whole-frame times
// include the stage, which draws the supports while these tools are current).
// Counters: trees, widgets (side-tree nodes of a frame), vertices (draw-list vertices).

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "app_frames.hpp"
#include "core_geometry/mesh.hpp"
#include "core_supports/tree.hpp"
#include "quorvel_app/panels/inspector.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/workspace.hpp"

namespace {

using quorvel_app::workspace::Tool;

constexpr float WIDTH = 1600;
constexpr float HEIGHT = 1000;
constexpr std::size_t MODELS = 4;
constexpr std::size_t TREES_PER_MODEL = 500;

core_geometry::mesh::SharedMesh box(float side) {
    auto m = std::make_shared<core_geometry::mesh::Mesh>();
    for (int i = 0; i < 8; ++i) {
        m->positions.push_back({(i & 1) != 0 ? side : 0.0F, (i & 2) != 0 ? side : 0.0F, (i & 4) != 0 ? side : 0.0F});
    }
    m->triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                    {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return m;
}

// A straight support under (x, y) of the box's floor: root on the plate, a joint, a tip.
core_supports::tree::SupportTree tree_at(float x, float y, std::uint16_t group, std::uint32_t point) {
    core_supports::tree::SupportTree t;
    t.nodes = {{.position = {x, y, -6.0F}, .radius_mm = 0.6F, .parent = std::nullopt, .point = std::nullopt},
               {.position = {x, y, -3.0F}, .radius_mm = 0.5F, .parent = 0U, .point = std::nullopt},
               {.position = {x, y, 0.0F}, .radius_mm = 0.2F, .parent = 1U, .point = point}};
    t.root = 0;
    t.group = group;
    return t;
}

void fill(quorvel_app::app::SlicerApp& app) {
    const auto mesh = box(20.0F);
    auto& scene = app.doc.scene;
    auto& tool = app.tools.supports;
    tool.groups.push_back({.name = "Fine", .profile = tool.profile, .hidden = false});
    tool.groups.push_back({.name = "Heavy", .profile = tool.profile, .hidden = false});
    for (std::size_t m = 0; m < MODELS; ++m) {
        quorvel_app::scene::SceneObject o;
        o.id = scene.next_id++;
        o.name = "model " + std::to_string(o.id);
        o.mesh = mesh;
        o.transform.translation = {static_cast<float>(m) * 30.0F, 0.0F, 6.0F};
        for (std::size_t t = 0; t < TREES_PER_MODEL; ++t) {
            const float x = 0.5F + static_cast<float>(t % 25) * 0.8F;
            const float y = 0.5F + static_cast<float>(t / 25) * 0.95F;
            o.supports.frozen.push_back(
                tree_at(x, y, static_cast<std::uint16_t>(t % 3), static_cast<std::uint32_t>(t)));
        }
        scene.objects.push_back(std::move(o));
    }
}

void section_frame(benchmark::State& state) {
    static constexpr std::array<Tool, 4> TOOLS{Tool::Measure, Tool::Shape, Tool::Supports, Tool::Paint};
    const Tool tool = TOOLS.at(static_cast<std::size_t>(state.range(0)));
    bench::AppFrames h(WIDTH, HEIGHT);
    fill(h.app());
    h.app().tool = tool;
    for (int i = 0; i < 10; ++i) h.frame();
    for (auto _ : state) h.frame();
    state.SetLabel(std::string(quorvel_app::workspace::label(tool)));
    state.counters["trees"] = static_cast<double>(MODELS * TREES_PER_MODEL);
    state.counters["widgets"] = static_cast<double>(h.widgets());
    state.counters["vertices"] = static_cast<double>(bench::AppFrames::vertices());
}
BENCHMARK(section_frame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The section alone: a frame that draws only the inspector body of the tool in a
// window as wide as the inspector card (tall enough to show every row), after whole
// frames of the application have built the supports.
void section_alone(benchmark::State& state) {
    static constexpr std::array<Tool, 3> TOOLS{Tool::Shape, Tool::Supports, Tool::Paint};
    const Tool tool = TOOLS.at(static_cast<std::size_t>(state.range(0)));
    bench::AppFrames h(WIDTH, HEIGHT);
    fill(h.app());
    h.app().tool = tool;
    for (int i = 0; i < 10; ++i) h.frame();
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(340, HEIGHT));
        ImGui::Begin("inspector body", nullptr, ImGuiWindowFlags_NoDecoration);
        auto window = quorvel_app::panels::Window::of(h.app().parts());
        quorvel_app::panels::inspector::body(window, tool);
        ImGui::End();
    };
    for (int i = 0; i < 5; ++i) h.frame_of(draw);
    for (auto _ : state) h.frame_of(draw);
    state.SetLabel(std::string(quorvel_app::workspace::label(tool)));
    state.counters["widgets"] = static_cast<double>(h.widgets());
    state.counters["vertices"] = static_cast<double>(bench::AppFrames::vertices());
}
BENCHMARK(section_alone)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
