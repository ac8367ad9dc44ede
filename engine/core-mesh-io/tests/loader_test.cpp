/*
 * Exercises the loader layer from outside: picking a loader by extension, the texts of its errors,
 * finding files beside a model, and the coordinate check on a finished mesh. Most tests walk a
 * table of cases, with a trace that names the failing row. The neighbour tests share a fixture
 * that builds a small folder tree with links in a temporary directory. A probe loader run through
 * `load` shows which folder the lookup passed to a format's own reading step is tied to.
 */
#include "core_mesh_io/loader.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "core_base/text.hpp"
#include "core_mesh_io/stl.hpp"

namespace {

namespace fs = std::filesystem;
using core_base::error::IoError;
using core_base::testing::TempDir;
using core_mesh_io::error::MeshIoError;
using core_mesh_io::loaded::Loaded;
using core_mesh_io::loaded::Texture;
using core_mesh_io::loader::loader_for_extension;
using core_mesh_io::loader::MeshLoader;
using core_mesh_io::loader::model_folder;
using core_mesh_io::loader::Neighbour;
using core_mesh_io::loader::read_beside;
using core_mesh_io::loader::ReadSeek;
using Bytes = std::vector<std::uint8_t>;

// Takes the length from the view, so zero bytes inside the text are kept.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A file stream does not create folders, so the parents are made first. The stream is a temporary:
// it is closed at the end of the statement, and the content is on file before the caller goes on.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Changes the working directory for the life of the object.
class WorkingDirectory {
public:
    // The old directory is stored in the initialiser, before the body changes it. The working
    // directory belongs to the whole process, so code on other threads sees the change as well.
    explicit WorkingDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    // A copy would set the directory back a second time, at the end of its own life.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    // Also runs when a failed ASSERT leaves the test early. As a local of a fixture test it goes
    // before the fixture's members, so the process has left the model folder before `tmp` is
    // destroyed.
    ~WorkingDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(LoaderForExtension, FindsTheStlLoaderWhateverTheLetterCase) {
    for (const char* ext : {"stl", "STL", "Stl", "sTL"}) {
        SCOPED_TRACE(ext);
        auto loader = loader_for_extension(ext);
        ASSERT_TRUE(loader.has_value());
        // `loader->get()` goes through the expected to the raw pointer that the held smart pointer
        // keeps; the cast yields null for a loader of another format.
        EXPECT_NE(dynamic_cast<const core_mesh_io::stl::StlLoader*>(loader->get()), nullptr);
        // Fatal on a wrong count, because the next line indexes the first element.
        ASSERT_EQ((*loader)->extensions().size(), 1U);
        EXPECT_EQ((*loader)->extensions()[0], "stl");
    }
}

TEST(LoaderForExtension, RejectsOtherTextsWithTheLowerCasedExtension) {
    struct Case {
        std::string_view given;
        std::string_view extension;
        std::string_view message;
    };
    // The extension is matched whole: neither a leading dot nor a trailing space is removed, so
    // ".stl" and "stl " are refused although "stl" is known.
    const Case cases[] = {
        {"ply", "ply", R"(no loader registered for extension "ply")"},
        {"PLY", "ply", R"(no loader registered for extension "ply")"},
        {".stl", ".stl", R"(no loader registered for extension ".stl")"},
        {"stl ", "stl ", R"(no loader registered for extension "stl ")"},
        {"", "", R"(no loader registered for extension "")"},
        // Only ASCII letters are lowered; quotes and control characters are escaped.
        {"S\"T\\L\n\xC3\x84", "s\"t\\l\n\xC3\x84", R"(no loader registered for extension "s\"t\\l\n)"
                                                   "\xC3\x84\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        auto loader = loader_for_extension(c.given);
        ASSERT_FALSE(loader.has_value());
        // `get` yields null when the error is of another kind, so the check below must stop the
        // test before the pointer is used.
        const auto* unsupported = loader.error().get<MeshIoError::UnsupportedExtension>();
        ASSERT_NE(unsupported, nullptr);
        EXPECT_EQ(unsupported->extension, c.extension);
        EXPECT_EQ(loader.error().message(), c.message);
        EXPECT_EQ(loader.error().source(), nullptr);
    }
}

TEST(MeshIoError, MessagesDebugFormsAndSources) {
    struct Case {
        MeshIoError error;
        std::string message;
        std::string debug;
        bool has_source;
    };
    // The byte FF cannot occur in UTF-8, so the path shows U+FFFD (EF BF BD) in its place in both
    // forms. A quote inside a reason stays as it is in the message and is escaped only in the
    // debug form.
    const Case cases[] = {
        {MeshIoError::io("dir/a b.stl", IoError(std::make_error_code(std::errc::no_such_file_or_directory))),
         "cannot read dir/a b.stl",
         R"(Io { path: "dir/a b.stl", source: Os { code: 2, message: "No such file or directory" } })", true},
        {MeshIoError::malformed("m\xFF.stl", "STL", "unexpected end of data"),
         "m\xEF\xBF\xBD.stl is not valid STL: unexpected end of data",
         "Malformed { path: \"m\xEF\xBF\xBD.stl\", format: \"STL\", reason: \"unexpected end of data\" }", false},
        {MeshIoError::undecodable_texture("tex/a.png", "bad \"chunk\""),
         R"(texture tex/a.png cannot be decoded: bad "chunk")",
         R"(UndecodableTexture { name: "tex/a.png", reason: "bad \"chunk\"" })", false},
        {MeshIoError::unsupported_extension("ply"), R"(no loader registered for extension "ply")",
         R"(UnsupportedExtension("ply"))", false},
        {MeshIoError::unimplemented("3MF beam lattice"), "3MF beam lattice import is not implemented yet",
         R"(Unimplemented("3MF beam lattice"))", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.source() != nullptr, c.has_source);
    }
    // The chain walks from the outer message to the system error without repeating it.
    EXPECT_EQ(core_base::error::chain(cases[0].error), "cannot read dir/a b.stl: No such file or directory (os error 2)");
}

TEST(ModelFolder, IsThePathWithoutItsLastComponent) {
    struct Case {
        const char* path;
        const char* folder;
    };
    // A trailing separator does not count as a component: "models/part/" gives "models", whereas
    // `parent_path` of the standard library would give "models/part".
    const Case cases[] = {
        {"models/part/a.stl", "models/part"},
        {"/a.stl", "/"},
        {"a.stl", ""},  // neighbours relative to the working directory
        {"models/part/", "models"},
        {"", "."},
        {"/", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Paths are compared component by component, so the empty folder and "." count as
        // different results.
        EXPECT_EQ(model_folder(c.path), fs::path(c.folder));
    }
}

// A model folder with files below it, a file beside it and links in and out.
class ReadBeside : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing this file also creates the model folder, which the links further down need to
        // exist.
        write_file(model / "a.png", "top");
        write_file(model / "tex" / "a.png", "below");
        write_file(tmp / "shared.mtl", "outside");
        write_file(tmp / "elsewhere" / "x.png", "far");
        fs::create_directories(model / "folder.png");
        // A relative target is resolved from the folder that holds the link, so this one points to
        // `tmp/shared.mtl`.
        fs::create_symlink("../shared.mtl", model / "out.png");
        fs::create_symlink(tmp.path() / "elsewhere", model / "outdir");
        fs::create_symlink("tex/a.png", model / "in.png");
        // A link may be created without its target; this one resolves to nothing.
        fs::create_symlink("missing.png", model / "dangling.png");
        fs::create_directory_symlink(model, tmp / "model-link");
    }

