#include "core_geometry/topology.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core_base/testing.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::topology::Adjacency;
using core_geometry::topology::Components;
using core_geometry::topology::edge_uses;
using core_geometry::topology::EdgeUse;
using core_geometry::topology::Labels;

constexpr std::uint32_t CORRUPT = std::numeric_limits<std::uint32_t>::max();

Mesh mesh_of(std::uint32_t vertices, std::vector<Triangle> faces) {
    Mesh m;
    m.positions.resize(vertices);
    m.triangles = std::move(faces);
    return m;
}

// The uses written out face by face and sorted by comparison: the definition itself.
std::vector<EdgeUse> naive_uses(const std::vector<Triangle>& faces) {
    std::vector<EdgeUse> out;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (std::size_t e = 0; e < 3; ++e) {
            const std::uint32_t a = faces[f][e];
            const std::uint32_t b = faces[f][(e + 1) % 3];
            out.push_back(EdgeUse{std::min(a, b), std::max(a, b), static_cast<std::uint32_t>(f), a < b});
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Faces with every kind of trouble: shared and non-manifold edges, a vertex used by
// hundreds of faces (a bucket far above the insertion-sort size), repeated indices,
// and indices at and far past the position count.
std::vector<Triangle> awkward_faces(std::uint32_t vertices, std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::uint32_t> any(0, vertices - 1);
    std::uniform_int_distribution<std::uint32_t> near(0, 40);
    std::vector<Triangle> faces;
    faces.reserve(count);
    for (std::size_t f = 0; f < count; ++f) {
        const std::uint32_t a = any(rng);
        Triangle t{a, std::min(vertices - 1, a + near(rng)), std::min(vertices - 1, a + 1 + near(rng))};
        switch (f % 97) {
            case 0: t[1] = 0; break;                      // the hub vertex 0
            case 1: t[2] = t[0]; break;                   // repeated index
            case 2: t[0] = CORRUPT; break;                // damaged file
            case 3: t[1] = vertices + near(rng); break;   // just past the positions
            case 4: t = {CORRUPT, CORRUPT, CORRUPT - 1}; break;
            default: break;
        }
        if (f % 5 == 0) std::swap(t[1], t[2]);
        faces.push_back(t);
    }
    for (std::uint32_t k = 0; k < 300; ++k) faces.push_back({0, 1 + k % 50, 2 + k % 50});
    return faces;
}

TEST(EdgeUses, EmptyMeshHasNoUsesNoNeighbours) {
    EXPECT_TRUE(edge_uses(std::vector<Triangle>{}).empty());
    const Adjacency adj = Adjacency::of(Mesh{});
    EXPECT_EQ(adj.offsets, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(adj.adjacent.empty());
    EXPECT_TRUE(adj.neighbours(0).empty());
    EXPECT_TRUE(adj.neighbours(7).empty());
}

TEST(EdgeUses, OneTriangleEitherWinding) {
    EXPECT_EQ(edge_uses(std::vector<Triangle>{{0, 1, 2}}),
              (std::vector<EdgeUse>{{0, 1, 0, true}, {0, 2, 0, false}, {1, 2, 0, true}}));
    EXPECT_EQ(edge_uses(std::vector<Triangle>{{2, 1, 0}}),
              (std::vector<EdgeUse>{{0, 1, 0, false}, {0, 2, 0, true}, {1, 2, 0, false}}));
    const Adjacency adj = Adjacency::of(mesh_of(3, {{0, 1, 2}}));
    EXPECT_EQ(adj.offsets, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_TRUE(adj.neighbours(0).empty());
}

TEST(EdgeUses, FaceWithARepeatedIndex) {
    // (a, b, a) with a < b: a self-edge, and its other edge once each way.
    EXPECT_EQ(edge_uses(std::vector<Triangle>{{3, 5, 3}}),
              (std::vector<EdgeUse>{{3, 3, 0, false}, {3, 5, 0, false}, {3, 5, 0, true}}));
}

TEST(EdgeUses, MatchTheDefinitionWhateverTheTableBoundAndThreadCount) {
    constexpr std::uint32_t V = 20000;
    const std::vector<Triangle> faces = awkward_faces(V, 60000, 7);
    const std::vector<EdgeUse> expected = naive_uses(faces);
    ASSERT_EQ(expected.size(), faces.size() * 3);

    // The position count only bounds the counting table: none, all or some of the
    // indices counted directly, the rest sorted in the overflow bucket.
    for (std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{V / 2}, std::size_t{V},
                              std::size_t{V + 10}, std::size_t{V} * 4}) {
        const auto [one, many] =
            core_base::testing::in_one_and_many([&] { return edge_uses(faces, bound); });
        EXPECT_EQ(one, expected) << "bound " << bound;
        EXPECT_EQ(many, expected) << "bound " << bound;
    }
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return edge_uses(faces); });
    EXPECT_EQ(one, expected);
    EXPECT_EQ(many, expected);
}

TEST(EdgeUses, CorruptIndexDoesNotSizeTheTable) {
    // Sized by the largest index this would be a table of 2^32 counters.
    const std::vector<Triangle> faces{{0, 1, 2}, {CORRUPT, 2, 1}, {CORRUPT - 1, CORRUPT, 0}};
    const std::vector<EdgeUse> expected{
        {0, 1, 0, true},        {0, 2, 0, false},       {0, CORRUPT - 1, 2, true},
        {0, CORRUPT, 2, false}, {1, 2, 0, true},        {1, 2, 1, false},
        {1, CORRUPT, 1, true},  {2, CORRUPT, 1, false}, {CORRUPT - 1, CORRUPT, 2, true},
    };
    EXPECT_EQ(edge_uses(faces), expected);
    EXPECT_EQ(edge_uses(mesh_of(3, faces)), expected);
}

TEST(SortRuns, SortsEachBucketAndLeavesTheBoundariesAlone) {
    // Buckets of 0, 1, 3, 21 (above the insertion-sort size) and 70000 items (above
    // the serial-sort size), across more than one batch of buckets.
    std::vector<std::size_t> starts{0};
    std::vector<int> items;
    std::mt19937 rng(3);
    for (std::size_t bucket = 0; bucket < 9000; ++bucket) {
        const std::size_t sizes[] = {0, 1, 3, 21, 2};
        const std::size_t size = bucket == 4500 ? 70000 : sizes[bucket % 5];
        for (std::size_t i = 0; i < size; ++i) items.push_back(static_cast<int>(bucket * 10000 + rng() % 9999));
        starts.push_back(items.size());
    }
    std::vector<int> expected = items;
    std::sort(expected.begin(), expected.end());  // buckets already stand in order
    core_base::testing::in_arena(core_base::testing::many_threads(), [&] {
        core_geometry::topology::sort_runs(std::span<int>(items), std::span<const std::size_t>(starts));
    });
    EXPECT_EQ(items, expected);
}

TEST(Adjacency, TwoTrianglesSharingAnEdgeListEachOtherOnce) {
    const Adjacency adj = Adjacency::of(mesh_of(4, {{0, 1, 2}, {2, 1, 3}}));
    EXPECT_EQ(adj.offsets, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(adj.adjacent, (std::vector<std::uint32_t>{1, 0}));
    ASSERT_EQ(adj.neighbours(1).size(), 1U);
    EXPECT_EQ(adj.neighbours(1)[0], 0U);
    EXPECT_TRUE(adj.neighbours(2).empty());
}

TEST(Adjacency, TetrahedronListsNeighboursInEdgeKeyOrder) {
    // Face 0 = (1, 2, 3) meets face 3 on edge (1, 2), face 1 on (1, 3), face 2 on
    // (2, 3): edge-key order, not face order.
    const Adjacency adj = Adjacency::of(mesh_of(4, {{1, 2, 3}, {0, 1, 3}, {0, 3, 2}, {0, 2, 1}}));
    EXPECT_EQ(adj.offsets, (std::vector<std::uint32_t>{0, 3, 6, 9, 12}));
    EXPECT_EQ(adj.adjacent, (std::vector<std::uint32_t>{3, 1, 2, 3, 2, 0, 3, 1, 0, 1, 2, 0}));
}

TEST(Adjacency, ThreeFacesOnOneEdgeEachListTheOtherTwo) {
    const Adjacency adj = Adjacency::of(mesh_of(5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}));
    EXPECT_EQ(adj.adjacent, (std::vector<std::uint32_t>{1, 2, 0, 2, 0, 1}));
    EXPECT_EQ(adj.offsets, (std::vector<std::uint32_t>{0, 2, 4, 6}));
}

TEST(Adjacency, FaceUsingAnEdgeTwiceListsItsNeighbourTwiceAndNeverItself) {
    // Face 0 = (1, 3, 1) uses edge (1, 3) both ways; face 1 shares that edge.
    const Adjacency adj = Adjacency::of(mesh_of(6, {{1, 3, 1}, {1, 3, 5}}));
    EXPECT_EQ(adj.offsets, (std::vector<std::uint32_t>{0, 2, 4}));
    EXPECT_EQ(adj.adjacent, (std::vector<std::uint32_t>{1, 1, 0, 0}));
}

TEST(Adjacency, AgreesWithPairsOfUsesOnAnAwkwardMesh) {
    const std::vector<Triangle> faces = awkward_faces(3000, 8000, 11);
    const Adjacency adj = Adjacency::of(mesh_of(3000, faces));
    // Oracle: for every pair of uses of one edge by different faces, one entry.
    const std::vector<EdgeUse> uses = naive_uses(faces);
    std::vector<std::vector<std::uint32_t>> lists(faces.size());
    for (std::size_t begin = 0, end = 0; begin < uses.size(); begin = end) {
        while (end < uses.size() && uses[end].lo == uses[begin].lo && uses[end].hi == uses[begin].hi) ++end;
        for (std::size_t r = begin; r < end; ++r) {
            for (std::size_t s = begin; s < end; ++s) {
                if (uses[s].face != uses[r].face) lists[uses[r].face].push_back(uses[s].face);
            }
        }
    }
    ASSERT_EQ(adj.offsets.size(), faces.size() + 1);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const auto got = adj.neighbours(f);
        ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), lists[f]) << "face " << f;
    }
}

