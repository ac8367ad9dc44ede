#pragma once
// Readers of single option values. Each returns the typed value, or the reason a text
// is refused, in the words the option errors quote ("invalid float literal", "number
// too large to fit in target type", "9 is not in 0..=8").
//
// Numbers are read strictly, exactly as typed: no surrounding white space, no
// hexadecimal form, no thousands separators. A float is an optional sign, then digits
// with an optional point and an optional exponent, or inf, infinity or nan in any
// letter case. An integer is an optional "+" and decimal digits.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel_cli::values {

template <class T>
using Read = std::expected<T, std::string>;

// A 32-bit float; out-of-range magnitudes read as infinity or zero.
[[nodiscard]] Read<float> f32(std::string_view text);

// A finite 32-bit float: a text that is no number keeps `f32`'s words, NaN is refused
// as "\"nan\" is not a number" and infinities and magnitudes past a float's range as
// "\"1e39\" is too large for a 32-bit float" (the text quoted as typed), so that such
// a value is refused where it is read rather than meeting the geometry later.
[[nodiscard]] Read<float> finite_f32(std::string_view text);

// Unsigned integers of a width, refusing a sign other than "+".
[[nodiscard]] Read<std::uint8_t> u8(std::string_view text);
[[nodiscard]] Read<std::uint32_t> u32(std::string_view text);
[[nodiscard]] Read<std::uint64_t> u64(std::string_view text);
[[nodiscard]] Read<std::size_t> usize(std::string_view text);
// As u8, and refusing 0: "number would be zero for non-zero type".
[[nodiscard]] Read<std::uint8_t> nonzero_u8(std::string_view text);
// A signed 64-bit integer.
[[nodiscard]] Read<std::int64_t> i64(std::string_view text);
// A signed 64-bit integer that must lie in lo..=hi: "{} is not in {lo}..={hi}".
[[nodiscard]] Read<std::int64_t> ranged(std::string_view text, std::int64_t lo, std::int64_t hi);

// White space at both ends removed (every Unicode white-space character).
[[nodiscard]] std::string_view trim(std::string_view text);

// Checks for the option table: nothing when the text is accepted, else the reason.
using Check = std::optional<std::string> (*)(std::string_view text);

template <auto Reader>
std::optional<std::string> check(std::string_view text) {
    auto r = Reader(text);
    if (r) return std::nullopt;
    return std::move(r.error());
}

template <std::int64_t Lo, std::int64_t Hi>
std::optional<std::string> check_range(std::string_view text) {
    auto r = ranged(text, Lo, Hi);
    if (r) return std::nullopt;
    return std::move(r.error());
}

}  // namespace quorvel_cli::values
