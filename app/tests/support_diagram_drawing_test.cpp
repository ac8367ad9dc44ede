// The support diagram's drafting operations through the recording painter: dimension
// lines and their labels, labels keeping clear of each other and of the edge, `across`
// with and without its leader, hatched blocks, the plate floor, arcs, break marks and
// the outline of a column. The recording painter measures text 0.5 × size per
// character wide and size high, so a 10.5 px label of n characters is 5.25·n wide.

#include "quorvel_app/panels/support_diagram/drawing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace sd = quorvel_app::panels::support_diagram;
namespace pt = quorvel_app::panels::viewport_panel::painter;
using Kind = pt::Shape::Kind;

constexpr float TOL = 1e-3F;
constexpr float H = 10.5F;  // a label's height
const ImRect CLIP{0, 0, 400, 400};

std::vector<pt::Shape> lines_of(const pt::RecordingPainter& rec, pt::Colour colour) {
    std::vector<pt::Shape> out;
    for (const pt::Shape& s : rec.of(Kind::Line)) {
        if (s.colour == colour) out.push_back(s);
    }
    return out;
}

void expect_point(ImVec2 got, ImVec2 want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, TOL) << what;
    EXPECT_NEAR(got.y, want.y, TOL) << what;
}

TEST(SupportDiagramDrafting, ShortDimensionsPointInFromOutsideLongOnesJoinTheirEnds) {
    {
        pt::RecordingPainter rec(CLIP);
        sd::Drawing d(rec);
        sd::dimension(d, "", {100, 100}, {108, 100});  // 8 px: under 12
        const auto lines = lines_of(rec, sd::ACCENT);
        ASSERT_EQ(lines.size(), 2U);
        expect_point(lines[0].points[0], {90, 100}, "outside a");
        expect_point(lines[0].points[1], {100, 100}, "at a");
        expect_point(lines[1].points[0], {118, 100}, "outside b");
        expect_point(lines[1].points[1], {108, 100}, "at b");
        const auto arrows = rec.of(Kind::Triangles);
        ASSERT_EQ(arrows.size(), 2U);
        // Inward: the tip at a, the base 4 px outside, 2.4 px to each side.
        expect_point(arrows[0].points[0], {100, 100}, "tip at a");
        expect_point(arrows[0].points[1], {96, 102.4F}, "base");
        expect_point(arrows[0].points[2], {96, 97.6F}, "base");
        expect_point(arrows[1].points[0], {108, 100}, "tip at b");
        EXPECT_NEAR(arrows[1].points[1].x, 112, TOL);
        EXPECT_EQ(arrows[0].colours[0], sd::ACCENT);
        EXPECT_TRUE(rec.of(Kind::Text).empty());
    }
    {
        pt::RecordingPainter rec(CLIP);
        sd::Drawing d(rec);
        sd::dimension(d, "", {100, 200}, {100, 150});
        const auto lines = lines_of(rec, sd::ACCENT);
        ASSERT_EQ(lines.size(), 1U);
        expect_point(lines[0].points[0], {100, 200}, "a");
        expect_point(lines[0].points[1], {100, 150}, "b");
        EXPECT_FLOAT_EQ(lines[0].width, 1.0F);
        const auto arrows = rec.of(Kind::Triangles);
        ASSERT_EQ(arrows.size(), 2U);
        EXPECT_NEAR(arrows[0].points[1].y, 196, TOL);  // at a, pointing down towards a
        EXPECT_NEAR(arrows[1].points[1].y, 154, TOL);
    }
}

