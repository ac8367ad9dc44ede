/*
 * Checks the version 4 reader against files produced by the version 4 writer and against small
 * hand-built byte runs. One helper writes a two-layer file to memory, a second parses bytes into a
 * SlicedFile, and a third reduces the result to an error text. The refusal tests take a good file,
 * overwrite one field at its known offset and compare the error. Their trailing CRC is left as it
 * was, so the expected errors concern the changed field alone. The last two tests call the table
 * and layer functions directly, without a header.
 */
#include "format_creality/v4/reader.hpp"

#include <gtest/gtest.h>

#include "cxdlp_fixtures.hpp"
#include "format_creality/v4/writer.hpp"
#include "streams.hpp"

namespace {

using core_format::de::Reads;
using core_format::error::FormatError;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;
using core_format::testing::MemoryStream;
using core_format::testing::owned_input;
using cxdlp_test::Bytes;
using cxdlp_test::ByteVec;
using cxdlp_test::put_le32;
using cxdlp_test::read_le32;

// Length of the model code in the test file. The code sits inside the header, so each field after
// it moves with its length: the panel width is at 20 + N = 25, the table offset at 52 + N = 57.
constexpr std::size_t N = 5;  // CL-60

// A version 4 file of two layers on a 4 × 3 panel, 50 ml of resin.
ByteVec v4_file() {
    const auto job = cxdlp_test::halot_job(4, 3, 2);
    auto stream = std::make_unique<MemoryStream>();
    // Take the buffer handle before the stream is moved into the writer; it is the only way to
    // reach the bytes afterwards.
    auto bytes = stream->buffer();
    const std::vector<core_raster::runs::LayerRuns> layers = {
        cxdlp_test::from_mask({0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0}, 4, 3),
        cxdlp_test::from_mask({0, 0, 0, 0, 9, 9, 9, 0, 0, 0, 0, 0}, 4, 3),
    };
    // The volume is given in mm³, so 50000 is 50 ml. EXPECT rather than ASSERT, because a gtest
    // ASSERT returns without a value and this function returns one.
    EXPECT_TRUE(cxdlp_test::write_all(format_creality::v4::writer::CxdlpV4Writer{}, job, layers, std::move(stream),
                                      50000.0F));
    return *bytes;
}

std::expected<SlicedFile, FormatError> read(ByteVec bytes) {
    Reads in(owned_input(std::move(bytes)));
    return format_creality::v4::reader::read_file(in);
}

// Success becomes the text "ok", so a file that is wrongly accepted shows up as a plain string
// mismatch in the calling test.
std::string failure(ByteVec bytes) {
    auto r = read(std::move(bytes));
    return r ? std::string("ok") : r.error().message();
}

TEST(CxdlpV4Reader, HeaderFactsAndLayerIndex) {
    const ByteVec bytes = v4_file();
    auto file = read(bytes);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    EXPECT_EQ(file->format, "cxdlp");
    EXPECT_EQ(file->version, 4U);
    EXPECT_EQ(file->machine, "CL-60");
    EXPECT_EQ(file->slicer, std::nullopt);
    EXPECT_EQ(file->resin, std::nullopt);
    EXPECT_EQ(file->width_px, 4U);
    EXPECT_EQ(file->height_px, 3U);
    EXPECT_EQ(file->display_mm, (core_format::reader::DisplaySize{127.0F, 80.0F}));
    EXPECT_EQ(file->layer_height_mm, 0.05F);
    EXPECT_EQ(file->exposure_s, 2.5F);
    EXPECT_EQ(file->bottom_exposure_s, 30.0F);
    EXPECT_EQ(file->bottom_layers, 3U);
    // Layer data keeps 7 bits per grey, which gives 128 steps.
    EXPECT_EQ(file->grey_steps, 128);
    EXPECT_EQ(file->print_time_s, cxdlp_test::halot_job(4, 3, 2).print_time_s());
    EXPECT_EQ(file->volume_mm3, 50000.0F);  // the stored 50 ml

    // Expected entries are derived from the raw table rows of 40 bytes, with the record offset at
    // +12 and its length at +16. A record opens with a 44-byte motion block, so the pixel data
    // starts 44 further on and is 44 shorter than the record.
    const std::uint32_t table = read_le32(bytes, 52 + N);
    const std::vector<LayerEntry> layers = {
        {read_le32(bytes, table + 12) + 44ULL, 0.05F, 30.0F, 10},
        {read_le32(bytes, table + 40 + 12) + 44ULL, 0.1F, 30.0F, read_le32(bytes, table + 40 + 16) - 44},
    };
    EXPECT_EQ(file->layers, layers);

    Reads in(owned_input(bytes));
    auto runs = format_creality::v4::reader::read_layer(in, *file, file->layers[1]);
    ASSERT_TRUE(runs.has_value());
    // Grey 9 comes back as (9 >> 1) << 1 | 1.
    EXPECT_EQ(runs->to_mask().pixels, (ByteVec{0, 0, 0, 0, 9, 9, 9, 0, 0, 0, 0, 0}));
    // Four dark, three grey and five dark pixels make three runs, crossing row ends without a
    // break.
    EXPECT_EQ(runs->runs.size(), 3U);
}

TEST(CxdlpV4Reader, RefusesWhatItCannotRead) {
    ByteVec bytes = v4_file();
    // The writer stores 0 in this word for plain layer data; any key has to be reported, because
    // the encrypted bytes cannot be decoded as runs.
    put_le32(bytes, 88 + N, 7);
    auto r = read(bytes);
    ASSERT_FALSE(r.has_value());
    const auto* e = r.error().get<FormatError::Encoding>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->what, "the layer data");
    EXPECT_EQ(r.error().message(), "the layer data could not be encoded: it is encrypted under key 7");

