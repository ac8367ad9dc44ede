/*
 * Reads numbers from command-line text and gives a reason whenever it refuses one. The integer
 * readers all go through unsigned_up_to with their type's limit, and i64 adds the sign handling.
 * f32 checks the grammar itself before converting, and finite_f32 narrows it to finite values.
 * None of the readers trims its input, so callers that allow spaces around a number call trim
 * first.
 */
#include "quorvel_cli/values.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "core_base/text.hpp"

namespace quorvel_cli::values {
namespace {

constexpr std::string_view EMPTY_FLOAT = "cannot parse float from empty string";
constexpr std::string_view BAD_FLOAT = "invalid float literal";
constexpr std::string_view EMPTY_INT = "cannot parse integer from empty string";
constexpr std::string_view BAD_DIGIT = "invalid digit found in string";
// i64 compares against this text to recognise an overflow, so unsigned_up_to must go on reporting
// it unchanged.
constexpr std::string_view TOO_LARGE = "number too large to fit in target type";
constexpr std::string_view TOO_SMALL = "number too small to fit in target type";

bool digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// The decimal float grammar: digits with an optional point (at least one digit in
// all), then an optional exponent with at least one digit.
bool decimal_syntax(std::string_view s) {
    // "1.", ".5" and "1e-3" pass; ".", "1e" and "e5" do not. The sign is not part of this grammar,
    // as f32 removes it first.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < s.size() && digit(s[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    // Anything left over, such as the "mm" in "5mm", refuses the text.
    return i == s.size();
}

// Reads an unsigned decimal with an optional "+", refusing values above `max`.
Read<std::uint64_t> unsigned_up_to(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::unexpected(std::string(EMPTY_INT));
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // A lone "+" is a bad digit, not an empty text.
        if (digits.empty()) return std::unexpected(std::string(BAD_DIGIT));
    }
    std::uint64_t v = 0;
    bool overflow = false;
    for (char c : digits) {
        if (!digit(c)) return std::unexpected(std::string(BAD_DIGIT));
        const auto d = static_cast<std::uint64_t>(c - '0');
        // This is v * 10 + d > max, rearranged so that nothing can overflow. With max 255 and v
        // 25, a 5 gives 250 / 10 = 25 and is accepted, while a 6 gives 249 / 10 = 24 and is
        // refused. It needs a max of at least 9, or max - d would wrap.
        if (overflow || v > (max - d) / 10) {
            // Keep scanning: a bad digit later in the text is reported first.
            overflow = true;
            continue;
        }
        v = v * 10 + d;
    }
    if (overflow) return std::unexpected(std::string(TOO_LARGE));
    return v;
}

}  // namespace

// Removes Unicode white space from both ends and returns a view into the same text. Bytes that are
// not valid UTF-8 count as content and stop the trimming.
std::string_view trim(std::string_view text) {
    // Decodes one UTF-8 character at `i`, returning its code point and length, or
    // length 0 when the bytes are not a character.
    auto decode = [](std::string_view s, std::size_t i, char32_t& cp) -> std::size_t {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            cp = b0;
            return 1;
        }
        std::size_t n = 0;
        // The lead byte gives the length and the top bits, and each following byte adds six more:
        // E3 80 80 starts with 3 and ends as 0x3000, the ideographic space.
        if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F;
        else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F;
        else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07;
        else return 0;
        if (i + n > s.size()) return 0;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (b & 0x3F);
        }
        return n;
    };
    // The code points that Unicode gives the White_Space property.
    auto space = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x3000;
    };
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t cp = 0;
        const std::size_t n = decode(text, start, cp);
        if (n == 0 || !space(cp)) break;
        start += n;
    }
    text.remove_prefix(start);
    // From the back: find the start of the last character and test it.
    while (!text.empty()) {
        // Steps back over at most three continuation bytes, as a UTF-8 character has no more than
        // four bytes.
        std::size_t begin = text.size() - 1;
        while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && text.size() - begin < 4) --begin;
        char32_t cp = 0;
        const std::size_t n = decode(text, begin, cp);
        // The character must end exactly where the text does; otherwise stray continuation bytes
        // after it would be cut off too.
        if (n != text.size() - begin || !space(cp)) break;
        text.remove_suffix(n);
    }
    return text;
}

