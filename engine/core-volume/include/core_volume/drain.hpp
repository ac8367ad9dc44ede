#pragma once
// Drain holes and channels: the openings that let trapped resin out of a hollow
// model.
//
// Records. `DrainHole` and `Channel` live in model space (the mesh's own
// coordinates), millimetres. Their readers (`core_base::record::Read`) take a table
// of the record's keys in any order (every key required, other keys skipped, a key
// given twice refused) or the array of its values in declaration order; 3-vectors
// are [x, y, z]; every number must be a finite 32-bit float once converted. Reading
// never checks ranges: drilling refuses a hole or a channel it cannot use.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/error.hpp"
#include "core_volume/stored.hpp"

namespace core_volume::drain {

using core_geometry::math::Vec3;

// ---- Records ----

// A hole drilled into the model at a surface point. Compared field by field with
// float equality.
struct DrainHole {
    Vec3 at;                   // where the hole opens on the surface
    Vec3 axis;                 // into the model; only its direction counts
    float diameter_mm = 0.0F;  // at the opening
    float depth_mm = 0.0F;     // from `at` along the axis
    float taper = 0.0F;        // inner radius over opening radius; 1 is straight
    float lift_mm = 0.0F;      // how far the body starts outside `at`, against the axis

    friend bool operator==(const DrainHole&, const DrainHole&) = default;
};

// A tube along a polyline, from one opening to the other.
struct Channel {
    std::vector<Vec3> points;
    float diameter_mm = 0.0F;

    friend bool operator==(const Channel&, const Channel&) = default;
};

// {"at": [x, y, z], "axis": [x, y, z], "diameter_mm": n, "depth_mm": n, "taper": n,
// "lift_mm": n}, keys in that order. A NaN or infinite field is refused naming it
// ("the drain hole's axis is not a finite number"), and then nothing is written.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                const DrainHole& hole);
[[nodiscard]] std::expected<std::string, stored::WriteError> to_json(
    const DrainHole& hole, core_base::json::Layout layout = core_base::json::Layout::Compact);

// {"points": [[x, y, z], ...], "diameter_mm": n}. A non-finite point is refused with
// its index ("the channel's points[2] is not a finite number").
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                const Channel& channel);
[[nodiscard]] std::expected<std::string, stored::WriteError> to_json(
    const Channel& channel, core_base::json::Layout layout = core_base::json::Layout::Compact);

// Lists as JSON arrays in list order ([] when empty); refused as a whole, before
// anything is written, at the first record that holds a non-finite number.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                std::span<const DrainHole> holes);
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                std::span<const Channel> channels);

// ---- Drilling ----
//
// The drain bodies are closed solids in model space whose triangles face inward,
// and the whole set is repeated eight times: appended to a model's mesh, they lower
// the winding number of every point inside a body by eight, so fills by winding
// number read that space as cut away. Nothing here cuts the model's own mesh. Every
// function is a plain function of its arguments, safe on any thread.

// A surface point with its outward normal, as the user picks it while drawing a
// channel.
struct ChannelPick {
    Vec3 point;
    Vec3 normal;

    friend bool operator==(const ChannelPick&, const ChannelPick&) = default;
};

// Vertices and triangles of one tube and one joint ball.
inline constexpr std::size_t TUBE_VERTICES = 50;
inline constexpr std::size_t TUBE_TRIANGLES = 96;
inline constexpr std::size_t BALL_VERTICES = 62;
inline constexpr std::size_t BALL_TRIANGLES = 120;
// How many times the whole set of bodies is repeated.
inline constexpr std::size_t BODY_COPIES = 8;

// All drain bodies of a model as one mesh, wound inward and repeated eight times.
// Holes come first: the first unusable hole gives `BadDrain` with its index (no
// usable axis, no width, no depth, or a taper that is not a finite positive
// number), and only then are channels looked at (`BadChannel` for one without width,
// with fewer than two points or without two distinct points). Empty lists give an
// empty mesh; on an error no mesh is given.
[[nodiscard]] std::expected<core_geometry::mesh::Mesh, error::VolumeError> drill(std::span<const DrainHole> holes,
                                                                                 std::span<const Channel> channels);

// The 24-sided frustum from `a` to `b` with the given end radii, wound outward:
// 50 vertices (ring pairs, then the two end centres) and 96 triangles.
[[nodiscard]] core_geometry::mesh::Mesh tube(Vec3 a, Vec3 b, float radius_a, float radius_b);

// Appends `part` to `into` (its triangles raised by the former position count).
void append(core_geometry::mesh::Mesh& into, const core_geometry::mesh::Mesh& part);

// A hole at the surface point closest to `point`, its axis the inward normal of that
// face (not normalised: twice the face's area long) and its lift from `lift_for`.
// Faces without area are passed over, so only a mesh without a face that has area
// gives none.
[[nodiscard]] std::optional<DrainHole> hole_at(const core_geometry::mesh::Mesh& mesh,
                                               const core_geometry::bvh::Bvh& bvh, Vec3 point, float diameter_mm,
                                               float depth_mm, float taper);

// How far (0 or more) the surface around the rim of a hole at `at` stands out beyond
// the plane through `at` across `axis`: 0 on a flat or outward-curved spot, more in
// a dimple. 0 when the axis has no direction or the mesh no vertices.
[[nodiscard]] float lift_for(const core_geometry::mesh::Mesh& mesh, const core_geometry::bvh::Bvh& bvh, Vec3 at,
                             Vec3 axis, float diameter_mm);

// The channel that runs one radius plus 0.05 mm under the surface through the picks
// and comes up 0.05 mm outside it at both ends. None without a finite positive
// diameter or without two picks whose normals have a direction.
[[nodiscard]] std::optional<Channel> channel_under(std::span<const ChannelPick> picks, float diameter_mm);

}  // namespace core_volume::drain

template <>
struct core_base::record::Read<core_volume::drain::DrainHole> {
    static Result<core_volume::drain::DrainHole> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_volume::drain::Channel> {
    static Result<core_volume::drain::Channel> read(const Value& v, Ctx& ctx);
};
