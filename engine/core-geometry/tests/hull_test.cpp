/*
 * Checks convex_hull against hand-written outlines and fitting_turn against boxes of a given width
 * and depth. Hulls are compared point by point, so the starting corner and the counter-clockwise
 * order count as part of the result. Turns are compared exactly where the answer is a known
 * constant; elsewhere turned_fits rotates the points on its own and measures their extents, so
 * that any valid answer can be accepted.
 */
#include "core_geometry/hull.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using core_geometry::hull::convex_hull;
using core_geometry::hull::fitting_turn;
using core_geometry::hull::Point;

using Points = std::vector<Point>;

TEST(ConvexHull, SimpleSets) {
    struct Case {
        const char* what;
        Points in;
        Points hull;
    };
    // The expected hulls start at the point of least x, and of least y among equals, then run
    // counter-clockwise. The clockwise square therefore comes back as (0, 0), (10, 0), (10, 10),
    // (0, 10).
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one point", {{3, 4}}, {{3, 4}}},
        {"two points, sorted", {{3, 1}, {1, 2}}, {{1, 2}, {3, 1}}},
        {"a square and its centre", {{10, 10}, {0, 10}, {5, 5}, {10, 0}, {0, 0}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"a clockwise square", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"a hexagon with inner points",
         {{0, 0}, {2, 0}, {1, 2}, {0.5F, 0.5F}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -2}, {-1.9F, 0}},
         {{-2, 0}, {-1, -2}, {1, -2}, {2, 0}, {1, 2}, {-1, 2}}},
        {"the lowest of a vertical edge starts", {{0, 5}, {3, 3}, {0, 1}}, {{0, 1}, {3, 3}, {0, 5}}},
        {"three collinear points give the ends", {{1, 1}, {2, 2}, {0, 0}}, {{0, 0}, {2, 2}}},
        {"points on an edge are dropped", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}},
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        // (10 - 0) * (0 - 0) - (-0.00001 - 0) * (10 - 0) = 0.0001: not a strict left turn.
        {"a corner bent by a hair is dropped", {{0, 0}, {5, -0.00001F}, {10, 0}, {5, 5}}, {{0, 0}, {10, 0}, {5, 5}}},
        {"points 0.00005 apart are one", {{0.00005F, 0}, {0, 0}, {10, 0}, {0, 10}}, {{0, 0}, {10, 0}, {0, 10}}},
        {"two near points are one point", {{1, 1}, {1.00005F, 1}}, {{1, 1}}},
        {"-0 sorts before +0", {{0.0F, 1}, {-0.0F, 0}, {1, 0}}, {{-0.0F, 0}, {1, 0}, {0.0F, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Points hull = convex_hull(c.in);
        // Stops the test on a size mismatch, since the loop below indexes both lists by the hull's
        // length.
        ASSERT_EQ(hull.size(), c.hull.size());
        for (std::size_t i = 0; i < hull.size(); ++i) {
            // -0 and +0 compare equal, so only the sign bit can tell which of the two was kept.
            EXPECT_EQ(std::signbit(hull[i][0]), std::signbit(c.hull[i][0])) << i;
            EXPECT_EQ(hull[i], c.hull[i]) << i;
        }
    }
}

// The extents of the points turned by `angle`, as the fitting test takes them.
bool turned_fits(const Points& points, float angle, float width, float depth) {
    // Starting from inverted infinities lets the first point set all four bounds. With no points
    // both differences are minus infinity, so an empty set fits any box.
    float lo_x = INFINITY;
    float hi_x = -INFINITY;
    float lo_y = INFINITY;
    float hi_y = -INFINITY;
    for (const Point& p : points) {
        const float x = p[0] * std::cos(angle) - p[1] * std::sin(angle);
        const float y = p[0] * std::sin(angle) + p[1] * std::cos(angle);
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
    }
    return hi_x - lo_x <= width + 0.001F && hi_y - lo_y <= depth + 0.001F;
}

TEST(FittingTurn, Table) {
    const Points rect{{0, 0}, {10, 0}, {10, 2}, {0, 2}};
    const Points square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    struct Case {
        const char* what;
        Points points;
        float width;
        float depth;
        // Empty when no turn makes the points fit; a turn of 0 means they fit as they stand.
        std::optional<float> turn;
    };
    const std::vector<Case> cases = {
        {"no points", {}, 0, 0, 0.0F},
        {"one point", {{7, -3}}, 0, 0, 0.0F},
        // The end of the first interval, tested before any computed turn.
        {"a rectangle turned upright", rect, 3, 11, 1.5707964F},
        {"a rectangle that fits", rect, 11, 3, 0.0F},
        {"a rectangle that fits only just", rect, 10.001F, 2.0F, 0.0F},
        // Turned by 45 degrees it spans 12 / sqrt(2) = 8.49 both ways, its least.
        {"a rectangle too long at every turn", rect, 8, 8, std::nullopt},
        {"a square in a smaller one", square, 9, 9, std::nullopt},
        {"a square within the slack", square, 10.0005F, 10.0005F, 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the optionals exactly: both empty, or both holding the same float. The upright
        // case must give 1.5707964 itself, where the 10 x 2 rectangle spans 2 x 10 and so fits 3 x
        // 11.
        EXPECT_EQ(fitting_turn(c.points, c.width, c.depth), c.turn);
    }
}

TEST(FittingTurn, FirstTurnAtWhichTheWidthReachesTheLimit) {
    // A 12 x 1 rectangle in a 10 x 10 square: its turned width 12 cos t + sin t equals
    // 10 at t = atan(1 / 12) + acos(10 / sqrt(145)) = 0.674.
    const Points rect{{0, 0}, {12, 0}, {12, 1}, {0, 1}};
    const std::optional<float> turn = fitting_turn(rect, 10, 10);
    ASSERT_TRUE(turn.has_value());
    // 12 cos t + sin t is sqrt(145) * cos(t - atan(1 / 12)); setting that to 10 and solving for t
    // gives this sum, about 0.083 + 0.591.
    const double expected = std::atan(1.0 / 12.0) + std::acos(10.0 / std::sqrt(145.0));
    EXPECT_NEAR(*turn, expected, 1e-5);
    EXPECT_TRUE(turned_fits(rect, *turn, 10, 10));
    // Shows that the turn is the first that fits. The width shrinks by about 6.7 per radian here,
    // so 0.001 earlier it is some 0.0067 too wide, more than the 0.001 slack of turned_fits.
    EXPECT_FALSE(turned_fits(rect, *turn - 0.001F, 10, 10));
}

TEST(FittingTurn, AnswerFitsAndLiesInTheHalfTurn) {
    // The 12 x 1 rectangle first turned by various angles, then fitted into 10 x 10;
    // any answer must make it fit and lie in (-pi/2, pi/2].
    const Points base{{-6, -0.5F}, {6, -0.5F}, {6, 0.5F}, {-6, 0.5F}};
    bool negative = false;
    for (int k = -12; k <= 12; ++k) {
        // Runs from -1.56 to 1.56, just short of a quarter turn either way. At 0.78 the rectangle
        // already fits, as its tilt lies between 0.674 and 0.896.
        const float beta = static_cast<float>(k) * 0.13F;
        SCOPED_TRACE(beta);
        Points turned;
        for (const Point& p : base) {
            turned.push_back(
                {p[0] * std::cos(beta) - p[1] * std::sin(beta), p[0] * std::sin(beta) + p[1] * std::cos(beta)});
        }
        const std::optional<float> turn = fitting_turn(turned, 10, 10);
        ASSERT_TRUE(turn.has_value());
        // The lower end is excluded and the upper one allowed, so two turns half a circle apart,
        // which give the same extents, cannot both be answers.
        EXPECT_GT(*turn, -1.5707964F);
        EXPECT_LE(*turn, 1.5707964F);
        EXPECT_TRUE(turned_fits(turned, *turn, 10, 10));
        negative = negative || *turn < 0.0F;
    }
    // Makes sure the sweep reached answers below 0; otherwise the lower bound above would hold
    // without being tested.
    EXPECT_TRUE(negative);
}

}  // namespace
