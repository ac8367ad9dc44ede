#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/validate.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/raft.hpp"
#include "core_supports/tree.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_supports::mesher::mesh_raft;
using core_supports::raft::Point;
using core_supports::raft::Polygon;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::support::RaftShape;
using printer_profiles::support::RaftStyle;
using printer_profiles::support::SupportProfile;

void expect_closed_outward(const Mesh& m) {
    const auto d = core_geometry::validate::diagnose(m);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
    EXPECT_GT(supports_test::enclosed_volume(m), 0.0);
}

SupportProfile raft_profile(RaftStyle style, RaftShape shape, float margin) {
    SupportProfile p;
    p.raft.enabled = true;
    p.raft.style = style;
    p.raft.shape = shape;
    p.raft.margin_mm = margin;
    return p;
}

// A small model standing over the origin, inside the footprint of any foot there.
const core_supports::column::PlacedModel& small_model() {
    static const auto model = supports_test::placed(supports_test::box(-0.2F, -0.2F, 5, 0.2F, 0.2F, 6));
    return model;
}

Mesh raft_of(const std::vector<SupportTree>& trees, const std::vector<SupportProfile>& profiles,
             const core_supports::column::PlacedModel& model = small_model()) {
    Mesh m;
    mesh_raft(m, trees, model, profiles);
    return m;
}

// The chamfer T tan(slope) of the medium raft (T = 0.5, 30 degrees).
const float C30 = 0.5F * std::tan(30.0F * std::numbers::pi_v<float> / 180.0F);

// The volume of a slab whose top is a square of side `top` at z = T and whose bottom
// is a centred square of side `bottom` at z = 0.
double square_frustum(double top, double bottom, double t) {
    return t / 3.0 * (top * top + bottom * bottom + top * bottom);
}

TEST(MeshRaft, NothingWithoutARaftOrAFootOffTheModel) {
    SupportTree bad = supports_test::plate_trunk(0, 0, 10);
    bad.root = 7;  // past the nodes: left out
    const SupportProfile off;
    const SupportProfile on = raft_profile(RaftStyle::Skates, RaftShape::Hull, 2.0F);
    struct Case {
        const char* what;
        std::vector<SupportTree> trees;
        std::vector<SupportProfile> profiles;
    };
    const std::vector<Case> cases = {
        {"the first profile's raft is off, the tree's own on", {supports_test::plate_trunk(0, 0, 10, 1)}, {off, on}},
        {"every tree lands on the model",
         {supports_test::model_trunk(0, 0, 6, 10), supports_test::model_trunk(3, 0, 6, 10)},
         {on}},
        {"the one tree off the model is ill-formed", {bad, supports_test::model_trunk(3, 0, 6, 10)}, {on}},
        {"no trees", {}, {on}},
        {"no profiles", {supports_test::plate_trunk(0, 0, 10)}, {}},
    };
    const Mesh before = supports_test::box(10, 10, 0, 11, 11, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh m = before;
        mesh_raft(m, c.trees, small_model(), c.profiles);
        EXPECT_EQ(m, before);
    }
}

TEST(MeshRaft, AppendsAfterWhatTheMeshHolds) {
    const Mesh before = supports_test::box(10, 10, 0, 11, 11, 1);
    Mesh m = before;
    const std::vector<SupportProfile> profiles{raft_profile(RaftStyle::Skates, RaftShape::Hull, 2.0F)};
    mesh_raft(m, std::vector{supports_test::plate_trunk(0, 0, 10)}, small_model(), profiles);
    ASSERT_GT(m.triangles.size(), before.triangles.size());
    EXPECT_TRUE(std::equal(before.positions.begin(), before.positions.end(), m.positions.begin()));
    EXPECT_TRUE(std::equal(before.triangles.begin(), before.triangles.end(), m.triangles.begin()));
    // The box and the raft are each closed, so the whole is only if the raft's
    // indices were shifted past the box's vertices.
    expect_closed_outward(m);
}

