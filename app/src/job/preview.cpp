// The layer-preview job: its thread body (bake and cut in a pool of its own), its
// start and its poll.

#include "quorvel_app/job/preview.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "core_engine/bake.hpp"
#include "core_engine/cut.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/spawn.hpp"

namespace quorvel_app::job::preview {

namespace {

// Bakes and cuts on the calling thread, which is inside the job's pool.
PreviewOutcome bake_and_cut(const PreviewRequest& request) {
    if (request.baking) request.baking();
    std::optional<core_engine::bake::Baked> baked =
        core_engine::bake::bake(request.models, request.stack.compensation);
    if (!baked) {
        const core_base::error::Context error(std::string(CANNOT_BUILD), NothingVisible{});
        return std::unexpected(core_base::error::chain(error));
    }
    auto windows = core_engine::cut::cut(*baked, request.stack);
    if (!windows) return std::unexpected(core_base::error::chain(windows.error()));
    return Built{.windows = std::move(*windows),
                 .solid = std::make_shared<const core_slicer::solid::Solid>(std::move(baked->solid))};
}

}  // namespace

std::optional<PreviewOutcome> PreviewJob::poll() {
    auto message = receiver.try_receive();
    if (message) return std::move(*message);
    if (message.error() == Missing::Empty) return std::nullopt;
    return PreviewOutcome(std::unexpect, std::string(lost::PREVIEW));
}

PreviewOutcome run(const PreviewRequest& request) {
    auto outcome = pipeline::in_pool(
        pipeline::worker_count(request.parallelism), [&] { return bake_and_cut(request); }, request.make_arena);
    // A pool that could not be built reports its own message only.
    if (!outcome) return std::unexpected(outcome.error().message());
    return std::move(*outcome);
}

PreviewJob spawn(PreviewRequest request) {
    auto [sender, receiver] = channel<PreviewOutcome>();
    PreviewJob job{.receiver = std::move(receiver), .fingerprint = request.fingerprint};
    // A refused thread destroys the work, and the sender with it, at once: the first
    // poll then reads the channel as disconnected and reports the lost thread.
    (void)detached([request = std::move(request), sender = std::move(sender)]() mutable {
        try {
            (void)sender.send(run(request));
        } catch (const std::exception& e) {
            // A fault below (out of memory): no outcome, which the poll reports as the
            // lost thread.
            core_base::log::logger("quorvel_app::job::preview")
                ->error("the preview thread stopped error={}", core_base::text::debug_quoted(e.what()));
        }
    });
    return job;
}

}  // namespace quorvel_app::job::preview
