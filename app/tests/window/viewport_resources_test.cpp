// The viewport's GPU resources in a real GL context (Xvfb, software OpenGL): every
// program links, the uniform block's std140 layout as the driver reports it, the
// facing pairs, the state every pipeline sets, the growable buffers, the shadow
// targets, the timer, a draw through a pair with a mirrored placement, and a broken
// shader source that keeps nothing while the window goes on drawing.

#include <epoxy/gl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core_base/log_capture.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/platform/graphics_calls.hpp"
#include "quorvel_app/render/gpu.hpp"
#include "quorvel_app/render/resources.hpp"
#include "window_support.hpp"
#include "gl_window.hpp"

namespace {

namespace gpu = quorvel_app::render::gpu;
namespace pipelines = quorvel_app::render::gpu::pipelines;
using quorvel_app::platform::driver::Driver;
using testing::HasSubstr;

// An application that draws nothing of its own.

// A hidden window whose GL context stays current for the test's GL calls; the
// creation context's facts and store are kept. Whatever a test builds is released
// before the window goes.
class ViewportResources : public testing::Test {
protected:
    // Opens the window and takes over what came with it. The `ASSERT` returns from this function
    // only, so a test that calls it directly wraps the call in `ASSERT_NO_FATAL_FAILURE`;
    // otherwise it would go on with a null `driver_`. A test that wants a second window resets
    // `driver_` first, because the new window is made before the assignment would release the old
    // one. `at_creation` is handed on to `open_hidden`.
    void open(const std::function<void(quorvel_app::frame::CreationContext&)>& at_creation = {}) {
        auto made = window_test::open_hidden(900, 560, at_creation);
        ASSERT_TRUE(made.has_value()) << made.error();
        driver_ = std::move(made->driver);
        facts_ = made->facts;
        store_ = made->store;
    }
    // A test already marked as skipped gets no window, so `driver_` stays null; `TearDown` copes
    // with that, since resetting a null pointer does nothing.
    void SetUp() override {
        if (!IsSkipped()) open();
    }
    // The order matters: releasing the resources deletes GL objects, which takes the context that
    // goes away with `driver_`.
    void TearDown() override {
        built_.reset();
        driver_.reset();
    }

    // Returns a reference, so a fatal gtest assertion cannot be used here: the `EXPECT` records
    // the failure and the exception ends the test. A second call makes the new set before the
    // assignment releases the old one, so both exist for a moment, and references from the earlier
    // call dangle afterwards.
    gpu::ViewportResources& build() {
        built_ = gpu::build(facts_);
        EXPECT_NE(built_, nullptr);
        if (built_ == nullptr) throw std::runtime_error("no viewport resources");
        return *built_;
    }

