/*
 * Draws the kit's buttons, pickers and menu entries as custom items on Dear ImGui's internal
 * layer. An entry point works out an id and a size, allocate() reserves the space, and sense_at()
 * turns the rectangle into a Response, or into nothing when there is nothing to draw. A visible
 * widget is recorded for the access tree, then painted from the background up, with the focus ring
 * last. Press state is tracked by the toolkit under the id, so an id has to stay the same from
 * frame to frame. A widget is enabled only if both its argument and the surrounding scope allow
 * it.
 */
#include "quorvel_app/ui/widgets/button.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::ui::widgets::button {

namespace {

// Alpha 0 is what fill() and stroke_inside() test for, so this colour draws nothing.
constexpr theme::Colour NONE{0, 0, 0, 0};
// A reference, so the colour sets below read the palette when they are built and hold no copy from
// start-up.
const theme::Palette& P = theme::palette;

// The toolkit id of a label under the current id stack ("##" suffix included).
ImGuiID id_of(std::string_view label) { return ImGui::GetID(label.data(), label.data() + label.size()); }

}  // namespace

// ---- Helpers.

// Fills a rounded rectangle (nothing for a transparent colour).
void fill(ImDrawList* list, const ImRect& rect, theme::Colour colour, float rounding, ImDrawFlags corners) {
    if (colour.a == 0) return;
    list->AddRectFilled(rect.Min, rect.Max, paint::to_imgui(colour), rounding, corners);
}

// A 1-wide stroke lying inside the rectangle's edge (the toolkit strokes a path inset by
// half a point).
void stroke_inside(ImDrawList* list, const ImRect& rect, theme::Colour colour, float rounding) {
    if (colour.a == 0) return;
    list->AddRect(rect.Min, rect.Max, paint::to_imgui(colour), rounding, 0, 1.0F);
}


// Reads input for a rectangle whose layout space is already reserved; it does not move the cursor.
// Returns nothing when the item is out of view.
std::optional<Response> sense_at(ImGuiID id, const ImRect& rect, bool enabled) {
    Response r;
    r.id = id;
    r.rect = rect;
    r.enabled = enabled && scope_enabled();
    r.visible = true;
    if (r.enabled) {
        // Has to come before IsItemVisible(), which asks about the last submitted item; this
        // branch makes no ItemAdd() call of its own.
        const bool key = focus::control(id, rect);
        if (!ImGui::IsItemVisible()) return std::nullopt;
        // ButtonBehavior() stands left of the || so that it runs even when the key already counts
        // as a click. The other way round, hovered and held would not be updated in that frame.
        r.clicked = ImGui::ButtonBehavior(rect, id, &r.hovered, &r.held) || key;
        r.focused = focus::has(id);
    } else {
        if (!ImGui::ItemAdd(rect, id)) return std::nullopt;
        // A disabled item skips ButtonBehavior(), so it is never clicked or held. Hover is still
        // read, with the flag that lets it through in a disabled scope, because square() shows its
        // hover text on disabled buttons too.
        r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    }
    return r;
}

std::optional<Response> allocate(ImGuiID id, ImVec2 size, bool enabled) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Nothing is laid out in a window that skips its items, so the cursor stays where it is.
    if (window->SkipItems) return std::nullopt;
    // Read before ItemSize(), which moves the cursor on to the next item.
    const ImVec2 at = window->DC.CursorPos;
    // Runs whether or not the item turns out to be visible, so items scrolled out of view still
    // count towards the layout and the scroll range.
    ImGui::ItemSize(size);
    return sense_at(id, ImRect(at, ImVec2(at.x + size.x, at.y + size.y)), enabled);
}

void record(const Response& r, access::Role role, std::string_view label, bool selected) {
    access::record(access::Node{
        .id = r.id,
        .role = role,
        .label = std::string(label),
        .selected = selected,
        .enabled = r.enabled,
        .focused = r.focused,
        .x = r.rect.Min.x,
        .y = r.rect.Min.y,
        .width = r.rect.GetWidth(),
        .height = r.rect.GetHeight(),
    });
}

