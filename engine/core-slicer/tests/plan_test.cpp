#include "core_slicer/plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using core_slicer::plan::LayerPlan;
using core_slicer::plan::uniform_layer_count;

TEST(LayerPlan, UniformBoundariesAreOneFusedStepEach) {
    const LayerPlan plan = LayerPlan::uniform(0.05F, 0.0F, 1.0F);
    ASSERT_EQ(plan.boundaries.size(), 21U);
    EXPECT_EQ(plan.layer_count(), 20U);
    EXPECT_EQ(plan.top, 1.0F);
    for (std::size_t i = 0; i <= 20; ++i) {
        // i * h is exact in double; one rounding to f32 is what one fused step gives.
        EXPECT_EQ(plan.boundaries[i], static_cast<float>(static_cast<double>(i) * static_cast<double>(0.05F))) << i;
    }
    EXPECT_EQ(plan.boundaries.front(), 0.0F);
    EXPECT_EQ(plan.boundaries.back(), 1.0F);

    // From a raised bottom, the fused step differs from a product rounded on its own.
    const LayerPlan raised = LayerPlan::uniform(0.1F, 0.3F, 2.0F);
    ASSERT_EQ(raised.boundaries.size(), 18U);
    for (std::size_t i = 0; i < raised.boundaries.size(); ++i) {
        EXPECT_EQ(raised.boundaries[i], std::fma(static_cast<float>(i), 0.1F, 0.3F)) << i;
    }
}

TEST(LayerPlan, ThinnerLastLayerUnderTheTop) {
    // r = 20.6: 21 layers, the last from 1.0 up to the top at 1.03.
    const LayerPlan plan = LayerPlan::uniform(0.05F, 0.0F, 1.03F);
    ASSERT_EQ(plan.layer_count(), 21U);
    EXPECT_EQ(plan.boundaries[20], 1.0F);
    EXPECT_GT(plan.boundaries[21], plan.top);
    EXPECT_EQ(plan.top, 1.03F);
}

TEST(LayerPlan, NoLayersGiveAnEmptyList) {
    for (const LayerPlan& plan : {LayerPlan::uniform(0.05F, 2.0F, 2.0F), LayerPlan::uniform(0.05F, 3.0F, 2.0F),
                                  LayerPlan::uniform(0.0F, 0.0F, 2.0F), LayerPlan::uniform(-1.0F, 0.0F, 2.0F)}) {
        EXPECT_TRUE(plan.boundaries.empty());
        EXPECT_EQ(plan.layer_count(), 0U);
        EXPECT_EQ(plan.top, 2.0F);
    }
}

TEST(LayerPlan, LayerCountRule) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float h;
        float bottom;
        float top;
        std::uint64_t layers;
    };
    const std::vector<Case> cases{
        {0.3F, 0.0F, 1.0F, 4},
        {0.1F, 0.0F, 1.00005F, 10},  // within 0.001 of a whole number
        {0.1F, 0.0F, 1.00009F, 10},
        {0.1F, 0.0F, 1.0002F, 11},   // r = 10.002 is not
        {0.1F, 0.0F, 1.0005F, 11},   // r = 10.005: a thin last layer
        {0.05F, 0.0F, 1.03F, 21},
        {1.0F, -0.5F, 2.0F, 3},      // r = 2.5 rounds up
        {1.0F, 2.0F, 2.0F, 0},
        {1.0F, 3.0F, 2.0F, 0},
        {0.0F, 0.0F, 2.0F, 0},
        {nan, 0.0F, 2.0F, 0},
        {1.0F, nan, 2.0F, 0},
        {std::numeric_limits<float>::denorm_min(), 0.0F, 1e30F, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uniform_layer_count(c.h, c.bottom, c.top), c.layers) << c.h << " " << c.bottom << " " << c.top;
    }
}

}  // namespace