    // Declared before `built_`, so that even without `TearDown` the members are destroyed in the
    // right order: resources first, window last.
    std::unique_ptr<Driver> driver_;
    gpu::Facts facts_;
    // Borrowed from the opened window, not owned; it is replaced by the next `open` and must not
    // be used between a `driver_.reset()` and that call.
    quorvel_app::render::Resources* store_ = nullptr;
    std::unique_ptr<gpu::ViewportResources> built_;
};

// Asks the driver rather than the buffer's own bookkeeping, so the two can be compared. It leaves
// nothing bound to `GL_ARRAY_BUFFER`.
GLint buffer_size(GLuint buffer) {
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return size;
}

// The nine pairs, as pointers into `r`, valid only as long as `r` is. A new pair has to be added
// here to be covered by the facing test and by the count in `every_pipeline`.
std::vector<const pipelines::Facing*> facing_pairs(const gpu::ViewportResources& r) {
    return {&r.models,           &r.models_seen_through, &r.capping.section_crossings, &r.capping.bottom_crossings,
            &r.cutting.candidate, &r.cutting.crossings,   &r.cutting.surface,           &r.cutting.wipe,
            &r.relief};
}

// Flattens the nine pairs into 18 pipelines and appends the ten single ones, 28 in all. The state
// test compares its own table against this length, so a pipeline listed here without a row there
// fails.
std::vector<const pipelines::Pipeline*> every_pipeline(const gpu::ViewportResources& r) {
    std::vector<const pipelines::Pipeline*> all;
    for (const pipelines::Facing* f : facing_pairs(r)) {
        all.push_back(&f->members[0]);
        all.push_back(&f->members[1]);
    }
    for (const pipelines::Pipeline* p :
         {&r.lines, &r.capping.section_cap, &r.cutting.stencil_reset, &r.label.pipeline, &r.shadow.pipelines.silhouette,
          &r.shadow.pipelines.silhouette_relief, &r.shadow.pipelines.blur, &r.shadow.pipelines.floor.pipeline,
          &r.shadow.pipelines.plate, &r.target.present}) {
        all.push_back(p);
    }
    return all;
}

TEST_F(ViewportResources, EveryProgramOfTheTableLinksAndEveryPipelineHasOne) {
    ASSERT_TRUE(facts_.has_gl);
    // Only `build()` lies between the two clock readings; the renderer's name is asked for
    // afterwards so that it does not count.
    const auto start = std::chrono::steady_clock::now();
    gpu::ViewportResources& r = build();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // The one measurement of the build asked for: printed, never asserted.
    std::printf("viewport resources built in %.1f ms on %s\n", took.count(), renderer != nullptr ? renderer : "?");
    RecordProperty("build_ms", std::to_string(took.count()));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const auto table = pipelines::program_table();
    // Both size checks are fatal because the loop below indexes the table and `programs` with the
    // same `i`; it relies on the programs being kept in the table's order.
    ASSERT_EQ(table.size(), 15U);
    ASSERT_EQ(r.programs.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(std::string(table[i].vertex) + "/" + std::string(table[i].fragment));
        EXPECT_EQ(r.programs[i]->entries.vertex, table[i].vertex);
        EXPECT_EQ(r.programs[i]->entries.fragment, table[i].fragment);
        GLint linked = GL_FALSE;
        glGetProgramiv(r.programs[i]->object.name(), GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        glValidateProgram(r.programs[i]->object.name());
    }
    const auto pipelines_made = every_pipeline(r);
    // Nine pairs make 18, plus ten single pipelines. That is more than the 15 programs because
    // pipelines share them.
    EXPECT_EQ(pipelines_made.size(), 28U);
    for (const pipelines::Pipeline* p : pipelines_made) {
        SCOPED_TRACE(p->label);
        // Fatal, since the lines after the loop read through `program` pointers.
        ASSERT_NE(p->program, nullptr);
        EXPECT_NE(p->vertex_array.name(), 0U);
    }
    EXPECT_EQ(r.models.members[0].program->entries.fragment, "model_fragment");
    // Compares pointers: the two silhouette pipelines share one program object, not merely two
    // programs with equal entry points.
    EXPECT_EQ(r.shadow.pipelines.silhouette.program, r.shadow.pipelines.silhouette_relief.program);
    EXPECT_EQ(r.target.present.program->entries.vertex, "present_vertex");
}

TEST_F(ViewportResources, TheUniformBlockIs3760BytesWithTheStd140OffsetsOfTheRecord) {
    gpu::ViewportResources& r = build();
    GLint size = 0;
    // Reads the size of the buffer actually allocated; the loop further down checks the size each
    // linked program expects, so buffer, C++ record and shader are all held to the same number.
    glBindBuffer(GL_UNIFORM_BUFFER, r.globals.name());
    glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_EQ(size, 3760);

    // Ties a uniform's name in GL to the place of the same field in the C++ record. The names
    // start with the block's name because that is how GL spells the members of a block that has an
    // instance name.
    struct Member {
        const char* name;
        std::size_t offset;  // in the C++ record
    };
    // Array elements are sampled past the first to catch a wrong stride as well as a wrong start.
    // With 32 bytes an element, `cuts[1].tip` is at 432 + 32 + 16 = 480, and `pockets[31].high` at
    // 2736 + 992 + 16 = 3744, whose 16 bytes end exactly at 3760.
    const std::vector<Member> members{
        {"Globals.view_projection", offsetof(gpu::Globals, view_projection)},
        {"Globals.key_towards", offsetof(gpu::Globals, key_towards)},
        {"Globals.eye", offsetof(gpu::Globals, eye)},
        {"Globals.cut_color", offsetof(gpu::Globals, cut_color)},
        {"Globals.cuts[0].mouth", offsetof(gpu::Globals, cuts)},
        {"Globals.cuts[1].tip", offsetof(gpu::Globals, cuts) + 32 + 16},
        {"Globals.bands[0].span", offsetof(gpu::Globals, bands)},
        {"Globals.pockets[0].low", offsetof(gpu::Globals, pockets)},
        {"Globals.pockets[31].high", offsetof(gpu::Globals, pockets) + 31 * 32 + 16},
    };
    // The three records where the block's fixed layout puts them.
    EXPECT_EQ(members[4].offset, 432U);
    EXPECT_EQ(members[6].offset, 2480U);
    EXPECT_EQ(members[7].offset, 2736U);

    int with_block = 0;
    for (const auto& program : r.programs) {
        const GLuint name = program->object.name();
        SCOPED_TRACE(std::string(program->entries.vertex) + "/" + std::string(program->entries.fragment));
        const GLuint block = glGetUniformBlockIndex(name, "Globals");
        if (block == GL_INVALID_INDEX) continue;  // reads nothing of it
        ++with_block;
        GLint data_size = 0;
        glGetActiveUniformBlockiv(name, block, GL_UNIFORM_BLOCK_DATA_SIZE, &data_size);
        EXPECT_EQ(data_size, static_cast<GLint>(sizeof(gpu::Globals)));
        GLint binding = -1;
        glGetActiveUniformBlockiv(name, block, GL_UNIFORM_BLOCK_BINDING, &binding);
        EXPECT_EQ(binding, static_cast<GLint>(pipelines::GLOBALS_BINDING));
        for (const Member& m : members) {
            SCOPED_TRACE(m.name);
            GLuint index = GL_INVALID_INDEX;
            // GL takes an array of names here; the address of the one pointer serves as an array
            // of length one.
            glGetUniformIndices(name, 1, &m.name, &index);
            // Fatal because an unknown name leaves `GL_INVALID_INDEX`, which is no valid index for
            // the offset query that follows.
            ASSERT_NE(index, GL_INVALID_INDEX);
            GLint offset = -1;
            glGetActiveUniformsiv(name, 1, &index, GL_UNIFORM_OFFSET, &offset);
            EXPECT_EQ(offset, static_cast<GLint>(m.offset));
        }
    }
    // At least every program that reads it: all but the stencil reset, the blur and
    // the present (a driver may keep an unread std140 block active too).
    EXPECT_GE(with_block, 12);
}

TEST_F(ViewportResources, TheTwoMembersOfEachFacingPairDifferOnlyInTheFrontFace) {
    gpu::ViewportResources& r = build();
    for (const pipelines::Facing* pair : facing_pairs(r)) {
        const pipelines::Pipeline& ccw = pair->members[0];
        const pipelines::Pipeline& cw = pair->members[1];
        SCOPED_TRACE(ccw.label);
        EXPECT_EQ(ccw.state.front_face, static_cast<GLenum>(GL_CCW));
        EXPECT_EQ(cw.state.front_face, static_cast<GLenum>(GL_CW));
        // Copies one state, evens out the front face and compares the whole, so the other fields
        // need not be named one by one.
        pipelines::State same = cw.state;
        same.front_face = ccw.state.front_face;
        EXPECT_EQ(same, ccw.state);
        EXPECT_EQ(cw.program, ccw.program);  // one program for both
        EXPECT_EQ(cw.format, ccw.format);
        EXPECT_EQ(cw.label, ccw.label);
        // Compares addresses: `member(false)` has to be element 0 itself and `member(true)`
        // element 1. The mirrored draw test relies on this mapping.
        EXPECT_EQ(&pair->member(false), &ccw);
        EXPECT_EQ(&pair->member(true), &cw);
    }
}

// One face's stencil test as GL reports it: compare, then the operations on stencil
// fail, depth fail and pass.
struct Stencil {
    GLenum compare;
    GLenum fail;
    GLenum depth_fail;
    GLenum pass;
};
// The stencil test is enabled in every row that has depth and stencil, so a pipeline that has no
// use for it needs this setting: it passes everywhere and changes nothing.
constexpr Stencil IGNORED{GL_ALWAYS, GL_KEEP, GL_KEEP, GL_KEEP};
// The wrapping operations count modulo 256 in an eight-bit stencil, so decrements and increments
// cancel out in whatever order the faces are drawn. 0 goes to 255 and back to 0; a clamping
// decrement would stay at 0 and the following increment would leave 1.
constexpr Stencil DECREMENT{GL_ALWAYS, GL_KEEP, GL_KEEP, GL_DECR_WRAP};
constexpr Stencil INCREMENT{GL_ALWAYS, GL_KEEP, GL_KEEP, GL_INCR_WRAP};
// GL puts the reference on the left: the test passes where reference < stored value. With
// reference 127 that means 128 to 255, so a 0 decremented once (255) passes and a 0 incremented
// once (1) does not.
constexpr Stencil LESS{GL_LESS, GL_KEEP, GL_KEEP, GL_KEEP};
// The exact complement of `LESS`: with reference 127 it passes for stored values 0 to 127.
constexpr Stencil AT_LEAST{GL_GEQUAL, GL_KEEP, GL_KEEP, GL_KEEP};
// Passes everywhere and writes 0, whatever the reference is.
constexpr Stencil ZERO{GL_ALWAYS, GL_KEEP, GL_KEEP, GL_ZERO};

// A row of the pipeline table.
struct Row {
    const char* label;
    std::vector<const pipelines::Pipeline*> members;  // member 0 (counter-clockwise), then member 1
    GLenum cull;                                      // GL_NONE or GL_BACK
    bool colour;
    pipelines::Blend blend;
    bool depth_stencil;
    // The defaults from here on serve two kinds of row: those without depth and stencil, for which
    // none of these fields are compared, and those that leave the stencil alone, for which both
    // masks are expected to be 0.
    GLenum depth_compare = GL_ALWAYS;
    bool depth_write = false;
    Stencil front = IGNORED;
    Stencil back = IGNORED;
    GLuint read = 0;
    GLuint write = 0;
};

// The fixed state of every pipeline as the pipeline table gives it, read back from
// GL after the pipeline is made current: first with nothing known (the cache
// forgotten), then in turn without forgetting (the cache must still leave each
// pipeline's own state), and a second use of one pipeline sets nothing.
TEST_F(ViewportResources, EveryPipelineLeavesTheStateOfItsRowAndNothingIsSetTwice) {
    gpu::ViewportResources& r = build();
    using pipelines::Blend;
    const auto pair = [](const pipelines::Facing& f) {
        return std::vector<const pipelines::Pipeline*>{&f.members[0], &f.members[1]};
    };
    const auto one = [](const pipelines::Pipeline& p) { return std::vector<const pipelines::Pipeline*>{&p}; };
    const Blend P = Blend::Premultiplied;
    // One row per label, 19 in all, nine of them with two members. The crossings rows write no
    // colour and no depth and only count in the stencil; the cap, surface and wipe rows then test
    // that count with write mask 0, so drawing them leaves it as it was. The aggregate order is
    // that of `Row`, and fields left out take its defaults.
    const std::vector<Row> rows{
        {"viewport_models", pair(r.models), GL_NONE, true, P, true, GL_LESS, true},
        {"viewport_models_seen_through", pair(r.models_seen_through), GL_NONE, true, P, true, GL_ALWAYS, false},
        {"viewport_lines", one(r.lines), GL_NONE, true, P, true, GL_LESS, true},
        {"viewport_section_crossings", pair(r.capping.section_crossings), GL_NONE, false, P, true, GL_ALWAYS, false,
         DECREMENT, INCREMENT, 0xFF, 0xFF},
        {"viewport_bottom_crossings", pair(r.capping.bottom_crossings), GL_NONE, false, P, true, GL_ALWAYS, false,
         DECREMENT, INCREMENT, 0xFF, 0xFF},
        {"viewport_section_cap", one(r.capping.section_cap), GL_NONE, true, P, true, GL_LESS, true, LESS, LESS, 0xFF,
         0},
        {"viewport_cut_candidate", pair(r.cutting.candidate), GL_BACK, false, P, true, GL_LESS, true},
        {"viewport_cut_crossings", pair(r.cutting.crossings), GL_NONE, false, P, true, GL_LESS, false, DECREMENT,
         INCREMENT, 0xFF, 0xFF},
        {"viewport_cut_surface", pair(r.cutting.surface), GL_BACK, true, P, true, GL_EQUAL, true, LESS, LESS, 0xFF, 0},
        {"viewport_cut_wipe", pair(r.cutting.wipe), GL_BACK, false, P, true, GL_ALWAYS, true, AT_LEAST, AT_LEAST, 0xFF,
         0},
        {"viewport_cut_stencil_reset", one(r.cutting.stencil_reset), GL_NONE, false, P, true, GL_ALWAYS, false, ZERO,
         ZERO, 0xFF, 0xFF},
        {"viewport_label", one(r.label.pipeline), GL_NONE, true, P, true, GL_LESS, false},
        {"viewport_relief", pair(r.relief), GL_NONE, true, P, true, GL_LESS, true},
        {"viewport_shadow_floor", one(r.shadow.pipelines.floor.pipeline), GL_NONE, true, P, true, GL_LESS, false},
        {"viewport_shadow_silhouette", one(r.shadow.pipelines.silhouette), GL_NONE, true, Blend::Maximum, false},
        {"viewport_shadow_silhouette_relief", one(r.shadow.pipelines.silhouette_relief), GL_NONE, true,
         Blend::Maximum, false},
        {"viewport_shadow_blur", one(r.shadow.pipelines.blur), GL_NONE, true, Blend::None, false},
        {"viewport_plate", one(r.shadow.pipelines.plate), GL_NONE, true, P, true, GL_ALWAYS, false},
        {"viewport_present", one(r.target.present), GL_NONE, true, P, false},
    };
    // GL returns state as signed integers, while the constants it is compared with are unsigned.
    const auto integer = [](GLenum what) {
        GLint v = 0;
        glGetIntegerv(what, &v);
        return static_cast<GLenum>(v);
    };
    // Compares GL's current state with one row. It changes nothing, so it can run between two uses
    // without disturbing what the cache knows. A single pipeline has only member 0 and is
    // therefore expected to be counter-clockwise.
    const auto check = [&](const Row& row, std::size_t member) {
        SCOPED_TRACE(testing::Message() << row.label << " member " << member);
        EXPECT_EQ(row.members[member]->label, row.label);
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE) == GL_TRUE, row.cull != GL_NONE);
        // The mode is compared only while culling is on, as it has no effect otherwise.
        if (row.cull != GL_NONE) {
            EXPECT_EQ(integer(GL_CULL_FACE_MODE), row.cull);
        }
        EXPECT_EQ(integer(GL_FRONT_FACE), member == 0 ? static_cast<GLenum>(GL_CCW) : static_cast<GLenum>(GL_CW));
        // Flat values come from a triangle's last corner, GL's own default.
        EXPECT_EQ(integer(GL_PROVOKING_VERTEX), static_cast<GLenum>(GL_LAST_VERTEX_CONVENTION));
        std::array<GLint, 4> mask{};
        glGetIntegerv(GL_COLOR_WRITEMASK, mask.data());
        const GLint on = row.colour ? 1 : 0;
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ(mask, (std::array<GLint, 4>{on, on, on, on}));
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, row.blend != Blend::None);
        if (row.blend == Blend::Premultiplied) {
            EXPECT_EQ(integer(GL_BLEND_EQUATION_RGB), static_cast<GLenum>(GL_FUNC_ADD));
            EXPECT_EQ(integer(GL_BLEND_EQUATION_ALPHA), static_cast<GLenum>(GL_FUNC_ADD));
            EXPECT_EQ(integer(GL_BLEND_SRC_RGB), static_cast<GLenum>(GL_ONE));
            EXPECT_EQ(integer(GL_BLEND_DST_RGB), static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
            EXPECT_EQ(integer(GL_BLEND_SRC_ALPHA), static_cast<GLenum>(GL_ONE));
            EXPECT_EQ(integer(GL_BLEND_DST_ALPHA), static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
        } else if (row.blend == Blend::Maximum) {
            // Only the equations are compared: GL ignores the blend factors for `GL_MAX`.
            EXPECT_EQ(integer(GL_BLEND_EQUATION_RGB), static_cast<GLenum>(GL_MAX));
            EXPECT_EQ(integer(GL_BLEND_EQUATION_ALPHA), static_cast<GLenum>(GL_MAX));
        }
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, row.depth_stencil);
        EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST) == GL_TRUE, row.depth_stencil);
        // Leaves the lambda, not the test. With both tests off, the remaining state does not
        // affect drawing, so it is left unchecked.
        if (!row.depth_stencil) return;
        EXPECT_EQ(integer(GL_DEPTH_FUNC), row.depth_compare);
        EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), row.depth_write ? static_cast<GLenum>(GL_TRUE) : GL_FALSE);
        EXPECT_EQ(integer(GL_STENCIL_FUNC), row.front.compare);
        EXPECT_EQ(integer(GL_STENCIL_FAIL), row.front.fail);
        EXPECT_EQ(integer(GL_STENCIL_PASS_DEPTH_FAIL), row.front.depth_fail);
        EXPECT_EQ(integer(GL_STENCIL_PASS_DEPTH_PASS), row.front.pass);
        EXPECT_EQ(integer(GL_STENCIL_BACK_FUNC), row.back.compare);
        EXPECT_EQ(integer(GL_STENCIL_BACK_FAIL), row.back.fail);
        EXPECT_EQ(integer(GL_STENCIL_BACK_PASS_DEPTH_FAIL), row.back.depth_fail);
        EXPECT_EQ(integer(GL_STENCIL_BACK_PASS_DEPTH_PASS), row.back.pass);
        // A mask may be reported with more bits than the stencil has; only the low eight are
        // compared.
        EXPECT_EQ(integer(GL_STENCIL_VALUE_MASK) & 0xFFU, row.read);
        EXPECT_EQ(integer(GL_STENCIL_BACK_VALUE_MASK) & 0xFFU, row.read);
        EXPECT_EQ(integer(GL_STENCIL_WRITEMASK) & 0xFFU, row.write);
        EXPECT_EQ(integer(GL_STENCIL_BACK_WRITEMASK) & 0xFFU, row.write);
        // The reference handed to `use(127)` in the loops below; both faces have to carry it, so
        // this lambda is only right after a use with that value.
        EXPECT_EQ(integer(GL_STENCIL_REF), 127U);
        EXPECT_EQ(integer(GL_STENCIL_BACK_REF), 127U);
    };
    std::size_t pipelines_seen = 0;
    for (const Row& row : rows) {
        for (std::size_t m = 0; m < row.members.size(); ++m) {
            // After this the cache can skip nothing, so the state found is what the pipeline
            // itself asks for and not what the previous one happened to leave.
            pipelines::StateCache::shared().forget();
            row.members[m]->use(127);
            check(row, m);
            ++pipelines_seen;
        }
    }
    // Keeps the rows complete: a pipeline in `every_pipeline` without a row shows up as a
    // difference here.
    EXPECT_EQ(pipelines_seen, every_pipeline(r).size());
    // Nothing is forgotten between uses now, so each check depends on the cache noticing what
    // differs from the pipeline before. The second round starts from what a full pass has left,
    // including the step from the last row back to the first.
    for (int round = 0; round < 2; ++round) {
        for (const Row& row : rows) {
            for (std::size_t m = 0; m < row.members.size(); ++m) {
                row.members[m]->use(127);
                check(row, m);
                // Taken after the first use; the identical second use must leave the counter where
                // it is.
                const std::uint64_t calls = pipelines::StateCache::shared().calls();
                row.members[m]->use(127);
                EXPECT_EQ(pipelines::StateCache::shared().calls(), calls) << row.label;
            }
        }
    }
    // A new reference is one call per face, nothing else.
    r.capping.section_cap.use(127);
    // The use just before has made this pipeline and reference 127 current, so only the change to
    // 0 is counted: one call for the front face and one for the back.
    const std::uint64_t before = pipelines::StateCache::shared().calls();
    r.capping.section_cap.use(0);
    EXPECT_EQ(pipelines::StateCache::shared().calls(), before + 2);
    // These calls bypass the cache, which would still take the last program and vertex array for
    // bound; hence the `forget` after them.
    glUseProgram(0);
    glBindVertexArray(0);
    pipelines::StateCache::shared().forget();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ViewportResources, TheFourBuffersStartAt4096BytesAndGrowToPowersOfTwo) {
    gpu::ViewportResources& r = build();
    const std::vector<std::pair<gpu::buffers::DynamicBuffer*, std::string>> four{
        {&r.instances, "viewport_instances"},
        {&r.line_list, "viewport_lines"},
        {&r.section_cap, "viewport_section_cap"},
        {&r.label_list, "viewport_label"},
    };
    for (const auto& [buffer, label] : four) {
        SCOPED_TRACE(label);
        EXPECT_EQ(buffer->label(), label);
        EXPECT_EQ(buffer->capacity(), 4096U);
        EXPECT_EQ(buffer_size(buffer->name()), 4096);
    }

    // Writes in turn and the capacity after each, the driver's size alike.
    struct Write {
        std::size_t bytes;
        std::size_t capacity;
    };
    // 4096 bytes still fit exactly, and one more doubles the buffer. The write of 100 shows that
    // it does not shrink, and 20000 skips 16384, which is too small, for 32768. The order matters
    // because each expected capacity builds on the one before.
    const std::vector<Write> writes{{0, 4096}, {4096, 4096}, {4097, 8192}, {100, 8192}, {20000, 32768}};
    gpu::buffers::DynamicBuffer& b = r.line_list;
    for (const Write& w : writes) {
        SCOPED_TRACE(w.bytes);
        std::vector<std::byte> bytes(w.bytes);
        // A pattern that changes from byte to byte (3, 10, 17 and so on, modulo 256), so shifted
        // or unwritten contents would not compare equal.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 7 + 3);
        b.write(bytes);
        EXPECT_EQ(b.capacity(), w.capacity);
        EXPECT_EQ(buffer_size(b.name()), static_cast<GLint>(w.capacity));
        // The empty write is checked for its capacity only, as there is nothing to read back.
        if (!bytes.empty()) {
            std::vector<std::byte> back(bytes.size());
            glBindBuffer(GL_ARRAY_BUFFER, b.name());
            glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(back.size()), back.data());
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            EXPECT_EQ(back, bytes);
        }
    }
    EXPECT_EQ(gpu::buffers::grown_capacity(4096, 0), 4096U);
    // The first argument is the current capacity, the second the bytes needed: 5000 would fit into
    // 8192, so that stays. Below, 65537 is one more than 65536 and so gives 131072.
    EXPECT_EQ(gpu::buffers::grown_capacity(8192, 5000), 8192U);
    EXPECT_EQ(gpu::buffers::grown_capacity(4096, 65537), 131072U);
}

