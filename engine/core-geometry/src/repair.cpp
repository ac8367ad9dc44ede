/*
 * Repairs a mesh in place by dropping duplicate faces and by closing holes. For holes, the edge
 * uses are reduced to directed open edges in HoleEdges, which fill_holes chains into closed loops
 * before it changes the mesh. Each loop is then tried with least_area, next with ear_clipped, and
 * last with a fan around a new vertex. The first two leave their output untouched on failure, and
 * the fallback relies on that.
 */
#include "core_geometry/repair.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/topology.hpp"
#include "core_geometry/triangulate.hpp"
#include "core_geometry/validate.hpp"

namespace core_geometry::repair {

namespace {

// Closes the gaps in one pass and keeps the order of the remaining faces. The returned indices
// refer to the list before removal: dropping 1 and 3 from five faces moves 0, 2, 4 to 0, 1, 2 and
// returns 1, 3. Each listed index must be below the number of triangles.
std::vector<std::uint32_t> remove_listed(mesh::Mesh& mesh, const std::vector<std::size_t>& duplicates) {
    if (duplicates.empty()) return {};

    std::vector<std::uint8_t> remove(mesh.triangles.size(), 0);
    for (const std::size_t f : duplicates) remove[f] = 1;
    std::size_t kept = 0;
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f) {
        // kept never passes f, so a write cannot overwrite a face that has yet to be read.
        if (remove[f] == 0) mesh.triangles[kept++] = mesh.triangles[f];
    }
    mesh.triangles.resize(kept);

    std::vector<std::uint32_t> removed;
    removed.reserve(duplicates.size());
    for (const std::size_t f : duplicates) removed.push_back(static_cast<std::uint32_t>(f));
    return removed;
}

}  // namespace

std::vector<std::uint32_t> remove_duplicate_faces(mesh::Mesh& mesh) {
    return remove_listed(mesh, validate::duplicate_faces(mesh.triangles, mesh.positions.size()));
}

// The storage goes to the duplicate search alone; the removal still allocates its own lists.
std::vector<std::uint32_t> remove_duplicate_faces(mesh::Mesh& mesh, std::span<std::byte> storage) {
    return remove_listed(mesh, validate::duplicate_faces_into(mesh.triangles, mesh.positions.size(), storage));
}

namespace {

using math::Vec3;

// Loops longer than this go straight to ear clipping: the least-area search is cubic
// in time and quadratic in memory.
constexpr std::size_t MAX_LEAST_AREA = 256;

// The directed hole edges, grouped by start vertex into stacks that pop the edge
// pushed last, and the start of every edge in the order found.
class HoleEdges {
public:
    explicit HoleEdges(std::span<const topology::EdgeUse> uses) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
        for (std::size_t r = 0; r < uses.size();) {
            std::size_t e = r;
            std::size_t forward = 0;
            // A run ends at the first different edge, so all uses of one edge must be adjacent in
            // the input.
            for (; e < uses.size() && uses[e].lo == uses[r].lo && uses[e].hi == uses[r].hi; ++e) {
                forward += uses[e].forward ? 1 : 0;
            }
            const std::size_t count = e - r;
            const std::size_t backward = count - forward;
            // An even number of uses counts as closed, whichever way they run. One forward use of
            // the edge 3-7 leaves the open edge 7 to 3; three uses, two of them forward, also
            // leave a single copy.
            if (count % 2 == 1) {
                // The edge runs against the majority of its uses.
                const bool from_hi = forward > backward;
                const std::uint32_t from = from_hi ? uses[r].hi : uses[r].lo;
                const std::uint32_t to = from_hi ? uses[r].lo : uses[r].hi;
                const std::size_t copies = from_hi ? forward - backward : backward - forward;
                for (std::size_t c = 0; c < copies; ++c) edges.emplace_back(from, to);
            }
            r = e;
        }

        starts_.reserve(edges.size());
        for (const auto& [from, to] : edges) {
            const auto [it, inserted] = slot_.try_emplace(from, static_cast<std::uint32_t>(top_.size()));
            if (inserted) top_.push_back(0);
            // While the edges are read this counts them per start vertex; afterwards the same
            // number is the height of that vertex's stack.
            ++top_[it->second];
            starts_.push_back(from);
        }
        offset_.assign(top_.size() + 1, 0);
        // Running totals give each start its own stretch of ends_. Edges 5-8, 2-5, 5-9 give counts
        // 2, 1, offsets 0, 2, 3 and ends 8, 9, 5, so pop(5) returns 9 and then 8.
        for (std::size_t s = 0; s < top_.size(); ++s) offset_[s + 1] = offset_[s] + top_[s];
        ends_.resize(edges.size());
        // Separate write cursors, because offset_ must keep the start of each stretch for pop.
        std::vector<std::size_t> fill(offset_.begin(), offset_.end() - 1);
        for (const auto& [from, to] : edges) ends_[fill[slot_.at(from)]++] = to;
    }

