#include "core_slicer/windows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core_slicer/engine.hpp"
#include "slicer_meshes.hpp"

namespace {

using core_slicer::error::SliceError;
using core_slicer::plan::LayerPlan;
using core_slicer::sliced::Sliced;
using core_slicer::solid::Solid;
using core_slicer::solid::Source;
using core_slicer::windows::Windows;
using slicer_test::box;
using slicer_test::Mesh;

constexpr float NO_LIMIT = std::numeric_limits<float>::quiet_NaN();

Windows under(const Mesh& mesh, float h, std::uint8_t sub_planes = 1, std::size_t window = 8, float limit = NO_LIMIT) {
    auto w = Windows::under(mesh, h, sub_planes, window, limit);
    EXPECT_TRUE(w.has_value()) << w.error().message();
    return w.value_or(Windows{});
}

// Records every call and answers with empty layers, or with a fixed error.
class RecordingSource final : public Source {
public:
    mutable std::vector<std::vector<float>> calls;
    std::optional<SliceError> fail;

    std::expected<Sliced, SliceError> slice_at(std::span<const float> planes) const override {
        calls.emplace_back(planes.begin(), planes.end());
        if (fail) return std::unexpected(*fail);
        Sliced s;
        for (float z : planes) s.layers.push_back({{}, {}, z});
        s.gaps_closed = 7;
        return s;
    }
};

TEST(Windows, UnderGivesTheMiddlesAndBoundariesOfUniformLayers) {
    const Windows w = under(box(0, 0, 0, 8, 8, 10), 1.0F, 1, 0);
    EXPECT_EQ(w.window, 1U);  // a window of 0 is stored as 1
    EXPECT_EQ(w.sub_planes, 1U);
    EXPECT_EQ(w.layer_height_mm, 1.0F);
    ASSERT_EQ(w.layer_count(), 10U);
    ASSERT_EQ(w.plan.boundaries.size(), 11U);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(w.middles[i], static_cast<float>(i) + 0.5F);
        EXPECT_EQ(w.plan.boundaries[i], static_cast<float>(i));
    }
    EXPECT_EQ(w.plan.top, 10.0F);

    // The same middles the plane slicer cuts at.
    const auto sliced = core_slicer::engine::PlaneSliceEngine{}.slice(box(0, 0, 0, 1, 1, 1), {0.3F, 1}).value();
    const Windows thin = under(box(0, 0, 0, 1, 1, 1), 0.3F);
    ASSERT_EQ(thin.middles.size(), sliced.layers.size());
    for (std::size_t i = 0; i < thin.middles.size(); ++i) EXPECT_EQ(thin.middles[i], sliced.layers[i].z);
    EXPECT_FLOAT_EQ(thin.middles.back(), 0.95F);
}

TEST(Windows, LimitClipsTheTop) {
    const Windows w = under(box(0, 0, -2, 8, 8, 10), 1.0F, 1, 4, 5.5F);
    ASSERT_EQ(w.layer_count(), 6U);
    EXPECT_EQ(w.middles.front(), 0.5F);
    EXPECT_EQ(w.middles.back(), 5.25F);  // the last layer from 5 to 5.5
    EXPECT_EQ(w.plan.top, 5.5F);

    // A model whose bottom is at or above the limit is no error: the stack starts on
    // the plate all the same, its layers empty up to the limit.
    const Windows none = under(box(0, 0, 6, 8, 8, 10), 1.0F, 1, 4, 3.0F);
    EXPECT_EQ(none.middles, (std::vector<float>{0.5F, 1.5F, 2.5F}));
    EXPECT_EQ(none.plan.top, 3.0F);

    // A model that floats: layers from the plate, each one layer thick.
    const Windows floating = under(box(0, 0, 4, 8, 8, 6), 1.0F, 1, 4, NO_LIMIT);
    EXPECT_EQ(floating.middles, (std::vector<float>{0.5F, 1.5F, 2.5F, 3.5F, 4.5F, 5.5F}));
    EXPECT_EQ(floating.plan.boundaries.front(), 0.0F);
}

