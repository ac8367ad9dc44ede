/*
 * Cuts a triangle mesh by a plane into two meshes and closes both with the same cap. `cut` gives
 * each vertex a side, copies faces that do not cross the plane into one `Half`, and splits the
 * others with `polygon`, which registers the cut points in a shared `Section`. The segments
 * gathered there are chained by `loops`, triangulated by `cap`, and added to both halves with
 * opposite facing. Loops can be formed only after the last segment is in. Each half numbers its
 * own vertices, so section points and input vertices are translated on the way in.
 */
#include "core_geometry/clip.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/triangulate.hpp"

namespace core_geometry::clip {

namespace {

// A key whose signed order is the IEEE total order of the float (NaN after infinity).
std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // Flipping the lower 31 bits of a negative float reverses the order of the negatives, whose
    // raw bits grow with magnitude. For example -0 becomes -1, just below the key 0 of +0.
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

// The smaller index comes first, so two faces that run an edge in opposite directions get the same
// key.
EdgeKey edge_key(std::uint32_t a, std::uint32_t b) { return a < b ? EdgeKey{a, b} : EdgeKey{b, a}; }

// An edge lying in the plane: how the negative-side faces run it, and whether a
// positive-side face holds it.
struct Sides {
    // Empty until a face below holds the edge; a later face below replaces the direction.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> below;
    bool above = false;
};

// The on-plane edges in the order first met, so that the section comes out the same
// on every run.
class OnPlaneEdges {
public:
    // The reference points into a vector, so it holds only until the next call that inserts an
    // edge.
    Sides& at(EdgeKey key) {
        const auto [it, inserted] = slot_.try_emplace(key, entries_.size());
        if (inserted) entries_.emplace_back(key, Sides{});
        return entries_[it->second].second;
    }
    [[nodiscard]] const std::vector<std::pair<EdgeKey, Sides>>& entries() const { return entries_; }

private:
    // Maps an edge to its index in `entries_`; entries are never removed or reordered, so the
    // indices stay valid.
    hash::FastMap<EdgeKey, std::size_t> slot_;
    std::vector<std::pair<EdgeKey, Sides>> entries_;
};

// Twice the signed area of a loop of projected points.
float twice_area(std::span<const std::uint32_t> loop, std::span<const triangulate::Point> p) {
    // Negative zero is the exact neutral start for a float sum: a first term of -0 stays -0.
    float area = -0.0F;
    for (std::size_t k = 0; k < loop.size(); ++k) {
        const triangulate::Point& a = p[loop[k]];
        const triangulate::Point& b = p[loop[(k + 1) % loop.size()]];
        // Positive for a counter-clockwise loop: (0,0), (1,0), (0,1) gives 0 + 1 + 0 = 1, twice
        // the area of 0.5.
        area += a[0] * b[1] - a[1] * b[0];
    }
    return area;
}

// Even-odd test of the point against the loop, by a ray towards +x.
bool inside(const triangulate::Point& q, std::span<const std::uint32_t> loop, std::span<const triangulate::Point> p) {
    bool in = false;
    for (std::size_t k = 0; k < loop.size(); ++k) {
        const triangulate::Point& a = p[loop[k]];
        const triangulate::Point& b = p[loop[(k + 1) % loop.size()]];
        // The strict comparison on both ends counts a corner at the height of q once: with q at 1,
        // an edge from 0 to 1 is no crossing but the next from 1 to 2 is. Horizontal edges never
        // pass, which keeps the divisor below from being zero.
        if ((a[1] > q[1]) != (b[1] > q[1])) {
            const float x = a[0] + (q[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
            if (x > q[0]) in = !in;
        }
    }
    return in;
}

}  // namespace

// The tolerance is inclusive: a distance of exactly ON_PLANE counts as on the plane. So does NaN,
// as it fails both comparisons.
std::int8_t side_of(float distance) {
    if (distance > ON_PLANE) return 1;
    if (distance < -ON_PLANE) return -1;
    return 0;
}

// The first position given for a key wins, so the faces around an edge share one point index.
std::uint32_t Section::point(EdgeKey key, Vec3 position) {
    const auto [it, inserted] = edge_points.try_emplace(key, static_cast<std::uint32_t>(points.size()));
    if (inserted) points.push_back(position);
    return it->second;
}

// Uses the key {vertex, vertex}, which no edge between two different vertices can have. The entry
// in `on_plane` lets `Half::cut_vertex` reuse the input vertex instead of adding a second one at
// the same place.
std::uint32_t Section::on_vertex(std::span<const Vec3> positions, std::uint32_t vertex) {
    const std::uint32_t p = point({vertex, vertex}, positions[vertex]);
    on_plane.try_emplace(p, vertex);
    return p;
}

Section::Loops Section::loops() const {
    Loops result;
    // Per point, the ends of the segments that leave it (taken from the back) and the
    // number of segments still arriving.
    std::vector<std::vector<std::uint32_t>> next(points.size());
    std::vector<std::size_t> arriving(points.size(), 0);
    for (const auto& [from, to] : segments) {
        next[from].push_back(to);
        ++arriving[to];
    }

    // Uses up segments from `start` until it returns there or finds no way on, which counts as one
    // open chain. Callers must make sure that a segment still leaves `start`.
    const auto walk = [&](std::uint32_t start) {
        std::vector<std::uint32_t> chain{start};
        std::uint32_t at = start;
        while (true) {
            if (next[at].empty()) {
                ++result.open;
                return;
            }
            const std::uint32_t to = next[at].back();
            next[at].pop_back();
            --arriving[to];
            if (to == start) {
                // Two points joined there and back enclose no area; such a chain is dropped
                // without counting as open.
                if (chain.size() >= 3) result.closed.push_back(std::move(chain));
                return;
            }
            chain.push_back(to);
            at = to;
        }
    };

    // Chains that start where more segments leave than arrive go first, so that an open
    // chain is walked from its head and counted once; then the closed chains.
    for (const auto& segment : segments) {
        // With segments 1->2 and 0->1, only point 0 has more leaving than arriving, so one walk
        // takes both. Starting at 1 would count two open chains.
        const std::uint32_t from = segment.first;
        while (next[from].size() > arriving[from]) walk(from);
    }
    // Now every point has as many segments leaving as arriving, so these walks all return to their
    // start.
    for (const auto& segment : segments) {
        const std::uint32_t from = segment.first;
        while (!next[from].empty()) walk(from);
    }
    return result;
}

// Returns triangles that index `points`. The normal `n` must have unit length for the frame below
// to be orthonormal.
std::vector<mesh::Triangle> Section::cap(std::span<const std::vector<std::uint32_t>> loops, Vec3 n) const {
    std::vector<mesh::Triangle> result;
    if (loops.empty()) return result;

    // A right-handed frame (u, w, n) in the plane.
    const float sign = std::signbit(n.z) ? -1.0F : 1.0F;
    // Since `sign` matches the sign of n.z, the divisor is at least 1 in magnitude. For n = (0, 0,
    // -1), a is 0.5, u is (0, -1, 0) and w is (-1, 0, 0).
    const float a = -1.0F / (sign + n.z);
    const float b = n.x * n.y * a;
    const Vec3 u{b, sign + n.y * n.y * a, -n.y};
    const Vec3 w = math::cross(n, u);

    std::vector<triangulate::Point> projected(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        projected[i] = {math::dot(points[i], u), math::dot(points[i], w)};
    }

    std::vector<float> areas(loops.size());
    std::size_t largest = 0;
    for (std::size_t l = 0; l < loops.size(); ++l) {
        areas[l] = twice_area(loops[l], projected);
        // Comparing keys gives NaN areas a fixed place too; on a tie the later loop wins.
        if (total_order_key(std::fabs(areas[l])) >= total_order_key(std::fabs(areas[largest]))) largest = l;
    }

    // Loops turning the way the largest one turns are outer loops (no area counts as
    // positive); the others are holes.
    const bool outer_positive = !(areas[largest] < 0.0F);
    std::vector<std::size_t> outers;
    std::vector<std::size_t> holes;
    for (std::size_t l = 0; l < loops.size(); ++l) {
        (!(areas[l] < 0.0F) == outer_positive ? outers : holes).push_back(l);
    }
    const auto larger = [&](std::size_t x, std::size_t y) {
        return total_order_key(std::fabs(areas[x])) > total_order_key(std::fabs(areas[y]));
    };
    // The stable sort keeps loops of equal area in their given order, so the result is repeatable.
    std::stable_sort(outers.begin(), outers.end(), larger);
    std::stable_sort(holes.begin(), holes.end(), larger);

    // Each hole goes with the smallest outer loop around it. With islands nested in
    // holes (a ring inside the hole of a ring), a hole also lies inside the larger
    // outer loops, but there it would sit in another hole, which no triangulation
    // admits; giving it to each of them would leave those caps empty.
    constexpr std::size_t NO_OWNER = static_cast<std::size_t>(-1);
    std::vector<std::size_t> owner(holes.size(), NO_OWNER);
    for (std::size_t h = 0; h < holes.size(); ++h) {
        // Outer loops run from large to small, so the last match is the smallest: a hole inside
        // outers 0 and 1 ends with owner 1. Only the hole's first point is tested.
        for (std::size_t o = 0; o < outers.size(); ++o) {
            if (inside(projected[loops[holes[h]].front()], loops[outers[o]], projected)) owner[h] = o;
        }
    }

    std::vector<std::vector<std::uint32_t>> inner;
    for (std::size_t o = 0; o < outers.size(); ++o) {
        inner.clear();
        for (std::size_t h = 0; h < holes.size(); ++h) {
            // A hole that no outer loop contains matches no `o` and is left out of the caps.
            if (owner[h] == o) inner.push_back(loops[holes[h]]);
        }
        const std::vector<triangulate::Triangle> tris = triangulate::triangulate(loops[outers[o]], inner, projected);
        result.insert(result.end(), tris.begin(), tris.end());
    }
    return result;
}

// Copies an input vertex on first use, so the half holds only vertices that something in it refers
// to.
std::uint32_t Half::model_vertex(std::span<const Vec3> input, std::uint32_t vertex) {
    const auto [it, inserted] = model_map.try_emplace(vertex, static_cast<std::uint32_t>(positions.size()));
    if (inserted) positions.push_back(input[vertex]);
    return it->second;
}

// A point on an input vertex goes through `model_map`, so cap, split faces and whole faces all
// share that vertex.
std::uint32_t Half::cut_vertex(std::span<const Vec3> input, const Section& section, std::uint32_t point) {
    if (const auto v = section.on_plane.find(point); v != section.on_plane.end()) {
        return model_vertex(input, v->second);
    }
    const auto [it, inserted] = cut_map.try_emplace(point, static_cast<std::uint32_t>(positions.size()));
    if (inserted) positions.push_back(section.points[point]);
    return it->second;
}

void Half::polygon(std::span<const Vec3> input, const Section& section, std::span<const Corner> corners) {
    if (corners.size() < 3) return;
    std::vector<std::uint32_t> mapped;
    mapped.reserve(corners.size());
    for (const Corner& c : corners) {
        if (const Cut* cut = std::get_if<Cut>(&c)) {
            mapped.push_back(cut_vertex(input, section, cut->point));
        } else {
            mapped.push_back(model_vertex(input, std::get<Model>(c).vertex));
        }
    }
    // A fan from the first corner works because a clipped triangle is convex; four corners give
    // (0, 1, 2) and (0, 2, 3).
    for (std::size_t k = 1; k + 1 < mapped.size(); ++k) triangles.push_back({mapped[0], mapped[k], mapped[k + 1]});
}

void Half::cap(std::span<const Vec3> input, std::span<const mesh::Triangle> cap_triangles, const Section& section,
               Vec3 direction) {
    for (const mesh::Triangle& t : cap_triangles) {
        const Vec3 a = section.points[t[0]];
        const Vec3 normal = math::cross(section.points[t[1]] - a, section.points[t[2]] - a);
        // Swapping two corners turns the triangle round, so that each one faces along `direction`.
        const bool against = math::dot(normal, direction) < 0.0F;
        const std::uint32_t p0 = cut_vertex(input, section, t[0]);
        const std::uint32_t p1 = cut_vertex(input, section, t[1]);
        const std::uint32_t p2 = cut_vertex(input, section, t[2]);
        triangles.push_back(against ? mesh::Triangle{p0, p2, p1} : mesh::Triangle{p0, p1, p2});
    }
}

mesh::Mesh Half::into_mesh() && { return mesh::Mesh{std::move(positions), std::move(triangles)}; }

// Clips one face to the given side, keeping its winding. With sides (1, -1, -1), side -1 yields
// cut, model, model, cut, and side 1 yields model, cut, cut.
std::vector<Corner> polygon(std::span<const Vec3> positions, const mesh::Triangle& face, const FaceSides& sides,
                            std::span<const float> distances, std::int8_t side, Section& section) {
    std::vector<Corner> corners;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t k1 = (k + 1) % 3;
        if (sides[k] == 0) {
            corners.emplace_back(Cut{section.on_vertex(positions, face[k])});
        } else if (sides[k] == side) {
            corners.emplace_back(Model{face[k]});
        }
        // An edge with an end on the plane adds no crossing here, since that corner is already a
        // cut itself.
        if (sides[k] != 0 && sides[k1] != 0 && sides[k] != sides[k1]) {
            // Interpolating from the lower index makes the position independent of the direction
            // in which a face runs the edge.
            const std::uint32_t lo = std::min(face[k], face[k1]);
            const std::uint32_t hi = std::max(face[k], face[k1]);
            const float d_lo = distances[lo];
            const float d_hi = distances[hi];
            // The two distances have opposite signs, so the divisor is not zero and t lies between
            // 0 and 1. Distances 1 and -3 give t = 0.25, a quarter of the way from `lo`.
            const float t = d_lo / (d_lo - d_hi);
            const Vec3 at = positions[lo] * (1.0F - t) + positions[hi] * t;
            corners.emplace_back(Cut{section.point({lo, hi}, at)});
        }
    }
    return corners;
}

Halves cut(const mesh::Mesh& mesh, const Plane& plane) {
    const std::span<const Vec3> positions = mesh.positions;
    const Vec3 o = plane.point;
    const Vec3 n = plane.normal;

    std::vector<float> distances(positions.size());
    std::vector<std::int8_t> vertex_sides(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Vec3 p = positions[i];
        // The distance scales with the length of the normal, and so does the effective width of
        // the ON_PLANE band.
        distances[i] = ((p.x - o.x) * n.x + (p.y - o.y) * n.y) + (p.z - o.z) * n.z;
        vertex_sides[i] = side_of(distances[i]);
    }

    Section section;
    Half below;
    Half above;
    OnPlaneEdges on_plane_edges;

    for (const mesh::Triangle& face : mesh.triangles) {
        // Must come before the sides are looked up, as `vertex_sides` has one entry per position.
        if (face[0] >= positions.size() || face[1] >= positions.size() || face[2] >= positions.size()) continue;
        const FaceSides sides{vertex_sides[face[0]], vertex_sides[face[1]], vertex_sides[face[2]]};
        const bool any_above = sides[0] > 0 || sides[1] > 0 || sides[2] > 0;
        const bool any_below = sides[0] < 0 || sides[1] < 0 || sides[2] < 0;

        if (!any_above || !any_below) {
            // A whole face; one lying within the plane goes below.
            const bool goes_below = !any_above;
            Half& half = goes_below ? below : above;
            half.triangles.push_back({half.model_vertex(positions, face[0]), half.model_vertex(positions, face[1]),
                                      half.model_vertex(positions, face[2])});
            if (!any_above && !any_below) continue;
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t k1 = (k + 1) % 3;
                if (sides[k] != 0 || sides[k1] != 0) continue;
                Sides& edge = on_plane_edges.at(edge_key(face[k], face[k1]));
                if (goes_below) {
                    edge.below = std::pair{face[k], face[k1]};
                } else {
                    edge.above = true;
                }
            }
            continue;
        }

        const std::vector<Corner> lower = polygon(positions, face, sides, distances, -1, section);
        const std::vector<Corner> upper = polygon(positions, face, sides, distances, 1, section);
        below.polygon(positions, section, lower);
        above.polygon(positions, section, upper);
        // Only the lower outline adds segments; the upper one runs the same cut backwards and
        // would double it. The modulo matters: in cut, model, model, cut the segment goes from the
        // last corner to the first.
        for (std::size_t k = 0; k < lower.size(); ++k) {
            const Cut* from = std::get_if<Cut>(&lower[k]);
            const Cut* to = std::get_if<Cut>(&lower[(k + 1) % lower.size()]);
            if (from != nullptr && to != nullptr && from->point != to->point) {
                section.segments.emplace_back(from->point, to->point);
            }
        }
    }

    // Edges in the plane between a face below and a face above bound the cut too.
    for (const auto& [key, edge] : on_plane_edges.entries()) {
        // An edge with faces on one side only merely touches the plane. Taking the direction of
        // the face below matches the segments from split faces, so both kinds chain head to tail.
        if (!edge.below || !edge.above) continue;
        const std::uint32_t from = section.on_vertex(positions, edge.below->first);
        const std::uint32_t to = section.on_vertex(positions, edge.below->second);
        section.segments.emplace_back(from, to);
    }

    const Section::Loops loops = section.loops();
    const std::vector<mesh::Triangle> caps = section.cap(loops.closed, n);
    // The lower half lies against the normal, so its cap faces along `n` to point outwards, and
    // the upper cap faces along `-n`.
    below.cap(positions, caps, section, n);
    above.cap(positions, caps, section, -n);

    return Halves{std::move(below).into_mesh(), std::move(above).into_mesh(), loops.open};
}

}  // namespace core_geometry::clip
