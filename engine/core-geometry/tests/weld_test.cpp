/*
 * Checks vertex welding, the merging of mesh vertices that lie within a tolerance of each other,
 * in two ways. Small hand-made meshes pin down single rules with literal results, while large
 * random or generated ones are compared with a slow, plain second implementation in this document.
 * The generated path runs from a closed sphere, through a step that gives each face its own three
 * corners, to the weld, whose result must be the closed surface again or match the plain version
 * bit for bit. Several tests also run the weld through a helper that returns a "one" and a "many"
 * result, and both must agree.
 */
#include "core_geometry/weld.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/validate.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::weld::weld;
using core_geometry::weld::Welded;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A closed lat-long sphere of radius r: one vertex per pole, faces wound outward.
Mesh sphere(std::uint32_t stacks, std::uint32_t slices, float r) {
    // Needs at least 2 stacks, since the caps index ring 1 and ring stacks - 1. The result has 2 +
    // (stacks - 1) * slices vertices and 2 * (stacks - 1) * slices faces: 24 stacks and 32 slices
    // give 738 vertices and 1472 faces.
    Mesh m;
    m.positions.push_back({0, 0, r});
    for (std::uint32_t i = 1; i < stacks; ++i) {
        // Pi comes first in the product, so the division is done in double; i / stacks alone would
        // be an integer division and give 0.
        const double theta = std::numbers::pi * i / stacks;
        for (std::uint32_t j = 0; j < slices; ++j) {
            const double phi = 2 * std::numbers::pi * j / slices;
            m.positions.push_back({static_cast<float>(r * std::sin(theta) * std::cos(phi)),
                                   static_cast<float>(r * std::sin(theta) * std::sin(phi)),
                                   static_cast<float>(r * std::cos(theta))});
        }
    }
    m.positions.push_back({0, 0, -r});
    // Maps ring i (from 1) and slice j to a vertex index, after the north pole at 0. The modulo
    // closes the seam: with 32 slices, ring(1, 31) is 32 and ring(1, 32) is 1 again, so no second
    // column of vertices is needed there.
    const auto ring = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * slices + j % slices; };
    const auto south = static_cast<std::uint32_t>(m.positions.size() - 1);
    for (std::uint32_t j = 0; j < slices; ++j) {
        m.triangles.push_back({0, ring(1, j), ring(1, j + 1)});
        for (std::uint32_t i = 1; i + 1 < stacks; ++i) {
            // The two faces of a quad share the diagonal from ring(i, j) to ring(i + 1, j + 1) and
            // run along it in opposite directions, which keeps the winding consistent.
            m.triangles.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            m.triangles.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
        // The slice order is the reverse of the north cap's, because seen from outside the south
        // pole the slices run the other way round.
        m.triangles.push_back({south, ring(stacks - 1, j + 1), ring(stacks - 1, j)});
    }
    return m;
}

// Every face with three vertices of its own, as an STL file stores it; each copy
// moved by up to `noise` along each axis.
Mesh soup(const Mesh& m, float noise, std::uint32_t seed) {
    // The seed fixes the engine's sequence, but the standard leaves the distribution's algorithm
    // to the library, so tests should not rely on exact jittered values.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-noise, noise);
    Mesh out;
    for (const Triangle& t : m.triangles) {
        const auto base = static_cast<std::uint32_t>(out.positions.size());
        for (const std::uint32_t v : t) {
            const Vec3 p = m.positions[v];
            // Without noise the position is copied untouched, so the copies of a corner stay
            // bit-identical. The braces also fix the order of the three draws: x, y, then z.
            out.positions.push_back(noise > 0 ? Vec3{p.x + d(rng), p.y + d(rng), p.z + d(rng)} : p);
        }
        out.triangles.push_back({base, base + 1, base + 2});
    }
    return out;
}

