#include "core_engine/cut.hpp"

#include <algorithm>
#include <cmath>

#include "core_base/log.hpp"
#include "core_base/number.hpp"
#include "core_slicer/adaptive.hpp"

namespace core_engine::cut {

namespace {

using core_slicer::windows::Windows;

// Each layer sliced halfway up (its top clipped at the plan's top), the thickest layer
// as the largest step.
Windows adaptive_windows(core_slicer::plan::LayerPlan plan, const plate::SliceSettings& settings) {
    Windows w;
    const auto& b = plan.boundaries;
    float largest = 0.0F;
    if (b.size() >= 2) {
        w.middles.reserve(b.size() - 1);
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            const float upper = std::isnan(plan.top) ? b[i + 1] : std::min(b[i + 1], plan.top);
            w.middles.push_back(static_cast<float>((static_cast<double>(b[i]) + static_cast<double>(upper)) / 2.0));
            const float step = b[i + 1] - b[i];
            if (step > largest) largest = step;
        }
    }
    w.plan = std::move(plan);
    w.layer_height_mm = largest;
    w.sub_planes = settings.samples;
    w.window = std::max<std::size_t>(settings.slice_window, 1);
    return w;
}

}  // namespace

std::expected<Windows, error::EngineError> cut(const bake::Baked& baked, const plate::SliceSettings& settings) {
    if (baked.bottom_mm < 0.0F) {
        core_base::log::logger("core_engine::cut")
            ->warn("{} bottom_mm={}", UNDER_THE_PLATE, core_base::number::text(baked.bottom_mm));
    }
    // Shifts of repeated pieces move copies sideways only, so one of each gives every height.
    const auto distinct = baked.solid.distinct();
    const core_geometry::mesh::Mesh& mesh = distinct.get();

    if (settings.adaptive) {
        const core_slicer::adaptive::AdaptiveSettings asked{
            .cusp_mm = settings.adaptive->cusp_mm,
            .min_height_mm = settings.adaptive->min_height_mm,
            .max_height_mm = settings.layer_height_mm,
        };
        auto plan = core_slicer::adaptive::plan_under(mesh, asked, baked.top_mm);
        if (!plan) return std::unexpected(error::EngineError::Plan{std::move(plan.error())});
        return adaptive_windows(std::move(*plan), settings);
    }
    auto plan = Windows::under(mesh, settings.layer_height_mm, settings.samples, settings.slice_window, baked.top_mm);
    if (!plan) return std::unexpected(error::EngineError::Plan{std::move(plan.error())});
    return std::move(*plan);
}

}  // namespace core_engine::cut
