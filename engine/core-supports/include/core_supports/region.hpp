#pragma once
// Face regions: the faces of a model's own mesh that the user painted (supports
// wanted there) or blocked (no support may touch them), as a bit set.
//
// Bit j of word w marks face 64 w + j. The word list grows as far as the highest
// face ever marked needs and never shrinks. `marked` is the stored count of marked
// faces: it is kept and written back as read, but nothing trusts it; every answer
// about which faces are marked comes from the words, and every change of a bit sets
// `marked` to the number of set bits.
//
// Painting (`flood`, `brush`) writes only faces of the mesh it is given: triangles
// that name a vertex past the mesh's positions are never written, and bits past the
// mesh's face count are left as they are. Both run on the calling thread, read their
// inputs only, and give the same region for the same inputs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/topology.hpp"
#include "core_geometry/transform.hpp"

namespace core_supports::region {

// What a flood did: `written` faces were set to the value asked for (whether or not
// they already held it), `changed` of them held the other value before.
struct Flooded {
    std::size_t written = 0;
    std::size_t changed = 0;

    friend bool operator==(const Flooded&, const Flooded&) = default;
};

struct Region {
    std::vector<std::uint64_t> words;
    std::uint64_t marked = 0;

    // Marks (`on`) or unmarks one face; true when its bit changed. Marking grows the
    // word list as far as the face needs; unmarking a face past the words changes
    // nothing.
    bool set(std::uint32_t face, bool on);
    // Whether a face is marked; a face past the words is not.
    [[nodiscard]] bool test(std::uint32_t face) const;
    // Whether any face is marked (from the words).
    [[nodiscard]] bool any() const;
    // The marked faces in ascending order.
    [[nodiscard]] std::vector<std::uint32_t> faces() const;
    // Unmarks every face, keeping the word count.
    void clear();

    // Sets every face to `value` that is reachable from face `seed` of `mesh` through
    // shared edges (`adjacency`, built over this mesh) while every face on the way has
    // a unit normal whose dot product with the seed face's unit normal is at least
    // cos(`angle_deg`), the seed face included. Each face is compared with the seed,
    // not with its neighbour, so a gently curving surface stops at the angle instead
    // of flooding whole. Faces without area (or with a non-finite normal) are neither
    // written nor crossed.
    //
    // Nothing is written when `seed` is not below the face count, names a vertex
    // past the positions, or has no area. An `angle_deg` of 180 or more floods every
    // reachable face with area; a NaN angle writes the seed face alone. Neighbour
    // entries past the face count are ignored. Time and memory follow the face count.
    Flooded flood(const core_geometry::mesh::Mesh& mesh, const core_geometry::topology::Adjacency& adjacency,
                  std::uint32_t seed, bool value, float angle_deg);

    // Sets to `value` every face of `mesh` whose placed triangle (its corners taken
    // through `placement` as `core_geometry::transform::transform_mesh` takes them)
    // comes within `radius_mm` world millimetres of `world` (the distance by
    // `core_geometry::closest::point_triangle`, at exactly the radius included).
    // True when any face's mark changed.
    //
    // `bvh` is the hierarchy over `mesh` in its own coordinates. It is asked for the
    // faces within the radius divided by the placement's smallest scale around the
    // model-space image of the point, a superset of the faces that can come within
    // the radius in the world; each candidate is then tested in world space. When
    // the placement cannot be inverted every face is tested. A negative or NaN radius
    // or a non-finite point marks nothing.
    bool brush(const core_geometry::mesh::Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
               const core_geometry::transform::Transform& placement, core_geometry::math::Vec3 world, bool value,
               float radius_mm);

    friend bool operator==(const Region&, const Region&) = default;
};

// Stored form: {"words": [...], "marked": n}, keys in that order, both required;
// the array form [words, marked] is read too; unknown keys skipped, a repeated key
// refused.
void write_json(core_base::json::Writer& writer, const Region& region);

// The blocked faces of a placed model: the region's words (bits past the mesh's face
// count are ignored), and the blocked faces taken through the placement into world
// space with a hierarchy over them, for the searches that must keep off them.
class Blocked {
public:
    // None when no face of the mesh is marked. Triangles that name a vertex outside
    // the mesh are left out of the world set.
    [[nodiscard]] static std::optional<Blocked> make(const core_geometry::mesh::Mesh& mesh, const Region& region,
                                                     const core_geometry::transform::Transform& placement);
    // The same in a shared handle, null when no face is blocked.
    [[nodiscard]] static std::shared_ptr<const Blocked> shared(const core_geometry::mesh::Mesh& mesh,
                                                               const Region& region,
                                                               const core_geometry::transform::Transform& placement);

    // Whether face `face` of the model's own mesh is blocked; a face past the words is not.
    [[nodiscard]] bool face(std::size_t face) const;
    [[nodiscard]] const std::vector<std::uint64_t>& words() const { return words_; }

    // The blocked faces in world space; `source()[i]` is the model face of triangle i.
    [[nodiscard]] const core_geometry::mesh::Mesh& world() const { return world_; }
    [[nodiscard]] const std::vector<std::uint32_t>& source() const { return source_; }
    [[nodiscard]] const core_geometry::bvh::Bvh& bvh() const { return bvh_; }

private:
    std::vector<std::uint64_t> words_;
    core_geometry::mesh::Mesh world_;
    std::vector<std::uint32_t> source_;
    core_geometry::bvh::Bvh bvh_;
};

}  // namespace core_supports::region

template <>
struct core_base::record::Read<core_supports::region::Region> {
    static Result<core_supports::region::Region> read(const Value& v, Ctx& ctx);
};
