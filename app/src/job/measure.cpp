// The stack-measuring job: its thread body (the pipeline's measure in a pool of its
// own, stopped by the handle's flag), its start and its poll.

#include "quorvel_app/job/measure.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "core_pipeline/write.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/spawn.hpp"

namespace quorvel_app::job::measure {

std::optional<MeasureOutcome> MeasureJob::poll() {
    auto message = receiver_.try_receive();
    if (message) return std::move(*message);
    if (message.error() == Missing::Empty) return std::nullopt;
    return MeasureOutcome(std::unexpect, std::string(lost::MEASURING));
}

std::optional<MeasureOutcome> run(const MeasureRequest& request, const CancelFlag& cancel) {
    auto measured = pipeline::in_pool(
        pipeline::worker_count(request.parallelism),
        [&] {
            pipeline::Cancel observer(cancel);
            return core_pipeline::write::measure(*request.solid, request.windows, request.raster,
                                                 request.tolerance, request.measured, observer);
        },
        request.make_arena);
    if (!measured) return MeasureOutcome(std::unexpect, core_base::error::chain(measured.error()));
    if (!*measured) {
        const core_base::error::Context error(std::string(CANNOT_MEASURE), std::move(measured->error()));
        return MeasureOutcome(std::unexpect, core_base::error::chain(error));
    }
    if (!**measured) return std::nullopt;  // cancelled
    return MeasureOutcome(std::move(***measured));
}

MeasureJob spawn(MeasureRequest request) {
    auto [sender, receiver] = channel<MeasureOutcome>();
    CancelFlag cancel;
    MeasureJob job(std::move(receiver), cancel);
    // A refused thread destroys the work, and the sender with it, at once: the first
    // poll then reads the channel as disconnected and reports the lost thread.
    (void)detached([request = std::move(request), sender = std::move(sender), cancel]() mutable {
        try {
            auto outcome = run(request, cancel);
            // A cancelled measurement sends nothing: its handle is already gone.
            if (outcome) (void)sender.send(std::move(*outcome));
        } catch (const std::exception& e) {
            core_base::log::logger("quorvel_app::job::measure")
                ->error("the measuring thread stopped error={}", core_base::text::debug_quoted(e.what()));
        }
    });
    return job;
}

}  // namespace quorvel_app::job::measure
