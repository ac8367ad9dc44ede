#pragma once
// Proposes print orientations for one model and returns them ranked.
//
// An orientation is its down direction. The search gathers candidate directions (the
// present one, tilts around it, the model's vents, its largest flat faces and
// optionally a sphere of directions), scores them all from the model's faces, slices a
// shortlist, optionally adds candidates seated flat on a face, ranks the measured ones
// with the ranking policy, drops near duplicates and returns the best.
//
// Everything runs on the calling thread's worker pool and the result does not depend
// on the number of threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_plate/cut.hpp"
#include "core_plate/error.hpp"
#include "core_plate/policy.hpp"
#include "core_plate/score.hpp"

namespace core_plate::orient {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using cut::OrientPart;
using error::PlateError;
using policy::OrientGoal;

struct OrientOptions {
    bool pull_limit_on = false;       // a peak pull above the limit is a failure
    float pull_limit_n = 0.0F;        // N
    bool cone_on = false;             // keep directions within cone_deg of the present one
    float cone_deg = 0.0F;            // clamped to 0..180
    bool fit_on = false;              // turn candidates about Z to fit the plate
    std::array<float, 3> plate_mm{};  // build width (X), depth (Y), height
    std::uint64_t sphere_count = 0;   // Fibonacci-sphere directions added (0: none)
    std::uint64_t shortlist_by_score = 8;  // best by score that are sliced (0 counts as 1)
    std::uint64_t cut_heights = 24;   // least number of heights a candidate is cut at
    float overhang_deg = 45.0F;       // self-supporting angle
    float tip_radius_mm = 0.0F;       // size of one support contact
    float lift_mm = 0.0F;             // height above the plate when held on supports
    float cup_min_mm2 = 25.0F;        // smallest suction cup the cut counts
    Vec3 present{0.0F, 0.0F, -1.0F};  // the present down direction
    bool held = false;                // stands on supports rather than on the plate
    bool try_seated = false;          // with held, also try lying seated on flat faces
    std::optional<OrientGoal> goal{}; // none: balanced

    friend bool operator==(const OrientOptions&, const OrientOptions&) = default;
};

// One direction of the first pass.
struct First {
    score::Score score{};
    Vec3 direction{};
    bool misfit = false;
};

// One result.
struct Oriented {
    // The turn about Z that fits the plate (only when it fits) after the shortest
    // rotation taking the direction onto (0, 0, -1).
    Quat rotation{};
    score::Score measures{};
    std::uint64_t considered = 0;  // directions that entered the first pass
    bool seated = false;
    bool misfit = false;
    policy::Ruling ruling = policy::Ruling::Chosen;
};

// Seconds spent in each stage, for the benchmark.
struct StageSeconds {
    double faces = 0.0;       // face data and flat faces
    double envelope = 0.0;    // the plate-fit envelope (0 without fit_on)
    double first_pass = 0.0;  // gathering directions, judging them, the shortlist
    double cuts = 0.0;        // slicing the shortlist and the seated alternatives
    double ranking = 0.0;     // readings, ranking, rulings, thinning, results
};

// The judged directions of one call and the ones it would slice, for inspection.
struct FirstPass {
    std::vector<First> firsts;   // every direction of the first pass, in list order
    std::vector<Vec3> shortlist; // the directions that are cut, in shortlist order
};

// The first pass and the shortlist of `finalists` with the same options: no cut, no
// ranking. Fails as `finalists` does with NothingToOrient.
[[nodiscard]] std::expected<FirstPass, PlateError> first_pass(const OrientPart& part, const OrientOptions& options);

// Up to max(limit, 1) results, best first: the ranked candidates less the near
// duplicates of better ones (10° apart, 20° for LeastSupport; seated and held
// candidates never count as duplicates of each other; the present direction is never
// dropped). Fails with NothingToOrient when the mesh is null, has no vertices or no
// face with any area, and with the first slicing error of a cut (nothing is returned
// partly; which of several failing cuts wins may depend on the thread count).
// Otherwise the results are bit-identical at any thread count. Runs its loops in the
// caller's TBB arena; `seconds`, when given, receives the time of each stage.
[[nodiscard]] std::expected<std::vector<Oriented>, PlateError> finalists(const OrientPart& part,
                                                                         const OrientOptions& options,
                                                                         std::size_t limit,
                                                                         StageSeconds* seconds = nullptr);

}  // namespace core_plate::orient
