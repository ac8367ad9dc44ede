/*
 * Checks polygon offsetting and the union of overlapping contours against areas and corners worked
 * out by hand. Small builders make counter-clockwise outer loops and clockwise holes, and
 * measuring helpers reduce a result to turn angles, arc spans, distances and signed areas. In
 * offset_contours the second argument moves holes and the third moves outer loops, and a positive
 * value adds material in both cases. Corners are rounded where the outline moves away from them
 * and stay sharp where it moves inward. Later tests cover untouched, degenerate and refused input,
 * then covered_pieces.
 */
#include "core_slicer/offset.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/testing.hpp"

namespace {

using core_slicer::contour::Contour;
using core_slicer::contour::Point;
using core_slicer::contour::covered_area;
using core_slicer::contour::doubled_signed_area;
using core_slicer::offset::covered_pieces;
using core_slicer::offset::MAX_ARC_TURN_RAD;
using core_slicer::offset::offset_contours;
using core_slicer::offset::Piece;

constexpr double PI = std::numbers::pi;

Contour square(float x0, float y0, float x1, float y1) {
    return {.points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, .hole = false};
}

// Clockwise, the reverse of square, because the winding and not the flag decides what
// covered_pieces treats as empty.
Contour hole(float x0, float y0, float x1, float y1) {
    return {.points = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}, .hole = true};
}

// Positive for counter-clockwise loops and negative for clockwise ones, so tests negate it to get
// the size of a hole.
double area_of(const std::vector<Point>& points) { return 0.5 * doubled_signed_area(points); }

// The largest change of direction between neighbouring edges of a closed path, and the
// sum of all changes (2 pi for a convex counter-clockwise loop).
std::pair<double, double> turns(const std::vector<Point>& p) {
    double largest = 0.0;
    double total = 0.0;
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Adding n before the modulo keeps the unsigned index from wrapping when i is 0; the first
        // point's predecessor is then the last point.
        const Point a = p[(i + n - 1) % n];
        const Point b = p[i];
        const Point c = p[(i + 1) % n];
        const double ux = static_cast<double>(b.x) - a.x;
        const double uy = static_cast<double>(b.y) - a.y;
        const double vx = static_cast<double>(c.x) - b.x;
        const double vy = static_cast<double>(c.y) - b.y;
        // atan2 of cross and dot product gives the signed turn without normalising the edges: left
        // turns are positive, right turns negative.
        const double turn = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        largest = std::max(largest, std::fabs(turn));
        total += turn;
    }
    return {largest, total};
}

// The largest angle an arc piece spans: a piece whose two ends lie at distance r from
// the same corner of the original outline is part of that corner's arc.
double largest_arc_piece(const std::vector<Point>& out, const std::vector<Point>& corners, double r) {
    // Linear search for the corner closest to p; on a tie the strict comparison keeps the lower
    // index.
    auto nearest = [&](Point p) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < corners.size(); ++i) {
            if (std::hypot(p.x - corners[i].x, p.y - corners[i].y) <
                std::hypot(p.x - corners[best].x, p.y - corners[best].y)) {
                best = i;
            }
        }
        return corners[best];
    };
    double largest = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Point p = out[i];
        const Point q = out[(i + 1) % out.size()];
        const Point c = nearest(p);
        const double px = static_cast<double>(p.x) - c.x;
        const double py = static_cast<double>(p.y) - c.y;
        const double qx = static_cast<double>(q.x) - c.x;
        const double qy = static_cast<double>(q.y) - c.y;
        // Skips straight sides. On a 10 mm square grown by 1, the side from (0, -1) to (10, -1)
        // starts at distance 1 from corner (0, 0) but ends about 10.05 away from it. If no edge
        // qualifies the result stays 0, which is why callers also check that it is above 0.
        if (std::fabs(std::hypot(px, py) - r) > 1e-4 || std::fabs(std::hypot(qx, qy) - r) > 1e-4) continue;
        largest = std::max(largest, std::fabs(std::atan2(px * qy - py * qx, px * qx + py * qy)));
    }
    return largest;
}

