// Whole viewport frames in a real GL context (Xvfb, software OpenGL): records built
// by hand are prepared into the viewport's planes and painted into the window through
// the toolkit's draw callback, and the planes, their stencil and the window are read
// back.
//
// The view looks straight down on plate millimetres 0 to 100 in x and y, drawn into
// the rectangle (20, 5)-(140, 95) points of a 160 x 120 pixel screen (one pixel a
// point). The checks hold for the scene shader's full bodies: coverage, stencil
// counts, colours the shaders pass through unlit (plate, lines, caps) and which
// channel of a lit colour is largest.

#include <epoxy/gl.h>
#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/render/gpu.hpp"
#include "quorvel_app/render/resources.hpp"
#include "gl_window.hpp"

namespace {

namespace gpu = quorvel_app::render::gpu;
namespace callback = quorvel_app::render::callback;
namespace vertex = quorvel_app::render::vertex;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;
using quorvel_app::platform::driver::Driver;
using Rgba = std::array<int, 4>;

constexpr int W = 160;
constexpr int H = 120;
constexpr std::array<float, 4> RECT{20, 5, 140, 95};
// The rectangle's pixels, rows counted from the bottom as GL does: x 20 to 140,
// y 25 to 115.
constexpr int LEFT = 20;
constexpr int BOTTOM = H - 95;
constexpr int WIDE = 120;
constexpr int HIGH = 90;
// Plate millimetres 0 to 100 over the rectangle; depth 0 at z = 100, 1 at z = -100.
constexpr std::array<float, 16> VIEW_PROJECTION{0.02F, 0, 0, 0, 0, 0.02F, 0, 0, 0, 0, -0.005F, 0, -1, -1, 0.5F, 1};

// The pixel (from the bottom left) a plate point falls in.
int px(float x) { return LEFT + static_cast<int>(x / 100.0F * WIDE); }
int py(float y) { return BOTTOM + static_cast<int>(y / 100.0F * HIGH); }

constexpr Rgba PLATE{20, 24, 29, 255};
constexpr Rgba BACKGROUND{51, 102, 153, 255};

// An application that draws nothing of its own.

// A box with outward, counter-clockwise faces.
Mesh box(std::array<float, 3> lo, std::array<float, 3> hi) {
    Mesh m;
    for (int k = 0; k < 2; ++k) {
        const float z = k == 0 ? lo[2] : hi[2];
        m.positions.push_back({lo[0], lo[1], z});
        m.positions.push_back({hi[0], lo[1], z});
        m.positions.push_back({hi[0], hi[1], z});
        m.positions.push_back({lo[0], hi[1], z});
    }
    m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                   {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    return m;
}

Mesh inverted(Mesh m) {
    for (auto& t : m.triangles) std::swap(t[1], t[2]);
    return m;
}

// A square at height z, counter-clockwise seen from above.
Mesh quad(float x0, float y0, float x1, float y1, float z) {
    Mesh m;
    m.positions = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

SharedMesh share(Mesh m) { return std::make_shared<const Mesh>(std::move(m)); }

Transform at(float x, float y, float z = 0, float mirror_x = 1) {
    Transform t;
    t.translation = {x, y, z};
    t.scale = {mirror_x, 1, 1};
    return t;
}

gpu::draws::ModelDraw draw_of(const SharedMesh& mesh, const Transform& placement, std::array<std::uint8_t, 3> rgb) {
    return {.cavity = std::nullopt,
            .mesh = mesh,
            .instance = vertex::ModelInstance::make(placement, vertex::pack(rgb[0], rgb[1], rgb[2], 255), -1.0F),
            .faces = {0, static_cast<std::uint32_t>(mesh->triangles.size())}};
}

callback::ViewportCallback base_frame() {
    callback::ViewportCallback f;
    f.rect = RECT;
    f.view_projection = VIEW_PROJECTION;
    f.shadow_area = {0, 0, 100, 100};
    f.eye = {50, 50, 400};
    f.volume = {100, 100, 100};
    f.grid = false;
    return f;
}

// Two triangles at height z over more than the plate, in one colour.
std::vector<vertex::LineVertex> cap(float z, std::array<float, 4> colour) {
    const auto v = [&](float x, float y) { return vertex::LineVertex{.position = {x, y, z}, .colour = colour}; };
    return {v(-10, -10), v(110, -10), v(110, 110), v(-10, -10), v(110, 110), v(-10, 110)};
}

bool near(const Rgba& a, const Rgba& b, int slack) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (std::abs(a[i] - b[i]) > slack) return false;
    }
    return true;
}

std::string show(const Rgba& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ", " +
           std::to_string(c[3]) + ")";
}

class ViewportFrame : public testing::Test {
protected:
    void SetUp() override {
        auto made = window_test::open_hidden(900, 560);
        ASSERT_TRUE(made.has_value()) << made.error();
        driver_ = std::move(made->driver);
        facts_ = made->facts;
        auto built = gpu::build(facts_);
        ASSERT_NE(built, nullptr);
        r_ = &store_.insert(std::move(built));
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        callback::end_frame();
        callback::prepare_all(nullptr, {});
        store_.clear();
        driver_.reset();
    }

