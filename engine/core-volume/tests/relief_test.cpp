/*
 * Presses pictures into small meshes and checks which inputs are refused and in what order, which
 * lattice spacing is chosen, and where the finished surface lies. The tests build boxes or a few
 * hand-made triangles; where a whole relief is wanted, they pass the mesh with the Bvh built from
 * that same mesh, and the two must stay paired. A displacement answers for a face and a point with
 * a brightness or with no value, and the depth scales that brightness into millimetres. Expected
 * values come from closed formulas, from sampling the same Heightmap directly, or from running the
 * field build separately under the same budget.
 */
#include "core_volume/relief.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/uv.hpp"
#include "core_volume/budget.hpp"
#include "core_volume/build.hpp"

namespace {

using core_geometry::bvh::Bvh;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::uv::Heightmap;
using core_geometry::uv::Mapping;
using core_geometry::uv::UvMap;
using core_volume::error::VolumeError;
using core_volume::relief::ReliefSettings;
namespace relief = core_volume::relief;

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

// An axis-aligned box from `lo` to `hi`, wound outward.
Mesh box(Vec3 lo, Vec3 hi) {
    Mesh m;
    // Bit 0 of the vertex number picks x, bit 1 picks y and bit 2 picks z, so vertex 5 is (hi.x,
    // lo.y, hi.z). The triangle list below relies on this numbering.
    for (std::uint32_t v = 0; v < 8; ++v) {
        m.positions.push_back({(v & 1U) != 0 ? hi.x : lo.x, (v & 2U) != 0 ? hi.y : lo.y, (v & 4U) != 0 ? hi.z : lo.z});
    }
    // Two triangles a face, in the order low z, high z, low y, high y, low x, high x. For {0, 2,
    // 3} the edges run along +y and then +x +y, and their cross product points to -z, out of the
    // box.
    m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                   {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}

// The 20 mm cube the figures below are worked out for.
Mesh cube20() { return box({0, 0, 0}, {20, 20, 20}); }

// Sums the signed tetrahedra between the origin and each triangle, then divides by 6 once at the
// end. This needs a closed mesh wound outward: the parts outside the solid cancel out, and an
// inward winding would turn the result negative. Vertex indices are used unchecked.
double volume(const Mesh& m) {
    double v = 0.0;
    for (const auto& t : m.triangles) {
        const Vec3 a = m.positions[t[0]];
        const Vec3 b = m.positions[t[1]];
        const Vec3 c = m.positions[t[2]];
        v += static_cast<double>(core_geometry::math::dot(a, core_geometry::math::cross(b, c)));
    }
    return v / 6.0;
}

// A 20 mm cube grown by a ball of radius r: faces, quarter cylinders along the 12
// edges and the eight corner eighths of a ball.
double grown_cube(double r) {
    const double pi = std::numbers::pi;
    // For r = 0.5 this is 8000 + 1200 + 47.12 + 0.52 = 9247.65 mm^3. It describes outward growth;
    // moving the faces inward keeps the corners sharp, so a negative r would not fit.
    return 8000.0 + 2400.0 * r + 12.0 * 20.0 * pi * r * r / 4.0 + 4.0 / 3.0 * pi * r * r * r;
}

// A single texel, so the brightness is the same wherever the picture is sampled, and tile size and
// angle cannot affect the result.
Heightmap flat(float brightness) { return Heightmap{{brightness}, 1, 1}; }

// The default budget is the build's own limit, so a test that passes none is not expected to be
// coarsened; the budget tests pass a smaller one.
ReliefSettings settings(float amplitude, float precision, std::uint64_t budget = core_volume::build::MEMORY_BUDGET_BYTES) {
    ReliefSettings s;
    s.budget_bytes = budget;
    s.amplitude_mm = amplitude;
    s.precision = precision;
    return s;
}

// `count` entries, the first `mapped` of them on texture `texture`.
UvMap uv_map(std::size_t count, std::size_t mapped, std::size_t texture = 0) {
    // The texture index is not checked against any picture list, which lets the refusal tests name
    // one that does not exist.
    UvMap map;
    for (std::size_t f = 0; f < count; ++f) {
        if (f < mapped) {
            map.faces.emplace_back(Mapping{texture, {{{0.0F, 0.0F}, {1.0F, 0.0F}, {0.0F, 1.0F}}}});
        } else {
            map.faces.emplace_back(std::nullopt);
        }
    }
    return map;
}

// ---- checks ----

TEST(ReliefChecks, RefuseInTheirOrder) {
    const Mesh cube = cube20();
    const Bvh bvh = Bvh::build(cube);
    const Mesh empty;
    const Bvh empty_bvh = Bvh::build(empty);
    const std::vector<Heightmap> two = {flat(1.0F), flat(0.0F)};
    const Heightmap white = flat(1.0F);

    struct Case {
        const char* name;
        const Mesh* mesh;
        const Bvh* bvh;
        UvMap uv;
        float amplitude;
        // Compared as a whole, so the numbers inside the error count as well as its kind. In these
        // rows the second number of UnmappedMesh is that of the mapped entries: 12 entries with
        // none mapped give {12, 0}.
        VolumeError want;
    };
    UvMap third_texture = uv_map(12, 12);
    // One bad entry among twelve is enough. The error counts textures from 1, so index 2 is
    // reported as 3 of 2, and the largest index stays at the maximum instead of wrapping to 0.
    third_texture.faces[5]->texture = 2;
    const Case cases[] = {
        {"empty mesh, before the amplitude", &empty, &empty_bvh, UvMap{}, 0.0F, VolumeError::EmptyMesh{}},
        {"depth 0, before the map", &cube, &bvh, UvMap{}, 0.0F, VolumeError::BadAmplitude{0.0F}},
        {"depth inf", &cube, &bvh, uv_map(12, 0), INF_F, VolumeError::BadAmplitude{INF_F}},
        {"depth -inf", &cube, &bvh, uv_map(12, 0), -INF_F, VolumeError::BadAmplitude{-INF_F}},
        {"empty map", &cube, &bvh, UvMap{}, 0.5F, VolumeError::UnmappedMesh{12, 0}},
        {"10 entries for 12 faces", &cube, &bvh, uv_map(10, 10), 0.5F, VolumeError::UnmappedMesh{12, 10}},
        {"13 entries for 12 faces", &cube, &bvh, uv_map(13, 13), 0.5F, VolumeError::UnmappedMesh{12, 13}},
        {"none mapped", &cube, &bvh, uv_map(12, 0), 0.5F, VolumeError::UnmappedMesh{12, 0}},
        {"texture 2 of 2", &cube, &bvh, third_texture, 0.5F, VolumeError::MissingTexture{3, 2}},
        {"largest index", &cube, &bvh, uv_map(12, 12, std::numeric_limits<std::size_t>::max()), -0.5F,
         VolumeError::MissingTexture{std::numeric_limits<std::size_t>::max(), 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = relief::press(*c.mesh, *c.bvh, c.uv, two, settings(c.amplitude, 0.0F));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.want) << got.error().debug();
    }

    // Not-a-number never compares equal: the value is checked apart.
    const auto nan_depth = relief::press(cube, bvh, UvMap{}, two, settings(NAN_F, 0.0F));
    ASSERT_FALSE(nan_depth.has_value());
    const auto* bad = nan_depth.error().get<VolumeError::BadAmplitude>();
    ASSERT_NE(bad, nullptr) << nan_depth.error().debug();
    EXPECT_TRUE(std::isnan(bad->amplitude_mm));
}

// There is no map here, so the order is mesh, depth, tile size: with both at 0, the depth is
// reported. A tile must be finite and above 0, since point coordinates are divided by it to reach
// the picture.
TEST(ReliefChecks, TiledRefusesInItsOrder) {
    const Mesh cube = cube20();
    const Bvh bvh = Bvh::build(cube);
    const Mesh empty;
    const Bvh empty_bvh = Bvh::build(empty);
    const Heightmap white = flat(1.0F);

    struct Case {
        const char* name;
        const Mesh* mesh;
        const Bvh* bvh;
        float amplitude;
        float tile;
        VolumeError want;
    };
    const Case cases[] = {
        {"empty mesh first", &empty, &empty_bvh, 0.0F, 0.0F, VolumeError::EmptyMesh{}},
        {"depth before tile", &cube, &bvh, 0.0F, 0.0F, VolumeError::BadAmplitude{0.0F}},
        {"tile 0", &cube, &bvh, 0.5F, 0.0F, VolumeError::BadTile{0.0F}},
        {"tile -1", &cube, &bvh, 0.5F, -1.0F, VolumeError::BadTile{-1.0F}},
        {"tile inf", &cube, &bvh, -0.5F, INF_F, VolumeError::BadTile{INF_F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = relief::press_tiled(*c.mesh, *c.bvh, settings(c.amplitude, 0.0F), white, c.tile, 0.0F);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.want) << got.error().debug();
    }

    const auto nan_tile = relief::press_tiled(cube, bvh, settings(0.5F, 0.0F), white, NAN_F, 0.0F);
    ASSERT_FALSE(nan_tile.has_value());
    const auto* bad = nan_tile.error().get<VolumeError::BadTile>();
    ASSERT_NE(bad, nullptr) << nan_tile.error().debug();
    EXPECT_TRUE(std::isnan(bad->tile_mm));

    // The general operation refuses only what would leave its band without an end.
    const relief::Displacement none = [](std::size_t, Vec3) { return std::optional<float>{}; };
    const auto endless = relief::displaced(cube, bvh, settings(INF_F, 0.0F), none);
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error(), VolumeError::BadAmplitude{INF_F});
    const auto nothing = relief::displaced(empty, empty_bvh, settings(0.5F, 0.0F), none);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error(), VolumeError::EmptyMesh{});
}

// ---- lattice spacing ----

TEST(ReliefSpacing, FollowsDepthPrecisionAndArea) {
    const Mesh cube = cube20();                       // 2400 mm^2: area term 0.0185 mm
    const Mesh big = box({0, 0, 0}, {200, 200, 200});  // 240000 mm^2: area term 0.185 mm
    // 24000000 mm^2 gives an area term of sqrt(24 / 7) = 1.85 mm, past the upper limit of 0.8.
    const Mesh huge = box({0, 0, 0}, {2000, 2000, 2000});
    Mesh degenerate;  // positions but no area
    degenerate.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // The first triangle has its corners on one line. The second names vertex 7 of 3, so the area
    // sum has to leave it out instead of reading past the positions.
    degenerate.triangles = {{0, 1, 2}, {0, 1, 7}};
    struct Case {
        const char* name;
        const Mesh* mesh;
        float amplitude;
        float precision;
        float want;
    };
    const Case cases[] = {
        {"depth 0.6, precision 0.5", &cube, 0.6F, 0.5F, 0.2F},
        {"depth -0.6 counts its size", &cube, -0.6F, 0.5F, 0.2F},
        {"depth 3, precision 0", &cube, 3.0F, 0.0F, 0.8F},
        {"depth 3, precision 1", &cube, 3.0F, 1.0F, 0.05F},
        {"precision past 1 is clamped", &cube, 3.0F, 7.0F, 0.05F},
        {"precision below 0 is clamped", &cube, 3.0F, -2.0F, 0.8F},
        {"precision NaN leaves the depth", &cube, 0.3F, NAN_F, 0.1F},
        {"depth 0.15 sets a third", &cube, 0.15F, 0.0F, 0.05F},
        {"depth 0 gives 0.05", &cube, 0.0F, 0.0F, 0.05F},
        {"depth NaN gives 0.05", &cube, NAN_F, 0.5F, 0.05F},
        {"area floor", &big, 3.0F, 1.0F, std::sqrt(240000.0F / 7'000'000.0F)},
        {"area floor above 0.8 is clamped", &huge, 3.0F, 1.0F, 0.8F},
        {"no area", &degenerate, 3.0F, 1.0F, 0.05F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(relief::spacing(*c.mesh, settings(c.amplitude, c.precision)), c.want);
    }
}

// ---- tiled displacement ----

// Four columns, two rows, every texel different.
const Heightmap GRADIENT = {{0.0F, 0.125F, 0.25F, 0.375F, 0.5F, 0.625F, 0.75F, 1.0F}, 4, 2};

// The normal is exactly (0, 0, 1), so the x and y planes get weight 0 and the z plane's sample
// must come back unchanged. The comparison is exact: reordering the expected formulas so that
// their last bit changes could fail it.
TEST(ReliefTiled, FaceFacingZSamplesOnlyAcrossZ) {
    Mesh mesh;
    mesh.positions = {{0, 0, 3}, {10, 0, 3}, {0, 10, 3}};  // normal +z
    mesh.triangles = {{0, 1, 2}};
    const float tile = 7.0F;
    const Vec3 points[] = {{1.3F, 2.9F, 3.0F}, {4.1F, 0.7F, 3.0F}, {0.2F, 6.6F, 3.0F}, {5.5F, 3.3F, 3.0F}};
    for (const float angle : {0.0F, 30.0F, -115.0F}) {
        SCOPED_TRACE(angle);
        const relief::Displacement d = relief::tiled(mesh, GRADIENT, tile, angle);
        // The factor is pi / 180, as the angle is given in degrees.
        const float c = std::cos(angle * 0.017453292F);
        const float s = std::sin(angle * 0.017453292F);
        int differs = 0;
        for (const Vec3 p : points) {
            // The two plane coordinates are turned by the angle and then divided by the tile. At
            // angle 0 the point (1.3, 2.9) is sampled at (1.3 / 7, 2.9 / 7) = (0.186, 0.414).
            const float across_z = GRADIENT.sample((p.x * c - p.y * s) / tile, (p.y * c + p.x * s) / tile);
            const float across_x = GRADIENT.sample((p.y * c - p.z * s) / tile, (p.y * s + p.z * c) / tile);
            const float across_y = GRADIENT.sample((p.x * c - p.z * s) / tile, (p.z * c + p.x * s) / tile);
            differs += static_cast<int>(across_x != across_z || across_y != across_z);
            const auto got = d(0, p);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, across_z);
        }
        EXPECT_GT(differs, 0);  // the other planes would have given other values
    }
}

TEST(ReliefTiled, BlendsByTheFourthPowerOfTheNormal) {
    Mesh mesh;
    // A face whose normal is (1, 1, 0) / sqrt(2), one along (3, 4, 0) / 5, a degenerate face
    // and one naming a corner past the positions.
    mesh.positions = {{0, 0, 0}, {0, 0, 5}, {-5, 5, 0}, {-4, 3, 0}, {1, 1, 1}};
    // Each face starts at the origin, so its normal is a plain cross product: (-5, 5, 0) x (0, 0,
    // 5) = (25, 25, 0) for the first and (-4, 3, 0) x (0, 0, 5) = (15, 20, 0) for the second.
    mesh.triangles = {{0, 2, 1}, {0, 3, 1}, {0, 4, 4}, {0, 1, 9}};
    const float tile = 5.0F;
    const relief::Displacement d = relief::tiled(mesh, GRADIENT, tile, 0.0F);
    const Vec3 p{0.7F, 1.9F, 2.3F};
    // At angle 0 the x plane reads (y, z) and the y plane reads (x, z). Both normals have z = 0,
    // so the z plane adds nothing to either blend.
    const float across_x = GRADIENT.sample(p.y / tile, p.z / tile);
    const float across_y = GRADIENT.sample(p.x / tile, p.z / tile);

    // Equal normal parts give equal weights under any power, so this face checks the averaging;
    // the leaning face below is the one that fixes the exponent.
    const auto half = d(0, p);
    ASSERT_TRUE(half.has_value());
    EXPECT_NEAR(*half, 0.5F * (across_x + across_y), 1e-6F);

    const auto leaning = d(1, p);
    ASSERT_TRUE(leaning.has_value());
    // The weights are 0.1296 and 0.4096. They sum to 0.5392, not 1, hence the division. The x
    // plane's share becomes 0.24, where squares would give 0.36.
    const double wx = std::pow(0.6, 4);
    const double wy = std::pow(0.8, 4);
    EXPECT_NEAR(*leaning, (across_x * wx + across_y * wy) / (wx + wy), 1e-6);

    EXPECT_FALSE(d(2, p).has_value());  // no area
    EXPECT_FALSE(d(3, p).has_value());  // corner past the positions
    EXPECT_FALSE(d(4, p).has_value());  // face past the faces
}

TEST(ReliefTiled, RepeatsEveryTile) {
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    mesh.triangles = {{0, 1, 2}};
    const relief::Displacement d = relief::tiled(mesh, GRADIENT, 4.0F, 0.0F);
    const Vec3 p{0.5F, 1.5F, 0.0F};
    // A shift of one tile takes x / 4 from 0.125 to 1.125, which must read the same texels. The
    // last shift leaves the triangle: the displacement goes by the point's position and the face's
    // normal, not by whether the point lies on the face.
    for (const Vec3 shift : {Vec3{4, 0, 0}, Vec3{0, 4, 0}, Vec3{8, -4, 0}}) {
        const auto a = d(0, p);
        const auto b = d(0, p + shift);
        ASSERT_TRUE(a && b);
        EXPECT_NEAR(*a, *b, 1e-5F);
    }
}

TEST(ReliefTextured, SamplesThePictureTheFaceNames) {
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The three faces share their corners and differ only in their map entry. Corner positions
    // equal the texture coordinates, so the point (0.3, 0.6, 0) has to be sampled at (0.3, 0.6).
    mesh.triangles = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}};
    UvMap uv;
    uv.faces = {Mapping{1, {{{0.0F, 0.0F}, {1.0F, 0.0F}, {0.0F, 1.0F}}}}, std::nullopt,
                Mapping{5, {{{0.0F, 0.0F}, {1.0F, 0.0F}, {0.0F, 1.0F}}}}};
    const std::vector<Heightmap> pictures = {flat(0.25F), GRADIENT};
    const relief::Displacement d = relief::textured(mesh, uv, pictures);
    const Vec3 p{0.3F, 0.6F, 0.0F};
    const auto got = d(0, p);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, GRADIENT.sample(0.3F, 0.6F));
    EXPECT_FALSE(d(1, p).has_value());  // untextured face
    EXPECT_FALSE(d(2, p).has_value());  // picture past the list
    EXPECT_FALSE(d(3, p).has_value());  // face past the map
}

