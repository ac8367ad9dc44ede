/*
 * Reads, checks and writes support profiles. Text is parsed into a Value tree, the Read
 * specialisations at the end fill the structs from it, and validate tests ranges and how the sizes
 * relate. Each record declares its fields to Fields and passes a parallel list of flags to
 * read_record, which settles arrays that are too short or too long before the fields are read.
 * Writing builds one tree with to_value for both TOML and JSON, so the two formats share their
 * keys and order.
 */
#include "printer_profiles/support.hpp"

#include <cmath>
#include <span>
#include <utility>

#include "core_base/stream.hpp"
#include "core_base/text.hpp"
#include "core_base/toml.hpp"

namespace printer_profiles::support {

using core_base::record::Ctx;
using core_base::record::Fields;
using core_base::record::Kind;
using core_base::record::Result;
using core_base::record::Syntax;
using core_base::record::Unknown;
using core_base::record::Value;

namespace {

// An enumeration of words that carry nothing, by the base layer's one rule for the
// one-key form (null in JSON, an empty table or array in TOML).
template <class E, std::size_t N>
Result<E> read_word(const Value& v, Ctx& ctx, std::string_view enum_name,
                    const std::array<std::string_view, N>& words) {
    // The qualified name calls the base layer's function rather than this template. The position
    // it returns is cast to the enumerator, so each word list must keep the order of its enum.
    auto i = core_base::record::read_word(v, ctx, enum_name, words);
    if (!i) return std::unexpected(i.error());
    return static_cast<E>(*i);
}

// Reads one record with `fields`, whose declaration order `required` mirrors.
//
// The array form reports a short array at the first required field it lacks (fields
// with defaults before it take them), and deals with surplus values as each syntax
// does: TOML drops them unread, JSON refuses the array (JSON text at the first value
// too many). A TOML date-time reads as a table without any of the record's keys.
Result<void> read_record(const Value& v, Ctx& ctx, std::string_view record, const Fields& fields,
                         std::span<const bool> required) {
    const std::size_t count = required.size();
    // Built only when an error needs it. For TopSegment it gives "struct TopSegment with 1
    // element", in the singular.
    const auto expectation = [&] {
        return "struct " + std::string(record) + " with " + std::to_string(count) +
               (count == 1 ? " element" : " elements");
    };
    if (v.kind == Kind::DateTime) {
        Value empty = Value::make_table();
        // The empty table takes over the position of the date-time, so an error about a missing
        // key still points at the right place in the file.
        empty.position = v.position;
        return fields.read(empty, ctx);
    }
    // Tables, and values of a wrong type, go straight to Fields; the length rules below concern
    // arrays alone.
    if (v.kind != Kind::Array) return fields.read(v, ctx);

    const std::size_t n = v.array.size();
    if (n > count) {
        if (ctx.syntax() == Syntax::Toml) {
            // The cut is made on a copy, since the caller's tree is const.
            Value head = v;
            head.array.resize(count);
            return fields.read(head, ctx);
        }
        // JSON text points at the first surplus value: with 3 fields and 5 values that is the
        // value at index 3. A parsed tree points at the array itself.
        const Value& at = ctx.syntax() == Syntax::Json ? v.array[count] : v;
        return std::unexpected(ctx.fail(at, "invalid length " + std::to_string(n) + ", expected " + expectation()));
    }
    // Looks for the first missing field that has no default. An empty array for TipSegment passes
    // over shape at 0 and stops at contact_diameter_mm, so the message says "invalid length 1",
    // the place where reading got stuck, and not the real length 0.
    for (std::size_t k = n; k < count; ++k) {
        if (required[k]) {
            return std::unexpected(ctx.fail(v, "invalid length " + std::to_string(k) + ", expected " + expectation()));
        }
    }
    // By now the array is complete or lacks only fields with defaults.
    return fields.read(v, ctx);
}


// A range check passes only for a finite value above zero (NonPositive) or not below
// zero (Negative): NaN and infinities fail as zero does.
bool positive(float v) { return std::isfinite(v) && v > 0.0F; }
// Differs from positive only in letting zero through.
bool not_negative(float v) { return std::isfinite(v) && v >= 0.0F; }

// The key names here and in the helpers below must equal those in the matching Read
// specialisations, or a written profile would lose values when read back. Shapes are written as
// words, not numbers.
Value tip_value(const TipSegment& t) {
    Value v = Value::make_table();
    v.set("shape", Value::of(word(t.shape)));
    v.set("contact_diameter_mm", Value::of(t.contact_diameter_mm));
    v.set("contact_depth_mm", Value::of(t.contact_depth_mm));
    return v;
}

Value top_value(const TopSegment& t) {
    Value v = Value::make_table();
    v.set("length_mm", Value::of(t.length_mm));
    return v;
}

Value middle_value(const MiddleSegment& m) {
    Value v = Value::make_table();
    v.set("diameter_mm", Value::of(m.diameter_mm));
    return v;
}

Value bottom_value(const BottomSegment& b) {
    Value v = Value::make_table();
    v.set("shape", Value::of(word(b.shape)));
    v.set("platform_diameter_mm", Value::of(b.platform_diameter_mm));
    v.set("platform_thickness_mm", Value::of(b.platform_thickness_mm));
    v.set("lower_diameter_mm", Value::of(b.lower_diameter_mm));
    return v;
}

Value small_pillar_value(const SmallPillar& s) {
    Value v = Value::make_table();
    v.set("enabled", Value::of(s.enabled));
    v.set("diameter_mm", Value::of(s.diameter_mm));
    v.set("upper_depth_mm", Value::of(s.upper_depth_mm));
    v.set("lower_depth_mm", Value::of(s.lower_depth_mm));
    v.set("max_length_mm", Value::of(s.max_length_mm));
    return v;
}

Value branching_value(const Branching& b) {
    Value v = Value::make_table();
    v.set("enabled", Value::of(b.enabled));
    v.set("max_angle_deg", Value::of(b.max_angle_deg));
    v.set("max_merge_distance_mm", Value::of(b.max_merge_distance_mm));
    v.set("trunk_exponent", Value::of(b.trunk_exponent));
    v.set("max_trunk_diameter_mm", Value::of(b.max_trunk_diameter_mm));
    return v;
}

Value bracing_value(const Bracing& b) {
    Value v = Value::make_table();
    v.set("enabled", Value::of(b.enabled));
    v.set("diameter_mm", Value::of(b.diameter_mm));
    v.set("max_spacing_mm", Value::of(b.max_spacing_mm));
    v.set("start_height_mm", Value::of(b.start_height_mm));
    v.set("rise_mm", Value::of(b.rise_mm));
    return v;
}

}  // namespace

SupportProfile SupportProfile::medium() {
    return SupportProfile{
        .name = "Medium",
        .facets = 12,
        .density = 1.0F,
        .max_overhang_deg = 45.0F,
        .contact_spacing_mm = 4.0F,
        .clearance_mm = 0.6F,
        .tip = TipSegment{.shape = ContactShape::Plane, .contact_diameter_mm = 0.4F, .contact_depth_mm = 0.2F},
        .top = TopSegment{.length_mm = 2.0F},
        .middle = MiddleSegment{.diameter_mm = 1.0F},
        .bottom = BottomSegment{.shape = PlatformShape::Cylinder,
                                .platform_diameter_mm = 7.0F,
                                .platform_thickness_mm = 1.0F,
                                .lower_diameter_mm = 2.2F},
        .land_on_model = true,
        .small_pillar = SmallPillar{.enabled = true,
                                    .diameter_mm = 0.4F,
                                    .upper_depth_mm = 0.2F,
                                    .lower_depth_mm = 0.2F,
                                    .max_length_mm = 10.0F},
        .branching = Branching{.enabled = true,
                               .max_angle_deg = 45.0F,
                               .max_merge_distance_mm = 10.0F,
                               .trunk_exponent = 2.5F,
                               .max_trunk_diameter_mm = 2.0F},
        .raft = Raft{.enabled = false,
                     .style = RaftStyle::Skates,
                     .shape = RaftShape::Hull,
                     .margin_mm = 2.0F,
                     .thickness_mm = 0.5F,
                     .slope_deg = 30.0F},
        .bracing = Bracing{.enabled = true,
                           .diameter_mm = 1.0F,
                           .max_spacing_mm = 8.0F,
                           .start_height_mm = 3.0F,
                           .rise_mm = 8.0F},
        .z_lift_mm = 5.0F,
    };
}

// Fills the structs and tests types, but not ranges; a caller that comes in this way has to run
// validate itself.
Result<SupportProfile> SupportProfile::deserialize(const Value& value, Ctx& ctx) {
    return core_base::record::Read<SupportProfile>::read(value, ctx);
}

// Parses, reads, then validates, and returns the first error met. The path only labels parse
// errors, as validate's errors carry the name of the field instead.
std::expected<SupportProfile, ProfileError> SupportProfile::from_toml_str(std::string_view text,
                                                                          const std::filesystem::path& path) {
    auto document = core_base::toml::parse(text);
    if (!document) return std::unexpected(ProfileError::parse(path, std::move(document.error())));
    Ctx ctx(Syntax::Toml);
    auto profile = deserialize(*document, ctx);
    if (!profile) return std::unexpected(ProfileError::parse(path, std::move(profile.error())));
    auto ok = profile->validate();
    if (!ok) return std::unexpected(std::move(ok.error()));
    return std::move(*profile);
}

// Reads raw bytes and tests them for UTF-8 before parsing, so a file in another encoding is
// reported as an io error, like a file that cannot be read, and not as a TOML syntax error.
std::expected<SupportProfile, ProfileError> SupportProfile::load(const std::filesystem::path& path) {
    auto bytes = core_base::stream::read_file(path);
    if (!bytes) return std::unexpected(ProfileError::io(path, std::move(bytes.error())));
    std::string text(bytes->begin(), bytes->end());
    if (!core_base::text::is_utf8(text)) {
        return std::unexpected(ProfileError::io(
            path, core_base::error::IoError(core_base::error::IoError::Kind::Other,
                                            "stream did not contain valid UTF-8")));
    }
    return from_toml_str(text, path);
}

// Converts the profile as it stands, without running validate. The path is used only to label a
// failure of the writer.
std::expected<std::string, ProfileError> SupportProfile::to_toml_string(const std::filesystem::path& path) const {
    auto text = core_base::toml::to_string(to_value(*this));
    if (!text) return std::unexpected(ProfileError::serialise(path, std::move(text.error())));
    return std::move(*text);
}

// Reports the first failure only. The range tests come first because the later comparisons rely on
// them: the larger side of each ordered pair has by then been shown to be finite and above zero.
std::expected<void, ProfileError> SupportProfile::validate() const {
    // Names the full return type, so each failing branch can return the error in one short call.
    const auto fail = [](ProfileError e) { return std::expected<void, ProfileError>(std::unexpect, std::move(e)); };

    // The labels go into the error text. Several are the bare key, so "diameter_mm" means the
    // middle segment; the small pillar's and the bottom's own entries carry a prefix to tell them
    // apart. The order of the rows decides which of several bad values is reported.
    const std::pair<std::string_view, float> above_zero[] = {
        {"density", density},
        {"max_overhang_deg", max_overhang_deg},
        {"contact_spacing_mm", contact_spacing_mm},
        {"contact_diameter_mm", tip.contact_diameter_mm},
        {"contact_depth_mm", tip.contact_depth_mm},
        {"length_mm", top.length_mm},
        {"diameter_mm", middle.diameter_mm},
        {"platform_diameter_mm", bottom.platform_diameter_mm},
        {"platform_thickness_mm", bottom.platform_thickness_mm},
        {"bottom lower_diameter_mm", bottom.lower_diameter_mm},
        {"small_pillar max_length_mm", small_pillar.max_length_mm},
        {"max_trunk_diameter_mm", branching.max_trunk_diameter_mm},
        {"max_merge_distance_mm", branching.max_merge_distance_mm},
    };
    for (const auto& [label, v] : above_zero) {
        if (!positive(v)) return fail(ProfileError::non_positive(std::string(label), v));
    }

    // Zero has a use for these four, such as no lift or no clearance, so only values below zero
    // and non-finite ones fail.
    const std::pair<std::string_view, float> not_below_zero[] = {
        {"raft slope_deg", raft.slope_deg},
        {"bracing start_height_mm", bracing.start_height_mm},
        {"z_lift_mm", z_lift_mm},
        {"clearance_mm", clearance_mm},
    };
    for (const auto& [label, v] : not_below_zero) {
        if (!not_negative(v)) return fail(ProfileError::negative(std::string(label), v));
    }

    // Exactly 90 passes and 90.5 fails. The lower bound was tested in the first table.
    if (max_overhang_deg > 90.0F) {
        return fail(ProfileError::out_of_order("max_overhang_deg", max_overhang_deg, "a right angle", 90.0F));
    }
    // Three is the smallest number of sides that encloses an area. The error carries both the
    // minimum and the value found.
    if (facets < 3) return fail(ProfileError::too_few("facets", 3, facets));

    // Each smaller value must not exceed its bound. Only the small pillar's diameter is
    // not range-checked above, so a NaN or an infinity there fails here.
    struct Order {
        std::string_view smaller;
        float smaller_value;
        std::string_view larger;
        float larger_value;
    };
    // The rows chain together: the small pillar is no thicker than the middle, the middle no
    // thicker than the trunk limit, and the trunk limit no wider than the platform. With a middle
    // of 1.5 and a trunk limit of 1.2, the first row fails.
    const Order order[] = {
        {"diameter_mm", middle.diameter_mm, "max_trunk_diameter_mm", branching.max_trunk_diameter_mm},
        {"small_pillar diameter_mm", small_pillar.diameter_mm, "diameter_mm", middle.diameter_mm},
        {"max_trunk_diameter_mm", branching.max_trunk_diameter_mm, "platform_diameter_mm",
         bottom.platform_diameter_mm},
        {"bottom lower_diameter_mm", bottom.lower_diameter_mm, "platform_diameter_mm", bottom.platform_diameter_mm},
    };
    for (const auto& o : order) {
        // Equal values pass. The test is written as the negation of what is wanted, because a
        // comparison with NaN is false and so ends up as a failure.
        if (!(std::isfinite(o.smaller_value) && o.smaller_value <= o.larger_value)) {
            return fail(ProfileError::out_of_order(std::string(o.smaller), o.smaller_value, std::string(o.larger),
                                                   o.larger_value));
        }
    }
    return {};
}

// Separate from the profile's version and not hidden in this file's unnamed namespace, since a
// raft can also be written on its own through write_json.
Value to_value(const Raft& raft) {
    Value v = Value::make_table();
    v.set("enabled", Value::of(raft.enabled));
    v.set("style", Value::of(word(raft.style)));
    v.set("shape", Value::of(word(raft.shape)));
    v.set("margin_mm", Value::of(raft.margin_mm));
    v.set("thickness_mm", Value::of(raft.thickness_mm));
    v.set("slope_deg", Value::of(raft.slope_deg));
    return v;
}

// Sets every key, including those whose value equals the reader's default, so a written profile
// does not depend on those defaults staying the same.
Value to_value(const SupportProfile& p) {
    Value v = Value::make_table();
    v.set("name", Value::of(p.name));
    v.set("facets", Value::of(p.facets));
    v.set("density", Value::of(p.density));
    v.set("max_overhang_deg", Value::of(p.max_overhang_deg));
    v.set("contact_spacing_mm", Value::of(p.contact_spacing_mm));
    v.set("clearance_mm", Value::of(p.clearance_mm));
    v.set("tip", tip_value(p.tip));
    v.set("top", top_value(p.top));
    v.set("middle", middle_value(p.middle));
    v.set("bottom", bottom_value(p.bottom));
    v.set("land_on_model", Value::of(p.land_on_model));
    v.set("small_pillar", small_pillar_value(p.small_pillar));
    v.set("branching", branching_value(p.branching));
    v.set("raft", to_value(p.raft));
    v.set("bracing", bracing_value(p.bracing));
    v.set("z_lift_mm", Value::of(p.z_lift_mm));
    return v;
}

void write_json(core_base::json::Writer& writer, const SupportProfile& profile) { writer.value(to_value(profile)); }

void write_json(core_base::json::Writer& writer, const Raft& raft) { writer.value(to_value(raft)); }

// An absent raft is written as an explicit null, so the writer receives a value in both cases. A
// present one goes to the overload for a plain Raft.
void write_json(core_base::json::Writer& writer, const std::optional<Raft>& raft) {
    if (raft) {
        write_json(writer, *raft);
    } else {
        writer.null();
    }
}

// The layout affects only how the text is set out; the keys and values come from to_value as they
// do for TOML.
std::string to_json(const SupportProfile& profile, core_base::json::Layout layout) {
    core_base::json::Writer writer(layout);
    write_json(writer, profile);
    return writer.take();
}

// Stops after reading the fields: validate is not part of this path, unlike in from_toml_str.
Result<SupportProfile> from_json_str(std::string_view text) { return core_base::json::read<SupportProfile>(text); }

}  // namespace printer_profiles::support

