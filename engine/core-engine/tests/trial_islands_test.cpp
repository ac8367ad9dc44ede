#include "core_engine/trial/islands.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "core_engine/trial/islands/births.hpp"
#include "engine_meshes.hpp"

namespace {

using core_engine::error::EngineError;
using TrialRun = core_engine::run::Run;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_raster::rasterizer::RasterSettings;
using core_slicer::contour::Contour;
using core_slicer::contour::Point;
using engine_test::box;

namespace islands = core_engine::trial::islands;
using islands::Born;
using islands::Box;
using islands::Cell;
using islands::Cells;
using islands::Filed;
using islands::Patch;
using islands::Probe;
using islands::Range;

// A cone standing on its tip at (x, y, tip_z), its top a closed disc of `radius` at
// tip_z + height with `segments` rim vertices: a fan from the first rim vertex, or
// around a centre vertex (the last one) when `centre` is set. Faces point outwards.
Mesh cone(float x, float y, float tip_z, float radius, float height, std::uint32_t segments, bool centre = false) {
    Mesh m;
    m.positions.push_back({x, y, tip_z});
    for (std::uint32_t i = 0; i < segments; ++i) {
        const double a = 2.0 * std::numbers::pi * i / segments;
        m.positions.push_back({x + radius * static_cast<float>(std::cos(a)),
                               y + radius * static_cast<float>(std::sin(a)), tip_z + height});
    }
    const auto rim = [segments](std::uint32_t i) { return 1 + (i % segments); };
    for (std::uint32_t i = 0; i < segments; ++i) m.triangles.push_back({0, rim(i + 1), rim(i)});
    if (centre) {
        const auto c = static_cast<std::uint32_t>(m.positions.size());
        m.positions.push_back({x, y, tip_z + height});
        for (std::uint32_t i = 0; i < segments; ++i) m.triangles.push_back({c, rim(i), rim(i + 1)});
    } else {
        for (std::uint32_t i = 1; i + 1 < segments; ++i) m.triangles.push_back({rim(0), rim(i), rim(i + 1)});
    }
    return m;
}

// The test cone: 2 mm wide at 1 mm above its tip, so that the first section above a
// tip at 4.99 (at 5.03125) is wide enough to count as an island.
Mesh tip_at(float x, float y, bool centre = false) { return cone(x, y, 4.99F, 2.0F, 1.0F, 16, centre); }

Mesh joined(std::initializer_list<Mesh> parts) {
    Mesh m;
    for (const Mesh& p : parts) m.append(p);
    return m;
}

RasterSettings panel(float pitch, std::uint32_t width, std::uint32_t height) {
    RasterSettings s;
    s.pitch_x_mm = pitch;
    s.pitch_y_mm = pitch;
    s.width_px = width;
    s.height_px = height;
    s.grey_floor = 7;
    return s;
}

// Layers of 1/16 mm (every height exact in f32), sliced at their middles.
std::vector<float> sixteenths(int count) {
    std::vector<float> h;
    for (int k = 0; k < count; ++k) h.push_back((static_cast<float>(k) + 0.5F) * 0.0625F);
    return h;
}

// A run of the solid on a 20 × 20 mm panel of 0.05 mm pixels, 10 mm of 1/16 mm layers.
TrialRun run_of(Mesh solid, std::vector<float> heights = sixteenths(160),
                RasterSettings raster = panel(0.05F, 400, 400)) {
    TrialRun run;
    run.solid = core_slicer::solid::Solid(std::move(solid));
    run.windows.middles = std::move(heights);
    run.raster = raster;
    return run;
}

Probe probe_of(std::vector<float> heights, RasterSettings raster = panel(0.05F, 400, 400)) {
    return Probe::of(run_of(Mesh{}, std::move(heights), raster));
}

std::uint64_t count(const TrialRun& run, const Mesh& model) {
    const auto n = islands::islands_born(run, model);
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message());
    return n.value_or(999);
}

// ---- birth points ----

