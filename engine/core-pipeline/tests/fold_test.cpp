/*
 * Checks the step that turns cut layers into run-length masks and running measures. A tolerance
 * first picks a pair of offsets by layer index and returns either the given layer itself or a new,
 * offset one; fold_group then rasterises each layer, appends its measures and returns the folded
 * masks. The measures carry the state between calls: the number of layers already in them is the
 * index of the next group's first layer, so groups must be folded in stack order into the same
 * object.
 */
#include "core_pipeline/fold.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core_base/testing.hpp"
#include "core_slicer/contour.hpp"
#include "write_testing.hpp"

namespace {

using core_pipeline::fold::Tolerance;
using core_slicer::contour::Contour;
using core_slicer::contour::Point;
using core_slicer::layer::Layer;
using printer_profiles::compensation::Compensation;

// Offsets smaller than this in magnitude count as zero when deciding whether a pair applies. It is
// far below the 1e-4 distance under which contours are copied, so an offset can be large enough to
// make a new layer and still too small to move a point.
constexpr float EPS = core_pipeline::fold::OFFSET_EPSILON;

// A 10 mm square (counter-clockwise) with a 4 mm square hole (clockwise), on both the
// main plane and one further plane.
Layer square_layer() {
    // The height is an arbitrary non-zero value, so a test can tell that an offset layer keeps it.
    Layer l;
    Contour outer{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, false};
    Contour hole{{{3, 3}, {3, 7}, {7, 7}, {7, 3}}, true};
    l.contours = {outer, hole};
    l.extra_planes = {{outer, hole}};
    l.z = 0.725F;
    return l;
}

struct Box {
    float x0, y0, x1, y1;
};

Box box_of(const Contour& c) {
    // The box starts inside out, so the first point sets all four sides. A contour without points
    // would leave it that way.
    Box b{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
          -std::numeric_limits<float>::max()};
    for (const Point& p : c.points) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

// The side of the outer square and of the hole after offsetting.
std::pair<float, float> sides(const std::vector<Contour>& contours) {
    // Only the width along x is taken, which is enough for squares. The contours are told apart by
    // their hole flag, not their order; with two of one kind the later would win, and a missing
    // one reads as 0.
    float outer = 0;
    float hole = 0;
    for (const auto& c : contours) {
        const Box b = box_of(c);
        (c.hole ? hole : outer) = b.x1 - b.x0;
    }
    return {outer, hole};
}

// Starting with both pairs off lets a test switch on just the one it is about, without the other
// pair forcing a new layer.
Compensation off() {
    Compensation c;
    c.tolerance_on = false;
    c.bottom_tolerance_on = false;
    return c;
}

TEST(Tolerance, LeavesTheLayerItselfWhenNoPairApplies) {
    const Layer layer = square_layer();
    struct Case {
        const char* what;
        Compensation c;
    };
    std::vector<Case> cases;
    {
        Compensation c = off();
        c.outer_offset_mm = 1.0F;
        c.bottom_outer_offset_mm = 1.0F;
        c.parity_offset_mm = 1.0F;
        cases.push_back({"both pairs switched off, whatever their offsets", c});
    }
    {
        Compensation c;  // both on, every offset 0
        cases.push_back({"both pairs on with zero offsets", c});
    }
    {
        Compensation c;
        c.hole_offset_mm = -1.0e-7F;
        c.outer_offset_mm = 1.0e-7F;
        c.bottom_hole_offset_mm = 1.1e-7F;
        c.parity_offset_mm = -1.19e-7F;
        cases.push_back({"every offset just below the epsilon", c});
    }
    for (const auto& [what, c] : cases) {
        const Tolerance t{2, c};
        // With two bottom layers these four indices cover both pairs on even and odd layers, so
        // the parity offset is tried with each pair as well.
        for (std::uint32_t index : {0U, 1U, 2U, 3U}) {
            const auto applied = t.applied(layer, index);
            // The result must be the caller's own layer, checked by address: equal contents would
            // also pass for a needless copy. The layer has to outlive the result in this case.
            EXPECT_FALSE(applied.owned()) << what << " at " << index;
            EXPECT_EQ(&applied.get(), &layer) << what << " at " << index;
        }
    }
}

TEST(Tolerance, AnOffsetAtTheEpsilonMakesANewLayer) {
    const Layer layer = square_layer();
    // The parity offset alone is set, on an odd index of the normal pair, so it must count by
    // itself and with either sign.
    for (float v : {EPS, -EPS}) {
        Compensation c = off();
        c.tolerance_on = true;
        c.parity_offset_mm = v;
        const auto applied = Tolerance{0, c}.applied(layer, 1);
        EXPECT_TRUE(applied.owned());
        // |d| < 1e-4 on both distances copies the contours.
        EXPECT_EQ(applied.get(), layer);
    }
}

TEST(Tolerance, ChoosesThePairByIndexAndAddsTheParityOnOddIndices) {
    const Layer layer = square_layer();
    Compensation c;
    c.bottom_outer_offset_mm = 1.0F;  // bottom: square 12, hole 4
    c.bottom_hole_offset_mm = 0.0F;
    c.outer_offset_mm = 0.5F;  // normal: square 11, hole 3
    c.hole_offset_mm = 0.5F;
    c.parity_offset_mm = 0.25F;  // odd: each distance + 0.25
    const Tolerance t{2, c};
    struct Case {
        std::uint32_t index;
        float outer;
        float hole;
    };
    // A positive distance grows the outline and shrinks the hole, on both sides at once. For index
    // 1 the outer distance is 1 + 0.25, so 10 + 2 × 1.25 = 12.5, and the hole distance is 0 +
    // 0.25, so 4 - 2 × 0.25 = 3.5. Indices 0 and 1 are below the bottom count of 2; index 2 is the
    // first to use the normal pair.
    const Case cases[] = {
        {0, 12.0F, 4.0F},  // bottom, even
        {1, 12.5F, 3.5F},  // bottom, odd: outer 1.25, hole 0.25
        {2, 11.0F, 3.0F},  // normal, even
        {3, 11.5F, 2.5F},  // normal, odd: outer 0.75, hole 0.75
        {4, 11.0F, 3.0F},
    };
    for (const auto& k : cases) {
        const auto applied = t.applied(layer, k.index);
        ASSERT_TRUE(applied.owned());
        const Layer& out = applied.get();
        EXPECT_EQ(out.z, layer.z);
        const auto [outer, hole] = sides(out.contours);
        EXPECT_NEAR(outer, k.outer, 1e-3) << "layer " << k.index;
        EXPECT_NEAR(hole, k.hole, 1e-3) << "layer " << k.index;
        ASSERT_EQ(out.extra_planes.size(), 1U);
        EXPECT_EQ(out.extra_planes[0], out.contours) << "the further plane is offset alike";
    }
}

TEST(Tolerance, AChosenPairThatIsOffGivesZeroDistancesAndNoParity) {
    const Layer layer = square_layer();
    Compensation c;
    c.tolerance_on = false;  // normal pair off ...
    c.outer_offset_mm = 2.0F;
    c.bottom_outer_offset_mm = 1.0F;  // ... while the bottom pair applies
    c.parity_offset_mm = 0.5F;
    const Tolerance t{1, c};
    const auto bottom = t.applied(layer, 0);
    EXPECT_NEAR(sides(bottom.get().contours).first, 12.0F, 1e-3);
    // The bottom pair being in use makes the tolerance as a whole active, so even these layers
    // come back as new objects. Indices 1 and 3 would show a stray parity offset as a side of 11,
    // and index 2 a stray outer offset as a side of 14.
    for (std::uint32_t index : {1U, 2U, 3U}) {
        const auto applied = t.applied(layer, index);
        EXPECT_TRUE(applied.owned());
        EXPECT_EQ(applied.get(), layer) << "layer " << index << " is copied, neither offset nor shifted by parity";
    }
}

TEST(Tolerance, TinyDistancesCopyTheContours) {
    const Layer layer = square_layer();
    Compensation c = off();
    c.tolerance_on = true;
    // These values are well above the epsilon, so the pair applies, but below the 1e-4 limit for
    // moving points. The result is therefore a new layer with equal contours.
    c.outer_offset_mm = 9.0e-5F;
    c.hole_offset_mm = -9.0e-5F;
    const auto applied = Tolerance{0, c}.applied(layer, 0);
    EXPECT_TRUE(applied.owned());
    EXPECT_EQ(applied.get(), layer);
}

TEST(Tolerance, OfTakesTheResinsBottomLayersAndCompensation) {
    printer_profiles::material::MaterialProfile resin;
    resin.bottom_layers = 7;
    resin.compensation.parity_offset_mm = 0.125F;
    const Tolerance t = Tolerance::of(resin);
    EXPECT_EQ(t.bottom_layers, 7U);
    EXPECT_EQ(t.compensation, resin.compensation);
}

TEST(ThicknessOf, IsTheStepTheLayerIsPrintedWith) {
    // Four boundaries enclose three layers. Layer 2 counts as 0.25 - 0.125 = 0.125 mm although the
    // model fills only 0.075 mm of it, and index 3, past the last layer, gives 0 instead of
    // reading beyond the boundaries.
    core_slicer::plan::LayerPlan plan;
    plan.boundaries = {0.0F, 0.05F, 0.125F, 0.25F};
    // The model ends inside the top layer; the plate still rises by its whole step.
    plan.top = 0.2F;
    EXPECT_EQ(core_pipeline::fold::thickness_of(plan, 0), 0.05F);
    // The expected value is the same float subtraction, because 0.075F need not equal it to the
    // last bit.
    EXPECT_EQ(core_pipeline::fold::thickness_of(plan, 1), 0.125F - 0.05F);
    EXPECT_EQ(core_pipeline::fold::thickness_of(plan, 2), 0.25F - 0.125F);
    EXPECT_EQ(core_pipeline::fold::thickness_of(plan, 3), 0.0F);
}

// ------------------------------------------------------------------------ fold_group

TEST(FoldGroup, FoldsAndMeasuresInStackOrderWhateverTheGrouping) {
    const write_testing::Plate plate;
    auto cut = plate.windows.cut(plate.solid, 0, 16);
    ASSERT_TRUE(cut);
    // Works on a copy of the starting measures, so the grouped run below begins from the same
    // state.
    const auto whole = [&] {
        auto measured = plate.measured;
        auto folded =
            core_pipeline::fold::fold_group(cut->layers, plate.raster, plate.windows, plate.tolerance(), measured);
        return std::pair(std::move(*folded), measured);
    };
    auto [all, all_measured] = whole();
    ASSERT_EQ(all.size(), 16U);
    EXPECT_EQ(all_measured.layers.size(), 16U);

    // In groups of 5, 5, 5, 1: the next group starts where the measures stand, so the
    // tolerance's bottom layers and the thicknesses line up the same.
    auto measured = plate.measured;
    std::vector<core_pipeline::fold::Folded> pieces;
    // The same measures object goes through all the passes. With a fresh one for each group,
    // layers 5, 10 and 15 would be taken for layer 0 and get the bottom offsets again.
    for (std::size_t g = 0; g < 16; g += 5) {
        const std::size_t n = std::min<std::size_t>(5, 16 - g);
        auto folded = core_pipeline::fold::fold_group(std::span(cut->layers).subspan(g, n), plate.raster, plate.windows,
                                                      plate.tolerance(), measured);
        ASSERT_TRUE(folded);
        ASSERT_EQ(folded->size(), n);
        for (auto& f : *folded) pieces.push_back(std::move(f));
    }
    // Exact equality is meant here: grouping only decides how much is held at once and may not
    // change a single run, clip count or measure.
    EXPECT_EQ(pieces, all);
    EXPECT_EQ(measured, all_measured);

    // The bar past the right edge is clipped on its layers, nothing else is.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].runs.width, write_testing::WIDTH);
        EXPECT_EQ(all[i].runs.height, write_testing::HEIGHT);
        if (i < 8) {
            EXPECT_GT(all[i].clip_px, 3.0F) << "layer " << i;
        } else {
            EXPECT_EQ(all[i].clip_px, 0.0F) << "layer " << i;
        }
    }
    // Bottom layers are grown by 0.75 mm, the next ones by 0.25 mm: the cube's left
    // wall (x = 4 mm) moves to x = 3.25 mm (pixel 7 full, pixel 6 half lit), then to
    // x = 3.75 mm (pixel 7 half lit, pixel 6 dark).
    for (std::size_t i : {0U, 2U}) {
        // Pixels are 0.5 mm wide, so pixel 7 spans 3.5 to 4.0 mm and pixel 6 spans 3.0 to 3.5 mm.
        // Layers 0 and 2 are bottom layers, and layer 3 is the first after them, which pins the
        // switch from both sides.
        EXPECT_EQ(write_testing::grey_at(all[i].runs, 7, 20), 255) << "layer " << i;
        EXPECT_GT(write_testing::grey_at(all[i].runs, 6, 20), 0) << "layer " << i;
        EXPECT_LT(write_testing::grey_at(all[i].runs, 6, 20), 255) << "layer " << i;
    }
    for (std::size_t i : {3U, 15U}) {
        EXPECT_GT(write_testing::grey_at(all[i].runs, 7, 20), 0) << "layer " << i;
        EXPECT_LT(write_testing::grey_at(all[i].runs, 7, 20), 255) << "layer " << i;
        EXPECT_EQ(write_testing::grey_at(all[i].runs, 6, 20), 0) << "layer " << i;
    }
}

TEST(FoldGroup, PushesEachLayerWithItsOwnThickness) {
    write_testing::Plate plate;
    // A plan whose top cuts the last layer short: it is measured whole, as printed.
    plate.windows.plan.top = plate.windows.plan.boundaries.back() - 0.02F;
    const std::size_t n = plate.layer_count();
    auto cut = plate.windows.cut(plate.solid, n - 3, n);
    ASSERT_TRUE(cut);
    // Empty layers stand in for the part below the cut. They have to be folded first, so that the
    // three real layers land on the indices n - 3 to n - 1 and get the thicknesses of the top of
    // the plan.
    std::vector<core_slicer::layer::Layer> before(n - 3, core_slicer::layer::Layer{});
    auto measured = plate.measured;
    // The layers below are empty; only the top three carry the cube.
    ASSERT_TRUE(core_pipeline::fold::fold_group(before, plate.raster, plate.windows, plate.tolerance(), measured));
    const double volume_below = measured.volume_mm3;
    auto folded =
        core_pipeline::fold::fold_group(cut->layers, plate.raster, plate.windows, plate.tolerance(), measured);
    ASSERT_TRUE(folded);
    const auto& b = plate.windows.plan.boundaries;
    // After the last push the measures hold the thickness of the top layer, which is the full step
    // between its boundaries and not the part up to the lowered top.
    EXPECT_EQ(measured.thickness_mm, b[n] - b[n - 1]);
    // The volume is rebuilt as area times thickness for each layer, in double. The comparison is
    // relative, since the running sum may round differently.
    double volume = volume_below;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t i = n - 3 + k;
        volume += static_cast<double>(measured.layers[i].area_mm2) *
                  static_cast<double>(core_pipeline::fold::thickness_of(plate.windows.plan, i));
    }
    EXPECT_NEAR(measured.volume_mm3, volume, 1e-6 * volume);
}

