#include "core_volume/infill.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core_base/testing.hpp"
#include "core_volume/budget.hpp"
#include "core_volume/sdf.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_volume::error::VolumeError;
using core_volume::infill::InfillPattern;
using core_volume::infill::InfillSettings;
using core_volume::infill::LatticeBox;
using core_volume::infill::LatticeShape;
using core_volume::infill::Rod;
using core_volume::infill::Span;
using core_volume::infill::Spans;
using core_volume::infill::Trim;
using core_volume::infill::Wall;
using core_volume::sdf::Sdf;
namespace infill = core_volume::infill;
namespace sdf = core_volume::sdf;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Exact signed distance to the box [lo, hi]: negative inside.
float box_distance(Vec3 p, Vec3 lo, Vec3 hi) {
    const Vec3 q{std::fabs(p.x - (lo.x + hi.x) / 2) - (hi.x - lo.x) / 2,
                 std::fabs(p.y - (lo.y + hi.y) / 2) - (hi.y - lo.y) / 2,
                 std::fabs(p.z - (lo.z + hi.z) / 2) - (hi.z - lo.z) / 2};
    const Vec3 out{std::max(q.x, 0.0F), std::max(q.y, 0.0F), std::max(q.z, 0.0F)};
    return core_geometry::math::length(out) + std::min(std::max({q.x, q.y, q.z}), 0.0F);
}

struct Cuboid {
    Vec3 lo;
    Vec3 hi;
};

// The field of a cavity made of boxes (the smallest of their distances), written
// straight into tiles: a tile is kept when one of its values lies strictly inside the
// band, and the tiles deeper inside are left to the inside runs.
Sdf box_cavity(const std::vector<Cuboid>& cuboids, float voxel_mm) {
    Sdf field;
    field.voxel_mm = voxel_mm;
    field.far = 2.0F * voxel_mm;
    field.step = field.far / 32767.0F;
    const auto distance = [&](Vec3 p) {
        float d = INF;
        for (const Cuboid& c : cuboids) d = std::min(d, box_distance(p, c.lo, c.hi));
        return d;
    };
    Vec3 lo{INF, INF, INF};
    Vec3 hi{-INF, -INF, -INF};
    for (const Cuboid& c : cuboids) {
        lo = {std::min(lo.x, c.lo.x), std::min(lo.y, c.lo.y), std::min(lo.z, c.lo.z)};
        hi = {std::max(hi.x, c.hi.x), std::max(hi.y, c.hi.y), std::max(hi.z, c.hi.z)};
    }
    const auto tile_lo = [&](float v) {
        return static_cast<std::int32_t>(std::floor((v - field.far) / voxel_mm)) >> 3;
    };
    const auto tile_hi = [&](float v) {
        return static_cast<std::int32_t>(std::ceil((v + field.far) / voxel_mm)) >> 3;
    };
    std::vector<std::int16_t> samples(sdf::TILE_SAMPLES);
    for (std::int32_t tz = tile_lo(lo.z); tz <= tile_hi(hi.z); ++tz) {
        for (std::int32_t ty = tile_lo(lo.y); ty <= tile_hi(hi.y); ++ty) {
            for (std::int32_t tx = tile_lo(lo.x); tx <= tile_hi(hi.x); ++tx) {
                bool banded = false;
                for (std::uint32_t n = 0; n < sdf::TILE_SAMPLES; ++n) {
                    const sdf::Lattice p{tx * 8 + static_cast<std::int32_t>(n & 7U),
                                         ty * 8 + static_cast<std::int32_t>((n >> 3) & 7U),
                                         tz * 8 + static_cast<std::int32_t>(n >> 6)};
                    const float v = distance(Vec3{static_cast<float>(p.x) * voxel_mm,
                                                  static_cast<float>(p.y) * voxel_mm,
                                                  static_cast<float>(p.z) * voxel_mm});
                    banded = banded || std::fabs(v) < field.far;
                    samples[sdf::sample_index(p)] = sdf::encode(v, field.far);
                }
                if (!banded) continue;
                const auto tile = field.tiles.insert({tx, ty, tz});
                std::copy(samples.begin(), samples.end(), tile.begin());
            }
        }
    }
    field.inside_runs = sdf::gap_runs(field.tiles.keys(), [&](const sdf::TileKey& t) {
        const auto centre = [&](std::int32_t k) { return (static_cast<float>(k) * 8.0F + 4.0F) * voxel_mm; };
        return distance(Vec3{centre(t.x), centre(t.y), centre(t.z)}) < 0.0F;
    });
    return field;
}

Sdf box_cavity(Vec3 lo, Vec3 hi, float voxel_mm) { return box_cavity(std::vector<Cuboid>{{lo, hi}}, voxel_mm); }

// A field of outside-only tiles at the given keys: only its lattice box matters.
Sdf tiles_at(std::initializer_list<sdf::TileKey> keys, float voxel_mm) {
    Sdf field;
    field.voxel_mm = voxel_mm;
    field.far = 2.0F * voxel_mm;
    field.step = field.far / 32767.0F;
    for (const sdf::TileKey& k : keys) field.tiles.insert(k);
    return field;
}

// One appended box: its centre and half axes (a, b, c as handed to mesh_box).
struct Box {
    Vec3 centre;
    Vec3 a;
    Vec3 b;
    Vec3 c;
    double volume = 0.0;  // signed, from its 12 triangles

