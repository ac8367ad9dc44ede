#pragma once
// The transform gizmo drawn over the stage; the viewport work adds its members.

namespace quorvel_app::gizmo {

struct TransformGizmo {};

}  // namespace quorvel_app::gizmo
