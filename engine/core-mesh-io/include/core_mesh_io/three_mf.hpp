#pragma once
// The loader of 3MF packages: a ZIP archive of XML model parts. The package's build
// is flattened into one mesh in millimetres: every build item with every component
// it references, placed by its composed transform. Faces with 2D texture
// coordinates become a UV map over the package's own images.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "core_mesh_io/loader.hpp"

namespace core_mesh_io::three_mf {

// An archive entry that declares more uncompressed bytes than this is refused before
// anything is decompressed; exactly this many pass.
inline constexpr std::uint64_t MAX_DECLARED_PART_BYTES = std::uint64_t{1} << 31;

// What one read holds in memory shares this many bytes: the records parsed from the
// model parts (streamed through the parser, never held as text), then the flattened
// build (every placed vertex and triangle and the texture mapping of its faces),
// counted before it is built, then the texture images.
inline constexpr std::uint64_t HELD_PARTS_BUDGET = std::uint64_t{1} << 30;

// Components nest at most this deep below a build item.
inline constexpr int MAX_COMPONENT_DEPTH = 64;

// The build places at most this many objects, items and components counted with
// every repeat: a component tree that names objects more than once grows
// exponentially with its depth.
inline constexpr std::uint64_t MAX_PLACED_OBJECTS = std::uint64_t{1} << 20;

class ThreeMfLoader final : public loader::MeshLoader {
public:
    // "3mf".
    [[nodiscard]] std::span<const std::string_view> extensions() const override;

protected:
    // Reads the whole package from `reader`; the neighbour function is never called.
    // Fails with `Malformed` (format "3MF") for a broken archive or model, with
    // `Unimplemented` for boolean shapes and displacement meshes that the build
    // reaches, and with `Io` when the stream cannot go back to its start.
    [[nodiscard]] std::expected<loaded::Loaded, error::MeshIoError> read_model(
        const std::filesystem::path& path, loader::ReadSeek& reader, const loader::Neighbour& neighbour,
        std::optional<loader::Extent>& measured) const override;
};

// ThreeMfLoader::read with another budget for the parts held in memory, so that a
// test can reach the budget without a gibibyte of images. The failure's text still
// names the loader's own budget.
[[nodiscard]] std::expected<loaded::Loaded, error::MeshIoError> read_with_budget(const std::filesystem::path& path,
                                                                                 loader::ReadSeek& reader,
                                                                                 std::uint64_t held_parts_budget);

}  // namespace core_mesh_io::three_mf
