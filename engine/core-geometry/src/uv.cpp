#include "core_geometry/uv.hpp"

#include <cmath>

namespace core_geometry::uv {

using math::cross;
using math::dot;
using math::Vec3;

std::optional<std::pair<std::size_t, Uv>> UvMap::at(const mesh::Mesh& mesh, std::size_t face, Vec3 point) const {
    if (face >= faces.size() || !faces[face] || face >= mesh.triangles.size()) return std::nullopt;
    const mesh::Triangle& t = mesh.triangles[face];
    const std::size_t count = mesh.positions.size();
    if (t[0] >= count || t[1] >= count || t[2] >= count) return std::nullopt;

    const Vec3 a = mesh.positions[t[0]];
    const Vec3 b = mesh.positions[t[1]];
    const Vec3 c = mesh.positions[t[2]];
    const Vec3 n = cross(b - a, c - a);
    const float nn = dot(n, n);
    // Single-precision epsilon: below it the face has no usable plane.
    constexpr float DEGENERATE = 1.1920929e-7F;
    if (nn <= DEGENERATE) return std::nullopt;

    // Signed areas of the sub-triangles opposite each corner, measured along n; the
    // projection onto n also projects a point off the plane onto it.
    const float wa = dot(n, cross(c - b, point - b)) / nn;
    const float wb = dot(n, cross(a - c, point - c)) / nn;
    const float wc = 1.0F - wa - wb;

    const Mapping& m = *faces[face];
    const Uv uv = {wa * m.uv[0][0] + wb * m.uv[1][0] + wc * m.uv[2][0],
                   wa * m.uv[0][1] + wb * m.uv[1][1] + wc * m.uv[2][1]};
    return std::pair{m.texture, uv};
}

UvMap UvMap::without(std::span<const std::uint32_t> removed) const {
    UvMap out;
    out.faces.reserve(faces.size());
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        while (cursor < removed.size() && removed[cursor] < i) ++cursor;
        if (cursor < removed.size() && removed[cursor] == i) continue;
        out.faces.push_back(faces[i]);
    }
    return out;
}

UvMap UvMap::flipping(std::span<const std::uint32_t> flipped) const {
    UvMap out = *this;
    for (const std::uint32_t face : flipped) {
        if (face >= out.faces.size() || !out.faces[face]) continue;
        auto& uv = out.faces[face]->uv;
        std::swap(uv[1], uv[2]);
    }
    return out;
}

float Heightmap::sample(float u, float v) const {
    if (width == 0 || height == 0 || values.size() / width < height) return 0.0F;

    // The fractional parts, v turned so that v = 1 is the top row.
    float fu = u - std::floor(u);
    const float flipped = 1.0F - v;
    float fv = flipped - std::floor(flipped);
    if (!std::isfinite(fu)) fu = 0.0F;
    if (!std::isfinite(fv)) fv = 0.0F;

    const float x = fu * static_cast<float>(width) - 0.5F;
    const float y = fv * static_cast<float>(height) - 0.5F;
    const auto x0 = static_cast<std::int64_t>(std::floor(x));
    const auto y0 = static_cast<std::int64_t>(std::floor(y));
    const float tx = x - static_cast<float>(x0);
    const float ty = y - static_cast<float>(y0);

    // x0 and y0 lie in [-1, size - 1] since fu and fv lie in [0, 1]; the non-negative
    // remainder still guards anything rounding might add.
    const auto wrap = [](std::int64_t i, std::size_t n) {
        const auto m = static_cast<std::int64_t>(n);
        const std::int64_t r = i % m;
        return static_cast<std::size_t>(r < 0 ? r + m : r);
    };
    const std::size_t c0 = wrap(x0, width);
    const std::size_t c1 = wrap(x0 + 1, width);
    const std::size_t r0 = wrap(y0, height);
    const std::size_t r1 = wrap(y0 + 1, height);
    const auto value = [&](std::size_t r, std::size_t c) { return values[r * width + c]; };

    const float top = (1.0F - tx) * value(r0, c0) + tx * value(r0, c1);
    const float bottom = (1.0F - tx) * value(r1, c0) + tx * value(r1, c1);
    return (1.0F - ty) * top + ty * bottom;
}

}  // namespace core_geometry::uv
