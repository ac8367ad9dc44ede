#pragma once
// Growing support trees: the columns of one model become the trees that are meshed
// and printed. Nearby columns of a group merge into shared trunks, highest meeting
// point first; columns that cannot stand where they are step aside; trees of thinner
// groups may join the struts and trunks of thicker groups grown before them (the
// carriers); tall trunks on the plate lean towards each other so that braces can tie
// them; a single short pillar on the model may move onto a neighbouring support.
//
// The working records below (fronts, carriers, the forest of one group) are public so
// that the editing and preview code can drive the same steps. Every neighbour search
// goes through a grid of square cells, cell (floor(x / edge), floor(y / edge)) with
// both taken to 64-bit integers with saturation (a NaN coordinate goes to cell 0), and
// looks at the 3 x 3 cells around a point only. No result depends on the hashing of
// the grids: queries answer sorted indices and the merge queue has a total order.
//
// Slope: where a strut may lean, the angle a = `branching.max_angle_deg` clamped to
// [1, 80] degrees (a NaN angle counts as 1) gives s = min(tan a, 1), so a strut moves
// horizontally at most s times its drop and never leans more than 45 degrees from
// vertical. The meeting point of two merging fronts uses tan a without the cap at 1.
//
// Everything here runs on the calling thread, only reads the model and the profiles,
// and keeps no state between calls: growth may run for several models at once.
// Profile values are not trusted: a NaN, infinite, zero or negative setting never
// makes a loop unbounded.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"
#include "core_supports/column.hpp"
#include "core_supports/tree.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::branch {

using core_geometry::math::Vec3;
using printer_profiles::support::SupportProfile;

// One open end of the forest that still has to reach the ground: the number of
// contacts hanging from it, the index of its forest node, its position and radius,
// and whether it is still open (false once it merged, joined a carrier or stepped
// aside).
struct Front {
    std::uint32_t carried = 1;
    std::uint32_t node = 0;
    Vec3 position;
    float radius_mm = 0.0F;
    bool open = true;

    friend bool operator==(const Front&, const Front&) = default;
};

// A segment of an already grown support that others may join: `from` the upper end,
// `to` the lower end; a joint must lie at least `margin` above `to`.
struct Carrier {
    Vec3 from;
    Vec3 to;
    float radius_mm = 0.0F;
    float margin = 0.0F;

    friend bool operator==(const Carrier&, const Carrier&) = default;
};

// The grid cell of a horizontal position: floor(x / edge), floor(y / edge), each
// saturated to 64 bits, NaN to 0.
using Cell = std::pair<std::int64_t, std::int64_t>;
[[nodiscard]] Cell cell_of(float x, float y, float edge);

// The slope s of a strut for an angle in degrees (see the module comment).
[[nodiscard]] float slope_of(float max_angle_deg);

// All carriers of one `grow` call, shared by every group, with a grid of square cells
// that maps a cell to the carriers whose horizontal bounding box touches it.
class Carriers {
public:
    // `edge_mm` is the cell edge; below 0.0001 or NaN it is 0.0001.
    explicit Carriers(float edge_mm);
    // The cell edge of a growth: the largest `branching.max_merge_distance_mm` of
    // the profiles (NaN values ignored), at least 0.0001.
    [[nodiscard]] static Carriers for_profiles(std::span<const SupportProfile> profiles);

    // Ignores a segment that drops less than 0.2 (from.z - to.z < 0.2, or NaN);
    // otherwise stores it and enters it in every cell its horizontal bounding box
    // covers. A segment that covers more than a handful of cells is kept aside and
    // tested against each query's cells instead, so a long segment over tiny cells
    // costs no memory per cell; queries answer the same either way.
    void push(const Carrier& carrier);

    // The sorted indices, without repeats, of the carriers entered in the 3 x 3 cells
    // around (x, y). The second form writes them into `out` (cleared first).
    [[nodiscard]] std::vector<std::uint32_t> near(float x, float y) const;
    void near(float x, float y, std::vector<std::uint32_t>& out) const;

