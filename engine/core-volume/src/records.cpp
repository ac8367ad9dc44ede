// The stored forms of the volume records: readers over the base layer's document tree
// and JSON writers that refuse what could not be read back.

#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "core_base/text.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/infill.hpp"
#include "core_volume/stored.hpp"

namespace {

using core_base::json::Layout;
using core_base::json::Writer;
using core_base::record::Ctx;
using core_base::record::Kind;
using core_base::record::Result;
using core_base::record::Value;
using core_geometry::math::Vec3;
using core_volume::stored::WriteError;

using FieldReader = std::function<Result<void>(const Value&, Ctx&)>;

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The first non-finite field of a record, in declaration order.
struct Check {
    // Each method returns the check itself, so the fields are chained in one expression. Once an
    // error is set the later calls pass it on untouched, which makes the order of the calls decide
    // which field is named.
    const char* record;
    std::optional<WriteError> error;

    Check& number(const char* field, float v) {
        if (!error && !std::isfinite(v)) error.emplace(record, field);
        return *this;
    }
    Check& vec3(const char* field, Vec3 v) {
        if (!error && !finite(v)) error.emplace(record, field);
        return *this;
    }
};

// The reader keeps a reference to `out`, so the record it fills must outlive the reading. The
// value is assigned only after a successful read.
FieldReader finite_f32(float& out) {
    return [&out](const Value& v, Ctx& ctx) -> Result<void> {
        auto f = core_base::record::read_finite_f32(v, ctx);
        if (!f) return std::unexpected(f.error());
        out = *f;
        return {};
    };
}

// All three components arrive together or the vector stays as it was.
FieldReader vec3(Vec3& out) {
    return [&out](const Value& v, Ctx& ctx) -> Result<void> {
        auto p = core_volume::stored::read_vec3(v, ctx);
        if (!p) return std::unexpected(p.error());
        out = *p;
        return {};
    };
}

FieldReader points(std::vector<Vec3>& out) {
    return [&out](const Value& v, Ctx& ctx) -> Result<void> {
        if (v.kind != Kind::Array) return std::unexpected(ctx.invalid_type(v, "a sequence"));
        // Points held before are dropped. After a failure the list holds the points before the bad
        // one, so the caller has to discard it, as the Channel reader does.
        out.clear();
        out.reserve(v.array.size());
        for (std::size_t i = 0; i < v.array.size(); ++i) {
            // The index is on the context while the element is read, so an error is made with its
            // place known. The pop comes before the test for failure, which keeps pushes and pops
            // paired on both ways out.
            ctx.push(std::to_string(i));
            auto p = core_volume::stored::read_vec3(v.array[i], ctx);
            ctx.pop();
            if (!p) return std::unexpected(p.error());
            out.push_back(*p);
        }
        return {};
    };
}

// One record as text: the writer of `write` into a fresh writer of the layout.
template <class Write>
std::expected<std::string, WriteError> text_of(Layout layout, Write write) {
    // The writer is local, so a refused record leaves no partial text behind; the caller gets
    // either the whole text or the error.
    Writer writer(layout);
    auto ok = write(writer);
    if (!ok) return std::unexpected(ok.error());
    return writer.take();
}

// A list of records, each checked before the array is begun.
template <class T, class CheckOne, class WriteOne>
std::expected<void, WriteError> write_list(Writer& writer, std::span<const T> items, CheckOne check, WriteOne write) {
    // The writer belongs to the caller and cannot be wound back. Checking the whole list first
    // means a refusal leaves it untouched, where a bad third item found while writing would leave
    // an array open with two items in it.
    for (const T& item : items) {
        if (auto error = check(item)) return std::unexpected(std::move(*error));
    }
    writer.begin_array();
    // The result can be dropped because the write repeats the check that each item has just
    // passed. An empty list gives an empty array.
    for (const T& item : items) (void)write(writer, item);
    writer.end_array();
    return {};
}

}  // namespace

// ---- Shared forms ----