TEST(FoldGroup, ErasesIslandsTheMeasuresTakeOut) {
    const write_testing::Plate plate;
    const auto e = write_testing::expected_of(plate, 4);
    ASSERT_EQ(e.layers.size(), 40U);
    // The floating block starts at 1.0 mm (layer 20): that layer and the one pass
    // hanging on it are erased from what is written; the layers above stay.
    EXPECT_EQ(e.measured.islands_removed, 1U);
    ASSERT_EQ(e.measured.erased.size(), 2U);
    EXPECT_EQ(e.measured.erased[0].layer, 20U);
    EXPECT_EQ(e.measured.erased[1].layer, 21U);
    // The sample point lies inside the floating block. Layer 19 is dark because the block has not
    // started, while 20 and 21 are dark only through the erasure. Layer 22 shows that the erasure
    // stops there, and layer 30 is above the block.
    for (std::size_t i : {19U, 20U, 21U}) EXPECT_EQ(write_testing::grey_at(e.layers[i], 50, 35), 0) << "layer " << i;
    for (std::size_t i : {22U, 29U}) EXPECT_EQ(write_testing::grey_at(e.layers[i], 50, 35), 255) << "layer " << i;
    EXPECT_EQ(write_testing::grey_at(e.layers[30], 50, 35), 0);
}

