#pragma once
// The parallel half of folding, shared by `fold_group` and the writing road: layers
// offset, rasterised and cured on the worker pool, each on its own.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_analysis/layer.hpp"
#include "core_pipeline/error.hpp"
#include "core_pipeline/fold.hpp"
#include "core_raster/rastered.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_slicer/layer.hpp"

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

}  // namespace core_pipeline::fold::detail