    [[nodiscard]] float z_lo() const { return centre.z - std::fabs(c.z); }
    [[nodiscard]] float z_hi() const { return centre.z + std::fabs(c.z); }
    // Whether (x, y) lies on the box's footprint (its sides a and b are horizontal).
    [[nodiscard]] bool covers(float x, float y, float tol = 1e-4F) const {
        const Vec3 d{x - centre.x, y - centre.y, 0.0F};
        const auto within = [&](Vec3 axis) {
            const float len = core_geometry::math::length(axis);
            return std::fabs(core_geometry::math::dot(d, axis)) / len <= len + tol;
        };
        return within(a) && within(b);
    }
};

double triple(Vec3 a, Vec3 b, Vec3 c) {
    return static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y) -
           static_cast<double>(a.y) * (static_cast<double>(b.x) * c.z - static_cast<double>(b.z) * c.x) +
           static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x);
}

// The boxes of a lattice mesh; fails the test unless the mesh is made of boxes only,
// 8 vertices and 12 triangles each, every triangle within its own box.
std::vector<Box> boxes_of(const Mesh& m) {
    std::vector<Box> out;
    EXPECT_EQ(m.positions.size() % 8, 0U);
    EXPECT_EQ(m.triangles.size(), m.positions.size() / 8 * 12);
    if (m.positions.size() % 8 != 0 || m.triangles.size() != m.positions.size() / 8 * 12) return out;
    for (std::size_t j = 0; j < m.positions.size() / 8; ++j) {
        const Vec3* p = &m.positions[8 * j];
        Box box;
        box.a = (p[1] - p[0]) / 2.0F;
        box.b = (p[2] - p[0]) / 2.0F;
        box.c = (p[4] - p[0]) / 2.0F;
        box.centre = (p[0] + p[7]) / 2.0F;
        for (std::size_t t = 12 * j; t < 12 * j + 12; ++t) {
            const auto& tri = m.triangles[t];
            for (const std::uint32_t v : tri) {
                EXPECT_GE(v, 8 * j);
                EXPECT_LT(v, 8 * j + 8);
            }
            box.volume += triple(m.positions[tri[0]], m.positions[tri[1]], m.positions[tri[2]]) / 6.0;
        }
        out.push_back(box);
    }
    return out;
}

