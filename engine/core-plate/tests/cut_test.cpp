#include "core_plate/cut.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core_plate/cups.hpp"
#include "orient_meshes.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_plate::cups::CupWalk;
using core_plate::cups::Path;
using core_plate::cups::Piece;
using core_plate::cut::Measures;
using core_plate::cut::OrientPart;
using core_plate::error::PlateError;
using core_plate_test::box;
using core_plate_test::cube;
using core_plate_test::inverted;
using core_plate_test::shared;

constexpr Vec3 DOWN{0.0F, 0.0F, -1.0F};
constexpr Vec3 UP{0.0F, 0.0F, 1.0F};

Mesh joined(std::initializer_list<Mesh> parts) {
    Mesh m;
    for (const Mesh& p : parts) m.append(p);
    return m;
}

// A square frame standing from z0 to z1: outer square [0, 20]², a 10 × 10 hole through
// [5, 15]², made of four overlapping wall boxes that the section merges into one ring.
Mesh frame(float z0, float z1) {
    return joined({box({0, 0, z0}, {20, 5, z1}), box({0, 15, z0}, {20, 20, z1}), box({0, 0, z0}, {5, 20, z1}),
                   box({15, 0, z0}, {20, 20, z1})});
}

// An open-topped container 20 mm tall: a 4 mm floor under the frame's walls.
Mesh container() { return joined({frame(0, 20), box({0, 0, 0}, {20, 20, 4})}); }

OrientPart part_of(const Mesh& m) { return OrientPart{.mesh = shared(m), .vents = {}, .shell = {}, .extra = {}}; }

Measures measure(const OrientPart& part, Vec3 dir, std::uint64_t count, bool seated, float cup_min) {
    const auto r = core_plate::cut::cut(part, dir, count, seated, cup_min);
    EXPECT_TRUE(r.has_value()) << (r ? std::string{} : r.error().debug());
    return r.value_or(Measures{});
}

// The pull of a square of side a by the peel-force formula, worked out independently.
double square_pull(double a) {
    const double area = a * a;
    const double polar = area * (a * a + a * a) / 12.0;
    const double eight_pi_squared = 8.0 * std::numbers::pi * std::numbers::pi;
    return area * (0.00195 + 2.847e-4 * std::sqrt(area * area * area / (eight_pi_squared * polar)));
}

// ---- heights ----

TEST(CutHeights, BaseHeightsCountAndShellRule) {
    struct Case {
        const char* name;
        float zmin, zmax;
        std::uint64_t count;
        bool shell;
        std::size_t expected;
    };
    const Case cases[] = {
        {"shell 300 mm capped at 128", 0.0F, 300.0F, 10, true, 128},
        {"no shell keeps the count", 0.0F, 300.0F, 10, false, 10},
        {"shell rule never lowers the count", 0.0F, 300.0F, 200, true, 200},
        {"shell 5.5 mm: one per started mm", 2.0F, 7.5F, 3, true, 6},
        {"shell shorter than the count", 0.0F, 5.5F, 24, true, 24},
        {"count 0 gives one", 0.0F, 20.0F, 0, false, 1},
    };
    for (const Case& c : cases) {
        const auto h = core_plate::cut::base_heights(c.zmin, c.zmax, c.count, c.shell);
        EXPECT_EQ(h.size(), c.expected) << c.name;
        for (std::size_t i = 0; i < h.size(); ++i) {
            EXPECT_GT(h[i], c.zmin) << c.name;
            EXPECT_LT(h[i], c.zmax) << c.name;
            if (i > 0) {
                EXPECT_LT(h[i - 1], h[i]) << c.name;
            }
        }
    }
    EXPECT_EQ(core_plate::cut::base_heights(0.0F, 20.0F, 10, false),
              (std::vector<float>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19}));
    EXPECT_EQ(core_plate::cut::base_heights(-4.0F, 20.0F, 0, false), std::vector<float>{8.0F});
    // 300 mm in 128 bands: the first middle at 300 / 256 above the bottom.
    EXPECT_EQ(core_plate::cut::base_heights(2.0F, 302.0F, 10, true).front(), 2.0F + 1.171875F);
}

