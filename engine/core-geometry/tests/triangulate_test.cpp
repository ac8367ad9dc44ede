#include "core_geometry/triangulate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <vector>

namespace {

using core_geometry::triangulate::ear_clip;
using core_geometry::triangulate::facing_edges;
using core_geometry::triangulate::Point;
using core_geometry::triangulate::Triangle;
using core_geometry::triangulate::triangulate;
using core_geometry::triangulate::TriangulateError;
using core_geometry::triangulate::without_repeats;

using Ring = std::vector<std::array<double, 2>>;

double cross(const std::array<double, 2>& a, const std::array<double, 2>& b, const std::array<double, 2>& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

double ring_area(const Ring& r) {
    double sum = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const auto& a = r[i];
        const auto& b = r[(i + 1) % r.size()];
        sum += a[0] * b[1] - b[0] * a[1];
    }
    return sum / 2;
}

// Even-odd test over all rings.
bool inside(const std::vector<Ring>& rings, std::array<double, 2> p) {
    bool in = false;
    for (const Ring& r : rings) {
        for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
            if ((r[i][1] > p[1]) != (r[j][1] > p[1]) &&
                p[0] < (r[j][0] - r[i][0]) * (p[1] - r[i][1]) / (r[j][1] - r[i][1]) + r[i][0]) {
                in = !in;
            }
        }
    }
    return in;
}

struct Flat {
    std::vector<double> coords;
    std::vector<std::uint32_t> starts;
    std::vector<std::array<double, 2>> points;
};

Flat flatten(const std::vector<Ring>& rings) {
    Flat f;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        if (r > 0) f.starts.push_back(static_cast<std::uint32_t>(f.points.size()));
        for (const auto& p : rings[r]) {
            f.coords.push_back(p[0]);
            f.coords.push_back(p[1]);
            f.points.push_back(p);
        }
    }
    return f;
}

// A triangulation of the outline (ring 0) with its holes: p + 2h - 2 triangles, each
// turning counter-clockwise, every point used, every centroid inside, and the areas
// adding up to the outline's area less the holes'.
void expect_triangulates(const std::vector<Ring>& rings) {
    const Flat f = flatten(rings);
    const auto result = ear_clip(f.coords, f.starts);
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    const std::vector<std::uint32_t>& idx = *result;
    const std::size_t holes = rings.size() - 1;
    ASSERT_EQ(idx.size(), 3 * (f.points.size() + 2 * holes - 2));

    double expected_area = std::abs(ring_area(rings[0]));
    for (std::size_t h = 1; h < rings.size(); ++h) expected_area -= std::abs(ring_area(rings[h]));
    double area = 0;
    std::set<std::uint32_t> used;
    for (std::size_t k = 0; k < idx.size(); k += 3) {
        const auto& a = f.points.at(idx[k]);
        const auto& b = f.points.at(idx[k + 1]);
        const auto& c = f.points.at(idx[k + 2]);
        const double twice = cross(a, b, c);
        ASSERT_GT(twice, 0.0) << "triangle " << k / 3;
        area += twice / 2;
        EXPECT_TRUE(inside(rings, {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3})) << "triangle " << k / 3;
        used.insert({idx[k], idx[k + 1], idx[k + 2]});
    }
    EXPECT_NEAR(area, expected_area, 1e-9 * std::abs(expected_area));
    EXPECT_EQ(used.size(), f.points.size());
}

Ring reversed(Ring r) { return Ring(r.rbegin(), r.rend()); }

