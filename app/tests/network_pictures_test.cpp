// Printers' pictures decoded to straight-alpha RGBA: PNG, JPEG (CMYK too), BMP and TGA
// files written here, the rule that makes a wholly transparent picture opaque, and
// the refusals: headers stating sides above 4096 pixels (or none), a broken header
// check sum, garbage and nothing at all, each with its debug line.

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/log.hpp"
#include "quorvel_app/network.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

namespace errands = quorvel_app::network::errands;
using quorvel_app::network::Pixels;
using Rgba = std::array<std::uint8_t, 4>;

// The sides test prints these as plain numbers in its trace, so a failure naming "1: 4097 x 1" is
// the JPEG case; reordering the names changes what those traces mean.
enum class Format { Png, Jpeg, Bmp, Tga };

// The stb writers may hand a file over in several pieces, so each piece is added to the end and
// nothing is overwritten. `context` must point to the std::string that `encoded` passes as `&out`.
// The length is given explicitly because image bytes hold zeros.
void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A file of the format with `comp` samples a pixel (BMP and JPEG drop alpha).
std::string encoded(Format format, int width, int height, int comp, const std::vector<std::uint8_t>& samples) {
    std::string out;
    int ok = 0;
    switch (format) {
        case Format::Png:
            // PNG is the one writer here that takes a row stride. Rows are packed with no padding,
            // so 3 pixels of 4 samples make a stride of 12 bytes.
            ok = stbi_write_png_to_func(append, &out, width, height, comp, samples.data(), width * comp);
            break;
        // Quality 95 keeps the loss small enough for the tolerance of 8 that the JPEG checks
        // allow.
        case Format::Jpeg: ok = stbi_write_jpg_to_func(append, &out, width, height, comp, samples.data(), 95); break;
        case Format::Bmp: ok = stbi_write_bmp_to_func(append, &out, width, height, comp, samples.data()); break;
        case Format::Tga: ok = stbi_write_tga_to_func(append, &out, width, height, comp, samples.data()); break;
    }
    // The stb writers return 0 on failure. EXPECT is used because gtest's ASSERT macros need a
    // function that returns void, and this one returns the bytes.
    EXPECT_NE(ok, 0);
    return out;
}

// `count` pixels of one colour.
std::vector<std::uint8_t> solid(std::size_t count, std::vector<std::uint8_t> pixel) {
    std::vector<std::uint8_t> out;
    // The length of `pixel` sets the samples per pixel, so it has to agree with the `comp` later
    // given to `encoded`: solid(4, {1, 2, 3, 4}) makes 16 bytes, enough for a 2 by 2 RGBA picture.
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// Rows run from the top with four bytes a pixel and no padding. In a picture 3 wide, pixel (2, 1)
// starts at (1 * 3 + 2) * 4 = 20. Nothing is checked against the bounds, so callers first
// establish that the picture decoded and has the sides they index by.
Rgba at(const Pixels& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * p.width + x) * 4;
    return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2], p.rgba[i + 3]};
}

// Alpha is compared under the same tolerance as the colours. Each channel is reported on its own,
// so one failure shows every channel that is off.
void expect_near(const Rgba& got, const Rgba& want, int tolerance) {
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
    }
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table: the register starts as
// all ones and is inverted at the end. `png_stating` needs it to give a changed header a matching
// check sum.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char ch : bytes) {
        // Where char is signed, a byte of 0x80 or more would be sign-extended and disturb the
        // upper 24 bits, hence the cast to an unsigned byte first.
        c ^= static_cast<std::uint8_t>(ch);
        // 0U - (c & 1U) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit. Both uses of `c` read the value from before the shift.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
    }
    return ~c;
}

// Overwrites four bytes in place, highest first, and never lengthens the string, so `at + 3` must
// already lie inside it. 100000 is 0x000186A0 and is written as 00 01 86 A0.
void put_be32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}
// Lowest byte first, as BMP and TGA store numbers. Bits above `bytes` bytes are dropped; 65000 is
// 0xFDE8 and goes into two bytes as E8 FD.
void put_le(std::string& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
// JPEG states its sides in two bytes, highest first: 4096 is 0x1000 and becomes 10 00.
void put_be16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v);
}

// A PNG whose IHDR states another size; its check sum made right or left stale.
std::string png_stating(std::uint32_t width, std::uint32_t height, bool fix_crc) {
    // Starting from a genuine 2 by 2 file leaves everything but the stated sides, and perhaps the
    // check sum, as a proper PNG has it.
    std::string b = encoded(Format::Png, 2, 2, 4, solid(4, {1, 2, 3, 4}));
    // The signature takes 8 bytes, the chunk's length 4 and its type 4, which puts the width at 16
    // and the height at 20. The 13 data bytes end at 29, where the check sum sits, so it has to be
    // computed after both sides are written.
    put_be32(b, 16, width);
    put_be32(b, 20, height);
    // The chunk's type and its 13 bytes of data.
    if (fix_crc) put_be32(b, 29, crc32(std::string_view(b).substr(12, 17)));
    return b;
}

