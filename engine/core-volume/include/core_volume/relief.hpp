#pragma once
// Texture relief: a model's surface moved outward by a height given at each surface
// point (a grey picture's brightness times a depth), through its distance field. The
// model's field is built (`build::build`), lowered near the surface by the height at
// the nearest surface point (`Rule`, through `csg::assemble`) and its zero surface
// extracted (`extract::extract`); the result is a new closed mesh in the input
// mesh's coordinates that replaces the model's mesh.
//
// Three ways in: `press` with the model's own textures through its UV map,
// `press_tiled` with one picture tiled over any model from the three axis
// directions, and `displaced`, the general operation behind both, with any
// displacement function. `pressed` is one attempt at one lattice spacing.
//
// Pictures are `core_geometry::uv::Heightmap`s: grey values, 0 for black and 1 for
// white, as `core_mesh_io::loaded::Texture::decode` gives them.
//
// The mesh, its tree, the map and the pictures are only read. Work runs on the
// worker pool of the calling thread (build, assembly, extraction); the displacement
// is called from several workers at once. The result does not depend on the number
// of threads. A relief takes no cancel hook: once started it runs to its end. A
// failed relief returns one `VolumeError` and nothing else.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/uv.hpp"
#include "core_volume/error.hpp"
#include "core_volume/lattice.hpp"
#include "core_volume/sdf.hpp"

namespace core_volume::relief {

// The height (brightness, normally 0 to 1) at `point`, a point of face `face` (its
// position in the mesh's triangles); none leaves the point where it is. Called
// concurrently from worker threads: it must only read shared data.
using Displacement = std::function<std::optional<float>(std::size_t face, core_geometry::math::Vec3 point)>;

// What a caller asks of a relief; a plain record.
struct ReliefSettings {
    // Memory budget of the field build, in bytes; 0 means no limit.
    std::uint64_t budget_bytes = 0;
    // The depth in mm by which height 1 moves the surface outward; negative sinks it in.
    float amplitude_mm = 0.0F;
    // 0 to 1 (clamped where used): a finer lattice when larger.
    float precision = 0.0F;

    friend bool operator==(const ReliefSettings&, const ReliefSettings&) = default;
};

// The relief rule over the model's field `field` (built from `mesh`, with `bvh` the
// tree over the same mesh): at lattice point p, B = field.value(p); when |B| >=
// field.far (band edge or absent tile) the value is B, untouched and without any
// query; else the surface point nearest to p * voxel_mm is looked up and, when there
// is one and the displacement answers a height h there, the value is B - h *
// amplitude_mm, otherwise B (also when the
// displacement is empty). Its zero level lies h * amplitude_mm farther out along
// the direction to the nearest surface point; its result belongs in a band of
// field.far - |amplitude_mm|. Holds references only: everything it reads must
// outlive it. Safe to call from many threads at once.
struct Rule {
    const sdf::Sdf& field;
    const core_geometry::mesh::Mesh& mesh;
    const core_geometry::bvh::Bvh& bvh;
    const Displacement& displacement;
    float amplitude_mm = 0.0F;

    [[nodiscard]] float operator()(sdf::Lattice p) const;
};

// What a relief hands back.
struct Relief {
    // The new surface, in the input mesh's coordinates, wound outward.
    core_geometry::mesh::Mesh mesh;
    // The lattice spacing the surface was made with (the last one tried), mm.
    float voxel_mm = 0.0F;
    // True when the memory budget forced a coarser lattice than the first choice.
    bool coarsened = false;

