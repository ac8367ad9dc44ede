#include "core_geometry/validate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/testing.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::validate::center_of_mass;
using core_geometry::validate::diagnose;
using core_geometry::validate::duplicate_faces;
using core_geometry::validate::MeshDiagnostics;

constexpr std::uint32_t CORRUPT = std::numeric_limits<std::uint32_t>::max();

// The unit tetrahedron at the origin, wound outward.
Mesh tetrahedron() {
    return Mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
}

// The box [lo, hi], twelve faces wound outward. Vertex i has x from bit 0, y from bit
// 1, z from bit 2.
Mesh box(Vec3 lo, Vec3 hi) {
    Mesh m;
    for (std::uint32_t i = 0; i < 8; ++i) {
        m.positions.push_back({(i & 1) != 0 ? hi.x : lo.x, (i & 2) != 0 ? hi.y : lo.y, (i & 4) != 0 ? hi.z : lo.z});
    }
    m.triangles = {{0, 4, 6}, {0, 6, 2}, {0, 1, 5}, {0, 5, 4}, {0, 2, 3}, {0, 3, 1},
                   {1, 3, 7}, {1, 7, 5}, {2, 6, 7}, {2, 7, 3}, {4, 5, 7}, {4, 7, 6}};
    return m;
}

void reverse(Triangle& t) { std::swap(t[1], t[2]); }

MeshDiagnostics counts(std::uint64_t boundary, std::uint64_t non_manifold, std::uint64_t unbalanced,
                       std::uint64_t shells, std::int64_t euler, MeshDiagnostics base) {
    base.boundary_edges = boundary;
    base.non_manifold_edges = non_manifold;
    base.unbalanced_edges = unbalanced;
    base.shells = shells;
    base.euler_characteristic = euler;
    return base;
}

TEST(Diagnose, EmptyMeshIsAllZero) { EXPECT_EQ(diagnose(Mesh{}), MeshDiagnostics{}); }

TEST(Diagnose, OneTriangle) {
    const Mesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    EXPECT_EQ(diagnose(m), (MeshDiagnostics{3, 1, 0, 0, 0, 3, 0, 3, 1, 1}));
}

TEST(Diagnose, ClosedBrokenAndDoubledTetrahedra) {
    const Mesh closed = tetrahedron();
    const MeshDiagnostics base{4, 4, 0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(diagnose(closed), base);

    Mesh one_reversed = closed;
    reverse(one_reversed.triangles[3]);
    EXPECT_EQ(diagnose(one_reversed), counts(0, 0, 3, 1, 2, base));

    Mesh open = closed;
    open.triangles.pop_back();
    EXPECT_EQ(diagnose(open), (MeshDiagnostics{4, 3, 0, 0, 0, 3, 0, 3, 1, 1}));

    Mesh two = closed;
    Mesh moved = closed;
    for (Vec3& p : moved.positions) p.x += 5.0F;
    two.append(moved);
    EXPECT_EQ(diagnose(two), (MeshDiagnostics{8, 8, 0, 0, 0, 0, 0, 0, 2, 4}));

    // A fin on edge (1, 2): three uses there, and the fin's two open edges.
    Mesh fin = closed;
    fin.positions.push_back({1, 1, 1});
    fin.triangles.push_back({1, 2, 4});
    EXPECT_EQ(diagnose(fin), (MeshDiagnostics{5, 5, 0, 0, 0, 2, 1, 3, 1, 2}));
}

TEST(Diagnose, DegenerateUsesMakeUpTheBalanceAndWhatIsLeftMustPairOff) {
    // Face 0 is a proper triangle; face 1 = (1, 0, 3) has vertex 3 on the segment
    // from 0 to 1, so it is degenerate. Edge (0, 1): one forward use, one degenerate
    // use -> balanced. Edges (0, 3) and (1, 3): one degenerate use each -> 1 left over,
    // odd -> unbalanced. Edges (1, 2) and (0, 2): unbalanced boundary edges.
    const Mesh m{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}}, {{0, 1, 2}, {1, 0, 3}}};
    EXPECT_EQ(diagnose(m), (MeshDiagnostics{4, 2, 1, 0, 0, 4, 0, 4, 1, 1}));

    // A second copy of the sliver: on (0, 3) and (1, 3) the two degenerate uses pair
    // off; on (0, 1) one of them makes up the difference and the other is left over.
    Mesh twice = m;
    twice.triangles.push_back({1, 0, 3});
    EXPECT_EQ(diagnose(twice), (MeshDiagnostics{4, 3, 2, 1, 0, 2, 1, 3, 1, 2}));
}

