#pragma once
// Own ids for the user's printer and resin copies: a stem made from the old id, a
// dash and eight random lower-case hexadecimal digits (the tail), so that a user's
// copy never shares its id with anyone else's.
//
// `give_own_ids` moves every bare user copy (one without such a tail, and for
// printers not under a compiled-in id) to an id of its own, moves the resins'
// per-printer tunings along with the printers, and returns what it renamed so that
// the caller can re-point the ids it remembers.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_base/error.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/error.hpp"

namespace printer_profiles::own_ids {

using catalogue::Catalogue;
using catalogue::Kind;
using error::ProfileError;
using material::MaterialProfile;

// Fills the span with random bytes, or fails. The system's source in the program;
// tests hand in their own.
using RandomSource = std::function<std::expected<void, core_base::error::IoError>(std::span<std::uint8_t>)>;

// The operating system's random source (getrandom), repeated when interrupted.
[[nodiscard]] std::expected<void, core_base::error::IoError> system_random(std::span<std::uint8_t> bytes);

// Eight lower-case hexadecimal digits from 4 random bytes, each byte as two digits in
// the order drawn. A failing source gives `NoRandomness`.
[[nodiscard]] std::expected<std::string, ProfileError> tail(const RandomSource& random = system_random);

// Whether the id ends in an own tail: a last dash that is not the first character,
// followed by exactly eight characters of `0`-`9` and `a`-`f`.
[[nodiscard]] bool has_tail(std::string_view id);

// One id change made for a user copy.
struct Renamed {
    Kind kind = Kind::Printer;
    std::string old_id;
    std::string new_id;

    friend bool operator==(const Renamed&, const Renamed&) = default;
};

// The ids of the bare user copies of `Kind::Printer` or `Kind::Resin`, in ascending
// id order (nothing for the other kinds).
[[nodiscard]] std::vector<std::string> bare(const Catalogue& catalogue, Kind kind);

// The user resins that name an old printer id of `changes` in their tunings or their
// `last_printer`, each as (resin id, copy with those printer ids replaced by the new
// ones), in resin id order. When two tunings land on one id, the one whose old key
// sorts later wins.
[[nodiscard]] std::vector<std::pair<std::string, MaterialProfile>> retarget_tuning(
    const Catalogue& catalogue, std::span<const Renamed> changes);

// Gives every bare user printer and resin an id of its own. The order keeps every
// profile reachable whatever fails: first each bare printer is saved under its new
// id; then the resins that tune those printers are saved with their tunings moved (a
// resin that is bare itself takes them straight to its new id); then each bare resin
// is saved under its new id; only then are the old files deleted, printers first.
// The result lists the printer changes, then the resin changes, each in the order of
// the old ids. The first failure ends the call with its error; what was done before
// it stays done. A catalogue without bare copies makes no store request.
[[nodiscard]] std::expected<std::vector<Renamed>, ProfileError> give_own_ids(
    Catalogue& catalogue, const RandomSource& random = system_random);

}  // namespace printer_profiles::own_ids
