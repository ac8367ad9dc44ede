/*
 * Draws a vertical rail of tool buttons and turns clicks into a change of tool or of the
 * inspector. `ui` makes a Layout from the spacings, and item_tops and separator_tops turn it into
 * offsets; each item is then sensed, painted by `look`, given a status dot by `mark` and, when
 * clicked, passed to `choose`. The geometry helpers keep no state. What is kept between calls is a
 * record in the kit's memory of the last frame drawn, which names_shown_this_frame reads, so it
 * has an answer only after `ui` has run in that frame.
 */
#include "quorvel_app/panels/tool_rail.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core_analysis/stack.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::tool_rail {

namespace {

namespace button = ui::widgets::button;
using ui::paint::to_imgui;
using ui::theme::Colour;
constexpr const auto& P = ui::theme::palette;

// The thickness of a separator. item_tops makes room for it, separator_tops takes it off again and
// `ui` draws it, so all three must use this one value.
constexpr float LINE = 1;

// Snaps the edges and not the size, so edges that coincide before still coincide after.
ImRect snapped(const ImRect& r) {
    return ImRect(snap(r.Min.x), snap(r.Min.y), snap(r.Max.x), snap(r.Max.y));
}

// One row of `text` at `size`, centred horizontally on `centre_x` with its line box
// centred on `centre_y`.
void name_centred(ImDrawList* list, float centre_x, float centre_y, std::string_view text, float size,
                  Colour colour) {
    ImFont* font = button::proportional(size);
    const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size()).x;
    button::text_left_centre(list, centre_x - width / 2, centre_y, text, size, colour);
}

}  // namespace

// Rounds to the nearest 1/32: 10.3 becomes 330 / 32 = 10.3125. Such steps are exact in binary
// floating point, so sums of snapped values gather no rounding error at the rail's sizes.
float snap(float x) { return std::round(x * 32.0F) / 32.0F; }

// Negative spacings count as zero, so items cannot overlap.
Layout layout(float gap, float separator, bool names) {
    return Layout{.names = names,
                  .item_height = names ? TALL_ITEM : SHORT_ITEM,
                  .gap = snap(std::max(gap, 0.0F)),
                  .separator = snap(std::max(separator, 0.0F))};
}

// Offsets count from the first item's top, without the rail's margin. With items 40 high, a gap of
// 4 and a separator space of 6, the next item in a group starts 44 further down, and the first of
// a new group 40 + 2 * 6 + 1 = 53.
std::array<float, ITEM_COUNT> item_tops(const Layout& l) {
    std::array<float, ITEM_COUNT> tops{};
    float y = 0;
    for (std::size_t i = 0; i < ITEM_COUNT; ++i) {
        if (i > 0) {
            y += l.item_height;
            y += ITEMS[i].group != ITEMS[i - 1].group ? 2 * l.separator + LINE : l.gap;
        }
        tops[i] = y;
    }
    return tops;
}

// Works back from the item below each change of group. In the example of item_tops, 53 - 6 - 1 =
// 46 leaves 6 free above the line and 6 below it. There is room for three lines: further changes
// of group get none, and a place not filled stays at 0.
std::array<float, 3> separator_tops(const Layout& l) {
    const auto tops = item_tops(l);
    std::array<float, 3> lines{};
    std::size_t n = 0;
    for (std::size_t i = 1; i < ITEM_COUNT && n < lines.size(); ++i) {
        if (ITEMS[i].group != ITEMS[i - 1].group) lines[n++] = tops[i] - l.separator - LINE;
    }
    return lines;
}

// The last item's bottom edge plus the margin above the first item and below the last.
float content_height(const Layout& l) { return item_tops(l).back() + l.item_height + 2 * MARGIN; }

// With names shown the icon keeps a fixed distance from the top to leave room for the text below;
// without them it sits in the middle.
ImVec2 icon_centre(const ImRect& item, bool names) {
    const float x = (item.Min.x + item.Max.x) / 2;
    return ImVec2(x, names ? item.Min.y + ICON_FROM_TOP : (item.Min.y + item.Max.y) / 2);
}

float name_centre_y(const ImRect& item) { return item.Max.y - NAME_FROM_BOTTOM; }

// Screen y grows downwards, so subtracting puts the mark above and to the right of the icon's
// centre.
ImVec2 mark_centre(ImVec2 icon) { return ImVec2(icon.x + MARK_RIGHT, icon.y - MARK_UP); }

// The current tool wins over hovering, so its look does not change under the pointer. An empty
// fill means that no background is painted.
Look look(bool current, bool hovered) {
    if (current) return Look{.fill = P.raised, .content = P.accent_light};
    if (hovered) return Look{.fill = P.hovered, .content = P.text};
    return Look{.fill = std::nullopt, .content = P.text_soft};
}

std::string hover_text(workspace::Tool tool, bool mask_view) {
    std::string text = shortcuts::tooltip(
        shortcuts::Action{.kind = shortcuts::Action::Tool, .value = static_cast<std::int64_t>(tool)});
    if (mask_view) {
        text += '\n';
        text += MASK_VIEW_HINT;
    }
    return text;
}

// The flag alone is not enough: it can stay set while `layers` is false, and then has no effect.
bool mask_view(const state::View& view, bool layers) { return layers && view.mask_only; }

// Clears the flag only while the mask view is in force, and answers whether it was; otherwise the
// stored flag is left as it is.
bool leave_mask_view(state::View& view, bool layers) {
    if (!mask_view(view, layers)) return false;
    view.mask_only = false;
    return true;
}

