#pragma once
// The output kind of a sliced file: which writer a plate goes through and which
// sub-kind (revision, member, version or model) that writer writes.
//
// A kind is stored as a kind code and a variant byte:
//
//   code  kind                  variant byte
//   0     CTB                   the revision: 4 or 5
//   1     CBDDLP / PHOTON       0 CBDDLP, 1 PHOTON
//   2     Anycubic              flavour index (0-16, the order of AnycubicExtension) x 3
//                               + revision index (0 v1, 1 v516, 2 v517)
//   3     GOO                   0
//   4     CXDLP                 the version: 3 or 4
//   5     SL1 / SL1S            0 SL1, 1 SL1S
//   6     zipped G-code         0
//   7     SVGX                  0
//   8     CWS                   0
//
// Every output format of a printer profile has exactly one kind and back (`of_output`,
// `output`); the 17 x 3 Anycubic pairs included.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "printer_profiles/printer.hpp"

namespace core_pipeline::format {

enum class Kind : std::uint8_t {
    Ctb = 0,
    Cbddlp = 1,
    Anycubic = 2,
    Goo = 3,
    Cxdlp = 4,
    Sl1 = 5,
    GcodeZip = 6,
    Svgx = 7,
    Cws = 8,
};

class SlicedFormat {
public:
    // GOO.
    constexpr SlicedFormat() = default;

    [[nodiscard]] static constexpr SlicedFormat goo() { return {Kind::Goo, 0}; }
    // CTB of revision 5 when `revision` is 5, else of revision 4.
    [[nodiscard]] static constexpr SlicedFormat ctb(std::uint8_t revision) {
        return {Kind::Ctb, revision == 5 ? std::uint8_t{5} : std::uint8_t{4}};
    }
    // A flag is not a revision: ctb(true) would be revision 1, that is 4.
    template <class Flag>
        requires std::same_as<Flag, bool>
    static SlicedFormat ctb(Flag) = delete;
    [[nodiscard]] static constexpr SlicedFormat cbddlp() { return {Kind::Cbddlp, 0}; }
    [[nodiscard]] static constexpr SlicedFormat photon() { return {Kind::Cbddlp, 1}; }
    [[nodiscard]] static constexpr SlicedFormat anycubic(printer_profiles::printer::AnycubicExtension extension,
                                                         printer_profiles::printer::PhotonRevision revision) {
        return {Kind::Anycubic,
                static_cast<std::uint8_t>(static_cast<std::uint8_t>(extension) * 3 + static_cast<std::uint8_t>(revision))};
    }
    [[nodiscard]] static constexpr SlicedFormat sl1() { return {Kind::Sl1, 0}; }
    [[nodiscard]] static constexpr SlicedFormat sl1s() { return {Kind::Sl1, 1}; }
    [[nodiscard]] static constexpr SlicedFormat gcode_zip() { return {Kind::GcodeZip, 0}; }
    // CXDLP of version 4 when `version` is 4, else of version 3.
    [[nodiscard]] static constexpr SlicedFormat cxdlp(std::uint8_t version) {
        return {Kind::Cxdlp, version == 4 ? std::uint8_t{4} : std::uint8_t{3}};
    }
    [[nodiscard]] static constexpr SlicedFormat svgx() { return {Kind::Svgx, 0}; }
    [[nodiscard]] static constexpr SlicedFormat cws() { return {Kind::Cws, 0}; }

    // The kind stored as (code, variant), or none when the pair names no kind.
    [[nodiscard]] static std::optional<SlicedFormat> from_code(std::uint8_t code, std::uint8_t variant);

    [[nodiscard]] constexpr Kind kind() const { return kind_; }
    [[nodiscard]] constexpr std::uint8_t code() const { return static_cast<std::uint8_t>(kind_); }
    [[nodiscard]] constexpr std::uint8_t variant() const { return variant_; }

