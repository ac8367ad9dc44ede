#pragma once
// Text helpers of the readers of text-based sliced files (settings text, G-code):
// line splitting, white space trimming and number reading, with the rules those
// texts share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace core_format::lines {

// The code point of the UTF-8 character starting at s[i] and its length (text here is
// already valid UTF-8; a stray byte counts as one character). `i` is below s.size().
[[nodiscard]] std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i);

// Unicode White_Space.
[[nodiscard]] bool is_white(char32_t c);

// The text without white space at either end.
[[nodiscard]] std::string_view trim(std::string_view s);

// The lines of a text split at line feeds, a carriage return before a line feed
// dropped; a last line without a line feed counts, an empty one after the last line
// feed does not.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text);

// A decimal float in the standard syntax (an optional sign, digits with an optional
// point, an optional exponent; "inf" and "nan" too); the whole text must be the number.
// Values past the float range read as infinities, values below it as zeros.
[[nodiscard]] std::optional<float> read_f32(std::string_view s);

// An unsigned 32-bit decimal number: an optional "+", then digits only.
[[nodiscard]] std::optional<std::uint32_t> read_u32(std::string_view s);

// An unsigned 16-bit decimal number: an optional "+", then digits only.
[[nodiscard]] std::optional<std::uint16_t> read_u16(std::string_view s);

}  // namespace core_format::lines
