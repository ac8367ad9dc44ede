// The STL loader, binary and text, on arbitrary bytes.

#include <cstddef>
#include <cstdint>

#include "core_base/stream.hpp"
#include "core_mesh_io/stl.hpp"
#include "quorvel_fuzz/input.hpp"
#include "quorvel_fuzz/loaded.hpp"

// Wraps the whole input as one in-memory file and passes what loads to check_loaded; a refusal is
// an accepted outcome and returns 0 like a success.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first call, then reused for later inputs.
    static const core_mesh_io::stl::StlLoader loader;
    core_base::stream::MemoryReader reader(quorvel_fuzz::bytes(data, size));
    // Answers nullopt for every name, since the input carries no second file.
    const core_mesh_io::loader::Neighbour none = [](std::string_view) { return std::nullopt; };
    const auto loaded = loader.read("fuzz.stl", reader, none);
    if (loaded) quorvel_fuzz::check_loaded(*loaded);
    return 0;
}
