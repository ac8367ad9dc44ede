#pragma once
// What both CXDLP versions share: the magic, the model code that names the printer
// in the header, the check of the magic on reading, and the in-memory building of a
// block before it is written.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/ser.hpp"
#include "printer_profiles/printer.hpp"

namespace format_creality::family {

using core_format::error::FormatError;

// The family's short name, in `SlicedFile::format` and in errors.
inline constexpr std::string_view FORMAT = "cxdlp";

// The first 13 bytes of every CXDLP file: the magic's length (u32 BE 9) and the
// magic with its zero byte. Version 3 files end with them again.
inline constexpr std::array<std::uint8_t, 13> MAGIC = {0x00, 0x00, 0x00, 0x09, 'C', 'X', 'S', 'W',
                                                       '3',  'D',  'V',  '2',  0x00};

// What `Missing` names when the printer's name holds no model code.
inline constexpr std::string_view MISSING_MODEL = "a CL or CT model code in the machine name, as in Halot One CL-60";

// The model code in a machine name: the first "CL" or "CT" (capitals, on character
// boundaries, not in the last two bytes) followed by an optional hyphen and at least
// one digit, written as the letters, a hyphen, the digits and one ASCII letter right
// after them when there is one. "Halot One CL-60" → CL-60, "CL925" → CL-925,
// "CT133 Pro" → CT-133, "CL-89L" → CL-89L; "Printer CL" has none.
[[nodiscard]] std::optional<std::string> model_code(std::string_view machine_name);

// The model code of a printer: from its `machine_name` when it has one, else from
// its `name`.
[[nodiscard]] std::optional<std::string> model_code_of(const printer_profiles::printer::PrinterProfile& printer);

// Runs `write` over a fresh, empty in-memory stream and returns what it wrote.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FormatError> block_at(
    const std::function<std::expected<void, FormatError>(core_format::ser::Fields&)>& write);

// Reads and checks the 13 magic bytes at the cursor: `NotThisFormat` with the first
// four bytes (big-endian) when they are not 00 00 00 09, or with the first four of
// the next nine when those do not start with "CXSW3D"; then reads and returns the
// version (u16 BE at byte 13).
[[nodiscard]] std::expected<std::uint16_t, FormatError> read_magic(core_format::de::Reads& in);

}  // namespace format_creality::family
