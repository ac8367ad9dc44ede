/*
 * Builds one valid version 3 file with the writer, patches or cuts single places in it, and checks
 * what the version 3 reader reports. Reading first collects the header facts and an index of where
 * each layer's segments lie; a layer is decoded later from its index entry. The offsets are sums
 * of block sizes for the five-character model code CL-60, so they hold only while the fixture's
 * texts keep their lengths. The last two tests feed the text and number readers directly, without
 * a file around them.
 */
#include "format_creality/v3/reader.hpp"

#include <gtest/gtest.h>

#include "cxdlp_fixtures.hpp"
#include "format_creality/v3/writer.hpp"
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

// A version 3 file of three layers on a 4 × 3 panel: layer 0 with one segment, layer
// 1 dark, layer 2 with two.
ByteVec v3_file() {
    const auto job = cxdlp_test::halot_job(4, 3, 3);
    auto stream = std::make_unique<MemoryStream>();
    auto bytes = stream->buffer();
    const std::vector<core_raster::runs::LayerRuns> layers = {
        cxdlp_test::from_mask({0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0}, 4, 3),
        cxdlp_test::from_mask(ByteVec(12, 0), 4, 3),
        cxdlp_test::from_mask({7, 0, 0, 0, 7, 0, 0, 9, 0, 0, 0, 0}, 4, 3),
    };
    EXPECT_TRUE(cxdlp_test::write_all(format_creality::v3::writer::CxdlpWriter{}, job, layers, std::move(stream)));
    return *bytes;
}

// Where the records start in that file: header, table of 3 areas, software block.
constexpr std::size_t HEADER = 363420 + 5 + 12 + 6 + 8 + 22;
// Three areas of four bytes, a line end of two and a software block of 58 put the records 72 bytes
// after the header: 363473 + 72 = 363545.
constexpr std::size_t RECORDS = HEADER + 3 * 4 + 2 + 45 + 13;

// The bytes are taken by value, so a test can pass its patched copy and go on using it.
std::expected<SlicedFile, FormatError> read(ByteVec bytes) {
    Reads in(owned_input(std::move(bytes)));
    return format_creality::v3::reader::read_file(in);
}

// Gives the error message, or the word ok when the file opens, so that one comparison covers both
// outcomes.
std::string failure(ByteVec bytes) {
    auto r = read(std::move(bytes));
    return r ? std::string("ok") : r.error().message();
}

TEST(CxdlpV3Reader, HeaderFactsAndLayerIndex) {
    auto file = read(v3_file());
    ASSERT_TRUE(file.has_value()) << file.error().message();
    EXPECT_EQ(file->format, "cxdlp");
    EXPECT_EQ(file->version, 3U);
    EXPECT_EQ(file->machine, "CL-60");
    EXPECT_EQ(file->slicer, "Quorvel-0.4.0");
    EXPECT_EQ(file->resin, "Standard Grey");
    EXPECT_EQ(file->width_px, 4U);
    EXPECT_EQ(file->height_px, 3U);
    EXPECT_EQ(file->display_mm, (core_format::reader::DisplaySize{192.96F, 120.0F}));
    EXPECT_EQ(file->layer_height_mm, 0.05F);
    EXPECT_EQ(file->exposure_s, 2.5F);
    EXPECT_EQ(file->bottom_exposure_s, 30.0F);
    // All three layers are bottom layers in this job, which is why each index entry below has the
    // bottom exposure of 30 s.
    EXPECT_EQ(file->bottom_layers, 3U);
    EXPECT_EQ(file->grey_steps, 256);
    EXPECT_EQ(file->print_time_s, std::nullopt);
    EXPECT_EQ(file->volume_mm3, std::nullopt);
    // Each entry points at the segments, after the area and the count.
    const std::vector<LayerEntry> layers = {
        {RECORDS + 8, 1.0F * 0.05F, 30.0F, 6},
        {RECORDS + 8 + 6 + 2 + 8, 2.0F * 0.05F, 30.0F, 0},
        {RECORDS + 8 + 6 + 2 + 8 + 2 + 8, 3.0F * 0.05F, 30.0F, 12},
    };
    // A record is an area and a count of four bytes each, six bytes per segment and a two-byte
    // line end. Layer 0 starts its segments at RECORDS + 8, layer 1 at RECORDS + 24 and layer 2 at
    // RECORDS + 34, because the dark layer 1 has a count of 0 but still takes ten bytes.
    EXPECT_EQ(file->layers, layers);

    // The layers decode back.
    Reads in(owned_input(v3_file()));
    // The entry's offset is absolute, so a newly opened input can serve it without reading the
    // header again.
    auto runs = format_creality::v3::reader::read_layer(in, *file, file->layers[2]);
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(runs->to_mask().pixels, (ByteVec{7, 0, 0, 0, 7, 0, 0, 9, 0, 0, 0, 0}));
}

