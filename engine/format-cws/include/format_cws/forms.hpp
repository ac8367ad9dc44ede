#pragma once
// The number forms of the CWS texts (slice.conf and the G-code):
//  - three decimals: fixed point with exactly three digits after the point, the
//    float's exact value rounded to the nearest, halves to even: 20.000, 0.050;
//  - whole: the nearest whole number, halves away from zero, no point: 2500, 83;
//  - integer: an unsigned integer in plain decimal.
// Times in milliseconds are the seconds × 1000 in 32-bit floats, never below 0.

#include <cstdint>
#include <string>
#include <string_view>

namespace format_cws::forms {

[[nodiscard]] std::string three_decimals(float v);
[[nodiscard]] std::string whole(float v);
[[nodiscard]] std::string integer(std::uint64_t v);
// seconds × 1000, a negative product (or one that is not a number) as 0, in the
// whole form.
[[nodiscard]] std::string ms(float seconds);

// A name as it may stand in the G-code or the settings text: every control
// character (C0, DEL, C1) becomes a space, so no name can start a line of its own.
[[nodiscard]] std::string line_safe(std::string_view text);
// `line_safe`, and ")" also becomes a space, so that a name cannot close the
// parenthesised comment it stands in.
[[nodiscard]] std::string comment_safe(std::string_view text);

}  // namespace format_cws::forms
