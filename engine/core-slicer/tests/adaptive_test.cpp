/*
 * Checks how a mesh is divided into layers of varying thickness: steep parts get thick layers,
 * shallow slopes thin ones, and flat ledges get a boundary of their own. Helpers build meshes
 * whose slopes and ledges are known by hand, plan_of runs the planner on them, and
 * expect_boundaries compares the result with stacks written out as numbers. The passes for the
 * steepest lean per slot and for the flat heights are also called directly. The last tests read
 * and write the optional settings as JSON, from text and from a parsed tree, which have to agree.
 */
#include "core_slicer/adaptive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/testing.hpp"

namespace {

using core_geometry::mesh::Mesh;
using core_slicer::adaptive::AdaptiveSettings;
using core_slicer::adaptive::flat_heights;
using core_slicer::adaptive::from_json;
using core_slicer::adaptive::from_json_value;
using core_slicer::adaptive::plan_under;
using core_slicer::adaptive::steepest_lean;
using core_slicer::adaptive::to_json;
using core_slicer::adaptive::to_json_value;
using core_slicer::error::SliceError;
using core_slicer::plan::LayerPlan;
using ::testing::StartsWith;

// NaN stands for "no cut height" when passed as the limit. The same constant also serves as a NaN
// setting in the tests that put one into the cusp or the thinnest layer.
constexpr float NO_LIMIT = std::numeric_limits<float>::quiet_NaN();

// An axis-aligned box (12 triangles): vertical walls, a flat bottom and top.
void add_box(Mesh& m, float x0, float y0, float z0, float x1, float y1, float z1) {
    // Taken before the insert, so that the face indices are offset to this box's own corners.
    // Several boxes can then share one mesh, as the ledge tests need.
    const auto b = static_cast<std::uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                                           {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}});
    // Corner i + 4 lies right above corner i. The faces run counter-clockwise seen from outside,
    // so their normals point outward: {0, 2, 1} at the bottom faces down.
    const std::uint32_t faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (const auto& f : faces) m.triangles.push_back({b + f[0], b + f[1], b + f[2]});
}

Mesh box(float x0, float y0, float z0, float x1, float y1, float z1) {
    Mesh m;
    add_box(m, x0, y0, z0, x1, y1, z1);
    return m;
}

// A 2 x 2 block of vertical walls from 0 to 2 with a square pyramid on top whose faces
// slope at 45 degrees up to the apex at 3.
Mesh house() {
    Mesh m;
    m.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 2},
                   {1, -1, 2},  {1, 1, 2},  {-1, 1, 2}, {0, 0, 3}};
    m.triangles = {{0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5}, {2, 3, 7},
                   {2, 7, 6}, {3, 0, 4}, {3, 4, 7}, {4, 5, 8}, {5, 6, 8}, {6, 7, 8}, {7, 4, 8}};
    return m;
}

// A UV sphere: every lean from 0 to nearly 1, and enough triangles to split the fold.
Mesh sphere(float radius, float cz, int around, int up) {
    Mesh m;
    // Rows run from the bottom pole (j = 0, z = cz - radius) to the top one. A pole is a whole row
    // of `around` vertices at practically one point, so one of the two triangles per cell there
    // has next to no area.
    for (int j = 0; j <= up; ++j) {
        const double phi = std::numbers::pi * j / up;
        for (int i = 0; i < around; ++i) {
            const double theta = 2.0 * std::numbers::pi * i / around;
            m.positions.push_back({static_cast<float>(radius * std::sin(phi) * std::cos(theta)),
                                   static_cast<float>(radius * std::sin(phi) * std::sin(theta)),
                                   static_cast<float>(cz - radius * std::cos(phi))});
        }
    }
    // The modulo joins the last column back to the first: with around = 160, column 160 is column
    // 0. The seam is closed without doubled vertices.
    auto at = [around](int i, int j) { return static_cast<std::uint32_t>(j * around + (i % around)); };
    for (int j = 0; j < up; ++j) {
        for (int i = 0; i < around; ++i) {
            m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
}

// A lone triangle at height z rising by `rise` across its unit leg in y: its lean is
// 1 / sqrt(1 + rise^2).
void add_tilted(Mesh& m, float z, float rise) {
    // The edges (1, 0, 0) and (0, 1, rise) have the normal (0, -rise, 1), and the lean is its z
    // part after scaling to unit length. A rise of 0 gives 1 (flat), and a large rise comes close
    // to 0 (a wall).
    const auto b = static_cast<std::uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), {{0, 0, z}, {1, 0, z}, {0, 1, z + rise}});
    m.triangles.push_back({b, b + 1, b + 2});
}

