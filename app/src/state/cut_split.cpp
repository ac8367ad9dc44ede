/*
 * Replaces the last selected model by the pieces of a plane cut or by its separate bodies. Both
 * actions first bake the model's transform into a world-space mesh, work out the pieces, and only
 * then remove the model and hand each piece to `place`, so an early return leaves the scene
 * unchanged. A cut that keeps both halves can also join them with pins: the pin solids go into the
 * lower half before it is placed, and the matching sockets are drilled into the upper half
 * afterwards, because drilling needs the index of the placed object.
 */
#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core_geometry/pins.hpp"
#include "core_geometry/split.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/winding.hpp"
#include "quorvel_app/cut.hpp"
#include "quorvel_app/text.hpp"

namespace quorvel_app::cut {

namespace {

namespace cg = core_geometry;
using core_engine::project::Axis;
using core_engine::project::Keep;
using cg::math::Vec3;
using cg::mesh::Mesh;

int axis_index(Axis axis) { return axis == Axis::X ? 0 : (axis == Axis::Y ? 1 : 2); }

const char* axis_letter(Axis axis) { return axis == Axis::X ? "X" : (axis == Axis::Y ? "Y" : "Z"); }

Vec3 world_centre(const scene::SceneObject& model) {
    return cg::math::transform_point(model.transform.to_matrix(), model.centre);
}

// The mesh the actions work on, in world coordinates: the hollowed shell when the
// model has been hollowed, else its own mesh.
Mesh world_mesh(const scene::SceneObject& model) {
    const cg::mesh::SharedMesh& source =
        model.hollow.built && model.hollow.built->mesh ? model.hollow.built->mesh : model.mesh;
    if (!source) return Mesh{};
    return cg::transform::transform_mesh(*source, model.transform);
}

std::string mended_suffix(std::size_t mended) {
    if (mended == 0) return {};
    if (mended == 1) return "; one piece was mended to close it";
    return fmt::format("; {} pieces were mended to close them", mended);
}

status::Status failed(std::string text) { return status::Status::Failed{std::move(text)}; }
status::Status message(std::string text) { return status::Status::Message{std::move(text)}; }

// With several models selected, the one selected last is worked on. The result is null for an
// empty selection or when `find` no longer knows the id.
const scene::SceneObject* picked(const scene::Scene& scene) {
    if (scene.selection.empty()) return nullptr;
    return scene.find(scene.selection.back());
}

struct Part {
    std::string name;
    Mesh mesh;
    bool lower = false;  // face direction +n; else -n
};

// The limits are inclusive, so a point on the box's face counts as held.
bool holds(const scene::Bounds& b, Vec3 p) {
    return p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y && p.z >= b.min.z &&
           p.z <= b.max.z;
}

scene::Bounds bounds_of(const Mesh& mesh) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    // Starting from inverted infinities lets the first vertex set both corners. A mesh without
    // vertices keeps min above max, and `holds` then rejects every point.
    scene::Bounds b{.min = {INF, INF, INF}, .max = {-INF, -INF, -INF}};
    for (const Vec3& p : mesh.positions) {
        b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
        b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
    }
    return b;
}

}  // namespace

// Z is an absolute height, so its reset is the middle of the world bounds: 0 to 30 gives 15. X and
// Y are offsets from the centre in `plane_of`, so 0 already means the middle.
float reset_value(const scene::SceneObject& model, Axis axis) {
    if (axis != Axis::Z) return 0.0F;
    if (const auto bounds = model.world_bounds()) return (bounds->min.z + bounds->max.z) / 2.0F;
    return world_centre(model).z;
}

cg::clip::Plane plane_of(const scene::SceneObject& model, const core_engine::project::CutState& state) {
    const int axis = axis_index(state.axis);
    Vec3 normal{0.0F, 0.0F, 0.0F};
    normal[axis] = 1.0F;
    // With axis X, a centre at x 20 and a height of 5, the plane lies at x 25; with axis Z a
    // height of 5 is z 5, wherever the model stands.
    const float d = axis == 2 ? state.height_mm : world_centre(model)[axis] + state.height_mm;
    return cg::clip::Plane{.point = normal * d, .normal = normal};
}

