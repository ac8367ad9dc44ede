// The document's repairs: starting them, and applying what they bring back.

#include "quorvel_app/repair.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "quorvel_app/identity.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/text.hpp"

namespace quorvel_app::repair {

namespace {

using job::repair::RepairOutcome;
using job::repair::Repaired;

// Judges by the counts stored in the object's summary, without looking at the mesh. One non-zero
// count is enough.
bool has_defects(const scene::SceneObject& object) {
    const auto& d = object.summary.diagnostics;
    return d.boundary_edges != 0 || d.degenerate_faces != 0 || d.duplicate_faces != 0;
}

// The separator goes in front of each line but the first, so one line stays bare and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += ", ";
        text += line;
    }
    return text;
}

// One finished repair: what it is, whom it is for and what mesh it was made from.
struct Finished {
    scene::ObjectId id = 0;
    // Copied from the job, so a message can still name the model after it has left the plate.
    std::string name;
    // The mesh the repair started from; apply compares its identity with the model's present mesh
    // to detect a replacement.
    core_geometry::mesh::SharedMesh from;
    RepairOutcome outcome;
};

// Applies one finished repair to the scene and the status line. False when the result
// was refused because the model's mesh was replaced meanwhile.
bool apply(scene::Scene& scene, status::Status& status, Finished finished) {
    using status::Status;
    const std::string& name = finished.name;
    // A failed repair counts as handled: returning true lets poll settle the model if it still has
    // defects.
    if (!finished.outcome) {
        status = Status::Failed{std::move(finished.outcome.error())};
        return true;
    }
    Repaired& repaired = *finished.outcome;
    // Looked up afresh, since the model may have been removed while the job ran.
    scene::SceneObject* object = scene.find(finished.id);
    if (object == nullptr) {
        status = Status::Failed{name + " is no longer on the plate"};
        return true;
    }
    // The repaired shape derives from the old mesh, so applying it would overwrite the newer one.
    // False keeps poll from settling the id, as the new mesh has not had its own repair yet.
    if (identity::of(object->mesh) != identity::of(finished.from)) {
        status = Status::Failed{name + " changed while it was being repaired, so the repair was not applied"};
        return false;
    }
    if (repaired.reverted) {
        status =
            Status::Failed{name + " could not be repaired without leaving more wrong with it, so it is as it came"};
        return true;
    }

    // The first change to the model: each return above leaves it untouched. The shape is applied
    // even if both counts below turn out to be zero.
    object->reshape(repaired.shaped);
    object->summary.orientation = repaired.orientation;

    const std::string left = text::counted(repaired.left_open, "boundary", "boundaries");
    // Nothing was closed or dropped, so the text depends on what remains: no open boundary is good
    // news, one or more is reported as a failure.
    if (repaired.holes_closed + repaired.faces_removed == 0) {
        if (repaired.left_open == 0) {
            status = Status::Message{name + " had nothing left to repair"};
        } else {
            status = Status::Failed{name + " has " + left + " with no patch that would close " + (repaired.left_open == 1 ? "it" : "them")};
        }
        return true;
    }
    // Lists what was done, then what was not. With 2 holes closed, 1 face removed and 1 boundary
    // left, the text has the hole clause, a comma, the face clause, then a semicolon and the
    // boundary clause.
    std::string text = "Repaired " + name + ": " + joined(what(repaired));
    if (repaired.left_open != 0) text += "; " + left + " could not be closed";
    status = Status::Message{std::move(text)};
    return true;
}

}  // namespace

// Holes come before faces, and a zero count adds no line, so the list is empty when both are zero.
// apply has already returned in that case and never joins an empty list.
std::vector<std::string> what(const Repaired& repaired) {
    std::vector<std::string> lines;
    if (repaired.holes_closed != 0) lines.push_back("closed " + text::counted(repaired.holes_closed, "hole", "holes"));
    if (repaired.faces_removed != 0) {
        lines.push_back("dropped " + text::counted(repaired.faces_removed, "face", "faces") + " drawn twice");
    }
    return lines;
}

// An unknown id is ignored and the status keeps its text. Neither running nor settled is consulted
// here, so starting the same id twice queues two jobs.
void Repairs::start(const scene::Scene& scene, scene::ObjectId id, status::Status& status) {
    const scene::SceneObject* object = scene.find(id);
    if (object == nullptr) return;
    jobs.push_back(job::repair::spawn({.name = object->name, .mesh = object->mesh, .id = id}));
    status = status::Status::Message{"Repairing " + object->name};
}

// Collects finished jobs without waiting and applies them to the scene. Returns true while at
// least one job is still running, so the caller knows to poll again.
bool Repairs::poll(scene::Scene& scene, status::Status& status) {
    // 1. One look at each channel, in start order.
    std::vector<Finished> finished;
    std::vector<job::repair::RepairJob> still;
    for (job::repair::RepairJob& job : jobs) {
        auto result = job.receiver.try_receive();
        // Only Empty means the job is still at work. With another error no result will come, so
        // the job leaves the list and is reported as lost.
        if (!result && result.error() == job::Missing::Empty) {
            still.push_back(std::move(job));
            continue;
        }
        // A lost job is turned into an ordinary failed outcome, so apply needs no separate case
        // for it.
        RepairOutcome outcome = result ? RepairOutcome(std::move(*result))
                                       : RepairOutcome(std::unexpect, job::lost::repairing(job.name));
        finished.push_back({.id = job.id, .name = job.name, .from = job.mesh, .outcome = std::move(outcome)});
    }
    jobs = std::move(still);

    // 2-3. Apply each in order; the last text stays. A model still defective after its
    // repair (or a failed one) is not offered another.
    for (Finished& entry : finished) {
        // Copied out first, because the entry is moved into apply on the next line.
        const scene::ObjectId id = entry.id;
        if (!apply(scene, status, std::move(entry))) continue;
        // The lookup can fail here: apply also returns true for a model that is no longer on the
        // plate.
        const scene::SceneObject* object = scene.find(id);
        if (object != nullptr && has_defects(*object)) settle(id);
    }
    return !jobs.empty();
}

// A finished job still counts as running until poll has collected its result.
bool Repairs::running(scene::ObjectId id) const {
    return std::ranges::any_of(jobs, [id](const job::repair::RepairJob& job) { return job.id == id; });
}

// Keeps each id at most once, however many of its repairs leave defects behind.
void Repairs::settle(scene::ObjectId id) {
    if (std::ranges::find(settled, id) == settled.end()) settled.push_back(id);
}

}  // namespace quorvel_app::repair