void choose(workspace::Tool& current, state::View& view, bool layers, workspace::Tool clicked) {
    // The mask view hid the column: the click is there to show the tool, never to hide it.
    const bool left_mask_view = leave_mask_view(view, layers);
    // A click on the current tool toggles the inspector, except when the same click has just left
    // the mask view; then it falls through and opens it. A click on another tool also opens it.
    if (clicked == current && !left_mask_view) {
        view.inspector_open = !view.inspector_open;
        return;
    }
    current = clicked;
    view.inspector_open = true;
}

bool trapped_in_scope(const scene::Scene& scene) {
    return std::ranges::any_of(scene.objects,
                               [&](const scene::SceneObject& o) { return !o.pockets.empty() && scene.is_target(o); });
}

// Each step may lack its data: no printer, no raster, no measurement or no worst finding all give
// no mark. Only the worst finding sets the colour, in the error colour for the two kinds named
// below and the warning colour for the others.
std::optional<Colour> check_mark(const state::Machine& machine) {
    const auto& slicing = machine.slicing;
    if (!slicing.printer) return std::nullopt;
    const auto raster = preview::panel_of(slicing);
    if (!raster) return std::nullopt;
    const core_analysis::stack::Measured* measured =
        machine.preview.measured(*raster, preview::measure_settings(slicing));
    if (measured == nullptr) return std::nullopt;
    const auto worst = measured->worst();
    if (!worst) return std::nullopt;
    using core_analysis::stack::Kind;
    return worst->kind == Kind::Island || worst->kind == Kind::Hanging ? P.error : P.warning;
}

std::optional<Colour> mark(workspace::Tool tool, const scene::Scene& scene, const state::Machine& machine) {
    switch (tool) {
        case workspace::Tool::Drain: return trapped_in_scope(scene) ? std::optional(P.error) : std::nullopt;
        case workspace::Tool::Check: return check_mark(machine);
        case workspace::Tool::Export:
            return machine.network.sent ? std::optional(P.accent) : std::nullopt;
        default: return std::nullopt;
    }
}

namespace {
// The frame the rail was last drawn in and whether it showed names then.
struct Drawn {
    // The toolkit's frame count is not negative, so a fresh record matches no frame.
    int frame = -1;
    bool names = false;
};
// Hashed without a window's seed, so a reader in another window finds the same record.
ImGuiID drawn_id() { return ImHashStr("##tool_rail_drawn"); }
}  // namespace

std::optional<bool> names_shown_this_frame() {
    const Drawn* drawn = ui::memory::get<Drawn>(drawn_id());
    if (drawn == nullptr || drawn->frame != ImGui::GetFrameCount()) return std::nullopt;
    return drawn->names;
}

void ui(Window& window, float spacing, float group_spacing, bool large) {
    const Layout l = layout(spacing, group_spacing, large);
    ui::memory::get_or<Drawn>(drawn_id()) = Drawn{ImGui::GetFrameCount(), l.names};
    const auto tops = item_tops(l);
    ImGuiWindow* host = ImGui::GetCurrentWindow();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float left = origin.x;
    // The rail's width as laid out: 60, less a scroll bar while one shows.
    const float right = std::clamp(host->InnerRect.Max.x, left, left + WIDTH);
    const float inner_left = left + MARGIN;
    // When the rail is narrower than its two margins the items shrink to zero width instead of
    // turning inside out.
    const float inner_right = std::max(right - MARGIN, inner_left);
    const float first = origin.y + MARGIN;

    for (const float y : separator_tops(l)) {
        const float top = snap(first + y);
        list->AddRectFilled(ImVec2(left, top), ImVec2(right, top + LINE), to_imgui(P.border));
    }

    // Read once before the loop, so a click that leaves the mask view does not change the hints of
    // the items after it in the same frame.
    const bool masked = mask_view(window.view, window.layers);
    ImGui::PushID("##tool_rail");
    for (std::size_t i = 0; i < ITEM_COUNT; ++i) {
        const Item& item = ITEMS[i];
        const ImRect rect = snapped(ImRect(inner_left, first + tops[i], inner_right, first + tops[i] + l.item_height));
        ImGui::PushID(static_cast<int>(i));
        const ImGuiID id = ImGui::GetID("##item");
        ImGui::PopID();
        const auto sensed = button::sense_at(id, rect, true);
        // An item that is not sensed is neither drawn nor recorded, but its room still counts in
        // the extent declared at the end.
        if (!sensed) continue;
        const bool current = window.tool == item.tool;
        const std::string_view name = workspace::label(item.tool);
        button::record(*sensed, ui::access::Role::Button, name, current);

        // The look is settled before the click is handled, so a clicked item takes on its current
        // look in the next frame.
        const Look lk = look(current, sensed->hovered);
        if (lk.fill) button::fill(list, rect, *lk.fill, ROUNDING);
        const ImVec2 icon = icon_centre(rect, l.names);
        button::glyph_centred(list, icon, item.glyph, ICON_SIZE, lk.content);
        if (l.names) name_centred(list, icon.x, name_centre_y(rect), name, NAME_SIZE, lk.content);
        if (const auto colour = mark(item.tool, window.doc.scene, window.machine)) {
            const ImVec2 at = mark_centre(icon);
            // The dark disc goes first so that the coloured dot lies on top of it and stands out
            // from the icon.
            list->AddCircleFilled(at, MARK_DISC, to_imgui(P.deep), 16);
            list->AddCircleFilled(at, MARK_DOT, to_imgui(*colour), 12);
        }
        ui::focus::ring(id, rect, ROUNDING);
        ui::tooltip::delayed_text(id, sensed->hovered, hover_text(item.tool, masked));
        if (sensed->clicked) choose(window.tool, window.view, window.layers, item.tool);
    }
    ImGui::PopID();

    // The content's extent, so the scroll area scrolls when the items do not fit.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(std::max(right - left, 0.0F), content_height(l)));
}

}  // namespace quorvel_app::panels::tool_rail
