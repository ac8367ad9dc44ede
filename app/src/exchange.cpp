// Importing a picked profile or preset file into the catalogue.

#include "quorvel_app/exchange.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <string_view>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/text.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/exchange.hpp"

namespace quorvel_app::exchange {

namespace {

using printer_profiles::catalogue::Catalogue;
using printer_profiles::store::Kind;
using Outcome = std::expected<std::string, core_base::error::SharedError>;

// Returns the imported id. Read and import errors are both converted to the shared form, so the
// caller handles a single error type.
Outcome import_text(Catalogue& catalogue, Kind kind, const files::Handed& file,
                    const std::optional<std::string>& printer_id) {
    auto text = file.text();
    if (!text) return std::unexpected(core_base::error::share(std::move(text.error())));
    const std::filesystem::path name = file.name();
    // A view into the caller's string, not a copy; printer_id has to outlive the import call,
    // which it does as a reference parameter.
    std::optional<std::string_view> printer;
    if (printer_id) printer = *printer_id;
    // Hollow and Drain are presets and take no printer, so printer_id is ignored for them. Each
    // other kind goes through the profile import with it.
    auto id = kind == Kind::Hollow || kind == Kind::Drain
                  ? printer_profiles::exchange::import_preset(catalogue, kind, *text, name)
                  : printer_profiles::exchange::import_profile(catalogue, kind, *text, name, printer);
    if (!id) return std::unexpected(core_base::error::share(std::move(id.error())));
    return std::move(*id);
}

}  // namespace

// Success and failure both pass through the status report, whose result is returned, so callers
// need not report the error again.
std::optional<std::string> import_file(state::Parts& parts, printer_profiles::store::Kind kind,
                                       const files::Handed& file, const std::optional<std::string>& printer_id) {
    const std::string shown = core_base::text::path_text(file.name());
    Outcome outcome = import_text(parts.machine.slicing.catalogue, kind, file, printer_id);
    // The id or the error is moved out of outcome here, so outcome must not be read afterwards. A
    // failure gains the file's name as context in front of its cause.
    std::expected<std::string, core_base::error::Context> wrapped =
        outcome ? std::expected<std::string, core_base::error::Context>(std::move(*outcome))
                : std::unexpected(core_base::error::Context("cannot import " + shown, std::move(outcome.error())));
    return parts.machine.status.report("Imported " + shown, std::move(wrapped));
}

}  // namespace quorvel_app::exchange
