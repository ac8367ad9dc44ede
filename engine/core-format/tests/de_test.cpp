/*
 * Exercises a cursor over an owned byte stream, then the function that reads an archive entry into
 * memory up to a fixed limit. The cursor tests build a `Reads` from in-memory bytes or from a
 * stream that fails on a chosen call, move it, and check both the values and the kind of error.
 * Two kinds of error are kept apart throughout: a bounds error, raised when a position or count
 * does not fit the file, and `Io`, raised when the stream itself fails. The entry tests feed
 * `read_entry` generated data and also check how much of it was consumed.
 */
#include "core_format/de.hpp"

#include <gtest/gtest.h>

#include "streams.hpp"

namespace {

using core_format::de::Reads;
using core_format::error::FormatError;
using Bytes = std::vector<std::uint8_t>;

// Each byte holds its own index, so a value read back tells where it came from. Indexes wrap at
// 256, and the callers stay below that.
Bytes iota_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

Reads reads_of(Bytes b) { return Reads(core_format::testing::owned_input(std::move(b))); }

TEST(ReadsCursor, SkipAndSeekToTheEndButNotPast) {
    Reads r = reads_of(iota_bytes(100));
    ASSERT_TRUE(r.seek_to(100).has_value());
    // The end itself is a valid position with nothing left to read, so 100 passes and 101 is the
    // first offset refused.
    auto past = r.seek_to(101);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().message(), "a block at 101 is past the end of a 100-byte file");

    ASSERT_TRUE(r.seek_to(40).has_value());
    ASSERT_TRUE(r.skip(60).has_value());
    EXPECT_EQ(r.position().value(), 100U);
    ASSERT_TRUE(r.seek_to(40).has_value());
    // From 40, skipping 61 lands on 101. The error carries that target offset, not the distance
    // skipped.
    auto skip_past = r.skip(61);
    ASSERT_FALSE(skip_past.has_value());
    const auto* e = skip_past.error().get<FormatError::AddressPastEnd>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->offset, 101U);
    EXPECT_EQ(e->end, 100U);
    EXPECT_EQ(r.position().value(), 40U) << "a failed skip keeps the position";

    // Offsets near the top of the 64-bit range neither wrap nor pass.
    auto huge = r.skip(std::numeric_limits<std::uint64_t>::max());
    // Added with wrap-around, 40 plus the largest 64-bit value gives 39, which would look in
    // range. The offset reported is the maximum instead, so the sum has to saturate.
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().get<FormatError::AddressPastEnd>()->offset, std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(r.seek_to(std::numeric_limits<std::uint64_t>::max()).has_value());
}

TEST(ReadsCursor, BytesChecksWhatIsLeftBeforeAllocating) {
    Reads r = reads_of(iota_bytes(200));
    ASSERT_TRUE(r.seek_to(100).has_value());
    // The cursor stands at 100 of 200, so the error counts the 100 bytes left and not the length
    // of the file.
    auto too_many = r.bytes(4096);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().message(), "a header field claims 4096 bytes, more than the 100 bytes behind it");
    // A count no memory could hold fails the same way, without trying to allocate.
    auto absurd = r.bytes(std::numeric_limits<std::uint64_t>::max());
    ASSERT_FALSE(absurd.has_value());
    EXPECT_EQ(absurd.error().get<FormatError::ImpossibleCount>()->available, 100U);

    // The refused requests consumed nothing, so exactly the 100 remaining bytes, 100 to 199, can
    // still be read.
    auto got = r.bytes(100);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->front(), 100);
    EXPECT_EQ(got->back(), 199);
    // At the end a count of zero still fits in the zero bytes left, so it yields an empty vector.
    EXPECT_EQ(r.bytes(0).value(), Bytes{});
}

TEST(ReadsCursor, NothingIsAvailableBeyondTheEnd) {
    // A stream may stand past its end; what is left there is 0, not a wrapped count.
    auto in = core_format::testing::owned_input(iota_bytes(10));
    // The stream is moved before the cursor takes it over, because `seek_to` would refuse 50 in a
    // 10-byte file.
    ASSERT_TRUE(in->seek(50, core_base::stream::Whence::Start).has_value());
    Reads r(std::move(in));
    auto e = r.bytes(1);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().get<FormatError::ImpossibleCount>()->available, 0U);
    // Even a skip of zero checks its target: 50 + 0 is past 10.
    EXPECT_EQ(r.skip(0).error().get<FormatError::AddressPastEnd>()->offset, 50U);
}

TEST(ReadsCursor, TheLengthIsMeasuredOnce) {
    // The stream's length is taken on first need: a later seek failure does not
    // reach the bounds checks, only the seeks they make.
    auto in = std::make_unique<core_format::testing::FailingReader>(
        iota_bytes(10), core_format::testing::FailingReader::Plan{.fail_seek = 5});
    Reads r(std::move(in));
    ASSERT_EQ(r.length().value(), 10U);  // seeks 1 to 3
    ASSERT_EQ(r.length().value(), 10U);  // none
    ASSERT_TRUE(r.seek_to(4).has_value());  // seek 4
    // Offset 5 lies inside the 10 bytes, so the bounds check passes and the error can only come
    // from the stream.
    auto failed = r.seek_to(5);             // seek 5 fails
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<FormatError::Io>());
    EXPECT_EQ(core_base::error::chain(failed.error()), "cannot write output: Input/output error (os error 5)");
}

