/*
 * Reads and writes a preset, a name with a table of settings, as TOML. The settings are kept as
 * generic values and are not checked against any known keys or types, so whatever the table holds,
 * sub-tables included, passes through from from_toml_str to to_toml_string.
 */
#include "printer_profiles/preset.hpp"

#include <utility>

#include "core_base/toml.hpp"

namespace printer_profiles::preset {

using core_base::record::Ctx;
using core_base::record::Fields;
using core_base::record::Kind;
using core_base::record::Result;
using core_base::record::Unknown;
using core_base::record::Value;

core_base::record::Value Preset::settings_table() const {
    Value t = Value::make_table();
    for (const auto& [key, value] : settings) t.set(key, value);
    return t;
}

std::expected<Preset, ProfileError> Preset::from_toml_str(std::string_view text, const std::filesystem::path& path) {
    auto doc = core_base::toml::parse(text);
    if (!doc) return std::unexpected(ProfileError::parse(path, doc.error()));

    Preset p;
    auto read_settings = [&p](const Value& v, Ctx& ctx) -> Result<void> {
        if (v.kind != Kind::Table) return std::unexpected(ctx.invalid_type(v, "a map"));
        // Values are taken over as parsed, without looking at their type. Should a key come twice,
        // the later value would win.
        for (const auto& e : v.table) p.settings.insert_or_assign(e.key, e.value);
        return {};
    };
    Ctx ctx(core_base::record::Syntax::Toml);
    // Top-level keys other than these two are skipped, so they are gone once the preset is written
    // again.
    auto ok = Fields("Preset", Unknown::Skip).required("name", p.name).custom("settings", read_settings).read(*doc, ctx);
    if (!ok) return std::unexpected(ProfileError::parse(path, ok.error()));
    return p;
}

std::expected<std::string, ProfileError> Preset::to_toml_string(const std::filesystem::path& path) const {
    Value doc = Value::make_table();
    doc.set("name", Value::of(name));
    doc.set("settings", settings_table());
    // Every table gets its header, so `[settings]` stands even when it holds only
    // sub-tables.
    auto text = core_base::toml::to_string(doc, core_base::toml::Headers::Always);
    if (!text) return std::unexpected(ProfileError::serialise(path, text.error()));
    return std::move(*text);
}

}  // namespace printer_profiles::preset
