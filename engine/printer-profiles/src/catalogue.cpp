/*
 * Builds the catalogue of profiles in two layers and keeps it in step with the user's files. The
 * compiled-in texts are parsed first and marked `Shipped`; a store's files are then laid over them
 * by id and marked `User`, so a user file hides a compiled-in profile of the same id. Both overlay
 * entry points run through `overlay_all` and differ only in whether a bad file stops the work or
 * is set aside. Saving and forgetting need the store that an overlay leaves in the catalogue, and
 * change the file before the map.
 */
#include "printer_profiles/catalogue.hpp"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "printer_profiles/damaged.hpp"

namespace printer_profiles::catalogue {

namespace {

// Read by `user_dir` and also named in the error of `store_for`, so that the message tells the
// user which variable to set.
constexpr std::string_view kProfileDirVariable = "QUORVEL_PROFILE_DIR";

// The name a compiled-in text goes by in error reports.
std::filesystem::path bundled_path(Kind kind, std::string_view id) {
    // Kind `Printer` with id `abc` gives `<bundled>/printers/abc.toml`. The path goes into parse
    // errors only and is not opened here.
    std::string p = "<bundled>/";
    p += folder_of(kind);
    p += '/';
    p += id;
    p += ".toml";
    return p;
}

// Parses every row of a compiled-in table with the kind's reader; the first failing
// row is the error and the rows after it are not read.
template <class T, class Rows, class Reader>
std::expected<std::map<std::string, Entry<T>, std::less<>>, ProfileError> bundled_table(const Rows& rows, Kind kind,
                                                                                       Reader reader) {
    // The transparent comparator `std::less<>` lets the maps be searched with a `string_view`
    // without building a string for the key.
    std::map<std::string, Entry<T>, std::less<>> out;
    for (const auto& row : rows) {
        auto value = reader(row.text, bundled_path(kind, row.id));
        if (!value) return std::unexpected(std::move(value.error()));
        std::string id(row.id);
        // Two rows with the same id would leave the later one in the map.
        out.insert_or_assign(id, Entry<T>{id, std::move(*value), Shipped{}});
    }
    return out;
}

// The files of one kind as the overlay reads them. Without `tolerant` an entry that
// cannot be read fails the whole kind, before anything of it is filed (`read_all`);
// with it, each entry comes with its own text or error (`read_each`).
std::expected<std::vector<store::ListedFile>, ProfileError> files_of(const ProfileStore& store, Kind kind,
                                                                   bool tolerant) {
    // Both branches return the same element type, so the callers have a single loop for strict and
    // tolerant reading.
    if (tolerant) return store.read_each(kind);
    auto files = store.read_all(kind);
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<store::ListedFile> out;
    out.reserve(files->size());
    for (store::StoredFile& f : *files) {
        // Each text becomes an `expected` that holds a value: on the strict path an unreadable
        // file has already ended the call above, so no element carries an error.
        out.push_back(store::ListedFile{std::move(f.id), std::move(f.path), std::move(f.text)});
    }
    return out;
}

// Reads every file of one kind from the store and files it. Without `damaged` the
// first file that does not read is the error; with it, such a file (one that cannot
// be read at all included) is left out, any entry of its id dropped, and noted there.
template <class T, class Reader>
std::expected<void, ProfileError> overlay_kind(ProfileStore& store, Kind kind,
                                               std::map<std::string, Entry<T>, std::less<>>& map, Reader reader,
                                               std::vector<damaged::Damaged>* damaged) {
    // The presence of the `damaged` list is the switch for tolerant reading; there is no separate
    // flag that could disagree with it.
    auto files = files_of(store, kind, damaged != nullptr);
    if (!files) return std::unexpected(std::move(files.error()));
    for (auto& file : *files) {
        // An entry that could not be read is turned into the same result type as one that did not
        // parse, so the code below handles both failures once. The explicit type is needed because
        // both arms of the conditional must agree.
        auto value = file.text ? reader(*file.text, file.path)
                               : std::expected<T, ProfileError>(std::unexpected(file.text.error()));
        if (!value) {
            if (damaged == nullptr) return std::unexpected(std::move(value.error()));
            // A compiled-in entry goes too. Otherwise the id would quietly show the shipped values
            // while the user's own file of that id is damaged; now a lookup of it fails.
            if (auto it = map.find(file.id); it != map.end()) map.erase(it);
            damaged->push_back(damaged::Damaged{kind, file.id, file.path, std::move(value.error())});
            continue;
        }
        // Replaces a `Shipped` entry of the same id as a whole; nothing is merged field by field.
        // `User` keeps the path the text came from.
        map.insert_or_assign(file.id, Entry<T>{file.id, std::move(*value), User{file.path}});
    }
    return {};
}

// Presets that do not read are noted, not fatal. With `tolerant`, neither is one that
// cannot be read at all; without it, such a file fails the whole kind.
std::expected<void, ProfileError> overlay_presets(ProfileStore& store, Kind kind,
                                                  std::map<std::string, Entry<Preset>, std::less<>>& map,
                                                  std::vector<std::filesystem::path>& unreadable, bool tolerant) {
    auto files = files_of(store, kind, tolerant);
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<std::filesystem::path> noted;
    for (auto& file : *files) {
        auto value = file.text ? Preset::from_toml_str(*file.text, file.path)
                               : std::expected<Preset, ProfileError>(std::unexpected(file.text.error()));
        if (!value) {
            // Only the path is kept, not the error. Unlike in `overlay_kind`, an entry already in
            // the map under this id stays.
            noted.push_back(file.path);
            continue;
        }
        map.insert_or_assign(file.id, Entry<Preset>{file.id, std::move(*value), User{file.path}});
    }
    // Appended, not assigned: hollow and drain presets share this list, and paths noted by an
    // earlier overlay stay in it.
    unreadable.insert(unreadable.end(), noted.begin(), noted.end());
    return {};
}

// Linear search by exact id. The pointer refers into `rows`, so the table must outlive it; the
// callers pass the compiled-in tables. Null means that no row has the id.
template <class Rows>
const typename Rows::value_type* find_row(const Rows& rows, std::string_view id) {
    for (const auto& row : rows) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// The home folder: $HOME when set and not empty, else the user database's entry.
std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` gives -1 when the system states no size, hence the fixed fallback.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 is not enough: `getpwuid_r` also returns 0 when the user has no entry and then
    // leaves `found` null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    // `pw_dir` points into `buffer`, so it is copied into a path before the buffer goes out of
    // scope.
    return std::filesystem::path(found->pw_dir);
}

// Shared body of the save methods. The id and the store are checked first, then the text is made,
// then written, and only then is the map changed, so a failure at any step leaves the entry in
// memory as it was.
template <class T>
std::expected<std::filesystem::path, ProfileError> save_entry(Catalogue& catalogue,
                                                              std::map<std::string, Entry<T>, std::less<>>& map,
                                                              Kind kind, std::string_view id, const T& value) {
    auto store = catalogue.store_for(id);
    if (!store) return std::unexpected(std::move(store.error()));
    // Asked for before the text is made because `to_toml_string` names this path in its error; the
    // same path is stored in the entry and returned.
    std::filesystem::path path = store->get().path_of(kind, id);
    auto text = value.to_toml_string(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto written = store->get().write(kind, id, *text);
    if (!written) return std::unexpected(std::move(written.error()));
    std::string key(id);
    // The new entry is built with copies of the id and value before the old one is replaced, so
    // `value` may refer to the entry being saved. A shipped entry becomes a `User` one here.
    map.insert_or_assign(key, Entry<T>{key, value, User{path}});
    return path;
}

// Does nothing when the id is not in the map. Erasing through the iterator avoids building a
// string key from the view.
template <class T>
void drop(std::map<std::string, Entry<T>, std::less<>>& map, std::string_view id) {
    if (auto it = map.find(id); it != map.end()) map.erase(it);
}

}  // namespace

// The folder is worked out from the environment on each call, and nothing here checks that it
// exists or creates it. With neither variable set and a home of `/home/u`, the result is
// `/home/u/.config/quorvel/profiles`.
std::optional<std::filesystem::path> user_dir() {
    // The variable wins as soon as it is set, even to an empty string, and is taken as the profile
    // folder itself with nothing appended.
    if (const char* dir = std::getenv(std::string(kProfileDirVariable).c_str()); dir != nullptr) {
        return std::filesystem::path(dir);
    }
    std::filesystem::path config;
    // An empty or relative value is ignored, as the XDG base directory rules ask, and the home
    // folder is used instead.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        config = xdg;
    } else {
        auto home = home_dir();
        if (!home) return std::nullopt;
        config = *home / ".config";
    }
    return config / "quorvel" / "profiles";
}

// The three tables are parsed before any is moved into the catalogue, and the first error ends the
// call. Hollow and drain presets have no compiled-in table here, and no store is set, so saving
// has to wait for an overlay.
std::expected<Catalogue, ProfileError> Catalogue::bundled() {
    Catalogue c;
    auto printers = bundled_table<PrinterProfile>(PRINTER_TEXTS, Kind::Printer, PrinterProfile::from_toml_str);
    if (!printers) return std::unexpected(std::move(printers.error()));
    auto resins = bundled_table<MaterialProfile>(RESIN_TEXTS, Kind::Resin, MaterialProfile::from_toml_str);
    if (!resins) return std::unexpected(std::move(resins.error()));
    auto supports =
        bundled_table<SupportProfile>(support::SUPPORT_TEXTS, Kind::Support, SupportProfile::from_toml_str);
    if (!supports) return std::unexpected(std::move(supports.error()));
    c.printers = std::move(*printers);
    c.resins = std::move(*resins);
    c.supports = std::move(*supports);
    return c;
}

// Strict loading: an error from the overlay discards the compiled-in profiles as well. When no
// user folder can be determined, the compiled-in catalogue is returned without a store, and later
// saves end in the `no_user_dir` error.
std::expected<Catalogue, ProfileError> Catalogue::load() {
    auto catalogue = bundled();
    if (!catalogue) return catalogue;
    auto dir = user_dir();
    if (!dir) return catalogue;
    auto ok = catalogue->overlay(*dir);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return catalogue;
}

std::expected<void, ProfileError> Catalogue::overlay(const std::filesystem::path& root) {
    return overlay_store(std::make_shared<DirStore>(root));
}

namespace {

// Every kind of the store laid over the catalogue, damaged files as `overlay_kind`
// takes them.
std::expected<void, ProfileError> overlay_all(Catalogue& c, std::shared_ptr<ProfileStore> new_store,
                                              std::vector<damaged::Damaged>* damaged) {
    // Set before any file is read. `new_store` must not be null, since it is dereferenced on the
    // next line. When a later step fails, the store and the kinds already read stay in the
    // catalogue.
    c.store = std::move(new_store);
    ProfileStore& s = *c.store;
    if (auto ok = overlay_kind(s, Kind::Printer, c.printers, PrinterProfile::from_toml_str, damaged); !ok) return ok;
    if (auto ok = overlay_kind(s, Kind::Resin, c.resins, MaterialProfile::from_toml_str, damaged); !ok) return ok;
    if (auto ok = overlay_kind(s, Kind::Support, c.supports, SupportProfile::from_toml_str, damaged); !ok) return ok;
    // Presets take a flag instead of the list because their failures go to `unreadable` and not to
    // `damaged`.
    const bool tolerant = damaged != nullptr;
    if (auto ok = overlay_presets(s, Kind::Hollow, c.hollow, c.unreadable, tolerant); !ok) return ok;
    return overlay_presets(s, Kind::Drain, c.drain, c.unreadable, tolerant);
}

}  // namespace

// The null list selects strict reading: the first printer, resin or support file that cannot be
// read or parsed is the error. A preset that is read but does not parse is still only noted in
// `unreadable`.
std::expected<void, ProfileError> Catalogue::overlay_store(std::shared_ptr<ProfileStore> new_store) {
    return overlay_all(*this, std::move(new_store), nullptr);
}

// The reference points into the map. Saving over the same id assigns in place, so the reference
// then shows the new value; it dangles once the entry is erased, for example by
// `forget_user_copy`.
std::expected<std::reference_wrapper<const Entry<PrinterProfile>>, ProfileError> Catalogue::printer(
    std::string_view id) const {
    auto it = printers.find(id);
    if (it == printers.end()) return std::unexpected(ProfileError::unknown("printer", std::string(id)));
    return std::cref(it->second);
}

std::expected<std::reference_wrapper<const Entry<MaterialProfile>>, ProfileError> Catalogue::resin(
    std::string_view id) const {
    auto it = resins.find(id);
    if (it == resins.end()) return std::unexpected(ProfileError::unknown("resin", std::string(id)));
    return std::cref(it->second);
}

// Parses the compiled-in text afresh and does not look at the map, so the shipped values can be
// had even while a user file hides them. An unknown id and a text that does not parse both give no
// value.
std::optional<PrinterProfile> Catalogue::shipped_printer(std::string_view id) {
    const CompiledText* row = find_row(PRINTER_TEXTS, id);
    if (row == nullptr) return std::nullopt;
    auto profile = PrinterProfile::from_toml_str(row->text, bundled_path(Kind::Printer, row->id));
    if (!profile) return std::nullopt;
    return std::move(*profile);
}

// The gate before each write and delete. The id is checked first, so a bad id is reported even
// without a store; as the id rule admits no dots or slashes, an id cannot lead out of its kind's
// folder. The store comes back writable although the method is const, because constness does not
// pass through the pointer.
std::expected<std::reference_wrapper<ProfileStore>, ProfileError> Catalogue::store_for(std::string_view id) const {
    if (!store::is_valid_id(id)) return std::unexpected(ProfileError::bad_id(std::string(id)));
    if (!store) return std::unexpected(ProfileError::no_user_dir(std::string(kProfileDirVariable)));
    return std::ref(*store);
}

std::expected<std::filesystem::path, ProfileError> Catalogue::save_printer(std::string_view id,
                                                                           const PrinterProfile& profile) {
    return save_entry(*this, printers, Kind::Printer, id, profile);
}

std::expected<std::filesystem::path, ProfileError> Catalogue::save_resin(std::string_view id,
                                                                         const MaterialProfile& profile) {
    return save_entry(*this, resins, Kind::Resin, id, profile);
}

std::expected<std::filesystem::path, ProfileError> Catalogue::save_support(std::string_view id,
                                                                           const SupportProfile& profile) {
    return save_entry(*this, supports, Kind::Support, id, profile);
}

std::expected<std::filesystem::path, ProfileError> Catalogue::save_preset(Kind kind, std::string_view id,
                                                                          const Preset& preset) {
    switch (kind) {
        case Kind::Hollow: return save_entry(*this, hollow, kind, id, preset);
        case Kind::Drain: return save_entry(*this, drain, kind, id, preset);
        // The other kinds have their own save methods. They are refused here before the store is
        // touched.
        default: return std::unexpected(ProfileError::unknown(std::string(label_of(kind)), std::string(id)));
    }
}

// Deletes the file first and touches the map only if that worked. An id with a compiled-in printer
// or support text goes back to its `Shipped` entry, and one without disappears from the catalogue.
// `DirStore` counts a missing file as deleted, so forgetting a shipped printer that has no user
// copy just reads its text again.
std::expected<void, ProfileError> Catalogue::forget_user_copy(Kind kind, std::string_view id) {
    auto store = store_for(id);
    if (!store) return std::unexpected(std::move(store.error()));
    if (auto removed = store->get().remove(kind, id); !removed) return removed;

    const std::string key(id);
    switch (kind) {
        case Kind::Printer:
            if (const CompiledText* row = find_row(PRINTER_TEXTS, id)) {
                auto profile = PrinterProfile::from_toml_str(row->text, bundled_path(kind, id));
                if (!profile) return std::unexpected(std::move(profile.error()));
                printers.insert_or_assign(key, Entry<PrinterProfile>{key, std::move(*profile), Shipped{}});
            } else {
                drop(printers, id);
            }
            break;
        case Kind::Support:
            if (const support::SupportText* row = find_row(support::SUPPORT_TEXTS, id)) {
                auto profile = SupportProfile::from_toml_str(row->text, bundled_path(kind, id));
                if (!profile) return std::unexpected(std::move(profile.error()));
                supports.insert_or_assign(key, Entry<SupportProfile>{key, std::move(*profile), Shipped{}});
            } else {
                drop(supports, id);
            }
            break;
        case Kind::Resin: drop(resins, id); break;
        case Kind::Hollow: drop(hollow, id); break;
        case Kind::Drain: drop(drain, id); break;
    }
    return {};
}

}  // namespace printer_profiles::catalogue

namespace printer_profiles::damaged {

// Tolerant counterpart of `Catalogue::overlay_store`. The result lists damaged printer, resin and
// support files in that order of kinds; bad presets are found in the catalogue's `unreadable`
// instead. An error is left only for a kind that cannot be listed as a whole. `overlay_all` sits
// in an unnamed namespace, so this function has to stay in the same source file.
std::expected<std::vector<Damaged>, error::ProfileError> overlay_store(catalogue::Catalogue& catalogue,
                                                                       std::shared_ptr<store::ProfileStore> store) {
    std::vector<Damaged> damaged;
    if (auto ok = catalogue::overlay_all(catalogue, std::move(store), &damaged); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return damaged;
}

}  // namespace printer_profiles::damaged
