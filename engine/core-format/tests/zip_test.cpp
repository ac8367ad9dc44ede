/*
 * Tests the zip writer and reader against each other, against a header parser written here,
 * against zlib and against the unzip tools. Helpers build whole archives in memory from lists of
 * items; parse then walks the raw bytes, so layout checks do not lean on ZipReader. Limits of
 * names, entry count and file size are tried on both sides of the boundary, with a stream that
 * only counts standing in for 4 GiB files. Stream failures are injected call by call, and damaged
 * or false archives are made by patching bytes at known header offsets.
 */
#include "core_format/zip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "core_base/testing.hpp"
#include "null_stream.hpp"
#include "streams.hpp"

namespace {

using core_format::error::FormatError;
using core_format::testing::FailingReader;
using core_format::testing::FailingWriter;
using core_format::testing::MemoryStream;
using core_format::testing::NullStream;
using core_format::zip::ZipError;
using core_format::zip::ZipReader;
using core_format::zip::ZipWriter;
using Bytes = std::vector<std::uint8_t>;

// The length comes from the view, so zero bytes inside the text would be kept.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Item {
    std::string name;
    Bytes bytes;
};

// The items written through `entry` and closed, as file bytes.
Bytes archive_of(const std::vector<Item>& items) {
    // Filled in by owned_output with the buffer that the writer's stream appends to, so the bytes
    // can still be read while the writer owns the stream. The checks here are EXPECT because
    // ASSERT can only be used in functions returning void.
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    ZipWriter zip(core_format::testing::owned_output(bytes));
    for (const Item& it : items) EXPECT_TRUE(core_format::zip::entry(zip, it.name, it.bytes).has_value()) << it.name;
    EXPECT_TRUE(core_format::zip::close(zip).has_value());
    return *bytes;
}

// No bounds check: the caller must know that at + 1 is inside the buffer. For example, the bytes
// 21 00 read as 0x0021.
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t le32(const Bytes& b, std::size_t at) {
    // Each byte is widened to unsigned 32 bits before the shift. Shifted as a plain int, a top
    // byte of 0x80 or more would land in the sign bit.
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

// One entry as both of its headers state it.
struct Parsed {
    // Filled from the directory entry, whose fields parse compares with the local header. The
    // sizes of the extra field and comment are kept as lengths only.
    std::string name;
    std::uint16_t flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t crc = 0, compressed = 0, size = 0, external = 0, offset = 0;
    std::uint16_t extra = 0, comment = 0, made_by = 0, needed = 0;
    // The bytes as they lie in the file, still compressed for a deflated entry.
    Bytes data;
};

// Walks the end record and central directory, and checks every local header against
// its directory entry.
std::vector<Parsed> parse(const Bytes& zip) {
    std::vector<Parsed> out;
    EXPECT_GE(zip.size(), 22U);
    // The check above only records a failure, so this return is needed to keep the subtraction
    // below from wrapping around on a short buffer.
    if (zip.size() < 22) return out;
    // An end record without a comment is exactly 22 bytes, so its place follows from the file size
    // and no backwards search is needed.
    const std::size_t end = zip.size() - 22;
    EXPECT_EQ(le32(zip, end), 0x06054B50U) << "the end record closes the file, with no comment";
    const std::uint16_t count = le16(zip, end + 10);
    // The end record holds the count twice, once for this disk and once in total. They must agree
    // in an archive that is not split.
    EXPECT_EQ(le16(zip, end + 8), count);
    const std::uint32_t dir_size = le32(zip, end + 12);
    const std::uint32_t dir_offset = le32(zip, end + 16);
    // The directory has to end right where the end record begins, with nothing in between.
    EXPECT_EQ(std::size_t{dir_offset} + dir_size, end);
    EXPECT_EQ(le16(zip, end + 20), 0);
    std::size_t at = dir_offset;
    // Where the next local header has to start. It moves past each entry, so a gap or an overlap
    // shows up at the entry after it.
    std::size_t expected_local = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        Parsed p;
        EXPECT_EQ(le32(zip, at), 0x02014B50U);
        p.made_by = le16(zip, at + 4);
        p.needed = le16(zip, at + 6);
        p.flags = le16(zip, at + 8);
        p.method = le16(zip, at + 10);
        p.time = le16(zip, at + 12);
        p.date = le16(zip, at + 14);
        p.crc = le32(zip, at + 16);
        p.compressed = le32(zip, at + 20);
        p.size = le32(zip, at + 24);
        const std::uint16_t name_len = le16(zip, at + 28);
        p.extra = le16(zip, at + 30);
        p.comment = le16(zip, at + 32);
        EXPECT_EQ(le16(zip, at + 34), 0);  // disk
        EXPECT_EQ(le16(zip, at + 36), 0);  // internal attributes
        p.external = le32(zip, at + 38);
        p.offset = le32(zip, at + 42);
        p.name.assign(zip.begin() + at + 46, zip.begin() + at + 46 + name_len);
        // A directory record is 46 fixed bytes followed by name, extra field and comment. For
        // "a.png" with neither of the last two, the step is 51.
        at += 46 + name_len + p.extra + p.comment;

        // Entries lie back to back from the start of the file, in directory order.
        EXPECT_EQ(p.offset, expected_local);
        // From here on, offsets are relative to the local header, which has 30 fixed bytes. Its
        // fields sit elsewhere than in the directory, such as the CRC at 14 instead of 16.
        const std::size_t l = p.offset;
        EXPECT_EQ(le32(zip, l), 0x04034B50U);
        EXPECT_EQ(le16(zip, l + 4), p.needed);
        EXPECT_EQ(le16(zip, l + 6), p.flags);
        EXPECT_EQ(le16(zip, l + 8), p.method);
        EXPECT_EQ(le16(zip, l + 10), p.time);
        EXPECT_EQ(le16(zip, l + 12), p.date);
        // The CRC and sizes must stand in the local header too. A writer that left them for a
        // descriptor after the data would have zeros here.
        EXPECT_EQ(le32(zip, l + 14), p.crc);
        EXPECT_EQ(le32(zip, l + 18), p.compressed);
        EXPECT_EQ(le32(zip, l + 22), p.size);
        EXPECT_EQ(le16(zip, l + 26), name_len);
        EXPECT_EQ(le16(zip, l + 28), 0) << "no extra field in the local header";
        EXPECT_EQ(std::string(zip.begin() + l + 30, zip.begin() + l + 30 + name_len), p.name);
        p.data.assign(zip.begin() + l + 30 + name_len, zip.begin() + l + 30 + name_len + p.compressed);
        // An entry "a.txt" of 5 stored bytes at offset 0 puts the next header at 30 + 5 + 5 = 40.
        expected_local = l + 30 + name_len + p.compressed;
        out.push_back(std::move(p));
    }
    // The last entry must end where the directory starts, and the directory walk must end at the
    // end record, so the whole file is accounted for.
    EXPECT_EQ(expected_local, dir_offset);
    EXPECT_EQ(at, end);
    return out;
}

