#pragma once
// The document's plates and the models placed on them.
//
// The scene is owned by the UI thread; meshes and hierarchies inside it are shared
// read-only with background jobs. Object ids are handed out by a counter that only
// ever grows, so an id is never used twice in a session.
//
// The operations on the scene (insert, bounds, selection, plates) are reached through
// the application's services table until the scene work fills them in.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_supports/model.hpp"
#include "core_supports/trapped.hpp"
#include "core_volume/model.hpp"
#include "printer_profiles/support.hpp"

namespace quorvel_app::scene {

using ObjectId = std::uint64_t;
using SharedBvh = std::shared_ptr<const core_geometry::bvh::Bvh>;

// What the importer learnt about a model's shape; filled by the import work.
struct ShapeFacts {
    friend bool operator==(const ShapeFacts&, const ShapeFacts&) = default;
};

// A model as an import job hands it over, before it is placed on a plate.
struct Imported {
    core_geometry::mesh::SharedMesh mesh;
    SharedBvh bvh;
    core_geometry::transform::Transform placement;
    ShapeFacts facts;
};

// One placed model.
struct SceneObject {
    ObjectId id = 0;
    std::size_t plate = 0;
    bool visible = true;
    std::string name;
    core_geometry::mesh::SharedMesh mesh;
    SharedBvh bvh;
    core_geometry::transform::Transform placement;
    core_supports::model::ModelSupports supports;
    core_volume::model::ModelHollow hollow;
    // The model's own support groups: the profile of each, by group id.
    std::map<std::uint16_t, printer_profiles::support::SupportProfile> groups;
    // The model's own raft, in place of the plate-wide one.
    std::optional<printer_profiles::support::Raft> raft;
    // How far the model was raised for its raft (mm).
    float raft_lift_mm = 0.0F;
    // The trapped-resin pockets last found in it.
    std::vector<core_supports::trapped::Trapped> pockets;
};

// Axis-aligned bounds in plate millimetres.
struct Bounds {
    core_geometry::math::Vec3 min;
    core_geometry::math::Vec3 max;
};

struct Scene {
    // The models of every plate, in the order they were added.
    std::vector<SceneObject> objects;
    // The plates' names; never empty.
    std::vector<std::string> plates{"Plate 1"};
    // The index of the plate shown.
    std::size_t shown = 0;
    // The selected models' ids, in the order they were selected.
    std::vector<ObjectId> selected;
    // Where a shift-click range selection starts.
    std::optional<ObjectId> anchor;
    // The model picked last.
    std::optional<ObjectId> last_picked;
    // The id the next inserted model gets; only ever grows.
    ObjectId next_id = 1;

    // The models of the shown plate.
    [[nodiscard]] std::size_t shown_count() const {
        std::size_t n = 0;
        for (const auto& o : objects) n += o.plate == shown ? 1 : 0;
        return n;
    }
};

}  // namespace quorvel_app::scene
