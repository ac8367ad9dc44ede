#pragma once
// Planar outlines with holes turned into triangles over the outline's own vertices,
// so that the triangles can join a mesh without new vertices. Callers project their
// loops into a plane first (hole filling, the caps of a plane cut).
//
// Two layers:
// - `ear_clip`, the ear-clipping triangulator: flat double-precision coordinates with
//   hole starts; a complete triangulation or an error, never part of one.
// - `triangulate`: cleans exactly repeated points out of the loops, runs `ear_clip`,
//   maps its output back to the caller's indices, stitches the removed points back in
//   with zero-area triangles and hands those slivers over to their neighbours by edge
//   flips.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_geometry/hash.hpp"
#include "core_geometry/mesh.hpp"

namespace core_geometry::triangulate {

// A 2D point (x, y); x to the right, y up.
using Point = std::array<float, 2>;
// Three point indices.
using Triangle = mesh::Triangle;

// Why `ear_clip` refused an outline.
class TriangulateError final : public core_base::error::Error {
public:
    // Fewer than two numbers per point.
    struct Dimension {
        std::size_t dimension = 0;
        friend bool operator==(const Dimension&, const Dimension&) = default;
    };
    // The number of coordinates is not a whole number of points.
    struct Coordinates {
        std::size_t count = 0;
        std::size_t dimension = 0;
        friend bool operator==(const Coordinates&, const Coordinates&) = default;
    };
    // Hole `hole` starts at point `start`, which is not after the start of the ring
    // before it or not below the point count (a first hole at 0 leaves no outline).
    struct HoleStart {
        std::size_t hole = 0;
        std::size_t start = 0;
        friend bool operator==(const HoleStart&, const HoleStart&) = default;
    };
    // Ring `ring` (0 the outline, then the holes) has fewer than three points.
    struct TooFewPoints {
        std::size_t ring = 0;
        std::size_t points = 0;
        friend bool operator==(const TooFewPoints&, const TooFewPoints&) = default;
    };
    // Point `point` has a coordinate that is not finite.
    struct NonFinite {
        std::size_t point = 0;
        friend bool operator==(const NonFinite&, const NonFinite&) = default;
    };
    // Ring `ring` encloses no area (all its points on one line, or cancelling turns).
    struct ZeroArea {
        std::size_t ring = 0;
        friend bool operator==(const ZeroArea&, const ZeroArea&) = default;
    };
    // No edge of the outline is visible from hole `hole` (a hole outside the
    // outline, for one).
    struct NoBridge {
        std::size_t hole = 0;
        friend bool operator==(const NoBridge&, const NoBridge&) = default;
    };
    // No ear could be cut while `remaining` corners were left: the outline crosses
    // itself, doubles back, or a hole touches or crosses it.
    struct NoEar {
        std::size_t remaining = 0;
        friend bool operator==(const NoEar&, const NoEar&) = default;
    };
    using Variant = std::variant<Dimension, Coordinates, HoleStart, TooFewPoints, NonFinite, ZeroArea, NoBridge, NoEar>;

    explicit TriangulateError(Variant v) : variant_(std::move(v)) {}

    [[nodiscard]] const Variant& variant() const { return variant_; }

    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;

    friend bool operator==(const TriangulateError& a, const TriangulateError& b) { return a.variant_ == b.variant_; }

private:
    Variant variant_;
};

// The ear-clipping triangulator. `coords` holds `dimension` numbers per point, of
// which x and y are the first two; the first ring is the outline, and each entry of
// `hole_starts` (ascending, in points) begins another ring, a hole. Rings may run
// either way. Returns point positions, three per triangle, every triangle turning
// counter-clockwise; a triangulation of p points and h holes always has p + 2h - 2
// triangles, every point used and none of zero area. No tolerance is used.
//
// Holes are joined to the outline by a bridge from their leftmost point to a visible
// outline vertex; ears are then cut around the joined ring. Input that admits no such
// triangulation (a ring crossing itself, collinear or repeated points that leave a
// spike or a zero-length edge, a hole touching the outline) is refused.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, TriangulateError> ear_clip(
    std::span<const double> coords, std::span<const std::uint32_t> hole_starts, std::size_t dimension = 2);

// The loop without exactly repeated points. An index whose point equals the point of
// the last kept index (x and y equal; not-a-number equals nothing) is left out, and
// so is a last kept index whose point equals the first one's. For each index left out
// a zero-area stitch triangle (kept point before it, the left-out point, kept point
// after it) is appended to `stitches`, unless fewer than three indices remain, in
// which case the kept indices are returned without stitches.
[[nodiscard]] std::vector<std::uint32_t> without_repeats(std::span<const std::uint32_t> loop,
                                                         std::span<const Point> points,
                                                         std::vector<Triangle>& stitches);

// Directed edge (from, to) -> index of the triangle that runs it; a directed edge of
// several triangles names the last of them.
using EdgeMap = hash::FastMap<std::pair<std::uint32_t, std::uint32_t>, std::size_t>;

[[nodiscard]] EdgeMap facing_edges(std::span<const Triangle> triangles);

// Triangles over the points of the outline `outer` with the holes `holes` (index loops
// into `points`; every index must name a point). The triangles from `ear_clip` come
// first, turning counter-clockwise; then one stitch triangle per repeated point,
// oriented against the main triangle that shares its long edge; then up to eight
// passes of edge flips hand zero-area triangles over to their neighbours. Holes with
// fewer than three distinct points are ignored. Never fails: when `ear_clip` refuses
// the input the result is empty.
[[nodiscard]] std::vector<Triangle> triangulate(std::span<const std::uint32_t> outer,
                                                std::span<const std::vector<std::uint32_t>> holes,
                                                std::span<const Point> points);

}  // namespace core_geometry::triangulate
