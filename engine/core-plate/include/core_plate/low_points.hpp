#pragma once
// Low points: welded vertices lower than every neighbour, each of which needs a
// support of its own.

#include <cstdint>
#include <optional>

#include "core_plate/score.hpp"

namespace core_plate::low_points {

using core_geometry::math::Vec3;

// A vertex is lower than its neighbours when its depth exceeds each of theirs by more
// than this (mm).
inline constexpr float LOW_MARGIN_MM = 0.01F;
// Seated, only low points more than this above the plate count (mm).
inline constexpr float PLATE_BAND_MM = 0.5F;

struct LowPoints {
    // The number of low points along d (unit): welded vertices with at least one
    // neighbour whose depth t = v . d exceeds every neighbour's depth u by more than
    // LOW_MARGIN_MM (t - u > LOW_MARGIN_MM in f32; a NaN depth is never exceeded).
    // With `bottom` (the largest depth, given when the model is seated) only those with
    // t < bottom - PLATE_BAND_MM count. Runs in parallel in the caller's arena; the
    // count does not depend on the number of threads.
    [[nodiscard]] static std::uint64_t count(const score::Faces& faces, Vec3 d, std::optional<float> bottom);

    // What the face score needs of the welded vertices along d, in one pass over them
    // (every welded vertex counts for the extent; with no depth a number, low = +inf and
    // high = -inf). Seated, the low points are sifted by the bottom found in that pass.
    struct Sweep {
        float low = 0.0F;         // the smallest depth (NaN depths ignored)
        float high = 0.0F;        // the largest depth: the bottom
        std::uint64_t count = 0;  // `count(faces, d, seated ? high : none)`
    };
    [[nodiscard]] static Sweep sweep(const score::Faces& faces, Vec3 d, bool seated);
};

}  // namespace core_plate::low_points
