// The Relief tool's inspector: name shortening, the texture list, the lattice figure
// and its per-mesh areas, picture decoding (PNG, JPEG, BMP, TGA fixtures made here,
// empty and oversized headers) and reduction, the thumbnail's samples; in headless
// frames the Image and Depth blocks with a picture chosen through scripted dialogs,
// and the "Press it in" foot.

#include "quorvel_app/panels/inspector/relief.hpp"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "frames_until.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "temp_folder.hpp"

namespace {

namespace ir = quorvel_app::panels::inspector::relief;
namespace inspector = quorvel_app::panels::inspector;
namespace scene = quorvel_app::scene;
using core_geometry::math::Vec3;
using core_geometry::uv::Heightmap;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using Bytes = std::vector<std::uint8_t>;

// ---- Fixtures.

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    // The register starts at all ones and is inverted on return, as the checksum in a PNG chunk
    // requires, so leading zero bytes still change the result.
    std::uint32_t c = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in only when the bit shifted out was 1, without a branch. Bits are
        // taken lowest first, which is why the shift goes right.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
    }
    return ~c;
}

// Most significant byte first, the order PNG uses for its lengths, sizes and checksums: 0x0A0B0C0D
// is written as 0A 0B 0C 0D.
void be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// Least significant byte first, as BMP and TGA store numbers. Bits above the sixteenth are
// dropped, so a TGA side must stay at or below 65,535; the largest used here is 60,000.
void le16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& out, std::uint32_t v) {
    le16(out, v & 0xFFFFU);
    le16(out, v >> 16);
}

// A PNG of only its signature, an 8-bit grey IHDR of this size (with a true CRC) and
// IEND: what a header claims, with no pixels behind it.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto chunk = [&](const char* type, const Bytes& data) {
        // The length counts the data alone, while the checksum covers the type and the data. That
        // is why `start` is taken after the length has been written and before the type.
        be32(out, static_cast<std::uint32_t>(data.size()));
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        // The checksum is worked out before `be32` is entered, so the pointer into `out` is no
        // longer needed when the appended bytes make the vector reallocate.
        be32(out, crc32(out.data() + start, out.size() - start));
    };
    Bytes ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // Bit depth 8 and colour type 0 (grey), then the compression, filter and interlace methods,
    // all 0. With the two sizes this makes the 13 bytes an IHDR must have.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IEND", {});
    return out;
}

// A grey PNG of `width` × `height` whose pixel (x, y) is `level(x, y)`.
template <class F>
Bytes png(std::uint32_t width, std::uint32_t height, F level) {
    // One byte per pixel, row after row, so pixel (x, y) lies at y * width + x. The width is
    // widened first so that the product is computed in `size_t`.
    Bytes rows(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) rows[std::size_t{y} * width + x] = level(x, y);
    }
    Bytes out = quorvel_app::testing::grey_png(width, height, std::move(rows));
    // An EXPECT rather than an ASSERT, because a fatal assertion returns without a value and can't
    // be used in a function that returns one.
    EXPECT_FALSE(out.empty());
    return out;
}

// A grey JPEG of one level.
Bytes jpeg(int width, int height, std::uint8_t level) {
    const Bytes grey(static_cast<std::size_t>(width * height), level);
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself, so it has to be
    // released with `tjFree`. A pitch of 0 means rows packed without padding, and quality 100
    // keeps the decoded level close to the one given.
    EXPECT_EQ(tjCompress2(encoder, grey.data(), width, 0, height, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 100, 0), 0);
    // The bytes are copied out here, before the library's buffer is freed.
    Bytes bytes(out, out + size);
    tjFree(out);
    tjDestroy(encoder);
    return bytes;
}

// A 24-bit BMP of one row of (r, g, b) pixels.
Bytes bmp_row(const std::vector<std::array<std::uint8_t, 3>>& pixels, std::uint32_t width_field) {
    // BMP rows are padded to a multiple of four bytes: two pixels take 6 bytes, and (6 + 3) / 4 *
    // 4 gives 8. No pixels give a row of 0 bytes.
    const std::uint32_t row = (static_cast<std::uint32_t>(pixels.size()) * 3 + 3) / 4 * 4;
    Bytes out{'B', 'M'};
    le32(out, 54 + row);
    le32(out, 0);
    // The pixels start at byte 54, after a 14-byte file header and the 40-byte information header
    // whose size comes next.
    le32(out, 54);
    le32(out, 40);
    // The width is passed apart from the pixels, so a test decides what the header claims
    // independently of the data that follows it.
    le32(out, width_field);
    le32(out, 1);
    le16(out, 1);
    le16(out, 24);
    le32(out, 0);
    le32(out, row);
    le32(out, 2835);
    le32(out, 2835);
    le32(out, 0);
    le32(out, 0);
    // BMP stores blue first, so each (r, g, b) triple is written backwards.
    for (const auto& p : pixels) out.insert(out.end(), {p[2], p[1], p[0]});
    // Fills the row's padding with zeros, so that the file is as long as the size written in its
    // header.
    out.resize(54 + row, 0);
    return out;
}

