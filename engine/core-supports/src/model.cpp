/*
 * Holds the editable supports of one model and derives the meshes that stand on the plate from
 * them. Points and frozen trees are kept in model space, so they follow the model when its
 * placement changes, while a build holds plate space trees with the grown ones first and the
 * frozen ones after them. Edits change the stored state and drop the build, and refresh makes a
 * new one when it is gone or out of date. The functions stand and grown form a pair that puts
 * stored grown trees back without growing them again and reads them out.
 */
#include "core_supports/model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "core_base/log.hpp"
#include "core_supports/branch.hpp"
#include "core_supports/mesher.hpp"

namespace core_supports::model {

namespace {

using core_geometry::math::Mat4;
using core_geometry::math::transform_point;

// The threshold under which a matrix counts as not invertible.
constexpr float SINGULAR = 1e-12F;

// The inverse placement matrix, or none. The test is the ray casts' own, so that both
// agree on which placements invert.
std::optional<Mat4> inverse_of(const Mat4& m) {
    // Taking the absolute value lets mirroring placements through, whose determinant is negative.
    if (std::fabs(core_geometry::math::determinant(m)) < SINGULAR) return std::nullopt;
    return core_geometry::math::inverse(m);
}

bool same_mesh(const SharedMesh& a, const SharedMesh& b) {
    // Shared pointers to one mesh settle the question without walking its vertices; two separate
    // meshes are compared by content.
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return *a == *b;
}

bool same_meshes(const std::vector<SharedMesh>& a, const std::vector<SharedMesh>& b) {
    return std::ranges::equal(a, b, same_mesh);
}

// The upper-left 2 x 2 block of the matrix's linear part applied to a horizontal offset.
std::array<float, 2> turn_offset(const Mat4& m, std::array<float, 2> o) {
    // The translation is left out because an offset is a direction, not a place: a quarter turn
    // about z takes (1, 0) to (0, 1) wherever the model stands.
    return {m(0, 0) * o[0] + m(0, 1) * o[1], m(1, 0) * o[0] + m(1, 1) * o[1]};
}

// The inverse of that block applied to an offset; the offset as it is when the block
// cannot be inverted.
std::array<float, 2> unturn_offset(const Mat4& m, std::array<float, 2> o) {
    const float a = m(0, 0);
    const float b = m(0, 1);
    const float c = m(1, 0);
    const float d = m(1, 1);
    const float det = a * d - b * c;
    // The negated test also catches a NaN determinant.
    if (!(std::fabs(det) >= SINGULAR)) return o;
    // For a block that scales by 2 the determinant is 4, and the offset (4, 2) comes back as (2,
    // 1).
    return {(d * o[0] - b * o[1]) / det, (a * o[1] - c * o[0]) / det};
}

// The tree with its positions through `points` and its pad offset through `offset`.
template <class Offset>
tree::SupportTree mapped(tree::SupportTree t, const Mat4& points, Offset offset) {
    // Only positions and the pad offset are mapped. Node radii stay as they are, so a scaled
    // placement moves the supports apart without thickening them.
    for (tree::TreeNode& node : t.nodes) node.position = transform_point(points, node.position);
    t.landing.base = transform_point(points, t.landing.base);
    t.landing.pad_offset = offset(t.landing.pad_offset);
    return t;
}

tree::SupportTree to_plate(const tree::SupportTree& t, const Mat4& m) {
    return mapped(t, m, [&m](std::array<float, 2> o) { return turn_offset(m, o); });
}

// The offset goes through the inverse of the forward matrix's own 2 x 2 block, not through that
// block of the inverse matrix. The two differ for a tilted model, and only the former undoes what
// to_plate does.
tree::SupportTree to_model(const tree::SupportTree& t, const Mat4& m, const Mat4& inverse) {
    return mapped(t, inverse, [&m](std::array<float, 2> o) { return unturn_offset(m, o); });
}

std::size_t tips_of(const tree::SupportTree& t) {
    return static_cast<std::size_t>(
        std::ranges::count_if(t.nodes, [](const tree::TreeNode& node) { return node.point.has_value(); }));
}

// The marked faces of `mesh` that name only vertices within it, with the vertices
// they use, placed; null when there is no such face.
SharedMesh patch_of(const Mesh& mesh, const region::Region& region, const Transform& placement) {
    if (!region.any()) return nullptr;
    constexpr std::uint32_t UNSEEN = std::numeric_limits<std::uint32_t>::max();
    const std::size_t vertex_count = mesh.positions.size();
    // Maps each old vertex index to its place in the patch, so a vertex shared by several marked
    // faces is copied once. If the first face uses vertices 7, 9 and 4, they become 0, 1 and 2.
    std::vector<std::uint32_t> renumbered(vertex_count, UNSEEN);
    Mesh patch;
    for (const std::uint32_t face : region.faces()) {
        if (face >= mesh.triangles.size()) break;  // ascending: every later face is past the mesh too
        const core_geometry::mesh::Triangle& t = mesh.triangles[face];
        if (t[0] >= vertex_count || t[1] >= vertex_count || t[2] >= vertex_count) continue;
        core_geometry::mesh::Triangle out{};
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint32_t& slot = renumbered[t[k]];
            if (slot == UNSEEN) {
                slot = static_cast<std::uint32_t>(patch.positions.size());
                patch.positions.push_back(mesh.positions[t[k]]);
            }
            out[k] = slot;
        }
        patch.triangles.push_back(out);
    }
    if (patch.triangles.empty()) return nullptr;
    return std::make_shared<const Mesh>(core_geometry::transform::transform_mesh(patch, placement));
}

// Meshes the trees group by group against the placed model and records the build.
void record(ModelSupports& state, std::vector<tree::SupportTree> trees, std::size_t grown_count,
            const column::PlacedModel& placed, std::span<const SupportProfile> profiles) {
    // Must run before the trees are moved into the build, since the meshes are made from them.
    std::vector<Mesh> meshes = mesher::mesh_groups(trees, placed, profiles);
    Built built;
    built.meshes.reserve(meshes.size());
    for (Mesh& m : meshes) built.meshes.push_back(std::make_shared<const Mesh>(std::move(m)));
    built.trees = std::move(trees);
    built.grown_count = grown_count;
    // These copies of the inputs are what refresh later compares with the current ones. Points and
    // frozen trees are not among them, which is why edits to those have to reset the build.
    built.painted = state.painted;
    built.blocked = state.blocked;
    built.placement = placed.placement;
    built.profiles.assign(profiles.begin(), profiles.end());
    state.built = std::make_shared<const Built>(std::move(built));
    state.placement = placed.placement;
}

column::PlacedModel placed_model(const ModelSupports& state, const SharedMesh& mesh,
                                 const std::shared_ptr<const core_geometry::bvh::Bvh>& bvh,
                                 const Transform& placement) {
    column::PlacedModel placed;
    placed.placement = placement;
    // The mesh is dereferenced here, so callers turn away a null one first.
    placed.blocked = region::Blocked::shared(*mesh, state.blocked, placement);
    placed.mesh = mesh;
    placed.bvh = bvh;
    return placed;
}

// Removes the points and frozen trees of `group`; when `lower`, the groups above it
// move down by one. True when anything changed.
bool drop_of(ModelSupports& state, std::uint16_t group, bool lower) {
    bool changed = false;
    const auto gone = [group](std::uint16_t g) { return g == group; };
    // The compound assignment does not short-circuit, so the frozen trees are erased even when
    // points have already gone.
    changed |= std::erase_if(state.points, [&](const column::SupportPoint& p) { return gone(p.group); }) > 0;
    changed |= std::erase_if(state.frozen, [&](const tree::SupportTree& t) { return gone(t.group); }) > 0;
    // Closes the gap left by a deleted group: after dropping group 1, supports of group 2 belong
    // to group 1. This has to follow the erasing, or the lowered ones would be taken for the
    // dropped group.
    if (lower) {
        for (column::SupportPoint& p : state.points) {
            if (p.group > group) {
                --p.group;
                changed = true;
            }
        }
        for (tree::SupportTree& t : state.frozen) {
            if (t.group > group) {
                --t.group;
                changed = true;
            }
        }
    }
    return changed;
}

// The tree without the named nodes' subtrees and without the branches left with no
// tip, renumbered breadth-first from the root as the forest cuts its trees; none when
// no tip remains. `t` is well formed, so every node is reached once from the root.
std::optional<tree::SupportTree> cut_to_tips(const tree::SupportTree& t, std::span<const pick::Part> parts) {
    const std::size_t n = t.nodes.size();
    std::vector<std::vector<std::uint32_t>> children = branch::Forest::children_of(t.nodes);
    std::vector<std::uint32_t> order;
    order.reserve(n);
    order.push_back(t.root);
    // The list doubles as the queue: it grows while it is being read, which gives breadth-first
    // order.
    for (std::size_t k = 0; k < order.size(); ++k) {
        for (const std::uint32_t c : children[order[k]]) order.push_back(c);
    }

    std::vector<bool> removed(n, false);
    for (const pick::Part& part : parts) {
        if (part.node < n) removed[part.node] = true;
    }
    // Parents come before their children in `order`, so a mark flows down each subtree.
    for (const std::uint32_t i : order) {
        // The root has no parent to look up. If the root itself is named, the mark reaches the
        // whole tree and nothing is kept.
        if (i != t.root && removed[*t.nodes[i].parent]) removed[i] = true;
    }
    // Walking backwards settles a node's children before the node itself.
    std::vector<bool> keep(n, false);
    // Say the root has branches 1 and 2 with tips 3 and 4, and node 1 is removed. Tip 3 is marked
    // with it, then 4 keeps 2 and 2 keeps the root, so the result holds the root, 2 and 4.
    for (std::size_t k = order.size(); k-- > 0;) {
        const std::uint32_t i = order[k];
        if (removed[i]) continue;
        if (t.nodes[i].point) keep[i] = true;
        if (keep[i] && i != t.root) keep[*t.nodes[i].parent] = true;
    }
    if (!keep[t.root]) return std::nullopt;

    // Dropped children leave the lists first, because the cut is handed the full node array and
    // learns what remains from these lists.
    for (std::vector<std::uint32_t>& list : children) std::erase_if(list, [&keep](std::uint32_t c) { return !keep[c]; });
    tree::SupportTree out = branch::Forest::cut(t.nodes, t.root, children, t.landing);
    out.group = t.group;
    return out;
}

}  // namespace

