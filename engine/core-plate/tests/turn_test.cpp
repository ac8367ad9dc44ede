#include "core_plate/turn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core_plate/order.hpp"

namespace {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using namespace core_plate;

void expect_near(Vec3 a, Vec3 b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(DownTurn, TakesEveryDirectionOntoTheDownAxis) {
    const std::vector<Vec3> directions{
        {0.0F, 0.0F, -1.0F}, {0.0F, 0.0F, 1.0F},  {1.0F, 0.0F, 0.0F},   {0.0F, -3.0F, 0.0F},
        {1.0F, 2.0F, 3.0F},  {-0.2F, 0.1F, 5.0F}, {0.3F, -0.4F, -0.1F},
    };
    for (const Vec3 d : directions) {
        const Quat q = turn::down_turn(d);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0F, 1e-6F);
        expect_near(turn::apply(q, turn::normalised(d)), Vec3{0.0F, 0.0F, -1.0F}, 1e-5F);
    }
    // Within the parallel threshold of straight up it is turned as straight up: the
    // small lean stays, mirrored.
    expect_near(turn::apply(turn::down_turn({1e-4F, 0.0F, 1.0F}), {1e-4F, 0.0F, 1.0F}), {-1e-4F, 0.0F, -1.0F}, 1e-6F);
}

TEST(DownTurn, StraightDownIsTheIdentityAndStraightUpAHalfTurnAboutAHorizontalAxis) {
    EXPECT_EQ(turn::down_turn({0.0F, 0.0F, -2.0F}), Quat{});
    EXPECT_EQ(turn::down_turn({0.0F, 0.0F, 0.0F}), Quat{});  // cannot be normalised
    EXPECT_EQ(turn::down_turn({std::numeric_limits<float>::quiet_NaN(), 0.0F, 1.0F}), Quat{});
    const Quat up = turn::down_turn({0.0F, 0.0F, 1.0F});
    EXPECT_EQ(up.w, 0.0F);
    EXPECT_EQ(up.z, 0.0F);
    const Vec3 turned = turn::apply(up, {1.0F, 2.0F, 3.0F});
    EXPECT_NEAR(turned.z, -3.0F, 1e-6F);
    EXPECT_NEAR(core_geometry::math::length(turned), std::sqrt(14.0F), 1e-5F);
    EXPECT_NEAR(turn::apply(up, {0.0F, 0.0F, 3.0F}).z, -3.0F, 1e-6F);
}

TEST(DownTurn, ComposedTurnsApplyInOrder) {
    const Quat a = turn::about({1.0F, 0.0F, 0.0F}, 1.5707964F);  // X by a quarter
    const Quat b = turn::about({0.0F, 0.0F, 1.0F}, 1.5707964F);  // then Z by a quarter
    // Y goes to Z under a; Z stays under b.
    expect_near(turn::apply(turn::then(a, b), {0.0F, 1.0F, 0.0F}), {0.0F, 0.0F, 1.0F}, 1e-6F);
    // X stays under a, then goes to Y under b.
    expect_near(turn::apply(turn::then(a, b), {1.0F, 0.0F, 0.0F}), {0.0F, 1.0F, 0.0F}, 1e-6F);
}

TEST(TotalOrder, OrdersSignedZerosAndNaNs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values{nan, 1.0F, -nan, 0.0F, inf, -0.0F, -inf, -1.0F};
    std::stable_sort(values.begin(), values.end(), [](float a, float b) { return order::less(a, b); });
    ASSERT_TRUE(std::isnan(values.front()) && std::signbit(values.front()));
    EXPECT_EQ(values[1], -inf);
    EXPECT_EQ(values[2], -1.0F);
    EXPECT_TRUE(values[3] == 0.0F && std::signbit(values[3]));
    EXPECT_TRUE(values[4] == 0.0F && !std::signbit(values[4]));
    EXPECT_EQ(values[5], 1.0F);
    EXPECT_EQ(values[6], inf);
    EXPECT_TRUE(std::isnan(values[7]) && !std::signbit(values[7]));
    EXPECT_TRUE(order::less(-0.0, 0.0));
    EXPECT_TRUE(order::less(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()));
    // The floor ignores a NaN operand; the total order would not.
    EXPECT_EQ(order::floor_max(nan, 10.0F), 10.0F);
    EXPECT_EQ(order::floor_max(4.0, 10.0), 10.0);
}

}  // namespace
