// The scene shader's entry points drawn through the real pipelines into small targets
// of a real GL context (Xvfb, software OpenGL) and read back. Model fragments are
// compared pixel for pixel with a CPU mirror of the shading rules below and, where a
// scene is uniform, with values worked out by hand; the crossing, candidate and wipe
// fragments by the stencil and depth they leave; the contact shadow from silhouette
// through blur to the floor, which must land where the model stands.

#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/platform/graphics_calls.hpp"
#include "quorvel_app/render/gpu.hpp"
#include "quorvel_app/render/vertex.hpp"
#include "gl_window.hpp"

namespace {

namespace gpu = quorvel_app::render::gpu;
namespace pipelines = quorvel_app::render::gpu::pipelines;
namespace vertex = quorvel_app::render::vertex;
using quorvel_app::platform::driver::Driver;

constexpr int SIDE = 16;  // the target is SIDE x SIDE pixels
constexpr int TOLERANCE = 2;  // 8-bit steps the software rasteriser may round away

// ---- A small vector type and the CPU mirror of the shading rules.

struct V3 {
    float x = 0, y = 0, z = 0;
};
using Rgba = std::array<float, 4>;
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 normalize(V3 a) { return a * (1.0F / std::sqrt(dot(a, a))); }
float mix(float a, float b, float t) { return a + (b - a) * t; }
V3 mix(V3 a, V3 b, float t) { return a + (b - a) * t; }
V3 xyz(const gpu::Vec4& v) { return {v[0], v[1], v[2]}; }
float hermite(float t) { return t * t * (3.0F - 2.0F * t); }
float smoothstep(float a, float b, float x) { return hermite(std::clamp((x - a) / (b - a), 0.0F, 1.0F)); }
float fract(float x) { return x - std::floor(x); }
// The screen derivatives of a function linear in the world: its changes per pixel.
float fwidth(V3 gradient, V3 per_px_x, V3 per_px_y) {
    return std::abs(dot(gradient, per_px_x)) + std::abs(dot(gradient, per_px_y));
}

V3 lit(const gpu::Globals& g, V3 base, float alpha, V3 n, V3 world) {
    const float up = n.z * 0.5F + 0.5F;
    const V3 ambient = V3{0.26F, 0.26F, 0.26F} + mix(xyz(g.ground), xyz(g.sky), up) * 0.20F;
    const V3 key = normalize(-xyz(g.key_towards));
    const V3 fill = normalize(-xyz(g.fill_towards));
    const float facing_key = std::max(dot(n, key), 0.0F);
    const V3 diffuse =
        xyz(g.key_color) * (0.62F * facing_key) + xyz(g.fill_color) * (0.18F * std::max(dot(n, fill), 0.0F));
    const V3 half = normalize(key + normalize(xyz(g.eye) - world));
    const float shine = std::pow(std::max(dot(n, half), 0.0F), 24.0F) * (facing_key >= 0.0001F ? 1.0F : 0.0F);
    return base * (ambient + diffuse) + xyz(g.key_color) * (0.08F * shine * alpha);
}

float hatch(V3 world, V3 dx, V3 dy) {
    const V3 gradient{1 / 3.4F, 1 / 3.4F, -1 / 3.4F};
    const float along = (world.x + world.y - world.z) / 3.4F;
    const float pixel = std::max(fwidth(gradient, dx, dy), 0.0001F);
    float d = fract(along) - 0.75F;
    d = std::abs(d - std::nearbyint(d));  // half to even, the default rounding mode
    const float cover = std::clamp((0.25F - d) / pixel + 0.5F, 0.0F, 1.0F);
    return mix(cover, 0.5F, smoothstep(0.25F, 0.5F, pixel));
}

// Every coordinate within [lo, hi].
bool inside(V3 w, V3 lo, V3 hi) {
    return w.x >= lo.x && w.y >= lo.y && w.z >= lo.z && w.x <= hi.x && w.y <= hi.y && w.z <= hi.z;
}
const V3 SLACK{0.01F, 0.01F, 0.01F};

bool outside_volume(const gpu::Globals& g, V3 w) {
    return g.volume[3] >= 0.5F && !inside(w, -SLACK, xyz(g.volume) + SLACK);
}

bool cut_away(const gpu::Globals& g, V3 w) {
    for (int i = 0; i < static_cast<int>(g.counts[0]); ++i) {
        const V3 mouth = xyz(g.cuts[i].mouth);
        const V3 axis = xyz(g.cuts[i].tip) - mouth;
        float along = dot(w - mouth, axis) / std::max(dot(axis, axis), 1e-9F);
        if (g.cuts[i].tip[3] >= 0 && along > 1 - 0.002F) continue;
        along = std::clamp(along, 0.0F, 1.0F);
        const float radius = mix(g.cuts[i].mouth[3], std::abs(g.cuts[i].tip[3]), along);
        const V3 off = w - (mouth + axis * along);
        if (std::sqrt(dot(off, off)) < radius * (1 - 0.03F)) return true;
    }
    return false;
}

bool in_a_pocket(const gpu::Globals& g, V3 w) {
    for (int i = 0; i < static_cast<int>(g.counts[3]); ++i) {
        if (inside(w, xyz(g.pockets[i].low), xyz(g.pockets[i].high))) return true;
    }
    return false;
}

float cut_line(const gpu::Globals& g, V3 w, V3 dx, V3 dy) {
    const V3 normal = xyz(g.cut_plane);
    const float pixels = std::abs(dot(normal, w) - g.cut_plane[3]) / std::max(fwidth(normal, dx, dy), 1e-6F);
    const V3 slack{0.5F, 0.5F, 0.5F};
    if (g.cut_low[3] < 0.5F || !inside(w, xyz(g.cut_low) - slack, xyz(g.cut_high) + slack)) return 0;
    return 1 - smoothstep(1.0F, 2.0F, pixels);
}

V3 banded(const gpu::Globals& g, V3 base, float height) {
    if (height <= g.counts[2]) return base;
    for (int i = static_cast<int>(g.counts[1]) - 1; i >= 0; --i) {
        if (g.bands[i].span[0] <= height && height < g.bands[i].span[1]) return mix(base, xyz(g.bands[i].tint), 0.45F);
    }
    return base;
}

bool sectioned_away(const gpu::Globals& g, V3 w) {
    return (g.section[1] > 0.5F && w.z > g.section[0]) || (g.section[3] > 0.5F && w.z < g.section[2]);
}

float seen_through(const gpu::Globals& g, V3 n, V3 w, float surface) {
    if (g.eye[3] <= 0 || surface < 0.5F) return 1;
    const float rim = 1 - std::abs(dot(n, normalize(xyz(g.eye) - w)));
    return g.eye[3] * (0.35F + 0.65F * rim * rim);
}

// `model_fragment` at one point; nothing where it discards.
std::optional<Rgba> model_fragment(const gpu::Globals& g, const vertex::ModelInstance& in, V3 world, V3 normal,
                                   bool front, V3 dx, V3 dy) {
    const float traced = cut_line(g, world, dx, dy);
    const float stripe = hatch(world, dx, dy);
    if (sectioned_away(g, world) || cut_away(g, world) || (in.surface < 0.5F && !in_a_pocket(g, world))) return {};
    const V3 outward = normalize(normal);
    const V3 n = front ? outward : -outward;
    V3 base{in.colour[0], in.colour[1], in.colour[2]};
    if (in.overhang >= 0) {
        const float marked = smoothstep(in.overhang, in.overhang + 0.06F, -outward.z);
        base = mix(base, xyz(g.overhang_color), marked * 0.85F);
    }
    base = banded(g, base, world.z);
    if (outside_volume(g, world)) base = mix(base, xyz(g.outside_color), mix(0.3F, 0.9F, stripe));
    V3 shaded = base;
    if (in.surface > 0.5F) {
        if (!front) shaded = mix(base, xyz(g.inside_color), 0.35F);
        shaded = lit(g, shaded, in.colour[3], n, world);
    }
    const float wash = seen_through(g, n, world, in.surface);
    const V3 out = mix(shaded, xyz(g.cut_color), traced) * wash;
    return Rgba{out.x, out.y, out.z, in.colour[3] * wash};
}

float grid_cover(V3 at, float spacing, float width, float mm_per_px) {
    const float per_px = std::max(mm_per_px / spacing, 1e-6F);
    const auto line = [&](float v) {
        const float off = std::abs(fract(v / spacing - 0.5F) - 0.5F) / per_px;
        return 1 - smoothstep(width / 2 - 0.5F, width / 2 + 0.5F, off);
    };
    return std::max(line(at.x), line(at.y)) * (1 - smoothstep(0.12F, 0.25F, per_px));
}

int to_byte(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F)); }
// A colour as the target stores it; nothing drawn is 0, 0, 0, 0.
std::array<int, 4> bytes(const std::optional<Rgba>& c) {
    const Rgba v = c.value_or(Rgba{});
    return {to_byte(v[0]), to_byte(v[1]), to_byte(v[2]), to_byte(v[3])};
}
// Every channel within TOLERANCE.
bool near(const std::array<int, 4>& a, const std::array<int, 4>& b) {
    return std::ranges::all_of(std::array{0, 1, 2, 3}, [&](int k) { return std::abs(a[k] - b[k]) <= TOLERANCE; });
}