TEST(CutHeights, VentHeightsPerMergedBand) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> bodies;  // z ranges of drain boxes, in mesh order
        float zmin, zmax;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"0.2 mm body: one", {{10.0F, 10.2F}}, 0.0F, 100.0F, {10.1F}},
        {"3 mm body: six", {{10, 13}}, 0.0F, 100.0F, {10.25F, 10.75F, 11.25F, 11.75F, 12.25F, 12.75F}},
        {"overlapping bodies merge", {{11.5F, 13}, {10, 12}}, 0.0F, 100.0F,
         {10.25F, 10.75F, 11.25F, 11.75F, 12.25F, 12.75F}},
        {"touching bodies merge", {{10, 11}, {11, 13}}, 0.0F, 100.0F,
         {10.25F, 10.75F, 11.25F, 11.75F, 12.25F, 12.75F}},
        {"separate bodies, in height order", {{20, 21}, {10, 11}}, 0.0F, 100.0F, {10.25F, 10.75F, 20.25F, 20.75F}},
        {"beyond both ends dropped", {{-5, 15}}, 0.0F, 10.0F,
         {0.625F, 1.875F, 3.125F, 4.375F, 5.625F, 6.875F, 8.125F, 9.375F}},
        {"a height on the bottom is dropped", {{-0.25F, 0.25F}}, 0.0F, 10.0F, {}},
        {"a height on the top is dropped", {{9.75F, 10.25F}}, 0.0F, 10.0F, {}},
    };
    for (const Case& c : cases) {
        Mesh extra;
        for (auto [lo, hi] : c.bodies) extra.append(inverted(box({0, 0, lo}, {1, 1, hi})));
        EXPECT_EQ(core_plate::cut::vent_heights(extra, c.zmin, c.zmax), c.expected) << c.name;
    }

    // A 20 mm body gets the cap of sixteen.
    const auto twenty = core_plate::cut::vent_heights(inverted(box({0, 0, 10}, {1, 1, 30})), 0.0F, 100.0F);
    ASSERT_EQ(twenty.size(), 16U);
    EXPECT_EQ(twenty.front(), 10.625F);
    EXPECT_EQ(twenty.back(), 29.375F);

    // Triangles naming a missing vertex give no band.
    Mesh bad;
    bad.positions = {{0, 0, 10}, {1, 0, 10}, {0, 1, 13}};
    bad.triangles = {{0, 1, 3}, {3, 0, 1}};
    EXPECT_TRUE(core_plate::cut::vent_heights(bad, 0.0F, 100.0F).empty());
    bad.triangles.push_back({0, 1, 2});
    EXPECT_EQ(core_plate::cut::vent_heights(bad, 0.0F, 100.0F).size(), 6U);
}

// ---- measures of whole parts ----

TEST(Cut, CubePeakAreaAndPull) {
    const Measures m = measure(part_of(cube(20.0F)), DOWN, 5, true, 25.0F);
    EXPECT_FLOAT_EQ(m.peak_area, 400.0F);
    EXPECT_FLOAT_EQ(m.peak_pull, static_cast<float>(square_pull(20.0)));
    EXPECT_EQ(m.cup_area, 0.0F);
    // A translated and tilted cube gives the same section (lying on a face either way).
    const Measures side = measure(part_of(core_plate_test::moved(cube(20.0F), {100, -40, 7})), {1, 0, 0}, 5, true,
                                  25.0F);
    EXPECT_FLOAT_EQ(side.peak_area, 400.0F);
    EXPECT_FLOAT_EQ(side.peak_pull, m.peak_pull);
}

TEST(Cut, DownDirectionTurnsThePart) {
    // Upright (-z, any length) the container's opening is closed by its floor; upside
    // down (+z) the opening faces the plate and is a cup only when seated.
    struct Case {
        const char* name;
        Vec3 dir;
        bool seated;
        float cup;
    };
    const Case cases[] = {
        {"down, held", DOWN, false, 100.0F},
        {"down scaled, held", {0, 0, -7}, false, 100.0F},
        {"up, held", UP, false, 0.0F},
        {"up, seated", UP, true, 100.0F},
    };
    const OrientPart part = part_of(container());
    for (const Case& c : cases) {
        const Measures m = measure(part, c.dir, 10, c.seated, 25.0F);
        EXPECT_FLOAT_EQ(m.peak_area, 400.0F) << c.name;
        EXPECT_FLOAT_EQ(m.cup_area, c.cup) << c.name;
    }
}

