#pragma once
// The document's running mesh repairs, and the models that need no more offers of one.
//
// A model that still has open edges, faces with no area or faces drawn twice after
// its import can be mended in the background: `start` hands a copy of its mesh to a
// repair job (job/repair.hpp), `poll` takes the finished ones once a frame on the UI
// thread, swaps the mended mesh in and words the result in the status line.
//
// A result lands only on the mesh it was made from: when the model's mesh was
// replaced while its repair ran (a cut, a relief, another repair), compared by the
// mesh's identity serial, the scene is left alone and the user is told. A model
// removed meanwhile is simply not found. Nothing here is saved; touched only on the
// UI thread.

#include <string>
#include <vector>

#include "quorvel_app/job/repair.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::repair {

struct Repairs {
    // The running repair jobs, in start order.
    std::vector<job::repair::RepairJob> jobs;
    // Models whose broken-model notice is no longer shown, without repeats: the ones
    // the user chose to keep as they are, and the ones a finished repair left with
    // defects.
    std::vector<scene::ObjectId> settled;

    // Starts a repair of the model with this id (any plate) and shows the message
    // "Repairing {}" with its name; nothing when no model has the id. A second start
    // for the same model starts a second job (callers offer the repair only to models
    // for which `running` is false).
    void start(const scene::Scene& scene, scene::ObjectId id, status::Status& status);

    // Once a frame, after the imports: takes every finished repair without waiting, in
    // start order, and applies each as the table below says (the last one's text
    // stays in the status line); then each model found with defects in its summary
    // joins `settled`, except after a result refused because the mesh changed.
    // True while repair jobs are still running.
    //
    //   thread ended without a result   failed, "the thread repairing {} stopped without finishing"
    //   no model with the id            failed, "{} is no longer on the plate"
    //   the model's mesh replaced       failed, "{} changed while it was being repaired, so the
    //                                   repair was not applied"
    //   reverted                        failed, "{} could not be repaired without leaving more
    //                                   wrong with it, so it is as it came"
    //   nothing done, nothing open      mesh replaced, "{} had nothing left to repair"
    //   nothing done, loops left open   mesh replaced, failed, "{} has {} boundaries with no patch
    //                                   that would close them"
    //   something done, nothing open    mesh replaced, "Repaired {}: {}" (the `what` lines joined
    //                                   by ", ")
    //   something done, loops open      mesh replaced, "Repaired {}: {}; {} boundaries could not
    //                                   be closed"
    //
    // "Nothing done" means no hole closed and no face removed. Replacing the mesh is
    // `SceneObject::reshape` with the result's facts, then the summary's orientation
    // becomes the result's; the model keeps its id, placement, vertices merged and
    // faces removed.
    bool poll(scene::Scene& scene, status::Status& status);

    // Whether a repair of this model is running.
    [[nodiscard]] bool running(scene::ObjectId id) const;
    // Adds the id to `settled` unless it is there already (the notice's "Keep as it is").
    void settle(scene::ObjectId id);
};

// The lines that word what a repair did, in this order, each only when its count is
// not zero: "closed {} holes" and "dropped {} faces drawn twice" (singular for one).
[[nodiscard]] std::vector<std::string> what(const job::repair::Repaired& repaired);

}  // namespace quorvel_app::repair
