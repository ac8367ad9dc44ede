#pragma once
// The project-wide tool settings a manifest keeps beside its models, which the
// desktop program also keeps as its persisted tool settings: how the plate is sliced
// (`SlicingState`), the cut tool's plane (`CutState`), the duplicate tool's grid
// (`Array`), the support groups with the support tool's settings (`SupportState`,
// `Group`), a model's replacement of one group's profile (`OwnSupportState`), and
// the hollow and drain settings (`HollowState`, `DrainState`, the same records the
// hollow and drain presets decode into).
//
// Every record has one field description that reads it on both roads: from JSON
// text (`core_base::json::parse`, read with `Syntax::Json`: a repeated key is
// refused, the first faulty value in document order is reported, messages end with
// " at line L column C") and from a parsed document (`core_base::json::document`,
// read with `Syntax::Tree`: a repeated key already keeps its last value, keys are
// visited sorted, so of several faulty values the one under the key that sorts
// first is reported, and messages carry no position). A record is read from an
// object (keys compared exactly, keys of other names skipped and not kept, missing
// required keys checked after the object in field order) or from an array of its
// values in field order; a short array fails at the first missing element without
// a default, an over-long one with "trailing characters" in text and with "invalid
// length N, expected fewer elements in array" in a document. Every float is read as
// a finite 32-bit float (a number beyond the f32 range is refused), so whatever is
// read can be written again. Nothing is range-checked beyond the integer widths:
// group numbers are not checked against the groups.
//
// The writers append one JSON object at the writer's position (a key's value, an
// array element or the whole document) in its layout, keys in field order, in one
// pass, and never fail. They write what they are given: a float that is not finite
// comes out as null, which no reader takes back, so a caller that must read its text
// again (the manifest writer) checks the floats first.
//
// Pure functions of their arguments; safe on any number of threads at once.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_format/exposure.hpp"
#include "core_slicer/adaptive.hpp"
#include "core_supports/project.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/settings.hpp"
#include "printer_profiles/support.hpp"

namespace core_engine::project {

// The hollow and drain records are the presets' own (declared low in the engine);
// their `core_base::record::Read` keeps the preset rules, so the project reads them
// with `read_hollow_state` and `read_drain_state` below.
using HollowMode = printer_profiles::settings::HollowMode;
using InfillPattern = printer_profiles::settings::InfillPattern;
using InfillSettings = printer_profiles::settings::InfillSettings;
using HollowState = printer_profiles::settings::HollowState;
using DrainState = printer_profiles::settings::DrainState;

// How the plate is sliced, rasterised and written. Written as {"layer_height_mm",
// "adaptive", "exposure", "samples", "anti_alias", "grey_levels", "blur_px",
// "remove_islands", "hanging_passes", "format"}, always every key: `adaptive` and
// `grey_levels` as null when none. When read, `adaptive` and `grey_levels` may be
// absent or null (none) and `hanging_passes` absent (0, but null is refused); every
// other key is required. The array form takes ten elements; only `hanging_passes`
// may be left out of it (then eight elements fail at position 9, for `format`).
struct SlicingState {
    float layer_height_mm = 0.05F;                                   // layer thickness
    std::optional<core_slicer::adaptive::AdaptiveSettings> adaptive;  // none: every layer is layer_height_mm
    std::vector<core_format::exposure::ExposureRange> exposure;       // exposure bands by print height
    std::uint8_t samples = 1;                 // planes sampled in each layer, 1 to 255 (0 refused)
    bool anti_alias = false;                  // whether layer masks are anti-aliased
    std::optional<std::uint8_t> grey_levels;  // greys edges are rounded to, 1 to 255; none keeps all
    std::uint8_t blur_px = 0;                 // edge fade in pixels to either side; 0 is none
    bool remove_islands = false;              // whether islands are taken out of the written file
    std::uint32_t hanging_passes = 0;         // layers more taken out over a removed island
    printer_profiles::printer::OutputFormat format;  // the kind of sliced file written

    friend bool operator==(const SlicingState&, const SlicingState&) = default;
};

// The axis the cut plane is perpendicular to; written "x", "y", "z".
enum class Axis { X, Y, Z };
inline constexpr std::array<std::string_view, 3> AXIS_WORDS = {"x", "y", "z"};

// What the cut keeps: both parts as two models, the lower or the upper part;
// written "both", "below", "above".
enum class Keep { Both, Below, Above };
inline constexpr std::array<std::string_view, 3> KEEP_WORDS = {"both", "below", "above"};

[[nodiscard]] constexpr std::string_view word(Axis a) { return AXIS_WORDS[static_cast<std::size_t>(a)]; }
[[nodiscard]] constexpr std::string_view word(Keep k) { return KEEP_WORDS[static_cast<std::size_t>(k)]; }

// The cut tool's plane. Written as {"axis", "height_mm", "keep"}, all required.
struct CutState {
    Axis axis = Axis::Z;
    float height_mm = 0.0F;  // along z: above the plate; along x or y: from the model's centre of mass
    Keep keep = Keep::Both;

