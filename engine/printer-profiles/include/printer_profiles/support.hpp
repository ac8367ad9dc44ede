#pragma once
// The support profile: how automatic placement spreads contacts, how each support is
// built from its tip on the model down to its pad on the plate, and how supports
// merge, brace each other and stand on a raft.
//
// A support profile has one TOML form (profile files, exports, the compiled-in texts)
// and two JSON forms, pretty and compact, that project files and the desktop
// program's saved state embed. The TOML form is checked after reading
// (`from_toml_str`); the JSON forms are taken as read.
//
// Every record reads from a table (its keys, unknown keys skipped) or from an array
// (its values in declaration order). Records are plain values: copies are deep and
// equality compares every field, floats with ordinary float equality (a NaN is never
// equal, 0 equals -0).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "printer_profiles/error.hpp"

namespace printer_profiles::support {

using error::ProfileError;

// Shape of the contact where the tip meets the model.
enum class ContactShape : std::uint8_t { Sphere, Plane };
// Shape of the pad that a support stands on.
enum class PlatformShape : std::uint8_t { Cylinder, Cone, Prism, Cube, Skate };
// How a raft is laid out.
enum class RaftStyle : std::uint8_t { Skates, Grid, Connected };
// The outline that a skates or grid raft is drawn to.
enum class RaftShape : std::uint8_t { Hull, Rectangle };

// The written words, in declaration order (the order error texts list them).
inline constexpr std::array<std::string_view, 2> CONTACT_SHAPE_WORDS = {"sphere", "plane"};
inline constexpr std::array<std::string_view, 5> PLATFORM_SHAPE_WORDS = {"cylinder", "cone", "prism", "cube",
                                                                         "skate"};
inline constexpr std::array<std::string_view, 3> RAFT_STYLE_WORDS = {"skates", "grid", "connected"};
inline constexpr std::array<std::string_view, 2> RAFT_SHAPE_WORDS = {"hull", "rectangle"};

[[nodiscard]] constexpr std::string_view word(ContactShape s) {
    return CONTACT_SHAPE_WORDS[static_cast<std::size_t>(s)];
}
[[nodiscard]] constexpr std::string_view word(PlatformShape s) {
    return PLATFORM_SHAPE_WORDS[static_cast<std::size_t>(s)];
}
[[nodiscard]] constexpr std::string_view word(RaftStyle s) { return RAFT_STYLE_WORDS[static_cast<std::size_t>(s)]; }
[[nodiscard]] constexpr std::string_view word(RaftShape s) { return RAFT_SHAPE_WORDS[static_cast<std::size_t>(s)]; }

// The contact with the model, key `tip`. A default value holds the medium profile's.
struct TipSegment {
    ContactShape shape = ContactShape::Plane;  // `plane` when the key is missing
    float contact_diameter_mm = 0.4F;          // required
    float contact_depth_mm = 0.2F;             // required; how far the tip sinks in

    friend bool operator==(const TipSegment&, const TipSegment&) = default;
};

// The segment directly under the tip, key `top`.
struct TopSegment {
    float length_mm = 2.0F;  // required

    friend bool operator==(const TopSegment&, const TopSegment&) = default;
};

// The pillar, key `middle`.
struct MiddleSegment {
    float diameter_mm = 1.0F;  // required

    friend bool operator==(const MiddleSegment&, const MiddleSegment&) = default;
};

// The pad on the plate and the flare that joins the pillar to it, key `bottom`.
struct BottomSegment {
    PlatformShape shape = PlatformShape::Cylinder;  // `cylinder` when the key is missing
    float platform_diameter_mm = 7.0F;              // required
    float platform_thickness_mm = 1.0F;             // required
    // Width of the flare where it meets the pad; 2.2 when the key is missing.
    float lower_diameter_mm = 2.2F;

