// The parts of the print trial that need no print: how many finalists are tried and
// which, the coarse printer and layer, the support volume, the up-facing contacts,
// the trial row and its rounding, the trial plate; and orientation without a trial.

#include "core_engine/trial.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core_plate/turn.hpp"
#include "engine_meshes.hpp"

namespace {

using core_engine::error::EngineError;
using core_engine::trial::orient_for_print;
using core_engine::trial::Proven;
using core_engine::trial::Tried;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_plate::cut::OrientPart;
using core_plate::error::PlateError;
using core_plate::orient::OrientOptions;
using core_plate::orient::Oriented;
using core_plate::policy::OrientGoal;
using core_plate::policy::Reading;

namespace trial = core_engine::trial;

// Used only as an input here. NaN compares unequal to itself, so no expected value in these tables
// may be NaN.
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

// Sets the mesh alone and leaves the other fields, such as the shell, at their defaults. The mesh
// is taken by value and moved on, so a caller can pass a temporary without a copy.
OrientPart part_of(Mesh mesh) {
    OrientPart part;
    part.mesh = engine_test::shared(std::move(mesh));
    return part;
}

// Compares exactly, with no tolerance, because both sides should come from the same search. The
// checks do not stop at the first mismatch, so one run reports every field that differs.
void expect_same(const Oriented& a, const Oriented& b) {
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.measures, b.measures);
    EXPECT_EQ(a.considered, b.considered);
    EXPECT_EQ(a.seated, b.seated);
    EXPECT_EQ(a.misfit, b.misfit);
    EXPECT_EQ(a.ruling, b.ruling);
}

// The unit quaternion of a turn by `degrees` about a unit axis.
Quat turn(Vec3 axis, float degrees) { return core_plate::turn::about(axis, degrees * 0.017453292F); }

// The rotation is stored as given, neither normalised nor sign-corrected. The choice tests rely on
// this when they pass -q or components that differ by a few millionths.
Oriented finalist(Quat rotation, bool seated = false, bool misfit = false) {
    Oriented o;
    o.rotation = rotation;
    o.seated = seated;
    o.misfit = misfit;
    return o;
}

// ---- How many are tried, and which ----

TEST(TrialChoice, TriesByTrianglesAndSize) {
    struct Case {
        std::size_t triangles;
        float diagonal;
        std::size_t tries;
    };
    // The counts fit 2,000,000 divided by the triangles, rounded down and held between 4 and 16:
    // 125,001 gives 15.99, so 15, and 400,001 gives 4.99, so 4. A diagonal above 200 mm gives 4
    // whatever the triangle count; 200 itself does not, and 200.00002F is the next float after it.
    // Zero triangles must give the maximum, and a NaN diagonal counts as not too large.
    const Case cases[] = {
        {125'000, 50.0F, 16},     {125'001, 50.0F, 15},       {200'000, 50.0F, 10},     {400'000, 50.0F, 5},
        {400'001, 50.0F, 4},      {500'000, 50.0F, 4},        {1'000'000, 50.0F, 4},    {2'000'000, 50.0F, 4},
        {2'000'001, 50.0F, 4},    {0, 50.0F, 16},             {1, 0.0F, 16},            {12, 200.0F, 16},
        {12, 200.00002F, 4},      {12, 1e6F, 4},              {12, NAN_F, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trial::tries(c.triangles, c.diagonal), c.tries) << c.triangles << " triangles, " << c.diagonal;
    }
}

TEST(TrialChoice, DiagonalOfTheBounds) {
    // The two corners differ by 3, 4 and 12 mm, and sqrt(9 + 16 + 144) is exactly 13, so the
    // comparison can be exact.
    EXPECT_EQ(trial::diagonal_of(engine_test::box(1, 2, 3, 4, 6, 15)), 13.0F);
    // A mesh without positions has no bounds, and must give 0 rather than an infinite or NaN size.
    EXPECT_EQ(trial::diagonal_of(Mesh{}), 0.0F);
    // Only the positions count, whatever the faces say.
    Mesh loose;
    // Two positions and no triangle: the distance between them, 5 mm along Z, still counts.
    loose.positions = {{0, 0, 0}, {0, 0, -5}};
    EXPECT_EQ(trial::diagonal_of(loose), 5.0F);
}

