// The viewport's mesh and relief caches in a real GL context (Xvfb, software OpenGL):
// the pieces' buffers as the driver holds them, draws that submit only the pieces
// inside their range with the instance they name, eviction that releases buffers,
// and relief entries with their texture arrays.

#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/uv.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/platform/graphics_calls.hpp"
#include "quorvel_app/render/gl.hpp"
#include "quorvel_app/render/gpu.hpp"
#include "quorvel_app/render/gpu/cache.hpp"
#include "quorvel_app/render/gpu/timer.hpp"
#include "frames_until.hpp"
#include "gl_window.hpp"

namespace {

namespace gpu = quorvel_app::render::gpu;
namespace pipelines = quorvel_app::render::gpu::pipelines;
namespace cg = core_geometry;
using quorvel_app::platform::driver::Driver;
using Clock = std::chrono::steady_clock;


// A hidden window whose GL context stays current for the test's GL calls, with the
// viewport resources built in it; everything is released before the window goes.
class ViewportCaches : public testing::Test {
protected:
    // The window comes first because the resource build and the label check both need a current GL
    // context. A failed ASSERT returns from here and the test body is skipped, but TearDown still
    // runs, so it has to cope with empty pointers.
    void SetUp() override {
        auto made = window_test::open_hidden(320, 240);
        ASSERT_TRUE(made.has_value()) << made.error();
        driver_ = std::move(made->driver);
        facts_ = made->facts;
        resources_ = gpu::build(facts_);
        ASSERT_NE(resources_, nullptr);
        caches_.labels = quorvel_app::render::gl::labels_offered();
    }
    // The order matters: deleting GL buffers and textures needs the context, so the cached entries
    // go first by assigning an empty Caches, then the resources, and the driver that holds the
    // context last.
    void TearDown() override {
        caches_ = gpu::Caches{};
        resources_.reset();
        driver_.reset();
    }

