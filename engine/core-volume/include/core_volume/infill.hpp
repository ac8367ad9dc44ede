#pragma once
// Infill: the lattice that fills a hollow model's cavity, and its settings record.
//
// `InfillSettings` and `InfillPattern` are the records that hollow presets already
// read (`printer_profiles::settings`), named again here: there is one definition and
// one reader. The reader (`core_base::record::Read<InfillSettings>`) takes a table of
// "pattern", "size_mm" and "density" in any order (every key required, other keys
// skipped, a key given twice refused) or an array of the three values in that order;
// the pattern is its lower-case word, or the one-key form whose body is null in JSON
// and an empty table or array in TOML. Numbers must be finite 32-bit floats once
// converted. Read JSON text with `core_base::json::read<InfillSettings>`, a parsed
// document or a TOML value with `core_base::record::read<InfillSettings>`.
//
// Reading never checks ranges: hollowing refuses a cell size or density it cannot
// use.

#include <expected>
#include <optional>
#include <string>

#include "core_base/json.hpp"
#include "core_volume/stored.hpp"
#include "printer_profiles/settings.hpp"

namespace core_volume::infill {

// Hive, Grid, Scaffold; stored as "hive", "grid", "scaffold".
using InfillPattern = printer_profiles::settings::InfillPattern;

// pattern; size_mm: the cell's pitch in plate millimetres; density: the share of the
// cavity the lattice fills (a fraction, not a percentage). Compared field by field
// with float equality.
using InfillSettings = printer_profiles::settings::InfillSettings;

// The pattern's word as a JSON string ("grid"); the same in both layouts.
void write_json(core_base::json::Writer& writer, InfillPattern pattern);
[[nodiscard]] std::string to_json(InfillPattern pattern,
                                  core_base::json::Layout layout = core_base::json::Layout::Compact);

// {"pattern": word, "size_mm": number, "density": number}, keys in that order, numbers
// in their shortest 32-bit form. A NaN or infinite field is refused naming it
// ("the infill's size_mm is not a finite number"), and then nothing is written.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                const InfillSettings& infill);
[[nodiscard]] std::expected<std::string, stored::WriteError> to_json(
    const InfillSettings& infill, core_base::json::Layout layout = core_base::json::Layout::Compact);

// An optional infill: null when absent, else the record as above. The reader of
// `std::optional<InfillSettings>` takes null back as absent.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                const std::optional<InfillSettings>& infill);

}  // namespace core_volume::infill
