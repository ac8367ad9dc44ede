/*
 * Turns a pipeline measurement into the figures of a print estimate and words them. Estimate::of
 * decides once whether there is anything to estimate; the getters then work out each figure on
 * demand from the job and the cured volume, and give zero or nothing without a job. The text
 * starts with the slice report and gains the estimate block only when a measurement was kept.
 */
#include "quorvel_cli/estimate_report.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core_base/display.hpp"
#include "quorvel_cli/raster_report.hpp"

namespace quorvel_cli::estimate {

std::string print_time_text(std::uint32_t seconds) {
    // Rounds up to whole minutes, widened to 64 bits first so that adding 59 cannot wrap: 61 s
    // gives 2 min, 3600 s gives 1 h 00 min, and 0 s stays 0 min.
    const std::uint64_t minutes = (std::uint64_t{seconds} + 59) / 60;
    if (minutes < 60) return fmt::format("{} min", minutes);
    return fmt::format("{} h {:02} min", minutes / 60, minutes % 60);
}

Estimate Estimate::of(pipeline::Measurement measurement) {
    Estimate e;
    e.slice = std::move(measurement.slice);
    // Both are kept or neither is, so after this a set `measured` means that `job` is set too.
    if (measurement.measured && measurement.job) {
        // Read before the moves below take the measurement away.
        e.cured_mm3 = static_cast<float>(measurement.measured->volume_mm3);
        e.measured = std::move(measurement.measured);
        e.job = std::move(measurement.job);
    }
    return e;
}

std::uint32_t Estimate::layers() const { return job ? job->layer_count() : 0; }

float Estimate::height_mm() const {
    if (!job || job->heights_mm.size() < 2) return 0.0F;
    return std::round(job->heights_mm.back() * 1000.0F) / 1000.0F;
}

std::uint32_t Estimate::print_time_s() const { return job ? job->print_time_s() : 0; }

float Estimate::millilitres() const { return cured_mm3 / 1000.0F; }

float Estimate::grams() const { return job ? millilitres() * job->material.density_g_cm3 : 0.0F; }

std::optional<float> Estimate::cost() const {
    if (!job) return std::nullopt;
    const printer_profiles::material::ResinDetails& details = job->material.details;
    // The negated comparison turns away a NaN price along with zero and negative ones: without a
    // price there is no cost, rather than a cost of 0.
    if (!(details.price > 0.0F)) return std::nullopt;
    if (details.price_per == printer_profiles::material::PriceUnit::Litre) {
        // A litre is 1,000,000 mm^3, so 50,000 mm^3 at 40 a litre costs 2.00.
        return details.price * (cured_mm3 / 1'000'000.0F);
    }
    // Any other unit is priced per 1000 g: 50 ml at 1.1 g/cm^3 weigh 55 g, which at 40 cost 2.20.
    return details.price * (grams() / 1000.0F);
}

std::string Estimate::currency() const { return job ? job->material.details.currency : std::string(); }

std::string Estimate::text() const {
    std::string out = slice.text();
    if (!measured) return out;
    out += "Estimate\n";
    out += fmt::format("  height        {:.3f} mm\n", height_mm());
    out += fmt::format("  print time    {}\n", print_time_text(print_time_s()));
    out += fmt::format("  resin         {:.1f} ml, {:.1f} g\n", millilitres(), grams());
    // The currency is the resin file's text: it stays on the cost's line.
    if (const std::optional<float> c = cost()) {
        out += fmt::format("  cost          {:.2f} {}\n", *c, core_base::display::shown(currency()));
    }
    raster_report::write_risks(out, *measured);
    out += "\n";
    return out;
}

bool is_clean(std::span<const stage::Part> parts, const Estimate& estimate) {
    return pipeline::is_clean(parts, estimate.slice, nullptr);
}

}  // namespace quorvel_cli::estimate
