#pragma once
// Unicode case mapping for searches and names: the program's one place that changes
// the case of user text, with ICU's full mappings in the root locale (no language's
// special rules, so the result does not depend on where the program runs).
//
// Full mappings may change a text's length ("İ" lower-cases to "i" and a combining dot
// above); a final capital sigma becomes "ς". Text in and out is UTF-8; ill-formed UTF-8
// in the input is passed through unchanged rather than refused. Pure functions, any
// thread; they keep no state between calls.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel_app::text {

// A count with its noun in the form the count asks for: "1 hole" for 1, "0 holes",
// "45 holes" otherwise (English: only one takes the singular).
[[nodiscard]] std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural);

// `text` in Unicode lower case (ICU, root locale, full mapping). ASCII-only text takes a
// fast path with the same result.
[[nodiscard]] std::string lower(std::string_view text);

// `text` with its first character in Unicode upper case (ICU, root locale, full
// mapping: it may become several characters, "ß" gives "SS"), the rest unchanged; ""
// stays "". A text that does not start with a well-formed UTF-8 character is returned
// as it is.
[[nodiscard]] std::string upper_first(std::string_view text);

}  // namespace quorvel_app::text
