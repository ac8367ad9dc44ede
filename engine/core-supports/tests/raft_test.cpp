#include "core_supports/raft.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/validate.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::mesh::Mesh;
using core_supports::raft::circle;
using core_supports::raft::Foot;
using core_supports::raft::inradius;
using core_supports::raft::mitred;
using core_supports::raft::outline;
using core_supports::raft::Point;
using core_supports::raft::Polygon;
using core_supports::raft::slab;
using core_supports::raft::span;
using printer_profiles::support::RaftShape;

constexpr float INF = std::numeric_limits<float>::infinity();

double signed_area(const Polygon& p) {
    double s = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Point& a = p[i];
        const Point& b = p[(i + 1) % p.size()];
        s += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
    }
    return s / 2.0;
}

void expect_closed(const Mesh& m) {
    const auto d = core_geometry::validate::diagnose(m);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
}

// Inward distance of q from the line of edge a -> b of a counter-clockwise polygon.
double inside_by(const Point& a, const Point& b, const Point& q) {
    const double ex = static_cast<double>(b[0]) - a[0];
    const double ey = static_cast<double>(b[1]) - a[1];
    return (ex * (static_cast<double>(q[1]) - a[1]) - ey * (static_cast<double>(q[0]) - a[0])) / std::hypot(ex, ey);
}

// The least inward distance of q from the polygon's edge lines (negative outside).
double depth_in(const Polygon& p, const Point& q) {
    double least = INFINITY;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Point& a = p[i];
        const Point& b = p[(i + 1) % p.size()];
        if (a == b) continue;
        least = std::min(least, inside_by(a, b, q));
    }
    return least;
}

// Every corner turns left (the polygon is convex and counter-clockwise); returns the
// largest turn in degrees.
double expect_convex(const Polygon& p) {
    double largest = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Point& a = p[(i + p.size() - 1) % p.size()];
        const Point& b = p[i];
        const Point& c = p[(i + 1) % p.size()];
        const double e1 = std::atan2(static_cast<double>(b[1]) - a[1], static_cast<double>(b[0]) - a[0]);
        const double e2 = std::atan2(static_cast<double>(c[1]) - b[1], static_cast<double>(c[0]) - b[0]);
        double turn = e2 - e1;
        while (turn <= -std::numbers::pi) turn += 2 * std::numbers::pi;
        while (turn > std::numbers::pi) turn -= 2 * std::numbers::pi;
        EXPECT_GT(turn, 0.0) << "corner " << i;
        largest = std::max(largest, turn * 180.0 / std::numbers::pi);
    }
    return largest;
}

// A model for outline tests: only its vertices matter.
core_supports::column::PlacedModel footprint_of(Mesh mesh, core_geometry::transform::Transform placement = {}) {
    core_supports::column::PlacedModel model;
    model.placement = placement;
    model.mesh = std::make_shared<const Mesh>(std::move(mesh));
    return model;
}

std::vector<Point> placed_points(const core_supports::column::PlacedModel& model) {
    std::vector<Point> out;
    const auto m = model.placement.to_matrix();
    for (const auto& p : model.mesh->positions) {
        const auto q = core_geometry::math::transform_point(m, p);
        out.push_back({q.x, q.y});
    }
    return out;
}

const Polygon SQUARE{{0, 0}, {4, 0}, {4, 4}, {0, 4}};

// Corners lie on their arcs, so a chord of a step of at most 15 degrees cuts in to
// cos 7.5 degrees of the growth.
double chord(double growth) { return growth * std::cos(7.5 * std::numbers::pi / 180.0); }

TEST(RaftCircle, SixteenCornersCounterClockwiseFromPlusX) {
    const Polygon c = circle(3.0F, -2.0F, 2.5F);
    ASSERT_EQ(c.size(), 16U);
    EXPECT_EQ(c[0], (Point{5.5F, -2.0F}));
    for (std::size_t k = 0; k < c.size(); ++k) {
        EXPECT_NEAR(std::hypot(c[k][0] - 3.0, c[k][1] + 2.0), 2.5, 1e-5) << k;
    }
    // The second corner lies a sixteenth of a turn counter-clockwise.
    EXPECT_NEAR(c[1][0], 3.0 + 2.5 * std::cos(std::numbers::pi / 8), 1e-5);
    EXPECT_NEAR(c[1][1], -2.0 + 2.5 * std::sin(std::numbers::pi / 8), 1e-5);
    EXPECT_NEAR(signed_area(c), 8.0 * 2.5 * 2.5 * std::sin(std::numbers::pi / 8), 1e-4);
}