// ---- Scenes: the target looks straight down on a square of the plate.

struct Region {
    float x0 = 0, y0 = 0, size = 4;  // mm; SIDE pixels across
    [[nodiscard]] float px() const { return size / SIDE; }
    [[nodiscard]] V3 at(int i, int j, float z) const { return {x0 + (i + 0.5F) * px(), y0 + (j + 0.5F) * px(), z}; }
};

// Plate millimetres to clip space: the region onto the target, depth 0.5 + z / 100
// (the viewport's 0..1 clip depth).
std::array<float, 16> top_down(const Region& r) {
    const float s = 2 / r.size;
    return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, 0.01F, 0, -1 - r.x0 * s, -1 - r.y0 * s, 0.5F, 1};
}

// A light that leaves every colour as it is: ambient 0.26 + 0.2 x 3.7 = 1, no key,
// fill or highlight.
gpu::Globals neutral(const Region& region) {
    gpu::Globals g{};
    g.view_projection = top_down(region);
    g.key_towards = {0, 0, -1, 0};
    g.fill_towards = {0, 0, -1, 0};
    g.sky = {3.7F, 3.7F, 3.7F, 0};
    g.ground = {3.7F, 3.7F, 3.7F, 0};
    g.eye = {2, 2, 1e4F, 0};
    g.overhang_color = {1, 0, 0, 0};
    g.inside_color = {0, 1, 0, 0};
    g.outside_color = {0, 0, 1, 0};
    g.cut_color = {1, 1, 1, 0};
    g.counts = {0, 0, -1000, 0};
    return g;
}

vertex::ModelInstance instance(Rgba colour, float overhang = -1, float surface = 1, float pull = 0) {
    vertex::ModelInstance in;
    in.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    in.normal = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    in.colour = colour;
    in.overhang = overhang;
    in.surface = surface;
    in.pull = pull;
    return in;
}