TEST(SupportDiagramDrafting, ADimensionsLabelStandsAboveOnOrBesideItsLine) {
    const struct {
        const char* name;
        ImVec2 a;
        ImVec2 b;
        ImVec2 top_left;  // of "12.34", 26.25 × 10.5
    } cases[] = {
        // 26.25 > 0.6 × 30: above, its bottom 2 px over the middle.
        {"wide label above", {100, 100}, {130, 100}, {115 - 13.125F, 98 - H}},
        // 26.25 < 0.6 × 100: centred on the line.
        {"narrow label on the line", {100, 100}, {200, 100}, {150 - 13.125F, 100 - H / 2}},
        // Steeper than 45°: right-centre 4 px left of the middle.
        {"steep line", {100, 100}, {110, 150}, {105 - 4 - 26.25F, 125 - H / 2}},
    };
    for (const auto& c : cases) {
        pt::RecordingPainter rec(CLIP);
        sd::Drawing d(rec);
        sd::dimension(d, "12.34", c.a, c.b);
        const auto texts = rec.texts("12.34");
        ASSERT_EQ(texts.size(), 1U) << c.name;
        expect_point(texts[0].points[0], c.top_left, c.name);
        EXPECT_EQ(texts[0].colour, sd::LABEL) << c.name;
        EXPECT_FLOAT_EQ(texts[0].size, sd::LABEL_SIZE) << c.name;
        // Its backing plate, 2 px wider on each side, comes first.
        const auto plates = rec.of(Kind::RoundedRect);
        ASSERT_EQ(plates.size(), 1U) << c.name;
        expect_point(plates[0].points[0], {c.top_left.x - 2, c.top_left.y}, c.name);
        expect_point(plates[0].points[1], {c.top_left.x + 26.25F + 2, c.top_left.y + H}, c.name);
        EXPECT_EQ(plates[0].colour, sd::GROUND) << c.name;
        EXPECT_FLOAT_EQ(plates[0].rounding, 2.0F) << c.name;
        ASSERT_EQ(d.placed.size(), 1U);
    }
}

TEST(SupportDiagramDrafting, LabelsAtOnePointStackInRowsAndFallBackAfterTwelveTries) {
    pt::RecordingPainter rec(CLIP);
    sd::Drawing d(rec);
    for (int i = 0; i < 13; ++i) sd::text(d, sd::CENTRE_CENTRE, "abc", {200, 200});
    const auto texts = rec.texts("abc");
    ASSERT_EQ(texts.size(), 13U);
    // Rows of h + 2 = 12.5 px: 0, above, below, two above, ... six above; the
    // thirteenth finds all twelve taken and goes back to the first place.
    const int rows[] = {0, -1, 1, -2, 2, -3, 3, -4, 4, -5, 5, -6, 0};
    const float top = 200 - H / 2;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_NEAR(texts[i].points[0].y, top + static_cast<float>(rows[i]) * (H + 2), TOL) << "label " << i;
        EXPECT_NEAR(texts[i].points[0].x, 200 - 7.875F, TOL) << "label " << i;
    }
    EXPECT_EQ(d.placed.size(), 13U);

    // Labels side by side need no move: 3 px apart sideways is clear.
    pt::RecordingPainter side(CLIP);
    sd::Drawing e(side);
    sd::text(e, sd::LEFT_CENTRE, "abc", {100, 100});
    sd::text(e, sd::LEFT_CENTRE, "abc", {100 + 15.75F + 3, 100});
    sd::text(e, sd::LEFT_CENTRE, "abc", {100 + 15.75F + 2, 100});  // 2 px: too close
    const auto placed = side.texts("abc");
    EXPECT_NEAR(placed[1].points[0].y, 100 - H / 2, TOL);
    EXPECT_NEAR(placed[2].points[0].y, 100 - H / 2 - (H + 2), TOL);
}

