/*
 * Checks a placement made of a turn, a per-axis scale, a stretch matrix and an offset: a point p
 * goes to stretch * R(rotation) * (scale ⊙ p) + translation. The tests first pin that formula
 * through the matrices, then place meshes with it, then check the operations that derive one
 * placement or size from another, and last the JSON reader and writer. Inputs whose arithmetic is
 * exact in float are compared with EXPECT_EQ; those that pass through sines or rounded quaternions
 * go through expect_near. The tests share constants and small builders but no mutable state, so
 * they can run in any order.
 */
#include "core_geometry/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core_base/json.hpp"

namespace {

using core_geometry::math::Mat3;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using namespace core_geometry::transform;

// NaN compares unequal to itself, so a result that let one into a field would fail a
// whole-placement EXPECT_EQ.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// Unit quaternion of a turn by `degrees` about a unit axis.
Quat about(Vec3 axis, float degrees) {
    // A quaternion holds the sine and cosine of half the angle, hence the division by 360 and not
    // 180: 90 degrees gives 0.785 radians. The axis must have length 1, or the quaternion does
    // not.
    const float half = degrees * 3.14159265F / 360.0F;
    const float s = std::sin(half);
    return Quat{axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

// sin 45° = cos 45°, rounded to float. The squares sum to 1 only up to rounding, so matrices built
// from this value are compared with a tolerance.
const Quat QUARTER_Z{0.0F, 0.0F, 0.7071068F, 0.7071068F};

// Compares entry by entry with an absolute tolerance, so callers pass a larger one where the
// entries are larger. EXPECT rather than ASSERT lets one run report each entry that is off.
void expect_near(const Mat3& actual, const Mat3& expected, float tolerance) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << "row " << i << " column " << j;
        }
    }
}

// A stretch with no symmetry, so that transposed or reordered products show.
const Mat3 SKEW = Mat3::from_cols({1, 2, 3}, {4, 5, 6}, {7, 8, 10});

// ---- R(q), linear and to_matrix ----

TEST(TransformRotation, MatrixOfANonUnitQuaternionFollowsTheTableWithoutNormalising) {
    // q = (1, 2, 3, 4): every entry is a small integer, so the whole table is exact.
    const Mat3 r = rotation_matrix(Quat{1, 2, 3, 4});
    // For example, the first entry is 1 - 2(y² + z²) = 1 - 2(4 + 9) = -25 and the one below it
    // 2(xy + wz) = 2(2 + 12) = 28. Dividing by the squared length 30 anywhere would break these
    // integers.
    EXPECT_EQ(r, Mat3::from_cols({-25, 28, -10}, {-20, -19, 20}, {22, 4, -9}));
}

