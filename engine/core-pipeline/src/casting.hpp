#pragma once
// Folding in two halves, shared by `fold_group` and the writing road: layers offset,
// rasterised and cured on the worker pool, each on its own; then measured in order.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_analysis/layer.hpp"
#include "core_analysis/stack.hpp"
#include "core_pipeline/error.hpp"
#include "core_pipeline/fold.hpp"
#include "core_raster/rastered.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_slicer/layer.hpp"
#include "core_slicer/plan.hpp"

namespace core_pipeline::fold::detail {

// One layer rasterised and cured, not yet measured.
struct Cast {
    core_raster::rastered::Rastered rastered;
    core_analysis::layer::Cured cured;
};

// Casts layers[i] as layer `first + i` of the stack into out[i] (out is resized), in
// parallel on the pool of the calling thread. A raster failure is `Raster` with the
// lowest failing index; `out` is then unspecified.
[[nodiscard]] std::expected<void, error::PipelineError> cast_all(std::span<const core_slicer::layer::Layer> layers,
                                                                 std::uint64_t first,
                                                                 const core_raster::rasterizer::RasterSettings& raster,
                                                                 const Tolerance& tolerance, std::vector<Cast>& out);

// Measures cast[i] as layer `first + i`, in layer order on the calling thread, into
// out[i] (out is resized): the stretches the measures take out, the runs and the clip.
// The cast layers are moved from and `cast` is left empty.
void measure_all(std::vector<Cast>& cast, std::uint64_t first, const core_slicer::plan::LayerPlan& plan,
                 core_analysis::stack::Measured& measured, std::vector<Folded>& out);

}  // namespace core_pipeline::fold::detail
