#pragma once
// The catalogue: the program's one collection of printer, resin and support profiles
// and hollow and drain presets, each found by its id.
//
// It starts from the profiles compiled into the program (`bundled`: 100 printers,
// the three support profiles, no resins, no presets) and lays the files of the
// user's profile folder over them (`overlay`): a user file replaces the compiled-in
// entry of its id and adds the ids that are new. Saves and forgets change the folder
// first and the catalogue after, so a failure leaves the catalogue as it was.
//
// Ids are compared and ordered as byte strings; no case folding, no trimming. The
// catalogue starts no threads and takes no locks: one owner changes it at a time.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "printer_profiles/error.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/preset.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/store.hpp"
#include "printer_profiles/support.hpp"

namespace printer_profiles::catalogue {

using error::ProfileError;
using material::MaterialProfile;
using preset::Preset;
using printer::PrinterProfile;
using store::DirStore;
using store::folder_of;
using store::Kind;
using store::label_of;
using store::ProfileStore;
using support::SupportProfile;

// One compiled-in profile: its id and its TOML text, both in the program image.
struct CompiledText {
    std::string_view id;
    std::string_view text;
};

// The 100 compiled-in printer profiles, in the byte order of their file names
// ("<id>.toml", so "anycubic-photon-m3-premium" comes before "anycubic-photon-m3").
extern const std::array<CompiledText, 100> PRINTER_TEXTS;
// There are no compiled-in resins.
inline constexpr std::array<CompiledText, 0> RESIN_TEXTS = {};

// The entry comes from a text compiled into the program.
struct Shipped {
    friend bool operator==(const Shipped&, const Shipped&) = default;
};
// The entry comes from the file at `path` of a profile store.
struct User {
    std::filesystem::path path;

    friend bool operator==(const User&, const User&) = default;
};
using Source = std::variant<Shipped, User>;

// One catalogue value; `id` always equals the key it is filed under.
template <class T>
struct Entry {
    std::string id;
    T value;
    Source source;

    [[nodiscard]] bool is_user() const { return std::holds_alternative<User>(source); }
};

// The user's profile folder: the value of QUORVEL_PROFILE_DIR when set (as given, not
// checked), else "quorvel/profiles" in the per-user configuration folder
// ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config); nothing when no
// home folder can be found.
[[nodiscard]] std::optional<std::filesystem::path> user_dir();

class Catalogue {
public:
    std::map<std::string, Entry<PrinterProfile>, std::less<>> printers;
    std::map<std::string, Entry<MaterialProfile>, std::less<>> resins;
    std::map<std::string, Entry<SupportProfile>, std::less<>> supports;
    std::map<std::string, Entry<Preset>, std::less<>> hollow;
    std::map<std::string, Entry<Preset>, std::less<>> drain;
    // Preset files of the store that did not parse, in the order they were met.
    std::vector<std::filesystem::path> unreadable;
    // The user store that saves go to, shared with the operations that write through it.
    std::shared_ptr<ProfileStore> store;

    // Every compiled-in text parsed and checked afresh; the first failing text is the
    // error (`Parse` with "<bundled>/<folder>/<id>.toml", or a check error).
    [[nodiscard]] static std::expected<Catalogue, ProfileError> bundled();

    // `bundled`, then the user's profile folder (`user_dir`) laid over it when there is
    // one. Any error ends the load.
    [[nodiscard]] static std::expected<Catalogue, ProfileError> load();

    // Lays the profile folder at `root` over the catalogue (a `DirStore` on it).
    [[nodiscard]] std::expected<void, ProfileError> overlay(const std::filesystem::path& root);

    // Attaches `store` as the user store, then reads its files kind by kind (printers,
    // resins, supports, hollow, drain), each in the store's order, filing each under
    // its id in place of any entry there. A printer, resin or support file that does
    // not read ends the overlay with its error; what was filed before stays. A preset
    // file that does not read is skipped and its path appended to `unreadable`.
    //
    // The store is attached first so that saving keeps working even when a user file
    // is broken: the user can still replace or forget it.
    [[nodiscard]] std::expected<void, ProfileError> overlay_store(std::shared_ptr<ProfileStore> store);

    // The printer or resin filed under exactly this id, else `Unknown`.
    [[nodiscard]] std::expected<std::reference_wrapper<const Entry<PrinterProfile>>, ProfileError> printer(
        std::string_view id) const;
    [[nodiscard]] std::expected<std::reference_wrapper<const Entry<MaterialProfile>>, ProfileError> resin(
        std::string_view id) const;

    // A fresh parse of the compiled-in printer with this id, whatever the catalogue
    // holds under it; nothing when no compiled-in printer has the id.
    [[nodiscard]] static std::optional<PrinterProfile> shipped_printer(std::string_view id);

    // The store that a file with this id may be written to: `BadId` when the id breaks
    // the id rule, else `NoUserDir` when no store is attached.
    [[nodiscard]] std::expected<std::reference_wrapper<ProfileStore>, ProfileError> store_for(
        std::string_view id) const;

    // Writes the profile to the store under `id` and files it as a user entry in place
    // of any entry of that id. Returns the written file's path. Fails, changing
    // nothing, on a bad id, a missing store, a record that cannot be written or a
    // store error.
    [[nodiscard]] std::expected<std::filesystem::path, ProfileError> save_printer(std::string_view id,
                                                                                const PrinterProfile& profile);
    [[nodiscard]] std::expected<std::filesystem::path, ProfileError> save_resin(std::string_view id,
                                                                              const MaterialProfile& profile);
    [[nodiscard]] std::expected<std::filesystem::path, ProfileError> save_support(std::string_view id,
                                                                                const SupportProfile& profile);
    // `kind` is `Kind::Hollow` or `Kind::Drain`; any other kind fails with `Unknown`
    // before the id or the store are looked at.
    [[nodiscard]] std::expected<std::filesystem::path, ProfileError> save_preset(Kind kind, std::string_view id,
                                                                               const Preset& preset);

    // Deletes the user file of this kind and id (a missing file counts as deleted),
    // then puts back the compiled-in printer or support profile of that id, freshly
    // parsed, or drops the entry when there is none. `unreadable` is not touched.
    [[nodiscard]] std::expected<void, ProfileError> forget_user_copy(Kind kind, std::string_view id);
};

}  // namespace printer_profiles::catalogue