// Two triangles over [x0, x1] x [y0, y1] at height z, all corners with one normal;
// counter-clockwise seen from above unless `ccw` is false.
std::vector<vertex::ModelVertex> quad(float x0, float y0, float x1, float y1, float z, V3 n, bool ccw = true) {
    std::vector<std::array<float, 2>> corners{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    if (!ccw) {
        std::swap(corners[1], corners[2]);
        std::swap(corners[4], corners[5]);
    }
    std::vector<vertex::ModelVertex> out;
    for (const auto& [x, y] : corners) out.push_back({.position = {x, y, z}, .normal = {n.x, n.y, n.z}});
    return out;
}

// A quad over the region and well past it.
std::vector<vertex::ModelVertex> plane(const Region& r, float z, V3 n, bool ccw = true) {
    return quad(r.x0 - 2 * r.size, r.y0 - 2 * r.size, r.x0 + 3 * r.size, r.y0 + 3 * r.size, z, n, ccw);
}

// The twelve triangles of an axis-aligned box.
std::vector<vertex::ModelVertex> box(V3 lo, V3 hi) {
    const auto p = [&](int k) { return V3{k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z}; };
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<vertex::ModelVertex> out;
    for (const auto& f : faces) {
        for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) out.push_back({.position = {p(k).x, p(k).y, p(k).z}});
    }
    return out;
}

struct Pixels {
    std::vector<std::array<std::uint8_t, 4>> rgba;  // rows from the bottom
    [[nodiscard]] std::array<int, 4> at(int i, int j) const {
        const auto& p = rgba[static_cast<std::size_t>(j * SIDE + i)];
        return {p[0], p[1], p[2], p[3]};
    }
};


// A hidden window whose context stays current, the viewport resources, and a
// SIDE x SIDE target of the test's own (RGBA8 colour, 24-bit depth, 8-bit stencil).
// Clears go through the pipelines' state cache, so it knows the masks they leave.
class Shader : public testing::Test {
protected:
    void SetUp() override {
        auto made = window_test::open_hidden(1280, 800);
        ASSERT_TRUE(made.has_value()) << made.error();
        driver_ = std::move(made->driver);
        r_ = gpu::build({.has_gl = made->facts.has_gl, .timestamps = false});
        ASSERT_NE(r_, nullptr);
        glGenRenderbuffers(2, renderbuffers_.data());
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        for (const auto& [buffer, format, attachment] :
             {std::tuple{renderbuffers_[0], GL_RGBA8, GL_COLOR_ATTACHMENT0},
              std::tuple{renderbuffers_[1], GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT}}) {
            glBindRenderbuffer(GL_RENDERBUFFER, buffer);
            glRenderbufferStorage(GL_RENDERBUFFER, format, SIDE, SIDE);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, buffer);
        }
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindBufferBase(GL_UNIFORM_BUFFER, pipelines::GLOBALS_BINDING, r_->globals.name());
    }
    void TearDown() override {
        if (driver_ == nullptr) return;
        if (r_ != nullptr) {
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        pipelines::StateCache::shared().program(0);
        pipelines::StateCache::shared().vertex_array(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(2, renderbuffers_.data());
        r_.reset();
        driver_.reset();
    }

    void upload(const gpu::Globals& g) const {
        glBindBuffer(GL_UNIFORM_BUFFER, r_->globals.name());
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof g, &g);
    }
    // Binds and clears a framebuffer of `side` x `side` pixels.
    static void clear(GLuint framebuffer, int side, float depth, int stencil) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, side, side);
        pipelines::StateCache::shared().for_clear();
        glClearColor(0, 0, 0, 0);
        glClearDepth(depth);
        glClearStencil(stencil);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    void target(float depth = 1, int stencil = 0) const { clear(framebuffer_, SIDE, depth, stencil); }
    // One instance of a triangle list (model or relief vertices) through a pipeline.
    template <typename Vertex>
    void draw(const pipelines::Pipeline& p, const std::vector<Vertex>& mesh, const vertex::ModelInstance& in) const {
        r_->section_cap.write(std::as_bytes(std::span(mesh)));
        r_->instances.write(std::as_bytes(std::span(&in, 1)));
        p.use(127);
        p.attach(0, r_->section_cap.name());
        p.attach(1, r_->instances.name());
        glDrawArraysInstanced(GL_TRIANGLES, 0, static_cast<GLsizei>(mesh.size()), 1);
    }
    template <typename T, GLenum FORMAT, GLenum TYPE>
    static std::vector<T> read(int side = SIDE) {
        std::vector<T> out(static_cast<std::size_t>(side * side));
        glReadPixels(0, 0, side, side, FORMAT, TYPE, out.data());
        return out;
    }
    static Pixels read_colour() { return {read<std::array<std::uint8_t, 4>, GL_RGBA, GL_UNSIGNED_BYTE>()}; }
    static std::vector<float> read_depth() { return read<float, GL_DEPTH_COMPONENT, GL_FLOAT>(); }
    static std::vector<std::uint8_t> read_stencil() { return read<std::uint8_t, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE>(); }
    // The red texels of a shadow target.
    static std::vector<std::uint8_t> read_shadow(const gpu::shadow::Target& t) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer.name());
        return read<std::uint8_t, GL_RED, GL_UNSIGNED_BYTE>(gpu::shadow::SIZE);
    }
    // The shadow passes: a silhouette into the cleared silhouette target, its blur.
    void silhouette(const gpu::Globals& g, const std::vector<vertex::ModelVertex>& mesh,
                    const vertex::ModelInstance& in) const {
        upload(g);
        clear(r_->shadow.silhouette.framebuffer.name(), gpu::shadow::SIZE, 1, 0);
        draw(r_->shadow.pipelines.silhouette, mesh, in);
    }
    void blur() const {
        glBindFramebuffer(GL_FRAMEBUFFER, r_->shadow.blurred.framebuffer.name());
        r_->shadow.pipelines.blur.use();
        r_->shadow.reads_silhouette.bind();
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    // What LeakSanitizer cannot place: blocks the GL driver keeps from the first draws.
    const quorvel_app::platform::GraphicsCalls driver_allocations_;
    std::unique_ptr<Driver> driver_;
    std::unique_ptr<gpu::ViewportResources> r_;
    std::array<GLuint, 2> renderbuffers_{};
    GLuint framebuffer_ = 0;
};

