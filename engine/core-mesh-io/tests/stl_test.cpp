#include "core_mesh_io/stl.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/stream.hpp"
#include "core_base/testing.hpp"

namespace {

namespace fs = std::filesystem;
using core_base::stream::MemoryReader;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;
using core_geometry::mesh::Vec3;
using core_mesh_io::error::MeshIoError;
using core_mesh_io::loaded::Loaded;
using core_mesh_io::stl::StlLoader;
using Bytes = std::vector<std::uint8_t>;

struct Facet {
    Vec3 normal;
    std::array<Vec3, 3> corners;
};

void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_vec3(Bytes& out, Vec3 v) {
    for (int i = 0; i < 3; ++i) put_u32(out, std::bit_cast<std::uint32_t>(v[i]));
}

// A binary STL: the header padded with blanks to 80 bytes, the count as given (it
// need not match the records), the records, then any trailing bytes.
Bytes binary_stl(std::string_view header, std::uint32_t count, const std::vector<Facet>& facets,
                 std::string_view trailing = {}) {
    Bytes out(header.begin(), header.end());
    out.resize(80, ' ');
    put_u32(out, count);
    for (const Facet& f : facets) {
        put_vec3(out, f.normal);
        for (const Vec3& c : f.corners) put_vec3(out, c);
        out.push_back(0xAB);  // attribute word, ignored
        out.push_back(0xCD);
    }
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::expected<Loaded, MeshIoError> read(const Bytes& bytes, const fs::path& path = "mem.stl") {
    MemoryReader reader(bytes);
    bool asked = false;
    auto got = StlLoader().read(path, reader, [&](std::string_view) {
        asked = true;
        return std::optional<Bytes>();
    });
    EXPECT_FALSE(asked) << "the STL loader never asks for neighbours";
    return got;
}

// The reason of a Malformed STL error, or a note that it is something else.
std::string malformed_reason(const std::expected<Loaded, MeshIoError>& got) {
    if (got) return "<loaded>";
    const auto* m = got.error().get<MeshIoError::Malformed>();
    if (m == nullptr) return "<not Malformed: " + got.error().debug() + ">";
    EXPECT_EQ(m->format, "STL");
    return m->reason;
}

// A source that cannot go to its end and so cannot tell its length: the binary
// reader then reads the facets one at a time.
class NoEndReader final : public core_base::stream::ReadSeek {
public:
    explicit NoEndReader(const Bytes& bytes) : inner_(bytes) {}
    std::expected<std::size_t, core_base::error::IoError> read(std::span<std::uint8_t> buf) override {
        return inner_.read(buf);
    }
    std::expected<std::uint64_t, core_base::error::IoError> seek(std::int64_t offset,
                                                                core_base::stream::Whence whence) override {
        if (whence == core_base::stream::Whence::End) {
            return std::unexpected(core_base::error::IoError(std::make_error_code(std::errc::invalid_seek)));
        }
        return inner_.seek(offset, whence);
    }

private:
    MemoryReader inner_;
};

std::vector<std::uint32_t> bits_of(const std::vector<Vec3>& positions) {
    std::vector<std::uint32_t> out;
    for (const Vec3& p : positions)
        for (int i = 0; i < 3; ++i) out.push_back(std::bit_cast<std::uint32_t>(p[i]));
    return out;
}

const std::vector<Facet> TWO_FACETS = {
    {{0, 0, 1}, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}},
    {{0, 0, -1}, {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}}},
};

const Mesh TWO_FACETS_MESH = {
    {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
    {Triangle{0, 1, 2}, Triangle{3, 4, 5}},
};

TEST(StlBinary, EachFacetGetsThreePositionsOfItsOwn) {
    // The normals contradict the corner order and are garbage: they must not matter.
    std::vector<Facet> facets = TWO_FACETS;
    facets[0].normal = {std::numeric_limits<float>::quiet_NaN(), 7, -3};
    facets[1].normal = {0, 0, 0};
    auto got = read(binary_stl("binary", 2, facets));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh, TWO_FACETS_MESH);
    EXPECT_TRUE(got->textures.empty());
    EXPECT_FALSE(got->mapping.has_value());
}

