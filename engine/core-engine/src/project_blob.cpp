/*
 * Converts a mesh to and from its blob: a magic, two little-endian 32-bit counts, then the vertex
 * positions and the triangles at 12 bytes an element. `read` takes a whole blob from memory, while
 * `counts`, `sized`, `list_bytes` and `settle`, used in that order, let a caller fill a mesh
 * straight from a stream. Both ways end by checking the triangle indices, so a mesh filled in
 * place is not ready for use until `settle` has succeeded.
 */
#include "core_engine/project/blob.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace core_engine::project::blob {

namespace {

using core_geometry::mesh::Triangle;
using core_geometry::mesh::Vec3;

// On a little-endian machine the lists' memory already is the blob's layout, so whole
// lists are copied at once; elsewhere every value goes through the byte-wise path.
constexpr bool COPY_LISTS = std::endian::native == std::endian::little && sizeof(Vec3) == 12 &&
                            sizeof(Triangle) == 12 && alignof(Vec3) == alignof(float);

// The lists are filled in place as bytes: each element must be three 4-byte words.
static_assert(sizeof(Vec3) == 12 && sizeof(Triangle) == 12, "list elements are three 32-bit words");

// Shifts work on the value, not on memory, so the result is the same on any machine: 0x01020304 is
// stored as 04 03 02 01.
void put_u32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each byte is widened to unsigned before the shift; as a plain `int`, a top byte of 0x80 or more
// would not fit when shifted by 24.
std::uint32_t get_u32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}

ProjectError bad(std::string_view name) { return ProjectError::BadMesh{std::string(name)}; }

// Every index below the vertex count, else `BadMesh`.
std::expected<void, ProjectError> indices_below(const Mesh& mesh, std::string_view name) {
    const std::size_t v = mesh.positions.size();
    for (const Triangle& t : mesh.triangles) {
        // With 3 vertices index 2 passes and 3 is refused. With no vertices any triangle fails,
        // while a mesh without triangles passes.
        if (t[0] >= v || t[1] >= v || t[2] >= v) return std::unexpected(bad(name));
    }
    return {};
}

}  // namespace

std::uint64_t size(const Mesh& mesh) {
    // Widened to 64 bits before adding and multiplying. A mesh of 3 vertices and 1 triangle takes
    // `HEADER_BYTES` + 48.
    return HEADER_BYTES + 12 * (std::uint64_t{mesh.positions.size()} + std::uint64_t{mesh.triangles.size()});
}

// Accepts a longer span, so `read` can pass the whole blob. The counts are returned as stated;
// comparing them with the real size is left to the caller.
std::optional<Counts> counts(std::span<const std::uint8_t> head) {
    if (head.size() < HEADER_BYTES) return std::nullopt;
    if (!std::equal(MAGIC.begin(), MAGIC.end(), head.begin())) return std::nullopt;
    return Counts{get_u32(head.data() + 4), get_u32(head.data() + 8)};
}

std::vector<std::uint8_t> write(const Mesh& mesh) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size(mesh)));
    std::uint8_t* at = out.data();
    std::memcpy(at, MAGIC.data(), MAGIC.size());
    // The header has 32 bits for each count, so a list must hold fewer than 2^32 elements.
    put_u32(at + 4, static_cast<std::uint32_t>(mesh.positions.size()));
    put_u32(at + 8, static_cast<std::uint32_t>(mesh.triangles.size()));
    at += HEADER_BYTES;
    if constexpr (COPY_LISTS) {
        // An empty vector's `data()` may be null, which `memcpy` does not accept even for 0 bytes.
        if (!mesh.positions.empty()) std::memcpy(at, mesh.positions.data(), 12 * mesh.positions.size());
        at += 12 * mesh.positions.size();
        if (!mesh.triangles.empty()) std::memcpy(at, mesh.triangles.data(), 12 * mesh.triangles.size());
    } else {
        for (const Vec3& p : mesh.positions) {
            for (int k = 0; k < 3; ++k, at += 4) put_u32(at, std::bit_cast<std::uint32_t>(p[k]));
        }
        for (const Triangle& t : mesh.triangles) {
            for (std::uint32_t i : t) {
                put_u32(at, i);
                at += 4;
            }
        }
    }
    return out;
}

std::expected<Mesh, ProjectError> read(std::span<const std::uint8_t> bytes, std::string_view entry_name) {
    const std::optional<Counts> c = counts(bytes);
    // The exact match keeps the copies below inside `bytes`, and leaves no trailing bytes
    // unnoticed.
    if (!c || bytes.size() != size_of(*c)) return std::unexpected(bad(entry_name));
    const std::uint32_t v = c->vertices;
    // With no vertex no index can be below V; refuse before allocating.
    if (v == 0 && c->triangles != 0) return std::unexpected(bad(entry_name));

    Mesh mesh;
    mesh.positions.resize(v);
    mesh.triangles.resize(c->triangles);
    const std::uint8_t* at = bytes.data() + HEADER_BYTES;
    if constexpr (COPY_LISTS) {
        // Widened before multiplying: in 32 bits, 12 * v would wrap from v = 357,913,942 on.
        if (v != 0) std::memcpy(mesh.positions.data(), at, 12 * std::size_t{v});
        at += 12 * std::size_t{v};
        if (c->triangles != 0) std::memcpy(mesh.triangles.data(), at, 12 * std::size_t{c->triangles});
    } else {
        for (Vec3& p : mesh.positions) {
            for (int k = 0; k < 3; ++k, at += 4) p[k] = std::bit_cast<float>(get_u32(at));
        }
        for (Triangle& t : mesh.triangles) {
            for (std::uint32_t& i : t) {
                i = get_u32(at);
                at += 4;
            }
        }
    }
    if (auto r = indices_below(mesh, entry_name); !r) return std::unexpected(r.error());
    return mesh;
}

// Allocates by the counts as given, so the caller must first have held them against the entry's
// size, as `open_mesh` does.
std::expected<Mesh, ProjectError> sized(Counts counts, std::string_view entry_name) {
    if (counts.vertices == 0 && counts.triangles != 0) return std::unexpected(bad(entry_name));
    Mesh mesh;
    mesh.positions.resize(counts.vertices);
    mesh.triangles.resize(counts.triangles);
    return mesh;
}

// The spans point into the mesh's own vectors, so resizing either list invalidates them. For 3
// vertices and 1 triangle they are 36 and 12 bytes long.
std::array<std::span<std::uint8_t>, 2> list_bytes(Mesh& mesh) {
    return {std::span(reinterpret_cast<std::uint8_t*>(mesh.positions.data()), 12 * mesh.positions.size()),
            std::span(reinterpret_cast<std::uint8_t*>(mesh.triangles.data()), 12 * mesh.triangles.size())};
}

// Call it once, after both lists are filled: on a big-endian machine it turns each word round in
// place, and a second call would turn them back.
std::expected<void, ProjectError> settle(Mesh& mesh, std::string_view entry_name) {
    if constexpr (std::endian::native != std::endian::little) {
        for (std::span<std::uint8_t> bytes : list_bytes(mesh)) {
            for (std::size_t at = 0; at < bytes.size(); at += 4) {
                const std::uint32_t word = get_u32(bytes.data() + at);
                std::memcpy(bytes.data() + at, &word, 4);
            }
        }
    }
    return indices_below(mesh, entry_name);
}

}  // namespace core_engine::project::blob
