#pragma once
// What slicing found, gathered window by window while a plate is cut into layers:
// layer heights, layer and contour counts, empty layers, slicing defects and pockets
// of trapped resin; and its text form, one fact a line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_slicer/sliced.hpp"
#include "core_supports/trapped.hpp"

namespace quorvel_cli::slice_report {

// A pocket of resin with no way out: its volume and where it lies, plate millimetres.
struct Pocket {
    float volume_mm3 = 0.0F;
    float x_mm = 0.0F;
    float y_mm = 0.0F;
    float z_mm = 0.0F;
};

struct SliceReport {
    // The plan's slicing heights, one per layer, bottom first.
    std::vector<float> heights{};
    // The plan's layer height (with an adaptive plan, the thickest layer allowed), mm.
    float layer_height_mm = 0.0F;
    // Planes sampled inside each layer, at least 1.
    std::uint8_t samples_per_layer = 1;
    // The trapped-resin scan, fed by `absorb`; present when the run looks for trapped
    // resin. Its pockets are final only once the last window is absorbed.
    std::optional<core_supports::trapped::TrapScan> trap{};
    // Trapped resin as reported, in the order the scan found it: landed from the
    // scan's pockets after the last window, less those the run leaves out (the trays
    // and cells of its own rafts); empty when nobody looked.
    std::vector<Pocket> trapped{};
    // Heights of the first and the last layer absorbed.
    std::optional<float> first_height{};
    std::optional<float> last_height{};
    std::uint64_t layers = 0;
    std::uint64_t contours = 0;
    std::uint64_t most_contours = 0;  // the largest contour count of one layer
    std::uint64_t empty_layers = 0;
    // The slicer's defect counts, summed over the windows.
    std::uint64_t gaps_closed = 0;
    std::uint64_t empty_contours = 0;
    std::uint64_t branching_segments = 0;

    // Counts one sliced window in: each layer in order (pushed into the scan first,
    // when there is one), then the window's defects.
    void absorb(const core_slicer::sliced::Sliced& window);

    // Every step between consecutive heights within 0.0001 mm of the first step, the
    // step up to the last layer left out (a uniform plan cuts its top layer short where
    // the model ends); fewer than three heights are uniform.
    [[nodiscard]] bool uniform() const;
    // The volumes of the trapped pockets added up, never below 0.
    [[nodiscard]] float trapped_mm3() const;

    // The report's lines, each ending in a line break:
    //   "  layer height  0.050 mm" (" at most, adaptive" after it when not uniform)
    //   "  layers        400"
    //   "  sampling      3 planes a layer, united"   (only with several planes)
    //   "  contours      400 (up to 1 per layer)"
    //   "  sliced from   0.025 to 19.975 mm"         (only when a layer was absorbed)
    //   "  empty layers  2"                          (only when there are some)
    //   "  trapped resin 12.5 mm^3 at 1.0, 2.0, 3.0 mm" (one per pocket)
    //   "  slice defect  2 contours closed over a gap"  (one per defect count not 0)
    [[nodiscard]] std::string text() const;
};

}  // namespace quorvel_cli::slice_report
