// The slicing job's work: the plate's run built and written inside the job's pool.

#include "quorvel_app/job/pipeline_run.hpp"

#include <optional>
#include <utility>

#include "core_base/text.hpp"
#include "core_engine/run.hpp"

namespace quorvel_app::job::pipeline {

std::string flattened(const core_base::error::Error& error) { return core_base::error::chain(error); }

namespace {

// Steps 3 to 10 of the job, inside the pool.
Outcome slice(const SliceRequest& request, const CancelFlag& cancel, const ProgressSink& progress) {
    progress(Progress{Stage::Slicing});
    auto run = core_engine::run::Run::of(request.plate);
    if (!run) return Failed{flattened(run.error())};
    // Building the run cannot be interrupted; this is the first look at the flag.
    if (cancel.raised()) return Cancelled{};
    progress(Progress{Stage::Rasterising});
    Worker observer(cancel, progress);
    auto written = run->write_file(request.output, observer, core_engine::run::Commit::Now);
    if (!written) {
        const core_base::error::Context context("cannot write " + core_base::text::path_text(request.output),
                                                std::move(written).error());
        return Failed{flattened(context)};
    }
    if (!*written) return Cancelled{};
    const auto& summary = **written;
    return Written{.path = request.output,
                   .layers = summary.layers,
                   .clipped = summary.clipped,
                   .volume_mm3 = static_cast<float>(summary.volume_mm3)};
}

}  // namespace

Outcome run(SliceRequest request, const CancelFlag& cancel, const ProgressSink& progress) {
    auto outcome = in_pool(request.workers, [&]() -> Outcome { return slice(request, cancel, progress); },
                           request.arenas);
    // Only the outermost message: the system's reason stays out of the status line.
    if (!outcome) return Failed{outcome.error().message()};
    return std::move(*outcome);
}

}  // namespace quorvel_app::job::pipeline