    [[nodiscard]] const std::vector<Carrier>& list() const { return list_; }
    [[nodiscard]] float edge() const { return edge_; }

private:
    struct Span {
        std::int64_t x0, y0, x1, y1;
        std::uint32_t index;
    };

    float edge_;
    std::vector<Carrier> list_;
    core_geometry::hash::FastMap<Cell, std::vector<std::uint32_t>> cells_;
    std::vector<Span> wide_;
};

// A candidate of the merge queue: two open fronts meeting at `point` (`first` <
// `second`), or a front joining carrier `carrier` at `point` (`first` == `second`).
struct Candidate {
    enum class Kind : std::uint8_t { Merge, Joint };

    Kind kind = Kind::Merge;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t carrier = 0;
    Vec3 point;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The merge queue. It pops the highest `point.z` first in the total order of floats,
// ties by the smaller `first`, then the smaller `second`, then merges before joints,
// then the smaller carrier index: a total order, so equal inputs pop equally.
class Queue {
public:
    void push(const Candidate& candidate);
    // The next candidate, or none when the queue is empty.
    [[nodiscard]] std::optional<Candidate> pop();
    [[nodiscard]] bool empty() const { return heap_.empty(); }
    [[nodiscard]] std::size_t size() const { return heap_.size(); }

    // True when `a` pops before `b`.
    [[nodiscard]] static bool before(const Candidate& a, const Candidate& b);

private:
    std::vector<Candidate> heap_;
};

// One group's working forest: its nodes, its fronts with their grid (cell edge the
// group's merge distance, at least 0.0001), the fronts that joined a carrier with the
// landing recorded then, and the carriers of the whole growth (only read; they must
// outlive the forest). Fronts are appended only through `push_front`, which keeps the
// grid in step; their other fields may be changed in place, but not their positions.
class Forest {
public:
    // `max_merge_distance_mm` sets the cell edge (below 0.0001 or NaN: 0.0001).
    Forest(float max_merge_distance_mm, const Carriers& carriers);

    std::vector<tree::TreeNode> nodes;
    std::vector<Front> fronts;
    // (front index, landing on the carrier) in the order the joints were made.
    std::vector<std::pair<std::uint32_t, column::Landing>> joined;

    [[nodiscard]] const Carriers& carriers() const { return *carriers_; }
    [[nodiscard]] float edge() const { return edge_; }

    // Appends the front, enters it in the cell of its position and returns its index.
    std::uint32_t push_front(const Front& front);

    // The indices of the fronts in the 3 x 3 cells around front `front` (itself
    // included), ascending, without repeats. An index past the fronts gives none.
    [[nodiscard]] std::vector<std::uint32_t> neighbours(std::uint32_t front) const;
    void neighbours(std::uint32_t front, std::vector<std::uint32_t>& out) const;

    // Queues the merge of fronts i and j unless they lie more than
    // `max_merge_distance_mm` apart horizontally (a NaN distance merges nothing).
    // With T = tan of the angle clamped to [1, 80] degrees and d the horizontal
    // distance, the meeting point lies on the line from i to j at
    // E = ((z_i - z_j) T + d) / 2, clamped to [0, d], from i, at height
    // min(z_j - (d - E) / T, z_i - E / T); for d < 0.0001 it lies at i with the lower
    // of the two heights. Nothing is queued when the point lies within 0.0001 of
    // either front or is not finite. Whether the fronts are open is not looked at.
    static void offer(std::span<const Front> fronts, Queue& queue, std::uint32_t i, std::uint32_t j,
                      float max_angle_deg, float max_merge_distance_mm);

    // For an open front, queues a joint with every carrier near its position whose
    // radius is at least the front's radius + 0.05 and on which `meeting_on` finds a
    // meeting point.
    void offer_carriers(Queue& queue, std::uint32_t front, float max_angle_deg, float max_merge_distance_mm) const;

