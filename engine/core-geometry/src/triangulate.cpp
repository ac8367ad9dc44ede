#include "core_geometry/triangulate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace core_geometry::triangulate {

// ---- Errors ----

namespace {

std::string count_text(std::size_t v) { return std::to_string(v); }

}  // namespace

std::string TriangulateError::message() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Dimension>) {
                return "a point needs at least two coordinates";
            } else if constexpr (std::is_same_v<E, Coordinates>) {
                return "the coordinates do not make whole points";
            } else if constexpr (std::is_same_v<E, HoleStart>) {
                return "a hole starts outside the points or before the end of the ring before it";
            } else if constexpr (std::is_same_v<E, TooFewPoints>) {
                return "a ring has fewer than three points";
            } else if constexpr (std::is_same_v<E, NonFinite>) {
                return "a coordinate is not a finite number";
            } else if constexpr (std::is_same_v<E, ZeroArea>) {
                return "a ring encloses no area";
            } else if constexpr (std::is_same_v<E, NoBridge>) {
                return "a hole cannot be joined to the outline";
            } else {
                return "the outline crosses or touches itself";
            }
        },
        variant_);
}

std::string TriangulateError::debug() const {
    using core_base::error::DebugStruct;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Dimension>) {
                return DebugStruct("Dimension").field("dimension", count_text(e.dimension)).finish();
            } else if constexpr (std::is_same_v<E, Coordinates>) {
                return DebugStruct("Coordinates")
                    .field("count", count_text(e.count))
                    .field("dimension", count_text(e.dimension))
                    .finish();
            } else if constexpr (std::is_same_v<E, HoleStart>) {
                return DebugStruct("HoleStart")
                    .field("hole", count_text(e.hole))
                    .field("start", count_text(e.start))
                    .finish();
            } else if constexpr (std::is_same_v<E, TooFewPoints>) {
                return DebugStruct("TooFewPoints")
                    .field("ring", count_text(e.ring))
                    .field("points", count_text(e.points))
                    .finish();
            } else if constexpr (std::is_same_v<E, NonFinite>) {
                return DebugStruct("NonFinite").field("point", count_text(e.point)).finish();
            } else if constexpr (std::is_same_v<E, ZeroArea>) {
                return DebugStruct("ZeroArea").field("ring", count_text(e.ring)).finish();
            } else if constexpr (std::is_same_v<E, NoBridge>) {
                return DebugStruct("NoBridge").field("hole", count_text(e.hole)).finish();
            } else {
                return DebugStruct("NoEar").field("remaining", count_text(e.remaining)).finish();
            }
        },
        variant_);
}

// ---- The ear clipper ----

namespace {

using Fail = std::unexpected<TriangulateError>;

// The points of all rings as one circular doubly linked list per ring; joining a hole
// adds two copies of existing points (the ends of the bridge).
class EarClipper {
public:
    explicit EarClipper(std::size_t capacity) {
        x_.reserve(capacity);
        y_.reserve(capacity);
        id_.reserve(capacity);
        prev_.reserve(capacity);
        next_.reserve(capacity);
    }

    std::uint32_t add(double x, double y, std::uint32_t id) {
        const auto node = static_cast<std::uint32_t>(x_.size());
        x_.push_back(x);
        y_.push_back(y);
        id_.push_back(id);
        prev_.push_back(node);
        next_.push_back(node);
        return node;
    }

    // Links nodes first .. last - 1 into a ring, in this order or reversed.
    void link(std::uint32_t first, std::uint32_t last, bool reversed) {
        const std::uint32_t count = last - first;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t node = first + k;
            const std::uint32_t after = first + (k + 1) % count;
            if (reversed) {
                prev_[node] = after;
                next_[after] = node;
            } else {
                next_[node] = after;
                prev_[after] = node;
            }
        }
    }

    // Twice the signed area of the ring of nodes first .. last - 1 in input order,
    // summed as a fan from its first point: positive when counter-clockwise.
    [[nodiscard]] double ring_area(std::uint32_t first, std::uint32_t last) const {
        double sum = 0.0;
        for (std::uint32_t k = first + 1; k + 1 < last; ++k) sum += orient(first, k, k + 1);
        return sum;
    }

