/*
 * Checks that a project saved as a ZIP archive loads back bit for bit, that bad archives are
 * refused with an exact error text, and that a failed save leaves the previous file alone. Most
 * tests start from sample(): bad input is built entry by entry with archive_of(), patched in place
 * through find_in(), state_size() or set32(), and handed to the loader by read_bytes(). Failures
 * are mostly judged on the message chain, so rewording an error breaks tests here. Tests that
 * touch the disk work in a TempDir of their own, and those that need outside tools skip when the
 * tools are absent.
 */
#include "core_engine/project_archive.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core_base/stream.hpp"
#include "core_base/testing.hpp"
#include "core_engine/project/blob.hpp"
#include "core_format/zip.hpp"

namespace {

namespace fs = std::filesystem;
namespace project = core_engine::project;
using core_base::error::IoError;
using core_engine::project::BuiltCavity;
using core_engine::project::Manifest;
using core_engine::project::ModelMeshes;
using core_engine::project::ObjectState;
using core_engine::project::Project;
using core_engine::project::ProjectError;
using core_format::zip::ZipReader;
using core_format::zip::ZipWriter;
using core_geometry::mesh::Mesh;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- helpers

// A small solid: a tetrahedron moved by `d`, with a NaN and a -0 so that bit-exact
// round trips show.
Mesh tetra(float d) {
    Mesh m;
    // The z of the first vertex is -0, which compares equal to +0 as a float; a loss of its sign
    // shows up only in a comparison of bits. With d = 5 the corners are (5, 0, -0), (6, 0, 0), (5,
    // 1, 0) and (5, 0, 1).
    m.positions = {{d, 0.0F, -0.0F}, {d + 1.0F, 0.0F, 0.0F}, {d, 1.0F, 0.0F}, {d, 0.0F, 1.0F}};
    // The four faces are wound counter-clockwise seen from outside: 0, 2, 1 with d = 0 has the
    // normal (0, 0, -1), pointing down and away from the solid.
    m.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    return m;
}

// A mesh whose blob does not compress: `n` vertices of random bits.
Mesh noise(std::size_t n, std::uint32_t seed) {
    Mesh m;
    // This is a xorshift generator, which would stay at 0 forever once it got there. The + 1 makes
    // seed 0 start at 1, and the multiplier spreads neighbouring seeds such as 1 and 2 far apart.
    // A fixed seed gives the same mesh on each run.
    std::uint32_t x = seed * 2654435761U + 1;
    for (std::size_t i = 0; i < n; ++i) {
        std::array<float, 3> p{};
        for (float& f : p) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // The 32 random bits are taken as a float unchanged, so NaNs and infinities can occur.
            // The result is for size and compression tests, not for geometry, and has no
            // triangles.
            f = std::bit_cast<float>(x);
        }
        m.positions.push_back({p[0], p[1], p[2]});
    }
    return m;
}

// `built` decides whether the manifest entry carries a built cavity. That in turn decides whether
// loading asks for models/<i>/shell.mesh, so an object made with true needs a shell in the
// project's meshes as well.
ObjectState object(std::string name, bool built) {
    ObjectState o;
    o.name = std::move(name);
    o.transform.translation = {1.5F, -2.0F, 0.25F};
    if (built) {
        BuiltCavity b;
        b.cavity_faces = {2, 4};
        b.cavity_mm3 = 12.5F;
        b.voxel_mm = 0.5F;
        o.hollow.built = b;
    }
    return o;
}

// Two objects: the first hollowed (with its shell), the second not; a picture.
Project sample() {
    // The meshes run parallel to the manifest's objects: index i in both is the same model, and
    // the same i appears in the entry names models/<i>/. A test that removes or adds on one side
    // alone makes a mismatch on purpose.
    Project p;
    p.manifest.printer = "printer-a";
    p.manifest.plates = {"Plate 1"};
    p.manifest.objects = {object("hollowed", true), object("solid", false)};
    p.meshes = {ModelMeshes{std::make_shared<const Mesh>(tetra(0.0F)), std::make_shared<const Mesh>(tetra(5.0F))},
                ModelMeshes{std::make_shared<const Mesh>(tetra(10.0F)), nullptr}};
    // The second source gets a NaN in the y of vertex 1. Since NaN is unequal to itself, a
    // comparison of floats would report this mesh as changed even after a perfect round trip,
    // which is why same_bits() compares written blobs.
    Mesh odd = tetra(10.0F);
    odd.positions[1].y = std::numeric_limits<float>::quiet_NaN();
    p.meshes[1].source = std::make_shared<const Mesh>(odd);
    // Eight signature bytes and three more, 11 in all. The size test further down relies on that
    // count when it states 12.
    p.preview = Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    return p;
}

// Bit for bit, NaN payloads and signed zeros included.
bool same_bits(const Mesh& a, const Mesh& b) {
    return project::blob::write(a) == project::blob::write(b);
}

// The whole project as read back equals what was saved: the manifest, the meshes bit
// for bit, shells exactly where they were, the picture.
void expect_same(const Project& got, const Project& want) {
    // The manifest is compared first and the mesh count against its objects, not against
    // want.meshes, because a project may be saved with more meshes than objects and the surplus
    // does not come back.
    EXPECT_EQ(got.manifest, want.manifest);
    ASSERT_EQ(got.meshes.size(), want.manifest.objects.size());
    for (std::size_t i = 0; i < got.meshes.size(); ++i) {
        // The ASSERTs guard the dereferences that follow. They leave this helper only, not the
        // calling test, which goes on with the failure already recorded.
        ASSERT_NE(got.meshes[i].source, nullptr);
        EXPECT_TRUE(same_bits(*got.meshes[i].source, *want.meshes[i].source)) << i;
        // Presence is compared before content: a shell that appears where none was saved is as
        // wrong as one that got lost.
        ASSERT_EQ(got.meshes[i].shell != nullptr, want.meshes[i].shell != nullptr) << i;
        if (want.meshes[i].shell) {
            EXPECT_TRUE(same_bits(*got.meshes[i].shell, *want.meshes[i].shell)) << i;
        }
    }
    EXPECT_EQ(got.preview, want.preview);
}

// A failed read records a test failure and gives empty bytes. Two failed reads would compare
// equal, but the recorded failure still fails the test.
Bytes file_bytes(const fs::path& path) {
    auto b = core_base::stream::read_file(path);
    EXPECT_TRUE(b.has_value()) << path;
    return b ? *b : Bytes{};
}

// Writes the bytes as they are, without going through a project save, for files that must exist
// before the code under test runs.
void put_file(const fs::path& path, const Bytes& bytes) {
    auto w = core_base::stream::FileWriter::create(path);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->write_all(bytes).has_value());
    ASSERT_TRUE(w->flush().has_value());
}

