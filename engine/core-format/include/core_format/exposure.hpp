#pragma once
// Exposure bands by height, their JSON form, and the two numeric rules the print job
// builds its exposures from: rounding to micrometres and the thickness correction.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/record.hpp"

namespace core_format::exposure {

// Layers whose rounded top lies in [from_mm, to_mm) are exposed for `exposure_s`.
struct ExposureRange {
    float from_mm = 0.0F;
    float to_mm = 0.0F;
    float exposure_s = 0.0F;

    // from_mm <= z < to_mm; false whenever a bound is not a number.
    [[nodiscard]] bool contains(float z) const { return from_mm <= z && z < to_mm; }

    friend bool operator==(const ExposureRange&, const ExposureRange&) = default;
};

// round(x × 1000) / 1000 in 32-bit floats, halves away from zero.
[[nodiscard]] float round3(float x);

// Exposure `e` for a layer of thickness `t`, corrected against the resin's reference
// height `h0`: unchanged when h0 is not above zero or round3(t) lies within 0.0001 mm
// of h0, else e × exp((round3(t) − h0) / D), D the penetration depth when above zero,
// else 0.1 mm.
[[nodiscard]] float thickness_corrected(float e, float t, float h0, std::optional<float> penetration_depth_mm);

// A band as the table {"from_mm", "to_mm", "exposure_s"}.
[[nodiscard]] core_base::record::Value to_value(const ExposureRange& band);
// A band list as an array of such tables.
[[nodiscard]] core_base::record::Value to_value(std::span<const ExposureRange> bands);
// The compact JSON text of a band list: [{"from_mm":0.0,"to_mm":1.5,"exposure_s":3.0}].
[[nodiscard]] std::string to_json(std::span<const ExposureRange> bands);
// Reads a band list from JSON text: an array whose elements are band objects (other
// keys ignored) or arrays of the three numbers in field order.
[[nodiscard]] core_base::record::Result<std::vector<ExposureRange>> bands_from_json(std::string_view text);

}  // namespace core_format::exposure

namespace core_base::record {
// A band from a table (all three keys required, others skipped, none twice) or from
// an array of three numbers; numbers are read as 32-bit floats, integers accepted.
template <>
struct Read<core_format::exposure::ExposureRange> {
    static Result<core_format::exposure::ExposureRange> read(const Value& v, Ctx& ctx);
};
}  // namespace core_base::record