    // Offers every open front to its open neighbours of lower index and to the
    // carriers, then applies candidates highest meeting point first:
    //  - a joint when its front is still open and the cylinder from the front to the
    //    joint (radius front radius + `clearance_mm`) is clear: the front closes and
    //    is recorded in `joined` with the landing (joint, on the model, no pad
    //    offset, on a support);
    //  - a merge of two open fronts when the cylinders from each front to the
    //    meeting point (own radius + clearance at the front, the larger radius +
    //    clearance at the point) are clear and the merged trunk (summed carried
    //    count, larger radius) can stand there (`landing_within` at 45 degrees) or
    //    step aside (`escape` at 45 degrees): a node of the larger radius at the
    //    point becomes the parent of both fronts' nodes, both close, and a new open
    //    front there is pushed and offered to its neighbours and the carriers.
    // Each merge closes one more front than it opens, so the loop ends.
    void merge(const column::PlacedModel& model, const SupportProfile& profile);

    // The children of every node, each list in ascending node index.
    [[nodiscard]] static std::vector<std::vector<std::uint32_t>> children_of(std::span<const tree::TreeNode> nodes);

    // The tree of the subtree under `node`: nodes listed breadth-first from it
    // (children in list order) and renumbered, a parent outside the subtree becoming
    // none, root 0, the given landing, group 0 (the caller stamps the group). Child
    // indices past the node list are skipped and no more nodes than the forest holds
    // are listed; a `node` past the list gives a tree without nodes.
    [[nodiscard]] static tree::SupportTree cut(std::span<const tree::TreeNode> nodes, std::uint32_t node,
                                               std::span<const std::vector<std::uint32_t>> children,
                                               const column::Landing& landing);

private:
    const Carriers* carriers_;
    float edge_;
    core_geometry::hash::FastMap<Cell, std::vector<std::uint32_t>> cells_;
};

// The trees of one model's columns, ordered by group (harvest order inside a group).
// `columns` as `column::columns` returned them for the same model and profiles;
// `profiles` indexed by group, a group at or past the end using the first profile
// (such a group still grows as a group of its own). Groups grow in the order of
// their profiles' `middle.diameter_mm`, thickest first (stable), so thinner groups
// can join the supports of thicker ones. Contacts that cannot be supported get no
// tree; no columns give no trees. `profiles` must not be empty when there are
// columns. Serial on the calling thread.
[[nodiscard]] std::vector<tree::SupportTree> grow(std::span<const column::Column> columns,
                                                  const column::PlacedModel& model,
                                                  std::span<const SupportProfile> profiles);

// Where a strut leaving `point` downward can join `carrier` (from its upper end A to
// its lower end B): the highest point q of the segment inside the cone below the
// point (horizontal distance at most the drop times the slope), found by 16 bisection
// steps, provided B lies in the cone, |point - q| >= 0.2, q lies at most
// `max_merge_mm` / 2 from the point horizontally, the drop to q is at least its
// horizontal distance / slope - 0.0001 and q lies at least the carrier's margin above
// B. Otherwise none.
[[nodiscard]] std::optional<Vec3> meeting_on(Vec3 point, const Carrier& carrier, float max_angle_deg,
                                             float max_merge_mm);

// A place beside and below a front from which it can stand, with its landing. The
// reach is min((z - floor - 0.2) s, `max_merge_distance_mm`) (a NaN merge distance
// is ignored; none when the reach is at most 0.0001); candidates lie at a third, two
// thirds and all of the reach, in eight directions 45 degrees apart counter-clockwise
// from +x, each the distance / s lower. The first whose strut from the front (radius
// `clearance_mm` + the front's radius, its first that much of length skipped) is
// clear and under which `landing_within` (carried count, front radius, `angle_deg`)
// finds a landing is the answer.
[[nodiscard]] std::optional<std::pair<Vec3, column::Landing>> escape(const Front& front,
                                                                     const column::PlacedModel& model,
                                                                     const SupportProfile& profile, float angle_deg);

}  // namespace core_supports::branch
