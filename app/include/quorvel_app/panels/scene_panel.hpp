#pragma once
// The scene list's parts (plate strip, header row, model rows, action row) and the plate
// card's contents.

#include <string_view>
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::scene_panel {

// The plate strip at the top of the scene list, its request applied right after it.
void ui(state::Doc& doc);

// The 40-high header row, handed the readout and its colour. Draws nothing for now.
void header(std::string_view readout, ui::theme::Colour colour, const ui::theme::Palette& palette, state::Doc& doc,
            status::Status& status);

// The scrolling model rows. Draws nothing for now.
void rows(Window& window);

// The list's foot: a divider and the action buttons. Draws nothing for now.
void actions(Window& window);

// The plate card's readings, bound printer and Slice button. Draws nothing for now.
void this_plate(Window& window);

}  // namespace quorvel_app::panels::scene_panel
