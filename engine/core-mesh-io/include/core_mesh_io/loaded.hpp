#pragma once
// What a loader delivers: the model's mesh, its texture files and the per-face
// texture mappings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/uv.hpp"

namespace core_mesh_io::loaded {

// One texture file as the model names it, still encoded.
struct Texture {
    // OBJ: the name under which the neighbour function delivered the file;
    // 3MF: the part path inside the package.
    std::string name;
    std::vector<std::uint8_t> bytes;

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
