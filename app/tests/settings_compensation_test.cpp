// The resin form's compensation group and its calculator: the calculator's maths
// (scales and their held values with the note, layer counts, per-layer time), the
// rules by which the calculator closes, the offset diagram and its arrowheads through
// a recording painter, and in headless frames the sections sliding open and shut, the
// "Work it out" buttons and the calculator modal taking its results.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless.hpp"
#include "printer_profiles/compensation.hpp"
#include "quorvel_app/panels/settings/compensation.hpp"
#include "quorvel_app/panels/settings/compensation_diagram.hpp"
#include "quorvel_app/panels/viewport_panel/painter.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"

namespace quorvel_app::panels::settings::compensation {
namespace {

using quorvel_app::testing::Headless;
using ui::access::Role;
using viewport_panel::painter::RecordingPainter;
using viewport_panel::painter::Shape;
namespace keys = quorvel_app::testing::keys;

// Drawn sizes of 20 mm on the three axes. The last test also compares the settings' drawn sizes
// with this, so it has to match their initial value.
constexpr std::array<float, 3> SAME{20.0F, 20.0F, 20.0F};

// ---- Shrinkage.

TEST(CompensationShrinkage, ScaleShownWithThreeDecimalsAndTakenAsComputed) {
    const std::array<float, 3> measured{19.8F, 20.0F, 20.0F};
    // The scale is 100 × drawn / measured: 100 × 20 / 19.8 = 101.0101..., shown with three
    // decimals.
    EXPECT_EQ(scale_text(20.0F, 19.8F), "101.010 %");
    const auto result = shrinkage_result(SAME, measured);
    ASSERT_TRUE(result.has_value());
    // Exact equality on purpose: the result must hold the computed float, not the rounded figure
    // of the text. The expected value uses the same order of operations, since another order could
    // differ in the last bit.
    EXPECT_EQ(result->scale[0], 100.0F * 20.0F / 19.8F);
    EXPECT_NEAR(result->scale[0], 101.0101F, 1e-4F);
    EXPECT_EQ(shrinkage_note(*result), std::nullopt);

    Compensation c;
    // Switched off beforehand to show that taking a result writes the three scales and leaves the
    // switch alone.
    c.shrinkage_on = false;
    take_shrinkage(*result, c);
    EXPECT_EQ(c.shrink_x_pct, result->scale[0]);
    EXPECT_EQ(c.shrink_y_pct, 100.0F);
    EXPECT_EQ(c.shrink_z_pct, 100.0F);
    EXPECT_FALSE(c.shrinkage_on) << "the switch is the user's";
}

TEST(CompensationShrinkage, OutOfRangeHeldWithOneNoteForTheFirstAxis) {
    struct Case {
        const char* name;
        std::array<float, 3> measured;
        std::array<float, 3> taken;
        std::optional<std::string> note;
    };
    // With 20 mm drawn, 8 mm measured gives 250 %, held at 200; 19 mm gives about 105.26 %, kept;
    // 50 mm gives 40 %, held at 50. A measured 10 mm lands on 200 % exactly, and the bound itself
    // counts as in range, so no note appears.
    const Case cases[] = {
        {"X at 250 %, Y and Z in range", {8.0F, 19.0F, 20.0F}, {200.0F, 2000.0F / 19.0F, 100.0F},
         "The field takes 50 to 200 %, so it will be held at 200.00."},
        {"X high and Z low: the note is X's", {8.0F, 20.0F, 50.0F}, {200.0F, 100.0F, 50.0F},
         "The field takes 50 to 200 %, so it will be held at 200.00."},
        {"Z low alone", {20.0F, 20.0F, 50.0F}, {100.0F, 100.0F, 50.0F},
         "The field takes 50 to 200 %, so it will be held at 50.00."},
        {"exactly 200 % is no note", {10.0F, 20.0F, 20.0F}, {200.0F, 100.0F, 100.0F}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = shrinkage_result(SAME, c.measured);
        ASSERT_TRUE(result.has_value());
        // The note is asked of the result before anything is taken. It names one axis at most, the
        // first out of range in the order X, Y, Z, while the holding below applies to each axis by
        // itself.
        EXPECT_EQ(shrinkage_note(*result), c.note);
        Compensation taken;
        take_shrinkage(*result, taken);
        EXPECT_EQ(taken.shrink_x_pct, c.taken[0]);
        EXPECT_EQ(taken.shrink_y_pct, c.taken[1]);
        EXPECT_EQ(taken.shrink_z_pct, c.taken[2]);
    }
}

TEST(CompensationShrinkage, NoResultWithoutPositiveSizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A zero, a negative size and a NaN, each on a different axis. One bad axis is enough to void
    // the whole result, and each triple is tried both as the drawn and as the measured sizes.
    for (const std::array<float, 3>& bad : {std::array<float, 3>{0.0F, 20.0F, 20.0F},
                                            std::array<float, 3>{20.0F, 20.0F, -1.0F},
                                            std::array<float, 3>{20.0F, nan, 20.0F}}) {
        EXPECT_EQ(shrinkage_result(SAME, bad), std::nullopt);
        EXPECT_EQ(shrinkage_result(bad, SAME), std::nullopt);
    }
    // Where there is no figure the text is a dash, so a zero divisor does not show up as infinity.
    EXPECT_EQ(scale_text(20.0F, 0.0F), "\u2014");
    EXPECT_EQ(scale_text(nan, 20.0F), "\u2014");
}

// ---- Layer time.

TEST(CompensationLayerTime, LayerCountTruncatesAndSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    // Converting a float outside the target's range to an integer is undefined in C++, so NaN,
    // negatives and values from 2^32 up need an answer before any cast. Floats just below 2^32 are
    // 256 apart, which makes 4294967040 the last one that converts; from 4294967296 on the count
    // stays at 4294967295.
    const struct {
        float typed;
        std::uint32_t count;
    } cases[] = {
        {0.0F, 0},
        {-3.0F, 0},
        {-inf, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {0.99F, 0},
        {1.0F, 1},
        {599.9F, 599},
        {4294967040.0F, 4294967040U},  // the largest float below 2^32
        {4294967296.0F, 4294967295U},
        {1e20F, 4294967295U},
        {inf, 4294967295U},
    };
    for (const auto& c : cases) EXPECT_EQ(layer_count(c.typed), c.count) << c.typed;
}

TEST(CompensationLayerTime, PerLayerFromTwoClocks) {
    // Clocks are hours, minutes, seconds. The figure is actual minus predicted, in seconds, over
    // the truncated layer count: 300 s / 600 = 0.5, and 30 s over 10.7 layers is 30 / 10 = 3.
    // Ninety-nine hours over one layer is 356400 s.
    const struct {
        const char* name;
        std::array<float, 3> predicted;
        std::array<float, 3> actual;
        float layers;
        std::optional<float> per;
        std::string text;
        std::optional<std::string> note;
        float taken;
    } cases[] = {
        {"five minutes over 600 layers", {1, 0, 0}, {1, 5, 0}, 600, 0.5F, "+0.50 s", std::nullopt, 0.5F},
        {"a shorter print", {1, 5, 0}, {1, 0, 0}, 600, -0.5F, "-0.50 s", std::nullopt, -0.5F},
        {"exactly on time", {0, 30, 0}, {0, 30, 0}, 10, 0.0F, "+0.00 s", std::nullopt, 0.0F},
        {"seconds and a truncated count", {0, 0, 10}, {0, 0, 40}, 10.7F, 3.0F, "+3.00 s", std::nullopt, 3.0F},
        {"beyond the field", {0, 0, 0}, {99, 0, 0}, 1, 356400.0F, "+356400.00 s",
         "The field takes -600 to 600 s, so it will be held at 600.00.", 600.0F},
        {"below the field", {20, 0, 0}, {0, 0, 0}, 2, -36000.0F, "-36000.00 s",
         "The field takes -600 to 600 s, so it will be held at -600.00.", -600.0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<float> per = per_layer(c.predicted, c.actual, c.layers);
        EXPECT_EQ(per, c.per);
        // The text shows the figure as computed, with a sign even for zero. Only the taken value
        // is held to -600 to 600, and the note tells the user about that difference.
        EXPECT_EQ(per_layer_text(per), c.text);
        EXPECT_EQ(layer_time_note(per), c.note);
        Compensation taken;
        if (per) take_layer_time(*per, taken);
        EXPECT_EQ(taken.layer_time_s, c.taken);
    }
}

TEST(CompensationLayerTime, NoResultBelowOneLayer) {
    // 0.5 truncates to a count of 0, so it has to be turned away like 0 itself; otherwise the time
    // difference would be divided by zero.
    for (const float layers : {0.0F, 0.5F, -10.0F, std::numeric_limits<float>::quiet_NaN()}) {
        const auto per = per_layer({1, 0, 0}, {2, 0, 0}, layers);
        EXPECT_EQ(per, std::nullopt) << layers;
        EXPECT_EQ(per_layer_text(per), "\u2014");
        EXPECT_EQ(layer_time_note(per), std::nullopt);
    }
}

// ---- Closing and easing.

TEST(CompensationCalculator, ClosingRules) {
    // Any one of the three events, or the loss of the draft, is enough to close the calculator; it
    // stays only when the draft is there and nothing happened.
    const struct {
        const char* name;
        bool draft;
        bool closed;
        bool taken;
        bool dismissed;
        bool stays;
    } cases[] = {
        {"nothing happened", true, false, false, false, true},
        {"the close square", true, true, false, false, false},
        {"a taken result", true, false, true, false, false},
        {"Escape or the backdrop", true, false, false, true, false},
        {"the resin draft went", false, false, false, false, false},
    };
    for (const Calculator mode : {Calculator::Shrinkage, Calculator::Time}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto next = after_frame(mode, c.draft, c.closed, c.taken, c.dismissed);
            // Staying means that the same mode comes back, which is why both modes run through the
            // table: a fixed return value would fail for one of them.
            EXPECT_EQ(next, c.stays ? std::optional<Calculator>(mode) : std::nullopt);
        }
    }
    EXPECT_EQ(title(Calculator::Shrinkage), "Shrinkage from a measured part");
    EXPECT_EQ(title(Calculator::Time), "Unaccounted time from a print");
}

TEST(CompensationSections, EasedIsCubicEaseOut) {
    EXPECT_EQ(eased(0), 0.0F);
    EXPECT_EQ(eased(1), 1.0F);
    // The curve is 1 - (1 - t)^3, so half way gives 1 - 0.125 = 0.875.
    EXPECT_FLOAT_EQ(eased(0.5F), 0.875F);
    // The input is held to 0 to 1 first. Unheld, the cubic would give -7 for -1 and 2 for 2, and a
    // section would be drawn with an impossible height.
    EXPECT_EQ(eased(-1), 0.0F);
    EXPECT_EQ(eased(2), 1.0F);
    EXPECT_GT(eased(0.25F), 0.25F) << "ease-out runs ahead of linear";
}

// ---- The diagram.

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The dashes (open accent polylines) of a recording, as one list of points.
std::vector<ImVec2> dash_points(const RecordingPainter& p) {
    std::vector<ImVec2> points;
    for (const Shape& s : p.of(Shape::Kind::Polyline)) {
        // The colour is what tells the dashes from any other polyline of the drawing, so this
        // helper depends on the dashes keeping the accent colour.
        if (s.colour == diagram::ACCENT) points.insert(points.end(), s.points.begin(), s.points.end());
    }
    return points;
}

TEST(CompensationDiagram, ArrowheadTriangle) {
    {
        RecordingPainter p(ImRect(0, 0, 100, 100));
        // The arrow points from (0, 10) to its tip at (10, 10). The base lies 3.5 back at x = 6.5,
        // and its corners are 2.1 to either side, at y = 12.1 and 7.9; the tip comes first in the
        // list.
        diagram::arrowhead(p, ImVec2(10, 10), ImVec2(0, 10));
        ASSERT_EQ(p.shapes.size(), 1U);
        const Shape& t = p.shapes[0];
        EXPECT_EQ(t.kind, Shape::Kind::Triangles);
        ASSERT_EQ(t.points.size(), 3U);
        EXPECT_EQ(t.points[0].x, 10.0F);
        EXPECT_EQ(t.points[0].y, 10.0F);
        EXPECT_FLOAT_EQ(t.points[1].x, 6.5F);
        EXPECT_FLOAT_EQ(t.points[1].y, 12.1F);
        EXPECT_FLOAT_EQ(t.points[2].x, 6.5F);
        EXPECT_FLOAT_EQ(t.points[2].y, 7.9F);
        for (const auto& colour : t.colours) EXPECT_EQ(colour, diagram::ACCENT);
    }
    {
        // A slanted arrow: the base 3.5 behind the tip along the line, 2.1 to either side.
        RecordingPainter p(ImRect(0, 0, 100, 100));
        // From the origin to (3, 4) is 5 long, so the direction is (0.6, 0.8) and the base's x is
        // 3 - 3.5 × 0.6 = 0.9.
        const ImVec2 tip(3, 4);
        diagram::arrowhead(p, tip, ImVec2(0, 0));
        const auto& c = p.shapes.at(0).points;
        const ImVec2 base((c[1].x + c[2].x) / 2, (c[1].y + c[2].y) / 2);
        EXPECT_NEAR(distance(base, tip), 3.5F, 1e-5F);
        EXPECT_NEAR(distance(c[1], base), 2.1F, 1e-5F);
        EXPECT_NEAR(distance(c[2], base), 2.1F, 1e-5F);
        EXPECT_NEAR(base.x, 0.9F, 1e-5F);  // back along (0.6, 0.8)
    }
    {
        // Coinciding points: the triangle collapses onto the tip.
        RecordingPainter p(ImRect(0, 0, 100, 100));
        // With no distance between the points there is no direction to normalise; a plain division
        // would be 0 / 0 and put NaN into the corners.
        diagram::arrowhead(p, ImVec2(5, 5), ImVec2(5, 5));
        for (const ImVec2 corner : p.shapes.at(0).points) {
            EXPECT_EQ(corner.x, 5.0F);
            EXPECT_EQ(corner.y, 5.0F);
        }
    }
}

TEST(CompensationDiagram, DashesRunOnAcrossCorners) {
    RecordingPainter p(ImRect(0, 0, 100, 100));
    // The first leg is 2 long and the second 12. Dashes and gaps are 3 each and are measured along
    // the whole path, so a distance d beyond the corner lies at y = d - 2: the dash over 6-9 runs
    // from y = 4 to 7.
    const std::array<ImVec2, 3> path{ImVec2(0, 0), ImVec2(2, 0), ImVec2(2, 12)};
    diagram::dashed_path(p, path.data(), static_cast<int>(path.size()));
    const auto dashes = p.of(Shape::Kind::Polyline);
    // 14 long: dashes over 0-3 (round the corner), 6-9 and 12-14.
    ASSERT_EQ(dashes.size(), 3U);
    // The dash that bends holds three points: its start, the corner and its end. Without the
    // corner it would cut straight across.
    ASSERT_EQ(dashes[0].points.size(), 3U);
    EXPECT_FLOAT_EQ(dashes[0].points[2].y, 1.0F);
    EXPECT_FLOAT_EQ(dashes[1].points.front().y, 4.0F);
    EXPECT_FLOAT_EQ(dashes[1].points.back().y, 7.0F);
    EXPECT_FLOAT_EQ(dashes[2].points.front().y, 10.0F);
    EXPECT_FLOAT_EQ(dashes[2].points.back().y, 12.0F);
    for (const Shape& d : dashes) {
        EXPECT_EQ(d.width, diagram::STROKE);
        EXPECT_EQ(d.colour, diagram::ACCENT);
    }
}

TEST(CompensationDiagram, SignsDecideTheDashedShapes) {
    // Only the sign counts, not the size: 0.05 and 2.0 give the same outline. The dashed hole is
    // the drawn radius 18 less or plus 10, and the dashed outline the half width 34 plus or less
    // 10. The first value decides the hole and the second the outline, in opposite directions.
    const struct {
        const char* name;
        float a;
        float b;
        float hole_radius;   // of the dashed hole
        float outline_half;  // of the dashed outline
    } cases[] = {
        {"positive: smaller hole, larger outline", 0.05F, 0.05F, 8, 44},
        {"zero draws as positive", 0.0F, 0.0F, 8, 44},
        {"negative: larger hole, smaller outline", -0.05F, -0.05F, 28, 24},
        {"mixed", -1.0F, 2.0F, 28, 44},
    };
    // An area away from the origin, with its centre at (160, 260), so a shape placed without
    // regard to the area would miss the expected positions.
    const ImRect area(ImVec2(100, 200), ImVec2(220, 320));
    const ImVec2 c = area.GetCenter();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RecordingPainter p(area);
        diagram::draw(p, area, k.a, k.b);

        // The background first, then the part's fill.
        ASSERT_GE(p.shapes.size(), 2U);
        EXPECT_EQ(p.shapes[0].kind, Shape::Kind::RoundedRect);
        EXPECT_EQ(p.shapes[0].rounding, 8.0F);
        EXPECT_EQ(p.shapes[0].colour, diagram::PANEL);
        EXPECT_EQ(p.shapes[1].colour, diagram::PART_FILL);
        EXPECT_FLOAT_EQ(p.shapes[1].points[0].x, c.x - 34);

        // Every dash point lies on the dashed circle (its chords sag a little inside
        // it) or on the dashed square, and both are there.
        int circle_only = 0;
        int square_only = 0;
        for (const ImVec2 point : dash_points(p)) {
            const float r = distance(point, c);
            // The larger of the two offsets from the centre is the same for each point on a
            // centred square's edge, namely half its side, so one comparison covers all four
            // sides.
            const float half = std::max(std::fabs(point.x - c.x), std::fabs(point.y - c.y));
            const bool on_circle = r <= k.hole_radius + 1e-3F && r >= k.hole_radius - 0.1F;
            const bool on_square = std::fabs(half - k.outline_half) < 1e-3F;
            EXPECT_TRUE(on_circle || on_square) << point.x << ", " << point.y;
            // A point on both shapes counts for neither. That can happen when both values are
            // negative: the circle of radius 28 crosses the square of half width 24.
            circle_only += on_circle && !on_square ? 1 : 0;
            square_only += on_square && !on_circle ? 1 : 0;
        }
        // The check on each point would also pass if one of the shapes were absent, so each must
        // have points of its own.
        EXPECT_GT(circle_only, 8);
        EXPECT_GT(square_only, 8);

        // The dimension lines: a from the hole's edge to the dashed hole's, b from the
        // part's edge to the dashed outline's, each with two arrowheads.
        const auto lines = p.of(Shape::Kind::Line);
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_FLOAT_EQ(lines[0].points[0].x, c.x - 18);
        // Line a runs left of the centre, from 18 to 8 or 28, and line b right of it, from 34 to
        // 44 or 24. A change of sign therefore turns the line's direction round.
        EXPECT_FLOAT_EQ(lines[0].points[1].x, c.x - k.hole_radius);
        EXPECT_FLOAT_EQ(lines[1].points[0].x, c.x + 34);
        EXPECT_FLOAT_EQ(lines[1].points[1].x, c.x + k.outline_half);
        EXPECT_EQ(lines[0].points[0].y, c.y);
        EXPECT_EQ(p.of(Shape::Kind::Triangles).size(), 4U);

        // The labels' bottom centres 4 above their lines' middles (the recording
        // painter's text: 0.5 × size per character, size high).
        const auto a = p.texts("a");
        ASSERT_EQ(a.size(), 1U);
        // At size 11 one character is 5.5 wide, so its centre is 2.75 right of the recorded
        // top-left corner and its bottom 11 below. For a hole of 8 the line's middle is at x =
        // 147, which puts the label at (144.25, 245).
        EXPECT_FLOAT_EQ(a[0].points[0].x + 2.75F, (c.x - 18 + c.x - k.hole_radius) / 2);
        EXPECT_FLOAT_EQ(a[0].points[0].y + 11, c.y - 4);
        EXPECT_EQ(a[0].colour, diagram::LABEL);
        EXPECT_EQ(p.texts("b").size(), 1U);
    }
}

// ---- Frames.

// A resin's compensation block drawn in the group, with the calculator mode beside it.
struct Group {
    Compensation block;
    std::optional<Calculator> mode;
    Headless::Draw draw() {
        // The function captures this object and lets rows change the block and the mode in place,
        // so the Group must stay alive and unmoved while frames are drawn with it.
        return [this] { rows(block, mode); };
    }
};

float top_of(const Headless& h, Role role, const char* label) {
    // A label that is absent from the frame gives -1, which lies above any real position and would
    // upset the order the slide is checked for.
    const auto* node = h.find(role, label);
    return node != nullptr ? node->y : -1;
}

TEST(CompensationGroupFrames, SectionsSlideShutAndOpenOverSeveralFrames) {
    Headless h(Headless::Options{.width = 700, .height = 900});
    Group g;
    g.block.hole_offset_mm = 0.02F;
    // The frames that follow are given no draw function, so they rely on the one handed over here.
    h.frame(g.draw());
    h.frames(2);
    for (const char* label : {"Shrinkage", "Tolerance", "Bottom tolerance"}) {
        ASSERT_NE(h.find(Role::CheckBox, label), nullptr) << label;
    }
    ASSERT_NE(h.find(Role::ValueField, "a"), nullptr);
    // The resting height while open, against which both the closing and the reopening are
    // measured.
    const float open_at = top_of(h, Role::CheckBox, "Bottom tolerance");

    ASSERT_TRUE(h.click(Role::CheckBox, "Tolerance"));
    EXPECT_FALSE(g.block.tolerance_on);
    // The body slides shut: what lies under it rises frame by frame.
    std::vector<float> tops;
    for (int i = 0; i < 30; ++i) {
        h.frame();
        tops.push_back(top_of(h, Role::CheckBox, "Bottom tolerance"));
    }
    EXPECT_LT(tops.front(), open_at);
    // Sorted when read backwards means that the height does not grow from one frame to the next;
    // equal neighbours are fine, as they occur once the section is shut.
    EXPECT_TRUE(std::is_sorted(tops.rbegin(), tops.rend())) << "never drops back";
    const float shut_at = tops.back();
    EXPECT_LT(shut_at, open_at - 150) << "the diagram and two rows are gone";
    // Counts the frames that have not yet reached the final height. A section that jumped shut
    // would leave none, so at least three show a real slide.
    const auto moving = std::count_if(tops.begin(), tops.end(), [&](float y) { return y > shut_at; });
    EXPECT_GE(moving, 3) << "over several frames";
    EXPECT_EQ(h.find(Role::ValueField, "Every second layer"), nullptr) << "not drawn while shut";
    EXPECT_EQ(g.block.hole_offset_mm, 0.02F) << "values stay while hidden";

    ASSERT_TRUE(h.click(Role::CheckBox, "Tolerance"));
    EXPECT_TRUE(g.block.tolerance_on);
    tops.clear();
    for (int i = 0; i < 30; ++i) {
        h.frame();
        tops.push_back(top_of(h, Role::CheckBox, "Bottom tolerance"));
    }
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
    EXPECT_GE(std::count_if(tops.begin(), tops.end(), [&](float y) { return y < open_at; }), 3);
    // The section must come back to the very height it had before, not merely near it, so nothing
    // of the slide may remain after 30 frames.
    EXPECT_FLOAT_EQ(tops.back(), open_at);
    EXPECT_NE(h.find(Role::ValueField, "Every second layer"), nullptr);
}

TEST(CompensationGroupFrames, ShutSectionsStartShutAndButtonsOpenTheCalculator) {
    Headless h(Headless::Options{.width = 700, .height = 900});
    Group g;
    // Switched off before the first frame, so there is no change to animate and the fields must be
    // missing at once, without frames spent on closing.
    g.block.shrinkage_on = false;
    h.frame(g.draw());
    h.frame();
    EXPECT_EQ(h.find(Role::ValueField, "X"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Work it out from a measured part"), nullptr);
    ASSERT_NE(h.find(Role::ValueField, "Unaccounted per layer"), nullptr);
    // The last argument picks among nodes with the same label: "a" occurs in both tolerance
    // sections, as number 0 and number 1.
    EXPECT_EQ(h.find(Role::ValueField, "a", 0) != nullptr && h.find(Role::ValueField, "a", 1) != nullptr, true)
        << "both tolerance sections show their offsets";

    ASSERT_TRUE(h.click(Role::Button, "Work it out from a finished print"));
    EXPECT_EQ(g.mode, Calculator::Time);

    // Set from the code instead of by a click; the section still has to slide open, and the 30
    // frames let its button come to rest before it is clicked.
    g.block.shrinkage_on = true;
    h.frames(30);
    ASSERT_TRUE(h.click(Role::Button, "Work it out from a measured part"));
    EXPECT_EQ(g.mode, Calculator::Shrinkage);
}

// The machines window's side of the calculator: a resin draft and the modal step.
struct Modal {
    quorvel_app::settings::Settings s;
    // The calculator closes by itself when there is no draft, so one must exist before the first
    // frame.
    Modal() { s.resin_draft.emplace(); }
    // Reads through the draft without a check, so it must not be called once the draft has been
    // reset.
    Compensation& block() { return s.resin_draft->working.compensation; }
    Headless::Draw draw() {
        return [this] { modal(s, true); };
    }
};

TEST(CompensationCalculatorFrames, ShrinkageTakenIntoTheDraft) {
    Headless h(Headless::Options{.width = 900, .height = 700});
    Modal m;
    m.s.calculator = Calculator::Shrinkage;
    // Against 20 mm drawn these give 101.010 %, 100 % and 250 %, so one set covers a kept value,
    // an unchanged one and one that is held.
    m.s.shrink_measured_mm = {19.8F, 20.0F, 8.0F};
    h.frame(m.draw());
    h.frames(2);
    EXPECT_NE(h.find(Role::Label, "Shrinkage from a measured part"), nullptr);
    for (const char* name : {"Drawn X", "Measured X", "Drawn Z", "Measured Z"}) {
        EXPECT_NE(h.find(Role::ValueField, name), nullptr) << name;
    }
    EXPECT_NE(h.find(Role::Label, "101.010 %"), nullptr);
    // The window shows the computed 250 % beside the note, while the button further down stores
    // the held 200 %.
    EXPECT_NE(h.find(Role::Label, "250.000 %"), nullptr);
    EXPECT_NE(h.find(Role::Label, "The field takes 50 to 200 %, so it will be held at 200.00."), nullptr);

    ASSERT_TRUE(h.click(Role::Button, "Use these"));
    EXPECT_EQ(m.block().shrink_x_pct, 100.0F * 20.0F / 19.8F);
    EXPECT_EQ(m.block().shrink_y_pct, 100.0F);
    EXPECT_EQ(m.block().shrink_z_pct, 200.0F);
    EXPECT_EQ(m.s.calculator, std::nullopt) << "a taken result closes it";
    // The inputs stay for the next opening.
    EXPECT_EQ(m.s.shrink_measured_mm[0], 19.8F);
}

TEST(CompensationCalculatorFrames, LayerTimeWaitsForLayersThenTakes) {
    Headless h(Headless::Options{.width = 900, .height = 700});
    Modal m;
    m.s.calculator = Calculator::Time;
    m.s.time_predicted = {1, 0, 0};
    m.s.time_actual = {1, 5, 0};
    h.frame(m.draw());
    h.frames(2);
    EXPECT_NE(h.find(Role::Label, "Unaccounted time from a print"), nullptr);
    for (const char* name : {"Predicted hours", "Predicted minutes", "Actual seconds", "Layers"}) {
        EXPECT_NE(h.find(Role::ValueField, name), nullptr) << name;
    }
    // No layers yet: no figure, and the button takes nothing.
    EXPECT_NE(h.find(Role::Label, "\u2014"), nullptr);
    const auto* use = h.find(Role::Button, "Use this");
    ASSERT_NE(use, nullptr);
    EXPECT_FALSE(use->enabled);
    // The click reports success even on the disabled button, so the evidence is in the state: the
    // time stays 0 and the calculator stays open.
    ASSERT_TRUE(h.click(Role::Button, "Use this"));
    EXPECT_EQ(m.block().layer_time_s, 0.0F);
    EXPECT_EQ(m.s.calculator, Calculator::Time);

    // The layer count typed into its field.
    h.advance(0.4);
    ASSERT_TRUE(h.click(Role::ValueField, "Layers"));
    ASSERT_TRUE(h.click(Role::ValueField, "Layers"));
    h.frame();
    // The old content has to go before the digits are typed, or they would join it and give a
    // different count.
    h.key(keys::BACKSPACE);
    h.frames(2);
    h.type("600");
    h.frames(2);
    h.key(keys::ENTER);
    h.frames(3);
    // The count is read after Enter and a few more frames. With it the difference of 300 s becomes
    // 300 / 600 = 0.5 s per layer, and the button comes alive.
    EXPECT_EQ(m.s.time_layers, 600.0F);
    EXPECT_NE(h.find(Role::Label, "+0.50 s"), nullptr);
    EXPECT_TRUE(h.find(Role::Button, "Use this")->enabled);
    ASSERT_TRUE(h.click(Role::Button, "Use this"));
    EXPECT_EQ(m.block().layer_time_s, 0.5F);
    EXPECT_EQ(m.s.calculator, std::nullopt);
}

TEST(CompensationCalculatorFrames, ClosesOnItsSquareOnEscapeAndWithoutADraft) {
    for (const char* way : {"square", "Escape", "draft gone"}) {
        SCOPED_TRACE(way);
        // A fresh window and fresh settings for each way, since each one ends with the calculator
        // closed.
        Headless h(Headless::Options{.width = 900, .height = 700});
        Modal m;
        m.s.calculator = Calculator::Shrinkage;
        h.frame(m.draw());
        h.frames(2);
        ASSERT_EQ(m.s.calculator, Calculator::Shrinkage);
        // Wrapped in a string_view to compare the characters; == between two const char pointers
        // would compare addresses.
        if (std::string_view(way) == "square") {
            ASSERT_TRUE(h.click(Role::Button, "Close"));
        } else if (std::string_view(way) == "Escape") {
            h.key(keys::ESCAPE);
            h.frames(2);
        } else {
            // Taking the draft away is not an event inside the window, yet a single frame is
            // enough for the calculator to notice and close.
            m.s.resin_draft.reset();
            h.frame();
        }
        EXPECT_EQ(m.s.calculator, std::nullopt);
        // None of the three ways of closing touches the drawn sizes, so they are there again at
        // the next opening.
        EXPECT_EQ(m.s.shrink_drawn_mm, SAME);
    }
}

}  // namespace
}  // namespace quorvel_app::panels::settings::compensation
