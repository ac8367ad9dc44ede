/*
 * Fills the negative region of a distance field with a lattice made of boxes: crossing upright
 * walls, hexagonal walls or straight rods. The entry point checks the settings, refuses a plan
 * that exceeds the memory budget, lays the members out over the bounds of the field's tiles and
 * meshes them in parallel, cutting each to the stretches where the field is negative. A last pass
 * drops boxes that an opening cuts or that are not carried by the solid. That pass recovers the
 * boxes from the mesh layout alone, eight corners in bit order and twelve triangles each, so the
 * members must be built from mesh_box and nothing else.
 */
#include "core_volume/infill.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <utility>

#include "core_base/number.hpp"

namespace core_volume::infill {

namespace {

using core_base::number::ceil_to;
using core_base::number::floor_to;
using core_base::number::saturate;
using error::VolumeError;

// sqrt(3) as a 32-bit constant.
constexpr float SQRT3 = 1.7320508F;
// Below this |u - v| a sign change is placed halfway between the two samples.
constexpr float FLAT_DIFFERENCE = 1.1920929e-7F;

// The k range of `steps`, each end saturated to 32 bits and held in 64 so that the
// walk past the last one cannot overflow.
struct StepRange {
    // The defaults make an empty range, with last below first and a count of 0.
    std::int64_t first = 0;
    std::int64_t last = -1;

    // Returned as a double because planned_bytes multiplies these counts, and the products can
    // pass the integer range.
    [[nodiscard]] double count() const noexcept {
        return last >= first ? static_cast<double>(last - first + 1) : 0.0;
    }
};

StepRange step_range(float pitch, float lo, float hi) noexcept {
    return {floor_to<std::int32_t>(lo / pitch), ceil_to<std::int32_t>(hi / pitch)};
}

// Midpoint of two 32-bit floats, taken in 64 bits.
float midpoint(float a, float b) noexcept {
    return static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) / 2.0);
}

// Every non-empty pairwise intersection, `outer` in the outer loop.
Spans intersect(const Spans& outer, const Spans& inner) {
    Spans out;
    for (const Span& a : outer) {
        for (const Span& b : inner) {
            const float lo = std::max(a.lo, b.lo);
            const float hi = std::min(a.hi, b.hi);
            // Strict, so stretches that only touch give no zero-length span. When both lists are
            // ascending and disjoint, the result is too.
            if (hi > lo) out.push_back({lo, hi});
        }
    }
    return out;
}

float total_length(const Spans& spans) noexcept {
    float sum = 0.0F;
    for (const Span& s : spans) sum += s.hi - s.lo;
    return sum;
}

// Stations the count charges for a stretch of `length`: max(ceil(length / step), 1),
// the maximum ignoring a NaN quotient as the walls' saturating conversion does.
double stations(double length, double step) noexcept { return std::fmax(std::ceil(length / step), 1.0); }

// The bytes of boxes the lattice plans, from the counts of `steps` alone (no list is
// made): stations of every wall body and node, or one box per rod.
double planned_bytes(const InfillSettings& settings, const LatticeBox& box, float precision) noexcept {
    const float s = settings.size_mm;
    // The station step in 64 bits, so that a cell below the normal float range still
    // gives a finite count (and a finite cell that fits) where the 32-bit step would
    // underflow to 0.
    const double count_step = static_cast<double>(s) / (12.0 * static_cast<double>(precision) + 4.0);
    double boxes = 0.0;
    switch (settings.pattern) {
        case InfillPattern::Scaffold: {
            const double nx = step_range(s, box.lo.x, box.hi.x).count();
            const double ny = step_range(s, box.lo.y, box.hi.y).count();
            const double nz = step_range(s, box.lo.z, box.hi.z).count();
            // One box per rod, in the three directions that scaffold_rods walks: 3 lines on each
            // axis give 9 + 9 + 9 = 27.
            boxes = ny * nz + nz * nx + nx * ny;
            break;
        }
        case InfillPattern::Hive: {
            const double step = count_step;
            const float a = s / 2.0F;
            const float shift = SQRT3 / 2.0F * a;
            const double columns = step_range(1.5F * a, box.lo.x, box.hi.x).count();
            const double even = step_range(SQRT3 * a, box.lo.y, box.hi.y).count();
            // Odd columns start lower by the shift, as in hive_walls; the counts here must follow
            // that layout.
            const double odd = step_range(SQRT3 * a, box.lo.y - shift, box.hi.y).count();
            // Columns alternate starting with an even one, so 5 columns are 3 even and 2 odd.
            const double hexagons = std::ceil(columns / 2.0) * even + std::floor(columns / 2.0) * odd;
            const double edge = a;
            // Each hexagon contributes three edges. An edge has its body and a node at either end,
            // each node cut to a quarter of the edge because the other half of its reach lies past
            // the end.
            boxes = 3.0 * hexagons * (stations(edge, step) + 2.0 * stations(edge / 4.0, step));
            break;
        }
        case InfillPattern::Grid:
        default: {
            const double step = count_step;
            // A node reaches a quarter cell to both sides of its crossing, so it is half a cell
            // long; below it is limited to the length of the wall.
            const double node = 2.0 * static_cast<double>(s / 4.0F);
            const double nx = step_range(s, box.lo.x, box.hi.x).count();
            const double ny = step_range(s, box.lo.y, box.hi.y).count();
            const double along_y = static_cast<double>(box.hi.y - box.lo.y);
            const double along_x = static_cast<double>(box.hi.x - box.lo.x);
            boxes = nx * (stations(along_y, step) + ny * stations(std::min(node, along_y), step)) +
                    ny * (stations(along_x, step) + nx * stations(std::min(node, along_x), step));
            break;
        }
    }
    return boxes * static_cast<double>(BOX_BYTES);
}

