/*
 * Pins down the 16-bit run-length encoding of RGB pixels and the preview block that wraps it. The
 * first tests build packed RGB bytes, encode them and compare little-endian words. The preview
 * tests then place a stream at a chosen position, write a block there through Fields and check its
 * header, returned position and byte counts. The last two cover positions too large for 32-bit
 * offsets and streams that fail.
 */
#include "core_format/rgb15.hpp"

#include <gtest/gtest.h>

#include "null_stream.hpp"
#include "streams.hpp"

namespace {

using core_format::error::FormatError;
using core_format::rgb15::encode_rgb15;
using core_format::rgb15::rgb565;
using core_format::rgb15::write_preview;
using core_format::ser::Fields;
using core_format::testing::FailingWriter;
using core_format::testing::MemoryStream;
using Bytes = std::vector<std::uint8_t>;

// Packed R, G, B bytes of n equal pixels; n = 0 gives an empty buffer.
Bytes pixels(std::size_t n, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), {r, g, b});
    return out;
}

// Joins byte pairs with the low byte first, as the encoder writes them. An odd last byte is
// dropped, so compare sizes separately where that matters.
std::vector<std::uint16_t> words(const Bytes& b) {
    std::vector<std::uint16_t> w;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) w.push_back(static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8)));
    return w;
}

TEST(Rgb15, ColourConversionKeepsTheTopBits) {
    EXPECT_EQ(rgb565(255, 255, 255), 0xFFFF);
    // Each channel holds the lowest bit that survives: 0x08 >> 3, 0x04 >> 2 and 0x08 >> 3 are all
    // 1, giving 0x0800 | 0x0020 | 0x0001. One less in every channel, as in the next check, gives
    // 0.
    EXPECT_EQ(rgb565(0x08, 0x04, 0x08), 0x0821);
    EXPECT_EQ(rgb565(0x07, 0x03, 0x07), 0x0000);
    EXPECT_EQ(rgb565(0xF8, 0, 0), 0xF800);
    EXPECT_EQ(rgb565(0, 0xFC, 0), 0x07E0);
    EXPECT_EQ(rgb565(0, 0, 0xF8), 0x001F);
}

TEST(Rgb15, RunsAndSinglePixels) {
    const std::uint16_t c = rgb565(0x08, 0x04, 0x08);  // 0x0821: bit 5 set
    struct Case {
        std::size_t count;
        std::vector<std::uint16_t> words;
    };
    // A run is the colour with bit 5 set, then 0x3000 plus the length minus one; it is used from 3
    // pixels up and holds at most 4095. So 5000 pixels split into 4095 (0x3FFE) and 905, where 904
    // is 0x388 and the word 0x3388. What is left after a full run follows the same rule: 4097
    // leaves 2 pixels, written as two single words.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {0x0801}},  // the run flag bit is cleared from a single pixel
        {2, {0x0801, 0x0801}},
        {3, {0x0821, 0x3002}},
        {4095, {0x0821, 0x3FFE}},
        {4096, {0x0821, 0x3FFE, 0x0801}},
        {4097, {0x0821, 0x3FFE, 0x0801, 0x0801}},
        {5000, {0x0821, 0x3FFE, 0x0821, 0x3388}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(words(encode_rgb15(pixels(k.count, 0x08, 0x04, 0x08))), k.words) << k.count << " pixels";
    }
    EXPECT_EQ(c | 0x20, 0x0821);

    // Pixels that differ only below the kept bits are one colour.
    Bytes mixed = pixels(2, 0, 0, 0);
    const Bytes near_black = pixels(2, 7, 3, 7);
    mixed.insert(mixed.end(), near_black.begin(), near_black.end());
    // All four pixels reduce to 0x0000, so they form one run: black with the flag bit set is
    // 0x0020, and 0x3003 stands for length 4.
    EXPECT_EQ(words(encode_rgb15(mixed)), (std::vector<std::uint16_t>{0x0020, 0x3003}));

    // Alternating colours are single words; a partial trailing pixel is ignored.
    Bytes alternating = {255, 255, 255, 0, 0, 0, 255, 255, 255, 9};
    // White loses bit 5 when written as a single pixel, so 0xFFFF becomes 0xFFDF. The lone 9 is
    // the partial pixel.
    EXPECT_EQ(words(encode_rgb15(alternating)), (std::vector<std::uint16_t>{0xFFDF, 0x0000, 0xFFDF}));

    // A thumbnail's packed pixels encode the same as their bytes.
    const auto thumb = core_thumbnail::image::Thumbnail::filled(10, 10, {0x08, 0x04, 0x08});
    EXPECT_EQ(encode_rgb15(thumb.pixels), encode_rgb15(pixels(100, 0x08, 0x04, 0x08)));
}

