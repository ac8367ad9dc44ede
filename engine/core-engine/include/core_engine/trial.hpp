#pragma once
// Automatic orientation for printing: one model in, its candidate orientations out,
// best first, each proven by a coarse print in simulation when a trial context is
// given.
//
// The plate's orientation search (`core_plate::orient::finalists`) proposes the
// finalists, each turned, measured from its faces and cross-sections, and already
// ruled and ranked. The print trial proves a bounded choice of them: each candidate
// is turned, set in the middle of the build volume, stood on quickly grown supports
// (`core_engine::stand`), built into a one-model run on a coarse copy of the printer
// (pixels of about 0.2 mm) and the resin (layers of the model's size / 160, at most
// 0.15 mm, never thinner than the resin's own), measured layer by layer without
// writing anything, checked against the build volume, and searched for island births
// at the printer's real resolution. The ranking policy then rules on the trial rows
// and orders the candidates again. `Tried` holds the figures of one candidate.
//
// Keeps no state between calls. Nothing reports progress or can be stopped. The
// candidates are proven in parallel on the calling thread's worker pool (each on one
// worker, its slicing, supports and measuring nested in the same pool); results are
// gathered in the chosen order and never depend on the number of threads. One
// failing candidate fails the whole call with the first error recorded: no partial
// list is ever returned.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core_engine/error.hpp"
#include "core_engine/plate.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_plate/cut.hpp"
#include "core_plate/orient.hpp"
#include "core_plate/policy.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"

