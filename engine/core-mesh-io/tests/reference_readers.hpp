#pragma once
// Today's STL reader as it was before the parallel one, kept whole as the oracle of
// parallel_read_test: the one-facet-at-a-time binary reader and the streaming text
// scanner, unchanged but for living in this namespace.

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core_base/stream.hpp"
#include "core_base/text.hpp"
#include "core_geometry/mesh.hpp"

namespace reference_readers::stl {


using core_base::error::IoError;
using core_base::stream::BufferedReader;
using core_base::stream::ReadSeek;
using core_base::stream::Whence;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Vec3;
namespace text = core_base::text;

constexpr std::string_view FORMAT = "STL";
constexpr std::array<std::string_view, 1> EXTENSIONS = {"stl"};

// Binary layout: an 80-byte header, a u32 facet count, then 50-byte records of a
// normal, three corners (twelve little-endian f32) and a 16-bit attribute word.
constexpr std::size_t HEADER_BYTES = 80;
constexpr std::size_t PREFIX_BYTES = HEADER_BYTES + 4;
constexpr std::size_t RECORD_BYTES = 50;

struct Facet {
    Vec3 normal;
    std::array<Vec3, 3> corners;
};

// A facet, the end of the facets (nullopt), or the description of what went wrong.
using Next = std::expected<std::optional<Facet>, std::string>;

inline std::uint32_t le_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline Vec3 le_vec3(const std::uint8_t* p) {
    return {std::bit_cast<float>(le_u32(p)), std::bit_cast<float>(le_u32(p + 4)),
            std::bit_cast<float>(le_u32(p + 8))};
}

class BinaryFacets {
public:
    // Reads the header and the count; fails when the source is shorter than both.
    static std::expected<BinaryFacets, std::string> open(ReadSeek& source) {
        std::array<std::uint8_t, PREFIX_BYTES> prefix{};
        if (auto r = source.read_exact(prefix); !r) return std::unexpected(r.error().message());
        return BinaryFacets(source, le_u32(prefix.data() + HEADER_BYTES));
    }

    Next next() {
        if (done_ == count_) return std::nullopt;
        std::array<std::uint8_t, RECORD_BYTES> record{};
        if (auto r = source_.read_exact(record); !r) return std::unexpected(r.error().message());
        ++done_;
        return Facet{le_vec3(record.data()),
                     {le_vec3(record.data() + 12), le_vec3(record.data() + 24), le_vec3(record.data() + 36)}};
    }

private:
    BinaryFacets(ReadSeek& source, std::uint32_t count) : source_(source), count_(count) {}

    ReadSeek& source_;
    std::uint32_t count_;
    std::uint32_t done_ = 0;
};

// A number of the text form: anything std::from_chars reads as a float over the whole
// token, with an optional leading "+". Values beyond the float range round to zero or
// infinity, as the writer's own double would when narrowed.
inline std::optional<float> parse_float(std::string_view s) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    const char* end = s.data() + s.size();
    float value = 0.0F;
    const auto [p, ec] = std::from_chars(s.data(), end, value);
    if (p != end) return std::nullopt;
    if (ec == std::errc()) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    double wide = 0.0;
    const auto [pw, ecw] = std::from_chars(s.data(), end, wide);
    if (pw != end || ecw != std::errc()) return std::nullopt;
    return static_cast<float>(wide);
}

// Tokens in error texts are cut short so that a binary file taken for text does not
// fill the message with its bytes.
inline std::string shown(std::string_view token) {
    constexpr std::size_t MAX = 40;
    if (token.size() <= MAX) return text::debug_quoted(token);
    return text::debug_quoted(std::string(token.substr(0, MAX)) + "...");
}

// The text form: "solid name", facets of "facet normal x y z", "outer loop", three
// "vertex x y z", "endloop", "endfacet", then "endsolid name". Tokens are separated by
// any white space, keywords are read without regard to letter case, and several
// solids may follow one another.
class TextFacets {
public:
    explicit TextFacets(ReadSeek& source) : source_(source) {}

