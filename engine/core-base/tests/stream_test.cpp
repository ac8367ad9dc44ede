/*
 * Exercises the memory, buffered and file streams: the bytes they move, the position after each
 * step and the errors they hand back. Sources mostly hold a counting pattern in which a byte's
 * value is its offset, so a wrong position shows up as a wrong byte. Buffers are kept small so
 * that reads, writes and seeks fall both inside and across their edges. Two local sources stand in
 * for awkward ones, refusing to seek to the end or interrupting reads.
 */
#include "core_base/stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <numeric>
#include <system_error>
#include <vector>

#include "core_base/testing.hpp"

namespace {

using namespace core_base::stream;

// Values equal their index only up to 255, where the byte wraps; the sizes used here stay at 200
// or below.
std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{0});
    return v;
}

TEST(Streams, MemoryReadSeekAndLength) {
    const auto data = bytes(100);
    MemoryReader r(data);
    std::array<std::uint8_t, 10> buf{};
    ASSERT_EQ(*r.read(buf), 10U);
    EXPECT_EQ(buf[9], 9);
    // 100 - 5 = 95, so the next read has 5 bytes to give a 10-byte buffer. A short count is no
    // error, and at the end the count is 0.
    EXPECT_EQ(*r.seek(-5, Whence::End), 95U);
    EXPECT_EQ(*r.read(buf), 5U);
    EXPECT_EQ(*r.read(buf), 0U);
    EXPECT_EQ(*r.length(), 100U);
    EXPECT_EQ(*r.position(), 100U);
    EXPECT_FALSE(r.seek(-1, Whence::Start).has_value());
    ASSERT_TRUE(r.seek(98, Whence::Start).has_value());
    // Only 2 bytes remain after offset 98. Unlike `read`, `read_exact` must fill the whole buffer,
    // so running short is an error.
    auto short_read = r.read_exact(buf);
    ASSERT_FALSE(short_read.has_value());
    EXPECT_EQ(short_read.error().kind(), core_base::error::IoError::Kind::UnexpectedEof);
}

TEST(Streams, BufferedReaderKeepsPositionsRight) {
    const auto data = bytes(200);
    MemoryReader inner(data);
    BufferedReader r(inner, 16);
    std::array<std::uint8_t, 3> buf{};
    ASSERT_TRUE(r.read_exact(buf).has_value());
    // The position counts the bytes handed out, not those the buffer has already fetched from the
    // inner reader.
    EXPECT_EQ(*r.position(), 3U);
    EXPECT_EQ(*r.seek(5, Whence::Current), 8U);  // within the buffer
    ASSERT_TRUE(r.read_exact(buf).has_value());
    EXPECT_EQ(buf[0], 8);
    // Relative seeks start from the caller's position: 8 + 3 bytes read = 11, and 100 further is
    // 111.
    EXPECT_EQ(*r.seek(100, Whence::Current), 111U);  // past the buffer
    ASSERT_TRUE(r.read_exact(buf).has_value());
    EXPECT_EQ(buf[0], 111);
    // 111 + 3 - 20 = 94, a place before the bytes fetched last, so going back must reach the inner
    // reader again.
    EXPECT_EQ(*r.seek(-20, Whence::Current), 94U);
    ASSERT_TRUE(r.read_exact(buf).has_value());
    EXPECT_EQ(buf[0], 94);
    EXPECT_EQ(*r.seek(0, Whence::Start), 0U);
    auto all = r.read_to_end();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, data);
}