TEST(TrialChoice, PreferredDownDirection) {
    struct Case {
        Vec3 present;
        Vec3 down;
    };
    // A usable direction is scaled to unit length: (3, 0, 4) has length 5 and gives (0.6, 0, 0.8).
    // Zero, NaN and infinite directions fall back to straight down. So does 1e-30, whose square,
    // 1e-60, is too small for a float.
    const Case cases[] = {
        {{0, 0, -2}, {0, 0, -1}},    {{3, 0, 4}, {0.6F, 0, 0.8F}}, {{0, 0, 0}, {0, 0, -1}},
        {{NAN_F, 0, 0}, {0, 0, -1}}, {{INF_F, 0, 0}, {0, 0, -1}},  {{1e-30F, 0, 0}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        const Vec3 u = trial::down_of(c.present);
        // Scaling to unit length can round in the last place, so these allow a few units there
        // instead of asking for equality.
        EXPECT_FLOAT_EQ(u.x, c.down.x);
        EXPECT_FLOAT_EQ(u.y, c.down.y);
        EXPECT_FLOAT_EQ(u.z, c.down.z);
    }
}

TEST(TrialChoice, FacingDownTurnsThePreferredDirectionOntoTheVertical) {
    const Vec3 down{0, 0, -1};
    EXPECT_TRUE(trial::faces_down(Quat{}, down));
    // Any turn about the vertical keeps the bottom down.
    EXPECT_TRUE(trial::faces_down(turn({0, 0, 1}, 73.0F), down));
    // This turn carries (0, 0, -1) to (0, 1, 0), so the old bottom ends up facing sideways.
    EXPECT_FALSE(trial::faces_down(turn({1, 0, 0}, 90.0F), down));
    // Quaternions are written x, y, z, w, so this one is a half turn about X, which sends the
    // bottom straight up.
    EXPECT_FALSE(trial::faces_down(Quat{1, 0, 0, 0}, down));
    // Turned 90 degrees about X, the side that faced -Y (R^-1 (0, 0, -1) = (0, -1, 0))
    // now faces down.
    EXPECT_TRUE(trial::faces_down(turn({1, 0, 0}, 90.0F), Vec3{0, -1, 0}));
    // The opposite side, +Y, is carried to (0, 0, 1): the match is by direction, so being vertical
    // is not enough.
    EXPECT_FALSE(trial::faces_down(turn({1, 0, 0}, 90.0F), Vec3{0, 1, 0}));
    // Within 1e-5 in each axis: 0.0005 degrees tips it by under 1e-5, 0.001 by more.
    EXPECT_TRUE(trial::faces_down(turn({1, 0, 0}, 0.0005F), down));
    // In radians, 0.0005 degrees is 8.7e-6 and 0.001 degrees is 1.75e-5, one on each side of the
    // 1e-5 limit. The tilt shows up almost wholly in the Y component.
    EXPECT_FALSE(trial::faces_down(turn({1, 0, 0}, 0.001F), down));
}

TEST(TrialChoice, WhichFinalistsAreTried) {
    const Vec3 down{0, 0, -1};
    const Quat up = Quat{1, 0, 0, 0};             // upside down: does not face down
    const Quat side = turn({1, 0, 0}, 90.0F);     // on its side
    const Quat twist = turn({0, 0, 1}, 30.0F);    // about the vertical: faces down
    const Quat tilted = turn({0, 1, 0}, 40.0F);
    struct Case {
        const char* name;
        std::vector<Oriented> finalists;
        std::size_t tries;
        // Positions in the finalists list, in the order they are tried. That order is part of the
        // result, so it need not be ascending.
        std::vector<std::size_t> chosen;
    };
    // Take the third case with 2 tries: 0 and 1 go in by position, 2 is neither seated nor facing
    // down, 3 is the first seated, 4 faces down, 5 is seated but second, and 6 faces down, giving
    // {0, 1, 3, 4, 6}. In the duplicate case, index 1 is within 5e-6 of index 0 and is dropped,
    // index 2 has another seat, and index 3 is 2e-5 away, so both stay. The fitting fallback comes
    // after all this, which is why index 2 can follow 3.
    const Case cases[] = {
        {"nothing to choose from", {}, 4, {}},
        {"all within the tries", {finalist(up), finalist(side), finalist(tilted)}, 4, {0, 1, 2}},
        {"beyond the tries only those facing down and the first seated",
         {finalist(up), finalist(side), finalist(tilted), finalist(turn({0.70710677F, 0.70710677F, 0}, 20.0F), true),
          finalist(twist), finalist(turn({0, 1, 0}, 70.0F), true), finalist(Quat{})},
         2,
         {0, 1, 3, 4, 6}},
        {"the first seated within the tries takes no place beyond",
         {finalist(side, true), finalist(up), finalist(tilted, true), finalist(twist)},
         2,
         {0, 1, 3}},
        {"a duplicate within 1e-5 with the same seat is tried once",
         {finalist(Quat{0.1F, 0.2F, 0.3F, 0.927362F}), finalist(Quat{0.100005F, 0.199995F, 0.300005F, 0.927355F}),
          finalist(Quat{0.1F, 0.2F, 0.3F, 0.927362F}, true), finalist(Quat{0.10002F, 0.2F, 0.3F, 0.927362F})},
         16,
         {0, 2, 3}},
        {"q and -q are both tried", {finalist(Quat{}), finalist(Quat{-0.0F, -0.0F, -0.0F, -1.0F})}, 16, {0, 1}},
        {"a duplicate beyond the tries is dropped too",
         {finalist(twist), finalist(up), finalist(twist)}, 1, {0}},
        {"when every chosen one misfits, the first that fits is added last",
         {finalist(up, false, true), finalist(side, false, true), finalist(tilted, false, false),
          finalist(twist, false, true)},
         2,
         {0, 1, 3, 2}},
        {"the added one may repeat a chosen rotation",
         {finalist(up, false, true), finalist(side, false, true), finalist(up, false, false)},
         2,
         {0, 1, 2}},
        {"when none fits, none is added",
         {finalist(up, false, true), finalist(side, false, true), finalist(tilted, false, true)},
         2,
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trial::chosen(c.finalists, c.tries, down), c.chosen);
    }
}

// ---- The coarse copies ----

TEST(TrialCoarse, PanelCountsNeverRise) {
    struct Case {
        float size_mm;
        std::uint32_t count;
        std::uint32_t coarse;
    };
    // The count is the size divided by 0.2 mm, rounded up, then held between 1 and the old count.
    // For 143.36 mm that is 716.8, so 717; for 10 mm it is 50, which the old count of 20 cuts
    // back. The lower bound of 1 wins even over an old count of 0, so a panel never ends up
    // without pixels.
    const Case cases[] = {
        {143.36F, 4096, 717},  // 716.8 rounded up
        {100.1F, 5000, 501},   // 500.5 rounded up
        {10.0F, 20, 20},       // 50 would raise it
        {0.1F, 5, 1},          // 0.5 rounded up
        {0.0F, 4096, 1},       // 0 becomes 1
        {-3.0F, 100, 1},       // negative gives 0, then 1
        {NAN_F, 100, 1},
        {10.0F, 0, 1},         // an old count of 0 counts as 1
        {1e12F, 7, 7},         // beyond 32 bits gives the largest count
        {INF_F, 0xFFFFFFFFU, 0xFFFFFFFFU},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trial::coarse_count(c.size_mm, c.count), c.coarse) << c.size_mm << " mm, " << c.count << " px";
    }

    // Each axis is coarsened on its own: 218.88 / 0.2 = 1094.4 across and 122.88 / 0.2 = 614.4
    // down. The pixels here are not square to begin with, so one shared factor for both axes would
    // give other counts.
    printer_profiles::printer::PrinterProfile p;
    p.name = "Saturn-like";
    p.display = {.width_px = 11520, .height_px = 5120, .width_mm = 218.88F, .height_mm = 122.88F, .grey_floor = 7};
    p.build_volume = {.x = 218.88F, .y = 122.88F, .z = 220.0F};
    const printer_profiles::printer::PrinterProfile coarse = trial::coarse_printer(p);
    EXPECT_EQ(coarse.display.width_px, 1095U);  // 1094.4 rounded up
    EXPECT_EQ(coarse.display.height_px, 615U);  // 614.4 rounded up
    // With the two old counts put back, the copy must equal the source. This shows that the
    // panel's size in millimetres, the grey floor and the build volume are left untouched.
    printer_profiles::printer::PrinterProfile rest = coarse;
    rest.display.width_px = p.display.width_px;
    rest.display.height_px = p.display.height_px;
    EXPECT_EQ(rest, p);
}

