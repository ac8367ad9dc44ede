#include "core_volume/build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "core_base/testing.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/closest.hpp"
#include "core_geometry/winding.hpp"
#include "meshes.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_volume::build::BuildStats;
using core_volume::build::Cancel;
using core_volume::build::FieldSettings;
using core_volume::build::SignMode;
using core_volume::error::VolumeError;
using core_volume::sdf::Lattice;
using core_volume::sdf::Sdf;
using core_volume::sdf::TileKey;
using Built = std::expected<Sdf, VolumeError>;

constexpr std::uint64_t CELL_BYTES = 4300;
const float INF_F = std::numeric_limits<float>::infinity();
const float NAN_F = std::numeric_limits<float>::quiet_NaN();

// ---- Meshes ----

using volume_test::box;

// A 40 mm cube placed off the lattice of 0.5 mm and across the origin, so that
// tile keys of both signs occur and no lattice point lies on a face.
const Vec3 CUBE_LO{-20.3F, -19.8F, -20.1F};
const Vec3 CUBE_HI{19.7F, 20.2F, 19.9F};

// A latitude-longitude sphere about `centre`, its radius scaled by
// 1 + bump * sin(3 theta) * cos(2 phi), wound outward.
Mesh sphere(Vec3 centre, float radius, std::uint32_t stacks, std::uint32_t slices, float bump) {
    const double pi = std::numbers::pi;
    Mesh m;
    const auto at = [&](double theta, double phi) {
        const double r = radius * (1.0 + bump * std::sin(3.0 * theta) * std::cos(2.0 * phi));
        return Vec3{centre.x + static_cast<float>(r * std::sin(theta) * std::cos(phi)),
                    centre.y + static_cast<float>(r * std::sin(theta) * std::sin(phi)),
                    centre.z + static_cast<float>(r * std::cos(theta))};
    };
    m.positions.push_back(at(0.0, 0.0));
    for (std::uint32_t i = 1; i < stacks; ++i) {
        for (std::uint32_t j = 0; j < slices; ++j) m.positions.push_back(at(pi * i / stacks, 2.0 * pi * j / slices));
    }
    m.positions.push_back(at(pi, 0.0));
    const auto south = static_cast<std::uint32_t>(m.positions.size()) - 1;
    const auto ring = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * slices + (j % slices); };
    for (std::uint32_t j = 0; j < slices; ++j) m.triangles.push_back({0, ring(1, j), ring(1, j + 1)});
    for (std::uint32_t i = 1; i + 1 < stacks; ++i) {
        for (std::uint32_t j = 0; j < slices; ++j) {
            m.triangles.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            m.triangles.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
    }
    for (std::uint32_t j = 0; j < slices; ++j) m.triangles.push_back({ring(stacks - 1, j), south, ring(stacks - 1, j + 1)});
    return m;
}

Built run(const Mesh& mesh, const FieldSettings& settings, const Cancel& cancel = {}, BuildStats* stats = nullptr) {
    const Bvh bvh = Bvh::build(mesh);
    return core_volume::build::build(mesh, bvh, settings, cancel, stats);
}

FieldSettings settings_of(float voxel_mm, float band, float iso_mm, std::uint64_t budget = 0,
                          SignMode mode = SignMode::Auto) {
    return FieldSettings{.budget_bytes = budget, .voxel_mm = voxel_mm, .band = band, .iso_mm = iso_mm, .sign_mode = mode};
}

Vec3 position(Lattice p, float v) {
    return {static_cast<float>(p.x) * v, static_cast<float>(p.y) * v, static_cast<float>(p.z) * v};
}

// ---- Oracles ----

// The signed distance from p to the box [lo, hi], in double precision.
double box_distance(Vec3 p, Vec3 lo, Vec3 hi) {
    double outside = 0.0;
    double inside = -std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const double centre = (static_cast<double>(lo[axis]) + hi[axis]) / 2.0;
        const double half = (static_cast<double>(hi[axis]) - lo[axis]) / 2.0;
        const double q = std::fabs(p[axis] - centre) - half;
        outside += std::max(q, 0.0) * std::max(q, 0.0);
        inside = std::max(inside, q);
    }
    return std::sqrt(outside) + std::min(inside, 0.0);
}

