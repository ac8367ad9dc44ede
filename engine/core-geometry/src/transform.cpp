/*
 * Models a placement as translation, rotation, scale and an extra stretch, and provides the
 * operations on it. A point is scaled along the model's axes, rotated, stretched along the plate's
 * axes and then translated. Turning and stretching return a changed copy and keep the parts
 * separate, while an identity stretch takes shorter paths. Further functions measure the linear
 * part, bake a placement into a mesh, and write and read the JSON form, whose writer refuses
 * non-finite values.
 */
#include "core_geometry/transform.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>

#include "core_base/text.hpp"

namespace core_geometry::transform {

namespace {

// 2*pi/3 as the 32-bit float the closed form uses.
constexpr float TWO_THIRDS_PI = 2.0943952F;

// A plate axis lies along a model axis when the turn maps one onto the other this
// closely.
constexpr float ALIGNED = 0.999999F;

// R^T * S * R and Q * S * Q^T, evaluated left to right.
Mat3 conjugate_transposed_first(const Mat3& r, const Mat3& s) { return (math::transpose(r) * s) * r; }
Mat3 conjugate_transposed_last(const Mat3& q, const Mat3& s) { return (q * s) * math::transpose(q); }

// The Hamilton product a ⊗ b of quaternions stored (x, y, z, w).
Quat hamilton(Quat a, Quat b) {
    // The order matters: the product stands for turning by b first and by a second.
    return Quat{
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(Quat q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }
bool finite(const Mat3& m) { return finite(m.cols[0]) && finite(m.cols[1]) && finite(m.cols[2]); }

}  // namespace

// Expects a unit quaternion and does not normalise it. For (0, 0, s, s) with s = sqrt(1/2), zz and
// wz are 1, so the first column is (0, 1, 0): a quarter turn that takes x to y.
Mat3 rotation_matrix(Quat q) {
    const float x2 = q.x + q.x;
    const float y2 = q.y + q.y;
    const float z2 = q.z + q.z;
    const float xx = q.x * x2;
    const float xy = q.x * y2;
    const float xz = q.x * z2;
    const float yy = q.y * y2;
    const float yz = q.y * z2;
    const float zz = q.z * z2;
    const float wx = q.w * x2;
    const float wy = q.w * y2;
    const float wz = q.w * z2;
    return Mat3::from_cols({1.0F - (yy + zz), xy + wz, xz - wy},  //
                           {xy - wz, 1.0F - (xx + zz), yz + wx},  //
                           {xz + wy, yz - wx, 1.0F - (xx + yy)});
}

// The rightmost factor acts first, so scale works on the model's own axes and stretch on the axes
// after the turn.
Mat3 Transform::linear() const { return (stretch * rotation_matrix(rotation)) * Mat3::diagonal(scale); }

Mat4 Transform::to_matrix() const {
    Mat3 l;
    if (stretch.is_identity()) {
        const Mat3 r = rotation_matrix(rotation);
        // Scaling the columns of R equals R * diag(scale), which is what linear() yields when the
        // stretch is the identity.
        l = Mat3::from_cols(r.cols[0] * scale.x, r.cols[1] * scale.y, r.cols[2] * scale.z);
    } else {
        l = linear();
    }
    Mat4 m;
    for (std::size_t j = 0; j < 3; ++j) {
        // The zero in the fourth place keeps the translation column from acting on directions;
        // points, with a fourth coordinate of 1, do pick it up.
        m.cols[j] = {l.cols[j].x, l.cols[j].y, l.cols[j].z, 0.0F};
    }
    m.cols[3] = {translation.x, translation.y, translation.z, 1.0F};
    return m;
}

Transform Transform::sizing() const {
    Transform out;
    out.scale = scale;
    // Moves the stretch to the model's side of the turn: R * (R^T * S * R) * D equals S * R * D,
    // so turning the result by R gives back the original linear part. Skipping the identity avoids
    // rounding it into a matrix that is no longer exactly the identity.
    if (!stretch.is_identity()) out.stretch = conjugate_transposed_first(rotation_matrix(rotation), stretch);
    return out;
}

Transform Transform::turned(Quat q) const {
    // q stands on the left, so the new turn comes after the present one and runs about the plate's
    // axes, not the model's.
    const Quat p = hamilton(q, rotation);
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w);
    // A zero or non-finite product has no direction to keep: leave the turn (and the
    // stretch with it) as it was instead of writing NaN into the placement.
    if (!(len > 0.0F) || !std::isfinite(len)) return *this;
    Transform out = *this;
    // Normalising after the product keeps rounding errors from building up over many turns.
    out.rotation = Quat{p.x / len, p.y / len, p.z / len, p.w / len};
    // The stretch has to turn along: (Q * S * Q^T) * (Q * R) * D equals Q * (S * R * D), the old
    // shape turned as a whole. The matrix is made from q as passed, so q is expected to have unit
    // length.
    if (!stretch.is_identity()) out.stretch = conjugate_transposed_last(rotation_matrix(q), stretch);
    return out;
}

Mat3 Transform::unturned() const {
    if (stretch.is_identity()) {
        // A turned diagonal loses its turn and its signs, so a mirrored axis counts by its size
        // alone.
        return Mat3::diagonal({std::fabs(scale.x), std::fabs(scale.y), std::fabs(scale.z)});
    }
    // Gram-Schmidt on the columns of the linear part.
    const Mat3 l = linear();
    // Finds the upper triangular matrix that has the same column lengths and the same angles
    // between columns as the linear part. For columns (3, 4, 0), (0, 5, 0) and (0, 0, 2), r00 is
    // 5, r01 is 20 / 5 = 4, r11 is sqrt(25 - 16) = 3 and r22 is 2.
    const Vec3 c0 = l.cols[0];
    const Vec3 c1 = l.cols[1];
    const Vec3 c2 = l.cols[2];

    const float sq0 = std::fmax(math::dot(c0, c0), 0.0F);
    const float r00 = std::sqrt(sq0);
    float r01 = 0.0F;
    float r02 = 0.0F;
    // A zero column has no direction to project on; its row stays zero instead of dividing by
    // zero.
    if (sq0 > 0.0F) {
        r01 = math::dot(c0, c1) / r00;
        r02 = math::dot(c0, c2) / r00;
    }

    // Rounding can push the difference slightly below zero when the columns are nearly parallel,
    // and the square root would then give NaN.
    const float sq1 = std::fmax(math::dot(c1, c1) - r01 * r01, 0.0F);
    const float r11 = std::sqrt(sq1);
    float r12 = 0.0F;
    if (sq1 > 0.0F) r12 = (math::dot(c1, c2) - r02 * r01) / r11;

    const float sq2 = std::fmax(math::dot(c2, c2) - r02 * r02 - r12 * r12, 0.0F);
    const float r22 = std::sqrt(sq2);

    return Mat3::from_cols({r00, 0.0F, 0.0F}, {r01, r11, 0.0F}, {r02, r12, r22});
}

Transform Transform::stretched(Vec3 f) const {
    // Multiplies the linear part by diag(f) from the left. The factors go into the scale where the
    // axes line up, and otherwise into the stretch, which takes them directly once it is no longer
    // the identity.
    Transform out = *this;
    if (!stretch.is_identity()) {
        // diag(f) * stretch: row i times f_i.
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) out.stretch(i, j) = stretch(i, j) * f[i];
        }
        return out;
    }
    const Mat3 r = rotation_matrix(rotation);
    Vec3 s = scale;
    for (int i = 0; i < 3; ++i) {
        // Skips factors that are practically 1, so an untouched axis does not force a stretch.
        // Written in the negated form, the test skips a NaN factor too.
        if (!(std::fabs(f[i] - 1.0F) > MIN_SCALE)) continue;
        int along = -1;
        for (int j = 0; j < 3; ++j) {
            // r(i, j) is the cosine between plate axis i and model axis j, and its sign does not
            // matter for a size. After a quarter turn about z, r(0, 1) is -1, so a factor of 2
            // along plate x doubles scale.y.
            if (std::fabs(r(i, j)) > ALIGNED) {
                along = j;
                break;
            }
        }
        if (along < 0) {
            // The plate axis cuts across the model's axes: no scale can carry it.
            out.stretch = Mat3::diagonal(f);
            // The scale in out is still the original one, because factors folded so far went into
            // the local s. Each factor of f therefore counts once, through the stretch.
            return out;
        }
        s[along] = s[along] * f[i];
    }
    out.scale = s;
    return out;
}

