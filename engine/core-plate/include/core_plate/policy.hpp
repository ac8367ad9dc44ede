#pragma once
// The ranking policy: orders candidate orientations of one model from their reading
// rows, for one goal or balanced over all three, and gives each row its ruling. It
// knows nothing of meshes or directions, so the plate's own candidates and the print
// trial's proven finalists are ranked by the same rules. No state, no threads.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace core_plate::policy {

// What the ranking favours; no goal (stored as 255) balances all three.
enum class OrientGoal : std::uint8_t {
    LeastSupport = 0,  // support (column 6)
    LightestPull = 1,  // peel pull (column 7), floored at 10 N, then support
    FewestLayers = 2,  // height (column 8)
};

// The stored byte of an optional goal: its code, or 255 for none.
inline constexpr std::uint8_t NO_GOAL = 255;
[[nodiscard]] constexpr std::uint8_t goal_byte(std::optional<OrientGoal> goal) {
    return goal ? static_cast<std::uint8_t>(*goal) : NO_GOAL;
}
// The goal of a stored byte; any value other than 0, 1 and 2 is no goal.
[[nodiscard]] constexpr std::optional<OrientGoal> goal_of_byte(std::uint8_t byte) {
    if (byte <= 2) return static_cast<OrientGoal>(byte);
    return std::nullopt;
}

// One candidate as the policy sees it: twelve columns.
struct Reading {
    std::uint64_t proven = 0;   // 0: 1 when the row carries a trial measure
    double trial_a = 0.0;       // 1: first part of the trial measure, read only when proven
    double hard_failures = 0.0; // 2: always counted
    double cup_failures = 0.0;  // 3: counted by rules that count cups
    double pull_failures = 0.0; // 4: counted by rules that count cups and the pull limit
    double trial_b = 0.0;       // 5: second part of the trial measure
    double support = 0.0;       // 6: lower is better
    double pull = 0.0;          // 7: N, lower is better
    double height = 0.0;        // 8: mm, lower is better
    double tie_a = 0.0;         // 9: first final tie-break
    double tie_b = 0.0;         // 10: second final tie-break
    std::uint8_t is_current = 0; // 11: the model's present orientation

    friend bool operator==(const Reading&, const Reading&) = default;
};

// The caller's step of each measure: support, pull, height. Differences below a step
// do not count as better.
using Steps = std::array<double, 3>;

// The steps of the plate's own ranking.
inline constexpr Steps PLATE_STEPS{0.002, 0.5, 0.1};

enum class Ruling : std::uint8_t {
    Chosen = 0,            // first in the order
    KeptCurrent = 1,       // first because the present orientation was kept in front
    Displaced = 2,         // second because the kept present orientation moved it
    MoreFailures = 3,      // more failures than the best
    OutsideTrialBand = 4,  // trial measure outside the band around the best
    OutsideTolerance = 5,  // single goal: favoured measure outside the best's tolerance
    WithinTolerance = 6,   // single goal: within the tolerance of the best
    Dominated = 7,         // balanced: another qualifying row beats it
    Undominated = 8,       // balanced: not dominated
};

// The sort key of one row.
struct RankKey {
    double failures = 0.0;
    double trial = 0.0;
    double value = 0.0;
    double second = 0.0;
    std::uint8_t out_of_band = 0;
    std::uint8_t out_of_tolerance = 0;
    double tie_a = 0.0;
    double tie_b = 0.0;
};

// failures (total order), out_of_band (false first), out_of_tolerance (false first),
// then trial, value, second, tie_a, tie_b in the total order of floats.
[[nodiscard]] std::strong_ordering compare(const RankKey& a, const RankKey& b);

// The column of a rule that has no secondary measure.
inline constexpr std::uint8_t NO_COLUMN = 255;

// The parameters of a single-goal rule. `primary` and `secondary` index the measures
// support, pull, height (columns 6 to 8).
struct Params {
    double trial_rel = 0.0;   // band of the trial measure around the best: relative part
    double trial_abs = 0.0;   // and absolute part
    double tol_rel = 0.0;     // tolerance of the favoured measure around the best
    double tol_abs = 0.0;
    double floor = -std::numeric_limits<double>::infinity();  // of the favoured measure
    double second_abs = 0.0;  // meaningful difference of the secondary measure
    double diff_rel = 0.0;    // meaningful difference, relative
    std::uint8_t secondary = NO_COLUMN;
    std::uint8_t primary = 0;
    bool counts_cups = false;        // failures count column 3
    bool counts_pull_limit = false;  // and also column 4 (only with `counts_cups`)

