#include "core_geometry/split.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core_geometry/math.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::split::split;

// An axis-aligned cube of side `size` at `origin`, twelve faces wound outward, its
// vertices numbered in the order the faces first use them (as a part comes back).
void add_cube(Mesh& m, Vec3 origin, float size) {
    const auto first = static_cast<std::uint32_t>(m.positions.size());
    // Corner bits: x from bit 0, y from bit 1, z from bit 2.
    for (const std::uint32_t bits : {0U, 4U, 6U, 2U, 1U, 5U, 3U, 7U}) {
        m.positions.push_back({origin.x + ((bits & 1) != 0 ? size : 0.0F),
                               origin.y + ((bits & 2) != 0 ? size : 0.0F),
                               origin.z + ((bits & 4) != 0 ? size : 0.0F)});
    }
    // Faces 4 and 5 make the bottom side z = 0 (corners 0, 3, 6, 4).
    const std::vector<Triangle> faces = {{0, 1, 2}, {0, 2, 3}, {0, 4, 5}, {0, 5, 1}, {0, 3, 6}, {0, 6, 4},
                                         {4, 6, 7}, {4, 7, 5}, {3, 2, 7}, {3, 7, 6}, {1, 5, 7}, {1, 7, 2}};
    for (const Triangle& f : faces) m.triangles.push_back({first + f[0], first + f[1], first + f[2]});
}

Mesh cube(Vec3 origin, float size) {
    Mesh m;
    add_cube(m, origin, size);
    return m;
}

TEST(Split, OneShellIsRenumberedByFirstUse) {
    const Vec3 a{1, 0, 0};
    const Vec3 b{0, 1, 0};
    const Vec3 c{0, 0, 1};
    const Vec3 d{1, 1, 1};
    const Vec3 unused{9, 9, 9};
    const Mesh in{{unused, a, b, c, unused, d}, {{3, 1, 2}, {3, 2, 5}}};
    const std::vector<Mesh> parts = split(in);
    ASSERT_EQ(parts.size(), 1U);
    EXPECT_EQ(parts[0], (Mesh{{c, a, b, d}, {{0, 1, 2}, {0, 2, 3}}}));
}

TEST(Split, PartsComeLargestFirstInTrianglesThenVolume) {
    // The small cube comes first in the input; the larger volume wins.
    Mesh m = cube({0, 0, 0}, 1.0F);
    add_cube(m, {5, 0, 0}, 2.0F);
    std::vector<Mesh> parts = split(m);
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(parts[0], cube({5, 0, 0}, 2.0F));
    EXPECT_EQ(parts[1], cube({0, 0, 0}, 1.0F));

    // Give the small cube two more faces (a centre vertex on its bottom side, the
    // side's two faces fanned into four): it now has more triangles and comes first.
    Mesh finer = m;
    const auto centre = static_cast<std::uint32_t>(finer.positions.size());
    finer.positions.push_back({0.5F, 0.5F, 0.0F});
    finer.triangles[4] = {0, 3, centre};
    finer.triangles[5] = {3, 6, centre};
    finer.triangles.push_back({6, 4, centre});
    finer.triangles.push_back({4, 0, centre});
    parts = split(finer);
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(parts[0].triangles.size(), 14U);
    EXPECT_EQ(parts[0].positions.size(), 9U);
    EXPECT_EQ(parts[1], cube({5, 0, 0}, 2.0F));
}

TEST(Split, ConnectivityIsByIndexNotPosition) {
    const Vec3 o{0, 0, 0};
    const Vec3 x{1, 0, 0};
    const Vec3 y{0, 1, 0};
    const Vec3 mx{-1, 0, 0};
    const Vec3 my{0, -1, 0};

    // Two faces sharing vertex 0 only: one part.
    const Mesh shared{{o, x, y, mx, my}, {{0, 1, 2}, {0, 3, 4}}};
    ASSERT_EQ(split(shared).size(), 1U);
    EXPECT_EQ(split(shared)[0], shared);

    // The same faces meeting at equal coordinates held in two vertices: two parts, in
    // input order (equal size, both flat).
    const Mesh apart{{o, x, y, o, mx, my}, {{0, 1, 2}, {3, 4, 5}}};
    const std::vector<Mesh> parts = split(apart);
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(parts[0], (Mesh{{o, x, y}, {{0, 1, 2}}}));
    EXPECT_EQ(parts[1], (Mesh{{o, mx, my}, {{0, 1, 2}}}));
}

TEST(Split, FlatSheetSortsAfterSolidOfEqualFaceCount) {
    // A tetrahedron (volume 1/6) after a four-face sheet in z = 0 (volume exactly 0).
    Mesh m{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}},
           {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}, {0, 3, 1}}};
    const auto t = static_cast<std::uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}, {10, 0, 1}});
    m.triangles.insert(m.triangles.end(),
                       {{t, t + 2, t + 1}, {t, t + 1, t + 3}, {t, t + 3, t + 2}, {t + 1, t + 2, t + 3}});
    const std::vector<Mesh> parts = split(m);
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(parts[0].positions[0], (Vec3{10, 0, 0}));
    EXPECT_EQ(parts[1].positions[0], (Vec3{0, 0, 0}));
}

TEST(Split, NoFacesAndBadIndices) {
    EXPECT_TRUE(split(Mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}}).empty());
    EXPECT_TRUE(split(Mesh{}).empty());

    // A face naming a missing vertex is left out and joins nothing.
    Mesh m = cube({0, 0, 0}, 1.0F);
    add_cube(m, {3, 0, 0}, 1.0F);
    m.triangles.insert(m.triangles.begin() + 3, Triangle{0, 8, 16});
    m.triangles.push_back({16, 17, 18});
    const std::vector<Mesh> parts = split(m);
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(parts[0], cube({0, 0, 0}, 1.0F));
    EXPECT_EQ(parts[1], cube({3, 0, 0}, 1.0F));
    EXPECT_TRUE(split(Mesh{{{0, 0, 0}}, {{0, 1, 2}}}).empty());
}

}  // namespace
