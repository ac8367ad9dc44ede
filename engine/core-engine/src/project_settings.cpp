/*
 * Turns the settings records of a project into JSON text and builds them again from a parsed
 * value. The write functions nest: a record's writer emits its keys and hands inner records to
 * their own writers. On the way back, a reader fills a local record through a Fields chain, whose
 * setters hold references into that local, and returns it once the chain has succeeded. Floats
 * pass through a finite reader, since the writer turns a non-finite float into null. The key order
 * of a writer and the field order of its reader belong together, because the readers also take a
 * positional array form.
 */
#include "core_engine/project_settings.hpp"

#include <utility>

namespace core_engine::project {

using core_base::json::Writer;
using core_base::record::Ctx;
using core_base::record::Fields;
using core_base::record::Lengths;
using core_base::record::Presence;
using core_base::record::Result;
using core_base::record::Unknown;
using core_base::record::Value;

// The keys stand in the same order as the fields in Read<SlicingState>. A new setting goes at the
// same place in both, or the array form would assign elements to the wrong fields.
void write(Writer& writer, const SlicingState& slicing) {
    writer.begin_object();
    writer.key("layer_height_mm").value(slicing.layer_height_mm);
    writer.key("adaptive");
    core_slicer::adaptive::write_json(writer, slicing.adaptive);
    writer.key("exposure").begin_array();
    for (const auto& band : slicing.exposure) writer.value(core_format::exposure::to_value(band));
    writer.end_array();
    // The braces widen the small integer to 32 bits and refuse to compile if the field ever
    // becomes a type that could lose digits here.
    writer.key("samples").value(std::uint32_t{slicing.samples});
    writer.key("anti_alias").value(slicing.anti_alias);
    writer.key("grey_levels");
    // No grey levels is written as an explicit null, so the key is present either way. This
    // differs from the raft in SupportState, whose key is left out when there is none.
    if (slicing.grey_levels) {
        writer.value(std::uint32_t{*slicing.grey_levels});
    } else {
        writer.null();
    }
    writer.key("blur_px").value(std::uint32_t{slicing.blur_px});
    writer.key("remove_islands").value(slicing.remove_islands);
    writer.key("hanging_passes").value(slicing.hanging_passes);
    writer.key("format").value(printer_profiles::printer::to_value(slicing.format));
    writer.end_object();
}

void write(Writer& writer, Axis axis) { writer.value(word(axis)); }

void write(Writer& writer, Keep keep) { writer.value(word(keep)); }

void write(Writer& writer, const CutState& cut) {
    writer.begin_object();
    writer.key("axis");
    write(writer, cut.axis);
    writer.key("height_mm").value(cut.height_mm);
    writer.key("keep");
    write(writer, cut.keep);
    writer.end_object();
}

void write(Writer& writer, const Array& array) {
    writer.begin_object();
    writer.key("columns").value(array.columns);
    writer.key("rows").value(array.rows);
    writer.key("gap_mm").value(array.gap_mm);
    writer.end_object();
}

// The profile is written by the same support writer that OwnSupportState uses, so a change to that
// form reaches both the project's groups and an object's own supports.
void write(Writer& writer, const Group& group) {
    writer.begin_object();
    writer.key("name").value(std::string_view(group.name));
    writer.key("profile");
    printer_profiles::support::write_json(writer, group.profile);
    writer.end_object();
}

// The raft comes last because it may be missing: in the array form of the reader a trailing
// element can be left out without shifting the ones before it.
void write(Writer& writer, const SupportState& supports) {
    writer.begin_object();
    writer.key("groups").begin_array();
    for (const Group& group : supports.groups) write(writer, group);
    writer.end_array();
    writer.key("active").value(std::uint32_t{supports.active});
    writer.key("fill");
    core_supports::project::write_json(writer, supports.fill);
    writer.key("brush_radius_mm").value(supports.brush_radius_mm);
    writer.key("flood_angle_deg").value(supports.flood_angle_deg);
    // No raft is no key at all: a null would read back the same, but the written
    // form is one text per value.
    if (supports.raft) {
        writer.key("raft");
        printer_profiles::support::write_json(writer, *supports.raft);
    }
    writer.end_object();
}

// The group is an index into the project's table of profiles, not a name.
// ObjectState::support_table replaces the entry at that index and passes over an index beyond the
// table, so reordering the groups changes which profile is replaced.
void write(Writer& writer, const OwnSupportState& own) {
    writer.begin_object();
    writer.key("group").value(std::uint32_t{own.group});
    writer.key("profile");
    printer_profiles::support::write_json(writer, own.profile);
    writer.end_object();
}

// The infill is a nested object between infill_on and blocker_mm, and read_hollow_state lists it
// at the same place. It is written even when infill_on is false, because the reader requires it
// and the chosen pattern then survives being switched off.
void write(Writer& writer, const HollowState& hollow) {
    writer.begin_object();
    writer.key("thickness_mm").value(hollow.thickness_mm);
    writer.key("mode").value(printer_profiles::settings::word(hollow.mode));
    writer.key("precision").value(hollow.precision);
    writer.key("infill_on").value(hollow.infill_on);
    // The infill's own form, written here so that a non-finite value still gives
    // well-formed text (null) like every other float of these records.
    writer.key("infill").begin_object();
    writer.key("pattern").value(printer_profiles::settings::word(hollow.infill.pattern));
    writer.key("size_mm").value(hollow.infill.size_mm);
    writer.key("density").value(hollow.infill.density);
    writer.end_object();
    writer.key("blocker_mm").value(hollow.blocker_mm);
    writer.end_object();
}

void write(Writer& writer, const DrainState& drain) {
    writer.begin_object();
    writer.key("diameter_mm").value(drain.diameter_mm);
    writer.key("depth_mm").value(drain.depth_mm);
    writer.key("taper").value(drain.taper);
    writer.end_object();
}

namespace {

// Stores what `reader` gives into `out`, for `Fields::custom`.
template <class T, class R>
FieldReader into(T& out, R reader) {
    // The target is held by reference and the reader by copy. The closure may outlive this call,
    // but not the record it fills. On an error the target keeps its earlier value.
    return [&out, reader](const Value& v, Ctx& ctx) -> Result<void> {
        auto r = reader(v, ctx);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
}

// The same for an optional value: null is none.
template <class T, class R>
FieldReader into_optional(std::optional<T>& out, R reader) {
    return [&out, reader](const Value& v, Ctx& ctx) -> Result<void> {
        // Null is handled before the reader sees it, so the reader needs to know only the full
        // record. A target that already held a value is emptied, not left as it was.
        if (v.kind == core_base::record::Kind::Null) {
            out.reset();
            return {};
        }
        auto r = reader(v, ctx);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
}

// Refusing infinities on the way in keeps the round trip whole: a stored infinity would be written
// as null, and the number would be gone from the project.
FieldReader finite(float& out) { return into(out, core_base::record::read_finite_f32); }

template <class E, std::size_t N>
Result<E> unit_word(const Value& v, Ctx& ctx, const std::array<std::string_view, N>& words) {
    // The result is the position of the word in the table, and the cast makes that position the
    // enumerator. The table must therefore list its words in the order of the enum's values: the
    // second word gives index 1 and so the enumerator with value 1.
    auto i = core_base::record::read_unit_word(v, ctx, words);
    if (!i) return std::unexpected(i.error());
    return static_cast<E>(*i);
}

}  // namespace

// The setters in the chain point into the local record, so the chain is built and run in one
// expression while that record is alive. A failure returns the error and drops the half-filled
// record.
Result<HollowState> read_hollow_state(const Value& v, Ctx& ctx) {
    HollowState h;
    auto ok = Fields("HollowState", Unknown::Skip, Lengths::Positional)
                  .custom("thickness_mm", Presence::Required, finite(h.thickness_mm))
                  .custom("mode", Presence::Required,
                          into(h.mode,
                               [](const Value& x, Ctx& c) {
                                   // The enum type has to be spelled out, since it appears only in
                                   // the return type of unit_word and cannot be deduced from the
                                   // arguments.
                                   return unit_word<HollowMode>(x, c, printer_profiles::settings::HOLLOW_MODE_WORDS);
                               }))
                  .custom("precision", Presence::Required, finite(h.precision))
                  .required("infill_on", h.infill_on)
                  .required("infill", h.infill)
                  .custom("blocker_mm", Presence::Required, finite(h.blocker_mm))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return h;
}

// All three fields are required and finite, so a drain is either complete or refused; no default
// is filled in for a missing size.
Result<DrainState> read_drain_state(const Value& v, Ctx& ctx) {
    DrainState d;
    auto ok = Fields("DrainState", Unknown::Skip, Lengths::Positional)
                  .custom("diameter_mm", Presence::Required, finite(d.diameter_mm))
                  .custom("depth_mm", Presence::Required, finite(d.depth_mm))
                  .custom("taper", Presence::Required, finite(d.taper))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return d;
}

// These overloads let a field list choose the reader from the type of its target. The two plain
// ones pass a null on to the record's reader, while the two optional ones turn it into none, so
// the type of the member decides whether null means absence.
FieldReader field_reader(HollowState& out) { return into(out, read_hollow_state); }
FieldReader field_reader(DrainState& out) { return into(out, read_drain_state); }
FieldReader field_reader(std::optional<HollowState>& out) { return into_optional(out, read_hollow_state); }
FieldReader field_reader(std::optional<DrainState>& out) { return into_optional(out, read_drain_state); }

}  // namespace core_engine::project

namespace core_base::record {

using core_engine::project::Array;
using core_engine::project::Axis;
using core_engine::project::CutState;
using core_engine::project::Group;
using core_engine::project::Keep;
using core_engine::project::OwnSupportState;
using core_engine::project::SlicingState;
using core_engine::project::SupportState;

namespace {

// Stores what `reader` gives into `out`, for `Fields::custom`.
template <class T, class R>
std::function<Result<void>(const Value&, Ctx&)> store(T& out, R reader) {
    // Works like the helper `into` above: the error is passed on unchanged, and the target is
    // assigned only after the reader has succeeded.
    return [&out, reader](const Value& v, Ctx& ctx) -> Result<void> {
        auto r = reader(v, ctx);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
}

std::function<Result<void>(const Value&, Ctx&)> finite_f32(float& out) { return store(out, read_finite_f32); }

}  // namespace

// Older or shorter tables still read where a field has a fallback: a missing hanging_passes
// becomes 0, and a missing grey_levels becomes none through the last lambda of its entry. The
// fields marked required have no such fallback.
Result<SlicingState> Read<SlicingState>::read(const Value& v, Ctx& ctx) {
    SlicingState s;
    auto ok =
        Fields("SlicingState", Unknown::Skip, Lengths::Positional)
            .custom("layer_height_mm", Presence::Required, finite_f32(s.layer_height_mm))
            .optional("adaptive", s.adaptive)
            .required("exposure", s.exposure)
            .custom("samples", Presence::Required, store(s.samples, read_nonzero_u8))
            .required("anti_alias", s.anti_alias)
            // Null or absent is none; in the array form the element is still needed.
            .custom(
                "grey_levels", Presence::Optional,
                [&s](const Value& x, Ctx& c) -> Result<void> {
                    // Null has to be caught here because read_nonzero_u8 expects a number. Since
                    // that reader takes no zero, none has a single spelling and cannot be confused
                    // with a count of 0.
                    if (x.kind == Kind::Null) {
                        s.grey_levels.reset();
                        return {};
                    }
                    auto r = read_nonzero_u8(x, c);
                    if (!r) return std::unexpected(r.error());
                    s.grey_levels = *r;
                    return {};
                },
                [&s] { s.grey_levels.reset(); })
            .required("blur_px", s.blur_px)
            .required("remove_islands", s.remove_islands)
            .defaulted("hanging_passes", s.hanging_passes, std::uint32_t{0})
            .required("format", s.format)
            .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

Result<Axis> Read<Axis>::read(const Value& v, Ctx& ctx) {
    auto i = read_unit_word(v, ctx, core_engine::project::AXIS_WORDS);
    if (!i) return std::unexpected(i.error());
    // The index from AXIS_WORDS is used directly as the enum value, so the table and the
    // enumerators must keep the same order. Swapping two words would silently swap the axes of
    // saved cuts.
    return static_cast<Axis>(*i);
}

// Follows the same scheme as the axis: the position in KEEP_WORDS is the value of the enumerator,
// so new words go at the position that matches their value.
Result<Keep> Read<Keep>::read(const Value& v, Ctx& ctx) {
    auto i = read_unit_word(v, ctx, core_engine::project::KEEP_WORDS);
    if (!i) return std::unexpected(i.error());
    return static_cast<Keep>(*i);
}

// The axis and the side to keep are stored as words and the height as a finite number. The order
// axis, height, keep is that of the writer and fixes the array form.
Result<CutState> Read<CutState>::read(const Value& v, Ctx& ctx) {
    CutState c;
    auto ok = Fields("CutState", Unknown::Skip, Lengths::Positional)
                  .required("axis", c.axis)
                  .custom("height_mm", Presence::Required, finite_f32(c.height_mm))
                  .required("keep", c.keep)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return c;
}

// Array on its own is the project's grid of copies here, while Kind::Array further down is the
// kind of a parsed value; the two are unrelated.
Result<Array> Read<Array>::read(const Value& v, Ctx& ctx) {
    Array a;
    auto ok = Fields("Array", Unknown::Skip, Lengths::Positional)
                  .required("columns", a.columns)
                  .required("rows", a.rows)
                  .custom("gap_mm", Presence::Required, finite_f32(a.gap_mm))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return a;
}

namespace {

// Every number of the value, at any depth, must be a finite f32: the profile and raft
// readers take a number beyond the f32 range as an infinity, which a project could
// never write again, so such a number is refused where it stands.
Result<void> refuse_infinities_within(const Value& v, Ctx& ctx) {
    // A number ends the descent. For example, 1e39 is beyond the largest f32, about 3.4e38, so
    // read_finite_f32 gives an error, while 1e38 passes.
    if (v.is_number()) {
        auto f = read_finite_f32(v, ctx);
        if (!f) return std::unexpected(f.error());
        return {};
    }
    if (v.kind == Kind::Table) {
        for (const Entry& e : v.table) {
            // The key is pushed before the descent so that an error made inside can name its
            // place. It is popped before the result is checked, which keeps the path balanced when
            // the function returns early.
            ctx.push(e.key);
            auto r = refuse_infinities_within(e.value, ctx);
            ctx.pop();
            if (!r) return r;
        }
    } else if (v.kind == Kind::Array) {
        for (std::size_t i = 0; i < v.array.size(); ++i) {
            // An array element is named in the path by its index counted from 0, so the third
            // element appears as 2.
            ctx.push(std::to_string(i));
            auto r = refuse_infinities_within(v.array[i], ctx);
            ctx.pop();
            if (!r) return r;
        }
    }
    // Values that are neither numbers nor containers, such as strings and null, hold nothing to
    // check and pass. An empty table or array passes too.
    return {};
}

// Reads a profile or raft by its own reader, then refuses any number past the f32
// range in it.
template <class T>
std::function<Result<void>(const Value&, Ctx&)> finite_record(T& out) {
    return [&out](const Value& x, Ctx& c) -> Result<void> {
        // The record's own reader goes first, so a wrong shape is reported in its terms. The range
        // check then walks the raw value rather than the record, because only the raw value still
        // has the keys that locate the number. It therefore also covers numbers under keys the
        // record does not use.
        auto read = Read<T>::read(x, c);
        if (!read) return std::unexpected(read.error());
        // The target is assigned after both checks, so a profile with one number out of range
        // leaves it untouched.
        if (auto r = refuse_infinities_within(x, c); !r) return r;
        out = std::move(*read);
        return {};
    };
}

}  // namespace

Result<Group> Read<Group>::read(const Value& v, Ctx& ctx) {
    Group g;
    auto ok = Fields("Group", Unknown::Skip, Lengths::Positional)
                  .required("name", g.name)
                  .custom("profile", Presence::Required, finite_record(g.profile))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return g;
}

// The raft target is an optional, so finite_record works with the reader for an optional raft. A
// null passes the range check, being no number, table or array, and the reset callback covers a
// raft that is not given at all.
Result<SupportState> Read<SupportState>::read(const Value& v, Ctx& ctx) {
    SupportState s;
    auto ok = Fields("SupportState", Unknown::Skip, Lengths::Positional)
                  .required("groups", s.groups)
                  .required("active", s.active)
                  .required("fill", s.fill)
                  .custom("brush_radius_mm", Presence::Required, finite_f32(s.brush_radius_mm))
                  .custom("flood_angle_deg", Presence::Required, finite_f32(s.flood_angle_deg))
                  // Absent or null in a table, and left out of the array form: no raft.
                  .custom("raft", Presence::Defaulted, finite_record(s.raft), [&s] { s.raft.reset(); })
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

// The group index is taken as it stands, because the project's table is not at hand here. It meets
// the table in ObjectState::support_table, which compares it with the table's size.
Result<OwnSupportState> Read<OwnSupportState>::read(const Value& v, Ctx& ctx) {
    OwnSupportState o;
    auto ok = Fields("OwnSupportState", Unknown::Skip, Lengths::Positional)
                  .required("group", o.group)
                  .custom("profile", Presence::Required, finite_record(o.profile))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return o;
}

}  // namespace core_base::record
