// The layer mask view: the current layer as the printer's panel shows it, zoomable
// down to single pixels, with rings on the print risks of that layer.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_raster/preview.hpp"
#include "quorvel_app/panels/stage.hpp"
#include "quorvel_app/preview/mask_view.hpp"
#include "quorvel_app/render/mask_textures.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::panels::stage {

namespace {

namespace mv = preview::mask;
namespace mt = render::mask_textures;
using ui::paint::to_imgui;
using ui::theme::Colour;

constexpr float TEXT_SIZE = 11.0F;
// Fixed on screen: the radius does not follow the zoom, so a ring stays 12 across its half-width
// whether the whole panel or a few pixels fill the view.
constexpr float RING_RADIUS = 12.0F;
constexpr float CORNER = 8.0F;
// Points of vertical scroll a wheel notch counts.
constexpr float POINTS_PER_NOTCH = 50.0F;
constexpr Colour TEXT{138, 142, 148, 255};
constexpr Colour BACKGROUND{12, 14, 17, 255};
constexpr Colour FRAME{37, 42, 49, 255};

ImVec2 at(std::array<float, 2> p) { return {p[0], p[1]}; }

// A line of text at the view's text corner, recorded as a label.
void say(ImDrawList* list, const ImRect& rect, const std::string& text) {
    // The font may be null. `AddText` then falls back to ImGui's default font, but the measuring
    // below is a call on the font itself, so it is skipped and the label is recorded with no size.
    ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), TEXT_SIZE);
    const ImVec2 corner(rect.Min.x + mv::INSET, rect.Min.y + mv::INSET);
    list->AddText(font, TEXT_SIZE, corner, to_imgui(TEXT), text.data(), text.data() + text.size());
    const ImVec2 size = font != nullptr ? font->CalcTextSizeA(TEXT_SIZE, FLT_MAX, 0, text.c_str()) : ImVec2(0, 0);
    ui::access::record(ui::access::Node{.id = 0,
                                        .role = ui::access::Role::Label,
                                        .label = text,
                                        .x = corner.x,
                                        .y = corner.y,
                                        .width = size.x,
                                        .height = size.y});
}

// Puts the error into the window's status, replacing what stood there. A layer that cannot be
// drawn leaves no texture behind, so `body` tries again and sets the same failure on each frame it
// is shown.
void failed(Window& w, std::string_view context, const preview::PreviewError& error) {
    w.machine.status = status::Status::failed(core_base::error::Context(std::string(context), error));
}

// The part of the texture a panel of w × h pixels fills once shrunk by the downsample's
// factor (its last block may reach past the panel).
ImVec2 uv_of(const network::Texture& t, std::uint32_t w, std::uint32_t h) {
    // The factor is the larger of the two rounded-up divisions and at least 1; 64-bit sums keep a
    // wide panel from wrapping. Were the limit 1000, a panel 2500 wide would give factor 3 and a
    // texture of 834 texels covering 2502 pixels, so the image would end at 2500 / 2502 and not at
    // 1.
    const std::uint64_t f = std::max({std::uint64_t{1}, (std::uint64_t{w} + mv::TEXTURE_LIMIT - 1) / mv::TEXTURE_LIMIT,
                                      (std::uint64_t{h} + mv::TEXTURE_LIMIT - 1) / mv::TEXTURE_LIMIT});
    const auto part = [f](std::uint32_t n, std::uint32_t size) {
        return size == 0 ? 1.0F : std::min(1.0F, static_cast<float>(n) / static_cast<float>(f * size));
    };
    return {part(w, t.width), part(h, t.height)};
}

