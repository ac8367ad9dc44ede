// Proving orientations by a coarse print in simulation: small models on a 40 mm
// printer at 0.1 mm pixels and 0.1 mm layers, turned by hand-made finalists.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core_engine/trial.hpp"
#include "core_plate/turn.hpp"
#include "engine_meshes.hpp"

namespace {

using core_engine::error::EngineError;
using core_engine::trial::Proven;
using core_engine::trial::Setup;
using core_engine::trial::Tried;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_plate::cut::OrientPart;
using core_plate::orient::OrientOptions;
using core_plate::orient::Oriented;
using core_plate::policy::OrientGoal;
using core_plate::policy::Ruling;

namespace trial = core_engine::trial;

// The printer, resin and support profile a trial prints with.
struct Shop {
    printer_profiles::printer::PrinterProfile printer;
    printer_profiles::material::MaterialProfile resin;
    printer_profiles::support::SupportProfile support = printer_profiles::support::SupportProfile::medium();

    // 400 x 400 px over 40 x 40 mm, a build volume as large and 30 mm tall; 0.1 mm
    // layers.
    Shop() {
        printer.name = "Forty";
        printer.display = {.width_px = 400, .height_px = 400, .width_mm = 40.0F, .height_mm = 40.0F, .grey_floor = 0};
        printer.build_volume = {.x = 40.0F, .y = 40.0F, .z = 30.0F};
        resin.name = "Test grey";
        resin.layer_height_mm = 0.1F;
        resin.bottom_layers = 2;
    }

