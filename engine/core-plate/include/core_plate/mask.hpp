#pragma once
// Plate cells as bit masks: the footprint of a movable item seen from above, and the
// plate grid that arrangement paints placed footprints into.
//
// A mask is row-major: bit (column j, row i) is bit j mod 64 of word
// i * stride + j / 64, with stride = ceil(width / 64). Bits past `width` in a row's
// last word are always clear.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"

namespace core_plate::mask {

struct Mask {
    std::vector<std::uint64_t> words;
    std::size_t width = 0;   // columns
    std::size_t height = 0;  // rows
    std::size_t stride = 0;  // words per row

    // A width × height mask with every cell clear.
    [[nodiscard]] static Mask clear(std::size_t width, std::size_t height);

    [[nodiscard]] bool get(std::size_t column, std::size_t row) const;
    void set(std::size_t column, std::size_t row);
    // The number of set cells.
    [[nodiscard]] std::size_t count() const;

    // Fills `output` (its first `stride` words) with row `row` moved right (towards
    // higher columns) by `shift` columns; bits beyond the output are dropped.
    void shifted_row(std::size_t row, std::size_t shift, std::size_t stride, std::span<std::uint64_t> output) const;

    // True when this mask, with its column 0 / row 0 at plate cell (x, y), would reach
    // past the plate or cover a set cell of it.
    [[nodiscard]] bool hits(const Mask& plate, std::size_t x, std::size_t y) const;

    // Dilated by d cells: width + 2d columns and height + 2d rows, every set cell
    // (j, i) setting the square of columns j .. j + 2d and rows i .. i + 2d.
    [[nodiscard]] Mask grown(std::size_t d) const;

    // Sets every plate cell this mask covers with its column 0 / row 0 at (x, y).
    // Rows and columns past the plate's edge are dropped.
    void paint(Mask& plate, std::size_t x, std::size_t y) const;

    friend bool operator==(const Mask&, const Mask&) = default;
};

// One item that moves with others as a whole: a mesh and the placement that takes
// it to plate coordinates (support meshes already on the plate use the identity).
struct Part {
    const core_geometry::mesh::Mesh& mesh;
    core_geometry::transform::Transform placement{};
};

// The cells covered by a group of parts seen from above.
// The most cells a footprint may have: 2^32, a 65 m square plate at 1 mm cells.
inline constexpr double MAX_CELLS = 4294967296.0;

struct Footprint {
    // One cell per cell_mm × cell_mm square; column 0 / row 0 at `origin`.
    Mask mask;
    // World (x, y) of the lower corner of the parts' bounding box.
    std::array<float, 2> origin{0.0F, 0.0F};
    float cell_mm = 0.0F;

    // The footprint covering every triangle of every part: cells whose centre lies in
    // a triangle (either winding) and cells touched by samples along its edges.
    // Nothing when cell_mm is not above 0, when no part has a triangle, when the
    // parts' bounds are not finite, or when the mask would need more than MAX_CELLS
    // cells. Triangles naming a missing vertex are skipped.
    [[nodiscard]] static std::optional<Footprint> of_parts(std::span<const Part> parts, float cell_mm);

    friend bool operator==(const Footprint&, const Footprint&) = default;
};

}  // namespace core_plate::mask
