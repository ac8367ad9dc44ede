/*
 * Checks the search for a part's best orientations from its first candidates to the ranked
 * results. orient::first_pass gathers directions and a shortlist, and orient::finalists takes the
 * same part and options on to measured, thinned results or an error. The later stages are also fed
 * hand-made candidates directly: select::thin drops directions too close to a kept one, and
 * select::readings turns measures into the columns that the ranking compares. Most tests start
 * from plain(), which switches the optional candidate sources off so that exact counts can be
 * expected, and then turn on what they need.
 */
#include "core_plate/orient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core_analysis/pull.hpp"
#include "core_base/testing.hpp"
#include "core_plate/select.hpp"
#include "core_plate/turn.hpp"
#include "orient_meshes.hpp"

namespace {

using core_geometry::math::dot;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_plate::cut::OrientPart;
using core_plate::orient::OrientOptions;
using core_plate::orient::Oriented;
using core_plate::policy::OrientGoal;
using core_plate::select::Candidate;
using namespace core_plate_test;
namespace orient = core_plate::orient;
namespace select = core_plate::select;
namespace turn = core_plate::turn;

constexpr float DEG = std::numbers::pi_v<float> / 180.0F;

// Options with nothing added to the candidates: no sphere, no fit, no cone.
OrientOptions plain() {
    OrientOptions o;
    // The exact counts below, such as 31 directions for a cube, hold only while no sphere
    // directions are added and no cone removes any.
    o.sphere_count = 0;
    o.fit_on = false;
    o.cone_on = false;
    o.tip_radius_mm = 1.0F;
    o.cut_heights = 8;
    return o;
}

OrientPart part_of(const Mesh& m, std::vector<Vec3> vents = {}) {
    // The mesh is copied into a new shared record, so a test may change or reuse its own mesh
    // afterwards. Tests that need a separate shell set it on the returned part.
    return OrientPart{.mesh = shared(m), .vents = std::move(vents), .shell = nullptr, .extra = nullptr};
}

// The down direction a result's rotation turns onto (0, 0, -1).
Vec3 down_of(const Oriented& o) {
    // For a unit quaternion, negating the vector part gives the inverse. The rotation carries the
    // chosen direction onto (0, 0, -1), so the inverse carries (0, 0, -1) back to it.
    const Quat inverse{-o.rotation.x, -o.rotation.y, -o.rotation.z, o.rotation.w};
    return turn::apply(inverse, Vec3{0.0F, 0.0F, -1.0F});
}

// A direction `deg` degrees from (0, 0, -1), leaning towards +X.
Vec3 leaning(float deg) { return Vec3{std::sin(deg * DEG), 0.0F, -std::cos(deg * DEG)}; }

TEST(Finalists, NothingToOrientWithoutAnyFaceArea) {
    Mesh flat;  // three faces whose corners lie on one line
    flat.positions = {{0.0F, 0.0F, 0.0F}, {1.0F, 1.0F, 1.0F}, {2.0F, 2.0F, 2.0F}, {3.0F, 3.0F, 3.0F}};
    // All corners are multiples of (1, 1, 1), so each cross product is exactly zero. The last face
    // also names one vertex twice.
    flat.triangles = {{0, 1, 2}, {1, 2, 3}, {0, 0, 3}};
    const std::vector<OrientPart> parts{part_of(flat), part_of(Mesh{}),
                                        OrientPart{.mesh = nullptr, .vents = {}, .shell = nullptr, .extra = nullptr}};
    for (const OrientPart& part : parts) {
        const auto result = orient::finalists(part, plain(), 4);
        ASSERT_FALSE(result.has_value());
        // The typed lookup gives a null pointer when the error is of another kind, so this checks
        // the kind and the next line its wording.
        EXPECT_NE(result.error().get<core_plate::error::PlateError::NothingToOrient>(), nullptr);
        EXPECT_EQ(result.error().message(), "the mesh has no face with any area, so it has no orientation");
        EXPECT_FALSE(orient::first_pass(part, plain()).has_value());
    }
}

TEST(Finalists, AFailingCutEndsTheCallWithItsError) {
    // A shell with points but no faces: the model can be judged but not cut.
    Mesh points;
    points.positions = {{0.0F, 0.0F, 0.0F}, {5.0F, 5.0F, 5.0F}};
    OrientPart part = part_of(cube(10.0F));
    part.shell = shared(points);
    OrientOptions held = plain();
    // The held options with try_seated on send the search through its seated attempts as well, and
    // the cut's error has to come out of that path unchanged.
    held.held = true;
    held.try_seated = true;
    for (const OrientOptions& o : {plain(), held}) {
        const auto [one, many] = core_base::testing::in_one_and_many([&] { return orient::finalists(part, o, 4); });
        // Both results are checked separately, so the error may not depend on how many threads met
        // the failing cut.
        for (const auto* result : {&one, &many}) {
            ASSERT_FALSE(result->has_value());
            EXPECT_NE(result->error().get<core_plate::error::PlateError::Slice>(), nullptr);
            EXPECT_EQ(result->error().message(), "cannot cut the model to measure its cross-section");
            EXPECT_EQ(result->error().debug(), "Slice(EmptyMesh)");
        }
    }
}

TEST(FirstPass, CubeHoldsThePresentDirectionItsFacesAndTheTilts) {
    const OrientPart part = part_of(cube(10.0F));
    const auto pass = orient::first_pass(part, plain());
    ASSERT_TRUE(pass.has_value());
    // The present direction, 6 flat faces and 3 x 8 tilts.
    ASSERT_EQ(pass->firsts.size(), 31U);
    const Vec3 down{0.0F, 0.0F, -1.0F};
    EXPECT_EQ(pass->firsts[0].direction, down);
    const auto in_pass = std::count_if(pass->firsts.begin(), pass->firsts.end(),
                                       [&](const orient::First& f) { return f.direction == down; });
    // The first pass keeps duplicates, as its count of 31 includes both. The shortlist is where
    // equal directions are merged.
    EXPECT_EQ(in_pass, 2);  // the present one and the bottom face
    EXPECT_EQ(std::count(pass->shortlist.begin(), pass->shortlist.end(), down), 1);
    // Every shortlisted direction once, at most the score's 8 plus 2 per other key.
    for (std::size_t i = 0; i < pass->shortlist.size(); ++i) {
        for (std::size_t j = i + 1; j < pass->shortlist.size(); ++j) EXPECT_FALSE(pass->shortlist[i] == pass->shortlist[j]);
    }
    EXPECT_LE(pass->shortlist.size(), 14U);
    EXPECT_GE(pass->shortlist.size(), 7U);
    // The tilts lie 15, 30 and 45 degrees from the present direction, 8 of each.
    for (std::size_t i = 7; i < 31; ++i) {
        // Rounding can push the dot product of two unit vectors slightly above 1, where acos gives
        // NaN, hence the clamp. The tilts start at index 7, after the present direction and six
        // faces, so (i - 7) / 8 is 0, 1 or 2 for the three angles.
        const float angle = std::acos(std::clamp(dot(pass->firsts[i].direction, down), -1.0F, 1.0F)) / DEG;
        EXPECT_NEAR(angle, 15.0F * static_cast<float>(1 + (i - 7) / 8), 1e-3F) << i;
    }

    const auto results = orient::finalists(part, plain(), 100);
    ASSERT_TRUE(results.has_value());
    ASSERT_FALSE(results->empty());
    for (const Oriented& o : *results) EXPECT_EQ(o.considered, 31U);
}

TEST(FirstPass, ConeAndVentsDecideWhatEntersTheFirstPass) {
    // A present direction just off the cube's bottom face normal (about 0.03 degrees).
    const Vec3 present = turn::normalised({0.0005F, 0.0F, -1.0F});
    // Ten vents yield eight candidates, hence 31 + 8 = 39 in the cases without a cone. If the zero
    // vector took up one of the eight places the count would be 38, and if the ninth usable vent
    // were read it would be 40.
    const std::vector<Vec3> vents{
        {0.0F, 0.0F, 0.0F},  // cannot be normalised: not counted among the 8
        {0.0F, 0.0F, -5.0F}, {5.0F, 0.0F, 0.0F}, {0.0F, 5.0F, 0.0F}, {-5.0F, 0.0F, 0.0F}, {0.0F, -5.0F, 0.0F},
        {0.0F, 0.0F, 5.0F},  {1.0F, 1.0F, 0.0F}, {1.0F, -1.0F, 0.0F},
        {0.1F, 0.0F, -1.0F},  // the ninth that can be normalised: never looked at
    };
    struct Case {
        const char* name;
        bool cone_on;
        float cone_deg;
        bool with_vents;
        std::size_t considered;
    };
    // The cone counts follow from the angles: 20 degrees holds the present direction, the bottom
    // face and eight tilts at 15 degrees, which makes 10. The 400 degree case matters because the
    // cosine of 400 degrees equals that of 40, so an unclamped cone compared by cosine would lose
    // directions.
    const std::vector<Case> cases{
        {"no cone", false, 0.0F, false, 31},
        {"no cone, vents", false, 0.0F, true, 39},
        {"cone 0: the present direction and the bottom face", true, 0.0F, false, 2},
        {"cone 0 with vents: the one straight down", true, 0.0F, true, 3},
        {"cone below 0 clamps to 0", true, -5.0F, false, 2},
        {"cone 20: bottom face and the 15 degree tilts", true, 20.0F, false, 10},
        {"cone 20 with vents", true, 20.0F, true, 11},
        {"cone 180 keeps everything", true, 180.0F, true, 39},
        {"cone above 180 clamps to 180", true, 400.0F, false, 31},
    };
    for (const Case& c : cases) {
        OrientOptions o = plain();
        o.present = present;
        o.cone_on = c.cone_on;
        o.cone_deg = c.cone_deg;
        const auto pass = orient::first_pass(part_of(cube(10.0F), c.with_vents ? vents : std::vector<Vec3>{}), o);
        ASSERT_TRUE(pass.has_value()) << c.name;
        EXPECT_EQ(pass->firsts.size(), c.considered) << c.name;
        // The present direction leads the list for each cone, even one of 0 degrees, so there is
        // something to compare the rest with.
        EXPECT_EQ(pass->firsts.front().direction, present) << c.name;
        if (c.cone_on && c.cone_deg <= 0.0F) {
            for (const orient::First& f : pass->firsts) {
                // The two limits describe one slack: a cosine of 1 - 1e-6 is an angle of about
                // 0.081 degrees, just under the 0.085 allowed below. The bottom face, about 0.03
                // degrees away, lies well inside it.
                EXPECT_GE(dot(f.direction, present), 1.0F - 1e-6F) << c.name;
                EXPECT_LT(std::acos(std::min(dot(f.direction, present), 1.0F)) / DEG, 0.085F) << c.name;
            }
        }
    }
}

TEST(Finalists, LimitZeroGivesOneResultAndALargeLimitEverySurvivor) {
    const OrientPart part = part_of(box({0.0F, 0.0F, 0.0F}, {20.0F, 10.0F, 6.0F}));
    const auto one = orient::finalists(part, plain(), 0);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->size(), 1U);
    // The largest possible limit would wrap round if the search added anything to it, and must
    // simply mean no limit.
    const auto all = orient::finalists(part, plain(), std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(all.has_value());
    EXPECT_GT(all->size(), 1U);
    // The first result does not depend on the limit.
    EXPECT_EQ(one->front().rotation, all->front().rotation);
    EXPECT_EQ(one->front().ruling, all->front().ruling);
    // Survivors of thinning are at least 10 degrees apart (all are held alike here).
    for (std::size_t i = 0; i < all->size(); ++i) {
        for (std::size_t j = i + 1; j < all->size(); ++j) {
            // 0.9848077 is the cosine of 10 degrees, and a smaller dot product means a wider
            // angle. The extra 1e-5 allows for rounding, as the directions are recovered through
            // quaternions.
            EXPECT_LT(dot(down_of((*all)[i]), down_of((*all)[j])), 0.9848077F + 1e-5F);
        }
    }
}

Candidate at(Vec3 d, bool seated = false) {
    // Fit, measures and score keep their defaults, since the thinning tests vary only direction
    // and seating.
    Candidate c;
    c.direction = d;
    c.seated = seated;
    return c;
}

TEST(Thin, DropsLaterCandidatesCloseToAKeptOne) {
    // B lies 15 degrees from A and C 30 degrees from A (15 from B).
    const std::vector<Candidate> cands{at(leaning(0.0F)), at(leaning(15.0F)), at(leaning(30.0F))};
    // The order lists candidate indices, the preferred one first. The default order keeps A and
    // judges B against it; putting B first instead drops both A and C, each 15 degrees from B.
    const std::vector<std::size_t> order{0, 1, 2};
    // The present direction is exempt from thinning, so it is set to one that no candidate here
    // has.
    const Vec3 elsewhere{1.0F, 0.0F, 0.0F};
    struct Case {
        std::optional<OrientGoal> goal;
        std::vector<std::size_t> kept;
    };
    // With 20 degrees B goes; C stays since only kept candidates count.
    const std::vector<Case> cases{
        {OrientGoal::LeastSupport, {0, 2}},
        {OrientGoal::LightestPull, {0, 1, 2}},
        {OrientGoal::FewestLayers, {0, 1, 2}},
        {std::nullopt, {0, 1, 2}},
    };
    // B, 15 degrees from A, tells the spacings apart: only LeastSupport treats that distance as
    // close. The pair 5 degrees apart further down is then tested with no goal set.
    for (const Case& c : cases) {
        EXPECT_EQ(select::thin(cands, order, c.goal, elsewhere), c.kept)
            << static_cast<int>(core_plate::policy::goal_byte(c.goal));
    }
    // The walk follows the order given, not the candidates' order.
    EXPECT_EQ(select::thin(cands, std::vector<std::size_t>{1, 0, 2}, OrientGoal::LeastSupport, elsewhere),
              (std::vector<std::size_t>{1}));
    // 5 degrees apart is close for every goal.
    const std::vector<Candidate> close{at(leaning(0.0F)), at(leaning(5.0F))};
    EXPECT_EQ(select::thin(close, std::vector<std::size_t>{0, 1}, std::nullopt, elsewhere),
              (std::vector<std::size_t>{0}));
}

TEST(Thin, SeatedAndHeldNeverThinEachOtherAndThePresentDirectionStays) {
    const Vec3 a = leaning(0.0F);
    const Vec3 b = leaning(5.0F);
    const Vec3 elsewhere{1.0F, 0.0F, 0.0F};
    const std::vector<std::size_t> order{0, 1, 2};
    // The same direction seated and held, then a held one 5 degrees away.
    const std::vector<Candidate> mixed{at(a, false), at(a, true), at(b, false)};
    // Index 1 has the very direction of index 0 but is seated, so it stays. Index 2 is held like
    // index 0 and only 5 degrees from it, so it goes.
    EXPECT_EQ(select::thin(mixed, order, OrientGoal::LeastSupport, elsewhere), (std::vector<std::size_t>{0, 1}));
    // The same, with the third being the present direction: it stays.
    EXPECT_EQ(select::thin(mixed, order, OrientGoal::LeastSupport, b), (std::vector<std::size_t>{0, 1, 2}));
    // A present direction that equals an earlier kept one stays too, and still thins
    // what follows it.
    const std::vector<Candidate> twice{at(a), at(a), at(b)};
    // Index 1 stays despite lying 0 degrees from index 0, because it equals the present direction.
    // Index 2 is 5 degrees from both and is dropped.
    EXPECT_EQ(select::thin(twice, order, std::nullopt, a), (std::vector<std::size_t>{0, 1}));
}

TEST(Finalists, HeldWithTrySeatedAlsoTriesTheCubeSeatedOnItsFaces) {
    OrientOptions o = plain();
    o.held = true;
    o.lift_mm = 5.0F;
    o.try_seated = true;
    // The limit of 100 is far above what survives for a cube, so no seated result is cut off
    // before the count below.
    const auto results = orient::finalists(part_of(cube(10.0F)), o, 100);
    ASSERT_TRUE(results.has_value());
    std::vector<Vec3> seated;
    for (const Oriented& r : *results) {
        if (r.seated) {
            seated.push_back(down_of(r));
            // Seating and holding exclude each other in the measures: a seated result touches the
            // plate and has no lift, while a held one has the full 5 mm lift and no contact, even
            // if a face points straight down.
            EXPECT_GT(r.measures.contact_area, 0.0F);
            EXPECT_EQ(r.measures.lift, 0.0F);
        } else {
            EXPECT_EQ(r.measures.lift, 5.0F);
            EXPECT_EQ(r.measures.contact_area, 0.0F);
        }
        // These measures are optional values, so the check is that each was taken, not that it is
        // above zero.
        EXPECT_TRUE(r.measures.peak_area && r.measures.peak_pull && r.measures.cup_area);
    }
    // The present face and the other five, each lying flat.
    ASSERT_EQ(seated.size(), 6U);
    for (const Vec3& d : seated) {
        // A cube face lies flat when the down direction runs along an axis, so one component has
        // to be 1 or -1 whatever its sign.
        const float largest = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
        EXPECT_NEAR(largest, 1.0F, 1e-5F);
    }
    // Without try_seated nothing is seated.
    o.try_seated = false;
    const auto held_only = orient::finalists(part_of(cube(10.0F)), o, 100);
    ASSERT_TRUE(held_only.has_value());
    EXPECT_TRUE(std::none_of(held_only->begin(), held_only->end(), [](const Oriented& r) { return r.seated; }));
}

TEST(Finalists, UprightSlabLiesFlatForFewestLayers) {
    OrientOptions o = plain();
    o.goal = OrientGoal::FewestLayers;
    // 40 x 40 mm, 2 mm thick along Y: standing on its edge.
    const auto results = orient::finalists(part_of(box({0.0F, 0.0F, 0.0F}, {40.0F, 2.0F, 40.0F})), o, 3);
    ASSERT_TRUE(results.has_value());
    ASSERT_FALSE(results->empty());
    const Oriented& best = results->front();
    const Vec3 thin_axis = turn::apply(best.rotation, Vec3{0.0F, 1.0F, 0.0F});
    // Either large face may end up on the plate, so only the size of the thin axis's Z component
    // counts, not its sign.
    EXPECT_NEAR(std::fabs(thin_axis.z), 1.0F, 1e-5F);
    EXPECT_NEAR(best.measures.height, 2.0F, 1e-4F);
    EXPECT_FALSE(best.misfit);
}

// The finalists' fields, with floats compared bit for bit.
void expect_same(const std::vector<Oriented>& a, const std::vector<Oriented>& b) {
    // A failed ASSERT in a helper leaves only the helper. Here that is enough to keep the loop
    // from indexing past the shorter list.
    ASSERT_EQ(a.size(), b.size());
    // Comparing bits tells -0 from +0, which the equality operator treats as the same, and accepts
    // two NaNs with equal bits, which it does not.
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(bits(a[i].rotation.x), bits(b[i].rotation.x)) << i;
        EXPECT_EQ(bits(a[i].rotation.y), bits(b[i].rotation.y)) << i;
        EXPECT_EQ(bits(a[i].rotation.z), bits(b[i].rotation.z)) << i;
        EXPECT_EQ(bits(a[i].rotation.w), bits(b[i].rotation.w)) << i;
        EXPECT_EQ(bits(a[i].measures.score), bits(b[i].measures.score)) << i;
        EXPECT_EQ(bits(a[i].measures.silhouette), bits(b[i].measures.silhouette)) << i;
        EXPECT_EQ(bits(a[i].measures.overhang_volume), bits(b[i].measures.overhang_volume)) << i;
        EXPECT_EQ(a[i].measures, b[i].measures) << i;
        EXPECT_EQ(a[i].considered, b[i].considered) << i;
        EXPECT_EQ(a[i].seated, b[i].seated) << i;
        EXPECT_EQ(a[i].misfit, b[i].misfit) << i;
        EXPECT_EQ(a[i].ruling, b[i].ruling) << i;
    }
}

