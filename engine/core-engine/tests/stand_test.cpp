#include "core_engine/stand.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "engine_meshes.hpp"

namespace {

using core_engine::error::EngineError;
using core_engine::stand::held;
using core_engine::stand::Stand;
using core_engine::stand::stand_seated;
using core_engine::stand::stand_under;
using core_engine::stand::touched;
using core_geometry::math::Vec3;
using engine_test::box;
using engine_test::Mesh;
using engine_test::shared;
using engine_test::SharedMesh;
using printer_profiles::support::SupportProfile;

constexpr float LAYER_MM = 0.1F;

SupportProfile profile_with(bool raft, float thickness_mm = 0.5F, float z_lift_mm = 5.0F) {
    SupportProfile p = SupportProfile::medium();
    p.raft.enabled = raft;
    p.raft.thickness_mm = thickness_mm;
    p.z_lift_mm = z_lift_mm;
    return p;
}

float lowest_z(const Mesh& m) {
    float z = std::numeric_limits<float>::infinity();
    for (const Vec3& p : m.positions) z = std::min(z, p.z);
    return z;
}

float highest_z(const Mesh& m) {
    float z = -std::numeric_limits<float>::infinity();
    for (const Vec3& p : m.positions) z = std::max(z, p.z);
    return z;
}

// `moved` is `before` shifted up by `dz` (vertex by vertex, to float rounding),
// with the same faces.
void expect_shifted(const Mesh& moved, const Mesh& before, float dz) {
    ASSERT_EQ(moved.positions.size(), before.positions.size());
    EXPECT_EQ(moved.triangles, before.triangles);
    for (std::size_t i = 0; i < before.positions.size(); ++i) {
        EXPECT_EQ(moved.positions[i].x, before.positions[i].x);
        EXPECT_EQ(moved.positions[i].y, before.positions[i].y);
        EXPECT_NEAR(moved.positions[i].z, before.positions[i].z + dz, 1e-5F) << "vertex " << i;
    }
}

// A post standing on the plate with an arm reaching out of its top, the arm's
// underside the one overhang: two boxes that meet at x = 4.
Mesh post_and_arm() {
    Mesh m = box(0, 0, 0, 4, 4, 10);
    m.append(box(4, 0, 6, 12, 4, 10));
    return m;
}

// --- Lifting onto supports -------------------------------------------------------

struct UnderCase {
    const char* name;
    float bottom;      // lowest z of the model as handed in
    bool raft;
    float raise;       // expected lift
};

TEST(StandUnder, LiftsTheLowestPointToTheLiftOrLeavesAModelAboveIt) {
    const UnderCase cases[] = {
        {"on the plate, no raft: the lift is z_lift", 0.0F, false, 5.0F},
        {"on the plate, raft: z_lift plus the raft", 0.0F, true, 5.5F},
        {"under the plate", -2.0F, false, 7.0F},
        {"just under the lift", 4.75F, false, 0.25F},
        {"exactly at the lift", 5.0F, false, 0.0F},
        {"already above", 20.0F, true, 0.0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mesh model = box(0, 0, c.bottom, 6, 6, c.bottom + 3);
        const Mesh drill = box(10, 0, c.bottom + 1, 12, 2, c.bottom + 2);
        Mesh mesh = model;
        SharedMesh shell = shared(drill);
        const SharedMesh handed = shell;

        auto stood = stand_under(mesh, shell, profile_with(c.raft), LAYER_MM);
        ASSERT_TRUE(stood.has_value()) << stood.error().message();
        EXPECT_NEAR(stood->raise, c.raise, 1e-5F);
        expect_shifted(mesh, model, c.raise);
        expect_shifted(*shell, drill, c.raise);
        if (c.raise == 0.0F) {
            EXPECT_EQ(mesh, model);
            EXPECT_EQ(shell, handed) << "an unmoved shell keeps its handle";
        } else {
            EXPECT_NE(shell, handed) << "a lifted shell is a new shared mesh";
            EXPECT_EQ(*handed, drill) << "the caller's old shell is not changed";
        }

        // Both flat undersides float, so both are held (the shell is searched with the
        // model); contacts lie on them and the trees reach down to the plate.
        std::size_t under_model = 0;
        std::size_t under_shell = 0;
        for (const Vec3& p : stood->contacts) {
            const bool shell_side = p.x > 8.0F;
            EXPECT_NEAR(p.z, lowest_z(shell_side ? *shell : mesh), 0.11F);
            ++(shell_side ? under_shell : under_model);
        }
        EXPECT_GT(under_model, 0U);
        EXPECT_GT(under_shell, 0U);
        EXPECT_EQ(stood->normals.size(), stood->contacts.size());
        EXPECT_GT(stood->trees, 0U);
        // Every contact is in the open above the plate, so every one is carried, however
        // the trunks merge (a high model stands on one tree).
        EXPECT_EQ(stood->carried, stood->contacts.size());
        ASSERT_FALSE(stood->supports.positions.empty());
        EXPECT_NEAR(lowest_z(stood->supports), 0.0F, 1e-4F);
    }
}

TEST(StandUnder, WithoutAShellLiftsTheMeshAlone) {
    const Mesh model = box(0, 0, 0, 6, 6, 3);
    Mesh mesh = model;
    SharedMesh shell;
    auto stood = stand_under(mesh, shell, profile_with(false), LAYER_MM);
    ASSERT_TRUE(stood.has_value()) << stood.error().message();
    EXPECT_EQ(shell, nullptr);
    expect_shifted(mesh, model, 5.0F);
}

TEST(StandUnder, TheResultDoesNotDependOnTheThreadCount) {
    auto stand_on = [](int threads) {
        Mesh mesh = post_and_arm();
        mesh.append(box(20, 0, 3, 30, 8, 5));
        SharedMesh shell = shared(box(0, 6, 2, 2, 8, 4));
        tbb::task_arena arena(threads);
        auto stood = arena.execute([&] { return stand_under(mesh, shell, profile_with(true), LAYER_MM); });
        return std::make_tuple(std::move(stood).value(), mesh, *shell);
    };
    const auto one = stand_on(1);
    EXPECT_FALSE(std::get<0>(one).supports.triangles.empty());
    EXPECT_EQ(stand_on(4), one);
}

// --- Seated on the plate ---------------------------------------------------------

TEST(StandSeated, WithARaftAndNoOverhangNothingMovesAndNothingIsGrown) {
    const Mesh model = box(0, 0, 0, 6, 6, 3);
    const Mesh drill = box(10, 0, 0, 12, 2, 2);
    Mesh mesh = model;
    SharedMesh shell = shared(drill);
    const SharedMesh handed = shell;

    auto stood = stand_seated(mesh, shell, profile_with(true, 0.5F), LAYER_MM);
    ASSERT_TRUE(stood.has_value()) << stood.error().message();
    EXPECT_EQ(stood->raise, 0.0F);
    EXPECT_TRUE(stood->contacts.empty());
    EXPECT_TRUE(stood->normals.empty());
    EXPECT_TRUE(stood->supports.positions.empty());
    EXPECT_TRUE(stood->supports.triangles.empty());
    EXPECT_EQ(stood->trees, 0U);
    EXPECT_EQ(stood->carried, 0U);
    EXPECT_EQ(mesh, model);
    EXPECT_EQ(shell, handed);
    EXPECT_EQ(lowest_z(mesh), 0.0F);
}

TEST(StandSeated, WithARaftAndAnOverhangEverythingRisesByTheRaft) {
    constexpr float RAFT_MM = 0.75F;
    const SupportProfile profile = profile_with(true, RAFT_MM);
    const Mesh model = post_and_arm();
    const Mesh drill = box(0, 6, 0, 2, 8, 2);

    // The contacts as the unlifted model gives them: seated means found at lift 0.
    Mesh probe = model;
    SharedMesh probe_shell = shared(drill);
    auto found = touched(probe, probe_shell, profile, LAYER_MM, 0.0F);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    ASSERT_FALSE(found->contacts.empty()) << "the arm's underside needs supports";
    EXPECT_EQ(found->raise, 0.0F);
    EXPECT_EQ(probe, model);

    Mesh mesh = model;
    SharedMesh shell = shared(drill);
    auto stood = stand_seated(mesh, shell, profile, LAYER_MM);
    ASSERT_TRUE(stood.has_value()) << stood.error().message();

    EXPECT_NEAR(stood->raise, RAFT_MM, 1e-6F);
    expect_shifted(mesh, model, RAFT_MM);
    expect_shifted(*shell, drill, RAFT_MM);
    ASSERT_EQ(stood->contacts.size(), found->contacts.size());
    for (std::size_t i = 0; i < found->contacts.size(); ++i) {
        const Vec3 before = found->contacts[i];
        const Vec3 after = stood->contacts[i];
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(after.z, before.z + RAFT_MM);
        // Every contact lies under the arm, lifted with it.
        EXPECT_GE(after.x, 4.0F - 1e-4F);
        EXPECT_NEAR(after.z, 6.0F + RAFT_MM, 0.11F);
    }

    // The trees stand on the raft on the plate and reach up to the lifted arm.
    EXPECT_GT(stood->trees, 0U);
    EXPECT_GT(stood->carried, 0U);
    ASSERT_FALSE(stood->supports.positions.empty());
    EXPECT_NEAR(lowest_z(stood->supports), 0.0F, 1e-4F);
    EXPECT_GT(highest_z(stood->supports), 6.0F + RAFT_MM - 0.5F);
}

TEST(StandSeated, WithoutARaftAnOverhangIsHeldWhereItIs) {
    const Mesh model = post_and_arm();
    Mesh mesh = model;
    SharedMesh shell;
    auto stood = stand_seated(mesh, shell, profile_with(false), LAYER_MM);
    ASSERT_TRUE(stood.has_value()) << stood.error().message();
    EXPECT_EQ(stood->raise, 0.0F);
    EXPECT_EQ(mesh, model);
    ASSERT_FALSE(stood->contacts.empty());
    for (const Vec3& p : stood->contacts) EXPECT_NEAR(p.z, 6.0F, 0.11F);
    EXPECT_GT(stood->trees, 0U);
}

// --- The contact search runs to the end ------------------------------------------

TEST(StandContacts, TheHookNeverStopsTheSearch) {
    for (const std::size_t layer : {std::size_t{0}, std::size_t{1}, std::size_t{299},
                                    std::numeric_limits<std::size_t>::max()}) {
        EXPECT_TRUE(core_engine::stand::contacts_under(layer)) << layer;
    }
}

TEST(StandContacts, AnIslandInTheTopLayersIsFound) {
    // A tall post and, beside it, a thin slab floating in its last millimetre: only a
    // search that reaches the top layers finds the slab's underside.
    Mesh mesh = box(0, 0, 0, 4, 4, 30);
    mesh.append(box(8, 0, 29, 12, 4, 30));
    SharedMesh shell;
    auto stood = stand_seated(mesh, shell, profile_with(false), LAYER_MM);
    ASSERT_TRUE(stood.has_value()) << stood.error().message();
    const bool under_slab = std::any_of(stood->contacts.begin(), stood->contacts.end(), [](const Vec3& p) {
        return p.x >= 8.0F - 1e-4F && std::abs(p.z - 29.0F) < 0.11F;
    });
    EXPECT_TRUE(under_slab);
}

// --- Growing and meshing ---------------------------------------------------------

TEST(StandHeld, AContactNoTreeReachesStaysUncarried) {
    // A wide slab floating 5 mm up; one contact under it (it stands on the plate)
    // and one above it in the open, whose column comes down on the slab's top.
    // Whether it may stand there decides whether it is carried.
    const Mesh slab = box(0, 0, 5, 60, 60, 7);
    const std::vector<Vec3> contacts{{30, 30, 5}, {30, 30, 20}};
    struct Case {
        bool land_on_model;
        std::size_t carried;
    };
    for (const Case c : {Case{true, 2}, Case{false, 1}}) {
        SCOPED_TRACE(c.land_on_model ? "may land on the model" : "may not land on the model");
        SupportProfile profile = profile_with(false);
        profile.land_on_model = c.land_on_model;
        const Stand stood = held(slab, contacts, profile, 1.5F);
        EXPECT_EQ(stood.carried, c.carried);
        EXPECT_EQ(stood.contacts, contacts);
        EXPECT_EQ(stood.raise, 1.5F);
        EXPECT_FALSE(stood.supports.triangles.empty());
    }
}

TEST(StandHeld, NormalsAreTheNearestTrianglesByVertexOrder) {
    Mesh m;
    m.positions = {
        // a downward face near the origin
        {0, 0, 10}, {0, 4, 10}, {4, 0, 10},
        // the same face wound the other way, far off
        {40, 0, 10}, {44, 0, 10}, {40, 4, 10},
        // a tilted face: edges (3, 0, 0) and (0, 4, 3), normal (0, -0.6, 0.8)
        {80, 0, 10}, {83, 0, 10}, {80, 4, 13},
        // a face without area: three points on one line
        {120, 0, 10}, {121, 0, 10}, {122, 0, 10},
    };
    m.triangles = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}};
    const std::vector<Vec3> contacts{{1, 1, 10}, {41, 1, 10}, {81, 1, 11}, {121, 0, 10}};
    const Stand stood = held(m, contacts, profile_with(false), 0.0F);
    ASSERT_EQ(stood.normals.size(), 4U);
    EXPECT_EQ(stood.normals[0], (Vec3{0, 0, -1}));
    EXPECT_EQ(stood.normals[1], (Vec3{0, 0, 1}));
    EXPECT_NEAR(stood.normals[2].x, 0.0F, 1e-6F);
    EXPECT_NEAR(stood.normals[2].y, -0.6F, 1e-6F);
    EXPECT_NEAR(stood.normals[2].z, 0.8F, 1e-6F);
    EXPECT_EQ(stood.normals[3], (Vec3{0, 0, 0}));
}

