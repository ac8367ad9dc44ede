// The fill of painted areas and the stored form of its settings.

#include "core_supports/project.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core_geometry/closest.hpp"
#include "core_geometry/triangle.hpp"

namespace core_supports::project {

namespace {

using core_geometry::mesh::Mesh;

// How close to a blocked face a point counts as lying on it.
constexpr float ON_BLOCKED_MM = 0.001F;
// The most candidates and grid rows one fill considers.
constexpr double MAX_WORK = 4194304.0;
// Grid indices beyond this lie absurdly far from the plate (2^50 cells); such faces
// take no infill.
constexpr double MAX_INDEX = 1125899906842624.0;

std::optional<float> usable(std::optional<float> spacing) {
    if (!spacing || !std::isfinite(*spacing) || !(*spacing >= MIN_SPACING_MM)) return std::nullopt;
    return spacing;
}

bool finite(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The work left: candidates and grid rows together.
class Budget {
public:
    // Takes n units when that many are left; otherwise takes all that is left and
    // answers false, so that every later request fails too.
    bool take(double n) {
        if (!(n <= left_)) {
            left_ = 0.0;
            return false;
        }
        left_ -= n;
        return true;
    }
    [[nodiscard]] bool spent() const { return left_ <= 0.0; }

private:
    double left_ = MAX_WORK;
};

// The faces that are filled, ascending, with their corners in world space, and a bit
// per face of the mesh (as far as the painted words reach) with the count of filled
// faces before each word, so that finding a face's place takes no search.
struct Filled {
    std::vector<std::uint32_t> faces;
    std::vector<std::array<Vec3, 3>> corners;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> before;

    // The position of a face in `faces`, or none when it is not filled.
    [[nodiscard]] std::optional<std::size_t> find(std::uint32_t face) const {
        const std::size_t w = face / 64;
        if (w >= bits.size()) return std::nullopt;
        const std::uint64_t below = (std::uint64_t{1} << (face % 64)) - 1;
        if (((bits[w] >> (face % 64)) & 1U) == 0) return std::nullopt;
        return before[w] + static_cast<std::size_t>(std::popcount(bits[w] & below));
    }
};

Filled filled_faces(const core_geometry::transform::Transform& placement, const region::Region& painted,
                    const Mesh& mesh, const region::Blocked* blocked) {
    Filled out;
    out.bits.assign(std::min(painted.words.size(), (mesh.triangles.size() + 63) / 64), 0);
    const core_geometry::math::Mat4 m = placement.to_matrix();
    const std::size_t vertices = mesh.positions.size();
    for (const std::uint32_t f : painted.faces()) {
        if (f >= mesh.triangles.size()) break;  // ascending: the rest lie past the mesh too
        if (blocked != nullptr && blocked->face(f)) continue;
        const core_geometry::mesh::Triangle& t = mesh.triangles[f];
        if (t[0] >= vertices || t[1] >= vertices || t[2] >= vertices) continue;
        std::array<Vec3, 3> world;
        bool ok = true;
        for (std::size_t k = 0; k < 3; ++k) {
            world[k] = core_geometry::math::transform_point(m, mesh.positions[t[k]]);
            ok = ok && finite(world[k]);
        }
        if (!ok) continue;
        out.faces.push_back(f);
        out.corners.push_back(world);
        out.bits[f / 64] |= std::uint64_t{1} << (f % 64);
    }
    out.before.resize(out.bits.size());
    std::uint32_t count = 0;
    for (std::size_t w = 0; w < out.bits.size(); ++w) {
        out.before[w] = count;
        count += static_cast<std::uint32_t>(std::popcount(out.bits[w]));
    }
    return out;
}

bool has_vertex(const core_geometry::mesh::Triangle& t, std::uint32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

// One edge of a filled face that no other filled face shares, in the face's winding.
struct RimEdge {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    Vec3 a;
    Vec3 b;
};

std::vector<RimEdge> rim_edges(const Filled& filled, const Mesh& mesh,
                               const core_geometry::topology::Adjacency& adjacency) {
    std::vector<RimEdge> out;
    for (std::size_t i = 0; i < filled.faces.size(); ++i) {
        const std::uint32_t f = filled.faces[i];
        const core_geometry::mesh::Triangle& t = mesh.triangles[f];
        const auto neighbours = adjacency.neighbours(f);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k];
            const std::uint32_t b = t[(k + 1) % 3];
            if (a == b) continue;
            bool shared = false;
            for (const std::uint32_t g : neighbours) {
                if (g == f || g >= mesh.triangles.size()) continue;
                const core_geometry::mesh::Triangle& u = mesh.triangles[g];
                if (has_vertex(u, a) && has_vertex(u, b) && filled.find(g)) {
                    shared = true;
                    break;
                }
            }
            if (!shared) out.push_back({a, b, filled.corners[i][k], filled.corners[i][(k + 1) % 3]});
        }
    }
    return out;
}

// Points along one chain of rim edges, evenly spaced by about `spacing`.
void place_along(const std::vector<RimEdge>& rim, const std::vector<std::size_t>& chain, double spacing,
                 Budget& budget, std::vector<Vec3>& out) {
    std::vector<double> lengths(chain.size());
    double total = 0.0;
    for (std::size_t e = 0; e < chain.size(); ++e) {
        const RimEdge& edge = rim[chain[e]];
        const double dx = double{edge.b.x} - double{edge.a.x};
        const double dy = double{edge.b.y} - double{edge.a.y};
        const double dz = double{edge.b.z} - double{edge.a.z};
        lengths[e] = std::sqrt(dx * dx + dy * dy + dz * dz);
        total += lengths[e];
    }
    if (!std::isfinite(total)) return;
    const bool closed = rim[chain.back()].to == rim[chain.front()].from;
    const double steps = std::max(1.0, std::round(total / spacing));
    const double count = closed ? steps : steps + 1.0;
    if (!budget.take(count)) return;
    const auto n = static_cast<std::size_t>(count);
    std::size_t e = 0;
    double start = 0.0;  // arc length at the start of edge e
    for (std::size_t k = 0; k < n; ++k) {
        const double d = total * static_cast<double>(k) / steps;
        while (e + 1 < chain.size() && start + lengths[e] < d) {
            start += lengths[e];
            ++e;
        }
        const RimEdge& edge = rim[chain[e]];
        double t = lengths[e] > 0.0 ? (d - start) / lengths[e] : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        out.push_back(edge.a + (edge.b - edge.a) * static_cast<float>(t));
    }
}

// Chains the rim edges end to start and places the border points along each chain.
// Chains that begin where no rim edge ends are walked first, then the closed loops,
// each from its first unused edge in face order; where several edges leave one
// vertex, the one listed first goes next.
void border_points(const std::vector<RimEdge>& rim, double spacing, Budget& budget, std::vector<Vec3>& out) {
    if (rim.empty()) return;
    std::vector<std::size_t> by_start(rim.size());
    for (std::size_t i = 0; i < rim.size(); ++i) by_start[i] = i;
    std::sort(by_start.begin(), by_start.end(), [&rim](std::size_t x, std::size_t y) {
        return rim[x].from != rim[y].from ? rim[x].from < rim[y].from : x < y;
    });
    std::vector<std::uint32_t> ends(rim.size());
    for (std::size_t i = 0; i < rim.size(); ++i) ends[i] = rim[i].to;
    std::sort(ends.begin(), ends.end());

    std::vector<bool> used(rim.size(), false);
    // Per run of edges leaving one vertex (indexed by the run's first place in
    // `by_start`), the first place that may still be unused.
    std::vector<std::size_t> cursor(rim.size());
    for (std::size_t i = 0; i < rim.size(); ++i) cursor[i] = i;
    const auto next_from = [&](std::uint32_t vertex) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(by_start.begin(), by_start.end(), vertex,
                                         [&rim](std::size_t x, std::uint32_t v) { return rim[x].from < v; });
        if (it == by_start.end() || rim[*it].from != vertex) return std::nullopt;
        const auto run = static_cast<std::size_t>(it - by_start.begin());
        std::size_t& c = cursor[run];
        while (c < by_start.size() && rim[by_start[c]].from == vertex && used[by_start[c]]) ++c;
        if (c == by_start.size() || rim[by_start[c]].from != vertex) return std::nullopt;
        return by_start[c];
    };