// Stands in for a widget that was not drawn. It keeps the id and the enabled state; the other
// fields stay at their initial values, so a caller need not treat this case apart.
Response unseen(ImGuiID id, bool enabled) {
    Response r;
    r.id = id;
    r.enabled = enabled && scope_enabled();
    return r;
}

bool scope_enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

// Cuts the label where the toolkit stops drawing it, at "##": "Save##2" shows "Save", while
// id_of() hashes all seven characters. The result points into the label and lives no longer than
// it does.
std::string_view shown(std::string_view label) {
    const char* end = ImGui::FindRenderedTextEnd(label.data(), label.data() + label.size());
    return label.substr(0, static_cast<std::size_t>(end - label.data()));
}

ImFont* proportional(float size) { return fonts::get(fonts::Family::proportional(), size); }

void text_left_centre(ImDrawList* list, float left, float centre_y, std::string_view text, float size,
                      theme::Colour colour) {
    if (text.empty()) return;
    ImFont* font = proportional(size);
    // Font metrics are stored at the size the font was built for, and k scales them to the wanted
    // one. Descent is negative, so the difference is the full height: at font size 16 with ascent
    // 12 and descent -4, size 12 gives k 0.75 and a box of 12, and the text starts 6 above the
    // centre.
    const float k = size / font->FontSize;
    const float box = (font->Ascent - font->Descent) * k;
    list->AddText(font, size, ImVec2(left, centre_y - box * 0.5F), paint::to_imgui(colour), text.data(),
                  text.data() + text.size());
}

// Centres by the ink, not the line box, because an icon rarely sits in the middle of its advance
// width and line height.
void glyph_centred(ImDrawList* list, ImVec2 centre, std::string_view text, float size, theme::Colour colour) {
    if (text.empty()) return;
    ImFont* font = proportional(size);
    const float k = size / font->FontSize;
    // The inked box of the glyphs laid out from (0, 0), in font units.
    float x = 0;
    // The box starts inside out, so the first inked glyph sets all four sides. If x0 is still
    // greater than x1 after the loop, nothing was inked.
    float x0 = std::numeric_limits<float>::max();
    float y0 = x0;
    float x1 = std::numeric_limits<float>::lowest();
    float y1 = x1;
    const char* s = text.data();
    const char* end = text.data() + text.size();
    while (s < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, s, end);
        // Without a step forward the loop would not end.
        if (n <= 0) break;
        s += n;
        const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(c));
        if (g == nullptr) continue;
        // A blank such as a space moves the pen but adds no ink.
        if (g->Visible) {
            x0 = std::min(x0, x + g->X0);
            x1 = std::max(x1, x + g->X1);
            y0 = std::min(y0, g->Y0);
            y1 = std::max(y1, g->Y1);
        }
        x += g->AdvanceX;
    }
    ImVec2 pos;
    if (x0 > x1) {
        // Nothing inked: centre the line box.
        pos = ImVec2(centre.x - x * k * 0.5F, centre.y - (font->Ascent - font->Descent) * k * 0.5F);
    } else {
        // Takes the ink's own offset out of the position. With x0 2, x1 10 and k 0.5 the text
        // starts 3 left of the centre, which puts the ink from 2 left to 2 right of it.
        pos = ImVec2(centre.x - (x0 + x1) * k * 0.5F, centre.y - (y0 + y1) * k * 0.5F);
    }
    list->AddText(font, size, pos, paint::to_imgui(colour), text.data(), end);
}

float label_width(std::string_view label) {
    const std::string_view text = shown(label);
    if (text.empty()) return 0;
    return paint::text_width(text, proportional(LABEL_SIZE), LABEL_SIZE);
}

// Hover texts put a key chord after two spaces. "Undo  Ctrl+Z" gives "Undo", and a text without a
// double space comes back whole.
std::string_view name_without_chord(std::string_view hover_text) {
    const auto cut = hover_text.find("  ");
    return cut == std::string_view::npos ? hover_text : hover_text.substr(0, cut);
}

// ---- Colour sets.

