#pragma once
// Packs footprints side by side on the build plate: largest first, each at the first
// free cell found scanning row by row, every placed one keeping a gap to the others
// and a margin to the plate's edges; the packed block is then centred.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "core_plate/mask.hpp"

namespace core_plate::arrange {

// The packing settings, millimetres.
struct Spacing {
    float cell_mm = 0.0F;    // edge of a plate cell
    float gap_mm = 0.0F;     // least distance between parts
    float margin_mm = 0.0F;  // distance kept from the plate's edges

    friend bool operator==(const Spacing&, const Spacing&) = default;
};

struct Placed {
    std::size_t part = 0;                    // index in the footprint list
    std::array<float, 2> offset{0.0F, 0.0F};  // add to the item's x and y, mm

    friend bool operator==(const Placed&, const Placed&) = default;
};

struct Arranged {
    std::vector<Placed> placed;         // by part index
    std::vector<std::size_t> unplaced;  // ascending

    friend bool operator==(const Arranged&, const Arranged&) = default;
};

// The smallest cell the packing works with; smaller (or NaN) cells are raised to it.
inline constexpr float MIN_CELL_MM = 1.1920929e-7F;

// Places the footprints on a plate spanning x from 0 to `width_mm` and y from 0 to
// `depth_mm`. Never fails: footprints larger than the usable area or finding no free
// place are listed as unplaced. Runs on the calling thread.
[[nodiscard]] Arranged arrange(std::span<const mask::Footprint> footprints, const Spacing& spacing, float width_mm,
                               float depth_mm);

}  // namespace core_plate::arrange
