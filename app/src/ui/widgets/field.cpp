// Field rows: boxed number fields over the toolkit's drag field, and the rows around
// them.

#include "quorvel_app/ui/widgets/field.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include "core_base/number.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::ui::widgets::field {

namespace {

const theme::Palette& P = theme::palette;

// More decimals than this are shown as this many.
constexpr unsigned MAX_DECIMALS = 9;

// An edit in progress, kept in the kit's memory under the field's id while the field is
// active: the copy the toolkit's drag field works on, whether it is being typed into
// and the text typed so far.
template <class T>
struct Edit {
    T copy{};
    bool typing = false;
    std::string text;
    unsigned long frame = 0;  // the kit's frame number it was last updated in
};

// The vertical extent of one text row at `size` in the proportional family.
float line_height(float size) {
    ImFont* font = button::proportional(size);
    return (font->Ascent - font->Descent) * (size / font->FontSize);
}

// A number typed into a field: the whole text (blanks around it and one leading "+"
// allowed) read as one finite number.
std::optional<double> parse_typed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Within the range; a NaN (read from a preset or a project) becomes the range's start,
// so a row never stores a number that is not finite.
template <class T>
T clamped(T v, Range<T> range) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v)) return range.start;
    }
    return std::min(std::max(v, range.start), range.end);
}