// ---- whole reliefs ----

TEST(ReliefVolume, TiledPictureMovesTheCubeFaces) {
    const Mesh cube = cube20();
    const Bvh bvh = Bvh::build(cube);
    struct Case {
        const char* name;
        float brightness;
        float depth;
        double want;       // mm^3
        double tolerance;  // relative
    };
    const Case cases[] = {
        {"white, depth 0.5: grown by a 0.5 mm ball", 1.0F, 0.5F, grown_cube(0.5), 0.01},
        {"black keeps the cube", 0.0F, 0.5F, 8000.0, 0.005},
        {"white, depth -0.5: a 19 mm cube", 1.0F, -0.5F, 19.0 * 19.0 * 19.0, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReliefSettings s = settings(c.depth, 0.0F);
        const Heightmap picture = flat(c.brightness);
        const auto got = relief::press_tiled(cube, bvh, s, picture, 5.0F, 15.0F);
        ASSERT_TRUE(got.has_value()) << got.error().debug();
        // Here the spacing is 0.5 / 3 = 0.167 mm. Equality shows that the first lattice was used,
        // with no step to a coarser one.
        EXPECT_EQ(got->voxel_mm, relief::spacing(cube, s));
        EXPECT_FALSE(got->coarsened);
        EXPECT_NEAR(volume(got->mesh), c.want, c.want * c.tolerance);
    }
}

// The vertices of `m` that lie over the inner part of a face of the box lo .. hi
// (both other coordinates at least `margin` inside the face's edges), and the largest
// gap between their distance from that face plane (outward positive) and `offset`.
struct FaceFit {
    // When this is 0, `worst` was never measured and still reads 0, which looks like a perfect
    // fit. The callers therefore check the count too.
    int vertices = 0;
    double worst = 0.0;
};

FaceFit face_fit(const Mesh& m, Vec3 lo, Vec3 hi, double offset, double margin) {
    FaceFit fit;
    for (const Vec3 p : m.positions) {
        int axis = 0;
        double best = -1e30;
        for (int a = 0; a < 3; ++a) {
            // Distance past the nearer of this axis's two planes, negative within the box. The
            // largest one names the face: in the box 0 .. 20 the point (10, 10, 23) gives -10, -10
            // and 3, so it belongs to z at distance 3.
            const double d = std::max(static_cast<double>(lo[a]) - p[a], static_cast<double>(p[a]) - hi[a]);
            if (d > best) {
                best = d;
                axis = a;
            }
        }
        bool inner = true;
        for (int a = 0; a < 3; ++a) {
            if (a == axis) continue;
            // For the box 0 .. 20 and a margin of 1.6, the other two coordinates must lie in 1.6
            // .. 18.4. This drops vertices near the edges, where the surface is rounded and the
            // distance from one plane says little.
            inner = inner && p[a] >= lo[a] + margin && p[a] <= hi[a] - margin;
        }
        if (!inner) continue;
        ++fit.vertices;
        // The distance keeps its sign, so a vertex 3 mm inside counts as 6 mm off when the offset
        // is 3 mm outward.
        fit.worst = std::max(fit.worst, std::abs(best - offset));
    }
    return fit;
}

TEST(ReliefVolume, OwnTextureThroughTheMap) {
    const Mesh cube = cube20();
    const Bvh bvh = Bvh::build(cube);
    // Every face on the white second picture; the first, black, is never named.
    const UvMap uv = uv_map(12, 12, 1);
    const std::vector<Heightmap> pictures = {flat(0.0F), flat(1.0F)};
    const ReliefSettings s = settings(3.0F, 0.0F);  // 0.8 mm lattice
    const auto got = relief::press(cube, bvh, uv, pictures, s);
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    EXPECT_EQ(got->voxel_mm, 0.8F);
    EXPECT_FALSE(got->coarsened);

    // The same white as a plain function. An identical result ties the map and picture lookup of
    // press to the general operation.
    const relief::Displacement white = [](std::size_t, Vec3) { return std::optional<float>(1.0F); };
    const auto same = relief::displaced(cube, bvh, s, white);
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(*got == *same);

    // The faces stand 3 mm out. (Along the edges a 0.8 mm lattice cuts the rounding
    // short: the volume comes out 16759 mm^3 against 17010 for the exact offset.)
    const FaceFit fit = face_fit(got->mesh, {0, 0, 0}, {20, 20, 20}, 3.0, 1.6);
    EXPECT_GT(fit.vertices, 100);
    EXPECT_LT(fit.worst, 0.01);
}

TEST(ReliefVolume, SilentDisplacementKeepsTheSurface) {
    // The box planes fall between lattice points: 1.3 / 0.8 = 1.625 and 13.3 / 0.8 = 16.625. The
    // surface can only come out within 0.01 mm by interpolation, not by snapping to the lattice.
    const Vec3 lo{1.3F, -2.1F, 0.4F};
    const Vec3 hi{13.3F, 9.9F, 12.4F};
    const Mesh cube = box(lo, hi);
    const Bvh bvh = Bvh::build(cube);
    const relief::Displacement none = [](std::size_t, Vec3) { return std::optional<float>{}; };
    // A depth of 2.4 sets the spacing to 2.4 / 3 = 0.8. No value means no offset, whichever sign
    // the depth has.
    for (const float depth : {2.4F, -2.4F}) {
        SCOPED_TRACE(depth);
        const auto got = relief::displaced(cube, bvh, settings(depth, 0.0F), none);
        ASSERT_TRUE(got.has_value()) << got.error().debug();
        EXPECT_EQ(got->voxel_mm, 0.8F);
        // The margin is four cells and leaves the middle 5.6 mm of each 12 mm side.
        const FaceFit fit = face_fit(got->mesh, lo, hi, 0.0, 3.2);
        EXPECT_GT(fit.vertices, 20);
        EXPECT_LT(fit.worst, 0.01);
    }
}

// ---- memory budget ----

// The TooFine a relief's build at `voxel` meets under `budget`, if any.
std::optional<VolumeError::TooFine> too_fine(const Mesh& mesh, const Bvh& bvh, float depth, float voxel,
                                             std::uint64_t budget) {
    core_volume::build::FieldSettings f;
    f.budget_bytes = budget;
    f.voxel_mm = voxel;
    // The band is counted in voxels: 3 mm at 0.8 mm gives 3.75 + 2 = 5.75. It has to match the
    // band the relief uses, or the refusals found here would not be the ones the relief meets.
    f.band = std::abs(depth) / voxel + 2.0F;
    const auto built = core_volume::build::build(mesh, bvh, f);
    if (built) return std::nullopt;
    const auto* error = built.error().get<VolumeError::TooFine>();
    // A refusal of another kind gives no value, just as a successful build does.
    return error == nullptr ? std::nullopt : std::optional(*error);
}

// Builds under the default budget and reads the byte estimate from the stats. EXPECT records a
// failed build but does not stop the function, so a value is returned either way.
std::uint64_t estimate(const Mesh& mesh, const Bvh& bvh, float depth, float voxel) {
    core_volume::build::FieldSettings f;
    f.voxel_mm = voxel;
    f.band = std::abs(depth) / voxel + 2.0F;
    core_volume::build::BuildStats stats;
    const auto built = core_volume::build::build(mesh, bvh, f, {}, &stats);
    EXPECT_TRUE(built.has_value());
    return stats.estimate_bytes;
}

TEST(ReliefBudget, TightBudgetCoarsensToWhatFits) {
    const Mesh cube = cube20();
    const Bvh bvh = Bvh::build(cube);
    const float depth = 3.0F;
    const float first = 0.8F;
    ASSERT_EQ(relief::spacing(cube, settings(depth, 0.0F)), first);
    // Half of what the first lattice needs, so 0.8 mm is sure to be refused while a coarser
    // lattice can still fit.
    const std::uint64_t budget = estimate(cube, bvh, depth, first) / 2;
    const auto refused = too_fine(cube, bvh, depth, first, budget);
    ASSERT_TRUE(refused.has_value());
    // Kept in float, because voxel_mm is compared with it exactly below; a product worked out in
    // double could differ in the last bit.
    const float second = refused->fits_at_mm * 1.05F;
    ASSERT_FALSE(too_fine(cube, bvh, depth, second, budget).has_value());  // the second lattice fits

    const auto got = relief::press_tiled(cube, bvh, settings(depth, 0.0F, budget), flat(0.0F), 5.0F, 0.0F);
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    EXPECT_TRUE(got->coarsened);
    EXPECT_EQ(got->voxel_mm, second);
    EXPECT_FALSE(got->mesh.triangles.empty());
}

TEST(ReliefBudget, GivesUpAfterFourAttempts) {
    const Mesh cube = cube20();
    const Bvh bvh = Bvh::build(cube);
    const float depth = 3.0F;
    // Too small for each of the four lattices, which the ASSERT in the loop confirms, so the
    // relief cannot settle on one early.
    const std::uint64_t budget = 1;
    // The lattices the relief must try: each 5 % past what the last refusal said fits.
    float voxel = relief::spacing(cube, settings(depth, 0.0F));
    std::optional<VolumeError::TooFine> last;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The first attempt keeps the plain spacing; the other three step on from the refusal just
        // before them, so this must run before `last` is replaced.
        if (last) voxel = last->fits_at_mm * 1.05F;
        last = too_fine(cube, bvh, depth, voxel, budget);
        ASSERT_TRUE(last.has_value());
    }
    const auto got = relief::press_tiled(cube, bvh, settings(depth, 0.0F, budget), flat(1.0F), 5.0F, 0.0F);
    ASSERT_FALSE(got.has_value());
    // The refusal of the fourth attempt comes back, not that of the first, and it names the
    // lattice that attempt used.
    EXPECT_EQ(got.error(), VolumeError(*last)) << got.error().debug();
    EXPECT_EQ(last->voxel_mm, voxel);
}

}  // namespace
