/*
 * Lays out and draws one frame of the main window with Dear ImGui: the title bar, then the sheets,
 * then either the start page or a stage with cards floating over it. Window::show places the cards
 * in a fixed order, because later cards and the free stage rectangle are computed from the
 * rectangles that earlier ones return. Sizes known only after drawing, such as card heights and
 * the chip's width, are compared with those used, and a difference asks the frame for another
 * layout. Dragged widths and the split fraction persist in the window's view state, so a drag
 * shows in a later layout.
 */
#include "quorvel_app/panels/window.hpp"

#include <algorithm>
#include <cfloat>
#include <string>

#include "core_base/log.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/panels/cards.hpp"
#include "quorvel_app/panels/layout.hpp"
#include "quorvel_app/panels/sheets.hpp"
#include "quorvel_app/panels/stage.hpp"
#include "quorvel_app/panels/stage_notice.hpp"
#include "quorvel_app/panels/start.hpp"
#include "quorvel_app/panels/title_bar.hpp"
#include "quorvel_app/panels/view_column.hpp"
#include "quorvel_app/panels/view_cube.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::panels {

namespace {

using ui::paint::to_imgui;
using ui::theme::palette;

constexpr float CARD_ROUNDING = 8;

// Position and size are given again on each Begin, so the user cannot move an area and nothing is
// restored from saved settings. NoFocusOnAppearing keeps an area that has just come into view from
// taking the focus.
constexpr ImGuiWindowFlags AREA_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;

frame::Frame& current_frame() { return ui::Kit::current().frame(); }

// Asks to lay this frame out again, saying why in the debug log.
void discard(const char* reason) {
    // The request can be turned down, in which case nothing is logged and the frame goes on with
    // the sizes it has.
    if (current_frame().discard()) {
        core_base::log::logger("quorvel_app::panels")->debug("frame laid out again: {}", reason);
    }
}

// The whole display: shadows and strokes drawn outside a window's own clip.
ImRect display() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    return ImRect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
}