TEST(TrialCoarse, LayerHeightFromTheModelsSize) {
    struct Case {
        float resin;
        float diagonal;
        float layer;
    };
    // The layer is the diagonal divided by 160, capped at 0.15 mm, and then raised to the resin's
    // own height if that is thicker. The order matters: capping last would turn the resin's 0.2 mm
    // into 0.15. A diagonal of 0 also ends at the resin's height, so the layer never becomes 0.
    const Case cases[] = {
        {0.05F, 86.7F, 0.15F},  // 0.54 capped at 0.15
        {0.05F, 16.0F, 0.1F},   // 16 / 160
        {0.05F, 4.0F, 0.05F},   // 0.025 is thinner than the resin's
        {0.2F, 100.0F, 0.2F},   // never thinner than the resin's
        {0.05F, 0.0F, 0.05F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trial::coarse_layer_height(c.resin, c.diagonal), c.layer) << c.resin << ", " << c.diagonal;
    }
}

// ---- Figures of a stand ----

TEST(TrialFigures, SupportVolumeInMillilitres) {
    // A closed 2 mm cube: 8 mm3.
    EXPECT_EQ(trial::support_ml(engine_test::box(0, 0, 0, 2, 2, 2)), 0.008F);
    // Wound inward the sum is negative; its size counts.
    EXPECT_EQ(trial::support_ml(engine_test::inverted(engine_test::box(0, 0, 0, 2, 2, 2))), 0.008F);
    // Away from the origin, to float rounding.
    EXPECT_NEAR(trial::support_ml(engine_test::box(10, 20, 5, 12, 22, 7)), 0.008F, 1e-7F);
    // A triangle naming a vertex that does not exist is left out.
    Mesh broken = engine_test::box(0, 0, 0, 2, 2, 2);
    // The box's corners are numbered 0 to 7, so index 8 is one past the end. Reading it would go
    // out of bounds, hence the whole triangle must be skipped and the volume must stay as it was.
    broken.triangles.push_back({0, 1, 8});
    EXPECT_EQ(trial::support_ml(broken), 0.008F);
    EXPECT_EQ(trial::support_ml(Mesh{}), 0.0F);
}

