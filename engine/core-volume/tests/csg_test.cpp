#include "core_volume/csg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/extract.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/relief.hpp"

namespace {

using core_geometry::math::Vec3;
using core_volume::hollow::Blocker;
using core_volume::sdf::Lattice;
using core_volume::sdf::Sdf;
using core_volume::sdf::TileKey;

const float NAN_F = std::numeric_limits<float>::quiet_NaN();
const float INF_F = std::numeric_limits<float>::infinity();

// An exact signed distance (mm) at a point given in mm, computed in doubles.
using Distance = std::function<double(double x, double y, double z)>;

Distance sphere(double cx, double cy, double cz, double radius) {
    return [=](double x, double y, double z) { return std::hypot(x - cx, y - cy, z - cz) - radius; };
}

// A field written tile by tile from an exact distance over the keys lo .. hi: a tile
// is stored when one of its values lies strictly inside the band (or always, with
// `every_tile`); a gap is inside when the distance at its first point is negative.
Sdf make_field(float voxel, float far, TileKey lo, TileKey hi, const Distance& f, bool every_tile = false) {
    Sdf field;
    field.voxel_mm = voxel;
    field.far = far;
    field.step = far / 32767.0F;
    std::array<float, 512> values{};
    for (std::int32_t tz = lo.z; tz <= hi.z; ++tz) {
        for (std::int32_t ty = lo.y; ty <= hi.y; ++ty) {
            for (std::int32_t tx = lo.x; tx <= hi.x; ++tx) {
                bool near = false;
                for (std::uint32_t i = 0; i < 512; ++i) {
                    const double x = (tx * 8 + static_cast<std::int32_t>(i & 7U)) * static_cast<double>(voxel);
                    const double y = (ty * 8 + static_cast<std::int32_t>((i >> 3) & 7U)) * static_cast<double>(voxel);
                    const double z = (tz * 8 + static_cast<std::int32_t>(i >> 6)) * static_cast<double>(voxel);
                    values[i] = static_cast<float>(f(x, y, z));
                    near = near || std::abs(values[i]) < far;
                }
                if (!near && !every_tile) continue;
                const auto samples = field.tiles.insert(TileKey{tx, ty, tz});
                for (std::uint32_t i = 0; i < 512; ++i) samples[i] = core_volume::sdf::encode(values[i], far);
            }
        }
    }
    field.inside_runs = core_volume::sdf::gap_runs(field.tiles.keys(), [&](const TileKey& t) {
        const double v = voxel;
        return f(t.x * 8 * v, t.y * 8 * v, t.z * 8 * v) < 0.0;
    });
    return field;
}

// Every lattice point of lo .. hi reads `want` clamped to the field's band, within
// one sample quantum plus `slack`.
void expect_values(const Sdf& got, Lattice lo, Lattice hi, const std::function<double(Lattice)>& want,
                   double slack = 0.0) {
    int failures = 0;
    std::string first;
    for (std::int32_t z = lo.z; z <= hi.z; ++z) {
        for (std::int32_t y = lo.y; y <= hi.y; ++y) {
            for (std::int32_t x = lo.x; x <= hi.x; ++x) {
                const Lattice p{x, y, z};
                const double w = std::clamp(want(p), -static_cast<double>(got.far), static_cast<double>(got.far));
                const double g = got.value(p);
                if (std::abs(g - w) <= got.step + slack) continue;
                if (failures++ == 0) {
                    first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) +
                            "): got " + std::to_string(g) + ", want " + std::to_string(w);
                }
            }
        }
    }
    EXPECT_EQ(failures, 0) << first;
}

// The invariants of a built field: every stored tile has a value strictly inside
// the band, and every run lies strictly between stored tiles of its column.
void expect_invariants(const Sdf& field) {
    EXPECT_FLOAT_EQ(field.step, field.far / 32767.0F);
    for (std::size_t n = 0; n < field.tiles.size(); ++n) {
        const auto samples = field.tiles.samples(n);
        EXPECT_TRUE(std::ranges::any_of(samples, [](std::int16_t s) { return s > -32767 && s < 32767; }));
    }
    for (const auto& [column, runs] : field.inside_runs) {
        ASSERT_FALSE(runs.empty());
        for (const auto& run : runs) {
            ASSERT_LE(run.first, run.last);
            EXPECT_TRUE(field.tiles.contains(TileKey{column[0], column[1], run.first - 1}));
            EXPECT_TRUE(field.tiles.contains(TileKey{column[0], column[1], run.last + 1}));
            for (std::int32_t z = run.first; z <= run.last; ++z) {
                EXPECT_FALSE(field.tiles.contains(TileKey{column[0], column[1], z}));
            }
        }
    }
}

