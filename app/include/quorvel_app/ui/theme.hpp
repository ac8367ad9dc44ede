#pragma once
// The program's one fixed dark look: the 24-colour palette every kit widget names its
// colours by, the six text styles, the spacing and interaction settings and the visuals
// of the widget states, gathered in one style record (`Style`).
//
// The toolkit's own style record (ImGuiStyle) lacks most of these (text styles, the
// widget-state table, washes, shadows, the tooltip delay), so the kit keeps its own
// record beside it: `style` fills the kit's record, and `apply` copies what the toolkit
// understands into its ImGuiStyle. Nothing here runs per frame; the record is installed
// once at set-up (see kit.hpp, `set_up`) and never follows the system's light or dark
// preference: the toolkit has one style, so "both styles" is one application.
//
// Colours are premultiplied RGBA8, as the look is designed (a wash such as
// `accent_soft` is (34, 17, 8, alpha 36)); the kit converts them to the straight alpha
// the toolkit's renderer blends with in one place, `paint::to_imgui`.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel_app/ui/fonts.hpp"

struct ImGuiStyle;

namespace quorvel_app::ui::theme {

// Premultiplied RGBA, 8 bits a channel: r, g and b never exceed a.
struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

// The palette, in its fixed order.
struct Palette {
    Colour sunken;         // text-field background, wells
    Colour deep;           // column, sheet and start-page backgrounds
    Colour base;           // window and panel background, non-interactive widget fill
    Colour raised;         // idle control fill, list rows, faint and code backgrounds
    Colour hovered;        // fill of a control under the pointer
    Colour pressed;        // fill of a control being pressed
    Colour border;         // borders and separators
    Colour border_strong;  // border of a hovered or open control
    Colour text;
    Colour text_soft;      // secondary text on non-interactive widgets
    Colour text_weak;      // weak text, hints, secondary row text
    Colour accent;         // selection, focus, primary actions, links
    Colour accent_deep;    // darker accent tone
    Colour accent_light;   // lighter accent tone
    Colour accent_soft;    // accent wash (premultiplied, alpha 36)
    Colour on_accent;      // text and glyphs on an accent fill
    Colour good;
    Colour warning;
    Colour error;
    Colour error_soft;     // error wash (premultiplied, alpha 36)
    Colour warning_soft;   // warning wash (premultiplied, alpha 36)
    Colour axis_x;
    Colour axis_y;
    Colour axis_z;
    friend constexpr bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr Palette palette{
    .sunken = {12, 14, 17, 255},
    .deep = {17, 20, 24, 255},
    .base = {22, 26, 31, 255},
    .raised = {30, 35, 41, 255},
    .hovered = {39, 45, 52, 255},
    .pressed = {49, 56, 64, 255},
    .border = {37, 42, 49, 255},
    .border_strong = {57, 65, 75, 255},
    .text = {239, 235, 229, 255},
    .text_soft = {169, 167, 163, 255},
    .text_weak = {138, 142, 148, 255},
    .accent = {242, 118, 58, 255},
    .accent_deep = {201, 83, 31, 255},
    .accent_light = {255, 177, 132, 255},
    .accent_soft = {34, 17, 8, 36},
    .on_accent = {26, 14, 7, 255},
    .good = {79, 207, 138, 255},
    .warning = {232, 176, 67, 255},
    .error = {239, 91, 75, 255},
    .error_soft = {34, 13, 11, 36},
    .warning_soft = {33, 25, 9, 36},
    .axis_x = {224, 87, 79, 255},
    .axis_y = {95, 191, 98, 255},
    .axis_z = {79, 156, 255, 255},
};

// The palette's entries as a list with their names (tests and debugging).
[[nodiscard]] std::array<std::pair<std::string_view, Colour>, 24> palette_entries();

// ---- Text styles.

// The six text styles. `Section` is the program's own named style "section" (section
// headings of the inspector panels).
enum class TextStyle : std::uint8_t { Small, Body, Monospace, Button, Heading, Section };

// "small", "body", "monospace", "button", "heading", "section".
[[nodiscard]] std::string_view text_style_name(TextStyle style);

// A font of one family at one size in points.
struct FontId {
    float size = 13;
    fonts::Family family;
    friend bool operator==(const FontId&, const FontId&) = default;
};

// ---- Visuals.

struct Stroke {
    float width = 1;
    Colour colour;
    friend constexpr bool operator==(const Stroke&, const Stroke&) = default;
};

struct Shadow {
    float offset_x = 0;
    float offset_y = 0;
    float blur = 0;
    float spread = 0;
    Colour colour{0, 0, 0, 0};
    friend constexpr bool operator==(const Shadow&, const Shadow&) = default;
};

// How a widget looks in one state.
struct WidgetVisuals {
    Colour bg_fill;
    Colour weak_bg_fill;
    Stroke bg_stroke;   // the border
    float rounding = 6;
    Stroke fg_stroke;   // text and glyphs
    float expansion = 0;
    friend constexpr bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Widgets {
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;  // being pressed
    WidgetVisuals open;    // an open menu or combo box
    friend constexpr bool operator==(const Widgets&, const Widgets&) = default;
};

struct Visuals {
    bool dark_mode = true;
    Colour text_override;
    Colour weak_text;
    bool linear_coverage = true;  // glyph coverage maps to alpha linearly (no gamma curve)
    Stroke selection_stroke;
    Colour selection_fill;
    Colour hyperlink;
    Colour faint_bg;
    Colour extreme_bg;
    Colour code_bg;
    Colour warning;
    Colour error;
    float window_rounding = 10;
    Colour window_fill;
    Stroke window_stroke;
    Shadow window_shadow;
    float menu_rounding = 8;
    Colour panel_fill;
    Shadow popup_shadow;
    bool slider_trailing_fill = true;
    Widgets widgets;
    friend constexpr bool operator==(const Visuals&, const Visuals&) = default;
};

// Lengths in points.
struct Spacing {
    // Defaults are the toolkit's stock values (0 where the toolkit has no such setting).
    float item_x = 8, item_y = 4;             // item spacing
    float button_x = 4, button_y = 3;         // inner margin of buttons
    float interact_w = 0, interact_h = 0;     // minimum interactive size
    float window_margin = 8;                  // on every side
    float menu_margin = 8;                    // on every side
    float indent = 21;
    float slider_width = 0;
    float slider_rail_height = 0;
    float scroll_bar_width = 14;
    float scroll_bar_inner_margin = 0;
    friend constexpr bool operator==(const Spacing&, const Spacing&) = default;
};

struct Interaction {
    double tooltip_delay = 0;   // seconds (the toolkit shows tooltips at once)
    bool selectable_labels = true;
    friend constexpr bool operator==(const Interaction&, const Interaction&) = default;
};

// The kit's style record. A default-constructed record holds the toolkit's stock
// spacing, no text styles and blank visuals; `style` turns it into the program's look.
struct Style {
    std::vector<std::pair<TextStyle, FontId>> text_styles;
    Spacing spacing;
    Interaction interaction;
    Visuals visuals;
    friend bool operator==(const Style&, const Style&) = default;

    // The font of a text style (the body font when the table lacks it).
    [[nodiscard]] FontId font(TextStyle style) const;
};

// Overwrites the text-style table (exactly the six entries), the spacing, interaction
// and visual settings with the program's look; the rest keeps what `s` holds. Applying
// it twice leaves the same record. Plain function: usable as a style-mutating callback.
void style(Style& s);

// Copies the settings the toolkit understands into its style record, lengths in points
// (the toolkit works in points; fonts are baked at the content scale, see fonts.hpp):
// spacings, margins, roundings, border sizes, scroll bar sizes, and every colour of the
// widget states converted through `paint::to_imgui`. The toolkit's navigation rectangle
// is made invisible: the kit draws its own focus ring.
void apply(const Style& s, ImGuiStyle& out);

}  // namespace quorvel_app::ui::theme
