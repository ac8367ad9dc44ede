/*
 * Measures one candidate direction by slicing. The part is turned so that the direction faces
 * down, heights are chosen across its extent with extra ones where the drain bodies lie, and the
 * slices are reduced to the peak layer area, the peak pull and the largest cup. Slices become
 * pieces in parallel, but the reduction runs one layer at a time, because the cup walk depends on
 * the layer before.
 */
#include "core_plate/cut.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "core_analysis/pull.hpp"
#include "core_geometry/transform.hpp"
#include "core_plate/cups.hpp"
#include "core_plate/order.hpp"
#include "core_plate/turn.hpp"
#include "core_slicer/engine.hpp"
#include "core_slicer/offset.hpp"

namespace core_plate::cut {

using core_slicer::offset::Piece;

namespace {

// Below this height difference a part is flat: 2^-23 mm.
constexpr float FLAT_MM = 1.1920929e-7F;

// A closed z interval with lo <= hi, covering one triangle or a run of overlapping ones.
struct Band {
    float lo = 0.0F;
    float hi = 0.0F;
};

std::expected<Measures, PlateError> nothing_to_orient() {
    return std::expected<Measures, PlateError>(std::unexpect, PlateError::NothingToOrient{});
}

// Only the rotation is set, so the result is not moved onto the plate and its lowest z can be any
// value. Part and drain bodies must get the same rotation to stay aligned.
Mesh turned(const Mesh& mesh, core_geometry::math::Quat rotation) {
    core_geometry::transform::Transform t;
    t.rotation = rotation;
    return core_geometry::transform::transform_mesh(mesh, t);
}

// The area and pull of one layer's pieces, summed in 64 bits.
struct LayerSums {
    double area = 0.0;
    double pull = 0.0;
};

// One piece: its net area and polar second moment about its centroid from the
// shoelace sums over all its rings, coordinates taken relative to the first point of
// the outline so that the sums stay small.
void add_piece(const Piece& piece, LayerSums& sums) {
    if (piece.empty() || piece.front().empty()) return;
    const double ox = piece.front().front().x;
    const double oy = piece.front().front().y;
    double area = 0.0;
    double mx = 0.0;
    double my = 0.0;
    double polar = 0.0;
    for (const auto& ring : piece) {
        const std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            const double px = static_cast<double>(ring[i].x) - ox;
            const double py = static_cast<double>(ring[i].y) - oy;
            const double qx = static_cast<double>(ring[(i + 1) % n].x) - ox;
            const double qy = static_cast<double>(ring[(i + 1) % n].y) - oy;
            const double c = px * qy - qx * py;
            // The sign of c follows the ring's winding, so holes wound against the outline
            // subtract from every sum.
            area += c / 2.0;
            mx += c * (px + qx) / 6.0;
            my += c * (py + qy) / 6.0;
            polar += c * (px * px + px * qx + qx * qx + py * py + py * qy + qy * qy) / 12.0;
        }
    }
    // Flips all the sums together when the outline runs clockwise, so either overall winding gives
    // the same result.
    const double s = area < 0.0 ? -1.0 : 1.0;
    const double a = area * s;
    // Also rejects NaN, and keeps the division by a below from meeting zero.
    if (!(a > 0.0)) return;
    mx *= s;
    my *= s;
    // Parallel axis shift from the first outline point to the centroid. A 2 x 2 square measured
    // from its corner has a = 4, mx = my = 4 and polar 10.667, so j = 10.667 - 32 / 4 = 2.667.
    const double j = polar * s - (mx * mx + my * my) / a;
    sums.area += a;
    // Pull is taken per piece and then added, so separate islands are not treated as one larger
    // area.
    sums.pull += core_analysis::pull::of(a, j);
}

}  // namespace

std::vector<float> base_heights(float zmin, float zmax, std::uint64_t count, bool shell) {
    const float span = zmax - zmin;
    std::uint64_t n = count;
    if (shell) {
        // A shell 12.3 mm tall wants 13 heights; a larger requested count still wins through the
        // max below.
        const float per_mm = std::ceil(span);
        // One height per millimetre, but this rule alone never asks for more than the cap.
        const std::uint64_t wanted = per_mm >= static_cast<float>(SHELL_HEIGHTS_CAP) ? SHELL_HEIGHTS_CAP
                                     : per_mm > 0.0F ? static_cast<std::uint64_t>(per_mm)
                                                     : 0;
        n = std::max(n, wanted);
    }
    n = std::max<std::uint64_t>(n, 1);
    std::vector<float> heights;
    heights.reserve(n);
    const auto bands = static_cast<float>(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        // Samples the middle of each of n equal bands, which keeps clear of the end faces: zmin 0,
        // span 10 and n 4 give 1.25, 3.75, 6.25 and 8.75.
        heights.push_back(zmin + (static_cast<float>(j) + 0.5F) * span / bands);
    }
    return heights;
}

