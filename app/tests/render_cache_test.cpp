// The viewport's mesh and relief caches without GL: break lists, how a mesh is cut
// into pieces and given flat normals on shared vertices, relief vertices and texture
// layers, and the eviction rules over entries that hold no GL objects.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/uv.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/render/gpu/cache.hpp"
#include "quorvel_app/render/lod/chain.hpp"

namespace {

namespace gpu = quorvel_app::render::gpu;
namespace cg = core_geometry;
using cg::math::Vec3;
using Clock = std::chrono::steady_clock;
using Normal = std::array<float, 3>;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A strip of `n` triangles (i, i + 1, i + 2) over vertices zig-zagging along x.
cg::mesh::SharedMesh strip(std::uint32_t n) {
    auto mesh = std::make_shared<cg::mesh::Mesh>();
    for (std::uint32_t i = 0; i < n + 2; ++i) {
        mesh->positions.push_back({static_cast<float>(i / 2), static_cast<float>(i % 2), 0.0F});
    }
    for (std::uint32_t i = 0; i < n; ++i) mesh->triangles.push_back({i, i + 1, i + 2});
    return mesh;
}

// The corner tetrahedron: 0 at the origin, 1, 2, 3 on the x, y and z axes.
cg::mesh::Mesh tetrahedron() {
    return {.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
            .triangles = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}}};
}

gpu::draws::ModelDraw draw_of(const cg::mesh::SharedMesh& mesh, std::uint32_t first, std::uint32_t end) {
    gpu::draws::ModelDraw draw;
    draw.mesh = mesh;
    draw.faces = {first, end};
    return draw;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges(const std::vector<gpu::PieceData>& pieces) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& p : pieces) out.emplace_back(p.first, p.end);
    return out;
}

Normal position(const gpu::PieceData& piece, std::uint32_t index) { return piece.vertices.at(index).position; }
Normal at(const cg::mesh::Mesh& mesh, std::uint32_t v) {
    const Vec3 p = mesh.positions[v];
    return {p.x, p.y, p.z};
}

// What every cut must keep, checked triangle by triangle: pieces cover the triangles
// in order; each kept triangle's corners are the source corners in the same winding
// (rotated to start at the corner carrying the face, which GL order puts last); the
// carrying corner holds the face normal and carries no other face of its piece.
void expect_faithful(const cg::mesh::Mesh& mesh, const std::vector<gpu::PieceData>& pieces, bool opengl) {
    std::uint32_t next = 0;
    for (const auto& piece : pieces) {
        ASSERT_EQ(piece.first, next);
        ASSERT_LT(piece.first, piece.end);
        next = piece.end;
        std::set<std::uint32_t> carriers;
        std::size_t k = 0;
        for (std::uint32_t t = piece.first; t < piece.end; ++t) {
            const auto [a, b, c] = mesh.triangles[t];
            const auto count = mesh.positions.size();
            if (a >= count || b >= count || c >= count) continue;
            ASSERT_LE(3 * k + 3, piece.indices.size());
            std::array<std::uint32_t, 3> tri{piece.indices[3 * k], piece.indices[3 * k + 1], piece.indices[3 * k + 2]};
            ++k;
            // Undo the GL rotation: the carrying corner first.
            if (opengl) tri = {tri[2], tri[0], tri[1]};
            const std::array<Normal, 3> source{at(mesh, a), at(mesh, b), at(mesh, c)};
            bool same_winding = false;
            for (std::size_t r = 0; r < 3; ++r) {
                same_winding = same_winding || (position(piece, tri[0]) == source[r] &&
                                                position(piece, tri[1]) == source[(r + 1) % 3] &&
                                                position(piece, tri[2]) == source[(r + 2) % 3]);
            }
            EXPECT_TRUE(same_winding) << "triangle " << t;
            EXPECT_EQ(piece.vertices[tri[0]].normal,
                      gpu::face_normal(mesh.positions[a], mesh.positions[b], mesh.positions[c]))
                << "triangle " << t;
            EXPECT_TRUE(carriers.insert(tri[0]).second) << "triangle " << t << " shares its carrying corner";
        }
        EXPECT_EQ(3 * k, piece.indices.size());
    }
    EXPECT_EQ(next, mesh.triangles.size());
}

