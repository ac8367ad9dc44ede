#pragma once
// The JSON reports of the model commands and the rules that fill them:
//
//   ModelReport  one model, one document (slice of one mesh, inspect, batch per model)
//   PartReport   what is known of one model of a plate; a model report begins with it
//   PlateReport  slice of several models, a plate file or a project
//   Summary      a batch over a directory ("batch.json")
//   EstimateReport  what a plate would take to print (estimate), with its Print
//
// Every record is a plain value built once the work is done; `to_value` gives its
// JSON tree with the members in the order written and unset members left out. Floats
// are written in their shortest form, NaN and infinities as null. Nothing here does
// any I/O.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core_analysis/stack.hpp"
#include "core_base/error.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
#include "quorvel_cli/slice_report.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::pipeline {
struct Outcome;
}

namespace quorvel_cli::estimate {
struct Estimate;
}

namespace quorvel_cli::batch::report {

using core_base::record::Value;
using Triple = std::array<float, 3>;

enum class Status : std::uint8_t { Ok, Unclean, Failed };

// "ok", "unclean", "failed".
[[nodiscard]] std::string_view word(Status status);

// The mesh as loaded.
struct Model {
    std::uint64_t vertices = 0;
    std::uint64_t faces = 0;
    Triple size_mm{};
    float volume_mm3 = 0.0F;
};

// What loading repaired and found.
struct Repair {
    std::uint64_t vertices_merged = 0;
    std::uint64_t faces_removed = 0;
    std::uint64_t faces_flipped = 0;
    bool closed = false;
    std::uint64_t boundary_edges = 0;
    std::uint64_t shells = 0;
};

// Whether the model fits the printer it was checked against.
struct Fit {
    std::string printer{};
    bool fits = false;
    Triple overflow_mm{};
    Triple outside_mm{};
};

// The turn the automatic orientation applied.
struct Oriented {
    float degrees = 0.0F;
    Triple rotate_deg{};
    float peak_section_mm2 = 0.0F;
    float overhang_mm2 = 0.0F;
};

struct Hollow {
    float wall_mm = 0.0F;
    float cavity_mm3 = 0.0F;
};

struct Supports {
    float lifted_mm = 0.0F;
    std::uint64_t contacts = 0;
    std::uint64_t standing = 0;
    std::uint64_t trunks = 0;
    std::uint64_t no_room_for = 0;
};

struct Slicing {
    std::uint64_t layers = 0;
    float layer_height_mm = 0.0F;
    std::uint64_t trapped_pockets = 0;
    float trapped_mm3 = 0.0F;
    std::uint64_t open_contours = 0;

    // The slicing rule: the slice report's layers, layer height, trapped pockets and
    // their volume (0 when none), and contours closed over a gap.
    [[nodiscard]] static Slicing of(const slice_report::SliceReport& report);
};

// Measures of the cured layer stack; layers counted from 1.
struct Cured {
    float resin_mm3 = 0.0F;
    std::optional<std::uint64_t> hardest_pull_layer{};
    std::optional<float> hardest_pull_disc_mm{};
    std::optional<std::uint64_t> widest_step_layer{};
    std::optional<float> widest_step_mm2{};
    std::uint64_t islands = 0;  // islands and areas left hanging over a removed one
    std::uint64_t levers = 0;
    std::uint64_t peels = 0;
    std::uint64_t suction_cups = 0;
    std::uint64_t thin = 0;
    std::uint64_t islands_removed = 0;
    std::uint64_t islands_removed_layers = 0;
    std::optional<std::uint64_t> likely_fails_layer{};

    [[nodiscard]] static Cured of(const core_analysis::stack::Measured& measured);
};

// What is known of one model of a plate.
struct PartReport {
    std::string input{};
    std::optional<Model> model{};
    std::optional<Repair> repair{};
    std::optional<Fit> fit{};
    std::optional<Oriented> oriented{};
    std::optional<Hollow> hollow{};
    std::optional<Supports> supports{};
    // How far the model stands above the plate when nothing holds it ("floats_mm").
    std::optional<float> floats_mm{};

    [[nodiscard]] static PartReport of(const stage::Part& part);
};

struct ModelReport {
    PartReport part{};  // written at the report's own level, not nested
    std::optional<std::string> output{};
    Status status = Status::Ok;
    std::optional<std::string> error{};
    double seconds = 0.0;
    std::optional<Slicing> slicing{};
    std::optional<Cured> cured{};