// The brute-force signed distance: the nearest point over every triangle near the
// query, signed by the winding number. Distances at or beyond `reach` are only known
// to be that large, which is all a clamped field needs.
class Oracle {
public:
    Oracle(const Mesh& mesh, float reach) : mesh_(mesh), winding_(core_geometry::winding::Winding::build(mesh)), reach_(reach) {
        for (const auto& t : mesh.triangles) {
            const Vec3 a = mesh.positions[t[0]];
            const Vec3 b = mesh.positions[t[1]];
            const Vec3 c = mesh.positions[t[2]];
            lo_.push_back({std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})});
            hi_.push_back({std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})});
        }
    }

    // Restricts the search to the triangles whose box comes within `reach` of the box
    // [lo, hi]: exact for every query inside it nearer than `reach` to the mesh.
    void focus(Vec3 lo, Vec3 hi) {
        near_.clear();
        for (std::size_t f = 0; f < lo_.size(); ++f) {
            double gap = 0.0;
            for (int axis = 0; axis < 3; ++axis) {
                const double g = std::max({0.0, static_cast<double>(lo_[f][axis]) - hi[axis],
                                           static_cast<double>(lo[axis]) - hi_[f][axis]});
                gap += g * g;
            }
            if (std::sqrt(gap) < reach_) near_.push_back(f);
        }
    }

    // The unsigned distance to the focused triangles (at least `reach` when none is
    // nearer), and the face that gives it.
    [[nodiscard]] std::pair<double, std::size_t> unsigned_distance(Vec3 p) const {
        double best = reach_;
        std::size_t face = SIZE_MAX;
        for (const std::size_t f : near_) {
            const auto& t = mesh_.triangles[f];
            const Vec3 q = core_geometry::closest::point_triangle(
                p, {mesh_.positions[t[0]], mesh_.positions[t[1]], mesh_.positions[t[2]]});
            const double dx = static_cast<double>(p.x) - q.x;
            const double dy = static_cast<double>(p.y) - q.y;
            const double dz = static_cast<double>(p.z) - q.z;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d < best) {
                best = d;
                face = f;
            }
        }
        return {best, face};
    }

    [[nodiscard]] bool inside(Vec3 p) const { return winding_.at(mesh_, p) > 0.5F; }

    [[nodiscard]] double signed_distance(Vec3 p) const {
        const double d = unsigned_distance(p).first;
        return inside(p) ? -d : d;
    }

private:
    const Mesh& mesh_;
    core_geometry::winding::Winding winding_;
    float reach_;
    std::vector<Vec3> lo_;
    std::vector<Vec3> hi_;
    std::vector<std::size_t> near_;
};

double clamped(double d, double far) { return std::clamp(d, -far, far); }

// Judges field values against true signed distances d. A lattice point whose
// nearest triangle the build confirms with the tree (found nearer than 3 * factor
// voxels) must read d - iso, clamped to the band, within one quantum; here that is
// asked of points a voxel short of that limit. Farther points rest on the sweep's
// nearest triangle: a triangle never lies nearer than the nearest one, so the field
// may only read farther from the surface than it is, and by little.
struct Judge {
    const Sdf& field;
    float iso = 0.0F;
    int factor = 2;
    std::size_t failures = 0;
    std::size_t in_band = 0;
    double worst_far_error = 0.0;

    void operator()(Vec3 at, double d, double got) {
        const double v = field.voxel_mm;
        const double quantum = static_cast<double>(field.step) + 1e-7;
        const double expected = clamped(d - iso, field.far);
        const double error = got - expected;
        if (std::fabs(expected) < field.far) ++in_band;
        bool ok = false;
        if (std::fabs(d) < 3.0 * factor * v - v) {
            ok = std::fabs(error) <= quantum;
        } else {
            worst_far_error = std::max(worst_far_error, std::fabs(error));
            ok = std::fabs(error) <= 0.1 * v && (d < 0.0 ? error <= quantum : error >= -quantum);
        }
        if (!ok && failures++ < 5) {
            ADD_FAILURE() << "at (" << at.x << ", " << at.y << ", " << at.z << "): field " << got << ", expected "
                          << expected << " (distance " << d << ")";
        }
    }
};

