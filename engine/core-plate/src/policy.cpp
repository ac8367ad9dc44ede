/*
 * Ranks candidate orientations by their readings, either for one goal or by a balanced rule over
 * support, pull and height, and tells why each row landed where it did. Ranking::of takes the
 * bests of the rows, turns each row into a RankKey measured against them and sorts by compare.
 * Both rules share the key's layout, though some fields then carry different quantities. After the
 * sort the present orientation may return to the front if it loses by little. Rows, keys and
 * dominated bytes are linked by index alone, so the rows must keep their order throughout.
 */
#include "core_plate/policy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core_plate/order.hpp"

namespace core_plate::policy {

namespace {

// Serves as a best not yet found, as a second measure that does not apply and, negated, as no
// floor at all.
constexpr double INF = std::numeric_limits<double>::infinity();
// Pull below this counts as this (N): under it the pull no longer matters.
constexpr double PULL_FLOOR = 10.0;
// The guard of every ratio of the balanced ranking.
constexpr double GUARD = 1e-9;
// -ln 0.95: the least loss of the balanced ranking that still keeps the present
// orientation.
constexpr double KEEP_LOSS = 0.051293294387550536;

bool proven(const Reading& row) { return row.proven != 0; }

// Readings and limits are compared through order, so the sort, the bands and the bests agree on
// what is equal and what is less.
bool equal(double a, double b) { return order::compare(a, b) == 0; }
bool greater(double a, double b) { return order::less(b, a); }
bool at_most(double a, double b) { return !order::less(b, a); }
double least(double a, double b) { return order::less(b, a) ? b : a; }

// Pull failures count only together with cup failures; counts_pull_limit alone changes nothing.
// With 1 hard, 2 cup and 3 pull failures the result is 1, then 3, then 6 as the flags are turned
// on in turn.
double failures(const Reading& row, bool counts_cups, bool counts_pull_limit) {
    if (!counts_cups) return row.hard_failures;
    if (!counts_pull_limit) return row.hard_failures + row.cup_failures;
    return row.hard_failures + (row.cup_failures + row.pull_failures);
}

double failures(const Reading& row, const Params& rule) {
    return failures(row, rule.counts_cups, rule.counts_pull_limit);
}

double trial_measure(const Reading& row) { return row.trial_a + row.trial_b; }

// Column 6 + k: support, pull, height.
double measure(const Reading& row, std::uint8_t k) {
    switch (k) {
        case 0: return row.support;
        case 1: return row.pull;
        default: return row.height;
    }
}

double floored(double value, double floor) { return order::floor_max(value, floor); }

// The measure the rule ranks by, with differences under the floor removed: for LightestPull, pulls
// of 4 and 9 both read 10 and tie.
double favoured(const Reading& row, const Params& rule) { return floored(measure(row, rule.primary), rule.floor); }

// |best|·rel + best + abs, the limit of a band or a tolerance.
double limit(double best, double rel, double plus) { return std::fabs(best) * rel + best + plus; }

// The row is proven and its trial measure lies outside the band; only when the rule
// counts cups and a trial measure is present.
bool out_of_band(const Reading& row, const Bests& bests, bool counts_cups, double rel, double plus) {
    // With a best trial of 20, a rel of 0.25 and a plus of 2 the limit is 5 + 20 + 2 = 27, so a
    // trial of 27 is still inside and 28 is outside. A row that is not proven is not put outside
    // the band.
    return counts_cups && bests.trial_present && proven(row) &&
           greater(trial_measure(row), limit(bests.trial_best, rel, plus));
}

// Only rows that pass here may set the best value or, in the balanced rule, dominate another row.
// The band is tested even for a rule that does not count cups, but Bests::of then finds no trial
// measure and the band excludes nothing.
bool qualifies(const Reading& row, const Params& rule, const Bests& bests) {
    return equal(failures(row, rule), bests.best_failures) &&
           !out_of_band(row, bests, true, rule.trial_rel, rule.trial_abs);
}

double tolerance_limit(const Params& rule, const Bests& bests) {
    return limit(bests.best_value, rule.tol_rel, rule.tol_abs);
}

// Measures of the balanced ranking, each floored by its sub-rule.
double balanced(const Reading& row, std::size_t k) {
    return floored(measure(row, static_cast<std::uint8_t>(k)), k == 1 ? PULL_FLOOR : -INF);
}

// ln r0, ln r1, ln r2: each guarded measure plus its margin over the best plus margin.
std::array<double, 3> log_ratios(const Reading& row, const Balance& c) {
    std::array<double, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        // The margin damps the ratio where the best is small. With a best support of 20 and a
        // margin of 5, a support of 45 gives 50 / 25 = 2, and ln 2 is about 0.69. A row that does
        // not qualify can lie below the best and get a negative logarithm. The guard keeps both
        // sides above zero, which the division and the logarithm need.
        const double r = order::floor_max(balanced(row, k) + c.margins[k], GUARD) /
                         order::floor_max(c.best[k] + c.margins[k], GUARD);
        out[k] = std::log(r);
    }
    return out;
}

// This is the logarithm of the product of the ratios, so the same relative loss costs the same on
// each measure, whatever its unit.
double log_sum(const std::array<double, 3>& l) { return l[0] + l[1] + l[2]; }

// The worst single ratio. Between rows with equal sums it favours the one whose losses are spread
// more evenly.
double log_max(const std::array<double, 3>& l) {
    double m = l[0];
    for (std::size_t k = 1; k < 3; ++k) {
        if (order::less(m, l[k])) m = l[k];
    }
    return m;
}

// Balanced rule: the composite record and the dominated byte of every row.
std::optional<BalancedRule> balanced_rule(std::span<const Reading> rows, const Steps& steps) {
    Balance c;
    c.base = Params::base();
    const auto bests = Bests::of(rows, c.base);
    // Bests::of gives nothing only when there are no rows.
    if (!bests) return std::nullopt;
    c.bests = *bests;
    c.trial_rel = c.base.trial_rel;
    c.trial_abs = c.base.trial_abs;
    c.counts_cups = true;
    c.counts_pull_limit = true;
    c.subs = {Params::of(OrientGoal::LeastSupport, steps), Params::of(OrientGoal::LightestPull, steps),
              Params::of(OrientGoal::FewestLayers, steps)};
    c.steps = steps;
    // Margins span several steps, so that one step stays a modest change even when the best is
    // zero: a support step of 0.5 gives a margin of 5, and one step above a best of 0 reads 5.5 /
    // 5 = 1.1.
    c.margins = {10.0 * steps[0], 10.0 * steps[1], 5.0 * steps[2]};

    std::vector<std::size_t> qualifying;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (qualifies(rows[i], c.base, c.bests)) qualifying.push_back(i);
    }
    // The bests are taken over qualifying rows alone, so a row with a low measure but more
    // failures cannot raise the bar for the others.
    for (std::size_t k = 0; k < 3; ++k) {
        double best = INF;
        for (const std::size_t i : qualifying) best = least(best, balanced(rows[i], k));
        c.best[k] = best;
    }

