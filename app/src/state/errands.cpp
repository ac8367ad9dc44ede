// The frame's small decisions: playback, sweep, repaint, release check, raft lift,
// the private-folder test and the clock readings.

#include "quorvel_app/state/errands.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core_base/number.hpp"

namespace quorvel_app::state::errands {

// Plays 30 layers a second but at least one per frame: 0.1 s gives 3, while 0.016 s rounds 0.48 to
// 0 and is raised to 1. The negated test also sends a NaN to 1.
std::size_t layers_per_frame(float dt) {
    const float layers = dt * 30.0F;
    if (!(layers > 0.0F)) return 1;
    return std::max<std::size_t>(core_base::number::round_to<std::size_t>(layers), 1);
}

Playback playback(std::size_t shown, std::size_t count, float dt) {
    if (count == 0) return {.shown = 0, .playing = false};
    const std::size_t last = count - 1;
    const std::size_t n = layers_per_frame(dt);
    // Testing `shown` first keeps `last - shown` from wrapping, and comparing with the rest keeps
    // `shown + n` within range. With 10 layers, 7 shown and a step of 3, the result is 9 and
    // playback stops.
    const std::size_t next = shown >= last || n >= last - shown ? last : shown + n;
    return {.shown = next, .playing = next != last};
}

Sweep sweep(std::optional<float> height, float min_z, float max_z, float dt, float layer_height) {
    // Without a height range, or with a NaN limit, the cut stays as it is and the sweep ends.
    if (!(max_z > min_z)) return {.height = height, .sweeping = false};
    // From the cut upwards by 30 layer heights a second; without a cut, from the
    // models' bottom.
    const float h = height ? *height + 30.0F * layer_height * dt : min_z;
    // A cut below the models is raised to their bottom. Once the top is reached the cut is
    // removed, so the models show whole.
    if (max_z > h) return {.height = std::max(h, min_z), .sweeping = true};
    return {.height = std::nullopt, .sweeping = false};
}

Repaint repaint(bool busy, bool swept, std::size_t watched) {
    if (busy || swept) return Repaint::Now;
    if (watched > 0) return Repaint::AfterSecond;
    return Repaint::None;
}

std::optional<double> repaint_delay(Repaint r) {
    switch (r) {
        case Repaint::Now: return 0.0;
        case Repaint::AfterSecond: return 1.0;
        case Repaint::None: break;
    }
    return std::nullopt;
}

bool release_check_due(std::uint64_t now_s, std::optional<std::uint64_t> last_s) {
    if (!last_s) return true;
    // A clock set back would make the unsigned difference wrap, so this case is decided first.
    if (now_s < *last_s) return true;
    return now_s - *last_s >= RELEASE_CHECK_PERIOD_S;
}

bool release_check_starts(bool stage_allows, bool check_on, bool kept_by_store, std::uint64_t now_s,
                          std::optional<std::uint64_t> last_s) {
    return stage_allows && check_on && !kept_by_store && release_check_due(now_s, last_s);
}

float raft_lift(bool has_contacts, const std::optional<printer_profiles::support::Raft>& own,
                const std::optional<printer_profiles::support::Raft>& plate) {
    if (!has_contacts) return 0.0F;
    // The model's own raft replaces the plate's as a whole: if it is present but disabled, the
    // lift is 0 even when the plate's is enabled.
    const auto& raft = own ? own : plate;
    if (raft && raft->enabled) return raft->thickness_mm;
    return 0.0F;
}

// Returns the distance still to move, not the new height: a lift of 5 with 3 applied gives 2.
// Differences within the tolerance give none.
std::optional<float> lift_change(float lift, float applied) {
    const float change = lift - applied;
    if (std::fabs(change) > LIFT_TOLERANCE) return change;
    return std::nullopt;
}

// Both paths are resolved first, so links and ".." do not matter, but both must exist; otherwise
// the answer is false. Comparing whole components keeps "/a/bc" out of "/a/b", and the folder
// itself does not count as inside.
bool inside_private_folder(const std::filesystem::path& file,
                           const std::optional<std::filesystem::path>& private_dir) {
    if (!private_dir) return false;
    std::error_code ec;
    const auto folder = std::filesystem::canonical(*private_dir, ec);
    if (ec) return false;
    const auto path = std::filesystem::canonical(file, ec);
    if (ec) return false;
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // Times before 1970 become 0, as a negative count would turn huge when made unsigned.
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

float frame_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
    if (now < start) return 0.0F;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    const auto secs = ns / 1'000'000'000;
    const auto rest = ns % 1'000'000'000;
    const double seconds = static_cast<double>(secs) + static_cast<double>(rest) / 1e9;
    return static_cast<float>(seconds * 1000.0);
}

}  // namespace quorvel_app::state::errands
