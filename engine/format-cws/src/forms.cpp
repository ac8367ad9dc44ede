#include "format_cws/forms.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <algorithm>

#include "core_base/text.hpp"

namespace format_cws::forms {

namespace {

std::string chars(double v, int precision) {
    // Enough for the widest double in fixed notation.
    std::array<char, 400> buf{};
    auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, precision);
    if (ec != std::errc()) return "0";
    return std::string(buf.data(), ptr);
}

}  // namespace

std::string three_decimals(float v) {
    // A negative zero is written as zero. The float widens to a double exactly, and
    // the conversion rounds that exact value, ties to even.
    if (v == 0.0F) v = 0.0F;
    return chars(static_cast<double>(v), 3);
}

std::string whole(float v) {
    double r = std::round(static_cast<double>(v));
    if (r == 0.0) r = 0.0;
    return chars(r, 0);
}

std::string integer(std::uint64_t v) { return std::to_string(v); }

std::string ms(float seconds) {
    float product = seconds * 1000.0F;
    if (!(product > 0.0F)) product = 0.0F;
    return whole(product);
}

std::string line_safe(std::string_view text) { return core_base::text::without_controls(text); }

std::string comment_safe(std::string_view text) {
    std::string out = line_safe(text);
    std::replace(out.begin(), out.end(), ')', ' ');
    return out;
}

}  // namespace format_cws::forms