// An uncompressed TGA header (kind 3, grey, 8 bits, top row first) and the levels.
Bytes tga(std::uint32_t width, std::uint32_t height, const Bytes& levels, std::uint8_t kind = 3,
          std::uint8_t bits = 8) {
    // These 12 bytes, the two sizes and the last two bytes make the 18-byte TGA header. The id
    // length and colour map fields are 0, so the levels follow the header directly.
    Bytes out{0, 0, kind, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le16(out, width);
    le16(out, height);
    out.push_back(bits);
    // Bit 5 of the descriptor says that the first row stored is the top one; without it TGA rows
    // run from the bottom up.
    out.push_back(0x20);
    // The levels are appended as given and not checked against width and height, which lets a test
    // build a file shorter than its header promises.
    out.insert(out.end(), levels.begin(), levels.end());
    return out;
}

// Fills in the texture names and nothing else, which is enough for the tests that list names or
// look at whether the foot's button is enabled.
std::shared_ptr<const scene::Mapped> textured(std::vector<std::string> names) {
    auto mapped = std::make_shared<scene::Mapped>();
    mapped->textures = std::move(names);
    return mapped;
}

// Adds a box of this size at the origin, with texture names when given.
scene::ObjectId add(scene::Scene& s, Vec3 size, std::vector<std::string> textures = {}) {
    auto imported = scene::Imported::make("box", std::make_shared<const core_geometry::mesh::Mesh>(
                                                     quorvel_app::testing::box_mesh({0, 0, 0}, size)),
                                          {}, {});
    // Set only when there are names, so a plain box keeps whatever `make` gave it and counts as a
    // model without a texture.
    if (!textures.empty()) imported.mapped = textured(std::move(textures));
    const scene::ObjectId id = s.insert(std::move(imported));
    // Leaves nothing selected whatever the insertion did, so a test starts from the whole plate
    // and picks models itself.
    s.selection.clear();
    return id;
}

// ---- Names and the lattice.

TEST(InspectorReliefNames, LongNamesKeepTenCharactersAtEachEnd) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::string e = "\u00e9";  // two bytes, one character
    std::string e22;
    std::string e23;
    for (int i = 0; i < 22; ++i) e22 += e;
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += e;
    // 23 characters in 45 bytes. The shortened form keeps ten of the two-byte letters, then the
    // ellipsis, then the last ten characters: nine letters, which is `ten` less its first two
    // bytes, and the x. Cutting by bytes would split a letter or keep too few.
    e23 = e22 + "x";
    const Case cases[] = {
        {"", ""},
        {"abcdefghijklmnopqrstuv", "abcdefghijklmnopqrstuv"},            // 22: whole
        {"abcdefghijklmnopqrstuvw", "abcdefghij\u2026nopqrstuvw"},       // 23
        {e22, e22},                                                      // counted in characters
        {e23, ten + "\u2026" + ten.substr(2) + "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(ir::truncated(c.name), c.shown) << c.name;
}

TEST(InspectorReliefNames, TheConsideredModelsTexturesSortedAndEachOnce) {
    scene::Scene s;
    const auto a = add(s, {1, 1, 1}, {"wood.png", "bark.png"});
    const auto b = add(s, {1, 1, 1}, {"wood.png"});
    const auto hidden = add(s, {1, 1, 1}, {"hidden.png"});
    add(s, {1, 1, 1});
    s.find(hidden)->visible = false;
    // With nothing selected, the visible models on the current plate are considered: the hidden
    // one adds no name, the box without textures adds none, and wood.png, carried by two models,
    // appears once.
    EXPECT_EQ(ir::texture_names(s), (std::vector<std::string>{"bark.png", "wood.png"}));
    // A selection narrows the list to the picked models, so bark.png, carried only by `a`, drops
    // out.
    s.selection = {b};
    EXPECT_EQ(ir::texture_names(s), (std::vector<std::string>{"wood.png"}));
    s.selection = {a, b};
    EXPECT_EQ(ir::texture_names(s).size(), 2U);
    s.plates.push_back("Plate 2");
    // Plates are counted from zero, so this moves to the plate just added while the boxes stay on
    // the first.
    s.current = 1;
    s.selection.clear();
    EXPECT_TRUE(ir::texture_names(s).empty()) << "another plate's models are not considered";
}

TEST(InspectorReliefLattice, TheFigureFollowsDepthPrecisionAndArea) {
    struct Case {
        float depth;
        float precision;
        double area;
        float lattice;
    };
    // The area sets a floor of sqrt(area / 7,000,000). For 280,000 mm² that is sqrt(0.04) = 0.2,
    // above the finest 0.05. For 28,000,000 mm² it would be 2, which the ceiling cuts to 0.8. For
    // 10,000 mm² it is about 0.038, so depth / 3 = 0.5 decides.
    const Case cases[] = {
        {0.0F, 1.0F, 600.0, 0.05F},          // finest, no depth: 0.05
        {1.5F, 0.0F, 10'000.0, 0.5F},        // depth / 3 below 0.8, above sqrt(1/700)
        {-1.5F, 0.0F, 10'000.0, 0.5F},       // a sunk texture alike
        {2.0F, 0.0F, 0.0, 0.6666667F},       // no model
        {0.3F, 1.0F, 7'000'000.0 * 0.04, 0.2F},  // the area's floor wins over the finest
        {2.0F, 0.0F, 7'000'000.0 * 4.0, 0.8F},   // never coarser than 0.8
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(ir::lattice_mm(c.depth, c.precision, c.area), c.lattice) << c.depth << " " << c.area;
    }
}

TEST(InspectorReliefLattice, AreasAreTheLargestConsideredAndFollowNewMeshes) {
    // Two faces of 50 by 50 and four of 50 by 25: 5,000 + 5,000 = 10,000 mm².
    EXPECT_DOUBLE_EQ(ir::surface_area(quorvel_app::testing::box_mesh({0, 0, 0}, {50, 50, 25})), 10'000.0);
    scene::Scene s;
    ir::Areas areas;
    EXPECT_EQ(areas.largest(s), 0.0);
    const auto small = add(s, {1, 1, 1});
    const auto big = add(s, {2, 2, 2});
    // The largest single model counts, not the sum: cubes of side 1 and 2 have areas of 6 and 24.
    EXPECT_DOUBLE_EQ(areas.largest(s), 24.0);
    s.selection = {small};
    EXPECT_DOUBLE_EQ(areas.largest(s), 6.0);
    EXPECT_EQ(areas.size(), 1U) << "the unpicked model's area is let go";
    // A new mesh is walked again although the model is the same.
    s.find(small)->mesh = std::make_shared<const core_geometry::mesh::Mesh>(
        quorvel_app::testing::box_mesh({0, 0, 0}, {3, 3, 3}));
    // Six faces of 3 by 3 give 54. A cache keyed by the model's id alone would still answer 6
    // here.
    EXPECT_DOUBLE_EQ(areas.largest(s), 54.0);
    s.selection.clear();
    s.find(big)->visible = false;
    EXPECT_DOUBLE_EQ(areas.largest(s), 54.0);
}

// ---- Pictures.

TEST(InspectorReliefPicture, EveryKindDecodesToItsGreyLevels) {
    struct Case {
        const char* kind;
        Bytes bytes;
        std::vector<float> grey;
        // The largest difference allowed per value. It is 0 for the lossless kinds and two grey
        // levels for JPEG, whose coding may shift a level slightly.
        float tolerance;
    };
    const Case cases[] = {
        {"png", png(3, 1, [](std::uint32_t x, std::uint32_t) { return std::uint8_t(x * 100); }),
         {0.0F, 100.0F / 255, 200.0F / 255}, 0.0F},
        {"jpeg", jpeg(16, 8, 200), std::vector<float>(128, 200.0F / 255), 2.0F / 255},
        // Red and a mid grey, reduced with the Rec. 601 weights: (255 * 77) >> 8 = 76.
        {"bmp", bmp_row({{255, 0, 0}, {128, 128, 128}}, 2), {76.0F / 255, 128.0F / 255}, 0.0F},
        {"tga", tga(3, 1, {0, 128, 255}), {0.0F, 128.0F / 255, 1.0F}, 0.0F},
    };
    for (const Case& c : cases) {
        const auto decoded = ir::decode(c.bytes);
        // Fatal, because the lines below dereference the result. The streamed message is evaluated
        // only on failure, so `error()` isn't called on a good result.
        ASSERT_TRUE(decoded.has_value()) << c.kind << ": " << decoded.error().message();
        EXPECT_EQ(decoded->grey.values.size(), c.grey.size()) << c.kind;
        EXPECT_EQ(std::size_t{decoded->width} * decoded->height, c.grey.size()) << c.kind;
        // The size check above doesn't stop the test, so the loop is bounded by both lists and
        // can't run past the shorter one.
        for (std::size_t i = 0; i < c.grey.size() && i < decoded->grey.values.size(); ++i) {
            // The extra 1e-7 leaves room for float rounding where the tolerance is 0.
            EXPECT_NEAR(decoded->grey.values[i], c.grey[i], c.tolerance + 1e-7F) << c.kind << " " << i;
        }
    }
}

TEST(InspectorReliefPicture, EmptyOrOversizedHeadersAreRefusedBeforeDecoding) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    // The limit is 512 MiB. At even one byte per pixel, 100,000 squared needs 10,000,000,000
    // bytes, a number that no longer fits in 32 bits.
    const std::string huge_png = "the decoded image of 100000 by 100000 pixels would take more than the 536870912 "
                                 "bytes allowed";
    const std::string huge_tga = "the decoded image of 60000 by 60000 pixels would take more than the 536870912 "
                                 "bytes allowed";
    // The 60,000 squared TGA has only three bytes after its header yet must report the size limit,
    // so that check has to come before the one on the file's length. In the last case 21 bytes are
    // the 18 of the header and 3 levels.
    const Case cases[] = {
        {"png of no width", png_header(0, 10), "the picture has no pixels"},
        {"bmp of no width", bmp_row({}, 0), "the picture has no pixels"},
        {"tga of no width", tga(0, 4, {}), "the picture has no pixels"},
        {"tga of no height", tga(4, 0, {}), "the picture has no pixels"},
        {"png of 100,000 squared", png_header(100'000, 100'000), huge_png},
        {"tga of 60,000 squared", tga(60'000, 60'000, {1, 2, 3}, 2, 24), huge_tga},
        {"tga that cannot hold its pixels", tga(400, 400, {1, 2, 3}),
         "the image file of 21 bytes is too short for 400 by 400 pixels"},
    };
    for (const Case& c : cases) {
        const auto decoded = ir::decode(c.bytes);
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_EQ(decoded.error().message(), c.message) << c.what;
    }
    // Bytes that match none of the picture kinds must be refused too; the wording of that message
    // is left open.
    EXPECT_FALSE(ir::decode(Bytes{'h', 'e', 'l', 'l', 'o'}).has_value());
    EXPECT_NE(ir::decode(Bytes{}).error().message(), "");
}

TEST(InspectorReliefPicture, ReductionAveragesTheAreaEachCellCovers) {
    // 3 × 1 into 2 × 1: each cell covers one and a half source pixels.
    const Heightmap row{{0.0F, 0.6F, 0.3F}, 3, 1};
    // The height would scale to two thirds of a pixel, but the result must still have one row.
    const Heightmap two = ir::reduced(row, 2);
    ASSERT_EQ(two.width, 2U);
    ASSERT_EQ(two.height, 1U);
    // The middle pixel is shared half and half between the cells: 0.3 / 1.5 = 0.2 on the left and
    // 0.6 / 1.5 = 0.4 on the right. Taking the nearest pixel would give neither.
    EXPECT_NEAR(two.values[0], (0.0F + 0.5F * 0.6F) / 1.5F, 1e-6F);
    EXPECT_NEAR(two.values[1], (0.5F * 0.6F + 0.3F) / 1.5F, 1e-6F);
    // 4 × 2 into 2 × 1: the mean of each 2 × 2 square.
    const Heightmap block{{0.0F, 0.2F, 1.0F, 1.0F, 0.4F, 0.6F, 0.0F, 0.5F}, 4, 2};
    const Heightmap half = ir::reduced(block, 2);
    ASSERT_EQ(half.width, 2U);
    ASSERT_EQ(half.height, 1U);
    // The left square holds 0, 0.2, 0.4 and 0.6, a mean of 0.3; the right one holds 1, 1, 0 and
    // 0.5, a mean of 0.625. Both rows count, so averaging along one row alone would fail.
    EXPECT_NEAR(half.values[0], 0.3F, 1e-6F);
    EXPECT_NEAR(half.values[1], 0.625F, 1e-6F);
    // What fits is kept as it is.
    EXPECT_EQ(ir::reduced(block, 4), block);
}

TEST(InspectorReliefPicture, TheThumbnailSamplesTheMiddleOfEachPixel) {
    // Across: black then white, repeating. At x = 0 the sample lies just past the
    // middle between the white of the wrapped column and the black one.
    const auto across = ir::thumbnail(Heightmap{{0.0F, 1.0F}, 2, 1});
    // The sizes are asserted first because `at` indexes the bytes with a fixed row length of 64
    // and no check of its own.
    ASSERT_EQ(across.width, 64U);
    ASSERT_EQ(across.height, 64U);
    ASSERT_EQ(across.rgba.size(), 64U * 64U * 4U);
    const auto at = [](const quorvel_app::network::Pixels& p, std::size_t x, std::size_t y) {
        return std::array<std::uint8_t, 4>{p.rgba[(y * 64 + x) * 4], p.rgba[(y * 64 + x) * 4 + 1],
                                           p.rgba[(y * 64 + x) * 4 + 2], p.rgba[(y * 64 + x) * 4 + 3]};
    };
    // u = 0.5/64: 0.484375 → 124; u = 16.5/64: 0.015625 → 4; u = 48.5/64: 0.984375 → 251.
    EXPECT_EQ(at(across, 0, 5), (std::array<std::uint8_t, 4>{124, 124, 124, 255}));
    // In source columns the sample lies at 2u - 0.5. For x = 16 that is 0.015625, almost wholly on
    // the black column, and 0.015625 * 255 rounds to 4. For x = 48 it is 1.015625, so the white
    // column weighs 0.984375 and the wrapped black one the rest.
    EXPECT_EQ(at(across, 16, 40), (std::array<std::uint8_t, 4>{4, 4, 4, 255}));
    EXPECT_EQ(at(across, 48, 63), (std::array<std::uint8_t, 4>{251, 251, 251, 255}));
    // Down: the picture's top row (white) at the thumbnail's top.
    const auto down = ir::thumbnail(Heightmap{{1.0F, 0.0F}, 1, 2});
    // The same sums hold down the picture: y = 16 falls almost wholly on the white row and y = 48
    // almost wholly on the black one, which takes its last 0.015625 of white from the top row
    // wrapped round.
    EXPECT_EQ(at(down, 30, 16)[0], 251);
    EXPECT_EQ(at(down, 30, 48)[0], 4);
    // Samples outside 0..1 are clamped.
    EXPECT_EQ(at(ir::thumbnail(Heightmap{{2.0F}, 1, 1}), 3, 3)[0], 255);
    // A picture of one pixel wraps onto itself, so each sample equals its value and only the
    // clamping decides the byte.
    EXPECT_EQ(at(ir::thumbnail(Heightmap{{-1.0F}, 1, 1}), 3, 3)[0], 0);
}

TEST(InspectorReliefPicture, AFailureNamesTheFileBeforeItsCause) {
    using quorvel_app::files::Handed;
    // Hands the bytes over in memory under a name with a folder in it, so the tests can tell the
    // full name used in errors from the short one kept with the picture.
    const auto read = [](Bytes bytes) {
        return ir::read_picture(Handed(Handed::Bytes{
            .name = "tiles/stone.tga", .bytes = std::make_shared<const Bytes>(std::move(bytes)), .siblings = {}}));
    };
    const auto empty = read(tga(0, 4, {}));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(core_base::error::chain(empty.error()), "cannot read tiles/stone.tga: the picture has no pixels");
    const auto good = read(tga(2, 1, {0, 255}));
    ASSERT_TRUE(good.has_value());
    // Only the last part of the name is kept for a picture that was read, while the failure above
    // quotes the name in full.
    EXPECT_EQ(good->name, "stone.tga");
    EXPECT_EQ(good->width_px, 2U);
    EXPECT_EQ(good->height_px, 1U);
    const auto missing = ir::read_picture(Handed::path("/nonexistent/quorvel/stone.png"));
    ASSERT_FALSE(missing.has_value());
    // Only the front of the chain is compared, which leaves the wording of the underlying cause
    // free.
    EXPECT_EQ(core_base::error::chain_messages(missing.error()).front(), "cannot read /nonexistent/quorvel/stone.png");
}

// ---- Frames.

class InspectorReliefFrames : public ::testing::Test {
protected:
    // The members with initialisers are already built when this body runs, so `dialogs` can be
    // shared with the environment here. Tests queue answers on the same object that the panel
    // asks.
    InspectorReliefFrames() : h(Headless::Options{.width = 360, .height = 900}) {
        environment.dialogs = dialogs;
        // Stands in for the making of real textures: it records the name and pixels for the tests
        // and answers with handle 0 and the size it was given.
        services.make_texture = [this](const std::string& name, const quorvel_app::network::Pixels& pixels) {
            made.emplace_back(name, pixels);
            return std::expected<quorvel_app::network::Texture, quorvel_app::network::NoTexture>(
                quorvel_app::network::Texture{.handle = 0, .width = pixels.width, .height = pixels.height});
        };
    }
    // Built anew for each frame and pointing at the fixture's own services and environment, so
    // changes a test makes between frames are seen in the next one.
    quorvel_app::panels::Window window() {
        auto w = app.window();
        w.services = &services;
        w.environment = &environment;
        return w;
    }
    void body(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                auto w = window();
                inspector::relief_body(w);
            });
    }
    void foot(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                auto w = window();
                inspector::relief_action(w);
            });
    }
    bool shows(Role role, const std::string& label) const { return h.find(role, label) != nullptr; }
    // The label is drawn whole inside the column (360 wide, 12 of margin each side):
    // a long hint wraps rather than running past the card's edge.
    bool fits(const std::string& label) const {
        // A label that was not drawn counts as not fitting. The limits are 12 and 348, with half a
        // pixel allowed at each side for rounding.
        const auto* node = h.find(Role::Label, label);
        return node != nullptr && node->x >= 12 - 0.5F && node->x + node->width <= 360 - 12 + 0.5F;
    }
    std::optional<std::string> after(const std::string& label) const { return h.label_after(label); }
    bool described(const std::string& text) const { return h.button_mentions(text); }
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    // Binary mode matters: text mode may rewrite line endings, and a PNG's signature contains both
    // kinds.
    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        const auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    AppState app;
    quorvel_app::app::Services services;
    quorvel_app::app::Environment environment;
    std::shared_ptr<quorvel_app::platform::dialogs::ScriptedDialogs> dialogs =
        std::make_shared<quorvel_app::platform::dialogs::ScriptedDialogs>();
    // One entry for each call of `make_texture`, in order, so its size tells how often a thumbnail
    // was made.
    std::vector<std::pair<std::string, quorvel_app::network::Pixels>> made;
    quorvel_app::testing::TempFolder folder;
    // Declared last and so destroyed first, while the app, services and environment that its
    // frames used still exist.
    Headless h;
};

