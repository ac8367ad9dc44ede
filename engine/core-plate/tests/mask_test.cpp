/*
 * Exercises a bit mask stored as rows of 64-bit words and the footprint masks rasterised from
 * placed meshes. The mask tests build small grids from text pictures, run shifting, collision,
 * growing and painting on them, and compare the result as pictures, words or cell counts. Many
 * grids are wider than one word, or placed so that bits cross a word border, because that is where
 * the shift arithmetic can go wrong. The footprint tests pass meshes with placements through
 * Footprint::of_parts and check origin, size and covered cells, and that unusable input yields no
 * footprint.
 */
#include "core_plate/mask.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "plate_meshes.hpp"

namespace {

using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using core_plate::mask::Footprint;
using core_plate::mask::Mask;
using core_plate::mask::Part;
using plate_test::box;

// Rows as text, row 0 first: '#' set, '.' clear.
std::vector<std::string> picture(const Mask& m) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < m.height; ++i) {
        std::string r;
        // Masks are addressed column first, so the text position (row i, character j) becomes
        // get(j, i).
        for (std::size_t j = 0; j < m.width; ++j) r += m.get(j, i) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

Mask from_picture(const std::vector<std::string>& rows) {
    // The first row sets the width for all rows, so pictures must be rectangular. An empty list
    // gives a 0 x 0 mask without reading rows[0].
    Mask m = Mask::clear(rows.empty() ? 0 : rows[0].size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < rows[i].size(); ++j) {
            if (rows[i][j] == '#') m.set(j, i);
        }
    }
    return m;
}

Transform moved(float x, float y, float z) {
    Transform t;
    t.translation = {x, y, z};
    return t;
}

TEST(Mask, BitLayoutIsRowMajorWithWholeWordsPerRow) {
    Mask m = Mask::clear(70, 3);
    // 70 columns need two 64-bit words, so three rows take 3 * 2 = 6 words.
    EXPECT_EQ(m.stride, 2U);
    EXPECT_EQ(m.words.size(), 6U);
    m.set(65, 2);
    m.set(3, 0);
    // Row 2 starts at word 2 * 2, and column 65 is bit 65 - 64 = 1 of that row's second word.
    EXPECT_EQ(m.words[2 * 2 + 1], std::uint64_t{1} << 1);
    EXPECT_EQ(m.words[0], std::uint64_t{1} << 3);
    EXPECT_EQ(m.count(), 2U);
    // Cells outside the mask read clear and are never set.
    m.set(70, 0);
    EXPECT_FALSE(m.get(70, 0));
    // Column 70 would land in bit 6 of the row's second word, which has room for it. Without a
    // bounds check in set the count would be 3.
    EXPECT_EQ(m.count(), 2U);
}

TEST(Mask, ShiftedRowCarriesBitsAcrossWordsAndDropsWhatFallsOff) {
    Mask m = Mask::clear(64, 1);
    m.set(0, 0);
    m.set(62, 0);
    m.set(63, 0);
    // Starting from all ones shows that shifted_row overwrites the output words; merging into them
    // would leave stray bits behind.
    std::vector<std::uint64_t> out(2, ~std::uint64_t{0});
    m.shifted_row(0, 3, 2, out);
    EXPECT_EQ(out[0], std::uint64_t{1} << 3);
    EXPECT_EQ(out[1], std::uint64_t{0b11} << 1);  // columns 65 and 66

    // A shift of exactly one word moves columns 0, 62 and 63 to 64, 126 and 127. The bit part of
    // the shift is 0 here, and a carry computed as a right shift by 64 - 0 would be undefined in
    // C++.
    m.shifted_row(0, 64, 2, out);
    EXPECT_EQ(out[0], 0U);
    EXPECT_EQ(out[1], (std::uint64_t{1}) | (std::uint64_t{0b11} << 62));

    // A single output word keeps only what stays inside it.
    std::vector<std::uint64_t> one(1);
    m.shifted_row(0, 3, 1, one);
    EXPECT_EQ(one[0], std::uint64_t{1} << 3);
}

