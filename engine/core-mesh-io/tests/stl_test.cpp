#include "core_mesh_io/stl.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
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
    const float nan_with_payload = std::bit_cast<float>(0x7FC01234U);
    const Facet odd = {{}, {{{-0.0F, 0.1F, 1e-45F},
                             {std::numeric_limits<float>::max(), -std::numeric_limits<float>::infinity(), 1.17549435e-38F},
                             {nan_with_payload, 123456.789F, -2.5e-10F}}}};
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

TEST(StlBinary, TooFewBytesIsMalformed) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes one_byte_short = binary_stl("", 2, TWO_FACETS);
    one_byte_short.pop_back();
    const Case cases[] = {
        {"empty", {}},
        {"text that is not an STL", bytes_of("hello\n")},
        {"83 bytes", Bytes(83, 0)},
        {"count promises more records", binary_stl("", 3, TWO_FACETS)},
        {"last record one byte short", one_byte_short},
        {"huge count", binary_stl("", 0xFFFFFFFFU, TWO_FACETS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(malformed_reason(read(c.bytes)), "unexpected end of data");
    }
}

TEST(StlBinary, MalformedErrorNamesThePath) {
    auto got = read(binary_stl("", 3, TWO_FACETS), "parts/bracket.stl");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "parts/bracket.stl is not valid STL: unexpected end of data");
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
        std::string reason;
    };
    const Case cases[] = {
        {head + "vertx 0 0 0\n", R"(line 4: expected "vertex", found "vertx")"},
        {head + "vertex 0 1.2.3 0\n", R"(line 4: invalid number "1.2.3")"},
        {head + "vertex 0 ++1 0\n", R"(line 4: invalid number "++1")"},
        {head + "vertex 0 0x10 0\n", R"(line 4: invalid number "0x10")"},
        {head + "vertex 0 0 0\nvertex 1 0 0\nendloop\n", R"(line 6: expected "vertex", found "endloop")"},
        {good_loop + "facet normal 0 0 1 outer loop vertex 1 2\n",
         R"(unexpected end of data after line 9, expected a number)"},
        {good_loop, R"(unexpected end of data after line 8, expected "facet" or "endsolid")"},
        {good_loop + "endsolid t\ngarbage\n", R"(line 10: expected "solid", found "garbage")"},
        {good_loop + "endsolid t\nsolid u\n", R"(unexpected end of data after line 10, expected "facet" or "endsolid")"},
        {"solid t\n" + std::string(100, 'x') + "\n",
         "line 2: expected \"facet\" or \"endsolid\", found \"" + std::string(40, 'x') + "...\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(malformed_reason(read(bytes_of(c.text))), c.reason);
    }
}

TEST(StlText, SolidWithoutABlankIsReadAsBinary) {
    // A text file whose first line is just "solid": taken for binary, and too short.
    const std::string text = "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                             "vertex 0 1 0\nendloop\nendfacet\nendsolid\n";
    EXPECT_EQ(malformed_reason(read(bytes_of(text))), "unexpected end of data");

    // The same start in a header whose bytes do form a binary file.
    auto got = read(binary_stl("solid\n", 2, TWO_FACETS));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh, TWO_FACETS_MESH);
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

    // Too short for its count: the text reading's complaint is reported.
    EXPECT_EQ(malformed_reason(read(binary_stl(header, 3, TWO_FACETS))).substr(0, 7), "line 2:");

    // A first line that is not valid UTF-8 is binary without a text attempt.
    auto invalid_utf8 = read(binary_stl("solid \xFF\xFE", 2, TWO_FACETS));
    ASSERT_TRUE(invalid_utf8.has_value()) << invalid_utf8.error().message();
    EXPECT_EQ(invalid_utf8->mesh, TWO_FACETS_MESH);
    EXPECT_EQ(malformed_reason(read(binary_stl("solid \xFF\xFE", 3, TWO_FACETS))), "unexpected end of data");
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
                            {f * 1e-7F, 1e30F / (f + 1.0F), -f * 7.3F},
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
    const auto records = sink->records();

    // Back to the programs' own sink before any assertion can end the test.
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_TRUE(loaded.has_value());
    ASSERT_FALSE(failed.has_value());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, "core_mesh_io::stl");
    EXPECT_EQ(records[0].level, core_base::log::Level::debug);
    EXPECT_EQ(records[0].message, R"(loaded STL path="a.stl" faces=2)");
}

}  // namespace
