// The recent files list and the pictures of its files: noting and forgetting, path
// equality, display names, picture names and folders, the 2 x 2 reduction of the
// renderer's picture, PNG encoding, writing and pruning, and the background worker's
// picture works against a temporary profile folder.

#include <spng.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_base/testing.hpp"
#include "core_thumbnail/render.hpp"
#include "model_files.hpp"
#include "quorvel_app/recent.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/scene.hpp"

namespace {

namespace fs = std::filesystem;
namespace picture = quorvel_app::recent::picture;
using core_base::testing::TempDir;
using quorvel_app::recent::Recent;
using quorvel_app::recent::RecentFile;
using quorvel_app::recent::same_path;
using quorvel_app::testing::box_mesh;
using Bytes = std::vector<std::uint8_t>;

// The longest wait for the background worker. The tests assert what drain returns before they look
// at the folder, since the pictures are written on another thread.
constexpr std::chrono::milliseconds A_MINUTE{60000};

// Drops the times, so that a test can compare the order of the list alone.
std::vector<fs::path> paths_of(const Recent& list) {
    std::vector<fs::path> out;
    for (const RecentFile& f : list.files) out.push_back(f.path);
    return out;
}

// Each call makes a new mesh, so two cubes have equal contents but different pointers. The test of
// of_plate needs this to tell which object a mesh came from.
std::shared_ptr<const core_geometry::mesh::Mesh> cube() {
    return std::make_shared<const core_geometry::mesh::Mesh>(box_mesh({0, 0, 0}, {10, 10, 10}));
}

std::vector<picture::Model> one_cube() { return {picture::Model{cube(), {}}}; }

// A file that cannot be opened gives empty bytes and no error, so a comparison with non-empty
// expected bytes also fails when the file is missing.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on. The parent folder must exist, as a failed open is silent here.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The names of the files in a folder.
std::set<std::string> names_in(const fs::path& folder) {
    // A set, because the order of a directory listing is unspecified. Subfolders are listed too,
    // which the pruning test relies on for "folder.png". A missing folder throws.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// PNG stores its integers with the highest byte first: 480 is 00 00 01 E0, read as 256 + 224. The
// caller must make sure that at + 3 lies inside the bytes.
std::uint32_t big_endian(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// Checks that the bytes are a PNG whose header says 480 x 320, 8-bit RGB, and runs
// pngcheck on them when it is installed.
void expect_picture_png(const Bytes& png, const TempDir& scratch) {
    static constexpr std::array<std::uint8_t, 8> SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk: length 4, type 4, data 13,
    // checksum 4. This must be fatal, as the reads below go up to byte 25. It leaves only this
    // helper, and the calling test goes on.
    ASSERT_GE(png.size(), 33U);
    EXPECT_TRUE(std::equal(SIGNATURE.begin(), SIGNATURE.end(), png.begin()));
    // Bytes 8 to 11 hold the length of the chunk, so its type starts at 12, the width at 16 and
    // the height at 20.
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(big_endian(png, 16), 480U);
    EXPECT_EQ(big_endian(png, 20), 320U);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 2);  // truecolour, no alpha
    if (!fs::exists("/usr/bin/pngcheck")) return;
    const fs::path file = scratch / "checked.png";
    // The stream is a temporary that closes with this statement, so pngcheck, started afterwards,
    // reads the complete file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                static_cast<std::streamsize>(png.size()));
    // The pipe carries standard output only, so error output is folded into it to reach the
    // report. The quotes keep a path with spaces in one piece.
    const std::string cmd = "/usr/bin/pngcheck -q '" + file.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string report;
    std::array<char, 1024> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) report += buf.data();
    // The exit status is known only once the pipe is closed, after the output has been read to its
    // end. The check is not fatal, so the scratch file is removed in either case.
    EXPECT_EQ(pclose(p), 0) << report;
    fs::remove(file);
}

// The RGB pixels of a PNG, decoded by libspng.
Bytes decoded_rgb(const Bytes& png) {
    // Owned by a smart pointer, so the context is freed on the early returns as well.
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    std::size_t size = 0;
    // The size can be asked for only once the buffer is set, which the short circuit ensures. A
    // failure gives empty bytes, which cannot equal a picture of 460800 bytes, so the caller's
    // comparison fails.
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size) != 0) {
        return {};
    }
    Bytes out(size);
    if (spng_decode_image(ctx.get(), out.data(), out.size(), SPNG_FMT_RGB8, 0) != 0) return {};
    return out;
}

