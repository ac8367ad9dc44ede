#include "core_mesh_io/stl.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "text_blocks.hpp"

namespace core_mesh_io::stl {

namespace {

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

// Facets decoded per read: about 3 MiB of records, so that the read buffer stays
// small and warm instead of holding the whole file.
constexpr std::size_t CHUNK_FACETS = std::size_t{1} << 16;
// Facets per parallel task; below this a block is not worth a task of its own.
constexpr std::size_t GRAIN_FACETS = 4096;
// Blocks of text read in parallel; texts shorter than two blocks are read in one go.
constexpr std::size_t TEXT_BLOCK_BYTES = std::size_t{1} << 20;
// A long text is held a window at a time.
constexpr std::size_t TEXT_WINDOW_BYTES = std::size_t{32} << 20;
// The head of a text read and scanned before the rest of the file.
constexpr std::size_t TEXT_PROBE_BYTES = std::size_t{1} << 16;

struct Facet {
    Vec3 normal;
    std::array<Vec3, 3> corners;
};

// A facet, the end of the facets (nullopt), or the read error that stopped them (an
// unexpected end of data when the file holds fewer records than its count).
using Next = std::expected<std::optional<Facet>, IoError>;

std::uint32_t le_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Vec3 le_vec3(const std::uint8_t* p) {
    return {std::bit_cast<float>(le_u32(p)), std::bit_cast<float>(le_u32(p + 4)),
            std::bit_cast<float>(le_u32(p + 8))};
}

class BinaryFacets {
public:
    // Reads the header and the count; fails when the source is shorter than both.
    static std::expected<BinaryFacets, IoError> open(ReadSeek& source) {
        std::array<std::uint8_t, PREFIX_BYTES> prefix{};
        if (auto r = source.read_exact(prefix); !r) return std::unexpected(r.error());
        return BinaryFacets(source, le_u32(prefix.data() + HEADER_BYTES));
    }

    [[nodiscard]] std::uint32_t count() const { return count_; }