TEST(Cut, CupsOfOpenAndClosedHoles) {
    struct Case {
        const char* name;
        Mesh mesh;
        bool seated;
        float cup_min;
        float peak_area;
        float cup;
    };
    // A closed cavity 10 × 10 from z = 4 to 16 in a 20 mm box (cut at 1, 3, ..., 19).
    const Mesh cavity_box = joined({cube(20.0F), inverted(box({5, 5, 4}, {15, 15, 16}))});
    // A cavity 4 × 4 from z = 2 to 10 widening to 10 × 10 up to z = 18, in a 30 × 30 × 20 block.
    const Mesh stepped = joined({box({0, 0, 0}, {30, 30, 20}), inverted(box({13, 13, 2}, {17, 17, 10})),
                                 inverted(box({10, 10, 10}, {20, 20, 18}))});
    const std::vector<Case> cases = {
        {"tube seated", frame(0, 20), true, 25.0F, 300.0F, 100.0F},
        {"tube held", frame(0, 20), false, 25.0F, 300.0F, 0.0F},
        {"closed box, held", cavity_box, false, 25.0F, 400.0F, 100.0F},
        {"closed box, seated", cavity_box, true, 25.0F, 400.0F, 100.0F},
        {"closed box, threshold above the cavity", cavity_box, true, 100.5F, 400.0F, 0.0F},
        {"closed box, threshold equal to the cavity", cavity_box, true, 100.0F, 400.0F, 100.0F},
        {"narrow cup carries to the wide hole", stepped, false, 25.0F, 900.0F, 100.0F},
        {"wide hole below the threshold too", stepped, false, 101.0F, 900.0F, 0.0F},
    };
    for (const Case& c : cases) {
        const Measures m = measure(part_of(c.mesh), DOWN, 10, c.seated, c.cup_min);
        EXPECT_FLOAT_EQ(m.peak_area, c.peak_area) << c.name;
        EXPECT_FLOAT_EQ(m.cup_area, c.cup) << c.name;
    }
}

TEST(Cut, ShellAndDrainBodies) {
    // The shell is cut in place of the mesh.
    OrientPart part = part_of(cube(20.0F));
    part.shell = shared(box({5, 5, 0}, {15, 15, 10}));
    EXPECT_FLOAT_EQ(measure(part, DOWN, 4, true, 25.0F).peak_area, 100.0F);

    // A drain body through the whole cube removes its 6 × 6 section from every layer,
    // whether given once or eight times over.
    const Mesh body = inverted(box({2, 3, -1}, {8, 9, 21}));
    Mesh eightfold_body;
    for (int i = 0; i < 8; ++i) eightfold_body.append(body);
    const Mesh& eightfold = eightfold_body;
    for (const Mesh* extra : {&body, &eightfold}) {
        OrientPart drained = part_of(cube(20.0F));
        drained.extra = shared(*extra);
        const Measures m = measure(drained, DOWN, 4, false, 25.0F);
        EXPECT_FLOAT_EQ(m.peak_area, 364.0F);
        EXPECT_FLOAT_EQ(m.cup_area, 0.0F);  // open at both ends, not seated
    }
}

