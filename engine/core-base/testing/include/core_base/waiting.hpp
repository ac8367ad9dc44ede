#pragma once
// Waiting in tests for work done on another thread or in another process: a condition
// is checked again and again, with a short rest between checks, until it holds or a
// deadline passes. Never a fixed number of checks or a fixed sleep, so that a loaded
// machine only makes a test slower, not wrong.
//
// The deadline is generous (20 s unless a test says otherwise) and is multiplied by
// the environment variable QUORVEL_TEST_TIME_SCALE (a positive number, e.g. 4 on a
// slow or busy machine). On failure the result names what was waited for and how long
// it was waited; the test adds the state that explains it:
//
//     ASSERT_TRUE(core_base::testing::wait_until([&] { return job.done(); }, "the job's outcome"))
//         << job.debug();
//
// WAIT_UNTIL(condition) is the same with the condition's own text as what was waited
// for.

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace core_base::testing {

// The default deadline before scaling.
inline constexpr std::chrono::milliseconds PATIENCE{20'000};

// QUORVEL_TEST_TIME_SCALE read as a positive number; 1 when unset or not one.
inline double time_scale() {
    const char* text = std::getenv("QUORVEL_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(scale > 0.0) || scale > 1000.0) return 1.0;
    return scale;
}

// `base` multiplied by the time scale.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
        static_cast<double>(base.count()) * time_scale()));
}

// Seconds as the shortest text that reads back ("0.1", "20").
inline std::string seconds_text(double seconds) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), seconds).ptr;
    return std::string(text.data(), end);
}

// How a wait goes: its deadline before scaling and the rest between two checks.
struct Patience {
    std::chrono::milliseconds limit = PATIENCE;
    std::chrono::milliseconds rest{2};
};

// Runs `step` then checks `done`, over and over, resting between rounds, until `done`
// holds (success) or the scaled deadline has passed (failure naming `what`). `step`
// is the work the waiting side does each round (a frame, a poll); it runs at least
// once, and `done` is checked once more after the deadline so that a condition met in
// the last rest still counts.
template <class Step, class Done>
::testing::AssertionResult step_until(Step&& step, Done&& done, std::string_view what, Patience patience = {}) {
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    const auto until = began + scaled(patience.limit);
    long rounds = 0;
    while (true) {
        step();
        ++rounds;
        if (done()) return ::testing::AssertionSuccess();
        if (Clock::now() >= until) break;
        std::this_thread::sleep_for(patience.rest);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    return ::testing::AssertionFailure() << "waited " << seconds_text(static_cast<double>(waited.count()) / 1000.0)
                                         << " s (" << rounds << " rounds, deadline "
                                         << seconds_text(static_cast<double>(scaled(patience.limit).count()) / 1000.0)
                                         << " s; QUORVEL_TEST_TIME_SCALE stretches it) for: " << what;
}

// Checks `done` until it holds or the scaled deadline passes.
template <class Done>
::testing::AssertionResult wait_until(Done&& done, std::string_view what, Patience patience = {}) {
    return step_until([] {}, std::forward<Done>(done), what, patience);
}

}  // namespace core_base::testing

// Waits until the expression holds; on failure names the expression.
#define WAIT_UNTIL(...) ::core_base::testing::wait_until([&] { return static_cast<bool>(__VA_ARGS__); }, #__VA_ARGS__)
