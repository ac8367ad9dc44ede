#pragma once
// The resin profile: exposure, motion, light and wait values of one resin, its
// commercial details, its dimensional compensation, and per-printer tunings that
// override some of those values for one printer.
//
// A resin is stored as one TOML file. Reading checks types and presence; the value
// checks (`validate`) run after every read and before every write, so a profile that
// fails them is neither returned nor written. Records are plain values: copies are
// deep, equality is field by field with IEEE float equality (a NaN is never equal).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core_base/record.hpp"
#include "printer_profiles/compensation.hpp"
#include "printer_profiles/error.hpp"

namespace printer_profiles::material {

using compensation::Compensation;
using error::ProfileError;

// The longest exposure or wait a resin may set for one layer: an hour, in seconds. No
// printer exposes or waits that long on one layer, and the sliced formats' narrowest
// fields (tenths of a second in 16 bits) end at 6553.5 s.
inline constexpr float LONGEST_TIME_S = 3600.0F;

// Which wait applies between layers: the light-off delay, or the three rest times.
enum class WaitMode { LightOff, Rest };
inline constexpr std::array<std::string_view, 2> WAIT_MODE_WORDS = {"light-off", "rest"};

// The unit a resin's price is for.
enum class PriceUnit { Kilogram, Litre };
inline constexpr std::array<std::string_view, 2> PRICE_UNIT_WORDS = {"kilogram", "litre"};

[[nodiscard]] constexpr std::string_view word(WaitMode m) { return WAIT_MODE_WORDS[static_cast<std::size_t>(m)]; }
[[nodiscard]] constexpr std::string_view word(PriceUnit u) { return PRICE_UNIT_WORDS[static_cast<std::size_t>(u)]; }

// Rest times around the lift (used in `WaitMode::Rest`).
struct Waits {
    WaitMode mode = WaitMode::LightOff;
    float before_lift_s = 0.0F;
    float after_lift_s = 0.0F;
    float after_retract_s = 0.0F;

    friend bool operator==(const Waits&, const Waits&) = default;
};

// The table of all four keys, always: `mode` as its word, then the three times.
[[nodiscard]] core_base::record::Value to_value(const Waits& w);

struct ResinDetails {
    std::string kind;                                  // free text
    std::array<std::uint8_t, 3> color{128, 128, 128};  // red, green, blue
    float price = 0.0F;                                // per `price_per`, in `currency`
    std::string currency = "€";
    PriceUnit price_per = PriceUnit::Kilogram;

    // Price, kind, colour, currency, unit; stops at the first difference.
    friend bool operator==(const ResinDetails& a, const ResinDetails& b);
};

[[nodiscard]] core_base::record::Value to_value(const ResinDetails& d);

struct MaterialProfile;

// The values that differ for one printer; an absent field takes the resin's own value.
// Field order is the tuning's own (transition layers fifth, light powers after the
// light-off delay, retract distance before retract speed).
struct PrinterTuning {
    std::optional<float> layer_height_mm;
    std::optional<float> exposure_s;
    std::optional<float> bottom_exposure_s;
    std::optional<std::uint32_t> bottom_layers;
    std::optional<std::uint16_t> transition_layers;
    std::optional<float> light_off_delay_s;
    std::optional<std::uint8_t> light_pwm;
    std::optional<std::uint8_t> bottom_light_pwm;
    std::optional<float> lift_distance_mm;
    std::optional<float> lift_speed_mm_min;
    std::optional<float> retract_distance_mm;
    std::optional<float> retract_speed_mm_min;
    std::optional<float> bottom_lift_distance_mm;
    std::optional<float> bottom_lift_speed_mm_min;
    std::optional<float> bottom_retract_speed_mm_min;
    std::optional<Waits> waits;                // a whole block, replacing the resin's
    std::optional<Compensation> compensation;  // a whole block, replacing the resin's

    friend bool operator==(const PrinterTuning&, const PrinterTuning&) = default;

    // Replaces each of `profile`'s fields for which this tuning holds a value.
    void apply_to(MaterialProfile& profile) const;

