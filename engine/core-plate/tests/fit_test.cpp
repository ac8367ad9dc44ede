#include "core_plate/fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "core_base/testing.hpp"
#include "orient_meshes.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_plate::fit::Envelope;
using core_plate::fit::fibonacci;
using core_plate::fit::Fitted;
using core_plate::fit::turn_to_fit;
using namespace core_plate_test;

constexpr Vec3 DOWN{0.0F, 0.0F, -1.0F};
constexpr Vec3 SIDEWAYS{1.0F, 0.0F, 0.0F};

Envelope envelope_of(const Mesh& m, std::array<float, 3> plate) {
    std::optional<Envelope> e = Envelope::build(m, plate);
    EXPECT_TRUE(e.has_value());
    return e ? *e : Envelope{};
}

TEST(Fibonacci, SpreadsUnitDirectionsFromTopToBottom) {
    EXPECT_EQ(fibonacci(0, 256), (Vec3{std::sqrt(1.0F - (255.0F / 256.0F) * (255.0F / 256.0F)), 0.0F, 255.0F / 256.0F}));
    EXPECT_EQ(fibonacci(255, 256).z, -255.0F / 256.0F);
    EXPECT_EQ(fibonacci(0, 1), (Vec3{1.0F, 0.0F, 0.0F}));
    for (std::size_t i = 0; i < 256; i += 17) {
        const Vec3 u = fibonacci(i, 256);
        EXPECT_NEAR(std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z), 1.0F, 1e-6F) << i;
        const double rho = std::sqrt(1.0 - static_cast<double>(u.z) * u.z);
        EXPECT_NEAR(u.x, rho * std::cos(2.3999631 * static_cast<double>(i)), 1e-4) << i;
        EXPECT_NEAR(u.y, rho * std::sin(2.3999631 * static_cast<double>(i)), 1e-4) << i;
    }
}

TEST(Envelope, HoldsTheBoxCornersAndTheMargin) {
    // 30 x 40 x 120: the diagonal is 130, so the margin is 0.01 * 65.
    const Mesh m = moved(box({0, 0, 0}, {30.0F, 40.0F, 120.0F}), {-5.0F, 2.0F, 1.0F});
    const Envelope e = envelope_of(m, {100.0F, 200.0F, 300.0F});
    std::vector<Vec3> corners = m.positions;
    std::sort(corners.begin(), corners.end(), [](Vec3 a, Vec3 b) {
        return std::array{a.x, a.y, a.z} < std::array{b.x, b.y, b.z};
    });
    EXPECT_EQ(e.points, corners);
    EXPECT_FLOAT_EQ(e.margin, 0.65F);
    EXPECT_EQ(e.plate_mm, (std::array{100.0F, 200.0F, 300.0F}));
    EXPECT_FALSE(Envelope::build(Mesh{}, {100.0F, 100.0F, 100.0F}).has_value());
}

TEST(Envelope, TakesExtremeVerticesWhateverTheirFaces) {
    // The envelope reads the vertex list alone: a soup of the sphere gives the same
    // points as the sphere, in any arena.
    const Mesh ball = sphere(10.0F, 40, 48);
    const auto [one, many] = core_base::testing::in_one_and_many([&] {
        return envelope_of(unwelded(moved(ball, {1.0F, 2.0F, 3.0F})), {50.0F, 50.0F, 50.0F}).points;
    });
    EXPECT_EQ(one, many);
    EXPECT_EQ(one, envelope_of(moved(ball, {1.0F, 2.0F, 3.0F}), {50.0F, 50.0F, 50.0F}).points);
    EXPECT_GT(one.size(), 100U);
    EXPECT_LE(one.size(), 256U);
    EXPECT_TRUE(std::is_sorted(one.begin(), one.end(), [](Vec3 a, Vec3 b) {
        return std::array{a.x, a.y, a.z} < std::array{b.x, b.y, b.z};
    }));
    EXPECT_EQ(std::adjacent_find(one.begin(), one.end()), one.end());
}