ButtonColours quiet_colours(bool danger, bool enabled) {
    if (!enabled) {
        return {.outline = std::nullopt, .fill = NONE, .ink = P.text_weak, .hover_fill = NONE, .press_fill = NONE};
    }
    if (danger) {
        return {.outline = std::nullopt, .fill = NONE, .ink = P.error, .hover_fill = P.error_soft,
                .press_fill = P.pressed};
    }
    return {.outline = std::nullopt, .fill = NONE, .ink = P.text_soft, .hover_fill = P.hovered,
            .press_fill = P.pressed};
}

ButtonColours inline_colours(bool primary, bool enabled) {
    if (!enabled) {
        return {.outline = P.border_strong, .fill = P.raised, .ink = P.text_weak, .hover_fill = P.raised,
                .press_fill = P.raised};
    }
    if (primary) {
        return {.outline = std::nullopt, .fill = P.accent, .ink = P.on_accent, .hover_fill = P.accent_light,
                .press_fill = P.accent_deep};
    }
    return {.outline = P.border_strong, .fill = P.raised, .ink = P.text, .hover_fill = P.hovered,
            .press_fill = P.pressed};
}

// A chip that is on has one fill for all three states, so hover and press show no change.
ButtonColours chip_colours(bool on) {
    if (on) {
        return {.outline = P.accent_deep, .fill = P.accent_soft, .ink = P.accent_light, .hover_fill = P.accent_soft,
                .press_fill = P.accent_soft};
    }
    return {.outline = P.border_strong, .fill = NONE, .ink = P.text_soft, .hover_fill = P.hovered,
            .press_fill = P.pressed};
}

ButtonColours step_colours() {
    return {.outline = P.border_strong, .fill = P.raised, .ink = P.text, .hover_fill = P.hovered,
            .press_fill = P.pressed};
}

// ---- Buttons.

namespace {

Response filled(ImGuiID id, std::string_view icon, std::string_view text, ImVec2 size, const ButtonColours& colours,
                bool enabled, bool selected) {
    const std::optional<Response> sensed = allocate(id, size, enabled);
    if (!sensed) return unseen(id, enabled);
    const Response& r = *sensed;
    record(r, access::Role::Button, text, selected);

    ImDrawList* list = ImGui::GetWindowDrawList();
    // The order matters: disabled beats everything, and held beats hovered, so a press dragged off
    // the button keeps its pressed fill until release.
    const theme::Colour bg = !r.enabled ? colours.fill
                             : r.held   ? colours.press_fill
                             : r.hovered ? colours.hover_fill
                                         : colours.fill;
    fill(list, r.rect, bg);
    if (colours.outline) stroke_inside(list, r.rect, *colours.outline);

    const float slot = icon_slot(icon);
    ImFont* font = proportional(LABEL_SIZE);
    // Keeps 20 free beside the icon slot. quiet_button() adds 24 to its label and slot and
    // inline_button() 32, leaving 4 and 12 to spare, so only a narrower size given by the caller
    // shortens the text. Lowering those paddings below 20 would cut labels.
    const std::string cut = paint::ellipsize(text, std::max(r.rect.GetWidth() - slot - 20.0F, 0.0F), font, LABEL_SIZE);
    const float width = cut.empty() ? 0.0F : paint::text_width(cut, font, LABEL_SIZE);
    const ImVec2 centre = r.rect.GetCenter();
    // Icon slot and text are centred as one block. In a box from 0 to 100 with a slot of 20 and
    // text 50 wide, the block starts at 15, the icon is centred on 23 and the text starts at 35.
    const float left = centre.x - (width + slot) * 0.5F;
    if (!icon.empty()) glyph_centred(list, ImVec2(left + 8.0F, centre.y), icon, ICON_SIZE, colours.ink);
    text_left_centre(list, left + slot, centre.y, cut, LABEL_SIZE, colours.ink);

    if (r.enabled) focus::ring(id, r.rect, ROUNDING);
    return r;
}

}  // namespace

Response filled_button(std::string_view icon, std::string_view label, ImVec2 size, const ButtonColours& colours,
                       bool enabled, bool selected) {
    return filled(id_of(label), icon, shown(label), size, colours, enabled, selected);
}

