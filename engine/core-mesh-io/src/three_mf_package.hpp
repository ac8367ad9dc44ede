#pragma once
// What the 3MF loader uses of a package: the model parts with their resources and
// build, and where the other parts (attachments) lie in the archive. The model
// parts are streamed through the XML parser into these records; no part is held as
// text or as a tree.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core_geometry/math.hpp"
#include "zip_reader.hpp"

namespace core_mesh_io::three_mf::package {

// Twelve numbers m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32 in document order,
// already narrowed to 32-bit floats (the only use of them).
using Transform = std::array<float, 12>;

struct Triangle {
    std::array<std::uint32_t, 3> v{};
    // p1, p2, p3; entry i is present when bit i of `has_p` is set.
    std::array<std::uint32_t, 3> p{};
    // The triangle's property group id; 0 when absent.
    std::uint32_t pid = 0;
    std::uint8_t has_p = 0;

    [[nodiscard]] bool all_p() const { return has_p == 0b111; }
};

struct Component {
    std::uint32_t object = 0;
    std::optional<Transform> transform;
    // The production extension's model-part path.
    std::optional<std::string> path;
};

enum class Kind { None, Mesh, Components, BooleanShape, DisplacementMesh };

struct Object {
    std::uint32_t id = 0;
    // The object-level property group id; 0 when absent.
    std::uint32_t pid = 0;
    Kind kind = Kind::None;
    // Mesh: the vertices narrowed to 32-bit floats (they are read as 64-bit numbers
    // and used only narrowed), and the triangles.
    std::vector<core_geometry::math::Vec3> vertices;
    std::vector<Triangle> triangles;
    // Components.
    std::vector<Component> components;
};

struct Texture2d {
    std::uint32_t id = 0;
    // The image part's path inside the package.
    std::string path;
};

struct Texture2dGroup {
    std::uint32_t id = 0;
    std::uint32_t texture = 0;
    // (u, v) narrowed to 32-bit floats.
    std::vector<std::array<float, 2>> coords;
};

struct Item {
    std::uint32_t object = 0;
    std::optional<Transform> transform;
    std::optional<std::string> path;
};

struct ModelPart {
    // The part's path inside the package, "/" first: "/3D/3dmodel.model".
    std::string path;
    // Millimetres per unit of the model's unit attribute (1 when absent).
    float unit_scale = 1.0F;
    std::vector<Object> objects;
    std::vector<Texture2d> textures;
    std::vector<Texture2dGroup> groups;
    std::vector<Item> items;

    // The first resource with the id, or nullptr.
    [[nodiscard]] const Object* object(std::uint32_t id) const;
    [[nodiscard]] const Texture2d* texture(std::uint32_t id) const;
    [[nodiscard]] const Texture2dGroup* group(std::uint32_t id) const;

    // Fills the lookups above; called once the part is read.
    void index();

private:
    std::unordered_map<std::uint32_t, std::size_t> object_index_;
    std::unordered_map<std::uint32_t, std::size_t> texture_index_;
    std::unordered_map<std::uint32_t, std::size_t> group_index_;
};

struct Package {
    // The part that the package's start relationship names; its build is the model.
    ModelPart root;
    // The other model parts (content type of a 3D model), by path.
    std::unordered_map<std::string, ModelPart> others;
    // Every other file entry, by path ("/" and the entry name): its index in the
    // archive. Read only when a face needs it.
    std::unordered_map<std::string, std::size_t> attachments;
    // The bytes of the records parsed from the model parts.
    std::uint64_t held = 0;
};

// The part's path inside the package for an entry name: "/" and the name.
[[nodiscard]] std::string part_path(const std::string& entry_name);

// Reads the package's content types and relationships, then streams the root model
// part and every other model part (root first, then in directory order). Failures
// are texts: the archive's messages and this reader's own, among them "the package
// holds more than 1 GiB of parts" once the parsed records pass `budget` bytes.
[[nodiscard]] std::expected<Package, std::string> read_package(zip_reader::ZipArchive& zip, std::uint64_t budget);

}  // namespace core_mesh_io::three_mf::package