    std::vector<std::size_t> chain;
    const auto walk = [&](std::size_t first) {
        chain.clear();
        std::size_t e = first;
        for (;;) {
            used[e] = true;
            chain.push_back(e);
            const auto next = next_from(rim[e].to);
            if (!next) break;
            e = *next;
        }
        place_along(rim, chain, spacing, budget, out);
    };
    for (std::size_t i = 0; i < rim.size() && !budget.spent(); ++i) {
        if (!used[i] && !std::binary_search(ends.begin(), ends.end(), rim[i].from)) walk(i);
    }
    for (std::size_t i = 0; i < rim.size() && !budget.spent(); ++i) {
        if (!used[i]) walk(i);
    }
}

// The grid points that fall inside one face, lifted onto its plane. Returns how many.
std::size_t infill_face(const std::array<Vec3, 3>& corners, double spacing, Budget& budget, std::vector<Vec3>& out) {
    std::array<std::array<double, 3>, 3> p{};
    for (std::size_t k = 0; k < 3; ++k) p[k] = {corners[k].x, corners[k].y, corners[k].z};
    const std::array<double, 3> e1{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const std::array<double, 3> e2{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const std::array<double, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0]};
    const double ax = std::fabs(n[0]);
    const double ay = std::fabs(n[1]);
    const double az = std::fabs(n[2]);
    // w: the axis the face is laid across; u, v: the grid's axes, rows along v.
    std::size_t w = 0;
    if (az >= ax && az >= ay) {
        w = 2;
    } else if (ay >= ax) {
        w = 1;
    }
    if (!(std::fabs(n[w]) > 0.0) || !std::isfinite(n[w])) return 0;
    const std::size_t u = w == 0 ? 1 : 0;
    const std::size_t v = w == 2 ? 1 : 2;

    double v_min = p[0][v];
    double v_max = p[0][v];
    for (std::size_t k = 1; k < 3; ++k) {
        v_min = std::min(v_min, p[k][v]);
        v_max = std::max(v_max, p[k][v]);
    }
    const double j0 = std::ceil(v_min / spacing - 0.5);
    const double j1 = std::floor(v_max / spacing - 0.5);
    if (!(j0 <= j1) || std::fabs(j0) > MAX_INDEX || std::fabs(j1) > MAX_INDEX) return 0;
    if (!budget.take(j1 - j0 + 1.0)) return 0;

    // The edges with their ends in (v, u) order, so that a face and its neighbour cut
    // a shared edge at the same place.
    std::array<std::array<std::array<double, 2>, 2>, 3> edges{};
    for (std::size_t k = 0; k < 3; ++k) {
        std::array<double, 2> s{p[k][v], p[k][u]};
        std::array<double, 2> t{p[(k + 1) % 3][v], p[(k + 1) % 3][u]};
        if (t < s) std::swap(s, t);
        edges[k] = {s, t};
    }

    std::size_t placed = 0;
    const auto rows = static_cast<std::int64_t>(j1 - j0);
    const auto first_row = static_cast<std::int64_t>(j0);
    for (std::int64_t r = 0; r <= rows; ++r) {
        const double row_v = (static_cast<double>(first_row + r) + 0.5) * spacing;
        double u_min = std::numeric_limits<double>::infinity();
        double u_max = -std::numeric_limits<double>::infinity();
        for (const auto& [s, t] : edges) {
            if (row_v < s[0] || row_v > t[0]) continue;
            if (s[0] == t[0]) {
                u_min = std::min(u_min, std::min(s[1], t[1]));
                u_max = std::max(u_max, std::max(s[1], t[1]));
            } else {
                const double at = s[1] + (row_v - s[0]) / (t[0] - s[0]) * (t[1] - s[1]);
                u_min = std::min(u_min, at);
                u_max = std::max(u_max, at);
            }
        }
        if (!(u_min <= u_max)) continue;
        const double i0 = std::ceil(u_min / spacing - 0.5);
        const double i1 = std::floor(u_max / spacing - 0.5);
        if (!(i0 <= i1) || std::fabs(i0) > MAX_INDEX || std::fabs(i1) > MAX_INDEX) continue;
        if (!budget.take(i1 - i0 + 1.0)) return placed;
        const auto columns = static_cast<std::int64_t>(i1 - i0);
        const auto first_column = static_cast<std::int64_t>(i0);
        for (std::int64_t c = 0; c <= columns; ++c) {
            const double col_u = (static_cast<double>(first_column + c) + 0.5) * spacing;
            std::array<double, 3> q{};
            q[u] = col_u;
            q[v] = row_v;
            q[w] = p[0][w] - (n[u] * (col_u - p[0][u]) + n[v] * (row_v - p[0][v])) / n[w];
            out.push_back(Vec3{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])});
            ++placed;
        }
    }
    return placed;
}