TEST(ReadsCursor, EveryStreamFailureIsIo) {
    // `k` picks which read or seek call fails. The 64 bytes are far more than the 4 + 8 + 4
    // consumed, so a bounds error here would be a wrong result.
    for (std::uint64_t k = 1; k <= 6; ++k) {
        for (bool reads : {true, false}) {
            core_format::testing::FailingReader::Plan plan;
            (reads ? plan.fail_read : plan.fail_seek) = k;
            Reads r(std::make_unique<core_format::testing::FailingReader>(iota_bytes(64), plan));
            // Keeps the first failure only. A plan whose failing call is never reached leaves this
            // empty, which the test accepts.
            std::optional<FormatError> failure;
            if (auto s = r.skip(4); !s) failure = s.error();
            if (auto t = r.text(8); !failure && !t) failure = t.error();
            if (auto n = r.u32_le(); !failure && !n) failure = n.error();
            if (failure) {
                EXPECT_TRUE(failure->is<FormatError::Io>()) << k << failure->debug();
            }
        }
    }
    // A number cut off by the end of the file is `Io`, whereas `bytes` and `text` report
    // `ImpossibleCount` when asked for too much.
    Reads short_file = reads_of(iota_bytes(3));
    auto eof = short_file.u32_le();
    ASSERT_FALSE(eof.has_value());
    EXPECT_TRUE(eof.error().is<FormatError::Io>());
}

TEST(ReadsCursor, NumbersInBothByteOrdersThroughShortReads) {
    Bytes b = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F, 0x3F, 0x80, 0x00, 0x00,
               0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAB, 0x01, 0x02};
    // The reads use up all 23 bytes in order (4 + 4 + 4 + 8 + 1 + 2), so a wrong width in one
    // would spoil those after it.
    Reads r(std::make_unique<core_format::testing::ShortReader>(b, 1, true));
    EXPECT_EQ(r.u32_le().value(), 0x04030201U);
    // 1.0F is 0x3F800000, stored here as 00 00 80 3F and then again in the opposite order for the
    // next read.
    EXPECT_EQ(r.f32_le().value(), 1.0F);
    EXPECT_EQ(r.f32_be().value(), 1.0F);
    EXPECT_EQ(r.u64_be().value(), 0x0102030405060708ULL);
    EXPECT_EQ(r.u8().value(), 0xAB);
    EXPECT_EQ(r.u16_be().value(), 0x0102U);
}

TEST(FieldTextRead, CutTrimmedAndLossy) {
    struct Case {
        Bytes raw;
        std::string want;
    };
    // The text stops at the first zero byte, loses white space at both ends but not inside, and
    // has malformed UTF-8 replaced by U+FFFD, the bytes EF BF BD.
    const std::vector<Case> cases = {
        {{'A', 'B', 0, 'C'}, "AB"},
        {{' ', ' ', ' '}, ""},
        {{0xFF}, "\xEF\xBF\xBD"},
        {{' ', 'x', ' ', 'y', '\t', '\n'}, "x y"},
        {{'a', 'b', 'c'}, "abc"},  // no zero byte: all of it
        {{0xE2, 0x80, 0x83, 'z', 0xC2, 0xA0}, "z"},  // Unicode spaces trimmed too
        {{'a', 0xE2, 0x82}, "a\xEF\xBF\xBD"},        // a character cut by the field
        {{}, ""},
    };
    for (const Case& c : cases) {
        Reads r = reads_of(c.raw);
        EXPECT_EQ(r.text(c.raw.size()).value(), c.want);
    }
    Reads r = reads_of({'a', 'b'});
    EXPECT_TRUE(r.text(3).error().is<FormatError::ImpossibleCount>());
}

using core_format::de::ENTRY_LIMIT;
using core_format::de::read_entry;
using core_format::testing::GeneratedEntry;

TEST(ArchiveEntry, ReadWholeUpToTheLimit) {
    // The limit is inclusive: an entry of exactly this size is returned whole.
    GeneratedEntry entry(ENTRY_LIMIT, 0x5A);
    auto got = read_entry(entry, "layer.png");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->size(), ENTRY_LIMIT);
    EXPECT_EQ(got->back(), 0x5A);
}

TEST(ArchiveEntry, OneByteMoreFails) {
    GeneratedEntry entry(ENTRY_LIMIT + 1, 0x5A);
    auto got = read_entry(entry, "layer.png");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "an archive entry could not be encoded: layer.png expands past 268435456 bytes");
    // One byte beyond the limit must be read to tell an entry that just fits from one that is too
    // large.
    EXPECT_EQ(entry.served(), ENTRY_LIMIT + 1) << "reading stops right after the limit";

    // An entry of 2^40 bytes costs no more reading than one that is a single byte too long.
    GeneratedEntry bomb(std::uint64_t{1} << 40, 0);
    EXPECT_TRUE(read_entry(bomb, "bomb").error().is<FormatError::Encoding>());
    EXPECT_EQ(bomb.served(), ENTRY_LIMIT + 1);
}

TEST(ArchiveEntry, InterruptedReadsAreRetriedAndFailuresAreIo) {
    GeneratedEntry interrupted(100000, 7, {.chunk = 333, .interrupt = true});
    auto got = read_entry(interrupted, "a");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 100000U);

    // The failure comes after earlier reads have succeeded, and the result is still an error and
    // not the part already read.
    GeneratedEntry failing(100000, 7, {.chunk = 1000, .fail_read = 3});
    auto failed = read_entry(failing, "a");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<FormatError::Io>());

    GeneratedEntry empty(0, 7);
    EXPECT_EQ(read_entry(empty, "a").value(), Bytes{});
}

}  // namespace
