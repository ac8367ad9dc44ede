/*
 * Works out the ground outline under a placed model and its support feet, and builds a chamfered
 * slab mesh from a polygon. The outline gathers the model's vertices seen from above together with
 * a circle of points per foot, takes one convex hull, and widens it into a rectangle or a
 * round-cornered polygon. The slab insets its polygon for the lower face and appends both faces
 * and the walls to the caller's mesh. Polygons must run counter-clockwise: edge normals, insets
 * and triangle winding all rest on that order. Apart from that mesh, nothing is kept between
 * calls.
 */
#include "core_supports/raft.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "core_geometry/hull.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/transform.hpp"

namespace core_supports::raft {

namespace {

using core_geometry::math::Vec3;

// Model vertices per chunk of the footprint gather. Fixed, so that the chunks and
// their join order depend only on the vertex count, never on the thread count.
constexpr std::size_t CHUNK = 16384;
// Largest angle one step of a rounded corner turns through.
constexpr double ARC_STEP = std::numbers::pi / 12.0;
constexpr double TWO_PI = 2.0 * std::numbers::pi;
// Below this 1 + n1 . n2 a corner folds back on itself and is left where it is.
constexpr float FOLD = 0.0001F;

bool finite(const Point& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// The unit outward normal of the edge a -> b of a counter-clockwise polygon (its
// right-hand side), or zero when the edge cannot be normalised.
Point outward(const Point& a, const Point& b) {
    const float ex = b[0] - a[0];
    const float ey = b[1] - a[1];
    const float inv = 1.0F / std::sqrt(ex * ex + ey * ey);
    // A zero-length edge makes inv infinite, a NaN coordinate makes it NaN, and an overflowing
    // length makes it 0; all three end up here.
    if (!(std::isfinite(inv) && inv > 0.0F)) return {0.0F, 0.0F};
    return {ey * inv, -ex * inv};
}

// The angle of the outward normal of the edge a -> b.
double normal_angle(const Point& a, const Point& b) {
    // Widened before subtracting, so the difference is not rounded to float first. An edge along
    // +x gives -90 degrees, the direction of its right-hand side.
    const double ex = static_cast<double>(b[0]) - static_cast<double>(a[0]);
    const double ey = static_cast<double>(b[1]) - static_cast<double>(a[1]);
    return std::atan2(-ex, ey);
}

// Compares only with the last point, and exactly. It drops neighbours that coincide once rounded
// to float, which would otherwise leave zero-length edges.
void push_distinct(Polygon& out, Point p) {
    if (!out.empty() && out.back() == p) return;
    out.push_back(p);
}

// The hull's Minkowski sum with a disc of radius `rho`: every edge moved out by rho,
// every corner an arc about the hull's corner in steps of at most 15 degrees.
Polygon rounded(const std::vector<Point>& hull, float rho) {
    Polygon out;
    const std::size_t n = hull.size();
    const auto arc_point = [&](const Point& c, double angle) {
        return Point{c[0] + rho * static_cast<float>(std::cos(angle)),
                     c[1] + rho * static_cast<float>(std::sin(angle))};
    };
    // A lone point has no edges to take normals from, and the loop below would see a turn of 0 and
    // emit one point, so the full circle of 24 points is made here.
    if (n == 1) {
        const auto steps = static_cast<int>(std::lround(TWO_PI / ARC_STEP));
        for (int k = 0; k < steps; ++k) push_distinct(out, arc_point(hull[0], k * ARC_STEP));
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Point& prev = hull[(i + n - 1) % n];
        const Point& cur = hull[i];
        const Point& next = hull[(i + 1) % n];
        const double from = normal_angle(prev, cur);
        // Both angles come from atan2, so the difference can be off by a full turn: from 180 to
        // -90 degrees gives -270, which the loops below bring to 90. A two-point hull turns 180
        // degrees at each end and becomes a capsule.
        double turn = normal_angle(cur, next) - from;
        while (turn < 0.0) turn += TWO_PI;
        while (turn >= TWO_PI) turn -= TWO_PI;
        // A hair below the exact quotient, so that a right angle takes 6 steps, not 7.
        const auto steps = static_cast<int>(std::ceil(turn / ARC_STEP - 1e-9));
        // No turn means one offset point is enough, and the division by steps below must not see
        // 0.
        if (steps <= 0) {
            push_distinct(out, arc_point(cur, from));
            continue;
        }
        // Both ends of the arc are included, since they are the ends of the two moved edges. A
        // right angle gives 7 points, so a square hull gives 28.
        for (int k = 0; k <= steps; ++k) push_distinct(out, arc_point(cur, from + turn * k / steps));
    }
    while (out.size() > 1 && out.back() == out.front()) out.pop_back();
    return out;
}

// The extreme points of the placed model's vertices seen from above: one hull per
// fixed chunk of vertices, computed on the pool, joined in chunk order.
std::vector<Point> footprint(const column::PlacedModel& model) {
    if (model.mesh == nullptr) return {};
    const std::vector<Vec3>& positions = model.mesh->positions;
    const std::size_t n = positions.size();
    if (n == 0) return {};
    const core_geometry::math::Mat4 m = model.placement.to_matrix();
    // Rounded up: 40000 vertices make 3 chunks, the last holding 7232.
    const std::size_t chunks = (n + CHUNK - 1) / CHUNK;
    std::vector<std::vector<Point>> hulls(chunks);
    // Each chunk writes only its own slot of hulls, so the tasks need no lock and their finishing
    // order does not matter.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<Point> projected;
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            const std::size_t begin = c * CHUNK;
            const std::size_t end = std::min(n, begin + CHUNK);
            projected.clear();
            projected.reserve(end - begin);
            for (std::size_t i = begin; i < end; ++i) {
                const Vec3 p = core_geometry::math::transform_point(m, positions[i]);
                const Point q{p.x, p.y};
                if (finite(q)) projected.push_back(q);
            }
            hulls[c] = core_geometry::hull::convex_hull(projected);
        }
    });
    // Still not a single hull: points on one chunk's hull may lie inside another's. The caller
    // runs convex_hull over the joined list.
    std::vector<Point> joined;
    for (const std::vector<Point>& h : hulls) joined.insert(joined.end(), h.begin(), h.end());
    return joined;
}

}  // namespace

