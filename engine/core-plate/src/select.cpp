/*
 * Turns measured candidate directions into rows of numbers that can be ranked, and thins a ranked
 * order so that close directions appear once. readings gives one row per candidate in input order,
 * so a row's index is also its candidate's index. thin takes such indices, best first, and keeps
 * the earlier of two close ones. Both single out the direction equal to present: readings flags it
 * and thin keeps it.
 */
#include "core_plate/select.hpp"

#include <cmath>
#include <numbers>

#include "core_analysis/pull.hpp"

namespace core_plate::select {

using core_geometry::math::dot;

namespace {

// Dot products at or above these make two candidates near duplicates: cos 20° for
// LeastSupport, whose support measure changes slowly with the direction, cos 10°
// otherwise.
constexpr float THIN_DOT_LEAST_SUPPORT = 0.9396926F;
constexpr float THIN_DOT = 0.9848077F;

// The layer height the FewestLayers tie-break counts layers in (mm).
constexpr double LAYER_MM = 0.1;

// The peel model's pull of a disc of area g (mm²), for a candidate whose pull was not
// measured.
double disc_pull(double g) {
    const double radius = std::sqrt(g / std::numbers::pi);
    const double area = std::numbers::pi * (radius * radius);
    // Written as a negated test so that NaN, which a negative g gives through the square root,
    // also returns 0.
    if (!(area > 0.0)) return 0.0;
    const double polar = area * (radius * radius) / 2.0;
    // A tiny area can underflow polar to zero; the linear term alone then avoids a division by
    // zero.
    if (!(polar > 0.0)) return area * 0.00195;
    // For a disc the square root comes to half the radius: at radius 10 mm it is 5, so 314.16 mm²
    // pulls about 1.06.
    return area * (0.00195 + 2.847e-4 * std::sqrt(area * area * area / (polar * core_analysis::pull::EIGHT_PI_SQUARED)));
}

}  // namespace

float pull_area(float peak_pull) {
    const double d = core_analysis::pull::equivalent_disc_mm(static_cast<double>(peak_pull));
    return static_cast<float>(std::numbers::pi * (d * d) / 4.0);
}

std::vector<policy::Reading> readings(const score::Faces& faces, const orient::OrientOptions& options,
                                      std::optional<policy::OrientGoal> goal, std::span<const Candidate> candidates,
                                      Vec3 present) {
    const bool own_goal = goal == options.goal;
    const score::Weights weights = score::weights_of(goal);
    std::vector<policy::Reading> rows;
    rows.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        const score::Score& m = c.measures;
        policy::Reading row;
        row.proven = 0;
        row.trial_b = 0.0;
        // Counts 0 to 2. Lack of contact area counts only for a seated candidate.
        row.hard_failures = (c.fits ? 0.0 : 1.0) + (c.seated && m.contact_area <= 0.0F ? 1.0 : 0.0);
        row.cup_failures = m.cup_area && *m.cup_area > 0.0F ? 2.0 : 0.0;
        // An unmeasured pull is taken as 0 here, so it cannot break the limit, although row.pull
        // below gets an estimate from the silhouette.
        const float pull_seen = m.peak_pull ? *m.peak_pull : 0.0F;
        row.pull_failures = options.pull_limit_on && pull_seen > options.pull_limit_n ? 1.0 : 0.0;
        row.support = static_cast<double>(faces.support(m));
        row.pull = m.peak_pull ? static_cast<double>(*m.peak_pull) : disc_pull(static_cast<double>(m.silhouette));
        const float standing = m.height + m.lift;
        row.height = static_cast<double>(standing);

        float score = m.score;
        if (!own_goal) {
            const float area = m.peak_pull ? pull_area(*m.peak_pull) : m.silhouette;
            score = faces.weighted(m, area, weights);
        }
        if (goal == policy::OrientGoal::FewestLayers) {
            // Rounding makes nearly equal heights tie, leaving the score to decide: 19.96 and
            // 20.04 mm both give 200 layers.
            row.tie_a = std::round(static_cast<double>(standing) / LAYER_MM);
            row.tie_b = static_cast<double>(score);
        } else {
            row.tie_a = static_cast<double>(score);
            row.tie_b = 0.0;
        }
        row.is_current = c.direction == present ? 1 : 0;
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::size_t> thin(std::span<const Candidate> candidates, std::span<const std::size_t> order,
                              std::optional<policy::OrientGoal> goal, Vec3 present) {
    const float near =
        goal == policy::OrientGoal::LeastSupport ? THIN_DOT_LEAST_SUPPORT : THIN_DOT;
    std::vector<std::size_t> kept;
    for (const std::size_t i : order) {
        if (i >= candidates.size()) continue;
        const Candidate& c = candidates[i];
        bool drop = false;
        if (!(c.direction == present)) {
            for (const std::size_t k : kept) {
                const Candidate& earlier = candidates[k];
                // Compares with kept candidates only, so a chain does not collapse: of directions
                // at 0°, 8° and 16° with the 10° limit, 8° goes and 16° stays. The dot is a cosine
                // only for unit directions.
                if (earlier.seated == c.seated && dot(earlier.direction, c.direction) >= near) {
                    drop = true;
                    break;
                }
            }
        }
        if (!drop) kept.push_back(i);
    }
    return kept;
}

}  // namespace core_plate::select
