#pragma once
// The hollow tool's state; the hollowing work adds its members.

namespace quorvel_app::hollow {

struct HollowTool {};

}  // namespace quorvel_app::hollow