    BalancedRule rule;
    // A row is dominated when some qualifying row is no worse on all three measures and better by
    // more than a full step on at least one. With a step of 1, a 12 is beaten by a 10, since 12 -
    // 1 > 10, but an 11 is not. Rows that do not qualify can be marked but cannot mark others.
    rule.dominated.assign(rows.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::array<double, 3> mine{};
        for (std::size_t k = 0; k < 3; ++k) mine[k] = balanced(rows[i], k);
        for (const std::size_t j : qualifying) {
            if (j == i) continue;
            bool no_worse = true;
            bool beats = false;
            for (std::size_t k = 0; k < 3; ++k) {
                const double theirs = balanced(rows[j], k);
                no_worse = no_worse && at_most(theirs, mine[k]);
                beats = beats || greater(mine[k] - steps[k], theirs);
            }
            if (no_worse && beats) {
                rule.dominated[i] = 1;
                break;
            }
        }
    }
    rule.composite = c;
    return rule;
}

RankKey goal_key(const Reading& row, const GoalRule& rule) {
    const Params& p = rule.params;
    const Bests& b = rule.bests;
    RankKey key;
    key.failures = failures(row, p);
    const bool band = out_of_band(row, b, p.counts_cups, p.trial_rel, p.trial_abs);
    const double value = favoured(row, p);
    key.out_of_band = band ? 1 : 0;
    // The value is compared only with rows of equal standing: best_value comes from qualifying
    // rows, so more failures or a place outside the band already rules a row out of tolerance.
    key.out_of_tolerance =
        (!equal(key.failures, b.best_failures) || band || greater(value, tolerance_limit(p, b))) ? 1 : 0;
    // When cups count, the trial measure orders the rows and the value field is zeroed, so the
    // favoured value acts only through the tolerance byte and the floor test below. Without cups
    // the trial is zeroed and the value itself decides.
    key.trial = p.counts_cups && proven(row) ? trial_measure(row) : 0.0;
    key.value = p.counts_cups ? 0.0 : value;
    if (p.secondary == NO_COLUMN) {
        key.second = 0.0;
    } else {
        // The secondary measure speaks only for rows at the floor; INF puts the others behind them
        // when all earlier fields tie. For LightestPull a pull of 8 reads 10, so its support
        // counts, while a pull of 30 gets INF.
        key.second = at_most(value, p.floor) ? measure(row, p.secondary) : INF;
    }
    key.tie_a = row.tie_a;
    key.tie_b = row.tie_b;
    return key;
}

