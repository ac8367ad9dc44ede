/*
 * Checks how hanging support columns are joined into trees, from the parts up to a whole merge.
 * Fronts, the open lower ends of columns, and carriers, the segments they may join, are each found
 * through a grid of square cells. Offers turn close pairs into candidates, a queue hands these out
 * highest first, and a merge changes the forest's nodes, fronts and joined list accordingly.
 * Cutting then copies one subtree out, using child lists that must be built from the same nodes
 * beforehand. Fronts and carriers are named by the order they were pushed in, so moving a push in
 * a test changes its expected values.
 */
#include "core_supports/branch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_supports/tree.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Vec3;
using core_supports::branch::Candidate;
using core_supports::branch::Carrier;
using core_supports::branch::Carriers;
using core_supports::branch::Forest;
using core_supports::branch::Front;
using core_supports::branch::Queue;
using core_supports::column::Landing;
using core_supports::column::PlacedModel;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::support::SupportProfile;
using Indices = std::vector<std::uint32_t>;

// NaN stands in below for positions, angles, distances and grid edges. Every comparison with it is
// false, so each of those inputs needs a defined answer of its own.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A model far from everything the cases build, so every strut is clear and every
// column stands on the plate.
PlacedModel far_away() { return supports_test::placed(supports_test::box(100, 100, 0, 101, 101, 1)); }

// The upper end goes into `from` and the lower into `to`. Nothing here enforces that order, which
// lets a case pass a bottom above the top to build a segment that rises.
Carrier vertical(float x, float y, float top, float bottom, float radius = 1.0F, float margin = 0.0F) {
    return Carrier{.from = {x, y, top}, .to = {x, y, bottom}, .radius_mm = radius, .margin = margin};
}

// The front is open because a closed one is offered no joints. Its node index 0 is a placeholder:
// the tests using this helper look at positions and radii and never need a node behind the front.
Front front_at(Vec3 p, float radius = 0.5F) {
    return Front{.carried = 1, .node = 0, .position = p, .radius_mm = radius, .open = true};
}

// Empties the caller's queue, since it is taken by reference, and returns the candidates in the
// order they were popped. A test can therefore check both which candidates were queued and their
// order.
std::vector<Candidate> drain(Queue& queue) {
    std::vector<Candidate> out;
    while (auto c = queue.pop()) out.push_back(*c);
    return out;
}

// ---- Carriers ----

TEST(BranchCarriers, PushKeepsOnlySegmentsThatDropAtLeastTwoTenths) {
    // The drop is top minus bottom: 0.2 - 0.0 is just enough, while 10.0 - 9.85 = 0.15 is too
    // little. A rising segment has a negative drop, and a NaN end gives a NaN drop that must not
    // pass the test either.
    struct Case {
        float top, bottom;
        bool kept;
    };
    const Case cases[] = {{0.2F, 0.0F, true},   {0.19F, 0.0F, false}, {10.0F, 9.75F, true},
                          {10.0F, 9.85F, false}, {10.0F, 11.0F, false}, {10.0F, NaN, false}};
    for (const Case& c : cases) {
        // A new set for each case, so the count is 1 or 0 for this segment alone.
        Carriers carriers(10.0F);
        carriers.push(vertical(0, 0, c.top, c.bottom));
        EXPECT_EQ(carriers.list().size(), c.kept ? 1U : 0U) << c.top << " to " << c.bottom;
        // The grid is asked as well as the list: a refused segment must not leave an index in a
        // cell, since that index would point past the list or at a later carrier.
        EXPECT_EQ(carriers.near(0, 0).size(), c.kept ? 1U : 0U) << c.top << " to " << c.bottom;
    }
}

