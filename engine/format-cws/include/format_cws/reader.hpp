#pragma once
// Reading a CWS archive: the settings text, the G-code and the layer images found by
// name, into the header facts and the layer index; the opened file decodes layers.
//
// Layer heights and exposures come from the G-code blocks (the running sum of the
// moves after each layer, and its light-on delay); a layer without a block sits at
// (i + 1) × the thickness with the normal exposure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_format/zip.hpp"
#include "core_raster/runs.hpp"

namespace format_cws::reader {

using core_format::error::FormatError;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;

// The family's short name.
inline constexpr std::string_view FORMAT = "cws";
// The most pixels a panel may have (2^28).
inline constexpr std::uint64_t MAX_PANEL_PIXELS = 268435456;

// The error to report for an error of the ZIP reader: the stream's failure is `Io`;
// anything else means the stream is not a readable archive: `NotThisFormat` ("cws", 0).
[[nodiscard]] FormatError archive(const core_format::zip::ZipError& e);

// The whole entry of exactly this name (at most 256 MiB, `core_format::de::read_entry`).
// No such entry is `Missing` ("the archive entry {name}"); other failures as `archive`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FormatError> entry_bytes(core_format::zip::ZipReader& zip,
                                                                               std::string_view name);

// The sort key of an entry name: how many ASCII digits it holds, and those digits in
// order. Comparing keys puts quorvel9.png before quorvel10.png.
struct NaturalKey {
    std::size_t digits = 0;
    std::string text;

    friend auto operator<=>(const NaturalKey&, const NaturalKey&) = default;
};
[[nodiscard]] NaturalKey natural(std::string_view name);

// The layer images in layer order: the entries at the archive's root whose names end
// in ".png" (any letter case), stably sorted by `natural`.
[[nodiscard]] std::expected<std::vector<std::string>, FormatError> layer_names(
    const core_format::zip::ZipReader& zip);

// An opened CWS file: its header facts, the archive and the sorted layer image names.
class CwsFile final : public core_format::reader::OpenFile {
public:
    [[nodiscard]] const SlicedFile& file() const override { return file_; }
    // The image of layer `index`, decoded as a grey PNG into runs over the header's
    // panel (the runs need not cover it; the caller checks). `NoSuchLayer` past the
    // last layer; the errors of `entry_bytes` and of the PNG decoder.
    std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) override;
    [[nodiscard]] const std::vector<std::string>& layer_names() const { return names_; }

private:
    friend std::expected<CwsFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> stream);
    CwsFile(core_format::zip::ZipReader zip, SlicedFile file, std::vector<std::string> names)
        : zip_(std::move(zip)), file_(std::move(file)), names_(std::move(names)) {}

    core_format::zip::ZipReader zip_;
    SlicedFile file_;
    std::vector<std::string> names_;
};

// Opens a CWS archive: reads "slice.conf" (required), the first ".gcode" entry (if
// any) and the entry list, and, when the settings lack `xres` or `yres`, the first
// image's PNG header. Reads no other image.
[[nodiscard]] std::expected<CwsFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> stream);

struct CwsReader {
    using Opened = CwsFile;
    [[nodiscard]] std::expected<CwsFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> stream) const {
        return reader::open(std::move(stream));
    }
};

static_assert(core_format::reader::SlicedFileReader<CwsReader>);

}  // namespace format_cws::reader
