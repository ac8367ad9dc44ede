/*
 * Checks ray casts through a face hierarchy, first on a bare mesh and then on a mesh under a
 * placement. The bare casts are compared with an oracle that tries each face in the tree's own
 * order with the same intersection formula, so face and distance must agree bit for bit, ties
 * included. Placed casts are compared, within a tolerance, with the oracle run on a copy of the
 * mesh moved into the world. Hand-made cases pin what random rays rarely reach: starts on a face,
 * box borders, equal hits and singular scales. The random generators have fixed seeds and are
 * consumed in order, so adding or moving a draw changes the rays that follow.
 */
#include "core_geometry/ray.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::ray::Ray;
using core_geometry::transform::Transform;
using Hit = std::optional<std::pair<std::size_t, float>>;

// A closed, bumpy torus (a few thousand faces) and a scatter of loose triangles,
// some of them parallel to the axis planes so that axis-aligned rays graze them.
Mesh scene(std::uint32_t seed) {
    // The result has 48 * 24 + 300 * 3 = 2052 positions and 48 * 24 * 2 + 300 + 2 = 2606 faces.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> bump(-0.3F, 0.3F);
    Mesh m;
    const int rings = 48;
    const int sides = 24;
    for (int i = 0; i < rings; ++i) {
        const float u = 2.0F * std::numbers::pi_v<float> * static_cast<float>(i) / rings;
        for (int j = 0; j < sides; ++j) {
            const float v = 2.0F * std::numbers::pi_v<float> * static_cast<float>(j) / sides;
            // Each vertex draws its own tube radius between 2.7 and 3.3, well under the ring
            // radius of 8, so the surface stays bumpy without closing the hole.
            const float r = 3.0F + bump(rng);
            m.positions.push_back({(8.0F + r * std::cos(v)) * std::cos(u), (8.0F + r * std::cos(v)) * std::sin(u),
                                   r * std::sin(v)});
        }
    }
    // Both indices wrap, so at(48, j) is at(0, j) and at(i, 24) is at(i, 0). That reuses the first
    // ring and side and closes the surface without duplicate vertices.
    const auto at = [&](int i, int j) { return static_cast<std::uint32_t>((i % rings) * sides + (j % sides)); };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < sides; ++j) {
            // Both halves of a quad run first along the ring and then around the tube, which makes
            // their cross products point out of the tube.
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    std::uniform_real_distribution<float> where(-12.0F, 12.0F);
    std::uniform_real_distribution<float> size(-2.0F, 2.0F);
    for (int k = 0; k < 300; ++k) {
        const Vec3 c{where(rng), where(rng), where(rng)};
        const auto first = static_cast<std::uint32_t>(m.positions.size());
        Vec3 a = c + Vec3{size(rng), size(rng), size(rng)};
        Vec3 b = c + Vec3{size(rng), size(rng), size(rng)};
        Vec3 d = c + Vec3{size(rng), size(rng), size(rng)};
        // Multiples of five go flat in z before the x test is reached: k = 35 is flat in z, k = 7
        // is flat in x. Such triangles have boxes with no thickness along one axis.
        if (k % 5 == 0) a.z = b.z = d.z = c.z;  // flat in z
        else if (k % 7 == 0) a.x = b.x = d.x = c.x;  // flat in x
        m.positions.insert(m.positions.end(), {a, b, d});
        m.triangles.push_back({first, first + 1, first + 2});
    }
    const auto n = static_cast<std::uint32_t>(m.positions.size());
    // Two bad faces close the list: one repeats a vertex and so has no area, the other names
    // position n + 1, past the end. Building and casting must cope with both, and neither may be
    // hit. Code that picks random faces relies on these being the last two.
    m.triangles.push_back({1, 1, 2});
    m.triangles.push_back({0, n + 1, 2});
    return m;
}

bool readable(const Mesh& m, std::size_t f) {
    // The face number is tested before it is used as an index, since a tree may name faces that a
    // smaller mesh no longer has.
    if (f >= m.triangles.size()) return false;
    const auto& t = m.triangles[f];
    return t[0] < m.positions.size() && t[1] < m.positions.size() && t[2] < m.positions.size();
}

