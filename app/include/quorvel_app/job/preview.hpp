#pragma once
// The layer-preview job: one detached thread that bakes the shown plate's visible
// models into one solid and cuts it into its plan of layers, so that the layer
// preview can show the plate as it will be sliced before any file is written.
//
// Everything heavy happens on the job's thread, inside a worker pool of its own
// (`pipeline::worker_count` of the request's parallelism): the bake
// (`core_engine::bake::bake`, with the stack's compensation) and the cut
// (`core_engine::cut::cut`). Starting the job copies no mesh: the request holds the
// placed models as `job::plate::models_of` gives them (shared meshes, copied
// placements) and a copy of the stack settings.
//
// The job cannot be stopped: dropping its handle only leaves its outcome unread. It
// sends exactly one `PreviewOutcome`, last; a thread that ends without one (a fault
// below, or a thread the system refused) shows up at `PreviewJob::poll` as a
// disconnected channel and becomes the failure `lost::PREVIEW`.
//
// Failure texts:
//   - a plate that bakes into nothing: "cannot build the layer preview: nothing
//     visible on the plate to preview";
//   - a pool that cannot be built: its error's message alone, "cannot start the
//     slicing threads";
//   - a cut the engine refuses: the engine error's chain joined by ": ".
// A model that reaches under the plate is no failure: the engine logs its one
// warning and plans the layers above the plate.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/error.hpp"
#include "core_engine/plate.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/pipeline.hpp"

namespace quorvel_app::job::preview {

// The context every preview failure of an empty plate is reported under.
inline constexpr std::string_view CANNOT_BUILD = "cannot build the layer preview";

// A plate whose visible models bake into no triangle at all.
//
//   NothingVisible {}   "nothing visible on the plate to preview"
class NothingVisible final : public core_base::error::Error {
public:
    [[nodiscard]] std::string message() const override { return "nothing visible on the plate to preview"; }
    [[nodiscard]] std::string debug() const override { return "NothingVisible"; }
};

// What the preview thread owns.
struct PreviewRequest {
    // The shown plate's visible models (`job::plate::models_of`): shared meshes, the
    // hollowed mesh when built, drain bodies, built supports, copied placements.
    std::vector<core_engine::plate::Model> models{};
    // How the plate is cut: layer height, uniform or adaptive layers, the resin's
    // compensation (its shrink is applied by the bake), window and samples.
    core_engine::plate::SliceSettings stack{};
    // The stack fingerprint the cut is started for; the handle keeps it.
    std::uint64_t fingerprint = 0;
    // The available parallelism (the cores this process may use); nothing when it
    // could not be read. The pool takes `pipeline::worker_count` of it.
    std::optional<unsigned> parallelism{};
    // Builds the pool's arena; tests hand one that fails or counts.
    pipeline::ArenaMaker make_arena = pipeline::make_arena;
    // Called on the job's thread, inside the pool, just before the bake. Empty in the
    // program; tests hold the job there or note the thread.
    std::function<void()> baking{};
};

// A finished cut: the plan of layers and the solid it was planned for, shared
// read-only between the layer preview (which slices each shown layer from it) and the
// measure job.
struct Built {
    core_slicer::windows::Windows windows{};
    std::shared_ptr<const core_slicer::solid::Solid> solid{};
};

// The one answer of a preview thread: the cut, or the failure text with its whole
// chain joined by ": ".
using PreviewOutcome = std::expected<Built, std::string>;

// The handle of a running preview, kept in the layer preview's job slot. It has no
// cancel flag; dropping it only leaves the outcome unread.
struct PreviewJob {
    Receiver<PreviewOutcome> receiver;
    // The stack fingerprint the cut was started for.
    std::uint64_t fingerprint = 0;

    // Takes the outcome without waiting: nothing while the thread works; the outcome
    // once it arrived; the failure `lost::PREVIEW` when the thread ended without one.
    // After an outcome (or the loss) the owner drops the handle.
    [[nodiscard]] std::optional<PreviewOutcome> poll();
};

// The thread's work, on the calling thread: builds the pool, and inside it calls
// `baking`, bakes the models with the stack's compensation and cuts the result.
// Never throws for an engine failure (that is the failed outcome); a fault below
// (out of memory) escapes as an exception.
[[nodiscard]] PreviewOutcome run(const PreviewRequest& request);

// Starts `run` on a new detached thread (`job::detached`) and returns the handle with
// the request's fingerprint. The thread sends the outcome and ends; an exception from
// below is logged and ends it without an outcome. When the system refuses the thread
// the handle's channel reads disconnected at once.
[[nodiscard]] PreviewJob spawn(PreviewRequest request);

}  // namespace quorvel_app::job::preview