double capsule_inset(const Blocker& c, double x, double y, double z) {
    const double s[3] = {c.to.x - c.from.x, c.to.y - c.from.y, c.to.z - c.from.z};
    const double d[3] = {x - c.from.x, y - c.from.y, z - c.from.z};
    const double ss = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    const double t = ss > 0.0 ? std::clamp((d[0] * s[0] + d[1] * s[1] + d[2] * s[2]) / ss, 0.0, 1.0) : 0.0;
    return c.radius_mm - std::hypot(d[0] - t * s[0], d[1] - t * s[1], d[2] - t * s[2]);
}

// The enclosed volume (divergence theorem) and the number of connected shells
// (faces joined through shared vertices) of an extracted mesh.
double enclosed_volume(const core_geometry::mesh::Mesh& mesh) {
    double volume = 0.0;
    for (const auto& t : mesh.triangles) {
        const Vec3 a = mesh.positions[t[0]];
        const Vec3 b = mesh.positions[t[1]];
        const Vec3 c = mesh.positions[t[2]];
        volume += (static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y) +
                   static_cast<double>(a.y) * (static_cast<double>(b.z) * c.x - static_cast<double>(b.x) * c.z) +
                   static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x)) /
                  6.0;
    }
    return volume;
}

int shell_count(const core_geometry::mesh::Mesh& mesh) {
    std::vector<std::uint32_t> parent(mesh.positions.size());
    for (std::uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    const auto root = [&](std::uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (const auto& t : mesh.triangles) {
        parent[root(t[1])] = root(t[0]);
        parent[root(t[2])] = root(t[0]);
    }
    std::vector<bool> used(mesh.positions.size());
    for (const auto& t : mesh.triangles) used[t[0]] = true;
    int count = 0;
    for (std::uint32_t i = 0; i < parent.size(); ++i) count += used[i] && root(i) == i ? 1 : 0;
    return count;
}

constexpr double PI = 3.14159265358979323846;

double ball_volume(double radius) { return 4.0 / 3.0 * PI * radius * radius * radius; }

// ---- assemble ----

TEST(CsgAssemble, EncodesEachPointAgainstTheNewBand) {
    // band 2: v / 2 * 32767, halves away from zero, clamped; NaN stores 0.
    struct Case {
        float value;
        std::int16_t sample;
    };
    const float step = 2.0F / 32767.0F;
    const Case cases[] = {
        {0.0F, 0},          {1.0F, 16384},       {-1.0F, -16384},      {2.0F, 32767},
        {-2.0F, -32767},    {3.0F, 32767},       {-50.0F, -32767},     {INF_F, 32767},
        {-INF_F, -32767},   {NAN_F, 0},          {0.75F, 12288},       {-0.0001F, -2},
        {0.49F * step, 0},  {-2.0F * step, -2},
    };
    constexpr std::size_t COUNT = std::size(cases);
    Sdf field;
    field.voxel_mm = 0.3F;
    const TileKey key{-2, 5, 1};
    const TileKey keys[] = {key};
    const auto rule = [&](Lattice p) {
        EXPECT_EQ(core_volume::sdf::tile_of(p), key);
        return cases[core_volume::sdf::sample_index(p) % COUNT].value;
    };
    const Sdf got = core_volume::csg::assemble(field, keys, 2.0F, rule);
    EXPECT_EQ(got.voxel_mm, 0.3F);
    EXPECT_EQ(got.far, 2.0F);
    EXPECT_EQ(got.step, 2.0F / 32767.0F);
    const std::int16_t* samples = got.tiles.find(key);
    ASSERT_NE(samples, nullptr);
    for (std::uint32_t i = 0; i < 512; ++i) {
        EXPECT_EQ(samples[i], cases[i % COUNT].sample) << "value " << cases[i % COUNT].value;
    }
}

TEST(CsgAssemble, KeepsOnlyTilesWithANearPoint) {
    // Each tile's values: all the same, except sample 100 which is `odd`.
    struct Case {
        const char* name;
        float all;
        float odd;
        bool kept;
    };
    const Case cases[] = {
        {"all at the outer edge", 1.0F, 1.0F, false},
        {"all at the inner edge", -1.0F, -1.0F, false},
        {"beyond the band", 7.0F, -INF_F, false},
        {"all NaN", NAN_F, NAN_F, false},
        {"NaN with one near point", NAN_F, 0.25F, true},
        {"one point a hair inside", 1.0F, 0.99999F, true},
        {"one point at zero", -1.0F, 0.0F, true},
    };
    Sdf field;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileKey keys[] = {{0, 0, 0}};
        const auto rule = [&](Lattice p) { return core_volume::sdf::sample_index(p) == 100 ? c.odd : c.all; };
        const Sdf got = core_volume::csg::assemble(field, keys, 1.0F, rule);
        EXPECT_EQ(got.tiles.size(), c.kept ? 1U : 0U);
        EXPECT_TRUE(got.inside_runs.empty());
        // NaN is never inside: an all-NaN or edge tile reads as any absent tile.
        if (!c.kept) {
            EXPECT_EQ(got.value(Lattice{0, 0, 0}), 1.0F);
        } else if (std::isnan(c.all)) {
            EXPECT_EQ(got.value(Lattice{0, 0, 0}), 0.0F);
        }
    }
}

TEST(CsgAssemble, RepeatedKeysCountOnceAndKeysPastTheLatticeAreSkipped) {
    const std::int32_t edge = std::numeric_limits<std::int32_t>::max() >> 3;
    const TileKey keys[] = {{1, 2, 3}, {1, 2, 3}, {-4, 0, 9}, {1, 2, 3}, {edge + 1, 0, 0}, {edge, edge, edge},
                            {-edge - 2, 0, 0}};
    std::atomic<int> calls{0};
    const auto rule = [&](Lattice) {
        calls.fetch_add(1, std::memory_order_relaxed);
        return 0.5F;
    };
    const Sdf got = core_volume::csg::assemble(Sdf{}, keys, 1.0F, rule);
    EXPECT_EQ(calls.load(), 3 * 512);  // no gap: the three tiles lie in different columns
    EXPECT_EQ(got.tiles.size(), 3U);
    EXPECT_TRUE(got.tiles.contains(TileKey{1, 2, 3}));
    EXPECT_TRUE(got.tiles.contains(TileKey{-4, 0, 9}));
    EXPECT_TRUE(got.tiles.contains(TileKey{edge, edge, edge}));
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    EXPECT_NEAR(got.value(Lattice{top, top, top}), 0.5F, got.step);
}

TEST(CsgAssemble, GapTakesTheSignOfItsFirstPoint) {
    // Kept tiles at z = 0 and z = 4 of column (3, -2); the gap 1 .. 3 is judged by the
    // rule at (24, -16, 8), the first point of tile (3, -2, 1), and only there.
    struct Case {
        float gap;
        bool inside;
    };
    const Case cases[] = {
        {0.0F, false}, {-0.0F, false}, {NAN_F, false}, {5.0F, false},
        {-1e-30F, true}, {-0.5F, true}, {-INF_F, true},
    };
    const TileKey keys[] = {{3, -2, 4}, {3, -2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        std::atomic<int> gap_calls{0};
        const auto rule = [&](Lattice p) {
            if (p.z >= 8 && p.z < 32) {
                EXPECT_EQ(p, (Lattice{24, -16, 8}));
                gap_calls.fetch_add(1, std::memory_order_relaxed);
                return c.gap;
            }
            return 0.25F;
        };
        const Sdf got = core_volume::csg::assemble(Sdf{}, keys, 1.0F, rule);
        EXPECT_EQ(gap_calls.load(), 1);
        EXPECT_EQ(got.tiles.size(), 2U);
        if (c.inside) {
            ASSERT_EQ(got.inside_runs.size(), 1U);
            const auto& runs = got.inside_runs.at(core_volume::sdf::Column{3, -2});
            ASSERT_EQ(runs.size(), 1U);
            EXPECT_EQ(runs[0], (core_volume::sdf::Run{1, 3}));
        } else {
            EXPECT_TRUE(got.inside_runs.empty());
        }
        EXPECT_EQ(got.value(Lattice{30, -10, 20}), c.inside ? -1.0F : 1.0F);
    }
}

// ---- blockers ----

constexpr float VOXEL = 0.25F;
constexpr float FAR = 0.75F;

// A cavity: the inside of a sphere of radius 6 about a point off the lattice.
const Distance CAVITY = sphere(0.1, -0.2, 0.3, 6.0);

Sdf cavity_field() { return make_field(VOXEL, FAR, {-5, -5, -5}, {4, 4, 4}, CAVITY); }

TEST(CsgBlocked, WithoutCapsulesKeepsTheLevelAndDropsEdgeTiles) {
    // Every tile of the box stored, most holding only band-edge values (inside and
    // outside); the blocked field stores just the near ones and reads the rest
    // through rebuilt runs.
    const Sdf dense = make_field(VOXEL, FAR, {-5, -5, -5}, {4, 4, 4}, CAVITY, true);
    const Sdf sparse = cavity_field();
    ASSERT_GT(dense.tiles.size(), sparse.tiles.size());
    ASSERT_FALSE(sparse.inside_runs.empty());

    const Sdf got = core_volume::hollow::blocked(dense, {});
    EXPECT_EQ(got.tiles, sparse.tiles);
    EXPECT_EQ(got.inside_runs, sparse.inside_runs);
    EXPECT_EQ(got.far, FAR);
    EXPECT_EQ(got.voxel_mm, VOXEL);
    expect_invariants(got);
    expect_values(got, {-44, -44, -44}, {43, 43, 43}, [&](Lattice p) { return dense.value(p); });
}

TEST(CsgBlocked, CapsulesAgainstADirectEvaluation) {
    struct Case {
        const char* name;
        std::vector<Blocker> capsules;
    };
    const std::vector<Case> cases = {
        {"ball inside the cavity", {{{0.5F, 0.25F, -0.3F}, {0.5F, 0.25F, -0.3F}, 2.0F}}},
        {"slanted capsule inside the cavity", {{{-2.0F, 0.0F, 0.4F}, {2.0F, 1.0F, -0.6F}, 1.5F}}},
        {"capsule through the wall", {{{1.0F, 1.0F, 0.0F}, {9.0F, 1.3F, 0.2F}, 1.0F}}},
        {"overlapping capsules and one in solid",
         {{{-1.0F, -1.0F, -1.0F}, {1.0F, 1.0F, 1.0F}, 1.0F},
          {{0.0F, 2.0F, 0.0F}, {0.0F, -2.0F, 0.5F}, 0.8F},
          {{11.0F, 0.0F, 0.0F}, {11.0F, 0.0F, 0.0F}, 1.0F}}},
        {"NaN and infinite capsules beside a ball",
         {{{NAN_F, 0.0F, 0.0F}, {1.0F, 0.0F, 0.0F}, 1.0F},
          {{0.0F, 0.0F, 0.0F}, {1.0F, 0.0F, 0.0F}, NAN_F},
          {{-INF_F, 0.0F, 0.0F}, {1.0F, 0.0F, 0.0F}, 1.0F},
          {{2.0F, 2.0F, 2.0F}, {2.0F, 2.0F, 2.0F}, 1.25F}}},
    };
    const Sdf cavity = cavity_field();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sdf got = core_volume::hollow::blocked(cavity, c.capsules);
        EXPECT_EQ(got.far, FAR);
        expect_invariants(got);
        const auto want = [&](Lattice p) {
            const double x = p.x * static_cast<double>(VOXEL);
            const double y = p.y * static_cast<double>(VOXEL);
            const double z = p.z * static_cast<double>(VOXEL);
            double best = cavity.value(p);
            for (const Blocker& b : c.capsules) {
                const double d = capsule_inset(b, x, y, z);
                if (d > best) best = d;
            }
            return best;
        };
        expect_values(got, {-46, -46, -46}, {46, 46, 46}, want, 1e-5);
    }
}

TEST(CsgBlocked, BallInsideTheCavityMakesASolidIsland) {
    const Sdf cavity = cavity_field();
    // A ball about the centre of tile (0, 0, -1), so that the whole tile lies more
    // than `far` inside it.
    const Vec3 centre{0.875F, 0.875F, -1.125F};
    const Blocker ball{centre, centre, 3.0F};
    const Blocker blockers[] = {ball};
    const Sdf got = core_volume::hollow::blocked(cavity, blockers);

    // Along each axis from the ball's centre: solid inside the ball, cavity between
    // the ball and the wall, solid past the wall.
    for (int axis = 0; axis < 3; ++axis) {
        for (const float sign : {-1.0F, 1.0F}) {
            const auto at = [&](float t) {
                Vec3 q = centre;
                q[axis] += sign * t;
                return got.sample(q);
            };
            EXPECT_GT(at(0.0F), 0.0F);
            EXPECT_GT(at(2.5F), 0.0F);
            EXPECT_NEAR(at(2.75F), 0.25F, 0.02F);
            EXPECT_LT(at(3.25F), 0.0F);
            EXPECT_LT(at(3.5F), 0.0F);
            EXPECT_GT(at(8.5F), 0.0F);
        }
    }
    // The island needs tiles the cavity never stored, and only near ones are kept:
    // the tile at the ball's centre lies wholly more than `far` inside the ball.
    int fresh = 0;
    for (const TileKey key : got.tiles.keys()) fresh += cavity.tiles.contains(key) ? 0 : 1;
    EXPECT_GT(fresh, 0);
    EXPECT_FALSE(got.tiles.contains(TileKey{0, 0, -1}));
    EXPECT_EQ(got.value(Lattice{3, 3, -5}), FAR);

    // Extracted: the cavity's wall plus a closed surface around the island, which
    // takes the ball's volume out of the cavity.
    const auto before = core_volume::extract::extract(cavity);
    const auto after = core_volume::extract::extract(got);
    EXPECT_EQ(shell_count(before), 1);
    EXPECT_EQ(shell_count(after), 2);
    EXPECT_NEAR(enclosed_volume(before), ball_volume(6.0), 0.02 * ball_volume(6.0));
    EXPECT_NEAR(enclosed_volume(after), ball_volume(6.0) - ball_volume(3.0), 0.02 * ball_volume(6.0));
}

TEST(CsgBlocked, CapsulesThatChangeNothing) {
    // Capsules in solid, degenerate or unreasonably large: the field comes back as
    // it was, without walking their huge boxes.
    struct Case {
        const char* name;
        Blocker capsule;
    };
    const Case cases[] = {
        {"ball in solid", {{12.0F, 0.0F, 0.0F}, {12.0F, 0.0F, 0.0F}, 1.5F}},
        {"capsule in solid", {{0.0F, 9.0F, -9.0F}, {0.0F, 9.0F, 9.0F}, 2.0F}},
        {"NaN radius", {{0.0F, 0.0F, 0.0F}, {1.0F, 1.0F, 1.0F}, NAN_F}},
        {"NaN end", {{0.0F, NAN_F, 0.0F}, {1.0F, 1.0F, 1.0F}, 1.0F}},
        {"radius below -far", {{0.0F, 0.0F, 0.0F}, {1.0F, 0.0F, 0.0F}, -1.0F}},
        {"far outside the lattice", {{1e20F, 0.0F, 0.0F}, {1e20F, 5.0F, 0.0F}, 3.0F}},
        {"a segment across the whole lattice", {{-1e30F, 0.0F, 0.0F}, {1e30F, 0.0F, 0.0F}, 1.0F}},
        {"a box over the whole lattice", {{-1e30F, -1e30F, -1e30F}, {1e30F, 1e30F, 1e30F}, 1e30F}},
    };
    const Sdf cavity = cavity_field();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Blocker blockers[] = {c.capsule};
        const Sdf got = core_volume::hollow::blocked(cavity, blockers);
        EXPECT_EQ(got.tiles, cavity.tiles);
        EXPECT_EQ(got.inside_runs, cavity.inside_runs);
    }
}