TEST(Diagnose, DegenerateFaces) {
    const Vec3 o{0, 0, 0};
    struct Case {
        const char* name;
        Mesh mesh;
        std::uint64_t degenerate;
    };
    const Case cases[] = {
        {"repeated index", Mesh{{o, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}}}, 1},
        {"distinct points on one line", Mesh{{o, {1, 1, 1}, {3, 3, 3}}, {{0, 1, 2}}}, 1},
        {"cross product underflows", Mesh{{o, {1e-30F, 0, 0}, {0, 1e-30F, 0}}, {{0, 1, 2}}}, 1},
        {"index equal to the vertex count", Mesh{{o, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}}, 1},
        {"squared length underflows", Mesh{{o, {1e-12F, 0, 0}, {0, 1e-12F, 0}}, {{0, 1, 2}}}, 1},
        {"tiny but representable", Mesh{{o, {1e-9F, 0, 0}, {0, 1e-9F, 0}}, {{0, 1, 2}}}, 0},
        {"NaN is not degenerate", Mesh{{o, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
         0},
    };
    for (const Case& c : cases) EXPECT_EQ(diagnose(c.mesh).degenerate_faces, c.degenerate) << c.name;
}

TEST(Diagnose, OddFacesStillCountInEdgesAndShells) {
    // A face with a repeated index joins the tetrahedron through edge (1, 2); its
    // self-edge (1, 1) counts as an edge of its own.
    Mesh repeated = tetrahedron();
    repeated.triangles.push_back({1, 2, 1});
    const MeshDiagnostics r = diagnose(repeated);
    EXPECT_EQ(r.degenerate_faces, 1U);
    EXPECT_EQ(r.shells, 1U);
    EXPECT_EQ(r.non_manifold_edges, 1U);  // (1, 2): three faces, four uses
    EXPECT_EQ(r.boundary_edges, 1U);      // (1, 1)
    EXPECT_EQ(r.unbalanced_edges, 1U);    // (1, 1): one degenerate use left over
    EXPECT_EQ(r.euler_characteristic, 4 - 7 + 5);

    // An index equal to the vertex count (or far past it) is no used vertex.
    Mesh out_of_range{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 4}, {1, 2, CORRUPT}}};
    const MeshDiagnostics o = diagnose(out_of_range);
    EXPECT_EQ(o, (MeshDiagnostics{4, 2, 2, 0, 1, 6, 0, 6, 2, 2 + 3 - 6}));
}

TEST(Diagnose, UnreferencedVertices) {
    Mesh m = tetrahedron();
    m.positions.push_back({9, 9, 9});
    m.positions.push_back({8, 8, 8});
    const MeshDiagnostics d = diagnose(m);
    EXPECT_EQ(d.unreferenced_vertices, 2U);
    EXPECT_EQ(d.euler_characteristic, 2);  // only used vertices count
}

TEST(Diagnose, DoesNotDependOnTheThreadCount) {
    std::mt19937 rng(5);
    Mesh m;
    for (int i = 0; i < 400; ++i) {
        Mesh b = box({static_cast<float>(i % 20) * 3, static_cast<float>(i / 20) * 3, 0},
                     {static_cast<float>(i % 20) * 3 + 1, static_cast<float>(i / 20) * 3 + 2, 1});
        for (Triangle& t : b.triangles) {
            if (rng() % 7 == 0) reverse(t);
        }
        if (i % 9 == 0) b.triangles.pop_back();
        if (i % 11 == 0) b.triangles.push_back(b.triangles[3]);
        m.append(b);
    }
    std::uniform_int_distribution<std::uint32_t> any(0, static_cast<std::uint32_t>(m.positions.size() + 3));
    for (int i = 0; i < 3000; ++i) m.triangles.push_back({any(rng), any(rng), any(rng)});
    m.triangles.push_back({CORRUPT, 0, 1});

    const auto [one, many] = core_base::testing::in_one_and_many([&] { return diagnose(m); });
    EXPECT_EQ(one, many);
    EXPECT_GT(one.shells, 1U);
    EXPECT_GT(one.duplicate_faces, 0U);
}

TEST(Diagnose, LargeMeshCountsEveryEdgeAndShellOnceInOneAndManyThreads) {
    // 6000 boxes, every ninth open by one face: enough edge uses to be counted in
    // many stretches at once.
    Mesh m;
    std::uint64_t open = 0;
    for (int i = 0; i < 6000; ++i) {
        const auto x = static_cast<float>(i % 100) * 3;
        const auto y = static_cast<float>(i / 100) * 3;
        Mesh b = box({x, y, 0}, {x + 1, y + 1, 1});
        if (i % 9 == 0) {
            b.triangles.pop_back();
            ++open;
        }
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        m.positions.insert(m.positions.end(), b.positions.begin(), b.positions.end());
        for (const Triangle& t : b.triangles) m.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return diagnose(m); });
    const auto faces = static_cast<std::uint64_t>(m.triangles.size());
    const MeshDiagnostics expected{48000, faces, 0, 0, 0, 3 * open, 0, 3 * open, 6000, 2 * 6000 - static_cast<std::int64_t>(open)};
    EXPECT_EQ(one, expected);
    EXPECT_EQ(many, expected);
}

