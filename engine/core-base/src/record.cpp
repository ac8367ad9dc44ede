/*
 * Models a parsed document as a tree of tagged values and converts that tree into typed results.
 * Conversions take a value and a context, and return either the result or an error carrying the
 * key path and source position. Record readers push a key onto the context before reading what
 * lies under it and pop it afterwards, so an error must be built while its key is still pushed.
 * Reading stops at the first error. Several checks depend on the context's syntax, because a
 * streaming JSON reader and a document reader meet problems in a different order.
 */
#include "core_base/record.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "core_base/number.hpp"
#include "core_base/text.hpp"

namespace core_base::record {

Value Value::of(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
}

Value Value::of(std::int64_t i) {
    Value v;
    v.kind = Kind::Int;
    v.int_value = i;
    return v;
}

// Values that fit in int64 become Int, so UInt made here holds only values above that range: 5
// becomes Int, 2^63 becomes UInt. Equality depends on this, since it treats an Int and a UInt as
// different numbers.
Value Value::of(std::uint64_t u) {
    Value v;
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        v.kind = Kind::Int;
        v.int_value = static_cast<std::int64_t>(u);
    } else {
        v.kind = Kind::UInt;
        v.uint_value = u;
    }
    return v;
}

Value Value::of(float f) {
    Value v;
    v.kind = Kind::Float;
    v.float_value = f;
    // Marks that the stored double came from a float, so messages can narrow it again and print
    // 0.1 instead of the long digits of the widened value.
    v.single = true;
    return v;
}

Value Value::of(double f) {
    Value v;
    v.kind = Kind::Float;
    v.float_value = f;
    return v;
}

Value Value::of(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.string = std::move(s);
    return v;
}

Value Value::make_array(std::vector<Value> items) {
    Value v;
    v.kind = Kind::Array;
    v.array = std::move(items);
    return v;
}

Value Value::make_table() {
    Value v;
    v.kind = Kind::Table;
    return v;
}

// Appends without looking for an existing key, so duplicates stay in the table in insertion order.
// That lets a record reader report them, while find returns the newest.
Value& Value::set(std::string key, Value v) {
    table.push_back(Entry{std::move(key), std::move(v)});
    return *this;
}

// Searches from the back, so the last of several equal keys wins. The pointer leads into the table
// and may dangle after another set on the same value.
const Value* Value::find(std::string_view key) const {
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

namespace {

// The numeric value of an integer or float for comparisons.
long double as_long_double(const Value& v) {
    switch (v.kind) {
        case Kind::Int: return static_cast<long double>(v.int_value);
        case Kind::UInt: return static_cast<long double>(v.uint_value);
        // Anything that is not an integer is read as a float, so callers must pass numbers only.
        default: return static_cast<long double>(v.float_value);
    }
}

}  // namespace

// Numbers compare by value across integer and float, so Int 1 equals Float 1.0, and NaN equals
// nothing. Tables compare entry by entry in order, so the same keys in another order are unequal.
// Positions and the single mark play no part.
bool operator==(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) {
        if (a.kind == Kind::Float || b.kind == Kind::Float) return as_long_double(a) == as_long_double(b);
        // Both integer fields are compared, so the one that the kind does not use must keep its
        // default.
        return a.kind == b.kind && a.int_value == b.int_value && a.uint_value == b.uint_value;
    }
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::Null: return true;
        case Kind::Bool: return a.boolean == b.boolean;
        case Kind::String:
        case Kind::DateTime: return a.string == b.string;
        case Kind::Array: return a.array == b.array;
        case Kind::Table:
            if (a.table.size() != b.table.size()) return false;
            for (std::size_t i = 0; i < a.table.size(); ++i) {
                if (a.table[i].key != b.table[i].key || !(a.table[i].value == b.table[i].value)) return false;
            }
            return true;
        default: return false;
    }
}

std::string ReadError::message() const {
    std::string out = text;
    if (syntax == Syntax::Toml && !path.empty()) out += " for key `" + path + "`";
    if (position) {
        out += " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
    }
    return out;
}

