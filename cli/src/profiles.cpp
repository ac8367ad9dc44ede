/*
 * Turns the printer and resin choices of a run, each a catalogue id or a file path, into loaded
 * profiles. The printer is settled first, because the resin's numbers are then taken for that
 * printer's id; for both, a file wins over an id. Failures come back as shared errors whose outer
 * text gives the context or a hint and which wrap the profile error beneath.
 */
#include "quorvel_cli/profiles.hpp"

#include <spdlog/spdlog.h>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/error.hpp"

namespace quorvel_cli::profiles {
namespace {

using core_base::error::Context;
using core_base::error::SharedError;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::error::ProfileError;

SharedError unreadable_catalogue(ProfileError error) {
    return std::make_shared<const Context>("cannot read the profile catalogue", std::move(error));
}

SharedError cannot_load(const std::filesystem::path& path, ProfileError error) {
    return std::make_shared<const Context>("cannot load " + core_base::text::path_text(path), std::move(error));
}

// An id the catalogue lacks, under the hint to list what it holds.
SharedError unknown(std::string_view kind, std::string_view plural, std::string_view id, std::size_t count) {
    return std::make_shared<const Context>(
        "run `quorvel profiles list` to see the " + std::to_string(count) + " " + std::string(plural) + " there are",
        ProfileError::unknown(std::string(kind), std::string(id)));
}

}  // namespace

std::expected<Catalogue, SharedError> catalogue() {
    auto loaded = Catalogue::load();
    if (!loaded) return std::unexpected(unreadable_catalogue(std::move(loaded.error())));
    // The dereferenced result is an lvalue, so without the move the whole catalogue would be
    // copied.
    return std::move(*loaded);
}

std::expected<Chosen, SharedError> resolve(const std::optional<std::string>& printer,
                                           const std::optional<std::filesystem::path>& profile,
                                           const std::optional<std::string>& resin,
                                           const std::optional<std::filesystem::path>& material) {
    // The catalogue is read whenever an id is named, even one a file then overrides,
    // so a broken catalogue is reported the same way every time.
    std::optional<Catalogue> catalogue;
    if (printer || resin) {
        // The namespace is spelled out because the local variable of the same name hides the
        // function.
        auto loaded = profiles::catalogue();
        if (!loaded) return std::unexpected(loaded.error());
        catalogue = std::move(*loaded);
    }

    Chosen chosen;
    // Set only when the printer comes from the catalogue. A printer read from a file leaves it
    // empty, even if an id was given too, and the resin is then not fitted to any printer.
    std::optional<std::string> printer_id;
    if (profile) {
        auto loaded = printer_profiles::printer::PrinterProfile::load(*profile);
        if (!loaded) return std::unexpected(cannot_load(*profile, std::move(loaded.error())));
        chosen.printer = std::move(*loaded);
    } else if (printer) {
        // The dereference relies on the block above having filled the catalogue whenever an id was
        // named.
        const auto found = catalogue->printers.find(*printer);
        if (found == catalogue->printers.end()) {
            return std::unexpected(unknown("printer", "printers", *printer, catalogue->printers.size()));
        }
        chosen.printer = found->second.value;
        printer_id = *printer;
    }

    const auto log = core_base::log::logger("quorvel_cli::profiles");
    if (material) {
        auto loaded = printer_profiles::material::MaterialProfile::load(*material);
        if (!loaded) return std::unexpected(cannot_load(*material, std::move(loaded.error())));
        // A material file is still fitted to a catalogue printer; without a printer id its numbers
        // are taken as they stand.
        chosen.resin = printer_id ? loaded->starting_point(*printer_id) : std::move(*loaded);
    } else if (resin) {
        const auto found = catalogue->resins.find(*resin);
        if (found == catalogue->resins.end()) {
            return std::unexpected(unknown("resin", "resins", *resin, catalogue->resins.size()));
        }
        const auto& entry = found->second.value;
        if (!printer_id) {
            log->warn("{} was not tuned for any printer here; its own numbers are a starting point", *resin);
            chosen.resin = entry;
        } else {
            // A missing entry only warns. The same starting_point call below supplies the numbers
            // either way.
            if (!entry.printers.contains(*printer_id)) {
                log->warn("{} carries no numbers for {}; its own are a starting point, not a calibration", *resin,
                          *printer_id);
            }
            chosen.resin = entry.starting_point(*printer_id);
        }
    }
    // True only for a catalogue printer with neither a resin id nor a material file; a printer
    // read from a file leaves it false.
    chosen.no_resin = printer_id.has_value() && !material && !resin;
    return chosen;
}

std::expected<Chosen, SharedError> resolve(const args::ProfileArgs& choices) {
    return resolve(choices.printer, choices.profile, choices.resin, choices.material);
}

std::expected<printer_profiles::support::SupportProfile, SharedError> support(std::string_view id) {
    // The catalogue is loaded afresh on each call and dies on return, so the profile is handed
    // back by value.
    auto book = catalogue();
    if (!book) return std::unexpected(book.error());
    const auto found = book->supports.find(id);
    if (found == book->supports.end()) {
        return std::unexpected(unknown("support profile", "support profiles", id, book->supports.size()));
    }
    return found->second.value;
}

}  // namespace quorvel_cli::profiles