Ring square(double x0, double y0, double size) {
    return {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
}

Ring regular(std::size_t n, double cx, double cy, double r, double phase = 0.1) {
    Ring out;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = phase + 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        out.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    return out;
}

TEST(EarClip, SquareEitherWayGivesTwoCounterClockwiseTriangles) {
    expect_triangulates({square(0, 0, 1)});
    expect_triangulates({reversed(square(0, 0, 1))});
}

TEST(EarClip, ConvexAndConcaveOutlines) {
    Ring star;
    for (std::size_t i = 0; i < 20; ++i) {
        const double t = 2 * std::numbers::pi * static_cast<double>(i) / 20;
        const double r = i % 2 == 0 ? 10 : 3;
        star.push_back({r * std::cos(t), r * std::sin(t)});
    }
    // A comb: eight teeth of width 1 with gaps of 1, on a spine of height 1.
    Ring comb{{0, 0}, {15, 0}};
    for (int t = 7; t >= 0; --t) {
        comb.push_back({2.0 * t + 1, 5});
        comb.push_back({2.0 * t, 5});
        if (t > 0) {
            comb.push_back({2.0 * t, 1});
            comb.push_back({2.0 * t - 1, 1});
        }
    }
    // A thick square spiral, every turn a reflex corner for the next ears.
    const Ring spiral{{0, 0}, {10, 0}, {10, 10}, {2, 10}, {2, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 8},
                      {8, 8}, {8, 2}, {0, 2}};
    // Collinear points along the sides must still be corners of triangles.
    const Ring dotted{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    const Ring u_shape{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};

    for (const Ring& r : {regular(50, 1, 2, 7), star, comb, spiral, dotted, u_shape}) {
        expect_triangulates({r});
        expect_triangulates({reversed(r)});
    }
}

TEST(EarClip, HolesRunningEitherWay) {
    // Two holes, one of each direction.
    expect_triangulates({square(0, 0, 10), square(2, 2, 2), reversed(square(6, 5, 2))});
    // A hole beside a notch: the ray to the left meets the outline's far side, and
    // the bridge must go to the notch's tip, the vertex it can see.
    const Ring notched{{0, 0}, {3, 0}, {4, 4}, {5, 0}, {10, 0}, {10, 10}, {0, 10}};
    expect_triangulates({notched, square(6, 5, 2)});
    expect_triangulates({notched, regular(12, 7, 6, 1)});
    // A grid of holes whose bridges land on earlier holes.
    std::vector<Ring> grid{square(0, 0, 16)};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) grid.push_back(regular(6, 2 + 3 * i, 2 + 3 * j, 1, 0.3 * (i + j)));
    }
    expect_triangulates(grid);
    // Holes on one horizontal line, left of one another.
    expect_triangulates({square(0, 0, 20), square(2, 9, 2), square(8, 9, 2), square(14, 9, 2)});
}

TEST(EarClip, RandomStarShapedOutlines) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> radius(0.2, 1.0);
    std::uniform_int_distribution<int> count(3, 120);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        Ring r;
        const int n = count(rng);
        for (int i = 0; i < n; ++i) {
            const double t = 2 * std::numbers::pi * i / n;
            const double d = radius(rng);
            r.push_back({d * std::cos(t), d * std::sin(t)});
        }
        if (trial % 2 == 1) r = reversed(r);
        std::vector<Ring> rings{r};
        // A quarter get a small hole about the centre, a quarter a random set of
        // holes on a lattice inside the smallest radius.
        if (trial % 4 == 2) rings.push_back(regular(5, 0, 0, 0.05, trial));
        if (trial % 4 == 3) {
            std::bernoulli_distribution take(0.5);
            for (int i = -2; i <= 2; ++i) {
                for (int j = -2; j <= 2; ++j) {
                    if (!take(rng)) continue;
                    Ring h = regular(3 + static_cast<std::size_t>(i + j + 4), 0.05 * i, 0.05 * j, 0.015, 0.7 * i + j);
                    rings.push_back(take(rng) ? h : reversed(h));
                }
            }
        }
        expect_triangulates(rings);
    }
}

TEST(EarClip, LargeOutline) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> radius(50, 100);
    Ring r;
    for (int i = 0; i < 20000; ++i) {
        const double t = 2 * std::numbers::pi * i / 20000;
        const double d = radius(rng);
        r.push_back({d * std::cos(t), d * std::sin(t)});
    }
    const Flat f = flatten({r});
    const auto result = ear_clip(f.coords, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->size(), 3U * 19998U);
}

TEST(EarClip, ExtraCoordinatesPerPointAreSkipped) {
    const std::vector<double> xyz{0, 0, 9, 1, 0, 9, 1, 1, 9, 0, 1, 9};
    const auto result = ear_clip(xyz, {}, 3);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->size(), 6U);
}

TEST(EarClip, RefusesWhatHasNoCompleteTriangulation) {
    using E = TriangulateError;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<double> coords;
        std::vector<std::uint32_t> starts;
        std::size_t dimension;
        E::Variant expected;
    };
    const std::vector<double> sq{0, 0, 4, 0, 4, 4, 0, 4};
    const std::vector<double> sq_tri{0, 0, 4, 0, 4, 4, 0, 4, 1, 1, 2, 1, 1, 2};
    const std::vector<Case> cases = {
        {"one coordinate per point", sq, {}, 1, E::Dimension{1}},
        {"half a point", {0, 0, 1, 0, 1}, {}, 2, E::Coordinates{5, 2}},
        {"a first hole at point 0", sq_tri, {0}, 2, E::HoleStart{0, 0}},
        {"a hole past the points", sq_tri, {7}, 2, E::HoleStart{0, 7}},
        {"holes out of order", sq_tri, {5, 4}, 2, E::HoleStart{1, 4}},
        {"two points", {0, 0, 1, 1}, {}, 2, E::TooFewPoints{0, 2}},
        {"a hole of two points", {0, 0, 4, 0, 4, 4, 0, 4, 1, 1, 2, 1}, {4}, 2, E::TooFewPoints{1, 2}},
        {"not a number", {0, 0, 4, 0, nan, 4}, {}, 2, E::NonFinite{2}},
        {"collinear outline", {0, 0, 1, 1, 3, 3, 2, 2}, {}, 2, E::ZeroArea{0}},
        {"collinear hole", {0, 0, 4, 0, 4, 4, 0, 4, 1, 1, 2, 2, 3, 3}, {4}, 2, E::ZeroArea{1}},
        {"a hole left of the outline", {0, 0, 4, 0, 4, 4, 0, 4, -3, 1, -2, 1, -2, 2}, {4}, 2, E::NoBridge{0}},
        {"a hole touching the outline", {0, 0, 4, 0, 4, 4, 0, 4, 0, 2, 1, 1, 1, 3}, {4}, 2, E::NoBridge{0}},
        {"a repeated point", {0, 0, 4, 0, 4, 0, 4, 4, 0, 4}, {}, 2, E::NoEar{3}},
        {"a self-crossing outline", {0, 0, 4, 4, 4, 0, 0, 6}, {}, 2, E::NoEar{3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = ear_clip(c.coords, c.starts, c.dimension);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().variant(), c.expected) << result.error().debug();
    }
}

