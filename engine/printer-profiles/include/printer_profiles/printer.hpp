#pragma once
// The printer profile: what a machine is called, its exposure panel, its build
// volume, how its masks are mirrored, which sliced-file kind it takes, how it is
// reached over the network and what its firmware obeys. One TOML file per printer.
//
// Also the output format (the sliced-file kind) with its TOML and JSON forms, which
// the project file and the desktop settings store too.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/record.hpp"
#include "printer_profiles/error.hpp"

namespace printer_profiles::printer {

// The member of the Anycubic file family: its word is the file-name extension.
enum class AnycubicExtension : std::uint8_t {
    Pwmx,
    Pwmo,
    Pwms,
    Pmsq,
    Pw0,
    Pwx,
    Dlp,
    Dl2p,
    Pwma,
    Pwmb,
    Px6s,
    Pmx2,
    Pm3n,
    Pm3,
    Pm3m,
    Pm3r,
    Pm5,
};

// The layout revision of an Anycubic file: 1, 516 or 517.
enum class PhotonRevision : std::uint8_t { V1, V516, V517 };

// How the machine is reached over the network.
enum class Connection : std::uint8_t { None, Sdcp, PrusaLink };

// The words of each enumeration, in declaration order (the order error texts list them).
inline constexpr std::array<std::string_view, 13> OUTPUT_FORMAT_WORDS = {
    "goo", "ctb4", "ctb5", "cbddlp", "photon", "anycubic", "sl1", "sl1s", "zip", "cxdlp3", "cxdlp4", "svgx", "cws",
};
inline constexpr std::array<std::string_view, 17> ANYCUBIC_EXTENSION_WORDS = {
    "pwmx", "pwmo", "pwms", "pmsq", "pw0", "pwx", "dlp", "dl2p", "pwma",
    "pwmb", "px6s", "pmx2", "pm3n", "pm3", "pm3m", "pm3r", "pm5",
};
inline constexpr std::array<std::string_view, 3> PHOTON_REVISION_WORDS = {"v1", "v516", "v517"};
inline constexpr std::array<std::string_view, 3> CONNECTION_WORDS = {"none", "sdcp", "prusa-link"};

// The kind of sliced file a printer takes. Every kind but `Anycubic` carries nothing;
// `extension` and `revision` belong to `Anycubic` alone and are ignored (by equality
// and by the writers) for every other kind.
struct OutputFormat {
    enum class Kind : std::uint8_t {
        Goo,
        Ctb4,
        Ctb5,
        Cbddlp,
        Photon,
        Anycubic,
        Sl1,
        Sl1s,
        Zip,
        Cxdlp3,
        Cxdlp4,
        Svgx,
        Cws,
    };

    Kind kind = Kind::Goo;
    AnycubicExtension extension = AnycubicExtension::Pwmx;
    PhotonRevision revision = PhotonRevision::V1;

    static OutputFormat anycubic(AnycubicExtension extension, PhotonRevision revision) {
        return OutputFormat{Kind::Anycubic, extension, revision};
    }

    // The file-name extension of the sliced file, with its dot: ".goo", ".ctb", ".pm3m".
    [[nodiscard]] std::string file_extension() const;

    // How messages name what the printer reads: ".goo", ".ctb v4", ".ctb v5",
    // ".cxdlp" (both versions), ".pm3m" (the Anycubic extension; the revision does
    // not show).
    [[nodiscard]] std::string_view label() const;

    // Same kind and, for `Anycubic`, the same extension and revision.
    friend bool operator==(const OutputFormat& a, const OutputFormat& b) {
        if (a.kind != b.kind) return false;
        return a.kind != Kind::Anycubic || (a.extension == b.extension && a.revision == b.revision);
    }
};

[[nodiscard]] std::string_view word(OutputFormat::Kind kind);
[[nodiscard]] std::string_view word(AnycubicExtension extension);
[[nodiscard]] std::string_view word(PhotonRevision revision);
[[nodiscard]] std::string_view word(Connection connection);

// Exact, case-sensitive matches of the words above; nothing is trimmed.
[[nodiscard]] std::optional<OutputFormat::Kind> output_kind_from_word(std::string_view word);
[[nodiscard]] std::optional<AnycubicExtension> anycubic_extension_from_word(std::string_view word);
[[nodiscard]] std::optional<PhotonRevision> photon_revision_from_word(std::string_view word);
[[nodiscard]] std::optional<Connection> connection_from_word(std::string_view word);

// The written form of an output format, the same tree for TOML and JSON: the word as
// a string, or for `Anycubic` a table {anycubic: {extension, revision}}.
[[nodiscard]] core_base::record::Value to_value(const OutputFormat& format);
// The JSON text of an output format: "goo", {"anycubic":{"extension":...,"revision":...}}.
[[nodiscard]] std::string to_json(const OutputFormat& format);
// Reads an output format from JSON text. (From a parsed tree: core_base::record::read.)
[[nodiscard]] core_base::record::Result<OutputFormat> output_format_from_json(std::string_view text);

// The exposure panel, table [display].
struct Display {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    float width_mm = 0.0F;
    float height_mm = 0.0F;
    // The dimmest grey written into a mask; dimmer pixels are written black.
    std::uint8_t grey_floor = 0;

