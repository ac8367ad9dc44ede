#pragma once
// The tool options that persist between runs and in projects; the documents work adds
// its members (slicing, supports, raft, hollow, drain, cut, relief, array).

namespace quorvel_app::tool_settings {

struct ToolSettings {
    friend bool operator==(const ToolSettings&, const ToolSettings&) = default;
};

}  // namespace quorvel_app::tool_settings