// Reduces the drain triangles to separate z runs and samples each run, so a short drain that falls
// between two base heights still gets a slice.
std::vector<float> vent_heights(const Mesh& extra_turned, float zmin, float zmax) {
    const auto& pos = extra_turned.positions;
    std::vector<Band> bands;
    bands.reserve(extra_turned.triangles.size());
    for (const auto& tri : extra_turned.triangles) {
        if (tri[0] >= pos.size() || tri[1] >= pos.size() || tri[2] >= pos.size()) continue;
        const float a = pos[tri[0]].z;
        const float b = pos[tri[1]].z;
        const float c = pos[tri[2]].z;
        bands.push_back(Band{std::min({a, b, c}), std::max({a, b, c})});
    }
    std::stable_sort(bands.begin(), bands.end(), [](const Band& x, const Band& y) { return order::less(x.lo, y.lo); });

    std::vector<Band> merged;
    for (const Band& b : bands) {
        // Sorting by lo means only the last run can overlap the next band. Bands 0-2, 1-3 and 5-6
        // become 0-3 and 5-6; touching bands join too.
        if (!merged.empty() && b.lo <= merged.back().hi) {
            merged.back().hi = std::max(merged.back().hi, b.hi);
        } else {
            merged.push_back(b);
        }
    }

    std::vector<float> heights;
    for (const Band& b : merged) {
        const float span = b.hi - b.lo;
        // A 1.2 mm run gives ceil(2.4) = 3 heights, at 0.2, 0.6 and 1.0 above lo. A run of zero
        // span falls to one height, at lo itself.
        const float twice = std::ceil(2.0F * span);
        // Two per millimetre, at least one and at most the cap.
        const std::uint64_t g = twice >= static_cast<float>(VENT_HEIGHTS_CAP) ? VENT_HEIGHTS_CAP
                                : twice >= 1.0F                                 ? static_cast<std::uint64_t>(twice)
                                                                                : 1;
        const auto steps = static_cast<float>(g);
        for (std::uint64_t k = 0; k < g; ++k) {
            const float h = b.lo + (static_cast<float>(k) + 0.5F) * span / steps;
            // Drains may reach beyond the part, and heights on or outside its limits are dropped.
            if (h > zmin && h < zmax) heights.push_back(h);
        }
    }
    return heights;
}

std::expected<Measures, PlateError> cut(const OrientPart& part, Vec3 direction, std::uint64_t height_count,
                                        bool seated, float cup_min_mm2) {
    // 1. Turn the candidate direction onto -z.
    const auto rotation = turn::down_turn(direction);
    // A shell, when present, is measured in place of the mesh.
    const Mesh* source = part.shell ? part.shell.get() : part.mesh.get();
    if (source == nullptr) return nothing_to_orient();
    Mesh mesh = turned(*source, rotation);

    // 2. Range.
    if (mesh.positions.empty()) return nothing_to_orient();
    // The range is taken before the drain bodies are appended, so a drain that sticks out does not
    // widen it.
    float zmin = mesh.positions.front().z;
    float zmax = zmin;
    for (const Vec3& p : mesh.positions) {
        zmin = std::min(zmin, p.z);
        zmax = std::max(zmax, p.z);
    }
    // A flat part is a success with default measures, not an error, and nothing is sliced.
    if (zmax - zmin <= FLAT_MM) return Measures{};

    // 3-4. Heights, and the drain bodies cut out of the part.
    std::vector<float> heights = base_heights(zmin, zmax, height_count, static_cast<bool>(part.shell));
    if (part.extra) {
        const Mesh extra = turned(*part.extra, rotation);
        const std::vector<float> vents = vent_heights(extra, zmin, zmax);
        heights.insert(heights.end(), vents.begin(), vents.end());
        // Vent heights are interleaved with the base heights because the cup walk reads each layer
        // as lying on the one before.
        std::stable_sort(heights.begin(), heights.end(), [](float a, float b) { return order::less(a, b); });
        mesh.append(extra);
    }

    // 5. Slice.
    auto sliced = core_slicer::engine::PlaneSliceEngine{}.slice_at(mesh, heights);
    if (!sliced) return std::unexpected(PlateError(PlateError::Slice{std::move(sliced.error())}));
    const auto& layers = sliced->layers;

    // 6. The covered pieces of every layer, in parallel, kept in layer order.
    std::vector<std::vector<Piece>> pieces(layers.size());
    // Each iteration writes only its own slot of a vector sized beforehand, so no locking is
    // needed.
    tbb::parallel_for(std::size_t{0}, layers.size(), [&](std::size_t i) {
        pieces[i] = core_slicer::offset::covered_pieces(layers[i].contours);
    });

    // 7-8. Area, pull and cups, layer by layer upward.
    Measures m;
    cups::CupWalk walk(seated, cup_min_mm2);
    for (auto& layer : pieces) {
        LayerSums sums;
        for (const Piece& piece : layer) add_piece(piece, sums);
        // Area and pull peak independently and may come from different layers.
        m.peak_area = order::floor_max(m.peak_area, static_cast<float>(sums.area));
        m.peak_pull = order::floor_max(m.peak_pull, static_cast<float>(sums.pull));
        // The walk takes ownership of the layer, so the sums must be finished first.
        walk.step(std::move(layer));
    }
    m.cup_area = walk.cup_area();
    return m;
}

}  // namespace core_plate::cut