TEST(StlBinary, CoordinatesAreCopiedBitForBit) {
    const Facet odd = {{}, {{{-0.0F, 0.1F, 1e-45F},
                             {std::nextafter(50000.0F, 0.0F), -49999.99F, 1.17549435e-38F},
                             {std::bit_cast<float>(0x80000001U), 12345.678F, -2.5e-10F}}}};
    auto got = read(binary_stl("", 1, {odd}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(bits_of(got->mesh.positions), bits_of({odd.corners[0], odd.corners[1], odd.corners[2]}));
}

TEST(StlBinary, CountDecidesHowManyRecordsAreRead) {
    // Count 0: an empty mesh, whatever follows.
    auto empty = read(binary_stl("", 0, {}, "junk after the counted records"));
    ASSERT_TRUE(empty.has_value()) << empty.error().message();
    EXPECT_EQ(empty->mesh, Mesh{});

    // Records past the count are never read.
    auto first_only = read(binary_stl("", 1, TWO_FACETS, "and more"));
    ASSERT_TRUE(first_only.has_value()) << first_only.error().message();
    EXPECT_EQ(first_only->mesh.positions.size(), 3U);
    EXPECT_EQ(first_only->mesh.triangles, (std::vector<Triangle>{Triangle{0, 1, 2}}));
}

// A file too short for its count says what it promises and what it holds, in the form
// its bytes show.
TEST(StlBinary, TooFewBytesSaysWhatIsMissing) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string reason;
    };
    Bytes one_byte_short = binary_stl("", 2, TWO_FACETS);
    one_byte_short.pop_back();
    std::vector<Facet> many(37, TWO_FACETS[0]);
    const Case cases[] = {
        {"empty", {}, "the file is empty"},
        {"text that is not an STL", bytes_of("hello\n"),
         R"(it reads as text STL but line 1 has "hello" where "solid" was expected)"},
        {"83 bytes", Bytes(83, 0), "it holds 83 bytes, fewer than the 84 of a binary STL's header and triangle count"},
        {"count promises more records", binary_stl("", 3, TWO_FACETS),
         "it is a binary STL whose header promises 3 triangles but holds 2"},
        {"last record one byte short", one_byte_short,
         "it is a binary STL whose header promises 2 triangles but holds 1"},
        {"thousands", binary_stl("", 1204, many), "it is a binary STL whose header promises 1,204 triangles but holds 37"},
        {"huge count", binary_stl("", 0xFFFFFFFFU, TWO_FACETS),
         "it is a binary STL whose header promises 4,294,967,295 triangles but holds 2"},
        {"one promised, none held", binary_stl("", 1, {}),
         "it is a binary STL whose header promises 1 triangle but holds 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(malformed_reason(read(c.bytes)), c.reason);
    }
}

TEST(StlBinary, MalformedErrorNamesThePath) {
    auto got = read(binary_stl("", 3, TWO_FACETS), "parts/bracket.stl");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(),
              "parts/bracket.stl is not valid STL: it is a binary STL whose header promises 3 triangles but holds 2");
    EXPECT_EQ(got.error().get<MeshIoError::Malformed>()->path, fs::path("parts/bracket.stl"));
}

TEST(StlText, ReadsFacetsInFileOrder) {
    const std::string cube_part =
        "solid cube\n"
        "  facet normal 0 0 1\n"
        "    outer loop\n"
        "      vertex 0 0 0\n"
        "      vertex 1 0 0\n"
        "      vertex 0 1 0\n"
        "    endloop\n"
        "  endfacet\n"
        "  facet normal 0 0 -1\n"
        "    outer loop\n"
        "      vertex 0 0 0\n"
        "      vertex 0 1 0\n"
        "      vertex 1 0 0\n"
        "    endloop\n"
        "  endfacet\n"
        "endsolid cube\n";
    auto got = read(bytes_of(cube_part));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh, TWO_FACETS_MESH);
    EXPECT_TRUE(got->textures.empty());
    EXPECT_FALSE(got->mapping.has_value());
}

