#pragma once
// The small decisions of a frame's second half, as pure functions: how far the
// layer preview's playback moves, how the section sweep climbs, whether and how
// soon the next frame is asked for, when the daily release check is due, how far a
// model rises with its raft, whether a sent slice file may be removed afterwards,
// and the clock readings the frame turns into numbers.
//
// Nothing here touches the toolkit, a thread or a global; every function depends
// only on its arguments (the private-folder test also reads the file system to
// resolve links). The frame loop (`quorvel_app::state::loop`) applies them to the
// application state in its fixed order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "printer_profiles/support.hpp"

namespace quorvel_app::state::errands {

// ---- Playback of the layer preview.

// Layers the playback moves in a frame of `dt` seconds: dt × 30 rounded half away
// from zero, at least 1 (so 1/60 s gives 1 and 0.1 s gives 3). A not-a-number or
// negative `dt` gives 1.
[[nodiscard]] std::size_t layers_per_frame(float dt);

struct Playback {
    std::size_t shown = 0;  // the layer shown after this frame
    bool playing = true;    // false once the last layer is reached
};

// One frame of playback from layer `shown` of `count` layers (count ≥ 1; a count of
// 0 gives layer 0 and stops): the shown index moves by `layers_per_frame(dt)`, kept
// within [0, count − 1], and the playback stops when the new index is the last layer.
[[nodiscard]] Playback playback(std::size_t shown, std::size_t count, float dt);

// ---- Section sweep.

struct Sweep {
    std::optional<float> height;  // the section height after this frame (mm, world z)
    bool sweeping = false;        // whether the sweep goes on
};

// One frame of the section sweep over the shown plate's visible models spanning
// `min_z` to `max_z` (mm), from the section `height` at 30 layers of `layer_height` mm
// a second over a frame of `dt` seconds: h = height + 30 × layer_height × dt, or
// h = min_z without a section (the sweep starts at the models' bottom). The new
// height is max(h, min_z) while max_z > h, else none; the sweep goes on exactly while
// max_z > h. Models without height (max_z ≤ min_z) stop the sweep and keep `height`.
[[nodiscard]] Sweep sweep(std::optional<float> height, float min_z, float max_z, float dt, float layer_height);

// ---- Repaint.

enum class Repaint : std::uint8_t {
    None,         // no frame until the next input event
    Now,          // another frame at once
    AfterSecond,  // another frame within one second
};

// The repaint the frame asks for: at once when anything is busy or a sweep frame ran,
// else once a second while any printer is watched, else none.
[[nodiscard]] Repaint repaint(bool busy, bool swept, std::size_t watched);

// The delay, in seconds, the toolkit is asked for; none for `Repaint::None`.
[[nodiscard]] std::optional<double> repaint_delay(Repaint r);

// ---- Daily release check.

// Seconds between two automatic release checks.
inline constexpr std::uint64_t RELEASE_CHECK_PERIOD_S = 86400;

// Whether the daily check is due at `now_s` (Unix seconds): with no earlier check,
// when the clock went back before it, or when at least 86,400 s have passed.
[[nodiscard]] bool release_check_due(std::uint64_t now_s, std::optional<std::uint64_t> last_s);

// Whether the frame starts the automatic check: the updater's stage allows it (idle,
// newest or failed: `stage_allows`), the "check" preference is on, no application
// store keeps this copy up to date (`kept_by_store`), and it is due.
[[nodiscard]] bool release_check_starts(bool stage_allows, bool check_on, bool kept_by_store, std::uint64_t now_s,
                                        std::optional<std::uint64_t> last_s);

// ---- Raft lift.

// The 32-bit float epsilon: lift changes no larger than this are not applied.
inline constexpr float LIFT_TOLERANCE = 1.1920929e-7F;

// The raft lift (mm) a model should stand on: 0 without contact points (placed or
// frozen); else the thickness of the raft in force (the model's own raft when it has
// one, else the plate-wide raft) when that raft exists and is enabled, else 0.
[[nodiscard]] float raft_lift(bool has_contacts, const std::optional<printer_profiles::support::Raft>& own,
                              const std::optional<printer_profiles::support::Raft>& plate);

// The change of height (lift − applied) a model must be moved by, or none when
// |lift − applied| ≤ `LIFT_TOLERANCE` (also when either is not a number).
[[nodiscard]] std::optional<float> lift_change(float lift, float applied);

// ---- Sending a finished slice.

// Whether `file` lies inside the program's private temporary folder `private_dir`,
// compared component by component after both are made canonical (links and "..",
// "." resolved), never by text prefix: "/tmp/q-ab/x" is not inside "/tmp/q-a", and
// the folder itself is not inside itself. False without a private folder, or when
// either path cannot be resolved (a missing file). Reads the file system only to
// resolve the paths.
[[nodiscard]] bool inside_private_folder(const std::filesystem::path& file,
                                         const std::optional<std::filesystem::path>& private_dir);

// ---- Clock readings.

// Whole seconds since the Unix epoch; 0 for a time before it.
[[nodiscard]] std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

// Milliseconds from `start` to `now` (seconds + nanoseconds / 10⁹, times 1000); 0
// when `now` reads earlier than `start`.
[[nodiscard]] float frame_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

}  // namespace quorvel_app::state::errands
