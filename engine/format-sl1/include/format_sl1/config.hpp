#pragma once
// The two settings texts of an SL1 or SL1S archive: config.ini (the print job as the
// printer reads it) and prusaslicer.ini (the printer and material settings).
//
// Both are lines of the form "key = value" ending in a line feed, with no sections,
// comments or quoting. Values that come from names (resin, printer, vendor) are
// written with every control character replaced by a space, so that a name can never
// start a line of its own. Reals are written by `trimmed`, integers in plain decimal.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core_format/job.hpp"

namespace format_sl1::config {

// The printer model each kind states ("printerModel", "printer_model").
inline constexpr std::string_view MODEL_SL1 = "SL1";
inline constexpr std::string_view MODEL_SL1S = "SL1S";

// A preview picture size in pixels.
struct PreviewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The preview pictures every archive carries, in the order they are written.
inline constexpr std::array<PreviewSize, 2> PREVIEWS = {PreviewSize{400, 400}, PreviewSize{800, 480}};

// The value as a 32-bit float with four decimals (halves to even on the exact binary
// value), then trailing "0"s and a trailing "." removed: 2.0 → "2", 0.05 → "0.05",
// 12.34567 → "12.3457", 0.00001 → "0".
[[nodiscard]] std::string trimmed(float value);

// One INI entry, built line by line.
class Ini {
public:
    // Appends "key = value\n"; control characters in either become spaces.
    void text(std::string_view key, std::string_view value);
    // Appends the integer in decimal.
    void integer(std::string_view key, std::uint32_t value);
    // Appends the real as `trimmed` writes it.
    void real(std::string_view key, float value);

    [[nodiscard]] const std::string& str() const { return text_; }

private:
    std::string text_;
};

// The model text of a kind: "SL1S" or "SL1".
[[nodiscard]] constexpr std::string_view model(bool sl1s) { return sl1s ? MODEL_SL1S : MODEL_SL1; }

// The printer's `machine_name` when it has one, else its `name`.
[[nodiscard]] std::string printer_profile(const core_format::job::PrintJob& job);

// config.ini of the job; `job_dir` is reduced to a safe name component first
// (`name::safe_component`). "usedMaterial" is the job's `volume_mm3` in millilitres.
[[nodiscard]] std::string config_ini(const core_format::job::PrintJob& job, std::string_view job_dir, bool sl1s);

// prusaslicer.ini of the job.
[[nodiscard]] std::string prusaslicer_ini(const core_format::job::PrintJob& job, bool sl1s);

}  // namespace format_sl1::config