TEST(BranchCarriers, NearAnswersSortedIndicesOfTheThreeByThreeCells) {
    // With cells of edge 10 a coordinate is divided by 10 and rounded down, so 25 falls in cell 2
    // and -5 in cell -1. Rounding towards zero instead would put -5 in cell 0.
    Carriers carriers(10.0F);
    carriers.push(vertical(25, 1, 10, 0));                                            // 0: cell (2, 0)
    // This drops only 0.05. It takes no index, so the next carrier is number 1, not 2.
    carriers.push(vertical(1, 1, 10, 9.95F));                                         // ignored
    carriers.push(Carrier{.from = {-5, -5, 10}, .to = {14, 3, 0}, .radius_mm = 1});   // 1: cells x -1..1, y -1..0
    carriers.push(vertical(1, 1, 10, 0));                                             // 2: cell (0, 0)
    carriers.push(vertical(-15, 0, 10, 0));                                           // 3: cell (-2, 0)
    // Four of the five pushes were kept. The test stops here if not, because all the indices below
    // depend on that numbering.
    ASSERT_EQ(carriers.list().size(), 4U);

    struct Case {
        float x, y;
        Indices expected;
    };
    // Each answer covers the cell of the position and the eight around it. For (18, 0) that is x
    // cells 0 to 2 and y cells -1 to 1, which hold carriers 0, 1 and 2 but not carrier 3 in cell
    // (-2, 0).
    const Case cases[] = {
        {0, 0, {1, 2}},          // the spanning carrier once, though it covers six cells
        {18, 0, {0, 1, 2}},      // cell (1, 0) reaches (2, 0)
        {-12, 0, {1, 3}},        // cell (-2, 0) reaches (-1, *)
        {0, 25, {}},             // cell (0, 2): two rows above the spanning carrier
        {-25, 0, {3}},
        {35, -9.9F, {0}},        // cell (3, -1)
        {NaN, NaN, {1, 2}},      // a NaN position is cell (0, 0)
    };
    for (const Case& c : cases) EXPECT_EQ(carriers.near(c.x, c.y), c.expected) << c.x << ", " << c.y;
}

TEST(BranchCarriers, TinyCellsStayCheapAndAnswerTheSame) {
    // A NaN edge counts as the least edge, 0.0001: this carrier spans 100000 cells.
    Carriers carriers(NaN);
    EXPECT_EQ(carriers.edge(), 0.0001F);
    // Ten units along x divided by 0.0001 gives the 100000 cells. The carrier must still be found
    // anywhere along its length.
    carriers.push(Carrier{.from = {0, 0, 10}, .to = {10, 0, 0}, .radius_mm = 1});
    carriers.push(vertical(5, 0, 10, 0));
    EXPECT_EQ(carriers.near(5, 0), (Indices{0, 1}));
    // Carrier 1 stands at x = 5, which is 30000 cells from x = 2, so only the long carrier is
    // near.
    EXPECT_EQ(carriers.near(2, 0), (Indices{0}));
    // One unit aside is 10000 rows away at this edge. The same holds for the points past either
    // end of the long carrier: 10000 cells before it and 5000 after it.
    EXPECT_EQ(carriers.near(5, 1), (Indices{}));
    EXPECT_EQ(carriers.near(-1, 0), (Indices{}));
    EXPECT_EQ(carriers.near(10.5F, 0), (Indices{}));
    // Far ends of the coordinate range saturate instead of overflowing.
    carriers.push(Carrier{.from = {-1e30F, -1e30F, 10}, .to = {1e30F, 1e30F, 0}, .radius_mm = 1});
    // The position lies beyond the carrier's own ends, yet both saturate to the same last cells,
    // so the carrier is found. Carriers 0 and 1 lie near the origin and are not.
    EXPECT_EQ(carriers.near(3e38F, -3e38F), (Indices{2}));
}

TEST(BranchCarriers, EdgeOfAGrowthIsTheLargestMergeDistance) {
    // The NaN distance sits between 4 and 7.5 on purpose: it must neither become the maximum nor
    // stop the later 7.5 from being taken.
    SupportProfile a;
    a.branching.max_merge_distance_mm = 4.0F;
    SupportProfile b;
    b.branching.max_merge_distance_mm = NaN;
    SupportProfile c;
    c.branching.max_merge_distance_mm = 7.5F;
    EXPECT_EQ(Carriers::for_profiles(std::vector{a, b, c}).edge(), 7.5F);
    // With no usable distance, as for -3 alone or an empty profile list, the edge falls back to
    // the least one, because a cell of zero or negative width cannot index anything.
    b.branching.max_merge_distance_mm = -3.0F;
    EXPECT_EQ(Carriers::for_profiles(std::vector{b}).edge(), 0.0001F);
    EXPECT_EQ(Carriers::for_profiles({}).edge(), 0.0001F);
}

// ---- Forest grid ----

