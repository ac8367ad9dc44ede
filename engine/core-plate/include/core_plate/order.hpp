#pragma once
// The one order in which the orientation code sorts and picks minima of floats: the
// IEEE total order, in which -0 sorts before +0, a NaN with a clear sign bit above +inf
// and one with a set sign bit below -inf. Every sort here is stable, so values equal in
// this order keep their input order.
//
// Floors and the small guards against division by zero are not comparisons in this
// order: they use `floor_max`, the float maximum that ignores a NaN operand, so that a
// NaN measure counts as the floor it is raised to.

#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>

namespace core_plate::order {

// A signed integer key that orders like the total order of the float.
[[nodiscard]] constexpr std::int32_t key(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
[[nodiscard]] constexpr std::int64_t key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

[[nodiscard]] constexpr std::strong_ordering compare(float a, float b) { return key(a) <=> key(b); }
[[nodiscard]] constexpr std::strong_ordering compare(double a, double b) { return key(a) <=> key(b); }
[[nodiscard]] constexpr bool less(float a, float b) { return key(a) < key(b); }
[[nodiscard]] constexpr bool less(double a, double b) { return key(a) < key(b); }

// The larger of the two, ignoring a NaN operand (NaN only when both are NaN).
[[nodiscard]] inline float floor_max(float a, float b) { return std::fmax(a, b); }
[[nodiscard]] inline double floor_max(double a, double b) { return std::fmax(a, b); }

}  // namespace core_plate::order
