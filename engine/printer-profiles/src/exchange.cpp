/*
 * Brings profiles and presets into a catalogue from TOML text and writes them out again. An import
 * parses and checks the text, picks a display name that no entry of that kind has, derives a free
 * id from that name, saves, and returns the id. The order matters: the id is built from the final
 * name, and a text that fails to parse or check is refused before the catalogue is touched.
 * Presets have an import path of their own, because their settings table is checked against a type
 * chosen by kind. Ids are tested against the loaded entries, the files set aside as unreadable and
 * the store's folder.
 */
#include "printer_profiles/exchange.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "core_base/text.hpp"
#include "printer_profiles/preset.hpp"
#include "printer_profiles/settings.hpp"

namespace printer_profiles::exchange {

using material::MaterialProfile;
using preset::Preset;
using printer::PrinterProfile;
using store::folder_of;
using store::label_of;
using support::SupportProfile;

namespace {

// The display key of a printer, used both to detect a clash and as the text its id is made from.
std::string printer_key(const PrinterProfile& p) { return p.manufacturer + " " + p.name; }

// The finite test is needed besides the comparison because infinity is greater than zero. NaN
// would fail the comparison anyway. Both are reported through the same error, whose message words
// positive infinity differently.
std::expected<void, ProfileError> above_zero(const char* key, float v) {
    if (std::isfinite(v) && v > 0.0F) return {};
    return std::unexpected(ProfileError::non_positive(key, v));
}

std::expected<void, ProfileError> not_below_zero(const char* key, float v) {
    if (std::isfinite(v) && v >= 0.0F) return {};
    return std::unexpected(ProfileError::negative(key, v));
}

// The value checks of a hollow preset, first failure first, as `checked_settings`
// lists them; with the infill off its numbers, kept for later, need only be finite.
std::expected<void, ProfileError> check(const settings::HollowState& s) {
    if (auto ok = above_zero("thickness_mm", s.thickness_mm); !ok) return ok;
    if (auto ok = not_below_zero("precision", s.precision); !ok) return ok;
    // With the infill off, a size of -1 is finite and skips the check, so the stored number
    // survives. An infinite or NaN size enters the branch in either case and above_zero refuses
    // it.
    if (s.infill_on || !std::isfinite(s.infill.size_mm)) {
        if (auto ok = above_zero("infill.size_mm", s.infill.size_mm); !ok) return ok;
    }
    if (s.infill_on || !std::isfinite(s.infill.density)) {
        // Zero is allowed for the density, unlike the size above.
        if (auto ok = not_below_zero("infill.density", s.infill.density); !ok) return ok;
    }
    return not_below_zero("blocker_mm", s.blocker_mm);
}

// The value checks of a drain preset: diameter and depth above 0, taper not below 0.
std::expected<void, ProfileError> check(const settings::DrainState& s) {
    if (auto ok = above_zero("diameter_mm", s.diameter_mm); !ok) return ok;
    if (auto ok = above_zero("depth_mm", s.depth_mm); !ok) return ok;
    return not_below_zero("taper", s.taper);
}


// The first of "{name} (imported)", "{name} (imported 2)", ... whose display key is
// not taken; `key_of` makes the key of a candidate name.
std::string free_name(const std::string& name, const std::function<bool(const std::string&)>& taken,
                      const std::function<std::string(const std::string&)>& key_of) {
    // A name that is free is kept unchanged. If "Clear" and "Clear (imported)" are both taken, the
    // loop starts at 2 and gives "Clear (imported 2)". The suffix is added to the name as
    // received, so a clashing "Clear (imported)" turns into "Clear (imported) (imported)".
    if (!taken(key_of(name))) return name;
    std::string candidate = name + " (imported)";
    for (std::uint64_t n = 2; taken(key_of(candidate)); ++n) {
        candidate = name + " (imported " + std::to_string(n) + ")";
    }
    return candidate;
}

// A name with no ASCII letter or digit slugs to nothing, and an id cannot be built on an empty
// stem, so such names share "profile" and are told apart by the suffix added later.
std::string stem_of(std::string_view key) {
    std::string stem = slug(key);
    return stem.empty() ? "profile" : stem;
}


// The printer branch: the clash test compares whole display keys, so "A B" + "C"
// clashes with "A" + "B C".
std::expected<std::string, ProfileError> import_printer(Catalogue& catalogue, PrinterProfile profile,
                                                        const own_ids::RandomSource& random) {
    auto taken = [&catalogue](const std::string& key) {
        for (const auto& [id, entry] : catalogue.printers) {
            if (printer_key(entry.value) == key) return true;
        }
        return false;
    };
    const std::string manufacturer = profile.manufacturer;
    // Only the name is altered; the manufacturer stays as it was in the file. The candidate key is
    // built in the same shape as printer_key, and the two must stay alike or clashes would go
    // unseen.
    profile.name = free_name(profile.name, taken,
                             [&manufacturer](const std::string& name) { return manufacturer + " " + name; });
    auto id = free_tailed_id(catalogue, Kind::Printer, printer_key(profile), random);
    if (!id) return id;
    auto saved = catalogue.save_printer(*id, profile);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return id;
}

std::expected<std::string, ProfileError> import_resin(Catalogue& catalogue, MaterialProfile profile,
                                                      std::optional<std::string_view> printer,
                                                      const own_ids::RandomSource& random) {
    auto taken = [&catalogue](const std::string& key) {
        for (const auto& [id, entry] : catalogue.resins) {
            if (entry.value.name == key) return true;
        }
        return false;
    };
    profile.name = free_name(profile.name, taken, std::identity{});
    if (printer) {
        const std::string target(*printer);
        // Tuning that the file already carries for this printer is kept. Otherwise an entry is
        // made from the difference between the profile and its starting point for that printer.
        if (!profile.printers.contains(target)) {
            profile.printers.emplace(target,
                                     material::PrinterTuning::of_changes(profile, profile.starting_point(target)));
        }
        // Set after the tuning is worked out, so starting_point still sees the last_printer that
        // came with the file.
        profile.last_printer = target;
    }
    auto id = free_tailed_id(catalogue, Kind::Resin, profile.name, random);
    if (!id) return id;
    auto saved = catalogue.save_resin(*id, profile);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return id;
}

std::expected<std::string, ProfileError> import_support(Catalogue& catalogue, SupportProfile profile) {
    auto taken = [&catalogue](const std::string& key) {
        for (const auto& [id, entry] : catalogue.supports) {
            if (entry.value.name == key) return true;
        }
        return false;
    };
    profile.name = free_name(profile.name, taken, std::identity{});
    // Support ids are numbered and need no random source, unlike those of printers and resins, so
    // there is no error to pass on here.
    const std::string id = free_id(catalogue, Kind::Support, profile.name);
    auto saved = catalogue.save_support(id, profile);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return id;
}

template <class Map>
std::expected<std::string, ProfileError> written(const Map& map, Kind kind, std::string_view id) {
    auto it = map.find(id);
    if (it == map.end()) {
        return std::unexpected(ProfileError::unknown(std::string(label_of(kind)), std::string(id)));
    }
    // The id is passed where a path is expected, as no file is involved in an export; it is a
    // label and not a place on disk.
    return it->second.value.to_toml_string(std::filesystem::path(std::string(id)));
}

// Presets are found by walking the entries and comparing their own ids.
std::expected<std::string, ProfileError> written_preset(
    const std::map<std::string, catalogue::Entry<Preset>, std::less<>>& map, Kind kind, std::string_view id) {
    for (const auto& [key, entry] : map) {
        if (entry.id == id) return entry.value.to_toml_string(std::filesystem::path(std::string(id)));
    }
    return std::unexpected(ProfileError::unknown(std::string(label_of(kind)), std::string(id)));
}

}  // namespace

// The type T picks both the reading and the matching check overload. Reading comes first, so a
// table of the wrong shape is reported before any value out of range.
template <class T>
std::expected<T, ProfileError> checked_settings(const preset::Preset& preset, const std::filesystem::path& path) {
    auto read = preset.read<T>(path);
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto ok = check(*read); !ok) return std::unexpected(std::move(ok.error()));
    return std::move(*read);
}

