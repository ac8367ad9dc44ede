#pragma once
// Hollowing: the records that say what kind of hollow to make and where material
// must stay solid.
//
// `HollowMode` is the record that hollow presets already read
// (`printer_profiles::settings`), named again here with its one reader. `Blocker` is
// read by `core_base::record::Read<Blocker>`: a table of "from", "to" and
// "radius_mm" in any order (every key required, other keys skipped, a key given twice
// refused) or the array of the three values in that order; 3-vectors are [x, y, z];
// every number must be a finite 32-bit float once converted. Reading never checks
// ranges.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>
#include <span>
#include <string>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/build.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/error.hpp"
#include "core_volume/infill.hpp"
#include "core_volume/sdf.hpp"
#include "core_volume/sign.hpp"
#include "core_volume/stored.hpp"
#include "printer_profiles/settings.hpp"

namespace core_volume::hollow {

using core_geometry::math::Vec3;

// Internal: the wall grows inward and the outside is untouched; External: the wall
// grows outward and the model's shape becomes the cavity of a mould. Stored as
// "internal", "external".
using HollowMode = printer_profiles::settings::HollowMode;

// A capsule that keeps material solid: every point within `radius_mm` of the segment
// from `from` to `to`. All in model space (the mesh's own coordinates), millimetres;
// equal ends make a ball. Compared field by field with float equality.
struct Blocker {
    Vec3 from;
    Vec3 to;
    float radius_mm = 0.0F;

    friend bool operator==(const Blocker&, const Blocker&) = default;
};

// The cavity field `field` minus the capsules (given in the field's own frame, mm):
// at every lattice point the largest of the field's value and, for each capsule,
// its radius minus the distance to its axis segment (capsule terms that are not a
// number are skipped), so the cavity gives up every capsule and their surfaces
// become walls inside it. The result keeps the field's spacing and band (`far`);
// it is evaluated over the field's stored tiles and every tile the capsules can
// change (those within radius + far of an axis segment whose values can come
// strictly inside the band). A capsule with equal ends is a ball; an empty list
// keeps the zero level and drops tiles that hold only band-edge values. Runs on
// the worker pool of the calling thread; raises no error.
[[nodiscard]] sdf::Sdf blocked(const sdf::Sdf& field, std::span<const Blocker> capsules);

// The mode's word as a JSON string ("internal"); the same in both layouts.
void write_json(core_base::json::Writer& writer, HollowMode mode);
[[nodiscard]] std::string to_json(HollowMode mode, core_base::json::Layout layout = core_base::json::Layout::Compact);

// {"from": [x, y, z], "to": [x, y, z], "radius_mm": number}, keys in that order. A NaN
// or infinite field is refused naming it ("the blocker's to is not a finite number"),
// and then nothing is written.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                const Blocker& blocker);
[[nodiscard]] std::expected<std::string, stored::WriteError> to_json(
    const Blocker& blocker, core_base::json::Layout layout = core_base::json::Layout::Compact);

// A list as a JSON array in list order ([] when empty); refused as a whole, before
// anything is written, at the first record that holds a non-finite number.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                std::span<const Blocker> blockers);

// ---- Hollowing ----
//
// A model becomes a shell of a chosen wall thickness: Internal leaves a cavity
// inside it (optionally filled with the infill lattice, with blockers kept solid),
// External builds a mould around it. `cavity_field` is the expensive step (place
// the model, keep its outer shells, choose a voxel that fits the memory budget,
// build the field of the offset surface); `carve` turns a cavity field into the
// hollowed mesh, so one field can be carved again with other blockers or infill.
// All geometry is computed in the placed frame (model coordinates mapped by the
// placement matrix), in mm; results come back in model coordinates.

// The hollowing request.
struct HollowParams {
    std::vector<Blocker> blockers;  // model coordinates
    std::uint64_t budget_bytes = 0;  // handed to the field build; 0 = no limit
    std::optional<infill::InfillSettings> infill;
    float thickness_mm = 0.0F;  // wall thickness, plate mm
    float precision = 0.0F;     // 0 = coarsest, 1 = finest
    HollowMode mode = HollowMode::Internal;
    sign::SignMode sign_mode = sign::SignMode::Auto;