// Unlike message, this shows the path for every syntax, and leaves out path and position when they
// are absent.
std::string ReadError::debug() const {
    error::DebugStruct d("ReadError");
    d.field("message", text::debug_quoted(text));
    if (!path.empty()) d.field("path", text::debug_quoted(path));
    if (position) {
        d.field("line", std::to_string(position->line));
        d.field("column", std::to_string(position->column));
    }
    return d.finish();
}

namespace {

// A float as files write it, unless that takes more digits than a message should
// show (1e308 has 309; every value just past the f32 range, up to some 1e46, is
// still written out): then in the shortest scientific form ("1e+308").
std::string float_text(const Value& v) {
    constexpr std::size_t LONGEST = 48;
    // Narrowing a value marked single loses nothing, as it began as a float, and it selects the
    // shorter float digits.
    std::string text = v.single ? number::file_text(static_cast<float>(v.float_value)) : number::file_text(v.float_value);
    if (text.size() <= LONGEST) return text;
    std::array<char, 64> buf{};
    const auto r = v.single ? std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<float>(v.float_value),
                                            std::chars_format::scientific)
                            : std::to_chars(buf.data(), buf.data() + buf.size(), v.float_value,
                                            std::chars_format::scientific);
    return std::string(buf.data(), r.ptr);
}

}  // namespace

// Describes a found value for the "invalid type" and "invalid value" messages. Scalars show their
// content, while arrays, tables and datetimes are named by kind only.
std::string unexpected(const Value& v) {
    switch (v.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
        case Kind::Int: return "integer `" + std::to_string(v.int_value) + "`";
        case Kind::UInt: return "integer `" + std::to_string(v.uint_value) + "`";
        case Kind::Float: return "floating point `" + float_text(v) + "`";
        case Kind::String: return "string " + text::debug_quoted(v.string);
        case Kind::Array: return "sequence";
        case Kind::Table: return "map";
        case Kind::DateTime: return "datetime";
    }
    return "value";
}

// The wording depends on the count: none gives "nothing", two are joined by "or", and three or
// more become "one of" followed by a comma list. Each name stands in backticks.
std::string expected_one_of(std::span<const std::string_view> names) {
    auto tick = [](std::string_view s) {
        std::string out;
        out.reserve(s.size() + 2);
        out += '`';
        out += s;
        out += '`';
        return out;
    };
    if (names.empty()) return "nothing";
    if (names.size() == 1) return tick(names[0]);
    if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += tick(names[i]);
    }
    return out;
}

// Joins the pushed keys with dots, so b inside a reads as a.b. Keys are not escaped, so a key that
// itself contains a dot looks like two levels.
std::string Ctx::path() const {
    std::string out;
    for (const auto& p : path_) {
        if (!out.empty()) out += '.';
        out += p;
    }
    return out;
}

// The path is copied at this moment, so callers may pop the key right after building the error.
// The position comes from the value passed in, which need not be the one the path names.
ReadError Ctx::fail(const Value& at, std::string text) const {
    return ReadError(std::move(text), syntax_, path(), at.position);
}

ReadError Ctx::invalid_type(const Value& at, std::string_view expected) const {
    return fail(at, "invalid type: " + unexpected(at) + ", expected " + std::string(expected));
}

Result<bool> Read<bool>::read(const Value& v, Ctx& ctx) {
    if (v.kind != Kind::Bool) return std::unexpected(ctx.invalid_type(v, "a boolean"));
    return v.boolean;
}

// A DateTime is refused even though its text sits in the same string field.
Result<std::string> Read<std::string>::read(const Value& v, Ctx& ctx) {
    if (v.kind != Kind::String) return std::unexpected(ctx.invalid_type(v, "a string"));
    return v.string;
}

// Integers are accepted and rounded to the nearest float. A double beyond the float range is not
// caught here; read_finite_f32 does that.
Result<float> Read<float>::read(const Value& v, Ctx& ctx) {
    switch (v.kind) {
        case Kind::Int: return static_cast<float>(v.int_value);
        case Kind::UInt: return static_cast<float>(v.uint_value);
        case Kind::Float: return static_cast<float>(v.float_value);
        default: return std::unexpected(ctx.invalid_type(v, "f32"));
    }
}

