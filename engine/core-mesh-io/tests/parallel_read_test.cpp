// The block-parallel STL reader against the one-facet-at-a-time reader it replaced
// (reference_readers.hpp): same positions bit for bit, same faces, and the same
// failures at the same line and token (told in today's words, see in_todays_words),
// whatever the arena and wherever the text blocks are cut.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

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
#include <vector>

#include "core_base/stream.hpp"
#include "core_mesh_io/obj.hpp"
#include "core_mesh_io/stl.hpp"
#include "reference_readers.hpp"

namespace {

using core_base::stream::MemoryReader;
using core_base::stream::ReadSeek;
using core_base::stream::Whence;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::mesh::Vec3;
using core_mesh_io::error::MeshIoError;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<int, 3> ARENAS = {1, 2, 8};

// An indexed model the fixtures are written from.
struct Model {
    std::string name;
    std::vector<Vec3> vertices;
    std::vector<Triangle> faces;
};

Model cube() {
    Model m{"cube", {}, {}};
    for (int i = 0; i < 8; ++i) {
        m.vertices.push_back({(i & 1) ? 10.0F : 0.0F, (i & 2) ? 10.0F : 0.0F, (i & 4) ? 10.0F : 0.0F});
    }
    m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
               {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return m;
}

// A torus whose radius is displaced by a ripple, so that coordinates have many digits.
Model torus(std::uint32_t rings, std::uint32_t sides) {
    Model m{"torus", {}, {}};
    for (std::uint32_t i = 0; i < rings; ++i) {
        for (std::uint32_t j = 0; j < sides; ++j) {
            const double u = 2.0 * M_PI * i / rings;
            const double v = 2.0 * M_PI * j / sides;
            const double r = 4.0 + 0.3 * std::sin(5.0 * u + 3.0 * v);
            m.vertices.push_back({static_cast<float>((20.0 + r * std::cos(v)) * std::cos(u)),
                                  static_cast<float>((20.0 + r * std::cos(v)) * std::sin(u)),
                                  static_cast<float>(r * std::sin(v))});
        }
    }
    for (std::uint32_t i = 0; i < rings; ++i) {
        for (std::uint32_t j = 0; j < sides; ++j) {
            const std::uint32_t a = i * sides + j;
            const std::uint32_t b = ((i + 1) % rings) * sides + j;
            const std::uint32_t c = ((i + 1) % rings) * sides + (j + 1) % sides;
            const std::uint32_t d = i * sides + (j + 1) % sides;
            m.faces.push_back({a, b, c});
            m.faces.push_back({a, c, d});
        }
    }
    return m;
}

Model duplicate_faces() {
    Model m = cube();
    m.name = "duplicate faces";
    m.faces.push_back(m.faces[0]);
    m.faces.push_back(m.faces[3]);
    m.faces.push_back({m.faces[5][1], m.faces[5][2], m.faces[5][0]});
    return m;
}

Model inside_out() {
    Model m = cube();
    m.name = "inside-out shell";
    for (Triangle& t : m.faces) std::swap(t[1], t[2]);
    return m;
}

Model open_edge() {
    Model m = cube();
    m.name = "open edge";
    m.faces.pop_back();
    return m;
}

// Coordinates of every odd kind a file may hold: signed zeros, subnormals, the
// largest float, NaN with a payload, infinities.
// Signed zeros, subnormals and numbers of many digits; every coordinate finite and
// the model within the 100 m that import allows.
Model odd_values() {
    Model m{"odd values", {}, {}};
    m.vertices = {{-0.0F, 0.0F, 1e-45F},
                  {std::nextafter(49999.99F, 0.0F), -1.17549435e-38F, 0.1F},
                  {std::bit_cast<float>(std::uint32_t{0x80000001}), 3e-39F, -49999.99F},
                  {34028.236F, 12345.789F, -7.0e-8F}};
    m.faces = {{0, 1, 2}, {1, 2, 3}, {3, 0, 2}};
    return m;
}

std::vector<Model> models() {
    return {cube(), torus(12, 9), duplicate_faces(), inside_out(), open_edge(), odd_values()};
}

void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_float(Bytes& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

Bytes binary_stl(const Model& m, std::string_view header = "binary fixture") {
    Bytes out(header.begin(), header.end());
    out.resize(80, ' ');
    put_u32(out, static_cast<std::uint32_t>(m.faces.size()));
    for (const Triangle& t : m.faces) {
        for (int k = 0; k < 3; ++k) put_float(out, 0.5F * static_cast<float>(k));
        for (std::uint32_t i : t) {
            for (int k = 0; k < 3; ++k) put_float(out, m.vertices[i][k]);
        }
        out.push_back(0x12);
        out.push_back(0x34);
    }
    return out;
}

// Shortest text that reads back, with "inf" and "nan" as to_chars writes them.
std::string number(float v) {
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return {buf.data(), end};
}

// The text form. `style` varies what readers meet in the wild: keyword case, spacing,
// blank lines, whole facets on one long line, CR LF line ends.
enum class Style { plain, shouting, one_line_facets, crlf, blank_lines };

std::string text_stl(const Model& m, Style style, bool final_line_feed = true) {
    const std::string nl = style == Style::crlf ? "\r\n" : "\n";
    const bool up = style == Style::shouting;
    const auto kw = [&](std::string_view w) {
        std::string s(w);
        if (up) {
            for (char& c : s) c = static_cast<char>(c - 'a' + 'A');
        }
        return s;
    };
    const std::string sep = style == Style::one_line_facets ? std::string(" ") : nl;
    std::string out = "solid " + m.name + nl;
    for (const Triangle& t : m.faces) {
        out += "  " + kw("facet") + " " + kw("normal") + " 0 +0.5 1e0" + sep;
        out += "    " + kw("outer") + " " + kw("loop") + sep;
        for (std::uint32_t i : t) {
            const Vec3& p = m.vertices[i];
            out += "      " + kw("vertex") + "  " + number(p.x) + "\t" + number(p.y) + " " + number(p.z) + sep;
        }
        out += "    " + kw("endloop") + sep + "  " + kw("endfacet") + nl;
        if (style == Style::blank_lines) out += "   \t " + nl + nl;
    }
    out += kw("endsolid") + " " + m.name;
    if (final_line_feed) out += nl;
    return out;
}

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// What a reader gave: the mesh or the reason text of its error.
using Outcome = std::expected<Mesh, std::string>;

Outcome read_new(const Bytes& bytes) {
    MemoryReader reader(bytes);
    auto loaded = core_mesh_io::stl::StlLoader().read("m.stl", reader, {});
    if (!loaded) return std::unexpected(loaded.error().get<MeshIoError::Malformed>()->reason);
    EXPECT_TRUE(loaded->textures.empty());
    EXPECT_FALSE(loaded->mapping.has_value());
    return std::move(loaded->mesh);
}

Outcome read_reference(ReadSeek& reader) { return reference_readers::stl::read(reader); }

Outcome read_reference(const Bytes& bytes) {
    MemoryReader reader(bytes);
    return read_reference(reader);
}

// The old reader's complaints about a text in the words the reader uses today: the
// same line, the same token, the same expectation. Read errors of the source and
// the old binary "unexpected end of data" are left as they are.
std::string in_todays_words(const std::string& old) {
    const std::string lead = "it reads as text STL but ";
    const std::string_view o = old;
    const auto cut = [&](std::string_view after, std::string_view before) {
        const std::size_t a = o.find(after);
        const std::size_t b = o.find(before, a == std::string_view::npos ? 0 : a + after.size());
        if (a == std::string_view::npos || b == std::string_view::npos) return std::optional<std::string>();
        return std::optional<std::string>(o.substr(a + after.size(), b - a - after.size()));
    };
    if (o.starts_with("unexpected end of data after line ")) {
        const auto line = cut("after line ", ", expected ");
        if (line) return lead + "the text ends after line " + *line + " where " + std::string(o.substr(o.find(", expected ") + 11)) + " was expected";
    }
    if (o.starts_with("line ")) {
        const auto line = cut("line ", ": ");
        if (const auto wanted = cut(": expected ", ", found "); line && wanted) {
            return lead + "line " + *line + " has " + std::string(o.substr(o.find(", found ") + 8)) + " where " + *wanted +
                   " was expected";
        }
        if (const std::size_t at = o.find(": invalid number "); line && at != std::string_view::npos) {
            return lead + "line " + *line + " has " + std::string(o.substr(at + 17)) + " where a number was expected";
        }
    }
    return old;
}

// Equal outcomes: the same failure, or positions equal bit for bit (signed zeros
// included) and the same faces.
void expect_same(const Outcome& got, const Outcome& want, const std::string& what) {
    ASSERT_EQ(got.has_value(), want.has_value())
        << what << ": " << (got ? std::string("read") : got.error()) << " vs "
        << (want ? std::string("read") : want.error());
    if (!want) {
        EXPECT_EQ(got.error(), in_todays_words(want.error())) << what;
        return;
    }
    ASSERT_EQ(got->positions.size(), want->positions.size()) << what;
    if (!want->positions.empty()) {
        EXPECT_EQ(std::memcmp(got->positions.data(), want->positions.data(), got->positions.size() * sizeof(Vec3)), 0)
            << what;
    }
    EXPECT_EQ(got->triangles, want->triangles) << what;
}

// Every fixture in every form, against the old reader, in every arena.
TEST(ParallelStlRead, EveryFixtureInEveryFormReadsAsBefore) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const Model& m : models()) {
        files.emplace_back(m.name + " binary", binary_stl(m));
        files.emplace_back(m.name + " binary under a solid header", binary_stl(m, "solid exported by a CAD tool"));
        for (Style s : {Style::plain, Style::shouting, Style::one_line_facets, Style::crlf, Style::blank_lines}) {
            const std::string name = m.name + " text style " + std::to_string(static_cast<int>(s));
            files.emplace_back(name, bytes_of(text_stl(m, s)));
            files.emplace_back(name + " without final line feed", bytes_of(text_stl(m, s, false)));
        }
    }
    // Several chunks of binary records, several blocks of text.
    const Model big = torus(200, 180);
    files.emplace_back("big torus binary", binary_stl(big));
    files.emplace_back("big torus text", bytes_of(text_stl(big, Style::plain)));
    for (const auto& [name, bytes] : files) {
        const Outcome want = read_reference(bytes);
        ASSERT_TRUE(want.has_value()) << name << ": " << want.error();
        for (int threads : ARENAS) {
            tbb::task_arena arena(threads);
            arena.execute([&] { expect_same(read_new(bytes), want, name + " on " + std::to_string(threads)); });
        }
    }
}

// Text cut into blocks at every size from a few bytes up: cuts inside long lines,
// at white-space-only lines, between the numbers of a vertex, before the last line.
TEST(ParallelStlRead, TextGivesTheSameFacetsWhereverTheBlocksAreCut) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const Model& m : {cube(), odd_values(), duplicate_faces()}) {
        for (Style s : {Style::plain, Style::one_line_facets, Style::crlf, Style::blank_lines}) {
            texts.emplace_back(m.name + " style " + std::to_string(static_cast<int>(s)), text_stl(m, s, false));
        }
    }
    // Two solids, the second named like a keyword, and a solid name holding "facet".
    texts.emplace_back("two solids", text_stl(cube(), Style::plain) + "   \n" + text_stl(open_edge(), Style::shouting));
    Model named = cube();
    named.name = "facet normal 1 2 3 facet";
    texts.emplace_back("keyword names", text_stl(named, Style::plain) + text_stl(named, Style::one_line_facets));
    // A solid name far longer than a block.
    named.name = std::string(3000, 'x') + " facet " + std::string(3000, 'y');
    texts.emplace_back("long name", text_stl(named, Style::plain));

    for (const auto& [name, text] : texts) {
        const Outcome want = read_reference(bytes_of(text));
        ASSERT_TRUE(want.has_value()) << name << ": " << want.error();
        for (int threads : ARENAS) {
            tbb::task_arena arena(threads);
            arena.execute([&] {
                for (std::size_t block = 1; block <= 300; block += (block < 40 ? 1 : 37)) {
                    expect_same(core_mesh_io::stl::read_text_in_blocks(text, block), want,
                                name + " in blocks of " + std::to_string(block));
                }
            });
        }
    }
}

