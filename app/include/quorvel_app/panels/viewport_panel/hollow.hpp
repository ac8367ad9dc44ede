#pragma once
// The 3D ghosts of what a click in the Hollow or Drain tool would add to the model
// under the pointer: the drain hole it would drill, the blocker ball or the channel
// point. Plate painting draws them like the support ghost
// (`render::callback::Ghost`).
//
// The picks are the volume engine's (`core_volume::model::ModelHollow`): a ghost
// shows exactly what the click would store. Pure functions over the window's scene
// and tool settings; nothing here changes the scene. UI thread.

#include <optional>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/pick.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/render/vertex.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::panels::viewport_panel::hollow {

using core_geometry::math::Vec3;
using core_geometry::transform::Transform;

// The drain ghost's colour (the accent) and the marker balls' (premultiplied).
inline constexpr render::vertex::Packed DRAIN_COLOUR = render::vertex::pack(242, 118, 58, 255);
inline constexpr render::vertex::Packed MARKER_COLOUR = render::vertex::pack(106, 84, 168, 204);
// The radius of a channel point's ball, mm.
inline constexpr float CHANNEL_POINT_RADIUS_MM = 0.6F;

// The hole a click at `hit` on model `model` would drill: `ModelHollow::drain_at`
// with the model's own drain settings (else the drain tool's), deepened past the wall
// of the model's built cavity (`ModelHollow::pierce`), in the accent. None for a
// missing model, a model without mesh or hierarchy, or when no hole fits there.
[[nodiscard]] std::optional<render::callback::Ghost> drain_ghost(const Window& window, scene::ObjectId model,
                                                                 const pick::RayHit& hit);

// The blocker a click would add (`ModelHollow::blocker_at` with the hollow tool's
// blocker size), as `marker_ghost` at its point with its radius. None for a missing
// model or a placement that does not invert.
[[nodiscard]] std::optional<render::callback::Ghost> blocker_ghost(const Window& window, scene::ObjectId model,
                                                                   const pick::RayHit& hit);

// The channel point a click would add (`ModelHollow::channel_point_at`), as
// `marker_ghost` at it with radius 0.6 mm. None for a missing model or a placement
// that does not invert.
[[nodiscard]] std::optional<render::callback::Ghost> channel_point_ghost(const Window& window, scene::ObjectId model,
                                                                         const pick::RayHit& hit);

// A ball of `radius` about the model-space `centre` (`core_volume::model::ball`
// appended into an empty mesh), drawn under `placement` in the marker colour. None
// when the centre or radius is not finite or the radius not above 0 (such a ball has
// no surface to show), or when the mesh has no triangles.
[[nodiscard]] std::optional<render::callback::Ghost> marker_ghost(Vec3 centre, const Transform& placement,
                                                                  float radius);

// A mesh ghost of `mesh` under `placement` in `colour`; none for a mesh without
// triangles.
[[nodiscard]] std::optional<render::callback::Ghost> mesh_ghost(core_geometry::mesh::Mesh mesh,
                                                                const Transform& placement,
                                                                render::vertex::Packed colour);

}  // namespace quorvel_app::panels::viewport_panel::hollow
