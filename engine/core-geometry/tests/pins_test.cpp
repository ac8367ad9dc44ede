#include "core_geometry/pins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <set>
#include <tuple>
#include <vector>

#include "core_geometry/clip.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/validate.hpp"

namespace {

using core_geometry::clip::cut;
using core_geometry::clip::Plane;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::pins::basis;
using core_geometry::pins::Cap;
using core_geometry::pins::pin;
using core_geometry::pins::pin_spots;
using core_geometry::validate::diagnose;
namespace math = core_geometry::math;

// A box from `lo` to `hi`, twelve faces wound outward, a diagonal across every side.
Mesh box(Vec3 lo, Vec3 hi) {
    Mesh m;
    for (std::uint32_t i = 0; i < 8; ++i) {
        m.positions.push_back({(i & 1) != 0 ? hi.x : lo.x, (i & 2) != 0 ? hi.y : lo.y, (i & 4) != 0 ? hi.z : lo.z});
    }
    m.triangles = {{0, 4, 6}, {0, 6, 2}, {0, 1, 5}, {0, 5, 4}, {0, 2, 3}, {0, 3, 1},
                   {1, 3, 7}, {1, 7, 5}, {2, 6, 7}, {2, 7, 3}, {4, 5, 7}, {4, 7, 6}};
    return m;
}

// A flat tube about the z axis: a torus of `around` x `across` quads, wound outward,
// no vertex at z = 0.
Mesh torus(double big, double small, std::uint32_t around, std::uint32_t across) {
    Mesh m;
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < across; ++j) {
            const double phi = two_pi * i / around;
            const double theta = two_pi * (j + 0.5) / across;
            const double r = big + small * std::cos(theta);
            m.positions.push_back({static_cast<float>(r * std::cos(phi)), static_cast<float>(r * std::sin(phi)),
                                   static_cast<float>(small * std::sin(theta))});
        }
    }
    const auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % around) * across + (j % across); };
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < across; ++j) {
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
}

double volume(const Mesh& m) {
    double sum = 0.0;
    for (const Triangle& t : m.triangles) {
        sum += static_cast<double>(math::dot(m.positions[t[0]], math::cross(m.positions[t[1]], m.positions[t[2]])));
    }
    return sum / 6.0;
}

const Plane FLAT{{0, 0, 0}, {0, 0, 1}};

TEST(Basis, IsARightHandedFrame) {
    const float s = std::sqrt(1.0F / 3.0F);
    for (const Vec3 d : {Vec3{0, 0, 1}, Vec3{0, 0, -1}, Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0.6F, 0, -0.8F},
                         Vec3{s, -s, s}}) {
        SCOPED_TRACE(testing::Message() << d.x << " " << d.y << " " << d.z);
        const auto [u, v] = basis(d);
        EXPECT_NEAR(math::length(u), 1.0F, 1e-6F);
        EXPECT_NEAR(math::length(v), 1.0F, 1e-6F);
        EXPECT_NEAR(math::dot(u, v), 0.0F, 1e-6F);
        EXPECT_NEAR(math::dot(u, d), 0.0F, 1e-6F);
        const Vec3 w = math::cross(u, v);
        EXPECT_NEAR(w.x, d.x, 1e-6F);
        EXPECT_NEAR(w.y, d.y, 1e-6F);
        EXPECT_NEAR(w.z, d.z, 1e-6F);
    }
    // Straight down: u = (1, -0, 0), v = (0, -1, 0).
    const auto [u, v] = basis({0, 0, -1});
    EXPECT_EQ(u, (Vec3{1, 0, 0}));
    EXPECT_EQ(v, (Vec3{0, -1, 0}));
}

TEST(Cap, IsTheLowerPartsCutFace) {
    const auto halves = cut(box({-20, -20, -10}, {20, 20, 10}), FLAT);
    const Cap cap = Cap::of(halves.below, FLAT);
    // Eight section points (corners and the side diagonals' crossings): six triangles
    // whose rim is the square in eight pieces.
    EXPECT_EQ(cap.faces.size(), 6U);
    ASSERT_EQ(cap.rim.size(), 8U);
    float rim_length = 0.0F;
    for (const auto& s : cap.rim) rim_length += std::hypot(s[1][0] - s[0][0], s[1][1] - s[0][1]);
    EXPECT_EQ(rim_length, 160.0F);
    // The upper part's cap faces the other way: it is not a lower part's cap.
    EXPECT_TRUE(Cap::of(halves.above, FLAT).faces.empty());
}

