#pragma once
// The current tool's panels inside the inspector card: the one-line summary at the
// right of the card's head, the sections of its scrolling body and the action in its
// foot. The card itself (head row, divider, body-and-foot layout) is `cards::inspector`.
//
// UI thread only, inside the frame; nothing here keeps state between frames beyond
// the kit's per-widget memory.

#include <optional>
#include <string>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::inspector {

// The header's summary of a tool: its text and colour.
struct Summary {
    std::string text;
    ui::theme::Colour colour;
    friend bool operator==(const Summary&, const Summary&) = default;
};

// The summary of `tool` over the window's state; none when the tool has nothing to say.
[[nodiscard]] std::optional<Summary> summary(const Window& window, workspace::Tool tool);

// Draws the summary label (11.5 points) at the layout cursor; nothing when none.
void header(Window& window, workspace::Tool tool);

// The tool's sections (blocks), in their order.
void body(Window& window, workspace::Tool tool);

// Whether `tool` has a foot: Hollow, Drain, Cut, Relief, Supports, Paint and Export.
[[nodiscard]] bool has_foot(workspace::Tool tool);

// The foot's content: the tool's main button, secondary button and hint lines.
void action(Window& window, workspace::Tool tool);

// What "Fill painted areas" says after adding `added` supports.
[[nodiscard]] std::string fill_message(std::size_t added);

// The foot: nothing for a tool without one; else a frame with 12 points of margin on
// every side, filled (17, 20, 24) with its bottom corners rounded 7, running `action`
// with the full width and 6 points between items.
void foot(Window& window, workspace::Tool tool);

}  // namespace quorvel_app::panels::inspector
