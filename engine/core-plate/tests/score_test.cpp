#include "core_plate/score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core_base/testing.hpp"
#include "core_plate/candidates.hpp"
#include "core_plate/low_points.hpp"
#include "core_plate/turn.hpp"
#include "orient_meshes.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_plate::candidates::FlatFace;
using core_plate::candidates::flat_faces;
using core_plate::policy::OrientGoal;
using core_plate::score::FaceSettings;
using core_plate::score::Faces;
using core_plate::score::Score;
using core_plate::score::Weights;
using core_plate::score::weights_of;
using core_plate::turn::normalised;
using namespace core_plate_test;

constexpr Vec3 DOWN{0.0F, 0.0F, -1.0F};

Faces build(Mesh m, FaceSettings settings = {}) {
    std::optional<Faces> faces = Faces::build(shared(std::move(m)), settings);
    EXPECT_TRUE(faces.has_value());
    return std::move(*faces);
}

// One triangle in the plane z = 0 facing straight down, area 0.5.
Mesh down_triangle() {
    Mesh m;
    m.positions = {{0.0F, 0.0F, 0.0F}, {0.0F, 1.0F, 0.0F}, {1.0F, 0.0F, 0.0F}};
    m.triangles = {{0, 1, 2}};
    return m;
}

// A direction whose dot product with (0, 0, -1) is exactly s.
Vec3 tilted(float s) { return Vec3{std::sqrt(1.0F - s * s), 0.0F, -s}; }

TEST(FaceWeights, FollowTheGoal) {
    struct Case {
        std::optional<OrientGoal> goal;
        Weights weights;
    };
    const Case cases[] = {
        {std::nullopt, {0.26666668F, 0.33333334F, 0.6666667F, 0.53333336F}},
        {OrientGoal::LeastSupport, {0.0F, 1.0F, 0.0F, 0.05F}},
        {OrientGoal::LightestPull, {0.5F, 0.0F, 2.0F, 0.05F}},
        {OrientGoal::FewestLayers, {0.3F, 0.0F, 0.0F, 1.5F}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(weights_of(c.goal), c.weights);
        EXPECT_EQ(build(cube(1.0F), {.goal = c.goal}).weights(), c.weights);
    }
}

TEST(FacesBuild, KeepsWhatAFaceScoreNeeds) {
    const Faces faces =
        build(cube(10.0F), {.overhang_deg = 30.0F, .tip_radius_mm = 0.5F, .lift_mm = 4.0F, .held = true});
    EXPECT_EQ(faces.face_count(), 12U);
    EXPECT_FLOAT_EQ(faces.c0(), 600.0F);
    EXPECT_FLOAT_EQ(faces.c1(), 10.0F);
    EXPECT_EQ(faces.r_squared(), 0.25F);
    EXPECT_EQ(faces.lift(), 4.0F);
    EXPECT_TRUE(faces.held());
    EXPECT_NEAR(faces.sin_theta(), 0.5F, 1e-7F);
    EXPECT_NEAR(faces.sin_threshold(), 0.48480962F, 1e-7F);  // sin 29°
    // 8 corners, each with its distinct neighbours along the cube's edges and diagonals.
    EXPECT_EQ(faces.welded().size(), 8U);
    ASSERT_EQ(faces.neighbour_offsets().size(), 9U);
    EXPECT_EQ(faces.neighbour_offsets().back(), faces.neighbours().size());
    for (std::size_t v = 0; v < 8; ++v) {
        const auto n = faces.neighbour_offsets()[v + 1] - faces.neighbour_offsets()[v];
        EXPECT_TRUE(n == 4 || n == 5 || n == 6) << v;
        for (auto k = faces.neighbour_offsets()[v]; k < faces.neighbour_offsets()[v + 1]; ++k) {
            EXPECT_NE(faces.neighbours()[k], v);
        }
    }
}

TEST(FacesBuild, AnswersNothingWithoutAFaceOfArea) {
    Mesh degenerate;
    degenerate.positions = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}};
    degenerate.triangles = {{0, 1, 2}, {0, 3, 1}, {1, 1, 1}};
    Mesh out_of_range = cube(1.0F);
    for (auto& t : out_of_range.triangles) t[2] = 8;
    Mesh tiny = down_triangle();
    for (Vec3& p : tiny.positions) p = p * 1e-4F;  // area 5e-9
    for (const Mesh& m : {Mesh{}, degenerate, out_of_range, tiny}) {
        EXPECT_FALSE(Faces::build(shared(m), {}).has_value());
    }
    EXPECT_FALSE(Faces::build(nullptr, {}).has_value());
}

