/*
 * Checks that chain::check gives the same report and mesh as three separate calls in order:
 * dropping duplicate faces, orienting outward, diagnosing. A table of small sound and damaged
 * meshes feeds the comparison, and each run builds its mesh anew because the calls change it in
 * place. The work is repeated in task arenas of 1, 2 and 8 threads, so a result that hung on
 * scheduling would show as a mismatch. Two further tests hold updated edge uses against a rebuilt
 * table, and concurrent unions against serial ones.
 */
#include "core_geometry/chain.hpp"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core_geometry/orient.hpp"
#include "core_geometry/repair.hpp"
#include "core_geometry/topology.hpp"
#include "core_geometry/validate.hpp"
#include "core_geometry/weld.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
namespace chain = core_geometry::chain;
namespace topology = core_geometry::topology;

// The box [lo, hi] as twelve outward faces over eight vertices, numbered from `base`.
Mesh box(Vec3 lo, Vec3 hi) {
    Mesh m;
    for (std::uint32_t i = 0; i < 8; ++i) {
        // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z: vertex 5 (binary 101) is (hi.x,
        // lo.y, hi.z).
        m.positions.push_back({(i & 1) != 0 ? hi.x : lo.x, (i & 2) != 0 ? hi.y : lo.y, (i & 4) != 0 ? hi.z : lo.z});
    }
    // The order matters as well as the winding, since the cases below pick faces by index and by
    // their exact corners.
    m.triangles = {{0, 4, 6}, {0, 6, 2}, {0, 1, 5}, {0, 5, 4}, {0, 2, 3}, {0, 3, 1},
                   {1, 3, 7}, {1, 7, 5}, {2, 6, 7}, {2, 7, 3}, {4, 5, 7}, {4, 7, 6}};
    return m;
}

Mesh cube() { return box({0, 0, 0}, {1, 1, 1}); }

void reverse(Triangle& t) { std::swap(t[1], t[2]); }

// A torus of rings x segments quads (two faces each), its radius displaced by a
// ripple so that positions are not regular.
Mesh torus(std::uint32_t rings, std::uint32_t segments) {
    Mesh m;
    for (std::uint32_t i = 0; i < rings; ++i) {
        for (std::uint32_t j = 0; j < segments; ++j) {
            const float u = 2.0F * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(rings);
            const float v = 2.0F * std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(segments);
            const float r = 1.0F + 0.1F * std::sin(5.0F * u + 3.0F * v);
            m.positions.push_back({(4.0F + r * std::cos(v)) * std::cos(u), (4.0F + r * std::cos(v)) * std::sin(u),
                                   r * std::sin(v)});
        }
    }
    // The remainders close the surface both ways: with 24 rings of 16 segments, at(24, 3) is 3
    // again, a vertex of ring 0.
    const auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % rings) * segments + (j % segments); };
    for (std::uint32_t i = 0; i < rings; ++i) {
        for (std::uint32_t j = 0; j < segments; ++j) {
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
}

// The same surface with every face on its own three positions, as an STL file holds it.
Mesh unwelded(const Mesh& m) {
    Mesh out;
    for (const Triangle& t : m.triangles) {
        const auto n = static_cast<std::uint32_t>(out.positions.size());
        // A corner without a position gets the origin, so the result has no out-of-range index:
        // the face {5, 7, max} of the cases becomes a readable triangle ending at (0, 0, 0).
        for (const std::uint32_t v : t) out.positions.push_back(v < m.positions.size() ? m.positions[v] : Vec3{});
        out.triangles.push_back({n, n + 1, n + 2});
    }
    return out;
}

struct Case {
    std::string name;
    std::function<Mesh()> make;
};

std::vector<Case> cases() {
    return {
        {"cube", [] { return cube(); }},
        {"displaced torus", [] { return torus(24, 16); }},
        {"repeated faces",
         [] {
             Mesh m = cube();
             m.triangles.push_back(m.triangles[3]);                 // a copy
             m.triangles.push_back({0, 2, 6});                     // face 1 reversed: cancels it
             m.triangles.push_back(m.triangles[7]);                // two copies of face 7
             // Face 7 is {1, 7, 5} and this is {7, 5, 1}: another first corner but the same cyclic
             // order, so comparing the stored triples as they stand would not find the copy.
             m.triangles.push_back({m.triangles[7][1], m.triangles[7][2], m.triangles[7][0]});
             return m;
         }},
        {"inside-out shell",
         [] {
             Mesh m = cube();
             for (Triangle& t : m.triangles) reverse(t);
             return m;
         }},
        {"inside-out shell with a patch the other way",
         [] {
             Mesh m = torus(12, 8);
             for (std::size_t f = 0; f < m.triangles.size(); ++f) {
                 if (f % 7 != 0) reverse(m.triangles[f]);
             }
             return m;
         }},
        {"open edge",
         [] {
             Mesh m = cube();
             // Face 4 is {0, 2, 3}; without it the edges 0-2, 2-3 and 0-3 have one face each.
             m.triangles.erase(m.triangles.begin() + 4);
             return m;
         }},
        {"non-manifold edge",
         [] {
             Mesh m = cube();
             m.positions.push_back({0.5F, -1.0F, -1.0F});
             // The cube has vertices 0 to 7, so 8 is the position just added. Faces {0, 1, 5} and
             // {0, 3, 1} already share the edge, and this makes three.
             m.triangles.push_back({0, 1, 8});  // a fin on the edge 0-1
             return m;
         }},
        {"two shells, one inside out",
         [] {
             Mesh m = cube();
             Mesh other = box({3, 0, 0}, {4, 2, 1});
             for (Triangle& t : other.triangles) reverse(t);
             m.append(other);
             return m;
         }},
        {"a hollow: cavity kept inward",
         [] {
             Mesh m = box({0, 0, 0}, {4, 4, 4});
             Mesh hole = box({1, 1, 1}, {3, 3, 3});
             // Reversed faces point into the cavity, away from the solid, so the signed volume is
             // 64 - 8 = 56. A rule that turned each shell outward on its own would fail here.
             for (Triangle& t : hole.triangles) reverse(t);
             m.append(hole);
             return m;
         }},
        {"inside-out shell with degenerate and out-of-range faces",
         [] {
             Mesh m = cube();
             for (Triangle& t : m.triangles) reverse(t);
             m.triangles.push_back({0, 0, 4});  // repeated corner on a shell edge
             m.triangles.push_back({1, 3, 1});
             m.triangles.push_back({2, 2, 2});
             m.triangles.push_back({5, 7, std::numeric_limits<std::uint32_t>::max()});
             m.triangles.push_back({0, 6, 4});  // face 0 reversed again: cancels it
             return m;
         }},
        {"empty", [] { return Mesh{}; }},
        {"positions, no faces",
         [] {
             Mesh m = cube();
             m.triangles.clear();
             return m;
         }},
    };
}

// Today's three calls, one after the other: the reference.
chain::Checked reference(Mesh& mesh, std::vector<Triangle>* before_orienting) {
    chain::Checked out;
    out.duplicates = core_geometry::repair::remove_duplicate_faces(mesh);
    // Taken between the two steps because orienting rewrites the triangles in place: the
    // duplicates are gone, the winding is still as it came. Null means the caller doesn't want the
    // list.
    if (before_orienting != nullptr) *before_orienting = mesh.triangles;
    out.orientation = core_geometry::orient::orient_outward(mesh);
    out.diagnostics = core_geometry::validate::diagnose(mesh);
    return out;
}

template <class F>
void in_arenas(F&& f) {
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        tbb::task_arena arena(threads);
        // f is not forwarded, because the same callable runs three times.
        arena.execute(f);
    }
}