TEST(Cut, FlatEmptyAndUnsliceableParts) {
    Mesh flat_z;
    flat_z.positions = {{0, 0, 5}, {10, 0, 5}, {10, 10, 5}, {0, 10, 5}};
    flat_z.triangles = {{0, 1, 2}, {0, 2, 3}};
    Mesh flat_y;
    flat_y.positions = {{0, 3, 0}, {10, 3, 0}, {10, 3, 10}, {0, 3, 10}};
    flat_y.triangles = {{0, 1, 2}, {0, 2, 3}};
    EXPECT_EQ(measure(part_of(flat_z), DOWN, 10, true, 0.0F), Measures{});
    EXPECT_EQ(measure(part_of(flat_y), {0, 1, 0}, 10, true, 0.0F), Measures{});

    const auto empty = core_plate::cut::cut(part_of(Mesh{}), DOWN, 10, true, 25.0F);
    ASSERT_FALSE(empty.has_value());
    EXPECT_NE(empty.error().get<PlateError::NothingToOrient>(), nullptr);

    OrientPart empty_shell = part_of(cube(20.0F));
    empty_shell.shell = shared(Mesh{});
    const auto no_shell = core_plate::cut::cut(empty_shell, DOWN, 10, true, 25.0F);
    ASSERT_FALSE(no_shell.has_value());
    EXPECT_NE(no_shell.error().get<PlateError::NothingToOrient>(), nullptr);

    // Points with height but no faces: the slicer refuses and its error is carried.
    Mesh points;
    points.positions = {{0, 0, 0}, {0, 0, 10}};
    const auto refused = core_plate::cut::cut(part_of(points), DOWN, 10, true, 25.0F);
    ASSERT_FALSE(refused.has_value());
    const auto* slice = refused.error().get<PlateError::Slice>();
    ASSERT_NE(slice, nullptr);
    EXPECT_TRUE(std::holds_alternative<core_slicer::error::SliceError::EmptyMesh>(slice->source.variant()));
}

// ---- the cup walk on hand-made layers ----

// A square ring, counter-clockwise as an outline or clockwise as a hole.
Path square(float x0, float y0, float x1, float y1, bool hole) {
    if (hole) return Path{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    return Path{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}
// The 20 mm square, solid or with a centred square hole of the given half side.
Piece solid() { return {square(0, 0, 20, 20, false)}; }
Piece holed(float half) {
    return {square(0, 0, 20, 20, false), square(10 - half, 10 - half, 10 + half, 10 + half, true)};
}

TEST(CupWalk, FollowsHolesUpward) {
    struct Case {
        const char* name;
        bool seated;
        std::vector<std::vector<Piece>> layers;
        float cup;
    };
    const std::vector<Case> cases = {
        {"seated first-layer hole", true, {{holed(3)}}, 36.0F},
        {"held first-layer hole", false, {{holed(3)}}, 0.0F},
        {"hole over solid", false, {{solid()}, {holed(3)}}, 36.0F},
        {"hole over a hole that is no cup", false, {{holed(1)}, {holed(3)}}, 0.0F},
        {"small cup carries the walk", true, {{holed(1)}, {holed(3)}}, 36.0F},
        {"small cup carries through small cups", true, {{holed(1)}, {holed(1)}, {holed(3)}}, 36.0F},
        {"a layer without the hole ends the walk", true, {{holed(1)}, {}, {holed(3)}}, 0.0F},
        {"hole over empty space", false, {{}, {holed(3)}}, 0.0F},
        {"largest counted cup", false, {{solid()}, {holed(4)}, {holed(3)}}, 64.0F},
        {"hole over another piece's solid", false,
         {{Piece{square(40, 0, 50, 10, false)}, Piece{square(5, 5, 15, 15, false)}}, {holed(3)}}, 36.0F},
    };
    for (const Case& c : cases) {
        CupWalk walk(c.seated, 25.0F);
        for (const auto& layer : c.layers) walk.step(layer);
        EXPECT_FLOAT_EQ(walk.cup_area(), c.cup) << c.name;
    }
}

TEST(CupWalk, InnerPointOfConcaveAndDegenerateRings) {
    // A U whose vertex mean (3, 3.5) falls in its notch: the first midpoint of vertices
    // i and i + 2 inside it is that of vertices 1 and 3, (5, 3).
    const Path u{{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}};
    EXPECT_FALSE(core_plate::cups::inside(u, 3.0, 3.5));
    const auto p = core_plate::cups::inner_point(u);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, 5.0);
    EXPECT_EQ(p->y, 3.0);
    EXPECT_FLOAT_EQ(core_plate::cups::ring_area(u), 28.0F);

    const auto sq = core_plate::cups::inner_point(square(0, 0, 4, 2, true));
    ASSERT_TRUE(sq.has_value());
    EXPECT_EQ(sq->x, 2.0);
    EXPECT_EQ(sq->y, 1.0);

    EXPECT_FALSE(core_plate::cups::inner_point(Path{{0, 0}, {1, 1}}).has_value());
    EXPECT_FALSE(core_plate::cups::inner_point(Path{{5, 5}, {6, 6}, {7, 7}}).has_value());
}

}  // namespace