std::string bmp_stating(std::uint32_t width, std::uint32_t height) {
    std::string b = encoded(Format::Bmp, 2, 2, 3, solid(4, {1, 2, 3}));
    // A 14-byte file header and the 4-byte size of the info header come before the width, hence 18
    // and then 22. The height is a signed field in BMP: a negative value passed through the
    // unsigned parameter keeps its bit pattern and means that the top row comes first.
    put_le(b, 18, width, 4);
    put_le(b, 22, height, 4);
    return b;
}

std::string tga_stating(std::uint32_t width, std::uint32_t height) {
    std::string b = encoded(Format::Tga, 2, 2, 4, solid(4, {1, 2, 3, 4}));
    // TGA keeps each side in 16 bits, so the largest it can state is 65535; that is why its huge
    // case uses 65000 where PNG and BMP use 100000.
    put_le(b, 12, width, 2);
    put_le(b, 14, height, 2);
    return b;
}

std::string jpeg_stating(std::uint32_t width, std::uint32_t height) {
    std::string b = encoded(Format::Jpeg, 8, 8, 3, solid(64, {1, 2, 3}));
    // The baseline frame header: marker, length, precision, height, width.
    const auto frame = b.find("\xFF\xC0");
    EXPECT_NE(frame, std::string::npos);
    // The marker takes 2 bytes, the length 2 and the precision 1, so the height is at 5 and the
    // width at 7. Height comes first here, the reverse of the other three formats.
    put_be16(b, frame + 5, height);
    put_be16(b, frame + 7, width);
    return b;
}

// The debug lines logged while `f` runs.
std::vector<core_base::log::CaptureSink::Record> logged(const std::function<void()>& f) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    // The capturing sink has to be in place before `f` runs, and at debug level, since the lines
    // looked for are debug lines.
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    f();
    // Later tests should log as usual, so a new stderr sink replaces the capturing one, filtered
    // by the environment's setting or at info when there is none. `capture` is still held here, so
    // its records can be read after the swap.
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));
    return capture->records();
}