    // Prepares `frame` on `screen` and paints it, clipped to `clip` (points), into the
    // window's framebuffer cleared to BACKGROUND, as the toolkit's renderer would.
    void run(callback::ViewportCallback frame, std::array<float, 4> clip = {0, 0, W, H},
             callback::Screen screen = {.width_px = W, .height_px = H, .pixels_per_point = 1}) {
        screen_ = screen;
        ImDrawList list(ImGui::GetDrawListSharedData());
        list._ResetForNewFrame();
        list.PushClipRect(ImVec2(clip[0], clip[1]), ImVec2(clip[2], clip[3]));
        callback::add(list, std::make_shared<callback::ViewportCallback>(std::move(frame)));
        callback::prepare_all(&store_, screen);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        expect_restored();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(BACKGROUND[0] / 255.0F, BACKGROUND[1] / 255.0F, BACKGROUND[2] / 255.0F, 1.0F);
        glClear(GL_COLOR_BUFFER_BIT);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr && cmd.UserCallback != ImDrawCallback_ResetRenderState) {
                cmd.UserCallback(&list, &cmd);
            }
        }
        callback::end_frame();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // What the toolkit's renderer does not set itself, as prepare leaves it.
    static void expect_restored() {
        const auto integer = [](GLenum what) {
            GLint v = 0;
            glGetIntegerv(what, &v);
            return v;
        };
        EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), 0);
        EXPECT_EQ(integer(GL_READ_FRAMEBUFFER_BINDING), 0);
        std::array<GLint, 4> mask{};
        glGetIntegerv(GL_COLOR_WRITEMASK, mask.data());
        EXPECT_EQ(mask, (std::array<GLint, 4>{1, 1, 1, 1}));
        EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_TRUE);
        EXPECT_EQ(integer(GL_STENCIL_WRITEMASK) & 0xFF, 0xFF);
        EXPECT_EQ(integer(GL_STENCIL_BACK_WRITEMASK) & 0xFF, 0xFF);
        EXPECT_EQ(integer(GL_FRONT_FACE), GL_CCW);
        EXPECT_EQ(integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
        EXPECT_EQ(integer(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD);
        EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
        for (GLenum unit = 0; unit < 4; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            EXPECT_EQ(integer(GL_SAMPLER_BINDING), 0) << "unit " << unit;
        }
        glActiveTexture(GL_TEXTURE0);
    }

    // A pixel of the colour plane, rows from the bottom. The software rasteriser may
    // still be drawing into a framebuffer that is no longer bound when it is read
    // back, so the reads wait for the GPU first.
    Rgba plane(int x, int y) const {
        Rgba out{-1, -1, -1, -1};
        if (!r_->target.planes) return out;
        glFinish();
        std::array<std::uint8_t, 4> p{};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, r_->target.planes->framebuffer.name());
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        for (std::size_t i = 0; i < 4; ++i) out[i] = p[i];
        return out;
    }
    Rgba plate_at(float x, float y) const { return plane(px(x), py(y)); }

    // Every stencil value of the planes, rows from the bottom.
    std::vector<std::uint8_t> stencil() const {
        const auto& planes = *r_->target.planes;
        std::vector<std::uint8_t> values(static_cast<std::size_t>(planes.width) * planes.height);
        glFinish();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, planes.framebuffer.name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, planes.width, planes.height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, values.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return values;
    }
    std::uint8_t stencil_at(float x, float y) const {
        return stencil()[static_cast<std::size_t>(py(y)) * r_->target.planes->width + px(x)];
    }

    // A pixel of the window, rows from the bottom.
    static Rgba window(int x, int y) {
        std::array<std::uint8_t, 4> p{};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return {p[0], p[1], p[2], p[3]};
    }

    std::unique_ptr<Driver> driver_;
    gpu::Facts facts_;
    quorvel_app::render::Resources store_;
    gpu::ViewportResources* r_ = nullptr;
    callback::Screen screen_;
};