TEST(Mask, HitsSeesSetCellsAndThePlateEdgesAcrossWordBoundaries) {
    Mask plate = Mask::clear(130, 4);
    plate.set(66, 2);
    plate.set(64, 0);
    const Mask item = from_picture({"##", "#."});

    EXPECT_FALSE(item.hits(plate, 0, 0));
    EXPECT_TRUE(item.hits(plate, 63, 0));   // its cell (1, 0) carried into the next word
    EXPECT_FALSE(item.hits(plate, 65, 1));  // only its clear cell (1, 1) lies on (66, 2)
    EXPECT_TRUE(item.hits(plate, 66, 1));   // (0, 1) on (66, 2)
    EXPECT_TRUE(item.hits(plate, 65, 2));   // (1, 0) on (66, 2)
    EXPECT_FALSE(item.hits(plate, 64, 2));  // cells at columns 64, 65: clear
    EXPECT_FALSE(item.hits(plate, 67, 1));
    // Leaving the plate counts as a hit; touching its last column and row does not.
    EXPECT_FALSE(item.hits(plate, 128, 2));
    // The item is two cells wide and high: 128 + 2 = 130 still fits the plate, while 129 + 2 = 131
    // columns and 3 + 2 = 5 rows do not.
    EXPECT_TRUE(item.hits(plate, 129, 0));
    EXPECT_TRUE(item.hits(plate, 0, 3));
}

TEST(Mask, GrownSurroundsEveryCellByTheDistance) {
    const Mask m = from_picture({"#..", "...", "..#"});
    EXPECT_EQ(m.grown(0), m);
    // Growing by 1 adds a cell on each side, so 3 x 3 becomes 5 x 5 and old cell (0, 0) moves to
    // (1, 1). Each set cell turns into a 3 x 3 square, and the two squares share the centre cell.
    EXPECT_EQ(picture(m.grown(1)), (std::vector<std::string>{
                                       "###..",
                                       "###..",
                                       "#####",
                                       "..###",
                                       "..###",
                                   }));
}

TEST(Mask, GrownCrossesWordBoundaries) {
    Mask m = Mask::clear(62, 1);
    // Growing by 3 moves this cell to column 64 and spreads it over columns 61 to 67, on both
    // sides of the word border. The square is 7 x 7 = 49 cells.
    m.set(61, 0);
    const Mask g = m.grown(3);
    EXPECT_EQ(g.width, 68U);
    EXPECT_EQ(g.height, 7U);
    EXPECT_EQ(g.count(), 49U);
    for (std::size_t i = 0; i < 7; ++i) {
        for (std::size_t j = 0; j < 68; ++j) EXPECT_EQ(g.get(j, i), j >= 61) << j << "," << i;
    }
}

TEST(Mask, PaintSetsCoveredCellsAndDropsWhatLiesPastThePlate) {
    Mask plate = Mask::clear(5, 3);
    // Only the item's left column and upper two picture rows fall on the plate; column 5 and row 3
    // lie past it.
    from_picture({"##", "##", "##"}).paint(plate, 4, 1);
    EXPECT_EQ(picture(plate), (std::vector<std::string>{".....", "....#", "....#"}));
    // Nothing spills into the unused bits of the row's word.
    EXPECT_EQ(plate.count(), 2U);
}

TEST(Footprint, BoxCoversItsSquareFromItsLowerCorner) {
    const Mesh cube = box(0, 0, 0, 10, 10, 10);
    const std::vector<Part> parts{{cube, moved(5, 7, 3)}};
    const auto f = Footprint::of_parts(parts, 1.0F);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->origin, (std::array<float, 2>{5.0F, 7.0F}));
    EXPECT_EQ(f->cell_mm, 1.0F);
    EXPECT_EQ(f->mask.width, 10U);
    EXPECT_EQ(f->mask.height, 10U);
    EXPECT_EQ(f->mask.count(), 100U);
}

TEST(Footprint, FollowsTheShapeNotItsBoundingBoxWhateverTheWinding) {
    Mesh ccw;
    ccw.positions = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    ccw.triangles = {{0, 1, 2}};
    Mesh cw = ccw;
    cw.triangles = {{0, 2, 1}};
    const auto a = Footprint::of_parts(std::vector<Part>{{ccw}}, 1.0F);
    const auto b = Footprint::of_parts(std::vector<Part>{{cw}}, 1.0F);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->mask, b->mask);
    for (std::size_t i = 0; i < 10; ++i) {
        for (std::size_t j = 0; j < 10; ++j) {
            // With 1 mm cells the centre of (j, i) is (j + 0.5, i + 0.5), which is inside x + y <=
            // 10 when i + j <= 9. Cells with i + j = 10 only touch the slanted edge at a corner,
            // so neither check covers them.
            if (i + j <= 9) {
                EXPECT_TRUE(a->mask.get(j, i)) << j << "," << i;  // centre inside
            }
            if (i + j >= 11) {
                EXPECT_FALSE(a->mask.get(j, i)) << j << "," << i;  // wholly outside
            }
        }
    }
}