TEST(FacesBuild, SkipsTrianglesOutsideTheVertexList) {
    Mesh broken = cube(10.0F);
    broken.triangles.push_back({0, 1, 8});
    broken.triangles.push_back({0xFFFFFFFFU, 2, 3});
    const Faces faces = build(broken);
    const Faces clean = build(cube(10.0F));
    EXPECT_EQ(faces.face_count(), 12U);
    EXPECT_EQ(faces.neighbours(), clean.neighbours());
    const Vec3 d = normalised({0.3F, -0.2F, -1.0F});
    EXPECT_EQ(faces.score_held(d, false), clean.score_held(d, false));
    EXPECT_EQ(flat_faces(broken), flat_faces(cube(10.0F)));
}

TEST(FacesBuild, WeldsOnlyBitIdenticalPositions) {
    // Two triangles sharing an edge, given once with shared vertices, once as a soup.
    Mesh pair;
    pair.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    pair.triangles = {{0, 1, 2}, {1, 3, 2}};
    const Faces soup = build(unwelded(pair));
    EXPECT_EQ(soup.welded(), pair.positions);
    EXPECT_EQ(soup.neighbour_offsets(), (std::vector<std::uint32_t>{0, 2, 5, 8, 10}));
    EXPECT_EQ(soup.neighbours(), (std::vector<std::uint32_t>{1, 2, 0, 2, 3, 0, 1, 3, 1, 2}));
    // -0 and +0 differ in their bits, so they stay apart.
    Mesh signed_zero = unwelded(pair);
    signed_zero.positions[5] = {-0.0F, 1.0F, 0.0F};  // the second triangle's (0, 1, 0)
    EXPECT_EQ(build(signed_zero).welded().size(), 5U);
}

TEST(FaceScore, OverhangStartsAboveTheThreshold) {
    struct Case {
        float overhang_deg;
        float f;  // n . d
        bool overhang;
    };
    const float sin44 = std::sin(44.0F * (std::numbers::pi_v<float> / 180.0F));
    const Case cases[] = {
        {45.0F, sin44, false},
        {45.0F, std::nextafter(sin44, 1.0F), true},
        {45.0F, 0.9F, true},
        {1.0F, 1e-6F, true},
        {1.0F, 0.0F, false},
        {0.5F, 1e-6F, true},
        {0.0F, 0.3F, true},
    };
    for (const Case& c : cases) {
        const Faces faces = build(down_triangle(), {.overhang_deg = c.overhang_deg});
        if (c.overhang_deg == 45.0F) {
            ASSERT_EQ(faces.sin_threshold(), sin44);
        }
        if (c.overhang_deg <= 1.0F) {
            ASSERT_EQ(faces.sin_threshold(), 0.0F);
        }
        const Score s = faces.score_held(tilted(c.f), true);
        const float area = 0.5F;
        EXPECT_EQ(s.overhang_shadow, c.overhang ? area * c.f : 0.0F) << c.overhang_deg << " " << c.f;
        EXPECT_EQ(s.overhang_volume > 0.0F, c.overhang) << c.overhang_deg << " " << c.f;
        EXPECT_EQ(s.overhang, c.overhang ? area * std::fmax(c.f - faces.sin_theta(), 0.0F) : 0.0F);
        EXPECT_EQ(s.contact_area, 0.0F);
        EXPECT_EQ(s.silhouette, std::fabs(c.f) * area / 2.0F);
    }
}

// A 10 x 10 plate 0.2 thick on the plate and a 10 mm cube above it from z = gap.
Mesh plate_and_cube(float gap) {
    Mesh m = box({0.0F, 0.0F, 0.0F}, {10.0F, 10.0F, 0.2F});
    m.append(box({0.0F, 0.0F, gap}, {10.0F, 10.0F, gap + 10.0F}));
    return m;
}