TEST(TrialFigures, UpFacingCountsNormalsThatFacedUpBeforeTheTurn) {
    // Unturned, the first and third normals count: a Z of 0.6 is enough and 0.5 is not. The second
    // shows that normals are taken as given, since scaled to unit length it would count as well.
    // The zero normal at the end must not count under any turn.
    const std::vector<Vec3> normals{{0, 0, 1}, {0, 0, 0.5F}, {0, 0.8F, 0.6F}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {}};
    EXPECT_EQ(trial::up_facing(normals, Quat{}), 2U);
    // Upside down: only what faces down now faced up.
    EXPECT_EQ(trial::up_facing(normals, Quat{1, 0, 0, 0}), 1U);
    // Turned 90 degrees about X, what faces -Y now faced up before.
    EXPECT_EQ(trial::up_facing(normals, turn({1, 0, 0}, 90.0F)), 1U);
    // A stand without contacts has no normals, and gives 0.
    EXPECT_EQ(trial::up_facing({}, Quat{}), 0U);
}

// ---- The trial row ----

Tried figures() {
    // The fractional values, such as 0.125 and 7.25, are exact in binary. Widening them to double
    // changes nothing, so the rows built from them can be compared with plain equality.
    Tried t;
    t.contacts = 9;
    t.unsupported = 2;
    t.up_facing = 1;
    t.layers = 40;
    t.pull_disc_mm = 7.25;
    t.births = 3;
    t.cups = 4;
    t.peels = 5;
    t.support_ml = 0.125F;
    t.height_mm = 6.0F;
    t.widest_step_mm2 = 12.0F;
    t.resin_ml = 1.5F;
    t.outside = true;
    return t;
}

