#pragma once
// The preset rows at the end of the Hollow and Drain tools' "Settings" block: the
// "Profile" row (a pick list of the saved presets of the tool's kind and, when one
// holds exactly the numbers in scope, its delete button) and the save row (a name
// field and "Save"). Both act on the numbers in scope they are handed; the caller runs
// them through `scope::edit_in_scope`.
//
// A preset matches when its settings decode (`Preset::read`) to numbers equal to the
// ones in scope field by field, floats compared exactly; the first in id order wins. A
// preset that does not decode is listed under its name but never matches and cannot be
// picked. The decoded presets are kept in the kit's memory and decoded again only when
// the catalogue's presets of the kind differ from the kept copies, so a frame compares
// tables and allocates nothing.
//
// The typed name lives in the kit's memory under ("preset-name", kind folder) in the
// caller's id scope, one per kind; a successful save empties it, a failed one keeps it.
// A save takes the first id of the name's slug ("profile" when empty), "-2", "-3", ...
// that no preset of the kind, no unreadable file and no file of the folder holds, so it
// never writes over anything.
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

// The settings tables of the preset files: every key of the record, alphabetical, the
// infill as a sub-table; floats as the doubles they widen to (2 is 2.0, 0.2f is
// 0.20000000298023224), so a file reads back to exactly these numbers.
[[nodiscard]] std::map<std::string, core_base::record::Value> settings_table(
    const printer_profiles::settings::HollowState& numbers);
[[nodiscard]] std::map<std::string, core_base::record::Value> settings_table(
    const printer_profiles::settings::DrainState& numbers);

}  // namespace quorvel_app::panels::inspector::presets
