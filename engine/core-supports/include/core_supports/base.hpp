#pragma once
// Bracing: struts that tie tall trunks to each other so that neither sways on the
// peel.
//
// Only tall trunks that stand on no other support are braced (the root at least
// `bracing.rise_mm` + `bracing.start_height_mm` above its foot, the foot lowered by
// the sink depth for a trunk on the model), and only when their group's profile has
// bracing enabled with a rise above 0.0001. A pair has at least one trunk on the
// plate or the raft. Each tall trunk is tied to its nearest tall neighbours within
// the smaller `max_spacing_mm` of the two profiles, at most four, nearest first
// (ties by tree order), a pair found from both ends tied once. The braces of a pair
// zigzag from `start_height_mm` above the higher foot, climbing `rise_mm` from one
// trunk's axis to the other's, and stop below the lower root; at most 256 a pair. A
// brace that fails the clearance test against the model is left out. The list is
// deterministic: pairs in tree order, each pair's braces from the bottom up. Trees
// that are not well formed are left out.

#include <cstdint>
#include <span>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_supports/column.hpp"
#include "core_supports/tree.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::base {

struct Brace {
    core_geometry::math::Vec3 a;
    core_geometry::math::Vec3 b;
    float radius_mm = 0.0F;  // half the group profile's `bracing.diameter_mm`
    std::uint16_t group = 0;  // the earlier tree's group

    friend bool operator==(const Brace&, const Brace&) = default;
};

[[nodiscard]] std::vector<Brace> braces(std::span<const tree::SupportTree> trees, const column::PlacedModel& model,
                                        std::span<const printer_profiles::support::SupportProfile> profiles);

}  // namespace core_supports::base