    // The leftmost node of the ring (lowest x, then lowest y, then first).
    [[nodiscard]] std::uint32_t leftmost(std::uint32_t first, std::uint32_t last) const {
        std::uint32_t best = first;
        for (std::uint32_t k = first + 1; k < last; ++k) {
            if (x_[k] < x_[best] || (x_[k] == x_[best] && y_[k] < y_[best])) best = k;
        }
        return best;
    }

    [[nodiscard]] double x(std::uint32_t n) const { return x_[n]; }
    [[nodiscard]] double y(std::uint32_t n) const { return y_[n]; }

    // Joins the hole whose leftmost node is `hole` to the ring that holds `outer`.
    // Returns false when no bridge can be found.
    bool join_hole(std::uint32_t hole, std::uint32_t outer) {
        const std::uint32_t m = find_bridge(hole, outer);
        if (m == NONE) return false;
        split(m, hole);
        return true;
    }

    // Cuts ears around the ring that holds `start`, appending point ids, three per
    // triangle. Fails when a full turn around the ring finds no ear.
    std::expected<void, TriangulateError> clip(std::uint32_t start, std::vector<std::uint32_t>& out) {
        std::size_t remaining = 0;
        std::uint32_t node = start;
        do {
            ++remaining;
            node = next_[node];
        } while (node != start);
        build_grid(start, remaining);
        alive_.assign(x_.size(), 1);

        std::uint32_t ear = start;
        std::uint32_t stop = ear;
        while (remaining > 3) {
            if (is_ear(ear)) {
                const std::uint32_t a = prev_[ear];
                const std::uint32_t c = next_[ear];
                emit(a, ear, c, out);
                next_[a] = c;
                prev_[c] = a;
                alive_[ear] = 0;
                --remaining;
                // Going on two nodes further keeps the triangles from fanning around
                // one corner.
                ear = next_[c];
                stop = ear;
                continue;
            }
            ear = next_[ear];
            if (ear == stop) return Fail(TriangulateError(TriangulateError::NoEar{remaining}));
        }
        if (orient(prev_[ear], ear, next_[ear]) <= 0.0) {
            return Fail(TriangulateError(TriangulateError::NoEar{remaining}));
        }
        emit(prev_[ear], ear, next_[ear], out);
        return {};
    }

private:
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

    // (b - a) x (c - a): positive when a, b, c turn counter-clockwise.
    [[nodiscard]] double orient(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
        return orient_xy(x_[a], y_[a], x_[b], y_[b], x_[c], y_[c]);
    }
    static double orient_xy(double ax, double ay, double bx, double by, double cx, double cy) {
        return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    }

