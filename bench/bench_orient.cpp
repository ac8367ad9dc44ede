// The orientation search on a displaced torus of about 2 million and about 200,000
// triangles (100 x 30 x 100 mm), with the options the command line passes: pull
// limit 30 N, no cone, fitted to a 218.88 x 122.88 x 260 mm build volume, 200 sphere
// directions, 8 shortlisted by score, 24 cut heights, 45° overhang, 4 mm tips, 5 mm
// lift, 25 mm² cups, seated on the plate, every survivor returned.
//   bench_orient --benchmark_filter='finalists/triangles:200000'
// Arguments: triangles, goal (0 LeastSupport, 1 LightestPull, 2 FewestLayers,
// 255 balanced), threads. The counters give the seconds of each stage.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "bench_util.hpp"
#include "core_plate/orient.hpp"
#include "procedural.hpp"

namespace {

using core_plate::orient::OrientOptions;

const core_geometry::mesh::SharedMesh& torus(std::int64_t triangles) {
    static const core_geometry::mesh::SharedMesh large =
        std::make_shared<const core_geometry::mesh::Mesh>(bench::torus_of(2'000'000));
    static const core_geometry::mesh::SharedMesh small =
        std::make_shared<const core_geometry::mesh::Mesh>(bench::torus_of(200'000));
    return triangles >= 2'000'000 ? large : small;
}

OrientOptions command_line_options(std::int64_t goal) {
    OrientOptions o;
    o.pull_limit_on = true;
    o.pull_limit_n = 30.0F;
    o.cone_on = false;
    o.fit_on = true;
    o.plate_mm = {218.88F, 122.88F, 260.0F};
    o.sphere_count = 200;
    o.shortlist_by_score = 8;
    o.cut_heights = 24;
    o.overhang_deg = 45.0F;
    o.tip_radius_mm = 4.0F;
    o.lift_mm = 5.0F;
    o.cup_min_mm2 = 25.0F;
    o.present = {0.0F, 0.0F, -1.0F};
    o.held = false;
    o.try_seated = false;
    o.goal = core_plate::policy::goal_of_byte(static_cast<std::uint8_t>(goal));
    return o;
}

void finalists(benchmark::State& state) {
    const core_geometry::mesh::SharedMesh& mesh = torus(state.range(0));
    const OrientOptions options = command_line_options(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const core_plate::cut::OrientPart part{.mesh = mesh, .vents = {}, .shell = nullptr, .extra = nullptr};
    tbb::task_arena arena(threads);

    core_plate::orient::StageSeconds total;
    double seconds = 0.0;
    std::size_t results = 0;
    std::uint64_t considered = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        core_plate::orient::StageSeconds stage;
        const auto start = std::chrono::steady_clock::now();
        auto found = arena.execute([&] {
            return core_plate::orient::finalists(part, options, std::numeric_limits<std::size_t>::max(), &stage);
        });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!found) {
            state.SkipWithError(found.error().message().c_str());
            break;
        }
        results = found->size();
        considered = found->empty() ? 0 : found->front().considered;
        total.faces += stage.faces;
        total.envelope += stage.envelope;
        total.first_pass += stage.first_pass;
        total.cuts += stage.cuts;
        total.ranking += stage.ranking;
        ++runs;
        benchmark::DoNotOptimize(found);
    }
    const double n = runs > 0 ? static_cast<double>(runs) : 1.0;
    auto& c = state.counters;
    c["seconds"] = seconds / n;
    c["faces_s"] = total.faces / n;
    c["envelope_s"] = total.envelope / n;
    c["first_pass_s"] = total.first_pass / n;
    c["cuts_s"] = total.cuts / n;
    c["ranking_s"] = total.ranking / n;
    c["considered"] = static_cast<double>(considered);
    c["results"] = static_cast<double>(results);
    c["triangles"] = static_cast<double>(mesh->triangles.size());
    c["peak_rss_mib"] = bench::peak_rss_mib();
}

BENCHMARK(finalists)
    ->Name("finalists")
    ->ArgNames({"triangles", "goal", "threads"})
    ->ArgsProduct({{2'000'000, 200'000}, {0, 1, 2, 255}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