// Meshes are compared by content, so two builds made separately from the same input can be equal.
bool operator==(const Built& a, const Built& b) {
    return a.trees == b.trees && a.grown_count == b.grown_count && same_meshes(a.meshes, b.meshes) &&
           a.painted == b.painted && a.blocked == b.blocked && a.placement == b.placement &&
           a.profiles == b.profiles;
}

namespace {

// Builds by their contents; none equals only none.
bool same_build(const std::shared_ptr<const Built>& a, const std::shared_ptr<const Built>& b) {
    if (a == b) return true;
    return a && b && *a == *b;
}

}  // namespace

bool operator==(const ModelSupports& a, const ModelSupports& b) {
    return a.points == b.points && a.painted == b.painted && a.blocked == b.blocked && a.frozen == b.frozen &&
           same_build(a.built, b.built) && a.raft_lift_mm == b.raft_lift_mm && a.placement == b.placement &&
           same_mesh(a.painted_patch, b.painted_patch) && same_mesh(a.blocked_patch, b.blocked_patch);
}

// Takes a position on the plate and stores it in model space. Under a placement that cannot be
// inverted there is no such position, so nothing is added and the build stays.
void add(ModelSupports& state, Vec3 world, const Transform& placement, std::uint16_t group) {
    const std::optional<Mat4> inverse = inverse_of(placement.to_matrix());
    if (!inverse) return;
    state.points.push_back({transform_point(*inverse, world), group});
    state.built.reset();
}

