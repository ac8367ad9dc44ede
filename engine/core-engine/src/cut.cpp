/*
 * Works out the layer windows for a baked plate, with adaptive heights when the settings ask for
 * them and one fixed layer height otherwise. Either planner's refusal is handed back as a Plan
 * error.
 */
#include "core_engine/cut.hpp"

#include "core_base/log.hpp"
#include "core_base/number.hpp"
#include "core_slicer/adaptive.hpp"

namespace core_engine::cut {

using core_slicer::windows::Windows;

std::expected<Windows, error::EngineError> cut(const bake::Baked& baked, const plate::SliceSettings& settings) {
    // Geometry below the plate only causes a warning; planning goes on.
    if (baked.bottom_mm < 0.0F) {
        core_base::log::logger("core_engine::cut")
            ->warn("{} bottom_mm={}", UNDER_THE_PLATE, core_base::number::text(baked.bottom_mm));
    }
    // Shifts of repeated pieces move copies sideways only, so one of each gives every height.
    const auto distinct = baked.solid.distinct();
    const core_geometry::mesh::Mesh& mesh = distinct.get();

    // The ordinary layer height serves as the ceiling for adaptive layers. Both roads receive the
    // baked top, which was measured without shells, instead of taking a top from the mesh.
    if (settings.adaptive) {
        const core_slicer::adaptive::AdaptiveSettings asked{
            .cusp_mm = settings.adaptive->cusp_mm,
            .min_height_mm = settings.adaptive->min_height_mm,
            .max_height_mm = settings.layer_height_mm,
        };
        auto plan = core_slicer::adaptive::plan_under(mesh, asked, baked.top_mm);
        if (!plan) return std::unexpected(error::EngineError::Plan{std::move(plan.error())});
        return Windows::from_plan(std::move(*plan), settings.samples, settings.slice_window);
    }
    auto plan = Windows::under(mesh, settings.layer_height_mm, settings.samples, settings.slice_window, baked.top_mm);
    if (!plan) return std::unexpected(error::EngineError::Plan{std::move(plan.error())});
    return std::move(*plan);
}

}  // namespace core_engine::cut
