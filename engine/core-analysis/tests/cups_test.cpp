#include "core_analysis/cups.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core_analysis/layer.hpp"
#include "picture.hpp"

namespace {

using core_analysis::cups::Below;
using core_analysis::cups::Cup;
using core_analysis::cups::Holes;
using core_analysis::cups::track;
using core_analysis::layer::cure;
using core_analysis::layer::Cured;
using core_raster::runs::LayerRuns;

Holes holes_of(const LayerRuns& runs) { return cure(runs, 1, 1).holes; }

TEST(HolesOf, EnclosedDarkRegionsOnly) {
    struct Case {
        const char* name;
        LayerRuns runs;
        std::vector<std::uint64_t> pixels;  // per hole
    };
    const Case cases[] = {
        {"ring", picture::draw({".....", ".###.", ".#.#.", ".###.", "....."}), {1}},
        {"U open upwards", picture::draw({".....", ".#.#.", ".#.#.", ".###.", "....."}), {}},
        {"U open sideways", picture::draw({"......", ".####.", ".#....", ".####.", "......"}), {}},
        // A gap in row 0 or in the last row is never part of a hole.
        {"ring cut by the top edge", picture::draw({".#.#.", ".#.#.", ".###.", "....."}), {}},
        {"ring cut by the bottom edge", picture::draw({".....", ".###.", ".#.#.", ".#.#."}), {}},
        {"ring at the panel's edges", picture::draw({"###", "#.#", "###"}), {1}},
        // Open through a dark pixel beyond the lit extent of the row above.
        {"notch in the corner", picture::draw({"...###", ".#...#", ".#####"}), {}},
        {"ring around a ring",
         picture::draw({".........", ".#######.", ".#.....#.", ".#.###.#.", ".#.#.#.#.", ".#.###.#.", ".#.....#.",
                        ".#######.", "........."}),
         {16, 1}},
        {"two holes side by side", picture::draw({"#######", "#..#..#", "#..#..#", "#######"}), {4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Holes h = holes_of(c.runs);
        std::vector<std::uint64_t> pixels;
        for (const auto& hole : h.holes) pixels.push_back(hole.pixels);
        EXPECT_EQ(pixels, c.pixels);
    }
}

TEST(HolesOf, GapsAndSums) {
    // A 3 × 2 hole with a bay reaching up from it into the wall.
    const Holes h = holes_of(picture::draw({"######", "#.####", "#...##", "#...##", "######"}));
    ASSERT_EQ(h.holes.size(), 1u);
    ASSERT_EQ(h.gaps.size(), 3u);
    EXPECT_EQ(h.gaps[0], (core_analysis::cups::Gap{1, 1, 2, 0}));
    EXPECT_EQ(h.gaps[2], (core_analysis::cups::Gap{3, 1, 4, 0}));
    EXPECT_EQ(h.holes[0].pixels, 7u);
    EXPECT_EQ(h.holes[0].sum_x, 1.5 + 2 * (1.5 + 2.5 + 3.5));
    EXPECT_EQ(h.holes[0].sum_y, 1.5 + 3 * 2.5 + 3 * 3.5);
}

// Cures layers one after the other and tracks their holes as the stack measures do.
struct Tracker {
    float pitch = 0.1f;
    std::optional<Cured> below;
    std::vector<Cup> cups;
    std::uint64_t layer = 0;

    const Holes& push(const LayerRuns& runs, float thickness = 0.05f) {
        Cured c = cure(runs, pitch, pitch);
        if (below) {
            const Below b{below->spans, &below->holes};
            track(c.holes, &b, pitch, pitch, thickness, layer, cups);
        } else {
            track(c.holes, nullptr, pitch, pitch, thickness, layer, cups);
        }
        below = std::move(c);
        ++layer;
        return below->holes;
    }
};

constexpr std::uint32_t W = 40;
constexpr std::uint32_t H = 30;

// A ring with walls of 2 pixels around a hole of 10 × 6 pixels (0.6 mm² at 0.1 mm).
LayerRuns ring() { return picture::ring(W, H, {8, 8, 22, 18}, {10, 10, 20, 16}); }

TEST(Track, ARingOnThePlateStartsACupThatLaterRingsExtend) {
    Tracker t;
    const Holes& first = t.push(ring());
    ASSERT_EQ(first.holes.size(), 1u);
    EXPECT_FALSE(first.holes[0].open);
    EXPECT_EQ(first.holes[0].linked, 1u);
    ASSERT_EQ(t.cups.size(), 1u);
    for (int i = 0; i < 3; ++i) t.push(ring());
    ASSERT_EQ(t.cups.size(), 1u);
    const Cup& cup = t.cups[0];
    EXPECT_EQ(cup.layer, 0u);
    EXPECT_NEAR(cup.area_mm2, 0.6, 1e-6);
    EXPECT_NEAR(cup.volume_mm3, 4 * 0.6 * 0.05, 1e-6);
    EXPECT_NEAR(cup.centroid_x_mm, 1.5, 1e-6);
    EXPECT_NEAR(cup.centroid_y_mm, 1.3, 1e-6);
}

TEST(Track, ARingOnAFloorIsSealedByTheFloor) {
    Tracker t;
    t.push(picture::rects(W, H, {{5, 5, 30, 25}}));
    EXPECT_TRUE(t.cups.empty());
    const Holes& h = t.push(ring());
    EXPECT_FALSE(h.holes[0].open);
    ASSERT_EQ(t.cups.size(), 1u);
    EXPECT_EQ(t.cups[0].layer, 1u);
}

TEST(Track, ARingOverDarkResinIsOpenAndSoIsEverythingStackedOnIt) {
    Tracker t;
    // Two bars under the ring's side walls: the hole's middle stands over dark resin
    // that no hole of the layer below encloses.
    t.push(picture::rects(W, H, {{8, 8, 10, 18}, {20, 8, 22, 18}}));
    for (int i = 0; i < 3; ++i) {
        const Holes& h = t.push(ring());
        ASSERT_EQ(h.holes.size(), 1u);
        EXPECT_TRUE(h.holes[0].open);
        EXPECT_EQ(h.holes[0].linked, 0u);
    }
    EXPECT_TRUE(t.cups.empty());
}

TEST(Track, AHoleReachingPastTheHoleBelowIsOpen) {
    Tracker t;
    t.push(ring());
    // A wider hole over the ring: its side columns stand over the dark outside.
    const Holes& h = t.push(picture::ring(W, H, {4, 8, 26, 18}, {6, 10, 24, 16}));
    ASSERT_EQ(h.holes.size(), 1u);
    EXPECT_TRUE(h.holes[0].open);
    ASSERT_EQ(t.cups.size(), 1u);
    EXPECT_NEAR(t.cups[0].volume_mm3, 0.6 * 0.05, 1e-7);
}

TEST(Track, TheWidestSectionMovesUp) {
    Tracker t;
    t.push(picture::ring(W, H, {4, 4, 30, 24}, {10, 10, 20, 16}));
    // Wider hole over the smaller hole and the lit wall around it.
    t.push(picture::ring(W, H, {4, 4, 30, 24}, {8, 8, 22, 18}));
    t.push(picture::ring(W, H, {4, 4, 30, 24}, {10, 10, 20, 16}));
    ASSERT_EQ(t.cups.size(), 1u);
    const Cup& cup = t.cups[0];
    EXPECT_EQ(cup.layer, 1u);
    EXPECT_NEAR(cup.area_mm2, 1.4, 1e-6);
    EXPECT_NEAR(cup.volume_mm3, (0.6 + 1.4 + 0.6) * 0.05, 1e-6);
}

TEST(Track, AHoleOverTwoCupsJoinsTheOneItMeetsFirst) {
    // Two sealed holes side by side: the left one is met first.
    const LayerRuns two = picture::rects(W, H, {{8, 8, 30, 10}, {8, 16, 30, 18}, {8, 10, 10, 16}, {18, 10, 20, 16},
                                               {28, 10, 30, 16}});
    {
        Tracker t;
        t.push(two);
        ASSERT_EQ(t.cups.size(), 2u);
        t.push(picture::ring(W, H, {8, 8, 30, 18}, {10, 10, 28, 16}));
        ASSERT_EQ(t.cups.size(), 2u);
        EXPECT_NEAR(t.cups[0].volume_mm3, (0.48 + 1.08) * 0.05, 1e-6);
        EXPECT_NEAR(t.cups[1].volume_mm3, 0.48 * 0.05, 1e-6);
    }
    {
        // Here the upper hole's first row stands over the right-hand hole only.
        Tracker t;
        t.push(two);
        const LayerRuns upper = picture::rects(W, H, {{8, 8, 30, 10}, {8, 16, 30, 18}, {8, 11, 10, 16},
                                                      {28, 10, 30, 16}, {8, 10, 21, 11}});
        const Holes& h = t.push(upper);
        ASSERT_EQ(h.holes.size(), 1u);
        EXPECT_FALSE(h.holes[0].open);
        EXPECT_EQ(h.holes[0].cup, 1u);
    }
}

}  // namespace