double area2(const std::array<Vec3, 3>& c) {
    const double e1[3] = {double{c[1].x} - c[0].x, double{c[1].y} - c[0].y, double{c[1].z} - c[0].z};
    const double e2[3] = {double{c[2].x} - c[0].x, double{c[2].y} - c[0].y, double{c[2].z} - c[0].z};
    const double nx = e1[1] * e2[2] - e1[2] * e2[1];
    const double ny = e1[2] * e2[0] - e1[0] * e2[2];
    const double nz = e1[0] * e2[1] - e1[1] * e2[0];
    return std::sqrt(nx * nx + ny * ny + nz * nz);
}

// The areas of the filled faces: a label per filled face, numbered in the order of
// each area's lowest face, and the number of areas.
std::pair<std::vector<std::uint32_t>, std::uint32_t> areas_of(const Filled& filled,
                                                             const core_geometry::topology::Adjacency& adjacency) {
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> label(filled.faces.size(), none);
    std::uint32_t count = 0;
    std::vector<std::size_t> stack;
    for (std::size_t seed = 0; seed < filled.faces.size(); ++seed) {
        if (label[seed] != none) continue;
        label[seed] = count;
        stack.push_back(seed);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            for (const std::uint32_t g : adjacency.neighbours(filled.faces[i])) {
                const auto j = filled.find(g);
                if (j && label[*j] == none) {
                    label[*j] = count;
                    stack.push_back(*j);
                }
            }
        }
        ++count;
    }
    return {std::move(label), count};
}

