#pragma once
// The tool settings that hollow and drain presets decode into.
//
// These are the hollowing and drain-hole settings of the volume engine and the
// project model. They are declared here, at the bottom of the stack, because presets
// read them and the profile component may not include upward; the volume engine and
// the project model take them over under their own names.
//
// Their TOML readers (through `core_base::record::Read`) follow the preset rules:
// keys that name no field are skipped, every field is required, a float field takes
// a TOML float or integer, the enumerations take their word or a table whose one key
// is the word with an empty body.

#include <array>
#include <string_view>

#include "core_base/record.hpp"

namespace printer_profiles::settings {

// How the hollow wall grows: inward (the outside untouched) or outward (a mould).
enum class HollowMode { Internal, External };
inline constexpr std::array<std::string_view, 2> HOLLOW_MODE_WORDS = {"internal", "external"};

// The lattice that fills a cavity.
enum class InfillPattern { Hive, Grid, Scaffold };
inline constexpr std::array<std::string_view, 3> INFILL_PATTERN_WORDS = {"hive", "grid", "scaffold"};

[[nodiscard]] constexpr std::string_view word(HollowMode m) { return HOLLOW_MODE_WORDS[static_cast<std::size_t>(m)]; }
[[nodiscard]] constexpr std::string_view word(InfillPattern p) {
    return INFILL_PATTERN_WORDS[static_cast<std::size_t>(p)];
}

struct InfillSettings {
    InfillPattern pattern = InfillPattern::Hive;
    float size_mm = 0.0F;  // cell size
    float density = 0.0F;  // share of the cavity the lattice fills

    friend bool operator==(const InfillSettings&, const InfillSettings&) = default;
};

// Hollowing settings; `infill` is kept while `infill_on` is false.
struct HollowState {
    float thickness_mm = 0.0F;
    HollowMode mode = HollowMode::Internal;
    float precision = 0.0F;
    bool infill_on = false;
    InfillSettings infill;
    float blocker_mm = 0.0F;

    friend bool operator==(const HollowState&, const HollowState&) = default;
};

// Drain-hole settings; `taper` is the inner diameter over the diameter at the surface.
struct DrainState {
    float diameter_mm = 0.0F;
    float depth_mm = 0.0F;
    float taper = 0.0F;

    friend bool operator==(const DrainState&, const DrainState&) = default;
};

}  // namespace printer_profiles::settings

namespace core_base::record {

template <>
struct Read<printer_profiles::settings::HollowMode> {
    static Result<printer_profiles::settings::HollowMode> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::settings::InfillPattern> {
    static Result<printer_profiles::settings::InfillPattern> read(const Value& v, Ctx& ctx);
};
// A table of `pattern`, `size_mm`, `density` or an array of exactly these three.
template <>
struct Read<printer_profiles::settings::InfillSettings> {
    static Result<printer_profiles::settings::InfillSettings> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::settings::HollowState> {
    static Result<printer_profiles::settings::HollowState> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::settings::DrainState> {
    static Result<printer_profiles::settings::DrainState> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
