#include "core_geometry/uv.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::uv::Heightmap;
using core_geometry::uv::Mapping;
using core_geometry::uv::Uv;
using core_geometry::uv::UvMap;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A right triangle with legs of 3 along x and y, mapped onto the unit UV triangle.
Mesh right_triangle() { return Mesh{{{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}, {{0, 1, 2}}}; }

const Mapping UNIT = {7, {{{0, 0}, {1, 0}, {0, 1}}}};

// Entries told apart by their texture index; entry `absent` has no mapping.
UvMap numbered(std::size_t count, std::optional<std::size_t> absent = std::nullopt) {
    UvMap map;
    for (std::size_t i = 0; i < count; ++i) {
        if (absent == i) {
            map.faces.emplace_back();
        } else {
            map.faces.push_back(Mapping{i, {{{float(i), 0}, {0, float(i)}, {float(i), float(i)}}}});
        }
    }
    return map;
}

std::vector<std::optional<std::size_t>> textures_of(const UvMap& map) {
    std::vector<std::optional<std::size_t>> out;
    for (const auto& f : map.faces) out.push_back(f ? std::optional(f->texture) : std::nullopt);
    return out;
}

TEST(UvAt, InterpolatesInsideExtrapolatesOutsideAndProjectsOntoThePlane) {
    const Mesh mesh = right_triangle();
    const UvMap map{{UNIT}};

    // On the first corner the weights are exactly (1, 0, 0).
    EXPECT_EQ(map.at(mesh, 0, {0, 0, 0}), (std::pair<std::size_t, Uv>{7, {0, 0}}));

    const auto centroid = map.at(mesh, 0, {1, 1, 0});
    ASSERT_TRUE(centroid.has_value());
    EXPECT_EQ(centroid->first, 7U);
    EXPECT_FLOAT_EQ(centroid->second[0], 1.0F / 3.0F);
    EXPECT_FLOAT_EQ(centroid->second[1], 1.0F / 3.0F);

    // Beyond the hypotenuse the weights are (-1, 1, 1): UV (1, 1), outside the UV triangle.
    EXPECT_EQ(map.at(mesh, 0, {3, 3, 0}), (std::pair<std::size_t, Uv>{7, {1, 1}}));

    // Off the plane: the UV of the orthogonal projection, bit for bit.
    EXPECT_EQ(map.at(mesh, 0, {1, 1, 5}), centroid);
    EXPECT_EQ(map.at(mesh, 0, {3, 3, -2}), (std::pair<std::size_t, Uv>{7, {1, 1}}));
}

TEST(UvAt, FollowsTheCornerOrderOfTheMapping) {
    // The same face with its UV pairs rotated gives the rotated result at a corner.
    const Mesh mesh = right_triangle();
    const UvMap map{{Mapping{0, {{{0.25F, 0.5F}, {0.75F, 0.5F}, {0.5F, 1.0F}}}}}};
    EXPECT_EQ(map.at(mesh, 0, {3, 0, 0}), (std::pair<std::size_t, Uv>{0, {0.75F, 0.5F}}));
    EXPECT_EQ(map.at(mesh, 0, {0, 3, 0}), (std::pair<std::size_t, Uv>{0, {0.5F, 1.0F}}));
}

TEST(UvAt, UnusableFacesGiveNothing) {
    Mesh mesh = right_triangle();
    mesh.positions.push_back({6, 0, 0});                                            // 3
    mesh.positions.push_back({0.01F, 0, 0});                                         // 4
    mesh.positions.push_back({0, 0.01F, 0});                                         // 5
    mesh.positions.push_back({0.02F, 0, 0});                                         // 6
    mesh.positions.push_back({0, 0.02F, 0});                                         // 7
    mesh.triangles.push_back({0, 1, 3});   // 1: collinear corners
    mesh.triangles.push_back({0, 1, 99});  // 2: a corner past the vertex count
    mesh.triangles.push_back({0, 1, 2});   // 3: no mapping
    mesh.triangles.push_back({0, 4, 5});   // 4: squared normal 1e-8, below 2^-23
    mesh.triangles.push_back({0, 6, 7});   // 5: squared normal 1.6e-7, above 2^-23
    UvMap map{{UNIT, UNIT, UNIT, std::nullopt, UNIT, UNIT, UNIT}};  // entry 6 has no face

    const Vec3 p{0.001F, 0.001F, 0};
    EXPECT_TRUE(map.at(mesh, 0, p).has_value());
    EXPECT_FALSE(map.at(mesh, 1, p).has_value());
    EXPECT_FALSE(map.at(mesh, 2, p).has_value());
    EXPECT_FALSE(map.at(mesh, 3, p).has_value());
    EXPECT_FALSE(map.at(mesh, 4, p).has_value());
    EXPECT_TRUE(map.at(mesh, 5, p).has_value());
    EXPECT_FALSE(map.at(mesh, 6, p).has_value());  // beyond the mesh
    EXPECT_FALSE(map.at(mesh, 7, p).has_value());  // beyond the map
}

TEST(UvWithout, DropsTheRemovedEntriesOfAnAscendingList) {
    using T = std::vector<std::optional<std::size_t>>;
    struct Case {
        std::vector<std::uint32_t> removed;
        T kept;
    };
    const Case cases[] = {
        {{0, 0, 2}, T{1, 3}},
        {{2, 0}, T{0, 1, 3}},  // 0 comes after 2 and is passed already
        {{}, T{0, 1, 2, 3}},
        {{9, 100}, T{0, 1, 2, 3}},
        {{3}, T{0, 1, 2}},
        {{0, 1, 2, 3}, T{}},
    };
    const UvMap map = numbered(4);
    for (const Case& c : cases) {
        const UvMap out = map.without(c.removed);
        EXPECT_EQ(textures_of(out), c.kept) << "removed " << testing::PrintToString(c.removed);
    }
    EXPECT_EQ(map.without({}), map);
    EXPECT_EQ(map, numbered(4)) << "the input stays untouched";

    // Absent entries move along like present ones.
    const UvMap gappy = numbered(4, 2);
    EXPECT_EQ(textures_of(gappy.without(std::vector<std::uint32_t>{0})), (T{1, std::nullopt, 3}));
}

TEST(UvWithout, StaysAlignedWithFacesRemovedFromAMesh) {
    // Entry k of the result belongs to face k of the mesh after the same removal.
    Mesh mesh;
    UvMap map;
    for (std::uint32_t i = 0; i < 6; ++i) {
        mesh.triangles.push_back({i, i + 1, i + 2});
        map.faces.push_back(Mapping{i, {}});
    }
    const std::vector<std::uint32_t> removed = {1, 4, 5};
    std::vector<std::uint32_t> first_corners;
    for (std::uint32_t i = 0; i < mesh.triangles.size(); ++i) {
        if (std::find(removed.begin(), removed.end(), i) == removed.end()) first_corners.push_back(mesh.triangles[i][0]);
    }
    const UvMap out = map.without(removed);
    ASSERT_EQ(out.faces.size(), first_corners.size());
    for (std::size_t k = 0; k < out.faces.size(); ++k) EXPECT_EQ(out.faces[k]->texture, first_corners[k]);
}

TEST(UvFlipping, ExchangesSecondAndThirdPairsOfListedEntries) {
    const UvMap map = numbered(4, 3);
    const UvMap once = map.flipping(std::vector<std::uint32_t>{1});
    EXPECT_EQ(once.faces[1]->uv, (std::array<Uv, 3>{{{1, 0}, {1, 1}, {0, 1}}}));
    EXPECT_EQ(once.faces[0], map.faces[0]);
    EXPECT_EQ(once.faces[2], map.faces[2]);

    EXPECT_EQ(map.flipping(std::vector<std::uint32_t>{1, 1}), map);
    EXPECT_EQ(map.flipping(std::vector<std::uint32_t>{2, 1, 2}), once);
    EXPECT_EQ(map.flipping(std::vector<std::uint32_t>{3, 4, 1000}), map);  // absent entry, beyond the map
    EXPECT_EQ(map, numbered(4, 3)) << "the input stays untouched";
}

TEST(UvFlipping, AFlippedFaceKeepsItsUvAtEveryPoint) {
    Mesh mesh = right_triangle();
    const UvMap map{{Mapping{0, {{{0.1F, 0.2F}, {0.9F, 0.3F}, {0.4F, 0.8F}}}}}};
    std::swap(mesh.triangles[0][1], mesh.triangles[0][2]);
    const UvMap flipped = map.flipping(std::vector<std::uint32_t>{0});
    const Mesh original = right_triangle();
    for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{3, 0, 0}, Vec3{0, 3, 0}, Vec3{1, 0.5F, 0}, Vec3{-1, 4, 2}}) {
        const auto before = map.at(original, 0, p);
        const auto after = flipped.at(mesh, 0, p);
        ASSERT_TRUE(before && after);
        EXPECT_NEAR(after->second[0], before->second[0], 1e-6F);
        EXPECT_NEAR(after->second[1], before->second[1], 1e-6F);
    }
}

