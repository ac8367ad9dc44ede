// The level-of-detail frame step: levels and GPU times in, the cost model, the
// slow-frame cap, the triangle budget and the one-level-a-frame refinement.

#include "quorvel_app/render/lod/budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "quorvel_app/panels/viewport_panel/levels.hpp"
#include "quorvel_app/render/lod/allot.hpp"

namespace quorvel_app::render::lod::budget {

namespace {

// The view counts as moving for this long after the camera last changed (s).
constexpr double SETTLE_S = 0.3;
// GPU frame-time targets (s).
constexpr double MOVING_TARGET_S = 0.012;
constexpr double STILL_TARGET_S = 0.030;
// The largest on-screen error (pixels) a still view accepts.
constexpr float STILL_LARGEST_PX = 0.5F;
// Past weight kept per sample, and after a sample far slower than predicted.
constexpr double KEEP = 0.97;
constexpr double FORGET = 0.02;
constexpr double SLOW_RATIO = 1.25;
// Slow frames without cost data: a frame this long or longer counts (s), one this long
// or longer is not a frame of steady motion (s), and this many in a row set the cap.
constexpr double SLOW_FRAME_S = 0.022;
constexpr double STALL_S = 0.2;
constexpr std::uint32_t SLOW_FRAMES = 3;

// Float to unsigned the saturating way: NaN and negatives give 0, too large the most.
std::uint64_t saturate(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

Budget::Budget() : Budget(job::channel<frame_time::CardTime>()) {}

Budget::Budget(std::pair<job::Sender<frame_time::CardTime>, job::Receiver<frame_time::CardTime>> ends)
    : sender(std::move(ends.first)), receiver(std::move(ends.second)) {}

std::optional<std::pair<double, double>> Budget::fit() const {
    if (!(n > 0.0 && sx > 0.0)) return std::nullopt;
    const double mx = sx / n;
    const double my = sy / n;
    const double v = sxx / n - mx * mx;
    if (v > (0.1 * mx) * (0.1 * mx)) {
        const double b = (sxy / n - mx * my) / v;
        const double a = my - b * mx;
        if (b > 0.0 && a >= 0.0) return std::pair{a, b};
    }
    return std::pair{0.0, my / mx};
}

Shown Budget::step(chain::Lods& lods, const Frame& frame) {
    Shown out;

    // 1. Camera change. The first frame only takes its copy: a camera that never
    // changed is still.
    if (!camera) {
        camera = frame.camera;
    } else if (!(*camera == frame.camera)) {
        camera = frame.camera;
        changed_at = frame.t;
    }

    // 2. Levels in, then the chains of meshes that are gone out.
    bool arrived = false;
    while (auto made = lods.receiver.try_receive()) {
        auto found = lods.chains.find(made->first);
        if (found == lods.chains.end() || !made->second.mesh) continue;
        found->second.levels.push_back(std::move(made->second));
        arrived = true;
    }
    if (arrived) out.repaint = true;
    std::erase_if(lods.chains, [](const auto& entry) { return entry.second.source.expired(); });

    // 3. Frame times in.
    while (auto card = receiver.try_receive()) {
        const double x = static_cast<double>(card->lod_triangles) / 1'000'000.0;
        const double y = card->seconds;
        double f = KEEP;
        if (const auto line = fit(); line && y > SLOW_RATIO * (line->first + line->second * x)) f = FORGET;
        n = f * n + 1.0;
        sx = f * sx + x;
        sy = f * sy + y;
        sxx = f * sxx + x * x;
        sxy = f * sxy + x * y;
    }

    // 4. Motion.
    const double e = frame.t - changed_at;
    const bool moving = e < SETTLE_S;

    // 5. Slow frames, while nothing better is known of the GPU.
    const auto last = std::exchange(last_moving, std::nullopt);
    if (moving && last && !frame.section_cut && frame.dt < STALL_S && !(n > 0.0)) {
        if (frame.dt < SLOW_FRAME_S) {
            slow_frames = 0;
        } else if (++slow_frames >= SLOW_FRAMES) {
            slow_frames = 0;
            const std::uint64_t limit = saturate(static_cast<double>(*last) * (1.0 / 60.0) / frame.dt * 0.85);
            cap = cap ? std::min(*cap, limit) : limit;
        }
    }

    // 6. A repaint once the view settles.
    if (moving) out.repaint_after = SETTLE_S - e;

    // 7. No levels of detail under a section cut.
    if (frame.section_cut) {
        shown.clear();
        return out;
    }

    // 8. The shown plate's models and their levels.
    const auto models = panels::viewport_panel::levels::levels(frame.scene, frame.camera, frame.viewport_px, lods, moving);
    std::vector<std::vector<allot::Entry>> lists;
    lists.reserve(models.size());
    for (const auto& model : models) lists.push_back(model.levels);

    // 9. The budget and the allotment.
    std::optional<std::uint64_t> budget;
    const auto line = fit();
    if (line) {
        const double target = moving ? MOVING_TARGET_S : STILL_TARGET_S;
        budget = saturate(std::floor(std::max(target - line->first, 0.0) / line->second * 1'000'000.0));
    } else if (moving) {
        budget = cap;
    }
    std::vector<std::size_t> chosen(models.size(), 0);
    if (budget) {
        const float largest = moving ? std::numeric_limits<float>::infinity() : STILL_LARGEST_PX;
        chosen = allot::allot(lists, *budget, largest);
    }

    // 10. Shown levels: at once while moving; one finer a frame, never coarser, still.
    std::vector<std::size_t> levels = chosen;
    bool stepping = false;
    if (!moving) {
        for (std::size_t i = 0; i < models.size(); ++i) {
            const auto kept = shown.find(models[i].id);
            const std::size_t current =
                kept == shown.end() ? chosen[i] : std::min(kept->second, lists[i].size() - 1);
            levels[i] = chosen[i] < current ? current - 1 : current;
            if (levels[i] != current) stepping = true;
        }
    }
    out.hold_shadow = moving || stepping;
    if (stepping) out.repaint = true;

    // 11. What the frame draws.
    shown.clear();
    std::uint64_t triangles = 0;
    for (std::size_t i = 0; i < models.size(); ++i) {
        shown[models[i].id] = levels[i];
        if (levels[i] > 0) out.levels[models[i].id] = models[i].meshes[levels[i] - 1];
        triangles += lists[i][levels[i]].triangles;
    }
    out.lod_triangles = triangles;
    if (moving) last_moving = triangles;
    return out;
}

}  // namespace quorvel_app::render::lod::budget
