/*
 * Finds the point of a triangle nearest to p by trying the corner regions first, then the edges,
 * then the interior. The dot products of the corner tests feed the edge weights, and those feed
 * the interior blend, so each step relies on the ones before it.
 */
#include "core_geometry/closest.hpp"

#include <bit>
#include <cstdint>

namespace core_geometry::closest {

namespace {

using math::Vec3;

// A key whose signed order is the IEEE total order of the float.
std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // The mask is 0x7FFFFFFF for a negative float, which reverses the order of magnitudes, and 0
    // otherwise. So -0 maps to -1, just below the 0 of +0.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

Vec3 point_triangle(Vec3 p, const triangle::Triangle& t) {
    const Vec3 a = t.a;
    const Vec3 b = t.b;
    const Vec3 c = t.c;

    const Vec3 ab = b - a;
    const Vec3 ac = c - a;
    const Vec3 ap = p - a;
    const float d1 = math::dot(ab, ap);
    const float d2 = math::dot(ac, ap);
    if (d1 <= 0.0F && d2 <= 0.0F) return a;

    const Vec3 bp = p - b;
    const float d3 = math::dot(ab, bp);
    const float d4 = math::dot(ac, bp);
    if (d3 >= 0.0F && d4 <= d3) return b;

    const Vec3 cp = p - c;
    const float d5 = math::dot(ab, cp);
    const float d6 = math::dot(ac, cp);
    if (d6 >= 0.0F && d5 <= d6) return c;

    const float vc = d1 * d4 - d3 * d2;
    // d1 - d3 is the squared length of ab, so d1 = 4 and d3 = -12 place the point at 4 / 16 = 0.25
    // of the edge.
    if (vc <= 0.0F && d1 >= 0.0F && d3 <= 0.0F) return a + ab * (d1 / (d1 - d3));

    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0F && d2 >= 0.0F && d6 <= 0.0F) return a + ac * (d2 / (d2 - d6));

    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0F && d4 - d3 >= 0.0F && d5 - d6 >= 0.0F) {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return b + (c - b) * w;
    }

    const float sum = va + vb + vc;
    if (sum <= 0.0F) {
        // A zero-area triangle that rounding kept out of every region: its nearest
        // corner, the earlier one on a tie.
        Vec3 best = a;
        std::int32_t best_key = total_order_key(math::length_squared(ap));
        const std::int32_t kb = total_order_key(math::length_squared(bp));
        if (kb < best_key) {
            best = b;
            best_key = kb;
        }
        if (total_order_key(math::length_squared(cp)) < best_key) best = c;
        return best;
    }

    // The weight of a is implied: whatever vb and vc leave of 1.
    const float k = 1.0F / sum;
    return a + ab * (vb * k) + ac * (vc * k);
}

}  // namespace core_geometry::closest