LayerPlan plan_of(const Mesh& m, AdaptiveSettings s, float limit = NO_LIMIT) {
    auto plan = plan_under(m, s, limit);
    // The message is streamed only when the check fails, so error() is not touched on a plan that
    // holds a value. After a failure the caller gets an empty plan and its own comparisons go on
    // from there.
    EXPECT_TRUE(plan.has_value()) << plan.error().message();
    return plan.value_or(LayerPlan{});
}

// Boundaries from `start` in `count` steps of `step`.
void append_steps(std::vector<double>& out, double start, double step, int count) {
    // `start` itself is not added, so the caller puts it in first. Each value is worked out from
    // `start` rather than from the one before, which keeps rounding from building up over long
    // stacks.
    for (int i = 1; i <= count; ++i) out.push_back(start + step * i);
}

void expect_boundaries(const LayerPlan& plan, const std::vector<double>& expected) {
    // Ends this helper, not the calling test, when the counts differ; the loop below would
    // otherwise index past the shorter list.
    ASSERT_EQ(plan.boundaries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The tolerance covers float against double rounding. It is far below 0.025, the finest
        // unit compared through this helper, so a boundary one unit off cannot pass.
        EXPECT_NEAR(plan.boundaries[i], expected[i], 2e-5) << "boundary " << i;
    }
}

// Walls have a lean of 0, so even a cusp of 0.001 does not thin the layers, and the flat bottom
// and top must not count as slopes. The stack may end above the model (1.1), while `top` keeps the
// model's own 1.03.
TEST(AdaptivePlan, VerticalWallsGiveTheThickestLayerWhateverTheCusp) {
    const Mesh m = box(0, 0, 0, 4, 4, 1.03F);
    std::vector<double> expected{0.0};
    append_steps(expected, 0.0, 0.1, 11);  // 0.1 .. 1.1: the last boundary overshoots the top
    for (const float cusp : {0.001F, 0.05F, 10.0F}) {
        SCOPED_TRACE(cusp);
        const LayerPlan plan = plan_of(m, {.cusp_mm = cusp, .min_height_mm = 0.025F, .max_height_mm = 0.1F});
        expect_boundaries(plan, expected);
        EXPECT_EQ(plan.top, 1.03F);
    }
}

// At 45 degrees the lean is 0.7071, so a cusp of 0.05 allows 0.05 / 0.7071 = 0.0707 mm. That holds
// two whole units of 0.025, hence layers of 0.05; rounding up to three units would exceed the
// cusp.
TEST(AdaptivePlan, FortyFiveDegreeSlopeTakesTwoUnits) {
    const LayerPlan plan = plan_of(house(), {.cusp_mm = 0.05F, .min_height_mm = 0.025F, .max_height_mm = 0.1F});
    std::vector<double> expected{0.0};
    append_steps(expected, 0.0, 0.1, 20);   // walls only: 0.1 up to 2.0
    append_steps(expected, 2.0, 0.05, 20);  // the roof: 0.05 up to 3.0
    expect_boundaries(plan, expected);
    EXPECT_EQ(plan.top, 3.0F);
}

