/*
 * Chooses places for pins on the flat face that a cut leaves on a mesh, and builds the pins. The
 * search in pin_spots takes the faces in the cutting plane from Cap::of, samples them on a grid in
 * the cap's own 2D coordinates, drops samples too near the rim, and spreads the spots by taking
 * the sample farthest from those already chosen. Only the chosen spots return to space, through
 * Cap::to_space. Building a solid in pin is independent of that search and shares just the basis
 * function with it.
 */
#include "core_geometry/pins.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core_geometry/hash.hpp"

namespace core_geometry::pins {

namespace {

// With a radius of 2 a centre stays at least 3 from the rim, which leaves 1 between the pin's side
// and the rim.
constexpr float RIM_CLEARANCE = 1.5F;   // radii between a pin centre and the rim
constexpr float CAP_TOLERANCE = 0.001F;  // how far a cap vertex may lie from the plane
// Samples along the longer side of the cap's bounding box; doubling it makes about four times as
// many samples, each tested against the faces and the rim.
constexpr float GRID_STEPS = 40.0F;
constexpr float F32_EPSILON = 1.1920929e-7F;

// Twice the signed area of triangle a, b, p: positive with p to the left of the line from a to b,
// zero on it.
float cross2(Point a, Point b, Point p) { return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]); }

float distance(Point a, Point b) {
    const float dx = a[0] - b[0];
    const float dy = a[1] - b[1];
    return std::sqrt(dx * dx + dy * dy);
}

// On the triangle or its edges, whichever way it winds.
bool on_triangle(const std::array<Point, 3>& t, Point p) {
    const float e0 = cross2(t[0], t[1], p);
    const float e1 = cross2(t[1], t[2], p);
    const float e2 = cross2(t[2], t[0], p);
    return (e0 >= 0.0F && e1 >= 0.0F && e2 >= 0.0F) || (e0 <= 0.0F && e1 <= 0.0F && e2 <= 0.0F);
}

float segment_distance(const std::array<Point, 2>& s, Point p) {
    const Point a = s[0];
    const float ex = s[1][0] - a[0];
    const float ey = s[1][1] - a[1];
    const float along = (p[0] - a[0]) * ex + (p[1] - a[1]) * ey;
    // The clamp keeps the foot of the perpendicular on the segment: from (0,0)-(4,0) to (7,4), 28
    // / 16 = 1.75 becomes 1 and the distance is 5. The floor on the divisor makes a segment of
    // zero length give t = 0, not 0 / 0.
    const float t = std::clamp(along / std::max(ex * ex + ey * ey, F32_EPSILON), 0.0F, 1.0F);
    return distance(p, Point{a[0] + ex * t, a[1] + ey * t});
}

// The index of the candidate with the largest score, the later one on ties.
template <class Score>
std::pair<std::size_t, float> farthest(std::size_t count, Score score) {
    std::size_t best = 0;
    float best_score = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
        const float s = score(i);
        // A NaN score fails this test and so is never chosen.
        if (s >= best_score) {
            best = i;
            best_score = s;
        }
    }
    return {best, best_score};
}

}  // namespace

Basis basis(Vec3 d) {
    const float sign = std::signbit(d.z) ? -1.0F : 1.0F;
    const float a = -1.0F / (sign + d.z);
    const float b = d.x * d.y * a;
    return {Vec3{1.0F + sign * d.x * d.x * a, sign * b, -sign * d.x}, Vec3{b, sign + d.y * d.y * a, -d.y}};
}

// Drops the part of p along the normal, so a vertex slightly off the plane comes back from
// to_space lying in it.
Point Cap::to_plane(Vec3 p) const {
    const Vec3 r = p - origin;
    return {math::dot(r, u_axis), math::dot(r, v_axis)};
}

Vec3 Cap::to_space(const Point& p) const { return origin + u_axis * p[0] + v_axis * p[1]; }

// Collects the faces that lie in the plane and face along its normal, then derives the rim from
// them. The normal must have unit length, both for the basis and for the tolerance to be a
// distance.
Cap Cap::of(const mesh::Mesh& part, const clip::Plane& plane) {
    const Vec3 n = plane.normal;
    const Basis axes = basis(n);
    Cap cap{.faces = {}, .rim = {}, .origin = plane.point, .u_axis = axes.u, .v_axis = axes.v};

    const auto on_plane = [&](Vec3 p) { return std::fabs(math::dot(p - plane.point, n)) <= CAP_TOLERANCE; };
    // Uses of each edge, in the order the edges are first met.
    hash::FastMap<std::pair<std::uint32_t, std::uint32_t>, std::size_t> slot;
    // The rim is read from this list and not from the map, so its order follows the triangles and
    // not the hashing.
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::size_t>> uses;

    const std::size_t count = part.positions.size();
    for (const mesh::Triangle& t : part.triangles) {
        if (t[0] >= count || t[1] >= count || t[2] >= count) continue;
        const Vec3 a = part.positions[t[0]];
        const Vec3 b = part.positions[t[1]];
        const Vec3 c = part.positions[t[2]];
        // Written as a negated comparison so that faces of zero area or with NaN coordinates are
        // skipped along with those facing the other way.
        if (!(math::dot(math::cross(b - a, c - a), n) > 0.0F) || !on_plane(a) || !on_plane(b) || !on_plane(c)) {
            continue;
        }
        cap.faces.push_back({cap.to_plane(a), cap.to_plane(b), cap.to_plane(c)});
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t from = t[k];
            const std::uint32_t to = t[(k + 1) % 3];
            // Neighbouring faces walk a shared edge in opposite directions; ordering the two
            // indices gives both the same key. Edges match by index, not by position.
            const std::pair key{std::min(from, to), std::max(from, to)};
            const auto [it, inserted] = slot.try_emplace(key, uses.size());
            if (inserted) uses.emplace_back(key, 0);
            ++uses[it->second].second;
        }
    }
    for (const auto& [key, n_uses] : uses) {
        // An edge between two cap faces is counted twice, so a single use marks the border, around
        // the outside or around an opening.
        if (n_uses == 1) {
            cap.rim.push_back({cap.to_plane(part.positions[key.first]), cap.to_plane(part.positions[key.second])});
        }
    }
    return cap;
}

