#pragma once
// JSON text to a document tree (with line and column of every value, keys kept in
// text order, repeated keys kept for the record reader to refuse), and a writer that
// keeps members in the order they are given.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/record.hpp"

namespace core_base::json {

// Parses one JSON document. Syntax errors read like "expected `,` or `}` at line 1
// column 9"; nesting deeper than 128 levels is refused.
record::Result<record::Value> parse(std::string_view text);

// The same text as a document in which every object keeps only the last value of a
// repeated key, its keys sorted by their bytes, and no value keeps a position. Read
// it with Syntax::Tree: messages then carry no line and column, a repeated key is
// never refused, and of two faulty values the one under the key that sorts first is
// reported.
record::Result<record::Value> document(std::string_view text);

// Parses and reads a record of type T, errors pointing into the text.
template <class T>
record::Result<T> read(std::string_view text) {
    auto doc = parse(text);
    if (!doc) return std::unexpected(doc.error());
    record::Ctx ctx(record::Syntax::Json);
    return record::Read<T>::read(*doc, ctx);
}

enum class Layout { Compact, Pretty };

// Streams JSON text. Floats are written in their shortest form with ".0" on whole
// numbers (a 32-bit float in its shortest 32-bit form); a non-finite float is null.
// Pretty layout indents by two spaces.
class Writer {
public:
    explicit Writer(Layout layout = Layout::Compact) : pretty_(layout == Layout::Pretty) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);

    Writer& null();
    Writer& value(bool b);
    Writer& value(float f);
    Writer& value(double f);
    Writer& value(std::int64_t i);
    Writer& value(std::uint64_t u);
    Writer& value(std::int32_t i) { return value(static_cast<std::int64_t>(i)); }
    Writer& value(std::uint32_t u) { return value(static_cast<std::uint64_t>(u)); }
    Writer& value(std::string_view s);
    Writer& value(const char* s) { return value(std::string_view(s)); }
    Writer& value(const std::string& s) { return value(std::string_view(s)); }
    Writer& value(const record::Value& v);

    // The text written so far (complete once every container is closed).
    [[nodiscard]] const std::string& text() const { return out_; }
    [[nodiscard]] std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline();
    void close(char bracket);

    struct Level {
        bool object;
        bool empty;
    };
    bool pretty_;
    bool after_key_ = false;
    std::vector<Level> stack_;
    std::string out_;
};

// A document tree as JSON text.
std::string to_string(const record::Value& v, Layout layout = Layout::Compact);

// A JSON string literal with the escapes JSON needs.
std::string quote(std::string_view s);

}  // namespace core_base::json
