#pragma once
// Suction cups found by walking the cut layers of a part upward. A hole in a layer is
// a cup when it is closed from below: by the plate for the first layer of a part that
// rests on it, by solid in the layer beneath, or by a cup of the layer beneath that it
// continues. A cup too small to count still carries the walk upward, so a narrow hole
// that widens higher up is followed into its wide part.
//
// The walk is sequential (each layer depends on the one below), keeps everything it
// needs in itself and is deterministic. Coordinates are read in 64-bit floats.

#include <optional>
#include <vector>

#include "core_slicer/contour.hpp"
#include "core_slicer/offset.hpp"

namespace core_plate::cups {

using core_slicer::contour::Point;
using core_slicer::offset::Path;
using core_slicer::offset::Piece;

// Whether the point lies inside the closed ring by the even-odd rule. A ring of fewer
// than three points contains nothing. Points on the boundary may fall either way.
[[nodiscard]] bool inside(const Path& ring, double x, double y);

// A point in 64-bit coordinates, mm.
struct Inner {
    double x = 0.0;
    double y = 0.0;
};

// A point inside the ring: the mean of its vertices when that lies inside, else the
// first midpoint of vertex i and vertex i + 2 (indices wrapping) that does, in order of
// i; nothing when no such point exists or the ring has fewer than three points.
[[nodiscard]] std::optional<Inner> inner_point(const Path& ring);

// Half the absolute value of the ring's shoelace sum (64-bit, then narrowed), mm².
[[nodiscard]] float ring_area(const Path& ring);

class CupWalk {
public:
    // `seated`: the part's lowest layer rests on the plate, so a hole there is a cup.
    // `cup_min_mm2`: the smallest cup area that counts (a NaN threshold counts none).
    CupWalk(bool seated, float cup_min_mm2) : seated_(seated), cup_min_mm2_(cup_min_mm2) {}

    // Takes the next layer up: its covered pieces, each an outline followed by its
    // holes. Every hole of three or more points with an inner point is a cup when this
    // is the first layer and the part is seated, or, in a later layer, when its inner
    // point lies inside a piece of the layer below (inside the outline and in none of
    // the holes) or inside a cup of the layer below. Cups at least the threshold in
    // area raise `cup_area`; every cup, counted or not, stays open for the next layer.
    // Cups of the layer below that nothing continues end here.
    void step(std::vector<Piece> layer);

    // The area of the largest counted cup so far, mm²; 0 when there is none.
    [[nodiscard]] float cup_area() const { return cup_area_; }

private:
    bool seated_;
    float cup_min_mm2_;
    float cup_area_ = 0.0F;
    std::optional<std::vector<Piece>> below_;  // absent before the first layer
    std::vector<Path> open_;                   // the cups of the layer below
};

}  // namespace core_plate::cups