// From the boundary at 3.0 the unit of 0.05 decides. A ledge at 3.07 is 0.07 ahead, so a shortened
// layer ends on it; one at 3.03 is only 0.03 ahead, and landing there would need a layer thinner
// than the thinnest allowed.
TEST(AdaptivePlan, LandsOnALedgeOneUnitOrMoreAhead) {
    const AdaptiveSettings s{.cusp_mm = 0.05F, .min_height_mm = 0.05F, .max_height_mm = 0.1F};
    {
        SCOPED_TRACE("ledge at 3.07");
        Mesh m = box(0, 0, 0, 4, 4, 3.07F);
        add_box(m, 1, 1, 3.07F, 3, 3, 4.0F);
        std::vector<double> expected{0.0};
        append_steps(expected, 0.0, 0.1, 30);  // up to 3.0
        expected.push_back(3.07);              // the ledge, then units counted from it
        append_steps(expected, 3.07, 0.1, 10);
        expect_boundaries(plan_of(m, s), expected);
    }
    {
        SCOPED_TRACE("ledge at 3.03");
        Mesh m = box(0, 0, 0, 4, 4, 3.03F);
        add_box(m, 1, 1, 3.03F, 3, 3, 4.0F);
        std::vector<double> expected{0.0};
        append_steps(expected, 0.0, 0.1, 40);  // 3.0, then 3.1: the ledge is stepped over
        expect_boundaries(plan_of(m, s), expected);
    }
}

// 0.049 / 0.025 = 1.96 holds one whole unit, so the layers are 0.025 thick and not 0.049. The cusp
// of 1 is too large to be what limits them.
TEST(AdaptivePlan, OneUnitWhenTheRangeHoldsLessThanTwo) {
    const LayerPlan plan =
        plan_of(box(0, 0, 0, 1, 1, 0.1F), {.cusp_mm = 1, .min_height_mm = 0.025F, .max_height_mm = 0.049F});
    std::vector<double> expected{0.0};
    append_steps(expected, 0.0, 0.025, 4);
    expect_boundaries(plan, expected);
}

TEST(AdaptivePlan, RangeFromThePlateOrBottomUpToTheLimit) {
    const AdaptiveSettings s{.cusp_mm = 0.05F, .min_height_mm = 0.05F, .max_height_mm = 0.1F};
    // Partly under the plate: cut from z = 0.
    const LayerPlan sunk = plan_of(box(0, 0, -1, 1, 1, 0.3F), s);
    expect_boundaries(sunk, {0.0, 0.1, 0.2, 0.3});
    // Standing above the plate and cut at the limit: the stack still starts on the
    // plate, its layers under the model empty and of the thickest height.
    const LayerPlan capped = plan_of(box(0, 0, 0.5F, 1, 1, 2), s, 0.75F);
    expect_boundaries(capped, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8});
    // `top` is the lower of the model's top (2) and the limit (0.75). The last boundary still
    // overshoots it, at 0.8.
    EXPECT_EQ(capped.top, 0.75F);
    // A bottom at or above the limit is no error: only the empty layers under it.
    const LayerPlan none = plan_of(box(0, 0, 0.5F, 1, 1, 2), s, 0.5F);
    expect_boundaries(none, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5});
    EXPECT_EQ(none.top, 0.5F);
}

// The early cases carry several faults at once, and the expected message shows which check comes
// first: the thinnest layer, then the order of the range, then the cusp, and the mesh after the
// settings. The first case, for instance, also has a reversed range, a zero cusp and an empty
// mesh.
TEST(AdaptivePlan, RefusesSettingsAndMeshesInCheckOrder) {
    const Mesh cube = box(0, 0, 0, 1, 1, 1);
    struct Case {
        const char* name;
        AdaptiveSettings settings;
        Mesh mesh;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"thinnest 0", {.cusp_mm = 0, .min_height_mm = 0, .max_height_mm = -1}, Mesh{},
         "layer height must be greater than zero, got 0"},
        {"thinnest NaN", {.cusp_mm = 0.05F, .min_height_mm = NO_LIMIT, .max_height_mm = 0.1F}, cube,
         "layer height must be greater than zero, got NaN"},
        {"upside down before the cusp", {.cusp_mm = 0, .min_height_mm = 0.2F, .max_height_mm = 0.1F}, Mesh{},
         "the layer range runs from 0.2 mm down to 0.1 mm"},
        {"cusp 0", {.cusp_mm = 0, .min_height_mm = 0.025F, .max_height_mm = 0.1F}, Mesh{},
         "the cusp target must be greater than zero, got 0"},
        {"no triangles", {.cusp_mm = 0.05F, .min_height_mm = 0.025F, .max_height_mm = 0.1F},
         Mesh{.positions = {{0, 0, 1}}, .triangles = {}}, "mesh has no triangles"},
        {"under the plate", {.cusp_mm = 0.05F, .min_height_mm = 0.025F, .max_height_mm = 0.1F},
         box(0, 0, -3, 1, 1, -1.5F), "the model stands wholly under the plate, its top at -1.5 mm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = plan_under(c.mesh, c.settings, NO_LIMIT);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().message(), c.message);
    }
}

