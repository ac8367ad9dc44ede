#pragma once
// Measures a mesh without changing it: defect counts, the faces that repeat another
// face, and the centre of the enclosed solid. Nothing here fails; indices at or past
// the position count make their face degenerate.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/topology.hpp"

namespace core_geometry::validate {

// A closed, consistently wound two-manifold surface of genus 0 reads boundary,
// non-manifold and unbalanced edges 0 and an Euler characteristic of 2 per shell.
struct MeshDiagnostics {
    std::uint64_t vertices = 0;               // positions of the mesh
    std::uint64_t faces = 0;                  // faces of the mesh
    std::uint64_t degenerate_faces = 0;       // repeated index, index out of range, or zero cross product
    std::uint64_t duplicate_faces = 0;        // the length of `duplicate_faces`
    std::uint64_t unreferenced_vertices = 0;  // positions that no face uses
    std::uint64_t boundary_edges = 0;         // undirected edges with one use
    std::uint64_t non_manifold_edges = 0;     // undirected edges with three or more uses
    std::uint64_t unbalanced_edges = 0;       // edges whose forward and backward uses do not cancel
    std::uint64_t shells = 0;                 // groups of faces joined through shared edges
    std::int64_t euler_characteristic = 0;    // used vertices - edges + faces

    friend bool operator==(const MeshDiagnostics&, const MeshDiagnostics&) = default;
};

// The defect counts of a mesh. Edge uses and the duplicate search run in parallel in
// the calling thread's arena; the result does not depend on the thread count.
[[nodiscard]] MeshDiagnostics diagnose(const mesh::Mesh& mesh);
// The same, reading the edges from `uses`, which must be the mesh's table as
// `topology::edge_uses(mesh)` builds it. `duplicate_faces`, when given, is taken as
// the length of `duplicate_faces(mesh.triangles)` instead of searching again (after
// `repair::remove_duplicate_faces` it is 0).
[[nodiscard]] MeshDiagnostics diagnose(const mesh::Mesh& mesh, std::span<const topology::EdgeUse> uses,
                                       std::optional<std::uint64_t> duplicate_faces);

// The positions (ascending) of the faces to drop so that no two faces share the same
// three corners. Faces are grouped by their sorted corners; within a group a face
// and one of the opposite winding cancel each other: with equal numbers of both
// windings every face goes, otherwise the lowest-positioned face of the majority
// winding stays and all others go.
[[nodiscard]] std::vector<std::size_t> duplicate_faces(std::span<const mesh::Triangle> faces);
// The same, with the position count bounding the counting table (the result is the
// same for every count).
[[nodiscard]] std::vector<std::size_t> duplicate_faces(std::span<const mesh::Triangle> faces,
                                                       std::size_t vertex_count);

// The same, building its working list in `storage`: at least
// DUPLICATE_STORAGE_PER_FACE bytes per face, aligned to 8, left uninitialised by the
// caller so that the threads that fill it touch its pages first.
inline constexpr std::size_t DUPLICATE_STORAGE_PER_FACE = 20;
[[nodiscard]] std::vector<std::size_t> duplicate_faces_into(std::span<const mesh::Triangle> faces,
                                                            std::size_t vertex_count, std::span<std::byte> storage);

// The centre of the solid that the faces enclose (summed over origin tetrahedra, so
// an open surface counts like a closed one), or the centre of the box of all
// positions when the summed volume is at most a millionth of the box volume.
// Absent only when the mesh has no positions. Faces with an index out of range are
// left out.
[[nodiscard]] std::optional<math::Vec3> center_of_mass(const mesh::Mesh& mesh);

// The JSON form: an object with the ten fields as integer keys, in declaration order.
[[nodiscard]] core_base::record::Value to_json_value(const MeshDiagnostics& d);
[[nodiscard]] std::string to_json(const MeshDiagnostics& d,
                                  core_base::json::Layout layout = core_base::json::Layout::Compact);
void write_json(core_base::json::Writer& writer, const MeshDiagnostics& d);

// Reads the JSON form: an object with all ten keys (others skipped, a repeated key
// refused) or an array of exactly ten integers in field order.
[[nodiscard]] core_base::record::Result<MeshDiagnostics> from_json(std::string_view text);
[[nodiscard]] core_base::record::Result<MeshDiagnostics> from_json_value(const core_base::record::Value& value);

}  // namespace core_geometry::validate

template <>
struct core_base::record::Read<core_geometry::validate::MeshDiagnostics> {
    static Result<core_geometry::validate::MeshDiagnostics> read(const Value& v, Ctx& ctx);
};
