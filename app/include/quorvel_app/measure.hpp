#pragma once
// The measuring tool's state.

namespace quorvel_app::measure {

struct Measure {
    // The tool holds a picked point or plane.
    bool picked = false;

    [[nodiscard]] bool has_pick() const { return picked; }
};

}  // namespace quorvel_app::measure
