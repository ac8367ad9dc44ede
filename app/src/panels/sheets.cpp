/*
 * Steps the app's sheets once a frame, telling at most one of them that it is topmost. The open
 * flags are read before any step runs, so a sheet that a step opens or closes affects that choice
 * only from the next frame.
 */
#include "quorvel_app/panels/sheets.hpp"

#include <array>
#include <cstddef>

#include "quorvel_app/panels/find.hpp"
#include "quorvel_app/panels/printer_sheets.hpp"
#include "quorvel_app/panels/report_sheet.hpp"
#include "quorvel_app/panels/settings_sheets.hpp"
#include "quorvel_app/panels/shortcuts_sheet.hpp"

namespace quorvel_app::panels::sheets {

void show(Window& window) {
    // Which sheets are open as the frame starts, in drawing order; the last open one
    // lies on top and alone closes on Escape.
    const auto& m = window.machine;
    const std::array<bool, 7> open{window.view.shortcuts_open,
                                   window.view.find_open,
                                   m.report.open,
                                   m.settings.machines_open,
                                   printer_sheets::requested(window),
                                   m.settings.settings_open,
                                   m.settings.settings_open && m.settings.deleting.has_value()};
    // Stays 7, which matches no step, when nothing is open.
    std::size_t top = open.size();
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (open[i]) top = i;
    }

    shortcuts_sheet::step(window, top == 0);
    find::step(window, top == 1);
    report_sheet::step(window, top == 2);
    if (window.services != nullptr) window.services->machines_window(window, top == 3);
    printer_sheets::pictures(window);
    printer_sheets::step(window, top == 4);
    // Index 6 has no step of its own: a pending deletion only keeps the settings window from
    // counting as topmost.
    settings_sheets::step(window, top == 5);
}

}  // namespace quorvel_app::panels::sheets
