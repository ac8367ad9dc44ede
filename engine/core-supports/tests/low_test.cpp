// The low points of a placed model: low vertices and small flat bottoms, and the
// same points whether the placement is applied here or to the mesh beforehand.

#include "core_supports/low.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/transform.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::transform::Transform;
using core_supports::low::low_points;

using Points = std::vector<Vec3>;

// A cone standing on its tip at `tip`, its base circle of `segments` corners
// `height` above, closed by a fan to the base's centre; wound outward.
Mesh cone_on_tip(Vec3 tip, float radius, float height, int segments) {
    Mesh m;
    m.positions.push_back(tip);
    for (int j = 0; j < segments; ++j) {
        const double a = 2.0 * std::numbers::pi * j / segments;
        m.positions.push_back(tip + Vec3{static_cast<float>(radius * std::cos(a)),
                                         static_cast<float>(radius * std::sin(a)), height});
    }
    m.positions.push_back(tip + Vec3{0, 0, height});
    const auto n = static_cast<std::uint32_t>(segments);
    const std::uint32_t centre = n + 1;
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint32_t a = 1 + j;
        const std::uint32_t b = 1 + (j + 1) % n;
        m.triangles.push_back({0, b, a});
        m.triangles.push_back({centre, a, b});
    }
    return m;
}

// A box from `lo` to `hi` whose six faces are each divided into n x n cells, every
// lattice point of the surface one shared vertex; wound outward.
Mesh grid_box(Vec3 lo, Vec3 hi, int n) {
    Mesh m;
    std::map<std::array<int, 3>, std::uint32_t> index;
    const auto vertex = [&](std::array<int, 3> k) {
        const auto [it, fresh] = index.try_emplace(k, static_cast<std::uint32_t>(m.positions.size()));
        if (fresh) {
            const auto at = [&](std::size_t axis, float a, float b) {
                return a + (b - a) * static_cast<float>(k[axis]) / static_cast<float>(n);
            };
            m.positions.push_back({at(0, lo.x, hi.x), at(1, lo.y, hi.y), at(2, lo.z, hi.z)});
        }
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis) {
        // u x v points along +axis.
        const auto u = static_cast<std::size_t>((axis + 1) % 3);
        const auto v = static_cast<std::size_t>((axis + 2) % 3);
        for (const int side : {0, n}) {
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    std::array<int, 3> k{};
                    k[static_cast<std::size_t>(axis)] = side;
                    const auto corner = [&](int di, int dj) {
                        std::array<int, 3> c = k;
                        c[u] = i + di;
                        c[v] = j + dj;
                        return vertex(c);
                    };
                    const std::uint32_t c00 = corner(0, 0);
                    const std::uint32_t c10 = corner(1, 0);
                    const std::uint32_t c11 = corner(1, 1);
                    const std::uint32_t c01 = corner(0, 1);
                    if (side == n) {
                        m.triangles.push_back({c00, c10, c11});
                        m.triangles.push_back({c00, c11, c01});
                    } else {
                        m.triangles.push_back({c00, c11, c10});
                        m.triangles.push_back({c00, c01, c11});
                    }
                }
            }
        }
    }
    return m;
}

Quat axis_angle(Vec3 axis, double degrees) {
    const Vec3 u = axis / core_geometry::math::length(axis);
    const double h = degrees * std::numbers::pi / 360.0;
    const auto s = static_cast<float>(std::sin(h));
    return {u.x * s, u.y * s, u.z * s, static_cast<float>(std::cos(h))};
}