    // Whether (px, py) lies in the closed counter-clockwise triangle a, b, c.
    static bool in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
        return orient_xy(ax, ay, bx, by, px, py) >= 0.0 && orient_xy(bx, by, cx, cy, px, py) >= 0.0 &&
               orient_xy(cx, cy, ax, ay, px, py) >= 0.0;
    }

    [[nodiscard]] bool same_point(std::uint32_t a, std::uint32_t b) const {
        return x_[a] == x_[b] && y_[a] == y_[b];
    }

    // Whether the segment from a towards b starts inside the polygon's corner at a.
    [[nodiscard]] bool locally_inside(std::uint32_t a, std::uint32_t b) const {
        const std::uint32_t p = prev_[a];
        const std::uint32_t n = next_[a];
        if (orient(p, a, n) > 0.0) return orient(a, n, b) >= 0.0 && orient(p, a, b) >= 0.0;
        return orient(p, a, b) > 0.0 || orient(a, n, b) > 0.0;
    }

    // For two nodes at the same point: whether m's corner holds p's corner.
    [[nodiscard]] bool corner_holds(std::uint32_t m, std::uint32_t p) const {
        return orient(prev_[m], m, prev_[p]) > 0.0 && orient(next_[p], m, next_[m]) > 0.0;
    }

    // A ring vertex visible from the hole's leftmost node h: cast a ray from h to the
    // left, take the nearest edge it meets that faces it, and from that edge's lower-x
    // end move to the vertex of least angle to the ray inside the triangle that the
    // ray, the edge and that end span.
    [[nodiscard]] std::uint32_t find_bridge(std::uint32_t h, std::uint32_t outer) const {
        const double hx = x_[h];
        const double hy = y_[h];
        double qx = -std::numeric_limits<double>::infinity();
        std::uint32_t m = NONE;
        std::uint32_t p = outer;
        do {
            const std::uint32_t q = next_[p];
            // Edges running downwards have the polygon's inside on their right (+x).
            if (hy <= y_[p] && hy >= y_[q] && y_[q] != y_[p]) {
                const double ix = x_[p] + (hy - y_[p]) * (x_[q] - x_[p]) / (y_[q] - y_[p]);
                if (ix <= hx && ix > qx) {
                    qx = ix;
                    m = x_[p] < x_[q] ? p : q;
                    // The hole touches the ring: no bridge leaves a proper polygon.
                    if (ix == hx) return NONE;
                }
            }
            p = q;
        } while (p != outer);
        if (m == NONE) return NONE;

        const std::uint32_t stop = m;
        const double mx = x_[m];
        const double my = y_[m];
        // The triangle h, intersection, m, counter-clockwise.
        const double ax = hy < my ? hx : qx;
        const double cx = hy < my ? qx : hx;
        double tan_min = std::numeric_limits<double>::infinity();
        p = m;
        do {
            if (hx >= x_[p] && x_[p] >= mx && hx != x_[p] && in_triangle(ax, hy, mx, my, cx, hy, x_[p], y_[p])) {
                const double tan = std::abs(hy - y_[p]) / (hx - x_[p]);
                if (locally_inside(p, h) &&
                    (tan < tan_min ||
                     (tan == tan_min && (x_[p] > x_[m] || (x_[p] == x_[m] && corner_holds(m, p)))))) {
                    m = p;
                    tan_min = tan;
                }
            }
            p = next_[p];
        } while (p != stop);
        return m;
    }

    // Bridges ring node m to hole node h: m -> h ... (around the hole) ... h' -> m' ->
    // (m's former next), with h' and m' new copies of h and m.
    void split(std::uint32_t m, std::uint32_t h) {
        const std::uint32_t m2 = add(x_[m], y_[m], id_[m]);
        const std::uint32_t h2 = add(x_[h], y_[h], id_[h]);
        const std::uint32_t mn = next_[m];
        const std::uint32_t hp = prev_[h];
        next_[m] = h;
        prev_[h] = m;
        next_[m2] = mn;
        prev_[mn] = m2;
        next_[h2] = m2;
        prev_[m2] = h2;
        next_[hp] = h2;
        prev_[h2] = hp;
    }

    // A uniform grid over the ring's nodes, about one node per cell, for the search of
    // nodes inside a candidate ear.
    void build_grid(std::uint32_t start, std::size_t count) {
        min_x_ = max_x_ = x_[start];
        min_y_ = max_y_ = y_[start];
        std::uint32_t node = start;
        do {
            min_x_ = std::min(min_x_, x_[node]);
            max_x_ = std::max(max_x_, x_[node]);
            min_y_ = std::min(min_y_, y_[node]);
            max_y_ = std::max(max_y_, y_[node]);
            node = next_[node];
        } while (node != start);
        side_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(count))));
        const double w = max_x_ - min_x_;
        const double h = max_y_ - min_y_;
        inv_w_ = w > 0.0 ? static_cast<double>(side_) / w : 0.0;
        inv_h_ = h > 0.0 ? static_cast<double>(side_) / h : 0.0;

        cell_start_.assign(side_ * side_ + 1, 0);
        node = start;
        do {
            ++cell_start_[cell(x_[node], y_[node]) + 1];
            node = next_[node];
        } while (node != start);
        std::partial_sum(cell_start_.begin(), cell_start_.end(), cell_start_.begin());
        cell_nodes_.assign(count, 0);
        std::vector<std::size_t> fill(cell_start_.begin(), cell_start_.end() - 1);
        node = start;
        do {
            cell_nodes_[fill[cell(x_[node], y_[node])]++] = node;
            node = next_[node];
        } while (node != start);
    }

    [[nodiscard]] std::size_t column(double x) const {
        const double c = (x - min_x_) * inv_w_;
        return c >= static_cast<double>(side_ - 1) ? side_ - 1 : (c > 0.0 ? static_cast<std::size_t>(c) : 0);
    }
    [[nodiscard]] std::size_t row(double y) const {
        const double r = (y - min_y_) * inv_h_;
        return r >= static_cast<double>(side_ - 1) ? side_ - 1 : (r > 0.0 ? static_cast<std::size_t>(r) : 0);
    }
    [[nodiscard]] std::size_t cell(double x, double y) const { return row(y) * side_ + column(x); }

    // b is an ear when it turns strictly counter-clockwise and no other corner that
    // is reflex or flat lies in the closed triangle; copies of the triangle's own
    // corners (bridge ends) do not count.
    [[nodiscard]] bool is_ear(std::uint32_t b) const {
        const std::uint32_t a = prev_[b];
        const std::uint32_t c = next_[b];
        if (orient(a, b, c) <= 0.0) return false;
        const std::size_t c0 = column(std::min({x_[a], x_[b], x_[c]}));
        const std::size_t c1 = column(std::max({x_[a], x_[b], x_[c]}));
        const std::size_t r0 = row(std::min({y_[a], y_[b], y_[c]}));
        const std::size_t r1 = row(std::max({y_[a], y_[b], y_[c]}));
        for (std::size_t r = r0; r <= r1; ++r) {
            for (std::size_t k = cell_start_[r * side_ + c0]; k < cell_start_[r * side_ + c1 + 1]; ++k) {
                const std::uint32_t p = cell_nodes_[k];
                if (alive_[p] == 0 || p == a || p == b || p == c) continue;
                if (same_point(p, a) || same_point(p, b) || same_point(p, c)) continue;
                if (!in_triangle(x_[a], y_[a], x_[b], y_[b], x_[c], y_[c], x_[p], y_[p])) continue;
                if (orient(prev_[p], p, next_[p]) <= 0.0) return false;
            }
        }
        return true;
    }

    void emit(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::vector<std::uint32_t>& out) const {
        out.push_back(id_[a]);
        out.push_back(id_[b]);
        out.push_back(id_[c]);
    }

    std::vector<double> x_;
    std::vector<double> y_;
    std::vector<std::uint32_t> id_;
    std::vector<std::uint32_t> prev_;
    std::vector<std::uint32_t> next_;
    std::vector<std::uint8_t> alive_;

    double min_x_ = 0.0;
    double max_x_ = 0.0;
    double min_y_ = 0.0;
    double max_y_ = 0.0;
    double inv_w_ = 0.0;
    double inv_h_ = 0.0;
    std::size_t side_ = 1;
    std::vector<std::size_t> cell_start_;
    std::vector<std::uint32_t> cell_nodes_;
};

}  // namespace