void body(Window& w, const ImRect& rect) {
    auto& p = w.machine.preview;
    mt::MaskTextures& textures = mt::shared();
    // Comes before every lookup below, so that `whole` and `detail` are asked of a store that
    // already knows the current generation.
    textures.follow(p.generation);
    // The 3D stage beside the mask (drawn after it) cuts at the shown layer.
    w.view.layer_span = preview::layer_span(p);
    ImDrawList* list = ImGui::GetWindowDrawList();

    // 1-2. The panel, and a stack with layers.
    const auto raster = mv::raster_for(p, w.machine.slicing);
    // From here on `raster` is dereferenced freely, and after the next check `p.source` too, so
    // both early returns have to stay ahead of the rest.
    if (!raster) {
        say(list, rect, std::string(mv::PICK_A_MACHINE));
        return;
    }
    if (!p.source || p.source->layer_count == 0) {
        say(list, rect, std::string(mv::NO_STACK));
        return;
    }
    const std::uint32_t W = raster->width_px;
    const std::uint32_t H = raster->height_px;
    const std::size_t layer = p.shown;
    const bool live = p.source->live() != nullptr;

    // 3. The risks of the current layer.
    const core_analysis::stack::Measured* measured = p.measured(*raster, p.wanted);
    // Stays empty while nothing has been measured, and then no ring is drawn. The risks are
    // copied, so the ring loop does not lean on `measured` after `p.full` has run.
    std::vector<core_analysis::stack::Risk> risks;
    if (measured != nullptr) {
        for (auto& r : measured->risks()) {
            if (r.layer == layer) risks.push_back(r);
        }
    }

    // 4. The whole layer.
    const preview::TextureKey key{.source = p.source->key(),
                                  .layer = layer,
                                  .raster = *raster,
                                  .islands_removed = p.wanted.remove_islands && measured != nullptr};
    // The key says islands are removed only when that is wanted and the measurement is there. A
    // picture made before the measurement arrived is therefore not taken for the one made after
    // it.
    bool pictured = textures.whole(key) != nullptr;
    if (!pictured) {
        auto shown = p.full(*raster);
        if (!shown) {
            failed(w, mv::CANNOT_DRAW, shown.error());
        } else {
            // Both run lists shrink under the same limits, so the island texels lie over the
            // printed ones when `coloured` joins them.
            const auto& s = shown->get();
            const auto printed = core_raster::preview::downsample(s.printed, mv::TEXTURE_LIMIT, mv::TEXTURE_LIMIT);
            const auto islands = core_raster::preview::downsample(s.islands, mv::TEXTURE_LIMIT, mv::TEXTURE_LIMIT);
            textures.keep_whole(key, mt::coloured(printed, islands));
            pictured = true;
        }
    }

    // 5. Layout.
    const mv::Box inner = mv::inner_of(mv::Box{rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y});
    // The same `fit` serves the drag, the zoom and the drawing; a different one in any of them
    // would make the image slip away from the pointer.
    const mv::Fit fit = mv::fit(inner, *raster);

    // 6. Interaction over the inner area.
    if (inner.width() > 0 && inner.height() > 0) {
        // One invisible button covers the inner area, so a drag that began there stays active when
        // the pointer leaves it. ImGui refuses a button of zero size, hence the check around this
        // block.
        ImGui::SetCursorScreenPos(ImVec2(inner.x0, inner.y0));
        ImGui::InvisibleButton("##mask_view", ImVec2(inner.width(), inner.height()));
        const ImGuiIO& io = ImGui::GetIO();
        // Tested before the drag, so a small movement during the second press does not set a pan
        // again in the frame that clears it.
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            p.mask_pan.reset();
            p.mask_zoom = 1.0F;
        } else if (ImGui::IsItemActive() && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
            p.mask_pan = mv::dragged(p.mask_pan, {io.MouseDelta.x, io.MouseDelta.y}, p.mask_zoom, fit, W, H);
        }
        // Not an `else` of the drag: the wheel also works while dragging, and then starts from the
        // pan just written. One notch counts 50 points, half a notch from a touchpad 25.
        if (ImGui::IsItemHovered() && io.MouseWheel != 0) {
            const float factor = mv::scroll_factor(io.MouseWheel * POINTS_PER_NOTCH);
            const auto z = mv::zoomed(p.mask_pan, p.mask_zoom, factor, {io.MousePos.x, io.MousePos.y}, fit, W, H);
            // Zoom and pan are taken over together, as the new pan was worked out for this zoom
            // and this pointer position.
            p.mask_zoom = z.zoom;
            p.mask_pan = z.pan;
        }
    }

    // 7. The image.
    const mv::Box image = mv::image_of(fit, p.mask_pan, p.mask_zoom, W, H);
    // The image box is computed after the input, so a drag or a zoom shows in the same frame.
    const ImVec2 image_min(image.x0, image.y0);
    const ImVec2 image_max(image.x1, image.y1);
    // A zoomed image can be larger than the inner area. This clip holds the image, the detail and
    // the rings inside it, and no path returns before the matching pop.
    list->PushClipRect(ImVec2(inner.x0, inner.y0), ImVec2(inner.x1, inner.y1), true);
    list->AddRectFilled(image_min, image_max, to_imgui(BACKGROUND), CORNER);
    list->AddRect(image_min, image_max, to_imgui(FRAME), CORNER, 0, 1.0F);
    bool detail_drawn = false;
    if (pictured) {
        // Looked up again, as the texture may have been kept only a moment ago. Without a handle
        // just the background and frame show.
        if (const network::Texture* t = textures.whole(key); t != nullptr && t->handle != 0) {
            list->AddImage(mt::texture_id(*t), image_min, image_max, ImVec2(0, 0), uv_of(*t, W, H));
        }

        // 8. The detail at full resolution.
        const auto visible = mv::visible_of(inner, image, W, H);
        if (mv::wants_detail(visible)) {
            auto detail = textures.detail(key, visible);
            if (!detail) {
                auto shown = p.full(*raster);
                if (!shown) {
                    failed(w, mv::CANNOT_DRAW_IN_FULL, shown.error());
                } else {
                    // Both crops use one window made from the visible pixels, and the texture is
                    // kept with that window. It is then asked for with `visible`, exactly as the
                    // next frame will ask.
                    const auto window = mv::grown(visible, W, H);
                    const auto& s = shown->get();
                    const auto crop = [&](const core_raster::runs::LayerRuns& runs) {
                        return core_raster::preview::crop(runs, window.left, window.top, window.width(),
                                                          window.height());
                    };
                    textures.keep_detail(key, window, mt::coloured(crop(s.printed), crop(s.islands)));
                    detail = textures.detail(key, visible);
                }
            }
            if (detail) {
                detail_drawn = true;
                if (detail->texture->handle != 0) {
                    // Placed by the pixel window the texture was kept with, not by what is visible
                    // now, so its pixels land on their own places in the image.
                    const mv::Box b = mv::placed(detail->rect, image, W, H);
                    list->AddImage(mt::texture_id(*detail->texture), ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1));
                }
            }
        }
    }

    // 9. Risk rings.
    const float panel_w_mm = raster->pitch_x_mm * static_cast<float>(W);
    const float panel_h_mm = raster->pitch_y_mm * static_cast<float>(H);
    for (const auto& r : risks) {
        const auto centre = at(mv::ring_centre(image, r.x_mm, r.y_mm, panel_w_mm, panel_h_mm, live));
        const auto c = mv::ring_colour(r.kind);
        const auto f = mv::ring_fill(c);
        // The filled disc goes first so that the opaque outline stays clear on top of it; both
        // come after the image and the detail, or those would cover them.
        list->AddCircleFilled(centre, RING_RADIUS, to_imgui(Colour{f[0], f[1], f[2], f[3]}), 32);
        list->AddCircle(centre, RING_RADIUS, to_imgui(Colour{c[0], c[1], c[2], 255}), 32, 2.0F);
    }
    list->PopClipRect();

    // 10. The header.
    say(list, rect, mv::header(detail_drawn, W, H, p.mask_zoom));
}

}  // namespace

void mask(Window& window, const ImRect& fill, const ImRect& visible) {
    ImRect rect = visible;
    rect.ClipWithFull(fill);
    // Written as a negation so that a NaN size is turned away as well. An empty rectangle must not
    // reach `BeginChild`, which reads a zero size as all the room left in the parent.
    if (!(rect.GetWidth() > 0 && rect.GetHeight() > 0)) return;
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::BeginChild("##layer_mask", rect.GetSize(), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings);
    // `body` has early returns of its own, so the child is opened and closed out here, where the
    // pair cannot come apart.
    body(window, rect);
    ImGui::EndChild();
}

}  // namespace quorvel_app::panels::stage
