#pragma once
// What the stored forms of the volume records share: the failure to write a record
// that holds a number JSON cannot keep, and the 3-vector in which every position and
// direction is kept.
//
// Stored records must read back as they were written. JSON has no form for NaN or an
// infinity (the base writer would put null there, which no reader takes), so the
// writers refuse such a record instead of writing it, and the readers take only
// numbers that are finite 32-bit floats once converted (1e39 is refused rather than
// turned into an infinity). A record of finite values therefore round-trips exactly.

#include <string>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"

namespace core_volume::stored {

// A record handed to a writer holds NaN or an infinity. `record` names the record
// ("infill", "blocker", "drain hole", "channel"), `field` its key ("size_mm", "at"),
// with the index for a point of a channel ("points[2]").
class WriteError final : public core_base::error::Error {
public:
    WriteError(std::string record, std::string field) : record_(std::move(record)), field_(std::move(field)) {}

    [[nodiscard]] const std::string& record() const { return record_; }
    [[nodiscard]] const std::string& field() const { return field_; }

    // "the drain hole's taper is not a finite number".
    [[nodiscard]] std::string message() const override;
    // NonFinite { record: "drain hole", field: "taper" }
    [[nodiscard]] std::string debug() const override;

    friend bool operator==(const WriteError& a, const WriteError& b) {
        return a.record_ == b.record_ && a.field_ == b.field_;
    }

private:
    std::string record_;
    std::string field_;
};

// A 3-vector as an array of exactly three numbers [x, y, z], each a finite 32-bit
// float once converted. Anything else fails with the base reader's messages:
// "invalid type: map, expected an array of length 3", "invalid length 2, expected an
// array of length 3", "invalid type: floating point `…`, expected f32".
[[nodiscard]] core_base::record::Result<core_geometry::math::Vec3> read_vec3(const core_base::record::Value& value,
                                                                           core_base::record::Ctx& ctx);

// Writes [x, y, z] in the writer's layout. Does not check finiteness; the record
// writers do that first.
void write_vec3(core_base::json::Writer& writer, core_geometry::math::Vec3 v);

}  // namespace core_volume::stored
