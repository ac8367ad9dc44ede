/*
 * Feeds OBJ texts to the loader from memory and compares the mesh, the textures, the texture
 * mapping, the error reasons and the log line with exact expectations. Material and texture files
 * come from a map that also records which names were asked for, so the order of lookups can be
 * checked. Failed reads are reduced to their reason text, and log records are captured by swapping
 * the process's log sink for the length of a call. The last test repeats the path with real files,
 * from the extension lookup to the texture bytes.
 */
#include "core_mesh_io/obj.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/stream.hpp"
#include "core_base/testing.hpp"

namespace {

namespace fs = std::filesystem;
using core_base::error::IoError;
using core_base::stream::MemoryReader;
using core_base::stream::ReadSeek;
using core_base::stream::Whence;
using core_geometry::mesh::Triangle;
using core_geometry::mesh::Vec3;
using core_geometry::uv::Mapping;
using core_mesh_io::error::MeshIoError;
using core_mesh_io::loaded::Loaded;
using core_mesh_io::loaded::Texture;
using core_mesh_io::obj::ObjLoader;
using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<Loaded, MeshIoError>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Neighbour files by name, remembering every name asked for.
struct Folder {
    // The transparent comparison lets `find` take a string view without building a string.
    std::map<std::string, std::string, std::less<>> files;
    // Names in the order of the requests, repeats and misses included; it is not cleared between
    // reads, so it accumulates when one folder serves several.
    std::vector<std::string> asked;

    // The returned function holds a pointer to this object, so the folder must stay in place and
    // outlive it.
    core_mesh_io::loader::Neighbour neighbour() {
        return [this](std::string_view name) -> std::optional<Bytes> {
            // Recorded before the lookup, so that names without a file appear too.
            asked.emplace_back(name);
            const auto it = files.find(name);
            if (it == files.end()) return std::nullopt;
            return bytes_of(it->second);
        };
    }
};

// The path is never opened here. It names the model in messages and supplies the stem for the
// fallback material file, "model.mtl" by default.
Result read(std::string_view obj, Folder& folder, const fs::path& path = "model.obj") {
    // Declared before the reader, which reads from these bytes.
    const Bytes bytes = bytes_of(obj);
    MemoryReader reader(bytes);
    return ObjLoader().read(path, reader, folder.neighbour());
}

// With an empty folder every lookup of a material or texture file fails.
Result read(std::string_view obj) {
    Folder none;
    return read(obj, none);
}

// Gives a text in angle brackets when the read succeeded or failed in another way, so that a
// comparison with an expected reason shows what happened instead of using a null pointer. It also
// checks the format name on the way.
std::string reason(const Result& got) {
    if (got) return "<loaded>";
    const auto* m = got.error().get<MeshIoError::Malformed>();
    if (m == nullptr) return "<not Malformed: " + got.error().debug() + ">";
    EXPECT_EQ(m->format, "OBJ");
    return m->reason;
}

// Texture index of each face's entry, -1 for an absent entry; empty without a map.
std::vector<int> textures_of(const Loaded& l) {
    std::vector<int> out;
    if (!l.mapping) return out;
    for (const auto& f : l.mapping->faces) out.push_back(f ? static_cast<int>(f->texture) : -1);
    return out;
}

std::vector<std::string> names_of(const std::vector<Texture>& textures) {
    std::vector<std::string> out;
    for (const auto& t : textures) out.push_back(t.name);
    return out;
}

// Runs `f` with a capturing debug sink and returns the captured messages of target
// core_mesh_io::obj; the programs' own sink is back in place afterwards.
template <class F>
std::vector<std::string> logged(F&& f) {
    auto sink = std::make_shared<core_base::log::CaptureSink>();
    // The level must be debug, since the loader's summary line is logged there.
    core_base::log::install(sink, core_base::log::Filter::level(core_base::log::Level::debug));
    f();
    // Taken before the sink is replaced, so that the result holds only what was logged up to the
    // end of `f`.
    const auto records = sink->records();
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    // Goes back to the filter from the environment, or to info level if that gives none.
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));
    std::vector<std::string> out;
    for (const auto& r : records) {
        // The sink receives the records of other targets too; those are left out.
        if (r.target == "core_mesh_io::obj") {
            EXPECT_EQ(r.level, core_base::log::Level::debug);
            out.push_back(r.message);
        }
    }
    return out;
}

