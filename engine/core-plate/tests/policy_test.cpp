#include "core_plate/policy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using core_plate::policy::Balance;
using core_plate::policy::BalancedRule;
using core_plate::policy::Bests;
using core_plate::policy::OrientGoal;
using core_plate::policy::Params;
using core_plate::policy::PLATE_STEPS;
using core_plate::policy::RankKey;
using core_plate::policy::Ranking;
using core_plate::policy::Reading;
using core_plate::policy::Ruling;
using core_plate::policy::rulings;
using Order = std::vector<std::size_t>;
using Goal = std::optional<OrientGoal>;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const std::array<Goal, 4> GOALS{OrientGoal::LeastSupport, OrientGoal::LightestPull, OrientGoal::FewestLayers,
                                std::nullopt};

std::string name(Goal goal) {
    if (!goal) return "balanced";
    switch (*goal) {
        case OrientGoal::LeastSupport: return "least support";
        case OrientGoal::LightestPull: return "lightest pull";
        case OrientGoal::FewestLayers: return "fewest layers";
    }
    return "?";
}

Ranking ranked(const std::vector<Reading>& rows, Goal goal) {
    auto r = Ranking::of(rows, goal, PLATE_STEPS);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Ranking{});
}

// A plain row with the three measures; everything else zero.
Reading measures(double support, double pull, double height) {
    return Reading{.support = support, .pull = pull, .height = height};
}

Reading current(Reading row) {
    row.is_current = 1;
    return row;
}

Reading proven(Reading row, double trial_a, double trial_b) {
    row.proven = 1;
    row.trial_a = trial_a;
    row.trial_b = trial_b;
    return row;
}