TEST(AdaptivePlan, TinyThinnestLayerIsRefusedBeforeAllocating) {
    // 10 mm in slots of 1e-6 mm would be ten million slots.
    auto plan = plan_under(box(0, 0, 0, 1, 1, 10), {.cusp_mm = 0.05F, .min_height_mm = 1e-6F, .max_height_mm = 0.1F},
                           NO_LIMIT);
    ASSERT_FALSE(plan.has_value());
    // get() yields a null pointer when the error is of another kind, so this also checks that the
    // refusal is about the number of layers.
    const auto* too_many = plan.error().get<SliceError::TooManyLayers>();
    ASSERT_NE(too_many, nullptr) << plan.error().debug();
    EXPECT_GT(too_many->layers, core_slicer::error::MAX_LAYERS);
    EXPECT_EQ(too_many->layer_height_mm, 1e-6F);

    // Just inside the bound it plans; a thickest layer far above the thinnest does not
    // make the stepping walk unit by unit.
    auto fine = plan_under(box(0, 0, 0, 1, 1, 1), {.cusp_mm = 1, .min_height_mm = 1e-6F, .max_height_mm = 1e30F},
                           NO_LIMIT);
    ASSERT_TRUE(fine.has_value()) << fine.error().message();
    ASSERT_EQ(fine->boundaries.size(), 2U);
    EXPECT_GE(fine->boundaries[1], 1.0F);
}

// NaN is refused for the thinnest layer alone. In the other two settings it passes the checks and
// takes one bound away or falls back to single units: over 0.2 mm that gives two layers of 0.1 or
// four of 0.05.
TEST(AdaptivePlan, NanSettingsBeyondTheThinnestLayer) {
    const Mesh m = box(0, 0, 0, 1, 1, 0.2F);
    // No cusp limit: as thick as allowed.
    expect_boundaries(plan_of(m, {.cusp_mm = NO_LIMIT, .min_height_mm = 0.05F, .max_height_mm = 0.1F}),
                      {0.0, 0.1, 0.2});
    // No thickest layer: one unit each.
    expect_boundaries(plan_of(m, {.cusp_mm = 0.05F, .min_height_mm = 0.05F, .max_height_mm = NO_LIMIT}),
                      {0.0, 0.05, 0.1, 0.15, 0.2});
}