// Meshes item i of `items` with `mesh_one` in parallel and joins the meshes in list
// order.
template <class Item, class MeshOne>
Mesh mesh_all(const std::vector<Item>& items, const MeshOne& mesh_one) {
    // One slot per item: the tasks write to separate meshes without a lock, and joining them in
    // list order makes the result independent of scheduling. mesh_one runs concurrently, so it
    // must not change shared state.
    std::vector<Mesh> meshes(items.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) meshes[i] = mesh_one(items[i]);
    });
    std::size_t positions = 0;
    std::size_t triangles = 0;
    for (const Mesh& m : meshes) {
        positions += m.positions.size();
        triangles += m.triangles.size();
    }
    Mesh out;
    out.positions.reserve(positions);
    out.triangles.reserve(triangles);
    for (const Mesh& m : meshes) out.append(m);
    return out;
}

// One box of a lattice mesh: its height range and its footprint, a rectangle about
// (x, y) with half sides (ux, uy) and (vx, vy).
struct Footprint {
    // The half sides are vectors rather than widths, so a wall turned about the vertical keeps its
    // true outline. The axis-aligned bounds further down serve the coarse grid search.
    float x = 0.0F;
    float y = 0.0F;
    float ux = 0.0F;
    float uy = 0.0F;
    float vx = 0.0F;
    float vy = 0.0F;
    float z_lo = 0.0F;
    float z_hi = 0.0F;
    float x_lo = 0.0F;  // the footprint's bounds
    float x_hi = 0.0F;
    float y_lo = 0.0F;
    float y_hi = 0.0F;
};

// Box `j` of a mesh made by mesh_box: corners in bit order, so the half axes are the
// steps from corner 0 to corners 1, 2 and 4; the one most nearly vertical gives the
// height, the other two the footprint.
Footprint footprint_of(const Mesh& mesh, std::size_t j) {
    const Vec3* p = &mesh.positions[8 * j];
    // Corners 0 and 7 are the centre minus and plus all three half axes, so their mean is the
    // centre.
    const Vec3 centre = (p[0] + p[7]) / 2.0F;
    std::array<Vec3, 3> axes{(p[1] - p[0]) / 2.0F, (p[2] - p[0]) / 2.0F, (p[4] - p[0]) / 2.0F};
    // A wall box has its height on the third axis, but a rod's long axis comes first whatever its
    // direction, so the vertical one has to be searched for. On a tie the earlier axis stays.
    std::size_t up = 0;
    for (std::size_t k = 1; k < 3; ++k) {
        if (std::fabs(axes[k].z) > std::fabs(axes[up].z)) up = k;
    }
    const Vec3 u = axes[(up + 1) % 3];
    const Vec3 v = axes[(up + 2) % 3];
    // The heights of all three axes are added, so a tilted box still gets its full vertical
    // extent.
    const float dz = std::fabs(axes[0].z) + std::fabs(axes[1].z) + std::fabs(axes[2].z);
    const float rx = std::fabs(u.x) + std::fabs(v.x);
    const float ry = std::fabs(u.y) + std::fabs(v.y);
    return {centre.x,      centre.y,      u.x,           u.y,           v.x,           v.y,
            centre.z - dz, centre.z + dz, centre.x - rx, centre.x + rx, centre.y - ry, centre.y + ry};
}

// Whether two footprints overlap or come within `tol` of each other (separating
// axes: the sides of both rectangles).
bool footprints_meet(const Footprint& a, const Footprint& b, float tol) {
    const std::array<std::array<float, 2>, 4> sides{{{a.ux, a.uy}, {a.vx, a.vy}, {b.ux, b.uy}, {b.vx, b.vy}}};
    for (const auto& side : sides) {
        const float length = std::sqrt(side[0] * side[0] + side[1] * side[1]);
        // A side of no length has no direction to test; skipping it can only make the answer more
        // inclined to a meeting.
        if (!(length > 0.0F)) continue;
        const float nx = side[0] / length;
        const float ny = side[1] / length;
        const auto radius = [&](const Footprint& f) {
            return std::fabs(f.ux * nx + f.uy * ny) + std::fabs(f.vx * nx + f.vy * ny);
        };
        const float apart = std::fabs((b.x - a.x) * nx + (b.y - a.y) * ny);
        // One axis with a gap is enough to separate the two. Squares of half side 1 with centres
        // 2.0005 apart along x still meet at a tolerance of 0.001, since 2.0005 is below 2.001.
        if (apart > radius(a) + radius(b) + tol) return false;
    }
    return true;
}

// Whether the bottom face of the box reaches the solid around the cavity: the field
// is not negative at one of its points, taken along both sides and the middle of
// the footprint, ends first, at most every voxel (33 along a side at most).
bool on_solid(const sdf::Sdf& field, const Footprint& f) {
    const float long_side = std::max(std::hypot(f.ux, f.uy), std::hypot(f.vx, f.vy));
    const bool u_long = std::hypot(f.ux, f.uy) >= std::hypot(f.vx, f.vy);
    // Without a usable voxel the step becomes the long half side, which makes two steps: both ends
    // and the middle.
    const float voxel = field.voxel_mm > 0.0F ? field.voxel_mm : long_side;
    // A half side of 3 at voxel 0.5 gives 12 steps, so 13 points. The cap of 32 means that on very
    // long boxes the points lie more than a voxel apart.
    const auto along = static_cast<std::size_t>(std::clamp(std::ceil(2.0F * long_side / voxel), 1.0F, 32.0F));
    const float z = f.z_lo + 1.0e-4F;
    // s runs along the longer side and t across it, whichever of u and v is longer. The negated
    // test counts a NaN sample as solid.
    const auto solid_at = [&](float s, float t) {
        const float su = u_long ? s : t;
        const float sv = u_long ? t : s;
        return !(field.sample(Vec3{f.x + su * f.ux + sv * f.vx, f.y + su * f.uy + sv * f.vy, z}) < 0.0F);
    };
    for (const float s : {-1.0F, 1.0F}) {
        for (const float t : {-1.0F, 0.0F, 1.0F}) {
            if (solid_at(s, t)) return true;
        }
    }
    // The ends s = -1 and s = 1 were tried above, so only the inner points are left.
    for (std::size_t i = 1; i < along; ++i) {
        const float s = -1.0F + 2.0F * static_cast<float>(i) / static_cast<float>(along);
        for (const float t : {-1.0F, 0.0F, 1.0F}) {
            if (solid_at(s, t)) return true;
        }
    }
    return false;
}

