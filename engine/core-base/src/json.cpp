/*
 * Reads JSON text into the record reader's value tree and writes such trees back as compact or
 * indented text. The parser is a recursive descent over one cursor: each step expects the cursor
 * on the first byte of its construct and leaves it just past the end, or at the place an error
 * should report. parse() keeps positions and repeated keys, while document() goes on to settle the
 * tree into a sorted form without either. The writer works from a stack of open containers, and
 * before_value decides on commas and line breaks for keys and values alike.
 */
#include "core_base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>

#include "core_base/number.hpp"
#include "core_base/text.hpp"

namespace core_base::json {

using record::Entry;
using record::Kind;
using record::Position;
using record::ReadError;
using record::Result;
using record::Syntax;
using record::Value;

namespace {

// Bounds the recursion of the parser and so its use of the call stack. The outermost container is
// entered with depth 0, so 128 nested containers are read and the 129th is refused.
constexpr int MAX_DEPTH = 128;

class Parser {
public:
    // Only a view is held, so the text must outlive the parser; the values it returns own their
    // strings.
    explicit Parser(std::string_view text) : s_(text) {}

    Result<Value> document() {
        skip_ws();
        auto v = value(0);
        if (!v) return v;
        skip_ws();
        // One document holds one value: "1 2" fails here, with the position on the 2.
        if (i_ < s_.size()) return std::unexpected(error("trailing characters"));
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;

    // Both numbers start at 1, and the column counts bytes, not characters: after a two-byte
    // letter on the same line it has grown by 2.
    [[nodiscard]] Position here() const {
        return Position{line_, static_cast<std::uint32_t>(i_ - line_start_ + 1)};
    }

    [[nodiscard]] ReadError error(std::string text) const {
        return ReadError(std::move(text), Syntax::Json, "", here());
    }

    // The only place where lines are counted. That is enough because a raw line break is refused
    // inside strings and fits in no other token.
    void skip_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++i_;
                ++line_;
                line_start_ = i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else {
                break;
            }
        }
    }

    bool literal(std::string_view word) {
        // Near the end of the text substr gives a shorter piece, so "tru" simply does not match.
        // The byte after the word is not looked at: in "truex" the x is left for the caller to
        // refuse.
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    Result<Value> value(int depth) {
        if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a value"));
        // Taken before the cursor moves, so that a container or string is placed at its first
        // byte, not behind its end.
        const Position at = here();
        Result<Value> out;
        switch (s_[i_]) {
            case '{': out = object(depth); break;
            case '[': out = array(depth); break;
            case '"': {
                auto str = string();
                if (!str) return std::unexpected(str.error());
                out = Value::of(std::move(*str));
                break;
            }
            case 't':
                if (!literal("true")) return std::unexpected(error("expected ident"));
                out = Value::of(true);
                break;
            case 'f':
                if (!literal("false")) return std::unexpected(error("expected ident"));
                out = Value::of(false);
                break;
            case 'n':
                if (!literal("null")) return std::unexpected(error("expected ident"));
                out = Value::null();
                break;
            default:
                if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) {
                    out = number();
                } else {
                    return std::unexpected(error("expected value"));
                }
        }
        if (out) out->position = at;
        return out;
    }

    Result<Value> object(int depth) {
        if (depth + 1 > MAX_DEPTH) return std::unexpected(error("recursion limit exceeded"));
        ++i_;
        Value v = Value::make_table();
        skip_ws();
        // The empty object is settled before the loop, which demands a key on each round.
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return v;
        }
        for (;;) {
            skip_ws();
            if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing an object"));
            if (s_[i_] != '"') return std::unexpected(error("key must be a string"));
            auto key = string();
            if (!key) return std::unexpected(key.error());
            skip_ws();
            if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing an object"));
            if (s_[i_] != ':') return std::unexpected(error("expected `:`"));
            ++i_;
            skip_ws();
            auto item = value(depth + 1);
            if (!item) return item;
            // Repeated keys are all kept, in the order of the text; settle() later picks one for
            // callers of document().
            v.table.push_back(Entry{std::move(*key), std::move(*item)});
            skip_ws();
            if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing an object"));
            if (s_[i_] == ',') {
                ++i_;
                skip_ws();
                // Without this check the next round would also fail, but with the less helpful
                // message that a key must be a string.
                if (i_ < s_.size() && s_[i_] == '}') return std::unexpected(error("trailing comma"));
                continue;
            }
            if (s_[i_] == '}') {
                ++i_;
                return v;
            }
            return std::unexpected(error("expected `,` or `}`"));
        }
    }

