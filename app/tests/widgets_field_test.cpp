// Field rows: what a boxed field shows, when it writes (drags at once, typing only when
// it ends, clamped, refused when not a finite number), its border, and the carried,
// stepped, count and text rows.

#include "quorvel_app/ui/widgets/field.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "headless.hpp"
#include "palette.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace {

using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::theme::Colour;
namespace field = quorvel_app::ui::widgets::field;
namespace button = quorvel_app::ui::widgets::button;
namespace paint = quorvel_app::ui::paint;
namespace keys = quorvel_app::testing::keys;

using namespace quorvel_app::testing::palette;

constexpr Colour SUNKEN{12, 14, 17, 255};

ImU32 u32(Colour c) { return paint::to_imgui(c); }

// The text drawn in `font` inside `within`: the glyph quads recognised by their atlas
// coordinates, read left to right (invisible glyphs such as spaces are not drawn).
std::string text_in(const Headless& h, ImFont* font, const ImRect& within) {
    std::map<std::pair<float, float>, ImWchar> by_uv;
    for (const ImFontGlyph& g : font->Glyphs) {
        if (g.Visible) by_uv.emplace(std::make_pair(g.U0, g.V0), static_cast<ImWchar>(g.Codepoint));
    }
    std::vector<std::pair<float, ImWchar>> found;
    const std::vector<ImDrawVert> verts = h.vertices();
    for (std::size_t i = 0; i + 3 < verts.size(); ++i) {
        const auto it = by_uv.find({verts[i].uv.x, verts[i].uv.y});
        if (it == by_uv.end() || !within.Contains(verts[i].pos)) continue;
        const ImFontGlyph* g = font->FindGlyphNoFallback(it->second);
        if (g == nullptr || verts[i + 2].uv.x != g->U1 || verts[i + 2].uv.y != g->V1) continue;
        found.emplace_back(verts[i].pos.x, it->second);
        i += 3;
    }
    std::sort(found.begin(), found.end());
    std::string out;
    for (const auto& [x, c] : found) out += static_cast<char>(c);
    return out;
}

ImFont* editor_font() { return button::proportional(field::EDITOR_FONT_SIZE); }

// The box of a field: the bounds of its `sunken` fill (the toolkit's anti-aliased fills
// keep their exact colour half a point inside the shape's edge).
ImRect box_of(const Headless& h) {
    const auto b = h.bounds_of(u32(SUNKEN));
    EXPECT_TRUE(b);
    ImRect box = b.value_or(ImRect());
    box.Expand(0.5F);
    return box;
}

// One float field drawn every frame, with what it reported.
struct FloatField {
    float value = 0;
    float speed = 0.01F;
    unsigned decimals = 2;
    field::Range<float> range{0, 1};
    const char* unit = "mm";
    float width = 128;
    int changes = 0;
    bool changed_now = false;

    void draw() {
        changed_now = field::boxed_field(field::FieldSpec{.name = "Depth", .unit = unit, .width = width}, value, speed,
                                         decimals, range);
        changes += changed_now ? 1 : 0;
    }
};

// Double-clicks the value field named `name` and runs a frame: it is then typed into.
// (Waits first: the toolkit counts clicks less than 0.3 s apart as one run, so a run
// of four is no double click.)
void start_typing(Headless& h, const char* name) {
    h.advance(0.4);
    ASSERT_TRUE(h.click(Role::ValueField, name));
    ASSERT_TRUE(h.click(Role::ValueField, name));
    h.frame();
    const auto* node = h.find(Role::ValueField, name);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->focused);
}

TEST(BoxedFieldFrames, ShowsExactlyItsDecimalsAgainstTheUnit) {
    struct Case {
        float value;
        unsigned decimals;
        const char* shown;
    };
    const std::vector<Case> cases{
        {1337, 2, "1337.00"}, {0.05F, 2, "0.05"}, {3, 2, "3.00"}, {2.5F, 0, "2"}, {0.125F, 1, "0.1"}, {-4, 3, "-4.000"},
    };
    Headless h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        FloatField f;
        f.value = c.value;
        f.decimals = c.decimals;
        h.frame([&] { f.draw(); });
        const ImRect box = box_of(h);
        EXPECT_EQ(text_in(h, editor_font(), box), c.shown);
        EXPECT_EQ(f.value, c.value);
    }
}

