#pragma once
// Reading CXDLP version 4 files: the header facts, the print parameters' exposures
// and volume, the layer table, and the decoding of one layer's RLE7 data. The CRC is
// not checked.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_raster/runs.hpp"

namespace format_creality::v4::reader {

using core_format::error::FormatError;

// The same length-prefixed text as version 3's (`v3::reader::read_text`).
[[nodiscard]] std::expected<std::optional<std::string>, FormatError> read_text(core_format::de::Reads& in);

// The `count` rows of the layer table at `table_offset` in a file of `file_length`
// bytes. More rows than the file could hold fail with `ImpossibleCount` ("layer
// table rows") before anything is read or allocated; a row past the end, or a layer
// record past the end, with `AddressPastEnd`; a record shorter than its 44-byte
// motion block with `Missing`. Each entry points past the motion block, at the RLE7
// data.
[[nodiscard]] std::expected<std::vector<core_format::reader::LayerEntry>, FormatError> read_table(
    core_format::de::Reads& in, std::uint64_t table_offset, std::uint32_t count, std::uint64_t file_length);

// Reads a version 4 file from its start: the magic, the version (4, else
// `UnsupportedVersion`), the model code as the machine name, the panel (refused with
// `PanelTooLarge` past 268435456 pixels), the build size as the display size, layer
// height, bottom layers, print time, a plain layer data key (`Encoding` when the
// data is encrypted), exposures and volume, and the layer table.
[[nodiscard]] std::expected<core_format::reader::SlicedFile, FormatError> read_file(core_format::de::Reads& in);

// Decodes one layer of an opened version 4 file: its `length` bytes at its `offset`,
// as RLE7 runs laid over the file's panel (merged, cut at the panel's end and padded
// with dark pixels up to it).
[[nodiscard]] std::expected<core_raster::runs::LayerRuns, FormatError> read_layer(
    core_format::de::Reads& in, const core_format::reader::SlicedFile& file, const core_format::reader::LayerEntry& entry);

}  // namespace format_creality::v4::reader
