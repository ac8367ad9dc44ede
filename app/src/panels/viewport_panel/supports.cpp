// Taking hold of, carrying, placing and removing supports by hand, and the ghost of
// the support a click would place.

#include "quorvel_app/panels/viewport_panel/supports.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/column.hpp"
#include "core_supports/edit.hpp"
#include "core_supports/model.hpp"
#include "core_supports/pick.hpp"
#include "core_supports/preview.hpp"
#include "core_supports/region.hpp"
#include "core_supports/tree.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"

namespace quorvel_app::panels::viewport_panel::supports {

using core_supports::pick::Part;
using printer_profiles::support::SupportProfile;

namespace {

// Sets the anchor together with the selection, so it does not keep naming an object that is no
// longer selected.
void select_alone(scene::Scene& scene, scene::ObjectId id) {
    scene.selection = {id};
    scene.anchor = id;
}

// The model as the support engine reads it, with its blocked faces placed.
core_supports::column::PlacedModel placed(const scene::SceneObject& model) {
    // The mesh must be present, because it is dereferenced to place the blocked faces.
    return core_supports::column::PlacedModel{
        .placement = model.transform,
        .blocked = core_supports::region::Blocked::shared(*model.mesh, model.supports.blocked, model.transform),
        .mesh = model.mesh,
        .bvh = model.bvh,
    };
}

// The frozen index a built tree index names, when it names a frozen tree of the
// model's build.
std::optional<std::uint32_t> frozen_index(const scene::SceneObject& model, std::uint32_t tree) {
    // A build lists its grown trees first and the frozen ones after them: with a grown_count of 5,
    // built tree 7 is frozen tree 2.
    const auto& built = model.supports.built;
    if (!built || tree < built->grown_count) return std::nullopt;
    const std::size_t index = tree - built->grown_count;
    // Guards against a build that names more frozen trees than the model now holds.
    if (index >= model.supports.frozen.size()) return std::nullopt;
    return static_cast<std::uint32_t>(index);
}

Vec3 midpoint(Vec3 a, Vec3 b) { return (a + b) * 0.5F; }

}  // namespace

// Group numbers past the end of the palette wrap round to its start.
render::vertex::Packed group_colour(std::uint16_t group) { return colours::GROUPS[group % colours::GROUPS.size()]; }

// Returns true when a part was grabbed and its tree is frozen, and false for a miss or a removal.
// A plain hold picks the part and sets the anchor for carrying; an additive one toggles it in the
// pick; a removing one only takes it out.
bool take_hold(scene::Scene& scene, SupportTool& tool, const camera::OrbitCamera& camera, Rect rect, Point pointer,
               Hold hold) {
    // Cleared before anything can return, so only a plain hold that succeeds leaves an anchor
    // behind.
    tool.carry_anchor.reset();
    const auto grab = picking::grab_under_cursor(scene, tool, camera, rect, pointer);
    if (!grab) {
        // A plain click on nothing drops the pick, while a miss with either modifier leaves it as
        // it was.
        if (!hold.additive && !hold.removing) tool.picked.clear();
        return false;
    }
    scene::SceneObject* model = scene.find(grab->model);
    if (model == nullptr) return false;

    if (hold.removing) {
        // Only a frozen tree can be named by a picked entry; a grown one is left be.
        if (const auto frozen = frozen_index(*model, grab->tree)) {
            std::erase(tool.picked, PickedPart{.part = grab->part, .model = model->id, .frozen = *frozen});
        }
        return false;
    }

    // Picks name trees by their place in the frozen list, so the grabbed tree has to be frozen
    // before an entry can be made. The selection changes only once that has worked.
    const auto frozen = core_supports::model::freeze(model->supports, grab->tree, model->transform);
    if (!frozen) return false;
    select_alone(scene, model->id);

    const PickedPart entry{.part = grab->part, .model = model->id, .frozen = static_cast<std::uint32_t>(*frozen)};
    const auto found = std::ranges::find(tool.picked, entry);
    if (hold.additive) {
        // An additive hold on a part already picked lets it go. The call still returns true, with
        // no anchor set.
        if (found != tool.picked.end()) {
            tool.picked.erase(found);
        } else {
            tool.picked.push_back(entry);
        }
        return true;
    }
    // Grabbing a part that is already picked keeps the whole pick, so several parts can be carried
    // together.
    if (found == tool.picked.end()) tool.picked = {entry};
    // The anchor is where the pointer meets the camera plane through the part, not the part's own
    // position, so the offset of the grab within the part is kept.
    if (const auto position = part_position(scene, entry)) {
        tool.carry_anchor = picking::on_camera_plane(camera, rect, *position, pointer);
    }
    return true;
}

// Gives the world position that stands for a part, or none when the entry no longer matches the
// scene: model gone, frozen index too high, or node out of range.
std::optional<Vec3> part_position(const scene::Scene& scene, const PickedPart& part) {
    const scene::SceneObject* model = scene.find(part.model);
    if (model == nullptr || part.frozen >= model->supports.frozen.size()) return std::nullopt;
    const auto& tree = model->supports.frozen[part.frozen];
    const auto& nodes = tree.nodes;
    std::optional<Vec3> local;
    switch (part.part.kind) {
        case Part::Kind::Node:
            if (part.part.node < nodes.size()) local = nodes[part.part.node].position;
            break;
        case Part::Kind::Strut:
            if (part.part.node < nodes.size()) {
                // A strut runs from a node to its parent, so a node without a parent has no strut
                // and no position.
                const auto parent = nodes[part.part.node].parent;
                if (parent && *parent < nodes.size()) {
                    local = midpoint(nodes[part.part.node].position, nodes[*parent].position);
                }
            }
            break;
        case Part::Kind::Trunk:
            // The trunk runs from the root node down to the landing, and its middle stands for it.
            if (tree.root < nodes.size()) local = midpoint(nodes[tree.root].position, tree.landing.base);
            break;
        case Part::Kind::Foot:
            local = tree.landing.base;
            break;
    }
    if (!local) return std::nullopt;
    // Nodes and landing are stored in the model's own space and need its transform to become world
    // positions.
    return core_geometry::math::transform_point(model->transform.to_matrix(), *local);
}

// Moves one tip towards the pointer: first onto the model's surface under it, then onto the camera
// plane through the tip's present position. Returns true only when the tree has changed.
bool carry_tip(scene::Scene& scene, const SupportTool& tool, const camera::OrbitCamera& camera, Rect rect,
               const PickedPart& part, Point pointer) {
    if (part.part.kind != Part::Kind::Node) return false;
    const auto hit = pick::pick_surface(scene, camera, rect, pointer);
    // A surface of another model does not count, since the tip belongs to this one.
    const bool on_model = hit && hit->model == part.model;
    std::optional<Vec3> plane;
    if (const auto position = part_position(scene, part)) {
        plane = picking::on_camera_plane(camera, rect, *position, pointer);
    }

    scene::SceneObject* model = scene.find(part.model);
    if (model == nullptr || !model->mesh) return false;
    const auto profiles = picking::model_profiles(tool, *model);
    if (profiles.empty() || part.frozen >= model->supports.frozen.size()) return false;
    auto& tree = model->supports.frozen[part.frozen];
    const auto placed_model = placed(*model);
    const SupportProfile& profile = core_supports::column::profile_of(profiles, tree.group);

    std::optional<core_supports::tree::SupportTree> moved;
    if (on_model) moved = core_supports::edit::tip_carried(tree, part.part.node, hit->hit.point, placed_model, profile);
    // Reached when the pointer is off the model and also when the edit refused the surface point,
    // so the tip can still follow the pointer through the air.
    if (!moved && plane) moved = core_supports::edit::tip_carried(tree, part.part.node, *plane, placed_model, profile);
    // An unchanged tree is reported as no move, which spares the existing build from being
    // dropped.
    if (!moved || *moved == tree) return false;
    // The build still holds the tree as it was before the move, so it is discarded along with the
    // change.
    model->supports.built.reset();
    tree = std::move(*moved);
    return true;
}

// Tries the full move, then its horizontal part, then its vertical part, and returns the first
// that at least one tree accepts. A caller should advance its anchor by the returned vector and
// not by delta.
std::optional<Vec3> carry_as_far_as_allowed(scene::Scene& scene, const SupportTool& tool, Vec3 delta) {
    std::vector<std::pair<scene::ObjectId, std::uint32_t>> trees;
    for (const auto& entry : tool.picked) trees.emplace_back(entry.model, entry.frozen);
    // Several picked parts may belong to one tree. Sorting brings equal pairs together so that
    // unique can drop them; a tree left in twice would be moved twice.
    std::ranges::sort(trees);
    trees.erase(std::unique(trees.begin(), trees.end()), trees.end());

    const auto table = tool.table();
    // For a delta of (3, 1, -2) the candidates are (3, 1, -2), (3, 1, 0) and (0, 0, -2).
    const std::array<Vec3, 3> candidates{delta, Vec3{delta.x, delta.y, 0.0F}, Vec3{0.0F, 0.0F, delta.z}};
    std::vector<Part> parts;
    for (const Vec3 candidate : candidates) {
        // A purely vertical or horizontal delta leaves one of the parts zero, and accepting that
        // would report a move where nothing moved.
        if (candidate.x == 0.0F && candidate.y == 0.0F && candidate.z == 0.0F) continue;
        bool taken = false;
        for (const auto& [id, frozen] : trees) {
            scene::SceneObject* model = scene.find(id);
            if (model == nullptr || !model->mesh) continue;
            const auto profiles = quorvel_app::supports::with_own(table, *model, tool.raft);
            if (profiles.empty()) continue;
            parts.clear();
            // All picked parts of the tree go into a single edit, so they move together.
            for (const auto& entry : tool.picked) {
                if (entry.model == id && entry.frozen == frozen) parts.push_back(entry.part);
            }
            if (frozen >= model->supports.frozen.size()) continue;
            auto& tree = model->supports.frozen[frozen];
            const SupportProfile& profile = core_supports::column::profile_of(profiles, tree.group);
            auto moved = core_supports::edit::carried(tree, parts, candidate, placed(*model), profile);
            // A refusal concerns this tree alone: it stays as it is while the others are still
            // tried with the same candidate.
            if (!moved) continue;
            model->supports.built.reset();
            tree = std::move(*moved);
            taken = true;
        }
        if (taken) return candidate;
    }
    return std::nullopt;
}

// Refreshes the supports of the models that have picked parts. The edits above only drop the
// build, so this is the step that follows them.
void rebuild_held(scene::Scene& scene, const SupportTool& tool) {
    std::vector<scene::ObjectId> done;
    const auto table = tool.table();
    for (const auto& entry : tool.picked) {
        // A model with several picked parts is refreshed once.
        if (std::ranges::find(done, entry.model) != done.end()) continue;
        done.push_back(entry.model);
        scene::SceneObject* model = scene.find(entry.model);
        if (model == nullptr) continue;
        const auto profiles = quorvel_app::supports::with_own(table, *model, tool.raft);
        if (profiles.empty()) continue;
        core_supports::model::refresh(model->supports, model->mesh, model->bvh, model->transform, profiles);
    }
}

bool place_support_under_cursor(scene::Scene& scene, const SupportTool& tool, const camera::OrbitCamera& camera,
                                Rect rect, Point pointer) {
    const auto hit = pick::pick_surface(scene, camera, rect, pointer);
    if (!hit) return false;
    scene::SceneObject* model = scene.find(hit->model);
    if (model == nullptr) return false;
    // The model under the pointer is selected even if the support then turns out not to be
    // placeable.
    select_alone(scene, model->id);
    const auto profiles = picking::model_profiles(tool, *model);
    if (profiles.empty()) return false;
    // A trial of this one support by itself: when it yields no tree, no point is added to the
    // model.
    const auto alone = core_supports::preview::alone(placed(*model), hit->hit.point, tool.active, profiles);
    if (!alone.tree) return false;
    // Success is judged by the number of points, so an add that leaves the list as it was returns
    // false.
    const std::size_t before = model->supports.points.size();
    core_supports::model::add(model->supports, hit->hit.point, model->transform, tool.active);
    return model->supports.points.size() > before;
}

// Frozen trees are erased from the model's list directly. For a grown tree the index of its
// support is looked up and removed through the support model.
bool remove_support_under_cursor(scene::Scene& scene, SupportTool& tool, const camera::OrbitCamera& camera, Rect rect,
                                 Point pointer) {
    const auto grab = picking::grab_under_cursor(scene, tool, camera, rect, pointer);
    if (!grab) return false;
    scene::SceneObject* model = scene.find(grab->model);
    if (model == nullptr) return false;

    if (const auto frozen = frozen_index(*model, grab->tree)) {
        auto& list = model->supports.frozen;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*frozen));
        // Dropped because its indices still count the erased tree.
        model->supports.built.reset();
        // Later frozen trees moved down by one: entries naming them no longer fit.
        std::erase_if(tool.picked,
                      [&](const PickedPart& entry) { return entry.model == model->id && entry.frozen >= *frozen; });
        return true;
    }

    const auto ray = pick::pick_ray(camera, rect, pointer);
    if (!ray) return false;
    const auto profiles = picking::model_profiles(tool, *model);
    if (profiles.empty()) return false;
    const float slack = picking::aim_slack_mm(camera, rect, pointer);
    std::span<const core_supports::tree::SupportTree> trees;
    // Without a build the span stays empty and the lookup runs over no trees.
    if (model->supports.built) trees = model->supports.built->trees;
    const auto index = core_supports::pick::support_under(trees, *ray, profiles, slack, model->supports.points.size());
    if (!index) return false;
    core_supports::model::remove(model->supports, *index);
    return true;
}