TEST(AdaptivePlan, SphereFollowsTheCuspAndIgnoresTheThreadCount) {
    const Mesh m = sphere(5.0F, 5.0F, 160, 120);
    const AdaptiveSettings s{.cusp_mm = 0.02F, .min_height_mm = 0.01F, .max_height_mm = 0.1F};
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return plan_of(m, s); });
    // Compared without a tolerance: splitting the triangles among threads must not change a single
    // boundary.
    EXPECT_EQ(one, many);
    const auto [lean_one, lean_many] =
        core_base::testing::in_one_and_many([&] { return steepest_lean(m, 0.0F, 0.01F, 1000); });
    EXPECT_EQ(lean_one, lean_many);

    // Thin layers near the poles, the thickest ones around the equator.
    ASSERT_GT(one.boundaries.size(), 102U);
    EXPECT_LE(one.boundaries[1] - one.boundaries[0], 0.03F);
    EXPECT_LE(one.boundaries.back() - one.boundaries[one.boundaries.size() - 2], 0.03F);
    float equator = 0.0F;
    for (std::size_t i = 0; i + 1 < one.boundaries.size(); ++i) {
        // Closed below and open above, so a boundary exactly at 5.0 still picks one layer. If none
        // matches, `equator` stays 0 and the check after the loop fails.
        if (one.boundaries[i] <= 5.0F && 5.0F < one.boundaries[i + 1]) {
            equator = one.boundaries[i + 1] - one.boundaries[i];
        }
    }
    EXPECT_NEAR(equator, 0.1F, 1e-5F);
    EXPECT_GE(one.boundaries.back(), 10.0F);
}

TEST(AdaptivePasses, LeanRaisesEverySlotTheSpanTouches) {
    Mesh m;
    add_tilted(m, 1.0F, 0.5F);   // lean 1 / sqrt(1.25), spans 1.0 .. 1.5
    add_tilted(m, -2.0F, 20.0F);  // from under the bottom to above the last slot: clamped
    const float far = 1.0F / std::sqrt(1.0F + 400.0F);
    const std::vector<float> lean = steepest_lean(m, 0.0F, 0.25F, 8);
    const float near = 1.0F / std::sqrt(1.25F);
    ASSERT_EQ(lean.size(), 8U);
    for (std::size_t s = 0; s < 8; ++s) {
        // The span 1.0 .. 1.5 in slots of 0.25 runs from slot 4 to slot 6: its end lies exactly on
        // the start of slot 6, which counts as touched. The steep triangle reaches all eight
        // slots, but its lean of about 0.05 must not replace the larger 0.894.
        const float expected = (s >= 4 && s <= 6) ? near : far;
        EXPECT_NEAR(lean[s], expected, 1e-6F) << "slot " << s;
    }
}

// The threshold lies between a lean of 0.9988 and one of 0.9992; the cosine of 2.5 degrees is
// 0.99905. A face on the flat side gives a height to land on, and one on the other side counts as
// a slope.
TEST(AdaptivePasses, FlatFacesAreWithinAboutTwoAndAHalfDegrees) {
    Mesh m;
    add_tilted(m, 1.0F, 0.0F);
    add_tilted(m, 1.00005F, 0.0F);  // one flat height with the one before
    add_tilted(m, 1.5F, 0.04F);     // lean 0.9992: flat
    add_tilted(m, 1.7F, 0.05F);     // lean 0.9988: slopes
    add_tilted(m, 0.0F, 0.0F);      // at the bottom: not between
    add_tilted(m, 2.0F, 0.0F);      // at the top: not between
    m.triangles.push_back({0, 0, 1});  // zero area: ignored
    const std::vector<float> flats = flat_heights(m, 0.0F, 2.0F);
    ASSERT_EQ(flats.size(), 2U);
    EXPECT_EQ(flats[0], 1.0F);
    // A slightly tilted flat face is placed at the mean height of its three corners, here 1.5133.
    // The pair at 1.0 and 1.00005 is reported once, at the lower height.
    EXPECT_NEAR(flats[1], (1.5F + 1.5F + 1.54F) / 3.0F, 1e-6F);

    // Slot 3 covers 1.5 .. 2.0 and so also holds the flat face at 1.5, whose lean is 0.9992. A
    // result under 0.999 shows that flat faces are left out of the lean.
    const std::vector<float> lean = steepest_lean(m, 0.0F, 0.5F, 4);
    EXPECT_GT(lean[3], 0.998F);  // the 0.05 rise at 1.7
    EXPECT_LT(lean[3], 0.999F);
}