void expect_points(const std::vector<Vec3>& got, const std::vector<Vec3>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        for (int k = 0; k < 3; ++k) {
            if (std::isnan(want[i][k])) {
                EXPECT_TRUE(std::isnan(got[i][k])) << k;
            } else {
                EXPECT_FLOAT_EQ(got[i][k], want[i][k]) << k;
            }
        }
    }
}

TEST(BirthPoints, ShapesGiveTheirLowPointsAndSmallFlatBottoms) {
    const struct {
        const char* name;
        Mesh mesh;
        std::vector<Vec3> points;
    } cases[] = {
        {"cube on its face: one flat group 10 mm wide", box(0, 0, 0, 10, 10, 10), {}},
        {"cone on its tip, top without centre", cone(3, 4, 5, 2, 1, 16), {{3, 4, 5}}},
        {"cone on its tip, top with a centre vertex", cone(3, 4, 5, 2, 1, 16, true), {{3, 4, 5}, {3, 4, 6}}},
        {"box hanging by a 1.4 mm bottom", box(1, 2, 5, 2.4F, 3.4F, 6), {{1.7F, 2.7F, 5}}},
        {"box hanging by a 1.6 mm bottom", box(1, 2, 5, 2.6F, 3.0F, 6), {}},
        {"no vertices", Mesh{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_points(islands::births::candidates(c.mesh), c.points);
    }
}

TEST(BirthPoints, LooseVerticesAreLowAndMissingCornersStandAtInfinity) {
    Mesh m = cone(3, 4, 5, 2, 1, 8);
    m.positions.push_back({20, 20, 9});              // named by no triangle
    m.positions.push_back({30, 30, std::nanf("")});  // named by none, but NaN
    m.triangles.push_back({0, 1, 4000});             // a missing corner lowers nothing
    m.triangles.push_back({4000, 4001, 4002});
    expect_points(islands::births::candidates(m), {{3, 4, 5}, {20, 20, 9}});

    Mesh loose;  // positions only: every vertex, in vertex order
    loose.positions = {{1, 1, 1}, {2, 2, 0.5F}};
    expect_points(islands::births::candidates(loose), {{1, 1, 1}, {2, 2, 0.5F}});
}

TEST(BirthPoints, HeightMarginSeparatesLowFromFlat) {
    // A fan of four triangles around vertex 0, the rim at z = 1.
    const auto fan = [](float centre_z) {
        Mesh m;
        m.positions = {{0, 0, centre_z}, {-0.1F, -0.1F, 1}, {0.1F, -0.1F, 1}, {0.1F, 0.1F, 1}, {-0.1F, 0.1F, 1}};
        m.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
        return m;
    };
    // 0.0002 below its neighbours: low, and the rim, 0.0002 above it, is not flat.
    expect_points(islands::births::candidates(fan(1 - 0.0002F)), {{0, 0, 1 - 0.0002F}});
    // 0.00005 below: flat like the rim, one group giving its box centre.
    expect_points(islands::births::candidates(fan(1 - 0.00005F)), {{0, 0, (1 - 0.00005F + 1) / 2}});
}

TEST(BirthPoints, FlatGroupsFollowTheLowVerticesInTheOrderTheirRootIsMetAmongVertices) {
    // Two small hanging boxes: the second one's triangles come first, the first one's
    // vertices do; a loose low vertex comes last among the vertices but first out.
    const Mesh a = box(1, 1, 5, 2, 2, 6);
    const Mesh b = box(10, 10, 3, 11, 11, 4);
    Mesh m;
    m.positions = a.positions;
    m.positions.insert(m.positions.end(), b.positions.begin(), b.positions.end());
    for (const auto& t : b.triangles) m.triangles.push_back({t[0] + 8, t[1] + 8, t[2] + 8});
    m.triangles.insert(m.triangles.end(), a.triangles.begin(), a.triangles.end());
    m.positions.push_back({50, 50, 1});
    expect_points(islands::births::candidates(m), {{50, 50, 1}, {1.5F, 1.5F, 5}, {10.5F, 10.5F, 3}});
}

TEST(BirthPoints, NaNExtentYieldsToTheOtherAxis) {
    Mesh narrow = box(1, 2, 5, 2, 3, 6);
    narrow.positions[0].x = std::nanf("");
    const auto got = islands::births::candidates(narrow);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_TRUE(std::isnan(got[0].x));
    EXPECT_FLOAT_EQ(got[0].y, 2.5F);

    Mesh wide = box(1, 2, 5, 2, 4, 6);
    wide.positions[0].x = std::nanf("");
    EXPECT_TRUE(islands::births::candidates(wide).empty());
}

// ---- probe records ----

TEST(IslandProbe, SpanIsTheQuarterMillimetreOverTheFirstSpacing) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<float> heights;
        std::uint64_t span;
    } cases[] = {
        {{0.05F, 0.15F, 0.25F}, 3},          // 2.5 rounded up
        {sixteenths(4), 4},                  // exactly 4
        {{0.5F}, 0},                         // fewer than two heights
        {{}, 0},
        {{0.5F, 0.5F}, 2097152},             // the f32 epsilon floor: 2^-2 / 2^-23
        {{nan, 0.5F}, 2097152},
        {{0.6F, 0.5F}, 2097152},             // descending: the floor too
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe_of(c.heights).span, c.span) << c.heights.size();
    }

    // 0.1 mm layers: a probe covers its base layer and the 4 above, fewer at the top.
    std::vector<float> tenths;
    for (int k = 0; k < 10; ++k) tenths.push_back((static_cast<float>(k) + 0.5F) * 0.1F);
    const Probe p = probe_of(tenths);
    EXPECT_EQ(p.range(0.3F), (Range{2, 6}));
    EXPECT_EQ(p.range(0.8F), (Range{7, 9}));
}

