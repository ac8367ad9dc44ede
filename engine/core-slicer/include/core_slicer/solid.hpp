#pragma once
// What the pipeline slices: a base mesh plus meshes that stand on the plate several
// times at xy offsets. Built whole by its caller, then shared read-only.

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_slicer/error.hpp"
#include "core_slicer/sliced.hpp"

namespace core_slicer::solid {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using error::SliceError;
using sliced::Sliced;

// Anything that can be cut at a list of plane heights.
class Source {
public:
    virtual ~Source() = default;
    // One layer per given plane, in the given order.
    [[nodiscard]] virtual std::expected<Sliced, SliceError> slice_at(std::span<const float> planes) const = 0;
};

// One mesh standing on the plate `offsets.size() + 1` times: at its own place, then
// moved by each xy offset.
struct Repeated {
    Mesh mesh;
    std::vector<std::array<float, 2>> offsets;

    friend bool operator==(const Repeated&, const Repeated&) = default;
};

// An axis-aligned box, plate millimetres: the least and the greatest x, y and z.
struct Aabb {
    Vec3 min;
    Vec3 max;

    friend bool operator==(const Aabb&, const Aabb&) = default;
};

// The base mesh itself (borrowed) or a new mesh (owned).
class DistinctMesh {
public:
    [[nodiscard]] static DistinctMesh borrow(const Mesh& mesh) {
        DistinctMesh d;
        d.borrowed_ = &mesh;
        return d;
    }
    [[nodiscard]] static DistinctMesh own(Mesh mesh) {
        DistinctMesh d;
        d.owned_ = std::move(mesh);
        return d;
    }

    [[nodiscard]] const Mesh& get() const { return owned_ ? *owned_ : *borrowed_; }
    [[nodiscard]] bool owned() const { return owned_.has_value(); }

private:
    DistinctMesh() = default;

    const Mesh* borrowed_ = nullptr;
    std::optional<Mesh> owned_;
};

class Solid final : public Source {
public:
    Solid() = default;
    explicit Solid(Mesh base, std::vector<Repeated> copies = {}) : mesh(std::move(base)), repeated(std::move(copies)) {}

    Mesh mesh;
    std::vector<Repeated> repeated;

    // Slices the base mesh, then each repeated mesh once, and appends the repeated
    // mesh's contours untranslated and then moved by each offset. Contours are never
    // united. Passes on the error of the first mesh that fails.
    [[nodiscard]] std::expected<Sliced, SliceError> slice_at(std::span<const float> planes) const override;

    // One mesh with the z profile of the whole solid: the base mesh itself when nothing
    // is repeated, else a copy of it with each repeated mesh appended once, untranslated
    // (offsets move in xy only). It must not outlive this solid.
    [[nodiscard]] DistinctMesh distinct() const;

    // The box of everything the solid puts on the plate: every vertex of the base mesh
    // and, for each repeated mesh with vertices, that mesh's own box at its place and
    // once more moved by each xy offset (z unchanged). Vertices count whether or not a
    // triangle names them; a NaN coordinate is passed over. None when no mesh has a
    // vertex.
    [[nodiscard]] std::optional<Aabb> aabb() const;

    friend bool operator==(const Solid& a, const Solid& b) { return a.mesh == b.mesh && a.repeated == b.repeated; }
};

}  // namespace core_slicer::solid
