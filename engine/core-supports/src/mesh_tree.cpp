/*
 * Turns one support tree into triangles by describing nearly every piece as a tube, a list of
 * rings along an axis, and sweeping it into the caller's mesh. mesh_tree works downwards: a strut
 * from each node to its parent, a trunk from the root to the landing, then, for a tree that does
 * not land on the model, a flare and, without a raft, a foot. wall_mm limits how deep a contact
 * sinks into the model, and trunk_base_mm gives the radius shared by trunk, flare and foot. Pieces
 * overlap instead of being welded together.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "core_geometry/bvh.hpp"
#include "core_geometry/ray.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/mesher.hpp"

namespace core_supports::mesher {

namespace {

using core_geometry::math::dot;
using core_geometry::math::length;
using core_geometry::math::Vec3;
using printer_profiles::support::ContactShape;
using printer_profiles::support::PlatformShape;
using tube::push;
using tube::Ring;
using tube::Tube;

constexpr float INF = std::numeric_limits<float>::infinity();
// Lengths below this count as zero.
constexpr float TINY_MM = 0.0001F;
// How far a wall probe starts past its origin, and what it adds back.
constexpr float PROBE_MM = 0.001F;
constexpr std::uint32_t MIN_SIDES = 3;
constexpr std::uint32_t MAX_SIDES = 1024;

// cos and sin of 30, 60, 90, 120 and 150 degrees, exactly as the ring rules use them.
constexpr float COS30 = 0.8660254F;
constexpr float SIN30 = 0.5F;
constexpr float COS60 = 0.5F;
constexpr float SIN60 = 0.8660254F;
struct CosSin {
    float c;
    float s;
};
// QUARTER samples half a sphere at 30, 60 and 90 degrees from its pole, so a dome of radius 1 gets
// rings of radius 0.5, 0.866 and 1. BALL carries on to 150 degrees, past the widest ring, which
// leaves a nearly whole ball.
constexpr CosSin QUARTER[3] = {{COS30, SIN30}, {COS60, SIN60}, {0.0F, 1.0F}};
constexpr CosSin BALL[5] = {{COS30, SIN30}, {COS60, SIN60}, {0.0F, 1.0F}, {-COS60, SIN60}, {-COS30, SIN30}};

// The larger and smaller of two values, a NaN on either side ignored.
float most(float a, float b) { return std::fmax(a, b); }
float least(float a, float b) { return std::fmin(a, b); }

float contact_radius(const SupportProfile& profile) { return profile.tip.contact_diameter_mm / 2.0F; }
float small_radius(const SupportProfile& profile) { return profile.small_pillar.diameter_mm / 2.0F; }

// The strut radius at a node: its own, lowered to the small radius for a small pillar.
float strut_radius(const SupportProfile& profile, float radius, bool small) {
    return small ? std::min(radius, small_radius(profile)) : radius;
}

// The apex that closes the node end of a strut or trunk: for a sphere tip, the far
// pole of the ball; for a joint, the top of the dome; none for the flat contacts.
std::optional<Vec3> head_apex(const SupportProfile& profile, const tree::TreeNode& node, Vec3 axis,
                              float depth_limit, bool small) {
    if (node.point) {
        if (profile.tip.shape == ContactShape::Sphere && !small) {
            // This must stay the pole of the ball that head lays out: there the centre lies at h -
            // g and the radius is h, which puts the pole at -g.
            return node.position - axis * std::min(profile.tip.contact_depth_mm, depth_limit);
        }
        return std::nullopt;
    }
    return node.position - axis * strut_radius(profile, node.radius_mm, small);
}

// The node with a contact that lies highest (the last in node order among equals).
std::optional<std::size_t> highest_contact(const tree::SupportTree& tree) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const tree::TreeNode& node = tree.nodes[i];
        if (!node.point) continue;
        if (!best || node.position.z >= tree.nodes[*best].position.z) best = i;
    }
    return best;
}

// The skate bar under a tree on the plate: eight vertices and twelve triangles, long
// along the tree's lean, drawn in on the plate.
void skate(Mesh& mesh, const tree::SupportTree& tree, const SupportProfile& profile) {
    const Vec3 root = tree.nodes[tree.root].position;
    float ux = 1.0F;
    float uy = 0.0F;
    if (const std::optional<std::size_t> top = highest_contact(tree)) {
        const Vec3 tip = tree.nodes[*top].position;
        const float dx = root.x - tip.x;
        const float dy = root.y - tip.y;
        const float len = std::sqrt(dx * dx + dy * dy);
        const float inv = 1.0F / len;
        // A tree with no horizontal lean, or with no contact at all, keeps the default direction
        // along x.
        if (len >= TINY_MM && std::isfinite(inv) && inv > 0.0F) {
            ux = dx * inv;
            uy = dy * inv;
        }
    }
    const float px = -uy;
    const float py = ux;
    const float radius = profile.bottom.platform_diameter_mm / 2.0F;
    // A platform diameter of 10 gives half extents of 8 by 2.75 at the top of the bar; on the
    // plate they shrink by 0.7 to 5.6 by 1.925.
    const float a = 1.6F * radius;
    const float w = 0.55F * radius;
    const float bx = tree.landing.base.x;
    const float by = tree.landing.base.y;
    const float thickness = profile.bottom.platform_thickness_mm;

    // Taken before the corners are pushed, because the mesh may already hold other pieces while
    // the face table counts from 0.
    const auto first = static_cast<std::uint32_t>(mesh.positions.size());
    const auto corners = [&](float along, float across, float z) {
        // Signs of (u, p) for the four corners, counter-clockwise from below.
        constexpr float SIGNS[4][2] = {{-1.0F, -1.0F}, {-1.0F, 1.0F}, {1.0F, 1.0F}, {1.0F, -1.0F}};
        for (const auto& sign : SIGNS) {
            const float su = sign[0] * along;
            const float sp = sign[1] * across;
            mesh.positions.push_back({bx + su * ux + sp * px, by + su * uy + sp * py, z});
        }
    };
    // The plate corners must come first, as vertices 0 to 3, and the top ones second, as 4 to 7;
    // the face table relies on that order.
    corners(0.7F * a, 0.7F * w, 0.0F);
    corners(a, w, thickness);
    // Two triangles close the underside, two the top, and the other eight run round the four
    // sides.
    constexpr std::uint32_t FACES[12][3] = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                                            {1, 5, 6}, {1, 6, 2}, {2, 6, 7}, {2, 7, 3}, {3, 7, 4}, {3, 4, 0}};
    for (const auto& f : FACES) mesh.triangles.push_back({first + f[0], first + f[1], first + f[2]});
}

}  // namespace

// A profile asking for 0 facets still gets a triangular tube, and one asking for 5000 is held to
// 1024.
std::uint32_t sides_of(const SupportProfile& profile) { return std::clamp(profile.facets, MIN_SIDES, MAX_SIDES); }

// Appends the rings of a tube's upper end. Offsets run along the axis from the node, so negative
// ones lie beyond it, inside the model for a contact. The depth limit holds back how far the end
// sinks, and the length limit keeps the taper from running past the tube's other end.
void head(std::vector<Ring>& rings, bool contact, const SupportProfile& profile, bool small, float radius,
          float depth_limit, float length_limit) {
    const float b = radius;
    const float h = contact_radius(profile);
    const float g = std::min(profile.tip.contact_depth_mm, depth_limit);
    const float f = std::min(profile.top.length_mm, length_limit);

    if (!contact) {
        const float dome = strut_radius(profile, b, small);
        for (const CosSin& t : QUARTER) push(rings, {-dome * t.c, dome * t.s});
        return;
    }
    if (small) {
        // A small pillar has no taper: its single blunt ring is sunk past the node, and the
        // caller's next ring continues the cylinder.
        push(rings, {-std::min(profile.small_pillar.upper_depth_mm, depth_limit), std::min(small_radius(profile), b)});
        return;
    }
    if (profile.tip.shape == ContactShape::Plane) {
        // The cone keeps its length f and slides into the model as a whole: sunk by 0.2 with a
        // length of 2 it spans -0.2 to 1.8. Limiting the shift to f keeps its wide ring from
        // passing beyond the node.
        const float sunk = std::min(g, f);
        push(rings, {-sunk, h});
        push(rings, {f - sunk, b});
        return;
    }
    // With h 0.2 and g 0.1 the ball is centred at 0.1 and its pole reaches -0.1, so only that much
    // of it is sunk. The cone then widens from the last ball ring to b at offset f.
    for (const CosSin& t : BALL) push(rings, {h - g - h * t.c, h * t.s});
    push(rings, {f, b});
}

Tube strut(std::span<const tree::TreeNode> nodes, std::uint32_t node, std::uint32_t parent,
           const SupportProfile& profile, float depth_limit, bool small) {
    if (node >= nodes.size() || parent >= nodes.size()) return Tube{};
    const tree::TreeNode& from = nodes[node];
    const Vec3 to = nodes[parent].position;
    const Vec3 d = to - from.position;
    const float len = length(d);
    // Written as a negated comparison so that a NaN length is turned away along with a zero one,
    // before the division below.
    if (!(len >= TINY_MM)) return Tube{};

    Tube t;
    t.axis = d / len;
    t.origin = from.position;
    t.sides = sides_of(profile);
    const float m = strut_radius(profile, from.radius_mm, small);
    head(t.rings, from.point.has_value(), profile, small, from.radius_mm, depth_limit, len);
    // The far end is a dome centred on the parent, its pole at len + m, so struts arriving at one
    // joint from different directions overlap around it.
    push(t.rings, {len, m});
    push(t.rings, {len + m * COS60, m * SIN60});
    push(t.rings, {len + m * COS30, m * SIN30});
    t.end = to + t.axis * m;
    t.start = head_apex(profile, from, t.axis, depth_limit, small);
    return t;
}

// Radius of the trunk at its lower end. Both mesh_tree and mesh_raft call it, so the raft's feet
// are sized from the same value the trunk is drawn with. A tree that is not well formed gets the
// plain middle radius.
float trunk_base_mm(const tree::SupportTree& tree, const SupportProfile& profile, bool small) {
    const float middle = profile.middle.diameter_mm / 2.0F;
    float radius = middle;
    if (tree::well_formed(tree)) {
        const tree::TreeNode& root = tree.nodes[tree.root];
        if (tree.landing.on_model) {
            radius = root.radius_mm;
        } else {
            // The same lower end that mesh_tree gives a trunk off the model, so the length
            // measured here matches the one drawn.
            Vec3 base = tree.landing.base;
            if (!tree.landing.on_support) base.z += column::floor_of(profile);
            const float reach = length(base - root.position);
            std::size_t carried = 0;
            for (const tree::TreeNode& node : tree.nodes) {
                if (node.point) ++carried;
            }
            // fmax ignores a NaN exponent, so this falls back to 1, where radii simply add up.
            const float p = most(profile.branching.trunk_exponent, 1.0F);
            const float cap = profile.branching.max_trunk_diameter_mm / 2.0F;
            const float middle_p = std::pow(middle, p);
            // Each step only depends on r, so once a step leaves r as it was, every
            // later step would too (the cap or float resolution has been reached).
            float r = middle;
            // Each contact after the first adds one middle radius under the exponent. With a
            // middle radius of 1 and an exponent of 2, four contacts give 1.414, 1.732 and then 2.
            for (std::size_t k = 1; k < carried; ++k) {
                const float next = most(r, most(middle, least(cap, std::pow(std::pow(r, p) + middle_p, 1.0F / p))));
                if (next == r) break;
                r = next;
            }
            // A long trunk is thickened to at least a thirtieth of its length, so 90 mm asks for a
            // radius of 3. The cap is applied inside the outer two maxima, hence it cannot push
            // the result below the middle or the root radius.
            radius = most(root.radius_mm, most(middle, least(cap, most(r, reach / 30.0F))));
        }
    }
    return small ? least(radius, small_radius(profile)) : radius;
}

// Thickness of model material met along a direction, or infinity when it cannot be told, which
// leaves the contact depth unlimited.
float wall_mm(const column::PlacedModel& model, Vec3 origin, Vec3 direction) {
    if (!model.mesh || !model.bvh) return INF;
    const float inv = 1.0F / length(direction);
    if (!(std::isfinite(inv) && inv > 0.0F)) return INF;
    const Vec3 dir = direction * inv;

    const auto cast = [&](Vec3 from) {
        return core_geometry::ray::raycast_placed(*model.mesh, *model.bvh, model.placement,
                                                  {from + dir * PROBE_MM, dir});
    };
    const std::optional<core_geometry::ray::PlacedHit> hit = cast(origin);
    if (!hit) return INF;
    const float facing = dot(hit->normal, dir);
    // The normal points along the ray, so the origin was already inside and this hit is the far
    // side. The cast began PROBE_MM ahead, which is added back.
    if (facing > 0.0F) return hit->distance + PROBE_MM;
    if (facing < 0.0F) {
        // The ray has entered the model, so a second cast from the entry point looks for the exit.
        // The gap before the surface is left out: a tip 0.2 short of a 3 mm wall yields 3.
        const std::optional<core_geometry::ray::PlacedHit> out = cast(hit->point);
        if (out && dot(out->normal, dir) > 0.0F) return out->distance + PROBE_MM;
    }
    return INF;
}

void mesh_tree(Mesh& mesh, const tree::SupportTree& tree, const SupportProfile& profile,
               const column::PlacedModel& model) {
    if (!tree::well_formed(tree)) return;
    const bool small = Style::of(tree, profile.small_pillar.enabled, profile.small_pillar.max_length_mm);
    const std::uint32_t sides = sides_of(profile);
    const std::span<const tree::TreeNode> nodes = tree.nodes;

    // Struts, node to parent.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const tree::TreeNode& node = nodes[i];
        if (!node.parent) continue;
        const Vec3 above = node.position;
        const Vec3 below = nodes[*node.parent].position;
        // The direction runs from the parent out through the contact. Half the wall is the most a
        // tip may sink, so it stays clear of the far side; a joint has no such limit.
        const float depth = node.point ? wall_mm(model, above, above - below) / 2.0F : INF;
        tube::sweep(mesh, strut(nodes, static_cast<std::uint32_t>(i), *node.parent, profile, depth, small));
    }

    // Trunk, from the root down to its bottom point.
    const tree::TreeNode& root = nodes[tree.root];
    const column::Landing& landing = tree.landing;
    const bool own_foot_on_model = landing.on_model && !landing.on_support;
    const float floor = column::floor_of(profile);
    const float sink = column::sink_of(profile);
    Vec3 bottom = landing.base;
    if (own_foot_on_model) {
        // A foot standing on the model is sunk below its base to overlap the surface.
        bottom.z -= sink;
    } else if (!landing.on_model && !landing.on_support) {
        bottom.z += floor;
    }
    const Vec3 d = bottom - root.position;
    const float reach = length(d);
    const bool upright = !(reach >= TINY_MM);
    // A root lying on its own landing gives no direction, so the trunk points straight down.
    const Vec3 axis = upright ? Vec3{0.0F, 0.0F, -1.0F} : d / reach;
    float depth = INF;
    if (root.point) depth = wall_mm(model, root.position, upright ? -axis : root.position - bottom) / 2.0F;
    const float base_radius = trunk_base_mm(tree, profile, small);

    Tube trunk;
    trunk.origin = root.position;
    trunk.axis = axis;
    trunk.sides = sides;
    head(trunk.rings, root.point.has_value(), profile, small, root.radius_mm, depth, reach);
    if (own_foot_on_model && !small) {
        const bool sphere = profile.tip.shape == ContactShape::Sphere;
        // A foot on the model tapers like a tip turned over. For a sphere tip the last ring stops
        // a sink short of the bottom and the end apex closes the remainder; otherwise the taper
        // ends flat at the bottom.
        const float l = sphere ? std::max(reach - sink, 0.0F) : reach;
        push(trunk.rings, {l - std::min(profile.top.length_mm, l), base_radius});
        push(trunk.rings, {l, std::min(contact_radius(profile), base_radius)});
        if (sphere) trunk.end = bottom;
    } else {
        // Off the model the trunk runs on for half the floor height, so it overlaps what lies
        // below instead of merely touching it.
        const float into = landing.on_model ? 0.0F : floor / 2.0F;
        push(trunk.rings, {reach, base_radius});
        push(trunk.rings, {reach + into, base_radius});
    }
    trunk.start = head_apex(profile, root, axis, depth, small);
    tube::sweep(mesh, trunk);

    if (landing.on_model) return;

    // Flare, widening the trunk into its pad or the raft at 45 degrees.
    const bool raft = profile.raft.enabled;
    const PlatformShape shape = profile.bottom.shape;
    const float pad_radius = profile.bottom.platform_diameter_mm / 2.0F;
    const float pad = profile.bottom.platform_thickness_mm;
    const float pad_top = landing.base.z + (landing.on_support ? 0.0F : floor);
    const float drawn_in = std::max(pad_radius - 0.6F * pad, base_radius);
    float limit = INF;
    if (!raft) {
        if (shape == PlatformShape::Skate) {
            // Half the width of the skate where it meets the plate, 0.55 times 0.7 of the pad
            // radius, so the flare does not spill over its long sides.
            limit = 0.55F * 0.7F * pad_radius;
        } else {
            const float top = shape == PlatformShape::Cone ? std::max(0.45F * pad_radius, base_radius) : pad_radius;
            limit = std::min(drawn_in, top);
        }
    }
    const float flare = std::max(std::min(profile.bottom.lower_diameter_mm / 2.0F, limit), base_radius);
    // Height and widening are the same number, which makes the 45 degrees: from radius 1 to 3 the
    // flare starts 2 mm above the pad. It may not start higher than the root, so a low root cuts
    // the widening as well.
    const float rise = std::min(flare - base_radius, std::max(root.position.z - pad_top, 0.0F));
    if (rise >= TINY_MM) {
        Tube t;
        t.origin = {landing.base.x, landing.base.y, pad_top + rise};
        t.axis = {0.0F, 0.0F, -1.0F};
        t.sides = sides;
        push(t.rings, {0.0F, base_radius});
        push(t.rings, {rise, base_radius + rise});
        push(t.rings, {rise + floor / 2.0F, base_radius + rise});
        tube::sweep(mesh, t);
    }

    // With a raft the pads come from mesh_raft, which handles the whole set at once.
    if (raft) return;

    // Foot.
    if (shape == PlatformShape::Skate) {
        skate(mesh, tree, profile);
        return;
    }
    Tube foot;
    foot.origin = {landing.base.x + landing.pad_offset[0], landing.base.y + landing.pad_offset[1], pad_top};
    foot.axis = {0.0F, 0.0F, -1.0F};
    switch (shape) {
        case PlatformShape::Prism: foot.sides = 6; break;
        case PlatformShape::Cube: foot.sides = 4; break;
        default: foot.sides = sides; break;
    }
    if (shape == PlatformShape::Cone) {
        // The cone widens from its narrow top to the full pad radius within the first 0.4 of the
        // thickness, and the ring after it draws in again towards the plate.
        push(foot.rings, {0.0F, std::max(0.45F * pad_radius, base_radius)});
        push(foot.rings, {0.4F * pad, pad_radius});
    } else {
        push(foot.rings, {0.0F, pad_radius});
    }
    push(foot.rings, {pad, drawn_in});
    tube::sweep(mesh, foot);
}

}  // namespace core_supports::mesher
