/*
 * Builds the records that describe a sliced model, a plate or an estimate, and turns them into
 * table values for a report. Data moves in two steps: the factory functions copy figures out of
 * the pipeline's results into plain records, then the to_value overloads write those records out,
 * nesting one table in another. A stage that left no result leaves its optional field empty, and
 * the key is then left out of the table instead of being written as zero.
 */
#include "quorvel_cli/batch_report.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core_analysis/pull.hpp"
#include "core_base/text.hpp"
#include "core_geometry/transform.hpp"
#include "quorvel_cli/estimate_report.hpp"
#include "quorvel_cli/slicing.hpp"

namespace quorvel_cli::batch::report {
namespace {

constexpr float DEGREES_PER_RADIAN = 57.29578F;

Value triple(const Triple& t) { return Value::make_array({Value::of(t[0]), Value::of(t[1]), Value::of(t[2])}); }

Triple triple_of(const core_geometry::math::Vec3& v) { return {v.x, v.y, v.z}; }

// Halves away from zero, and a negative zero made positive.
float whole_degrees(float radians) { return std::round(radians * DEGREES_PER_RADIAN) + 0.0F; }

// Gives only Ok or Unclean. Failed is set by ModelReport::failed, where there is no outcome to
// judge.
Status status_of(const pipeline::Outcome& outcome) { return outcome.is_clean() ? Status::Ok : Status::Unclean; }

std::optional<Cured> cured_of(const pipeline::Outcome& outcome) {
    // Without a raster nothing was measured, so the report carries no cured figures at all.
    if (!outcome.raster) return std::nullopt;
    return Cured::of(outcome.raster->measured);
}

}  // namespace

std::string_view word(Status status) {
    switch (status) {
        case Status::Ok: return "ok";
        case Status::Unclean: return "unclean";
        case Status::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a status added without a word.
    return "failed";
}

double seconds_of(std::chrono::nanoseconds elapsed) {
    // Whole seconds and the remainder are converted apart, so 1.5 s becomes 1 + 500000000 / 1e9. A
    // single nanosecond count stops being exact in a double beyond 2^53, about 104 days.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto rest = elapsed - whole;
    return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e9;
}

Triple rotate_degrees(const core_geometry::math::Quat& q) {
    // Gives the turns about X, Y and Z that rebuild the rotation when applied in that order. Each
    // angle is rounded on its own at the end, so the triple only approximates the quaternion to
    // about a degree.
    const core_geometry::math::Mat3 r = core_geometry::transform::rotation_matrix(q);
    const float r00 = r(0, 0);
    const float r10 = r(1, 0);
    const float r11 = r(1, 1);
    const float r12 = r(1, 2);
    const float r20 = r(2, 0);
    const float r21 = r(2, 1);
    const float r22 = r(2, 2);
    // R = Rz(c) · Ry(b) · Rx(a): R20 = -sin b.
    const float sin_b = std::clamp(-r20, -1.0F, 1.0F);
    // Rounding can push R20 slightly past 1 in size, where asin would give NaN, hence the clamp
    // above. The result lies within ±90 degrees, so cos b is not negative and the atan2 calls
    // below keep their quadrants.
    const float b = std::asin(sin_b);
    float a = 0.0F;
    float c = 0.0F;
    // Both atan2 pairs share the factor cos b, which cancels out unless it is close to zero. The
    // limit of 0.99999 is reached at about 89.7 degrees, beyond which those entries are too small
    // to give a steady angle.
    if (std::fabs(sin_b) < 0.99999F) {
        a = std::atan2(r21, r22);
        c = std::atan2(r10, r00);
    } else {
        // Y at ±90 degrees: X and Z turn about the same axis; all of it goes to X.
        a = std::atan2(-r12, r11);
    }
    // The order is X, Y, Z, matching a, b, c.
    return {whole_degrees(a), whole_degrees(b), whole_degrees(c)};
}

Slicing Slicing::of(const slice_report::SliceReport& report) {
    return Slicing{
        .layers = report.layers,
        .layer_height_mm = report.layer_height_mm,
        .trapped_pockets = report.trapped.size(),
        .trapped_mm3 = report.trapped_mm3(),
        .open_contours = report.gaps_closed,
    };
}

Cured Cured::of(const core_analysis::stack::Measured& measured) {
    using core_analysis::stack::Kind;
    Cured c;
    c.resin_mm3 = static_cast<float>(measured.volume_mm3);
    // Layers are stored counting from 0 and reported counting from 1, so index 0 becomes layer 1;
    // the other layer numbers below are shifted the same way. Layer and disc are set together, so
    // a report has both or neither.
    if (measured.hardest_pull) {
        c.hardest_pull_layer = measured.hardest_pull->layer + 1;
        c.hardest_pull_disc_mm = static_cast<float>(
            core_analysis::pull::equivalent_disc_mm(static_cast<double>(measured.hardest_pull->value)));
    }
    if (measured.widest_step) {
        c.widest_step_layer = measured.widest_step->layer + 1;
        c.widest_step_mm2 = measured.widest_step->value;
    }
    // Sorts each risk into one counter. Island and Hanging share one, so two of the first and one
    // of the second report 3 islands, and Neck is counted under levers. A new kind needs a case
    // here, or it is counted nowhere.
    for (const core_analysis::stack::Risk& r : measured.risks()) {
        switch (r.kind) {
            case Kind::Island:
            case Kind::Hanging: ++c.islands; break;
            case Kind::Neck: ++c.levers; break;
            case Kind::Peel: ++c.peels; break;
            case Kind::SuctionCup: ++c.suction_cups; break;
            case Kind::Thin: ++c.thin; break;
        }
    }
    c.islands_removed = measured.islands_removed;
    // This is the number of entries in the erased list, kept apart from the count of islands
    // removed.
    c.islands_removed_layers = measured.erased.size();
    // Left empty when the measurements name no worst risk.
    if (auto worst = measured.worst()) c.likely_fails_layer = worst->layer + 1;
    return c;
}

// Gathers what each stage recorded for one part. Every section but the input name depends on its
// stage having left a result, and model and repair arrive together since both come from the
// import.
PartReport PartReport::of(const stage::Part& part) {
    PartReport p;
    p.input = core_base::text::lossy_utf8(part.input);
    if (part.import) {
        const quorvel_cli::report::ImportReport& r = *part.import;
        const auto& s = r.stats;
        // The size is the extent of the bounding box: a model from -5 to 15 along X is 20 mm wide,
        // wherever it sits.
        p.model = Model{
            .vertices = s.vertices,
            .faces = s.faces,
            .size_mm = {s.max.x - s.min.x, s.max.y - s.min.y, s.max.z - s.min.z},
            .volume_mm3 = s.volume_mm3,
        };
        Repair repair;
        repair.vertices_merged = r.welded.merged_vertices;
        // Adds the faces dropped while welding to the doubled ones, so the figure covers both
        // sources.
        repair.faces_removed = r.welded.dropped_faces.size() + r.doubled;
        repair.faces_flipped = r.orientation ? r.orientation->flipped_faces : 0;
        // Without diagnostics these three fields keep the values a new Repair starts with. The
        // closed flag rests on the unbalanced edges, not on the boundary edges reported beside it.
        if (r.diagnostics) {
            repair.boundary_edges = r.diagnostics->boundary_edges;
            repair.shells = r.diagnostics->shells;
            repair.closed = r.diagnostics->unbalanced_edges == 0;
        }
        p.repair = repair;
        if (r.fit) {
            p.fit = Fit{
                .printer = r.fit->printer,
                .fits = r.fit->fits(),
                .overflow_mm = triple_of(r.fit->overflow),
                .outside_mm = triple_of(r.fit->outside),
            };
        }
    }
    if (part.orientation) {
        const core_geometry::math::Quat& q = part.orientation->rotation;
        // For a unit quaternion this is the sine of half the turn and w is its cosine, so twice
        // the atan2 gives the angle: 0.7071 and 0.7071 give 2 × 45 = 90 degrees. The test for a
        // tiny s reports no turn as 0 even when w is -1, where the formula would give 360.
        const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
        p.oriented = Oriented{
            .degrees = s < 1e-8F ? 0.0F : 2.0F * std::atan2(s, q.w) * DEGREES_PER_RADIAN,
            .rotate_deg = rotate_degrees(q),
            .peak_section_mm2 = part.orientation->peak_section_mm2,
            .overhang_mm2 = part.orientation->overhang_mm2,
        };
    }
    if (part.hollow) p.hollow = Hollow{.wall_mm = part.hollow->wall_mm, .cavity_mm3 = part.hollow->resin_saved_mm3};
    if (part.supports) {
        const supports::SupportReport& s = *part.supports;
        // Held unsigned, so the subtraction below is made only when fewer stand than were wanted:
        // 10 contacts with 7 standing leave 3 without room. Otherwise it reports 0 and cannot wrap
        // round to a huge number.
        const std::uint64_t contacts = s.contacts.size();
        p.supports = Supports{
            .lifted_mm = s.lifted,
            .contacts = contacts,
            .standing = s.standing,
            .trunks = s.trunks,
            .no_room_for = s.standing < contacts ? contacts - s.standing : 0,
        };
    }
    p.floats_mm = part.floats_mm;
    return p;
}

ModelReport ModelReport::sliced(const pipeline::Outcome& outcome, std::chrono::nanoseconds elapsed) {
    ModelReport m;
    // Only the first part is described, as this record stands for a single model; an outcome
    // without parts leaves the part at its defaults.
    if (!outcome.parts.empty()) m.part = PartReport::of(outcome.parts.front());
    // The output path is recorded only if the file was written, so a report does not name a file
    // that this run did not produce.
    if (outcome.written) m.output = core_base::text::path_text(outcome.output);
    m.status = status_of(outcome);
    m.seconds = seconds_of(elapsed);
    m.slicing = Slicing::of(outcome.slice);
    m.cured = cured_of(outcome);
    return m;
}

ModelReport ModelReport::failed(const std::filesystem::path& input, const core_base::error::Error& error,
                                std::chrono::nanoseconds elapsed) {
    ModelReport m;
    // A failed model has no outcome to draw on, so only the input, status, error and time are
    // filled, and the slicing and cured sections stay out of the report.
    m.part.input = core_base::text::path_text(input);
    m.status = Status::Failed;
    // The whole chain of causes is kept, not just the outermost message.
    m.error = core_base::error::chain(error);
    m.seconds = seconds_of(elapsed);
    return m;
}

// All inputs share one outcome here: one status, one slicing record and one set of cured figures
// cover the plate, while each part still gets its own entry under models.
PlateReport PlateReport::of(const std::vector<std::filesystem::path>& inputs, const pipeline::Outcome& outcome,
                            std::chrono::nanoseconds elapsed) {
    PlateReport p;
    for (const auto& input : inputs) p.input.push_back(core_base::text::path_text(input));
    if (outcome.written) p.output = core_base::text::path_text(outcome.output);
    p.status = status_of(outcome);
    p.seconds = seconds_of(elapsed);
    for (const stage::Part& part : outcome.parts) p.models.push_back(PartReport::of(part));
    p.slicing = Slicing::of(outcome.slice);
    p.cured = cured_of(outcome);
    return p;
}

EstimateReport EstimateReport::of(const std::vector<std::filesystem::path>& inputs, std::span<const stage::Part> parts,
                                  const estimate::Estimate& estimate, bool clean, std::chrono::nanoseconds elapsed) {
    EstimateReport e;
    for (const auto& input : inputs) e.input.push_back(core_base::text::path_text(input));
    // The caller decides whether the run was clean, unlike the sliced reports, which ask the
    // outcome.
    e.status = clean ? Status::Ok : Status::Unclean;
    e.seconds = seconds_of(elapsed);
    for (const stage::Part& part : parts) e.models.push_back(PartReport::of(part));
    e.slicing = Slicing::of(estimate.slice);
    // Print figures exist only when the layers were measured. The record's own resin volume comes
    // from the estimate, while the one nested under cured comes from the measurements.
    if (estimate.measured) {
        e.print = Print{
            .layers = estimate.layers(),
            .height_mm = estimate.height_mm(),
            .print_time_s = estimate.print_time_s(),
            .resin_mm3 = estimate.cured_mm3,
            .weight_g = estimate.grams(),
            .cost = estimate.cost(),
            .currency = estimate.currency(),
            .cured = Cured::of(*estimate.measured),
        };
    }
    return e;
}

std::string Summary::line(const std::filesystem::path& report) const {
    // The tail shows only when some models are not ok: with 5 models and 3 ok it reads " over the
    // 3 that would print".
    const std::string tail = ok != models ? fmt::format(" over the {} that would print", ok) : std::string();
    // A millilitre is 1000 mm³, so 12340 mm³ is shown as 12.3 ml.
    return fmt::format("{} ok, {} unclean, {} failed; {:.1f} ml of resin{}. Report: {}", ok, unclean, failed,
                       resin_mm3 / 1000.0F, tail, core_base::text::path_text(report));
}

// The key strings here and in the overloads below are the report's format, so renaming one changes
// what a reader of the report has to look for.
Value to_value(const Model& m) {
    Value v = Value::make_table();
    v.set("vertices", Value::of(m.vertices));
    v.set("faces", Value::of(m.faces));
    v.set("size_mm", triple(m.size_mm));
    v.set("volume_mm3", Value::of(m.volume_mm3));
    return v;
}

Value to_value(const Repair& r) {
    Value v = Value::make_table();
    v.set("vertices_merged", Value::of(r.vertices_merged));
    v.set("faces_removed", Value::of(r.faces_removed));
    v.set("faces_flipped", Value::of(r.faces_flipped));
    v.set("closed", Value::of(r.closed));
    v.set("boundary_edges", Value::of(r.boundary_edges));
    v.set("shells", Value::of(r.shells));
    return v;
}

Value to_value(const Fit& f) {
    Value v = Value::make_table();
    v.set("printer", Value::of(f.printer));
    v.set("fits", Value::of(f.fits));
    v.set("overflow_mm", triple(f.overflow_mm));
    v.set("outside_mm", triple(f.outside_mm));
    return v;
}

// The two angles differ in kind: degrees is the single turn about the rotation's own axis,
// unrounded, and rotate_deg is the same rotation as whole-degree turns about X, Y and Z.
Value to_value(const Oriented& o) {
    Value v = Value::make_table();
    v.set("degrees", Value::of(o.degrees));
    v.set("rotate_deg", triple(o.rotate_deg));
    v.set("peak_section_mm2", Value::of(o.peak_section_mm2));
    v.set("overhang_mm2", Value::of(o.overhang_mm2));
    return v;
}

Value to_value(const Hollow& h) {
    Value v = Value::make_table();
    v.set("wall_mm", Value::of(h.wall_mm));
    v.set("cavity_mm3", Value::of(h.cavity_mm3));
    return v;
}

Value to_value(const Supports& s) {
    Value v = Value::make_table();
    v.set("lifted_mm", Value::of(s.lifted_mm));
    v.set("contacts", Value::of(s.contacts));
    v.set("standing", Value::of(s.standing));
    v.set("trunks", Value::of(s.trunks));
    v.set("no_room_for", Value::of(s.no_room_for));
    return v;
}

Value to_value(const Slicing& s) {
    Value v = Value::make_table();
    v.set("layers", Value::of(s.layers));
    v.set("layer_height_mm", Value::of(s.layer_height_mm));
    v.set("trapped_pockets", Value::of(s.trapped_pockets));
    v.set("trapped_mm3", Value::of(s.trapped_mm3));
    v.set("open_contours", Value::of(s.open_contours));
    return v;
}

Value to_value(const Cured& c) {
    Value v = Value::make_table();
    v.set("resin_mm3", Value::of(c.resin_mm3));
    // A missing key means there was nothing to measure, whereas the counters below are written
    // even at zero, which means that none were found.
    if (c.hardest_pull_layer) v.set("hardest_pull_layer", Value::of(*c.hardest_pull_layer));
    if (c.hardest_pull_disc_mm) v.set("hardest_pull_disc_mm", Value::of(*c.hardest_pull_disc_mm));
    if (c.widest_step_layer) v.set("widest_step_layer", Value::of(*c.widest_step_layer));
    if (c.widest_step_mm2) v.set("widest_step_mm2", Value::of(*c.widest_step_mm2));
    v.set("islands", Value::of(c.islands));
    v.set("levers", Value::of(c.levers));
    v.set("peels", Value::of(c.peels));
    v.set("suction_cups", Value::of(c.suction_cups));
    v.set("thin", Value::of(c.thin));
    v.set("islands_removed", Value::of(c.islands_removed));
    v.set("islands_removed_layers", Value::of(c.islands_removed_layers));
    if (c.likely_fails_layer) v.set("likely_fails_layer", Value::of(*c.likely_fails_layer));
    return v;
}

namespace {

// The part record's members, appended to a table.
void put_part(Value& v, const PartReport& p) {
    // Writing into the caller's table lets a model report hold these keys at its own top level,
    // while a plate or estimate nests them in one table per part.
    v.set("input", Value::of(p.input));
    if (p.model) v.set("model", to_value(*p.model));
    if (p.repair) v.set("repair", to_value(*p.repair));
    if (p.fit) v.set("fit", to_value(*p.fit));
    if (p.oriented) v.set("oriented", to_value(*p.oriented));
    if (p.hollow) v.set("hollow", to_value(*p.hollow));
    if (p.supports) v.set("supports", to_value(*p.supports));
    if (p.floats_mm) v.set("floats_mm", Value::of(*p.floats_mm));
}

}  // namespace

Value to_value(const PartReport& p) {
    Value v = Value::make_table();
    put_part(v, p);
    return v;
}

Value to_value(const ModelReport& m) {
    Value v = Value::make_table();
    // The part's keys are laid beside the model's own, so the names set below must not clash with
    // those put_part uses.
    put_part(v, m.part);
    if (m.output) v.set("output", Value::of(*m.output));
    // The status goes out as its word, not as the enumerator's number.
    v.set("status", Value::of(word(m.status)));
    if (m.error) v.set("error", Value::of(*m.error));
    v.set("seconds", Value::of(m.seconds));
    if (m.slicing) v.set("slicing", to_value(*m.slicing));
    if (m.cured) v.set("cured", to_value(*m.cured));
    return v;
}

Value to_value(const PlateReport& p) {
    Value v = Value::make_table();
    std::vector<Value> inputs;
    for (const std::string& i : p.input) inputs.push_back(Value::of(i));
    // Always an array, even for a plate with a single input.
    v.set("input", Value::make_array(std::move(inputs)));
    if (p.output) v.set("output", Value::of(*p.output));
    v.set("status", Value::of(word(p.status)));
    v.set("seconds", Value::of(p.seconds));
    std::vector<Value> models;
    for (const PartReport& m : p.models) models.push_back(to_value(m));
    v.set("models", Value::make_array(std::move(models)));
    v.set("slicing", to_value(p.slicing));
    // Slicing is always written for a plate, but cured only when the outcome had a raster.
    if (p.cured) v.set("cured", to_value(*p.cured));
    return v;
}

Value to_value(const Summary& s) {
    Value v = Value::make_table();
    v.set("input", Value::of(s.input));
    v.set("output", Value::of(s.output));
    v.set("models", Value::of(s.models));
    v.set("ok", Value::of(s.ok));
    v.set("unclean", Value::of(s.unclean));
    v.set("failed", Value::of(s.failed));
    v.set("seconds", Value::of(s.seconds));
    v.set("model_seconds", Value::of(s.model_seconds));
    v.set("resin_mm3", Value::of(s.resin_mm3));
    std::vector<Value> reports;
    // Each model's full record is nested here in the order it is held, failed ones included, under
    // the totals.
    for (const ModelReport& r : s.reports) reports.push_back(to_value(r));
    v.set("reports", Value::make_array(std::move(reports)));
    return v;
}

Value to_value(const Print& p) {
    Value v = Value::make_table();
    v.set("layers", Value::of(p.layers));
    v.set("height_mm", Value::of(p.height_mm));
    v.set("print_time_s", Value::of(p.print_time_s));
    v.set("resin_mm3", Value::of(p.resin_mm3));
    v.set("weight_g", Value::of(p.weight_g));
    // The cost is left out when there is none to give, though the currency is still written.
    if (p.cost) v.set("cost", Value::of(*p.cost));
    v.set("currency", Value::of(p.currency));
    v.set("cured", to_value(p.cured));
    return v;
}

Value to_value(const EstimateReport& e) {
    Value v = Value::make_table();
    std::vector<Value> inputs;
    for (const std::string& i : e.input) inputs.push_back(Value::of(i));
    v.set("input", Value::make_array(std::move(inputs)));
    v.set("status", Value::of(word(e.status)));
    v.set("seconds", Value::of(e.seconds));
    std::vector<Value> models;
    for (const PartReport& m : e.models) models.push_back(to_value(m));
    v.set("models", Value::make_array(std::move(models)));
    v.set("slicing", to_value(e.slicing));
    // Without measurements the report ends at the slicing figures and has no print table.
    if (e.print) v.set("print", to_value(*e.print));
    return v;
}

}  // namespace quorvel_cli::batch::report