    // The rule of one goal with the caller's steps:
    //   LeastSupport: support, no band, no tolerance, counts no cups.
    //   LightestPull: pull floored at 10 N then support; band 0.25/2.0; tolerance 0.1 and
    //                 step 1; differences 0.05 and step 0 (support); counts cups and pull limit.
    //   FewestLayers: height; band 0.25/2.0; tolerance 0.02 and max(step 2, 1.0); counts cups.
    [[nodiscard]] static Params of(OrientGoal goal, const Steps& steps);
    // The base of the balanced ranking: support; band 0.25/2.0; tolerance 0.1; difference
    // 0.05; counts cups and pull limit.
    [[nodiscard]] static Params base();

    friend bool operator==(const Params&, const Params&) = default;
};

// The best values of a set of rows under one rule.
//
// A row's failures are `hard_failures`, plus `cup_failures + pull_failures` (or only
// `cup_failures`) as the rule counts them. A row qualifies when its failures equal
// `best_failures` and, when a trial measure is present and the row is proven, its trial
// measure (`trial_a + trial_b`) is at most |trial_best|·trial_rel + trial_best + trial_abs.
struct Bests {
    bool trial_present = false;  // some proven row has the best failures (cup-counting rules only)
    double trial_best = 0.0;     // the least trial measure of those rows
    double best_failures = 0.0;  // the least failures
    // The least favoured measure, floored at the rule's floor, of the qualifying rows;
    // +inf when none qualifies.
    double best_value = std::numeric_limits<double>::infinity();

    // Nothing exactly when there are no rows. Minima and equality are in the total order
    // of floats; the floor ignores a NaN measure, so a NaN measure counts as the floor.
    [[nodiscard]] static std::optional<Bests> of(std::span<const Reading> rows, const Params& rule);

    friend bool operator==(const Bests&, const Bests&) = default;
};

// The composite record of the balanced ranking.
struct Balance {
    Bests bests;  // of the base rule
    double trial_rel = 0.25;
    double trial_abs = 2.0;
    Params base;
    bool counts_cups = true;
    bool counts_pull_limit = true;
    // The single-goal rules of support, pull and height, each tolerance of 0 and 0 read as
    // 0.1 and the measure's step.
    std::array<Params, 3> subs{};
    Steps steps{};
    // Least support, least pull floored at 10 N and least height of the qualifying rows.
    std::array<double, 3> best{};
    // 10 steps of support, 10 of pull, 5 of height.
    std::array<double, 3> margins{};

    // The row has the best failures (counting cups and pull limit), its trial measure is in
    // the band when it is proven and a trial measure is present, and each of its floored
    // measures is within the tolerance of its sub-rule around the best.
    [[nodiscard]] static bool in_every_band(const Balance& composite, const Reading& row);

    friend bool operator==(const Balance&, const Balance&) = default;
};

// The rule of one goal with the best values of the rows it ranked.
struct GoalRule {
    OrientGoal goal = OrientGoal::LeastSupport;
    Params params;
    Bests bests;

    friend bool operator==(const GoalRule&, const GoalRule&) = default;
};

// The balanced rule: one `dominated` byte (1 or 0) per row, indexed like the rows, and
// the composite record.
struct BalancedRule {
    std::vector<std::uint8_t> dominated;
    Balance composite;

    friend bool operator==(const BalancedRule&, const BalancedRule&) = default;
};

using Rule = std::variant<GoalRule, BalancedRule>;

struct Ranking {
    // The rule the rows were ranked by.
    Rule rule;
    // Row indices, best first.
    std::vector<std::size_t> order;
    // The present orientation was moved to the front.
    bool kept_current = false;

    // Ranks the rows for `goal` (none: balanced) with the caller's steps of support, pull
    // and height (the plate passes PLATE_STEPS). Nothing exactly when there are no rows.
    //
    // Each row gets a `RankKey`; the indices are sorted stably by `compare`, so rows with
    // equal keys keep their row order. Then the first row in that order marked
    // `is_current` (any other marked row counts as unmarked) moves to the front when its
    // key equals the first one's, or when the goal's keep test finds it close enough to
    // the first: for one goal, same failures, in the trial band, within the tolerance and
    // within the meaningful differences of the favoured and secondary measures; balanced,
    // within every band, or else at most max(one step on each measure, -ln 0.95) worse in
    // the sum of the log ratios. A marked row already first is never moved.
    //
    // A NaN measure counts as the floor of its rule (-inf for support and height, so such a
    // row ranks first). Never fails; allocates only the result.
    [[nodiscard]] static std::optional<Ranking> of(std::span<const Reading> rows, std::optional<OrientGoal> goal,
                                                   const Steps& steps);
};

// One ruling per row, indexed like the rows; empty when there are no rows. Ranks the rows
// with `Ranking::of`: the first row is `KeptCurrent` or `Chosen`, the second `Displaced`
// when the first was kept; every other row says why it is not first (more failures,
// outside the trial band, then by tolerance for one goal or by dominance balanced).
[[nodiscard]] std::vector<Ruling> rulings(std::span<const Reading> rows, std::optional<OrientGoal> goal,
                                          const Steps& steps);

}  // namespace core_plate::policy
