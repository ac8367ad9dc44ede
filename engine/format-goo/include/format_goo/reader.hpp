#pragma once
// Reading GOO files: the header facts, the layer index found by walking the layer
// records from the end of the header, and the layer decoder of the opened file.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_raster/runs.hpp"

namespace format_goo::reader {

using core_format::error::FormatError;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;

// The family's short name in `SlicedFile::format`.
inline constexpr std::string_view FORMAT = "goo";

// "3.0" → 30: digits, one ".", digits (each number may start with "+"), read as the
// first number × 10 + the second. Anything else, or a value past u32, gives none.
[[nodiscard]] std::optional<std::uint32_t> parse_version(std::string_view text);

// The index of `count` layer records starting right after the header: each entry's
// data offset (past the record's 0x55 marker), z, exposure and data length (the size
// field less the checksum and the marker). Fails with `ImpossibleCount` ("layers")
// when the file is shorter than count × 72 bytes, `AddressPastEnd` when a record's z
// and exposure or its size field lie past the end, and `MalformedRun` at the size
// field when it is below 2.
[[nodiscard]] std::expected<std::vector<LayerEntry>, FormatError> walk_layers(core_format::de::Reads& reads,
                                                                              std::uint32_t count);

// An opened GOO file: its header facts and index, and the stream its layers are read
// from.
class GooFile final : public core_format::reader::OpenFile {
public:
    GooFile(SlicedFile file, core_format::de::Reads reads) : file_(std::move(file)), reads_(std::move(reads)) {}

    [[nodiscard]] const SlicedFile& file() const override { return file_; }
    // The layer's data decoded into runs over the header's panel; `NoSuchLayer` past
    // the last layer, `AddressPastEnd` or `ImpossibleCount` when the data lies past
    // the end of the file, `MalformedRun` for data that does not decode.
    std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) override;

private:
    SlicedFile file_;
    core_format::de::Reads reads_;
};

// Reads the header and the whole layer index (no layer data) of a GOO file:
// `AddressPastEnd` (12, length) for a file shorter than the magic, `NotThisFormat`
// ("goo", the u32 at 4) without the magic, `AddressPastEnd` for a header cut short,
// `PanelTooLarge` past 2^28 pixels, then the failures of `walk_layers`.
[[nodiscard]] std::expected<GooFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in);

// The reader as the drivers dispatch to it.
struct GooReader {
    using Opened = GooFile;
    [[nodiscard]] std::expected<GooFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in) const {
        return reader::open(std::move(in));
    }
};

static_assert(core_format::reader::SlicedFileReader<GooReader>);

}  // namespace format_goo::reader