TEST(Components, UnionParentsBRootUnderARootWithoutBalancing) {
    Components c(4);
    c.unite(0, 1);
    EXPECT_EQ(c.parent(), (std::vector<std::uint32_t>{0, 0, 2, 3}));
    c.unite(2, 1);  // root of a is 2, root of b is 0: 0 takes 2 as its parent
    EXPECT_EQ(c.parent(), (std::vector<std::uint32_t>{2, 0, 2, 3}));
    const Labels labels = c.labels();
    EXPECT_EQ(labels.labels, (std::vector<std::uint32_t>{0, 0, 0, 1}));
    EXPECT_EQ(labels.count, 2U);
    EXPECT_EQ(c.parent(), (std::vector<std::uint32_t>{2, 2, 2, 3}));  // 1's path was halved
}

TEST(Components, PathHalvingRehangsEveryOtherNode) {
    // A chain 0 -> 1 -> 2 -> 3 -> 4: each old root goes under the new element.
    Components c(5);
    for (std::uint32_t i = 0; i < 4; ++i) c.unite(i + 1, i);
    EXPECT_EQ(c.parent(), (std::vector<std::uint32_t>{1, 2, 3, 4, 4}));
    EXPECT_EQ(c.find(0), 4U);
    EXPECT_EQ(c.parent(), (std::vector<std::uint32_t>{2, 2, 4, 4, 4}));
}

TEST(Components, LabelsFollowTheLowestElementOfEachSet) {
    Components singles(5);
    EXPECT_EQ(singles.labels(), (Labels{{0, 1, 2, 3, 4}, 5}));

    Components c(6);
    c.unite(5, 1);
    c.unite(4, 0);
    c.unite(3, 5);
    EXPECT_EQ(c.labels(), (Labels{{0, 1, 2, 1, 0, 1}, 3}));

    EXPECT_EQ(Components(0).labels(), (Labels{{}, 0}));
}

}  // namespace
