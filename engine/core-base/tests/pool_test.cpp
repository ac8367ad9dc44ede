#include "core_base/pool.hpp"

#include <gtest/gtest.h>
#include <tbb/parallel_reduce.h>

#include "core_base/testing.hpp"

namespace {

TEST(Pool, TheCallersArenaIsThePool) {
    const auto [one, many] = core_base::testing::in_one_and_many([] { return core_base::pool::threads(); });
    EXPECT_EQ(one, 1);
    EXPECT_EQ(many, core_base::testing::many_threads());
}

}  // namespace
