#pragma once
// What every model loader promises of a model it returns, checked on each success:
// faces index positions of their own mesh, every position is finite and the model
// spans at most 100 m, and the texture mapping has one entry per face, each naming a
// delivered texture. A broken promise stops the run.

#include <cstdlib>

#include "core_mesh_io/loaded.hpp"
#include "core_mesh_io/loader.hpp"

namespace quorvel_fuzz {

inline void check_loaded(const core_mesh_io::loaded::Loaded& loaded) {
    const auto count = loaded.mesh.positions.size();
    for (const auto& face : loaded.mesh.triangles) {
        for (const auto index : face) {
            if (index >= count) std::abort();
        }
    }
    if (core_mesh_io::loader::coordinate_fault(loaded.mesh)) std::abort();
    if (loaded.mapping) {
        if (loaded.mapping->faces.size() != loaded.mesh.triangles.size()) std::abort();
        for (const auto& m : loaded.mapping->faces) {
            if (m && m->texture >= loaded.textures.size()) std::abort();
        }
    }
}

}  // namespace quorvel_fuzz