// Every stored sample of `field` judged against the brute-force oracle; every
// stored tile holds a value strictly inside the band.
void expect_samples_exact(const Mesh& mesh, const Sdf& field, float iso, int factor) {
    const float v = field.voxel_mm;
    Oracle oracle(mesh, field.far + std::fabs(iso) + v);
    Judge judge{field, iso, factor};
    for (std::size_t n = 0; n < field.tiles.size(); ++n) {
        const TileKey key = field.tiles.keys()[n];
        const auto samples = field.tiles.samples(n);
        const Lattice first{key.x * 8, key.y * 8, key.z * 8};
        oracle.focus(position(first, v), position({first.x + 7, first.y + 7, first.z + 7}, v));
        EXPECT_TRUE(std::ranges::any_of(samples, [](std::int16_t s) { return s != 32767 && s != -32767; }))
            << "tile " << key.x << ", " << key.y << ", " << key.z << " holds nothing inside the band";
        for (std::int32_t z = 0; z < 8; ++z) {
            for (std::int32_t y = 0; y < 8; ++y) {
                for (std::int32_t x = 0; x < 8; ++x) {
                    const Lattice p{first.x + x, first.y + y, first.z + z};
                    const Vec3 at = position(p, v);
                    const double decoded = static_cast<double>(samples[core_volume::sdf::sample_index(p)]) * field.step;
                    judge(at, oracle.signed_distance(at), decoded);
                }
            }
        }
    }
    EXPECT_GT(judge.in_band, 0U);
}

// Every lattice point of the cube [-reach, reach]^3 (in lattice units) judged
// against the box's own signed distance: stored samples, inside runs and absent
// tiles alike.
void expect_box_field(const Sdf& field, Vec3 lo, Vec3 hi, float iso, int factor, std::int32_t reach) {
    Judge judge{field, iso, factor};
    for (std::int32_t k = -reach; k <= reach; ++k) {
        for (std::int32_t j = -reach; j <= reach; ++j) {
            for (std::int32_t i = -reach; i <= reach; ++i) {
                const Lattice p{i, j, k};
                const Vec3 at = position(p, field.voxel_mm);
                judge(at, box_distance(at, lo, hi), field.value(p));
            }
        }
    }
    EXPECT_GT(judge.in_band, 1000U);
}

// ---- Checks ----

TEST(BuildChecks, ErrorsComeInOrder) {
    const Mesh cube = box(CUBE_LO, CUBE_HI);
    struct Case {
        const char* name;
        Mesh mesh;
        FieldSettings settings;
        VolumeError expected;
    };
    const Case cases[] = {
        {"no vertices", Mesh{}, settings_of(0.0F, 0.5F, INF_F), VolumeError::EmptyMesh{}},
        {"no vertices, faces", Mesh{{}, {{0, 1, 2}}}, settings_of(0.5F, 2.0F, 0.0F), VolumeError::EmptyMesh{}},
        {"voxel 0", cube, settings_of(0.0F, 0.5F, INF_F), VolumeError::BadVoxelSize{0.0F}},
        {"voxel -1", cube, settings_of(-1.0F, 2.0F, 0.0F), VolumeError::BadVoxelSize{-1.0F}},
        {"voxel inf", cube, settings_of(INF_F, 2.0F, 0.0F), VolumeError::BadVoxelSize{INF_F}},
        {"band 0.5", cube, settings_of(0.5F, 0.5F, INF_F), VolumeError::BadBand{0.5F}},
        {"band 0", cube, settings_of(0.5F, 0.0F, 0.0F), VolumeError::BadBand{0.0F}},
        {"iso inf", cube, settings_of(0.5F, 2.0F, INF_F), VolumeError::BadIsoLevel{INF_F}},
        {"iso -inf", cube, settings_of(0.5F, 1.0F, -INF_F), VolumeError::BadIsoLevel{-INF_F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built built = run(c.mesh, c.settings);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), c.expected) << built.error().debug();
    }

    // Not-a-number never compares equal, so only the variant is checked.
    const Built nan_voxel = run(cube, settings_of(NAN_F, 2.0F, 0.0F));
    ASSERT_FALSE(nan_voxel.has_value());
    ASSERT_NE(nan_voxel.error().get<VolumeError::BadVoxelSize>(), nullptr);
    EXPECT_TRUE(std::isnan(nan_voxel.error().get<VolumeError::BadVoxelSize>()->voxel_mm));
    const Built nan_iso = run(cube, settings_of(0.5F, 2.0F, NAN_F));
    ASSERT_FALSE(nan_iso.has_value());
    ASSERT_NE(nan_iso.error().get<VolumeError::BadIsoLevel>(), nullptr);
}

