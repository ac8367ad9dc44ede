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
#include "printer_profiles/preset.hpp"
#include "printer_profiles/settings.hpp"

namespace quorvel_app::exchange {

namespace {

using printer_profiles::catalogue::Catalogue;
using printer_profiles::preset::Preset;
using printer_profiles::store::Kind;
using Outcome = std::expected<std::string, core_base::error::SharedError>;

template <class Settings>
Outcome import_preset(Catalogue& catalogue, Kind kind, std::string_view text, const std::filesystem::path& path) {
    auto preset = Preset::from_toml_str(text, path);
    if (!preset) return std::unexpected(core_base::error::share(std::move(preset.error())));
    // Only checked: the preset keeps its settings table as written.
    if (auto read = preset->read<Settings>(path); !read) {
        return std::unexpected(core_base::error::share(std::move(read.error())));
    }
    preset->name = printer_profiles::exchange::free_preset_name(catalogue, kind, preset->name);
    std::string id = printer_profiles::exchange::free_id(catalogue, kind, preset->name);
    if (auto saved = catalogue.save_preset(kind, id, *preset); !saved) {
        return std::unexpected(core_base::error::share(std::move(saved.error())));
    }
    return id;
}

Outcome import_text(Catalogue& catalogue, Kind kind, const files::Handed& file,
                    const std::optional<std::string>& printer_id) {
    auto text = file.text();
    if (!text) return std::unexpected(core_base::error::share(std::move(text.error())));
    const std::filesystem::path name = file.name();
    switch (kind) {
        case Kind::Printer:
        case Kind::Resin:
        case Kind::Support: {
            std::optional<std::string_view> printer;
            if (printer_id) printer = *printer_id;
            auto id = printer_profiles::exchange::import_profile(catalogue, kind, *text, name, printer);
            if (!id) return std::unexpected(core_base::error::share(std::move(id.error())));
            return std::move(*id);
        }
        case Kind::Hollow: return import_preset<printer_profiles::settings::HollowState>(catalogue, kind, *text, name);
        case Kind::Drain: return import_preset<printer_profiles::settings::DrainState>(catalogue, kind, *text, name);
    }
    return std::unexpected(core_base::error::share(printer_profiles::error::ProfileError::unknown(
        std::string(printer_profiles::store::label_of(kind)), core_base::text::path_text(name))));
}

}  // namespace

std::optional<std::string> import_file(state::Parts& parts, printer_profiles::store::Kind kind,
                                       const files::Handed& file, const std::optional<std::string>& printer_id) {
    const std::string shown = core_base::text::path_text(file.name());
    Outcome outcome = import_text(parts.machine.slicing.catalogue, kind, file, printer_id);
    std::expected<std::string, core_base::error::Context> wrapped =
        outcome ? std::expected<std::string, core_base::error::Context>(std::move(*outcome))
                : std::unexpected(core_base::error::Context("cannot import " + shown, std::move(outcome.error())));
    return parts.machine.status.report("Imported " + shown, std::move(wrapped));
}

}  // namespace quorvel_app::exchange
