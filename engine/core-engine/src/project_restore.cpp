// Restoring a model's live support and hollow state from its project records.

#include "core_engine/project/restore.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core_base/log.hpp"
#include "core_volume/budget.hpp"
#include "core_volume/hollow.hpp"

namespace core_engine::project::restore {

namespace {

// The stored face range clamped into a mesh of `faces` faces: the end lowered to the
// face count, then the start lowered to the end.
std::pair<std::size_t, std::size_t> clamped(const FaceRange& range, std::size_t faces) {
    const std::uint64_t end = std::min<std::uint64_t>(range.end, faces);
    const std::uint64_t start = std::min(range.start, end);
    return {static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

}  // namespace

core_supports::model::ModelSupports supports_of(const ObjectSupportState& state,
                                                const core_geometry::mesh::SharedMesh& mesh,
                                                const std::shared_ptr<const core_geometry::bvh::Bvh>& hierarchy,
                                                const core_geometry::transform::Transform& placement,
                                                std::span<const printer_profiles::support::SupportProfile> profiles) {
    core_supports::model::ModelSupports live;
    live.points = state.points;
    live.painted = state.painted;
    live.blocked = state.blocked;
    live.frozen = state.frozen;
    core_supports::model::stand(live, state.grown, mesh, hierarchy, placement, profiles);
    live.raft_lift_mm = state.raft_lift_mm;
    return live;
}

core_volume::model::ModelHollow hollow_of(const ObjectHollowState& state, const ModelMeshes& meshes) {
    core_volume::model::ModelHollow live;
    live.blockers = state.blockers;
    live.drains = state.drains;
    live.channels = state.channels;
    live.recut();
    if (!state.built || meshes.shell == nullptr) return live;

    const BuiltCavity& built = *state.built;
    // The request as the hollow tool forms it from hollow settings; its blockers
    // are asked of the restored state below.
    const core_volume::hollow::HollowParams settings{
        .blockers = {},
        .budget_bytes = core_volume::build::MEMORY_BUDGET_BYTES,
        .infill = built.wall.infill,
        .thickness_mm = built.wall.thickness_mm,
        .precision = built.wall.precision,
        .mode = built.wall.mode,
        .sign_mode = core_volume::sign::SignMode::Auto,
    };
    const core_geometry::math::Mat3 shape = shape_matrix(built);

    // Nothing downstream checks the cavity's faces against the mesh, so a range
    // that does not fit is brought inside it here.
    const std::size_t faces = meshes.shell->triangles.size();
    const std::pair<std::size_t, std::size_t> range = clamped(built.cavity_faces, faces);
    if (range.first != built.cavity_faces.start || range.second != built.cavity_faces.end) {
        core_base::log::logger("core_engine::project::restore")
            ->warn("the stored cavity faces {}..{} do not fit the shell mesh of {} faces; kept as {}..{}",
                   built.cavity_faces.start, built.cavity_faces.end, faces, range.first, range.second);
    }

    live.built = core_volume::model::Shell{
        .params = live.asking(settings, shape),
        .mesh = meshes.shell,
        .cavity_faces = range,
        .cavity_mm3 = built.cavity_mm3,
        .voxel_mm = built.voxel_mm,
        .coarsened = built.coarsened,
        .unturned = shape,
    };
    live.recut();
    return live;
}

}  // namespace core_engine::project::restore
