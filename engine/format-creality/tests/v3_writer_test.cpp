/*
 * Holds the version 3 writer to exact bytes. An expected file is put together block by block, in
 * the order header, area table, software block, layer records and closing magic with a checksum,
 * and is compared with what the writer produced. Writing runs through a sink: begin checks the job
 * and returns it, encode turns a layer into segments, push takes them in order, and finish
 * consumes the sink. Further tests cover rounding, previews, refused jobs, wrong layer counts and
 * failures of the stream at every operation.
 */
#include "format_creality/v3/writer.hpp"

#include <gtest/gtest.h>

#include "core_base/log.hpp"
#include "cxdlp_fixtures.hpp"
#include "streams.hpp"

namespace {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_format::testing::FailingWriter;
using core_format::testing::MemoryStream;
using core_raster::runs::LayerRuns;
using cxdlp_test::Bytes;
using cxdlp_test::ByteVec;
using format_creality::v3::writer::CxdlpWriter;

// Column 1 of a 4 × 3 panel lit from top to bottom at 255, and a dark layer.
std::vector<LayerRuns> two_layers() {
    return {cxdlp_test::from_mask({0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0}, 4, 3),
            cxdlp_test::from_mask(ByteVec(12, 0), 4, 3)};
}

// Writes to memory and returns the whole file. A failure is only recorded, so the caller then
// compares against whatever bytes were written.
ByteVec written(const PrintJob& job, const std::vector<LayerRuns>& layers, float volume = 0.0F) {
    auto stream = std::make_unique<MemoryStream>();
    auto bytes = stream->buffer();
    auto r = cxdlp_test::write_all(CxdlpWriter{}, job, layers, std::move(stream), volume);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return *bytes;
}

// The header block of a job on a 4 × 3 panel without a preview, for the model code
// CL-60, field by field.
Bytes golden_header(std::uint16_t layers) {
    Bytes b;
    // The count of 9 covers the eight characters and the closing zero.
    b.be32(9).text("CXSW3DV2").u8(0).be16(3);
    b.be32(6).text("CL-60").u8(0);
    b.be16(layers).be16(4).be16(3);
    b.zeros(64);
    // Without a preview the pictures are still there, filled with zeros, so later offsets do not
    // depend on it. At two bytes a pixel the sizes are those of squares: 116 × 116 × 2 = 26912 and
    // 290 × 290 × 2 = 168200.
    b.zeros(26912).crlf();
    b.zeros(168200).crlf();
    b.zeros(168200).crlf();
    // Panel width, panel height and layer height are stored as text, so their lengths of 12, 6 and
    // 8 bytes move everything behind them.
    b.utf16("192.96").utf16("120").utf16("0.05");
    b.be16(25);   // exposure 2.5 s in tenths
    b.be16(2);    // light-off delay 2 s
    b.be16(30);   // bottom exposure
    b.be16(3);    // bottom layers
    b.be16(8);    // bottom lift distance
    b.be16(1);    // bottom lift speed 40 mm/min = 0.67 mm/s
    b.be16(6);    // lift distance
    b.be16(1);    // lift speed 65 mm/min = 1.08 mm/s
    b.be16(3);    // retract speed 150 mm/min = 2.5 mm/s, rounded away from zero
    b.be16(250);  // bottom light power
    b.be16(200);  // light power
    return b;
}

// The numbers in this block are little-endian while the text counts and the other blocks are
// big-endian, so they are spelled out as raw bytes: 600 is 0x0258 and is stored as 58 02.
Bytes golden_software() {
    Bytes b;
    b.be32(14).text("Quorvel-0.4.0").u8(0);
    b.be32(14).text("Standard Grey").u8(0);
    b.u8(0);
    b.raw(ByteVec{0x58, 0x02, 0x00, 0x00}).raw(ByteVec{0xE0, 0x93, 0x04, 0x00});  // 600 and 300000, little-endian
    b.u8(1).raw(ByteVec{0x00, 0x00}).u8(0).raw(ByteVec{0xE8, 0x03});             // 0 and 1000, little-endian
    b.u8(1).u8(1).u8(255).u8(0).u8(2).crlf();
    return b;
}

TEST(CxdlpV3Writer, WholeFileFieldByField) {
    const PrintJob job = cxdlp_test::halot_job(4, 3, 2);
    const ByteVec file = written(job, two_layers(), 1234.0F);

    Bytes expected = golden_header(2);
    // The size is kept now because the same builder goes on growing into the whole file.
    const std::size_t header_size = expected.size();
    EXPECT_EQ(header_size, 363420U + 5 + 12 + 6 + 8 + 22);  // P = 363420 + N + L1 + L2 + L3, block ends at P + 22
    // The area table: 3 lit pixels of 0.1 × 0.1 mm are 30 thousandths of a mm².
    expected.be32(30).be32(0).crlf();
    const Bytes software = golden_software();
    EXPECT_EQ(software.size(), 45U + 13);
    expected.raw(software.v);
    // The lit layer's record: its area again as in the table, one segment for column 1, rows 0 to
    // 2 at grey 255, and a line end.
    expected.be32(30).be32(1).raw(ByteVec{0x00, 0x00, 0x00, 0x80, 0x01, 0xFF}).crlf();
    expected.be32(0).be32(0).crlf();
    expected.be32(9).text("CXSW3DV2").u8(0);
    // The checksum covers everything before it, the closing magic included, so it has to be added
    // last.
    expected.be32(cxdlp_test::bitwise_crc(expected.v));

    // Stops here on a different size, which also keeps the partial comparisons below inside both
    // buffers.
    ASSERT_EQ(file.size(), expected.size());
    // Compare in pieces so that a failure names the block.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 15, expected.v.begin())) << "first 15 bytes";
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header_size), expected.v.begin()))
        << "header";
    EXPECT_EQ(file, expected.v);
}

