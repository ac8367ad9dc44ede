#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/split.hpp"
#include "core_geometry/validate.hpp"
#include "core_geometry/winding.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/model.hpp"
#include "core_volume/shells.hpp"
#include "meshes.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::math::Mat3;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_volume::error::VolumeError;
using core_volume::hollow::Blocker;
using core_volume::hollow::HollowMode;
using core_volume::hollow::HollowParams;
namespace hollow = core_volume::hollow;
using volume_test::box;
using volume_test::cube;

double volume(const Mesh& m, std::size_t first = 0, std::size_t last = SIZE_MAX) {
    return volume_test::signed_volume(m, first, last);
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

HollowParams request(float wall, float precision = 0.0F, HollowMode mode = HollowMode::Internal) {
    HollowParams p;
    p.thickness_mm = wall;
    p.precision = precision;
    p.mode = mode;
    p.budget_bytes = core_volume::build::MEMORY_BUDGET_BYTES;
    return p;
}

struct Hollowing {
    hollow::CavityField field;
    hollow::Hollowed result;
};

Hollowing hollowed(const Mesh& mesh, const HollowParams& params, const Mat3& placement = Mat3::identity(),
                   std::span<const Blocker> blockers = {},
                   const std::optional<core_volume::infill::InfillSettings>& infill = std::nullopt) {
    const Bvh bvh = Bvh::build(mesh);
    auto field = hollow::cavity_field(mesh, bvh, params, placement, {});
    if (!field) {
        ADD_FAILURE() << field.error().message();
        return {};
    }
    auto result = hollow::carve(mesh, *field, blockers, infill, {});
    if (!result) {
        ADD_FAILURE() << result.error().message();
        return {};
    }
    return {std::move(*field), std::move(*result)};
}

void expect_closed(const Mesh& m) {
    const auto report = core_geometry::validate::diagnose(m);
    EXPECT_EQ(report.boundary_edges, 0U);
    EXPECT_EQ(report.unbalanced_edges, 0U);
}

TEST(HollowVoxel, ChoiceFollowsPrecisionWallAndArea) {
    // The first voxel is the field's voxel when the budget fits at once.
    struct Case {
        Mesh mesh;
        float wall;
        float precision;
        float voxel;
    };
    // The area term of 700,000 mm^2 of surface, sqrt(0.1) = 0.3162 mm: a 20 mm cube
    // whose faces are repeated 292 times (700,800 mm^2), signed by winding numbers,
    // so the field stays that of a small cube.
    Mesh repeated = cube(20);
    const auto faces = repeated.triangles;
    for (int k = 1; k < 292; ++k) repeated.triangles.insert(repeated.triangles.end(), faces.begin(), faces.end());
    const std::vector<Case> cases = {
        {cube(20), 2.0F, 0.0F, 2.0F / 3.0F},         // min(0.8, 2/3)
        {cube(2), 0.3F, 1.0F, 0.05F},                // the finest
        {cube(20), 30.0F, 0.0F, 0.8F},               // the ceiling
        {cube(20), 2.0F, 0.5F, 0.2F},                // 0.8 * 2^-2
        {repeated, 2.0F, 1.0F, std::sqrt(700'800.0F / 7'000'000.0F)},  // the area term wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voxel);
        const Bvh bvh = Bvh::build(c.mesh);
        HollowParams p = request(c.wall, c.precision);
        p.budget_bytes = 0;
        p.sign_mode = core_volume::sign::SignMode::Winding;
        const auto field = hollow::field_to_budget(c.mesh, bvh, p, {});
        ASSERT_TRUE(field.has_value());
        EXPECT_NEAR(field->voxel_mm, c.voxel, 1e-4F);
        EXPECT_FALSE(field->coarsened);
    }
}

TEST(HollowChecks, RefusalsInOrder) {
    const Mesh m = cube(20);
    const Bvh bvh = Bvh::build(m);
    for (const float wall : {0.0F, -1.0F, NaN, std::numeric_limits<float>::infinity()}) {
        const auto r = hollow::field_to_budget(m, bvh, request(wall), {});
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(std::holds_alternative<VolumeError::BadThickness>(r.error().variant()));
    }
    EXPECT_TRUE(std::holds_alternative<VolumeError::EmptyMesh>(
        hollow::field_to_budget(Mesh{}, Bvh{}, request(2), {}).error().variant()));

    // A mirror and a non-finite entry are refused with the matrix.
    const Mat3 mirror = Mat3::diagonal({-1, 1, 1});
    Mat3 broken = Mat3::identity();
    broken.cols[1].z = NaN;
    for (const Mat3& bad : {mirror, broken}) {
        const auto r = hollow::cavity_field(m, bvh, request(2), bad, {});
        ASSERT_FALSE(r.has_value());
        const auto* scale = std::get_if<VolumeError::BadScale>(&r.error().variant());
        ASSERT_NE(scale, nullptr);
        EXPECT_EQ(scale->placement.cols[0].x, bad.cols[0].x);
    }
}

TEST(HollowInternal, CubeGetsItsCavityBehindTheModel) {
    const Mesh model = cube(20);
    const auto [field, h] = hollowed(model, request(2, 0.5F));
    // The placed model comes first and untouched, then the cavity surface.
    for (std::size_t i = 0; i < model.positions.size(); ++i) EXPECT_EQ(h.mesh.positions[i], model.positions[i]);
    EXPECT_EQ(h.cavity_faces.first, 12U);
    EXPECT_EQ(h.cavity_faces.second, h.mesh.triangles.size());
    // The cavity surface faces into the cavity: its volume counts negative.
    const double cavity = -volume(h.mesh, h.cavity_faces.first, h.cavity_faces.second);
    EXPECT_NEAR(cavity, 4096.0, 4096.0 * 0.015);
    EXPECT_NEAR(h.cavity_mm3, 4096.0F, 4096.0F * 0.015F);
    EXPECT_NEAR(volume(h.mesh), 8000.0 - 4096.0, 4096.0 * 0.015);
    expect_closed(h.mesh);
    EXPECT_EQ(h.voxel_mm, field.voxel_mm);
    EXPECT_FALSE(h.coarsened);

    // With a grid the cavity counts only the part the lattice leaves.
    const core_volume::infill::InfillSettings grid{core_volume::infill::InfillPattern::Grid, 5.0F, 0.15F};
    const auto with_grid = hollow::carve(model, field, {}, grid, {});
    ASSERT_TRUE(with_grid.has_value());
    EXPECT_FLOAT_EQ(with_grid->cavity_mm3, h.cavity_mm3 * 0.85F);
    EXPECT_GT(with_grid->mesh.triangles.size(), h.mesh.triangles.size());
    EXPECT_GT(volume(with_grid->mesh), volume(h.mesh));

    // Bad infill settings are refused once the cavity is there.
    const core_volume::infill::InfillSettings no_cell{core_volume::infill::InfillPattern::Grid, 0.0F, 0.15F};
    const auto refused = hollow::carve(model, field, {}, no_cell, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<VolumeError::BadCell>(refused.error().variant()));
}

TEST(HollowInternal, WallTooThickLeavesTheModelAlone) {
    const Mesh model = cube(20);
    const auto [field, h] = hollowed(model, request(11));
    EXPECT_EQ(h.mesh, model);
    EXPECT_EQ(h.cavity_faces, (std::pair<std::size_t, std::size_t>{12, 12}));
    EXPECT_EQ(h.cavity_mm3, 0.0F);
}

TEST(HollowInternal, ABallBlockerStaysSolid) {
    const Mesh model = cube(20);
    const Blocker ball{{10, 10, 10}, {10, 10, 10}, 3.0F};
    const auto [field, h] = hollowed(model, request(2, 0.5F), Mat3::identity(), std::span(&ball, 1));
    // Model, cavity wall and the island's own surface.
    EXPECT_EQ(core_geometry::split::split(h.mesh).size(), 3U);
    const double ball_volume = 4.0 / 3.0 * 3.14159265 * 27.0;
    EXPECT_NEAR(h.cavity_mm3, 4096.0 - ball_volume, 4096.0 * 0.02);
    expect_closed(h.mesh);
}

TEST(HollowInternal, SeparatePartsAndNestedShells) {
    // Two cubes side by side: both hollowed.
    Mesh pair = cube(20);
    pair.append(box({30, 0, 0}, {50, 20, 20}));
    const auto [pair_field, two] = hollowed(pair, request(2, 0.5F));
    EXPECT_NEAR(two.cavity_mm3, 2 * 4096.0F, 2 * 4096.0F * 0.015F);

    // A small cube inside a big one: left out of the field (one cavity, of the big
    // cube), kept in the mesh.
    Mesh nested = cube(40);
    nested.append(box({18, 18, 18}, {22, 22, 22}));
    ASSERT_TRUE(core_volume::shells::outer_shells(nested).has_value());
    EXPECT_EQ(core_volume::shells::outer_shells(nested)->triangles.size(), 12U);
    const auto [nested_field, inner] = hollowed(nested, request(2, 0.5F));
    EXPECT_NEAR(inner.cavity_mm3, 36.0F * 36.0F * 36.0F, 36.0F * 36.0F * 36.0F * 0.015F);
    EXPECT_EQ(inner.cavity_faces.first, 24U);
    EXPECT_FALSE(core_volume::shells::outer_shells(cube(5)).has_value());
}

TEST(HollowPlacement, ScaledPlacementHollowsInThePlacedFrame) {
    // A 10 mm cube placed at scale 2: a 2 mm wall in the placed frame leaves a 16 mm
    // cavity, given back in model coordinates.
    const Mesh model = cube(10);
    const Mat3 twice = Mat3::diagonal({2, 2, 2});
    const auto [field, h] = hollowed(model, request(2, 0.5F), twice);
    EXPECT_NEAR(h.cavity_mm3, 4096.0F, 4096.0F * 0.015F);
    for (std::size_t i = 0; i < model.positions.size(); ++i) {
        EXPECT_NEAR(h.mesh.positions[i].x, model.positions[i].x, 1e-5F);
    }
    // In model coordinates the cavity is 8 mm on a side.
    EXPECT_NEAR(-volume(h.mesh, h.cavity_faces.first, h.cavity_faces.second), 512.0, 512.0 * 0.02);
}

TEST(HollowExternal, MouldAroundTheModel) {
    const Mesh model = cube(20);
    const Blocker ball{{10, 10, 10}, {10, 10, 10}, 3.0F};
    const core_volume::infill::InfillSettings grid{core_volume::infill::InfillPattern::Grid, 5.0F, 0.15F};
    const auto [field, h] = hollowed(model, request(2, 0.0F, HollowMode::External), Mat3::identity(),
                                     std::span(&ball, 1), grid);
    EXPECT_EQ(h.cavity_mm3, 8000.0F);
    EXPECT_EQ(h.cavity_faces.second, h.mesh.triangles.size());
    EXPECT_EQ(h.cavity_faces.second - h.cavity_faces.first, 12U);
    // The offset surface reaches 2 mm out (with rounded edges), the cavity is the model.
    const double outer = volume(h.mesh, 0, h.cavity_faces.first);
    EXPECT_GT(outer, 23.0 * 23.0 * 23.0);
    EXPECT_LT(outer, 24.0 * 24.0 * 24.0);
    EXPECT_NEAR(-volume(h.mesh, h.cavity_faces.first, h.cavity_faces.second), 8000.0, 1e-3);
    expect_closed(h.mesh);
}

TEST(HollowSleeves, OneBlockerPerSegment) {
    const std::vector<core_volume::drain::Channel> channels = {
        {{{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, 2.0F},
        {{{1, 1, 1}}, 2.0F},  // one point: nothing
    };
    const auto blockers = hollow::sleeves(channels, 1.5F);
    ASSERT_EQ(blockers.size(), 2U);
    EXPECT_EQ(blockers[0], (Blocker{{0, 0, 0}, {5, 0, 0}, 2.5F}));
    EXPECT_EQ(blockers[1], (Blocker{{5, 0, 0}, {5, 5, 0}, 2.5F}));
    EXPECT_TRUE(hollow::sleeves({}, 1.5F).empty());
}

TEST(HollowBudget, RetriesCoarserThenGivesUp) {
    const Mesh model = cube(20);
    const Bvh bvh = Bvh::build(model);
    HollowParams p = request(2, 0.5F);
    p.budget_bytes = 0;
    core_volume::build::BuildStats stats;
    ASSERT_TRUE(core_volume::build::build(model, bvh, {0, 0.2F, 2.0F, -2.0F, p.sign_mode}, {}, &stats).has_value());

    // Just under what the first voxel needs: a retry at the fitting voxel * 1.05 (or
    // a second one, since a coarser lattice can meet the tiles differently).
    p.budget_bytes = stats.estimate_bytes - 1;
    auto first_try = core_volume::build::build(model, bvh, {p.budget_bytes, 0.2F, 2.0F, -2.0F, p.sign_mode}, {});
    ASSERT_FALSE(first_try.has_value());
    const auto fits = std::get<VolumeError::TooFine>(first_try.error().variant()).fits_at_mm;
    const auto retried = hollow::field_to_budget(model, bvh, p, {});
    ASSERT_TRUE(retried.has_value());
    EXPECT_TRUE(retried->coarsened);
    EXPECT_GE(retried->voxel_mm, fits * 1.05F);
    EXPECT_LT(retried->voxel_mm, 0.25F);

    // A budget nothing fits: the fourth build's refusal.
    p.budget_bytes = 1;
    const auto never = hollow::field_to_budget(model, bvh, p, {});
    ASSERT_FALSE(never.has_value());
    const auto refused = std::get<VolumeError::TooFine>(never.error().variant());
    float voxel = 0.2F;
    for (int k = 0; k < 3; ++k) {
        const auto again = core_volume::build::build(model, bvh, {1, voxel, 2.0F, -2.0F, p.sign_mode}, {});
        voxel = std::get<VolumeError::TooFine>(again.error().variant()).fits_at_mm * 1.05F;
    }
    EXPECT_EQ(refused.voxel_mm, voxel);
}

TEST(HollowCancel, AfterExtractionOrNever) {
    const Mesh model = cube(20);
    const Bvh bvh = Bvh::build(model);
    const auto field = hollow::cavity_field(model, bvh, request(2), Mat3::identity(), {});
    ASSERT_TRUE(field.has_value());
    const auto plain = hollow::carve(model, *field, {}, std::nullopt, {});
    const auto never = hollow::carve(model, *field, {}, std::nullopt, [] { return false; });
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(never.has_value());
    EXPECT_EQ(plain->mesh, never->mesh);

    // A hook that answers true from its second ask on: extraction asks first, carve
    // right after it.
    std::atomic<int> asked{0};
    const auto stopped = hollow::carve(model, *field, {}, std::nullopt, [&] { return asked++ > 0; });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(std::holds_alternative<VolumeError::Cancelled>(stopped.error().variant()));
}

TEST(HollowState, AtHalfScaleAPiercedHoleReachesTheCavityAndASleeveKeepsTheWall) {
    // A 40 mm model printed at half size: a 2 mm wall in the placed frame is 4 model
    // mm, so the cavity spans 4 .. 36 in model coordinates.
    const Mesh model = cube(40);
    const Mat3 half = Mat3::diagonal({0.5F, 0.5F, 0.5F});
    core_volume::model::ModelHollow state;
    state.channels.push_back({{{-1, 20, 12}, {41, 20, 12}}, 2.0F});  // across the cavity
    state.drains.push_back({{20, 20, 40}, {0, 0, -1}, 3.0F, 1.0F, 1.0F, 0.0F});
    const HollowParams params = state.asking(request(2, 0.5F), half);
    ASSERT_EQ(params.blockers.size(), 1U);

    const auto [field, h] = hollowed(model, params, half, params.blockers);
    ASSERT_GT(h.cavity_mm3, 0.0F);
    float ceiling = -1.0F;
    for (std::size_t f = h.cavity_faces.first; f < h.cavity_faces.second; ++f) {
        for (const auto v : h.mesh.triangles[f]) ceiling = std::max(ceiling, h.mesh.positions[v].z);
    }
    EXPECT_NEAR(ceiling, 36.0F, 0.5F);

    // The hole, pierced through the built wall, ends inside the cavity.
    core_volume::model::Shell shell;
    shell.params = params;
    shell.voxel_mm = h.voxel_mm;
    shell.unturned = half;
    state.built = shell;
    state.recut();
    ASSERT_EQ(state.pierced.size(), 1U);
    EXPECT_LT(40.0F - state.pierced[0].depth_mm, ceiling);
    ASSERT_NE(state.bodies, nullptr);

    // Around the channel the shell keeps the wall, less a voxel (in model mm, twice
    // the placed figures): solid at 1 + 4 - 2 voxels from the axis.
    const auto winding = core_geometry::winding::Winding::build(h.mesh);
    const float solid = 1.0F + (2.0F - h.voxel_mm) / 0.5F;
    for (const Vec3 p : {Vec3{20, 20 + solid, 12}, Vec3{20, 20 - solid, 12}, Vec3{20, 20, 12 + solid},
                         Vec3{20, 20, 12 - solid}}) {
        EXPECT_GT(winding.at(h.mesh, p), 0.5F) << p.x << "," << p.y << "," << p.z;
    }
    // And the cavity is there beside it.
    EXPECT_LT(winding.at(h.mesh, {20, 20, 28}), 0.5F);
}

}  // namespace
