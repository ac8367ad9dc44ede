// The 3D viewport's CPU side on a plate of four 2,000,000-triangle models. No GL: these
// are the parts of a frame that run before anything reaches the card.
//   paint_frame/four: `plate_frame` (the frame's whole draw list: colours, instances,
//     plate lines, letters with their occlusion rays, the level-of-detail step) plus
//     the frame's break lists, with the camera orbiting a little each iteration (so
//     the letters' rays and the budget see a moving view). Level chains are marked as
//     present (empty), so no build starts. Aim: under 2 ms a frame.
//   cut_pieces/one: the upload preparation of one mesh (break list [0, n), pieces at
//     the 256 MiB limit, flat normals on shared vertices, the GL index rotation), on one
//     core. Aim: under 200 ms.
//   level_chain/one: the whole level chain of one mesh with meshoptimizer, on one core
//     (levels of about 1,000,000, 500,000, 250,000 ... triangles). Aim: under 5 s.
//   pick_surface/four: the surface under a pointer at the stage's centre. Aim: under
//     0.5 ms median.
//   select_overlays/four: the Select tool's overlays with all four models selected
//     (brackets with their hidden-segment rays, size labels, the transform gizmo) into a
//     recording painter. Aim: under 3 ms.
//   wash/200000: a wash of 200,000 faces of one model. Aim: under 10 ms.
//   grab_under_cursor/2000: the support part under the pointer over a slab held up by
//     2,000 frozen support trees, the pointer walking along the front row of trunks
//     half-way up (the rows behind fill the gaps, so every place finds a part).
//     Aim: under 1 ms.
//   bench_viewport --benchmark_filter=paint_frame|cut_pieces|level_chain|pick_surface
// The models are copies of `bench::torus_of(2'000'000)` sharing one mesh per model,
// built once outside any timing.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_supports/model.hpp"
#include "core_supports/tree.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "procedural.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/panels/viewport_panel/overlays.hpp"
#include "quorvel_app/panels/viewport_panel/painter.hpp"
#include "quorvel_app/panels/viewport_panel/picking.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/pick.hpp"
#include "quorvel_app/render/gpu/cache.hpp"
#include "quorvel_app/render/lod/chain.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/supports.hpp"