    Next next() {
        if (done_ == count_) return std::nullopt;
        std::array<std::uint8_t, RECORD_BYTES> record{};
        if (auto r = source_.read_exact(record); !r) return std::unexpected(r.error());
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
std::optional<float> parse_float(std::string_view s) {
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

// How every complaint of the text grammar begins, so that it reads apart from a read
// error of the source, which is passed on as it is.
constexpr std::string_view TEXT_FAILURE = "it reads as text STL but ";

// Tokens in error texts are cut short so that a binary file taken for text does not
// fill the message with its bytes.
std::string shown(std::string_view token) {
    constexpr std::size_t MAX = 40;
    if (token.size() <= MAX) return text::debug_quoted(token);
    return text::debug_quoted(std::string(token.substr(0, MAX)) + "...");
}

// Keywords compare without regard to ASCII letter case; `lower` is lower case.
bool is_word(std::string_view token, std::string_view lower) {
    if (token.size() != lower.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// What may follow the word "solid" on the first line of a text file.
bool ends_first_word(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the start of the first line and goes back to the start. Text when the first
// line is the word "solid" in any letter case, alone (the source ends there) or
// followed by a blank, a tab, a carriage return or a line feed; what follows on that
// line, the solid's name, may be in any encoding (several exporters write it in their
// system's code page). A binary file whose header starts so is found by the fallbacks
// of read_mesh.
bool looks_like_text(ReadSeek& source) {
    constexpr std::string_view WORD = "solid";
    std::array<std::uint8_t, WORD.size() + 1> start{};
    std::size_t got = 0;
    bool read = true;
    while (got < start.size()) {
        auto n = source.read(std::span(start).subspan(got));
        if (!n) {
            read = false;
            break;
        }
        if (*n == 0) break;
        got += *n;
    }
    const std::string_view head(reinterpret_cast<const char*>(start.data()), got);
    const bool text_form = read && got >= WORD.size() && is_word(head.substr(0, WORD.size()), WORD) &&
                           (got == WORD.size() || ends_first_word(head[WORD.size()]));
    if (!source.seek(0, Whence::Start)) return false;
    return text_form;
}

// True when the source is long enough for the binary facets its count promises.
// Several CAD exporters write "solid ..." into the binary header, so a source that
// starts like text but does not parse as text is still binary when this holds.
bool binary_fits(ReadSeek& source) {
    const auto size = source.seek(0, Whence::End);
    if (!size || !source.seek(0, Whence::Start)) return false;
    std::array<std::uint8_t, PREFIX_BYTES> prefix{};
    const bool read = source.read_exact(prefix).has_value();
    if (!source.seek(0, Whence::Start) || !read) return false;
    const std::uint64_t need = PREFIX_BYTES + std::uint64_t{RECORD_BYTES} * le_u32(prefix.data() + HEADER_BYTES);
    return *size >= need;
}

std::expected<Mesh, IoError> collect(BinaryFacets& facets) {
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

static_assert(sizeof(Vec3) == 12 && std::is_standard_layout_v<Vec3>, "Vec3 must be three packed floats");

// Decodes `facets` records from `records` into the facets starting at `first`: the
// nine corner floats of each record are copied bit for bit (NaN payloads included),
// the normal and the attribute word are dropped. Corner indices wrap in 32 bits as
// the one-facet-at-a-time reader's did. Gives the measure of the decoded corners,
// taken while they are still in the cache, for the loaders' shared check.
loader::Extent decode_records(const std::uint8_t* records, std::size_t facets, std::size_t first, Mesh& mesh) {
    Vec3* positions = mesh.positions.data() + 3 * first;
    core_geometry::mesh::Triangle* triangles = mesh.triangles.data() + first;
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, facets, GRAIN_FACETS), loader::Extent{},
        [&](const tbb::blocked_range<std::size_t>& r, loader::Extent extent) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const std::uint8_t* corners = records + i * RECORD_BYTES + 12;
                if constexpr (std::endian::native == std::endian::little) {
                    std::memcpy(&positions[3 * i], corners, 36);
                } else {
                    positions[3 * i] = le_vec3(corners);
                    positions[3 * i + 1] = le_vec3(corners + 12);
                    positions[3 * i + 2] = le_vec3(corners + 24);
                }
                const auto n = static_cast<std::uint32_t>(3 * (first + i));
                triangles[i] = {n, n + 1, n + 2};
            }
            extent.add(std::span<const Vec3>(positions + 3 * r.begin(), 3 * (r.end() - r.begin())),
                       3 * (first + r.begin()));
            return extent;
        },
        [](loader::Extent a, const loader::Extent& b) {
            a.join(b);
            return a;
        });
}

// Asks the kernel to map the pages of a fresh allocation before its first write, in
// parallel blocks: faulting them in one by one from the single thread that
// value-initialises a vector costs more than decoding the file. Only a hint: a
// failure or another system leaves the pages to be faulted on first touch.
void prefault(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t PAGE = 4096;
    constexpr std::size_t PAGES_PER_TASK = 256;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + PAGE - 1) & ~(PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(PAGE - 1);
    if (data == nullptr || end <= begin) return;
    const std::size_t pages = (end - begin) / PAGE;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pages, PAGES_PER_TASK),
                      [begin](const tbb::blocked_range<std::size_t>& r) {
                          // NOLINTNEXTLINE(performance-no-int-to-ptr): a page address of our own allocation
                          void* first = reinterpret_cast<void*>(begin + r.begin() * PAGE);
                          (void)::madvise(first, (r.end() - r.begin()) * PAGE, MADV_POPULATE_WRITE);
                      });
#else
    (void)data;
    (void)bytes;
#endif
}

// The records after the prefix when the source says it holds all of them: the mesh is
// sized once from the count, the records are read a chunk at a time and each chunk is
// decoded in parallel on the caller's arena. Nothing when the source cannot tell its
// length or is shorter than the count promises: the facet-by-facet reader then meets
// the end (or the read error) exactly where it always did.
std::optional<std::expected<Mesh, IoError>> read_binary_sized(ReadSeek& source, std::uint32_t count,
                                                              std::optional<loader::Extent>& measured) {
    const auto here = source.position();
    if (!here) return std::nullopt;
    const auto length = source.length();
    if (!length || *length < *here) return std::nullopt;
    const std::uint64_t need = std::uint64_t{RECORD_BYTES} * count;
    if (*length - *here < need) return std::nullopt;

    Mesh mesh;
    mesh.positions.reserve(std::size_t{3} * count);
    mesh.triangles.reserve(count);
    prefault(mesh.positions.data(), mesh.positions.capacity() * sizeof(Vec3));
    prefault(mesh.triangles.data(), mesh.triangles.capacity() * sizeof(core_geometry::mesh::Triangle));
    mesh.positions.resize(std::size_t{3} * count);
    mesh.triangles.resize(count);

    // Two buffers: the calling thread reads the next chunk while the arena decodes
    // the one before it.
    const std::size_t chunk_bytes = std::min<std::size_t>(count, CHUNK_FACETS) * RECORD_BYTES;
    std::array<std::vector<std::uint8_t>, 2> chunks{std::vector<std::uint8_t>(chunk_bytes),
                                                    std::vector<std::uint8_t>(count > CHUNK_FACETS ? chunk_bytes : 0)};
    tbb::task_group decoding;
    std::optional<IoError> failure;
    // One decoding runs at a time, so the chunks' measures join without a lock.
    loader::Extent extent;
    for (std::size_t done = 0, k = 0; done < count; ++k) {
        const std::size_t facets = std::min<std::size_t>(count - done, CHUNK_FACETS);
        const std::span<std::uint8_t> records(chunks[k % 2].data(), facets * RECORD_BYTES);
        if (auto r = source.read_exact(records); !r) {
            failure = r.error();
            break;
        }
        decoding.wait();
        decoding.run([records, facets, done, &mesh, &extent] {
            extent.join(decode_records(records.data(), facets, done, mesh));
        });
        done += facets;
    }
    decoding.wait();
    if (failure) return std::unexpected(std::move(*failure));
    measured = extent;
    return mesh;
}

// The binary facets and, in `measured`, the measure of their corners (taken by the
// chunked reader as it decodes, else in a pass of its own).
std::expected<Mesh, IoError> read_binary(ReadSeek& source, std::optional<loader::Extent>& measured) {
    auto facets = BinaryFacets::open(source);
    if (!facets) return std::unexpected(std::move(facets.error()));
    if (auto sized = read_binary_sized(source, facets->count(), measured)) return std::move(*sized);
    auto mesh = collect(*facets);
    if (mesh) measured = loader::measure(mesh->positions);
    return mesh;
}

// The text form: "solid name", facets of "facet normal x y z", "outer loop", three
// "vertex x y z", "endloop", "endfacet", then "endsolid name". Tokens are separated by
// any white space, keywords are read without regard to letter case, and several
// solids may follow one another.
//
// The scanner works on the whole text in memory. It starts either at the beginning
// (the whole grammar) or at a "facet" keyword inside a solid, and may be told to stop
// at the first point between statements whose next token begins at or after a given
// offset: that is what lets blocks of one text be read in parallel and checked to
// join up (see read_text).
class TextScan {
public:
    // `read_failure`, when set, is met where the text ends, as the stream's error
    // was met by a reader that went on reading.
    TextScan(std::string_view text, const std::optional<std::string>& read_failure, std::vector<Vec3>& corners)
        : text_(text), read_failure_(read_failure), corners_(corners) {}