// Moller-Trumbore as the hierarchy must apply it to each face.
std::optional<float> intersect(Vec3 o, Vec3 d, Vec3 v0, Vec3 v1, Vec3 v2) {
    using core_geometry::math::cross;
    using core_geometry::math::dot;
    const Vec3 e1 = v1 - v0;
    const Vec3 e2 = v2 - v0;
    const Vec3 p = cross(d, e2);
    // The determinant is zero when the ray runs parallel to the face, when the face has no area or
    // when the direction is zero. Taking its absolute value below lets a ray hit from either side.
    const float det = dot(e1, p);
    if (std::fabs(det) < 1e-9F) return std::nullopt;
    const float inv = 1.0F / det;
    const Vec3 s = o - v0;
    const float u = dot(s, p) * inv;
    // Written as a negated range so that a NaN u is rejected too; u < 0 || u > 1 would let it
    // through.
    if (!(u >= 0.0F && u <= 1.0F)) return std::nullopt;
    const Vec3 q = cross(s, e1);
    const float v = dot(d, q) * inv;
    if (v < 0.0F || u + v > 1.0F) return std::nullopt;
    // t is in multiples of the direction's length, not in units of distance, unless the direction
    // has length 1.
    const float t = dot(e2, q) * inv;
    // Zero is kept, so a ray that starts on a face hits it at once.
    if (t < 0.0F) return std::nullopt;
    return t;
}

// Every face the tree holds, in `faces` order (the order of traversal among exactly
// equal hits), keeping the first smallest t.
Hit brute_force(const Mesh& m, const Bvh& tree, const Ray& ray) {
    Hit best;
    // Going through m.triangles instead would settle ties by face number, which is not the rule
    // the tree follows.
    for (std::uint32_t f : tree.faces) {
        if (!readable(m, f)) continue;
        const auto& t = m.triangles[f];
        const auto hit = intersect(ray.origin, ray.direction, m.positions[t[0]], m.positions[t[1]], m.positions[t[2]]);
        if (hit && (!best || *hit < best->second)) best = std::pair{std::size_t{f}, *hit};
    }
    return best;
}

::testing::AssertionResult same_hit(const Hit& got, const Hit& expected) {
    // Presence is compared first, because the code below dereferences both values.
    if (got.has_value() != expected.has_value()) {
        return ::testing::AssertionFailure() << (got ? "a hit" : "no hit") << " where the oracle has "
                                             << (expected ? "a hit" : "none");
    }
    if (!got) return ::testing::AssertionSuccess();
    // Distances are compared as bits, so even the last digit must match and 0 differs from -0.
    // This works only while the tree and the oracle do the same float arithmetic in the same
    // order.
    if (got->first != expected->first || std::bit_cast<std::uint32_t>(got->second) !=
                                             std::bit_cast<std::uint32_t>(expected->second)) {
        return ::testing::AssertionFailure() << "face " << got->first << " t " << got->second << ", expected face "
                                             << expected->first << " t " << expected->second;
    }
    return ::testing::AssertionSuccess();
}

Mesh one_triangle(Vec3 a, Vec3 b, Vec3 c) {
    Mesh m;
    m.positions = {a, b, c};
    m.triangles = {{0, 1, 2}};
    return m;
}

// ---------------------------------------------------------------------------