    [[nodiscard]] Setup setup() const {
        return Setup{.printer = printer, .material = resin, .support = support, .raster_window = 4};
    }
};

OrientPart part_of(Mesh mesh) {
    OrientPart part;
    part.mesh = engine_test::shared(std::move(mesh));
    return part;
}

Quat turn(Vec3 axis, float degrees) { return core_plate::turn::about(axis, degrees * 0.017453292F); }

Oriented finalist(Quat rotation, bool seated) {
    Oriented o;
    o.rotation = rotation;
    o.seated = seated;
    return o;
}

OrientOptions goal_options(std::optional<OrientGoal> goal) {
    OrientOptions o;
    o.goal = goal;
    return o;
}

// A slab of 10 x 6 x 2 mm.
Mesh slab() { return engine_test::box(0, 0, 0, 10, 6, 2); }

const Quat UPSIDE_DOWN{1, 0, 0, 0};

// The one proven candidate of a single finalist.
Tried tried_alone(const OrientPart& part, const Oriented& f, const Shop& shop) {
    const std::vector<Oriented> finalists{f};
    const auto proven = trial::prove(part, goal_options(OrientGoal::LeastSupport), finalists, shop.setup());
    EXPECT_TRUE(proven) << proven.error().debug();
    if (!proven || proven->size() != 1U) {
        ADD_FAILURE() << "expected one proven candidate";
        return {};
    }
    EXPECT_EQ(proven->front().ruling, Ruling::Chosen);
    EXPECT_EQ(proven->front().oriented.rotation, f.rotation);
    EXPECT_TRUE(proven->front().trial);
    return proven->front().trial.value_or(Tried{});
}

TEST(Prove, ASlabSeatedOnThePlate) {
    const Shop shop;
    const Tried t = tried_alone(part_of(slab()), finalist(Quat{}, true), shop);
    // Nothing overhangs: no support, nothing uncarried.
    EXPECT_EQ(t.contacts, 0U);
    EXPECT_EQ(t.unsupported, 0U);
    EXPECT_EQ(t.up_facing, 0U);
    EXPECT_EQ(t.support_ml, 0.0F);
    // The slab's diagonal is 11.8 mm, so the coarse layer stays the resin's 0.1 mm.
    EXPECT_EQ(t.layers, 20U);
    EXPECT_EQ(t.height_mm, 0.1F * 20.0F);
    // 120 mm3 of resin, to the pixel.
    EXPECT_NEAR(t.resin_ml, 0.12F, 0.005F);
    EXPECT_FALSE(t.outside);
    EXPECT_EQ(t.births, 0U);
    EXPECT_EQ(t.cups, 0U);
    EXPECT_EQ(t.peels, 0U);
    EXPECT_GE(t.pull_disc_mm, 0.0);
}

TEST(Prove, HeldOnSupportsTheContactsFaceTheWayTheModelStoodBefore) {
    const Shop shop;
    const OrientPart part = part_of(slab());
    // Lifted as it stands: its contacts are under its bottom, which faced down before.
    const Tried under = tried_alone(part, finalist(Quat{}, false), shop);
    EXPECT_GT(under.contacts, 0U);
    EXPECT_EQ(under.up_facing, 0U);
    EXPECT_GT(under.support_ml, 0.0F);
    // Lifted 5 mm (plus the raft when the profile has one) and 2 mm of slab.
    const float lift = shop.support.z_lift_mm + (shop.support.raft.enabled ? shop.support.raft.thickness_mm : 0.0F);
    EXPECT_NEAR(static_cast<double>(under.height_mm), lift + 2.0, 0.1 + 1e-4);
    EXPECT_EQ(under.height_mm, 0.1F * static_cast<float>(under.layers));
    EXPECT_FALSE(under.outside);

    // Upside down: the surface it now stands on faced up before.
    const Tried flipped = tried_alone(part, finalist(UPSIDE_DOWN, false), shop);
    EXPECT_GT(flipped.contacts, 0U);
    EXPECT_GT(flipped.up_facing, 0U);
    EXPECT_LE(flipped.up_facing, flipped.contacts);
    EXPECT_LE(flipped.unsupported, flipped.contacts);
}

TEST(Prove, OutsideTheBuildVolume) {
    struct Case {
        const char* name;
        printer_profiles::printer::BuildVolume volume;
        Quat rotation;
        bool outside;
    };
    const Case cases[] = {
        {"fits", {40, 40, 30}, Quat{}, false},
        {"as tall as the volume", {40, 40, 2}, Quat{}, false},
        {"taller than the volume", {40, 40, 1.5F}, Quat{}, true},
        // On its 10 x 2 edge it stands 6 mm tall.
        {"stood on its edge, taller", {40, 40, 5}, turn({1, 0, 0}, 90.0F), true},
        // 10 x 6 fits 10.5 x 8 unturned, 7 x 10.5 only turned, 8 x 8 under no turn.
        {"fits as it stands", {10.5F, 8, 30}, Quat{}, false},
        {"fits turned", {7, 10.5F, 30}, Quat{}, false},
        {"no turn fits", {8, 8, 30}, Quat{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop;
        shop.printer.build_volume = c.volume;
        const Tried t = tried_alone(part_of(slab()), finalist(c.rotation, true), shop);
        EXPECT_EQ(t.outside, c.outside);
    }
}

TEST(Prove, TheTrialMeshIsPrintedAndTheModelsSizeSetsTheCoarseLayer) {
    const Shop shop;
    // The model's diagonal, sqrt(24² + 20² + 3²) = 31.4 mm, makes layers of 0.15 mm;
    // the trial mesh, 12 x 6 x 3 mm, is what is printed.
    OrientPart part = part_of(engine_test::box(0, 0, 0, 24, 20, 3));
    part.shell = engine_test::shared(engine_test::box(0, 0, 0, 12, 6, 3));
    const Tried t = tried_alone(part, finalist(Quat{}, true), shop);
    EXPECT_EQ(t.layers, 20U);
    EXPECT_EQ(t.height_mm, 0.15F * 20.0F);
    EXPECT_NEAR(t.resin_ml, 0.216F, 0.008F);

    // An empty trial mesh fails the whole call.
    part.shell = engine_test::shared(Mesh{});
    const std::vector<Oriented> two{finalist(Quat{}, true), finalist(UPSIDE_DOWN, false)};
    const auto failed = trial::prove(part, goal_options(std::nullopt), two, shop.setup());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().get<EngineError::EmptyPlate>(), nullptr) << failed.error().debug();
}

TEST(Prove, OneFailingCandidateFailsTheCall) {
    // A display 0 mm wide: the coarse run's panel is refused.
    Shop shop;
    shop.printer.display.width_mm = 0.0F;
    const std::vector<Oriented> finalists{finalist(Quat{}, true), finalist(UPSIDE_DOWN, true)};
    const auto failed =
        trial::prove(part_of(slab()), goal_options(OrientGoal::FewestLayers), finalists, shop.setup());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().get<EngineError::Panel>(), nullptr) << failed.error().debug();
}

TEST(Prove, NothingToProveGivesAnEmptyList) {
    const Shop shop;
    const auto proven = trial::prove(part_of(slab()), OrientOptions{}, {}, shop.setup());
    ASSERT_TRUE(proven) << proven.error().debug();
    EXPECT_TRUE(proven->empty());
}

// Proves the four finalists in an arena of `threads`.
std::vector<Proven> proven_in(int threads, const OrientPart& part, const std::vector<Oriented>& finalists,
                              const OrientOptions& options, const Shop& shop) {
    tbb::task_arena arena(threads);
    std::vector<Proven> out;
    arena.execute([&] {
        auto proven = trial::prove(part, options, finalists, shop.setup());
        EXPECT_TRUE(proven) << proven.error().debug();
        if (proven) out = std::move(*proven);
    });
    return out;
}

TEST(Prove, RankedByTheTrialAndTheSameOnAnyNumberOfThreads) {
    const Shop shop;
    const OrientPart part = part_of(slab());
    // Seated flat, held flat, held upside down, seated on a long edge (twice, the
    // second a duplicate tried once).
    const Quat edge = turn({1, 0, 0}, 90.0F);
    const std::vector<Oriented> finalists{finalist(UPSIDE_DOWN, false), finalist(Quat{}, false),
                                          finalist(edge, true), finalist(Quat{}, true), finalist(edge, true)};
    const OrientOptions options = goal_options(OrientGoal::LeastSupport);

    const std::vector<Proven> one = proven_in(1, part, finalists, options, shop);
    ASSERT_EQ(one.size(), 4U);
    // Both seated candidates stand without supports (0 ml, nothing uncarried); of the
    // two, the earlier row (column 10) ranks first, but the flat one keeps the model's
    // own bottom down (column 11), so it is kept in front and the edge displaced.
    EXPECT_TRUE(one[0].oriented.seated);
    EXPECT_EQ(one[0].oriented.rotation, Quat{});
    EXPECT_EQ(one[0].ruling, Ruling::KeptCurrent);
    EXPECT_TRUE(one[1].oriented.seated);
    EXPECT_EQ(one[1].oriented.rotation, edge);
    EXPECT_EQ(one[1].ruling, Ruling::Displaced);
    for (const Proven& p : one) ASSERT_TRUE(p.trial);

    // The rows rebuilt from what came back rank and rule the same way.
    std::vector<core_plate::policy::Reading> rows(4);
    for (const Proven& p : one) {
        std::size_t at = 4;
        for (std::size_t k = 0; k < 4; ++k) {
            if (finalists[k].rotation == p.oriented.rotation && finalists[k].seated == p.oriented.seated) at = k;
        }
        ASSERT_LT(at, 4U);
        rows[at] = trial::row_of(*p.trial, p.oriented.seated, 0, at, trial::faces_down(p.oriented.rotation, {0, 0, -1}));
    }
    const auto ranking = core_plate::policy::Ranking::of(rows, options.goal, trial::TRIAL_STEPS);
    const auto rulings = core_plate::policy::rulings(rows, options.goal, trial::TRIAL_STEPS);
    ASSERT_TRUE(ranking);
    ASSERT_EQ(ranking->order.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(one[i].oriented.rotation, finalists[ranking->order[i]].rotation) << i;
        EXPECT_EQ(one[i].ruling, rulings[ranking->order[i]]) << i;
    }

    const std::vector<Proven> four = proven_in(4, part, finalists, options, shop);
    ASSERT_EQ(four.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(four[i].oriented.rotation, one[i].oriented.rotation);
        EXPECT_EQ(four[i].oriented.seated, one[i].oriented.seated);
        EXPECT_EQ(four[i].ruling, one[i].ruling);
        EXPECT_EQ(four[i].trial, one[i].trial);
    }
}

TEST(OrientForPrint, WithATrialTheSearchsFinalistsAreProven) {
    const Shop shop;
    const OrientPart part = part_of(slab());
    OrientOptions options;
    options.held = true;
    options.try_seated = true;
    options.tip_radius_mm = 4.0F;
    options.lift_mm = 5.0F;
    options.fit_on = true;
    options.plate_mm = {40.0F, 40.0F, 30.0F};
    options.goal = OrientGoal::FewestLayers;

    const trial::Setup setup = shop.setup();
    trial::TrialSeconds seconds;
    const auto proven = trial::orient_for_print(part, options, &setup, &seconds);
    ASSERT_TRUE(proven) << proven.error().debug();
    ASSERT_FALSE(proven->empty());

    const auto finalists = core_plate::orient::finalists(part, options, std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(finalists);
    const auto direct = trial::prove(part, options, *finalists, setup);
    ASSERT_TRUE(direct);
    ASSERT_EQ(proven->size(), direct->size());
    for (std::size_t i = 0; i < direct->size(); ++i) {
        EXPECT_EQ((*proven)[i].oriented.rotation, (*direct)[i].oriented.rotation);
        EXPECT_EQ((*proven)[i].ruling, (*direct)[i].ruling);
        EXPECT_EQ((*proven)[i].trial, (*direct)[i].trial);
    }
    EXPECT_EQ(seconds.candidates, proven->size());
    // The shortest print lies flat: 2 mm of slab.
    EXPECT_EQ(proven->front().trial->height_mm, 0.1F * 20.0F);
}

}  // namespace