TEST(AdaptiveJson, ReadsNullObjectAndArray) {
    const AdaptiveSettings s{.cusp_mm = 0.01F, .min_height_mm = 0.025F, .max_height_mm = 0.1F};
    auto null = from_json("null");
    ASSERT_TRUE(null.has_value());
    // Two levels: the outer value says that the text was read, the inner one whether there are
    // settings at all. "null" is a success without settings.
    EXPECT_FALSE(null->has_value());

    auto object = from_json(R"({"min_height_mm": 0.025, "extra": [1, 2], "cusp_mm": 0.01, "max_height_mm": 0.1})");
    ASSERT_TRUE(object.has_value()) << object.error().message();
    EXPECT_EQ(*object, s);
    // The array form has no names, so the order is fixed: cusp, thinnest, thickest. The object
    // form above takes its keys in any order and skips unknown ones.
    auto array = from_json("[0.01, 0.025, 0.1]");
    ASSERT_TRUE(array.has_value()) << array.error().message();
    EXPECT_EQ(*array, s);
}

TEST(AdaptiveJson, RefusesMalformedForms) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"cusp_mm": 0.01, "min_height_mm": 0.025})", "missing field `max_height_mm`"},
        {R"({"max_height_mm": 0.1})", "missing field `cusp_mm`"},
        {R"({"cusp_mm": 0.01, "cusp_mm": 0.02, "min_height_mm": 0.025, "max_height_mm": 0.1})",
         "duplicate field `cusp_mm`"},
        {"[0.01, 0.025]", "invalid length 2, expected struct AdaptiveSettings with 3 elements"},
        {"[0.01, 0.025, 0.1, 0.2]", "invalid length 4, expected struct AdaptiveSettings with 3 elements"},
        {R"("fine")", R"(invalid type: string "fine", expected struct AdaptiveSettings)"},
        {"true", "invalid type: boolean `true`, expected struct AdaptiveSettings"},
        {R"({"cusp_mm": "a", "min_height_mm": 0.025, "max_height_mm": 0.1})", "invalid type: string \"a\""},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto r = from_json(text);
        ASSERT_FALSE(r.has_value());
        // Only the start is compared, which leaves room for whatever a message adds after it.
        EXPECT_THAT(r.error().message(), StartsWith(message));
        // The same rules for a tree parsed beforehand.
        auto tree = core_base::json::parse(text);
        // Malformed settings are still valid JSON, so this parse succeeds. The tree has to keep
        // both entries of a repeated key, or the duplicate could not be reported from it.
        ASSERT_TRUE(tree.has_value());
        auto from_tree = from_json_value(*tree);
        ASSERT_FALSE(from_tree.has_value());
        EXPECT_THAT(from_tree.error().message(), StartsWith(message));
    }
}

TEST(AdaptiveJson, RoundTripsThroughTextAndTree) {
    const std::optional<AdaptiveSettings> s =
        AdaptiveSettings{.cusp_mm = 0.05F, .min_height_mm = 0.025F, .max_height_mm = 0.1F};
    const std::string text = to_json(s);
    // Fixes the key order, the compact layout and the short decimals: 0.05 is written as such and
    // not with the digits of the nearest float.
    EXPECT_EQ(text, R"({"cusp_mm":0.05,"min_height_mm":0.025,"max_height_mm":0.1})");
    EXPECT_EQ(from_json(text).value(), s);
    EXPECT_EQ(from_json_value(to_json_value(s)).value(), s);
    EXPECT_EQ(core_base::json::to_string(to_json_value(s)), text);

    const std::optional<AdaptiveSettings> none;
    EXPECT_EQ(to_json(none), "null");
    EXPECT_EQ(from_json(to_json(none)).value(), none);
    EXPECT_EQ(from_json_value(to_json_value(none)).value(), none);

    // Odd values survive too: exact f32 round trip.
    const std::optional<AdaptiveSettings> odd =
        AdaptiveSettings{.cusp_mm = 1.0F / 3.0F, .min_height_mm = 1e-7F, .max_height_mm = 12.0F};
    EXPECT_EQ(from_json(to_json(odd, core_base::json::Layout::Pretty)).value(), odd);
}

}  // namespace
