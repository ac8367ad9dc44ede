#pragma once
// The Export tool's block for a sliced file opened from disk: its title (the file's
// name), the summary rows of its header facts, and the block's content, which shows
// the rows and says when the file does not allow an area to be worked out.
//
// `title` and `summary` are pure; `ui` runs inside the open block, on the UI thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/reader.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector::opened {

// The hint under the rows of a file that records its panel only in pixels.
inline constexpr std::string_view NO_PANEL_SIZE =
    "This container records no panel size, so an area cannot be worked out from it.";

// The block's title: the last component of `path` (trailing separators and "."
// components passed over), decoded as UTF-8 with invalid bytes replaced; "Opened
// file" when the path ends in no name ("", "/", "..").
[[nodiscard]] std::string title(std::string_view path);

// A print time as "{m}m{ss}s" below an hour, else "{h}h{mm}m{ss}s".
[[nodiscard]] std::string print_time(std::uint32_t seconds);

// The summary rows, in order: "Format", "Machine"*, "Slicer"*, "Resin"*, "Panel",
// "Stack", "Layer height", "Exposure", "Greys", "Print time"*, "States"* (* only when
// the file records the value). The stack's height is the last layer's top when above
// 0, else the layer count times the layer height.
[[nodiscard]] std::vector<ui::widgets::layout::Reading> summary(const core_format::reader::SlicedFile& file);

// The content: the rows as readings (8 apart), then `NO_PANEL_SIZE` as a hint when
// `file` records no panel size in mm.
void ui(std::span<const ui::widgets::layout::Reading> rows, const core_format::reader::SlicedFile& file);

}  // namespace quorvel_app::panels::inspector::opened