TEST(BoxedFieldFrames, BoxGeometryUnitAndName) {
    Headless h;
    FloatField f;
    f.width = 20;  // below the least width
    h.frame([&] { f.draw(); });
    const ImRect box = box_of(h);
    EXPECT_NEAR(box.GetWidth(), 40, 0.01);
    EXPECT_NEAR(box.GetHeight(), 32, 0.01);
    EXPECT_NEAR(box.Min.x, 12, 0.01);  // at the layout cursor
    const auto* node = h.find(Role::ValueField, "Depth");
    ASSERT_NE(node, nullptr);
    // The editor area ends where the unit's room (its width + 8) begins.
    const float unit_width = paint::text_width("mm", button::proportional(field::UNIT_SIZE), field::UNIT_SIZE);
    EXPECT_NEAR(node->x + node->width, box.Max.x - unit_width - 8, 0.01);
    // The unit, weak, ends 4 inside the box.
    const auto unit = h.bounds_of(u32(TEXT_WEAK), &box);
    ASSERT_TRUE(unit);
    EXPECT_LE(unit->Max.x, box.Max.x - 4 + 0.5F);
    EXPECT_GT(unit->Max.x, box.Max.x - 7);

    // Wide, with no unit: the number ends 8 inside the box.
    f.width = 200;
    f.unit = "";
    f.value = 0.5F;
    h.frame();
    const ImRect wide = box_of(h);
    EXPECT_NEAR(wide.GetWidth(), 200, 0.01);
    EXPECT_FALSE(h.has_colour(u32(TEXT_WEAK), &wide));
    const auto number = h.bounds_of(u32(TEXT), &wide);
    ASSERT_TRUE(number);
    EXPECT_LE(number->Max.x, wide.Max.x - 8 + 0.5F);
    EXPECT_GT(number->Max.x, wide.Max.x - 11);
}

TEST(BoxedFieldFrames, OutsideValueStaysUntilDragged) {
    Headless h;
    FloatField f;
    f.value = 1337;
    h.frame([&] { f.draw(); });
    const auto* node = h.find(Role::ValueField, "Depth");
    ASSERT_NE(node, nullptr);
    const ImVec2 c = Headless::centre(*node);
    // Shown, hovered, clicked without moving: kept.
    ASSERT_TRUE(h.click(Role::ValueField, "Depth"));
    h.frames(3);
    EXPECT_EQ(f.value, 1337);
    EXPECT_EQ(f.changes, 0);
    EXPECT_EQ(text_in(h, editor_font(), box_of(h)), "1337.00");

    // Dragged (outward, even): written into 0..1. (Waits first, so that the press is not
    // taken for the second half of a double click, which would start typing.)
    h.advance(0.5);
    h.move(c.x, c.y);
    h.press();
    h.frame();
    for (int i = 1; i <= 4; ++i) {
        h.move(c.x + 10.0F * static_cast<float>(i), c.y);
        h.frame();
    }
    h.release();
    h.frame();
    EXPECT_EQ(f.value, 1);
    EXPECT_GE(f.changes, 1);

    // Dragged left from 1: lower, never below 0.
    const int before = f.changes;
    h.advance(0.5);
    h.move(c.x, c.y);
    h.press();
    h.frame();
    for (int i = 1; i <= 30; ++i) {
        h.move(c.x - 10.0F * static_cast<float>(i), c.y);
        h.frame();
    }
    h.release();
    h.frame();
    EXPECT_EQ(f.value, 0);
    EXPECT_GT(f.changes, before + 1);  // a change in each frame the value moved
}

