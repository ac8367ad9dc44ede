#pragma once
// The page of the machine chosen in the machines window: the heading band with the
// machine's name and manufacturer and the three tabs "Resins", "Machine" and
// "Network"; the Machine tab (the printer form of `printer.hpp` in a scroll area, with
// the footer's "Export", "Remove this machine" and "Use this machine"); and the Network
// tab (the connection card in one form card, in a scroll area).
//
// The heading's tabs write the settings state's `page` while they are drawn; every other
// control only puts one `Action` into the window's slot (a control drawn later replaces
// an earlier one), which the machines window carries out after drawing. Both tabs run
// the printer autosave at the end of the page in frames in which no pointer button is
// held; the Machine tab skips it in the frame that puts a shipped profile back.
//
// UI thread, inside the machines window's frame. Nothing is kept between frames: the
// values live in the settings state's printer draft, the tab in `page`.

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/printer.hpp"
#include "quorvel_app/panels/settings/machines.hpp"
#include "quorvel_app/settings.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::machines {

using printer_profiles::printer::PrinterProfile;
using quorvel_app::settings::MachinePage;

// ---- Geometry (points).
inline constexpr float HEADING_HEIGHT = 64;   // the band above the page
inline constexpr float HEADING_INSET = 20;    // its row's inset left and right
inline constexpr float TITLE_SIZE = 18;       // name and manufacturer, semibold
inline constexpr float TAB_SIZE = 12.5F;
inline constexpr float TAB_HEIGHT = 36;
inline constexpr float TAB_GAP = 18;
inline constexpr float TAB_BAR = 2;           // the current tab's accent bar
inline constexpr float TAB_FOCUS_ROUNDING = 6;
inline constexpr float TAB_FOCUS_WIDTH = 1.5F;

// ---- Texts and glyphs.
inline constexpr std::string_view USE_MACHINE = "Use this machine";
inline constexpr std::string_view PRINTS_ON_THIS = "The plate prints on this";
inline constexpr const char* EXPORT_ICON = "\uEAF0";
inline constexpr const char* REMOVE_ICON = "\uE4A6";

// The tab's label: "Resins", "Machine", "Network".
[[nodiscard]] std::string_view tab_label(MachinePage page);

// The page's rectangle under the heading band and its 1-point line, in a content area
// `content` (window coordinates): from content top + 64 + 1 to its bottom, full width.
[[nodiscard]] ImRect page_area(const ImRect& content);

// The heading band `band` (window coordinates; the content area's full width, 64 high):
// in a row 20 in from either side, the working profile's name (semibold 18, main text)
// and manufacturer (semibold 18, the heading grey), and at the right end the tabs
// reading "Resins", "Machine", "Network", 18 apart, each as wide as its text (12.5) and
// 36 high, the current one in the main text with a 2-high accent bar along its bottom,
// a hovered one in the main text, the others grey, a focused one outlined in the accent;
// each recorded as a selectable label named by its label (selected when current). A
// click stores the tab in `page` at once. Then the 1-point divider along the band's
// bottom edge (at band bottom, inside the 65 points `page_area` leaves above the page).
void heading(const ImRect& band, const PrinterProfile& working, MachinePage& page);

// The Machine tab in `area` (window coordinates, see `page_area`): the printer form of
// the draft in a scroll area over a footer with "Export" (`Export` of the printer kind
// and the machine's id), "Remove this machine" (a dangerous action; `AskDelete` with the
// machine's question) and, at the footer's right end, `machine_actions`. The shipped
// offer is worked out afresh each frame; "Use the shipped profile" puts it back
// (`printer::put_back`) after the cards, with no autosave that frame; otherwise, with no
// pointer button held, `printer::autosave`. Without a printer draft an empty page and
// an empty footer.
void machine(Window& window, const ImRect& area, Slot& slot);

// The footer action of the Machine tab at the layout cursor: when `slicing_printer`
// equals `id`, the disabled inline button "The plate prints on this"; otherwise the
// primary inline button "Use this machine", whose click puts `UsePrinter` with a copy of
// `id` into `slot`, replacing what was there. Neither has an icon.
void machine_actions(const std::optional<std::string>& slicing_printer, std::string_view id, Slot& slot);

// The width `machine_actions` takes for the same arguments, for placing it at the right
// end of a row.
[[nodiscard]] float machine_actions_width(const std::optional<std::string>& slicing_printer, std::string_view id);

// The Network tab in `area` (window coordinates, see `page_area`): in a scroll area one
// form card titled "Network" holding the connection card over the draft's working
// profile, then, with no pointer button held, `printer::autosave`. Without a printer
// draft an empty page.
void network(Window& window, const ImRect& area);

}  // namespace quorvel_app::panels::settings::machines
