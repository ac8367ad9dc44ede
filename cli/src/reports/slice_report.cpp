/*
 * Adds up the counts of a slicing run window by window and prints them. absorb() must get the
 * windows in stack order, because the first and last heights are simply the first and last to
 * arrive. text() reads the totals together with the layer heights and the trapped pockets, which
 * absorb() does not fill itself.
 */
#include "quorvel_cli/slice_report.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quorvel_cli::slice_report {

void SliceReport::absorb(const core_slicer::sliced::Sliced& window) {
    for (const core_slicer::layer::Layer& layer : window.layers) {
        // The trap is optional; when set, it gets the layers one by one in the same order as the
        // counts.
        if (trap) trap->push(layer);
        ++layers;
        std::uint64_t n = layer.contours.size();
        // A layer cut at several planes counts the contours of them all: 2 in the layer and 2 and
        // 3 in the extra planes make 7. It is empty only if no plane met the model.
        for (const auto& plane : layer.extra_planes) n += plane.size();
        contours += n;
        most_contours = std::max(most_contours, n);
        if (n == 0) ++empty_layers;
        if (!first_height) first_height = layer.z;
        // Overwritten at every layer, so it ends as the height of the last one, while the first
        // height is set once.
        last_height = layer.z;
    }
    gaps_closed += window.gaps_closed;
    empty_contours += window.empty_contours;
    branching_segments += window.branching_segments;
}

bool SliceReport::uniform() const {
    if (heights.size() < 3) return true;
    // The first step is the measure for the others. Heights of 0.025, 0.075, 0.125, 0.175 and 0.2
    // have the second and third steps compared with it, and the last one of 0.025 is passed over.
    const float first = heights[1] - heights[0];
    // The last layer is left out: a uniform plan cuts its top layer where the model
    // ends, so its middle sits lower than a whole layer's would, and the stack is
    // uniform all the same.
    for (std::size_t i = 1; i + 2 < heights.size(); ++i) {
        const float step = heights[i + 1] - heights[i];
        // Compared with the first step and not the one before, so a slow drift is noticed as well.
        // A NaN step fails the test and makes the stack not uniform.
        if (!(std::fabs(step - first) < 0.0001F)) return false;
    }
    return true;
}

float SliceReport::trapped_mm3() const {
    float sum = 0.0F;
    for (const Pocket& p : trapped) sum += p.volume_mm3;
    // A NaN sum is not above 0, so it comes out as 0 too.
    return sum > 0.0F ? sum : 0.0F;
}

std::string SliceReport::text() const {
    std::string out;
    out += fmt::format("  layer height  {:.3f} mm{}\n", layer_height_mm, uniform() ? "" : " at most, adaptive");
    out += fmt::format("  layers        {}\n", layers);
    if (samples_per_layer != 1) out += fmt::format("  sampling      {} planes a layer, united\n", static_cast<unsigned>(samples_per_layer));
    out += fmt::format("  contours      {} (up to {} per layer)\n", contours, most_contours);
    if (first_height && last_height) {
        out += fmt::format("  sliced from   {:.3f} to {:.3f} mm\n", *first_height, *last_height);
    }
    if (empty_layers != 0) out += fmt::format("  empty layers  {}\n", empty_layers);
    for (const Pocket& p : trapped) {
        out += fmt::format("  trapped resin {:.1f} mm^3 at {:.1f}, {:.1f}, {:.1f} mm\n", p.volume_mm3, p.x_mm, p.y_mm,
                           p.z_mm);
    }
    // One row for each kind of defect: a count added here gets its line from the loop below, which
    // passes over zeros.
    const std::pair<std::uint64_t, const char*> defects[] = {
        {gaps_closed, "contours closed over a gap"},
        {empty_contours, "contours with no area"},
        {branching_segments, "segments on a branching edge"},
    };
    for (const auto& [count, label] : defects) {
        if (count != 0) out += fmt::format("  slice defect  {} {}\n", count, label);
    }
    return out;
}

}  // namespace quorvel_cli::slice_report
