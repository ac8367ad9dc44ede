#pragma once
// The settings window's General page: the start page and zoom switches, the folder the
// Slice dialog opens in, and the profile folder shown and opened in the file manager.
// It edits the live preferences (`state::Machine::general`); the frame loop saves them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core_base/error.hpp"
#include "quorvel_app/platform/folders.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::general {

// The "Sliced files" card's hint: where the save dialog opens.
[[nodiscard]] std::string sliced_hint(const std::optional<std::filesystem::path>& sliced_dir);

// The "Profiles" card's hint: where the profiles are kept, or that there is nowhere.
[[nodiscard]] std::string profiles_hint(const std::optional<std::filesystem::path>& profile_dir);

// Makes `folder` with its missing parents and shows it with `opener` (null: nothing can
// show it). A failure of either step comes back as "cannot open {folder}" over the
// step's error.
[[nodiscard]] std::expected<void, core_base::error::Context> open_folder(const std::filesystem::path& folder,
                                                                         platform::folders::FolderOpener* opener);

// The page's four cards, drawn into the scrolled column the window gives it.
void page(Window& window);

}  // namespace quorvel_app::panels::settings::general
