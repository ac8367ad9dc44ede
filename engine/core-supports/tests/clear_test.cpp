#include "core_supports/clear.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_geometry/transform.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using supports_test::box;
using supports_test::placed;

struct ClearCase {
    std::string name;
    Vec3 p0;
    Vec3 p1;
    float r0;
    float r1;
    bool clear;
};

void check(const Mesh& mesh, const Transform& placement, const std::vector<ClearCase>& cases) {
    const auto model = placed(mesh, placement);
    for (const auto& k : cases) {
        EXPECT_EQ(core_supports::clear::clear(model, k.p0, k.p1, k.r0, k.r1), k.clear) << k.name;
    }
}

TEST(ClearCube, NineRaysAgainstATenMillimetreCube) {
    const std::vector<ClearCase> cases = {
        {"beside", {15, 5, 0}, {15, 5, 20}, 1, 1, true},
        {"through", {5, 5, -5}, {5, 5, 15}, 1, 1, false},
        {"from outside, ending inside", {5, 5, -5}, {5, 5, 5}, 1, 1, false},
        // Nothing is met within the length; the top face is met later from inside.
        {"wholly inside (far hit from inside)", {5, 5, 2}, {5, 5, 4}, 0.5F, 0.5F, false},
        {"from inside, leaving", {5, 5, 5}, {5, 5, 15}, 1, 1, false},
        {"0.00005 long, inside", {5, 5, 5}, {5, 5, 5.00005F}, 1, 1, true},
        // Only the surface line facing the cube reaches it, near the wide end.
        {"tapered, wide end touching", {12, 5, 2}, {12, 5, 8}, 0.2F, 2.5F, false},
        {"tapered, wide end short of it", {12, 5, 2}, {12, 5, 8}, 0.2F, 1.5F, true},
        // A horizontal axis: the lines sweep (0, -1, 0) and (0, 0, 1) around it.
        {"horizontal, 1.5 over the top, radius 1", {-5, 5, 11.5F}, {15, 5, 11.5F}, 1, 1, true},
        {"horizontal, 1.5 over the top, radius 2", {-5, 5, 11.5F}, {15, 5, 11.5F}, 2, 2, false},
        {"slanted beside an edge", {12, -2, 0}, {16, 12, 12}, 1, 1, true},
        {"slanted across an edge", {8, -2, 0}, {16, 12, 12}, 1, 1, false},
    };
    check(box(0, 0, 0, 10, 10, 10), {}, cases);
}

TEST(ClearCube, RaysGoThroughThePlacement) {
    Transform lifted;
    lifted.translation = {0, 0, 20};
    check(box(0, 0, 0, 10, 10, 10), lifted,
          {{"through where the cube was", {5, 5, -5}, {5, 5, 15}, 1, 1, true},
           {"through where the cube is", {5, 5, 15}, {5, 5, 35}, 1, 1, false}});
    Transform flat;
    flat.scale = {1, 1, 0};
    check(box(0, 0, 0, 10, 10, 10), flat,
          {{"placement that cannot be inverted", {5, 5, -5}, {5, 5, 15}, 1, 1, true}});
}

TEST(ClearCone, EveryLineIsJudgedByTheAxisLength) {
    // A cone from the origin up 5 mm, radius 0 to 2. Its +x surface line is sqrt(29)
    // = 5.385 long; a block that it meets only beyond 5.0001, entering, is clear.
    const Vec3 apex{0, 0, 0};
    const Vec3 top{0, 0, 5};
    check(box(1.9F, -0.5F, 4.8F, 3, 0.5F, 6), {},
          {{"met on the last stretch of one line (at about 5.17)", apex, top, 0, 2, true}});
    check(box(1.7F, -0.5F, 4.0F, 3, 0.5F, 6), {},
          {{"met within the axis length (at about 4.6)", apex, top, 0, 2, false}});
}

}  // namespace