// Empty when neither the model nor the feet give a finite point. The rectangle ignores the
// rounding; the other shape uses the margin and the rounding together as one offset radius.
Polygon outline(std::span<const Foot> feet, float margin, float rounding, printer_profiles::support::RaftShape shape,
                const column::PlacedModel& model) {
    std::vector<Point> points = footprint(model);
    for (const Foot& foot : feet) {
        for (const Point& p : circle(foot[0], foot[1], foot[2])) {
            if (finite(p)) points.push_back(p);
        }
    }
    const std::vector<Point> hull = core_geometry::hull::convex_hull(points);
    if (hull.empty()) return {};
    // A NaN margin counts as none, like a negative one.
    const float g = margin > 0.0F ? margin : 0.0F;

    if (shape == printer_profiles::support::RaftShape::Rectangle) {
        float min_x = hull[0][0];
        float max_x = hull[0][0];
        float min_y = hull[0][1];
        float max_y = hull[0][1];
        for (const Point& p : hull) {
            min_x = std::min(min_x, p[0]);
            max_x = std::max(max_x, p[0]);
            min_y = std::min(min_y, p[1]);
            max_y = std::max(max_y, p[1]);
        }
        // Counter-clockwise from the smallest corner, as the other shape's polygon must be too.
        return {{min_x - g, min_y - g}, {max_x + g, min_y - g}, {max_x + g, max_y + g}, {min_x - g, max_y + g}};
    }

    const float twice = 2.0F * rounding;
    // The larger of the two wins: margin 3 with rounding 2 offsets by 4, with rounding 1 by 3. A
    // NaN rounding fails the comparison and leaves the margin.
    const float rho = twice > g ? twice : g;
    // With nothing to add the bare hull is returned, which may have only one or two points; slab
    // ignores those.
    if (!(rho > 0.0F)) return Polygon(hull.begin(), hull.end());
    return rounded(hull, rho);
}

// Smallest distance from the average of the vertices to the lines through the edges. For a 4 by 2
// rectangle that is 1. It stays infinite when the polygon is empty or all its points coincide.
float inradius(std::span<const Point> polygon) {
    const std::size_t n = polygon.size();
    float best = std::numeric_limits<float>::infinity();
    if (n == 0) return best;
    float sx = 0.0F;
    float sy = 0.0F;
    for (const Point& p : polygon) {
        sx += p[0];
        sy += p[1];
    }
    const float mx = sx / static_cast<float>(n);
    const float my = sy / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Point& a = polygon[i];
        const Point& b = polygon[(i + 1) % n];
        const float ex = b[0] - a[0];
        const float ey = b[1] - a[1];
        const float len = std::sqrt(ex * ex + ey * ey);
        if (!(len > 0.0F)) continue;  // a point has no line
        // The cross product of the edge with the vector to the centre is length times distance,
        // hence the division by len.
        const float d = std::fabs(ex * (my - a[1]) - ey * (mx - a[0])) / len;
        best = std::min(best, d);
    }
    return best;
}

