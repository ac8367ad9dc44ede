#pragma once
// The print job: the one record every sliced file is written from, and the exposure,
// height, time and date that the writers derive from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_format/exposure.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_slicer/plan.hpp"
#include "core_thumbnail/image.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"

namespace core_format::job {

using exposure::ExposureRange;

// The size of one mask pixel in mm.
struct PixelSize {
    float x = 0.0F;
    float y = 0.0F;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The size of every layer mask in pixels.
struct PanelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PanelSize&, const PanelSize&) = default;
};

// A plain value: built complete by its producer, copied into each sink, then only
// read (a sink's own copy receives `volume_mm3` at finish). All accessors are pure
// functions of the fields and never fail.
struct PrintJob {
    printer_profiles::printer::PrinterProfile printer{};
    // The resin with its tuning for `printer` already applied.
    printer_profiles::material::MaterialProfile material{};
    // Layer boundaries in mm, upwards: N + 1 values for N layers, none for no layers.
    std::vector<float> heights_mm{};
    // Nothing above it is printed (no writer reads it).
    float top_mm = 0.0F;
    // Exposure bands in the order given; later bands win where they overlap.
    std::vector<ExposureRange> bands{};
    // The plate picture the writers cut their previews from.
    std::optional<core_thumbnail::image::Thumbnail> preview{};
    // The settings the masks were rasterised with.
    PixelSize pixel_mm{};
    PanelSize panel_px{};
    std::uint8_t grey_floor = 0;
    std::uint8_t grey_levels = 0;  // 0: the full 8-bit range
    std::uint8_t blur_px = 0;
    bool mirror_x = false;
    bool mirror_y = false;
    bool binary = false;  // pure black and white masks
    // Seconds since 1970-01-01 00:00:00 UTC.
    std::uint64_t created_s = 0;
    // Resin volume of the whole print in mm³; 0 until a sink's finish stores it.
    float volume_mm3 = 0.0F;

    // Takes the boundaries and top of a slicing plan.
    void set_plan(const core_slicer::plan::LayerPlan& plan);
    // Takes pitch, panel, shading and mirror settings (`hard_edges` is `binary`).
    void set_raster(const core_raster::rasterizer::RasterSettings& raster);
    // The settings the masks were rasterised with, as the rasteriser names them.
    [[nodiscard]] core_raster::rasterizer::RasterSettings raster_settings() const;

    // Boundaries − 1, 0 without boundaries (saturating at the largest u32).
    [[nodiscard]] std::uint32_t layer_count() const;
    // Boundary i + 1 minus boundary i, when both exist.
    [[nodiscard]] std::optional<float> thickness_of_layer(std::uint32_t index) const;
    // The greatest layer step, 0 with fewer than two boundaries; NaN steps are passed over.
    [[nodiscard]] float largest_step_mm() const;

    // Exposure of layer `index` counted from 0 at the plate: bottom exposure, then the
    // transition ramp, then the normal exposure or the last matching band, corrected
    // for the layer's thickness.
    [[nodiscard]] float exposure_of_layer_s(std::uint32_t index) const;
    // The one normal exposure a header states: corrected for the largest step.
    [[nodiscard]] float header_exposure_s() const;
    // The one layer height a header states, rounded to micrometres.
    [[nodiscard]] float nominal_height_mm() const;
    // Whether the file must carry per-layer settings.
    [[nodiscard]] bool varies_by_layer() const;
    // Estimated print time in whole seconds, saturating.
    [[nodiscard]] std::uint32_t print_time_s() const;
    // "2024-03-09 07:05:02", in UTC.
    [[nodiscard]] std::string created_utc() const;
};

// "YYYY-MM-DD hh:mm:ss" of a time in seconds since 1970-01-01 UTC (proleptic
// Gregorian; the year padded to at least four digits).
[[nodiscard]] std::string utc_text(std::uint64_t seconds);

}  // namespace core_format::job