// How far a point lies outside the rectangle [x0, x1] x [y0, y1].
double distance_outside(Point p, double x0, double y0, double x1, double y1) {
    // The 0.0 entry wins while p.x is between x0 and x1. For the square from 0 to 10, the point
    // (13, 14) gives dx 3 and dy 4, so a distance of 5.
    const double dx = std::max({x0 - p.x, 0.0, p.x - x1});
    const double dy = std::max({y0 - p.y, 0.0, p.y - y1});
    return std::hypot(dx, dy);
}

// The four corners in some rotation of the list.
void expect_rectangle(const std::vector<Point>& p, std::vector<Point> corners) {
    // A failed fatal assertion returns from this helper only; the calling test carries on.
    ASSERT_EQ(p.size(), 4U);
    const auto start = std::find(p.begin(), p.end(), corners[0]);
    ASSERT_NE(start, p.end()) << "no corner at " << corners[0].x << ", " << corners[0].y;
    // Rotates the path to begin at corners[0], so the starting vertex does not matter. The
    // comparison is exact and in order, so a reversed winding fails.
    std::vector<Point> rotated(start, p.end());
    rotated.insert(rotated.end(), p.begin(), start);
    EXPECT_EQ(rotated, corners);
}

TEST(OffsetContours, GrowsASquareWithRoundCorners) {
    // Arc of radius r in pieces of at most MAX_ARC_TURN_RAD: at most this much of the
    // true circle's area is missing.
    const double missing = PI * (1.0 - std::sin(MAX_ARC_TURN_RAD) / MAX_ARC_TURN_RAD);
    for (const float r : {0.01F, 1.0F, 5.0F}) {
        SCOPED_TRACE(r);
        const std::vector<Contour> in{square(0, 0, 10, 10)};
        const auto out = offset_contours(in, 0.0F, r);
        ASSERT_EQ(out.size(), 1U);
        EXPECT_FALSE(out[0].hole);
        for (const Point& p : out[0].points) {
            // Vertices on the arcs sit on the true circle and those on the sides are pushed out by
            // r, so all are the same distance from the square.
            EXPECT_NEAR(distance_outside(p, 0, 0, 10, 10), r, 2e-6) << p.x << ", " << p.y;
        }
        const auto [largest, total] = turns(out[0].points);
        // A sum of one full positive turn means the loop runs counter-clockwise and goes round
        // once.
        EXPECT_NEAR(total, 2.0 * PI, 1e-9);
        // Guards the next check, which would pass on 0 if no arc pieces were found.
        EXPECT_GT(largest_arc_piece(out[0].points, in[0].points, r), 0.0);
        EXPECT_LE(largest_arc_piece(out[0].points, in[0].points, r), MAX_ARC_TURN_RAD);
        // By hand: the square, four sides pushed out by r, four quarter circles.
        const double full = 100.0 + 4.0 * 10.0 * r + PI * r * r;
        const double area = area_of(out[0].points);
        EXPECT_LE(area, full + 1e-3);
        EXPECT_GE(area, full - missing * r * r - 1e-3);
        // Square corners would add 4 * r * r instead of PI * r * r: for r = 1 that is 144 against
        // about 143.14.
        EXPECT_LT(area, 100.0 + 4.0 * 10.0 * r + 4.0 * r * r);  // not square corners
    }
}

TEST(OffsetContours, ArcPiecesStayShortAtShallowCorners) {
    // Every corner of a regular 49-gon turns by about 7.35 degrees: one 5-degree piece
    // is too few and two are enough only when the join is not rounded to one piece.
    Contour polygon;
    for (int i = 0; i < 49; ++i) {
        const double a = 2.0 * PI * i / 49;
        polygon.points.push_back({static_cast<float>(10.0 * std::cos(a)), static_cast<float>(10.0 * std::sin(a))});
    }
    for (const float r : {0.5F, 2.0F}) {
        SCOPED_TRACE(r);
        const auto out = offset_contours(std::vector<Contour>{polygon}, 0.0F, r);
        ASSERT_EQ(out.size(), 1U);
        const auto [largest, total] = turns(out[0].points);
        EXPECT_NEAR(total, 2.0 * PI, 1e-9);
        EXPECT_GT(largest_arc_piece(out[0].points, polygon.points, r), 0.0);
        // A single piece per corner would span the full 7.35 degrees and fail; split in two, each
        // spans about 3.67.
        EXPECT_LE(largest_arc_piece(out[0].points, polygon.points, r), MAX_ARC_TURN_RAD);
    }
}

