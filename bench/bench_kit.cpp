// One frame of the widget kit: the kit page of the window test driver (every widget of
// the kit in its states, about 30 widgets) drawn ten times, one copy under the other,
// in one headless toolkit frame with the program's fonts and look: NewFrame, the kit's
// begin and end of frame, the widgets, and Render (the draw lists complete), on one
// thread. No window and no GL: the atlas is built but never uploaded.
//   bench_kit --benchmark_filter=kit_frame
// Counters: widgets (side-tree nodes recorded in a frame), vertices (draw-list vertices
// of a frame). `atlas` is the start-up's font set-up alone: the kit's set-up on a fresh
// toolkit context (font definitions, the atlas baked with the sizes in use, the look).

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kit_page.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace {

constexpr int COPIES = 10;

class Headless {
public:
    Headless() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(shot::kit_page::WIDTH, shot::kit_page::HEIGHT * COPIES);
        io.DeltaTime = 1.0F / 60.0F;
        io.MousePos = ImVec2(-1, -1);
        auto kit = quorvel_app::ui::set_up(1);
        if (!kit) {
            std::fprintf(stderr, "bench_kit: %s\n", kit.error().c_str());
            std::exit(1);
        }
        kit_ = std::move(*kit);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    }
    ~Headless() {
        kit_.reset();
        ImGui::DestroyContext(context_);
    }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // One frame with the page drawn COPIES times.
    void frame() {
        quorvel_app::frame::Frame f;
        ImGui::NewFrame();
        kit_->begin_frame(f);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        for (int i = 0; i < COPIES; ++i) {
            ImGui::PushID(i);
            shot::kit_page::widgets(page_, nullptr);
            ImGui::PopID();
        }
        ImGui::End();
        kit_->end_frame();
        ImGui::Render();
    }

    [[nodiscard]] std::size_t widgets() const { return kit_->tree().nodes().size(); }
    [[nodiscard]] static int vertices() { return ImGui::GetDrawData()->TotalVtxCount; }

private:
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<quorvel_app::ui::Kit> kit_;
    shot::kit_page::State page_;
};

void kit_frame(benchmark::State& state) {
    Headless h;
    // The first frames fill the kit's memory (block states, descriptions) as the
    // program's would.
    for (int i = 0; i < 3; ++i) h.frame();
    for (auto _ : state) h.frame();
    state.counters["widgets"] = static_cast<double>(h.widgets());
    state.counters["vertices"] = static_cast<double>(Headless::vertices());
}
BENCHMARK(kit_frame)->Unit(benchmark::kMicrosecond);

void atlas(benchmark::State& state) {
    for (auto _ : state) {
        ImGuiContext* context = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        auto kit = quorvel_app::ui::set_up(1);
        if (!kit) state.SkipWithError(kit.error().c_str());
        if (kit) kit->reset();
        ImGui::DestroyContext(context);
    }
}
BENCHMARK(atlas)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
