#pragma once
// Hollowing: the records that say what kind of hollow to make and where material
// must stay solid.
//
// `HollowMode` is the record that hollow presets already read
// (`printer_profiles::settings`), named again here with its one reader. `Blocker` is
// read by `core_base::record::Read<Blocker>`: a table of "from", "to" and
// "radius_mm" in any order (every key required, other keys skipped, a key given twice
// refused) or the array of the three values in that order; 3-vectors are [x, y, z];
// every number must be a finite 32-bit float once converted. Reading never checks
// ranges.

#include <expected>
#include <span>
#include <string>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
#include "core_volume/stored.hpp"
#include "printer_profiles/settings.hpp"

namespace core_volume::hollow {

using core_geometry::math::Vec3;

// Internal: the wall grows inward and the outside is untouched; External: the wall
// grows outward and the model's shape becomes the cavity of a mould. Stored as
// "internal", "external".
using HollowMode = printer_profiles::settings::HollowMode;

// A capsule that keeps material solid: every point within `radius_mm` of the segment
// from `from` to `to`. All in model space (the mesh's own coordinates), millimetres;
// equal ends make a ball. Compared field by field with float equality.
struct Blocker {
    Vec3 from;
    Vec3 to;
    float radius_mm = 0.0F;

    friend bool operator==(const Blocker&, const Blocker&) = default;
};

// The mode's word as a JSON string ("internal"); the same in both layouts.
void write_json(core_base::json::Writer& writer, HollowMode mode);
[[nodiscard]] std::string to_json(HollowMode mode, core_base::json::Layout layout = core_base::json::Layout::Compact);

// {"from": [x, y, z], "to": [x, y, z], "radius_mm": number}, keys in that order. A NaN
// or infinite field is refused naming it ("the blocker's to is not a finite number"),
// and then nothing is written.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                const Blocker& blocker);
[[nodiscard]] std::expected<std::string, stored::WriteError> to_json(
    const Blocker& blocker, core_base::json::Layout layout = core_base::json::Layout::Compact);

// A list as a JSON array in list order ([] when empty); refused as a whole, before
// anything is written, at the first record that holds a non-finite number.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                std::span<const Blocker> blockers);

}  // namespace core_volume::hollow

template <>
struct core_base::record::Read<core_volume::hollow::Blocker> {
    static Result<core_volume::hollow::Blocker> read(const Value& v, Ctx& ctx);
};