// Five corners in the plane z = 0, enough for a triangle, a quadrilateral and a pentagon.
constexpr std::string_view FIVE = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0.5 2 0\nv 0 1 0\n";

TEST(ObjGeometry, PolygonsBecomeFansAroundTheirFirstCorner) {
    // A face with n corners yields n - 2 triangles, here 2 and then 3, all starting at corner 1.
    // The point and line statements add neither triangles nor positions.
    const auto got = read(std::string(FIVE) + "f 1 2 3 4\nf 1 2 3 4 5\np 1 2\nl 1 2 3\n");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh.triangles,
              (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));
    EXPECT_EQ(got->mesh.positions.size(), 5U);
    EXPECT_TRUE(got->textures.empty());
    EXPECT_FALSE(got->mapping.has_value());
}

TEST(ObjGeometry, EachPartHoldsTheVerticesItUsesInOrderOfFirstUse) {
    // Vertex 1 serves both objects; vertex 5 serves none.
    const auto got = read(
        "v 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nv 5 0 0\n"
        "o first\nf 3 1 2\n"
        "o second\nf 1 4 3\n");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The first part takes vertices 3, 1, 2 as 0, 1, 2. The second takes 1, 4, 3 as 3, 4, 5, with
    // its own copies of 1 and 3. That makes six positions from five vertices, and (5, 0, 0) is
    // left out.
    EXPECT_EQ(got->mesh.positions,
              (std::vector<Vec3>{{3, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {4, 0, 0}, {3, 0, 0}}));
    EXPECT_EQ(got->mesh.triangles, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
}

TEST(ObjGeometry, IndexFormsAndNumberForms) {
    // Negative indices count back from the latest element defined so far: with three vertices, -3
    // is the first. The fourth number of "v 2 4 6 2" divides the others, which gives (1, 2, 3).
    const auto got = read(
        "f 1 2 3\n"  // refers to vertices defined below
        "v 1e3 -2.5 +0.125\n"
        "v 2 4 6 2\n"                // divided by w
        "v 1 2 3 0.1 0.2 0.3\n"      // the colour is read and dropped
        "vt 0.5\nvt 0.25 0.75 9\n"   // one to three numbers
        "vn 0 0 1\n"
        "f -3/1 -2/2/1 -1//1\n");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Vertices two and three have equal coordinates and still stay separate; the loader does not
    // weld.
    EXPECT_EQ(got->mesh.positions, (std::vector<Vec3>{{1000, -2.5F, 0.125F}, {1, 2, 3}, {1, 2, 3}}));
    EXPECT_EQ(got->mesh.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 1, 2}}));
}

TEST(ObjGeometry, ToleratesLineEndsCommentsContinuationsAndUnknownStatements) {
    // The first three bytes are a UTF-8 byte order mark. A backslash at the end of a line joins it
    // with the next, so "v 1" and "0 0" form one position.
    const auto got = read(
        "\xEF\xBB\xBF# exported\r\n"
        "mg 1\ns off\ncstype bezier\n"
        "v 0 0 0 # origin\r\n"
        "v 1 \\\n 0 0\n"
        "\tv\t0 1 0\n"
        "\n   \n"
        "f 1 2 3 # one face\n");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->mesh.positions, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(got->mesh.triangles, (std::vector<Triangle>{{0, 1, 2}}));
}

TEST(ObjGeometry, AnEmptyFileIsOneEmptyPart) {
    // Starts out as an empty `Loaded`, equal to the expected result, so the log line is what shows
    // that the read took place.
    Result got;
    const auto log = logged([&] { got = read(""); });
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, Loaded{});
    // The part still open at the end counts even without faces, hence one object.
    EXPECT_EQ(log, (std::vector<std::string>{R"(loaded OBJ path="model.obj" objects=1 faces=0 textures=0)"}));
}