TEST_F(ViewportResources, TheShadowTargetsAre512By512R8AndCompleteFramebuffers) {
    gpu::ViewportResources& r = build();
    for (const gpu::shadow::Target* target : {&r.shadow.silhouette, &r.shadow.blurred}) {
        glBindTexture(GL_TEXTURE_2D, target->texture.name());
        GLint width = 0;
        GLint height = 0;
        GLint format = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(width, 512);
        EXPECT_EQ(height, 512);
        EXPECT_EQ(format, GL_R8);
        glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer.name());
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Two separate textures are needed because a pass must not read the texture it is drawing
    // into.
    EXPECT_NE(r.shadow.silhouette.texture.name(), r.shadow.blurred.texture.name());
    // The blur reads the silhouette, the floor the blurred, through the floor's sampler.
    EXPECT_EQ(r.shadow.reads_silhouette.texture, r.shadow.silhouette.texture.name());
    EXPECT_EQ(r.shadow.reads_blurred.texture, r.shadow.blurred.texture.name());
    EXPECT_EQ(r.shadow.reads_silhouette.sampler, r.shadow.pipelines.floor.sampler.name());
    EXPECT_EQ(r.shadow.reads_blurred.sampler, r.shadow.pipelines.floor.sampler.name());
    // Building draws nothing, so these three optionals are still empty.
    EXPECT_FALSE(r.shadow.baked_key.has_value());
    EXPECT_FALSE(r.shadow.wanted_key.has_value());
    EXPECT_FALSE(r.target.planes.has_value());
}