TEST(BvhRaycast, SingleTriangleCases) {
    // Counter-clockwise seen from +z.
    const Mesh tri = one_triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
    // A vertical triangle in x = 5 whose box is flat in x; rays along x with a zero
    // y or z component start exactly on a face of that box.
    const Mesh wall = one_triangle({5, 0, 0}, {5, 2, 0}, {5, 0, 2});
    // Unlike the other wall, this one has a whole edge along z = 2, so a ray at y = 1 on the top
    // of the box still meets the triangle.
    const Mesh high_wall = one_triangle({5, 0, 0}, {5, 2, 2}, {5, 0, 2});
    struct Case {
        const char* what;
        const Mesh* mesh;
        Ray ray;
        // Empty where the ray must miss.
        std::optional<float> t;
    };
    // Two examples: from z = 3 with direction -2 the face is reached at t = 3 / 2 = 1.5. The point
    // (1.5, 1.5) gives u = v = 0.75, whose sum of 1.5 exceeds 1, so it misses although each value
    // alone is in range.
    const std::vector<Case> cases{
        {"starting on the face, leaving", &tri, {{0.5F, 0.5F, 0}, {0, 0, 1}}, 0.0F},
        {"starting on the face, entering", &tri, {{0.5F, 0.5F, 0}, {0, 0, -1}}, 0.0F},
        {"starting on its corner", &tri, {{0, 0, 0}, {0.3F, 0.2F, 1}}, 0.0F},
        {"behind the origin", &tri, {{0.5F, 0.5F, 1}, {0, 0, 1}}, std::nullopt},
        {"from the front", &tri, {{0.5F, 0.5F, 1}, {0, 0, -1}}, 1.0F},
        {"facing away", &tri, {{0.5F, 0.5F, -1}, {0, 0, 1}}, 1.0F},
        {"t counts direction lengths", &tri, {{0.5F, 0.5F, 3}, {0, 0, -2}}, 1.5F},
        {"in the plane, through the face", &tri, {{-1, 0.5F, 0}, {1, 0, 0}}, std::nullopt},
        {"in the plane, starting inside", &tri, {{0.5F, 0.5F, 0}, {1, 0, 0}}, std::nullopt},
        {"beside the face", &tri, {{1.5F, 1.5F, 1}, {0, 0, -1}}, std::nullopt},
        {"origin on the low z face of the box", &wall, {{0, 0.5F, 0}, {1, 0, 0}}, 5.0F},
        {"origin on the low y face of the box", &wall, {{0, 0, 1}, {1, 0, 0}}, 5.0F},
        {"origin on the high z face of the box", &high_wall, {{0, 1, 2}, {1, 0, 0}}, 5.0F},
        {"origin just outside the box", &wall, {{0, 0.5F, -1e-6F}, {1, 0, 0}}, std::nullopt},
        {"zero direction", &tri, {{0.5F, 0.5F, 0}, {0, 0, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const Bvh tree = Bvh::build(*c.mesh);
        const Hit hit = tree.raycast(*c.mesh, c.ray);
        if (!c.t) {
            EXPECT_FALSE(hit.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(hit.has_value()) << c.what;
        EXPECT_EQ(hit->first, 0U) << c.what;
        // Plain float equality, not a comparison of bits, so a result of -0 satisfies an expected
        // 0.
        EXPECT_EQ(hit->second, *c.t) << c.what;
    }
}

TEST(BvhRaycast, EqualHitsGoToTheFaceReachedFirst) {
    // Two faces share the edge x = 0 and sit in different leaves; a ray down that
    // edge meets both at t = 5. The face in the first child wins although the other
    // has the lower index.
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    m.triangles = {{0, 1, 2}, {3, 0, 2}};
    // Six far faces, three on each side, give the tree enough to split and put the two faces under
    // test on different sides of it.
    for (float x : {-30.0F, -20.0F, -10.0F, 10.0F, 20.0F, 30.0F}) {
        const auto first = static_cast<std::uint32_t>(m.positions.size());
        m.positions.insert(m.positions.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
        m.triangles.push_back({first, first + 1, first + 2});
    }
    const Bvh tree = Bvh::build(m);
    // A root and two leaves. With a single leaf the tie would be settled inside one run of faces
    // and this test would show nothing about the order of children.
    ASSERT_EQ(tree.nodes.size(), 3U);
    const Ray ray{{0, 0.25F, 5}, {0, 0, -1}};
    // Makes sure the tie is real: if either face gave a slightly different t, the nearer would win
    // whatever the order.
    for (std::uint32_t f : {0U, 1U}) {
        const auto& t = m.triangles[f];
        ASSERT_EQ(intersect(ray.origin, ray.direction, m.positions[t[0]], m.positions[t[1]], m.positions[t[2]]),
                  std::optional<float>(5.0F));
    }
    const Hit hit = tree.raycast(m, ray);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->first, 1U);
    EXPECT_EQ(hit->second, 5.0F);
}

TEST(BvhRaycast, EqualHitsInOneLeafGoToTheEarlierFaceOfTheRun) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The same triangle three times with its corners reordered. The second is wound the other way
    // and still counts, since hits are taken from both sides.
    m.triangles = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
    const Bvh tree = Bvh::build(m);
    ASSERT_EQ(tree.nodes.size(), 1U);
    const Hit hit = tree.raycast(m, {{0.25F, 0.25F, 2}, {0, 0, -1}});
    ASSERT_TRUE(hit.has_value());
    // The expected face is read from the tree and not written as 0, because building may reorder
    // the faces.
    EXPECT_EQ(hit->first, tree.faces.front());
    EXPECT_EQ(hit->second, 2.0F);
}

TEST(BvhRaycast, MatchesBruteForceOnRandomRays) {
    const Mesh m = scene(17);
    const Bvh tree = Bvh::build(m);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> where(-16.0F, 16.0F);
    std::uniform_real_distribution<float> dir(-1.0F, 1.0F);
    // The upper bound of this distribution is inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> vertex(0, m.positions.size() - 1);
    std::uniform_int_distribution<int> axis(0, 2);
    std::size_t hits = 0;
    for (int q = 0; q < 600; ++q) {
        Ray ray{{where(rng), where(rng), where(rng)}, {dir(rng), dir(rng), dir(rng)}};
        // Of the 600 rays, 100 go to each of the four special kinds and the remaining 200 stay
        // fully random.
        switch (q % 6) {
            case 0:  // along one axis: two zero components
                // Cleared first so that the two other components are exactly zero, not merely
                // small.
                ray.direction = Vec3{};
                ray.direction[axis(rng)] = dir(rng) < 0 ? -1.0F : 1.0F;
                break;
            case 1:  // one zero component
                ray.direction[axis(rng)] = 0.0F;
                break;
            case 2:  // aimed at a vertex
                // Not normalised, so the vertex lies at t of about 1. Several faces meet there,
                // which gives equal or nearly equal hits.
                ray.direction = m.positions[vertex(rng)] - ray.origin;
                break;
            case 3:  // starting at a vertex
                ray.origin = m.positions[vertex(rng)];
                break;
            default: break;
        }
        const Hit expected = brute_force(m, tree, ray);
        ASSERT_TRUE(same_hit(tree.raycast(m, ray), expected)) << "ray " << q;
        hits += expected ? 1 : 0;
    }
    // Guards against a scene or ray range that mostly misses, where agreeing on "no hit" would
    // prove little.
    EXPECT_GT(hits, 250U);
}

TEST(BvhRaycast, SkipsFacesAndPositionsTheGivenMeshLacks) {
    const Mesh full = scene(4);
    const Bvh tree = Bvh::build(full);
    Mesh fewer = full;
    // The tree still describes all 2606 faces' worth of mesh, while the mesh passed to the cast
    // keeps 1303 faces and 1539 positions. Casting must therefore check against the mesh it is
    // given.
    fewer.triangles.resize(fewer.triangles.size() / 2);
    fewer.positions.resize(fewer.positions.size() * 3 / 4);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> where(-14.0F, 14.0F);
    for (int q = 0; q < 200; ++q) {
        const Ray ray{{where(rng), where(rng), where(rng)}, {where(rng), where(rng), where(rng)}};
        const Hit hit = tree.raycast(fewer, ray);
        ASSERT_TRUE(same_hit(hit, brute_force(fewer, tree, ray))) << "ray " << q;
        if (hit) {
            EXPECT_TRUE(readable(fewer, hit->first));
        }
    }
}

// ---------------------------------------------------------------------------

Transform placement(Vec3 translation, Vec3 axis, float angle, Vec3 scale) {
    Transform t;
    t.translation = translation;
    const float len = core_geometry::math::length(axis);
    // Dividing by the axis length makes the quaternion unit for an axis of any length except zero,
    // so callers may pass (1, 2, 3) as it is. The angle is in radians.
    const float s = std::sin(angle / 2) / len;
    t.rotation = Quat{axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
    t.scale = scale;
    return t;
}

TEST(RaycastPlaced, SingularPlacementsAnswerNothing) {
    const Mesh m = scene(2);
    const Bvh tree = Bvh::build(m);
    // Straight down onto the top of the torus ring at model (8, 0, ~3), from model
    // height 30, whatever the (uniform) scale.
    const auto down_at = [](float s) { return Ray{{8 * s, 0, 30 * s}, {0, 0, -1}}; };
    // The ray's factor is passed apart from the scale, because a zero or uneven scale has no
    // single factor that would put the origin above the ring.
    const auto cast = [&](Vec3 scale, float s) {
        return core_geometry::ray::raycast_placed(m, tree, placement({}, {0, 0, 1}, 0.0F, scale), down_at(s));
    };
    // Shows that the ray does meet the ring, so the empty answers below come from the placement
    // and not from a bad aim.
    EXPECT_TRUE(cast({1, 1, 1}, 1).has_value());
    EXPECT_TRUE(cast({2e-4F, 2e-4F, 2e-4F}, 2e-4F).has_value());  // determinant 8e-12
    EXPECT_FALSE(cast({1e-5F, 1e-5F, 1e-5F}, 1e-5F).has_value());  // determinant 1e-15
    EXPECT_FALSE(cast({0, 0, 0}, 1).has_value());
    // One zero axis is enough: the determinant is 0 although x and y are unscaled.
    EXPECT_FALSE(cast({1, 1, 0}, 1).has_value());
}

TEST(RaycastPlaced, IdentityPlacementIsThePlainRaycast) {
    const Mesh m = scene(8);
    const Bvh tree = Bvh::build(m);
    const Ray ray{{-20, 1, 0.5F}, {1, 0, 0}};
    const Hit plain = tree.raycast(m, ray);
    ASSERT_TRUE(plain.has_value());
    const auto placed = core_geometry::ray::raycast_placed(m, tree, Transform{}, ray);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->face, plain->first);
    // Exact equality: an identity placement must add no rounding. The distance can equal the plain
    // t because this direction has length 1.
    EXPECT_EQ(placed->point, ray.origin + ray.direction * plain->second);
    EXPECT_EQ(placed->distance, plain->second);
}

// The placed model against the same mesh moved into the world (transform_mesh keeps
// faces outward for mirroring placements) and cast by brute force.
void check_against_world_mesh(const Transform& t) {
    const Mesh m = scene(23);
    const Bvh tree = Bvh::build(m);
    const Mesh world = core_geometry::transform::transform_mesh(m, t);
    // Needed only for its face list, which the oracle walks; the world tree itself is never cast
    // against.
    const Bvh world_tree = Bvh::build(world);
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> dir(-1.0F, 1.0F);
    // The bound is inclusive, so size - 3 leaves out exactly the two bad faces at the end, whose
    // centroid would be useless or read out of range.
    std::uniform_int_distribution<std::size_t> face(0, m.triangles.size() - 3);
    std::size_t hits = 0;
    for (int q = 0; q < 300; ++q) {
        // Aimed at the centroid of a random face from a random point around it.
        const auto& wt = world.triangles[face(rng)];
        const Vec3 target = (world.positions[wt[0]] + world.positions[wt[1]] + world.positions[wt[2]]) * (1.0F / 3);
        Vec3 from_target{dir(rng), dir(rng), dir(rng)};
        // Puts the origin 40 units from the target. Another face may lie in between, so the
        // oracle, not the chosen face, decides what is expected.
        from_target = from_target * (40.0F / core_geometry::math::length(from_target));
        const Vec3 origin = target + from_target;
        Vec3 d = target - origin;
        // A unit direction makes the oracle's t a world distance, directly comparable with the
        // reported one.
        d = d * (1.0F / core_geometry::math::length(d));
        const Ray ray{origin, d};

        const Hit expected = brute_force(world, world_tree, ray);
        const auto got = core_geometry::ray::raycast_placed(m, tree, t, ray);
        ASSERT_EQ(got.has_value(), expected.has_value()) << "ray " << q;
        if (!got) continue;
        ++hits;
        // Comes to 0.012 world units. The two sides round differently, one working in model space
        // and the other on moved vertices, so bits cannot be compared here.
        const float tol = 2e-4F * 60.0F;
        EXPECT_NEAR(got->distance, expected->second, tol) << "ray " << q;
        EXPECT_NEAR(core_geometry::math::length(got->point - origin), got->distance, tol);
        const Vec3 along = origin + d * got->distance;
        EXPECT_NEAR(core_geometry::math::length(got->point - along), 0.0F, tol);

        // The reported face is hit at the same distance in the world mesh (among
        // near-equal hits either face may be reported).
        const auto& ft = world.triangles[got->face];
        // The model's face number is used in the world mesh, which relies on transform_mesh
        // keeping the faces in order.
        const Vec3 a = world.positions[ft[0]];
        const Vec3 b = world.positions[ft[1]];
        const Vec3 c = world.positions[ft[2]];
        const auto own = intersect(origin, d, a, b, c);
        ASSERT_TRUE(own.has_value()) << "ray " << q;
        EXPECT_NEAR(*own, expected->second, tol);

        // The normal: unit, perpendicular to the placed face, and outward like the
        // world face's own winding.
        const Vec3 face_normal = core_geometry::math::cross(b - a, c - a);
        const Vec3 unit = face_normal * (1.0F / core_geometry::math::length(face_normal));
        EXPECT_NEAR(core_geometry::math::length(got->normal), 1.0F, 1e-5F);
        // Divided by the edge length, the dot product is the cosine of the angle between normal
        // and edge, so one tolerance serves large and small faces.
        EXPECT_NEAR(core_geometry::math::dot(got->normal, b - a) / core_geometry::math::length(b - a), 0.0F, 1e-4F);
        EXPECT_NEAR(core_geometry::math::dot(got->normal, c - a) / core_geometry::math::length(c - a), 0.0F, 1e-4F);
        // Allows about 0.8 degrees of tilt. A normal pointing inward would give about -1, so this
        // also checks the side.
        EXPECT_GT(core_geometry::math::dot(got->normal, unit), 0.9999F) << "ray " << q;
    }
    EXPECT_GT(hits, 250U);
}

TEST(RaycastPlaced, TurnedAndUnevenlyScaledModelMatchesTheWorldMesh) {
    // Uneven scale is the hard case for normals: mapped like an ordinary vector, a normal would no
    // longer be perpendicular to its face.
    check_against_world_mesh(placement({12, -4, 7}, {1, 2, 3}, 0.9F, {2.5F, 0.4F, 1.3F}));
}

TEST(RaycastPlaced, MirroredModelKeepsOutwardNormals) {
    // The scale factors multiply to -1.32; the negative sign means the placement mirrors, which
    // reverses the winding of mapped faces.
    check_against_world_mesh(placement({-3, 5, 0}, {0, 1, 1}, -2.1F, {-1.5F, 0.8F, 1.1F}));
}

TEST(RaycastPlaced, StretchedModelMatchesTheWorldMesh) {
    Transform t = placement({1, 2, 3}, {1, 0, 1}, 0.5F, {1, 1, 1});
    t = t.stretched({1.7F, 0.6F, 1.0F});
    // Without this check the test could pass without ever using the stretch part of the transform.
    ASSERT_FALSE(t.stretch.is_identity());
    check_against_world_mesh(t);
}

TEST(RaycastPlaced, DistanceIsMeasuredAlongTheWorldRay) {
    // A unit square face scaled by 4 in x and moved up; a ray straight down from
    // z = 10 meets it at z = 2 after a world distance of 8, not a model one.
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    const Bvh tree = Bvh::build(m);
    Transform t;
    t.translation = {0, 0, 2};
    // In model space the ray starts at (0.75, 0.25, 16), since 3 / 4 = 0.75 and (10 - 2) / 0.5 =
    // 16. It falls 16 model units for 8 world units, so a model length returned by mistake would
    // show. As y is less than x there, it lands in face 0.
    t.scale = {4, 1, 0.5F};
    const auto hit = core_geometry::ray::raycast_placed(m, tree, t, {{3, 0.25F, 10}, {0, 0, -1}});
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->face, 0U);
    EXPECT_EQ(hit->point, (Vec3{3, 0.25F, 2}));
    EXPECT_EQ(hit->distance, 8.0F);
    EXPECT_EQ(hit->normal, (Vec3{0, 0, 1}));
}

}  // namespace
