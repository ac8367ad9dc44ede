/*
 * Turns meshes and relief mappings into OpenGL buffers and textures, keeps them between frames and
 * draws them. The triangle ranges a frame draws are first gathered into break lists, and meshes
 * are cut at those ends, so that a draw is always a run of whole pieces. `drawn` uploads a mesh or
 * finds it in the cache and returns the key and range that the draw methods look up later; reliefs
 * go through `cache_relief` in the same way. The draw methods return the number of GL calls made,
 * and 0 for something not cached. `evict` then drops what is no longer in use.
 */
#include "quorvel_app/render/gpu/cache.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "quorvel_app/identity.hpp"

namespace quorvel_app::render::gpu {

namespace {

namespace cg = core_geometry;
using cg::math::Vec3;

// Marks a source vertex that has no output vertex in the current piece yet.
constexpr std::uint32_t UNSET = std::numeric_limits<std::uint32_t>::max();
// Applies to meshes only; `evict` drops a relief as soon as it is missing from the drawn list.
constexpr auto EVICT_AFTER = std::chrono::seconds(10);

// Both ends of the half-open range become places to cut. Order and duplicates do not matter here,
// since `break_lists` sorts the list and removes repeats.
void add_range(std::vector<std::uint32_t>& list, const draws::Faces& faces) {
    list.push_back(faces.first);
    list.push_back(faces.second);
}

void add_draw(BreakLists& lists, const draws::ModelDraw& draw) {
    if (!draw.mesh) return;
    auto& list = lists[identity::of(draw.mesh)];
    add_range(list, draw.faces);
    if (draw.cavity) add_range(list, *draw.cavity);
}

// A buffer holding `bytes`, labelled; uploaded through the copy-write target so that
// neither the vertex binding nor a vertex array's index binding changes.
gl::Object upload(std::span<const std::byte> bytes, std::string_view label, bool labels) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    gl::Object buffer(gl::Kind::Buffer, name);
    glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.empty() ? nullptr : bytes.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    gl::label(labels, GL_BUFFER, name, label);
    return buffer;
}

// The elements are uploaded as they lie in memory, so the layout of `T` is the layout the GPU
// reads.
template <class T>
gl::Object upload_list(const std::vector<T>& list, std::string_view label, bool labels) {
    return upload(std::as_bytes(std::span(list)), label, labels);
}

// normalize((b - a) x (c - a)) in the order of operations of `math::cross` and
// `math::dot`, scaled by the reciprocal length; a length of zero, infinity or NaN
// gives a reciprocal that is not a finite positive number, and the normal (0, 0, 1).
// Written out on the floats so that the hot loop keeps them in registers.
inline std::array<float, 3> normal_of(const Vec3& a, const Vec3& b, const Vec3& c) {
    const float ux = b.x - a.x;
    const float uy = b.y - a.y;
    const float uz = b.z - a.z;
    const float vx = c.x - a.x;
    const float vy = c.y - a.y;
    const float vz = c.z - a.z;
    const float nx = uy * vz - uz * vy;
    const float ny = uz * vx - ux * vz;
    const float nz = ux * vy - uy * vx;
    const float reciprocal = 1.0F / std::sqrt(nx * nx + ny * ny + nz * nz);
    // Written as a negated comparison because NaN fails `> 0` and so ends up here too. A zero
    // length gives an infinite reciprocal, which the second test catches.
    if (!(reciprocal > 0.0F) || !std::isfinite(reciprocal)) return {0.0F, 0.0F, 1.0F};
    return {nx * reciprocal, ny * reciprocal, nz * reciprocal};
}

// Widened before the multiplication, so a large instance number does not wrap in 32 bits.
std::size_t instance_offset(std::uint32_t instance) {
    return static_cast<std::size_t>(instance) * pipelines::INSTANCE_STRIDE;
}

}  // namespace

