#include "core_geometry/chain.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

#include "core_geometry/repair.hpp"
#include "core_geometry/topology.hpp"

namespace core_geometry::chain {

Checked check(mesh::Mesh& mesh, std::vector<mesh::Triangle>* before_orienting) {
    Checked out;
    // One buffer serves the duplicate search first and the edge-use table after it.
    const std::size_t faces = mesh.triangles.size();
    const topology::Storage scratch(faces *
                                    std::max(validate::DUPLICATE_STORAGE_PER_FACE, 3 * sizeof(topology::EdgeUse)));

    out.duplicates = repair::remove_duplicate_faces(mesh, scratch.bytes());
    if (before_orienting != nullptr) *before_orienting = mesh.triangles;

    // Orienting swaps corners but never adds or removes a face, so the table stays
    // valid once the uses of the reversed faces are turned round.
    const std::span<topology::EdgeUse> uses = topology::edge_uses_into(mesh, scratch.bytes());
    std::vector<std::uint8_t> flipped;
    out.orientation = orient::orient_outward(mesh, uses, &flipped);
    if (out.orientation.flipped_faces != 0) topology::flip_uses(uses, mesh.triangles, flipped);

    // After the removal no two faces share their three corners, and reversing faces
    // does not change which corners a face has: the search would find none.
    out.diagnostics = validate::diagnose(mesh, uses, std::uint64_t{0});
    return out;
}

}  // namespace core_geometry::chain
