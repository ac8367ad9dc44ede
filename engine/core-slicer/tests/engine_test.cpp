#include "core_slicer/engine.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/testing.hpp"
#include "slicer_meshes.hpp"

namespace {

using core_slicer::contour::Contour;
using core_slicer::contour::covered_area;
using core_slicer::contour::doubled_signed_area;
using core_slicer::contour::Point;
using core_slicer::engine::PlaneSliceEngine;
using core_slicer::engine::SliceSettings;
using core_slicer::error::SliceError;
using core_slicer::sliced::Sliced;
using slicer_test::box;
using slicer_test::Mesh;

Sliced slice(const Mesh& mesh, float layer_height) {
    auto r = PlaneSliceEngine{}.slice(mesh, SliceSettings{layer_height, 1});
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(Sliced{});
}

Sliced slice_at(const Mesh& mesh, const std::vector<float>& planes) {
    auto r = PlaneSliceEngine{}.slice_at(mesh, planes);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(Sliced{});
}

void expect_no_repairs(const Sliced& s) {
    EXPECT_EQ(s.gaps_closed, 0U);
    EXPECT_EQ(s.empty_contours, 0U);
    EXPECT_EQ(s.branching_segments, 0U);
}

// True when `points` is `expected` started at any point (same direction of travel).
bool same_cycle(const std::vector<Point>& points, const std::vector<Point>& expected) {
    if (points.size() != expected.size()) return false;
    for (std::size_t shift = 0; shift < points.size(); ++shift) {
        bool all = true;
        for (std::size_t i = 0; i < points.size() && all; ++i) {
            all = points[(i + shift) % points.size()] == expected[i];
        }
        if (all) return true;
    }
    return false;
}

// The cut of box(0, 0, 0, 8, 8, 8) at height z, worked out by hand: the four corners
// and the crossing of each wall's diagonal, counter-clockwise.
std::vector<Point> cube_cut(float z) {
    return {{0, 0}, {z, 0}, {8, 0}, {8, z}, {8, 8}, {8 - z, 8}, {0, 8}, {0, 8 - z}};
}

TEST(PlaneSlice, CubeGivesOneCounterClockwiseSquarePerLayer) {
    const Sliced s = slice(box(0, 0, 0, 10, 10, 10), 1.0F);
    ASSERT_EQ(s.layers.size(), 10U);
    expect_no_repairs(s);
    for (std::size_t i = 0; i < 10; ++i) {
        const auto& layer = s.layers[i];
        EXPECT_EQ(layer.z, static_cast<float>(i) + 0.5F);
        EXPECT_TRUE(layer.extra_planes.empty());
        ASSERT_EQ(layer.contours.size(), 1U);
        const Contour& c = layer.contours[0];
        EXPECT_FALSE(c.hole);
        EXPECT_GT(doubled_signed_area(c.points), 0.0F);
        EXPECT_NEAR(covered_area(layer.contours), 100.0F, 1e-4);
        for (const Point& p : c.points) {
            EXPECT_TRUE(p.x == 0 || p.x == 10 || p.y == 0 || p.y == 10) << p.x << " " << p.y;
        }
    }
}

TEST(PlaneSlice, CubeCutMatchesTheHandWorkedPolygon) {
    // Heights k + 0.5 over a cube of 8 keep every crossing exact.
    const Sliced s = slice(box(0, 0, 0, 8, 8, 8), 1.0F);
    ASSERT_EQ(s.layers.size(), 8U);
    for (const auto& layer : s.layers) {
        ASSERT_EQ(layer.contours.size(), 1U);
        EXPECT_TRUE(same_cycle(layer.contours[0].points, cube_cut(layer.z))) << layer.z;
        EXPECT_EQ(covered_area(layer.contours), 64.0F);
    }
}

TEST(PlaneSlice, UniformMiddlesAvoidSliverLayers) {
    struct Case {
        float top;
        float height;
        std::vector<float> middles;
    };
    const std::vector<Case> cases{
        // r = 3.33: four layers, the last one halfway between 0.9 and 1.0.
        {1.0F, 0.3F, {0.15F, 0.45F, 0.75F, 0.95F}},
        // r = 10.0005 lies within 0.001 of 10: no eleventh layer.
        {1.00005F, 0.1F, {0.05F, 0.15F, 0.25F, 0.35F, 0.45F, 0.55F, 0.65F, 0.75F, 0.85F, 0.95F}},
    };
    for (const Case& c : cases) {
        const Sliced s = slice(box(0, 0, 0, 1, 1, c.top), c.height);
        ASSERT_EQ(s.layers.size(), c.middles.size()) << c.top;
        for (std::size_t i = 0; i < c.middles.size(); ++i) {
            EXPECT_FLOAT_EQ(s.layers[i].z, c.middles[i]) << c.top << " layer " << i;
            EXPECT_EQ(s.layers[i].contours.size(), 1U);
        }
    }
}

TEST(PlaneSlice, ModelPartlyUnderThePlateIsCutFromZero) {
    const Sliced s = slice(box(0, 0, -5, 8, 8, 5), 1.0F);
    ASSERT_EQ(s.layers.size(), 5U);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s.layers[i].z, static_cast<float>(i) + 0.5F);
}