// The welding rules written out plainly (one global sort, binary searches, an ordered
// map), as an oracle for the bucketed implementation.
Welded reference_weld(const Mesh& m, float tolerance) {
    using Key = std::array<std::int64_t, 3>;
    const std::size_t n = m.positions.size();
    // A cell is 2.5 tolerances wide, so the reach is 0.4 of a cell, less than half. A partner
    // within reach therefore lies in the point's own cell or in one on the nearer side, and 8
    // cells are enough instead of 27. The floor of 1e-7 keeps the cell size above zero for a
    // tolerance of 0, a negative one or NaN, for which the comparison is false.
    const float cell = (tolerance > 1e-7F ? tolerance : 1e-7F) * 2.5F;
    const float reach = tolerance > 0.0F ? tolerance : 0.0F;
    const float reach2 = reach * reach;
    // Casting a float outside the int64 range, or NaN, to an integer is undefined, so such values
    // get fixed keys: 0 for NaN and the end of the range for huge or infinite ones.
    const auto floor_key = [](float q) -> std::int64_t {
        const float f = std::floor(q);
        if (std::isnan(f)) return 0;
        if (f >= 9.2233720e18F) return std::numeric_limits<std::int64_t>::max();
        if (f <= -9.2233720e18F) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(f);
    };
    // Lists the 8 cells to search. With a tolerance of 1 the cell is 2.5: x = 2.4 gives q = 0.96,
    // so cell 0 and direction +1, while x = 2.6 gives q = 1.04, so cell 1 and direction -1. Each
    // point thus looks into the other's cell.
    const auto block = [&](Vec3 p) {
        Key own{};
        Key dir{};
        for (int a = 0; a < 3; ++a) {
            const float q = p[a] / cell;
            own[static_cast<std::size_t>(a)] = floor_key(q);
            dir[static_cast<std::size_t>(a)] = q - std::floor(q) >= 0.5F ? 1 : -1;
        }
        std::array<Key, 8> b{};
        for (std::size_t k = 0; k < 8; ++k) {
            for (std::size_t a = 0; a < 3; ++a) {
                // Bit a of k says whether axis a steps to the neighbour, so b[0] is the own cell
                // and b[7] the diagonal one. This order decides which partner wins later. The sum
                // is unsigned because a step past either end of the int64 range must wrap; signed
                // overflow would be undefined.
                b[k][a] = ((k >> a) & 1U) != 0
                              ? static_cast<std::int64_t>(static_cast<std::uint64_t>(own[a]) + static_cast<std::uint64_t>(dir[a]))
                              : own[a];
            }
        }
        return b;
    };
    // Bit patterns give the map below a strict order even for NaN, which float comparison does
    // not. They also keep -0 and +0 apart at this stage.
    const auto bits = [](Vec3 p) {
        return std::array<std::uint32_t, 3>{std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y),
                                            std::bit_cast<std::uint32_t>(p.z)};
    };
    std::map<std::array<std::uint32_t, 3>, std::uint32_t> first;
    std::vector<std::uint32_t> rep(n);
    // try_emplace leaves an existing entry alone, so each vertex gets the lowest index with the
    // same bits, itself if it is the first.
    for (std::uint32_t i = 0; i < n; ++i) rep[i] = first.try_emplace(bits(m.positions[i]), i).first->second;
    std::vector<Key> occupancy;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Bit-identical twins are entered once, through their representative, so a group of twins
        // alone in space does not look crowded.
        if (rep[i] == i) occupancy.push_back(block(m.positions[i])[0]);
    }
    std::sort(occupancy.begin(), occupancy.end());
    std::vector<bool> flag(n, false);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (rep[i] != i) continue;
        const auto b = block(m.positions[i]);
        const auto range = std::equal_range(occupancy.begin(), occupancy.end(), b[0]);
        // The vertex's own entry is in the range, so a count of 2 means another distinct position
        // shares the cell.
        bool crowded = range.second - range.first >= 2;
        for (std::size_t k = 1; k < 8; ++k) crowded = crowded || std::binary_search(occupancy.begin(), occupancy.end(), b[k]);
        flag[i] = crowded;
    }
    std::map<Key, std::vector<std::uint32_t>> kept;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Twins follow the flag of their representative. Where it is unset, no other distinct
        // position is in the 8 cells, so the grouping by bits is already final and the distance
        // pass is skipped.
        if (!flag[rep[i]]) continue;
        const auto b = block(m.positions[i]);
        // found == i means "no partner yet" and also ends the loop over the cells at the first
        // hit. The first match wins, not the nearest.
        std::uint32_t found = i;
        for (std::size_t k = 0; k < 8 && found == i; ++k) {
            const auto it = kept.find(b[k]);
            if (it == kept.end()) continue;
            for (const std::uint32_t j : it->second) {
                const Vec3 p = m.positions[i];
                const Vec3 q = m.positions[j];
                const float dx = p.x - q.x;
                const float dy = p.y - q.y;
                const float dz = p.z - q.z;
                // Squares are compared, and equality counts: at reach 0 this still joins -0 with
                // +0, whose difference is zero. A NaN coordinate makes the comparison false, so
                // such a vertex joins nothing here.
                if ((dx * dx + dy * dy) + dz * dz <= reach2) {
                    found = j;
                    break;
                }
            }
        }
        rep[i] = found;
        // Only vertices that joined nothing can be joined later, so merges do not chain. They are
        // appended in index order, which makes the earliest one in a cell win.
        if (found == i) kept[b[0]].push_back(i);
    }
    Welded w;
    std::vector<std::uint32_t> out(n);
    for (std::uint32_t v = 0; v < n; ++v) {
        if (rep[v] == v) {
            out[v] = static_cast<std::uint32_t>(w.mesh.positions.size());
            w.mesh.positions.push_back(m.positions[v]);
        } else {
            // A representative always has a lower index than the vertices that point to it and
            // represents itself, so its output number is already set here.
            out[v] = out[rep[v]];
        }
    }
    w.merged_vertices = n - w.mesh.positions.size();
    for (std::uint32_t f = 0; f < m.triangles.size(); ++f) {
        const Triangle& t = m.triangles[f];
        // This must come before the lookups in out, which has just n entries.
        if (t[0] >= n || t[1] >= n || t[2] >= n) {
            w.dropped_faces.push_back(f);
            continue;
        }
        const Triangle o{out[t[0]], out[t[1]], out[t[2]]};
        if (o[0] == o[1] || o[1] == o[2] || o[0] == o[2]) {
            w.dropped_faces.push_back(f);
        } else {
            w.mesh.triangles.push_back(o);
        }
    }
    return w;
}