namespace core_engine::trial {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;

// What the trial prints with. Borrowed from the caller for the whole call and never
// changed. The printer's display and build volume and the resin's layer height are
// read by the trial itself; the runs read the rest.
struct Setup {
    const printer_profiles::printer::PrinterProfile& printer;
    const printer_profiles::material::MaterialProfile& material;
    // Every candidate's supports are grown with this profile.
    const printer_profiles::support::SupportProfile& support;
    // Layers rasterised at once, handed to the trial's plates; the desktop gives the
    // hardware threads less one (at least 1), the command line its pool's thread count.
    std::size_t raster_window = 1;
};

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

// Wall-clock seconds of a trial's steps, summed over its candidates (which run side by
// side on several threads, so the sum may exceed the call's own time), for the
// benchmark.
struct TrialSeconds {
    double finalists = 0.0;  // the orientation search
    double standing = 0.0;   // turning, placing, standing on supports, the fit check
    double measuring = 0.0;  // the coarse run: built and measured
    double islands = 0.0;    // the run at the printer's resolution and its island births
    std::size_t candidates = 0;  // candidates proven
};

// The steps of support (ml), pull (disc diameter, mm) and height (mm) handed to the
// ranking policy with the trial rows: measures closer than a step count as equal. The
// height step is the single-precision 0.3 widened, not the exact 0.3.
inline constexpr core_plate::policy::Steps TRIAL_STEPS{0.05, 0.5, static_cast<double>(0.3F)};

// The candidate orientations of `part` under `options`, best first. `part.mesh` is the
// model (it gives the size), `part.shell` the optional trial mesh (the hollowed model,
// turned, stood and sliced instead of the mesh when present) and `part.extra` the
// optional drain bodies, all in the model's coordinates; none is changed.
//
// Without `context` (null): every finalist of the orientation search (no limit on
// their count), in the search's order, each with no trial and its own ruling. With a
// context: the finalists proven by `prove`, in its ranked order.
//
// Fails with `EngineError::Orient` carrying the search's error (`NothingToOrient` for
// a mesh without vertices or without a face of any area, or a cut that cannot be
// sliced); with a context, also with the error of the first candidate whose trial
// failed (see `prove`). `seconds`, when given, receives the time of each step.
[[nodiscard]] std::expected<std::vector<Proven>, error::EngineError> orient_for_print(
    const core_plate::cut::OrientPart& part, const core_plate::orient::OrientOptions& options,
    const Setup* context = nullptr, TrialSeconds* seconds = nullptr);

// Proves the finalists (in the search's order) and returns the proven candidates in
// the ranking policy's order, each with its trial and the ruling of its row. Which
// finalists are tried is `chosen` (with `tries` of the model's mesh and
// `down_of(options.present)`); each is proven as the module comment says, its row is
// `row_of`, and `core_plate::policy::rulings` and `Ranking::of` rule on the rows with
// `options.goal` and TRIAL_STEPS. An empty list when nothing is chosen or the ranking
// gives no order.
//
// Failures, the first recorded one ending the call: a turned mesh without vertices, or
// a plate that bakes to nothing (`EmptyPlate`); supports that cannot slice the model
// (`Supports`); a run refused by its panel or plan (`Panel`, `Plan`); a measurement
// that fails (`Pipeline`); the island search's own error.
[[nodiscard]] std::expected<std::vector<Proven>, error::EngineError> prove(
    const core_plate::cut::OrientPart& part, const core_plate::orient::OrientOptions& options,
    std::span<const core_plate::orient::Oriented> finalists, const Setup& context, TrialSeconds* seconds = nullptr);

// A one-model plate: the identity placement, the given mesh, shell (drain bodies) and
// support handles (shared, not copied), copies of the context's printer and resin, no
// exposure bands, uniform layers of the context resin's layer height with one sample
// each, the default compensation, a slice window of 64, the context's raster window,
// created at 0, islands kept, anti-aliased without blur or grey limits, GOO (a trial
// plate is never written). Does not fail.
[[nodiscard]] plate::Plate plate_of(SharedMesh mesh, SharedMesh shell, std::vector<SharedMesh> supports,
                                    const Setup& context);

// ---- The parts of the trial, exposed so that each can be checked on its own ----

// The length of the diagonal of the mesh's bounding box in single precision; 0 for a
// mesh without vertices.
[[nodiscard]] float diagonal_of(const Mesh& mesh);

// How many finalists are tried before only those facing down and the first seated one
// are: 4 when the diagonal is above 200 mm, else 2,000,000 / triangles (whole-number
// division, 0 triangles counting as 1) clamped to 4..16.
[[nodiscard]] std::size_t tries(std::size_t triangles, float diagonal_mm);

// One axis of the coarse panel: ceil(size_mm / 0.2) as an unsigned 32-bit count
// (negative or NaN gives 0, beyond the range its largest value), then 1 when that is
// 0, else the smaller of it and `count` (a count of 0 counting as 1). Never raises the
// count.
[[nodiscard]] std::uint32_t coarse_count(float size_mm, std::uint32_t count);

// A copy of the printer whose display counts are lowered by `coarse_count`.
[[nodiscard]] printer_profiles::printer::PrinterProfile coarse_printer(
    const printer_profiles::printer::PrinterProfile& printer);

// The coarse layer height: the larger of the resin's and min(diagonal / 160, 0.15).
[[nodiscard]] float coarse_layer_height(float resin_layer_mm, float diagonal_mm);

// The preferred down direction: `present` normalised, or (0, 0, -1) when the inverse of
// its length is not a finite normal number.
[[nodiscard]] Vec3 down_of(Vec3 present);

// Whether the rotation turns `down` to face straight down: applied in reverse to
// (0, 0, -1) it gives `down` within 1e-5 in each of X, Y and Z.
[[nodiscard]] bool faces_down(const Quat& rotation, Vec3 down);

// The positions of the finalists to try, in the order they are tried. Walking them in
// order, one at position j at or past `count` is kept only when it faces `down` or is
// the first seated finalist; a finalist with the same seated flag as one already kept
// and each rotation component within 1e-5 of its own is dropped (q and -q are not the
// same); then, when every kept one carries the no-fit flag, the first finalist free of
// it (if any) is added at the end.
[[nodiscard]] std::vector<std::size_t> chosen(std::span<const core_plate::orient::Oriented> finalists,
                                              std::size_t count, Vec3 down);

// The volume of a support mesh in millilitres: the triple products a · (b × c) of the
// triangles whose three indices are valid, each in single precision, summed in double
// precision; the absolute sum brought to single precision, divided by 6 and by 1000.
[[nodiscard]] float support_ml(const Mesh& supports);

// How many normals, turned back by the inverse of `rotation`, have a Z above 0.5.
[[nodiscard]] std::size_t up_facing(std::span<const Vec3> normals, const Quat& rotation);

// The trial row of one proven candidate: the trial flag; births; outside; cups, plus 1
// when `seated` and some contact is uncarried; peels; unsupported; support; pull;
// height; the goal's measure in steps (support / 0.05, pull / 0.5, height / 0.3F for
// goal bytes 0, 1, 2, rounded half away from zero; 0 for any other byte, 255 the
// balanced goal included); `position` among the chosen; the faces-down flag.
[[nodiscard]] core_plate::policy::Reading row_of(const Tried& tried, bool seated, std::uint8_t goal,
                                                 std::size_t position, bool faces_down);

}  // namespace core_engine::trial