TEST(PinSpots, SquareCapSpreadsToItsCorners) {
    const Mesh lower = cut(box({-20, -20, -10}, {20, 20, 10}), FLAT).below;

    // A 1-unit grid from -19.5; points 3 or more from the rim: |x|, |y| <= 16.5. The
    // corners of that square lie farthest from the centre; on a tie the later wins.
    EXPECT_EQ(pin_spots(lower, FLAT, 1, 2.0F), (std::vector<Vec3>{{16.5F, 16.5F, 0}}));
    EXPECT_EQ(pin_spots(lower, FLAT, 2, 2.0F), (std::vector<Vec3>{{16.5F, 16.5F, 0}, {-16.5F, -16.5F, 0}}));
    const std::vector<Vec3> four = pin_spots(lower, FLAT, 4, 2.0F);
    ASSERT_EQ(four.size(), 4U);
    EXPECT_EQ(four[2].x * four[2].y, -16.5F * 16.5F);
    EXPECT_EQ(four[3].x * four[3].y, -16.5F * 16.5F);

    // Asking for more than there are gives every candidate once.
    const std::vector<Vec3> all = pin_spots(lower, FLAT, 100000, 2.0F);
    EXPECT_EQ(all.size(), 34U * 34U);
    std::set<std::tuple<float, float, float>> distinct;
    for (const Vec3 p : all) {
        distinct.emplace(p.x, p.y, p.z);
        EXPECT_LE(std::fabs(p.x), 16.5F);
        EXPECT_LE(std::fabs(p.y), 16.5F);
        EXPECT_EQ(p.x - std::floor(p.x), 0.5F);
        EXPECT_EQ(p.z, 0.0F);
    }
    EXPECT_EQ(distinct.size(), all.size());

    // Clearance 18.75 leaves the four grid points around the centre.
    const std::vector<Vec3> few = pin_spots(lower, FLAT, 10, 12.5F);
    ASSERT_EQ(few.size(), 4U);
    for (const Vec3 p : few) {
        EXPECT_EQ(std::fabs(p.x), 0.5F);
        EXPECT_EQ(std::fabs(p.y), 0.5F);
    }
}

TEST(PinSpots, NoneWithoutRoom) {
    const Mesh lower = cut(box({-20, -20, -10}, {20, 20, 10}), FLAT).below;
    EXPECT_TRUE(pin_spots(lower, FLAT, 0, 2.0F).empty());
    // No cap in the plane, or one facing the other way.
    EXPECT_TRUE(pin_spots(lower, Plane{{0, 0, 5}, {0, 0, 1}}, 3, 2.0F).empty());
    EXPECT_TRUE(pin_spots(cut(box({-20, -20, -10}, {20, 20, 10}), FLAT).above, FLAT, 3, 2.0F).empty());

    // A strip 2 wide: 1.5 radii of clearance fit only for radii up to 2/3, and the grid
    // (step 1, rows at y = -0.5 and 0.5) needs 0.75 radii of clearance or less.
    const Mesh strip = cut(box({-20, -1, -10}, {20, 1, 10}), FLAT).below;
    EXPECT_TRUE(pin_spots(strip, FLAT, 3, 1.0F).empty());
    EXPECT_TRUE(pin_spots(strip, FLAT, 3, 0.5F).empty());
    EXPECT_EQ(pin_spots(strip, FLAT, 3, 0.3F).size(), 3U);
}

TEST(PinSpots, RingCapKeepsOutOfTheHole) {
    // A cut flat tube: a ring between radii 2 and 4 (polygons of 48 points each).
    const Mesh lower = cut(torus(3.0, 1.0, 24, 12), FLAT).below;
    const std::vector<Vec3> spots = pin_spots(lower, FLAT, 100000, 0.1F);
    ASSERT_FALSE(spots.empty());
    for (const Vec3 p : spots) {
        const float r = std::hypot(p.x, p.y);
        EXPECT_GT(r, 2.0F);
        EXPECT_LT(r, 4.0F);
    }
}

TEST(PinSpots, LieOnATiltedCutFace) {
    const Vec3 n{0.0F, 0.6F, 0.8F};
    const Plane tilted{{1, 2, 3}, n};
    const Mesh lower = cut(box({-10, -10, -10}, {10, 10, 10}), tilted).below;
    const std::vector<Vec3> spots = pin_spots(lower, tilted, 3, 1.0F);
    ASSERT_EQ(spots.size(), 3U);
    // The plane 0.6 y + 0.8 z = 3.6 meets the box in a face bounded by x = -10, x = 10,
    // y = 10 and z = 10; measured in the plane, these rim lines lie |10 - |x||,
    // (10 - y) / 0.8 and (10 - z) / 0.6 from a point of the face.
    for (const Vec3 p : spots) {
        EXPECT_NEAR(math::dot(p - tilted.point, n), 0.0F, 1e-4F);
        EXPECT_GE(10.0F - std::fabs(p.x), 1.5F - 1e-4F);
        EXPECT_GE((10.0F - p.y) / 0.8F, 1.5F - 1e-4F);
        EXPECT_GE((10.0F - p.z) / 0.6F, 1.5F - 1e-4F);
    }
}