    [[nodiscard]] const std::vector<std::uint32_t>& starts() const { return starts_; }

    [[nodiscard]] bool empty_at(std::uint32_t v) const {
        const auto it = slot_.find(v);
        return it == slot_.end() || top_[it->second] == 0;
    }

    // The end of the edge from v pushed last and not yet taken; v must have one.
    std::uint32_t pop(std::uint32_t v) {
        const std::uint32_t s = slot_.at(v);
        return ends_[offset_[s] + --top_[s]];
    }

private:
    hash::FastMap<std::uint32_t, std::uint32_t> slot_;
    // Edges not yet taken, per slot; pop lowers it, and zero means the vertex has none left.
    std::vector<std::uint32_t> top_;
    std::vector<std::size_t> offset_;
    std::vector<std::uint32_t> ends_;
    std::vector<std::uint32_t> starts_;
};

// The triangulation of least total area of the loop in which no triangle is a sliver
// (twice its area not above a millionth of its longest squared side), by dynamic
// programming over the sub-polygons i .. j. Appends n - 2 faces, or nothing and
// returns false when there is none.
bool least_area(std::span<const std::uint32_t> loop, std::span<const Vec3> p, std::vector<mesh::Triangle>& out) {
    const std::size_t n = loop.size();
    // Entry (i, j) is the least area of the polygon i .. j closed by the edge from j to i.
    // Neighbours keep their 0, since a single edge encloses nothing. At 256 vertices this table
    // alone takes 512 KiB.
    std::vector<double> cost(n * n, 0.0);
    std::vector<std::uint32_t> split(n * n, 0);
    const auto at = [n](std::size_t i, std::size_t j) { return i * n + j; };
    constexpr double INF = std::numeric_limits<double>::infinity();

    // Growing gaps ensure that both smaller polygons beside an apex are already solved. For four
    // vertices, 0 .. 3 is split at 1 or at 2, which are the two diagonals of the quad.
    for (std::size_t gap = 2; gap < n; ++gap) {
        for (std::size_t i = 0; i + gap < n; ++i) {
            const std::size_t j = i + gap;
            double best = INF;
            std::uint32_t apex = 0;
            for (std::size_t k = i + 1; k < j; ++k) {
                const double base = cost[at(i, k)] + cost[at(k, j)];
                // Areas are not negative, so a base that is no better cannot win. This also skips
                // an apex whose sub-polygon has no solution, as its cost is infinite.
                if (!(base < best)) continue;
                const Vec3 ik = p[k] - p[i];
                // Twice the area of the triangle, hence the half below. A NaN here fails the
                // sliver test, so broken coordinates end in failure and not in a face.
                const double c = static_cast<double>(math::length(math::cross(ik, p[j] - p[i])));
                const float longest =
                    std::fmax(std::fmax(math::length_squared(ik), math::length_squared(p[j] - p[k])),
                              math::length_squared(p[i] - p[j]));
                if (!(c > static_cast<double>(longest) * 1e-6)) continue;
                const double candidate = base + c * 0.5;
                if (candidate < best) {
                    best = candidate;
                    apex = static_cast<std::uint32_t>(k);
                }
            }
            cost[at(i, j)] = best;
            split[at(i, j)] = apex;
        }
    }
    // Nothing has been appended yet, so a failure leaves out as it was.
    if (!std::isfinite(cost[at(0, n - 1)])) return false;

    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (j - i < 2) continue;
        const std::size_t k = split[at(i, j)];
        // The order i, k, j follows the loop, so each face keeps the loop's direction and matches
        // the faces around the hole.
        out.push_back({loop[i], loop[k], loop[j]});
        stack.emplace_back(i, k);
        stack.emplace_back(k, j);
    }
    return true;
}

