/*
 * Finds where a model needs holding and builds the support trees under it. stand_under lifts the
 * model first and then looks for contacts, while stand_seated looks with the model on the plate
 * and raises it for the raft afterwards. Both move the caller's mesh and shell in place, and both
 * finish in `held`, which needs the merged mesh and the contacts at the same height. The height
 * gained on the way is returned as the raise.
 */
#include "core_engine/stand.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <utility>

#include "core_geometry/bvh.hpp"
#include "core_geometry/transform.hpp"
#include "core_slicer/engine.hpp"
#include "core_supports/branch.hpp"
#include "core_supports/column.hpp"
#include "core_supports/generate.hpp"
#include "core_supports/low.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/tree.hpp"

namespace core_engine::stand {

namespace {

using core_geometry::transform::Transform;
using core_geometry::transform::transform_mesh;
using printer_profiles::support::SupportProfile;

Transform shifted_up(float dz) {
    Transform t;
    t.translation = {0.0F, 0.0F, dz};
    return t;
}

// Moves the mesh, and the shell when there is one, up by `dz`. A shell is shared, so
// its lifted copy replaces the handle rather than the mesh behind it.
void lift_by(Mesh& mesh, SharedMesh& shell, float dz) {
    const Transform up = shifted_up(dz);
    mesh = transform_mesh(mesh, up);
    if (shell) shell = std::make_shared<const Mesh>(transform_mesh(*shell, up));
}

// The unit normal of face `face` by its vertex order, or (0, 0, 0) when an index
// lies past the vertices or the face has no usable length.
Vec3 normal_of(const Mesh& mesh, std::size_t face) {
    if (face >= mesh.triangles.size()) return {};
    const auto& t = mesh.triangles[face];
    const std::size_t n = mesh.positions.size();
    if (t[0] >= n || t[1] >= n || t[2] >= n) return {};
    const Vec3 a = mesh.positions[t[0]];
    const Vec3 c = core_geometry::math::cross(mesh.positions[t[1]] - a, mesh.positions[t[2]] - a);
    const float inverse = 1.0F / core_geometry::math::length(c);
    // One test covers both ends: a face without area has length 0 and an infinite inverse, and a
    // length that overflows has an inverse of 0. Neither is a normal number, and NaN is not one
    // either.
    if (!std::isnormal(inverse)) return {};
    return c * inverse;
}

}  // namespace

// Answers yes whatever the layer, so the generator is not held back from any layer when it looks
// for contacts.
bool contacts_under(std::size_t /*layer*/) { return true; }

std::expected<Touched, error::EngineError> touched(Mesh& mesh, SharedMesh& shell, const SupportProfile& profile,
                                                   float layer_height_mm, float lift) {
    if (mesh.positions.empty()) return std::unexpected(error::EngineError::EmptyPlate{});

    // The mesh alone decides the height; the shell is carried along by the same distance and is
    // not measured.
    float lowest = mesh.positions.front().z;
    for (const Vec3& p : mesh.positions) lowest = std::min(lowest, p.z);

    Touched out;
    // The model is only ever raised. With a lift of 5, a lowest point at 2 gives a raise of 3,
    // while a lowest point at 7 stays where it is and the raise keeps its default.
    if (lowest < lift) {
        out.raise = lift - lowest;
        lift_by(mesh, shell, out.raise);
    }

    // Merged after the lift, so the slices, the low points and the contacts found from it are all
    // in the lifted position.
    out.merged = mesh;
    if (shell) out.merged.append(*shell);

    const core_slicer::engine::SliceSettings settings{.layer_height_mm = layer_height_mm, .sub_planes = 1};
    auto sliced = core_slicer::engine::PlaneSliceEngine{}.slice(out.merged, settings);
    if (!sliced) return std::unexpected(error::EngineError::Supports{std::move(sliced.error())});

    // The merged mesh already stands in its final place, hence the identity transform.
    const auto low = core_supports::low::low_points(out.merged, Transform{});
    out.contacts = core_supports::generate::generate_supports(sliced->layers, profile, {}, low, layer_height_mm,
                                                              nullptr, contacts_under);
    return out;
}

Stand held(const Mesh& merged, const std::vector<Vec3>& contacts, const SupportProfile& profile, float raise) {
    std::vector<core_supports::column::SupportPoint> points;
    points.reserve(contacts.size());
    // All points belong to group 0 because the list of profiles below has a single entry, at index
    // 0.
    for (const Vec3& c : contacts) points.push_back({.contact = c, .group = 0});

    // The placed model only lives for this call, so it borrows the merged mesh through
    // a handle that owns nothing instead of copying it.
    core_supports::column::PlacedModel model{
        .placement = Transform{},
        .blocked = nullptr,
        .mesh = SharedMesh(SharedMesh{}, &merged),
        .bvh = std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(merged)),
    };
    const std::span<const SupportProfile> profiles(&profile, 1);