TEST(LowPoints, FindsLowVerticesAndSmallFlatBottoms) {
    const Mesh ball = supports_test::sphere({3, 4, 10}, 5.0F, 12, 24);
    const Mesh cone = cone_on_tip({-6, 2, 1.5F}, 3.0F, 6.0F, 24);
    struct Case {
        std::string name;
        Mesh mesh;
        Points expected;
    };
    const Case cases[] = {
        {"a sphere gives its bottom", ball, {{3, 4, 5}}},
        {"a cone on its tip gives the tip", cone, {{-6, 2, 1.5F}}},
        {"a cube lying flat gives nothing", supports_test::box(0, 0, 0, 20, 20, 20), {}},
        {"a divided cube lying flat gives nothing", grid_box({0, 0, 0}, {10, 10, 10}, 4), {}},
        {"a small cube gives the centre of its bottom", supports_test::box(2, 3, 4, 3, 4, 5), {{2.5F, 3.5F, 4}}},
        {"just under 1.5 mm across counts", supports_test::box(0, 0, 1, 1.49F, 0.5F, 2), {{0.745F, 0.25F, 1}}},
        {"1.5 mm across is too wide", supports_test::box(0, 0, 1, 1.5F, 0.5F, 2), {}},
        // The inside of a divided top is level with its rim, which leads down the
        // sides: no bottom there, only under the post.
        {"a post with a divided top gives its bottom only", grid_box({0, 0, 0}, {1, 1, 3}, 4), {{0.5F, 0.5F, 0}}},
        // Low vertices first, each kind in the order of its first vertex.
        {"two drops and a small cube",
         supports_test::join(supports_test::join(supports_test::box(20, 0, 2, 21, 1, 3), ball), cone),
         {{3, 4, 5}, {-6, 2, 1.5F}, {20.5F, 0.5F, 2}}},
        {"an empty mesh gives nothing", Mesh{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(low_points(c.mesh, {}), c.expected);
    }
}

TEST(LowPoints, SkipsVerticesOffTheSurfaceAndBrokenTriangles) {
    Mesh m = supports_test::sphere({0, 0, 10}, 5.0F, 8, 16);
    const auto stray = static_cast<std::uint32_t>(m.positions.size());
    m.positions.push_back({0, 0, -5});  // named by no triangle
    m.positions.push_back({1, 0, -4});  // named only with a missing vertex
    m.positions.push_back({2, 0, -3});
    m.triangles.push_back({stray + 1, stray + 2, 5000});
    EXPECT_EQ(low_points(m, {}), (Points{{0, 0, 5}}));

    Mesh loose;
    loose.positions = {{0, 0, 0}, {1, 0, 0}};
    EXPECT_EQ(low_points(loose, {}), Points{});
}

TEST(LowPoints, PlacementMatchesThePlacedMesh) {
    const Mesh scene = supports_test::join(
        supports_test::join(supports_test::join(supports_test::sphere({0, 0, 10}, 5.0F, 12, 24),
                                                cone_on_tip({12, 0, 3}, 2.0F, 5.0F, 16)),
                            grid_box({-10, -3, 2}, {-9, -2, 4}, 3)),
        supports_test::box(-1, -1, -1, 1, 1, 1));
    // Turning the unit cube so that its corner (-1, -1, -1) points straight down.
    const double tilt = std::acos(1.0 / std::sqrt(3.0)) * 180.0 / std::numbers::pi;
    const Transform on_corner{.translation = {4, 5, 9}, .rotation = axis_angle({1, -1, 0}, tilt)};
    struct Case {
        std::string name;
        Transform placement;
    };
    const Case cases[] = {
        {"identity", {}},
        {"turned, scaled and moved",
         {.translation = {7, -3, 2}, .rotation = axis_angle({1, 2, 3}, 25), .scale = {2.0F, 0.5F, 1.5F}}},
        {"mirrored", {.translation = {1, 1, 1}, .rotation = axis_angle({0, 1, 0}, 10), .scale = {-1, 1, 1}}},
        {"on a corner", on_corner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Points here = low_points(scene, c.placement);
        EXPECT_FALSE(here.empty());
        EXPECT_EQ(here, low_points(core_geometry::transform::transform_mesh(scene, c.placement), {}));
    }

    // The cube on its corner has that corner as its one low point.
    const Mesh cube = supports_test::box(-1, -1, -1, 1, 1, 1);
    const Points corner = low_points(cube, on_corner);
    ASSERT_EQ(corner.size(), 1U);
    EXPECT_NEAR(corner[0].x, 4.0F, 1e-5F);
    EXPECT_NEAR(corner[0].y, 5.0F, 1e-5F);
    EXPECT_NEAR(corner[0].z, 9.0F - std::sqrt(3.0F), 1e-5F);
}

}  // namespace
