/*
 * Turns groups of sliced layers into measured pixel runs in two stages. cast_all offsets,
 * rasterises and cures the layers in parallel, as none needs its neighbour there; measure_all then
 * pushes the results one by one, in layer order, into the shared Measured. fold_group joins the
 * two and takes the index of a group's first layer from the number of layers already measured, so
 * groups must come in order and with the same Measured. If casting fails, Measured has not been
 * touched.
 */
#include "core_pipeline/fold.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>

#include "casting.hpp"
#include "core_slicer/offset.hpp"

namespace core_pipeline::fold {

namespace {

// The comparison is strict and ignores the sign: an offset of exactly OFFSET_EPSILON, inward or
// outward, still counts.
bool negligible(float offset_mm) { return std::fabs(offset_mm) < OFFSET_EPSILON; }

}  // namespace

AppliedLayer Tolerance::applied(const Layer& layer, std::uint32_t index) const {
    const auto& c = compensation;
    const bool parity = negligible(c.parity_offset_mm);
    // Parity is part of the test because it is added to both offsets below: with hole and outer at
    // zero, a parity offset alone still changes the odd layers.
    const bool normal_applies =
        c.tolerance_on && !(negligible(c.hole_offset_mm) && negligible(c.outer_offset_mm) && parity);
    const bool bottom_applies = c.bottom_tolerance_on && !(negligible(c.bottom_hole_offset_mm) &&
                                                           negligible(c.bottom_outer_offset_mm) && parity);
    // This looks at the settings, not at the layer: if only the bottom tolerance applies, the
    // layers above the bottom still go through offset_contours, with zero or negligible offsets.
    if (!normal_applies && !bottom_applies) return AppliedLayer::borrow(layer);

    const bool bottom = index < bottom_layers;
    float hole_mm = 0.0F;
    float outer_mm = 0.0F;
    if (bottom ? c.bottom_tolerance_on : c.tolerance_on) {
        hole_mm = bottom ? c.bottom_hole_offset_mm : c.hole_offset_mm;
        outer_mm = bottom ? c.bottom_outer_offset_mm : c.outer_offset_mm;
        // The index counts from zero over the whole print, not within a group. With hole 0.05,
        // outer -0.05 and parity 0.02, layer 3 gets 0.07 and -0.03, while layer 2 keeps 0.05 and
        // -0.05.
        if (index % 2 == 1) {
            hole_mm = hole_mm + c.parity_offset_mm;
            outer_mm = outer_mm + c.parity_offset_mm;
        }
    }

    Layer out;
    out.z = layer.z;
    out.contours = core_slicer::offset::offset_contours(layer.contours, hole_mm, outer_mm);
    out.extra_planes.reserve(layer.extra_planes.size());
    // The extra planes take the same two offsets as the contours, so the parts of one layer stay
    // in step.
    for (const auto& plane : layer.extra_planes) {
        out.extra_planes.push_back(core_slicer::offset::offset_contours(plane, hole_mm, outer_mm));
    }
    return AppliedLayer::own(std::move(out));
}

// The stretches are taken out of the returned runs only; the member `runs` stays whole.
core_raster::runs::LayerRuns Folded::written() const {
    if (stretches.empty()) return runs;
    return core_analysis::layer::erase(runs, stretches);
}

float thickness_of(const core_slicer::plan::LayerPlan& plan, std::uint64_t index) {
    const auto& b = plan.boundaries;
    // A layer needs a boundary above it. With boundaries 0, 0.05 and 0.10, index 1 gives 0.05,
    // while index 2 has no upper boundary and gives 0.
    if (index + 1 >= b.size()) return 0.0F;
    const auto i = static_cast<std::size_t>(index);
    // The printer steps the plate from boundary to boundary: a top layer that the plan
    // cuts where the model ends is still printed whole, as the written file says.
    return b[i + 1] - b[i];
}

namespace detail {

std::expected<void, error::PipelineError> cast_all(std::span<const core_slicer::layer::Layer> layers,
                                                   std::uint64_t first,
                                                   const core_raster::rasterizer::RasterSettings& raster,
                                                   const Tolerance& tolerance, std::vector<Cast>& out) {
    // The settings are the only thing rasterising can fail on: refuse them once, as
    // the first layer's failure.
    if (auto checked = core_raster::rasterizer::check(raster); !checked) {
        return std::unexpected(error::PipelineError::Raster{static_cast<std::uint32_t>(first), checked.error()});
    }
    // Both vectors get their full size before the loop, and a task writes only the slots of its
    // own indices, so the threads need no lock.
    out.resize(layers.size());
    std::vector<std::optional<core_raster::error::RasterError>> failed(layers.size());
    const core_raster::rasterizer::ScanlineRasterizer rasterizer;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, layers.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const auto index = static_cast<std::uint32_t>(first + i);
                const AppliedLayer applied = tolerance.applied(layers[i], index);
                auto rastered = rasterizer.rasterize(applied.get(), raster);
                if (!rastered) {
                    failed[i] = std::move(rastered.error());
                    continue;
                }
                // cure() reads the runs, so it has to come before the next line moves them away.
                out[i].cured = core_analysis::layer::cure(rastered->runs, raster.pitch_x_mm, raster.pitch_y_mm);
                out[i].rastered = std::move(*rastered);
            }
        });
    // The scan runs upwards, so the lowest failing layer is reported whichever thread finished
    // first: if layers 7 and 3 fail, the error names 3.
    for (std::size_t i = 0; i < failed.size(); ++i) {
        if (failed[i]) {
            return std::unexpected(error::PipelineError::Raster{static_cast<std::uint32_t>(first + i), *failed[i]});
        }
    }
    return {};
}

void measure_all(std::vector<Cast>& cast, std::uint64_t first, const core_slicer::plan::LayerPlan& plan,
                 core_analysis::stack::Measured& measured, std::vector<Folded>& out) {
    out.resize(cast.size());
    for (std::size_t i = 0; i < cast.size(); ++i) {
        Folded& f = out[i];
        // The thickness is looked up by the index in the whole plan: the second layer of a group
        // that starts at 40 uses index 41.
        f.stretches = measured.push(std::move(cast[i].cured), thickness_of(plan, first + i));
        f.runs = std::move(cast[i].rastered.runs);
        f.clip_px = cast[i].rastered.outside_px;
    }
    cast.clear();
}

}  // namespace detail

std::expected<std::vector<Folded>, error::PipelineError> fold_group(
    std::span<const Layer> layers, const core_raster::rasterizer::RasterSettings& raster,
    const core_slicer::windows::Windows& plan, const Tolerance& tolerance, core_analysis::stack::Measured& measured) {
    const std::uint64_t first = measured.layers.size();
    std::vector<detail::Cast> cast;
    if (auto done = detail::cast_all(layers, first, raster, tolerance, cast); !done) {
        return std::unexpected(std::move(done.error()));
    }
    std::vector<Folded> out;
    detail::measure_all(cast, first, plan.plan, measured, out);
    return out;
}

}  // namespace core_pipeline::fold