float smallest_scale(const Mat3& m) {
    const Vec3 c0 = m.cols[0];
    const Vec3 c1 = m.cols[1];
    const Vec3 c2 = m.cols[2];
    // The eigenvalues of the symmetric G = m^T m by the trigonometric closed form;
    // the smallest one is the square of the smallest singular value.
    const float a = math::dot(c0, c0);
    const float b = math::dot(c1, c1);
    const float c = math::dot(c2, c2);
    const float d = math::dot(c0, c1);
    const float e = math::dot(c0, c2);
    const float g = math::dot(c1, c2);

    const float p1 = d * d + e * e + g * g;
    float lambda = 0.0F;
    // Without off-diagonal terms the eigenvalues are the diagonal itself. This case also covers a
    // multiple of the identity, for which p below would be 0 and the divisions would fail.
    if (p1 == 0.0F) {
        lambda = std::fmin(std::fmin(a, b), c);
    } else {
        // Shifts G by its mean eigenvalue q and divides by p, which brings half the determinant
        // into -1 .. 1. For G with 2 on the diagonal, d = 1 and e = g = 0, q is 2, p is sqrt(1/3),
        // r is 0 and phi is pi / 6, so lambda is 2 - 1 = 1; the eigenvalues are 1, 2 and 3.
        const float q = (a + b + c) / 3.0F;
        const float aq = a - q;
        const float bq = b - q;
        const float cq = c - q;
        const float p2 = aq * aq + bq * bq + cq * cq + 2.0F * p1;
        const float p = std::sqrt(p2 / 6.0F);
        const Mat3 bm = Mat3::from_cols({aq / p, d / p, e / p},  //
                                        {d / p, bq / p, g / p},  //
                                        {e / p, g / p, cq / p});
        // Rounding may leave the range slightly, and acos would then return NaN.
        const float r = std::clamp(math::determinant(bm) / 2.0F, -1.0F, 1.0F);
        const float phi = std::acos(r) / 3.0F;
        // phi lies in 0 .. pi/3, so the shifted angle has a cosine between -1 and -1/2, which
        // selects the smallest of the three roots.
        lambda = q + 2.0F * p * std::cos(phi + TWO_THIRDS_PI);
    }
    return std::fmax(std::sqrt(std::fmax(lambda, 0.0F)), MIN_SCALE);
}

