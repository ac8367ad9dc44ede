// The frame driver's decisions: time step, next frame, edge zones, resizes and moves.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "quorvel_app/platform/schedule.hpp"

namespace quorvel_app::platform::schedule {
namespace {

// Checks the decisions behind the frame loop and behind dragging the window, with times, positions
// and sizes passed in as plain numbers, so that no window or clock is needed. The loop tests hand
// a Plan through after_frame, which notes what is still owed, and then ask next or settled what
// that means at a given moment. The window tests find the border under the pointer, turn it into
// the window manager's number and compute the new rectangle or position from the one at the start
// of the drag.
TEST(FrameStep, TimeSinceThePreviousFrameWithinItsLimits) {
    struct Case {
        double since;
        bool idle;
        float dt;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // While frames run, the step is held between 1e-6 and 0.1 seconds: 0.5 becomes 0.1, and a
    // clock that stood still or went back gives 1e-6, so the step stays positive. After an idle
    // wait it is 1/60, for 0.5 as for 0.001, and NaN falls back to 1/60 too.
    for (const Case& c : std::vector<Case>{{0.005, false, 0.005F},
                                          {0.1, false, 0.1F},
                                          {0.5, false, 0.1F},
                                          {0.5, true, 1.0F / 60.0F},
                                          {0.001, true, 1.0F / 60.0F},
                                          {0.0, false, 1e-6F},
                                          {-1.0, false, 1e-6F},
                                          {nan, false, 1.0F / 60.0F}}) {
        EXPECT_EQ(frame_dt(c.since, c.idle), c.dt) << c.since << " idle " << c.idle;
    }
}

TEST(FramePlan, InputOwesTwoSettleFramesThenTheLoopWaits) {
    Plan plan;
    EXPECT_EQ(next(plan, 0, false).kind, Wait::Kind::Forever);
    EXPECT_EQ(next(plan, 0, true).kind, Wait::Kind::Now);  // events queued
    // The frame that handled input leaves two more owed, and each following frame without input
    // pays one off.
    plan = after_frame(plan, 1.0, true, std::nullopt);
    int frames = 0;
    // The bound of 10 ends the loop if the plan never ran down; the test then fails on the count
    // instead of hanging.
    while (next(plan, 1.0, false).kind == Wait::Kind::Now && frames < 10) {
        plan = after_frame(plan, 1.0, false, std::nullopt);
        ++frames;
    }
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(next(plan, 1.0, false), Wait{});
}

TEST(FramePlan, EarliestRepaintDeadlineWinsAndIsServedOnce) {
    // A repaint request counts from the frame's own time: asked for at 2.0 with a delay of 0.35,
    // it is due at 2.35.
    Plan plan = after_frame({}, 2.0, false, 0.35);
    EXPECT_EQ(next(plan, 2.0, false), (Wait{.kind = Wait::Kind::Until, .until = 2.35}));
    plan = after_frame(plan, 2.1, false, 1.0);  // later than the one owed: kept
    EXPECT_EQ(plan.deadline, 2.35);
    plan = after_frame(plan, 2.1, false, 0.1);  // sooner: replaces it
    // Written as the same sum the plan makes, because 2.1 + 0.1 in doubles need not equal the
    // literal 2.2.
    EXPECT_EQ(plan.deadline, 2.1 + 0.1);
    EXPECT_EQ(next(plan, 2.25, false).kind, Wait::Kind::Now);  // passed while waiting
    // The frame drawn at 2.25 serves the deadline of about 2.2, so nothing stays owed and the loop
    // may wait without a limit.
    plan = after_frame(plan, 2.25, false, std::nullopt);
    EXPECT_EQ(plan.deadline, std::nullopt);
    EXPECT_EQ(next(plan, 2.25, false).kind, Wait::Kind::Forever);
    // "Now" and negative requests are due at once.
    EXPECT_EQ(next(after_frame({}, 3.0, false, -4.0), 3.0, false).kind, Wait::Kind::Now);
}

// A script waits for work under way, not for a message to expire four seconds later.
TEST(FramePlan, SettledIgnoresOnlyTimersBeyondTheHorizon) {
    struct Case {
        Plan plan;
        bool queued;
        bool settled;
    };
    // All cases are judged at time 10.0. The horizon lies one second ahead: a deadline at 11.0
    // still counts as work under way, while 13.5 does not. Queued input and owed settle frames
    // prevent settling in any case.
    const Case cases[] = {
        {{}, false, true},                                      // nothing owed
        {{}, true, false},                                      // input waiting
        {{.settle_left = 1, .deadline = std::nullopt}, false, false},  // frames owed after input
        {{.deadline = 10.0 + 1.0 / 60}, false, false},          // an animation's next frame
        {{.deadline = 11.0}, false, false},                     // exactly at the horizon
        {{.deadline = 13.5}, false, true},                      // a message expiring later
        {{.deadline = 9.0}, false, false},                      // overdue
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settled(c.plan, 10.0, c.queued), c.settled) << c.plan.settle_left << " " << c.plan.deadline.value_or(-1);
    }
}

TEST(EdgeZones, BordersAndCornersOfTheWindow) {
    struct Case {
        float x, y;
        Edge edge;
    };
    // A 900 × 560 window with zones 5 wide.
    for (const Case& c : std::vector<Case>{{0, 0, Edge::TopLeft},
                                          {899.5F, 0, Edge::TopRight},
                                          {2, 559, Edge::BottomLeft},
                                          {897, 557, Edge::BottomRight},
                                          {4.9F, 300, Edge::Left},
                                          {5, 300, Edge::None},
                                          {895, 300, Edge::Right},
                                          {894.9F, 300, Edge::None},
                                          {450, 3, Edge::Top},
                                          {450, 555, Edge::Bottom},
                                          {450, 280, Edge::None},
                                          {-1, 10, Edge::None},
                                          {900, 10, Edge::None},
                                          {10, 560, Edge::None},
                                          {std::nanf(""), 10, Edge::None}}) {
        EXPECT_EQ(edge_at(c.x, c.y, 900, 560), c.edge) << c.x << ", " << c.y;
    }
}

TEST(EdgeZones, WindowManagerDirections) {
    // These are the direction numbers of the _NET_WM_MOVERESIZE message, clockwise from the top
    // left corner; 8 asks for a move instead of a resize, which is what None stands for.
    const std::vector<std::pair<Edge, int>> table = {
        {Edge::TopLeft, 0},     {Edge::Top, 1},    {Edge::TopRight, 2}, {Edge::Right, 3}, {Edge::BottomRight, 4},
        {Edge::Bottom, 5},      {Edge::BottomLeft, 6}, {Edge::Left, 7}, {Edge::None, 8}};
    for (const auto& [edge, direction] : table) EXPECT_EQ(net_wm_direction(edge), direction);
}

TEST(WindowDrag, ResizeFollowsThePointerAndStopsAtTheMinimum) {
    const Rect start{.x = 100, .y = 50, .width = 1000, .height = 700};
    struct Case {
        Edge edge;
        int dx, dy;
        Rect out;
    };
    // Dragging the left or top border keeps the opposite one in place: Left by -30 moves x from
    // 100 to 70 and widens 1000 to 1030. For TopLeft by 400 the right border stays at 1100 and the
    // bottom at 750, so the minimum size of 900 × 560 stops the corner at x 200 and y 190. A
    // border takes no notice of movement along itself, as Right does with a dy of 99.
    for (const Case& c : std::vector<Case>{
             {Edge::Right, 40, 99, {100, 50, 1040, 700}},
             {Edge::Bottom, 99, -40, {100, 50, 1000, 660}},
             {Edge::Left, -30, 0, {70, 50, 1030, 700}},
             {Edge::Top, 0, 20, {100, 70, 1000, 680}},
             {Edge::BottomRight, -500, -500, {100, 50, 900, 560}},
             // The left and top borders stop where the minimum size is reached.
             {Edge::TopLeft, 400, 400, {200, 190, 900, 560}},
             {Edge::None, 10, 10, start},
         }) {
        EXPECT_EQ(resize(start, c.edge, c.dx, c.dy, 900, 560), c.out) << static_cast<int>(c.edge);
    }
}

TEST(WindowDrag, MoveKeepsTheGrabbedPointUnderThePointer) {
    // The window moves by the pointer's distance from the grabbed point: 100 + (15 - 10) is 105
    // and 100 + (7 - 10) is 97.
    EXPECT_EQ(move({100, 100}, 10, 10, 15, 7), (Point{105, 97}));
    EXPECT_EQ(move({0, 0}, 10, 10, 10.5F, 9.5F), (Point{1, -1}));  // halves away from zero
    EXPECT_EQ(move({-20, 40}, 300, 12, 300, 12), (Point{-20, 40}));
}

}  // namespace
}  // namespace quorvel_app::platform::schedule