TEST(StlText, ToleratesLayoutCaseNumberFormsAndSeveralSolids) {
    const std::string messy =
        "solid  name with blanks\r\n"
        "\r\n"
        "FACET NORMAL -0 +0 1e0\r\n"
        "OUTER LOOP\r\n"
        "\tVERTEX +1.5 -.25 2E+1\r\n"
        "vertex 1.5e-1 0.1 -0\r\n"
        "vertex  3   4\t5\r\n"
        "ENDLOOP ENDFACET\r\n"
        "endsolid name with blanks\r\n"
        "solid second\n"
        "facet normal 0 0 0 outer loop vertex 7 8 9 vertex 10 11 12 vertex 13 14 15 endloop endfacet\n"
        "endsolid\n"
        "\n";
    auto got = read(bytes_of(messy));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const std::vector<Vec3> expected = {{1.5F, -0.25F, 20.0F}, {0.15F, 0.1F, -0.0F}, {3, 4, 5},
                                        {7, 8, 9},         {10, 11, 12},      {13, 14, 15}};
    EXPECT_EQ(bits_of(got->mesh.positions), bits_of(expected));
    EXPECT_EQ(got->mesh.triangles, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
}

TEST(StlText, FirstTokenOutsideTheGrammarFailsTheWholeFile) {
    const std::string head = "solid t\nfacet normal 0 0 1\nouter loop\n";
    const std::string good_loop = head + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    struct Case {
        std::string text;
        std::string reason;  // after "it reads as text STL but "
    };
    const Case cases[] = {
        {head + "vertx 0 0 0\n", R"(line 4 has "vertx" where "vertex" was expected)"},
        {head + "vertex 0 1.2.3 0\n", R"(line 4 has "1.2.3" where a number was expected)"},
        {head + "vertex 0 ++1 0\n", R"(line 4 has "++1" where a number was expected)"},
        {head + "vertex 0 0x10 0\n", R"(line 4 has "0x10" where a number was expected)"},
        {head + "vertex 0 0 0\nvertex 1 0 0\nendloop\n", R"(line 6 has "endloop" where "vertex" was expected)"},
        {good_loop + "facet normal 0 0 1 outer loop vertex 1 2\n",
         R"(the text ends after line 9 where a number was expected)"},
        {head + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n",
         R"(the text ends after line 7 where "endfacet" was expected)"},
        {good_loop + "endsolid t\ngarbage\n", R"(line 10 has "garbage" where "solid" was expected)"},
        // A solid that holds no facet is not complete without its "endsolid".
        {good_loop + "endsolid t\nsolid u\n", R"(the text ends after line 10 where "facet" or "endsolid" was expected)"},
        {"solid t\n", R"(the text ends after line 1 where "facet" or "endsolid" was expected)"},
        {"solid t\n" + std::string(100, 'x') + "\n",
         "line 2 has \"" + std::string(40, 'x') + "...\" where \"facet\" or \"endsolid\" was expected"},
        // The first line decides nothing more: a first word that is not "solid".
        {"solidworks part\n" + good_loop.substr(8), R"(line 1 has "solidworks" where "solid" was expected)"},
        {"facet normal 0 0 1\n", R"(line 1 has "facet" where "solid" was expected)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(malformed_reason(read(bytes_of(c.text))), "it reads as text STL but " + c.reason);
    }
}

// The messages a user meets, path first, as the loader gives them.
TEST(StlText, MessagesSayWhichFormFailedAndWhere) {
    std::string text = "solid part\n";
    text += "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    text += "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nverteks 1 0 0\n";
    auto got = read(bytes_of(text), "parts/arm.stl");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(),
              R"(parts/arm.stl is not valid STL: it reads as text STL but line 12 has "verteks" where "vertex" was expected)");
}

// The first line decides the form: the word "solid" in any letter case, alone or
// followed by a blank, a tab or a carriage return, is text; the facets then read in
// the same grammar, with or without the last "endsolid".
TEST(StlText, FormDecisionAndTheFormsOtherProgramsWrite) {
    const std::string first = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    const std::string second = "facet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 0 1 0\nvertex 1 0 0\nendloop\nendfacet\n";
    const std::string facets = first + second;
    std::string shouted = facets;
    for (char& c : shouted) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string crlf;
    for (char c : facets) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"bare solid", "solid\n" + facets + "endsolid\n"},
        {"bare solid without endsolid", "solid\n" + facets},
        {"capitals", "SOLID PART\n" + shouted + "ENDSOLID PART\n"},
        {"capitals, bare, no endsolid", "SOLID\n" + shouted},
        {"mixed case", "Solid x\n" + facets + "EndSolid x\n"},
        {"tab after solid", "solid\tname\n" + facets + "endsolid\tname\n"},
        {"CR LF, bare", "solid\r\n" + crlf + "endsolid\r\n"},
        {"CR LF without endsolid", "solid x\r\n" + crlf},
        {"no endsolid, no final line feed", "solid x\n" + facets.substr(0, facets.size() - 1)},
        {"no endsolid, blank lines after", "solid x\n" + facets + "\n \t\r\n\n"},
        {"two solids, the last unclosed", "solid a\n" + first + "endsolid a\nsolid b\n" + second},
        {"blank lines and tabs everywhere", "solid x\n\n\t" + facets + "\n\tendsolid x\n"},
        // Not the decision's text, but a binary reading that fails and a head that is
        // text: read as text.
        {"blank line before solid", "\nsolid x\n" + facets + "endsolid x\n"},
        {"leading blanks", "   solid x\n" + facets},
        // The name in a code page that is not UTF-8 (Latin-1 "Würfel").
        {"name in Latin-1", "solid W\xFCrfel\n" + facets + "endsolid W\xFCrfel\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read(bytes_of(c.text));
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(got->mesh, TWO_FACETS_MESH);
    }

    // A header that starts with "solid" but whose bytes are a binary file of the size
    // its count gives stays binary.
    for (const char* header : {"solid\n", "SOLID\r\n", "solid", "solid\t", "Solid name\n"}) {
        SCOPED_TRACE(header);
        auto got = read(binary_stl(header, 2, TWO_FACETS));
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(got->mesh, TWO_FACETS_MESH);
    }
}