// Sorted because a directory iterator gives names in no fixed order. Comparing the whole list also
// shows temporary files left behind by a save.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Loads straight from memory, with no file involved, which lets the failure tests try many patched
// archives quickly.
std::expected<Project, ProjectError> read_bytes(const Bytes& bytes) {
    return project::read_from(std::make_unique<core_base::stream::OwnedMemoryReader>(bytes));
}

// The chain of messages of an error, outer to inner.
std::string chain(const ProjectError& e) { return core_base::error::chain(e); }

// The pretty manifest text of a manifest.
std::string text_of(const Manifest& m) {
    // Tests edit this text by searching for literal pieces such as "version": 5 with its single
    // space, so they depend on the pretty layout. In another layout the searches would find
    // nothing.
    auto t = project::write_manifest(m, core_base::json::Layout::Pretty);
    EXPECT_TRUE(t.has_value());
    return t ? *t : std::string();
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An archive made entry by entry with the ZIP writer, deflated or stored.
struct Item {
    std::string name;
    Bytes bytes;
    // A stored entry keeps its bytes unchanged in the archive, so find_in() can locate them and a
    // test can flip a chosen one. In a deflated entry the same bytes would not be there to find.
    bool deflated = true;
};

Bytes archive_of(const std::vector<Item>& items) {
    ZipWriter zip(std::make_unique<core_base::stream::VecWriter>());
    for (const Item& it : items) {
        // The deflated way takes the whole entry in one call; the stored way opens an entry and
        // then writes its data into it.
        if (it.deflated) {
            EXPECT_TRUE(zip.deflated_entry(it.name, it.bytes).has_value()) << it.name;
        } else {
            EXPECT_TRUE(zip.start_entry(it.name).has_value()) << it.name;
            EXPECT_TRUE(zip.write(it.bytes).has_value()) << it.name;
        }
    }
    auto out = zip.finish();
    EXPECT_TRUE(out.has_value());
    // finish() hands back the sink given to the constructor, seen through its base type, so it is
    // cast back to the memory writer to take the bytes out.
    return std::move(dynamic_cast<core_base::stream::VecWriter&>(**out)).take();
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    // Each byte is widened to 32 unsigned bits before the shift. As a plain int, a byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Makes entry `k` of an archive state `size` uncompressed bytes, in its directory
// entry and its local header alike.
void state_size(Bytes& zip, std::size_t k, std::uint32_t size) {
    // The end record of a ZIP without a comment is its last 22 bytes, and the offset of the
    // directory sits 16 bytes into it. An archive with a comment would make this read the wrong
    // place.
    std::size_t at = le32(zip, zip.size() - 22 + 16);
    // A directory entry is 46 fixed bytes followed by the name, the extra field and the comment,
    // whose lengths are at 28, 30 and 32. For project.json with neither of the last two, the step
    // is 46 + 12 = 58 bytes.
    for (std::size_t i = 0; i < k; ++i) at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
    // The uncompressed size is at 24 in the directory entry and at 22 in the local header, whose
    // offset is at 42. Both are set so that the two copies agree and a refusal comes from the size
    // itself, not from a difference between them. The compressed size and the CRC-32 stay as
    // written.
    set32(zip, at + 24, size);
    set32(zip, le32(zip, at + 42) + 22, size);
}

// Where `needle` starts in `hay`.
std::size_t find_in(const Bytes& hay, const Bytes& needle) {
    // Gives the first occurrence, so the needle should be distinctive. When it is absent the
    // expectation fails and the size of `hay` is returned, which is not a valid index.
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    EXPECT_NE(it, hay.end());
    return static_cast<std::size_t>(it - hay.begin());
}

// A command's exit status and output (standard error included).
std::pair<int, std::string> run(const std::string& command) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, ""};
    std::string out;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    // The first value is the wait status from pclose, not the bare exit code: on Linux an exit
    // code of 1 arrives as 256. Comparing with 0 is the sound use of it; -1 means that the command
    // could not be started.
    return {pclose(p), out};
}

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Keeps spaces and other shell characters in a path from being interpreted. The path itself must
// hold no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// ---------------------------------------------------------------- the archive