// The distance from q to the box centre +/- a +/- b +/- c (axes at right angles). An
// axis of no length adds nothing, which can only bring the box nearer.
float box_distance(Vec3 q, Vec3 centre, const std::array<Vec3, 3>& axes) {
    const Vec3 d = q - centre;
    float sum = 0.0F;
    for (const Vec3& u : axes) {
        const float half = core_geometry::math::length(u);
        if (!(half > 0.0F)) continue;
        // Dividing by the half length projects d onto the unit axis; what exceeds the half length
        // is the gap. At half length 2 a point 5 along the axis adds 3 squared, and one within the
        // slab adds nothing.
        const float excess = std::fmax(std::fabs(core_geometry::math::dot(d, u)) / half - half, 0.0F);
        sum += excess * excess;
    }
    return std::sqrt(sum);
}

// Whether box `j` of a mesh made by mesh_box meets one of the openings.
bool meets_any(const Mesh& mesh, std::size_t j, std::span<const Opening> openings) {
    const Vec3* p = &mesh.positions[8 * j];
    const Vec3 centre = (p[0] + p[7]) / 2.0F;
    const Vec3 a = (p[1] - p[0]) / 2.0F;
    const Vec3 b = (p[2] - p[0]) / 2.0F;
    const Vec3 c = (p[4] - p[0]) / 2.0F;
    return std::any_of(openings.begin(), openings.end(),
                       [&](const Opening& o) { return box_meets(centre, a, b, c, o); });
}

}  // namespace

// Treats the opening as a capsule and asks whether the least distance from its axis segment to the
// box is within the radius. Touching counts as meeting, and a segment of no length acts as a ball.
bool box_meets(Vec3 centre, Vec3 a, Vec3 b, Vec3 c, const Opening& opening) {
    const float r = opening.radius_mm;
    if (!(r > 0.0F)) return false;
    const std::array<Vec3, 3> axes{a, b, c};
    const Vec3 along = opening.to - opening.from;
    const auto at = [&](float t) { return box_distance(opening.from + along * t, centre, axes); };
    // The distance from a point moving along a segment to a convex box is convex in
    // the point's parameter: narrow the bracket of its least value by thirds.
    float lo = 0.0F;
    float hi = 1.0F;
    // Each pass keeps two thirds of the bracket, so about 35 passes bring it from 1 to below 1e-6.
    // The limit of 48 ends the loop even if rounding stops it from shrinking.
    for (int i = 0; i < 48 && hi - lo > 1.0e-6F; ++i) {
        const float m1 = lo + (hi - lo) / 3.0F;
        const float m2 = hi - (hi - lo) / 3.0F;
        // If the two are equal, convexity puts a least point between them, so dropping the upper
        // third loses nothing.
        if (at(m1) <= at(m2)) {
            hi = m2;
        } else {
            lo = m1;
        }
    }
    // The bracket's midpoint only approaches the ends of the segment, so both ends are measured as
    // well.
    return std::fmin(at(midpoint(lo, hi)), std::fmin(at(0.0F), at(1.0F))) <= r;
}