// Normals may be anything (some exporters write "nan" for degenerate facets); a
// corner must be a finite number, and the error names its line.
TEST(StlText, CornersMustBeFinite) {
    const std::string head = "solid t\nfacet normal nan -nan inf\nouter loop\nvertex 0 0 0\n";
    const auto loop = [&](const std::string& second) {
        return head + "vertex " + second + "\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n";
    };
    auto fine = read(bytes_of(loop("1 0 0")));
    ASSERT_TRUE(fine.has_value()) << fine.error().message();
    for (const char* bad : {"nan", "-nan", "inf", "-infinity", "1e39", "-3.5e38"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(malformed_reason(read(bytes_of(loop(std::string("0 ") + bad + " 0")))),
                  std::string(R"(it reads as text STL but line 5 has the coordinate ")") + bad +
                      R"(", which is not a finite 32-bit number)");
    }
}

// Binary corners that are not finite are refused with their facet, and models larger
// than 100 m with their size.
TEST(StlBinary, CornersMustBeFiniteAndTheModelAtMost100Metres) {
    const float nan = std::bit_cast<float>(0x7FC01234U);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        Vec3 corner;  // the second corner of the second facet
        std::string reason;
    };
    const Case cases[] = {
        {"nan", {nan, 0, 0}, "facet 2 has a corner that is not a finite number: (nan, 0, 0)"},
        {"infinity", {0, -inf, 0}, "facet 2 has a corner that is not a finite number: (0, -inf, 0)"},
        {"1e30", {1e30F, 0, 0}, "the model measures 1e+30 x 1 x 0 mm, more than the 100 m a model may span"},
        {"100 m and a bit", {0, 0, 100000.01F}, "the model measures 1 x 1 x 100000.01 mm, more than the 100 m a model may span"},
        {"the largest floats", {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 0},
         "the model measures 3.4028235e+38 x 3.4028235e+38 x 0 mm, more than the 100 m a model may span"},
        {"exactly 100 m", {-50000, 50000, 0}, ""},
        {"100 m along one axis, two sides", {100000, 1, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Facet> facets = TWO_FACETS;
        facets[1].corners[1] = c.corner;
        const Bytes bytes = binary_stl("", 2, facets);
        auto got = read(bytes);
        // The same from a source that cannot tell its length.
        NoEndReader no_end(bytes);
        auto one_by_one = StlLoader().read("mem.stl", no_end, [](std::string_view) { return std::nullopt; });
        if (c.reason.empty()) {
            EXPECT_TRUE(got.has_value()) << got.error().message();
            EXPECT_TRUE(one_by_one.has_value()) << one_by_one.error().message();
        } else {
            EXPECT_EQ(malformed_reason(got), c.reason);
            EXPECT_EQ(malformed_reason(one_by_one), c.reason);
        }
    }
}

// The binary reader measures the corners as it decodes them, chunk by chunk and in
// parallel: the first bad vertex and the size come out the same in every arena.
TEST(StlBinary, TheMeasureTakenWhileDecodingIsTheSharedChecks) {
    std::vector<Facet> facets(70000, TWO_FACETS[0]);
    for (std::size_t i = 0; i < facets.size(); ++i) facets[i].corners[2].z = static_cast<float>(i % 1000);
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, Vec3>> corners;  // facet, its second corner
        std::string reason;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"clean", {}, ""},
        {"bad in two chunks", {{69000, {0, nan, 0}}, {66000, {0, 0, -std::numeric_limits<float>::infinity()}}},
         "facet 66001 has a corner that is not a finite number: (0, 0, -inf)"},
        {"large in the second chunk", {{65999, {2e5F, 0, 0}}},
         "the model measures 2e+05 x 1 x 999 mm, more than the 100 m a model may span"},
    };
    for (const Case& c : cases) {
        std::vector<Facet> f = facets;
        for (const auto& [i, corner] : c.corners) f[i].corners[1] = corner;
        const Bytes bytes = binary_stl("", static_cast<std::uint32_t>(f.size()), f);
        for (int threads : {1, 4, 8}) {
            SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(threads));
            tbb::task_arena arena(threads);
            const auto got = arena.execute([&] { return read(bytes); });
            if (c.reason.empty()) {
                ASSERT_TRUE(got.has_value()) << got.error().message();
                EXPECT_EQ(got->mesh.triangles.size(), f.size());
            } else {
                EXPECT_EQ(malformed_reason(got), c.reason);
            }
        }
    }
}