// The loop projected into its plane and ear-clipped; false unless every vertex is
// used (n - 2 triangles).
bool ear_clipped(std::span<const std::uint32_t> loop, std::span<const Vec3> p, Vec3 normal,
                 std::vector<mesh::Triangle>& out) {
    const std::size_t n = loop.size();
    // The normal must not be zero; fill_holes checks this before the call.
    const Vec3 d = normal / math::length(normal);
    // A right-handed frame (v, u, d) about the loop's normal, so that the loop keeps
    // its turning in the plane.
    const float s = std::signbit(d.z) ? -1.0F : 1.0F;
    const float a = -1.0F / (s + d.z);
    const float b = d.x * d.y * a;
    const Vec3 v{b, s + d.y * d.y * a, -d.y};
    const Vec3 u = math::cross(d, v);

    std::vector<triangulate::Point> points(n);
    std::vector<std::uint32_t> outline(n);
    for (std::size_t i = 0; i < n; ++i) {
        points[i] = {math::dot(p[i], v), math::dot(p[i], u)};
        // The outline indexes points, which holds only this loop, so the results are mapped back
        // through loop before they are stored.
        outline[i] = static_cast<std::uint32_t>(i);
    }
    const std::vector<triangulate::Triangle> tris = triangulate::triangulate(outline, {}, points);
    // Any other number means that some vertices were left out, which would leave part of the hole
    // open; it is checked before anything is appended.
    if (tris.size() != n - 2) return false;
    for (const triangulate::Triangle& t : tris) out.push_back({loop[t[0]], loop[t[1]], loop[t[2]]});
    return true;
}

}  // namespace

// Each loop ends up counted as filled or left. Existing vertices are neither moved nor renumbered;
// new faces, and a centre where the fan is used, go at the end.
Filled fill_holes(mesh::Mesh& mesh) {
    Filled result;
    std::vector<std::vector<std::uint32_t>> loops;
    {
        const std::vector<topology::EdgeUse> uses = topology::edge_uses(mesh);
        HoleEdges holes(uses);
        for (const std::uint32_t s : holes.starts()) {
            // An earlier walk may have used up this start's edges. A start with several edges is
            // listed once for each, so later entries can pick up the rest.
            if (holes.empty_at(s)) continue;
            std::vector<std::uint32_t> loop{s};
            std::uint32_t c = s;
            while (true) {
                // The chain ran into a vertex with no open edge. Its edges are already taken, so
                // they join no later loop and count as one hole left.
                if (holes.empty_at(c)) {
                    ++result.holes_left;
                    break;
                }
                const std::uint32_t e = holes.pop(c);
                // Only a return to s closes the loop, so another vertex may occur in it more than
                // once. The walk must end, as each step uses up an edge.
                if (e == s) {
                    loops.push_back(std::move(loop));
                    break;
                }
                loop.push_back(e);
                c = e;
            }
        }
    }

    std::vector<Vec3> p;
    std::vector<mesh::Triangle> added;
    for (const std::vector<std::uint32_t>& loop : loops) {
        const std::size_t n = loop.size();
        // Two opposite edges between the same vertices close a loop but bound no triangle.
        if (n < 3) {
            ++result.holes_left;
            continue;
        }
        p.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            p[i] = loop[i] < mesh.positions.size() ? mesh.positions[loop[i]] : Vec3{};
        }

        added.clear();
        bool done = n <= MAX_LEAST_AREA && least_area(loop, p, added);
        if (!done) {
            Vec3 normal{};
            // The sum has twice the area of the loop as its length and does not depend on the
            // origin, because the loop is closed. It also works for loops that are not flat.
            for (std::size_t i = 0; i < n; ++i) normal = normal + math::cross(p[i], p[(i + 1) % n]);
            // The length is squared, so the limit is 1e-6 on twice the area. Loops squeezed to a
            // line end here, as do those whose parts cancel out.
            if (math::length_squared(normal) < 1e-12F) {
                ++result.holes_left;
                continue;
            }
            done = ear_clipped(loop, p, normal, added);
        }
        if (!done) {
            // Fan around a new position at the mean of the loop's vertices.
            Vec3 sum{};
            for (const std::uint32_t v : loop) {
                if (v < mesh.positions.size()) sum = sum + mesh.positions[v];
            }
            const auto centre = static_cast<std::uint32_t>(mesh.positions.size());
            // Loops were collected before any position was added, so the new index cannot clash
            // with them.
            mesh.positions.push_back(sum / static_cast<float>(n));
            // The fan adds n faces where the other methods add n - 2: five vertices give 5, not 3.
            // At i = n the remainder wraps to the first vertex and closes the ring.
            for (std::size_t i = 1; i <= n; ++i) added.push_back({loop[i - 1], loop[i % n], centre});
        }
        mesh.triangles.insert(mesh.triangles.end(), added.begin(), added.end());
        ++result.holes_filled;
        result.faces_added += added.size();
    }
    return result;
}

}  // namespace core_geometry::repair
