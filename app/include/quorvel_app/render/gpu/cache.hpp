#pragma once
// The viewport's mesh and relief caches: every mesh the viewport draws is uploaded
// once, cut into pieces, and kept on the GPU while it goes on being drawn; a relief
// preview is uploaded once per mapping as plain vertex chunks with a texture array of
// its height images.
//
// Meshes are cut at the frame's break list (both ends of every draw range of the
// mesh), so every draw's range is a union of whole pieces and a sub-range draw needs
// no index offsets and no second upload. A piece holds at most
// max(1, MAX_BUFFER_BYTES / 72) triangles, so no vertex buffer can pass the buffer
// limit (three 24-byte vertices a triangle at worst). Vertices are shared between
// the faces that use them: each face puts its flat normal on one of its corners (the
// one the GL takes flat interpolants from, the last), and a vertex is copied only
// when all three corners of a face already carry another face's normal.
//
// Entries are keyed by `identity::of` the shared mesh or mapping and hold a shared
// reference to it. A mesh entry lives until 10 s after its last draw and is cut
// again whenever the frame's break list for its mesh differs; a relief entry lives
// until the first frame that does not draw it.
//
// The pure functions (`break_lists`, `face_normal`, `cut_pieces`, `relief_vertices`,
// `relief_layer`) run on any thread; they allocate their results and, for
// `cut_pieces`, a table of one word a mesh vertex, never per triangle. `Caches` runs on the UI thread with
// the window's GL context current; it must be released while that context is.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/uv.hpp"
#include "quorvel_app/render/gl.hpp"
#include "quorvel_app/render/gpu/draws.hpp"
#include "quorvel_app/render/gpu/pipelines.hpp"
#include "quorvel_app/render/vertex.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::render::gpu {

// GL has no query for the largest buffer: the limit every piece and chunk keeps to.
inline constexpr std::size_t MAX_BUFFER_BYTES = 268'435'456;
// Bytes of one mesh triangle's three `ModelVertex` and one relief triangle's three
// `ReliefVertex`.
inline constexpr std::size_t MESH_TRIANGLE_BYTES = 72;
inline constexpr std::size_t RELIEF_TRIANGLE_BYTES = 108;
// The side of a relief texture layer, in texels.
inline constexpr std::size_t RELIEF_SIDE = 512;

// Triangles of one mesh piece and of one relief chunk under `max_buffer_bytes`:
// max(1, floor(limit / 72)) and max(1, floor(limit / 108)).
[[nodiscard]] constexpr std::size_t piece_triangles(std::size_t max_buffer_bytes) {
    return max_buffer_bytes / MESH_TRIANGLE_BYTES > 0 ? max_buffer_bytes / MESH_TRIANGLE_BYTES : 1;
}
[[nodiscard]] constexpr std::size_t chunk_triangles(std::size_t max_buffer_bytes) {
    return max_buffer_bytes / RELIEF_TRIANGLE_BYTES > 0 ? max_buffer_bytes / RELIEF_TRIANGLE_BYTES : 1;
}

// Per mesh (keyed by `identity::of` the shared mesh): where it is cut this frame,
// ascending, without repeats.
using BreakLists = std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>;

// The break lists of one frame: both ends of `faces`, and of `cavity` when present,
// of every model draw, section draw and both draws (body, material) of every cut
// draw, gathered per mesh, sorted and without repeats. Draws without a mesh add
// nothing. Pure.
[[nodiscard]] BreakLists break_lists(std::span<const draws::ModelDraw> models,
                                     std::span<const draws::ModelDraw> sections,
                                     std::span<const draws::CutDraw> cuts);

// The face normal of triangle (a, b, c): (b - a) x (c - a) times the reciprocal of
// its length, or (0, 0, 1) when that is not a finite non-zero vector (zero area,
// non-finite positions, a length that overflows or underflows). f32.
[[nodiscard]] std::array<float, 3> face_normal(core_geometry::math::Vec3 a, core_geometry::math::Vec3 b,
                                               core_geometry::math::Vec3 c);

// One piece of a mesh before upload: the triangles [first, end) it stands for, its
// vertices (position and flat normal) and three indices a triangle it kept.
struct PieceData {
    std::uint32_t first = 0, end = 0;
    std::vector<vertex::ModelVertex> vertices;
    std::vector<std::uint32_t> indices;
};

