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

class Headless {
public:
    explicit Headless(std::size_t models) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(WIDTH, HEIGHT);
        io.DeltaTime = 1.0F / 60.0F;
        io.MousePos = ImVec2(-1, -1);
        quorvel_app::frame::CreationContext creation{.toolkit = context_, .has_gl = false, .scale = 1};
        app_ = quorvel_app::app::SlicerApp::create(creation, std::nullopt);
        if (app_->kit() == nullptr) {
            std::fprintf(stderr, "bench_frame: the kit could not be set up\n");
            std::exit(1);
        }
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));

        const auto mesh = box();
        auto& scene = app_->doc.scene;
        for (std::size_t i = 0; i < models; ++i) {
            quorvel_app::scene::SceneObject o;
            o.id = scene.next_id++;
            o.name = "model " + std::to_string(o.id);
            o.mesh = mesh;
            scene.objects.push_back(std::move(o));
        }
        app_->tool = quorvel_app::workspace::Tool::Measure;
    }
    ~Headless() {
        app_.reset();
        ImGui::DestroyContext(context_);
    }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // One frame, with the layout drawn again when the application discards it (as the
    // driver does).
    void frame() {
        quorvel_app::frame::Frame f;
        f.facts.width = WIDTH;
        f.facts.height = HEIGHT;
        pass(f);
        if (f.discard_asked()) {
            ImGui::EndFrame();
            f.begin_redo();
            pass(f);
            ++redone_;
        }
        ImGui::Render();
    }

    [[nodiscard]] std::size_t widgets() const { return app_->kit()->tree().nodes().size(); }
    [[nodiscard]] static int vertices() { return ImGui::GetDrawData()->TotalVtxCount; }
    [[nodiscard]] std::size_t redone() const { return redone_; }
    [[nodiscard]] bool working() const { return app_->view.stage_shown; }

private:
    void pass(quorvel_app::frame::Frame& f) {
        ImGui::NewFrame();
        app_->kit()->begin_frame(f);
        app_->ui(f);
        app_->kit()->end_frame();
    }

    ImGuiContext* context_ = nullptr;
    std::unique_ptr<quorvel_app::app::SlicerApp> app_;
    std::size_t redone_ = 0;
};

void working_frame(benchmark::State& state) {
    const auto models = static_cast<std::size_t>(state.range(0));
    Headless h(models);
    // The first frames size the cards and fill the kit's memory as the program's would.
    for (int i = 0; i < 5; ++i) h.frame();
    if (!h.working()) state.SkipWithError("the working layout is not shown");
    const std::size_t redone = h.redone();
    for (auto _ : state) h.frame();
    state.counters["redone"] = static_cast<double>(h.redone() - redone);
    state.counters["models"] = static_cast<double>(models);
    state.counters["widgets"] = static_cast<double>(h.widgets());
    state.counters["vertices"] = static_cast<double>(Headless::vertices());
}
BENCHMARK(working_frame)->Arg(1000)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
