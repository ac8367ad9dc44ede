#pragma once
// Values of several numbers read from the command line: three-number vectors for
// --rotate and --scale, and exposure bands for --exposure-at. Each piece is trimmed
// of white space; the messages are those the option errors quote.

#include <optional>
#include <string>
#include <string_view>

#include "core_format/exposure.hpp"
#include "core_geometry/math.hpp"
#include "quorvel_cli/values.hpp"

namespace quorvel_cli::report {

using Vec3 = core_geometry::math::Vec3;

// "X,Y,Z", or one number alone when `single` allows it (repeated into all three).
// The count of pieces is judged before any piece is read.
[[nodiscard]] values::Read<Vec3> parse_vec3(std::string_view text, bool single);

// --scale: one factor or three.
[[nodiscard]] values::Read<Vec3> parse_scale(std::string_view text);

// --rotate: three angles in degrees.
[[nodiscard]] values::Read<Vec3> parse_rotation(std::string_view text);

// "FROM:TO:SECONDS": a band of print height and its exposure. Bands are not checked
// against each other.
[[nodiscard]] values::Read<core_format::exposure::ExposureRange> parse_exposure_band(std::string_view text);

// The option table's checks over the three parsers above.
[[nodiscard]] std::optional<std::string> check_scale(std::string_view text);
[[nodiscard]] std::optional<std::string> check_rotation(std::string_view text);
[[nodiscard]] std::optional<std::string> check_exposure_band(std::string_view text);

}  // namespace quorvel_cli::report