TEST(BranchForest, NeighboursAreTheFrontsOfTheThreeByThreeCellsAscending) {
    const Carriers carriers(10.0F);
    Forest forest(10.0F, carriers);
    // At edge 10 the fronts 0 to 6 lie in cells (1, 0), (0, 0), (-1, -1), (2, 0), (0, 0), (0, 0)
    // and (-2, 0). Front 5 has another height than its cell mates, which must make no difference:
    // the grid uses x and y alone.
    const Vec3 positions[] = {{15, 0, 5}, {0, 0, 5}, {-9, -9, 5}, {25, 0, 5}, {5, 5, 5}, {0, 0, 3}, {-11, 0, 5}};
    for (std::uint32_t i = 0; i < std::size(positions); ++i) {
        EXPECT_EQ(forest.push_front(front_at(positions[i])), i);
    }
    // A front is part of its own answer, so code walking the neighbours has to skip it.
    // `Forest::offer` gives nothing for a front paired with itself.
    struct Case {
        std::uint32_t front;
        Indices expected;
    };
    const Case cases[] = {
        {1, {0, 1, 2, 4, 5}},  // cells -1..1: (-11, 0) lies in cell (-2, 0)
        {0, {0, 1, 3, 4, 5}},
        {3, {0, 3}},
        {6, {2, 6}},
        {7, {}},  // past the fronts
    };
    for (const Case& c : cases) EXPECT_EQ(forest.neighbours(c.front), c.expected) << "front " << c.front;
}

TEST(BranchForest, CellsSaturateAtTheEndsOfTheRange) {
    const Carriers carriers(1.0F);
    Forest forest(0.0F, carriers);  // the least edge, 0.0001
    EXPECT_EQ(forest.edge(), 0.0001F);
    forest.push_front(front_at({1e30F, -1e30F, 1}));
    forest.push_front(front_at({-1e30F, 1e30F, 1}));
    forest.push_front(front_at({NaN, NaN, 1}));
    forest.push_front(front_at({0, 0, 1}));
    forest.push_front(front_at({INF, -INF, 1}));
    // Fronts 0 and 4 share the corner cell of greatest x and least y. Front 1 is in the opposite
    // corner: if stepping to the next cell wrapped round at the limits, it would wrongly appear
    // here.
    EXPECT_EQ(forest.neighbours(0), (Indices{0, 4}));
    EXPECT_EQ(forest.neighbours(1), (Indices{1}));
    // NaN counts as cell 0 on both axes, which puts front 2 together with the front at the origin.
    EXPECT_EQ(forest.neighbours(2), (Indices{2, 3}));
}

// ---- offer ----

struct OfferCase {
    // `angle` is in degrees and `distance` is the largest horizontal gap that may be merged. An
    // empty `expected` means that nothing is queued.
    std::string name;
    Vec3 i, j;
    float angle, distance;
    std::optional<Vec3> expected;
};

