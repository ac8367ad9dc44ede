/*
 * Checks slicing of a base mesh combined with meshes repeated at several xy offsets. The expected
 * layers are built by slicing base and repeated mesh separately with the plane engine and shifting
 * the contours by hand. A repeated mesh stands at its own position as well as at each offset, so
 * two offsets mean three pegs. The last test covers distinct(), which yields each mesh once,
 * without its shifted copies.
 */
#include "core_slicer/solid.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core_base/testing.hpp"
#include "core_slicer/engine.hpp"
#include "slicer_meshes.hpp"

namespace {

using core_slicer::contour::Contour;
using core_slicer::engine::PlaneSliceEngine;
using core_slicer::sliced::Sliced;
using core_slicer::solid::Repeated;
using core_slicer::solid::Solid;
using slicer_test::box;
using slicer_test::Mesh;

// Takes the contour by value, so the caller's original stays usable for the next offset.
Contour moved(Contour c, float dx, float dy) {
    for (auto& p : c.points) p = {p.x + dx, p.y + dy};
    return c;
}

// A repeated peg with one wall face missing, so that its counts show the copies.
Mesh open_peg() {
    Mesh m = box(20, 0, 0, 22, 2, 3);
    // The first triangle of a box belongs to a side wall, so each plane through the peg finds one
    // gap to close.
    m.triangles.erase(m.triangles.begin());
    return m;
}

TEST(Solid, RepeatedMeshesAreSlicedOnceAndCopiedPerOffset) {
    const Solid solid(box(0, 0, 0, 8, 8, 8), {Repeated{open_peg(), {{10.0F, 0.5F}, {-3.25F, 20.0F}}}});
    const std::vector<float> planes{0.5F, 2.5F, 5.0F};
    const auto r = solid.slice_at(planes);
    ASSERT_TRUE(r.has_value());

    const auto base = PlaneSliceEngine{}.slice_at(solid.mesh, planes).value();
    const auto peg = PlaneSliceEngine{}.slice_at(solid.repeated[0].mesh, planes).value();
    // The peg is 3 high: planes 0.5 and 2.5 cross it, 5.0 passes above.
    EXPECT_EQ(peg.gaps_closed, 2U);  // the peg reaches two of the planes
    // Counts are multiplied by the number of pegs, as if each had been sliced itself.
    EXPECT_EQ(r->gaps_closed, 3 * peg.gaps_closed);
    EXPECT_EQ(r->empty_contours, 0U);
    EXPECT_EQ(r->branching_segments, 0U);
    ASSERT_EQ(r->layers.size(), 3U);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        // Order matters in the comparison: base contours first, then the peg in place, then its
        // copies in the order of the offsets.
        std::vector<Contour> expected = base.layers[i].contours;
        for (const Contour& c : peg.layers[i].contours) expected.push_back(c);
        for (const Contour& c : peg.layers[i].contours) expected.push_back(moved(c, 10.0F, 0.5F));
        for (const Contour& c : peg.layers[i].contours) expected.push_back(moved(c, -3.25F, 20.0F));
        EXPECT_EQ(r->layers[i].contours, expected) << planes[i];
        EXPECT_EQ(r->layers[i].z, planes[i]);
        EXPECT_TRUE(r->layers[i].extra_planes.empty());
    }
    EXPECT_EQ(r->layers[2].contours.size(), 1U);  // above the peg
    EXPECT_EQ(r->layers[0].contours.size(), 4U);
}

TEST(Solid, EmptyBaseAndEmptyRepeatsAreNoError) {
    const Solid solid(Mesh{}, {Repeated{Mesh{}, {{1.0F, 1.0F}}}, Repeated{box(0, 0, 0, 1, 1, 1), {{5.0F, 0.0F}}}});
    const auto r = solid.slice_at(std::vector<float>{0.5F, 3.0F});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->layers.size(), 2U);
    // The box in place and its one copy; the empty mesh adds nothing despite having an offset.
    EXPECT_EQ(r->layers[0].contours.size(), 2U);
    EXPECT_TRUE(r->layers[1].contours.empty());
    EXPECT_EQ(r->layers[1].z, 3.0F);

    const auto nothing = Solid(Mesh{}).slice_at(std::vector<float>{0.5F});
    ASSERT_TRUE(nothing.has_value());
    // Each requested plane gets a layer with its height, even when there is nothing to cut.
    ASSERT_EQ(nothing->layers.size(), 1U);
    EXPECT_EQ(nothing->layers[0].z, 0.5F);
    EXPECT_TRUE(nothing->layers[0].contours.empty());
}

TEST(Solid, CopiesDoNotDependOnTheThreadCount) {
    std::vector<std::array<float, 2>> offsets;
    for (int i = 0; i < 30; ++i) offsets.push_back({static_cast<float>(i) * 3.1F, 0.7F});
    const Solid solid(slicer_test::torus(60, 30, 20, 5, 6), {Repeated{open_peg(), offsets}});
    std::vector<float> planes;
    // Planes run from 0 to 11.94. The torus spans roughly 1 to 11 and the pegs end at 3, so layers
    // differ widely in how much they hold.
    for (int i = 0; i < 200; ++i) planes.push_back(static_cast<float>(i) * 0.06F);
    const auto [one, many] = core_base::testing::in_one_and_many([&] { return solid.slice_at(planes).value(); });
    EXPECT_EQ(one, many);
}

TEST(Solid, DistinctBorrowsOrAppendsEachRepeatedMeshOnce) {
    const Solid alone(box(0, 0, 0, 1, 1, 1));
    const auto borrowed = alone.distinct();
    EXPECT_FALSE(borrowed.owned());
    // The same address shows that nothing was copied: the result refers to the solid's own mesh,
    // which must outlive it.
    EXPECT_EQ(&borrowed.get(), &alone.mesh);

    const Mesh peg = box(5, 5, 0, 6, 6, 4);
    const Solid solid(box(0, 0, 0, 1, 1, 1), {Repeated{peg, {{10, 0}, {20, 0}}}, Repeated{peg, {}}});
    const auto all = solid.distinct();
    ASSERT_TRUE(all.owned());
    const Mesh& m = all.get();
    // Three boxes of 8 positions and 12 triangles. The first peg's two offsets add no copies, and
    // the second peg counts although its offset list is empty.
    ASSERT_EQ(m.positions.size(), 24U);
    ASSERT_EQ(m.triangles.size(), 36U);
    // Untranslated copies, indices shifted past the positions before them.
    EXPECT_EQ(m.positions[8], peg.positions[0]);
    EXPECT_EQ(m.positions[23], peg.positions[7]);
    // Triangles 12 and 24 are the first of each peg; their indices move past the 8 and 16
    // positions stored before them.
    EXPECT_EQ(m.triangles[12][0], peg.triangles[0][0] + 8);
    EXPECT_EQ(m.triangles[24][1], peg.triangles[0][1] + 16);
}

}  // namespace