TEST(Windows, UnderRefusesInOrder) {
    Mesh no_triangles = box(0, 0, 0, 1, 1, 1);
    no_triangles.triangles.clear();
    struct Case {
        Mesh mesh;
        float h;
        float limit;
        std::string message;
    };
    const std::vector<Case> cases{
        {Mesh{}, 0.0F, NO_LIMIT, "layer height must be greater than zero, got 0"},
        {Mesh{}, 0.05F, NO_LIMIT, "mesh has no triangles"},
        {no_triangles, 0.05F, NO_LIMIT, "mesh has no triangles"},
        {box(0, 0, -3, 1, 1, -1), 0.05F, NO_LIMIT, "the model stands wholly under the plate, its top at -1 mm"},
        {box(0, 0, 0, 1, 1, 5), 0.05F, 0.0F, "the model stands wholly under the plate, its top at 0 mm"},
        {box(0, 0, 0, 1, 1, 5), 0.05F, -2.5F, "the model stands wholly under the plate, its top at -2.5 mm"},
        {box(0, 0, 0, 1, 1, 1), 0.00000095367432F, NO_LIMIT,
         "a layer height of 0.0000009536743 mm gives 1048576 layers, more than 1000000"},
        // The count is taken under the limit: 100 mm / 0.00009 mm = 1111111.125 in f32.
        {box(0, 0, 0, 1, 1, 200), 0.00009F, 100.0F,
         "a layer height of 0.00009 mm gives 1111112 layers, more than 1000000"},
    };
    for (const Case& c : cases) {
        auto w = Windows::under(c.mesh, c.h, 1, 1, c.limit);
        if (w.has_value()) {
            ADD_FAILURE() << "accepted: " << c.message << " with " << w->layer_count() << " layers";
            continue;
        }
        EXPECT_EQ(w.error().message(), c.message);
    }
}

TEST(Windows, AMillionLayersAreStillPlanned) {
    const Windows w = under(box(0, 0, 0, 1, 1, 1), 0.000001F);
    EXPECT_EQ(w.layer_count(), 1000000U);
    EXPECT_EQ(w.plan.boundaries.size(), 1000001U);
}

TEST(Windows, PlanesOfOrderSubPlanesFromTheMiddleOutward) {
    struct Case {
        std::uint8_t sub_planes;
        std::vector<float> planes;
    };
    // A layer from 0 to 1: every height is exact, so ties are real ties.
    const std::vector<Case> cases{
        {1, {0.5F}},
        {2, {0.25F, 0.75F}},  // equal distances: the lower first
        {3, {0.5F, 1.0F / 6.0F, 5.0F / 6.0F}},
        {4, {0.375F, 0.625F, 0.125F, 0.875F}},
    };
    for (const Case& c : cases) {
        const Windows w = under(box(0, 0, 0, 1, 1, 3), 1.0F, c.sub_planes);
        const std::vector<float> planes = w.planes_of(0);
        ASSERT_EQ(planes.size(), c.planes.size()) << int(c.sub_planes);
        for (std::size_t k = 0; k < planes.size(); ++k) EXPECT_FLOAT_EQ(planes[k], c.planes[k]) << k;
        // The same pattern one layer up, from 2 to 3.
        const std::vector<float> third = w.planes_of(2);
        ASSERT_EQ(third.size(), c.planes.size());
        for (std::size_t k = 0; k < third.size(); ++k) EXPECT_FLOAT_EQ(third[k], c.planes[k] + 2.0F) << k;
        EXPECT_TRUE(w.planes_of(3).empty());
    }
}

TEST(Windows, PlanesOfAThinLayer) {
    // Three planes in a layer from 0 to 0.05: 0.025 first, then the two others in the
    // order of their f32 distances to the middle (the lower one on a tie).
    const Windows w = under(box(0, 0, 0, 1, 1, 1), 0.05F, 3);
    const std::vector<float> planes = w.planes_of(0);
    ASSERT_EQ(planes.size(), 3U);
    EXPECT_EQ(planes[0], 0.025F);
    EXPECT_NEAR(std::min(planes[1], planes[2]), 0.05 / 6, 1e-7);
    EXPECT_NEAR(std::max(planes[1], planes[2]), 0.05 * 5 / 6, 1e-7);
    const float d1 = std::abs(planes[1] - planes[0]);
    const float d2 = std::abs(planes[2] - planes[0]);
    EXPECT_TRUE(d1 < d2 || (d1 == d2 && planes[1] < planes[2]));
}