// With s the tangent of the angle and d the horizontal gap, the meeting point lies E = (d + s *
// (zi - zj)) / 2 from i towards j, and E / s below i. For "i higher" that is (4 + 2) / 2 = 3, so x
// = 3 and z = 12 - 3 = 9; for "j higher" it is (4 - 2) / 2 = 1 and z = 10 - 1 = 9.
TEST(BranchOffer, MeetingPointsFollowTheSlopeOfBothFronts) {
    const float tan60 = 1.7320508F;
    // Tangents for the cases that are not at 45 degrees. Each front of a level pair 4 apart moves
    // 2 sideways, so at 60 degrees it drops 2 / 1.732 = 1.155, and at the lower limit of 1 degree
    // about 114.6.
    const float tan1 = 0.017455065F;
    const float tan80 = 5.6712818F;
    const OfferCase cases[] = {
        {"level", {0, 0, 10}, {4, 0, 10}, 45, 10, Vec3{2, 0, 8}},
        {"level along y", {1, 1, 10}, {1, 5, 10}, 45, 10, Vec3{1, 3, 8}},
        {"i higher", {0, 0, 12}, {4, 0, 10}, 45, 10, Vec3{3, 0, 9}},
        {"j higher", {0, 0, 10}, {4, 0, 12}, 45, 10, Vec3{1, 0, 9}},
        {"tangent not capped at 1", {0, 0, 10}, {4, 0, 10}, 60, 10, Vec3{2, 0, 10 - 2 / tan60}},
        {"angle below 1 clamps to 1", {0, 0, 10}, {4, 0, 10}, 0, 10, Vec3{2, 0, 10 - 2 / tan1}},
        {"NaN angle counts as 1", {0, 0, 10}, {4, 0, 10}, NaN, 10, Vec3{2, 0, 10 - 2 / tan1}},
        {"angle above 80 clamps to 80", {0, 0, 10}, {4, 0, 10}, 90, 10, Vec3{2, 0, 10 - 2 / tan80}},
        {"exactly the merge distance", {0, 0, 10}, {10, 0, 10}, 45, 10, Vec3{5, 0, 5}},
        // E = 5 clamps to d = 4: the meeting point is j itself.
        {"E clamped at d", {0, 0, 16}, {4, 0, 10}, 45, 10, std::nullopt},
        // E = -1 clamps to 0: the meeting point is i itself.
        {"E clamped at 0", {0, 0, 10}, {4, 0, 16}, 45, 10, std::nullopt},
        // Closer than 0.0001: the point lies at i with the lower height, so within
        // 0.0001 of one front or the other.
        {"d below 0.0001, j lower", {0, 0, 10}, {0.00005F, 0, 7}, 45, 10, std::nullopt},
        {"d below 0.0001, i lower", {0, 0, 7}, {0.00005F, 0, 10}, 45, 10, std::nullopt},
        {"above the merge distance", {0, 0, 10}, {10.5F, 0, 10}, 45, 10, std::nullopt},
        {"NaN merge distance", {0, 0, 10}, {4, 0, 10}, 45, NaN, std::nullopt},
        {"NaN position", {0, 0, NaN}, {4, 0, 10}, 45, 10, std::nullopt},
    };
    for (const OfferCase& c : cases) {
        const std::vector<Front> fronts = {front_at(c.i), front_at(c.j)};
        Queue queue;
        // Needs nothing but a list of fronts and a queue, so it cannot know about the model or the
        // plate. The 1 degree cases are therefore queued although their point lies at about z =
        // -104.6.
        Forest::offer(fronts, queue, 0, 1, c.angle, c.distance);
        const auto got = drain(queue);
        if (!c.expected) {
            EXPECT_TRUE(got.empty()) << c.name;
            continue;
        }
        // Stops the test if the count is wrong, since the lines below read the first element.
        ASSERT_EQ(got.size(), 1U) << c.name;
        EXPECT_EQ(got[0].kind, Candidate::Kind::Merge) << c.name;
        EXPECT_EQ(got[0].first, 0U) << c.name;
        EXPECT_EQ(got[0].second, 1U) << c.name;
        // The error of a 32-bit float grows with the value, so the tolerance does too: about 0.001
        // at z = -104.6, and 0.0001 at most for the points between the plate and z = 10.
        const float tolerance = 1e-5F * std::max(1.0F, std::fabs(c.expected->z));
        EXPECT_NEAR(got[0].point.x, c.expected->x, 1e-5F) << c.name;
        EXPECT_NEAR(got[0].point.y, c.expected->y, 1e-5F) << c.name;
        EXPECT_NEAR(got[0].point.z, c.expected->z, tolerance) << c.name;
    }
}

TEST(BranchOffer, CandidateNamesTheSmallerFrontFirstWhicheverIsOffered) {
    // Fronts 0 and 2 are the pair that can merge, level and 4 apart. They are not neighbours in
    // the list, so the result shows real front indices.
    const std::vector<Front> fronts = {front_at({0, 0, 10}), front_at({9, 9, 1}), front_at({4, 0, 10})};
    Queue queue;
    // Offered as (2, 0) but stored as (0, 2). Without a fixed order the same pair would sort
    // differently in the queue depending on which front was looked at first.
    Forest::offer(fronts, queue, 2, 0, 45, 10);
    Forest::offer(fronts, queue, 1, 1, 45, 10);  // a front with itself: nothing
    Forest::offer(fronts, queue, 0, 3, 45, 10);  // past the fronts: nothing
    const auto got = drain(queue);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].first, 0U);
    EXPECT_EQ(got[0].second, 2U);
}

// ---- Queue ----

TEST(BranchQueue, PopsHighestFirstThenByFrontsKindAndCarrier) {
    using Kind = Candidate::Kind;
    // Candidates are compared by height, then first front, second front, kind and carrier. The
    // second front comes before the kind, so the joints of (2, 2) pop before the merge of (2, 4).
    // The candidate at -0 has the smallest fronts of all those at zero and would pop before them
    // if -0 and +0 compared as equal.
    const std::vector<Candidate> order = {
        {Kind::Merge, 5, 6, 0, {0, 0, 9}},
        {Kind::Merge, 1, 7, 0, {0, 0, 0.0F}},
        {Kind::Merge, 1, 8, 0, {0, 0, 0.0F}},
        {Kind::Joint, 2, 2, 3, {0, 0, 0.0F}},
        {Kind::Merge, 2, 4, 0, {0, 0, 0.0F}},
        {Kind::Merge, 2, 2, 0, {0, 0, 0.0F}},  // same fronts as the joints: merges first
        {Kind::Joint, 2, 2, 1, {0, 0, 0.0F}},
        {Kind::Joint, 2, 2, 4, {0, 0, 0.0F}},
        {Kind::Merge, 0, 1, 0, {0, 0, -0.0F}},  // -0 lies below +0 in the total order
        {Kind::Merge, 0, 1, 0, {0, 0, -3}},
    };
    // Pushed in a scrambled order.
    Queue queue;
    // Each index appears once. The push order differs from the pop order, so a queue that merely
    // kept insertion order would fail.
    for (std::size_t k : {3U, 9U, 0U, 6U, 2U, 8U, 4U, 7U, 1U, 5U}) queue.push(order[k]);
    EXPECT_EQ(queue.size(), order.size());
    const auto got = drain(queue);
    ASSERT_EQ(got.size(), order.size());
    // The joints of fronts (2, 2) pop after the merge of the same fronts, by carrier index.
    const std::vector<std::size_t> expected = {0, 1, 2, 5, 6, 3, 7, 4, 8, 9};
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(got[k], order[expected[k]]) << "pop " << k;
    // An empty queue answers with no value, which is what ends the loop in `drain`.
    EXPECT_FALSE(queue.pop());
}

