#pragma once
// The tables of a Photon Workshop file and where they lie.
//
//   0            "ANYCUBIC", 4 zero bytes, u32 file version, u32 table count
//   20           address table: HEADER, software, PREVIEW, grey palette, LAYERDEF,
//                EXTRA, MACHINE (516+), layer data, MODEL (517); absent tables are 0
//   H            HEADER: name, u32 body length, body (80, 84 or 92 bytes)
//   H + 16 + A   PREVIEW: 224 × 168 RGB565 pixels, 75292 bytes in all
//                grey palette block (516+), 28 bytes
//                LAYERDEF: name, u32 32N + 4, u32 N, N rows of 32 bytes
//   L + 20       EXTRA (516+), MACHINE (516+), software block (517), MODEL (517)
//                layer data, one layer after another
//
// with L the LAYERDEF offset + 32N. All numbers little-endian, offsets absolute and
// 32 bits wide. A named table starts with a 12-byte name field (ASCII, zero-filled).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "printer_profiles/printer.hpp"

namespace format_anycubic::writer {
struct AnycubicFlavour;
}

namespace format_anycubic::tables {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_format::ser::Fields;
using printer_profiles::printer::PhotonRevision;

inline constexpr std::string_view MAGIC = "ANYCUBIC";
inline constexpr std::size_t NAME_WIDTH = 12;

inline constexpr std::uint32_t PREVIEW_WIDTH = 224;
inline constexpr std::uint32_t PREVIEW_HEIGHT = 168;
// Name, length, width, "x", height and the RGB565 pixels.
inline constexpr std::uint32_t PREVIEW_LENGTH = 75292;
inline constexpr std::uint32_t GREY_PALETTE_LENGTH = 28;
// LAYERDEF before its rows: name, length, count.
inline constexpr std::uint32_t LAYER_TABLE_HEAD = 20;
inline constexpr std::uint32_t LAYER_ROW = 32;
inline constexpr std::uint32_t EXTRA_LENGTH = 72;
inline constexpr std::uint32_t MACHINE_LENGTH = 156;
inline constexpr std::uint32_t SOFTWARE_LENGTH = 164;
inline constexpr std::uint32_t MODEL_LENGTH = 48;

// The file version of a revision: 1, 516, 517.
[[nodiscard]] std::uint32_t file_version(PhotonRevision revision);
// The revision of a file version, none for any other number.
[[nodiscard]] std::optional<PhotonRevision> revision_of_version(std::uint32_t version);
// The table count field: 4, 8, 9.
[[nodiscard]] std::uint32_t table_count(PhotonRevision revision);
// Entries of the address table: 7, 8, 9.
[[nodiscard]] std::uint32_t address_entries(PhotonRevision revision);
// The HEADER body length A: 80, 84, 92.
[[nodiscard]] std::uint32_t header_body_length(PhotonRevision revision);
// Whether the revision has the grey palette, EXTRA and MACHINE tables (516 and 517).
[[nodiscard]] bool has_machine(PhotonRevision revision);
// Whether the revision has the software block and the MODEL table (517).
[[nodiscard]] bool has_model(PhotonRevision revision);

// Where every table of a file of N layers lies. Tables a revision lacks are at 0.
struct Layout {
    PhotonRevision revision = PhotonRevision::V1;
    std::uint32_t layers = 0;
    std::uint32_t header = 0;
    std::uint32_t preview = 0;
    std::uint32_t grey_palette = 0;
    std::uint32_t layer_table = 0;
    std::uint32_t extra = 0;
    std::uint32_t machine = 0;
    std::uint32_t software = 0;
    std::uint32_t model = 0;
    // Start of the first layer's data.
    std::uint32_t layer_data = 0;

    // The offsets for `layers` layers, computed in 64 bits; a table (or the start of
    // the layer data) that would lie past what 32-bit offsets address fails with
    // `core_format::error::past_32bit_offsets()`.
    [[nodiscard]] static std::expected<Layout, FormatError> of(PhotonRevision revision, std::uint32_t layers);

    // The address table's values in file order (7, 8 or 9 of them; unused ones 0).
    [[nodiscard]] std::array<std::uint32_t, 9> address_table() const;
    [[nodiscard]] std::uint32_t address_count() const { return address_entries(revision); }

    friend bool operator==(const Layout&, const Layout&) = default;
};

// Values derived from the job the way the ChiTu kinds derive them.
// The printer's `machine_name` when present, else its `name`.
[[nodiscard]] std::string_view machine_name(const PrintJob& job);
// 0 when the resin rests instead of waiting with the light off, else its light-off delay.
[[nodiscard]] float light_off_s(const PrintJob& job);
// The resin cost of the job's volume: price × litres or × kilograms as the price is
// quoted; 0 unless the price is above 0.
[[nodiscard]] float resin_cost(const PrintJob& job);
// The first character of a text as one UTF-16 code unit (the high surrogate past
// U+FFFF; U+FFFD for bytes that are not UTF-8), 0 for an empty text.
[[nodiscard]] std::uint16_t first_utf16_unit(std::string_view text);

// The HEADER table (name, A, body) for the job as it stands: volume, weight and cost
// come from the job's `volume_mm3`.
std::expected<void, FormatError> write_header(Fields& out, const PrintJob& job, PhotonRevision revision);
// The currency field: the first character as a UTF-16 unit, then a zero u16.
std::expected<void, FormatError> write_currency(Fields& out, std::string_view currency);
// The HEADER body after offset 80: nothing (1), a zero u32 (516), or two zero u16 and
// two zero u32 (517).
std::expected<void, FormatError> write_header_tail(Fields& out, PhotonRevision revision);
// The PREVIEW table: the job's picture fitted to 224 × 168 on black, or black.
std::expected<void, FormatError> write_preview(Fields& out, const PrintJob& job);
// The grey palette block of 516 and 517.
std::expected<void, FormatError> write_grey_palette(Fields& out);
// The blocks after the layer table: nothing (1); EXTRA and MACHINE (516); EXTRA,
// MACHINE, the software block and MODEL (517).
std::expected<void, FormatError> write_back(Fields& out, const PrintJob& job, const writer::AnycubicFlavour& flavour,
                                            PhotonRevision revision);

}  // namespace format_anycubic::tables
