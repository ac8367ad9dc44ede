#pragma once
// Frames until a condition holds: the desktop tests' way to wait for work another
// thread does (jobs, pictures, thumbnails, network errands, level-of-detail builds,
// release checks), whose outcome a frame takes in. Frames run, with a short rest
// between them so the other thread gets the processor, until the condition holds or
// the deadline passes (20 s, stretched by QUORVEL_TEST_TIME_SCALE; see
// core_base/waiting.hpp). On failure the result says what was waited for; the test
// adds the state that explains it:
//
//     ASSERT_TRUE(FRAMES_UNTIL(body(1), made.size() == 1U)) << app.machine.status.text();
//     ASSERT_TRUE(frames_until(h, [&] { return !app.tools.hollow.job; }, "the hollowing job's end"));
//
// Frames that only let the toolkit lay out (no other thread involved) need no waiting:
// a fixed count is right there.

#include <string_view>
#include <utility>

#include "core_base/waiting.hpp"
#include "headless.hpp"

namespace quorvel_app::testing {

using core_base::testing::Patience;

// Runs `frame` (one frame of the test's drawing), then checks `done`, until `done`
// holds or the deadline passes.
template <class Frame, class Done>
::testing::AssertionResult frames_until(Frame&& frame, Done&& done, std::string_view what, Patience patience = {}) {
    return core_base::testing::step_until(std::forward<Frame>(frame), std::forward<Done>(done), what, patience);
}

// The same with frames of the harness's last draw function.
template <class Done>
::testing::AssertionResult frames_until(Headless& harness, Done&& done, std::string_view what,
                                        Patience patience = {}) {
    return core_base::testing::step_until([&harness] { harness.frame(); }, std::forward<Done>(done), what,
                                          patience);
}

}  // namespace quorvel_app::testing

// Runs the statement `frame` until the condition holds; on failure names the condition.
#define FRAMES_UNTIL(frame, ...)                                                                        \
    ::quorvel_app::testing::frames_until([&] { frame; }, [&] { return static_cast<bool>(__VA_ARGS__); }, \
                                         #__VA_ARGS__)