TEST(PolicyCompare, FieldsDecideInTurnInTheTotalOrderOfFloats) {
    struct Case {
        const char* what;
        RankKey a;
        RankKey b;
    };
    // In every case `a` sorts strictly before `b`.
    const std::vector<Case> cases{
        {"-0 failures before +0", {.failures = -0.0}, {.failures = 0.0}},
        {"fewer failures beat every later field", {.failures = 1.0, .trial = -INF, .value = -INF},
         {.failures = 2.0}},
        {"in band before out of band whatever the tolerance", {.out_of_band = 0, .out_of_tolerance = 1},
         {.out_of_band = 1}},
        {"in tolerance before out of tolerance whatever the trial", {.trial = 9.0, .out_of_tolerance = 0},
         {.trial = 0.0, .out_of_tolerance = 1}},
        {"trial before value", {.trial = 1.0, .value = 5.0}, {.trial = 2.0, .value = 0.0}},
        {"value before second", {.value = 1.0, .second = 5.0}, {.value = 2.0, .second = 0.0}},
        {"+inf value before NaN", {.value = INF}, {.value = NaN}},
        {"-0 value before +0", {.value = -0.0}, {.value = 0.0}},
        {"second before tie_a", {.second = 1.0, .tie_a = 5.0}, {.second = 2.0, .tie_a = 0.0}},
        {"tie_a before tie_b", {.tie_a = 1.0, .tie_b = 5.0}, {.tie_a = 2.0, .tie_b = 0.0}},
        {"tie_b last", {.tie_b = -0.0}, {.tie_b = 0.0}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(compare(c.a, c.b) < 0) << c.what;
        EXPECT_TRUE(compare(c.b, c.a) > 0) << c.what;
        EXPECT_TRUE(compare(c.a, c.a) == 0) << c.what;
    }
}

TEST(Policy, NoRowsGiveNothingAndOneRowIsChosen) {
    const std::vector<Reading> one{current(proven(measures(0.3, 20.0, 12.0), 1.0, 0.0))};
    for (const Goal goal : GOALS) {
        EXPECT_FALSE(Ranking::of({}, goal, PLATE_STEPS).has_value()) << name(goal);
        EXPECT_TRUE(rulings({}, goal, PLATE_STEPS).empty()) << name(goal);
        const Ranking r = ranked(one, goal);
        // The present orientation already first is never counted as kept.
        EXPECT_EQ(r.order, Order{0}) << name(goal);
        EXPECT_FALSE(r.kept_current) << name(goal);
        EXPECT_EQ(rulings(one, goal, PLATE_STEPS), std::vector<Ruling>{Ruling::Chosen}) << name(goal);
    }
    EXPECT_FALSE(Bests::of({}, Params::of(OrientGoal::LeastSupport, PLATE_STEPS)).has_value());
}

TEST(Policy, PresentOrientationTiedWithTheBestMovesToTheFront) {
    const Reading best = proven(measures(0.5, 12.0, 20.0), 3.0, 1.0);
    const std::vector<Reading> rows{best, best, current(best)};
    for (const Goal goal : GOALS) {
        const Ranking r = ranked(rows, goal);
        EXPECT_EQ(r.order, (Order{2, 0, 1})) << name(goal);
        EXPECT_TRUE(r.kept_current) << name(goal);
        const Ruling third = goal ? Ruling::WithinTolerance : Ruling::Undominated;
        EXPECT_EQ(rulings(rows, goal, PLATE_STEPS), (std::vector<Ruling>{Ruling::Displaced, third, Ruling::KeptCurrent}))
            << name(goal);
    }
}

TEST(Policy, OneMoreHardFailureRanksAfterEveryRowWithFewer) {
    Reading failing = proven(measures(0.0, 1.0, 1.0), 0.0, 0.0);
    failing.hard_failures = 1.0;
    failing.tie_a = -100.0;
    Reading plain = proven(measures(0.9, 30.0, 80.0), 5.0, 5.0);
    plain.hard_failures = 0.0;
    Reading worse = plain;
    worse.support = 2.0;
    worse.pull = 60.0;
    worse.height = 150.0;
    worse.trial_a = 10.0;  // outside the trial band of `plain`
    const std::vector<Reading> rows{failing, worse, plain};
    for (const Goal goal : GOALS) {
        const Ranking r = ranked(rows, goal);
        EXPECT_EQ(r.order, (Order{2, 1, 0})) << name(goal);
        EXPECT_EQ(rulings(rows, goal, PLATE_STEPS)[0], Ruling::MoreFailures) << name(goal);
    }
}

TEST(Policy, EachRuleCountsItsOwnFailureColumns) {
    Reading cups = measures(0.1, 10.0, 1.0);  // the best measures, but cups
    cups.cup_failures = 2.0;
    Reading over_pull = measures(0.2, 10.0, 2.0);  // over the pull limit
    over_pull.pull_failures = 1.0;
    const Reading clean = measures(0.3, 10.0, 10.0);
    const std::vector<Reading> rows{cups, over_pull, clean};
    struct Case {
        Goal goal;
        Order order;
        std::vector<Ruling> rulings;
    };
    const std::vector<Case> cases{
        // Neither cups nor the pull limit count: support alone decides.
        {OrientGoal::LeastSupport, {0, 1, 2}, {Ruling::Chosen, Ruling::OutsideTolerance, Ruling::OutsideTolerance}},
        // Cups count, the pull limit does not: height 10 is beyond 2 + 2% + 1 mm.
        {OrientGoal::FewestLayers, {1, 2, 0}, {Ruling::MoreFailures, Ruling::Chosen, Ruling::OutsideTolerance}},
        {OrientGoal::LightestPull, {2, 1, 0}, {Ruling::MoreFailures, Ruling::MoreFailures, Ruling::Chosen}},
        {std::nullopt, {2, 1, 0}, {Ruling::MoreFailures, Ruling::MoreFailures, Ruling::Chosen}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ranked(rows, c.goal).order, c.order) << name(c.goal);
        EXPECT_EQ(rulings(rows, c.goal, PLATE_STEPS), c.rulings) << name(c.goal);
    }
}

TEST(Policy, LightestPullIsEqualBelowTenNewtonsThenTrialThenSupportThenTie) {
    struct Case {
        const char* what;
        Reading a;
        Reading b;
        std::size_t first;
    };
    const Reading a = proven(measures(0.5, 4.0, 50.0), 2.0, 1.0);
    const Reading b = proven(measures(0.5, 9.0, 10.0), 2.0, 1.0);
    auto with = [](Reading r, auto&& edit) {
        edit(r);
        return r;
    };
    const std::vector<Case> cases{
        {"lower trial measure first, whatever the support",
         with(a, [](Reading& r) { r.support = 0.1; }), with(b, [](Reading& r) { r.trial_b = 0.0; }), 1},
        {"equal trial: lower support first", with(a, [](Reading& r) { r.support = 0.6; }), b, 1},
        {"equal trial and support: lower tie_a first", with(a, [](Reading& r) { r.tie_a = 2.0; }),
         with(b, [](Reading& r) { r.tie_a = 1.0; }), 1},
        {"all equal: row order", a, b, 0},
        {"a NaN pull counts as 10 N", with(a, [](Reading& r) { r.pull = NaN; r.support = 0.4; }), b, 0},
        {"above 10 N the support no longer counts", with(a, [](Reading& r) { r.pull = 11.0; r.support = 0.0; }),
         b, 1},
    };
    for (const auto& c : cases) {
        const std::vector<Reading> rows{c.a, c.b};
        const Ranking r = ranked(rows, OrientGoal::LightestPull);
        EXPECT_EQ(r.order, (Order{c.first, 1 - c.first})) << c.what;
        // 11 N is still within 10% + 0.5 N of the best.
        EXPECT_EQ(rulings(rows, OrientGoal::LightestPull, PLATE_STEPS)[1 - c.first], Ruling::WithinTolerance) << c.what;
    }
}

TEST(Policy, FewestLayersSortsWithinToleranceByTieNotByRawHeight) {
    // The tolerance reaches 10 + 2% + 1 mm = 11.2 mm; within it the height itself does
    // not order rows (their tie-break carries the rounded height).
    Reading low = measures(1.0, 10.0, 10.0);
    low.tie_a = 101.0;
    Reading high = measures(1.0, 10.0, 10.5);
    high.tie_a = 100.0;
    const Reading beyond = measures(1.0, 10.0, 12.0);
    const std::vector<Reading> rows{low, high, beyond};
    EXPECT_EQ(ranked(rows, OrientGoal::FewestLayers).order, (Order{1, 0, 2}));
    EXPECT_EQ(rulings(rows, OrientGoal::FewestLayers, PLATE_STEPS),
              (std::vector<Ruling>{Ruling::WithinTolerance, Ruling::Chosen, Ruling::OutsideTolerance}));
}

TEST(Policy, TrialBandDecidesTheBestsAndTheRulings) {
    // The best trial measure is 4: the band reaches 4 + 1 + 2 = 7.
    const std::vector<Reading> rows{
        proven(measures(1.0, 10.0, 10.0), 3.0, 1.0),
        proven(measures(1.0, 10.0, 10.0), 5.0, 2.0),
        proven(measures(0.1, 10.0, 1.0), 7.5, 0.0),  // best height, out of the band
        measures(1.0, 10.0, 10.0),                    // unproven: its trial measure is never read
    };
    const auto bests = Bests::of(rows, Params::of(OrientGoal::FewestLayers, PLATE_STEPS));
    ASSERT_TRUE(bests.has_value());
    EXPECT_TRUE(bests->trial_present);
    EXPECT_EQ(bests->trial_best, 4.0);
    EXPECT_EQ(bests->best_failures, 0.0);
    EXPECT_EQ(bests->best_value, 10.0);

    std::vector<Reading> unread = rows;
    unread[3].trial_a = 100.0;
    for (const auto& set : {rows, unread}) {
        EXPECT_EQ(ranked(set, OrientGoal::FewestLayers).order, (Order{3, 0, 1, 2}));
        EXPECT_EQ(rulings(set, OrientGoal::FewestLayers, PLATE_STEPS),
                  (std::vector<Ruling>{Ruling::WithinTolerance, Ruling::WithinTolerance, Ruling::OutsideTrialBand,
                                       Ruling::Chosen}));
    }
    // Least support counts no cups and so has no trial band.
    EXPECT_EQ(ranked(rows, OrientGoal::LeastSupport).order, (Order{2, 0, 1, 3}));
}

TEST(Policy, NaNSupportCountsAsMinusInfinityAndRanksFirst) {
    const std::vector<Reading> rows{measures(0.1, 10.0, 1.0), measures(NaN, 10.0, 1.0)};
    for (const Goal goal : {Goal{OrientGoal::LeastSupport}, Goal{std::nullopt}}) {
        EXPECT_EQ(ranked(rows, goal).order, (Order{1, 0})) << name(goal);
    }
}

TEST(Policy, BalancedDominanceNeedsMoreThanAStepOnOneMeasure) {
    Reading better_failing = measures(0.5, 10.0, 5.0);
    better_failing.hard_failures = 1.0;
    const std::vector<Reading> rows{
        measures(1.0, 10.0, 10.0),
        measures(1.0015, 10.4, 10.09),  // worse by less than a step on each measure
        measures(1.0, 4.0, 10.2),       // worse by more than a step on height; pull floors to 10
        better_failing,                 // does not qualify, so dominates nothing
    };
    const Ranking r = ranked(rows, std::nullopt);
    EXPECT_EQ(std::get<BalancedRule>(r.rule).dominated, (std::vector<std::uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(r.order, (Order{0, 1, 2, 3}));
    EXPECT_EQ(rulings(rows, std::nullopt, PLATE_STEPS),
              (std::vector<Ruling>{Ruling::Chosen, Ruling::Undominated, Ruling::Dominated, Ruling::MoreFailures}));
}

TEST(Policy, LeastSupportKeepsThePresentOrientationOnlyOnAnExactTie) {
    struct Case {
        double support;
        bool kept;
    };
    for (const Case c : {Case{1.0, true}, Case{std::nextafter(1.0, 2.0), false}}) {
        Reading cur = current(measures(c.support, 50.0, 50.0));
        cur.tie_a = 1.0;  // loses the final tie-break
        const std::vector<Reading> rows{measures(1.0, 10.0, 10.0), cur};
        const Ranking r = ranked(rows, OrientGoal::LeastSupport);
        EXPECT_EQ(r.kept_current, c.kept) << c.support;
        EXPECT_EQ(r.order, c.kept ? (Order{1, 0}) : (Order{0, 1})) << c.support;
        EXPECT_EQ(rulings(rows, OrientGoal::LeastSupport, PLATE_STEPS),
                  c.kept ? (std::vector<Ruling>{Ruling::Displaced, Ruling::KeptCurrent})
                         : (std::vector<Ruling>{Ruling::Chosen, Ruling::OutsideTolerance}))
            << c.support;
    }
}

TEST(Policy, OnlyTheFirstPresentOrientationInSortedOrderCounts) {
    // Row 0 is marked but sorts last; row 2 is marked and ties the best, so it is kept.
    const std::vector<Reading> rows{current(measures(5.0, 10.0, 10.0)), measures(1.0, 10.0, 10.0),
                                    current(measures(1.0, 10.0, 10.0))};
    const Ranking r = ranked(rows, OrientGoal::LeastSupport);
    EXPECT_TRUE(r.kept_current);
    EXPECT_EQ(r.order, (Order{2, 1, 0}));

    // Lightest pull sorts rows within tolerance by trial measure: marked row 1 comes first
    // and is 1.4 N worse than the top (more than 5% and 0.5 N), so nothing is kept, though
    // marked row 2 would tie the top on pull and support.
    const std::vector<Reading> pulls{proven(measures(0.5, 10.0, 10.0), 1.0, 0.0),
                                     current(proven(measures(0.5, 11.4, 10.0), 2.0, 0.0)),
                                     current(proven(measures(0.5, 10.0, 10.0), 3.0, 0.0))};
    const Ranking p = ranked(pulls, OrientGoal::LightestPull);
    EXPECT_FALSE(p.kept_current);
    EXPECT_EQ(p.order, (Order{0, 1, 2}));
}

TEST(Policy, BalancedKeepsThePresentOrientationWithinTheLeastLoss) {
    // Nothing lies in every band: row 0 is too high, row 1 needs too much support. The
    // bests are 1, 10 N and 20 mm, so one step on each measure is a loss of about 0.0396
    // and the least loss -ln 0.95 = 0.0512933 governs. Row 2 differs from row 0 only in
    // height: its loss is ln((h + 0.5) / 30.5).
    struct Case {
        double height;
        bool kept;
    };
    for (const Case c : {Case{31.605, true}, Case{31.6055, false}}) {
        const std::vector<Reading> rows{measures(1.0, 10.0, 30.0), measures(5.0, 10.0, 20.0),
                                        current(measures(1.0, 10.0, c.height))};
        const Ranking r = ranked(rows, std::nullopt);
        const Balance& composite = std::get<BalancedRule>(r.rule).composite;
        EXPECT_EQ(composite.best, (std::array<double, 3>{1.0, 10.0, 20.0}));
        for (const Reading& row : rows) EXPECT_FALSE(Balance::in_every_band(composite, row));
        EXPECT_EQ(r.kept_current, c.kept) << c.height;
        EXPECT_EQ(r.order, c.kept ? (Order{2, 0, 1}) : (Order{0, 1, 2})) << c.height;
        EXPECT_EQ(rulings(rows, std::nullopt, PLATE_STEPS),
                  c.kept ? (std::vector<Ruling>{Ruling::Displaced, Ruling::Undominated, Ruling::KeptCurrent})
                         : (std::vector<Ruling>{Ruling::Chosen, Ruling::Undominated, Ruling::Dominated}))
            << c.height;
    }
    // A present orientation within every band is kept however large the loss: here
    // ln(21.8 / 20.5) = 0.0615, with the height band reaching 21.4.
    const std::vector<Reading> rows{measures(1.0, 10.0, 20.0), current(measures(1.0, 10.0, 21.3))};
    const Ranking r = ranked(rows, std::nullopt);
    EXPECT_TRUE(Balance::in_every_band(std::get<BalancedRule>(r.rule).composite, rows[1]));
    EXPECT_TRUE(r.kept_current);
}

}  // namespace