TEST(RaftInradius, DistanceFromTheVertexMeanToTheNearestEdgeLine) {
    struct Case {
        const char* what;
        Polygon polygon;
        float expected;
    };
    const std::vector<Case> cases = {
        {"square of side 4", SQUARE, 2.0F},
        {"empty", {}, INF},
        // The mean (2, 2) is not the incentre: the hypotenuse lies sqrt 2 away.
        {"right triangle", {{0, 0}, {6, 0}, {0, 6}}, std::numbers::sqrt2_v<float>},
        {"repeated corners add no line", {{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}}, 1.6F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::isinf(c.expected)) {
            EXPECT_EQ(inradius(c.polygon), c.expected);
        } else {
            EXPECT_NEAR(inradius(c.polygon), c.expected, 1e-5);
        }
    }
}

TEST(RaftMitred, MovesEveryEdgeByTheDistance) {
    struct Case {
        float distance;
        Polygon expected;
    };
    const std::vector<Case> cases = {
        {1.5F, {{-1.5F, -1.5F}, {5.5F, -1.5F}, {5.5F, 5.5F}, {-1.5F, 5.5F}}},
        {-1.0F, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}},
        {0.0F, SQUARE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        const Polygon m = mitred(SQUARE, c.distance);
        ASSERT_EQ(m.size(), 4U);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(m[i][0], c.expected[i][0], 1e-6) << i;
            EXPECT_NEAR(m[i][1], c.expected[i][1], 1e-6) << i;
        }
    }
    // A slanted polygon: every edge's line moves out by the distance, so the
    // inradius about the (unmoved) mean grows by it.
    const Polygon c = circle(1.0F, 2.0F, 5.0F);
    EXPECT_NEAR(inradius(mitred(c, 2.0F)), inradius(c) + 2.0F, 1e-4);
    EXPECT_NEAR(inradius(mitred(c, -2.0F)), inradius(c) - 2.0F, 1e-4);
}

TEST(RaftMitred, LeavesAFoldedCornerAlone) {
    // The spike's tip (2, 7) has edges running up and straight back down.
    const Polygon spiked{{0, 0}, {4, 0}, {4, 4}, {2, 4}, {2, 7}, {2, 4}, {0, 4}};
    const Polygon m = mitred(spiked, 1.0F);
    ASSERT_EQ(m.size(), spiked.size());
    EXPECT_EQ(m[4], spiked[4]);
    EXPECT_NEAR(m[0][0], -1.0F, 1e-6);
    EXPECT_NEAR(m[0][1], -1.0F, 1e-6);
    EXPECT_NEAR(m[2][0], 5.0F, 1e-6);
    EXPECT_NEAR(m[2][1], 5.0F, 1e-6);
    // Two points: each corner's edges run both ways.
    const Polygon segment{{0, 0}, {3, 1}};
    EXPECT_EQ(mitred(segment, 2.0F), segment);
}

