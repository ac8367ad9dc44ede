/*
 * Tests a bounding volume hierarchy over triangle meshes by comparing it with answers worked out
 * independently of the tree code. Generated meshes go through the parallel build, and the result
 * is held against the sequential splitter, against hand-written node lists, and against a checker
 * that walks the nodes and recomputes boxes and splits from the triangles. The radius and
 * closest-face queries are compared with brute-force loops over leaves or faces. The helpers
 * depend on one rule: a face is tested for readable indices before its corners are fetched.
 */
#include "core_geometry/bvh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/closest.hpp"
#include "core_geometry/mesh.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::bvh::Item;
using core_geometry::bvh::Node;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

// ---------------------------------------------------------------------------
// Meshes

// A closed sphere of radius ~10 with a bumpy surface, plus a soup of random
// triangles of mixed sizes through and around it.
Mesh bumpy_sphere_and_soup(int rings, int segments, int soup, std::uint32_t seed) {
    // One generator feeds the bumps first and the soup after them, so adding or reordering a draw
    // changes everything that follows. The standard fixes the generator's sequence but not the
    // distributions' output, which is why the tests compare with oracles computed from the same
    // mesh and not with stored numbers.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> bump(-0.6F, 0.6F);
    Mesh m;
    // The north pole is position 0, so the vertices of ring 1 start at position 1; the index
    // arithmetic in ring() counts on this.
    m.positions.push_back({0, 0, 10});
    for (int r = 1; r < rings; ++r) {
        const float theta = std::numbers::pi_v<float> * static_cast<float>(r) / static_cast<float>(rings);
        for (int s = 0; s < segments; ++s) {
            const float phi = 2.0F * std::numbers::pi_v<float> * static_cast<float>(s) / static_cast<float>(segments);
            const float radius = 10.0F + bump(rng);
            m.positions.push_back({radius * std::sin(theta) * std::cos(phi), radius * std::sin(theta) * std::sin(phi),
                                   radius * std::cos(theta)});
        }
    }
    m.positions.push_back({0, 0, -10});
    // Taking s modulo segments closes the seam: with 32 segments, ring(2, 32) is 1 + 32 + 0 = 33,
    // the same vertex as ring(2, 0).
    const auto ring = [&](int r, int s) {
        return static_cast<std::uint32_t>(1 + (r - 1) * segments + (s % segments));
    };
    // Must be read before the soup appends its corners, while the pole is still the last position.
    const auto south = static_cast<std::uint32_t>(m.positions.size() - 1);
    for (int s = 0; s < segments; ++s) m.triangles.push_back({0, ring(1, s), ring(1, s + 1)});
    // Each band between two rings gives two triangles per segment. With the two caps that makes 2
    // * segments * (rings - 1) faces, 1472 for 24 rings of 32 segments.
    for (int r = 1; r + 1 < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            m.triangles.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
            m.triangles.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
        }
    }
    for (int s = 0; s < segments; ++s) m.triangles.push_back({ring(rings - 1, s + 1), ring(rings - 1, s), south});

    std::uniform_real_distribution<float> where(-14.0F, 14.0F);
    std::uniform_real_distribution<float> size(-2.5F, 2.5F);
    for (int i = 0; i < soup; ++i) {
        const Vec3 c{where(rng), where(rng), where(rng)};
        // Soup triangles share no vertices: each appends three corners of its own and refers to
        // them from here.
        const auto first = static_cast<std::uint32_t>(m.positions.size());
        for (int k = 0; k < 3; ++k) m.positions.push_back(c + Vec3{size(rng), size(rng), size(rng)});
        m.triangles.push_back({first, first + 1, first + 2});
    }
    return m;
}

