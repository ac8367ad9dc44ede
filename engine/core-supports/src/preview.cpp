/*
 * Grows the support one contact would get by itself and meshes it for display. `alone` takes the
 * contact through neck and landing into `branch::grow`, and `preview` meshes the resulting tree,
 * or a bare head and neck when there is none. With no profiles, both return before any lookup.
 */
#include "core_supports/preview.hpp"

#include <array>
#include <limits>
#include <vector>

#include "core_supports/branch.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/mesher/tube.hpp"

namespace core_supports::preview {

namespace {

bool carries_contact(const tree::SupportTree& tree) {
    for (const tree::TreeNode& node : tree.nodes) {
        // Tests that an index is present, not its value, so contact 0, the one `alone` uses,
        // counts.
        if (node.point) return true;
    }
    return false;
}

}  // namespace

Alone alone(const column::PlacedModel& model, Vec3 contact, std::uint16_t group,
            std::span<const SupportProfile> profiles) {
    Alone out;
    out.column.point = 0;
    out.column.contact = contact;
    out.column.neck = contact;
    out.column.group = group;
    if (profiles.empty()) return out;

    const SupportProfile& profile = column::profile_of(profiles, group);
    out.column.neck = column::neck_of(model, contact, profile);
    // The landing is sought from the neck, not the contact, so the neck must be set first.
    out.column.landing =
        column::landing_within(model, out.column.neck, 1, profile, profile.middle.diameter_mm / 2.0F, 45.0F);

    std::vector<tree::SupportTree> grown = branch::grow(std::span(&out.column, 1), model, profiles);
    // The first tree holding the contact is kept; if none does, `out.tree` stays empty and
    // `preview` falls back to the stub.
    for (tree::SupportTree& tree : grown) {
        if (carries_contact(tree)) {
            out.tree = std::move(tree);
            break;
        }
    }
    return out;
}

Ghost preview(const column::PlacedModel& model, Vec3 contact, std::uint16_t group,
              std::span<const SupportProfile> profiles) {
    Ghost out;
    if (profiles.empty()) return out;

    const Alone grown = alone(model, contact, group, profiles);
    if (grown.tree) {
        mesher::mesh_tree(out.mesh, *grown.tree, column::profile_of(profiles, grown.tree->group), model);
        out.stands = true;
        return out;
    }

    // Nothing stands: the contact head and its neck alone.
    const SupportProfile& profile = column::profile_of(profiles, group);
    const float radius = profile.middle.diameter_mm / 2.0F;
    // Node 0 is the contact and names node 1, the neck, as its parent; the strut below runs
    // between those indices.
    const std::array<tree::TreeNode, 2> stub{
        tree::TreeNode{.position = grown.column.contact, .radius_mm = radius, .parent = 1U, .point = 0U},
        tree::TreeNode{.position = grown.column.neck, .radius_mm = radius, .parent = {}, .point = {}},
    };
    const mesher::tube::Tube tube =
        mesher::strut(stub, 0, 1, profile, std::numeric_limits<float>::infinity(), false);
    mesher::tube::sweep(out.mesh, tube);
    return out;
}

}  // namespace core_supports::preview
