#include "printer_profiles/own_ids.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>

#include <sys/random.h>

#include "printer_profiles/exchange.hpp"

namespace printer_profiles::own_ids {

using core_base::error::IoError;

namespace {

bool is_compiled_in_printer(std::string_view id) {
    for (const auto& row : catalogue::PRINTER_TEXTS) {
        if (row.id == id) return true;
    }
    return false;
}

// The new id of an old printer id, from the first change that names it.
const std::string* renamed_to(std::span<const Renamed> changes, std::string_view old_id) {
    for (const Renamed& r : changes) {
        if (r.old_id == old_id) return &r.new_id;
    }
    return nullptr;
}

// A free id for a copy whose old id is `old_id`: the slug of the old id (or
// "profile"), a dash and a tail, drawn again while `taken` holds it.
template <class Map>
std::expected<std::string, ProfileError> fresh_id(std::string_view old_id, const Map& taken,
                                                  const RandomSource& random) {
    std::string stem = exchange::slug(old_id);
    if (stem.empty()) stem = "profile";
    for (;;) {
        auto t = tail(random);
        if (!t) return std::unexpected(std::move(t.error()));
        std::string candidate = stem + "-" + *t;
        if (!taken.contains(candidate)) return candidate;
    }
}

// Deletes the old copy of a change. An id read from a file name may break the id
// rule that `forget_user_copy` applies ("My Printer" from "My Printer.toml"); such a
// file came from the store itself, so it is deleted there directly, or it would stay
// and be copied again on every start.
std::expected<void, ProfileError> delete_old(Catalogue& catalogue, const Renamed& change) {
    if (printer_profiles::store::is_valid_id(change.old_id)) {
        return catalogue.forget_user_copy(change.kind, change.old_id);
    }
    if (!catalogue.store) return std::unexpected(ProfileError::no_user_dir("QUORVEL_PROFILE_DIR"));
    if (auto gone = catalogue.store->remove(change.kind, change.old_id); !gone) return gone;
    if (change.kind == Kind::Printer) catalogue.printers.erase(change.old_id);
    if (change.kind == Kind::Resin) catalogue.resins.erase(change.old_id);
    return {};
}

}  // namespace

std::expected<void, IoError> system_random(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::getrandom(bytes.data(), bytes.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::string, ProfileError> tail(const RandomSource& random) {
    std::array<std::uint8_t, 4> bytes{};
    auto ok = random(bytes);
    if (!ok) return std::unexpected(ProfileError::no_randomness(std::move(ok.error())));
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(8);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4U];
        out += digits[b & 0x0FU];
    }
    return out;
}

bool has_tail(std::string_view id) {
    const std::size_t dash = id.rfind('-');
    if (dash == std::string_view::npos || dash == 0) return false;
    const std::string_view rest = id.substr(dash + 1);
    if (rest.size() != 8) return false;
    for (char c : rest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::vector<std::string> bare(const Catalogue& catalogue, Kind kind) {
    std::vector<std::string> out;
    auto walk = [&out](const auto& map, bool printers) {
        for (const auto& [id, entry] : map) {
            if (!entry.is_user()) continue;
            if (printers && is_compiled_in_printer(id)) continue;
            if (has_tail(id)) continue;
            out.push_back(id);
        }
    };
    if (kind == Kind::Printer) walk(catalogue.printers, true);
    if (kind == Kind::Resin) walk(catalogue.resins, false);
    return out;
}

std::vector<std::pair<std::string, MaterialProfile>> retarget_tuning(const Catalogue& catalogue,
                                                                     std::span<const Renamed> changes) {
    std::vector<std::pair<std::string, MaterialProfile>> out;
    for (const auto& [id, entry] : catalogue.resins) {
        if (!entry.is_user()) continue;
        const MaterialProfile& resin = entry.value;
        bool affected = resin.last_printer && renamed_to(changes, *resin.last_printer) != nullptr;
        for (const auto& [printer, tuning] : resin.printers) {
            if (renamed_to(changes, printer) != nullptr) affected = true;
        }
        if (!affected) continue;

        MaterialProfile copy = resin;
        copy.printers.clear();
        // Walked in key order, so a later old key overwrites an earlier one that lands
        // on the same id.
        for (const auto& [printer, tuning] : resin.printers) {
            const std::string* to = renamed_to(changes, printer);
            copy.printers.insert_or_assign(to != nullptr ? *to : printer, tuning);
        }
        if (resin.last_printer) {
            if (const std::string* to = renamed_to(changes, *resin.last_printer)) copy.last_printer = *to;
        }
        out.emplace_back(id, std::move(copy));
    }
    return out;
}

std::expected<std::vector<Renamed>, ProfileError> give_own_ids(Catalogue& catalogue, const RandomSource& random) {
    std::vector<Renamed> changes;

    // 1. A new copy of every bare printer; the old ones stay until everything new is
    // written, so that no resin ever names a printer that is gone.
    for (const std::string& old_id : bare(catalogue, Kind::Printer)) {
        auto new_id = fresh_id(old_id, catalogue.printers, random);
        if (!new_id) return std::unexpected(std::move(new_id.error()));
        auto it = catalogue.printers.find(old_id);
        if (it == catalogue.printers.end()) return std::unexpected(ProfileError::unknown("printer", old_id));
        const printer::PrinterProfile copy = it->second.value;
        if (auto saved = catalogue.save_printer(*new_id, copy); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
        changes.push_back(Renamed{Kind::Printer, old_id, std::move(*new_id)});
    }

    // 2. Resins follow their printers to the new ids. A resin that moves to an id of
    // its own in step 3 takes its re-keyed tunings along there instead of being
    // written once more under the id it leaves.
    const std::vector<std::string> bare_resins = bare(catalogue, Kind::Resin);
    std::map<std::string, MaterialProfile, std::less<>> retargeted;
    for (auto& [id, resin] : retarget_tuning(catalogue, changes)) {
        if (std::find(bare_resins.begin(), bare_resins.end(), id) != bare_resins.end()) {
            retargeted.insert_or_assign(id, std::move(resin));
        } else if (auto saved = catalogue.save_resin(id, resin); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
    }

    // 3. A new copy of every bare resin.
    for (const std::string& old_id : bare_resins) {
        auto new_id = fresh_id(old_id, catalogue.resins, random);
        if (!new_id) return std::unexpected(std::move(new_id.error()));
        auto it = catalogue.resins.find(old_id);
        if (it == catalogue.resins.end()) return std::unexpected(ProfileError::unknown("resin", old_id));
        auto moved = retargeted.find(old_id);
        const MaterialProfile copy = moved != retargeted.end() ? moved->second : it->second.value;
        if (auto saved = catalogue.save_resin(*new_id, copy); !saved) return std::unexpected(std::move(saved.error()));
        changes.push_back(Renamed{Kind::Resin, old_id, std::move(*new_id)});
    }

    // 4. Only now the old copies go, printers first.
    for (const Renamed& change : changes) {
        if (auto gone = delete_old(catalogue, change); !gone) return std::unexpected(std::move(gone.error()));
    }
    return changes;
}

}  // namespace printer_profiles::own_ids
