#pragma once
// The built-in test prints: four calibration models built in code, so that a printer
// and resin can be checked without any file ("Detail test", "Exposure check",
// "Surface finish", "Fit gauge"). Each print is a list of closed bodies made with a
// small mesh builder (`solid::Solid`), written as binary STL bytes in memory and
// handed to the ordinary model import as a file named after the print.
//
// Everything here is pure: the same call gives the same mesh and the same bytes on
// every thread and every run; nothing is shared, cached or logged. Lengths are in mm,
// outlines are lists of 2D points in the XY plane, counter-clockwise seen from +Z.
// The bodies of one print may overlap (spikes, fins and pins start inside the base):
// a print is one list of closed bodies, not a boolean union. Every body is closed,
// two-manifold and wound outward, as long as each cap's ear clipping finishes; a cap
// left unfinished is counted by the solid (`unfinished_caps`) rather than hidden.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "quorvel_app/files.hpp"

namespace quorvel_app::samples {

namespace solid {

// A point of an outline in the XY plane, mm.
struct Point {
    float x = 0.0F;
    float y = 0.0F;

    friend bool operator==(const Point&, const Point&) = default;
};

using Outline = std::vector<Point>;

// A point of a profile of revolution: distance from the axis and height, mm.
struct Profile {
    float radius = 0.0F;
    float height = 0.0F;
};

// The first vertex of each of the two rings that `rings` appended.
struct Rings {
    std::uint32_t lower = 0;  // the ring at z0
    std::uint32_t upper = 0;  // the ring at z1
};

// The triangles of an outline's ear clipping, as positions in the outline, each
// (prev, cur, next) and counter-clockwise; `finished` is false when a full pass over
// the remaining points found no ear, the triangles found so far being kept.
struct Cap {
    std::vector<std::array<std::uint32_t, 3>> triangles;
    bool finished = true;
};

// Ear clipping of a counter-clockwise outline. Walks the remaining points from the
// front, each with its previous and next remaining neighbour: it is an ear when the
// turn prev, cur, next is counter-clockwise (cross product of cur - prev and
// next - prev strictly positive, in double precision) and no other remaining point
// lies inside the triangle or on its sides; the ear is emitted, cur removed, and the
// walk starts again from the front. With three points left they are emitted as the
// last triangle. A finished cap of n points has n - 2 triangles. Fewer than three
// points give no triangles and count as finished (there is nothing to cover).
// Clockwise, self-crossing or fully collinear outlines end unfinished.
[[nodiscard]] Cap ear_clip(std::span<const Point> outline);

// The two matched outlines of a rectangle with a circular hole, ready for `Solid::tube`.
struct Holed {
    Outline outer;  // on the rectangle's sides, corners exact
    Outline inner;  // on the hole's circle
};

// The outlines of the rectangle (x0, y0)-(x1, y1) (x0 < x1, y0 < y1) with a hole of
// `radius` about `centre` (inside the rectangle). The angles are the `segments` angles
// 2πk/segments and the four angles from the centre to the corners, in [0, 2π),
// sorted ascending, an angle within 0.0001 of the one kept before it dropped. For
// each angle the outer point is where the ray from the centre leaves the rectangle
// (the nearer of the X side, x1 when the cosine is above 0.000001 and x0 when below
// -0.000001, and the Y side chosen the same way by the sine) and the inner point lies
// on the circle. Computed in double precision and rounded once; a ray whose two
// distances agree to a billionth leaves through the corner, which is then taken
// exactly. Both outlines have the same length; zero segments give only the four
// corner angles.
[[nodiscard]] Holed holed_rectangle(std::uint32_t segments, Point corner0, Point corner1, Point centre, float radius);

// A mesh under construction. Every operation appends vertices and triangles; the
// indices it uses are those of the vertices it appended itself, so bodies never
// share a vertex and the result of each operation is a closed body of its own.
class Solid {
public:
    // Appends the outline's points at height z0, then the same points at z1.
    Rings rings(std::span<const Point> outline, float z0, float z1);

    // Joins two rings of `count` vertices starting at `a` and `b` into a closed band:
    // for each k, with k1 = k + 1 (0 after the last), the triangles (a+k, a+k1, b+k1)
    // and (a+k, b+k1, b+k); when `flipped`, (a+k, b+k, b+k1) and (a+k, b+k1, a+k1).
    // With rings from `rings` of a counter-clockwise outline, a band that is not
    // flipped faces away from the outline's inside.
    void wall(std::uint32_t a, std::uint32_t b, std::uint32_t count, bool flipped);

    // An upright prism on the outline from z0 to z1 (z0 < z1): rings, then for each
    // ear (prev, cur, next) of `ear_clip` the bottom triangle (prev, next, cur) and the
    // top one (prev, cur, next), then the side wall, not flipped. An unfinished ear
    // clipping keeps its partial caps and counts two unfinished caps. An outline of
    // fewer than three points appends nothing.
    void prism(std::span<const Point> outline, float z0, float z1);

    // A plate with a hole from z0 to z1: rings of both outlines, the outer wall not
    // flipped and the inner wall flipped, and caps joining outer point i to inner
    // point i: top (outer i, outer i+1, inner i+1) and (outer i, inner i+1, inner i),
    // bottom (outer i, inner i+1, outer i+1) and (outer i, inner i, inner i+1),
    // wrapping at the end. Outlines of different lengths, or of fewer than three
    // points, append nothing.
    void tube(std::span<const Point> outer, std::span<const Point> inner, float z0, float z1);