TEST(Windows, CutWithOnePlaneIsTheSourcesSlicing) {
    const Solid solid(box(0, 0, 0, 8, 8, 8));
    const Windows w = under(solid.mesh, 1.0F);
    const auto cut = w.cut(solid, 2, 5);
    ASSERT_TRUE(cut.has_value());
    const std::vector<float> middles{2.5F, 3.5F, 4.5F};
    EXPECT_EQ(*cut, solid.slice_at(middles).value());
    for (const auto& layer : cut->layers) EXPECT_TRUE(layer.extra_planes.empty());

    // Through the interface, the same.
    EXPECT_EQ(w.cut(static_cast<const Source&>(solid), 2, 5).value(), *cut);

    // An empty range still asks the source, with no planes.
    RecordingSource source;
    EXPECT_TRUE(w.cut(source, 3, 3).value().layers.empty());
    ASSERT_EQ(source.calls.size(), 1U);
    EXPECT_TRUE(source.calls[0].empty());
}

TEST(Windows, CutWithSubPlanesFoldsExtraPlanesIntoTheLayer) {
    // A sliver 0.02 mm high beside a tall block: the middle of the first 0.05 mm layer
    // misses it, its lowest sub-plane does not.
    Mesh both = box(0, 0, 0, 8, 8, 1);
    both.append(box(10, 0, 0, 12, 2, 0.02F));
    const Solid solid(both);
    const Windows w = under(solid.mesh, 0.05F, 3, 4);
    const auto cut = w.cut(solid, 0, 2);
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->layers.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& layer = cut->layers[i];
        EXPECT_EQ(layer.z, w.middles[i]);
        ASSERT_EQ(layer.extra_planes.size(), 2U);
        const std::vector<float> planes = w.planes_of(i);
        EXPECT_EQ(layer.contours, solid.slice_at(std::vector<float>{planes[0]}).value().layers[0].contours);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(layer.extra_planes[k], solid.slice_at(std::vector<float>{planes[k + 1]}).value().layers[0].contours);
        }
    }
    const auto& first = cut->layers[0];
    EXPECT_EQ(first.contours.size(), 1U);
    const std::size_t lower = w.planes_of(0)[1] < w.planes_of(0)[2] ? 0 : 1;
    EXPECT_EQ(first.extra_planes[lower].size(), 2U);
    EXPECT_EQ(first.extra_planes[1 - lower].size(), 1U);

    // All planes of the window go to the source in one call, main plane first per layer.
    RecordingSource source;
    const auto recorded = w.cut(source, 1, 3);
    ASSERT_TRUE(recorded.has_value());
    ASSERT_EQ(source.calls.size(), 1U);
    std::vector<float> expected = w.planes_of(1);
    const std::vector<float> second = w.planes_of(2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(source.calls[0], expected);
    EXPECT_EQ(recorded->gaps_closed, 7U);
    EXPECT_EQ(recorded->layers.size(), 2U);
}

TEST(Windows, ConsecutiveWindowsAddUpToTheWholeStack) {
    Mesh both = box(0, 0, 0, 8, 8, 2);
    both.append(slicer_test::torus(24, 12, 3.0F, 0.5F, 1.0F));
    both.triangles.pop_back();  // an open edge, so that the counts are not all zero
    const Solid solid(both);
    for (std::uint8_t sub_planes : {1, 3}) {
        const Windows w = under(solid.mesh, 0.1F, sub_planes, 3);
        ASSERT_EQ(w.layer_count(), 20U);
        const Sliced whole = w.cut(solid, 0, w.layer_count()).value();
        Sliced joined;
        for (std::size_t start = 0; start < w.layer_count(); start += w.window) {
            const Sliced part = w.cut(solid, start, std::min(start + w.window, w.layer_count())).value();
            joined.layers.insert(joined.layers.end(), part.layers.begin(), part.layers.end());
            joined.gaps_closed += part.gaps_closed;
            joined.empty_contours += part.empty_contours;
            joined.branching_segments += part.branching_segments;
        }
        EXPECT_EQ(joined, whole) << int(sub_planes);
        EXPECT_GT(whole.gaps_closed, 0U);
        for (std::size_t i = 0; i < whole.layers.size(); ++i) {
            EXPECT_EQ(whole.layers[i].z, w.middles[i]);
            EXPECT_EQ(whole.layers[i].extra_planes.size(), sub_planes - 1U);
        }
    }
}

