// Painting helpers: ellipsis, two-row wrap, rows from the right, the shadow.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

using namespace quorvel_app::ui;
using quorvel_app::testing::Headless;

// One character but three bytes in UTF-8, so the tests below strip it by its size() and not by
// one.
const std::string ELLIPSIS = "\u2026";

bool ends_with_ellipsis(const std::string& s) { return s.ends_with(ELLIPSIS); }

TEST(UiPaint, SingleRowEllipsis) {
    Headless h;
    ImFont* font = fonts::get(theme::TextStyle::Body);
    const float size = 13;
    const auto width = [&](std::string_view s) { return paint::text_width(s, font, size); };
    const std::string text = "A rather long label that cannot fit";
    const float full = width(text);

    // The limit is inclusive: text exactly as wide as the space stays whole.
    EXPECT_EQ(paint::ellipsize(text, full, font, size), text);        // fits exactly
    EXPECT_EQ(paint::ellipsize(text, full + 50, font, size), text);
    EXPECT_EQ(paint::ellipsize("", 10, font, size), "");

    // Just too narrow, half the width, and room for only a few letters.
    for (const float max : {full - 1, full / 2, 30.0F}) {
        SCOPED_TRACE(max);
        const std::string cut = paint::ellipsize(text, max, font, size);
        ASSERT_TRUE(ends_with_ellipsis(cut));
        EXPECT_LE(width(cut), max);
        const std::string kept = cut.substr(0, cut.size() - ELLIPSIS.size());
        EXPECT_TRUE(text.starts_with(kept));
        // Spaces before the cut are dropped, so the ellipsis follows a letter directly.
        EXPECT_FALSE(kept.ends_with(" "));
        // One more character would not have fitted (or was a space).
        const std::string longer = text.substr(0, kept.size() + 1);
        // When the next character is a space, the cut may have come from trimming and not from
        // lack of room, so the longer text could still fit and proves nothing.
        if (!longer.ends_with(" ")) {
            EXPECT_GT(width(longer + ELLIPSIS), max);
        }
    }
    // Even when the ellipsis itself is too wide it is still returned, so the result can exceed the
    // limit.
    EXPECT_EQ(paint::ellipsize(text, 1, font, size), ELLIPSIS);
    // Multi-byte characters are never split.
    const std::string accents = "ééééééééééééééé";
    // The width allows three letters plus the ellipsis. Each é takes two bytes, so a cut counted
    // in bytes could land inside one.
    const std::string cut = paint::ellipsize(accents, width("ééé") + width(ELLIPSIS), font, size);
    EXPECT_EQ(cut, "ééé" + ELLIPSIS);
}

TEST(UiPaint, TwoRowWrap) {
    Headless h;
    ImFont* font = fonts::get(theme::TextStyle::Body);
    const float size = 13;
    const auto width = [&](std::string_view s) { return paint::text_width(s, font, size); };
    // One point to spare keeps rounding from pushing the third word onto the next row.
    const float row = width("alpha beta gamma") + 1;

    using Rows = std::vector<std::string>;
    EXPECT_EQ(paint::wrap("alpha beta", row, 2, font, size), (Rows{"alpha beta"}));
    EXPECT_EQ(paint::wrap("alpha beta gamma delta", row, 2, font, size), (Rows{"alpha beta gamma", "delta"}));
    // A newline forces a new row even though both words would fit on one.
    EXPECT_EQ(paint::wrap("alpha\nbeta", row, 2, font, size), (Rows{"alpha", "beta"}));
    // Empty text gives no rows at all, not a single empty one.
    EXPECT_TRUE(paint::wrap("", row, 2, font, size).empty());

    // Three rows' worth shows two, the second ending in "…".
    const std::string three = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
    const Rows rows = paint::wrap(three, row, 2, font, size);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0], "alpha beta gamma");
    EXPECT_TRUE(ends_with_ellipsis(rows[1]));
    EXPECT_TRUE(rows[1].starts_with("delta epsilon"));
    EXPECT_LE(width(rows[1]), row);

    // A word wider than the row breaks between characters.
    const Rows broken = paint::wrap("abcdefghijklmnopqrstuvwxyz", width("abcdefgh") + 0.5F, 5, font, size);
    ASSERT_GE(broken.size(), 3U);
    EXPECT_EQ(broken[0], "abcdefgh");
    std::string joined;
    for (const auto& r : broken) joined += r;
    // The rows join back to the full alphabet, so the breaks lose no letter and add no hyphen or
    // ellipsis, and the limit of five rows was enough.
    EXPECT_EQ(joined, "abcdefghijklmnopqrstuvwxyz");
}

TEST(UiPaint, RightToLeftRows) {
    // Right edge 200, top 10, height 32, gap 8. The first item spans 160 to 200; the second ends
    // at 160 − 8 = 152 and starts at 132.
    paint::RightToLeft row(200, 10, 32, 8);
    const ImRect a = row.next(40);
    const ImRect b = row.next(20);
    EXPECT_EQ(a.Min.x, 160);
    EXPECT_EQ(a.Max.x, 200);
    EXPECT_EQ(b.Max.x, 152);
    EXPECT_EQ(b.Min.x, 132);
    EXPECT_EQ(b.Min.y, 10);
    EXPECT_EQ(b.Max.y, 42);
    EXPECT_EQ(row.left(), 132);
    // left() is the bare edge of the last item, while rest() also takes off the gap: 132 − 8 =
    // 124.
    EXPECT_EQ(row.rest(0).Max.x, 124);
    // Before any item is placed there is no gap to take off, so the rest reaches the right edge.
    EXPECT_EQ(paint::RightToLeft(200, 0, 10).rest(50).Max.x, 200);
}

TEST(UiPaint, ShadowLayersAddUpToItsAlphaUnderTheCard) {
    Headless h;
    const ImRect card(100, 100, 300, 200);
    h.frame([&] { paint::shadow(ImGui::GetWindowDrawList(), card, 10, paint::window_shadow()); });
    // Composite the distinct layer colours found at the card's centre (offset by 10 down).
    const std::vector<ImU32> colours = h.colours_in(ImRect(0, 0, 900, 560));
    float transparency = 1;
    int opaque_layers = 0;
    for (const ImU32 c : colours) {
        const float a = static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) / 255.0F;
        EXPECT_EQ(c & ~IM_COL32_A_MASK, 0U);  // black
        if (a > 0) {
            transparency *= 1 - a;
            ++opaque_layers;
        }
    }
    EXPECT_EQ(opaque_layers, 1);  // every layer has the same colour
    const float layer = 1 - transparency;
    // Eight equal layers stacked let (1 − layer)^8 of the background through. A layer alpha of 18
    // gives about 113 of 255, within the tolerance of 2, whereas 19 would give about 118.
    EXPECT_NEAR(1 - std::pow(1 - layer, 8.0F), 115.0F / 255.0F, 2.0F / 255.0F);
    // It reaches below the card by about the offset plus half the blur.
    const auto box = h.bounds_of(colours.front());
    ASSERT_TRUE(box.has_value());
    // The bottom edge is expected near 200 + 10 + 15 = 225 and the top edge near 100 + 10 − 15 =
    // 95.
    EXPECT_NEAR(box->Max.y, card.Max.y + 10 + 15, 2.5F);
    EXPECT_NEAR(box->Min.y, card.Min.y + 10 - 15, 2.5F);
}

}  // namespace