// Here trial holds the dominated byte, value the log sum and second the largest log ratio, so
// undominated rows come first before the sums are looked at. The index must be the row's place in
// the span the rule was built from, because dominated is read by it.
RankKey balanced_key(const Reading& row, std::size_t index, const BalancedRule& rule) {
    const Balance& c = rule.composite;
    RankKey key;
    key.failures = failures(row, c.counts_cups, c.counts_pull_limit);
    key.out_of_band = out_of_band(row, c.bests, c.counts_cups, c.trial_rel, c.trial_abs) ? 1 : 0;
    key.out_of_tolerance = Balance::in_every_band(c, row) ? 0 : 1;
    key.trial = rule.dominated[index] != 0 ? 1.0 : 0.0;
    const auto l = log_ratios(row, c);
    key.value = log_sum(l);
    key.second = log_max(l);
    key.tie_a = row.tie_a;
    key.tie_b = row.tie_b;
    return key;
}

std::vector<RankKey> keys(std::span<const Reading> rows, const Rule& rule) {
    std::vector<RankKey> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (const auto* g = std::get_if<GoalRule>(&rule)) {
            out.push_back(goal_key(rows[i], *g));
        } else {
            out.push_back(balanced_key(rows[i], i, std::get<BalancedRule>(rule)));
        }
    }
    return out;
}

// Whether the present orientation `cur` is close enough to the first row `top` to take
// its place; their keys already compare `top` strictly first.
bool keep_for_goal(const Reading& top, const RankKey& top_key, const Reading& cur, const RankKey& cur_key,
                   const GoalRule& rule) {
    const Params& p = rule.params;
    const Bests& b = rule.bests;
    // The tests run from heavy to light. The present row may not be worse than the top in failures
    // or band, must itself have the fewest failures and lie in the band, and only then is its
    // value weighed.
    if (greater(cur_key.failures, top_key.failures)) return false;
    if (equal(cur_key.failures, top_key.failures) && cur_key.out_of_band != 0 && top_key.out_of_band == 0) {
        return false;
    }
    if (!equal(cur_key.failures, b.best_failures)) return false;
    if (cur_key.out_of_band != 0) return false;
    const double cur_value = favoured(cur, p);
    const double top_value = favoured(top, p);
    if (greater(cur_value, tolerance_limit(p, b))) return false;
    // The allowance is the larger of a share of the present value and tol_abs. For LightestPull a
    // present pull of 60 allows 60 * 0.05 = 3, so a top of 56 wins unless the pull step is at
    // least 4.
    if (greater(cur_value - top_value, order::floor_max(std::fabs(cur_value) * p.diff_rel, p.tol_abs))) return false;
    // Values that both sit at the floor tie, so the secondary measure has to tell them apart, with
    // an allowance of the same form.
    if (p.secondary != NO_COLUMN && at_most(cur_value, p.floor) && at_most(top_value, p.floor)) {
        const double cur_second = measure(cur, p.secondary);
        const double top_second = measure(top, p.secondary);
        if (greater(cur_second - top_second, order::floor_max(std::fabs(cur_second) * p.diff_rel, p.second_abs))) {
            return false;
        }
    }
    return true;
}

bool keep_balanced(const Reading& top, const RankKey& top_key, const Reading& cur, const RankKey& cur_key,
                   const BalancedRule& rule) {
    const Balance& c = rule.composite;
    if (greater(cur_key.failures, top_key.failures)) return false;
    if (equal(cur_key.failures, top_key.failures) && cur_key.out_of_band != 0 && top_key.out_of_band == 0) {
        return false;
    }
    // A present row near the best on all three measures stays, whatever the sums say. If only the
    // top is that near, the present row gives way. The loss below is weighed when neither is.
    if (Balance::in_every_band(c, cur)) return true;
    if (Balance::in_every_band(c, top)) return false;
    // One step on each measure, as a loss in the same log ratios.
    std::array<double, 3> step{};
    for (std::size_t k = 0; k < 3; ++k) {
        // With a best plus margin of 25 and a step of 0.5, one step is ln 1.02, about 0.0198.
        // Three such steps make 0.059, which exceeds KEEP_LOSS, so a loss of 0.055 still keeps the
        // present row.
        step[k] = std::log(1.0 + c.steps[k] / order::floor_max(c.best[k] + c.margins[k], GUARD));
    }
    const double loss = log_sum(log_ratios(cur, c)) - log_sum(log_ratios(top, c));
    return at_most(loss, order::floor_max(log_sum(step), KEEP_LOSS));
}

}  // namespace

