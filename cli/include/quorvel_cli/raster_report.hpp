#pragma once
// What rasterising produced: the panel and its shading, the masks written, the cured
// volume and the print risks that the stack measures found; and its text form, one
// fact a line. The risk lines are shared with the estimate.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core_analysis/stack.hpp"
#include "core_raster/rasterizer.hpp"

namespace quorvel_cli::raster_report {

// Risk lines shown before the rest are summed up in one line.
inline constexpr std::size_t RISKS_SHOWN = 10;

struct RasterReport {
    // The stack measures after the last layer.
    core_analysis::stack::Measured measured{};
    // The sliced file, or the directory of the PNG stack.
    std::filesystem::path output{};
    // How the masks were drawn.
    core_raster::rasterizer::RasterSettings raster{};
    std::uint64_t masks = 0;            // layers written
    std::uint64_t clipped = 0;          // layers whose content reached past the panel
    float largest_clip_px = 0.0F;       // how far the worst of them reached, pixels

    // The report's lines, each ending in a line break:
    //   "  panel         11520 x 5120 px at 0.0190 x 0.0240 mm"
    //   "  shading       coverage, exact pixel area, all 255 greys"
    //   "  masks         400 written to cube.goo"
    //   "  cured volume  8000.000 mm^3"
    //   the risk lines (`write_risks`)
    //   "  raster defect 3 layers clipped, up to 12.5 px past the panel"  (only when clipped)
    [[nodiscard]] std::string text() const;
};

// "binary, no intermediate grey" without anti-aliasing; otherwise "coverage, exact pixel
// area, " followed by "{n} greys" (or "all 255 greys"), " down to {floor}" when the
// floor is not 0 and ", blurred {n} px" when there is a blur.
[[nodiscard]] std::string shading(const core_raster::rasterizer::RasterSettings& raster);

// The hardest pull, the widest step, the first ten risks (and a line for the rest),
// the islands taken out and the layer likely to fail, layers counted from 1.
void write_risks(std::string& sink, const core_analysis::stack::Measured& measured);

// One risk as the risk line describes it: "island of 1.25 mm^2", "peel of 31.5 N on the
// film", ...
[[nodiscard]] std::string describe(const core_analysis::stack::Risk& risk);

}  // namespace quorvel_cli::raster_report
