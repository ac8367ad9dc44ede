// Painting helpers: colour conversion, shadows, cut and wrapped text, rows from the right.

#include "quorvel_app/ui/paint.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace quorvel_app::ui::paint {

namespace {

// Halves round away from zero, so 127.5 gives 128. The clamp comes before the narrowing cast,
// which would otherwise wrap values outside 0 to 255.
std::uint8_t round_channel(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Undoes alpha premultiplication for one channel: c = 64 with a = 128 gives (16320 + 64) / 128 =
// 128. Zero alpha returns early because it would divide by zero.
std::uint8_t straight(std::uint8_t c, std::uint8_t a) {
    if (a == 0) return 0;
    // c × 255 / a, rounded to nearest, in integers.
    const unsigned v = (static_cast<unsigned>(c) * 255U + a / 2U) / a;
    // A channel larger than its alpha would pass 255: c = 200 with a = 100 gives 510, which is
    // capped here.
    return static_cast<std::uint8_t>(std::min(v, 255U));
}

constexpr std::string_view ELLIPSIS = "\u2026";

ImFont* font_or_current(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

float size_or_current(ImFont* font, float size) {
    if (size > 0) return size;
    if (font == nullptr || font == ImGui::GetFont()) return ImGui::GetFontSize();
    // Table::build() bakes at size × scale and sets Scale to 1 / scale, so this product is the
    // size in points: 13 points baked at scale 2 is 26 × 0.5 = 13.
    return font->FontSize * font->Scale;
}

// Byte length of the UTF-8 character starting at text[i] (1 for a stray byte).
std::size_t char_length(std::string_view text, std::size_t i) {
    // Plain char may be signed, and lead bytes would then be negative and fail the comparisons
    // below.
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    // A sequence cut off by the end of the text is shortened, so callers never step past the end.
    return std::min(n, text.size() - i);
}

// The longest prefix of `text` (whole characters, trailing spaces dropped) that fits in
// `max_width` together with "…", followed by "…".
std::string cut_with_ellipsis(std::string_view text, float max_width, ImFont* font, float size) {
    const float ellipsis = text_width(ELLIPSIS, font, size);
    std::size_t fits = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = i + char_length(text, i);
        // Measures the whole prefix each time and stops at the first character that does not fit.
        // If not even one fits, the result is the ellipsis alone, which may itself be wider than
        // max_width.
        if (text_width(text.substr(0, next), font, size) + ellipsis > max_width) break;
        fits = next;
        i = next;
    }
    std::string out(text.substr(0, fits));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += ELLIPSIS;
    return out;
}

}  // namespace

// Theme colours hold channels premultiplied by alpha, while ImGui blends with straight alpha, so
// each colour channel is divided by the alpha on the way.
ImU32 to_imgui(theme::Colour colour) {
    return IM_COL32(straight(colour.r, colour.a), straight(colour.g, colour.a), straight(colour.b, colour.a),
                    colour.a);
}

ImVec4 to_imgui_vec4(theme::Colour colour) { return ImGui::ColorConvertU32ToFloat4(to_imgui(colour)); }

theme::Colour faded(theme::Colour colour, float factor) {
    const float f = std::clamp(factor, 0.0F, 1.0F);
    return theme::Colour{round_channel(colour.r * f), round_channel(colour.g * f), round_channel(colour.b * f),
                         round_channel(colour.a * f)};
}

// Blends premultiplied channels, so a fully transparent end adds no tint of its own. A t outside 0
// to 1 gives the nearer end.
theme::Colour mix(theme::Colour from, theme::Colour to, float t) {
    const float u = std::clamp(t, 0.0F, 1.0F);
    const auto lerp = [u](std::uint8_t a, std::uint8_t b) {
        return round_channel(static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * u);
    };
    return theme::Colour{lerp(from.r, to.r), lerp(from.g, to.g), lerp(from.b, to.b), lerp(from.a, to.a)};
}

theme::Shadow window_shadow() {
    return theme::Shadow{.offset_x = 0, .offset_y = 10, .blur = 30, .spread = 0, .colour = {0, 0, 0, 115}};
}

// Imitates a blur by stacking filled rounded rectangles of falling size. The middle is covered by
// all the layers and the rim by one, so the opacity fades outwards.
void shadow(ImDrawList* list, const ImRect& rect, float rounding, const theme::Shadow& s) {
    if (list == nullptr || s.colour.a == 0) return;
    constexpr int layers = 8;
    // Each layer's opacity so that `layers` of them composite to the shadow's alpha.
    const float total = static_cast<float>(s.colour.a) / 255.0F;
    // Solves 1 − (1 − a)^8 = total for a. An alpha of 115 gives a total of about 0.451 and a layer
    // alpha of about 0.072, or 18 of 255.
    const float layer_alpha = 1.0F - std::pow(1.0F - total, 1.0F / static_cast<float>(layers));
    const ImU32 straight_colour = to_imgui(theme::Colour{s.colour.r, s.colour.g, s.colour.b, s.colour.a});
    const ImU32 rgb = straight_colour & ~IM_COL32_A_MASK;
    const auto alpha = static_cast<ImU32>(std::lround(layer_alpha * 255.0F));
    const ImU32 colour = rgb | (alpha << IM_COL32_A_SHIFT);
    const ImVec2 offset(s.offset_x, s.offset_y);
    const float half = s.blur / 2.0F;
    for (int i = 0; i < layers; ++i) {
        // Expansions spread evenly from +blur/2 (outermost) to −blur/2 (innermost).
        const float t = (static_cast<float>(i) + 0.5F) / static_cast<float>(layers);
        // With blur 30 and spread 0 this runs from 13.125 at the first layer to −13.125 at the
        // last.
        const float grow = s.spread + half - s.blur * t;
        ImRect r(ImVec2(rect.Min.x + offset.x, rect.Min.y + offset.y), ImVec2(rect.Max.x + offset.x, rect.Max.y + offset.y));
        r.Expand(grow);
        // A negative grow can turn a small rectangle inside out; such layers are left out.
        if (r.GetWidth() <= 0 || r.GetHeight() <= 0) continue;
        list->AddRectFilled(r.Min, r.Max, colour, std::max(0.0F, rounding + grow));
    }
}

// No wrapping is applied, so text with newlines gives the width of its widest line.
float text_width(std::string_view text, ImFont* font, float size) {
    ImFont* f = font_or_current(font);
    const float s = size_or_current(font, size);
    if (text.empty() || f == nullptr) return 0;
    return f->CalcTextSizeA(s, FLT_MAX, 0.0F, text.data(), text.data() + text.size()).x;
}

// Text that fits comes back unchanged. A max_width of zero or less skips that test and goes
// straight to the cut.
std::string ellipsize(std::string_view text, float max_width, ImFont* font, float size) {
    if (text.empty()) return {};
    if (max_width > 0 && text_width(text, font, size) <= max_width) return std::string(text);
    return cut_with_ellipsis(text, max_width, font, size);
}

// First splits the whole text into byte ranges, then copies at most max_rows of them. With room
// for five characters, "ab cd\nef" gives the ranges 0 to 5 and 6 to 8. An empty line gives an
// empty row, but a newline at the very end adds none.
std::vector<std::string> wrap(std::string_view text, float max_width, int max_rows, ImFont* font, float size) {
    std::vector<std::string> rows;
    if (text.empty() || max_rows <= 0) return rows;
    // Break into rows greedily: words separated by spaces, a newline forces a break, a
    // word wider than the row breaks between characters.
    struct Row {
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Row> all;
    const std::size_t n = text.size();
    const auto fits = [&](std::size_t from, std::size_t to) {
        return text_width(text.substr(from, to - from), font, size) <= max_width;
    };
    std::size_t pos = 0;
    while (pos < n) {
        std::size_t end = pos;
        std::size_t next = pos;
        bool any = false;
        std::size_t i = pos;
        while (i < n) {
            std::size_t w = i;
            while (w < n && text[w] != ' ' && text[w] != '\n') ++w;
            // Measured from the start of the row, so the spaces between words count but those
            // after the last word do not.
            if (!fits(pos, w)) break;
            end = w;
            any = true;
            i = w;
            while (i < n && text[i] == ' ') ++i;
            // The next row starts after the spaces, so a break at a space does not indent it.
            next = i;
            if (i < n && text[i] == '\n') {
                next = i + 1;
                break;
            }
        }
        if (!any) {
            if (text[pos] == '\n') {
                end = pos;
                next = pos + 1;
            } else {
                // Takes at least one character even when it is wider than the row. Without that,
                // pos would not advance and the outer loop would never end.
                end = pos + char_length(text, pos);
                while (end < n && text[end] != ' ' && text[end] != '\n') {
                    const std::size_t k = end + char_length(text, end);
                    if (!fits(pos, k)) break;
                    end = k;
                }
                next = end;
            }
        }
        all.push_back(Row{pos, end});
        pos = next;
    }
    for (int r = 0; r < static_cast<int>(all.size()) && r < max_rows; ++r) {
        const Row& row = all[static_cast<std::size_t>(r)];
        rows.emplace_back(text.substr(row.begin, row.end - row.begin));
    }
    // The last visible row is cut again from its own start, so it can fill the width with text
    // that had wrapped to the next row. It stops at a newline, and the ellipsis is added even if
    // that line fits, since more text follows.
    if (static_cast<int>(all.size()) > max_rows) {
        const std::size_t rest_begin = all[static_cast<std::size_t>(max_rows - 1)].begin;
        std::string_view rest = text.substr(rest_begin);
        const std::size_t newline = rest.find('\n');
        if (newline != std::string_view::npos) rest = rest.substr(0, newline);
        rows.back() = cut_with_ellipsis(rest, max_width, font, size);
    }
    return rows;
}

void text(ImDrawList* list, ImVec2 pos, theme::Colour colour, std::string_view text, ImFont* font, float size) {
    if (list == nullptr || text.empty()) return;
    list->AddText(font_or_current(font), size_or_current(font, size), pos, to_imgui(colour), text.data(),
                  text.data() + text.size());
}

// Spacing goes only between items. From a right edge of 100 with spacing 8, widths 20 and 30 give
// 80 to 100, then 42 to 72. A negative width counts as zero.
ImRect RightToLeft::next(float width) {
    if (!first_) right_ -= spacing_;
    first_ = false;
    const float w = std::max(0.0F, width);
    const ImRect r(ImVec2(right_ - w, top_), ImVec2(right_, top_ + height_));
    right_ -= w;
    return r;
}

// Leaves the cursor where it is. After the items above, the free part ends at 42 − 8 = 34; if
// row_left is beyond that, the rectangle has zero width instead of a negative one.
ImRect RightToLeft::rest(float row_left) const {
    const float right = first_ ? right_ : right_ - spacing_;
    return ImRect(ImVec2(row_left, top_), ImVec2(std::max(row_left, right), top_ + height_));
}

}  // namespace quorvel_app::ui::paint