    // A solid of revolution about the vertical axis through (cx, cy). Each profile
    // point of radius at most 0.0001 (compared in single precision) is one vertex on
    // the axis, a pole; any other is `segments` vertices at the angles 2πj/segments.
    // The profile is a closed loop (the last point joins the first); for each pair of
    // neighbouring points k, k+1 and each j, with A, B the vertices of point k at j and
    // j+1 and C, D those of point k+1, the triangles (A, B, D) unless A and B are one
    // pole, and (A, D, C) unless C and D are one pole. A profile that starts and ends
    // on the axis and runs outward along the bottom gives a closed body facing
    // outward. Fewer than three segments or fewer than two profile points append
    // nothing.
    void revolve(std::span<const Profile> profile, std::uint32_t segments, float cx, float cy);

    // Turns the vertices from index `first` on about the X axis: (x, y, z) becomes
    // (x, -z, y). A proper rotation, so windings stay outward.
    void turn_about_x(std::size_t first);

    // Vertices appended so far.
    [[nodiscard]] std::size_t vertex_count() const { return mesh_.positions.size(); }
    // Caps whose ear clipping did not finish (two per such prism): 0 for a closed solid.
    [[nodiscard]] std::size_t unfinished_caps() const { return unfinished_caps_; }
    [[nodiscard]] const core_geometry::mesh::Mesh& mesh() const& { return mesh_; }
    [[nodiscard]] core_geometry::mesh::Mesh mesh() && { return std::move(mesh_); }

private:
    core_geometry::mesh::Mesh mesh_;
    std::size_t unfinished_caps_ = 0;
};

// The binary STL form of a mesh: an 80-byte header of zero bytes, the triangle count
// as an unsigned 32-bit little-endian number, then per triangle 50 bytes: a zero
// normal (three 32-bit floats 0), the three corner positions (three 32-bit
// little-endian floats each, bits as they are) and a zero 16-bit attribute. An empty
// mesh gives exactly 84 bytes. A corner index at or past the position count writes
// the corner (0, 0, 0). The mesh must have fewer than 2³² triangles.
[[nodiscard]] std::vector<std::uint8_t> stl(const core_geometry::mesh::Mesh& mesh);

}  // namespace solid

// The maker's mark that crowns each print, standing on narrow necks so that its
// upper layers overhang.
namespace mark {

// The mark's outline in units of the mark size: 50 points within -0.5..0.5,
// counter-clockwise, a spine with bars of graded widths to both sides that reach
// past the necks below.
[[nodiscard]] std::span<const solid::Point, 50> outline();

// A rounded rectangle centred on the origin, width size - 2 inset and height
// 0.867 size - 2 inset, corner radius the larger of 0.067 size - inset and
// 0.0335 size: 28 points, 7 per corner on a quarter circle, corner c (0 bottom right,
// 1 top right, 2 top left, 3 bottom left) at the angles (c - 1) x 90° + k x 15°,
// k = 0 .. 6, starting at the right end of the bottom side, counter-clockwise.
[[nodiscard]] solid::Outline rounded(float size, float inset);

// Stacks the mark centred on (x, y) from z0: with h = height / 3 and neck inset
// i = 0.3 h, five prisms of outlines turned 90° counter-clockwise ((px, py) to
// (x - py, y + px)): rounded(size, 0) from z0 to z0 + 0.2 + 0.7h; rounded(size, i)
// from z0 + 0.2 + h - i - 0.2 to z0 + 0.2 + h + 0.2; rounded(size, 0) from
// z0 + 0.2 + h to z0 + 0.2 + 1.7h; rounded(size, i) from z0 + 0.2 + 2h - i - 0.2 to
// z0 + 0.2 + 2h + 0.2; the outline scaled by size from z0 + 0.2 + 2h to
// z0 + 0.2 + 2.7h.
void stand(solid::Solid& solid, float x, float y, float size, float height, float z0);

}  // namespace mark

// The prints. `shape` gives the solid (with its count of unfinished caps), `build`
// its mesh.
namespace detail {
[[nodiscard]] solid::Solid shape();
[[nodiscard]] core_geometry::mesh::Mesh build();
}  // namespace detail
namespace exposure {
[[nodiscard]] solid::Solid shape();
[[nodiscard]] core_geometry::mesh::Mesh build();
}  // namespace exposure
namespace surface {
[[nodiscard]] solid::Solid shape();
[[nodiscard]] core_geometry::mesh::Mesh build();
}  // namespace surface
namespace fit {
[[nodiscard]] solid::Solid shape();
[[nodiscard]] core_geometry::mesh::Mesh build();
}  // namespace fit

// One test print as the start page and the File menu list it.
struct Sample {
    std::string_view name;         // "Fit gauge"
    std::string_view description;  // shown beside the name
    core_geometry::mesh::Mesh (*build)();

    // Builds the mesh, writes it with `solid::stl` and hands the bytes over in memory
    // as "{name}.stl" ("Fit gauge.stl"), with no siblings. Never fails.
    [[nodiscard]] files::Handed handed() const;
};

// The four prints in the order they are listed.
inline constexpr std::array<Sample, 4> SAMPLES{{
    {"Detail test", "Spikes, ledges at three angles and the mark's overhangs, all without supports.", &detail::build},
    {"Exposure check", "Pins and fins break off underexposed, slots and holes close up overexposed.",
     &exposure::build},
    {"Surface finish", "A dome and a column show the pixel steps and anti-aliasing, a ramp the layers.",
     &surface::build},
    {"Fit gauge", "Pins 0.3 mm under to 0.1 mm over a 6 mm hole, shortest smallest: which go in.", &fit::build},
}};

// The print of that name (compared byte for byte), or null.
[[nodiscard]] const Sample* find(std::string_view name);

}  // namespace quorvel_app::samples