TEST(FaceScore, SeatedFacesWithinHalfAMillimetreOfTheBottomNeverOverhang) {
    // Straight down: the plate's bottom lies on the build plate; the cube's bottom
    // overhangs from e = 0.5 on, and below that rests (and, facing straight down,
    // touches). Held, both bottoms overhang and nothing touches.
    const float overhang = 100.0F * (1.0F - std::sin(45.0F * (std::numbers::pi_v<float> / 180.0F)));
    struct Case {
        float gap;
        float shadow;
        float moment_over_s0;
        float contact;
    };
    for (const Case c : {Case{2.0F, 100.0F, 2.0F, 100.0F}, Case{0.5F, 100.0F, 0.5F, 100.0F},
                         Case{0.25F, 0.0F, 0.0F, 200.0F}}) {
        const Faces faces = build(plate_and_cube(c.gap));
        const Score seated = faces.score_held(DOWN, false);
        EXPECT_EQ(seated.overhang_shadow, c.shadow) << c.gap;
        EXPECT_EQ(seated.overhang_volume, c.shadow * c.gap) << c.gap;
        EXPECT_FLOAT_EQ(seated.overhang, c.shadow > 0.0F ? overhang : 0.0F) << c.gap;
        EXPECT_FLOAT_EQ(seated.overhang_moment, c.moment_over_s0 * seated.overhang) << c.gap;
        EXPECT_EQ(seated.contact_area, c.contact) << c.gap;
        EXPECT_EQ(seated.lift, 0.0F);
        const Score held = faces.score_held(DOWN, true);
        EXPECT_EQ(held.overhang_shadow, 200.0F) << c.gap;
        EXPECT_EQ(held.overhang_volume, 100.0F * c.gap) << c.gap;
        EXPECT_EQ(held.contact_area, 0.0F) << c.gap;
    }
}

TEST(FaceScore, OnlyFacesFacingStraightDownTouchThePlate) {
    // A 4 x 2 x 0.4 slab tilted about X: every face stays within 0.5 mm of the bottom,
    // so it rests; its bottom (f = cos tilt) touches at 4° (0.9976) but not at 6° (0.9945).
    const Faces faces = build(slab(4.0F, 2.0F, 0.4F));
    for (const auto& [tilt_deg, contact] : {std::pair{0.0F, 8.0F}, std::pair{4.0F, 8.0F}, std::pair{6.0F, 0.0F}}) {
        const float a = tilt_deg * (std::numbers::pi_v<float> / 180.0F);
        const Vec3 d{0.0F, std::sin(a), -std::cos(a)};
        const Score s = faces.score_held(d, false);
        EXPECT_EQ(s.overhang_shadow, 0.0F) << tilt_deg;
        EXPECT_EQ(s.contact_area, contact) << tilt_deg;
        EXPECT_GT(faces.score_held(d, true).overhang_shadow, 7.9F) << tilt_deg;
    }
}

TEST(FaceScore, SeatingACubeCreditsItsContact) {
    // LeastSupport weighs no overhang and, with no lift and no low point, its support
    // term is S3 = 0 either way: seating only takes off 0.3 * 100 / 600.
    const Faces least = build(cube(10.0F), {.goal = OrientGoal::LeastSupport});
    const Score held = least.score_held(DOWN, true);
    const Score seated = least.score_held(DOWN, false);
    EXPECT_EQ(held.contact_area, 0.0F);
    EXPECT_EQ(seated.contact_area, 100.0F);
    EXPECT_EQ(held.low_points, 0U);
    EXPECT_EQ(seated.low_points, 0U);
    EXPECT_EQ(seated.score, held.score - 0.3F * 100.0F / least.c0());

    // Balanced, by hand: silhouette 100 (top and bottom, 100 / 2 each), height 10,
    // C0 = 600, C1 = 10: 0.6666667 * 100 / 100 + 0.53333336 * 10 / 10 - 0.3 * 100 / 600.
    const Faces balanced = build(cube(10.0F));
    const Score s = balanced.score_held(DOWN, false);
    EXPECT_EQ(s.silhouette, 100.0F);
    EXPECT_EQ(s.height, 10.0F);
    EXPECT_NEAR(s.score, 0.6666667 + 0.53333336 - 0.05, 1e-6);
    EXPECT_FALSE(s.peak_area || s.peak_pull || s.cup_area);
}

