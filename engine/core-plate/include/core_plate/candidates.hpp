#pragma once
// Flat faces: the model's faces grouped by their (coarsely quantised) normal, the
// directions on which it could lie flat.

#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace core_plate::candidates {

using core_geometry::math::Vec3;

struct FlatFace {
    Vec3 normal{};      // unit, the area-weighted mean normal of the group
    float area = 0.0F;  // mm², summed

    friend bool operator==(const FlatFace&, const FlatFace&) = default;
};

// Every valid triangle with area above 2^-23 joins the group keyed by the nearest
// integers to 16 times its unit normal's components; each group whose summed
// area-weighted normal can be normalised gives one flat face. Largest area first;
// equal areas keep the order in which their groups first appeared in the mesh. Runs in
// parallel over blocks of faces joined in block order: the same bits at any thread count.
[[nodiscard]] std::vector<FlatFace> flat_faces(const core_geometry::mesh::Mesh& mesh);

}  // namespace core_plate::candidates
