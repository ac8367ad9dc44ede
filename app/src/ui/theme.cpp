// The program's look: palette, text styles, spacing and widget-state visuals.

#include "quorvel_app/ui/theme.hpp"

#include <imgui.h>

#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::ui::theme {

// Pairs each name with the colour the palette holds at the time of the call. The array length is
// part of the type: a 25th entry does not compile, while a length raised without a new entry
// leaves a last element with an empty name, so change both together.
std::array<std::pair<std::string_view, Colour>, 24> palette_entries() {
    const Palette& p = palette;
    return {{
        {"sunken", p.sunken},
        {"deep", p.deep},
        {"base", p.base},
        {"raised", p.raised},
        {"hovered", p.hovered},
        {"pressed", p.pressed},
        {"border", p.border},
        {"border_strong", p.border_strong},
        {"text", p.text},
        {"text_soft", p.text_soft},
        {"text_weak", p.text_weak},
        {"accent", p.accent},
        {"accent_deep", p.accent_deep},
        {"accent_light", p.accent_light},
        {"accent_soft", p.accent_soft},
        {"on_accent", p.on_accent},
        {"good", p.good},
        {"warning", p.warning},
        {"error", p.error},
        {"error_soft", p.error_soft},
        {"warning_soft", p.warning_soft},
        {"axis_x", p.axis_x},
        {"axis_y", p.axis_y},
        {"axis_z", p.axis_z},
    }};
}

std::string_view text_style_name(TextStyle style) {
    switch (style) {
        case TextStyle::Small: return "small";
        case TextStyle::Body: return "body";
        case TextStyle::Monospace: return "monospace";
        case TextStyle::Button: return "button";
        case TextStyle::Heading: return "heading";
        case TextStyle::Section: return "section";
    }
    // Reached only by a value that is none of the cases above, such as one cast from an integer.
    // Body is also what Style::font() falls back to.
    return "body";
}

FontId Style::font(TextStyle style) const {
    for (const auto& [key, id] : text_styles) {
        if (key == style) return id;
    }
    // A style missing from the table borrows the Body font rather than failing.
    for (const auto& [key, id] : text_styles) {
        if (key == TextStyle::Body) return id;
    }
    // With no Body entry either, as in a table not yet filled by style(), this gives the size and
    // family that style() sets for Body; keep the two in step.
    return FontId{13, fonts::Family::proportional()};
}

namespace {

// Builds one widget state from what differs between states. Rounding and expansion are the same
// for each, so a widget keeps its shape when hovered or pressed, and apply() can take the rounding
// from the inactive state alone.
WidgetVisuals state(Colour fill, Stroke border, Stroke foreground) {
    return WidgetVisuals{
        .bg_fill = fill,
        .weak_bg_fill = fill,
        .bg_stroke = border,
        .rounding = 6,
        .fg_stroke = foreground,
        .expansion = 0,
    };
}

}  // namespace

void style(Style& s) {
    const Palette& p = palette;
    // Replaces the whole table, so entries a caller added before are lost.
    s.text_styles = {
        {TextStyle::Small, FontId{11, fonts::Family::proportional()}},
        {TextStyle::Body, FontId{13, fonts::Family::proportional()}},
        {TextStyle::Monospace, FontId{12, fonts::Family::monospace()}},
        {TextStyle::Button, FontId{12.5F, fonts::Family::proportional()}},
        {TextStyle::Heading, FontId{15, fonts::Family::medium()}},
        {TextStyle::Section, FontId{12, fonts::Family::semibold()}},
    };

    Spacing& sp = s.spacing;
    sp.item_x = 8;
    sp.item_y = 8;
    sp.button_x = 9;
    sp.button_y = 5;
    sp.interact_w = 40;
    // Field rows take this as their height, and fall back to the box height if it is not above
    // zero.
    sp.interact_h = 32;
    sp.window_margin = 12;
    sp.menu_margin = 6;
    sp.indent = 18;
    sp.slider_width = 120;
    sp.slider_rail_height = 4;
    sp.scroll_bar_width = 9;
    sp.scroll_bar_inner_margin = 3;

    s.interaction.tooltip_delay = 0.35;
    s.interaction.selectable_labels = false;

    Visuals& v = s.visuals;
    // One soft shadow, 10 down with a blur of 30, serves windows and popups alike. apply() hands
    // nothing of it to the toolkit.
    const Shadow shadow{.offset_x = 0, .offset_y = 10, .blur = 30, .spread = 0, .colour = {0, 0, 0, 115}};
    v.dark_mode = true;
    v.text_override = p.text;
    v.weak_text = p.text_weak;
    v.linear_coverage = true;
    v.selection_stroke = Stroke{1.0F, p.accent};
    v.selection_fill = p.accent_soft;
    v.hyperlink = p.accent;
    v.faint_bg = p.raised;
    v.extreme_bg = p.sunken;
    v.code_bg = p.raised;
    v.warning = p.warning;
    v.error = p.error;
    v.window_rounding = 10;
    v.window_fill = p.base;
    v.window_stroke = Stroke{1.0F, p.border};
    v.window_shadow = shadow;
    v.menu_rounding = 8;
    v.panel_fill = p.base;
    v.popup_shadow = shadow;
    v.slider_trailing_fill = true;
    // The arguments are fill, border and foreground. Inactive, hovered and active differ in fill
    // and border only, and the accent border marks the active one. Those three are also the only
    // states apply() reads.
    v.widgets.noninteractive = state(p.base, {1.0F, p.border}, {1.0F, p.text_soft});
    v.widgets.inactive = state(p.raised, {1.0F, p.border}, {1.0F, p.text});
    v.widgets.hovered = state(p.hovered, {1.0F, p.border_strong}, {1.0F, p.text});
    v.widgets.active = state(p.pressed, {1.0F, p.accent}, {1.0F, p.text});
    v.widgets.open = state(p.raised, {1.0F, p.border_strong}, {1.0F, p.text});
}