// Runs a command on a file of the bytes; returns its exit status and output.
std::pair<int, std::string> run_on(const core_base::testing::TempDir& dir, const std::string& tool, const Bytes& file) {
    const auto path = dir / "archive.zip";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it. Truncation lets several calls share one directory.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Error output is merged into the pipe, so messages of the tool, or of a shell that cannot
    // find it, end up in the returned text.
    FILE* p = popen((tool + " '" + path.string() + "' 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, ""};
    std::string out;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    // The status is what pclose reports, so 0 means the tool ran and exited with 0. The -1 above
    // marks a command that could not be started.
    return {pclose(p), out};
}

const std::vector<Item>& sample() {
    // Order and number matter to the tests: one expects "5 files", and another reads entry 3
    // because it is the large one. The list also covers an empty entry, a non-ASCII name and a
    // size above 65535.
    static const std::vector<Item> items = {
        {"slice.conf", text_bytes("# settings\nxppm = 19.3\n")},
        {"empty", {}},
        {"größe.txt", text_bytes("non-ASCII name")},
        {"layers/00001.png", Bytes(70000, 0xAB)},
        {"run.gcode", text_bytes("G28\nM18\n")},
    };
    return items;
}

// ---------------------------------------------------------------- writing

TEST(ZipWrite, EveryEntryHasTheFixedSettings) {
    const Bytes zip = archive_of(sample());
    EXPECT_EQ(le32(zip, 0), 0x04034B50U) << "the file starts with the first local header";
    const auto entries = parse(zip);
    ASSERT_EQ(entries.size(), sample().size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Parsed& e = entries[i];
        const Item& it = sample()[i];
        EXPECT_EQ(e.name, it.name) << "directory order is call order";
        EXPECT_EQ(e.method, 0) << "stored";
        EXPECT_EQ(e.compressed, e.size);
        EXPECT_EQ(e.size, it.bytes.size());
        EXPECT_EQ(e.data, it.bytes) << "the bytes appear unchanged";
        // The checksum is computed by zlib directly from the source bytes, so an error in the
        // writer's own CRC cannot hide.
        EXPECT_EQ(e.crc, static_cast<std::uint32_t>(crc32(0, it.bytes.data(), static_cast<uInt>(it.bytes.size()))));
        // A DOS date packs the years since 1980, the month and the day as year * 512 + month * 32
        // + day. 1 January 1980 is 0 + 32 + 1 = 0x21.
        EXPECT_EQ(e.date, 0x0021);
        EXPECT_EQ(e.time, 0x0000);
        // The upper half holds the Unix mode: 0x81A4 is octal 100644, a regular file with
        // rw-r--r-- permissions, which is what zipinfo prints in the next test.
        EXPECT_EQ(e.external, 0x81A40000U);
        // The high byte of this field names the host system, the low byte the zip version; only
        // the host is fixed here.
        EXPECT_EQ(e.made_by >> 8, 3) << "made on Unix";
        EXPECT_EQ(e.extra, 0);
        EXPECT_EQ(e.comment, 0);
        EXPECT_EQ(e.flags & 0x0008, 0) << "no data descriptor";
        EXPECT_EQ(e.flags & 0x0001, 0) << "not encrypted";
        EXPECT_EQ(e.flags & 0x0800, it.name == "größe.txt" ? 0x0800 : 0) << "UTF-8 flag only for non-ASCII";
    }
    // Building the archive a second time catches anything that depends on the clock, on addresses
    // or on iteration order.
    EXPECT_EQ(archive_of(sample()), zip) << "nothing varies between runs";
}

TEST(ZipWrite, UnzipAndZipinfoAcceptTheArchive) {
    core_base::testing::TempDir dir;
    const Bytes zip = archive_of(sample());
    const auto [test_status, test_out] = run_on(dir, "unzip -t", zip);
    EXPECT_EQ(test_status, 0) << test_out;
    EXPECT_NE(test_out.find("No errors detected in compressed data"), std::string::npos) << test_out;
    for (const Item& it : sample()) {
        EXPECT_NE(test_out.find("testing: " + it.name), std::string::npos) << it.name << "\n" << test_out;
    }
    const auto [info_status, info] = run_on(dir, "zipinfo", zip);
    EXPECT_EQ(info_status, 0) << info;
    EXPECT_NE(info.find("5 files"), std::string::npos) << info;
    for (const Item& it : sample()) {
        // -rw-r--r--  2.0 unx       23 b- stor 80-Jan-01 00:00 slice.conf
        const std::size_t line_end = info.find(" " + it.name + "\n");
        ASSERT_NE(line_end, std::string::npos) << it.name << "\n" << info;
        // Cuts out the one line that ends in this name. The search above includes the space before
        // the name and the newline after it, so a name inside other text does not match.
        const std::size_t line_start = info.rfind('\n', line_end) + 1;
        const std::string line = info.substr(line_start, line_end - line_start);
        // A reverse search limited to position 0 can only match at the start of the line.
        EXPECT_EQ(line.rfind("-rw-r--r--", 0), 0U) << line;
        EXPECT_NE(line.find(" unx "), std::string::npos) << line;
        // The spaces around the number keep a size of 23 from matching inside 1234.
        EXPECT_NE(line.find(" " + std::to_string(it.bytes.size()) + " "), std::string::npos) << line;
        EXPECT_NE(line.find(" stor 80-Jan-01 00:00"), std::string::npos) << line;
    }
    // An archive without entries is valid too.
    const auto [empty_status, empty_info] = run_on(dir, "zipinfo", archive_of({}));
    // The exit status is only printed for information and not checked; the text decides this case.
    EXPECT_NE(empty_info.find("Empty zipfile"), std::string::npos) << empty_status << empty_info;
}

TEST(ZipWrite, NamesMustBeNewAndFitTheHeader) {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    ZipWriter zip(core_format::testing::owned_output(bytes));
    ASSERT_TRUE(core_format::zip::entry(zip, "a.png", text_bytes("1")).has_value());
    // The content differs from the first entry, so the refusal rests on the name alone.
    auto again = core_format::zip::entry(zip, "a.png", text_bytes("2"));
    ASSERT_FALSE(again.has_value());
    const auto* enc = again.error().get<FormatError::Encoding>();
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->what, "the archive");
    EXPECT_EQ(again.error().message(),
              "the archive could not be encoded: an entry named \"a.png\" is already in the archive");

    std::shared_ptr<std::vector<std::uint8_t>> other;
    ZipWriter names(core_format::testing::owned_output(other));
    // The longest name allowed. It has to succeed so that the next case, one byte longer, shows
    // exactly where the limit lies.
    ASSERT_TRUE(core_format::zip::entry(names, std::string(65504, 'n'), {}).has_value());
    auto too_long = core_format::zip::entry(names, std::string(65505, 'n'), {});
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message(),
              "the archive could not be encoded: an entry name of 65505 bytes is longer than the 65504 a header allows");
    // Names are refused before anything is written: the archive still closes whole.
    ASSERT_TRUE(core_format::zip::close(names).has_value());
    auto reader = ZipReader::open(core_format::testing::owned_input(*other));
    ASSERT_TRUE(reader.has_value());
    // Only the accepted name is in the directory, so the refused one left no trace.
    EXPECT_EQ(reader->entry_count(), 1U);
}