    bool operator==(const Display&) const = default;
};

// The printable volume in millimetres, table [build_volume]; `z` is the plate's travel.
struct BuildVolume {
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;

    bool operator==(const BuildVolume&) const = default;
};

// One printer of this model on the user's network, an entry of [[machines]].
struct NetworkMachine {
    std::string name;
    std::string address;
    // The identifier the main board reports in an SDCP search, when known.
    std::optional<std::string> board;

    bool operator==(const NetworkMachine&) const = default;
};

// What the machine's firmware obeys, table [firmware].
struct Firmware {
    // Exposure and motion are read from each layer (GOO calls this advance mode).
    bool per_layer_settings = true;
    // Layers may differ in height.
    bool variable_layer_height = false;

    bool operator==(const Firmware&) const = default;
};

// The machine record. A default-constructed value is the blank printer that starts a
// new machine (note `mirror_x` true, although a file without the key reads false).
// Copies are deep; equality compares every field (floats numerically, so a NaN
// dimension makes a profile unequal even to itself).
struct PrinterProfile {
    std::string name = "New printer";
    std::string manufacturer;
    // The model's name as the maker's software and the machine spell it.
    std::optional<std::string> machine_name;
    Display display{.width_px = 4096, .height_px = 2560, .width_mm = 143.36F, .height_mm = 89.6F, .grey_floor = 0};
    BuildVolume build_volume{.x = 143.36F, .y = 89.6F, .z = 165.0F};
    bool mirror_x = true;
    bool mirror_y = false;
    OutputFormat output;
    Connection connection = Connection::None;
    std::vector<NetworkMachine> machines;
    Firmware firmware;

    // Reads the record from a parsed document's top-level table; no value checks.
    static core_base::record::Result<PrinterProfile> deserialize(const core_base::record::Value& document,
                                                                 core_base::record::Ctx& ctx);

    // Parses, reads and checks one printer profile text. `path` names the text in a
    // `Parse` error only.
    static std::expected<PrinterProfile, error::ProfileError> from_toml_str(std::string_view text,
                                                                            const std::filesystem::path& path);

    // Reads a printer profile file as UTF-8 text (a failure, bytes that are not UTF-8
    // included, gives `Io` with `path`), then `from_toml_str` with the same path.
    static std::expected<PrinterProfile, error::ProfileError> load(const std::filesystem::path& path);

    // The profile as TOML text, after the same checks as reading; `path` names the
    // file the text is meant for in a `Serialise` error only.
    [[nodiscard]] std::expected<std::string, error::ProfileError> to_toml_string(
        const std::filesystem::path& path) const;

    // The value checks, first failure first: panel size in mm, panel size in pixels,
    // build height (`NonPositive`), then machine addresses (`NoAddress`).
    [[nodiscard]] std::expected<void, error::ProfileError> check() const;

    bool operator==(const PrinterProfile&) const = default;
};

}  // namespace printer_profiles::printer

// Readers for the record layer, so that these values can be fields of other records.
namespace core_base::record {

template <>
struct Read<printer_profiles::printer::OutputFormat> {
    static Result<printer_profiles::printer::OutputFormat> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::printer::AnycubicExtension> {
    static Result<printer_profiles::printer::AnycubicExtension> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::printer::PhotonRevision> {
    static Result<printer_profiles::printer::PhotonRevision> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::printer::Connection> {
    static Result<printer_profiles::printer::Connection> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::printer::Display> {
    static Result<printer_profiles::printer::Display> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::printer::BuildVolume> {
    static Result<printer_profiles::printer::BuildVolume> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::printer::NetworkMachine> {
    static Result<printer_profiles::printer::NetworkMachine> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::printer::Firmware> {
    static Result<printer_profiles::printer::Firmware> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::printer::PrinterProfile> {
    static Result<printer_profiles::printer::PrinterProfile> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