TEST(ObjErrors, MalformedTextsOfTheParser) {
    // The corners of a cube. With eight vertices defined, an index is in range from 1 to 8 or from
    // -8 to -1.
    const std::string eight = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
    struct Case {
        std::string obj;
        std::string_view reason;
    };
    // An index too large for 64 bits counts as out of bounds, not as a parse error. A byte that is
    // not UTF-8 is a read error even inside a number. After x, y, z, a fourth number is a divisor
    // and six numbers include a colour, so five or seven are refused as a bad colour.
    const Case cases[] = {
        {eight + "f 1 2 9\n", "face vertex index out of bounds"},
        {eight + "f 0 1 2\n", "face vertex index out of bounds"},
        {eight + "f -9 1 2\n", "face vertex index out of bounds"},
        {eight + "f 1 2 99999999999999999999\n", "face vertex index out of bounds"},
        {eight + "vt 0 0\nf 1/1 2/2 3/1\n", "face texcoord index out of bounds"},
        {eight + "vn 0 0 1\nf 1//1 2//1 3//2\n", "face normal index out of bounds"},
        {eight + "mtllib\n", "material parse error"},
        {eight + "usemtl  \t \n", "material parse error"},
        {eight + "v 0 0 \xFF\n", "read error"},
        {"v 1 2\n", "position parse error"},
        {"v 1 x 3\n", "position parse error"},
        {"v 1 2 3 w\n", "position parse error"},
        {"v 1 2 3 0\n", "scaling (w) by zero"},
        {"v 1 2 3 1 1\n", "color parse error (too many or too few components)"},
        {"v 1 2 3 1 1 1 1\n", "color parse error (too many or too few components)"},
        {"v 1 2 3 0.5 0.5 red\n", "color parse error (too many or too few components)"},
        {"vn 0 1\n", "normal parse error"},
        {"vn 0 1 0 0\n", "normal parse error"},
        {"vt\n", "texcoord parse error"},
        {"vt 0 0 0 0\n", "texcoord parse error"},
        {"vt 0,5 0\n", "texcoord parse error"},
        {eight + "f 1 2\n", "invalid polygon"},
        {eight + "f\n", "invalid polygon"},
        {eight + "f 1/1/1/1 2 3\n", "face parse error"},
        {eight + "f 1/ 2 3\n", "face parse error"},
        {eight + "f one 2 3\n", "face parse error"},
        {eight + "f 1 2 3.0\n", "face parse error"},
        {"o\n", "invalid object name"},
    };
    for (const Case& c : cases) EXPECT_EQ(reason(read(c.obj)), c.reason) << c.obj;

    const auto got = read(eight + "f 1 2 9\n");
    EXPECT_EQ(got.error().message(), "model.obj is not valid OBJ: face vertex index out of bounds");
}

// A position must be finite, whether a face uses it or not, and the error names its
// line; the faces' model must measure at most 100 m along each axis.
TEST(ObjErrors, PositionsMustBeFiniteAndTheModelAtMost100Metres) {
    // Three lines long, which the line numbers expected below rely on.
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        std::string obj;
        std::string reason;  // empty: loads
    };
    // A statement continued over several lines is reported at its first line. 1e39 exceeds the
    // float range, and so does 1 / 1e-40 = 1e40 in the fourth row, although each number there is
    // finite. In the fifth row the face leaves out vertex 3, the only one with y = 1, so y
    // measures 0.
    const Case cases[] = {
        {"v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n", "line 2 has a position that is not a finite number"},
        {"# unused\n\n" + tri + "v 0 -inf 0\nf 1 2 3\n", "line 6 has a position that is not a finite number"},
        {"v 0 0 \\\n 1e39\nv 1 0 0\n", "line 1 has a position that is not a finite number"},
        {"v 0 0\t\\\r\n\\\n0\nv 1 1 1 1e-40\n", "line 4 has a position that is not a finite number"},
        {tri + "v 0 0 1e30\nf 1 2 4\n", "the model measures 1 x 0 x 1e+30 mm, more than the 100 m a model may span"},
        {tri + "v 0 0 100000\nf 1 2 4\n", ""},
        // Unused positions are not part of the mesh.
        {tri + "v 0 0 1e30\nf 1 2 3\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.obj);
        const auto got = read(c.obj);
        if (c.reason.empty()) {
            EXPECT_TRUE(got.has_value()) << got.error().message();
        } else {
            EXPECT_EQ(reason(got), c.reason);
        }
    }

    // The same line when the text is parsed in parallel blocks.
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "v " + std::to_string(i % 50) + " 1 2\nf -1 -1 -1\n";
    many += "v 0 nan 0\n";
    // Good lines after the bad one, so that it is not simply the last statement.
    for (int i = 0; i < 100; ++i) many += "v 0 0 0\n";
    Folder none;
    // The reported line must not depend on where the text is cut.
    for (const std::size_t block : {std::size_t{0}, std::size_t{64}, std::size_t{4096}}) {
        const auto got = core_mesh_io::obj::read_obj_in_blocks("m.obj", many, none.neighbour(), block);
        EXPECT_EQ(reason(got), "line 6001 has a position that is not a finite number") << block;
    }
}

