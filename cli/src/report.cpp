/*
 * Parses and checks the text forms of a scale, a rotation and an exposure band. Text is cut into
 * trimmed pieces, each piece is read as a number, and the parser then applies its own rules on
 * count and range. The check functions run the same parsers and keep only the error, so a check
 * and its parser accept the same text.
 */
#include "quorvel_cli/report.hpp"

#include <vector>

#include "core_base/number.hpp"
#include "core_base/text.hpp"

namespace quorvel_cli::report {
namespace {

// Every piece between separators, empty ones included, each trimmed.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    // The result is never empty: n separators give n + 1 pieces, so "1,,2" gives three with a
    // blank middle and empty text gives one blank piece. Callers can therefore tell a wrong count
    // from a bad number.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            out.push_back(values::trim(text.substr(start)));
            return out;
        }
        out.push_back(values::trim(text.substr(start, end - start)));
        start = end + 1;
    }
}

values::Read<float> number(std::string_view piece) {
    auto v = values::f32(piece);
    // The reader's own error is dropped for one that quotes the offending piece, which matters
    // when several stand in one text.
    if (!v) return std::unexpected(core_base::text::debug_quoted(piece) + " is not a number");
    return v;
}

template <class T>
std::optional<std::string> refusal(const values::Read<T>& r) {
    // An empty optional means the text was accepted; a string is the reason it was refused.
    if (r) return std::nullopt;
    return r.error();
}

}  // namespace

values::Read<Vec3> parse_vec3(std::string_view text, bool single) {
    const std::vector<std::string_view> parts = pieces(text, ',');
    if (parts.size() == 3) {
        Vec3 v;
        for (int i = 0; i < 3; ++i) {
            auto n = number(parts[static_cast<std::size_t>(i)]);
            if (!n) return std::unexpected(n.error());
            v[i] = *n;
        }
        return v;
    }
    // With single set, one number fills all three axes, so "2" reads as 2, 2, 2. Without it, a
    // lone number falls through to the error.
    if (parts.size() == 1 && single) {
        auto n = number(parts.front());
        if (!n) return std::unexpected(n.error());
        return Vec3{*n, *n, *n};
    }
    return std::unexpected(std::string(single ? "expected one number or three separated by commas"
                                              : "expected three numbers separated by commas"));
}

values::Read<Vec3> parse_scale(std::string_view text) { return parse_vec3(text, true); }

values::Read<Vec3> parse_rotation(std::string_view text) { return parse_vec3(text, false); }

values::Read<core_format::exposure::ExposureRange> parse_exposure_band(std::string_view text) {
    const std::vector<std::string_view> parts = pieces(text, ':');
    if (parts.size() != 3) return std::unexpected(std::string("expected FROM:TO:SECONDS"));
    float read[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = number(parts[i]);
        if (!n) return std::unexpected(n.error());
        read[i] = *n;
    }
    const float from = read[0];
    const float to = read[1];
    const float seconds = read[2];
    // Equal ends are refused as well as reversed ones: 5:5:2 holds no layers, just as 6:5:2 does.
    if (from >= to) {
        return std::unexpected("a band from " + core_base::number::text(from) + " mm to " +
                               core_base::number::text(to) + " mm holds no layers");
    }
    // Zero is refused along with negative times.
    if (seconds <= 0.0F) return std::unexpected(core_base::number::text(seconds) + " s is not an exposure");
    return core_format::exposure::ExposureRange{.from_mm = from, .to_mm = to, .exposure_s = seconds};
}

std::optional<std::string> check_scale(std::string_view text) { return refusal(parse_scale(text)); }
std::optional<std::string> check_rotation(std::string_view text) { return refusal(parse_rotation(text)); }
std::optional<std::string> check_exposure_band(std::string_view text) { return refusal(parse_exposure_band(text)); }

}  // namespace quorvel_cli::report