    // Each stage feeds the next: points become columns, columns grow into trees, and the trees are
    // meshed at the end with the same model and profile.
    const auto columns = core_supports::column::columns(points, model, profiles);
    const auto trees = core_supports::branch::grow(columns, model, profiles);

    Stand out;
    out.contacts = contacts;
    out.normals.reserve(contacts.size());
    // One normal is stored for each contact, in the same order. A contact without a hit gets a
    // zero normal instead of being skipped, which would shift the later ones.
    for (const Vec3& c : contacts) {
        const auto hit = model.bvh->closest(merged, c);
        out.normals.push_back(hit ? normal_of(merged, hit->face) : Vec3{});
    }
    for (const auto& tree : trees) {
        // Only nodes that hold a point are counted, since a tree also has joints. The trial
        // compares this with the number of contacts to find those left without support.
        out.carried += static_cast<std::size_t>(
            std::count_if(tree.nodes.begin(), tree.nodes.end(), [](const auto& node) { return node.point.has_value(); }));
    }
    out.trees = trees.size();
    out.supports = core_supports::mesher::mesh_trees(trees, model, profiles);
    out.raise = raise;
    return out;
}

std::expected<Stand, error::EngineError> stand_under(Mesh& mesh, SharedMesh& shell, const SupportProfile& profile,
                                                     float layer_height_mm) {
    // A z lift of 5 mm with a raft of 1 mm asks for 6 mm of room; without the raft it asks for 5.
    // The model is lifted whether or not contacts turn up later.
    const float lift = profile.raft.enabled ? profile.z_lift_mm + profile.raft.thickness_mm : profile.z_lift_mm;
    auto found = touched(mesh, shell, profile, layer_height_mm, lift);
    if (!found) return std::unexpected(std::move(found.error()));
    return held(found->merged, found->contacts, profile, found->raise);
}

std::expected<Stand, error::EngineError> stand_seated(Mesh& mesh, SharedMesh& shell, const SupportProfile& profile,
                                                      float layer_height_mm) {
    // A lift of 0 brings up a model that reaches below the plate and leaves others where they are.
    auto found = touched(mesh, shell, profile, layer_height_mm, 0.0F);
    if (!found) return std::unexpected(std::move(found.error()));
    // Without contacts there are no supports and the model rests on the plate itself, so raising
    // it for a raft would leave it in the air.
    if (profile.raft.enabled && !found->contacts.empty()) {
        const float t = profile.raft.thickness_mm;
        // The caller's meshes, the merged copy and the contacts have to move by the same amount,
        // or the trees would reach for points that are no longer on the surface.
        lift_by(mesh, shell, t);
        found->merged = transform_mesh(found->merged, shifted_up(t));
        for (Vec3& c : found->contacts) c.z += t;
        found->raise += t;
    }
    return held(found->merged, found->contacts, profile, found->raise);
}

}  // namespace core_engine::stand