TEST_F(ViewportResources, ATimerOnlyWhenTimestampQueriesAreReported) {
    // Changes the test's own copy of the facts, so both outcomes are covered whatever the driver
    // reported.
    facts_.timestamps = false;
    EXPECT_FALSE(build().timer.has_value());
    EXPECT_EQ(built_->programs.size(), 15U);  // everything else is built

    facts_.timestamps = true;
    // Refers into the set now held by `built_`; this second build has released the first one.
    const auto& timer = build().timer;
    ASSERT_TRUE(timer.has_value());
    std::vector<GLuint> names;
    for (const auto& slot : timer->slots) EXPECT_FALSE(slot.waiting);
    // The queries are held through a base type; the cast reaches the GL names and yields null if
    // another implementation is in place.
    const auto* queries = dynamic_cast<const gpu::timer::GlQueries*>(timer->queries.get());
    ASSERT_NE(queries, nullptr);
    for (const auto& query : queries->objects()) names.push_back(query.name());
    // Sorting puts equal names side by side, which `unique` needs, and the smallest name first.
    // `unique` returning the end means no duplicates, and a first name other than 0 means that
    // none is 0.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.size(), 8U);
    EXPECT_NE(names.front(), 0U);
}

// A model through the models pair and the culled cut-candidate pair into a small
// target: the instance's colour comes out lit, depth 0.25 of the viewport's clip space is
// 0.25 in GL's depth buffer, and a mirrored placement is a front face only for
// member 1. Mesa keeps 112 bytes from the first draw through these programs until the
// driver is unloaded, where leak checking can no longer place them in a library to
// suppress; the allocations made while this test draws are not leak-checked.
TEST_F(ViewportResources, AMirroredPlacementIsAFrontFaceOnlyForMemberOne) {
    // A named object, so it lasts until the test ends and covers the draws below; a temporary
    // would be gone at the end of this statement.
    const quorvel_app::platform::GraphicsCalls driver_allocations;
    gpu::ViewportResources& r = build();
    GLuint colour = 0;
    GLuint depth = 0;
    GLuint framebuffer = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 8, 8);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 8, 8);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 8, 8);
    // The scissor rectangle limits `glClear` as well as draws, so one left on could keep the
    // middle pixel from being cleared.
    glDisable(GL_SCISSOR_TEST);

    gpu::Globals globals{};
    // The identity: the mesh's positions are already clip coordinates.
    globals.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glBindBuffer(GL_UNIFORM_BUFFER, r.globals.name());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof globals, &globals);
    glBindBufferBase(GL_UNIFORM_BUFFER, pipelines::GLOBALS_BINDING, r.globals.name());

    // One counter-clockwise triangle over the whole target at depth 0.25.
    const std::array<float, 18> mesh{-1, -1, 0.25F, 0, 0, 1, 3, -1, 0.25F, 0, 0, 1, -1, 3, 0.25F, 0, 0, 1};
    // Six floats a corner, position then normal. The corners (-1,-1), (3,-1) and (-1,3) put the
    // long edge through (1,1), so the whole square is covered. The section cap's buffer merely
    // serves as a vertex buffer here.
    r.section_cap.write(std::as_bytes(std::span(mesh)));
    // The instance record: model matrix (x mirrored or not), normal matrix, colour
    // (premultiplied), overhang, surface, pull.
    const auto instance = [](float x) {
        // 16 + 9 + 4 + 3 = 32 floats. With `x` at -1 the corners become (1,-1), (-3,-1) and (1,3):
        // the target is still covered, but the winding turns clockwise. The normal points along z,
        // which mirroring x leaves alone, so the normal matrix can stay the identity.
        std::array<float, 32> v{x, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,  // model
                                1, 0, 0, 0, 1, 0, 0, 0, 1,                      // normal
                                0.2F, 0.4F, 0.6F, 1.0F, -1, 1, 0};
        return v;
    };
    const auto clear = [] {
        // Set behind the pipelines' back: what they know of the context no longer holds.
        pipelines::StateCache::shared().forget();
        // The write masks apply to `glClear` too. After the cut candidate, which writes no colour,
        // the colour buffer would otherwise keep its old contents.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        glClearColor(0, 0, 0, 0);
        // The farthest depth, so a triangle at 0.25 passes `GL_LESS`, and a pixel still at 1.0
        // shows that nothing was drawn.
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    };
    // Replaces the single instance record and draws it once. Slot 0 takes the mesh and slot 1 the
    // record.
    const auto draw = [&](const pipelines::Pipeline& pipeline, float x) {
        const auto record = instance(x);
        r.instances.write(std::as_bytes(std::span(record)));
        pipeline.use();
        pipeline.attach(0, r.section_cap.name());
        pipeline.attach(1, r.instances.name());
        glDrawArraysInstanced(pipeline.state.topology, 0, 3, 1);
    };
    const auto depth_at_middle = [] {
        // Outside the depth range, so a read that fails matches neither 0.25 nor 1.0.
        float d = -1;
        glReadPixels(4, 4, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    };

    clear();
    draw(r.models.member(false), 1);
    std::array<std::uint8_t, 4> pixel{};
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    // Lit, so not the colour itself: opaque, with its channels in the instance's order.
    EXPECT_EQ(pixel[3], 255);
    EXPECT_GT(pixel[0], 0);
    EXPECT_LT(pixel[0], pixel[1]);
    EXPECT_LT(pixel[1], pixel[2]);
    // With GL's default clip range of -1 to 1, a z of 0.25 would be stored as 0.625; finding 0.25
    // shows that depth runs from 0 to 1 here.
    EXPECT_NEAR(depth_at_middle(), 0.25F, 1e-4F);

    struct Case {
        bool mirrored_placement;
        bool member_one;
        bool drawn;
    };
    // Drawn exactly when the two flags agree. For {true, false} the mirrored triangle is clockwise
    // while member 0 takes counter-clockwise as the front, so back-face culling drops it and the
    // depth stays 1.0. The candidate writes no colour, which is why the depth is read.
    const std::vector<Case> cases{{false, false, true}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mirrored " << c.mirrored_placement << ", member " << c.member_one);
        clear();
        draw(r.cutting.candidate.member(c.member_one), c.mirrored_placement ? -1.0F : 1.0F);
        EXPECT_NEAR(depth_at_middle(), c.drawn ? 0.25F : 1.0F, 1e-4F);
    }

    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depth);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ViewportResources, InstallStoresThemOnlyWithGlAndAStore) {
    // `SetUp` has already opened a window without `install`; it goes before the one whose creation
    // runs it.
    driver_.reset();
    ASSERT_NO_FATAL_FAILURE(open([](quorvel_app::frame::CreationContext& context) { gpu::install(context); }));
    ASSERT_NE(store_, nullptr);
    const auto* stored = store_->get<gpu::ViewportResources>();
    ASSERT_NE(stored, nullptr);
    // The timer follows what this window's creation reported, in either direction.
    EXPECT_EQ(stored->timer.has_value(), facts_.timestamps);

    quorvel_app::render::Resources store;
    // A context is in fact current at this point, so it is the flag alone that has to keep
    // `install` from building.
    quorvel_app::frame::CreationContext without_gl{.toolkit = nullptr, .resources = &store, .has_gl = false};
    gpu::install(without_gl);
    EXPECT_EQ(store.get<gpu::ViewportResources>(), nullptr);
    quorvel_app::frame::CreationContext without_store{.toolkit = nullptr, .resources = nullptr, .has_gl = true};
    gpu::install(without_store);  // nothing to store into: nothing made
    // Reported timestamps do not make up for missing GL.
    EXPECT_EQ(gpu::build({.has_gl = false, .timestamps = true}), nullptr);
}

