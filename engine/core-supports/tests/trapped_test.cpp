#include "core_supports/trapped.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core_slicer/engine.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "fixtures.hpp"

namespace {

using core_slicer::layer::Layer;
using core_supports::trapped::Pocket;
using core_supports::trapped::Trapped;
using core_supports::trapped::TrapScan;
using supports_test::box;
using supports_test::join;
using supports_test::Mesh;
using supports_test::Vec3;

constexpr float H = 0.05F;

// The same box with its faces turned inward: inside an outer shell it carves a cavity.
Mesh inward(Mesh m) {
    for (auto& t : m.triangles) std::swap(t[1], t[2]);
    return m;
}

Mesh cavity(float x0, float y0, float z0, float x1, float y1, float z1) {
    return inward(box(x0, y0, z0, x1, y1, z1));
}

// Several shells in one mesh; the rasteriser unites overlapping ones.
Mesh all(std::initializer_list<Mesh> parts) {
    Mesh out;
    for (const Mesh& m : parts) out.append(m);
    return out;
}

// A 10 mm square slab from z0 to z1 with a square opening from a to b in x and y.
Mesh frame(float z0, float z1, float a, float b) {
    return all({box(0, 0, z0, a, 10, z1), box(b, 0, z0, 10, 10, z1), box(a, 0, z0, b, a, z1),
                box(a, b, z0, b, 10, z1)});
}

// A 10 mm cube standing at z with 1 mm walls built from slabs, its floor or roof
// pierced by a 2 mm square opening when asked.
Mesh walled_cube(float z, bool floor_hole, bool roof_hole) {
    const Mesh walls = all({box(0, 0, z, 1, 10, z + 10), box(9, 0, z, 10, 10, z + 10), box(1, 0, z, 9, 1, z + 10),
                            box(1, 9, z, 9, 10, z + 10)});
    const Mesh floor = floor_hole ? frame(z, z + 1, 4, 6) : box(0, 0, z, 10, 10, z + 1);
    const Mesh roof = roof_hole ? frame(z + 9, z + 10, 4, 6) : box(0, 0, z + 9, 10, 10, z + 10);
    return all({walls, floor, roof});
}

// Four 1 mm walls of a 10 mm square from z0 to z1.
Mesh walls(float z0, float z1) {
    return all({box(0, 0, z0, 1, 10, z1), box(9, 0, z0, 10, 10, z1), box(1, 0, z0, 9, 1, z1), box(1, 9, z0, 9, 10, z1)});
}

// The closed hollow cube: a 10 mm cube standing at z with an 8 mm cavity.
Mesh hollow_cube(float z) { return join(box(0, 0, z, 10, 10, z + 10), cavity(1, 1, z + 1, 9, 9, z + 9)); }

// A small closed tetrahedron with its corner at (x, y, 2).
Mesh tetrahedron(float x, float y, float size) {
    Mesh m;
    m.positions = {{x, y, 2}, {x + size, y, 2}, {x, y + size, 2}, {x, y, 6}};
    m.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    return m;
}

std::vector<Layer> sliced(const Mesh& mesh) {
    auto out = core_slicer::engine::PlaneSliceEngine{}.slice(mesh, {H, 1});
    EXPECT_TRUE(out.has_value());
    return out ? std::move(out->layers) : std::vector<Layer>{};
}

// Cut as the command line cuts it: each layer sampled on three planes.
std::vector<Layer> sliced_three(const Mesh& mesh) {
    const auto windows = core_slicer::windows::Windows::under(mesh, H, 3, 64, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(windows.has_value());
    if (!windows) return {};
    auto out = windows->cut(core_slicer::solid::Solid(mesh), 0, windows->layer_count());
    EXPECT_TRUE(out.has_value());
    return out ? std::move(out->layers) : std::vector<Layer>{};
}

std::pair<Vec3, Vec3> bounds(const Mesh& m) {
    Vec3 lo = m.positions.front();
    Vec3 hi = lo;
    for (const Vec3& p : m.positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    return {lo, hi};
}

std::vector<Trapped> scan(TrapScan s, const std::vector<Layer>& layers) {
    for (const Layer& layer : layers) s.push(layer);
    const auto p = s.pockets();
    return {p.begin(), p.end()};
}

// The callers' grid around the mesh.
std::vector<Trapped> scan(const Mesh& mesh, const std::vector<Layer>& layers) {
    const auto [lo, hi] = bounds(mesh);
    return scan(TrapScan::around(lo, hi, H), layers);
}

// What a pocket is expected to be: its volume and the low corner of its box in x, y.
struct Expect {
    float volume;
    float x;
    float y;
};

struct Case {
    std::string name;
    Mesh mesh;
    bool three_planes = false;
    std::vector<Expect> pockets;
    float tolerance = 0.01F;  // mm³
};

std::vector<Case> cases() {
    std::vector<Case> c;
    // Cavities that cannot drain.
    c.push_back({"closed_hollow_cube", hollow_cube(2), false, {{512, 1, 1}}});
    c.push_back({"hole_through_floor", walled_cube(2, true, false), false, {}});
    c.push_back({"hole_through_roof_only", walled_cube(2, false, true), false, {{516, 1, 1}}});
    // Cups: open upwards over the part, or sealed by the plate.
    c.push_back({"bowl_lifted", join(box(0, 0, 2, 10, 10, 3), walls(2, 8)), false, {{320, 1, 1}}});
    c.push_back({"cup_upside_down_on_plate", join(walls(0, 6), box(0, 0, 5, 10, 10, 6)), false, {{320, 1, 1}}});
    c.push_back({"cup_lifted_below_one_layer", join(walls(0.02F, 6.02F), box(0, 0, 5.02F, 10, 10, 6.02F)), false,
                 {{320, 1, 1}}});
    c.push_back({"cup_lifted_past_one_layer", join(walls(0.06F, 6.06F), box(0, 0, 5.06F, 10, 10, 6.06F)), false, {}});
    c.push_back({"cup_lifted", join(walls(2, 8), box(0, 0, 7, 10, 10, 8)), false, {}});
    c.push_back({"tube_on_plate", join(box(0, 0, 0, 10, 10, 10), cavity(3, 3, 0, 7, 7, 10)), false, {{160, 3, 3}}});
    c.push_back({"tube_lifted", join(box(0, 0, 2, 10, 10, 12), cavity(3, 3, 2, 7, 7, 12)), false, {}});
    c.push_back({"slab_with_rim",
                 all({box(0, 0, 0, 20, 20, 1), box(0, 0, 0, 1, 20, 2), box(19, 0, 0, 20, 20, 2),
                      box(1, 0, 0, 19, 1, 2), box(1, 19, 0, 19, 20, 2)}),
                 false,
                 {{324, 1, 1}}});
    // A ring of pads on the plate with pillars standing on it: the space inside the
    // ring opens to the side between the pillars and drains; a roof right on the ring
    // closes it; a hollow model held up by the pillars keeps its own cavity.
    const Mesh pads = frame(0, 1, 3, 7);
    const Mesh pillars = all({box(0, 0, 1, 1, 1, 5), box(9, 0, 1, 10, 1, 5), box(0, 9, 1, 1, 10, 5),
                              box(9, 9, 1, 10, 10, 5)});
    c.push_back({"ring_of_pads_under_pillars", all({pads, pillars, box(0, 0, 5, 10, 10, 6)}), false, {}});
    c.push_back({"ring_of_pads_under_a_hollow_model", all({pads, pillars, hollow_cube(5)}), false, {{512, 1, 1}}});
    c.push_back({"ring_of_pads_closed_by_a_roof", all({pads, box(0, 0, 1, 10, 10, 2)}), false, {{16, 3, 3}}});
    // Walls on the ring make a cup with it that opens only upwards, like the tube.
    c.push_back({"ring_of_pads_under_walls", all({pads, walls(1, 4)}), false, {{8 * 8 * 3 + 16, 1, 1}}});
    // The 5 mm³ threshold: 3.375 mm³ is dropped, 8 mm³ kept.
    c.push_back({"cavity_1_5_mm", join(box(0, 0, 2, 5, 5, 7), cavity(1, 1, 3, 2.5F, 2.5F, 4.5F)), false, {}});
    c.push_back({"cavity_2_mm", join(box(0, 0, 2, 5, 5, 7), cavity(1, 1, 3, 3, 3, 5)), false, {{8, 1, 1}}});
    // Order: the one that ends first comes first, whatever its cells.
    c.push_back({"two_cavities_ending_apart",
                 all({box(0, 0, 2, 20, 10, 12), cavity(11, 1, 3, 19, 9, 6), cavity(1, 1, 3, 9, 9, 11)}),
                 false,
                 {{192, 11, 1}, {512, 1, 1}}});
    // Ending together: by the lowest cell's row before its column.
    c.push_back({"two_cavities_ending_together",
                 all({box(0, 0, 2, 20, 20, 10), cavity(1, 11, 3, 9, 19, 9), cavity(11, 1, 3, 19, 9, 9)}),
                 false,
                 {{384, 11, 1}, {384, 1, 11}}});
    // A cavity split by a bar across it and joined again above is one pocket.
    c.push_back({"ring_shaped_cavity",
                 all({box(0, 0, 2, 10, 10, 12), cavity(1, 1, 3, 9, 9, 11), box(4, 0.5F, 5, 6, 9.5F, 9)}),
                 false,
                 {{448, 1, 1}}});
    // Two chambers that a duct joins at the top are one pocket.
    c.push_back({"chambers_joined_by_duct",
                 all({box(0, 0, 2, 10, 10, 12), cavity(1, 1, 3, 4, 9, 9), cavity(6, 1, 3, 9, 9, 9),
                      cavity(1, 1, 9, 9, 9, 10)}),
                 false,
                 {{352, 1, 1}}});
    // A floor 0.02 mm thick: only an extra plane of the first layer cuts it.
    const Mesh thin = join(box(0, 0, 2, 10, 10, 12), cavity(1, 1, 2.02F, 9, 9, 11));
    c.push_back({"thin_floor_three_planes", thin, true, {{572.8F, 1, 1}}});
    c.push_back({"thin_floor_main_planes", thin, false, {}});
    // A far corner saturates the grid's width at 2^31 − 1 cells; one far along y
    // stays on a grid a thousand million cells high.
    c.push_back({"far_tetrahedron_off_the_grid", join(hollow_cube(2), tetrahedron(1e9F, 0, 1024)), false,
                 {{512, 1, 1}}});
    c.push_back({"far_tetrahedron_on_the_grid", join(hollow_cube(2), tetrahedron(0, 1e8F, 64)), false,
                 {{512, 1, 1}}});
    return c;
}

class Scan : public testing::TestWithParam<std::size_t> {};

TEST_P(Scan, FindsThePocketsOfTheShape) {
    const Case c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    const std::vector<Layer> layers = c.three_planes ? sliced_three(c.mesh) : sliced(c.mesh);
    ASSERT_FALSE(layers.empty());
    std::vector<Trapped> one;
    std::vector<Trapped> many;
    tbb::task_arena(1).execute([&] { one = scan(c.mesh, layers); });
    tbb::task_arena(4).execute([&] { many = scan(c.mesh, layers); });
    EXPECT_EQ(one, many);
    ASSERT_EQ(one.size(), c.pockets.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_NEAR(one[i].volume_mm3, c.pockets[i].volume, c.tolerance) << "pocket " << i;
        EXPECT_NEAR(one[i].box_min.x, c.pockets[i].x, 1e-4F) << "pocket " << i;
        EXPECT_NEAR(one[i].box_min.y, c.pockets[i].y, 1e-4F) << "pocket " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Scan, testing::Range<std::size_t>(0, cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) { return cases()[info.param].name; });

TEST(TrapScan, HollowCubePocketSitsInTheCavity) {
    const Mesh mesh = hollow_cube(2);
    const auto pockets = scan(mesh, sliced(mesh));
    ASSERT_EQ(pockets.size(), 1U);
    const Pocket& p = pockets[0];
    // The cavity spans 1 … 9 in x and y and 3 … 11 in z; its lowest layer is cut at 3.025.
    EXPECT_NEAR(p.lowest.z, 3.025F, 1e-4F);
    EXPECT_GT(p.lowest.x, 1.0F);
    EXPECT_LT(p.lowest.x, 9.0F);
    EXPECT_GT(p.lowest.y, 1.0F);
    EXPECT_LT(p.lowest.y, 9.0F);
    EXPECT_NEAR(p.box_min.z, 3.0F, 1e-4F);
    EXPECT_NEAR(p.box_max.x, 9.0F, 1e-4F);
    EXPECT_NEAR(p.box_max.y, 9.0F, 1e-4F);
    EXPECT_NEAR(p.box_max.z, 11.0F, 1e-4F);
}

TEST(TrapScan, PocketsReadMidStackAreNotCountedTwice) {
    const Mesh tube = join(box(0, 0, 0, 10, 10, 10), cavity(3, 3, 0, 7, 7, 10));
    const std::vector<Layer> layers = sliced(tube);
    ASSERT_EQ(layers.size(), 200U);
    const auto [lo, hi] = bounds(tube);
    TrapScan s = TrapScan::around(lo, hi, H);
    for (std::size_t i = 0; i < 100; ++i) s.push(layers[i]);
    // The bore still open at the last layer pushed is reported as far as it goes.
    ASSERT_EQ(s.pockets().size(), 1U);
    EXPECT_NEAR(s.pockets()[0].volume_mm3, 80.0F, 0.01F);
    EXPECT_NEAR(s.pockets()[0].box_max.z, 5.0F, 1e-4F);
    for (std::size_t i = 100; i < layers.size(); ++i) s.push(layers[i]);
    ASSERT_EQ(s.pockets().size(), 1U);
    EXPECT_NEAR(s.pockets()[0].volume_mm3, 160.0F, 0.01F);
    // Layers of nothing end it; it stays reported once.
    s.push(Layer{});
    s.push(Layer{});
    ASSERT_EQ(s.pockets().size(), 1U);
    EXPECT_NEAR(s.pockets()[0].volume_mm3, 160.0F, 0.01F);
}

TEST(TrapScan, HoleReachingTheGridsEdgeIsNotAPocket) {
    const Mesh tube = join(box(0, 0, 0, 10, 10, 10), cavity(3, 3, 0, 7, 7, 10));
    const std::vector<Layer> layers = sliced(tube);
    // The grid ends at x = 5, halfway through the bore: the bore reaches its outer cells.
    EXPECT_TRUE(scan(TrapScan(-4, -4, 0.1F, 54, 108, H), layers).empty());
    EXPECT_EQ(scan(TrapScan(-4, -4, 0.1F, 108, 108, H), layers).size(), 1U);
}

TEST(TrapScan, VolumeUsesTheCellSizeAndLayerHeightGiven) {
    const Mesh tube = join(box(0, 0, 0, 10, 10, 10), cavity(3, 3, 0, 7, 7, 10));
    const std::vector<Layer> layers = sliced(tube);
    // 0.2 mm cells: 20 × 20 cells of 0.04 mm² a layer; a layer height of 0.1 doubles the volume.
    const auto pockets = scan(TrapScan(-2, -2, 0.2F, 54, 54, 0.1F), layers);
    ASSERT_EQ(pockets.size(), 1U);
    EXPECT_NEAR(pockets[0].volume_mm3, 320.0F, 0.01F);
    EXPECT_NEAR(pockets[0].box_max.z - pockets[0].box_min.z, 10.0F - H + 0.1F, 1e-4F);
}

TEST(TrapScan, GridWithoutCellsFindsNothing) {
    const Mesh mesh = hollow_cube(2);
    const std::vector<Layer> layers = sliced(mesh);
    for (const TrapScan& s : {TrapScan(-4, -4, 0.1F, 0, 108, H), TrapScan(-4, -4, 0.1F, 108, 0, H),
                              TrapScan(-4, -4, 0.0F, 108, 108, H), TrapScan(-4, -4, -0.1F, 108, 108, H),
                              TrapScan(-4, -4, std::numeric_limits<float>::quiet_NaN(), 108, 108, H),
                              TrapScan(-4, -4, std::numeric_limits<float>::infinity(), 108, 108, H)}) {
        EXPECT_TRUE(scan(s, layers).empty());
    }
}

TEST(TrapScan, CallersGridHasAMarginOfFourCells) {
    const TrapScan s = TrapScan::around({0, -2.5F, 0}, {10, 7.5F, 5}, H);
    EXPECT_EQ(s.x0(), -4);
    EXPECT_EQ(s.width(), 108U);
    EXPECT_EQ(s.y0(), -29);
    EXPECT_EQ(s.height(), 108U);
    EXPECT_EQ(s.cell_mm(), 0.1F);

    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    const TrapScan far = TrapScan::around({0, -1e12F, 0}, {1e9F, 1e12F, 0}, H);
    EXPECT_EQ(far.width(), static_cast<std::uint32_t>(most));
    EXPECT_EQ(far.y0(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(far.height(), static_cast<std::uint32_t>(most));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TrapScan none = TrapScan::around({nan, nan, 0}, {nan, nan, 0}, H);
    EXPECT_EQ(none.x0(), 0);
    EXPECT_EQ(none.width(), 0U);
    // Bounds the wrong way round give no cells either.
    EXPECT_EQ(TrapScan::around({10, 0, 0}, {0, 10, 0}, H).width(), 0U);
}

// A faceted sphere of about a thousand triangles with a smaller one turned inward
// inside it, lifted 2 mm.
TEST(TrapScan, SphereInSphereHoldsTheInnerVolume) {
    const Mesh inner = supports_test::sphere({0, 0, 7}, 4.0F, 20, 26);
    const Mesh mesh = join(supports_test::sphere({0, 0, 7}, 5.0F, 20, 26), inward(inner));
    const auto pockets = scan(mesh, sliced(mesh));
    ASSERT_EQ(pockets.size(), 1U);
    const double expected = supports_test::enclosed_volume(inner);
    EXPECT_NEAR(pockets[0].volume_mm3, expected, 0.03 * expected);
    // The inner sphere's bottom is at z = 3; its lowest layer is cut at 3.025, where
    // its section is about 0.6 mm across.
    EXPECT_NEAR(pockets[0].lowest.z, 3.025F, 1e-4F);
    EXPECT_LT(std::hypot(pockets[0].lowest.x, pockets[0].lowest.y), 0.5F);
    EXPECT_NEAR(pockets[0].box_min.z, 3.0F, 1e-4F);
    EXPECT_NEAR(pockets[0].box_max.z, 11.0F, H + 1e-4F);
}

}  // namespace