TEST(TransformRotation, MatrixOfAQuarterTurnMapsXToY) {
    const Mat3 r = rotation_matrix(QUARTER_Z);
    // The columns are the images of the axes: x goes to (0, 1, 0) and y to (-1, 0, 0). A turn in
    // the other direction would swap the two signs.
    expect_near(r, Mat3::from_cols({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), 1e-6F);
    EXPECT_EQ(rotation_matrix(Quat{}), Mat3::identity());
}

TEST(TransformLinear, TurnedAndScaled) {
    const Transform t{.translation = {5, 6, 7}, .rotation = QUARTER_Z, .scale = {2, 3, 4}};
    const Mat3 l = t.linear();
    // The scale acts first, in model axes: model x is stretched by 2 and then turned onto y,
    // giving (0, 2, 0). Scaling after the turn would give (0, 3, 0) instead.
    expect_near(l, Mat3::from_cols({0, 2, 0}, {-3, 0, 0}, {0, 0, 4}), 1e-6F);

    // The stretch applies after the turn, in plate axes.
    Transform s = t;
    // The factor 10 acts on plate y, where model x has landed, so column 0 grows from 2 to 20.
    // Applied before the turn it would have made column 1 -30 instead. The factor also magnifies
    // the rounding of QUARTER_Z, hence the looser tolerance below.
    s.stretch = Mat3::diagonal({1, 10, 1});
    expect_near(s.linear(), Mat3::from_cols({0, 20, 0}, {-3, 0, 0}, {0, 0, 4}), 1e-5F);
}

TEST(TransformMatrix, NeutralPlacementIsTheIdentity) {
    EXPECT_EQ(Transform{}.to_matrix(), core_geometry::math::Mat4::identity());
}

TEST(TransformMatrix, LinearPartAndTranslationWithAndWithoutStretch) {
    // Runs once with the identity and once with a full matrix, so the result must hold both when
    // the stretch drops out and when it takes part.
    for (const Mat3& stretch : {Mat3::identity(), SKEW}) {
        const Transform t{.translation = {1.5F, -2, 3}, .rotation = about({0.6F, 0, 0.8F}, 37), .scale = {2, -3, 0.5F},
                          .stretch = stretch};
        const auto m = t.to_matrix();
        const Mat3 l = t.linear();
        for (int j = 0; j < 3; ++j) {
            // Exact equality although the angle is not a round one: both functions must compute
            // the linear part with the same operations in the same order, or the last bits could
            // differ.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(m(i, j), l(i, j)) << i << "," << j;
            EXPECT_EQ(m(3, j), 0.0F);
        }
        // The offset goes into the last column untouched by scale, turn or stretch. With the
        // bottom row (0, 0, 0, 1) the matrix is affine.
        EXPECT_EQ(m.col3(3), t.translation);
        EXPECT_EQ(m(3, 3), 1.0F);
    }
}

// ---- transform_mesh ----

Mesh one_face() {
    // Built afresh on each call, so a test can use it both as input and as the reference to
    // compare with.
    return Mesh{.positions = {{1, 2, 3}, {4, 5, 6}, {-1, 0, 2}}, .triangles = {{0, 1, 2}}};
}

TEST(TransformMesh, PlacesEveryPosition) {
    const Transform t{.translation = {10, 20, 30}, .scale = {2, 3, 4}, .stretch = Mat3::from_cols({1, 0, 0}, {1, 1, 0}, {0, 0, 1})};
    // The first point (1, 2, 3) scales to (2, 6, 12), shears to (8, 6, 12) and moves to (18, 26,
    // 42). Shearing before scaling would give x = 2 * 3 + 10 = 16.
    const Mesh out = transform_mesh(one_face(), t);
    // stretch * (scale ⊙ p) + translation: the shear adds y to x.
    const std::vector<Vec3> expected{{10 + 2 + 6, 20 + 6, 30 + 12}, {10 + 8 + 15, 20 + 15, 30 + 24}, {10 - 2, 20, 30 + 8}};
    EXPECT_EQ(out.positions, expected);
    // The linear part has determinant 2 * 3 * 4 = 24, which is positive, so the winding stays as
    // it was.
    EXPECT_EQ(out.triangles, one_face().triangles);
}

TEST(TransformMesh, MirroringFlipsFacesAndNothingElseDoes) {
    struct Case {
        const char* name;
        Vec3 scale;
        Mat3 stretch;
        Triangle face;
    };
    // The sign of the determinant of the whole linear part decides, not that of the scale or the
    // stretch alone: -1 from each multiplies to +1 and leaves the face alone. A determinant of 0
    // counts as not mirrored.
    const std::vector<Case> cases{
        {"one mirrored axis", {-1, 1, 1}, Mat3::identity(), {0, 2, 1}},
        {"two mirrored axes", {-1, -1, 1}, Mat3::identity(), {0, 1, 2}},
        {"zero scale (det = 0)", {0, 1, 1}, Mat3::identity(), {0, 1, 2}},
        {"mirroring stretch", {1, 1, 1}, Mat3::diagonal({1, 1, -2}), {0, 2, 1}},
        {"mirrors cancel", {-1, 1, 1}, Mat3::diagonal({-1, 1, 1}), {0, 1, 2}},
    };
    for (const Case& c : cases) {
        // The turn has determinant +1, so it cannot change which cases flip.
        const Transform t{.rotation = about({0, 0, 1}, 30), .scale = c.scale, .stretch = c.stretch};
        const Mesh in = one_face();
        const Mesh out = transform_mesh(in, t);
        ASSERT_EQ(out.triangles.size(), 1U) << c.name;
        // A flip keeps the first corner and swaps the other two, (0, 1, 2) to (0, 2, 1), so the
        // exact order matters here and not just the winding.
        EXPECT_EQ(out.triangles[0], c.face) << c.name;
        ASSERT_EQ(out.positions.size(), 3U) << c.name;
        EXPECT_EQ(in, one_face()) << c.name;
    }
}

TEST(TransformMesh, EmptyMeshStaysEmpty) {
    // The mirroring scale asks for a flip on a mesh that has no faces to flip.
    const Mesh out = transform_mesh(Mesh{}, Transform{.scale = {-1, 1, 1}});
    EXPECT_TRUE(out.positions.empty());
    EXPECT_TRUE(out.triangles.empty());
}

// ---- stretched ----

TEST(TransformStretched, AlignedAxesKeepTheStretchInScale) {
    // The factors f run along plate axes, while the scale runs along model axes. Each case states
    // which model axis takes which factor.
    struct Case {
        const char* name;
        Quat rotation;
        Vec3 f;
        Vec3 scale;  // expected
    };
    // The starting scale is (2, 3, 4) throughout. With a quarter turn about z, factors (2, 5, 1)
    // reach it crosswise: model x lies along plate y and becomes 2 * 5 = 10, model y lies along
    // plate x and becomes 3 * 2 = 6.
    const std::vector<Case> cases{
        {"no turn", Quat{}, {2, 3, 0.5F}, {4, 9, 2}},
        // Plate x lies along the model's y after a quarter turn about z.
        {"quarter turn about z, plate x", QUARTER_Z, {1.5F, 1, 1}, {2, 4.5F, 4}},
        {"quarter turn about z, plate x and y", QUARTER_Z, {2, 5, 1}, {10, 6, 4}},
        // A half turn maps axes onto their negatives: still aligned.
        {"half turn about x", Quat{1, 0, 0, 0}, {1, 2, 3}, {2, 6, 12}},
        // A third of a turn about (1, 1, 1) carries model z onto plate x.
        {"third of a turn about the diagonal", Quat{0.5F, 0.5F, 0.5F, 0.5F}, {2, 1, 1}, {2, 3, 8}},
        // A degenerate stored quaternion whose plate x row lies along both model x and
        // model y: the first model axis wins.
        {"first model axis wins", Quat{0, 0, 1e-4F, 1e4F}, {3, 1, 1}, {6, 3, 4}},
    };
    for (const Case& c : cases) {
        const Transform t{.translation = {1, 2, 3}, .rotation = c.rotation, .scale = {2, 3, 4}};
        const Transform out = t.stretched(c.f);
        // Exact even with the rounded QUARTER_Z: the factor multiplies the scale entry directly,
        // and the rounded matrix entry serves only to find the axis.
        EXPECT_EQ(out.scale, c.scale) << c.name;
        EXPECT_TRUE(out.stretch.is_identity()) << c.name;
        // The stretch acts about the placement's own origin, so the offset is not multiplied.
        EXPECT_EQ(out.translation, t.translation) << c.name;
        EXPECT_EQ(out.rotation, t.rotation) << c.name;
    }
}

TEST(TransformStretched, UnalignedAxisCarriesTheWholeStretchInTheMatrix) {
    // At 45 degrees plate x lies halfway between model x and model y. No per-axis scale can
    // express a stretch along it, so the matrix has to.
    const Transform t{.translation = {1, 2, 3}, .rotation = about({0, 0, 1}, 45), .scale = {2, 3, 4}};
    const Transform out = t.stretched({1.5F, 1, 1});
    EXPECT_EQ(out.stretch, Mat3::diagonal({1.5F, 1, 1}));
    EXPECT_EQ(out.scale, t.scale);
    EXPECT_EQ(out.rotation, t.rotation);
    EXPECT_EQ(out.translation, t.translation);

    // Plate x is aligned and already folded into the working scale when plate y turns
    // out unaligned: the partial scale is discarded.
    const Transform tilted{.rotation = about({1, 0, 0}, 45), .scale = {2, 3, 4}};
    // The result is all or nothing. Keeping the partly folded scale of 2 * 2 = 4 for x beside a
    // matrix that also holds the factor 2 would stretch x twice, to 8 instead of 4.
    const Transform mixed = tilted.stretched({2, 3, 1});
    EXPECT_EQ(mixed.stretch, Mat3::diagonal({2, 3, 1}));
    EXPECT_EQ(mixed.scale, tilted.scale);
}

TEST(TransformStretched, FactorsWithinTwoToTheMinus23OfOneCountAsOne) {
    // The 45 degree turn is deliberate in effect: x and y are unaligned, so a factor not taken as
    // one would show up in the stretch matrix.
    const Transform t{.rotation = about({0, 0, 1}, 45), .scale = {2, 3, 4}};
    const float just_above = std::nextafter(1.0F, 2.0F);  // 1 + 2^-23
    const float just_below = 1.0F - 0x1p-24F;             // the float below 1
    // The first value rounds to exactly 1 in float, since 2^-24 is half the spacing above 1. The
    // second and the last lie exactly 2^-23 away, so the tolerance includes its bounds.
    for (const float f : {1.0F + 0x1p-24F, just_above, just_below, 1.0F - 0x1p-23F}) {
        EXPECT_EQ(t.stretched({f, f, f}), t) << f;
    }
    // Twice the tolerance is a real stretch.
    const float beyond = 1.0F + 0x1p-22F;
    EXPECT_EQ(t.stretched({beyond, 1, 1}).stretch, Mat3::diagonal({beyond, 1, 1}));
}

TEST(TransformStretched, NonIdentityStretchScalesItsRowsWhateverTheTurn) {
    // Covers aligned and unaligned turns. Even an aligned one may not fold the factors into the
    // scale here, because the existing stretch stands between them and generally does not commute
    // with them.
    for (const Quat& q : {Quat{}, QUARTER_Z, about({0, 0, 1}, 45)}) {
        const Transform t{.translation = {1, 2, 3}, .rotation = q, .scale = {2, 3, 4}, .stretch = SKEW};
        const Transform out = t.stretched({2, 1, 1});
        // The new factors multiply from the left, which scales rows: plate x is the first row, (1,
        // 4, 7), and becomes (2, 8, 14). Scaling columns would give (2, 4, 6) as the first column.
        EXPECT_EQ(out.stretch, Mat3::from_cols({2, 2, 3}, {8, 5, 6}, {14, 8, 10}));
        EXPECT_EQ(out.scale, t.scale);
        EXPECT_EQ(out.rotation, t.rotation);
        EXPECT_EQ(out.translation, t.translation);
        EXPECT_EQ(t.stretched({1, 0.5F, 3}).stretch, Mat3::from_cols({1, 1, 9}, {4, 2.5F, 18}, {7, 4, 30}));
    }
}

// ---- smallest_scale ----

TEST(TransformSmallestScale, Values) {
    EXPECT_EQ(smallest_scale(Mat3::identity()), 1.0F);
    // Size without sign: the mirrored axis counts as 0.5, not as the smallest value -0.5.
    EXPECT_EQ(smallest_scale(Mat3::diagonal({2, -0.5F, 3})), 0.5F);
    // 2^-23, about 1.2e-7, is the floor. A collapsed matrix, a factor of 1e-9 below the floor and
    // a NaN entry all give this positive number.
    EXPECT_EQ(smallest_scale(Mat3::zero()), 0x1p-23F);
    EXPECT_EQ(smallest_scale(Mat3::diagonal({1e-9F, 1, 1})), 0x1p-23F);
    EXPECT_EQ(smallest_scale(Mat3::diagonal({NaN, 1, 1})), 0x1p-23F);

    // A shear: singular values (sqrt(5) +- 1) / 2 and 1.
    EXPECT_NEAR(smallest_scale(Mat3::from_cols({1, 0, 0}, {1, 1, 0}, {0, 0, 1})), 0.618034F, 1e-5F);

    // Turning does not change the singular values.
    const Transform t{.rotation = about({0.48F, 0.6F, 0.64F}, 70), .scale = {2, 0.25F, -3}};
    // The smallest of |2|, |0.25| and |-3|. The tolerance covers the rounding of the turn.
    EXPECT_NEAR(smallest_scale(t.linear()), 0.25F, 1e-5F);
}

// ---- unturned ----

TEST(TransformUnturned, IdentityStretchGivesTheAbsoluteScale) {
    const Transform t{.rotation = about({0, 0, 1}, 45), .scale = {-2, 1, 1}};
    // Exact, so the 45 degree turn may leave no rounding behind: with an identity stretch the
    // answer is the scale with its signs removed.
    EXPECT_EQ(t.unturned(), Mat3::diagonal({2, 1, 1}));
}

TEST(TransformUnturned, FactorsTheTurnOutOfTheStretch) {
    // stretch = Q0 * U0 with Q0 a quarter turn about z; every value is exact in binary.
    const Mat3 u0 = Mat3::from_cols({2, 0, 0}, {1, 3, 0}, {0.5F, 0.25F, 4});
    const Mat3 q0 = Mat3::from_cols({0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
    // With the default rotation and scale the linear part is the stretch alone, so its product
    // with q0 is all there is to factor.
    const Transform t{.stretch = q0 * u0};
    EXPECT_EQ(t.unturned(), u0);

    // A negative diagonal entry is absorbed into the orthonormal factor.
    // stretch = Q0 * diag(-1, 1, 1) * U0.
    const Transform mirrored{.stretch = Mat3::from_cols({0, -2, 0}, {-3, -1, 0}, {-0.25F, -0.5F, 4})};
    // The same factor as without the mirror: the sign moves into the orthonormal part, so the
    // diagonal 2, 3, 4 stays positive.
    EXPECT_EQ(mirrored.unturned(), u0);
}

TEST(TransformUnturned, TurningAloneDoesNotChangeIt) {
    const Transform t{.translation = {3, 4, 5}, .rotation = about({0, 1, 0}, 20), .scale = {1, 2, 3}, .stretch = SKEW};
    const Mat3 before = t.unturned();
    // A turn multiplies the linear part from the left. If that part is Q * U, the turned one is (R
    // * Q) * U, and U is unchanged up to rounding.
    const Mat3 after = t.turned(about({0.6F, 0.8F, 0}, 63)).unturned();
    // An absolute tolerance of 0.002, as the entries run into the tens and their rounding grows
    // with them.
    expect_near(after, before, 1e-4F * 20);
    for (int i = 0; i < 3; ++i) {
        // A non-negative diagonal and exact zeros below it fix one upper triangular factor for an
        // invertible matrix. Without the sign rule, two equal sizes could compare as different.
        EXPECT_GE(before(i, i), 0.0F);
        for (int j = 0; j < i; ++j) EXPECT_EQ(before(i, j), 0.0F);
    }
}

// ---- sizing ----

TEST(TransformSizing, DropsTurnAndOffsetKeepsScale) {
    const Transform t{.translation = {1, 2, 3}, .rotation = about({0, 0, 1}, 33), .scale = {2, 3, 4}};
    EXPECT_EQ(t.sizing(), (Transform{.scale = {2, 3, 4}}));
}

TEST(TransformSizing, ExpressesTheStretchInModelAxes) {
    // A half turn about x: R = diag(1, -1, -1), so R^T S R flips the signs of the
    // entries that mix x with y or z.
    const Transform flipped{.rotation = Quat{1, 0, 0, 0}, .scale = {2, 3, 4}, .stretch = SKEW};
    // Turn and offset are gone from the result, but the stretch cannot simply be copied: it is
    // given in plate axes and must be rewritten for a placement that no longer turns.
    const Transform s = flipped.sizing();
    EXPECT_EQ(s.stretch, Mat3::from_cols({1, -2, -3}, {-4, 5, 6}, {-7, 8, 10}));
    EXPECT_EQ(s.rotation, Quat{});
    EXPECT_EQ(s.translation, Vec3{});
    EXPECT_EQ(s.scale, flipped.scale);

    // For a unit rotation, R * sizing().linear() is the placement's linear part.
    const Transform t{.translation = {9, 9, 9}, .rotation = QUARTER_Z, .scale = {2, 3, 4}, .stretch = SKEW};
    // R * (Rᵀ * S * R) * scale collapses to S * R * scale because R * Rᵀ is the identity, which is
    // why the rotation must be a unit one.
    expect_near(rotation_matrix(t.rotation) * t.sizing().linear(), t.linear(), 1e-4F);
}

// ---- turned ----

TEST(TransformTurned, HamiltonProductInTheRightOrderNormalised) {
    // q = a quarter turn about y, rotation = one about x, both stored unnormalised.
    const Transform t{.translation = {1, 2, 3}, .rotation = Quat{1, 0, 0, 1}, .scale = {2, 3, 4}};
    const Transform out = t.turned(Quat{0, 1, 0, 1});
    // The product q * rotation is (1, 1, -1, 1) with length 2, so each part halves. The reverse
    // order would give z = +0.5, which makes the sign of z the check on the order.
    EXPECT_EQ(out.rotation, (Quat{0.5F, 0.5F, -0.5F, 0.5F}));
    EXPECT_EQ(out.translation, t.translation);
    EXPECT_EQ(out.scale, t.scale);
    EXPECT_TRUE(out.stretch.is_identity());

    // A non-unit q still yields a unit rotation.
    EXPECT_EQ(Transform{}.turned(Quat{0, 0, 3, 4}).rotation, (Quat{0, 0, 3.0F / 5.0F, 4.0F / 5.0F}));
    const Quat r = Transform{.rotation = about({0, 1, 0}, 10)}.turned(Quat{0.3F, -2, 0.1F, 5}).rotation;
    EXPECT_NEAR(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w), 1.0F, 1e-6F);
}

TEST(TransformTurned, TurnsTheStretchWithIt) {
    const Transform t{.rotation = Quat{1, 0, 0, 0}, .stretch = SKEW};
    // The stretch becomes R(q) * S * R(q)ᵀ. It stands left of the rotation in the linear part, so
    // without this change the new turn would slip in between the two and stretch other model
    // directions.
    EXPECT_EQ(t.turned(Quat{1, 0, 0, 0}).stretch, Mat3::from_cols({1, -2, -3}, {-4, 5, 6}, {-7, 8, 10}));

    // For a unit q the new linear part is R(q) times the old one.
    const Transform u{.rotation = about({0, 1, 0}, 20), .scale = {1, 2, 3}, .stretch = SKEW};
    const Quat q = about({0.6F, 0.8F, 0}, 63);
    expect_near(u.turned(q).linear(), rotation_matrix(q) * u.linear(), 1e-4F);

    // An identity stretch stays exactly the identity.
    EXPECT_EQ((Transform{.scale = {2, 2, 2}}.turned(q).stretch), Mat3::identity());
}

TEST(TransformTurned, ZeroOrNonFiniteQuaternionKeepsThePlacement) {
    const Transform t{.translation = {1, 2, 3}, .rotation = about({0, 0, 1}, 30), .scale = {2, 3, 4}, .stretch = SKEW};
    // None of these can be scaled to length 1: one has length 0, the others a length that is not
    // finite. The whole placement comes back unchanged, the stretch included.
    for (const Quat& q : {Quat{0, 0, 0, 0}, Quat{NaN, 0, 0, 1}, Quat{0, Inf, 0, 1}}) {
        EXPECT_EQ(t.turned(q), t);
    }
    // A zero stored rotation has no direction either.
    const Transform zero{.rotation = Quat{0, 0, 0, 0}, .stretch = SKEW};
    // The product with a zero rotation is zero too, so there is nothing to normalise. The stretch
    // must then stay as well; turning it alone would pull the parts apart.
    const Transform out = zero.turned(QUARTER_Z);
    EXPECT_EQ(out.rotation, zero.rotation);
    EXPECT_EQ(out.stretch, SKEW);
}

// ---- JSON form ----

TEST(TransformJson, ReadsTheObjectForm) {
    const auto t = from_json(R"({"translation":[1,2.5,-3],"rotation":[0,0,0.5,1],"scale":[2,2,2]})");
    ASSERT_TRUE(t.has_value()) << t.error().message();
    // The rotation (0, 0, 0.5, 1) is not of unit length and is kept as read, without normalising.
    EXPECT_EQ(*t, (Transform{.translation = {1, 2.5F, -3}, .rotation = {0, 0, 0.5F, 1}, .scale = {2, 2, 2}}));

    // Unknown keys are skipped; the stretch is read column by column.
    const auto s = from_json(
        R"({"note":{"a":[1]},"scale":[1,1,1],"stretch":[1,2,3,4,5,6,7,8,10],"rotation":[0,0,0,1],"translation":[0,0,0]})");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->stretch, SKEW);
}

TEST(TransformJson, ReadsTheArrayForm) {
    const auto three = from_json("[[1,2,3],[0,0,0,1],[4,5,6]]");
    ASSERT_TRUE(three.has_value()) << three.error().message();
    // The fourth array is optional, and leaving it out gives the identity stretch. The rotation
    // read, (0, 0, 0, 1), equals the default and so is not spelled out here.
    EXPECT_EQ(*three, (Transform{.translation = {1, 2, 3}, .scale = {4, 5, 6}}));

    const auto four = from_json("[[1,2,3],[0,0,0,1],[4,5,6],[1,2,3,4,5,6,7,8,10]]");
    ASSERT_TRUE(four.has_value()) << four.error().message();
    EXPECT_EQ(*four, (Transform{.translation = {1, 2, 3}, .scale = {4, 5, 6}, .stretch = SKEW}));
}

TEST(TransformJson, RefusesMalformedForms) {
    struct Case {
        const char* text;
        const char* message;  // a part of the error's message
    };
    // A repeated key is refused even when both values agree. When several fields are missing, the
    // first in the order translation, rotation, scale is named, as the case with only a scale
    // shows.
    const std::vector<Case> cases{
        {R"({"translation":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1],"scale":[1,1,1]})", "duplicate field `scale`"},
        {R"({"translation":[0,0,0],"scale":[1,1,1]})", "missing field `rotation`"},
        {R"({"scale":[1,1,1]})", "missing field `translation`"},
        {R"({"translation":[0,0,0],"rotation":[0,0,0,1]})", "missing field `scale`"},
        {R"({"translation":[0,0],"rotation":[0,0,0,1],"scale":[1,1,1]})", "invalid length 2"},
        {R"({"translation":[0,0,0],"rotation":[0,0,1],"scale":[1,1,1]})", "invalid length 3"},
        {R"({"translation":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1,1]})", "invalid length 4"},
        {R"({"translation":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1],"stretch":[1,0,0,0,1,0,0,0]})",
         "invalid length 8"},
        {R"({"translation":[0,null,0],"rotation":[0,0,0,1],"scale":[1,1,1]})", "invalid type: null"},
        {R"({"translation":"0,0,0","rotation":[0,0,0,1],"scale":[1,1,1]})", "invalid type: string"},
        {"[[1,2,3],[0,0,0,1]]", "invalid length 2, expected struct Transform with 4 elements"},
        {"[[1,2,3],[0,0,0,1],[1,1,1],[1,0,0,0,1,0,0,0,1],1]", "with 4 elements"},
        {"5", "expected struct Transform"},
        {R"("transform")", "expected struct Transform"},
        {"null", "expected struct Transform"},
    };
    for (const Case& c : cases) {
        const auto from_text = from_json(c.text);
        ASSERT_FALSE(from_text.has_value()) << c.text;
        EXPECT_NE(from_text.error().message().find(c.message), std::string::npos)
            << c.text << "\n" << from_text.error().message();

        // The reader of a parsed document follows the same rules.
        const auto doc = core_base::json::parse(c.text);
        // Each text is well-formed JSON, repeated key included, so parsing succeeds and the
        // refusal has to come from the reader of the placement.
        ASSERT_TRUE(doc.has_value()) << c.text;
        const auto from_doc = from_json_value(*doc);
        ASSERT_FALSE(from_doc.has_value()) << c.text;
        // The full messages must match, not just the part listed in the case.
        EXPECT_EQ(from_doc.error().message(), from_text.error().message());
    }
}

TEST(TransformJson, WritesThreeKeysForTheIdentityStretch) {
    const auto text = to_json(Transform{.translation = {0.1F, -2.5F, 1000}, .rotation = {0, 0, 0.7071068F, 0.7071068F}});
    ASSERT_TRUE(text.has_value());
    // Numbers take a short decimal form that reads back as the same float, 0.1 rather than the
    // longer expansion of its binary value, and whole numbers keep a ".0".
    EXPECT_EQ(*text,
              R"({"translation":[0.1,-2.5,1000.0],"rotation":[0.0,0.0,0.7071068,0.7071068],"scale":[1.0,1.0,1.0]})");

    const auto value = to_json_value(Transform{});
    ASSERT_TRUE(value.has_value());
    // The count shows that the identity stretch is left out entirely, not written as null. The
    // keys are checked by index because their order is part of the form.
    ASSERT_EQ(value->table.size(), 3U);
    EXPECT_EQ(value->table[0].key, "translation");
    EXPECT_EQ(value->table[1].key, "rotation");
    EXPECT_EQ(value->table[2].key, "scale");
}

TEST(TransformJson, WritesTheStretchFourthColumnByColumn) {
    const auto text = to_json(Transform{.stretch = SKEW});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              R"({"translation":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0],)"
              R"("stretch":[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,10.0]})");
}