TEST_F(ViewportFrame, AFrameWithoutDrawsClearsThePlanesDrawsThePlateAndTheLinesAndPresents) {
    // The plate under the left half, a green line down the right half.
    const float line_x = (92.5F - LEFT) / WIDE * 100.0F;  // on a pixel's middle
    const std::array<float, 4> green{0, 1, 0, 1};
    callback::ViewportCallback first = base_frame();
    first.shadow_area = {0, 0, 50, 100};
    first.lines = {{.position = {line_x, 10, 1}, .colour = green}, {.position = {line_x, 90, 1}, .colour = green}};
    // Painted only inside (30, 15)-(130, 85) points.
    run(first, {30, 15, 130, 85});
    EXPECT_TRUE(r_->shadow.wanted_key.has_value());
    EXPECT_TRUE(r_->record.shadow_baked);
    EXPECT_EQ(r_->record.lines, 2U);

    EXPECT_EQ(plate_at(25, 50), PLATE);
    EXPECT_EQ(plane(92, py(50)), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(plate_at(80, 50), (Rgba{0, 0, 0, 0}));  // nothing there
    EXPECT_EQ(plane(10, py(50)), (Rgba{0, 0, 0, 0}));  // left of the rectangle
    EXPECT_EQ(plane(px(25), 118), (Rgba{0, 0, 0, 0}));  // above it

    // The window: the plane where the clip rectangle lets it through, the window's own
    // colour where the plane is empty or clipped away.
    EXPECT_EQ(window(px(25), py(50)), PLATE);
    EXPECT_EQ(window(92, py(50)), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(window(px(80), py(50)), BACKGROUND);
    EXPECT_EQ(plate_at(5, 50), PLATE);
    EXPECT_EQ(window(px(5), py(50)), BACKGROUND);  // left of the clip
    EXPECT_EQ(plate_at(25, 95), PLATE);
    EXPECT_EQ(window(px(25), py(95)), BACKGROUND);  // above the clip (GL rows from the bottom)

    // The next frame has no line: the planes were cleared. It is drawn faded by half.
    callback::ViewportCallback second = base_frame();
    second.shadow_area = {0, 0, 50, 100};
    second.fade = 0.5F;
    run(second, {30, 15, 130, 85});
    EXPECT_FALSE(r_->record.shadow_baked);  // the same key: nothing to bake
    EXPECT_EQ(plane(92, py(50)), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(plate_at(25, 50), PLATE);
    const Rgba faded = window(px(25), py(50));
    const Rgba half{(PLATE[0] + BACKGROUND[0]) / 2, (PLATE[1] + BACKGROUND[1]) / 2, (PLATE[2] + BACKGROUND[2]) / 2,
                    255};
    EXPECT_TRUE(near(faded, half, 1)) << show(faded);
}

TEST_F(ViewportFrame, AShadowHeldFromTheFirstFrameDrawsNoPlateNorFloorUntilAFrameLetsItGo) {
    callback::ViewportCallback held = base_frame();
    held.hold_shadow = true;
    run(held);
    EXPECT_FALSE(r_->shadow.wanted_key.has_value());
    EXPECT_TRUE(r_->shadow.hold);
    EXPECT_FALSE(r_->record.shadow_baked);
    EXPECT_EQ(plate_at(50, 50), (Rgba{0, 0, 0, 0}));
    run(held);
    EXPECT_EQ(plate_at(50, 50), (Rgba{0, 0, 0, 0}));

    run(base_frame());
    EXPECT_FALSE(r_->shadow.hold);
    EXPECT_TRUE(r_->record.shadow_baked);
    EXPECT_EQ(plate_at(50, 50), PLATE);
}

// The baked shadow of a box at the plate's back-left corner lies at the back-left on
// screen (the texture rows' flips cancel), and stays there while the shadow is held
// even though the box moved away.
TEST_F(ViewportFrame, AFrameHoldingTheShadowAfterABakeKeepsDrawingTheBakedShadow) {
    const SharedMesh block = share(box({5, 75, 0}, {20, 95, 10}));
    callback::ViewportCallback first = base_frame();
    first.models = {draw_of(block, Transform{}, {230, 230, 230})};
    run(first);
    ASSERT_TRUE(r_->record.shadow_baked);
    const auto baked = r_->shadow.baked_key;

    callback::ViewportCallback moved = base_frame();
    moved.models = {draw_of(block, at(65, -70), {230, 230, 230})};  // to the front right
    moved.hold_shadow = true;
    run(moved);
    EXPECT_FALSE(r_->record.shadow_baked);
    EXPECT_EQ(r_->shadow.baked_key, baked);
    const Rgba shaded = plate_at(12, 85);
    EXPECT_LT(shaded[2], PLATE[2] - 5) << show(shaded);
    EXPECT_EQ(shaded[3], 255);
    EXPECT_EQ(plate_at(12, 15), PLATE);  // front left: no shadow
    EXPECT_EQ(plate_at(50, 50), PLATE);

    moved.hold_shadow = false;
    run(moved);
    EXPECT_TRUE(r_->record.shadow_baked);
    EXPECT_NE(r_->shadow.baked_key, baked);
    EXPECT_EQ(plate_at(12, 85), PLATE);
}

// Two cut draws over the same spot: the first cuts a red wall inside its material;
// the second's green wall stands in no material, so it is wiped, not drawn, because
// its count starts from 0 again. Drawn inside material, the green wall shows.
TEST_F(ViewportFrame, ASecondCutDrawStartsFromAStencilOfZero) {
    const SharedMesh red_wall = share(quad(30, 30, 50, 50, 10));
    const SharedMesh green_wall = share(quad(30, 30, 50, 50, 15));
    const SharedMesh material = share(box({25, 25, 0}, {55, 55, 20}));
    const SharedMesh elsewhere = share(box({80, 80, 0}, {95, 95, 20}));
    const auto cut = [](const SharedMesh& body, std::array<std::uint8_t, 3> rgb, const SharedMesh& solid) {
        return gpu::draws::CutDraw{.body = draw_of(body, Transform{}, rgb),
                                   .material = draw_of(solid, Transform{}, {128, 128, 128})};
    };
    callback::ViewportCallback f = base_frame();
    f.cut_draws = {cut(red_wall, {220, 30, 30}, material), cut(green_wall, {30, 220, 30}, elsewhere)};
    run(f);
    EXPECT_EQ(r_->record.first_cut, 0U);
    const Rgba spot = plate_at(40, 40);
    EXPECT_GT(spot[0], spot[1] + 40) << show(spot);
    EXPECT_EQ(spot[3], 255);
    // Every cut ends with the stencil back at 0.
    const auto counts = stencil();
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](std::uint8_t v) { return v == 0; }));

    f.cut_draws = {cut(green_wall, {30, 220, 30}, material)};
    run(f);
    const Rgba inside = plate_at(40, 40);
    EXPECT_GT(inside[1], inside[0] + 40) << show(inside);
}

