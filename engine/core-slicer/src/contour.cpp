/*
 * Sums cross products around closed contours; the result is signed, so contours wound the opposite
 * way subtract.
 */
#include "core_slicer/contour.hpp"

#include <cmath>

namespace core_slicer::contour {

float doubled_signed_area(std::span<const Point> points) {
    const std::size_t n = points.size();
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = points[i];
        const Point b = points[i + 1 == n ? 0 : i + 1];
        // A counter-clockwise unit square from the origin adds 0 + 1 + 1 + 0 = 2.
        sum += std::fma(a.x, b.y, -(a.y * b.x));
    }
    return sum;
}

float covered_area(std::span<const Contour> contours) {
    float sum = 0.0F;
    for (const Contour& c : contours) sum += doubled_signed_area(c.points);
    return sum * 0.5F;
}

}  // namespace core_slicer::contour
