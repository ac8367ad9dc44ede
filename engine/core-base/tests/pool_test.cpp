/*
 * Checks that core_base::pool takes its width from the arena the caller runs in, and that
 * first_error returns either the results in input order or the error of a failing item. The work
 * runs once in a one-thread arena and once in a wider one, so a result that depends on scheduling
 * shows up as a difference between the two.
 */
#include "core_base/pool.hpp"

#include <gtest/gtest.h>
#include <tbb/parallel_reduce.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "core_base/testing.hpp"

namespace {

TEST(Pool, TheCallersArenaIsThePool) {
    const auto [one, many] = core_base::testing::in_one_and_many([] { return core_base::pool::threads(); });
    EXPECT_EQ(one, 1);
    EXPECT_EQ(many, core_base::testing::many_threads());
}

}  // namespace

namespace {

using core_base::pool::first_error;

// Fails for exactly one index and squares the others. Passing SIZE_MAX makes 1000 items succeed,
// since their indices stop at 999, whose square 998001 still fits an int.
std::expected<int, std::string> square_unless(std::size_t i, std::size_t failing) {
    if (i == failing) return std::unexpected("item " + std::to_string(i));
    return static_cast<int>(i * i);
}

TEST(FirstError, ResultsComeBackInInputOrderAtAnyThreadCount) {
    const auto [one, many] = core_base::testing::in_one_and_many(
        [] { return first_error(1000, [](std::size_t i) { return square_unless(i, SIZE_MAX); }); });
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(*one, *many);
    ASSERT_EQ(one->size(), 1000U);
    for (std::size_t i = 0; i < one->size(); ++i) EXPECT_EQ((*one)[i], static_cast<int>(i * i));
    // With no items the callable must not run: its very first call, for item 0, would fail.
    EXPECT_TRUE(first_error(0, [](std::size_t i) { return square_unless(i, 0); })->empty());
}

TEST(FirstError, OneFailingItemGivesItsErrorAndNoResult) {
    const auto [one, many] = core_base::testing::in_one_and_many(
        [] { return first_error(1000, [](std::size_t i) { return square_unless(i, 617); }); });
    ASSERT_FALSE(one.has_value());
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(one.error(), "item 617");
    EXPECT_EQ(many.error(), "item 617");
}

TEST(FirstError, EveryItemFailingGivesOneOfTheirErrorsAndSkipsTheRest) {
    for (const int threads : {1, core_base::testing::many_threads()}) {
        // Counts the calls made by several threads at once, so it must be atomic. It lives inside
        // the loop so that both arenas start from zero.
        std::atomic<int> started{0};
        const auto got = core_base::testing::in_arena(threads, [&] {
            return first_error(10'000, [&](std::size_t i) -> std::expected<int, std::size_t> {
                started.fetch_add(1);
                return std::unexpected(i);
            });
        });
        ASSERT_FALSE(got.has_value());
        EXPECT_LT(got.error(), 10'000U);
        // Items not yet started when the first failure was recorded never run.
        EXPECT_LT(started.load(), 10'000);
    }
}

}  // namespace