// ---------------------------------------------------------------- the list

TEST(RecentList, NoteMovesAPathFirstAndKeepsEight) {
    Recent list;
    list.note("a.stl", 1);
    list.note("b.stl", 2);
    list.note("c.stl", 3);
    // Before this note the order is c, b, a. The old entry of a goes and the new one, with time 9,
    // comes first, which leaves c and b in their order.
    list.note("a.stl", 9);
    EXPECT_EQ(list.files, (std::vector<RecentFile>{{"a.stl", 9}, {"c.stl", 3}, {"b.stl", 2}}));

    // Nine more notes, m0 to m8 with times 10 to 18, after the three entries above. Only the last
    // eight stay, so m0 goes along with a, b and c.
    for (int i = 0; i < 9; ++i) list.note("m" + std::to_string(i) + ".stl", 10 + i);
    ASSERT_EQ(list.files.size(), 8U);
    EXPECT_EQ(list.files.front(), (RecentFile{"m8.stl", 18}));
    EXPECT_EQ(list.files.back(), (RecentFile{"m1.stl", 11}));
}

TEST(RecentList, AListReadWholeStaysUntilTheNextNote) {
    Recent list;
    // Filled directly and not through note, so the list can hold twelve entries, with times 100
    // down to 89.
    for (int i = 0; i < 12; ++i) list.files.push_back({"f" + std::to_string(i), 100U - i});
    list.forget("f3");
    list.forget("missing");
    // Neither forget cuts the list to eight: f3 goes, "missing" changes nothing, and 12 - 1 = 11
    // remain.
    EXPECT_EQ(list.files.size(), 11U);
    // The new entry goes in first and then the list is cut to eight, so f8 to f11 fall off the
    // end. f3 was forgotten before.
    list.note("new", 200);
    ASSERT_EQ(list.files.size(), 8U);
    EXPECT_EQ(paths_of(list), (std::vector<fs::path>{"new", "f0", "f1", "f2", "f4", "f5", "f6", "f7"}));
}

TEST(RecentList, AnotherFormOfAListedPathReplacesIt) {
    Recent list;
    list.note("a/b.stl", 1);
    list.note("x.stl", 2);
    // The doubled separator, the "." and the trailing separator do not count, so this is the
    // listed a/b.stl. The list keeps the newest spelling, and forget below finds it by the older
    // one.
    list.note("a//./b.stl/", 3);
    EXPECT_EQ(list.files, (std::vector<RecentFile>{{"a//./b.stl/", 3}, {"x.stl", 2}}));
    list.forget("a/b.stl");
    EXPECT_EQ(paths_of(list), (std::vector<fs::path>{"x.stl"}));
}

