#include "core_geometry/orient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/validate.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::orient::orient_outward;
using core_geometry::orient::Orientation;
using core_geometry::orient::Parity;

constexpr std::uint32_t CORRUPT = std::numeric_limits<std::uint32_t>::max();

// The box [lo, hi], twelve faces wound outward, two per side in the order x-min,
// y-min, z-min, x-max, y-max, z-max (the first six meet at vertex 0). Vertex i has x
// from bit 0, y from bit 1, z from bit 2.
Mesh box(Vec3 lo = {0, 0, 0}, Vec3 hi = {1, 1, 1}) {
    Mesh m;
    for (std::uint32_t i = 0; i < 8; ++i) {
        m.positions.push_back({(i & 1) != 0 ? hi.x : lo.x, (i & 2) != 0 ? hi.y : lo.y, (i & 4) != 0 ? hi.z : lo.z});
    }
    m.triangles = {{0, 4, 6}, {0, 6, 2}, {0, 1, 5}, {0, 5, 4}, {0, 2, 3}, {0, 3, 1},
                   {1, 3, 7}, {1, 7, 5}, {2, 6, 7}, {2, 7, 3}, {4, 5, 7}, {4, 7, 6}};
    return m;
}

Mesh tetrahedron() {
    return Mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
}

// The tetrahedron with legs of length `size` along the axes, wound outward.
Mesh tetrahedron(float size) {
    Mesh m = tetrahedron();
    for (Vec3& p : m.positions) p = p * size;
    return m;
}

// A bar along x from `x0` to `x1` with the square [lo, hi]^2 as cross-section, cut into
// n segments and wound outward: vertex 4i + j is corner j of ring i, corners running
// (lo, lo), (hi, lo), (hi, hi), (lo, hi) in (y, z), rings in ascending x.
Mesh bar(float x0, float x1, float lo, float hi, std::uint32_t n) {
    Mesh m;
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float x = x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(n);
        m.positions.insert(m.positions.end(), {{x, lo, lo}, {x, hi, lo}, {x, hi, hi}, {x, lo, hi}});
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = 0; j < 4; ++j) {
            const std::uint32_t a = 4 * i + j;
            const std::uint32_t b = 4 * i + (j + 1) % 4;
            m.triangles.push_back({a, b, b + 4});
            m.triangles.push_back({a, b + 4, a + 4});
        }
    }
    const std::uint32_t e = 4 * n;
    m.triangles.insert(m.triangles.end(), {{0, 2, 1}, {0, 3, 2}, {e, e + 1, e + 2}, {e, e + 2, e + 3}});
    return m;
}

Mesh joined(std::initializer_list<Mesh> parts) {
    Mesh m;
    for (const Mesh& p : parts) m.append(p);
    return m;
}

void reverse(Triangle& t) { std::swap(t[1], t[2]); }

Mesh reversed(Mesh m, std::vector<std::size_t> faces) {
    for (std::size_t f : faces) reverse(m.triangles[f]);
    return m;
}

Mesh reversed_all(Mesh m) {
    for (Triangle& t : m.triangles) reverse(t);
    return m;
}

// A strip of n quads closed into a ring with a half twist: vertex 2i is a_i, 2i + 1
// is b_i. Faces run along the strip, two per quad, all agreeing except across the
// closing rung (a_0, b_0), which the twist makes the two end faces run the same way.
Mesh moebius(std::uint32_t n) {
    Mesh m;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float t = 2.0F * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
        const float c = std::cos(t);
        const float s = std::sin(t);
        const float w = std::cos(t / 2.0F);
        const float h = std::sin(t / 2.0F);
        m.positions.push_back({(3.0F + w) * c, (3.0F + w) * s, h});
        m.positions.push_back({(3.0F - w) * c, (3.0F - w) * s, -h});
    }
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        const std::uint32_t a = 2 * i;
        const std::uint32_t b = 2 * i + 1;
        m.triangles.push_back({a, b, b + 2});
        m.triangles.push_back({a, b + 2, a + 2});
    }
    const std::uint32_t a = 2 * (n - 1);
    m.triangles.push_back({a, a + 1, 0});
    m.triangles.push_back({a, 0, 1});
    return m;
}