TEST(StandHeld, WithoutFacesEveryNormalIsZero) {
    Mesh m;
    m.positions = {{0, 0, 5}};
    const std::vector<Vec3> contacts{{0, 0, 5}, {3, 3, 8}};
    const Stand stood = held(m, contacts, profile_with(false), 0.0F);
    EXPECT_EQ(stood.normals, (std::vector<Vec3>{{0, 0, 0}, {0, 0, 0}}));
}

TEST(StandHeld, NoContactsGrowNothing) {
    const Stand stood = held(box(0, 0, 5, 4, 4, 8), {}, profile_with(true), 5.5F);
    Stand nothing;
    nothing.raise = 5.5F;
    EXPECT_EQ(stood, nothing);
}

// --- Errors ----------------------------------------------------------------------

TEST(StandErrors, AnEmptyMeshIsAnEmptyPlateAndNothingMoves) {
    using StandFn = decltype(&stand_under);
    for (const StandFn stand : {&stand_under, &stand_seated}) {
        Mesh mesh;
        const SharedMesh drill = shared(box(0, 0, 0, 1, 1, 1));
        SharedMesh shell = drill;
        auto stood = stand(mesh, shell, profile_with(true), LAYER_MM);
        ASSERT_FALSE(stood.has_value());
        EXPECT_NE(stood.error().get<EngineError::EmptyPlate>(), nullptr);
        EXPECT_EQ(stood.error().message(), "nothing on the plate to slice");
        EXPECT_EQ(shell, drill);
        EXPECT_TRUE(mesh.positions.empty());
    }
}

TEST(StandErrors, ASlicingFailureIsASupportsErrorWithItsSource) {
    Mesh faceless;
    faceless.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
    struct Case {
        const char* name;
        Mesh mesh;
        float layer;
    };
    const Case cases[] = {
        {"zero layer height", box(0, 0, 0, 4, 4, 4), 0.0F},
        {"negative layer height", box(0, 0, 0, 4, 4, 4), -0.1F},
        {"vertices without faces", faceless, LAYER_MM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = c.mesh;
        SharedMesh shell;
        auto stood = stand_under(mesh, shell, profile_with(false), c.layer);
        ASSERT_FALSE(stood.has_value());
        ASSERT_NE(stood.error().get<EngineError::Supports>(), nullptr) << stood.error().debug();
        EXPECT_EQ(stood.error().message(), "cannot slice the model to work out where it needs supports");
        EXPECT_NE(stood.error().source(), nullptr);
    }
}

}  // namespace