// The template's body is in a source file, so other translation units can link only to the types
// instantiated here. A further settings type needs its own check overload and its own line.
template std::expected<settings::HollowState, ProfileError> checked_settings(const preset::Preset&,
                                                                             const std::filesystem::path&);
template std::expected<settings::DrainState, ProfileError> checked_settings(const preset::Preset&,
                                                                            const std::filesystem::path&);

// Lowers ASCII letters, keeps digits and turns each run of other bytes into one dash, with none at
// either end. "My Resin (v2)!" becomes "my-resin-v2": the space and bracket together add one dash,
// and the one left by ")!" is trimmed. The result can be empty.
std::string slug(std::string_view text) {
    // Byte by byte: every byte of a non-ASCII character is a separator, and separators
    // in a row add one dash, so this is the same as walking the characters.
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// Counts up from 2 until an id is free: "clear", then "clear-2", then "clear-3". The plain stem is
// tried first, so the first profile of a name gets an id without a number.
std::string free_id(const Catalogue& catalogue, Kind kind, std::string_view name) {
    const std::string stem = stem_of(name);
    std::string id = stem;
    for (std::uint64_t n = 2; is_taken(catalogue, kind, id); ++n) id = stem + "-" + std::to_string(n);
    return id;
}

std::string free_preset_name(const Catalogue& catalogue, Kind kind, const std::string& name) {
    // Meant for the two preset kinds: anything other than Drain is looked up among the hollow
    // presets.
    const auto& presets = kind == Kind::Drain ? catalogue.drain : catalogue.hollow;
    const auto taken = [&presets](const std::string& candidate) {
        for (const auto& [id, entry] : presets) {
            if (entry.value.name == candidate) return true;
        }
        return false;
    };
    return free_name(name, taken, std::identity{});
}

std::expected<std::string, ProfileError> free_tailed_id(const Catalogue& catalogue, Kind kind, std::string_view name,
                                                        const own_ids::RandomSource& random) {
    const std::string stem = stem_of(name);
    // A fresh tail is drawn for each try, and the tail is added even when the bare stem is free.
    // The loop ends with a free id or with the random source's error.
    for (;;) {
        auto t = own_ids::tail(random);
        if (!t) return std::unexpected(std::move(t.error()));
        std::string id = stem + "-" + *t;
        if (!is_taken(catalogue, kind, id)) return id;
    }
}

std::expected<std::string, ProfileError> import_preset(Catalogue& catalogue, Kind kind, std::string_view text,
                                                       const std::filesystem::path& path) {
    auto preset = preset::Preset::from_toml_str(text, path);
    if (!preset) return std::unexpected(std::move(preset.error()));
    // Only checked: the preset keeps its settings table as written.
    if (kind == Kind::Hollow) {
        if (auto ok = checked_settings<settings::HollowState>(*preset, path); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
    } else if (kind == Kind::Drain) {
        if (auto ok = checked_settings<settings::DrainState>(*preset, path); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
    } else {
        // A kind that is not a preset is refused here, with the path standing where the message
        // would otherwise name an id.
        return std::unexpected(ProfileError::unknown(std::string(store::label_of(kind)), core_base::text::path_text(path)));
    }
    // Naming comes before the id so the two agree: a second "Thin" is renamed "Thin (imported)"
    // and then filed as "thin-imported".
    preset->name = free_preset_name(catalogue, kind, preset->name);
    std::string id = free_id(catalogue, kind, preset->name);
    if (auto saved = catalogue.save_preset(kind, id, *preset); !saved) return std::unexpected(std::move(saved.error()));
    return id;
}

// Answers whether saving under this id would collide with something. A loaded entry settles it at
// once; otherwise the disk is consulted, since a file that could not be read has no entry and
// would be overwritten if its id were handed out.
bool is_taken(const Catalogue& catalogue, Kind kind, std::string_view id) {
    bool filed = false;
    switch (kind) {
        case Kind::Printer: filed = catalogue.printers.contains(id); break;
        case Kind::Resin: filed = catalogue.resins.contains(id); break;
        case Kind::Support: filed = catalogue.supports.contains(id); break;
        case Kind::Hollow: filed = catalogue.hollow.contains(id); break;
        case Kind::Drain: filed = catalogue.drain.contains(id); break;
    }
    if (filed) return true;

    const std::string file_name = std::string(id) + ".toml";
    if (catalogue.store) {
        const std::filesystem::path where = catalogue.store->path_of(kind, id);
        for (const std::filesystem::path& set_aside : catalogue.unreadable) {
            // Path equality compares the spelling and does not resolve links or "..", so the match
            // relies on both sides being built from the same folder.
            if (set_aside == where) return true;
        }
        // symlink_status, so that a dangling link counts too: the store's rename
        // would replace the link the user made.
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(where, ec);
        return !ec && status.type() != std::filesystem::file_type::not_found;
    }
    // Without a store the unreadable files are matched by their folder's name.
    for (const std::filesystem::path& set_aside : catalogue.unreadable) {
        // Both the file name and the folder are compared, so an unreadable "clear.toml" in the
        // resin folder does not block the id "clear" for a printer.
        if (set_aside.filename() == file_name && set_aside.parent_path().filename() == folder_of(kind)) return true;
    }
    return false;
}

// The printer argument matters for resins alone and is ignored for the other kinds. The two preset
// kinds leave the switch and end in the error below, as their import goes through import_preset.
std::expected<std::string, ProfileError> import_profile(Catalogue& catalogue, Kind kind, std::string_view text,
                                                        const std::filesystem::path& path,
                                                        std::optional<std::string_view> printer,
                                                        const own_ids::RandomSource& random) {
    switch (kind) {
        case Kind::Printer: {
            auto profile = PrinterProfile::from_toml_str(text, path);
            if (!profile) return std::unexpected(std::move(profile.error()));
            return import_printer(catalogue, std::move(*profile), random);
        }
        case Kind::Resin: {
            auto profile = MaterialProfile::from_toml_str(text, path);
            if (!profile) return std::unexpected(std::move(profile.error()));
            return import_resin(catalogue, std::move(*profile), printer, random);
        }
        case Kind::Support: {
            auto profile = SupportProfile::from_toml_str(text, path);
            if (!profile) return std::unexpected(std::move(profile.error()));
            return import_support(catalogue, std::move(*profile));
        }
        case Kind::Hollow:
        case Kind::Drain: break;
    }
    return std::unexpected(
        ProfileError::unknown(std::string(label_of(kind)), core_base::text::path_text(path)));
}

std::expected<std::string, ProfileError> export_profile(const Catalogue& catalogue, Kind kind, std::string_view id) {
    switch (kind) {
        case Kind::Printer: return written(catalogue.printers, kind, id);
        case Kind::Resin: return written(catalogue.resins, kind, id);
        case Kind::Support: return written(catalogue.supports, kind, id);
        case Kind::Hollow: return written_preset(catalogue.hollow, kind, id);
        case Kind::Drain: return written_preset(catalogue.drain, kind, id);
    }
    // Each case above returns, so this is reached only by a value outside the listed kinds, which
    // an enum can hold through a cast. Without it such a call would run off the end of the
    // function.
    return std::unexpected(ProfileError::unknown(std::string(label_of(kind)), std::string(id)));
}

}  // namespace printer_profiles::exchange