// The number of edges of two uses that both faces run the same way.
std::size_t inconsistent_links(const Mesh& m) {
    std::size_t count = 0;
    for (std::size_t f = 0; f < m.triangles.size(); ++f) {
        for (std::size_t g = f + 1; g < m.triangles.size(); ++g) {
            for (std::size_t e = 0; e < 3; ++e) {
                for (std::size_t k = 0; k < 3; ++k) {
                    const auto& s = m.triangles[f];
                    const auto& t = m.triangles[g];
                    if (s[e] == t[k] && s[(e + 1) % 3] == t[(k + 1) % 3]) ++count;
                }
            }
        }
    }
    return count;
}

TEST(OrientOutward, EmptyMeshChangesNothing) {
    Mesh m;
    EXPECT_EQ(orient_outward(m), (Orientation{0, 0, true}));
    EXPECT_EQ(m, Mesh{});
}

TEST(OrientOutward, ClosedCubes) {
    struct Case {
        const char* name;
        Mesh input;
        Orientation result;
    };
    const Case cases[] = {
        {"outward", box(), {0, 0, true}},
        // One patch, no seam; the closed shell encloses a negative volume.
        {"every face reversed", reversed_all(box()), {12, 1, true}},
        // Two patches and one seam of 4 edges: the smaller patch flips.
        {"one side reversed", reversed(box(), {10, 11}), {2, 0, true}},
        {"one side reversed, placed off the origin", reversed(box({-7, 3, 2}, {-5, 4, 9}), {0, 1}), {2, 0, true}},
        // Equal halves: the patch of parity 1 (not the root's) flips; here that
        // turns the whole shell inward, so it is inverted and the root's half ends
        // up reversed.
        {"first half reversed", reversed(box(), {0, 1, 2, 3, 4, 5}), {6, 1, true}},
        {"second half reversed", reversed(box(), {6, 7, 8, 9, 10, 11}), {6, 0, true}},
        {"scattered faces reversed", reversed(box(), {0, 3, 5, 8, 11}), {5, 0, true}},
    };
    const Mesh outward = box();
    for (const Case& c : cases) {
        Mesh m = c.input;
        EXPECT_EQ(orient_outward(m), c.result) << c.name;
        const Mesh expected = c.input.positions == outward.positions ? outward : box({-7, 3, 2}, {-5, 4, 9});
        EXPECT_EQ(m, expected) << c.name;
    }
}

TEST(OrientOutward, CavitiesKeepFacingInward) {
    struct Case {
        const char* name;
        Mesh input;
        Orientation result;
        Mesh expected;
    };
    const Mesh skin = box({0, 0, 0}, {3, 3, 3});
    const Mesh inner = box({1, 1, 1}, {2, 2, 2});
    const Case cases[] = {
        {"inward inner cube is the cavity",
         joined({skin, reversed_all(inner)}),
         {0, 0, true},
         joined({skin, reversed_all(inner)})},
        // The skin counts as holding the cavity whichever way it faces.
        {"inside-out skin around its cavity",
         joined({reversed_all(skin), reversed_all(inner)}),
         {12, 1, true},
         joined({skin, reversed_all(inner)})},
        {"outward inner cube", joined({skin, inner}), {0, 0, true}, joined({skin, inner})},
        {"two inside-out cubes side by side",
         joined({reversed_all(box()), reversed_all(box({2, 0, 0}, {3, 1, 1}))}),
         {24, 2, true},
         joined({box(), box({2, 0, 0}, {3, 1, 1})})},
        {"inside-out cube overlapping a cube",
         joined({box({0, 0, 0}, {2, 2, 2}), reversed_all(box({1, 1, 1}, {3, 3, 3}))}),
         {12, 1, true},
         joined({box({0, 0, 0}, {2, 2, 2}), box({1, 1, 1}, {3, 3, 3})})},
        // Its box lies within the tetrahedron's, its far corner (1.5, 1.5, 1.5) outside
        // the slanted face.
        {"inside-out cube overlapping a tetrahedron",
         joined({tetrahedron(4), reversed_all(box({0.5F, 0.5F, 0.5F}, {1.5F, 1.5F, 1.5F}))}),
         {12, 1, true},
         joined({tetrahedron(4), box({0.5F, 0.5F, 0.5F}, {1.5F, 1.5F, 1.5F})})},
        // 164 vertices: the first 64 lie inside the tetrahedron, the last ring pokes
        // out through the slanted face.
        {"inside-out bar poking out at its far end",
         joined({tetrahedron(4), reversed_all(bar(0.25F, 3.85F, 0.1F, 0.2F, 40))}),
         {324, 1, true},
         joined({tetrahedron(4), bar(0.25F, 3.85F, 0.1F, 0.2F, 40)})},
        // Inside the skin and inside the cavity: two shells, an even number.
        {"inside-out cube floating in the cavity",
         joined({box({0, 0, 0}, {5, 5, 5}), reversed_all(box({1, 1, 1}, {4, 4, 4})),
                 reversed_all(box({2, 2, 2}, {3, 3, 3}))}),
         {12, 1, true},
         joined({box({0, 0, 0}, {5, 5, 5}), reversed_all(box({1, 1, 1}, {4, 4, 4})), box({2, 2, 2}, {3, 3, 3})})},
    };
    for (const Case& c : cases) {
        Mesh m = c.input;
        EXPECT_EQ(orient_outward(m), c.result) << c.name;
        EXPECT_EQ(m, c.expected) << c.name;
    }
}