// ---- meeting_on ----

struct MeetingCase {
    std::string name;
    Vec3 point;
    Carrier carrier;
    // The distance is the full merge distance, but a joint may use only half of it, because the
    // carrier does not move towards the front. At 5.9 the limit is 2.95, so a carrier 3 away is
    // refused.
    float angle, distance;
    std::optional<Vec3> expected;
};

TEST(BranchMeetingOn, JoinsTheHighestPointInsideTheCone) {
    const float tan30 = 0.57735026F;
    const MeetingCase cases[] = {
        {"carrier beside the point", {0, 0, 10}, vertical(3, 0, 10, 0), 45, 10, Vec3{3, 0, 7}},
        {"slope capped at 1", {0, 0, 10}, vertical(3, 0, 10, 0), 70, 10, Vec3{3, 0, 7}},
        {"steeper slope", {0, 0, 10}, vertical(3, 0, 10, 0), 30, 10, Vec3{3, 0, 10 - 3 / tan30}},
        {"upper end already inside", {0, 0, 10}, vertical(1, 0, 5, 0), 45, 10, Vec3{1, 0, 5}},
        {"lower end outside the cone", {0, 0, 10}, vertical(8, 0, 10, 5), 45, 20, std::nullopt},
        {"closer than 0.2", {0, 0, 10}, vertical(0.1F, 0, 9.95F, 0), 45, 10, std::nullopt},
        {"beyond half the merge distance", {0, 0, 10}, vertical(3, 0, 10, 0), 45, 5.9F, std::nullopt},
        {"NaN merge distance", {0, 0, 10}, vertical(3, 0, 10, 0), 45, NaN, std::nullopt},
        {"margin met", {0, 0, 10}, vertical(3, 0, 10, 0, 1, 6.5F), 45, 10, Vec3{3, 0, 7}},
        {"margin not met", {0, 0, 10}, vertical(3, 0, 10, 0, 1, 7.5F), 45, 10, std::nullopt},
    };
    for (const MeetingCase& c : cases) {
        const auto got = core_supports::branch::meeting_on(c.point, c.carrier, c.angle, c.distance);
        // Requires both to be present or both absent, so one check of `got` is enough before
        // either is dereferenced.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) continue;
        // 16 bisection steps over a 10 mm segment land within 10 / 2^16 of the edge.
        EXPECT_NEAR(got->x, c.expected->x, 1e-5F) << c.name;
        EXPECT_NEAR(got->y, c.expected->y, 1e-5F) << c.name;
        // 10 / 65536 is about 0.00015, which this tolerance just covers. The carriers are
        // vertical, so x and y are not affected by the bisection and are held to a tighter limit.
        EXPECT_NEAR(got->z, c.expected->z, 2e-4F) << c.name;
        // Always inside the cone.
        EXPECT_LE(std::hypot(got->x - c.point.x, got->y - c.point.y),
                  (c.point.z - got->z) * core_supports::branch::slope_of(c.angle) + 1e-5F)
            << c.name;
    }
}

// ---- offer_carriers and merge ----