TEST(Footprint, ThinAndEdgeOnItemsStillCoverCells) {
    // A sliver that holds no cell centre is marked along its edges.
    Mesh sliver;
    sliver.positions = {{0.1F, 0.1F, 0}, {9.9F, 0.1F, 0}, {9.9F, 0.2F, 0}};
    sliver.triangles = {{0, 1, 2}};
    const auto s = Footprint::of_parts(std::vector<Part>{{sliver}}, 1.0F);
    ASSERT_TRUE(s.has_value());
    // The extent is 9.8 x 0.1 mm, which takes ten columns and one row. The row's centre line is
    // 0.5 mm above the lower edge, beyond the whole sliver.
    EXPECT_EQ(s->mask.height, 1U);
    EXPECT_EQ(s->mask.count(), 10U);

    // A wall seen edge-on from above (all vertices at one y) is one row deep.
    Mesh wall;
    wall.positions = {{0, 4, 0}, {6, 4, 0}, {6, 4, 5}, {0, 4, 5}};
    wall.triangles = {{0, 1, 2}, {0, 2, 3}};
    const auto w = Footprint::of_parts(std::vector<Part>{{wall}}, 1.0F);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->mask.width, 6U);
    EXPECT_EQ(w->mask.height, 1U);
    EXPECT_EQ(w->mask.count(), 6U);
}

TEST(Footprint, CoversEveryPartUnderItsOwnPlacement) {
    const Mesh cube = box(0, 0, 0, 4, 4, 4);
    const Mesh support = box(10, 0, 0, 12, 2, 1);  // already on the plate
    Transform turned = moved(0, 0, 0);
    turned.scale = {-1, 1, 1};  // mirrored: x from -4 to 0
    const std::vector<Part> parts{{cube, turned}, {support, Transform{}}};
    const auto f = Footprint::of_parts(parts, 1.0F);
    ASSERT_TRUE(f.has_value());
    // Together the parts span x from -4 to 12, hence 16 columns. The support at x 10 to 12 lands
    // on columns 14 and 15, and being 2 mm deep it fills rows 0 and 1 only.
    EXPECT_EQ(f->origin, (std::array<float, 2>{-4.0F, 0.0F}));
    EXPECT_EQ(f->mask.width, 16U);
    EXPECT_EQ(f->mask.height, 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) EXPECT_TRUE(f->mask.get(j, i)) << j << "," << i;
    }
    EXPECT_TRUE(f->mask.get(14, 0));
    EXPECT_TRUE(f->mask.get(15, 1));
    EXPECT_FALSE(f->mask.get(15, 3));
    for (std::size_t j = 5; j < 14; ++j) EXPECT_FALSE(f->mask.get(j, 0)) << j;
}

TEST(Footprint, NothingWithoutAUsableCellOrTriangle) {
    const Mesh cube = box(0, 0, 0, 4, 4, 4);
    const std::vector<Part> parts{{cube}};
    EXPECT_FALSE(Footprint::of_parts(parts, 0.0F).has_value());
    EXPECT_FALSE(Footprint::of_parts(parts, -1.0F).has_value());
    // NaN compares false with everything, so a plain test for cell size <= 0 would let it through.
    EXPECT_FALSE(Footprint::of_parts(parts, std::numeric_limits<float>::quiet_NaN()).has_value());
    Mesh points;
    points.positions = cube.positions;
    EXPECT_FALSE(Footprint::of_parts(std::vector<Part>{{points}}, 1.0F).has_value());
    EXPECT_FALSE(Footprint::of_parts({}, 1.0F).has_value());
    // Finite but far-flung bounds: no mask that large is ever allocated.
    const Mesh huge = box(0, 0, 0, 1e30F, 1e30F, 1);
    EXPECT_FALSE(Footprint::of_parts(std::vector<Part>{{huge}}, 1.0F).has_value());
}

}  // namespace
