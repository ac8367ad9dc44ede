#include <cstddef>
#include <cstdint>
#include <vector>

#include "core_supports/base.hpp"
#include "core_supports/mesher.hpp"

namespace core_supports::mesher {

namespace {

using core_geometry::math::length;
using core_geometry::math::Vec3;

// A brace: a cylinder with flat ends from one trunk's axis to the other's; a brace
// shorter than 0.0001 draws nothing.
void brace_into(Mesh& mesh, const base::Brace& brace, const SupportProfile& profile) {
    const Vec3 d = brace.b - brace.a;
    const float len = length(d);
    if (!(len >= 0.0001F)) return;
    tube::Tube t;
    t.origin = brace.a;
    t.axis = d / len;
    t.sides = sides_of(profile);
    tube::push(t.rings, {0.0F, brace.radius_mm});
    tube::push(t.rings, {len, brace.radius_mm});
    tube::sweep(mesh, t);
}

// The position of a group's mesh and profile: the group itself, or the first for a
// group past the list.
std::size_t slot_of(std::size_t count, std::uint16_t group) { return group < count ? group : 0; }

}  // namespace

Mesh mesh_trees(std::span<const tree::SupportTree> trees, const column::PlacedModel& model,
                std::span<const SupportProfile> profiles) {
    Mesh mesh;
    if (profiles.empty()) return mesh;
    for (const tree::SupportTree& tree : trees) {
        mesh_tree(mesh, tree, profiles[slot_of(profiles.size(), tree.group)], model);
    }
    for (const base::Brace& brace : base::braces(trees, model, profiles)) {
        brace_into(mesh, brace, profiles[slot_of(profiles.size(), brace.group)]);
    }
    mesh_raft(mesh, trees, model, profiles);
    return mesh;
}

std::vector<Mesh> mesh_groups(std::span<const tree::SupportTree> trees, const column::PlacedModel& model,
                              std::span<const SupportProfile> profiles) {
    std::vector<Mesh> meshes(profiles.size());
    if (profiles.empty()) return meshes;
    for (const tree::SupportTree& tree : trees) {
        const std::size_t slot = slot_of(profiles.size(), tree.group);
        mesh_tree(meshes[slot], tree, profiles[slot], model);
    }
    for (const base::Brace& brace : base::braces(trees, model, profiles)) {
        const std::size_t slot = slot_of(profiles.size(), brace.group);
        brace_into(meshes[slot], brace, profiles[slot]);
    }
    mesh_raft(meshes[0], trees, model, profiles);
    return meshes;
}

}  // namespace core_supports::mesher
