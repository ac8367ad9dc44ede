/*
 * Builds small 3MF packages in memory, loads them through ThreeMfLoader and checks the mesh, UV
 * mapping, textures, log records or exact error text that come back. String helpers compose model
 * XML, `package` and `zip_of` turn it into a real ZIP archive, and `read` hands the bytes to the
 * loader. `raw_zip` assembles archives byte by byte where headers have to disagree with their
 * data, which a ZIP library would not write. Tests of memory limits call `read_with_budget`
 * directly, so that a few kilobytes are enough to reach a limit.
 */
#include "core_mesh_io/three_mf.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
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
using core_geometry::uv::Mapping;
using core_mesh_io::error::MeshIoError;
using core_mesh_io::loaded::Loaded;
using core_mesh_io::loaded::Texture;
using core_mesh_io::three_mf::ThreeMfLoader;
using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<Loaded, MeshIoError>;

// ---------------------------------------------------------------------------
// Package fixtures

struct Part {
    // The name is the ZIP entry name and so has no leading slash, unlike the part paths inside the
    // XML.
    std::string name;
    std::string content;
};

// The Default entry for the extension "model" makes any part named *.model a model part, so a test
// can add 3D/sub.model without declaring it.
constexpr const char* CONTENT_TYPES = R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
 <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
 <Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>
 <Default Extension="png" ContentType="image/png"/>
</Types>)";

// The Target has to agree with the entry name that `package` gives the root model. The leading
// slash makes it absolute within the package.
constexpr const char* RELS = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
 <Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
</Relationships>)";

// A model document; `model_attrs` go on the model element (the unit, say).
std::string model_doc(const std::string& resources, const std::string& build, const std::string& model_attrs = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<model )" + model_attrs +
           R"( xml:lang="en-US" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" xmlns:m="http://schemas.microsoft.com/3dmanufacturing/material/2015/02" xmlns:p="http://schemas.microsoft.com/3dmanufacturing/production/2015/06" xmlns:bo="http://schemas.3mf.io/3dmanufacturing/booleanoperations/2023/07" xmlns:d="http://schemas.3mf.io/3dmanufacturing/displacement/2023/10">
<metadata name="Title">fixture</metadata>
<resources>
)" + resources + "</resources>\n<build>\n" +
           build + "</build>\n</model>\n";
}

// The unit cube [0, 1]^3, its faces pointing outward.
constexpr std::array<std::array<int, 3>, 8> CUBE_VERTICES = {
    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};
// Corners run counter-clockwise seen from outside. For {0, 2, 1} the points are (0,0,0), (1,1,0)
// and (1,0,0), and the cross product of the two edges from the first is (0, 0, -1), which points
// down and out of the bottom face.
constexpr std::array<std::array<std::uint32_t, 3>, 12> CUBE_TRIANGLES = {{{0, 2, 1},
                                                                          {0, 3, 2},
                                                                          {4, 5, 6},
                                                                          {4, 6, 7},
                                                                          {0, 1, 5},
                                                                          {0, 5, 4},
                                                                          {2, 3, 7},
                                                                          {2, 7, 6},
                                                                          {1, 2, 6},
                                                                          {1, 6, 5},
                                                                          {3, 0, 4},
                                                                          {3, 4, 7}}};

// The triangles carry no pid or p1..p3, so a cube placed next to textured objects contributes only
// unmapped faces.
std::string cube_mesh() {
    std::string out = "<mesh><vertices>\n";
    for (const auto& v : CUBE_VERTICES) {
        out += "<vertex x=\"" + std::to_string(v[0]) + "\" y=\"" + std::to_string(v[1]) + "\" z=\"" +
               std::to_string(v[2]) + "\"/>\n";
    }
    out += "</vertices><triangles>\n";
    for (const auto& t : CUBE_TRIANGLES) {
        out += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
               std::to_string(t[2]) + "\"/>\n";
    }
    return out + "</triangles></mesh>\n";
}

// `inner` is the shape's markup: a mesh, a components list or one of the extension shapes. It may
// be empty, which gives an object without geometry. `attrs` takes object-level attributes such as
// pid and pindex.
std::string object(std::uint32_t id, const std::string& inner, const std::string& attrs = "") {
    return "<object id=\"" + std::to_string(id) + "\" type=\"model\" " + attrs + ">" + inner + "</object>\n";
}

std::string components(const std::string& inner) { return "<components>" + inner + "</components>"; }

// `attrs` carries the optional transform and p:path. Without a path, the id is looked up in the
// part that holds the component.
std::string component(std::uint32_t id, const std::string& attrs = "") {
    return "<component objectid=\"" + std::to_string(id) + "\" " + attrs + "/>";
}

// An item is what places an object: objects that no item reaches, directly or through components,
// add nothing to the mesh.
std::string item(std::uint32_t id, const std::string& attrs = "") {
    return "<item objectid=\"" + std::to_string(id) + "\" " + attrs + "/>\n";
}