TEST(SupportDiagramDrafting, LabelsNearTheEdgeArePushedTwoPixelsInside) {
    const ImRect clip{10, 20, 300, 200};
    const struct {
        const char* name;
        sd::Anchor anchor;
        ImVec2 at;
        ImVec2 top_left;
    } cases[] = {
        {"right edge", sd::LEFT_CENTRE, {295, 100}, {298 - 15.75F, 100 - H / 2}},
        {"left edge", sd::RIGHT_CENTRE, {15, 100}, {12, 100 - H / 2}},
        {"top edge", sd::CENTRE_BOTTOM, {100, 25}, {100 - 7.875F, 22}},
        {"bottom edge", sd::LEFT_TOP, {100, 195}, {100, 198 - H}},
        {"well inside", sd::LEFT_TOP, {100, 100}, {100, 100}},
    };
    for (const auto& c : cases) {
        pt::RecordingPainter rec(clip);
        sd::Drawing d(rec);
        sd::text(d, c.anchor, "abc", c.at);
        const auto texts = rec.texts("abc");
        ASSERT_EQ(texts.size(), 1U) << c.name;
        expect_point(texts[0].points[0], c.top_left, c.name);
    }
    // A point that is not finite places nothing.
    pt::RecordingPainter rec(clip);
    sd::Drawing d(rec);
    sd::text(d, sd::CENTRE_CENTRE, "abc", {std::numeric_limits<float>::quiet_NaN(), 100});
    sd::text(d, sd::CENTRE_CENTRE, "abc", {100, std::numeric_limits<float>::infinity()});
    EXPECT_TRUE(rec.shapes.empty());
    EXPECT_TRUE(d.placed.empty());
}

TEST(SupportDiagramDrafting, AcrossStandsBesideLongSpansAndUsesItsLeaderOtherwise) {
    const sd::Leader leader{{160, 150}, sd::CENTRE_CENTRE};
    const struct {
        const char* name;
        std::optional<sd::Anchor> anchor;
        float half;
        bool leads;
        ImVec2 top_left;  // of "Ø1.00", 5 code points: 26.25 wide
    } cases[] = {
        {"left-centre, 20 px", sd::LEFT_CENTRE, 10, false, {104, 200 - H / 2}},
        {"right-centre, 20 px: left of it", sd::RIGHT_CENTRE, 10, false, {96 - 26.25F, 200 - H / 2}},
        {"right-top, 20 px: right of it", sd::RIGHT_TOP, 10, false, {104 - 26.25F, 200}},
        {"exactly 16 px", sd::LEFT_CENTRE, 8, false, {104, 200 - H / 2}},
        {"14 px: on the leader", sd::LEFT_CENTRE, 7, true, {160 - 13.125F, 150 - H / 2}},
        {"no anchor, 60 px: on the leader", std::nullopt, 30, true, {160 - 13.125F, 150 - H / 2}},
    };
    for (const auto& c : cases) {
        pt::RecordingPainter rec(CLIP);
        sd::Drawing d(rec);
        sd::across(d, "\u00D81.00", c.anchor, leader, 100, 200, c.half);
        const auto texts = rec.texts("\u00D81.00");
        ASSERT_EQ(texts.size(), 1U) << c.name;
        expect_point(texts[0].points[0], c.top_left, c.name);
        const auto leaders = lines_of(rec, sd::LEADER);
        ASSERT_EQ(leaders.size(), c.leads ? 1U : 0U) << c.name;
        if (c.leads) {
            // From the end nearer the leader (the upper one) up to the leader's height.
            expect_point(leaders[0].points[0], {100, 200 - c.half}, c.name);
            expect_point(leaders[0].points[1], {100, 150}, c.name);
        }
    }
    // A leader below the span starts at its lower end.
    pt::RecordingPainter rec(CLIP);
    sd::Drawing d(rec);
    sd::across(d, "x", std::nullopt, {{100, 260}, sd::CENTRE_CENTRE}, 100, 200, 5);
    const auto leaders = lines_of(rec, sd::LEADER);
    ASSERT_EQ(leaders.size(), 1U);
    expect_point(leaders[0].points[0], {100, 205}, "lower end");
}

