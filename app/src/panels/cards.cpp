/*
 * Draws the frames of the workspace cards: the scrolling tool rail, the section column, the plate
 * strip with the scene list, and the inspector card. Each function works in the current ImGui
 * window from the cursor position, reserves its rows with invisible items, paints over them, and
 * leaves the contents to the scene, section, tool rail and inspector panels. Contents that must
 * stay inside margins run through one helper, which narrows the work rectangle and afterwards
 * restores it with the cursor. A table indexed by tool supplies the icon, title and help text, and
 * the find palette reads its icons from it too.
 */
#include "quorvel_app/panels/cards.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "core_base/log.hpp"

#include "quorvel_app/panels/inspector.hpp"
#include "quorvel_app/panels/layout.hpp"
#include "quorvel_app/panels/scene_panel.hpp"
#include "quorvel_app/panels/section.hpp"
#include "quorvel_app/panels/tool_rail.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/help.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::cards {

namespace {

using ui::theme::palette;

// Indexed by the numeric value of workspace::Tool, so the rows must keep the order of that enum. A
// row out of place still compiles and gives a tool another tool's icon, title and help. The three
// fields are the icon glyph, the title and the help text.
constexpr std::array<ToolText, workspace::TOOL_COUNT> TOOL_TEXTS{{
    {"\uE1DC", "Select", "Pick a model, then move, turn, size, lay down and mirror it."},
    {"\uE6B8", "Measure", "Click two points or two flat faces on a model."},
    {"\uE602", "Hollow", "Cut a cavity to save resin and lighten the peel."},
    {"\uE210", "Drain", "Let resin out of a hollow model."},
    {"\uE636", "Cut", "Split a model along a plane."},
    {"\uEA48", "Relief", "Press a model's texture into its surface. White is the high point."},
    {"\uE67C", "Supports", "Hold up what hangs over nothing."},
    {"\uE6F0", "Paint", "Tell the supports where to go and where not to."},
    {"\uE5D4", "Shape", "The shape of one support, part by part."},
    {"\uEADC", "Check", "What will fail on the machine, with the layer it fails on."},
    {"\uEAF0", "Export", "From the plate to a file, and from the file to a printer."},
    {"\uE434", "Print settings", "How this plate is cut and exposed."},
}};

constexpr float ICON_SIZE = 16;
constexpr float TITLE_SIZE = 14;
constexpr float HEAD_SPACING = 8;

// A full-width row `height` high at the cursor; answers its rectangle and moves the
// cursor below it.
ImRect row(float width, float height) {
    // Read before Dummy, which moves the cursor down by the height and the current item spacing.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, height));
    return ImRect(at, ImVec2(at.x + width, at.y + height));
}

void divider(float width) {
    const ImRect r = row(width, 1);
    ImGui::GetWindowDrawList()->AddRectFilled(r.Min, r.Max, ui::paint::to_imgui(palette.border));
}

// Runs `body` with the layout cursor at `at` and the work rectangle's right edge at
// `right`, then puts the cursor and the work rectangle back.
template <class F>
void scope_at(ImVec2 at, float right, F&& body) {
    // The group makes everything `body` draws count as one item. It is still the last item on
    // return, so a caller can ask ImGui for its size straight away, as scene_list does.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float work_right = w->WorkRect.Max.x;
    w->WorkRect.Max.x = right;
    ImGui::SetCursorScreenPos(at);
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    w->WorkRect.Max.x = work_right;
    ImGui::SetCursorScreenPos(cursor);
}

}  // namespace

const ToolText& tool_text(workspace::Tool tool) {
    // A value past the end of the table falls back to the last row, so the lookup stays in bounds.
    const auto i = std::min(static_cast<std::size_t>(tool), TOOL_TEXTS.size() - 1);
    return TOOL_TEXTS[i];
}

Readout readout(const scene::Scene& scene) {
    // A selection takes precedence over the count: with two models selected out of five on the
    // plate the text is "2 selected" in the accent colour, and with none selected it is "5" in the
    // weak one.
    if (!scene.selection.empty()) return {std::to_string(scene.selection.size()) + " selected", palette.accent_light};
    const auto here = std::ranges::count_if(scene.objects, [&](const auto& o) { return scene.on_plate(o); });
    return {std::to_string(here), palette.text_weak};
}

void rail(Window& window, float height) {
    const layout::RailSpacing s = layout::rail_spacing(height);
    // BeginChild reads a height of 0 as "fill what is left" and a negative one as a distance from
    // the bottom. The tiny positive floor keeps a rail without room from growing instead.
    ImGui::BeginChild("##rail_scroll", ImVec2(layout::RAIL_WIDTH, std::max(height, FLT_MIN)), false,
                      ImGuiWindowFlags_NoBackground);
    tool_rail::ui(window, s.a, s.b, s.large);
    ImGui::EndChild();
}