// A source that fails with an I/O error once `limit` bytes have been read.
class FailingReader final : public ReadSeek {
public:
    FailingReader(const Bytes& data, std::size_t limit) : inner_(data), limit_(limit) {}
    std::expected<std::size_t, core_base::error::IoError> read(std::span<std::uint8_t> buf) override {
        const auto at = inner_.position();
        if (!at) return std::unexpected(at.error());
        if (*at >= limit_ && !buf.empty()) {
            return std::unexpected(core_base::error::IoError(std::make_error_code(std::errc::io_error)));
        }
        return inner_.read(buf.first(std::min<std::size_t>(buf.size(), limit_ - *at)));
    }
    std::expected<std::uint64_t, core_base::error::IoError> seek(std::int64_t offset, Whence whence) override {
        return inner_.seek(offset, whence);
    }

private:
    MemoryReader inner_;
    std::size_t limit_;
};

// Binary files too short for their count say what they lack; the rest read as they
// always did.
TEST(ParallelStlRead, BrokenBinaryFilesSayWhatTheyLack) {
    const Model m = torus(12, 9);  // 216 facets
    const Bytes good = binary_stl(m);
    Bytes forged = good;
    forged[80] = 0xFF;
    forged[83] = 0xFF;
    Bytes zero_count = good;
    zero_count[80] = zero_count[81] = zero_count[82] = zero_count[83] = 0;
    Bytes trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7});
    struct Case {
        std::string name;
        Bytes bytes;
        std::string reason;  // empty: reads as the old reader read it
    };
    const Case cases[] = {
        {"empty", Bytes{}, "the file is empty"},
        // "binary fixture" and blanks: text, as far as its bytes show.
        {"short header", Bytes(good.begin(), good.begin() + 50),
         R"(it reads as text STL but line 1 has "binary" where "solid" was expected)"},
        {"short header without text", Bytes(84 - 1, 0),
         "it holds 83 bytes, fewer than the 84 of a binary STL's header and triangle count"},
        {"header without records", Bytes(good.begin(), good.begin() + 84),
         "it is a binary STL whose header promises 216 triangles but holds 0"},
        {"last record cut", Bytes(good.begin(), good.end() - 7),
         "it is a binary STL whose header promises 216 triangles but holds 215"},
        {"half the records", Bytes(good.begin(), good.begin() + 84 + 50 * 100 + 20),
         "it is a binary STL whose header promises 216 triangles but holds 100"},
        {"count far beyond the file", forged, "it is a binary STL whose header promises 4,278,190,335 triangles but holds 216"},
        {"count zero with records", zero_count, ""},
        {"bytes after the records", trailing, ""},
    };
    for (const Case& c : cases) {
        for (int threads : ARENAS) {
            tbb::task_arena arena(threads);
            arena.execute([&] {
                if (c.reason.empty()) {
                    expect_same(read_new(c.bytes), read_reference(c.bytes), c.name);
                } else {
                    const Outcome got = read_new(c.bytes);
                    ASSERT_FALSE(got.has_value()) << c.name;
                    EXPECT_EQ(got.error(), c.reason) << c.name;
                }
            });
        }
    }
    EXPECT_EQ(read_new(zero_count).value().triangles.size(), 0U);
}

