// Drilling: the inward-wound drain bodies of holes and channels, and the placing of
// new holes and channels on a model's surface.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core_geometry/ray.hpp"
#include "core_volume/drain.hpp"
#include "measure.hpp"

namespace core_volume::drain {
namespace {

using core_geometry::math::cross;
using core_geometry::math::dot;
using core_geometry::math::length;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;

// The reference axis of a frame around `d`: up unless `d` is nearly up itself.
Vec3 reference_axis(Vec3 d) { return std::fabs(d.z) < 0.9F ? Vec3{0, 0, 1} : Vec3{1, 0, 0}; }

// A sphere of 12 sectors and 6 stacks around `c`, poles on the z axis, wound
// outward.
Mesh ball(Vec3 c, float r) {
    // Vertex 0 is the north pole, then come five rings of 12 at polar angles 30 to 150 degrees,
    // and vertex 61 is the south pole. The triangle loops compute their indices from this order,
    // so the positions must be pushed exactly this way. In total there are 62 vertices and 120
    // triangles.
    constexpr std::uint32_t SECTORS = 12;
    constexpr std::uint32_t RINGS = 5;
    constexpr float DEGREE = 3.14159265F / 180.0F;
    Mesh m;
    m.positions.reserve(BALL_VERTICES);
    m.triangles.reserve(BALL_TRIANGLES);
    m.positions.push_back(c + Vec3{0, 0, r});
    for (std::uint32_t k = 1; k <= RINGS; ++k) {
        const float polar = static_cast<float>(30 * k) * DEGREE;
        const float z = c.z + r * std::cos(polar);
        const float ring = r * std::sin(polar);
        for (std::uint32_t j = 0; j < SECTORS; ++j) {
            const float azimuth = static_cast<float>(30 * j) * DEGREE;
            m.positions.push_back({c.x + ring * std::cos(azimuth), c.y + ring * std::sin(azimuth), z});
        }
    }
    m.positions.push_back(c - Vec3{0, 0, r});
    const std::uint32_t bottom = 1 + (RINGS - 1) * SECTORS;  // first vertex of the last ring
    const std::uint32_t south = bottom + SECTORS;
    // The modulo closes the ring: for j = 11 the neighbour is vertex 1 again, not vertex 13, which
    // starts the next ring.
    for (std::uint32_t j = 0; j < SECTORS; ++j) {
        m.triangles.push_back({0, 1 + j, 1 + (j + 1) % SECTORS});
    }
    // The south cap takes its ring neighbours in the opposite order to the north cap, because it
    // faces down; this keeps the winding outward.
    for (std::uint32_t j = 0; j < SECTORS; ++j) {
        m.triangles.push_back({south, bottom + (j + 1) % SECTORS, bottom + j});
    }
    // Here s is the first vertex of each upper ring, 1, 13, 25 and 37. Stopping before `bottom`,
    // 49, keeps s + SECTORS within the last ring.
    for (std::uint32_t s = 1; s < bottom; s += SECTORS) {
        for (std::uint32_t j = 0; j < SECTORS; ++j) {
            const std::uint32_t next = (j + 1) % SECTORS;
            m.triangles.push_back({s + j, s + SECTORS + j, s + SECTORS + next});
            m.triangles.push_back({s + j, s + SECTORS + next, s + next});
        }
    }
    return m;
}

// Whether a hole can be drilled, and its outer and inner ends.
std::optional<Mesh> hole_body(const DrainHole& hole) {
    // The axis points into the material, and its length does not matter because only the unit
    // vector is used from here on.
    const std::optional<Vec3> n = measure::unit(hole.axis);
    if (!n) return std::nullopt;
    const float r = hole.diameter_mm * 0.5F;
    // The comparisons are negated so that NaN fails them too; a plain `r <= 0` would let NaN
    // through.
    if (!(r > 0.0F)) return std::nullopt;
    if (!(hole.depth_mm > 0.0F)) return std::nullopt;
    if (!(std::isfinite(hole.taper) && hole.taper > 0.0F)) return std::nullopt;
    // Never flush with the surface: the body starts at least a little outside, so
    // the opening is not a sliver of coincident faces.
    const float lift = std::fmax(hole.lift_mm, 0.05F);
    const Vec3 outer = hole.at - *n * lift;
    const Vec3 inner = hole.at + *n * hole.depth_mm;
    // The taper scales the inner radius only. With diameter 4, depth 10, taper 0.5 and lift 0, the
    // body runs from radius 2 at 0.05 outside the surface to radius 1 at 10 inside.
    return tube(outer, inner, r, r * hole.taper);
}

// Builds one body from overlapping closed pieces: a tube for each usable segment and a ball at
// each point. The pieces are not merged, so a place inside several of them is counted several
// times in the winding number.
std::optional<Mesh> channel_body(const Channel& channel) {
    const float r = channel.diameter_mm * 0.5F;
    if (!(r > 0.0F) || channel.points.size() < 2) return std::nullopt;
    Mesh body;
    bool any = false;
    for (std::size_t i = 0; i + 1 < channel.points.size(); ++i) {
        const Vec3 a = channel.points[i];
        const Vec3 b = channel.points[i + 1];
        const float distance = length(b - a);
        // A repeated point gives a segment without a direction, which cannot carry a tube. It is
        // passed over, and the channel continues with the next pair.
        if (!std::isfinite(distance) || distance == 0.0F) continue;
        append(body, tube(a, b, r, r));
        any = true;
    }
    if (!any) return std::nullopt;
    // Two tubes meeting at an angle leave a wedge open on the outer side of the bend. A ball of
    // the same radius fills it and also rounds the two ends of the channel.
    for (const Vec3& p : channel.points) append(body, ball(p, r));
    return body;
}

}  // namespace

// A closed, outward-wound frustum from a to b with flat caps. Vertices alternate between the two
// rims, even indices at a and odd ones at b, and the two cap centres come last as 48 and 49.
Mesh tube(Vec3 a, Vec3 b, float radius_a, float radius_b) {
    constexpr std::uint32_t SIDES = 24;
    const Vec3 d = measure::unit_or_zero(b - a);
    // The reference axis is switched near the vertical because the cross product of two nearly
    // parallel vectors is too short to give a reliable direction.
    const Vec3 e1 = measure::unit_or_zero(cross(d, reference_axis(d)));
    const Vec3 e2 = cross(d, e1);
    Mesh m;
    m.positions.reserve(TUBE_VERTICES);
    m.triangles.reserve(TUBE_TRIANGLES);
    for (std::uint32_t i = 0; i < SIDES; ++i) {
        const float angle = static_cast<float>(i) * 6.2831855F / static_cast<float>(SIDES);
        const Vec3 direction = e1 * std::cos(angle) + e2 * std::sin(angle);
        m.positions.push_back(a + direction * radius_a);
        m.positions.push_back(b + direction * radius_b);
    }
    m.positions.push_back(a);
    m.positions.push_back(b);
    constexpr std::uint32_t CENTRE_A = 2 * SIDES;
    constexpr std::uint32_t CENTRE_B = CENTRE_A + 1;
    for (std::uint32_t i = 0; i < SIDES; ++i) {
        const std::uint32_t h = 2 * i;
        // The last side joins back to the first: for i = 23, h is 46, next is 0 and j is 1.
        const std::uint32_t next = i + 1 == SIDES ? 0 : h + 2;
        const std::uint32_t j = next + 1;
        m.triangles.push_back({h, next, j});
        m.triangles.push_back({h, j, h + 1});
        m.triangles.push_back({CENTRE_A, next, h});
        m.triangles.push_back({CENTRE_B, h + 1, j});
    }
    return m;
}

void append(Mesh& into, const Mesh& part) { into.append(part); }

// Holes are checked before channels, and the first one that yields no body ends the call with its
// zero-based index, so no partial result is returned. Without holes and channels the result is an
// empty mesh.
std::expected<Mesh, error::VolumeError> drill(std::span<const DrainHole> holes, std::span<const Channel> channels) {
    Mesh once;
    for (std::size_t i = 0; i < holes.size(); ++i) {
        const std::optional<Mesh> body = hole_body(holes[i]);
        if (!body) return std::unexpected(error::VolumeError::BadDrain{i});
        append(once, *body);
    }
    for (std::size_t j = 0; j < channels.size(); ++j) {
        const std::optional<Mesh> body = channel_body(channels[j]);
        if (!body) return std::unexpected(error::VolumeError::BadChannel{j});
        append(once, *body);
    }
    // Inward: each body's inside then lowers the winding number instead of raising it.
    for (Triangle& t : once.triangles) std::swap(t[1], t[2]);

    // The bodies are repeated after the flip, so every copy is inward. Each copy lowers the
    // winding number by one more inside a body, which matters where the model's own shells
    // overlap: at winding 2, a single copy would still leave 1.
    Mesh result;
    result.positions.reserve(once.positions.size() * BODY_COPIES);
    result.triangles.reserve(once.triangles.size() * BODY_COPIES);
    for (std::size_t copy = 0; copy < BODY_COPIES; ++copy) append(result, once);
    return result;
}

// Finds where the hole goes but does not check diameter, depth or taper; hole_body does that when
// the hole is drilled.
std::optional<DrainHole> hole_at(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh, Vec3 point, float diameter_mm,
                                 float depth_mm, float taper) {
    const auto normal_of = [&mesh](std::size_t face) {
        const Triangle& t = mesh.triangles[face];
        const Vec3 a = mesh.positions[t[0]];
        return cross(mesh.positions[t[1]] - a, mesh.positions[t[2]] - a);
    };
    // A face without area has no direction to drill along: the hole goes on the
    // nearest face that has one.
    const auto closest =
        bvh.closest(mesh, point, [&](std::size_t face) { return measure::unit(normal_of(face)).has_value(); });
    if (!closest || closest->face >= mesh.triangles.size()) return std::nullopt;
    const Triangle& t = mesh.triangles[closest->face];
    const std::size_t count = mesh.positions.size();
    if (t[0] >= count || t[1] >= count || t[2] >= count) return std::nullopt;

    DrainHole hole;
    hole.at = closest->point;
    // The face normal is negated so that the axis points inward on an outward-wound mesh. It stays
    // unnormalised, its length being twice the face's area, since lift_for and hole_body both
    // normalise it.
    hole.axis = -normal_of(closest->face);
    hole.diameter_mm = diameter_mm;
    hole.depth_mm = depth_mm;
    hole.taper = taper;
    hole.lift_mm = lift_for(mesh, bvh, hole.at, hole.axis, diameter_mm);
    return hole;
}

// Measures how far the surface around the hole's rim stands out beyond the plane through `at`, by
// casting 12 rays along the axis. The result is never negative; 0 means nothing stands out, and
// hole_body still applies its own minimum.
float lift_for(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh, Vec3 at, Vec3 axis, float diameter_mm) {
    const std::optional<Vec3> unit_axis = measure::unit(axis);
    if (!unit_axis || mesh.positions.empty()) return 0.0F;
    const Vec3 n = *unit_axis;

    Vec3 low = mesh.positions.front();
    Vec3 high = low;
    for (const Vec3& p : mesh.positions) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    const float rim = diameter_mm * 0.5F;
    // From further out than any surface, so the first face met on each rim line is
    // the outermost one there.
    const float back = rim + length(high - low);

    const Vec3 e1 = measure::unit_or_zero(cross(n, reference_axis(n)));
    const Vec3 e2 = measure::unit_or_zero(cross(n, e1));
    float lift = 0.0F;
    for (int i = 0; i < 12; ++i) {
        const float angle = static_cast<float>(i) * 6.2831855F / 12.0F;
        const Vec3 origin = at + (e1 * std::cos(angle) + e2 * std::sin(angle)) * rim - n * back;
        const auto hit = bvh.raycast(mesh, core_geometry::ray::Ray{origin, n});
        // A rim line may miss the mesh, for instance past the edge of a small part, and then it
        // has no say in the lift.
        if (!hit) continue;
        // This is the height of the hit above `at`, against the axis. As the rim offset is
        // perpendicular to n, it equals back minus the hit distance: with back 20, a hit at 17.5
        // gives 2.5, while one at 21 gives -1 and is ignored.
        const float candidate = dot(at - (origin + n * hit->second), n);
        if (candidate > lift) lift = candidate;  // NaN never wins
    }
    return lift;
}

// Turns surface picks into a channel that enters at the first pick, runs beneath the surface and
// comes out at the last. Picks without a usable normal are left out, and at least two must remain.
std::optional<Channel> channel_under(std::span<const ChannelPick> picks, float diameter_mm) {
    const float r = diameter_mm * 0.5F;
    if (!(std::isfinite(r) && r > 0.0F) || picks.empty()) return std::nullopt;
    std::vector<Vec3> below;
    std::optional<Vec3> first_above;
    Vec3 last_above;
    below.reserve(picks.size());
    for (const ChannelPick& pick : picks) {
        const std::optional<Vec3> n = measure::unit(pick.normal);
        if (!n) continue;
        const Vec3 above = pick.point + *n * 0.05F;
        if (!first_above) first_above = above;
        last_above = above;
        // The centre line lies one radius plus 0.05 deep, so under a flat surface the channel
        // keeps a 0.05 skin. For diameter 3 that is 1.55 below the pick.
        below.push_back(pick.point - *n * (r + 0.05F));
    }
    if (below.size() < 2) return std::nullopt;
    Channel channel;
    channel.diameter_mm = diameter_mm;
    channel.points.reserve(below.size() + 2);
    // The two outside points make the channel break through the surface at both ends. Three usable
    // picks therefore give five points.
    channel.points.push_back(*first_above);
    channel.points.insert(channel.points.end(), below.begin(), below.end());
    channel.points.push_back(last_above);
    return channel;
}

}  // namespace core_volume::drain