// A fixed, borderless area without background at `rect`, with no margin.
bool begin_plain_area(const char* id, const ImRect& rect, ImGuiWindowFlags extra = 0) {
    // The caller must call ImGui::End whatever this returns, as ImGui requires for each Begin.
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(ImVec2(std::max(rect.GetWidth(), 0.0F), std::max(rect.GetHeight(), 0.0F)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    // Without a zero minimum ImGui would enlarge thin areas such as the drag strips to its default
    // minimum window size, and they would cover clicks meant for their neighbours.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
    const bool open = ImGui::Begin(id, nullptr, AREA_FLAGS | ImGuiWindowFlags_NoBackground | extra);
    // ImGui takes these values over during Begin, so they can be popped at once and do not leak
    // into windows opened inside the area.
    ImGui::PopStyleVar(4);
    return open;
}

// A vertical line 1.0 wide at x, drawn over the whole display's clip.
void vertical_line(ImDrawList* list, float x, float top, float bottom, ui::theme::Colour colour) {
    // Callers may inset both ends, so a short span can arrive reversed; it draws nothing.
    if (bottom <= top) return;
    const ImRect all = display();
    // The false replaces the current clip instead of intersecting with it, so a line at the border
    // of a narrow strip is not cut by that strip's window.
    list->PushClipRect(all.Min, all.Max, false);
    list->AddLine(ImVec2(x, top), ImVec2(x, bottom), to_imgui(colour), 1.0F);
    list->PopClipRect();
}

// A strip sensing drags over `rect` in its own fixed area, recorded as a drag edge
// named `label`. Answers whether it is hovered or dragged, and whether it is held.
struct Sensed {
    bool hot = false;
    bool held = false;
};
// With a non-empty rect the area is left open so that the caller can draw into it, and the caller
// must then call ImGui::End. With an empty rect no window is begun, so callers repeat the same
// size test before calling End.
Sensed drag_strip(const std::string& area_id, std::string_view label, const ImRect& rect) {
    Sensed sensed;
    if (rect.GetWidth() <= 0 || rect.GetHeight() <= 0) return sensed;
    begin_plain_area(area_id.c_str(), rect);
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::InvisibleButton("##strip", rect.GetSize());
    sensed.held = ImGui::IsItemActive();
    // Held counts as hot because ImGui stops reporting hover when the pointer runs ahead of the
    // strip during a drag; the highlight and cursor would otherwise flicker.
    sensed.hot = sensed.held || ImGui::IsItemHovered();
    ui::access::record(ui::access::Node{.id = ImGui::GetItemID(),
                                        .role = ui::access::Role::DragEdge,
                                        .label = std::string(label),
                                        .x = rect.Min.x,
                                        .y = rect.Min.y,
                                        .width = rect.GetWidth(),
                                        .height = rect.GetHeight()});
    if (sensed.hot) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    return sensed;
}

}  // namespace

namespace detail {

// Opens the card's window and leaves three things open for end_card: the window, the ItemSpacing
// style and the split draw list. The same placement and splitter must be passed to both.
void begin_card(const Placement& p, ImDrawListSplitter& splitter) {
    ImGui::SetNextWindowPos(p.at, ImGuiCond_Always, p.pivot);
    ImGuiWindowFlags flags = AREA_FLAGS | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar;
    if (p.width && p.height) {
        ImGui::SetNextWindowSize(ImVec2(std::max(*p.width, 0.0F), std::max(*p.height, 0.0F)));
    } else if (p.width) {
        // Equal lower and upper limits pin the width while the height stays free, and
        // AlwaysAutoResize then fits the height to the content.
        ImGui::SetNextWindowSizeConstraints(ImVec2(*p.width, 0), ImVec2(*p.width, FLT_MAX));
        flags |= ImGuiWindowFlags_AlwaysAutoResize;
    } else {
        // Both axes fit the content here. A placement with a height but no width also lands in
        // this branch, and its height is not used.
        flags |= ImGuiWindowFlags_AlwaysAutoResize;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, p.margin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, CARD_ROUNDING);
    const std::string id(p.id);
    ImGui::Begin(id.c_str(), nullptr, flags);
    ImGui::PopStyleVar(4);
    // Pushed after Begin because it has to stay in force for the whole card body; end_card pops
    // it.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(p.spacing.x, p.spacing.y));
    // The content goes to channel 1 and channel 0 is kept for the background, which is painted in
    // end_card after the content has been submitted yet must lie beneath it.
    splitter.Split(ImGui::GetWindowDrawList(), 2);
    splitter.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
}

// Finishes what begin_card opened: checks the height, paints the background under the content,
// closes the window and returns the rectangle it had in this layout, from which callers place
// their next cards.
ImRect end_card(const Placement& p, ImDrawListSplitter& splitter) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImDrawList* list = w->DrawList;
    const ImRect rect = w->Rect();
    // An auto-sized card learns its size one frame late: when its content asks for
    // another height, lay the frame out again so nothing below overlaps it.
    if (!(p.width && p.height)) {
        // The lowest point the content reached, measured from the window's top, plus the bottom
        // margin. With the top at 100, content down to 340 and a margin of 12, the card wants 252.
        const float wanted = w->DC.CursorMaxPos.y - w->Pos.y + p.margin.y;
        if (layout::changed(rect.GetHeight(), wanted)) discard("a card changed height");
    }
    ImGui::PopStyleVar();
    splitter.SetCurrentChannel(list, 0);
    if (p.styled) {
        // The shadow spreads beyond the card, so the window's own clip would cut it off at the
        // edge.
        const ImRect all = display();
        list->PushClipRect(all.Min, all.Max, false);
        ui::paint::shadow(list, rect, CARD_ROUNDING, ui::paint::window_shadow());
        list->AddRectFilled(rect.Min, rect.Max, to_imgui(palette.base), CARD_ROUNDING);
        list->AddRect(ImVec2(rect.Min.x + 0.5F, rect.Min.y + 0.5F), ImVec2(rect.Max.x - 0.5F, rect.Max.y - 0.5F),
                      to_imgui(palette.border), CARD_ROUNDING, 0, 1.0F);
        list->PopClipRect();
    }
    // Joins the channels in order, 0 before 1, which puts the background under the content. It has
    // to happen before End, while the list still belongs to the open window.
    splitter.Merge(list);
    ImGui::End();
    return rect;
}

}  // namespace detail