    // Follows the same plan and depth rule as object(). Text that ends right after the opening
    // bracket or a comma is reported by value(), not by the list message below.
    Result<Value> array(int depth) {
        if (depth + 1 > MAX_DEPTH) return std::unexpected(error("recursion limit exceeded"));
        ++i_;
        Value v = Value::make_array();
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return v;
        }
        for (;;) {
            skip_ws();
            auto item = value(depth + 1);
            if (!item) return item;
            v.array.push_back(std::move(*item));
            skip_ws();
            if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a list"));
            if (s_[i_] == ',') {
                ++i_;
                skip_ws();
                if (i_ < s_.size() && s_[i_] == ']') return std::unexpected(error("trailing comma"));
                continue;
            }
            if (s_[i_] == ']') {
                ++i_;
                return v;
            }
            return std::unexpected(error("expected `,` or `]`"));
        }
    }

    // Writes one code point in one to four bytes: U+20AC becomes E2 82 AC. Surrogates must be
    // joined or refused beforehand, as string() does, or the result would not be valid UTF-8.
    static void put_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads the four digits after a backslash and u, moving the cursor past them. On a bad digit
    // the cursor stays there, and if fewer than four bytes are left it goes to the end, so the
    // error points at the right place.
    Result<std::uint32_t> hex4() {
        if (i_ + 4 > s_.size()) {
            i_ = s_.size();
            return std::unexpected(error("EOF while parsing a string"));
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_];
            // Each digit moves the earlier ones up by four bits: 00e9 ends as 0xE9.
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return std::unexpected(error("invalid escape"));
            ++i_;
        }
        return v;
    }

    // Reads object keys as well as string values. The cursor must be on the opening quote and ends
    // behind the closing one.
    Result<std::string> string() {
        ++i_;  // opening quote
        std::string out;
        const std::size_t start = i_;
        for (;;) {
            if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a string"));
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                break;
            }
            // DEL and the bytes above it pass this test; whether they form valid UTF-8 is checked
            // once the string is complete.
            if (c < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
            if (c != '\\') {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            ++i_;
            if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a string"));
            const char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto hi = hex4();
                    if (!hi) return std::unexpected(hi.error());
                    std::uint32_t cp = *hi;
                    // The second half of a surrogate pair cannot come first, and no half is a
                    // character by itself.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return std::unexpected(error("lone leading surrogate in hex escape"));
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (s_.substr(i_, 2) != "\\u") {
                            return std::unexpected(error("unexpected end of hex escape"));
                        }
                        i_ += 2;
                        auto lo = hex4();
                        if (!lo) return std::unexpected(lo.error());
                        if (*lo < 0xDC00 || *lo > 0xDFFF) {
                            return std::unexpected(error("lone leading surrogate in hex escape"));
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    // Steps back so that the error points at the unknown escape letter.
                    --i_;
                    return std::unexpected(error("invalid escape"));
            }
        }
        // Raw bytes were copied unchecked, so the whole string is tested here. Escapes add
        // complete characters, so only raw bytes can fail; the error is then placed at the start
        // of the content, not at the bad byte.
        if (!text::is_utf8(out)) {
            i_ = start;
            return std::unexpected(error("invalid unicode code point"));
        }
        return out;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Whether a valid number text that does not fit a double is too small rather than
    // too large: its value is 0.d... x 10^m with m below zero. The sign of the
    // exponent alone does not tell ("1000e-1" is 100), so m counts the digits before
    // the point (or the zeros after it) and adds the exponent, saturated.
    static bool underflows(std::string_view t) {
        const std::size_t e = t.find_first_of("eE");
        std::string_view mantissa = t.substr(0, e);
        if (mantissa.starts_with('-')) mantissa.remove_prefix(1);
        // A number without a point gets the end of its digits as the point: find gives npos, which
        // the minimum cuts down to the size.
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        const std::size_t first = mantissa.find_first_not_of("0.");
        if (first == std::string_view::npos) return true;  // zero (never out of range)
        // The cap keeps x * 10 + 9 far inside 64 bits, however many exponent digits are given.
        constexpr std::int64_t LIMIT = std::int64_t{1} << 40;
        // "1000e-1" has its point at 4 and its first non-zero digit at 0, so m is 4 and then 3.
        // "0.001e-400" has them at 1 and 4, so m is -2 and then -402, an underflow.
        std::int64_t m = first < point ? static_cast<std::int64_t>(point - first)
                                       : -static_cast<std::int64_t>(first - point - 1);
        if (e != std::string_view::npos) {
            std::string_view exponent = t.substr(e + 1);
            const bool negative = exponent.starts_with('-');
            if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
            std::int64_t x = 0;
            for (const char c : exponent) x = std::min(x * 10 + (c - '0'), LIMIT);
            m += negative ? -x : x;
        }
        return m < 0;
    }

    // Checks the JSON grammar by hand before converting, since from_chars also takes forms that
    // JSON forbids, such as "1." or "01". The cursor must be on a minus sign or a digit.
    Result<Value> number() {
        const std::size_t start = i_;
        bool integral = true;
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a value"));
        if (s_[i_] == '0') {
            ++i_;
            // A leading zero must stand alone before the point or exponent: "0.5" is read, "05" is
            // refused.
            if (i_ < s_.size() && digit(s_[i_])) return std::unexpected(error("invalid number"));
        } else if (digit(s_[i_])) {
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        } else {
            return std::unexpected(error("invalid number"));
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            integral = false;
            ++i_;
            if (i_ >= s_.size() || !digit(s_[i_])) return std::unexpected(error("invalid number"));
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            integral = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !digit(s_[i_])) return std::unexpected(error("invalid number"));
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        const std::string_view t = s_.substr(start, i_ - start);
        // Integers stay exact where they fit: signed with a minus sign, unsigned without. One that
        // does not fit goes on to be read as a double, so 18446744073709551616 is rounded rather
        // than refused. "-0" becomes the integer 0 and loses its sign, while "-0.0" keeps it.
        if (integral) {
            if (t[0] == '-') {
                std::int64_t v = 0;
                auto r = std::from_chars(t.data(), t.data() + t.size(), v);
                if (r.ec == std::errc()) return Value::of(v);
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(t.data(), t.data() + t.size(), v);
                if (r.ec == std::errc()) return Value::of(v);
            }
        }
        double d = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            if (!underflows(t)) return std::unexpected(error("number out of range"));
            // The sign survives underflow: "-1e-999" reads as -0.0.
            d = t[0] == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc()) {
            return std::unexpected(error("invalid number"));
        }
        if (!std::isfinite(d)) return std::unexpected(error("number out of range"));
        return Value::of(d);
    }
};

