#pragma once
// The orientation tool's state.

namespace quorvel_app::orient {

struct OrientTool {
    // The tool waits for a face to be picked on a model.
    bool picking = false;
};

}  // namespace quorvel_app::orient
