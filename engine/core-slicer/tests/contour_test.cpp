/*
 * Checks the area of closed outlines: the signed doubled area of one point list, its exact
 * rounding, and the area a set of outlines covers once holes are taken out.
 */
#include "core_slicer/contour.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace {

using core_slicer::contour::Contour;
using core_slicer::contour::covered_area;
using core_slicer::contour::doubled_signed_area;
using core_slicer::contour::Point;

TEST(SignedArea, CountsCounterClockwisePositiveAndClockwiseNegative) {
    const std::vector<Point> ccw{{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    const std::vector<Point> cw{{0, 0}, {0, 3}, {4, 3}, {4, 0}};
    EXPECT_EQ(doubled_signed_area(ccw), 24.0F);
    EXPECT_EQ(doubled_signed_area(cw), -24.0F);
    // No points give 0 rather than an error.
    EXPECT_EQ(doubled_signed_area({}), 0.0F);
}

TEST(SignedArea, FusesEachTermIntoOneRounding) {
    // Worked out in exact arithmetic: with one rounding per term the doubled area is
    // 6.574095726013184 (bits 0x40D25EFE); rounding the product first would give
    // 6.5740966796875.
    const std::vector<Point> triangle{{2.956F, 3.285F}, {0.938F, 2.422F}, {3.872F, 0.419F}};
    const float area = doubled_signed_area(triangle);
    // Compares the bits, since the two ways of rounding differ by less than 0.000001 here.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(area), 1087528702U);
    EXPECT_NE(area, 6.5740966796875F);
}

// The outer square covers 8 x 8 = 64 and the clockwise hole 4 x 4 = 16, which leaves 48.
TEST(SignedArea, CoveredAreaSubtractsHoles) {
    const std::vector<Contour> ring{
        {{{0, 0}, {8, 0}, {8, 8}, {0, 8}}, false},
        {{{2, 2}, {2, 6}, {6, 6}, {6, 2}}, true},
    };
    EXPECT_EQ(covered_area(ring), 48.0F);
    EXPECT_EQ(covered_area({}), 0.0F);
}

}  // namespace
