#pragma once
// Restoring a model's live support and hollow state from the records a project
// keeps for it. A project stores each model's supports and hollowing as plain records
// in model coordinates, without the meshes, hierarchies and caches of the live state;
// opening a project turns them back into `ModelSupports` and `ModelHollow` values.
// Nothing is grown or hollowed anew: the stored trees are stood on the model as they
// were grown, and the cavity is reinstated with the shell mesh read from the archive,
// so the only meshes made are the support meshes, the drain bodies and the markers.
//
// Records come from files anyone may write, and nothing in them is checked when
// read. What the two operations hand on is safe to follow all the same:
//  - trees, contact points and regions are taken as stored; every operation of the
//    support state that follows a tree skips one that is not well formed (and
//    `ModelSupports::stand` warns about it), region bits past the mesh's faces are
//    ignored, and a node's `point` index is checked where it is used, so a damaged
//    tree prints no support but stays in the state and is saved back as it was;
//  - the cavity's face range is the one value no consumer checks, so `hollow_of`
//    clamps it into the shell mesh and warns (target `core_engine::project::restore`).
// A valid record is restored unchanged. Neither operation fails.
//
// Both are pure functions of their arguments: they change no input and share the
// meshes they are given (reference counted, read only). They run on the caller's
// thread (standing the supports uses the caller's TBB arena); several models may be
// restored at once on different threads, and the results do not depend on the
// number of threads. The two are independent and may be called in either order.

#include <memory>
#include <span>

#include "core_engine/project_archive.hpp"
#include "core_engine/project_object.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/model.hpp"
#include "core_volume/model.hpp"
#include "printer_profiles/support.hpp"

namespace core_engine::project::restore {

// The live support state of a model from its stored record, with the stored grown
// trees stood on the model again.
//
// `mesh` is the model's source mesh (model coordinates), `hierarchy` its triangle
// hierarchy (built from `mesh`), `placement` the model's placement from its object
// record, and `profiles` the model's support profiles, one per support group in
// group order (`ObjectState::support_table`); a tree whose group lies past the table
// is meshed with the first profile. The result holds copies of the record's
// `points`, `painted`, `blocked` and `frozen`, then `ModelSupports::stand` with the
// record's `grown` trees: the patch meshes are made for `mesh` placed by
// `placement`, and, when `profiles` is not empty, the grown and the frozen trees are
// taken into plate coordinates and meshed group by group into the state's build
// (its placement becomes `placement`). With an empty table nothing stands: no build,
// so the grown trees are not kept, and the placement stays the identity. Last, the
// raft lift is set to the record's `raft_lift_mm`, whatever standing did. A null
// `mesh` or `hierarchy` gives the copied records with no patches and no build.
[[nodiscard]] core_supports::model::ModelSupports supports_of(
    const ObjectSupportState& state, const core_geometry::mesh::SharedMesh& mesh,
    const std::shared_ptr<const core_geometry::bvh::Bvh>& hierarchy,
    const core_geometry::transform::Transform& placement,
    std::span<const printer_profiles::support::SupportProfile> profiles);

// The live hollow state of a model from its stored record. Of `meshes` only the
// shell mesh is used.
//
// The result holds copies of the record's blockers, drain holes and channels, and is
// recut (`ModelHollow::recut`: drain bodies and markers). When the record has a
// `built` cavity and `meshes` holds a shell mesh, the built shell is reinstated and
// the state recut again, so that the holes reach through the wall into the cavity:
//  - its request is the one the hollow tool forms from the stored wall (thickness,
//    mode, precision, infill; the memory budget `core_volume::build::MEMORY_BUDGET_BYTES`;
//    sign mode `Auto`) with its blockers asked anew of the restored state
//    (`ModelHollow::asking` with the shape matrix below: the model's blockers, then a
//    sleeve for every segment of every channel);
//  - its mesh is the shell mesh, shared, not copied;
//  - its shape matrix (`Shell::unturned`) is `shape_matrix` of the record: the stored
//    `stretched` matrix when present, else the diagonal of |`scale`|;
//  - its cavity volume, voxel size and coarsened flag are the stored ones;
//  - its cavity faces are the stored range clamped into the shell mesh: the end
//    lowered to the mesh's face count, then the start to the end. A range that had
//    to be clamped logs one warning (target `core_engine::project::restore`) naming
//    the stored range and the face count.
// A model whose settings, blockers, channels and shape have not changed since its
// cavity was built thus counts as up to date (`ModelHollow::is_stale` is false).
// Without `built`, or without a shell mesh, the model is restored as one that was
// never hollowed, its blockers, holes and channels kept. A drilling that fails leaves
// the drain bodies null, as `recut` does everywhere.
[[nodiscard]] core_volume::model::ModelHollow hollow_of(const ObjectHollowState& state, const ModelMeshes& meshes);

}  // namespace core_engine::project::restore