// The test mesh of the query oracles: the sphere and soup, plus faces that a tree
// must tolerate: zero-area ones, one in an axis plane, and some with an index past
// the positions.
Mesh query_mesh() {
    Mesh m = bumpy_sphere_and_soup(24, 32, 400, 7);
    // Read before the three corners below are appended, so n, n + 1 and n + 2 name those corners.
    // The list then ends at n + 3, which leaves n + 7 and above past its end.
    const auto n = static_cast<std::uint32_t>(m.positions.size());
    m.triangles.push_back({3, 3, 40});               // two equal corners
    m.triangles.push_back({5, 5, 5});                // a point
    m.triangles.push_back({2, n, 4});                // out of range
    m.triangles.push_back({n + 7, n + 8, n + 9});    // out of range
    m.positions.push_back({-3, -3, 12});
    m.positions.push_back({3, -3, 12});
    m.positions.push_back({0, 4, 12});
    m.triangles.push_back({n, n + 1, n + 2});        // flat in z = 12
    // Moves the last three triangles to the front. One of them is unreadable and sits at index 1
    // afterwards, so from there on a face's number differs from its place among the readable
    // faces.
    std::rotate(m.triangles.begin(), m.triangles.end() - 3, m.triangles.end());  // mix the order a little
    return m;
}

// Triangle i of a row along x: centred at x = xs[i], in the plane z = 0.
Mesh row(const std::vector<float>& xs) {
    // Each box spans x - 0.5 to x + 0.5 and y 0 to 1, so its centre is (x, 0.5, 0). The centres
    // differ only in x, which forces splits along x, and triangles one unit apart have boxes that
    // touch.
    Mesh m;
    for (float x : xs) {
        const auto first = static_cast<std::uint32_t>(m.positions.size());
        m.positions.push_back({x - 0.5F, 0, 0});
        m.positions.push_back({x + 0.5F, 0, 0});
        m.positions.push_back({x, 1, 0});
        m.triangles.push_back({first, first + 1, first + 2});
    }
    return m;
}

// ---------------------------------------------------------------------------
// Oracles

bool readable(const Mesh& m, std::size_t f) {
    // The face number is checked first because the next line indexes with it. A face counts as
    // readable only when its three indices all name existing positions.
    if (f >= m.triangles.size()) return false;
    const auto& t = m.triangles[f];
    return t[0] < m.positions.size() && t[1] < m.positions.size() && t[2] < m.positions.size();
}

// Does no bounds check of its own. Callers either test readable() first or take face numbers from
// a tree whose face list was already compared with the readable ones.
std::array<Vec3, 3> corners(const Mesh& m, std::size_t f) {
    const auto& t = m.triangles[f];
    return {m.positions[t[0]], m.positions[t[1]], m.positions[t[2]]};
}

// Starts inside out, with min at +infinity and max at -infinity, so the first point added sets
// both bounds. A box that never receives a point stays inverted.
struct Box {
    Vec3 min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
             std::numeric_limits<float>::infinity()};
    Vec3 max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
             -std::numeric_limits<float>::infinity()};
    void add(Vec3 p) {
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
    }
};

Box face_box(const Mesh& m, std::size_t f) {
    Box b;
    for (const Vec3& p : corners(m, f)) b.add(p);
    return b;
}

// The middle of the bounding box, not the mean of the corners: a row() triangle at x = 0 has its
// box centre at y = 0.5 while the corner mean is at y = 1/3.
Vec3 face_centre(const Mesh& m, std::size_t f) {
    const Box b = face_box(m, f);
    return (b.min + b.max) * 0.5F;
}

// Integer key that sorts floats in IEEE total order. For negative values the lower 31 bits are
// flipped, so larger magnitudes sort lower: -0 becomes -1 and +0 stays 0, which puts -0 just
// before +0.
std::int32_t total_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

// The bit cast compiles only while Node is trivially copyable and exactly 32 bytes: two corners of
// three floats, then index and count.
std::array<std::uint32_t, 8> bits_of(const Node& n) { return std::bit_cast<std::array<std::uint32_t, 8>>(n); }

// Node lists equal bit for bit (so that -0 and +0, or NaN payloads, count as different).
::testing::AssertionResult same_nodes(const std::vector<Node>& a, const std::vector<Node>& b) {
    if (a.size() != b.size()) {
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (bits_of(a[i]) != bits_of(b[i])) return ::testing::AssertionFailure() << "nodes differ at " << i;
    }
    return ::testing::AssertionSuccess();
}

