#pragma once
// Which printer and which resin a run works for: the four printer-and-resin options
// turned into profiles, and support profiles looked up by id. Each call reads the
// catalogue afresh (only when an id asks for it) and keeps nothing.
//
// Also the operations of `quorvel profiles`: the listing of the whole catalogue with
// its text form, one profile written out as TOML, and the import of a profile file
// under an id of its own that never replaces a file of the user's profile folder.
//
// Chains, outermost first:
//   "cannot read the profile catalogue" <- the catalogue's error
//   "cannot load {path}"                <- the profile file's error
//   "run `quorvel profiles list` to see the {n} printers there are"
//                                        <- "there is no printer called {id} in the catalogue"
//   (likewise "resins" and "support profiles")

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/record.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/profiles_command.hpp"

namespace quorvel_cli::profiles {

// What a run prints with.
struct Chosen {
    // Always present: the resin file's profile, else the catalogue's resin retuned for
    // the chosen printer, else the stock values (see `no_resin`).
    printer_profiles::material::MaterialProfile resin{};
    // Absent when neither a printer file nor a printer id was given.
    std::optional<printer_profiles::printer::PrinterProfile> printer{};
    // The printer came from the catalogue by its id and no resin was named: the resin
    // is the stock one, which nothing exposes layers with.
    bool no_resin = false;
};

// The printer (a file wins over an id) and the resin (a file wins over an id). The
// catalogue is loaded when an id is given, even one that a file then overrides.
// Warnings (target "quorvel_cli::profiles") say when a catalogue resin carries no
// numbers for the chosen printer, or is used without one.
[[nodiscard]] std::expected<Chosen, core_base::error::SharedError> resolve(
    const std::optional<std::string>& printer, const std::optional<std::filesystem::path>& profile,
    const std::optional<std::string>& resin, const std::optional<std::filesystem::path>& material);

// The same from the parsed printer-and-resin options.
[[nodiscard]] std::expected<Chosen, core_base::error::SharedError> resolve(const args::ProfileArgs& choices);

// "the printer b in {path} is damaged" over the file's own error, when the last load
// of the catalogue in this process left a damaged user file of this kind and id out;
// nothing otherwise. For the lookups outside this module that miss an id.
[[nodiscard]] std::optional<core_base::error::SharedError> damaged(printer_profiles::store::Kind kind,
                                                                   std::string_view id);

// The profile catalogue as every id lookup of the program reads it (compiled-in
// profiles with the user's folder laid over them): "cannot read the profile
// catalogue" over its error. A damaged printer, resin or support file of the folder
// costs only itself: it is left out with a warning naming the file and its first
// error (once per process), and the lookups here that name its id fail with "the
// printer b in {path} is damaged" over that error.
[[nodiscard]] std::expected<printer_profiles::catalogue::Catalogue, core_base::error::SharedError> catalogue();

// A copy of the catalogue's support profile of this id.
[[nodiscard]] std::expected<printer_profiles::support::SupportProfile, core_base::error::SharedError> support(
    std::string_view id);

using commands::profiles::ProfileKind;

// One printer of the listing.
struct PrinterLine {
    std::string id;
    std::string manufacturer;
    std::string name;
    std::array<float, 3> build_volume_mm{};  // x, y, z
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    bool user = false;  // read from the user's profile folder, not compiled in

    friend bool operator==(const PrinterLine&, const PrinterLine&) = default;
};

// One resin of the listing.
struct ResinLine {
    std::string id;
    std::string name;
    float exposure_s = 0.0F;       // base values
    float layer_height_mm = 0.0F;
    std::uint64_t tuned_for = 0;   // catalogue printers it carries a tuning for
    bool user = false;

    friend bool operator==(const ResinLine&, const ResinLine&) = default;
};

// One support profile of the listing.
struct SupportLine {
    std::string id;
    std::string name;
    float z_lift_mm = 0.0F;
    float max_overhang_deg = 0.0F;
    float density = 0.0F;
    bool user = false;

    friend bool operator==(const SupportLine&, const SupportLine&) = default;
};

// One hollow or drain preset of the listing.
struct PresetLine {
    std::string id;
    std::string name;

    friend bool operator==(const PresetLine&, const PresetLine&) = default;
};

// The whole catalogue, each list in the catalogue's id order (bytes compared).
struct Listing {
    std::vector<PrinterLine> printers;
    std::vector<ResinLine> resins;
    std::vector<SupportLine> supports;
    std::vector<PresetLine> hollow;
    std::vector<PresetLine> drain;
};

// Loads the catalogue and lists it. Warns (target "quorvel_cli::profiles") "{path} is
// not a preset and was left out" once for each preset file the catalogue set aside.
// Error: "cannot read the profile catalogue" over the catalogue's.
[[nodiscard]] std::expected<Listing, core_base::error::SharedError> list();

// The listing text: "Printers:", "Resins:" and "Supports:" always, "Hollow presets:"
// and "Drain presets:" only when there are some; each line "  " and the id padded to
// 24 characters (never cut), a blank, then the line's own fields after an em dash,
// and "  [user]" for the user's own. Every line ends with a line break.
[[nodiscard]] std::string text(const Listing& listing);

// The listing as a document body: "printers", "resins", "supports", "hollow",
// "drain", each an array of objects whose keys keep the records' field order.
[[nodiscard]] core_base::record::Value to_value(const Listing& listing);

// One profile found by `show`.
struct Shown {
    printer_profiles::store::Kind kind = printer_profiles::store::Kind::Printer;
    // Written afresh by the kind's writer: no comments of its file, except that a
    // compiled-in printer's is headed by comment lines saying where its figures come
    // from and that they are to be checked.
    std::string toml;
};

// Loads the catalogue and finds the entry filed exactly under `id` (bytes compared),
// trying printer, resin, support, hollow, drain (only `kind` when given).
// Errors, outermost first:
//   "cannot read the profile catalogue" <- the catalogue's error
//   "no profile is called {id}; `quorvel profiles list` says which"
//   "{id} names more than one kind; pick one with --kind"
//   "cannot write {id} out as TOML"     <- the writer's error
[[nodiscard]] std::expected<Shown, core_base::error::SharedError> show(std::string_view id,
                                                                     std::optional<ProfileKind> kind);

// Stores the profile file `file` of `kind` in the user's profile folder and returns
// its new id. Printers, resins and support profiles go through the catalogue's import
// (`printer_profiles::exchange::import_profile`); a hollow or drain preset must read
// as the tool's settings (every key there, others kept), takes the first of "{N}",
// "{N} (imported)", "{N} (imported 2)", ... that no preset of its kind bears as its
// name, and the first of "{slug}", "{slug}-2", ... (slug "profile" when empty) that
// `exchange::is_taken` leaves free as its id. Nothing is written unless every check
// passed. Errors, outermost first, checked in this order:
//   "cannot read {file}" <- the system's error
//   "--printer sets a resin up on a machine; a {label} has none"
//   "cannot read the profile catalogue" <- the catalogue's error
//   "run `quorvel profiles list` to see the printers there are"
//                        <- "there is no printer called {printer} in the catalogue"
//   "cannot import {file} as a {label}" <- the profile error (parse, check, no
//                           profile folder, bad id, failed write) <- its cause
[[nodiscard]] std::expected<std::string, core_base::error::SharedError> import(
    const std::filesystem::path& file, ProfileKind kind, const std::optional<std::string>& printer);

}  // namespace quorvel_cli::profiles