mesh::Mesh transform_mesh(const mesh::Mesh& input, const Transform& placement) {
    const Mat4 m = placement.to_matrix();
    // The determinant is negative when the placement mirrors, for example with one negative scale
    // factor; two negative factors cancel out.
    const bool mirrors = math::determinant(placement.linear()) < 0.0F;

    mesh::Mesh out;
    out.positions.reserve(input.positions.size());
    for (const Vec3& p : input.positions) out.positions.push_back(math::transform_point(m, p));
    if (mirrors) {
        out.triangles.reserve(input.triangles.size());
        // Mirroring turns the winding around, so two corners are swapped to keep the faces
        // pointing outwards. Positions keep their order, and the indices stay valid.
        for (const mesh::Triangle& t : input.triangles) out.triangles.push_back({t[0], t[2], t[1]});
    } else {
        out.triangles = input.triangles;
    }
    return out;
}

// ---- Errors ----

std::string TransformError::message() const {
    // The visitor accepts the one error kind there is; a further kind in the variant needs its own
    // case here and in debug().
    return std::visit(
        [](const NonFinite& e) { return "the placement's " + e.field + " is not a finite number"; }, variant_);
}

std::string TransformError::debug() const {
    return std::visit(
        [](const NonFinite& e) {
            return core_base::error::DebugStruct("NonFinite").field("field", core_base::text::debug_quoted(e.field)).finish();
        },
        variant_);
}

// ---- JSON form ----

