#pragma once
// The settings window's Updates page: the daily release check switch, "Check now",
// and a found release with its notes, installed, skipped or restarted into. It reads
// the updater's stage and never starts a thread of its own.

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::updates {

// The page, drawn into the scrolled column the window gives it.
void page(Window& window);

}  // namespace quorvel_app::panels::settings::updates