TEST(CxdlpV3Writer, ModelCodesInTheHeader) {
    struct Case {
        std::string machine;
        std::string code;
    };
    // The code is found anywhere in the name. A missing dash is put in, as in CT133 to CT-133, and
    // a letter after the digits is kept, as in CL-89L.
    for (const Case& c : {Case{"Halot One CL-60", "CL-60"}, Case{"CT133 Pro", "CT-133"}, Case{"CL925", "CL-925"},
                          Case{"Halot Mage CL-89L", "CL-89L"}}) {
        PrintJob job = cxdlp_test::halot_job(4, 3, 1);
        job.printer.machine_name = c.machine;
        const ByteVec file = written(job, {two_layers()[0]});
        // The code's length is at offset 15, behind the magic and the version, and counts the
        // closing zero; the code itself starts at 19.
        EXPECT_EQ(cxdlp_test::read_be32(file, 15), c.code.size() + 1) << c.machine;
        EXPECT_EQ(std::string(file.begin() + 19, file.begin() + 19 + static_cast<std::ptrdiff_t>(c.code.size())), c.code);
        EXPECT_EQ(file[19 + c.code.size()], 0);
    }
}

TEST(CxdlpV3Writer, PrintSettingsRounding) {
    // The eleven u16 fields at P, where P follows the three texts.
    const auto settings = [](const PrintJob& job) {
        const ByteVec file = written(job, {two_layers()[0]});
        // The terms after 363420 are the five characters of CL-60 and the byte lengths of the
        // three texts, which gives P = 363451.
        const std::size_t p = 363420 + 5 + 12 + 6 + 8;
        std::vector<std::uint16_t> out;
        for (std::size_t k = 0; k < 11; ++k) out.push_back(static_cast<std::uint16_t>(file[p + 2 * k] << 8 | file[p + 2 * k + 1]));
        return out;
    };
    PrintJob job = cxdlp_test::halot_job(4, 3, 1);
    job.material.light_off_delay_s = 0.0F;  // a 0 is written as 1
    job.material.lift_speed_mm_min = 150.0F;
    job.material.bottom_exposure_s = 12.5F;
    job.material.bottom_layers = 0x10005;  // the low 16 bits
    // In order: 12.5 s rounds up to 13, 0x10005 keeps only 5, and the lift speed of 150 mm/min is
    // 2.5 mm/s and becomes 3. The exposure of 2.5 s is in tenths and stays exact at 25.
    EXPECT_EQ(settings(job), (std::vector<std::uint16_t>{25, 1, 13, 5, 8, 1, 6, 3, 3, 250, 200}));

    job.material.light_off_delay_s = 4.0F;
    job.material.waits.mode = printer_profiles::material::WaitMode::Rest;  // rest mode writes no delay
    // The 4 s are dropped in this mode, and the resulting 0 is written as 1 like the one above.
    EXPECT_EQ(settings(job)[1], 1);
}

