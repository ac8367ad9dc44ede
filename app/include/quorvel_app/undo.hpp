#pragma once
// The document's undo history: snapshots of the scene and of the tool options, and
// the scene's 64-bit fingerprint that tells the recorder the scene changed.
//
// Nothing records single edits: once a frame the recorder compares the live scene's
// fingerprint with the baseline's and the live tool options with the baseline
// options, and pushes what changed as one step holding the state before the change.
// Undo and redo swap a step with the live state and re-seat the models on their
// rafts. Scene copies share their meshes and hierarchies.
//
// UI thread only; owned by the document.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "quorvel_app/scene.hpp"
#include "quorvel_app/tool_settings.hpp"

namespace quorvel_app::state {
struct Tools;
struct Parts;
}  // namespace quorvel_app::state
namespace quorvel_app::slicing {
struct Slicing;
}

namespace quorvel_app::undo {

// The most undo steps kept.
inline constexpr std::size_t MOST = 64;

using Boxed = std::unique_ptr<tool_settings::ToolSettings>;

// One step: the state from before the change it undoes.
struct SceneAndTools {
    scene::Scene scene;
    Boxed tools;
};
struct SceneOnly {
    scene::Scene scene;
};
struct ToolsOnly {
    Boxed tools;
};
using Step = std::variant<SceneAndTools, SceneOnly, ToolsOnly>;

// SipHash-1-3 with zero keys over the scene's models, plates, placements, own
// settings, regions, trees, contact points, blockers and drains (meshes by identity,
// never by content). Reads the scene in place.
[[nodiscard]] std::uint64_t fingerprint(const scene::Scene& scene);

class History {
public:
    // An empty default scene as baseline, no steps, no baseline options, stamp 0.
    History();
    History(History&&) noexcept;
    History& operator=(History&&) noexcept;
    ~History();

    // Pushes a step (at most `MOST` kept, the oldest dropped) and drops every redo step.
    void record(Step step);
    // Puts the newest undo step back, re-seats the models on their rafts and keeps
    // the inverse for redo; nothing when there is none.
    void undo(scene::Scene& scene, state::Tools& tools, slicing::Slicing& slicing);
    // The mirror image of `undo`.
    void redo(scene::Scene& scene, state::Tools& tools, slicing::Slicing& slicing);
    // Puts one step into the live state; its inverse.
    [[nodiscard]] Step put_back(Step step, scene::Scene& scene, state::Tools& tools, slicing::Slicing& slicing);
    // Applies the record, forgets the baseline options and returns the options it
    // replaced.
    [[nodiscard]] Boxed put_tools_back(tool_settings::ToolSettings settings, state::Tools& tools,
                                       slicing::Slicing& slicing);

    // The frame's recording (the caller skips frames with a pointer button held or a
    // widget holding the focus): a scene part when the fingerprint changed, a tools
    // part when the options changed without a printer or resin change.
    void record_frame(scene::Scene& scene, const state::Tools& tools, const slicing::Slicing& slicing);

    [[nodiscard]] std::size_t undo_count() const { return undo_.size(); }
    [[nodiscard]] std::size_t redo_count() const { return redo_.size(); }
    [[nodiscard]] std::uint64_t baseline_fingerprint() const { return fingerprint_; }
    [[nodiscard]] const scene::Scene& baseline() const { return baseline_; }

private:
    // Puts one step into the live state; with `rebase_scene` a step holding a scene
    // also makes the new live scene the baseline (undo and redo rebase once, after
    // re-seating).
    [[nodiscard]] Step swap_in(Step step, scene::Scene& scene, state::Tools& tools, slicing::Slicing& slicing,
                               bool rebase_scene);
    // The baseline scene becomes a copy of `scene`, and the fingerprint its own.
    void rebase(const scene::Scene& scene);

    scene::Scene baseline_;
    std::deque<Step> undo_;
    std::vector<Step> redo_;
    std::uint64_t fingerprint_ = 0;
    Boxed baseline_tools_;
    // The slicing state's `revision` (its count of printer and resin changes) as the
    // recorder last saw it.
    std::uint64_t stamp_ = 0;
};

// Every model stands on the raft in force again (its own raft, else the support
// tool's): raised by the change of lift when it has contact points or frozen trees.
void reseat_on_rafts(scene::Scene& scene, const state::Tools& tools);

}  // namespace quorvel_app::undo
