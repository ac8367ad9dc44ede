// Applying the tool jobs' outcomes to the scene, the tools and the status line.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"
#include "core_supports/model.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/job/hollow.hpp"
#include "quorvel_app/job/orient.hpp"
#include "quorvel_app/job/place.hpp"
#include "quorvel_app/job/relief.hpp"
#include "quorvel_app/orient.hpp"
#include "quorvel_app/state/outcomes.hpp"
#include "quorvel_app/text.hpp"

namespace quorvel_app::state::outcomes {

namespace {

using core_geometry::mesh::SharedMesh;
using status::Status;

// Whether two shared meshes are the very same object (by identity serial).
bool same(const SharedMesh& a, const SharedMesh& b) { return identity::of(a) == identity::of(b); }

// The scene's models by id, the first of each id over every plate; built once per
// outcome so that applying n entries costs n look-ups, not n scans. Borrows the
// models: the scene must not gain or lose models while it is used.
class Models {
public:
    // try_emplace leaves an entry that is already there alone, and this makes the first model of
    // an id win; plain assignment would keep the last one.
    explicit Models(std::vector<scene::SceneObject>& objects) {
        index_.reserve(objects.size());
        for (scene::SceneObject& object : objects) index_.try_emplace(object.id, &object);
    }

    // The model with `id` while it still has the mesh `read`; null when it is gone,
    // when its mesh was replaced, or when `read` is no mesh at all.
    [[nodiscard]] scene::SceneObject* holding(scene::ObjectId id, const SharedMesh& read) const {
        if (!read) return nullptr;
        const auto it = index_.find(id);
        if (it == index_.end() || !same(it->second->mesh, read)) return nullptr;
        return it->second;
    }

private:
    core_geometry::hash::FastMap<scene::ObjectId, scene::SceneObject*> index_;
};

// ---- Support placement.

std::string supports_word(std::size_t n) { return n == 1 ? "support" : "supports"; }

// The wording turns on which of the two counts is zero. With 3 added and 0 held it reads "Placed 3
// supports"; with 2 and 5 it reads "Placed 2 new supports and grew the 5 already there again";
// with 0 and 5 it says that the 5 were grown again and nothing new was needed.
std::string placed_text(std::size_t added, std::size_t held) {
    if (added == 0 && held == 0) return "Nothing on the plate needs holding up";
    if (added == 0) {
        return fmt::format("Grew the {} {} again; nothing new needs holding up", held, supports_word(held));
    }
    if (held == 0) return fmt::format("Placed {} {}", added, supports_word(added));
    return fmt::format("Placed {} new {} and grew the {} already there again", added, supports_word(added), held);
}

// Takes the placement job's answer into the scene. An entry is used only if Models::holding still
// finds the mesh the job read, so points computed for a replaced mesh do not land on the new one.
void apply_placed(std::vector<job::place::Placement> placements, Parts& parts) {
    std::size_t added = 0;
    for (const auto& placement : placements) added += placement.points.size();
    std::size_t held = 0;
    // The group chosen now, not when the job started.
    const std::uint16_t group = parts.tools.supports.active;
    const Models models(parts.doc.scene.objects);
    for (const auto& placement : placements) {
        scene::SceneObject* model = models.holding(placement.id, placement.mesh);
        if (model == nullptr) continue;
        // Counted before the new points go in, so held covers only the supports that were there
        // already and placed_text can tell the two apart.
        held += core_supports::model::support_count(model->supports);
        // The supports already there are grown again with the new ones, for the
        // settings as they are now (the frame loop grows a model without a build).
        model->supports.built.reset();
        // The points belong where they were computed: through the placement the job
        // started from, whatever the model did meanwhile.
        for (const auto& point : placement.points) {
            core_supports::model::add(model->supports, point, placement.placement, group);
        }
    }
    parts.machine.status = Status::Message{placed_text(added, held)};
}

// Returns true only while the job is still running. False means there is no job or its answer has
// just been dealt with, so an empty slot and a finished one look the same to apply_tool_outcomes.
// The answer is moved out of the job before the slot is emptied, which is why it can still be used
// afterwards.
bool apply_supports(Parts& parts) {
    auto& slot = parts.tools.supports.job;
    if (!slot) return false;
    std::optional<job::place::SupportOutcome> outcome = slot->poll();
    if (!outcome) return true;
    // Dropping the handle raises its flag; after a final answer that changes nothing.
    slot.reset();
    // One branch per kind of answer. The last one takes whatever is neither Placed nor Cancelled
    // and needs it to have a message, so a further kind without one would fail to compile here.
    std::visit(
        [&parts](auto&& o) {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, job::place::Placed>) {
                apply_placed(std::move(o.placements), parts);
            } else if constexpr (std::is_same_v<O, job::place::Cancelled>) {
                parts.machine.status = Status::Message{"Placement cancelled"};
            } else {
                parts.machine.status = Status::Failed{std::move(o.message)};
            }
        },
        std::move(*outcome));
    return false;
}

// ---- Hollowing.

void apply_hollowed(std::vector<job::hollow::Shelled> shelled, Parts& parts) {
    // Summed before the loop below, which moves the shells out of their entries.
    float saved_mm3 = 0.0F;
    for (const auto& entry : shelled) saved_mm3 += entry.shell.cavity_mm3;
    const std::size_t count = shelled.size();
    // Pockets found earlier belong to the shapes before this hollowing. The flag only records
    // that; clear_stale_pockets does the clearing when it is next called.
    parts.tools.hollow.pockets_stale = !shelled.empty();
    const Models models(parts.doc.scene.objects);
    for (auto& entry : shelled) {
        scene::SceneObject* model = models.holding(entry.id, entry.mesh);
        if (model == nullptr) continue;
        // The new shell goes in before recut() is called, so that the call sees this shell and not
        // the one it replaces.
        model->hollow.built = std::move(entry.shell);
        model->hollow.recut();
    }
    // A millilitre is 1000 cubic millimetres, so a total cavity of 12500 mm3 is reported as 12.5
    // ml.
    parts.machine.status =
        Status::Message{count == 0 ? std::string("Nothing on the plate to hollow")
                                   : fmt::format("Hollowed {}, saving {:.1f} ml", text::counted(count, "model", "models"), saved_mm3 / 1000.0F)};
}

// Follows the same steps as apply_supports: true while the job runs, then the slot is emptied and
// the answer becomes a scene change or a status.
bool apply_hollowing(Parts& parts) {
    auto& slot = parts.tools.hollow.job;
    if (!slot) return false;
    std::optional<job::hollow::HollowOutcome> outcome = slot->poll();
    if (!outcome) return true;
    slot.reset();
    std::visit(
        [&parts](auto&& o) {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, job::hollow::Done>) {
                apply_hollowed(std::move(o.shelled), parts);
            } else if constexpr (std::is_same_v<O, job::hollow::Cancelled>) {
                parts.machine.status = Status::Message{"Hollowing cancelled"};
            } else {
                parts.machine.status = Status::Failed{std::move(o.message)};
            }
        },
        std::move(*outcome));
    return false;
}