TEST(ProjectArchive, ToolsSeeTheEntriesAndTheirFixedSettings) {
    if (!have("unzip") || !have("zipinfo")) GTEST_SKIP() << "unzip and zipinfo are not installed";
    core_base::testing::TempDir dir;
    const fs::path file = dir / "job.quorvel";
    ASSERT_TRUE(project::save(file, sample()).has_value());

    const auto [tested, test_out] = run("unzip -t " + quoted(file));
    EXPECT_EQ(tested, 0) << test_out;
    EXPECT_NE(test_out.find("No errors detected in compressed data"), std::string::npos) << test_out;

    const auto [listed, names] = run("zipinfo -1 " + quoted(file));
    EXPECT_EQ(listed, 0);
    // The order is part of the check: the manifest first, then the picture, then for each model
    // its source and its shell, if there is one. Object 1 has no built cavity and so no shell
    // entry.
    EXPECT_EQ(names, "project.json\npreview.png\nmodels/0/source.mesh\nmodels/0/shell.mesh\nmodels/1/source.mesh\n");

    const auto [status, info] = run("zipinfo -v " + quoted(file));
    ASSERT_EQ(status, 0) << info;
    EXPECT_NE(info.find("There is no zipfile comment."), std::string::npos) << info;
    // One block per entry, in the directory's order.
    std::vector<std::string> blocks;
    // Cuts the verbose listing at its entry headings. Each block runs up to the next heading, and
    // the last one to the end of the text, where the search gives npos and ends the loop.
    for (std::size_t at = info.find("Central directory entry #"); at != std::string::npos;) {
        const std::size_t next = info.find("Central directory entry #", at + 1);
        blocks.push_back(info.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    ASSERT_EQ(blocks.size(), 5U) << info;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string& b = blocks[i];
        // Index 1 is preview.png, the one entry that is stored; the manifest and the meshes are
        // deflated.
        const bool stored = i == 1;
        EXPECT_NE(b.find(stored ? "compression method:                             none (stored)"
                                : "compression method:                             deflated"),
                  std::string::npos)
            << b;
        // A fixed date, the earliest a DOS timestamp can hold, keeps the clock out of the file.
        // Without it two saves of one project could differ.
        EXPECT_NE(b.find("file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), std::string::npos)
            << b;
        EXPECT_NE(b.find("Unix file attributes (100644 octal):            -rw-r--r--"), std::string::npos) << b;
        EXPECT_NE(b.find("There is no file comment."), std::string::npos) << b;
        EXPECT_EQ(b.find("extra field contains"), std::string::npos) << b;
    }
    // A folder entry has a name ending in a slash, which in this listing would be followed by a
    // newline.
    EXPECT_EQ(names.find("/\n"), std::string::npos) << "no folder entries";
}

TEST(ProjectArchive, SavesReadBackAndTwiceGiveTheSameBytes) {
    core_base::testing::TempDir dir;
    const Project p = sample();
    ASSERT_TRUE(project::save(dir / "a.quorvel", p).has_value());
    ASSERT_TRUE(project::save(dir / "b.quorvel", p).has_value());
    const Bytes a = file_bytes(dir / "a.quorvel");
    // Byte equality is stricter than reading back equal: it would catch a timestamp, a random name
    // or an unstable order of entries getting into the file.
    EXPECT_EQ(a, file_bytes(dir / "b.quorvel"));

    auto loaded = project::load(dir / "a.quorvel");
    ASSERT_TRUE(loaded.has_value()) << chain(loaded.error());
    expect_same(*loaded, p);
    // The same bytes from memory read the same.
    auto in_memory = project::read_from(std::make_unique<core_base::stream::MemoryReader>(a));
    ASSERT_TRUE(in_memory.has_value());
    expect_same(*in_memory, p);

    // Saving what was read gives the file again.
    ASSERT_TRUE(project::save(dir / "c.quorvel", *loaded).has_value());
    // Shows that loading loses nothing that saving writes, down to the text of the manifest. The
    // listing after it confirms that three saves left three files and nothing else.
    EXPECT_EQ(file_bytes(dir / "c.quorvel"), a);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.quorvel", "b.quorvel", "c.quorvel"}));
}

TEST(ProjectArchive, EmptyProjectsAndPictures) {
    core_base::testing::TempDir dir;
    Project empty;
    ASSERT_TRUE(project::save(dir / "empty.quorvel", empty).has_value());
    auto zip = ZipReader::open(std::make_unique<core_base::stream::OwnedMemoryReader>(file_bytes(dir / "empty.quorvel")));
    ASSERT_TRUE(zip.has_value());
    // With no objects and no picture the manifest is the only entry, so an absent picture is told
    // by a missing entry and not by an empty one.
    ASSERT_EQ(zip->entry_count(), 1U);
    EXPECT_EQ(zip->name(0).value(), "project.json");
    auto back = project::load(dir / "empty.quorvel");
    ASSERT_TRUE(back.has_value());
    expect_same(*back, empty);
    EXPECT_FALSE(back->preview.has_value());

    // A picture of no bytes is present and empty.
    empty.preview = Bytes{};
    // An optional that holds no bytes is not the same as an empty optional: here the entry must be
    // written, and be found again on loading.
    ASSERT_TRUE(project::save(dir / "blank.quorvel", empty).has_value());
    back = project::load(dir / "blank.quorvel");
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->preview.has_value());
    EXPECT_TRUE(back->preview->empty());
}

TEST(ProjectArchive, ExtraMeshesAndShellsAreWrittenAndIgnored) {
    core_base::testing::TempDir dir;
    Project p = sample();
    // Saving writes whatever meshes are given, while loading goes by the manifest's objects. Two
    // objects with three meshes therefore come back as two, and the shell of object 1 is dropped
    // because its manifest entry has no built cavity.
    p.meshes[1].shell = std::make_shared<const Mesh>(tetra(20.0F));  // object 1 has no built cavity
    p.meshes.push_back(ModelMeshes{std::make_shared<const Mesh>(tetra(30.0F)), nullptr});
    ASSERT_TRUE(project::save(dir / "x.quorvel", p).has_value());
    auto back = project::load(dir / "x.quorvel");
    ASSERT_TRUE(back.has_value()) << chain(back.error());
    ASSERT_EQ(back->meshes.size(), 2U);
    EXPECT_EQ(back->meshes[1].shell, nullptr);
    auto zip = ZipReader::open(std::make_unique<core_base::stream::OwnedMemoryReader>(file_bytes(dir / "x.quorvel")));
    ASSERT_TRUE(zip.has_value());
    // The entries are in the file all the same, which proves that it was the loader that passed
    // over them.
    EXPECT_TRUE(zip->find("models/1/shell.mesh").has_value());
    EXPECT_TRUE(zip->find("models/2/source.mesh").has_value());
}

TEST(ProjectArchive, AFormatFourProjectOpensAndSavesAsFormatFive) {
    const Project p = sample();
    std::string text = text_of(p.manifest);
    // Format 4 kept the whole printer profile where format 5 keeps its id.
    const std::string by_id = "\"printer\": \"printer-a\"";
    ASSERT_NE(text.find(by_id), std::string::npos);
    // Only the id survives the upgrade: the loaded manifest must equal one that holds "printer-a"
    // alone, so the name in the old profile has to be dropped.
    text.replace(text.find(by_id), by_id.size(), R"("printer": {"id": "printer-a", "name": "Printer A"})");
    // The 12 is the length of "version": 5 with its quotes, colon, space and digit.
    text.replace(text.find("\"version\": 5"), 12, "\"version\": 4");
    const Bytes old = archive_of({{"project.json", bytes_of(text)},
                                  {"preview.png", *p.preview, false},
                                  {"models/0/source.mesh", project::blob::write(*p.meshes[0].source)},
                                  {"models/0/shell.mesh", project::blob::write(*p.meshes[0].shell)},
                                  {"models/1/source.mesh", project::blob::write(*p.meshes[1].source)}});
    auto read = read_bytes(old);
    ASSERT_TRUE(read.has_value()) << chain(read.error());
    // The version in memory is the current one, not the one found in the file; the save below
    // therefore writes format 5.
    EXPECT_EQ(read->manifest.version, 5U);
    expect_same(*read, p);

    core_base::testing::TempDir dir;
    ASSERT_TRUE(project::save(dir / "new.quorvel", *read).has_value());
    auto zip = ZipReader::open(std::make_unique<core_base::stream::OwnedMemoryReader>(file_bytes(dir / "new.quorvel")));
    ASSERT_TRUE(zip.has_value());
    auto entry = zip->open_entry(zip->find("project.json").value());
    ASSERT_TRUE(entry.has_value());
    const Bytes saved = core_format::zip::read_entry(*entry).value();
    // The saved manifest must match the pretty text of a project that was never in format 4, with
    // no trace of the old printer object.
    EXPECT_EQ(std::string(saved.begin(), saved.end()), text_of(p.manifest));
}

// ---------------------------------------------------------------- reading failures

// The archive of `sample()` with the manifest text and entries changed.
Bytes sample_archive(std::string manifest, bool shell0 = true, bool source0 = true) {
    // The flags leave out the shell or the source of object 0 while the manifest keeps describing
    // it, which makes an archive that is sound as a ZIP but incomplete as a project.
    const Project p = sample();
    std::vector<Item> items{{"project.json", bytes_of(manifest)}, {"preview.png", *p.preview, false}};
    if (source0) items.push_back({"models/0/source.mesh", project::blob::write(*p.meshes[0].source)});
    if (shell0) items.push_back({"models/0/shell.mesh", project::blob::write(*p.meshes[0].shell)});
    items.push_back({"models/1/source.mesh", project::blob::write(*p.meshes[1].source)});
    return archive_of(items);
}

// The new version goes in as raw text, so it can be something other than an integer, such as "5"
// in quotes, -1 or 5.0.
std::string with_version(std::string_view version) {
    std::string text = text_of(sample().manifest);
    text.replace(text.find("\"version\": 5"), 12, "\"version\": " + std::string(version));
    return text;
}

TEST(ProjectArchive, ReadingFailuresInTheOrderOfTheSteps) {
    const std::string good = text_of(sample().manifest);
    std::string no_version = good;
    // 13 characters, one more than the version text itself, so that the comma goes too. Otherwise
    // the text would fail as broken JSON and not for its missing version.
    no_version.erase(no_version.find("\"version\": 5,"), 13);
    Project unbuilt = sample();
    // The archive built from this manifest still contains the shell entry, but nothing in the
    // manifest asks for it.
    unbuilt.manifest.objects[0].hollow.built.reset();

    struct Case {
        std::string what;
        Bytes file;
        // Compared as a prefix, since the JSON reader adds details such as a position after the
        // fixed part.
        std::string message;
    };
    const std::string bad_manifest = "the project's manifest is damaged: ";
    // Several cases have more than one thing wrong and so pin the order of the checks. Version 6
    // with no meshes for object 0 must report the version, because the version is judged before
    // any mesh is looked for.
    const std::vector<Case> cases{
        {"not a ZIP", bytes_of("PK but not really an archive"), "this is not an Quorvel project: not a zip archive"},
        {"an empty file", {}, "this is not an Quorvel project: not a zip archive"},
        {"no manifest", archive_of({{"models/0/source.mesh", project::blob::write(tetra(0))}}),
         "this is not an Quorvel project: no project.json inside"},
        {"version 6", sample_archive(with_version("6")),
         "this project is of format 6, and this build reads 5: open the models it was built from and build the plate "
         "again"},
        {"version 3", sample_archive(with_version("3")), "this project is of format 3, and this build reads 5: open "
                                                         "the models it was built from and build the plate again"},
        {"version \"5\"", sample_archive(with_version("\"5\"")), bad_manifest},
        {"version -1", sample_archive(with_version("-1")), bad_manifest},
        {"version 5.0", sample_archive(with_version("5.0")), bad_manifest},
        {"no version", sample_archive(no_version), bad_manifest},
        {"trailing text", sample_archive(good + "\n}"), bad_manifest},
        {"not UTF-8", sample_archive(good + "\n\xff"), "cannot read the project file: stream did not contain valid UTF-8"},
        {"a bad version before missing meshes", sample_archive(with_version("6"), false, false),
         "this project is of format 6"},
        {"a built cavity without its shell", sample_archive(good, false),
         "the model models/0/shell.mesh in the project is missing or damaged"},
        {"a missing source", sample_archive(good, true, false),
         "the model models/0/source.mesh in the project is missing or damaged"},
        {"an empty mesh entry",
         archive_of({{"project.json", bytes_of(good)}, {"models/0/source.mesh", {}}}),
         "the model models/0/source.mesh in the project is missing or damaged"},
    };
    for (const Case& c : cases) {
        auto r = read_bytes(c.file);
        ASSERT_FALSE(r.has_value()) << c.what;
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(chain(r.error()).rfind(c.message, 0), 0U) << c.what << ": " << chain(r.error());
    }

    // A shell entry without a built cavity is not looked at.
    auto r = read_bytes(sample_archive(text_of(unbuilt.manifest)));
    ASSERT_TRUE(r.has_value()) << chain(r.error());
    EXPECT_EQ(r->meshes[0].shell, nullptr);
    // Nor is a damaged one.
    Bytes damaged_shell = archive_of({{"project.json", bytes_of(text_of(unbuilt.manifest))},
                                      {"models/0/source.mesh", project::blob::write(tetra(0))},
                                      {"models/0/shell.mesh", bytes_of("rubbish"), false},
                                      {"models/1/source.mesh", project::blob::write(tetra(1))}});
    EXPECT_TRUE(read_bytes(damaged_shell).has_value());
}

// A damaged manifest names its cause once ("X: X" was the fault), and a number too
// long to read in a message is shortened: 1e308 has 309 digits written out.
TEST(ProjectArchive, AManifestErrorNamesItsCauseOnceWithLongNumbersShortened) {
    std::string text = text_of(sample().manifest);
    const std::string height = "\"layer_height_mm\": 0.05";
    ASSERT_NE(text.find(height), std::string::npos);
    // 1e308 is a valid double but far past the largest float, about 3.4e38, so the text parses as
    // a number and is refused only on conversion.
    text.replace(text.find(height), height.size(), "\"layer_height_mm\": 1e308");
    auto r = read_bytes(sample_archive(text));
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().get<ProjectError::BadManifest>(), nullptr) << chain(r.error());
    const std::string got = chain(r.error());
    EXPECT_EQ(got.rfind("the project's manifest is damaged: invalid type: floating point `1e+308`, expected f32 at "
                        "line ",
                        0),
              0U)
        << got;
    // The first and the last place of the number are the same exactly when it appears once, which
    // shows that the cause is not repeated along the chain.
    EXPECT_EQ(got.find("1e+308"), got.rfind("1e+308")) << got;
    // Ten zeros in a row would mean that the number was written out in full; the length limit
    // below guards against other ways of growing.
    EXPECT_EQ(got.find("0000000000"), std::string::npos) << got;
    EXPECT_LT(got.size(), 120U) << got;
}

TEST(ProjectArchive, DamagedMeshEntries) {
    const std::string good = text_of(sample().manifest);
    const Bytes source0 = project::blob::write(*sample().meshes[0].source);
    // The first source is stored, not deflated, so that an offset in its blob is the same offset
    // from `at` in the archive. `damage` changes bytes in place and must not move any.
    const auto stored = [&](const std::function<void(Bytes&)>& damage, bool damaged_preview = false) {
        Bytes zip = archive_of({{"project.json", bytes_of(good)},
                                {"preview.png", *sample().preview, false},
                                {"models/0/source.mesh", source0, false},
                                {"models/0/shell.mesh", project::blob::write(*sample().meshes[0].shell)},
                                {"models/1/source.mesh", project::blob::write(*sample().meshes[1].source)}});
        damage(zip);
        // The picture is looked up while still intact and then changed in its fifth byte, from
        // 0x0D to 0x0C, which leaves its size right and its CRC-32 wrong.
        if (damaged_preview) zip[find_in(zip, *sample().preview) + 4] ^= 1;
        return zip;
    };
    // Taken from an undamaged archive and used for all the cases, which works because the same
    // entries give the same layout each time.
    const std::size_t at = find_in(stored([](Bytes&) {}), source0);
    struct Case {
        std::string what;
        Bytes file;
        std::string message;
    };
    // The blob starts with 4 bytes of magic, V at 4 and T at 8, and the coordinates begin at 12.
    // Flipping the low bit at 4 turns V from 4 into 5; flipping the one at 9, the second byte of
    // T, turns 4 into 260. Damage past the header keeps the counts right and is noticed only by
    // the CRC-32.
    const std::vector<Case> cases{
        {"a flipped coordinate byte", stored([&](Bytes& z) { z[at + 12 + 5] ^= 0x40; }),
         "cannot read the project file: the archive entry \"models/0/source.mesh\" is damaged: CRC error"},
        {"a flipped index byte", stored([&](Bytes& z) { z[at + source0.size() - 1] ^= 0x01; }),
         "cannot read the project file: the archive entry \"models/0/source.mesh\" is damaged: CRC error"},
        // V or T are checked against the stated size before the rest (and the CRC-32).
        {"a flipped V", stored([&](Bytes& z) { z[at + 4] ^= 0x01; }),
         "the model models/0/source.mesh in the project is missing or damaged"},
        {"a flipped T", stored([&](Bytes& z) { z[at + 9] ^= 0x01; }),
         "the model models/0/source.mesh in the project is missing or damaged"},
        {"a flipped magic", stored([&](Bytes& z) { z[at] ^= 0x01; }),
         "the model models/0/source.mesh in the project is missing or damaged"},
        {"an unreadable picture", stored([](Bytes&) {}, true),
         "cannot read the project file: the archive entry \"preview.png\" is damaged: CRC error"},
        {"a damaged mesh before an unreadable picture", stored([&](Bytes& z) { z[at + 4] ^= 0x01; }, true),
         "the model models/0/source.mesh in the project is missing or damaged"},
    };
    for (const Case& c : cases) {
        auto r = read_bytes(c.file);
        ASSERT_FALSE(r.has_value()) << c.what;
        // The whole message is compared here. The last case damages a mesh and the picture
        // together and expects the mesh's error, so meshes are read before the picture.
        EXPECT_EQ(chain(r.error()), c.message) << c.what;
    }
    // The same archive without damage loads, so the failures above come from the flipped bytes and
    // not from how the archive was put together.
    EXPECT_TRUE(read_bytes(stored([](Bytes&) {})).has_value());
}

// Sizes an archive states are checked before anything is allocated for them.
TEST(ProjectArchive, ImpossibleStatedSizesFailBeforeReading) {
    const std::string good = text_of(sample().manifest);
    const Bytes mesh0 = project::blob::write(*sample().meshes[0].source);
    // Entry numbers in the cases follow this order: 0 is the manifest, 1 the first source, 4 the
    // picture. The picture is stored and comes last, which the check past the end of the file also
    // uses.
    const auto base = [&] {
        return archive_of({{"project.json", bytes_of(good)},
                           {"models/0/source.mesh", mesh0},
                           {"models/0/shell.mesh", project::blob::write(*sample().meshes[0].shell)},
                           {"models/1/source.mesh", project::blob::write(*sample().meshes[1].source)},
                           {"preview.png", *sample().preview, false}});
    };
    struct Case {
        std::string what;
        std::size_t entry;
        std::uint32_t size;
        std::string message;
    };
    // 0xFFFFFFFE is the largest size a 32-bit field can state, since 0xFFFFFFFF marks a ZIP64
    // size. 268435457 is one more than the limit of 256 MiB, so it pins the boundary. The picture
    // stores 11 bytes and states 12, which a stored entry cannot do.
    const std::vector<Case> cases{
        {"a manifest of about 4 GiB", 0, 0xFFFF'FFFEU,
         "the archive entry project.json states 4294967294 bytes, more than the 268435456 an entry may hold"},
        {"a manifest past the entry limit", 0, 268435457U,
         "the archive entry project.json states 268435457 bytes, more than the 268435456 an entry may hold"},
        {"a mesh of about 4 GiB", 1, 0xFFFF'FFFEU, "the archive entry models/0/source.mesh states 4294967294 bytes from"},
        {"a stored picture stating more than it stores", 4, 12,
         "the archive entry preview.png states 12 bytes stored in 11"},
    };
    for (const Case& c : cases) {
        Bytes zip = base();
        state_size(zip, c.entry, c.size);
        auto r = read_bytes(zip);
        ASSERT_FALSE(r.has_value()) << c.what;
        ASSERT_NE(r.error().get<ProjectError::Io>(), nullptr) << c.what << ": " << chain(r.error());
        // The outermost message is the general one for I/O, so the detail is read from its source.
        EXPECT_EQ(r.error().source()->message().rfind(c.message, 0), 0U) << c.what << ": " << chain(r.error());
    }

    // Data stated past the end of the file.
    Bytes past = base();
    // 200,000,000 is below the entry limit of 268,435,456, so that check lets it through, and only
    // the comparison with the length of the file can refuse it.
    state_size(past, 4, 200'000'000U);
    std::size_t at = le32(past, past.size() - 22 + 16);
    // Finds directory entry 4 by adding the fixed 46 bytes and the name length for each entry
    // before it; this relies on entries without extra fields or comments.
    for (std::size_t i = 0; i < 4; ++i) at += 46 + le16(past, at + 28);
    // A stored entry must state equal compressed and uncompressed sizes, so the compressed one is
    // raised too: it is at 20 in the directory entry and at 18 in the local header.
    set32(past, at + 20, 200'000'000U);
    set32(past, le32(past, at + 42) + 18, 200'000'000U);
    auto beyond = read_bytes(past);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(chain(beyond.error()).rfind("cannot read the project file: the archive entry preview.png states 200000000 "
                                          "bytes of data in a file of ",
                                          0),
              0U)
        << chain(beyond.error());

    // A mesh entry stating a size its header does not announce is refused unread.
    Bytes zip = base();
    // 12 bytes more is the size of one further vertex or triangle: the header announces 108 bytes
    // for 4 vertices and 4 triangles, and the archive now states 120.
    state_size(zip, 1, static_cast<std::uint32_t>(mesh0.size() + 12));
    auto r = read_bytes(zip);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(chain(r.error()), "the model models/0/source.mesh in the project is missing or damaged");
}

// The bytes of a mesh entry whose header announces `stated` bytes (one vertex and as
// many triangles as fill the rest) followed by `noise` random bytes that do not
// compress: the archive's stated size is then set to `stated` with `state_size`.
Bytes forged_blob(std::uint64_t stated, std::size_t noise) {
    // The magic, then V = 1; T is filled in next.
    Bytes b = {'Q', 'V', 'L', 'M', 1, 0, 0, 0, 0, 0, 0, 0};
    // The header takes 12 bytes and the one vertex another 12, so the rest is triangles of 12
    // bytes each: 1,073,741,844 - 24 = 1,073,741,820, and divided by 12 that is 89,478,485.
    // `stated` must be 24 plus a multiple of 12, or the header would announce a different size
    // from the archive's.
    set32(b, 8, static_cast<std::uint32_t>((stated - 24) / 12));
    // The same generator as in noise(), started from a fixed value other than 0. Since deflate
    // cannot shrink its output, the compressed size of the entry stays close to `noise`.
    std::uint32_t x = 2463534242U;
    for (std::size_t i = 0; i < noise; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b.push_back(static_cast<std::uint8_t>(x));
    }
    return b;
}

// A project of `count` objects whose source entries are forged blobs stating `stated`
// bytes each over `noise` bytes of data.
Bytes forged_project(std::size_t count, std::uint64_t stated, std::size_t noise) {
    Project p;
    // The objects have no built cavity, so one source entry each is enough and no shell is asked
    // for.
    for (std::size_t i = 0; i < count; ++i) p.manifest.objects.push_back(object("m" + std::to_string(i), false));
    std::vector<Item> items{{"project.json", bytes_of(text_of(p.manifest))}};
    const Bytes blob = forged_blob(stated, noise);
    for (std::size_t i = 0; i < count; ++i) items.push_back({project::source_entry(i), blob});
    Bytes zip = archive_of(items);
    // Entry 0 is the manifest, so the sources are entries 1 to `count`. The sizes are set last
    // because the ZIP writer records the true ones.
    for (std::size_t k = 1; k <= count; ++k) state_size(zip, k, static_cast<std::uint32_t>(stated));
    return zip;
}

// What the meshes of a project state is checked from their headers before any of them
// is allocated: against the volume engine's budget, and against what their compressed
// bytes can plausibly hold.
TEST(ProjectArchive, WhatMeshesStateIsBoundedBeforeAnyIsAllocated) {
    // 1536 MiB. The cases below are chosen around this value and one message spells it out, so a
    // change to the limit must be carried through to them.
    EXPECT_EQ(project::MESH_BYTES_LIMIT, 1'610'612'736U);
    struct Case {
        std::string what;
        Bytes file;
        std::string message;  // the whole chain; a prefix when it ends in "..."
    };
    // The ratios of stated to compressed size are 600 / 10 = 60 in the first case, about 976 in
    // the second and about 987 in the third. The last two are nearly alike, so what separates them
    // is the floor: 16,777,212 is just below 16 MiB, 16,777,216.
    const std::vector<Case> cases{
        // 3 × 600 MiB from 10 MiB each: a plausible ratio (60), but 1800 MiB in all.
        {"three meshes past the budget", forged_project(3, 629'145'600, 10U << 20),
         "cannot read the project file: the meshes of the project state more than the 1610612736 bytes a project "
         "may hold"},
        // The counts of the forged project of the report (1 vertex, 89,478,485 triangles)
        // over 1.1 MB: within the budget and what deflate can expand to, not what a mesh
        // compresses to.
        {"a gigabyte from a megabyte", forged_project(1, 1'073'741'844, 1'100'000),
         "cannot read the project file: the meshes of the project state 1073741844 bytes from ..."},
        // Below the floor the ratio is not asked: the entry is read, and ends early.
        {"sixteen mebibytes from seventeen kilobytes", forged_project(1, 16'777'212, 17'000),
         "cannot read the project file: ..."},
    };
    for (const Case& c : cases) {
        auto r = read_bytes(c.file);
        ASSERT_FALSE(r.has_value()) << c.what;
        const std::string got = chain(r.error());
        if (c.message.ends_with("...")) {
            // Drops the three dots and compares the remainder as a prefix.
            EXPECT_EQ(got.rfind(c.message.substr(0, c.message.size() - 3), 0), 0U) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.message) << c.what;
        }
    }
    auto ratio = read_bytes(cases[1].file);
    ASSERT_FALSE(ratio.has_value());
    // The middle of this message holds the compressed size, which depends on deflate, so the test
    // checks the start in the loop and the end here.
    EXPECT_TRUE(chain(ratio.error()).ends_with(" compressed, more than meshes compress to")) << chain(ratio.error());
    auto floor = read_bytes(cases[2].file);
    ASSERT_FALSE(floor.has_value());
    // The error must not mention compression at all, which shows that the small entry got past the
    // ratio check and failed on its missing data.
    EXPECT_EQ(chain(floor.error()).find("compress"), std::string::npos) << chain(floor.error());
}

// The forged project of the report, made by an independent tool (Python's zipfile:
// ZIP64, deflated at level 9): 1,073,741,844 bytes of mesh in about a megabyte. It is
// refused, and opening it never costs more than a few megabytes: the check runs in a
// child process whose peak resident memory is compared before and after.
TEST(ProjectArchive, AForgedGigabyteProjectIsRefusedWithoutAllocatingIt) {
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
    core_base::testing::TempDir dir;
    Project p;
    // One object without a built cavity, so the script has a single mesh entry to forge.
    p.manifest.objects = {object("bomb", false)};
    put_file(dir / "project.json", bytes_of(text_of(p.manifest)));
    const fs::path forged = dir / "forged.quorvel";
    const fs::path forge = fs::path(QUORVEL_TESTDATA_DIR) / "projects" / "forge_mesh_bomb.py";
    const auto [status, output] =
        run("python3 " + quoted(forge) + " " + quoted(forged) + " " + quoted(dir / "project.json") + " 89478485");
    ASSERT_EQ(status, 0) << output;
    // Confirms that the script really made a small file; otherwise the memory measured below would
    // say little about the stated gigabyte.
    ASSERT_LT(fs::file_size(forged), 2'000'000U);

    std::array<int, 2> pipe_fds{};
    ASSERT_EQ(::pipe(pipe_fds.data()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit: it shares the parent's open files and test state, and a
    // normal return would run the remaining tests and the destructor of `dir` a second time.
    if (child == 0) {
        ::close(pipe_fds[0]);
        // ru_maxrss is a peak that does not fall again, in KiB on Linux. The difference therefore
        // counts only what loading adds beyond the peak reached before it.
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        auto loaded = project::load(forged);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // The growth goes on the first line and the error chain after it; the parent splits the
        // report at the first newline. A project that loads reports "opened", which fails the
        // message check.
        const std::string report = std::to_string(after.ru_maxrss - before.ru_maxrss) + "\n" +
                                   (loaded ? std::string("opened") : chain(loaded.error()));
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    std::array<char, 4096> buf{};
    // Reads until the end of the pipe, which comes only because the parent has closed its own
    // writing end; with that end still open the loop would wait forever. A read interrupted by a
    // signal is tried again.
    for (ssize_t n = 0; (n = ::read(pipe_fds[0], buf.data(), buf.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0);
        report.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int child_status = 0;
    // Waits after reading, not before, so that a child with a long report cannot be stuck on a
    // full pipe while the parent waits for it. A child that crashed is caught by the check that
    // follows.
    ASSERT_EQ(::waitpid(child, &child_status, 0), child);
    ASSERT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << report;
    const std::size_t line = report.find('\n');
    ASSERT_NE(line, std::string::npos) << report;
    const long grown_kib = std::stol(report.substr(0, line));
    EXPECT_EQ(report.substr(line + 1).rfind("cannot read the project file: the meshes of the project state "
                                            "1073741844 bytes from ",
                                            0),
              0U)
        << report;
    // 64 MiB leaves room for ordinary work and is a sixteenth of the gigabyte the mesh states, so
    // allocating the mesh and touching it would show clearly.
    EXPECT_LT(grown_kib, 64L * 1024) << "KiB of peak memory grown while opening";
}

// An archive with two entries of one name is read differently by different readers:
// it is refused whatever the name, needed or not.
TEST(ProjectArchive, DuplicateEntryNamesAreRefused) {
    const std::string good = text_of(sample().manifest);
    const Bytes mesh0 = project::blob::write(*sample().meshes[0].source);
    const Bytes shell0 = project::blob::write(*sample().meshes[0].shell);
    const Bytes mesh1 = project::blob::write(*sample().meshes[1].source);
    // Renames every occurrence of `from` (local header and directory) to `to`, which
    // has the same length.
    const auto renamed = [](Bytes zip, std::string_view from, std::string_view to) {
        const Bytes needle = bytes_of(from);
        // The search goes on from the place just overwritten. That ends because `to` differs from
        // `from`, so no place matches twice.
        for (auto it = std::search(zip.begin(), zip.end(), needle.begin(), needle.end()); it != zip.end();
             it = std::search(it, zip.end(), needle.begin(), needle.end())) {
            std::copy(to.begin(), to.end(), it);
        }
        return zip;
    };
    struct Case {
        std::string what;
        Bytes file;
        std::string name;
    };
    const std::vector<Case> cases{
        {"two sources of one model",
         renamed(archive_of({{"project.json", bytes_of(good)},
                             {"models/0/source.mesh", mesh0},
                             {"models/0/shell.mesh", shell0},
                             {"models/1/source.mesh", mesh1},
                             {"models/0/sourcX.mesh", mesh1}}),
                 "models/0/sourcX.mesh", "models/0/source.mesh"),
         "models/0/source.mesh"},
        {"two manifests",
         renamed(archive_of({{"project.json", bytes_of(good)},
                             {"project.jsoX", bytes_of(good)},
                             {"models/0/source.mesh", mesh0},
                             {"models/0/shell.mesh", shell0},
                             {"models/1/source.mesh", mesh1}}),
                 "project.jsoX", "project.json"),
         "project.json"},
        {"two entries nothing reads",
         renamed(archive_of({{"project.json", bytes_of(good)},
                             {"models/0/source.mesh", mesh0},
                             {"models/0/shell.mesh", shell0},
                             {"models/1/source.mesh", mesh1},
                             {"notes-a.txt", bytes_of("a")},
                             {"notes-b.txt", bytes_of("b")}}),
                 "notes-b.txt", "notes-a.txt"),
         "notes-a.txt"},
    };
    for (const Case& c : cases) {
        // The plain ZIP reader accepts the archive, so the refusal below is the project loader's
        // own rule and not a general reading error.
        auto zip = ZipReader::open(std::make_unique<core_base::stream::OwnedMemoryReader>(c.file));
        ASSERT_TRUE(zip.has_value()) << c.what << ": the archive reader opens it";
        auto r = read_bytes(c.file);
        ASSERT_FALSE(r.has_value()) << c.what;
        ASSERT_NE(r.error().get<ProjectError::NotAProject>(), nullptr) << c.what << ": " << chain(r.error());
        EXPECT_EQ(chain(r.error()), "this is not an Quorvel project: the archive holds more than one entry named \"" +
                                        c.name + "\"")
            << c.what;
    }
}

TEST(ProjectArchive, PathsWithANulByte) {
    core_base::testing::TempDir dir;
    // The NUL is added as a string of length 1, because a C string literal would end at it. A
    // system call given this path would see only "a" and work on the wrong file.
    const fs::path bad = (dir / "a").string() + std::string(1, '\0') + "b.quorvel";
    auto loaded = project::load(bad);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(chain(loaded.error()), "cannot read the project file: file name contained an unexpected NUL byte");
    auto saved = project::save(bad, sample());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(chain(saved.error()), "cannot read the project file: file name contained an unexpected NUL byte");
    // No file was made, neither under the full name nor under the part before the NUL.
    EXPECT_TRUE(listing(dir.path()).empty());

    auto missing = project::load(dir / "missing.quorvel");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(chain(missing.error()), "cannot read the project file: No such file or directory (os error 2)");
}

// ---------------------------------------------------------------- atomic saving

// A stream that fails its k-th write (from 1), passing the others on.
class FailAt final : public core_base::stream::WriteSeek {
public:
    // `k` counts from 1. A `k` larger than the number of writes never triggers, and the stream
    // then behaves like the inner one.
    FailAt(std::unique_ptr<core_base::stream::WriteSeek> inner, std::uint64_t k) : inner_(std::move(inner)), k_(k) {}
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> buf) override {
        // The count goes up before the comparison, so the k-th call fails without reaching the
        // inner stream; later calls pass through again. Seeks and flushes are not counted.
        if (++writes_ == k_) return std::unexpected(IoError(std::make_error_code(std::errc::no_space_on_device)));
        return inner_->write(buf);
    }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, core_base::stream::Whence whence) override {
        return inner_->seek(offset, whence);
    }
    std::expected<void, IoError> flush() override { return inner_->flush(); }

private:
    std::unique_ptr<core_base::stream::WriteSeek> inner_;
    std::uint64_t k_;
    std::uint64_t writes_ = 0;
};

TEST(ProjectSave, AFailedSaveLeavesThePreviousFileAsItWas) {
    core_base::testing::TempDir dir;
    const fs::path file = dir / "job.quorvel";
    Project old = sample();
    old.manifest.plates = {"old"};
    ASSERT_TRUE(project::save(file, old).has_value());
    // The reference for all the failed saves below: the file must keep these very bytes, and the
    // "old" plate tells them from anything sample() would write.
    const Bytes before = file_bytes(file);

    Project nan = sample();
    nan.manifest.objects[1].transform.translation.y = std::numeric_limits<float>::quiet_NaN();
    Project no_shell = sample();
    no_shell.meshes[0].shell.reset();
    Project few = sample();
    // The manifest still lists two objects, so the source of object 1 is the first thing missing.
    few.meshes.pop_back();
    // Two incompressible meshes, each below the lowered limit, together past it.
    Project wide;
    wide.manifest.objects = {object("a", false), object("b", false)};
    wide.meshes = {ModelMeshes{std::make_shared<const Mesh>(noise(200, 1)), nullptr},
                   ModelMeshes{std::make_shared<const Mesh>(noise(200, 2)), nullptr}};

    struct Case {
        std::string what;
        Project project;
        project::SaveHooks hooks;
        std::string message;
    };
    // The hooks lower the 4 GiB limit so that it can be reached with small data. An entry of
    // exactly the limit's size is refused already, so the limit is the first size that does not
    // fit.
    std::vector<Case> cases{
        {"a NaN", nan, {}, "the project's manifest is damaged: objects[1].transform.translation[1] is not a finite number"},
        {"a missing shell", no_shell, {}, "the model models/0/shell.mesh in the project is missing or damaged"},
        {"fewer meshes than objects", few, {}, "the model models/1/source.mesh in the project is missing or damaged"},
        {"an entry of the limit's size", sample(), {.limit = project::blob::size(tetra(0)), .wrap = {}},
         "this is not an Quorvel project: the entry models/0/source.mesh is 4 GiB or more, which a project file "
         "cannot hold"},
        {"an archive past the limit", wide, {.limit = 4000, .wrap = {}},
         "this is not an Quorvel project: the archive would pass the 4 GiB that its 32-bit offsets can address"},
    };
    // Keeps the case honest: if one mesh alone passed 4000 bytes, the error would be about the
    // entry and not about the archive. At 12 + 200 * 12 = 2412 bytes each, one fits and two do
    // not.
    ASSERT_LT(project::blob::size(*wide.meshes[0].source), 4000U);
    for (const Case& c : cases) {
        auto r = project::save(file, c.project, c.hooks);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(chain(r.error()), c.message) << c.what;
        EXPECT_EQ(file_bytes(file), before) << c.what;
        // The saved file is alone in its folder, so a refused save left no temporary file.
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"job.quorvel"}) << c.what;
    }

    // A stream that fails at each of its writes in turn.
    std::uint64_t k = 1;
    // Moves the failing write one further each round until a save gets through, which covers each
    // write a save makes without knowing their number. The loop ends at the first `k` beyond the
    // last write.
    for (;; ++k) {
        project::SaveHooks hooks;
        // `wrap` receives the stream that the save would write to and returns the one it uses
        // instead; FailAt takes ownership of it.
        hooks.wrap = [k](std::unique_ptr<core_base::stream::WriteSeek> s) -> std::unique_ptr<core_base::stream::WriteSeek> {
            return std::make_unique<FailAt>(std::move(s), k);
        };
        auto r = project::save(file, sample(), hooks);
        if (r.has_value()) break;
        EXPECT_EQ(chain(r.error()), "cannot read the project file: No space left on device (os error 28)") << k;
        EXPECT_EQ(file_bytes(file), before) << k;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"job.quorvel"}) << k;
    }
    EXPECT_GT(k, 8U) << "every entry's header and data, the directory and the end record";
    // The round that ended the loop was a full save, so the file now holds sample() and no longer
    // the project with the "old" plate.
    auto now = project::load(file);
    ASSERT_TRUE(now.has_value());
    expect_same(*now, sample());
}

TEST(ProjectSave, NothingIsCreatedWhenASaveIsRefused) {
    core_base::testing::TempDir dir;
    Project few = sample();
    // The manifest still has its two objects, so the save is refused for a missing mesh, and it
    // must find that out before it creates a file.
    few.meshes.clear();
    auto r = project::save(dir / "new.quorvel", few);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(chain(r.error()), "the model models/0/source.mesh in the project is missing or damaged");
    EXPECT_TRUE(listing(dir.path()).empty());

    // A save does not create missing folders; the system's own error comes through.
    auto no_folder = project::save(dir / "missing" / "new.quorvel", sample());
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(chain(no_folder.error()), "cannot read the project file: No such file or directory (os error 2)");
}

TEST(ProjectSave, AReplacedFileKeepsItsModeAndALinkStaysALink) {
    core_base::testing::TempDir dir;
    const fs::path file = dir / "job.quorvel";
    put_file(file, bytes_of("old"));
    // Set explicitly so that the umask plays no part. 0600 is narrower than the usual mode of a
    // new file, so a save that put a fresh file in place without carrying the mode over would
    // show.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_TRUE(project::save(file, sample()).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits and the set-id and sticky bits, and drops the file type
    // that st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0600U);

    // The target is relative and resolves against the folder of the link. Renaming a new file onto
    // the link's path would replace the link itself, so the save has to work on the file it points
    // to.
    fs::create_symlink("job.quorvel", dir / "link.quorvel");
    Project other = sample();
    other.manifest.plates = {"through the link"};
    ASSERT_TRUE(project::save(dir / "link.quorvel", other).has_value());
    EXPECT_TRUE(fs::is_symlink(dir / "link.quorvel"));
    // Loaded through the real path, to prove that the data went into the linked file.
    auto back = project::load(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->manifest.plates, other.manifest.plates);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"job.quorvel", "link.quorvel"}));
}

}  // namespace