// Adds up the signed tetrahedra between the origin and each triangle; triangles with an index out
// of range are skipped. Faces wound outwards give a positive sum, and a cavity, wound inwards, a
// negative one. The tetrahedron on the origin and the three unit points gets 1 from its slanted
// face and 0 from the others, hence 1/6.
double signed_volume(const Mesh& mesh) {
    const std::size_t count = mesh.positions.size();
    double sum = 0.0;
    for (const cg::mesh::Triangle& t : mesh.triangles) {
        if (t[0] >= count || t[1] >= count || t[2] >= count) continue;
        const Vec3& a = mesh.positions[t[0]];
        const Vec3& b = mesh.positions[t[1]];
        const Vec3& c = mesh.positions[t[2]];
        // a . (b x c) in double, so a large shell far from the origin keeps its sign.
        const double bx = b.x, by = b.y, bz = b.z, cx = c.x, cy = c.y, cz = c.z;
        sum += a.x * (by * cz - bz * cy) + a.y * (bz * cx - bx * cz) + a.z * (bx * cy - by * cx);
    }
    return sum / 6.0;
}

// Splits the mesh into shells and puts each cavity back with the body around it, so a hollow box
// stays one piece. A shell of volume 1000 around one of -27 gives one group, while a solid lying
// loose in the cavity has positive volume and becomes its own. Cavities without a holder, and
// shells of zero volume, also stay separate.
std::vector<Mesh> group_shells(const Mesh& mesh) {
    std::vector<Mesh> parts = cg::split::split(mesh);
    const std::size_t n = parts.size();
    std::vector<double> volumes(n);
    for (std::size_t i = 0; i < n; ++i) volumes[i] = signed_volume(parts[i]);
    if (std::ranges::none_of(volumes, [](double v) { return v < 0.0; })) return parts;

    // Candidate holders, smallest first (ties by position, so the result is fixed).
    std::vector<std::size_t> outward;
    for (std::size_t i = 0; i < n; ++i) {
        if (volumes[i] > 0.0) outward.push_back(i);
    }
    std::ranges::stable_sort(outward, [&](std::size_t a, std::size_t b) { return volumes[a] < volumes[b]; });
    std::vector<scene::Bounds> boxes(n);
    for (const std::size_t i : outward) boxes[i] = bounds_of(parts[i]);
    std::vector<std::optional<cg::winding::Winding>> trees(n);

    constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> holder(n, NONE);
    for (std::size_t i = 0; i < n; ++i) {
        if (!(volumes[i] < 0.0) || parts[i].positions.empty()) continue;
        // `split` renumbers from the first face, so vertex 0 is one the part uses.
        const Vec3 probe = parts[i].positions.front();
        for (const std::size_t j : outward) {
            // The box test is cheap and spares building a winding tree for bodies that cannot hold
            // the probe. Trees are built on first use and kept for later cavities.
            if (!holds(boxes[j], probe)) continue;
            if (!trees[j]) trees[j] = cg::winding::Winding::build(parts[j]);
            if (trees[j]->at(parts[j], probe) > 0.5F) {
                holder[i] = j;
                // Candidates run from small to large, so the first hit is the innermost body
                // around the cavity.
                break;
            }
        }
    }

    // Two passes, because a cavity may come before its holder in `parts`. `slot` maps a part's
    // index to its place in `grouped`; a holder has positive volume and so is never held itself,
    // which makes its slot valid in the second pass.
    std::vector<Mesh> grouped;
    std::vector<std::size_t> slot(n, NONE);
    for (std::size_t i = 0; i < n; ++i) {
        if (holder[i] != NONE) continue;
        slot[i] = grouped.size();
        grouped.push_back(std::move(parts[i]));
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (holder[i] != NONE) grouped[slot[holder[i]]].append(parts[i]);
    }
    return grouped;
}