TEST(NetworkPictures, EachFormatDecodesToStraightRgbaRowByRow) {
    // Three by two pixels, each its own colour; the alpha samples only where the format
    // keeps them.
    const std::vector<Rgba> colours = {{255, 0, 0, 255},   {0, 255, 0, 128}, {0, 0, 255, 0},
                                       {255, 255, 0, 64}, {10, 20, 30, 255}, {200, 100, 50, 1}};
    struct Case {
        const char* name;
        Format format;
        int comp;
    };
    // The colours all differ, so swapped rows, mirrored columns or exchanged red and blue would
    // each show. This matters for BMP, whose rows are written bottom first with blue leading.
    const std::vector<Case> cases = {
        {"png, rgba", Format::Png, 4}, {"png, rgb", Format::Png, 3}, {"png, grey", Format::Png, 1},
        {"bmp", Format::Bmp, 3},       {"tga, rle", Format::Tga, 4}, {"tga, rgb", Format::Tga, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> samples;
        for (const auto& colour : colours) {
            if (c.comp == 1) {
                // A grey file gets only the red sample of each colour: {10, 20, 30, 255} is
                // written as 10 and expected back as 10, 10, 10, 255.
                samples.push_back(colour[0]);
            } else {
                samples.insert(samples.end(), colour.begin(), colour.begin() + c.comp);
            }
        }
        const auto pixels = errands::decode(encoded(c.format, 3, 2, c.comp, samples));
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(pixels->width, 3U);
        EXPECT_EQ(pixels->height, 2U);
        // An ASSERT, because `at` indexes the buffer without checking and must not run on one of
        // another size.
        ASSERT_EQ(pixels->rgba.size(), 3U * 2U * 4U);
        for (std::uint32_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const Rgba& colour = colours[i];
            // A format with no alpha samples must come back with alpha 255. With four samples the
            // colour is expected exactly as written, even at alpha 0 or 1, so colours scaled by
            // their alpha would fail here.
            const Rgba want = c.comp == 1   ? Rgba{colour[0], colour[0], colour[0], 255}
                              : c.comp == 3 ? Rgba{colour[0], colour[1], colour[2], 255}
                                            : colour;
            EXPECT_EQ(at(*pixels, i % 3, i / 3), want);
        }
    }
}

TEST(NetworkPictures, JpegsDecodeWithinTheirLoss) {
    // A colour JPEG: left half one colour, right half another, in 8-pixel blocks.
    std::vector<std::uint8_t> halves;
    // The colours meet at x = 16, a multiple of 8, so no 8-pixel block has to hold both and the
    // loss stays low.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            const std::vector<std::uint8_t> colour =
                x < 16 ? std::vector<std::uint8_t>{200, 40, 90} : std::vector<std::uint8_t>{20, 180, 240};
            halves.insert(halves.end(), colour.begin(), colour.end());
        }
    }
    const auto colour = errands::decode(encoded(Format::Jpeg, 32, 16, 3, halves));
    ASSERT_TRUE(colour.has_value());
    EXPECT_EQ(colour->width, 32U);
    EXPECT_EQ(colour->height, 16U);
    // Both points lie well inside their halves, away from the edge where colours could bleed into
    // each other.
    expect_near(at(*colour, 4, 4), {200, 40, 90, 255}, 8);
    expect_near(at(*colour, 27, 11), {20, 180, 240, 255}, 8);

    // Inverted inks as Adobe stores them, times the key: cyan and yellow at 255 and a
    // key of 200 read as red and blue at 200.
    constexpr int width = 16;
    constexpr int height = 8;
    // With inverted inks 255 means no ink, and each colour is ink * key / 255: red is 255 * 200 /
    // 255 = 200, green is 0 * 200 / 255 = 0, and blue is 200 again.
    const auto inks = solid(width * height, {255, 0, 255, 200});
    tjhandle encoder = tjInitCompress();
    ASSERT_NE(encoder, nullptr);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A null `out` with size 0 lets TurboJPEG allocate the buffer, and the pitch of 0 means
    // tightly packed rows. No chroma subsampling is used, which helps the tolerance stay at 3.
    ASSERT_EQ(tjCompress2(encoder, inks.data(), width, 0, height, TJPF_CMYK, &out, &size, TJSAMP_444, 95, 0), 0)
        << tjGetErrorStr2(encoder);
    // The bytes are copied before tjFree releases the buffer, which belongs to TurboJPEG's
    // allocator and must go back through it.
    const std::string cmyk(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(encoder);
    const auto inked = errands::decode(cmyk);
    ASSERT_TRUE(inked.has_value());
    ASSERT_EQ(inked->rgba.size(), std::size_t{width * height * 4});
    for (std::uint32_t i = 0; i < std::uint32_t{width * height}; ++i) {
        expect_near(at(*inked, i % width, i / width), {200, 0, 200, 255}, 3);
    }
}