// Lists are keyed by mesh, so a mesh drawn as a model, a section and a cut gets one list with the
// ends of all its draws. Ranges (0, 150), (0, 100) and (100, 150) of one mesh give {0, 100, 150}.
BreakLists break_lists(std::span<const draws::ModelDraw> models, std::span<const draws::ModelDraw> sections,
                       std::span<const draws::CutDraw> cuts) {
    BreakLists lists;
    for (const auto& draw : models) add_draw(lists, draw);
    for (const auto& draw : sections) add_draw(lists, draw);
    for (const auto& cut : cuts) {
        add_draw(lists, cut.body);
        add_draw(lists, cut.material);
    }
    for (auto& [mesh, list] : lists) {
        // Ascending order is what lets `cut_pieces` walk the breaks once. Sorted lists without
        // repeats also make the comparison in `Caches::drawn` independent of the order of the
        // draws.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return lists;
}

std::array<float, 3> face_normal(Vec3 a, Vec3 b, Vec3 c) { return normal_of(a, b, c); }

namespace {

// The unnormalised normal (b - a) x (c - a), in double.
std::array<double, 3> area_normal(const Vec3& a, const Vec3& b, const Vec3& c) {
    // Widened before subtracting, so the differences are not rounded to float. The length of the
    // result is twice the face's area, which gives the weighting in `corner_sums` and the sliver
    // test in `surface_normal`.
    const double ux = double{b.x} - a.x, uy = double{b.y} - a.y, uz = double{b.z} - a.z;
    const double vx = double{c.x} - a.x, vy = double{c.y} - a.y, vz = double{c.z} - a.z;
    return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

double squared(const Vec3& a, const Vec3& b) {
    const double x = double{b.x} - a.x, y = double{b.y} - a.y, z = double{b.z} - a.z;
    return x * x + y * y + z * z;
}

// Per vertex, the sum of the area-weighted normals of the faces at it.
std::vector<std::array<double, 3>> corner_sums(const cg::mesh::Mesh& mesh) {
    std::vector<std::array<double, 3>> sums(mesh.positions.size(), {0.0, 0.0, 0.0});
    const std::size_t n = mesh.positions.size();
    for (const auto& [a, b, c] : mesh.triangles) {
        // A triangle with an index out of range adds nothing; `cut_pieces` leaves out the same
        // triangles.
        if (a >= n || b >= n || c >= n) continue;
        const auto f = area_normal(mesh.positions[a], mesh.positions[b], mesh.positions[c]);
        for (const std::uint32_t v : {a, b, c}) {
            for (std::size_t k = 0; k < 3; ++k) sums[v][k] += f[k];
        }
    }
    return sums;
}

// How a face of a lighter copy is drawn: its shading normal (its own, unless it is a
// sliver or turns 60 degrees or more from the surface its corners sit on) and whether
// it is folded over, its own plane facing against that surface.
struct Shaded {
    std::array<float, 3> normal;
    bool folded = false;
};
// `sa`, `sb` and `sc` are the corners' entries from `corner_sums`; their total stands for the
// direction of the surface around the face. The face's own normal is kept unless the tests below
// reject it.
Shaded surface_normal(const std::array<float, 3>& own, const Vec3& a, const Vec3& b, const Vec3& c,
                      const std::array<double, 3>& sa, const std::array<double, 3>& sb,
                      const std::array<double, 3>& sc) {
    // Least ratio of twice the area to the longest side squared. A face of base 10 and height 0.5
    // has 5 against 0.1 * 100 = 10 and is a sliver; an equilateral one has a ratio of about 0.87
    // and is not.
    constexpr double SLIVER = 0.1;
    constexpr double TURN = 0.5;  // cos 60 degrees
    const std::array<double, 3> s{sa[0] + sb[0] + sc[0], sa[1] + sb[1] + sc[1], sa[2] + sb[2] + sc[2]};
    const double s_length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // Where the corner sums cancel out or are not finite there is no surface direction to compare
    // with, so the face keeps its own normal and winding.
    if (!(s_length > 0.0) || !std::isfinite(s_length)) return {own};
    const auto f = area_normal(a, b, c);
    const double twice_area = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    const double longest = std::max({squared(a, b), squared(b, c), squared(c, a)});
    // The dot product is the cosine of the angle times both lengths, so comparing it with `TURN`
    // times both lengths needs no division by a possibly tiny area.
    const double along = f[0] * s[0] + f[1] * s[1] + f[2] * s[2];
    // The negation also makes a NaN area count as a sliver. Three coincident corners give 0 >= 0,
    // which is neither sliver nor turned, so such a face keeps its own normal.
    const bool sliver = !(twice_area >= SLIVER * longest);
    const bool turned = !sliver && along < TURN * twice_area * s_length;
    if (!sliver && !turned) return {own};
    // Folded means more than 90 degrees from the surface. A face turned by 75 degrees takes the
    // surface's normal but keeps its winding.
    return {.normal = {static_cast<float>(s[0] / s_length), static_cast<float>(s[1] / s_length),
                       static_cast<float>(s[2] / s_length)},
            .folded = along < 0.0};
}

}  // namespace

// Cuts the mesh into runs of consecutive triangles, each ending at the size limit, at a break or
// at the end of the mesh. With a limit of 100 triangles, 250 triangles and breaks {0, 120, 250},
// the pieces are [0, 100), [100, 120), [120, 220) and [220, 250). `breaks` must be ascending, and
// `piece_triangles` must give at least 1, since the count is divided by it. Vertices are shared
// within a piece, yet each face has its own flat normal, stored at one of its corners.
std::vector<PieceData> cut_pieces(const cg::mesh::Mesh& mesh, std::span<const std::uint32_t> breaks,
                                  std::size_t max_buffer_bytes, bool opengl, bool lighter_copy) {
    std::vector<PieceData> pieces;
    const auto& positions = mesh.positions;
    const auto& triangles = mesh.triangles;
    const std::size_t count = triangles.size();
    if (count == 0) return pieces;
    const std::vector<std::array<double, 3>> sums = lighter_copy ? corner_sums(mesh) : std::vector<std::array<double, 3>>{};
    const std::size_t size = piece_triangles(max_buffer_bytes);
    const std::size_t vertex_count = positions.size();
    pieces.reserve(count / size + breaks.size() + 1);

    // Source vertex -> output vertex of the current piece; reset after each piece
    // from the list of the sources it met, so a piece costs its own size only.
    std::vector<std::uint32_t> output(vertex_count, UNSET);
    std::vector<std::uint32_t> met;
    // Per output vertex of the current piece: whether it carries a face's normal.
    std::vector<std::uint8_t> carries;
    met.reserve(std::min(vertex_count, 3 * std::min(size, count)));
    carries.reserve(std::min(3 * std::min(size, count), 2 * std::min(size, count) + 4));

    auto next_break = breaks.begin();
    std::size_t first = 0;
    while (first < count) {
        // Taking the minimum with what is left keeps `end` within the mesh. Breaks at or before
        // `first` are then passed over, so a piece always holds at least one triangle and the loop
        // advances.
        std::size_t end = first + std::min(size, count - first);
        while (next_break != breaks.end() && *next_break <= first) ++next_break;
        if (next_break != breaks.end() && *next_break < end) end = *next_break;
        const std::size_t n = end - first;

        PieceData piece;
        piece.first = static_cast<std::uint32_t>(first);
        piece.end = static_cast<std::uint32_t>(end);
        piece.indices.reserve(3 * n);
        // A closed mesh has about half as many vertices as faces and needs about as many
        // copies again (every face a corner of its own): about one vertex a face.
        piece.vertices.reserve(std::min(3 * n, n + n / 4 + 4));
        auto& vertices = piece.vertices;
        auto& indices = piece.indices;
        met.clear();
        carries.clear();

        // Gives the index within this piece of a source vertex, adding the vertex at its first
        // use. Its normal stays zero until a face claims it, and `carries` grows in step with
        // `vertices`.
        const auto vertex_of = [&](std::uint32_t source) {
            std::uint32_t& slot = output[source];
            if (slot == UNSET) {
                slot = static_cast<std::uint32_t>(vertices.size());
                const Vec3 p = positions[source];
                vertices.push_back({.position = {p.x, p.y, p.z}, .normal = {0.0F, 0.0F, 0.0F}});
                carries.push_back(0);
                met.push_back(source);
            }
            return slot;
        };

        for (std::size_t t = first; t < end; ++t) {
            // The corners are copies, so the swap for a folded face leaves the mesh as it is.
            auto [a, b, c] = triangles[t];
            // A skipped triangle still counts in the piece's `first` and `end`, which are source
            // triangle numbers. `indices` may therefore be shorter than 3 * n, or even empty.
            if (a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
            auto normal = normal_of(positions[a], positions[b], positions[c]);
            if (lighter_copy) {
                const Shaded shaded =
                    surface_normal(normal, positions[a], positions[b], positions[c], sums[a], sums[b], sums[c]);
                normal = shaded.normal;
                // A folded face is wound the surface's way, so it faces where the surface does.
                if (shaded.folded) std::swap(b, c);
            }
            const std::uint32_t va = vertex_of(a);
            const std::uint32_t vb = vertex_of(b);
            const std::uint32_t vc = vertex_of(c);
            std::array<std::uint32_t, 3> tri{};
            // Looks for a corner whose vertex has no face's normal yet and rotates the triangle to
            // put it first; a rotation keeps the winding. For (0, 1, 2) and then (0, 2, 3), the
            // first face claims vertex 0, and the second finds it taken, claims vertex 2 and
            // becomes (2, 3, 0).
            if (carries[va] == 0) {
                tri = {va, vb, vc};
            } else if (carries[vb] == 0) {
                tri = {vb, vc, va};
            } else if (carries[vc] == 0) {
                tri = {vc, va, vb};
            } else {
                // All three corners already carry other faces' normals, so the first is duplicated
                // for this face. The copy is not entered in `output`: later faces still find the
                // original there, and the copy's normal belongs to this face alone.
                const auto copy = static_cast<std::uint32_t>(vertices.size());
                const vertex::ModelVertex copied = vertices[va];
                vertices.push_back(copied);
                carries.push_back(0);
                tri = {copy, vb, vc};
            }
            vertices[tri[0]].normal = normal;
            carries[tri[0]] = 1;
            // OpenGL by default takes a flat attribute from the last vertex of a triangle, so the
            // corner with the normal is written last: (2, 3, 0) goes out as 3, 0, 2. The other
            // order has it first. Both are rotations, so the winding is the same.
            if (opengl) {
                indices.push_back(tri[1]);
                indices.push_back(tri[2]);
                indices.push_back(tri[0]);
            } else {
                indices.push_back(tri[0]);
                indices.push_back(tri[1]);
                indices.push_back(tri[2]);
            }
        }
        for (const std::uint32_t source : met) output[source] = UNSET;
        // Added even when all its triangles were skipped, so that the pieces cover the mesh
        // without gaps.
        pieces.push_back(std::move(piece));
        first = end;
    }
    return pieces;
}

// Writes three separate vertices for each triangle, without indices, because uv and layer belong
// to a face's corner and not to a shared position. `end` is clamped to the mesh, and an empty
// range gives an empty list.
std::vector<vertex::ReliefVertex> relief_vertices(const cg::mesh::Mesh& mesh, const scene::Mapped& mapping,
                                                  std::uint32_t first, std::uint32_t end) {
    std::vector<vertex::ReliefVertex> out;
    const std::size_t count = mesh.triangles.size();
    const std::size_t to = std::min<std::size_t>(end, count);
    if (first >= to) return out;
    out.reserve(3 * (to - first));
    const auto& positions = mesh.positions;
    const auto& faces = mapping.uv.faces;
    for (std::size_t t = first; t < to; ++t) {
        const auto& corners = mesh.triangles[t];
        if (corners[0] >= positions.size() || corners[1] >= positions.size() || corners[2] >= positions.size()) {
            continue;
        }
        const auto normal = normal_of(positions[corners[0]], positions[corners[1]], positions[corners[2]]);
        // The list of mapped faces may be shorter than the triangle list. A triangle past its end,
        // or without a mapping, keeps layer -1 and uv (0, 0).
        const cg::uv::Mapping* entry = t < faces.size() && faces[t].has_value() ? &*faces[t] : nullptr;
        for (std::size_t k = 0; k < 3; ++k) {
            const Vec3 p = positions[corners[k]];
            vertex::ReliefVertex v{.position = {p.x, p.y, p.z}, .normal = normal, .uv = {0.0F, 0.0F}, .layer = -1.0F};
            if (entry != nullptr) {
                v.uv = entry->uv[k];
                // The texture's number is used as the array layer, which works because
                // `cache_relief` puts image i into layer i.
                v.layer = static_cast<float>(entry->texture);
            }
            out.push_back(v);
        }
    }
    return out;
}

// Resamples a height image of whatever size to the fixed square that the layers of an array
// texture share.
std::vector<std::uint8_t> relief_layer(const cg::uv::Heightmap& image) {
    std::vector<std::uint8_t> texels(RELIEF_SIDE * RELIEF_SIDE);
    const auto side = static_cast<float>(RELIEF_SIDE);
    for (std::size_t y = 0; y < RELIEF_SIDE; ++y) {
        // Samples at texel centres, with v running against the rows: for a side of 4, row 0 would
        // read v = 0.875 and row 3 v = 0.125.
        const float v = 1.0F - (static_cast<float>(y) + 0.5F) / side;
        for (std::size_t x = 0; x < RELIEF_SIDE; ++x) {
            const float u = (static_cast<float>(x) + 0.5F) / side;
            // A height of 0.5 becomes 127.5 and is stored as 127. The clamp has to come before the
            // cast, as converting a float outside the target's range is undefined.
            const float level = image.sample(u, v) * 255.0F;
            // Clamped (NaN as 0), then truncated.
            const float clamped = level > 0.0F ? std::min(level, 255.0F) : 0.0F;
            texels[y * RELIEF_SIDE + x] = static_cast<std::uint8_t>(clamped);
        }
    }
    return texels;
}

// Makes sure the mesh is on the GPU, cut at the ends this draw needs, and returns what `draw_mesh`
// needs to find it. A draw without a mesh returns early and caches nothing.
Drawn Caches::drawn(const draws::ModelDraw& draw, const BreakLists& breaks,
                    std::chrono::steady_clock::time_point now) {
    Drawn out{.mesh = identity::of(draw.mesh),
              .first = draw.faces.first,
              .end = draw.faces.second,
              .facing = static_cast<std::uint8_t>(draw.instance.mirrored() ? 1 : 0)};
    if (!draw.mesh) return out;

    // Declared out here because `list` may point to it until the end of the method.
    std::vector<std::uint32_t> own;
    const std::vector<std::uint32_t>* list = nullptr;
    if (const auto found = breaks.find(out.mesh); found != breaks.end()) {
        list = &found->second;
    } else {
        // Not gathered with the frame's lists: cut at this draw's own ends.
        BreakLists lists = break_lists(std::span(&draw, 1), {}, {});
        own = std::move(lists[out.mesh]);
        list = &own;
    }

    const auto cached = meshes.find(out.mesh);
    // Pieces cut at other breaks may straddle an end of this draw, so a changed list means cutting
    // and uploading the mesh again.
    if (cached != meshes.end() && cached->second.breaks == *list) {
        cached->second.last_drawn = now;
        return out;
    }
    // Counts the whole mesh, not just the drawn range, and counts it again when new breaks force
    // another upload.
    uploaded_triangles += draw.mesh->triangles.size();
    CachedMesh entry{.mesh = draw.mesh, .breaks = *list, .pieces = {}, .last_drawn = now};
    auto pieces = cut_pieces(*draw.mesh, *list, max_buffer_bytes, true, draw.lighter_copy);
    entry.pieces.reserve(pieces.size());
    for (auto& data : pieces) {
        Piece piece{.vertices = upload_list(data.vertices, "viewport_mesh", labels),
                    .indices = upload_list(data.indices, "viewport_mesh_indices", labels),
                    .first = data.first,
                    .end = data.end,
                    .index_count = static_cast<std::uint32_t>(data.indices.size())};
        // Each piece's lists go as soon as they are on the GPU.
        data = PieceData{};
        entry.pieces.push_back(std::move(piece));
    }
    // Replaces an entry that was cut at other breaks.
    meshes.insert_or_assign(out.mesh, std::move(entry));
    return out;
}

// The mapping alone is the key, so once it is cached a later call returns without looking at the
// mesh.
void Caches::cache_relief(const draws::ReliefDraw& draw) {
    if (!draw.mesh || !draw.mapping) return;
    const std::uint64_t key = identity::of(draw.mapping);
    if (reliefs.contains(key)) return;

    CachedRelief entry{.mapping = draw.mapping, .chunks = {}, .texture = {}, .layers = 0};
    const std::size_t count = draw.mesh->triangles.size();
    const std::size_t size = chunk_triangles(max_buffer_bytes);
    for (std::size_t first = 0; first < count; first += size) {
        const std::size_t end = first + std::min(size, count - first);
        const auto vertices = relief_vertices(*draw.mesh, *draw.mapping, static_cast<std::uint32_t>(first),
                                              static_cast<std::uint32_t>(end));
        // A chunk whose triangles were all skipped gets no buffer, so the draw loop never meets an
        // empty one.
        if (vertices.empty()) continue;
        entry.chunks.emplace_back(upload_list(vertices, "viewport_relief", labels),
                                  static_cast<std::uint32_t>(vertices.size()));
    }

    const auto& images = draw.mapping->heights;
    // A mapping without images still gets one layer, which is filled with zeros below.
    entry.layers = static_cast<std::uint32_t>(std::max<std::size_t>(1, images.size()));
    GLuint name = 0;
    glGenTextures(1, &name);
    entry.texture = gl::Object(gl::Kind::Texture, name);
    // The texel rows are packed without padding, while an alignment of 4 would expect each row to
    // start at a multiple of four bytes. The previous value is put back after the uploads.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, name);
    constexpr auto side = static_cast<GLsizei>(RELIEF_SIDE);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R8, side, side, static_cast<GLsizei>(entry.layers), 0, GL_RED,
                 GL_UNSIGNED_BYTE, nullptr);
    // Only level 0 has storage. Without these limits a filter that uses mipmaps would find the
    // texture incomplete.
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    // Storage made without data holds undefined texels: every layer is written.
    const std::vector<std::uint8_t> blank(RELIEF_SIDE * RELIEF_SIDE, 0);
    for (std::uint32_t i = 0; i < entry.layers; ++i) {
        // A null image gets a blank layer instead of being left out, so the later layers keep
        // their numbers.
        const bool has_image = i < images.size() && images[i] != nullptr;
        const std::vector<std::uint8_t> texels = has_image ? relief_layer(*images[i]) : std::vector<std::uint8_t>{};
        glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, static_cast<GLint>(i), side, side, 1, GL_RED, GL_UNSIGNED_BYTE,
                        has_image ? texels.data() : blank.data());
    }
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    gl::label(labels, GL_TEXTURE, name, "viewport_relief");
    reliefs.insert_or_assign(key, std::move(entry));
}

bool Caches::has_relief(std::uint64_t mapping) const { return reliefs.contains(mapping); }

// An uncached mesh returns 0 before any pipeline state changes. A mirrored placement reverses the
// winding of the triangles, hence the choice of pair member by `facing`.
std::uint32_t Caches::draw_mesh(const pipelines::Facing& pair, const Drawn& drawn, gl::Name instances,
                                std::uint32_t instance, std::int32_t stencil_reference) const {
    if (!meshes.contains(drawn.mesh)) return 0;
    const pipelines::Pipeline& member = pair.member(drawn.facing != 0);
    member.use(stencil_reference);
    return draw_pieces(member, drawn, instances, instance);
}

// Does not call `use`, so the caller must have made the pipeline current, as `draw_mesh` does. The
// range's ends must be among the breaks the mesh was cut at: a piece reaching past either end is
// not drawn. With pieces [0, 100), [100, 120), [120, 220) and [220, 250), a draw of (100, 220)
// starts at the second piece and stops before the fourth.
std::uint32_t Caches::draw_pieces(const pipelines::Pipeline& pipeline, const Drawn& drawn, gl::Name instances,
                                  std::uint32_t instance) const {
    const auto found = meshes.find(drawn.mesh);
    if (found == meshes.end()) return 0;
    const auto& pieces = found->second.pieces;
    // Pieces are in triangle order: start at the first one not before the draw.
    auto piece = std::lower_bound(pieces.begin(), pieces.end(), drawn.first,
                                  [](const Piece& p, std::uint32_t first) { return p.first < first; });
    std::uint32_t calls = 0;
    for (; piece != pieces.end() && piece->end <= drawn.end; ++piece) {
        if (piece->index_count == 0) continue;
        // The instance data is the same for all pieces, so it is attached once, and only when
        // there is something to draw.
        if (calls == 0) pipeline.attach(1, instances, instance_offset(instance));
        pipeline.attach(0, piece->vertices.name());
        // Part of the vertex array's state, which `attach` left bound.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, piece->indices.name());
        // With an index buffer bound, the null pointer is an offset of zero bytes into it.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(piece->index_count), GL_UNSIGNED_INT, nullptr);
        ++calls;
    }
    return calls;
}

// Adds to `draw_relief_with` the choice of pipeline and the binding of the height texture. Leaves
// the relief texture unit active.
std::uint32_t Caches::draw_relief(const pipelines::Facing& pair, std::uint8_t facing, std::uint64_t mapping,
                                  gl::Name instances, std::uint32_t instance, gl::Name sampler,
                                  std::int32_t stencil_reference) const {
    const auto found = reliefs.find(mapping);
    if (found == reliefs.end()) return 0;
    const pipelines::Pipeline& member = pair.member(facing != 0);
    member.use(stencil_reference);
    const auto unit = static_cast<GLuint>(pipelines::TextureUnit::Relief);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D_ARRAY, found->second.texture.name());
    // A bound sampler object overrides the texture's own filter and wrap settings.
    glBindSampler(unit, sampler);
    return draw_relief_with(member, mapping, instances, instance);
}

