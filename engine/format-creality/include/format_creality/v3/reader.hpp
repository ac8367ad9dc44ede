#pragma once
// Reading CXDLP version 2 and 3 files: the header facts and the layer index (where
// each layer's segments start and how many bytes they take), and the decoding of
// one layer. The trailer and the CRC are not read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_raster/runs.hpp"

namespace format_creality::v3::reader {

using core_format::error::FormatError;

// A length-prefixed text: a u32 BE byte count (0: no text), then that many bytes of
// which the last (the terminating zero) is dropped; invalid UTF-8 becomes U+FFFD and
// an empty result is no text. A count past the file's end is `ImpossibleCount`.
[[nodiscard]] std::expected<std::optional<std::string>, FormatError> read_text(core_format::de::Reads& in);

// A number stored as UTF-16BE text (u32 BE byte count, then the code units; an odd
// last byte is ignored): unpaired surrogates become U+FFFD, white space is trimmed,
// and a text that does not read as a 32-bit float gives no number (not an error).
[[nodiscard]] std::expected<std::optional<float>, FormatError> read_utf16_number(core_format::de::Reads& in);

// Reads a version 2 or 3 file from its start: the magic, the version (2 or 3, else
// `UnsupportedVersion`), the model code as the machine name, the panel (refused with
// `PanelTooLarge` past 268435456 pixels), the display size and layer height texts,
// the exposures and bottom layer count, the software and resin texts (version 3),
// and every layer's segment bytes. Layer tops are (i + 1) × the layer height.
[[nodiscard]] std::expected<core_format::reader::SlicedFile, FormatError> read_file(core_format::de::Reads& in);

// Decodes one layer of an opened version 2 or 3 file: its `length` bytes at its
// `offset`, as line segments over the file's panel.
[[nodiscard]] std::expected<core_raster::runs::LayerRuns, FormatError> read_layer(
    core_format::de::Reads& in, const core_format::reader::SlicedFile& file, const core_format::reader::LayerEntry& entry);

}  // namespace format_creality::v3::reader
