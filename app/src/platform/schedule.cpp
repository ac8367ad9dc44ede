// The frame driver's pure decisions: time step, next frame, edge zones, moves.

#include "quorvel_app/platform/schedule.hpp"

#include <algorithm>
#include <cmath>

#include "core_base/number.hpp"

namespace quorvel_app::platform::schedule {

// NaN is caught before the clamp, which would pass it through. A gap of 0.5 s becomes 0.1, and
// zero or a negative gap becomes 1e-6, so the step stays positive.
float frame_dt(double since_previous, bool after_idle_wait) {
    constexpr double idle_step = 1.0 / 60.0;
    if (after_idle_wait || std::isnan(since_previous)) return static_cast<float>(idle_step);
    return static_cast<float>(std::clamp(since_previous, 1e-6, 0.1));
}

Plan after_frame(Plan plan, double now, bool had_input, std::optional<double> repaint_in) {
    if (had_input) {
        plan.settle_left = SETTLE_FRAMES;
    } else if (plan.settle_left > 0) {
        --plan.settle_left;
    }
    // An expired deadline goes before the new request is compared. Kept, it would beat any later
    // time, and next would answer Now for ever. With now 10 and a deadline at 12, a request in 1
    // moves it to 11, while one in 5 leaves 12.
    if (plan.deadline && *plan.deadline <= now) plan.deadline.reset();
    if (repaint_in) {
        const double at = now + std::max(*repaint_in, 0.0);
        if (!plan.deadline || at < *plan.deadline) plan.deadline = at;
    }
    return plan;
}

Wait next(const Plan& plan, double now, bool events_queued) {
    if (events_queued || plan.settle_left > 0) return {.kind = Wait::Kind::Now};
    if (!plan.deadline) return {.kind = Wait::Kind::Forever};
    if (*plan.deadline <= now) return {.kind = Wait::Kind::Now};
    return {.kind = Wait::Kind::Until, .until = *plan.deadline};
}

bool settled(const Plan& plan, double now, bool events_queued) {
    const Wait wait = next(plan, now, events_queued);
    if (wait.kind == Wait::Kind::Forever) return true;
    return wait.kind == Wait::Kind::Until && wait.until - now > TIMER_HORIZON;
}

Edge edge_at(float x, float y, float width, float height, float zone) {
    // Negating the whole test also turns NaN coordinates into None. With width 100 and zone 8, x =
    // 92 counts as right and 91 does not.
    if (!(x >= 0 && y >= 0 && x < width && y < height)) return Edge::None;
    const bool left = x < zone;
    const bool right = x >= width - zone;
    const bool top = y < zone;
    const bool bottom = y >= height - zone;
    if (top && left) return Edge::TopLeft;
    if (top && right) return Edge::TopRight;
    if (bottom && left) return Edge::BottomLeft;
    if (bottom && right) return Edge::BottomRight;
    if (left) return Edge::Left;
    if (right) return Edge::Right;
    if (top) return Edge::Top;
    if (bottom) return Edge::Bottom;
    return Edge::None;
}

// Directions run clockwise from the top left, as _NET_WM_MOVERESIZE numbers them; None gives 8, a
// move.
int net_wm_direction(Edge edge) {
    switch (edge) {
        case Edge::TopLeft: return 0;
        case Edge::Top: return 1;
        case Edge::TopRight: return 2;
        case Edge::Right: return 3;
        case Edge::BottomRight: return 4;
        case Edge::Bottom: return 5;
        case Edge::BottomLeft: return 6;
        case Edge::Left: return 7;
        case Edge::None: break;
    }
    return 8;
}

// The deltas count from the start rectangle, not from the last result. Pulling the left or top
// edge keeps the opposite one fixed, even at the minimum: x 100, width 300, dx 250 and minimum 200
// give width 200 and x 200, so the right edge stays at 400.
Rect resize(const Rect& start, Edge edge, int dx, int dy, int min_width, int min_height) {
    const bool left = edge == Edge::Left || edge == Edge::TopLeft || edge == Edge::BottomLeft;
    const bool right = edge == Edge::Right || edge == Edge::TopRight || edge == Edge::BottomRight;
    const bool top = edge == Edge::Top || edge == Edge::TopLeft || edge == Edge::TopRight;
    const bool bottom = edge == Edge::Bottom || edge == Edge::BottomLeft || edge == Edge::BottomRight;
    Rect out = start;
    if (right) out.width = std::max(start.width + dx, min_width);
    if (bottom) out.height = std::max(start.height + dy, min_height);
    if (left) {
        out.width = std::max(start.width - dx, min_width);
        out.x = start.x + start.width - out.width;
    }
    if (top) {
        out.height = std::max(start.height - dy, min_height);
        out.y = start.y + start.height - out.height;
    }
    return out;
}

Point move(Point window, float anchor_x, float anchor_y, float pointer_x, float pointer_y) {
    return {.x = window.x + core_base::number::round_to<int>(pointer_x - anchor_x),
            .y = window.y + core_base::number::round_to<int>(pointer_y - anchor_y)};
}

}  // namespace quorvel_app::platform::schedule