TEST(RaftSpan, CrossingsOfALineWithASquare) {
    struct Case {
        const char* what;
        Point direction;
        float offset;
        std::optional<std::pair<float, float>> expected;
    };
    const float h = std::numbers::sqrt2_v<float> / 2.0F;
    const std::vector<Case> cases = {
        // cross((1, 0), q) = q.y
        {"along x at y = 1", {1, 0}, 1.0F, std::pair{0.0F, 4.0F}},
        {"along -x at y = 1", {-1, 0}, -1.0F, std::pair{-4.0F, 0.0F}},
        // cross((0, 1), q) = -q.x
        {"along y at x = 3", {0, 1}, -3.0F, std::pair{0.0F, 4.0F}},
        {"along y through an edge", {0, 1}, -4.0F, std::pair{0.0F, 4.0F}},
        {"along x past the square", {1, 0}, 5.0F, std::nullopt},
        {"along y past the square", {0, 1}, 0.5F, std::nullopt},
        // The diagonal through (0, 0) and (4, 4), coordinates along it 0 and 4 sqrt 2.
        {"the diagonal", {h, h}, 0.0F, std::pair{0.0F, 4.0F * std::numbers::sqrt2_v<float>}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = span(SQUARE, c.direction, c.offset);
        ASSERT_EQ(s.has_value(), c.expected.has_value());
        if (!s) continue;
        EXPECT_NEAR(s->first, c.expected->first, 1e-5);
        EXPECT_NEAR(s->second, c.expected->second, 1e-5);
    }
    EXPECT_FALSE(span({}, {1, 0}, 0.0F));
}

TEST(RaftSlab, ClosedOutwardWithTheVolumeOfItsFrustum) {
    struct Case {
        const char* what;
        float chamfer;
        double volume;
    };
    // Top 4 x 4 at z = 2; the bottom drawn in by min(chamfer, 1) all round.
    const auto frustum = [](double top, double bottom) {
        return 2.0 / 3.0 * (top * top + bottom * bottom + top * bottom);
    };
    const std::vector<Case> cases = {
        {"no chamfer", 0.0F, 32.0},
        {"chamfer 0.5", 0.5F, frustum(4, 3)},
        {"chamfer capped at half the inradius", 5.0F, frustum(4, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh m;
        slab(m, SQUARE, c.chamfer, 2.0F);
        EXPECT_EQ(m.positions.size(), 2U * 4U + 2U);
        EXPECT_EQ(m.triangles.size(), 4U * 4U);
        expect_closed(m);
        EXPECT_NEAR(supports_test::enclosed_volume(m), c.volume, 1e-4);
    }

    Mesh disc;
    disc.positions.push_back({9, 9, 9});  // an earlier vertex stays, and indices shift past it
    slab(disc, circle(0, 0, 3), 0.25F, 0.5F);
    EXPECT_EQ(disc.positions[0], (core_geometry::math::Vec3{9, 9, 9}));
    EXPECT_EQ(disc.positions.size(), 1U + 34U);
    expect_closed(disc);
    EXPECT_GT(supports_test::enclosed_volume(disc), 0.0);
    for (const auto& t : disc.triangles) EXPECT_GE(*std::min_element(t.begin(), t.end()), 1U);

    Mesh none;
    slab(none, Polygon{{0, 0}, {1, 0}}, 0.0F, 1.0F);
    EXPECT_TRUE(none.positions.empty());
    EXPECT_TRUE(none.triangles.empty());
}

TEST(RaftOutline, OneFootIsARoundedDisc) {
    // A model whose footprint lies inside the foot.
    const auto model = footprint_of(supports_test::box(-0.2F, -0.2F, 3, 0.2F, 0.2F, 4));
    const std::vector<Foot> feet{{5.0F, -1.0F, 1.5F}};
    // No margin: the outline still grows by twice the rounding.
    const Polygon p = outline(feet, 0.0F, 1.0F, RaftShape::Hull, footprint_of(Mesh{}));
    ASSERT_GE(p.size(), 16U);
    EXPECT_LE(expect_convex(p), 15.0 + 1e-3);
    for (const Point& q : p) {
        const double r = std::hypot(q[0] - 5.0, q[1] + 1.0);
        EXPECT_LE(r, 3.5 + 1e-4);
        EXPECT_GE(r, 3.48);
    }
    for (const Point& q : circle(5.0F, -1.0F, 1.5F)) EXPECT_GE(depth_in(p, q), chord(2.0) - 1e-4);

    // The footprint of a model over the foot changes nothing.
    const std::vector<Foot> centred{{0.0F, 0.0F, 1.5F}};
    EXPECT_EQ(outline(centred, 0.0F, 1.0F, RaftShape::Hull, model),
              outline(centred, 0.0F, 1.0F, RaftShape::Hull, footprint_of(Mesh{})));
    EXPECT_TRUE(outline({}, 3.0F, 1.0F, RaftShape::Hull, footprint_of(Mesh{})).empty());
}

TEST(RaftOutline, EnclosesFeetAndPlacedModelWithTheMargin) {
    core_geometry::transform::Transform placement;
    placement.translation = {10.0F, 20.0F, 1.0F};
    const auto model = footprint_of(supports_test::box(-5, -5, 0, 5, 5, 10), placement);
    const std::vector<Foot> feet{{0.0F, 0.0F, 1.0F}, {30.0F, 0.0F, 2.0F}};
    std::vector<Point> inputs = placed_points(model);
    for (const Foot& f : feet) {
        for (const Point& q : circle(f[0], f[1], f[2])) inputs.push_back(q);
    }
    struct Case {
        const char* what;
        float margin;
        float rounding;
        double growth;
    };
    const std::vector<Case> cases = {
        {"margin above twice the rounding", 3.0F, 1.0F, 3.0},
        {"margin below twice the rounding", 0.5F, 1.0F, 2.0},
        {"negative margin", -4.0F, 0.5F, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Polygon p = outline(feet, c.margin, c.rounding, RaftShape::Hull, model);
        EXPECT_LE(expect_convex(p), 15.0 + 1e-3);
        // Every input point lies the growth inside the outline (up to the arcs' chords) ...
        for (const Point& q : inputs) EXPECT_GE(depth_in(p, q), chord(c.growth) - 1e-3);
        // ... and every corner of the outline lies just that far from an input point.
        for (const Point& v : p) {
            double nearest = INFINITY;
            for (const Point& q : inputs) {
                const double d = std::hypot(static_cast<double>(v[0]) - q[0], static_cast<double>(v[1]) - q[1]);
                nearest = std::min(nearest, d);
            }
            EXPECT_NEAR(nearest, c.growth, 1e-3);
        }
    }
}

TEST(RaftOutline, RectangleAroundTheHullGrownByTheMargin) {
    core_geometry::transform::Transform placement;
    placement.translation = {10.0F, 20.0F, 1.0F};
    const auto model = footprint_of(supports_test::box(-5, -5, 0, 5, 5, 10), placement);
    const std::vector<Foot> feet{{0.0F, 0.0F, 1.0F}, {30.0F, 0.0F, 2.0F}};
    struct Case {
        float margin;
        float g;
    };
    for (const Case& c : {Case{2.0F, 2.0F}, Case{0.0F, 0.0F}, Case{-1.0F, 0.0F}}) {
        SCOPED_TRACE(c.margin);
        const Polygon p = outline(feet, c.margin, 5.0F, RaftShape::Rectangle, model);
        // x from the first foot's left (-1) to the second's right (32), y from the
        // feet's bottom (-2) to the model's top (25). Sharp corners, counter-clockwise
        // from the least corner.
        const Polygon expected{{-1 - c.g, -2 - c.g}, {32 + c.g, -2 - c.g}, {32 + c.g, 25 + c.g}, {-1 - c.g, 25 + c.g}};
        ASSERT_EQ(p.size(), 4U);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(p[i][0], expected[i][0], 1e-5) << i;
            EXPECT_NEAR(p[i][1], expected[i][1], 1e-5) << i;
        }
    }
}

TEST(RaftOutline, SameOutlineOnAnyNumberOfThreads) {
    // Enough vertices for several chunks of the parallel gather, turned and moved.
    core_geometry::transform::Transform placement;
    placement.translation = {3.0F, -7.0F, 5.0F};
    placement.rotation = {0.0F, 0.0F, std::sin(0.3F), std::cos(0.3F)};
    placement.scale = {1.5F, 0.7F, 1.0F};
    const auto model = footprint_of(supports_test::sphere({0, 0, 0}, 20.0F, 150, 300), placement);
    ASSERT_GT(model.mesh->positions.size(), 40000U);
    const std::vector<Foot> feet{{25.0F, 0.0F, 1.1F}, {-30.0F, 4.0F, 1.1F}};
    Polygon one;
    Polygon many;
    tbb::task_arena(1).execute([&] { one = outline(feet, 2.0F, 1.0F, RaftShape::Hull, model); });
    tbb::task_arena(4).execute([&] { many = outline(feet, 2.0F, 1.0F, RaftShape::Hull, model); });
    EXPECT_EQ(one, many);
    for (const Point& q : placed_points(model)) EXPECT_GE(depth_in(one, q), chord(2.0) - 1e-3);
}

}  // namespace
