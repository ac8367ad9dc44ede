#pragma once
// The loader of STL files, binary and text. Every facet becomes one face with three
// positions of its own; merging coincident corners is left to the import's welding.

#include "core_mesh_io/loader.hpp"

namespace core_mesh_io::stl {

class StlLoader final : public loader::MeshLoader {
public:
    // "stl".
    [[nodiscard]] std::span<const std::string_view> extensions() const override;

    // Facet i becomes face (3i, 3i + 1, 3i + 2) over its three corners, copied
    // exactly and in corner order; normals and attribute words are dropped. No
    // textures, no mapping. Every failure is `Malformed` with format "STL". The
    // neighbour function is never called.
    [[nodiscard]] std::expected<loaded::Loaded, error::MeshIoError> read(
        const std::filesystem::path& path, loader::ReadSeek& reader, const loader::Neighbour& neighbour) const override;
};

}  // namespace core_mesh_io::stl
