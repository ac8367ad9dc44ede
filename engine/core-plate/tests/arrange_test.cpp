/*
 * Checks the packing of footprints on a plate: centring, order, rejection, margins, gaps and the
 * smallest cell size. Most tests build masks by hand and compare exact offsets or part numbers.
 * The gap test and the last test instead rebuild where the parts end up and measure the distance
 * between them, so they hold for any layout that keeps the spacing.
 */
#include "core_plate/arrange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core_geometry/transform.hpp"
#include "plate_meshes.hpp"

namespace {

using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using core_plate::arrange::arrange;
using core_plate::arrange::Arranged;
using core_plate::arrange::Placed;
using core_plate::arrange::Spacing;
using core_plate::mask::Footprint;
using core_plate::mask::Mask;
using core_plate::mask::Part;
using plate_test::box;

// At 1 mm cells, gap and margin in millimetres are also whole cell counts, which keeps the
// expected numbers below easy to work out.
constexpr Spacing CLI_SPACING{.cell_mm = 1.0F, .gap_mm = 3.0F, .margin_mm = 2.0F};

// A footprint whose every cell is set.
Footprint full(std::size_t w, std::size_t h, float ox = 0.0F, float oy = 0.0F) {
    // Cell (0, 0) of the mask lies at origin, so a part's final corner is origin plus the offset
    // that arrange returns.
    Footprint f{.mask = Mask::clear(w, h), .origin = {ox, oy}, .cell_mm = 1.0F};
    for (std::size_t i = 0; i < h; ++i) {
        for (std::size_t j = 0; j < w; ++j) f.mask.set(j, i);
    }
    return f;
}

// An L: the left column and the bottom row of a w × h square.
Footprint ell(std::size_t w, std::size_t h, float ox, float oy) {
    Footprint f{.mask = Mask::clear(w, h), .origin = {ox, oy}, .cell_mm = 1.0F};
    for (std::size_t i = 0; i < h; ++i) f.mask.set(0, i);
    for (std::size_t j = 0; j < w; ++j) f.mask.set(j, 0);
    return f;
}

// Gives the part numbers in the order of the placed list, so comparing them also checks that
// order.
std::vector<std::size_t> parts_of(const Arranged& a) {
    std::vector<std::size_t> out;
    for (const Placed& p : a.placed) out.push_back(p.part);
    return out;
}

TEST(Arrange, SingleFootprintIsCentredInTheUsableAreaRoundedDown) {
    // 101 × 61 cells, margin 2: usable 97 × 57; a 10 × 10 part starts at cell 2 + 43
    // across (45 free cells to its left, 46 to its right) and 2 + 23 down.
    const std::vector<Footprint> fps{full(10, 10, 5.0F, -3.0F)};
    const Arranged a = arrange(fps, CLI_SPACING, 101.0F, 61.0F);
    ASSERT_EQ(a.placed.size(), 1U);
    EXPECT_TRUE(a.unplaced.empty());
    // The offset is a movement, not a position: the corner must reach (45, 25) from (5, -3), so it
    // moves by 40 and 28.
    EXPECT_EQ(a.placed[0], (Placed{.part = 0, .offset = {45.0F - 5.0F, 25.0F + 3.0F}}));
}

TEST(Arrange, LargestGoesFirstAndEqualCountsKeepTheirInputOrder) {
    struct Case {
        std::string name;
        std::vector<Footprint> fps;
        // Listed by input index even when a later part was packed first. In "smaller listed first"
        // the row is 10 + 3 + 5 = 18 cells wide, leaving 78 of 96 free; half of that plus the
        // margin puts the larger part at 41 and the smaller at 41 + 13 = 54.
        std::vector<Placed> expected;
    };
    // Plate 100 × 60, usable 96 × 56. The first part packed sits at cell (0, 0) and
    // its gap reaches to column w + 5; the next one starts 3 cells past its edge.
    const std::vector<Case> cases{
        {"equal squares",
         {full(10, 10), full(10, 10)},
         {{0, {38.0F, 25.0F}}, {1, {51.0F, 25.0F}}}},
        {"smaller listed first",
         {full(5, 5), full(10, 10)},
         {{0, {54.0F, 25.0F}}, {1, {41.0F, 25.0F}}}},
        {"equal counts, tall first",
         {full(2, 10), full(10, 2)},
         {{0, {42.0F, 25.0F}}, {1, {47.0F, 25.0F}}}},
        {"equal counts, wide first",
         {full(10, 2), full(2, 10)},
         {{0, {42.0F, 25.0F}}, {1, {55.0F, 25.0F}}}},
    };
    for (const Case& c : cases) {
        const Arranged a = arrange(c.fps, CLI_SPACING, 100.0F, 60.0F);
        EXPECT_EQ(a.placed, c.expected) << c.name;
        EXPECT_TRUE(a.unplaced.empty()) << c.name;
    }
}

TEST(Arrange, TooLargeOrCrowdedOutPartsAreUnplacedWhileLaterOnesArePlaced) {
    // Usable 96 × 56: 97 columns is too wide, 57 rows too deep; two 60-wide parts
    // cannot stand side by side, so the second finds no place.
    const std::vector<Footprint> fps{full(97, 5), full(10, 10), full(5, 57), full(60, 50), full(60, 50), full(3, 3)};
    const Arranged a = arrange(fps, CLI_SPACING, 100.0F, 60.0F);
    // The two 60 × 50 parts need 123 columns side by side or 103 rows stacked. Having equal
    // counts, they are tried in input order, so part 3 gets the place and part 4 does not.
    EXPECT_EQ(a.unplaced, (std::vector<std::size_t>{0, 2, 4}));
    // The small parts still fit beside the large one: 60 + 3 + 10 is 73 of the 96 columns. A
    // failed part must not end the packing.
    EXPECT_EQ(parts_of(a), (std::vector<std::size_t>{1, 3, 5}));
}

TEST(Arrange, MarginOfHalfThePlateOrMorePlacesNothing) {
    const std::vector<Footprint> fps{full(1, 1), full(1, 1)};
    // 30 is half the depth, 50 half the width, and 1000 would make the usable size strongly
    // negative.
    for (const float margin : {30.0F, 50.0F, 1000.0F}) {
        const Arranged a = arrange(fps, {.cell_mm = 1.0F, .gap_mm = 3.0F, .margin_mm = margin}, 100.0F, 60.0F);
        EXPECT_TRUE(a.placed.empty()) << margin;
        EXPECT_EQ(a.unplaced, (std::vector<std::size_t>{0, 1})) << margin;
    }
    // Just under half still leaves a row and column of cells.
    const Arranged a = arrange(fps, {.cell_mm = 1.0F, .gap_mm = 0.0F, .margin_mm = 29.0F}, 100.0F, 60.0F);
    // The margin leaves 60 - 58 = 2 rows and 100 - 58 = 42 columns, enough for both single cells
    // with no gap.
    EXPECT_EQ(parts_of(a), (std::vector<std::size_t>{0, 1}));
}

TEST(Arrange, GapKeepsAtLeastThreeFreeCellsBetweenAnyTwoParts) {
    // L shapes nest into each other's corners unless the gap is kept cell by cell.
    std::vector<Footprint> fps;
    for (int k = 0; k < 9; ++k) {
        // Widths cycle through 6, 9, 12, 15 and depths through 5, 9, 13, so the nine shapes all
        // differ. Every other origin falls on a half cell, which the offset has to cancel.
        fps.push_back(ell(static_cast<std::size_t>(6 + k % 4 * 3), static_cast<std::size_t>(5 + k % 3 * 4),
                          static_cast<float>(k) * 7.5F, -2.0F));
    }
    fps.push_back(full(4, 4, 1.0F, 1.0F));
    const float width = 80.0F;
    const float depth = 50.0F;
    const Arranged a = arrange(fps, CLI_SPACING, width, depth);
    // Without enough placed parts the pair check below would pass with little to compare.
    ASSERT_GE(a.placed.size(), 6U);

    struct Cell {
        long col;
        long row;
    };
    std::vector<std::vector<Cell>> cells;
    for (const Placed& p : a.placed) {
        const Footprint& f = fps[p.part];
        const long x = std::lround(f.origin[0] + p.offset[0]);
        const long y = std::lround(f.origin[1] + p.offset[1]);
        // The part must land exactly on a whole cell; otherwise the rounded x would hide an error
        // in the cell checks that follow.
        EXPECT_EQ(static_cast<float>(x), f.origin[0] + p.offset[0]);
        auto& own = cells.emplace_back();
        for (std::size_t i = 0; i < f.mask.height; ++i) {
            for (std::size_t j = 0; j < f.mask.width; ++j) {
                if (!f.mask.get(j, i)) continue;
                const Cell c{x + static_cast<long>(j), y + static_cast<long>(i)};
                EXPECT_GE(c.col, 2);
                // The 80-cell width less the margin of 2 makes column 77 the last allowed; the
                // 50-cell depth likewise ends at row 47.
                EXPECT_LT(c.col, 78);
                EXPECT_GE(c.row, 2);
                EXPECT_LT(c.row, 48);
                own.push_back(c);
            }
        }
    }
    for (std::size_t p = 0; p < cells.size(); ++p) {
        for (std::size_t q = p + 1; q < cells.size(); ++q) {
            for (const Cell& a1 : cells[p]) {
                for (const Cell& b1 : cells[q]) {
                    // Three free cells mean indices at least 4 apart: columns 5 and 9 leave 6, 7
                    // and 8 between them. Being apart on one axis is enough.
                    ASSERT_TRUE(std::abs(a1.col - b1.col) >= 4 || std::abs(a1.row - b1.row) >= 4)
                        << "parts " << a.placed[p].part << " and " << a.placed[q].part;
                }
            }
        }
    }
}

TEST(Arrange, CellOfZeroIsRaisedToTheSmallestCell) {
    constexpr float c = core_plate::arrange::MIN_CELL_MM;
    // 1e-5 mm holds 83 of the smallest cells; a one-cell part is centred at cell 41.
    const std::vector<Footprint> fps{full(1, 1)};
    // Zero, a negative size and NaN must all end at the same smallest cell. NaN is the delicate
    // one, since every ordered comparison with it is false.
    for (const float cell : {0.0F, -1.0F, std::numeric_limits<float>::quiet_NaN()}) {
        const Arranged a = arrange(fps, {.cell_mm = cell, .gap_mm = 0.0F, .margin_mm = 0.0F}, 1e-5F, 1e-5F);
        ASSERT_EQ(a.placed.size(), 1U) << cell;
        // The footprint's origin is zero, so the offset is the position itself: (83 - 1) / 2 = 41
        // cells.
        EXPECT_EQ(a.placed[0].offset[0], 41.0F * c) << cell;
        EXPECT_EQ(a.placed[0].offset[1], 41.0F * c) << cell;
    }
}

TEST(Arrange, FourModelsLandOnThePlateApartFromEachOther) {
    // Four models overlapping where they were loaded, one turned a quarter about z and
    // one with a support beside it; footprints at 1 mm cells, as the programs make them.
    Transform turned;
    // A quarter turn about z has sin 45° and cos 45° as its z and w. With the translation, the 30
    // × 10 box covers x 0 to 10 and y 10 to 40.
    turned.rotation = {0.0F, 0.0F, std::sqrt(0.5F), std::sqrt(0.5F)};
    turned.translation = {10.0F, 10.0F, 0.0F};
    Transform lifted;
    lifted.translation = {-15.0F, 5.0F, 4.0F};
    struct Model {
        Mesh mesh;
        Transform placement;
        std::vector<Mesh> supports;
    };
    const std::vector<Model> models{
        {box(0, 0, 0, 20, 20, 20), Transform{}, {}},
        {box(0, 0, 0, 30, 10, 5), turned, {}},
        {box(0, 0, 0, 15, 25, 8), lifted, {box(-20, 5, 0, -18, 30, 4)}},
        {box(-5, -5, 0, 5, 5, 10), Transform{}, {}},
    };
    std::vector<Footprint> fps;
    for (const Model& m : models) {
        std::vector<Part> parts{{m.mesh, m.placement}};
        // Supports already stand in plate coordinates, so they take an identity placement, not the
        // model's. The third model spans x -15 to 0 and its support -20 to -18, giving one
        // footprint 20 mm wide.
        for (const Mesh& s : m.supports) parts.push_back({s, Transform{}});
        fps.push_back(*Footprint::of_parts(parts, 1.0F));
    }
    const float width = 120.0F;
    const float depth = 68.0F;
    const Arranged a = arrange(fps, CLI_SPACING, width, depth);
    ASSERT_EQ(a.placed.size(), 4U);
    ASSERT_TRUE(a.unplaced.empty());

    struct Box {
        float x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    for (const Placed& p : a.placed) {
        const Model& m = models[p.part];
        Transform t = m.placement;
        // The offset is added to the translation, which acts after the rotation, so a turned model
        // still moves along the plate's own axes.
        t.translation.x += p.offset[0];
        t.translation.y += p.offset[1];
        Mesh all = core_geometry::transform::transform_mesh(m.mesh, t);
        for (const Mesh& s : m.supports) {
            Transform shift;
            // A support gets the same shift as its model but not the model's placement, or the two
            // would drift apart.
            shift.translation = {p.offset[0], p.offset[1], 0.0F};
            all.append(core_geometry::transform::transform_mesh(s, shift));
        }
        // Starts inside out, so the first vertex sets all four sides.
        Box b{1e9F, 1e9F, -1e9F, -1e9F};
        for (const auto& v : all.positions) {
            b = {std::min(b.x0, v.x), std::min(b.y0, v.y), std::max(b.x1, v.x), std::max(b.y1, v.y)};
        }
        // The small tolerance absorbs rounding from the rotation and the added offsets.
        EXPECT_GE(b.x0, 2.0F - 1e-3F);
        EXPECT_GE(b.y0, 2.0F - 1e-3F);
        EXPECT_LE(b.x1, width - 2.0F + 1e-3F);
        EXPECT_LE(b.y1, depth - 2.0F + 1e-3F);
        boxes.push_back(b);
    }
    for (std::size_t p = 0; p < boxes.size(); ++p) {
        for (std::size_t q = p + 1; q < boxes.size(); ++q) {
            const Box& u = boxes[p];
            const Box& v = boxes[q];
            // Tests bounding boxes, which works because these models nearly fill theirs. Shapes
            // that nest, such as the L parts above, could keep the gap and still fail here, so
            // they need the cell by cell check.
            const bool apart = u.x1 + 3.0F - 1e-3F <= v.x0 || v.x1 + 3.0F - 1e-3F <= u.x0 ||
                               u.y1 + 3.0F - 1e-3F <= v.y0 || v.y1 + 3.0F - 1e-3F <= u.y0;
            EXPECT_TRUE(apart) << p << " and " << q;
        }
    }
}

}  // namespace
