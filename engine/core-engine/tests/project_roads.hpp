#pragma once
// Test helpers for the project records: reading a record from a text on either
// road, writing one in either layout, and the checks that a written record reads back
// equal on both roads.
//
// The text road parses with `core_base::json::parse` and reads with Syntax::Json
// (positions in messages, repeated keys refused, keys in text order); the document
// road settles the text with `core_base::json::document` and reads with
// Syntax::Tree (no positions, the last of repeated keys, keys sorted). A syntax
// error of the text itself comes back as the read's error on either road.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core_base/json.hpp"
#include "core_base/record.hpp"

namespace project_roads {

enum class Road { Text, Document };
inline constexpr Road ROADS[] = {Road::Text, Road::Document};

[[nodiscard]] inline std::string_view name(Road road) { return road == Road::Text ? "text" : "document"; }

// The parsed value of `text` on a road, or the parser's error.
[[nodiscard]] inline core_base::record::Result<core_base::record::Value> parsed(Road road, std::string_view text) {
    return road == Road::Text ? core_base::json::parse(text) : core_base::json::document(text);
}

[[nodiscard]] inline core_base::record::Syntax syntax(Road road) {
    return road == Road::Text ? core_base::record::Syntax::Json : core_base::record::Syntax::Tree;
}

// " at line L column C" for the first byte of the `nth` match (from 0) of `needle` in
// `text`, searching from `from`: where the text reader stands when it meets the value
// that starts there.
[[nodiscard]] inline std::string position(std::string_view text, std::string_view needle, std::size_t nth = 0,
                                          std::size_t from = 0) {
    std::size_t i = text.find(needle, from);
    for (std::size_t k = 0; k < nth && i != std::string_view::npos; ++k) i = text.find(needle, i + 1);
    if (i == std::string_view::npos) return " <" + std::string(needle) + " not in the text>";
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t j = 0; j < i; ++j) {
        if (text[j] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Reads the whole `text` on `road` with `reader(const Value&, Ctx&) -> Result<T>`.
template <class T, class Reader>
[[nodiscard]] core_base::record::Result<T> read_on(Road road, std::string_view text, Reader reader) {
    auto doc = parsed(road, text);
    if (!doc) return std::unexpected(doc.error());
    core_base::record::Ctx ctx(syntax(road));
    return reader(*doc, ctx);
}

// Reads the whole `text` on `road` with `core_base::record::Read<T>`.
template <class T>
[[nodiscard]] core_base::record::Result<T> read_on(Road road, std::string_view text) {
    return read_on<T>(road, text, [](const core_base::record::Value& v, core_base::record::Ctx& ctx) {
        return core_base::record::Read<T>::read(v, ctx);
    });
}

// The whole message of a failed read (with its position on the text road), or ""
// when the read succeeded.
template <class T>
[[nodiscard]] std::string message_of(const core_base::record::Result<T>& r) {
    return r ? std::string() : r.error().message();
}

// What `write_into(Writer&)` writes in `layout`.
template <class F>
[[nodiscard]] std::string written(core_base::json::Layout layout, F&& write_into) {
    core_base::json::Writer w(layout);
    std::forward<F>(write_into)(w);
    return w.take();
}

// `text` with every whitespace character outside strings removed: the compact text
// of a pretty one.
[[nodiscard]] inline std::string without_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            out += c;
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

// Writes `value` with `write_into(Writer&, const T&)` in both layouts, checks that the
// compact text is the pretty one without its whitespace, and reads each text back on
// both roads with `reader` (as for `read_on`), expecting a value equal to `value`.
template <class T, class WriteFn, class Reader>
void expect_round_trips_with(const T& value, WriteFn write_into, Reader reader, std::string_view label = "") {
    using core_base::json::Layout;
    const std::string compact = written(Layout::Compact, [&](core_base::json::Writer& w) { write_into(w, value); });
    const std::string pretty = written(Layout::Pretty, [&](core_base::json::Writer& w) { write_into(w, value); });
    EXPECT_EQ(without_whitespace(pretty), compact) << label;
    for (const std::string* text : {&compact, &pretty}) {
        for (const Road road : ROADS) {
            auto back = read_on<T>(road, *text, reader);
            ASSERT_TRUE(back.has_value()) << label << " on the " << name(road) << " road: " << back.error().message()
                                          << "\n"
                                          << *text;
            EXPECT_TRUE(*back == value) << label << " on the " << name(road) << " road:\n" << *text;
        }
    }
}

// The same with `core_base::record::Read<T>` as the reader.
template <class T, class WriteFn>
void expect_round_trips(const T& value, WriteFn write_into, std::string_view label = "") {
    expect_round_trips_with(
        value, write_into,
        [](const core_base::record::Value& v, core_base::record::Ctx& ctx) {
            return core_base::record::Read<T>::read(v, ctx);
        },
        label);
}

}  // namespace project_roads