TEST(Windows, CutPassesTheSourcesErrorOn) {
    RecordingSource source;
    source.fail = SliceError::empty_mesh();
    for (std::uint8_t sub_planes : {1, 3}) {
        const Windows w = under(box(0, 0, 0, 1, 1, 1), 0.1F, sub_planes);
        const auto r = w.cut(source, 0, 4);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "mesh has no triangles");
    }
}

TEST(Windows, FoldGroupsSubPlanes) {
    Windows w = Windows::from_plan(LayerPlan{{0.0F, 1.0F, 2.0F}, 2.0F}, 2, 1);
    Sliced in;
    for (float z : {0.5F, 0.25F, 1.25F, 1.75F, 9.0F}) {
        in.layers.push_back({{{{{0, 0}, {z, 0}, {z, z}}, false}}, {}, z});
    }
    in.gaps_closed = 1;
    in.empty_contours = 2;
    in.branching_segments = 3;
    // Layers 0 to 2: the last group has one input layer left and stands beyond the
    // middles, so it keeps its own z.
    const Sliced out = w.fold(in, 0, 3);
    EXPECT_EQ(out.gaps_closed, 1U);
    EXPECT_EQ(out.empty_contours, 2U);
    EXPECT_EQ(out.branching_segments, 3U);
    ASSERT_EQ(out.layers.size(), 3U);
    EXPECT_EQ(out.layers[0].z, 0.5F);
    EXPECT_EQ(out.layers[0].contours, in.layers[0].contours);
    ASSERT_EQ(out.layers[0].extra_planes.size(), 1U);
    EXPECT_EQ(out.layers[0].extra_planes[0], in.layers[1].contours);
    EXPECT_EQ(out.layers[1].z, 1.5F);
    EXPECT_EQ(out.layers[1].contours, in.layers[2].contours);
    EXPECT_EQ(out.layers[2].z, 9.0F);
    EXPECT_TRUE(out.layers[2].extra_planes.empty());

    // Fewer layers asked for than given: the rest is left out.
    EXPECT_EQ(w.fold(in, 1, 2).layers.size(), 1U);
    EXPECT_EQ(w.fold(in, 1, 2).layers[0].z, 1.5F);
}

TEST(Windows, FromPlanTakesMiddlesAndTheThickestLayer) {
    const Windows w = Windows::from_plan(LayerPlan{{0.0F, 0.1F, 0.25F, 0.3F}, 0.28F}, 3, 0);
    EXPECT_EQ(w.window, 1U);
    EXPECT_EQ(w.sub_planes, 3U);
    EXPECT_EQ(w.layer_height_mm, 0.25F - 0.1F);
    ASSERT_EQ(w.middles.size(), 3U);
    EXPECT_FLOAT_EQ(w.middles[0], 0.05F);
    EXPECT_FLOAT_EQ(w.middles[1], 0.175F);
    EXPECT_FLOAT_EQ(w.middles[2], 0.265F);  // clipped at the top

    const Windows unclipped = Windows::from_plan(LayerPlan{{0.0F, 0.1F, 0.25F, 0.3F}, NO_LIMIT}, 1, 2);
    EXPECT_FLOAT_EQ(unclipped.middles[2], 0.275F);
    EXPECT_FLOAT_EQ(unclipped.planes_of(2)[0], 0.275F);

    for (const LayerPlan& few : {LayerPlan{{}, 1.0F}, LayerPlan{{0.5F}, 1.0F}}) {
        const Windows none = Windows::from_plan(few, 1, 1);
        EXPECT_TRUE(none.middles.empty());
        EXPECT_EQ(none.layer_height_mm, 0.0F);
        EXPECT_TRUE(none.planes_of(0).empty());
    }
}

}  // namespace