constexpr const char* NO_TEXTURE_NOTE =
    "No texture on the plate. It is read from the file a model is opened from, and is gone once it has been pressed "
    "in.";

TEST_F(InspectorReliefFrames, WithoutTexturesTheNoteAndChooseAPicture) {
    add(app.doc.scene, {10, 10, 10});
    body();
    EXPECT_TRUE(shows(Role::Label, NO_TEXTURE_NOTE));
    EXPECT_TRUE(fits(NO_TEXTURE_NOTE));
    EXPECT_TRUE(shows(Role::Button, "Choose a picture"));
    EXPECT_FALSE(shows(Role::Button, "Use the models' own textures"));
    EXPECT_TRUE(shows(Role::ValueField, "Depth"));
    EXPECT_TRUE(shows(Role::ValueField, "Precision"));
    // Tile size and angle are offered only once a picture is chosen; depth and precision are there
    // without one.
    EXPECT_FALSE(shows(Role::ValueField, "Tile size"));
    EXPECT_FALSE(shows(Role::ValueField, "Angle"));
}

TEST_F(InspectorReliefFrames, TexturesAreListedOnceUnderTheirCount) {
    auto& s = app.doc.scene;
    const auto a = add(s, {1, 1, 1}, {"shared.png"});
    const auto b = add(s, {1, 1, 1}, {"shared.png"});
    s.selection = {a, b};
    body();
    // Two models share one name, so the heading is the singular "Texture" rather than a count of
    // models.
    EXPECT_EQ(after("Texture"), "shared.png");
    EXPECT_FALSE(shows(Role::Label, NO_TEXTURE_NOTE));

    s.selection.clear();
    add(s, {1, 1, 1}, {"a-very-long-texture-name.png", "moss.png"});
    body();
    // With the selection cleared all three models count and give three distinct names, of which
    // this one sorts first. Its 28 characters exceed the 22 shown whole, so ten remain at each
    // end.
    EXPECT_EQ(after("3 textures"), "a-very-lon\u2026e-name.png") << "the first name, shortened";
    EXPECT_TRUE(shows(Role::Label, "moss.png"));
    EXPECT_TRUE(shows(Role::Label, "shared.png"));
}