TEST(PlaneSlice, RefusesWhatItCannotSlice) {
    Mesh no_triangles = box(0, 0, 0, 1, 1, 1);
    no_triangles.triangles.clear();
    struct Case {
        Mesh mesh;
        float height;
        std::string message;
    };
    const std::vector<Case> cases{
        {box(0, 0, 0, 1, 1, 1), 0.0F, "layer height must be greater than zero, got 0"},
        {box(0, 0, 0, 1, 1, 1), -0.05F, "layer height must be greater than zero, got -0.05"},
        // The height is checked before the mesh.
        {Mesh{}, 0.0F, "layer height must be greater than zero, got 0"},
        {Mesh{}, 0.05F, "mesh has no triangles"},
        {no_triangles, 0.05F, "mesh has no triangles"},
        {box(0, 0, -5, 1, 1, -1.5F), 0.05F, "the model stands wholly under the plate, its top at -1.5 mm"},
        {box(0, 0, -5, 1, 1, 0), 0.05F, "the model stands wholly under the plate, its top at 0 mm"},
        {box(0, 0, 0, 1, 1, 2), 0.000001F, "a layer height of 0.000001 mm gives 2000000 layers, more than 1000000"},
    };
    for (const Case& c : cases) {
        auto r = PlaneSliceEngine{}.slice(c.mesh, SliceSettings{c.height, 1});
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(PlaneSlice, VertexOnThePlaneCountsAsBelow) {
    const Mesh cube = box(0, 0, 0, 8, 8, 8);
    // Out of order, with planes outside the model: answered in the given order.
    const std::vector<float> planes{8.0F, 0.0F, 4.5F, 8.5F, -1.0F, 2.5F};
    const Sliced s = slice_at(cube, planes);
    ASSERT_EQ(s.layers.size(), planes.size());
    expect_no_repairs(s);
    for (std::size_t i = 0; i < planes.size(); ++i) EXPECT_EQ(s.layers[i].z, planes[i]);
    EXPECT_TRUE(s.layers[0].contours.empty());  // the top face's height
    ASSERT_EQ(s.layers[1].contours.size(), 1U);  // the bottom face's height: the full square
    EXPECT_EQ(covered_area(s.layers[1].contours), 64.0F);
    EXPECT_TRUE(same_cycle(s.layers[2].contours.at(0).points, cube_cut(4.5F)));
    EXPECT_TRUE(s.layers[3].contours.empty());
    EXPECT_TRUE(s.layers[4].contours.empty());
    EXPECT_TRUE(same_cycle(s.layers[5].contours.at(0).points, cube_cut(2.5F)));
    // Each plane alone gives the same cut as in the shared call.
    for (std::size_t i = 0; i < planes.size(); ++i) {
        EXPECT_EQ(slice_at(cube, {planes[i]}).layers.at(0), s.layers[i]) << planes[i];
    }
}

TEST(PlaneSlice, ThroughHoleGivesAClockwiseHole) {
    const Mesh frame = slicer_test::prism(slicer_test::rect(0, 0, 8, 8), 0, 8, slicer_test::rect(2, 2, 6, 6));
    const Sliced s = slice(frame, 1.0F);
    ASSERT_EQ(s.layers.size(), 8U);
    expect_no_repairs(s);
    for (const auto& layer : s.layers) {
        ASSERT_EQ(layer.contours.size(), 2U);
        const auto outer = std::find_if(layer.contours.begin(), layer.contours.end(), [](auto& c) { return !c.hole; });
        const auto hole = std::find_if(layer.contours.begin(), layer.contours.end(), [](auto& c) { return c.hole; });
        ASSERT_NE(outer, layer.contours.end());
        ASSERT_NE(hole, layer.contours.end());
        EXPECT_EQ(doubled_signed_area(outer->points), 128.0F);
        EXPECT_EQ(doubled_signed_area(hole->points), -32.0F);
        EXPECT_EQ(covered_area(layer.contours), 48.0F);
    }
}

TEST(PlaneSlice, MissingTriangleIsClosedOverTheGap) {
    Mesh open = box(0, 0, 0, 8, 8, 8);
    open.triangles.erase(open.triangles.begin());  // one half of the wall at y = 0
    const Sliced s = slice(open, 1.0F);
    ASSERT_EQ(s.layers.size(), 8U);
    EXPECT_EQ(s.gaps_closed, 8U);
    EXPECT_EQ(s.empty_contours, 0U);
    EXPECT_EQ(s.branching_segments, 0U);
    for (const auto& layer : s.layers) {
        ASSERT_EQ(layer.contours.size(), 1U);
        // The missing segment was straight, so joining the ends restores the square.
        EXPECT_TRUE(same_cycle(layer.contours[0].points, cube_cut(layer.z)));
    }
}

TEST(PlaneSlice, CubesSharingAnEdgeStaySeparateSquares) {
    // Two cubes touching along the vertical edge at (8, 8), sharing its two vertices.
    Mesh both = box(0, 0, 0, 8, 8, 8);
    const Mesh second = box(8, 8, 0, 16, 16, 8);
    const auto base = static_cast<std::uint32_t>(both.positions.size());
    both.positions.insert(both.positions.end(), second.positions.begin(), second.positions.end());
    for (auto t : second.triangles) {
        for (auto& v : t) v = v == 0 ? 2 : (v == 4 ? 6 : v + base);
        both.triangles.push_back(t);
    }
    // The same faces with the second cube's face that leaves the shared edge moved to
    // second place: the walk round the first cube then meets it first on that edge and
    // has to turn left to stay on its own cube.
    Mesh reordered = both;
    const auto leaving = reordered.triangles.begin() + 12 + 1;
    std::rotate(reordered.triangles.begin() + 1, leaving, leaving + 1);

    for (const Mesh* mesh : {&both, &reordered}) {
        const Sliced s = slice(*mesh, 1.0F);
        ASSERT_EQ(s.layers.size(), 8U);
        EXPECT_EQ(s.branching_segments, 8U);
        EXPECT_EQ(s.gaps_closed, 0U);
        EXPECT_EQ(s.empty_contours, 0U);
        for (const auto& layer : s.layers) {
            ASSERT_EQ(layer.contours.size(), 2U) << layer.z;
            std::vector<Point> moved = cube_cut(layer.z);
            for (Point& p : moved) p = {p.x + 8, p.y + 8};
            EXPECT_TRUE(same_cycle(layer.contours[0].points, cube_cut(layer.z))) << layer.z;
            EXPECT_TRUE(same_cycle(layer.contours[1].points, moved)) << layer.z;
            EXPECT_FALSE(layer.contours[0].hole);
            EXPECT_FALSE(layer.contours[1].hole);
        }
    }
}

TEST(PlaneSlice, FlatOrSingleSegmentCutsAreDroppedAsEmpty) {
    // One lone triangle: every crossing plane gives one segment, an open chain of two
    // points that is closed over the gap and dropped for having no area.
    Mesh lone;
    lone.positions = {{0, 0, 0}, {4, 0, 0}, {0, 0, 4}};
    lone.triangles = {{0, 1, 2}};
    const Sliced s = slice_at(lone, {1.0F, 2.0F, 5.0F});
    EXPECT_EQ(s.gaps_closed, 2U);
    EXPECT_EQ(s.empty_contours, 2U);
    for (const auto& layer : s.layers) EXPECT_TRUE(layer.contours.empty());
}

TEST(PlaneSlice, SkipsTrianglesNamingMissingVertices) {
    Mesh broken = box(0, 0, 0, 8, 8, 8);
    broken.triangles.push_back({0, 1, 99});
    const Sliced s = slice(broken, 1.0F);
    expect_no_repairs(s);
    EXPECT_EQ(s.layers.size(), 8U);
}

TEST(PlaneSlice, SliceAtWithoutPlanesOrTriangles) {
    EXPECT_EQ(PlaneSliceEngine{}.slice_at(Mesh{}, {}).value(), Sliced{});
    EXPECT_EQ(PlaneSliceEngine{}.slice_at(box(0, 0, 0, 1, 1, 1), {}).value(), Sliced{});
    const std::vector<float> one{0.5F};
    auto r = PlaneSliceEngine{}.slice_at(Mesh{}, one);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "mesh has no triangles");
}

TEST(PlaneSlice, NanPlanesSeeNothing) {
    const Sliced s = slice_at(box(0, 0, 0, 8, 8, 8), {std::nanf(""), 4.5F});
    ASSERT_EQ(s.layers.size(), 2U);
    EXPECT_TRUE(s.layers[0].contours.empty());
    EXPECT_TRUE(same_cycle(s.layers[1].contours.at(0).points, cube_cut(4.5F)));
}

TEST(PlaneSlice, ResultDoesNotDependOnTheThreadCount) {
    // A finely tessellated torus with a few faces removed (open chains) and planes in
    // shuffled order: enough triangles and planes for the work to be split.
    Mesh ring = slicer_test::torus(220, 90, 30.0F, 10.0F, 10.5F);
    for (std::size_t k = 0; k < 40; ++k) ring.triangles.erase(ring.triangles.begin() + static_cast<long>(k * 911));
    std::vector<float> planes;
    for (int i = 0; i < 430; ++i) planes.push_back(static_cast<float>((i * 37) % 430) * 0.05F);

    const auto [one, many] = core_base::testing::in_one_and_many([&] { return slice_at(ring, planes); });
    EXPECT_EQ(one, many);
    EXPECT_GT(one.gaps_closed, 0U);

    // Where the plane crosses the tube away from its top and bottom, the cut is a ring:
    // an outer boundary and a hole.
    const Sliced whole = slice_at(slicer_test::torus(220, 90, 30.0F, 10.0F, 10.5F), {10.5F, 5.0F});
    expect_no_repairs(whole);
    for (const auto& layer : whole.layers) {
        ASSERT_EQ(layer.contours.size(), 2U);
        EXPECT_NE(layer.contours[0].hole, layer.contours[1].hole);
    }
    const float pi = 3.14159265F;
    EXPECT_NEAR(covered_area(whole.layers[0].contours), pi * (40.0F * 40.0F - 20.0F * 20.0F), 15.0F);
}

TEST(PlaneSlice, LogsEveryLayerAtTraceLevel) {
    auto sink = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(sink, core_base::log::Filter::level(core_base::log::Level::trace));
    auto s = PlaneSliceEngine{}.slice_at(box(0, 0, 0, 8, 8, 8), std::vector<float>{1.5F, 0.25F});
    const auto records = sink->records();
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].target, "core_slicer::engine");
    EXPECT_EQ(records[0].level, core_base::log::Level::trace);
    EXPECT_EQ(records[0].message, "layer sliced z=1.5");
    EXPECT_EQ(records[1].message, "layer sliced z=0.25");
}

}  // namespace
