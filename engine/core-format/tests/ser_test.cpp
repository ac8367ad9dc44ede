/*
 * Checks how Fields lays text, zero fills and numbers into a stream, and how it keeps its byte
 * count. The plain cases write into a MemoryStream and compare the buffer it shares with the test,
 * so bytes and count() are pinned together. The failure cases swap in streams that fail at a
 * chosen call or take only a few bytes at a time, to show what the count holds after an error and
 * that short writes are carried on.
 */
#include "core_format/ser.hpp"

#include <gtest/gtest.h>

#include "streams.hpp"

namespace {

using core_format::error::FormatError;
using core_format::ser::Fields;
using core_format::testing::MemoryStream;
using Bytes = std::vector<std::uint8_t>;

// Writes one field into a fresh stream and returns a copy of its bytes. The count check makes each
// case also prove that the full width is counted, not the length of the text.
Bytes text_field(std::string_view s, std::size_t width) {
    MemoryStream out;
    Fields f(out);
    EXPECT_TRUE(f.text(s, width).has_value());
    EXPECT_EQ(f.count(), width);
    return *out.buffer();
}

TEST(FieldText, CutOnACharacterBoundaryAndZeroFilled) {
    EXPECT_EQ(text_field("abc", 5), (Bytes{'a', 'b', 'c', 0, 0}));
    EXPECT_EQ(text_field("abc", 3), (Bytes{'a', 'b', 'c'}));  // no terminating zero
    EXPECT_EQ(text_field("abcd", 3), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(text_field("\xC3\xA9", 1), (Bytes{0}));  // é does not fit in one byte
    EXPECT_EQ(text_field("a\xE2\x82\xAC", 3), (Bytes{'a', 0, 0}));  // nor € in two
    EXPECT_EQ(text_field("a\xE2\x82\xAC", 4), (Bytes{'a', 0xE2, 0x82, 0xAC}));
    // The four-byte character fills the width exactly, so the z after it is cut.
    EXPECT_EQ(text_field("\xF0\x9F\x98\x80z", 4), (Bytes{0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(text_field("", 0), Bytes{});
}

TEST(FieldText, LongZeroFillsComeInPiecesAndCount) {
    MemoryStream out;
    Fields f(out);
    // Four bytes of text and 996 zeros, then 3 more zeros, make the 1003 counted below.
    ASSERT_TRUE(f.text("name", 1000).has_value());
    ASSERT_TRUE(f.zeros(3).has_value());
    EXPECT_EQ(f.count(), 1003U);
    const Bytes& b = *out.buffer();
    ASSERT_EQ(b.size(), 1003U);
    EXPECT_EQ(b[3], 'e');
    EXPECT_TRUE(std::all_of(b.begin() + 4, b.end(), [](std::uint8_t x) { return x == 0; }));
}

TEST(FieldNumbers, WidthAndByteOrder) {
    MemoryStream out;
    Fields f(out);
    ASSERT_TRUE(f.u8(0x01).has_value());
    ASSERT_TRUE(f.u16_le(0x0203).has_value());
    ASSERT_TRUE(f.u16_be(0x0203).has_value());
    ASSERT_TRUE(f.u32_le(0x04050607).has_value());
    ASSERT_TRUE(f.u32_be(0x04050607).has_value());
    ASSERT_TRUE(f.f32_le(1.0F).has_value());
    ASSERT_TRUE(f.f32_be(1.0F).has_value());
    ASSERT_TRUE(f.u64_le(0x08090A0B0C0D0E0FULL).has_value());
    ASSERT_TRUE(f.u64_be(0x08090A0B0C0D0E0FULL).has_value());
    EXPECT_EQ(f.count(), 1U + 2 + 2 + 4 + 4 + 4 + 4 + 8 + 8);
    // 1.0F is 0x3F800000, so its bytes are 00 00 80 3F in little-endian order and 3F 80 00 00 in
    // big-endian order.
    EXPECT_EQ(*out.buffer(), (Bytes{0x01, 0x03, 0x02, 0x02, 0x03, 0x07, 0x06, 0x05, 0x04, 0x04, 0x05, 0x06,
                                    0x07, 0x00, 0x00, 0x80, 0x3F, 0x3F, 0x80, 0x00, 0x00, 0x0F, 0x0E, 0x0D,
                                    0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
}

TEST(FieldWrites, AFailedWriteIsIoAndNotCounted) {
    // The u32 goes out in write 1, so write 2 is the first one of the text. The count must stay at
    // 4, with none of the 300 bytes of the field added.
    core_format::testing::FailingWriter out({.fail_write = 2});
    Fields f(out);
    ASSERT_TRUE(f.u32_le(1).has_value());
    auto failed = f.text("abc", 300);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<FormatError::Io>());
    EXPECT_EQ(f.count(), 4U);
    core_format::testing::FailingWriter seeks({.fail_seek = 1});
    // Asking for the position goes through seek, so failing the first seek is enough to reach this
    // path.
    EXPECT_TRUE(Fields(seeks).position().error().is<FormatError::Io>());
}

TEST(FieldWrites, ShortWritesAreCompleted) {
    // A stream that takes at most 3 bytes per call.
    class Trickle final : public core_base::stream::WriteSeek {
    public:
        Bytes data;
        std::expected<std::size_t, core_base::error::IoError> write(std::span<const std::uint8_t> buf) override {
            // The 12 text bytes alone need four calls here. A caller that ignored the returned
            // size would lose what lies past the first 3 bytes of a write.
            const std::size_t n = std::min<std::size_t>(buf.size(), 3);
            data.insert(data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            return n;
        }
        std::expected<std::uint64_t, core_base::error::IoError> seek(std::int64_t, core_base::stream::Whence) override {
            return data.size();
        }
        std::expected<void, core_base::error::IoError> flush() override { return {}; }
    } out;
    Fields f(out);
    ASSERT_TRUE(f.text("hello, world", 16).has_value());
    EXPECT_EQ(out.data.size(), 16U);
    EXPECT_EQ(out.data[11], 'd');
}

}  // namespace