TEST(CsgBlocked, HugeRadiusFillsEverything) {
    // Every point lies deep inside the capsule: no tile keeps a near value and no
    // gap is inside, so the whole field reads solid.
    for (const float radius : {1e9F, 1e30F, INF_F}) {
        SCOPED_TRACE(radius);
        const Blocker blockers[] = {{{0.0F, 0.0F, 0.0F}, {0.0F, 0.0F, 0.0F}, radius}};
        const Sdf got = core_volume::hollow::blocked(cavity_field(), blockers);
        EXPECT_TRUE(got.tiles.empty());
        EXPECT_TRUE(got.inside_runs.empty());
    }
}

// ---- relief ----

// A regular octahedron with corners at distance 5 on the axes, wound outward.
core_geometry::mesh::Mesh octahedron() {
    core_geometry::mesh::Mesh mesh;
    mesh.positions = {{5, 0, 0}, {-5, 0, 0}, {0, 5, 0}, {0, -5, 0}, {0, 0, 5}, {0, 0, -5}};
    mesh.triangles = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    return mesh;
}

constexpr float RELIEF_VOXEL = 0.25F;
constexpr float RELIEF_FAR = 1.0F;  // 0.5 mm of depth plus two lattice steps
const Distance MODEL = sphere(0.0, 0.0, 0.0, 5.0);