// The typed value as a float: rounded to `decimals`, refused when it does not fit a
// finite float, then clamped.
std::optional<float> typed_value(double v, unsigned decimals, Range<float> range) {
    const double k = std::pow(10.0, static_cast<double>(std::min(decimals, MAX_DECIMALS)));
    v = std::round(v * k) / k;
    if (!(std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
    return clamped(static_cast<float>(v), range);
}

// The typed value as a count: rounded to a whole number, then clamped.
std::optional<std::uint32_t> typed_value(double v, unsigned /*decimals*/, Range<std::uint32_t> range) {
    v = std::round(v);
    v = std::min(std::max(v, static_cast<double>(range.start)), static_cast<double>(range.end));
    return core_base::number::saturate<std::uint32_t>(v);
}

std::string shown_value(float v, unsigned decimals) {
    return fmt::format("{:.{}f}", v, std::min(decimals, MAX_DECIMALS));
}
std::string shown_value(std::uint32_t v, unsigned /*decimals*/) { return fmt::format("{}", v); }

template <class T>
constexpr ImGuiDataType data_type() {
    if constexpr (std::is_same_v<T, float>) {
        return ImGuiDataType_Float;
    } else {
        return ImGuiDataType_U32;
    }
}

template <class T>
std::string format_of(unsigned decimals) {
    if constexpr (std::is_same_v<T, float>) {
        return fmt::format("%.{}f", std::min(decimals, MAX_DECIMALS));
    } else {
        return "%u";
    }
}

// The text in the toolkit's text state while field `id` is typed into (or was, in the
// frame typing ended), if the state still belongs to it.
std::optional<std::string> typed_text(ImGuiID id) {
    const ImGuiInputTextState& state = GImGui->InputTextState;
    if (state.ID != id || state.TextA.Size <= 0) return std::nullopt;
    const char* data = state.TextA.Data;
    return std::string(data, strnlen(data, static_cast<std::size_t>(state.TextA.Size)));
}

template <class T>
bool boxed(const FieldSpec& described, T& value, double speed, unsigned decimals, Range<T> range) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    Kit& kit = Kit::current();

    // 1. The box.
    const float width = described.width >= BOX_MIN_WIDTH ? described.width : BOX_MIN_WIDTH;
    const ImVec2 at = window->DC.CursorPos;
    const ImRect box(at, ImVec2(at.x + width, at.y + BOX_HEIGHT));
    ImGui::BeginGroup();
    ImGui::ItemSize(box.GetSize());

    // 2. The background goes beneath the editor, painted once the editor's state is known.
    ImDrawList* list = window->DrawList;
    ImDrawListSplitter splitter;
    splitter.Split(list, 2);
    splitter.SetCurrentChannel(list, 1);

    // 3. and 4. The unit's room and the editor area.
    ImFont* unit_font = button::proportional(UNIT_SIZE);
    const float unit_room = described.unit.empty() ? 0.0F : paint::text_width(described.unit, unit_font, UNIT_SIZE) + 8.0F;
    const ImRect editor(box.Min, ImVec2(std::max(box.Max.x - unit_room, box.Min.x + 1.0F), box.Max.y));

    // 5. The toolkit's drag field over a copy of the value.
    const std::string label = std::string("##").append(described.name);
    const ImGuiID id = ImGui::GetID(label.c_str());
    Edit<T>* edit = memory::get<Edit<T>>(id);
    // An edit left over from a field that went away is forgotten.
    if (edit != nullptr && edit->frame + 1 != kit.frame_number()) {
        memory::remove<Edit<T>>(id);
        edit = nullptr;
    }
    T copy = edit != nullptr ? edit->copy : value;
    const bool typed_before = ImGui::TempInputIsActive(id);
    const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
    const ImGuiStyle saved = ImGui::GetStyle();
    ImFont* editor_font = button::proportional(EDITOR_FONT_SIZE);
    ImGui::PushFont(editor_font);
    ImGuiStyle& style = ImGui::GetStyle();
    borderless(style, editor.GetWidth(), editor.GetHeight());
    // The toolkit centres the number; the kit draws it against the unit instead.
    if (!typed_before) style.Colors[ImGuiCol_Text] = ImVec4(0, 0, 0, 0);
    ImGui::SetCursorScreenPos(editor.Min);
    const std::string format = format_of<T>(decimals);
    const bool moved = ImGui::DragScalar(label.c_str(), data_type<T>(), &copy, static_cast<float>(speed), &range.start,
                                         &range.end, format.c_str(), ImGuiSliderFlags_None);
    const bool active = ImGui::IsItemActive();
    const bool typing = active && ImGui::TempInputIsActive(id);
    ImGui::GetStyle() = saved;
    ImGui::PopFont();

    bool changed = false;
    if (active && typing) {
        // Typing: the toolkit applies the text to the copy on each key press; the value
        // waits until typing ends.
        std::string text = typed_text(id).value_or(edit != nullptr ? edit->text : std::string());
        memory::put(id, Edit<T>{.copy = copy, .typing = true, .text = std::move(text), .frame = kit.frame_number()});
    } else if (active) {
        // Dragging writes at once, clamped; a move of a value outside the range brings it in.
        const ImGuiIO& io = ImGui::GetIO();
        const bool pointer_moved = GImGui->ActiveIdSource == ImGuiInputSource_Mouse && io.MouseDelta.x != 0 &&
                                   ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left, io.MouseDragThreshold * 0.5F);
        if (moved || pointer_moved) {
            copy = clamped(copy, range);
            if (copy != value) {
                value = copy;
                changed = true;
            }
        }
        memory::put(id, Edit<T>{.copy = copy, .typing = false, .text = {}, .frame = kit.frame_number()});
    } else if (edit != nullptr) {
        // The edit ended this frame. Typing ends by Enter or the loss of focus with the
        // text as it stands, by Escape with nothing.
        if (edit->typing && !ImGui::IsKeyPressedMap(ImGuiKey_Escape, false)) {
            const std::string text = typed_text(id).value_or(edit->text);
            if (const std::optional<double> number = parse_typed(text)) {
                if (const std::optional<T> next = typed_value(*number, decimals, range); next && *next != value) {
                    value = *next;
                    changed = true;
                }
            }
        }
        memory::remove<Edit<T>>(id);
    }

    // 6. The field in the side tree, named for the reader.
    button::Response r;
    r.id = id;
    r.rect = editor;
    r.enabled = button::scope_enabled();
    r.focused = active;
    r.visible = true;
    button::record(r, access::Role::ValueField, "");
    name_for_reader(id, described.name);

    // The number, right-aligned in the editor area (the toolkit draws the typed text).
    const float cy = box.GetCenter().y;
    if (!typed_before) {
        const std::string text = shown_value(active ? copy : value, decimals);
        const float text_width = paint::text_width(text, editor_font, EDITOR_FONT_SIZE);
        const float k = EDITOR_FONT_SIZE / editor_font->FontSize;
        const float line = (editor_font->Ascent - editor_font->Descent) * k;
        list->PushClipRect(editor.Min, editor.Max, true);
        list->AddText(editor_font, EDITOR_FONT_SIZE, ImVec2(editor.Max.x - EDITOR_MARGIN - text_width, cy - line * 0.5F),
                      ink, text.data(), text.data() + text.size());
        list->PopClipRect();
    }

    // 8. The unit, ending 4 inside the box's right edge.
    if (!described.unit.empty()) {
        button::text_left_centre(list, editor.Max.x + 4.0F, cy, described.unit, UNIT_SIZE, P.text_weak);
    }

    // 7. The background beneath it all.
    splitter.SetCurrentChannel(list, 0);
    const bool hovered = r.enabled && ImGui::IsMouseHoveringRect(box.Min, box.Max) &&
                         ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    button::fill(list, box, P.sunken, BOX_ROUNDING);
    button::stroke_inside(list, box, active ? P.accent : hovered ? P.border_strong : P.border, BOX_ROUNDING);
    splitter.Merge(list);

    ImGui::EndGroup();
    // 9.
    return changed;
}

// A row with the label in `colour` and `aside`, then the content.
template <class F>
auto row_with(std::string_view label, theme::Colour colour, std::string_view aside, F&& content) {
    detail::RowFrame frame(label, colour, aside);
    return std::invoke(std::forward<F>(content), frame.run());
}