// Four columns, two rows; row 0 is the top row.
const Heightmap FOUR_BY_TWO = {{0.0F, 0.125F, 0.25F, 0.375F,  //
                                0.5F, 0.625F, 0.75F, 1.0F},
                               4,
                               2};

TEST(HeightmapSample, TexelCentresGiveTheirTexel) {
    for (std::size_t row = 0; row < 2; ++row) {
        for (std::size_t col = 0; col < 4; ++col) {
            const float u = (static_cast<float>(col) + 0.5F) / 4.0F;
            const float v = 1.0F - (static_cast<float>(row) + 0.5F) / 2.0F;
            EXPECT_EQ(FOUR_BY_TWO.sample(u, v), FOUR_BY_TWO.values[row * 4 + col]) << row << ", " << col;
        }
    }
}

TEST(HeightmapSample, InterpolatesBilinearlyBetweenFourTexels) {
    const Heightmap map = {{0.0F, 1.0F, 0.5F, 0.25F}, 2, 2};
    // x = 0.25, y = 0.25: top 0.25, bottom 0.4375, result 0.75 * 0.25 + 0.25 * 0.4375.
    EXPECT_EQ(map.sample(0.375F, 0.625F), 0.296875F);
    // The origin lies between the four corner texels: their mean.
    EXPECT_EQ(FOUR_BY_TWO.sample(0.0F, 0.0F), (0.0F + 0.375F + 0.5F + 1.0F) / 4.0F);
    // Halfway between the top-row texels of columns 1 and 2.
    EXPECT_EQ(FOUR_BY_TWO.sample(0.5F, 0.75F), 0.1875F);
}