TEST(OrientOutward, OpenShellsAreMadeConsistentButNeverTurned) {
    // The cube without its top, facing inward: its summed volume is negative.
    Mesh inward = reversed_all(box());
    inward.triangles.resize(10);
    Mesh m = inward;
    EXPECT_EQ(orient_outward(m), (Orientation{0, 0, true}));
    EXPECT_EQ(m, inward);

    // Its two x-min faces turned the other way: they are the smaller patch and follow
    // the rest, inward.
    Mesh mixed = reversed(inward, {0, 1});
    EXPECT_EQ(orient_outward(mixed), (Orientation{2, 0, true}));
    EXPECT_EQ(mixed, inward);
}

TEST(OrientOutward, TwoFacesRunningTheirSharedEdgeTheSameWay) {
    // Patches of one face each; on the tie the higher patch (parity 1) flips. Indices
    // past the positions take part like any others.
    struct Case {
        Mesh input;
        std::vector<Triangle> result;
    };
    const Case cases[] = {
        {Mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 1, 3}}}, {{0, 1, 2}, {0, 3, 1}}},
        {Mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{CORRUPT, 5, 9}, {5, 9, 7}}}, {{CORRUPT, 5, 9}, {5, 7, 9}}},
    };
    for (const Case& c : cases) {
        Mesh m = c.input;
        EXPECT_EQ(orient_outward(m), (Orientation{1, 0, true}));
        EXPECT_EQ(m.triangles, c.result);
    }
}

TEST(OrientOutward, EdgesOfThreeUsesLinkNothingAndOpenTheirShell) {
    Mesh inward = reversed_all(tetrahedron());
    Mesh closed = inward;
    EXPECT_EQ(orient_outward(closed), (Orientation{4, 1, true}));
    EXPECT_EQ(closed, tetrahedron());

    // A fin on edge (1, 2) gives it three uses: the tetrahedron now touches an open
    // edge and keeps facing inward.
    Mesh fin = inward;
    fin.positions.push_back({1, 1, 1});
    fin.triangles.push_back({1, 2, 4});
    const Mesh before = fin;
    EXPECT_EQ(orient_outward(fin), (Orientation{0, 0, true}));
    EXPECT_EQ(fin, before);
}

TEST(OrientOutward, MoebiusStripCannotBeWoundConsistently) {
    const Mesh strip = moebius(6);
    ASSERT_EQ(inconsistent_links(strip), 1U);

    // One patch that meets itself across the twist: no seam, nothing to flip.
    Mesh m = strip;
    EXPECT_EQ(orient_outward(m), (Orientation{0, 0, false}));
    EXPECT_EQ(m, strip);

    // Face 3 reversed: patches {0, 1, 2}, {3}, {4 .. 11} and three seams of one edge.
    // Patches 1 and 2 hang under 0 with parity 1 and hold 9 of the 12 faces, so patch
    // 0 flips; one seam edge stays inconsistent instead of three.
    Mesh scrambled = reversed(strip, {3});
    ASSERT_EQ(inconsistent_links(scrambled), 3U);
    EXPECT_EQ(orient_outward(scrambled), (Orientation{3, 0, false}));
    EXPECT_EQ(scrambled, reversed(strip, {0, 1, 2, 3}));
    EXPECT_EQ(inconsistent_links(scrambled), 1U);
}

