#pragma once
// The store of the user's profile files: one TOML file per profile, named after its
// id, in one folder per kind of profile.
//
// `ProfileStore` is what the catalogue reads from and writes through; `DirStore` is
// its implementation over a folder on disk. A store keeps no cache: every call goes
// to the file system afresh. Ids read from file names are taken as they are; the id
// rule (`is_valid_id`) is applied by the catalogue before anything is written or
// deleted.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "printer_profiles/error.hpp"

namespace printer_profiles::store {

using error::ProfileError;

// The five kinds of profile, in the order the catalogue reads them.
enum class Kind : std::uint8_t { Printer, Resin, Support, Hollow, Drain };

inline constexpr std::array<Kind, 5> KINDS = {Kind::Printer, Kind::Resin, Kind::Support, Kind::Hollow, Kind::Drain};

// The kind's folder inside a profile folder: "printers", "resins", "supports",
// "hollow", "drain".
[[nodiscard]] std::string_view folder_of(Kind kind);
// The kind as an `Unknown` error names it: "printer", "resin", "support profile",
// "hollow profile", "drain profile".
[[nodiscard]] std::string_view label_of(Kind kind);

// Whether an id may name a stored file: not empty, and only `a`-`z`, `0`-`9` and `-`
// (dashes anywhere, no length limit).
[[nodiscard]] bool is_valid_id(std::string_view id);

// One profile file of a kind, as listed by `read_all`.
struct StoredFile {
    std::string id;              // the file name without ".toml"
    std::filesystem::path path;  // the kind folder joined with the file name
    std::string text;            // the whole content

    friend bool operator==(const StoredFile&, const StoredFile&) = default;
};

// One profile entry of a kind folder as listed by `read_each`: its text, or the error
// that kept it from being read (`Io` with the entry's path).
struct ListedFile {
    std::string id;              // the file name without ".toml"
    std::filesystem::path path;  // the kind folder joined with the file name
    std::expected<std::string, ProfileError> text;
};

class ProfileStore {
public:
    ProfileStore() = default;
    ProfileStore(const ProfileStore&) = default;
    ProfileStore& operator=(const ProfileStore&) = default;
    virtual ~ProfileStore() = default;

    // Where the file of this kind and id is or would be. The id is not checked.
    [[nodiscard]] virtual std::filesystem::path path_of(Kind kind, std::string_view id) const = 0;
    // Every profile file of the kind, in the store's order.
    [[nodiscard]] virtual std::expected<std::vector<StoredFile>, ProfileError> read_all(Kind kind) const = 0;
    // Every profile entry of the kind, in the store's order, each with its text or its
    // own error, so that one entry that cannot be read costs only itself. Fails only
    // where the kind as a whole cannot be listed. By default `read_all`, whose failure
    // then stands for the whole kind.
    [[nodiscard]] virtual std::expected<std::vector<ListedFile>, ProfileError> read_each(Kind kind) const;
    // Stores the text as the file of this kind and id, replacing any file there.
    [[nodiscard]] virtual std::expected<void, ProfileError> write(Kind kind, std::string_view id,
                                                                  std::string_view text) = 0;
    // Deletes the file of this kind and id; a file that is not there counts as deleted.
    [[nodiscard]] virtual std::expected<void, ProfileError> remove(Kind kind, std::string_view id) = 0;
    // The structured debug form, `DirStore { root: "..." }`.
    [[nodiscard]] virtual std::string debug() const = 0;
};

// The store over a profile folder: `root`/<kind folder>/<id>.toml. The root and the
// kind folders are created on the first write.
class DirStore final : public ProfileStore {
public:
    explicit DirStore(std::filesystem::path root) : root(std::move(root)) {}

    // `root` / folder_of(kind) / "{id}.toml".
    [[nodiscard]] std::filesystem::path path_of(Kind kind, std::string_view id) const override;

    // Lists the kind folder in the order the system gives (nothing is sorted) and reads
    // every entry whose name has the extension "toml" exactly (after a last dot that is
    // not the name's first character: "a.toml" and ".a.toml" qualify, ".toml",
    // "a.TOML" and "a.toml.bak" do not) and whose id is UTF-8. Hidden files are read;
    // links are followed. A missing kind folder is an empty one. A folder that cannot
    // be listed gives `Io` with the folder, a qualifying entry that cannot be read as
    // UTF-8 text (a folder named "x.toml" included) `Io` with that entry; either way
    // nothing of the kind is returned.
    [[nodiscard]] std::expected<std::vector<StoredFile>, ProfileError> read_all(Kind kind) const override;

    // The same entries in the same order, an entry that cannot be read as UTF-8 text
    // listed with its `Io` error instead of failing the kind; only a folder that
    // cannot be listed fails.
    [[nodiscard]] std::expected<std::vector<ListedFile>, ProfileError> read_each(Kind kind) const override;

    // Creates the missing folders (`Io` with the parent folder on failure), then
    // replaces the file atomically: the text goes to ".{id}.toml.tmp" in the same
    // folder (a name the reader skips), is flushed to disk and renamed over the file.
    // On failure (`Io` with the file's path) the old file is as it was and the
    // temporary file is gone.
    [[nodiscard]] std::expected<void, ProfileError> write(Kind kind, std::string_view id,
                                                          std::string_view text) override;

    // Deletes the file; a missing file is no error, anything else `Io` with the file.
    [[nodiscard]] std::expected<void, ProfileError> remove(Kind kind, std::string_view id) override;

    [[nodiscard]] std::string debug() const override;

    std::filesystem::path root;
};

}  // namespace printer_profiles::store