TEST(BranchForest, OfferCarriersQueuesJointsOnThickEnoughCarriersInReach) {
    Carriers carriers(10.0F);
    carriers.push(vertical(3, 0, 10, 0, 0.6F));    // 0: joins at (3, 0, 7)
    // The front's radius is 0.5, so a carrier needs at least 0.55 to take it. This one is as near
    // as carrier 0 and fails on its thickness alone.
    carriers.push(vertical(-3, 0, 10, 0, 0.54F));  // 1: thinner than the front + 0.05
    carriers.push(vertical(0, 8, 10, 0, 2.0F));    // 2: beyond half the merge distance
    Forest forest(10.0F, carriers);
    forest.push_front(front_at({0, 0, 10}, 0.5F));
    forest.push_front(front_at({1, 0, 10}, 0.5F));
    // If open, this front would join carrier 0 as well, being only 2 away from it, so the single
    // candidate below shows that closed fronts are skipped.
    forest.fronts[1].open = false;

    Queue queue;
    forest.offer_carriers(queue, 0, 45, 10);
    forest.offer_carriers(queue, 1, 45, 10);  // closed: nothing
    forest.offer_carriers(queue, 2, 45, 10);  // past the fronts: nothing
    const auto got = drain(queue);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].kind, Candidate::Kind::Joint);
    // A joint involves one front, so both front fields hold it and the carrier field tells what it
    // joins.
    EXPECT_EQ(got[0].first, 0U);
    EXPECT_EQ(got[0].second, 0U);
    EXPECT_EQ(got[0].carrier, 0U);
    EXPECT_NEAR(got[0].point.z, 7.0F, 2e-4F);
}

// Two columns (tip and neck each) whose necks hang at `a` and `b`.
void two_columns(Forest& forest, Vec3 a, Vec3 b) {
    for (const Vec3 neck : {a, b}) {
        // The tip's index is the node count before the pushes, and the neck follows at `tip + 1`,
        // which is the tip's parent and the front's node. Tips land at 0 and 2, so `tip / 2` gives
        // the points 0 and 1. This holds only for a forest that starts without nodes.
        const auto tip = static_cast<std::uint32_t>(forest.nodes.size());
        forest.nodes.push_back(TreeNode{neck + Vec3{0, 0, 2}, 0.5F, tip + 1, tip / 2});
        forest.nodes.push_back(TreeNode{neck, 0.5F, std::nullopt, std::nullopt});
        forest.push_front(Front{.carried = 1, .node = tip + 1, .position = neck, .radius_mm = 0.5F, .open = true});
    }
}

TEST(BranchForest, MergeJoinsTwoFrontsUnderANewFront) {
    const PlacedModel model = far_away();
    const SupportProfile profile = SupportProfile::medium();
    const Carriers carriers(10.0F);
    Forest forest(10.0F, carriers);
    two_columns(forest, {0, 0, 10}, {4, 0, 10});
    forest.merge(model, profile);

    // Two tips and two necks are nodes 0 to 3, so the joint is appended as node 4.
    ASSERT_EQ(forest.nodes.size(), 5U);
    const TreeNode& joint = forest.nodes[4];
    EXPECT_NEAR(joint.position.x, 2.0F, 1e-5F);
    EXPECT_NEAR(joint.position.z, 8.0F, 1e-5F);
    EXPECT_EQ(joint.radius_mm, 0.5F);
    EXPECT_FALSE(joint.parent);
    // The joint lies below the necks and becomes their parent, since parents point down towards
    // the root. It has none itself until something carries it on.
    EXPECT_EQ(forest.nodes[1].parent, 4U);
    EXPECT_EQ(forest.nodes[3].parent, 4U);
    // The merged fronts are closed but stay in the list, so the indices of other fronts do not
    // move. The new one is appended and carries 1 + 1 = 2.
    ASSERT_EQ(forest.fronts.size(), 3U);
    EXPECT_FALSE(forest.fronts[0].open);
    EXPECT_FALSE(forest.fronts[1].open);
    EXPECT_EQ(forest.fronts[2], (Front{.carried = 2, .node = 4, .position = joint.position, .radius_mm = 0.5F,
                                       .open = true}));
    // This list records fronts that ended on a carrier, and here there are no carriers.
    EXPECT_TRUE(forest.joined.empty());
}