std::expected<std::vector<std::uint32_t>, TriangulateError> ear_clip(std::span<const double> coords,
                                                                      std::span<const std::uint32_t> hole_starts,
                                                                      std::size_t dimension) {
    if (dimension < 2) return Fail(TriangulateError(TriangulateError::Dimension{dimension}));
    if (coords.size() % dimension != 0) {
        return Fail(TriangulateError(TriangulateError::Coordinates{coords.size(), dimension}));
    }
    const std::size_t points = coords.size() / dimension;
    if (points >= std::numeric_limits<std::uint32_t>::max() / 2) {
        return Fail(TriangulateError(TriangulateError::Coordinates{coords.size(), dimension}));
    }

    // Ring k covers points starts[k] .. starts[k + 1] - 1; ring 0 is the outline.
    std::vector<std::uint32_t> starts;
    starts.reserve(hole_starts.size() + 2);
    starts.push_back(0);
    for (std::size_t h = 0; h < hole_starts.size(); ++h) {
        const std::uint32_t s = hole_starts[h];
        if (s <= starts.back() || s >= points) return Fail(TriangulateError(TriangulateError::HoleStart{h, s}));
        starts.push_back(s);
    }
    starts.push_back(static_cast<std::uint32_t>(points));
    const std::size_t rings = starts.size() - 1;
    for (std::size_t r = 0; r < rings; ++r) {
        const std::size_t size = starts[r + 1] - starts[r];
        if (size < 3) return Fail(TriangulateError(TriangulateError::TooFewPoints{r, size}));
    }

    EarClipper clipper(points + 2 * (rings - 1));
    for (std::size_t i = 0; i < points; ++i) {
        const double x = coords[i * dimension];
        const double y = coords[i * dimension + 1];
        if (!std::isfinite(x) || !std::isfinite(y)) return Fail(TriangulateError(TriangulateError::NonFinite{i}));
        clipper.add(x, y, static_cast<std::uint32_t>(i));
    }

    // The outline runs counter-clockwise, holes clockwise, so that the inside of the
    // joined ring is always on the left.
    for (std::size_t r = 0; r < rings; ++r) {
        const double area = clipper.ring_area(starts[r], starts[r + 1]);
        if (area == 0.0) return Fail(TriangulateError(TriangulateError::ZeroArea{r}));
        clipper.link(starts[r], starts[r + 1], r == 0 ? area < 0.0 : area > 0.0);
    }

    // Holes join the outline from left to right, each at its leftmost point.
    struct HoleOrder {
        std::uint32_t node;
        std::size_t hole;
    };
    std::vector<HoleOrder> order;
    order.reserve(rings - 1);
    for (std::size_t r = 1; r < rings; ++r) order.push_back({clipper.leftmost(starts[r], starts[r + 1]), r - 1});
    std::sort(order.begin(), order.end(), [&](const HoleOrder& a, const HoleOrder& b) {
        if (clipper.x(a.node) != clipper.x(b.node)) return clipper.x(a.node) < clipper.x(b.node);
        if (clipper.y(a.node) != clipper.y(b.node)) return clipper.y(a.node) < clipper.y(b.node);
        return a.hole < b.hole;
    });
    for (const HoleOrder& h : order) {
        if (!clipper.join_hole(h.node, 0)) return Fail(TriangulateError(TriangulateError::NoBridge{h.hole}));
    }

    std::vector<std::uint32_t> out;
    out.reserve(3 * (points + 2 * (rings - 1) - 2));
    if (auto done = clipper.clip(0, out); !done) return Fail(done.error());
    return out;
}

