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

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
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

}  // namespace core_volume::drain

template <>
struct core_base::record::Read<core_volume::drain::DrainHole> {
    static Result<core_volume::drain::DrainHole> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_volume::drain::Channel> {
    static Result<core_volume::drain::Channel> read(const Value& v, Ctx& ctx);
};