// A scene source that does not compile, and one whose stages compile but do not
// link (no fragment entry point): the info log is logged as an error, nothing is kept, and the window goes on
// drawing frames.
TEST_F(ViewportResources, ABrokenSourceLogsItsInfoLogKeepsNothingAndTheWindowStillDraws) {
    struct Broken {
        std::string name;
        std::string scene;
        std::string logged;  // the start of the error
    };
    const std::vector<Broken> cases{
        {"does not compile", "void main() { gl_Position = undeclared_thing; }\n",
         "cannot compile the vertex stage of model_vertex/model_fragment from app/src/shader.glsl: "},
        {"does not link",
         "#ifdef STAGE_VERTEX\nvoid main() { gl_Position = vec4(0.0); }\n#else\nout vec4 colour;\n#endif\n",
         "cannot link model_vertex/model_fragment from app/src/shader.glsl: "},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        driver_.reset();
        // Set up before the window opens, because the error is logged during its creation.
        core_base::testing::LogCapture log;
        // Starts as true, so a creation callback that never ran would fail the check below instead
        // of passing it.
        bool made = true;
        ASSERT_NO_FATAL_FAILURE(open([&](quorvel_app::frame::CreationContext& context) {
            // Only the scene source is replaced; the present source stays the embedded one, so the
            // failure can come from the scene alone.
            auto kept = gpu::build({.has_gl = context.has_gl, .timestamps = context.gpu_timestamps},
                                   {.scene = c.scene, .present = pipelines::embedded_sources().present});
            made = kept != nullptr;
            // Inserted only on success, which lets the store show below that nothing was kept.
            if (made) context.resources->insert(std::move(kept));
        }));
        EXPECT_FALSE(made);
        EXPECT_EQ(store_->get<gpu::ViewportResources>(), nullptr);

        std::vector<std::string> errors;
        // Other parts may log while the window opens, so only errors from this target count.
        // Exactly one is expected: a further error for another program would fail the test.
        for (const auto& record : log.records()) {
            if (record.target == "quorvel_app::render::gpu" && record.level == core_base::log::Level::err) {
                errors.push_back(record.message);
            }
        }
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_THAT(errors[0], testing::StartsWith(c.logged));
        EXPECT_GT(errors[0].size(), c.logged.size());  // the driver's info log follows
        if (c.name == "does not compile") {
            EXPECT_THAT(errors[0], HasSubstr("undeclared_thing"));
        }

        // The window may already have drawn frames while opening, so the count is compared with
        // this starting value.
        const std::size_t before = driver_->frames_drawn();
        driver_->step();
        driver_->step();
        EXPECT_EQ(driver_->frames_drawn(), before + 2);
        window_test::Folder folder;
        ASSERT_TRUE(driver_->screenshot(folder / "frame.png").has_value());
        const auto picture = window_test::read_png(folder / "frame.png");
        ASSERT_TRUE(picture.has_value());
        // The size `open` asks for, so the picture is of the whole window.
        EXPECT_EQ(picture->width, 900U);
        EXPECT_EQ(picture->height, 560U);
    }
}

}  // namespace
