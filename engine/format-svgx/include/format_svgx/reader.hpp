#pragma once
// Reading SVGX files: the header facts from the print parameters, one layer entry per
// layer group, and the layer decoder, which turns a group's path back into contours
// and rasterises them with hard edges over the panel the document states (the
// outlines lie on pixel corners, so pixel centres decide exactly).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_raster/rastered.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_raster/runs.hpp"
#include "core_slicer/contour.hpp"
#include "format_svgx/index.hpp"

namespace format_svgx::reader {

using core_format::error::FormatError;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;

// The family's short name in `SlicedFile::format`.
inline constexpr std::string_view FORMAT = "svgx";

// The largest panel a document may state, in pixels.
inline constexpr std::uint64_t PANEL_LIMIT = 268435456;
// The most pixels a side of that panel may have. Drawing a layer walks every row its
// outlines span, whatever the document's size, so a few bytes of path over a
// 1 x 2^28 panel would cost minutes; the widest panels have about 16 000 pixels.
inline constexpr std::uint32_t SIDE_LIMIT = 65536;

// The panel a document states.
struct Panel {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    // Millimetres per pixel: displaywidth / resolutionx, displayheight / resolutiony.
    float pitch_x_mm = 0.0F;
    float pitch_y_mm = 0.0F;

    // The settings its layers are read back with: this panel, hard edges, no shading,
    // no blur, no mirroring.
    [[nodiscard]] core_raster::rasterizer::RasterSettings raster_settings() const;
    friend bool operator==(const Panel&, const Panel&) = default;
};

// The panel from the print parameter text: `resolutionx`, `resolutiony`,
// `displaywidth`, `displayheight` in this order must each be present, a number and
// above 0, else `Missing` ("the document's {name}"); the resolutions are taken as
// u32 (fraction dropped, saturating), neither may pass 65536 and their product must
// not pass 2^28 (`PanelTooLarge`).
[[nodiscard]] std::expected<Panel, FormatError> panel_of(std::string_view params);

// The contours of one layer group's text, in mm from the panel's top-left corner:
// the path data after every `d="`, split at ASCII white space; "M", "Z" and "z" end a
// polyline, "L", "l" and "m" are skipped, other tokens are numbers taken in x, y
// pairs (a token that is no number is dropped, and so is an x left waiting by it or
// by a command). Polylines of fewer than 3 points or of zero or NaN area are
// dropped; a negative area makes a hole.
[[nodiscard]] std::vector<core_slicer::contour::Contour> contours_of(std::string_view group, const Panel& panel);

// The runs of a rasterised layer.
[[nodiscard]] core_raster::runs::LayerRuns runs_of(const core_raster::rastered::Rastered& layer);

// A group's text decoded into runs: `contours_of`, the scanline rasteriser with the
// panel's settings, `runs_of`; a rasteriser error becomes `Encoding` ("a layer",
// its message).
[[nodiscard]] std::expected<core_raster::runs::LayerRuns, FormatError> decode_group(std::string_view group,
                                                                                    const Panel& panel);

// The header facts and layer entries from a scanned document's print parameters and
// groups: missing or unreadable timing attributes take their defaults (0, or the
// normal exposure for the bottom one). A group longer than its u32 length field
// fails with `core_format::error::past_32bit_offsets()`.
[[nodiscard]] std::expected<SlicedFile, FormatError> facts_of(std::string_view params, const Panel& panel,
                                                              std::span<const index::Group> groups);

// An opened SVGX file: its header facts and index, the panel its layers are drawn
// on, and the stream they are read from.
class SvgxFile final : public core_format::reader::OpenFile {
public:
    SvgxFile(SlicedFile file, Panel panel, core_format::de::Reads reads)
        : file_(std::move(file)), panel_(panel), reads_(std::move(reads)) {}

    [[nodiscard]] const SlicedFile& file() const override { return file_; }
    [[nodiscard]] const Panel& panel() const { return panel_; }
    // The layer's group read from the file and decoded (`decode_group`); `NoSuchLayer`
    // past the last layer, `Io` when the stream fails.
    std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) override;

private:
    SlicedFile file_;
    Panel panel_;
    core_format::de::Reads reads_;
};

// Reads the header, scans the document and builds the facts and the layer index (no
// layer is decoded): `NotThisFormat` ("svgx", 0) unless the first 16 bytes begin
// with "DLP-II"; `AddressPastEnd` when the document offset field or the document
// offset lies past the end, or the offset is below 28; then the failures of
// `index::scan` and `panel_of`.
[[nodiscard]] std::expected<SvgxFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in);

// The reader as the drivers dispatch to it.
struct SvgxReader {
    using Opened = SvgxFile;
    [[nodiscard]] std::expected<SvgxFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in) const {
        return reader::open(std::move(in));
    }
};

static_assert(core_format::reader::SlicedFileReader<SvgxReader>);

}  // namespace format_svgx::reader
