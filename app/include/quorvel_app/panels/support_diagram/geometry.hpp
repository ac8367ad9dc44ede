#pragma once
// The geometry the support diagram draws from: a support's outline as stations down
// its axis, built from a support profile; the mapping from millimetres to the screen,
// with depth ranges drawn compressed ("cuts") and its fitting to the drawing band; the
// raft's half-section; and the two pens that turn a polygon into shapes.
//
// Depths z are mm along the support's axis from the model's surface (0), positive
// towards the plate; lateral offsets are mm from the axis. Plain arithmetic on 32-bit
// floats, recomputed every frame. Profiles can come from files with numbers outside
// every row's range or not finite: nothing here loops by a count taken from a profile
// number, and a NaN gives a wrong drawing, never a hang.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/support.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::support_diagram {

using printer_profiles::support::SupportProfile;

// The support part a station begins, or the part a view shows.
enum class Part : std::uint8_t { Tip = 0, Body = 1, Base = 2, Raft = 3, Brace = 4 };

// One point of a support's outline: the segment from it to the next station belongs
// to its part.
struct Station {
    float z = 0;
    float half = 0;
    Part part = Part::Tip;
    friend bool operator==(const Station&, const Station&) = default;
};

// The half width of the outline at depth z: interpolated on the first pair of
// stations around z; the last station's half width when no pair holds z; 0 for none.
[[nodiscard]] float half_at(const std::vector<Station>& stations, float z);

// The tip: two stations for a plane contact, thirteen for a sphere.
[[nodiscard]] std::vector<Station> tip(const SupportProfile& profile);

// The outline of one regular support.
struct Column {
    std::vector<Station> stations;  // tip, body, flare and base, by depth
    float neck = 0;                 // depth of the last tip station
    float flare_top = 0;            // where the flare leaves the body
    float base_top = 0;             // the body length plus the neck
    float plate = 0;                // base_top plus the pad thickness
    float foot_half = 0;            // the body's half width at its foot
    float flare_half = 0;           // the flare's half width where it meets the base
    float base_half = 0;            // the largest half width of the base stations

    // The column of `profile` with `branches` merged branches and a body `length` mm long.
    [[nodiscard]] static Column of(const SupportProfile& profile, std::uint32_t branches, float length);
    // The outline from depth z down: (z, half width at z, Body), then every deeper station.
    [[nodiscard]] static std::vector<Station> from(const std::vector<Station>& stations, float z);
};

// A depth range drawn compressed.
struct Cut {
    float lo = 0;
    float hi = 0;
    friend bool operator==(const Cut&, const Cut&) = default;
};

// Pixels a cut's whole range takes on the screen.
inline constexpr float CUT_PX = 14;

// The stations with extra ones where a cut ends strictly inside a segment.
[[nodiscard]] std::vector<Station> split_at_cuts(const std::vector<Station>& stations, const std::vector<Cut>& cuts);

// The mapping of one drawing from (depth, lateral) mm to the screen.
struct View {
    std::vector<Cut> cuts;  // ascending, not overlapping
    ImRect rect;            // the drawing band
    ImVec2 origin{0, 0};    // screen position of depth 0, lateral 0
    float scale = 1;        // px per mm
    bool upright = false;   // false: depth to the right, lateral down; true: lateral right, depth down

    // The compressed depth in px from the origin: each cut's range takes 14 px.
    [[nodiscard]] float depth_px(float z) const;
    // The screen point of depth z and lateral offset w.
    [[nodiscard]] ImVec2 at(float z, float w) const;

    // A lying view of depths z_lo..z_hi and half width `half` fitted into `band`.
    [[nodiscard]] static View fit(const ImRect& band, std::vector<Cut> cuts, float z_lo, float z_hi, float half);
};

// The raft's half-section.
struct RaftSection {
    float top_half = 0;
    float foot_half = 0;
    float thickness = 0;
    float rim_height = 0;
    float reach = 0;
    float base_half = 0;
    printer_profiles::support::RaftStyle style = printer_profiles::support::RaftStyle::Skates;

    // A slab from lateral a to b, standing on the plate at depth `plate`; an end at the
    // raft's edge follows the sloped wall down to the plate.
    [[nodiscard]] std::array<ImVec2, 4> slab(const View& view, float plate, float a, float b) const;
    // The dish of a skates raft: its 1 mm rim stands on the slab's top at both edges.
    [[nodiscard]] std::array<ImVec2, 8> saucer(const View& view, float plate) const;
};

// One shape to paint: a path, filled when `fill` is set, stroked `width` wide.
struct Shape {
    std::vector<ImVec2> points;
    bool closed = false;
    std::optional<ui::theme::Colour> fill;
    ui::theme::Colour stroke;
    float width = 0;
};

enum class Pen : std::uint8_t { Solid = 0, Dashed = 1 };

inline constexpr ui::theme::Colour TINT{44, 29, 23, 255};
inline constexpr ui::theme::Colour ACCENT{242, 118, 58, 255};
inline constexpr float OUTLINE_WIDTH = 1.2F;
inline constexpr float DASH_PX = 4;
inline constexpr float GAP_PX = 3;

// The polygon as shapes: solid, one closed path filled with the tint and stroked in
// the accent; dashed, the closed outline cut into 4 px dashes with 3 px gaps, accent,
// no fill. Dashes are cut only inside `clip` and skip non-finite points.
[[nodiscard]] std::vector<Shape> outline(Pen pen, std::vector<ImVec2> points, const ImRect& clip);

// A polyline cut into dashes of `dash` px with `gap` px between, from its start, only
// where it runs inside `clip`; segments with a non-finite end are skipped.
[[nodiscard]] std::vector<std::pair<ImVec2, ImVec2>> dashes(const std::vector<ImVec2>& points, float dash, float gap,
                                                            const ImRect& clip);

// The clearance guide: for each station no deeper than the column's flare_top, the
// screen point of (z, half width at z + clearance).
[[nodiscard]] std::vector<ImVec2> clearance(const View& view, const std::vector<Station>& stations,
                                            const Column& column, float clearance_mm);

}  // namespace quorvel_app::panels::support_diagram