TEST(ZipWrite, AtMost65535Entries) {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    ZipWriter zip(core_format::testing::owned_output(bytes));
    // The names run from "0" to "65534". The "65535" tried afterwards is therefore new, and its
    // refusal can only come from the count, which has 16 bits in the end record.
    for (std::uint32_t i = 0; i < 65535; ++i) {
        ASSERT_TRUE(core_format::zip::entry(zip, std::to_string(i), {}).has_value()) << i;
    }
    auto one_more = core_format::zip::entry(zip, "65535", {});
    ASSERT_FALSE(one_more.has_value());
    EXPECT_EQ(one_more.error().message(),
              "the archive could not be encoded: the archive already holds 65535 entries, as many as it can count "
              "without ZIP64");
}

TEST(ZipWrite, TheLastEntryMayEndAtFourGibibytes) {
    // Entry "a" then a full archive of exactly 0xFFFFFFFF bytes: 31 bytes of local
    // header, the data, 47 bytes of directory and the 22-byte end record.
    const std::uint64_t data = 0xFFFF'FFFFULL - 31 - 47 - 22;
    // One 16 MiB block is written again and again, so the test never holds the 4 GiB itself.
    const Bytes chunk(1 << 24, 0);
    // The same archive twice: first ending exactly at the limit, then with one more byte of data,
    // which must fail on closing.
    for (const std::uint64_t extra : {0, 1}) {
        auto stream = std::make_unique<NullStream>();
        // Taken before the stream is moved into the writer, because the unique_ptr is empty
        // afterwards.
        NullStream* seen = stream.get();
        ZipWriter zip(std::move(stream));
        ASSERT_TRUE(zip.start_entry("a").has_value());
        std::uint64_t left = data + extra;
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            ASSERT_TRUE(zip.write(std::span(chunk).first(n)).has_value());
            left -= n;
        }
        auto closed = core_format::zip::close(zip);
        if (extra == 0) {
            ASSERT_TRUE(closed.has_value()) << closed.error().debug();
            EXPECT_EQ(seen->length(), 0xFFFF'FFFFULL);
        } else {
            ASSERT_FALSE(closed.has_value());
            EXPECT_EQ(closed.error().message(),
                      "the file could not be encoded: it would pass the 4 GiB that its 32-bit offsets can address");
            // Header, data with the extra byte, and directory are all in the stream. That is the
            // full size less the 22 bytes of the end record plus 1.
            EXPECT_EQ(seen->length(), 0xFFFF'FFFFULL - 21) << "the end record that would pass is not written";
        }
    }
}

TEST(ZipWrite, BytesThatWouldPassFourGibibytesAreRefusedBeforeWriting) {
    auto stream = std::make_unique<NullStream>();
    NullStream* seen = stream.get();
    ZipWriter zip(std::move(stream));
    const Bytes chunk(1 << 24, 0);
    ASSERT_TRUE(zip.start_entry("layer.png").has_value());
    // The local header that start_entry wrote: 30 fixed bytes and the 9 of "layer.png".
    std::uint64_t written = 39;
    // Runs 255 times, as 39 + 256 * 2^24 would already be past 0xFFFFFFFF. The chunk after the
    // loop is thus the first that does not fit.
    while (written + chunk.size() <= 0xFFFF'FFFFULL) {
        ASSERT_TRUE(zip.write(chunk).has_value());
        written += chunk.size();
    }
    auto r = zip.write(chunk);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ZipError::Kind::PastOffsets);
    // The refused chunk would have fitted in part. Comparing the totals shows that it was turned
    // away whole and not cut at the limit.
    EXPECT_EQ(seen->written(), written) << "none of the refused bytes reached the stream";
    const FormatError e = core_format::zip::container(r.error());
    const auto* enc = e.get<FormatError::Encoding>();
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->what, "the file");
    EXPECT_EQ(enc->reason, "it would pass the 4 GiB that its 32-bit offsets can address");
}