    friend bool operator==(const BottomSegment&, const BottomSegment&) = default;
};

// The thin strut that runs from one part of the model to another, key
// `small_pillar`. A default value is the block that a profile without the key gets.
struct SmallPillar {
    bool enabled = true;           // required
    float diameter_mm = 0.5F;      // required
    float upper_depth_mm = 0.2F;   // required
    float lower_depth_mm = 0.2F;   // required
    float max_length_mm = 10.0F;   // 10.0 when the key is missing

    friend bool operator==(const SmallPillar&, const SmallPillar&) = default;
};

// How nearby tips merge into shared trunks, key `branching`. A default value is the
// block that a profile without the key gets; every field is required in a table.
struct Branching {
    bool enabled = true;
    float max_angle_deg = 45.0F;
    float max_merge_distance_mm = 12.0F;
    float trunk_exponent = 2.5F;
    float max_trunk_diameter_mm = 3.0F;

    friend bool operator==(const Branching&, const Branching&) = default;
};

// Struts that tie tall trunks to each other, key `bracing`. A default value is the
// block that a profile without the key gets; every field is required in a table.
struct Bracing {
    bool enabled = false;
    float diameter_mm = 0.8F;
    float max_spacing_mm = 12.0F;
    float start_height_mm = 8.0F;
    float rise_mm = 10.0F;

    friend bool operator==(const Bracing&, const Bracing&) = default;
};

// The slab that supports may stand on, key `raft`. A default value is the default
// raft that a profile without the key gets (1.5 mm thick, unlike medium's 0.5).
struct Raft {
    bool enabled = false;                // required
    RaftStyle style = RaftStyle::Skates;  // `skates` when the key is missing
    RaftShape shape = RaftShape::Hull;    // `hull` when the key is missing
    float margin_mm = 2.0F;              // 2.0 when the key is missing
    float thickness_mm = 1.5F;           // required
    float slope_deg = 30.0F;             // required

    friend bool operator==(const Raft&, const Raft&) = default;
};

// One named set of support settings. A default-constructed value equals `medium()`.
struct SupportProfile {
    std::string name = "Medium";         // required
    std::uint32_t facets = 12;           // 12 when missing; sides of a support's cross-section
    float density = 1.0F;                // 1.0 when missing
    float max_overhang_deg = 45.0F;      // 45.0 when missing
    float contact_spacing_mm = 4.0F;     // 4.0 when missing
    float clearance_mm = 0.6F;           // 0.6 when missing
    TipSegment tip;                      // required
    TopSegment top;                      // required
    MiddleSegment middle;                // required
    BottomSegment bottom;                // required
    bool land_on_model = true;           // true when missing
    SmallPillar small_pillar{.enabled = true,
                             .diameter_mm = 0.4F,
                             .upper_depth_mm = 0.2F,
                             .lower_depth_mm = 0.2F,
                             .max_length_mm = 10.0F};  // block default when missing
    Branching branching{.enabled = true,
                        .max_angle_deg = 45.0F,
                        .max_merge_distance_mm = 10.0F,
                        .trunk_exponent = 2.5F,
                        .max_trunk_diameter_mm = 2.0F};  // block default when missing
    Raft raft{.enabled = false,
              .style = RaftStyle::Skates,
              .shape = RaftShape::Hull,
              .margin_mm = 2.0F,
              .thickness_mm = 0.5F,
              .slope_deg = 30.0F};  // default raft when missing
    Bracing bracing{.enabled = true,
                    .diameter_mm = 1.0F,
                    .max_spacing_mm = 8.0F,
                    .start_height_mm = 3.0F,
                    .rise_mm = 8.0F};  // block default when missing
    float z_lift_mm = 5.0F;            // 2.0 when missing

    friend bool operator==(const SupportProfile&, const SupportProfile&) = default;

    // The built-in default profile "Medium"; equal to the compiled-in `medium` text.
    [[nodiscard]] static SupportProfile medium();