    friend bool operator==(const CutState&, const CutState&) = default;
};

// The duplicate tool's grid. Written as {"columns", "rows", "gap_mm"}, all required.
struct Array {
    std::uint32_t columns = 1;
    std::uint32_t rows = 1;
    float gap_mm = 0.0F;  // between neighbouring copies

    friend bool operator==(const Array&, const Array&) = default;
};

// One support group: its name (any text, not unique) and the profile its supports
// are shaped by. Written as {"name", "profile"}, both required.
struct Group {
    std::string name;
    printer_profiles::support::SupportProfile profile;

    friend bool operator==(const Group&, const Group&) = default;
};

// The project's support groups and the support tool's settings. Written as
// {"groups", "active", "fill", "brush_radius_mm", "flood_angle_deg", "raft"}, with
// `raft` left out whole when none (never null). When read, `raft` may be absent or
// null (none) and every other key is required; the array form takes five or six
// elements (five: no raft).
struct SupportState {
    std::vector<Group> groups;  // a group's number is its index here
    std::uint16_t active = 0;   // the group the tool works on; not checked against `groups`
    core_supports::project::ProjectSettings fill;  // spacings for filling painted areas
    float brush_radius_mm = 0.0F;                  // the paint brush's radius
    float flood_angle_deg = 0.0F;                  // the normal spread a whole-surface paint follows
    std::optional<printer_profiles::support::Raft> raft;  // every model's raft unless it has its own

    friend bool operator==(const SupportState&, const SupportState&) = default;
};

// A model's own profile for one support group. Written as {"group", "profile"},
// both required.
struct OwnSupportState {
    std::uint16_t group = 0;  // index into the project's groups; not checked
    printer_profiles::support::SupportProfile profile;

    friend bool operator==(const OwnSupportState&, const OwnSupportState&) = default;
};

// Appends the record as one JSON object (an `Axis` or `Keep` as its string). Never
// fails; a non-finite float is written as null.
void write(core_base::json::Writer& writer, const SlicingState& slicing);
void write(core_base::json::Writer& writer, Axis axis);
void write(core_base::json::Writer& writer, Keep keep);
void write(core_base::json::Writer& writer, const CutState& cut);
void write(core_base::json::Writer& writer, const Array& array);
void write(core_base::json::Writer& writer, const Group& group);
void write(core_base::json::Writer& writer, const SupportState& supports);
void write(core_base::json::Writer& writer, const OwnSupportState& own);
// {"thickness_mm", "mode", "precision", "infill_on", "infill", "blocker_mm"}, the
// whole `infill` kept while `infill_on` is false.
void write(core_base::json::Writer& writer, const HollowState& hollow);
// {"diameter_mm", "depth_mm", "taper"}.
void write(core_base::json::Writer& writer, const DrainState& drain);

// The project readers of the two preset records, on either road: every key
// required, floats finite, `mode` a word by the stored-record rule
// (`core_base::record::read_unit_word`), `infill` by its own reader; the array forms
// take six and three elements. Type errors name "struct HollowState" and
// "struct DrainState".
[[nodiscard]] core_base::record::Result<HollowState> read_hollow_state(const core_base::record::Value& v,
                                                                      core_base::record::Ctx& ctx);
[[nodiscard]] core_base::record::Result<DrainState> read_drain_state(const core_base::record::Value& v,
                                                                    core_base::record::Ctx& ctx);

// Field readers for `core_base::record::Fields::custom` that store into `out` with
// the project readers above; the optional forms take null as none.
using FieldReader = std::function<core_base::record::Result<void>(const core_base::record::Value&,
                                                                  core_base::record::Ctx&)>;
[[nodiscard]] FieldReader field_reader(HollowState& out);
[[nodiscard]] FieldReader field_reader(DrainState& out);
[[nodiscard]] FieldReader field_reader(std::optional<HollowState>& out);
[[nodiscard]] FieldReader field_reader(std::optional<DrainState>& out);

}  // namespace core_engine::project

// The readers of the records declared here, usable for a whole document or nested in
// another record, on either road (the syntax of the `Ctx` chooses the messages).
// Type errors name "struct SlicingState", "struct CutState", "struct Array",
// "struct SupportState", "struct Group" and "struct OwnSupportState"; `samples` and
// `grey_levels` are named "a nonzero u8". `Axis` and `Keep` follow
// `core_base::record::read_unit_word` (unknown strings: "unknown variant `X`,
// expected one of `x`, `y`, `z`").
template <>
struct core_base::record::Read<core_engine::project::SlicingState> {
    static Result<core_engine::project::SlicingState> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::Axis> {
    static Result<core_engine::project::Axis> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::Keep> {
    static Result<core_engine::project::Keep> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::CutState> {
    static Result<core_engine::project::CutState> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::Array> {
    static Result<core_engine::project::Array> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::Group> {
    static Result<core_engine::project::Group> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::SupportState> {
    static Result<core_engine::project::SupportState> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::OwnSupportState> {
    static Result<core_engine::project::OwnSupportState> read(const Value& v, Ctx& ctx);
};
