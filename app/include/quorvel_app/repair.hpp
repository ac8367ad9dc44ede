#pragma once
// The document's running mesh repairs; the repair work adds its jobs here.

namespace quorvel_app::repair {

struct Repairs {};

}  // namespace quorvel_app::repair
