#pragma once
// What a print would take, as `quorvel estimate` reports it: the slice report of the
// plate and, when a printer was named, the cured-stack measures with a copy of the
// run's print job, from which the height of the stack, the print time, the resin
// volume, its weight and its cost follow. The text form is the slice report followed
// by an "Estimate" block whose values all start in column 17; the JSON form is
// `batch::report::EstimateReport`.
//
// Every value here is a pure function of the record: nothing is measured, read or
// printed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core_analysis/stack.hpp"
#include "core_format/job.hpp"
#include "quorvel_cli/slice_report.hpp"
#include "quorvel_cli/slicing.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::estimate {

// "{m} min" below an hour, else "{h} h {mm} min", the minutes being the seconds / 60
// rounded up: 0 s "0 min", 59 s "1 min", 3600 s "1 h 00 min", 3601 s "1 h 01 min".
[[nodiscard]] std::string print_time_text(std::uint32_t seconds);

struct Estimate {
    slice_report::SliceReport slice{};
    // Present when a printer was named; `job` and `cured_mm3` come with them.
    std::optional<core_analysis::stack::Measured> measured{};
    std::optional<core_format::job::PrintJob> job{};
    // The measures' cured volume narrowed to 32 bits, mm^3; 0 without measures.
    float cured_mm3 = 0.0F;

    // The estimate of a measurement, taken over whole.
    [[nodiscard]] static Estimate of(pipeline::Measurement measurement);

    // The job's boundary heights less one, never below 0; 0 without a job.
    [[nodiscard]] std::uint32_t layers() const;
    // The top boundary rounded to whole micrometres (halves away from zero), mm; 0
    // with fewer than two boundaries or without a job.
    [[nodiscard]] float height_mm() const;
    // The job's estimated print time, whole seconds; 0 without a job.
    [[nodiscard]] std::uint32_t print_time_s() const;
    // The cured volume in millilitres, and its weight at the resin's density, grams.
    [[nodiscard]] float millilitres() const;
    [[nodiscard]] float grams() const;
    // The resin's price times the litres or kilograms it is priced by; nothing when
    // the price is not above 0 (a NaN included) or without a job.
    [[nodiscard]] std::optional<float> cost() const;
    // The resin's currency text; empty without a job.
    [[nodiscard]] std::string currency() const;

    // The slice report's text, then, with measures, "Estimate" and the lines
    //   "  height        12.345 mm"
    //   "  print time    1 h 05 min"
    //   "  resin         8.0 ml, 8.8 g"
    //   "  cost          0.35 €"        (only with a cost)
    // the risk lines (`raster_report::write_risks`) and one empty line.
    [[nodiscard]] std::string text() const;
};

// The estimate's clean test: no part with an open edge, a degenerate or duplicate
// face, a misfit against the printer, or a hollow without a cavity; no slicing defect
// and no trapped resin. No raster enters it.
[[nodiscard]] bool is_clean(std::span<const stage::Part> parts, const Estimate& estimate);

}  // namespace quorvel_cli::estimate
