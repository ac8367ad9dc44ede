// The plate lines and the dashed section outlines.

#include "quorvel_app/render/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace quorvel_app::render::grid {

namespace {

using Point = std::array<float, 3>;

// Each call adds a separate pair of vertices, so neighbouring edges repeat their common corner
// instead of sharing it.
void line(std::vector<vertex::LineVertex>& into, const Point& a, const Point& b, const std::array<float, 4>& colour) {
    into.push_back({.position = a, .colour = colour});
    into.push_back({.position = b, .colour = colour});
}

// The rectangle's corners at `z`, counter-clockwise from the origin.
std::array<Point, 4> corners(float w, float d, float z) { return {{{0, 0, z}, {w, 0, z}, {w, d, z}, {0, d, z}}}; }

}  // namespace

std::vector<vertex::LineVertex> plate_lines(const std::array<float, 3>& volume) {
    const auto [w, d, h] = volume;
    std::vector<vertex::LineVertex> out;
    // Three axes, four bottom edges, four uprights and four top edges make 15 lines of two
    // vertices each, hence 30. A line added below needs this raised to keep the single allocation.
    out.reserve(30);
    line(out, {0, 0, 0}, {AXIS_MM, 0, 0}, vertex::unpack(X_AXIS));
    line(out, {0, 0, 0}, {0, AXIS_MM, 0}, vertex::unpack(Y_AXIS));
    line(out, {0, 0, 0}, {0, 0, AXIS_MM}, vertex::unpack(Z_AXIS));

    const auto outline = vertex::unpack(PLATE_OUTLINE);
    const auto bottom = corners(w, d, 0.0F);
    // The modulo closes the loop: at i = 3 the edge runs from corner 3 back to corner 0.
    for (std::size_t i = 0; i < 4; ++i) line(out, bottom[i], bottom[(i + 1) % 4], outline);

    const auto frame = vertex::unpack(VOLUME);
    const auto top = corners(w, d, h);
    for (std::size_t i = 0; i < 4; ++i) line(out, bottom[i], top[i], frame);
    for (std::size_t i = 0; i < 4; ++i) line(out, top[i], top[(i + 1) % 4], frame);
    return out;
}

// Appends to `into` without clearing it. Dashes start afresh at each corner, so the pattern does
// not carry over from one edge to the next.
void section_outline(std::vector<vertex::LineVertex>& into, float width, float depth, float height) {
    const auto colour = vertex::unpack(SECTION_DASH);
    const auto c = corners(width, depth, height);
    for (std::size_t i = 0; i < 4; ++i) {
        const Point& a = c[i];
        const Point& b = c[(i + 1) % 4];
        const float dx = b[0] - a[0];
        const float dy = b[1] - a[1];
        const float length = std::sqrt(dx * dx + dy * dy);
        // Written as a negation so that NaN is skipped too. A zero length would divide by zero in
        // `at`, and an infinite one would keep the dash loop from ending.
        if (!(length > 0.0F) || !std::isfinite(length)) continue;
        // Along an axis-aligned edge (dx or dy is 0 or +-length) this is exact.
        const auto at = [&](float t) { return Point{a[0] + dx * t / length, a[1] + dy * t / length, height}; };
        for (std::size_t k = 0;; ++k) {
            // Computed from the index rather than summed, so rounding errors do not build up along
            // a long edge.
            const float t = static_cast<float>(k) * DASH_STEP_MM;
            if (!(t < length)) break;
            // The last dash is cut at the corner. With a step of 4 and a dash of 2, an edge of 9
            // gets 0-2, 4-6 and 8-9.
            line(into, at(t), at(std::min(t + DASH_MM, length)), colour);
        }
    }
}

}  // namespace quorvel_app::render::grid