// A text for a hover text: a number and a unit, or the number alone.
std::string with_unit(std::string_view number, std::string_view unit) {
    return unit.empty() ? std::string(number) : fmt::format("{} {}", number, unit);
}

// One of the stepped row's buttons, with its hover text.
bool step_button(const char* text, const std::string& hover) {
    const button::Response r =
        button::filled_button("", text, ImVec2(STEP_BUTTON_SIZE, STEP_BUTTON_SIZE), button::step_colours(), true);
    tooltip::delayed_text(r.id, r.hovered, hover);
    return r.clicked;
}

}  // namespace

// ---- Boxed fields.

bool boxed_field(const FieldSpec& described, float& value, double speed, unsigned decimals, Range<float> range) {
    return boxed(described, value, speed, decimals, range);
}

bool boxed_field(const FieldSpec& described, std::uint32_t& value, double speed, Range<std::uint32_t> range) {
    return boxed(described, value, speed, 0, range);
}

// ---- Pieces of rows.

void field_label(std::string_view label, theme::Colour colour, std::string_view aside) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImFont* label_font = button::proportional(LABEL_SIZE);
    ImFont* aside_font = button::proportional(ASIDE_SIZE);
    const std::string bracketed = aside.empty() ? std::string() : fmt::format("({})", aside);
    const float label_width = label.empty() ? 0.0F : paint::text_width(label, label_font, LABEL_SIZE);
    const float aside_width = bracketed.empty() ? 0.0F : paint::text_width(bracketed, aside_font, ASIDE_SIZE);
    const float label_height = line_height(LABEL_SIZE);
    const float aside_height = bracketed.empty() ? 0.0F : line_height(ASIDE_SIZE);
    const ImVec2 size(label_width + (bracketed.empty() ? 0.0F : 4.0F + aside_width),
                      std::max(label_height, aside_height));
    const ImVec2 at = window->DC.CursorPos;
    const ImRect rect(at, ImVec2(at.x + size.x, at.y + size.y));
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(rect, 0)) return;
    const float cy = rect.GetCenter().y;
    const bool enabled = button::scope_enabled();
    const auto note = [&](std::string_view text, float x, float w, float h) {
        access::record(access::Node{
            .id = 0,
            .role = access::Role::Label,
            .label = std::string(text),
            .selected = false,
            .enabled = enabled,
            .focused = false,
            .x = x,
            .y = cy - h * 0.5F,
            .width = w,
            .height = h,
        });
    };
    if (!label.empty()) {
        button::text_left_centre(window->DrawList, rect.Min.x, cy, label, LABEL_SIZE, colour);
        note(label, rect.Min.x, label_width, label_height);
    }
    if (!bracketed.empty()) {
        const float x = rect.Min.x + label_width + 4.0F;
        button::text_left_centre(window->DrawList, x, cy, bracketed, ASIDE_SIZE, P.text_weak);
        note(bracketed, x, aside_width, aside_height);
    }
}

void name_for_reader(ImGuiID id, std::string_view name) { access::set_label(id, name); }

void borderless(ImGuiStyle& style, float width, float height) {
    style.FramePadding = ImVec2(EDITOR_MARGIN, std::max((height - EDITOR_FONT_SIZE) * 0.5F, 0.0F));
    style.FrameBorderSize = 0;
    const ImVec4 none(0, 0, 0, 0);
    style.Colors[ImGuiCol_FrameBg] = none;
    style.Colors[ImGuiCol_FrameBgHovered] = none;
    style.Colors[ImGuiCol_FrameBgActive] = none;
    style.Colors[ImGuiCol_NavHighlight] = none;
    ImGui::SetNextItemWidth(width);
}

ImRect RowRun::next(float width, float height) {
    if (!first_) right_ -= spacing_;
    first_ = false;
    const float cy = area_.GetCenter().y;
    const ImRect r(ImVec2(right_ - width, cy - height * 0.5F), ImVec2(right_, cy + height * 0.5F));
    right_ = r.Min.x;
    ImGui::SetCursorScreenPos(r.Min);
    return r;
}

float RowRun::remaining() const {
    const float right = first_ ? right_ : right_ - spacing_;
    return std::max(right - area_.Min.x, 0.0F);
}