TEST(SupportDiagramDrafting, HatchStrokesStopAtTheRightEdgeAndOnlyWhereTheyShow) {
    {
        pt::RecordingPainter rec(CLIP);
        sd::hatch(rec, ImRect(10, 20, 40, 50));
        const auto strokes = lines_of(rec, sd::HATCH);
        // x = left − h = −20, then every 7 px while x < 40: −20 … 36.
        ASSERT_EQ(strokes.size(), 9U);
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            const float x = -20 + 7 * static_cast<float>(i);
            expect_point(strokes[i].points[0], {x, 50}, "stroke start");
            expect_point(strokes[i].points[1], {x + 30, 20}, "stroke end");
            EXPECT_FLOAT_EQ(strokes[i].width, 1.0F);
        }
        // The frame after the strokes: 1.2 px grey on the inside of the edge.
        ASSERT_EQ(rec.shapes.back().kind, Kind::Closed);
        const auto& frame = rec.shapes.back();
        EXPECT_EQ(frame.colour, sd::GREY);
        EXPECT_FLOAT_EQ(frame.width, 1.2F);
        ASSERT_EQ(frame.points.size(), 4U);
        expect_point(frame.points[0], {10.6F, 20.6F}, "frame");
        expect_point(frame.points[2], {39.4F, 49.4F}, "frame");
    }
    // A block reaching far past the screen gets only the strokes that cross the clip.
    for (const ImRect far : {ImRect(10, 20, 1e30F, 50), ImRect(-1e30F, 20, 40, 50), ImRect(10, -1e30F, 40, 1e30F)}) {
        pt::RecordingPainter rec(ImRect(0, 0, 300, 196));
        sd::hatch(rec, far);
        EXPECT_LE(lines_of(rec, sd::HATCH).size(), 80U);
    }
    pt::RecordingPainter visible(ImRect(0, 0, 300, 196));
    sd::hatch(visible, ImRect(10, 20, 1e30F, 50));
    const auto strokes = lines_of(visible, sd::HATCH);
    ASSERT_FALSE(strokes.empty());
    for (const auto& s : strokes) {
        EXPECT_GE(s.points[1].x, 0);
        EXPECT_LE(s.points[0].x, 300);
    }
    // A corner that is not finite draws nothing.
    pt::RecordingPainter none(CLIP);
    sd::hatch(none, ImRect(10, 20, std::numeric_limits<float>::quiet_NaN(), 50));
    EXPECT_TRUE(none.shapes.empty());
}

TEST(SupportDiagramDrafting, ThePlateFloorLiesUnderTheUprightViewsPlate) {
    sd::View view;
    view.rect = ImRect(0, 0, 300, 196);
    view.origin = ImVec2(150, 100);
    view.scale = 10;
    view.upright = true;
    pt::RecordingPainter rec(view.rect);
    sd::plate_floor(rec, view, 5);  // y = 150; bottom max(162, 184)
    const auto frames = rec.of(Kind::Closed);
    ASSERT_EQ(frames.size(), 1U);
    expect_point(frames[0].points[0], {12.6F, 150.6F}, "floor top-left");
    expect_point(frames[0].points[2], {287.4F, 183.4F}, "floor bottom-right");
    // "plate", 25 × 10, right-centre 4 px inside the floor's right end, on a plate
    // padded 3 px.
    const auto word = rec.texts("plate");
    ASSERT_EQ(word.size(), 1U);
    expect_point(word[0].points[0], {259, 162}, "word");
    EXPECT_EQ(word[0].colour, sd::GREY);
    EXPECT_FLOAT_EQ(word[0].size, 10.0F);
    const auto plates = rec.of(Kind::RoundedRect);
    ASSERT_EQ(plates.size(), 1U);
    expect_point(plates[0].points[0], {256, 162}, "plate");
    expect_point(plates[0].points[1], {287, 172}, "plate");
}