// Every write, seek and flush of the stream can fail; each failure is `Io` with the
// stream's error as source, and the archive is never closed after it.
TEST(ZipWrite, EveryStreamFailureIsIo) {
    // Builds the sample archive on a stream with the given plan and returns the first error met,
    // so a loop over k can aim at each call in turn.
    const auto attempt = [](FailingWriter::Plan plan) -> std::expected<void, FormatError> {
        ZipWriter zip(std::make_unique<FailingWriter>(plan));
        for (const Item& it : sample()) {
            if (auto r = core_format::zip::entry(zip, it.name, it.bytes); !r) return r;
        }
        auto closed = core_format::zip::close(zip);
        if (!closed) return std::unexpected(closed.error());
        return {};
    };
    // With an empty plan the stream never fails, which makes sure that the errors below come from
    // the injected failures.
    ASSERT_TRUE(attempt({}).has_value());
    for (std::uint64_t k = 1;; ++k) {
        auto r = attempt({.fail_write = k});
        if (r.has_value()) {
            // Guards against a loop that ends early: if success came at a small k, few of the
            // writer's calls would have been tried.
            EXPECT_GT(k, 10U) << "headers, data, patches, directory and end record are separate writes";
            break;
        }
        ASSERT_TRUE(r.error().is<FormatError::Io>()) << k << ": " << r.error().debug();
        EXPECT_EQ(core_base::error::chain(r.error()), "cannot write output: Input/output error (os error 5)");
    }
    for (std::uint64_t k = 1;; ++k) {
        auto r = attempt({.fail_seek = k});
        if (r.has_value()) {
            // Five entries with two seeks each make ten, so k = 11 is the first that no longer
            // hits a call. An added seek in the writer changes this number.
            EXPECT_EQ(k, 2 * sample().size() + 1) << "two seeks to patch each entry";
            break;
        }
        ASSERT_TRUE(r.error().is<FormatError::Io>()) << k;
    }
    // No loop is needed here: failing the first flush is enough to show that the error reaches the
    // caller.
    auto flush = attempt({.fail_flush = 1});
    ASSERT_FALSE(flush.has_value());
    EXPECT_TRUE(flush.error().is<FormatError::Io>());

    // A stream that refuses writes fails the first entry.
    ZipWriter zip(std::make_unique<FailingWriter>(FailingWriter::Plan{.fail_write = 1}));
    auto first = core_format::zip::entry(zip, "slice.conf", text_bytes("x"));
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().message(), "cannot write output");
}