TEST(OrientOutward, LeavesClosedShellsBalancedAndOutward) {
    // Many boxes with random faces reversed: every one comes back exactly outward.
    std::mt19937 rng(21);
    Mesh input;
    Mesh outward;
    for (int i = 0; i < 50; ++i) {
        const Vec3 lo{static_cast<float>(i % 10) * 3 - 12, static_cast<float>(i / 10) * 3 - 5, -2};
        const Mesh b = box(lo, lo + Vec3{1, 2, 1});
        Mesh r = b;
        for (Triangle& t : r.triangles) {
            if (rng() % 3 == 0) reverse(t);
        }
        input.append(r);
        outward.append(b);
    }
    Mesh m = input;
    const Orientation o = orient_outward(m);
    EXPECT_TRUE(o.orientable);
    EXPECT_EQ(m, outward);
    const auto d = core_geometry::validate::diagnose(m);
    EXPECT_EQ(d.unbalanced_edges, 0U);
    EXPECT_EQ(d.shells, 50U);
}

TEST(OrientOutward, DoesNotDependOnTheThreadCount) {
    std::mt19937 rng(17);
    Mesh input;
    for (int i = 0; i < 3000; ++i) {
        const Vec3 lo{static_cast<float>(i % 60) * 2, static_cast<float>(i / 60) * 2, static_cast<float>(i % 7)};
        Mesh b = i % 13 == 0 ? moebius(5 + static_cast<std::uint32_t>(i % 4)) : box(lo, lo + Vec3{1, 1, 1});
        for (Triangle& t : b.triangles) {
            if (rng() % 4 == 0) reverse(t);
        }
        if (i % 17 == 0) b.triangles.pop_back();
        input.append(b);
    }
    std::uniform_int_distribution<std::uint32_t> any(0, static_cast<std::uint32_t>(input.positions.size()));
    for (int i = 0; i < 2000; ++i) input.triangles.push_back({any(rng), any(rng), any(rng)});
    input.triangles.push_back({CORRUPT, 1, 2});

    const auto [one, many] = core_base::testing::in_one_and_many([&] {
        Mesh m = input;
        const Orientation o = orient_outward(m);
        return std::pair(o, std::move(m));
    });
    EXPECT_EQ(one.first, many.first);
    EXPECT_TRUE(one.second == many.second);
    EXPECT_GT(one.first.flipped_faces, 0U);
    EXPECT_GT(one.first.inverted_shells, 0U);
}

TEST(OrientParity, FindReturnsTheFlipToTheRootAndHangsThePathOnIt) {
    Parity p(4);
    p.parent = {0, 0, 1, 2};
    p.parity = {false, true, true, true};
    EXPECT_EQ(p.find(3), std::pair(0U, true));  // 1 ^ 1 ^ 1
    EXPECT_EQ(p.parent, (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(p.parity, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(p.find(2), std::pair(0U, false));
    EXPECT_EQ(p.find(0), std::pair(0U, false));
}

// ---- JSON form ----

TEST(OrientationJson, RoundTripsAndReadsTheArrayForm) {
    const Orientation o{3, 1, false};
    const std::string text = core_geometry::orient::to_json(o);
    EXPECT_EQ(text, R"({"flipped_faces":3,"inverted_shells":1,"orientable":false})");
    EXPECT_EQ(core_geometry::orient::from_json(text), o);
    EXPECT_EQ(core_geometry::orient::from_json_value(core_geometry::orient::to_json_value(o)), o);
    EXPECT_EQ(core_geometry::orient::from_json(core_geometry::orient::to_json(o, core_base::json::Layout::Pretty)), o);
    EXPECT_EQ(core_geometry::orient::from_json("[3, 1, true]"), (Orientation{3, 1, true}));
    EXPECT_EQ(core_geometry::orient::from_json(
                  R"({"orientable":true,"note":[1,2],"inverted_shells":0,"flipped_faces":12})"),
              (Orientation{12, 0, true}));
}

TEST(OrientationJson, Refusals) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[3, 1]", "invalid length 2, expected struct Orientation with 3 elements"},
        {"[3, 1, true, 4]", "invalid length 4"},
        {R"({"flipped_faces":3,"orientable":true})", "missing field `inverted_shells`"},
        {R"({"flipped_faces":3,"inverted_shells":1,"orientable":true,"orientable":false})",
         "duplicate field `orientable`"},
        {R"({"flipped_faces":3,"inverted_shells":1,"orientable":1})", "expected a boolean"},
        {R"({"flipped_faces":-3,"inverted_shells":1,"orientable":true})", "-3"},
        {"true", "expected struct Orientation"},
    };
    for (const Case& c : cases) {
        const auto r = core_geometry::orient::from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    }
}

}  // namespace