// Binds neither pipeline nor texture; both are up to the caller.
std::uint32_t Caches::draw_relief_with(const pipelines::Pipeline& pipeline, std::uint64_t mapping,
                                       gl::Name instances, std::uint32_t instance) const {
    const auto found = reliefs.find(mapping);
    if (found == reliefs.end()) return 0;
    std::uint32_t calls = 0;
    for (const auto& [buffer, count] : found->second.chunks) {
        if (calls == 0) pipeline.attach(1, instances, instance_offset(instance));
        pipeline.attach(0, buffer.name());
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(count));
        ++calls;
    }
    return calls;
}

// A mesh may go undrawn for a while before it is dropped, which saves cutting and uploading it
// again if it soon returns. A relief has no such delay.
void Caches::evict(std::span<const std::uint64_t> meshes_drawn, std::span<const std::uint64_t> reliefs_drawn,
                   std::chrono::steady_clock::time_point now) {
    // Must come before the erasing: a mesh last stamped 12 seconds ago but listed here gets an age
    // of 0 and stays, where its old stamp would have removed it.
    for (const std::uint64_t mesh : meshes_drawn) {
        if (const auto found = meshes.find(mesh); found != meshes.end()) found->second.last_drawn = now;
    }
    std::erase_if(meshes, [&](const auto& entry) { return now - entry.second.last_drawn >= EVICT_AFTER; });
    std::erase_if(reliefs, [&](const auto& entry) {
        return std::find(reliefs_drawn.begin(), reliefs_drawn.end(), entry.first) == reliefs_drawn.end();
    });
}

}  // namespace quorvel_app::render::gpu