// A source that fails after handing out some bytes.
class FailingReader final : public ReadSeek {
public:
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        // The first call delivers data and each later one fails, so the error arrives in the
        // middle of the file.
        if (served_) return std::unexpected(IoError(std::make_error_code(std::errc::io_error)));
        served_ = true;
        const std::string_view start = "v 0 0 0\n";
        // Never writes more than the caller's buffer holds.
        const std::size_t n = std::min(buf.size(), start.size());
        std::copy_n(start.begin(), n, buf.begin());
        return n;
    }
    // Reports success but leaves `served_` alone, so going back to the start does not bring the
    // data back.
    std::expected<std::uint64_t, IoError> seek(std::int64_t, Whence) override { return 0; }

private:
    bool served_ = false;
};

TEST(ObjErrors, AFailingStreamIsAReadErrorAndLogsNothing) {
    FailingReader reader;
    Result got;
    const auto nothing = [](std::string_view) { return std::optional<Bytes>(); };
    const auto log = logged([&] { got = ObjLoader().read("broken.obj", reader, nothing); });
    // The one complete statement already delivered does not turn into a partial model.
    EXPECT_EQ(reason(got), "read error");
    EXPECT_TRUE(log.empty());
}

// A textured square of two triangles: material "wood" over the UV unit square.
constexpr std::string_view SQUARE =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";

TEST(ObjTextures, AMaterialTexturesItsFacesWithUvAsWritten) {
    Folder folder;
    // The blanks around the file name are not part of it; the map holds "wood.png" without them.
    folder.files = {{"model.mtl", "newmtl wood\nKd 1 1 1\nmap_Kd  wood.png \n"}, {"wood.png", "PNG BYTES"}};
    const auto got = read(std::string(SQUARE) + "mtllib model.mtl\nusemtl wood\nf 1/1 2/2 3/3 4/4\n", folder);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->textures, (std::vector<Texture>{{"wood.png", bytes_of("PNG BYTES")}}));
    ASSERT_TRUE(got->mapping.has_value());
    // Each triangle carries the UV pairs of its own three corners. The second is made of corners
    // 1, 3 and 4 of the square, hence (0, 0), (1, 1), (0, 1).
    EXPECT_EQ(got->mapping->faces,
              (std::vector<std::optional<Mapping>>{Mapping{0, {{{0, 0}, {1, 0}, {1, 1}}}},
                                                    Mapping{0, {{{0, 0}, {1, 1}, {0, 1}}}}}));
}

TEST(ObjTextures, AMaterialChangeSplitsTheObject) {
    Folder folder;
    folder.files = {{"lib.mtl", "newmtl a\nmap_Kd a.png\nnewmtl b\n"}, {"a.png", "A"}};
    Result got;
    const auto log = logged([&] {
        got = read(std::string(SQUARE) +
                       "mtllib lib.mtl\no thing\nusemtl a\nf 1/1 2/2 3/3\nusemtl a\nf 1/1 3/3 4/4\n"
                       "usemtl b\nf 1/1 2/2 3/3\n",
                   folder);
    });
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Material b has no texture, so its face keeps an entry without a value, while the map exists
    // because of the other faces.
    EXPECT_EQ(textures_of(*got), (std::vector<int>{0, 0, -1}));
    // The second "usemtl a" changes nothing: one part for a, one for b. Each part has
    // its own copies of the corners it uses.
    EXPECT_EQ(got->mesh.positions.size(), 4U + 3U);
    EXPECT_EQ(log, (std::vector<std::string>{R"(loaded OBJ path="model.obj" objects=2 faces=3 textures=1)"}));
}