void section_column(Window& window, float height) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The margin is taken off twice, for top and bottom, and the result is floored at 0 for a
    // window shorter than both.
    const ImVec2 size(layout::SECTION_WIDTH, std::max(height - 2 * layout::SECTION_MARGIN, 0.0F));
    scope_at(at, at.x + size.x, [&] { section::ui(window); });
    // scope_at has put the cursor back, so the column still has to claim its space. It claims this
    // fixed size however much the section drew.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(size);
}

void plate(Window& window) { scene_panel::this_plate(window); }

void scene_list(Window& window, float height, float width) {
    // Plate strip in a frame 12 in from the sides and 8 from top and bottom.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    scope_at(ImVec2(top.x + ROW_INSET, top.y + 8), top.x + width - ROW_INSET,
             [&] { scene_panel::ui(window.doc); });
    // The last item is still the group that scope_at closed, so this is the height of the plate
    // strip. It must be read before the next item is submitted.
    const float strip = ImGui::GetItemRectSize().y;
    ImGui::SetCursorScreenPos(top);
    // The extra 16 is the 8 above and the 8 below the strip: a strip 40 high takes a row of 56.
    ImGui::Dummy(ImVec2(width, strip + 16));
    divider(width);

    const Readout r = readout(window.doc.scene);
    const ImRect header = row(width, LIST_HEADER_HEIGHT);
    // The header is drawn inside a row that is already reserved, so its own height doesn't move
    // the divider and the list below. Without an environment it gets a null dialogs pointer.
    scope_at(ImVec2(header.Min.x + ROW_INSET, header.Min.y), header.Max.x - ROW_INSET, [&] {
        scene_panel::header(r.text, r.colour, palette, window.doc, window.machine.status,
                            window.environment != nullptr ? window.environment->dialogs.get() : nullptr);
    });
    divider(width);
    // The body is as tall as its rows, so the action row follows the last one.
    ui::widgets::layout::body_and_foot(height, scene_panel::rows_height(window.doc.scene),
                                       [&] { scene_panel::rows(window); }, [&] { scene_panel::actions(window); });
}

void inspector(Window& window, float height, float width) {
    const workspace::Tool tool = window.tool;
    const ToolText& text = tool_text(tool);
    const ImRect head = row(width, INSPECTOR_HEAD_HEIGHT);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float mid = head.GetCenter().y;
    // `x` runs from left to right through the head: icon, title and help mark each add their width
    // and a spacing, and what is left to the right belongs to the summary.
    float x = head.Min.x + ROW_INSET;

    ImFont* icon_font = ui::fonts::get(ui::fonts::Family::proportional(), ICON_SIZE);
    const float icon_w = ui::paint::text_width(text.icon, icon_font, ICON_SIZE);
    ui::paint::text(list, ImVec2(x, mid - ICON_SIZE / 2), palette.text_weak, text.icon, icon_font, ICON_SIZE);
    x += icon_w + HEAD_SPACING;

    ImFont* title_font = ui::fonts::get(ui::fonts::Family::semibold(), TITLE_SIZE);
    const float title_w = ui::paint::text_width(text.title, title_font, TITLE_SIZE);
    ui::paint::text(list, ImVec2(x, mid - TITLE_SIZE / 2), palette.text, text.title, title_font, TITLE_SIZE);
    ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                        .label = std::string(text.title),
                                        .x = x,
                                        .y = mid - TITLE_SIZE / 2,
                                        .width = title_w,
                                        .height = TITLE_SIZE});
    x += title_w + HEAD_SPACING;

    // The head row is already behind the cursor. The help mark is placed back inside it, so the
    // cursor is saved and restored to keep the divider directly under the row.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(x, mid - ui::widgets::help::SIZE / 2));
    ui::widgets::help::help_mark(text.help);
    x += ui::widgets::help::SIZE + HEAD_SPACING;
    ImGui::SetCursorScreenPos(cursor);

    // The summary is laid out from the row's right end; its scope starts at the mark.
    scope_at(ImVec2(x, head.Min.y), head.Max.x - ROW_INSET, [&] { panels::inspector::header(window, tool); });

    divider(width);
    // The body and the foot are drawn for the tool read at the top of this function, so the whole
    // card shows one tool even if a control changes window.tool on the way.
    ui::widgets::layout::body_and_foot(height, [&] { panels::inspector::body(window, tool); },
                                       [&] { panels::inspector::foot(window, tool); });
}

}  // namespace quorvel_app::panels::cards
