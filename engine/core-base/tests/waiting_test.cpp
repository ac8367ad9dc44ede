// Waiting for a condition in tests: met by another thread, never met, and the
// deadline stretched by QUORVEL_TEST_TIME_SCALE.

#include "core_base/waiting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

using core_base::testing::Patience;
using core_base::testing::scaled;
using core_base::testing::step_until;
using core_base::testing::time_scale;
using core_base::testing::wait_until;
using namespace std::chrono_literals;

// Sets an environment variable for its lifetime, then puts the old value back.
class ScopedScale {
public:
    // A null value unsets the variable. The old value is copied into a string first, since setenv
    // may invalidate the pointer getenv returned.
    explicit ScopedScale(const char* value) {
        if (const char* old = std::getenv(NAME)) old_ = old;
        if (value != nullptr) {
            ::setenv(NAME, value, 1);
        } else {
            ::unsetenv(NAME);
        }
    }
    // A copy would restore the variable a second time when destroyed.
    ScopedScale(const ScopedScale&) = delete;
    ScopedScale& operator=(const ScopedScale&) = delete;
    ~ScopedScale() {
        if (old_) {
            ::setenv(NAME, old_->c_str(), 1);
        } else {
            ::unsetenv(NAME);
        }
    }

private:
    static constexpr const char* NAME = "QUORVEL_TEST_TIME_SCALE";
    // Empty when the variable was unset, which is kept apart from one set to an empty string.
    std::optional<std::string> old_;
};

TEST(Waiting, AConditionAnotherThreadMeetsEndsTheWait) {
    // Declared before the thread, so the jthread joins on destruction while the flag still exists.
    std::atomic<bool> set{false};
    std::jthread setter([&] {
        std::this_thread::sleep_for(50ms);
        set = true;
    });
    int steps = 0;
    EXPECT_TRUE(step_until([&] { ++steps; }, [&] { return set.load(); }, "the flag"));
    EXPECT_TRUE(set.load());
    EXPECT_GE(steps, 1);
}

TEST(Waiting, AConditionNeverMetFailsAtTheScaledDeadlineNamingWhatWasAwaited) {
    // 20 s scaled down to 0.1 s.
    const ScopedScale quick("0.005");
    const auto began = std::chrono::steady_clock::now();
    // The macro puts the condition's source text into the failure message, which the search below
    // relies on.
    const auto result = WAIT_UNTIL(1 + 1 == 3);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("for: 1 + 1 == 3"), std::string::npos) << message;
    EXPECT_NE(message.find("deadline 0.1 s"), std::string::npos) << message;
}

TEST(Waiting, ADeadlineHeldAlreadyStillChecksOnce) {
    int checks = 0;
    // A limit of zero still allows one check; without it, a condition that already holds would be
    // reported as a timeout.
    EXPECT_TRUE(wait_until([&] { return ++checks == 1; }, "the first check", Patience{.limit = 0ms}));
    EXPECT_EQ(checks, 1);
    const auto failed = wait_until([] { return false; }, "nothing", Patience{.limit = 0ms});
    ASSERT_FALSE(failed);
    EXPECT_NE(std::string(failed.message()).find("1 rounds"), std::string::npos) << failed.message();
}

TEST(Waiting, TheTimeScaleStretchesTheDeadline) {
    struct Case {
        const char* value;
        double scale;
    };
    // Unset, empty, zero, negative, non-numeric, trailing text and the huge 1e9 all fall back to
    // 1, so a bad setting neither removes the deadline nor makes it endless.
    for (const Case c : {Case{nullptr, 1.0}, Case{"", 1.0}, Case{"4", 4.0}, Case{"0.5", 0.5}, Case{"0", 1.0},
                         Case{"-2", 1.0}, Case{"fast", 1.0}, Case{"3x", 1.0}, Case{"1e9", 1.0}}) {
        const ScopedScale scale(c.value);
        EXPECT_EQ(time_scale(), c.scale) << (c.value != nullptr ? c.value : "unset");
        // For 0.5 this is 500 ms. The cast drops fractions, but these scales give whole
        // milliseconds.
        EXPECT_EQ(scaled(1000ms), std::chrono::milliseconds(static_cast<long>(1000 * c.scale)))
            << (c.value != nullptr ? c.value : "unset");
    }
}

}  // namespace