// Keeps the boxes that are carried by the solid, directly or through other kept boxes. It starts
// from those whose bottom face reaches the solid and spreads through touching neighbours; a grid
// of footprint bounds limits how many pairs are compared.
Mesh standing(const sdf::Sdf& field, const Mesh& boxes, float cell_mm, std::span<const Opening> openings) {
    constexpr float TOUCH_MM = 1.0e-3F;
    const std::size_t count = boxes.positions.size() / 8;
    // A mesh whose counts do not fit eight corners and twelve triangles per box cannot be split,
    // and is returned as it came.
    if (count == 0 || boxes.triangles.size() != 12 * count) return boxes;
    std::vector<Footprint> feet(count);
    // Boxes that an opening cuts: never standing, so nothing stands on them either.
    std::vector<std::uint8_t> cut(count, 0);
    // Each task writes only entry j. The flags are bytes because neighbouring entries of a
    // vector<bool> share storage, and parallel writes to them would race.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            feet[j] = footprint_of(boxes, j);
            cut[j] = !openings.empty() && meets_any(boxes, j, openings) ? 1 : 0;
        }
    });

    // The footprints' bounds on a grid of cells, for the neighbour search.
    float x0 = feet.front().x_lo;
    float y0 = feet.front().y_lo;
    float x1 = feet.front().x_hi;
    float y1 = feet.front().y_hi;
    for (const Footprint& f : feet) {
        x0 = std::min(x0, f.x_lo);
        y0 = std::min(y0, f.y_lo);
        x1 = std::max(x1, f.x_hi);
        y1 = std::max(y1, f.y_hi);
    }
    // At most GRID cells a side, however fine the pitch.
    constexpr float GRID = 1024.0F;
    const float extent = std::max(x1 - x0, y1 - y0);
    // An extent of 200 with a pitch of 0.1 gives cells of 200 / 1024, about 0.195. Without a
    // usable pitch one cell spans everything; the added 1 keeps the divisor above zero when the
    // extent is 0.
    const float cell = std::isfinite(cell_mm) && cell_mm > 0.0F ? std::max(cell_mm, extent / GRID) : extent + 1.0F;
    const auto column_of = [&](float x) {
        // Clamped while still a float, because converting a negative float to an unsigned type is
        // undefined.
        return static_cast<std::size_t>(std::clamp(std::floor((x - x0) / cell), 0.0F, GRID - 1.0F));
    };
    const auto row_of = [&](float y) {
        return static_cast<std::size_t>(std::clamp(std::floor((y - y0) / cell), 0.0F, GRID - 1.0F));
    };
    const std::size_t columns = column_of(x1) + 1;
    const std::size_t rows = row_of(y1) + 1;
    std::vector<std::vector<std::uint32_t>> cells(columns * rows);
    for (std::size_t j = 0; j < count; ++j) {
        const Footprint& f = feet[j];
        for (std::size_t r = row_of(f.y_lo - TOUCH_MM); r <= row_of(f.y_hi + TOUCH_MM); ++r) {
            for (std::size_t c = column_of(f.x_lo - TOUCH_MM); c <= column_of(f.x_hi + TOUCH_MM); ++c) {
                cells[r * columns + c].push_back(static_cast<std::uint32_t>(j));
            }
        }
    }

    // Boxes on the solid stand; so does every box whose bottom lies within the
    // height of a standing box it meets.
    std::vector<std::uint8_t> stands(count, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& r) {
        // The cut flags were completed by the loop above, and testing them first saves sampling
        // the field for boxes that are already out.
        for (std::size_t j = r.begin(); j != r.end(); ++j) stands[j] = cut[j] == 0 && on_solid(field, feet[j]) ? 1 : 0;
    });
    std::vector<std::uint32_t> queue;
    for (std::size_t j = 0; j < count; ++j) {
        if (stands[j] != 0) queue.push_back(static_cast<std::uint32_t>(j));
    }
    // Boxes are taken from the back, but the order has no effect on the result: the loop ends with
    // the whole set reachable from the seeds.
    while (!queue.empty()) {
        const Footprint g = feet[queue.back()];
        queue.pop_back();
        for (std::size_t r = row_of(g.y_lo - TOUCH_MM); r <= row_of(g.y_hi + TOUCH_MM); ++r) {
            for (std::size_t c = column_of(g.x_lo - TOUCH_MM); c <= column_of(g.x_hi + TOUCH_MM); ++c) {
                for (const std::uint32_t n : cells[r * columns + c]) {
                    // A box is listed in every cell that its bounds touch and can turn up
                    // repeatedly. The flag, set before the push below, lets it enter the queue
                    // only once.
                    if (stands[n] != 0 || cut[n] != 0) continue;
                    const Footprint& f = feet[n];
                    // Support passes upwards or sideways, never down. Next to a standing box from
                    // 0 to 10, a box starting at 10.0005 can stand on it, but one starting at -2
                    // cannot.
                    if (f.z_lo < g.z_lo - TOUCH_MM || f.z_lo > g.z_hi + TOUCH_MM) continue;
                    if (!footprints_meet(f, g, TOUCH_MM)) continue;
                    stands[n] = 1;
                    queue.push_back(n);
                }
            }
        }
    }

    const auto kept = static_cast<std::size_t>(std::count(stands.begin(), stands.end(), std::uint8_t{1}));
    if (kept == count) return boxes;
    Mesh out;
    out.positions.reserve(8 * kept);
    out.triangles.reserve(12 * kept);
    for (std::size_t j = 0; j < count; ++j) {
        if (stands[j] == 0) continue;
        // The subtraction may wrap, and adding the result to an index wraps it back. If box 3 is
        // the first kept, the shift is 0 - 24 modulo 2^32, and its corner 25 becomes 1.
        const auto shift = static_cast<std::uint32_t>(out.positions.size()) - static_cast<std::uint32_t>(8 * j);
        out.positions.insert(out.positions.end(), boxes.positions.begin() + static_cast<std::ptrdiff_t>(8 * j),
                             boxes.positions.begin() + static_cast<std::ptrdiff_t>(8 * j + 8));
        for (std::size_t t = 12 * j; t < 12 * j + 12; ++t) {
            const auto& tri = boxes.triangles[t];
            out.triangles.push_back({tri[0] + shift, tri[1] + shift, tri[2] + shift});
        }
    }
    return out;
}

// The two points must differ in x or y, or the division by the length gives no direction. The
// normal is the direction turned a quarter to the left, so direction, normal and up are
// right-handed, as mesh_box needs.
WallLine WallLine::between(Vec3 from, float to_x, float to_y) noexcept {
    const float dx = to_x - from.x;
    const float dy = to_y - from.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    const Vec3 dir{dx / length, dy / length, 0.0F};
    return {from, dir, Vec3{-dir.y, dir.x, 0.0F}};
}

float horizontal_length(Vec3 from, float to_x, float to_y) noexcept {
    const float dx = to_x - from.x;
    const float dy = to_y - from.y;
    return std::sqrt(dx * dx + dy * dy);
}

LatticeBox lattice_box(const sdf::Sdf& field) {
    const auto keys = field.tiles.keys();
    // Without tiles there is nothing to bound, and front() on an empty list would be undefined.
    if (keys.empty()) return {};
    sdf::TileKey lo = keys.front();
    sdf::TileKey hi = keys.front();
    for (const sdf::TileKey& k : keys) {
        lo = {std::min(lo.x, k.x), std::min(lo.y, k.y), std::min(lo.z, k.z)};
        hi = {std::max(hi.x, k.x), std::max(hi.y, k.y), std::max(hi.z, k.z)};
    }
    const auto low = [&](std::int32_t key) {
        // Widened to 64 bits before multiplying, since a large tile key times the edge may not fit
        // in 32.
        return static_cast<float>(static_cast<std::int64_t>(key) * sdf::TILE_EDGE) * field.voxel_mm;
    };
    const auto high = [&](std::int32_t key) {
        // The extra edge reaches the far side of the last tile: at 8 samples per edge and voxel
        // 0.5, key 2 spans 8 to 12.
        return static_cast<float>(static_cast<std::int64_t>(key) * sdf::TILE_EDGE + sdf::TILE_EDGE) * field.voxel_mm;
    };
    return {Vec3{low(lo.x), low(lo.y), low(lo.z)}, Vec3{high(hi.x), high(hi.y), high(hi.z)}};
}