// ---- Model fragments.

struct Scene {
    gpu::Globals g;
    vertex::ModelInstance in;
    Region region;
    float z = 0;
    V3 normal{0, 0, 1};
    bool ccw = true;       // the mesh's winding seen from above
    bool member_one = false;  // of the models pair
};

constexpr Rgba BASE{0.6F, 0.4F, 0.2F, 1.0F};
Rgba rgba(V3 v, float a = 1) { return {v.x, v.y, v.z, a}; }
const V3 BASE_RGB{BASE[0], BASE[1], BASE[2]};
const V3 TINT_A{0, 0.5F, 1};
const V3 TINT_B{1, 1, 0};

// What a case changes in the neutral scene, step by step.
using Setup = std::function<void(Scene&)>;
Setup operator+(Setup a, Setup b) { return [a = std::move(a), b = std::move(b)](Scene& s) { a(s), b(s); }; }
Setup at(float z) { return [z](Scene& s) { s.z = z; }; }
Setup facing(V3 n, bool ccw = true) { return [=](Scene& s) { s.normal = n, s.ccw = ccw; }; }
Setup globals(std::function<void(gpu::Globals&)> f) { return [f = std::move(f)](Scene& s) { f(s.g); }; }
// Leaning 0.8 under the given threshold.
Setup leaning(float threshold) {
    return facing({0, 0.6F, -0.8F}) + [threshold](Scene& s) { s.in.overhang = threshold; };
}
Setup band(int i, float low, float high, V3 tint) {
    return globals([=](gpu::Globals& g) {
        g.bands[static_cast<std::size_t>(i)] = {.span = {low, high, 0, 0}, .tint = {tint.x, tint.y, tint.z, 0}};
        g.counts[1] = std::max(g.counts[1], static_cast<float>(i + 1));
    });
}
Setup two_bands(float floor) {
    return band(0, 0, 5, TINT_A) + band(1, 5, 10, TINT_B) + globals([floor](gpu::Globals& g) { g.counts[2] = floor; });
}
// The build volume checked, seen with 4 mm pixels: the hatch fades to half cover.
Setup volume(gpu::Vec4 v, bool coarse) {
    return [=](Scene& s) {
        if (coarse) s.region = {0, 0, 64}, s.g.view_projection = top_down(s.region);
        s.g.volume = v;
    };
}
// One drain cut along the vertical through (2, 2) from z 10 down to 0.
Setup cut(float mouth_radius, float tip_radius, float count = 1) {
    return globals([=](gpu::Globals& g) {
        g.cuts[0] = {.mouth = {2, 2, 10, mouth_radius}, .tip = {2, 2, 0, tip_radius}};
        g.counts[0] = count;
    });
}
// A top and a bottom cut; none where the height is out of reach.
Setup section(float top, float bottom) {
    return globals([=](gpu::Globals& g) {
        g.section = {top, top < 100 ? 1.0F : 0.0F, bottom, bottom > -100 ? 1.0F : 0.0F};
    });
}
Setup pocket(int i, gpu::Vec4 low, gpu::Vec4 high) {
    return [=](Scene& s) {
        s.in.surface = 0;
        s.g.pockets[static_cast<std::size_t>(i)] = {.low = low, .high = high};
        s.g.counts[3] = static_cast<float>(i + 1);
    };
}
// Placed mirrored in x about x = 2, drawn with the given member of the pair.
Setup mirrored(bool member_one) {
    return [member_one](Scene& s) {
        s.in.model[0] = -1;
        s.in.model[12] = 4;
        s.in.normal[0] = -1;
        s.member_one = member_one;
    };
}
Setup seen_through(float keep) { return globals([keep](gpu::Globals& g) { g.eye[3] = keep; }); }
Setup lights() {
    return globals([](gpu::Globals& g) {
        g.key_towards = {-0.3F, -0.4F, -0.8F, 0};
        g.fill_towards = {0.5F, 0.2F, -0.3F, 0};
        g.key_color = {0.9F, 0.85F, 0.8F, 0};
        g.fill_color = {0.3F, 0.35F, 0.45F, 0};
        g.sky = {0.6F, 0.7F, 0.9F, 0};
        g.ground = {0.3F, 0.25F, 0.2F, 0};
        g.eye = {1, -1, 6, 0};
    });
}

// A grey 0.5 lit straight along the key light, by hand: 0.5 x (ambient 0.26 + 0.2 x
// sky 1, diffuse 0.62 x 0.5) + highlight 0.08 x 0.5 x 1 = 0.425; the fill faces away.
Setup key_straight_down() {
    return [](Scene& s) {
        s.g.key_towards = {0, 0, -2, 0};
        s.g.fill_towards = {0, 0, 1, 0};
        s.g.key_color = {0.5F, 0.5F, 0.5F, 0};
        s.g.fill_color = {1, 1, 1, 0};
        s.g.sky = {1, 1, 1, 0};
        s.g.ground = {0, 0, 0, 0};
        s.in.colour = {0.5F, 0.5F, 0.5F, 1};
    };
}

struct ModelCase {
    std::string name;
    Setup setup;
    // Worked out by hand for every pixel: a colour, or nothing drawn; no entry where the
    // mirror alone says what each pixel holds.
    std::optional<std::optional<Rgba>> every_pixel;
};