// The union of intervals, as sorted disjoint intervals.
std::vector<Span> merged(std::vector<Span> spans) {
    std::ranges::sort(spans, [](const Span& p, const Span& q) { return p.lo < q.lo; });
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (!out.empty() && s.lo <= out.back().hi + 1e-4F) {
            out.back().hi = std::max(out.back().hi, s.hi);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

// The union of the boxes' z intervals over (x, y), as sorted disjoint intervals.
std::vector<Span> z_cover(const std::vector<Box>& boxes, float x, float y) {
    std::vector<Span> found;
    for (const Box& b : boxes) {
        if (b.covers(x, y)) found.push_back({b.z_lo(), b.z_hi()});
    }
    return merged(std::move(found));
}

InfillSettings settings(InfillPattern pattern, float size_mm = 5.0F, float density = 0.15F) {
    return {pattern, size_mm, density};
}

// ---------------------------------------------------------------------------------

TEST(InfillPattern, WidthsFillTheDensity) {
    const std::pair<InfillPattern, float> cases[] = {
        {InfillPattern::Grid, 0.3902F},
        {InfillPattern::Hive, 0.3379F},
        {InfillPattern::Scaffold, 1.1180F},
    };
    for (const auto& [pattern, width] : cases) {
        SCOPED_TRACE(static_cast<int>(pattern));
        EXPECT_NEAR(infill::member_width(settings(pattern)), width, 5e-5F);
    }
    // The solid share of a cross-section is the density: 1 - (1 - w / s)^2 for the grid,
    // with the flat-to-flat distance sqrt(3) * s / 2 for the honeycomb, 3 w^2 / s^2 for the rods.
    for (const float f : {0.05F, 0.15F, 0.5F, 0.9F}) {
        const float grid = infill::member_width(settings(InfillPattern::Grid, 8.0F, f));
        const float hive = infill::member_width(settings(InfillPattern::Hive, 8.0F, f));
        const float rod = infill::member_width(settings(InfillPattern::Scaffold, 8.0F, f));
        EXPECT_NEAR(1.0 - std::pow(1.0 - grid / 8.0, 2), f, 1e-5);
        EXPECT_NEAR(1.0 - std::pow(1.0 - hive / (std::sqrt(3.0) * 4.0), 2), f, 1e-5);
        EXPECT_NEAR(3.0 * rod * rod / 64.0, f, 1e-5);
    }
}

TEST(InfillSteps, MultiplesCoveringTheInterval) {
    struct Case {
        float pitch;
        float lo;
        float hi;
        std::vector<float> want;
    };
    const Case cases[] = {
        {5.0F, -7.0F, 12.0F, {-10.0F, -5.0F, 0.0F, 5.0F, 10.0F, 15.0F}},
        {5.0F, 3.0F, 2.0F, {0.0F, 5.0F}},
        {5.0F, 12.0F, 2.0F, {}},  // floor(12 / 5) = 2 lies above ceil(2 / 5) = 1
        {5.0F, 0.0F, 10.0F, {0.0F, 5.0F, 10.0F}},
        {2.5F, -2.5F, -2.5F, {-2.5F}},
        {5.0F, NaN, NaN, {0.0F}},  // both quotients convert to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pitch << " over " << c.lo << " .. " << c.hi);
        EXPECT_EQ(infill::steps(c.pitch, c.lo, c.hi), c.want);
    }
}

TEST(InfillLayout, GridWallsAndCrossings) {
    const LatticeBox box{Vec3{0, 1, -2}, Vec3{10, 5, 3}};
    const std::vector<float> along_y{-1.0F, 4.0F};  // ys 0 and 5, from lo.y = 1
    const std::vector<float> along_x{0.0F, 5.0F, 10.0F};
    const std::vector<Wall> want{
        {along_y, Vec3{0, 1, -2}, Vec3{0, 5, -2}, 1.25F},   {along_y, Vec3{5, 1, -2}, Vec3{5, 5, -2}, 1.25F},
        {along_y, Vec3{10, 1, -2}, Vec3{10, 5, -2}, 1.25F}, {along_x, Vec3{0, 0, -2}, Vec3{10, 0, -2}, 1.25F},
        {along_x, Vec3{0, 5, -2}, Vec3{10, 5, -2}, 1.25F},
    };
    EXPECT_EQ(infill::grid_walls(5.0F, box), want);
}

TEST(InfillLayout, ScaffoldRodsInOrder) {
    const LatticeBox box{Vec3{0, 0, 0}, Vec3{10, 5, 5}};
    const std::vector<Rod> rods = infill::scaffold_rods(5.0F, box);
    ASSERT_EQ(rods.size(), 4U + 6U + 6U);  // y * z, then z * x, then x * y
    EXPECT_EQ(rods[0], (Rod{Vec3{0, 0, 0}, Vec3{10, 0, 0}}));
    EXPECT_EQ(rods[1], (Rod{Vec3{0, 0, 5}, Vec3{10, 0, 5}}));
    EXPECT_EQ(rods[2], (Rod{Vec3{0, 5, 0}, Vec3{10, 5, 0}}));
    EXPECT_EQ(rods[4], (Rod{Vec3{0, 0, 0}, Vec3{0, 5, 0}}));
    EXPECT_EQ(rods[5], (Rod{Vec3{5, 0, 0}, Vec3{5, 5, 0}}));
    EXPECT_EQ(rods[7], (Rod{Vec3{0, 0, 5}, Vec3{0, 5, 5}}));
    EXPECT_EQ(rods[10], (Rod{Vec3{0, 0, 0}, Vec3{0, 0, 5}}));
    EXPECT_EQ(rods[11], (Rod{Vec3{0, 5, 0}, Vec3{0, 5, 5}}));
    EXPECT_EQ(rods[15], (Rod{Vec3{10, 5, 0}, Vec3{10, 5, 5}}));
}

TEST(InfillLayout, HiveOddColumnsShiftFromTheFirstColumnInTheBox) {
    const float a = 2.5F;
    const float shift = 1.7320508F / 2.0F * a;
    const float pitch_y = 1.7320508F * a;
    // (cos, sin) of 0, 60, 120 and 180 degrees in 32-bit floats.
    const float cosines[] = {1.0F, 0.49999997F, -0.50000006F, -1.0F};
    const float sines[] = {0.0F, 0.86602545F, 0.8660254F, -8.742278e-8F};

    // The column at x = 3.75 (k = 1) is the first in one box and the second in the other.
    struct Case {
        float lo_x;
        float first_x;
        bool first_shifted;
    };
    for (const Case c : {Case{4.0F, 3.75F, false}, Case{0.0F, 0.0F, false}}) {
        SCOPED_TRACE(c.lo_x);
        const LatticeBox box{Vec3{c.lo_x, 1, 0}, Vec3{8, 6, 2}};
        const std::vector<Wall> walls = infill::hive_walls(5.0F, box);
        ASSERT_EQ(walls.size() % 3, 0U);
        std::vector<float> column_x;
        std::vector<float> first_centre_y;
        for (std::size_t h = 0; h < walls.size(); h += 3) {
            const float cx = walls[h].from.x - a;  // V0 = centre + (a, 0)
            const float cy = walls[h].from.y;
            if (column_x.empty() || column_x.back() != cx) {
                column_x.push_back(cx);
                first_centre_y.push_back(cy);
            }
            const Vec3 v[] = {walls[h].from, walls[h].to, walls[h + 1].to, walls[h + 2].to};
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(v[k].x, cx + a * cosines[k]) << k;
                EXPECT_EQ(v[k].y, cy + a * sines[k]) << k;
                EXPECT_EQ(v[k].z, 0.0F);
            }
            EXPECT_EQ(walls[h + 1].from, walls[h].to);
            EXPECT_EQ(walls[h + 2].from, walls[h + 1].to);
            for (std::size_t e = h; e < h + 3; ++e) {
                const float length = infill::horizontal_length(walls[e].from, walls[e].to.x, walls[e].to.y);
                EXPECT_NEAR(length, a, 1e-5F);
                EXPECT_EQ(walls[e].crossings, (std::vector<float>{0.0F, length}));
                EXPECT_EQ(walls[e].reach, length / 4.0F);
            }
        }
        ASSERT_GE(column_x.size(), 3U);
        EXPECT_EQ(column_x[0], c.first_x);
        EXPECT_EQ(column_x[1], c.first_x + 3.75F);
        // Even positions unshifted, odd ones shifted, each starting at the first row
        // reaching below lo.y.
        for (std::size_t i = 0; i < column_x.size(); ++i) {
            const float s = i % 2 == 1 ? shift : 0.0F;
            const float k0 = std::floor((box.lo.y - s) / pitch_y);
            EXPECT_EQ(first_centre_y[i], k0 * pitch_y + s) << i;
        }
    }
}

TEST(InfillSpans, AlongASegment) {
    const Vec3 lo{1, 1, 2};
    const Vec3 hi{19, 19, 14};
    const Sdf field = box_cavity(lo, hi, 0.5F);

    // Never leaving the cavity: the whole segment, exactly.
    const Vec3 from{5, 5, 5};
    const Vec3 to{15, 12, 9};
    EXPECT_EQ(infill::spans_along(field, from, to, 0.5F),
              (Spans{{0.0F, core_geometry::math::length(to - from)}}));

    struct Case {
        Vec3 from;
        Vec3 to;
        float step;
        std::vector<Span> want;
    };
    const Case cases[] = {
        {{-5, 10, 8}, {25, 10, 8}, 0.5F, {{6.0F, 24.0F}}},      // across in x
        {{10, 10, 0}, {10, 10, 16}, 0.5F, {{2.0F, 14.0F}}},     // across in z
        {{10, 10, 16}, {10, 10, 0}, 0.3F, {{2.0F, 14.0F}}},     // downward, off the lattice
        {{5, 5, 5}, {25, 5, 5}, 0.5F, {{0.0F, 14.0F}}},         // starting inside
        {{-5, -5, 8}, {-5, 25, 8}, 0.5F, {}},                   // beside the cavity
        {{5, 5, 5}, {15, 5, 5}, 0.0F, {}},                      // no step
        {{5, 5, 5}, {15, 5, 5}, -1.0F, {}},
        {{5, 5, 5}, {5, 5, 5}, 0.5F, {}},                       // no length
        {{5, 5, 5}, {5.2F, 5, 5}, 100.0F, {{0.0F, 0.2F}}},      // one sample past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.x << " " << c.from.y << " " << c.from.z << " -> " << c.to.x << " "
                                        << c.to.y << " " << c.to.z << " step " << c.step);
        const Spans got = infill::spans_along(field, c.from, c.to, c.step);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].lo, c.want[i].lo, 2e-3F);
            EXPECT_NEAR(got[i].hi, c.want[i].hi, 2e-3F);
        }
    }
}

