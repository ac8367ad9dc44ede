/*
 * Decides whether a tree is drawn as a small pillar, going by where it lands, how many contacts it
 * carries and its total length.
 */
#include "core_supports/mesher.hpp"

#include <cstddef>

namespace core_supports::mesher {

bool Style::of(const tree::SupportTree& tree, bool enabled, float max_length_mm) {
    if (!enabled || !tree::well_formed(tree)) return false;
    if (!tree.landing.on_model || tree.landing.on_support) return false;
    std::size_t tips = 0;
    for (const tree::TreeNode& node : tree.nodes) {
        if (node.point) ++tips;
    }
    if (tips != 1) return false;
    // Node order, then the root's stretch down to the landing.
    float total = 0.0F;
    for (const tree::TreeNode& node : tree.nodes) {
        if (node.parent) total += core_geometry::math::length(tree.nodes[*node.parent].position - node.position);
    }
    total += core_geometry::math::length(tree.landing.base - tree.nodes[tree.root].position);
    // The limit is inclusive, and a NaN length fails the comparison, so such a tree keeps the
    // ordinary style.
    return total <= max_length_mm;
}

}  // namespace core_supports::mesher
