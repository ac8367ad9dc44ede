#pragma once
// The per-model records of a project manifest: one `ObjectState` for every model of
// the scene (its name, plate, placement, visibility, import summary, supports,
// hollowing and its own settings), with the support and hollow records it holds.
//
// Every record has one field description that reads it on both roads: from JSON
// text (`core_base::json::parse`, read with `Syntax::Json`: a repeated key is
// refused, the first faulty value in document order is reported, messages end with
// " at line L column C") and from a parsed document (`core_base::json::document`,
// read with `Syntax::Tree`: repeated keys already keep their last value, keys are
// visited sorted, messages carry no position). A record is read from an object
// (keys of other names skipped, except in `cavity_faces`) or from an array of its
// values in key order. Every float is read as a finite 32-bit float: a number
// beyond the f32 range is refused, so whatever is read can be written again.
//
// The writers append one JSON object to a `core_base::json::Writer` in its layout
// (compact or pretty at the current depth), keys in field order, in one pass. They
// check every float first and write nothing when one is not finite (JSON has no
// form for it, and a null could not be read back). Nothing here checks indices
// (plates, groups, faces, tree nodes) against anything. Pure functions of their
// arguments; safe on any number of threads at once.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_engine/project_settings.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/orient.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/validate.hpp"
#include "core_supports/column.hpp"
#include "core_supports/region.hpp"
#include "core_supports/tree.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/infill.hpp"
#include "printer_profiles/support.hpp"

namespace core_engine::project {

// What the import of a model found and repaired; carried through save and open
// unchanged. Written as {"vertices_merged", "faces_removed", "orientation",
// "diagnostics"}, all required.
struct Summary {
    std::uint64_t vertices_merged = 0;  // vertices welded into others
    std::uint64_t faces_removed = 0;    // collapsed or doubled faces dropped
    core_geometry::orient::Orientation orientation;
    core_geometry::validate::MeshDiagnostics diagnostics;

    friend bool operator==(const Summary&, const Summary&) = default;
};

// What the user did to a model's supports, in the model's own coordinates. Written
// as {"points", "painted", "blocked", "frozen", "grown", "raft_lift_mm"}; the last
// may be absent (0), every other key is required.
struct ObjectSupportState {
    std::vector<core_supports::column::SupportPoint> points;  // contacts to grow supports from
    core_supports::region::Region painted;                    // faces painted for supports
    core_supports::region::Region blocked;                    // faces supports must not touch
    std::vector<core_supports::tree::SupportTree> frozen;     // trees taken out of automatic growth
    std::vector<core_supports::tree::SupportTree> grown;      // trees of the last build, grown from `points`
    float raft_lift_mm = 0.0F;                                // the share of the lift that is the raft's

    friend bool operator==(const ObjectSupportState&, const ObjectSupportState&) = default;
};

// The hollowing settings a shell was made with. Written as {"thickness_mm", "mode",
// "precision", "infill"}; `infill` is null (or absent when read) for an empty cavity.
struct Cavity {
    float thickness_mm = 0.0F;
    HollowMode mode = HollowMode::Internal;
    float precision = 0.0F;
    std::optional<InfillSettings> infill;

    friend bool operator==(const Cavity&, const Cavity&) = default;
};

// Faces [start, end) of a shell mesh. Written as {"start", "end"}; read from that
// object (no other key allowed) or from [start, end].
struct FaceRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    friend bool operator==(const FaceRange&, const FaceRange&) = default;
};

// The hollow shell made for a model. Written as {"wall", "cavity_faces",
// "cavity_mm3", "voxel_mm", "coarsened", "scale", "stretched"}; `stretched` is left
// out when none (absent or null when read), every other key is required.
//
// The shape matrix is the placement's 3x3 matrix with its turn taken out
// (`Transform::unturned`) when the shell was made. `scale` always holds its
// diagonal; `stretched` holds the whole matrix, column by column, only when the
// diagonal alone does not carry it (`set_shape`).
struct BuiltCavity {
    Cavity wall;
    FaceRange cavity_faces;                        // the faces of the shell mesh that bound the cavity
    float cavity_mm3 = 0.0F;                       // volume of the cavity
    float voxel_mm = 0.0F;                         // the lattice edge the cavity was cut on
    bool coarsened = false;                        // cut on a coarser lattice than asked
    std::array<float, 3> scale{1.0F, 1.0F, 1.0F};  // diagonal of the shape matrix
    std::optional<std::array<float, 9>> stretched;  // the whole shape matrix, column by column

    friend bool operator==(const BuiltCavity&, const BuiltCavity&) = default;
};

// Fills `scale` and `stretched` of `built` from a shell's shape matrix: `scale`
// becomes the diagonal, always; `stretched` becomes the whole matrix (first column
// first) when one of the six elements off the diagonal is not zero (a negative zero
// counts as zero, NaN as not zero) or one of the three diagonal elements is NaN,
// and none otherwise. The one rule for the capture and for tests.
void set_shape(BuiltCavity& built, const core_geometry::math::Mat3& shape);

// The shape matrix a built cavity stands for: `stretched` when present, else the
// diagonal matrix of the absolute values of `scale`.
[[nodiscard]] core_geometry::math::Mat3 shape_matrix(const BuiltCavity& built);