TEST(BuildChecks, MeshWithoutUsableFacesGivesAnEmptyField) {
    Mesh broken;
    broken.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    broken.triangles = {{0, 1, 3}, {7, 1, 2}, {0, 0xFFFF'FFFFU, 2}};
    Mesh bare;
    bare.positions = {{0, 0, 0}, {1, 0, 0}};
    for (const Mesh* mesh : {&broken, &bare}) {
        for (const float iso : {0.0F, -1.0F}) {
            const Built built = run(*mesh, settings_of(0.5F, 2.0F, iso, 1));
            ASSERT_TRUE(built.has_value()) << built.error().debug();
            EXPECT_TRUE(built->tiles.empty());
            EXPECT_TRUE(built->inside_runs.empty());
            EXPECT_EQ(built->voxel_mm, 0.5F);
            EXPECT_EQ(built->far, 1.0F);
            EXPECT_EQ(built->step, 1.0F / 32767.0F);
            EXPECT_EQ(built->value({0, 0, 0}), 1.0F);
        }
    }
}

TEST(BuildFigures, EstimateAndFactor) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    struct Estimate {
        std::uint64_t cells;
        std::uint64_t retained;
        std::uint64_t bytes;
    };
    const Estimate estimates[] = {
        {0, 0, 0},
        {10, 1, 44'024},                       // cells dominate
        {1, 100, 370'000},                     // the floor per retained tile dominates
        {5, 7, 5 * 4300 + 7 * 1024},           // 28,668 against 25,900
        {MAX, 1, MAX},                         // saturating product
        {MAX / 4300, MAX / 1024, MAX},         // saturating sum
        {0, MAX / 1024 + 1, MAX},              // saturating products on both sides
    };
    for (const Estimate& e : estimates) {
        EXPECT_EQ(core_volume::build::estimate_bytes(e.cells, e.retained), e.bytes) << e.cells << " " << e.retained;
    }

    struct Factor {
        float v;
        float band_mm;
        float iso;
        int factor;
    };
    const Factor factors[] = {
        {0.5F, 1.0F, 0.0F, 2},   {0.5F, 1.0F, -2.0F, 2},  {0.1F, 0.2F, -2.0F, 4},
        {0.1F, 0.2F, 2.0F, 4},   {0.25F, 1.0F, 4.0F, 2},  // 4 - 1 is exactly 12 * 0.25: not more
        {0.25F, 1.0F, -4.25F, 4}, {0.25F, 0.5F, -4.0F, 4},
    };
    for (const Factor& f : factors) {
        EXPECT_EQ(core_volume::build::factor_for(f.v, f.band_mm, f.iso), f.factor)
            << f.v << " " << f.band_mm << " " << f.iso;
    }
}

// ---- Exactness ----

TEST(BuildExact, CubeFieldIsTheSignedDistance) {
    const Mesh cube = box(CUBE_LO, CUBE_HI);
    BuildStats stats;
    const Built built = run(cube, settings_of(0.5F, 2.0F, 0.0F), {}, &stats);
    ASSERT_TRUE(built.has_value()) << built.error().debug();
    const Sdf& field = *built;
    EXPECT_EQ(field.far, 1.0F);
    EXPECT_EQ(field.step, 1.0F / 32767.0F);
    EXPECT_EQ(stats.factor, 2);
    EXPECT_EQ(stats.stored, field.tiles.size());
    EXPECT_LE(stats.stored, stats.retained);

    expect_samples_exact(cube, field, 0.0F, 2);
    // Every lattice point around the cube, stored or not: this also covers the
    // inside runs and the tiles left out.
    expect_box_field(field, CUBE_LO, CUBE_HI, 0.0F, 2, 44);

    // Deep inside: absent tiles that read -far through their column's inside run.
    for (const Lattice p : {Lattice{0, 0, 0}, Lattice{-20, 17, 5}, Lattice{30, -30, -30}}) {
        const TileKey t = core_volume::sdf::tile_of(p);
        EXPECT_FALSE(field.tiles.contains(t));
        EXPECT_TRUE(field.inside_runs.contains({t.x, t.y}));
        EXPECT_EQ(field.value(p), -1.0F);
    }
}

TEST(BuildExact, PerturbedSphereMatchesBruteForce) {
    const Mesh ball = sphere({0.4F, -0.3F, 0.2F}, 4.0F, 12, 24, 0.1F);
    for (const float iso : {0.0F, 0.6F, -1.0F}) {
        SCOPED_TRACE(iso);
        BuildStats stats;
        const Built built = run(ball, settings_of(0.25F, 2.0F, iso), {}, &stats);
        ASSERT_TRUE(built.has_value()) << built.error().debug();
        EXPECT_FALSE(built->tiles.empty());
        expect_samples_exact(ball, *built, iso, stats.factor);
    }
}

TEST(BuildExact, ShrunkCubeHasItsZeroTwoMillimetresIn) {
    // Faces on lattice planes, so that the points 2 mm inside them are lattice points.
    const Vec3 lo{-20.0F, -20.0F, -20.0F};
    const Vec3 hi{20.0F, 20.0F, 20.0F};
    const Mesh cube = box(lo, hi);
    BuildStats stats;
    const Built built = run(cube, settings_of(0.5F, 2.0F, -2.0F), {}, &stats);
    ASSERT_TRUE(built.has_value()) << built.error().debug();
    EXPECT_EQ(stats.factor, 2);
    const float quantum = built->step;
    // 2 mm inside each face, away from edges.
    for (const Lattice p : {Lattice{-36, 0, 3}, Lattice{36, -5, 0}, Lattice{2, -36, 1}, Lattice{0, 36, -7},
                            Lattice{4, 4, -36}, Lattice{-3, 6, 36}}) {
        EXPECT_LE(std::fabs(built->value(p)), quantum) << p.x << ", " << p.y << ", " << p.z;
    }
    expect_box_field(*built, lo, hi, -2.0F, 2, 44);
    EXPECT_EQ(built->value({0, 0, 0}), -1.0F);
}

TEST(BuildExact, CoarserSweepLatticeKeepsTheFieldClose) {
    // |iso| - band_mm = 3.5 mm > 12 v = 3 mm: the nearest triangles come from a
    // lattice four tiles to the cell.
    const Vec3 lo{-5.9F, -6.1F, -6.05F};
    const Vec3 hi{6.1F, 5.9F, 5.95F};
    const Mesh cube = box(lo, hi);
    BuildStats stats;
    const Built built = run(cube, settings_of(0.25F, 2.0F, -4.0F), {}, &stats);
    ASSERT_TRUE(built.has_value()) << built.error().debug();
    EXPECT_EQ(stats.factor, 4);
    EXPECT_EQ(stats.factor, core_volume::build::factor_for(0.25F, 0.5F, -4.0F));
    expect_box_field(*built, lo, hi, -4.0F, 4, 28);
}

// ---- Budget ----

// The tile box of one triangle grown by the band, counted as the build counts it.
std::uint64_t tile_box_count(const Mesh& mesh, std::size_t face, float v, float band_mm) {
    std::uint64_t count = 1;
    for (int axis = 0; axis < 3; ++axis) {
        float lo = INF_F;
        float hi = -INF_F;
        for (const std::uint32_t corner : mesh.triangles[face]) {
            lo = std::min(lo, mesh.positions[corner][axis]);
            hi = std::max(hi, mesh.positions[corner][axis]);
        }
        const auto first = static_cast<std::int64_t>(std::floor((lo - band_mm) / v + 0.0001F)) >> 3;
        const auto last = static_cast<std::int64_t>(std::floor((hi + band_mm) / v + 0.0001F)) >> 3;
        count *= static_cast<std::uint64_t>(last - first + 1);
    }
    return count;
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

const VolumeError::TooFine* too_fine(const Built& built) {
    if (built.has_value()) return nullptr;
    return built.error().get<VolumeError::TooFine>();
}

TEST(BuildBudget, OneByteRefusesAtTheFirstTriangle) {
    Mesh small;  // a tetrahedron in one tile
    small.positions = {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {1, 1, 2}};
    small.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    const Mesh cube = box(CUBE_LO, CUBE_HI);
    struct Case {
        const char* name;
        const Mesh* mesh;
        float v;
        float iso;
        std::uint64_t needed;
    };
    const Case cases[] = {
        {"tetrahedron", &small, 0.5F, 0.0F, 4300},
        {"cube", &cube, 0.5F, 0.0F, ceil_div(tile_box_count(cube, 0, 0.5F, 1.0F), 8) * CELL_BYTES},
        {"cube, cavity", &cube, 0.1F, -3.0F, ceil_div(tile_box_count(cube, 0, 0.1F, 0.2F), 64) * CELL_BYTES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built built = run(*c.mesh, settings_of(c.v, 2.0F, c.iso, 1));
        const auto* refused = too_fine(built);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->needed_bytes, c.needed);
        EXPECT_EQ(refused->budget_bytes, 1U);
        EXPECT_EQ(refused->voxel_mm, c.v);
        EXPECT_GT(refused->fits_at_mm, c.v);
        EXPECT_EQ(refused->fits_at_mm, c.v * static_cast<float>(std::sqrt(static_cast<double>(c.needed))));
    }
    // No budget never refuses.
    EXPECT_TRUE(run(small, settings_of(0.5F, 2.0F, 0.0F, 0)).has_value());
}

TEST(BuildBudget, EstimateDecidesAtTheByte) {
    const Mesh cube = box(CUBE_LO, CUBE_HI);
    BuildStats stats;
    const Built unlimited = run(cube, settings_of(0.5F, 2.0F, 0.0F, 0), {}, &stats);
    ASSERT_TRUE(unlimited.has_value());
    EXPECT_GT(stats.retained, 0U);
    EXPECT_GT(stats.coarse_cells, 0U);
    const std::uint64_t estimate = stats.estimate_bytes;
    EXPECT_EQ(estimate, core_volume::build::estimate_bytes(stats.coarse_cells, stats.retained));

    const Built tight = run(cube, settings_of(0.5F, 2.0F, 0.0F, estimate - 1));
    const auto* refused = too_fine(tight);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->needed_bytes, estimate);
    EXPECT_EQ(refused->budget_bytes, estimate - 1);
    EXPECT_EQ(refused->voxel_mm, 0.5F);
    EXPECT_EQ(refused->fits_at_mm,
              0.5F * static_cast<float>(std::sqrt(static_cast<double>(estimate) / static_cast<double>(estimate - 1))));

    const Built exact = run(cube, settings_of(0.5F, 2.0F, 0.0F, estimate));
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(*exact, *unlimited);
}

TEST(BuildBudget, HugeTrianglesRefuseBeforeListingTheirTiles) {
    // Two slanted triangles across a 2 m box: 500 tiles a side at 0.5 mm.
    Mesh huge;
    huge.positions = {{-1000, -1000, -1000}, {1000, -1000, 1000}, {0, 1000, 0}, {1000, 1000, -1000}};
    huge.triangles = {{0, 1, 2}, {1, 3, 2}};
    const std::uint64_t budget = 10'000'000;
    const Built built = run(huge, settings_of(0.5F, 2.0F, 0.0F, budget));
    const auto* refused = too_fine(built);
    ASSERT_NE(refused, nullptr);
    const std::uint64_t box_tiles = tile_box_count(huge, 0, 0.5F, 1.0F);
    EXPECT_GT(box_tiles, 100'000'000U);
    EXPECT_EQ(refused->needed_bytes, ceil_div(box_tiles, 8) * CELL_BYTES);
    EXPECT_EQ(refused->budget_bytes, budget);
}

TEST(BuildBudget, GrowingTileSetsRefuseAsSoonAsTheyPassTheBudget) {
    const std::uint64_t budget = 10'000'000;
    // The most tiles that fit: a coarse cell of 8 tiles costs 4300 bytes.
    const std::uint64_t fitting = 8 * (budget / CELL_BYTES);
    const std::uint64_t just_past = ceil_div(fitting + 1, 8) * CELL_BYTES;
    ASSERT_GT(just_past, budget);

    // 20,000 tiny triangles scattered over a 2 m cube: each box fits alone, the
    // candidate set does not.
    Mesh dust;
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> spread(-1000.0F, 1000.0F);
    for (std::uint32_t n = 0; n < 20'000; ++n) {
        const Vec3 a{spread(random), spread(random), spread(random)};
        dust.positions.insert(dust.positions.end(), {a, a + Vec3{0.1F, 0, 0}, a + Vec3{0, 0.1F, 0}});
        dust.triangles.push_back({3 * n, 3 * n + 1, 3 * n + 2});
    }
    BuildStats dust_stats;
    const Built dusty = run(dust, settings_of(0.5F, 2.0F, 0.0F, budget), {}, &dust_stats);
    const auto* refused = too_fine(dusty);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->needed_bytes, just_past);
    EXPECT_EQ(dust_stats.candidates, 0U) << "refused after the candidates were complete";

    // A cavity whose candidates fit but whose flood inward does not.
    const Mesh cube = box(CUBE_LO, CUBE_HI);
    const FieldSettings cavity = settings_of(0.5F, 2.0F, -5.0F, 0);
    BuildStats free_stats;
    ASSERT_TRUE(run(cube, cavity, {}, &free_stats).has_value());
    ASSERT_GT(free_stats.visited, free_stats.candidates + 16);
    FieldSettings tight = cavity;
    tight.budget_bytes = ceil_div(free_stats.candidates, 8) * CELL_BYTES;
    BuildStats tight_stats;
    const Built overflowing = run(cube, tight, {}, &tight_stats);
    const auto* flooded = too_fine(overflowing);
    ASSERT_NE(flooded, nullptr);
    EXPECT_EQ(flooded->needed_bytes, (ceil_div(free_stats.candidates, 8) + 1) * CELL_BYTES);
    EXPECT_EQ(tight_stats.candidates, free_stats.candidates);
    EXPECT_EQ(tight_stats.retained, 0U) << "refused after the flood was complete";
}

// ---- Cancel ----

TEST(BuildCancel, HookIsHeardAtEveryStage) {
    const Mesh ball = sphere({0.1F, 0.2F, -0.3F}, 3.0F, 10, 20, 0.05F);
    const FieldSettings settings = settings_of(0.25F, 2.0F, -0.5F);
    const Built plain = run(ball, settings);
    ASSERT_TRUE(plain.has_value());

    std::atomic<std::uint64_t> calls{0};
    const Built never = run(ball, settings, [&calls] {
        calls.fetch_add(1);
        return false;
    });
    ASSERT_TRUE(never.has_value());
    EXPECT_EQ(*never, plain);
    const std::uint64_t total = calls.load();
    // After the estimate, before each wave and after the last, before each tile,
    // after the fill.
    ASSERT_GT(total, 4U);

    const Built always = run(ball, settings, [] { return true; });
    ASSERT_FALSE(always.has_value());
    EXPECT_EQ(always.error(), VolumeError::Cancelled{});

    // Turning true from call `from` on (counted from 0): right after the estimate,
    // during the waves, and only at the very end.
    for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, total - 1}) {
        SCOPED_TRACE(from);
        std::atomic<std::uint64_t> count{0};
        const Built stopped = run(ball, settings, [&] { return count.fetch_add(1) >= from; });
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error(), VolumeError::Cancelled{});
    }
    std::atomic<std::uint64_t> count{0};
    const Built late = run(ball, settings, [&] { return count.fetch_add(1) >= total; });
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(*late, plain);
}