// Builds the preview at the hit point for the active group, leaving scene and tool unchanged. A
// support that cannot stand still gets a ghost, in a colour of its own.
std::optional<render::callback::Ghost> support_ghost(const scene::Scene& scene, const SupportTool& tool,
                                                     scene::ObjectId model, const pick::RayHit& hit) {
    const scene::SceneObject* object = scene.find(model);
    if (object == nullptr || !object->mesh) return std::nullopt;
    const auto profiles = picking::model_profiles(tool, *object);
    if (profiles.empty()) return std::nullopt;
    auto ghost = core_supports::preview::preview(placed(*object), hit.point, tool.active, profiles);
    return render::callback::MeshGhost{
        .mesh = std::make_shared<const core_geometry::mesh::Mesh>(std::move(ghost.mesh)),
        .placement = core_geometry::transform::Transform{},
        .colour = ghost.stands ? group_colour(tool.active) : CANNOT_STAND,
    };
}

// The window forms take scene, tool and camera from one window and convert ImGui's rectangle and
// pointer, so the logic above can run without a window.
bool take_hold(Window& window, const ImRect& rect, ImVec2 pointer, Hold hold) {
    return take_hold(window.doc.scene, window.tools.supports, window.view.camera, picking::rect_of(rect),
                     picking::point_of(pointer), hold);
}

bool carry_tip(Window& window, const ImRect& rect, const PickedPart& part, ImVec2 pointer) {
    return carry_tip(window.doc.scene, window.tools.supports, window.view.camera, picking::rect_of(rect), part,
                     picking::point_of(pointer));
}

bool place_support_under_cursor(Window& window, const ImRect& rect, ImVec2 pointer) {
    return place_support_under_cursor(window.doc.scene, window.tools.supports, window.view.camera,
                                      picking::rect_of(rect), picking::point_of(pointer));
}

bool remove_support_under_cursor(Window& window, const ImRect& rect, ImVec2 pointer) {
    return remove_support_under_cursor(window.doc.scene, window.tools.supports, window.view.camera,
                                       picking::rect_of(rect), picking::point_of(pointer));
}

// Takes a hit found earlier and so needs neither camera nor pointer.
std::optional<render::callback::Ghost> support_ghost(const Window& window, scene::ObjectId model,
                                                     const pick::RayHit& hit) {
    return support_ghost(window.doc.scene, window.tools.supports, model, hit);
}

}  // namespace quorvel_app::panels::viewport_panel::supports