// ---------------------------------------------------------------- reading

std::unique_ptr<core_base::stream::ReadSeek> input(Bytes b) { return core_format::testing::owned_input(std::move(b)); }

// A round trip through both sides. The index given by find must equal the position in the sample,
// which shows that the reader keeps directory order.
TEST(ZipRead, ReadsBackWhatWasWritten) {
    auto zip = ZipReader::open(input(archive_of(sample())));
    ASSERT_TRUE(zip.has_value()) << zip.error().debug();
    ASSERT_EQ(zip->entry_count(), sample().size());
    for (std::size_t i = 0; i < sample().size(); ++i) {
        EXPECT_EQ(zip->name(i).value(), sample()[i].name);
        EXPECT_EQ(zip->find(sample()[i].name), i);
        auto entry = zip->open_entry(i);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->declared_size(), sample()[i].bytes.size());
        EXPECT_EQ(core_format::zip::read_entry(*entry).value(), sample()[i].bytes);
    }
    EXPECT_FALSE(zip->find("SLICE.CONF").has_value()) << "names match exactly";
    // Eleven characters, the last a zero byte. A comparison that stopped at the zero would wrongly
    // find slice.conf.
    EXPECT_FALSE(zip->find(std::string("slice.conf\0", 11)).has_value());
}

// Names whose bytes are not UTF-8 and carry no UTF-8 flag are code page 437.
TEST(ZipRead, NamesOutsideUtf8AreCodePage437) {
    // The byte 0x81 cannot begin a UTF-8 character, so the name is not valid UTF-8 whatever
    // follows it.
    Bytes zip = archive_of({{"x\x81.png", text_bytes("1")}, {"plain.png", text_bytes("2")}});
    // Clear the UTF-8 flag our writer set on the non-ASCII name, in both headers.
    ASSERT_EQ(zip[7], 0x08);
    // The flags sit at offset 6 of the local header in little-endian order, so 0x0800 has its set
    // bit in byte 7. In the directory record they sit at 8, which gives byte 9.
    zip[7] = 0;
    // The end record is the last 22 bytes, and the offset of the directory is stored 16 bytes into
    // it.
    const std::size_t dir = le32(zip, zip.size() - 22 + 16);
    ASSERT_EQ(zip[dir + 9], 0x08);
    zip[dir + 9] = 0;
    auto reader = ZipReader::open(input(zip));
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->name(0).value(), "x\xC3\xBC.png") << "0x81 is ü in code page 437";
    EXPECT_EQ(reader->name(1).value(), "plain.png");
}

TEST(ZipRead, WhatIsNotAnArchiveIsAnArchiveError) {
    // An empty input, one of 45 bytes and one of 100 bytes: the first is shorter than an end
    // record, the others are long enough but hold no signature.
    for (const Bytes& b : {Bytes{}, text_bytes("this is not a zip file at all, just some text"), Bytes(100, 0)}) {
        auto zip = ZipReader::open(input(b));
        ASSERT_FALSE(zip.has_value()) << b.size();
        EXPECT_EQ(zip.error().kind(), ZipError::Kind::Archive);
        EXPECT_EQ(zip.error().message(), "not a zip archive");
        EXPECT_EQ(core_format::zip::container(zip.error()).message(),
                  "the archive could not be encoded: not a zip archive");
    }
}

