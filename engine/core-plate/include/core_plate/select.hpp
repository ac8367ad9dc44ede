#pragma once
// Measured candidates and the reading rows the ranking policy sees of them.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_plate/orient.hpp"
#include "core_plate/policy.hpp"
#include "core_plate/score.hpp"

namespace core_plate::select {

using core_geometry::math::Vec3;

// A candidate that was cut: its score with the three cut measures present.
struct Candidate {
    score::Score measures{};  // `score` recomputed with the pull area in place of the silhouette
    bool fits = true;
    float turn = 0.0F;  // radians about Z that fit the plate
    Vec3 direction{};   // unit down direction
    bool seated = false;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// One row per candidate, in candidate order, for ranking by `goal` (which may differ
// from the options' goal: the balanced ranking also asks each single goal). Per row:
// not proven; hard failures 1 for a misfit plus 1 for a seated candidate with no
// contact area; cup failures 2 when a cup was measured; pull failure 1 when the pull
// limit is on and the peak pull (0 when unmeasured) exceeds it; support from `faces`;
// pull the peak pull, or the pull of a disc of the silhouette's area when unmeasured;
// height h + lift; tie_a the score for `goal` (the stored one when `goal` is the
// options' goal, else recomputed with that goal's weights and the pull area), except
// for FewestLayers, where tie_a is the nearest integer to (h + lift) / 0.1 and tie_b
// that score; is_current when the direction equals `present` exactly. Sequential.
[[nodiscard]] std::vector<policy::Reading> readings(const score::Faces& faces, const orient::OrientOptions& options,
                                                    std::optional<policy::OrientGoal> goal,
                                                    std::span<const Candidate> candidates, Vec3 present);

// The area (mm²) of the disc that pulls as hard as `peak_pull` newtons: π D² / 4 with
// D = core_analysis::pull::equivalent_disc_mm(peak_pull); 0 for a pull of 0 or less.
// The measured score and the readings use it in place of the silhouette.
[[nodiscard]] float pull_area(float peak_pull);

// Thinning of near duplicates: walks `order` (indices into `candidates`, best first)
// and keeps a candidate unless an already kept one with the same `seated` value has a
// direction whose dot product with its own is at least cos 20° (LeastSupport) or
// cos 10° (any other goal, or none). A candidate whose direction equals `present`
// exactly is always kept. Returns the kept indices in walk order; an index outside
// `candidates` is skipped.
[[nodiscard]] std::vector<std::size_t> thin(std::span<const Candidate> candidates,
                                            std::span<const std::size_t> order,
                                            std::optional<policy::OrientGoal> goal, Vec3 present);

}  // namespace core_plate::select