// Draws the text exactly as given, "##" included, and takes the id from a separate string, so the
// text can change without the widget losing its state.
Response filled_button(std::string_view icon, Verbatim label, ImVec2 size, const ButtonColours& colours,
                       bool enabled, bool selected) {
    return filled(id_of(label.id), icon, label.text, size, colours, enabled, selected);
}

Response quiet_button(std::string_view icon, std::string_view label, bool danger, bool enabled) {
    const ImVec2 size(label_width(label) + icon_slot(icon) + 24.0F, HEIGHT);
    // The colours are picked before sense_at() works out the enabled state, so the scope is
    // checked here as well.
    return filled_button(icon, label, size, quiet_colours(danger, enabled && scope_enabled()), enabled);
}

Response inline_button(std::string_view icon, std::string_view label, bool primary, bool enabled) {
    const ImVec2 size(label_width(label) + icon_slot(icon) + 32.0F, HEIGHT);
    return filled_button(icon, label, size, inline_colours(primary, enabled && scope_enabled()), enabled);
}

Response filter_chip(std::string_view label, bool on) {
    const ImVec2 size(label_width(label) + 20.0F, HEIGHT);
    return filled_button({}, label, size, chip_colours(on), true, on);
}

Response square(std::string_view icon, std::string_view hover_text, const SquareLook& look) {
    // The icon goes into the id, so buttons with equal or empty hover texts differ as long as
    // their icons do. The hover text is part of it too: a changed text makes a new id.
    ImGui::PushID(icon.data(), icon.data() + icon.size());
    const ImGuiID id = id_of(hover_text.empty() ? std::string_view("##square") : hover_text);
    ImGui::PopID();
    const std::optional<Response> sensed = allocate(id, ImVec2(look.size, look.size), true);
    if (!sensed) {
        // The delayed hover text is kept by id, and delayed_text() below is not reached for a
        // button that is not drawn.
        tooltip::reset(id);
        return unseen(id, true);
    }
    const Response& r = *sensed;
    record(r, access::Role::Button, name_without_chord(hover_text), look.selected);

    ImDrawList* list = ImGui::GetWindowDrawList();
    // Hover is also reported for disabled buttons, so the highlight needs this extra test.
    const bool over = r.hovered && r.enabled;
    if (look.selected) {
        fill(list, r.rect, P.accent_soft);
    } else if (over) {
        fill(list, r.rect, P.hovered);
    }
    const theme::Colour ink = look.selected ? P.accent_light : over ? P.text : P.text_soft;
    glyph_centred(list, r.rect.GetCenter(), icon, look.glyph_size, ink);
    if (r.enabled) focus::ring(id, r.rect, ROUNDING);
    tooltip::delayed_text(id, r.hovered, hover_text);
    return r;
}

// Describes an item the toolkit drew itself. Call it right after that item, since each value is
// read from the last one submitted; the click comes from the caller.
Response last_item(bool clicked) {
    Response r;
    r.id = ImGui::GetItemID();
    r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    r.hovered = ImGui::IsItemHovered();
    r.clicked = clicked;
    r.enabled = scope_enabled();
    r.visible = true;
    return r;
}