    // Reads the record from a table or an array (any of the three forms, told apart
    // by the context's syntax); no value checks.
    [[nodiscard]] static core_base::record::Result<SupportProfile> deserialize(const core_base::record::Value& value,
                                                                             core_base::record::Ctx& ctx);

    // Parses, reads and checks (`validate`) one support profile text. A text that is
    // not TOML or does not read as a profile gives `Parse` with `path`.
    [[nodiscard]] static std::expected<SupportProfile, ProfileError> from_toml_str(std::string_view text,
                                                                                 const std::filesystem::path& path);

    // Reads a support profile file as UTF-8 text (a failure gives `Io` with `path`),
    // then `from_toml_str` with the same path.
    [[nodiscard]] static std::expected<SupportProfile, ProfileError> load(const std::filesystem::path& path);

    // The profile as TOML text: the plain root keys first, then the eight tables in
    // declaration order. Not checked; `path` names the target in a `Serialise` error.
    [[nodiscard]] std::expected<std::string, ProfileError> to_toml_string(const std::filesystem::path& path) const;

    // The value checks in their fixed order; the first failure is the error
    // (`NonPositive`, `Negative`, `TooFew`, `OutOfOrder`). NaN and infinities fail the
    // range checks as zero does.
    [[nodiscard]] std::expected<void, ProfileError> validate() const;
};

// The document trees, keys in declaration order (the JSON order; the TOML writer
// moves plain root keys before the tables).
[[nodiscard]] core_base::record::Value to_value(const Raft& raft);
[[nodiscard]] core_base::record::Value to_value(const SupportProfile& profile);

// Writes the value as one JSON object at the writer's position (as the value of a key,
// an array element or the whole document), in the writer's layout. Non-finite numbers
// are written as null.
void write_json(core_base::json::Writer& writer, const SupportProfile& profile);
void write_json(core_base::json::Writer& writer, const Raft& raft);
// An absent raft is null.
void write_json(core_base::json::Writer& writer, const std::optional<Raft>& raft);

// The whole profile as a JSON document, pretty or compact.
[[nodiscard]] std::string to_json(const SupportProfile& profile,
                                  core_base::json::Layout layout = core_base::json::Layout::Compact);
// Reads a support profile from JSON text (an object or the 16-value array); no checks.
// From a parsed tree: `core_base::record::read<SupportProfile>`.
[[nodiscard]] core_base::record::Result<SupportProfile> from_json_str(std::string_view text);

// One compiled-in support profile: its catalogue id and its TOML text.
struct SupportText {
    std::string_view id;
    std::string_view text;
};

// The compiled-in support profiles `heavy`, `light` and `medium`, in that order.
extern const std::array<SupportText, 3> SUPPORT_TEXTS;

}  // namespace printer_profiles::support

// Readers for the record layer, so that these values can be fields of other records
// (`std::optional<Raft>` reads null as an absent raft).
namespace core_base::record {

template <>
struct Read<printer_profiles::support::ContactShape> {
    static Result<printer_profiles::support::ContactShape> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::PlatformShape> {
    static Result<printer_profiles::support::PlatformShape> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::RaftStyle> {
    static Result<printer_profiles::support::RaftStyle> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::RaftShape> {
    static Result<printer_profiles::support::RaftShape> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::TipSegment> {
    static Result<printer_profiles::support::TipSegment> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::TopSegment> {
    static Result<printer_profiles::support::TopSegment> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::MiddleSegment> {
    static Result<printer_profiles::support::MiddleSegment> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::BottomSegment> {
    static Result<printer_profiles::support::BottomSegment> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::SmallPillar> {
    static Result<printer_profiles::support::SmallPillar> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::Branching> {
    static Result<printer_profiles::support::Branching> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::Bracing> {
    static Result<printer_profiles::support::Bracing> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::Raft> {
    static Result<printer_profiles::support::Raft> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<printer_profiles::support::SupportProfile> {
    static Result<printer_profiles::support::SupportProfile> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
