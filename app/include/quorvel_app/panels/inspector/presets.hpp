#pragma once
// The preset rows at the end of the Hollow and Drain tools' "Settings" block: the
// "Profile" row (a pick list of the saved presets of the tool's kind and, when one
// holds exactly the numbers in scope, its delete button) and the save row (a name
// field and "Save"). Both act on the numbers in scope they are handed; the caller runs
// them through `scope::edit_in_scope`.
//
// Instantiated for HollowState (kind Hollow) and DrainState (kind Drain). UI thread,
// inside the frame.

#include <map>
#include <string>

#include "core_base/record.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/settings.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::panels::inspector::presets {

// Draws the "Profile" row, applies a picked preset to `numbers` and deletes the
// matched preset on request. True when a preset of `kind` holds exactly `numbers`
// (the save row is then left out).
template <class T>
bool bar(T& numbers, printer_profiles::store::Kind kind, printer_profiles::catalogue::Catalogue& catalogue,
         status::Status& status);

// Draws the save row and saves `numbers` as a new preset of `kind` on request.
template <class T>
void save_row(const T& numbers, printer_profiles::store::Kind kind, printer_profiles::catalogue::Catalogue& catalogue,
              status::Status& status);

// The settings tables of the preset files.
[[nodiscard]] std::map<std::string, core_base::record::Value> settings_table(
    const printer_profiles::settings::HollowState& numbers);
[[nodiscard]] std::map<std::string, core_base::record::Value> settings_table(
    const printer_profiles::settings::DrainState& numbers);

}  // namespace quorvel_app::panels::inspector::presets
