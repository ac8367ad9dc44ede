/*
 * Computes the determinant and the inverse of a 4x4 matrix by cofactor expansion, building larger
 * minors from shared 2x2 ones. The two functions work independently: the inverse derives its own
 * determinant from cofactors it already holds.
 */
#include "core_geometry/math.hpp"

#include <array>
#include <cstddef>

namespace core_geometry::math {

float determinant(const Mat4& m) {
    // mCR: column C, row R.
    const float m00 = m(0, 0), m01 = m(1, 0), m02 = m(2, 0), m03 = m(3, 0);
    const float m10 = m(0, 1), m11 = m(1, 1), m12 = m(2, 1), m13 = m(3, 1);
    const float m20 = m(0, 2), m21 = m(1, 2), m22 = m(2, 2), m23 = m(3, 2);
    const float m30 = m(0, 3), m31 = m(1, 3), m32 = m(2, 3), m33 = m(3, 3);

    // In these names the last two digits are the first indices of the entries used, here 2 and 3,
    // and the first two digits are their second indices. Each minor serves two of the four 3x3
    // minors below.
    const float a2323 = m22 * m33 - m23 * m32;
    const float a1323 = m21 * m33 - m23 * m31;
    const float a1223 = m21 * m32 - m22 * m31;
    const float a0323 = m20 * m33 - m23 * m30;
    const float a0223 = m20 * m32 - m22 * m30;
    const float a0123 = m20 * m31 - m21 * m30;

    return m00 * (m11 * a2323 - m12 * a1323 + m13 * a1223) - m01 * (m10 * a2323 - m12 * a0323 + m13 * a0223) +
           m02 * (m10 * a1323 - m11 * a0323 + m13 * a0123) - m03 * (m10 * a1223 - m11 * a0223 + m12 * a0123);
}

Mat4 inverse(const Mat4& m) {
    // mCR: column C, row R.
    const float m00 = m(0, 0), m01 = m(1, 0), m02 = m(2, 0), m03 = m(3, 0);
    const float m10 = m(0, 1), m11 = m(1, 1), m12 = m(2, 1), m13 = m(3, 1);
    const float m20 = m(0, 2), m21 = m(1, 2), m22 = m(2, 2), m23 = m(3, 2);
    const float m30 = m(0, 3), m31 = m(1, 3), m32 = m(2, 3), m33 = m(3, 3);

    // The minors come in threes: within a group the second indices stay fixed while the first
    // indices run through the pairs 2-3, 1-3 and 1-2.
    const float c00 = m22 * m33 - m32 * m23;
    const float c02 = m12 * m33 - m32 * m13;
    const float c03 = m12 * m23 - m22 * m13;
    const float c04 = m21 * m33 - m31 * m23;
    const float c06 = m11 * m33 - m31 * m13;
    const float c07 = m11 * m23 - m21 * m13;
    const float c08 = m21 * m32 - m31 * m22;
    const float c10 = m11 * m32 - m31 * m12;
    const float c11 = m11 * m22 - m21 * m12;
    const float c12 = m20 * m33 - m30 * m23;
    const float c14 = m10 * m33 - m30 * m13;
    const float c15 = m10 * m23 - m20 * m13;
    const float c16 = m20 * m32 - m30 * m22;
    const float c18 = m10 * m32 - m30 * m12;
    const float c19 = m10 * m22 - m20 * m12;
    const float c20 = m20 * m31 - m30 * m21;
    const float c22 = m10 * m31 - m30 * m11;
    const float c23 = m10 * m21 - m20 * m11;

    using V4 = std::array<float, 4>;
    // Lane i leaves out first index i. Lanes 0 and 1 both need the pair 2-3, hence the repeated
    // first value; they differ only in the vec entry, m1x against m0x.
    const V4 fac0{c00, c00, c02, c03};
    const V4 fac1{c04, c04, c06, c07};
    const V4 fac2{c08, c08, c10, c11};
    const V4 fac3{c12, c12, c14, c15};
    const V4 fac4{c16, c16, c18, c19};
    const V4 fac5{c20, c20, c22, c23};
    const V4 vec0{m10, m00, m00, m00};
    const V4 vec1{m11, m01, m01, m01};
    const V4 vec2{m12, m02, m02, m02};
    const V4 vec3{m13, m03, m03, m03};

    // a * fa - b * fb + c * fc, lane by lane, then the alternating sign.
    const auto lane = [](const V4& a, const V4& fa, const V4& b, const V4& fb, const V4& c, const V4& fc,
                         float first_sign) {
        V4 r{};
        for (std::size_t i = 0; i < 4; ++i) {
            // With the first sign flipping from one call to the next, this gives the checkerboard
            // of cofactor signs.
            const float sign = (i % 2 == 0) ? first_sign : -first_sign;
            r[i] = (a[i] * fa[i] - b[i] * fb[i] + c[i] * fc[i]) * sign;
        }
        return r;
    };
    const V4 inv0 = lane(vec1, fac0, vec2, fac1, vec3, fac2, 1.0F);
    const V4 inv1 = lane(vec0, fac0, vec2, fac3, vec3, fac4, -1.0F);
    const V4 inv2 = lane(vec0, fac1, vec1, fac3, vec3, fac5, 1.0F);
    const V4 inv3 = lane(vec0, fac2, vec1, fac4, vec2, fac5, -1.0F);

    // Lane 0 of each vector is the cofactor of the matching m0x entry, so four products complete
    // the determinant. If it is zero, the result holds infinities or NaNs.
    const float det = m00 * inv0[0] + m01 * inv1[0] + m02 * inv2[0] + m03 * inv3[0];
    const float rcp = 1.0F / det;

    Mat4 out;
    const std::array<V4, 4> cols{inv0, inv1, inv2, inv3};
    for (std::size_t j = 0; j < 4; ++j) {
        // The cofactors are already transposed: cols[j][i] takes the cofactor of the entry in
        // column i, row j, so no further swap is needed.
        for (std::size_t i = 0; i < 4; ++i) out.cols[j][i] = cols[j][i] * rcp;
    }
    return out;
}

}  // namespace core_geometry::math