    // Where this scan stopped: the offset of the next token, and whether that token
    // is read inside a solid.
    struct Stop {
        std::size_t offset = 0;
        bool in_solid = true;
        bool finished = false;  // the grammar ended: nothing but white space remains
        bool unclosed = false;  // it ended after an "endfacet", without "endsolid"
    };

    // Scans from the beginning of the text, or from the facet keyword at `from` inside
    // a solid; appends three corners per facet; stops between statements once the
    // next token begins at or after `limit`.
    std::expected<Stop, std::string> run(std::optional<std::size_t> from, std::size_t limit) {
        if (from) {
            pos_ = *from;
            started_ = true;
        }
        for (;;) {
            if (!started_) {
                auto t = expect_word("solid");
                if (!t) return std::unexpected(t.error());
                if (auto r = skip_line(); !r) return std::unexpected(r.error());
                started_ = true;
            }
            if (auto r = skip_blanks(); !r) return std::unexpected(r.error());
            if (pos_ >= limit && pos_ < text_.size()) return Stop{pos_, in_solid_, false};
            auto t = token();
            if (!t) return std::unexpected(t.error());
            if (!*t) {
                // Several exporters leave out the last "endsolid": a text that ends
                // cleanly after a facet is complete.
                if (in_solid_ && after_facet_) return Stop{text_.size(), false, true, true};
                return std::unexpected(end_of_data(in_solid_ ? R"("facet" or "endsolid")" : R"("solid")"));
            }
            const Token& word = **t;
            if (!in_solid_) {
                // After an "endsolid": only another solid may follow.
                if (!is_word(word.text, "solid")) return std::unexpected(unexpected_token(word, R"("solid")"));
                if (auto r = skip_line(); !r) return std::unexpected(r.error());
                in_solid_ = true;
                after_facet_ = false;
                continue;
            }
            if (is_word(word.text, "endsolid")) {
                if (auto r = skip_line(); !r) return std::unexpected(r.error());
                in_solid_ = false;
                auto more = at_end();
                if (!more) return std::unexpected(more.error());
                if (*more) return Stop{text_.size(), false, true};
                continue;
            }
            if (!is_word(word.text, "facet")) return std::unexpected(unexpected_token(word, R"("facet" or "endsolid")"));
            if (auto r = facet(); !r) return std::unexpected(r.error());
            after_facet_ = true;
        }
    }

    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

