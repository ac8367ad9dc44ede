#pragma once
// The Measure tool's two inspector blocks: "Settings" (points or flat faces, how a
// point click snaps, whether the view shows the dX, dY, dZ legs) and "Measure" (the
// prompt for the next click, or the readings of a finished measurement with the way
// to clear it).
//
// The picks themselves are taken by the stage and stored in the tool state; these
// blocks only read them, work out the readings and offer Clear. Holding Alt shows
// the snap as Free (the stage then catches points freely) without ever storing it.
//
// The readings are pure functions of the picks; the drawing runs on the UI thread
// inside the frame and keeps nothing between frames.

#include <string>
#include <vector>

#include "quorvel_app/measure.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector::measure {

// Two faces whose normals' lines are at most this far apart (degrees) count as
// parallel and get a gap.
inline constexpr float PARALLEL_DEG = 1.0F;

// The glyph of the Clear button.
inline constexpr const char* CLEAR_GLYPH = "\uE4F6";

// The rows of a point measurement from `first` to `second` (world mm): "Distance"
// |d|, then "dX", "dY", "dZ" of d = second - first with their signs, each "{:.2f} mm".
[[nodiscard]] std::vector<ui::widgets::layout::Reading> point_readings(quorvel_app::measure::Vec3 first,
                                                                       quorvel_app::measure::Vec3 second);

// The readings of two measuring planes.
struct PlaneReadings {
    std::vector<ui::widgets::layout::Reading> rows;
    // The faces are at most `PARALLEL_DEG` apart: the rows are "Gap" and "Angle";
    // otherwise "Angle" and "Between centres", and the note that there is no one gap.
    bool parallel = false;
};

// The readings of `first` and `second` (their area-weighted centres P, Q and unit
// normals u, w): the angle between the lines of the normals, acos(min(|u.w|, 1))
// in degrees (0 to 90, so faces that face each other are parallel), "{:.1f}°";
// the gap |u.(Q - P)| and the distance |Q - P| between the centres, "{:.2f} mm".
[[nodiscard]] PlaneReadings plane_readings(const quorvel_app::measure::Plane& first,
                                           const quorvel_app::measure::Plane& second);

// The "Settings" block's content: the Points/Planes switch; in points mode also the
// snap control (Free while Alt is held, a click then storing nothing), its
// description, the Alt hint and the dX, dY, dZ switch.
void settings(quorvel_app::measure::Measure& state);

// The "Measure" block's content: the prompt for the next pick, or the readings with
// "Esc clears." and the Clear button (which empties every pick slot).
void measurement(quorvel_app::measure::Measure& state);

// Both blocks, "Settings" then "Measure".
void ui(quorvel_app::measure::Measure& state);

}  // namespace quorvel_app::panels::inspector::measure