TEST(Rgb15Preview, BlockHeaderPointsPastItself) {
    MemoryStream out;
    // Starting away from zero tells an absolute data offset (1032) apart from one relative to the
    // block (32).
    ASSERT_TRUE(out.seek(1000, core_format::ser::Whence::Start).has_value());
    Fields fields(out);
    const Bytes rgb = pixels(6, 255, 255, 255);  // 2 × 3 white
    auto p = write_preview(fields, 2, 3, rgb);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, 1000U);
    const Bytes& bytes = *out.buffer();
    ASSERT_EQ(bytes.size(), 1000U + 32 + 4);
    const Bytes head(bytes.begin() + 1000, bytes.begin() + 1032);
    // Width, height, data offset and data length as little-endian 32-bit values, then 16 zero
    // bytes, 32 in all.
    const Bytes expected_head = {2, 0, 0, 0, 3, 0, 0, 0, 0x08, 0x04, 0, 0, 4, 0, 0, 0,  // 1032 = 0x408
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(head, expected_head);
    // Six white pixels make one run of two words, which is the data length of 4 in the header.
    EXPECT_EQ(words(Bytes(bytes.begin() + 1032, bytes.end())), (std::vector<std::uint16_t>{0xFFFF, 0x3005}));
    // Counts the 32 + 4 bytes written through Fields, not the 1000 skipped by the seek.
    EXPECT_EQ(fields.count(), 36U);

    // The picture form writes the same block.
    MemoryStream again;
    ASSERT_TRUE(again.seek(1000, core_format::ser::Whence::Start).has_value());
    Fields f2(again);
    ASSERT_EQ(write_preview(f2, core_thumbnail::image::Thumbnail::filled(2, 3, {255, 255, 255})).value(), 1000U);
    EXPECT_EQ(*again.buffer(), bytes);
}

TEST(Rgb15Preview, OffsetsPastThirtyTwoBitsFailBeforeWriting) {
    const Bytes rgb = pixels(4, 1, 2, 3);
    // At 0xFFFFFFE0 the block's position fits but its data would start at 2^32; past
    // 2^32 the position itself does not fit.
    for (const std::uint64_t at : {0xFFFF'FFE0ULL, 0x1'0000'0000ULL}) {
        core_format::testing::NullStream out;
        ASSERT_TRUE(out.seek(static_cast<std::int64_t>(at), core_format::ser::Whence::Start).has_value());
        Fields fields(out);
        auto p = write_preview(fields, 2, 2, rgb);
        ASSERT_FALSE(p.has_value()) << at;
        EXPECT_EQ(p.error().message(),
                  "the file could not be encoded: it would pass the 4 GiB that its 32-bit offsets can address");
        // Nothing may reach the stream, so the offset has to be checked before the first header
        // field goes out.
        EXPECT_EQ(out.written(), 0U);
    }
    // The last position whose data offset still fits.
    core_format::testing::NullStream out;
    // 0xFFFFFFDF + 32 is 0xFFFFFFFF, the largest 32-bit value. Only the start of the data has to
    // fit; its 4 bytes run past the limit here and the write still succeeds.
    ASSERT_TRUE(out.seek(0xFFFF'FFDF, core_format::ser::Whence::Start).has_value());
    Fields fields(out);
    EXPECT_EQ(write_preview(fields, 2, 2, rgb).value(), 0xFFFF'FFDFU);
    EXPECT_EQ(out.written(), 32U + 4U);
}

TEST(Rgb15Preview, EveryStreamFailureIsIo) {
    const Bytes rgb = pixels(4, 1, 2, 3);
    // Fails the k-th write in turn. Once k exceeds the number of writes a block takes, the call
    // succeeds, and the check on writes() confirms that this is the reason.
    for (std::uint64_t k = 1; k <= 8; ++k) {
        FailingWriter w({.fail_write = k});
        Fields fields(w);
        auto p = write_preview(fields, 2, 2, rgb);
        if (p.has_value()) {
            EXPECT_GT(k, w.writes()) << "every write of the block was tried";
            continue;
        }
        EXPECT_TRUE(p.error().is<FormatError::Io>());
        EXPECT_EQ(p.error().message(), "cannot write output");
    }
    // write_preview also depends on a seek, and its failure must surface as the same Io error.
    FailingWriter seek_fails({.fail_seek = 1});
    Fields fields(seek_fails);
    auto p = write_preview(fields, 2, 2, rgb);
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().is<FormatError::Io>());
}

}  // namespace
