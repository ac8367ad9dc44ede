/*
 * Follows the scan conversion of polygon rings stage by stage: rings become edges sorted by their
 * lowest y, a sweep turns those edges into sorted crossings with windings at a given y, and
 * coverage changes along a row become grey runs in a builder. The conversion from coverage to grey
 * and the ordering key for floats are also checked on their own, with expected values worked by
 * hand.
 */
#include "core_raster/scanline.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using LayerRun = core_raster::runs::Run;
using core_raster::runs::RunBuilder;
using core_raster::scanline::Change;
using core_raster::scanline::Edge;
using core_raster::scanline::edges_of;
using core_raster::scanline::emit_row;
using core_raster::scanline::grey_of;
using core_raster::scanline::Point;
using core_raster::scanline::Sweep;
using core_raster::scanline::total_order_key;

TEST(GreyOf, LevelsGiveEvenStepsEndingAtWhite) {
    struct Case {
        std::uint8_t levels;
        std::vector<std::uint8_t> greys;  // at the middle of each level's coverage band
    };
    // With n the level counted from 1, the grey is n * (256 / levels) - 1 in whole numbers: 8
    // levels give steps of 32 and so 31, 63 up to 255, while 3 levels give steps of 85 and stop at
    // 254.
    const std::vector<Case> cases{
        {8, {31, 63, 95, 127, 159, 191, 223, 255}},
        {3, {84, 169, 254}},
        {1, {255}},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.greys.size(); ++i) {
            // Mid-band coverages stay clear of the band borders and of the cutoffs near 0 and 1;
            // for 8 levels they run from 0.0625 to 0.9375.
            const float coverage = (static_cast<float>(i) + 0.5F) / static_cast<float>(c.levels);
            EXPECT_EQ(grey_of(coverage, 0, c.levels), c.greys[i]) << int{c.levels} << " " << coverage;
        }
    }
}

TEST(GreyOf, FloorDarkensOnlyPartlyCoveredPixels) {
    EXPECT_EQ(grey_of(0.3F, 0, 4), 127);  // step 64, n = 2
    // The floor is compared with the finished grey: 127 is below 150 and drops to 0 rather than
    // being raised to 150.
    EXPECT_EQ(grey_of(0.3F, 150, 4), 0);
    EXPECT_EQ(grey_of(1.0F, 150, 4), 255);
    EXPECT_EQ(grey_of(0.3F, 127, 4), 127);  // at the floor stays
    EXPECT_EQ(grey_of(1.0F, 255, 0), 255);
}

TEST(GreyOf, NearlyFullAndNearlyEmptyIgnoreTheLevels) {
    for (const std::uint8_t levels : {0, 1, 3, 4, 8, 16, 255}) {
        EXPECT_EQ(grey_of(0.985F, 0, levels), 255) << int{levels};
        EXPECT_EQ(grey_of(0.015F, 0, levels), 0) << int{levels};
        // The cutoffs themselves already count as full and empty. Without levels, plain rounding
        // would give 250 and 5 here.
        EXPECT_EQ(grey_of(0.98F, 0, levels), 255) << int{levels};
        EXPECT_EQ(grey_of(0.02F, 0, levels), 0) << int{levels};
    }
}

TEST(GreyOf, WithoutLevelsRoundsToTheNearestGreyAndClampsCoverage) {
    EXPECT_EQ(grey_of(0.75F, 0, 0), 191);
    EXPECT_EQ(grey_of(0.25F, 0, 0), 64);
    EXPECT_EQ(grey_of(0.5F, 0, 0), 128);  // 127.5 rounds away from zero
    EXPECT_EQ(grey_of(1.7F, 0, 0), 255);
    EXPECT_EQ(grey_of(-0.4F, 0, 0), 0);
    // NaN needs a defined result of dark, since converting a NaN to an integer is undefined
    // behaviour.
    EXPECT_EQ(grey_of(std::numeric_limits<float>::quiet_NaN(), 0, 8), 0);
    // Levels of one grey step each: n − 1.
    EXPECT_EQ(grey_of(0.5F, 0, 255), 127);
}

TEST(Edges, SkipHorizontalSidesAndCarryTheTurnOfTheSide) {
    // Counter-clockwise square (y up): the left side runs down (+1), the right up (−1).
    const std::vector<std::vector<Point>> rings{{{1, 1}, {5, 1}, {5, 3}, {1, 3}}, {{9, 9}}};
    const std::vector<Edge> edges = edges_of(rings);
    // Two sides of the square are horizontal and the one-point ring has no side with any height,
    // so only the two vertical sides remain.
    ASSERT_EQ(edges.size(), 2U);
    for (const Edge& e : edges) {
        EXPECT_EQ(e.y_min, 1.0F);
        EXPECT_EQ(e.y_max, 3.0F);
        EXPECT_EQ(e.slope, 0.0F);
        EXPECT_EQ(e.winding, e.x_at_y_min == 1.0F ? 1 : -1);
    }
}