    Next next() {
        for (;;) {
            if (!started_) {
                auto t = expect_word("solid");
                if (!t) return std::unexpected(t.error());
                if (auto r = skip_line(); !r) return std::unexpected(r.error());
                started_ = true;
            }
            auto t = token();
            if (!t) return std::unexpected(t.error());
            if (!*t) return std::unexpected(end_of_data(in_solid_ ? R"("facet" or "endsolid")" : R"("solid")"));
            const std::string word = text::ascii_lower((*t)->text);
            if (!in_solid_) {
                // After an "endsolid": only another solid may follow.
                if (word != "solid") return std::unexpected(unexpected_token(**t, R"("solid")"));
                if (auto r = skip_line(); !r) return std::unexpected(r.error());
                in_solid_ = true;
                continue;
            }
            if (word == "endsolid") {
                if (auto r = skip_line(); !r) return std::unexpected(r.error());
                in_solid_ = false;
                auto more = at_end();
                if (!more) return std::unexpected(more.error());
                if (*more) return std::nullopt;
                continue;
            }
            if (word != "facet") return std::unexpected(unexpected_token(**t, R"("facet" or "endsolid")"));
            return facet();
        }
    }

private:
    struct Token {
        std::string text;
        std::uint64_t line;
    };

    static constexpr std::size_t CHUNK = 4096;

    Next facet() {
        Facet f;
        if (auto r = expect_word("normal"); !r) return std::unexpected(r.error());
        if (auto r = vec3(f.normal); !r) return std::unexpected(r.error());
        if (auto r = expect_word("outer"); !r) return std::unexpected(r.error());
        if (auto r = expect_word("loop"); !r) return std::unexpected(r.error());
        for (Vec3& corner : f.corners) {
            if (auto r = expect_word("vertex"); !r) return std::unexpected(r.error());
            if (auto r = vec3(corner); !r) return std::unexpected(r.error());
        }
        if (auto r = expect_word("endloop"); !r) return std::unexpected(r.error());
        if (auto r = expect_word("endfacet"); !r) return std::unexpected(r.error());
        return f;
    }

    std::expected<void, std::string> vec3(Vec3& out) {
        for (int i = 0; i < 3; ++i) {
            auto t = token();
            if (!t) return std::unexpected(t.error());
            if (!*t) return std::unexpected(end_of_data("a number"));
            const auto value = parse_float((*t)->text);
            if (!value) return std::unexpected(line_prefix((*t)->line) + "invalid number " + shown((*t)->text));
            out[i] = *value;
        }
        return {};
    }

    std::expected<void, std::string> expect_word(std::string_view word) {
        auto t = token();
        if (!t) return std::unexpected(t.error());
        const std::string wanted = text::debug_quoted(word);
        if (!*t) return std::unexpected(end_of_data(wanted));
        if (text::ascii_lower((*t)->text) != word) return std::unexpected(unexpected_token(**t, wanted));
        return {};
    }

    static std::string line_prefix(std::uint64_t line) { return "line " + std::to_string(line) + ": "; }

    static std::string unexpected_token(const Token& t, std::string_view wanted) {
        return line_prefix(t.line) + "expected " + std::string(wanted) + ", found " + shown(t.text);
    }

    std::string end_of_data(std::string_view wanted) const {
        return "unexpected end of data after line " + std::to_string(last_line_) + ", expected " +
               std::string(wanted);
    }

    static bool blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

    // The next byte without taking it, or -1 at the end of the source.
    std::expected<int, std::string> peek() {
        if (pos_ == end_) {
            auto n = source_.read(chunk_);
            if (!n) return std::unexpected(n.error().message());
            pos_ = 0;
            end_ = *n;
            if (end_ == 0) return -1;
        }
        return chunk_[pos_];
    }

    void take() {
        if (chunk_[pos_] == '\n') ++line_;
        ++pos_;
    }