// Solves the pattern's area formula for the width. In a grid the open part of a cell is (1 - w/s)
// squared: size 10 at density 0.36 gives 10 * (1 - 0.8) = 2. The hive does the same with the
// hexagon's width across flats. The rods take three square sections per cell and ignore their
// overlap at crossings, so density 0.12 also gives 2.
float member_width(const InfillSettings& settings) noexcept {
    const float s = settings.size_mm;
    const float f = settings.density;
    switch (settings.pattern) {
        case InfillPattern::Hive: return s * (SQRT3 / 2.0F) * (1.0F - std::sqrt(1.0F - f));
        case InfillPattern::Scaffold: return s * std::sqrt(f / 3.0F);
        case InfillPattern::Grid:
        default: return s * (1.0F - std::sqrt(1.0F - f));
    }
}

// Size 8 at precision 1 gives 8 / 16 = 0.5. planned_bytes repeats this formula in 64 bits, so the
// two must change together.
float station_step(float size_mm, float precision) noexcept { return size_mm / (12.0F * precision + 4.0F); }

std::vector<float> steps(float pitch, float lo, float hi) {
    const StepRange range = step_range(pitch, lo, hi);
    std::vector<float> out;
    if (range.last < range.first) return out;
    out.reserve(static_cast<std::size_t>(range.last - range.first + 1));
    // Each value comes from its own k instead of a running sum, so no rounding builds up. The
    // lines lie on whole multiples of the pitch from the origin, not from `lo`.
    for (std::int64_t k = range.first; k <= range.last; ++k) out.push_back(static_cast<float>(k) * pitch);
    return out;
}

std::vector<Wall> grid_walls(float size_mm, const LatticeBox& box) {
    const std::vector<float> xs = steps(size_mm, box.lo.x, box.hi.x);
    const std::vector<float> ys = steps(size_mm, box.lo.y, box.hi.y);
    // A quarter cell to each side makes the node at a crossing half a cell long.
    const float reach = size_mm / 4.0F;
    std::vector<float> along_y;  // crossings of a wall along y: the ys as distances from lo.y
    along_y.reserve(ys.size());
    // Lines may lie just outside the box, so a distance can be negative or exceed the wall: with
    // lo.y = 2 and pitch 5 the first is -2. mesh_wall clips these.
    for (const float y : ys) along_y.push_back(y - box.lo.y);
    std::vector<float> along_x;
    along_x.reserve(xs.size());
    for (const float x : xs) along_x.push_back(x - box.lo.x);

    std::vector<Wall> out;
    out.reserve(xs.size() + ys.size());
    for (const float x : xs) {
        // Walls are laid out on the floor of the box; their height range is handed to mesh_wall
        // separately.
        out.push_back({along_y, Vec3{x, box.lo.y, box.lo.z}, Vec3{x, box.hi.y, box.lo.z}, reach});
    }
    for (const float y : ys) {
        out.push_back({along_x, Vec3{box.lo.x, y, box.lo.z}, Vec3{box.hi.x, y, box.lo.z}, reach});
    }
    return out;
}

// Places flat-topped hexagons of side a in columns 1.5 a apart. Each one lays only its upper three
// edges, from 0 to 180 degrees; the lower three are upper edges of its neighbours, so shared edges
// are not doubled.
std::vector<Wall> hive_walls(float size_mm, const LatticeBox& box) {
    const float a = size_mm / 2.0F;
    std::array<float, 4> cosines{};
    std::array<float, 4> sines{};
    for (std::size_t k = 0; k < 4; ++k) {
        const float angle = static_cast<float>(k) * 60.0F * (std::numbers::pi_v<float> / 180.0F);
        cosines[k] = std::cos(angle);
        sines[k] = std::sin(angle);
    }
    const std::vector<float> xs = steps(1.5F * a, box.lo.x, box.hi.x);
    std::vector<Wall> out;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        // The parity is that of the column's place in this list, counted from the first column
        // over the box. For size 4 the side is 2 and odd columns move up by about 1.73, half the
        // row spacing of 3.46.
        const float shift = (i % 2 == 1) ? SQRT3 / 2.0F * a : 0.0F;
        // The range starts lower by the shift, so that the rows still cover the bottom of the box
        // once the shift is added back.
        const std::vector<float> ys = steps(SQRT3 * a, box.lo.y - shift, box.hi.y);
        for (const float y : ys) {
            const float cx = xs[i];
            const float cy = y + shift;
            std::array<Vec3, 4> v{};
            for (std::size_t k = 0; k < 4; ++k) v[k] = Vec3{cx + a * cosines[k], cy + a * sines[k], box.lo.z};
            for (std::size_t e = 0; e < 3; ++e) {
                const float length = horizontal_length(v[e], v[e + 1].x, v[e + 1].y);
                // The crossings are the edge's two ends, so a node forms at each corner of the
                // hexagon.
                out.push_back({{0.0F, length}, v[e], v[e + 1], length / 4.0F});
            }
        }
    }
    return out;
}

std::vector<Rod> scaffold_rods(float size_mm, const LatticeBox& box) {
    const std::vector<float> xs = steps(size_mm, box.lo.x, box.hi.x);
    const std::vector<float> ys = steps(size_mm, box.lo.y, box.hi.y);
    const std::vector<float> zs = steps(size_mm, box.lo.z, box.hi.z);
    std::vector<Rod> out;
    // The same three products that planned_bytes charges; the two have to agree for the budget
    // check to hold.
    out.reserve(ys.size() * zs.size() + zs.size() * xs.size() + xs.size() * ys.size());
    for (const float y : ys) {
        for (const float z : zs) out.push_back({Vec3{box.lo.x, y, z}, Vec3{box.hi.x, y, z}});
    }
    for (const float z : zs) {
        for (const float x : xs) out.push_back({Vec3{x, box.lo.y, z}, Vec3{x, box.hi.y, z}});
    }
    for (const float x : xs) {
        for (const float y : ys) out.push_back({Vec3{x, y, box.lo.z}, Vec3{x, y, box.hi.z}});
    }
    return out;
}

