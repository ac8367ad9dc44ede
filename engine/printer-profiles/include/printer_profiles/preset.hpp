#pragma once
// A named preset of tool settings (hollowing or drain holes) kept by the user.
//
// The preset holds its settings as an open table: any keys, any TOML values, in the
// byte order of the keys. Only `read` gives the table the shape of a settings record
// (`settings::HollowState`, `settings::DrainState`), and it refuses a table that does
// not fit; reading and writing the preset file never look inside it.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core_base/record.hpp"
#include "printer_profiles/error.hpp"

namespace printer_profiles::preset {

using error::ProfileError;

struct Preset {
    std::string name;
    std::map<std::string, core_base::record::Value> settings;  // ascending byte order of the keys

    friend bool operator==(const Preset&, const Preset&) = default;

    // Reads a preset file: `name` (a string) and `settings` (a table) are required;
    // other root keys are skipped. Failures give `Parse` with `path`.
    [[nodiscard]] static std::expected<Preset, ProfileError> from_toml_str(std::string_view text,
                                                                         const std::filesystem::path& path);
    // `name`, then the `[settings]` table: its plain entries in key order, then each
    // entry holding a table under its own header, nested again where needed.
    [[nodiscard]] std::expected<std::string, ProfileError> to_toml_string(const std::filesystem::path& path) const;

    // Decodes the settings into the record T, visiting the keys in their order: keys
    // naming no field are skipped, the first bad value ends the read, then the first
    // missing field in declaration order is the error. A failure gives `Parse` with
    // `path` and the reader's error. The preset itself is not changed.
    template <class T>
    [[nodiscard]] std::expected<T, ProfileError> read(const std::filesystem::path& path) const {
        core_base::record::Ctx ctx(core_base::record::Syntax::Toml);
        auto r = core_base::record::Read<T>::read(settings_table(), ctx);
        if (!r) return std::unexpected(ProfileError::parse(path, r.error()));
        return std::move(*r);
    }

    // A copy of the settings as one table, entries in key order.
    [[nodiscard]] core_base::record::Value settings_table() const;
};

}  // namespace printer_profiles::preset