TEST(TrialRow, ColumnsInOrder) {
    // Goal 0 picks the support volume for tie_a, and the 3 is the candidate's place among the
    // finalists, which comes back as tie_b and settles what is still level.
    const Reading row = trial::row_of(figures(), false, 0, 3, true);
    const Reading expected{
        .proven = 1,
        .trial_a = 3.0,
        .hard_failures = 1.0,
        .cup_failures = 4.0,
        .pull_failures = 5.0,
        .trial_b = 2.0,
        .support = 0.125,
        .pull = 7.25,
        .height = 6.0,
        .tie_a = 3.0,  // 0.125 / 0.05 = 2.5, away from zero
        .tie_b = 3.0,
        .is_current = 1,
    };
    EXPECT_EQ(row, expected);

    // Only the outside flag changes, so the drop from 1 to 0 ties hard_failures to that flag and
    // to no other figure.
    Tried inside = figures();
    inside.outside = false;
    EXPECT_EQ(trial::row_of(inside, false, 0, 0, false).hard_failures, 0.0);
    EXPECT_EQ(trial::row_of(inside, false, 0, 0, false).is_current, 0);
}

TEST(TrialRow, ASeatedCandidateWithAnUncarriedContactScoresOneMoreCup) {
    Tried t = figures();
    struct Case {
        bool seated;
        std::size_t unsupported;
        double cups;
    };
    // The figures start with 4 cups. A seated candidate gets one more if anything is uncarried,
    // not one per contact, so 1 and 2 both give 5. A candidate held on supports keeps its 4
    // whatever is uncarried.
    const Case cases[] = {{true, 1, 5.0}, {true, 2, 5.0}, {true, 0, 4.0}, {false, 1, 4.0}, {false, 0, 4.0}};
    for (const Case& c : cases) {
        t.unsupported = c.unsupported;
        EXPECT_EQ(trial::row_of(t, c.seated, 0, 0, false).cup_failures, c.cups) << c.seated << " " << c.unsupported;
    }
}

TEST(TrialRow, TheGoalsMeasureInWholeStepsHalvesAwayFromZero) {
    struct Case {
        std::uint8_t goal;
        float support_ml;
        double pull_disc_mm;
        float height_mm;
        double steps;
    };
    // Goal 0 divides the support volume by 0.05, goal 1 the pull disc by 0.5 and goal 2 the height
    // by 0.3F; other values give 0 steps. The measures a goal should ignore are set to 9, which
    // would give 180, 18 or 30 steps if the wrong one were read. As an example, 0.075F / 0.05 is
    // just over 1.5 and rounds to 2.
    const Case cases[] = {
        {0, 0.025F, 9.0, 9.0F, 1.0},   // 0.50000001
        {0, 0.0249F, 9.0, 9.0F, 0.0},
        {0, 0.075F, 9.0, 9.0F, 2.0},
        {0, 0.0F, 9.0, 9.0F, 0.0},
        {1, 9.0F, 0.25, 9.0F, 1.0},    // exactly 0.5
        {1, 9.0F, 1.25, 9.0F, 3.0},    // exactly 2.5: not to even
        {1, 9.0F, 1.2499, 9.0F, 2.0},
        {1, 9.0F, 0.0, 9.0F, 0.0},
        {2, 9.0F, 9.0, 0.15F, 1.0},    // exactly 0.5 of the single-precision 0.3
        {2, 9.0F, 9.0, 0.75F, 2.0},    // 2.4999999 of 0.3F; 2.5 of the exact 0.3 would give 3
        {2, 9.0F, 9.0, 0.45000002F, 2.0},  // exactly 1.5
        {3, 0.125F, 7.25, 6.0F, 0.0},
        {4, 0.125F, 7.25, 6.0F, 0.0},
        {254, 0.125F, 7.25, 6.0F, 0.0},
        {255, 0.125F, 7.25, 6.0F, 0.0},  // no goal
    };
    for (const Case& c : cases) {
        Tried t = figures();
        t.support_ml = c.support_ml;
        t.pull_disc_mm = c.pull_disc_mm;
        t.height_mm = c.height_mm;
        const Reading row = trial::row_of(t, false, c.goal, 0, false);
        // The goal is an 8-bit integer, which a stream would print as a character, so it is cast
        // to int for the message.
        EXPECT_EQ(row.tie_a, c.steps) << "goal " << int(c.goal) << ": " << c.support_ml << " ml, " << c.pull_disc_mm
                                      << " mm, " << c.height_mm << " mm";
    }
    // The steps handed to the policy with the rows.
    EXPECT_EQ(trial::TRIAL_STEPS[0], 0.05);
    EXPECT_EQ(trial::TRIAL_STEPS[1], 0.5);
    // This is 0.3F widened to double, not the double 0.3. The rows divide by the same value, so
    // the ranking and the rounding agree on where a step ends, as in the 0.75F case above.
    EXPECT_EQ(trial::TRIAL_STEPS[2], 0.30000001192092896);
}

