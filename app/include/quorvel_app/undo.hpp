#pragma once
// The document's undo history; the documents work adds its steps and baseline.

#include <cstdint>

namespace quorvel_app::undo {

struct History {
    // The profile generation of the slicing state last seen.
    std::uint64_t profile_generation = 0;
};

}  // namespace quorvel_app::undo
