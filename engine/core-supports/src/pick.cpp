#include "core_supports/pick.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core_supports/column.hpp"
#include "core_supports/mesher.hpp"

namespace core_supports::pick {

namespace {

using core_geometry::math::Vec3;
using printer_profiles::support::SupportProfile;

// The hit tests run in double: they only rank shapes, and double keeps thin struts
// seen from far away from losing their hits to rounding.
struct D3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

D3 to_d(Vec3 v) { return {v.x, v.y, v.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A size from a tree or a profile that is used as a radius or a height: NaN and
// negative values count as 0, so a bad record can only shrink a shape.
double size_of(float v) { return v > 0.0F ? static_cast<double>(v) : 0.0; }

constexpr double kInf = std::numeric_limits<double>::infinity();

// The entry of a ray (origin o, unit direction d) into a shape, given the interval of
// ray parameters inside it: none when the interval is empty or lies behind the
// origin; 0 when the origin lies inside.
std::optional<double> entry_of(double in, double out) {
    if (!(in <= out) || out < 0.0) return std::nullopt;
    const double t = in > 0.0 ? in : 0.0;
    if (!std::isfinite(t)) return std::nullopt;
    return t;
}

std::optional<double> sphere(D3 o, D3 d, D3 centre, double radius) {
    const D3 w = o - centre;
    const double b = dot(w, d);
    const double c = dot(w, w) - radius * radius;
    const double disc = b * b - c;
    if (!(disc >= 0.0)) return std::nullopt;
    const double root = std::sqrt(disc);
    return entry_of(-b - root, -b + root);
}

// A solid cylinder of `radius` about the line p0 + h a (a unit), between the axial
// positions `lo` and `hi`, with flat ends.
std::optional<double> cylinder(D3 o, D3 d, D3 p0, D3 a, double lo, double hi, double radius) {
    const D3 w = o - p0;
    const double hw = dot(w, a);
    const double hd = dot(d, a);
    double t0 = -kInf;
    double t1 = kInf;
    if (std::fabs(hd) < 1e-12) {
        if (!(hw >= lo && hw <= hi)) return std::nullopt;
    } else {
        t0 = (lo - hw) / hd;
        t1 = (hi - hw) / hd;
        if (t0 > t1) std::swap(t0, t1);
    }
    const D3 wp = w - a * hw;
    const D3 dp = d - a * hd;
    const double qa = dot(dp, dp);
    const double qb = 2.0 * dot(wp, dp);
    const double qc = dot(wp, wp) - radius * radius;
    double r0 = -kInf;
    double r1 = kInf;
    if (qa < 1e-12) {
        if (!(qc <= 0.0)) return std::nullopt;
    } else {
        const double disc = qb * qb - 4.0 * qa * qc;
        if (!(disc >= 0.0)) return std::nullopt;
        const double root = std::sqrt(disc);
        r0 = (-qb - root) / (2.0 * qa);
        r1 = (-qb + root) / (2.0 * qa);
    }
    return entry_of(std::max(t0, r0), std::min(t1, r1));
}

std::optional<double> nearer(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return *b < *a ? b : a;
}

// A capsule from p to q: the cylinder between them and a ball at each end.
std::optional<double> capsule(D3 o, D3 d, D3 p, D3 q, double radius) {
    const D3 axis = q - p;
    const double length = std::sqrt(dot(axis, axis));
    std::optional<double> t = sphere(o, d, p, radius);
    if (!(length >= 0.0001)) return t;
    t = nearer(t, sphere(o, d, q, radius));
    return nearer(t, cylinder(o, d, p, axis * (1.0 / length), 0.0, length, radius));
}

struct Hit {
    Part part;
    double t = 0.0;
};

// The part of one well-formed tree that the ray grabs, and the distance of the
// tree's first shape along it (the tree's rank against other trees).
struct TreeHit {
    Hit hit;
    double first = 0.0;
};

std::optional<TreeHit> grab_tree(const tree::SupportTree& tree, const SupportProfile& profile, D3 o, D3 d,
                                 double slack) {
    const std::size_t n = tree.nodes.size();
    const double contact_radius = size_of(profile.tip.contact_diameter_mm / 2.0F);

    // Nodes: balls of their radius, a tip at least the contact's radius.
    std::vector<std::optional<double>> node_t(n);
    std::vector<double> node_reach(n);
    std::optional<Hit> best;
    const auto offer = [&best](Part part, std::optional<double> t) {
        if (t && (!best || *t < best->t)) best = Hit{part, *t};
    };
    for (std::size_t i = 0; i < n; ++i) {
        const tree::TreeNode& node = tree.nodes[i];
        double radius = size_of(node.radius_mm);
        if (node.point && contact_radius > radius) radius = contact_radius;
        node_reach[i] = radius + slack;
        node_t[i] = sphere(o, d, to_d(node.position), node_reach[i]);
        offer(Part::node_at(static_cast<std::uint32_t>(i)), node_t[i]);
    }
    // Struts: capsules from each node to its parent with the node's radius.
    for (std::size_t i = 0; i < n; ++i) {
        const tree::TreeNode& node = tree.nodes[i];
        if (!node.parent) continue;
        offer(Part::strut_at(static_cast<std::uint32_t>(i)),
              capsule(o, d, to_d(node.position), to_d(tree.nodes[*node.parent].position),
                      size_of(node.radius_mm) + slack));
    }

    // The trunk: from the root to its bottom point (on the model: the base sunk by
    // the sink depth; on the plate: the base raised to the top of the pad or raft),
    // with the radius the trunk has at its landing.
    const column::Landing& landing = tree.landing;
    const float floor = column::floor_of(profile);
    D3 bottom = to_d(landing.base);
    if (landing.on_model && !landing.on_support) {
        bottom.z -= static_cast<double>(column::sink_of(profile));
    } else if (!landing.on_model) {
        bottom.z += static_cast<double>(floor);
    }
    const D3 root = to_d(tree.nodes[tree.root].position);
    const D3 down = bottom - root;
    const double trunk_length = std::sqrt(dot(down, down));
    if (trunk_length >= 0.0001) {
        const bool small = mesher::Style::of(tree, profile.small_pillar.enabled, profile.small_pillar.max_length_mm);
        const double radius = size_of(mesher::trunk_base_mm(tree, profile, small)) + slack;
        offer(Part::trunk(),
              cylinder(o, d, root, down * (1.0 / trunk_length), -slack, trunk_length + slack, radius));
    }

    // The foot of a tree off the model: a flat disc of the pad's radius from the
    // landing up to the top of the pad or raft, where the pad lies.
    if (!landing.on_model) {
        const D3 centre{static_cast<double>(landing.base.x) + static_cast<double>(landing.pad_offset[0]),
                        static_cast<double>(landing.base.y) + static_cast<double>(landing.pad_offset[1]),
                        static_cast<double>(landing.base.z)};
        const double radius = size_of(profile.bottom.platform_diameter_mm / 2.0F) + slack;
        offer(Part::foot(), cylinder(o, d, centre, D3{0.0, 0.0, 1.0}, -slack, size_of(floor) + slack, radius));
    }

    if (!best) return std::nullopt;
    const double first = best->t;

    // A tip or joint wins over the strut or trunk it ends when the ray meets its ball
    // within the ball's reach behind the strut's surface: the pointer is on the node.
    std::uint32_t ends[2] = {0, 0};
    std::size_t end_count = 0;
    if (best->part.kind == Part::Kind::Strut) {
        const std::uint32_t i = best->part.node;
        const std::uint32_t p = *tree.nodes[i].parent;
        ends[0] = std::min(i, p);
        ends[1] = std::max(i, p);
        end_count = 2;
    } else if (best->part.kind == Part::Kind::Trunk) {
        ends[0] = tree.root;
        end_count = 1;
    }
    std::optional<Hit> node_hit;
    for (std::size_t k = 0; k < end_count; ++k) {
        const std::uint32_t e = ends[k];
        const std::optional<double> t = node_t[e];
        if (!t || !(*t <= first + node_reach[e])) continue;
        if (!node_hit || *t < node_hit->t) node_hit = Hit{Part::node_at(e), *t};
    }
    return TreeHit{node_hit ? *node_hit : *best, first};
}

}  // namespace

std::optional<Grab> grab_along(std::span<const tree::SupportTree> trees, const core_geometry::ray::Ray& ray,
                               std::span<const SupportProfile> profiles, float slack_mm) {
    if (profiles.empty()) return std::nullopt;
    const D3 o = to_d(ray.origin);
    const D3 dir = to_d(ray.direction);
    const double scale = std::sqrt(dot(dir, dir));
    if (!(scale > 0.0) || !std::isfinite(scale) || !std::isfinite(dot(o, o))) return std::nullopt;
    const D3 d = dir * (1.0 / scale);
    const double slack = size_of(slack_mm);

    std::optional<std::pair<TreeHit, std::uint32_t>> best;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        const tree::SupportTree& tree = trees[i];
        if (!tree::well_formed(tree)) continue;
        const std::optional<TreeHit> hit = grab_tree(tree, column::profile_of(profiles, tree.group), o, d, slack);
        if (hit && (!best || hit->first < best->first.first)) best = {{*hit, static_cast<std::uint32_t>(i)}};
    }
    if (!best) return std::nullopt;
    // Distances are reported in lengths of the given direction.
    return Grab{best->first.hit.part, best->second, static_cast<float>(best->first.hit.t / scale)};
}

std::optional<std::uint32_t> support_under(std::span<const tree::SupportTree> trees,
                                           const core_geometry::ray::Ray& ray,
                                           std::span<const SupportProfile> profiles, float slack_mm,
                                           std::size_t point_count) {
    const std::optional<Grab> grab = grab_along(trees, ray, profiles, slack_mm);
    if (!grab) return std::nullopt;
    // grab_along names only well-formed trees, so its node and parent indices hold.
    const tree::SupportTree& tree = trees[grab->tree];
    std::optional<std::uint32_t> point;
    if (grab->part.kind == Part::Kind::Node) {
        point = tree.nodes[grab->part.node].point;
    } else if (grab->part.kind == Part::Kind::Strut) {
        const tree::TreeNode& node = tree.nodes[grab->part.node];
        point = node.point ? node.point : tree.nodes[*node.parent].point;
    }
    if (!point) {
        // The single point the tree carries, if it carries exactly one.
        for (const tree::TreeNode& node : tree.nodes) {
            if (!node.point) continue;
            if (point && *point != *node.point) return std::nullopt;
            point = node.point;
        }
    }
    if (!point || *point >= point_count) return std::nullopt;
    return point;
}

}  // namespace core_supports::pick
