#pragma once
// TOML text to the record reader's document tree (positions from the parser; a key
// given twice is refused by the TOML grammar itself), and a writer that keeps the
// order of the tree: plain keys first, then each table and array of tables in order,
// each after an empty line.

#include <expected>
#include <string>
#include <string_view>

#include "core_base/error.hpp"
#include "core_base/record.hpp"

namespace core_base::toml {

// Parses a whole TOML document into a table. Errors carry the parser's description
// and its line and column.
record::Result<record::Value> parse(std::string_view text);

template <class T>
record::Result<T> read(std::string_view text) {
    auto doc = parse(text);
    if (!doc) return std::unexpected(doc.error());
    record::Ctx ctx(record::Syntax::Toml);
    return record::Read<T>::read(*doc, ctx);
}

class WriteError final : public error::Error {
public:
    explicit WriteError(std::string text) : text_(std::move(text)) {}
    [[nodiscard]] std::string message() const override { return text_; }
    [[nodiscard]] std::string debug() const override;

private:
    std::string text_;
};

// When a table gets its `[header]` line: only when it holds plain keys or nothing at
// all (a table of sub-tables alone is introduced by their headers), or always.
enum class Headers { WhenNeeded, Always };

// Writes a table as a TOML document. Null values in tables are left out (an absent
// optional value); a null inside an array cannot be written.
std::expected<std::string, WriteError> to_string(const record::Value& table, Headers headers = Headers::WhenNeeded);

// A TOML basic string literal.
std::string quote(std::string_view s);

}  // namespace core_base::toml