Params Params::of(OrientGoal goal, const Steps& steps) {
    Params p;
    switch (goal) {
        case OrientGoal::LeastSupport:
            // No tolerance is set for this goal; Balance::in_every_band puts in its own when it
            // finds both parts zero.
            p.primary = 0;
            break;
        case OrientGoal::LightestPull:
            p.trial_rel = 0.25;
            p.trial_abs = 2.0;
            p.tol_rel = 0.1;
            // This is the step of pull, the primary column, while second_abs below takes the step
            // of support, the secondary one.
            p.tol_abs = steps[1];
            p.floor = PULL_FLOOR;
            p.second_abs = steps[0];
            p.diff_rel = 0.05;
            p.secondary = 0;
            p.primary = 1;
            p.counts_cups = true;
            p.counts_pull_limit = true;
            break;
        case OrientGoal::FewestLayers:
            p.trial_rel = 0.25;
            p.trial_abs = 2.0;
            p.tol_rel = 0.02;
            // The allowance is at least 1.0 however fine the height step. With a best height of 50
            // and a step of 0.2 the limit is 1 + 50 + 1 = 52.
            p.tol_abs = order::floor_max(steps[2], 1.0);
            p.diff_rel = 0.05;
            p.primary = 2;
            p.counts_cups = true;
            break;
    }
    return p;
}

// The balanced rule uses these settings to find the fewest failures, the trial band and the
// qualifying rows; nearness on each measure is judged by its three sub-rules.
Params Params::base() {
    Params p;
    p.trial_rel = 0.25;
    p.trial_abs = 2.0;
    p.tol_rel = 0.1;
    p.diff_rel = 0.05;
    p.primary = 0;
    p.counts_cups = true;
    p.counts_pull_limit = true;
    return p;
}

std::optional<Bests> Bests::of(std::span<const Reading> rows, const Params& rule) {
    if (rows.empty()) return std::nullopt;
    Bests b;
    // Three passes follow, each needing the result of the one before: the fewest failures, the
    // least trial among proven rows with that count, and the least favoured value among qualifying
    // rows. With failures 0, 0, 1 and trials 20, 30, 5, all proven, the best trial is 20, as the 5
    // belongs to a row that fails more.
    b.best_failures = failures(rows[0], rule);
    for (const Reading& row : rows.subspan(1)) b.best_failures = least(b.best_failures, failures(row, rule));
    if (rule.counts_cups) {
        for (const Reading& row : rows) {
            if (!proven(row) || !equal(failures(row, rule), b.best_failures)) continue;
            const double t = trial_measure(row);
            b.trial_best = b.trial_present ? least(b.trial_best, t) : t;
            b.trial_present = true;
        }
    }
    bool any = false;
    b.best_value = INF;
    for (const Reading& row : rows) {
        if (!qualifies(row, rule, b)) continue;
        const double v = favoured(row, rule);
        b.best_value = any ? least(b.best_value, v) : v;
        any = true;
    }
    return b;
}

bool Balance::in_every_band(const Balance& composite, const Reading& row) {
    const Balance& c = composite;
    if (!equal(failures(row, c.counts_cups, c.counts_pull_limit), c.bests.best_failures)) return false;
    if (out_of_band(row, c.bests, true, c.trial_rel, c.trial_abs)) return false;
    for (std::size_t k = 0; k < 3; ++k) {
        const Params& sub = c.subs[k];
        double rel = sub.tol_rel;
        double plus = sub.tol_abs;
        // Without any tolerance only the best itself would pass, so a tenth of the best plus one
        // step is used: a best support of 20 with a step of 0.5 allows 2 + 20 + 0.5 = 22.5.
        if (rel == 0.0 && plus == 0.0) {
            rel = 0.1;
            plus = c.steps[k];
        }
        if (greater(favoured(row, sub), limit(c.best[k], rel, plus))) return false;
    }
    return true;
}