TEST(MeshRaft, FootRadiusFromTheTreesOwnProfile) {
    // A connected raft without margin draws each foot's disc at the foot's radius.
    SupportProfile first = raft_profile(RaftStyle::Connected, RaftShape::Hull, 0.0F);
    SupportProfile own_off;  // medium: raft off, platform 7
    SupportProfile thin_flare = first;
    thin_flare.bottom.lower_diameter_mm = 0.4F;
    struct Case {
        const char* what;
        SupportTree tree;
        float radius;
    };
    const std::vector<Case> cases = {
        {"raft on: the flare's radius", supports_test::plate_trunk(2, 3, 10, 0), 1.1F},
        {"raft off in its own profile: the pad's radius", supports_test::plate_trunk(2, 3, 10, 1), 3.5F},
        // The trunk from 30.5 down to the raft's top at 0.5 is 30 long: radius 1 (a
        // thirtieth of its length, also the widest trunk).
        {"a tall trunk wider than the flare", supports_test::plate_trunk(2, 3, 30.5F, 2), 1.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mesh m = raft_of({c.tree}, {first, own_off, thin_flare});
        ASSERT_EQ(m.positions.size(), 34U);
        EXPECT_NEAR(m.positions[0].x - 2.0F, c.radius, 1e-5);
        EXPECT_EQ(m.positions[0].y, 3.0F);
        EXPECT_EQ(m.positions[0].z, 0.5F);
    }
}

TEST(MeshRaft, SlopeClampedToZeroTo75Degrees) {
    // One connected disc of radius 11.1: wide enough that even 80 degrees would not
    // reach half its inradius, so only the clamp keeps 80 at 75.
    const auto disc = [](float slope) {
        SupportProfile p = raft_profile(RaftStyle::Connected, RaftShape::Hull, 10.0F);
        p.raft.slope_deg = slope;
        return raft_of({supports_test::plate_trunk(0, 0, 10)}, {p});
    };
    const auto ring = [](const Mesh& m, std::size_t first) {
        Polygon out;
        for (std::size_t i = first; i < first + 16; ++i) out.push_back({m.positions[i].x, m.positions[i].y});
        return out;
    };
    const Mesh steep = disc(75.0F);
    EXPECT_EQ(disc(80.0F), steep);
    EXPECT_EQ(disc(1000.0F), steep);
    const double c75 = 0.5 * std::tan(75.0 * std::numbers::pi / 180.0);
    EXPECT_NEAR(core_supports::raft::inradius(ring(steep, 0)) - core_supports::raft::inradius(ring(steep, 16)), c75,
                1e-4);

    const Mesh flat = disc(0.0F);
    EXPECT_EQ(disc(-10.0F), flat);
    EXPECT_EQ(disc(std::numeric_limits<float>::quiet_NaN()), flat);
    EXPECT_EQ(ring(flat, 0), ring(flat, 16));
}

TEST(MeshRaft, SmallOutlinesFallBackToAPlainSlab) {
    // Rectangle shape without margin around one foot of radius 1.1: a square of side
    // 2.2, inradius 1.1, below both thresholds. The slab is drawn in by c all round.
    const double plain = square_frustum(2.2, 2.2 - 2.0 * C30, 0.5);
    struct Case {
        const char* what;
        RaftStyle style;
        float margin;
        bool plain;
    };
    // The grid needs an inradius of 4 + 2c = 4.58: a margin of 3 gives 4.1, one of 4 gives 5.1.
    const std::vector<Case> cases = {
        {"skates", RaftStyle::Skates, 0.0F, true},
        {"grid", RaftStyle::Grid, 0.0F, true},
        {"grid with a margin just short", RaftStyle::Grid, 3.0F, true},
        {"grid with room for the frame", RaftStyle::Grid, 4.0F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mesh m =
            raft_of({supports_test::plate_trunk(0, 0, 10)}, {raft_profile(c.style, RaftShape::Rectangle, c.margin)});
        expect_closed_outward(m);
        if (c.plain) {
            EXPECT_EQ(m.positions.size(), 10U);
            EXPECT_EQ(m.triangles.size(), 16U);
            if (c.margin == 0.0F) {
                EXPECT_NEAR(supports_test::enclosed_volume(m), plain, 1e-5);
            }
        } else {
            EXPECT_GT(m.positions.size(), 10U);
        }
    }
}

TEST(MeshRaft, SkatesSlabWithARaisedRim) {
    const SupportProfile p = raft_profile(RaftStyle::Skates, RaftShape::Hull, 2.0F);
    const std::vector<SupportTree> trees{supports_test::plate_trunk(0, 0, 10), supports_test::plate_trunk(12, 0, 10),
                                         supports_test::plate_trunk(5, 9, 10)};
    const Mesh m = raft_of(trees, {p});
    std::vector<core_supports::raft::Foot> feet;
    for (const SupportTree& t : trees) feet.push_back({t.landing.base.x, t.landing.base.y, 1.1F});
    const Polygon outline = core_supports::raft::outline(feet, 2.0F, 1.0F + C30, RaftShape::Hull, small_model());
    const std::size_t n = outline.size();
    EXPECT_EQ(m.positions.size(), 4 * n + 2);
    EXPECT_EQ(m.triangles.size(), 8 * n);
    expect_closed_outward(m);
    // Floor at 0, slab top at T, crest at 2 T.
    float top = 0.0F;
    for (const Vec3& v : m.positions) top = std::max(top, v.z);
    EXPECT_EQ(top, 1.0F);
    EXPECT_EQ(m.positions[4 * n].z, 0.0F);
    EXPECT_EQ(m.positions[4 * n + 1].z, 0.5F);
}

TEST(MeshRaft, GridFrameAndBars) {
    // Rectangle +-11.1 around one foot of radius 1.1 with margin 10. The frame's inner
    // square is +-(11.1 - 1 - c); bars 1 wide, 3 apart, from the centre: 7 each way
    // (|3i| + 0.5 <= 9.81), each reaching 1 past the inner square.
    const Mesh m =
        raft_of({supports_test::plate_trunk(0, 0, 10)}, {raft_profile(RaftStyle::Grid, RaftShape::Rectangle, 10.0F)});
    EXPECT_EQ(m.positions.size(), 16U + 14U * 10U);
    EXPECT_EQ(m.triangles.size(), 32U + 14U * 16U);
    expect_closed_outward(m);

    const double c = C30;
    const double outer = 22.2;
    const double inner = outer - 2.0 * (1.0 + c);
    const double reach = inner / 2.0 + 1.0;
    float farthest = 0.0F;
    for (std::size_t i = 16; i < m.positions.size(); ++i) {
        farthest = std::max({farthest, std::fabs(m.positions[i].x), std::fabs(m.positions[i].y)});
    }
    EXPECT_NEAR(farthest, reach, 1e-4);
    // The frame (a chamfered slab less the inner prism) and fourteen bars, each its own solid.
    const double frame = square_frustum(outer, outer - 2.0 * c, 0.5) - inner * inner * 0.5;
    const double bar = 1.0 * (2.0 * reach) * 0.5;
    EXPECT_NEAR(supports_test::enclosed_volume(m), frame + 14.0 * bar, 1e-3);
}

TEST(MeshRaft, GridWithAHugeMarginStaysBounded) {
    for (const float margin : {1e30F, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(margin);
        const SupportProfile p = raft_profile(RaftStyle::Grid, RaftShape::Hull, margin);
        const Mesh m = raft_of({supports_test::plate_trunk(0, 0, 10)}, {p});
        const std::vector<core_supports::raft::Foot> feet{{0.0F, 0.0F, 1.1F}};
        const Polygon outline = core_supports::raft::outline(feet, margin, 1.0F + C30, RaftShape::Hull, small_model());
        // Whatever came out: a frame of four rings and at most 2 k + 1 bars of ten
        // vertices each way, k at most 4,096.
        EXPECT_LE(m.positions.size(), 4 * outline.size() + 10U * 2U * (2U * 4096U + 1U));
    }
}

TEST(MeshRaft, ConnectedDiscsJoinedAlongASpanningTree) {
    const SupportProfile p = raft_profile(RaftStyle::Connected, RaftShape::Hull, 2.0F);

    const Mesh one = raft_of({supports_test::plate_trunk(4, 5, 10)}, {p});
    EXPECT_EQ(one.positions.size(), 34U);
    EXPECT_EQ(one.triangles.size(), 64U);
    expect_closed_outward(one);
    // A 16-sided disc of radius 1.1 + 2, drawn in by c below.
    EXPECT_NEAR(one.positions[0].x, 4.0F + 3.1F, 1e-5);
    EXPECT_NEAR(one.positions[16].x, 4.0F + 3.1F - C30 / std::cos(std::numbers::pi_v<float> / 16.0F), 1e-4);

    struct Case {
        const char* what;
        std::vector<std::array<float, 2>> feet;
        std::vector<std::array<std::size_t, 2>> edges;  // (joined foot, joining foot) in join order
    };
    const std::vector<Case> cases = {
        {"nearest first", {{0, 0}, {10, 0}, {0, 3}, {10, 4}}, {{{0, 2}}, {{0, 1}}, {{1, 3}}}},
        {"equal distances join the lower index first",
         {{0, 0}, {5, 0}, {-5, 0}, {0, 5}},
         {{{0, 1}}, {{0, 2}}, {{0, 3}}}},
        // Foot 2 lies as far from foot 0 as from foot 1: it joins through foot 0,
        // the first joined foot to reach that distance.
        {"a tie between joined feet keeps the first",
         {{0, 0}, {4, 0}, {2, 5}, {20, 0}},
         {{{0, 1}}, {{0, 2}}, {{1, 3}}}},
        {"a chain", {{0, 0}, {30, 0}, {10, 0}, {20, 0}}, {{{0, 2}}, {{2, 3}}, {{3, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SupportTree> trees;
        for (const auto& f : c.feet) trees.push_back(supports_test::plate_trunk(f[0], f[1], 10));
        const Mesh m = raft_of(trees, {p});
        const std::size_t n = c.feet.size();
        ASSERT_EQ(m.positions.size(), 34 * n + 10 * (n - 1));
        ASSERT_EQ(m.triangles.size(), 64 * n + 16 * (n - 1));
        expect_closed_outward(m);
        for (std::size_t k = 0; k < c.edges.size(); ++k) {
            // A bar's top: a - w n, b - w n, b + w n, a + w n with w = 1.1.
            const std::size_t at = 34 * n + 10 * k;
            const Vec3 a = (m.positions[at] + m.positions[at + 3]) * 0.5F;
            const Vec3 b = (m.positions[at + 1] + m.positions[at + 2]) * 0.5F;
            const auto& fa = c.feet[c.edges[k][0]];
            const auto& fb = c.feet[c.edges[k][1]];
            EXPECT_NEAR(a.x, fa[0], 1e-5) << k;
            EXPECT_NEAR(a.y, fa[1], 1e-5) << k;
            EXPECT_NEAR(b.x, fb[0], 1e-5) << k;
            EXPECT_NEAR(b.y, fb[1], 1e-5) << k;
            EXPECT_NEAR(core_geometry::math::length(m.positions[at + 3] - m.positions[at]), 2.2F, 1e-5) << k;
        }
    }
}

}  // namespace
