#pragma once
// The catalogue loaded past damaged user files: a printer, resin or support file of
// the profile folder that does not read, or cannot be read at all (bytes that are not
// UTF-8, a folder or a dangling link under a profile's name), costs only itself. It is
// left out, with any entry of its id (a compiled-in one too: the user's file was meant
// to replace it), and noted with its error, so that a program can warn about it and
// refuse it only where it is named. A preset file that cannot be read is set aside in
// `Catalogue::unreadable` as one that does not parse is. Everything else loads as
// `Catalogue::load` loads it; a folder that cannot be listed still ends the load.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/error.hpp"
#include "printer_profiles/store.hpp"

namespace printer_profiles::damaged {

// A user file left out: its kind, the id it would be filed under, its path and the
// error that stopped it.
struct Damaged {
    store::Kind kind;
    std::string id;
    std::filesystem::path path;
    error::ProfileError error;
};

// A catalogue and the damaged files left out of it, in the order they were met.
struct Spared {
    catalogue::Catalogue catalogue;
    std::vector<Damaged> damaged;

    // The damaged file of this kind and id, else nullptr.
    [[nodiscard]] const Damaged* find(store::Kind kind, std::string_view id) const;
};

// `Catalogue::overlay_store`, leaving damaged printer, resin and support files out
// and answering them.
[[nodiscard]] std::expected<std::vector<Damaged>, error::ProfileError> overlay_store(
    catalogue::Catalogue& catalogue, std::shared_ptr<store::ProfileStore> store);

// `Catalogue::load` the same way: the compiled-in profiles, then the user's profile
// folder when there is one.
[[nodiscard]] std::expected<Spared, error::ProfileError> load();

}  // namespace printer_profiles::damaged