namespace {

Response picker_of(ImGuiID id, std::string_view icon, std::string_view text, std::optional<float> wanted) {
    // Without a wanted width the picker takes the rest of the row; a negative width becomes 0.
    const float width = std::max(wanted.value_or(ImGui::GetContentRegionAvail().x), 0.0F);
    const std::optional<Response> sensed = allocate(id, ImVec2(width, HEIGHT), true);
    if (!sensed) return unseen(id, true);
    const Response& r = *sensed;
    record(r, access::Role::ComboBox, text);

    ImDrawList* list = ImGui::GetWindowDrawList();
    fill(list, r.rect, P.sunken);
    stroke_inside(list, r.rect, r.hovered && r.enabled ? P.border_strong : P.border);
    const float cy = r.rect.GetCenter().y;
    glyph_centred(list, ImVec2(r.rect.Min.x + 16.0F, cy), icon, PICKER_GLYPH_SIZE, P.text_weak);
    glyph_centred(list, ImVec2(r.rect.Max.x - 16.0F, cy), PICKER_CHEVRON, PICKER_GLYPH_SIZE, P.text_weak);

    // The label wraps at (box width − 52); its rows are centred as a block.
    if (!text.empty()) {
        ImFont* font = proportional(LABEL_SIZE);
        const std::vector<std::string> rows = paint::wrap(text, std::max(r.rect.GetWidth() - 52.0F, 0.0F),
                                                          std::numeric_limits<int>::max(), font, LABEL_SIZE);
        const float k = LABEL_SIZE / font->FontSize;
        const float row = (font->Ascent - font->Descent) * k;
        const float block = row * static_cast<float>(rows.size());
        // y is the centre of a row, not its top. Two rows of 16 make a block of 32, so their
        // centres lie 8 above and 8 below the middle of the box.
        float y = cy - block * 0.5F + row * 0.5F;
        for (const std::string& line : rows) {
            text_left_centre(list, r.rect.Min.x + 26.0F, y, line, LABEL_SIZE, P.text);
            y += row;
        }
    }
    if (r.enabled) focus::ring(id, r.rect, ROUNDING);
    return r;
}

}  // namespace

Response picker(std::string_view icon, std::string_view label, std::optional<float> wanted) {
    return picker_of(id_of(label), icon, shown(label), wanted);
}

Response picker(std::string_view icon, Verbatim label, std::optional<float> wanted) {
    return picker_of(id_of(label.id), icon, label.text, wanted);
}

namespace {

constexpr float MENU_ENTRY_ROUNDING = 4;

// Used for both drawing and measuring, so menu_entry_width() matches what menu_entry() paints.
std::string menu_entry_text(std::string_view glyph, std::string_view label) {
    if (glyph.empty()) return std::string(label);
    std::string drawn;
    drawn.reserve(glyph.size() + 2 + label.size());
    drawn.append(glyph).append("  ").append(label);
    return drawn;
}

}  // namespace

std::optional<Response> menu_entry(const MenuEntry& entry) {
    const ImGuiID id = id_of(entry.label);
    const std::optional<Response> sensed = allocate(id, ImVec2(entry.width, entry.height), entry.enabled);
    // Unlike the buttons, an entry that is not drawn gives no Response, so the caller has to check
    // for one.
    if (!sensed) return std::nullopt;
    Response r = *sensed;
    record(r, access::Role::Button, entry.label);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (r.enabled) {
        // Needs both, so a press dragged off the entry loses its highlight, unlike in filled().
        if (r.held && r.hovered) {
            fill(list, r.rect, P.pressed, MENU_ENTRY_ROUNDING);
        } else if (r.hovered) {
            fill(list, r.rect, P.hovered, MENU_ENTRY_ROUNDING);
        }
    }
    const theme::Colour ink = r.enabled ? P.text : P.text_weak;
    const float cy = r.rect.GetCenter().y;
    text_left_centre(list, r.rect.Min.x + MENU_ENTRY_PADDING, cy, menu_entry_text(entry.glyph, entry.label),
                     LABEL_SIZE, ink);
    if (entry.caret) {
        // glyph_centred() takes a centre, so half the caret's size is subtracted to keep it inside
        // the right padding.
        glyph_centred(list, ImVec2(r.rect.Max.x - MENU_ENTRY_PADDING - MENU_CARET_SIZE / 2, cy),
                      fonts::icon::CARET_RIGHT, MENU_CARET_SIZE, ink);
    }
    if (r.enabled) focus::ring(id, r.rect, MENU_ENTRY_ROUNDING);
    r.clicked = r.enabled && r.clicked;
    return r;
}

// Covers glyph, label and the padding on both sides, but no room for a caret.
float menu_entry_width(std::string_view glyph, std::string_view label) {
    return paint::text_width(menu_entry_text(glyph, label), proportional(LABEL_SIZE), LABEL_SIZE) +
           2 * MENU_ENTRY_PADDING;
}

}  // namespace quorvel_app::ui::widgets::button