TEST_F(InspectorReliefFrames, AChosenPictureIsKeptReducedAndAFailedOneLeavesIt) {
    add(app.doc.scene, {10, 10, 10});
    // Left half white: the reduced picture's boundary falls exactly between its
    // columns 511 and 512.
    const auto big = write("wall.png", png(4000, 3000, [](std::uint32_t x, std::uint32_t) {
                               return std::uint8_t(x < 2000 ? 255 : 0);
                           }));
    // The answer is queued before the click, because the dialog asks for it while the click is
    // being handled. One frame is drawn first so that there is a button to find.
    dialogs->answer(big);
    body(1);
    ASSERT_TRUE(h.click(Role::Button, "Choose a picture"));
    body();
    // A reference to the optional inside the tool, not a copy, so the checks further down see it
    // kept after a failure and emptied at the end.
    const auto& picture = app.tools.relief.picture;
    ASSERT_TRUE(picture.has_value()) << app.machine.status.text();
    EXPECT_EQ(app.machine.status.text(), "Pressing wall.png");
    EXPECT_EQ(picture->name, "wall.png");
    EXPECT_EQ(picture->width_px, 4000U);
    EXPECT_EQ(picture->height_px, 3000U);
    // Each cell covers 4000 / 1024 = 3.90625 source pixels, so 3000 rows become 768, and column
    // 512 starts at 512 * 3.90625 = 2000, exactly where the black half begins.
    ASSERT_EQ(picture->height->width, 1024U);
    ASSERT_EQ(picture->height->height, 768U);
    EXPECT_FLOAT_EQ(picture->height->values[511], 1.0F);
    EXPECT_FLOAT_EQ(picture->height->values[512], 0.0F);
    // A value in the last row, which shows that the reduction filled the picture down to its end.
    EXPECT_FLOAT_EQ(picture->height->values[767 * 1024 + 100], 1.0F);

    EXPECT_TRUE(shows(Role::Label, "wall.png"));
    EXPECT_TRUE(shows(Role::Label, "4000 × 3000 px"));
    EXPECT_TRUE(shows(Role::Button, "Choose another"));
    EXPECT_TRUE(shows(Role::Button, "Use the models' own textures"));
    EXPECT_TRUE(shows(Role::ValueField, "Tile size"));
    EXPECT_TRUE(shows(Role::ValueField, "Angle"));
    // The thumbnail was made once, from the reduced picture, under its name; later
    // frames keep it.
    ASSERT_TRUE(FRAMES_UNTIL(body(1), !made.empty())) << app.machine.status.text();
    body(3);
    // Three more frames have been drawn by now, so a thumbnail made again in each frame would show
    // up as further entries.
    ASSERT_EQ(made.size(), 1U);
    EXPECT_EQ(made[0].first, "relief-thumbnail");
    EXPECT_EQ(made[0].second.rgba, ir::thumbnail(*picture->height).rgba);

    const auto empty = write("empty.tga", tga(0, 4, {}));
    dialogs->answer(empty);
    ASSERT_TRUE(h.click(Role::Button, "Choose another"));
    body();
    EXPECT_EQ(app.machine.status.text(), "cannot read " + empty.string() + ": the picture has no pixels");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->name, "wall.png") << "the earlier picture stays";

    // A cancelled dialog changes nothing.
    ASSERT_TRUE(h.click(Role::Button, "Choose another"));
    // No answer was queued for this click, and the scripted dialog then behaves as one that was
    // cancelled.
    body();
    EXPECT_EQ(picture->name, "wall.png");

    ASSERT_TRUE(h.click(Role::Button, "Use the models' own textures"));
    body();
    EXPECT_FALSE(picture.has_value());
    EXPECT_FALSE(shows(Role::ValueField, "Tile size"));
    EXPECT_TRUE(shows(Role::Button, "Choose a picture"));
}