    // The report of a one-model run that sliced: its first part, the output (only when
    // the run wrote and kept it), "ok" or "unclean", the time, the slicing and, when
    // layers were rasterised, the cured stack.
    [[nodiscard]] static ModelReport sliced(const pipeline::Outcome& outcome, std::chrono::nanoseconds elapsed);
    // The report of a model whose run failed: "failed" with the whole error chain and
    // no output, since a failed run writes none (whatever stands at the path is older).
    [[nodiscard]] static ModelReport failed(const std::filesystem::path& input, const core_base::error::Error& error,
                                            std::chrono::nanoseconds elapsed);
};

struct PlateReport {
    std::vector<std::string> input{};
    std::optional<std::string> output{};  // only when the run wrote and kept it
    Status status = Status::Ok;
    double seconds = 0.0;
    std::vector<PartReport> models{};
    Slicing slicing{};
    std::optional<Cured> cured{};

    // The report of a run over several models, a plate file or a project.
    [[nodiscard]] static PlateReport of(const std::vector<std::filesystem::path>& inputs,
                                        const pipeline::Outcome& outcome, std::chrono::nanoseconds elapsed);
};

// A batch over a directory.
struct Summary {
    std::string input{};
    std::string output{};
    std::uint64_t models = 0;
    std::uint64_t ok = 0;
    std::uint64_t unclean = 0;
    std::uint64_t failed = 0;
    double seconds = 0.0;        // the whole run, from its start to its last model
    double model_seconds = 0.0;  // the models' own times added up (more than `seconds` with --jobs)
    float resin_mm3 = 0.0F;      // of the "ok" models
    std::vector<ModelReport> reports{};

    // "3 ok, 0 unclean, 0 failed; 12.3 ml of resin. Report: out/batch.json", with
    // " over the {ok} that would print" after "resin" when not every model is ok.
    [[nodiscard]] std::string line(const std::filesystem::path& report) const;
};

// What the print would take, with a printer.
struct Print {
    std::uint32_t layers = 0;
    float height_mm = 0.0F;
    std::uint32_t print_time_s = 0;
    float resin_mm3 = 0.0F;
    float weight_g = 0.0F;
    std::optional<float> cost{};  // left out when the resin has no price
    std::string currency{};       // written with or without a cost
    Cured cured{};
};

// The estimate's document: the inputs, "ok" or "unclean" (never "failed"), the time,
// every staged model's part record, the slicing and, with measures, the print.
struct EstimateReport {
    std::vector<std::string> input{};
    Status status = Status::Ok;
    double seconds = 0.0;
    std::vector<PartReport> models{};
    Slicing slicing{};
    std::optional<Print> print{};

    // The report of an estimate over `inputs` (as typed) and the staged `parts`,
    // "ok" exactly when `clean`.
    [[nodiscard]] static EstimateReport of(const std::vector<std::filesystem::path>& inputs,
                                           std::span<const stage::Part> parts, const estimate::Estimate& estimate,
                                           bool clean, std::chrono::nanoseconds elapsed);
};

// Whole seconds plus nanoseconds / 1e9.
[[nodiscard]] double seconds_of(std::chrono::nanoseconds elapsed);

// The turn as the angles of --rotate (about X, then the fixed Y, then the fixed Z; the
// Y angle within ±90), in whole degrees, halves away from zero, never -0.
[[nodiscard]] Triple rotate_degrees(const core_geometry::math::Quat& q);

// The JSON trees.
[[nodiscard]] Value to_value(const Model& m);
[[nodiscard]] Value to_value(const Repair& r);
[[nodiscard]] Value to_value(const Fit& f);
[[nodiscard]] Value to_value(const Oriented& o);
[[nodiscard]] Value to_value(const Hollow& h);
[[nodiscard]] Value to_value(const Supports& s);
[[nodiscard]] Value to_value(const Slicing& s);
[[nodiscard]] Value to_value(const Cured& c);
[[nodiscard]] Value to_value(const PartReport& p);
[[nodiscard]] Value to_value(const ModelReport& m);
[[nodiscard]] Value to_value(const PlateReport& p);
[[nodiscard]] Value to_value(const Summary& s);
[[nodiscard]] Value to_value(const Print& p);
[[nodiscard]] Value to_value(const EstimateReport& e);

}  // namespace quorvel_cli::batch::report