status::Status cut(scene::Scene& scene, const CutTool& tool) {
    const scene::SceneObject* model = picked(scene);
    if (model == nullptr) return failed("nothing is selected to cut");
    // The id and name are copied because `model` points into the scene and must not be used once
    // `remove` has run.
    const scene::ObjectId id = model->id;
    const std::string name = model->name;
    const cg::clip::Plane plane = plane_of(*model, tool.state);
    const Vec3 n = plane.normal;
    const float d = plane.point[axis_index(tool.state.axis)];

    cg::clip::Halves halves = cg::clip::cut(world_mesh(*model), plane);
    if (halves.below.triangles.empty() || halves.above.triangles.empty()) {
        return failed(fmt::format("the plane misses {}, so there is nothing to cut", name));
    }

    const Keep keep = tool.state.keep;
    const bool pins_asked = keep == Keep::Both && tool.pins.has_value();
    std::vector<Vec3> spots;
    if (pins_asked) {
        // The spots are sought before the lower half is moved into `parts`. They stay empty unless
        // both halves are kept, and the later pin and socket steps depend on that.
        spots = cg::pins::pin_spots(halves.below, plane, static_cast<std::size_t>(tool.pins->count),
                                    tool.pins->diameter_mm / 2.0F);
    }

    std::vector<Part> parts;
    if (keep == Keep::Both) {
        parts.push_back({fmt::format("{} (lower)", name), std::move(halves.below), true});
        parts.push_back({fmt::format("{} (upper)", name), std::move(halves.above), false});
    } else if (keep == Keep::Below) {
        parts.push_back({name, std::move(halves.below), true});
    } else {
        parts.push_back({name, std::move(halves.above), false});
    }

    scene.remove(id);
    std::size_t mended = 0;
    for (Part& part : parts) {
        const bool pinned = part.lower && !spots.empty();
        // The pins are closed shells of their own, so they go in before the half is
        // checked and indexed: one pass over the large mesh instead of two.
        if (pinned) {
            const float radius = tool.pins->diameter_mm / 2.0F;
            for (const Vec3& spot : spots) {
                // The pin starts below the plane by its root, so that it overlaps the half, and is
                // longer by the same amount: a pin length of 5 mm still stands 5 mm proud.
                part.mesh.append(cg::pins::pin(spot - n * PIN_ROOT_MM, n, radius, tool.pins->length_mm + PIN_ROOT_MM));
            }
        }
        const Placed placed = place(scene, std::move(part.name), std::move(part.mesh));
        if (placed.mended) ++mended;
        scene::SceneObject* added = scene.find(placed.id);
        if (added == nullptr) continue;
        // Only the upper half gets sockets, each wider than the pin by the clearance on both sides
        // and deeper by the extra depth. They are stored as drain holes, so the hollow is recut
        // once after all are added.
        if (!part.lower && !spots.empty() && added->mesh && added->bvh) {
            const core_volume::model::DrainSettings socket{
                .diameter_mm = tool.pins->diameter_mm + 2.0F * SOCKET_CLEARANCE_MM,
                .depth_mm = tool.pins->length_mm + SOCKET_EXTRA_DEPTH_MM,
                .taper = 1.0F,
            };
            for (const Vec3& spot : spots) {
                // The half's cut face looks along -n, the direction handed over with the spot. A
                // spot that yields no hole is passed over.
                if (auto hole = core_volume::model::ModelHollow::drain_at(*added->mesh, *added->bvh, spot, -n, socket,
                                                                          added->transform)) {
                    added->hollow.drains.push_back(*hole);
                }
            }
            added->hollow.recut();
        }
        // A half with pins is not laid on its cut face, since the pins stick out of it; the upper
        // half can be, as its sockets go inwards.
        if (tool.lay_flat && !pinned) (void)added->lay_face_down(part.lower ? n : -n);
    }

    if (halves.open_loops > 0) {
        return message(
            fmt::format("Cut {}; {} cut loops were open and left uncapped{}", name, halves.open_loops, mended_suffix(mended)));
    }
    std::string pins_suffix;
    if (pins_asked) pins_suffix = spots.empty() ? "; the cut is too small for a pin" : " with " + text::counted(spots.size(), "pin", "pins");
    return message(fmt::format("Cut {} at {} {:.1f} mm{}{}", name, axis_letter(tool.state.axis), d, pins_suffix,
                               mended_suffix(mended)));
}

// The pieces keep their places in the world, because the transform is already in their vertices.
// With fewer than two groups the model is left untouched, transform and all.
status::Status split(scene::Scene& scene) {
    const scene::SceneObject* model = picked(scene);
    if (model == nullptr) return failed("nothing is selected to split");
    const scene::ObjectId id = model->id;
    const std::string name = model->name;
    std::vector<Mesh> parts = group_shells(world_mesh(*model));
    if (parts.size() < 2) return message(fmt::format("{} is one piece", name));

    scene.remove(id);
    std::size_t mended = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (place(scene, fmt::format("{} (part {})", name, i + 1), std::move(parts[i])).mended) ++mended;
    }
    return message(fmt::format("Split {} into {} parts{}", name, parts.size(), mended_suffix(mended)));
}

}  // namespace quorvel_app::cut
