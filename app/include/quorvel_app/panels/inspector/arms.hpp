#pragma once
// The per-tool arms of the inspector: the body of each tool (its blocks, in their
// order) and the foot action of the tools whose foot is drawn by their own module.
// `inspector::body` and `inspector::action` dispatch on the current tool to these.
//
// UI thread only, inside the frame.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::inspector {

// ---- Bodies.
void select_body(Window& window);   // axes row, Move, Rotation, Scale, Place, Mirror; or Selection
void measure_body(Window& window);  // Settings, Measure
void cut_body(Window& window);      // Plane, Afterwards
void relief_body(Window& window);   // Image, Depth
void check_body(Window& window);    // Verdict, Issues, Peel, or the Checking blocks
void export_body(Window& window);   // the opened file, The file, Send to a printer
void print_body(Window& window);    // Layers, Exposure, By height, Edge smoothing, Waiting, Motion

// ---- Feet.
void cut_action(Window& window);     // "Cut" and "Split into its parts"
void relief_action(Window& window);  // "Press it in"
void export_action(Window& window);  // "Start the print", or the slice buttons

}  // namespace quorvel_app::panels::inspector