// A ZIP archive of the parts, deflated, written by libzip.
Bytes zip_of(const std::vector<Part>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The archive takes over one reference to the source and drops it on closing. This extra
    // reference keeps the buffer alive so that the finished bytes can be read back below;
    // `zip_source_free` releases it at the end.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const Part& p : parts) {
        // The final 0 tells libzip not to free the data, which still belongs to `parts`. The
        // content is only read when the archive is closed, so `parts` has to outlive `zip_close`.
        zip_source_t* s = zip_source_buffer(archive, p.content.data(), p.content.size(), 0);
        EXPECT_GE(zip_file_add(archive, p.name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << p.name;
    }
    // Closing is the step that compresses the entries and writes the archive into the buffer, so
    // reading the buffer has to come after it.
    EXPECT_EQ(zip_close(archive), 0);
    EXPECT_EQ(zip_source_open(buffer), 0);
    // Seeking to the end and asking for the position gives the archive's size, and the second seek
    // goes back to the start for the read.
    zip_source_seek(buffer, 0, SEEK_END);
    Bytes out(static_cast<std::size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    EXPECT_EQ(zip_source_read(buffer, out.data(), out.size()), static_cast<zip_int64_t>(out.size()));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// A package with the root model and any further parts.
Bytes package(const std::string& root_model, std::vector<Part> more = {}) {
    // The three parts a loadable package needs here. Further parts are appended after them, so a
    // test can add images or sub models but not replace the root model this way.
    std::vector<Part> parts = {{"[Content_Types].xml", CONTENT_TYPES}, {"_rels/.rels", RELS},
                               {"3D/3dmodel.model", root_model}};
    parts.insert(parts.end(), more.begin(), more.end());
    return zip_of(parts);
}

// The callback stands for looking up files beside the model. It records that it was called and
// finds nothing, so a loader that began to ask for neighbours would fail in any test that goes
// through this helper.
Result read(const Bytes& bytes, const fs::path& path = "mem.3mf") {
    MemoryReader reader(bytes);
    bool asked = false;
    auto got = ThreeMfLoader().read(path, reader, [&](std::string_view) {
        asked = true;
        return std::optional<Bytes>();
    });
    EXPECT_FALSE(asked) << "the 3MF loader never asks for neighbours";
    return got;
}

// The reason of a Malformed 3MF error, or a note that it is something else.
std::string malformed_reason(const Result& got) {
    // Unexpected outcomes become bracketed text instead of a failed assertion here, so the
    // caller's EXPECT_EQ prints what really happened beside the reason it wanted.
    if (got) return "<loaded>";
    const auto* m = got.error().get<MeshIoError::Malformed>();
    if (m == nullptr) return "<not Malformed: " + got.error().debug() + ">";
    EXPECT_EQ(m->format, "3MF");
    return m->reason;
}

// Six times the enclosed signed volume: positive when the faces point outward.
float volume6(const Mesh& mesh) {
    float sum = 0.0F;
    for (const Triangle& t : mesh.triangles) {
        const Vec3 a = mesh.positions[t[0]];
        const Vec3 b = mesh.positions[t[1]];
        const Vec3 c = mesh.positions[t[2]];
        sum += a.x * (b.y * c.z - b.z * c.y) + a.y * (b.z * c.x - b.x * c.z) + a.z * (b.x * c.y - b.y * c.x);
    }
    return sum;
}

// ---------------------------------------------------------------------------
// Hand-made archives, for entries whose headers lie about their sizes.

std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char ch : data) {
        crc ^= static_cast<std::uint8_t>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

// One archive entry with its header fields given separately from its data, so `declared` may
// differ from the size the data really inflates to.
struct RawEntry {
    std::string name;
    std::uint16_t method;  // 0 stored, 8 deflated
    std::string data;      // as stored in the archive
    std::uint32_t crc;
    std::uint32_t declared;  // the uncompressed size the headers claim
};

// An honest entry: stored without compression, with matching checksum and size.
RawEntry stored(const std::string& name, const std::string& content) {
    return {name, 0, content, crc32(content), static_cast<std::uint32_t>(content.size())};
}

// Deflate data of stored blocks only: it inflates to exactly `content`, whatever
// size the headers claim.
RawEntry deflated(const std::string& name, const std::string& content, std::uint32_t declared) {
    // Each block is a header byte (1 for the last block, 0 otherwise), the length in two bytes,
    // its complement in two bytes and then the raw bytes. 100000 bytes become one block of 65535
    // and a last one of 34465.
    std::string data;
    std::size_t at = 0;
    // The loop body runs at least once, because even empty content needs a final block to be a
    // complete deflate stream.
    do {
        // A stored block keeps its length in 16 bits, so 65535 bytes is the most one block can
        // hold.
        const std::size_t n = std::min<std::size_t>(content.size() - at, 65535);
        const bool last = at + n == content.size();
        data.push_back(last ? '\x01' : '\x00');
        data.push_back(static_cast<char>(n & 0xFF));
        data.push_back(static_cast<char>(n >> 8));
        data.push_back(static_cast<char>(~n & 0xFF));
        data.push_back(static_cast<char>((~n >> 8) & 0xFF));
        data.append(content, at, n);
        at += n;
    } while (at < content.size());
    // The checksum is that of the real content, so the declared size is the only field that can be
    // wrong.
    return {name, 8, data, crc32(content), declared};
}

// ZIP fields are little-endian: the low byte goes first. Bits above the sixteenth are dropped.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Local headers and data go straight into `out`, while the central directory grows alongside and
// is appended once the last entry is written. The order of the writes is the file format itself,
// so no call here can be moved.
Bytes raw_zip(const std::vector<RawEntry>& entries) {
    std::string out;
    std::string directory;
    for (const RawEntry& e : entries) {
        // Taken before the entry's local header is written, because the directory has to point at
        // the start of that header.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // The run of fields that the local header and the directory record share in the same
        // order. Writing both from one place means a false size is repeated in both, so the two
        // headers never contradict each other.
        auto common = [&](std::string& s) {
            put16(s, 20);  // version needed
            put16(s, 0);   // flags
            put16(s, e.method);
            put16(s, 0);     // time
            put16(s, 0x21);  // date: 1980-01-01
            put32(s, e.crc);
            // The compressed size is the true one, so a reader finds the end of the data
            // correctly; only the uncompressed size below comes from the test.
            put32(s, static_cast<std::uint32_t>(e.data.size()));
            put32(s, e.declared);
            put16(s, static_cast<std::uint32_t>(e.name.size()));
            put16(s, 0);  // extra field length
        };
        put32(out, 0x04034b50);
        common(out);
        out += e.name;
        out += e.data;

        put32(directory, 0x02014b50);
        put16(directory, 20);  // version made by
        common(directory);
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    // The end record comes last. The entry count is written twice, once for this disk and once for
    // the whole archive, which are the same for a single-file archive.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return Bytes(out.begin(), out.end());
}

const std::string ONE_CUBE = model_doc(object(1, cube_mesh()), item(1));

// ---------------------------------------------------------------------------
// Units, placement and the build

TEST(ThreeMf, UnitsScaleToMillimetresAndTranslationsWithThem) {
    struct Case {
        const char* attr;
        float s;
    };
    // The first case has no unit attribute and expects the same scale as millimetres, the default.
    const Case cases[] = {{"", 1.0F},
                          {R"(unit="micron")", 0.001F},
                          {R"(unit="millimeter")", 1.0F},
                          {R"(unit="centimeter")", 10.0F},
                          {R"(unit="inch")", 25.4F},
                          {R"(unit="foot")", 304.8F},
                          {R"(unit="meter")", 1000.0F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        auto plain = read(package(model_doc(object(1, cube_mesh()), item(1), c.attr)));
        ASSERT_TRUE(plain.has_value()) << plain.error().message();
        ASSERT_EQ(plain->mesh.positions.size(), 8U);
        for (std::size_t i = 0; i < 8; ++i) {
            const auto& v = CUBE_VERTICES[i];
            // Exact comparison is intended: cube coordinates are 0 or 1, so each expected value is
            // either zero or the scale factor itself.
            EXPECT_EQ(plain->mesh.positions[i], (Vec3{v[0] * c.s, v[1] * c.s, v[2] * c.s})) << i;
        }
        EXPECT_EQ(plain->mesh.triangles.size(), 12U);

        // m30 = 10 moves the object 10 units along x.
        auto moved = read(package(
            model_doc(object(1, cube_mesh()), item(1, R"(transform="1 0 0 0 1 0 0 0 1 10 0 0")"), c.attr)));
        ASSERT_TRUE(moved.has_value()) << moved.error().message();
        // The translation is in the model's unit, not in millimetres. In inches, corner 0 has to
        // land at 10 x 25.4 = 254 mm; scaling only the vertices would leave it at 10.
        EXPECT_EQ(moved->mesh.positions[0], (Vec3{10.0F * c.s, 0.0F, 0.0F}));
        EXPECT_EQ(moved->mesh.positions[7], (Vec3{10.0F * c.s, c.s, c.s}));
    }
    EXPECT_EQ(malformed_reason(read(package(model_doc("", "", R"(unit="furlong")")))),
              R"(3D/3dmodel.model line 2: unknown unit "furlong")");
}

TEST(ThreeMf, InchCubeIsTwentyFivePointFourMillimetres) {
    auto got = read(package(model_doc(object(1, cube_mesh()), item(1), R"(unit="inch")")));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Corner 6 is (1, 1, 1), so it shows the scale on all three axes at once.
    EXPECT_EQ(got->mesh.positions[6], (Vec3{25.4F, 25.4F, 25.4F}));
    EXPECT_FALSE(got->mapping.has_value());
    EXPECT_TRUE(got->textures.empty());
}

TEST(ThreeMf, TwoItemsOfOneObjectGiveTwoCopies) {
    auto got = read(package(model_doc(object(4, cube_mesh()),
                                      item(4) + item(4, R"(transform="1 0 0 0 1 0 0 0 1 0 0 5")"))));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->mesh.positions.size(), 16U);
    ASSERT_EQ(got->mesh.triangles.size(), 24U);
    // The second copy brings its own eight vertices, so its triangles are the first copy's with 8
    // added to each index. Vertices are not shared between items.
    for (std::size_t i = 0; i < 12; ++i) {
        const Triangle& a = got->mesh.triangles[i];
        EXPECT_EQ(got->mesh.triangles[i + 12], (Triangle{a[0] + 8, a[1] + 8, a[2] + 8}));
    }
    // Corner 6 of the second copy is at index 8 + 6 = 14, and its z of 1 is moved up by 5.
    EXPECT_EQ(got->mesh.positions[8 + 6], (Vec3{1.0F, 1.0F, 6.0F}));
    // Two unit cubes at 6 each; the copies do not overlap, and both still face outward.
    EXPECT_EQ(volume6(got->mesh), 12.0F);
}

// A transform with a negative determinant turns a mesh inside out. The loader makes up for it by
// swapping the last two corners of each triangle, so (a, b, c) becomes (a, c, b).
TEST(ThreeMf, MirroringItemReversesEveryFace) {
    auto got = read(package(model_doc(object(1, cube_mesh()), item(1, R"(transform="-1 0 0 0 1 0 0 0 1 0 0 0")"))));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh.positions[6], (Vec3{-1.0F, 1.0F, 1.0F}));
    for (std::size_t i = 0; i < 12; ++i) {
        const auto& t = CUBE_TRIANGLES[i];
        EXPECT_EQ(got->mesh.triangles[i], (Triangle{t[0], t[2], t[1]})) << i;
    }
    // Still outward: the mirrored cube keeps a positive volume.
    EXPECT_EQ(volume6(got->mesh), 6.0F);

    // A singular placement reverses nothing.
    auto flat = read(package(model_doc(object(1, cube_mesh()), item(1, R"(transform="1 0 0 0 1 0 0 0 0 0 0 0")"))));
    ASSERT_TRUE(flat.has_value()) << flat.error().message();
    // The transform flattens z to zero, so its determinant is 0. Only a negative one swaps
    // corners, and triangle 0 keeps its order.
    EXPECT_EQ(flat->mesh.triangles[0], (Triangle{0, 2, 1}));
}

TEST(ThreeMf, ComponentTransformsApplyBeforeTheItems) {
    // The component doubles, the item then moves by 10: (1, 0, 0) ends at 12.
    const std::string resources =
        object(1, cube_mesh()) + object(2, components(component(1, R"(transform="2 0 0 0 2 0 0 0 2 0 0 0")")));
    auto got = read(package(model_doc(resources, item(2, R"(transform="1 0 0 0 1 0 0 0 1 10 0 0")"), R"(unit="centimeter")")));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Doubling first gives 2, moving gives 12, and centimetres make that 120 mm. In the opposite
    // order it would be (1 + 10) x 2 = 22, or 220 mm.
    EXPECT_EQ(got->mesh.positions[1], (Vec3{120.0F, 0.0F, 0.0F}));
    EXPECT_EQ(got->mesh.positions[6], (Vec3{120.0F, 20.0F, 20.0F}));
}

// An object in the resources that no item places is no error: the load succeeds with an empty
// mesh.
TEST(ThreeMf, EmptyBuildGivesAnEmptyMesh) {
    auto got = read(package(model_doc(object(1, cube_mesh()), "")));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh, Mesh{});
    EXPECT_TRUE(got->textures.empty());
    EXPECT_FALSE(got->mapping.has_value());
}

// Object 1 holds a component of object 2, ..., object `depth` one of object
// `depth` + 1, a cube: the cube sits `depth` levels below the item.
std::string chain(int depth) {
    // The cube is written first and the loop counts down, so each component refers to an object
    // that already stands earlier in the document.
    std::string resources = object(static_cast<std::uint32_t>(depth + 1), cube_mesh());
    for (int i = depth; i >= 1; --i) {
        resources += object(static_cast<std::uint32_t>(i), components(component(static_cast<std::uint32_t>(i + 1))));
    }
    return model_doc(resources, item(1));
}

TEST(ThreeMf, ComponentsNestAtMostSixtyFourDeep) {
    // The limit is inclusive: with 64 component steps between item and cube the load still
    // succeeds, and one more step is refused.
    auto deep = read(package(chain(64)));
    ASSERT_TRUE(deep.has_value()) << deep.error().message();
    EXPECT_EQ(deep->mesh.triangles.size(), 12U);

    EXPECT_EQ(malformed_reason(read(package(chain(65)))), "components nest more than 64 deep");
    // A cycle ends the same way instead of looping.
    EXPECT_EQ(malformed_reason(read(package(model_doc(object(3, components(component(3))), item(3))))),
              "components nest more than 64 deep");
}

// These faults show up while the build is put together, so the reasons name an id, a part path or
// a vertex but no line, unlike the markup errors further down. A missing part is checked both
// through an item and through a component.
TEST(ThreeMf, BuildErrorsNameWhatIsMissing) {
    struct Case {
        std::string model;
        std::string reason;
    };
    const Case cases[] = {
        {model_doc(object(1, cube_mesh()), item(1, R"(p:path="/3D/missing.model")")),
         "no model part at /3D/missing.model"},
        {model_doc(object(2, components(component(1, R"(p:path="/3D/missing.model")"))), item(2)),
         "no model part at /3D/missing.model"},
        {model_doc(object(1, cube_mesh()), item(7)), "no object with id 7"},
        {model_doc(object(1, components(component(9))), item(1)), "no object with id 9"},
        // Vertex 8 of the eight.
        {model_doc(object(1, "<mesh><vertices>" + std::string(8, ' ') +
                                 R"(<vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/><vertex x="1" y="1" z="0"/><vertex x="0" y="1" z="0"/>
<vertex x="0" y="0" z="1"/><vertex x="1" y="0" z="1"/><vertex x="1" y="1" z="1"/><vertex x="0" y="1" z="1"/></vertices>
<triangles><triangle v1="0" v2="1" v3="2"/><triangle v1="3" v2="8" v3="1"/></triangles></mesh>)"),
                   item(1)),
         "a triangle names vertex 8 of 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The path given to `read` is never opened; it only has to appear in front of the reason
        // in the full message.
        const auto got = read(package(c.model), "dir/part.3mf");
        EXPECT_EQ(malformed_reason(got), c.reason);
        if (!got) {
            EXPECT_EQ(got.error().message(), "dir/part.3mf is not valid 3MF: " + c.reason);
        }
    }
}

TEST(ThreeMf, BooleanShapesAndDisplacementMeshesAreNotImplemented) {
    // The boolean shape refers to object 1, which exists, so the refusal can only come from the
    // kind of shape and not from a missing object.
    const std::string boolean =
        object(2, R"(<bo:booleanshape objectid="1" operation="union"><bo:boolean objectid="1"/></bo:booleanshape>)");
    const std::string displaced = object(
        3, R"(<d:displacementmesh><d:vertices><d:vertex x="0" y="0" z="0"/></d:vertices></d:displacementmesh>)");
    struct Case {
        std::uint32_t id;
        std::string subject;
    };
    for (const Case& c : {Case{2, "3MF boolean shapes"}, Case{3, "3MF displacement meshes"}}) {
        SCOPED_TRACE(c.subject);
        // The first item is fine; the build still fails as a whole.
        const auto got = read(package(model_doc(object(1, cube_mesh()) + boolean + displaced, item(1) + item(c.id))));
        ASSERT_FALSE(got.has_value());
        // The error has a kind of its own, so a caller can tell a valid file that uses an
        // unsupported feature from a broken one.
        const auto* u = got.error().get<MeshIoError::Unimplemented>();
        ASSERT_NE(u, nullptr) << got.error().debug();
        EXPECT_EQ(u->feature, c.subject);
        EXPECT_EQ(got.error().message(), c.subject + " import is not implemented yet");
    }
    // Only what the build reaches counts.
    EXPECT_TRUE(read(package(model_doc(object(1, cube_mesh()) + boolean + displaced, item(1)))).has_value());
}

TEST(ThreeMf, ComponentWithoutPathStaysInThePartThatHoldsIt) {
    // Object 3 exists in both parts with different meshes; the sub part's object 2
    // names 3 without a path, and so means its own.
    const std::string triangle_at_5 =
        R"(<mesh><vertices><vertex x="5" y="0" z="0"/><vertex x="6" y="0" z="0"/><vertex x="5" y="1" z="0"/></vertices>
<triangles><triangle v1="0" v2="1" v3="2"/></triangles></mesh>)";
    // Its own object 3 is one triangle at x = 5, so both the position and the vertex count tell it
    // apart from the root's cube with the same id. The part's build is empty because only the
    // root's build is meant to place anything.
    const std::string sub = model_doc(object(2, components(component(3))) + object(3, triangle_at_5), "");
    const std::string root = model_doc(
        object(3, cube_mesh()) + object(1, components(component(2, R"(p:path="/3D/sub.model")") + component(3))),
        item(1) + item(2, R"(p:path="/3D/sub.model")"));
    auto got = read(package(root, {{"3D/sub.model", sub}}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The item's object 1: the sub part's triangle, then the root's own cube; then
    // item 2 places the sub part's object 2 directly.
    ASSERT_EQ(got->mesh.positions.size(), 3U + 8U + 3U);
    // If the id were looked up in the root part instead, the first vertex would be the cube's
    // corner at the origin.
    EXPECT_EQ(got->mesh.positions[0], (Vec3{5.0F, 0.0F, 0.0F}));
    EXPECT_EQ(got->mesh.positions[3 + 6], (Vec3{1.0F, 1.0F, 1.0F}));
    // Index 11 is 3 + 8, the first vertex of the second item.
    EXPECT_EQ(got->mesh.positions[11], (Vec3{5.0F, 0.0F, 0.0F}));
    EXPECT_EQ(got->mesh.triangles.size(), 1U + 12U + 1U);
}

TEST(ThreeMf, RootPartComesFromTheRelationshipAndModelPartsFromTheirContentType) {
    // A relative relationship target, and a sub part whose extension is no
    // ".model": an override gives it the model content type.
    const std::string types = R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
 <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
 <Default Extension="xml" ContentType="application/xml"/>
 <Override PartName="/Models/Main.XML" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>
 <Override PartName="/models/sub.xml" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>
</Types>)";
    // The Target has no leading slash and is resolved against the package root, giving
    // /Models/main.xml. The override spells the same part /Models/Main.XML, so the test also needs
    // part names to match without regard to case.
    const std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
 <Relationship Target="Models/main.xml" Id="r" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
</Relationships>)";
    // The root part has no objects at all. Its item can only be resolved if the sub part was
    // recognised as a model through its override, since the Default for xml says plain XML.
    const std::string root = model_doc("", item(1, R"(p:path="/Models/sub.xml")"));
    const std::string sub = model_doc(object(1, cube_mesh()), "");
    auto got = read(zip_of({{"[Content_Types].xml", types},
                            {"_rels/.rels", rels},
                            {"Models/main.xml", root},
                            {"Models/sub.xml", sub}}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh.triangles.size(), 12U);

    // The three checks remove one link of the chain at a time: content types, then relationships,
    // then the model part itself. The last reason shows the resolved name with its leading slash,
    // not the Target as written.
    EXPECT_EQ(malformed_reason(read(zip_of({{"_rels/.rels", rels}}))), "the package has no [Content_Types].xml");
    EXPECT_EQ(malformed_reason(read(zip_of({{"[Content_Types].xml", types}}))), "the package has no _rels/.rels");
    EXPECT_EQ(malformed_reason(read(zip_of({{"[Content_Types].xml", types}, {"_rels/.rels", rels}}))),
              "the model part /Models/main.xml that _rels/.rels names is missing");
}

// ---------------------------------------------------------------------------
// Textures

// Two images and their groups: group 10 on a.png, group 11 on b.png, and a base
// material group 1. Object 5 has the object-level group 10.
//   face 0: group 11 without p1..p3      -> unmapped, but registers b.png first
//   face 1: group 10, p 0 1 2            -> mapped on a.png
//   face 2: group 10 without p1          -> unmapped
//   face 3: group 10, p2 beyond the list -> unmapped
//   face 4: the base material group      -> unmapped
//   face 5: no pid (the object's), p 2 1 0 -> mapped on a.png
std::string textured_resources() {
    // All six faces use the same three vertices, so they differ only in their properties. The
    // object's pindex does not stand in for a missing p1: faces 0 and 2 stay unmapped although the
    // object has one. Group 10 has three coordinates, so p2="3" on face 3 is the first index past
    // its end.
    return R"(
<m:texture2d id="20" path="/3D/Texture/a.png" contenttype="image/png" tilestyleu="clamp"/>
<m:texture2d id="21" path="/3D/Texture/b.png" contenttype="image/png"/>
<m:texture2dgroup id="10" texid="20"><m:tex2coord u="0" v="0"/><m:tex2coord u="1" v="0"/><m:tex2coord u="0.25" v="1.5"/></m:texture2dgroup>
<m:texture2dgroup id="11" texid="21"><m:tex2coord u="0.5" v="0.5"/></m:texture2dgroup>
<basematerials id="1"><base name="red" displaycolor="#FF0000"/></basematerials>
)" + object(5, R"(<mesh><vertices><vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/><vertex x="0" y="1" z="0"/></vertices>
<triangles>
<triangle v1="0" v2="1" v3="2" pid="11"/>
<triangle v1="0" v2="1" v3="2" pid="10" p1="0" p2="1" p3="2"/>
<triangle v1="0" v2="1" v3="2" pid="10" p2="1" p3="2"/>
<triangle v1="0" v2="1" v3="2" pid="10" p1="0" p2="3" p3="2"/>
<triangle v1="0" v2="1" v3="2" pid="1" p1="0" p2="0" p3="0"/>
<triangle v1="0" v2="1" v3="2" p1="2" p2="1" p3="0"/>
</triangles></mesh>)",
                                                   R"(pid="10" pindex="0")");
}

std::string textured_model(const std::string& item_attrs = "") {
    // The textured object is the only one placed, so face numbers in the result match the table
    // above. `item_attrs` lets a test mirror it.
    return model_doc(textured_resources(), item(5, item_attrs));
}

// The contents are plain text, not real PNG data. The loader passes image bytes through without
// decoding them, so any bytes will do, and different lengths keep the two apart.
const Part IMAGE_A = {"3D/Texture/a.png", "image a"};
const Part IMAGE_B = {"3D/Texture/b.png", "image b, longer"};
constexpr std::array<float, 2> UV0 = {0.0F, 0.0F};
constexpr std::array<float, 2> UV1 = {1.0F, 0.0F};
// A coordinate above 1 is on purpose: it has to arrive unchanged, neither clamped nor wrapped.
constexpr std::array<float, 2> UV2 = {0.25F, 1.5F};

// A texture is named by its part path, which is the ZIP entry name with a slash in front.
Texture texture_of(const Part& p) { return Texture{"/" + p.name, Bytes(p.content.begin(), p.content.end())}; }

TEST(ThreeMfTextures, FacesMapByTheirOwnPropertyIndices) {
    auto got = read(package(textured_model(), {IMAGE_A, IMAGE_B}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // b.png comes first: an unmapped face registered it before a.png was used.
    EXPECT_EQ(got->textures, (std::vector<Texture>{texture_of(IMAGE_B), texture_of(IMAGE_A)}));
    ASSERT_TRUE(got->mapping.has_value());
    // The number in a Mapping is an index into `textures`. a.png is second in the list, so its
    // faces carry 1.
    const std::vector<std::optional<Mapping>> expected = {
        std::nullopt, Mapping{1, {UV0, UV1, UV2}}, std::nullopt, std::nullopt, std::nullopt,
        Mapping{1, {UV2, UV1, UV0}}};
    EXPECT_EQ(got->mapping->faces, expected);
}

TEST(ThreeMfTextures, MirroredFacesCarryTheirUvsAlong) {
    // Negating y mirrors the object. Only a.png is in the package, so its index is 0 here rather
    // than 1.
    auto got = read(package(textured_model(R"(transform="1 0 0 0 -1 0 0 0 1 0 0 0")"), {IMAGE_A}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh.triangles[1], (Triangle{0, 2, 1}));
    ASSERT_TRUE(got->mapping.has_value());
    // The corner swap has to move the coordinates together with the vertices. Face 1 turns from
    // UV0, UV1, UV2 into UV0, UV2, UV1; without that, the image would be flipped on the face.
    EXPECT_EQ(got->mapping->faces[1], (Mapping{0, {UV0, UV2, UV1}}));
    EXPECT_EQ(got->mapping->faces[5], (Mapping{0, {UV2, UV0, UV1}}));
}

TEST(ThreeMfTextures, MissingImagesUnmapTheirFaces) {
    // b.png is missing: a.png moves to the front and keeps its faces.
    auto without_b = read(package(textured_model(), {IMAGE_A}));
    ASSERT_TRUE(without_b.has_value()) << without_b.error().message();
    EXPECT_EQ(without_b->textures, std::vector<Texture>{texture_of(IMAGE_A)});
    ASSERT_TRUE(without_b->mapping.has_value());
    // Dropping b.png shifts the list, so the index of a.png has to change from 1 to 0. A mapping
    // left at 1 would point past the end.
    EXPECT_EQ(without_b->mapping->faces[1], (Mapping{0, {UV0, UV1, UV2}}));

    // No image at all: no map and no textures, the mesh as before.
    auto without_images = read(package(textured_model()));
    ASSERT_TRUE(without_images.has_value()) << without_images.error().message();
    EXPECT_TRUE(without_images->textures.empty());
    EXPECT_FALSE(without_images->mapping.has_value());
    // A missing image costs only the mapping: all six triangles are still delivered.
    EXPECT_EQ(without_images->mesh.triangles.size(), 6U);

    // Only b.png, whose only face is unmapped: nothing maps, so nothing is delivered.
    auto only_b = read(package(textured_model(), {IMAGE_B}));
    ASSERT_TRUE(only_b.has_value()) << only_b.error().message();
    EXPECT_TRUE(only_b->textures.empty());
    EXPECT_FALSE(only_b->mapping.has_value());
}

TEST(ThreeMfTextures, UvMapHasOneEntryPerFaceOfTheWholeBuild) {
    // An untextured cube before and after the textured object.
    auto got = read(
        package(model_doc(textured_resources() + object(1, cube_mesh()), item(1) + item(5) + item(1)), {IMAGE_A}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_TRUE(got->mapping.has_value());
    // Untextured faces need entries as well, because a face and its mapping are matched by
    // position alone. The entries run 0 to 11 for the first cube, 12 to 17 for the textured object
    // and 18 to 29 for the last cube.
    ASSERT_EQ(got->mapping->faces.size(), 12U + 6U + 12U);
    EXPECT_FALSE(got->mapping->faces[11].has_value());
    // Face 1 of the textured object, after the 12 faces of the first cube.
    EXPECT_EQ(got->mapping->faces[13], (Mapping{0, {UV0, UV1, UV2}}));
    EXPECT_FALSE(got->mapping->faces[29].has_value());
}

TEST(ThreeMfTextures, HeldImagesShareOneBudgetWithTheBuild) {
    // Give face 0 its corners, so that b.png is mapped too and both images are read.
    std::string model = textured_model();
    // The 10 is the length of the text being replaced and has to change with it. Group 11 has a
    // single coordinate, so 0 is the only index that all three corners can use.
    model.replace(model.find(R"(pid="11"/>)"), 10, R"(pid="11" p1="0" p2="0" p3="0"/>)");
    const auto with_images = [&](std::size_t a_bytes, std::size_t b_bytes) {
        return package(model, {{"3D/Texture/a.png", std::string(a_bytes, 'a')},
                               {"3D/Texture/b.png", std::string(b_bytes, 'b')}});
    };
    const auto read_within = [](const Bytes& bytes, std::uint64_t budget) {
        MemoryReader reader(bytes);
        return core_mesh_io::three_mf::read_with_budget("mem.3mf", reader, budget);
    };

    // The least budget that the build takes with empty images...
    const Bytes empty = with_images(0, 0);
    // Measured rather than written down, so the test does not depend on how many bytes the loader
    // counts for its structures. The search goes up byte by byte from 0, and the bound of 65536
    // ends it if no budget works.
    std::uint64_t build = 0;
    while (build < 65536 && !read_within(empty, build)) ++build;
    ASSERT_LT(build, 65536U);
    ASSERT_GT(build, 0U);
    // One byte less has to fail, which shows that the search found the exact edge. The message
    // speaks of 1 GiB whatever budget is passed in, because its wording is fixed.
    EXPECT_EQ(malformed_reason(read_within(empty, build - 1)), "the build places more than 1 GiB of geometry");

    // ... and the images' 1100 bytes come on top of it.
    const Bytes bytes = with_images(600, 500);
    // 600 + 500 = 1100 bytes of images on top of the build. Were images counted separately from
    // the geometry, the smaller budget two lines further down would be enough as well.
    auto loaded = read_within(bytes, build + 1100);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(loaded->textures.size(), 2U);
    // One byte short now fails on the parts rather than on the geometry, so the reason tells which
    // side went over.
    EXPECT_EQ(malformed_reason(read_within(bytes, build + 1099)), "the package holds more than 1 GiB of parts");
}

// Object i holds two components of object i + 1, from object 1 down to object
// `depth` + 1, which is `leaf`: the item places 2^depth copies of the leaf.
std::string doubling(int depth, const std::string& leaf) {
    // As in `chain`, the leaf is written first, so components refer to earlier objects. The
    // document grows by one object per level while the number of placings doubles.
    std::string resources = object(static_cast<std::uint32_t>(depth + 1), leaf);
    for (int i = depth; i >= 1; --i) {
        const auto below = static_cast<std::uint32_t>(i + 1);
        resources += object(static_cast<std::uint32_t>(i),
                            components(component(below) + component(below, R"(transform="1 0 0 0 1 0 0 0 1 0 0 2")")));
    }
    return model_doc(resources, item(1));
}

TEST(ThreeMfGuard, ParsedPartsCountAgainstTheBudget) {
    // 10000 vertices take 120000 bytes once parsed, whether or not a face uses them.
    std::string mesh = "<mesh><vertices>\n";
    // 10000 vertices at 12 bytes each.
    for (int i = 0; i < 10000; ++i) mesh += "<vertex x=\"" + std::to_string(i) + "\" y=\"0\" z=\"0\"/>\n";
    mesh += R"(</vertices><triangles><triangle v1="0" v2="1" v3="2"/></triangles></mesh>)";
    const Bytes bytes = package(model_doc(object(1, mesh), item(1)));

    MemoryReader small(bytes);
    // The budget is 102400 bytes, less than the 120000 that the vertices need, so the load fails
    // while the part is held and before any geometry is placed.
    EXPECT_EQ(malformed_reason(core_mesh_io::three_mf::read_with_budget("mem.3mf", small, 100 * 1024)),
              "the package holds more than 1 GiB of parts");
    MemoryReader enough(bytes);
    auto got = core_mesh_io::three_mf::read_with_budget("mem.3mf", enough, 1024 * 1024);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Vertices that no triangle uses are kept: all 10000 arrive although the single face names
    // three.
    EXPECT_EQ(got->mesh.positions.size(), 10000U);
}

TEST(ThreeMfGuard, ComponentTreesThatRepeatObjectsEndAtTheirLimits) {
    // 2^60 cubes, or 2^60 placings of an object without geometry: refused once the
    // count passes the limit, before anything is built.
    const std::string too_many = "the build places more than 1048576 objects";
    // Only counting before building makes this test possible: 2^60 cubes could be neither held in
    // memory nor visited one at a time.
    EXPECT_EQ(malformed_reason(read(package(doubling(60, cube_mesh())))), too_many);
    // The leaf is empty, so no geometry is ever added up and a limit on bytes alone would never
    // stop this tree.
    EXPECT_EQ(malformed_reason(read(package(doubling(60, "")))), too_many);
    // 2^19 cubes and the 2^20 - 1 objects above them are placed; 2^20 cubes are not.
    EXPECT_EQ(malformed_reason(read(package(doubling(20, "")))), too_many);
    // Depth 19 gives 2^19 leaves and 2^19 - 1 objects above them, 1048575 in all and just within
    // the limit. Depth 20 gives 2^20 leaves, which alone would equal the limit, so it is the
    // objects above them that push the count past it.
    EXPECT_TRUE(read(package(doubling(19, ""))).has_value());

    // A tree within the limit is built whole.
    auto got = read(package(doubling(10, cube_mesh())));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // 2^10 = 1024 cubes, so 12288 triangles and 8192 positions.
    EXPECT_EQ(got->mesh.triangles.size(), 12U << 10);
    EXPECT_EQ(got->mesh.positions.size(), 8U << 10);

    // The geometry the tree expands to counts against the budget before any of it
    // is built: 2^10 cubes of 8 positions and 12 triangles take more than 100 KiB.
    const Bytes thousand_cubes = package(doubling(10, cube_mesh()));
    MemoryReader reader(thousand_cubes);
    // The 8192 positions take 98304 bytes, still under the 102400 allowed, so the triangles have
    // to be counted too for this to fail.
    EXPECT_EQ(malformed_reason(core_mesh_io::three_mf::read_with_budget("mem.3mf", reader, 100 * 1024)),
              "the build places more than 1 GiB of geometry");
}

// ---------------------------------------------------------------------------
// Size guards

TEST(ThreeMfGuard, DeclaredSizesAboveTwoGibibytesFailBeforeParsing) {
    // The model itself is broken: the guard speaks first.
    std::vector<RawEntry> entries = {stored("[Content_Types].xml", CONTENT_TYPES), stored("_rels/.rels", RELS),
                                     stored("3D/3dmodel.model", "<model")};
    // The entry really holds one byte and only claims 2^31 + 1, so the check has to work from the
    // headers without inflating anything. Nothing refers to this part: the size rule covers the
    // entire package.
    entries.push_back(deflated("Metadata/huge.bin", "x", 2147483649U));
    EXPECT_EQ(malformed_reason(read(raw_zip(entries))), "the part Metadata/huge.bin claims 2147483649 bytes");

    // Exactly 2^31 passes; the attachment is never read.
    entries[2] = stored("3D/3dmodel.model", ONE_CUBE);
    entries[3] = deflated("Metadata/huge.bin", "x", 2147483648U);
    auto got = read(raw_zip(entries));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh.triangles.size(), 12U);
}

TEST(ThreeMfGuard, EntriesThatInflatePastTheirDeclaredSizeFail) {
    const std::vector<RawEntry> base = {stored("[Content_Types].xml", CONTENT_TYPES), stored("_rels/.rels", RELS)};

    // The streamed model part: declared 100 bytes, inflates to many more.
    const std::string model = textured_model();
    auto entries = base;
    entries.push_back(deflated("3D/3dmodel.model", model, 100));
    // The model is parsed as it is inflated, so the excess has to be caught in the middle of the
    // stream and not after the part has been unpacked.
    EXPECT_EQ(malformed_reason(read(raw_zip(entries))), "the part 3D/3dmodel.model inflates past the 100 bytes it claims");

    // A held image: declared 4 bytes, inflates to 100000 (in two deflate blocks).
    entries = base;
    entries.push_back(stored("3D/3dmodel.model", model));
    // a.png is used by mapped faces, so it is read. An image that no mapped face needs would not
    // reach this check.
    entries.push_back(deflated("3D/Texture/a.png", std::string(100000, 'a'), 4));
    EXPECT_EQ(malformed_reason(read(raw_zip(entries))), "the part 3D/Texture/a.png inflates past the 4 bytes it claims");

    // The same entries with honest sizes load.
    entries.back() = deflated("3D/Texture/a.png", std::string(100000, 'a'), 100000);
    auto honest = read(raw_zip(entries));
    ASSERT_TRUE(honest.has_value()) << honest.error().message();
    ASSERT_EQ(honest->textures.size(), 1U);
    EXPECT_EQ(honest->textures[0].bytes, Bytes(100000, 'a'));
}

// ---------------------------------------------------------------------------
// Archive and markup errors

TEST(ThreeMfErrors, ArchiveFailuresCarryTheArchiveMessage) {
    // The reason is the archive library's own text. Input with no bytes at all is reported in the
    // same way as bytes that are no archive.
    EXPECT_EQ(malformed_reason(read(Bytes{'n', 'o', 't', ' ', 'z', 'i', 'p'})), "Not a zip archive");
    EXPECT_EQ(malformed_reason(read(Bytes{})), "Not a zip archive");

    // A stream that fails every read.
    class Failing final : public core_base::stream::ReadSeek {
    public:
        std::expected<std::size_t, core_base::error::IoError> read(std::span<std::uint8_t>) override {
            return std::unexpected(core_base::error::IoError(std::error_code(EIO, std::generic_category())));
        }
        std::expected<std::uint64_t, core_base::error::IoError> seek(std::int64_t offset,
                                                                     core_base::stream::Whence whence) override {
            // Seeking to the end reports a length of 4096 bytes, so the stream does not look
            // empty; an empty one would give the "Not a zip archive" reason instead of a read
            // error.
            return whence == core_base::stream::Whence::End ? 4096U : static_cast<std::uint64_t>(offset);
        }
    } failing;
    const auto got = ThreeMfLoader().read("broken.3mf", failing, {});
    // Both halves have to survive: the archive library's description of the failure and the
    // system's text for EIO from the stream's own error.
    EXPECT_EQ(malformed_reason(got), "Read error: Input/output error");
}

// A vertex coordinate that a 32-bit float cannot hold is refused with its line; a
// placed model must stay finite and measure at most 100 m along each axis.
TEST(ThreeMfErrors, CoordinatesMustBeFiniteAndTheModelAtMost100Metres) {
    struct Case {
        std::string model;
        std::string reason;  // empty: loads
    };
    // 1e30 fits in a 32-bit float, so this placement stays finite and only the check on the
    // model's extent can refuse it.
    const std::string scale_1e30 = R"(transform="1e30 0 0 0 1e30 0 0 0 1e30 0 0 0")";
    // A 32-bit float ends near 3.4e38, so 1e39 and -4e38 are refused while parsing, even without
    // an item. In the overflow case 2 and 3e38 both fit, but their product does not. That message
    // counts vertices from 1: (inf, 0, 0) is the second one. The last two cases surround the
    // limit: a 1 m cube stretched to 101 m fails, and exactly 100 m loads.
    const Case cases[] = {
        {model_doc(object(1, R"(<mesh><vertices><vertex x="1e39" y="0" z="0"/></vertices></mesh>)"), ""),
         R"(3D/3dmodel.model line 5: the x attribute of a vertex is beyond the range of a 32-bit float: "1e39")"},
        {model_doc(object(1, R"(<mesh><vertices><vertex x="0" y="0" z="-4e38"/></vertices></mesh>)"), ""),
         R"(3D/3dmodel.model line 5: the z attribute of a vertex is beyond the range of a 32-bit float: "-4e38")"},
        {model_doc(object(1, cube_mesh()), item(1, scale_1e30)),
         "the model measures 1e+30 x 1e+30 x 1e+30 mm, more than the 100 m a model may span"},
        // 2 x 3e38 overflows as the item places it.
        {model_doc(object(1, R"(<mesh><vertices><vertex x="0" y="0" z="0"/><vertex x="2" y="0" z="0"/>)"
                             R"(<vertex x="0" y="1" z="0"/></vertices>)"
                             R"(<triangles><triangle v1="0" v2="1" v3="2"/></triangles></mesh>)"),
                   item(1, R"(transform="3e38 0 0 0 1 0 0 0 1 0 0 0")")),
         "vertex 2 has a coordinate that is not a finite number: (inf, 0, 0)"},
        {model_doc(object(1, cube_mesh()), item(1, R"(transform="101 0 0 0 1 0 0 0 1 0 0 0")"), R"(unit="meter")"),
         "the model measures 101000 x 1000 x 1000 mm, more than the 100 m a model may span"},
        {model_doc(object(1, cube_mesh()), item(1, R"(transform="100 0 0 0 1 0 0 0 1 0 0 0")"), R"(unit="meter")"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto got = read(package(c.model));
        if (c.reason.empty()) {
            EXPECT_TRUE(got.has_value()) << got.error().message();
        } else {
            EXPECT_EQ(malformed_reason(got), c.reason);
        }
    }
}

TEST(ThreeMfErrors, MarkupErrorsNameThePartAndLine) {
    struct Case {
        std::string model;
        std::string reason;
    };
    std::string mismatched = model_doc("", "");
    mismatched.replace(mismatched.find("</resources>"), 12, "</resource>");
    const std::string tri = R"(<triangles><triangle v1="0" v2="1" v3="2"/></triangles>)";
    // Faults in the XML itself carry line and column, while faults in the content name only the
    // line. Numbers have to fit their type exactly: "1,5" and "nan" are no coordinates, and
    // 4294967296 is 2^32, one past the largest index. The transform case has eleven numbers
    // instead of twelve, and the last case gives one object both a mesh and components.
    const Case cases[] = {
        {"<model", "3D/3dmodel.model line 1, column 1: unclosed token"},
        {mismatched, "3D/3dmodel.model line 5, column 3: mismatched tag"},
        {R"(<model xmlns="urn:other"/>)", "3D/3dmodel.model line 1: the root element is not a 3MF model"},
        {model_doc(object(1, R"(<mesh><vertices><vertex x="0" y="1,5" z="0"/></vertices></mesh>)"), ""),
         R"(3D/3dmodel.model line 5: the y attribute of a vertex is not a number: "1,5")"},
        {model_doc(object(1, R"(<mesh><vertices><vertex x="0" y="nan" z="0"/></vertices></mesh>)"), ""),
         R"(3D/3dmodel.model line 5: the y attribute of a vertex is not a number: "nan")"},
        {model_doc(object(1, R"(<mesh><vertices><vertex x="0" z="0"/></vertices></mesh>)"), ""),
         "3D/3dmodel.model line 5: a vertex has no y attribute"},
        {model_doc(object(1, "<mesh><triangles><triangle v1=\"0\" v2=\"-1\" v3=\"2\"/></triangles></mesh>"), ""),
         R"(3D/3dmodel.model line 5: the v2 attribute of a triangle is not an unsigned 32-bit integer: "-1")"},
        {model_doc(object(1, "<mesh><triangles><triangle v1=\"0\" v2=\"4294967296\" v3=\"2\"/></triangles></mesh>"), ""),
         R"(3D/3dmodel.model line 5: the v2 attribute of a triangle is not an unsigned 32-bit integer: "4294967296")"},
        {model_doc("", item(1, R"(transform="1 0 0 0 1 0 0 0 1 0 0")")),
         R"(3D/3dmodel.model line 7: the transform of an item is not twelve numbers: "1 0 0 0 1 0 0 0 1 0 0")"},
        {model_doc(object(1, "<mesh>" + tri + "</mesh>" + components(component(1))), ""),
         "3D/3dmodel.model line 5: object 1 holds more than one shape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(malformed_reason(read(package(c.model))), c.reason);
    }

    // Numbers in every form the format allows.
    auto got = read(package(model_doc(
        object(1, R"(<mesh><vertices><vertex x=" +1.5e1 " y="-.5" z="2."/><vertex x="1E-1" y="0" z="0"/>
<vertex x="0" y="1" z="0"/></vertices><triangles><triangle v1="+0" v2=" 1" v3="2 "/></triangles></mesh>)"),
        item(1, "transform=\"\n1 0 0\t0 1 0 0 0 1  0 0 0 \""))));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh.positions[0], (Vec3{15.0F, -0.5F, 2.0F}));
    // 0.1 has no exact binary form, so the expected value is the float nearest to it.
    EXPECT_EQ(got->mesh.positions[1], (Vec3{static_cast<float>(0.1), 0.0F, 0.0F}));
}

TEST(ThreeMfErrors, DocumentTypeDeclarationsAreRefused) {
    const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE model [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
]>
<model xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"><metadata name="x">&d;&d;&d;&d;</metadata></model>)";
    EXPECT_EQ(malformed_reason(read(package(laughs))),
              "3D/3dmodel.model line 2: document type declarations are not accepted");

    // The same rule has to hold for the relationships part, which is read before any model. This
    // package has no model part, so a refusal that came later would report the missing model
    // instead.
    const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE Relationships SYSTEM "file:///etc/passwd">
<Relationships/>)";
    EXPECT_EQ(malformed_reason(read(zip_of({{"[Content_Types].xml", CONTENT_TYPES}, {"_rels/.rels", external}}))),
              "_rels/.rels line 2: document type declarations are not accepted");
}

// ---------------------------------------------------------------------------
// Dispatch, files and the log

TEST(ThreeMf, DispatchAndLoadFromAFile) {
    // The lookup ignores the case of the extension, while the loader lists only the lower-case
    // form.
    for (const char* ext : {"3mf", "3MF"}) {
        auto loader = core_mesh_io::loader::loader_for_extension(ext);
        ASSERT_TRUE(loader.has_value());
        EXPECT_NE(dynamic_cast<const ThreeMfLoader*>(loader->get()), nullptr);
        ASSERT_EQ((*loader)->extensions().size(), 1U);
        EXPECT_EQ((*loader)->extensions()[0], "3mf");
    }

    core_base::testing::TempDir tmp;
    const Bytes bytes = package(textured_model(), {IMAGE_A, IMAGE_B});
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the loader opens the file.
    std::ofstream(tmp / "model.3mf", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto from_file = ThreeMfLoader().load(tmp / "model.3mf");
    ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
    // Loading from disk and from memory has to give the same mesh, mapping and textures, so
    // nothing in the result may depend on the path.
    EXPECT_EQ(*from_file, *read(bytes));
}

TEST(ThreeMf, LogsOneDebugEventPerLoadedModel) {
    // Installing a sink changes the logger of the whole program, not only of this test, so the
    // usual one has to be put back afterwards.
    auto sink = std::make_shared<core_base::log::CaptureSink>();
    // The loader reports at debug level, which a filter at info would drop.
    core_base::log::install(sink, core_base::log::Filter::level(core_base::log::Level::debug));

    auto loaded = read(package(textured_model(), {IMAGE_A}), "a.3mf");
    auto plain = read(package(model_doc(object(1, cube_mesh()), item(1) + item(1))), "b.3mf");
    // The build names object 1 but there are no resources, so this load fails.
    auto failed = read(package(model_doc("", item(1))), "c.3mf");
    // Copied out before the sink is replaced; the assertions below work on this copy.
    const auto records = sink->records();

    // Back to the programs' own sink before any assertion can end the test.
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    // Uses the filter from the environment if there is one, and info level otherwise.
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(plain.has_value());
    ASSERT_FALSE(failed.has_value());
    // Three reads but two records: a failed load logs no event.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].target, "core_mesh_io::three_mf");
    EXPECT_EQ(records[0].level, core_base::log::Level::debug);
    // `faces` counts all six triangles, not just the two that are mapped, and `textures` counts
    // only the image that was delivered.
    EXPECT_EQ(records[0].message, R"(loaded 3MF path="a.3mf" items=1 faces=6 mapped=true textures=1)");
    // Two items of one 12-triangle cube: items are counted as placed, so the shared object counts
    // twice.
    EXPECT_EQ(records[1].message, R"(loaded 3MF path="b.3mf" items=2 faces=24 mapped=false textures=0)");
}

}  // namespace