TEST(ZipRead, StreamFailuresAreIo) {
    const Bytes zip = archive_of(sample());
    int failures = 0;
    // Opening makes fewer calls than the larger values of k, and those rounds succeed and are
    // skipped. The range only has to be wide enough to cover the calls that opening does make.
    for (std::uint64_t k = 1; k < 40; ++k) {
        for (const bool seek : {false, true}) {
            FailingReader::Plan plan{};
            (seek ? plan.fail_seek : plan.fail_read) = k;
            auto reader = ZipReader::open(std::make_unique<FailingReader>(zip, plan));
            if (reader.has_value()) continue;
            ++failures;
            ASSERT_EQ(reader.error().kind(), ZipError::Kind::Io) << k << " " << reader.error().debug();
            const FormatError e = core_format::zip::container(reader.error());
            EXPECT_TRUE(e.is<FormatError::Io>());
            // The text speaks of writing although a read failed, because container turns stream
            // errors of both directions into the same Io error.
            EXPECT_EQ(core_base::error::chain(e), "cannot write output: Input/output error (os error 5)");
        }
    }
    // Without this, the loop would pass even if no failure had ever been reached.
    EXPECT_GE(failures, 3);

    // A stream that fails while an entry is read: the read fails with the stream's error.
    bool entry_failed = false;
    // Low values of k break the opening itself and are skipped. The first k that gets past it
    // strikes during open_entry or while the data is read, and either one ends the loop.
    for (std::uint64_t k = 1; k < 40 && !entry_failed; ++k) {
        auto reader = ZipReader::open(std::make_unique<FailingReader>(zip, FailingReader::Plan{.fail_read = k}));
        if (!reader.has_value()) continue;
        // Entry 3 is the 70000-byte one of the sample.
        auto entry = reader->open_entry(3);
        if (!entry.has_value()) {
            EXPECT_EQ(entry.error().kind(), ZipError::Kind::Io);
            entry_failed = true;
            continue;
        }
        auto bytes = core_format::zip::read_entry(*entry);
        // The injected failure was not reached in this round, so the next k is tried.
        if (bytes.has_value()) continue;
        EXPECT_EQ(core_base::error::chain(bytes.error()), "cannot write output: Input/output error (os error 5)");
        entry_failed = true;
    }
    EXPECT_TRUE(entry_failed);
}

// A damaged entry (wrong CRC-32) fails its read as an I/O error with the reader's text.
TEST(ZipRead, DamagedEntriesFailTheirRead) {
    Bytes zip = archive_of({{"a.txt", text_bytes("hello")}});
    // The data starts after the 30 header bytes and the 5 of the name. Flipping bit 0x20 turns h
    // (0x68) into H (0x48) and leaves the stored CRC as it was.
    zip[30 + 5] ^= 0x20;  // "hello" -> "Hello"
    auto reader = ZipReader::open(input(zip));
    ASSERT_TRUE(reader.has_value());
    auto entry = reader->open_entry(0);
    // Opening still works, since the CRC can only be compared once the data has been read.
    ASSERT_TRUE(entry.has_value());
    auto bytes = core_format::zip::read_entry(*entry);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(core_base::error::chain(bytes.error()),
              "cannot write output: the archive entry \"a.txt\" is damaged: CRC error");
}

// The size an entry states is checked before anything is read: 2^28 bytes pass, one
// byte more fails at once. The archives only claim these sizes; their data is short.
TEST(ZipRead, EntriesStatingMoreThanTwoToTheTwentyEightBytesFailUnread) {
    const auto claiming = [](std::uint32_t size) {
        Bytes zip = archive_of({{"big.png", text_bytes("tiny")}});
        const std::size_t dir = le32(zip, zip.size() - 22 + 16);
        // The compressed and uncompressed sizes stand at 18 and 22 in the local header and at 20
        // and 24 in the directory. All four are patched so that the headers agree with each other.
        // The local offsets need no base, as the only entry starts at 0.
        for (const std::size_t at : {std::size_t{18}, std::size_t{22}, dir + 20, dir + 24}) {
            for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<std::uint8_t>(size >> (8 * i));
        }
        return zip;
    };
    {
        // 2^28 + 1, the first size that is refused. The error is an encoding one with the limit in
        // its text, not a read error.
        auto reader = ZipReader::open(input(claiming(268435457)));
        ASSERT_TRUE(reader.has_value());
        auto entry = reader->open_entry(0);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->declared_size(), 268435457U);
        auto bytes = core_format::zip::read_entry(*entry);
        ASSERT_FALSE(bytes.has_value());
        EXPECT_EQ(bytes.error().message(), "an archive entry could not be encoded: big.png expands past 268435456 bytes");
    }
    {
        auto reader = ZipReader::open(input(claiming(268435456)));
        ASSERT_TRUE(reader.has_value());
        auto entry = reader->open_entry(0);
        ASSERT_TRUE(entry.has_value());
        auto bytes = core_format::zip::read_entry(*entry);
        // Reading is attempted (and fails on the short data), not refused.
        ASSERT_FALSE(bytes.has_value());
        // The kind of error tells the two cases apart: Io means that the size was accepted and the
        // read ran into the missing data.
        EXPECT_TRUE(bytes.error().is<FormatError::Io>()) << bytes.error().debug();
    }
}

// ---------------------------------------------------------------- deflated entries