// ---- Relief.

void apply_pressed(std::vector<job::relief::Pressed> pressed, Parts& parts) {
    // Tallied up front for the note at the end of the status text, which is left out when no model
    // came out coarser.
    std::size_t coarser = 0;
    for (const auto& entry : pressed) coarser += entry.coarser ? 1U : 0U;
    const Models models(parts.doc.scene.objects);
    for (auto& entry : pressed) {
        scene::SceneObject* model = models.holding(entry.id, entry.source);
        if (model == nullptr) continue;
        scene::Shaped shaped = std::move(entry.facts);
        // A mesh that came with the facts is preferred; the entry's own mesh only fills the gap
        // when the facts have none.
        if (!shaped.mesh) shaped.mesh = std::move(entry.mesh);
        model->reshape(shaped);
        // The pressed mesh already has the model's size.
        model->transform.scale = {1.0F, 1.0F, 1.0F};
        model->transform.stretch = core_geometry::math::Mat3::identity();
    }
    std::string text = fmt::format("Pressed {:.2f} mm of relief into {}", parts.tools.relief.state.amplitude_mm,
                                   text::counted(pressed.size(), "model", "models"));
    if (coarser != 0) {
        text += fmt::format("; {} came out on a coarser lattice than precision asked for", coarser);
    }
    parts.machine.status = Status::Message{std::move(text)};
}