TEST(Pin, UprightCylinder) {
    const Mesh m = pin({0, 0, 0}, {0, 0, 2}, 1.0F, 5.0F);
    ASSERT_EQ(m.positions.size(), core_geometry::pins::PIN_VERTICES);
    ASSERT_EQ(m.triangles.size(), core_geometry::pins::PIN_TRIANGLES);
    EXPECT_EQ(m.positions[0], (Vec3{1, 0, 0}));
    EXPECT_EQ(m.positions[1], (Vec3{1, 0, 5}));
    EXPECT_EQ(m.positions[64], (Vec3{0, 0, 0}));
    EXPECT_EQ(m.positions[65], (Vec3{0, 0, 5}));
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(m.positions[i].z, i % 2 == 0 ? 0.0F : 5.0F);
        EXPECT_NEAR(std::hypot(m.positions[i].x, m.positions[i].y), 1.0F, 1e-6F);
    }

    const auto d = diagnose(m);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.non_manifold_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
    EXPECT_EQ(d.degenerate_faces, 0U);
    EXPECT_EQ(d.shells, 1U);
    EXPECT_EQ(d.euler_characteristic, 2);
    // A 32-gon of circumradius 1 has area 16 sin(pi / 16).
    EXPECT_NEAR(volume(m), 5.0 * 16.0 * std::sin(std::numbers::pi / 16.0), 1e-5);

    // Every face faces away from the axis, down at the base, up at the top.
    for (const Triangle& t : m.triangles) {
        const Vec3 a = m.positions[t[0]];
        const Vec3 normal = math::cross(m.positions[t[1]] - a, m.positions[t[2]] - a);
        const Vec3 centre = (a + m.positions[t[1]] + m.positions[t[2]]) / 3.0F;
        const Vec3 out = t[0] == 64 ? Vec3{0, 0, -1} : t[0] == 65 ? Vec3{0, 0, 1} : Vec3{centre.x, centre.y, 0};
        EXPECT_GT(math::dot(normal, out), 0.0F);
    }
}

TEST(Pin, AnyAxisAndAFlatDisc) {
    const Vec3 base{1, 1, 1};
    const Mesh m = pin(base, {1, 2, 2}, 0.5F, 3.0F);
    const Vec3 top = m.positions[65];
    EXPECT_NEAR(top.x, 2.0F, 1e-6F);
    EXPECT_NEAR(top.y, 3.0F, 1e-6F);
    EXPECT_NEAR(top.z, 3.0F, 1e-6F);
    const Vec3 d{1.0F / 3.0F, 2.0F / 3.0F, 2.0F / 3.0F};
    for (std::size_t i = 0; i < 64; ++i) {
        const Vec3 r = m.positions[i] - (i % 2 == 0 ? base : top);
        EXPECT_NEAR(math::length(r), 0.5F, 1e-6F);
        EXPECT_NEAR(math::dot(r, d), 0.0F, 1e-6F);
    }
    const auto diag = diagnose(m);
    EXPECT_EQ(diag.boundary_edges, 0U);
    EXPECT_EQ(diag.unbalanced_edges, 0U);
    EXPECT_NEAR(volume(m), 3.0 * 0.25 * 16.0 * std::sin(std::numbers::pi / 16.0), 1e-5);

    // No direction: every vertex in the base plane, top and base centres together.
    for (const Vec3 axis : {Vec3{0, 0, 0}, Vec3{std::nanf(""), 0, 1}, Vec3{INFINITY, 0, 0}}) {
        const Mesh flat = pin(base, axis, 1.0F, 5.0F);
        ASSERT_EQ(flat.positions.size(), 66U);
        EXPECT_EQ(flat.positions[64], base);
        EXPECT_EQ(flat.positions[65], base);
        EXPECT_EQ(flat.positions[0], (Vec3{2, 1, 1}));
        for (const Vec3 p : flat.positions) EXPECT_EQ(p.z, 1.0F);
    }
}

}  // namespace