TEST(FaceScore, WeightsEveryTermAsWritten) {
    // Held and lifted, on a tilted direction: every term is non-zero.
    const Faces faces = build(plate_and_cube(3.0F), {.overhang_deg = 30.0F, .tip_radius_mm = 0.4F,
                                                     .lift_mm = 5.0F, .held = true});
    const Score s = faces.score_held(normalised({0.2F, 0.1F, -1.0F}), true);
    ASSERT_EQ(s.low_points, 2U);
    EXPECT_EQ(s.lift, 5.0F);
    const double c0 = faces.c0();
    const double c1 = faces.c1();
    const double a = 3.0 * 2.0 * 0.16;
    const double support =
        (s.overhang_volume + (s.overhang_shadow + a) * 5.0 + s.height * a / 2.0) / (c0 * c1);
    EXPECT_NEAR(faces.support(s), support, 1e-5 * support);
    const Weights w{0.25F, 0.5F, 2.0F, 3.0F};
    const double expected = 0.25 * ((s.overhang + a) / c0 + s.overhang_moment / (2.0 * c0 * c1)) +
                            0.5 * support + 2.0 * 77.0 / (c1 * c1) + 3.0 * (s.height + 5.0) / c1;
    EXPECT_NEAR(faces.weighted(s, 77.0F, w), expected, 1e-5 * expected);
    EXPECT_EQ(s.score, faces.weighted(s, s.silhouette, faces.weights()));
}

TEST(LowPoints, HeldCountsEveryLocalMinimum) {
    // Two cubes, one 5 mm above the other, looked at along a slanted direction: each has
    // one lowest corner. Held, both count; seated, the one on the plate does not.
    Mesh m = cube(10.0F);
    m.append(moved(cube(10.0F), {20.0F, 0.0F, 5.0F}));
    const Faces faces = build(m);
    const Vec3 d = normalised({-0.1F, -0.2F, -1.0F});
    const Score held = faces.score_held(d, true);
    EXPECT_EQ(held.low_points, 2U);
    EXPECT_EQ(held.contact_area, 0.0F);
    EXPECT_EQ(faces.score_held(d, false).low_points, 1U);
    // The plain count agrees, given the bottom: the lower cube's lowest corner, the origin.
    EXPECT_EQ(core_plate::low_points::LowPoints::count(faces, d, std::nullopt), 2U);
    EXPECT_EQ(core_plate::low_points::LowPoints::count(faces, d, 0.0F), 1U);
    EXPECT_EQ(core_plate::low_points::LowPoints::count(faces, d, 10.0F), 2U);
}

TEST(LowPoints, MustBeLowerThanEveryNeighbourByTheMargin) {
    // A square of four corners at z = 0, a tip `depth` below it and one 1 mm above.
    const auto bipyramid = [](float depth) {
        Mesh m;
        m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5F, 0.5F, -depth}, {0.5F, 0.5F, 1.0F}};
        m.triangles = {{4, 1, 0}, {4, 2, 1}, {4, 3, 2}, {4, 0, 3}, {5, 0, 1}, {5, 1, 2}, {5, 2, 3}, {5, 3, 0}};
        return m;
    };
    struct Case {
        float depth;
        std::uint64_t held;
        std::uint64_t seated;
    };
    // Seated, the tip is the bottom and lies on the plate; the square never counts.
    for (const Case c : {Case{0.005F, 0, 0}, Case{0.02F, 1, 0}, Case{1.0F, 1, 0}}) {
        const Faces faces = build(bipyramid(c.depth));
        EXPECT_EQ(faces.score_held(DOWN, true).low_points, c.held) << c.depth;
        EXPECT_EQ(faces.score_held(DOWN, false).low_points, c.seated) << c.depth;
    }
    // Upside down the top tip is the one low point when held; seated it is the bottom.
    const Faces faces = build(bipyramid(1.0F));
    EXPECT_EQ(faces.score_held({0.0F, 0.0F, 1.0F}, true).low_points, 1U);
    EXPECT_EQ(faces.score_held({0.0F, 0.0F, 1.0F}, false).low_points, 0U);
}