TEST(DuplicateFaces, WindingsCancelAndTheMajorityKeepsItsFirstFace) {
    struct Case {
        std::vector<Triangle> faces;
        std::vector<std::size_t> reported;
    };
    const Case cases[] = {
        {{{0, 1, 2}, {1, 2, 0}}, {1}},                        // a rotation repeats the face
        {{{0, 1, 2}, {0, 2, 1}}, {0, 1}},                     // opposite windings cancel
        {{{0, 1, 2}, {2, 0, 1}, {2, 1, 0}}, {1, 2}},          // the first stays
        {{{0, 2, 1}, {0, 1, 2}, {1, 2, 0}}, {0, 2}},          // the majority's first, not the list's first
        {{{0, 2, 1}, {1, 0, 2}, {0, 1, 2}}, {1, 2}},          // majority against the ascending order
        {{{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {2, 1, 0}}, {0, 1, 2, 3}},
        {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}, {1, 2}},          // two equal indices: one winding
        {{{0, 1, 2}, {3, 4, 5}, {0, 1, 3}}, {}},
        {{{CORRUPT, 0, 1}, {1, CORRUPT, 0}, {4, 1, 0}}, {1}}, // out-of-range indices group like others
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(duplicate_faces(c.faces), c.reported);
        EXPECT_EQ(duplicate_faces(c.faces, 3), c.reported);
        EXPECT_EQ(diagnose(Mesh{std::vector<Vec3>(6), c.faces}).duplicate_faces, c.reported.size());
    }
}

TEST(DuplicateFaces, DoNotDependOnTheThreadCountOrTheTableBound) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<std::uint32_t> any(0, 300);
    std::vector<Triangle> faces;
    for (int i = 0; i < 40000; ++i) {
        Triangle t{any(rng), any(rng), any(rng)};
        if (i % 50 == 0) t[0] = CORRUPT - static_cast<std::uint32_t>(i % 3);
        faces.push_back(t);
        if (i % 3 == 0) faces.push_back({t[1], t[2], t[0]});
        if (i % 4 == 0) faces.push_back({t[0], t[2], t[1]});
    }
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return duplicate_faces(faces); });
    EXPECT_EQ(one, many);
    EXPECT_EQ(duplicate_faces(faces, 0), one);
    EXPECT_EQ(duplicate_faces(faces, 301), one);
    EXPECT_GT(one.size(), 10000U);
    EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
}

TEST(CenterOfMass, BoxIsItsCentreWithEitherWinding) {
    // Placed off the origin so that the origin tetrahedra do not cancel trivially.
    Mesh m = box({1, 2, -1}, {3, 6, 0});
    EXPECT_EQ(center_of_mass(m), (Vec3{2, 4, -0.5F}));
    for (Triangle& t : m.triangles) reverse(t);
    EXPECT_EQ(center_of_mass(m), (Vec3{2, 4, -0.5F}));
}

TEST(CenterOfMass, TwoBoxesWeighByVolume) {
    // A 1 x 1 x 1 cube at [0, 1]^3 and a 3 x 1 x 1 box at [2, 5] x [0, 1] x [0, 1]:
    // x = (1 * 0.5 + 3 * 3.5) / 4 = 2.75.
    Mesh m = box({0, 0, 0}, {1, 1, 1});
    m.append(box({2, 0, 0}, {5, 1, 1}));
    EXPECT_EQ(center_of_mass(m), (Vec3{2.75F, 0.5F, 0.5F}));
}