// A number that is not a number (read from a damaged preset or project) is shown but
// never stored back as such: a drag brings it into the range.
TEST(BoxedFieldFrames, ADraggedNanComesBackAsAFiniteNumber) {
    Headless h;
    FloatField f;
    f.value = std::numeric_limits<float>::quiet_NaN();
    h.frame([&] { f.draw(); });
    const auto* node = h.find(Role::ValueField, "Depth");
    ASSERT_NE(node, nullptr);
    const ImVec2 c = Headless::centre(*node);
    h.move(c.x, c.y);
    h.press();
    h.frame();
    for (int i = 1; i <= 4; ++i) {
        h.move(c.x + 10.0F * static_cast<float>(i), c.y);
        h.frame();
    }
    h.release();
    h.frame();
    EXPECT_TRUE(std::isfinite(f.value)) << f.value;
    EXPECT_GE(f.value, 0.0F);
    EXPECT_LE(f.value, 1.0F);
}

TEST(BoxedFieldFrames, TypingWritesOnlyWhenItEnds) {
    struct Case {
        const char* name;
        const char* typed;
        int end_key;  // Enter, Escape or 0 for a click elsewhere
        float expected;
    };
    const std::vector<Case> cases{
        {"Enter", "7", keys::ENTER, 7},
        {"click elsewhere", "4.5", 0, 4.5F},
        {"Escape", "9", keys::ESCAPE, 2.5F},
        {"clamped", "12", keys::ENTER, 10},
        {"clamped below", "-3", keys::ENTER, 0},
        {"rounded to the decimals", "0.126", keys::ENTER, 0.13F},
        {"nan", "nan", keys::ENTER, 2.5F},
        {"inf", "inf", keys::ENTER, 2.5F},
        {"float overflow", "1e39", keys::ENTER, 2.5F},
        {"not one number", "1-2", keys::ENTER, 2.5F},
        {"nothing", "", keys::ENTER, 2.5F},
    };
    Headless h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloatField f;
        f.value = 2.5F;
        f.range = {0, 10};
        h.frame([&] { f.draw(); });
        start_typing(h, "Depth");
        // Replace the selected text (Backspace also when nothing is typed).
        h.key(keys::BACKSPACE);
        h.frames(2);
        h.type(c.typed);
        h.frames(3);
        EXPECT_EQ(f.value, 2.5F) << "written while typing";
        EXPECT_EQ(f.changes, 0);
        if (c.end_key != 0) {
            h.key(c.end_key);
        } else {
            h.move(600, 500);
            h.press();
        }
        h.frame();
        const bool written_now = f.changed_now;
        h.release();
        h.frames(2);
        EXPECT_FLOAT_EQ(f.value, c.expected);
        EXPECT_EQ(f.changes, c.expected != 2.5F ? 1 : 0);
        EXPECT_EQ(written_now, c.expected != 2.5F);
        EXPECT_FALSE(h.find(Role::ValueField, "Depth")->focused);
    }
}

TEST(BoxedFieldFrames, CountTypedAndShownWhole) {
    Headless h;
    std::uint32_t count = 7;
    int changes = 0;
    h.frame([&] {
        changes += field::count_row("Copies", count, "", 0.1, field::Range<std::uint32_t>{1, 20}) ? 1 : 0;
    });
    EXPECT_EQ(text_in(h, editor_font(), box_of(h)), "7");
    start_typing(h, "Copies");
    h.type("12.6");
    h.frames(2);
    EXPECT_EQ(count, 7U);
    h.key(keys::ENTER);
    h.frames(2);
    EXPECT_EQ(count, 13U);
    EXPECT_EQ(changes, 1);
    start_typing(h, "Copies");
    h.type("-5");
    h.frames(2);
    h.key(keys::ENTER);
    h.frames(3);
    EXPECT_EQ(count, 1U);
}