std::vector<ModelCase> model_cases() {
    const std::optional<Rgba> nothing;
    const auto same = std::optional<Rgba>{BASE};
    const auto towards = [](V3 c, float share) { return std::optional<Rgba>{rgba(mix(BASE_RGB, c, share))}; };
    const Setup plain = [](Scene&) {};
    return {
        {"nothing applies", plain, same},
        {"a highlight straight along the key light", key_straight_down(), Rgba{0.425F, 0.425F, 0.425F, 1}},
        {"lean equal to the threshold is unmarked", leaning(0.8F), same},
        {"threshold + 0.06 takes 85 % of the overhang colour", leaning(0.74F), towards({1, 0, 0}, 0.85F)},
        {"half way through the lean band", leaning(0.77F), towards({1, 0, 0}, 0.5F * 0.85F)},
        {"a mesh that is not the model is never marked", leaning(-0.5F), same},
        {"a back face is marked by its outward normal, then washed", leaning(0.74F) + facing({0, 0.6F, -0.8F}, false),
         rgba(mix(mix(BASE_RGB, {1, 0, 0}, 0.85F), {0, 1, 0}, 0.35F))},
        {"a height on a band's upper bound belongs to the next band", two_bands(-1) + at(5), towards(TINT_B, 0.45F)},
        {"just below it, the lower band", two_bands(-1) + at(4.99F), towards(TINT_A, 0.45F)},
        {"the last band's upper bound is in no band", two_bands(-1) + at(10), same},
        {"at the band floor no band applies", two_bands(5) + at(5), same},
        {"above the band floor bands apply", two_bands(5) + at(5.5F), towards(TINT_B, 0.45F)},
        {"of two overlapping bands the later wins", band(0, 0, 10, TINT_A) + band(1, 4, 6, TINT_B) + at(5),
         towards(TINT_B, 0.45F)},
        {"the later band wins however wide", band(0, 4, 6, TINT_B) + band(1, 0, 10, TINT_A) + at(5),
         towards(TINT_A, 0.45F)},
        {"0.01 mm below the plate is not outside", volume({1000, 1000, 100, 1}, true) + at(-0.01F), same},
        {"0.011 mm below the plate is outside", volume({1000, 1000, 100, 1}, true) + at(-0.011F),
         towards({0, 0, 1}, 0.6F)},
        {"nothing is outside while the volume is not checked", volume({1000, 1000, 100, 0}, true) + at(-5), same},
        {"counts.x 0 cuts nothing", cut(0.5F, -10, 0) + at(5), same},
        {"a blind cut keeps its last 0.2 %", cut(0.5F, 10) + at(0.01F), same},
        {"short of its last 0.2 % a blind cut cuts", cut(0.5F, 10) + at(0.03F), nothing},
        {"a negative tip radius cuts through, as wide as its magnitude", cut(0.5F, -10) + at(0.01F), nothing},
        {"a volume outside every pocket is not drawn", pocket(0, {9, 9, 9, 0}, {9, 9, 9, 0}), nothing},
        {"a volume in a pocket keeps its own colour, bounds included",
         lights() + seen_through(0.8F) + pocket(0, {-1, -1, 0, 0}, {5, 5, 0, 0}), same},
        {"on the top cut is kept", section(1, -1000) + at(1), same},
        {"above the top cut is cut away", section(1, -1000) + at(1.001F), nothing},
        {"cut heights without their flags cut nothing",
         globals([](gpu::Globals& g) { g.section = {1, 0, 100, 0}; }) + at(20), same},
        {"on the bottom cut is kept", section(1000, 1) + at(1), same},
        {"below the bottom cut is cut away", section(1000, 1) + at(0.999F), nothing},
        {"a wall facing the camera seen through keeps 0.28", seen_through(0.8F), rgba(BASE_RGB * 0.28F, 0.28F)},
        {"a back face takes 35 % of the inside colour", facing({0, 0, 1}, false), towards({0, 1, 0}, 0.35F)},
        {"a mirrored placement drawn with member 1 counts outward faces as front", mirrored(true), same},
        {"with member 0 they would be back faces", mirrored(false), towards({0, 1, 0}, 0.35F)},
        // From here on the mirror alone says what each pixel holds.
        {"lit by key, fill, sky and ground with a highlight", lights() + facing({0.2F, -0.3F, 0.9F}), {}},
        {"a back face lit from behind", lights() + facing({0, 0, 1}, false), {}},
        {"stripes past the build volume", volume({3, 3, 50, 1}, false) + at(0.4F), {}},
        {"the rim of a drain hole", cut(2, 1) + at(4), {}},
        {"the traced cut line inside its box", globals([](gpu::Globals& g) {
             g.cut_plane = {1, 0, 0, 2.1F};
             g.cut_low = {0, 0, -1, 1};
             g.cut_high = {4, 2, 1, 0};
         }),
         {}},
        {"seen through, the rim keeps more", lights() + globals([](gpu::Globals& g) { g.eye = {2, 2, 2.5F, 0.8F}; }),
         {}},
        {"overhang under light", lights() + leaning(0.78F), {}},
        {"mirrored under light", lights() + facing({0.3F, 0.1F, 0.9F}) + mirrored(true), {}},
        {"a volume standing partly in a pocket", pocket(1, {1, 0.5F, -1, 0}, {2.5F, 3, 1, 0}), {}},
    };
}

