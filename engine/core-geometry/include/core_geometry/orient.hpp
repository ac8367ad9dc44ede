#pragma once
// Makes the winding of a mesh consistent and turns every closed shell outward, in
// place, except the cavities of a hollowed model, which keep facing inward. Faces are
// flipped by swapping their second and third corners; positions never move, faces
// are never added or removed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/topology.hpp"

namespace core_geometry::orient {

// What `orient_outward` did.
struct Orientation {
    std::uint64_t flipped_faces = 0;    // faces reversed at the end (flipped twice counts as not flipped)
    std::uint64_t inverted_shells = 0;  // closed shells turned outward in the last stage (never a cavity)
    bool orientable = true;             // every edge of two uses ends up run in opposite directions

    friend bool operator==(const Orientation&, const Orientation&) = default;
};

// One undirected edge with exactly two uses.
struct Link {
    std::uint32_t first = 0;   // the face of the edge's first use
    std::uint32_t second = 0;  // the face of the second use
    bool consistent = false;   // the two faces run the edge in opposite directions

    friend bool operator==(const Link&, const Link&) = default;
};

// The inconsistent links between two patches (lower patch number first).
struct Seam {
    std::pair<std::uint32_t, std::uint32_t> patches{0, 0};
    std::size_t count = 0;

    friend bool operator==(const Seam&, const Seam&) = default;
};

// Union-find over patches with a flip bit relative to the parent.
struct Parity {
    std::vector<std::uint32_t> parent;
    std::vector<bool> parity;

    explicit Parity(std::uint32_t n);

    // The root of p and p's flip relative to it (the exclusive-or of the bits on the
    // path). Every patch on the path is re-parented to the root with its own flip.
    [[nodiscard]] std::pair<std::uint32_t, bool> find(std::uint32_t p);
};

// Joins faces into patches across edges where the winding agrees, flips the smaller
// side of the patch groups joined along the seams with most inconsistent edges (kept
// only when that leaves fewer inconsistent seam edges), then reverses every closed
// shell whose enclosed signed volume is negative, unless it is a cavity.
//
// A cavity is a closed shell of negative volume that lies wholly inside an odd number
// of the mesh's other closed shells: the hollow of a model hollowed elsewhere and
// exported as one file. Shell A lies wholly inside closed shell B when A's bounding box
// lies within B's (bounds included) and each of up to 64 of A's vertices, evenly
// spread over A's vertices in ascending index order, has a winding number above 0.5
// against B as if B faced outward (B's winding number, negated when B's volume is
// negative). So a solid inside the hollow of a hollow shell (inside two shells) is
// turned outward, and shells that merely overlap, with vertices outside each other,
// are turned as any other. A shell with a non-finite corner, or with no face whose
// corners are all in range, neither holds nor lies inside another. Only shells of
// negative volume are tested, and only against the closed shells whose box holds
// theirs.
//
// Open shells and shells of positive volume are never turned. Never fails; the result
// does not depend on the thread count (the winding trees are built and queried in the
// calling thread's oneTBB arena).
Orientation orient_outward(mesh::Mesh& mesh);
// The same, reading the edges from `uses`, which must be the mesh's table as
// `topology::edge_uses(mesh)` builds it (flipping faces changes only the `forward`
// bits, see `topology::flip_uses`). When `flipped_faces` is given it receives one
// byte per face: 1 where the face ends reversed.
Orientation orient_outward(mesh::Mesh& mesh, std::span<const topology::EdgeUse> uses,
                           std::vector<std::uint8_t>* flipped_faces);

// The JSON form: {"flipped_faces": n, "inverted_shells": n, "orientable": b}.
[[nodiscard]] core_base::record::Value to_json_value(const Orientation& o);
[[nodiscard]] std::string to_json(const Orientation& o,
                                  core_base::json::Layout layout = core_base::json::Layout::Compact);
void write_json(core_base::json::Writer& writer, const Orientation& o);

// Reads the JSON form: an object with all three keys (others skipped, a repeated key
// refused) or an array of exactly three values in field order.
[[nodiscard]] core_base::record::Result<Orientation> from_json(std::string_view text);
[[nodiscard]] core_base::record::Result<Orientation> from_json_value(const core_base::record::Value& value);

}  // namespace core_geometry::orient

template <>
struct core_base::record::Read<core_geometry::orient::Orientation> {
    static Result<core_geometry::orient::Orientation> read(const Value& v, Ctx& ctx);
};