TEST(InfillSpans, Trims) {
    struct Case {
        Trim trim;
        float overlap;
        Spans in;
        Spans want;
    };
    const Case cases[] = {
        {Trim::whole(), 1.0F, {{0, 6}, {8, 9}}, {{0, 6}, {8, 9}}},
        // Lifted by gap + overlap at both ends; a span with nothing left goes.
        {Trim::lifted(1.5F), 1.0F, {{0, 6}, {8, 9}, {10, 20}}, {{2.5F, 3.5F}, {12.5F, 17.5F}}},
        {Trim::lifted(1.5F), 1.0F, {{0, 5}}, {}},
        {Trim::lifted(1.5F), 0.0F, {{0, 5}}, {{1.5F, 3.5F}}},
        // Feet: at most 2 * gap stays whole, a taller span keeps its lowest and highest gap.
        {Trim::feet(1.5F), 1.0F, {{0, 3}}, {{0, 3}}},
        {Trim::feet(1.5F), 1.0F, {{0, 3.5F}, {10, 20}}, {{0, 1.5F}, {2, 3.5F}, {10, 11.5F}, {18.5F, 20}}},
        {Trim::feet(1.5F), 1.0F, {}, {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(infill::trimmed(cases[i].in, cases[i].trim, cases[i].overlap), cases[i].want);
    }
}

TEST(InfillMesh, BoxCornersAndFacing) {
    Mesh m;
    m.positions.push_back(Vec3{9, 9, 9});  // a vertex already there: the box's indices start after it
    infill::mesh_box(Vec3{1, 2, 3}, Vec3{1, 0, 0}, Vec3{0, 2, 0}, Vec3{0, 0, 3}, m);
    ASSERT_EQ(m.positions.size(), 9U);
    ASSERT_EQ(m.triangles.size(), 12U);
    const std::vector<Vec3> corners(m.positions.begin() + 1, m.positions.end());
    EXPECT_EQ(corners, (std::vector<Vec3>{{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, 0}, {0, 0, 6}, {2, 0, 6}, {0, 4, 6},
                                          {2, 4, 6}}));
    double volume = 0.0;
    for (const auto& t : m.triangles) {
        for (const std::uint32_t v : t) {
            EXPECT_GE(v, 1U);
            EXPECT_LE(v, 8U);
        }
        const Vec3 p = m.positions[t[0]];
        const Vec3 q = m.positions[t[1]];
        const Vec3 r = m.positions[t[2]];
        // Each face points away from the centre.
        const Vec3 normal = core_geometry::math::cross(q - p, r - p);
        EXPECT_GT(core_geometry::math::dot(normal, (p + q + r) / 3.0F - Vec3{1, 2, 3}), 0.0F);
        volume += triple(p, q, r) / 6.0;
    }
    EXPECT_DOUBLE_EQ(volume, 48.0);
}

TEST(InfillMesh, WallClosesAtTheCrossingPlusOverlap) {
    // A wall stretch starting just inside the cavity (x = 2) and leaving it at x = 1:
    // its one station is not inside, so the wall is followed from its start at voxel
    // steps and closed at the crossing plus the overlap, x = 1 - 1.
    const Sdf field = box_cavity(Vec3{1, 1, 2}, Vec3{19, 19, 14}, 0.5F);
    const LatticeShape shape{Trim::whole(), 0.4F, 0.5F, 1.0F};
    Mesh m;
    infill::walls(field, Vec3{2, 10, 0}, shape, m, -10.0F, 10.0F, 12.0F, 0.0F, 16.0F);
    const std::vector<Box> boxes = boxes_of(m);
    ASSERT_FALSE(boxes.empty());
    float x_lo = INF;
    float x_hi = -INF;
    for (const Box& b : boxes) {
        x_lo = std::min(x_lo, b.centre.x - std::fabs(b.a.x));
        x_hi = std::max(x_hi, b.centre.x + std::fabs(b.a.x));
        EXPECT_NEAR(b.z_lo(), 1.0F, 2e-3F);  // the floor (z = 2) less the overlap
        EXPECT_NEAR(b.z_hi(), 15.0F, 2e-3F);
        EXPECT_NEAR(2.0F * std::fabs(b.b.y), 0.4F, 1e-6F);
        EXPECT_GT(b.volume, 0.0);
    }
    EXPECT_NEAR(x_hi, 2.0F, 1e-4F);
    EXPECT_NEAR(x_lo, 0.0F, 2e-3F);
}

TEST(InfillMesh, WallCrossingTheCavityTwiceClosesEveryCrossing) {
    // Two cavities side by side, 1 .. 19 and 23 .. 41 in x. A wall along x (stations
    // 1.7 mm apart, not aligned with either side) gets boxes from every entry to the
    // following exit, each end closed at the crossing plus the overlap.
    const Sdf field =
        box_cavity(std::vector<Cuboid>{{Vec3{1, 1, 2}, Vec3{19, 19, 14}}, {Vec3{23, 1, 2}, Vec3{41, 19, 14}}}, 0.5F);
    const float overlap = 0.75F;
    const LatticeShape shape{Trim::whole(), 0.4F, 0.5F, overlap};
    Mesh m;
    infill::walls(field, Vec3{-5.3F, 10, 0}, shape, m, 45.0F, 10.0F, 1.7F, 0.0F, 16.0F);
    std::vector<Span> cover;
    for (const Box& b : boxes_of(m)) {
        EXPECT_GT(b.volume, 0.0);
        EXPECT_NEAR(b.z_lo(), 2.0F - overlap, 2e-3F);
        EXPECT_NEAR(b.z_hi(), 14.0F + overlap, 2e-3F);
        cover.push_back({b.centre.x - std::fabs(b.a.x), b.centre.x + std::fabs(b.a.x)});
    }
    const std::vector<Span> joined = merged(std::move(cover));
    const std::vector<Span> want{{1.0F - overlap, 19.0F + overlap}, {23.0F - overlap, 41.0F + overlap}};
    ASSERT_EQ(joined.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(joined[i].lo, want[i].lo, 2e-3F) << i;
        EXPECT_NEAR(joined[i].hi, want[i].hi, 2e-3F) << i;
    }
}

TEST(InfillMesh, StepInTheFloorStartsANewBox) {
    // The floor rises from z = 2 to z = 6 at x = 10: the spans there lose more than a
    // voxel, so the run is flushed and a new one starts, each with its own height.
    const Sdf field =
        box_cavity(std::vector<Cuboid>{{Vec3{1, 1, 2}, Vec3{10, 19, 14}}, {Vec3{10, 1, 6}, Vec3{19, 19, 14}}}, 0.5F);
    const float overlap = 0.75F;
    const LatticeShape shape{Trim::whole(), 0.4F, 0.5F, overlap};
    Mesh m;
    infill::walls(field, Vec3{-5.3F, 10, 0}, shape, m, 25.0F, 10.0F, 1.25F, 0.0F, 16.0F);
    const std::vector<Box> boxes = boxes_of(m);
    EXPECT_LT(boxes.size(), 12U);  // a few boxes, not one per station
    struct Probe {
        float x;
        float floor;
    };
    for (const Probe p : {Probe{5.0F, 2.0F}, Probe{3.0F, 2.0F}, Probe{15.0F, 6.0F}, Probe{17.0F, 6.0F}}) {
        SCOPED_TRACE(p.x);
        const std::vector<Span> got = z_cover(boxes, p.x, 10.0F);
        ASSERT_EQ(got.size(), 1U);
        EXPECT_NEAR(got[0].lo, p.floor - overlap, 2e-3F);
        EXPECT_NEAR(got[0].hi, 14.0F + overlap, 2e-3F);
    }
}

TEST(InfillMesh, SlotsBetweenCrossingsAndNodesBridgingThem) {
    // Cavity 2 .. 14 in z; grid walls every 5 mm, crossings at multiples of 5.
    const Sdf field = box_cavity(Vec3{1, 1, 2}, Vec3{19, 19, 14}, 0.5F);
    const float thickness = 2.0F;  // overlap 1
    const auto mesh = infill::lattice(field, settings(InfillPattern::Grid), thickness, 0.0F, 0);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    const std::vector<Box> boxes = boxes_of(*mesh);
    ASSERT_FALSE(boxes.empty());
    for (const Box& b : boxes) EXPECT_NEAR(2.0F * core_geometry::math::length(b.b), 0.3902F, 1e-4F);

    struct Probe {
        float x;
        float y;
        std::vector<Span> want;
    };
    const Probe probes[] = {
        // Between crossings only the lifted body: 1.5 mm slots over the floor and under the ceiling.
        {10.0F, 7.5F, {{3.5F, 12.5F}}},
        {7.5F, 15.0F, {{3.5F, 12.5F}}},
        {15.0F, 12.5F, {{3.5F, 12.5F}}},
        // At a crossing the feet and caps close the slots and reach the overlap into the shell.
        {10.0F, 10.0F, {{1.0F, 15.0F}}},
        {5.0F, 15.0F, {{1.0F, 15.0F}}},
        // Within reach (1.25) of a crossing, on one wall only.
        {10.0F, 11.0F, {{1.0F, 15.0F}}},
        // Between the walls: nothing.
        {7.5F, 7.5F, {}},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        const std::vector<Span> got = z_cover(boxes, p.x, p.y);
        ASSERT_EQ(got.size(), p.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].lo, p.want[i].lo, 2e-3F);
            EXPECT_NEAR(got[i].hi, p.want[i].hi, 2e-3F);
        }
    }
}

