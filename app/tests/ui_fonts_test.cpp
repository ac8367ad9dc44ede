// Font definitions, family orders and the baked fonts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "headless.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace {

using namespace quorvel_app::ui;
using fonts::Family;
using Keys = std::vector<std::string>;

// Copies the family's fallback order into plain strings, so a test can compare the whole list at
// once and a failure prints both orders.
Keys keys(const fonts::Definitions& defs, const Family& family) {
    const auto list = defs.family(family);
    return Keys(list.begin(), list.end());
}

TEST(UiFonts, FamilyOrdersAfterSetUp) {
    // With the system's DejaVu fonts and without them.
    const fonts::Definitions with = [] {
        // Seeding both families by hand stands in for the system's fonts, so the expected orders
        // don't depend on what the machine has installed.
        fonts::Definitions d;
        d.families[Family::proportional()] = {"dejavu-sans"};
        d.families[Family::monospace()] = {"dejavu-sans-mono"};
        fonts::install(d);
        return d;
    }();
    // The icon font goes straight after the main face here, ahead of the font that was already
    // listed. In the monospace family below it goes behind that font instead.
    EXPECT_EQ(keys(with, Family::proportional()), (Keys{"plex-sans", "phosphor", "dejavu-sans"}));
    EXPECT_EQ(keys(with, Family::monospace()), (Keys{"plex-mono", "dejavu-sans-mono", "phosphor"}));
    EXPECT_EQ(keys(with, Family::medium()), (Keys{"plex-sans-medium", "phosphor"}));
    EXPECT_EQ(keys(with, Family::semibold()), (Keys{"plex-sans-semibold", "phosphor"}));
    // Two families were seeded and install adds medium and semibold, so a fifth entry would mean a
    // stray family.
    EXPECT_EQ(with.families.size(), 4U);

    // A directory that doesn't exist leaves the definitions without font data, so the keys checked
    // below can only come from install.
    fonts::Definitions without = fonts::toolkit_defaults(std::filesystem::path("/nonexistent/fonts"));
    EXPECT_TRUE(without.font_data.empty());
    fonts::install(without);
    EXPECT_EQ(keys(without, Family::proportional()), (Keys{"plex-sans", "phosphor"}));
    EXPECT_EQ(keys(without, Family::monospace()), (Keys{"plex-mono", "phosphor"}));
    for (const char* key : {"plex-sans", "plex-sans-medium", "plex-sans-semibold", "plex-mono", "phosphor"}) {
        const auto it = without.font_data.find(key);
        ASSERT_NE(it, without.font_data.end()) << key;
        // The size floor tells real font bytes from an entry that was registered empty or cut
        // short.
        EXPECT_GT(it->second.bytes.size(), 10000U) << key;
    }

    // The program's own definitions, whatever the system has: the orders' fixed points.
    const fonts::Definitions program = fonts::program_definitions();
    const Keys proportional = keys(program, Family::proportional());
    // Stops the test before the indexing below could read past the end of a short list.
    ASSERT_GE(proportional.size(), 2U);
    EXPECT_EQ(proportional[0], "plex-sans");
    EXPECT_EQ(proportional[1], "phosphor");
    const Keys mono = keys(program, Family::monospace());
    EXPECT_EQ(mono.front(), "plex-mono");
    EXPECT_EQ(mono.back(), "phosphor");
    // The checks on front and back would still pass with a second "phosphor" in the middle, so the
    // count rules that out.
    EXPECT_EQ(std::count(mono.begin(), mono.end(), "phosphor"), 1);
}

TEST(UiFonts, PutFirstAndPutLast) {
    fonts::Definitions d;
    // The family doesn't exist yet, so put_first has to create it.
    fonts::put_first(d, Family::named("fresh"), "a");
    EXPECT_EQ(keys(d, Family::named("fresh")), (Keys{"a"}));
    fonts::put_first(d, Family::named("fresh"), "a");  // no duplicate check
    EXPECT_EQ(keys(d, Family::named("fresh")), (Keys{"a", "a"}));

    // Unlike put_first, put_last checks whether the icon font is already listed: two calls on
    // {"a", "a"} add it once.
    fonts::put_last(d, Family::named("fresh"));
    fonts::put_last(d, Family::named("fresh"));
    EXPECT_EQ(keys(d, Family::named("fresh")), (Keys{"a", "a", "phosphor"}));
    fonts::put_last(d, Family::named("other"));
    EXPECT_EQ(keys(d, Family::named("other")), (Keys{"phosphor"}));

    // On the proportional family after set-up it changes nothing.
    fonts::Definitions program = fonts::toolkit_defaults("/nonexistent");
    fonts::install(program);
    // Without system fonts install leaves {"plex-sans", "phosphor"}, so the icon font is already
    // there when put_last runs.
    const Keys before = keys(program, Family::proportional());
    fonts::put_last(program, Family::proportional());
    EXPECT_EQ(keys(program, Family::proportional()), before);
}

