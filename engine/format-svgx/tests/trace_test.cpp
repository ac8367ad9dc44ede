/*
 * Checks how a layer's grey runs become closed outlines along pixel corners. Directed edge
 * segments are emitted row by row, and stitching joins them end to start into polylines; both
 * steps are tested alone as well as through trace(). The order of segments matters, since it
 * decides which way an outline turns where two shapes meet at a corner. Small shapes pin the exact
 * points, and random layers are checked against their masks by area, edge length and the even-odd
 * rule.
 */
#include "format_svgx/trace.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "svgx_testing.hpp"

namespace {

using core_raster::runs::LayerRuns;
using GreyRun = core_raster::runs::Run;
using format_svgx::trace::Corner;
using format_svgx::trace::Polyline;
using format_svgx::trace::Segment;
using format_svgx::trace::stitch;
using format_svgx::trace::trace;
using svgx_testing::lit_pixels;

// The shoelace sum, left undivided so that it stays an exact integer. The modulo adds the closing
// edge from the last point to the first, and the widening comes before the multiplication so that
// products do not overflow 32 bits. The sign gives the direction: (0, 0), (1, 0), (1, 1), (0, 1)
// sums to 0 + 1 + 1 + 0 = 2, and the reverse order gives -2.
std::int64_t twice_area(const Polyline& line) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const auto& p = line[k];
        const auto& q = line[(k + 1) % line.size()];
        sum += std::int64_t{p.x} * q.y - std::int64_t{p.y} * q.x;
    }
    return sum;
}

TEST(Trace, NothingLitGivesNoOutline) {
    EXPECT_TRUE(trace(LayerRuns{{GreyRun{12, 0}}, 4, 3}).polylines.empty());
    // Grey 127 still counts as dark, so a layer that is grey all over can have no outline.
    EXPECT_TRUE(trace(LayerRuns{{GreyRun{12, 127}}, 4, 3}).polylines.empty());
    // A zero-sized panel ignores every run.
    EXPECT_TRUE(trace(LayerRuns{{GreyRun{12, 255}}, 0, 3}).polylines.empty());
    EXPECT_TRUE(trace(LayerRuns{{GreyRun{12, 255}}, 4, 0}).polylines.empty());
}

// The comparison is exact, so the starting corner, the direction and the order of outlines are all
// fixed here. Points along a straight side are merged: the full panel of three rows has only its
// four corners.
TEST(Trace, ShapesFollowTheirCorners) {
    struct Case {
        const char* name;
        LayerRuns layer;
        std::vector<Polyline> expected;
    };
    // Runs are laid out row after row. On the panel 4 wide, 2 dark and 4 lit pixels light columns
    // 2 and 3 of row 0 and columns 0 and 1 of row 1, which meet only at (2, 1) and so give two
    // outlines. On the 2 × 2 panel one dark pixel leaves room for three, so the run of 100 is cut
    // to 3.
    const std::vector<Case> cases = {
        {"full panel", LayerRuns{{GreyRun{15, 255}}, 5, 3}, {{{0, 0}, {5, 0}, {5, 3}, {0, 3}}}},
        {"one pixel", lit_pixels(8, 9, {{3, 5}}), {{{3, 5}, {4, 5}, {4, 6}, {3, 6}}}},
        {"L shape", lit_pixels(3, 3, {{0, 0}, {0, 1}, {1, 1}}), {{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {0, 2}}}},
        {"square with a hole",
         lit_pixels(8, 6,
                    {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {2, 2}, {5, 2}, {2, 3}, {5, 3}, {2, 4}, {3, 4}, {4, 4}, {5, 4}}),
         {{{2, 1}, {6, 1}, {6, 5}, {2, 5}}, {{3, 2}, {3, 4}, {5, 4}, {5, 2}}}},
        {"corner-touching pixels",
         lit_pixels(3, 3, {{0, 0}, {1, 1}}),
         {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 1}, {2, 1}, {2, 2}, {1, 2}}}},
        {"greys 200 and 130 make one interval",
         LayerRuns{{GreyRun{1, 0}, GreyRun{2, 200}, GreyRun{2, 130}, GreyRun{1, 0}}, 6, 1},
         {{{1, 0}, {5, 0}, {5, 1}, {1, 1}}}},
        {"grey 127 splits it",
         LayerRuns{{GreyRun{1, 0}, GreyRun{2, 200}, GreyRun{1, 127}, GreyRun{2, 130}}, 6, 1},
         {{{1, 0}, {3, 0}, {3, 1}, {1, 1}}, {{4, 0}, {6, 0}, {6, 1}, {4, 1}}}},
        {"a run continues on the next row",
         LayerRuns{{GreyRun{2, 0}, GreyRun{4, 255}, GreyRun{2, 0}}, 4, 2},
         {{{2, 0}, {4, 0}, {4, 1}, {2, 1}}, {{0, 1}, {2, 1}, {2, 2}, {0, 2}}}},
        {"runs past the panel are cut",
         LayerRuns{{GreyRun{1, 0}, GreyRun{100, 255}}, 2, 2},
         {{{1, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1}, {1, 1}}}},
        {"zero-length runs light nothing",
         LayerRuns{{GreyRun{0, 255}, GreyRun{1, 0}, GreyRun{0, 255}, GreyRun{1, 255}}, 2, 1},
         {{{1, 0}, {2, 0}, {2, 1}, {1, 1}}}},
    };
    for (const auto& c : cases) {
        const auto out = trace(c.layer);
        EXPECT_EQ(out.width, c.layer.width) << c.name;
        EXPECT_EQ(out.height, c.layer.height) << c.name;
        EXPECT_EQ(out.polylines, c.expected) << c.name;
        for (const auto& line : out.polylines) {
            EXPECT_NE(twice_area(line), 0) << c.name;
        }
    }
}