    // Whether the scan looked at the end of the text: until it does, its outcome
    // does not depend on anything that might follow.
    [[nodiscard]] bool touched_end() const { return touched_end_; }

private:
    struct Token {
        std::string_view text;
        std::uint64_t line;
    };

    std::expected<void, std::string> facet() {
        Vec3 normal;
        if (auto r = expect_word("normal"); !r) return std::unexpected(r.error());
        // Normals are dropped, and some exporters write "nan" for those of
        // degenerate facets: only the corners must be finite.
        if (auto r = vec3(normal, false); !r) return std::unexpected(r.error());
        if (auto r = expect_word("outer"); !r) return std::unexpected(r.error());
        if (auto r = expect_word("loop"); !r) return std::unexpected(r.error());
        std::array<Vec3, 3> corners;
        for (Vec3& corner : corners) {
            if (auto r = expect_word("vertex"); !r) return std::unexpected(r.error());
            if (auto r = vec3(corner, true); !r) return std::unexpected(r.error());
        }
        if (auto r = expect_word("endloop"); !r) return std::unexpected(r.error());
        if (auto r = expect_word("endfacet"); !r) return std::unexpected(r.error());
        corners_.insert(corners_.end(), corners.begin(), corners.end());
        return {};
    }

    std::expected<void, std::string> vec3(Vec3& out, bool finite) {
        for (int i = 0; i < 3; ++i) {
            auto t = token();
            if (!t) return std::unexpected(t.error());
            if (!*t) return std::unexpected(end_of_data("a number"));
            const auto value = parse_float((*t)->text);
            if (!value) return std::unexpected(unexpected_token(**t, "a number"));
            if (finite && !std::isfinite(*value)) {
                return std::unexpected(std::string(TEXT_FAILURE) + "line " + std::to_string((*t)->line) +
                                       " has the coordinate " + shown((*t)->text) +
                                       ", which is not a finite 32-bit number");
            }
            out[i] = *value;
        }
        return {};
    }

    std::expected<void, std::string> expect_word(std::string_view word) {
        auto t = token();
        if (!t) return std::unexpected(t.error());
        if (!*t) return std::unexpected(end_of_data(text::debug_quoted(word)));
        if (!is_word((*t)->text, word)) return std::unexpected(unexpected_token(**t, text::debug_quoted(word)));
        return {};
    }

    static std::string unexpected_token(const Token& t, std::string_view wanted) {
        return std::string(TEXT_FAILURE) + "line " + std::to_string(t.line) + " has " + shown(t.text) + " where " +
               std::string(wanted) + " was expected";
    }

    std::string end_of_data(std::string_view wanted) const {
        return std::string(TEXT_FAILURE) + "the text ends after line " + std::to_string(last_line_) + " where " +
               std::string(wanted) + " was expected";
    }

    // At the end of the text: the stream's error when the text was cut short by one.
    std::expected<void, std::string> end_reached() {
        touched_end_ = true;
        if (read_failure_) return std::unexpected(*read_failure_);
        return {};
    }

    std::expected<void, std::string> skip_blanks() {
        while (pos_ < text_.size() && blank(text_[pos_])) {
            if (text_[pos_] == '\n') ++line_;
            ++pos_;
        }
        if (pos_ == text_.size()) return end_reached();
        return {};
    }

