#include "core_supports/edit.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/ray.hpp"
#include "core_supports/clear.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/region.hpp"

namespace core_supports::edit {

namespace {

using core_geometry::math::Mat4;
using core_geometry::math::transform_point;

// Lengths below this count as zero.
constexpr float kTiny = 0.0001F;
// cos 45 degrees: the steepest model face a foot may sit on.
constexpr float kCos45 = 0.70710677F;

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The placement between the model's own coordinates and the world.
struct Frame {
    Mat4 to_world;
    Mat4 to_model;

    [[nodiscard]] Vec3 world(Vec3 p) const { return transform_point(to_world, p); }
    [[nodiscard]] Vec3 local(Vec3 p) const { return transform_point(to_model, p); }

    // A horizontal offset through the upper-left 2 x 2 block of the linear part, and
    // back through that block's inverse (kept as given when the block cannot be
    // inverted).
    [[nodiscard]] std::array<float, 2> offset_world(std::array<float, 2> o) const {
        return {to_world(0, 0) * o[0] + to_world(0, 1) * o[1], to_world(1, 0) * o[0] + to_world(1, 1) * o[1]};
    }
    [[nodiscard]] std::array<float, 2> offset_local(std::array<float, 2> o) const {
        const float a = to_world(0, 0);
        const float b = to_world(0, 1);
        const float c = to_world(1, 0);
        const float d = to_world(1, 1);
        const float det = a * d - b * c;
        if (!(std::fabs(det) >= 1e-12F) || !std::isfinite(det)) return o;
        return {(d * o[0] - b * o[1]) / det, (a * o[1] - c * o[0]) / det};
    }
};

// The frame of a model that edits can work with: a mesh, its hierarchy and an
// invertible placement.
std::optional<Frame> frame_of(const column::PlacedModel& model) {
    if (!model.mesh || !model.bvh) return std::nullopt;
    const Mat4 m = model.placement.to_matrix();
    if (!(std::fabs(core_geometry::math::determinant(m)) >= 1e-12F)) return std::nullopt;
    return Frame{m, core_geometry::math::inverse(m)};
}

// Where a tip asked to go to `target` (world) lands: the nearest surface point of
// the model (the target itself within 0.001 of it), in world and model coordinates.
// None when the model has no surface there or the face is blocked.
struct OnModel {
    Vec3 world;
    Vec3 local;
};

std::optional<OnModel> onto_model(const column::PlacedModel& model, const Frame& frame, Vec3 target) {
    const Vec3 local = frame.local(target);
    const auto closest = model.bvh->closest(*model.mesh, local);
    if (!closest) return std::nullopt;
    if (model.blocked && model.blocked->face(closest->face)) return std::nullopt;
    const Vec3 world = frame.world(closest->point);
    if (!finite(world)) return std::nullopt;
    if (core_geometry::math::length(world - target) <= 0.001F) return OnModel{target, local};
    return OnModel{world, closest->point};
}

// Whether the strut from `a` (node end) down to `b` (parent end) descends and keeps
// the clearance; with `head`, its first `radius` + c of length (the contact head) is
// left out.
bool strut_ok(const column::PlacedModel& model, Vec3 a, Vec3 b, float radius, float clearance, bool head) {
    if (b.z > a.z + kTiny) return false;
    const float r = radius + clearance;
    if (head) {
        const float length = core_geometry::math::length(b - a);
        const float skip = r > 0.0F ? r : 0.0F;
        if (!(length - skip >= kTiny)) return true;
        a = a + (b - a) * (skip / length);
    }
    return clear::clear(model, a, b, r, r);
}

// The landing a tree's world form carries back in model coordinates.
column::Landing landing_local(const Frame& frame, const column::Landing& world) {
    column::Landing out = world;
    out.base = frame.local(world.base);
    out.pad_offset = frame.offset_local(world.pad_offset);
    return out;
}

// The tree in world coordinates: positions and the landing through the placement.
tree::SupportTree world_of(const tree::SupportTree& tree, const Frame& frame) {
    tree::SupportTree out = tree;
    for (tree::TreeNode& node : out.nodes) node.position = frame.world(node.position);
    out.landing.base = frame.world(tree.landing.base);
    out.landing.pad_offset = frame.offset_world(tree.landing.pad_offset);
    return out;
}

// A short pillar's foot under a contact: straight down from 0.001 below it, the
// model above the plate on an upward face that is not blocked, 0.2 to 6 away.
std::optional<column::Landing> pillar_landing(const column::PlacedModel& model, Vec3 contact) {
    const core_geometry::ray::Ray ray{contact - Vec3{0.0F, 0.0F, 0.001F}, Vec3{0.0F, 0.0F, -1.0F}};
    const auto hit = core_geometry::ray::raycast_placed(*model.mesh, *model.bvh, model.placement, ray);
    if (!hit || !(hit->point.z > 0.0F) || !(hit->normal.z > 0.0F)) return std::nullopt;
    if (model.blocked && model.blocked->face(hit->face)) return std::nullopt;
    if (!(hit->distance >= 0.2F && hit->distance <= 6.0F)) return std::nullopt;
    return column::Landing{.base = hit->point, .on_model = true, .pad_offset = {0.0F, 0.0F}, .on_support = false};
}

// Whether the trunk of the world tree `world` descends from its root to its bottom
// and keeps the clearance.
bool trunk_ok(const column::PlacedModel& model, const tree::SupportTree& world, const SupportProfile& profile) {
    const tree::TreeNode& root = world.nodes[world.root];
    const column::Landing& landing = world.landing;
    const float c = profile.clearance_mm;
    const bool small = mesher::Style::of(world, profile.small_pillar.enabled, profile.small_pillar.max_length_mm);
    const float base_radius = mesher::trunk_base_mm(world, profile, small);
    Vec3 bottom = landing.base;
    if (!landing.on_model) bottom.z += column::floor_of(profile);
    if (bottom.z > root.position.z + kTiny) return false;

    Vec3 top = root.position;
    const float length = core_geometry::math::length(bottom - top);
    if (!(length >= kTiny)) return true;
    const Vec3 axis = (bottom - top) / length;
    float from = 0.0F;
    float to = length;
    if (root.point) from = root.radius_mm + c;  // the contact head
    if (landing.on_model && !landing.on_support) to = length - (base_radius + c) - 0.001F;
    if (!(to - from >= kTiny)) return true;
    top = root.position + axis * from;
    bottom = root.position + axis * to;
    return clear::clear(model, top, bottom, root.radius_mm + c, base_radius + c);
}

// Whether the pad of a plate landing (world) clears the model, as landings test it.
bool pad_ok(const column::PlacedModel& model, const column::Landing& landing, const SupportProfile& profile) {
    const float x = landing.base.x + landing.pad_offset[0];
    const float y = landing.base.y + landing.pad_offset[1];
    const float r = profile.bottom.platform_diameter_mm / 2.0F + profile.clearance_mm;
    return clear::clear(model, Vec3{x, y, profile.bottom.platform_thickness_mm}, Vec3{x, y, 0.001F}, r, r);
}

}  // namespace

std::optional<tree::SupportTree> tip_carried(const tree::SupportTree& tree, std::uint32_t node, Vec3 target,
                                             const column::PlacedModel& model, const SupportProfile& profile) {
    if (!tree::well_formed(tree) || node >= tree.nodes.size() || !tree.nodes[node].point) return std::nullopt;
    if (!finite(target)) return std::nullopt;
    const std::optional<Frame> frame = frame_of(model);
    if (!frame) return std::nullopt;
    const std::optional<OnModel> contact = onto_model(model, *frame, target);
    if (!contact) return std::nullopt;

    tree::SupportTree out = tree;
    out.nodes[node].position = contact->local;
    const float radius = tree.nodes[node].radius_mm;
    const float c = profile.clearance_mm;

    if (node == tree.root) {
        const std::optional<column::Landing> landing = pillar_landing(model, contact->world);
        if (!landing) return std::nullopt;
        out.landing = landing_local(*frame, *landing);
        return out;
    }

    const std::uint32_t parent = *tree.nodes[node].parent;
    std::size_t siblings = 0;
    for (const tree::TreeNode& n : tree.nodes) {
        if (n.parent == parent) ++siblings;
    }
    const bool own_neck = !tree.nodes[parent].point && siblings == 1;

    Vec3 parent_world = frame->world(tree.nodes[parent].position);
    if (own_neck) {
        parent_world = column::neck_of(model, contact->world, profile);
        out.nodes[parent].position = frame->local(parent_world);
        if (parent == tree.root) {
            if (tree.landing.on_support) {
                if (!strut_ok(model, parent_world, frame->world(tree.landing.base), tree.nodes[parent].radius_mm, c,
                              false)) {
                    return std::nullopt;
                }
            } else {
                const std::optional<column::Landing> landing =
                    column::landing_within(model, parent_world, 1, profile, radius, 45.0F);
                if (!landing) return std::nullopt;
                out.landing = landing_local(*frame, *landing);
            }
        } else {
            const std::uint32_t joint = *tree.nodes[parent].parent;
            if (!strut_ok(model, parent_world, frame->world(tree.nodes[joint].position), tree.nodes[parent].radius_mm,
                          c, false)) {
                return std::nullopt;
            }
        }
    }
    if (!strut_ok(model, contact->world, parent_world, radius, c, true)) return std::nullopt;
    return out;
}

std::optional<tree::SupportTree> carried(const tree::SupportTree& tree, std::span<const pick::Part> parts,
                                         Vec3 displacement, const column::PlacedModel& model,
                                         const SupportProfile& profile) {
    if (!tree::well_formed(tree) || !finite(displacement)) return std::nullopt;
    const std::optional<Frame> frame = frame_of(model);
    if (!frame) return std::nullopt;

    const std::size_t n = tree.nodes.size();
    std::vector<bool> moved(n, false);
    bool foot = false;
    for (const pick::Part& part : parts) {
        switch (part.kind) {
            case pick::Part::Kind::Node:
                if (part.node < n) moved[part.node] = true;
                break;
            case pick::Part::Kind::Strut:
                if (part.node < n && tree.nodes[part.node].parent) {
                    moved[part.node] = true;
                    moved[*tree.nodes[part.node].parent] = true;
                }
                break;
            case pick::Part::Kind::Trunk:
                moved[tree.root] = true;
                foot = true;
                break;
            case pick::Part::Kind::Foot:
                foot = true;
                break;
        }
    }

    const float c = profile.clearance_mm;
    const float floor = column::floor_of(profile);
    tree::SupportTree world = world_of(tree, *frame);
    tree::SupportTree out = tree;

    for (std::size_t i = 0; i < n; ++i) {
        if (!moved[i]) continue;
        const Vec3 asked = world.nodes[i].position + displacement;
        if (tree.nodes[i].point) {
            const std::optional<OnModel> on = onto_model(model, *frame, asked);
            if (!on) return std::nullopt;
            world.nodes[i].position = on->world;
            out.nodes[i].position = on->local;
        } else {
            if (!finite(asked) || !(asked.z >= floor + 0.2F)) return std::nullopt;
            world.nodes[i].position = asked;
            out.nodes[i].position = frame->local(asked);
        }
    }

    if (foot) {
        column::Landing& landing = world.landing;
        if (landing.on_support) return std::nullopt;
        const Vec3 across{landing.base.x + displacement.x, landing.base.y + displacement.y, landing.base.z};
        if (!landing.on_model) {
            landing.base = across;
            if (!pad_ok(model, landing, profile)) return std::nullopt;
        } else {
            const float from = world.nodes[world.root].position.z - 0.001F;
            const core_geometry::ray::Ray ray{Vec3{across.x, across.y, from}, Vec3{0.0F, 0.0F, -1.0F}};
            const auto hit = core_geometry::ray::raycast_placed(*model.mesh, *model.bvh, model.placement, ray);
            if (!hit || !(hit->point.z > 0.0F) || !(hit->normal.z >= kCos45)) return std::nullopt;
            if (model.blocked && model.blocked->face(hit->face)) return std::nullopt;
            landing.base = hit->point;
        }
        out.landing.base = frame->local(landing.base);
    }

    for (std::size_t i = 0; i < n; ++i) {
        const tree::TreeNode& node = world.nodes[i];
        if (!node.parent || !(moved[i] || moved[*node.parent])) continue;
        if (!strut_ok(model, node.position, world.nodes[*node.parent].position, node.radius_mm, c,
                      node.point.has_value())) {
            return std::nullopt;
        }
    }
    if ((moved[tree.root] || foot) && !trunk_ok(model, world, profile)) return std::nullopt;
    return out;
}

}  // namespace core_supports::edit
