#pragma once
// The frame driver's decisions, as pure functions of times and positions so they are
// tested without a window: the time step, when the next frame is due, the edge zones
// that resize the undecorated window, and the window moves and resizes done by
// pointer deltas when no window manager does them.
//
// Times are seconds on one monotonic clock; positions are window points (screen
// coordinates for the window's own position). Nothing here touches GLFW or the toolkit.

#include <optional>

namespace quorvel_app::platform::schedule {

// The time step of a frame started `since_previous` seconds after the previous one:
// 1/60 when the loop waited idle before it, never more than 0.1 and never below
// a microsecond (the toolkit refuses a zero step). NaN counts as 1/60.
[[nodiscard]] float frame_dt(double since_previous, bool after_idle_wait);

// Frames still owed after input: the frame with input, then two settle frames.
inline constexpr int SETTLE_FRAMES = 2;

// When the next frame is due.
struct Wait {
    enum class Kind { Now, Until, Forever };
    Kind kind = Kind::Forever;
    double until = 0;  // the deadline, for `Until`
    bool operator==(const Wait&) const = default;
};

// What is owed: settle frames and the earliest repaint deadline not yet served.
struct Plan {
    int settle_left = 0;
    std::optional<double> deadline;
    bool operator==(const Plan&) const = default;
};

// The plan after a frame drawn at `now` that had input (or not) and whose application
// asked for a repaint in `repaint_in` seconds (or not). A deadline at or before `now`
// was served by this frame; a later one stays unless the new request comes sooner.
[[nodiscard]] Plan after_frame(Plan plan, double now, bool had_input, std::optional<double> repaint_in);

// When the next frame is due under `plan` at `now`, with events still queued or not.
[[nodiscard]] Wait next(const Plan& plan, double now, bool events_queued);

// A repaint asked for further ahead than this is a timer (a message that expires, a
// reminder), not work under way: jobs, glides and input ask for their frames at once
// or within a frame interval.
inline constexpr double TIMER_HORIZON = 1.0;

// Whether nothing is under way at `now`: no frame is owed, or the next one is only a
// timer more than TIMER_HORIZON away. What the test driver waits for, so a message's
// expiry never holds a script back.
[[nodiscard]] bool settled(const Plan& plan, double now, bool events_queued);

// The zones along the window's borders that resize it.
enum class Edge { None, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// The width of the edge zones in points.
inline constexpr float EDGE_ZONE = 5;

// The edge zone under the pointer at (x, y) in a window `width` × `height`: within
// `zone` of a border (corners where two zones meet); None outside the window or deep
// inside it.
[[nodiscard]] Edge edge_at(float x, float y, float width, float height, float zone = EDGE_ZONE);

// The `_NET_WM_MOVERESIZE` direction of an edge (0 top-left ... 7 left), or 8 (move)
// for None.
[[nodiscard]] int net_wm_direction(Edge edge);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// The window's rectangle while its `edge` is dragged by (dx, dy) from `start`: the
// dragged borders follow the pointer, the opposite ones stay, and the size never goes
// below `min_width` × `min_height` (a left or top border then stops short).
[[nodiscard]] Rect resize(const Rect& start, Edge edge, int dx, int dy, int min_width, int min_height);

// The window's new position while it is moved by pointer deltas: the pointer, at
// (pointer_x, pointer_y) in window points, keeps the window point (anchor_x, anchor_y)
// it grabbed under it.
struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};
[[nodiscard]] Point move(Point window, float anchor_x, float anchor_y, float pointer_x, float pointer_y);

}  // namespace quorvel_app::platform::schedule
