#pragma once
// The GPU time of one timed viewport frame, sent by the GPU timer to the
// level-of-detail frame budget; and the frame log, which keeps statistics of the
// viewport's frames and logs slow frames and a summary once a second as debug
// events of target "frame_time".

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvel_app::render::frame_time {

struct CardTime {
    // The triangles of the levels of detail drawn in that frame.
    std::uint64_t lod_triangles = 0;
    // The GPU time of its scene pass.
    float seconds = 0.0F;
};

// What one frame drew, from its draw record. Triangles of a draw are the length of
// its range.
struct FrameCounts {
    std::uint64_t model_triangles = 0;  // summed over the model draws
    std::uint32_t model_draws = 0;
    std::uint64_t cut_body_triangles = 0;  // summed over the cut draws' bodies
    std::uint64_t cut_material_triangles = 0;  // and over their materials
    std::uint32_t cut_draws = 0;
    std::uint64_t section_triangles = 0;  // summed over the section draws
    std::uint32_t section_draws = 0;
    std::uint32_t relief_draws = 0;
    std::uint32_t sections_on = 0;  // section cuts that are on: top and bottom, 0 to 2
    std::uint64_t uploaded_faces = 0;  // the caches' uploaded-triangle counter
    bool shadow_baked = false;  // this frame baked the contact shadow
    std::optional<float> card_ms = std::nullopt;  // the latest GPU frame time, when there is one
};

// Triangles drawn: (1 + b) x model triangles + 3 x cut body triangles + cut material
// triangles + c x section triangles (b: the shadow was baked, c: sections on; relief
// triangles are not counted).
[[nodiscard]] std::uint64_t drawn_faces(const FrameCounts& counts);
// Draw calls: (1 + b) x model draws + 4 x cut draws + c x section draws + relief draws.
[[nodiscard]] std::uint32_t draw_calls(const FrameCounts& counts);

// The statistics of one summary window.
struct SummaryWindow {
    std::uint32_t frames = 0;
    float interval_sum_ms = 0.0F;
    float interval_max_ms = 0.0F;
    float ui_sum_ms = 0.0F;
    float ui_max_ms = 0.0F;
    float prepare_sum_ms = 0.0F;
    float prepare_max_ms = 0.0F;
    std::uint64_t drawn_faces_max = 0;
    std::uint32_t draws_max = 0;
    std::uint64_t uploaded_faces = 0;
    std::uint32_t shadow_bakes = 0;
    float card_max_ms = 0.0F;
};

class FrameLog {
public:
    // At the end of a frame's prepare: `prepare_start` when it began, `ui_ms` the
    // frame's UI time, `now` the clock's time. The first frame, and one coming a second
    // or more after the one before, starts a new window and adds nothing. Otherwise:
    // an interval above 50.0 ms logs "slow viewport frame" (interval_ms, ui_ms,
    // prepare_ms, drawn_faces, draws, uploaded_faces, shadow_baked, card_ms); the
    // frame is added to the window; once a whole second has passed since the window
    // began, "viewport frames" (frames, interval_avg_ms, interval_max_ms, ui_avg_ms,
    // ui_max_ms, prepare_avg_ms, prepare_max_ms, drawn_faces_max, draws_max,
    // uploaded_faces, shadow_bakes, card_max_ms) is logged and a new window starts.
    // Both are debug events of target "frame_time", fields as `name=value`.
    void record(std::chrono::steady_clock::time_point prepare_start, float ui_ms, const FrameCounts& counts,
                std::chrono::steady_clock::time_point now);

    [[nodiscard]] const SummaryWindow& window() const { return window_; }
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> window_start() const { return window_start_; }

private:
    std::optional<std::chrono::steady_clock::time_point> previous_;
    std::optional<std::chrono::steady_clock::time_point> window_start_;
    SummaryWindow window_;
};

}  // namespace quorvel_app::render::frame_time