TEST(HeightmapSample, RepeatsInBothDirections) {
    const float u = 0.375F;
    const float v = 0.625F;
    const float here = FOUR_BY_TWO.sample(u, v);
    EXPECT_EQ(FOUR_BY_TWO.sample(u + 1.0F, v), here);
    EXPECT_EQ(FOUR_BY_TWO.sample(u - 2.0F, v), here);
    EXPECT_EQ(FOUR_BY_TWO.sample(u, v - 3.0F), here);
    EXPECT_EQ(FOUR_BY_TWO.sample(u, v + 1.0F), here);
    // A u just below 0 has the fractional part 1 in single precision: the right edge,
    // which wraps onto the left one.
    EXPECT_EQ(FOUR_BY_TWO.sample(-1e-9F, v), FOUR_BY_TWO.sample(0.0F, v));
    EXPECT_EQ(FOUR_BY_TWO.sample(1.0F, v), FOUR_BY_TWO.sample(0.0F, v));
}

TEST(HeightmapSample, NonFiniteCoordinatesBehaveAsZero) {
    const float at_zero_u = FOUR_BY_TWO.sample(0.0F, 0.3F);
    const float at_zero_v = FOUR_BY_TWO.sample(0.3F, 0.0F);
    for (const float bad : {NaN, INF, -INF}) {
        EXPECT_EQ(FOUR_BY_TWO.sample(bad, 0.3F), at_zero_u);
        EXPECT_EQ(FOUR_BY_TWO.sample(0.3F, bad), at_zero_v);
    }
}

TEST(HeightmapSample, SingleTexelIsEverywhere) {
    const Heightmap one = {{0.6F}, 1, 1};
    for (const float u : {0.0F, 0.3F, 0.99F, -7.25F, NaN}) {
        for (const float v : {0.0F, 0.5F, 1.0F, 12.5F}) EXPECT_EQ(one.sample(u, v), 0.6F);
    }
}

TEST(HeightmapSample, BrokenInvariantReadsNothing) {
    EXPECT_EQ((Heightmap{{}, 2, 2}.sample(0.5F, 0.5F)), 0.0F);
    EXPECT_EQ((Heightmap{{1.0F, 1.0F, 1.0F}, 2, 2}.sample(0.5F, 0.5F)), 0.0F);
    EXPECT_EQ((Heightmap{{1.0F}, 0, 1}.sample(0.5F, 0.5F)), 0.0F);
}

}  // namespace
