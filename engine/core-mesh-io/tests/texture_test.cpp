// Decoding texture images into height maps. PNG fixtures are written with libspng's
// encoder, JPEG with stb_image_write's (CMYK with libjpeg-turbo's), BMP and forged
// headers by hand.

#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core_mesh_io/loaded.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

using core_geometry::uv::Heightmap;
using core_mesh_io::error::MeshIoError;
using core_mesh_io::loaded::Texture;
using Bytes = std::vector<std::uint8_t>;

// A PNG of the given kind over `rows`, the image data in the PNG's own layout (rows
// of packed samples, 16-bit samples as two bytes that read the same either way round).
Bytes png(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type, std::uint8_t depth, Bytes rows) {
    spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
    EXPECT_NE(enc, nullptr);
    spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{width, height, depth, colour_type, 0, 0, 0};
    EXPECT_EQ(spng_set_ihdr(enc, &ihdr), 0);
    EXPECT_EQ(spng_encode_image(enc, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t length = 0;
    int err = 0;
    auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(enc, &length, &err));
    EXPECT_EQ(err, 0);
    Bytes out(buffer, buffer + length);
    std::free(buffer);
    spng_ctx_free(enc);
    return out;
}

void put_u32_be(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_le(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
    }
    return ~c;
}

// The signature and a valid IHDR chunk, then nothing: all a decoder can know of the
// image before it reads pixel data.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour_type) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_u32_be(out, 13);
    const std::size_t type_at = out.size();
    out.insert(out.end(), {'I', 'H', 'D', 'R'});
    put_u32_be(out, width);
    put_u32_be(out, height);
    out.insert(out.end(), {depth, colour_type, 0, 0, 0});
    put_u32_be(out, crc32(out.data() + type_at, out.size() - type_at));
    return out;
}

struct Rgb {
    std::uint8_t r, g, b;
};

// A 24-bit BMP with a 40-byte info header; rows[0] is the top row. Stored bottom row
// first, or top row first with a negative height.
Bytes bmp(const std::vector<std::vector<Rgb>>& rows, bool top_down = false) {
    const auto height = static_cast<std::uint32_t>(rows.size());
    const auto width = static_cast<std::uint32_t>(rows.empty() ? 0 : rows[0].size());
    const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
    Bytes out = {'B', 'M'};
    put_le(out, 54 + stride * height, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, width, 4);
    put_le(out, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)) : height, 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    for (int i = 0; i < 6; ++i) put_le(out, 0, 4);  // no compression, sizes, resolution, palette
    for (std::uint32_t i = 0; i < height; ++i) {
        const auto& row = rows[top_down ? i : height - 1 - i];
        for (const Rgb& p : row) out.insert(out.end(), {p.b, p.g, p.r});
        out.resize(out.size() + (stride - width * 3), 0);
    }
    return out;
}

// A BMP header that declares a size and carries no pixels.
Bytes bmp_header_only(std::uint32_t width, std::uint32_t height, std::uint16_t bits) {
    Bytes out = {'B', 'M'};
    put_le(out, 54, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, width, 4);
    put_le(out, height, 4);
    put_le(out, 1, 2);
    put_le(out, bits, 2);
    for (int i = 0; i < 6; ++i) put_le(out, 0, 4);
    return out;
}

std::vector<float> levels(std::initializer_list<int> grey) {
    std::vector<float> out;
    for (const int g : grey) out.push_back(static_cast<float>(g) / 255.0F);
    return out;
}

Heightmap decoded(const Bytes& bytes) {
    auto map = Texture{"t.png", bytes}.decode();
    EXPECT_TRUE(map.has_value()) << map.error().message();
    return map.value_or(Heightmap{});
}

// The reason of an UndecodableTexture error for the texture "t.img".
std::string refusal(const Bytes& bytes) {
    auto map = Texture{"t.img", bytes}.decode();
    if (map) return "<decoded>";
    const auto* e = map.error().get<MeshIoError::UndecodableTexture>();
    if (e == nullptr) return "<other error: " + map.error().debug() + ">";
    EXPECT_EQ(e->name, "t.img");
    return e->reason;
}