// Rejects infinity and NaN, whether they stood in the input or came from narrowing.
Result<float> read_finite_f32(const Value& v, Ctx& ctx) {
    auto r = Read<float>::read(v, ctx);
    if (!r) return r;
    // The value as found (a double 1e39 written out positionally), not its f32 infinity.
    if (!std::isfinite(*r)) return std::unexpected(ctx.invalid_type(v, "f32"));
    return r;
}

// Integers beyond 2^53 in magnitude may round, since a double cannot hold all of them.
Result<double> Read<double>::read(const Value& v, Ctx& ctx) {
    switch (v.kind) {
        case Kind::Int: return static_cast<double>(v.int_value);
        case Kind::UInt: return static_cast<double>(v.uint_value);
        case Kind::Float: return v.float_value;
        default: return std::unexpected(ctx.invalid_type(v, "f64"));
    }
}

// The bounds have different types so that one function can cover both the signed and unsigned
// 64-bit ranges. A wrong kind, including a float such as 1.0, is an "invalid type", while an
// integer outside the bounds is an "invalid value".
Result<std::int64_t> read_integer(const Value& v, Ctx& ctx, std::int64_t lo, std::uint64_t hi, std::string_view name) {
    // A UInt lies above every int64, so only the upper bound needs checking.
    if (v.kind == Kind::UInt) {
        if (v.uint_value > hi) {
            return std::unexpected(ctx.fail(v, "invalid value: " + unexpected(v) + ", expected " + std::string(name)));
        }
        // A value above the int64 range keeps its 64 bits and comes back negative, so a caller
        // that allows such values must cast the result to uint64.
        return static_cast<std::int64_t>(v.uint_value);
    }
    if (v.kind != Kind::Int) return std::unexpected(ctx.invalid_type(v, name));
    const std::int64_t i = v.int_value;
    // The sign is tested before the cast, because -1 as uint64 would be larger than any bound.
    if (i < lo || (i >= 0 && static_cast<std::uint64_t>(i) > hi)) {
        return std::unexpected(ctx.fail(v, "invalid value: " + unexpected(v) + ", expected " + std::string(name)));
    }
    return i;
}

// The range check makes the narrowing cast lossless. Zero is an integer of the right kind, so it
// fails as an invalid value.
Result<std::uint8_t> read_nonzero_u8(const Value& v, Ctx& ctx) {
    auto r = read_integer(v, ctx, 1, 255, "a nonzero u8");
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint8_t>(*r);
}

// The flag can express only Required and Defaulted; other presences need the overload that takes
// one directly.
Fields& Fields::custom(std::string_view key, std::function<Result<void>(const Value&, Ctx&)> reader,
                       std::function<void()> when_absent, bool required) {
    add(key, required ? Presence::Required : Presence::Defaulted, std::move(reader), std::move(when_absent));
    return *this;
}

Fields& Fields::custom(std::string_view key, Presence presence,
                       std::function<Result<void>(const Value&, Ctx&)> reader, std::function<void()> when_absent) {
    add(key, presence, std::move(reader), std::move(when_absent));
    return *this;
}

// Order of registration matters: it is the position of the field in the array form, the order in
// which absent handlers run, and the order of names in "unknown field" messages.
void Fields::add(std::string_view key, Presence presence, std::function<Result<void>(const Value&, Ctx&)> reader,
                 std::function<void()> absent) {
    fields_.push_back(Field{std::string(key), presence, std::move(reader), std::move(absent)});
}

// A record may be written as a table, matched by key, or as an array, matched by position.
Result<void> Fields::read(const Value& v, Ctx& ctx) const {
    if (v.kind == Kind::Table) return read_table(v, ctx);
    if (v.kind == Kind::Array) return read_array(v, ctx);
    return std::unexpected(ctx.invalid_type(v, "struct " + record_));
}