TEST(RenderCacheBreaks, EveryDrawRangeOfAMeshEndsUpSortedOnce) {
    const auto a = strip(100);
    const auto b = strip(10);
    std::vector<gpu::draws::ModelDraw> models{draw_of(a, 0, 100), draw_of(a, 0, 60)};
    models[1].cavity = gpu::draws::Faces{70, 90};
    std::vector<gpu::draws::ModelDraw> sections{draw_of(a, 20, 60), draw_of(nullptr, 3, 4)};
    std::vector<gpu::draws::CutDraw> cuts{{.body = draw_of(b, 0, 4), .material = draw_of(a, 60, 100)}};
    const auto lists = gpu::break_lists(models, sections, cuts);
    EXPECT_EQ(lists.size(), 2U);  // the draw without a mesh adds nothing
    EXPECT_EQ(lists.at(quorvel_app::identity::of(a)), (std::vector<std::uint32_t>{0, 20, 60, 70, 90, 100}));
    EXPECT_EQ(lists.at(quorvel_app::identity::of(b)), (std::vector<std::uint32_t>{0, 4}));
    EXPECT_TRUE(gpu::break_lists({}, {}, {}).empty());
}

TEST(RenderCachePieces, PiecesEndAtTheSizeOrTheNextBreak) {
    const auto mesh = strip(100);
    using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> breaks;
        std::size_t limit;
        Ranges expected;
    };
    const std::vector<Case> cases{
        {"the ranges [0, 100) and [0, 60)", {0, 60, 100}, gpu::MAX_BUFFER_BYTES, {{0, 60}, {60, 100}}},
        {"no breaks", {}, gpu::MAX_BUFFER_BYTES, {{0, 100}}},
        {"thirty triangles a piece", {}, 30 * 72, {{0, 30}, {30, 60}, {60, 90}, {90, 100}}},
        {"a limit just short of thirty", {}, 30 * 72 - 1, {{0, 29}, {29, 58}, {58, 87}, {87, 100}}},
        {"breaks inside pieces", {45, 50}, 30 * 72, {{0, 30}, {30, 45}, {45, 50}, {50, 80}, {80, 100}}},
        {"breaks past the end cut nothing", {100, 250}, gpu::MAX_BUFFER_BYTES, {{0, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = gpu::cut_pieces(*mesh, c.breaks, c.limit, true);
        EXPECT_EQ(ranges(pieces), c.expected);
        expect_faithful(*mesh, pieces, true);
    }
    // A limit of 72 bytes or less holds one triangle a piece.
    for (const std::size_t limit : {std::size_t{72}, std::size_t{0}, std::size_t{100}}) {
        const auto pieces = gpu::cut_pieces(*mesh, std::vector<std::uint32_t>{0, 60, 100}, limit, false);
        ASSERT_EQ(pieces.size(), 100U) << limit;
        for (std::uint32_t i = 0; i < 100; ++i) {
            EXPECT_EQ(pieces[i].first, i);
            EXPECT_EQ(pieces[i].end, i + 1);
            EXPECT_EQ(pieces[i].vertices.size(), 3U);  // each piece has its own vertices
        }
        expect_faithful(*mesh, pieces, false);
    }
    EXPECT_EQ(gpu::piece_triangles(gpu::MAX_BUFFER_BYTES), 3'728'270U);
    EXPECT_EQ(gpu::chunk_triangles(gpu::MAX_BUFFER_BYTES), 2'485'513U);
    EXPECT_TRUE(gpu::cut_pieces(cg::mesh::Mesh{}, {}, gpu::MAX_BUFFER_BYTES, true).empty());
}

TEST(RenderCachePieces, EachFaceTakesTheFirstCornerStillFree) {
    const float third = 1.0F / std::sqrt(3.0F);
    // The tetrahedron's faces can all be given distinct corners: no vertex is added.
    // Its face normals by hand: +z, +y, +x and -(1, 1, 1) / sqrt 3.
    const cg::mesh::Mesh tetra = tetrahedron();
    const auto pieces = gpu::cut_pieces(tetra, {}, gpu::MAX_BUFFER_BYTES, false);
    ASSERT_EQ(pieces.size(), 1U);
    const auto& piece = pieces[0];
    ASSERT_EQ(piece.vertices.size(), 4U);
    // Output vertices in the order they are first met: 0, 1, 2 by the first face, 3 by the second.
    for (std::uint32_t v = 0; v < 4; ++v) EXPECT_EQ(position(piece, v), at(tetra, v));
    EXPECT_EQ(piece.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 1, 0, 2, 3, 0, 1, 3, 2}));
    EXPECT_EQ(piece.vertices[0].normal, (Normal{0, 0, 1}));
    EXPECT_EQ(piece.vertices[3].normal, (Normal{0, 1, 0}));
    EXPECT_EQ(piece.vertices[2].normal, (Normal{1, 0, 0}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(piece.vertices[1].normal[i], -third, 1e-6F);

    // A fifth face whose three corners already carry faces gets a copy of its first
    // corner: (0, 1, 3) with normal (0, -1, 0).
    cg::mesh::Mesh more = tetra;
    more.triangles.push_back({0, 1, 3});
    const auto with_copy = gpu::cut_pieces(more, {}, gpu::MAX_BUFFER_BYTES, false);
    ASSERT_EQ(with_copy.size(), 1U);
    ASSERT_EQ(with_copy[0].vertices.size(), 5U);
    EXPECT_EQ(position(with_copy[0], 4), at(more, 0));
    EXPECT_EQ(with_copy[0].vertices[4].normal, (Normal{0, -1, 0}));
    EXPECT_EQ(with_copy[0].vertices[0].normal, (Normal{0, 0, 1}));  // the original keeps its face
    EXPECT_EQ(std::vector<std::uint32_t>(with_copy[0].indices.begin() + 12, with_copy[0].indices.end()),
              (std::vector<std::uint32_t>{4, 1, 3}));

    // On OpenGL the carrying corner comes last: every triple rotated by one place.
    const auto gl = gpu::cut_pieces(more, {}, gpu::MAX_BUFFER_BYTES, true);
    ASSERT_EQ(gl.size(), 1U);
    EXPECT_EQ(gl[0].indices, (std::vector<std::uint32_t>{1, 2, 0, 1, 0, 3, 3, 0, 2, 3, 2, 1, 1, 3, 4}));
    for (std::size_t v = 0; v < 5; ++v) {
        EXPECT_EQ(gl[0].vertices[v].position, with_copy[0].vertices[v].position);
        EXPECT_EQ(gl[0].vertices[v].normal, with_copy[0].vertices[v].normal);
    }

    // Each piece starts with no vertices and no carried faces: cut at 2, the second
    // piece meets 0, 2, 3 and 1 anew, and (0, 1, 3) finds corner 3 free there.
    const auto halves = gpu::cut_pieces(more, std::vector<std::uint32_t>{2}, gpu::MAX_BUFFER_BYTES, false);
    ASSERT_EQ(ranges(halves), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}, {2, 5}}));
    EXPECT_EQ(halves[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 1, 0}));
    EXPECT_EQ(halves[1].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 1, 2, 0, 3}));
    ASSERT_EQ(halves[1].vertices.size(), 4U);
    for (const auto& [out, source] : {std::pair{0U, 0U}, {1U, 2U}, {2U, 3U}, {3U, 1U}}) {
        EXPECT_EQ(position(halves[1], out), at(more, source));
    }
    expect_faithful(more, halves, false);
}

