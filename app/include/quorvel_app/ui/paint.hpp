#pragma once
// Painting helpers of the kit: the one conversion from the palette's premultiplied
// colours to the toolkit's straight alpha, the window and card shadow, text cut to one
// row with an ellipsis or wrapped to two rows, and right-to-left rows.
//
// All lengths are in points, window coordinates. Text measuring uses the font given
// (or the toolkit's current font) at its own size; nothing here changes the layout
// cursor except `RightToLeft`, which never touches it either (it hands out rectangles).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::ui::paint {

// The toolkit colour of a premultiplied palette colour: straight alpha, each channel
// c × 255 / a rounded to nearest and clamped to 255 (alpha 0 gives transparent black).
// Blending the result as the renderer does (src × a + dst × (1 − a)) gives the
// premultiplied blend the palette means (src + dst × (1 − a)).
[[nodiscard]] ImU32 to_imgui(theme::Colour colour);
[[nodiscard]] ImVec4 to_imgui_vec4(theme::Colour colour);
// The colour with its opacity multiplied by `factor` in [0, 1] (premultiplied: every
// channel scales), rounded to nearest.
[[nodiscard]] theme::Colour faded(theme::Colour colour, float factor);
// Linear blend of two premultiplied colours, t in [0, 1], each channel rounded to nearest.
[[nodiscard]] theme::Colour mix(theme::Colour from, theme::Colour to, float t);

// The shadow under windows, pop-ups and cards: offset (0, 10), blur 30, black at alpha
// 115 (theme::Style's window shadow).
[[nodiscard]] theme::Shadow window_shadow();

// Draws `shadow` under the rounded rectangle `rect` as layered rounded rectangles: the
// blur is spread over nested filled layers whose opacities add up to the shadow's
// alpha at the centre and fall linearly to nothing at blur / 2 outside the edge.
void shadow(ImDrawList* list, const ImRect& rect, float rounding, const theme::Shadow& shadow);

// ---- Text.

// `text` cut to fit `max_width` on one row: unchanged when it fits, else the longest
// prefix (whole UTF-8 characters, trailing spaces dropped) followed by "…" (U+2026);
// just "…" when not even one character fits with it. A `max_width` of 0 or less gives
// "…" for any non-empty text. `font` null = the current font; `size` 0 = its size.
[[nodiscard]] std::string ellipsize(std::string_view text, float max_width, ImFont* font = nullptr,
                                    float size = 0);

// `text` wrapped at word boundaries (a word longer than the row is broken between
// characters) into at most `max_rows` rows of `max_width`; when it needs more, the last
// row kept holds as much of the rest as fits followed by "…". Explicit newlines break
// rows. Empty text gives no row.
[[nodiscard]] std::vector<std::string> wrap(std::string_view text, float max_width, int max_rows = 2,
                                            ImFont* font = nullptr, float size = 0);

// Width of `text` in points with the font at its size (font null = current font).
[[nodiscard]] float text_width(std::string_view text, ImFont* font = nullptr, float size = 0);

// Draws one row of text with its top-left at `pos` in a palette colour (converted once).
void text(ImDrawList* list, ImVec2 pos, theme::Colour colour, std::string_view text, ImFont* font = nullptr,
          float size = 0);

// ---- Rows laid out from the right.

// Hands out rectangles from the right end of a row leftwards: the first item sits at
// the right edge, each next one to the left of the previous one with `spacing` between.
class RightToLeft {
public:
    RightToLeft(float right, float top, float height, float spacing = 8)
        : right_(right), top_(top), height_(height), spacing_(spacing) {}
    // The rectangle of the next item, `width` wide, the row's full height.
    ImRect next(float width);
    // The left edge of what was handed out so far (the row's right edge before any).
    [[nodiscard]] float left() const { return right_; }
    // What is left of the row from `row_left` up to the items handed out (minus spacing).
    [[nodiscard]] ImRect rest(float row_left) const;

private:
    float right_;
    float top_;
    float height_;
    float spacing_;
    bool first_ = true;
};

}  // namespace quorvel_app::ui::paint