// A source that cannot go to its end cannot tell its length; asking must not cost
// the buffered reader the bytes it holds.
TEST(Streams, BufferedReaderKeepsItsBytesWhenASeekFails) {
    // Passes everything on to a memory reader except seeks from the end, which it refuses.
    class NoEnd final : public ReadSeek {
    public:
        explicit NoEnd(std::span<const std::uint8_t> data) : inner_(data) {}
        std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override { return inner_.read(buf); }
        std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override {
            if (whence == Whence::End) return std::unexpected(IoError(std::make_error_code(std::errc::invalid_seek)));
            return inner_.seek(offset, whence);
        }

    private:
        MemoryReader inner_;
    };
    const auto data = bytes(100);
    NoEnd inner(data);
    BufferedReader r(inner, 16);
    std::array<std::uint8_t, 3> buf{};
    ASSERT_TRUE(r.read_exact(buf).has_value());
    EXPECT_FALSE(r.length().has_value());
    EXPECT_FALSE(r.seek(-1, Whence::End).has_value());
    EXPECT_EQ(*r.position(), 3U);
    // Had a failed seek thrown the buffer away, this read would start wherever the inner reader
    // had got to instead of at byte 3.
    auto rest = r.read_to_end();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, std::vector<std::uint8_t>(data.begin() + 3, data.end()));
}

TEST(Streams, FilesAndTheirErrors) {
    core_base::testing::TempDir dir;
    const auto path = dir / "f.bin";
    {
        // Leaving the block closes the stream, which writes out its buffered bytes before the file
        // is read back.
        std::ofstream out(path, std::ios::binary);
        out << "hello";
    }
    auto content = read_file(path);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(std::string(content->begin(), content->end()), "hello");

    auto missing = read_file(dir / "none");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    // On Linux a plain read-only open accepts a directory and only reading it fails, so `open` has
    // to report this case itself.
    auto folder = FileReader::open(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().code(), std::errc::is_a_directory);
}

TEST(WriteStreams, VecWriterPatchesAndFillsGapsWithZeros) {
    VecWriter w;
    ASSERT_TRUE(w.write_all(bytes(6)).has_value());
    EXPECT_EQ(*w.seek(2, Whence::Start), 2U);
    const std::array<std::uint8_t, 2> patch{0xAA, 0xBB};
    ASSERT_TRUE(w.write_all(patch).has_value());
    EXPECT_EQ(*w.position(), 4U);
    // A seek past the end is allowed: 6 + 3 = 9. The write that follows zero-fills offsets 6 to 8
    // and puts the patch at 9 and 10.
    EXPECT_EQ(*w.seek(3, Whence::End), 9U);
    ASSERT_TRUE(w.write_all(patch).has_value());
    // From position 11 this would land at -1, before the start.
    EXPECT_FALSE(w.seek(-12, Whence::Current).has_value());
    EXPECT_EQ(w.bytes(), (std::vector<std::uint8_t>{0, 1, 0xAA, 0xBB, 4, 5, 0, 0, 0, 0xAA, 0xBB}));
    // `take` is called on an rvalue and ends the writer's use, so the contents are compared first.
    EXPECT_EQ(std::move(w).take().size(), 11U);
}