// Accepts an optional sign, then "inf", "infinity" or "nan" in any case, or a decimal number.
// Infinity and NaN are valid results here; finite_f32 is the one that refuses them.
Read<float> f32(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string(EMPTY_FLOAT));
    bool negative = false;
    std::string_view body = text;
    // Taken off by hand because from_chars does not accept a leading "+". Only one sign is
    // removed, so "+-1" fails the grammar check.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const float sign = negative ? -1.0F : 1.0F;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return sign * std::numeric_limits<float>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
    if (!decimal_syntax(body)) return std::unexpected(std::string(BAD_FLOAT));
    float v = 0.0F;
    const auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Beyond the range of a float: infinity above it, zero below it.
        const std::string copy(body);
        // from_chars reports both ends of the range with the same error, so the size of the double
        // tells them apart: "1e40" becomes infinity and "1e-60" becomes zero. strtod needs the
        // terminated copy, as a view may not end in a null.
        const double d = std::strtod(copy.c_str(), nullptr);
        v = std::fabs(d) >= 1.0 ? std::numeric_limits<float>::infinity() : 0.0F;
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        return std::unexpected(std::string(BAD_FLOAT));
    }
    // Multiplying keeps the sign of zero, so "-0" gives negative zero.
    return sign * v;
}

// Text that is no number at all keeps f32's reason; only NaN and infinity get the quoted ones. A
// number too small for a float has become zero and passes.
Read<float> finite_f32(std::string_view text) {
    auto v = f32(text);
    if (!v) return v;
    if (std::isnan(*v)) return std::unexpected(core_base::text::debug_quoted(text) + " is not a number");
    if (std::isinf(*v)) {
        return std::unexpected(core_base::text::debug_quoted(text) + " is too large for a 32-bit float");
    }
    return v;
}

// The limit passed on guarantees that the narrowing cast loses nothing; u32 and usize work the
// same way.
Read<std::uint8_t> u8(std::string_view text) {
    auto r = unsigned_up_to(text, std::numeric_limits<std::uint8_t>::max());
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint8_t>(*r);
}

Read<std::uint32_t> u32(std::string_view text) {
    auto r = unsigned_up_to(text, std::numeric_limits<std::uint32_t>::max());
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint32_t>(*r);
}

Read<std::uint64_t> u64(std::string_view text) { return unsigned_up_to(text, std::numeric_limits<std::uint64_t>::max()); }

Read<std::size_t> usize(std::string_view text) {
    auto r = unsigned_up_to(text, std::numeric_limits<std::size_t>::max());
    if (!r) return std::unexpected(r.error());
    return static_cast<std::size_t>(*r);
}

// A zero gets its own reason, while a text that u8 refuses keeps the one it has.
Read<std::uint8_t> nonzero_u8(std::string_view text) {
    auto r = u8(text);
    if (r && *r == 0) return std::unexpected(std::string("number would be zero for non-zero type"));
    return r;
}

Read<std::int64_t> i64(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string(EMPTY_INT));
    if (text.front() != '-') {
        auto r = unsigned_up_to(text, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        if (!r) return std::unexpected(r.error());
        return static_cast<std::int64_t>(*r);
    }
    std::string_view digits = text.substr(1);
    // The "+" is checked here because unsigned_up_to would accept it, and "-+5" would then read as
    // -5.
    if (digits.empty() || digits.front() == '+') return std::unexpected(std::string(BAD_DIGIT));
    // The negative side reaches one further than the positive, hence the 1 added to the limit.
    auto r = unsigned_up_to(digits, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1);
    // A magnitude that is too large means a value that is too small.
    if (!r) return std::unexpected(r.error() == TOO_LARGE ? std::string(TOO_SMALL) : r.error());
    // This magnitude does not fit a positive int64_t, so it cannot be cast and then negated like
    // the others.
    if (*r == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return -static_cast<std::int64_t>(*r);
}

// Both bounds belong to the range. A number beyond 64 bits is refused by i64 first, with its
// reason and not the range.
Read<std::int64_t> ranged(std::string_view text, std::int64_t lo, std::int64_t hi) {
    auto r = i64(text);
    if (!r) return r;
    if (*r < lo || *r > hi) {
        return std::unexpected(std::to_string(*r) + " is not in " + std::to_string(lo) + "..=" + std::to_string(hi));
    }
    return r;
}

}  // namespace quorvel_cli::values