TEST(TextureDecode, GreyPngGivesLevelsOver255TopRowFirst) {
    EXPECT_EQ(decoded(png(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {0, 255})), (Heightmap{{0.0F, 1.0F}, 2, 1}));
    EXPECT_EQ(decoded(png(1, 3, SPNG_COLOR_TYPE_GRAYSCALE, 8, {10, 20, 30})), (Heightmap{levels({10, 20, 30}), 1, 3}));
    // One bit per sample: 0 and 1 are black and white.
    EXPECT_EQ(decoded(png(3, 1, SPNG_COLOR_TYPE_GRAYSCALE, 1, {0b1010'0000})), (Heightmap{levels({255, 0, 255}), 3, 1}));
}

TEST(TextureDecode, SixteenBitAndColourPngAreReducedToEightBitGrey) {
    EXPECT_EQ(decoded(png(3, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, {0x00, 0x00, 0xFF, 0xFF, 0x80, 0x80})),
              (Heightmap{levels({0, 255, 128}), 3, 1}));

    // Grey pixels of a colour image keep their level; alpha is dropped; green weighs
    // most and blue least, as in every standard luminance.
    const Heightmap rgba = decoded(png(5, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8,
                                       {
                                           200, 200, 200, 0,    //
                                           7, 7, 7, 255,        //
                                           255, 0, 0, 255,      //
                                           0, 255, 0, 255,      //
                                           0, 0, 255, 128,      //
                                       }));
    ASSERT_EQ(rgba.values.size(), 5U);
    EXPECT_EQ(rgba.values[0], 200.0F / 255.0F);
    EXPECT_EQ(rgba.values[1], 7.0F / 255.0F);
    EXPECT_GT(rgba.values[3], rgba.values[2]);
    EXPECT_GT(rgba.values[2], rgba.values[4]);
    EXPECT_GT(rgba.values[4], 0.0F);

    const Heightmap rgb16 = decoded(png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 16, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(rgb16, (Heightmap{levels({128}), 1, 1}));
}

TEST(TextureDecode, BmpEitherRowOrderGivesTopRowFirst) {
    const std::vector<std::vector<Rgb>> rows = {{{0, 0, 0}, {255, 255, 255}, {32, 32, 32}},
                                                {{64, 64, 64}, {128, 128, 128}, {250, 250, 250}}};
    const Heightmap expected = {levels({0, 255, 32, 64, 128, 250}), 3, 2};
    EXPECT_EQ(decoded(bmp(rows)), expected);
    EXPECT_EQ(decoded(bmp(rows, true)), expected);
}

TEST(TextureDecode, JpegIsRead) {
    // Uniform grey survives JPEG coding to within a level.
    std::vector<std::uint8_t> grey(16 * 8, 100);
    Bytes jpeg;
    const auto sink = [](void* context, void* data, int size) {
        auto* out = static_cast<Bytes*>(context);
        const auto* p = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), p, p + size);
    };
    ASSERT_NE(stbi_write_jpg_to_func(sink, &jpeg, 16, 8, 1, grey.data(), 100), 0);
    const Heightmap map = decoded(jpeg);
    EXPECT_EQ(map.width, 16U);
    EXPECT_EQ(map.height, 8U);
    ASSERT_EQ(map.values.size(), 128U);
    for (const float v : map.values) EXPECT_NEAR(v, 100.0F / 255.0F, 1.5F / 255.0F);
}

TEST(TextureDecode, ImagesOverTheMemoryLimitAreRefusedFromTheirHeader) {
    // Headers alone: a decoder that went on would fail on the missing pixel data with
    // a message of its own, or try to allocate the size first.
    struct Case {
        Bytes bytes;
        std::string size;
    };
    const Case cases[] = {
        {png_header_only(65536, 65536, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA), "65536 by 65536"},
        // One byte per pixel: 23171^2 is the first square past 512 MiB.
        {png_header_only(23171, 23171, 8, SPNG_COLOR_TYPE_GRAYSCALE), "23171 by 23171"},
        // Three bytes per pixel: 16384 * 10923 * 3 = 536887296.
        {bmp_header_only(16384, 10923, 24), "16384 by 10923"},
        {bmp_header_only(0x7FFFFFFF, 0x7FFFFFFF, 32), "2147483647 by 2147483647"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.bytes),
                  "the decoded image of " + c.size + " pixels would take more than the 536870912 bytes allowed");
    }
}

// A uniform grey JPEG written by stb_image_write.
Bytes grey_jpeg(int width, int height, std::uint8_t level) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), level);
    Bytes jpeg;
    const auto sink = [](void* context, void* data, int size) {
        auto* out = static_cast<Bytes*>(context);
        const auto* p = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), p, p + size);
    };
    EXPECT_NE(stbi_write_jpg_to_func(sink, &jpeg, width, height, 1, grey.data(), 90), 0);
    return jpeg;
}