TEST(CenterOfMass, OpenSurfacesAndFallbacks) {
    EXPECT_EQ(center_of_mass(Mesh{}), std::nullopt);
    EXPECT_EQ(center_of_mass(Mesh{{}, {{0, 1, 2}}}), std::nullopt);

    // Positions without faces: the box centre.
    EXPECT_EQ(center_of_mass(Mesh{{{0, 0, 0}, {2, 4, 6}}, {}}), (Vec3{1, 2, 3}));

    // The unit square at z = 1 forms a pyramid with the origin: its centroid.
    const Mesh lid{{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {{0, 1, 2}, {0, 2, 3}}};
    EXPECT_EQ(center_of_mass(lid), (Vec3{0.375F, 0.375F, 0.75F}));

    // A square in z = 0: every tetrahedron vanishes. An unused vertex still widens
    // the box.
    Mesh flat{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    EXPECT_EQ(center_of_mass(flat), (Vec3{0.5F, 0.5F, 0}));
    flat.positions.push_back({3, 5, 7});
    EXPECT_EQ(center_of_mass(flat), (Vec3{1.5F, 2.5F, 3.5F}));
}

TEST(CenterOfMass, FacesWithOutOfRangeIndicesAreSkipped) {
    Mesh m = box({1, 2, -1}, {3, 6, 0});
    m.triangles.push_back({0, 1, 8});
    m.triangles.push_back({CORRUPT, 7, 6});
    EXPECT_EQ(center_of_mass(m), (Vec3{2, 4, -0.5F}));
}

TEST(CenterOfMass, VolumeAtMostAMillionthOfTheBoxFallsBack) {
    // A thin sliver of volume far below a millionth of its box: the box centre, not
    // the noisy ratio of two tiny sums.
    Mesh m = tetrahedron();
    for (Vec3& p : m.positions) p.z *= 1e-9F;
    m.positions.push_back({1000, 1000, 1000});
    EXPECT_EQ(center_of_mass(m), (Vec3{500, 500, 500}));
}

// ---- JSON form ----

TEST(DiagnosticsJson, WritesTheTenKeysInOrderAndReadsThemBack) {
    const MeshDiagnostics d{8, 12, 1, 2, 3, 4, 5, 6, 7, -9};
    const std::string text = core_geometry::validate::to_json(d);
    EXPECT_EQ(text,
              R"({"vertices":8,"faces":12,"degenerate_faces":1,"duplicate_faces":2,"unreferenced_vertices":3,)"
              R"("boundary_edges":4,"non_manifold_edges":5,"unbalanced_edges":6,"shells":7,)"
              R"("euler_characteristic":-9})");
    EXPECT_EQ(core_geometry::validate::from_json(text), d);
    EXPECT_EQ(core_geometry::validate::from_json(core_geometry::validate::to_json(d, core_base::json::Layout::Pretty)),
              d);
    EXPECT_EQ(core_geometry::validate::from_json_value(core_geometry::validate::to_json_value(d)), d);
    EXPECT_EQ(core_base::json::to_string(core_geometry::validate::to_json_value(d)), text);

    const MeshDiagnostics extremes{std::numeric_limits<std::uint64_t>::max(), 0, 0, 0, 0, 0, 0, 0, 0,
                                   std::numeric_limits<std::int64_t>::min()};
    EXPECT_EQ(core_geometry::validate::from_json(core_geometry::validate::to_json(extremes)), extremes);
}

TEST(DiagnosticsJson, ReadsTheArrayFormAndSkipsUnknownKeys) {
    EXPECT_EQ(core_geometry::validate::from_json("[8,12,1,2,3,4,5,6,7,-9]"),
              (MeshDiagnostics{8, 12, 1, 2, 3, 4, 5, 6, 7, -9}));
    EXPECT_EQ(core_geometry::validate::from_json(
                  R"({"note":{"a":[1]},"vertices":1,"faces":2,"degenerate_faces":0,"duplicate_faces":0,)"
                  R"("unreferenced_vertices":0,"boundary_edges":0,"non_manifold_edges":0,"unbalanced_edges":0,)"
                  R"("shells":1,"euler_characteristic":2})"),
              (MeshDiagnostics{1, 2, 0, 0, 0, 0, 0, 0, 1, 2}));
}

TEST(DiagnosticsJson, Refusals) {
    const std::string all = R"("vertices":1,"faces":2,"degenerate_faces":0,"duplicate_faces":0,)"
                            R"("unreferenced_vertices":0,"boundary_edges":0,"non_manifold_edges":0,)"
                            R"("unbalanced_edges":0,"euler_characteristic":2)";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{" + all + "}", "missing field `shells`"},
        {"{" + all + R"(,"shells":1,"faces":3})", "duplicate field `faces`"},
        {"[1,2,3,4,5,6,7,8,9]", "invalid length 9, expected struct MeshDiagnostics with 10 elements"},
        {"[1,2,3,4,5,6,7,8,9,10,11]", "invalid length 11"},
        {"{" + all + R"(,"shells":-1})", "-1"},
        {"{" + all + R"(,"shells":1.5})", "1.5"},
        {R"("diagnostics")", "expected struct MeshDiagnostics"},
    };
    for (const Case& c : cases) {
        const auto r = core_geometry::validate::from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    }
}

}  // namespace
