/*
 * Scales an exposure time to a layer's actual thickness and turns exposure bands into JSON and
 * back. Writing goes through to_value, one table per band inside an array; reading relies on the
 * Read specialization at the end, so both sides must agree on the same three keys.
 */
#include "core_format/exposure.hpp"

#include <cmath>

#include "core_base/json.hpp"

namespace core_format::exposure {

float round3(float x) { return std::round(x * 1000.0F) / 1000.0F; }

// Exposure grows exponentially with the extra thickness over h0, measured in penetration depths.
// With e = 2 s, t = 0.1, h0 = 0.05 and a depth of 0.1, the result is 2 · exp(0.5), about 3.3 s. An
// h0 that is zero, negative or NaN leaves e as it is.
float thickness_corrected(float e, float t, float h0, std::optional<float> penetration_depth_mm) {
    if (!(h0 > 0.0F)) return e;
    const float d = round3(t) - h0;
    if (std::fabs(d) < 0.0001F) return e;
    // An absent, zero, negative or NaN depth falls back to 0.1 mm, so the divisor is positive.
    const float depth = (penetration_depth_mm && *penetration_depth_mm > 0.0F) ? *penetration_depth_mm : 0.1F;
    return e * std::exp(d / depth);
}

core_base::record::Value to_value(const ExposureRange& band) {
    using core_base::record::Value;
    Value v = Value::make_table();
    v.set("from_mm", Value::of(band.from_mm));
    v.set("to_mm", Value::of(band.to_mm));
    v.set("exposure_s", Value::of(band.exposure_s));
    return v;
}

core_base::record::Value to_value(std::span<const ExposureRange> bands) {
    using core_base::record::Value;
    Value v = Value::make_array();
    for (const ExposureRange& b : bands) v.array.push_back(to_value(b));
    return v;
}

std::string to_json(std::span<const ExposureRange> bands) { return core_base::json::to_string(to_value(bands)); }

core_base::record::Result<std::vector<ExposureRange>> bands_from_json(std::string_view text) {
    return core_base::json::read<std::vector<ExposureRange>>(text);
}

}  // namespace core_format::exposure

namespace core_base::record {

Result<core_format::exposure::ExposureRange> Read<core_format::exposure::ExposureRange>::read(const Value& v,
                                                                                            Ctx& ctx) {
    core_format::exposure::ExposureRange band;
    auto ok = Fields("ExposureRange", Unknown::Skip)
                  .required("from_mm", band.from_mm)
                  .required("to_mm", band.to_mm)
                  .required("exposure_s", band.exposure_s)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return band;
}

}  // namespace core_base::record
