#pragma once
// Typed record reading over a document tree that JSON text and TOML tables both give.
//
// A record is read from a table (its keys) or from an array (its values in
// declaration order). Keys are matched byte for byte; a table either skips or
// refuses keys it does not know; a key given twice is refused; the first missing
// required key in declaration order is the error; every failure ends the whole
// read. Messages follow the familiar forms:
//   missing field `x`
//   duplicate field `x`
//   unknown field `x`, expected `a` or `b`
//   unknown variant `x`, expected one of `a`, `b`, `c`
//   invalid type: string "x", expected f32
//   invalid length 2, expected struct X with 3 elements
// followed by where the value stands (" at line L column C" for JSON text).

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core_base/error.hpp"

namespace core_base::record {

struct Position {
    std::uint32_t line = 0;    // from 1
    std::uint32_t column = 0;  // from 1, in bytes
    bool operator==(const Position&) const = default;
};

enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Table, DateTime };

struct Entry;

// One value of a parsed document. Tables keep their entries in document order
// (and may hold a key twice when the text did; readers refuse that).
struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t int_value = 0;    // Kind::Int
    std::uint64_t uint_value = 0;  // Kind::UInt: integers above the i64 range
    double float_value = 0.0;      // Kind::Float
    bool single = false;           // a 32-bit float, written in its shortest f32 form
    std::string string;            // Kind::String, and Kind::DateTime in its TOML text
    std::vector<Value> array;
    std::vector<Entry> table;
    std::optional<Position> position;

    // The inline ones are defined below Entry: clang instantiates the destructor of
    // std::vector<Entry> in a body that makes a Value, and Entry is incomplete here.
    static Value null();
    static Value of(bool b);
    static Value of(std::int64_t i);
    static Value of(std::uint64_t u);
    static Value of(std::int32_t i);
    static Value of(std::uint32_t u);
    static Value of(std::uint16_t u);
    static Value of(std::uint8_t u);
    static Value of(float f);
    static Value of(double f);
    static Value of(std::string s);
    static Value of(std::string_view s);
    static Value of(const char* s);
    static Value make_array();
    static Value make_array(std::vector<Value> items);
    static Value make_table();

    // Appends a key to a table (writers keep declaration order).
    Value& set(std::string key, Value v);
    // The last entry with this key, or nullptr.
    [[nodiscard]] const Value* find(std::string_view key) const;

    [[nodiscard]] bool is_number() const { return kind == Kind::Int || kind == Kind::UInt || kind == Kind::Float; }
};

struct Entry {
    std::string key;
    Value value;
};

inline Value Value::null() { return {}; }
inline Value Value::of(std::int32_t i) { return of(static_cast<std::int64_t>(i)); }
inline Value Value::of(std::uint32_t u) { return of(static_cast<std::uint64_t>(u)); }
inline Value Value::of(std::uint16_t u) { return of(static_cast<std::uint64_t>(u)); }
inline Value Value::of(std::uint8_t u) { return of(static_cast<std::uint64_t>(u)); }
inline Value Value::of(std::string_view s) { return of(std::string(s)); }
inline Value Value::of(const char* s) { return of(std::string(s)); }
inline Value Value::make_array() { return make_array(std::vector<Value>{}); }

// Structural equality: numbers numerically, tables entry by entry in order.
bool operator==(const Value& a, const Value& b);

enum class Syntax { Json, Toml, Tree };

// A failure to read: the reader's text, the dotted key path of the value and where it
// stands in the text.
class ReadError final : public error::Error {
public:
    ReadError() = default;
    ReadError(std::string text, Syntax syntax, std::string path, std::optional<Position> position)
        : text(std::move(text)), syntax(syntax), path(std::move(path)), position(position) {}

    std::string text;
    Syntax syntax = Syntax::Tree;
    std::string path;
    std::optional<Position> position;

    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;
};

template <class T>
using Result = std::expected<T, ReadError>;

// "integer `5`", "string \"x\"", "floating point `1.5`", "map", ... for type errors.
[[nodiscard]] std::string unexpected(const Value& v);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string expected_one_of(std::span<const std::string_view> names);

// Where a read is in the document: syntax and the key path, for error texts.
class Ctx {
public:
    explicit Ctx(Syntax syntax = Syntax::Tree) : syntax_(syntax) {}

    [[nodiscard]] ReadError fail(const Value& at, std::string text) const;
    [[nodiscard]] ReadError invalid_type(const Value& at, std::string_view expected) const;
    [[nodiscard]] Syntax syntax() const { return syntax_; }

    void push(std::string key) { path_.push_back(std::move(key)); }
    void pop() { path_.pop_back(); }
    [[nodiscard]] std::string path() const;

private:
    Syntax syntax_;
    std::vector<std::string> path_;
};

// The reader of a type. Specialise `Read<T>` with
//   static Result<T> read(const Value&, Ctx&);
// for records of your own (usually through `Fields`).
template <class T, class = void>
struct Read;

template <class T>
Result<T> read(const Value& v, Ctx& ctx) {
    return Read<T>::read(v, ctx);
}