TEST(IslandProbe, TakesTheRunsPanelHeightsAndResinTolerance) {
    TrialRun run = run_of(Mesh{}, sixteenths(3));
    run.job.material.bottom_layers = 3;
    run.job.material.compensation.bottom_outer_offset_mm = 0.2F;
    const Probe p = Probe::of(run);
    EXPECT_EQ(p.raster, run.raster);
    EXPECT_EQ(p.heights, run.windows.middles);
    EXPECT_EQ(p.tolerance, core_pipeline::fold::Tolerance::of(run.job.material));
}

TEST(IslandProbe, RangeOfAPoint) {
    const Probe p = probe_of(sixteenths(8));  // 0.03125 … 0.46875, span 4
    const struct {
        float z;
        std::optional<Range> range;
    } cases[] = {
        {0.0F, std::nullopt},                      // below the first height
        {0.03125F, Range{0, 5}},                   // at it
        {0.1F, Range{1, 6}},
        {0.4F, Range{5, 7}},                       // the top cuts it short
        {0.46875F, std::nullopt},                  // at the last height
        {3.0F, std::nullopt},
        {std::nanf(""), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(p.range(c.z), c.range) << c.z;

    EXPECT_EQ(p.box({10, 20, 0.1F}), (Box{{8.5F, 18.5F, 0.09375F}, {11.5F, 21.5F, 0.40625F}}));
    EXPECT_EQ(p.box({10, 20, 0.0F}), std::nullopt);
    EXPECT_FALSE(probe_of({0.5F}).range(1.0F).has_value());  // a single layer
}

TEST(IslandProbe, PatchCoversTheThreeMillimetreSquareAndFourPixels) {
    const RasterSettings s = panel(0.05F, 400, 300);
    const Patch p = Patch::of(s, 10.02F, 7.51F);  // pixel (200, 150)
    EXPECT_EQ(p.column, 200 - 34);
    EXPECT_EQ(p.row, 150 - 34);
    EXPECT_EQ(p.raster.width_px, 69U);
    EXPECT_EQ(p.raster.height_px, 69U);
    EXPECT_EQ(p.raster.grey_floor, 7);  // the rest is the panel's
    EXPECT_EQ(Patch::at(s, -3, 5).raster, p.raster);
}

TEST(IslandProbe, PatchesWhollyOffThePanelAreNotProbed) {
    // 0.05 mm pixels: a patch is 69 wide and starts 34 before the point's pixel.
    const Probe p = probe_of(sixteenths(16), panel(0.05F, 100, 80));
    const float z = 0.5F;
    const struct {
        float x, y;
        std::int64_t column, row;
        bool probed;
    } cases[] = {
        {-1.675F, 2, -68, 6, true},   // last column is column 0
        {-1.725F, 2, -69, 6, false},  // ends just before the panel
        {5.0F - 0.025F + 1.7F, 2, 99, 6, true},   // first column is the panel's last
        {5.0F + 0.025F + 1.7F, 2, 100, 6, false},
        {2, -1.675F, 6, -68, true},
        {2, -1.725F, 6, -69, false},
        {2, 4.0F - 0.025F + 1.7F, 6, 79, true},
        {2, 4.0F + 0.025F + 1.7F, 6, 80, false},
        {1e9F, 2, 20000000000 - 34, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        const Patch patch = Patch::of(p.raster, c.x, c.y);
        EXPECT_EQ(patch.column, c.column);
        EXPECT_EQ(patch.row, c.row);
        EXPECT_EQ(p.probed({c.x, c.y, z}), c.probed);
    }
    EXPECT_FALSE(p.probed({2, 2, 0.0F}));  // no probe range
}

TEST(IslandProbe, CellsBetweenRunXSlowestAndZFastest) {
    EXPECT_EQ(islands::cells_between({0, 5, -1}, {1, 6, 0}),
              (std::vector<Cell>{{0, 5, -1}, {0, 5, 0}, {0, 6, -1}, {0, 6, 0},
                                 {1, 5, -1}, {1, 5, 0}, {1, 6, -1}, {1, 6, 0}}));
    EXPECT_EQ(islands::cells_between({3, 3, 3}, {3, 3, 3}), (std::vector<Cell>{{3, 3, 3}}));
    EXPECT_TRUE(islands::cells_between({1, 0, 0}, {0, 5, 5}).empty());
    EXPECT_TRUE(islands::cells_between({0, 0, 2}, {5, 5, 1}).empty());
    EXPECT_EQ(islands::cell_of(-0.5F, 2.99F, 0.26F), (Cell{-1, 2, 1}));
    EXPECT_EQ(islands::cell_of(std::nanf(""), 1e20F, -1e20F),
              (Cell{0, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}));
}

TEST(IslandProbe, MaskNumbersItsCellsXFastestThenYThenZ) {
    // Two one-cell boxes spanning cells (0, 0, 0) to (2, 1, 1): 3 × 2 × 2.
    const Box a{{0.5F, 1.5F, 0.1F}, {0.5F, 1.5F, 0.1F}};  // cell (0, 1, 0)
    const Box b{{2.5F, 0.5F, 0.3F}, {2.5F, 0.5F, 0.3F}};  // cell (2, 0, 1)
    const std::vector<Box> boxes{a, b};
    const Cells m = Cells::of(boxes);
    EXPECT_EQ(m.nx, 3U);
    EXPECT_EQ(m.ny, 2U);
    EXPECT_EQ(m.nz, 2U);
    EXPECT_EQ(m.low, (Cell{0, 0, 0}));
    EXPECT_EQ(m.high, (Cell{2, 1, 1}));
    EXPECT_EQ(m.bits, (std::vector<std::uint64_t>{(1U << 3) | (1U << 8)}));
    EXPECT_EQ(m.bit({2, 1, 1}), 11U);
    EXPECT_TRUE(m.wanted({0, 1, 0}));
    EXPECT_TRUE(m.wanted({2, 0, 1}));
    EXPECT_FALSE(m.wanted({1, 1, 0}));
    EXPECT_FALSE(m.wanted({3, 0, 1}));  // outside the box

    // A box over many cells sets them all: 70 bits, two words.
    const Box c{{0, 0, 0}, {6.5F, 4.5F, 0.3F}};
    const Cells full = Cells::of(std::vector<Box>{c});
    EXPECT_EQ(full.bits, (std::vector<std::uint64_t>{~std::uint64_t{0}, 0x3F}));
}

// ---- filing and gathering ----

TEST(IslandFiling, TrianglesAreFiledInWantedCellsAndGatheredOnce) {
    Mesh m;
    m.positions = {
        {8.6F, 8.6F, 1.0F}, {11.4F, 8.6F, 1.0F}, {8.6F, 11.4F, 1.1F},  // 0: across 16 cells
        {7, 9, 1}, {8.5F, 9, 1}, {8, 10, 1.1F},                        // 1: touches x = 8.5
        {7, 9, 1}, {8.4F, 9, 1}, {8, 10, 1.1F},                        // 2: stops before it
        {50, 50, 1}, {51, 50, 1}, {50, 51, 1},                         // 4: far away
        {-1e9F, 9, 1.0F}, {1e9F, 9, 1.0F}, {0, 9.5F, 1.05F},           // 5: spans everything
    };
    m.triangles = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {0, 1, 99}, {9, 10, 11}, {12, 13, 14}};

    const Probe p = probe_of(sixteenths(160));
    const Vec3 point{10, 10, 1.0F};
    const auto box = p.box(point);
    ASSERT_TRUE(box.has_value());
    const Filed filed = Filed::of(m, Cells::of(std::vector<Box>{*box}));

    std::size_t cells_of_0 = 0;
    for (const Cell& cell : islands::cells_between(filed.wanted.low, filed.wanted.high)) {
        const auto list = filed.at(cell);
        if (!filed.wanted.wanted(cell)) {
            EXPECT_TRUE(list.empty());
        }
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(std::count(list.begin(), list.end(), 3U), 0);  // names a missing vertex
        EXPECT_EQ(std::count(list.begin(), list.end(), 4U), 0);  // no wanted cell
        cells_of_0 += static_cast<std::size_t>(std::count(list.begin(), list.end(), 0U));
    }
    EXPECT_EQ(cells_of_0, 16U);
    const auto listed = filed.at({8, 9, 4});
    EXPECT_EQ(std::vector<std::uint32_t>(listed.begin(), listed.end()), (std::vector<std::uint32_t>{0, 1, 2, 5}));
    EXPECT_TRUE(filed.at({40, 40, 4}).empty());

    islands::Scratch scratch;
    ASSERT_TRUE(p.near(point, filed, m, scratch).has_value());
    EXPECT_EQ(scratch.gathered, (std::vector<std::uint32_t>{0, 1, 5}));
    EXPECT_EQ(scratch.local.positions.size(), 9U);
    EXPECT_EQ(scratch.local.triangles,
              (std::vector<core_geometry::mesh::Triangle>{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}));
    EXPECT_EQ(scratch.local.positions[3].x, 7.0F);
}

TEST(IslandFiling, MapDoesNotDependOnTheThreadCount) {
    // A finely cut sheet standing in the probe boxes of three points.
    Mesh sheet;
    constexpr std::uint32_t n = 120;
    for (std::uint32_t j = 0; j <= n; ++j) {
        for (std::uint32_t i = 0; i <= n; ++i) {
            sheet.positions.push_back({static_cast<float>(i) * 0.1F, 5.0F + static_cast<float>(j) * 0.01F,
                                       static_cast<float>(i + j) * 0.01F});
        }
    }
    for (std::uint32_t j = 0; j < n; ++j) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i;
            sheet.triangles.push_back({a, a + 1, a + n + 2});
            sheet.triangles.push_back({a, a + n + 2, a + n + 1});
        }
    }
    const Probe p = probe_of(sixteenths(40));
    const std::vector<Vec3> points{{2, 5.5F, 0.5F}, {6, 5.5F, 1.0F}, {9, 6, 1.5F}};
    Filed one;
    Filed four;
    tbb::task_arena(1).execute([&] { one = islands::filed_for(p, points, sheet); });
    tbb::task_arena(4).execute([&] { four = islands::filed_for(p, points, sheet); });
    EXPECT_FALSE(one.triangles.empty());
    EXPECT_EQ(one, four);
}