namespace detail {

RowFrame::RowFrame(std::string_view label, theme::Colour colour, std::string_view aside) : run_(ImRect()) {
    const Kit* kit = Kit::find();
    const float height = kit != nullptr && kit->style().spacing.interact_h > 0 ? kit->style().spacing.interact_h
                                                                                : BOX_HEIGHT;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    ImGui::ItemSize(ImVec2(width, height));
    ImGui::PushID(label.data(), label.data() + label.size());
    const float cy = at.y + height * 0.5F;
    const float label_height = line_height(LABEL_SIZE);
    ImGui::SetCursorScreenPos(ImVec2(at.x, cy - label_height * 0.5F));
    field_label(label, colour, aside);
    const float label_right = ImGui::GetItemRectMax().x;
    run_ = RowRun(ImRect(ImVec2(label_right + ROW_SPACING, at.y), ImVec2(at.x + width, at.y + height)));
}

RowFrame::~RowFrame() {
    ImGui::PopID();
    ImGui::EndGroup();
}

}  // namespace detail

// ---- Rows.

bool number_row(std::string_view label, float& value, std::string_view unit, double speed, Range<float> range,
                unsigned decimals) {
    return row(label, [&](RowRun& run) {
        run.next(ROW_BOX_WIDTH, BOX_HEIGHT);
        return boxed_field(FieldSpec{.name = label, .unit = unit, .width = ROW_BOX_WIDTH}, value, speed, decimals,
                           range);
    });
}

bool count_row(std::string_view label, std::uint32_t& value, std::string_view unit, double speed,
               Range<std::uint32_t> range) {
    return row(label, [&](RowRun& run) {
        run.next(ROW_BOX_WIDTH, BOX_HEIGHT);
        return boxed_field(FieldSpec{.name = label, .unit = unit, .width = ROW_BOX_WIDTH}, value, speed, range);
    });
}

CarriedOutcome carried_row(std::string_view label, float& value, std::string_view unit, double speed,
                           std::optional<float> carried_from, Range<float> range, unsigned decimals) {
    const theme::Colour colour = carried_from ? P.warning : P.text_soft;
    return row_with(label, colour, {}, [&](RowRun& run) {
        CarriedOutcome outcome = CarriedOutcome::Untouched;
        run.next(ROW_BOX_WIDTH, BOX_HEIGHT);
        if (boxed_field(FieldSpec{.name = label, .unit = unit, .width = ROW_BOX_WIDTH}, value, speed, decimals,
                        range)) {
            outcome = CarriedOutcome::Edited;
        }
        if (carried_from) {
            const std::string hover = "Back to " + with_unit(shown_value(*carried_from, decimals), unit);
            run.next(BACK_BUTTON_SIZE, BACK_BUTTON_SIZE);
            const button::SquareLook look{.size = BACK_BUTTON_SIZE, .glyph_size = BACK_GLYPH_SIZE, .selected = false};
            if (button::square(BACK_GLYPH, hover, look).clicked) outcome = CarriedOutcome::Back;
        }
        return outcome;
    });
}

bool stepped_row(std::string_view label, std::string_view unit, float step, float& value, double speed,
                 unsigned decimals, Range<float> range) {
    const std::string amount = with_unit(core_base::number::text(step), unit);
    bool plus = false;
    bool minus = false;
    const bool edited = row_with(label, P.text_soft, unit, [&](RowRun& run) {
        run.next(STEP_BUTTON_SIZE, STEP_BUTTON_SIZE);
        plus = step_button(PLUS, amount + " more");
        run.next(STEPPED_BOX_WIDTH, BOX_HEIGHT);
        const bool changed = boxed_field(FieldSpec{.name = label, .unit = {}, .width = STEPPED_BOX_WIDTH}, value,
                                         speed, decimals, range);
        run.next(STEP_BUTTON_SIZE, STEP_BUTTON_SIZE);
        minus = step_button(MINUS, amount + " less");
        return changed;
    });
    if (plus) value = std::min(value + step, range.end);
    if (minus) value = std::max(value - step, range.start);
    return plus || minus || edited;
}

bool text_row(std::string_view label, std::string& text) {
    return row(label, [&](RowRun& run) {
        const ImRect area = run.next(run.remaining(), BOX_HEIGHT);
        ImGui::PushFont(button::proportional(TEXT_SIZE));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(TEXT_MARGIN, std::max((BOX_HEIGHT - TEXT_SIZE) * 0.5F, 0.0F)));
        const ImVec4 sunken = paint::to_imgui_vec4(P.sunken);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, sunken);
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, sunken);
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, sunken);
        ImGui::SetNextItemWidth(std::max(area.GetWidth(), 1.0F));
        const std::string id = std::string("##").append(label);
        const bool changed = ImGui::InputText(id.c_str(), &text);
        const ImGuiID field = ImGui::GetItemID();
        const bool active = ImGui::IsItemActive();
        const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::PopStyleColor(3);
        ImGui::PopStyleVar();
        ImGui::PopFont();
        button::Response r;
        r.id = field;
        r.rect = rect;
        r.enabled = button::scope_enabled();
        r.focused = active;
        r.visible = true;
        button::record(r, access::Role::TextField, label);
        return changed;
    });
}

}  // namespace quorvel_app::ui::widgets::field