TEST(RecentList, SamePathComparesComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"a/b.stl", "a/./b.stl", true},
        {"a/b.stl", "a//b.stl", true},
        {"/home/u/", "/home/u", true},
        {"//a", "/a", true},
        {"a/.", "a", true},
        {"./a", "././a", true},
        {".", "./", true},
        {"./a", "a", false},     // a leading "." counts
        {"/a", "a", false},      // the root counts
        {"a/../b", "b", false},  // ".." is not resolved
        {"a/..", "a", false},
        {"A.stl", "a.stl", false},
        {"a/b", "a/b/c", false},
        {"", ".", false},
        {"", "", true},
    };
    // Each pair is compared both ways round, since the equality must not depend on which path
    // comes first.
    for (const Case& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(same_path(c.b, c.a), c.same) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST(RecentList, NameIsTheLastOrdinaryComponent) {
    // A path that ends in ".." or is only the root has no ordinary last component, so its name is
    // the whole path. A byte that is not UTF-8 becomes U+FFFD, written EF BF BD. The literals are
    // split after the escapes because "a" and "d" are hex digits and would otherwise be read as
    // part of them.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/part.stl", "part.stl"},
        {"part.stl", "part.stl"},
        {"/home/u/models/", "models"},
        {"/home/u/models/.", "models"},
        {"/", "/"},
        {"a/..", "a/.."},
        {"/home/u/..", "/home/u/.."},
        {"/home/b\xFF" "ad.stl", "b\xEF\xBF\xBD" "ad.stl"},
        {"/h\xFF/..", "/h\xEF\xBF\xBD/.."},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ((RecentFile{path, 0}.name()), name) << path;
}

// ---------------------------------------------------------------- names and folders

TEST(RecentPicture, Fnv1aMatchesKnownValues) {
    // With no bytes to mix in, the hash is the starting value of 64-bit FNV-1a. The picture names
    // are built from these hashes, so another result would give the same path another file name.
    EXPECT_EQ(picture::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(picture::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(picture::fnv1a("foobar"), 0x85944171f73967e8ULL);
}

TEST(RecentPicture, FolderIsBesideTheProfileFolder) {
    // Without a profile folder there is no picture folder. Otherwise the last component is
    // replaced by "recent", and a trailing separator must not lead to profiles/recent.
    EXPECT_EQ(picture::folder_of(std::nullopt), std::nullopt);
    EXPECT_EQ(picture::folder_of(fs::path("/h/.config/quorvel/profiles")), fs::path("/h/.config/quorvel/recent"));
    EXPECT_EQ(picture::folder_of(fs::path("/h/.config/quorvel/profiles/")), fs::path("/h/.config/quorvel/recent"));
    EXPECT_EQ(picture::folder_of(fs::path("profiles")), fs::path("recent"));

    const fs::path folder = "/h/recent";
    // The name is the hash of the path in lowercase hex followed by ".png": 16 digits and 4
    // characters make the 20 checked below.
    EXPECT_EQ(picture::picture_path(folder, "a"), folder / "af63dc4c8601ec8c.png");
    EXPECT_EQ(picture::picture_path(folder, ""), folder / "cbf29ce484222325.png");
    // Leading zeros are written.
    EXPECT_EQ(picture::picture_path(folder, "a").filename().string().size(), 20U);
    // Two forms of one path have two names.
    EXPECT_NE(picture::picture_path(folder, "a/b.stl"), picture::picture_path(folder, "a//b.stl"));
}

// ---------------------------------------------------------------- pixels and PNG

TEST(RecentPicture, PixelsAreTheRenderAveragedOverTwoByTwoBlocks) {
    const auto models = one_cube();
    const Bytes small = picture::pixels(models, picture::BACKGROUND, picture::MODEL);
    // 480 x 320 pixels of three bytes each are 460800 bytes, with no padding between rows.
    ASSERT_EQ(small.size(), 460800U);

    // The same models at twice the width and height. The colours are written out as numbers, so
    // this test also fails when BACKGROUND or MODEL changes.
    const auto big = core_thumbnail::render::render(models, 960, 640, {12, 14, 17}, {127, 166, 182});
    ASSERT_EQ(big.width, 960U);
    ASSERT_EQ(big.height, 640U);
    bool rounded = false;  // some block's sum is not a multiple of 4
    bool drawn = false;    // some pixel is not the background
    for (std::uint32_t y = 0; y < 320; ++y) {
        for (std::uint32_t x = 0; x < 480; ++x) {
            // The four large pixels behind one small one: small pixel (1, 0) comes from (2, 0),
            // (3, 0), (2, 1) and (3, 1).
            const std::array blocks{big.at(2 * x, 2 * y), big.at(2 * x + 1, 2 * y), big.at(2 * x, 2 * y + 1),
                                    big.at(2 * x + 1, 2 * y + 1)};
            unsigned sums[3] = {0, 0, 0};
            for (const auto& p : blocks) {
                sums[0] += p.r;
                sums[1] += p.g;
                sums[2] += p.b;
            }
            for (int c = 0; c < 3; ++c) {
                const std::size_t at = (static_cast<std::size_t>(y) * 480 + x) * 3 + c;
                // The average is rounded down: a sum of 511 gives 127, not 128.
                ASSERT_EQ(small[at], sums[c] / 4) << "pixel " << x << ", " << y << " channel " << c;
                rounded = rounded || sums[c] % 4 != 0;
            }
            drawn = drawn || blocks[0] != core_thumbnail::image::Rgb{12, 14, 17};
        }
    }
    // Without these two checks the loop could pass on a plain picture, where taking one pixel of
    // each block or rounding another way would give the same bytes.
    EXPECT_TRUE(rounded);
    EXPECT_TRUE(drawn);
}

TEST(RecentPicture, EncodedIsAPngOfThePixels) {
    const TempDir scratch;
    const auto models = one_cube();
    const auto png = picture::encoded(models, picture::BACKGROUND, picture::MODEL);
    ASSERT_TRUE(png.has_value()) << png.error();
    expect_picture_png(*png, scratch);
    // PNG loses nothing, so the decoded bytes must equal the pixels exactly.
    EXPECT_TRUE(decoded_rgb(*png) == picture::pixels(models, picture::BACKGROUND, picture::MODEL));

    // No model: the bare background, still a full picture.
    const auto bare = picture::encoded({}, picture::BACKGROUND, picture::MODEL);
    ASSERT_TRUE(bare.has_value());
    const Bytes pixels = decoded_rgb(*bare);
    ASSERT_EQ(pixels.size(), 460800U);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        ASSERT_EQ((std::array{pixels[i], pixels[i + 1], pixels[i + 2]}), picture::BACKGROUND) << i;
    }
}

// ---------------------------------------------------------------- writing and pruning

TEST(RecentPicture, WriteMakesTheFolderAndReplacesThroughATemporaryName) {
    const TempDir dir;
    // Neither "deep" nor "er" exists yet, so the first write has to make both levels.
    const fs::path target = dir / "deep" / "er" / "0123456789abcdef.png";
    ASSERT_TRUE(picture::write(target, Bytes{1, 2, 3}).has_value());
    // Shorter than the first content: if the old file were written over in place without being
    // cut, a third byte would remain.
    ASSERT_TRUE(picture::write(target, Bytes{4, 5}).has_value());
    EXPECT_EQ(read_file(target), (Bytes{4, 5}));
    // The target is the only name left, so the temporary file has been renamed and not left
    // behind.
    EXPECT_EQ(names_in(target.parent_path()), (std::set<std::string>{"0123456789abcdef.png"}));

    // A file holding the folder's name: the error, and nothing written.
    write_text(dir / "taken", "text");
    const auto refused = picture::write(dir / "taken" / "0123456789abcdef.png", Bytes{1});
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(read_file(dir / "taken"), (Bytes{'t', 'e', 'x', 't'}));
}

TEST(RecentPicture, PruneRemovesOnlyUnlistedLowercasePngFiles) {
    const TempDir dir;
    const fs::path folder = dir / "recent";
    // A folder whose name ends in ".png" must survive, as only files are pruned.
    fs::create_directories(folder / "folder.png");
    // Only "gone.png" and "..png" go. By the rules of std::filesystem "..png" is the stem "." with
    // the extension ".png", while ".png" is a name without an extension, as is "png".
    for (const char* name : {"kept.png", "gone.png", "..png", ".png", "half.part", "LOUD.PNG", "Mixed.Png",
                             "notes.txt", "png", "a.png.bak"}) {
        write_text(folder / name, "x");
    }
    // The keep set matches by path equality, not by spelling.
    const std::vector<fs::path> keep{dir / "." / "recent" / "kept.png", folder / "absent.png"};
    ASSERT_TRUE(picture::prune(folder, keep).has_value());
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"kept.png", ".png", "half.part", "LOUD.PNG", "Mixed.Png",
                                                        "notes.txt", "png", "a.png.bak", "folder.png"}));

    EXPECT_FALSE(picture::prune(dir / "missing", keep).has_value());
}

