#pragma once
// Profile import and export, and the stems that user profile ids are made from.
//
// Import takes the text of a printer, resin or support profile file that the user
// brings in, checks it, names it so that it does not clash with a profile of its kind
// already in the catalogue, gives it an id no entry has and saves it as a user
// profile. Export writes any catalogue entry, compiled-in or user, afresh as TOML.
//
// (The C++ keyword `export` takes the name, so the operations are `import_profile`
// and `export_profile`.)

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/error.hpp"
#include "printer_profiles/own_ids.hpp"
#include "printer_profiles/preset.hpp"
#include "printer_profiles/settings.hpp"

namespace printer_profiles::exchange {

using catalogue::Catalogue;
using catalogue::Kind;
using error::ProfileError;

// The stem of an id made from a display name or an old id, walked character by
// character: `A`-`Z` lower-cased, `a`-`z` and `0`-`9` kept, every other character
// (the dash and everything outside ASCII included) a separator that adds one dash
// after a kept character; trailing dashes removed. Empty when the text holds no ASCII
// letter or digit; callers then use "profile".
[[nodiscard]] std::string slug(std::string_view text);

// Whether `id` is taken for a new profile of `kind`, so that saving under it could
// replace something the user has. It is taken when any of these holds:
//   - an entry of that kind (compiled-in or user) is filed under it;
//   - a file of that kind's folder that the catalogue set aside as unreadable
//     (`Catalogue::unreadable`) has it as its stem;
//   - a file (or a link, even a dangling one) already lies where the store would
//     write it (`store->path_of(kind, id)`), read or not.
// Ids are compared byte for byte, and only within the kind: a hollow preset's id
// does not take the drain preset id of the same text. Without a store only the first
// two rules apply. A path whose state cannot be asked (a folder that cannot be
// searched) counts as free: the write that follows reports its own error. Reads the
// file system; changes nothing.
[[nodiscard]] bool is_taken(const Catalogue& catalogue, Kind kind, std::string_view id);

// The first of the name's slug (or "profile"), "{slug}-2", "{slug}-3", ... that
// `is_taken` leaves free for `kind`: an id a new profile can be saved under without
// replacing anything. Reads the file system; changes nothing.
[[nodiscard]] std::string free_id(const Catalogue& catalogue, Kind kind, std::string_view name);

// The name's slug (or "profile"), a dash and a fresh random tail (`own_ids::tail`),
// drawn again while `is_taken` says the id is taken for `kind`; the error of missing
// randomness. Reads the file system; changes nothing.
[[nodiscard]] std::expected<std::string, ProfileError> free_tailed_id(
    const Catalogue& catalogue, Kind kind, std::string_view name,
    const own_ids::RandomSource& random = own_ids::system_random);

// A name for a hollow or drain preset (`kind` Hollow or Drain) that no preset of the
// kind bears: the name itself, else "{name} (imported)", then "{name} (imported N)"
// for N = 2, 3, ... Names compare exactly.
[[nodiscard]] std::string free_preset_name(const Catalogue& catalogue, Kind kind, const std::string& name);

// A preset's settings read as the record T (`settings::HollowState` or
// `settings::DrainState`, the two instances there are), then its numbers checked,
// each failure naming its dotted key as every other profile check does: a hollow
// preset's `thickness_mm` above 0, `precision` and `blocker_mm` not below 0, and,
// with the infill on, `infill.size_mm` above 0 and `infill.density` not below 0
// (with it off they need only be finite); a drain preset's `diameter_mm` and
// `depth_mm` above 0, `taper` not below 0. NaN and the infinities fail every key
// alike (`NonPositive` or `Negative`). A table that does not read as T gives `Parse`
// with `path`. Both an import and a preset taken from the catalogue go through it.
template <class T>
[[nodiscard]] std::expected<T, ProfileError> checked_settings(const preset::Preset& preset,
                                                            const std::filesystem::path& path);

// Imports one hollow or drain preset text (`kind` Hollow or Drain; other kinds fail
// with `Unknown` naming the path): read naming `path`, its settings checked as the
// kind's record (the preset keeps its table as written), named by `free_preset_name`
// and saved through the catalogue under `free_id`. Returns the id.
[[nodiscard]] std::expected<std::string, ProfileError> import_preset(Catalogue& catalogue, Kind kind,
                                                                   std::string_view text,
                                                                   const std::filesystem::path& path);

// Imports one profile text of `kind` (printer, resin or support profile; hollow and
// drain presets fail with `Unknown` naming the path) and returns its new id.
//
// The text is read and checked with the kind's reader, naming `path`. When its display
// name (printers: manufacturer, a space and name; the others: name) equals that of an
// entry of the kind, the name becomes "{name} (imported)", then "{name} (imported N)"
// for N = 2, 3, ... until it is free. A resin given a `printer` id gets a tuning for
// it when it has none (the changes from its base values to its starting point there)
// and that printer as `last_printer`. The id is the slug of the final display name
// (or "profile"): printers and resins add a dash and a random tail, drawn again while
// taken; support profiles add "-N" for N = 2, 3, ... while taken ("taken" as
// `is_taken` says, so an import never writes over a file of the folder). The profile
// is then saved through the catalogue; nothing reaches the folder or the catalogue
// before.
[[nodiscard]] std::expected<std::string, ProfileError> import_profile(
    Catalogue& catalogue, Kind kind, std::string_view text, const std::filesystem::path& path,
    std::optional<std::string_view> printer = std::nullopt,
    const own_ids::RandomSource& random = own_ids::system_random);

// The TOML text of the entry of `kind` filed under `id`, written afresh from its
// record (comments of its file are not kept); `Unknown` when there is none.
[[nodiscard]] std::expected<std::string, ProfileError> export_profile(const Catalogue& catalogue, Kind kind,
                                                                    std::string_view id);

}  // namespace printer_profiles::exchange
