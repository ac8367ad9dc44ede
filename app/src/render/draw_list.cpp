// The pieces of the frame's draw lists that do not depend on the toolkit: section
// solids, drain cuts and section caps.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core_geometry/math.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/render/grid.hpp"

namespace quorvel_app::render::callback {

namespace {

using core_geometry::math::Vec3;

// The most cuts one model contributes (the shader reads as many for the frame).
constexpr std::size_t MAX_CUTS = 64;
// The least distance a hole's mouth stands outside the surface (mm), so the cut
// always opens the surface however flat the spot.
constexpr float LEAST_LIFT_MM = 0.05F;
// How far a cap reaches past the plate and the models (mm).
constexpr float CAP_MARGIN_MM = 10.0F;

gpu::draws::Vec4 end(const core_geometry::math::Mat4& m, Vec3 p, float radius) {
    const Vec3 w = core_geometry::math::transform_point(m, p);
    return {w.x, w.y, w.z, radius};
}

}  // namespace

void Draws::solid(const core_geometry::mesh::SharedMesh& mesh, const core_geometry::transform::Transform& placement) {
    const auto faces = static_cast<std::uint32_t>(mesh ? mesh->triangles.size() : 0);
    sections.push_back(ModelDraw{
        .cavity = std::nullopt,
        .mesh = mesh,
        .instance = vertex::ModelInstance::make(placement, grid::SECTION_FILL, -1.0F),
        .faces = {0, faces},
    });
}

std::vector<DrainCut> cuts_of(std::span<const core_volume::drain::DrainHole> holes,
                              std::span<const core_volume::drain::Channel> channels,
                              const core_geometry::transform::Transform& placement) {
    const core_geometry::math::Mat4 m = placement.to_matrix();
    const float s = core_geometry::transform::smallest_scale(placement.linear());
    std::vector<DrainCut> out;
    for (const auto& hole : holes) {
        const float length = core_geometry::math::length(hole.axis);
        if (!(length > 0.0F) || !std::isfinite(length)) continue;
        const Vec3 a = hole.axis / length;
        const float r = hole.diameter_mm / 2.0F * s;
        out.push_back(DrainCut{
            .mouth = end(m, hole.at - a * std::max(hole.lift_mm, LEAST_LIFT_MM), r),
            .tip = end(m, hole.at + a * hole.depth_mm, hole.taper * r),
        });
    }
    for (const auto& channel : channels) {
        const float r = channel.diameter_mm / 2.0F * s;
        for (std::size_t i = 1; i < channel.points.size(); ++i) {
            out.push_back(DrainCut{.mouth = end(m, channel.points[i - 1], r), .tip = end(m, channel.points[i], -r)});
        }
    }
    if (out.size() > MAX_CUTS) out.resize(MAX_CUTS);
    return out;
}

std::vector<vertex::LineVertex> cap_quad(const scene::Scene& scene, float w, float d, float height) {
    float lx = -CAP_MARGIN_MM;
    float ly = -CAP_MARGIN_MM;
    float hx = w + CAP_MARGIN_MM;
    float hy = d + CAP_MARGIN_MM;
    if (const auto bounds = scene.world_bounds()) {
        // fmin and fmax pass over a NaN bound, which so counts as the plate's edge.
        lx = std::fmin(bounds->min.x, 0.0F) - CAP_MARGIN_MM;
        ly = std::fmin(bounds->min.y, 0.0F) - CAP_MARGIN_MM;
        hx = std::fmax(w, bounds->max.x) + CAP_MARGIN_MM;
        hy = std::fmax(d, bounds->max.y) + CAP_MARGIN_MM;
    }
    const auto colour = vertex::unpack(grid::SECTION_FILL);
    const auto at = [&](float x, float y) { return vertex::LineVertex{.position = {x, y, height}, .colour = colour}; };
    return {at(lx, ly), at(hx, ly), at(hx, hy), at(lx, ly), at(hx, hy), at(lx, hy)};
}

}  // namespace quorvel_app::render::callback