    // The next white-space separated token, or nullopt at the end of the text.
    std::expected<std::optional<Token>, std::string> token() {
        if (auto r = skip_blanks(); !r) return std::unexpected(r.error());
        if (pos_ == text_.size()) return std::nullopt;
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && !blank(text_[pos_])) ++pos_;
        if (pos_ == text_.size()) {
            if (auto r = end_reached(); !r) return std::unexpected(r.error());
        }
        last_line_ = line_;
        return Token{text_.substr(begin, pos_ - begin), line_};
    }

    // Drops the rest of the current line (a solid's name), its line feed included.
    std::expected<void, std::string> skip_line() {
        const std::size_t feed = text_.find('\n', pos_);
        if (feed == std::string_view::npos) {
            pos_ = text_.size();
            return end_reached();
        }
        pos_ = feed + 1;
        ++line_;
        return {};
    }

    // True when only white space remains.
    std::expected<bool, std::string> at_end() {
        if (auto r = skip_blanks(); !r) return std::unexpected(r.error());
        return pos_ == text_.size();
    }

    std::string_view text_;
    const std::optional<std::string>& read_failure_;
    std::vector<Vec3>& corners_;
    std::size_t pos_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t last_line_ = 1;
    bool started_ = false;
    bool in_solid_ = true;
    bool after_facet_ = false;
    bool touched_end_ = false;
};

// The first "facet" token that begins in [begin, end), `begin` being a line start
// (and so a token boundary); nothing when there is none.
std::optional<std::size_t> first_facet(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t pos = begin;
    while (pos < end) {
        while (pos < end && TextScan::blank(text[pos])) ++pos;
        if (pos >= end) break;
        const std::size_t start = pos;
        while (pos < text.size() && !TextScan::blank(text[pos])) ++pos;
        if (is_word(text.substr(start, pos - start), "facet")) return start;
    }
    return std::nullopt;
}

// Scans text[from, limit) in blocks cut at line starts, each in parallel from its
// first "facet" keyword, each stopping at the first statement boundary in the next
// block, and appends the corners to `corners` in block order. The first block starts
// at `from`, a token inside a solid, or at the beginning of the grammar when there is
// none. The blocks join when each one stopped exactly where the next one started,
// inside a solid, and the last one either reached the end of the grammar (`last`) or
// stopped inside a solid at or after `limit`: then every block followed the one-pass
// reading step for step. Gives where the last block stopped, or nothing when they do
// not join (an error, a solid name holding "facet", a statement running past the end
// of `text`); `corners` is then left as it was.
std::optional<TextScan::Stop> scan_blocks(std::string_view text, std::optional<std::size_t> from, std::size_t limit,
                                       bool last, std::size_t block_bytes, std::vector<Vec3>& corners) {
    static const std::optional<std::string> no_failure;
    const std::vector<std::size_t> starts = text_blocks::block_starts(text, from.value_or(0), limit, block_bytes);

    // Where each block's scan starts; a block without a facet keyword of its own is
    // left to the block before it.
    std::vector<std::optional<std::size_t>> begins(starts.size() - 1);
    tbb::parallel_for(std::size_t{1}, begins.size(), [&](std::size_t b) {
        begins[b] = first_facet(text, starts[b], starts[b + 1]);
    });
    struct Block {
        std::vector<Vec3> corners;
        std::optional<std::size_t> from;
        std::size_t limit = 0;
        std::optional<TextScan::Stop> stop;
    };
    std::vector<Block> out(1);
    out[0].from = from;
    for (std::size_t b = 1; b < begins.size(); ++b) {
        if (!begins[b]) continue;
        out.back().limit = starts[b];
        out.push_back(Block{{}, begins[b], 0, std::nullopt});
    }
    out.back().limit = limit;
    const std::size_t blocks = out.size();
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        Block& block = out[b];
        TextScan scan(text, no_failure, block.corners);
        auto stop = scan.run(block.from, block.limit);
        if (stop) block.stop = *stop;
    });

    for (std::size_t b = 0; b < blocks; ++b) {
        const auto& stop = out[b].stop;
        if (!stop) return std::nullopt;
        if (b + 1 < blocks) {
            if (stop->finished || !stop->in_solid || out[b + 1].from != stop->offset) return std::nullopt;
        } else if (last ? !stop->finished : (stop->finished || !stop->in_solid)) {
            return std::nullopt;
        }
    }

