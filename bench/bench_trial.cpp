// Automatic orientation with the print trial, as `quorvel slice --orient --supports
// medium` runs it for a 12K printer: a displaced torus of about 200,000 triangles
// scaled to 60 x 18 x 60 mm, the Saturn 4's panel (11520 x 5120 px over 218.88 x
// 122.88 mm, 220 mm of travel), a resin of 0.05 mm layers and the medium support
// profile; the orientation request the command line makes with both (pull limit 30 N,
// fitted to the build volume, 200 sphere directions, 8 shortlisted, 24 cut heights,
// the profile's overhang, spacing and lift, held and also tried seated, fewest
// supports), and the raster window of the arena's thread count.
//   bench_trial --benchmark_filter='trial/threads:8'
// Argument: threads. Counters: `seconds` of the whole call; `finalists_s` of the
// orientation search; `standing_s` (turning, placing, supports, the fit check),
// `measuring_s` (the coarse run, built and measured) and `islands_s` (the run at the
// printer's resolution and its island births), each summed over the candidates,
// which run side by side, so at several threads they add up past `seconds`;
// `candidates` proven; the coarse layers, contacts, support volume and island births
// of the orientation ranked first; `peak_rss_mib` of the process so far (run one case per process
// for its own peak).

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "bench_util.hpp"
#include "core_engine/trial.hpp"
#include "core_geometry/transform.hpp"
#include "printer_profiles/catalogue.hpp"
#include "procedural.hpp"

namespace {

// The torus of about 200,000 triangles, 100 mm tall, scaled to 60 mm.
const core_geometry::mesh::SharedMesh& model() {
    static const core_geometry::mesh::SharedMesh mesh = [] {
        core_geometry::transform::Transform scaling;
        scaling.scale = {0.6F, 0.6F, 0.6F};
        return std::make_shared<const core_geometry::mesh::Mesh>(
            core_geometry::transform::transform_mesh(bench::torus_of(200'000), scaling));
    }();
    return mesh;
}

printer_profiles::printer::PrinterProfile saturn() {
    if (auto shipped = printer_profiles::catalogue::Catalogue::shipped_printer("elegoo-saturn-4")) return *shipped;
    printer_profiles::printer::PrinterProfile p;
    p.name = "Saturn 4";
    p.display = {.width_px = 11520, .height_px = 5120, .width_mm = 218.88F, .height_mm = 122.88F, .grey_floor = 0};
    p.build_volume = {.x = 218.88F, .y = 122.88F, .z = 220.0F};
    return p;
}

core_plate::orient::OrientOptions request(const printer_profiles::printer::PrinterProfile& printer,
                                          const printer_profiles::support::SupportProfile& support) {
    core_plate::orient::OrientOptions o;
    o.pull_limit_on = true;
    o.pull_limit_n = 30.0F;
    o.fit_on = true;
    o.plate_mm = {printer.build_volume.x, printer.build_volume.y, printer.build_volume.z};
    o.sphere_count = 200;
    o.shortlist_by_score = 8;
    o.cut_heights = 24;
    o.overhang_deg = support.max_overhang_deg;
    o.tip_radius_mm = support.contact_spacing_mm;
    o.lift_mm = support.raft.enabled ? support.z_lift_mm + support.raft.thickness_mm : support.z_lift_mm;
    o.cup_min_mm2 = 25.0F;
    o.present = {0.0F, 0.0F, -1.0F};
    o.held = true;
    o.try_seated = true;
    o.goal = core_plate::policy::OrientGoal::LeastSupport;
    return o;
}

void trial(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const printer_profiles::printer::PrinterProfile printer = saturn();
    printer_profiles::material::MaterialProfile resin;
    resin.name = "Bench grey";
    resin.layer_height_mm = 0.05F;
    const printer_profiles::support::SupportProfile support = printer_profiles::support::SupportProfile::medium();
    const core_engine::trial::Setup setup{
        .printer = printer, .material = resin, .support = support, .raster_window = static_cast<std::size_t>(threads)};
    const core_plate::orient::OrientOptions options = request(printer, support);
    const core_plate::cut::OrientPart part{.mesh = model(), .vents = {}, .shell = nullptr, .extra = nullptr};
    tbb::task_arena arena(threads);

    core_engine::trial::TrialSeconds total;
    double seconds = 0.0;
    std::int64_t runs = 0;
    core_engine::trial::Tried best;
    for (auto _ : state) {
        core_engine::trial::TrialSeconds steps;
        const auto start = std::chrono::steady_clock::now();
        auto proven = arena.execute([&] { return core_engine::trial::orient_for_print(part, options, &setup, &steps); });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!proven) {
            state.SkipWithError(proven.error().message().c_str());
            break;
        }
        total.finalists += steps.finalists;
        total.standing += steps.standing;
        total.measuring += steps.measuring;
        total.islands += steps.islands;
        total.candidates += steps.candidates;
        if (!proven->empty() && proven->front().trial) best = *proven->front().trial;
        ++runs;
        benchmark::DoNotOptimize(proven);
    }
    const double n = runs > 0 ? static_cast<double>(runs) : 1.0;
    auto& c = state.counters;
    c["seconds"] = seconds / n;
    c["finalists_s"] = total.finalists / n;
    c["standing_s"] = total.standing / n;
    c["measuring_s"] = total.measuring / n;
    c["islands_s"] = total.islands / n;
    c["candidates"] = static_cast<double>(total.candidates) / n;
    c["triangles"] = static_cast<double>(model()->triangles.size());
    // What the trial found for the orientation it put first.
    c["best_layers"] = static_cast<double>(best.layers);
    c["best_contacts"] = static_cast<double>(best.contacts);
    c["best_support_ml"] = static_cast<double>(best.support_ml);
    c["best_births"] = static_cast<double>(best.births);
    c["peak_rss_mib"] = bench::peak_rss_mib();
}

BENCHMARK(trial)
    ->Name("trial")
    ->ArgNames({"threads"})
    ->ArgsProduct({{1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
