#pragma once
// The checks of model import in one pass over a welded mesh: repeated faces removed,
// winding made consistent and shells turned outward, then the defect counts. The
// edge-use table is built once and handed from step to step instead of being
// rebuilt by each.

#include <cstdint>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/orient.hpp"
#include "core_geometry/validate.hpp"

namespace core_geometry::chain {

struct Checked {
    // What `repair::remove_duplicate_faces` returns: the removed faces' former
    // positions, ascending.
    std::vector<std::uint32_t> duplicates;
    // What `orient::orient_outward` returns on the mesh without them.
    orient::Orientation orientation;
    // What `validate::diagnose` returns on the oriented mesh.
    validate::MeshDiagnostics diagnostics;

    friend bool operator==(const Checked&, const Checked&) = default;
};

// Changes the mesh and answers exactly as `repair::remove_duplicate_faces`,
// `orient::orient_outward` and `validate::diagnose` called one after the other, whatever
// the thread count. When `before_orienting` is given it receives the faces as they
// stand between the first and the second step. Parallel steps run in the caller's TBB
// arena. Never fails.
[[nodiscard]] Checked check(mesh::Mesh& mesh, std::vector<mesh::Triangle>* before_orienting = nullptr);

}  // namespace core_geometry::chain
