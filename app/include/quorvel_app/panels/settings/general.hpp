#pragma once
// The settings window's General page: the start page and zoom switches, the folder the
// Slice dialog opens in, and the profile folder shown and opened in the file manager.
// It edits the live preferences (`state::Machine::general`); the frame loop saves them.

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::general {

// The page's four cards, drawn into the scrolled column the window gives it.
void page(Window& window);

}  // namespace quorvel_app::panels::settings::general