TEST(StlText, BinaryFileWithASolidHeader) {
    // The header ends in a line feed, so the first line is valid UTF-8 starting with
    // "solid ": the file is first tried as text.
    std::string header = "solid part exported by a CAD program";
    header.resize(79, ' ');
    header += '\n';

    auto whole = read(binary_stl(header, 2, TWO_FACETS, "trailing"));
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    EXPECT_EQ(whole->mesh, TWO_FACETS_MESH);

    auto empty = read(binary_stl(header, 0, {}));
    ASSERT_TRUE(empty.has_value()) << empty.error().message();
    EXPECT_EQ(empty->mesh, Mesh{});

    // Too short for its count: its bytes are not text, so the binary shortfall is
    // reported, not the text reading's complaint about them.
    EXPECT_EQ(malformed_reason(read(binary_stl(header, 3, TWO_FACETS))),
              "it is a binary STL whose header promises 3 triangles but holds 2");

    // A header whose first line is not text at all is binary too.
    auto invalid_utf8 = read(binary_stl("solid \xFF\xFE", 2, TWO_FACETS));
    ASSERT_TRUE(invalid_utf8.has_value()) << invalid_utf8.error().message();
    EXPECT_EQ(invalid_utf8->mesh, TWO_FACETS_MESH);
    EXPECT_EQ(malformed_reason(read(binary_stl("solid \xFF\xFE", 3, TWO_FACETS))),
              "it is a binary STL whose header promises 3 triangles but holds 2");
}

