// Frames of the inspector body alone, drawn in a window as wide as the inspector card:
// - hollow: the Hollow tool with four 2,000,000-triangle tori as targets (the lattice
//   estimate reads their areas once; `first_ms` is that first frame);
// - check: the Verdict and Issues blocks over a measurement of 10,000 risks spread over
//   2,000 layers (`first_ms`: the frame that sorts them and builds the rows), in a card
//   as high as the window and in one high enough to draw all 200 rows;
// - export: the Export tool over the same four tori (the tally and readings are kept);
// - presets: the Hollow tool's Settings block with 50 hollow and 50 drain presets in
//   the catalogue.
//   bench_inspector --benchmark_filter=inspector
// Counters: widgets (side-tree nodes of a frame), vertices (draw-list vertices).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app_frames.hpp"
#include "core_analysis/stack.hpp"
#include "core_geometry/mesh.hpp"
#include "procedural.hpp"
#include "quorvel_app/panels/inspector.hpp"
#include "quorvel_app/hollow.hpp"
#include "quorvel_app/panels/inspector/check.hpp"
#include "quorvel_app/panels/inspector/hollow.hpp"
#include "quorvel_app/panels/inspector/presets.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/workspace.hpp"

namespace {

using core_analysis::stack::Kind;
using core_analysis::stack::Measured;
using core_analysis::stack::Risk;
using quorvel_app::workspace::Tool;

constexpr float WIDTH = 1600;
constexpr float HEIGHT = 1000;

const core_geometry::mesh::SharedMesh& torus() {
    static const core_geometry::mesh::SharedMesh mesh =
        std::make_shared<const core_geometry::mesh::Mesh>(bench::torus_of(2'000'000));
    return mesh;
}

void four_tori(quorvel_app::app::SlicerApp& app) {
    auto& scene = app.doc.scene;
    for (int m = 0; m < 4; ++m) {
        quorvel_app::scene::SceneObject o;
        o.id = scene.next_id++;
        o.name = "torus " + std::to_string(o.id);
        o.mesh = torus();
        o.transform.translation = {static_cast<float>(m) * 40.0F, 0.0F, 0.0F};
        scene.objects.push_back(std::move(o));
    }
}

// 10,000 risks over 2,000 layers: islands on every layer, hanging parts, necks, peels,
// cups and thin sections between them.
const Measured& many_risks() {
    static const Measured m = [] {
        Measured out;
        for (std::uint64_t i = 0; i < 10'000; ++i) {
            const std::uint64_t layer = (i * 7) % 2'000;
            const Risk r{.kind = static_cast<Kind>(i % 6),
                         .layer = layer,
                         .x_mm = 10.0F,
                         .y_mm = 12.0F,
                         .area_mm2 = 30.0F + static_cast<float>(i % 17),
                         .volume_mm3 = 50.0F,
                         .stress_mpa = 2.0F,
                         .lever_mm = 1.5F,
                         .pull = 40.0F,
                         .diameter_mm = 0.4F};
            switch (r.kind) {
                case Kind::Island: out.islands.push_back(r); break;
                case Kind::Hanging: out.hanging.push_back(r); break;
                case Kind::Thin: out.thin.push_back(r); break;
                default: out.peels.push_back(Risk{.kind = Kind::Peel, .layer = layer, .pull = 40.0F}); break;
            }
        }
        out.hardest_pull = core_analysis::stack::AtLayer{.layer = 1200, .value = 60.0F};
        out.widest_step = core_analysis::stack::AtLayer{.layer = 300, .value = 220.0F};
        return out;
    }();
    return m;
}

// Runs `draw` inside a window as wide as the inspector card and `height` high.
template <class F>
auto in_card(F draw, float height = HEIGHT) {
    return [draw, height] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(340, height));
        ImGui::Begin("inspector body", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
    };
}