TEST(CxdlpV3Reader, NormalExposureAboveTheBottomLayers) {
    ByteVec bytes = v3_file();
    // The eleven 16-bit settings fill the last 22 bytes of the header, and the bottom layer count
    // is the fourth of them, 6 bytes in.
    cxdlp_test::put_be16(bytes, HEADER - 22 + 6, 1);  // one bottom layer
    auto file = read(bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->layers[0].exposure_s, 30.0F);
    EXPECT_EQ(file->layers[1].exposure_s, 2.5F);
    EXPECT_EQ(file->layers[2].exposure_s, 2.5F);
}

TEST(CxdlpV3Reader, VersionTwoHasNoSoftwareBlock) {
    ByteVec bytes = v3_file();
    cxdlp_test::put_be16(bytes, 13, 2);
    const std::size_t software = HEADER + 3 * 4 + 2;
    // Version 2 goes straight from the area table to the records, so the block has to be cut out
    // and not just blanked; the first record then starts where the block did.
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(software),
                bytes.begin() + static_cast<std::ptrdiff_t>(software + 45 + 13));
    auto file = read(bytes);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    EXPECT_EQ(file->version, 2U);
    EXPECT_EQ(file->slicer, std::nullopt);
    EXPECT_EQ(file->resin, std::nullopt);
    EXPECT_EQ(file->layers.size(), 3U);
    EXPECT_EQ(file->layers[0].offset, software + 8);
}

TEST(CxdlpV3Reader, RefusesOtherFiles) {
    ByteVec bytes = v3_file();
    cxdlp_test::put_be16(bytes, 13, 5);
    EXPECT_EQ(failure(bytes), "cxdlp version 5 is not supported");

    bytes = v3_file();
    // The low byte of the leading count, which must be 9.
    bytes[3] = 8;
    auto r = read(bytes);
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().get<FormatError::NotThisFormat>(), nullptr);
    EXPECT_EQ(r.error().message(), "this is not a cxdlp: the magic reads 0x00000008");

    // The first six of the next nine bytes must read CXSW3D; the found value is the
    // first four of them.
    bytes = v3_file();
    // This is the D of CXSW3D. The reported value is still the untouched CXSW, since only four
    // bytes fit into it.
    bytes[9] = 'E';
    EXPECT_EQ(failure(bytes), "this is not a cxdlp: the magic reads 0x43585357");
    bytes = v3_file();
    bytes[10] = 'X';  // past the six checked bytes
    EXPECT_EQ(failure(bytes), "ok");

    bytes = v3_file();
    // Width and height follow the model code and the layer count, at 22 and 24 plus the code's
    // five characters.
    cxdlp_test::put_be16(bytes, 22 + 5, 20000);
    cxdlp_test::put_be16(bytes, 24 + 5, 20000);
    EXPECT_EQ(failure(bytes), "the header states a 20000x20000 panel, which no printer has");
    cxdlp_test::put_be16(bytes, 22 + 5, 16384);
    cxdlp_test::put_be16(bytes, 24 + 5, 16384);
    // The same file passes with a 16384x16384 panel, so the refusal above comes from the stated
    // size alone.
    EXPECT_EQ(failure(bytes), "ok");
}

