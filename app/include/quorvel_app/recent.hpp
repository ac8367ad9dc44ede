#pragma once
// The recent files list: the model and project files opened or saved lately, newest
// first, at most eight after each `note`. The pictures of the listed files are kept
// by `quorvel_app/recent/picture.hpp`.
//
// A plain value owned by the UI thread (the application state keeps the live list,
// the preferences a copy).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel_app::recent {

// The longest a `note` leaves the list.
inline constexpr std::size_t MOST = 8;

struct RecentFile {
    // The file, stored in the form the caller gave.
    std::filesystem::path path;
    // When it was last opened or saved, whole seconds since the Unix epoch.
    std::uint64_t opened_at_s = 0;

    // The last component when it is an ordinary name (invalid UTF-8 shown as
    // U+FFFD); else (a root, a path ending in "..") the whole path, shown the same way.
    [[nodiscard]] std::string name() const;

    friend bool operator==(const RecentFile&, const RecentFile&) = default;
};

// Two paths name the same entry when their components are equal: repeated and
// trailing separators and "." components other than a leading one do not count;
// ".." is not resolved, links are not followed, bytes compare case-sensitively.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

struct Recent {
    // Newest first. A list read from the preferences is kept whole until the next
    // `note`.
    std::vector<RecentFile> files;

    // Forgets the path, puts (path, opened_at_s) first and keeps at most `MOST`.
    void note(const std::filesystem::path& path, std::uint64_t opened_at_s);
    // Removes every entry whose path is `same_path` as this one, keeping the order.
    void forget(const std::filesystem::path& path);

    friend bool operator==(const Recent&, const Recent&) = default;
};

}  // namespace quorvel_app::recent