template <class T>
Result<T> read(const Value& v, Syntax syntax = Syntax::Tree) {
    Ctx ctx(syntax);
    return Read<T>::read(v, ctx);
}

template <>
struct Read<bool> {
    static Result<bool> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<std::string> {
    static Result<std::string> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<float> {
    static Result<float> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<double> {
    static Result<double> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<Value> {
    static Result<Value> read(const Value& v, Ctx&) { return v; }
};

// A number that is a finite 32-bit float once converted: 1e39 (an infinity as f32),
// NaN and infinities are refused as "invalid type: floating point `1e39 written
// positionally`, expected f32". For stored records whose floats must read back and
// write again.
Result<float> read_finite_f32(const Value& v, Ctx& ctx);

// Integers of every width, range-checked: "invalid value: integer `300`, expected u8".
Result<std::int64_t> read_integer(const Value& v, Ctx& ctx, std::int64_t lo, std::uint64_t hi, std::string_view name);

// An integer of T's range under the name the caller gives, where the name of the width
// is not the one `Read<T>` would say: "usize" for a count of the machine word, which
// `Read<std::size_t>` names "u64" on a 64-bit machine.
template <class T>
Result<T> read_integer_as(const Value& v, Ctx& ctx, std::string_view name) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (v.kind == Kind::UInt && std::numeric_limits<T>::max() >= std::numeric_limits<std::uint64_t>::max()) {
        return static_cast<T>(v.uint_value);
    }
    auto r = read_integer(v, ctx, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                          static_cast<std::uint64_t>(std::numeric_limits<T>::max()), name);
    if (!r) return std::unexpected(r.error());
    return static_cast<T>(*r);
}

// An integer from 1 to 255: 0, 256 and -1 are "invalid value: integer `0`, expected a
// nonzero u8"; 1.5, 2.0 and every other type "invalid type: ..., expected a nonzero u8".
Result<std::uint8_t> read_nonzero_u8(const Value& v, Ctx& ctx);

template <class T>
struct Read<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr std::string_view name() {
        if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
        else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
        else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
        else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
        else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
        else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
        else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
        else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
        else if constexpr (std::is_unsigned_v<T>) return "usize";
        else return "isize";
    }
    static Result<T> read(const Value& v, Ctx& ctx) {
        if (v.kind == Kind::UInt) {
            if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long long> ||
                          std::is_same_v<T, unsigned long>) {
                return static_cast<T>(v.uint_value);
            }
        }
        auto r = read_integer(v, ctx, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                              static_cast<std::uint64_t>(std::numeric_limits<T>::max()), name());
        if (!r) return std::unexpected(r.error());
        return static_cast<T>(*r);
    }
};

template <class T>
struct Read<std::optional<T>> {
    static Result<std::optional<T>> read(const Value& v, Ctx& ctx) {
        if (v.kind == Kind::Null) return std::optional<T>{};
        auto r = Read<T>::read(v, ctx);
        if (!r) return std::unexpected(r.error());
        return std::optional<T>(std::move(*r));
    }
};

template <class T>
struct Read<std::vector<T>> {
    static Result<std::vector<T>> read(const Value& v, Ctx& ctx) {
        if (v.kind != Kind::Array) return std::unexpected(ctx.invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.array.size());
        for (std::size_t i = 0; i < v.array.size(); ++i) {
            ctx.push(std::to_string(i));
            auto r = Read<T>::read(v.array[i], ctx);
            ctx.pop();
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
};

template <class T, std::size_t N>
struct Read<std::array<T, N>> {
    static Result<std::array<T, N>> read(const Value& v, Ctx& ctx) {
        if (v.kind != Kind::Array) {
            return std::unexpected(ctx.invalid_type(v, "an array of length " + std::to_string(N)));
        }
        if (v.array.size() != N) {
            return std::unexpected(ctx.fail(v, "invalid length " + std::to_string(v.array.size()) +
                                                   ", expected an array of length " + std::to_string(N)));
        }
        std::array<T, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            ctx.push(std::to_string(i));
            auto r = Read<T>::read(v.array[i], ctx);
            ctx.pop();
            if (!r) return std::unexpected(r.error());
            out[i] = std::move(*r);
        }
        return out;
    }
};

// A map keyed by text, ordered by key; a repeated key keeps its last value.
template <class T>
struct Read<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(const Value& v, Ctx& ctx) {
        if (v.kind != Kind::Table) return std::unexpected(ctx.invalid_type(v, "a map"));
        std::map<std::string, T> out;
        for (const Entry& e : v.table) {
            ctx.push(e.key);
            auto r = Read<T>::read(e.value, ctx);
            ctx.pop();
            if (!r) return std::unexpected(r.error());
            out.insert_or_assign(e.key, std::move(*r));
        }
        return out;
    }
};

enum class Unknown { Skip, Refuse };

// How the array form of a record answers a length that does not fit.
enum class Lengths {
    // Short or over-long alike: "invalid length N, expected struct X with M elements",
    // N the number of elements given, before any element is read.
    Counted,
    // Elements are read in order first, so a faulty element is reported before any
    // length error. Short: N is the position of the first missing element that has no
    // default (elements with defaults before it take them). Over-long: in JSON text
    // (Syntax::Json) "trailing characters" at the first element too many, as the text
    // reader meets it; in a parsed document (Syntax::Tree, Syntax::Toml) "invalid
    // length N, expected fewer elements in array", N the whole length.
    Positional,
};

// Whether a field must be there.
enum class Presence {
    Required,   // in a table and in the array form
    Optional,   // absent from a table means the fallback; in the array form still required
    Defaulted,  // absent in either form means the fallback
};

// The fields of one record, declared in order, each bound to where its value goes.
//
//   Transform t;
//   auto ok = Fields("Transform", Unknown::Skip)
//                 .required("translation", t.translation)
//                 .defaulted("stretch", t.stretch, identity)
//                 .read(value, ctx);
class Fields {
public:
    Fields(std::string_view record, Unknown unknown, Lengths lengths = Lengths::Counted)
        : record_(record), unknown_(unknown), lengths_(lengths) {}

