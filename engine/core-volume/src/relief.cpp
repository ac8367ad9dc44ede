/*
 * Presses a height picture into the surface of a mesh and returns the result as a new mesh. The
 * two entry points, by UV map or by tiling, check their input and choose a displacement, a
 * function from a face and a point on it to a height. displaced() then picks a first voxel and
 * runs pressed(), again at coarser voxels while the memory budget refuses. There a distance field
 * is built, Rule shifts its values by the height at the closest surface point, and the surface is
 * extracted. Displacements refer to the mesh, map and pictures without owning them, so these must
 * outlive them.
 */
#include "core_volume/relief.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core_volume/build.hpp"
#include "core_volume/csg.hpp"
#include "core_volume/extract.hpp"
#include "measure.hpp"

namespace core_volume::relief {

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::uv::Heightmap;
using core_geometry::uv::UvMap;
using error::VolumeError;

constexpr float DEGREES = 0.017453292F;

bool usable_amplitude(float amplitude) { return std::isfinite(amplitude) && amplitude != 0.0F; }

// The corners of face `face` when it and its corners lie within the mesh.
std::optional<std::array<Vec3, 3>> corners(const Mesh& mesh, std::size_t face) {
    if (face >= mesh.triangles.size()) return std::nullopt;
    const auto& t = mesh.triangles[face];
    if (!measure::valid(mesh, t)) return std::nullopt;
    return std::array<Vec3, 3>{mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]};
}

float fourth_power(float a) {
    const float sq = a * a;
    return sq * sq;
}

}  // namespace

float Rule::operator()(sdf::Lattice p) const {
    const float b = field.value(p);
    // Values at the limit of the band go back unchanged, which spares the costly closest-point
    // search. An empty displacement leaves the whole field as it is.
    if (std::abs(b) >= field.far || !displacement) return b;
    const float v = field.voxel_mm;
    // Lattice point 0 lies at the model's origin, so index 10 at a voxel of 0.2 is 2 mm.
    const core_geometry::math::Vec3 q{static_cast<float>(p.x) * v, static_cast<float>(p.y) * v,
                                      static_cast<float>(p.z) * v};
    const auto nearest = bvh.closest(mesh, q);
    if (!nearest) return b;
    const std::optional<float> height = displacement(nearest->face, nearest->point);
    // A face without a height, such as an unmapped one, keeps its surface where it was.
    if (!height) return b;
    // Subtracting moves the zero level: a value of 0.3 with height 0.5 and amplitude 1 becomes
    // -0.2, so the surface has passed this point. A negative amplitude moves it the other way.
    return b - *height * amplitude_mm;
}

float spacing(const Mesh& mesh, const ReliefSettings& settings) { return spacing(surface_area(mesh), settings); }

float spacing(double area_mm2, const ReliefSettings& settings) {
    const float amplitude = settings.amplitude_mm;
    // A voxel of at most a third of the amplitude leaves about three across the relief: 0.6 mm
    // gives a ceiling of 0.2. With no usable amplitude the ceiling is the finest voxel, 0.05.
    const float a = usable_amplitude(amplitude) ? std::abs(amplitude) / 3.0F : 0.05F;
    return measure::first_voxel(area_mm2, settings.precision, a);
}

double surface_area(const Mesh& mesh) { return measure::surface_area(mesh); }

Displacement tiled(const Mesh& mesh, const Heightmap& picture, float tile_mm, float angle_deg) {
    const float angle = angle_deg * DEGREES;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return [&mesh, &picture, tile_mm, c, s](std::size_t face, Vec3 point) -> std::optional<float> {
        const auto k = corners(mesh, face);
        if (!k) return std::nullopt;
        const Vec3 normal = core_geometry::math::cross((*k)[1] - (*k)[0], (*k)[2] - (*k)[0]);
        const float length = core_geometry::math::length(normal);
        // A face without area has no direction to project along; the negated test also catches
        // NaN.
        if (!(std::isfinite(length) && length > 0.0F)) return std::nullopt;
        const Vec3 n = normal / length;
        // The fourth power lets the axis that the face looks along most dominate the blend. A
        // normal of (0.6, 0.8, 0) weighs 0.13 and 0.41, so x has about 24 percent and y 76.
        const float wx = fourth_power(std::abs(n.x));
        const float wy = fourth_power(std::abs(n.y));
        const float wz = fourth_power(std::abs(n.z));
        const float t = tile_mm;
        const float x = point.x;
        const float y = point.y;
        const float z = point.z;
        // Each sample drops one axis, turns the other two by the angle and divides by the tile, so
        // one tile length is a step of 1 in the picture: 30 mm along a 20 mm tile is 1.5.
        const float across_x = picture.sample((y * c - z * s) / t, (y * s + z * c) / t);
        const float across_y = picture.sample((x * c - z * s) / t, (z * c + x * s) / t);
        const float across_z = picture.sample((x * c - y * s) / t, (y * c + x * s) / t);
        // For a unit normal the weights sum to at least a third, so this division cannot meet
        // zero.
        return (across_x * wx + across_y * wy + across_z * wz) / (wx + wy + wz);
    };
}