TEST(Stl, SharedCornersStaySeparatePositions) {
    const std::vector<Facet> fan = {
        {{}, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}},
        {{}, {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}}},
    };
    auto got = read(binary_stl("", 2, fan));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->mesh.positions.size(), 6U);
    EXPECT_EQ(got->mesh.positions[0], got->mesh.positions[3]);
    EXPECT_EQ(got->mesh.positions[2], got->mesh.positions[4]);
    EXPECT_EQ(got->mesh.triangles, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
}

// Many facets with awkward coordinates, written as text with the shortest round-trip
// numbers and as binary: both forms load to the same bits, through files larger than
// the read buffer.
TEST(Stl, TextAndBinaryOfTheSameFacetsAgreeThroughLoad) {
    std::vector<Facet> facets;
    for (int i = 0; i < 700; ++i) {
        const float f = static_cast<float>(i);
        facets.push_back({{0, 0, 1},
                          {{{f * 0.1F, -f / 3.0F, std::ldexp(1.0F + f, -i % 60)},
                            {f * 1e-7F, 3e4F / (f + 1.0F), -f * 7.3F},
                            {std::nextafter(f, 1e9F), 0.3F * f, -0.0F}}}});
    }
    auto num = [](float v) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, r.ptr);
    };
    std::string text = "solid many\n";
    for (const Facet& f : facets) {
        text += " facet normal 0 0 1\n  outer loop\n";
        for (const Vec3& c : f.corners) text += "   vertex " + num(c.x) + " " + num(c.y) + " " + num(c.z) + "\n";
        text += "  endloop\n endfacet\n";
    }
    text += "endsolid many\n";
    ASSERT_GT(text.size(), 3U * 8192U);

    core_base::testing::TempDir tmp;
    const Bytes binary = binary_stl("", static_cast<std::uint32_t>(facets.size()), facets);
    std::ofstream(tmp / "many.stl", std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    std::ofstream(tmp / "many-bin.stl", std::ios::binary)
        .write(reinterpret_cast<const char*>(binary.data()), static_cast<std::streamsize>(binary.size()));

    auto from_text = StlLoader().load(tmp / "many.stl");
    auto from_binary = StlLoader().load(tmp / "many-bin.stl");
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
    ASSERT_TRUE(from_binary.has_value()) << from_binary.error().message();
    ASSERT_EQ(from_text->mesh.triangles.size(), facets.size());
    EXPECT_EQ(from_text->mesh.triangles, from_binary->mesh.triangles);
    EXPECT_EQ(bits_of(from_text->mesh.positions), bits_of(from_binary->mesh.positions));
    EXPECT_EQ(from_text->mesh.triangles.back(), (Triangle{2097, 2098, 2099}));
}

TEST(Stl, LogsOneDebugEventPerLoadedModel) {
    auto sink = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(sink, core_base::log::Filter::level(core_base::log::Level::debug));

    auto loaded = read(binary_stl("", 2, TWO_FACETS), "a.stl");
    auto failed = read(binary_stl("", 3, TWO_FACETS), "b.stl");
    auto unclosed = read(bytes_of("solid\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet\n"),
                         "c.stl");
    const auto records = sink->records();

    // Back to the programs' own sink before any assertion can end the test.
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_TRUE(loaded.has_value());
    ASSERT_FALSE(failed.has_value());
    ASSERT_TRUE(unclosed.has_value());
    ASSERT_EQ(records.size(), 3U);
    for (const auto& r : records) {
        EXPECT_EQ(r.target, "core_mesh_io::stl");
        EXPECT_EQ(r.level, core_base::log::Level::debug);
    }
    EXPECT_EQ(records[0].message, R"(loaded STL path="a.stl" faces=2)");
    // A text without its last "endsolid" loads, and says so at debug level.
    EXPECT_EQ(records[1].message, R"(text STL ends after its last facet without endsolid path="c.stl")");
    EXPECT_EQ(records[2].message, R"(loaded STL path="c.stl" faces=1)");
}

}  // namespace
