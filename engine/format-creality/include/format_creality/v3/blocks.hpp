#pragma once
// The fixed blocks of a CXDLP version 3 file: the header with its three RGB565
// previews, the display size and layer height as UTF-16 texts and the print
// settings, and the software block after the layer table. All numbers big-endian but
// for four constants of the software block.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"

namespace format_creality::v3::blocks {

using core_format::error::FormatError;

// Preview sizes in pixels (square).
inline constexpr std::uint32_t SMALL_PREVIEW = 116;
inline constexpr std::uint32_t LARGE_PREVIEW = 290;

// `value` with exactly `places` decimals (the exact binary value rounded to nearest,
// ties to even), then trailing zeros and a trailing point dropped: 192.96 (2) gives
// "192.96", 120 gives "120", 0.05 (3) gives "0.05", 0 gives "0".
[[nodiscard]] std::string decimals(float value, std::uint16_t places);

// A UTF-16BE text field: u32 BE byte count (twice the code units), then the code
// units, each u16 BE; characters above U+FFFF as surrogate pairs.
std::expected<void, FormatError> write_utf16(core_format::ser::Fields& out, std::string_view text);

// `value` rounded half away from zero and saturated into 0 … 65535 (NaN gives 0).
[[nodiscard]] std::uint16_t rounded_u16(float value);

// The job's preview fitted to size × size on black (all black without a preview),
// each pixel one RGB565 u16 BE, row by row from the top-left.
std::expected<void, FormatError> write_preview(core_format::ser::Fields& out, const core_format::job::PrintJob& job,
                                               std::uint32_t size);

// The header block, from the magic to the light power: version 3, the model code,
// layer count and panel size, 64 zero bytes, the small preview and the large one
// twice (each followed by CRLF), display width and height and the nominal layer
// height as texts, then eleven u16 print settings.
std::expected<void, FormatError> write_header(core_format::ser::Fields& out, const core_format::job::PrintJob& job,
                                              std::string_view model_code);

// The software block (45 + the resin name's length bytes): the program's label, the
// resin's name, and fixed values no reader interprets, ending in CRLF.
std::expected<void, FormatError> write_software(core_format::ser::Fields& out, std::string_view resin_name);

}  // namespace format_creality::v3::blocks