// Samples the field every `step` and returns the stretches where it is negative, as ascending
// distances from `from`. Anything narrower than a step can fall between two samples and go
// unnoticed.
Spans spans_along(const sdf::Sdf& field, Vec3 from, Vec3 to, float step) {
    Spans out;
    if (!(step > 0.0F) || from == to) return out;
    const Vec3 delta = to - from;
    const float length = core_geometry::math::length(delta);
    if (!(length > 0.0F)) return out;
    const Vec3 dir = delta / length;
    const auto n = ceil_to<std::size_t>(length / step);

    float u = field.sample(from);
    bool inside = u < 0.0F;
    float entry = 0.0F;
    float prev = 0.0F;
    for (std::size_t j = 0; j < n; ++j) {
        // The last sample is held at the end point, so a length that is not a whole number of
        // steps is still covered without sampling beyond it.
        const float t = std::min(static_cast<float>(j + 1) * step, length);
        const float v = field.sample(from + dir * t);
        if ((u < 0.0F) != (v < 0.0F)) {
            const float diff = u - v;
            // Linear interpolation of the zero: u = 1 at distance 2 and v = -3 at 3 give w = 0.25
            // and a crossing at 2.25.
            const float w = std::fabs(diff) > FLAT_DIFFERENCE ? std::clamp(u / diff, 0.0F, 1.0F) : 0.5F;
            const float crossing = prev + (t - prev) * w;
            if (v < 0.0F) {
                entry = crossing;
                inside = true;
            } else {
                out.push_back({entry, crossing});
                inside = false;
            }
        }
        prev = t;
        u = v;
    }
    // A stretch still open at the end is closed there; one that began inside has kept its entry of
    // 0.
    if (inside) out.push_back({entry, length});
    return out;
}

Spans trimmed(Spans spans, Trim trim, float overlap_mm) {
    switch (trim.kind) {
        case Trim::Kind::Whole: return spans;
        case Trim::Kind::Lifted: {
            Spans out;
            out.reserve(spans.size());
            for (const Span& s : spans) {
                // flush later adds the overlap back at both ends, so it is taken off here to leave
                // the true gap. With gap 0.5 and overlap 1 the span 0 to 10 becomes 1.5 to 8.5 and
                // is meshed from 0.5 to 9.5.
                const Span lifted{s.lo + trim.gap_mm + overlap_mm, s.hi - trim.gap_mm - overlap_mm};
                if (lifted.hi > lifted.lo) out.push_back(lifted);
            }
            return out;
        }
        case Trim::Kind::Feet: {
            Spans out;
            out.reserve(2 * spans.size());
            for (const Span& s : spans) {
                // Two feet would meet or overlap in a span this short, so it stays whole. With gap
                // 0.5 the span 0 to 10 becomes 0 to 0.5 and 9.5 to 10.
                if (s.hi - s.lo <= 2.0F * trim.gap_mm) {
                    out.push_back(s);
                } else {
                    out.push_back({s.lo, s.lo + trim.gap_mm});
                    out.push_back({s.hi - trim.gap_mm, s.hi});
                }
            }
            return out;
        }
    }
    return spans;
}

// Returns the height ranges open at both ends and the middle of a stretch of wall, then trims
// them. With s0 equal to s1 it tests a single column.
Spans spans_over(const sdf::Sdf& field, const WallLine& line, const LatticeShape& shape, float s0, float s1,
                 float z_lo, float z_hi) {
    const std::array<float, 3> stations{s0, midpoint(s0, s1), s1};
    Spans result;
    for (std::size_t k = 0; k < stations.size(); ++k) {
        const Vec3 p = line.at(stations[k]);
        Spans here = spans_along(field, Vec3{p.x, p.y, z_lo}, Vec3{p.x, p.y, z_hi}, shape.voxel_mm);
        for (Span& s : here) {
            // spans_along measures from its start point, so adding z_lo turns distances into
            // heights.
            s.lo += z_lo;
            s.hi += z_lo;
        }
        result = k == 0 ? std::move(here) : intersect(result, here);
        if (result.empty()) return result;
    }
    // Trimming comes after the intersection, so slots and feet are measured from the ends common
    // to all three columns.
    return trimmed(std::move(result), shape.trim, shape.overlap_mm);
}

// Carries a wall on from station s towards the cavity's side, a voxel at a time, forwards or
// backwards by the sign of `reach`. It stops at the first voxel with no open height and closes the
// remainder with one box.
void meet(const sdf::Sdf& field, const WallLine& line, const Spans& spans, const LatticeShape& shape, Mesh& out,
          float s, float reach, float z_lo, float z_hi) {
    const float sign = std::copysign(1.0F, reach);
    // The step takes the sign of `reach`, so the quotient below is positive: a reach of -0.9 at
    // voxel 0.25 gives 4 steps of -0.25.
    const float h = std::copysign(shape.voxel_mm, reach);
    const auto k = ceil_to<std::size_t>(reach / h);
    Spans cur = spans;
    float pos = s;
    for (std::size_t i = 0; i < k; ++i) {
        const float a = s + static_cast<float>(i) * h;
        const float b = a + h;
        Spans here = spans_over(field, line, shape, a, b, z_lo, z_hi);
        if (here.empty()) break;
        // Going backwards b is below a; flush needs them in ascending order.
        flush(line, here, out, std::min(a, b), std::max(a, b), shape.width_mm, shape.overlap_mm);
        cur = std::move(here);
        pos = b;
    }
    if (cur.empty()) return;
    // Close the stretch where the wall leaves the cavity within the next voxel, at
    // the height of the first span's middle.
    const Vec3 at = line.at(pos);
    const Vec3 p{at.x, at.y, midpoint(cur.front().lo, cur.front().hi)};
    const Vec3 q = p + line.dir * sign * shape.voxel_mm;
    const Spans ahead = spans_along(field, p, q, shape.voxel_mm);
    // The span ahead counts only if it starts at the probe itself; an opening further on, behind
    // solid, must not lengthen the wall.
    const float e = (!ahead.empty() && ahead.front().lo <= 0.0F) ? ahead.front().hi : 0.0F;
    // The overlap carries the wall past the cavity's edge into the solid: from 5, with 0.1 still
    // open and overlap 1, it ends at 6.1.
    const float end = pos + sign * std::fabs(e + shape.overlap_mm);
    flush(line, cur, out, std::min(pos, end), std::max(pos, end), shape.width_mm, shape.overlap_mm);
}

