#pragma once
// What `quorvel info` reports about a sliced file it has opened and decoded: the
// summary of a whole file with the totals over its decoded layers (`Info`), the report
// of one layer (`Layer`), the runs of layers whose exposure departs from the normal
// one (`bands_of`), the values derived from the layer index that both the text and the
// JSON forms show (thickness of a layer, thinnest and thickest layer, stack height),
// and the aligned text forms of both reports.
//
// Nothing here reads a file; the info command opens, decodes and fills. Every
// function is a pure function of its arguments, computed in 32-bit floats where the
// file holds 32-bit floats, and never fails (the text forms only build strings).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/reader.hpp"
#include "core_raster/runs.hpp"

namespace quorvel_cli::sliced_read {

using core_format::reader::SlicedFile;

// The summary of one whole file.
struct Info {
    // mm³ of resin the decoded masks cure, each pixel counting grey / 255 of its area
    // times its layer's thickness (the stack measurement's rule, so a file reads as the
    // run that wrote it said); present only when the header states a display size (so
    // that a pixel has an area).
    std::optional<double> cured_mm3{};
    // Lit pixels (grey ≠ 0) summed over every decoded layer.
    std::uint64_t lit_px = 0;
    // The distinct greys from 1 to 255 the decoded masks hold.
    std::uint32_t greys_used = 0;
    std::uint32_t layers_decoded = 0;
    // The header facts, owned: the opened file is closed before printing.
    SlicedFile file{};
};

// The greys a lit pixel of the file may take, white included and black (no light)
// not, as the slice report counts them ("all 255 greys"): the header's grey steps
// less the one for black; a binary file (1 or 2 steps, or none stated) has 1.
[[nodiscard]] std::uint32_t greys_of(const SlicedFile& file);

// The report of one layer.
struct Layer {
    // The decoded layer fitted to the panel (cut where it runs past, padded with grey
    // 0 where it stops short), width_px × height_px of the header.
    core_raster::runs::LayerRuns runs{};
    // Pixels with a grey value other than 0, counted on the runs as decoded (so it
    // may exceed `panel_px` for a layer that runs past the panel).
    std::uint64_t lit_px = 0;
    // width_px × height_px.
    std::uint64_t panel_px = 0;
    // The layer's number counted from one, and the file's layer count.
    std::uint32_t layer = 0;
    std::uint32_t of = 0;
    float z_mm = 0.0F;
    float thickness_mm = 0.0F;
    float exposure_s = 0.0F;
};

// A run of successive layers whose exposure departs from the normal exposure, all
// rising, all falling, or all equal. Layers count from one, both ends inclusive.
struct Band {
    std::uint32_t from_layer = 0;
    std::uint32_t to_layer = 0;
    float from_mm = 0.0F;
    float to_mm = 0.0F;
    float from_exposure_s = 0.0F;
    float to_exposure_s = 0.0F;

    friend bool operator==(const Band&, const Band&) = default;
};

// Two exposures closer than this are the same, seconds.
inline constexpr float EXPOSURE_TOLERANCE_S = 0.001F;
// A stack whose thickest and thinnest layers differ by more than this is varying, mm.
inline constexpr float VARYING_TOLERANCE_MM = 0.0001F;
// Band lines the text form shows; the rest are counted in one line.
inline constexpr std::size_t BANDS_SHOWN = 6;

// The thickness of layer `index` (from 0): z(index) − z(index − 1) when the previous
// top lies strictly below this one, with z(−1) = 0; otherwise (a first top at 0 or
// below, a repeated or falling top, a NaN) the header's layer height. An index past
// the layers gives the header's layer height.
[[nodiscard]] float thickness_of(const SlicedFile& file, std::size_t index);

// The thinnest and thickest layer by `thickness_of`, NaN thicknesses left out; with
// no layers (or only NaN ones) the largest finite float and 0.
struct Extent {
    float thinnest = 0.0F;
    float thickest = 0.0F;
    // thickest − thinnest > VARYING_TOLERANCE_MM: only then are both reported.
    [[nodiscard]] bool varying() const;
};
[[nodiscard]] Extent extent_of(const SlicedFile& file);

// The z of the last layer when it is above 0, else the layer count × the header's
// layer height (0 without layers).
[[nodiscard]] float stack_height(const SlicedFile& file);

// The exposure bands, in print order. The first `bottom_layers` layers are passed
// over (no bands at all when they are every layer). A later layer takes part when its
// exposure is above 0 and departs from the normal exposure by more than
// EXPOSURE_TOLERANCE_S; any other layer breaks the run. Such a layer extends
// the band that ends just before it when the step keeps the band's direction (a first
// step up or down sets it; a flat step is allowed only while none is set), else it
// starts a band of its own. Every band is listed. Never fails.
[[nodiscard]] std::vector<Band> bands_of(const SlicedFile& file);

// The text form of a whole file: one fact a line, each "  " + the label padded to 14
// characters + the value + "\n":
//   "  format        .goo v30"
//   "  panel         11520 x 5120 px over 218.88 x 122.88 mm"
//   "  layers        1000 at 0.0500 mm, 50.000 mm tall"
//   "  exposure      2.50 s, 25.00 s for the first 4"
//   "                layers 5-7 from 3.00 s down to 2.60 s (0.250 to 0.350 mm)"
//   "  greys         256"
//   "  stack         1000 layers decoded, every pixel of the panel covered"
//   "  lit pixels    123456 over the stack"
//   "  masks cure    812.4 mm^3"
// with machine, slicer, resin, print time, the stated volume and the cure only when
// known, at most six band lines and "and {n} more runs of their own" after them.
[[nodiscard]] std::string text(const Info& info);

// The text form of one layer:
//   "  layer         3 of 120"
//   "  top           0.150 mm above the plate, 0.0500 mm thick"
//   "  exposure      2.50 s"
//   "  lit pixels    1200 of 4800 (25.00 %)"
[[nodiscard]] std::string text(const Layer& layer);

// One line of either text form: "  {label padded to 14}{value}\n".
[[nodiscard]] std::string line(std::string_view label, std::string_view value);

}  // namespace quorvel_cli::sliced_read
