#pragma once
// The blocks of a CXDLP version 4 file, all little-endian but for the magic, the
// version and the model code's length: the header (100 + model code bytes), the
// body after it (two RGB15 preview records, the 68-byte print parameters and the
// 76-byte extra parameters), the 40-byte layer table rows and the 44-byte motion
// block in front of each layer's RLE7 data. Every offset is an absolute file offset.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"

namespace format_creality::v4::blocks {

using core_format::error::FormatError;

// Preview sizes in pixels (square).
inline constexpr std::uint32_t SMALL_PREVIEW = 120;
inline constexpr std::uint32_t LARGE_PREVIEW = 300;
inline constexpr std::uint32_t PRINT_PARAMETERS_SIZE = 68;
inline constexpr std::uint32_t EXTRA_PARAMETERS_SIZE = 76;
inline constexpr std::uint32_t ROW_SIZE = 40;
inline constexpr std::uint32_t MOTION_SIZE = 44;
// The header's size without the model code.
inline constexpr std::uint32_t HEADER_BASE = 100;

// One written layer, as its table row states it.
struct LayerRow {
    float z_mm = 0.0F;
    float exposure_s = 0.0F;
    float light_off_s = 0.0F;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t area = 0;

    friend bool operator==(const LayerRow&, const LayerRow&) = default;
};

// Where the body's blocks start, and the layer table right after them.
struct BodyOffsets {
    std::uint32_t small_preview = 0;
    std::uint32_t large_preview = 0;
    std::uint32_t print_parameters = 0;
    std::uint32_t extra_parameters = 0;
    std::uint32_t layer_table = 0;

    friend bool operator==(const BodyOffsets&, const BodyOffsets&) = default;
};

// The header's size: 100 + the model code's length.
[[nodiscard]] std::uint64_t header_size(std::string_view model_code);

// The light-off delay every field states: the resin's delay in "light-off" mode, 0
// in "rest" mode.
[[nodiscard]] float light_off_s(const core_format::job::PrintJob& job);

// One preview record at the stream's position: the job's preview fitted to
// width × height on black (all black without one), as a 32-byte record header and
// RGB15 runs. Returns the record's offset.
std::expected<std::uint32_t, FormatError> write_preview(core_format::ser::Fields& out,
                                                        const core_format::job::PrintJob& job, std::uint32_t width,
                                                        std::uint32_t height);

// The body: small and large preview records, print parameters (volume, weight and
// cost from the job's `volume_mm3`), extra parameters. `out` writes to a stream whose
// position is the file offset of the body's first byte, so the returned offsets
// (the last one: where the layer table starts) are file offsets.
std::expected<BodyOffsets, FormatError> write_body(core_format::ser::Fields& out, const core_format::job::PrintJob& job);

// The header at offset 0, for a file whose body and table are at `offsets`.
std::expected<void, FormatError> write_header(core_format::ser::Fields& out, const core_format::job::PrintJob& job,
                                              std::string_view model_code, const BodyOffsets& offsets);

// One 40-byte layer table row.
std::expected<void, FormatError> write_row(core_format::ser::Fields& out, const LayerRow& row);

// The 44-byte motion block in front of layer `index`'s data: bottom values below the
// resin's bottom layer count, normal ones above.
std::expected<void, FormatError> write_motion(core_format::ser::Fields& out, const core_format::job::PrintJob& job,
                                              std::uint32_t index);

}  // namespace format_creality::v4::blocks