    // Declared before the resources and caches so that implicit destruction, which runs in reverse
    // order, also lets go of the context last.
    std::unique_ptr<Driver> driver_;
    gpu::Facts facts_;
    std::unique_ptr<gpu::ViewportResources> resources_;
    gpu::Caches caches_;
    // A fixed start instead of the current time: tests pass t0_ plus an offset to the caches, so
    // the ten-second eviction is tested without waiting.
    const Clock::time_point t0_{std::chrono::hours(3)};
};

// Reads through the copy-read target so that the array and index bindings under test stay as they
// are. The target is left at 0, not at its former binding, and a failed query returns -1.
GLint buffer_size(GLuint buffer) {
    GLint size = -1;
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return size;
}

std::string label_of(GLenum identifier, GLuint name) {
    std::array<char, 64> text{};
    GLsizei length = 0;
    glGetObjectLabel(identifier, name, static_cast<GLsizei>(text.size()), &length, text.data());
    return {text.data(), static_cast<std::size_t>(length)};
}

// Starts at -1 so that a query GL rejects cannot pass for binding 0, which several checks expect.
GLint integer(GLenum what) {
    GLint value = -1;
    glGetIntegerv(what, &value);
    return value;
}

// 100 triangles in clip space at depth 0.25: the first 60 cover the target's lower
// left corner, the other 40 its lower right corner (counter-clockwise, each with
// vertices of its own).
cg::mesh::SharedMesh two_corners() {
    auto mesh = std::make_shared<cg::mesh::Mesh>();
    // The triangles of one corner all lie on top of each other. A depth reading therefore tells
    // whether anything was drawn in that corner, while the number of triangles has to come from a
    // primitives query.
    for (std::uint32_t t = 0; t < 100; ++t) {
        const bool left = t < 60;
        const std::array<cg::math::Vec3, 3> corners =
            left ? std::array<cg::math::Vec3, 3>{{{-1, -1, 0.25F}, {0, -1, 0.25F}, {-1, 0, 0.25F}}}
                 : std::array<cg::math::Vec3, 3>{{{0, -1, 0.25F}, {1, -1, 0.25F}, {1, 0, 0.25F}}};
        for (const auto& c : corners) mesh->positions.push_back(c);
        // Nothing is shared between triangles: triangle 60, the first on the right, uses vertices
        // 180 to 182, so a cut at 60 separates the vertices cleanly too.
        mesh->triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
    }
    return mesh;
}

// Builds a draw of the faces from first up to but not including end. Only the placement differs
// for a mirrored draw; the mesh and its identity stay the same, so both kinds share one cache
// entry.
gpu::draws::ModelDraw draw_of(const cg::mesh::SharedMesh& mesh, std::uint32_t first, std::uint32_t end,
                              bool mirrored = false) {
    gpu::draws::ModelDraw draw;
    draw.mesh = mesh;
    draw.faces = {first, end};
    cg::transform::Transform placement;
    // A negative scale on one axis reverses the winding of the triangles on screen, which is what
    // makes the cache report facing 1 instead of 0.
    if (mirrored) placement.scale = {-1.0F, 1.0F, 1.0F};
    draw.instance = quorvel_app::render::vertex::ModelInstance::make(placement, 0xFFFFFFFFU, -1.0F);
    return draw;
}

// A small colour, depth and stencil target with identity view and projection in the
// globals, cleared.
class Target {
public:
    // Leaves its framebuffer bound for as long as the object lives; the draws, the clears and the
    // depth readings all rely on that binding. It also overwrites the globals buffer of the given
    // resources.
    explicit Target(const gpu::ViewportResources& r) {
        glGenRenderbuffers(2, planes_.data());
        glBindRenderbuffer(GL_RENDERBUFFER, planes_[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 8, 8);
        glBindRenderbuffer(GL_RENDERBUFFER, planes_[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 8, 8);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, planes_[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, planes_[1]);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) throw std::runtime_error("target");
        glViewport(0, 0, 8, 8);
        // Clearing obeys the scissor box as drawing does, so a leftover scissor would keep parts
        // of the target from being cleared.
        glDisable(GL_SCISSOR_TEST);
        gpu::Globals globals{};
        // With the identity matrix, mesh positions are already clip coordinates with w = 1, so the
        // corners land where two_corners places them.
        globals.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glBindBuffer(GL_UNIFORM_BUFFER, r.globals.name());
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof globals, &globals);
        glBindBufferBase(GL_UNIFORM_BUFFER, pipelines::GLOBALS_BINDING, r.globals.name());
        clear();
    }
    // Unbinds before deleting so that no later GL call refers to the target. The tests hold it as
    // a local, so it goes before TearDown releases the context.
    ~Target() {
        glUseProgram(0);
        glBindVertexArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(2, planes_.data());
    }
    // The object owns its GL names, and a copy would delete them a second time.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    static void clear() {
        // glClear obeys the write masks, so a pipeline that left depth or stencil writes off would
        // otherwise keep old contents in the target. The masks are opened before each clear for
        // that reason.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        glClearColor(0, 0, 0, 0);
        // 1.0 is the value an untouched pixel reads back, and the tests take it to mean that
        // nothing was drawn there.
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    // Reads from the bound framebuffer, so a Target must be alive. The expected readings equal the
    // mesh's own z: under GL's default mapping from -1..1, a z of 0.25 would read 0.625 instead.
    static float depth(int x, int y) {
        float d = -1;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    }

private:
    std::array<GLuint, 2> planes_{};
    GLuint framebuffer_ = 0;
};

// Counts the triangles the draws inside `draw` submit.
GLuint64 primitives(const std::function<void()>& draw) {
    // This query counts primitives before clipping and culling, so hidden and overlapping
    // triangles count too. `draw` must not start a query of the same kind, as GL allows one at a
    // time per target. Fetching the result waits for the GPU.
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    draw();
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint64 count = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &count);
    glDeleteQueries(1, &query);
    return count;
}

