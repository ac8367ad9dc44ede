#pragma once
// The recent files list: the files last opened, newest first.

#include <cstdint>
#include <filesystem>

namespace quorvel_app::recent {

struct RecentFile {
    std::filesystem::path path;
    // When it was opened, whole seconds since the Unix epoch.
    std::uint64_t opened_s = 0;

    friend bool operator==(const RecentFile&, const RecentFile&) = default;
};

// The longest the list grows.
inline constexpr std::size_t MOST = 8;

}  // namespace quorvel_app::recent