// ---- Cleaning, stitching and flips ----

namespace {

bool same(const Point& a, const Point& b) { return a[0] == b[0] && a[1] == b[1]; }

// IEEE total order on floats (-0 before +0, not-a-number after infinity), as keys.
std::int32_t total_key(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

bool total_le(float a, float b) { return total_key(a) <= total_key(b); }

float squared_length(const Point& a, const Point& b) {
    const float dx = b[0] - a[0];
    const float dy = b[1] - a[1];
    return dx * dx + dy * dy;
}

// Up to eight passes; each flips every zero-area triangle whose long edge another
// unflipped triangle holds in the opposite direction.
void flip_slivers(std::vector<Triangle>& tris, std::span<const Point> points) {
    constexpr int PASSES = 8;
    std::vector<std::uint8_t> marked;
    for (int pass = 0; pass < PASSES; ++pass) {
        const EdgeMap edges = facing_edges(tris);
        marked.assign(tris.size(), 0);
        bool changed = false;
        for (std::size_t t = 0; t < tris.size(); ++t) {
            if (marked[t] != 0) continue;
            const Point& a = points[tris[t][0]];
            const Point& b = points[tris[t][1]];
            const Point& c = points[tris[t][2]];
            const float cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            if (cross != 0.0F) continue;

            // The apex faces the longest edge; ties prefer the third corner, then the second.
            const float ab = squared_length(a, b);
            const float bc = squared_length(b, c);
            const float ca = squared_length(c, a);
            std::size_t apex = 1;
            float longest = ca;
            if (!total_le(bc, ca)) {
                apex = 0;
                longest = bc;
            }
            if (total_le(longest, ab)) apex = 2;

            const std::uint32_t x = tris[t][apex];
            const std::uint32_t p = tris[t][(apex + 2) % 3];
            const std::uint32_t n = tris[t][(apex + 1) % 3];
            const auto it = edges.find({p, n});
            if (it == edges.end() || it->second == t || marked[it->second] != 0) continue;
            const std::size_t nb = it->second;
            const Triangle& other = tris[nb];
            const auto f = std::find_if(other.begin(), other.end(),
                                        [&](std::uint32_t v) { return v != p && v != n; });
            if (f == other.end()) continue;
            const std::uint32_t far = *f;
            tris[t] = {p, x, far};
            tris[nb] = {x, n, far};
            marked[t] = 1;
            marked[nb] = 1;
            changed = true;
        }
        if (!changed) break;
    }
}

}  // namespace

std::vector<std::uint32_t> without_repeats(std::span<const std::uint32_t> loop, std::span<const Point> points,
                                           std::vector<Triangle>& stitches) {
    struct Repeat {
        std::size_t at;
        std::uint32_t index;
    };
    std::vector<std::uint32_t> kept;
    std::vector<Repeat> repeats;
    kept.reserve(loop.size());
    for (const std::uint32_t i : loop) {
        if (!kept.empty() && same(points[i], points[kept.back()])) {
            repeats.push_back({kept.size(), i});
        } else {
            kept.push_back(i);
        }
    }
    if (kept.size() < 3) return kept;
    if (same(points[kept.back()], points[kept.front()])) {
        const std::uint32_t last = kept.back();
        kept.pop_back();
        repeats.push_back({kept.size(), last});
        if (kept.size() < 3) return kept;
    }
    const std::size_t count = kept.size();
    for (const Repeat& r : repeats) {
        // Repeats that followed a last point equal to the first sit past the end of
        // the shortened list: they join the last kept point and the first.
        const std::size_t at = std::min(r.at, count);
        stitches.push_back({kept[at - 1], r.index, kept[at % count]});
    }
    return kept;
}

EdgeMap facing_edges(std::span<const Triangle> triangles) {
    EdgeMap edges;
    edges.reserve(triangles.size() * 3);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        for (std::size_t i = 0; i < 3; ++i) {
            edges[{triangles[t][i], triangles[t][(i + 1) % 3]}] = t;
        }
    }
    return edges;
}

