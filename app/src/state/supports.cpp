/*
 * Keeps the support tool's groups and their profiles, works out which profile a model is built
 * with, and prepares the inputs for filling painted regions with supports. The profile under edit
 * lives in `profile`, while the active group's own entry may lag behind it, so code that needs
 * current values goes through `table()` and code that switches groups writes `profile` back first.
 * Models can override a group through `own.supports`, keyed by group number, which is why removing
 * a group renumbers them. `fill` gathers one task per target model, and `FillTask::run` then
 * computes the points from that task alone.
 */
#include "quorvel_app/supports.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <utility>

#include "core_geometry/bvh.hpp"
#include "core_geometry/ray.hpp"
#include "core_geometry/topology.hpp"
#include "core_supports/model.hpp"

namespace quorvel_app::supports {

namespace {

using OwnProfiles = std::map<std::uint16_t, SupportProfile>;

// Whether the region marks a face that the mesh has (bits past its faces do not count).
bool marks_a_face(const core_supports::region::Region& region, std::size_t face_count) {
    // With 70 faces, `full` is 1 and `rest` is 6: word 0 counts whole and word 1 is masked to its
    // low 6 bits. With 128 faces `rest` is 0, so word 2 lies wholly past the faces and is masked
    // to nothing.
    const std::size_t full = face_count / 64;
    const std::size_t rest = face_count % 64;
    for (std::size_t w = 0; w < region.words.size() && w <= full; ++w) {
        std::uint64_t word = region.words[w];
        if (w == full) word &= rest == 0 ? 0 : (std::uint64_t{1} << rest) - 1;
        if (word != 0) return true;
    }
    return false;
}

// Own profiles after group `removed` went: its own profile goes, higher ones move down.
OwnProfiles renumbered_without(const OwnProfiles& own, std::uint16_t removed) {
    // Removing group 1 from own profiles for 0, 1 and 3 leaves 0 and 2, matching the positions
    // after the erase in the group list.
    OwnProfiles out;
    for (const auto& [group, profile] : own) {
        if (group < removed) out.emplace(group, profile);
        if (group > removed) out.emplace(static_cast<std::uint16_t>(group - 1), profile);
    }
    return out;
}

}  // namespace

// Without a mesh the result still carries the id, with no points.
Filled FillTask::run() const {
    Filled out{.id = id, .points = {}};
    if (!mesh) return out;
    const auto blocked_faces = core_supports::region::Blocked::make(*mesh, blocked, placement);
    const auto adjacency = core_geometry::topology::Adjacency::of(*mesh);
    out.points = core_supports::project::project(placement, painted, adjacency, *mesh, spacings, existing,
                                                 max_overhang_deg, blocked_faces ? &*blocked_faces : nullptr);
    return out;
}

std::vector<SupportProfile> SupportTool::table() const {
    std::vector<SupportProfile> out;
    out.reserve(groups.size());
    // The active entry comes from `profile`, since edits reach `groups[active]` only when the tool
    // leaves that group.
    for (std::size_t g = 0; g < groups.size(); ++g) out.push_back(g == active ? profile : groups[g].profile);
    return out;
}

// The profile comes from the model's own entry for the active group, else the one under edit. The
// raft is settled separately and overrides that profile's: the model's own first, then the tool's,
// then the first group's.
SupportProfile SupportTool::built_for(const scene::SceneObject& model) const {
    const auto own = model.own.supports.find(active);
    SupportProfile out = own != model.own.supports.end() ? own->second : profile;
    if (model.own.raft) {
        out.raft = *model.own.raft;
    } else if (raft) {
        out.raft = *raft;
    } else if (!groups.empty()) {
        // When group 0 is active its stored profile may be stale, so the raft is read from the one
        // under edit.
        out.raft = active == 0 ? profile.raft : groups.front().profile.raft;
    }
    return out;
}

void SupportTool::choose_group(std::uint16_t group) {
    if (group == active || group >= groups.size()) return;
    // The edits must be stored before `active` changes, or they would be lost when `profile` is
    // overwritten below.
    if (active < groups.size()) groups[active].profile = profile;
    active = group;
    profile = groups[group].profile;
}

// Returns the total that `drop_group` reports over the models. The last remaining group cannot be
// removed, so `groups.front()` below exists.
std::size_t SupportTool::remove_group(std::uint16_t group, std::span<scene::SceneObject> models) {
    if (groups.size() <= 1 || group >= groups.size()) return 0;
    // Edits to a surviving group are stored before the erase shifts the numbers; edits to the
    // removed group go with it.
    if (group != active && active < groups.size()) groups[active].profile = profile;
    groups.erase(groups.begin() + group);
    std::size_t removed = 0;
    for (auto& model : models) {
        removed += core_supports::model::drop_group(model.supports, group);
        model.own.supports = renumbered_without(model.own.supports, group);
    }
    active = 0;
    profile = groups.front().profile;
    return removed;
}

void SupportTool::keep_on_picked(const SupportProfile& picked, scene::Scene& scene) {
    for (const auto id : scene.selection) {
        auto* model = scene.find(id);
        if (model == nullptr) continue;
        // A pick equal to the profile under edit needs no override, so the model goes back to
        // following the group.
        if (picked == profile) {
            model->own.supports.erase(active);
        } else {
            model->own.supports.insert_or_assign(active, picked);
        }
    }
}

// Consumes `chosen` once, whichever branch follows. By order: a pick with the current profile's
// name updates it, a name found in the table switches to that group, an unused group is
// re-targeted in place, and otherwise a new group is added.
void SupportTool::take_up_chosen(scene::Scene& scene) {
    if (!chosen) return;
    SupportProfile picked = std::move(*chosen);
    chosen.reset();

    if (picked.name == profile.name) {
        profile = std::move(picked);
        // Selected models drop their override so that the new values reach them; unselected ones
        // keep theirs.
        for (const auto id : scene.selection) {
            if (auto* model = scene.find(id)) model->own.supports.erase(active);
        }
        return;
    }

    const auto entries = table();
    const auto same_name = std::ranges::find_if(entries, [&](const auto& p) { return p.name == picked.name; });
    if (same_name != entries.end()) {
        // Only the name counts here: the group keeps its stored values and those of the pick are
        // dropped.
        choose_group(static_cast<std::uint16_t>(same_name - entries.begin()));
        return;
    }

    // A damaged state whose active number names no group: nothing to re-target.
    if (active >= groups.size()) return;

    std::size_t in_use = 0;
    for (const auto& model : scene.objects) in_use += core_supports::model::support_count(model.supports, active);

    auto& group = groups[active];
    if ((scene.objects.empty() || in_use == 0) && group.name != ISLANDS_GROUP) {
        // The group's name follows the pick only if it matched the old profile's name or was the
        // default; another name stays. This has to be read before `profile` is replaced.
        if (group.name == profile.name || group.name == DEFAULT_GROUP) group.name = picked.name;
        for (auto& model : scene.objects) model.own.supports.erase(active);
        group.profile = picked;
        profile = std::move(picked);
        return;
    }

    // Group numbers are 16-bit: a list of 65535 may still grow, giving the new group number 65535,
    // but one of 65536 may not.
    if (groups.size() > std::numeric_limits<std::uint16_t>::max()) return;
    // `group` is a reference into `groups`, so it is written before `push_back`, which may
    // reallocate and leave it dangling.
    group.profile = profile;
    groups.push_back(SupportGroup{.name = picked.name, .profile = picked, .hidden = false});
    active = static_cast<std::uint16_t>(groups.size() - 1);
    profile = std::move(picked);
}

void SupportTool::adopt_saved(std::span<scene::SceneObject> models) {
    if (!saved) return;
    const SupportProfile kept = std::move(*saved);
    saved.reset();

    if (profile.name == kept.name) profile = kept;
    for (auto& group : groups) {
        if (group.profile.name == kept.name) group.profile = kept;
    }
    // Built after the saved values went in, so overrides are compared with the updated profiles.
    // Those that now equal their group's entry, or name no group, are redundant and go.
    const auto entries = table();
    for (auto& model : models) {
        std::erase_if(model.own.supports, [&](const auto& own) {
            return own.first >= entries.size() || own.second == entries[own.first];
        });
    }
}

std::vector<IslandSupport> SupportTool::support_islands(std::span<const Vec3> islands, float step,
                                                        const scene::Scene& scene) const {
    std::vector<const scene::SceneObject*> candidates;
    for (const auto& model : scene.objects) {
        if (scene.on_plate(model) && scene::Scene::printable(model) && model.mesh && model.bvh) {
            candidates.push_back(&model);
        }
    }
    // The ray starts one `step` below the island and may travel two, so a surface counts within
    // one step either way. For z 10 and step 0.05 that is 9.95 to 10.05.
    const float reach = 2.0F * step;
    std::vector<IslandSupport> out;
    for (const auto& p : islands) {
        const core_geometry::ray::Ray ray{.origin = Vec3{p.x, p.y, p.z - step}, .direction = Vec3{0.0F, 0.0F, 1.0F}};
        std::optional<core_geometry::ray::PlacedHit> nearest;
        const scene::SceneObject* owner = nullptr;
        for (const auto* model : candidates) {
            const auto hit = core_geometry::ray::raycast_placed(*model->mesh, *model->bvh, model->transform, ray);
            // The strict comparison leaves a tie with the model that comes first in the scene.
            if (hit && (!nearest || hit->distance < nearest->distance)) {
                nearest = hit;
                owner = model;
            }
        }
        // An island yields at most one support, placed at the hit point rather than the island's
        // own; one with no surface in reach is skipped.
        if (nearest && nearest->distance <= reach) out.push_back(IslandSupport{.id = owner->id, .point = nearest->point});
    }
    return out;
}

std::vector<SupportProfile> with_own(std::vector<SupportProfile> table, const scene::SceneObject& model,
                                     const std::optional<Raft>& plate_raft) {
    if (table.empty()) return table;
    for (const auto& [group, own] : model.own.supports) {
        if (group < table.size()) table[group] = own;
    }
    // Read after the overrides went in, so a model's own profile for group 0 supplies the raft
    // when neither the model nor the plate sets one. All entries then share that raft.
    const Raft chosen = model.own.raft ? *model.own.raft : plate_raft ? *plate_raft : table.front().raft;
    for (auto& entry : table) entry.raft = chosen;
    return table;
}

std::vector<FillTask> fill(const SupportTool& tool, const scene::Scene& scene) {
    std::vector<FillTask> tasks;
    for (const auto& model : scene.objects) {
        if (!scene.is_target(model)) continue;
        // Paint whose bits all lie past the mesh's faces counts as none, so no task is made for
        // it.
        if (!model.mesh || !marks_a_face(model.supports.painted, model.mesh->triangles.size())) continue;
        std::vector<Vec3> existing;
        // Contacts already on the model go along as `existing`, taken with the same transform that
        // the task uses as its placement.
        for (const auto& point : core_supports::model::contacts(model.supports, model.transform)) {
            existing.push_back(point.contact);
        }
        tasks.push_back(FillTask{.id = model.id,
                                 .mesh = model.mesh,
                                 .placement = model.transform,
                                 .painted = model.supports.painted,
                                 .blocked = model.supports.blocked,
                                 .existing = std::move(existing),
                                 .spacings = tool.fill,
                                 .max_overhang_deg = tool.built_for(model).max_overhang_deg});
    }
    return tasks;
}

}  // namespace quorvel_app::supports