TEST_F(ViewportFrame, ResizingTheScreenRemakesThePlanesAndPaintReadsTheNewOnes) {
    run(base_frame());
    ASSERT_TRUE(r_->target.planes.has_value());
    EXPECT_EQ(r_->target.planes->width, W);
    EXPECT_EQ(r_->target.planes->height, H);

    const callback::Screen larger{.width_px = 200, .height_px = 150, .pixels_per_point = 1};
    run(base_frame(), {0, 0, 200, 150}, larger);
    ASSERT_TRUE(r_->target.planes.has_value());
    const auto& planes = *r_->target.planes;
    EXPECT_EQ(planes.width, 200);
    EXPECT_EQ(planes.height, 150);
    GLint width = 0;
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, planes.colour.name());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 150);
    glBindRenderbuffer(GL_RENDERBUFFER, planes.depth.name());
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 150);
    // The rectangle now ends 55 rows above the bottom; the plate reaches row 144, past
    // the old planes' 120 rows, and the window shows it there.
    EXPECT_EQ(plane(px(25), 140), PLATE);
    EXPECT_EQ(window(px(25), 140), PLATE);
    EXPECT_EQ(plane(px(25), 40), (Rgba{0, 0, 0, 0}));  // below the rectangle now
}

// From above, a cube cut at half its height shows the cap wherever the cut meets its
// inside: all over a solid cube, around the hole of a hollow one (an inward-wound
// inner cube).
TEST_F(ViewportFrame, ASectionCapFillsTheCutOfASolidAndLeavesACavityOpen) {
    const std::array<float, 4> cap_colour{200 / 255.0F, 100 / 255.0F, 50 / 255.0F, 1};
    const Rgba CAP{200, 100, 50, 255};
    Mesh hollow = box({20, 20, 0}, {80, 80, 10});
    hollow.append(inverted(box({35, 35, 2}, {65, 65, 8})));
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool filled_middle;
    };
    const std::vector<Case> cases{{"solid", share(box({20, 20, 0}, {80, 80, 10})), true},
                                  {"hollow", share(std::move(hollow)), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callback::ViewportCallback f = base_frame();
        f.models = {draw_of(c.mesh, Transform{}, {150, 150, 150})};
        f.sections = {draw_of(c.mesh, Transform{}, {150, 150, 150})};
        f.top_cut = {.on = true, .height = 5};
        f.top_cap = cap(5, cap_colour);
        run(f);
        EXPECT_EQ(r_->record.first_section, 1U);
        EXPECT_EQ(plate_at(27, 50), CAP);  // the wall
        EXPECT_EQ(plate_at(50, 50) == CAP, c.filled_middle) << show(plate_at(50, 50));
        EXPECT_EQ(plate_at(10, 50), PLATE);  // beside the cube

        // Without cap vertices the crossings are counted all the same; a bottom cut
        // without bottom cap vertices adds no count of its own.
        f.top_cap.clear();
        f.bottom_cut = {.on = true, .height = 1};
        run(f);
        EXPECT_EQ(stencil_at(27, 50), 255);
        EXPECT_EQ(stencil_at(50, 50), c.filled_middle ? 255 : 0);
        EXPECT_EQ(stencil_at(10, 50), 0);
    }
}