TEST(EarClip, ErrorTexts) {
    const TriangulateError e(TriangulateError::HoleStart{1, 4});
    EXPECT_EQ(e.message(), "a hole starts outside the points or before the end of the ring before it");
    EXPECT_EQ(e.debug(), "HoleStart { hole: 1, start: 4 }");
    EXPECT_EQ(TriangulateError(TriangulateError::NoEar{7}).message(), "the outline crosses or touches itself");
    EXPECT_EQ(e.source(), nullptr);
}

// ---- Cleaning, stitching and flips ----

std::vector<Point> pts(std::initializer_list<Point> list) { return list; }

float twice_area(const std::vector<Point>& p, const Triangle& t) {
    const Point& a = p[t[0]];
    const Point& b = p[t[1]];
    const Point& c = p[t[2]];
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

TEST(WithoutRepeats, LeavesOutRepeatsAndStitchesThemBackIn) {
    // A(0,0) B(1,0) B'(1,0) C(1,1) D(0,1) A'(0,0) A''(0,0)
    const auto p = pts({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {0, 0}});
    std::vector<Triangle> stitches;
    EXPECT_EQ(without_repeats(std::vector<std::uint32_t>{0, 1, 3, 4}, p, stitches),
              (std::vector<std::uint32_t>{0, 1, 3, 4}));
    EXPECT_TRUE(stitches.empty());

    EXPECT_EQ(without_repeats(std::vector<std::uint32_t>{0, 1, 2, 3, 4}, p, stitches),
              (std::vector<std::uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(stitches, (std::vector<Triangle>{{1, 2, 3}}));

    // The last point equals the first: (last kept, repeated, first).
    stitches.clear();
    EXPECT_EQ(without_repeats(std::vector<std::uint32_t>{0, 1, 3, 4, 5}, p, stitches),
              (std::vector<std::uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(stitches, (std::vector<Triangle>{{4, 5, 0}}));

    // Repeats after a last point equal to the first also join the last and the first.
    stitches.clear();
    EXPECT_EQ(without_repeats(std::vector<std::uint32_t>{0, 1, 3, 4, 5, 6}, p, stitches),
              (std::vector<std::uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(stitches, (std::vector<Triangle>{{4, 6, 0}, {4, 5, 0}}));

    // Fewer than three kept: no stitches, repeats forgotten.
    stitches.clear();
    EXPECT_EQ(without_repeats(std::vector<std::uint32_t>{1, 2, 3}, p, stitches), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(without_repeats(std::vector<std::uint32_t>{0, 1, 2, 5}, p, stitches), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(stitches.empty());

    // Not-a-number equals nothing, not even itself.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto q = pts({{nan, 0}, {nan, 0}, {1, 1}});
    EXPECT_EQ(without_repeats(std::vector<std::uint32_t>{0, 1, 2}, q, stitches), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(FacingEdges, MapsEachDirectedEdgeToItsLastTriangle) {
    const std::vector<Triangle> tris{{0, 1, 2}, {2, 1, 3}, {1, 2, 4}};
    const auto edges = facing_edges(tris);
    EXPECT_EQ(edges.size(), 8U);
    EXPECT_EQ(edges.at({1, 2}), 2U);
    EXPECT_EQ(edges.at({2, 1}), 1U);
    EXPECT_EQ(edges.at({2, 0}), 0U);
    EXPECT_FALSE(edges.contains({0, 2}));
}

TEST(Triangulate, SquareEitherWayOverTheCallersIndices) {
    // Unused points around the ones named by the loop.
    const auto p = pts({{9, 9}, {0, 0}, {9, 9}, {1, 0}, {1, 1}, {9, 9}, {0, 1}});
    for (const std::vector<std::uint32_t>& loop : {std::vector<std::uint32_t>{1, 3, 4, 6}, {6, 4, 3, 1}}) {
        const auto tris = triangulate(loop, {}, p);
        ASSERT_EQ(tris.size(), 2U);
        std::set<std::uint32_t> used;
        for (const Triangle& t : tris) {
            EXPECT_GT(twice_area(p, t), 0.0F);
            used.insert(t.begin(), t.end());
        }
        EXPECT_EQ(used, (std::set<std::uint32_t>{1, 3, 4, 6}));
    }
}

TEST(Triangulate, RepeatedPointHandsItsTrianglesToTheRepeat) {
    // A B B' C D counter-clockwise, B' on B.
    const auto p = pts({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}});
    const auto tris = triangulate(std::vector<std::uint32_t>{0, 1, 2, 3, 4}, {}, p);
    // Main triangles (D, A, B) and (B, C, D), stitch (B, B', C) against (B, C, D);
    // the first pass gives (B, C, D) to B' and the sliver becomes (B, B', D), which
    // meets (D, A, B) on the edge B-D; the second pass gives that one to B' too, and
    // the sliver (B, B', A) ends with its long edge on the outline.
    EXPECT_EQ(tris, (std::vector<Triangle>{{2, 4, 0}, {2, 3, 4}, {1, 2, 0}}));
    EXPECT_EQ(twice_area(p, tris[2]), 0.0F);
    EXPECT_GT(twice_area(p, tris[0]), 0.0F);
    EXPECT_GT(twice_area(p, tris[1]), 0.0F);
}

TEST(Triangulate, StitchOnAClockwiseLoopRunsAgainstItsNeighbourAndStays) {
    // The same sequence A B B' C D, turning clockwise.
    const auto p = pts({{0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}});
    const auto tris = triangulate(std::vector<std::uint32_t>{0, 1, 2, 3, 4}, {}, p);
    ASSERT_EQ(tris.size(), 3U);
    EXPECT_EQ(tris[2], (Triangle{3, 2, 1}));
    for (std::size_t t = 0; t < 2; ++t) {
        EXPECT_GT(twice_area(p, tris[t]), 0.0F);
        for (const std::uint32_t v : tris[t]) EXPECT_NE(v, 2U);
    }
}

TEST(Triangulate, LastPointEqualToTheFirst) {
    const auto p = pts({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
    const auto tris = triangulate(std::vector<std::uint32_t>{0, 1, 2, 3, 4}, {}, p);
    ASSERT_EQ(tris.size(), 3U);
    EXPECT_EQ(tris[2], (Triangle{3, 4, 0}));
}

TEST(Triangulate, OutlineWithHolesOverTheCallersIndices) {
    // Outline 10 x 10, a 2 x 2 hole, a hole of two distinct points (ignored) and a
    // hole of one repeated point (ignored).
    const auto p = pts({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {4, 4}, {4, 6}, {6, 6}, {6, 4}, {1, 1}, {2, 2}, {3, 3}});
    const std::vector<std::vector<std::uint32_t>> holes{{4, 5, 6, 7}, {8, 9, 8}, {10, 10, 10}};
    const auto tris = triangulate(std::vector<std::uint32_t>{0, 1, 2, 3}, holes, p);
    ASSERT_EQ(tris.size(), 8U);
    float area = 0;
    for (const Triangle& t : tris) {
        EXPECT_GT(twice_area(p, t), 0.0F);
        for (const std::uint32_t v : t) EXPECT_LT(v, 8U);
        area += twice_area(p, t);
    }
    EXPECT_EQ(area, 2 * 96.0F);
}

TEST(Triangulate, DegenerateInputGivesNothing) {
    const auto p = pts({{0, 0}, {1, 1}, {2, 2}, {0, 5}, {5, 5}, {5, 0}, {1, 4}, {2, 4}, {1, 3}});
    std::vector<std::vector<std::uint32_t>> no_holes;
    // Collinear outline.
    EXPECT_TRUE(triangulate(std::vector<std::uint32_t>{0, 1, 2}, no_holes, p).empty());
    // Fewer than three distinct points.
    EXPECT_TRUE(triangulate(std::vector<std::uint32_t>{0, 0, 1, 1}, no_holes, p).empty());
    EXPECT_TRUE(triangulate(std::vector<std::uint32_t>{}, no_holes, p).empty());
    // An empty outline with a kept hole.
    const std::vector<std::vector<std::uint32_t>> hole{{6, 7, 8}};
    EXPECT_TRUE(triangulate(std::vector<std::uint32_t>{}, hole, p).empty());
    // A self-crossing outline.
    EXPECT_TRUE(triangulate(std::vector<std::uint32_t>{0, 4, 5, 3}, no_holes, p).empty());
}

}  // namespace