    // The tuning that turns `base` into `edited`: a field is set exactly where the
    // two differ (a NaN on either side counts as a difference); `waits` and
    // `compensation` are set to the edited block when any of their fields differs.
    [[nodiscard]] static PrinterTuning of_changes(const MaterialProfile& base, const MaterialProfile& edited);
};

// The table of the set fields in tuning order, then `waits` and `compensation`
// as sub-tables.
[[nodiscard]] core_base::record::Value to_value(const PrinterTuning& t);

struct MaterialProfile {
    std::string name = "Generic resin";
    float layer_height_mm = 0.05F;
    float exposure_s = 2.5F;
    float bottom_exposure_s = 30.0F;
    std::uint32_t bottom_layers = 6;
    float light_off_delay_s = 0.5F;
    float lift_distance_mm = 6.0F;
    float lift_speed_mm_min = 65.0F;
    float retract_speed_mm_min = 150.0F;
    float retract_distance_mm = 6.0F;
    float bottom_lift_distance_mm = 8.0F;
    float bottom_lift_speed_mm_min = 65.0F;
    float bottom_retract_speed_mm_min = 150.0F;
    std::uint8_t light_pwm = 255;
    std::uint8_t bottom_light_pwm = 255;
    std::uint16_t transition_layers = 0;
    float density_g_cm3 = 1.1F;
    std::optional<float> penetration_depth_mm;
    std::optional<std::string> last_printer;  // printer id whose tuning a new printer starts from
    ResinDetails details;
    Waits waits;
    Compensation compensation;
    std::map<std::string, PrinterTuning> printers;  // by printer id, byte order

    // All 23 fields; the numbers first, the tunings last.
    friend bool operator==(const MaterialProfile& a, const MaterialProfile& b);

    // Reads a resin file and checks it (`validate`). A text that is not TOML or does
    // not read as a resin gives `Parse` with `path` and the reader's error.
    [[nodiscard]] static std::expected<MaterialProfile, ProfileError> from_toml_str(std::string_view text,
                                                                                  const std::filesystem::path& path);
    // Reads a resin profile file as UTF-8 text (a failure, bytes that are not UTF-8
    // included, gives `Io` with `path`), then `from_toml_str` with the same path.
    [[nodiscard]] static std::expected<MaterialProfile, ProfileError> load(const std::filesystem::path& path);

    // Checks the profile (`validate`), then writes it: the root keys in declaration
    // order (absent optional ones left out), then `details`, `waits`, `compensation`
    // and one table per tuning in printer-id order.
    [[nodiscard]] std::expected<std::string, ProfileError> to_toml_string(const std::filesystem::path& path) const;

    // The value checks of this record alone, tunings ignored: the exposures, speeds,
    // layer height and density must be greater than zero (`NonPositive`), the rest
    // times and the price not below zero (`Negative`); infinities and NaN fail both.
    // Then the exposures, the light-off delay and the rest times may not pass an hour
    // (`OutOfOrder` naming the dotted key and "an hour", 3600).
    [[nodiscard]] std::expected<void, ProfileError> validate_values() const;
    // `validate_values`, then the same checks on each tuning's view (`for_printer`) in
    // printer-id order; a `NonPositive` there becomes `NonPositiveTuning`, and an
    // `OutOfOrder` names its key under the tuning ("printers.{id}.exposure_s").
    [[nodiscard]] std::expected<void, ProfileError> validate() const;

    // A copy with that printer's tuning applied and no tunings left.
    [[nodiscard]] MaterialProfile for_printer(std::string_view printer) const;
    // That printer's tuning, else the tuning of `last_printer`, else the base values.
    [[nodiscard]] MaterialProfile starting_point(std::string_view printer) const;
    [[nodiscard]] bool is_tuned_for(std::string_view printer) const;
    // A copy at layer height `h`, its exposure scaled by exp((h - h0) / Dp) with Dp
    // the penetration depth when above zero, else 0.1 mm; the exposure stays when h0
    // is not above zero or h is within 0.0001 mm of it.
    [[nodiscard]] MaterialProfile rescaled_to(float layer_height_mm) const;
    // "€/kg", "€/L": the currency, a slash and the unit.
    [[nodiscard]] std::string price_label() const;
};

// The whole document the resin writer lays out (without the checks).
[[nodiscard]] core_base::record::Value to_value(const MaterialProfile& m);

}  // namespace printer_profiles::material

namespace core_base::record {

template <>
struct Read<printer_profiles::material::WaitMode> {
    static Result<printer_profiles::material::WaitMode> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::material::PriceUnit> {
    static Result<printer_profiles::material::PriceUnit> read(const Value& v, Ctx& ctx);
};
// Unknown keys skipped; missing keys at their defaults.
template <>
struct Read<printer_profiles::material::Waits> {
    static Result<printer_profiles::material::Waits> read(const Value& v, Ctx& ctx);
};
// Unknown keys skipped; missing keys at their defaults; `color` needs at least three
// values and ignores any after the third.
template <>
struct Read<printer_profiles::material::ResinDetails> {
    static Result<printer_profiles::material::ResinDetails> read(const Value& v, Ctx& ctx);
};
// Unknown keys refused; the array form needs all 17 values.
template <>
struct Read<printer_profiles::material::PrinterTuning> {
    static Result<printer_profiles::material::PrinterTuning> read(const Value& v, Ctx& ctx);
};
// The nine first keys required; unknown keys skipped; no value checks.
template <>
struct Read<printer_profiles::material::MaterialProfile> {
    static Result<printer_profiles::material::MaterialProfile> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