// Adds one box per span over the stretch a to b. Only the heights are widened by the overlap; the
// length is used as given, so callers that want the wall to enter the solid sideways extend it
// themselves.
void flush(const WallLine& line, const Spans& spans, Mesh& out, float a, float b, float width_mm, float overlap_mm) {
    const float half = (b - a) / 2.0F;
    const Vec3 centre = line.at(midpoint(a, b));
    const Vec3 along = line.dir * half;
    const Vec3 across = line.normal * (width_mm / 2.0F);
    for (const Span& s : spans) {
        const float z0 = s.lo - overlap_mm;
        const float z1 = s.hi + overlap_mm;
        mesh_box(Vec3{centre.x, centre.y, midpoint(z0, z1)}, along, across, Vec3{0.0F, 0.0F, (z1 - z0) / 2.0F}, out);
    }
}

// Corner bits 0, 1 and 2 choose the plus side of a, b and c, so corner 5 is +a -b +c. The faces
// point outwards only if a, b and c are right-handed; footprint_of and meets_any rely on this
// corner order.
void mesh_box(Vec3 centre, Vec3 a, Vec3 b, Vec3 c, Mesh& out) {
    const auto k = static_cast<std::uint32_t>(out.positions.size());
    for (unsigned bits = 0; bits < 8; ++bits) {
        out.positions.push_back(centre + ((bits & 1U) != 0 ? a : -a) + ((bits & 2U) != 0 ? b : -b) +
                                ((bits & 4U) != 0 ? c : -c));
    }
    constexpr std::array<std::array<std::uint32_t, 3>, 12> FACES{{
        {0, 2, 3},
        {0, 3, 1},
        {4, 5, 7},
        {4, 7, 6},
        {0, 1, 5},
        {0, 5, 4},
        {2, 6, 7},
        {2, 7, 3},
        {0, 4, 6},
        {0, 6, 2},
        {1, 3, 7},
        {1, 7, 5},
    }};
    for (const auto& f : FACES) out.triangles.push_back({k + f[0], k + f[1], k + f[2]});
}

// Walks the wall in equal stations and joins neighbours of nearly the same height ranges into long
// boxes. Where the open height begins or ends between stations, meet fills the stretch at voxel
// detail.
void walls(const sdf::Sdf& field, Vec3 from, const LatticeShape& shape, Mesh& out, float to_x, float to_y, float step,
           float z_lo, float z_hi) {
    const float length = horizontal_length(from, to_x, to_y);
    if (!(length > 0.0F)) return;
    const WallLine line = WallLine::between(from, to_x, to_y);
    // Rounding up keeps a station no longer than the step, and a short wall still gets one: length
    // 10 at step 3 gives 4 stations of 2.5.
    const std::size_t n = std::max<std::size_t>(ceil_to<std::size_t>(length / step), 1);
    const float seg = length / static_cast<float>(n);

    // The open run: the stretch of stations since `run_start` whose spans agree.
    bool open = false;
    Spans run;
    float run_start = 0.0F;
    bool previous_empty = false;
    for (std::size_t i = 0; i < n; ++i) {
        const float s0 = static_cast<float>(i) * seg;
        const float s1 = s0 + seg;
        Spans fresh = spans_over(field, line, shape, s0, s1, z_lo, z_hi);
        const bool empty = fresh.empty();
        if (!open) {
            if (previous_empty && !empty) {
                // The wall enters the cavity somewhere in the station before.
                meet(field, line, fresh, shape, out, s0, -seg, z_lo, z_hi);
            } else if (i == 0 && empty) {
                // The start point may lie inside although the first station does not.
                const Spans start = spans_over(field, line, shape, 0.0F, 0.0F, z_lo, z_hi);
                // spans_over needs all three columns open, so a wall that starts inside and leaves
                // within the first station would otherwise be lost.
                if (!start.empty()) meet(field, line, start, shape, out, 0.0F, seg, z_lo, z_hi);
            }
            if (!empty) {
                open = true;
                run = std::move(fresh);
                run_start = s0;
            }
        } else if (empty) {
            // The wall leaves the cavity within this station.
            meet(field, line, run, shape, out, s0, seg, z_lo, z_hi);
            // The run ends at s0, where the boxes from meet take over.
            flush(line, run, out, run_start, s0, shape.width_mm, shape.overlap_mm);
            open = false;
        } else {
            Spans inter = intersect(run, fresh);
            // Joining must keep the number of spans and lose at most a voxel of height in all. At
            // voxel 0.5, a run of 0 to 10 meeting 0.3 to 10 goes on as 0.3 to 10. The run narrows
            // to the common part, so its box fits every station it covers.
            if (inter.size() == run.size() && total_length(run) - total_length(inter) <= shape.voxel_mm) {
                run = std::move(inter);
            } else {
                flush(line, run, out, run_start, s0, shape.width_mm, shape.overlap_mm);
                run = std::move(fresh);
                run_start = s0;
            }
        }
        previous_empty = empty;
    }
    // Ends at the length itself, not at n times the segment, which rounding could place slightly
    // off.
    if (open) flush(line, run, out, run_start, length, shape.width_mm, shape.overlap_mm);
}