// Raw inflate through zlib, an implementation independent of the writer's.
Bytes inflate_raw(const Bytes& packed, std::size_t size) {
    // One byte more than expected, so a stream that expands too far gives a longer result instead
    // of being cut to fit, and an empty entry still has a buffer to point at.
    Bytes out(size + 1);
    z_stream z{};
    // A negative window size selects raw deflate without the zlib header and checksum, which is
    // how zip stores it; 15 allows the full 32 KiB window.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A single call with Z_FINISH has all input and enough room for the output, so anything but
    // the end of the stream is a fault in the data.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0U) << "the stream ends with the entry's data";
    // Shrinks the buffer to what really came out, so the caller's comparison also checks the
    // length.
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Stored and deflated entries mixed, with an empty one of each kind.
const std::vector<std::pair<Item, bool>>& mixed() {
    // The flag tells whether the item is deflated. Tests rely on three deflated and two stored
    // items, and on index 2 being the 100000 equal bytes.
    static const std::vector<std::pair<Item, bool>> items = {
        {{"project.json", text_bytes("{\n  \"version\": 5,\n  \"objects\": []\n}")}, true},
        {{"preview.png", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}}, false},
        {{"models/0/source.mesh", Bytes(100000, 0x5A)}, true},
        {{"models/0/shell.mesh", {}}, true},
        {{"empty.png", {}}, false},
    };
    return items;
}

Bytes mixed_archive() {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    ZipWriter zip(core_format::testing::owned_output(bytes));
    // Both kinds go through the same writer in turn, so switching between them in one archive is
    // covered as well.
    for (const auto& [it, deflated] : mixed()) {
        if (deflated) {
            EXPECT_TRUE(zip.deflated_entry(it.name, it.bytes).has_value()) << it.name;
        } else {
            EXPECT_TRUE(core_format::zip::entry(zip, it.name, it.bytes).has_value()) << it.name;
        }
    }
    EXPECT_TRUE(core_format::zip::close(zip).has_value());
    return *bytes;
}

TEST(ZipDeflate, DeflatedEntriesHaveTheFixedSettingsAndInflateBack) {
    const Bytes zip = mixed_archive();
    const auto entries = parse(zip);
    ASSERT_EQ(entries.size(), mixed().size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Parsed& e = entries[i];
        const auto& [it, deflated] = mixed()[i];
        EXPECT_EQ(e.name, it.name);
        // Method 8 is deflate and 0 is stored.
        EXPECT_EQ(e.method, deflated ? 8 : 0);
        // The version needed to extract is written times ten: 2.0 for deflate, 1.0 for a plain
        // stored file.
        EXPECT_EQ(e.needed, deflated ? 20 : 10);
        EXPECT_EQ(e.flags, 0) << "level 6 is deflate's normal option; no descriptor, no encryption";
        EXPECT_EQ(e.size, it.bytes.size());
        // The CRC covers the bytes before compression, so it is taken from the source for both
        // kinds.
        EXPECT_EQ(e.crc, static_cast<std::uint32_t>(crc32(0, it.bytes.data(), static_cast<uInt>(it.bytes.size()))));
        EXPECT_EQ(e.date, 0x0021);
        EXPECT_EQ(e.time, 0x0000);
        EXPECT_EQ(e.external, 0x81A40000U);
        EXPECT_EQ(e.extra, 0);
        EXPECT_EQ(e.comment, 0);
        if (deflated) {
            // Unpacked with zlib and not with ZipReader, so a mistake shared by writer and reader
            // cannot cancel out.
            EXPECT_EQ(inflate_raw(e.data, e.size), it.bytes) << it.name;
        } else {
            EXPECT_EQ(e.data, it.bytes) << it.name;
        }
    }
    EXPECT_LT(entries[2].compressed, 1000U) << "100000 equal bytes compress";
    EXPECT_EQ(mixed_archive(), zip) << "nothing varies between runs";
}

TEST(ZipDeflate, ReaderSeesSizesAndMethods) {
    const Bytes zip = mixed_archive();
    const auto parsed = parse(zip);
    auto reader = ZipReader::open(input(zip));
    ASSERT_TRUE(reader.has_value()) << reader.error().debug();
    for (std::size_t i = 0; i < mixed().size(); ++i) {
        const auto& [it, deflated] = mixed()[i];
        auto entry = reader->open_entry(i);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->declared_size(), it.bytes.size());
        EXPECT_EQ(reader->declared_size(i), it.bytes.size());
        // Compared with the value parse took from the raw headers, since the compressed size
        // depends on the encoder and cannot be worked out from the source.
        EXPECT_EQ(entry->compressed_size(), parsed[i].compressed);
        EXPECT_EQ(entry->method(), deflated ? 8 : 0);
        EXPECT_EQ(core_format::zip::read_entry(*entry).value(), it.bytes);
    }
}

