#pragma once
// The document's plates and the models placed on them.
//
// The scene is owned by the UI thread; panels, tools and the frame loop change it in
// place, and the undo history keeps whole copies of it. A copy is cheap: meshes,
// hierarchies and texture mappings are shared by reference counting, everything else
// is copied. Background jobs never hold the scene: their task builders walk it
// through the three filters (`on_plate`, `printable`, `targets`, in that order) and
// copy out what each task needs.
//
// World coordinates are millimetres; the plate spans 0..width along X and 0..depth
// along Y, Z is up with the plate surface at Z = 0. Plates are numbered by index
// from 0. Operations given an id or a plate index that names nothing do nothing.
//
// Object ids are handed out by a counter that only grows; a scene put in place of
// the live one (undo, redo, a new or opened project) goes through `replace_with`,
// which keeps the larger counter, so an id is never used twice in a session.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/orient.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/uv.hpp"
#include "core_geometry/validate.hpp"
#include "core_supports/model.hpp"
#include "core_supports/trapped.hpp"
#include "core_volume/model.hpp"
#include "printer_profiles/settings.hpp"
#include "printer_profiles/support.hpp"

namespace quorvel_app::scene {

using ObjectId = std::uint64_t;
using SharedBvh = std::shared_ptr<const core_geometry::bvh::Bvh>;
using core_geometry::math::Vec3;

// Axis-aligned bounds in plate millimetres.
struct Bounds {
    Vec3 min;
    Vec3 max;

    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The texture mapping of one imported model: texture names, the per-face UV map and
// one grey height picture per texture (same order as the names). Built once by the
// import and never changed; dropped when the model's mesh is replaced.
struct Mapped {
    std::vector<std::string> textures;
    core_geometry::uv::UvMap uv;
    std::vector<std::shared_ptr<const core_geometry::uv::Heightmap>> heights;
};
using SharedMapped = std::shared_ptr<const Mapped>;

// What the import found and did.
struct ImportSummary {
    // The counts of the cleaned mesh.
    core_geometry::validate::MeshDiagnostics diagnostics;
    // Vertices welding merged.
    std::uint64_t vertices_merged = 0;
    // Faces dropped by welding (collapsed) plus faces dropped as duplicates.
    std::uint64_t faces_removed = 0;
    // What the outward orientation pass did.
    core_geometry::orient::Orientation orientation;

    // The defects still present, one line each, only for counts that are not zero:
    // "The surface is not closed: {} edges have nothing on the other side",
    // "{} faces with no area", "{} faces drawn twice over".
    [[nodiscard]] std::vector<std::string> defects() const;
    // What the import repaired, one line each, only for counts that are not zero:
    // "Repaired: {} collapsed or doubled faces removed", "Repaired: {} faces turned
    // the right way round", "Repaired: {} shells turned the right way out".
    [[nodiscard]] std::vector<std::string> repairs() const;

    friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

// A model ready for `Scene::insert`.
struct Imported {
    // The name shown in the scene list (the file name, extension kept).
    std::string name;
    core_geometry::mesh::SharedMesh mesh;
    SharedBvh bvh;
    core_geometry::transform::Transform placement;
    ImportSummary summary;
    // The centre of mass in model space; (0, 0, 0) when the mesh has none.
    Vec3 centre{0.0F, 0.0F, 0.0F};
    // The texture mapping; none for a plain mesh or when a texture failed to decode.
    SharedMapped mapped;

    // Builds the hierarchy (`Bvh::build`) and the centre of mass; no mapping.
    [[nodiscard]] static Imported make(std::string name, core_geometry::mesh::SharedMesh mesh,
                                       core_geometry::transform::Transform placement, ImportSummary summary);
};

// The derived facts of a mesh that replaces a model's mesh.
struct Shaped {
    core_geometry::mesh::SharedMesh mesh;
    SharedBvh bvh;
    core_geometry::validate::MeshDiagnostics diagnostics;
    Vec3 centre{0.0F, 0.0F, 0.0F};

    // `Bvh::build`, `center_of_mass` and `diagnose` of `mesh`.
    [[nodiscard]] static Shaped of(core_geometry::mesh::SharedMesh mesh);
};

// A model's overrides of the plate-wide tool settings; absent or empty means the
// plate-wide setting applies.
struct OwnSettings {
    std::optional<printer_profiles::settings::HollowState> hollow;
    std::optional<printer_profiles::settings::DrainState> drain;
    std::optional<printer_profiles::support::Raft> raft;
    // Own support profile per support group number.
    std::map<std::uint16_t, printer_profiles::support::SupportProfile> supports;
    // Own lift off the plate (mm); present only when positive.
    std::optional<float> lift_mm;

    friend bool operator==(const OwnSettings&, const OwnSettings&) = default;
};

// The last world bounds of a model, with the placement and mesh serial they were
// computed for. Copies copy the content under the source's lock.
class BoundsCache {
public:
    struct Entry {
        core_geometry::transform::Transform placement;
        std::uint64_t mesh = 0;  // the mesh's identity serial
        Bounds bounds;
    };

    BoundsCache() = default;
    BoundsCache(const BoundsCache& other);
    BoundsCache& operator=(const BoundsCache& other);

