// Texture decoding (PNG, JPEG, BMP) into a height map, and the map's sampler.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core_mesh_io/loaded.hpp"
#include "quorvel_fuzz/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core_mesh_io::loaded::Texture texture{"fuzz.png", {data, data + size}};
    const auto map = texture.decode();
    if (!map) return 0;
    // The invariant that every height map keeps.
    if (map->width == 0 || map->height == 0 || map->values.size() != map->width * map->height) std::abort();
    for (const float v : map->values) {
        if (!(v >= 0.0F && v <= 1.0F)) std::abort();
    }
    // Samples at points taken from the input's first bytes (any float, NaN and
    // infinities included) stay within the levels.
    for (std::size_t at = 0; at + 8 <= size && at < 64; at += 8) {
        float u = 0;
        float v = 0;
        std::memcpy(&u, data + at, 4);
        std::memcpy(&v, data + at + 4, 4);
        const float s = map->sample(u, v);
        if (!(s >= 0.0F && s <= 1.0F)) std::abort();
    }
    return 0;
}