Sdf model_field() { return make_field(RELIEF_VOXEL, RELIEF_FAR, {-4, -4, -4}, {3, 3, 3}, MODEL); }

TEST(CsgRelief, RuleQueriesOnlyInsideTheBand) {
    const Sdf model = model_field();
    const auto mesh = octahedron();
    const auto bvh = core_geometry::bvh::Bvh::build(mesh);
    std::atomic<int> calls{0};
    const core_volume::relief::Displacement displacement = [&](std::size_t face, Vec3 point) {
        calls.fetch_add(1, std::memory_order_relaxed);
        EXPECT_LT(face, mesh.triangles.size());
        EXPECT_NEAR(std::abs(point.x) + std::abs(point.y) + std::abs(point.z), 5.0F, 1e-4F);  // on the surface
        return std::optional<float>(0.75F);
    };
    const core_volume::relief::Rule rule{model, mesh, bvh, displacement, 2.0F};
    int near = 0;
    for (std::int32_t z = -36; z <= 36; z += 1) {
        for (std::int32_t y = -36; y <= 36; y += 5) {
            for (std::int32_t x = -36; x <= 36; x += 3) {
                const Lattice p{x, y, z};
                const float b = model.value(p);
                const float got = rule(p);
                if (std::abs(b) >= RELIEF_FAR) {
                    EXPECT_EQ(got, b);
                } else {
                    ++near;
                    EXPECT_EQ(got, b - 1.5F);
                }
            }
        }
    }
    ASSERT_GT(near, 100);
    EXPECT_EQ(calls.load(), near);

    // An empty displacement answers nothing.
    const core_volume::relief::Displacement none;
    const core_volume::relief::Rule silent{model, mesh, bvh, none, 2.0F};
    EXPECT_EQ(silent(Lattice{20, 0, 0}), model.value(Lattice{20, 0, 0}));
}

