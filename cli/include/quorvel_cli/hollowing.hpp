#pragma once
// Points and polylines of the drainage options: "X,Y,Z" in plate millimetres, and
// points joined by ":" for a channel. Each number is trimmed of white space.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_geometry/math.hpp"
#include "quorvel_cli/values.hpp"

namespace quorvel_cli::hollowing {

using Point = core_geometry::math::Vec3;
using Polyline = std::vector<Point>;

// Three numbers separated by ",". The first piece that is not a number ends the
// reading with the float reader's message; any other count of numbers gives
// "a point is three numbers, got {}" with the input quoted.
[[nodiscard]] values::Read<Point> point(std::string_view text);

// Points separated by ":", each read by `point`; one point is a polyline too.
[[nodiscard]] values::Read<Polyline> polyline(std::string_view text);

}  // namespace quorvel_cli::hollowing