// The infill points of every filled face, then one point for each area that caught
// no grid point.
void infill_points(const Filled& filled, const core_geometry::topology::Adjacency& adjacency, double spacing,
                   Budget& budget, std::vector<Vec3>& out) {
    const auto [label, areas] = areas_of(filled, adjacency);
    std::vector<std::size_t> caught(areas, 0);
    for (std::size_t i = 0; i < filled.faces.size() && !budget.spent(); ++i) {
        caught[label[i]] += infill_face(filled.corners[i], spacing, budget, out);
    }
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> largest(areas, none);
    std::vector<double> largest_area(areas, 0.0);
    for (std::size_t i = 0; i < filled.faces.size(); ++i) {
        const std::uint32_t a = label[i];
        if (caught[a] != 0) continue;
        const double size = area2(filled.corners[i]);
        if (size > largest_area[a]) {
            largest_area[a] = size;
            largest[a] = i;
        }
    }
    for (std::uint32_t a = 0; a < areas; ++a) {
        if (largest[a] == none || !budget.take(1.0)) continue;
        const auto& c = filled.corners[largest[a]];
        out.push_back((c[0] + c[1] + c[2]) / 3.0F);
    }
}

// The points kept so far (existing and new) in a hash of cells twice the crowding
// distance wide: a point within that distance of another lies in its cell or in one
// of the seven cells on its nearer side.
class Crowd {
public:
    explicit Crowd(double distance) : distance_(distance), cell_(2.0 * distance) {}

    [[nodiscard]] bool crowded(Vec3 p) const {
        const auto [cx, sx] = coordinate(p.x);
        const auto [cy, sy] = coordinate(p.y);
        const auto [cz, sz] = coordinate(p.z);
        const double limit = distance_ * distance_;
        for (int k = 0; k < 8; ++k) {
            const auto it = heads_.find(key(cx + ((k & 1) != 0 ? sx : 0), cy + ((k & 2) != 0 ? sy : 0),
                                            cz + ((k & 4) != 0 ? sz : 0)));
            if (it == heads_.end()) continue;
            for (std::uint32_t i = it->second; i != END; i = next_[i]) {
                const double dx = double{p.x} - points_[i].x;
                const double dy = double{p.y} - points_[i].y;
                const double dz = double{p.z} - points_[i].z;
                if (dx * dx + dy * dy + dz * dz <= limit) return true;
            }
        }
        return false;
    }

    void add(Vec3 p) {
        const auto index = static_cast<std::uint32_t>(points_.size());
        const std::uint64_t k = key(coordinate(p.x).first, coordinate(p.y).first, coordinate(p.z).first);
        const auto [it, fresh] = heads_.try_emplace(k, index);
        next_.push_back(fresh ? END : it->second);
        if (!fresh) it->second = index;
        points_.push_back(p);
    }

private:
    static constexpr std::uint32_t END = std::numeric_limits<std::uint32_t>::max();

    // The cell along one axis and the side (-1 or +1) of the cell the value lies nearer.
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> coordinate(float x) const {
        constexpr double far = 1152921504606846976.0;  // 2^60
        const double c = std::clamp(double{x} / cell_, -far, far);
        const double whole = std::floor(c);
        return {static_cast<std::int64_t>(whole), c - whole < 0.5 ? -1 : 1};
    }