// Checks every structural promise of a tree over `m` by walking it independently:
// pre-order layout, runs that tile `faces`, boxes that are exact unions, leaf sizes,
// the depth limit, and that each split put the lower half (by box centre along the
// chosen axis) first.
class TreeChecker {
public:
    TreeChecker(const Mesh& m, const Bvh& t) : mesh_(m), tree_(t) {}

    // Returns void because the ASSERT macros need it. Stopping at a wrong face list matters: the
    // walk uses those entries to fetch triangles, so they must be known to be readable first.
    void run() {
        std::vector<std::uint32_t> expected;
        for (std::size_t f = 0; f < mesh_.triangles.size(); ++f) {
            if (readable(mesh_, f)) expected.push_back(static_cast<std::uint32_t>(f));
        }
        std::vector<std::uint32_t> got = tree_.faces;
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, expected) << "faces is not a permutation of the readable faces";
        if (expected.empty()) {
            EXPECT_TRUE(tree_.nodes.empty());
            return;
        }
        next_face_ = 0;
        const std::size_t end = walk(0, 0);
        // The walk returns the position after the last node it reached, so a surplus node at the
        // end shows up here. The next check does the same for faces that no leaf claimed.
        EXPECT_EQ(end, tree_.nodes.size()) << "nodes not reached by the walk";
        EXPECT_EQ(next_face_, tree_.faces.size());
    }

    // Deepest level seen, with the root at 0. It is filled by run(), so read it only afterwards.
    std::size_t max_depth = 0;

private:
    // Checks the subtree at `at`; returns the position after its last node.
    std::size_t walk(std::size_t at, std::size_t depth) {
        EXPECT_LE(depth, 64U);
        max_depth = std::max(max_depth, depth);
        // This method returns a value, so it cannot use ASSERT and has to leave by hand. Each
        // recursive call moves to a later position or to the end of the list, so even a malformed
        // tree ends the walk.
        if (at >= tree_.nodes.size()) {
            ADD_FAILURE() << "node " << at << " out of range";
            return tree_.nodes.size();
        }
        const Node& n = tree_.nodes[at];
        const std::size_t faces_before = next_face_;
        std::size_t end = at + 1;
        if (n.count != 0) {
            EXPECT_EQ(n.index, next_face_) << "leaf runs must tile faces in pre-order";
            next_face_ += n.count;
            // More than four faces may share a leaf only at the depth limit or when their centres
            // coincide. Above that limit, each centre is therefore compared with the first one.
            if (n.count > 4 && depth < 64) {
                const Vec3 c0 = face_centre(mesh_, tree_.faces[n.index]);
                for (std::uint32_t i = n.index; i < n.index + n.count; ++i) {
                    EXPECT_EQ(face_centre(mesh_, tree_.faces[i]), c0) << "a leaf of " << n.count << " faces at " << at;
                }
            }
        } else {
            // The first child directly follows its parent, and the position its walk returns is
            // where the second child must start. The walk goes on from this computed position and
            // not from n.index, so a wrong index is reported without leading the walk astray.
            const std::size_t second = walk(at + 1, depth + 1);
            EXPECT_EQ(n.index, second) << "second child of " << at;
            const std::size_t first_faces = next_face_ - faces_before;
            end = walk(second, depth + 1);
            const std::size_t all = next_face_ - faces_before;
            EXPECT_GT(all, 4U);
            // The first half gets the rounded-down share: five faces divide into 2 and 3.
            EXPECT_EQ(first_faces, all / 2);
            check_split(faces_before, first_faces, all);
        }
        // Leaf counts that run past the face list would make the loop below read beyond its end.
        if (next_face_ > tree_.faces.size()) return end;
        // The box is rebuilt from the triangles and not from the child nodes, so an error in a
        // child cannot hide one in its parent. Minimum and maximum do no rounding, which is why
        // exact equality can be demanded.
        Box b;
        for (std::size_t i = faces_before; i < next_face_; ++i) {
            const Box fb = face_box(mesh_, tree_.faces[i]);
            b.add(fb.min);
            b.add(fb.max);
        }
        EXPECT_EQ(n.min, b.min) << "box of node " << at;
        EXPECT_EQ(n.max, b.max) << "box of node " << at;
        return end;
    }

    // Here from is a position in faces, while mid and n are counts: the lower half is [from, from
    // + mid) and the upper half is [from + mid, from + n).
    void check_split(std::size_t from, std::size_t mid, std::size_t n) {
        Box c;
        for (std::size_t i = from; i < from + n; ++i) c.add(face_centre(mesh_, tree_.faces[i]));
        const Vec3 e = c.max - c.min;
        int axis = 0;
        // Ties go to the lower axis: extents (5, 5, 1) choose x, and (2, 5, 5) choose y because z
        // must be strictly larger to win.
        if (e.y > e.x || e.z > e.x) axis = e.y < e.z ? 2 : 1;
        EXPECT_GT(e[axis], 0.0F);
        std::int32_t low_max = std::numeric_limits<std::int32_t>::min();
        std::int32_t high_min = std::numeric_limits<std::int32_t>::max();
        for (std::size_t i = from; i < from + mid; ++i) {
            // Comparing keys instead of floats catches a +0 placed in the lower half with a -0 in
            // the upper: the keys are 0 and -1, so the final check fails. Equal keys on both sides
            // are allowed.
            low_max = std::max(low_max, total_key(face_centre(mesh_, tree_.faces[i])[axis]));
        }
        for (std::size_t i = from + mid; i < from + n; ++i) {
            high_min = std::min(high_min, total_key(face_centre(mesh_, tree_.faces[i])[axis]));
        }
        EXPECT_LE(low_max, high_min) << "split along axis " << axis;
    }

    // Mesh and tree are held by reference, so both must outlive the checker.
    const Mesh& mesh_;
    const Bvh& tree_;
    // Position in faces where the next leaf's run must begin. It is shared by the whole recursion;
    // the difference before and after a child's walk gives that child's face count.
    std::size_t next_face_ = 0;
};