void remove(ModelSupports& state, std::size_t index) {
    if (index >= state.points.size()) return;
    state.points.erase(state.points.begin() + static_cast<std::ptrdiff_t>(index));
    state.built.reset();
}

// The stored points as they lie on the plate under the given placement, in stored order, so an
// index here is also valid for remove.
std::vector<column::SupportPoint> contacts(const ModelSupports& state, const Transform& placement) {
    const Mat4 m = placement.to_matrix();
    std::vector<column::SupportPoint> out;
    out.reserve(state.points.size());
    for (const column::SupportPoint& p : state.points) out.push_back({transform_point(m, p.contact), p.group});
    return out;
}

// The painted and blocked regions survive; clear_paint handles those.
void clear(ModelSupports& state) {
    state.points.clear();
    state.frozen.clear();
    state.built.reset();
}

// Other groups keep their numbers, unlike in drop_group.
void clear_group(ModelSupports& state, std::uint16_t group) {
    drop_of(state, group, false);
    state.built.reset();
}

void clear_paint(ModelSupports& state, int which) {
    // 0 picks the painted region and 1 the blocked one; other values, like a region with nothing
    // marked, leave the state untouched.
    region::Region* region = which == 0 ? &state.painted : which == 1 ? &state.blocked : nullptr;
    if (region == nullptr || !region->any()) return;
    region->clear();
    // Both patches go although one region was cleared; the next refresh makes both again from the
    // regions.
    state.painted_patch.reset();
    state.blocked_patch.reset();
    state.built.reset();
}

