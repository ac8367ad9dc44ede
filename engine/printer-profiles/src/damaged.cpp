/*
 * Loads the bundled catalogue, lays the user's own store over it, and keeps a list of the entries
 * that were left out, searchable by kind and id.
 */
#include "printer_profiles/damaged.hpp"

#include <utility>

namespace printer_profiles::damaged {

const Damaged* Spared::find(store::Kind kind, std::string_view id) const {
    for (const Damaged& d : damaged) {
        if (d.kind == kind && d.id == id) return &d;
    }
    return nullptr;
}

std::expected<Spared, error::ProfileError> load() {
    auto bundled = catalogue::Catalogue::bundled();
    if (!bundled) return std::unexpected(std::move(bundled.error()));
    Spared out{.catalogue = std::move(*bundled), .damaged = {}};
    const auto dir = catalogue::user_dir();
    // Without a user directory the bundled catalogue alone is a success, with an empty damaged
    // list.
    if (!dir) return out;
    auto left_out = overlay_store(out.catalogue, std::make_shared<store::DirStore>(*dir));
    if (!left_out) return std::unexpected(std::move(left_out.error()));
    out.damaged = std::move(*left_out);
    return out;
}

}  // namespace printer_profiles::damaged