TEST(OffsetContours, HolesMoveTheOtherWay) {
    const std::vector<Contour> in{square(0, 0, 10, 10), hole(3, 3, 7, 7)};
    {
        SCOPED_TRACE("material grows: the hole shrinks with sharp corners");
        const auto out = offset_contours(in, 1.0F, 1.0F);
        ASSERT_EQ(out.size(), 2U);
        EXPECT_FALSE(out[0].hole);
        // The 10 by 10 square gains four 10 by 1 strips and four quarter circles of radius 1: 100
        // + 40 + PI.
        EXPECT_NEAR(area_of(out[0].points), 140.0 + PI, 3e-3);
        EXPECT_TRUE(out[1].hole);
        // Each side of the 4 by 4 hole moves inward by 1, leaving 2 by 2. The corners are listed
        // clockwise, as the hole winds.
        expect_rectangle(out[1].points, {{4, 4}, {4, 6}, {6, 6}, {6, 4}});
    }
    {
        SCOPED_TRACE("the hole closes");
        // The hole is 4 wide, so moving each side in by 3 leaves nothing of it.
        const auto out = offset_contours(in, 3.0F, 1.0F);
        ASSERT_EQ(out.size(), 1U);
        EXPECT_FALSE(out[0].hole);
    }
    {
        SCOPED_TRACE("material shrinks into the hole, rounding its corners; the outer stays");
        const auto out = offset_contours(in, -1.0F, 0.0F);
        ASSERT_EQ(out.size(), 2U);
        expect_rectangle(out[0].points, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
        EXPECT_TRUE(out[1].hole);
        // The hole gains four 4 by 1 strips and four quarter circles: 16 + 16 + PI. Its signed
        // area is negative, hence the minus.
        EXPECT_NEAR(-area_of(out[1].points), 32.0 + PI, 3e-3);
        for (const Point& p : out[1].points) EXPECT_NEAR(distance_outside(p, 3, 3, 7, 7), 1.0, 2e-6);
    }
}

TEST(OffsetContours, ShrinkingRemovesThinWallsAndGrowingMergesNeighbours) {
    const std::vector<Contour> wall{square(0, 0, 10, 1)};
    // The wall is 1 mm thick and loses 0.6 from both sides, more than it has. At 0.25 a side, 0.5
    // mm remains, and quarters are exact in float, so the corners can be compared exactly.
    EXPECT_TRUE(offset_contours(wall, 0.0F, -0.6F).empty());
    const auto thinner = offset_contours(wall, 0.0F, -0.25F);
    ASSERT_EQ(thinner.size(), 1U);
    expect_rectangle(thinner[0].points, {{0.25F, 0.25F}, {9.75F, 0.25F}, {9.75F, 0.75F}, {0.25F, 0.75F}});

    const std::vector<Contour> pair{square(0, 0, 4, 4), square(5, 0, 9, 4)};
    // The gap between the squares is 1 mm. Growing both by 0.4 leaves 0.2 of it open; growing by
    // 0.6 closes it and the outlines become one.
    EXPECT_EQ(offset_contours(pair, 0.0F, 0.4F).size(), 2U);
    const auto merged = offset_contours(pair, 0.0F, 0.6F);
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_FALSE(merged[0].hole);
}

TEST(OffsetContours, TinyDistancesReturnTheInputUntouched) {
    // A two-point contour and a flag that disagrees with the winding come back as given.
    const std::vector<Contour> in{{.points = {{0, 0}, {1, 0}}, .hole = true}, square(0, 0, 2, 2),
                                  {.points = {{5, 5}, {6, 5}, {6, 6}}, .hole = true}};
    // Both distances are below the threshold in magnitude, whatever their sign. The comparison
    // covers points, order and flags.
    EXPECT_EQ(offset_contours(in, 0.00005F, -0.00005F), in);
    // At 1e-4 the polygon work runs: degenerate contours go, flags follow the winding.
    const auto worked = offset_contours(in, 1e-4F, 0.0F);
    // One distance reaching the threshold is enough. The two-point contour is dropped, and the
    // triangle flagged as a hole winds counter-clockwise, so it comes back as an outer loop.
    ASSERT_EQ(worked.size(), 2U);
    EXPECT_FALSE(worked[0].hole);
    EXPECT_FALSE(worked[1].hole);
}

TEST(OffsetContours, EmptyAndDegenerateInput) {
    EXPECT_TRUE(offset_contours({}, 1.0F, 1.0F).empty());
    EXPECT_TRUE(covered_pieces({}).empty());
    // Three points on one line and a contour without points: neither encloses area, so even
    // growing by 1 produces no outline.
    const std::vector<Contour> flat{{.points = {{0, 0}, {1, 1}, {2, 2}}, .hole = false}, Contour{}};
    EXPECT_TRUE(offset_contours(flat, 1.0F, 1.0F).empty());
    EXPECT_TRUE(covered_pieces(flat).empty());
}

TEST(OffsetContours, SameResultInEveryArena) {
    std::vector<Contour> in;
    // The squares are 2.5 wide and start every 3, so the gaps are 0.5. Growing by 0.3 a side
    // overlaps neighbours, while covered_pieces still sees eight separate squares, each of a
    // different height.
    for (int i = 0; i < 8; ++i) in.push_back(square(i * 3.0F, 0, i * 3.0F + 2.5F, 2.5F + i));
    const auto [one, many] = core_base::testing::in_one_and_many([&] {
        return std::pair(offset_contours(in, 0.3F, 0.3F), covered_pieces(in));
    });
    // Exact equality, so the order of contours and points must match as well as the shapes.
    EXPECT_EQ(one, many);
}

TEST(OffsetBounds, OutOfRangeInputIsLoggedAndRefused) {
    // The installed logger is shared state: the three calls must run between this install and the
    // one that puts stderr output back. Records are copied out first, and assertions come after
    // the restore, because a fatal one returns early and would leave the capturing sink in place
    // for later tests.
    auto sink = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(sink, core_base::log::Filter::level(core_base::log::Level::info));
    const std::vector<Contour> nan{{.points = {{0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {1, 1}}}};
    const std::vector<Contour> fine{square(0, 0, 1, 1)};
    const auto offset_nan = offset_contours(nan, 1.0F, 1.0F);
    const auto offset_far = offset_contours(fine, 0.0F, 2e18F);  // widened past 2^60
    const auto pieces_nan = covered_pieces(nan);
    const auto records = sink->records();
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_EQ(offset_nan.size(), 1U);
    EXPECT_EQ(offset_nan[0].points.size(), 3U);
    // NaN never equals itself, so the returned contour cannot be compared with the input as a
    // whole.
    EXPECT_TRUE(std::isnan(offset_nan[0].points[1].x));
    // A refused offset hands back its input, while a refused covered_pieces call returns no
    // pieces.
    EXPECT_EQ(offset_far, fine);
    EXPECT_TRUE(pieces_nan.empty());
    // One record per refused call, in call order; the two functions use different messages.
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].target, "core_slicer::offset");
    EXPECT_EQ(records[0].level, core_base::log::Level::warn);
    EXPECT_EQ(records[0].message, "Invalid offset bounds");
    EXPECT_EQ(records[1].message, "Invalid offset bounds");
    EXPECT_EQ(records[2].message, "Invalid adapter bounds");
}