    std::vector<std::size_t> offsets(blocks + 1, corners.size());
    for (std::size_t b = 0; b < blocks; ++b) offsets[b + 1] = offsets[b] + out[b].corners.size();
    corners.resize(offsets.back());
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        std::copy(out[b].corners.begin(), out[b].corners.end(), corners.begin() + static_cast<std::ptrdiff_t>(offsets[b]));
        std::vector<Vec3>().swap(out[b].corners);
    });
    return out.back().stop;
}

// The corners of a text, and whether its last solid went without "endsolid".
struct TextCorners {
    std::vector<Vec3> corners;
    bool unclosed = false;
};

// The corners of a whole text in memory: in blocks when it is long enough, else (and
// whenever the blocks do not join) in one pass, which also gives the exact error text.
std::expected<TextCorners, std::string> text_corners(std::string_view text,
                                                     const std::optional<std::string>& read_failure,
                                                     std::size_t block_bytes) {
    TextCorners out;
    if (!read_failure && block_bytes != 0 && text.size() >= 2 * block_bytes) {
        if (const auto stop = scan_blocks(text, std::nullopt, text.size(), true, block_bytes, out.corners)) {
            out.unclosed = stop->unclosed;
            return out;
        }
    }
    out.corners.clear();
    TextScan scan(text, read_failure, out.corners);
    auto stop = scan.run(std::nullopt, text.size());
    if (!stop) return std::unexpected(std::move(stop.error()));
    out.unclosed = stop->unclosed;
    return out;
}

// The whole source from its position, and the error that stopped the reading if one
// did before the end: the text parses as far as it was read, then meets that error.
struct WholeText {
    std::string bytes;
    std::optional<std::string> failure;
};

// Appends the source from its position to `out.bytes`, until it holds `limit` bytes.
void read_whole(ReadSeek& source, WholeText& out, std::size_t limit) {
    if (auto failure = text_blocks::read_rest(source, out.bytes, limit)) out.failure = failure->message();
}

// Three corners per facet into a mesh of facet-owned corners.
Mesh facet_mesh(std::vector<Vec3> corners) {
    Mesh mesh;
    mesh.positions = std::move(corners);
    const std::size_t facets = mesh.positions.size() / 3;
    mesh.triangles.resize(facets);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, facets, GRAIN_FACETS),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              const auto n = static_cast<std::uint32_t>(3 * i);
                              mesh.triangles[i] = {n, n + 1, n + 2};
                          }
                      });
    return mesh;
}

// What a read gives: the mesh, and whether a text's last solid went without
// "endsolid" (logged by the loader).
struct StlRead {
    Mesh mesh;
    bool unclosed = false;
    std::optional<loader::Extent> measured;  // taken by the binary reader
};

std::expected<StlRead, std::string> text_mesh(std::string_view text, const std::optional<std::string>& read_failure,
                                              std::size_t block_bytes) {
    auto corners = text_corners(text, read_failure, block_bytes);
    if (!corners) return std::unexpected(std::move(corners.error()));
    return StlRead{facet_mesh(std::move(corners->corners)), corners->unclosed, std::nullopt};
}

// How a text is read: in windows of `window` bytes, each scanned in blocks of
// `block` bytes.
struct TextSizes {
    std::size_t window = TEXT_WINDOW_BYTES;
    std::size_t block = TEXT_BLOCK_BYTES;
};