TEST(WriteStreams, FileWriterBuffersSeeksBackAndFlushes) {
    core_base::testing::TempDir dir;
    const auto path = dir / "out.bin";
    {
        // With room for 8 bytes, the first two writes (4 + 3) fit and the 20-byte one does not, so
        // the 7 pending bytes must reach the file ahead of it.
        auto w = FileWriter::create(path, 8);
        ASSERT_TRUE(w.has_value());
        ASSERT_TRUE(w->write_all(std::vector<std::uint8_t>(4, 0)).has_value());  // a placeholder
        ASSERT_TRUE(w->write_all(bytes(3)).has_value());                         // buffered
        EXPECT_EQ(*w->position(), 7U);                                           // telling keeps the buffer
        ASSERT_TRUE(w->write_all(bytes(20)).has_value());                        // larger than the buffer
        EXPECT_EQ(*w->position(), 27U);
        // Pending bytes belong at the old offset, so they must be written before the file position
        // moves; otherwise they would land on the header.
        EXPECT_EQ(*w->seek(0, Whence::Start), 0U);
        const std::array<std::uint8_t, 4> header{9, 8, 7, 6};
        ASSERT_TRUE(w->write_all(header).has_value());
        // Still 27, because the header overwrote the 4 placeholder bytes and added none.
        EXPECT_EQ(*w->seek(0, Whence::End), 27U);
        ASSERT_TRUE(w->write_all(std::array<std::uint8_t, 1>{0x55}).has_value());
        ASSERT_TRUE(w->flush().has_value());
        // At the end of the block `moved` is destroyed first and then the moved-from `w`, which
        // must not write anything more.
        auto moved = std::move(*w);  // the buffer and the file travel together
        ASSERT_TRUE(moved.write_all(std::array<std::uint8_t, 1>{0x66}).has_value());
    }  // dropping writes the last buffered byte
    auto back = read_file(path);
    ASSERT_TRUE(back.has_value());
    // The header replaces the placeholder; 4 + 3 + 20 + 1 + 1 bytes make 29.
    std::vector<std::uint8_t> want{9, 8, 7, 6, 0, 1, 2};
    const auto tail = bytes(20);
    want.insert(want.end(), tail.begin(), tail.end());
    want.push_back(0x55);
    want.push_back(0x66);
    EXPECT_EQ(*back, want);
}

TEST(WriteStreams, FileWriterReportsTheSystemError) {
    core_base::testing::TempDir dir;
    auto on_dir = FileWriter::create(dir.path());
    ASSERT_FALSE(on_dir.has_value());
    EXPECT_EQ(on_dir.error().code(), std::errc::is_a_directory);
    // Creating makes the file but not its missing parent folders.
    auto in_missing = FileWriter::create(dir / "missing" / "out.bin");
    ASSERT_FALSE(in_missing.has_value());
    EXPECT_EQ(in_missing.error().code(), std::errc::no_such_file_or_directory);
}

TEST(WriteStreams, FileWriterFailsWhenTheDeviceIsFull) {
    // /dev/full takes the open and refuses every write with ENOSPC.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto w = FileWriter::create("/dev/full", 4);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->write_all(bytes(3)).has_value());  // still in the buffer
    // The 3 bytes fitted the 4-byte buffer, so the device's refusal first shows when they are
    // flushed.
    auto flushed = w->flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().code(), std::errc::no_space_on_device);
    // 64 bytes cannot be held in the buffer, so here the write itself meets the error.
    auto big = w->write_all(bytes(64));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().code(), std::errc::no_space_on_device);
}

TEST(Streams, ReadExactRetriesInterruptedReads) {
    // A source that fails every other call as interrupted and gives 2 bytes at a time.
    class Jittery final : public ReadSeek {
    public:
        std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
            // Even-numbered calls fail, starting with the very first, so each successful read
            // follows an interruption.
            if (calls_++ % 2 == 0) return std::unexpected(IoError(std::make_error_code(std::errc::interrupted)));
            // At most 2 bytes per call out of 7 in all; once pos_ reaches 7 this gives 0, the end
            // of the source.
            const std::size_t n = std::min<std::size_t>({buf.size(), 2, 7 - pos_});
            for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(pos_ + i);
            pos_ += n;
            return n;
        }
        std::expected<std::uint64_t, IoError> seek(std::int64_t, Whence) override { return pos_; }

    private:
        std::size_t calls_ = 0;
        std::size_t pos_ = 0;
    } src;
    std::array<std::uint8_t, 5> buf{};
    // 5 bytes take six calls: three interrupted and three giving 2, 2 and 1. The next request for
    // 5 finds only 2 left and then the end.
    ASSERT_TRUE(src.read_exact(buf).has_value());
    EXPECT_EQ(buf, (std::array<std::uint8_t, 5>{0, 1, 2, 3, 4}));
    auto eof = src.read_exact(buf);
    ASSERT_FALSE(eof.has_value());
    EXPECT_EQ(eof.error().kind(), core_base::error::IoError::Kind::UnexpectedEof);
}

}  // namespace