// Items keep mesh order and carry the original face number. The order matters: selection may
// arrange the same items differently when they start in another order, and some tests compare the
// arrangement exactly.
std::vector<Item> items_of(const Mesh& m) {
    std::vector<Item> items;
    for (std::size_t f = 0; f < m.triangles.size(); ++f) {
        if (!readable(m, f)) continue;
        const Box b = face_box(m, f);
        items.push_back(Item{b.min, b.max, static_cast<std::uint32_t>(f), (b.min + b.max) * 0.5F});
    }
    return items;
}

// ---------------------------------------------------------------------------
// Build

TEST(BvhBuild, WithoutAReadableFaceTheTreeIsEmptyAndAnswersNothing) {
    Mesh none;
    Mesh broken;
    broken.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Each triangle has at least one index past the three positions, from just one too far (3) up
    // to the largest 32-bit value.
    broken.triangles = {{0, 1, 3}, {3, 4, 5}, {0xFFFFFFFFU, 0, 1}};
    for (const Mesh* m : {&none, &broken}) {
        const Bvh tree = Bvh::build(*m);
        EXPECT_TRUE(tree.nodes.empty());
        EXPECT_TRUE(tree.faces.empty());
        EXPECT_FALSE(tree.raycast(*m, {{0.2F, 0.2F, 1}, {0, 0, -1}}).has_value());
        EXPECT_FALSE(tree.closest(*m, {0, 0, 0}).has_value());
        // Filled beforehand to show that the query clears old contents even when the tree has no
        // nodes.
        std::vector<std::uint32_t> out{1, 2, 3};
        tree.faces_within({0, 0, 0}, 100.0F, out);
        EXPECT_TRUE(out.empty());
    }
}