TEST(CsgRelief, MovesTheZeroLevelByHeightTimesAmplitude) {
    struct Case {
        const char* name;
        std::optional<float> height;
        float amplitude;
        float shift;  // expected outward move of the surface, mm
    };
    const Case cases[] = {
        {"height 1, depth 0.5", 1.0F, 0.5F, 0.5F},
        {"no answer", std::nullopt, 0.5F, 0.0F},
        {"height 1, depth -0.5", 1.0F, -0.5F, -0.5F},
        {"height 0.4, depth 0.5", 0.4F, 0.5F, 0.2F},
    };
    const Sdf model = model_field();
    const auto mesh = octahedron();
    const auto bvh = core_geometry::bvh::Bvh::build(mesh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core_volume::relief::Displacement displacement = [&](std::size_t, Vec3) { return c.height; };
        const float band = RELIEF_FAR - std::abs(c.amplitude);
        const Sdf got = core_volume::csg::assemble(model, model.tiles.keys(), band,
                                                   core_volume::relief::Rule{model, mesh, bvh, displacement,
                                                                             c.amplitude});
        EXPECT_EQ(got.far, band);
        EXPECT_EQ(got.voxel_mm, RELIEF_VOXEL);
        expect_invariants(got);
        expect_values(got, {-40, -40, -40}, {40, 40, 40}, [&](Lattice p) {
            const double b = model.value(p);
            return std::abs(b) >= RELIEF_FAR ? b : b - c.shift;
        });
        // The zero level along rays from the centre: where the trilinear field changes sign.
        const Vec3 directions[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0.6F, 0.8F, 0.0F}, {-0.48F, 0.6F, 0.64F}};
        for (const Vec3 dir : directions) {
            float lo = 3.0F;
            float hi = 7.0F;
            ASSERT_LT(got.sample(dir * lo), 0.0F);
            ASSERT_GT(got.sample(dir * hi), 0.0F);
            for (int i = 0; i < 40; ++i) {
                const float mid = 0.5F * (lo + hi);
                (got.sample(dir * mid) < 0.0F ? lo : hi) = mid;
            }
            EXPECT_NEAR(lo, 5.0F + c.shift, 0.01F);
        }
        const auto surface = core_volume::extract::extract(got);
        EXPECT_EQ(shell_count(surface), 1);
        // Surface nets cut corners slightly, so the volume comes out a little small.
        EXPECT_NEAR(enclosed_volume(surface), ball_volume(5.0 + c.shift), 0.03 * ball_volume(5.0 + c.shift));
    }
}

}  // namespace
