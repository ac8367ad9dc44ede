#pragma once
// Small fixed-size linear algebra in 32-bit floats: vectors (x, y, z), quaternions
// stored (x, y, z, w), and column-major 3x3 and 4x4 matrices that map a point p as
// M * (p, 1). Every operation spells out its order of operations: f32 results are
// compared exactly.

#include <array>
#include <cmath>

namespace core_geometry::math {

struct Vec3 {
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;

    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    // Component-wise, so that +0 and -0 compare equal and NaN equals nothing.
    friend constexpr bool operator==(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator*(float s, Vec3 a) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
constexpr Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length_squared(Vec3 a) { return dot(a, a); }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }

struct Quat {
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;
    float w = 1.0F;
    friend constexpr bool operator==(const Quat& a, const Quat& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    }
};

// Column-major: cols[j] is the image of axis j; m(i, j) is row i of column j.
struct Mat3 {
    std::array<Vec3, 3> cols{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};

    static constexpr Mat3 identity() { return {}; }
    static constexpr Mat3 zero() { return Mat3{{Vec3{}, Vec3{}, Vec3{}}}; }
    static constexpr Mat3 diagonal(Vec3 d) { return Mat3{{Vec3{d.x, 0, 0}, Vec3{0, d.y, 0}, Vec3{0, 0, d.z}}}; }
    static constexpr Mat3 from_cols(Vec3 c0, Vec3 c1, Vec3 c2) { return Mat3{{c0, c1, c2}}; }

    constexpr float operator()(int row, int col) const { return cols[static_cast<std::size_t>(col)][row]; }
    constexpr float& operator()(int row, int col) { return cols[static_cast<std::size_t>(col)][row]; }
    friend constexpr bool operator==(const Mat3& a, const Mat3& b) { return a.cols == b.cols; }

    // True when every entry equals the identity's with ordinary float equality.
    [[nodiscard]] constexpr bool is_identity() const { return *this == identity(); }
};

// M * v as column 0 * v.x + column 1 * v.y + column 2 * v.z.
constexpr Vec3 operator*(const Mat3& m, Vec3 v) { return m.cols[0] * v.x + m.cols[1] * v.y + m.cols[2] * v.z; }
constexpr Mat3 operator*(const Mat3& a, const Mat3& b) {
    return Mat3::from_cols(a * b.cols[0], a * b.cols[1], a * b.cols[2]);
}
constexpr Mat3 transpose(const Mat3& m) {
    return Mat3::from_cols({m(0, 0), m(0, 1), m(0, 2)}, {m(1, 0), m(1, 1), m(1, 2)}, {m(2, 0), m(2, 1), m(2, 2)});
}
constexpr float determinant(const Mat3& m) { return dot(m.cols[0], cross(m.cols[1], m.cols[2])); }

struct Mat4 {
    // Column 3 is the translation; the bottom row is (0, 0, 0, 1) for placements.
    std::array<std::array<float, 4>, 4> cols{
        {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

    static constexpr Mat4 identity() { return {}; }
    constexpr float operator()(int row, int col) const {
        return cols[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)];
    }
    [[nodiscard]] constexpr Vec3 col3(int j) const {
        const auto& c = cols[static_cast<std::size_t>(j)];
        return {c[0], c[1], c[2]};
    }
    friend constexpr bool operator==(const Mat4& a, const Mat4& b) { return a.cols == b.cols; }
};

// M * (p, 1), first three rows, as column 0 * p.x + column 1 * p.y + column 2 * p.z + column 3.
constexpr Vec3 transform_point(const Mat4& m, Vec3 p) {
    return m.col3(0) * p.x + m.col3(1) * p.y + m.col3(2) * p.z + m.col3(3);
}

// The determinant of all four rows and columns, by cofactor expansion along column 0
// with the 2x2 minors of the last two columns. Any NaN or infinite entry gives a NaN
// or infinite determinant.
[[nodiscard]] float determinant(const Mat4& m);

// The inverse as the adjugate divided by the determinant (that determinant taken from
// the adjugate's first row, so it may differ in the last bits from `determinant(m)`),
// for a matrix the caller has checked to be invertible: |determinant(m)| at least
// 1e-12. Callers test exactly `std::fabs(determinant(m)) < 1e-12F` to refuse a
// matrix, so that ray casts and the support code agree on which placements invert.
// A refused matrix gives meaningless (huge, infinite or NaN) entries, never undefined
// behaviour.
[[nodiscard]] Mat4 inverse(const Mat4& m);

}  // namespace core_geometry::math
