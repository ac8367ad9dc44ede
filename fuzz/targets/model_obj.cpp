// The OBJ loader on arbitrary text, with its neighbour files held in memory. The input
// is the OBJ text, then optionally (after a separator line "--8<--") the material
// library, then the texture image: every name ending in ".mtl" gets the library, any
// other name the image.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core_base/stream.hpp"
#include "core_mesh_io/obj.hpp"
#include "quorvel_fuzz/input.hpp"
#include "quorvel_fuzz/loaded.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const core_mesh_io::obj::ObjLoader loader;
    const auto parts = quorvel_fuzz::split(quorvel_fuzz::bytes(data, size), 3);
    const auto file = [&](std::size_t i) -> std::optional<std::vector<std::uint8_t>> {
        if (i >= parts.size()) return std::nullopt;
        return std::vector<std::uint8_t>(parts[i].begin(), parts[i].end());
    };
    const core_mesh_io::loader::Neighbour neighbour = [&](std::string_view name) {
        return file(name.ends_with(".mtl") ? 1 : 2);
    };
    core_base::stream::MemoryReader reader(parts[0]);
    const auto loaded = loader.read("fuzz.obj", reader, neighbour);
    if (loaded) quorvel_fuzz::check_loaded(*loaded);
    return 0;
}