    friend bool operator==(const Relief&, const Relief&) = default;
};

// The model's own textures pressed in: each point's height is the brightness of
// `heightmaps[texture]` at the UV the map gives there (`UvMap::at`, then
// `Heightmap::sample`); a point of a face without a coordinate stays. Checks, in
// this order: no positions: EmptyMesh; amplitude zero, infinite or not a number:
// BadAmplitude (before the map is looked at); a map that is empty, whose length is
// not the face count, or that maps no face: UnmappedMesh {face count, mapped
// entries}; a mapped entry naming a picture past `heightmaps`: MissingTexture
// {largest index named + 1 (saturating), heightmaps.size()}. Then `displaced`.
[[nodiscard]] std::expected<Relief, error::VolumeError> press(const core_geometry::mesh::Mesh& mesh,
                                                              const core_geometry::bvh::Bvh& bvh,
                                                              const core_geometry::uv::UvMap& uv,
                                                              std::span<const core_geometry::uv::Heightmap> heightmaps,
                                                              const ReliefSettings& settings);

// One picture tiled over any model (`tiled`), every `tile_mm` mm in both directions
// of each of the three axis planes, turned by `angle_deg` degrees. Checks, in this
// order: no positions: EmptyMesh; amplitude zero, infinite or not a number:
// BadAmplitude; `tile_mm` not finite or not above 0: BadTile. Then `displaced`.
[[nodiscard]] std::expected<Relief, error::VolumeError> press_tiled(const core_geometry::mesh::Mesh& mesh,
                                                                    const core_geometry::bvh::Bvh& bvh,
                                                                    const ReliefSettings& settings,
                                                                    const core_geometry::uv::Heightmap& picture,
                                                                    float tile_mm, float angle_deg);

// The general relief: `pressed` at the spacing `spacing` chooses; on TooFine again
// at that error's `fits_at_mm` * 1.05, at most three times (four attempts). Any other
// error, or TooFine on the fourth attempt, is returned as it came. The result
// carries the last spacing and `coarsened` = last spacing > first. An amplitude of 0
// re-extracts the model's own surface; an infinite or not-a-number amplitude is
// refused with BadAmplitude before any build (its band would have no end); no
// positions: EmptyMesh.
[[nodiscard]] std::expected<Relief, error::VolumeError> displaced(const core_geometry::mesh::Mesh& mesh,
                                                                  const core_geometry::bvh::Bvh& bvh,
                                                                  const ReliefSettings& settings,
                                                                  const Displacement& displacement);

// One attempt at spacing `voxel_mm`: the model's field (budget of the settings,
// band |amplitude| / voxel_mm + 2 voxels, iso 0, sign mode Auto, no cancel hook),
// lowered by `Rule` over its stored tiles into a band of far - |amplitude|, then
// the zero surface extracted. The build's errors pass through unchanged (TooFine
// among them); the assembly and the extraction do not fail.
[[nodiscard]] std::expected<core_geometry::mesh::Mesh, error::VolumeError> pressed(
    const core_geometry::mesh::Mesh& mesh, const core_geometry::bvh::Bvh& bvh, const Displacement& displacement,
    const ReliefSettings& settings, float voxel_mm);

// The first lattice spacing of a relief, mm: the smaller of 0.8 * 2^(-4 * precision
// clamped to 0 .. 1) and |amplitude| / 3 (0.05 in place of the latter for an
// amplitude that is zero, infinite or not a number; the latter alone when the former
// is not a number), then at least sqrt(surface area / 7,000,000) (0.05 in its place
// when the area is not a finite positive number), then clamped to 0.05 .. 0.8. The
// area sums half the edge cross product of every face whose corners are all within
// the positions. A 20 mm cube at depth 0.6 and precision 0.5 gets 0.2.
[[nodiscard]] float spacing(const core_geometry::mesh::Mesh& mesh, const ReliefSettings& settings);
// The same for a surface of `area_mm2` square mm, for callers that keep the area.
[[nodiscard]] float spacing(double area_mm2, const ReliefSettings& settings);
// The surface area `spacing` works from, square mm.
[[nodiscard]] double surface_area(const core_geometry::mesh::Mesh& mesh);

// The tiled displacement of `picture` over `mesh`: at a point of face f with unit
// normal n, the blend of three samples of the picture, one in each axis plane
// through the point, turned by `angle_deg` (c = cos, s = sin of angle_deg *
// 0.017453292) and divided by `tile_mm` (T):
//   across x: u = (y c - z s) / T, v = (y s + z c) / T, weight |n.x|^4;
//   across y: u = (x c - z s) / T, v = (z c + x s) / T, weight |n.y|^4;
//   across z: u = (x c - y s) / T, v = (y c + x s) / T, weight |n.z|^4;
// brightness = (sum of sample * weight) / (sum of weights). None for a face index
// past the faces, a corner past the positions or a face without area. Holds
// references to `mesh` and `picture`: both must outlive it. `tile_mm` is not
// checked here (`press_tiled` does).
[[nodiscard]] Displacement tiled(const core_geometry::mesh::Mesh& mesh, const core_geometry::uv::Heightmap& picture,
                                 float tile_mm, float angle_deg);

// The textured displacement of `press`: the UV of the point (`UvMap::at`), none
// without one or when its texture index is not below heightmaps.size(), else that
// picture's sample there. Holds references to all three arguments (the span's
// elements included): they must outlive it.
[[nodiscard]] Displacement textured(const core_geometry::mesh::Mesh& mesh, const core_geometry::uv::UvMap& uv,
                                    std::span<const core_geometry::uv::Heightmap> heightmaps);

}  // namespace core_volume::relief
