/*
 * Tries out the best orientations of a part by actually standing, slicing and measuring them, then
 * ranks them by the results. orient_for_print gets the finalists and, when a setup is given,
 * passes them to `prove`. That picks a handful, runs prove_one on them, turns the figures into
 * rows and lets the policy rank the rows. A candidate is run twice: on a coarse printer and layer
 * height for volumes and pulls, and on the real setup for island births. Without a setup the
 * finalists are returned unproven.
 */
#include "core_engine/trial.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "core_analysis/pull.hpp"
#include "core_analysis/stack.hpp"
#include "core_base/number.hpp"
#include "core_base/pool.hpp"
#include "core_engine/run.hpp"
#include "core_engine/stand.hpp"
#include "core_engine/trial/islands.hpp"
#include "core_geometry/hull.hpp"
#include "core_geometry/transform.hpp"
#include "core_pipeline/fold.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/write.hpp"
#include "core_plate/turn.hpp"

namespace core_engine::trial {

namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::transform::Transform;
using core_geometry::transform::transform_mesh;
using core_plate::orient::Oriented;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a trial cannot give a negative or
// inflated duration.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Flipping the vector part gives the inverse for a unit quaternion only, so the rotations passed
// in must have length 1.
Quat inverse_of(const Quat& q) { return Quat{-q.x, -q.y, -q.z, q.w}; }

// One candidate's figures with the time each of its steps took.
struct Outcome {
    Tried tried;
    // These are seconds for a single candidate. `prove` adds them up over the candidates, which
    // gives the work done rather than the time the caller waited.
    double standing = 0.0;
    double measuring = 0.0;
    double islands = 0.0;
};

// The lowest and highest corner of the mesh's positions; the mesh has vertices.
std::pair<Vec3, Vec3> bounds_of(const Mesh& mesh) {
    Vec3 lo = mesh.positions.front();
    Vec3 hi = lo;
    for (const Vec3& p : mesh.positions) {
        lo = Vec3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = Vec3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    return {lo, hi};
}

// Whether the placed model and its supports stand outside the build volume: higher
// than its z, or with no turn about the vertical that fits their footprint.
bool outside_of(const Mesh& model, const Mesh& supports, const printer_profiles::printer::BuildVolume& volume) {
    // Starting at minus infinity lets an empty mesh add nothing to the height.
    float top = -std::numeric_limits<float>::infinity();
    for (const Vec3& p : model.positions) top = std::max(top, p.z);
    for (const Vec3& p : supports.positions) top = std::max(top, p.z);
    // A top exactly at the limit still fits. The height is tested first because it is cheap and
    // can spare building the footprint.
    if (top > volume.z) return true;
    std::vector<core_geometry::hull::Point> footprint;
    footprint.reserve(model.positions.size() + supports.positions.size());
    for (const Vec3& p : model.positions) footprint.push_back({p.x, p.y});
    for (const Vec3& p : supports.positions) footprint.push_back({p.x, p.y});
    return !core_geometry::hull::fitting_turn(footprint, volume.x, volume.y).has_value();
}

// Proves one chosen candidate: turned, placed in the middle of the build volume,
// stood on supports, checked against the build volume, run and measured coarsely,
// and searched for island births at the real resolution.
std::expected<Outcome, error::EngineError> prove_one(const core_plate::cut::OrientPart& part, const Oriented& candidate,
                                                     const Setup& context, const Setup& coarse) {
    Outcome out;
    Tried& t = out.tried;
    const Quat q = candidate.rotation;
    const auto& volume = context.printer.build_volume;

    Clock::time_point start = Clock::now();
    Transform turning;
    turning.rotation = q;
    // The part's shell, when it has one, is stood in place of its mesh. A part without a shell
    // must therefore have a mesh, as the pointer is followed without a test.
    const Mesh& source = part.shell ? *part.shell : *part.mesh;
    Mesh mesh = transform_mesh(source, turning);
    if (mesh.positions.empty()) return std::unexpected(error::EngineError::EmptyPlate{});

    // The middle of the bounds over the middle of the build volume, the bottom on z = 0.
    const auto [lo, hi] = bounds_of(mesh);
    // For a volume 200 mm wide and bounds from 10 to 30, the shift in x is 100 - 20 = 80, which
    // puts the middle at 100.
    const Vec3 by{volume.x / 2.0F - (lo.x + hi.x) / 2.0F, volume.y / 2.0F - (lo.y + hi.y) / 2.0F, -lo.z};
    Transform moving;
    moving.translation = by;
    mesh = transform_mesh(mesh, moving);
    SharedMesh shell;
    // The extra mesh takes the same turn and the same shift, though the shift was measured on the
    // main mesh alone. That keeps the two in their places relative to each other; centring it by
    // its own bounds would pull them apart.
    if (part.extra) {
        Transform placing;
        placing.rotation = q;
        placing.translation = by;
        shell = std::make_shared<const Mesh>(transform_mesh(*part.extra, placing));
    }

    // Both calls may raise the mesh and the shell in place, so all that follows works on the final
    // height. Only the seated way leaves out the profile's z lift.
    auto stood = candidate.seated
                     ? stand::stand_seated(mesh, shell, context.support, context.material.layer_height_mm)
                     : stand::stand_under(mesh, shell, context.support, context.material.layer_height_mm);
    if (!stood) return std::unexpected(std::move(stood.error()));

    // The figures are read before the meshes are moved into shared handles below, after which the
    // local mesh and the supports are no longer usable.
    t.support_ml = support_ml(stood->supports);
    t.contacts = stood->contacts.size();
    // The comparison guards an unsigned subtraction that would wrap to a huge number. With 10
    // contacts and 8 carried, 2 are unsupported; with 8 and 9 the answer is 0.
    t.unsupported = stood->carried < t.contacts ? t.contacts - stood->carried : 0;
    t.up_facing = up_facing(stood->normals, q);
    t.outside = outside_of(mesh, stood->supports, volume);

    const SharedMesh model = std::make_shared<const Mesh>(std::move(mesh));
    std::vector<SharedMesh> supports;
    // An empty support mesh is left out, so the plate does not get a model part without triangles.
    if (!stood->supports.triangles.empty()) supports.push_back(std::make_shared<const Mesh>(std::move(stood->supports)));
    out.standing = seconds_since(start);

    // The braces end the life of the coarse run before the fine one is built, so a candidate does
    // not hold both in memory at once. The meshes are shared by the two.
    start = Clock::now();
    {
        auto run = run::Run::built(plate_of(model, shell, supports, coarse), std::nullopt);
        if (!run) return std::unexpected(std::move(run.error()));
        core_pipeline::write::NullObserver quiet;
        // The tolerance comes from the run's material and not the setup's, because `built` may
        // have lowered the number of bottom layers to fit the job.
        auto measured = core_pipeline::write::measure(run->solid, run->windows, run->raster,
                                                      core_pipeline::fold::Tolerance::of(run->job.material),
                                                      run->measured, quiet);
        if (!measured) return std::unexpected(error::EngineError::Pipeline{std::move(measured.error())});
        // The null observer never stops the measurement.
        const core_analysis::stack::Measured& m = measured->value();
        // Suction cups and peels are counted apart since they go to different columns of the
        // ranking; other kinds of risk are not counted.
        for (const core_analysis::stack::Risk& r : m.risks()) {
            if (r.kind == core_analysis::stack::Kind::SuctionCup) ++t.cups;
            if (r.kind == core_analysis::stack::Kind::Peel) ++t.peels;
        }
        t.layers = m.layers.size();
        // A job without a hardest pull keeps the default figure. Otherwise the pull is expressed
        // as the diameter of an equivalent disc, which is the unit the ranking step for pulls
        // works in.
        if (m.hardest_pull) {
            t.pull_disc_mm = core_analysis::pull::equivalent_disc_mm(static_cast<double>(m.hardest_pull->value));
        }
        if (m.widest_step) t.widest_step_mm2 = m.widest_step->value;
        t.resin_ml = static_cast<float>(m.volume_mm3) / 1000.0F;
        // The layers were counted on the coarse plan, so they must be multiplied by the coarse
        // height: 400 layers of 0.15 mm make 60 mm.
        t.height_mm = coarse.material.layer_height_mm * static_cast<float>(t.layers);
    }
    out.measuring = seconds_since(start);

    start = Clock::now();
    {
        // Births are counted with the real printer and layer height, as small islands could vanish
        // or merge on the coarse grid.
        auto run = run::Run::built(plate_of(model, shell, supports, context), std::nullopt);
        if (!run) return std::unexpected(std::move(run.error()));
        auto births = islands::islands_born(*run, *model);
        if (!births) return std::unexpected(std::move(births.error()));
        t.births = static_cast<std::size_t>(*births);
    }
    out.islands = seconds_since(start);
    return out;
}

}  // namespace

// The length of the diagonal of the bounding box: sides of 3, 4 and 12 give 13. An empty mesh
// gives 0, which bounds_of could not handle.
float diagonal_of(const Mesh& mesh) {
    if (mesh.positions.empty()) return 0.0F;
    const auto [lo, hi] = bounds_of(mesh);
    const Vec3 d = hi - lo;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// The budget is about two million triangles, kept between 4 and 16 candidates: 250,000 triangles
// allow 8, 100,000 would allow 20 but stop at 16, and a million still gets 4. A part longer than
// 200 mm across gets 4 whatever its mesh. The lower bound of 1 avoids dividing by zero.
std::size_t tries(std::size_t triangles, float diagonal_mm) {
    if (diagonal_mm > 200.0F) return 4;
    const std::size_t per = 2'000'000 / std::max<std::size_t>(triangles, 1);
    return std::clamp<std::size_t>(per, 4, 16);
}

// Aims at pixels of 0.2 mm without going finer than the panel: 120 mm with 4000 pixels becomes
// 600, while a panel of 300 pixels keeps its 300. The result is at least 1, so the pitch can be
// computed.
std::uint32_t coarse_count(float size_mm, std::uint32_t count) {
    const auto c = core_base::number::ceil_to<std::uint32_t>(size_mm / 0.2F);
    if (c == 0) return 1;
    return std::min(c, std::max<std::uint32_t>(count, 1));
}

// Only the pixel counts change. The display's size in millimetres and the build volume stay, so a
// model is placed the same way in both runs.
printer_profiles::printer::PrinterProfile coarse_printer(const printer_profiles::printer::PrinterProfile& printer) {
    printer_profiles::printer::PrinterProfile out = printer;
    out.display.width_px = coarse_count(printer.display.width_mm, printer.display.width_px);
    out.display.height_px = coarse_count(printer.display.height_mm, printer.display.height_px);
    return out;
}

// With a resin layer of 0.05 mm, a diagonal of 16 mm gives 0.1 mm, and one of 100 mm is capped at
// 0.15 mm. A resin layer of 0.2 mm stays at 0.2, since the coarse run is never finer than the real
// one.
float coarse_layer_height(float resin_layer_mm, float diagonal_mm) {
    return std::max(resin_layer_mm, std::min(diagonal_mm / 160.0F, 0.15F));
}

Vec3 down_of(Vec3 present) {
    const float inverse = 1.0F / std::sqrt(dot(present, present));
    // A zero vector has an infinite inverse length and falls back to straight down, so the result
    // is a usable direction.
    if (!std::isnormal(inverse)) return Vec3{0.0F, 0.0F, -1.0F};
    return present * inverse;
}

bool faces_down(const Quat& rotation, Vec3 down) {
    // Turns the plate's downward direction back into the part's own frame and compares it there.
    // For no rotation that is (0, 0, -1), so the present pose matches a `down` of the same value.
    const Vec3 back = core_plate::turn::apply(inverse_of(rotation), Vec3{0.0F, 0.0F, -1.0F});
    return std::fabs(back.x - down.x) <= 1e-5F && std::fabs(back.y - down.y) <= 1e-5F &&
           std::fabs(back.z - down.z) <= 1e-5F;
}

// Returns indices into the finalists, in their order. The first `count` are taken, and beyond them
// the first seated one and those that match the present direction. With a count of 4 and the first
// seated one at 7, the result is 0, 1, 2, 3, 7, so it can be longer than `count`.
std::vector<std::size_t> chosen(std::span<const Oriented> finalists, std::size_t count, Vec3 down) {
    const auto seated = std::find_if(finalists.begin(), finalists.end(), [](const Oriented& o) { return o.seated; });
    // When none is seated, this is one past the last index, which the loop never reaches.
    const std::size_t first_seated =
        seated == finalists.end() ? finalists.size() : static_cast<std::size_t>(seated - finalists.begin());
    const auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-5F; };

    std::vector<std::size_t> out;
    for (std::size_t j = 0; j < finalists.size(); ++j) {
        const Oriented& f = finalists[j];
        if (j >= count && j != first_seated && !faces_down(f.rotation, down)) continue;
        // The seated flag is part of the comparison because the same turn is stood differently
        // when seated, and both ways deserve a trial.
        const bool duplicate = std::any_of(out.begin(), out.end(), [&](std::size_t k) {
            const Oriented& g = finalists[k];
            return g.seated == f.seated && near(g.rotation.x, f.rotation.x) && near(g.rotation.y, f.rotation.y) &&
                   near(g.rotation.z, f.rotation.z) && near(g.rotation.w, f.rotation.w);
        });
        if (!duplicate) out.push_back(j);
    }
    const bool any_fits = std::any_of(out.begin(), out.end(), [&](std::size_t k) { return !finalists[k].misfit; });
    // If all the picks are misfits, the first finalist that fits is added at the end. It cannot be
    // in the list already, as no entry there fits.
    if (!any_fits) {
        const auto fits = std::find_if(finalists.begin(), finalists.end(), [](const Oriented& o) { return !o.misfit; });
        if (fits != finalists.end()) out.push_back(static_cast<std::size_t>(fits - finalists.begin()));
    }
    return out;
}

float support_ml(const Mesh& supports) {
    const std::size_t n = supports.positions.size();
    double sum = 0.0;
    for (const auto& t : supports.triangles) {
        if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
        const Vec3 a = supports.positions[t[0]];
        const Vec3 b = supports.positions[t[1]];
        const Vec3 c = supports.positions[t[2]];
        // Adds six times the signed volume of the tetrahedron from the origin to the triangle.
        // Over a closed mesh the parts outside cancel, so a cube of 10 mm sums to 6000, which is
        // 1000 mm³ or 1 ml. The absolute value below makes the winding irrelevant.
        sum += static_cast<double>(dot(a, cross(b, c)));
    }
    const float volume_mm3 = static_cast<float>(std::fabs(sum)) / 6.0F;
    return volume_mm3 / 1000.0F;
}

// The normals belong to the placed model, so they are turned back to the part's own frame first. A
// z above 0.5 means within 60 degrees of the part's own up. Zero normals are not counted.
std::size_t up_facing(std::span<const Vec3> normals, const Quat& rotation) {
    const Quat back = inverse_of(rotation);
    return static_cast<std::size_t>(std::count_if(normals.begin(), normals.end(), [&](const Vec3& n) {
        return core_plate::turn::apply(back, n).z > 0.5F;
    }));
}

core_plate::policy::Reading row_of(const Tried& tried, bool seated, std::uint8_t goal, std::size_t position,
                                   bool faces_down) {
    // Rounding to whole steps makes close results tie, so that noise in the measurement does not
    // decide. With a step of 0.5, both 1.9 and 2.1 would become 4. A goal other than 0, 1 or 2
    // leaves the measure at 0.
    double measure = 0.0;
    if (goal == 0) measure = std::round(static_cast<double>(tried.support_ml) / TRIAL_STEPS[0]);
    if (goal == 1) measure = std::round(tried.pull_disc_mm / TRIAL_STEPS[1]);
    if (goal == 2) measure = std::round(static_cast<double>(tried.height_mm) / TRIAL_STEPS[2]);
    // A seated candidate with unsupported contacts counts as one more cup, however many contacts
    // are missing: 1 cup and 3 unsupported contacts give 2.
    const std::size_t cups = tried.cups + (seated && tried.unsupported > 0 ? 1 : 0);
    return core_plate::policy::Reading{
        .proven = 1,
        .trial_a = static_cast<double>(tried.births),
        .hard_failures = tried.outside ? 1.0 : 0.0,
        .cup_failures = static_cast<double>(cups),
        .pull_failures = static_cast<double>(tried.peels),
        .trial_b = static_cast<double>(tried.unsupported),
        .support = static_cast<double>(tried.support_ml),
        .pull = tried.pull_disc_mm,
        .height = static_cast<double>(tried.height_mm),
        .tie_a = measure,
        .tie_b = static_cast<double>(position),
        .is_current = static_cast<std::uint8_t>(faces_down ? 1 : 0),
    };
}

// Everything that is not in the setup is fixed here, so the coarse and the real run differ only by
// their printer, material and raster window, and candidates are compared on equal terms. The
// meshes arrive already placed, hence the identity placement.
plate::Plate plate_of(SharedMesh mesh, SharedMesh shell, std::vector<SharedMesh> supports, const Setup& context) {
    plate::Plate p;
    p.models.push_back(plate::Model{
        .placement = Transform{},
        .mesh = std::move(mesh),
        .shell = std::move(shell),
        .supports = std::move(supports),
    });
    p.printer = context.printer;
    p.material = context.material;
    p.exposure = {};
    p.slicing = plate::SliceSettings{
        .adaptive = std::nullopt,
        .compensation = printer_profiles::compensation::Compensation{},
        .slice_window = 64,
        .layer_height_mm = context.material.layer_height_mm,
        .samples = 1,
    };
    p.raster_window = context.raster_window;
    p.created_s = 0;
    // Island removal stays off so that the trial sees the islands the orientation itself causes.
    p.remove_islands = false;
    p.hanging_passes = 0;
    p.format = core_pipeline::format::SlicedFormat::goo();
    p.no_anti_alias = false;
    p.grey_floor = std::nullopt;
    p.grey_levels = std::nullopt;
    p.blur_px = 0;
    return p;
}

std::expected<std::vector<Proven>, error::EngineError> prove(const core_plate::cut::OrientPart& part,
                                                             const core_plate::orient::OrientOptions& options,
                                                             std::span<const Oriented> finalists, const Setup& context,
                                                             TrialSeconds* seconds) {
    // A part without a mesh gives a diagonal and a triangle count of 0, which leads to 16 tries
    // and the resin's own layer height.
    const float d = part.mesh ? diagonal_of(*part.mesh) : 0.0F;
    const std::size_t triangles = part.mesh ? part.mesh->triangles.size() : 0;

    // The coarse copies live on this frame for the whole call.
    const printer_profiles::printer::PrinterProfile printer = coarse_printer(context.printer);
    printer_profiles::material::MaterialProfile resin = context.material;
    resin.layer_height_mm = coarse_layer_height(context.material.layer_height_mm, d);
    const Setup coarse{
        .printer = printer, .material = resin, .support = context.support, .raster_window = context.raster_window};

    const Vec3 down = down_of(options.present);
    const std::vector<std::size_t> picked = chosen(finalists, tries(triangles, d), down);

    // The result at position i belongs to picked[i], and the code below relies on that order. One
    // failing candidate fails the whole call instead of being dropped from the ranking.
    auto proven = core_base::pool::first_error(picked.size(), [&](std::size_t i) {
        return prove_one(part, finalists[picked[i]], context, coarse);
    });
    if (!proven) return std::unexpected(std::move(proven.error()));

    const std::uint8_t goal = core_plate::policy::goal_byte(options.goal);
    std::vector<core_plate::policy::Reading> rows;
    rows.reserve(picked.size());
    // Here i numbers the rows, and picked[i] the finalists. The row number also serves as the last
    // tie-breaker, so equal candidates keep the order in which they were picked.
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const Oriented& f = finalists[picked[i]];
        rows.push_back(row_of((*proven)[i].tried, f.seated, goal, i, faces_down(f.rotation, down)));
        // The times are added here, after the trials have finished, so the tasks do not write to
        // the shared totals. They add to what the caller already has there.
        if (seconds != nullptr) {
            seconds->standing += (*proven)[i].standing;
            seconds->measuring += (*proven)[i].measuring;
            seconds->islands += (*proven)[i].islands;
            ++seconds->candidates;
        }
    }

