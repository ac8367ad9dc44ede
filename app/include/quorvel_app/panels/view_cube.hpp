#pragma once
// The view cube in the stage's top-right corner: a small cube drawn in the camera's
// current orientation. Each visible face is cut into nine cells (its centre, four
// edges and four corners); clicking a cell turns the camera (animated) to look at the
// plate from that cell's direction: a face straight on, an edge along the bisector of
// its two faces, a corner along the diagonal of its three. The home button below it
// turns the camera back to the framing of the whole build volume.
//
// The geometry is plain functions (`orientation`, `project`, `cube`, `hovered`,
// `goal`); `ui` draws them with the toolkit. Nothing is kept between frames: the cube
// is rebuilt from the camera every frame, so it turns along with a running turn. UI
// thread.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "quorvel_app/camera.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels::view_cube {

using camera::Vec3;

inline constexpr float SIDE = 76;           // the cube's square, points
inline constexpr float LABEL_SIZE = 11;
inline constexpr float VISIBLE_ABOVE = 0.08F;  // (−f)·n of a face drawn
inline constexpr float PITCH_LIMIT = 1.5607964F;
inline constexpr double TURN_SECONDS = 0.35;
inline constexpr const char* HOME_ICON = "\uE2C2";

// A face of the cube of half-size 1: its label, outward normal n, right axis u and up
// axis v (seen from outside).
struct Face {
    std::string_view label;
    Vec3 n;
    Vec3 u;
    Vec3 v;
};

inline constexpr std::array<Face, 6> FACES{{
    {"Top", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    {"Bottom", {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    {"Front", {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {"Back", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
    {"Right", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    {"Left", {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
}};

// The look-at rotation of the camera: rows s (right), u (up) and −f (towards the eye).
struct Orientation {
    Vec3 s;
    Vec3 u;
    Vec3 f;  // from the eye towards the target
};

// The rotation of `camera` (from its eye and target, as its view matrix builds it).
[[nodiscard]] Orientation orientation(const camera::OrbitCamera& camera);

// Where the cube's point `p` lands on a square of `side` points centred on `centre`:
// (centre x + σ·(s·p), centre y − σ·(u·p)) with σ = (side / 2) / √3, so the cube fits
// the square in any orientation.
[[nodiscard]] ImVec2 project(const Orientation& o, ImVec2 centre, float side, Vec3 p);

// Whether a face is turned towards the eye: (−f)·n > 0.08.
[[nodiscard]] bool visible(const Orientation& o, const Face& face);

// One of the nine cells of a face: its quadrilateral on screen and the direction from
// which a click on it looks at the plate (n + i·u + j·v for the cell's bands i, j).
struct Cell {
    std::array<ImVec2, 4> points;
    Vec3 direction;
};

// A visible face with its nine cells (bands −1, 0, +1 along u, each with the bands −1,
// 0, +1 along v) and its four outer corners.
struct FaceCells {
    std::size_t face = 0;  // index into FACES
    std::array<Cell, 9> cells;
    std::array<ImVec2, 4> corners;
};

// The visible faces of the cube seen by `camera`, in table order, cut into cells.
[[nodiscard]] std::vector<FaceCells> cube(const camera::OrbitCamera& camera, ImVec2 centre, float side);

// Whether the convex quadrilateral holds `p` (its four edge cross products all ≥ 0 or
// all ≤ 0; edges count as inside).
[[nodiscard]] bool contains(const std::array<ImVec2, 4>& quad, ImVec2 p);

// The direction of the first cell, faces in order and cells in order, that holds `p`.
[[nodiscard]] std::optional<Vec3> hovered(const std::vector<FaceCells>& faces, ImVec2 p);

// The camera looking from `direction`: `current` with yaw atan2(d.y, d.x) (kept when d
// is nearly vertical) and pitch asin(d.z) within ±1.5607964, d the normalised
// direction; target, distance, field of view and projection kept.
[[nodiscard]] camera::OrbitCamera goal(const camera::OrbitCamera& current, Vec3 direction);

// Starts the turn of the view's camera to `to`: from the camera as it is now, at the
// toolkit's clock, for 0.35 s (replacing a running turn), and asks for a repaint.
void turn(state::View& view, const camera::OrbitCamera& to);

// Draws the cube and its home button at the layout cursor and turns the camera on a
// click; `pointer_over` says whether the pointer lies over the cube's area as placed
// in the previous frame (the home button takes clicks only then).
void ui(Window& window, bool pointer_over);

}  // namespace quorvel_app::panels::view_cube