namespace {

namespace scene = quorvel_app::scene;
namespace viewport = quorvel_app::panels::viewport_panel;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;

constexpr std::uint32_t TRIANGLES = 2'000'000;

struct Plate {
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
};

Plate& four_models() {
    static Plate* plate = [] {
        auto* p = new Plate;
        p->doc.plate.volume_mm = {218.0F, 123.0F, 250.0F};
        for (int i = 0; i < 4; ++i) {
            auto mesh = std::make_shared<const Mesh>(bench::torus_of(TRIANGLES));
            core_geometry::transform::Transform at;
            at.translation = {40.0F + 45.0F * static_cast<float>(i % 2) * 2.0F, 30.0F + 60.0F * static_cast<float>(i / 2),
                              0.0F};
            p->doc.scene.insert(scene::Imported::make("torus", mesh, at, {}));
            // A chain already present: the frame step starts no build.
            p->view.lods.chains[quorvel_app::identity::of(mesh)] =
                quorvel_app::render::lod::chain::Built{.source = mesh, .levels = {}};
        }
        quorvel_app::panels::viewport_panel::frame_view(p->doc.scene, p->doc.plate, p->view);
        return p;
    }();
    return *plate;
}

const ImRect STAGE{ImVec2(300, 40), ImVec2(1300, 840)};

void paint_frame(benchmark::State& state) {
    Plate& p = four_models();
    double t = 0;
    for (auto _ : state) {
        quorvel_app::camera::orbit(p.view.camera, 2.0F, 0.0F);
        t += 1.0 / 60.0;
        const viewport::Stage stage{.tool = quorvel_app::workspace::Tool::Select,
                                    .scene = p.doc.scene,
                                    .plate = p.doc.plate,
                                    .view = p.view,
                                    .tools = p.tools,
                                    .relief = p.tools.relief,
                                    .machine = p.machine,
                                    .layers = false};
        const viewport::Moment moment{.t = t, .dt = 1.0 / 60.0};
        auto painted = viewport::plate_frame(stage, STAGE, std::nullopt, moment);
        auto breaks = quorvel_app::render::gpu::break_lists(painted.record->models, painted.record->sections,
                                                             painted.record->cut_draws);
        benchmark::DoNotOptimize(breaks);
        benchmark::DoNotOptimize(painted);
    }
}
BENCHMARK(paint_frame)->Name("paint_frame/four")->Unit(benchmark::kMillisecond);

void cut_pieces(benchmark::State& state) {
    const Mesh mesh = bench::torus_of(TRIANGLES);
    const std::vector<std::uint32_t> breaks{0, static_cast<std::uint32_t>(mesh.triangles.size())};
    for (auto _ : state) {
        auto pieces = quorvel_app::render::gpu::cut_pieces(mesh, breaks, quorvel_app::render::gpu::MAX_BUFFER_BYTES, true);
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}
BENCHMARK(cut_pieces)->Name("cut_pieces/one")->Unit(benchmark::kMillisecond);

void level_chain(benchmark::State& state) {
    const SharedMesh mesh = std::make_shared<const Mesh>(bench::torus_of(TRIANGLES));
    std::size_t levels = 0;
    std::size_t first = 0;
    for (auto _ : state) {
        auto [sender, receiver] = quorvel_app::job::channel<quorvel_app::render::lod::chain::Made>();
        quorvel_app::render::lod::chain::build(mesh, 1, sender);
        levels = 0;
        while (auto made = receiver.try_receive()) {
            if (levels == 0) first = made->second.mesh->triangles.size();
            ++levels;
        }
    }
    state.counters["levels"] = static_cast<double>(levels);
    state.counters["level1_triangles"] = static_cast<double>(first);
}
BENCHMARK(level_chain)->Name("level_chain/one")->Unit(benchmark::kMillisecond)->Iterations(1);

void pick_surface(benchmark::State& state) {
    Plate& p = four_models();
    const quorvel_app::pick::Rect rect{{STAGE.Min.x, STAGE.Min.y}, {STAGE.Max.x, STAGE.Max.y}};
    float dx = 0;
    for (auto _ : state) {
        dx = dx > 200 ? -200 : dx + 7;
        auto hit = quorvel_app::pick::pick_surface(p.doc.scene, p.view.camera, rect,
                                                   {800.0F + dx, 440.0F});
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(pick_surface)->Name("pick_surface/four")->Unit(benchmark::kMicrosecond);

// The Select tool's overlays with all four models selected: the corner brackets (each
// segment's ends tested against every model for being hidden), the size labels and the
// transform gizmo, into a recording painter.
void select_overlays(benchmark::State& state) {
    Plate& p = four_models();
    p.doc.scene.selection.clear();
    for (const auto& model : p.doc.scene.objects) p.doc.scene.selection.push_back(model.id);
    bool layers = false;
    auto tool = quorvel_app::workspace::Tool::Select;
    quorvel_app::panels::Window window{layers, tool, p.doc, p.view, p.tools, p.machine};
    for (auto _ : state) {
        viewport::painter::RecordingPainter painter(STAGE);
        viewport::draw_tool_overlays(painter, window, STAGE, viewport::StagePointer{}, quorvel_app::gizmo::Input{});
        benchmark::DoNotOptimize(painter.shapes);
    }
    p.doc.scene.selection.clear();
}
BENCHMARK(select_overlays)->Name("select_overlays/four")->Unit(benchmark::kMillisecond);

// A painter that only counts what reaches it: the cost measured is the wash's own.
// Its clipped painters count into the same total.
class CountingPainter final : public viewport::painter::Painter {
public:
    using Colour = viewport::painter::Colour;
    explicit CountingPainter(std::size_t& corners, const ImRect& clip = STAGE) : corners_(corners), clip_(clip) {}
    [[nodiscard]] ImRect clip() const override { return clip_; }
    void line(ImVec2, ImVec2, float, Colour) override {}
    void dot(ImVec2, float, Colour) override {}
    void dashed(ImVec2, ImVec2, float, float, float, Colour) override {}
    void polyline(std::span<const ImVec2>, bool, float, Colour) override {}
    void triangles(std::span<const viewport::painter::Corner> c) override { corners_ += c.size(); }
    void rounded_rect(const ImRect&, float, Colour) override {}
    void text(ImVec2, float, Colour, std::string_view) override {}
    [[nodiscard]] ImVec2 text_size(float, std::string_view) const override { return {0, 0}; }
    [[nodiscard]] std::unique_ptr<Painter> clipped(const ImRect& rect) override {
        ImRect inside = clip_;
        inside.ClipWithFull(rect);
        return std::make_unique<CountingPainter>(corners_, inside);
    }

private:
    std::size_t& corners_;
    ImRect clip_;
};

// A wash of 200,000 faces of one model: a run of neighbouring faces, as a flat region
// or a painted patch gives.
void wash_faces(benchmark::State& state) {
    Plate& p = four_models();
    const auto& model = p.doc.scene.objects.front();
    std::vector<std::uint32_t> faces(200'000);
    for (std::uint32_t i = 0; i < faces.size(); ++i) faces[i] = 500'000 + i;
    const auto project = viewport::overlays::projector(p.view.camera, STAGE);
    for (auto _ : state) {
        std::size_t corners = 0;
        CountingPainter painter(corners);
        viewport::overlays::wash(painter, project, model, faces);
        benchmark::DoNotOptimize(corners);
    }
}
BENCHMARK(wash_faces)->Name("wash/200000")->Unit(benchmark::kMillisecond);

// A slab 100 x 80 mm and 2 mm thick, 10 mm over the middle of the plate, held up by
// 2,000 frozen support trees (50 x 40, 2 mm apart): each a trunk from the plate, a
// joint, and a tip under the slab's floor. The supports are built outside the timing.
struct HeldSlab {
    scene::Scene scene;
    quorvel_app::supports::SupportTool tool;
};

constexpr std::size_t FROZEN_TREES = 2'000;

core_supports::tree::SupportTree straight_tree(float x, float y, std::uint32_t point) {
    core_supports::tree::SupportTree t;
    t.nodes = {{.position = {x, y, -10.0F}, .radius_mm = 0.6F, .parent = std::nullopt, .point = std::nullopt},
               {.position = {x, y, -4.0F}, .radius_mm = 0.5F, .parent = 0U, .point = std::nullopt},
               {.position = {x, y, 0.0F}, .radius_mm = 0.2F, .parent = 1U, .point = point}};
    t.root = 0;
    return t;
}

HeldSlab& held_slab() {
    static HeldSlab* slab = [] {
        auto* h = new HeldSlab;
        Mesh box;
        for (int i = 0; i < 8; ++i) {
            box.positions.push_back(
                {(i & 1) != 0 ? 100.0F : 0.0F, (i & 2) != 0 ? 80.0F : 0.0F, (i & 4) != 0 ? 2.0F : 0.0F});
        }
        box.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                         {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
        core_geometry::transform::Transform at;
        at.translation = {59.0F, 21.5F, 10.0F};
        const auto id =
            h->scene.insert(scene::Imported::make("slab", std::make_shared<const Mesh>(std::move(box)), at, {}));
        auto& model = *h->scene.find(id);
        for (std::size_t t = 0; t < FROZEN_TREES; ++t) {
            model.supports.frozen.push_back(straight_tree(1.0F + 2.0F * static_cast<float>(t % 50),
                                                          1.0F + 2.0F * static_cast<float>(t / 50),
                                                          static_cast<std::uint32_t>(t)));
        }
        core_supports::model::refresh(model.supports, model.mesh, model.bvh, model.transform,
                                      viewport::picking::model_profiles(h->tool, model));
        return h;
    }();
    return *slab;
}

void grab_under_cursor(benchmark::State& state) {
    HeldSlab& h = held_slab();
    // From the front and a little below the slab.
    quorvel_app::camera::OrbitCamera camera;
    camera.target = {109.0F, 61.5F, 8.0F};
    camera.yaw = -std::numbers::pi_v<float> / 2.0F;
    camera.pitch = -0.15F;
    camera.distance = 260.0F;
    const quorvel_app::pick::Rect rect{{STAGE.Min.x, STAGE.Min.y}, {STAGE.Max.x, STAGE.Max.y}};
    // The pointer walks along the row where the front trunks are half-way up (z 5),
    // from the first trunk to the last, 3 points a step.
    const auto m = camera.view_projection(STAGE.GetWidth() / STAGE.GetHeight());
    const auto screen_of = [&m](core_geometry::math::Vec3 p) {
        float clip[4];
        for (std::size_t r = 0; r < 4; ++r) {
            clip[r] = m.cols[0][r] * p.x + m.cols[1][r] * p.y + m.cols[2][r] * p.z + m.cols[3][r];
        }
        return ImVec2(STAGE.Min.x + (clip[0] / clip[3] + 1.0F) * 0.5F * STAGE.GetWidth(),
                      STAGE.Min.y + (1.0F - clip[1] / clip[3]) * 0.5F * STAGE.GetHeight());
    };
    const ImVec2 first = screen_of({60.0F, 22.5F, 5.0F});
    const ImVec2 last = screen_of({158.0F, 22.5F, 5.0F});
    float x = first.x;
    std::size_t asked = 0;
    std::size_t grabbed = 0;
    for (auto _ : state) {
        x = x + 3.0F > last.x ? first.x : x + 3.0F;
        const auto grab = viewport::picking::grab_under_cursor(h.scene, h.tool, camera, rect, {x, first.y});
        ++asked;
        if (grab) ++grabbed;
        benchmark::DoNotOptimize(grab);
    }
    const auto& built = h.scene.objects.front().supports.built;
    state.counters["trees"] = built ? static_cast<double>(built->trees.size()) : 0.0;
    state.counters["grabbed_share"] = asked > 0 ? static_cast<double>(grabbed) / static_cast<double>(asked) : 0.0;
}
BENCHMARK(grab_under_cursor)->Name("grab_under_cursor/2000")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
