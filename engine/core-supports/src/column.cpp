#include "core_supports/column.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "core_geometry/closest.hpp"
#include "core_geometry/ray.hpp"
#include "core_geometry/triangle.hpp"
#include "core_supports/clear.hpp"
#include "core_supports/region.hpp"
#include "compass.hpp"

namespace core_supports::column {
namespace {

using core_geometry::math::Mat4;
using core_geometry::mesh::Mesh;
using core_geometry::ray::PlacedHit;
using printer_profiles::support::PlatformShape;

constexpr Vec3 DOWN{0.0F, 0.0F, -1.0F};
// Placements whose matrix has a smaller absolute determinant do not invert; the ray
// cast uses the same bound, so both sides agree on which placements hit anything.
constexpr float SINGULAR = 1e-12F;
// A contact this close to a face (model units) lies on it.
constexpr float ON_SURFACE = 0.001F;
// Necks leaning less than this horizontally go straight down.
constexpr float LEAN_MIN = 0.05F;
// The gap a neck's end keeps above the floor, and the least rise of a column above
// what it stands on.
constexpr float FLOOR_GAP = 0.2F;
// Shorter lengths count as zero.
constexpr float MIN_LENGTH = 0.0001F;
// The height of the pad's test cylinder's lower end above the plate.
constexpr float PAD_LIFT = 0.001F;
// v at unit length, or zero when the reciprocal of its length is not a finite
// positive number.
Vec3 unit_or_zero(Vec3 v) {
    const float rcp = 1.0F / core_geometry::math::length(v);
    if (std::isfinite(rcp) && rcp > 0.0F) return v * rcp;
    return Vec3{};
}

// The corners of a face, or none when it names a vertex outside the mesh.
std::optional<core_geometry::triangle::Triangle> corners(const Mesh& mesh, std::size_t face) {
    if (face >= mesh.triangles.size()) return std::nullopt;
    const auto& t = mesh.triangles[face];
    const std::size_t count = mesh.positions.size();
    if (t[0] >= count || t[1] >= count || t[2] >= count) return std::nullopt;
    return core_geometry::triangle::Triangle{mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]};
}

// The world unit normal of a face: its edge cross product carried by the transpose
// of the inverse placement `inv`, the way the placed ray cast carries it; zero for a
// face that names a missing vertex or has no usable normal.
Vec3 world_normal(const Mesh& mesh, std::size_t face, const Mat4& inv) {
    const auto t = corners(mesh, face);
    if (!t) return Vec3{};
    const Vec3 local = core_geometry::math::cross(t->b - t->a, t->c - t->a);
    const Vec3 mapped{core_geometry::math::dot(local, inv.col3(0)), core_geometry::math::dot(local, inv.col3(1)),
                      core_geometry::math::dot(local, inv.col3(2))};
    return unit_or_zero(mapped);
}

// The first face of the placed model met by a world ray with a unit direction.
std::optional<PlacedHit> cast(const PlacedModel& model, Vec3 origin, Vec3 direction) {
    if (!model.mesh || !model.bvh) return std::nullopt;
    return core_geometry::ray::raycast_placed(*model.mesh, *model.bvh, model.placement,
                                              core_geometry::ray::Ray{origin, direction});
}

// The direction a neck at world contact `c` would like to take, before its path is
// checked: down, the surface normal when it leans at most 45 degrees, else the
// normal's compass direction 45 degrees below the horizontal.
Vec3 wanted_direction(const PlacedModel& model, Vec3 c, std::vector<std::uint32_t>& scratch) {
    if (!model.mesh || !model.bvh) return DOWN;
    const Mesh& mesh = *model.mesh;
    const Mat4 m = model.placement.to_matrix();
    if (std::fabs(core_geometry::math::determinant(m)) < SINGULAR) return DOWN;
    const Mat4 inv = core_geometry::math::inverse(m);
    const Vec3 local = core_geometry::math::transform_point(inv, c);

    const auto nearest = model.bvh->closest(mesh, local);
    if (!nearest) return DOWN;
    Vec3 n = world_normal(mesh, nearest->face, inv);
    if (nearest->distance <= ON_SURFACE) {
        // On an edge or a corner every face through the contact has a say: the one
        // facing most downward wins, the earlier one on a tie.
        model.bvh->faces_within(local, ON_SURFACE, scratch);
        for (const std::uint32_t face : scratch) {
            const auto t = corners(mesh, face);
            if (!t) continue;
            const Vec3 q = core_geometry::closest::point_triangle(local, *t);
            if (!(core_geometry::math::length(local - q) <= ON_SURFACE)) continue;
            const Vec3 other = world_normal(mesh, face, inv);
            if (other.z < n.z) n = other;
        }
    } else if (!(n.z < 0.0F)) {
        return DOWN;
    }

    const float h = std::sqrt(n.x * n.x + n.y * n.y);
    if (h <= LEAN_MIN) return DOWN;
    if (h <= -n.z) return n;
    const float across = h * std::numbers::sqrt2_v<float>;
    return Vec3{n.x / across, n.y / across, -1.0F / std::numbers::sqrt2_v<float>};
}

// `d` when its path from `c` is open for `reach`; straight down when it is not and
// the way down is; else still `d`.
Vec3 checked_direction(const PlacedModel& model, Vec3 c, Vec3 d, float reach) {
    const auto ahead = cast(model, c + d * 0.001F, d);
    if (!ahead || (ahead->distance >= reach && core_geometry::math::dot(ahead->normal, d) <= 0.0F)) return d;
    const auto below = cast(model, c + d * 0.01F - Vec3{0.0F, 0.0F, 0.001F}, DOWN);
    if (!below || (below->distance >= reach && below->normal.z >= 0.0F)) return DOWN;
    return d;
}

Vec3 neck_with(const PlacedModel& model, Vec3 c, const SupportProfile& profile,
               std::vector<std::uint32_t>& scratch) {
    const float r = profile.middle.diameter_mm / 2.0F;
    float length = profile.top.length_mm;
    Vec3 d = wanted_direction(model, c, scratch);
    // Straight down stands whatever the rays say, so it needs none.
    if (!(d == DOWN)) d = checked_direction(model, c, d, r + length);
    const float room = std::fmax(c.z - floor_of(profile) - FLOOR_GAP, 0.0F);
    if (-d.z * length > room) length = room / -d.z;
    return c + d * length;
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// The trunk radius after `steps` thickenings from r0: each step takes
// min((E^p + r0^p)^(1/p), rmax) and then at least r0, a NaN on either side of a
// min or max ignored. The step depends on E alone, so once it stops changing E (or
// swings between two values) the rest of the steps are known without running them:
// a count of carried contacts cannot make the work unbounded.
float trunk_radius(float r0, float rmax, float p, std::uint32_t steps) {
    const float tip = std::pow(r0, p);
    const float root = 1.0F / p;
    const auto step = [&](float e) { return std::fmax(std::fmin(std::pow(std::pow(e, p) + tip, root), rmax), r0); };
    float e = r0;       // after i - 1 steps
    float before = r0;  // after i - 2 steps (from the second step on)
    for (std::uint32_t i = 1; i <= steps; ++i) {
        const float next = step(e);
        if (same_bits(next, e)) return e;
        if (i >= 2 && same_bits(next, before)) return (steps - i) % 2 == 0 ? next : e;
        before = e;
        e = next;
    }
    return e;
}

// The radius of a plate column at its foot: the trunk's for `carried` contacts, or
// the height's thirtieth, within [r0, rmax], never below the column's own `b`.
float end_radius(const SupportProfile& profile, std::uint32_t carried, float b, float height) {
    const float r0 = profile.middle.diameter_mm / 2.0F;
    const float rmax = profile.branching.max_trunk_diameter_mm / 2.0F;
    const float e =
        carried <= 1 ? r0 : trunk_radius(r0, rmax, std::fmax(profile.branching.trunk_exponent, 1.0F), carried - 1);
    return std::fmax(b, std::fmax(r0, std::fmin(rmax, std::fmax(e, std::fmax(height, 0.0F) / 30.0F))));
}

// Where the pad of a plate column under (x, y) may lie relative to it: (0, 0) when
// the pad clears the model, else the first clear offset of a pad that may move, else
// none.
std::optional<std::array<float, 2>> pad_offset(const PlacedModel& model, float x, float y,
                                               const SupportProfile& profile, float v) {
    const float pad = profile.bottom.platform_diameter_mm / 2.0F;
    const float thickness = profile.bottom.platform_thickness_mm;
    const float reach = pad + profile.clearance_mm;
    const auto pad_clear = [&](float dx, float dy) {
        return clear::clear(model, Vec3{x + dx, y + dy, thickness}, Vec3{x + dx, y + dy, PAD_LIFT}, reach, reach);
    };
    if (pad_clear(0.0F, 0.0F)) return std::array<float, 2>{0.0F, 0.0F};
    if (profile.bottom.shape == PlatformShape::Cone || profile.bottom.shape == PlatformShape::Skate) {
        return std::nullopt;
    }
    const float room = pad - 0.6F * thickness - std::fmax(profile.bottom.lower_diameter_mm / 2.0F, v);
    if (!(room > 0.001F)) return std::nullopt;
    const std::array<float, 3> distances{room / 3.0F, 2.0F * room / 3.0F, room};
    for (const float distance : distances) {
        for (const auto& [cx, cy] : compass::EIGHT) {
            const float dx = distance * cx;
            const float dy = distance * cy;
            if (pad_clear(dx, dy)) return std::array<float, 2>{dx, dy};
        }
    }
    return std::nullopt;
}

}  // namespace

const SupportProfile& profile_of(std::span<const SupportProfile> profiles, std::uint16_t group) {
    return group < profiles.size() ? profiles[group] : profiles.front();
}

float floor_of(const SupportProfile& profile) {
    return profile.raft.enabled ? profile.raft.thickness_mm : profile.bottom.platform_thickness_mm;
}

float sink_of(const SupportProfile& profile) {
    return profile.small_pillar.enabled ? profile.small_pillar.lower_depth_mm : profile.tip.contact_depth_mm;
}

std::vector<Column> columns(std::span<const SupportPoint> points, const PlacedModel& model,
                            std::span<const SupportProfile> profiles) {
    std::vector<Column> out(points.size());
    if (points.empty()) return out;
    const Mat4 m = model.placement.to_matrix();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          std::vector<std::uint32_t> scratch;
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              const SupportPoint& point = points[i];
                              const SupportProfile& profile = profile_of(profiles, point.group);
                              Column& column = out[i];
                              column.point = static_cast<std::uint32_t>(i);
                              column.contact = core_geometry::math::transform_point(m, point.contact);
                              column.neck = neck_with(model, column.contact, profile, scratch);
                              column.landing = landing_within(model, column.neck, 1, profile,
                                                              profile.middle.diameter_mm / 2.0F, 45.0F);
                              column.group = point.group;
                          }
                      });
    return out;
}