// ---- The trial plate ----

TEST(TrialPlate, OneModelWithTheContextsProfilesAndTheTrialsSettings) {
    printer_profiles::printer::PrinterProfile printer;
    printer.name = "Little";
    printer.display = {.width_px = 300, .height_px = 200, .width_mm = 30.0F, .height_mm = 20.0F, .grey_floor = 9};
    printer_profiles::material::MaterialProfile resin;
    resin.name = "Thin";
    resin.layer_height_mm = 0.07F;
    // Both compensation values differ from the defaults, so the check on the slicing settings
    // below can tell the resin's compensation from a default one.
    resin.compensation.shrink_x_pct = 101.0F;
    resin.compensation.hole_offset_mm = 0.1F;
    const printer_profiles::support::SupportProfile support = printer_profiles::support::SupportProfile::medium();
    const trial::Setup context{.printer = printer, .material = resin, .support = support, .raster_window = 5};

    const auto mesh = engine_test::shared(engine_test::box(0, 0, 0, 1, 1, 1));
    const auto shell = engine_test::shared(engine_test::box(0, 0, 0, 0.5F, 0.5F, 0.5F));
    const auto a = engine_test::shared(engine_test::box(0, 0, 0, 0.1F, 0.1F, 2));
    const auto b = engine_test::shared(engine_test::box(1, 0, 0, 1.1F, 0.1F, 2));
    const core_engine::plate::Plate p = trial::plate_of(mesh, shell, {a, b}, context);

    // Stops the test here if the count is wrong, since the next line reads the first model without
    // a bounds check.
    ASSERT_EQ(p.models.size(), 1U);
    const core_engine::plate::Model& m = p.models[0];
    // The identity placement means that the mesh, shell and supports are used in the coordinates
    // they arrive in. Any turn or lift has to be applied before the plate is made.
    EXPECT_EQ(m.placement, core_geometry::transform::Transform{});
    // Shared, not copied.
    EXPECT_EQ(m.mesh.get(), mesh.get());
    EXPECT_EQ(m.shell.get(), shell.get());
    ASSERT_EQ(m.supports.size(), 2U);
    EXPECT_EQ(m.supports[0].get(), a.get());
    EXPECT_EQ(m.supports[1].get(), b.get());

    // The printer is passed on as it is. At 0.2 mm pixels its 300 x 200 would become 150 x 100, so
    // coarsening is a separate step that has to come before this call.
    EXPECT_EQ(p.printer, printer);
    // The resin also keeps its own compensation in the material; only the slicing settings leave
    // it out.
    EXPECT_EQ(p.material, resin);
    EXPECT_TRUE(p.exposure.empty());
    EXPECT_FALSE(p.slicing.adaptive);
    // The default compensation, not the resin's.
    EXPECT_EQ(p.slicing.compensation, printer_profiles::compensation::Compensation{});
    EXPECT_EQ(p.slicing.slice_window, 64U);
    EXPECT_EQ(p.slicing.layer_height_mm, 0.07F);
    EXPECT_EQ(p.slicing.samples, 1);
    EXPECT_EQ(p.raster_window, 5U);
    // A fixed creation time keeps the plate independent of the clock, so the same input gives an
    // equal plate on each run.
    EXPECT_EQ(p.created_s, 0U);
    EXPECT_FALSE(p.remove_islands);
    EXPECT_EQ(p.hanging_passes, 0U);
    EXPECT_EQ(p.format, core_pipeline::format::SlicedFormat::goo());
    EXPECT_FALSE(p.no_anti_alias);
    // Left unset although the printer's display carries a floor of 9.
    EXPECT_FALSE(p.grey_floor);
    EXPECT_FALSE(p.grey_levels);
    EXPECT_EQ(p.blur_px, 0);

    // A null shell and an empty support list are both valid input, and arrive on the plate as null
    // and empty.
    const core_engine::plate::Plate bare = trial::plate_of(mesh, nullptr, {}, context);
    EXPECT_EQ(bare.models.at(0).shell, nullptr);
    EXPECT_TRUE(bare.models.at(0).supports.empty());
}