TEST(TurnToFit, NoEnvelopeAlwaysFits) {
    EXPECT_EQ(turn_to_fit(std::nullopt, DOWN, 0.0F), (Fitted{true, 0.0F}));
    EXPECT_EQ(turn_to_fit(std::nullopt, SIDEWAYS, 50.0F), (Fitted{true, 0.0F}));
}

TEST(TurnToFit, TooTallNeverFits) {
    // A 10 x 10 x 100 column on a wide plate 50 tall: standing it does not fit, lying
    // down it does; the height counts two margins and the lift.
    const Envelope column = envelope_of(box({0, 0, 0}, {10.0F, 10.0F, 100.0F}), {500.0F, 500.0F, 50.0F});
    EXPECT_FALSE(turn_to_fit(column, DOWN, 0.0F).fits);
    EXPECT_FALSE(turn_to_fit(column, -DOWN, 0.0F).fits);
    EXPECT_TRUE(turn_to_fit(column, SIDEWAYS, 0.0F).fits);
    EXPECT_TRUE(turn_to_fit(column, SIDEWAYS, 38.0F).fits);
    EXPECT_FALSE(turn_to_fit(column, SIDEWAYS, 39.0F).fits);  // 10 + 2 * 0.505 + 39 > 50
}

TEST(TurnToFit, ALiftTakesTwoMillimetresMoreOffEverySide) {
    // A 10 x 10 x 10 cube (margin 0.01 * sqrt(300) / 2 = 0.0866): a plate of 10.5 fits
    // it without lift (10.5 - 2 * 0.0866 = 10.33) but not lifted (10.5 - 2 * 2.0866).
    const Envelope tight = envelope_of(cube(10.0F), {10.5F, 10.5F, 100.0F});
    EXPECT_EQ(turn_to_fit(tight, DOWN, 0.0F), (Fitted{true, 0.0F}));
    EXPECT_FALSE(turn_to_fit(tight, DOWN, 1.0F).fits);
    // 14.5 leaves 10.33 when lifted.
    const Envelope roomy = envelope_of(cube(10.0F), {14.5F, 14.5F, 100.0F});
    EXPECT_EQ(turn_to_fit(roomy, DOWN, 1.0F), (Fitted{true, 0.0F}));
    EXPECT_FALSE(turn_to_fit(envelope_of(cube(10.0F), {14.0F, 14.0F, 100.0F}), DOWN, 1.0F).fits);
}

TEST(TurnToFit, TurnsALongFootprintAcrossThePlate) {
    // A 100 x 10 bar does not fit 80 x 80 straight, but does turned near the diagonal.
    const Mesh bar = box({0, 0, 0}, {100.0F, 10.0F, 5.0F});
    const Fitted f = turn_to_fit(envelope_of(bar, {80.0F, 80.0F, 50.0F}), DOWN, 0.0F);
    ASSERT_TRUE(f.fits);
    EXPECT_NE(f.turn, 0.0F);
    const float margin = envelope_of(bar, {80.0F, 80.0F, 50.0F}).margin;
    float lo_x = 1e9F, hi_x = -1e9F, lo_y = 1e9F, hi_y = -1e9F;
    for (const Vec3& p : bar.positions) {
        const float x = p.x * std::cos(f.turn) - p.y * std::sin(f.turn);
        const float y = p.x * std::sin(f.turn) + p.y * std::cos(f.turn);
        lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x), lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
    }
    EXPECT_LE(hi_x - lo_x, 80.0F - 2.0F * margin + 0.01F);
    EXPECT_LE(hi_y - lo_y, 80.0F - 2.0F * margin + 0.01F);
    // No turn fits a plate narrower than the bar's 10 mm width.
    EXPECT_FALSE(turn_to_fit(envelope_of(bar, {9.0F, 200.0F, 50.0F}), DOWN, 0.0F).fits);
}

}  // namespace