    // The next white-space separated token, or nullopt at the end of the source.
    std::expected<std::optional<Token>, std::string> token() {
        for (;;) {
            auto c = peek();
            if (!c) return std::unexpected(c.error());
            if (*c < 0) return std::nullopt;
            if (!blank(*c)) break;
            take();
        }
        Token t{{}, line_};
        for (;;) {
            auto c = peek();
            if (!c) return std::unexpected(c.error());
            if (*c < 0 || blank(*c)) break;
            t.text.push_back(static_cast<char>(*c));
            take();
        }
        last_line_ = t.line;
        return t;
    }

    // Drops the rest of the current line (a solid's name), its line feed included.
    std::expected<void, std::string> skip_line() {
        for (;;) {
            auto c = peek();
            if (!c) return std::unexpected(c.error());
            if (*c < 0) return {};
            take();
            if (*c == '\n') return {};
        }
    }

    // True when only white space remains.
    std::expected<bool, std::string> at_end() {
        for (;;) {
            auto c = peek();
            if (!c) return std::unexpected(c.error());
            if (*c < 0) return true;
            if (!blank(*c)) return false;
            take();
        }
    }

    ReadSeek& source_;
    std::array<std::uint8_t, CHUNK> chunk_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t last_line_ = 1;
    bool started_ = false;
    bool in_solid_ = true;
};

// Reads the first line (through its line feed, or to the end) and goes back to the
// start. Text when that line was read, is valid UTF-8 and begins with "solid ".
inline bool looks_like_text(ReadSeek& source) {
    constexpr std::string_view PREFIX = "solid ";
    std::string line;
    bool text_form = true;
    for (;;) {
        std::uint8_t byte = 0;
        auto n = source.read(std::span(&byte, 1));
        if (!n) {
            text_form = false;
            break;
        }
        if (*n == 0) break;
        line.push_back(static_cast<char>(byte));
        if (byte == '\n') break;
        // Nothing after a different start can make this text.
        if (line.size() <= PREFIX.size() && !PREFIX.starts_with(line)) {
            text_form = false;
            break;
        }
    }
    text_form = text_form && line.starts_with(PREFIX) && text::is_utf8(line);
    if (!source.seek(0, Whence::Start)) return false;
    return text_form;
}

// True when the source is long enough for the binary facets its count promises.
// Several CAD exporters write "solid ..." into the binary header, so a source that
// starts like text but does not parse as text is still binary when this holds.
inline bool binary_fits(ReadSeek& source) {
    const auto size = source.seek(0, Whence::End);
    if (!size || !source.seek(0, Whence::Start)) return false;
    std::array<std::uint8_t, PREFIX_BYTES> prefix{};
    const bool read = source.read_exact(prefix).has_value();
    if (!source.seek(0, Whence::Start) || !read) return false;
    const std::uint64_t need = PREFIX_BYTES + std::uint64_t{RECORD_BYTES} * le_u32(prefix.data() + HEADER_BYTES);
    return *size >= need;
}

template <class Facets>
inline std::expected<Mesh, std::string> collect(Facets& facets) {
    Mesh mesh;
    for (;;) {
        auto f = facets.next();
        if (!f) return std::unexpected(std::move(f.error()));
        if (!*f) return mesh;
        const auto n = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.insert(mesh.positions.end(), (*f)->corners.begin(), (*f)->corners.end());
        mesh.triangles.push_back({n, n + 1, n + 2});
    }
}

inline std::expected<Mesh, std::string> read_binary(ReadSeek& source) {
    auto facets = BinaryFacets::open(source);
    if (!facets) return std::unexpected(std::move(facets.error()));
    return collect(*facets);
}

inline std::expected<Mesh, std::string> read_mesh(ReadSeek& source) {
    if (!looks_like_text(source)) return read_binary(source);
    TextFacets facets(source);
    auto mesh = collect(facets);
    if (mesh || !binary_fits(source)) return mesh;
    return read_binary(source);
}


// The mesh, or the reason text of the `Malformed` error, exactly as StlLoader::read
// produced them over the same source (it read through an 8 KiB buffer too).
inline std::expected<Mesh, std::string> read(ReadSeek& source) {
    BufferedReader buffered(source, BufferedReader::DEFAULT_CAPACITY);
    return read_mesh(buffered);
}

}  // namespace reference_readers::stl