TEST(Trace, OuterOutlinesTurnOneWayAndHolesTheOther) {
    // A 3 × 3 block without its middle pixel. The outer outline encloses 9 pixels and the hole
    // takes 1 away, so the signed sum is 2 × 8, twice the number of lit pixels.
    const auto out = trace(lit_pixels(5, 5, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}));
    ASSERT_EQ(out.polylines.size(), 2U);
    EXPECT_EQ(twice_area(out.polylines[0]), 2 * 9);
    EXPECT_EQ(twice_area(out.polylines[1]), -2 * 1);
}

TEST(Trace, SegmentsComeInEmissionOrder) {
    // Row 0: [0, 2); row 1: [1, 3).
    const auto segments = format_svgx::trace::segments_of(lit_pixels(3, 2, {{0, 0}, {1, 0}, {1, 1}, {2, 1}}));
    // Tops run right, right sides down, bottoms left and left sides up, which keeps the lit area
    // on the same side of a segment and lets one segment's end meet the next one's start. Between
    // x = 1 and x = 2 both rows are lit, so no segment is emitted there.
    const std::vector<Segment> expected = {
        {{0, 0}, {2, 0}},                    // row 0 top
        {{2, 0}, {2, 1}}, {{0, 1}, {0, 0}},  // row 0 sides
        {{1, 1}, {0, 1}},                    // row 0 bottom, the part row 1 leaves open
        {{2, 1}, {3, 1}},                    // row 1 top, the part row 0 leaves open
        {{3, 1}, {3, 2}}, {{1, 2}, {1, 1}},  // row 1 sides
        {{3, 2}, {1, 2}},                    // row 1 bottom
    };
    EXPECT_EQ(segments, expected);
}

TEST(Trace, StitchTakesTheEarlierSegmentAtASharedCorner) {
    // Two unit squares meeting at (1, 1): the walk round the first reaches (1, 1),
    // where the bottom edge of the upper square (emitted first) is taken, so the
    // upper square closes on its own.
    const std::vector<Segment> segments = {
        {{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{0, 1}, {0, 0}}, {{1, 1}, {0, 1}},
        {{1, 1}, {2, 1}}, {{2, 1}, {2, 2}}, {{1, 2}, {1, 1}}, {{2, 2}, {1, 2}},
    };
    const auto lines = stitch(segments);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], (Polyline{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    EXPECT_EQ(lines[1], (Polyline{{1, 1}, {2, 1}, {2, 2}, {1, 2}}));

    // Listed the other way round at the corner, the walk goes on round the second
    // square and passes (1, 1) twice.
    std::vector<Segment> swapped = segments;
    // Entries 3 and 4 are the two segments that start at (1, 1): the upper square's bottom edge
    // and the lower square's top edge. Swapping them changes only which one is found first.
    std::swap(swapped[3], swapped[4]);
    const auto one = stitch(swapped);
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0], (Polyline{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}));
}