TEST(RecentPicture, OfPlateTakesTheVisibleModelsOfTheShownPlateInOrder) {
    using quorvel_app::testing::model_of;
    quorvel_app::scene::Scene scene;
    scene.plates = {"Plate 1", "Plate 2"};
    scene.current = 1;
    std::vector<core_geometry::mesh::SharedMesh> meshes;
    // Five separate meshes, so that the pointer comparison below tells the objects apart.
    for (int i = 0; i < 5; ++i) meshes.push_back(cube());
    const std::uint32_t plates[] = {1, 0, 1, 1, 1};
    const bool shown[] = {true, true, false, true, true};
    for (int i = 0; i < 5; ++i) {
        auto object = model_of(static_cast<quorvel_app::scene::ObjectId>(i), meshes[i]);
        object.plate = plates[i];
        object.visible = shown[i];
        object.transform.translation = {static_cast<float>(i), 0, 0};
        scene.objects.push_back(std::move(object));
    }
    const auto models = picture::of_plate(scene);
    ASSERT_EQ(models.size(), 3U);
    for (std::size_t k = 0; k < 3; ++k) {
        // Object 1 is on the other plate and object 2 is hidden, which leaves 0, 3 and 4. The x
        // translation equals the index, so a transform paired with the wrong mesh would show.
        const int i = std::array{0, 3, 4}[k];
        EXPECT_EQ(models[k].first, meshes[i]);
        EXPECT_EQ(models[k].second.translation.x, static_cast<float>(i));
    }
    // Plate 0 holds object 1 alone, so hiding it leaves nothing to draw.
    scene.current = 0;
    scene.objects[1].visible = false;
    EXPECT_TRUE(picture::of_plate(scene).empty());
}

