#pragma once
// The field build: a mesh becomes a sparse signed distance field (`sdf::Sdf`).
// For now only the step that hands the stored tiles to `sdf::gap_runs`.

#include <vector>

#include "core_volume/sdf.hpp"

namespace core_volume::build {

// The keys of `tiles`, each once, in the map's insertion order: the list of stored
// tiles that the inside runs are computed from (`sdf::gap_runs`). Empty for an empty
// map.
[[nodiscard]] std::vector<sdf::TileKey> walls(const sdf::TileMap& tiles);

}  // namespace core_volume::build