// A model's hollowing edits. Written as {"blockers", "drains", "channels", "built"};
// `built` is written as null when the model has no shell (and reads as none when
// absent or null); the three lists are required.
struct ObjectHollowState {
    std::vector<core_volume::hollow::Blocker> blockers;
    std::vector<core_volume::drain::DrainHole> drains;
    std::vector<core_volume::drain::Channel> channels;
    std::optional<BuiltCavity> built;

    friend bool operator==(const ObjectHollowState&, const ObjectHollowState&) = default;
};

// One model of a project. Written as {"name", "plate", "transform", "visible",
// "summary", "supports", "hollow"} followed by "own_hollow", "own_drain",
// "own_supports" and "own_raft", each of these four only when present (a non-empty
// list for `own_supports`), never as null. When read, the first seven keys are
// required; the last four may be absent (and `own_hollow`, `own_drain`, `own_raft`
// null); the array form takes 7 to 11 elements.
struct ObjectState {
    std::string name;
    std::uint32_t plate = 0;  // index into the manifest's plate names, not checked
    core_geometry::transform::Transform transform;
    bool visible = true;
    Summary summary;
    ObjectSupportState supports;
    ObjectHollowState hollow;
    std::optional<HollowState> own_hollow;
    std::optional<DrainState> own_drain;
    std::vector<OwnSupportState> own_supports;  // later entries win for the same group
    std::optional<printer_profiles::support::Raft> own_raft;

    // The support profiles this object's supports are rebuilt with, one per support
    // group: a copy of `table` (the project's profiles in group order) in which each
    // of `own_supports`, in list order, replaces the entry of its group (a group at
    // or past the table's end is ignored; so of two entries for one group the later
    // wins). Every profile then carries one raft: `own_raft` when present, else
    // `raft` (the project's), else that of the first profile. An empty table stays
    // empty.
    [[nodiscard]] std::vector<printer_profiles::support::SupportProfile> support_table(
        std::span<const printer_profiles::support::SupportProfile> table,
        const std::optional<printer_profiles::support::Raft>& raft) const;

    friend bool operator==(const ObjectState&, const ObjectState&) = default;
};

// A record handed to a writer holds a float that is not finite. `path` names it
// from the record written, keys joined by '.' and list positions in brackets:
// "transform.translation[1]", "hollow.built.scale[2]", "supports.frozen[0].nodes[3].radius_mm".
class NotFinite final : public core_base::error::Error {
public:
    explicit NotFinite(std::string path) : path_(std::move(path)) {}

    [[nodiscard]] const std::string& path() const { return path_; }
    // The same value seen from an enclosing record: `outer` + "." + path
    // ("objects[2]" gives "objects[2].transform.translation[1]").
    [[nodiscard]] NotFinite within(std::string_view outer) const;

    // "transform.translation[1] is not a finite number".
    [[nodiscard]] std::string message() const override;
    // NotFinite { path: "transform.translation[1]" }
    [[nodiscard]] std::string debug() const override;

    friend bool operator==(const NotFinite& a, const NotFinite& b) { return a.path_ == b.path_; }

private:
    std::string path_;
};

// The first float of the record, in written order, that is not finite; none when
// every one is. The writers below run this first.
[[nodiscard]] std::optional<NotFinite> first_non_finite(const ObjectState& object);
[[nodiscard]] std::optional<NotFinite> first_non_finite(const ObjectSupportState& supports);
[[nodiscard]] std::optional<NotFinite> first_non_finite(const ObjectHollowState& hollow);

// Appends the record as one JSON object at the writer's position (a key's value, an
// array element or the whole document), or refuses it, writing nothing, when a float
// in it is not finite. Also a writer of the records nested in it.
[[nodiscard]] std::expected<void, NotFinite> write(core_base::json::Writer& writer, const ObjectState& object);
[[nodiscard]] std::expected<void, NotFinite> write(core_base::json::Writer& writer,
                                                   const ObjectSupportState& supports);
[[nodiscard]] std::expected<void, NotFinite> write(core_base::json::Writer& writer, const ObjectHollowState& hollow);
void write(core_base::json::Writer& writer, const Summary& summary);

}  // namespace core_engine::project

// The readers, usable for a whole document or nested in another record, on either
// road (the syntax of the `Ctx` chooses the messages). Type errors name
// "struct ObjectState", "struct Summary", "struct ObjectSupportState",
// "struct ObjectHollowState", "struct BuiltCavity", "struct Cavity" and
// "struct Range" (`cavity_faces`); `vertices_merged`, `faces_removed` and the face
// numbers of `cavity_faces` are named "usize", `scale` "an array of length 3" and
// `stretched` "an array of length 9".
template <>
struct core_base::record::Read<core_engine::project::Summary> {
    static Result<core_engine::project::Summary> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::ObjectSupportState> {
    static Result<core_engine::project::ObjectSupportState> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::Cavity> {
    static Result<core_engine::project::Cavity> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::FaceRange> {
    static Result<core_engine::project::FaceRange> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::BuiltCavity> {
    static Result<core_engine::project::BuiltCavity> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::ObjectHollowState> {
    static Result<core_engine::project::ObjectHollowState> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::ObjectState> {
    static Result<core_engine::project::ObjectState> read(const Value& v, Ctx& ctx);
};