TEST(BvhBuild, LeafShapes) {
    // Four faces: one leaf. Five: a root over leaves of 2 and 3 (the lower centres
    // first), whatever order the faces come in.
    const Bvh four = Bvh::build(row({3, 0, 2, 1}));
    const std::vector<Node> one_leaf{Node{{-0.5F, 0, 0}, {3.5F, 1, 0}, 0, 4}};
    EXPECT_TRUE(same_nodes(four.nodes, one_leaf));

    const Mesh five_faces = row({4, 0, 3, 1, 2});
    const Bvh five = Bvh::build(five_faces);
    // The meaning of index depends on count. In the root, count 0 marks an inner node and index 2
    // is the position of its second child; in the last leaf, index 2 is the start of its run in
    // faces.
    const std::vector<Node> root_and_two{
        Node{{-0.5F, 0, 0}, {4.5F, 1, 0}, 2, 0},
        Node{{-0.5F, 0, 0}, {1.5F, 1, 0}, 0, 2},
        Node{{1.5F, 0, 0}, {4.5F, 1, 0}, 2, 3},
    };
    EXPECT_TRUE(same_nodes(five.nodes, root_and_two));
    // Selection does not fix the order inside a half, so each half is sorted and compared as a
    // set. The faces at x = 0 and x = 1 are numbers 1 and 3.
    std::vector<std::uint32_t> low(five.faces.begin(), five.faces.begin() + 2);
    std::vector<std::uint32_t> high(five.faces.begin() + 2, five.faces.end());
    std::sort(low.begin(), low.end());
    std::sort(high.begin(), high.end());
    EXPECT_EQ(low, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(high, (std::vector<std::uint32_t>{0, 2, 4}));
}

TEST(BvhBuild, FacesWithOneBoxCentreStayInOneLeaf) {
    // 300 differently shaped triangles whose boxes all have the centre (1, 2, 3).
    Mesh m;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> eighths(1, 32);  // exact half-sizes, so the centres are exact
    for (std::uint32_t i = 0; i < 300; ++i) {
        const float hx = static_cast<float>(eighths(rng)) / 8;
        const float hy = static_cast<float>(eighths(rng)) / 8;
        const float hz = static_cast<float>(eighths(rng)) / 16;
        // The z values are chosen to keep the box centred while the shape varies: hz = 0.5 gives
        // 2, 2.5 and 4, a box from 2 to 4 with its centre at 3.
        m.positions.push_back({1 - hx, 2 - hy, 3 - hz - hz});
        m.positions.push_back({1 + hx, 2 + hy, 3 - hz});
        m.positions.push_back({1, 2, 3 + hz + hz});
        m.triangles.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    const Bvh tree = Bvh::build(m);
    ASSERT_EQ(tree.nodes.size(), 1U);
    EXPECT_EQ(tree.nodes[0].count, 300U);
    EXPECT_EQ(tree.nodes[0].index, 0U);
}

TEST(BvhBuild, ForkAndJoinGivesTheSequentialNodeList) {
    // Around the threshold where halves start to be built on the pool, and well
    // above it (forks at several levels): the same items rearranged the same way
    // and the same node list as the sequential splitter.
    const Mesh m = bumpy_sphere_and_soup(130, 260, 6000, 11);
    const std::vector<Item> all = items_of(m);
    // Above 66000 items, two halvings still leave at least 16500 per slice, more than the sizes
    // tested around the threshold, so forks nest.
    ASSERT_GT(all.size(), 66000U);
    for (const std::size_t n : {std::size_t{16383}, std::size_t{16384}, std::size_t{16385}, all.size()}) {
        std::vector<Item> forked(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        // Both builders rearrange their items in place, so each needs its own copy, taken before
        // either one runs.
        std::vector<Item> sequential = forked;
        const std::vector<Node> got = core_base::testing::in_arena(
            core_base::testing::many_threads(), [&] { return core_geometry::bvh::subtree(forked, 0, 0); });
        std::vector<Node> expected;
        core_geometry::bvh::split(expected, sequential, 0, 0);
        EXPECT_TRUE(same_nodes(got, expected)) << n << " items";
        EXPECT_TRUE(forked == sequential) << n << " items";
    }
}

TEST(BvhBuild, SameTreeOnOneThreadAndOnMany) {
    Mesh m = bumpy_sphere_and_soup(150, 300, 20000, 5);
    // Unreadable faces spread through the list shift every later item.
    for (std::size_t i = 0; i < m.triangles.size(); i += 997) m.triangles[i][1] = 0xFFFFFF00U;
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return Bvh::build(m); });
    EXPECT_TRUE(same_nodes(one.nodes, many.nodes));
    EXPECT_EQ(one.faces, many.faces);

    // The sequential splitter serves as the reference here too. After it has run, the items' face
    // numbers must match the built face list entry by entry, not just as a set.
    std::vector<Item> items = items_of(m);
    std::vector<Node> expected;
    core_geometry::bvh::split(expected, items, 0, 0);
    EXPECT_TRUE(same_nodes(many.nodes, expected));
    ASSERT_EQ(many.faces.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) ASSERT_EQ(many.faces[i], items[i].face) << i;

    TreeChecker check(m, many);
    check.run();
}

TEST(BvhBuild, TreeInvariantsOnAMixedMesh) {
    const Mesh m = query_mesh();
    const Bvh tree = Bvh::build(m);
    TreeChecker check(m, tree);
    check.run();
    // Halving brings about 1900 faces down to four per leaf in nine levels, so 20 is a loose bound
    // that still exposes a badly unbalanced tree.
    EXPECT_LT(check.max_depth, 20U);
}

TEST(BvhBuild, HalveDeclinesSmallSlicesFlatCentresAndTheDepthLimit) {
    std::vector<Item> items = items_of(row({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(core_geometry::bvh::halve(std::span(items).first(4), 0), std::nullopt);
    EXPECT_EQ(core_geometry::bvh::halve(items, 64), std::nullopt);
    // One level above the limit the same six items do split, at 6 / 2 = 3, so the refusal at 64 is
    // due to depth alone.
    EXPECT_EQ(core_geometry::bvh::halve(items, 63), std::optional<std::size_t>(3));

    // Centres spread only along z (x and y extents 0): z is chosen.
    std::vector<Item> along_z;
    for (int i = 0; i < 7; ++i) {
        // Since 5 and 7 share no factor, this visits 0 to 6 once each in mixed order: 0, 5, 3, 1,
        // 6, 4, 2. The middle item is 3, so the first three places must hold 0, 1 and 2 in some
        // order.
        const float z = static_cast<float>((i * 5) % 7);
        along_z.push_back(Item{{0, 0, z}, {0, 0, z}, static_cast<std::uint32_t>(i), {0, 0, z}});
    }
    ASSERT_EQ(core_geometry::bvh::halve(along_z, 0), std::optional<std::size_t>(3));
    for (int i = 0; i < 3; ++i) EXPECT_LT(along_z[static_cast<std::size_t>(i)].centre.z, 3.0F);
    for (int i = 3; i < 7; ++i) EXPECT_GE(along_z[static_cast<std::size_t>(i)].centre.z, 3.0F);

    // Equal extents: y wins over z, x over y.
    const auto centres_at = [](const std::vector<Vec3>& cs) {
        std::vector<Item> items;
        for (std::size_t i = 0; i < cs.size(); ++i) {
            items.push_back(Item{cs[i], cs[i], static_cast<std::uint32_t>(i), cs[i]});
        }
        return items;
    };
    std::vector<Vec3> yz;
    std::vector<Vec3> xy;
    for (int i = 0; i < 7; ++i) {
        const auto a = static_cast<float>(i);
        const auto b = static_cast<float>((i * 5) % 7);
        // Both axes have extent 6 but order the items differently, which reveals the chosen axis.
        // A split along z would put items 0, 3 and 6 first, with y values 0, 3 and 6, and the
        // check for y below 3 would fail.
        yz.push_back({0.5F, a, b});
        xy.push_back({b, a, 1.0F});
    }
    std::vector<Item> by_y = centres_at(yz);
    ASSERT_EQ(core_geometry::bvh::halve(by_y, 0), std::optional<std::size_t>(3));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_LT(by_y[i].centre.y, 3.0F) << "y before z";
    std::vector<Item> by_x = centres_at(xy);
    ASSERT_EQ(core_geometry::bvh::halve(by_x, 0), std::optional<std::size_t>(3));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_LT(by_x[i].centre.x, 3.0F) << "x before y";

    // Centres that differ only by -0 and +0 coincide: no split.
    std::vector<Item> zeros;
    // Six items are enough for a split, so only the zero extent can prevent it: the signs give the
    // zeros an order, but their difference is not greater than 0.
    for (int i = 0; i < 6; ++i) {
        const float z = i % 2 == 0 ? -0.0F : 0.0F;
        zeros.push_back(Item{{0, 0, z}, {0, 0, z}, static_cast<std::uint32_t>(i), {0, 0, z}});
    }
    EXPECT_EQ(core_geometry::bvh::halve(zeros, 0), std::nullopt);
}

TEST(BvhBuild, SelectionOrdersMinusZeroBeforePlusZero) {
    // Equal extents on x and y go to x; the centres' x are -0 and +0 mixed with
    // others, and the selection must put every -0 before every +0.
    std::vector<Item> items;
    // Exactly four of the eight values have the sign bit set, and the middle is 8 / 2 = 4, so the
    // boundary falls between -0 and +0. An ordinary float comparison would treat those as ties and
    // could mix them.
    const std::array<float, 8> xs{0.0F, -0.0F, 1.0F, -1.0F, 0.0F, -0.0F, 0.0F, -0.0F};
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const Vec3 c{xs[i], xs[i], 0};
        items.push_back(Item{c, c, static_cast<std::uint32_t>(i), c});
    }
    ASSERT_EQ(core_geometry::bvh::halve(items, 0), std::optional<std::size_t>(4));
    // In total order: -1, -0, -0, -0 | +0, +0, +0, 1.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::signbit(items[i].centre.x)) << i;
    for (std::size_t i = 4; i < 8; ++i) EXPECT_FALSE(std::signbit(items[i].centre.x)) << i;
}

// ---------------------------------------------------------------------------
// Radius query

// The radius query by brute force over the node list: every leaf whose box lies
// within reach, in the order the query visits leaves (second subtree first, so the
// reverse of the leaves' order in `faces`).
std::vector<std::uint32_t> faces_within_oracle(const Bvh& tree, Vec3 p, float r) {
    std::vector<const Node*> leaves;
    for (const Node& n : tree.nodes) {
        if (n.count != 0) leaves.push_back(&n);
    }
    std::vector<std::uint32_t> out;
    for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) {
        const Node& n = **it;
        float gap[3];
        // Distance from the point to the box along one axis, or 0 when the point lies within its
        // range. For y = 1.5 and a box from 0 to 1 the gap is 0.5.
        for (int k = 0; k < 3; ++k) gap[k] = std::max({n.min[k] - p[k], p[k] - n.max[k], 0.0F});
        const float d2 = gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2];
        // The bound is inclusive, so a box exactly at the radius counts. A leaf that passes
        // contributes its whole run, with no test of the single faces.
        if (d2 <= r * r) {
            out.insert(out.end(), tree.faces.begin() + n.index, tree.faces.begin() + n.index + n.count);
        }
    }
    return out;
}

TEST(BvhFacesWithin, MatchesTheLeafOracleAndCoversEveryFaceInReach) {
    const Mesh m = query_mesh();
    const Bvh tree = Bvh::build(m);
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> where(-16.0F, 16.0F);
    std::uniform_real_distribution<float> radius(0.0F, 4.0F);
    std::vector<std::uint32_t> out;
    out.reserve(tree.faces.size());
    std::size_t nonempty = 0;
    for (int q = 0; q < 300; ++q) {
        const Vec3 p{where(rng), where(rng), where(rng)};
        // Every third query uses a negative radius, which must give the same answer as its
        // absolute value; the oracle gets that absolute value.
        const float r = q % 3 == 0 ? -radius(rng) : radius(rng);
        tree.faces_within(p, r, out);
        ASSERT_EQ(out, faces_within_oracle(tree, p, std::fabs(r))) << "query " << q;
        nonempty += out.empty() ? 0 : 1;

        std::vector<std::uint32_t> sorted = out;
        std::sort(sorted.begin(), sorted.end());
        // In a sorted list a repeated face would be next to its copy.
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a face twice";
        for (std::size_t f = 0; f < m.triangles.size(); ++f) {
            if (!readable(m, f)) continue;
            const auto c = corners(m, f);
            const Vec3 near = core_geometry::closest::point_triangle(p, {c[0], c[1], c[2]});
            // Only missing faces are errors here: whole leaves are returned, so faces beyond the
            // radius may appear as well. The factor 0.999 leaves out faces so near the limit that
            // rounding could decide either way.
            if (core_geometry::math::length(near - p) <= std::fabs(r) * 0.999F) {
                EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), static_cast<std::uint32_t>(f)))
                    << "face " << f << " within the radius is missing";
            }
        }
    }
    // Guards against a run in which nearly all answers are empty and the comparisons above prove
    // little.
    EXPECT_GT(nonempty, 100U);
}

