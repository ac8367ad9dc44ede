#pragma once
// The printer and resin a project is sliced for, looked up in the profile catalogue
// by id: the id given on the command line, or the one the project names. Each call
// reads the catalogue afresh and keeps nothing; the ids are only compared, whole and
// byte for byte, with the catalogue's, never used to build a path.
//
// Chains, outermost first:
//   "cannot read the profile catalogue" <- the catalogue's error
//   "{message}; run `quorvel profiles list` to see the printers there are"
//                                        <- "there is no printer called {id} in the catalogue"
//   (likewise "resins" and "resin")

#include <expected>
#include <string>
#include <string_view>

#include "core_base/error.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"

namespace quorvel_cli::project {

// A copy of the catalogue's printer of this id; when there is none, `missing` (the
// caller's own words, e.g. "--printer x is not among your printers") with the hint to
// list the printers, over the catalogue's error.
[[nodiscard]] std::expected<printer_profiles::printer::PrinterProfile, core_base::error::SharedError> printer_of(
    std::string_view id, std::string_view missing);

// A copy of the catalogue's resin of this id, untouched (not tuned for any printer);
// when there is none, `missing` with the hint to list the resins, over the
// catalogue's error.
[[nodiscard]] std::expected<printer_profiles::material::MaterialProfile, core_base::error::SharedError> resin_of(
    std::string_view id, std::string_view missing);

}  // namespace quorvel_cli::project