// Moves each corner so that both its edges shift by `distance` along their outward normals; a
// negative distance insets. The point count and order stay the same, which slab needs to pair
// upper and lower corners.
Polygon mitred(std::span<const Point> polygon, float distance) {
    const std::size_t n = polygon.size();
    Polygon out(polygon.begin(), polygon.end());
    for (std::size_t i = 0; i < n; ++i) {
        const Point& prev = polygon[(i + n - 1) % n];
        const Point& cur = polygon[i];
        const Point& next = polygon[(i + 1) % n];
        const Point n1 = outward(prev, cur);
        const Point n2 = outward(cur, next);
        const float den = 1.0F + (n1[0] * n2[0] + n1[1] * n2[1]);
        // The shift is distance times sqrt(2 / den), so a near-zero den would throw the corner far
        // away; at FOLD it is already about 141 times the distance. A NaN den is skipped too.
        if (!(den >= FOLD)) continue;
        out[i] = {cur[0] + distance * (n1[0] + n2[0]) / den, cur[1] + distance * (n1[1] + n2[1]) / den};
    }
    return out;
}

void slab(core_geometry::mesh::Mesh& mesh, std::span<const Point> polygon, float chamfer, float thickness) {
    const std::size_t n = polygon.size();
    if (n < 3) return;
    // Held to half the inradius so that the lower face cannot shrink through its own centre.
    const float inset = std::min(chamfer, inradius(polygon) / 2.0F);
    const Polygon bottom = mitred(polygon, -inset);
    float sx = 0.0F;
    float sy = 0.0F;
    for (const Point& p : polygon) {
        sx += p[0];
        sy += p[1];
    }
    const float cx = sx / static_cast<float>(n);
    const float cy = sy / static_cast<float>(n);

    // Existing vertices stay in place and new indices start here: n upper corners, n lower
    // corners, then the upper and lower centres. A square adds 10 vertices and 16 triangles.
    const auto first = static_cast<std::uint32_t>(mesh.positions.size());
    for (const Point& p : polygon) mesh.positions.push_back({p[0], p[1], thickness});
    for (const Point& p : bottom) mesh.positions.push_back({p[0], p[1], 0.0F});
    mesh.positions.push_back({cx, cy, thickness});
    mesh.positions.push_back({cx, cy, 0.0F});

    const auto count = static_cast<std::uint32_t>(n);
    const auto top = [&](std::uint32_t i) { return first + i; };
    const auto low = [&](std::uint32_t i) { return first + count + i; };
    const std::uint32_t top_centre = first + 2 * count;
    const std::uint32_t low_centre = top_centre + 1;
    // Each edge gives one triangle to each face, fanned from its centre, and two to the wall. The
    // lower fan runs in reverse so that it faces down while the upper one faces up.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t j = (i + 1) % count;
        mesh.triangles.push_back({top_centre, top(i), top(j)});
        mesh.triangles.push_back({low_centre, low(j), low(i)});
        mesh.triangles.push_back({low(i), low(j), top(j)});
        mesh.triangles.push_back({low(i), top(j), top(i)});
    }
}

// The 16 points lie on the circle, counter-clockwise from +x, so the sides cut slightly inside it:
// for radius 10 they come as near as 9.81.
Polygon circle(float x, float y, float radius) {
    constexpr int SIDES = 16;
    Polygon out;
    out.reserve(SIDES);
    for (int k = 0; k < SIDES; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / SIDES;
        out.push_back({x + radius * static_cast<float>(std::cos(angle)),
                       y + radius * static_cast<float>(std::sin(angle))});
    }
    return out;
}

// Where the line cross(direction, q) = offset meets the polygon, as the lowest and highest
// coordinate along direction. Empty when the line misses; equal ends when it touches a single
// corner. Positions are true lengths only if direction has unit length.
std::optional<std::pair<float, float>> span(std::span<const Point> polygon, Point direction, float offset) {
    const std::size_t n = polygon.size();
    std::optional<std::pair<float, float>> out;
    const auto take = [&](float along) {
        if (!out) {
            out = std::pair{along, along};
        } else {
            out->first = std::min(out->first, along);
            out->second = std::max(out->second, along);
        }
    };
    // Signed distance-like value of q from the line, and q's coordinate along it.
    const auto side = [&](const Point& q) { return (direction[0] * q[1] - direction[1] * q[0]) - offset; };
    const auto along = [&](const Point& q) { return direction[0] * q[0] + direction[1] * q[1]; };
    for (std::size_t i = 0; i < n; ++i) {
        const Point& a = polygon[i];
        const Point& b = polygon[(i + 1) % n];
        const float fa = side(a);
        const float fb = side(b);
        // An edge lying on the line counts with both ends; the division below would be 0 / 0 for
        // it.
        if (fa == 0.0F && fb == 0.0F) {
            take(along(a));
            take(along(b));
            continue;
        }
        if (!((fa <= 0.0F && fb >= 0.0F) || (fa >= 0.0F && fb <= 0.0F))) continue;
        // With fa = -4 and fb = 6, t is 0.4, so the crossing lies 40 percent of the way from a to
        // b.
        const float t = fa / (fa - fb);
        const float ta = along(a);
        take(ta + t * (along(b) - ta));
    }
    return out;
}

}  // namespace core_supports::raft