TEST(BvhFacesWithin, RadiusZeroTakesTheLeavesWhoseBoxHoldsThePoint) {
    // A row of eight faces: two leaves with boxes x in [-0.5, 3.5] and [3.5, 7.5].
    const Mesh m = row({0, 1, 2, 3, 4, 5, 6, 7});
    const Bvh tree = Bvh::build(m);
    ASSERT_EQ(tree.nodes.size(), 3U);
    const std::vector<std::uint32_t> first(tree.faces.begin(), tree.faces.begin() + 4);
    const std::vector<std::uint32_t> second(tree.faces.begin() + 4, tree.faces.end());
    // The query reports the second subtree before the first, so the expected list for a hit on
    // both leaves starts with the second run.
    std::vector<std::uint32_t> both = second;
    both.insert(both.end(), first.begin(), first.end());

    std::vector<std::uint32_t> out;
    struct Case {
        Vec3 p;
        float r;
        std::vector<std::uint32_t> expected;
    };
    // The last case has gaps of 2 in y and 4 in z to both boxes: 4 + 16 = 20, within 5 * 5 = 25.
    // For the point (5, 1.5, 0) the second box is 0.5 away, and a radius of 0.49 misses it because
    // 0.2401 is less than 0.25.
    const std::vector<Case> cases{
        {{1, 0.5F, 0}, 0.0F, first},           // inside the first box only
        {{3.5F, 0.5F, 0}, 0.0F, both},         // on the shared face: both, second first
        {{3.5F, 1, 0}, -0.0F, both},           // on a corner edge, radius -0
        {{5, 1.5F, 0}, 0.0F, {}},              // above the boxes
        {{5, 1.5F, 0}, 0.5F, second},          // exactly at the radius
        {{5, 1.5F, 0}, -0.5F, second},         // a negative radius acts as its size
        {{5, 1.5F, 0}, 0.49F, {}},
        {{-1, 2, 0}, -1.5F, first},            // sqrt(0.5^2 + 1^2) < 1.5
        {{3.5F, 3, 4}, 5.0F, both},
    };
    for (const Case& c : cases) {
        out.assign({99, 98});
        tree.faces_within(c.p, c.r, out);
        EXPECT_EQ(out, c.expected) << c.p.x << "," << c.p.y << "," << c.p.z << " r " << c.r;
    }
}

}  // namespace