    const std::vector<core_plate::policy::Ruling> rulings =
        core_plate::policy::rulings(rows, options.goal, TRIAL_STEPS);
    const auto ranking = core_plate::policy::Ranking::of(rows, options.goal, TRIAL_STEPS);
    std::vector<Proven> out;
    // Without a ranking the result is a success with an empty list, not an error, so callers must
    // be ready for no candidates.
    if (!ranking) return out;
    out.reserve(ranking->order.size());
    for (const std::size_t k : ranking->order) {
        // k is a row number: it indexes the trials and rulings directly, but needs `picked` to
        // reach its finalist.
        out.push_back(Proven{.oriented = finalists[picked[k]], .trial = (*proven)[k].tried, .ruling = rulings[k]});
    }
    return out;
}

std::expected<std::vector<Proven>, error::EngineError> orient_for_print(const core_plate::cut::OrientPart& part,
                                                                        const core_plate::orient::OrientOptions& options,
                                                                        const Setup* context, TrialSeconds* seconds) {
    const Clock::time_point start = Clock::now();
    // Asks for the finalists without a limit, because `chosen` may need a seated, matching or
    // fitting one from far down the list.
    auto found = core_plate::orient::finalists(part, options, std::numeric_limits<std::size_t>::max());
    if (seconds != nullptr) seconds->finalists += seconds_since(start);
    if (!found) return std::unexpected(error::EngineError::Orient{std::move(found.error())});

    if (context != nullptr) return prove(part, options, *found, *context, seconds);

    // With no setup there is nothing to measure against, so the finalists keep their order and
    // their first ruling, and the missing trial marks them as unproven.
    std::vector<Proven> out;
    out.reserve(found->size());
    for (const Oriented& o : *found) {
        out.push_back(Proven{.oriented = o, .trial = std::nullopt, .ruling = o.ruling});
    }
    return out;
}

}  // namespace core_engine::trial
