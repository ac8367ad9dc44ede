#pragma once
// Which printer and which resin a run works for: the four printer-and-resin options
// turned into profiles, and support profiles looked up by id. Each call reads the
// catalogue afresh (only when an id asks for it) and keeps nothing.
//
// Chains, outermost first:
//   "cannot read the profile catalogue" <- the catalogue's error
//   "cannot load {path}"                <- the profile file's error
//   "run `quorvel profiles list` to see the {n} printers there are"
//                                        <- "there is no printer called {id} in the catalogue"
//   (likewise "resins" and "support profiles")

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core_base/error.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_cli/args.hpp"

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

// The profile catalogue as every id lookup of the program reads it (compiled-in
// profiles with the user's folder laid over them): "cannot read the profile
// catalogue" over its error.
[[nodiscard]] std::expected<printer_profiles::catalogue::Catalogue, core_base::error::SharedError> catalogue();

// A copy of the catalogue's support profile of this id.
[[nodiscard]] std::expected<printer_profiles::support::SupportProfile, core_base::error::SharedError> support(
    std::string_view id);

}  // namespace quorvel_cli::profiles