TEST(CoveredPieces, OverlapsAreCoveredOnce) {
    const auto one = covered_pieces(std::vector<Contour>{square(0, 0, 4, 4), square(2, 2, 6, 6)});
    ASSERT_EQ(one.size(), 1U);
    ASSERT_EQ(one[0].size(), 1U);
    // Three free corners from each square plus the two points where the outlines cross. The area
    // is 16 + 16 - 4, the shared 2 by 2 patch being counted once.
    EXPECT_EQ(one[0][0].size(), 8U);
    EXPECT_DOUBLE_EQ(area_of(one[0][0]), 28.0);

    const auto two = covered_pieces(std::vector<Contour>{square(0, 0, 4, 4), square(5, 0, 9, 4)});
    ASSERT_EQ(two.size(), 2U);
    EXPECT_EQ(two[0].size(), 1U);
    EXPECT_EQ(two[1].size(), 1U);
}

TEST(CoveredPieces, OrientationDecidesWhatIsInside) {
    const auto holed = covered_pieces(std::vector<Contour>{square(0, 0, 10, 10), hole(3, 3, 7, 7)});
    ASSERT_EQ(holed.size(), 1U);
    // A piece lists its outer path first and its hole after it, told apart by the sign of the
    // area.
    ASSERT_EQ(holed[0].size(), 2U);
    EXPECT_DOUBLE_EQ(area_of(holed[0][0]), 100.0);
    EXPECT_DOUBLE_EQ(area_of(holed[0][1]), -16.0);

    // The same inner square counter-clockwise is covered twice, which is covered.
    const auto twice = covered_pieces(std::vector<Contour>{square(0, 0, 10, 10), square(3, 3, 7, 7)});
    ASSERT_EQ(twice.size(), 1U);
    ASSERT_EQ(twice[0].size(), 1U);
    expect_rectangle(twice[0][0], {{0, 0}, {10, 0}, {10, 10}, {0, 10}});

    // The hole flag is not read: a clockwise loop flagged as outer is still a hole.
    Contour unflagged = hole(3, 3, 7, 7);
    unflagged.hole = false;
    EXPECT_EQ(covered_pieces(std::vector<Contour>{square(0, 0, 10, 10), unflagged}), holed);

    // An island inside a hole is a piece of its own.
    const auto island =
        covered_pieces(std::vector<Contour>{square(0, 0, 10, 10), hole(2, 2, 8, 8), square(4, 4, 6, 6)});
    ASSERT_EQ(island.size(), 2U);
    double total = 0.0;
    // Sums signed areas over all paths, so the check does not rely on the order of the two pieces.
    for (const Piece& piece : island) {
        for (const auto& path : piece) total += area_of(path);
    }
    EXPECT_DOUBLE_EQ(total, 100.0 - 36.0 + 4.0);
}

TEST(CoveredPieces, RepeatedAndCollinearPointsGo) {
    // A 10 mm square with extra points on its sides, one of them repeated. They add no shape, so
    // four corners must remain.
    const Contour busy{.points = {{0, 0}, {2.5F, 0}, {5, 0}, {5, 0}, {10, 0}, {10, 4}, {10, 10}, {0, 10}, {0, 0.5F}},
                       .hole = false};
    const auto pieces = covered_pieces(std::vector<Contour>{busy});
    ASSERT_EQ(pieces.size(), 1U);
    ASSERT_EQ(pieces[0].size(), 1U);
    expect_rectangle(pieces[0][0], {{0, 0}, {10, 0}, {10, 10}, {0, 10}});

    const auto grown = offset_contours(std::vector<Contour>{busy}, 0.0F, -1.0F);
    ASSERT_EQ(grown.size(), 1U);
    // Inset by 1 on each side the square is 8 by 8, hence 64; leftover points on the sides would
    // break the four-corner check.
    expect_rectangle(grown[0].points, {{1, 1}, {9, 1}, {9, 9}, {1, 9}});
    EXPECT_FLOAT_EQ(covered_area(grown), 64.0F);
}

}  // namespace