// Cuts `mesh` into pieces from triangle 0: each ends after `piece_triangles(limit)`
// triangles or at the next break inside it, whichever comes first (the last at the
// triangle count; breaks at 0 or past the end cut nothing; `breaks` ascending).
// Within a piece: each source vertex a triangle names gets one output vertex (its
// position, normal zero) the first time it is met; the face's normal goes on the
// first of its corners a, b, c whose output vertex carries no face yet, or, when all
// three do, on a copy of a's output vertex appended for it; the indices start at that
// corner and keep the winding (chosen, next, next-but-one). With `opengl` each triple
// is then rotated by one place (second, third, first), so that the corner carrying
// the face comes last, where GL takes flat interpolants from. A triangle naming a
// vertex at or past the vertex count is left out (its piece keeps its range with
// fewer indices). An empty mesh gives no pieces. Pure; linear in the triangles (a
// closed mesh of 2,000,000 triangles takes about 60 ms on one core).
//
// With `lighter_copy` (the mesh is a level of detail, whose simplification leaves
// slivers and folds whose own planes turn every way) a face is shaded with the
// surface round it instead of its own plane when it is a sliver (twice its area
// under a tenth of its longest edge squared, zero area included) or its own normal
// turns 60 degrees or more from that surface: the normalised sum, over its three
// corners, of the area-weighted normals of every face at that corner; such a face
// whose own plane faces against that surface (folded over) is also wound the other
// way round (b and c swapped), so that it faces where the surface does. A face with no
// such surface (all sums zero) keeps its own normal. Every other face, and every face
// without `lighter_copy`, carries `face_normal`.
[[nodiscard]] std::vector<PieceData> cut_pieces(const core_geometry::mesh::Mesh& mesh,
                                                std::span<const std::uint32_t> breaks, std::size_t max_buffer_bytes,
                                                bool opengl, bool lighter_copy = false);

// The relief vertices of triangles [first, end) of `mesh` (clamped to its triangle
// count), three a triangle in corner order: the corner's position, the face normal
// (`face_normal`) on all three, and from the mapping's entry for that triangle the
// corner's texture coordinates and its image (texture index) as the layer. A
// triangle past the end of the mapping's list or without an entry gets (0, 0) on all
// corners and layer -1; one naming a missing vertex is left out. Pure.
[[nodiscard]] std::vector<vertex::ReliefVertex> relief_vertices(const core_geometry::mesh::Mesh& mesh,
                                                                const scene::Mapped& mapping, std::uint32_t first,
                                                                std::uint32_t end);

// One 512 x 512 layer of the relief texture, row by row: texel (x, y) is the image's
// grey level at u = (x + 0.5) / 512, v = 1 - (y + 0.5) / 512, times 255, clamped to 0
// to 255 and truncated. Pure.
[[nodiscard]] std::vector<std::uint8_t> relief_layer(const core_geometry::uv::Heightmap& image);

// One uploaded piece: vertex buffer "viewport_mesh" (`ModelVertex`), index buffer
// "viewport_mesh_indices" (32-bit), the triangles [first, end) it holds and its
// index count.
struct Piece {
    gl::Object vertices;
    gl::Object indices;
    std::uint32_t first = 0, end = 0;
    std::uint32_t index_count = 0;
};

struct CachedMesh {
    core_geometry::mesh::SharedMesh mesh;
    std::vector<std::uint32_t> breaks;  // the list it was cut at
    std::vector<Piece> pieces;          // in triangle order
    std::chrono::steady_clock::time_point last_drawn;
};

// What one draw needs when it is recorded: the mesh identity, the draw's triangles
// [first, end) and the member of the facing pair it uses (1 for a mirrored placement).
struct Drawn {
    std::uint64_t mesh = 0;
    std::uint32_t first = 0, end = 0;
    std::uint8_t facing = 0;
    friend bool operator==(const Drawn&, const Drawn&) = default;
};

// One uploaded relief: the mapping, its vertex chunks ("viewport_relief" buffers of
// `ReliefVertex`, with their vertex counts), and the texture "viewport_relief", a
// GL_TEXTURE_2D_ARRAY of GL_R8 512 x 512 layers, one per height image (at least one).
struct CachedRelief {
    scene::SharedMapped mapping;
    std::vector<std::pair<gl::Object, std::uint32_t>> chunks;
    gl::Object texture;
    std::uint32_t layers = 0;
};