namespace core_base::record {

namespace support = printer_profiles::support;
using support::read_record;

// The four word readers from here on differ only in the enum, its name for error texts and its
// word list.
Result<support::ContactShape> Read<support::ContactShape>::read(const Value& v, Ctx& ctx) {
    return support::read_word<support::ContactShape>(v, ctx, "ContactShape", support::CONTACT_SHAPE_WORDS);
}

Result<support::PlatformShape> Read<support::PlatformShape>::read(const Value& v, Ctx& ctx) {
    return support::read_word<support::PlatformShape>(v, ctx, "PlatformShape",
                                                              support::PLATFORM_SHAPE_WORDS);
}

Result<support::RaftStyle> Read<support::RaftStyle>::read(const Value& v, Ctx& ctx) {
    return support::read_word<support::RaftStyle>(v, ctx, "RaftStyle", support::RAFT_STYLE_WORDS);
}

Result<support::RaftShape> Read<support::RaftShape>::read(const Value& v, Ctx& ctx) {
    return support::read_word<support::RaftShape>(v, ctx, "RaftShape", support::RAFT_SHAPE_WORDS);
}

// Shape comes first and has a default, yet the array form cannot leave it out, because values are
// matched by place: the first value is taken as the shape whatever it holds. Only a table can omit
// it.
Result<support::TipSegment> Read<support::TipSegment>::read(const Value& v, Ctx& ctx) {
    support::TipSegment out;
    Fields fields("TipSegment", Unknown::Skip);
    fields.defaulted("shape", out.shape, support::ContactShape::Plane)
        .required("contact_diameter_mm", out.contact_diameter_mm)
        .required("contact_depth_mm", out.contact_depth_mm);
    // One flag per field, in the order declared above: false for a defaulted field, true for a
    // required one. A field added to one list must be added to the other, because the number of
    // flags is also the length allowed for an array.
    static constexpr bool required[] = {false, true, true};
    auto ok = read_record(v, ctx, "TipSegment", fields, required);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

// With a single required field, an empty array fails with "invalid length 0, expected struct
// TopSegment with 1 element".
Result<support::TopSegment> Read<support::TopSegment>::read(const Value& v, Ctx& ctx) {
    support::TopSegment out;
    Fields fields("TopSegment", Unknown::Skip);
    fields.required("length_mm", out.length_mm);
    static constexpr bool required[] = {true};
    auto ok = read_record(v, ctx, "TopSegment", fields, required);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

// For an array of two numbers, TOML keeps the first as the diameter and drops the second, while
// JSON refuses the array.
Result<support::MiddleSegment> Read<support::MiddleSegment>::read(const Value& v, Ctx& ctx) {
    support::MiddleSegment out;
    Fields fields("MiddleSegment", Unknown::Skip);
    fields.required("diameter_mm", out.diameter_mm);
    static constexpr bool required[] = {true};
    auto ok = read_record(v, ctx, "MiddleSegment", fields, required);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

// The last field has a default, so an array of three values is accepted and the lower diameter
// becomes 2.2. That default still has to pass validate: with a platform diameter of 2.0 the
// profile reads well but fails there, as 2.2 is larger.
Result<support::BottomSegment> Read<support::BottomSegment>::read(const Value& v, Ctx& ctx) {
    support::BottomSegment out;
    Fields fields("BottomSegment", Unknown::Skip);
    fields.defaulted("shape", out.shape, support::PlatformShape::Cylinder)
        .required("platform_diameter_mm", out.platform_diameter_mm)
        .required("platform_thickness_mm", out.platform_thickness_mm)
        .defaulted("lower_diameter_mm", out.lower_diameter_mm, 2.2F);
    static constexpr bool required[] = {false, true, true, false};
    auto ok = read_record(v, ctx, "BottomSegment", fields, required);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

// An array of four values is enough, and max_length_mm is then 10. The other four have no default
// here, so a table that is present must give them all, even when enabled is false.
Result<support::SmallPillar> Read<support::SmallPillar>::read(const Value& v, Ctx& ctx) {
    support::SmallPillar out;
    Fields fields("SmallPillar", Unknown::Skip);
    fields.required("enabled", out.enabled)
        .required("diameter_mm", out.diameter_mm)
        .required("upper_depth_mm", out.upper_depth_mm)
        .required("lower_depth_mm", out.lower_depth_mm)
        .defaulted("max_length_mm", out.max_length_mm, 10.0F);
    static constexpr bool required[] = {true, true, true, true, false};
    auto ok = read_record(v, ctx, "SmallPillar", fields, required);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

// No field has a default, so the table is given in full or left out; when it is left out, the
// profile reader supplies a whole Branching{}.
Result<support::Branching> Read<support::Branching>::read(const Value& v, Ctx& ctx) {
    support::Branching out;
    Fields fields("Branching", Unknown::Skip);
    fields.required("enabled", out.enabled)
        .required("max_angle_deg", out.max_angle_deg)
        .required("max_merge_distance_mm", out.max_merge_distance_mm)
        .required("trunk_exponent", out.trunk_exponent)
        .required("max_trunk_diameter_mm", out.max_trunk_diameter_mm);
    static constexpr bool required[] = {true, true, true, true, true};
    auto ok = read_record(v, ctx, "Branching", fields, required);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

// Also all or nothing: an array of four values fails with "invalid length 4, expected struct
// Bracing with 5 elements".
Result<support::Bracing> Read<support::Bracing>::read(const Value& v, Ctx& ctx) {
    support::Bracing out;
    Fields fields("Bracing", Unknown::Skip);
    fields.required("enabled", out.enabled)
        .required("diameter_mm", out.diameter_mm)
        .required("max_spacing_mm", out.max_spacing_mm)
        .required("start_height_mm", out.start_height_mm)
        .required("rise_mm", out.rise_mm);
    static constexpr bool required[] = {true, true, true, true, true};
    auto ok = read_record(v, ctx, "Bracing", fields, required);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

// The defaulted fields sit in the middle, so the array form cannot skip them to reach the
// thickness. An array holding only enabled passes over places 1 to 3 and fails at place 4,
// thickness_mm, with "invalid length 4".
Result<support::Raft> Read<support::Raft>::read(const Value& v, Ctx& ctx) {
    support::Raft out;
    Fields fields("Raft", Unknown::Skip);
    fields.required("enabled", out.enabled)
        .defaulted("style", out.style, support::RaftStyle::Skates)
        .defaulted("shape", out.shape, support::RaftShape::Hull)
        .defaulted("margin_mm", out.margin_mm, 2.0F)
        .required("thickness_mm", out.thickness_mm)
        .required("slope_deg", out.slope_deg);
    static constexpr bool required[] = {true, false, false, false, true, true};
    auto ok = read_record(v, ctx, "Raft", fields, required);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

Result<support::SupportProfile> Read<support::SupportProfile>::read(const Value& v, Ctx& ctx) {
    // Only tables and arrays hold a profile; a TOML date-time is no exception here.
    if (v.kind != Kind::Table && v.kind != Kind::Array) {
        // This has to come before read_record, which would treat a date-time as an empty table and
        // complain about a missing name instead of the wrong type.
        return std::unexpected(ctx.invalid_type(v, "struct SupportProfile"));
    }
    support::SupportProfile out;
    Fields fields("SupportProfile", Unknown::Skip);
    // Only the name and the tip, top, middle and bottom segments must be present. A missing
    // small_pillar, branching, raft or bracing takes that struct's own default values as a whole,
    // whereas one that is present goes by the rules of its own reader. A missing z_lift_mm reads
    // as 2.0, which is not the 5.0 that medium uses.
    fields.required("name", out.name)
        .defaulted("facets", out.facets, std::uint32_t{12})
        .defaulted("density", out.density, 1.0F)
        .defaulted("max_overhang_deg", out.max_overhang_deg, 45.0F)
        .defaulted("contact_spacing_mm", out.contact_spacing_mm, 4.0F)
        .defaulted("clearance_mm", out.clearance_mm, 0.6F)
        .required("tip", out.tip)
        .required("top", out.top)
        .required("middle", out.middle)
        .required("bottom", out.bottom)
        .defaulted("land_on_model", out.land_on_model, true)
        .defaulted("small_pillar", out.small_pillar, support::SmallPillar{})
        .defaulted("branching", out.branching, support::Branching{})
        .defaulted("raft", out.raft, support::Raft{})
        .defaulted("bracing", out.bracing, support::Bracing{})
        .defaulted("z_lift_mm", out.z_lift_mm, 2.0F);
    // Sixteen flags for sixteen fields. An array holding only a name passes over the five
    // defaulted numbers and fails at place 6, the tip, with "invalid length 6".
    static constexpr bool required[] = {true,  false, false, false, false, false, true,  true,
                                        true,  true,  false, false, false, false, false, false};
    auto ok = read_record(v, ctx, "SupportProfile", fields, required);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

}  // namespace core_base::record
