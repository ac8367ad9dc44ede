#pragma once
// Opening any sliced file: which reader family takes it (by the file name's extension,
// else by its first bytes), the family's reader over a stream, and the opened file
// that decodes single layers whatever its family.
//
// Recognising by content (`sniff`) reads up to 16 bytes from offset 0 and tests, in
// this order:
//   "ANYCUBIC" at 0                                     Anycubic
//   "PK" at 0, a ZIP archive: an entry "run.gcode"      zipped G-code
//                             else an entry "slice.conf" CWS
//                             else (or unreadable)       SL1
//   "DLP-II" at 0                                       SVGX
//   "CXSW3D" at 4                                       CXDLP
//   07 00 00 00 "DLP" 00 at 4                           GOO
//   u32 LE at 0 = 0x12FD0019, 0x12FD0086, 0x12FD0106    ChiTu (CTB, CBDDLP, PHOTON)
// Anything else is `UnknownContainer` "no reader recognises this file".

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "core_base/stream.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_pipeline/error.hpp"
#include "core_raster/runs.hpp"
#include "format_anycubic/reader.hpp"
#include "format_chitu/reader.hpp"
#include "format_creality/reader.hpp"
#include "format_cws/reader.hpp"
#include "format_gcode_zip/reader.hpp"
#include "format_goo/reader.hpp"
#include "format_sl1/reader.hpp"
#include "format_svgx/reader.hpp"

namespace core_pipeline::read {

using core_format::error::FormatError;

// How many bytes recognising a file by its content looks at.
inline constexpr std::size_t SNIFF_BYTES = 16;

class Opened;

// A reader family. `photon` belongs to ChiTu alone: the file was named ".photon", so
// a 0x12FD0019 file reports the format "photon" instead of "cbddlp".
struct Family {
    enum class Kind : std::uint8_t { ChiTu, Goo, Anycubic, Sl1, GcodeZip, Cxdlp, Svgx, Cws };

    Kind kind = Kind::ChiTu;
    bool photon = false;

    [[nodiscard]] static constexpr Family chitu(bool photon = false) { return {Kind::ChiTu, photon}; }
    [[nodiscard]] static constexpr Family of(Kind kind) { return {kind, false}; }

    // Opens `in` with the family's reader: the header facts and the layer index, no
    // layer data. The reader's own errors.
    [[nodiscard]] std::expected<Opened, FormatError> open_from(std::unique_ptr<core_base::stream::ReadSeek> in) const;

    friend constexpr bool operator==(const Family&, const Family&) = default;
};

// The family that claims a file name (only the last component counts; the file is
// never opened): the extension after the last dot, read as UTF-8 with invalid bytes
// replaced and lower-cased. "ctb" and "cbddlp" ChiTu, "photon" ChiTu as PHOTON, "goo",
// "sl1" and "sl1s" SL1, "zip" zipped G-code, "cxdlp", "svgx", "cws", any Anycubic
// extension Anycubic. None for any other extension, and when there is none: the
// component is "." or "..", has no dot, or its only dot is its first character.
[[nodiscard]] std::optional<Family> claimed_by(const std::filesystem::path& name);

// The family whose magic the first bytes show (table above). Reads from offset 0 and
// seeks back to 0 afterwards. A stream that cannot be read or sought is
// `UnknownContainer` too.
[[nodiscard]] std::expected<Family, FormatError> sniff(core_base::stream::ReadSeek& in);

// An opened file of any family: its header facts and its layer decoder. Owns the
// stream it was opened from.
class Opened final : public core_format::reader::OpenFile {
public:
    using Variant = std::variant<format_chitu::reader::ChituFile, format_goo::reader::GooFile,
                                 format_anycubic::reader::AnycubicFile, format_sl1::reader::Sl1File,
                                 format_gcode_zip::reader::GcodeZipFile, format_creality::reader::CxdlpFile,
                                 format_svgx::reader::SvgxFile, format_cws::reader::CwsFile>;

    Opened(Family family, Variant file) : family_(family), file_(std::move(file)) {}

    [[nodiscard]] Family family() const { return family_; }
    [[nodiscard]] const core_format::reader::SlicedFile& file() const override;
    // Layer `index` decoded by the family's decoder: `NoSuchLayer` at or past the
    // layer count, else the decoder's errors. The runs need not cover the panel.
    std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) override;

    // The family's own opened file.
    [[nodiscard]] const Variant& variant() const { return file_; }

private:
    Family family_;
    Variant file_;
};

// Opens the sliced file at `path`: the family by the extension (`claimed_by`), else by
// the content (`sniff`), then the family's reader through a read buffer. `Read`
// {path, the I/O error} when the file cannot be opened or read; `Open` {path, the
// format error} when it is no sliced file that can be read (no family recognises it,
// or its header does not read).
[[nodiscard]] std::expected<Opened, error::PipelineError> open_file(const std::filesystem::path& path);

}  // namespace core_pipeline::read
