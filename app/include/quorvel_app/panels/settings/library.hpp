#pragma once
// The machine library of the machines window: every printer of the catalogue (the
// compiled-in ones and the user's own) by brand and by model, a search over all of them
// at once and a custom printer. It creates nothing itself: `machines::shop` hands back
// what the user picked and the machines window turns the pick into a new machine.
//
// Between frames it keeps only the settings state's `Library` (the search text and the
// chosen brand). The rules that need no toolkit (the query, the brand counts, the rows
// of a mode and their texts) are plain functions; they hold pointers into the catalogue
// and copy no profile, so they are valid until the catalogue next changes.
//
// Letter case: the query, the brands' order and the search match go through
// `text::lower` (full Unicode lower case) and then compare bytes; brands themselves are
// kept and compared exactly as written, so "ACME" and "Acme" are two neighbouring tiles.
//
// Drawing runs on the UI thread at the current window's layout cursor, inside a toolkit
// frame, and records itself in the side tree: the search field is named "Search every
// machine", a brand tile by its manufacturer, a model row by the text it shows.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/settings.hpp"

namespace quorvel_app::panels::settings::machines::library {

using printer_profiles::catalogue::Catalogue;
using PrinterEntry = printer_profiles::catalogue::Entry<printer_profiles::printer::PrinterProfile>;

// ---- What the library answers.

// "Custom printer": a blank machine.
struct Custom {
    friend bool operator==(const Custom&, const Custom&) = default;
};
// A model row: the catalogue id of the printer (not its display name).
struct Listed {
    std::string printer;
    friend bool operator==(const Listed&, const Listed&) = default;
};
using Picked = std::variant<Custom, Listed>;

// One brand tile: a manufacturer exactly as the profiles write it and how many
// catalogue printers carry it.
struct BrandCount {
    std::string manufacturer;
    std::size_t count = 0;
    friend bool operator==(const BrandCount&, const BrandCount&) = default;
};

// ---- Geometry (points) and glyphs.

inline constexpr float TILE_HEIGHT = 52;
inline constexpr float TILE_ROUNDING = 8;
inline constexpr std::size_t TILES_PER_ROW = 3;
inline constexpr float ROW_GAP = 8;         // after every row of tiles
inline constexpr float SEARCH_HEIGHT = 32;  // the search field's least height
inline constexpr const char* ALL_BRANDS_GLYPH = "\uE058";
inline constexpr const char* CUSTOM_GLYPH = "\uE3D4";
inline constexpr const char* TILE_GLYPH = "\uE3DC";
inline constexpr const char* CHEVRON_GLYPH = "\uE13A";
inline constexpr std::string_view SEARCH_HINT = "Search every machine";
inline constexpr std::string_view NO_MATCH = "No machine of that name.";

// ---- Rules (no toolkit).

// The search text trimmed of white space at both ends, in lower case; empty means no
// search.
[[nodiscard]] std::string query_of(std::string_view search);

// The catalogue's printers whose display name ("{} {}" of manufacturer and name), in
// lower case, holds `query` (already trimmed and lower-cased) as a substring; every
// printer for an empty query. In the machine list's order: the user's entries before
// the compiled-in ones, then by manufacturer, then by name (both lower-cased, compared
// as bytes), equal keys in id order: the machine list's `sorted`.
[[nodiscard]] std::vector<const PrinterEntry*> matching(const Catalogue& catalogue, std::string_view query);

// The printers whose manufacturer equals `brand` exactly, in the machine list's order;
// none for a brand no printer carries any more.
[[nodiscard]] std::vector<const PrinterEntry*> of_brand(const Catalogue& catalogue, std::string_view brand);

// The brands of the catalogue with their counts: the printers walked in the machine
// list's order, grouped by exact manufacturer in the order first met, then sorted
// stably by the lower-cased manufacturer. The counts add up to the printers' number.
[[nodiscard]] std::vector<BrandCount> brand_counts(const Catalogue& catalogue);

// A tile's count line: "1 machine", else "{} machines".
[[nodiscard]] std::string count_text(std::size_t count);

// What a model row shows: the display name "{} {}" with brands shown, else the name.
[[nodiscard]] std::string row_text(const PrinterEntry& entry, bool show_brands);

// ---- Drawing.

// The header row: "All brands" (only while a brand is chosen; a press clears `brand`),
// the title ("Add a machine", or the brand), and "Custom printer" at the right end (a
// press sets `pick` to `Custom`).
void header(std::optional<std::string>& brand, std::optional<Picked>& pick);

// The search field bound to `search`: the available width by at least 32, the hint
// "Search every machine" while empty; recorded as a text field of that name.
void search_field(std::string& search);

// One row of the brand grid over the available width split into three equal columns:
// a tile for each of the (at most three) brands, the other columns left empty, then 8
// points of space. `chosen` becomes the manufacturer of a pressed tile.
void brands(std::span<const BrandCount> row, std::optional<std::string>& chosen);

// The framed model list: one 30-high row per entry, 1 point apart, showing
// `row_text(entry, show_brands)`. A pressed row answers `Listed` with its id.
[[nodiscard]] std::optional<Picked> models(std::span<const PrinterEntry* const> entries, bool show_brands);

}  // namespace quorvel_app::panels::settings::machines::library

namespace quorvel_app::panels::settings::machines {

// One frame of the library's scrolled content at the layout cursor: the header, the
// search field bound to `state.search`, then the search results (a non-blank search,
// whatever brand is chosen), the brand grid (no brand) or the chosen brand's models.
// A tile press shows the brand's models from the next frame. Answers the header's pick
// of this frame, else the model list's, else nothing. The catalogue is only read.
[[nodiscard]] std::optional<library::Picked> shop(quorvel_app::settings::Library& state,
                                                  const printer_profiles::catalogue::Catalogue& catalogue);

}  // namespace quorvel_app::panels::settings::machines