// The corners of a long text read a window at a time, so that only one window of the
// file is held: `head`, the first bytes already read, is filled to a window, cut at a
// line start some way before its end and scanned in blocks; what follows the last
// block's stop is carried into the next window. Nothing when the windows do not join
// (a read error, a statement running past its window, a solid ending at a cut, any
// error of the text): the caller then reads the text whole, which gives today's
// outcome exactly.
std::optional<TextCorners> windowed_corners(ReadSeek& source, std::string head, std::uint64_t length,
                                            TextSizes sizes) {
    std::vector<Vec3> corners;
    std::string window = std::move(head);
    window.reserve(sizes.window);
    std::optional<std::size_t> from;  // the first window starts the grammar
    for (;;) {
        WholeText filled{std::move(window), std::nullopt};
        read_whole(source, filled, sizes.window);
        if (filled.failure) return std::nullopt;
        window = std::move(filled.bytes);
        const bool last = window.size() < sizes.window;
        std::size_t limit = window.size();
        if (!last) {
            // The statement that crosses the cut has the rest of the window to end in.
            const std::size_t feed = window.find('\n', window.size() - sizes.window / 8);
            if (feed == std::string::npos || feed + 1 >= window.size()) return std::nullopt;
            limit = feed + 1;
            if (limit <= from.value_or(0)) return std::nullopt;
        }
        const std::optional<TextScan::Stop> stop = scan_blocks(window, from, limit, last, sizes.block, corners);
        if (!stop) return std::nullopt;
        if (last) return TextCorners{std::move(corners), stop->unclosed};
        if (!from && stop->offset > 0) {
            // The corners of the whole file at the first window's density, with a
            // little to spare, so that the array is not grown over and over.
            const double estimate = static_cast<double>(corners.size()) * static_cast<double>(length) /
                                    static_cast<double>(stop->offset) * 1.0625;
            corners.reserve(std::max(corners.size(), static_cast<std::size_t>(estimate)));
        }
        window.erase(0, stop->offset);
        from = 0;
    }
}

std::expected<StlRead, std::string> read_text(ReadSeek& source, TextSizes sizes) {
    const auto origin = source.position();
    const std::size_t probe = std::min(TEXT_PROBE_BYTES, sizes.window);
    WholeText whole;
    read_whole(source, whole, probe);
    if (!whole.failure && whole.bytes.size() == probe) {
        // A binary file under a "solid" header fails as text within its first bytes:
        // learn that from the head before holding more of the file.
        std::vector<Vec3> corners;
        TextScan head(whole.bytes, whole.failure, corners);
        auto stop = head.run(std::nullopt, whole.bytes.size());
        if (!stop && !head.touched_end()) return std::unexpected(std::move(stop.error()));
        const auto length = source.length();
        const auto here = source.position();
        std::uint64_t rest = 0;
        if (length && here && *length >= *here) rest = *length - *here;
        if (origin && length && here && sizes.block != 0 && whole.bytes.size() + rest > 2 * sizes.window) {
            if (auto windowed = windowed_corners(source, std::move(whole.bytes), *length - *origin, sizes)) {
                return StlRead{facet_mesh(std::move(windowed->corners)), windowed->unclosed, std::nullopt};
            }
            // Read again from the start, whole, as a one-pass reader would.
            whole = WholeText{};
            if (auto back = source.seek(static_cast<std::int64_t>(*origin), Whence::Start); !back) {
                return std::unexpected(back.error().message());
            }
        } else {
            whole.bytes.reserve(whole.bytes.size() + static_cast<std::size_t>(rest));
        }
        read_whole(source, whole, std::numeric_limits<std::size_t>::max());
    }
    return text_mesh(whole.bytes, whole.failure, sizes.block);
}

// True when the head of the source reads as text: valid UTF-8 with no control
// character but white space. Binary records (floats) practically always hold a NUL
// or a byte that is not UTF-8. Reads from the start and goes back to it.
bool head_is_text(ReadSeek& source) {
    if (!source.seek(0, Whence::Start)) return false;
    std::string head;
    const bool failed = text_blocks::read_rest(source, head, TEXT_PROBE_BYTES).has_value();
    if (!source.seek(0, Whence::Start) || failed) return false;
    if (head.size() == TEXT_PROBE_BYTES) {
        // A UTF-8 sequence may be cut at the end of the probe: judge whole lines.
        const std::size_t feed = head.rfind('\n');
        if (feed == std::string::npos) return false;
        head.resize(feed + 1);
    }
    const bool controls = std::ranges::any_of(head, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && !TextScan::blank(c)) || b == 0x7F;
    });
    return !controls && text::is_utf8(head);
}

// 1204 as "1,204".
std::string grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Why a source that is not text fails as binary: what its size lacks against the
// header and the count.
std::string binary_shortfall(ReadSeek& source, const IoError& failure) {
    const auto size = source.seek(0, Whence::End);
    std::array<std::uint8_t, PREFIX_BYTES> prefix{};
    const bool prefixed = size && *size >= PREFIX_BYTES && source.seek(0, Whence::Start) &&
                          source.read_exact(prefix).has_value();
    if (!size) return failure.message();
    if (*size == 0) return "the file is empty";
    if (*size < PREFIX_BYTES) {
        return "it holds " + std::to_string(*size) + " bytes, fewer than the " + std::to_string(PREFIX_BYTES) +
               " of a binary STL's header and triangle count";
    }
    if (!prefixed) return failure.message();
    const std::uint32_t count = le_u32(prefix.data() + HEADER_BYTES);
    return "it is a binary STL whose header promises " + grouped(count) + (count == 1 ? " triangle" : " triangles") +
           " but holds " + grouped((*size - PREFIX_BYTES) / RECORD_BYTES);
}