// Translates the kit's style into the toolkit's. StyleColorsDark() sets colours alone and has to
// run first: the entries below overwrite its values, colours not listed keep the dark defaults,
// and sizes not listed keep what the caller's ImGuiStyle already had.
void apply(const Style& s, ImGuiStyle& out) {
    using paint::to_imgui_vec4;
    ImGui::StyleColorsDark(&out);

    const Spacing& sp = s.spacing;
    const Visuals& v = s.visuals;
    out.ItemSpacing = ImVec2(sp.item_x, sp.item_y);
    out.ItemInnerSpacing = ImVec2(sp.item_x, sp.item_y / 2);
    out.FramePadding = ImVec2(sp.button_x, sp.button_y);
    out.WindowPadding = ImVec2(sp.window_margin, sp.window_margin);
    out.IndentSpacing = sp.indent;
    out.ScrollbarSize = sp.scroll_bar_width;
    out.WindowRounding = v.window_rounding;
    out.ChildRounding = v.window_rounding;
    out.PopupRounding = v.menu_rounding;
    // The toolkit has one rounding for a frame in any state, so the inactive state stands for the
    // rest.
    out.FrameRounding = v.widgets.inactive.rounding;
    out.GrabRounding = v.widgets.inactive.rounding;
    out.TabRounding = v.widgets.inactive.rounding;
    out.WindowBorderSize = v.window_stroke.width;
    out.PopupBorderSize = v.window_stroke.width;
    out.FrameBorderSize = v.widgets.inactive.bg_stroke.width;
    out.AntiAliasedLines = true;
    out.AntiAliasedFill = true;

    ImVec4* c = out.Colors;
    const Widgets& w = v.widgets;
    c[ImGuiCol_Text] = to_imgui_vec4(v.text_override);
    c[ImGuiCol_TextDisabled] = to_imgui_vec4(v.weak_text);
    c[ImGuiCol_WindowBg] = to_imgui_vec4(v.window_fill);
    // Fully transparent, so a child area shows the window fill behind it.
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = to_imgui_vec4(v.panel_fill);
    c[ImGuiCol_Border] = to_imgui_vec4(v.window_stroke.colour);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = to_imgui_vec4(w.inactive.bg_fill);
    c[ImGuiCol_FrameBgHovered] = to_imgui_vec4(w.hovered.bg_fill);
    c[ImGuiCol_FrameBgActive] = to_imgui_vec4(w.active.bg_fill);
    c[ImGuiCol_Button] = to_imgui_vec4(w.inactive.bg_fill);
    c[ImGuiCol_ButtonHovered] = to_imgui_vec4(w.hovered.bg_fill);
    c[ImGuiCol_ButtonActive] = to_imgui_vec4(w.active.bg_fill);
    c[ImGuiCol_Header] = to_imgui_vec4(v.selection_fill);
    c[ImGuiCol_HeaderHovered] = to_imgui_vec4(w.hovered.bg_fill);
    c[ImGuiCol_HeaderActive] = to_imgui_vec4(w.active.bg_fill);
    c[ImGuiCol_Separator] = to_imgui_vec4(w.inactive.bg_stroke.colour);
    c[ImGuiCol_SeparatorHovered] = to_imgui_vec4(w.hovered.bg_stroke.colour);
    c[ImGuiCol_SeparatorActive] = to_imgui_vec4(w.active.bg_stroke.colour);
    c[ImGuiCol_CheckMark] = to_imgui_vec4(v.selection_stroke.colour);
    c[ImGuiCol_SliderGrab] = to_imgui_vec4(v.selection_stroke.colour);
    // style() gives the hyperlink and the selection stroke the same accent, so a held grab keeps
    // its colour unless one of them changes.
    c[ImGuiCol_SliderGrabActive] = to_imgui_vec4(v.hyperlink);
    c[ImGuiCol_TextSelectedBg] = to_imgui_vec4(v.selection_fill);
    c[ImGuiCol_DragDropTarget] = to_imgui_vec4(v.selection_stroke.colour);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = to_imgui_vec4(w.inactive.bg_stroke.colour);
    c[ImGuiCol_ScrollbarGrabHovered] = to_imgui_vec4(w.hovered.bg_stroke.colour);
    // The idle and hovered grabs use border colours, but the held one takes the pressed fill, not
    // the accent border.
    c[ImGuiCol_ScrollbarGrabActive] = to_imgui_vec4(w.active.bg_fill);
    // The kit draws its own focus ring; the toolkit's navigation rectangle stays hidden.
    c[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_NavWindowingHighlight] = ImVec4(0, 0, 0, 0);
}

}  // namespace quorvel_app::ui::theme