TEST(FlatFaces, GroupCoplanarTrianglesLargestFirst) {
    // A 10 x 20 x 30 box: six faces of two triangles each; equal areas keep the order
    // in which they appear (bottom, top, -y, +x, +y, -x).
    const std::vector<FlatFace> box_faces = flat_faces(box({0, 0, 0}, {10.0F, 20.0F, 30.0F}));
    const std::vector<FlatFace> expected = {
        {{1, 0, 0}, 600.0F}, {{-1, 0, 0}, 600.0F}, {{0, -1, 0}, 300.0F},
        {{0, 1, 0}, 300.0F}, {{0, 0, -1}, 200.0F}, {{0, 0, 1}, 200.0F},
    };
    EXPECT_EQ(box_faces, expected);
    EXPECT_TRUE(flat_faces(Mesh{}).empty());
}

TEST(FlatFaces, NormalsOfOneKeyFallTogether) {
    // Triangles tilted about X by a with normal (0, sin a, cos a), area 1/2 each:
    // 16 sin a = 0.4 and 0.45 round to the key (0, 0, 16); 0.6 rounds to (0, 1, 16).
    Mesh m;
    for (const float s16 : {0.4F, 0.6F, 0.45F}) {
        const float s = s16 / 16.0F;
        const float c = std::sqrt(1.0F - s * s);
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        m.positions.push_back({0, 0, 0});
        m.positions.push_back({1, 0, 0});
        m.positions.push_back({0, c, -s});
        m.triangles.push_back({base, base + 1, base + 2});
    }
    const std::vector<FlatFace> faces = flat_faces(m);
    ASSERT_EQ(faces.size(), 2U);
    EXPECT_NEAR(faces[0].area, 1.0F, 1e-6F);
    EXPECT_NEAR(faces[0].normal.y, (0.4F + 0.45F) / 32.0F, 1e-6F);
    EXPECT_NEAR(std::hypot(faces[0].normal.y, faces[0].normal.z), 1.0F, 1e-6F);
    EXPECT_NEAR(faces[1].area, 0.5F, 1e-6F);
    EXPECT_NEAR(faces[1].normal.y, 0.6F / 16.0F, 1e-6F);
}

TEST(FaceScore, SameBitsInOneAndManyThreads) {
    // About 50,000 faces over a dozen blocks, welded from a soup.
    const Mesh ball = unwelded(moved(sphere(20.0F, 160, 160), {3.0F, -2.0F, 25.0F}));
    const std::vector<Vec3> directions = {DOWN, normalised({0.3F, -0.5F, -0.8F}), normalised({-0.7F, 0.1F, 0.2F})};
    const FaceSettings settings{.overhang_deg = 40.0F, .tip_radius_mm = 0.3F, .lift_mm = 2.0F, .held = true};
    const auto run = [&] {
        const Faces faces = build(ball, settings);
        std::vector<Score> scores;
        for (const Vec3 d : directions) {
            scores.push_back(faces.score_held(d, true));
            scores.push_back(faces.score_held(d, false));
        }
        return std::tuple(faces.welded(), faces.neighbours(), faces.c0(), scores, flat_faces(ball));
    };
    const auto [one, many] = core_base::testing::in_one_and_many(run);
    EXPECT_EQ(std::get<0>(one), std::get<0>(many));
    EXPECT_EQ(std::get<1>(one), std::get<1>(many));
    EXPECT_EQ(std::get<2>(one), std::get<2>(many));
    EXPECT_EQ(std::get<3>(one), std::get<3>(many));
    EXPECT_EQ(std::get<4>(one), std::get<4>(many));
    // A sphere of radius 20: its shared vertices back, about 4 pi 20² of area, 40 mm tall.
    EXPECT_EQ(std::get<0>(one).size(), 2U + 159U * 160U);
    EXPECT_NEAR(std::get<2>(one), 4.0 * std::numbers::pi * 400.0, 10.0);
    EXPECT_NEAR(std::get<3>(one)[0].height, 40.0F, 1e-3F);
}

}  // namespace
