#pragma once
// Reading the Photon Workshop family: the header facts, the layer index of the
// LAYERDEF table and the machine name, and the opened file that decodes layers.
//
// Every position and count taken from a file is checked against the file's length in
// 64-bit arithmetic before anything is sought or allocated, so a damaged or hostile
// file fails with a `FormatError` and never asks for more memory than it has bytes.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_raster/runs.hpp"
#include "printer_profiles/printer.hpp"

namespace format_anycubic::reader {

using core_format::de::ReadSeek;
using core_format::de::Reads;
using core_format::error::FormatError;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;
using printer_profiles::printer::PhotonRevision;

// The family's short name, whatever the extension.
inline constexpr std::string_view FORMAT = "pwmx";
// The most pixels a panel stated in a header may have (2^28).
inline constexpr std::uint64_t MAX_PANEL_PIXELS = 268435456;

// The LAYERDEF rows of `count` layers from the table at `table_offset` (its name
// field): `ImpossibleCount` ("layer table rows") when the file is shorter than
// count × 32 bytes, `AddressPastEnd` for a row starting past the end. Each entry's
// `z_mm` is the running sum of the layer heights up to it.
[[nodiscard]] std::expected<std::vector<LayerEntry>, FormatError> read_table(Reads& reads,
                                                                             std::uint64_t table_offset,
                                                                             std::uint32_t count);

// The machine name of the MACHINE table that the address table's entry at 44 points
// to; none without a MACHINE table (`has_machine` false, or an entry of 0) or for an
// empty name.
[[nodiscard]] std::expected<std::optional<std::string>, FormatError> read_machine_name(Reads& reads,
                                                                                       bool has_machine);

// The header bottom layer count, a float in the file: truncated, negative and NaN as
// 0, saturating at 4294967295.
[[nodiscard]] std::uint32_t whole_count(float value);

// An opened file: its header facts and layer index, and the stream to decode layers
// from.
class AnycubicFile final : public core_format::reader::OpenFile {
public:
    [[nodiscard]] const SlicedFile& file() const override { return file_; }
    [[nodiscard]] PhotonRevision revision() const { return revision_; }
    // The layer's bytes at its data offset, decoded into runs over the stated panel
    // (the runs need not cover it exactly; the caller checks). `NoSuchLayer` past
    // the last layer.
    std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) override;

private:
    friend std::expected<AnycubicFile, FormatError> open(std::unique_ptr<ReadSeek> stream);
    AnycubicFile(Reads reads, SlicedFile file, PhotonRevision revision)
        : reads_(std::move(reads)), file_(std::move(file)), revision_(revision) {}

    Reads reads_;
    SlicedFile file_;
    PhotonRevision revision_;
};

// Opens a file of the family: "ANYCUBIC" at 0 (else `NotThisFormat` with the u32
// found there), version 1, 516 or 517 (else `UnsupportedVersion`), the HEADER facts,
// the layer index and the machine name. Reads no layer data.
[[nodiscard]] std::expected<AnycubicFile, FormatError> open(std::unique_ptr<ReadSeek> stream);

struct AnycubicReader {
    using Opened = AnycubicFile;
    [[nodiscard]] std::expected<AnycubicFile, FormatError> open(std::unique_ptr<ReadSeek> stream) const {
        return reader::open(std::move(stream));
    }
};

static_assert(core_format::reader::SlicedFileReader<AnycubicReader>);

}  // namespace format_anycubic::reader