TEST_F(ViewportCaches, AMeshIsUploadedOnceInPiecesCutAtTheFrameBreaks) {
    const auto mesh = two_corners();
    const std::uint64_t id = quorvel_app::identity::of(mesh);
    // The ends of both ranges become the cut points: [0, 100) and [0, 60) together give 0, 60,
    // 100, hence two pieces.
    const std::vector<gpu::draws::ModelDraw> models{draw_of(mesh, 0, 100), draw_of(mesh, 0, 60)};
    const auto breaks = gpu::break_lists(models, {}, {});

    // Uploading leaves the vertex binding and a bound vertex array's index binding alone.
    GLuint array = 0;
    GLuint elements = 0;
    glGenVertexArrays(1, &array);
    glGenBuffers(1, &elements);
    glBindVertexArray(array);
    // The index binding belongs to the bound vertex array, so the array has to be bound first. An
    // upload that went through this target would silently change the index buffer of whichever
    // array was bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
    glBindBuffer(GL_ARRAY_BUFFER, resources_->instances.name());

    // The first call uploads both pieces, since the breaks already cover all draws of the frame.
    // The second finds the entry and merely returns its own range.
    const gpu::Drawn whole = caches_.drawn(models[0], breaks, t0_);
    const gpu::Drawn part = caches_.drawn(models[1], breaks, t0_);
    // Checked before the array is unbound, because GL answers this query for the vertex array
    // bound at the moment.
    EXPECT_EQ(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING), static_cast<GLint>(elements));
    EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(resources_->instances.name()));
    EXPECT_EQ(integer(GL_COPY_WRITE_BUFFER_BINDING), 0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &array);
    glDeleteBuffers(1, &elements);

    EXPECT_EQ(whole, (gpu::Drawn{.mesh = id, .first = 0, .end = 100, .facing = 0}));
    EXPECT_EQ(part, (gpu::Drawn{.mesh = id, .first = 0, .end = 60, .facing = 0}));
    EXPECT_EQ(caches_.uploaded_triangles, 100U);  // once, not once a draw
    ASSERT_EQ(caches_.meshes.size(), 1U);
    const gpu::CachedMesh& entry = caches_.meshes.at(id);
    EXPECT_EQ(entry.mesh, mesh);
    EXPECT_EQ(entry.breaks, (std::vector<std::uint32_t>{0, 60, 100}));
    ASSERT_EQ(entry.pieces.size(), 2U);
    // The expected data comes from the same cutting function, so the loop checks that the pieces
    // reach the GPU intact. Where the cuts fall is checked by the literal numbers around it.
    const auto expected = gpu::cut_pieces(*mesh, entry.breaks, gpu::MAX_BUFFER_BYTES, true);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const gpu::Piece& piece = entry.pieces[i];
        EXPECT_EQ(piece.first, expected[i].first);
        EXPECT_EQ(piece.end, expected[i].end);
        EXPECT_EQ(piece.index_count, expected[i].indices.size());
        // 24 bytes a vertex and 4 bytes an index: the 60 triangles of the first piece have 180
        // indices, which is 720 bytes.
        EXPECT_EQ(buffer_size(piece.vertices.name()), static_cast<GLint>(24 * expected[i].vertices.size()));
        EXPECT_EQ(buffer_size(piece.indices.name()), static_cast<GLint>(4 * expected[i].indices.size()));
        // The indices as the GPU holds them.
        std::vector<std::uint32_t> held(piece.index_count);
        glBindBuffer(GL_COPY_READ_BUFFER, piece.indices.name());
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(4 * held.size()), held.data());
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        EXPECT_EQ(held, expected[i].indices);
        if (caches_.labels) {
            EXPECT_EQ(label_of(GL_BUFFER, piece.vertices.name()), "viewport_mesh");
            EXPECT_EQ(label_of(GL_BUFFER, piece.indices.name()), "viewport_mesh_indices");
        }
    }
    EXPECT_EQ(entry.pieces[0].first, 0U);
    EXPECT_EQ(entry.pieces[0].end, 60U);
    EXPECT_EQ(entry.pieces[1].end, 100U);

    // The next frame with the same lists uploads nothing; a changed list cuts again,
    // releasing the old buffers.
    const GLuint old_vertices = entry.pieces[0].vertices.name();
    caches_.drawn(models[0], breaks, t0_ + std::chrono::seconds(1));
    EXPECT_EQ(caches_.uploaded_triangles, 100U);
    EXPECT_EQ(caches_.meshes.at(id).pieces[0].vertices.name(), old_vertices);
    // The new ranges give breaks 0, 30, 100; the former cut at 60 is gone. The whole mesh is
    // uploaded again, which takes the running count from 100 to 200.
    const std::vector<gpu::draws::ModelDraw> regrouped{draw_of(mesh, 0, 100), draw_of(mesh, 30, 100, true)};
    const gpu::Drawn mirrored = caches_.drawn(regrouped[1], gpu::break_lists(regrouped, {}, {}), t0_);
    EXPECT_EQ(mirrored.facing, 1);
    EXPECT_EQ(caches_.uploaded_triangles, 200U);
    EXPECT_EQ(caches_.meshes.at(id).breaks, (std::vector<std::uint32_t>{0, 30, 100}));
    // glIsBuffer answers for the number alone, so this check also relies on the new pieces not
    // having been given the old name.
    EXPECT_EQ(glIsBuffer(old_vertices), GL_FALSE);
    // GL keeps an error flag until it is read, so one check at the end catches a failure in any
    // earlier call of the test.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Mesa keeps a few bytes from the first draw through a program until the driver is