// Meshes a wall in two passes over the same line: a body that stops short of floor and ceiling,
// and feet near the crossings. Between crossings a slot stays open above and below the body.
Mesh mesh_wall(const sdf::Sdf& field, const Wall& wall, const LatticeShape& shape, float step, float z_lo,
               float z_hi) {
    Mesh out;
    if (wall.from == wall.to) return out;
    LatticeShape body = shape;
    body.trim = Trim::lifted(SLOT_MM);
    walls(field, wall.from, body, out, wall.to.x, wall.to.y, step, z_lo, z_hi);

    LatticeShape node = shape;
    // After flush widens both, a foot reaches past the slot by the overlap and so runs into the
    // body that it carries.
    node.trim = Trim::feet(SLOT_MM);
    const float length = horizontal_length(wall.from, wall.to.x, wall.to.y);
    const WallLine line = WallLine::between(wall.from, wall.to.x, wall.to.y);
    for (const float c : wall.crossings) {
        const float a = std::max(c - wall.reach, 0.0F);
        const float b = std::min(c + wall.reach, length);
        // Crossings outside the wall end up with no length after clipping: with reach 1.25, one at
        // -2 gives a = 0 and b = -0.75.
        if (!(a < b)) continue;
        const Vec3 start = wall.from + line.dir * a;
        const Vec3 end = wall.from + line.dir * b;
        walls(field, start, node, out, end.x, end.y, step, z_lo, z_hi);
    }
    return out;
}

Mesh mesh_rod(const sdf::Sdf& field, const Rod& rod, const LatticeShape& shape) {
    Mesh out;
    if (rod.start == rod.end) return out;
    const Spans spans = spans_along(field, rod.start, rod.end, shape.voxel_mm);
    if (spans.empty()) return out;
    const Vec3 delta = rod.end - rod.start;
    const Vec3 dir = delta / core_geometry::math::length(delta);
    // The cross product needs a reference well away from the rod's direction, so a nearly upright
    // rod uses x instead of z.
    const Vec3 reference = std::fabs(dir.z) < 0.9F ? Vec3{0.0F, 0.0F, 1.0F} : Vec3{1.0F, 0.0F, 0.0F};
    const Vec3 side = core_geometry::math::cross(dir, reference);
    const Vec3 u = side / core_geometry::math::length(side);
    // Taking dir x u in this order makes the three axes right-handed, which keeps mesh_box's faces
    // pointing outwards.
    const Vec3 v = core_geometry::math::cross(dir, u);
    const float r = shape.width_mm / 2.0F;
    out.positions.reserve(8 * spans.size());
    out.triangles.reserve(12 * spans.size());
    for (const Span& s : spans) {
        // Both ends go past the cavity's edge by the overlap, so the rod is anchored in the solid.
        const float lo = s.lo - shape.overlap_mm;
        const float hi = s.hi + shape.overlap_mm;
        mesh_box(rod.start + dir * midpoint(lo, hi), dir * ((hi - lo) / 2.0F), u * r, v * r, out);
    }
    return out;
}

// Empty fields return an empty mesh before the settings are checked. Otherwise the settings come
// first, then the budget, then the layout, and `standing` filters the joined mesh last.
std::expected<Mesh, VolumeError> lattice(const sdf::Sdf& field, const InfillSettings& settings, float thickness_mm,
                                         float precision, std::uint64_t budget_bytes,
                                         std::span<const Opening> openings) {
    if (field.tiles.empty()) return Mesh{};
    const float s = settings.size_mm;
    const float f = settings.density;
    if (!(std::isfinite(s) && s > 0.0F)) return std::unexpected(VolumeError(VolumeError::BadCell{s}));
    if (!(std::isfinite(f) && f > 0.0F && f < 1.0F)) return std::unexpected(VolumeError(VolumeError::BadDensity{f}));

    // A cell far finer than the cavity would plan billions of walls: refuse it
    // before any list is made.
    const LatticeBox box = lattice_box(field);
    const double needed = planned_bytes(settings, box, precision);
    // A budget of 0 means no limit. The check uses counts alone, so an enormous plan costs no
    // memory before it is refused.
    if (budget_bytes != 0 && needed > static_cast<double>(budget_bytes)) {
        // The number of boxes falls roughly with the square of the cell size, hence the root: a
        // plan four times over budget at size 5 suggests 10.
        const double ratio = needed / static_cast<double>(budget_bytes);
        return std::unexpected(VolumeError(VolumeError::TooFine{
            .needed_bytes = saturate<std::uint64_t>(needed),
            .budget_bytes = budget_bytes,
            .voxel_mm = s,
            .fits_at_mm = static_cast<float>(static_cast<double>(s) * std::sqrt(ratio)),
        }));
    }

    // Half the wall as overlap anchors members in the solid without reaching its far side: a wall
    // of 2 gives 1. mesh_wall replaces the trim for its body and feet; rods do not use it.
    const LatticeShape shape{
        .trim = Trim::whole(),
        .width_mm = member_width(settings),
        .voxel_mm = field.voxel_mm,
        .overlap_mm = thickness_mm / 2.0F,
    };
    if (settings.pattern == InfillPattern::Scaffold) {
        const std::vector<Rod> rods = scaffold_rods(s, box);
        return standing(field, mesh_all(rods, [&](const Rod& rod) { return mesh_rod(field, rod, shape); }), s,
                        openings);
    }
    // Any pattern other than hive lands on the grid here, matching the default cases of
    // planned_bytes and member_width.
    const std::vector<Wall> list = settings.pattern == InfillPattern::Hive ? hive_walls(s, box) : grid_walls(s, box);
    const float step = station_step(s, precision);
    // The cell size doubles as the pitch of the neighbour grid in `standing`, so boxes of one cell
    // mostly share a few grid cells.
    return standing(
        field, mesh_all(list, [&](const Wall& wall) { return mesh_wall(field, wall, shape, step, box.lo.z, box.hi.z); }),
        s, openings);
}

}  // namespace core_volume::infill