// The binary reading of a source, a short file explained.
std::expected<StlRead, std::string> binary_read(ReadSeek& source) {
    std::optional<loader::Extent> measured;
    auto mesh = read_binary(source, measured);
    if (mesh) return StlRead{std::move(*mesh), false, measured};
    if (mesh.error().kind() != IoError::Kind::UnexpectedEof) return std::unexpected(mesh.error().message());
    return std::unexpected(binary_shortfall(source, mesh.error()));
}

// The form decision, then the fallbacks: a text start that does not parse but whose
// bytes hold the records its count promises is binary (several CAD exporters write
// "solid ..." into the binary header); a binary start too short for its count whose
// head is text is read as text (a first line such as "solidworks" or a blank line
// before "solid"). A file that reads neither way is described in the form its bytes
// show: the text grammar's complaint for text, the shortfall of records for binary.
std::expected<StlRead, std::string> read_mesh(ReadSeek& source, TextSizes sizes = {}) {
    if (!looks_like_text(source)) {
        std::optional<loader::Extent> measured;
        auto mesh = read_binary(source, measured);
        if (mesh) return StlRead{std::move(*mesh), false, measured};
        if (mesh.error().kind() != IoError::Kind::UnexpectedEof) return std::unexpected(mesh.error().message());
        const auto size = source.seek(0, Whence::End);
        if (size && *size != 0 && head_is_text(source)) return read_text(source, sizes);
        return std::unexpected(binary_shortfall(source, mesh.error()));
    }
    auto text_read = read_text(source, sizes);
    if (text_read) return text_read;
    if (binary_fits(source)) return binary_read(source);
    if (text_read.error().starts_with(TEXT_FAILURE) && !head_is_text(source)) return binary_read(source);
    return text_read;
}

}  // namespace

std::expected<Mesh, std::string> read_text_in_blocks(std::string_view text, std::size_t block_bytes) {
    auto got = text_mesh(text, std::nullopt, block_bytes);
    if (!got) return std::unexpected(std::move(got.error()));
    return std::move(got->mesh);
}

std::expected<Mesh, std::string> read_in_windows(ReadSeek& source, std::size_t window_bytes, std::size_t block_bytes) {
    auto got = read_mesh(source, TextSizes{window_bytes, block_bytes});
    if (!got) return std::unexpected(std::move(got.error()));
    return std::move(got->mesh);
}

std::span<const std::string_view> StlLoader::extensions() const { return EXTENSIONS; }

std::expected<loaded::Loaded, error::MeshIoError> StlLoader::read_model(const std::filesystem::path& path,
                                                                        loader::ReadSeek& reader,
                                                                        const loader::Neighbour& /*neighbour*/,
                                                                        std::optional<loader::Extent>& measured) const {
    BufferedReader buffered(reader, BufferedReader::DEFAULT_CAPACITY);
    auto got = read_mesh(buffered);
    if (!got) return std::unexpected(error::MeshIoError::malformed(path, std::string(FORMAT), std::move(got.error())));
    // Binary corners are checked here, where a bad one can be named by its facet;
    // text corners were checked with their lines as they were read.
    if (got->measured) {
        if (auto fault = loader::coordinate_fault(*got->measured, got->mesh.positions, loader::Numbering::Facet)) {
            return std::unexpected(error::MeshIoError::malformed(path, std::string(FORMAT), std::move(*fault)));
        }
    }
    const auto log = core_base::log::logger("core_mesh_io::stl");
    const std::string shown_path = text::debug_quoted(text::path_text(path));
    if (got->unclosed) log->debug("text STL ends after its last facet without endsolid path={}", shown_path);
    log->debug("loaded STL path={} faces={}", shown_path, got->mesh.triangles.size());
    measured = got->measured;
    return loaded::Loaded{std::move(got->mesh), {}, std::nullopt};
}

}  // namespace core_mesh_io::stl