TEST_F(Shader, ModelFragmentsMatchTheMirrorAndTheHandWorkedCases) {
    for (const ModelCase& c : model_cases()) {
        SCOPED_TRACE(c.name);
        Scene s{.g = neutral({}), .in = instance(BASE), .region = {}};
        c.setup(s);
        upload(s.g);
        target();
        ASSERT_EQ(s.in.mirrored(), s.in.model[0] < 0);
        draw(r_->models.member(s.member_one), plane(s.region, s.z, s.normal, s.ccw), s.in);
        const Pixels got = read_colour();
        const V3 dx{s.region.px(), 0, 0};
        const V3 dy{0, s.region.px(), 0};
        // Seen on screen the winding turns with a mirror; member 1 takes clockwise as front.
        const bool front = (s.ccw != s.in.mirrored()) != s.member_one;
        const V3 normal = s.in.mirrored() ? V3{-s.normal.x, s.normal.y, s.normal.z} : s.normal;
        int drawn = 0;
        std::array<int, 2> off{};  // pixels off the mirror, off the hand-worked value
        std::string first;
        for (int k = 0; k < SIDE * SIDE; ++k) {
            const auto mirror = model_fragment(s.g, s.in, s.region.at(k % SIDE, k / SIDE, s.z), normal, front, dx, dy);
            const auto px = got.at(k % SIDE, k / SIDE);
            drawn += px[3] > 0 ? 1 : 0;
            const std::array wants{bytes(mirror), bytes(c.every_pixel.value_or(mirror))};
            for (std::size_t w = 0; w < 2; ++w) {
                if (near(px, wants[w])) continue;
                ++off[w];
                if (first.empty()) {
                    first = testing::PrintToString(std::array{px, wants[w]}) + " at pixel " + std::to_string(k);
                }
            }
        }
        EXPECT_EQ(off, (std::array<int, 2>{0, 0})) << first;
        if (!c.every_pixel) {
            EXPECT_GT(drawn, 0);  // every scene left to the mirror draws something
        }
    }
}

// The flat normal is the triangle's last corner's: where the mesh upload puts the
// face's own normal on GL. A face whose last corner faces down is marked.
TEST_F(Shader, TheFlatNormalIsTheLastCornersOne) {
    upload(neutral({}));
    const std::array<float, 3> up{0, 0, 1};
    const std::array<float, 3> down{0, 0, -1};
    for (const bool last_down : {false, true}) {
        SCOPED_TRACE(last_down ? "last corner faces down" : "last corner faces up");
        const auto& others = last_down ? up : down;
        const std::vector<vertex::ModelVertex> triangle{
            {{-10, -10, 0}, others}, {{20, -10, 0}, others}, {{-10, 20, 0}, last_down ? down : up}};
        target();
        draw(r_->models.member(false), triangle, instance(BASE, 0.5F));
        EXPECT_NEAR(read_colour().at(4, 4)[1], to_byte(last_down ? 0.4F * 0.15F : 0.4F), TOLERANCE);
    }
}

// Depth comes from the point pulled towards the eye, and the viewport's clip depth
// 0..1 is the window depth: 0.5 + z / 100 here.
TEST_F(Shader, DepthIsTakenFromThePointPulledTowardsTheEye) {
    gpu::Globals g = neutral({});
    g.eye = {2, 2, 40, 0};
    upload(g);
    for (const auto& [pull, depth] : {std::pair{0.0F, 0.5F}, std::pair{0.25F, 0.6F}, std::pair{0.5F, 0.7F}}) {
        SCOPED_TRACE(pull);
        target();
        draw(r_->models.member(false), plane({}, 0, {0, 0, 1}), instance(BASE, -1, 1, pull));
        for (const float d : read_depth()) EXPECT_NEAR(d, depth, 1e-5F);
    }
}

// ---- The crossing, candidate and wipe fragments: what they leave in stencil and depth.