TEST(SupportDiagramDrafting, ArcsAndBreakMarks) {
    pt::RecordingPainter rec(CLIP);
    sd::arc(rec, {100, 100}, 10, 0, std::numbers::pi_v<float> / 2);
    ASSERT_EQ(rec.shapes.size(), 1U);
    const auto& arc = rec.shapes[0];
    EXPECT_EQ(arc.kind, Kind::Polyline);
    ASSERT_EQ(arc.points.size(), 17U);
    expect_point(arc.points[0], {110, 100}, "start");
    expect_point(arc.points[8], {100 + 10 / std::numbers::sqrt2_v<float>, 100 + 10 / std::numbers::sqrt2_v<float>},
                 "middle, below right");
    expect_point(arc.points[16], {100, 110}, "end");
    EXPECT_EQ(arc.colour, sd::ACCENT);
    EXPECT_FLOAT_EQ(arc.width, 1.0F);

    // A lying view at 10 px/mm with the cut (2, 6): x(2) = 70, x(6) = 84.
    sd::View view;
    view.rect = ImRect(0, 0, 300, 196);
    view.origin = ImVec2(50, 100);
    view.scale = 10;
    view.cuts = {{2, 6}};
    const std::vector<sd::Station> stations{{0, 0.5F, sd::Part::Body}, {10, 1.0F, sd::Part::Body}};
    pt::RecordingPainter marks(view.rect);
    sd::breaks(marks, view, stations);
    // The widest at the cut's ends is 0.8 mm: 8 + 4 px each way.
    const auto erase = marks.of(Kind::RoundedRect);
    ASSERT_EQ(erase.size(), 1U);
    expect_point(erase[0].points[0], {72, 88}, "erased");
    expect_point(erase[0].points[1], {82, 112}, "erased");
    EXPECT_EQ(erase[0].colour, sd::GROUND);
    const auto zigzags = marks.of(Kind::Polyline);
    ASSERT_EQ(zigzags.size(), 2U);
    for (std::size_t k = 0; k < 7; ++k) {
        const float y = 88 + 4 * static_cast<float>(k);
        const float wiggle = 4 * static_cast<float>(k % 2);
        expect_point(zigzags[0].points[k], {70 + wiggle, y}, "first zigzag");
        expect_point(zigzags[1].points[k], {80 + wiggle, y}, "second zigzag");
    }
    EXPECT_EQ(zigzags[0].colour, sd::GREY);
    view.cuts.clear();
    pt::RecordingPainter none(view.rect);
    sd::breaks(none, view, stations);
    EXPECT_TRUE(none.shapes.empty());
}

TEST(SupportDiagramDrafting, TheOutlineTintsTheHighlightedPartAndCrossesWherePartsChange) {
    sd::View view;
    view.rect = ImRect(0, 0, 300, 196);
    view.origin = ImVec2(0, 100);
    view.scale = 10;
    const std::vector<sd::Station> stations{
        {0, 1, sd::Part::Tip}, {2, 1, sd::Part::Body}, {5, 2, sd::Part::Base}, {6, 2, sd::Part::Base}};
    pt::RecordingPainter rec(view.rect);
    sd::column_outline(rec, view, stations, sd::Part::Body, 3);  // 3 mm off the axis: centre y 130
    const auto fills = rec.of(Kind::Triangles);
    ASSERT_EQ(fills.size(), 1U);
    ASSERT_EQ(fills[0].points.size(), 6U);
    expect_point(fills[0].points[0], {20, 120}, "body's upper start");
    expect_point(fills[0].points[2], {50, 150}, "body's lower end");
    EXPECT_EQ(fills[0].colours[0], sd::TINT);

    // Sides: tip grey, body accent, base grey. Cross lines at x = 0 (the tip's own
    // part), 20 (the tip ends), 50 (the body ends) and 60 (the base ends).
    std::vector<std::pair<float, pt::Colour>> crosses;
    std::vector<std::pair<float, pt::Colour>> sides;
    for (const auto& s : rec.of(Kind::Line)) {
        EXPECT_FLOAT_EQ(s.width, 1.2F);
        if (s.points[0].x == s.points[1].x) crosses.emplace_back(s.points[0].x, s.colour);
        else sides.emplace_back(s.points[0].x, s.colour);
    }
    const std::vector<std::pair<float, pt::Colour>> want_crosses{
        {0.0F, sd::GREY}, {20.0F, sd::GREY}, {50.0F, sd::ACCENT}, {60.0F, sd::GREY}};
    EXPECT_EQ(crosses, want_crosses);
    const std::vector<std::pair<float, pt::Colour>> want_sides{
        {0.0F, sd::GREY}, {0.0F, sd::GREY}, {20.0F, sd::ACCENT}, {20.0F, sd::ACCENT}, {50.0F, sd::GREY}, {50.0F, sd::GREY}};
    EXPECT_EQ(sides, want_sides);
}

}  // namespace