    // CTB: true for revision 5.
    [[nodiscard]] constexpr bool ctb_v5() const { return kind_ == Kind::Ctb && variant_ == 5; }
    // CXDLP: true for version 4.
    [[nodiscard]] constexpr bool cxdlp_v4() const { return kind_ == Kind::Cxdlp && variant_ == 4; }
    // SL1 / SL1S: true for SL1S.
    [[nodiscard]] constexpr bool is_sl1s() const { return kind_ == Kind::Sl1 && variant_ == 1; }
    // Anycubic: the flavour index 0-16 and the revision index 0-2 (0 for other kinds).
    [[nodiscard]] constexpr std::uint8_t anycubic_flavour_index() const {
        return kind_ == Kind::Anycubic ? static_cast<std::uint8_t>(variant_ / 3) : std::uint8_t{0};
    }
    [[nodiscard]] constexpr std::uint8_t anycubic_revision_index() const {
        return kind_ == Kind::Anycubic ? static_cast<std::uint8_t>(variant_ % 3) : std::uint8_t{0};
    }
    [[nodiscard]] constexpr printer_profiles::printer::AnycubicExtension anycubic_extension() const {
        return static_cast<printer_profiles::printer::AnycubicExtension>(anycubic_flavour_index());
    }
    [[nodiscard]] constexpr printer_profiles::printer::PhotonRevision anycubic_revision() const {
        return static_cast<printer_profiles::printer::PhotonRevision>(anycubic_revision_index());
    }

    // The kind named by an output path's extension (after the last dot of the last
    // component; none when there is no file name, no dot, or only a leading dot).
    // "ctb", "cbddlp", "photon", "goo", "cxdlp" (version 3), "sl1", "sl1s", "zip",
    // "svgx" and "cws" compare ASCII case-insensitively; "ctb" takes `ctb_revision`
    // (5, else 4). Any
    // other extension is looked up among the Anycubic extensions, with the revision
    // that extension's printers read. Anything else gives none.
    [[nodiscard]] static std::optional<SlicedFormat> of(const std::filesystem::path& path, std::uint8_t ctb_revision);

    // The file-name extension without its dot: "goo", "ctb", "photon", "pm3m", "cxdlp".
    [[nodiscard]] std::string_view extension() const;
    // The save-dialog label: ".goo", ".ctb v4", ".ctb v5", ".cbddlp", ".photon",
    // ".pwmx" (the Anycubic extension), ".sl1", ".sl1s", ".zip", ".cxdlp v3", ".cxdlp v4",
    // ".svgx", ".cws".
    [[nodiscard]] std::string_view label() const;

    // The kind of a printer's output format, and back.
    [[nodiscard]] static SlicedFormat of_output(const printer_profiles::printer::OutputFormat& output);
    [[nodiscard]] printer_profiles::printer::OutputFormat output() const;

    // This kind reconciled with the printer's own format: a CXDLP request takes the
    // printer's CXDLP version when the printer's format is CXDLP; an Anycubic request
    // takes the printer's revision when the printer's format is Anycubic with the same
    // extension. Otherwise this kind stands.
    [[nodiscard]] SlicedFormat refined_by(const printer_profiles::printer::OutputFormat& printer) const;

    friend constexpr bool operator==(const SlicedFormat&, const SlicedFormat&) = default;

private:
    constexpr SlicedFormat(Kind kind, std::uint8_t variant) : kind_(kind), variant_(variant) {}

    Kind kind_ = Kind::Goo;
    std::uint8_t variant_ = 0;
};

// Every kind in the order the save dialog lists them (13): GOO, CTB v4, CTB v5,
// CBDDLP, PHOTON, Anycubic (pwmx, v516), SL1, SL1S, ZIP, CXDLP v3, CXDLP v4, SVGX, CWS.
[[nodiscard]] std::vector<SlicedFormat> all_choices();

// The kinds offered for a printer: `all_choices()`, without the two CXDLP entries when
// the printer has no Creality model code (from its machine name, else its name).
[[nodiscard]] std::vector<SlicedFormat> choices_for(const printer_profiles::printer::PrinterProfile& printer);

}  // namespace core_pipeline::format
