#include "core_base/stream.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "core_base/testing.hpp"

namespace {

using namespace core_base::stream;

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
    EXPECT_EQ(*r.seek(-5, Whence::End), 95U);
    EXPECT_EQ(*r.read(buf), 5U);
    EXPECT_EQ(*r.read(buf), 0U);
    EXPECT_EQ(*r.length(), 100U);
    EXPECT_EQ(*r.position(), 100U);
    EXPECT_FALSE(r.seek(-1, Whence::Start).has_value());
    ASSERT_TRUE(r.seek(98, Whence::Start).has_value());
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
    EXPECT_EQ(*r.position(), 3U);
    EXPECT_EQ(*r.seek(5, Whence::Current), 8U);  // within the buffer
    ASSERT_TRUE(r.read_exact(buf).has_value());
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(*r.seek(100, Whence::Current), 111U);  // past the buffer
    ASSERT_TRUE(r.read_exact(buf).has_value());
    EXPECT_EQ(buf[0], 111);
    EXPECT_EQ(*r.seek(-20, Whence::Current), 94U);
    ASSERT_TRUE(r.read_exact(buf).has_value());
    EXPECT_EQ(buf[0], 94);
    EXPECT_EQ(*r.seek(0, Whence::Start), 0U);
    auto all = r.read_to_end();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, data);
}

TEST(Streams, FilesAndTheirErrors) {
    core_base::testing::TempDir dir;
    const auto path = dir / "f.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << "hello";
    }
    auto content = read_file(path);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(std::string(content->begin(), content->end()), "hello");

    auto missing = read_file(dir / "none");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    auto folder = FileReader::open(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().code(), std::errc::is_a_directory);
}

}  // namespace
