#pragma once
// A small software renderer for preview pictures: placed meshes seen orthographically
// from a fixed three-quarter view (about 28° above the plate, from the side of +x and
// -y), flat-shaded per triangle, hidden surfaces removed with a depth buffer. It needs
// no GPU and runs on any thread.

#include <cstdint>
#include <span>
#include <utility>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_thumbnail/image.hpp"

namespace core_thumbnail::render {

// A mesh and its placement on the plate.
using PlacedMesh = std::pair<core_geometry::mesh::SharedMesh, core_geometry::transform::Transform>;

// The picture of a plate that sliced files cut their previews from.
inline constexpr std::uint32_t PLATE_PICTURE_SIZE = 512;
inline constexpr image::Rgb PLATE_BACKGROUND{26, 28, 32};
inline constexpr image::Rgb PLATE_MODEL_COLOUR{63, 140, 216};

// Draws the meshes, each under its placement, into a width × height picture on the
// background. The drawing is scaled to fill 88 % of the picture along its tighter
// axis and centred. Each triangle takes the model colour times its shade (0.28 to 1,
// the same on both sides of a face). Triangles naming a vertex past their mesh's
// positions, and null meshes, are skipped. With no vertex at all, or a zero size,
// the picture is the bare background.
[[nodiscard]] image::Thumbnail render(std::span<const PlacedMesh> meshes, std::uint32_t width,
                                      std::uint32_t height, image::Rgb background, image::Rgb model);

}  // namespace core_thumbnail::render