    static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
        // Distinct cells may share a key; the distance test sorts them out.
        std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ULL;
        h ^= static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4FULL + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ULL + (h << 6) + (h >> 2);
        return h;
    }

    double distance_;
    double cell_;
    std::unordered_map<std::uint64_t, std::uint32_t> heads_;
    std::vector<std::uint32_t> next_;
    std::vector<Vec3> points_;
};

bool on_blocked(const region::Blocked& blocked, Vec3 p, std::vector<std::uint32_t>& scratch) {
    const Mesh& world = blocked.world();
    blocked.bvh().faces_within(p, ON_BLOCKED_MM, scratch);
    for (const std::uint32_t f : scratch) {
        if (f >= world.triangles.size()) continue;
        const core_geometry::mesh::Triangle& t = world.triangles[f];
        if (t[0] >= world.positions.size() || t[1] >= world.positions.size() || t[2] >= world.positions.size()) {
            continue;
        }
        const core_geometry::triangle::Triangle tri{world.positions[t[0]], world.positions[t[1]],
                                                    world.positions[t[2]]};
        const Vec3 q = core_geometry::closest::point_triangle(p, tri);
        if (core_geometry::math::length(q - p) <= ON_BLOCKED_MM) return true;
    }
    return false;
}

}  // namespace

std::vector<Vec3> project(const core_geometry::transform::Transform& placement, const region::Region& painted,
                          const core_geometry::topology::Adjacency& adjacency, const Mesh& mesh,
                          const ProjectSettings& settings, std::span<const Vec3> existing,
                          float /*max_overhang_deg*/, const region::Blocked* blocked) {
    const std::optional<float> infill = usable(settings.infill_spacing_mm);
    const std::optional<float> border = usable(settings.border_spacing_mm);
    if (!infill && !border) return {};
    const Filled filled = filled_faces(placement, painted, mesh, blocked);
    if (filled.faces.empty()) return {};

    Budget budget;
    std::vector<Vec3> candidates;
    if (border) border_points(rim_edges(filled, mesh, adjacency), double{*border}, budget, candidates);
    if (infill) infill_points(filled, adjacency, double{*infill}, budget, candidates);

    const float smaller = infill && border ? std::min(*infill, *border) : (infill ? *infill : *border);
    Crowd crowd(double{smaller} / 2.0);
    for (const Vec3& p : existing) {
        if (finite(p)) crowd.add(p);
    }
    const bool any_blocked = blocked != nullptr && !blocked->world().triangles.empty();
    std::vector<std::uint32_t> scratch;
    std::vector<Vec3> out;
    for (const Vec3& p : candidates) {
        if (!finite(p)) continue;
        if (any_blocked && on_blocked(*blocked, p, scratch)) continue;
        if (crowd.crowded(p)) continue;
        crowd.add(p);
        out.push_back(p);
    }
    return out;
}

void write_json(core_base::json::Writer& writer, const ProjectSettings& settings) {
    const auto spacing = [&writer](const std::optional<float>& s) {
        if (s && std::isfinite(*s)) {
            writer.value(*s);
        } else {
            writer.null();
        }
    };
    writer.begin_object().key("infill_spacing_mm");
    spacing(settings.infill_spacing_mm);
    writer.key("border_spacing_mm");
    spacing(settings.border_spacing_mm);
    writer.end_object();
}

}  // namespace core_supports::project

namespace {

// A stored spacing: a finite 32-bit float.
struct StoredSpacing {
    float mm = 0.0F;
};

}  // namespace

template <>
struct core_base::record::Read<StoredSpacing> {
    static Result<StoredSpacing> read(const Value& v, Ctx& ctx) {
        auto f = read_finite_f32(v, ctx);
        if (!f) return std::unexpected(f.error());
        return StoredSpacing{*f};
    }
};

core_base::record::Result<core_supports::project::ProjectSettings>
core_base::record::Read<core_supports::project::ProjectSettings>::read(const Value& v, Ctx& ctx) {
    std::optional<StoredSpacing> infill;
    std::optional<StoredSpacing> border;
    auto ok = Fields("ProjectSettings", Unknown::Skip)
                  .optional("infill_spacing_mm", infill)
                  .optional("border_spacing_mm", border)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    core_supports::project::ProjectSettings settings;
    if (infill) settings.infill_spacing_mm = infill->mm;
    if (border) settings.border_spacing_mm = border->mm;
    return settings;
}
