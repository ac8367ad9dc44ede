#pragma once
// The pointer as the stage saw it this frame, handed to the tool overlays. All fields
// are zero or absent while the stage reads no input (the shortcuts sheet or the find
// palette is open).

#include <array>
#include <optional>

namespace quorvel_app::panels::viewport_panel {

struct StagePointer {
    std::optional<std::array<float, 2>> position;  // latest pointer position, points
    std::array<float, 2> delta{0.0F, 0.0F};        // movement this frame, points
    float scroll = 0.0F;                           // vertical scroll this frame, points, up positive
    bool hovered = false;                          // over the stage and not under a window above it
    bool pressed = false;                          // a button was pressed this frame
    bool primary_down = false;
    bool other_down = false;                       // the secondary or the middle button
    bool shift = false;
};

}  // namespace quorvel_app::panels::viewport_panel