TEST(Finalists, SameInOneAndManyThreads) {
    // A ball on a plinth: enough faces that the face sums run in several blocks.
    Mesh m = sphere(12.0F, 48, 64, {0.0F, 0.0F, 20.0F});
    // The ball's lowest point is at z = 8 and the plinth's top at z = 9, so the two solids overlap
    // by 1 mm. The ball has 2 * 64 * 47 = 6016 triangles and the plinth adds 12.
    m.append(box({-15.0F, -6.0F, 0.0F}, {15.0F, 6.0F, 9.0F}));
    const OrientPart part = part_of(m, {{3.0F, -1.0F, -2.0F}});
    OrientOptions fitting = plain();
    fitting.fit_on = true;
    fitting.plate_mm = {60.0F, 40.0F, 80.0F};
    fitting.sphere_count = 40;
    fitting.pull_limit_on = true;
    fitting.pull_limit_n = 1.0F;
    // The second option set keeps the plate, sphere and pull limit of the first and adds holding,
    // seated attempts and a goal, so both ways of supporting the part are compared across thread
    // counts.
    OrientOptions held = fitting;
    held.held = true;
    held.lift_mm = 3.0F;
    held.try_seated = true;
    held.goal = OrientGoal::LightestPull;
    for (const OrientOptions& o : {fitting, held}) {
        // Floating-point addition depends on its order, so equal bits require that the way block
        // sums are split and joined does not follow the number of threads.
        const auto [one, many] = core_base::testing::in_one_and_many([&] { return orient::finalists(part, o, 100); });
        ASSERT_TRUE(one.has_value());
        ASSERT_TRUE(many.has_value());
        EXPECT_GT(one->size(), 1U);
        expect_same(*one, *many);
    }
}

