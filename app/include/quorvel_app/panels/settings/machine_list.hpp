#pragma once
// The machines window's left column: the filter field, the user's own machines (the
// printer profiles of the profile folder) as 48-high rows, a text while there are
// none, and the footer that imports a machine from a file or opens the machine
// library. The column keeps nothing between frames but the filter text in the
// settings state; rows, marks and the selection are worked out afresh every frame.
// Its controls only put `Action`s into the window's slot.
//
// `sorted` is the one order of machines: the list, the library's search and the
// choice of the machine selected after a removal all use it. Filter and sort keys
// are in full Unicode lower case (`text::lower`), compared byte for byte after it.
//
// Drawing runs on the UI thread inside the machines window's frame; `sorted` and the
// other plain functions run anywhere.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/settings/machines.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::machines {

using PrinterEntry = printer_profiles::catalogue::Entry<printer_profiles::printer::PrinterProfile>;
using Entries = std::vector<std::reference_wrapper<const PrinterEntry>>;

// ---- Geometry (points) and texts.
inline constexpr float LIST_TOP = 12;         // space above the filter row
inline constexpr float FILTER_INSET = 12;     // the filter field's inset left and right
inline constexpr float FILTER_GAP = 8;        // between the filter row and the list
inline constexpr float LIST_FOOTER = 56;      // the footer's height under the list
inline constexpr float FOOTER_INSET = 12;     // the footer's contents, on every side
inline constexpr float MACHINE_ROW_HEIGHT = 48;
inline constexpr float ROW_TEXT_LEFT = 14;    // name and second line from the row's left
inline constexpr float NAME_SIZE = 12.5F;
inline constexpr float NAME_RISE = 8;         // the name's centre above the row's middle
inline constexpr float DETAIL_SIZE = 11;
inline constexpr float DETAIL_DROP = 9;       // the second line's centre below the middle
inline constexpr float MARK_SIZE = 13;
inline constexpr float MARK_FIRST = 16;       // the first mark ends this far from the right
inline constexpr float MARK_STEP = 22;        // each further one this much further left
inline constexpr float EMPTY_INDENT = 14;
inline constexpr float IMPORT_SIDE = 28;
inline constexpr float IMPORT_GLYPH = 16;

inline constexpr const char* FILTER_ICON = "\uE30C";
inline constexpr const char* IN_USE_ICON = "\uE182";
inline constexpr const char* NETWORK_ICON = "\uE4EA";
inline constexpr const char* IMPORT_ICON = "\uE010";
inline constexpr const char* ADD_ICON = "\uE3D4";

inline constexpr std::string_view FILTER_NAME = "Your machines";
inline constexpr std::string_view NO_MACHINE = "No machine yet. Add one from the library below.";
inline constexpr std::string_view NO_MATCH = "No machine of that name.";
inline constexpr std::string_view IMPORT_HOVER = "Import a machine from a file";
inline constexpr std::string_view ADD_LABEL = "Add a machine";

// ---- Order and filter.

// Every printer of the catalogue, compiled-in ones included, that the filter keeps,
// in list order. The filter is trimmed of white space and lower-cased; empty, it keeps
// everything, else an entry is kept when the lower-cased "{manufacturer} {name}"
// holds it. Order: the user's entries before compiled-in ones, then lower-cased
// manufacturer, then lower-cased name (byte strings); equal keys keep the catalogue's
// ascending id order. The references point into `catalogue`.
[[nodiscard]] Entries sorted(const printer_profiles::catalogue::Catalogue& catalogue, std::string_view filter);

// The rows of the list: `sorted` with the compiled-in entries left out.
[[nodiscard]] Entries own_machines(const printer_profiles::catalogue::Catalogue& catalogue, std::string_view filter);

// The empty list's text: `NO_MACHINE` while the trimmed filter is empty, else
// `NO_MATCH`.
[[nodiscard]] std::string_view empty_text(std::string_view filter);

// "{manufacturer} {name}".
[[nodiscard]] std::string display_name(const printer_profiles::printer::PrinterProfile& printer);

// A row's second line: "{manufacturer}, .{extension}" with the extension of the
// sliced-file kind the output format writes ("ctb", "goo", "pwmx").
[[nodiscard]] std::string second_line(const printer_profiles::printer::PrinterProfile& printer);

// One mark at the right end of a row: its glyph, colour and the distance from the
// row's right edge to the mark's right end.
struct Mark {
    std::string_view glyph;
    ui::theme::Colour colour;
    float right = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
};
// The marks shown, right to left: U+E182 in the light accent while the machine is the
// one the plate prints on, then U+E4EA in green while it is networked; the first ends
// 16 from the right edge, the next 22 further left. A mark not shown takes no place.
struct Marks {
    std::array<Mark, 2> shown{};
    std::size_t count = 0;
    friend bool operator==(const Marks&, const Marks&) = default;
};
[[nodiscard]] Marks marks(bool in_use, bool networked);

// Whether a profile is networked: its connection is SDCP or PrusaLink.
[[nodiscard]] bool networked(const printer_profiles::printer::PrinterProfile& printer);

// ---- Drawing.

// The filter row and the rows' scroll area in the list column `column` (window
// coordinates): 12 of space, the filter field over `filter` (12 in from either side,
// hint "{U+E30C}  Your machines", recorded as the text field "Your machines"), 8 of
// space, then the scroll area down to 56 above the column's bottom, holding one row
// per machine of `own_machines` or the empty text. A row is a button named
// "{manufacturer} {name}", selected while its id is `selected` and the library is
// closed; a click puts `Select` with its printer node into `slot`. `slicing` is the id
// of the printer the plate prints on.
void machine_list(const ImRect& column, const printer_profiles::catalogue::Catalogue& catalogue, std::string& filter,
                  bool library_open, std::optional<std::string_view> selected, std::optional<std::string_view> slicing,
                  Slot& slot);

// The empty list's text in a wrapping row indented 14, in the descriptive style.
void empty_list(std::string_view message);

// The footer at the layout cursor, left to right: the import square (28, icon U+E010,
// hover "Import a machine from a file": `Import` of printers) and the filled
// "Add a machine" (U+E3D4) over the rest of the width, 32 high: `OpenLibrary`.
void add_machine(Slot& slot);

// Makes machine `printer` the one the plate prints on (`profiles::apply_printer` with
// a copy of its profile): nothing when it already is, and nothing (nor any report)
// when the catalogue has no such printer.
void use_printer(Window& window, std::string_view printer);

// The window's services, or an empty table when it has none (kit-only frames).
[[nodiscard]] const app::Services& services_of(const Window& window);

}  // namespace quorvel_app::panels::settings::machines