TEST(ObjTextures, MaterialFileFallsBackToTheModelsStem) {
    const std::string obj = std::string(SQUARE) + "mtllib missing.mtl\nusemtl m\nf 1/1 2/2 3/3\n";
    Folder beside;
    beside.files = {{"gear.mtl", "newmtl m\nmap_Kd t.png\n"}, {"t.png", "T"}};
    const auto got = read(obj, beside, "parts/gear.obj");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(textures_of(*got), (std::vector<int>{0}));
    // The name from the file is tried first, then the stem of the model's path with ".mtl",
    // without its folder. The texture is asked for only once a material file has been found.
    EXPECT_EQ(beside.asked, (std::vector<std::string>{"missing.mtl", "gear.mtl", "t.png"}));

    // With neither material file available the model still loads, just without textures and
    // without a map.
    Folder empty;
    const auto bare = read(obj, empty, "parts/gear.obj");
    ASSERT_TRUE(bare.has_value()) << bare.error().message();
    EXPECT_EQ(bare->mesh.triangles.size(), 1U);
    EXPECT_TRUE(bare->textures.empty());
    EXPECT_FALSE(bare->mapping.has_value());

    // No plain file name at the end of the path: no fallback.
    Folder dir;
    const auto from_dir = read(obj, dir, "parts/");
    ASSERT_TRUE(from_dir.has_value());
    EXPECT_EQ(dir.asked, (std::vector<std::string>{"missing.mtl"}));
}

TEST(ObjTextures, MtllibNameIsTheWholeRestOfTheLine) {
    Folder folder;
    folder.files = {{"my materials.mtl", "newmtl m\nmap_Kd t.png\n"}, {"t.png", "T"}};
    // The name contains a space, so cutting it at the first blank would ask for "my" and find
    // nothing.
    const auto got = read(std::string(SQUARE) + "mtllib   my materials.mtl \nusemtl m\nf 1/1 2/2 3/3\n", folder);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(folder.asked.front(), "my materials.mtl");
    EXPECT_EQ(textures_of(*got), (std::vector<int>{0}));
}

TEST(ObjTextures, TexturesAreFoundByTheirLastPathPieceAndShared) {
    Folder folder;
    // No file is stored under a name with folders, so a, b and c can only match by the piece after
    // the last slash or backslash. Both a and b arrive at "wood.png" and share index 0.
    folder.files = {
        {"m.mtl",
         "newmtl a\nmap_Kd textures/wood.png\n"
         "newmtl b\nmap_Kd ..\\shared\\wood.png\n"
         "newmtl c\nmap_Kd /abs/stone.png\n"
         "newmtl d\nmap_Kd -s 2 2 1 stone.png\n"  // options are part of the name
         "newmtl e\nmap_Kd nowhere.png\n"},
        {"wood.png", "WOOD"},
        {"stone.png", "STONE"},
        {"unused.png", "-"},
    };
    const auto got = read(std::string(SQUARE) +
                              "mtllib m.mtl\n"
                              "usemtl a\nf 1/1 2/2 3/3\nusemtl b\nf 1/1 2/2 3/3\nusemtl c\nf 1/1 2/2 3/3\n"
                              "usemtl d\nf 1/1 2/2 3/3\nusemtl e\nf 1/1 2/2 3/3\n",
                          folder);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(names_of(got->textures), (std::vector<std::string>{"wood.png", "stone.png"}));
    EXPECT_EQ(got->textures[1].bytes, bytes_of("STONE"));
    // Texture indices follow the loaded list, so c gets 1. For d the whole text "-s 2 2 1
    // stone.png" is looked up and not found, which leaves its face untextured like that of e.
    EXPECT_EQ(textures_of(*got), (std::vector<int>{0, 0, 1, -1, -1}));
    // A name without separators is asked for twice.
    EXPECT_EQ(std::count(folder.asked.begin(), folder.asked.end(), "nowhere.png"), 2);
}

TEST(ObjTextures, ARejectedMaterialFileDropsEveryMaterial) {
    const std::string obj = std::string(SQUARE) + "mtllib good.mtl\nmtllib bad.mtl\nusemtl m\nf 1/1 2/2 3/3\n";
    // In turn: a map without a name, a material without a name, a map before any material, and a
    // name that is not UTF-8.
    for (const char* bad : {"newmtl x\nmap_Kd\n", "newmtl\n", "map_Kd t.png\n", "newmtl x\nmap_Kd \xFF.png\n"}) {
        Folder folder;
        folder.files = {{"good.mtl", "newmtl m\nmap_Kd t.png\n"}, {"bad.mtl", bad}, {"t.png", "T"}};
        const auto got = read(obj, folder);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(got->mesh.triangles.size(), 1U);
        // Material m and its texture are both available through the good file, so an empty list
        // shows that the bad file discards that one as well. The geometry loads regardless.
        EXPECT_TRUE(got->textures.empty()) << bad;
        EXPECT_FALSE(got->mapping.has_value()) << bad;
    }
}

