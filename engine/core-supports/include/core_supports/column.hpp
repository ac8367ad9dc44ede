#pragma once
// Support columns: every contact point becomes a short neck that leaves the model
// downward and away from its surface, and a landing, the place where the column
// stands: on the plate (on a pad that may move aside to clear the model), on the
// model itself where the profile allows it and the surface below is flat enough, or
// nowhere.
//
// World coordinates are millimetres with z up and the plate at z = 0. Every ray cast
// goes through the model's placement (`core_geometry::ray::raycast_placed`), so a
// placement that cannot be inverted hits nothing and makes every neck vertical.
// Lengths below 0.0001 count as zero. Everything here is pure: it only reads the
// model and the profiles, may run on any number of threads at once, and keeps no
// state between calls.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::region {
class Blocked;
}

namespace core_supports::column {

using core_geometry::math::Vec3;
using printer_profiles::support::SupportProfile;

// One contact point of a model, in the model's own (unplaced) coordinates. `group`
// indexes the support profile list; a group at or past its end uses the first profile.
struct SupportPoint {
    Vec3 contact;
    std::uint16_t group = 0;

    friend bool operator==(const SupportPoint&, const SupportPoint&) = default;
};

// Where a column stands.
//  - On the plate: `base` on the plate (z = 0) straight under the column, `on_model`
//    false, `pad_offset` where the pad's centre lies relative to `base` ((0, 0)
//    unless the pad moved to clear the model).
//  - On the model: `base` where the column meets the model, `on_model` true.
//  - On another support (set by tree growth only): `base` the joint on that support,
//    `on_model` and `on_support` true, `pad_offset` (0, 0).
struct Landing {
    Vec3 base;
    bool on_model = false;
    std::array<float, 2> pad_offset{0.0F, 0.0F};
    bool on_support = false;

    friend bool operator==(const Landing&, const Landing&) = default;
};

// One column, not stored: `point` indexes the input point list, `contact` and `neck`
// are world positions (the neck's lower end), `landing` empty when nowhere to stand.
struct Column {
    std::uint32_t point = 0;
    Vec3 contact;
    Vec3 neck;
    std::optional<Landing> landing;
    std::uint16_t group = 0;

    friend bool operator==(const Column&, const Column&) = default;
};

// The model that supports are built against, only read. `mesh` and `bvh` are in the
// model's own coordinates and the hierarchy was built from that mesh; `blocked` is
// null when no face is blocked. Shared handles: the per-model support state keeps
// them, and several candidates may stand on different threads at once.
struct PlacedModel {
    core_geometry::transform::Transform placement;
    std::shared_ptr<const region::Blocked> blocked;
    core_geometry::mesh::SharedMesh mesh;
    std::shared_ptr<const core_geometry::bvh::Bvh> bvh;
};

// The profile of a group: the one at index `group`, or the first profile when the
// group lies at or past the end. `profiles` must not be empty.
[[nodiscard]] const SupportProfile& profile_of(std::span<const SupportProfile> profiles, std::uint16_t group);

// The height of the floor a support stands on: `raft.thickness_mm` with the raft
// enabled, else the pad's `bottom.platform_thickness_mm`.
[[nodiscard]] float floor_of(const SupportProfile& profile);

// How deep a support standing on the model sinks into it: `small_pillar.lower_depth_mm`
// when small pillars are enabled, else `tip.contact_depth_mm`.
[[nodiscard]] float sink_of(const SupportProfile& profile);

// One column per point, in the order of the points: the world contact (the
// placement's matrix applied to the point), its neck (`neck_of`) and the landing
// under the neck (`landing_within` with one carried contact, radius
// `middle.diameter_mm` / 2 and 45 degrees). Points run in parallel on the worker
// pool of the calling thread; the result does not depend on its thread count.
// `profiles` must not be empty when there are points.
[[nodiscard]] std::vector<Column> columns(std::span<const SupportPoint> points, const PlacedModel& model,
                                          std::span<const SupportProfile> profiles);

// The lower end of the neck of a support whose world contact is `contact`: at most
// `top.length_mm` from it, leaning at most 45 degrees from vertical along the
// surface's compass direction when the surface faces down, vertical when the lean
// is blocked and the way straight down is open, and never ending closer than 0.2
// above the floor when the contact lies above that.
[[nodiscard]] Vec3 neck_of(const PlacedModel& model, Vec3 contact, const SupportProfile& profile);

// Where a column that leaves `start` straight down can stand, or none. `carried`
// is the number of contacts the column carries (the trunk thickens with it),
// `radius_mm` its own radius at `start`, `angle_deg` the steepest model surface it
// may stand on, in degrees from horizontal. Never sets `on_support`.
[[nodiscard]] std::optional<Landing> landing_within(const PlacedModel& model, Vec3 start, std::uint32_t carried,
                                                    const SupportProfile& profile, float radius_mm, float angle_deg);

// The stored forms (project files). A 3-vector is [x, y, z], a 2-vector [x, y].
//  SupportPoint: {"contact", "group"}, both required.
//  Landing: {"base", "on_model", "pad_offset", "on_support"}; the last two default
//  to [0, 0] and false.
// Keys are written in that order; readers take the array form too, skip unknown keys,
// refuse a repeated key and any number that is not a finite 32-bit float.
void write_json(core_base::json::Writer& writer, const SupportPoint& point);
void write_json(core_base::json::Writer& writer, const Landing& landing);

// A 3-vector of finite 32-bit floats, [x, y, z]; the form every stored position uses.
[[nodiscard]] core_base::record::Result<Vec3> read_vec3(const core_base::record::Value& value,
                                                        core_base::record::Ctx& ctx);
void write_vec3(core_base::json::Writer& writer, Vec3 v);

}  // namespace core_supports::column

template <>
struct core_base::record::Read<core_supports::column::SupportPoint> {
    static Result<core_supports::column::SupportPoint> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_supports::column::Landing> {
    static Result<core_supports::column::Landing> read(const Value& v, Ctx& ctx);
};