// ---------------------------------------------------------------- picture works

// A temporary profile folder "profiles" and its picture folder "recent" beside it.
struct Profile {
    // Must stay the first member: members are initialised in the order of declaration, and the two
    // paths below are built from it.
    TempDir dir;
    fs::path profiles = dir / "profiles";
    fs::path folder = dir / "recent";

    // The tests never create this file. Its path is enough, as the shapes come from one_cube.
    [[nodiscard]] fs::path model(const std::string& name) const { return dir / "models" / name; }
    [[nodiscard]] fs::path picture_of(const fs::path& file) const { return picture::picture_path(folder, file); }
    // Notes the file and queues its picture, as the frame loop does after an import.
    void open(Recent& list, const fs::path& file, std::uint64_t at) const {
        // The note comes first, so the list handed to keep already holds this file and has dropped
        // what fell off its end.
        list.note(file, at);
        picture::keep(list, file, profiles, one_cube());
    }
};

TEST(RecentPictures, TheNinthFileDropsTheOldestAndItsPicture) {
    const Profile p;
    Recent list;
    std::vector<fs::path> files;
    // All nine works are queued without waiting in between, so the folder is right only if the
    // later works also remove what the earlier ones wrote.
    for (int i = 0; i < 9; ++i) {
        files.push_back(p.model("m" + std::to_string(i) + ".stl"));
        p.open(list, files.back(), 100 + i);
    }
    ASSERT_TRUE(picture::drain(A_MINUTE));
    ASSERT_EQ(list.files.size(), 8U);

    std::set<std::string> expected;
    for (int i = 1; i < 9; ++i) expected.insert(p.picture_of(files[i]).filename().string());
    EXPECT_EQ(names_in(p.folder), expected);
    EXPECT_FALSE(fs::exists(p.picture_of(files[0])));
    // The scratch file goes into the folder above the pictures, so it does not mix with them.
    for (int i = 1; i < 9; ++i) expect_picture_png(read_file(p.picture_of(files[i])), p.dir);
}