// Returns the width the pointer asks for while the edge is held, and nothing otherwise. The result
// is not clamped or stored here; the caller does both.
std::optional<float> drag_edge(std::string_view id, const ImRect& card, bool right_side) {
    const ImRect strip = layout::edge_strip(card, right_side);
    const std::string area = "##edge_" + std::string(id);
    const Sensed s = drag_strip(area, id, strip);
    // drag_strip opened no window for an empty strip, so this must return before the End below,
    // which would otherwise close somebody else's window.
    if (strip.GetWidth() <= 0 || strip.GetHeight() <= 0) return std::nullopt;
    std::optional<float> asked;
    if (s.hot) {
        const float x = right_side ? card.Max.x : card.Min.x;
        // The highlight stops 8 short of each end: a card from 100 to 400 gets a line from 108 to
        // 392, and a card no taller than 16 gets none.
        vertical_line(ImGui::GetWindowDrawList(), x, card.Min.y + 8, card.Max.y - 8, palette.accent);
    }
    if (s.held) asked = layout::edge_width(card, right_side, ImGui::GetIO().MousePos.x);
    ImGui::End();
    return asked;
}

namespace {

// The title bar: the one drag region, the two groups and the centred chip.
float draw_title_bar(Window& window, const ImRect& root) {
    // Returns the bar's height, which show uses as the top of the remaining area.
    const float height = layout::title_bar_height(root.GetHeight());
    const ImRect bar(root.Min, ImVec2(root.Max.x, root.Min.y + height));
    ImGui::SetNextWindowPos(bar.Min);
    ImGui::SetNextWindowSize(bar.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(layout::TITLE_BAR_MARGIN, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui(palette.deep));
    ImGui::Begin("##title_bar", nullptr, AREA_FLAGS | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The panel separator along the lower edge, in the non-interactive widget stroke.
    list->AddLine(ImVec2(bar.Min.x, bar.Max.y - 0.5F), ImVec2(bar.Max.x, bar.Max.y - 0.5F),
                  to_imgui(ui::Kit::current().style().visuals.widgets.noninteractive.bg_stroke.colour), 1.0F);

    // On a bar narrower than two margins the right side is held at the left one, so the width
    // becomes 0 instead of negative and the drag region below is skipped.
    const ImRect inner(bar.Min.x + layout::TITLE_BAR_MARGIN, bar.Min.y,
                       std::max(bar.Max.x - layout::TITLE_BAR_MARGIN, bar.Min.x + layout::TITLE_BAR_MARGIN),
                       bar.Max.y);
    frame::Frame& frame = current_frame();
    if (inner.GetWidth() > 0 && inner.GetHeight() > 0) {
        // One region over the whole bar, registered before the controls so that they
        // take the clicks over their own areas.
        ImGui::SetCursorScreenPos(inner.Min);
        const ImGuiID drag_id = ImGui::GetID("##title_drag");
        ImGui::ItemSize(inner.GetSize());
        ImGui::ItemAdd(inner, drag_id);
        bool hovered = false;
        bool held = false;
        // AllowItemOverlap, here and in the call after it, lets controls submitted later over this
        // region take the hover from it.
        ImGui::ButtonBehavior(inner, drag_id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
        ImGui::SetItemAllowOverlap();
        // Remembers across frames that this hold has already started a move, so StartMove is sent
        // once per press. Releasing the button clears it.
        bool& moving = ui::memory::get_or<bool>(drag_id, false);
        if (!held) {
            // IsMouseDragging turns true only past ImGui's drag threshold, so a plain click or a
            // double click does not start a move.
            moving = false;
        } else if (!moving && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            moving = true;
            frame.command(frame::Command::StartMove);
        }
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) title_bar::toggle_maximised();
    }

    const bool narrow = layout::narrow(inner.GetWidth());
    // The right group goes first: its left side limits the room of the left group, and the chip
    // then gets what lies between the two.
    const float right_start = title_bar::right_group(window, inner, narrow).Min.x;
    const float left_end =
        title_bar::left_group(window, ImRect(inner.Min.x, inner.Min.y, right_start, inner.Max.y)).Max.x;

    const ImGuiID chip_id = ImGui::GetID("##chip_width");
    const float* remembered = ui::memory::get<float>(chip_id);
    // The chip's width is known only after it is drawn, so the last measured one is used, or 0 the
    // first time. When the new measurement differs it is stored before the discard, so the
    // repeated layout starts from the right value.
    const float w = remembered != nullptr ? *remembered : 0.0F;
    const layout::Chip chip = layout::chip(inner.Min.x, inner.Max.x, left_end, right_start, w);
    const float w2 = title_bar::centred_chip(
        window, ImRect(chip.x, inner.Min.y, chip.x + chip.room, inner.Max.y), chip.room);
    if (layout::changed(w, w2)) {
        ui::memory::put<float>(chip_id, w2);
        discard("the print chip changed width");
    }
    ImGui::End();
    return height;
}

void stage_3d(Window& w, const ImRect& r, const ImRect& s);

// Draws the body of the window that show has already begun under this name; ImGui appends to it on
// a second Begin in the same frame. Here r is the whole area below the title bar, which is painted
// also behind the cards, and s is the part the cards leave free.
void central(Window& w, const ImRect& r, const ImRect& s) {
    begin_plain_area("##central", r, ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The mask alone fills the area: no split, no 3D stage, and so none of the cards that stage_3d
    // places.
    if (w.layers && w.view.mask_only) {
        list->AddRectFilled(r.Min, r.Max, to_imgui(palette.sunken));
        stage::mask(w, r, s);
        stage_notice::ui(w, s);
        ImGui::End();
        return;
    }
    ImRect left = r;
    if (w.layers) {
        // The divider splits r at x: the mask takes everything to the right of it and the 3D stage
        // everything to the left.
        const float x = layout::divider_x(r, s, w.view.split_fraction);
        const ImRect mask(x, r.Min.y, r.Max.x, r.Max.y);
        list->AddRectFilled(mask.Min, mask.Max, to_imgui(palette.sunken));
        stage::mask(w, mask, ImRect(x, s.Min.y, s.Max.x, s.Max.y));
        vertical_line(list, x, r.Min.y, r.Max.y, palette.border);

        const ImRect handle(x - layout::HANDLE_WIDTH / 2, s.Min.y, x + layout::HANDLE_WIDTH / 2, s.Max.y);
        const Sensed sensed = drag_strip("##split_handle", "split", handle);
        // Same test as in drag_strip, which began a window only for a non-empty handle; the End
        // below closes that window.
        if (handle.GetWidth() > 0 && handle.GetHeight() > 0) {
            if (sensed.hot) vertical_line(ImGui::GetWindowDrawList(), x, handle.Min.y, handle.Max.y, palette.accent);
            if (sensed.held) {
                // x has been used for the mask already and is used again for the stage, so the new
                // fraction moves the divider in the next layout and both halves agree in this one.
                w.view.split_fraction =
                    layout::split_from_pointer(r, s, ImGui::GetIO().MousePos.x, w.view.split_fraction);
            }
            ImGui::End();
        }
        left = ImRect(r.Min.x, r.Min.y, x, r.Max.y);
    }
    stage_3d(w, left, s);
    ImGui::End();
}

void stage_3d(Window& w, const ImRect& r, const ImRect& s) {
    ImGui::SetCursorScreenPos(r.Min);
    // BeginChild reads a size of 0 as all the remaining room, so a collapsed stage is given the
    // smallest positive size instead.
    ImGui::BeginChild("##stage", ImVec2(std::max(r.GetWidth(), FLT_MIN), std::max(r.GetHeight(), FLT_MIN)), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    stage::ui(w, s);
    ImGui::EndChild();
    const ImRect used(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImRect f = s;
    // Limits both corners to the stage, so the result cannot be reversed. With s from 300 to 900
    // and a stage from 0 to 600, f runs from 300 to 600, and the cards below stay left of the
    // divider.
    f.ClipWithFull(used);

    if (w.doc.scene.objects.empty()) {
        // Centred on F, kept inside what the stage used (by the card's last size).
        ImVec2 centre = f.GetCenter();
        if (const ImGuiWindow* last = ImGui::FindWindowByName("##empty_state"); last != nullptr) {
            const ImVec2 half(last->Size.x / 2, last->Size.y / 2);
            // The test keeps the clamp's lower limit from passing its upper one, which std::clamp
            // does not allow. In a stage from 0 to 400, a card 300 wide keeps its centre between
            // 150 and 250; a wider card stays centred on f.
            if (used.GetWidth() >= last->Size.x) {
                centre.x = std::clamp(centre.x, used.Min.x + half.x, used.Max.x - half.x);
            }
            if (used.GetHeight() >= last->Size.y) {
                centre.y = std::clamp(centre.y, used.Min.y + half.y, used.Max.y - half.y);
            }
        }
        card_at({.id = "##empty_state", .at = centre, .pivot = {0.5F, 0.5F}, .margin = {26, 22}},
                [&] { stage::empty_state(w); });
    }
    // Whether the pointer is over the cube as it was placed in the previous frame.
    bool over_cube = false;
    // ImGui keeps windows that are no longer drawn, so WasActive is needed to ignore the old
    // rectangle of a cube that was not shown in the previous frame.
    if (const ImGuiWindow* cube = ImGui::FindWindowByName("##view_cube"); cube != nullptr && cube->WasActive) {
        over_cube = cube->Rect().Contains(ImGui::GetIO().MousePos);
    }
    card_at({.id = "##view_cube",
             .at = {f.Max.x - 12, f.Min.y + 12},
             .pivot = {1, 0},
             .spacing = {0, 4},
             .styled = false},
            [&] { view_cube::ui(w, over_cube); });
    card_at({.id = "##view_column", .at = f.Max, .pivot = {1, 1}, .margin = {3, 3}},
            [&] { view_column::ui(w); });
    stage_notice::ui(w, f);
}

}  // namespace

void Window::show() { show(display()); }

void Window::show(const ImRect& root) {
    const float bar = draw_title_bar(*this, root);
    // Called before the choice of layout, so it runs for both the start page and the working
    // layout.
    sheets::show(*this);

    // The bottom is held at or below the bar's lower edge, so a very low window gives an area of
    // no height instead of a reversed one.
    const ImRect area(root.Min.x, root.Min.y + bar, root.Max.x, std::max(root.Max.y, root.Min.y + bar));
    const bool working = layout::working_layout(layout::Shown{
        .has_models = !doc.scene.objects.empty(),
        .has_project = doc.project_path.has_value(),
        .sliced_open = machine.preview.file_open(),
        .importing = !doc.imports.jobs.empty(),
        .tool_is_select = tool == workspace::Tool::Select,
        .stage_shown = view.stage_shown,
    });
    if (!working) {
        ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui(palette.deep));
        begin_plain_area("##start_page", area);
        ImGui::PopStyleColor();
        // The background of a plain area is off: fill it here.
        ImGui::GetWindowDrawList()->AddRectFilled(area.Min, area.Max, to_imgui(palette.deep));
        // The surrounding area has scrollbars and wheel scrolling turned off, so the page scrolls
        // in this child.
        ImGui::BeginChild("##start_scroll", ImVec2(std::max(area.GetWidth(), FLT_MIN),
                                                   std::max(area.GetHeight(), FLT_MIN)),
                          false, ImGuiWindowFlags_NoBackground);
        start::ui(*this);
        ImGui::EndChild();
        ImGui::End();
        return;
    }
    // This is also an input of working_layout, so later frames know that the stage has been shown.
    view.stage_shown = true;

    // The central panel is opened before the cards so that it stays under them; its
    // body is drawn once the cards' rectangles are known.
    begin_plain_area("##central", area, ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::End();

    const float x0 = area.Min.x;
    const float y0 = area.Min.y;
    const float x1 = area.Max.x;
    const float y1 = area.Max.y;
    const float gap = layout::CARD_GAP;
    const float h = layout::card_height(y1 - y0);

    const ImRect rail = card_at(
        {.id = "##rail_card", .at = {x0 + gap, y0 + gap}, .pivot = {0, 0}, .width = layout::RAIL_WIDTH, .height = h},
        [&] { cards::rail(*this, h); });
    // Equal to h as long as h holds both margins. Below that it stays at two margins, so the room
    // inside the card is 0 and never negative.
    const float section_h = std::max(h - 2 * layout::SECTION_MARGIN, 0.0F) + 2 * layout::SECTION_MARGIN;
    const ImRect section = card_at({.id = "##section_card",
                                    .at = {x1 - gap, y0 + gap},
                                    .pivot = {1, 0},
                                    .width = layout::SECTION_WIDTH + 2 * layout::SECTION_MARGIN,
                                    .height = section_h,
                                    .margin = {layout::SECTION_MARGIN, layout::SECTION_MARGIN}},
                                   [&] { cards::section_column(*this, h); });

    const float free = section.Min.x - rail.Max.x;
    // The inspector is hidden while only the mask is shown, but inspector_open is left alone, so
    // it comes back with the 3D stage.
    const bool inspector_shown = view.inspector_open && !(layers && view.mask_only);
    const layout::Columns columns =
        layout::column_widths(free, view.plate_width, view.inspector_width, inspector_shown);

    float left_edge = rail.Max.x;
    if (inspector_shown) {
        const ImRect inspector = card_at({.id = "##inspector_card",
                                          .at = {rail.Max.x + gap, y0 + gap},
                                          .pivot = {0, 0},
                                          .width = columns.inspector,
                                          .height = h},
                                         [&] { cards::inspector(*this, h, columns.inspector); });
        if (const auto asked = drag_edge("inspector-edge", inspector, true)) {
            // The card has already been drawn at the old width; the new one counts from the next
            // layout.
            view.inspector_width = layout::clamp_inspector(*asked);
        }
        left_edge = inspector.Max.x;
    }

    // Anchored at its lower right corner with no height given, so it grows upwards with its
    // content.
    const ImRect plate = card_at({.id = "##plate_card",
                                  .at = {section.Min.x - gap, y1 - gap},
                                  .pivot = {1, 1},
                                  .width = columns.plate,
                                  .margin = {12, 12}},
                                 [&] { cards::plate(*this); });
    // The plate card has to come first, because its top edge follows from its content and limits
    // the height of the list above it.
    const float list_h = layout::scene_list_height(y0, plate.Min.y);
    // At most as tall as the room above the plate card, and no taller than its rows.
    const ImRect list = card_at({.id = "##scene_list_card",
                                 .at = {section.Min.x - gap, y0 + gap},
                                 .pivot = {1, 0},
                                 .width = columns.plate},
                                [&] { cards::scene_list(*this, list_h, columns.plate); });
    // Both cards share one column width, so either left edge resizes both. The two strips are read
    // before the width is stored, and the plate's answer would win if both gave one.
    const auto models_asked = drag_edge("models-edge", list, false);
    const auto plate_asked = drag_edge("plate-edge", plate, false);
    if (models_asked) view.plate_width = layout::clamp_plate(*models_asked);
    if (plate_asked) view.plate_width = layout::clamp_plate(*plate_asked);

    // Needs the final left edge and the list's rectangle, so the central body can be drawn only
    // after all these cards.
    const ImRect stage = layout::stage_rect(left_edge, list.Min.x, y0, y1);
    central(*this, area, stage);
}

}  // namespace quorvel_app::panels