// ---- Without a trial ----

TEST(OrientForPrint, WithoutATrialEveryFinalistComesBackInTheSearchsOrder) {
    // A slab 20 x 12 x 4 mm, so that its faces differ and the goals disagree.
    const OrientPart part = part_of(engine_test::box(0, 0, 0, 20, 12, 4));
    struct Case {
        const char* name;
        OrientOptions options;
    };
    OrientOptions held;
    held.held = true;
    held.try_seated = true;
    held.tip_radius_mm = 4.0F;
    held.lift_mm = 5.0F;
    held.goal = OrientGoal::LeastSupport;
    // The plate is larger than the 20 x 12 x 4 mm slab in every direction, so the slab fits as it
    // stands, and the pull limit is switched on together with the fit.
    OrientOptions fitted;
    fitted.fit_on = true;
    fitted.plate_mm = {30.0F, 24.0F, 40.0F};
    fitted.pull_limit_on = true;
    fitted.pull_limit_n = 30.0F;
    fitted.goal = OrientGoal::FewestLayers;
    const std::vector<Case> cases{{"defaults, balanced", OrientOptions{}}, {"held, seated tried", held},
                                  {"fitted", fitted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The largest possible limit keeps the search from cutting its list, so the sizes can be
        // compared below.
        const auto direct = core_plate::orient::finalists(part, c.options, std::numeric_limits<std::size_t>::max());
        ASSERT_TRUE(direct) << direct.error().debug();
        // No setup is passed, so nothing is printed and the search's own order and rulings have to
        // come through unchanged.
        const auto proven = orient_for_print(part, c.options);
        ASSERT_TRUE(proven) << proven.error().debug();
        // Two empty lists would match in size and skip the loop, so this keeps the case from
        // passing without comparing anything.
        ASSERT_FALSE(proven->empty());
        ASSERT_EQ(proven->size(), direct->size());
        for (std::size_t i = 0; i < proven->size(); ++i) {
            const Proven& p = (*proven)[i];
            SCOPED_TRACE(i);
            expect_same(p.oriented, (*direct)[i]);
            EXPECT_FALSE(p.trial);
            // The ruling is held twice, on the candidate and on the finalist inside it. Without a
            // trial to rule anew, both must be the search's.
            EXPECT_EQ(p.ruling, (*direct)[i].ruling);
        }
    }
}

TEST(OrientForPrint, TheSearchsErrorBecomesOrient) {
    // Every triangle has its corners on one line, and a mesh with nothing at all.
    Mesh flat;
    // All four points lie on the X axis, so each triangle's edges are parallel and its area is 0.
    // The mesh has faces and valid indices, yet gives no direction to orient by.
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    flat.triangles = {{0, 1, 2}, {1, 2, 3}, {0, 1, 3}};
    for (const Mesh& mesh : {flat, Mesh{}}) {
        const auto proven = orient_for_print(part_of(mesh), OrientOptions{});
        ASSERT_FALSE(proven);
        const EngineError& e = proven.error();
        const auto* orient = e.get<EngineError::Orient>();
        // The lookup gives null when the error is of another kind, so the test must stop here
        // before the source is read through the pointer.
        ASSERT_NE(orient, nullptr) << e.debug();
        EXPECT_NE(orient->source.get<PlateError::NothingToOrient>(), nullptr) << e.debug();
        EXPECT_EQ(e.debug(), "Orient(NothingToOrient)");
        // The chain runs from the outer error to its cause: first the engine's message, then the
        // search's.
        EXPECT_EQ(core_base::error::chain_messages(e),
                  (std::vector<std::string>{"cannot find an orientation for the model",
                                            "the mesh has no face with any area, so it has no orientation"}));
    }
}

}  // namespace
