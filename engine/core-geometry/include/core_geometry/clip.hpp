#pragma once
// Cutting a closed mesh by a plane into two capped parts, so that both stay printable
// solids. The part on the negative side of the normal is `below`, the other `above`.
//
// Both parts are built from copies of the input's vertices, numbered per part in order
// of first use. Where the plane crosses an edge, both parts get a vertex at the same
// crossing point, and the caps of both parts are built over these shared section
// points, so each part is closed wherever the input was closed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace core_geometry::clip {

using math::Vec3;

// A point on the plane and its normal. The normal should be of unit length: distances
// are measured in units of its length and the cap projection assumes unit length.
struct Plane {
    Vec3 point;
    Vec3 normal;

    friend bool operator==(const Plane&, const Plane&) = default;
};

// Vertices within this distance of the plane lie on it.
inline constexpr float ON_PLANE = 1e-4F;

// The side of a signed distance: +1 above ON_PLANE, -1 below -ON_PLANE, else 0 (also
// for not-a-number).
[[nodiscard]] std::int8_t side_of(float distance);

using FaceSides = std::array<std::int8_t, 3>;

// An edge (lower vertex index, higher vertex index); (v, v) for vertex v itself.
using EdgeKey = std::pair<std::uint32_t, std::uint32_t>;

// A corner of a face's piece on one side: an input vertex or a section point.
struct Model {
    std::uint32_t vertex = 0;
    friend bool operator==(const Model&, const Model&) = default;
};
struct Cut {
    std::uint32_t point = 0;
    friend bool operator==(const Cut&, const Cut&) = default;
};
using Corner = std::variant<Model, Cut>;

// What the plane meets, shared by both parts.
struct Section {
    std::vector<Vec3> points;
    // Directed (from, to) pairs of section points, in the order found; they run the way
    // the faces of `below` run along the cut.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
    // The section point of each crossed edge and of each input vertex on the plane.
    hash::FastMap<EdgeKey, std::uint32_t> edge_points;
    // Section point -> the input vertex that lies there, for on-plane vertices.
    hash::FastMap<std::uint32_t, std::uint32_t> on_plane;

    // The section point of `key`, added at `position` when the key is new (a later
    // position for a known key is ignored).
    std::uint32_t point(EdgeKey key, Vec3 position);
    // The section point of an input vertex lying on the plane, at the vertex's own
    // position.
    std::uint32_t on_vertex(std::span<const Vec3> positions, std::uint32_t vertex);

    // The segments joined into chains. Closed chains of at least three points come back
    // as loops of section points; closed chains of two are dropped; chains that end
    // before returning to their start are dropped and counted in `open`.
    struct Loops {
        std::vector<std::vector<std::uint32_t>> closed;
        std::size_t open = 0;
    };
    [[nodiscard]] Loops loops() const;

    // Cap triangles over the section points: the loops projected into the plane of the
    // unit normal, sorted into outer loops and holes by the sign of their area (the
    // largest loop's sign marks the outer loops), each outer loop triangulated with
    // the holes whose first point lies inside it and inside no smaller outer loop
    // (islands in holes keep their own holes). An outline the triangulator refuses
    // gets no triangles at all. The winding of the result is arbitrary.
    [[nodiscard]] std::vector<mesh::Triangle> cap(std::span<const std::vector<std::uint32_t>> loops,
                                                  Vec3 normal) const;
};

// One part under construction.
struct Half {
    std::vector<Vec3> positions;
    std::vector<mesh::Triangle> triangles;
    hash::FastMap<std::uint32_t, std::uint32_t> model_map;  // input vertex -> part vertex
    hash::FastMap<std::uint32_t, std::uint32_t> cut_map;    // section point -> part vertex

    // The part's vertex for an input vertex, appended at first use.
    std::uint32_t model_vertex(std::span<const Vec3> input, std::uint32_t vertex);
    // The part's vertex for a section point: the on-plane input vertex's own vertex when
    // the point is one, else a copy of the point appended at first use.
    std::uint32_t cut_vertex(std::span<const Vec3> input, const Section& section, std::uint32_t point);
    // A fan (c0, c1, c2), (c0, c2, c3), ... over the corners; nothing for fewer than 3.
    void polygon(std::span<const Vec3> input, const Section& section, std::span<const Corner> corners);
    // The cap triangles, each turned so that its normal does not point against
    // `direction`.
    void cap(std::span<const Vec3> input, std::span<const mesh::Triangle> triangles, const Section& section,
             Vec3 direction);

    [[nodiscard]] mesh::Mesh into_mesh() &&;
};

// The corners of one face's piece on side `side` (+1 or -1), in the face's order:
// for each corner k, the vertex itself when on that side, its section point when on
// the plane, then the crossing of edge k -> k + 1 when the edge runs from one side to
// the other. Crossings are interpolated from the lower vertex index, so both faces of
// an edge agree; the first computation is kept anyway.
[[nodiscard]] std::vector<Corner> polygon(std::span<const Vec3> positions, const mesh::Triangle& face,
                                          const FaceSides& sides, std::span<const float> distances, std::int8_t side,
                                          Section& section);

struct Halves {
    mesh::Mesh below;        // the negative side of the normal, with a cap facing +normal
    mesh::Mesh above;        // the positive side, with a cap facing -normal
    std::size_t open_loops = 0;  // section chains that did not close and stayed uncapped

    friend bool operator==(const Halves&, const Halves&) = default;
};

// Cuts the mesh by the plane. Faces with no vertex above the plane go to `below`
// (faces lying within it too), faces with no vertex below it to `above`, and faces
// across it are split into a piece for each. Edges lying in the plane with faces on
// both sides contribute to the section like crossed edges. A plane that misses the
// mesh gives one part with every face and an empty one. Faces with an index at or
// past the position count are left out.
[[nodiscard]] Halves cut(const mesh::Mesh& mesh, const Plane& plane);

}  // namespace core_geometry::clip
