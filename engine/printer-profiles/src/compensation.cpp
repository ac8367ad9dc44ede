/*
 * Converts the compensation settings to a record table and back. Writing puts each setting under a
 * fixed key; reading looks up the same keys with a default for each. The two key lists have to
 * stay in step, because the reader is set to refuse unknown keys: a key added to the writer alone
 * would make a freshly written table unreadable.
 */
#include "printer_profiles/compensation.hpp"

namespace printer_profiles::compensation {

using core_base::record::Value;

Value to_value(const Compensation& c) {
    Value t = Value::make_table();
    t.set("shrinkage_on", Value::of(c.shrinkage_on));
    t.set("tolerance_on", Value::of(c.tolerance_on));
    t.set("bottom_tolerance_on", Value::of(c.bottom_tolerance_on));
    t.set("shrink_x_pct", Value::of(c.shrink_x_pct));
    t.set("shrink_y_pct", Value::of(c.shrink_y_pct));
    t.set("shrink_z_pct", Value::of(c.shrink_z_pct));
    t.set("hole_offset_mm", Value::of(c.hole_offset_mm));
    t.set("outer_offset_mm", Value::of(c.outer_offset_mm));
    t.set("bottom_hole_offset_mm", Value::of(c.bottom_hole_offset_mm));
    t.set("bottom_outer_offset_mm", Value::of(c.bottom_outer_offset_mm));
    t.set("parity_offset_mm", Value::of(c.parity_offset_mm));
    t.set("layer_time_s", Value::of(c.layer_time_s));
    return t;
}

}  // namespace printer_profiles::compensation

namespace core_base::record {

using printer_profiles::compensation::Compensation;

// The target c is filled by reference through the chain, while d keeps an untouched default to
// draw on, so the fallback numbers live in the type itself and are not repeated here.
Result<Compensation> Read<Compensation>::read(const Value& v, Ctx& ctx) {
    const Compensation d;
    Compensation c;
    auto ok = Fields("Compensation", Unknown::Refuse)
                  .defaulted("shrinkage_on", c.shrinkage_on, d.shrinkage_on)
                  .defaulted("tolerance_on", c.tolerance_on, d.tolerance_on)
                  .defaulted("bottom_tolerance_on", c.bottom_tolerance_on, d.bottom_tolerance_on)
                  .defaulted("shrink_x_pct", c.shrink_x_pct, d.shrink_x_pct)
                  .defaulted("shrink_y_pct", c.shrink_y_pct, d.shrink_y_pct)
                  .defaulted("shrink_z_pct", c.shrink_z_pct, d.shrink_z_pct)
                  .defaulted("hole_offset_mm", c.hole_offset_mm, d.hole_offset_mm)
                  .defaulted("outer_offset_mm", c.outer_offset_mm, d.outer_offset_mm)
                  .defaulted("bottom_hole_offset_mm", c.bottom_hole_offset_mm, d.bottom_hole_offset_mm)
                  .defaulted("bottom_outer_offset_mm", c.bottom_outer_offset_mm, d.bottom_outer_offset_mm)
                  .defaulted("parity_offset_mm", c.parity_offset_mm, d.parity_offset_mm)
                  .defaulted("layer_time_s", c.layer_time_s, d.layer_time_s)
                  .read(v, ctx);
    // On a failed read c may be partly filled, so it is dropped and the reader's error goes out in
    // its place.
    if (!ok) return std::unexpected(ok.error());
    return c;
}

}  // namespace core_base::record