TEST(InfillMesh, ShallowCavityKeepsOnlyTheNodes) {
    // A cavity at most 3 mm + the wall thickness tall leaves no lifted body; its nodes
    // stay, split into a foot and a cap when taller than 3 mm, whole otherwise.
    struct Case {
        float height;
        std::vector<Span> stack;  // z intervals of the node boxes, relative to the floor
    };
    const float thickness = 1.0F;  // overlap 0.5
    const Case cases[] = {
        {3.5F, {{-0.5F, 2.0F}, {1.5F, 4.0F}}},
        {2.5F, {{-0.5F, 3.0F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const float floor_z = 2.0F;
        const Sdf field = box_cavity(Vec3{1, 1, floor_z}, Vec3{19, 19, floor_z + c.height}, 0.5F);
        const auto mesh = infill::lattice(field, settings(InfillPattern::Grid), thickness, 0.0F, 0);
        ASSERT_TRUE(mesh.has_value());
        const std::vector<Box> boxes = boxes_of(*mesh);
        ASSERT_FALSE(boxes.empty());
        const float reach = 1.25F;
        for (const Box& b : boxes) {
            // Along its wall every box stays within reach (and one overlap) of a crossing.
            const bool along_y = std::fabs(b.a.y) > std::fabs(b.a.x);
            const float s = along_y ? b.centre.y : b.centre.x;
            const float half = along_y ? std::fabs(b.a.y) : std::fabs(b.a.x);
            const float crossing = std::round(s / 5.0F) * 5.0F;
            EXPECT_LE(s + half, crossing + reach + 0.5F + 1e-3F);
            EXPECT_GE(s - half, crossing - reach - 0.5F - 1e-3F);
            // Away from the cavity's sides the boxes make the expected stack.
            const float x = b.centre.x;
            const float y = b.centre.y;
            if (x < 3.0F || x > 17.0F || y < 3.0F || y > 17.0F) continue;
            const Span z{b.z_lo() - floor_z, b.z_hi() - floor_z};
            const bool known = std::ranges::any_of(c.stack, [&](const Span& w) {
                return std::fabs(z.lo - w.lo) < 2e-3F && std::fabs(z.hi - w.hi) < 2e-3F;
            });
            EXPECT_TRUE(known) << z.lo << " .. " << z.hi;
        }
        EXPECT_EQ(z_cover(boxes, 10.0F, 7.5F), std::vector<Span>{});
    }
}

TEST(InfillMesh, RodsTakeTheirReferenceAxis) {
    const Sdf field = box_cavity(Vec3{1, 1, 2}, Vec3{19, 19, 14}, 0.5F);
    const LatticeShape shape{Trim::whole(), 1.0F, 0.5F, 1.0F};
    struct Case {
        Rod rod;
        Vec3 dir;
        Vec3 u;
        Vec3 v;
        float lo;  // the stretch inside, along the rod, less and plus the overlap
        float hi;
    };
    const Case cases[] = {
        {{Vec3{0, 10, 8}, Vec3{20, 10, 8}}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, 0.0F, 20.0F},
        {{Vec3{10, 0, 8}, Vec3{10, 20, 8}}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 0.0F, 20.0F},
        {{Vec3{10, 10, 0}, Vec3{10, 10, 16}}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, 1.0F, 15.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dir.x << " " << c.dir.y << " " << c.dir.z);
        const std::vector<Box> boxes = boxes_of(infill::mesh_rod(field, c.rod, shape));
        ASSERT_EQ(boxes.size(), 1U);
        const Box& b = boxes[0];
        const auto near = [](Vec3 p, Vec3 q) {
            return std::fabs(p.x - q.x) < 1e-5F && std::fabs(p.y - q.y) < 1e-5F && std::fabs(p.z - q.z) < 1e-5F;
        };
        EXPECT_TRUE(near(b.b, c.u * 0.5F));
        EXPECT_TRUE(near(b.c, c.v * 0.5F));
        const float along = core_geometry::math::dot(b.centre - c.rod.start, c.dir);
        const float half = core_geometry::math::dot(b.a, c.dir);
        EXPECT_NEAR(along - half, c.lo, 2e-3F);
        EXPECT_NEAR(along + half, c.hi, 2e-3F);
        EXPECT_GT(b.volume, 0.0);
    }
    // A rod that never meets the cavity, or has no length, adds nothing.
    EXPECT_TRUE(infill::mesh_rod(field, Rod{Vec3{-5, -5, 8}, Vec3{-5, 25, 8}}, shape).positions.empty());
    EXPECT_TRUE(infill::mesh_rod(field, Rod{Vec3{5, 5, 5}, Vec3{5, 5, 5}}, shape).positions.empty());
}

TEST(InfillLattice, SameAtAnyThreadCountAndFacingOutward) {
    const Sdf field = box_cavity(Vec3{1.3F, 0.7F, 2.1F}, Vec3{18.2F, 16.4F, 13.9F}, 0.5F);
    for (const InfillPattern pattern : {InfillPattern::Grid, InfillPattern::Hive, InfillPattern::Scaffold}) {
        SCOPED_TRACE(static_cast<int>(pattern));
        const auto [one, many] = core_base::testing::in_one_and_many([&] {
            return infill::lattice(field, settings(pattern), 2.0F, 0.5F, core_volume::build::MEMORY_BUDGET_BYTES);
        });
        ASSERT_TRUE(one.has_value());
        ASSERT_TRUE(many.has_value());
        EXPECT_FALSE(one->triangles.empty());
        EXPECT_EQ(*one, *many);
        for (const Box& b : boxes_of(*one)) EXPECT_GT(b.volume, 0.0);
    }
}

TEST(InfillLattice, ChecksTheSettingsOnlyWhenTheFieldHasTiles) {
    const Sdf field = tiles_at({{0, 0, 0}}, 1.0F);
    const Sdf empty = tiles_at({}, 1.0F);
    struct Case {
        float size;
        float density;
        VolumeError want;
    };
    const Case cases[] = {
        {0.0F, 0.15F, VolumeError::BadCell{0.0F}},
        {-1.0F, 0.15F, VolumeError::BadCell{-1.0F}},
        {INF, 0.15F, VolumeError::BadCell{INF}},
        {-INF, 0.15F, VolumeError::BadCell{-INF}},
        {0.0F, 1.0F, VolumeError::BadCell{0.0F}},  // the size is checked first
        {5.0F, 0.0F, VolumeError::BadDensity{0.0F}},
        {5.0F, 1.0F, VolumeError::BadDensity{1.0F}},
        {5.0F, -0.5F, VolumeError::BadDensity{-0.5F}},
        {5.0F, INF, VolumeError::BadDensity{INF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.density);
        const auto got = infill::lattice(field, {InfillPattern::Grid, c.size, c.density}, 2.0F, 0.0F, 0);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.want);
        const auto none = infill::lattice(empty, {InfillPattern::Grid, c.size, c.density}, 2.0F, 0.0F, 0);
        ASSERT_TRUE(none.has_value());
        EXPECT_TRUE(none->positions.empty());
    }
    // NaN never compares equal: look at the variant and its value.
    const auto nan_cell = infill::lattice(field, {InfillPattern::Hive, NaN, 0.15F}, 2.0F, 0.0F, 0);
    ASSERT_FALSE(nan_cell.has_value());
    ASSERT_NE(nan_cell.error().get<VolumeError::BadCell>(), nullptr);
    EXPECT_TRUE(std::isnan(nan_cell.error().get<VolumeError::BadCell>()->cell_mm));
    const auto nan_density = infill::lattice(field, {InfillPattern::Hive, 5.0F, NaN}, 2.0F, 0.0F, 0);
    ASSERT_FALSE(nan_density.has_value());
    ASSERT_NE(nan_density.error().get<VolumeError::BadDensity>(), nullptr);
    EXPECT_TRUE(infill::lattice(empty, {InfillPattern::Hive, NaN, NaN}, 2.0F, 0.0F, 0).has_value());
}

TEST(InfillLattice, CountsItsBoxesAgainstTheBudget) {
    // Box 0 .. 24 x 0 .. 16 x 0 .. 8 (tiles of 8 mm): at 5 mm, 6 columns in x
    // (0 .. 25), 5 in y (0 .. 20) and 3 in z (0 .. 10).
    const Sdf field = tiles_at({{0, 0, 0}, {2, 1, 0}}, 1.0F);
    // Box -8 .. 24 x 0 .. 16 x 0 .. 8: 11 honeycomb columns (-11.25 .. 26.25), 6 of
    // them unshifted.
    const Sdf wider = tiles_at({{-1, 0, 0}, {2, 1, 0}}, 1.0F);
    struct Case {
        InfillPattern pattern;
        float precision;
        std::uint64_t boxes;
        const Sdf* field;
    };
    const Case cases[] = {
        // One station per wall body and node when the precision gives no usable step.
        {InfillPattern::Grid, NaN, 6 + 5 + 2 * 6 * 5, &field},
        {InfillPattern::Grid, -1.0F / 3.0F, 6 + 5 + 2 * 6 * 5, &field},
        {InfillPattern::Grid, -1.0F, 6 + 5 + 2 * 6 * 5, &field},
        // Precision 0: step 1.25; walls of 16 mm take 13 stations, of 24 mm 20, nodes 2.
        {InfillPattern::Grid, 0.0F, 6 * (13 + 5 * 2) + 5 * (20 + 6 * 2), &field},
        // 8 columns 3.75 apart (0 .. 26.25); 5 hexagons in even columns, 6 in shifted
        // ones; 3 edges each, with one station per body and per node.
        {InfillPattern::Hive, NaN, 3 * (4 * 5 + 4 * 6) * 3, &field},
        // Precision 1: step 0.3125; an edge of 2.5 takes 8 stations, its nodes 2 each.
        {InfillPattern::Hive, 1.0F, 3 * (4 * 5 + 4 * 6) * (8 + 2 * 2), &field},
        {InfillPattern::Scaffold, NaN, 5 * 3 + 3 * 6 + 6 * 5, &field},
        {InfillPattern::Scaffold, 1e30F, 5 * 3 + 3 * 6 + 6 * 5, &field},
        {InfillPattern::Hive, NaN, 3 * (6 * 5 + 5 * 6) * 3, &wider},
        {InfillPattern::Grid, NaN, 8 + 5 + 2 * 8 * 5, &wider},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.pattern) << " at " << c.precision);
        const std::uint64_t bytes = c.boxes * infill::BOX_BYTES;
        const auto refused = infill::lattice(*c.field, settings(c.pattern), 2.0F, c.precision, bytes - 1);
        ASSERT_FALSE(refused.has_value());
        const auto* fine = refused.error().get<VolumeError::TooFine>();
        ASSERT_NE(fine, nullptr);
        EXPECT_EQ(fine->needed_bytes, bytes);
        EXPECT_EQ(fine->budget_bytes, bytes - 1);
        EXPECT_EQ(fine->voxel_mm, 5.0F);
        EXPECT_EQ(fine->fits_at_mm,
                  static_cast<float>(5.0 * std::sqrt(static_cast<double>(bytes) / static_cast<double>(bytes - 1))));
        // Exactly at the budget it builds (an all-outside field: nothing to mesh).
        const auto built = infill::lattice(*c.field, settings(c.pattern), 2.0F, c.precision, bytes);
        ASSERT_TRUE(built.has_value());
        EXPECT_TRUE(built->positions.empty());
    }
}

TEST(InfillLattice, RefusesTooFineACellBeforeMakingAnyList) {
    const Sdf field = tiles_at({{0, 0, 0}, {12, 12, 12}}, 1.0F);  // a 104 mm box
    const std::uint64_t budget = core_volume::build::MEMORY_BUDGET_BYTES;
    struct Case {
        InfillPattern pattern;
        float size;
        float precision;
    };
    const Case cases[] = {
        {InfillPattern::Grid, 1e-38F, 0.0F},     {InfillPattern::Hive, 1e-38F, 0.0F},
        {InfillPattern::Scaffold, 1e-38F, 0.0F}, {InfillPattern::Grid, 1e-45F, 1.0F},
        {InfillPattern::Grid, 5.0F, 1e30F},      {InfillPattern::Hive, 5.0F, 1e30F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.pattern) << " " << c.size << " at " << c.precision);
        const auto got = infill::lattice(field, settings(c.pattern, c.size), 2.0F, c.precision, budget);
        ASSERT_FALSE(got.has_value());
        const auto* fine = got.error().get<VolumeError::TooFine>();
        ASSERT_NE(fine, nullptr) << got.error().debug();
        EXPECT_EQ(fine->voxel_mm, c.size);
        EXPECT_GT(fine->fits_at_mm, c.size);
        EXPECT_TRUE(std::isfinite(fine->fits_at_mm));
        EXPECT_GT(fine->needed_bytes, budget);
        EXPECT_EQ(fine->budget_bytes, budget);
    }
}

