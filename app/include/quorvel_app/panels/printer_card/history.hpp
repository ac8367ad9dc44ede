#pragma once
// The printer sheet's Recent prints: a board's past prints as picture tiles in rows
// (`tiles`, `tile`), the area's states around them (`area`: asking for the history by
// itself, the spinner while it is read, "It remembers no prints.", "Read again"), and
// the plain arithmetic of the grid (`grid`, `content_height`) and of a tile's texts
// (`short_name`, `status_line`).
//
// The drawn pieces run on the UI thread inside a kit frame at the layout cursor of the
// current window and keep nothing between frames; printer texts are drawn as given.
// Times are whole Unix seconds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net_sdcp/task.hpp"
#include "quorvel_app/network.hpp"

namespace quorvel_app::panels::printer_card::history {

// Points between two tiles of a row and between two rows.
inline constexpr float GAP = 10;

// How tiles fill a width W: cols = max(1, ⌊(W + 10) / 140⌋) side by side, each
// w = (W − 10 × (cols − 1)) / cols wide. A width that is not finite or below 0 counts
// as 0.
struct Grid {
    std::uint32_t cols = 1;
    float w = 0;
    friend bool operator==(const Grid&, const Grid&) = default;
};
[[nodiscard]] Grid grid(float width);

// The height the tiles of `tasks` past prints need in width W (a history not read yet
// counts as 1): rows × (0.75 w + 64) + 48 with rows = max(1, ⌈tasks / cols⌉).
[[nodiscard]] float content_height(float width, std::size_t tasks);

// The part of a task name after its last "/" (the whole name without one).
[[nodiscard]] std::string_view short_name(std::string_view task_name);

// A tile's status line at `now_s`: with when = `ago` of the later of the begin and end
// times and where = "at layer {done} of {total}" (the slicing facts' layer total known
// and not 0) else "at layer {done}": status 1 "Finished {when}", 2 "Failed {where},
// {when}", 3 "Stopped {where}, {when}", any other status when alone.
[[nodiscard]] std::string status_line(const net_sdcp::task::Task& task, std::uint64_t now_s);

// One past print, `w` wide, its lines 2 points apart: the picture scaled to fit w by
// 0.75 w (null: a rounded card-fill placeholder with the cube glyph), the short name
// (12.5, text colour, cut to w with "…"; its hover text the name in full), the status
// line (11; amber for a failed print, else faint).
void tile(const net_sdcp::task::Task& task, const network::Texture* picture, float w, std::uint64_t now_s);

// The tiles of `tasks` in their order, `grid` of the available width per row, 10
// points between tiles and rows; each tile's picture is the ready one `extras` holds
// under its task id.
void tiles(std::span<const net_sdcp::task::Task> tasks, const network::errands::Extras& extras,
           std::uint64_t now_s);

// The Recent prints area's body for the extras the service holds for the printer (null:
// none): without extras, or without a history never asked for, answers the history
// errand and draws nothing; while the history is read, the spinner; an empty history,
// the hint "It remembers no prints."; else the tiles. "Read again" (answering the
// history errand) follows whenever the history was asked for and its reading is over.
[[nodiscard]] std::optional<network::errands::Errand> area(const network::errands::Extras* extras,
                                                           std::uint64_t now_s);

}  // namespace quorvel_app::panels::printer_card::history
