#include "core_geometry/hull.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace core_geometry::hull {

namespace {

constexpr float SAME_POINT = 0.0001F;    // closer points count as one
constexpr float LEFT_TURN = 0.0001F;     // smallest cross product of a corner
constexpr float FIT_SLACK = 0.001F;      // extents may exceed the rectangle by this
constexpr float SAME_ANGLE = 0.000001F;  // closer critical angles count as one
constexpr float HALF_PI = 1.5707964F;
constexpr float PI = 3.1415927F;
constexpr float TWO_PI = 6.2831855F;
constexpr float F32_EPSILON = 1.1920929e-7F;

// A key whose signed order is the IEEE total order of the float (-0 below +0).
std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// (a - o) x (p - o).
float turn(const Point& o, const Point& a, const Point& p) {
    return (a[0] - o[0]) * (p[1] - o[1]) - (a[1] - o[1]) * (p[0] - o[0]);
}

float norm(float x, float y) { return std::sqrt(x * x + y * y); }

bool fits(std::span<const Point> hull, float angle, float width, float depth) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    float min_x = std::numeric_limits<float>::infinity();
    float max_x = -std::numeric_limits<float>::infinity();
    float min_y = std::numeric_limits<float>::infinity();
    float max_y = -std::numeric_limits<float>::infinity();
    for (const Point& p : hull) {
        const float x = p[0] * c - p[1] * s;
        const float y = p[0] * s + p[1] * c;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    return max_x - min_x <= width + FIT_SLACK && max_y - min_y <= depth + FIT_SLACK;
}

// The corner with the largest key (the later one on ties) and the one with the
// smallest (the earlier one on ties), keys in IEEE total order.
template <class Key>
std::array<Point, 2> extreme(std::span<const Point> hull, Key key) {
    std::size_t most = 0;
    std::size_t least = 0;
    for (std::size_t i = 1; i < hull.size(); ++i) {
        const std::int32_t k = total_order_key(key(hull[i]));
        if (k >= total_order_key(key(hull[most]))) most = i;
        if (k < total_order_key(key(hull[least]))) least = i;
    }
    return {hull[most], hull[least]};
}

// The turns phi -+ alpha, shifted by -2pi, 0 and +2pi, at which a span of length
// `size` along direction `phi` has the extent `limit`.
void boundary_turns(float size, float phi, float limit, std::vector<float>& out) {
    if (!(size > F32_EPSILON) || !(std::fabs(limit) <= size)) return;
    const float alpha = std::acos(limit / size);
    out.insert(out.end(), {phi + alpha - TWO_PI, phi - alpha - TWO_PI, phi + alpha, phi - alpha,
                           phi + alpha + TWO_PI, phi - alpha + TWO_PI});
}

}  // namespace

std::vector<Point> convex_hull(std::span<const Point> points) {
    if (points.size() <= 1) return {points.begin(), points.end()};

    std::vector<Point> sorted(points.begin(), points.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Point& a, const Point& b) {
        if (total_order_key(a[0]) != total_order_key(b[0])) return total_less(a[0], b[0]);
        return total_less(a[1], b[1]);
    });

    std::vector<Point> distinct;
    distinct.reserve(sorted.size());
    for (const Point& p : sorted) {
        if (!distinct.empty() && norm(p[0] - distinct.back()[0], p[1] - distinct.back()[1]) < SAME_POINT) continue;
        distinct.push_back(p);
    }
    if (distinct.size() <= 2) return distinct;

    std::vector<Point> chain;
    chain.reserve(distinct.size() + 1);
    for (const Point& p : distinct) {
        while (chain.size() >= 2 && !(turn(chain[chain.size() - 2], chain.back(), p) > LEFT_TURN)) chain.pop_back();
        chain.push_back(p);
    }
    chain.pop_back();

    const std::size_t upper = chain.size();
    for (auto it = distinct.rbegin(); it != distinct.rend(); ++it) {
        while (chain.size() >= upper + 2 && !(turn(chain[chain.size() - 2], chain.back(), *it) > LEFT_TURN)) {
            chain.pop_back();
        }
        chain.push_back(*it);
    }
    chain.pop_back();
    return chain;
}

std::optional<float> fitting_turn(std::span<const Point> points, float width, float depth) {
    const std::vector<Point> hull = convex_hull(points);
    if (hull.empty()) return 0.0F;
    if (fits(hull, 0.0F, width, depth)) return 0.0F;

    // The turns at which some edge lies along the y axis or along the x axis.
    std::vector<float> critical;
    critical.reserve(2 * hull.size());
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const Point& a = hull[i];
        const Point& b = hull[(i + 1) % hull.size()];
        const float e = std::atan2(b[0] - a[0], b[1] - a[1]);
        float w = std::fmod(e, HALF_PI);
        if (w < 0.0F) w += HALF_PI;
        critical.push_back(w);
        critical.push_back(w + HALF_PI);
    }
    std::sort(critical.begin(), critical.end(), total_less);
    std::vector<float> angles;
    for (const float a : critical) {
        if (!angles.empty() && a - angles.back() < SAME_ANGLE) continue;
        angles.push_back(a);
    }
    // The extents repeat every half turn.
    angles.push_back(angles.front() + PI);

    std::vector<float> candidates;
    for (std::size_t i = 0; i + 1 < angles.size(); ++i) {
        const float a = angles[i];
        const float b = angles[i + 1];
        const auto m = static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) * 0.5);
        const float c = std::cos(m);
        const float s = std::sin(m);

        // Between a and b the same corners bound the turned hull.
        const auto [x_max, x_min] = extreme(hull, [&](const Point& p) { return p[0] * c - p[1] * s; });
        const auto [y_max, y_min] = extreme(hull, [&](const Point& p) { return p[0] * s + p[1] * c; });
        const Point span_x{x_max[0] - x_min[0], x_max[1] - x_min[1]};
        const Point span_y{y_max[0] - y_min[0], y_max[1] - y_min[1]};
        const float phi = std::atan2(-span_x[1], span_x[0]);
        const float psi = std::atan2(span_y[0], span_y[1]);

        candidates.clear();
        candidates.push_back(a);
        candidates.push_back(b);
        boundary_turns(norm(span_x[0], span_x[1]), phi, width, candidates);
        boundary_turns(norm(span_y[0], span_y[1]), psi, depth, candidates);

        for (const float t : candidates) {
            if (!(a <= t && t <= b) || !fits(hull, t, width, depth)) continue;
            return t > HALF_PI ? t - PI : t;
        }
    }
    return std::nullopt;
}

}  // namespace core_geometry::hull
