#pragma once
// The user's preferences as saved between runs, and the general preferences the
// settings window edits.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "quorvel_app/recent.hpp"
#include "quorvel_app/tool_settings.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace quorvel_app::prefs {

struct General {
    // The start page shows until the first tool is picked.
    bool start_page = true;
    // The scroll wheel zooms the other way round.
    bool invert_zoom = false;
    // Where sliced files are written; none asks each time.
    std::optional<std::filesystem::path> sliced_folder;

    friend bool operator==(const General&, const General&) = default;
};

struct Preferences {
    std::optional<std::string> printer;
    std::optional<std::string> resin;
    std::vector<std::string> addresses;
    // The machine key chosen for each printer id.
    std::map<std::string, std::string> chosen;
    std::vector<net_sdcp::printer::Printer> boards;
    std::vector<net_prusalink::link::Link> machines;
    updates::UpdatePrefs updates;
    std::optional<tool_settings::ToolSettings> tools;
    std::vector<recent::RecentFile> recent;
    std::optional<float> mask_split;
    std::optional<float> inspector_w;
    std::optional<float> plate_w;
    General general;

    friend bool operator==(const Preferences&, const Preferences&) = default;
};

}  // namespace quorvel_app::prefs