TEST_F(Shader, CrossingsCandidatesAndWipesKeepTheirOwnTests) {
    using Change = std::function<void(gpu::Globals&)>;
    const Change top = [](gpu::Globals& g) { g.section = {3, 1, 0, 0}; };
    const Change bottom = [](gpu::Globals& g) { g.section = {0, 0, 3, 1}; };
    const Change cut_all = [](gpu::Globals& g) {
        g.cuts[0] = {.mouth = {2, 2, 20, 10}, .tip = {2, 2, -20, -10}};
        g.counts[0] = 1;
    };
    const Change none = [](gpu::Globals&) {};
    struct Case {
        std::string name;
        const pipelines::Facing* pair;
        Change change;
        float z;
        bool ccw;
        float clear_depth;
        int clear_stencil;
        int stencil;  // left everywhere
        float depth;
    };
    const auto* section = &r_->capping.section_crossings;
    const auto* below = &r_->capping.bottom_crossings;
    const auto* candidate = &r_->cutting.candidate;
    const auto* crossings = &r_->cutting.crossings;
    const auto* wipe = &r_->cutting.wipe;
    const std::vector<Case> cases{
        {"a front face above the top cut counts down", section, top, 5, true, 1, 0, 255, 1},
        {"a back face above it counts up", section, top, 5, false, 1, 0, 1, 1},
        {"on the top cut nothing counts", section, top, 3, true, 1, 0, 0, 1},
        {"no drain cut applies to the section", section, [&](gpu::Globals& g) { top(g), cut_all(g); }, 5, true, 1, 0,
         255, 1},
        {"a front face below the bottom cut counts down", below, bottom, 2, true, 1, 0, 255, 1},
        {"on the bottom cut nothing counts", below, bottom, 3, true, 1, 0, 0, 1},
        {"a candidate lays its depth", candidate, none, 5, true, 1, 0, 0, 0.55F},
        {"a candidate's back faces are culled", candidate, none, 5, false, 1, 0, 0, 1},
        {"no candidate where another cut took the body away", candidate, cut_all, 5, true, 1, 0, 0, 1},
        {"no candidate above the top cut", candidate, top, 5, true, 1, 0, 0, 1},
        {"a crossing inside a hole still crosses the solid", crossings, cut_all, 5, true, 1, 0, 255, 1},
        {"a crossing above the top cut does not count", crossings, top, 5, true, 1, 0, 0, 1},
        {"a crossing behind what is drawn does not count", crossings, none, 5, true, 0.3F, 0, 0, 0.3F},
        {"a wipe sends the depth far", wipe, none, 5, true, 0.3F, 0, 0, 1},
        {"no wipe where material stands in front", wipe, none, 5, true, 0.3F, 200, 200, 0.3F},
        {"no wipe where a cut takes the body away", wipe, cut_all, 5, true, 0.3F, 0, 0, 0.3F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::Globals g = neutral({});
        c.change(g);
        upload(g);
        target(c.clear_depth, c.clear_stencil);
        draw(c.pair->member(false), plane({}, c.z, {0, 0, 1}, c.ccw), instance(BASE));
        for (const std::uint8_t s : read_stencil()) ASSERT_EQ(s, c.stencil);
        for (const float d : read_depth()) ASSERT_NEAR(d, c.depth, 1e-5F);
    }

    // The stencil reset zeroes every count. The cut surface finds the depth its
    // candidate laid equal (a pulled, slanted view), where the count is negative only.
    target(1, 200);
    r_->cutting.stencil_reset.use(127);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    for (const std::uint8_t s : read_stencil()) ASSERT_EQ(s, 0);
    gpu::Globals g = neutral({});
    g.view_projection[2] = 0.01F;  // depth also rises with x
    g.eye = {1, 3, 30, 0};
    upload(g);
    for (const int stencil : {255, 0}) {
        SCOPED_TRACE(stencil);
        target(1, stencil);
        const vertex::ModelInstance in = instance(BASE, -1, 1, 0.013F);
        const auto mesh = plane({}, 2.7F, {0.1F, 0.2F, 1});
        draw(r_->cutting.candidate.member(false), mesh, in);
        draw(r_->cutting.surface.member(false), mesh, in);
        for (const auto& px : read_colour().rgba) ASSERT_EQ(px[3], stencil == 255 ? 255 : 0);
    }
}

// ---- Relief: the picture's grey at (u, 1 - v) in the face's layer scales the colour.

TEST_F(Shader, ReliefScalesTheColourByThePictureAtItsLayer) {
    // Three 2 x 2 layers: 128 everywhere; 0 in the first row and 255 in the second; 0.
    const std::array<std::uint8_t, 12> texels{128, 128, 128, 128, 0, 0, 255, 255, 0, 0, 0, 0};
    const auto unit = static_cast<GLuint>(pipelines::TextureUnit::Relief);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R8, 2, 2, 3, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    glBindSampler(unit, r_->relief_sampler.name());
    struct Case {
        std::string name;
        float v;
        float layer;
        bool ccw;
        float section_top;
        std::optional<V3> want;
    };
    const V3 colour{0.4F, 0.2F, 0.6F};
    const std::vector<Case> cases{
        {"v is flipped: the second row is white", 0.25F, 1, true, 100, colour * 1.35F},
        {"the first row is black", 0.75F, 1, true, 100, colour * 0.45F},
        {"the layer's integer part, not its nearest", 0.25F, 1.7F, true, 100, colour * 1.35F},
        {"layer 0 at grey 128", 0.25F, 0, true, 100, colour * mix(0.45F, 1.35F, 128 / 255.0F)},
        {"a face the map does not cover keeps its colour", 0.25F, -1, true, 100, colour},
        {"a back face is washed after the picture", 0.25F, 1, false, 100, mix(colour * 1.35F, V3{0, 1, 0}, 0.35F)},
        {"above the top cut nothing is drawn", 0.25F, 1, true, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::Globals g = neutral({});
        g.section = {c.section_top, 1, 0, 0};
        upload(g);
        std::vector<vertex::ReliefVertex> mesh;
        for (const auto& m : plane({}, 0, {0, 0, 1}, c.ccw)) {
            mesh.push_back({.position = m.position, .normal = m.normal, .uv = {0.25F, c.v}, .layer = c.layer});
        }
        target();
        draw(r_->relief.member(false), mesh, instance(rgba(colour)));
        EXPECT_TRUE(near(read_colour().at(7, 7), bytes(c.want ? std::optional{rgba(*c.want)} : std::nullopt)));
    }
    glBindSampler(unit, 0);
    glDeleteTextures(1, &texture);
}

// ---- The contact shadow, over a 200 mm plate.

gpu::Globals over_the_plate() {
    gpu::Globals g = neutral({0, 0, 200});
    g.shadow_area = {0, 0, 200, 200};
    g.shadow_color = {0, 0, 0, 0.8F};
    return g;
}

TEST_F(Shader, SilhouettesWeighByHeightAlphaAndSurface) {
    struct Case {
        float height;
        float alpha;
        float surface;
        int red;
    };
    const std::vector<Case> cases{{-0.011F, 1, 1, 0}, {-0.01F, 1, 1, 255}, {0, 1, 1, 255}, {7.5F, 1, 1, 215},
                                  {15, 1, 1, 128},    {30, 1, 1, 0},       {0, 0.5F, 1, 128}, {0, 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << ", alpha " << c.alpha << ", surface " << c.surface);
        silhouette(over_the_plate(), plane({0, 0, 200}, c.height, {0, 0, 1}),
                   instance({0.3F, 0.3F, 0.3F, c.alpha}, -1, c.surface));
        const auto texels = read_shadow(r_->shadow.silhouette);
        EXPECT_NEAR(texels[256 * 512 + 256], c.red, 1);
        EXPECT_NEAR(texels[3 * 512 + 509], c.red, 1);
    }

    // No shadow area: the plate is measured by 0.001 mm, so a square from -0.0002 to
    // 0.0005 mm covers the lower-left quarter of the target.
    gpu::Globals g = over_the_plate();
    g.shadow_area = {0, 0, 0, 0};
    silhouette(g, quad(-0.0002F, -0.0002F, 0.0005F, 0.0005F, 0, {0, 0, 1}), instance(BASE));
    const auto quarter = read_shadow(r_->shadow.silhouette);
    EXPECT_EQ(quarter[100 * 512 + 100], 255);
    EXPECT_EQ(quarter[100 * 512 + 400], 0);
    EXPECT_EQ(quarter[400 * 512 + 100], 0);
}

// The blur of a silhouette lit on its left half against its mirror: 7 x 7 Gaussian
// taps 1.5 texels apart (so every other tap reads the mean of two texels).
TEST_F(Shader, TheBlurIsTheGaussianOfTheSilhouette) {
    silhouette(over_the_plate(), quad(-100, -100, 100, 300, 0, {0, 0, 1}), instance(BASE));  // texels 0 to 255
    blur();
    const auto blurred = read_shadow(r_->shadow.blurred);
    const auto lit = [](float p) {  // the silhouette, filtered linearly at texel position p
        const float a = std::floor(p - 0.5F);
        const float f = p - 0.5F - a;
        return (a < 256 ? 1.0F : 0.0F) * (1 - f) + (a + 1 < 256 ? 1.0F : 0.0F) * f;
    };
    for (int i = 246; i < 266; ++i) {
        float sum = 0;
        float weights = 0;
        for (int y = -3; y <= 3; ++y) {
            for (int x = -3; x <= 3; ++x) {
                const float w = std::exp(-static_cast<float>(x * x + y * y) / (2 * 1.8F * 1.8F));
                sum += w * lit(static_cast<float>(i) + 0.5F + 1.5F * static_cast<float>(x));
                weights += w;
            }
        }
        EXPECT_NEAR(blurred[300 * 512 + i], to_byte(sum / weights), TOLERANCE) << "texel " << i;
    }
}

// A box at one corner of the plate darkens the floor at that corner only: the rows
// the silhouette and the blur write upside down on GL cancel. From under the plate
// there is no shadow.
TEST_F(Shader, TheShadowLandsUnderTheBoxThatCastsIt) {
    struct Case {
        std::string name;
        V3 lo, hi;
        float eye_z;
        std::array<int, 2> dark;  // the floor pixel under the box (-1: none)
    };
    const std::vector<Case> cases{{"back left", {0, 160, 0}, {40, 200, 10}, 500, {1, 14}},
                                  {"front right", {160, 0, 0}, {200, 40, 10}, 500, {14, 1}},
                                  {"seen from below the plate", {0, 160, 0}, {40, 200, 10}, -1, {-1, -1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::Globals g = over_the_plate();
        g.eye[2] = c.eye_z;
        silhouette(g, box(c.lo, c.hi), instance(BASE));
        blur();
        target();
        r_->shadow.pipelines.floor.pipeline.use();
        r_->shadow.reads_blurred.bind();
        glDrawArrays(GL_TRIANGLES, 0, 6);
        const Pixels floor = read_colour();
        for (const auto& [i, j] : {std::pair{1, 14}, std::pair{14, 1}, std::pair{1, 1}, std::pair{14, 14}}) {
            SCOPED_TRACE(testing::Message() << "pixel " << i << ", " << j);
            const bool dark = i == c.dark[0] && j == c.dark[1];
            EXPECT_EQ(floor.at(i, j), (std::array<int, 4>{0, 0, 0, dark ? 204 : 0}));  // premultiplied black, 0.8
        }
    }
}

// ---- The plate and its grid.

TEST_F(Shader, ThePlateCarriesItsGridUnlessTheGridIsOff) {
    struct Case {
        std::string name;
        Region region;
        float shown;
    };
    // 0.1 mm pixels around the major and minor lines at 10 mm; 1 mm pixels, where the
    // minor lines are too dense and fade out; the grid off.
    const std::vector<Case> cases{
        {"fine", {9.2F, 9.3F, 1.6F}, 1}, {"dense", {2, 3, 16}, 1}, {"off", {9.2F, 9.3F, 1.6F}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::Globals g = neutral(c.region);
        g.shadow_area = {c.region.x0, c.region.y0, c.region.size, c.region.size};
        g.plate_color = {0.2F, 0.2F, 0.25F, 1};
        g.grid_minor = {0.4F, 0.5F, 0.3F, 1};
        g.grid_major = {0.9F, 0.8F, 0.1F, 1};
        g.grid = {1, 10, c.shown, 0};
        upload(g);
        target();
        r_->shadow.pipelines.plate.use();
        glDrawArrays(GL_TRIANGLES, 0, 6);
        const Pixels got = read_colour();
        int lined = 0;
        for (int j = 0; j < SIDE; ++j) {
            for (int i = 0; i < SIDE; ++i) {
                const V3 at = c.region.at(i, j, 0);
                Rgba want = g.plate_color;
                const float minor = grid_cover(at, 1, 1, c.region.px());
                const float major = grid_cover(at, 10, 1.5F, c.region.px());
                for (std::size_t k = 0; k < 4 && c.shown > 0.5F; ++k) {
                    want[k] = mix(mix(want[k], g.grid_minor[k], minor), g.grid_major[k], major);
                }
                ASSERT_TRUE(near(got.at(i, j), bytes(want))) << "pixel " << i << ", " << j;
                lined += got.at(i, j) != got.at(0, 0) ? 1 : 0;
            }
        }
        EXPECT_EQ(lined > 0, c.shown > 0.5F);  // lines cross every region where the grid is shown
    }
}

}  // namespace