TEST(BoxedFieldFrames, BorderFollowsFocusAndHover) {
    Headless h;
    FloatField f;
    f.value = 0.5F;
    bool disabled = false;
    h.move(880, 540);
    h.frame([&] {
        if (disabled) ImGui::BeginDisabled();
        f.draw();
        if (disabled) ImGui::EndDisabled();
    });
    const ImRect box = box_of(h);
    const auto border_only = [&](Colour c) {
        for (const Colour other : {BORDER, BORDER_STRONG, ACCENT}) {
            if (h.has_colour(u32(other), &box) != (other == c)) return false;
        }
        return true;
    };
    EXPECT_TRUE(border_only(BORDER));
    h.move(box.GetCenter().x, box.GetCenter().y);
    h.frame();
    EXPECT_TRUE(border_only(BORDER_STRONG));
    start_typing(h, "Depth");
    EXPECT_TRUE(border_only(ACCENT));
    h.key(keys::ESCAPE);
    h.frames(2);
    h.move(880, 540);
    h.frame();
    EXPECT_TRUE(border_only(BORDER));

    // Disabled: no hover border, no edits.
    disabled = true;
    h.move(box.GetCenter().x, box.GetCenter().y);
    h.frames(2);
    EXPECT_TRUE(border_only(BORDER));
    const auto* node = h.find(Role::ValueField, "Depth");
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->enabled);
    ASSERT_TRUE(h.click(Role::ValueField, "Depth"));
    ASSERT_TRUE(h.click(Role::ValueField, "Depth"));
    h.type("0.9");
    h.frames(2);
    h.key(keys::ENTER);
    h.frames(3);
    EXPECT_EQ(f.value, 0.5F);
}

TEST(FieldRowFrames, NumberRowPressesTheBoxAgainstTheRightEdge) {
    Headless h;
    float value = 0.05F;
    h.frame([&] { field::number_row("Layer height", value, "mm", 0.01, {0.01F, 0.2F}, 2); });
    const auto* label = h.find(Role::Label, "Layer height");
    const auto* node = h.find(Role::ValueField, "Layer height");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(node, nullptr);
    const ImRect box = box_of(h);
    EXPECT_FLOAT_EQ(box.GetWidth(), 128);
    EXPECT_FLOAT_EQ(box.Max.x, 888);  // the window's right margin
    EXPECT_FLOAT_EQ(box.Min.y, 12);   // the row is 32 high: the box fills it
    EXPECT_FLOAT_EQ(label->x, 12);
    EXPECT_NEAR(label->y + label->height / 2, box.GetCenter().y, 0.01);
    EXPECT_TRUE(h.has_colour(u32(TEXT_SOFT)));
    EXPECT_EQ(text_in(h, editor_font(), box), "0.05");
}

TEST(FieldRowFrames, CarriedRowOffersTheWayBack) {
    Headless h;
    float value = 3.1F;
    std::optional<float> carried = 2.5F;
    std::vector<field::CarriedOutcome> outcomes;
    h.frame([&] {
        outcomes.push_back(field::carried_row("Exposure", value, "s", 0.1, carried, {0, 60}, 2));
    });
    EXPECT_EQ(outcomes.back(), field::CarriedOutcome::Untouched);
    const auto* back = h.find(Role::Button, "Back to 2.50 s");
    ASSERT_NE(back, nullptr);
    const auto* label = h.find(Role::Label, "Exposure");
    ASSERT_NE(label, nullptr);
    const ImRect label_rect(ImVec2(label->x, label->y), ImVec2(label->x + label->width, label->y + label->height));
    EXPECT_TRUE(h.has_colour(u32(WARNING), &label_rect));
    EXPECT_FALSE(h.has_colour(u32(TEXT_SOFT), &label_rect));
    // The button stands 8 left of the box.
    const ImRect box = box_of(h);
    EXPECT_FLOAT_EQ(back->x + back->width, box.Min.x - 8);
    EXPECT_FLOAT_EQ(back->width, 28);

    ASSERT_TRUE(h.click(Role::Button, "Back to 2.50 s"));
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), field::CarriedOutcome::Back), 1);

    start_typing(h, "Exposure");
    h.type("4");
    h.frames(2);
    h.key(keys::ENTER);
    h.frames(3);
    EXPECT_EQ(value, 4.0F);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), field::CarriedOutcome::Edited), 1);

    // Without a carried-from value: no button, the label soft.
    carried.reset();
    h.frame();
    EXPECT_EQ(h.find(Role::Button, "Back to 2.50 s"), nullptr);
    EXPECT_TRUE(h.has_colour(u32(TEXT_SOFT), &label_rect));
    EXPECT_FALSE(h.has_colour(u32(WARNING), &label_rect));
}