// The document form of a parsed value: positions dropped and, in every table, only
// the last value of a repeated key kept, keys sorted by their bytes. Depth is bounded
// by the parser's nesting limit.
void settle(Value& v) {
    v.position.reset();
    for (Value& item : v.array) settle(item);
    if (v.kind != Kind::Table) return;
    // Stable, so that among entries of one key the last in the text stays last.
    std::stable_sort(v.table.begin(), v.table.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<Entry> kept;
    kept.reserve(v.table.size());
    for (std::size_t i = 0; i < v.table.size(); ++i) {
        // After the sort equal keys are neighbours, so an entry is dropped when the next one has
        // its key. With b:1, a:2, b:3 the sort gives a:2, b:1, b:3 and this leaves a:2, b:3.
        if (i + 1 < v.table.size() && v.table[i + 1].key == v.table[i].key) continue;
        kept.push_back(std::move(v.table[i]));
    }
    v.table = std::move(kept);
    // Done after the dropping, so no work goes into values that were discarded.
    for (Entry& e : v.table) settle(e.value);
}

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).document(); }

Result<Value> document(std::string_view text) {
    auto v = parse(text);
    if (!v) return v;
    settle(*v);
    return v;
}

std::string quote(std::string_view raw) {
    const std::string s = text::lossy_utf8(raw);
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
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
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

void Writer::newline() {
    out_ += '\n';
    // Two spaces for each container still open, so the stack must be pushed or popped before this
    // is called.
    out_.append(stack_.size() * 2, ' ');
}

// Must run exactly once before each key and each value. After a key it only clears the flag, since
// the comma and line break were written in front of the key. Indented, the array of 1 and 2 gets a
// line break before 1, a comma and a line break before 2, and close() adds the last break.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At the top level nothing separates values, so a caller wanting one valid document writes one
    // value there.
    if (stack_.empty()) return;
    Level& top = stack_.back();
    if (!top.empty) out_ += ',';
    top.empty = false;
    if (pretty_) newline();
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    stack_.push_back({true, true});
    return *this;
}