TEST(TransformJson, RoundTrip) {
    const float third = 1.0F / 3.0F;
    // Values that a writer with too few digits would change: a third, the float just above 1, and
    // very small and very large magnitudes. One stretch differs from the identity in a single
    // entry and must still be written.
    const std::vector<Transform> placements{
        Transform{},
        Transform{.translation = {third, -1e-7F, 12345.678F},
                  .rotation = about({0.48F, 0.6F, 0.64F}, 70),
                  .scale = {std::nextafter(1.0F, 2.0F), -0.001F, 3e10F}},
        Transform{.translation = {-0.0F, 1, 2}, .scale = {2, 2, 2}, .stretch = Mat3::from_cols({third, 0, 0}, {0, 1, 0}, {0, 0, 1})},
        Transform{.rotation = QUARTER_Z, .stretch = SKEW},
    };
    for (const Transform& t : placements) {
        const auto text = to_json(t, core_base::json::Layout::Pretty);
        ASSERT_TRUE(text.has_value());
        const auto back = from_json(*text);
        ASSERT_TRUE(back.has_value()) << *text << "\n" << back.error().message();
        EXPECT_EQ(*back, t) << *text;

        // The second route goes through a document value without any text, so it checks the two
        // value functions apart from number formatting.
        const auto value = to_json_value(t);
        ASSERT_TRUE(value.has_value());
        const auto from_value = from_json_value(*value);
        ASSERT_TRUE(from_value.has_value()) << from_value.error().message();
        EXPECT_EQ(*from_value, t);
    }
}

