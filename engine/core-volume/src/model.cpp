// The per-model hollow state: picks taken into model space, edits that keep the
// derived meshes current, the hollowing request and the staleness rule.

#include "core_volume/model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>

#include "measure.hpp"

namespace core_volume::model {

namespace {

using core_geometry::math::Mat4;
using drain::ChannelPick;
using drain::DrainHole;
using hollow::Blocker;
using hollow::HollowParams;

// The inverse of the placement's matrix, none when it does not invert.
std::optional<Mat4> inverse_of(const Transform& placement) {
    // The test below is a negated >= so that a NaN determinant is refused along with one too near
    // zero. A uniform scale s gives a determinant of s cubed: 0.01 gives 1e-6 and passes, 0.00005
    // gives about 1.25e-13 and is refused.
    const Mat4 m = placement.to_matrix();
    const float det = core_geometry::math::determinant(m);
    if (!(std::fabs(det) >= 1e-12F)) return std::nullopt;
    return core_geometry::math::inverse(m);
}

// The upper 3x3 of a 4x4 matrix applied to a direction (no translation).
Vec3 apply_linear(const Mat4& m, Vec3 v) { return m.col3(0) * v.x + m.col3(1) * v.y + m.col3(2) * v.z; }

// Callers divide plate lengths by this to get model lengths. Under an uneven scale the smallest
// factor gives the largest model length: with scales 2, 1, 1 a 4 mm size stays 4 mm in the model,
// and shows as 8 mm along the doubled axis and 4 mm along the others.
float scale_of(const Transform& placement) { return core_geometry::transform::smallest_scale(placement.linear()); }

// Null stands for nothing to show, so a mesh that has vertices but no triangles becomes null too.
// The mesh is shared as const: a holder of the earlier pointer keeps its mesh when an edit puts a
// new one in its place.
SharedMesh shared_or_null(Mesh&& mesh) {
    if (mesh.triangles.empty()) return nullptr;
    return std::make_shared<const Mesh>(std::move(mesh));
}

}  // namespace

// The vertices are the north pole, seven rings of twelve from top to bottom, then the south pole:
// 1 + 84 + 1 = 86. The triangles are 12 for each cap and 24 for each of the six bands between
// rings, 168 in all. The index arithmetic below depends on this order.
Mesh ball(Vec3 centre, float radius) {
    constexpr std::uint32_t SECTORS = 12;
    constexpr std::uint32_t RINGS = 7;
    constexpr float DEGREE = 3.14159265F / 180.0F;
    Mesh m;
    m.positions.reserve(MARKER_VERTICES);
    m.triangles.reserve(MARKER_TRIANGLES);
    m.positions.push_back(centre + Vec3{0.0F, 0.0F, radius});
    for (std::uint32_t k = 1; k <= RINGS; ++k) {
        // Pole to pole is eight steps of 22.5 degrees. The rings take steps 1 to 7, with the
        // equator at 4; steps 0 and 8 would shrink to a point, so each pole is a single vertex.
        const float polar = 22.5F * static_cast<float>(k) * DEGREE;
        const float z = centre.z + radius * std::cos(polar);
        const float ring = radius * std::sin(polar);
        for (std::uint32_t j = 0; j < SECTORS; ++j) {
            const float azimuth = static_cast<float>(30 * j) * DEGREE;
            m.positions.push_back({centre.x + ring * std::cos(azimuth), centre.y + ring * std::sin(azimuth), z});
        }
    }
    m.positions.push_back(centre - Vec3{0.0F, 0.0F, radius});

    const std::uint32_t bottom = 1 + (RINGS - 1) * SECTORS;  // first vertex of the last ring (73)
    const std::uint32_t south = bottom + SECTORS;            // 85
    // The triangles of the ball run counterclockwise seen from outside, so their normals point
    // outward. The remainder closes the seam: at j = 11 the cap triangle is 0, 12, 1.
    for (std::uint32_t j = 0; j < SECTORS; ++j) m.triangles.push_back({0, 1 + j, 1 + (j + 1) % SECTORS});
    // s is the first vertex of the band's upper ring and runs 1, 13, .. 61; the last band ends on
    // the ring at 73. Both triangles of a quad share the diagonal from s + j to the lower ring's
    // next vertex.
    for (std::uint32_t s = 1; s < bottom; s += SECTORS) {
        for (std::uint32_t j = 0; j < SECTORS; ++j) {
            const std::uint32_t next = (j + 1) % SECTORS;
            m.triangles.push_back({s + j, s + SECTORS + j, s + SECTORS + next});
            m.triangles.push_back({s + j, s + SECTORS + next, s + next});
        }
    }
    for (std::uint32_t j = 0; j < SECTORS; ++j) m.triangles.push_back({bottom + j, south, bottom + (j + 1) % SECTORS});
    return m;
}

void append(Mesh& into, const Mesh& other) { drain::append(into, other); }

// ---- Picks ----

std::optional<Blocker> ModelHollow::blocker_at(Vec3 world_point, const Transform& placement, float size_mm) {
    const std::optional<Mat4> inv = inverse_of(placement);
    if (!inv) return std::nullopt;
    const Vec3 p = core_geometry::math::transform_point(*inv, world_point);
    // Both ends at one point make the blocker a ball, with the size as its radius: 5 mm at a scale
    // of 2 is stored as 2.5.
    return Blocker{p, p, size_mm / scale_of(placement)};
}

std::optional<DrainHole> ModelHollow::drain_at(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh, Vec3 world_hit,
                                               Vec3 world_normal, const DrainSettings& settings,
                                               const Transform& placement) {
    const std::optional<Mat4> inv = inverse_of(placement);
    if (!inv) return std::nullopt;
    // The direction goes through the inverse's linear part, so that the placement carries the axis
    // back onto the line of the world normal. The minus sign turns the outward normal into a
    // drilling direction that points inward.
    const std::optional<Vec3> axis = measure::unit(-apply_linear(*inv, world_normal));
    if (!axis) return std::nullopt;
    const float s = scale_of(placement);
    DrainHole hole;
    hole.at = core_geometry::math::transform_point(*inv, world_hit);
    hole.axis = *axis;
    hole.diameter_mm = settings.diameter_mm / s;
    hole.depth_mm = settings.depth_mm / s;
    hole.taper = settings.taper;
    // The lift comes last because it is worked out from the position, axis and diameter already in
    // model space.
    hole.lift_mm = drain::lift_for(mesh, bvh, hole.at, hole.axis, hole.diameter_mm);
    return hole;
}

std::optional<ChannelPick> ModelHollow::channel_point_at(Vec3 world_point, Vec3 world_normal,
                                                         const Transform& placement) {
    const std::optional<Mat4> inv = inverse_of(placement);
    if (!inv) return std::nullopt;
    // A surface normal goes back to model space by the transpose of the linear map
    // (the inverse transpose taken back).
    const Vec3 back = core_geometry::math::transpose(placement.linear()) * world_normal;
    // A normal without a usable length is kept as zero and the point still counts, whereas
    // drain_at gives up without an axis.
    return ChannelPick{core_geometry::math::transform_point(*inv, world_point), measure::unit(back).value_or(Vec3{})};
}

// ---- Edits ----

bool ModelHollow::add_blocker(Vec3 world_point, const Transform& placement, float size_mm) {
    const std::optional<Blocker> blocker = blocker_at(world_point, placement, size_mm);
    if (!blocker) return false;
    // A blocker cuts nothing by itself, so only the markers are rebuilt. It reaches the hollowing
    // through asking(), which is how rebuild() and is_stale() notice the edit.
    blockers.push_back(*blocker);
    remesh_markers();
    return true;
}

bool ModelHollow::remove_blocker(Vec3 world_point, const Transform& placement) {
    const std::optional<Mat4> inv = inverse_of(placement);
    if (!inv) return false;
    const Vec3 q = core_geometry::math::transform_point(*inv, world_point);
    // The first blocker in order of adding that contains the point is taken, and only that one,
    // even where several overlap.
    const auto hit = std::ranges::find_if(blockers, [q](const Blocker& b) {
        const Vec3 ab = b.to - b.from;
        const float l = core_geometry::math::dot(ab, ab);
        // t is the nearest place on the segment, held to its ends; a ball has l = 0 and takes t =
        // 0, which avoids 0 / 0. For a segment from x = 0 to x = 10 with radius 2, the point (12,
        // 1, 0) gives 1.2, held to 1, and lies 2.24 from that end: a miss.
        const float t = l > 0.0F ? std::clamp(core_geometry::math::dot(q - b.from, ab) / l, 0.0F, 1.0F) : 0.0F;
        return b.radius_mm - core_geometry::math::length(q - (b.from + ab * t)) >= 0.0F;
    });
    if (hit == blockers.end()) return false;
    blockers.erase(hit);
    remesh_markers();
    return true;
}

bool ModelHollow::add_drain(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh, Vec3 world_hit, Vec3 world_normal,
                            const DrainSettings& settings, const Transform& placement) {
    const std::optional<DrainHole> hole = drain_at(mesh, bvh, world_hit, world_normal, settings, placement);
    if (!hole) return false;
    drains.push_back(*hole);
    recut();
    return true;
}

bool ModelHollow::remove_drain(Vec3 world_point, const Transform& placement) {
    const std::optional<Mat4> inv = inverse_of(placement);
    if (!inv) return false;
    const Vec3 q = core_geometry::math::transform_point(*inv, world_point);
    const auto hit = std::ranges::find_if(drains, [q](const DrainHole& h) {
        const std::optional<Vec3> u = measure::unit(h.axis);
        if (!u) return false;
        const float t = core_geometry::math::dot(q - h.at, *u);
        const float r = h.diameter_mm * 0.5F;
        // The hit cylinder begins one radius before the entry, so a click on the surface or
        // slightly off it still counts. Diameter 4 and depth 10 accept t from -2 to 10 within 2 mm
        // of the axis. The depth is the one asked for, not the deepened one in `pierced`, and the
        // taper plays no part.
        return -r <= t && t <= h.depth_mm && core_geometry::math::length(q - (h.at + *u * t)) <= r;
    });
    if (hit == drains.end()) return false;
    drains.erase(hit);
    recut();
    return true;
}

bool ModelHollow::drill_into(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh, Vec3 model_point,
                             const Transform& placement, float diameter_mm, float taper) {
    // The point is already in model space, so only the diameter is divided by the scale.
    const float d = diameter_mm / scale_of(placement);
    std::optional<DrainHole> hole = drain::hole_at(mesh, bvh, model_point, d, 0.0F, taper);
    if (!hole) return false;
    // The depth can be set only now, since it depends on where the entry landed. An entry 7 mm
    // from the point and a 3 mm bore give 10 mm.
    hole->depth_mm = d + core_geometry::math::length(model_point - hole->at);
    drains.push_back(*hole);
    recut();
    return true;
}

bool ModelHollow::add_channel_point(Vec3 world_point, Vec3 world_normal, const Transform& placement) {
    const std::optional<ChannelPick> pick = channel_point_at(world_point, world_normal, placement);
    if (!pick) return false;
    drawing.push_back(*pick);
    remesh_markers();
    return true;
}

bool ModelHollow::finish_channel(const Transform& placement, float diameter_mm) {
    // The picks are dropped whether or not they made a channel, so after a false return the
    // drawing starts anew. The recut is needed even then, because it also takes the balls of the
    // picks out of the markers.
    std::optional<drain::Channel> channel = drain::channel_under(drawing, diameter_mm / scale_of(placement));
    drawing.clear();
    if (channel) channels.push_back(std::move(*channel));
    recut();
    return channel.has_value();
}

void ModelHollow::clear_channels() {
    channels.clear();
    drawing.clear();
    recut();
}

// ---- Derivations ----

void ModelHollow::recut() {
    // The order matters: the drilling works on the deepened holes, not on `drains`. When the drill
    // is refused, `bodies` is null, just as for an empty result, and the markers are still
    // rebuilt.
    pierced = pierce(drains);
    std::expected<Mesh, error::VolumeError> drilled = drain::drill(pierced, channels);
    bodies = drilled ? shared_or_null(std::move(*drilled)) : nullptr;
    remesh_markers();
}

void ModelHollow::remesh_markers() {
    Mesh all;
    all.positions.reserve((blockers.size() + drawing.size()) * MARKER_VERTICES);
    all.triangles.reserve((blockers.size() + drawing.size()) * MARKER_TRIANGLES);
    for (const Blocker& b : blockers) append(all, ball(b.from, b.radius_mm));
    for (const ChannelPick& p : drawing) append(all, ball(p.point, PICK_MARKER_RADIUS_MM));
    markers = shared_or_null(std::move(all));
}

std::vector<DrainHole> ModelHollow::pierce(std::span<const DrainHole> holes) const {
    // The work is done on copies, so `drains` keeps the depths asked for and a later build with a
    // thinner wall does not inherit the deeper ones. Before a build there is no wall to get
    // through and the depths stay as they are.
    std::vector<DrainHole> out(holes.begin(), holes.end());
    if (!built) return out;
    // The wall and the voxel are plate millimetres; the holes are model millimetres.
    const float s = core_geometry::transform::smallest_scale(built->unturned);
    // The hole must pass the wall with two voxels to spare. A wall of 2, a voxel of 0.5 and a
    // scale of 2 give (2 + 1) / 2 = 1.5; with a lift of 0.25, a hole 1 deep becomes 1.75 and one 5
    // deep is left alone.
    const float through = (built->params.thickness_mm + 2.0F * built->voxel_mm) / s;
    for (DrainHole& hole : out) {
        const float reach = hole.lift_mm + through;
        if (!std::isnan(reach)) hole.depth_mm = std::max(hole.depth_mm, reach);
    }
    return out;
}

HollowParams ModelHollow::asking(const HollowParams& settings, const Mat3& unturned) const {
    HollowParams req = settings;
    // The blockers are replaced, not added to. rebuild() passes in the built request, which
    // already holds blockers and sleeves, and adding to it would double them and make each
    // comparison differ.
    req.blockers = blockers;
    // The sleeve keeps the wall's thickness (plate millimetres) around a channel
    // that lives in model millimetres.
    const float s = core_geometry::transform::smallest_scale(unturned);
    const std::vector<Blocker> sleeves = hollow::sleeves(channels, settings.thickness_mm / s);
    req.blockers.insert(req.blockers.end(), sleeves.begin(), sleeves.end());
    return req;
}

std::optional<HollowParams> ModelHollow::rebuild() const {
    if (!built) return std::nullopt;
    // Asking again with the settings and placement of the build leaves blockers and channels as
    // the only possible difference. Drain holes are not part of the request, so changing them
    // calls for no rebuild.
    HollowParams req = asking(built->params, built->unturned);
    if (req == built->params) return std::nullopt;
    return req;
}

bool ModelHollow::is_stale(const HollowParams& settings, const Transform& placement) const {
    if (!built) return false;
    const Mat3 now = placement.unturned();
    // Starting at 1 keeps the tolerance from falling under 1e-5; a largest entry of 5 raises it to
    // 5e-5.
    float largest = 1.0F;
    for (const Vec3& col : built->unturned.cols) {
        for (int i = 0; i < 3; ++i) largest = std::fmax(largest, std::fabs(col[i]));  // fmax skips a NaN
    }
    const float tol = 1e-5F * largest;
    for (std::size_t c = 0; c < 3; ++c) {
        for (int i = 0; i < 3; ++i) {
            const float diff = std::fabs(now.cols[c][i] - built->unturned.cols[c][i]);
            // Negated so that a NaN difference counts as stale.
            if (!(diff <= tol)) return true;
        }
    }
    // Blockers inside `settings` have no say here, since asking() puts the model's own in their
    // place.
    return !(asking(settings, now) == built->params);
}

}  // namespace core_volume::model
