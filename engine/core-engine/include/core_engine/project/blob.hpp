#pragma once
// The mesh blob: the binary form in which a project archive keeps each model's
// mesh and each hollow shell, one archive entry per mesh.
//
//   offset 0          "QVLM"
//   offset 4          V, the vertex count (u32)
//   offset 8          T, the triangle count (u32)
//   offset 12         V positions: x, y, z as f32
//   offset 12 + 12 V  T triangles: three u32 vertex indices each
//
// Every number is little-endian; the blob is exactly 12 + 12 × (V + T) bytes, with
// nothing before the magic and nothing after the last triangle. Positions are copied
// bit for bit (NaN payloads and signed zeros included); indices are zero-based into
// the blob's own vertex list. Nothing else is stored: no normals, names or units.
//
// Pure functions of their arguments, on the caller's thread; safe on any number of
// threads at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core_engine/project_error.hpp"
#include "core_geometry/mesh.hpp"

namespace core_engine::project::blob {

using core_geometry::mesh::Mesh;

// The magic, the vertex count and the triangle count.
inline constexpr std::size_t HEADER_BYTES = 12;
inline constexpr std::array<std::uint8_t, 4> MAGIC{'Q', 'V', 'L', 'M'};

// The two counts of a blob's header.
struct Counts {
    std::uint32_t vertices = 0;
    std::uint32_t triangles = 0;

    friend bool operator==(const Counts&, const Counts&) = default;
};

// The length of a blob with these counts: 12 + 12 × (V + T), exact in 64 bits.
[[nodiscard]] constexpr std::uint64_t size_of(Counts counts) {
    return HEADER_BYTES + 12 * (std::uint64_t{counts.vertices} + std::uint64_t{counts.triangles});
}

// The length `write` gives the mesh: 12 + 12 × (V + T) with the mesh's own list
// lengths, so also for lists too long for the 32-bit counts (which is how a writer
// refuses such a mesh before building its blob).
[[nodiscard]] std::uint64_t size(const Mesh& mesh);

// The counts of a blob from its first bytes: none when fewer than 12 bytes are given
// or they do not begin with the magic. Bytes past the first 12 are not looked at, so
// a reader can check an entry's stated length against `size_of` before it reads
// (and allocates for) the rest.
[[nodiscard]] std::optional<Counts> counts(std::span<const std::uint8_t> head);

// The blob of the mesh, in one allocation of exactly `size(mesh)` bytes. The mesh's
// lists must each hold fewer than 2^32 elements (their counts would not fit; callers
// refuse such a mesh by its `size`). Indices are written as they are, checked or
// not. Never fails.
[[nodiscard]] std::vector<std::uint8_t> write(const Mesh& mesh);

// The mesh of a whole blob, or `BadMesh` naming `entry_name` when the bytes are 11
// or fewer, do not begin with the magic, are not exactly as long as their counts say
// (either way) or hold an index that is not below V (the first one in file order
// ends the read). Nothing else is checked: coordinates that are not finite,
// degenerate or repeated triangles and unused vertices are kept as stored. Values
// are assembled byte-wise, so the bytes need no alignment. The length is checked
// before anything is allocated; then one allocation per list (none for an empty
// one). The bytes are only read.
[[nodiscard]] std::expected<Mesh, ProjectError> read(std::span<const std::uint8_t> bytes,
                                                     std::string_view entry_name);

// Reading a blob straight from a stream, without a copy of its bytes: `sized` makes
// the mesh of the header's counts, `list_bytes` gives the memory of its two lists to
// be filled with the bytes that follow the header, and `settle` turns them into values
// and checks them. Together they accept and refuse exactly what `read` does, and
// allocate only the two lists.

// A mesh whose lists have the counts' lengths, their values not yet set; `BadMesh`
// naming `entry_name`, with nothing allocated, when V is 0 and T is not (no index could
// be below V).
[[nodiscard]] std::expected<Mesh, ProjectError> sized(Counts counts, std::string_view entry_name);

// The positions' 12 × V bytes and the triangles' 12 × T bytes, in that order: the
// mesh's own memory, into which the blob's bytes after its header are copied as they
// stand.
[[nodiscard]] std::array<std::span<std::uint8_t>, 2> list_bytes(Mesh& mesh);

// Reads the little-endian values filled in through `list_bytes` (nothing to do on a
// little-endian machine), then checks every index: `BadMesh` naming `entry_name` for
// the first one in file order that is not below V.
[[nodiscard]] std::expected<void, ProjectError> settle(Mesh& mesh, std::string_view entry_name);

}  // namespace core_engine::project::blob