TEST_F(InspectorReliefFrames, TheLatticeTextFollowsTheLargestModel) {
    auto& tool = app.tools.relief;
    const auto flat = add(app.doc.scene, {50, 50, 25});  // 10,000 mm² = 100 cm²
    // Assigning the whole state puts the fields not named here back to their defaults. The depth
    // gives 1.5 / 3 = 0.5, well above the floor of about 0.038 for this area.
    tool.state = {.amplitude_mm = 1.5F, .precision = 0.0F};
    body();
    // The figure is looked for in the text that goes with a button, not among the labels.
    EXPECT_TRUE(described("The relief is cut on a 0.50 mm lattice"));
    tool.state = {.amplitude_mm = 0.0F, .precision = 1.0F};
    body();
    EXPECT_TRUE(described("The relief is cut on a 0.05 mm lattice"));
    // Depth 2 alone gives 2 / 3; the model's new, larger mesh (6 · 1000² mm², so
    // sqrt(6 / 7) at least) is measured again and takes it to the 0.8 ceiling.
    tool.state = {.amplitude_mm = 2.0F, .precision = 0.0F};
    body();
    EXPECT_TRUE(described("The relief is cut on a 0.67 mm lattice"));
    app.doc.scene.find(flat)->mesh = std::make_shared<const core_geometry::mesh::Mesh>(
        quorvel_app::testing::box_mesh({0, 0, 0}, {1000, 1000, 1000}));
    body();
    // The new area is 6,000,000 mm² and sqrt(6 / 7) is about 0.93, so the ceiling decides. A
    // figure kept from the old mesh would still read 0.67.
    EXPECT_TRUE(described("The relief is cut on a 0.80 mm lattice"));
}

