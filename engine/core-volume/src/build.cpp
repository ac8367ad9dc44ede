#include "core_volume/build.hpp"

namespace core_volume::build {

std::vector<sdf::TileKey> walls(const sdf::TileMap& tiles) {
    const auto keys = tiles.keys();
    return std::vector<sdf::TileKey>(keys.begin(), keys.end());
}

}  // namespace core_volume::build