TEST(Edges, AreSortedByTheirLowestY) {
    const std::vector<std::vector<Point>> rings{{{0, 5}, {4, 2}, {8, 7}}, {{0, -1}, {3, 0.5F}, {1, 0}}};
    const std::vector<Edge> edges = edges_of(rings);
    ASSERT_EQ(edges.size(), 6U);
    // The lowest y values are -1, -1, 0, 2, 2 and 5; equal neighbours are accepted, so the order
    // among them is left open.
    for (std::size_t i = 1; i < edges.size(); ++i) EXPECT_LE(edges[i - 1].y_min, edges[i].y_min);
    // The side from (0, 5) to (4, 2): low end (4, 2), slope −4 / 3.
    const auto it = std::find_if(edges.begin(), edges.end(), [](const Edge& e) { return e.y_max == 5.0F; });
    ASSERT_NE(it, edges.end());
    EXPECT_EQ(it->x_at_y_min, 4.0F);
    EXPECT_EQ(it->slope, -4.0F / 3.0F);
    EXPECT_EQ(it->winding, 1);
}

TEST(Sweep, CrossingsAtAScanLineAreSortedAndEndWithTheirEdge) {
    const std::vector<std::vector<Point>> rings{{{0, 0}, {8, 0}, {8, 4}, {0, 4}}, {{2, 1}, {2, 2}, {6, 2}, {6, 1}}};
    const std::vector<Edge> edges = edges_of(rings);
    Sweep sweep(edges);
    auto c = sweep.spans_at(1.5F);
    ASSERT_EQ(c.size(), 4U);
    EXPECT_EQ(c[0].x, 0.0F);
    EXPECT_EQ(c[1].x, 2.0F);
    EXPECT_EQ(c[2].x, 6.0F);
    EXPECT_EQ(c[3].x, 8.0F);
    EXPECT_EQ(c[0].winding + c[1].winding, 0);  // the clockwise hole cancels the outline
    // The exclusive end keeps a side that stops at a vertex and one that starts there from both
    // being counted at that y.
    c = sweep.spans_at(2.0F);  // y_max is exclusive
    EXPECT_EQ(c.size(), 2U);
}

TEST(TotalOrderKey, OrdersEveryFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Keys must rise strictly: -0.0 and 0.0 compare equal as floats yet need different keys, and
    // NaNs, which plain < cannot sort, go to the outer ends by sign.
    const std::vector<float> ordered{-nan, -inf, -2.0F, -1.0F, -0.0F, 0.0F, 1e-45F, 1.0F, inf, nan};
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        EXPECT_LT(total_order_key(ordered[i - 1]), total_order_key(ordered[i])) << i;
    }
}

TEST(EmitRow, SumsChangesFromTheLeftAndFillsGapsWithDark) {
    RunBuilder builder(30);
    std::vector<Change> coverage{{7, -1.0F}, {3, 0.5F}, {3, 0.5F}, {5, -0.75F}, {10, 0.25F}, {12, 9.0F}};
    coverage.reserve(16);
    // Emptying the list must keep its buffer, so that one list can serve row after row without
    // allocating again.
    const auto capacity = coverage.capacity();
    // Row 0 of a 10-wide panel: changes at 10 and 12 lie past the row's end.
    emit_row(coverage, 10, 0, 0, 0, builder);
    EXPECT_TRUE(coverage.empty());
    EXPECT_EQ(coverage.capacity(), capacity);
    // Sorted and summed, the coverage is 1 from x = 3, 0.25 from 5 and -0.75 from 7, which clamps
    // to dark until the row ends at 10.
    EXPECT_EQ(builder.runs(), (std::vector<LayerRun>{{3, 0}, {2, 255}, {2, 64}, {3, 0}}));
    // An empty list emits nothing; a later row starts after a dark gap.
    emit_row(coverage, 10, 10, 0, 0, builder);
    EXPECT_EQ(builder.emitted(), 10U);
    coverage = {{4, 1.0F}};
    emit_row(coverage, 10, 20, 0, 0, builder);
    // Row start 20 plus x = 4 gives pixel 24: the 14 dark pixels after pixel 10 join the 3 already
    // there to make 17, and full coverage then runs to the row's end at 30.
    EXPECT_EQ(builder.runs(), (std::vector<LayerRun>{{3, 0}, {2, 255}, {2, 64}, {17, 0}, {6, 255}}));
}

}  // namespace