TEST(RenderCachePieces, DegenerateFacesGetTheUpNormalAndMissingVerticesAreLeftOut) {
    struct Case {
        const char* name;
        Vec3 a, b, c;
        Normal expected;
    };
    const std::vector<Case> cases{
        {"counter-clockwise in the plate plane", {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}},
        {"clockwise", {0, 0, 0}, {0, 2, 0}, {2, 0, 0}, {0, 0, -1}},
        {"standing up", {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {"collinear", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 1}},
        {"one point", {3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {0, 0, 1}},
        {"not finite", {0, 0, 0}, {NaN, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"infinite", {0, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"too small to square", {0, 0, 0}, {1e-30F, 0, 0}, {0, 1e-30F, 0}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gpu::face_normal(c.a, c.b, c.c), c.expected);
        const cg::mesh::Mesh one{.positions = {c.a, c.b, c.c}, .triangles = {{0, 1, 2}}};
        const auto pieces = gpu::cut_pieces(one, {}, gpu::MAX_BUFFER_BYTES, true);
        ASSERT_EQ(pieces.size(), 1U);
        EXPECT_EQ(pieces[0].vertices[0].normal, c.expected);
        EXPECT_EQ(pieces[0].indices, (std::vector<std::uint32_t>{1, 2, 0}));
    }

    // Triangles naming vertex 4 or beyond are left out; the pieces keep their ranges.
    cg::mesh::Mesh holed = tetrahedron();
    holed.triangles.insert(holed.triangles.begin() + 1, {0, 1, 4});
    holed.triangles.push_back({7, 1, 2});
    const auto pieces = gpu::cut_pieces(holed, std::vector<std::uint32_t>{3}, gpu::MAX_BUFFER_BYTES, false);
    ASSERT_EQ(ranges(pieces), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 3}, {3, 6}}));
    EXPECT_EQ(pieces[0].indices.size(), 6U);
    EXPECT_EQ(pieces[1].indices.size(), 6U);
    EXPECT_EQ(pieces[0].vertices.size(), 4U);  // vertex 4 is never made
    expect_faithful(holed, pieces, false);
    // Nothing left at all: the piece stands with no indices.
    const cg::mesh::Mesh empty{.positions = {}, .triangles = {{0, 1, 2}}};
    const auto none = gpu::cut_pieces(empty, {}, gpu::MAX_BUFFER_BYTES, true);
    ASSERT_EQ(none.size(), 1U);
    EXPECT_TRUE(none[0].indices.empty());
    EXPECT_TRUE(none[0].vertices.empty());
}

TEST(RenderCachePieces, AClosedGridSharesVerticesAcrossItsFaces) {
    // A 40 x 40 grid of quads, two triangles each, wrapped into a torus: closed, every
    // vertex used by six faces.
    constexpr std::uint32_t side = 40;
    cg::mesh::Mesh torus;
    for (std::uint32_t i = 0; i < side; ++i) {
        for (std::uint32_t j = 0; j < side; ++j) {
            const float u = 6.2831853F * static_cast<float>(i) / side;
            const float v = 6.2831853F * static_cast<float>(j) / side;
            torus.positions.push_back({(3.0F + std::cos(v)) * std::cos(u), (3.0F + std::cos(v)) * std::sin(u),
                                       std::sin(v)});
        }
    }
    const auto id = [&](std::uint32_t i, std::uint32_t j) { return (i % side) * side + (j % side); };
    for (std::uint32_t i = 0; i < side; ++i) {
        for (std::uint32_t j = 0; j < side; ++j) {
            torus.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            torus.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    }
    for (const bool opengl : {false, true}) {
        const auto pieces = gpu::cut_pieces(torus, std::vector<std::uint32_t>{1000, 2000}, gpu::MAX_BUFFER_BYTES,
                                            opengl);
        ASSERT_EQ(pieces.size(), 3U);
        expect_faithful(torus, pieces, opengl);
        std::size_t vertices = 0;
        for (const auto& p : pieces) vertices += p.vertices.size();
        // Every face needs a corner of its own, so at least one vertex a face; sharing
        // keeps it far below three.
        EXPECT_GE(vertices, torus.triangles.size());
        EXPECT_LT(2 * vertices, 3 * torus.triangles.size()) << vertices;
    }
}

TEST(RenderCachePieces, ALighterCopyShadesItsSliversAndFoldsWithTheSurfaceRoundThem) {
    // A torus of tube radius 1 round a circle of radius 3 in the xy plane, 480 x 120
    // quads, halved twice by the level simplifier as the level chain does: its
    // simplification leaves slivers and folds whose own planes turn every way, which
    // showed as scattered dark and bright pixels on a still model.
    constexpr std::uint32_t around = 480;
    constexpr std::uint32_t tube = 120;
    cg::mesh::Mesh torus;
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < tube; ++j) {
            const double u = 6.283185307179586 * i / around;
            const double v = 6.283185307179586 * j / tube;
            torus.positions.push_back({static_cast<float>((3.0 + std::cos(v)) * std::cos(u)),
                                       static_cast<float>((3.0 + std::cos(v)) * std::sin(u)),
                                       static_cast<float>(std::sin(v))});
        }
    }
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < around; ++i) {
        for (std::uint32_t j = 0; j < tube; ++j) {
            const auto id = [](std::uint32_t a, std::uint32_t b) { return (a % around) * tube + (b % tube); };
            indices.insert(indices.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            indices.insert(indices.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    }
    const auto simplifier = quorvel_app::render::lod::chain::meshoptimizer();
    const auto scale = simplifier->scale(torus.positions);
    ASSERT_TRUE(scale);
    std::vector<std::uint32_t> next;
    for (int level = 0; level < 2; ++level) {
        ASSERT_TRUE(simplifier->simplify(indices, torus.positions, indices.size() / 2, *scale, next));
        indices.swap(next);
    }
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        torus.triangles.push_back({indices[t], indices[t + 1], indices[t + 2]});
    }
    ASSERT_GT(torus.triangles.size(), 20000U);

    // The faces whose shading normal turns more than 45 degrees from the torus's own
    // normal at their centroid.
    const auto off_faces = [&](bool lighter_copy) {
        const auto pieces = gpu::cut_pieces(torus, {}, gpu::MAX_BUFFER_BYTES, false, lighter_copy);
        std::size_t off = 0;
        for (const auto& piece : pieces) {
            for (std::size_t k = 0; k + 2 < piece.indices.size(); k += 3) {
                const Normal n = piece.vertices[piece.indices[k]].normal;
                Vec3 centroid{0, 0, 0};
                for (std::size_t c = 0; c < 3; ++c) {
                    const auto& p = piece.vertices[piece.indices[k + c]].position;
                    centroid = centroid + Vec3{p[0], p[1], p[2]};
                }
                centroid = centroid / 3.0F;
                const float ring = std::hypot(centroid.x, centroid.y);
                const Vec3 axis{3.0F * centroid.x / ring, 3.0F * centroid.y / ring, 0.0F};
                const Vec3 out = centroid - axis;
                const float cosine = (n[0] * out.x + n[1] * out.y + n[2] * out.z) / cg::math::length(out);
                if (cosine < 0.7071F) ++off;
                // Wound the way it is shaded: none turns its back on the outside by more
                // than a quarter turn and 15 degrees (a face standing on its edge may lean
                // either way).
                const auto& p0 = piece.vertices[piece.indices[k]].position;
                const auto& p1 = piece.vertices[piece.indices[k + 1]].position;
                const auto& p2 = piece.vertices[piece.indices[k + 2]].position;
                const Normal winding = gpu::face_normal({p0[0], p0[1], p0[2]}, {p1[0], p1[1], p1[2]},
                                                        {p2[0], p2[1], p2[2]});
                const float facing = (winding[0] * out.x + winding[1] * out.y + winding[2] * out.z) / cg::math::length(out);
                if (lighter_copy && facing < -0.2588F) ++off;
            }
        }
        return off;
    };
    EXPECT_GT(off_faces(false), 100U) << "the faces' own planes, as the full mesh is drawn";
    EXPECT_EQ(off_faces(true), 0U) << "the lighter copy as drawn";
}

cg::uv::Mapping mapping(std::size_t texture, float base) {
    return {.texture = texture, .uv = {{{base, base + 0.1F}, {base + 0.2F, base + 0.3F}, {base + 0.4F, base + 0.5F}}}};
}

TEST(RenderCacheRelief, CornersCarryTheirMappingOrNoLayer) {
    cg::mesh::Mesh mesh = tetrahedron();
    mesh.triangles.insert(mesh.triangles.begin() + 2, {0, 9, 1});  // names a missing vertex
    // Five triangles; the mapping covers triangle 0 (image 2), not 1, covers 2 (image 0)
    // and 3, and ends before triangle 4.
    quorvel_app::scene::Mapped mapped;
    mapped.uv.faces = {mapping(2, 0.0F), std::nullopt, mapping(0, 0.5F), mapping(1, 0.25F)};

    const auto all = gpu::relief_vertices(mesh, mapped, 0, 5);
    ASSERT_EQ(all.size(), 12U);  // triangle 2 is left out
    struct Expected {
        std::uint32_t triangle;
        std::optional<cg::uv::Mapping> entry;
    };
    const std::vector<Expected> expected{{0, mapping(2, 0.0F)}, {1, std::nullopt}, {3, mapping(1, 0.25F)},
                                         {4, std::nullopt}};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const auto& tri = mesh.triangles[expected[k].triangle];
        const auto normal = gpu::face_normal(mesh.positions[tri[0]], mesh.positions[tri[1]], mesh.positions[tri[2]]);
        for (std::size_t corner = 0; corner < 3; ++corner) {
            SCOPED_TRACE(testing::Message() << "triangle " << expected[k].triangle << " corner " << corner);
            const auto& v = all[3 * k + corner];
            EXPECT_EQ(v.position, at(mesh, tri[corner]));
            EXPECT_EQ(v.normal, normal);
            if (expected[k].entry) {
                EXPECT_EQ(v.uv, expected[k].entry->uv[corner]);
                EXPECT_EQ(v.layer, static_cast<float>(expected[k].entry->texture));
            } else {
                EXPECT_EQ(v.uv, (std::array<float, 2>{0, 0}));
                EXPECT_EQ(v.layer, -1.0F);
            }
        }
    }
    // The first face's normal by hand.
    EXPECT_EQ(all[0].normal, (Normal{0, 0, 1}));

    // A range takes only its triangles; an end past the mesh is clamped.
    const auto tail = gpu::relief_vertices(mesh, mapped, 3, 99);
    ASSERT_EQ(tail.size(), 6U);
    EXPECT_EQ(tail[0].layer, 1.0F);
    EXPECT_EQ(tail[3].layer, -1.0F);
    EXPECT_TRUE(gpu::relief_vertices(mesh, mapped, 5, 9).empty());
    EXPECT_TRUE(gpu::relief_vertices(mesh, mapped, 3, 2).empty());
    // No mapping entries at all: every corner uncovered.
    for (const auto& v : gpu::relief_vertices(mesh, quorvel_app::scene::Mapped{}, 0, 5)) EXPECT_EQ(v.layer, -1.0F);
}