template <class F>
void time_frames(benchmark::State& state, bench::AppFrames& h, const F& draw) {
    const auto start = std::chrono::steady_clock::now();
    h.frame_of(draw);
    state.counters["first_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < 5; ++i) h.frame_of(draw);
    for (auto _ : state) h.frame_of(draw);
    state.counters["widgets"] = static_cast<double>(h.widgets());
    state.counters["vertices"] = static_cast<double>(bench::AppFrames::vertices());
}

void inspector_hollow(benchmark::State& state) {
    bench::AppFrames h(WIDTH, HEIGHT);
    four_tori(h.app());
    h.app().tool = Tool::Hollow;
    time_frames(state, h, in_card([&] {
        auto window = quorvel_app::panels::Window::of(h.app().parts());
        quorvel_app::panels::inspector::body(window, Tool::Hollow);
        quorvel_app::panels::inspector::action(window, Tool::Hollow);
    }));
}
BENCHMARK(inspector_hollow)->Unit(benchmark::kMicrosecond);

// Range 0: the card as high as the window; 1: high enough to draw all 200 rows.
void inspector_check(benchmark::State& state) {
    namespace check = quorvel_app::panels::inspector::check;
    namespace layout = quorvel_app::ui::widgets::layout;
    const float height = state.range(0) == 0 ? HEIGHT : 7000.0F;
    bench::AppFrames h(WIDTH, height);
    h.app().tool = Tool::Check;
    const Measured& measured = many_risks();
    time_frames(state, h, in_card([&] {
        auto window = quorvel_app::panels::Window::of(h.app().parts());
        const auto facts = check::facts(measured);
        layout::block("Verdict", std::nullopt, layout::NoControl{}, [&] { check::ui(window, *facts); });
        layout::block("Issues", facts->summary, layout::NoControl{}, [&] { check::issues(window, *facts); });
    }, height));
    state.counters["risks"] = 10'000;
}
BENCHMARK(inspector_check)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void inspector_export(benchmark::State& state) {
    bench::AppFrames h(WIDTH, HEIGHT);
    four_tori(h.app());
    h.app().tool = Tool::Export;
    time_frames(state, h, in_card([&] {
        auto window = quorvel_app::panels::Window::of(h.app().parts());
        quorvel_app::panels::inspector::body(window, Tool::Export);
        quorvel_app::panels::inspector::action(window, Tool::Export);
    }));
}
BENCHMARK(inspector_export)->Unit(benchmark::kMicrosecond);

void inspector_presets(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "bench-inspector-presets";
    fs::remove_all(folder);
    fs::create_directories(folder);
    ::setenv("QUORVEL_PROFILE_DIR", folder.c_str(), 1);
    bench::AppFrames h(WIDTH, HEIGHT);
    auto& catalogue = h.app().machine.slicing.catalogue;
    namespace presets = quorvel_app::panels::inspector::presets;
    auto hollow = quorvel_app::hollow::fresh_options();
    printer_profiles::settings::DrainState drain{.diameter_mm = 3.0F, .depth_mm = 3.0F, .taper = 1.0F};
    for (int i = 0; i < 50; ++i) {
        hollow.thickness_mm = 1.0F + 0.1F * static_cast<float>(i);
        drain.diameter_mm = 1.0F + 0.1F * static_cast<float>(i);
        const std::string id = "preset-" + std::to_string(i);
        (void)catalogue.save_preset(printer_profiles::store::Kind::Hollow, id,
                                    {.name = id, .settings = presets::settings_table(hollow)});
        (void)catalogue.save_preset(printer_profiles::store::Kind::Drain, id,
                                    {.name = id, .settings = presets::settings_table(drain)});
    }
    h.app().tool = Tool::Hollow;
    time_frames(state, h, in_card([&] {
        auto window = quorvel_app::panels::Window::of(h.app().parts());
        namespace layout = quorvel_app::ui::widgets::layout;
        layout::block("Settings", std::nullopt, layout::NoControl{},
                      [&] { return quorvel_app::panels::inspector::hollow::own_numbers(window); });
    }));
    ::unsetenv("QUORVEL_PROFILE_DIR");
    fs::remove_all(folder);
}
BENCHMARK(inspector_presets)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
