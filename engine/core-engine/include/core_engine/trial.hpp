#pragma once
// The entry of automatic orientation for printing: one model in, its candidate
// orientations out, best first.
//
// The plate's orientation search (`core_plate::orient::finalists`) proposes the
// finalists, each turned, measured from its faces and cross-sections, and already
// ruled and ranked. A print trial proves finalists by printing each one coarsely in
// simulation and ranking them again on what it found; `Tried` holds the figures of
// one such trial. Without a trial context, which is the only way this entry is called
// so far, the finalists come back as the search ranked them, each with its own ruling
// and no trial.
//
// Keeps no state between calls. Runs on the calling thread's worker pool, and the
// result does not depend on its number of threads.

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "core_engine/error.hpp"
#include "core_plate/cut.hpp"
#include "core_plate/orient.hpp"
#include "core_plate/policy.hpp"

namespace core_engine::trial {

// The figures of one candidate's print trial.
struct Tried {
    std::size_t contacts = 0;     // contact points that need a support
    std::size_t unsupported = 0;  // contacts no support tree carries, never below 0
    // Contacts on a surface that faces up (its normal turned back has Z above 0.5) the
    // way the model stood before turning.
    std::size_t up_facing = 0;
    std::size_t layers = 0;       // layers of the coarse run
    double pull_disc_mm = 0.0;    // hardest pull as an equivalent disc's diameter; 0 for none
    std::size_t births = 0;       // confirmed island births at the printer's real resolution
    std::size_t cups = 0;         // suction cups in the coarse run
    std::size_t peels = 0;        // hard peels in the coarse run
    float support_ml = 0.0F;      // volume of the supports
    float height_mm = 0.0F;       // the coarse layer height times `layers`
    float widest_step_mm2 = 0.0F; // widest step of the coarse run; 0 for none
    float resin_ml = 0.0F;        // resin cured in the coarse run
    bool outside = false;         // model and supports do not fit the build volume

    friend bool operator==(const Tried&, const Tried&) = default;
};

// One orientation as handed back.
struct Proven {
    core_plate::orient::Oriented oriented{};  // the finalist, unchanged
    std::optional<Tried> trial{};             // absent when no trial was run
    // The ranking policy's ruling: the trial's when proven, else the finalist's own.
    core_plate::policy::Ruling ruling = core_plate::policy::Ruling::Chosen;
};

// The candidate orientations of `part` under `options`, best first: every finalist of
// the orientation search (no limit on their count), in the search's order, each with
// no trial and its own ruling. The part and options are read, never changed.
//
// Fails with `EngineError::Orient` carrying the search's error: a mesh without
// vertices or without a face of any area (`NothingToOrient`), or a cut that cannot be
// sliced. Nothing is returned partly.
[[nodiscard]] std::expected<std::vector<Proven>, error::EngineError> orient_for_print(
    const core_plate::cut::OrientPart& part, const core_plate::orient::OrientOptions& options);

}  // namespace core_engine::trial
