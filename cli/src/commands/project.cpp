/*
 * Finds a printer or a resin by id for other commands and words the failure for the user. Both
 * lookups load the catalogue, search it, and on a miss ask whether a damaged file explains the
 * absence before they call the id unknown.
 */
#include "quorvel_cli/project.hpp"

#include <memory>
#include <string>
#include <utility>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/error.hpp"
#include "quorvel_cli/profiles.hpp"

namespace quorvel_cli::project {
namespace {

using core_base::error::Context;
using core_base::error::SharedError;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::error::ProfileError;


// Keeps the lookup's own error as the cause beneath the caller's sentence, to which it adds a hint
// on where to see valid ids.
SharedError not_among(std::string_view missing, std::string_view plural, ProfileError unknown) {
    return std::make_shared<const Context>(
        std::string(missing) + "; run `quorvel profiles list` to see the " + std::string(plural) + " there are",
        std::move(unknown));
}

}  // namespace

std::expected<printer_profiles::printer::PrinterProfile, SharedError> printer_of(std::string_view id,
                                                                                 std::string_view missing) {
    auto loaded = profiles::catalogue();
    if (!loaded) return std::unexpected(loaded.error());
    auto found = loaded->printer(id);
    if (!found) {
        // A damaged file of that id says so rather than the id being unknown.
        if (auto left = profiles::damaged(printer_profiles::store::Kind::Printer, id)) return std::unexpected(*left);
        return std::unexpected(not_among(missing, "printers", std::move(found.error())));
    }
    // Returned by value: `found` refers into the catalogue loaded above, which is destroyed when
    // this function returns.
    return found->get().value;
}

std::expected<printer_profiles::material::MaterialProfile, SharedError> resin_of(std::string_view id,
                                                                                 std::string_view missing) {
    auto loaded = profiles::catalogue();
    if (!loaded) return std::unexpected(loaded.error());
    auto found = loaded->resin(id);
    if (!found) {
        if (auto left = profiles::damaged(printer_profiles::store::Kind::Resin, id)) return std::unexpected(*left);
        return std::unexpected(not_among(missing, "resins", std::move(found.error())));
    }
    // A copy for the same reason as in printer_of.
    return found->get().value;
}

}  // namespace quorvel_cli::project