// Readings of hand-made candidates over a 10 mm cube: C0 = 600 mm², C1 = 10 mm, and
// with a 1 mm tip each low point weighs A = 3 mm².
TEST(Readings, ColumnsOfHandMadeCandidates) {
    const auto faces = core_plate::score::Faces::build(
        shared(cube(10.0F)), {.goal = std::nullopt, .overhang_deg = 45.0F, .tip_radius_mm = 1.0F, .lift_mm = 2.0F,
                              .held = true});
    ASSERT_TRUE(faces.has_value());
    // C0 is the cube's surface, 6 * 100 mm², and C1 its edge length. Both are divisors in the
    // expected values below, so the test stops here if either is off.
    ASSERT_NEAR(faces->c0(), 600.0F, 1e-3F);
    ASSERT_NEAR(faces->c1(), 10.0F, 1e-5F);

    const double pi = std::numbers::pi;
    // A disc of diameter 20 mm pulls 100π (0.00195 + 2.847e-4 × 10 / 2) N.
    const double disc20 = 100.0 * pi * (0.00195 + 2.847e-4 * 5.0);

    Candidate base;
    base.measures.low_points = 2;  // A = 6
    base.measures.overhang = 50.0F;
    base.measures.overhang_moment = 200.0F;
    base.measures.overhang_shadow = 20.0F;
    base.measures.overhang_volume = 100.0F;
    // With the lift of 2 mm this makes the 12 mm expected in the height column, and 12 / C1 = 1.2
    // in the scores.
    base.measures.height = 10.0F;
    base.measures.silhouette = static_cast<float>(100.0 * pi);  // a disc of radius 10
    base.measures.lift = 2.0F;
    // The stored score differs from what any goal below would compute, so a tie_a of 0.75 shows
    // that it was taken over and not worked out again.
    base.measures.score = 0.75F;
    base.direction = {0.0F, 0.0F, -1.0F};

    // support (100 + (20 + 6) 2 + 10 · 6 / 2) / 6000; overhang term (56/600 + 200/12000) = 0.11.
    const double support = 182.0 / 6000.0;
    struct Case {
        const char* name;
        Candidate candidate;
        bool limit_on;
        float limit;
        std::optional<OrientGoal> goal;  // the ranking's goal; the options' goal is none
        Vec3 present;
        core_plate::policy::Reading want;
    };
    // Each call changes a fresh copy of base, so a case states only what differs and cannot affect
    // the next one.
    auto with = [&](auto change) {
        Candidate c = base;
        change(c);
        return c;
    };
    const Vec3 down{0.0F, 0.0F, -1.0F};
    const Vec3 side{1.0F, 0.0F, 0.0F};
    // When the ranking's goal differs from the options' goal, tie_a is computed afresh.
    // LeastSupport gives 0.0303 + 0.06 = 0.0903, and LightestPull gives 0.055 + 6.283 + 0.06 =
    // 6.398, where the middle term is twice the 314.16 mm² pull area over C1 squared.
    const std::vector<Case> cases{
        {"unmeasured, own goal: disc pull of the silhouette, stored score",
         base, false, 0.0F, std::nullopt, down,
         {.hard_failures = 0, .cup_failures = 0, .pull_failures = 0, .support = support, .pull = disc20,
          .height = 12.0, .tie_a = 0.75, .tie_b = 0.0, .is_current = 1}},
        {"misfit and seated without contact, cup, pull over the limit",
         with([&](Candidate& c) {
             // Two hard failures come together here: the candidate does not fit, and it is seated
             // while its contact area is left unset. The two-candidate check at the end shows that
             // a misfit alone counts 1.
             c.fits = false;
             c.seated = true;
             c.measures.cup_area = 30.0F;
             // A measured pull replaces the estimate from the silhouette, so the pull column reads
             // 12 and exceeds the limit of 10.
             c.measures.peak_pull = 12.0F;
         }),
         true, 10.0F, std::nullopt, side,
         {.hard_failures = 2, .cup_failures = 2, .pull_failures = 1, .support = support, .pull = 12.0,
          .height = 12.0, .tie_a = 0.75, .tie_b = 0.0, .is_current = 0}},
        {"seated with contact, no cup, pull under the limit",
         with([&](Candidate& c) {
             c.seated = true;
             // Any contact clears the hard failure that seating without contact brings, as the
             // expected 0 shows.
             c.measures.contact_area = 5.0F;
             c.measures.cup_area = 0.0F;
             c.measures.peak_pull = 8.0F;
         }),
         true, 10.0F, std::nullopt, down,
         {.hard_failures = 0, .cup_failures = 0, .pull_failures = 0, .support = support, .pull = 8.0,
          .height = 12.0, .tie_a = 0.75, .tie_b = 0.0, .is_current = 1}},
        {"unmeasured pull counts as 0 against a negative limit",
         base, true, -1.0F, std::nullopt, down,
         {.hard_failures = 0, .cup_failures = 0, .pull_failures = 1, .support = support, .pull = disc20,
          .height = 12.0, .tie_a = 0.75, .tie_b = 0.0, .is_current = 1}},
        {"unmeasured pull does not exceed a zero limit; limit off",
         base, false, -1.0F, std::nullopt, down,
         {.hard_failures = 0, .cup_failures = 0, .pull_failures = 0, .support = support, .pull = disc20,
          .height = 12.0, .tie_a = 0.75, .tie_b = 0.0, .is_current = 1}},
        {"LeastSupport recomputes: support + 0.05 (h + w) / C1",
         base, false, 0.0F, OrientGoal::LeastSupport, down,
         {.hard_failures = 0, .cup_failures = 0, .pull_failures = 0, .support = support, .pull = disc20,
          .height = 12.0, .tie_a = support + 0.05 * 1.2, .tie_b = 0.0, .is_current = 1}},
        {"LightestPull uses the pull area of the measured pull (a 20 mm disc)",
         with([&](Candidate& c) { c.measures.peak_pull = static_cast<float>(disc20); }),
         false, 0.0F, OrientGoal::LightestPull, down,
         {.hard_failures = 0, .cup_failures = 0, .pull_failures = 0, .support = support,
          .pull = static_cast<double>(static_cast<float>(disc20)), .height = 12.0,
          .tie_a = 0.5 * 0.11 + 2.0 * 100.0 * pi / 100.0 + 0.05 * 1.2, .tie_b = 0.0, .is_current = 1}},
        {"FewestLayers: layers of 0.1 mm first, then its score; -0 equals +0",
         with([&](Candidate& c) {
             // Floats compare -0 equal to +0, so the candidate still counts as the current one. A
             // comparison of bits would miss it.
             c.direction = {-0.0F, 0.0F, -1.0F};
             // 10.04 + 2 = 12.04 mm is 120.4 layers of 0.1 mm, rounded to 120. Heights within the
             // same layer count tie, and tie_b, 0.033 + 1.806 = 1.839 here, then decides.
             c.measures.height = 10.04F;
         }),
         false, 0.0F, OrientGoal::FewestLayers, down,
         {.hard_failures = 0, .cup_failures = 0, .pull_failures = 0,
          .support = (100.0 + 52.0 + 10.04 * 3.0) / 6000.0, .pull = disc20, .height = 12.04, .tie_a = 120.0,
          .tie_b = 0.3 * 0.11 + 1.5 * 1.204, .is_current = 1}},
        {"FewestLayers rounds halves away from zero",
         with([&](Candidate& c) { c.measures.height = 10.25F; }),
         false, 0.0F, OrientGoal::FewestLayers, down,
         {.hard_failures = 0, .cup_failures = 0, .pull_failures = 0,
          .support = (100.0 + 52.0 + 10.25 * 3.0) / 6000.0, .pull = disc20, .height = 12.25, .tie_a = 123.0,
          .tie_b = 0.3 * 0.11 + 1.5 * 1.225, .is_current = 1}},
    };
    for (const Case& c : cases) {
        OrientOptions o = plain();
        o.pull_limit_on = c.limit_on;
        o.pull_limit_n = c.limit;
        const std::vector<Candidate> one{c.candidate};
        // The goal is passed apart from the options, whose own goal stays unset. A case without a
        // goal therefore matches the options and uses the stored score.
        const auto rows = select::readings(*faces, o, c.goal, one, c.present);
        ASSERT_EQ(rows.size(), 1U) << c.name;
        const core_plate::policy::Reading& r = rows.front();
        EXPECT_EQ(r.proven, 0U) << c.name;
        EXPECT_EQ(r.trial_b, 0.0) << c.name;
        EXPECT_EQ(r.hard_failures, c.want.hard_failures) << c.name;
        EXPECT_EQ(r.cup_failures, c.want.cup_failures) << c.name;
        EXPECT_EQ(r.pull_failures, c.want.pull_failures) << c.name;
        EXPECT_NEAR(r.support, c.want.support, 1e-6) << c.name;
        EXPECT_NEAR(r.pull, c.want.pull, 1e-6) << c.name;
        EXPECT_NEAR(r.height, c.want.height, 1e-5) << c.name;
        // The tolerance is far below one layer, so it still separates rounding rules: 12.25 mm is
        // 122.5 layers and must read 123, where rounding halves to even would give 122.
        EXPECT_NEAR(r.tie_a, c.want.tie_a, 1e-5) << c.name;
        EXPECT_NEAR(r.tie_b, c.want.tie_b, 1e-5) << c.name;
        EXPECT_EQ(r.is_current, c.want.is_current) << c.name;
    }
    // One row per candidate, in candidate order.
    const std::vector<Candidate> two{with([](Candidate& c) { c.fits = false; }), base};
    const auto rows = select::readings(*faces, plain(), std::nullopt, two, {0.0F, 0.0F, -1.0F});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].hard_failures, 1.0);
    EXPECT_EQ(rows[1].hard_failures, 0.0);
}

TEST(Readings, PullAreaIsTheAreaOfTheEquivalentDisc) {
    const double pi = std::numbers::pi;
    EXPECT_EQ(select::pull_area(0.0F), 0.0F);
    // No disc has a zero or negative pull, so both give an area of 0 instead of a root of the pull
    // formula.
    EXPECT_EQ(select::pull_area(-3.0F), 0.0F);
    for (const double diameter : {1.0, 7.5, 20.0, 140.0}) {
        const auto pull = static_cast<float>(core_analysis::pull::of_disc(diameter));
        // pull_area has to undo of_disc: a 20 mm disc's pull must lead back to about 314.16 mm².
        // The tolerance grows with the square of the diameter, like the area itself, which keeps
        // the relative error allowed the same from 1 mm to 140 mm.
        EXPECT_NEAR(select::pull_area(pull), pi * diameter * diameter / 4.0, 1e-4 * diameter * diameter) << diameter;
    }
}

}  // namespace