TEST(NetworkPictures, APictureWithoutAnyAlphaIsMadeOpaqueAndOneVisiblePixelKeepsAlpha) {
    struct Case {
        const char* name;
        Format format;
        std::vector<std::uint8_t> first;  // the first pixel; the other three are clear
        std::vector<Rgba> want;
    };
    // The first two cases differ in a single alpha sample, 0 against 1. That one step decides
    // whether the whole picture turns opaque or every alpha, zeros included, is left as it was.
    const std::vector<Case> cases = {
        {"png, all clear",
         Format::Png,
         {9, 8, 7, 0},
         {{9, 8, 7, 255}, {40, 50, 60, 255}, {40, 50, 60, 255}, {40, 50, 60, 255}}},
        {"png, one pixel seen",
         Format::Png,
         {9, 8, 7, 1},
         {{9, 8, 7, 1}, {40, 50, 60, 0}, {40, 50, 60, 0}, {40, 50, 60, 0}}},
        {"tga, all clear",
         Format::Tga,
         {9, 8, 7, 0},
         {{9, 8, 7, 255}, {40, 50, 60, 255}, {40, 50, 60, 255}, {40, 50, 60, 255}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto samples = c.first;
        // Clear pixels still carry a colour, so the checks show that only alpha changes and 40,
        // 50, 60 survive.
        const auto clear = solid(3, {40, 50, 60, 0});
        samples.insert(samples.end(), clear.begin(), clear.end());
        const auto pixels = errands::decode(encoded(c.format, 2, 2, 4, samples));
        ASSERT_TRUE(pixels.has_value());
        for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(at(*pixels, i % 2, i / 2), c.want[i]) << i;
    }
}

TEST(NetworkPictures, SidesUpTo4096AreDecodedAndLongerOnesRefused) {
    struct Case {
        Format format;
        int width;
        int height;
        bool decodes;
    };
    std::vector<Case> cases;
    // The limit holds for each side by itself: 4097 by 1 has few pixels and is still refused, in
    // either direction.
    for (const Format f : {Format::Png, Format::Jpeg, Format::Bmp, Format::Tga}) {
        cases.push_back({f, 4096, 1, true});
        cases.push_back({f, 4097, 1, false});
        cases.push_back({f, 1, 4097, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.format) << ": " << c.width << " x " << c.height);
        const auto samples = solid(static_cast<std::size_t>(c.width) * c.height, {30, 60, 90});
        // These files are genuine and complete, so nothing but the length of a side can cause a
        // refusal.
        const auto pixels = errands::decode(encoded(c.format, c.width, c.height, 3, samples));
        ASSERT_EQ(pixels.has_value(), c.decodes);
        // Only the 4096 by 1 cases get past this line, which is why the checks below can use fixed
        // numbers.
        if (!pixels) continue;
        EXPECT_EQ(pixels->width, 4096U);
        EXPECT_EQ(pixels->height, 1U);
        EXPECT_EQ(pixels->rgba.size(), 4096U * 4U);
        // The far end of the row is read to show that it was filled. The three lossless formats
        // must match exactly.
        expect_near(at(*pixels, 4095, 0), {30, 60, 90, 255}, c.format == Format::Jpeg ? 8 : 0);
    }
}

TEST(NetworkPictures, ForgedAndBrokenHeadersAreRefusedBeforeAnyPixelIsMade) {
    // Under the address sanitizer a buffer of the stated size (40 GB for 100,000 by
    // 100,000 pixels) would fail the test outright.
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each file holds 2 by 2 or 8 by 8 pixels, whatever its header says. Sides of 4096 pass the
    // limit on sides, so those cases must be refused because the file is too short for the
    // 16,777,216 pixels it states. The 1 by 1 PNG is within the limit too, leaving its stale check
    // sum as the reason.
    const std::vector<Case> cases = {
        {"png, huge", png_stating(100000, 100000, true)},
        {"png, huge, stale check sum", png_stating(100000, 100000, false)},
        {"png, small, stale check sum", png_stating(1, 1, false)},
        {"png, a side long and the other short", png_stating(100000, 1, true)},
        {"png, no width", png_stating(0, 2, true)},
        {"png, more pixels than its file can hold", png_stating(4096, 4096, true)},
        {"bmp, huge", bmp_stating(100000, 100000)},
        {"bmp, huge, top row first", bmp_stating(100000, static_cast<std::uint32_t>(-100000))},
        {"bmp, no height", bmp_stating(2, 0)},
        {"bmp, more pixels than its file can hold", bmp_stating(4096, 4096)},
        {"tga, huge", tga_stating(65000, 65000)},
        {"tga, no width", tga_stating(0, 2)},
        {"jpeg, huge", jpeg_stating(65000, 65000)},
        {"jpeg, more pixels than its file can hold", jpeg_stating(4096, 4096)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(errands::decode(c.bytes).has_value());
    }
}

TEST(NetworkPictures, BytesThatDoNotDecodeGiveNoneAndADebugLine) {
    const std::string png = encoded(Format::Png, 4, 4, 3, solid(16, {1, 2, 3}));
    const std::string jpeg = encoded(Format::Jpeg, 16, 16, 3, solid(256, {1, 2, 3}));
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cuts follow the formats: 8 bytes are the PNG signature, 33 add the header chunk of 4 + 4
    // + 13 + 4 bytes but no image data, and 2 are the JPEG start marker.
    const std::vector<Case> cases = {
        {"nothing", ""},
        {"text", "this is not a picture at all"},
        {"a png signature alone", png.substr(0, 8)},
        {"a png cut after its header", png.substr(0, 33)},
        {"a jpeg start alone", jpeg.substr(0, 2)},
        {"a bmp signature alone", "BM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Pixels> pixels;
        // `logged` runs a function that returns nothing, so the result leaves through the captured
        // `pixels`.
        const auto records = logged([&] { pixels = errands::decode(c.bytes); });
        EXPECT_FALSE(pixels.has_value());
        // Exactly one line per refusal; the ASSERT also guards the indexing of records[0] below.
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].level, core_base::log::Level::debug);
        EXPECT_EQ(records[0].target, "quorvel_app::network::errands");
        // Only the start is fixed, since the reason after "error=" may differ from one input to
        // the next.
        EXPECT_TRUE(records[0].message.starts_with("a printer's picture did not decode error=")) << records[0].message;
    }
    // A picture that decodes logs nothing.
    const auto records = logged([&] { EXPECT_TRUE(errands::decode(png).has_value()); });
    EXPECT_TRUE(records.empty());
}

}  // namespace