Vec3 neck_of(const PlacedModel& model, Vec3 contact, const SupportProfile& profile) {
    std::vector<std::uint32_t> scratch;
    return neck_with(model, contact, profile, scratch);
}

std::optional<Landing> landing_within(const PlacedModel& model, Vec3 start, std::uint32_t carried,
                                      const SupportProfile& profile, float radius_mm, float angle_deg) {
    const float b = radius_mm;
    const float clearance = profile.clearance_mm;
    const auto hit = cast(model, Vec3{start.x, start.y, start.z - 0.001F}, DOWN);
    if (hit && model.blocked && model.blocked->face(hit->face)) return std::nullopt;

    Landing landing;
    float bottom = 0.0F;  // the lowest the column reaches
    float body_end = 0.0F;  // where the tested body ends (D)
    float v = b;            // the column's radius at D
    if (hit && hit->point.z > 0.0F) {
        const float nz = hit->normal.z;
        const float steepest = std::cos(angle_deg * (std::numbers::pi_v<float> / 180.0F));
        if (!profile.land_on_model || nz < steepest) return std::nullopt;
        landing.base = hit->point;
        landing.on_model = true;
        bottom = hit->point.z - sink_of(profile);
        // The body stops where its rim, tilted with the surface, would reach it.
        const float tan = std::sqrt(std::fmax(1.0F - nz * nz, 0.0F)) / nz;
        body_end = hit->point.z + tan * (b + clearance) + 0.001F;
    } else {
        v = end_radius(profile, carried, b, start.z);
        const auto offset = pad_offset(model, start.x, start.y, profile, v);
        if (!offset) return std::nullopt;
        landing.base = Vec3{start.x, start.y, 0.0F};
        landing.pad_offset = *offset;
        bottom = floor_of(profile);
        body_end = bottom;
    }

    if (!(start.z - bottom > FLOOR_GAP)) return std::nullopt;
    const float lambda = start.z - body_end;
    if (lambda >= MIN_LENGTH) {
        // The top stretch, within the column's own radius of the start, belongs to the
        // neck's join and is not tested.
        const float rim = b + clearance;
        Vec3 from = start;
        float from_radius = rim;
        if (rim > 0.0F) {
            const float f = std::fmin(rim / lambda, 1.0F);
            from = Vec3{start.x, start.y, start.z - f * lambda};
            from_radius = rim + f * (v - b);
        }
        if (!clear::clear(model, from, Vec3{start.x, start.y, body_end}, from_radius, v + clearance)) {
            return std::nullopt;
        }
    }
    return landing;
}

}  // namespace core_supports::column
