#pragma once
// Folding sliced layers into what the writers and the stack measures take: each layer
// offset by the resin's tolerance, rasterised into runs and cured on the worker pool,
// then pushed in stack order into the measures, which answer with the islands to
// erase from it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core_analysis/layer.hpp"
#include "core_analysis/stack.hpp"
#include "core_pipeline/error.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_raster/runs.hpp"
#include "core_slicer/layer.hpp"
#include "core_slicer/windows.hpp"
#include "printer_profiles/compensation.hpp"
#include "printer_profiles/material.hpp"

namespace core_pipeline::fold {

using core_slicer::layer::Layer;

// An offset of this magnitude or less does nothing: a pair whose two offsets and the
// parity offset all stay below it leaves the layers as they are.
inline constexpr float OFFSET_EPSILON = 1.1920929e-7F;

// A layer as the tolerance leaves it: the layer passed in (borrowed, not copied) when
// no offset applies, else a new one. The borrowed layer must outlive it.
class AppliedLayer {
public:
    [[nodiscard]] static AppliedLayer borrow(const Layer& layer) {
        AppliedLayer a;
        a.borrowed_ = &layer;
        return a;
    }
    [[nodiscard]] static AppliedLayer own(Layer layer) {
        AppliedLayer a;
        a.owned_ = std::move(layer);
        return a;
    }

    [[nodiscard]] const Layer& get() const { return owned_ ? *owned_ : *borrowed_; }
    // True for a new layer, false for the one passed in.
    [[nodiscard]] bool owned() const { return owned_.has_value(); }

private:
    AppliedLayer() = default;

    const Layer* borrowed_ = nullptr;
    std::optional<Layer> owned_;
};

// The resin's dimensional tolerance of layer contours: its bottom-layer count and a
// copy of its compensation block.
struct Tolerance {
    std::uint32_t bottom_layers = 0;
    printer_profiles::compensation::Compensation compensation{};

    // The resin's own: {bottom_layers, compensation}.
    [[nodiscard]] static Tolerance of(const printer_profiles::material::MaterialProfile& resin) {
        return Tolerance{resin.bottom_layers, resin.compensation};
    }

    // Layer `index` of the stack as the tolerance makes it. A pair of offsets applies
    // when it is switched on and its two offsets and the parity offset are not all
    // below OFFSET_EPSILON in magnitude. When neither pair applies, the layer itself.
    // Otherwise the pair of the index (the bottom pair below `bottom_layers`, else the
    // normal pair) gives the hole and outer distances, both 0 when that pair is off,
    // each plus `parity_offset_mm` on odd indices when it is on; the main contours and
    // every further plane are offset with them (`core_slicer::offset::offset_contours`,
    // which copies contours when both distances are below 1e-4 mm). The height is kept.
    // Never fails.
    [[nodiscard]] AppliedLayer applied(const Layer& layer, std::uint32_t index) const;

    friend bool operator==(const Tolerance&, const Tolerance&) = default;
};

// One folded layer: its runs as rasterised (islands not yet erased), the stretches the
// measures took out of it, and how far it reached past the panel in pixels (0 when it
// stayed inside).
struct Folded {
    core_raster::runs::LayerRuns runs;
    std::vector<core_analysis::layer::Stretch> stretches;
    float clip_px = 0.0F;

    // The runs to write: `runs` with the stretches erased, or `runs` as they are when
    // nothing is erased.
    [[nodiscard]] core_raster::runs::LayerRuns written() const;

    friend bool operator==(const Folded&, const Folded&) = default;
};

// The thickness the measures take for layer `index` of the plan: the one it is printed
// with, the next boundary minus its own (the written file's step, a top layer that the
// plan's top cuts short included); 0 past the last layer.
[[nodiscard]] float thickness_of(const core_slicer::plan::LayerPlan& plan, std::uint64_t index);

// Folds a run of consecutive sliced layers of the plan, the first of them being the
// next layer the measures take (layer `measured.layers.size()`). On the worker pool,
// each layer is offset by the tolerance, rasterised with the settings and cured; then,
// on the calling thread and in stack order, each cured layer is pushed into the
// measures with its own thickness. Returns one `Folded` per layer, in order. A raster
// failure is `Raster` with the index of the first layer that failed; nothing is then
// pushed.
[[nodiscard]] std::expected<std::vector<Folded>, error::PipelineError> fold_group(
    std::span<const Layer> layers, const core_raster::rasterizer::RasterSettings& raster,
    const core_slicer::windows::Windows& plan, const Tolerance& tolerance, core_analysis::stack::Measured& measured);

}  // namespace core_pipeline::fold
