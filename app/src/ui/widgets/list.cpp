// List rows with in-place renaming, and relative times.

#include "quorvel_app/ui/widgets/list.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::ui::widgets {

std::string ago(std::optional<std::uint64_t> time, std::uint64_t now) {
    if (!time) return "never";
    const std::uint64_t elapsed = *time > now ? 0 : now - *time;
    if (elapsed < 60) return "just now";
    if (elapsed < 3'600) return fmt::format("{} min ago", elapsed / 60);
    if (elapsed < 86'400) return fmt::format("{} h ago", elapsed / 3'600);
    if (elapsed < 172'800) return "yesterday";
    return fmt::format("{} days ago", elapsed / 86'400);
}

}  // namespace quorvel_app::ui::widgets

namespace quorvel_app::ui::widgets::list {

namespace {

const theme::Palette& P = theme::palette;

// A rename in progress, kept in the kit's memory under the rename id.
struct Rename {
    std::string text;     // the edit buffer
    bool focused = false;  // the field has held keyboard focus
    int waited = 0;        // frames shown without ever holding focus
};

// Frames a rename field may be shown without taking focus before the rename ends.
constexpr int FOCUS_WAIT = 2;

// The toolkit id of the rename field of `rename_id`.
ImGuiID field_id(ImGuiID rename_id) {
    ImGui::PushOverrideID(rename_id);
    const ImGuiID id = ImGui::GetID("##rename");
    ImGui::PopID();
    return id;
}

// Asks the toolkit to give the text field `id` keyboard focus in the next frame, as if
// the user had asked to type into it (its text is then selected).
void focus_next_frame(ImGuiID id) {
    ImGui::ActivateItem(id);
    GImGui->NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// The vertical extent of one text row at `size` in the proportional family.
float line_height(float size) {
    ImFont* font = button::proportional(size);
    return (font->Ascent - font->Descent) * (size / font->FontSize);
}

// Draws the rename field over `area` (the name area) and ends the rename when the field
// lost focus; the new name, if any, goes to `out`.
void rename_field(ImGuiID rename_id, Rename& state, std::string_view label, const ImRect& area, RowOutcome& out) {
    ImGui::PushOverrideID(rename_id);
    ImGui::PushFont(button::proportional(NAME_SIZE));
    const float height = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(area.Min.x, area.GetCenter().y - height * 0.5F));
    ImGui::SetNextItemWidth(std::max(area.GetWidth(), 1.0F));
    std::string edited = state.text;
    ImGui::InputText("##rename", &edited, ImGuiInputTextFlags_AutoSelectAll);
    const ImGuiID field = ImGui::GetItemID();
    const bool active = ImGui::IsItemActive();
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::PopFont();
    ImGui::PopID();
    access::record(access::Node{
        .id = field,
        .role = access::Role::TextField,
        .label = std::string(label),
        .selected = false,
        .enabled = button::scope_enabled(),
        .focused = active,
        .x = rect.Min.x,
        .y = rect.Min.y,
        .width = rect.GetWidth(),
        .height = rect.GetHeight(),
    });

    if (active) {
        state.text = std::move(edited);
        state.focused = true;
        return;
    }
    if (!state.focused && state.waited++ < FOCUS_WAIT) {
        // Not focused yet: ask again.
        focus_next_frame(field);
        return;
    }
    // Focus lost (or never taken): the rename ends with what was typed.
    std::string name = trimmed(edited);
    memory::remove<Rename>(rename_id);
    if (!name.empty()) out.new_name = std::move(name);
}

}  // namespace

RowOutcome list_row(std::string_view name, std::optional<theme::Colour> swatch, bool selected,
                    std::optional<Action> action, std::optional<ImGuiID> rename_id,
                    std::optional<std::string_view> detail, std::optional<bool> visible) {
    RowOutcome out;
    const ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        out.response = button::unseen(id, true);
        return out;
    }
    // The name is user text: shown as written, "##" and all.
    const std::string_view label = name;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const ImVec2 at = window->DC.CursorPos;
    const ImRect rect(at, ImVec2(at.x + width, at.y + ROW_HEIGHT));

    ImGui::BeginGroup();
    ImGui::ItemSize(rect.GetSize());

    // 1. The row senses clicks and keyboard focus; the buttons drawn over it later take
    // the pointer from it (the toolkit's overlap mode).
    button::Response& r = out.response;
    r.id = id;
    r.rect = rect;
    r.enabled = button::scope_enabled();
    bool double_clicked = false;
    bool shown = false;
    if (r.enabled) {
        const bool key = focus::control(id, rect);
        shown = ImGui::IsItemVisible();
        if (shown) {
            r.clicked = ImGui::ButtonBehavior(rect, id, &r.hovered, &r.held, ImGuiButtonFlags_AllowItemOverlap) || key;
            ImGui::SetItemAllowOverlap();
            double_clicked = r.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
            r.focused = focus::has(id);
        }
    } else {
        shown = ImGui::ItemAdd(rect, id);
        r.hovered = shown && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
    if (!shown) {
        ImGui::EndGroup();
        out.response = button::unseen(id, true);
        return out;
    }
    r.visible = true;

    // 2. Background: the pointer anywhere over the row (its buttons included) hovers it.
    ImDrawList* list = ImGui::GetWindowDrawList();
    const bool over = ImGui::IsMouseHoveringRect(rect.Min, rect.Max) &&
                      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const theme::Colour fill = selected ? SELECTED_FILL : over ? P.hovered : P.raised;
    button::fill(list, rect, fill, 0);
    const theme::Colour ink = selected ? P.accent_light : P.text;

    // 3. and 4. The side tree and the focus ring.
    button::record(r, access::Role::SelectableLabel, label, selected);
    if (r.enabled) focus::ring(id, rect, 0);

    // 5. Content: swatch, then the right-hand run, then the name in what is left.
    ImGui::PushOverrideID(id);
    const float cy = rect.GetCenter().y;
    float left = rect.Min.x + ROW_MARGIN;
    if (swatch) {
        const ImRect square(ImVec2(left, cy - SWATCH_SIZE * 0.5F), ImVec2(left + SWATCH_SIZE, cy + SWATCH_SIZE * 0.5F));
        button::fill(list, square, *swatch, SWATCH_ROUNDING);
        left = square.Max.x + SPACING;
    }
    paint::RightToLeft run(rect.Max.x - ROW_MARGIN, cy - BUTTON_SIZE * 0.5F, BUTTON_SIZE, SPACING);
    const button::SquareLook look{.size = BUTTON_SIZE, .glyph_size = BUTTON_GLYPH_SIZE, .selected = false};
    if (action) {
        ImGui::SetCursorScreenPos(run.next(BUTTON_SIZE).Min);
        out.action_clicked = button::square(action->glyph, action->hover_text, look).clicked;
    }
    if (visible) {
        ImGui::SetCursorScreenPos(run.next(BUTTON_SIZE).Min);
        out.eye_clicked =
            button::square(*visible ? EYE_OPEN : EYE_CLOSED, *visible ? HIDE_TEXT : SHOW_TEXT, look).clicked;
    }
    if (detail && !detail->empty()) {
        ImFont* font = button::proportional(DETAIL_SIZE);
        const float w = paint::text_width(*detail, font, DETAIL_SIZE);
        const ImRect box = run.next(w);
        button::text_left_centre(list, box.Min.x, cy, *detail, DETAIL_SIZE, P.text_weak);
        const float h = line_height(DETAIL_SIZE);
        access::record(access::Node{
            .id = 0,
            .role = access::Role::Label,
            .label = std::string(*detail),
            .selected = false,
            .enabled = r.enabled,
            .focused = false,
            .x = box.Min.x,
            .y = cy - h * 0.5F,
            .width = w,
            .height = h,
        });
    }
    ImGui::PopID();

    const float name_right = run.left() < rect.Max.x - ROW_MARGIN ? run.left() - SPACING : rect.Max.x - ROW_MARGIN;
    const ImRect name_area(ImVec2(left, rect.Min.y), ImVec2(std::max(left, name_right), rect.Max.y));
    Rename* rename = rename_id ? memory::get<Rename>(*rename_id) : nullptr;
    const bool renaming = rename != nullptr;
    if (renaming) {
        // 6. The rename field and its end.
        rename_field(*rename_id, *rename, label, name_area, out);
    } else if (!label.empty()) {
        ImFont* font = button::proportional(NAME_SIZE);
        const std::string cut = paint::ellipsize(label, name_area.GetWidth(), font, NAME_SIZE);
        button::text_left_centre(list, name_area.Min.x, cy, cut, NAME_SIZE, ink);
    }

    // 7. Rename start: the buffer now, the field and its focus from the next frame.
    if (rename_id && !renaming && double_clicked) {
        memory::put(*rename_id, Rename{.text = std::string(label), .focused = false, .waited = 0});
        focus_next_frame(field_id(*rename_id));
    }

    // 8. A click on a button is not a click on the row.
    out.clicked = r.clicked && !out.action_clicked && !out.eye_clicked;
    ImGui::EndGroup();
    return out;
}

}  // namespace quorvel_app::ui::widgets::list