// Compares coordinates by bits because float equality would reject a NaN that was carried over
// correctly and would accept -0 in place of +0.
bool same_bits(const Welded& a, const Welded& b) {
    if (a.mesh.positions.size() != b.mesh.positions.size()) return false;
    for (std::size_t i = 0; i < a.mesh.positions.size(); ++i) {
        const Vec3 p = a.mesh.positions[i];
        const Vec3 q = b.mesh.positions[i];
        if (std::bit_cast<std::uint32_t>(p.x) != std::bit_cast<std::uint32_t>(q.x) ||
            std::bit_cast<std::uint32_t>(p.y) != std::bit_cast<std::uint32_t>(q.y) ||
            std::bit_cast<std::uint32_t>(p.z) != std::bit_cast<std::uint32_t>(q.z)) {
            return false;
        }
    }
    return a.mesh.triangles == b.mesh.triangles && a.dropped_faces == b.dropped_faces &&
           a.merged_vertices == b.merged_vertices;
}

TEST(Weld, EmptyMeshAndFacesWithoutPositions) {
    EXPECT_EQ(weld(Mesh{}, 0.001F), Welded{});
    // With no positions each index is past the end, so both faces are dropped and listed by their
    // input index.
    const Welded w = weld(Mesh{{}, {{0, 1, 2}, {3, 4, 5}}}, 0.001F);
    EXPECT_TRUE(w.mesh.positions.empty());
    EXPECT_TRUE(w.mesh.triangles.empty());
    EXPECT_EQ(w.dropped_faces, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(w.merged_vertices, 0U);
}

TEST(Weld, NothingToMergeGivesTheInputBack) {
    // The closest vertices, neighbours on the rings next to the poles, are about 1 apart, far
    // beyond the tolerance.
    const Mesh m = sphere(12, 16, 10.0F);
    const Welded w = weld(m, 0.00001F);
    EXPECT_EQ(w.mesh, m);
    EXPECT_TRUE(w.dropped_faces.empty());
    EXPECT_EQ(w.merged_vertices, 0U);
}

// Which vertices end where: the output position count and each input vertex's
// output position, read through one face per vertex.
struct MergeCase {
    const char* what;
    float tolerance;
    std::vector<Vec3> positions;
    std::vector<Vec3> expected;  // the output positions
};

// Two cases show that order beats distance, both with tolerance 1 and cell 2.5. Of 1.5, 2.55 and
// 2.45, the first two are 1.05 apart and both stay; 2.45 lies in cell 0 and joins 1.5 at distance
// 0.95, although 2.55 in cell 1 is only 0.1 away. Of 0.1, 1.2 and 1.05, all in cell 0, the last
// joins 0.1, which was kept first.
TEST(Weld, MergesByToleranceGreedilyInSearchOrder) {
    const float tenth = 0.1F;
    const std::vector<MergeCase> cases = {
        {"tolerance 0 joins only equal coordinates, -0 with +0",
         0.0F,
         {{0, 0, 0}, {-0.0F, 0, -0.0F}, {1, 0, 0}, {std::nextafter(1.0F, 2.0F), 0, 0}},
         {{0, 0, 0}, {1, 0, 0}, {std::nextafter(1.0F, 2.0F), 0, 0}}},
        {"a distance of exactly the tolerance merges",
         tenth,
         {{0, 0, 0}, {tenth, 0, 0}, {0, 0, 5}, {0, std::nextafter(tenth, 1.0F), 5}},
         {{0, 0, 0}, {0, 0, 5}, {0, std::nextafter(tenth, 1.0F), 5}}},
        {"a chain 0.8 tolerance apart: the second joins the first, the third stays",
         1.0F,
         {{0, 0, 0}, {0.8F, 0, 0}, {1.6F, 0, 0}},
         {{0, 0, 0}, {1.6F, 0, 0}}},
        {"across a cell boundary along x, y and z",
         1.0F,
         {{2.4F, 0, 0}, {2.6F, 0, 0}, {0, 2.4F, 9}, {0, 2.6F, 9}, {9, 9, 2.4F}, {9, 9, 2.6F}},
         {{2.4F, 0, 0}, {0, 2.4F, 9}, {9, 9, 2.4F}}},
        {"across a cell corner, and a negative side",
         1.0F,
         {{-2.4F, -2.4F, -2.4F}, {-2.6F, -2.6F, -2.6F}},
         {{-2.4F, -2.4F, -2.4F}}},
        {"own cell before a nearer neighbour cell",
         1.0F,
         {{1.5F, 0, 0}, {2.55F, 0, 0}, {2.45F, 0, 0}},
         {{1.5F, 0, 0}, {2.55F, 0, 0}}},
        {"earlier kept vertex of a cell before a nearer later one",
         1.0F,
         {{0.1F, 0, 0}, {1.2F, 0, 0}, {1.05F, 0, 0}},
         {{0.1F, 0, 0}, {1.2F, 0, 0}}},
        {"a negative tolerance acts as 0",
         -1.0F,
         {{1, 1, 1}, {1, 1, 1}, {-0.0F, 0, 0}, {0, 0, 0}, {0, 0, 1e-7F}},
         {{1, 1, 1}, {-0.0F, 0, 0}, {0, 0, 1e-7F}}},
        {"a not-a-number tolerance too",
         NaN,
         {{1, 1, 1}, {1, 1, 1}, {std::nextafter(1.0F, 2.0F), 1, 1}},
         {{1, 1, 1}, {std::nextafter(1.0F, 2.0F), 1, 1}}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Welded w = weld(Mesh{c.positions, {}}, c.tolerance);
        ASSERT_EQ(w.mesh.positions.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            // Equality cannot tell -0 from +0, so the bits of x show which vertex of a merged
            // group survived. It must be the first one, with its sign of zero.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(w.mesh.positions[i].x), std::bit_cast<std::uint32_t>(c.expected[i].x));
            EXPECT_EQ(w.mesh.positions[i], c.expected[i]);
        }
        EXPECT_EQ(w.merged_vertices, c.positions.size() - c.expected.size());
    }
}

// Vertex 3 joins vertex 1, so the later vertices 4 and 5 become 3 and 4. Face {4, 2, 3} turns into
// {3, 2, 1}, and {1, 3, 2} into {1, 1, 2}, which collapses.
TEST(Weld, FaceRenumberingDropsOutOfRangeAndCollapsedFaces) {
    const Mesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0.0001F}, {0, 0, 1}, {5, 5, 5}},
                 {{0, 1, 2},    // kept
                  {0, 2, 6},    // index past the end
                  {1, 3, 2},    // 1 and 3 merge
                  {4, 2, 3},    // kept, renumbered, corner order unchanged
                  {5, 5, 4},    // names one vertex twice
                  {0, 4, 5}}};  // kept
    const Welded w = weld(m, 0.001F);
    EXPECT_EQ(w.mesh.positions, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}}));
    EXPECT_EQ(w.mesh.triangles, (std::vector<Triangle>{{0, 1, 2}, {3, 2, 1}, {0, 3, 4}}));
    EXPECT_EQ(w.dropped_faces, (std::vector<std::uint32_t>{1, 2, 4}));
    EXPECT_EQ(w.merged_vertices, 1U);
}