TEST(RecentPictures, ANewFormOfAPathTakesItsOwnPictureAndTheOldOneGoes) {
    const Profile p;
    Recent list;
    // The two forms are equal as paths but differ as text, so the list holds one entry while the
    // hashes give two picture names.
    const fs::path plain = p.model("a/b.stl");
    const fs::path dotted = p.model("a/./b.stl");
    p.open(list, plain, 1);
    // Waits here, so that the first picture is known to exist before the second form replaces it.
    ASSERT_TRUE(picture::drain(A_MINUTE));
    ASSERT_TRUE(fs::exists(p.picture_of(plain)));

    p.open(list, dotted, 2);
    ASSERT_TRUE(picture::drain(A_MINUTE));
    EXPECT_EQ(paths_of(list), (std::vector<fs::path>{dotted}));
    EXPECT_EQ(names_in(p.folder), (std::set<std::string>{p.picture_of(dotted).filename().string()}));
    EXPECT_NE(p.picture_of(dotted), p.picture_of(plain));
}

TEST(RecentPictures, AnEmptyPlateOrNoProfileFolderMakesNoWork) {
    const Profile p;
    fs::create_directories(p.folder);
    // Acts as a marker: no listed file has this picture name, so a work that pruned the folder
    // would remove it.
    write_text(p.folder / "0000000000000000.png", "stray");
    Recent list;
    const fs::path file = p.model("empty.quorvel");
    list.note(file, 1);
    // The three ways to make no work: no models to draw, models but no profile folder, and
    // finished bytes but no profile folder.
    picture::keep(list, file, p.profiles, {});
    picture::keep(list, file, std::nullopt, one_cube());
    picture::keep_png(list, file, std::nullopt, Bytes{1});
    ASSERT_TRUE(picture::drain(A_MINUTE));
    // Nothing written and nothing pruned.
    EXPECT_EQ(names_in(p.folder), (std::set<std::string>{"0000000000000000.png"}));
}

TEST(RecentPictures, GivenBytesAreStoredUnchangedInTheOrderQueued) {
    const Profile p;
    Recent list;
    const fs::path file = p.model("saved.quorvel");
    list.note(file, 1);
    // Not a PNG: stored as given. The later work for the same file wins.
    for (std::uint8_t i = 0; i < 5; ++i) picture::keep_png(list, file, p.profiles, Bytes{'n', 'o', i});
    ASSERT_TRUE(picture::drain(A_MINUTE));
    // The five works differ in their last byte, 0 to 4. Only the one queued last may remain, so
    // running them out of order would show here.
    EXPECT_EQ(read_file(p.picture_of(file)), (Bytes{'n', 'o', 4}));
    EXPECT_EQ(names_in(p.folder), (std::set<std::string>{p.picture_of(file).filename().string()}));
}

TEST(RecentPictures, AFileHoldingTheFolderNameMeansNoPictureButTheListChanges) {
    const Profile p;
    write_text(p.folder, "not a folder");
    Recent list;
    const fs::path file = p.model("a.stl");
    p.open(list, file, 7);
    // The failed write must not stall the worker: the queue still empties, and the only effect is
    // a missing picture.
    ASSERT_TRUE(picture::drain(A_MINUTE));
    EXPECT_EQ(list.files, (std::vector<RecentFile>{{file, 7}}));
    EXPECT_TRUE(fs::is_regular_file(p.folder));
    const Bytes kept = read_file(p.folder);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "not a folder");
}

}  // namespace