// A mirrored placement takes member 1 of the models and relief pairs; its outward
// faces stay front faces, so it looks as the unmirrored one.
TEST_F(ViewportFrame, AMirroredPlacementDrawsWithMemberOneAndLooksTheSame) {
    const SharedMesh cube = share(box({-10, -10, 0}, {10, 10, 10}));
    const SharedMesh tile = share(quad(-5, -5, 5, 5, 0.5F));
    const auto mapping = std::make_shared<const quorvel_app::scene::Mapped>();
    const auto frame_of = [&](float mirror) {
        callback::ViewportCallback f = base_frame();
        f.models = {draw_of(cube, at(50, 50, 0, mirror), {180, 120, 60})};
        f.reliefs = {{.mesh = tile,
                      .mapping = mapping,
                      .instance = vertex::ModelInstance::make(at(20, 80, 0, mirror), vertex::pack(60, 120, 180, 255),
                                                              -1.0F)}};
        return f;
    };
    run(frame_of(1));
    ASSERT_EQ(r_->record.models.size(), 1U);
    EXPECT_EQ(r_->record.models[0].facing, 0);
    EXPECT_EQ(r_->record.reliefs.at(0).second, 0);
    EXPECT_TRUE(r_->caches.has_relief(r_->record.reliefs[0].first));
    const Rgba cube_top = plate_at(50, 50);
    const Rgba relief = plate_at(20, 80);
    EXPECT_EQ(cube_top[3], 255);
    EXPECT_EQ(relief[3], 255);

    run(frame_of(-1));
    EXPECT_EQ(r_->record.models[0].facing, 1);
    EXPECT_EQ(r_->record.reliefs.at(0).second, 1);
    EXPECT_TRUE(near(plate_at(50, 50), cube_top, 2)) << show(plate_at(50, 50)) << " against " << show(cube_top);
    EXPECT_TRUE(near(plate_at(20, 80), relief, 2)) << show(plate_at(20, 80)) << " against " << show(relief);
}

// Three draws of one mesh, instances 0, 1 and 2: each square stands where its own
// matrix puts it, in its own colour.
TEST_F(ViewportFrame, EachDrawReadsItsOwnInstance) {
    const SharedMesh tile = share(quad(-5, -5, 5, 5, 1));
    callback::ViewportCallback f = base_frame();
    f.models = {draw_of(tile, at(20, 50), {220, 20, 20}), draw_of(tile, at(50, 50), {20, 220, 20}),
                draw_of(tile, at(80, 50), {20, 20, 220})};
    run(f);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Rgba c = plate_at(20.0F + 30.0F * static_cast<float>(i), 50);
        EXPECT_EQ(c[3], 255);
        const auto largest = static_cast<std::size_t>(std::max_element(c.begin(), c.begin() + 3) - c.begin());
        EXPECT_EQ(largest, i) << show(c);
    }
    EXPECT_EQ(plate_at(35, 50), PLATE);  // between two squares

    const auto counts = r_->counts();
    EXPECT_EQ(counts.model_draws, 3U);
    EXPECT_EQ(counts.model_triangles, 6U);
    EXPECT_TRUE(counts.shadow_baked);
    EXPECT_EQ(counts.uploaded_faces, 2U);  // one mesh, uploaded once
    run(f);
    EXPECT_EQ(r_->counts().uploaded_faces, 0U);
}