namespace core_volume::stored {

// For example: the infill's density is not a finite number.
std::string WriteError::message() const { return "the " + record_ + "'s " + field_ + " is not a finite number"; }

std::string WriteError::debug() const {
    return core_base::error::DebugStruct("NonFinite")
        .field("record", core_base::text::debug_quoted(record_))
        .field("field", core_base::text::debug_quoted(field_))
        .finish();
}

Result<Vec3> read_vec3(const Value& value, Ctx& ctx) {
    static constexpr std::string_view EXPECTED = "an array of length 3";
    if (value.kind != Kind::Array) return std::unexpected(ctx.invalid_type(value, EXPECTED));
    // Neither shorter nor longer arrays are accepted: two numbers give "invalid length 2, expected
    // an array of length 3".
    if (value.array.size() != 3) {
        return std::unexpected(ctx.fail(
            value, "invalid length " + std::to_string(value.array.size()) + ", expected " + std::string(EXPECTED)));
    }
    float xyz[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        // Pushed and popped around the read as for the points above, so a bad y inside a list of
        // points is reached under both its point's index and its own index 1.
        ctx.push(std::to_string(i));
        auto f = core_base::record::read_finite_f32(value.array[i], ctx);
        ctx.pop();
        if (!f) return std::unexpected(f.error());
        xyz[i] = *f;
    }
    return Vec3{xyz[0], xyz[1], xyz[2]};
}

// Nothing is checked here and no error can be returned, so the caller must have refused non-finite
// components beforehand. The record writers below run their check first for this reason.
void write_vec3(Writer& writer, Vec3 v) { writer.begin_array().value(v.x).value(v.y).value(v.z).end_array(); }

}  // namespace core_volume::stored

// ---- Infill ----

namespace core_volume::infill {

namespace {

// The pattern is written as a word and needs no check; of the two numbers, size is reported before
// density when both are bad.
std::optional<WriteError> check(const InfillSettings& s) {
    return Check{"infill", {}}.number("size_mm", s.size_mm).number("density", s.density).error;
}

}  // namespace

void write_json(Writer& writer, InfillPattern pattern) { writer.value(printer_profiles::settings::word(pattern)); }

// Plain text rather than an expected, since a pattern holds no number that could be refused.
std::string to_json(InfillPattern pattern, Layout layout) {
    Writer writer(layout);
    write_json(writer, pattern);
    return writer.take();
}

std::expected<void, WriteError> write_json(Writer& writer, const InfillSettings& infill) {
    // Refusing before the object is begun leaves the caller's writer as it was; the writers for
    // blockers, holes and channels keep the same order.
    if (auto error = check(infill)) return std::unexpected(std::move(*error));
    writer.begin_object().key("pattern");
    write_json(writer, infill.pattern);
    writer.key("size_mm").value(infill.size_mm);
    writer.key("density").value(infill.density);
    writer.end_object();
    return {};
}

std::expected<std::string, WriteError> to_json(const InfillSettings& infill, Layout layout) {
    return text_of(layout, [&](Writer& w) { return write_json(w, infill); });
}

std::expected<void, WriteError> write_json(Writer& writer, const std::optional<InfillSettings>& infill) {
    // No infill is still written, as null, so a caller that has just written a key gets a value to
    // go with it.
    if (!infill) {
        writer.null();
        return {};
    }
    // The dereference picks the overload for plain settings; passing the optional itself would
    // call this function again.
    return write_json(writer, *infill);
}

}  // namespace core_volume::infill

// ---- Hollow mode and blockers ----

namespace core_volume::hollow {

namespace {

// The fields are checked in the order they are written, so the error names the first bad one in
// the stored form.
std::optional<WriteError> check(const Blocker& b) {
    return Check{"blocker", {}}.vec3("from", b.from).vec3("to", b.to).number("radius_mm", b.radius_mm).error;
}

}  // namespace

void write_json(Writer& writer, HollowMode mode) { writer.value(printer_profiles::settings::word(mode)); }

std::string to_json(HollowMode mode, Layout layout) {
    Writer writer(layout);
    write_json(writer, mode);
    return writer.take();
}

std::expected<void, WriteError> write_json(Writer& writer, const Blocker& blocker) {
    if (auto error = check(blocker)) return std::unexpected(std::move(*error));
    writer.begin_object().key("from");
    stored::write_vec3(writer, blocker.from);
    writer.key("to");
    stored::write_vec3(writer, blocker.to);
    writer.key("radius_mm").value(blocker.radius_mm);
    writer.end_object();
    return {};
}

std::expected<std::string, WriteError> to_json(const Blocker& blocker, Layout layout) {
    return text_of(layout, [&](Writer& w) { return write_json(w, blocker); });
}

std::expected<void, WriteError> write_json(Writer& writer, std::span<const Blocker> blockers) {
    // check and write_json are overloaded and cannot be passed by name alone; the lambdas fix
    // which overload is meant.
    return write_list(writer, blockers, [](const Blocker& b) { return check(b); },
                      [](Writer& w, const Blocker& b) { return write_json(w, b); });
}

}  // namespace core_volume::hollow

// ---- Drain holes and channels ----

