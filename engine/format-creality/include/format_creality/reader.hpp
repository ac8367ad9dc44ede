#pragma once
// Opening a CXDLP file of any version: bytes 13 and 14 reading 00 04 select the
// version 4 layout, anything else the version 2 and 3 one. The opened file keeps the
// stream and decodes single layers with its version's decoder.

#include <cstdint>
#include <expected>
#include <memory>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_raster/runs.hpp"

namespace format_creality::reader {

using core_format::error::FormatError;

class CxdlpFile final : public core_format::reader::OpenFile {
public:
    CxdlpFile(core_format::de::Reads in, core_format::reader::SlicedFile file)
        : in_(std::move(in)), file_(std::move(file)) {}

    [[nodiscard]] const core_format::reader::SlicedFile& file() const override { return file_; }
    // `NoSuchLayer` at or past the layer count; else the layer's segments (versions
    // 2 and 3) or RLE7 data (version 4) decoded over the file's panel.
    std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) override;

private:
    core_format::de::Reads in_;
    core_format::reader::SlicedFile file_;
};

// The family's reader.
struct CxdlpReader {
    using Opened = CxdlpFile;
    [[nodiscard]] std::expected<CxdlpFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in) const;
};

static_assert(core_format::reader::SlicedFileReader<CxdlpReader>);

// `CxdlpReader{}.open`, as the drivers' opened-file interface.
[[nodiscard]] std::expected<std::unique_ptr<core_format::reader::OpenFile>, FormatError> open(
    std::unique_ptr<core_format::de::ReadSeek> in);

}  // namespace format_creality::reader