// `jpeg` with a marker segment of `payload` put right after its start-of-image marker.
Bytes with_segment(const Bytes& jpeg, std::uint8_t marker, const Bytes& payload) {
    Bytes segment = {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                     static_cast<std::uint8_t>(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(TextureDecode, ImagesLargerThanTheirFileCanHoldAreRefusedFromTheirHeader) {
    // Within the memory limit, but no file of this length can hold the pixels: a PNG's
    // deflate stream expands at most 1032-fold, a BMP row takes at least a bit per
    // pixel, a JPEG at least a bit per 8 by 8 block.
    Bytes jpeg = grey_jpeg(16, 8, 100);
    const std::array<std::uint8_t, 2> sof0 = {0xFF, 0xC0};
    const auto sof = std::search(jpeg.begin(), jpeg.end(), sof0.begin(), sof0.end());
    ASSERT_NE(sof, jpeg.end());
    // Height and width of the frame header: 4000 by 4000.
    sof[5] = 0x0F, sof[6] = 0xA0, sof[7] = 0x0F, sof[8] = 0xA0;
    const Bytes images[] = {png_header_only(4000, 4000, 8, SPNG_COLOR_TYPE_GRAYSCALE), bmp_header_only(4000, 4000, 1),
                            jpeg};
    for (const Bytes& image : images) {
        EXPECT_EQ(refusal(image), "the image file of " + std::to_string(image.size()) +
                                      " bytes is too short for 4000 by 4000 pixels");
    }

    // The densest real files stay within those bounds: uniform images, one coded
    // as tightly as zlib and JPEG go.
    const Bytes black = png(2000, 2000, SPNG_COLOR_TYPE_GRAYSCALE, 8, Bytes(2000 * 2000, 0));
    EXPECT_GT(black.size() * 1032, 2000U * 2001U);
    EXPECT_LT(black.size() * 900, 2000U * 2001U) << "the fixture should come near the bound";
    EXPECT_EQ(decoded(black).values.size(), 2000U * 2000U);
    EXPECT_EQ(decoded(grey_jpeg(1024, 1024, 50)).values.size(), 1024U * 1024U);
}

TEST(TextureDecode, CmykJpegIsReducedThroughItsKey) {
    // Inverted inks as Adobe stores them: full cyan, magenta and yellow values with a
    // key of 128 are a middle grey.
    const int width = 16;
    const int height = 8;
    std::vector<std::uint8_t> inks;
    for (int i = 0; i < width * height; ++i) inks.insert(inks.end(), {255, 255, 255, 128});
    tjhandle encoder = tjInitCompress();
    ASSERT_NE(encoder, nullptr);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(encoder, inks.data(), width, 0, height, TJPF_CMYK, &out, &size, TJSAMP_444, 95, 0), 0)
        << tjGetErrorStr2(encoder);
    const Bytes jpeg(out, out + size);
    tjFree(out);
    tjDestroy(encoder);

    const Heightmap map = decoded(jpeg);
    ASSERT_EQ(map.values.size(), static_cast<std::size_t>(width * height));
    for (const float v : map.values) EXPECT_NEAR(v, 128.0F / 255.0F, 2.5F / 255.0F);
}

TEST(TextureDecode, CorruptJpegHuffmanTablesAreRefusedWithTheDecodersWords) {
    const Bytes jpeg = grey_jpeg(16, 8, 100);
    // The scan's first component decodes with DC and AC tables 2, which the file
    // never defines.
    Bytes undefined = jpeg;
    const std::array<std::uint8_t, 2> sos = {0xFF, 0xDA};
    const auto scan = std::search(undefined.begin(), undefined.end(), sos.begin(), sos.end());
    ASSERT_NE(scan, undefined.end());
    ASSERT_GE(scan[4], 1);  // components
    scan[6] = 0x22;
    EXPECT_EQ(refusal(undefined), "Huffman table 0x02 was not defined");
    // A DC table whose code counts add up to 288, ahead of the image's own tables.
    Bytes table = {0x00, 0x90, 0x90};
    table.resize(17, 0);
    EXPECT_EQ(refusal(with_segment(jpeg, 0xC4, table)), "Bogus Huffman table definition");
    // The same bytes inside an application segment are no table.
    Bytes inside = {0xFF, 0xC4, 0x00, 0x13};
    inside.insert(inside.end(), table.begin(), table.end());
    EXPECT_EQ(decoded(with_segment(jpeg, 0xE1, inside)).values.size(), 128U);
}

TEST(TextureDecode, UndecodableBytesCarryTheNameAndTheDecodersMessage) {
    std::mt19937 rng(7);
    Bytes noise(256);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    noise[0] = 0;  // no image signature starts with a zero byte

    auto map = Texture{"textures/noise.png", noise}.decode();
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(map.error().message(), "texture textures/noise.png cannot be decoded: unknown image type");
    EXPECT_EQ(map.error().debug(),
              R"(UndecodableTexture { name: "textures/noise.png", reason: "unknown image type" })");
    EXPECT_EQ(map.error().source(), nullptr);

    EXPECT_EQ(refusal({}), "unknown image type");

    // A PNG cut short inside its pixel data: libspng's own words.
    Bytes cut = png(4, 4, SPNG_COLOR_TYPE_GRAYSCALE, 8, Bytes(16, 9));
    cut.resize(cut.size() - 20);
    const std::string reason = refusal(cut);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(reason.starts_with("<")) << reason;
    EXPECT_NE(reason, "unknown image type");
}

TEST(TextureDecode, AnImageWithoutPixelsIsRefused) {
    EXPECT_EQ(refusal(bmp_header_only(0, 4, 24)), "the image has no pixels");
    EXPECT_EQ(refusal(bmp_header_only(4, 0, 24)), "the image has no pixels");
}

}  // namespace