    // Must be present (in the array form too).
    template <class T>
    Fields& required(std::string_view key, T& out) {
        add(key, Presence::Required, bind(out), {});
        return *this;
    }
    // Absent from a table means nothing; in the array form the value is still required.
    template <class T>
    Fields& optional(std::string_view key, std::optional<T>& out) {
        add(key, Presence::Optional, bind(out), [&out] { out.reset(); });
        return *this;
    }
    // Absent (in either form) means the default.
    template <class T>
    Fields& defaulted(std::string_view key, T& out, T fallback) {
        add(key, Presence::Defaulted, bind(out), [&out, fallback = std::move(fallback)] { out = fallback; });
        return *this;
    }
    // A field with a reader of its own (enumerations, nested forms).
    Fields& custom(std::string_view key, std::function<Result<void>(const Value&, Ctx&)> reader,
                   std::function<void()> when_absent = {}, bool required = true);
    // The same with the presence told in full (an optional key whose array element is
    // still required, read by a reader of its own).
    Fields& custom(std::string_view key, Presence presence, std::function<Result<void>(const Value&, Ctx&)> reader,
                   std::function<void()> when_absent = {});

    Result<void> read(const Value& v, Ctx& ctx) const;

private:
    struct Field {
        std::string key;
        Presence presence;
        std::function<Result<void>(const Value&, Ctx&)> reader;
        std::function<void()> absent;
    };

    template <class T>
    static std::function<Result<void>(const Value&, Ctx&)> bind(T& out) {
        return [&out](const Value& v, Ctx& ctx) -> Result<void> {
            auto r = Read<T>::read(v, ctx);
            if (!r) return std::unexpected(r.error());
            out = std::move(*r);
            return {};
        };
    }
    void add(std::string_view key, Presence presence, std::function<Result<void>(const Value&, Ctx&)> reader,
             std::function<void()> absent);

    Result<void> read_table(const Value& v, Ctx& ctx) const;
    Result<void> read_array(const Value& v, Ctx& ctx) const;

    std::string record_;
    Unknown unknown_;
    Lengths lengths_;
    std::vector<Field> fields_;
};

// Enumeration words. The written form of a value is its word; a kind that carries
// nothing may also be given as a table with exactly one key, the word, whose body
// follows `ctx.syntax()`: null in JSON text and in a parsed JSON document
// (Syntax::Json, Syntax::Tree), an empty table or an empty array in TOML, which has
// no null. Any other body fails with "invalid type: ..., expected " and `unit`.
// Returns the index of the word.
Result<std::size_t> read_word(const Value& v, Ctx& ctx, std::string_view enum_name,
                              std::span<const std::string_view> words, std::string_view unit = "unit variant");

// Enumeration words by the stricter rule of stored JSON records: a string, or an
// object whose one key is the word and whose value is null ("invalid type: ...,
// expected " and `unit` for any other value; an unknown word is "unknown variant").
// What else fails depends on the road:
// - JSON text (Syntax::Json): the object must close after its one entry, and a value
//   that is neither a string nor an object is refused; both are "expected value", as
//   the text reader's own error (at the value, or at the value of a second key);
// - a parsed document (Syntax::Tree, Syntax::Toml): an object without exactly one key
//   is "invalid value: map, expected map with a single key" and any other type
//   "invalid type: ..., expected string or map".
// Returns the index of the word.
Result<std::size_t> read_unit_word(const Value& v, Ctx& ctx, std::span<const std::string_view> words,
                                   std::string_view unit = "unit");

// A kind that carries fields: a table with exactly one key, its word; returns the
// word's index and the value under it. Words given as plain strings are accepted when
// `unit` says the word carries nothing.
struct Tagged {
    std::size_t index;
    const Value* body;  // nullptr for a plain word
};
Result<Tagged> read_tagged(const Value& v, Ctx& ctx, std::string_view enum_name,
                           std::span<const std::string_view> words);

}  // namespace core_base::record
