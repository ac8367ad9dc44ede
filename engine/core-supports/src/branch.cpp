/*
 * Grows contact columns into support trees, one group at a time from the thickest middle diameter
 * to the thinnest. For each group, grow() lays down tip and neck nodes in a Forest whose open
 * fronts are the lower ends still without a footing; merge() joins fronts in pairs or hangs them
 * on carriers, and harvest() cuts the remaining ones into trees with a landing. Finished trees may
 * lean towards a neighbour, then enter Carriers, the state shared between groups, so that thinner
 * groups can join them. Nodes and fronts are appended and not removed, so the indices held by the
 * grids and the queue stay valid.
 */
#include "core_supports/branch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "core_base/number.hpp"
#include "core_geometry/ray.hpp"
#include "core_supports/clear.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/region.hpp"
#include "compass.hpp"

namespace core_supports::branch {

namespace {

using column::Landing;
using tree::SupportTree;
using tree::TreeNode;

// Lengths below this count as zero.
constexpr float ZERO_LENGTH = 0.0001F;
// The smallest cell edge of a grid.
constexpr float MIN_EDGE = 0.0001F;
// A carrier whose bounding box spans more cells than this along an axis is kept
// out of the grid and tested against each query instead.
constexpr std::int64_t MAX_SPAN_CELLS = 4;
// The steepest model surface a merged or stepping trunk may stand on, and the last
// resort of the harvest.
constexpr float STAND_ANGLE = 45.0F;
constexpr float LAST_RESORT_ANGLE = 75.0F;

// The key of a float in the total order (-NaN < -inf < ... < -0 < +0 < ... < +inf < NaN).
std::int32_t total_key(float v) {
    // As integers, negative floats sort backwards, so their low 31 bits are flipped: -1
    // (0xBF800000) becomes 0xC07FFFFF and -2 (0xC0000000) becomes 0xBFFFFFFF, which puts -2 first.
    // A NaN gets a definite place too, so sorts and the heap keep a consistent order.
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits < 0 ? (bits ^ 0x7FFFFFFF) : bits;
}

float horizontal(Vec3 a, Vec3 b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The angle clamped to [1, 80] degrees, NaN to 1, in radians.
float clamped_radians(float angle_deg) {
    // The argument order handles NaN: std::min returns its first argument when the comparison
    // fails, so NaN passes through, and std::max then returns 1 for the same reason.
    const float a = std::max(1.0F, std::min(angle_deg, 80.0F));
    return a * (std::numbers::pi_v<float> / 180.0F);
}

// MIN_EDGE comes first so that a NaN edge also yields it; cell_of divides by the result, which
// therefore stays positive.
float edge_or_least(float edge) { return std::max(MIN_EDGE, edge); }

// The cell range [c - 1, c + 1] without overflow at the ends of the range.
std::pair<std::int64_t, std::int64_t> around(std::int64_t c) {
    // Both ends are inclusive, and callers loop until they equal the end instead of testing past
    // it, which would overflow at the limit.
    const std::int64_t lo = c == std::numeric_limits<std::int64_t>::min() ? c : c - 1;
    const std::int64_t hi = c == std::numeric_limits<std::int64_t>::max() ? c : c + 1;
    return {lo, hi};
}

// Whether the strut from `from` to `to` keeps out of the model with radius `radius`
// at both ends, its first `radius` of length skipped (not skipped when the radius is
// not positive or the points are closer than the zero length).
bool strut_clear(const column::PlacedModel& model, Vec3 from, Vec3 to, float radius) {
    Vec3 start = from;
    const float len = core_geometry::math::length(to - from);
    if (radius > 0.0F && len >= ZERO_LENGTH) {
        // With radius 1 and length 4 the test starts a quarter of the way along. When the radius
        // exceeds the length, t stops at 1 and just the end point is tested.
        const float t = std::min(radius / len, 1.0F);
        start = from + (to - from) * t;
    }
    return clear::clear(model, start, to, radius, radius);
}

// The count of tips is the load handed to landing_within, matching what Front::carried holds while
// a forest grows.
std::uint32_t contacts_of(const SupportTree& tree) {
    std::uint32_t n = 0;
    for (const TreeNode& node : tree.nodes) {
        if (node.point) ++n;
    }
    return n;
}

bool root_valid(const SupportTree& tree) { return tree.root < tree.nodes.size(); }

// The z a tree stands on for the bracing rule: the landing's base, lowered by the
// sink depth on the model.
float foot_for_bracing(const SupportTree& tree, const SupportProfile& profile) {
    // The same height that tall_trunks in base.cpp measures from, so a trunk leaned here is judged
    // tall by the same rule when braces are drawn.
    float foot = tree.landing.base.z;
    if (tree.landing.on_model) foot -= column::sink_of(profile);
    return foot;
}

bool bracing_on(const SupportProfile& profile) {
    return profile.bracing.enabled && profile.bracing.rise_mm > ZERO_LENGTH;
}

bool tall(const SupportTree& tree, const SupportProfile& profile) {
    if (!root_valid(tree)) return false;
    const float height = tree.nodes[tree.root].position.z - foot_for_bracing(tree, profile);
    // A NaN height compares false, so such a tree is not tall.
    return height >= profile.bracing.rise_mm + profile.bracing.start_height_mm;
}

// A single contact that stands on the model right below it: a ray from just below
// the contact must hit the model above the plate, on an upward, unblocked face, 0.2
// to 6 away.
std::optional<Landing> model_strut(const column::PlacedModel& model, Vec3 contact) {
    if (!model.mesh || !model.bvh) return std::nullopt;
    // The ray starts 0.001 below the contact so that it does not begin on the surface the contact
    // touches.
    const core_geometry::ray::Ray ray{{contact.x, contact.y, contact.z - 0.001F}, {0.0F, 0.0F, -1.0F}};
    const auto hit = core_geometry::ray::raycast_placed(*model.mesh, *model.bvh, model.placement, ray);
    if (!hit) return std::nullopt;
    // The tests here are written as negated comparisons so that a NaN height, normal or distance
    // is refused as well.
    if (!(hit->point.z > 0.0F) || !(hit->normal.z > 0.0F)) return std::nullopt;
    if (model.blocked && model.blocked->face(hit->face)) return std::nullopt;
    if (!(hit->distance >= 0.2F && hit->distance <= 6.0F)) return std::nullopt;
    return Landing{.base = hit->point, .on_model = true, .pad_offset = {0.0F, 0.0F}, .on_support = false};
}

// Harvests one open front: stands it, steps it aside, stands it on a steep surface,
// or breaks it into single struts on the model below its contacts.
void harvest(const Forest& forest, const Front& front, std::span<const std::vector<std::uint32_t>> children,
             const column::PlacedModel& model, const SupportProfile& profile, std::vector<SupportTree>& trees) {
    // The gentle angle is tried for both standing and stepping before the steep one, so a sideways
    // step onto a surface within 45 degrees wins over standing directly on a steeper one.
    for (const float angle : {STAND_ANGLE, LAST_RESORT_ANGLE}) {
        if (auto landing =
                column::landing_within(model, front.position, front.carried, profile, front.radius_mm, angle)) {
            trees.push_back(Forest::cut(forest.nodes, front.node, children, *landing));
            return;
        }
        if (auto step = escape(front, model, profile, angle)) {
            // cut() places the front's node at index 0, so linking node 0 to the appended node is
            // enough to make the step the new root. If the cut came back empty, the step is the
            // only node and index 0 is already its own.
            SupportTree tree = Forest::cut(forest.nodes, front.node, children, step->second);
            const auto root = static_cast<std::uint32_t>(tree.nodes.size());
            tree.nodes.push_back(
                TreeNode{.position = step->first, .radius_mm = front.radius_mm, .parent = {}, .point = {}});
            if (root > 0) tree.nodes[0].parent = root;
            tree.root = root;
            trees.push_back(std::move(tree));
            return;
        }
    }
    // Without leave to land on the model, a front that found no footing is dropped here with no
    // tree.
    if (!profile.land_on_model) return;
    // The landing is a placeholder: this tree is used just to list the nodes above the front. Each
    // contact among them that finds the model below becomes a one-node tree, and the others get no
    // support.
    const SupportTree subtree = Forest::cut(forest.nodes, front.node, children, Landing{});
    for (const TreeNode& node : subtree.nodes) {
        if (!node.point) continue;
        if (auto landing = model_strut(model, node.position)) {
            SupportTree tree;
            tree.nodes.push_back(
                TreeNode{.position = node.position, .radius_mm = node.radius_mm, .parent = {}, .point = node.point});
            tree.root = 0;
            tree.landing = *landing;
            trees.push_back(std::move(tree));
        }
    }
}

// Leans tall plate-standing trunks towards their nearest tall neighbour so that
// braces can tie them.
void lean(std::vector<SupportTree>& trees, std::span<const SupportTree> earlier, const column::PlacedModel& model,
          const SupportProfile& profile, std::span<const SupportProfile> profiles) {
    // Trees are changed in place, so a later tree in the loop measures its distance to the leaned
    // root of an earlier one. Each tree that fails a test is left as it was.
    const float s = slope_of(profile.branching.max_angle_deg);
    const float clearance = profile.clearance_mm;
    const float spacing = profile.bracing.max_spacing_mm;
    const float reach = profile.branching.max_merge_distance_mm / 2.0F;
    // Neighbours are judged by their own group's profile, since the earlier trees come from other
    // groups; unlike the tree being leaned, they may stand on the model.
    const auto eligible = [&](const SupportTree& other) {
        if (other.landing.on_support || !root_valid(other)) return false;
        const SupportProfile& own = column::profile_of(profiles, other.group);
        return bracing_on(own) && tall(other, own);
    };
    for (std::size_t k = 0; k < trees.size(); ++k) {
        SupportTree& tree = trees[k];
        if (tree.landing.on_model || tree.landing.on_support || !tall(tree, profile)) continue;
        const Vec3 root = tree.nodes[tree.root].position;
        std::optional<float> best;
        Vec3 target;
        const auto consider = [&](const SupportTree& other) {
            if (!eligible(other)) return;
            const Vec3 at = other.nodes[other.root].position;
            const float d = horizontal(root, at);
            // A NaN taken as the first best would stay there, because no later distance compares
            // less than it.
            if (std::isnan(d)) return;
            if (!best || d < *best) {
                best = d;
                target = at;
            }
        };
        for (std::size_t m = 0; m < trees.size(); ++m) {
            if (m != k) consider(trees[m]);
        }
        for (const SupportTree& other : earlier) consider(other);
        // A neighbour already within the bracing spacing needs no lean.
        if (!best || !(*best > spacing)) continue;
        const float d = *best;
        // The trunk moves until three quarters of the spacing is left. With spacing 20 and
        // distance 30, f is 1 - 15/30 = 0.5: the trunk moves 15 and ends 15 from its neighbour.
        const float f = 1.0F - (0.75F * spacing) / d;
        const float ox = f * (target.x - root.x);
        const float oy = f * (target.y - root.y);
        const float ell = std::sqrt(ox * ox + oy * oy);
        if (!(ell <= reach)) continue;
        // Dropping by ell / s keeps the new strut at the branching slope limit; at a slope of 0.5,
        // moving 3 sideways costs 6 of height.
        const Vec3 moved{root.x + ox, root.y + oy, root.z - ell / s};
        const float radius = tree.nodes[tree.root].radius_mm;
        const auto landing = column::landing_within(model, moved, contacts_of(tree), profile, radius, STAND_ANGLE);
        // The leaned trunk must still stand on the plate side; a landing on the model would change
        // the kind of support.
        if (!landing || landing->on_model) continue;
        if (!clear::clear(model, root, moved, clearance + radius, clearance + radius)) continue;
        // The lean costs height, so the shortened trunk is checked again: one that is no longer
        // tall enough for a brace gains nothing by moving.
        if (!(moved.z - landing->base.z >= profile.bracing.rise_mm + profile.bracing.start_height_mm)) continue;
        // The old root becomes an ordinary node whose parent is the new one, so its index must be
        // taken before the push and the parent set before root is replaced.
        const auto index = static_cast<std::uint32_t>(tree.nodes.size());
        tree.nodes.push_back(TreeNode{.position = moved, .radius_mm = radius, .parent = {}, .point = {}});
        tree.nodes[tree.root].parent = index;
        tree.root = index;
        tree.landing = *landing;
        tree.landing.on_model = false;
    }
}

// Enters a group's trees as carriers for the groups grown after it.
void register_carriers(std::span<const SupportTree> trees, const SupportProfile& profile, Carriers& carriers) {
    for (const SupportTree& tree : trees) {
        // The parent and root indices are followed below without further checks, so a tree that
        // fails this must not get through.
        if (!tree::well_formed(tree)) continue;
        const bool small =
            mesher::Style::of(tree, profile.small_pillar.enabled, profile.small_pillar.max_length_mm);
        const float cap = profile.small_pillar.diameter_mm / 2.0F;
        // A small pillar is entered with its thin radius, capped at half the small pillar
        // diameter, so that the thickness tests of joining fronts compare with that and not with
        // the node's own radius.
        const auto radius = [&](float r) { return small ? std::min(r, cap) : r; };
        for (const TreeNode& node : tree.nodes) {
            // Tips are left out so that nothing joins right at a contact, and the root has no
            // parent strut; its trunk is handled below.
            if (node.point || !node.parent) continue;
            carriers.push(Carrier{.from = node.position,
                                  .to = tree.nodes[*node.parent].position,
                                  .radius_mm = radius(node.radius_mm),
                                  .margin = 0.0F});
        }
        const TreeNode& root = tree.nodes[tree.root];
        if (small || root.point) continue;
        // The trunk's usable lower end depends on what it stands on: the joint itself on a
        // support, the sunk depth on the model, the top of the floor layer height otherwise.
        float foot = tree.landing.base.z;
        if (tree.landing.on_support) {
            // The joint itself.
        } else if (tree.landing.on_model) {
            foot -= column::sink_of(profile);
        } else {
            foot += column::floor_of(profile);
        }
        // The margin makes meeting_on refuse joints less than 0.2 above the foot. Struts between
        // nodes have no such limit.
        carriers.push(Carrier{.from = root.position,
                              .to = {tree.landing.base.x, tree.landing.base.y, foot},
                              .radius_mm = radius(root.radius_mm),
                              .margin = 0.2F});
    }
}

// Moves a small pillar on the model onto the best nearby support instead.
void pillar_onto_support(SupportTree& tree, const column::PlacedModel& model, const SupportProfile& profile,
                         const Carriers& carriers, std::vector<std::uint32_t>& near) {
    if (!mesher::Style::of(tree, profile.small_pillar.enabled, profile.small_pillar.max_length_mm)) return;
    const TreeNode& root = tree.nodes[tree.root];
    if (root.point) return;
    // The pillar's thin radius, which the tree takes over if it moves.
    const float c = std::min(profile.small_pillar.diameter_mm / 2.0F, root.radius_mm);
    const float radius = profile.clearance_mm + c;
    carriers.near(root.position.x, root.position.y, near);
    std::optional<Vec3> best;
    for (const std::uint32_t index : near) {
        const Carrier& carrier = carriers.list()[index];
        // The carrier must be at least 0.05 thicker than the pillar. This also rules out the
        // pillar's own struts, which were entered with no more than the thin radius.
        if (!(carrier.radius_mm >= c + 0.05F)) continue;
        const auto q = meeting_on(root.position, carrier, profile.branching.max_angle_deg,
                                  profile.branching.max_merge_distance_mm);
        if (!q || !strut_clear(model, root.position, *q, radius)) continue;
        // The highest meeting point wins, which keeps the pillar short. On equal heights the later
        // carrier wins, so the result depends on near() returning ascending indices.
        if (!best || total_key(q->z) >= total_key(best->z)) best = q;
    }
    if (!best) return;
    for (TreeNode& node : tree.nodes) node.radius_mm = c;
    // A joint on a support carries both flags, as in Forest::merge. Code that asks what a tree
    // stands on must therefore test on_support before on_model.
    tree.landing = Landing{.base = *best, .on_model = true, .pad_offset = {0.0F, 0.0F}, .on_support = true};
}

}  // namespace

// Rounding down, not towards zero, keeps cells equally wide across the origin: with edge 10, x = 3
// falls in cell 0 and x = -3 in cell -1.
Cell cell_of(float x, float y, float edge) {
    return {core_base::number::floor_to<std::int64_t>(x / edge), core_base::number::floor_to<std::int64_t>(y / edge)};
}

float slope_of(float max_angle_deg) { return std::min(std::tan(clamped_radians(max_angle_deg)), 1.0F); }

// ---- Carriers ----

Carriers::Carriers(float edge_mm) : edge_(edge_or_least(edge_mm)) {}

// One grid serves all groups, so its edge is the largest merge distance. meeting_on accepts joints
// up to half that distance away, which the block of cells searched by near() covers. A NaN
// distance leaves the edge unchanged.
Carriers Carriers::for_profiles(std::span<const SupportProfile> profiles) {
    float edge = MIN_EDGE;
    for (const SupportProfile& profile : profiles) edge = std::max(edge, profile.branching.max_merge_distance_mm);
    return Carriers(edge);
}

void Carriers::push(const Carrier& carrier) {
    // Carriers that drop less than 0.2, run upwards or have a NaN height are not stored, so
    // indices count accepted carriers and not calls.
    if (!(carrier.from.z - carrier.to.z >= 0.2F)) return;
    const auto index = static_cast<std::uint32_t>(list_.size());
    list_.push_back(carrier);
    Cell lo = cell_of(std::min(carrier.from.x, carrier.to.x), std::min(carrier.from.y, carrier.to.y), edge_);
    Cell hi = cell_of(std::max(carrier.from.x, carrier.to.x), std::max(carrier.from.y, carrier.to.y), edge_);
    // The loops below stop on equality and the spans are unsigned, so both need lo at or below hi.
    if (lo.first > hi.first) std::swap(lo.first, hi.first);
    if (lo.second > hi.second) std::swap(lo.second, hi.second);
    // Spans as unsigned differences: hi - lo may not fit a signed integer.
    const auto span_x = static_cast<std::uint64_t>(hi.first) - static_cast<std::uint64_t>(lo.first);
    const auto span_y = static_cast<std::uint64_t>(hi.second) - static_cast<std::uint64_t>(lo.second);
    // A difference of 3 covers four cells and goes into the grid; 4 covers five and goes to the
    // wide list. A carrier thus fills at most 16 cells, however long it is.
    if (span_x >= static_cast<std::uint64_t>(MAX_SPAN_CELLS) || span_y >= static_cast<std::uint64_t>(MAX_SPAN_CELLS)) {
        wide_.push_back(Span{lo.first, lo.second, hi.first, hi.second, index});
        return;
    }
    // The end test sits inside the loop because x <= hi would not end if hi were the largest
    // 64-bit value.
    for (std::int64_t x = lo.first;; ++x) {
        for (std::int64_t y = lo.second;; ++y) {
            cells_[{x, y}].push_back(index);
            if (y == hi.second) break;
        }
        if (x == hi.first) break;
    }
}

std::vector<std::uint32_t> Carriers::near(float x, float y) const {
    std::vector<std::uint32_t> out;
    near(x, y, out);
    return out;
}

void Carriers::near(float x, float y, std::vector<std::uint32_t>& out) const {
    // Collects candidates from the query's cell and its neighbours. This is a coarse filter by
    // bounding box, so callers still have to measure the distance.
    out.clear();
    const Cell c = cell_of(x, y, edge_);
    const auto [x0, x1] = around(c.first);
    const auto [y0, y1] = around(c.second);
    if (!cells_.empty()) {
        for (std::int64_t cx = x0;; ++cx) {
            for (std::int64_t cy = y0;; ++cy) {
                if (const auto it = cells_.find({cx, cy}); it != cells_.end()) {
                    out.insert(out.end(), it->second.begin(), it->second.end());
                }
                if (cy == y1) break;
            }
            if (cx == x1) break;
        }
    }
    for (const Span& span : wide_) {
        // Two ranges overlap when each starts no later than the other ends; this tests the wide
        // box against the searched block on both axes.
        if (span.x0 <= x1 && span.x1 >= x0 && span.y0 <= y1 && span.y1 >= y0) out.push_back(span.index);
    }
    // A carrier is listed in each cell its box covers, so it can turn up several times. Sorting
    // brings the copies together for unique and fixes the order callers see.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// ---- Queue ----

bool Queue::before(const Candidate& a, const Candidate& b) {
    // The highest point pops first, and the indices, kind and carrier settle ties. Candidates that
    // differ in none of these are interchangeable, so the pop order does not depend on the push
    // order.
    const std::int32_t za = total_key(a.point.z);
    const std::int32_t zb = total_key(b.point.z);
    if (za != zb) return za > zb;
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    if (a.kind != b.kind) return a.kind == Candidate::Kind::Merge;
    return a.carrier < b.carrier;
}

namespace {
// The heap keeps the candidate that pops first on top.
bool pops_later(const Candidate& a, const Candidate& b) { return Queue::before(b, a); }
}  // namespace

void Queue::push(const Candidate& candidate) {
    heap_.push_back(candidate);
    // The standard heap keeps the greatest element on top, so the comparison is reversed to bring
    // the first candidate there.
    std::push_heap(heap_.begin(), heap_.end(), pops_later);
}

std::optional<Candidate> Queue::pop() {
    if (heap_.empty()) return std::nullopt;
    // pop_heap moves the top to the back, where it can be copied and removed. The empty result
    // above is what ends the loop in merge().
    std::pop_heap(heap_.begin(), heap_.end(), pops_later);
    Candidate next = heap_.back();
    heap_.pop_back();
    return next;
}

// ---- Forest ----

Forest::Forest(float max_merge_distance_mm, const Carriers& carriers)
    : carriers_(&carriers), edge_(edge_or_least(max_merge_distance_mm)) {}

// Fronts are closed through their open flag and stay in the list and the grid, so a front's index
// identifies it for the forest's whole life. The push may move the list, so references into it
// must not be held across this call.
std::uint32_t Forest::push_front(const Front& front) {
    const auto index = static_cast<std::uint32_t>(fronts.size());
    fronts.push_back(front);
    cells_[cell_of(front.position.x, front.position.y, edge_)].push_back(index);
    return index;
}

std::vector<std::uint32_t> Forest::neighbours(std::uint32_t front) const {
    std::vector<std::uint32_t> out;
    neighbours(front, out);
    return out;
}

void Forest::neighbours(std::uint32_t front, std::vector<std::uint32_t>& out) const {
    // The cell edge is the merge distance, so a front within that distance lies in the searched
    // block. The result contains the front itself and closed fronts; callers filter both out.
    out.clear();
    if (front >= fronts.size()) return;
    const Vec3 p = fronts[front].position;
    const Cell c = cell_of(p.x, p.y, edge_);
    const auto [x0, x1] = around(c.first);
    const auto [y0, y1] = around(c.second);
    for (std::int64_t cx = x0;; ++cx) {
        for (std::int64_t cy = y0;; ++cy) {
            if (const auto it = cells_.find({cx, cy}); it != cells_.end()) {
                out.insert(out.end(), it->second.begin(), it->second.end());
            }
            if (cy == y1) break;
        }
        if (cx == x1) break;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

void Forest::offer(std::span<const Front> fronts, Queue& queue, std::uint32_t i, std::uint32_t j,
                   float max_angle_deg, float max_merge_distance_mm) {
    if (i >= fronts.size() || j >= fronts.size() || i == j) return;
    const Vec3 pi = fronts[i].position;
    const Vec3 pj = fronts[j].position;
    const float dx = pj.x - pi.x;
    const float dy = pj.y - pi.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    // Also refuses a NaN distance.
    if (!(d <= max_merge_distance_mm)) return;
    Vec3 q;
    if (d < ZERO_LENGTH) {
        q = {pi.x, pi.y, std::min(pi.z, pj.z)};
    } else {
        const float t = std::tan(clamped_radians(max_angle_deg));
        // Finds where struts descending from both fronts at the limit angle meet. With t = 1,
        // heights 10 and 8 and d = 6, e is (2 + 6) / 2 = 4: one strut drops 4, the other 2, and
        // both arrive at height 6.
        float e = ((pi.z - pj.z) * t + d) / 2.0F;
        // When one front lies so far below that the other's strut reaches it first, e leaves the
        // range and is pinned to the lower front's end.
        e = std::min(std::max(e, 0.0F), d);
        const float z = std::min(pj.z - (d - e) / t, pi.z - e / t);
        const float along = e / d;
        q = {pi.x + dx * along, pi.y + dy * along, z};
    }
    if (!finite(q)) return;
    // A joint on top of one of its fronts would give a strut of no length. This drops pairs where
    // one front lies within the other's reach, including two fronts on one vertical line.
    if (core_geometry::math::length(q - pi) < ZERO_LENGTH || core_geometry::math::length(q - pj) < ZERO_LENGTH) {
        return;
    }
    // The smaller index goes first so that a pair sorts the same way whichever front offered it.
    // Clearance is not tested here; merge() does that when the candidate pops.
    queue.push(Candidate{.kind = Candidate::Kind::Merge, .first = std::min(i, j), .second = std::max(i, j),
                         .carrier = 0, .point = q});
}

void Forest::offer_carriers(Queue& queue, std::uint32_t front, float max_angle_deg,
                            float max_merge_distance_mm) const {
    if (front >= fronts.size() || !fronts[front].open) return;
    const Front& f = fronts[front];
    std::vector<std::uint32_t> near;
    carriers_->near(f.position.x, f.position.y, near);
    for (const std::uint32_t index : near) {
        const Carrier& carrier = carriers_->list()[index];
        // A front may hang just on a carrier at least 0.05 thicker than itself.
        if (!(carrier.radius_mm >= f.radius_mm + 0.05F)) continue;
        if (const auto q = meeting_on(f.position, carrier, max_angle_deg, max_merge_distance_mm)) {
            // A joint has one front, so both index fields name it, and its tie order against
            // merges stays defined.
            queue.push(Candidate{.kind = Candidate::Kind::Joint, .first = front, .second = front,
                                 .carrier = index, .point = *q});
        }
    }
}

void Forest::merge(const column::PlacedModel& model, const SupportProfile& profile) {
    const float angle = profile.branching.max_angle_deg;
    const float distance = profile.branching.max_merge_distance_mm;
    const float clearance = profile.clearance_mm;
    // The queue is local and rebuilt from the open fronts, so the method can run again after
    // fronts have been moved, as grow() does.
    Queue queue;
    std::vector<std::uint32_t> near;
    for (std::uint32_t i = 0; i < fronts.size(); ++i) {
        if (!fronts[i].open) continue;
        neighbours(i, near);
        for (const std::uint32_t j : near) {
            // The neighbours come in ascending order, so stopping at i offers each pair once, from
            // its higher index.
            if (j >= i) break;
            if (fronts[j].open) offer(fronts, queue, i, j, angle, distance);
        }
        offer_carriers(queue, i, angle, distance);
    }
    while (const auto candidate = queue.pop()) {
        const Vec3 q = candidate->point;
        if (candidate->kind == Candidate::Kind::Joint) {
            Front& f = fronts[candidate->first];
            // Entries are not taken out of the queue when a front closes, so stale ones are
            // recognised here and skipped.
            if (!f.open) continue;
            const float r = f.radius_mm + clearance;
            if (!clear::clear(model, f.position, q, r, r)) continue;
            f.open = false;
            // The front is only recorded here; grow() cuts its tree once the node list is final.
            joined.emplace_back(candidate->first,
                                Landing{.base = q, .on_model = true, .pad_offset = {0.0F, 0.0F}, .on_support = true});
            continue;
        }
        // Copies, because push_front below may reallocate the list.
        const Front a = fronts[candidate->first];
        const Front b = fronts[candidate->second];
        if (!a.open || !b.open) continue;
        const float larger = std::max(a.radius_mm, b.radius_mm);
        // Each strut is tested from its own front's radius to the larger one the joint will have,
        // widened by the clearance.
        if (!clear::clear(model, a.position, q, a.radius_mm + clearance, larger + clearance)) continue;
        if (!clear::clear(model, b.position, q, b.radius_mm + clearance, larger + clearance)) continue;
        const auto node = static_cast<std::uint32_t>(nodes.size());
        // The joint is built before anything is stored, with the index its node is about to get,
        // so that a refusal below leaves the forest untouched.
        const Front joint{.carried = a.carried + b.carried, .node = node, .position = q, .radius_mm = larger,
                          .open = true};
        // A merge is accepted if the joint can stand or step aside to a place where it can.
        // Otherwise both fronts stay open and may still use other candidates.
        if (!column::landing_within(model, q, joint.carried, profile, larger, STAND_ANGLE) &&
            !escape(joint, model, profile, STAND_ANGLE)) {
            continue;
        }
        nodes.push_back(TreeNode{.position = q, .radius_mm = larger, .parent = {}, .point = {}});
        if (a.node < node) nodes[a.node].parent = node;
        if (b.node < node) nodes[b.node].parent = node;
        fronts[candidate->first].open = false;
        fronts[candidate->second].open = false;
        // The joint is a front like any other and is offered to its surroundings at once, so the
        // queue grows while it is drained. It still ends, since each merge closes two fronts and
        // opens one.
        const std::uint32_t added = push_front(joint);
        neighbours(added, near);
        for (const std::uint32_t j : near) {
            if (j != added && fronts[j].open) offer(fronts, queue, added, j, angle, distance);
        }
        offer_carriers(queue, added, angle, distance);
    }
}

std::vector<std::vector<std::uint32_t>> Forest::children_of(std::span<const TreeNode> nodes) {
    // Inverts the parent links, with children in ascending order. The lists describe the nodes at
    // the time of the call, so they have to be built after the last merge or step.
    std::vector<std::vector<std::uint32_t>> children(nodes.size());
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        const auto& parent = nodes[i].parent;
        if (parent && *parent < nodes.size()) children[*parent].push_back(i);
    }
    return children;
}

SupportTree Forest::cut(std::span<const TreeNode> nodes, std::uint32_t node,
                        std::span<const std::vector<std::uint32_t>> children, const Landing& landing) {
    SupportTree tree;
    tree.landing = landing;
    tree.root = 0;
    // An unknown node gives a tree without nodes, which well_formed refuses.
    if (node >= nodes.size()) return tree;
    constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    // (forest index, new index of the parent) in breadth-first order; a child's new
    // parent is the position of the node that listed it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    // For node 7 with children 2 and 4, where 4 has child 1, the order becomes (7, NONE), (2, 0),
    // (4, 0), (1, 2). The front's node thus lands at index 0 and parents precede their children.
    order.emplace_back(node, NONE);
    // The list grows during the walk, so it is read by index; an iterator could be left dangling.
    for (std::uint32_t k = 0; k < order.size(); ++k) {
        const std::uint32_t at = order[k].first;
        if (at >= children.size()) continue;
        for (const std::uint32_t child : children[at]) {
            // The size limit ends the walk even if the child lists contain a loop.
            if (child >= nodes.size() || order.size() >= nodes.size()) continue;
            order.emplace_back(child, k);
        }
    }
    tree.nodes.reserve(order.size());
    for (const auto& [at, parent] : order) {
        TreeNode copy = nodes[at];
        copy.parent = parent == NONE ? std::nullopt : std::optional<std::uint32_t>(parent);
        tree.nodes.push_back(copy);
    }
    return tree;
}

// ---- meeting_on, escape ----

std::optional<Vec3> meeting_on(Vec3 point, const Carrier& carrier, float max_angle_deg, float max_merge_mm) {
    const float s = slope_of(max_angle_deg);
    const Vec3 a = carrier.from;
    const Vec3 b = carrier.to;
    // Whether a strut from the point can reach q without exceeding the slope, that is, whether q
    // lies in the cone below the point.
    const auto inside = [&](Vec3 q) { return horizontal(point, q) <= (point.z - q.z) * s; };
    // The search below needs a lower end inside the cone to start from.
    if (!inside(b)) return std::nullopt;
    float t = 0.0F;
    if (!inside(a)) {
        float lo = 0.0F;
        float hi = 1.0F;
        // Halves the stretch between a point outside the cone and one inside. Sixteen steps narrow
        // it to 1/65536 of the carrier, and hi is taken because it is the end that was tested as
        // inside, near the highest reachable point.
        for (int step = 0; step < 16; ++step) {
            const float mid = (lo + hi) / 2.0F;
            if (inside(a + (b - a) * mid)) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        t = hi;
    }
    const Vec3 q = a + (b - a) * t;
    const float h = horizontal(point, q);
    // The remaining tests want a strut of at least 0.2, at most half the merge distance sideways,
    // within the slope up to rounding, and a joint far enough above the carrier's foot.
    if (!(core_geometry::math::length(point - q) >= 0.2F)) return std::nullopt;
    if (!(h <= max_merge_mm / 2.0F)) return std::nullopt;
    if (!(point.z - q.z >= h / s - ZERO_LENGTH)) return std::nullopt;
    if (!(q.z - b.z >= carrier.margin)) return std::nullopt;
    return q;
}

std::optional<std::pair<Vec3, column::Landing>> escape(const Front& front, const column::PlacedModel& model,
                                                       const SupportProfile& profile, float angle_deg) {
    const float s = slope_of(profile.branching.max_angle_deg);
    const Vec3 f = front.position;
    // The farthest sideways step that still ends 0.2 above the floor: from height 10 with floor 0
    // and slope 0.5 it is 9.8 * 0.5 = 4.9, which uses up 9.8 of height.
    const float reach = ((f.z - column::floor_of(profile)) - 0.2F) * s;
    // std::min keeps the reach when the merge distance is NaN.
    const float rho = std::min(reach, profile.branching.max_merge_distance_mm);
    // Fails for a front too low to step, and for a NaN reach.
    if (!(rho > ZERO_LENGTH)) return std::nullopt;
    const float radius = profile.clearance_mm + front.radius_mm;
    // Short steps are tried first and the first that is clear and can stand is returned, so the
    // front loses no more height than needed among the distances tried.
    const std::array<float, 3> distances = {rho / 3.0F, 2.0F * rho / 3.0F, rho};
    for (const float distance : distances) {
        for (const auto& [cx, cy] : compass::EIGHT) {
            // The strut runs at the slope limit, so a longer step ends lower.
            const Vec3 candidate{f.x + distance * cx, f.y + distance * cy, f.z - distance / s};
            if (!strut_clear(model, f, candidate, radius)) continue;
            if (auto landing =
                    column::landing_within(model, candidate, front.carried, profile, front.radius_mm, angle_deg)) {
                return std::pair{candidate, *landing};
            }
        }
    }
    return std::nullopt;
}

// ---- grow ----

std::vector<SupportTree> grow(std::span<const column::Column> columns, const column::PlacedModel& model,
                              std::span<const SupportProfile> profiles) {
    std::vector<SupportTree> result;
    if (columns.empty() || profiles.empty()) return result;

    // Column indices by group (stable), and the groups present, thickest profile first.
    std::vector<std::uint32_t> by_group(columns.size());
    for (std::uint32_t i = 0; i < by_group.size(); ++i) by_group[i] = i;
    // A stable sort keeps the columns of a group in their given order, which sets the front
    // indices and through them the ties in the queue.
    std::stable_sort(by_group.begin(), by_group.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return columns[a].group < columns[b].group; });
    // A half-open range of by_group that holds one group.
    struct Run {
        std::uint16_t group;
        std::size_t begin, end;
        float radius;
    };
    std::vector<Run> runs;
    for (std::size_t k = 0; k < by_group.size();) {
        const std::uint16_t group = columns[by_group[k]].group;
        std::size_t end = k;
        while (end < by_group.size() && columns[by_group[end]].group == group) ++end;
        runs.push_back(Run{group, k, end, column::profile_of(profiles, group).middle.diameter_mm / 2.0F});
        k = end;
    }
    // Carriers must be thicker than what hangs on them, so thick groups have to be finished and
    // entered first. Groups of equal radius stay in ascending order.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return total_key(a.radius) > total_key(b.radius); });

    // Each forest keeps a pointer to this object, so it must outlive them. It is filled between
    // forests, so merge() never joins a front to a tree of its own group.
    Carriers carriers = Carriers::for_profiles(profiles);
    for (const Run& run : runs) {
        const SupportProfile& profile = column::profile_of(profiles, run.group);
        const float r0 = profile.middle.diameter_mm / 2.0F;
        Forest forest(profile.branching.max_merge_distance_mm, carriers);
        forest.nodes.reserve(2 * (run.end - run.begin));
        forest.fronts.reserve(run.end - run.begin);
        for (std::size_t k = run.begin; k < run.end; ++k) {
            const column::Column& col = columns[by_group[k]];
            const auto tip = static_cast<std::uint32_t>(forest.nodes.size());
            // The tip names the neck before it exists, so the neck must be the very next node
            // pushed. The forest grows from the neck; the contact stays a leaf.
            forest.nodes.push_back(TreeNode{.position = col.contact, .radius_mm = r0, .parent = tip + 1, .point = col.point});
            forest.nodes.push_back(TreeNode{.position = col.neck, .radius_mm = r0, .parent = {}, .point = {}});
            forest.push_front(Front{.carried = 1, .node = tip + 1, .position = col.neck, .radius_mm = r0, .open = true});
        }

        if (profile.branching.enabled) {
            forest.merge(model, profile);
            bool stepped = false;
            // The count is fixed beforehand because stepping appends fronts, and those just moved
            // must not be visited in this pass.
            const std::size_t count = forest.fronts.size();
            for (std::size_t i = 0; i < count; ++i) {
                // A copy, since push_front at the end of the step may reallocate the list.
                const Front f = forest.fronts[i];
                if (!f.open) continue;
                if (column::landing_within(model, f.position, f.carried, profile, f.radius_mm, STAND_ANGLE)) continue;
                const auto step = escape(f, model, profile, STAND_ANGLE);
                if (!step) continue;
                const auto node = static_cast<std::uint32_t>(forest.nodes.size());
                forest.nodes.push_back(
                    TreeNode{.position = step->first, .radius_mm = f.radius_mm, .parent = {}, .point = {}});
                // The step replaces the front: the old one is closed and a new one opened at the
                // lower point with the same load and radius.
                forest.nodes[f.node].parent = node;
                forest.fronts[i].open = false;
                forest.push_front(Front{.carried = f.carried, .node = node, .position = step->first,
                                        .radius_mm = f.radius_mm, .open = true});
                stepped = true;
            }
            // Moved fronts may now be within reach of others or of a carrier, so merging gets a
            // second pass.
            if (stepped) forest.merge(model, profile);
        }

        // The node list is final from here on, which harvest() and cut() rely on when they follow
        // these lists.
        const auto children = Forest::children_of(forest.nodes);
        std::vector<SupportTree> trees;
        for (const Front& front : forest.fronts) {
            if (front.open) harvest(forest, front, children, model, profile, trees);
        }
        // Fronts hung on carriers are closed and so were passed over by the harvest; their trees
        // are cut with the joint as landing.
        for (const auto& [front, landing] : forest.joined) {
            trees.push_back(Forest::cut(forest.nodes, forest.fronts[front].node, children, landing));
        }
        for (SupportTree& tree : trees) tree.group = run.group;

        // Leaning comes before the trees are entered as carriers, so that thinner groups join the
        // trunk where it finally stands. At this point result holds just the groups grown earlier.
        if (profile.branching.enabled && bracing_on(profile)) lean(trees, result, model, profile, profiles);

        register_carriers(trees, profile, carriers);
        for (SupportTree& tree : trees) result.push_back(std::move(tree));
    }

    // Pillars move after all groups are in, so thinner groups' trees count as carriers too. Small
    // trees were entered without their trunk, so a changed landing leaves the stored carriers
    // true.
    std::vector<std::uint32_t> near;
    for (SupportTree& tree : result) {
        const SupportProfile& profile = column::profile_of(profiles, tree.group);
        if (profile.branching.enabled) pillar_onto_support(tree, model, profile, carriers, near);
    }

    // Growth ran by thickness, so the trees are put back in group order, keeping their order
    // within a group. The order matters later: braces() in base.cpp takes a pair's profile from
    // the earlier tree.
    std::stable_sort(result.begin(), result.end(),
                     [](const SupportTree& a, const SupportTree& b) { return a.group < b.group; });
    return result;
}

}  // namespace core_supports::branch
