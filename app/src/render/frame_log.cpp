/*
 * Times viewport frames and writes two kinds of debug lines: one for a frame whose interval is
 * over 50 ms, and a summary about once a second while frames keep coming. `record` measures the
 * gap since its previous call, adds the figures to the current window, and closes the window when
 * its second is up. The face and draw totals are derived from the counts by fixed multipliers that
 * mirror the render passes, so a pass added there has to be added here.
 */
#include <algorithm>
#include <string>

#include "core_base/log.hpp"
#include "core_base/number.hpp"
#include "quorvel_app/render/frame_time.hpp"

namespace quorvel_app::render::frame_time {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float SLOW_MS = 50.0F;
// A gap this long means that the view was idle, not slow. Counted as an interval, it would spoil
// the average and the maximum.
constexpr auto PAUSE = std::chrono::seconds(1);
constexpr auto SUMMARY_EVERY = std::chrono::seconds(1);

float ms_between(Clock::time_point from, Clock::time_point to) {
    return static_cast<float>(std::chrono::duration<double, std::milli>(to - from).count());
}

std::string text(float v) { return core_base::number::text(v); }

// A reading that has not come in prints as None, which keeps it apart from a measured 0.
std::string text(const std::optional<float>& v) { return v ? core_base::number::text(*v) : std::string("None"); }

}  // namespace

// A cut's body is drawn three times (candidate, surface, wipe) and its material once; models are
// drawn again for a bake. With 100 model, 10 body, 20 material and 50 section triangles, both
// sections on and a bake: 200 + 30 + 20 + 100 = 350.
std::uint64_t drawn_faces(const FrameCounts& counts) {
    const std::uint64_t passes = counts.shadow_baked ? 2 : 1;
    return passes * counts.model_triangles + 3 * counts.cut_body_triangles + counts.cut_material_triangles +
           std::uint64_t{counts.sections_on} * counts.section_triangles;
}

// Four per cut: three of the body, one of the material. Lines, caps, the label and full-screen
// triangles are not counted.
std::uint32_t draw_calls(const FrameCounts& counts) {
    const std::uint32_t passes = counts.shadow_baked ? 2 : 1;
    return passes * counts.model_draws + 4 * counts.cut_draws + counts.sections_on * counts.section_draws +
           counts.relief_draws;
}

void FrameLog::record(Clock::time_point prepare_start, float ui_ms, const FrameCounts& counts, Clock::time_point now) {
    const float prepare_ms = ms_between(prepare_start, now);
    const std::uint64_t faces = drawn_faces(counts);
    const std::uint32_t draws = draw_calls(counts);
    const std::uint32_t baked = counts.shadow_baked ? 1 : 0;

    // Tested first, so `previous_` and `window_start_` are set before they are read below. This
    // frame only marks the start and enters no sum.
    if (!previous_ || now - *previous_ >= PAUSE) {
        // The first frame, or the first after the view stood idle: a new window.
        previous_ = now;
        window_start_ = now;
        window_ = SummaryWindow{};
        return;
    }
    const float interval_ms = ms_between(*previous_, now);
    previous_ = now;

    const auto log = core_base::log::logger("frame_time");
    // The texts are made only when the events go anywhere.
    const bool logged = log->should_log(core_base::log::Level::debug);
    if (interval_ms > SLOW_MS && logged) {
        log->debug(
            "slow viewport frame interval_ms={} ui_ms={} prepare_ms={} drawn_faces={} draws={} uploaded_faces={} "
            "shadow_baked={} card_ms={}",
            text(interval_ms), text(ui_ms), text(prepare_ms), faces, draws, counts.uploaded_faces, baked,
            text(counts.card_ms));
    }

    SummaryWindow& w = window_;
    w.frames += 1;
    w.interval_sum_ms += interval_ms;
    w.interval_max_ms = std::max(w.interval_max_ms, interval_ms);
    w.ui_sum_ms += ui_ms;
    w.ui_max_ms = std::max(w.ui_max_ms, ui_ms);
    w.prepare_sum_ms += prepare_ms;
    w.prepare_max_ms = std::max(w.prepare_max_ms, prepare_ms);
    w.drawn_faces_max = std::max(w.drawn_faces_max, faces);
    w.draws_max = std::max(w.draws_max, draws);
    w.uploaded_faces += counts.uploaded_faces;
    w.shadow_bakes += baked;
    // A missing reading counts as 0 and so cannot raise the maximum.
    w.card_max_ms = std::max(w.card_max_ms, counts.card_ms.value_or(0.0F));

    if (now - *window_start_ < SUMMARY_EVERY) return;
    // At least 1 here, because this frame was just added; the averages cannot divide by zero.
    const auto frames = static_cast<float>(w.frames);
    if (logged) {
        log->debug(
            "viewport frames frames={} interval_avg_ms={} interval_max_ms={} ui_avg_ms={} ui_max_ms={} "
            "prepare_avg_ms={} prepare_max_ms={} drawn_faces_max={} draws_max={} uploaded_faces={} shadow_bakes={} "
            "card_max_ms={}",
            w.frames, text(w.interval_sum_ms / frames), text(w.interval_max_ms), text(w.ui_sum_ms / frames),
            text(w.ui_max_ms), text(w.prepare_sum_ms / frames), text(w.prepare_max_ms), w.drawn_faces_max, w.draws_max,
            w.uploaded_faces, w.shadow_bakes, text(w.card_max_ms));
    }
    // Also done when logging is off, so the sums do not grow without end.
    window_ = SummaryWindow{};
    window_start_ = now;
}

}  // namespace quorvel_app::render::frame_time