// Readers run in document order, then the fields that were not seen are handled in registration
// order. An error stops the work where it is, so readers of earlier entries have already run by
// then.
Result<void> Fields::read_table(const Value& v, Ctx& ctx) const {
    std::vector<bool> seen(fields_.size(), false);
    for (const Entry& e : v.table) {
        std::size_t k = 0;
        while (k < fields_.size() && fields_[k].key != e.key) ++k;
        if (k == fields_.size()) {
            if (unknown_ == Unknown::Skip) continue;
            std::vector<std::string_view> names;
            names.reserve(fields_.size());
            for (const auto& f : fields_) names.push_back(f.key);
            // Pushed only so that the error's path ends in the unknown key.
            ctx.push(e.key);
            auto err = ctx.fail(e.value, "unknown field `" + e.key + "`, expected " + expected_one_of(names));
            ctx.pop();
            return std::unexpected(std::move(err));
        }
        ctx.push(e.key);
        if (seen[k]) {
            auto err = ctx.fail(e.value, "duplicate field `" + e.key + "`");
            ctx.pop();
            return std::unexpected(std::move(err));
        }
        seen[k] = true;
        auto r = fields_[k].reader(e.value, ctx);
        // Popped before the result is checked, so the context is balanced on the error path too.
        ctx.pop();
        if (!r) return r;
    }
    for (std::size_t k = 0; k < fields_.size(); ++k) {
        if (seen[k]) continue;
        // No key is pushed, so path and position are those of the table that lacks the field. A
        // missing field that is not required runs its absent handler, if it has one.
        if (fields_[k].presence == Presence::Required) {
            return std::unexpected(ctx.fail(v, "missing field `" + fields_[k].key + "`"));
        }
        if (fields_[k].absent) fields_[k].absent();
    }
    return {};
}

// Element k goes to field k. Missing trailing elements are allowed only for Defaulted fields;
// unlike in a table, a field with any other presence must have an element.
Result<void> Fields::read_array(const Value& v, Ctx& ctx) const {
    const std::size_t n = v.array.size();
    const bool positional = lengths_ == Lengths::Positional;
    auto length_error = [&](std::size_t length) {
        return ctx.fail(v, "invalid length " + std::to_string(length) + ", expected struct " + record_ + " with " +
                               std::to_string(fields_.size()) + (fields_.size() == 1 ? " element" : " elements"));
    };
    // Without the positional rule the whole length is checked first, so an array that is too long
    // fails before any reader runs.
    if (!positional && n > fields_.size()) return std::unexpected(length_error(n));
    for (std::size_t k = 0; k < fields_.size(); ++k) {
        if (k < n) {
            ctx.push(fields_[k].key);
            auto r = fields_[k].reader(v.array[k], ctx);
            ctx.pop();
            if (!r) return r;
        } else if (fields_[k].presence == Presence::Defaulted) {
            if (fields_[k].absent) fields_[k].absent();
        } else {
            // The two rules report different numbers. With one element and three fields of which
            // only the second is Defaulted, the positional rule stops at index 2 and reports
            // length 2, the other reports the real length 1.
            return std::unexpected(length_error(positional ? k : n));
        }
    }
    if (n > fields_.size()) {
        // Only the positional rule gets here: the text reader stops at the first value
        // too many, a document reader counts the whole array.
        if (ctx.syntax() == Syntax::Json) return std::unexpected(ctx.fail(v.array[fields_.size()], "trailing characters"));
        return std::unexpected(
            ctx.fail(v, "invalid length " + std::to_string(n) + ", expected fewer elements in array"));
    }
    return {};
}

namespace {

// The body under the word of an enumeration value given in its one-key form, for a
// word that carries nothing: TOML has no null, so there an empty table or an empty
// array stands for it; JSON text and a parsed JSON document give null.
bool empty_body(const Value& v, Syntax syntax) {
    if (syntax == Syntax::Toml) {
        return (v.kind == Kind::Table && v.table.empty()) || (v.kind == Kind::Array && v.array.empty());
    }
    return v.kind == Kind::Null;
}

// The comparison is exact, including case, and the index follows the caller's order of words.
std::optional<std::size_t> word_index(std::string_view w, std::span<const std::string_view> words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == w) return i;
    }
    return std::nullopt;
}