TEST(UiFonts, GlyphRangesHoldTextAndIcons) {
    std::vector<std::pair<ImWchar, ImWchar>> ranges;
    // The table is a flat list of inclusive first and last pairs that ends with a zero, hence the
    // step of two and the test on r[0] alone.
    for (const ImWchar* r = fonts::glyph_ranges(); r[0] != 0; r += 2) ranges.emplace_back(r[0], r[1]);
    const auto covered = [&](char32_t c) {
        return std::any_of(ranges.begin(), ranges.end(), [c](auto r) { return c >= r.first && c <= r.second; });
    };
    for (const char32_t c : {U'A', U'~', U'é', U'ÿ', U'Ł', U'ž', U'\u2014', U'\u2026', U'\u2190', U'\u2193', U'\u2212',
                             U'\uE136', U'\uE13A', U'\uE4E0', U'\uE4F6', U'\uE3DC', U'\uE2D8', U'\uE1DA', U'\uE5F4'})
        EXPECT_TRUE(covered(c)) << static_cast<unsigned>(c);
    // Several of these lie one past a character that must be covered, such as U+2015 after U+2014
    // and U+2194 after U+2193, so a range that runs too far is caught.
    for (const char32_t c : {U'\u0180', U'\u2015', U'\u2194', U'\u4E00', U'\uE000'})
        EXPECT_FALSE(covered(c)) << static_cast<unsigned>(c);
    // 0xE136 splits into the bits 1110, 000100 and 110110. With the UTF-8 prefixes these become
    // EE, 84 and B6.
    EXPECT_EQ(fonts::utf8(0xE136), "\xEE\x84\xB6");
    EXPECT_EQ(fonts::utf8(0x2026), "\xE2\x80\xA6");
    EXPECT_TRUE(std::is_sorted(fonts::icon_code_points().begin(), fonts::icon_code_points().end()));
}

TEST(UiFonts, ALabelMixingTextAndAnIconDrawsBothInEveryFamily) {
    quorvel_app::testing::Headless h;
    const std::vector<Family> families{Family::proportional(), Family::monospace(), Family::medium(),
                                       Family::semibold()};
    const std::string label = std::string("Print ") + fonts::icon::PRINTER;
    for (const Family& family : families) {
        SCOPED_TRACE(family.describe());
        ImFont* font = nullptr;
        h.frame([&] {
            // The sizes are those of the Monospace and Body text styles, 12 and 13 points.
            font = fonts::get(family, family == Family::monospace() ? 12.0F : 13.0F);
            ImGui::PushFont(font);
            ImGui::TextUnformatted(label.c_str());
            ImGui::PopFont();
        });
        ASSERT_NE(font, nullptr);
        // FindGlyph would return the fallback glyph for a missing character and hide the gap; this
        // variant returns null.
        EXPECT_NE(font->FindGlyphNoFallback(U'P'), nullptr);
        EXPECT_NE(font->FindGlyphNoFallback(0xE3DC), nullptr);
        // Having a glyph in the font doesn't prove that it was drawn, so the frame's output is
        // checked as well.
        EXPECT_TRUE(h.drew_glyph(font, U'P'));
        EXPECT_TRUE(h.drew_glyph(font, 0xE3DC));
    }
    // Every text style's font exists and has the icons, the ellipsis and the minus sign.
    for (const auto& [style, id] : h.kit().style().text_styles) {
        ImFont* font = fonts::get(style);
        ASSERT_NE(font, nullptr) << theme::text_style_name(style);
        for (const char32_t c : {U'a', U'\u2026', U'\u2212', U'\uE136', U'\uE5F4'})
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << theme::text_style_name(style) << " " << static_cast<unsigned>(c);
        // Drawn at the style's size in points.
        EXPECT_FLOAT_EQ(font->FontSize * font->Scale, id.size);
    }
    ::testing::Test::RecordProperty("atlas_build_ms", std::to_string(h.kit().fonts().build_seconds() * 1000));
}

TEST(UiFonts, ContentScaleRasterisesLargerButKeepsPointSizes) {
    quorvel_app::testing::Headless h({.scale = 2});
    ImFont* body = fonts::get(theme::TextStyle::Body);
    ASSERT_NE(body, nullptr);
    // At scale 2 the 13 point body font is baked at 26 pixels, and a Scale of 0.5 brings it back
    // to 13 in layout.
    EXPECT_FLOAT_EQ(body->FontSize, 26.0F);
    EXPECT_FLOAT_EQ(body->FontSize * body->Scale, 13.0F);
    float size = 0;
    h.frame([&] { size = ImGui::GetFontSize(); });
    EXPECT_FLOAT_EQ(size, 13.0F);

    // Moving to another screen bakes again at its scale.
    ASSERT_TRUE(h.kit().rescale(1.5F).has_value());
    // The font is fetched again because the pointer from before the rescale belongs to the earlier
    // bake. The new size is 13 × 1.5 = 19.5 pixels.
    body = fonts::get(theme::TextStyle::Body);
    EXPECT_FLOAT_EQ(body->FontSize, 19.5F);
    h.frame([&] { size = ImGui::GetFontSize(); });
    EXPECT_FLOAT_EQ(size, 13.0F);
}

}  // namespace
