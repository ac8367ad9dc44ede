#pragma once
// The start page: what the central area shows until something is opened in the run.
// One centred column: the heading "Start a plate", the lead line, a failure of the
// status line, the action row (the drop zone that opens a file dialog and the switch
// card between the two shelves), then the shown shelf: the files opened lately with
// their pictures, or the four built-in test prints.
//
// The rules that need no toolkit (column widths, the tiles' texts, the switch's
// texts, the checks of a stored picture) are plain functions; the drawing runs on the
// UI thread inside the frame's scroll area. The page keeps nothing between frames but
// the kit's temporary memory: the chosen shelf and the two picture caches, empty at
// the start of each run and never cleared during it. Everything it opens goes through
// `app::open_by_what_it_is`.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/recent.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::start {

namespace button = ui::widgets::button;

// ---- Geometry.

inline constexpr float MAX_WIDTH = 980;     // the column's widest
inline constexpr float SIDE_MARGIN = 64;    // taken from the scroll area's width
inline constexpr float TOP = 40;            // the column's distance from the top
inline constexpr float GAP = 16;            // between columns, tiles and stacked cards
inline constexpr float COLUMN_MIN = 160;    // the narrowest column
inline constexpr float CARD_HEIGHT = 112;   // drop zone and switch card
inline constexpr std::size_t MOST_COLUMNS = 4;

// The column's width for an available width: A − 64 within 0..980.
[[nodiscard]] float page_width(float available);
// The columns that fit: ⌊(W + 16) / 176⌋ (0 below 160).
[[nodiscard]] std::size_t columns(float width);

// The action row: stacked at full width on one column, else side by side with the
// switch as wide as one tile column (so it lines up with the last one).
struct ActionRow {
    bool stacked = false;
    float drop_zone = 0;  // its width
    float switch_card = 0;
};
[[nodiscard]] ActionRow action_row(float width);

// The tile grid: 1 to 4 columns, the tile size (a 3:2 picture box 8 inside the card,
// 52 below it for the texts).
struct Grid {
    std::size_t columns = 1;
    float tile_width = 0;
    float tile_height = 0;
};
[[nodiscard]] Grid grid_of(float width);

// ---- Shelves and texts.

enum class Shelf : std::uint8_t { Recent, TestPrints };

// What the switch card advertises: the other shelf's glyph, name and count.
struct SwitchText {
    std::string_view glyph;
    std::string_view name;
    std::string count;
};
// While `shown` is on view: "Test prints" with "4 models", or "Recent" with "1 file" or
// "{} files" for `recent_files`.
[[nodiscard]] SwitchText switch_text(Shelf shown, std::size_t recent_files);

// What one tile shows, built fresh each frame.
struct Tile {
    std::optional<network::Texture> picture;
    std::string name;
    std::string caption;
    std::string badge;
};

// A recent file's tile name: the last component without its last extension (a
// leading dot starts none), invalid UTF-8 replaced; `RecentFile::name` when there is
// no such stem.
[[nodiscard]] std::string recent_name(const recent::RecentFile& file);
// Its badge: "Project" for exactly "quorvel", else the extension in upper case; empty
// without an extension or when it is not valid UTF-8.
[[nodiscard]] std::string recent_badge(const std::filesystem::path& path);
// The whole tile for a file opened at `opened_at_s`, seen at `now_s` (Unix seconds),
// without its picture.
[[nodiscard]] Tile recent_tile(const recent::RecentFile& file, std::uint64_t now_s);

// ---- Recent pictures.

// The most pixels a stored picture may have along either side.
inline constexpr std::uint32_t PICTURE_LIMIT = 4096;

// Reads a whole file; none on any failure.
using Reader = std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path&)>;
// Turns pixels into a texture named `name`; none when it cannot.
using Uploader = std::function<std::optional<network::Texture>(const std::string& name, const network::Pixels&)>;

// The whole file, or none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);
// A stored picture as opaque pixels: its header checked first (a PNG of at most
// 4096 × 4096), then decoded to 8-bit RGB (given with alpha 255 for the upload); none
// on any failure.
[[nodiscard]] std::optional<network::Pixels> decode_picture(std::span<const std::uint8_t> bytes);
// The recent file's picture for this run, kept in the kit's memory under the path:
// looked up once (the picture file beside the profile folder read with `read`,
// decoded, uploaded as "recent {path}"), the outcome kept either way and never looked
// up again. None without a profile folder. Needs a kit.
[[nodiscard]] std::optional<network::Texture> recent_picture(const std::filesystem::path& file,
                                                             const std::optional<std::filesystem::path>& profile_dir,
                                                             const Reader& read, const Uploader& upload);

// ---- Drawing (UI thread, inside a kit frame).

// The page body; performs what was clicked.
void ui(Window& window);
// The shown shelf (recent files when none is stored).
[[nodiscard]] Shelf shelf();
// Shows `shown` from the next frame on, as a click on the switch card does.
void show_shelf(Shelf shown);
// The drop zone card, `width` × 112; opens a file dialog when clicked.
void drop_zone(Window& window, float width);
// The shelf switch card, `width` × 112; a click shows the other shelf from the next
// frame.
void switch_card(Window& window, float width);
// One tile of `width` × `height` at the layout cursor; `hover` is its hover text.
button::Response tile(const Tile& tile, float width, float height, std::string_view hover);
// Opens one recent file: a path whose metadata cannot be read is forgotten with the
// failure "{} is no longer there"; any other goes to `open_by_what_it_is`.
void open_recent(Window& window, const std::filesystem::path& path);

}  // namespace quorvel_app::panels::start