// Unlike placing and hollowing, this outcome has no cancelled kind: it holds either the pressed
// meshes or an error text, and the error leaves the scene untouched.
bool apply_relief(Parts& parts) {
    auto& slot = parts.tools.relief.job;
    if (!slot) return false;
    std::optional<job::relief::ReliefOutcome> outcome = slot->poll();
    if (!outcome) return true;
    slot.reset();
    if (!*outcome) {
        parts.machine.status = Status::Failed{std::move(outcome->error())};
        return false;
    }
    apply_pressed(std::move(**outcome), parts);
    return false;
}

// ---- Trapped resin.

// Whether the model still scans what the entry was looked through on.
bool scans(const scene::SceneObject& model, const job::trapped::TrapEntry& entry) {
    // A hollowed model is scanned on its shell and its bodies, a solid one on its plain mesh with
    // no second mesh. A hollow record without a mesh counts as solid. Both meshes must match, so a
    // model hollowed, filled or cut again since the scan began fails the test.
    const auto& built = model.hollow.built;
    const bool hollowed = built.has_value() && built->mesh != nullptr;
    return same(hollowed ? built->mesh : model.mesh, entry.mesh) &&
           same(hollowed ? model.hollow.bodies : nullptr, entry.second);
}

// Stores the pockets with the models they were found in. The flag and the status come in as
// references, so this part works without the rest of Parts.
void apply_found(std::vector<job::trapped::TrapEntry> entries, bool& checked, scene::Scene& scene,
                 status::Status& status) {
    std::size_t pockets = 0;
    for (const auto& entry : entries) pockets += entry.pockets.size();
    const Models models(scene.objects);
    for (auto& entry : entries) {
        scene::SceneObject* model = models.holding(entry.id, entry.source);
        // Two checks are needed: holding() compares the model's own mesh, which hollowing need not
        // change, and scans() compares the shell and bodies actually looked through.
        if (model == nullptr || !scans(*model, entry)) continue;
        // Assigned even when the list is empty, so a model that now drains loses the pockets of an
        // earlier scan.
        model->pockets = std::move(entry.pockets);
    }
    checked = true;
    status = Status::Message{pockets == 0 ? std::string("No trapped resin: everything can drain")
                                          : text::counted(pockets, "pocket", "pockets") + " of trapped resin"};
}

// ---- Orientation.

std::string oriented_text(std::size_t turned, std::size_t seated, std::size_t others) {
    // Built up clause by clause, and a clause whose count is zero is left out. For 3 turned, 1
    // seated and 4 others the text is "Turned 3 models; 1 stands on the plate; Auto-orient again
    // for 4 other good poses".
    std::string text = turned == 0   ? std::string("Everything already stands the way it prints best")
                       : turned == 1 ? std::string("Turned 1 model")
                                     : fmt::format("Turned {} models", turned);
    if (seated == 1) {
        text = fmt::format("{}; 1 stands on the plate", text);
    } else if (seated > 1) {
        text = fmt::format("{}; {} stand on the plate", text, seated);
    }
    if (others == 1) {
        text = fmt::format("{}; Auto-orient again for 1 other good pose", text);
    } else if (others > 1) {
        text = fmt::format("{}; Auto-orient again for {} other good poses", text, others);
    }
    return text;
}

