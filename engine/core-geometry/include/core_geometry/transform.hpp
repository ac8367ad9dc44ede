#pragma once
// The placement of a model on the build plate: an offset, a turn, a per-axis scale
// along the model's own axes and a further stretch along the plate's axes. A model
// point p is placed at stretch * R(rotation) * (scale ⊙ p) + translation.
//
// Every operation is a pure function of its arguments. The rotation is used as
// stored (never normalised) everywhere except in `turned`.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core_base/error.hpp"
#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace core_geometry::transform {

using math::Mat3;
using math::Mat4;
using math::Quat;
using math::Vec3;

// 2^-23: the floor of `smallest_scale` and the tolerance under which a stretch
// factor counts as 1.
inline constexpr float MIN_SCALE = 1.1920929e-7F;

// The rotation matrix of q = (x, y, z, w), taken without normalising q.
[[nodiscard]] Mat3 rotation_matrix(Quat q);

struct Transform {
    Vec3 translation{0.0F, 0.0F, 0.0F};
    Quat rotation{0.0F, 0.0F, 0.0F, 1.0F};
    Vec3 scale{1.0F, 1.0F, 1.0F};
    Mat3 stretch = Mat3::identity();

    // Field by field, floats numerically (NaN equals nothing, -0 equals +0).
    friend bool operator==(const Transform&, const Transform&) = default;

    // stretch * R(rotation) * diag(scale).
    [[nodiscard]] Mat3 linear() const;

    // The linear part in the upper 3x3, (translation, 1) in column 3.
    [[nodiscard]] Mat4 to_matrix() const;

    // The size without turn and offset: identity rotation, zero translation, the
    // same scale, and the stretch expressed in the model's own axes (R^T * S * R).
    [[nodiscard]] Transform sizing() const;

    // Turns the placed model by q about the placement's origin. The new rotation is
    // q ⊗ rotation divided by its length; the stretch becomes Q * S * Q^T with
    // Q = R(q). When the product has no usable length (zero, or not finite), the
    // placement is returned unchanged rather than filled with NaN.
    [[nodiscard]] Transform turned(Quat q) const;

    // Upper-triangular U with a non-negative diagonal such that linear() = Q * U for
    // an orthonormal Q: the linear part with its turn factored out.
    [[nodiscard]] Mat3 unturned() const;

    // Stretches the placed model by f along the plate's x, y and z axes. Kept in
    // `scale` when every factor that differs from 1 lies along a model axis, else
    // carried in `stretch`.
    [[nodiscard]] Transform stretched(Vec3 f) const;
};

// The smallest singular value of m, never below 2^-23 (so that dividing by it is
// always defined).
[[nodiscard]] float smallest_scale(const Mat3& m);

// The mesh placed in plate coordinates. A mirroring placement (negative
// determinant) swaps every face's second and third corners so faces keep facing
// outward.
[[nodiscard]] mesh::Mesh transform_mesh(const mesh::Mesh& mesh, const Transform& placement);

// The failure to write a placement.
class TransformError final : public core_base::error::Error {
public:
    // A field holds NaN or an infinity; `field` is "translation", "rotation",
    // "scale" or "stretch".
    struct NonFinite {
        std::string field;
        friend bool operator==(const NonFinite&, const NonFinite&) = default;
    };
    using Variant = std::variant<NonFinite>;

    explicit TransformError(Variant v) : variant_(std::move(v)) {}

    [[nodiscard]] const Variant& variant() const { return variant_; }

    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;

private:
    Variant variant_;
};

// The JSON form: {"translation": [x, y, z], "rotation": [x, y, z, w],
// "scale": [x, y, z], "stretch": [9 numbers, column by column]}, "stretch" left
// out when it is the identity. A non-finite value is refused.
[[nodiscard]] std::expected<core_base::record::Value, TransformError> to_json_value(const Transform& t);
[[nodiscard]] std::expected<std::string, TransformError> to_json(
    const Transform& t, core_base::json::Layout layout = core_base::json::Layout::Compact);

// Reads the JSON form from text or from an already parsed document, with the same
// rules: unknown keys skipped, a repeated key refused, "stretch" optional, and the
// array form [translation, rotation, scale(, stretch)] accepted.
[[nodiscard]] core_base::record::Result<Transform> from_json(std::string_view text);
[[nodiscard]] core_base::record::Result<Transform> from_json_value(const core_base::record::Value& value);

}  // namespace core_geometry::transform

template <>
struct core_base::record::Read<core_geometry::transform::Transform> {
    static Result<core_geometry::transform::Transform> read(const Value& v, Ctx& ctx);
};