// The label atlas is uploaded when a frame brings one of another generation, and the
// label is drawn as its colour times the atlas's coverage.
TEST_F(ViewportFrame, TheLabelAtlasIsUploadedOncePerGenerationAndTheLabelDrawn) {
    const auto atlas_of = [](std::uint64_t generation, std::uint8_t alpha) {
        auto atlas = std::make_shared<callback::Atlas>();
        atlas->generation = generation;
        atlas->width = 2;
        atlas->height = 2;
        for (int i = 0; i < 4; ++i) atlas->rgba.insert(atlas->rgba.end(), {255, 255, 255, alpha});
        return std::shared_ptr<const callback::Atlas>(std::move(atlas));
    };
    const std::array<float, 4> colour{0.8F, 0.6F, 0.4F, 1.0F};
    const auto corner = [&](float x, float y, float u, float v) {
        return vertex::LabelVertex{.position = {x, y, 0.02F}, .uv = {u, v}, .colour = colour};
    };
    callback::ViewportCallback f = base_frame();
    f.label = {corner(60, 60, 0.25F, 0.25F), corner(80, 60, 0.75F, 0.25F), corner(80, 80, 0.75F, 0.75F),
               corner(60, 60, 0.25F, 0.25F), corner(80, 80, 0.75F, 0.75F), corner(60, 80, 0.25F, 0.75F)};
    f.label_atlas = atlas_of(7, 255);
    run(f);
    ASSERT_TRUE(r_->label_atlas);
    EXPECT_EQ(r_->label_atlas_generation, 7U);
    const GLuint first = r_->label_atlas.name();
    glBindTexture(GL_TEXTURE_2D, first);
    GLint format = 0;
    GLint width = 0;
    GLint top_level = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &top_level);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(format, GL_RGBA8);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(top_level, 0);  // one level: a mip-filtering sampler finds it complete
    EXPECT_EQ(plate_at(70, 70), (Rgba{204, 153, 102, 255}));
    EXPECT_EQ(r_->record.labels, 6U);

    // The same generation again (a fresh copy of it): nothing uploaded.
    f.label_atlas = atlas_of(7, 0);
    run(f);
    EXPECT_EQ(r_->label_atlas.name(), first);
    EXPECT_EQ(plate_at(70, 70), (Rgba{204, 153, 102, 255}));
    // Another generation: a new texture, here without coverage, so the plate shows.
    f.label_atlas = atlas_of(8, 0);
    run(f);
    EXPECT_NE(r_->label_atlas.name(), first);
    EXPECT_EQ(r_->label_atlas_generation, 8U);
    EXPECT_EQ(plate_at(70, 70), PLATE);
    // No atlas with the frame: the last one stays.
    f.label_atlas = nullptr;
    run(f);
    EXPECT_EQ(r_->label_atlas_generation, 8U);
}

TEST_F(ViewportFrame, ATimedSceneReportsItsTimeWithTheFramesTriangleCount) {
    if (!facts_.timestamps) {
        GTEST_SKIP() << "the context counts no timestamps";
    }
    auto [sender, receiver] = quorvel_app::job::channel<quorvel_app::render::frame_time::CardTime>();
    callback::ViewportCallback f = base_frame();
    f.lod_triangles = 4321;
    f.card_times = sender;
    std::optional<quorvel_app::render::frame_time::CardTime> got;
    for (int i = 0; i < 8 && !got; ++i) {
        run(f);
        glFinish();
        if (auto message = receiver.try_receive()) got = *message;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->lod_triangles, 4321U);
    EXPECT_GT(got->seconds, 0.0F);
    ASSERT_TRUE(r_->card_ms.has_value());
    EXPECT_GT(*r_->card_ms, 0.0F);
}

}  // namespace