// Smaller comes first, and a field matters only when all fields before it are equal. Keys are
// comparable only under the same rule and the same bests, since trial, value and second change
// meaning between the rules.
std::strong_ordering compare(const RankKey& a, const RankKey& b) {
    if (const auto o = order::compare(a.failures, b.failures); o != 0) return o;
    if (const auto o = a.out_of_band <=> b.out_of_band; o != 0) return o;
    if (const auto o = a.out_of_tolerance <=> b.out_of_tolerance; o != 0) return o;
    if (const auto o = order::compare(a.trial, b.trial); o != 0) return o;
    if (const auto o = order::compare(a.value, b.value); o != 0) return o;
    if (const auto o = order::compare(a.second, b.second); o != 0) return o;
    if (const auto o = order::compare(a.tie_a, b.tie_a); o != 0) return o;
    return order::compare(a.tie_b, b.tie_b);
}

std::optional<Ranking> Ranking::of(std::span<const Reading> rows, std::optional<OrientGoal> goal,
                                   const Steps& steps) {
    Ranking ranking;
    if (goal) {
        const Params params = Params::of(*goal, steps);
        const auto bests = Bests::of(rows, params);
        if (!bests) return std::nullopt;
        ranking.rule = GoalRule{.goal = *goal, .params = params, .bests = *bests};
    } else {
        auto rule = balanced_rule(rows, steps);
        if (!rule) return std::nullopt;
        ranking.rule = std::move(*rule);
    }

    const auto ks = keys(rows, ranking.rule);
    ranking.order.resize(rows.size());
    std::iota(ranking.order.begin(), ranking.order.end(), std::size_t{0});
    // Indices are sorted rather than rows, and a stable sort leaves rows with equal keys in input
    // order.
    std::stable_sort(ranking.order.begin(), ranking.order.end(),
                     [&](std::size_t a, std::size_t b) { return compare(ks[a], ks[b]) < 0; });

    const auto current = std::find_if(ranking.order.begin(), ranking.order.end(),
                                      [&](std::size_t i) { return rows[i].is_current != 0; });
    // With no present orientation, or one that already leads, nothing moves and kept_current is
    // not set.
    if (current == ranking.order.end() || current == ranking.order.begin()) return ranking;
    const std::size_t top = ranking.order.front();
    const std::size_t cur = *current;
    // After the sort the top cannot rank behind the present row, so this holds only when their
    // keys are equal; the present row then wins without further tests.
    bool keep = compare(ks[top], ks[cur]) >= 0;
    if (!keep) {
        if (const auto* g = std::get_if<GoalRule>(&ranking.rule)) {
            keep = keep_for_goal(rows[top], ks[top], rows[cur], ks[cur], *g);
        } else {
            keep = keep_balanced(rows[top], ks[top], rows[cur], ks[cur], std::get<BalancedRule>(ranking.rule));
        }
    }
    if (keep) {
        // The rows that stood before the present one shift down by one and keep their order: 3, 1,
        // 0, 2 with 0 present becomes 0, 3, 1, 2. The former top is then second, which is where
        // rulings looks for the displaced row.
        std::rotate(ranking.order.begin(), current, current + 1);
        ranking.kept_current = true;
    }
    return ranking;
}

std::vector<Ruling> rulings(std::span<const Reading> rows, std::optional<OrientGoal> goal, const Steps& steps) {
    const auto ranking = Ranking::of(rows, goal, steps);
    if (!ranking) return {};
    // The keys are built again from the same rows and the stored rule, so they match those the
    // ranking was sorted by.
    const auto ks = keys(rows, ranking->rule);
    const auto* g = std::get_if<GoalRule>(&ranking->rule);
    const auto* b = std::get_if<BalancedRule>(&ranking->rule);
    const Bests& bests = g != nullptr ? g->bests : b->composite.bests;

    // Results are stored by row index, not by rank.
    std::vector<Ruling> out(rows.size(), Ruling::Chosen);
    for (std::size_t pos = 0; pos < ranking->order.size(); ++pos) {
        const std::size_t i = ranking->order[pos];
        Ruling r;
        // The first two places are settled by position; the other rows get the first reason that
        // applies, in the order in which the key compares failures, band and then the rule's own
        // test.
        if (pos == 0) {
            r = ranking->kept_current ? Ruling::KeptCurrent : Ruling::Chosen;
        } else if (pos == 1 && ranking->kept_current) {
            r = Ruling::Displaced;
        } else if (greater(ks[i].failures, bests.best_failures)) {
            r = Ruling::MoreFailures;
        } else if (ks[i].out_of_band != 0) {
            r = Ruling::OutsideTrialBand;
        } else if (g != nullptr) {
            r = greater(favoured(rows[i], g->params), tolerance_limit(g->params, g->bests)) ? Ruling::OutsideTolerance
                                                                                           : Ruling::WithinTolerance;
        } else {
            r = b->dominated[i] != 0 ? Ruling::Dominated : Ruling::Undominated;
        }
        out[i] = r;
    }
    return out;
}

}  // namespace core_plate::policy