    // Must stay above `model`, whose initialiser uses it: members are initialised in the order of
    // their declaration.
    TempDir tmp;
    fs::path model = tmp / "model";
};

TEST_F(ReadBeside, DeliversFilesInTheFolderAndBelowOnly) {
    struct Case {
        // Owns its text, because two rows are built from temporary path strings that a view would
        // outlive.
        std::string name;
        std::optional<std::string> content;
    };
    // The last row passes its length, 5 + 1 + 16 = 22, since a string built from the bare literal
    // would end at the zero byte and ask for "a.png", which exists. The name must be refused as a
    // whole, not cut at the zero.
    const Case cases[] = {
        {"a.png", "top"},
        {"./a.png", "top"},
        {"tex/a.png", "below"},
        {"tex//a.png", "below"},
        {"tex/./a.png", "below"},
        {"in.png", "below"},  // a link that stays inside
        {"../shared.mtl", std::nullopt},
        {"tex/../a.png", std::nullopt},  // any parent step, even one that comes back
        {(tmp / "shared.mtl").string(), std::nullopt},
        {(model / "a.png").string(), std::nullopt},  // absolute, even inside the folder
        {"out.png", std::nullopt},               // a link that leaves the folder
        {"outdir/x.png", std::nullopt},          // through a linked folder
        {"dangling.png", std::nullopt},
        {"missing.png", std::nullopt},
        {"folder.png", std::nullopt},  // a folder where a file is expected
        {"", std::nullopt},
        {".", std::nullopt},
        {std::string("a.png\0../../shared.mtl", 22), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = read_beside(model, c.name);
        if (c.content) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, bytes_of(*c.content));
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

TEST_F(ReadBeside, FolderReachedThroughALinkStillHoldsItsFiles) {
    // The folder's own link has to be followed too: comparing the resolved file `model/tex/a.png`
    // with the unresolved `model-link` would make it look like a file outside.
    EXPECT_EQ(read_beside(tmp / "model-link", "tex/a.png"), bytes_of("below"));
    EXPECT_EQ(read_beside(tmp / "model-link", "../shared.mtl"), std::nullopt);
}

TEST_F(ReadBeside, EmptyFolderMeansTheWorkingDirectory) {
    const WorkingDirectory cwd(model);
    EXPECT_EQ(read_beside("", "tex/a.png"), bytes_of("below"));
    EXPECT_EQ(read_beside("", "../shared.mtl"), std::nullopt);
    EXPECT_EQ(read_beside("", "out.png"), std::nullopt);
}

TEST_F(ReadBeside, RefusesAFileLargerThanTheLimitWithoutReadingIt) {
    const fs::path big = model / "big.png";
    // `resize_file` needs an existing file, so an empty one is written first and then grown to one
    // byte over the limit.
    write_file(big, "");
    // Sparse: costs no disk space and is never read.
    fs::resize_file(big, core_mesh_io::loader::MAX_NEIGHBOUR_BYTES + 1);
    EXPECT_EQ(read_beside(model, "big.png"), std::nullopt);
}

// A loader that delivers the neighbour "a.png" as its only texture, to observe what
// `load` hands to `read`.
class NeighbourProbe final : public MeshLoader {
public:
    [[nodiscard]] std::span<const std::string_view> extensions() const override { return EXTS; }

protected:
    [[nodiscard]] std::expected<Loaded, MeshIoError> read_model(
        const fs::path& /*path*/, ReadSeek& reader, const Neighbour& neighbour,
        std::optional<core_mesh_io::loader::Extent>& /*measured*/) const override {
        // The textures show what arrived and in which order: first the model's own bytes as
        // "self", then the neighbour if the lookup found one.
        Loaded out;
        auto own = reader.read_to_end();
        // The stream reports an error of its own type, so it is rewrapped as the type this method
        // returns.
        if (!own) return std::unexpected(MeshIoError::malformed("probe", "PROBE", own.error().message()));
        out.textures.push_back(Texture{"self", *own});
        if (auto bytes = neighbour("a.png")) out.textures.push_back(Texture{"a.png", *bytes});
        return out;
    }

private:
    // The span below only refers to this array; static storage keeps it valid for every caller of
    // `extensions`.
    static constexpr std::string_view EXTS_DATA[] = {"probe"};
    static constexpr std::span<const std::string_view> EXTS{EXTS_DATA};
};

TEST_F(ReadBeside, LoadLooksUpNeighboursInTheModelsFolder) {
    write_file(model / "m.probe", "model bytes");
    const std::vector<Texture> expected = {{"self", bytes_of("model bytes")}, {"a.png", bytes_of("top")}};

    // The probe is called directly, without a lookup by extension, so "probe" need not be
    // registered anywhere.
    auto by_full_path = NeighbourProbe().load(model / "m.probe");
    ASSERT_TRUE(by_full_path.has_value());
    EXPECT_EQ(by_full_path->textures, expected);

    // A bare file name: the model and its neighbours are relative to the working directory.
    const WorkingDirectory cwd(model);
    auto bare = NeighbourProbe().load("m.probe");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->textures, expected);
}

TEST(Load, FileThatCannotBeOpenedIsAnIoErrorNamingThePath) {
    TempDir tmp;
    fs::create_directories(tmp / "folder.stl");
    auto loader = loader_for_extension("stl");
    ASSERT_TRUE(loader.has_value());

    struct Case {
        fs::path path;
        int code;
    };
    // POSIX lets a folder be opened for reading and reports EISDIR only on the read itself, so the
    // second row covers a failure after a successful open.
    const Case cases[] = {{tmp / "missing.stl", ENOENT}, {tmp / "folder.stl", EISDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = (*loader)->load(c.path);
        ASSERT_FALSE(got.has_value());
        const auto* io = got.error().get<MeshIoError::Io>();
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->path, c.path);
        EXPECT_EQ(got.error().message(), "cannot read " + c.path.string());
        // Null for a missing source as well as for one of another type; either way the test stops
        // before the code is read.
        const auto* source = dynamic_cast<const IoError*>(got.error().source());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->code().value(), c.code);
    }
}

TEST(Load, MalformedStlNamesThePathTheFormatAndTheReason) {
    TempDir tmp;
    const fs::path path = tmp / "short.stl";
    // 15 bytes are fewer than the 84 that a binary STL starts with, and the first word is not
    // "solid", so neither form of the format fits.
    write_file(path, "not an stl file");
    auto got = core_mesh_io::stl::StlLoader().load(path);
    ASSERT_FALSE(got.has_value());
    const auto* malformed = got.error().get<MeshIoError::Malformed>();
    ASSERT_NE(malformed, nullptr);
    EXPECT_EQ(malformed->format, "STL");
    EXPECT_EQ(got.error().message(),
              path.string() + R"( is not valid STL: it reads as text STL but line 1 has "not" where "solid" was expected)");
    EXPECT_EQ(got.error().source(), nullptr);
}

// The check every read ends with: the first vertex (from 1) that is not finite, else
// the size when it exceeds 100 m along an axis; the same answer in every arena.
TEST(CoordinateFault, NamesTheFirstBadVertexOrTheSize) {
    using core_geometry::mesh::Mesh;
    using core_geometry::mesh::Vec3;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Mesh big;
    // On its own this mesh spans 999 x 0 x 0. A replaced vertex at y = 0 and z = 0 is what
    // produces the 0.5 and the 1 in the messages below.
    for (int i = 0; i < 100000; ++i) big.positions.push_back({static_cast<float>(i % 1000), 0.5F, -1.0F});
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, Vec3>> set;  // positions of `big` replaced
        std::optional<std::string> fault;
    };
    // The limit itself passes: 999 - (-99001) = 100000 mm. The next row is one float step further
    // out, 100000.0078, printed as 100000.01. In the last row each coordinate is finite but the
    // difference, 6e38, exceeds the float range and shows as inf. Row two lists index 90000 first,
    // yet 70000 is named, counted from 1.
    const Case cases[] = {
        {"clean", {}, std::nullopt},
        {"two bad, the first named", {{90000, {0, inf, 0}}, {70000, {nan, 1, 2}}},
         "vertex 70001 has a coordinate that is not a finite number: (nan, 1, 2)"},
        {"bad in the first place", {{0, {0, 0, -inf}}}, "vertex 1 has a coordinate that is not a finite number: (0, 0, -inf)"},
        {"exactly 100 m", {{5, {-99001, 0, 0}}}, std::nullopt},
        {"a little more", {{5, {-99001.01F, 0, 0}}},
         "the model measures 100000.01 x 0.5 x 1 mm, more than the 100 m a model may span"},
        {"1e30 in z", {{99999, {1, 1, 1e30F}}}, "the model measures 999 x 0.5 x 1e+30 mm, more than the 100 m a model may span"},
        {"opposite ends of the float range", {{3, {-3e38F, 0, 0}}, {4, {3e38F, 0, 0}}},
         "the model measures inf x 0.5 x 1 mm, more than the 100 m a model may span"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that replaced vertices do not carry over into the next
        // one.
        Mesh m = big;
        for (const auto& [i, p] : c.set) m.positions[i] = p;
        for (int threads : {1, 3, 8}) {
            // The arena caps how many threads work on the check. Which thread meets a bad vertex
            // first may vary, but the answer must not.
            tbb::task_arena arena(threads);
            EXPECT_EQ(arena.execute([&] { return core_mesh_io::loader::coordinate_fault(m); }), c.fault) << threads;
        }
    }
    // Without vertices there is nothing to measure, and that is no fault.
    EXPECT_EQ(core_mesh_io::loader::coordinate_fault(Mesh{}), std::nullopt);
}

}  // namespace