TEST(CxdlpV3Writer, PreviewsAreFittedRgb565) {
    PrintJob job = cxdlp_test::halot_job(4, 3, 1);
    job.preview = core_thumbnail::image::Thumbnail::filled(2, 2, {255, 128, 64});
    const ByteVec file = written(job, {two_layers()[0]});
    // (255 >> 3) << 11 | (128 >> 2) << 5 | 64 >> 3 = 0xFC08, big-endian; the 2 × 2
    // picture fills each square preview.
    const std::size_t small = 90 + 5;
    const std::size_t large = 27004 + 5;
    const std::size_t second = 195206 + 5;
    // The first and the last pixel of each picture, the last one starting two bytes before the
    // end. Both having the colour shows that the preview was scaled up to the full square.
    for (const std::size_t at : {small, small + 26910, large, large + 168198, second, second + 168198}) {
        EXPECT_EQ(file[at], 0xFC) << at;
        EXPECT_EQ(file[at + 1], 0x08) << at;
    }
    // Each picture is followed by a line end: the first byte is checked after the small one, the
    // second after the large one.
    EXPECT_EQ(file[small + 26912], 0x0D);
    EXPECT_EQ(file[large + 168200 + 1], 0x0A);
}

TEST(CxdlpV3Writer, HeaderMayStartPastTheStreamStart) {
    // The table position is the stream's, not an assumed offset.
    const PrintJob job = cxdlp_test::halot_job(4, 3, 2);
    const ByteVec alone = written(job, two_layers());
    auto stream = std::make_unique<MemoryStream>(ByteVec(100, 0xAB));
    // The stream starts with 100 foreign bytes and is positioned behind them, as for a file
    // embedded in another.
    ASSERT_TRUE(stream->seek(0, core_base::stream::Whence::End).has_value());
    auto bytes = stream->buffer();
    ASSERT_TRUE(cxdlp_test::write_all(CxdlpWriter{}, job, two_layers(), std::move(stream)).has_value());
    // The equal tail shows that the checksum leaves out the foreign bytes, and the next check that
    // going back to fill in the areas does not touch them.
    EXPECT_EQ(ByteVec(bytes->begin() + 100, bytes->end()), alone);
    EXPECT_EQ(ByteVec(bytes->begin(), bytes->begin() + 100), ByteVec(100, 0xAB));
}

TEST(CxdlpV3Writer, RefusesBeforeWriting) {
    const auto refused = [](const PrintJob& job) {
        auto stream = std::make_unique<MemoryStream>();
        auto bytes = stream->buffer();
        auto sink = CxdlpWriter{}.begin(job, std::move(stream));
        EXPECT_FALSE(sink.has_value());
        // The job is checked before the first byte goes out, so a refused job leaves the output
        // empty.
        EXPECT_TRUE(bytes->empty());
        return sink ? std::string("ok") : sink.error().message();
    };
    PrintJob job = cxdlp_test::halot_job(4, 3, 1);
    // A single height encloses no layer: the list has one entry more than the job has layers.
    job.heights_mm = {0.0F};
    EXPECT_EQ(refused(job), "job has no layers");

    job = cxdlp_test::halot_job(4, 3, 65536);
    job.printer.firmware.variable_layer_height = true;  // steps of i × 0.05 in floats drift
    EXPECT_EQ(refused(job), "the header could not be encoded: 65536 layers is past the 65535 the layer count holds");

    job = cxdlp_test::halot_job(4, 3, 1);
    // The letters CL alone are not a model code; digits have to follow.
    job.printer.machine_name = "Printer CL";
    EXPECT_EQ(refused(job), "the file is missing a CL or CT model code in the machine name, as in Halot One CL-60");
}

