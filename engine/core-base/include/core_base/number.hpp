#pragma once
// Shortest round-trip decimal text of floats, always positional (never 1.2e1).
//
// Two renderings:
//  - `text`: messages and arguments, no ".0" on whole numbers ("got 0", "--k=2");
//  - `file_text`: files and debug forms, ".0" on whole numbers ("30.0", 0.6 stays 0.6).
// Not-a-number and infinities read "NaN", "inf" and "-inf" in both.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>

namespace core_base::number {

[[nodiscard]] std::string text(float v);
[[nodiscard]] std::string text(double v);
[[nodiscard]] std::string file_text(float v);
[[nodiscard]] std::string file_text(double v);

// Saturating conversions of a float to an integer type: not-a-number gives 0, a
// value beyond the type's range gives its nearest end, and nothing is ever undefined.
// `saturate` takes a whole number as it is (dropping any fraction towards zero);
// `floor_to`, `ceil_to` and `round_to` (half away from zero) round first.
template <std::integral I, std::floating_point F>
[[nodiscard]] constexpr I saturate(F v) noexcept {
    if (v != v) return I{0};
    const long double x = v;
    constexpr long double lo = static_cast<long double>(std::numeric_limits<I>::min());
    // max + 1 is a power of two, exact in a long double for every width up to 64 bits.
    constexpr long double past = static_cast<long double>(std::numeric_limits<I>::max()) + 1.0L;
    if (x < lo) return std::numeric_limits<I>::min();
    if (x >= past) return std::numeric_limits<I>::max();
    return static_cast<I>(x);
}
template <std::integral I, std::floating_point F>
[[nodiscard]] I floor_to(F v) noexcept {
    return saturate<I>(std::floor(v));
}
template <std::integral I, std::floating_point F>
[[nodiscard]] I ceil_to(F v) noexcept {
    return saturate<I>(std::ceil(v));
}
template <std::integral I, std::floating_point F>
[[nodiscard]] I round_to(F v) noexcept {
    return saturate<I>(std::round(v));
}

// An f32 quotient as an unsigned count: its whole part (any fraction dropped), 0 for
// a negative value, zero or not-a-number, and the largest count from 2^64 up
// (infinity included). Callers round the quotient first when they want it rounded.
[[nodiscard]] constexpr std::uint64_t count_of(float quotient) noexcept {
    if (!(quotient > 0.0F)) return 0;
    // 2^64 is exact in a float; every float below it converts without overflow.
    if (quotient >= 18446744073709551616.0F) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(quotient);
}

}  // namespace core_base::number
