/*
 * Decides whether a model fits the build plate with a given direction turned down, without going
 * through its full mesh for each direction. The envelope is built once: it keeps the vertices
 * lying furthest out along a fixed spread of directions, plus a margin taken from the bounding
 * box. Each query then rotates just those points, checks their height, and asks the hull code for
 * a turn about the vertical that fits their outline on the plate.
 */
#include "core_plate/fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core_geometry/hull.hpp"
#include "core_plate/blocks.hpp"
#include "core_plate/order.hpp"
#include "core_plate/turn.hpp"

namespace core_plate::fit {

namespace {

using core_geometry::math::dot;
using core_geometry::mesh::Mesh;

constexpr std::size_t SPREAD = 256;
constexpr float GOLDEN_ANGLE = 2.3999631F;
// What a lifted model loses of the plate on every side beyond the margin (mm).
constexpr float LIFT_BORDER_MM = 2.0F;

// Per spread direction, the order key of the largest dot product so far and its vertex.
struct Extremes {
    std::array<std::int32_t, SPREAD> key{};
    std::array<std::uint32_t, SPREAD> vertex{};
    // False only in the starting value of the reduction, whose zeroed keys belong to no vertex.
    bool any = false;
};

}  // namespace

// Spaces heights evenly and steps the azimuth by a constant angle. With n = 256, z runs from 1 -
// 1/256 at i = 0 down to -(1 - 1/256) at i = 255, so neither pole is hit exactly.
Vec3 fibonacci(std::size_t i, std::size_t n) {
    if (n == 0) n = 1;
    const float z = 1.0F - static_cast<float>(2 * i + 1) / static_cast<float>(n);
    // The clamp keeps rounding from passing a negative number to the square root.
    const float rho = std::sqrt(std::fmax(1.0F - z * z, 0.0F));
    const float phi = GOLDEN_ANGLE * static_cast<float>(i);
    return Vec3{rho * std::cos(phi), rho * std::sin(phi), z};
}

std::optional<Envelope> Envelope::build(const Mesh& mesh, std::array<float, 3> plate_mm) {
    const std::vector<Vec3>& positions = mesh.positions;
    if (positions.empty()) return std::nullopt;

    std::array<float, SPREAD> ux{}, uy{}, uz{};
    for (std::size_t i = 0; i < SPREAD; ++i) {
        const Vec3 u = fibonacci(i, SPREAD);
        ux[i] = u.x;
        uy[i] = u.y;
        uz[i] = u.z;
    }
    // Blocks of vertices, each scanned in vertex order against all directions; a later
    // vertex (or block) wins on equal keys, as one scan in vertex order would.
    const Extremes extremes = blocks::reduce(
        positions.size(), Extremes{},
        [&](std::size_t begin, std::size_t end) {
            Extremes e;
            e.any = true;
            // With the lowest possible key and the >= test below, the block's first vertex is
            // always taken.
            e.key.fill(std::numeric_limits<std::int32_t>::min());
            e.vertex.fill(static_cast<std::uint32_t>(begin));
            for (std::size_t v = begin; v < end; ++v) {
                const Vec3 p = positions[v];
                for (std::size_t i = 0; i < SPREAD; ++i) {
                    const std::int32_t k = order::key(ux[i] * p.x + uy[i] * p.y + uz[i] * p.z);
                    if (k >= e.key[i]) {
                        e.key[i] = k;
                        e.vertex[i] = static_cast<std::uint32_t>(v);
                    }
                }
            }
            return e;
        },
        [](Extremes a, const Extremes& b) {
            // Comparing against the zeroed keys of the starting value could let them beat real
            // ones, so the block replaces it whole.
            if (!a.any) return b;
            for (std::size_t i = 0; i < SPREAD; ++i) {
                if (b.key[i] >= a.key[i]) {
                    a.key[i] = b.key[i];
                    a.vertex[i] = b.vertex[i];
                }
            }
            return a;
        });

    Envelope envelope;
    envelope.plate_mm = plate_mm;
    envelope.points.reserve(SPREAD);
    for (std::uint32_t v : extremes.vertex) envelope.points.push_back(positions[v]);
    const auto key3 = [](const Vec3& p) { return std::array{order::key(p.x), order::key(p.y), order::key(p.z)}; };
    // One vertex often wins several directions; sorting by coordinate keys puts equal points side
    // by side, which unique needs to drop them.
    std::stable_sort(envelope.points.begin(), envelope.points.end(),
                     [&](const Vec3& a, const Vec3& b) { return key3(a) < key3(b); });
    envelope.points.erase(std::unique(envelope.points.begin(), envelope.points.end(),
                                      [&](const Vec3& a, const Vec3& b) { return key3(a) == key3(b); }),
                          envelope.points.end());

    Vec3 lo = positions.front();
    Vec3 hi = lo;
    for (const Vec3& p : positions) {
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    const Vec3 diagonal = hi - lo;
    // One percent of half the bounding box diagonal: a 200 mm diagonal gives 1 mm. It allows for
    // vertices that stick out between the sampled directions.
    envelope.margin = 0.01F * (std::sqrt(dot(diagonal, diagonal)) / 2.0F);
    return envelope;
}

Fitted turn_to_fit(const std::optional<Envelope>& envelope, Vec3 d, float lift) {
    // Without an envelope there is nothing to check, so every direction fits unturned.
    if (!envelope) return Fitted{true, 0.0F};
    const turn::Quat q = turn::down_turn(d);
    std::vector<core_geometry::hull::Point> footprint;
    footprint.reserve(envelope->points.size());
    // fmin and fmax ignore a NaN operand, so the first point sets both bounds.
    float low = std::numeric_limits<float>::quiet_NaN();
    float high = std::numeric_limits<float>::quiet_NaN();
    for (const Vec3& p : envelope->points) {
        const Vec3 r = turn::apply(q, p);
        footprint.push_back({r.x, r.y});
        low = std::fmin(low, r.z);
        high = std::fmax(high, r.z);
    }
    const float margin = envelope->margin;
    // The margin counts at top and bottom: a 100 mm extent with margin 1 and lift 5 needs 107 mm.
    if (2.0F * margin + (high - low) + lift > envelope->plate_mm[2]) return Fitted{false, 0.0F};
    const float border = lift > 0.0F ? margin + LIFT_BORDER_MM : margin;
    const std::optional<float> turn = core_geometry::hull::fitting_turn(
        footprint, envelope->plate_mm[0] - 2.0F * border, envelope->plate_mm[1] - 2.0F * border);
    if (!turn) return Fitted{false, 0.0F};
    return Fitted{true, *turn};
}

}  // namespace core_plate::fit