    bytes = v4_file();
    // The version is big-endian at byte 13, unlike the little-endian panel and offset fields after
    // the model code.
    cxdlp_test::put_be16(bytes, 13, 3);
    EXPECT_EQ(failure(bytes), "cxdlp version 3 is not supported");

    bytes = v4_file();
    // The magic is a big-endian 9, bytes 00 00 00 09, so changing the first byte gives 0x01000009.
    bytes[0] = 1;
    EXPECT_EQ(failure(bytes), "this is not a cxdlp: the magic reads 0x01000009");

    bytes = v4_file();
    bytes[20 + N] = 0x20;  // 20000 = 0x4E20, little-endian
    bytes[21 + N] = 0x4E;
    bytes[22 + N] = 0x20;
    bytes[23 + N] = 0x4E;
    EXPECT_EQ(failure(bytes), "the header states a 20000x20000 panel, which no printer has");
}

TEST(CxdlpV4Reader, TableGuards) {
    const ByteVec good = v4_file();
    const std::uint32_t table = read_le32(good, 52 + N);

    // A hostile layer count: rows that cannot fit, refused before any allocation.
    ByteVec bytes = good;
    // 134,217,728 rows of 40 bytes would take 5,368,709,120 bytes. The error reports the size of
    // the whole file as what is available, not the part behind the table.
    put_le32(bytes, 56 + N, 0x0800'0000);
    auto r = read(bytes);
    ASSERT_FALSE(r.has_value());
    const auto* count = r.error().get<FormatError::ImpossibleCount>();
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->what, "layer table rows");
    EXPECT_EQ(count->count, 0x0800'0000U);
    EXPECT_EQ(count->available, good.size());

    // A record shorter than its motion block.
    bytes = good;
    // Row 1's length becomes 40, less than the 44 bytes of motion, so subtracting the block would
    // wrap below zero. Layers are counted from 0 in the message.
    put_le32(bytes, table + 40 + 16, 40);
    EXPECT_EQ(failure(bytes), "the file is missing layer 1's motion block");

    // A record past the end: its data offset and the file length.
    bytes = good;
    // Row 0's record starts at 497. In 32 bits, 497 + 0xFFFFFFF0 wraps to 481, which lies inside
    // the 605-byte file, so this case also catches an end computed too narrowly.
    put_le32(bytes, table + 16, 0xFFFF'FFF0U);
    r = read(bytes);
    ASSERT_FALSE(r.has_value());
    const auto* past = r.error().get<FormatError::AddressPastEnd>();
    ASSERT_NE(past, nullptr) << r.error().debug();
    EXPECT_EQ(past->offset, read_le32(good, table + 12) + 44ULL);
    EXPECT_EQ(past->end, good.size());

    // A table beyond the end.
    bytes = good;
    put_le32(bytes, 52 + N, 0xFFFF'0000U);
    r = read(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<FormatError::AddressPastEnd>()) << r.error().debug();

    // The print parameters beyond the end.
    bytes = good;
    // One past the file length, the smallest offset that lies outside even for an empty block.
    put_le32(bytes, 72 + N, static_cast<std::uint32_t>(good.size()) + 1);
    r = read(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<FormatError::AddressPastEnd>()) << r.error().debug();
}

TEST(CxdlpV4Reader, ReadTableDirectly) {
    // Two rows at offset 4 of a small file: the second row's record ends exactly at
    // the file's end.
    Bytes b;
    b.zeros(4);
    // Both rows name the record at 84, right behind 4 + 2 × 40 bytes. Lengths 44 and 50 leave 0
    // and 6 bytes of data at 84 + 44 = 128, so an empty layer and a shared record are both
    // accepted.
    b.f32(0.05F).f32(3.0F).f32(1.0F).le32(84).le32(44).zeros(20);
    b.f32(0.1F).f32(2.0F).f32(1.0F).le32(84).le32(50).zeros(20);
    b.zeros(50);
    Reads in(owned_input(b.v));
    auto rows = format_creality::v4::reader::read_table(in, 4, 2, b.size());
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    EXPECT_EQ(*rows, (std::vector<LayerEntry>{{128, 0.05F, 3.0F, 0}, {128, 0.1F, 2.0F, 6}}));
    // One byte less and the second record runs past the end.
    Reads shorter(owned_input(ByteVec(b.v.begin(), b.v.end() - 1)));
    auto cut = format_creality::v4::reader::read_table(shorter, 4, 2, b.size() - 1);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message(), "a block at 128 is past the end of a " + std::to_string(b.size() - 1) + "-byte file");
}

TEST(CxdlpV4Reader, LayerDataIsLaidOverThePanel) {
    // RLE7 runs short of the panel are padded dark; runs past it are cut.
    SlicedFile file;
    // Only the panel size is set, since laying out the runs needs nothing else from the file
    // facts.
    file.width_px = 4;
    file.height_px = 2;
    const ByteVec data = {0x7F, 0x80, 0x02, 0xFF, 0x10};  // 1 × 255, 2 × 0, 16 × 255
    Reads in(owned_input(data));
    // Three bytes cover 1 + 2 = 3 of 8 pixels. The five padded pixels join the dark run before
    // them, hence two runs and not three.
    auto runs = format_creality::v4::reader::read_layer(in, file, LayerEntry{0, 0.0F, 0.0F, 3});
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(runs->to_mask().pixels, (ByteVec{255, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(runs->runs.size(), 2U);
    Reads again(owned_input(data));
    // All five bytes describe 1 + 2 + 16 = 19 pixels; the last run is cut to 5 so that the layer
    // ends at pixel 8.
    runs = format_creality::v4::reader::read_layer(again, file, LayerEntry{0, 0.0F, 0.0F, 5});
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(runs->to_mask().pixels, (ByteVec{255, 0, 0, 255, 255, 255, 255, 255}));
    EXPECT_EQ(runs->runs.size(), 3U);
    // A record cut short.
    Reads broken(owned_input(ByteVec{0x7F, 0x85}));
    auto bad = format_creality::v4::reader::read_layer(broken, file, LayerEntry{0, 0.0F, 0.0F, 2});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "run-length data is corrupt at byte 1");
}

}  // namespace