ReadError unknown_variant(const Value& at, Ctx& ctx, std::string_view w, std::span<const std::string_view> words) {
    return ctx.fail(at, "unknown variant `" + std::string(w) + "`, expected " + expected_one_of(words));
}

}  // namespace

// Accepts a bare word, or a table with that word as its single key. With words a and b, the string
// "b" gives index 1 and no body, while a table holding a = 5 gives index 0 and a body pointing at
// the 5. The body points into v, so v must outlive the result. Whether a body is allowed is left
// to the caller.
Result<Tagged> read_tagged(const Value& v, Ctx& ctx, std::string_view enum_name,
                           std::span<const std::string_view> words) {
    if (v.kind == Kind::String) {
        auto i = word_index(v.string, words);
        if (!i) return std::unexpected(unknown_variant(v, ctx, v.string, words));
        return Tagged{*i, nullptr};
    }
    if (v.kind == Kind::Table) {
        if (v.table.size() != 1) {
            return std::unexpected(ctx.fail(v, "invalid value: map, expected map with a single key"));
        }
        const Entry& e = v.table.front();
        auto i = word_index(e.key, words);
        // The error takes its position from the value under the key, as an entry's key has none of
        // its own here.
        if (!i) return std::unexpected(unknown_variant(e.value, ctx, e.key, words));
        return Tagged{*i, &e.value};
    }
    return std::unexpected(ctx.invalid_type(v, "enum " + std::string(enum_name)));
}

// For enumerations whose words carry no data: the bare word and the one-key form with an empty
// body give the same index. A body with content is an error whose path ends in the word.
Result<std::size_t> read_word(const Value& v, Ctx& ctx, std::string_view enum_name,
                              std::span<const std::string_view> words, std::string_view unit) {
    auto t = read_tagged(v, ctx, enum_name, words);
    if (!t) return std::unexpected(t.error());
    if (t->body != nullptr && !empty_body(*t->body, ctx.syntax())) {
        ctx.push(std::string(words[t->index]));
        auto err = ctx.invalid_type(*t->body, unit);
        ctx.pop();
        return std::unexpected(std::move(err));
    }
    return t->index;
}

// Accepts the same two forms as read_word, but the order of checks and the messages follow the
// syntax. For a JSON table with two keys the first word and its body are checked before the second
// entry is refused; for other syntaxes the entry count fails first.
Result<std::size_t> read_unit_word(const Value& v, Ctx& ctx, std::span<const std::string_view> words,
                                   std::string_view unit) {
    const bool text = ctx.syntax() == Syntax::Json;
    if (v.kind == Kind::String) {
        auto i = word_index(v.string, words);
        if (!i) return std::unexpected(unknown_variant(v, ctx, v.string, words));
        return *i;
    }
    if (v.kind != Kind::Table) {
        if (text) return std::unexpected(ctx.fail(v, "expected value"));
        return std::unexpected(ctx.invalid_type(v, "string or map"));
    }
    // The text reader meets the word, then its body, then what follows the entry; a
    // document reader counts the entries first.
    if (v.table.empty() || (!text && v.table.size() != 1)) {
        if (text) return std::unexpected(ctx.fail(v, "expected value"));
        return std::unexpected(ctx.fail(v, "invalid value: map, expected map with a single key"));
    }
    const Entry& e = v.table.front();
    auto i = word_index(e.key, words);
    if (!i) return std::unexpected(unknown_variant(e.value, ctx, e.key, words));
    if (!empty_body(e.value, ctx.syntax())) {
        ctx.push(e.key);
        auto err = ctx.invalid_type(e.value, unit);
        ctx.pop();
        return std::unexpected(std::move(err));
    }
    // Only JSON gets here with more than one entry, so the error is placed at the second entry's
    // value.
    if (v.table.size() != 1) return std::unexpected(ctx.fail(v.table[1].value, "expected value"));
    return *i;
}

}  // namespace core_base::record
