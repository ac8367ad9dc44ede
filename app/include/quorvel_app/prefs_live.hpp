#pragma once
// The preferences and the live application state: the record the end of every frame
// builds from the live state and saves when it changed, and the start-up's copy of a
// loaded record into the live state.
//
// UI thread only.

#include <filesystem>
#include <optional>

#include "quorvel_app/prefs.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/tool_settings.hpp"

namespace quorvel_app::platform::secrets {
class SecretStore;
}

namespace quorvel_app::prefs {

// The record of the live state: the current printer id, the resin id (none when
// empty), the printer network's addresses, bindings, SDCP boards and PrusaLink
// links, the updater's preferences, the tool settings, the recent list, the three
// sizes of the window, the general preferences and the unsettled logins. Only reads.
[[nodiscard]] Preferences of_live(const state::Parts& parts, const tool_settings::ToolSettings& tools);

// The end of a frame: builds the live record and, when it differs from `saved` (by
// value and by bits) and all its numbers are finite, writes it with `saved` as the
// record last written and makes it the new `saved`, whether or not the write
// succeeded (a failed write is tried again only once the record changes). A record
// holding a non-finite number is not written and leaves `saved` as it was. The hosts
// the save left unsettled become the network service's `unsettled_logins`.
void save_if_changed(state::Parts& parts, Preferences& saved, const tool_settings::ToolSettings& tools,
                     const std::optional<std::filesystem::path>& profile_dir,
                     platform::secrets::SecretStore* secrets);

// The program's close: while some login is unsettled, the live record is saved once
// more (whether or not it changed), so the store gets a last chance to take the
// logins and delete the old entries; otherwise nothing happens.
void settle_at_close(state::Parts& parts, Preferences& saved, const tool_settings::ToolSettings& tools,
                     const std::optional<std::filesystem::path>& profile_dir,
                     platform::secrets::SecretStore* secrets);

// The start-up's copy of a loaded record into the live state: the printer network's
// members, the updater's preferences, the recent list as read, the general
// preferences (with the start page off the stage shows at once) and the three sizes,
// each clamped to its drag range when present and finite (else the built-in value
// stays). The printer, the resin and the tool settings are applied elsewhere.
void into_live(state::Parts& parts, Preferences copy);

// A saved width or split clamped to [lo, hi] when present and finite; else none.
[[nodiscard]] std::optional<float> clamped(std::optional<float> saved, float lo, float hi);

}  // namespace quorvel_app::prefs
