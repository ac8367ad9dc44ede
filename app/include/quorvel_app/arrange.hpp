#pragma once
// Spreading the shown plate's models over the plate so that none overlap.
//
// `arrange_plate` runs on the UI thread, changes the scene in place and finishes at
// once. It only moves models in X and Y; their height, turn and size stay.

#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::arrange {

// The plate cell the footprints are drawn on, mm.
inline constexpr float CELL_MM = 1.0F;
// The distance kept free along the plate's edges, mm.
inline constexpr float MARGIN_MM = 2.0F;

// Packs every visible model of the shown plate (in scene order) onto the plate area
// 0..`width_mm` x 0..`depth_mm`, keeping `gap_mm` between them and `MARGIN_MM` to the
// edges (`core_plate::arrange::arrange` on 1 mm cells). A model's footprint covers its
// mesh under its placement and the meshes of its last support build, which are in
// plate coordinates already, so supports and raft take room like the model.
//
// Each placed model's translation moves by its shift in X and Y; models that found no
// room stay where they were. The status: "Arranged {} models" when every model found
// room, "Arranged the plate; 1 model found no room" or "Arranged the plate; {} models
// found no room" otherwise. With no visible model on the shown plate the message
// "Nothing visible on the plate to arrange" and nothing changes; when any model has no
// footprint (no triangles, bounds not finite, far too large) the failure "a model on
// the plate has no footprint to arrange" and nothing moves.
[[nodiscard]] status::Status arrange_plate(scene::Scene& scene, float width_mm, float depth_mm, float gap_mm);

}  // namespace quorvel_app::arrange
