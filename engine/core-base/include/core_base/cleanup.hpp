#pragma once
// Paths to remove when the program is ended by a signal: the hidden temporary files
// and folders that outputs are written into before they replace their targets.
//
// A writer arms its temporary path for as long as the path may hold its bytes; a
// program's signal watcher calls `remove_armed` before it ends the process. The
// path is copied into a fixed slot when it is armed, so removing needs no memory,
// no lock and no library call beyond unlink, rmdir, open, close and getdents: it is
// safe inside a signal handler and on a thread that races the writers.
//
// A folder is removed with the files directly in it (never a sub-folder, never
// through a link). When every slot is taken a path is not armed, and a signal then
// leaves it behind as it would have without this.

#include <cstddef>
#include <filesystem>

namespace core_base::cleanup {

// How many paths can be armed at once, and the longest one (with its final zero).
inline constexpr std::size_t SLOTS = 256;
inline constexpr std::size_t PATH_BYTES = 4096;

enum class What : unsigned char { File, Folder };

// One armed path; disarmed when destroyed. Move-only.
class Armed {
public:
    Armed() = default;
    // Arms `path` (nothing needs to stand there yet). An empty Armed when every slot is
    // taken or the path is too long.
    static Armed arm(const std::filesystem::path& path, What what = What::File);

    Armed(Armed&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    Armed& operator=(Armed&& other) noexcept;
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    ~Armed() { disarm(); }

    // The path stays where it is from now on (committed, or already removed).
    void disarm() noexcept;
    [[nodiscard]] bool armed() const { return slot_ >= 0; }

private:
    explicit Armed(int slot) : slot_(slot) {}
    int slot_ = -1;
};

// Removes every armed path, once. Async-signal-safe; meant for the moments before
// the process ends.
void remove_armed() noexcept;

// How many paths are armed now (for tests).
[[nodiscard]] std::size_t armed_count() noexcept;

}  // namespace core_base::cleanup
