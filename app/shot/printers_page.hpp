#pragma once
// The printers page: the pop-up that lists the printers in view, each with its progress
// ring, drawn over the working window as the title bar's printer button will open it.
// The window test driver draws it with `--page printers`; a row clicked opens that
// printer's sheet (the network service's sheet key), as the button's pop-up will.
//
// UI thread, between Kit::begin_frame and Kit::end_frame.

#include "quorvel_app/network.hpp"

namespace shot::printers_page {

// Draws the pop-up at the top of the display, centred, over the window.
void show(quorvel_app::network::Network& network);

}  // namespace shot::printers_page
