#pragma once
// A closed, oriented polygon of one layer. Outer boundaries of material run
// counter-clockwise seen from +z, holes clockwise: material lies to the left.

#include <span>
#include <vector>

namespace core_slicer::contour {

// A point of a layer, mm.
struct Point {
    float x = 0.0F;
    float y = 0.0F;
    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Contour {
    // Closed implicitly: the last point joins the first, which is not repeated. A
    // stored contour has at least 3 points and a non-zero area.
    std::vector<Point> points;
    // True when the signed area is negative (clockwise).
    bool hole = false;

    friend bool operator==(const Contour&, const Contour&) = default;
};

// Twice the signed area of a closed point list: the shoelace sum over i of
// fma(x_i, y_(i+1), -(y_i * x_(i+1))) in f32, summed in order from i = 0.
// Positive for counter-clockwise lists; 0 for an empty list.
[[nodiscard]] float doubled_signed_area(std::span<const Point> points);

// Half the sum, in list order, of the contours' doubled signed areas: the area they
// cover, holes subtracting.
[[nodiscard]] float covered_area(std::span<const Contour> contours);

}  // namespace core_slicer::contour
