#pragma once
// What a loader delivers: the model's mesh, its texture files and the per-face
// texture mappings.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/uv.hpp"
#include "core_mesh_io/error.hpp"

namespace core_mesh_io::loaded {

// The most memory a decoded texture image may take; larger images are refused from
// their declared dimensions before any pixel is decoded.
inline constexpr std::uint64_t MAX_DECODED_IMAGE_BYTES = std::uint64_t{512} * 1024 * 1024;

// One texture file as the model names it, still encoded.
struct Texture {
    // OBJ: the name under which the neighbour function delivered the file;
    // 3MF: the part path inside the package.
    std::string name;
    std::vector<std::uint8_t> bytes;

    // The image as grey levels g / 255, top row first. PNG, JPEG and BMP images are
    // recognised by their leading bytes; colour is reduced to luminance and alpha is
    // dropped. Fails with `UndecodableTexture` carrying `name` and the decoder's
    // message, "the image has no pixels" for an empty image, or the size for an image
    // that would take more than MAX_DECODED_IMAGE_BYTES.
    [[nodiscard]] std::expected<core_geometry::uv::Heightmap, error::MeshIoError> decode() const;

    friend bool operator==(const Texture&, const Texture&) = default;
};

struct Loaded {
    // In the file's units.
    core_geometry::mesh::Mesh mesh;
    // A mapping refers to a texture by its position here; a texture may be unused.
    std::vector<Texture> textures;
    // Absent when no face is textured; otherwise one entry per face of `mesh`.
    std::optional<core_geometry::uv::UvMap> mapping;

    friend bool operator==(const Loaded&, const Loaded&) = default;
};

}  // namespace core_mesh_io::loaded
