#pragma once
// The tools of the workspace: which one is current decides what the inspector shows
// and what a click on the stage does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel_app::workspace {

// One byte, in the order of the tool rail (Select = 0).
enum class Tool : std::uint8_t {
    Select,
    Measure,
    Hollow,
    Drain,
    Cut,
    Relief,
    Supports,
    Paint,
    Shape,
    Check,
    Export,
    PrintSettings,
};

inline constexpr std::size_t TOOL_COUNT = 12;

// The tools' labels, in tool order.
inline constexpr std::array<std::string_view, TOOL_COUNT> TOOL_LABELS = {
    "Select", "Measure", "Hollow", "Drain", "Cut", "Relief", "Supports", "Paint", "Shape", "Check", "Export",
    "Print settings",
};

// Every tool, in tool order.
inline constexpr std::array<Tool, TOOL_COUNT> TOOLS = {
    Tool::Select, Tool::Measure,  Tool::Hollow, Tool::Drain, Tool::Cut,    Tool::Relief,
    Tool::Supports, Tool::Paint,  Tool::Shape,  Tool::Check, Tool::Export, Tool::PrintSettings,
};

// The tool's label ("Print settings" for `Tool::PrintSettings`).
[[nodiscard]] constexpr std::string_view label(Tool tool) { return TOOL_LABELS[static_cast<std::size_t>(tool)]; }

}  // namespace quorvel_app::workspace
