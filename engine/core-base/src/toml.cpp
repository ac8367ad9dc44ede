#include "core_base/toml.hpp"

#include <toml++/toml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "core_base/number.hpp"
#include "core_base/text.hpp"

namespace core_base::toml {

using record::Kind;
using record::Position;
using record::ReadError;
using record::Result;
using record::Syntax;
using record::Value;

namespace {

std::optional<Position> position_of(const ::toml::node& n) {
    const auto& src = n.source();
    if (src.begin.line == 0) return std::nullopt;
    return Position{src.begin.line, src.begin.column};
}

Value convert(const ::toml::node& n) {
    Value v;
    if (const auto* t = n.as_table()) {
        v = Value::make_table();
        for (const auto& [k, child] : *t) v.table.push_back(record::Entry{std::string(k.str()), convert(child)});
    } else if (const auto* a = n.as_array()) {
        v = Value::make_array();
        for (const auto& child : *a) v.array.push_back(convert(child));
    } else if (const auto* s = n.as_string()) {
        v = Value::of(std::string(s->get()));
    } else if (const auto* i = n.as_integer()) {
        v = Value::of(static_cast<std::int64_t>(i->get()));
    } else if (const auto* f = n.as_floating_point()) {
        v = Value::of(f->get());
    } else if (const auto* b = n.as_boolean()) {
        v = Value::of(b->get());
    } else {
        std::ostringstream os;
        if (const auto* d = n.as_date()) os << *d;
        if (const auto* t = n.as_time()) os << *t;
        if (const auto* dt = n.as_date_time()) os << *dt;
        v.kind = Kind::DateTime;
        v.string = os.str();
    }
    v.position = position_of(n);
    return v;
}

bool bare_key(std::string_view k) {
    if (k.empty()) return false;
    for (char c : k) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string key_text(std::string_view k) { return bare_key(k) ? std::string(k) : quote(k); }

bool is_array_of_tables(const Value& v) {
    if (v.kind != Kind::Array || v.array.empty()) return false;
    for (const auto& item : v.array) {
        if (item.kind != Kind::Table) return false;
    }
    return true;
}

bool is_section(const Value& v) { return v.kind == Kind::Table || is_array_of_tables(v); }

// The longest number text that the TOML parser reads.
constexpr std::size_t MAX_NUMBER_CHARS = 126;

std::string float_text(double f, bool single) {
    if (std::isnan(f)) return "nan";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    std::string text = single ? number::file_text(static_cast<float>(f)) : number::file_text(f);
    if (text.size() <= MAX_NUMBER_CHARS) return text;
    // Doubles far from 1 (past about 10^125 or below 10^-124) would be written with
    // more digits than the parser takes: the shortest exponent form reads back.
    std::array<char, 32> buffer{};
    const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), f, std::chars_format::scientific);
    return std::string(buffer.data(), r.ptr);
}

std::expected<std::string, WriteError> inline_value(const Value& v) {
    switch (v.kind) {
        case Kind::Null: return std::unexpected(WriteError("a missing value cannot be written inside an array"));
        case Kind::Bool: return std::string(v.boolean ? "true" : "false");
        case Kind::Int: return std::to_string(v.int_value);
        case Kind::UInt: return std::unexpected(WriteError("integer " + std::to_string(v.uint_value) + " is too large for TOML"));
        case Kind::Float: return float_text(v.float_value, v.single);
        case Kind::String: return quote(v.string);
        case Kind::DateTime: return v.string;
        case Kind::Array: {
            std::string out = "[";
            for (std::size_t i = 0; i < v.array.size(); ++i) {
                auto item = inline_value(v.array[i]);
                if (!item) return item;
                if (i > 0) out += ", ";
                out += *item;
            }
            return out + "]";
        }
        case Kind::Table: {
            if (v.table.empty()) return std::string("{}");
            std::string out = "{ ";
            bool first = true;
            for (const auto& e : v.table) {
                if (e.value.kind == Kind::Null) continue;
                auto item = inline_value(e.value);
                if (!item) return item;
                if (!first) out += ", ";
                first = false;
                out += key_text(e.key) + " = " + *item;
            }
            return out + " }";
        }
    }
    return std::string();
}

struct Out {
    std::string text;
    void header(const std::string& h) {
        if (!text.empty()) text += '\n';
        text += h;
        text += '\n';
    }
};

std::expected<void, WriteError> write_table(Out& out, const std::string& path, const Value& t, bool header,
                                            bool array_item, Headers headers);

std::expected<void, WriteError> write_sections(Out& out, const std::string& path, const Value& t, Headers headers) {
    for (const auto& e : t.table) {
        if (!is_section(e.value)) continue;
        const std::string sub = path.empty() ? key_text(e.key) : path + "." + key_text(e.key);
        if (e.value.kind == Kind::Table) {
            bool plain = headers == Headers::Always || e.value.table.empty();
            for (const auto& c : e.value.table) plain = plain || (!is_section(c.value) && c.value.kind != Kind::Null);
            auto r = write_table(out, sub, e.value, plain, false, headers);
            if (!r) return r;
        } else {
            for (const auto& item : e.value.array) {
                auto r = write_table(out, sub, item, true, true, headers);
                if (!r) return r;
            }
        }
    }
    return {};
}

std::expected<void, WriteError> write_table(Out& out, const std::string& path, const Value& t, bool header,
                                            bool array_item, Headers headers) {
    if (header) out.header(array_item ? "[[" + path + "]]" : "[" + path + "]");
    for (const auto& e : t.table) {
        if (is_section(e.value) || e.value.kind == Kind::Null) continue;
        auto v = inline_value(e.value);
        if (!v) return std::unexpected(v.error());
        out.text += key_text(e.key) + " = " + *v + "\n";
    }
    return write_sections(out, path, t, headers);
}

}  // namespace

Result<Value> parse(std::string_view text) {
    try {
        ::toml::table t = ::toml::parse(text);
        return convert(t);
    } catch (const ::toml::parse_error& e) {
        const auto& b = e.source().begin;
        std::optional<Position> at;
        if (b.line != 0) at = Position{b.line, b.column};
        return std::unexpected(ReadError(std::string(e.description()), Syntax::Toml, "", at));
    } catch (const std::exception& e) {
        return std::unexpected(ReadError(e.what(), Syntax::Toml, "", std::nullopt));
    }
}

std::string WriteError::debug() const {
    return error::DebugStruct("WriteError").field("message", text::debug_quoted(text_)).finish();
}

std::expected<std::string, WriteError> to_string(const Value& table, Headers headers) {
    if (table.kind != Kind::Table) return std::unexpected(WriteError("only a table can be written as a TOML document"));
    Out out;
    auto r = write_table(out, "", table, false, false, headers);
    if (!r) return std::unexpected(r.error());
    return out.text;
}

std::string quote(std::string_view raw) {
    const std::string s = text::lossy_utf8(raw);
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

}  // namespace core_base::toml