TEST(BranchForest, HigherCarrierJointWinsOverALowerMerge) {
    const PlacedModel model = far_away();
    const SupportProfile profile = SupportProfile::medium();
    Carriers carriers(10.0F);
    // Front 0 meets this trunk at about z = 8.5, above the merge point at z = 8; front 1
    // lies 5.5 from it, beyond half the merge distance.
    carriers.push(vertical(-1.5F, 0, 12, 1, 1.0F, 0.2F));
    Forest forest(10.0F, carriers);
    two_columns(forest, {0, 0, 10}, {4, 0, 10});
    forest.merge(model, profile);

    // The joint at 8.5 is taken before the merge at 8 and closes front 0. The merge then lacks an
    // open partner and must not add a node.
    EXPECT_EQ(forest.nodes.size(), 4U);  // no merge node
    ASSERT_EQ(forest.joined.size(), 1U);
    EXPECT_EQ(forest.joined[0].first, 0U);
    const Landing& landing = forest.joined[0].second;
    EXPECT_NEAR(landing.base.x, -1.5F, 1e-5F);
    EXPECT_NEAR(landing.base.z, 8.5F, 2e-4F);
    // A landing on a carrier sets both flags, so `on_model` alone does not tell the model from
    // another support.
    EXPECT_TRUE(landing.on_model);
    EXPECT_TRUE(landing.on_support);
    EXPECT_EQ(landing.pad_offset, (std::array<float, 2>{0, 0}));
    EXPECT_FALSE(forest.fronts[0].open);
    // Front 1 has lost its only partner and stays open, without a landing, when the merge ends.
    EXPECT_TRUE(forest.fronts[1].open);
}

// ---- cut ----

// A forest of eight nodes:   7 (outside)
//                            |
//                            4
//                          /   \ .
//                         1     3
//                         |    / \ .
//                         0   2   6
//                                 |
//                                 5
std::vector<TreeNode> sample_forest() {
    // Position and radius are derived from the index, so node 3 has x = 3 and radius 3.5 and can
    // be recognised after renumbering. The leaves 0, 2 and 5 carry the points.
    std::vector<TreeNode> nodes(8);
    const std::optional<std::uint32_t> parents[] = {1, 4, 3, 4, 7, 6, 3, std::nullopt};
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        nodes[i].position = {static_cast<float>(i), 0, 0};
        nodes[i].radius_mm = 0.5F + static_cast<float>(i);
        nodes[i].parent = parents[i];
    }
    nodes[0].point = 10;
    nodes[2].point = 11;
    nodes[5].point = 12;
    return nodes;
}

TEST(BranchCut, ListsTheSubtreeBreadthFirstAndRenumbersIt) {
    const auto nodes = sample_forest();
    // The lists are the reverse of the parent links, with the children of a node in ascending
    // order. `cut` follows these lists to go down from a node.
    const auto children = Forest::children_of(nodes);
    EXPECT_EQ(children[3], (Indices{2, 6}));
    EXPECT_EQ(children[4], (Indices{1, 3}));
    const Landing landing{.base = {4, 0, 0}, .on_model = false, .pad_offset = {0.5F, 0}, .on_support = false};

    struct Case {
        std::uint32_t node;
        std::vector<std::uint32_t> forest_order;            // forest index of each new node
        std::vector<std::optional<std::uint32_t>> parents;  // new parent of each new node
    };
    // Cutting at 4 takes 4, then its children 1 and 3, then 0, then 2 and 6, then 5. Their new
    // numbers are 0 to 6 in that order, so old node 5, whose parent 6 became 5, ends up as node 6
    // with parent 5.
    const Case cases[] = {
        {4, {4, 1, 3, 0, 2, 6, 5}, {std::nullopt, 0, 0, 1, 2, 2, 5}},
        {3, {3, 2, 6, 5}, {std::nullopt, 0, 0, 2}},  // 3's parent 4 lies outside: none
        {5, {5}, {std::nullopt}},
        {7, {7, 4, 1, 3, 0, 2, 6, 5}, {std::nullopt, 0, 1, 1, 2, 3, 3, 6}},
    };
    for (const Case& c : cases) {
        const SupportTree tree = Forest::cut(nodes, c.node, children, landing);
        // The node cut at is listed first, so the root is 0 for every case. No group is passed in,
        // and the tree keeps group 0.
        EXPECT_EQ(tree.root, 0U);
        EXPECT_EQ(tree.landing, landing);
        EXPECT_EQ(tree.group, 0U);
        ASSERT_EQ(tree.nodes.size(), c.forest_order.size()) << "node " << c.node;
        for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
            const TreeNode& from = nodes[c.forest_order[k]];
            EXPECT_EQ(tree.nodes[k].position, from.position) << "node " << c.node << " at " << k;
            EXPECT_EQ(tree.nodes[k].radius_mm, from.radius_mm) << "node " << c.node << " at " << k;
            EXPECT_EQ(tree.nodes[k].point, from.point) << "node " << c.node << " at " << k;
            EXPECT_EQ(tree.nodes[k].parent, c.parents[k]) << "node " << c.node << " at " << k;
        }
        // `well_formed` refuses a root that has a parent, so this also fails if a cut keeps the
        // link to a node outside the subtree.
        EXPECT_TRUE(core_supports::tree::well_formed(tree));
    }
}