std::vector<Vec3> pin_spots(const mesh::Mesh& lower, const clip::Plane& plane, std::size_t wanted, float radius) {
    if (wanted == 0) return {};
    const Cap cap = Cap::of(lower, plane);
    if (cap.faces.empty()) return {};

    Point lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    Point hi{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const auto& face : cap.faces) {
        for (const Point& p : face) {
            lo = {std::min(lo[0], p[0]), std::min(lo[1], p[1])};
            hi = {std::max(hi[0], p[0]), std::max(hi[1], p[1])};
        }
    }
    const float step = std::max(hi[0] - lo[0], hi[1] - lo[1]) / GRID_STEPS;
    // A cap with no extent gives a step of 0, with which the loops below would never advance.
    if (!(step > 0.0F)) return {};

    const float clearance = RIM_CLEARANCE * radius;
    std::vector<Point> candidates;
    // Samples sit at cell centres: a cap of 80 by 20 has a step of 2 and gives 40 columns and 10
    // rows, starting 1 in from the lower corner.
    for (float y = lo[1] + step / 2.0F; y < hi[1]; y += step) {
        for (float x = lo[0] + step / 2.0F; x < hi[0]; x += step) {
            const Point p{x, y};
            if (std::none_of(cap.faces.begin(), cap.faces.end(), [&](const auto& f) { return on_triangle(f, p); })) {
                continue;
            }
            float nearest = std::numeric_limits<float>::infinity();
            for (const auto& s : cap.rim) nearest = std::min(nearest, segment_distance(s, p));
            if (cap.rim.empty() || nearest >= clearance) candidates.push_back(p);
        }
    }
    if (candidates.empty()) return {};

    Point centroid{0.0F, 0.0F};
    for (const Point& p : candidates) centroid = {centroid[0] + p[0], centroid[1] + p[1]};
    const auto total = static_cast<float>(candidates.size());
    centroid = {centroid[0] / total, centroid[1] / total};

    std::vector<Point> spots;
    // The first spot is the sample farthest from the centroid, which starts the spread at an
    // extremity. For samples at 0, 1, 2, 3, 4 on a line the order is 4 (the later of a tie), 0,
    // then 2.
    spots.push_back(candidates[farthest(candidates.size(), [&](std::size_t i) {
                                   return distance(candidates[i], centroid);
                               }).first]);
    // Distance from each candidate to the nearest spot so far.
    std::vector<float> gap(candidates.size(), std::numeric_limits<float>::infinity());
    const std::size_t target = std::min(wanted, candidates.size());
    while (spots.size() < target) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // Only the newest spot needs measuring, since gap already holds the minimum over the
            // earlier ones.
            gap[i] = std::min(gap[i], distance(candidates[i], spots.back()));
        }
        const auto [best, best_gap] = farthest(candidates.size(), [&](std::size_t i) { return gap[i]; });
        // Zero means every sample coincides with a spot; stopping here avoids repeats and may
        // return fewer than wanted.
        if (!(best_gap > 0.0F)) break;
        spots.push_back(candidates[best]);
    }

    std::vector<Vec3> result;
    result.reserve(spots.size());
    for (const Point& p : spots) result.push_back(cap.to_space(p));
    return result;
}

// Builds the solid from base to base + d * length, with faces wound so that their normals point
// outwards for a positive radius and length.
mesh::Mesh pin(Vec3 base, Vec3 axis, float radius, float length) {
    const float axis_length = math::length(axis);
    // Without a usable direction d is zero, so top coincides with base and the pin is flat.
    const Vec3 d = (axis_length > 0.0F && std::isfinite(axis_length)) ? axis / axis_length : Vec3{};
    const Basis axes = basis(d);
    const Vec3 top = base + d * length;

    mesh::Mesh m;
    m.positions.reserve(PIN_VERTICES);
    m.triangles.reserve(PIN_TRIANGLES);
    for (std::uint32_t i = 0; i < 32; ++i) {
        const float theta = static_cast<float>(i) * 6.2831855F * 0.03125F;
        // Each step adds a bottom and then a top vertex, so even indices below 64 are the bottom
        // ring and odd ones the top ring.
        const Vec3 offset = (axes.u * std::cos(theta) + axes.v * std::sin(theta)) * radius;
        m.positions.push_back(base + offset);
        m.positions.push_back(top + offset);
    }
    m.positions.push_back(base);
    m.positions.push_back(top);

    constexpr std::uint32_t BASE = 64;
    constexpr std::uint32_t TOP = 65;
    for (std::uint32_t i = 0; i < 32; ++i) {
        const std::uint32_t j = 2 * i;
        // Wraps the last side onto the first: i = 31 gives j = 62 and k = 0.
        const std::uint32_t k = (j + 2) % 64;
        m.triangles.push_back({j, k, k + 1});
        m.triangles.push_back({j, k + 1, j + 1});
        // The bottom fan runs k to j, against the top fan's direction, so that it faces away from
        // the body.
        m.triangles.push_back({BASE, k, j});
        m.triangles.push_back({TOP, j + 1, k + 1});
    }
    return m;
}

}  // namespace core_geometry::pins