constexpr const char* LONG_HINT =
    "None of these models carries a texture. Choose a picture to tile over them, or open an OBJ with its image "
    "beside it, or a 3MF with one inside it.";

TEST_F(InspectorReliefFrames, TheFootSaysWhyItCannotPress) {
    foot();
    EXPECT_TRUE(shows(Role::Label, "Nothing visible on the plate to press a texture into."));
    ASSERT_TRUE(shows(Role::Button, "Press it in"));
    // The button is drawn even when it can't be used, and is disabled instead of hidden. The
    // ASSERT above makes sure that it was found before it is dereferenced.
    EXPECT_FALSE(h.find(Role::Button, "Press it in")->enabled);

    add(app.doc.scene, {10, 10, 10});
    foot();
    EXPECT_TRUE(shows(Role::Label, LONG_HINT));
    EXPECT_TRUE(fits(LONG_HINT));
    EXPECT_FALSE(h.find(Role::Button, "Press it in")->enabled);

    // A chosen picture is tiled over any model.
    app.tools.relief.picture = quorvel_app::relief::Picture{
        .name = "grain.png", .height = std::make_shared<const Heightmap>(Heightmap{{0.5F}, 1, 1}), .width_px = 1,
        .height_px = 1};
    // The picture was placed straight into the tool without a dialog. The box still has no texture
    // of its own, so the picture alone enables the button.
    foot();
    EXPECT_FALSE(shows(Role::Label, LONG_HINT));
    EXPECT_TRUE(h.find(Role::Button, "Press it in")->enabled);
}

TEST_F(InspectorReliefFrames, AClickStartsTheJobAndShowsItRunning) {
    // A texture name on the model is enough to enable the button without a chosen picture.
    add(app.doc.scene, {10, 10, 10}, {"skin.png"});
    foot();
    ASSERT_TRUE(h.find(Role::Button, "Press it in")->enabled);
    ASSERT_TRUE(h.click(Role::Button, "Press it in"));
    // A single frame, to look at the foot as soon after the click as possible, while the job is
    // still held by the tool.
    foot(1);
    auto& job = app.tools.relief.job;
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(app.machine.status.text(), "Pressing the relief");
    EXPECT_TRUE(shows(Role::Label, "Pressing..."));
    EXPECT_FALSE(shows(Role::Button, "Press it in"));

    // Let the job finish before the scene goes.
    EXPECT_TRUE(core_base::testing::wait_until([&] { return job->poll().has_value(); }, "the relief job's outcome",
                                               {.limit = std::chrono::minutes(1)}));
}

}  // namespace
