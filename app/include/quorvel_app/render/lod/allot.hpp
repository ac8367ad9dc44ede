#pragma once
// The allotment of a triangle budget over models: starting from full detail, the
// model whose next level costs the least on-screen error is coarsened one level at a
// time until the plate fits the budget or no level is left to take.
//
// Pure and deterministic; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel_app::render::lod::allot {

// One level of a model as the allotment sees it.
struct Entry {
    std::uint64_t triangles = 0;
    // The level's error projected to screen pixels; 0 for full detail. Never
    // decreasing along a model's list.
    float value = 0.0F;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// One chosen level index per model of `models` (0 = full detail; entry 0 of each list
// is the full mesh, entry k its k-th level). While the sum of the chosen levels'
// triangles is above `budget`, the model whose next level has the smallest value is
// coarsened by one, the lower model index first on equal values (values compared by
// their 32-bit pattern, which orders non-negative numbers as numbers). A level whose
// value is above `largest` is never chosen, nor any past it; a NaN value never
// qualifies. A budget at or above the full-detail total gives all zeros; an empty
// list of levels counts as a model with no triangles.
[[nodiscard]] std::vector<std::size_t> allot(std::span<const std::vector<Entry>> models, std::uint64_t budget,
                                             float largest);

}  // namespace quorvel_app::render::lod::allot