std::vector<Triangle> triangulate(std::span<const std::uint32_t> outer,
                                  std::span<const std::vector<std::uint32_t>> holes,
                                  std::span<const Point> points) {
    std::vector<Triangle> stitches;
    std::vector<std::uint32_t> flat = without_repeats(outer, points, stitches);
    std::vector<std::uint32_t> hole_starts;
    for (const std::vector<std::uint32_t>& hole : holes) {
        const std::vector<std::uint32_t> kept = without_repeats(hole, points, stitches);
        if (kept.size() < 3) continue;
        hole_starts.push_back(static_cast<std::uint32_t>(flat.size()));
        flat.insert(flat.end(), kept.begin(), kept.end());
    }

    std::vector<double> coords;
    coords.reserve(flat.size() * 2);
    for (const std::uint32_t i : flat) {
        coords.push_back(static_cast<double>(points[i][0]));
        coords.push_back(static_cast<double>(points[i][1]));
    }
    const auto clipped = ear_clip(coords, hole_starts, 2);
    if (!clipped) return {};

    std::vector<Triangle> out;
    out.reserve(clipped->size() / 3 + stitches.size());
    for (std::size_t k = 0; k + 3 <= clipped->size(); k += 3) {
        out.push_back({flat[(*clipped)[k]], flat[(*clipped)[k + 1]], flat[(*clipped)[k + 2]]});
    }

    // A stitch triangle runs its long edge against the main triangle that holds it.
    if (!stitches.empty()) {
        const EdgeMap edges = facing_edges(out);
        for (const Triangle& s : stitches) {
            if (edges.contains({s[2], s[0]})) {
                out.push_back({s[2], s[1], s[0]});
            } else {
                out.push_back(s);
            }
        }
    }
    flip_slivers(out, points);
    return out;
}

}  // namespace core_geometry::triangulate