// Broken texts fail at the line and token they always failed at; a text that ends
// cleanly after a facet without its "endsolid" now reads whole.
TEST(ParallelStlRead, BrokenTextsFailAsBefore) {
    const std::string text = text_stl(torus(40, 30), Style::plain);
    const auto cut = [&](std::size_t at) { return bytes_of(text.substr(0, at)); };
    std::vector<std::pair<std::string, Bytes>> files;
    files.emplace_back("text cut inside a number", cut(text.size() / 2 + 3));
    std::string broken = text;
    broken.replace(broken.find("vertex", broken.size() / 3), 6, "vertx");
    files.emplace_back("text with a misspelt keyword", bytes_of(broken));
    broken = text;
    broken.replace(broken.find(' ', broken.find("vertex", broken.size() / 2) + 8), 1, "1.2.3 ");
    files.emplace_back("text with a bad number", bytes_of(broken));
    broken = text + "solid again\n";
    files.emplace_back("text ending in an open solid", bytes_of(broken));
    broken = text + "garbage\n";
    files.emplace_back("text followed by garbage", bytes_of(broken));
    broken = text;
    broken.insert(broken.find("facet", broken.size() / 2), "endsolid facet\nfacet\n");
    files.emplace_back("text with facet after endsolid", bytes_of(broken));

    // Without "endsolid": the facets of the whole file.
    const Outcome whole_text = read_reference(bytes_of(text));
    ASSERT_TRUE(whole_text.has_value());
    for (const std::size_t at : {text.rfind("endfacet") + 8, text.rfind("endsolid")}) {
        const Bytes unclosed = cut(at);
        for (int threads : ARENAS) {
            tbb::task_arena arena(threads);
            arena.execute([&] { expect_same(read_new(unclosed), whole_text, "cut at " + std::to_string(at)); });
        }
        for (std::size_t block : {std::size_t{97}, std::size_t{4096}}) {
            expect_same(core_mesh_io::stl::read_text_in_blocks(text.substr(0, at), block), whole_text,
                        "cut at " + std::to_string(at) + " in blocks of " + std::to_string(block));
        }
    }

    for (const auto& [name, bytes] : files) {
        const Outcome want = read_reference(bytes);
        ASSERT_FALSE(want.has_value()) << name;
        for (int threads : ARENAS) {
            tbb::task_arena arena(threads);
            arena.execute([&] {
                expect_same(read_new(bytes), want, name);
                // The block reader over the same text fails as the one-block reader does.
                if (!bytes.empty() && bytes[0] == 's') {
                    const std::string_view t(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    const Outcome whole = core_mesh_io::stl::read_text_in_blocks(t, 0);
                    for (std::size_t block : {std::size_t{97}, std::size_t{4096}}) {
                        expect_same(core_mesh_io::stl::read_text_in_blocks(t, block), whole,
                                    name + " in blocks of " + std::to_string(block));
                    }
                }
            });
        }
    }
}

// A stream error stops the reading where it happens, binary or text.
TEST(ParallelStlRead, AFailingStreamFailsAsBefore) {
    const Bytes binary = binary_stl(torus(30, 20));
    const Bytes text = bytes_of(text_stl(torus(30, 20), Style::plain));
    for (const Bytes* bytes : {&binary, &text}) {
        for (std::size_t limit : {std::size_t{0}, std::size_t{40}, std::size_t{84}, std::size_t{5000},
                                  bytes->size() / 2, bytes->size() - 1}) {
            FailingReader old_reader(*bytes, limit);
            const Outcome want = read_reference(old_reader);
            FailingReader new_reader(*bytes, limit);
            auto got = core_mesh_io::stl::StlLoader().read("m.stl", new_reader, {});
            const Outcome got_outcome =
                got ? Outcome(std::move(got->mesh))
                    : Outcome(std::unexpected(got.error().get<MeshIoError::Malformed>()->reason));
            expect_same(got_outcome, want, "failure after " + std::to_string(limit));
        }
    }
}

// A memory source that counts the bytes it hands out: a text read window by window
// takes each byte once, one read again whole takes the file twice.
class CountingReader final : public ReadSeek {
public:
    explicit CountingReader(const Bytes& data) : inner_(data) {}
    std::expected<std::size_t, core_base::error::IoError> read(std::span<std::uint8_t> buf) override {
        auto n = inner_.read(buf);
        if (n) delivered += *n;
        return n;
    }
    std::expected<std::uint64_t, core_base::error::IoError> seek(std::int64_t offset, Whence whence) override {
        return inner_.seek(offset, whence);
    }
    std::size_t delivered = 0;

private:
    MemoryReader inner_;
};

// Long texts held a window at a time: cuts between and inside statements, in every
// style, give the one-pass reader's facets; the plain files stream through their
// windows, and broken or failing ones give the one-pass reader's error.
TEST(ParallelStlRead, LongTextReadInWindowsGivesTheSameOutcome) {
    const Model m = torus(40, 30);  // 2400 facets
    struct Case {
        std::string name;
        Bytes bytes;
        bool streams;  // read window by window, never again whole
    };
    std::vector<Case> cases;
    for (Style s : {Style::plain, Style::shouting, Style::one_line_facets, Style::crlf, Style::blank_lines}) {
        cases.push_back({"style " + std::to_string(static_cast<int>(s)), bytes_of(text_stl(m, s)), true});
    }
    cases.push_back({"without final line feed", bytes_of(text_stl(m, Style::plain, false)), true});
    Model named = m;
    named.name = "facet normal 1 2 3 facet";
    cases.push_back({"two solids with keyword names",
                     bytes_of(text_stl(named, Style::plain) + text_stl(named, Style::one_line_facets)), false});
    const std::string text = text_stl(m, Style::plain);
    cases.push_back({"cut inside a number", bytes_of(text.substr(0, text.size() / 2 + 3)), false});
    std::string broken = text;
    broken.replace(broken.find("vertex", broken.size() * 3 / 4), 6, "vertx");
    cases.push_back({"misspelt keyword late in the file", bytes_of(broken), false});
    cases.push_back({"followed by garbage", bytes_of(text + "garbage\n"), false});
    cases.push_back({"a statement longer than a window", bytes_of(text.substr(0, text.size() / 2) + std::string(9000, ' ') +
                                                                  text.substr(text.size() / 2)),
                     false});

    for (const Case& c : cases) {
        const Outcome want = read_reference(c.bytes);
        for (int threads : {1, 8}) {
            tbb::task_arena arena(threads);
            arena.execute([&] {
                for (const std::size_t window : {std::size_t{3000}, std::size_t{4096}, std::size_t{10007}}) {
                    for (const std::size_t block : {std::size_t{97}, std::size_t{1000}, std::size_t{1} << 20}) {
                        const std::string what = c.name + ", windows of " + std::to_string(window) + ", blocks of " +
                                                 std::to_string(block);
                        CountingReader reader(c.bytes);
                        expect_same(core_mesh_io::stl::read_in_windows(reader, window, block), want, what);
                        if (c.streams) {
                            EXPECT_LE(reader.delivered, c.bytes.size() + 64) << what;
                        }
                    }
                }
            });
        }
    }
    // A stream that fails part way fails as it always did.
    const Bytes whole = bytes_of(text);
    for (const std::size_t limit : {std::size_t{5000}, text.size() / 2, text.size() - 1}) {
        FailingReader old_reader(whole, limit);
        const Outcome want = read_reference(old_reader);
        FailingReader new_reader(whole, limit);
        expect_same(core_mesh_io::stl::read_in_windows(new_reader, 4096, 500), want,
                    "failure after " + std::to_string(limit));
    }
}

// OBJ stays a one-pass reader; the fixtures read as their indexed models, each
// vertex in order of first use, and an index past the vertex list is refused.
TEST(ParallelObjRead, FixturesReadAsTheirModelsAndBadIndicesFail) {
    for (const Model& m : models()) {
        std::string obj = "# " + m.name + "\n";
        for (const Vec3& v : m.vertices) obj += "v " + number(v.x) + " " + number(v.y) + " " + number(v.z) + "\n";
        for (const Triangle& t : m.faces) {
            obj += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + "\n";
        }
        std::vector<std::int64_t> order(m.vertices.size(), -1);
        std::vector<Vec3> positions;
        std::vector<Triangle> faces;
        for (const Triangle& t : m.faces) {
            Triangle mapped{};
            for (int k = 0; k < 3; ++k) {
                if (order[t[k]] < 0) {
                    order[t[k]] = static_cast<std::int64_t>(positions.size());
                    // As written: a NaN's payload does not survive the text.
                    Vec3 v = m.vertices[t[k]];
                    for (int c = 0; c < 3; ++c) {
                        if (std::isnan(v[c])) v[c] = std::numeric_limits<float>::quiet_NaN();
                    }
                    positions.push_back(v);
                }
                mapped[k] = static_cast<std::uint32_t>(order[t[k]]);
            }
            faces.push_back(mapped);
        }
        for (bool last_line_feed : {true, false}) {
            const std::string text = last_line_feed ? obj : obj.substr(0, obj.size() - 1);
            const Bytes bytes = bytes_of(text);
            MemoryReader reader(bytes);
            auto loaded = core_mesh_io::obj::ObjLoader().read("m.obj", reader, [](std::string_view) {
                return std::optional<std::vector<std::uint8_t>>();
            });
            ASSERT_TRUE(loaded.has_value()) << m.name;
            expect_same(Outcome(std::move(loaded->mesh)), Outcome(Mesh{positions, faces}), m.name + " OBJ");
        }
        const Bytes past = bytes_of(obj + "f 1 2 " + std::to_string(m.vertices.size() + 1) + "\n");
        MemoryReader reader(past);
        auto loaded = core_mesh_io::obj::ObjLoader().read("m.obj", reader, [](std::string_view) {
            return std::optional<std::vector<std::uint8_t>>();
        });
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().get<MeshIoError::Malformed>()->reason, "face vertex index out of bounds");
    }
}

}  // namespace