// Needs an open container, as the stack is read without a check. The level is popped before the
// line break, which puts the bracket at the indent of the line that opened it. An empty container
// stays on one line, as {} or [].
void Writer::close(char bracket) {
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    if (pretty_ && !empty) newline();
    out_ += bracket;
}

Writer& Writer::end_object() {
    close('}');
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({false, true});
    return *this;
}

Writer& Writer::end_array() {
    close(']');
    return *this;
}

// Valid only inside an object, and one value or container must follow, because the flag set here
// suppresses the comma for the next thing written.
Writer& Writer::key(std::string_view k) {
    before_value();
    out_ += quote(k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::value(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::value(float f) {
    // JSON has no form for infinities or NaN. This returns before before_value is called, because
    // null() calls it itself and a second call could add a stray comma.
    if (!std::isfinite(f)) return null();
    before_value();
    out_ += number::file_text(f);
    return *this;
}

Writer& Writer::value(double f) {
    if (!std::isfinite(f)) return null();
    before_value();
    out_ += number::file_text(f);
    return *this;
}

Writer& Writer::value(std::int64_t i) {
    before_value();
    out_ += std::to_string(i);
    return *this;
}

Writer& Writer::value(std::uint64_t u) {
    before_value();
    out_ += std::to_string(u);
    return *this;
}

Writer& Writer::value(std::string_view s) {
    before_value();
    out_ += quote(s);
    return *this;
}

// Walks the tree by recursion, with entries in the order they are stored and repeated keys written
// as often as they occur. There is no depth limit here, so a tree built in code must not be nested
// too deeply for the call stack.
Writer& Writer::value(const record::Value& v) {
    switch (v.kind) {
        case Kind::Null: return null();
        case Kind::Bool: return value(v.boolean);
        case Kind::Int: return value(v.int_value);
        case Kind::UInt: return value(v.uint_value);
        // A value marked single is narrowed again, so that it is formatted as a float and not with
        // the digits of a double.
        case Kind::Float: return v.single ? value(static_cast<float>(v.float_value)) : value(v.float_value);
        case Kind::String:
        // A date-time is written as a plain string, so reading the output back gives a string.
        case Kind::DateTime: return value(std::string_view(v.string));
        case Kind::Array:
            begin_array();
            for (const auto& item : v.array) value(item);
            return end_array();
        case Kind::Table:
            begin_object();
            for (const auto& e : v.table) {
                key(e.key);
                value(e.value);
            }
            return end_object();
    }
    return *this;
}

// The writer starts fresh for each call, and the root value opens and closes all its own levels,
// so the text is complete when it is taken.
std::string to_string(const record::Value& v, Layout layout) {
    Writer w(layout);
    w.value(v);
    return w.take();
}

}  // namespace core_base::json
