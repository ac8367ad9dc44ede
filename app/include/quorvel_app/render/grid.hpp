#pragma once
// The viewport's line lists in plate millimetres: the plate lines (axis lines, plate
// outline, build volume) and the dashed outline of a section cut; and the colour a
// section's cap and solids are filled with. Plain functions of
// their arguments; the plate's surface and grid are drawn by the GPU side, not here.

#include <array>
#include <vector>

#include "quorvel_app/render/vertex.hpp"

namespace quorvel_app::render::grid {

// Line colours (premultiplied, as stored).
inline constexpr vertex::Packed X_AXIS = vertex::pack(224, 87, 79, 255);
inline constexpr vertex::Packed Y_AXIS = vertex::pack(95, 191, 98, 255);
inline constexpr vertex::Packed Z_AXIS = vertex::pack(79, 156, 255, 255);
inline constexpr vertex::Packed PLATE_OUTLINE = vertex::pack(97, 103, 114, 179);
inline constexpr vertex::Packed VOLUME = vertex::pack(31, 34, 38, 89);
inline constexpr vertex::Packed SECTION_DASH = vertex::pack(138, 142, 148, 255);
// The fill of a section: the caps and the section draws' instances.
inline constexpr vertex::Packed SECTION_FILL = vertex::pack(255, 177, 132, 255);

// Length of an axis line (mm).
inline constexpr float AXIS_MM = 30.0F;
// A dash of a section outline and the step from one dash's start to the next (mm).
inline constexpr float DASH_MM = 3.0F;
inline constexpr float DASH_STEP_MM = 5.0F;

// The 30 vertices (15 line pairs) of the plate lines for a build volume of width,
// depth and height `volume` (mm), in this order: the X, Y and Z axis lines from the
// origin, 30 mm long, in their axis colours; the plate outline at height 0,
// (0,0)-(W,0)-(W,D)-(0,D)-(0,0); the four uprights from the plate corners (same order)
// to height H; the top rectangle at height H; the last eight in the volume colour.
[[nodiscard]] std::vector<vertex::LineVertex> plate_lines(const std::array<float, 3>& volume);

// Appends the dashed rectangle (0,0)-(W,0)-(W,D)-(0,D) at `height` as line pairs: along
// each edge of non-zero length L, a dash from t to min(t + 3, L) mm for t = 0, 5, 10 ...
// while t < L, in the dash colour. An edge of zero length (or a non-positive or NaN
// one) gives no dash.
void section_outline(std::vector<vertex::LineVertex>& into, float width, float depth, float height);

}  // namespace quorvel_app::render::grid
