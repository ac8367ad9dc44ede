/*
 * Writes floats and doubles as plain decimal text without an exponent, using the fewest digits
 * that read back to the same value. The file form differs only in adding ".0" to whole numbers.
 */
#include "core_base/number.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace core_base::number {
namespace {

// Kept generic because the digits depend on the type: 0.1f gives "0.1", while the same value
// widened to double would need many more digits.
template <class F>
std::string shortest(F v, bool file_form) {
    // Handled first because these values have no exponent for the code below to find.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest digits that read back (scientific form), laid out positionally:
    // 1e20f is "100000000000000000000", not the exact "100000002004087734272".
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    const std::size_t e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    int exp = 0;
    // from_chars accepts a minus but not a plus, so the plus is skipped.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    std::string out;
    if (mant.front() == '-') {
        out += '-';
        mant.remove_prefix(1);
    }
    std::string digits;
    for (char c : mant) {
        if (c != '.') digits += c;
    }
    // digits d0 d1 d2 ... with the decimal point after d0, moved by exp.
    const int point = 1 + exp;
    // For 0.0015 the digits are "15" and exp is -3, so point is -2 and two zeros go in front.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        if (file_form) out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace

std::string text(float v) { return shortest(v, false); }
std::string text(double v) { return shortest(v, false); }
std::string file_text(float v) { return shortest(v, true); }
std::string file_text(double v) { return shortest(v, true); }

}  // namespace core_base::number
