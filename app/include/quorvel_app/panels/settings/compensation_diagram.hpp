#pragma once
// The offset diagram beside the compensation card's "a" and "b" rows: a part with a
// hole on a dark 120 × 120 square, the compensated hole and outline dashed over them,
// and the two offsets dimensioned with arrowed lines labelled "a" and "b".
//
// Only the signs of the offsets change the drawing: an offset of 0 or more means more
// material (a smaller hole for a, a larger outline for b), a negative one less; 0
// draws like a positive value. The drawing is redrawn whole every frame through a
// `viewport_panel::painter::Painter` (the draw-list painter on screen, the recording
// painter in tests); it is passive, keeps nothing, and every loop has a fixed count.
// UI thread.

#include <array>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/viewport_panel/painter.hpp"

namespace quorvel_app::panels::settings::compensation::diagram {

using Painter = viewport_panel::painter::Painter;
using Colour = ui::theme::Colour;

// ---- Geometry (points).
inline constexpr float SIZE = 120;           // the diagram's side
inline constexpr float ROUNDING = 8;         // its background's corners
inline constexpr float PART_HALF = 34;       // half the part's side (68)
inline constexpr float HOLE_RADIUS = 18;
inline constexpr float SIGN_STEP = 10;       // how far the dashed shapes stand off
inline constexpr float STROKE = 1.2F;
inline constexpr float DASH = 3;
inline constexpr float GAP = 3;
inline constexpr int CIRCLE_STEPS = 48;      // a circle is a closed polyline of 49 points
inline constexpr float ARROW_LENGTH = 3.5F;  // the arrowhead's base lies this far back
inline constexpr float ARROW_HALF_WIDTH = 0.6F * ARROW_LENGTH;  // 2.1 on either side
inline constexpr float LABEL_SIZE = 11;
inline constexpr float LABEL_LIFT = 4;       // a label's bottom above its line

// ---- Colours (premultiplied, opaque).
inline constexpr Colour PANEL{12, 14, 17, 255};
inline constexpr Colour PART_FILL{30, 35, 41, 255};
inline constexpr Colour OUTLINE{169, 167, 163, 255};
inline constexpr Colour ACCENT{242, 118, 58, 255};
inline constexpr Colour LABEL{255, 177, 132, 255};

// The stand-offs of the dashed shapes: `hole` (s_a) is −10 when the hole offset is 0
// or more and +10 when it is negative (the dashed hole's radius is 18 + s_a);
// `outer` (s_b) is +10 when the outer offset is 0 or more and −10 when it is negative
// (the dashed outline's half-side is 34 + s_b). A NaN offset counts as negative.
struct Signs {
    float hole = 0;
    float outer = 0;
    friend bool operator==(const Signs&, const Signs&) = default;
};
[[nodiscard]] Signs signs(float hole_offset_mm, float outer_offset_mm);

// A circle of `radius` round `centre` as 49 points: 48 steps of 2π/48 from angle 0,
// the last point back at angle 0.
[[nodiscard]] std::array<ImVec2, CIRCLE_STEPS + 1> circle(ImVec2 centre, float radius);
// A square of half-side `half` round `centre` as 5 points: top-left, top-right,
// bottom-right, bottom-left, top-left.
[[nodiscard]] std::array<ImVec2, 5> square(ImVec2 centre, float half);

// A filled triangle in the accent with its tip at `tip`, its base 3.5 back towards
// `from` and 2.1 to either side of the line. When the points coincide the direction is
// left unnormalised (zero), so the triangle collapses onto the tip.
void arrowhead(Painter& painter, ImVec2 tip, ImVec2 from);

// The path through `points` dashed (dashes 3, gaps 3, 1.2 wide, the accent), the
// pattern running on across corners; each dash is an open polyline.
void dashed_path(Painter& painter, const ImVec2* points, int count);

// The whole diagram over `area` (its centre is the drawing's centre), in order: the
// background, the part, the hole, the dashed hole, the dashed outline, dimension a and
// dimension b.
void draw(Painter& painter, const ImRect& area, float hole_offset_mm, float outer_offset_mm);

// The diagram at the layout cursor of the current toolkit window: allocates 120 × 120
// (no input) and draws into the window's draw list.
void show(float hole_offset_mm, float outer_offset_mm);

}  // namespace quorvel_app::panels::settings::compensation::diagram