TEST(Weld, UnusedVerticesStayUnlessTheyMerge) {
    const Mesh m{{{0, 0, 0}, {7, 7, 7}, {1, 0, 0}, {0, 1, 0}, {7, 7, 7.0001F}}, {{0, 2, 3}}};
    const Welded w = weld(m, 0.001F);
    EXPECT_EQ(w.mesh.positions, (std::vector<Vec3>{{0, 0, 0}, {7, 7, 7}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(w.mesh.triangles, (std::vector<Triangle>{{0, 2, 3}}));
}

TEST(Weld, NotANumberMergesOnlyWithABitIdenticalTwinWhenAlone) {
    // Alone in its search block: the exact twin joins it.
    Welded w = weld(Mesh{{{NaN, 50, 50}, {NaN, 50, 50}, {9, 9, 9}}, {}}, 0.01F);
    // Both NaN vertices have the same bits and no other position nearby, so they count as one,
    // next to (9, 9, 9).
    EXPECT_EQ(w.mesh.positions.size(), 2U);
    // Sharing its cell with another vertex, it enters the distance pass, where it
    // joins nothing, not even its twin; nor does anything join it.
    w = weld(Mesh{{{0, NaN, 0}, {0, NaN, 0}, {0, 0, 0}, {0, 0, 0}}, {}}, 0.01F);
    // The cell holds two distinct bit patterns, so all four vertices go through the distance pass:
    // the two NaN ones stay apart and the two origins merge.
    EXPECT_EQ(w.mesh.positions.size(), 3U);
    EXPECT_EQ(w.merged_vertices, 1U);
}

TEST(Weld, TriangleSoupBecomesTheClosedMesh) {
    const Mesh m = sphere(24, 32, 20.0F);
    const core_geometry::validate::MeshDiagnostics before = core_geometry::validate::diagnose(m);
    ASSERT_EQ(before.boundary_edges, 0U);

    // Noise of 0.00025 puts two copies of a corner at most 0.0005 apart per axis, about 0.00087 in
    // space. That is below the tolerance of 0.001, so whichever copy comes first, the others reach
    // it.
    for (const float noise : {0.0F, 0.00025F}) {
        SCOPED_TRACE(noise);
        const Mesh s = soup(m, noise, 7);
        const Welded w = weld(s, 0.001F);
        EXPECT_EQ(w.mesh.positions.size(), m.positions.size());
        EXPECT_EQ(w.merged_vertices, s.positions.size() - m.positions.size());
        EXPECT_EQ(w.mesh.triangles.size(), m.triangles.size());
        EXPECT_TRUE(w.dropped_faces.empty());
        const auto d = core_geometry::validate::diagnose(w.mesh);
        EXPECT_EQ(d.boundary_edges, 0U);
        EXPECT_EQ(d.non_manifold_edges, 0U);
        EXPECT_EQ(d.unbalanced_edges, 0U);
        EXPECT_EQ(d.shells, 1U);
        EXPECT_EQ(d.euler_characteristic, 2);
    }
}

TEST(Weld, AgreesWithThePlainRulesOnCrowdedInput) {
    // Clusters of points around lattice sites, many right at cell boundaries, on both
    // sides of zero, with exact twins, -0 and not-a-number coordinates.
    std::mt19937 rng(3);
    for (const float tolerance : {0.0F, 0.01F, 0.25F, 1.0F, -1.0F}) {
        SCOPED_TRACE(tolerance);
        const float cell = (tolerance > 1e-7F ? tolerance : 1e-7F) * 2.5F;
        std::uniform_int_distribution<int> site(-12, 12);
        std::uniform_real_distribution<float> jitter(-0.6F, 0.6F);
        std::uniform_int_distribution<int> kind(0, 9);
        Mesh m;
        for (int i = 0; i < 6000; ++i) {
            const int k = kind(rng);
            if (k == 0 && !m.positions.empty()) {
                // The copied element belongs to the vector being extended, which push_back permits
                // even when it reallocates.
                m.positions.push_back(m.positions[static_cast<std::size_t>(rng()) % m.positions.size()]);
            } else if (k == 1) {
                // Whole and half multiples of the cell size hit the two places where the search
                // changes: the cell boundary, and the middle, where the direction flips.
                m.positions.push_back({static_cast<float>(site(rng)) * cell, -0.0F, static_cast<float>(site(rng)) * cell * 0.5F});
            } else if (k == 3 || k == 4) {
                // A pair alone in space, often split by a cell or block boundary.
                std::uniform_real_distribution<float> far(-2000.0F * cell, 2000.0F * cell);
                const Vec3 p{far(rng), far(rng), far(rng)};
                const float s = tolerance > 0.0F ? tolerance : 0.0F;
                m.positions.push_back(p);
                // An offset of up to 0.6 tolerances per axis reaches about 1.04 tolerances along
                // the diagonal, so a few pairs fall just outside the merging distance. For a
                // tolerance of 0 or below the offset vanishes and the pair are twins.
                m.positions.push_back({p.x + jitter(rng) * s, p.y + jitter(rng) * s, p.z + jitter(rng) * s});
            } else if (k == 2 && i % 97 == 0) {
                m.positions.push_back({NaN, static_cast<float>(site(rng)) * cell, 0.0F});
            } else {
                const float s = tolerance > 0.0F ? tolerance : 0.001F;
                m.positions.push_back({static_cast<float>(site(rng)) * cell * 0.5F + jitter(rng) * s,
                                       static_cast<float>(site(rng)) * cell * 0.5F + jitter(rng) * s,
                                       static_cast<float>(site(rng)) * cell * 0.5F + jitter(rng) * s});
            }
        }
        std::uniform_int_distribution<std::uint32_t> vertex(0, 6002);
        for (int f = 0; f < 4000; ++f) m.triangles.push_back({vertex(rng), vertex(rng), vertex(rng)});

        const Welded expected = reference_weld(m, tolerance);
        // Guards against a comparison that passes because nothing was merged. The copied positions
        // provide merges even at tolerance 0.
        EXPECT_GT(expected.merged_vertices, 0U);
        const auto [one, many] = core_base::testing::in_one_and_many([&] { return weld(m, tolerance); });
        EXPECT_TRUE(same_bits(one, expected));
        EXPECT_TRUE(same_bits(many, expected));
    }
}

TEST(Weld, LargeSoupsAgreeWithThePlainRules) {
    // Hundreds of thousands of corners: many chunks, twins near each other and twins
    // chunks apart (part of the faces moved to the far end), far more positions than a
    // chunk's cache can recall, and a position repeated throughout the file.
    const Mesh closed = sphere(160, 240, 20.0F);
    Mesh s = soup(closed, 0.0F, 5);
    std::mt19937 rng(17);
    std::vector<Triangle> faces = s.triangles;
    std::vector<Triangle> moved;
    std::vector<Triangle> stayed;
    // About one face in seven goes to the end, which separates it from the neighbours that share
    // its corners; within both groups the order is kept.
    for (const Triangle& t : faces) (rng() % 7 == 0 ? moved : stayed).push_back(t);
    stayed.insert(stayed.end(), moved.begin(), moved.end());
    // Renumber the corners in face order, as a file stores them.
    Mesh shuffled;
    for (const Triangle& t : stayed) {
        const auto base = static_cast<std::uint32_t>(shuffled.positions.size());
        for (const std::uint32_t v : t) shuffled.positions.push_back(s.positions[v]);
        shuffled.triangles.push_back({base, base + 1, base + 2});
    }
    // The point lies well inside the sphere of radius 20, so it merges just with its own copies.
    // The stride is no multiple of 3, so the copies land on varying corners of their faces.
    for (std::size_t i = 0; i < shuffled.positions.size(); i += 4099) shuffled.positions[i] = {1.0F, 2.0F, 3.0F};
    ASSERT_GT(shuffled.positions.size(), 200000U);

    // The smaller tolerance joins exact copies alone. Neighbours on the rings next to the poles
    // are about 0.01 apart, so 0.05 also merges distinct vertices there and collapses faces, which
    // makes the search order matter.
    for (const float tolerance : {0.00001F, 0.05F}) {
        SCOPED_TRACE(tolerance);
        const Welded expected = reference_weld(shuffled, tolerance);
        EXPECT_GT(expected.merged_vertices, shuffled.positions.size() / 2);
        const auto [one, many] = core_base::testing::in_one_and_many([&] { return weld(shuffled, tolerance); });
        EXPECT_TRUE(same_bits(one, expected));
        EXPECT_TRUE(same_bits(many, expected));
    }
}

TEST(Weld, ResultDoesNotDependOnTheThreadCount) {
    // Points crowded on a coarse lattice so that many chains form in the greedy pass,
    // plus exact twins and corrupt faces.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> lattice(0, 40);
    std::uniform_real_distribution<float> jitter(-0.3F, 0.3F);
    Mesh m;
    for (int i = 0; i < 50000; ++i) {
        if (i % 5 == 4) {
            // The source index i / 2 is below i, so it already exists: i = 4 copies vertex 2.
            m.positions.push_back(m.positions[static_cast<std::size_t>(i / 2)]);
            continue;
        }
        m.positions.push_back({static_cast<float>(lattice(rng)) + jitter(rng), static_cast<float>(lattice(rng)) + jitter(rng),
                               static_cast<float>(lattice(rng)) * 0.5F + jitter(rng)});
    }
    // There are exactly 50000 positions, so the indices 50000 to 50010 point past the end and give
    // faces that must be dropped.
    std::uniform_int_distribution<std::uint32_t> vertex(0, 50010);
    for (int f = 0; f < 30000; ++f) m.triangles.push_back({vertex(rng), vertex(rng), vertex(rng)});

    const auto [one, many] = core_base::testing::in_one_and_many([&] { return weld(m, 0.5F); });
    EXPECT_TRUE(same_bits(one, many));
    // Exact copies make up 10000 of the vertices, so this bound can only be met if distance merges
    // happen in large numbers too.
    EXPECT_GT(one.merged_vertices, 20000U);
    EXPECT_GT(one.dropped_faces.size(), 0U);
}

}  // namespace
