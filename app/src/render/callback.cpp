// The viewport's paint callback: the per-frame list of records, their prepare before
// the toolkit's renderer draws and the present triangle inside it.

#include "quorvel_app/render/callback.hpp"

#include <epoxy/gl.h>
#include <imgui.h>

#include <chrono>
#include <utility>

#include "quorvel_app/render/gpu.hpp"
#include "quorvel_app/render/resources.hpp"

namespace quorvel_app::render::callback {

namespace {

// This frame's records, and the store and screen the last `prepare_all` was given.
// `paint` reads nothing of its record: the draw data may be drawn again after the
// records are gone (a screenshot of the last frame), and it then presents the planes
// the last frame left.
struct Current {
    std::vector<std::shared_ptr<ViewportCallback>> records;
    Resources* resources = nullptr;
    Screen screen;
};

Current& current() {
    static Current state;
    return state;
}

gpu::ViewportResources* viewport_resources() {
    const Current& c = current();
    return c.resources != nullptr ? c.resources->get<gpu::ViewportResources>() : nullptr;
}

// One record's prepare: uploads, the shadow passes when due, the scene pass, the
// frame log.
void prepare(const ViewportCallback& record, gpu::ViewportResources& r, const Screen& screen) {
    const auto start = std::chrono::steady_clock::now();
    r.card_times = record.card_times;
    r.lod_triangles = record.lod_triangles;
    r.prepare(record, start);
    const gpu::PixelRect viewport =
        gpu::to_pixels(record.rect, screen.pixels_per_point, screen.width_px, screen.height_px);
    if (r.shadow_due()) r.bake_shadow();
    r.draw_scene(viewport, screen.width_px, screen.height_px);
    r.frame_log.record(start, record.ui_ms, r.counts(), std::chrono::steady_clock::now());
}

// The toolkit's draw callback: the present triangle clipped to the command's clip
// rectangle (the 1.86 renderer sets no scissor for callbacks).
void paint(const ImDrawList* /*list*/, const ImDrawCmd* command) {
    gpu::ViewportResources* r = viewport_resources();
    if (r == nullptr || !r->target.planes || command == nullptr) return;
    const Screen& screen = current().screen;
    ImVec2 origin(0.0F, 0.0F);
    if (ImGui::GetCurrentContext() != nullptr) {
        if (const ImDrawData* data = ImGui::GetDrawData(); data != nullptr) origin = data->DisplayPos;
    }
    const ImVec4& clip = command->ClipRect;
    const gpu::PixelRect scissor =
        gpu::to_pixels({clip.x - origin.x, clip.y - origin.y, clip.z - origin.x, clip.w - origin.y},
                       screen.pixels_per_point, screen.width_px, screen.height_px);
    r->present(scissor, screen.width_px, screen.height_px);
}

}  // namespace

void add(ImDrawList& list, std::shared_ptr<ViewportCallback> record) {
    if (record == nullptr) return;
    list.AddCallback(paint, record.get());
    list.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    current().records.push_back(std::move(record));
}

const std::vector<std::shared_ptr<ViewportCallback>>& registered() { return current().records; }

void prepare_all(Resources* resources, const Screen& screen) {
    Current& c = current();
    c.resources = resources;
    c.screen = screen;
    gpu::ViewportResources* r = viewport_resources();
    if (r == nullptr || c.records.empty()) return;
    for (const auto& record : c.records) prepare(*record, *r, screen);
    r->restore();
    const auto& drawn = r->record;
    note_frame(LastFrame{.lod_triangles = r->lod_triangles,
                         .draws = drawn.models.size() + drawn.sections.size() + drawn.reliefs.size() +
                                  drawn.cuts.size()});
}

void end_frame() { current().records.clear(); }

}  // namespace quorvel_app::render::callback