TEST(FieldRowFrames, SteppedRowStepsWithinTheRange) {
    struct Case {
        const char* name;
        float start;
        const char* button;
        float expected;
    };
    const std::vector<Case> cases{
        {"plus at the end", 100, field::PLUS, 100},
        {"minus at the start", 0, field::MINUS, 0},
        {"plus above the end", 150, field::PLUS, 100},
        {"plus", 40, field::PLUS, 41},
        {"minus", 40, field::MINUS, 39},
    };
    Headless h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float value = c.start;
        int reported = 0;
        h.frame([&] {
            reported += field::stepped_row("Wall", "mm", 1, value, 0.1, 0, {0, 100}) ? 1 : 0;
        });
        ASSERT_TRUE(h.click(Role::Button, c.button));
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(reported, 1);
    }
}

TEST(FieldRowFrames, SteppedRowLayoutAndHoverTexts) {
    Headless h;
    float value = 2;
    h.frame([&] { field::stepped_row("Wall", "mm", 0.5F, value, 0.1, 1, {0, 10}); });
    const auto* minus = h.find(Role::Button, field::MINUS);
    const auto* plus = h.find(Role::Button, field::PLUS);
    const auto* box = h.find(Role::ValueField, "Wall");
    ASSERT_NE(minus, nullptr);
    ASSERT_NE(plus, nullptr);
    ASSERT_NE(box, nullptr);
    // Seen from the left: label (mm), −, field, +.
    EXPECT_NE(h.find(Role::Label, "(mm)"), nullptr);
    EXPECT_FLOAT_EQ(plus->x + plus->width, 888);
    EXPECT_LT(minus->x, box->x);
    EXPECT_LT(box->x, plus->x);
    EXPECT_FLOAT_EQ(box_of(h).GetWidth(), 64);
    EXPECT_EQ(text_in(h, editor_font(), box_of(h)), "2.0");

    // The hover text after the kit's delay: the step in its shortest form and the unit.
    ASSERT_TRUE(h.hover(Role::Button, field::PLUS));
    h.advance(0.5);
    ASSERT_EQ(h.draw_lists().size(), 2U);
    const ImDrawList* tip = h.draw_lists().back();
    ImRect tip_rect(tip->VtxBuffer[0].pos, tip->VtxBuffer[0].pos);
    for (const ImDrawVert& v : tip->VtxBuffer) tip_rect.Add(v.pos);
    EXPECT_EQ(text_in(h, ImGui::GetIO().FontDefault, tip_rect), "0.5mmmore");
}

TEST(FieldRowFrames, TextRowReportsEachChange) {
    Headless h;
    std::string name = "Plate";
    std::vector<bool> reports;
    h.frame([&] { reports.push_back(field::text_row("Name", name)); });
    const auto* node = h.find(Role::TextField, "Name");
    ASSERT_NE(node, nullptr);
    EXPECT_FLOAT_EQ(node->height, 32);
    EXPECT_FLOAT_EQ(node->x + node->width, 888);
    ASSERT_TRUE(h.click(Role::TextField, "Name"));
    reports.clear();
    h.type("s");
    h.frames(3);
    EXPECT_EQ(name, "Plates");
    EXPECT_EQ(reports, (std::vector<bool>{true, false, false}));
}

}  // namespace