TEST(BranchCut, WalksChildrenInListOrderAndSurvivesBrokenLists) {
    const auto nodes = sample_forest();
    auto children = Forest::children_of(nodes);
    // The reverse of the ascending order, which shows that the walk follows the list and does not
    // sort by index.
    children[4] = {3, 1};
    SupportTree tree = Forest::cut(nodes, 4, children, Landing{});
    ASSERT_EQ(tree.nodes.size(), 7U);
    EXPECT_EQ(tree.nodes[1].position.x, 3.0F);
    EXPECT_EQ(tree.nodes[2].position.x, 1.0F);

    // A node past the list gives no nodes; children past the list are skipped; a loop
    // in the lists stops at the forest's node count.
    EXPECT_TRUE(Forest::cut(nodes, 8, children, Landing{}).nodes.empty());
    // The forest has eight nodes, so 99 names none of them and node 5 remains alone.
    children[5] = {99};
    EXPECT_EQ(Forest::cut(nodes, 5, children, Landing{}).nodes.size(), 1U);
    // Nodes 0 and 1 now name each other as children, so the walk would go 0, 1, 0, 1 without end.
    // It stops at eight nodes, and such a result repeats nodes.
    children[0] = {1};
    children[1] = {0};
    EXPECT_EQ(Forest::cut(nodes, 0, children, Landing{}).nodes.size(), nodes.size());
}

// ---- escape ----

struct EscapeCase {
    std::string name;
    // Caps how far aside the front may move. An empty `expected` means that no candidate can
    // stand.
    float merge_distance;
    std::optional<Vec3> expected;
};

TEST(BranchEscape, StepsToTheFirstCandidateThatCanStand) {
    // A ledge from z = 3 to 5 under everything with y < 2, open air beyond; no landing on it.
    const PlacedModel model = supports_test::placed(supports_test::box(-40, -40, 3, 40, 2, 5));
    const Front front = front_at({1.5F, 0, 12}, 0.5F);
    // Reach: (12 - 1 - 0.2) s = 10.8 with the pad 1 thick, then capped by the merge
    // distance. Candidates at a third of the reach: +x and the diagonal still stand
    // over the ledge, +y stands clear of it.
    const EscapeCase cases[] = {
        {"capped by the merge distance", 10.0F, Vec3{1.5F, 10.0F / 3, 12 - 10.0F / 3}},
        {"NaN merge distance is ignored", NaN, Vec3{1.5F, 3.6F, 8.4F}},
        {"reach too short to clear the ledge", 3.0F, std::nullopt},
    };
    for (const EscapeCase& c : cases) {
        SupportProfile profile = SupportProfile::medium();
        // Otherwise the ledge's top would be a place to land, and a candidate still above it might
        // be accepted before +y is tried.
        profile.land_on_model = false;
        profile.branching.max_merge_distance_mm = c.merge_distance;
        // At 45 degrees the front sinks as far as it moves. A third of 10 takes it to y = 3.33 and
        // z = 8.67; without the cap a third of 10.8 gives y = 3.6 and z = 8.4. With a cap of 3 it
        // gets no further than y = 3, just 1 past the ledge's edge, and nothing is found.
        const auto got = core_supports::branch::escape(front, model, profile, 45);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) continue;
        EXPECT_NEAR(got->first.x, c.expected->x, 1e-5F) << c.name;
        EXPECT_NEAR(got->first.y, c.expected->y, 1e-5F) << c.name;
        EXPECT_NEAR(got->first.z, c.expected->z, 1e-5F) << c.name;
        // The landing is straight below the new point on the plate, not below the front's old
        // position.
        EXPECT_EQ(got->second.base, (Vec3{got->first.x, got->first.y, 0})) << c.name;
        EXPECT_FALSE(got->second.on_model) << c.name;
    }
}

TEST(BranchEscape, NothingWhenTheFrontIsTooLowToReachAside) {
    const PlacedModel model = far_away();
    const SupportProfile profile = SupportProfile::medium();
    // The floor is the pad, 1 thick: 0.2 above it leaves no reach.
    EXPECT_FALSE(core_supports::branch::escape(front_at({0, 0, 1.2F}), model, profile, 45));
    EXPECT_FALSE(core_supports::branch::escape(front_at({0, 0, NaN}), model, profile, 45));
    // 1.5 - 1 - 0.2 leaves a reach of 0.3, which is enough here because the model is far away and
    // every direction is open.
    EXPECT_TRUE(core_supports::branch::escape(front_at({0, 0, 1.5F}), model, profile, 45));
}

}  // namespace