TEST(CxdlpV3Writer, PushAndFinishCheckTheLayers) {
    const PrintJob job = cxdlp_test::halot_job(4, 3, 2);
    const auto begin = [&] { return CxdlpWriter{}.begin(job, std::make_unique<MemoryStream>()).value(); };
    const auto layer = two_layers()[0];

    auto sink = begin();
    // Encoding knows nothing of the job, so the wrong size shows only when the layer is pushed.
    auto wrong = sink.push(sink.encode(cxdlp_test::from_mask(ByteVec(6, 0), 3, 2)));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "layer 0 is 3x2 but the printer panel is 4x3");

    // The encoding's own failure comes back from push.
    auto failed = sink.push(sink.encode(LayerRuns{{}, 16385, 3}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().get<FormatError::Encoding>()->what, "a layer");

    ASSERT_TRUE(sink.push(sink.encode(layer)).has_value());
    // Only one layer counts as written: the two refused pushes neither used up a place nor made
    // the sink unusable.
    auto short_by_one = std::move(sink).finish(0.0F);
    ASSERT_FALSE(short_by_one.has_value());
    EXPECT_EQ(short_by_one.error().message(), "the header promised 2 layers but 1 were written");

    auto full = begin();
    ASSERT_TRUE(full.push(full.encode(layer)).has_value());
    ASSERT_TRUE(full.push(full.encode(layer)).has_value());
    // One too many fails before the layer is looked at, even a failed encoding.
    auto extra = full.push(std::unexpected(FormatError::EmptyJob{}));
    ASSERT_FALSE(extra.has_value());
    EXPECT_EQ(extra.error().message(), "the header promised 2 layers but 3 were written");
}

TEST(CxdlpV3Writer, EveryStreamFailureIsIo) {
    const PrintJob job = cxdlp_test::halot_job(4, 3, 2);
    const ByteVec good = written(job, two_layers());
    struct Kind {
        const char* name;
        FailingWriter::Plan (*plan)(std::uint64_t);
    };
    const Kind kinds[] = {
        {"write", [](std::uint64_t k) { return FailingWriter::Plan{.fail_write = k}; }},
        {"seek", [](std::uint64_t k) { return FailingWriter::Plan{.fail_seek = k}; }},
        {"flush", [](std::uint64_t k) { return FailingWriter::Plan{.fail_flush = k}; }},
    };
    // For each kind of operation the k-th call is made to fail, with k growing until a run has
    // fewer calls than that and succeeds. Every failure point is thus visited once, and the
    // successful run must give the normal bytes.
    for (const Kind& kind : kinds) {
        std::uint64_t k = 1;
        for (;; ++k) {
            auto stream = std::make_unique<FailingWriter>(kind.plan(k));
            auto bytes = stream->buffer();
            auto r = cxdlp_test::write_all(CxdlpWriter{}, job, two_layers(), std::move(stream));
            if (r) {
                EXPECT_EQ(*bytes, good) << kind.name;
                break;
            }
            EXPECT_TRUE(r.error().is<FormatError::Io>()) << kind.name << " " << k << ": " << r.error().debug();
            EXPECT_EQ(r.error().message(), "cannot write output");
            ASSERT_NE(r.error().source(), nullptr);
            // Ends the loop if the writer were to fail at every k.
            ASSERT_LT(k, 1000U);
        }
        // At least one run must have failed, or the writer never used this operation and nothing
        // was tested.
        EXPECT_GT(k, 1U) << kind.name;
    }
}

TEST(CxdlpV3Writer, LogsTheHeader) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    (void)written(cxdlp_test::halot_job(4, 3, 2), two_layers());
    const auto records = capture->records();
    // The logger is shared by the whole process, so it gets a new sink at info level before the
    // checks; later tests then do not write into this capture.
    core_base::log::install(std::make_shared<core_base::log::CaptureSink>(),
                            core_base::log::Filter::level(core_base::log::Level::info));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, core_base::log::Level::debug);
    EXPECT_EQ(records[0].target, "format_creality::v3::writer");
    EXPECT_EQ(records[0].message, "cxdlp header written layers=2 model=CL-60");
}

TEST(CxdlpV3Writer, LayerArea) {
    using format_creality::v3::writer::layer_area;
    EXPECT_EQ(layer_area({0.1F, 0.1F}, 3), 30U);
    EXPECT_EQ(layer_area({0.05F, 0.05F}, 0), 0U);
    // The true area of 10000000000 mm² is far past 32 bits even before it is taken in thousandths.
    // The result stays at a fixed top value, 131072 below 2 to the power of 32, and does not wrap.
    EXPECT_EQ(layer_area({1.0F, 1.0F}, 10'000'000'000ULL), 4294836224U);
    // A negative or NaN pixel size gives 0, as an unsigned field can hold neither.
    EXPECT_EQ(layer_area({-1.0F, 1.0F}, 5), 0U);
    EXPECT_EQ(layer_area({std::nanf(""), 1.0F}, 5), 0U);
}

}  // namespace
