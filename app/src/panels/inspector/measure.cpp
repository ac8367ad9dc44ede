// The Measure tool's inspector blocks: the mode and snap settings, the prompts and the
// readings of a finished measurement.

#include "quorvel_app/panels/inspector/measure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::inspector {

namespace measure {

namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
namespace tool = quorvel_app::measure;
using core_geometry::math::dot;
using core_geometry::math::length;
using tool::Vec3;

namespace {

// Radians to degrees, as the readings take it.
constexpr float DEGREES_PER_RADIAN = 57.29578F;

std::string millimetres(float v) { return fmt::format("{:.2f} mm", v); }
std::string degrees(float v) { return fmt::format("{:.1f}°", v); }

// Never below 1, so the segmented controls keep a positive width in a very narrow panel.
float block_width() { return std::max(ImGui::GetContentRegionAvail().x, 1.0F); }

std::string_view snap_text(std::uint8_t snap) {
    switch (snap) {
        case tool::SNAP_CORNER: return "The nearest corner where the surface turns catches a click.";
        case tool::SNAP_EDGE: return "The nearest edge where the surface turns catches a click.";
        default: return "Exactly where the click lands.";
    }
}

// The hint under a finished measurement and the button that clears it.
void clear_foot(tool::Measure& state) {
    layout::hint("Esc clears.");
    ImGui::Dummy(ImVec2(0, 6));
    if (looks::secondary_button(CLEAR_GLYPH, "Clear", true)) state.clear();
}

}  // namespace

// The deltas are signed, second minus first, so swapping the clicks flips them but leaves the
// distance alone. From (0, 0, 0) to (3, 4, 0) the rows read 5.00, 3.00, 4.00 and 0.00 mm.
std::vector<layout::Reading> point_readings(Vec3 first, Vec3 second) {
    const Vec3 d = second - first;
    return {
        {.label = "Distance", .value = millimetres(length(d))},
        {.label = "dX", .value = millimetres(d.x)},
        {.label = "dY", .value = millimetres(d.y)},
        {.label = "dZ", .value = millimetres(d.z)},
    };
}

// Both normals must have unit length, because their dot product is used directly as a cosine and
// the gap as a length in millimetres.
PlaneReadings plane_readings(const tool::Plane& first, const tool::Plane& second) {
    const Vec3 d = second.point - first.point;
    // The offset between the two points is projected on the first normal, so sideways shift does
    // not count. With normal (0, 0, 1) and an offset of (5, 0, 2) the gap is 2.00 mm, though the
    // points lie 5.39 mm apart.
    const float gap = std::fabs(dot(first.normal, d));
    // The absolute value treats faces that look towards or away from each other alike, which keeps
    // the angle within 0 to 90 degrees. The cap at 1 matters because rounding can push the product
    // just above it, and acos would then return NaN.
    const float cosine = std::min(std::fabs(dot(first.normal, second.normal)), 1.0F);
    const float angle = std::acos(cosine) * DEGREES_PER_RADIAN;
    PlaneReadings out;
    out.parallel = angle <= PARALLEL_DEG;
    if (out.parallel) {
        out.rows = {{.label = "Gap", .value = millimetres(gap)}, {.label = "Angle", .value = degrees(angle)}};
    } else {
        out.rows = {{.label = "Angle", .value = degrees(angle)},
                    {.label = "Between centres", .value = millimetres(length(d))}};
    }
    return out;
}

void settings(tool::Measure& state) {
    static constexpr std::array<std::pair<std::string_view, bool>, 2> MODES{{{"Points", false}, {"Planes", true}}};
    toggle::Segmented<bool>{.width = block_width(), .options = MODES}.show(state.planes);
    // Snapping and the delta switch concern point measurements only, so plane mode ends here.
    if (state.planes) return;

    layout::subheading("Snap to");
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 3> SNAPS{
        {{"Corner", tool::SNAP_CORNER}, {"Edge", tool::SNAP_EDGE}, {"Free", tool::SNAP_FREE}}};
    // Alt frees the snap for as long as it is held; the stored choice comes back on
    // release, so a click made meanwhile changes only what is shown.
    const bool alt = ImGui::GetIO().KeyAlt;
    // The control edits this copy, so showing "Free" during Alt leaves state.snap untouched.
    std::uint8_t shown = alt ? tool::SNAP_FREE : state.snap;
    if (toggle::Segmented<std::uint8_t>{.width = block_width(), .options = SNAPS}.show(shown) && !alt) {
        state.snap = shown;
    }
    layout::describe(snap_text(shown));
    if (alt) {
        layout::hint("Free while Alt is held.");
    } else if (state.snap != tool::SNAP_FREE) {
        layout::hint("Hold Alt to measure freely.");
    }
    ImGui::Dummy(ImVec2(0, 4));
    toggle::switch_(state.show_deltas, "Show dX, dY, dZ in the view");
}

// Walks through the picks of the current mode: a prompt while one is missing, then the readings
// and the Clear button. The optionals are dereferenced only after both have been checked.
void measurement(tool::Measure& state) {
    if (state.planes) {
        if (!state.first_plane || !state.second_plane) {
            layout::describe(!state.first_plane && !state.second_plane ? "Click two flat faces on a model."
                                                                       : "Click the second flat face.");
            return;
        }
        // Recomputed on each frame from the two stored planes, so there is no cached result to
        // keep in step with them.
        const PlaneReadings readings = plane_readings(*state.first_plane, *state.second_plane);
        layout::readings(readings.rows);
        if (!readings.parallel) layout::describe("Not parallel, so there is no one gap between them.");
        clear_foot(state);
        return;
    }
    if (!state.first_point) {
        layout::describe("Click two points on a model.");
        return;
    }
    if (!state.second_point) {
        layout::describe("Click the second point.");
        return;
    }
    layout::readings(point_readings(*state.first_point, *state.second_point));
    // Comes last because its button calls state.clear(), and the lines above still read both
    // points.
    clear_foot(state);
}

// Settings are drawn first, so a switch between points and planes already applies to the Measure
// block below it.
void ui(tool::Measure& state) {
    layout::block("Settings", std::nullopt, layout::NoControl{}, [&] { settings(state); });
    layout::block("Measure", std::nullopt, layout::NoControl{}, [&] { measurement(state); });
}

}  // namespace measure

void measure_body(Window& window) { measure::ui(window.tools.measure); }

}  // namespace quorvel_app::panels::inspector