    // Field by field with float equality, so a NaN never compares equal.
    friend bool operator==(const HollowParams&, const HollowParams&) = default;
};

// The field of the placed model's outer shells, zero on the surface offset by the
// wall thickness (inward for Internal, outward for External), negative inside it.
// Immutable once made; callers that keep it share it as
// std::shared_ptr<const CavityField>.
struct CavityField {
    sdf::Sdf field;
    core_geometry::math::Mat3 placement;  // the frame the field was built in
    float thickness_mm = 0.0F;
    float precision = 0.0F;
    std::uint64_t budget_bytes = 0;  // the request's, for the lattice's own bound
    float voxel_mm = 0.0F;           // the voxel the field was finally built with
    HollowMode mode = HollowMode::Internal;
    bool coarsened = false;  // the budget forced a coarser voxel than first chosen
};

// What carving gives.
struct Hollowed {
    core_geometry::mesh::Mesh mesh;  // model coordinates
    // The faces of `mesh` that form the cavity's surface: first, one past the last.
    std::pair<std::size_t, std::size_t> cavity_faces{0, 0};
    float cavity_mm3 = 0.0F;
    float voxel_mm = 0.0F;
    bool coarsened = false;
};

// A field built to the budget, with the voxel it took.
struct Budgeted {
    sdf::Sdf field;
    float voxel_mm = 0.0F;
    bool coarsened = false;
};

// The cavity field of `mesh` (with `bvh`, its tree) under `placement`. Errors:
// BadScale, EmptyMesh, BadThickness and those of the field build (TooFine only
// after three coarser retries).
[[nodiscard]] std::expected<CavityField, error::VolumeError> cavity_field(const core_geometry::mesh::Mesh& mesh,
                                                                          const core_geometry::bvh::Bvh& bvh,
                                                                          const HollowParams& params,
                                                                          const core_geometry::math::Mat3& placement,
                                                                          const build::Cancel& cancel);

// The voxel choice and the field build with its retries on TooFine (at most four
// builds, each retry at the refused build's fitting voxel * 1.05).
[[nodiscard]] std::expected<Budgeted, error::VolumeError> field_to_budget(const core_geometry::mesh::Mesh& mesh,
                                                                          const core_geometry::bvh::Bvh& bvh,
                                                                          const HollowParams& params,
                                                                          const build::Cancel& cancel);

// The hollowed mesh of `mesh` (model coordinates; the mesh `field` was made from):
// the placed model, the flipped cavity surface, the infill lattice, mapped back to
// model coordinates. External fields give the mould and ignore blockers and infill.
[[nodiscard]] std::expected<Hollowed, error::VolumeError> carve(const core_geometry::mesh::Mesh& mesh,
                                                                const CavityField& field,
                                                                std::span<const Blocker> blockers,
                                                                const std::optional<infill::InfillSettings>& infill,
                                                                const build::Cancel& cancel);

// The same, knowing the openings (model coordinates) that will be cut out of the
// hollowed model afterwards, such as the bodies of its drain holes: no lattice box is
// kept that one of them would cut, so none is left standing over a hole (see
// `infill::standing`). Under a placement other than the identity each radius grows
// by the placement's largest possible stretch, bounded by the square root of the
// sum of its squared entries.
[[nodiscard]] std::expected<Hollowed, error::VolumeError> carve(const core_geometry::mesh::Mesh& mesh,
                                                                const CavityField& field,
                                                                std::span<const Blocker> blockers,
                                                                const std::optional<infill::InfillSettings>& infill,
                                                                std::span<const infill::Opening> openings,
                                                                const build::Cancel& cancel);

// The mould of the placed outer shells `shells` (placed frame): the offset surface,
// then the shells turned inside out as its cavity. Fails only with Cancelled.
[[nodiscard]] std::expected<Hollowed, error::VolumeError> mould(const core_geometry::mesh::Mesh& shells,
                                                                const CavityField& field,
                                                                const build::Cancel& cancel);

// `mesh` under `placement`: none when the placement is exactly the identity (use
// the mesh itself), else a placed copy; BadScale when an entry is not finite or the
// determinant is not positive.
[[nodiscard]] std::expected<std::optional<core_geometry::mesh::Mesh>, error::VolumeError> placed(
    const core_geometry::mesh::Mesh& mesh, const core_geometry::math::Mat3& placement);

// A copy with every triangle (a, b, c) written (a, c, b).
[[nodiscard]] core_geometry::mesh::Mesh flipped(const core_geometry::mesh::Mesh& mesh);

// One blocker per segment of every channel of at least two points, of radius
// diameter / 2 + thickness, so the shell keeps a solid tube around the channel.
[[nodiscard]] std::vector<Blocker> sleeves(std::span<const drain::Channel> channels, float thickness_mm);

// The openings that hold the drilled bodies of `holes` (`drain::drill`): for each
// hole that can be drilled, the capsule round its axis from max(lift, 0.05 mm)
// outside `at` to depth_mm inside it, of the larger of its two end radii plus
// 0.001 mm. Holes that cannot be drilled give none.
[[nodiscard]] std::vector<infill::Opening> openings(std::span<const drain::DrainHole> holes);

}  // namespace core_volume::hollow

template <>
struct core_base::record::Read<core_volume::hollow::Blocker> {
    static Result<core_volume::hollow::Blocker> read(const Value& v, Ctx& ctx);
};