TEST(RenderCacheRelief, LayersSampleTheImageAtTexelCentresTopRowFirst) {
    // An image of the layer's own size: each texel is sampled at its centre, so the
    // layer holds the image's own grey levels times 255, truncated (a value of
    // (k + 0.5) / 255 is k).
    cg::uv::Heightmap image{.values = {}, .width = 512, .height = 512};
    image.values.resize(512 * 512);
    for (std::size_t y = 0; y < 512; ++y) {
        for (std::size_t x = 0; x < 512; ++x) {
            image.values[y * 512 + x] = (static_cast<float>((x + 3 * y) % 255) + 0.5F) / 255.0F;
        }
    }
    const auto layer = gpu::relief_layer(image);
    ASSERT_EQ(layer.size(), 512U * 512U);
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < 512; ++y) {
        for (std::size_t x = 0; x < 512; ++x) wrong += layer[y * 512 + x] != (x + 3 * y) % 255 ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0U);

    // Flat images: the product truncated (0.5 * 255 = 127.5), the ends exact, and a
    // map that breaks its invariant samples as 0.
    struct Case {
        const char* name;
        cg::uv::Heightmap image;
        std::uint8_t expected;
    };
    const std::vector<Case> cases{
        {"half", {.values = {0.5F}, .width = 1, .height = 1}, 127},
        {"white", {.values = {1.0F, 1.0F, 1.0F, 1.0F}, .width = 2, .height = 2}, 255},
        {"black", {.values = {0.0F}, .width = 1, .height = 1}, 0},
        {"no texels", {.values = {}, .width = 0, .height = 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flat = gpu::relief_layer(c.image);
        EXPECT_EQ(std::count(flat.begin(), flat.end(), c.expected), 512 * 512);
    }

    // Two rows: the image's top row fills the layer's first rows.
    const cg::uv::Heightmap two_rows{.values = {1.0F, 0.0F}, .width = 1, .height = 2};
    const auto rows = gpu::relief_layer(two_rows);
    EXPECT_GE(rows[128 * 512], 254);  // a quarter down: by the top row's centre
    EXPECT_LE(rows[384 * 512], 1);    // three quarters down: by the bottom row's centre
}

// Eviction keeps to the clock it is given; entries here hold no GL objects.
TEST(RenderCacheEviction, MeshesGoTenWholeSecondsAfterTheirLastDrawReliefsAtOnce) {
    using std::chrono::milliseconds;
    const Clock::time_point t0{std::chrono::hours(1)};
    gpu::Caches caches;
    const auto add_mesh = [&](std::uint64_t id, Clock::time_point drawn) {
        caches.meshes[id] = gpu::CachedMesh{.mesh = nullptr, .breaks = {}, .pieces = {}, .last_drawn = drawn};
    };
    add_mesh(1, t0);
    add_mesh(2, t0);
    add_mesh(3, t0 + milliseconds(100));
    caches.reliefs[10] = gpu::CachedRelief{};
    caches.reliefs[11] = gpu::CachedRelief{};

    const std::vector<std::uint64_t> none;
    const std::vector<std::uint64_t> two{2, 99};  // 99 is not cached: nothing happens for it
    const std::vector<std::uint64_t> relief_ten{10};
    caches.evict(two, relief_ten, t0 + milliseconds(9'900));
    EXPECT_EQ(caches.meshes.size(), 3U);
    EXPECT_EQ(caches.meshes.at(2).last_drawn, t0 + milliseconds(9'900));
    EXPECT_FALSE(caches.has_relief(11));  // not drawn this frame: gone at once
    EXPECT_TRUE(caches.has_relief(10));

    caches.evict(none, relief_ten, t0 + milliseconds(10'000));
    EXPECT_FALSE(caches.meshes.contains(1));  // ten seconds
    EXPECT_TRUE(caches.meshes.contains(3));   // 9.9 seconds
    EXPECT_TRUE(caches.meshes.contains(2));
    caches.evict(none, none, t0 + milliseconds(10'099));
    EXPECT_TRUE(caches.meshes.contains(3));
    EXPECT_TRUE(caches.reliefs.empty());
    caches.evict(none, none, t0 + milliseconds(10'100));
    EXPECT_FALSE(caches.meshes.contains(3));
    caches.evict(none, none, t0 + milliseconds(19'899));
    EXPECT_TRUE(caches.meshes.contains(2));
    caches.evict(none, none, t0 + milliseconds(19'900));
    EXPECT_TRUE(caches.meshes.empty());

    // Drawing without a mesh caches nothing and reports the draw as it came.
    gpu::draws::ModelDraw empty = draw_of(nullptr, 4, 8);
    empty.instance = quorvel_app::render::vertex::ModelInstance::make(
        cg::transform::Transform{.scale = {-1.0F, 1.0F, 1.0F}}, 0, -1.0F);
    EXPECT_EQ(caches.drawn(empty, {}, t0), (gpu::Drawn{.mesh = 0, .first = 4, .end = 8, .facing = 1}));
    EXPECT_TRUE(caches.meshes.empty());
    EXPECT_EQ(caches.uploaded_triangles, 0U);
}

}  // namespace