Displacement textured(const Mesh& mesh, const UvMap& uv, std::span<const Heightmap> heightmaps) {
    return [&mesh, &uv, heightmaps](std::size_t face, Vec3 point) -> std::optional<float> {
        const auto at = uv.at(mesh, face, point);
        // The texture index is tested before use, since the map may name a picture that the list
        // does not hold.
        if (!at || at->first >= heightmaps.size()) return std::nullopt;
        return heightmaps[at->first].sample(at->second[0], at->second[1]);
    };
}

std::expected<Mesh, VolumeError> pressed(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
                                         const Displacement& displacement, const ReliefSettings& settings,
                                         float voxel_mm) {
    const float depth = std::abs(settings.amplitude_mm);
    build::FieldSettings field_settings;
    field_settings.budget_bytes = settings.budget_bytes;
    field_settings.voxel_mm = voxel_mm;
    // In voxels: the depth plus two to spare. A depth of 0.6 at a voxel of 0.2 gives 5, so the
    // shifted surface still lies inside the band.
    field_settings.band = depth / voxel_mm + 2.0F;
    field_settings.iso_mm = 0.0F;
    field_settings.sign_mode = build::SignMode::Auto;
    auto model = build::build(mesh, bvh, field_settings);
    if (!model) return std::unexpected(model.error());

    // About two lattice steps are left of the band once the depth is taken out.
    const float band = model->far - depth;
    const Rule rule{*model, mesh, bvh, displacement, settings.amplitude_mm};
    const sdf::Sdf relief = csg::assemble(*model, model->tiles.keys(), band, rule);
    return extract::extract(relief);
}

std::expected<Relief, VolumeError> displaced(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
                                             const ReliefSettings& settings, const Displacement& displacement) {
    if (mesh.positions.empty()) return std::unexpected(VolumeError::EmptyMesh{});
    // Zero is let through here, unlike in press() and press_tiled(); the mesh is then rebuilt
    // without any relief.
    if (!std::isfinite(settings.amplitude_mm)) return std::unexpected(VolumeError::BadAmplitude{settings.amplitude_mm});
    const float first = spacing(mesh, settings);
    auto surface = measure::coarsening(
        first, [&](float voxel) { return pressed(mesh, bvh, displacement, settings, voxel); });
    if (!surface) return std::unexpected(surface.error());
    const float voxel = surface->second;
    // The last value tells whether the budget forced a coarser voxel than the first one tried.
    return Relief{std::move(surface->first), voxel, voxel > first};
}

std::expected<Relief, VolumeError> press(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh, const UvMap& uv,
                                         std::span<const Heightmap> heightmaps, const ReliefSettings& settings) {
    if (mesh.positions.empty()) return std::unexpected(VolumeError::EmptyMesh{});
    if (!usable_amplitude(settings.amplitude_mm)) {
        return std::unexpected(VolumeError::BadAmplitude{settings.amplitude_mm});
    }
    const std::size_t faces = mesh.triangles.size();
    std::size_t mapped = 0;
    std::size_t largest = 0;
    for (const auto& entry : uv.faces) {
        // Single faces may lack an entry and stay flat. Refused are a map whose length differs
        // from the face count and one that maps no face at all.
        if (!entry) continue;
        ++mapped;
        largest = std::max(largest, entry->texture);
    }
    if (uv.faces.empty() || uv.faces.size() != faces || mapped == 0) {
        return std::unexpected(VolumeError::UnmappedMesh{faces, mapped});
    }
    // The highest index plus one is the number of pictures needed, so index 2 needs three. The
    // largest possible index is left as it is, because adding one would wrap to 0 and pass the
    // test.
    const std::size_t wanted = largest == std::numeric_limits<std::size_t>::max() ? largest : largest + 1;
    if (wanted > heightmaps.size()) return std::unexpected(VolumeError::MissingTexture{wanted, heightmaps.size()});
    return displaced(mesh, bvh, settings, textured(mesh, uv, heightmaps));
}

std::expected<Relief, VolumeError> press_tiled(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
                                               const ReliefSettings& settings, const Heightmap& picture,
                                               float tile_mm, float angle_deg) {
    if (mesh.positions.empty()) return std::unexpected(VolumeError::EmptyMesh{});
    if (!usable_amplitude(settings.amplitude_mm)) {
        return std::unexpected(VolumeError::BadAmplitude{settings.amplitude_mm});
    }
    // The tile is a divisor in tiled(), so zero, negative and non-finite sizes are refused before
    // any field is built.
    if (!(std::isfinite(tile_mm) && tile_mm > 0.0F)) return std::unexpected(VolumeError::BadTile{tile_mm});
    return displaced(mesh, bvh, settings, tiled(mesh, picture, tile_mm, angle_deg));
}

}  // namespace core_volume::relief