TEST(ZipDeflate, UnzipAndZipinfoAcceptDeflatedEntries) {
    core_base::testing::TempDir dir;
    const Bytes zip = mixed_archive();
    const auto [test_status, test_out] = run_on(dir, "unzip -t", zip);
    // The shell starts even if the tool is missing and then prints "not found", so the text has to
    // be searched as well as the status.
    if (test_status == -1 || test_out.find("not found") != std::string::npos) GTEST_SKIP() << "no unzip";
    EXPECT_EQ(test_status, 0) << test_out;
    EXPECT_NE(test_out.find("No errors detected in compressed data"), std::string::npos) << test_out;
    const auto [info_status, info] = run_on(dir, "zipinfo -v", zip);
    EXPECT_EQ(info_status, 0) << info;
    std::size_t deflated = 0, stored = 0, dated = 0;
    // Counts each occurrence in the listing. Stepping on by one after a match keeps find from
    // returning the same place again.
    for (std::size_t at = 0; (at = info.find("compression method:", at)) != std::string::npos; ++at) {
        const std::string line = info.substr(at, info.find('\n', at) - at);
        if (line.find("deflated") != std::string::npos) ++deflated;
        if (line.find("none (stored)") != std::string::npos) ++stored;
    }
    for (std::size_t at = 0; (at = info.find("1980 Jan 1 00:00:00", at)) != std::string::npos; ++at) ++dated;
    EXPECT_EQ(deflated, 3U) << info;
    EXPECT_EQ(stored, 2U) << info;
    EXPECT_EQ(dated, mixed().size()) << info;
    // The run of spaces is part of the match and follows the column layout of zipinfo.
    EXPECT_NE(info.find("compression sub-type (deflation):               normal"), std::string::npos) << info;
}

TEST(ZipDeflate, DeflatedEntriesMayNotReachTheLimit) {
    // A limit lowered to 200 bytes stands in for 0xFFFFFFFF: 200 bytes before
    // compression are refused by size however small they compress, 199 pass.
    for (const std::size_t size : {std::size_t{199}, std::size_t{200}}) {
        std::shared_ptr<std::vector<std::uint8_t>> bytes;
        ZipWriter zip(core_format::testing::owned_output(bytes), 200);
        EXPECT_EQ(zip.limit(), 200U);
        auto r = zip.deflated_entry("models/0/source.mesh", Bytes(size, 0));
        // With 199 zeros the archive stays far below 200 bytes: 30 of header, 20 of name and a few
        // of compressed data. Only the size before compression separates the two cases.
        if (size == 199) {
            EXPECT_TRUE(r.has_value());
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ZipError::Kind::Archive);
        EXPECT_EQ(r.error().message(),
                  "the entry models/0/source.mesh is 4 GiB or more, which a project file cannot hold");
        EXPECT_TRUE(bytes->empty()) << "nothing written";
    }
    // A limit is never raised past 0xFFFFFFFF.
    EXPECT_EQ(ZipWriter(std::make_unique<MemoryStream>(), ~std::uint64_t{0}).limit(), 0xFFFF'FFFFULL);

    // Header and compressed data that would reach the limit are refused whole.
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    // With 120 as the limit, the 100 bytes of the second entry pass the size check on their own.
    // Together with its header and the first entry they do not fit.
    ZipWriter zip(core_format::testing::owned_output(bytes), 120);
    ASSERT_TRUE(zip.deflated_entry("a", text_bytes("first")).has_value());
    const std::size_t before = bytes->size();
    Bytes noise(100);
    // Because 151 is odd, the 100 values are all different modulo 256. With no repeats to find,
    // deflate can save little and the entry stays too large.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 151 + 7);
    auto r = zip.deflated_entry("b", noise);
    ASSERT_FALSE(r.has_value());
    // PastOffsets, unlike the Archive kind above, since here the file as a whole would grow too
    // large and not the entry.
    EXPECT_EQ(r.error().kind(), ZipError::Kind::PastOffsets);
    EXPECT_EQ(bytes->size(), before) << "neither header nor data written";
    EXPECT_FALSE(zip.deflated_entry("c", {}).has_value()) << "the writer refuses further work";
}

TEST(ZipDeflate, DeflatedEntriesCannotBeAppendedToAndNamesStayUnique) {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    ZipWriter zip(core_format::testing::owned_output(bytes));
    ASSERT_TRUE(zip.deflated_entry("a", text_bytes("x")).has_value());
    // A deflated entry is complete as soon as the call returns, so there is nothing open that
    // these bytes could join.
    auto more = zip.write(text_bytes("y"));
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().message(), "no entry is open to write into");
    // The refused write and this duplicate name leave the writer usable, as the entries added
    // below show; going past the limit in the test before does not.
    auto again = zip.deflated_entry("a", text_bytes("z"));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "an entry named \"a\" is already in the archive");
    ASSERT_TRUE(zip.start_entry("b").has_value());
    ASSERT_TRUE(zip.write(text_bytes("bb")).has_value());
    // No call ends "b" explicitly. Its CRC and sizes must be filled in at this point, and parse
    // checks them against the directory.
    ASSERT_TRUE(zip.deflated_entry("c", text_bytes("ccc")).has_value()) << "finishes the open stored entry";
    ASSERT_TRUE(core_format::zip::close(zip).has_value());
    const auto entries = parse(*bytes);
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[1].data, text_bytes("bb"));
    EXPECT_EQ(inflate_raw(entries[2].data, 3), text_bytes("ccc"));
}

}  // namespace