namespace {

namespace record = core_base::record;

record::Value floats(std::initializer_list<float> values) {
    record::Value arr = record::Value::make_array();
    arr.array.reserve(values.size());
    for (float v : values) arr.array.push_back(record::Value::of(v));
    return arr;
}

// Reads an array of exactly N numbers into `out` through `assign`.
template <std::size_t N, class Assign>
std::function<record::Result<void>(const record::Value&, record::Ctx&)> numbers(Assign assign) {
    return [assign](const record::Value& v, record::Ctx& ctx) -> record::Result<void> {
        auto r = record::Read<std::array<float, N>>::read(v, ctx);
        if (!r) return std::unexpected(r.error());
        // Runs after the whole array was read, so a failed read leaves the target untouched. The
        // callers' assign holds a reference to its target, which must outlive the returned
        // function.
        assign(*r);
        return {};
    };
}

}  // namespace

std::expected<record::Value, TransformError> to_json_value(const Transform& t) {
    // JSON has no notation for NaN or infinity. The checks run in field order, so the error names
    // the first bad field.
    const auto refuse = [](const char* field) {
        return std::unexpected(TransformError(TransformError::NonFinite{field}));
    };
    if (!finite(t.translation)) return refuse("translation");
    if (!finite(t.rotation)) return refuse("rotation");
    if (!finite(t.scale)) return refuse("scale");
    if (!finite(t.stretch)) return refuse("stretch");

    record::Value out = record::Value::make_table();
    out.set("translation", floats({t.translation.x, t.translation.y, t.translation.z}));
    out.set("rotation", floats({t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w}));
    out.set("scale", floats({t.scale.x, t.scale.y, t.scale.z}));
    // An identity stretch is left out, and the reader below has a setter that puts the identity
    // back.
    if (!t.stretch.is_identity()) {
        const Mat3& s = t.stretch;
        // Written column by column, which must match the from_cols call in the reader: the second
        // number is row 1 of column 0.
        out.set("stretch", floats({s(0, 0), s(1, 0), s(2, 0), s(0, 1), s(1, 1), s(2, 1), s(0, 2), s(1, 2), s(2, 2)}));
    }
    return out;
}

std::expected<std::string, TransformError> to_json(const Transform& t, core_base::json::Layout layout) {
    auto v = to_json_value(t);
    if (!v) return std::unexpected(v.error());
    return core_base::json::to_string(*v, layout);
}

record::Result<Transform> from_json(std::string_view text) { return core_base::json::read<Transform>(text); }

// For a value that is already parsed; it needs its own context, whereas from_json starts from
// text.
record::Result<Transform> from_json_value(const record::Value& value) {
    record::Ctx ctx(record::Syntax::Json);
    return record::Read<Transform>::read(value, ctx);
}

}  // namespace core_geometry::transform

namespace core_base::record {

Result<core_geometry::transform::Transform> Read<core_geometry::transform::Transform>::read(const Value& v,
                                                                                           Ctx& ctx) {
    using core_geometry::transform::numbers;
    using core_geometry::math::Mat3;
    using core_geometry::math::Quat;
    using core_geometry::math::Vec3;

    core_geometry::transform::Transform t;
    auto ok = Fields("Transform", Unknown::Skip)
                  .custom("translation", numbers<3>([&t](const std::array<float, 3>& a) {
                              t.translation = Vec3{a[0], a[1], a[2]};
                          }))
                  .custom("rotation", numbers<4>([&t](const std::array<float, 4>& a) {
                              t.rotation = Quat{a[0], a[1], a[2], a[3]};
                          }))
                  .custom("scale", numbers<3>([&t](const std::array<float, 3>& a) {
                              t.scale = Vec3{a[0], a[1], a[2]};
                          }))
                  .custom(
                      "stretch",
                      numbers<9>([&t](const std::array<float, 9>& a) {
                          t.stretch = Mat3::from_cols({a[0], a[1], a[2]}, {a[3], a[4], a[5]}, {a[6], a[7], a[8]});
                      }),
                      [&t] { t.stretch = Mat3::identity(); }, false)
                  .read(v, ctx);
    // On failure the partly filled t is dropped and the error alone is passed on.
    if (!ok) return std::unexpected(ok.error());
    return t;
}

}  // namespace core_base::record