namespace {

TEST(BvhClosest, AFaceFilterKeepsTheWalkOverTheKeptFaces) {
    const Mesh m = bumpy_sphere_and_soup(12, 16, 60, 7);
    const Bvh tree = Bvh::build(m);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> where(-14.0F, 14.0F);
    const auto odd = [](std::size_t face) { return face % 2 == 1; };
    for (int q = 0; q < 200; ++q) {
        const Vec3 p{where(rng), where(rng), where(rng)};
        // A filter that accepts everything must give exactly the result of the call without one,
        // and a filter that rejects everything must give no result, not a default face.
        EXPECT_EQ(tree.closest(m, p, [](std::size_t) { return true; }), tree.closest(m, p)) << "query " << q;
        EXPECT_FALSE(tree.closest(m, p, [](std::size_t) { return false; }).has_value());

        const auto got = tree.closest(m, p, odd);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(odd(got->face));
        float best = std::numeric_limits<float>::infinity();
        // Starts at 1 and steps by 2 to visit the same odd faces the filter keeps.
        for (std::size_t f = 1; f < m.triangles.size(); f += 2) {
            if (!readable(m, f)) continue;
            const auto c = corners(m, f);
            best = std::min(best, core_geometry::math::length(
                                      core_geometry::closest::point_triangle(p, {c[0], c[1], c[2]}) - p));
        }
        // Distances are compared and not face numbers, because neighbouring faces can share the
        // nearest point on a common edge or corner. The comparison allows a few units in the last
        // place for rounding.
        EXPECT_FLOAT_EQ(got->distance, best) << "query " << q;
    }
}

}  // namespace
