#pragma once
// The writer of the Photon Workshop family: one layout under 17 extensions (the
// flavours) in three revisions (file versions 1, 516 and 517).
//
// `begin` writes everything up to the layer data, with zero layer rows and a volume
// of 0; `push` appends one layer's bytes; `finish` writes the layer rows and the
// HEADER table again with the measured volume, then flushes.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_format/writer.hpp"
#include "format_anycubic/rle.hpp"
#include "format_anycubic/tables.hpp"
#include "printer_profiles/printer.hpp"

namespace format_anycubic::writer {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_format::ser::WriteSeek;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::PhotonRevision;

// One of the 17 extensions. Its index (0 to 16, the order of `AnycubicExtension`)
// implies a revision and picks the version code of the MACHINE table; nothing else
// depends on it.
struct AnycubicFlavour {
    AnycubicExtension extension = AnycubicExtension::Pwmx;

    // The flavour of an extension without its dot, ASCII case-insensitively; none
    // for any other text ("ctb", "pwmx.").
    [[nodiscard]] static std::optional<AnycubicFlavour> of_extension(std::string_view extension);

    [[nodiscard]] std::uint8_t index() const { return static_cast<std::uint8_t>(extension); }
    // The extension in lower case, without the dot.
    [[nodiscard]] std::string_view word() const;
    // The revision the printers of this extension read.
    [[nodiscard]] PhotonRevision implied_revision() const;
    // The version code of the MACHINE table: 1, 516 or 517.
    [[nodiscard]] std::uint32_t machine_version_code() const;

    friend bool operator==(const AnycubicFlavour&, const AnycubicFlavour&) = default;
};

// Every flavour in index order.
[[nodiscard]] std::array<AnycubicFlavour, 17> all_flavours();

// The layer sink of one file.
class AnycubicSink : public core_format::writer::DefaultEncode<rle::EncodedLayer> {
public:
    using Encoded = rle::EncodedLayer;

    // Appends layer i (the number of layers held): `LayerCountMismatch` past the
    // job's N layers, `ResolutionMismatch` for a layer not of the panel's size, and
    // the 4 GiB error when its offset or end would pass what 32-bit offsets address.
    std::expected<void, FormatError> push(Encoded layer);
    // Stores the volume, checks that N layers came, writes the layer rows and the
    // HEADER table again and flushes. Consumes the sink.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

    [[nodiscard]] const tables::Layout& layout() const { return layout_; }

private:
    friend struct AnycubicWriter;

    // One layer row as the LAYERDEF table holds it (the reserved last u32 is 0).
    struct Row {
        std::uint32_t data_offset = 0;
        std::uint32_t data_length = 0;
        float lift_distance_mm = 0.0F;
        float lift_speed_mm_s = 0.0F;
        float exposure_s = 0.0F;
        float layer_height_mm = 0.0F;
        std::uint32_t lit_pixels = 0;
    };

    AnycubicSink(PrintJob job, std::unique_ptr<WriteSeek> out, tables::Layout layout);

    PrintJob job_;
    std::unique_ptr<WriteSeek> out_;
    tables::Layout layout_;
    core_format::writer::LayerCounter counter_;
    std::vector<Row> rows_;
};

struct AnycubicWriter {
    using Sink = AnycubicSink;

    PhotonRevision revision = PhotonRevision::V516;
    AnycubicFlavour flavour{};

    // The writer of a printer's output format (its extension and revision).
    [[nodiscard]] static AnycubicWriter for_output(const printer_profiles::printer::OutputFormat& output);

    // Validates the job, then writes the head of the file up to the layer data. A
    // revision or flavour outside its enumeration is refused with
    // `UnsupportedVersion` before anything is written.
    [[nodiscard]] std::expected<AnycubicSink, FormatError> begin(const PrintJob& job,
                                                                 std::unique_ptr<WriteSeek> out) const;
};

static_assert(core_format::writer::SlicedFileWriter<AnycubicWriter>);
static_assert(core_format::writer::LayerSink<AnycubicSink>);

}  // namespace format_anycubic::writer