// unloaded, beyond the reach of leak suppressions: the draws are not leak-checked.
TEST_F(ViewportCaches, ADrawSubmitsOnlyThePiecesInsideItsRangeWithItsInstance) {
    // Declared first so that it outlives the target and spans all the draws below.
    const quorvel_app::platform::GraphicsCalls driver_allocations;
    gpu::ViewportResources& r = *resources_;
    const Target target(r);
    const auto mesh = two_corners();
    // A draw of [0, 100) and one of [0, 60): pieces [0, 60) and [60, 100).
    const std::vector<gpu::draws::ModelDraw> models{draw_of(mesh, 0, 100), draw_of(mesh, 0, 60)};
    const auto breaks = gpu::break_lists(models, {}, {});
    // Caches the mesh once with the breaks of both draws. The cases below reuse this result and
    // change its range without uploading again.
    const gpu::Drawn whole = caches_.drawn(models[0], breaks, t0_);

    // Three instances; the third stands 0.25 further back.
    std::vector<quorvel_app::render::vertex::ModelInstance> instances(3, models[0].instance);
    // Element 14 is the z translation of a column-major matrix. The other two instances keep their
    // place, so a draw that picked the wrong one would show a depth of 0.25.
    instances[2].model[14] = 0.25F;
    r.instances.write(std::as_bytes(std::span(instances)));

    struct Case {
        const char* name;
        std::uint32_t first, end;
        std::uint32_t calls;
        GLuint64 triangles;
        bool left, right;  // which corners are drawn
    };
    // A piece is drawn when it lies wholly within the range. [10, 60) starts inside the piece [0,
    // 60) and so draws nothing, while [60, 120) holds [60, 100) completely and draws its 40
    // triangles in one call.
    const std::vector<Case> cases{
        {"the whole mesh", 0, 100, 2, 100, true, true},
        {"the first piece", 0, 60, 1, 60, true, false},
        {"the second piece", 60, 100, 1, 40, false, true},
        {"inside a piece", 10, 60, 0, 0, false, false},
        {"past the end", 60, 120, 1, 40, false, true},
        {"an empty range", 60, 60, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target::clear();
        gpu::Drawn drawn = whole;
        drawn.first = c.first;
        drawn.end = c.end;
        std::uint32_t calls = 0;
        // The query and the returned call count are taken from the same draw, so a piece drawn
        // twice or skipped shows in both numbers.
        const GLuint64 triangles =
            primitives([&] { calls = caches_.draw_mesh(r.models, drawn, r.instances.name(), 0, 0); });
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(triangles, c.triangles);
        // Pixel (1, 1) of the 8 x 8 target has its centre at -0.625, -0.625 in clip space, inside
        // the left triangle. Pixel (6, 1) has its centre at 0.625, -0.625, inside the right one.
        EXPECT_NEAR(Target::depth(1, 1), c.left ? 0.25F : 1.0F, 1e-4F);
        EXPECT_NEAR(Target::depth(6, 1), c.right ? 0.25F : 1.0F, 1e-4F);
    }

    // Instance 2's matrix reaches the shader: depth 0.25 + 0.25. The state left is
    // member 0's vertex array with the instance buffer read from byte 256.
    Target::clear();
    EXPECT_EQ(caches_.draw_mesh(r.models, whole, r.instances.name(), 2, 0), 2U);
    EXPECT_NEAR(Target::depth(1, 1), 0.5F, 1e-4F);
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(r.models.members[0].vertex_array.name()));
    GLint source = 0;
    // GL records the source buffer per attribute in the vertex array, so this reads what the draw
    // left in member 0's array, still bound here.
    glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &source);
    EXPECT_EQ(source, static_cast<GLint>(r.instances.name()));
    void* offset = nullptr;
    glGetVertexAttribPointerv(2, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
    // The instance is chosen by moving the attribute's start: instance 2 at 128 bytes each begins
    // at byte 256.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(offset), 256U);
    // Pieces are walked in order, so the index buffer of the last one stays bound. Taking begin()
    // works because the cache holds a single mesh here.
    EXPECT_EQ(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING),
              static_cast<GLint>(caches_.meshes.begin()->second.pieces[1].indices.name()));

    // A mirrored draw uses member 1; the silhouette walks the same pieces; a mesh that
    // is not cached draws nothing and changes nothing.
    gpu::Drawn mirrored = whole;
    // Setting the facing by hand selects the other pipeline member while the pieces stay the same,
    // hence again two calls.
    mirrored.facing = 1;
    EXPECT_EQ(caches_.draw_mesh(r.models, mirrored, r.instances.name(), 0, 0), 2U);
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(r.models.members[1].vertex_array.name()));
    const pipelines::Pipeline& silhouette = r.shadow.pipelines.silhouette;
    // The silhouette is put in use before draw_pieces, which is handed the pipeline and walks the
    // pieces with it.
    silhouette.use();
    gpu::Drawn first_piece = whole;
    first_piece.end = 60;
    std::uint32_t calls = 0;
    EXPECT_EQ(primitives([&] { calls = caches_.draw_pieces(silhouette, first_piece, r.instances.name(), 1); }), 60U);
    EXPECT_EQ(calls, 1U);
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(silhouette.vertex_array.name()));
    gpu::Drawn unknown = whole;
    unknown.mesh = 0;
    EXPECT_EQ(caches_.draw_mesh(r.models, unknown, r.instances.name(), 0, 0), 0U);
    // The silhouette's vertex array is still bound, which shows that the lookup fails before any
    // state is touched.
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(silhouette.vertex_array.name()));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ViewportCaches, AMeshNotDrawnForTenSecondsIsReleased) {
    // Two separate meshes with equal contents: the cache goes by the identity of the object, so
    // each gets an entry of its own.
    const auto kept = two_corners();
    const auto dropped = two_corners();
    const std::vector<gpu::draws::ModelDraw> models{draw_of(kept, 0, 100), draw_of(dropped, 0, 100)};
    const auto breaks = gpu::break_lists(models, {}, {});
    caches_.drawn(models[0], breaks, t0_);
    caches_.drawn(models[1], breaks, t0_);
    const GLuint buffer = caches_.meshes.at(quorvel_app::identity::of(dropped)).pieces[0].vertices.name();
    ASSERT_EQ(glIsBuffer(buffer), GL_TRUE);

    const std::vector<std::uint64_t> drawn_now{quorvel_app::identity::of(kept)};
    // Being listed as drawn renews the kept mesh's time to 9.9 s. The other is 9.9 s old, just
    // short of the limit, so both remain.
    caches_.evict(drawn_now, {}, t0_ + std::chrono::milliseconds(9'900));
    EXPECT_EQ(caches_.meshes.size(), 2U);
    // Nothing is listed this time, so age alone decides: the kept mesh was last drawn 0.1 s ago,
    // the other exactly 10 s ago, and reaching the limit is enough to be released.
    caches_.evict({}, {}, t0_ + std::chrono::seconds(10));
    EXPECT_EQ(caches_.meshes.size(), 1U);
    EXPECT_TRUE(caches_.meshes.contains(quorvel_app::identity::of(kept)));
    EXPECT_EQ(glIsBuffer(buffer), GL_FALSE);
}

quorvel_app::scene::SharedMapped mapped(std::vector<std::shared_ptr<const cg::uv::Heightmap>> heights,
                                        std::size_t faces) {
    auto m = std::make_shared<quorvel_app::scene::Mapped>();
    for (std::size_t i = 0; i < faces; ++i) {
        // Faces alternate between textures 0 and 1, so a mapping with two height images uses both
        // of them.
        m->uv.faces.push_back(cg::uv::Mapping{.texture = i % 2, .uv = {{{0, 0}, {1, 0}, {0, 1}}}});
    }
    m->heights = std::move(heights);
    return m;
}

// The texels of one layer of a relief texture.
std::vector<std::uint8_t> layer_texels(GLuint texture, std::uint32_t layers, std::uint32_t layer) {
    // GL returns all layers of an array texture at once, so the buffer must hold them all.
    // `layers` must match the texture's real depth, or GL would write past the end. Layer 1 then
    // starts at byte 262144.
    std::vector<std::uint8_t> all(512U * 512U * layers);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RED, GL_UNSIGNED_BYTE, all.data());
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    // Puts back 4, GL's default, for later readings.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    const auto start = all.begin() + static_cast<std::ptrdiff_t>(512U * 512U * layer);
    return {start, start + 512 * 512};
}

TEST_F(ViewportCaches, ReliefsKeepTheirTextureWhileDrawnAndGoWhenTheirMappingIsReplaced) {
    const quorvel_app::platform::GraphicsCalls driver_allocations;
    const gpu::ViewportResources& r = *resources_;
    const Target target(r);
    const auto mesh = two_corners();
    auto ramp = std::make_shared<cg::uv::Heightmap>();
    ramp->width = 4;
    ramp->height = 2;
    ramp->values = {0.0F, 0.25F, 0.5F, 1.0F, 1.0F, 0.5F, 0.25F, 0.0F};
    const auto first = mapped({nullptr, ramp}, 100);
    const gpu::draws::ReliefDraw draw{.mesh = mesh, .mapping = first, .instance = draw_of(mesh, 0, 0).instance};

    GLint alignment_before = 0;
    // 8 differs from GL's default of 4, so code that simply reset the alignment to the default
    // would be noticed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    // A triangle takes 3 vertices of 36 bytes, 108 in all. The limit must be lowered before
    // caching, since the chunks are cut then.
    caches_.max_buffer_bytes = 108 * 30;  // thirty triangles a chunk
    caches_.cache_relief(draw);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_before);
    EXPECT_EQ(alignment_before, 8);  // put back as it was
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const std::uint64_t id = quorvel_app::identity::of(first);
    ASSERT_TRUE(caches_.has_relief(id));
    const gpu::CachedRelief& entry = caches_.reliefs.at(id);
    EXPECT_EQ(entry.mapping, first);
    ASSERT_EQ(entry.chunks.size(), 4U);  // 30 + 30 + 30 + 10 triangles
    for (std::size_t i = 0; i < 4; ++i) {
        // Three full chunks hold 90 vertices or 3240 bytes each; the last ten triangles give 30
        // vertices or 1080 bytes.
        const std::uint32_t vertices = i < 3 ? 90 : 30;
        EXPECT_EQ(entry.chunks[i].second, vertices);
        EXPECT_EQ(buffer_size(entry.chunks[i].first.name()), static_cast<GLint>(36 * vertices));
    }
    // Two layers of 512 x 512 one-byte texels, one level: an absent image is a zero
    // layer, the ramp its sampling.
    glBindTexture(GL_TEXTURE_2D_ARRAY, entry.texture.name());
    GLint width = 0, height = 0, depth = 0, format = 0, max_level = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &depth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, &max_level);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 512);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(format, GL_R8);
    // With the top level as the only one, the texture is complete without mipmaps.
    EXPECT_EQ(max_level, 0);
    const auto zero = layer_texels(entry.texture.name(), 2, 0);
    EXPECT_EQ(std::count(zero.begin(), zero.end(), 0), 512 * 512);
    // Compares with the output of the sampling function itself, so this checks the upload and the
    // layer order, not the sampling.
    EXPECT_EQ(layer_texels(entry.texture.name(), 2, 1), gpu::relief_layer(*ramp));
    if (caches_.labels) {
        EXPECT_EQ(label_of(GL_TEXTURE, entry.texture.name()), "viewport_relief");
    }

    // Every chunk is drawn, with the texture on the relief unit; the silhouette draws
    // the same chunks.
    std::uint32_t calls = 0;
    EXPECT_EQ(primitives([&] {
                  calls = caches_.draw_relief(r.relief, 0, id, r.instances.name(), 0, r.relief_sampler.name(), 0);
              }),
              100U);
    EXPECT_EQ(calls, 4U);
    // The two binding queries that follow answer for the active texture unit, so the unit is
    // checked first.
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE0));
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D_ARRAY), static_cast<GLint>(entry.texture.name()));
    EXPECT_EQ(integer(GL_SAMPLER_BINDING), static_cast<GLint>(r.relief_sampler.name()));
    r.shadow.pipelines.silhouette_relief.use();
    EXPECT_EQ(primitives([&] {
                  calls = caches_.draw_relief_with(r.shadow.pipelines.silhouette_relief, id, r.instances.name(), 0);
              }),
              100U);
    EXPECT_EQ(calls, 4U);
    // Cleared by hand, because a sampler left on the unit would override the settings of any
    // texture bound there later.
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glBindSampler(0, 0);

    // Caching it again changes nothing (an entry is never rebuilt).
    const GLuint texture = entry.texture.name();
    caches_.cache_relief(draw);
    EXPECT_EQ(caches_.reliefs.at(id).texture.name(), texture);

    // The mapping is replaced: the frame caches the new one, and its eviction drops the
    // old one. A mapping without height images gets one zero layer.
    const auto second = mapped({}, 50);
    gpu::draws::ReliefDraw replaced = draw;
    // The mesh stays the same; the new mapping alone gives the relief a new key, so old and new
    // stand side by side until the eviction.
    replaced.mapping = second;
    caches_.cache_relief(replaced);
    const std::vector<std::uint64_t> drawn_now{quorvel_app::identity::of(second)};
    // No time has passed since t0_, yet the old relief goes: reliefs missing from the list are
    // dropped at once, without the ten seconds that meshes are granted.
    caches_.evict({}, drawn_now, t0_);
    EXPECT_FALSE(caches_.has_relief(id));
    EXPECT_EQ(glIsTexture(texture), GL_FALSE);
    ASSERT_TRUE(caches_.has_relief(drawn_now[0]));
    const gpu::CachedRelief& blank = caches_.reliefs.at(drawn_now[0]);
    EXPECT_EQ(blank.layers, 1U);
    glBindTexture(GL_TEXTURE_2D_ARRAY, blank.texture.name());
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &depth);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    EXPECT_EQ(depth, 1);
    const auto none = layer_texels(blank.texture.name(), 1, 0);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0), 512 * 512);
    // A relief not cached draws nothing.
    EXPECT_EQ(caches_.draw_relief(r.relief, 0, id, r.instances.name(), 0, r.relief_sampler.name(), 0), 0U);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The timer over the context's own timestamp queries: a pass that takes at least 2 ms