// ---- clipping and curing ----

TEST(IslandCuring, ContoursAreMovedAndClippedToThePatchAndItsMargin) {
    const Point origin{1, 2};
    const Point size{10, 10};
    const Point margin{0.5F, 0.5F};
    const std::vector<Contour> in{
        {{{2, 3}, {4, 3}, {4, 5}, {2, 5}}, false},          // inside: moved only
        {{{2.5F, 3.5F}, {2.5F, 4.5F}, {3.5F, 4.5F}}, true},  // a hole stays one
        {{{8, 3}, {14, 3}, {14, 5}, {8, 5}}, false},        // crosses x = 11.5
        {{{20, 20}, {21, 20}, {21, 21}}, false},            // wholly outside
        {{{2, 3}, {4, 3}}, false},                          // two points
    };
    std::vector<Contour> out{Contour{{{9, 9}}, true}};  // what was there goes
    std::vector<Point> pass;
    islands::clip_into(in, origin, size, margin, out, pass);
    ASSERT_EQ(out.size(), 3U);
    EXPECT_EQ(out[0], (Contour{{{1, 1}, {3, 1}, {3, 3}, {1, 3}}, false}));
    EXPECT_EQ(out[1], (Contour{{{1.5F, 1.5F}, {1.5F, 2.5F}, {2.5F, 2.5F}}, true}));
    ASSERT_EQ(out[2].points.size(), 4U);
    EXPECT_FALSE(out[2].hole);
    const Point want[] = {{7, 1}, {10.5F, 1}, {10.5F, 3}, {7, 3}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(out[2].points[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(out[2].points[i].y, want[i].y) << i;
    }
}

TEST(IslandCuring, ToleranceOfTheLayersOwnIndex) {
    TrialRun run = run_of(Mesh{});
    run.job.material.bottom_layers = 2;
    run.job.material.compensation.bottom_outer_offset_mm = 0.25F;
    const Probe p = Probe::of(run);
    const Patch patch = Patch::of(p.raster, 10, 10);  // origin 166 pixels = 8.3 mm
    const std::vector<Contour> square{{{{9.5F, 9.5F}, {10.5F, 9.5F}, {10.5F, 10.5F}, {9.5F, 10.5F}}, false}};
    const struct {
        std::uint64_t index;
        float least_area;
        float most_area;
    } cases[] = {
        {0, 2.1F, 2.26F},        // bottom pair: grown by 0.25 mm on every side
        {1, 2.1F, 2.26F},
        {2, 0.999F, 1.001F},     // normal pair: no offset
        {std::uint64_t{1} << 40, 0.999F, 1.001F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto cured = p.cured(square, patch, c.index);
        ASSERT_TRUE(cured.has_value());
        ASSERT_EQ(cured->pieces.size(), 1U);
        EXPECT_GT(cured->pieces[0].area_mm2, c.least_area);
        EXPECT_LT(cured->pieces[0].area_mm2, c.most_area);
        EXPECT_NEAR(cured->pieces[0].centroid_x_mm, 10.0F - 8.3F, 1e-3F);  // from the patch origin
        EXPECT_EQ(cured->width, 69U);
    }
}

TEST(IslandCuring, PatchThatCannotBeRasterisedIsAPanelError) {
    const Probe p = probe_of(sixteenths(4), panel(1e-6F, 20'000'000, 20'000'000));
    const Patch patch = Patch::of(p.raster, 10, 10);  // 3,000,009 pixels a side
    const std::vector<Contour> square{{{{9.5F, 9.5F}, {10.5F, 9.5F}, {10.5F, 10.5F}, {9.5F, 10.5F}}, false}};
    const auto cured = p.cured(square, patch, 0);
    ASSERT_FALSE(cured.has_value());
    EXPECT_NE(cured.error().get<EngineError::Panel>(), nullptr);
}

// ---- the count ----

TEST(IslandBirths, ThinningKeepsTheFirstPointOfEachHalfMillimetreCellAndLayer) {
    const Probe p = probe_of(sixteenths(160));
    const std::vector<Vec3> points{
        {10.1F, 10.1F, 1.0F}, {10.4F, 10.2F, 1.0F},  // 0.3 mm apart, one cell: the first
        {10.1F, 10.1F, 1.1F},                        // the next layer
        {10.6F, 10.1F, 1.0F},                        // the next cell
        {std::nanf(""), 0.2F, 1.0F},                 // NaN floors to cell 0, like 0.2
        {0.2F, 0.2F, 1.0F},
    };
    expect_points(islands::thinned(p, points),
                  {{10.1F, 10.1F, 1.0F}, {10.1F, 10.1F, 1.1F}, {10.6F, 10.1F, 1.0F}, {std::nanf(""), 0.2F, 1.0F}});
}

TEST(IslandBirths, SettlingDropsBirthsOffThePanelSortsAndKeepsOnePerPlace) {
    const Probe p = probe_of(sixteenths(8), panel(0.05F, 400, 300));  // 25600 × 19200 units
    const struct {
        const char* name;
        std::vector<Born> in;
        std::vector<Born> out;
    } cases[] = {
        {"63 apart: one place", {{5, 1000, 1000, 1, 1}, {5, 1063, 1063, 0, 0}}, {{5, 1000, 1000, 1, 1}}},
        {"64 apart in x", {{5, 1064, 1000, 0, 0}, {5, 1000, 1000, 0, 0}},
         {{5, 1000, 1000, 0, 0}, {5, 1064, 1000, 0, 0}}},
        {"64 apart in y", {{5, 1000, 1000, 0, 0}, {5, 1000, 936, 0, 0}},
         {{5, 1000, 936, 0, 0}, {5, 1000, 1000, 0, 0}}},
        {"other layer", {{6, 1000, 1000, 0, 0}, {5, 1000, 1000, 0, 0}},
         {{5, 1000, 1000, 0, 0}, {6, 1000, 1000, 0, 0}}},
        {"compared with the last kept",
         {{5, 1000, 1000, 0, 0}, {5, 1050, 1000, 0, 0}, {5, 1100, 1000, 0, 0}},
         {{5, 1000, 1000, 0, 0}, {5, 1100, 1000, 0, 0}}},
        {"off the panel",
         {{5, -1, 10, 0, 0}, {5, 25600, 10, 0, 0}, {5, 10, -1, 0, 0}, {5, 10, 19200, 0, 0},
          {5, 25599, 19199, 0, 0}, {5, 0, 0, 0, 0}},
         {{5, 0, 0, 0, 0}, {5, 25599, 19199, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(islands::settled(p, c.in), c.out);
    }
}

TEST(IslandBirths, HangingTipsAreBirthsAndSupportedOnesAreNot) {
    const Mesh tip = tip_at(10, 10);
    const Mesh thin_column = box(9.8F, 9.8F, 0, 10.2F, 10.2F, 5.1F);
    const struct {
        const char* name;
        Mesh solid;
        Mesh model;
        std::uint64_t births;
    } cases[] = {
        {"a hanging tip", tip, tip, 1},
        {"a tip and a centre vertex on top", tip_at(10, 10, true), tip_at(10, 10, true), 1},
        {"two tips", joined({tip, tip_at(5, 14)}), joined({tip, tip_at(5, 14)}), 2},
        {"a tip on a thin support", joined({tip, thin_column}), tip, 0},
        {"a cube on the plate", box(2, 2, 0, 12, 12, 10), box(2, 2, 0, 12, 12, 10), 0},
        {"a model without triangles", tip, Mesh{}, 0},
        {"loose vertices only", Mesh{{{10, 10, 5}, {12, 10, 5}}, {}}, Mesh{{{10, 10, 5}, {12, 10, 5}}, {}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count(run_of(c.solid), c.model), c.births);
    }
    EXPECT_EQ(count(run_of(tip, {5.0F}), tip), 0U);  // fewer than two layers
    EXPECT_EQ(count(run_of(tip, {}), tip), 0U);
}

TEST(IslandBirths, ConfirmationSeesWhatTheProbeSquareLeavesOut) {
    // The tip rests on a slab 10 mm wide: no contour of the slab stays within 1.5 mm
    // of the tip, so the probe records a birth, which the whole layer refutes.
    const Mesh tip = tip_at(10, 10);
    const TrialRun run = run_of(joined({tip, box(5, 5, 4, 15, 15, 5.0F)}));
    const Probe p = Probe::of(run);
    const std::vector<Vec3> points = islands::thinned(p, islands::births::candidates(tip));
    const Filed filed = islands::filed_for(p, points, run.solid.mesh);
    const auto found = islands::probed(p, points, filed, run.solid.mesh);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1U);
    const Born& b = found->front();
    EXPECT_EQ(b.layer, 80U);  // 5.03125, the first height above the tip
    EXPECT_EQ(b.column, 200 - 34);
    EXPECT_EQ(b.row, 200 - 34);
    EXPECT_NEAR(static_cast<double>(b.x), 64.0 * 200, 2.0);
    EXPECT_NEAR(static_cast<double>(b.y), 64.0 * 200, 2.0);
    EXPECT_EQ(p.confirmed(*found, run.solid), 0U);
    EXPECT_EQ(count(run, tip), 0U);

    // Without the slab the same birth is confirmed.
    EXPECT_EQ(Probe::of(run_of(tip)).confirmed(*found, run_of(tip).solid), 1U);
}

TEST(IslandBirths, BirthsOffThePanelAreDropped) {
    // The tip lies 0.3 mm off the panel's left edge: its patch still reaches the
    // panel, the probe finds the birth, and its position drops it.
    const Mesh tip = tip_at(-0.3F, 10);
    const TrialRun run = run_of(tip);
    const Probe p = Probe::of(run);
    const std::vector<Vec3> points = islands::thinned(p, islands::births::candidates(tip));
    const auto found = islands::probed(p, points, islands::filed_for(p, points, tip), tip);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1U);
    EXPECT_LT(found->front().x, 0);
    EXPECT_TRUE(islands::settled(p, *found).empty());
    EXPECT_EQ(count(run, tip), 0U);
}

TEST(IslandBirths, StrayVertexFarAwayChangesNothing) {
    const Mesh tip = tip_at(10, 10);
    Mesh stray = tip;
    stray.positions.push_back({1e9F, 10, 5});
    const TrialRun run = run_of(stray);
    EXPECT_EQ(count(run, stray), 1U);

    const Probe p = Probe::of(run);
    const std::vector<Vec3> with = islands::thinned(p, islands::births::candidates(stray));
    ASSERT_EQ(with.size(), 2U);
    EXPECT_FALSE(p.probed(with[1]));
    const std::vector<Vec3> without{with[0]};
    EXPECT_EQ(islands::filed_for(p, with, stray), islands::filed_for(p, without, stray));  // the same mask
}

TEST(IslandBirths, PanelFailureIsReported) {
    const Mesh tip = tip_at(10, 10);
    const TrialRun run = run_of(tip, sixteenths(160), panel(1e-6F, 20'000'000, 20'000'000));
    const auto n = islands::islands_born(run, tip);
    ASSERT_FALSE(n.has_value());
    EXPECT_NE(n.error().get<EngineError::Panel>(), nullptr);
}

TEST(IslandBirths, CountDoesNotDependOnTheThreadCount) {
    const Mesh model = joined({tip_at(3, 3), tip_at(8, 3), tip_at(13, 3), tip_at(3, 9, true), tip_at(9, 9),
                               tip_at(15, 15), box(14, 5, 6, 15.2F, 6.2F, 7)});
    const Mesh solid = joined({model, box(8.8F, 8.8F, 0, 9.2F, 9.2F, 5.1F), box(12, 12, 4, 18, 18, 5.0F)});
    const TrialRun run = run_of(solid);
    std::uint64_t one = 0;
    std::uint64_t four = 0;
    tbb::task_arena(1).execute([&] { one = count(run, model); });
    tbb::task_arena(4).execute([&] { four = count(run, model); });
    // Four hanging tips and the small hanging box; the tips at (9, 9) and (15, 15)
    // rest on a support and on the slab.
    EXPECT_EQ(one, 5U);
    EXPECT_EQ(four, one);
}

}  // namespace
