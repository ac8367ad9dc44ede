#pragma once
// The problem-report sheet: the user describes what went wrong, chooses which facts
// to add, reads the finished report, and hands it over: copies it, saves it as a
// Markdown file or opens the project's issue form with its fields filled in (the
// report goes on the clipboard too). Nothing is sent from here.
//
// The report is composed anew every frame from the form (`state::Machine::report`)
// and the facts gathered from the application state (report::compose); the sheet
// itself keeps nothing. Handing the report over never closes the sheet.
//
// UI thread, inside a frame. The clipboard goes through the toolkit (which the
// program routes to the system's), the browser through the environment's URL opener
// (https only), the save dialog through the environment's file dialogs; in frames
// drawn without an environment the buttons that need it do nothing.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core_base/error.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/report.hpp"

namespace quorvel_app::panels::report_sheet {

// The sheet's measures for a window of w by h points: the content width
// clamp(w − 96, 300, 520), the form's scroll area at most clamp(h − 206, 160, 420)
// tall, the report's preview at most max(0.45 × height, 120) tall.
struct Size {
    float width = 0;
    float height = 0;
    float preview = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
[[nodiscard]] Size size_for(float w, float h);

// The facts of the report from the application state: the status line's failure, the
// chosen printer and the effective resin with their ids, the format, the visible
// models of the shown plate (their count and the triangles and vertices of the mesh
// each stands with, the hollowed one when built), the tool settings' JSON (through
// the services; "{}" without them), and every printer address and host the program
// knows (saved printers, saved scan addresses, the connection forms' typed texts and
// the printer profile's network machines).
[[nodiscard]] report::Facts facts_of(Window& window);

// The frame's step for the sheet: while the report form's `open` is set, gathers the
// facts, draws the sheet (inner margin 18, sized from the window) and clears the flag
// on its close control or a close request.
// `topmost`: no sheet drawn after it is open this frame.
void step(Window& window, bool topmost);

// ---- The sheet's parts (inside the sheet's window).

// One labelled multi-line field on `text`: the label at 11 in `text_soft`, 4 points,
// a field of the full width and 56 high (font 12.5, `raised` behind), 10 points. The
// field is recorded as a text field named by the label. Escape leaves the field and
// keeps what was typed.
void asked(std::string_view label, std::string& text);

// The framed preview of the report: a box (`deep`, a 1-point `border` stroke, radius
// 6, margin 8) holding a scroll area at most `preview_height` tall with the report in
// the monospace family at 11 in `text_soft`, wrapped at the box's width; recorded as
// one label holding the report.
void shown(std::string_view report_text, float preview_height);

// The row of the three buttons and their actions: "Open an issue" (disabled when the
// form's issue address is empty or not https, with a hover text saying so), 6 more
// points, "Copy the report" and "Save it as a file"; a button that would pass the
// right edge (a sheet narrower than about 360) starts a row of its own below. The
// outcome goes to the status line.
void handed_over(Window& window, const std::string& report_text, const report::Facts& facts);

// ---- Saving.

// Writes `bytes` to `target` through a temporary file beside it, synced to disk and
// renamed over it (`core_pipeline::output::TempOutput`): on any failure the target is
// left as it was and the temporary file is removed. The error is the system's.
[[nodiscard]] std::expected<void, core_base::error::IoError> write_replacing(const std::filesystem::path& target,
                                                                           std::string_view bytes);

}  // namespace quorvel_app::panels::report_sheet