TEST(InfillLattice, DefaultCellsStayFarBelowTheBudget) {
    const Sdf field = tiles_at({{0, 0, 0}, {12, 12, 12}}, 1.0F);  // a 104 mm box
    for (const InfillPattern pattern : {InfillPattern::Grid, InfillPattern::Hive, InfillPattern::Scaffold}) {
        SCOPED_TRACE(static_cast<int>(pattern));
        // A budget of one byte reports what the finest precision plans.
        const auto got = infill::lattice(field, settings(pattern), 2.0F, 1.0F, 1);
        ASSERT_FALSE(got.has_value());
        const auto* fine = got.error().get<VolumeError::TooFine>();
        ASSERT_NE(fine, nullptr);
        EXPECT_LT(fine->needed_bytes, core_volume::build::MEMORY_BUDGET_BYTES / 100);
    }
}

TEST(InfillLattice, UnusablePrecisionGivesOneStationPerWall) {
    // With one station a wall is sampled at its ends and middle only; it still finds
    // the cavity and meshes it.
    const Sdf field = box_cavity(Vec3{1, 1, 2}, Vec3{19, 19, 14}, 0.5F);
    for (const float precision : {NaN, -1.0F / 3.0F, -5.0F}) {
        SCOPED_TRACE(precision);
        const auto got = infill::lattice(field, settings(InfillPattern::Grid), 2.0F, precision, 0);
        ASSERT_TRUE(got.has_value());
        const std::vector<Box> boxes = boxes_of(*got);
        EXPECT_FALSE(boxes.empty());
        for (const Box& b : boxes) EXPECT_GT(b.volume, 0.0);
    }
}

}  // namespace