TEST(TransformJson, RefusesToWriteANonFinitePlacementNamingTheField) {
    struct Case {
        const char* field;
        Transform t;
    };
    Mat3 bad_stretch = Mat3::identity();
    // One bad entry off the diagonal is enough, so the finiteness check has to reach all nine
    // entries and not just the diagonal.
    bad_stretch(2, 1) = NaN;
    const std::vector<Case> cases{
        {"translation", Transform{.translation = {0, Inf, 0}}},
        {"rotation", Transform{.rotation = {0, 0, 0, NaN}}},
        {"scale", Transform{.scale = {1, 1, -Inf}}},
        {"stretch", Transform{.stretch = bad_stretch}},
        // Several bad fields: the first in declaration order is named.
        {"rotation", Transform{.rotation = {NaN, 0, 0, 1}, .scale = {NaN, 1, 1}}},
    };
    for (const Case& c : cases) {
        const auto text = to_json(c.t);
        ASSERT_FALSE(text.has_value()) << c.field;
        const TransformError& e = text.error();
        // std::get throws if the error holds another alternative, so this line checks the kind of
        // error as well as the field.
        EXPECT_EQ(std::get<TransformError::NonFinite>(e.variant()).field, c.field);
        EXPECT_EQ(e.message(), std::string("the placement's ") + c.field + " is not a finite number");
        EXPECT_EQ(e.debug(), std::string("NonFinite { field: \"") + c.field + "\" }");
        // Nothing lies beneath this error: it arises from the placement's own values.
        EXPECT_EQ(e.source(), nullptr);
        EXPECT_FALSE(to_json_value(c.t).has_value());
    }
}

}  // namespace
