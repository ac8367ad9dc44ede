#pragma once
// The real application (`SlicerApp`, made with the real services on a toolkit context
// without GL) drawn one whole headless frame at a time: NewFrame, the kit's begin and
// end of frame, the application's `ui` (its frame loop and the window frame), Render.
// A frame the application discards is laid out again, as the driver does. The atlas
// is built but never uploaded. One thread.

#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "quorvel_app/app.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace bench {

class AppFrames {
public:
    AppFrames(float width, float height) : width_(width), height_(height) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0F / 60.0F;
        io.MousePos = ImVec2(-1, -1);
        quorvel_app::frame::CreationContext creation{.toolkit = context_, .has_gl = false, .scale = 1};
        app_ = quorvel_app::app::SlicerApp::create(creation, std::nullopt);
        if (app_->kit() == nullptr) {
            std::fprintf(stderr, "the kit could not be set up\n");
            std::exit(1);
        }
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    }
    ~AppFrames() {
        app_.reset();
        ImGui::DestroyContext(context_);
    }
    AppFrames(const AppFrames&) = delete;
    AppFrames& operator=(const AppFrames&) = delete;

    [[nodiscard]] quorvel_app::app::SlicerApp& app() { return *app_; }

    void frame() {
        quorvel_app::frame::Frame f;
        f.facts.width = width_;
        f.facts.height = height_;
        pass(f);
        if (f.discard_asked()) {
            ImGui::EndFrame();
            f.begin_redo();
            pass(f);
            ++redone_;
        }
        ImGui::Render();
    }

    // One headless frame that draws only `draw` (not the application's window), with
    // the kit's frame around it.
    template <class Draw>
    void frame_of(Draw&& draw) {
        quorvel_app::frame::Frame f;
        f.facts.width = width_;
        f.facts.height = height_;
        ImGui::NewFrame();
        app_->kit()->begin_frame(f);
        draw();
        app_->kit()->end_frame();
        ImGui::Render();
    }

    [[nodiscard]] std::size_t widgets() const { return app_->kit()->tree().nodes().size(); }
    [[nodiscard]] static int vertices() { return ImGui::GetDrawData()->TotalVtxCount; }
    [[nodiscard]] std::size_t redone() const { return redone_; }

private:
    void pass(quorvel_app::frame::Frame& f) {
        ImGui::NewFrame();
        app_->kit()->begin_frame(f);
        app_->ui(f);
        app_->kit()->end_frame();
    }

    float width_;
    float height_;
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<quorvel_app::app::SlicerApp> app_;
    std::size_t redone_ = 0;
};

}  // namespace bench
