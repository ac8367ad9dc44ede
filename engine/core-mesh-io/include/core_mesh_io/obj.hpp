#pragma once
// The loader of Wavefront OBJ models with their MTL material files. Every object of
// the file lands in one merged mesh; the diffuse maps of the materials are delivered
// as undecoded textures, and textured faces get an entry in the UV map.

#include "core_mesh_io/loader.hpp"

#include <cstddef>
#include <string_view>

namespace core_mesh_io::obj {

class ObjLoader final : public loader::MeshLoader {
public:
    // "obj".
    [[nodiscard]] std::span<const std::string_view> extensions() const override;

protected:
    // Faces of four or more corners become fans around their first corner. The faces
    // come in parts, split at every "o" and "g" statement and wherever the material
    // changes; each part brings the positions its faces use, each once, in order of
    // first use. Material files (named by "mtllib", else "<stem>.mtl" beside the
    // model) and textures (the "map_Kd" name, else its last path piece) are fetched
    // through `neighbour`; missing or unreadable ones only leave faces untextured.
    // Only the OBJ text can fail the read: `Malformed` with format "OBJ" and a short
    // reason such as "face vertex index out of bounds".
    [[nodiscard]] std::expected<loaded::Loaded, error::MeshIoError> read_model(
        const std::filesystem::path& path, loader::ReadSeek& reader, const loader::Neighbour& neighbour,
        std::optional<loader::Extent>& measured) const override;
};

// ObjLoader::read on a text in memory, cut into blocks of about `block_bytes` (0: one
// pass) at line starts; for tests of the block reading.
[[nodiscard]] std::expected<loaded::Loaded, error::MeshIoError> read_obj_in_blocks(
    const std::filesystem::path& path, std::string_view text, const loader::Neighbour& neighbour,
    std::size_t block_bytes);

}  // namespace core_mesh_io::obj