// on the GPU's clock is reported once both results are in, without waiting for them.
using ViewportCardTimer = ViewportCaches;

TEST_F(ViewportCardTimer, ReadsTheTimestampsOfTheGpuWithoutWaiting) {
    if (!facts_.timestamps) GTEST_SKIP() << "the context counts no timestamps";
    auto timer = gpu::timer::make(true, caches_.labels);
    ASSERT_TRUE(timer.has_value());
    auto [sender, receiver] = quorvel_app::job::channel<quorvel_app::render::frame_time::CardTime>();
    const std::optional<quorvel_app::job::Sender<quorvel_app::render::frame_time::CardTime>> card_times = sender;

    // A fresh timer offers its first slot. The slot has to be chosen before begin, and the wait
    // below watches that same slot.
    ASSERT_EQ(timer->choose(), 0U);
    timer->begin();
    // Forces the opening timestamp to be taken before the sleep. Without it, both timestamps could
    // be queued and run together, leaving the 3 ms outside the measured span.
    glFinish();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    glClear(GL_COLOR_BUFFER_BIT);
    timer->end();
    // The triangle count handed over here travels with the measurement and is expected again in
    // the message sent.
    timer->resolve(4'321);
    std::optional<float> latest;
    // Collecting returns at once whether or not the results are in, so it is repeated over frames
    // until the slot stops waiting.
    ASSERT_TRUE(quorvel_app::testing::frames_until([&] { timer->collect(card_times, latest); },
                                                   [&] { return !timer->slots[0].waiting; },
                                                   "the timer's query result collected"));
    ASSERT_TRUE(latest.has_value());
    EXPECT_GE(*latest, 2.0F);
    // The upper bound catches a wrong unit: 3 ms left in nanoseconds would read 3,000,000.
    EXPECT_LT(*latest, 10'000.0F);
    const auto sent = receiver.try_receive();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->lod_triangles, 4'321U);
    // The message carries seconds and `latest` milliseconds, hence the factor of 1000.
    EXPECT_FLOAT_EQ(sent->seconds * 1000.0F, *latest);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