TEST(CxdlpV3Reader, CountsPastTheEnd) {
    // A segment count running past the end: the start of the segments and the length.
    ByteVec bytes = v3_file();
    // Layer 0's record takes 8 + 6 + 2 bytes, and layer 1's area another 4, before its count.
    const std::size_t count_at = RECORDS + 8 + 6 + 2 + 4;  // layer 1's count
    // At six bytes a segment the larger count asks for 25769803770 bytes, which does not fit in 32
    // bits; a size that wrapped there would give a wrong end to compare with the file's.
    for (const std::uint32_t hostile : {0x0800'0000U, 0xFFFF'FFFFU}) {
        for (int k = 0; k < 4; ++k) bytes[count_at + k] = static_cast<std::uint8_t>(hostile >> (24 - 8 * k));
        auto r = read(bytes);
        ASSERT_FALSE(r.has_value());
        const auto* e = r.error().get<FormatError::AddressPastEnd>();
        ASSERT_NE(e, nullptr) << r.error().debug();
        EXPECT_EQ(e->offset, count_at + 4);
        EXPECT_EQ(e->end, bytes.size());
    }

    // A machine name longer than the file.
    bytes = v3_file();
    // The highest byte of the name's length, which turns 6 into 0x7F000006.
    bytes[15] = 0x7F;
    auto r = read(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<FormatError::ImpossibleCount>()) << r.error().debug();

    // A file cut inside the pictures.
    bytes = v3_file();
    // The first picture starts at byte 95 and is 26912 bytes long, so the header's texts are whole
    // and the end falls inside that picture.
    bytes.resize(1000);
    r = read(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<FormatError::AddressPastEnd>()) << r.error().debug();
}

TEST(CxdlpV3Reader, Texts) {
    const auto text = [](ByteVec bytes) {
        Reads in(owned_input(std::move(bytes)));
        return format_creality::v3::reader::read_text(in);
    };
    // The stored count includes the closing zero, hence 6 for five characters.
    EXPECT_EQ(text(Bytes{}.be32(6).text("CL-60").u8(0).v).value(), "CL-60");
    EXPECT_EQ(text(Bytes{}.be32(0).v).value(), std::nullopt);
    EXPECT_EQ(text(Bytes{}.be32(1).u8(0).v).value(), std::nullopt);  // nothing before the zero
    // The invalid byte becomes U+FFFD, three bytes in UTF-8. The expected literal is split because
    // a directly following a would be read as one more hex digit of the escape.
    EXPECT_EQ(text(Bytes{}.be32(3).u8(0xFF).u8('a').u8(0).v).value(), "\xEF\xBF\xBD" "a");
    auto past = text(Bytes{}.be32(100).text("abc").v);
    ASSERT_FALSE(past.has_value());
    const auto* e = past.error().get<FormatError::ImpossibleCount>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 100U);
    // Only what is left after the count itself is available, here the three letters.
    EXPECT_EQ(e->available, 3U);
}

TEST(CxdlpV3Reader, Utf16Numbers) {
    const auto number = [](ByteVec bytes) {
        Reads in(owned_input(std::move(bytes)));
        return format_creality::v3::reader::read_utf16_number(in);
    };
    EXPECT_EQ(number(Bytes{}.utf16("192.96").v).value(), 192.96F);
    EXPECT_EQ(number(Bytes{}.utf16(" 120\t").v).value(), 120.0F);
    EXPECT_EQ(number(Bytes{}.utf16("+0.5").v).value(), 0.5F);
    EXPECT_EQ(number(Bytes{}.utf16("1e2").v).value(), 100.0F);
    // Text that is not a number is a successful read without a value, so a caller can tell it from
    // a broken file.
    EXPECT_EQ(number(Bytes{}.utf16("abc").v).value(), std::nullopt);
    EXPECT_EQ(number(Bytes{}.utf16("").v).value(), std::nullopt);
    // The whole text has to be a number; a valid start is not enough.
    EXPECT_EQ(number(Bytes{}.utf16("1.5x").v).value(), std::nullopt);
    // An odd last byte is ignored; an unpaired surrogate is no number.
    EXPECT_EQ(number(Bytes{}.be32(5).be16('4').be16('2').u8('7').v).value(), 42.0F);
    EXPECT_EQ(number(Bytes{}.be32(4).be16('4').be16(0xD800).v).value(), std::nullopt);
    // A count past the end is an error, not a missing number.
    EXPECT_FALSE(number(Bytes{}.be32(8).be16('4').v).has_value());
}

}  // namespace
