/*
 * Cuts text into lines, trims Unicode white space and reads numbers strictly. The text functions
 * return views into the caller's buffer, which must outlive them. The number readers skip no white
 * space and refuse trailing characters, so a padded field has to go through trim first.
 */
#include "core_format/lines.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace core_format::lines {

// Needs i < s.size(). The lead byte sets the length and each further byte adds six bits: E2 80 89
// gives 2, then 0x80, then 0x2009. A stray continuation byte comes back as itself with length 1.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    if (len == 1) return {b0, 1};
    char32_t cp = b0 & (0x7FU >> len);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3FU);
    }
    return {cp, len};
}

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, len] = decode_at(s, begin);
        if (!is_white(cp)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, so that the last
        // character is decoded whole.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(s[start]) & 0xC0U) == 0x80U) --start;
        if (!is_white(decode_at(s, start).first)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// A final newline adds no empty line, but blank lines inside are kept: "a\r\n\nb" gives "a", ""
// and "b". Empty text gives no lines.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A carriage return belongs to the line end only before a newline; an unterminated last
        // line keeps its own.
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = last ? text.size() : end + 1;
    }
    return out;
}

std::optional<float> read_f32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars takes a minus sign itself, so without this check "+-1" would be read as a number.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    float v = 0.0F;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (ec == std::errc::result_out_of_range) {
        // The error does not tell too large from too small, so the text is read again in a wider
        // type: 1e-50 narrows to 0, 1e50 to infinity.
        long double wide = 0.0L;
        auto [wptr, wec] = std::from_chars(s.data(), end, wide);
        if (wptr != end) return std::nullopt;
        if (wec == std::errc::result_out_of_range) {
            // Past even the widest type: decide by the exponent's sign.
            const std::size_t e = s.find_first_of("eE");
            const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
            v = tiny ? 0.0F : std::numeric_limits<float>::infinity();
        } else {
            v = static_cast<float>(wide);
        }
        ptr = end;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    if (ptr != end) return std::nullopt;
    return negative ? -v : v;
}

std::optional<std::uint32_t> read_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
        // 4294967295 passes, 4294967296 does not.
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Shares read_u32's rules, a leading plus included, then refuses anything above 65535 instead of
// cutting it down.
std::optional<std::uint16_t> read_u16(std::string_view s) {
    const auto v = read_u32(s);
    if (!v || *v > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

}  // namespace core_format::lines
