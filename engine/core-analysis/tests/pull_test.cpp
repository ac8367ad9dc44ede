/*
 * Checks the pull of a region against a hand-worked disc, then feeds disc pulls back through the
 * inverse to recover their diameters.
 */
#include "core_analysis/pull.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using core_analysis::pull::equivalent_disc_mm;

TEST(Pull, DiscOfTenMillimetres) {
    // π × 5² × (0.00195 + 0.0002847 × 5 / 2)
    const double pull = core_analysis::pull::of_disc(10);
    EXPECT_NEAR(pull, 0.20905, 5e-6);
    const double area = std::numbers::pi * 25;
    // The second argument is the disc's polar second moment, area × r² / 2 with r = 5.
    EXPECT_DOUBLE_EQ(core_analysis::pull::of(area, area * 25 / 2), pull);
}

TEST(Pull, DegenerateRegions) {
    EXPECT_EQ(core_analysis::pull::of(0, 5), 0);
    EXPECT_EQ(core_analysis::pull::of(-1, 5), 0);
    // A region without spread pulls with the adhesion term alone.
    EXPECT_DOUBLE_EQ(core_analysis::pull::of(4, 0), 4 * 0.00195);
}

TEST(Pull, EquivalentDiscInvertsThePull) {
    EXPECT_NEAR(equivalent_disc_mm(core_analysis::pull::of_disc(10)), 10, 1e-9);
    // Rounding shifts this pull by up to 5e-6; at about 0.047 per mm of diameter that moves the
    // result some 1e-4 mm, hence the looser tolerance.
    EXPECT_NEAR(equivalent_disc_mm(0.20905), 10, 1e-3);
    // Below and above the first bound of 1 mm.
    for (const double d : {0.01, 0.5, 1.0, 3.7, 250.0}) {
        SCOPED_TRACE(d);
        EXPECT_NEAR(equivalent_disc_mm(core_analysis::pull::of_disc(d)), d, 1e-9 * d + 1e-12);
    }
    EXPECT_EQ(equivalent_disc_mm(0), 0);
    EXPECT_EQ(equivalent_disc_mm(-3), 0);
}

}  // namespace