TEST(Chain, EqualsTheThreeStepsInSequence) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        in_arenas([&] {
            Mesh expected_mesh = c.make();
            std::vector<Triangle> expected_before;
            const chain::Checked expected = reference(expected_mesh, &expected_before);

            Mesh mesh = c.make();
            std::vector<Triangle> before;
            const chain::Checked got = chain::check(mesh, &before);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(mesh, expected_mesh);
            EXPECT_EQ(before, expected_before);

            Mesh plain = c.make();
            EXPECT_EQ(chain::check(plain), expected);
            EXPECT_EQ(plain, expected_mesh);
        });
    }
}

TEST(Chain, EqualsTheStepsAfterWeldingAnUnweldedMesh) {
    // The import path: every face on its own positions, welded first.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        in_arenas([&] {
            const Mesh loose = unwelded(c.make());
            Mesh expected_mesh = core_geometry::weld::weld(loose, 0.00001F).mesh;
            const chain::Checked expected = reference(expected_mesh, nullptr);
            // Welded again from the same loose mesh, since reference() has changed the first
            // result. Equal input must therefore weld to equal output.
            Mesh mesh = core_geometry::weld::weld(loose, 0.00001F).mesh;
            EXPECT_EQ(chain::check(mesh), expected);
            EXPECT_EQ(mesh, expected_mesh);
        });
    }
}

TEST(Chain, FlippedUsesEqualARebuiltTable) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        in_arenas([&] {
            Mesh mesh = c.make();
            (void)core_geometry::repair::remove_duplicate_faces(mesh);
            // Must be built before orienting, while the table still describes the old winding.
            std::vector<topology::EdgeUse> uses = topology::edge_uses(mesh);
            std::vector<std::uint8_t> flipped;
            const auto o = core_geometry::orient::orient_outward(mesh, uses, &flipped);
            ASSERT_EQ(flipped.size(), mesh.triangles.size());
            std::uint64_t marked = 0;
            for (const std::uint8_t b : flipped) marked += b;
            EXPECT_EQ(marked, o.flipped_faces);
            // The triangles passed here are already flipped while the table is not; the flags tell
            // which faces differ between the two.
            topology::flip_uses(uses, mesh.triangles, flipped);
            EXPECT_EQ(uses, topology::edge_uses(mesh));
        });
    }
}

TEST(Chain, SharedComponentsLabelLikeComponents) {
    // Random unions over sets of several sizes, against the one-thread union-find.
    for (const std::uint32_t n : {1U, 7U, 1000U, 100000U}) {
        for (const std::uint32_t pairs : {0U, n / 3, n, 3 * n}) {
            SCOPED_TRACE(std::to_string(n) + " elements, " + std::to_string(pairs) + " unions");
            std::mt19937 random(n + pairs);
            // Both ends are included, hence n - 1. Repeated pairs and pairs of equal elements can
            // come up; with n = 1 each pair is (0, 0).
            std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> joins(pairs);
            for (auto& [a, b] : joins) {
                a = pick(random);
                b = pick(random);
            }
            topology::Components serial(n);
            for (const auto& [a, b] : joins) serial.unite(a, b);
            const topology::Labels expected = serial.labels();
            in_arenas([&] {
                topology::SharedComponents shared(n);
                // Unions run in no fixed order and several may reach one set at once, while joins
                // is only read. Equal labels thus need a numbering that doesn't depend on which
                // union came first.
                tbb::parallel_for(std::size_t{0}, joins.size(),
                                  [&](std::size_t i) { shared.unite(joins[i].first, joins[i].second); });
                EXPECT_EQ(shared.labels(), expected);
            });
        }
    }
}

}  // namespace
