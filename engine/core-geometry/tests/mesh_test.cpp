/*
 * Checks that Mesh::append joins two meshes by adding the positions and faces of the second after
 * those of the first, raising the added indices by the earlier position count. Small meshes from
 * triangle_mesh are appended and compared whole or list by list.
 */
#include "core_geometry/mesh.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::math::Vec3;

// Gives each vertex a distinct position, so a misplaced copy is noticed. Faces are taken
// unchecked, which lets tests pass indices beyond the positions.
Mesh triangle_mesh(int vertices, std::vector<Triangle> faces) {
    Mesh m;
    for (int i = 0; i < vertices; ++i) m.positions.push_back(Vec3{static_cast<float>(i), 0.5F * i, -1.0F * i});
    m.triangles = std::move(faces);
    return m;
}

TEST(MeshAppend, RaisesTheOtherMeshIndicesByThePositionCountBefore) {
    Mesh a = triangle_mesh(5, {{0, 1, 2}, {2, 3, 4}});
    const Mesh b = triangle_mesh(3, {{0, 1, 2}, {2, 1, 0}});
    a.append(b);

    ASSERT_EQ(a.positions.size(), 8U);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(a.positions[5 + i], b.positions[i]);
    const std::vector<Triangle> expected{{0, 1, 2}, {2, 3, 4}, {5, 6, 7}, {7, 6, 5}};
    EXPECT_EQ(a.triangles, expected);
}

TEST(MeshAppend, EmptyMeshesOnEitherSide) {
    const Mesh b = triangle_mesh(3, {{0, 1, 2}, {0, 0, 7}});

    Mesh a = b;
    a.append(Mesh{});
    EXPECT_EQ(a, b);

    Mesh empty;
    empty.append(b);
    EXPECT_EQ(empty, b);  // indices unchanged, nothing validated (7 stays 7)
}

TEST(MeshAppend, ToItself) {
    Mesh a = triangle_mesh(3, {{0, 1, 2}});
    // The offset must be the count before growth, 3, and the one original face must be copied only
    // once although source and target are the same lists.
    a.append(a);
    ASSERT_EQ(a.positions.size(), 6U);
    EXPECT_EQ(a.positions[3], a.positions[0]);
    const std::vector<Triangle> expected{{0, 1, 2}, {3, 4, 5}};
    EXPECT_EQ(a.triangles, expected);
}

TEST(MeshAppend, IndicesWrapAt32Bits) {
    // An out-of-range index from a faulty producer wraps instead of trapping.
    Mesh a = triangle_mesh(2, {});
    const Mesh b = triangle_mesh(0, {{std::numeric_limits<std::uint32_t>::max(), 0, 1}});
    a.append(b);
    // With 2 positions before, 4294967295 + 2 wraps to 1, while 0 and 1 become 2 and 3.
    const std::vector<Triangle> expected{{1, 2, 3}};
    EXPECT_EQ(a.triangles, expected);
}

}  // namespace
