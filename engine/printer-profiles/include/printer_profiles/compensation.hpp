#pragma once
// Dimensional compensation of a resin: per-axis shrinkage, contour offsets of normal
// and bottom layers, an offset for every other layer, and the time per layer that the
// print-time estimate does not otherwise account for.
//
// The block is plain data, read and written as the `compensation` table of a resin
// or of one printer's tuning. Its reader refuses keys it does not know; no value is
// range-checked here or by the resin's checks.

#include "core_base/record.hpp"

namespace printer_profiles::compensation {

struct Compensation {
    bool shrinkage_on = true;         // apply the three shrink percentages
    bool tolerance_on = true;         // apply the offsets of normal layers
    bool bottom_tolerance_on = true;  // apply the offsets of bottom layers
    float shrink_x_pct = 100.0F;      // 100 leaves the size unchanged
    float shrink_y_pct = 100.0F;
    float shrink_z_pct = 100.0F;
    float hole_offset_mm = 0.0F;
    float outer_offset_mm = 0.0F;
    float bottom_hole_offset_mm = 0.0F;
    float bottom_outer_offset_mm = 0.0F;
    float parity_offset_mm = 0.0F;  // added on layers of odd index
    float layer_time_s = 0.0F;      // may be negative

    // Every field equal, the switches first; floats by IEEE equality (a NaN is never
    // equal, 0 equals -0).
    friend bool operator==(const Compensation&, const Compensation&) = default;
};

// The block as a table of all twelve keys in declaration order, nothing left out.
[[nodiscard]] core_base::record::Value to_value(const Compensation& c);

}  // namespace printer_profiles::compensation

namespace core_base::record {

// A table (unknown keys refused, missing keys at their defaults) or an array of the
// values in declaration order (missing trailing values at their defaults).
template <>
struct Read<printer_profiles::compensation::Compensation> {
    static Result<printer_profiles::compensation::Compensation> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
