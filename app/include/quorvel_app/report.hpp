#pragma once
// Problem reports: the form the user fills in, the facts the program adds, the
// Markdown document composed from both, the address of the project's issue form with
// the report's fields in its query, and the scrubber that masks addresses, links and
// file paths in any text that goes into a report.
//
// The promise of a report is that it carries no model, no model name, no file name
// and no printer address. Everything here keeps it: the only free text taken from the
// program (the last failure) goes through `scrubbed`; the printer profile is written
// with its network machines' addresses emptied; plate facts are counts only. The
// user's own descriptions go in as typed.
//
// Everything here is pure: no state, no I/O, any thread. The sheet that gathers the
// facts and hands the report over is panels::report_sheet.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_pipeline/format.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/build_settings.hpp"

namespace quorvel_app::report {

// The program's version and platform as reports name them.
inline constexpr std::string_view VERSION = "0.4.0";
inline constexpr std::string_view OS = "Linux";
inline constexpr std::string_view ARCH = "x86_64";

// The issue form's template and the longest issue address (bytes) a pair may grow it to.
inline constexpr std::string_view ISSUE_TEMPLATE = "bug.yml";
inline constexpr std::size_t ISSUE_ADDRESS_LIMIT = 6000;

// The problem report form, kept for the program's run and never saved.
struct ReportForm {
    // What happened, and what the user expected.
    std::string what;
    // How to reproduce it.
    std::string steps;
    // The sheet is shown.
    bool open = false;
    // Add the printer and resin profiles, the tool settings, the plate counts.
    bool with_profiles = true;
    bool with_tools = true;
    bool with_plate = true;
    // The address of the project's new-issue form: the build's setting (empty when the
    // build names none, and then no issue form is opened). Tests point it elsewhere.
    std::string issue_form = std::string(build_settings::ISSUE_FORM);
};

// What stands on the shown plate: its visible models and the sums of the triangle and
// vertex counts of the meshes they stand with (the hollowed mesh when built).
struct PlateCounts {
    std::uint64_t models = 0;
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;

    friend bool operator==(const PlateCounts&, const PlateCounts&) = default;
};

// The facts a report adds to the form, gathered by the sheet each frame it is open.
struct Facts {
    // The status line's failure text when it shows a failure (unscrubbed: composing
    // scrubs it).
    std::optional<std::string> last_failure;
    // The chosen printer and its catalogue id.
    std::optional<printer_profiles::printer::PrinterProfile> printer;
    std::optional<std::string> printer_id;
    // The effective resin and its catalogue id.
    printer_profiles::material::MaterialProfile resin;
    std::optional<std::string> resin_id;
    // The chosen sliced-file format.
    core_pipeline::format::SlicedFormat format;
    PlateCounts plate;
    // The tool settings as pretty-printed JSON, or why they could not be written.
    std::expected<std::string, std::string> tool_settings = std::string("{}");
    // Texts that must never appear in a report: the printers' addresses and hosts the
    // program knows, as they are written.
    std::vector<std::string> known_addresses;
};

// ---- Composing.

// The "Printer" fact's name part: the printer's name, or "{name} / {machine name}"
// when the profile has a machine name that differs from the name.
[[nodiscard]] std::string printer_name(const printer_profiles::printer::PrinterProfile& printer);

// The printer profile as TOML as a report carries it: written from a copy whose
// network machines' addresses are empty (the rest, mainboard ids included, as is),
// trimmed at its end; or the error's message when the profile cannot be written.
[[nodiscard]] std::expected<std::string, std::string> printer_toml(
    const printer_profiles::printer::PrinterProfile& printer);

// The report as Markdown, in this order: "## What happened, and what was expected",
// "## How to reproduce it" (each the field trimmed, or "—"), "## Quorvel" with the
// facts (Version, Where it ran, Printer, Resin, Output format, and Last failure only
// when there is one, scrubbed with `known_addresses`), then when asked: the plate
// counts, the printer block (only with a printer) and the resin block, the tool
// settings block; and the closing line. A profile or settings text that cannot be
// written leaves a line saying so inside its block.
[[nodiscard]] std::string compose(const ReportForm& form, const Facts& facts);

// Percent-encodes every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" ("%" and two
// upper-case hexadecimal digits).
[[nodiscard]] std::string percent_encoded(std::string_view text);

// The issue form address with the report's fields: "{form}?template=bug.yml", then
// "&{key}={encoded value}" for each non-empty value of version ("0.4.0"), os
// ("Linux"), printer (`printer_name`), log (the scrubbed last failure), what and
// steps (as typed), in that order; a pair that would make the address longer than
// 6000 bytes is left out and the later pairs are still tried.
[[nodiscard]] std::string issue_address(std::string_view form_address, const ReportForm& form, const Facts& facts);

// ---- Scrubbing.

// The file extensions (lower case) a bare file name is masked for.
inline constexpr std::string_view KNOWN_EXTENSIONS[] = {
    "stl",  "obj",  "3mf",  "goo",   "ctb",    "sl1",    "zip",     "cws", "toml",
    "pwmx", "pwmo", "pwms", "sl1s",  "svgx",   "cxdlp",  "cbddlp",  "photon", "quorvel",
};

// The text with every word that names something private masked, the words joined by
// single spaces (a text of several lines gives one line; empty or blank text gives
// an empty text). Words are split at runs of Unicode white space; each word is split
// into its core and its tail (the longest run at its end of , . " ' ) : ;), and the
// first of these rules that applies gives the result:
//   - link (the core holds "://"): a link to one of `own_hosts` (its host compared
//     exactly, ASCII letters lowered) stays, but loses a user part
//     ("https://u:p@own/x" gives "https://own/x"); any other becomes
//     "{scheme}://..." and the tail;
//   - address: an IPv4 or IPv6 address (with a zone id, in brackets, with a port,
//     behind a user part "user:secret@") gives "..." and the tail;
//   - a host name ending in ".local" (any case, at least six characters) gives "...";
//   - a word whose core or host equals an entry of `known` (trimmed, empty entries
//     skipped, ASCII case ignored) gives "...";
//   - a path (the core holds "/" or "\") gives ".../*" or ".../*.{extension}";
//   - a bare file name with a known extension gives "*.{extension}";
//   - anything else stays as it is.
// Opening punctuation in front of an address or path (( [ { < " ' `) is kept in front
// of its placeholder; extensions are lowered. Keeps no state; any thread.
[[nodiscard]] std::string scrubbed(std::string_view text, std::span<const std::string> known,
                                   std::span<const std::string_view> own_hosts);

// `scrubbed` with the build's own host names (none by default: every link is masked).
[[nodiscard]] std::string scrubbed(std::string_view text, std::span<const std::string> known);

}  // namespace quorvel_app::report