TEST(Trace, StitchDropsOpenAndTinyPieces) {
    // An open chain of three points, and a lone segment.
    EXPECT_TRUE(stitch({{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}}).empty());
    EXPECT_TRUE(stitch({{{4, 4}, {5, 4}}}).empty());
    EXPECT_TRUE(stitch({}).empty());
}

// Every pixel's centre is inside an odd number of outlines exactly when it is lit
// (the even-odd rule the document's path uses), and the outlines add up to the lit
// area and to the length of the lit pixels' exposed sides.
TEST(Trace, RandomLayersAreOutlinedExactly) {
    std::mt19937 rng(20240531);
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t w = std::uniform_int_distribution<std::uint32_t>(1, 17)(rng);
        const std::uint32_t h = std::uniform_int_distribution<std::uint32_t>(1, 13)(rng);
        const LayerRuns layer = svgx_testing::random_hard_layer(rng, w, h);
        const auto mask = layer.to_mask();
        // Positions outside the panel count as dark, which makes the panel's border an exposed
        // side. The range checks come first so that the index is valid, and the signed type allows
        // x - 1 and y - 1 to be -1.
        const auto lit = [&](std::int64_t x, std::int64_t y) {
            return x >= 0 && y >= 0 && x < w && y < h && mask.pixels[static_cast<std::size_t>(y * w + x)] >= 128;
        };
        const auto out = trace(layer);

        std::int64_t area = 0;
        std::int64_t length = 0;
        for (const auto& line : out.polylines) {
            // An outline made of horizontal and vertical edges needs at least four corners.
            ASSERT_GT(line.size(), 3U);
            // Holes turn the other way and subtract themselves, so the total is twice the lit
            // area.
            area += twice_area(line);
            for (std::size_t k = 0; k < line.size(); ++k) {
                const auto& p = line[k];
                const auto& q = line[(k + 1) % line.size()];
                // Exactly one coordinate may differ. This rules out slanted edges as well as
                // repeated points, for which both comparisons would be true.
                ASSERT_TRUE((p.x == q.x) != (p.y == q.y)) << "round " << round;
                length += std::abs(std::int64_t{p.x} - q.x) + std::abs(std::int64_t{p.y} - q.y);
            }
        }
        std::int64_t lit_count = 0;
        std::int64_t exposed = 0;
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                if (!lit(x, y)) continue;
                ++lit_count;
                // A side is exposed when its neighbour is dark. A lone pixel adds 4, and two side
                // by side add 3 each, which is the perimeter 6 of their common outline.
                exposed += !lit(x - 1, y) + !lit(x + 1, y) + !lit(x, y - 1) + !lit(x, y + 1);
            }
        }
        EXPECT_EQ(area, 2 * lit_count) << "round " << round;
        EXPECT_EQ(length, exposed) << "round " << round;

        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // Crossings of the ray from the centre towards +x.
                int crossings = 0;
                for (const auto& line : out.polylines) {
                    for (std::size_t k = 0; k < line.size(); ++k) {
                        const auto& p = line[k];
                        const auto& q = line[(k + 1) % line.size()];
                        // Only vertical edges can cross a horizontal ray. The centre lies at x +
                        // 0.5, so an edge on a whole number is to its right exactly when p.x > x.
                        // The row test includes the upper end and leaves out the lower one, so an
                        // edge from y = 1 to y = 3 counts for rows 1 and 2 only.
                        if (p.x == q.x && p.x > x && std::min(p.y, q.y) <= y && y < std::max(p.y, q.y)) ++crossings;
                    }
                }
                EXPECT_EQ(crossings % 2 == 1, lit(x, y)) << "round " << round << " pixel " << x << "," << y;
            }
        }
    }
}

}  // namespace