// GL state the upload and draw operations leave (the frame relies on nothing else):
// - `drawn` and `cache_relief` upload through GL_COPY_WRITE_BUFFER and leave it 0;
//   they touch neither GL_ARRAY_BUFFER nor any vertex array's index binding.
//   `cache_relief` leaves GL_TEXTURE_2D_ARRAY of the active unit at 0 and puts
//   GL_UNPACK_ALIGNMENT back as it found it.
// - `draw_mesh` / `draw_relief` make the facing member current (`Pipeline::use`:
//   program, fixed-function state, its vertex array). Every `draw_*` leaves that
//   pipeline's vertex array bound with slot 1 reading the instance buffer at the
//   draw's instance, slot 0 the last piece or chunk drawn, GL_ARRAY_BUFFER the last
//   buffer attached, and (meshes) the vertex array's GL_ELEMENT_ARRAY_BUFFER the last
//   piece's index buffer. `draw_relief` leaves the relief texture and the given
//   sampler on `TextureUnit::Relief` and that unit active.
class Caches {
public:
    std::unordered_map<std::uint64_t, CachedMesh> meshes;
    std::unordered_map<std::uint64_t, CachedRelief> reliefs;
    // Triangles uploaded since the frame cleared it (the frame sets it to 0 first).
    std::uint64_t uploaded_triangles = 0;
    std::size_t max_buffer_bytes = MAX_BUFFER_BYTES;
    // Label GL objects ("viewport_mesh", ...): set from `gl::labels_offered()`.
    bool labels = false;

    // The draw's `Drawn`, after making sure its mesh is uploaded and cut at this
    // frame's list for it (`breaks`; a mesh missing from the lists is cut at the
    // draw's own range ends). An entry cut at an equal list is used as it is;
    // otherwise the mesh is cut anew (`cut_pieces`, OpenGL order), its triangle count
    // added to `uploaded_triangles`, and the entry, last drawn `now`, replaces the
    // old one (whose buffers go). Either way the entry is marked drawn `now`. Facing 1
    // exactly when the instance mirrors. A draw without a mesh uploads nothing and
    // gives mesh identity 0.
    Drawn drawn(const draws::ModelDraw& draw, const BreakLists& breaks, std::chrono::steady_clock::time_point now);

    // Uploads the relief of the draw's mapping over its mesh when the cache has no
    // entry for that mapping (an entry is never rebuilt): chunks of
    // `chunk_triangles(max_buffer_bytes)` triangles (`relief_vertices`; empty chunks
    // are not kept) and the texture, layer i from height image i (`relief_layer`; an
    // absent image gives a zero layer, no images one zero layer), one level. Nothing
    // without a mesh or mapping.
    void cache_relief(const draws::ReliefDraw& draw);

    [[nodiscard]] bool has_relief(std::uint64_t mapping) const;

    // Draws the pieces of the drawn mesh that lie inside [first, end) in order, each
    // an indexed draw of its index count, with instance `instance` of `instances`
    // (128-byte `ModelInstance` records, attached at byte 128 * instance): the pair's
    // member of `drawn.facing`, made current with `stencil_reference`. Nothing
    // (and no state change) without a cache entry. Returns the draw calls issued.
    std::uint32_t draw_mesh(const pipelines::Facing& pair, const Drawn& drawn, gl::Name instances,
                            std::uint32_t instance, std::int32_t stencil_reference) const;

    // The same walk with `pipeline`, which the caller has made current (the shadow
    // silhouette): only the buffers are attached. Returns the draw calls issued.
    std::uint32_t draw_pieces(const pipelines::Pipeline& pipeline, const Drawn& drawn, gl::Name instances,
                              std::uint32_t instance) const;

    // Draws every chunk of the cached relief of `mapping` with instance `instance`:
    // the pair's member `facing` made current with `stencil_reference`, the relief
    // texture with `sampler` on `TextureUnit::Relief`. Nothing without an entry.
    // Returns the draw calls issued.
    std::uint32_t draw_relief(const pipelines::Facing& pair, std::uint8_t facing, std::uint64_t mapping,
                              gl::Name instances, std::uint32_t instance, gl::Name sampler,
                              std::int32_t stencil_reference) const;

    // Every chunk of the cached relief of `mapping` with `pipeline`, which the caller
    // has made current (the relief silhouette; no texture). Returns the draw calls.
    std::uint32_t draw_relief_with(const pipelines::Pipeline& pipeline, std::uint64_t mapping, gl::Name instances,
                                   std::uint32_t instance) const;

    // End of a frame: the cached meshes named in `meshes_drawn` are marked drawn
    // `now`; then every mesh whose last draw is 10 whole seconds or more before `now`
    // goes, and every relief whose mapping is not in `reliefs_drawn`.
    void evict(std::span<const std::uint64_t> meshes_drawn, std::span<const std::uint64_t> reliefs_drawn,
               std::chrono::steady_clock::time_point now);
};

}  // namespace quorvel_app::render::gpu