std::size_t drop_group(ModelSupports& state, std::uint16_t group) {
    // Counted before and after, so the result is the number of contacts lost, including those on
    // frozen trees, and not the number of trees.
    const std::size_t before = support_count(state);
    if (drop_of(state, group, true)) state.built.reset();
    return before - support_count(state);
}

// Turns a grown tree of the current build into a frozen one and returns its place in the frozen
// list. It needs a build, because the index counts through the build's trees.
std::optional<std::size_t> freeze(ModelSupports& state, std::size_t index, const Transform& placement) {
    if (!state.built) return std::nullopt;
    const Built& built = *state.built;
    if (index >= built.trees.size()) return std::nullopt;
    if (index >= built.grown_count) {
        // Past the grown trees the index already names a frozen one: with 3 grown trees, index 4
        // is frozen tree 1, and nothing changes.
        const std::size_t frozen_index = index - built.grown_count;
        if (frozen_index < state.frozen.size()) return frozen_index;
        return std::nullopt;
    }
    const Mat4 m = placement.to_matrix();
    const std::optional<Mat4> inverse = inverse_of(m);
    if (!inverse) return std::nullopt;
    const tree::SupportTree& chosen = built.trees[index];
    if (!tree::well_formed(chosen)) return std::nullopt;

    tree::SupportTree held = to_model(chosen, m, *inverse);
    std::vector<std::uint32_t> carried;
    for (const tree::TreeNode& node : held.nodes) {
        if (node.point && *node.point < state.points.size()) carried.push_back(*node.point);
    }
    // Erasing from the highest index down keeps the lower ones valid: for points 1 and 3, removing
    // 1 first would move 3 to 2. Duplicates are dropped so that no neighbour is erased by a second
    // pass over the same index.
    std::ranges::sort(carried, std::greater<>());
    const auto [first, last] = std::ranges::unique(carried);
    carried.erase(first, last);
    for (const std::uint32_t i : carried) state.points.erase(state.points.begin() + static_cast<std::ptrdiff_t>(i));

    state.frozen.push_back(std::move(held));
    // The erased points shift the indices held by the other grown trees, so a further freeze has
    // to wait for a new build.
    state.built.reset();
    return state.frozen.size() - 1;
}

void thaw(ModelSupports& state, std::size_t index, const Transform& placement) {
    // The matrix is used for this test alone; the frozen nodes are already in model space, as
    // points are.
    if (index >= state.frozen.size() || !inverse_of(placement.to_matrix())) return;
    const tree::SupportTree released = std::move(state.frozen[index]);
    state.frozen.erase(state.frozen.begin() + static_cast<std::ptrdiff_t>(index));
    for (const tree::TreeNode& node : released.nodes) {
        // Only the contacts survive, in the tree's group. Struts and trunk are forgotten, and the
        // next refresh grows new ones from these points.
        if (node.point) state.points.push_back({node.position, released.group});
    }
    state.built.reset();
}

// Takes parts off a frozen tree. The result is true while something of the tree remains; on false
// the tree has been erased, or the index named none, and later frozen trees move down by one after
// an erasure.
bool remove_parts(ModelSupports& state, std::size_t index, std::span<const pick::Part> parts) {
    if (index >= state.frozen.size()) return false;
    state.built.reset();
    tree::SupportTree& chosen = state.frozen[index];
    // Nothing can stand without its trunk or foot, so naming either removes the whole tree.
    const bool whole = std::ranges::any_of(parts, [](const pick::Part& part) {
        return part.kind == pick::Part::Kind::Trunk || part.kind == pick::Part::Kind::Foot;
    });
    std::optional<tree::SupportTree> rest;
    if (!whole && tree::well_formed(chosen)) rest = cut_to_tips(chosen, parts);
    // Also reached when the tree is not well formed or the cut left no contact.
    if (!rest) {
        state.frozen.erase(state.frozen.begin() + static_cast<std::ptrdiff_t>(index));
        return false;
    }
    chosen = std::move(*rest);
    return true;
}