    // The stored bounds when they were computed for exactly this placement (ordered
    // equality: NaN never matches) and this mesh serial.
    [[nodiscard]] std::optional<Bounds> find(const core_geometry::transform::Transform& placement,
                                             std::uint64_t mesh) const;
    void store(Entry entry) const;
    [[nodiscard]] std::optional<Entry> content() const;

private:
    mutable std::mutex mutex_;
    mutable std::optional<Entry> entry_;
};

// One placed model.
struct SceneObject {
    ObjectId id = 0;
    std::string name;
    std::uint32_t plate = 0;
    // Shown and printed; hidden models are left out of every plate-wide operation.
    bool visible = true;
    core_geometry::mesh::SharedMesh mesh;
    SharedBvh bvh;
    // The centre of mass in model space; the pivot of `lay_face_down`.
    Vec3 centre{0.0F, 0.0F, 0.0F};
    core_geometry::transform::Transform transform;
    ImportSummary summary;
    // The support state; its `raft_lift_mm` is the model's raft lift (projects save
    // it from there): how far the model stands raised for its raft, 0 on the plate.
    core_supports::model::ModelSupports supports;
    core_volume::model::ModelHollow hollow;
    // The trapped-resin pockets last found for this model, in model coordinates.
    std::vector<core_supports::trapped::Trapped> pockets;
    OwnSettings own;
    SharedMapped mapped;
    BoundsCache bounds_cache;

    [[nodiscard]] float raft_lift_mm() const { return supports.raft_lift_mm; }
    void set_raft_lift_mm(float mm) { supports.raft_lift_mm = mm; }

    // The bounds of the mesh under the current placement; none for a mesh without
    // vertices. Cached by placement and mesh identity; the first pass after a change
    // reduces the vertices in parallel in the calling thread's arena. Any thread
    // holding a shared reference.
    [[nodiscard]] std::optional<Bounds> world_bounds() const;
    // A model-space face normal turned into a world-space unit normal (inverse
    // transpose of the placement's linear part); none when it cannot be normalised.
    [[nodiscard]] std::optional<Vec3> world_normal(Vec3 model_normal) const;
    // Turns the model so the world-space `normal` points straight down about its
    // centre of mass, then sets it on the plate (raft lift 0). False, nothing
    // changed, when the normal cannot be normalised.
    bool lay_face_down(Vec3 normal);
    // Moves the model in X and Y only, as little as possible, into the plate area.
    void slide_onto_plate(float width, float depth);
    // Replaces the mesh with `shaped`: hierarchy, centre and diagnostics from it;
    // supports, hollow, pockets and mapping emptied; raft lift 0.
    void reshape(const Shaped& shaped);
};

struct Scene {
    // Plate names, in plate order; never empty.
    std::vector<std::string> plates{"Plate 1"};
    // The shown plate's index; always below the plate count.
    std::uint32_t current = 0;
    // Every model of every plate, in the order added.
    std::vector<SceneObject> objects;
    // The selected models, in selection order.
    std::vector<ObjectId> selection;
    // Where a span selection starts; may name a model that has gone.
    std::optional<ObjectId> anchor;
    // The id the next added model gets; only grows.
    ObjectId next_id = 0;

    // The model with this id, if any.
    [[nodiscard]] SceneObject* find(ObjectId id);
    [[nodiscard]] const SceneObject* find(ObjectId id) const;

    // Adds the model to the shown plate as the only selection; its new id.
    ObjectId insert(Imported imported);
    void remove(ObjectId id);
    // Removes the selected models, empties the selection, clears the anchor; the
    // number of ids that were selected.
    std::size_t remove_selected();
    // A copy of the model moved by `offset`, on the same plate, as the only
    // selection; none when no model has that id.
    std::optional<ObjectId> duplicate(ObjectId id, Vec3 offset);
    // Copies of one model in a grid of columns x rows (the source at (0, 0)), fitted
    // to the plate; the new ids in creation order. Empty, nothing changed, when the
    // model is missing, has no bounds, or the grid would exceed `ARRAY_LIMIT` models.
    std::vector<ObjectId> array(ObjectId id, std::uint32_t columns, std::uint32_t rows, float gap, float width,
                                float depth);
    // Mirrors along axis 0, 1 or 2 keeping the bounds' centre; false when the model is
    // missing, has no bounds, or the axis is not 0..2.
    bool mirror(ObjectId id, int axis);
    // Appends "Plate {}" with the smallest free number, shows it, empties the
    // selection; its index.
    std::uint32_t add_plate();
    // Removes a plate and its models; refused with one plate left or out of range.
    void remove_plate(std::uint32_t plate);
    // Appends "{} copy" (or "{} copy {}") with copies of the plate's models, shows it,
    // empties the selection; its index.
    std::optional<std::uint32_t> duplicate_plate(std::uint32_t plate);
    void show_plate(std::uint32_t plate);
    bool select_here();
    void select_many(const std::vector<ObjectId>& ids);
    void select_span_to(ObjectId id);
    // The union of the world bounds of the visible models on the shown plate.
    [[nodiscard]] std::optional<Bounds> world_bounds() const;
    // "the selected model", "the {} selected models", "the one model on the plate" or
    // "all {} models on the plate".
    [[nodiscard]] std::string scope() const;

    // The three filters, applied in this order by every task builder.
    [[nodiscard]] bool on_plate(const SceneObject& object) const { return object.plate == current; }
    [[nodiscard]] static bool printable(const SceneObject& object) { return object.visible; }
    [[nodiscard]] bool targets(const SceneObject& object) const;
    // All three: a model a tool acts on.
    [[nodiscard]] bool is_target(const SceneObject& object) const {
        return on_plate(object) && printable(object) && targets(object);
    }

    // Puts `other` in place of this scene, keeping the larger id counter of the two.
    void replace_with(Scene other);
};

// The most models one `array` call may lay out (columns x rows).
inline constexpr std::uint64_t ARRAY_LIMIT = 10'000;

}  // namespace quorvel_app::scene
