#include "core_engine/open.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <utility>

#include "core_engine/project/restore.hpp"
#include "core_geometry/bvh.hpp"
#include "core_pipeline/format.hpp"
#include "core_supports/model.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/model.hpp"

namespace core_engine::open {
namespace {

using core_format::exposure::ExposureRange;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using printer_profiles::material::MaterialProfile;
using printer_profiles::support::SupportProfile;

// The drain bodies of a restored hollowing, or the error drilling gives for them. A
// model with holes or channels but no bodies failed to drill; printing it without
// its drains would seal resin in, so the drilling error is handed on.
std::expected<SharedMesh, core_volume::error::VolumeError> drain_bodies(const core_volume::model::ModelHollow& hollow) {
    if (hollow.bodies) return hollow.bodies;
    if (hollow.drains.empty() && hollow.channels.empty()) return SharedMesh{};
    auto drilled = core_volume::drain::drill(hollow.pierced, hollow.channels);
    if (!drilled) return std::unexpected(std::move(drilled.error()));
    if (drilled->triangles.empty()) return SharedMesh{};
    return std::make_shared<const Mesh>(std::move(*drilled));
}

}  // namespace

std::vector<SupportProfile> support_table(const project::Manifest& manifest) {
    std::vector<SupportProfile> table;
    table.reserve(manifest.supports.groups.size());
    for (const project::Group& group : manifest.supports.groups) table.push_back(group.profile);
    if (table.empty()) table.push_back(SupportProfile::medium());
    return table;
}

std::vector<std::size_t> kept_objects(const project::Project& project, std::uint32_t plate) {
    const auto& objects = project.manifest.objects;
    const std::size_t count = std::min(objects.size(), project.meshes.size());
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < count; ++i) {
        if (objects[i].plate == plate && objects[i].visible && project.meshes[i].source) kept.push_back(i);
    }
    return kept;
}

std::vector<ExposureRange> rescaled_bands(std::span<const ExposureRange> bands, const MaterialProfile& resin,
                                          float h) {
    std::vector<ExposureRange> out(bands.begin(), bands.end());
    // The guard and the arithmetic of `MaterialProfile::rescaled_to`, step by step in
    // f32, so that a band equal to the resin's exposure stays equal to it.
    const float h0 = resin.layer_height_mm;
    const float delta = h - h0;
    if (!(h0 > 0.0F && std::fabs(delta) >= 0.0001F)) return out;
    const float dp =
        (resin.penetration_depth_mm && *resin.penetration_depth_mm > 0.0F) ? *resin.penetration_depth_mm : 0.1F;
    const float factor = std::exp(delta / dp);
    for (ExposureRange& band : out) band.exposure_s = band.exposure_s * factor;
    return out;
}

std::expected<plate::Plate, core_volume::error::VolumeError> open_plate(const project::Project& project,
                                                                         const Machine& machine,
                                                                         std::size_t raster_window,
                                                                         std::uint64_t created_s,
                                                                         std::uint32_t plate_index) {
    const project::Manifest& manifest = project.manifest;
    // A project read from a file holds one mesh entry per object; only a project
    // built by hand can differ, and then the shorter list ends the walk.
    assert(manifest.objects.size() == project.meshes.size());

    const MaterialProfile tuned =
        machine.printer_id ? machine.material.starting_point(*machine.printer_id) : machine.material;
    const float h = manifest.slicing.layer_height_mm;

    plate::Plate out;
    out.exposure = rescaled_bands(manifest.slicing.exposure, tuned, h);
    out.material = tuned.rescaled_to(h);

    const std::vector<SupportProfile> table = support_table(manifest);
    for (const std::size_t i : kept_objects(project, plate_index)) {
        const project::ObjectState& object = manifest.objects[i];
        const project::ModelMeshes& meshes = project.meshes[i];
        const auto hierarchy =
            std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*meshes.source));
        const core_volume::model::ModelHollow hollow = project::restore::hollow_of(object.hollow, meshes);
        const std::vector<SupportProfile> profiles = object.support_table(table, manifest.supports.raft);
        const core_supports::model::ModelSupports supports =
            project::restore::supports_of(object.supports, meshes.source, hierarchy, object.transform, profiles);

        auto bodies = drain_bodies(hollow);
        if (!bodies) return std::unexpected(std::move(bodies.error()));

        plate::Model model;
        model.placement = object.transform;
        model.mesh = meshes.shell ? meshes.shell : meshes.source;
        model.shell = std::move(*bodies);
        // The build's meshes in group order (the raft in the first), once anything
        // stood; a model without trees brings none.
        if (supports.built && std::any_of(supports.built->meshes.begin(), supports.built->meshes.end(),
                                          [](const SharedMesh& m) { return m && !m->triangles.empty(); })) {
            model.supports = supports.built->meshes;
        }
        out.models.push_back(std::move(model));
    }

    out.printer = machine.printer;
    out.slicing.adaptive = manifest.slicing.adaptive;
    out.slicing.compensation = out.material.compensation;
    out.slicing.slice_window = 64;
    out.slicing.layer_height_mm = out.material.layer_height_mm;
    out.slicing.samples = manifest.slicing.samples;
    out.raster_window = raster_window;
    out.created_s = created_s;
    out.remove_islands = manifest.slicing.remove_islands;
    out.hanging_passes = manifest.slicing.hanging_passes;
    // The saved kind stands for the requested one; the printer's own format refines it.
    using core_pipeline::format::SlicedFormat;
    out.format = SlicedFormat::of_output(manifest.slicing.format).refined_by(machine.printer.output);
    out.no_anti_alias = !manifest.slicing.anti_alias;
    out.grey_floor = std::nullopt;
    out.grey_levels = manifest.slicing.grey_levels;
    out.blur_px = manifest.slicing.blur_px;
    return out;
}

}  // namespace core_engine::open
