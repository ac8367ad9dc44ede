#pragma once
// The GOO header: a fixed 195477-byte block at the start of the file with the
// program, machine and resin names, two square RGB565 previews, the panel, the
// exposure and wait values, the motion block and the totals block. Every number in a
// GOO file is big-endian.
//
//   0       version text "V3.0" (4) and magic (8)
//   12      software name (32), version (24), creation time (24), machine name (32),
//           machine type (32), resin name (32)
//   188     anti-aliasing, grey and blur levels (u16 each)
//   194     small preview 116 × 116, 0D 0A, large preview 290 × 290, 0D 0A
//   195310  layer count, panel, mirrors, sizes, heights, exposures, waits
//   195377  motion block (69)
//   195446  totals block (31)

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"

namespace format_goo::header {

using core_format::error::FormatError;
using core_format::job::PrintJob;

inline constexpr std::uint64_t HEADER_SIZE = 195477;
// The fixed part of a layer record in front of its data: the 66-byte layer
// definition, the 4-byte data size and the 0x55 start marker.
inline constexpr std::uint64_t LAYER_DEFINITION_SIZE = 66;
inline constexpr std::uint64_t LAYER_DATA_START = 71;

inline constexpr char VERSION_TEXT[] = "V3.0";
inline constexpr std::array<std::uint8_t, 8> MAGIC = {0x07, 0x00, 0x00, 0x00, 0x44, 0x4C, 0x50, 0x00};
// The bytes after the last layer record.
inline constexpr std::array<std::uint8_t, 11> CLOSING = {0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                                                         0x00, 0x44, 0x4C, 0x50, 0x00};
inline constexpr std::array<std::uint8_t, 2> DELIMITER = {0x0D, 0x0A};
inline constexpr std::uint8_t LAYER_DATA_MARKER = 0x55;

inline constexpr std::uint32_t SMALL_PREVIEW_SIDE = 116;
inline constexpr std::uint32_t LARGE_PREVIEW_SIDE = 290;

// Positions of the fields the reader looks at.
inline constexpr std::uint64_t MAGIC_OFFSET = 4;
inline constexpr std::uint64_t SOFTWARE_NAME_OFFSET = 12;
inline constexpr std::uint64_t SOFTWARE_VERSION_OFFSET = 44;
inline constexpr std::uint64_t MACHINE_NAME_OFFSET = 92;
inline constexpr std::uint64_t RESIN_NAME_OFFSET = 156;
inline constexpr std::uint64_t LAYER_COUNT_OFFSET = 195310;
inline constexpr std::uint64_t LAYER_HEIGHT_OFFSET = 195332;
inline constexpr std::uint64_t BOTTOM_EXPOSURE_OFFSET = 195369;
inline constexpr std::uint64_t MOTION_OFFSET = 195377;
inline constexpr std::uint64_t TOTALS_OFFSET = 195446;

inline constexpr std::uint64_t MOTION_SIZE = 69;
inline constexpr std::uint64_t TOTALS_SIZE = 31;

// The largest panel side the u16 panel fields hold.
inline constexpr std::uint32_t MAX_PANEL_SIDE = 65535;

// The wait values every GOO block states: in rest mode the light-off delay is 0 and
// the rest times are the resin's; otherwise the rest times are 0 and the light-off
// delay is the resin's.
struct Waits {
    bool rest_mode = false;
    float light_off_s = 0.0F;
    float before_lift_s = 0.0F;
    float after_lift_s = 0.0F;
    float after_retract_s = 0.0F;
};

[[nodiscard]] Waits waits_of(const PrintJob& job);

// The printer's `machine_name` when it has one, else its `name`.
[[nodiscard]] std::string machine_name(const PrintJob& job);

// `Encoding` { "the header", ... } when a panel side does not fit its u16 field.
[[nodiscard]] std::expected<void, FormatError> check_panel(const PrintJob& job);

// The whole header at the stream's current position (HEADER_SIZE bytes).
std::expected<void, FormatError> write(core_format::ser::Fields& out, const PrintJob& job);

// One side × side preview: the job's picture fitted on black, row by row, each pixel
// a big-endian RGB565 value; without a picture side × side × 2 zero bytes.
std::expected<void, FormatError> write_preview(core_format::ser::Fields& out, const PrintJob& job,
                                               std::uint32_t side);

// The 69-byte motion block: distances, speeds, light powers and the per-layer flag.
std::expected<void, FormatError> write_motion(core_format::ser::Fields& out, const PrintJob& job);

// The 31-byte totals block: print time, volume, weight, cost, price label, the first
// layer record's offset, and the transition layer count.
std::expected<void, FormatError> write_totals(core_format::ser::Fields& out, const PrintJob& job);

}  // namespace format_goo::header