TEST(FoldGroup, ARasterFailureNamesTheFirstLayerAndPushesNothing) {
    write_testing::Plate plate;
    // A panel with no width makes rasterising fail for the layers of the group, so the test can
    // see which one is reported.
    plate.raster.width_px = 0;
    auto cut = plate.windows.cut(plate.solid, 0, 4);
    auto measured = plate.measured;
    // The error must count from the whole stack: the first layer of this group is layer 6, not
    // layer 0.
    measured.layers.resize(6);  // the group starts at layer 6
    const auto before = measured;
    auto folded =
        core_pipeline::fold::fold_group(cut->layers, plate.raster, plate.windows, plate.tolerance(), measured);
    ASSERT_FALSE(folded);
    const auto* raster = folded.error().get<core_pipeline::error::PipelineError::Raster>();
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->layer, 6U);
    // A failed group leaves no half-pushed layers behind, so the measures still match the groups
    // folded before it.
    EXPECT_EQ(measured, before);
}

TEST(FoldGroup, DoesNotDependOnTheThreadCount) {
    const write_testing::Plate plate;
    // The same fold runs once on one thread and once on many, and masks, clip counts and measures
    // must be identical, so results may not depend on the order in which threads finish.
    auto [one, many] = core_base::testing::in_one_and_many([&] { return write_testing::expected_of(plate, 7); });
    EXPECT_EQ(one.layers, many.layers);
    EXPECT_EQ(one.clips, many.clips);
    EXPECT_EQ(one.measured, many.measured);
}

}  // namespace
