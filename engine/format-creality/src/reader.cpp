/*
 * Opens a file by looking at its version number, rewinding, and handing the stream to the version
 * 4 reader or, for everything else, to the version 3 one. The opened file keeps the stream and the
 * facts read, and each layer request picks the decoder again by the stored version.
 */
#include "format_creality/reader.hpp"

#include "format_creality/v3/reader.hpp"
#include "format_creality/v4/reader.hpp"

namespace format_creality::reader {

using core_format::de::Reads;

namespace {

// Whether bytes 13 and 14 read 00 04; the position is back at 0 afterwards.
std::expected<bool, FormatError> is_version_4(Reads& in) {
    const auto length = in.length();
    if (!length) return std::unexpected(length.error());
    bool v4 = false;
    // The version ends at byte 15: 4 length bytes, 9 magic bytes and 2 for itself. A shorter file
    // counts as not version 4, so the other reader reports what is wrong with it.
    if (*length >= 15) {
        if (auto r = in.seek_to(13); !r) return std::unexpected(r.error());
        const auto version = in.u16_be();
        if (!version) return std::unexpected(version.error());
        v4 = *version == 4;
    }
    if (auto r = in.seek_to(0); !r) return std::unexpected(r.error());
    return v4;
}

}  // namespace

std::expected<core_raster::runs::LayerRuns, FormatError> CxdlpFile::layer(std::uint32_t index) {
    // The index must be checked first, because the vector's operator[] does not check it.
    if (auto r = core_format::reader::check_layer_index(index, file_.layer_count()); !r) {
        return std::unexpected(r.error());
    }
    const auto& entry = file_.layers[index];
    if (file_.version == 4U) return v4::reader::read_layer(in_, file_, entry);
    return v3::reader::read_layer(in_, file_, entry);
}

std::expected<CxdlpFile, FormatError> CxdlpReader::open(std::unique_ptr<core_format::de::ReadSeek> stream) const {
    Reads in(std::move(stream));
    const auto v4 = is_version_4(in);
    if (!v4) return std::unexpected(v4.error());
    auto file = *v4 ? v4::reader::read_file(in) : v3::reader::read_file(in);
    if (!file) return std::unexpected(file.error());
    // The stream moves into the result only now, as `read_file` worked on it by reference.
    return CxdlpFile(std::move(in), std::move(*file));
}

std::expected<std::unique_ptr<core_format::reader::OpenFile>, FormatError> open(
    std::unique_ptr<core_format::de::ReadSeek> in) {
    auto opened = CxdlpReader{}.open(std::move(in));
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<CxdlpFile>(std::move(*opened));
}

}  // namespace format_creality::reader