namespace {

// A box 2 x 1 x 4 mm round the origin, its sides along x, y and z, against capsules
// whose distance from it is found by hand: the nearest point of the axis to the box,
// less the radius.
TEST(InfillOpenings, ABoxMeetsACapsuleWithinItsRadius) {
    struct Case {
        const char* what;
        infill::Opening opening;
        bool meets;
    };
    const Case cases[] = {
        {"a vertical axis 1.5 mm beyond the +x face, radius 1.4", {{2.5F, 0.0F, -5.0F}, {2.5F, 0.0F, 5.0F}, 1.4F}, false},
        {"the same axis, radius 1.6", {{2.5F, 0.0F, -5.0F}, {2.5F, 0.0F, 5.0F}, 1.6F}, true},
        {"an axis ending 0.5 mm under the bottom, radius 0.4", {{0.0F, 0.0F, -9.0F}, {0.0F, 0.0F, -2.5F}, 0.4F}, false},
        {"the same axis, radius 0.6", {{0.0F, 0.0F, -9.0F}, {0.0F, 0.0F, -2.5F}, 0.6F}, true},
        {"an axis through the box", {{-9.0F, 0.3F, 1.0F}, {9.0F, 0.3F, 1.0F}, 0.01F}, true},
        // Square to (3, 0, 4) through the corner (1, 0.5, 2) moved by it: the whole box
        // lies behind that corner, 5 mm from every point of the axis.
        {"a slanted axis whose middle passes a corner 5 mm off, radius 4.9",
         {{-4.0F, 0.5F, 12.0F}, {12.0F, 0.5F, 0.0F}, 4.9F},
         false},
        {"the same axis, radius 5.1", {{-4.0F, 0.5F, 12.0F}, {12.0F, 0.5F, 0.0F}, 5.1F}, true},
        {"a single point 0.5 mm from the -y face, radius 0.6", {{0.0F, -1.0F, 0.0F}, {0.0F, -1.0F, 0.0F}, 0.6F}, true},
        {"a radius of zero touching the face", {{0.0F, 0.5F, 0.0F}, {0.0F, 3.0F, 0.0F}, 0.0F}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(infill::box_meets(Vec3{}, {1.0F, 0.0F, 0.0F}, {0.0F, 0.5F, 0.0F}, {0.0F, 0.0F, 2.0F}, c.opening),
                  c.meets);
    }
}

}  // namespace