TEST(ObjTextures, FacesWithoutUsableUvPairsAreUntextured) {
    Folder folder;
    folder.files = {{"m.mtl", "newmtl m\nmap_Kd t.png\n"}, {"t.png", "T"}};
    const std::string head = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nmtllib m.mtl\nusemtl m\n";
    struct Case {
        std::string faces;
        // Empty means that the model has no map at all, which differs from a map in which a face
        // has no entry (-1).
        std::vector<int> entries;
    };
    // In the third row both faces share a part with 3 UV indices for 6 corners, so the part loses
    // its mapping altogether. The "g" in the fourth row separates them: the first part keeps its
    // UV and only the second goes without.
    const Case cases[] = {
        {"f 1 2 3\n", {}},                            // no vt indices: no map, texture still found
        {"f 1/1 2/1 3/1\n", {}},                      // a single UV pair in the whole part
        {"f 1/1 2/2 3/1\nf 1 3 4\n", {}},             // index lists of different lengths
        {"f 1/1 2/2 3/1\ng\nf 1 3 4\n", {0, -1}},     // the second part alone lacks them
        {"f 1/1 2/2 3/1\n", {0}},
    };
    for (const Case& c : cases) {
        const auto got = read(head + c.faces, folder);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(textures_of(*got), c.entries) << c.faces;
        // The texture is listed even when no face can use it.
        EXPECT_EQ(names_of(got->textures), (std::vector<std::string>{"t.png"})) << c.faces;
    }
}

TEST(ObjTextures, GroupsKeepTheMaterialAndEmptyPartsAreSkipped) {
    Folder folder;
    folder.files = {{"m.mtl", "newmtl m\nmap_Kd t.png\n"}, {"t.png", "T"}};
    Result got;
    const auto log = logged([&] {
        got = read(std::string(SQUARE) +
                       "mtllib m.mtl\ng empty\no also_empty\nusemtl m\ng one\nf 1/1 2/2 3/3\n"
                       "g two\nf 1/1 3/3 4/4\no trailing\n",
                   folder);
    });
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // "usemtl" comes before both groups, and starting group two does not reset it.
    EXPECT_EQ(textures_of(*got), (std::vector<int>{0, 0}));
    // Parts one and two, and the open part at the end although it has no faces.
    EXPECT_EQ(log, (std::vector<std::string>{R"(loaded OBJ path="model.obj" objects=3 faces=2 textures=1)"}));
}

TEST(ObjLoad, ReadsNeighboursBesideTheModelFile) {
    core_base::testing::TempDir tmp;
    const auto write = [&](const std::string& name, std::string_view content) {
        fs::create_directories((tmp / name).parent_path());
        std::ofstream(tmp / name, std::ios::binary) << content;
    };
    // The material file is named relative to the model and the texture name includes a folder, so
    // both lookups must start in `shop`.
    write("shop/chair.obj", std::string(SQUARE) + "mtllib chair.mtl\nusemtl m\nf 1/1 2/2 3/3 4/4\n");
    write("shop/chair.mtl", "newmtl m\nmap_Kd tex/seat.png\n");
    write("shop/tex/seat.png", "SEAT");
    // A file with the same last name, one level above the model's folder; its bytes must not turn
    // up as the texture.
    write("seat.png", "OUTSIDE");

    auto loader = core_mesh_io::loader::loader_for_extension("OBJ");
    ASSERT_TRUE(loader.has_value());
    EXPECT_NE(dynamic_cast<const ObjLoader*>(loader->get()), nullptr);
    const auto got = (*loader)->load(tmp / "shop/chair.obj");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The name keeps its folder because the file is found under the name as written, not by its
    // last piece.
    EXPECT_EQ(got->textures, (std::vector<Texture>{{"tex/seat.png", bytes_of("SEAT")}}));
    EXPECT_EQ(textures_of(*got), (std::vector<int>{0, 0}));
}

}  // namespace