// ---- Sign mode ----

TEST(BuildSign, FlippedFaceIsSignedByWindingUnderAuto) {
    const Vec3 centre{0.05F, -0.1F, 0.15F};
    Mesh ball = sphere(centre, 4.0F, 16, 32, 0.0F);
    // One small face on the equator turned inside out.
    const std::size_t flipped = 32 + 2 * (7 * 32 + 5);
    std::swap(ball.triangles[flipped][1], ball.triangles[flipped][2]);
    const float v = 0.1F;

    const Built automatic = run(ball, settings_of(v, 2.0F, 0.0F, 0, SignMode::Auto));
    const Built winding = run(ball, settings_of(v, 2.0F, 0.0F, 0, SignMode::Winding));
    const Built normals = run(ball, settings_of(v, 2.0F, 0.0F, 0, SignMode::Pseudonormals));
    ASSERT_TRUE(automatic.has_value() && winding.has_value() && normals.has_value());
    EXPECT_EQ(*automatic, *winding);
    EXPECT_NE(*automatic, *normals);
    const Lattice middle{static_cast<std::int32_t>(std::lround(centre.x / v)),
                         static_cast<std::int32_t>(std::lround(centre.y / v)),
                         static_cast<std::int32_t>(std::lround(centre.z / v))};
    EXPECT_EQ(automatic->value(middle), -automatic->far);
    EXPECT_EQ(normals->value(middle), -normals->far);

    // Lattice points just inside the flipped face, over its middle, in tiles that
    // straddle the surface: the face's own normal points inward there, so
    // pseudonormals read them outside. (So does the winding number so close to the
    // face, which there counts about half a turn the wrong way.)
    const float h = 7.0F * v * std::sqrt(3.0F) / 2.0F;
    Oracle oracle(ball, 1.0F);
    const auto& t = ball.triangles[flipped];
    const Vec3 a = ball.positions[t[0]];
    const Vec3 b = ball.positions[t[1]];
    const Vec3 c = ball.positions[t[2]];
    const Vec3 lo{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
    const Vec3 hi{std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
    oracle.focus(lo - Vec3{1, 1, 1}, hi + Vec3{1, 1, 1});
    const Vec3 inward = centre - (a + b + c) / 3.0F;
    std::size_t found = 0;
    for (auto k = static_cast<std::int32_t>(std::floor(lo.z / v)); k <= static_cast<std::int32_t>(std::ceil(hi.z / v)); ++k) {
        for (auto j = static_cast<std::int32_t>(std::floor(lo.y / v)); j <= static_cast<std::int32_t>(std::ceil(hi.y / v)); ++j) {
            for (auto i = static_cast<std::int32_t>(std::floor(lo.x / v)); i <= static_cast<std::int32_t>(std::ceil(hi.x / v));
                 ++i) {
                const Lattice p{i, j, k};
                const Vec3 at = position(p, v);
                const auto [d, face] = oracle.unsigned_distance(at);
                if (face != flipped || !(d > 0.005 && d < v)) continue;
                const Vec3 q = core_geometry::closest::point_triangle(at, {a, b, c});
                if (core_geometry::math::dot(at - q, inward) <= 0.0F) continue;
                // The closest point well inside the face, away from its edges.
                const Vec3 n = core_geometry::math::cross(b - a, c - a);
                const float area = core_geometry::math::dot(n, n);
                const float wa = core_geometry::math::dot(core_geometry::math::cross(c - b, q - b), n) / area;
                const float wb = core_geometry::math::dot(core_geometry::math::cross(a - c, q - c), n) / area;
                if (wa < 0.1F || wb < 0.1F || 1.0F - wa - wb < 0.1F) continue;
                const TileKey tile = core_volume::sdf::tile_of(p);
                const Vec3 tile_centre{(tile.x * 8 + 3.5F) * v, (tile.y * 8 + 3.5F) * v, (tile.z * 8 + 3.5F) * v};
                if (oracle.unsigned_distance(tile_centre).first >= h) continue;
                ++found;
                EXPECT_GT(normals->value(p), 0.0F) << i << ", " << j << ", " << k;
            }
        }
    }
    EXPECT_GT(found, 0U);
}

// ---- Threads ----

TEST(BuildThreads, FieldDoesNotDependOnTheThreadCount) {
    const Mesh ball = sphere({0.37F, -0.21F, 0.13F}, 5.0F, 14, 28, 0.12F);
    const Bvh bvh = Bvh::build(ball);
    for (const FieldSettings& settings : {settings_of(0.2F, 2.0F, 0.0F), settings_of(0.1F, 2.0F, -1.5F),
                                          settings_of(0.2F, 2.0F, 0.0F, 0, SignMode::Winding)}) {
        const auto [one, many] = core_base::testing::in_one_and_many(
            [&] { return core_volume::build::build(ball, bvh, settings); });
        ASSERT_TRUE(one.has_value() && many.has_value());
        EXPECT_FALSE(one->tiles.empty());
        EXPECT_EQ(*one, *many);
    }
}

}  // namespace