// Stands the models in the first pose of their turns and keeps the turns with all their poses, so
// that another pose can be chosen later without a new search.
void apply_turns(std::vector<job::orient::Turn> turns, Parts& parts) {
    const float width = parts.doc.plate.volume_mm[0];
    const float depth = parts.doc.plate.volume_mm[1];
    std::size_t turned = 0;
    std::size_t seated = 0;
    std::size_t others = 0;
    const Models models(parts.doc.scene.objects);
    for (const auto& turn : turns) {
        // The job never sends a turn without poses; one is kept but does nothing.
        if (turn.poses.empty()) continue;
        const auto& first = turn.poses.front();
        seated += first.on_plate ? 1U : 0U;
        // The first pose is the one used here, so a turn with 4 poses adds 3. The subtraction is
        // unsigned and relies on the empty case having been skipped above.
        others += turn.poses.size() - 1;
        scene::SceneObject* model = models.holding(turn.id, turn.mesh);
        if (model == nullptr) continue;
        // Counts only the models for which stand() reports a turn, so a plate of models already in
        // their best pose gives zero and the "already stands" text.
        if (orient::stand(*model, first.on_plate, first.rotation, turn.lift_mm, width, depth)) ++turned;
    }
    std::string text = oriented_text(turned, seated, others);
    // A cost is passed on only when there was a single turn, since it describes one model's pose
    // and not a whole plate. This has to come before the turns are moved into the tool's record
    // below.
    if (turns.size() == 1) {
        const auto& poses = turns.front().poses;
        const std::optional<job::orient::Cost> cost = poses.empty() ? std::nullopt : poses.front().cost;
        parts.machine.status = orient::costed(std::move(text), cost, std::nullopt);
    } else {
        parts.machine.status = Status::Message{std::move(text)};
    }
    auto& found = parts.tools.orient.found;
    found.clear();
    found.reserve(turns.size());
    // Index 0 is the pose tried above, so the record starts out in step with the scene. The list
    // replaces what the last search found.
    for (auto& turn : turns) found.push_back(orient::Found{.turn = std::move(turn), .at = 0});
}

bool apply_orientation(Parts& parts) {
    auto& tool = parts.tools.orient;
    if (!tool.job) return false;
    std::optional<job::orient::OrientOutcome> outcome = tool.job->poll();
    if (!outcome) return true;
    tool.job.reset();
    if (!*outcome) {
        // The kept request no longer has an answer: the next one searches again.
        tool.asked.reset();
        parts.machine.status = Status::Failed{std::move(outcome->error())};
        return false;
    }
    apply_turns(std::move(**outcome), parts);
    return false;
}

}  // namespace

// The slot, the flag, the scene and the status are passed one by one, so the caller chooses which
// job this serves. The flag is raised only by a successful scan; a failed one leaves it and the
// pockets as they were.
bool apply_trapped(std::optional<job::trapped::TrapJob>& slot, bool& checked, scene::Scene& scene,
                   status::Status& status) {
    if (!slot) return false;
    std::optional<job::trapped::TrapOutcome> outcome = slot->poll();
    if (!outcome) return true;
    slot.reset();
    if (!*outcome) {
        status = Status::Failed{std::move(outcome->error())};
        return false;
    }
    apply_found(std::move(**outcome), checked, scene, status);
    return false;
}

// Polls the jobs in turn and returns true if at least one is still running. They share one status
// line, so when two finish in the same call the later one's message stays.
bool apply_tool_outcomes(Parts& parts) {
    bool busy = false;
    // The call stands to the left of ||, so it runs even when busy is already true. The other way
    // round, one running job would keep those after it from being polled.
    busy = apply_supports(parts) || busy;
    busy = apply_hollowing(parts) || busy;
    busy = apply_relief(parts) || busy;
    // Runs after hollowing on purpose or not, the order has an effect: if both finish in one call,
    // scans() compares with the new shell and drops pockets found in the old one.
    busy = apply_trapped(parts.tools.trapped, parts.tools.trap_checked, parts.doc.scene, parts.machine.status) || busy;
    busy = apply_orientation(parts) || busy;
    return busy;
}

void clear_stale_pockets(Parts& parts) {
    // Reads the flag and lowers it in one step, so one hollowing leads to one clearing and pockets
    // found afterwards survive the next call.
    if (!std::exchange(parts.tools.hollow.pockets_stale, false)) return;
    for (scene::SceneObject& model : parts.doc.scene.objects) model.pockets = {};
    // With the pockets gone, the plate no longer counts as checked until apply_found raises the
    // flag again.
    parts.tools.trap_checked = false;
}

}  // namespace quorvel_app::state::outcomes