// Brings the build up to date, and does no work when it already is. Points are grown into trees
// afresh, while frozen trees are only placed.
void refresh(ModelSupports& state, const SharedMesh& mesh, const std::shared_ptr<const core_geometry::bvh::Bvh>& bvh,
             const Transform& placement, std::span<const SupportProfile> profiles) {
    if (mesh == nullptr || bvh == nullptr) return;
    if (profiles.empty()) {
        state.built.reset();
        return;
    }
    // Points, frozen trees and the mesh are not part of this test, so code that changes one of
    // them must reset the build itself to have the change show.
    if (state.built && state.built->placement == placement && std::ranges::equal(state.built->profiles, profiles) &&
        state.built->painted == state.painted && state.built->blocked == state.blocked) {
        return;
    }
    refresh_patches(state, *mesh, placement);
    const column::PlacedModel placed = placed_model(state, mesh, bvh, placement);
    const std::vector<column::Column> columns = column::columns(state.points, placed, profiles);
    std::vector<tree::SupportTree> trees = branch::grow(columns, placed, profiles);
    const std::size_t grown_count = trees.size();
    const Mat4 m = placement.to_matrix();
    trees.reserve(grown_count + state.frozen.size());
    // Frozen trees go behind the grown ones; freeze and grown both rely on grown_count marking
    // that border.
    for (const tree::SupportTree& t : state.frozen) trees.push_back(to_plate(t, m));
    record(state, std::move(trees), grown_count, placed, profiles);
}

void refresh_patches(ModelSupports& state, const Mesh& mesh, const Transform& placement) {
    state.painted_patch = patch_of(mesh, state.painted, placement);
    state.blocked_patch = patch_of(mesh, state.blocked, placement);
}

// Makes a build from grown trees that are handed over in model space, with no growing involved, so
// they stand exactly as they were stored.
void stand(ModelSupports& state, std::span<const tree::SupportTree> grown, const SharedMesh& mesh,
           const std::shared_ptr<const core_geometry::bvh::Bvh>& bvh, const Transform& placement,
           std::span<const SupportProfile> profiles) {
    if (mesh == nullptr || bvh == nullptr) return;
    refresh_patches(state, *mesh, placement);
    // The patches have been renewed by now, but without a profile there is nothing to mesh with
    // and an existing build is left in place.
    if (profiles.empty()) return;

    const auto log = core_base::log::logger("core_supports::model");
    const auto warn_if_bad = [&log](const tree::SupportTree& t, std::string_view list, std::size_t i) {
        // A bad tree is reported but still takes its place, so indices into the build keep
        // matching the lists it came from.
        if (!tree::well_formed(t)) {
            log->warn("stored {} tree {} is not well formed; it is kept but draws nothing", list, i);
        }
    };
    const Mat4 m = placement.to_matrix();
    std::vector<tree::SupportTree> trees;
    trees.reserve(grown.size() + state.frozen.size());
    for (std::size_t i = 0; i < grown.size(); ++i) {
        warn_if_bad(grown[i], "grown", i);
        trees.push_back(to_plate(grown[i], m));
    }
    for (std::size_t i = 0; i < state.frozen.size(); ++i) {
        warn_if_bad(state.frozen[i], "frozen", i);
        trees.push_back(to_plate(state.frozen[i], m));
    }
    const column::PlacedModel placed = placed_model(state, mesh, bvh, placement);
    record(state, std::move(trees), grown.size(), placed, profiles);
}

// The grown part of the build in model space, the form that stand takes back. It is empty without
// a build or an invertible placement.
std::vector<tree::SupportTree> grown(const ModelSupports& state, const Transform& placement) {
    if (!state.built) return {};
    const Mat4 m = placement.to_matrix();
    const std::optional<Mat4> inverse = inverse_of(m);
    if (!inverse) return {};
    const Built& built = *state.built;
    const std::size_t count = std::min(built.grown_count, built.trees.size());
    std::vector<tree::SupportTree> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(to_model(built.trees[i], m, *inverse));
    return out;
}

// Counts contacts, not trees: a frozen tree with three tips counts as three, just like three loose
// points.
std::size_t support_count(const ModelSupports& state) {
    std::size_t count = state.points.size();
    for (const tree::SupportTree& t : state.frozen) count += tips_of(t);
    return count;
}

std::size_t support_count(const ModelSupports& state, std::uint16_t group) {
    std::size_t count = static_cast<std::size_t>(
        std::ranges::count_if(state.points, [group](const column::SupportPoint& p) { return p.group == group; }));
    for (const tree::SupportTree& t : state.frozen) {
        if (t.group == group) count += tips_of(t);
    }
    return count;
}

// Counts the contacts that are actually in the build, so it is 0 until one exists and leaves out
// trees that draw nothing for not being well formed.
std::size_t standing_count(const ModelSupports& state) {
    if (!state.built) return 0;
    std::size_t count = 0;
    for (const tree::SupportTree& t : state.built->trees) {
        if (tree::well_formed(t)) count += tips_of(t);
    }
    return count;
}

}  // namespace core_supports::model
