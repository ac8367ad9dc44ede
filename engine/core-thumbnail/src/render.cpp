#include "core_thumbnail/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "core_geometry/math.hpp"

namespace core_thumbnail::render {

namespace {

using core_geometry::math::Vec3;
using image::Rgb;
using image::Thumbnail;

// Differences below 2^-23 count as none: an extent that small is not scaled to, a
// triangle with a doubled screen area that small is not drawn.
constexpr float TINY = 1.1920929e-7F;

// Screen right (u), screen up (v) and depth (d, smaller is nearer) of a world point.
Vec3 project(Vec3 p) {
    const float u = 0.70710677F * (p.x + p.y);
    const float v = 0.88345224F * p.z + 0.33129457F * (p.y - p.x);
    const float d = 0.62469506F * (p.y - p.x) - 0.4685213F * p.z;
    return {u, v, d};
}

// Towards the light, in (right, up, depth) order: from the upper left, in front.
constexpr Vec3 LIGHT{-0.25422817F, 0.46608496F, -0.84742719F};

std::uint8_t shaded_channel(float shade, std::uint8_t channel) {
    const float value = std::round(shade * static_cast<float>(channel));
    return static_cast<std::uint8_t>(std::clamp(value, 0.0F, 255.0F));
}

// Flat shading of a triangle from its normal in view space; both sides alike.
Rgb triangle_colour(Vec3 a, Vec3 b, Vec3 c, Rgb model) {
    const Vec3 n = core_geometry::math::cross(b - a, c - a);
    const float len = core_geometry::math::length(n);
    float shade = 0.28F;
    if (len != 0.0F && std::isfinite(len)) {
        const Vec3 unit = n / len;
        shade = std::fabs(core_geometry::math::dot(unit, LIGHT)) * 0.72F + 0.28F;
    }
    return {shaded_channel(shade, model.r), shaded_channel(shade, model.g), shaded_channel(shade, model.b)};
}

// Doubled signed area of (a, b, p): positive when p lies to the left of a → b.
float edge(float ax, float ay, float bx, float by, float px, float py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

struct ScreenPoint {
    float x;
    float y;
    float depth;
};

struct Target {
    Thumbnail& picture;
    std::vector<float>& depth;
};

// Draws one triangle into the picture where it is nearer than what is there.
void draw(const ScreenPoint& p0, const ScreenPoint& p1, const ScreenPoint& p2, Rgb colour, Target target) {
    const float width = static_cast<float>(target.picture.width);
    const float height = static_cast<float>(target.picture.height);
    // A triangle with a vertex that is not finite covers no pixel; leave it out
    // before any conversion to integers.
    for (const ScreenPoint* p : {&p0, &p1, &p2}) {
        if (!std::isfinite(p->x) || !std::isfinite(p->y)) {
            return;
        }
    }
    const float min_x = std::min({p0.x, p1.x, p2.x});
    const float max_x = std::max({p0.x, p1.x, p2.x});
    const float min_y = std::min({p0.y, p1.y, p2.y});
    const float max_y = std::max({p0.y, p1.y, p2.y});
    const float area = edge(p0.x, p0.y, p1.x, p1.y, p2.x, p2.y);
    if (!(std::fabs(area) >= TINY)) {
        return;
    }
    const float x0 = std::max(std::floor(min_x), 0.0F);
    const float x1 = std::min(std::ceil(max_x), width);
    const float y0 = std::max(std::floor(min_y), 0.0F);
    const float y1 = std::min(std::ceil(max_y), height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const auto k0 = static_cast<std::uint32_t>(x0);
    const auto k1 = static_cast<std::uint32_t>(x1);
    const auto j0 = static_cast<std::uint32_t>(y0);
    const auto j1 = static_cast<std::uint32_t>(y1);
    const std::size_t stride = target.picture.width;
    for (std::uint32_t j = j0; j < j1; ++j) {
        const float py = static_cast<float>(j) + 0.5F;
        for (std::uint32_t k = k0; k < k1; ++k) {
            const float px = static_cast<float>(k) + 0.5F;
            const float w0 = edge(p1.x, p1.y, p2.x, p2.y, px, py) / area;
            const float w1 = edge(p2.x, p2.y, p0.x, p0.y, px, py) / area;
            const float w2 = edge(p0.x, p0.y, p1.x, p1.y, px, py) / area;
            if (w0 < 0.0F || w1 < 0.0F || w2 < 0.0F) {
                continue;
            }
            const float depth = w0 * p0.depth + w1 * p1.depth + w2 * p2.depth;
            const std::size_t at = static_cast<std::size_t>(j) * stride + k;
            if (depth < target.depth[at]) {
                target.depth[at] = depth;
                target.picture.pixels[at] = colour;
            }
        }
    }
}

}  // namespace

Thumbnail render(std::span<const PlacedMesh> meshes, std::uint32_t width, std::uint32_t height, Rgb background,
                 Rgb model) {
    // Every mesh's vertices in view space, in mesh order.
    std::vector<std::vector<Vec3>> projected(meshes.size());
    bool any_vertex = false;
    float u_min = std::numeric_limits<float>::infinity();
    float u_max = -std::numeric_limits<float>::infinity();
    float v_min = std::numeric_limits<float>::infinity();
    float v_max = -std::numeric_limits<float>::infinity();
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        const auto& [mesh, placement] = meshes[m];
        if (!mesh) {
            continue;
        }
        const core_geometry::math::Mat4 matrix = placement.to_matrix();
        auto& points = projected[m];
        points.reserve(mesh->positions.size());
        for (const Vec3& position : mesh->positions) {
            const Vec3 view = project(core_geometry::math::transform_point(matrix, position));
            points.push_back(view);
            u_min = std::min(u_min, view.x);
            u_max = std::max(u_max, view.x);
            v_min = std::min(v_min, view.y);
            v_max = std::max(v_max, view.y);
            any_vertex = true;
        }
    }
    if (width == 0 || height == 0 || !any_vertex) {
        return Thumbnail::filled(width, height, background);
    }

    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    const float extent_u = u_max - u_min;
    const float extent_v = v_max - v_min;
    float scale = std::numeric_limits<float>::infinity();
    if (extent_u > TINY) {
        scale = std::min(scale, 0.88F * fw / extent_u);
    }
    if (extent_v > TINY) {
        scale = std::min(scale, 0.88F * fh / extent_v);
    }
    if (std::isinf(scale)) {
        scale = 1.0F;
    }
    const float u_mid = (u_min + u_max) / 2.0F;
    const float v_mid = (v_min + v_max) / 2.0F;
    const float half_w = fw / 2.0F;
    const float half_h = fh / 2.0F;
    const auto to_screen = [&](Vec3 view) {
        return ScreenPoint{(view.x - u_mid) * scale + half_w, half_h - (view.y - v_mid) * scale, view.z};
    };

    Thumbnail picture = Thumbnail::filled(width, height, background);
    std::vector<float> depth(picture.pixels.size(), std::numeric_limits<float>::infinity());
    const Target target{picture, depth};
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        const auto& mesh = meshes[m].first;
        if (!mesh) {
            continue;
        }
        const auto& points = projected[m];
        for (const auto& [i0, i1, i2] : mesh->triangles) {
            if (i0 >= points.size() || i1 >= points.size() || i2 >= points.size()) {
                continue;
            }
            const Vec3 a = points[i0];
            const Vec3 b = points[i1];
            const Vec3 c = points[i2];
            draw(to_screen(a), to_screen(b), to_screen(c), triangle_colour(a, b, c, model), target);
        }
    }
    return picture;
}

}  // namespace core_thumbnail::render