namespace core_volume::drain {

namespace {

std::optional<WriteError> check(const DrainHole& h) {
    // Only finiteness is tested. An axis of zero length passes and is stored as it stands.
    return Check{"drain hole", {}}
        .vec3("at", h.at)
        .vec3("axis", h.axis)
        .number("diameter_mm", h.diameter_mm)
        .number("depth_mm", h.depth_mm)
        .number("taper", h.taper)
        .number("lift_mm", h.lift_mm)
        .error;
}

std::optional<WriteError> check(const Channel& c) {
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        // The field name carries the index, so it is built here rather than through Check, whose
        // names are plain character pointers. A bad third point reads: the channel's points[2] is
        // not a finite number.
        if (!finite(c.points[i])) return WriteError("channel", "points[" + std::to_string(i) + "]");
    }
    return Check{"channel", {}}.number("diameter_mm", c.diameter_mm).error;
}

}  // namespace

// The lift is stored with the hole, so reading it back needs neither the mesh nor its search tree.
std::expected<void, WriteError> write_json(Writer& writer, const DrainHole& hole) {
    if (auto error = check(hole)) return std::unexpected(std::move(*error));
    writer.begin_object().key("at");
    stored::write_vec3(writer, hole.at);
    writer.key("axis");
    stored::write_vec3(writer, hole.axis);
    writer.key("diameter_mm").value(hole.diameter_mm);
    writer.key("depth_mm").value(hole.depth_mm);
    writer.key("taper").value(hole.taper);
    writer.key("lift_mm").value(hole.lift_mm);
    writer.end_object();
    return {};
}

std::expected<std::string, WriteError> to_json(const DrainHole& hole, Layout layout) {
    return text_of(layout, [&](Writer& w) { return write_json(w, hole); });
}

std::expected<void, WriteError> write_json(Writer& writer, const Channel& channel) {
    if (auto error = check(channel)) return std::unexpected(std::move(*error));
    writer.begin_object().key("points").begin_array();
    // A channel without points passes the check and gives an empty array, which the reader accepts
    // as well, since it sets no least number of points.
    for (const Vec3& p : channel.points) stored::write_vec3(writer, p);
    writer.end_array();
    writer.key("diameter_mm").value(channel.diameter_mm);
    writer.end_object();
    return {};
}

std::expected<std::string, WriteError> to_json(const Channel& channel, Layout layout) {
    return text_of(layout, [&](Writer& w) { return write_json(w, channel); });
}

std::expected<void, WriteError> write_json(Writer& writer, std::span<const DrainHole> holes) {
    // The whole list is checked before the first hole is written, so one bad hole keeps all of
    // them out of the text.
    return write_list(writer, holes, [](const DrainHole& h) { return check(h); },
                      [](Writer& w, const DrainHole& h) { return write_json(w, h); });
}

std::expected<void, WriteError> write_json(Writer& writer, std::span<const Channel> channels) {
    return write_list(writer, channels, [](const Channel& c) { return check(c); },
                      [](Writer& w, const Channel& c) { return write_json(w, c); });
}

}  // namespace core_volume::drain

// ---- Readers ----

namespace core_base::record {

Result<core_volume::hollow::Blocker> Read<core_volume::hollow::Blocker>::read(const Value& v, Ctx& ctx) {
    // The field readers hold references to this record's members, so it has to be declared before
    // them and stay in place until the read is done. On failure the partly filled record is
    // dropped and only the error leaves.
    core_volume::hollow::Blocker b;
    auto ok = Fields("Blocker", Unknown::Skip)
                  .custom("from", vec3(b.from))
                  .custom("to", vec3(b.to))
                  .custom("radius_mm", finite_f32(b.radius_mm))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return b;
}

Result<core_volume::drain::DrainHole> Read<core_volume::drain::DrainHole>::read(const Value& v, Ctx& ctx) {
    core_volume::drain::DrainHole h;
    // The names must match the keys that write_json gives a hole, or stored holes would not read
    // back. Keys not named here are skipped rather than refused.
    auto ok = Fields("DrainHole", Unknown::Skip)
                  .custom("at", vec3(h.at))
                  .custom("axis", vec3(h.axis))
                  .custom("diameter_mm", finite_f32(h.diameter_mm))
                  .custom("depth_mm", finite_f32(h.depth_mm))
                  .custom("taper", finite_f32(h.taper))
                  .custom("lift_mm", finite_f32(h.lift_mm))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return h;
}

Result<core_volume::drain::Channel> Read<core_volume::drain::Channel>::read(const Value& v, Ctx& ctx) {
    core_volume::drain::Channel c;
    // The points go through a reader of their own, which reports a bad entry under its index; the
    // diameter has to be a finite number, as on writing.
    auto ok = Fields("Channel", Unknown::Skip)
                  .custom("points", points(c.points))
                  .custom("diameter_mm", finite_f32(c.diameter_mm))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return c;
}

}  // namespace core_base::record
