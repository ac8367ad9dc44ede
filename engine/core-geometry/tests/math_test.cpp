#include "core_geometry/math.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core_geometry/transform.hpp"

namespace {

using core_geometry::math::Mat4;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;

// a * b, entry by entry as sums over k of a(i, k) * b(k, j).
Mat4 product(const Mat4& a, const Mat4& b) {
    Mat4 out;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            float s = 0.0F;
            for (int k = 0; k < 4; ++k) s += a(i, k) * b(k, j);
            out.cols[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = s;
        }
    }
    return out;
}

TEST(Mat4Inverse, UndoesAPlacementOfTurnScaleAndOffset) {
    // A turn of 30 degrees about the unit axis (1, 2, 2) / 3, uneven scale, an offset.
    const float half = 30.0F * 3.14159265F / 360.0F;
    const float s = std::sin(half);
    core_geometry::transform::Transform placement;
    placement.rotation = Quat{s / 3.0F, 2.0F * s / 3.0F, 2.0F * s / 3.0F, std::cos(half)};
    placement.scale = Vec3{2.0F, 0.5F, 3.0F};
    placement.translation = Vec3{120.0F, -40.0F, 7.5F};
    const Mat4 m = placement.to_matrix();

    ASSERT_GE(std::fabs(core_geometry::math::determinant(m)), 1e-12F);
    const Mat4 n = core_geometry::math::inverse(m);
    // A few float steps of the 120 mm offset (one step is 2^-17, about 7.6e-6).
    constexpr float TOLERANCE = 1e-4F;
    for (const Mat4& p : {product(n, m), product(m, n)}) {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(p(i, j), i == j ? 1.0F : 0.0F, TOLERANCE) << i << ", " << j;
        }
    }
}

TEST(Mat4Determinant, IsTheProductOfTheScales) {
    Mat4 m;
    m.cols[0][0] = 2.0F;
    m.cols[1][1] = -0.5F;
    m.cols[2][2] = 3.0F;
    m.cols[3] = {5.0F, 6.0F, 7.0F, 1.0F};  // an offset changes nothing
    EXPECT_EQ(core_geometry::math::determinant(m), -3.0F);
    EXPECT_EQ(core_geometry::math::determinant(Mat4::identity()), 1.0F);
}

TEST(Mat4Determinant, OfASingularMatrixIsBelowTheInvertibleBound) {
    // Column 2 is column 0 plus column 1.
    Mat4 m;
    m.cols[0] = {1.0F, 2.0F, 3.0F, 0.0F};
    m.cols[1] = {0.25F, -1.0F, 4.0F, 0.0F};
    m.cols[2] = {1.25F, 1.0F, 7.0F, 0.0F};
    m.cols[3] = {9.0F, 8.0F, 7.0F, 1.0F};
    EXPECT_LT(std::fabs(core_geometry::math::determinant(m)), 1e-12F);
}

}  // namespace
