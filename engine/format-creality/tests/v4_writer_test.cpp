/*
 * Checks the version 4 writer by comparing its output with bytes laid out by hand and by reading
 * single fields back at their offsets. The usual path is begin, one push for each encoded layer,
 * then finish, which goes back to fill in the header, the totals and the table and appends the
 * CRC. Further tests take that path step by step to see what is on the stream before finish, or
 * break it with bad jobs, wrong layers, huge offsets and failing streams. Most jobs use a 4 × 3
 * panel and the five-letter code CL-60, on which the fixed offsets depend.
 */
#include "format_creality/v4/writer.hpp"

#include <gtest/gtest.h>

#include "core_base/log.hpp"
#include "cxdlp_fixtures.hpp"
#include "null_stream.hpp"
#include "streams.hpp"

namespace {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_format::testing::FailingWriter;
using core_format::testing::MemoryStream;
using core_raster::runs::LayerRuns;
using cxdlp_test::Bytes;
using cxdlp_test::ByteVec;
using cxdlp_test::read_f32;
using cxdlp_test::read_le32;
using format_creality::v4::writer::CxdlpV4Writer;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::WaitMode;

// Column 1 of a 4 × 3 panel lit from top to bottom at 255, then dark layers.
std::vector<LayerRuns> layers(std::size_t count) {
    // The first layer is in the list even for a count of 0; the loop only adds dark layers behind
    // it. The lit layer encodes to 10 bytes and each dark one to 2, so record lengths differ
    // within a file.
    std::vector<LayerRuns> out{cxdlp_test::from_mask({0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0}, 4, 3)};
    while (out.size() < count) out.push_back(cxdlp_test::from_mask(ByteVec(12, 0), 4, 3));
    return out;
}

// At 20 per litre, a volume of 50000 mm³ (0.05 l) costs exactly 1.0, which lets the tests compare
// floats for equality.
PrintJob priced_job(std::uint32_t layer_count) {
    PrintJob job = cxdlp_test::halot_job(4, 3, layer_count);
    job.material.details.price = 20.0F;
    job.material.details.price_per = PriceUnit::Litre;
    return job;
}

// The buffer handle is taken before the stream moves into the writer. The volume goes to finish
// and only affects the totals in the print parameters, so tests of other fields leave it at 0.
ByteVec written(const PrintJob& job, const std::vector<LayerRuns>& layer_runs, float volume = 0.0F) {
    auto stream = std::make_unique<MemoryStream>();
    auto bytes = stream->buffer();
    auto r = cxdlp_test::write_all(CxdlpV4Writer{}, job, layer_runs, std::move(stream), volume);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return *bytes;
}

// The offsets of a file for the model code CL-60 without a preview: a 105-byte
// header, an all-black 120 × 120 record (four RGB15 runs, 16 bytes) and 300 × 300
// record (22 runs, 88 bytes), then the 68- and 76-byte blocks.
constexpr std::uint32_t SMALL = 105;
// A preview record is a 32-byte head followed by its runs. That puts LARGE at 105 + 48 = 153,
// PARAMS at 153 + 120 = 273, EXTRA at 341 and TABLE at 417. A longer model code or a real preview
// would move them all.
constexpr std::uint32_t LARGE = SMALL + 32 + 16;
constexpr std::uint32_t PARAMS = LARGE + 32 + 88;
constexpr std::uint32_t EXTRA = PARAMS + 68;
constexpr std::uint32_t TABLE = EXTRA + 76;

// Builds the whole expected file independently of the writer. The size assertions at each block
// border catch a miscounted field in the expectation itself before any bytes are compared.
TEST(CxdlpV4Writer, WholeFileFieldByField) {
    const PrintJob job = priced_job(2);
    const ByteVec file = written(job, layers(2), 50000.0F);

    // Layer 0's RLE7: (1, 0) (1, 255) (3, 0) (1, 255) (3, 0) (1, 255) (2, 0); layer 1 is 12 dark pixels.
    const ByteVec rle0 = {0x00, 0x7F, 0x80, 0x03, 0x7F, 0x80, 0x03, 0x7F, 0x80, 0x02};
    const ByteVec rle1 = {0x80, 0x0C};
    // Records start behind two 40-byte rows, at 417 + 80 = 497. The second follows 44 bytes of
    // motion and 10 of data later, at 551.
    const std::uint32_t record0 = TABLE + 2 * 40;
    const std::uint32_t record1 = record0 + 44 + 10;

    Bytes b;
    // The length before the model code counts its closing zero: 5 + 1 = 6. Magic, version and this
    // length are big-endian; the numbers after the code are little-endian.
    b.be32(9).text("CXSW3DV2").u8(0).be16(4).be32(6).text("CL-60").u8(0);
    b.le16(4).le16(3);
    b.f32(127.0F).f32(80.0F).f32(160.0F);  // build volume
    // Two layers of 0.05 mm.
    b.f32(0.1F);                           // stack height
    b.f32(0.05F);                          // layer height
    b.le32(3);                             // bottom layers
    b.le32(SMALL).le32(TABLE).le32(2).le32(LARGE);
    b.le32(job.print_time_s());
    b.le32(0);  // no mirror
    b.le32(PARAMS).le32(68).le32(1);
    b.le16(200).le16(250);  // light powers
    b.le32(0);              // plain layer data
    b.le32(EXTRA).le32(76);
    ASSERT_EQ(b.size(), 105U);

    // Preview records: black runs of 4095 pixels (words 0x0020, 0x3FFE) and the rest.
    b.le32(120).le32(120).le32(SMALL + 32).le32(16).zeros(16);
    for (int k = 0; k < 3; ++k) b.le16(0x0020).le16(0x3FFE);
    // A run word holds the length minus one in its low 12 bits. 14400 - 3 × 4095 leaves 2115
    // pixels, stored as 2114, so the word is 0x3842. In the large preview 4005 pixels remain and
    // give 0x3FA4.
    b.le16(0x0020).le16(0x3000 | (14400 - 3 * 4095 - 1));
    b.le32(300).le32(300).le32(LARGE + 32).le32(88).zeros(16);
    for (int k = 0; k < 21; ++k) b.le16(0x0020).le16(0x3FFE);
    b.le16(0x0020).le16(0x3000 | (90000 - 21 * 4095 - 1));
    ASSERT_EQ(b.size(), PARAMS);

    // Print parameters: motion, 50 ml, 55 g, 20 per litre × 0.05 l, light-off twice.
    b.f32(8.0F).f32(40.0F).f32(6.0F).f32(65.0F).f32(150.0F);
    // The weight is the volume times the density: 50 ml × 1.1 = 55 g.
    b.f32(50.0F).f32(50.0F * 1.1F).f32(1.0F);
    b.f32(2.0F).f32(2.0F);
    b.le32(3).f32(2.5F).f32(30.0F).zeros(16);
    ASSERT_EQ(b.size(), EXTRA);

    // Extra parameters: no rests in light-off mode; 1700000000 s is 28333333 minutes.
    b.zeros(24).f32(0.0F).le32(1).le32(28333333).le32(1).le32(0);
    b.f32(0.0F).f32(0.0F).f32(2.5F).f32(30.0F).f32(0.0F).le32(0).zeros(8);
    ASSERT_EQ(b.size(), TABLE);

    // Table rows: top, exposure, light-off, record offset and length, area.
    b.f32(0.05F).f32(30.0F).f32(2.0F).le32(record0).le32(44 + 10).le32(0).le32(0).le32(30).zeros(8);
    b.f32(0.1F).f32(30.0F).f32(2.0F).le32(record1).le32(44 + 2).le32(0).le32(0).le32(0).zeros(8);
    ASSERT_EQ(b.size(), record0);

    // Both layers are bottom layers: bottom lift, speed, retract and light power.
    for (const ByteVec* rle : {&rle0, &rle1}) {
        b.f32(8.0F).f32(40.0F).le32(0).le32(0).f32(90.0F).le32(0).le32(0);
        b.f32(0.0F).f32(0.0F).f32(0.0F).f32(250.0F);
        b.raw(*rle);
    }
    // The CRC covers every byte before it, header included, and is stored big-endian. It can
    // therefore only be computed once the header and table have their final values.
    b.be32(cxdlp_test::bitwise_crc(b.v));

    // The size must match first, because std::equal with three iterators reads as many bytes from
    // the second range as the first one has. The two partial checks only tell which region
    // differs; the last one compares everything.
    ASSERT_EQ(file.size(), b.size());
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 105, b.v.begin())) << "header";
    EXPECT_TRUE(std::equal(file.begin() + 105, file.begin() + TABLE, b.v.begin() + 105)) << "body";
    EXPECT_EQ(file, b.v);
}

TEST(CxdlpV4Writer, VersionAndFirstBlockFollowTheModelCode) {
    // The code is taken from the machine name: other words are dropped, a suffix letter stays, and
    // CT133 gains its hyphen. The codes have 5, 6 and 6 letters, so a header offset fixed for
    // CL-60 would fail on the others.
    for (const auto& [machine, code] : {std::pair{"Halot One CL-60", "CL-60"}, std::pair{"Halot Mage CL-89L", "CL-89L"},
                                        std::pair{"CT133", "CT-133"}}) {
        PrintJob job = priced_job(1);
        job.printer.machine_name = machine;
        const ByteVec file = written(job, layers(1));
        const std::size_t n = std::string_view(code).size();
        EXPECT_EQ(file[13], 0x00);
        EXPECT_EQ(file[14], 0x04);
        EXPECT_EQ(cxdlp_test::read_be32(file, 15), n + 1);
        EXPECT_EQ(std::string(file.begin() + 19, file.begin() + 19 + static_cast<std::ptrdiff_t>(n)), code);
        // The small preview record right after the header: 100 + N.
        EXPECT_EQ(read_le32(file, 48 + n), 100 + n) << machine;
        EXPECT_EQ(read_le32(file, 100 + n), 120U);
    }
}

// Follows each stored offset to its block instead of using the constants above, so it shows that
// offsets count from the start of the file and that no gaps lie between blocks.
TEST(CxdlpV4Writer, OffsetsAreAbsolute) {
    const ByteVec file = written(priced_job(5), layers(5));
    const std::size_t n = 5;  // CL-60
    const std::uint32_t small = read_le32(file, 48 + n);
    const std::uint32_t table = read_le32(file, 52 + n);
    const std::uint32_t large = read_le32(file, 60 + n);
    const std::uint32_t params = read_le32(file, 72 + n);
    const std::uint32_t extra = read_le32(file, 92 + n);
    EXPECT_EQ(read_le32(file, 56 + n), 5U);
    EXPECT_EQ(read_le32(file, 76 + n), 68U);
    EXPECT_EQ(read_le32(file, 96 + n), 76U);
    EXPECT_EQ(read_le32(file, small + 8), small + 32);
    EXPECT_EQ(large, small + 32 + read_le32(file, small + 12));
    EXPECT_EQ(params, large + 32 + read_le32(file, large + 12));
    EXPECT_EQ(extra, params + 68);
    EXPECT_EQ(table, extra + 76);
    // Records follow the table back to back; the CRC follows the last.
    std::uint32_t expected = table + 40 * 5;
    // Adds up the record lengths. The table ends at 417 + 200 = 617, the lit record takes 54 bytes
    // and the four dark ones 46 each, so the CRC sits at 855 in a file of 859 bytes.
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(read_le32(file, table + 40 * i + 12), expected) << i;
        expected += read_le32(file, table + 40 * i + 16);
    }
    EXPECT_EQ(expected + 4U, file.size());
    EXPECT_EQ(cxdlp_test::read_be32(file, file.size() - 4),
              cxdlp_test::bitwise_crc(std::span(file).first(file.size() - 4)));
}

TEST(CxdlpV4Writer, BottomAndNormalMotion) {
    PrintJob job = priced_job(4);
    const ByteVec file = written(job, layers(4));
    const std::uint32_t table = read_le32(file, 52 + 5);
    // Picks lift, speed, retract and light power from a record's motion block, at +0, +4, +16 and
    // +40.
    const auto motion = [&](std::uint32_t i) {
        const std::uint32_t at = read_le32(file, table + 40 * i + 12);
        return std::array<float, 4>{read_f32(file, at), read_f32(file, at + 4), read_f32(file, at + 16),
                                    read_f32(file, at + 40)};
    };
    // With three bottom layers, 0 to 2 are bottom layers and 3 is the first normal one. Testing 2
    // and 3 pins both sides of the border, which is why the job needs four layers.
    EXPECT_EQ(motion(0), (std::array<float, 4>{8.0F, 40.0F, 90.0F, 250.0F}));
    EXPECT_EQ(motion(2), (std::array<float, 4>{8.0F, 40.0F, 90.0F, 250.0F}));
    EXPECT_EQ(motion(3), (std::array<float, 4>{6.0F, 65.0F, 150.0F, 200.0F}));
    // Layer tops and exposures per row: bottom exposure, then the normal one.
    EXPECT_EQ(read_f32(file, table + 40 * 3), 0.2F);
    EXPECT_EQ(read_f32(file, table + 40 * 3 + 4), 2.5F);
    EXPECT_EQ(read_f32(file, table + 40 * 2 + 4), 30.0F);
}

TEST(CxdlpV4Writer, LightOffOrRest) {
    // Collects each place where a wait is stored: four light-off values first, then seven rests
    // from the extra parameters and the first record. The rest after lift appears twice in the
    // extra parameters, at +24 and +60, and both copies must agree.
    const auto fields = [](const PrintJob& job) {
        const ByteVec file = written(job, layers(2));
        const std::uint32_t table = read_le32(file, 52 + 5);
        const std::uint32_t params = read_le32(file, 72 + 5);
        const std::uint32_t extra = read_le32(file, 92 + 5);
        const std::uint32_t record = read_le32(file, table + 12);
        return std::vector<float>{
            read_f32(file, params + 32), read_f32(file, params + 36), read_f32(file, table + 8),
            read_f32(file, table + 40 + 8),                                                   // light-off fields
            read_f32(file, extra + 48), read_f32(file, extra + 24), read_f32(file, extra + 44),  // before, after lift, after retract
            read_f32(file, extra + 60),                                                       // after lift again
            read_f32(file, record + 28), read_f32(file, record + 32), read_f32(file, record + 36),
        };
    };
    PrintJob job = priced_job(2);
    // The rests are set although the mode is LightOff, to show that they are written as 0 and do
    // not leak into the file. In Rest mode the light-off fields become 0 instead, so a file never
    // carries both kinds.
    job.material.waits = {WaitMode::LightOff, 1.5F, 2.5F, 3.5F};
    EXPECT_EQ(fields(job), (std::vector<float>{2.0F, 2.0F, 2.0F, 2.0F, 0, 0, 0, 0, 0, 0, 0}));
    job.material.waits.mode = WaitMode::Rest;
    EXPECT_EQ(fields(job), (std::vector<float>{0, 0, 0, 0, 1.5F, 2.5F, 3.5F, 2.5F, 1.5F, 2.5F, 3.5F}));
}

TEST(CxdlpV4Writer, CostAndVolume) {
    // Returns volume in ml, weight in g and cost, in that order.
    const auto params = [](const PrintJob& job, float volume) {
        const ByteVec file = written(job, layers(1), volume);
        const std::uint32_t at = read_le32(file, 72 + 5);
        return std::array<float, 3>{read_f32(file, at + 20), read_f32(file, at + 24), read_f32(file, at + 28)};
    };
    PrintJob job = priced_job(1);
    EXPECT_EQ(params(job, 50000.0F)[2], 1.0F);
    job.material.details.price_per = PriceUnit::Kilogram;
    // Per kilogram the price applies to the weight: 55 g is 0.055 kg, and 0.055 × 20 = 1.1.
    const auto per_kg = params(job, 50000.0F);
    EXPECT_FLOAT_EQ(per_kg[1], 55.0F);
    EXPECT_FLOAT_EQ(per_kg[2], 1.1F);
    job.material.details.price = 0.0F;
    EXPECT_EQ(params(job, 50000.0F)[2], 0.0F);
    // A negative price gives a cost of 0, the same as no price, rather than a negative total.
    job.material.details.price = -3.0F;
    EXPECT_EQ(params(job, 50000.0F)[2], 0.0F);
}

TEST(CxdlpV4Writer, FinishRewritesTheBodyInPlace) {
    const PrintJob job = priced_job(1);
    auto stream = std::make_unique<MemoryStream>();
    auto bytes = stream->buffer();
    auto sink = CxdlpV4Writer{}.begin(job, std::move(stream));
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->push(sink->encode(layers(1)[0])).has_value());
    // Before finish: no header yet, and the volume, weight and cost are 0.
    const ByteVec before = *bytes;
    // The header and the table row are zeros that hold the space, because the final offsets and
    // lengths go in later. The stream must therefore support seeking back.
    EXPECT_EQ(ByteVec(before.begin(), before.begin() + 105), ByteVec(105, 0));
    for (const std::uint32_t k : {20U, 24U, 28U}) EXPECT_EQ(read_f32(before, PARAMS + k), 0.0F);
    EXPECT_EQ(ByteVec(before.begin() + TABLE, before.begin() + TABLE + 40), ByteVec(40, 0));

    // Finish consumes the sink, so nothing can be pushed afterwards. The buffer handle still
    // reaches the bytes.
    ASSERT_TRUE(std::move(*sink).finish(50000.0F).has_value());
    const ByteVec& after = *bytes;
    // Finish overwrites in place and appends only the 4-byte CRC; a larger growth would mean a
    // block had been written twice.
    EXPECT_EQ(after.size(), before.size() + 4);
    EXPECT_EQ(read_f32(after, PARAMS + 20), 50.0F);
    EXPECT_EQ(read_f32(after, PARAMS + 28), 1.0F);
    EXPECT_EQ(read_le32(after, 72 + 5), PARAMS);
    // Only the header, the three totals, the table and the CRC changed.
    for (std::size_t k = 105; k < before.size(); ++k) {
        // The three totals are the floats at +20, +24 and +28 of the print parameters, and the
        // single table row is 40 bytes. Motion values and layer records must already be final when
        // they are first written.
        const bool totals = k >= PARAMS + 20 && k < PARAMS + 32;
        const bool table = k >= TABLE && k < TABLE + 40;
        if (!totals && !table) {
            ASSERT_EQ(after[k], before[k]) << k;
        }
    }
}

TEST(CxdlpV4Writer, RefusesBeforeWriting) {
    // Checks the buffer as well as the error, so a refused job leaves the stream empty and not
    // with half a file. The handle is needed because begin takes the stream.
    const auto refused = [](const PrintJob& job) {
        auto stream = std::make_unique<MemoryStream>();
        auto bytes = stream->buffer();
        auto sink = CxdlpV4Writer{}.begin(job, std::move(stream));
        EXPECT_TRUE(bytes->empty());
        return sink ? std::string("ok") : sink.error().message();
    };
    // The panel fields are 16 bits wide, so 65536 is the first size that does not fit and would be
    // stored as 0.
    PrintJob job = cxdlp_test::halot_job(65536, 100, 1);
    EXPECT_EQ(refused(job), "the header could not be encoded: a 65536x100 panel is past the 65535 the panel fields hold");
    job = cxdlp_test::halot_job(100, 65536, 1);
    EXPECT_EQ(refused(job), "the header could not be encoded: a 100x65536 panel is past the 65535 the panel fields hold");
    // 65535 passes the panel check; the missing model code is what fails then.
    job = cxdlp_test::halot_job(65535, 100, 1);
    job.printer.machine_name = "Halot";
    EXPECT_EQ(refused(job), "the file is missing a CL or CT model code in the machine name, as in Halot One CL-60");
    // A single height of 0 counts as no layers. The machine name still lacks a model code here, so
    // this also shows that the layer check comes before the search for the code.
    job.heights_mm = {0.0F};
    EXPECT_EQ(refused(job), "job has no layers");
}

TEST(CxdlpV4Writer, PushAndFinishCheckTheLayers) {
    const PrintJob job = priced_job(2);
    auto sink = CxdlpV4Writer{}.begin(job, std::make_unique<MemoryStream>()).value();
    // A layer of the wrong size is refused without being counted: the two pushes after it still
    // succeed, and the next one is reported as the third.
    auto wrong = sink.push(sink.encode(cxdlp_test::from_mask(ByteVec(6, 0), 2, 3)));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "layer 0 is 2x3 but the printer panel is 4x3");
    ASSERT_TRUE(sink.push(sink.encode(layers(1)[0])).has_value());
    ASSERT_TRUE(sink.push(sink.encode(layers(1)[0])).has_value());
    auto extra = sink.push(sink.encode(layers(1)[0]));
    ASSERT_FALSE(extra.has_value());
    EXPECT_EQ(extra.error().message(), "the header promised 2 layers but 3 were written");

    // A fresh sink that is finished with no layers; the count has to match exactly, so too few
    // layers fail just as too many do.
    auto early = CxdlpV4Writer{}.begin(job, std::make_unique<MemoryStream>()).value();
    auto r = std::move(early).finish(0.0F);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the header promised 2 layers but 0 were written");
}

TEST(CxdlpV4Writer, RecordsPast4GiBAreRefused) {
    const PrintJob job = priced_job(2);
    auto stream = std::make_unique<core_format::testing::NullStream>();
    // The sink takes ownership of the stream, so this raw pointer is valid only while the sink
    // lives.
    auto* raw = stream.get();
    auto sink = CxdlpV4Writer{}.begin(job, std::move(stream)).value();
    ASSERT_TRUE(sink.push(sink.encode(layers(1)[0])).has_value());
    // As though the first record had been 4 GiB long.
    ASSERT_TRUE(raw->seek(std::int64_t{1} << 32, core_base::stream::Whence::Current).has_value());
    // Remembers the number of bytes written, to show that the refused push wrote nothing. The
    // offset has to be checked before the record goes out, since a table row holds only 32 bits.
    const std::uint64_t written = raw->written();
    auto r = sink.push(sink.encode(layers(1)[0]));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), core_format::error::past_32bit_offsets().message());
    EXPECT_EQ(raw->written(), written);
}

TEST(CxdlpV4Writer, EveryStreamFailureIsIo) {
    const PrintJob job = priced_job(3);
    const ByteVec good = written(job, layers(3));
    struct Kind {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        FailingWriter::Plan (*plan)(std::uint64_t);
    };
    const Kind kinds[] = {
        {"write", [](std::uint64_t k) { return FailingWriter::Plan{.fail_write = k}; }},
        {"seek", [](std::uint64_t k) { return FailingWriter::Plan{.fail_seek = k}; }},
        {"flush", [](std::uint64_t k) { return FailingWriter::Plan{.fail_flush = k}; }},
    };
    for (const Kind& kind : kinds) {
        std::uint64_t k = 1;
        // Moves the failure one operation later on each pass until the run succeeds, which means
        // the failure point lies beyond the last operation. So each write, seek and flush of the
        // job fails once, without the test knowing how many there are.
        for (;; ++k) {
            auto stream = std::make_unique<FailingWriter>(kind.plan(k));
            auto bytes = stream->buffer();
            auto r = cxdlp_test::write_all(CxdlpV4Writer{}, job, layers(3), std::move(stream));
            if (r) {
                // A plan that never triggers must not change the output.
                EXPECT_EQ(*bytes, good) << kind.name;
                break;
            }
            EXPECT_TRUE(r.error().is<FormatError::Io>()) << kind.name << " " << k << ": " << r.error().debug();
            ASSERT_NE(r.error().source(), nullptr);
            // Stops the test if the writer never gets through, which would otherwise loop forever.
            ASSERT_LT(k, 1000U);
        }
        // The first pass must have failed; success at k = 1 would mean the writer never used this
        // kind of operation.
        EXPECT_GT(k, 1U) << kind.name;
    }
}

TEST(CxdlpV4Writer, LogsTheHeader) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    // The log sink is global to the process, so the capture has to be installed before the file is
    // written.
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    (void)written(priced_job(2), layers(2));
    const auto records = capture->records();
    // Replaces the sink before the first ASSERT, which could return early and leave the debug
    // capture in place for later tests.
    core_base::log::install(std::make_shared<core_base::log::CaptureSink>(),
                            core_base::log::Filter::level(core_base::log::Level::info));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, "format_creality::v4::writer");
    EXPECT_EQ(records[0].message, "cxdlp version 4 header written layers=2 model=CL-60 table=" + std::to_string(TABLE));
}

TEST(CxdlpV4Writer, EncodedLayerAndArea) {
    using format_creality::v4::writer::EncodedLayer;
    using format_creality::v4::writer::layer_area;
    const auto e = EncodedLayer::encode(cxdlp_test::from_mask({0, 3, 3, 0, 200, 1}, 3, 2));
    // Any grey above 0 counts as lit: 3, 3, 200 and 1 make four, even though 1 >> 1 is 0.
    EXPECT_EQ(e.lit_px, 4U);
    EXPECT_EQ(e.rle.width, 3U);
    EXPECT_EQ(e.rle.data, core_format::rle7::Rle7Layer::encode(cxdlp_test::from_mask({0, 3, 3, 0, 200, 1}, 3, 2)).data);
    // 0.1 × 0.1 × 3 = 0.03 is stored in thousandths, as 30.
    EXPECT_EQ(layer_area({0.1F, 0.1F}, 3), 30U);
    // Too large for 32 bits, so the area stops at the highest value. NaN and negative sizes give
    // 0. Converting such floats to an integer directly would be undefined behaviour in C++.
    EXPECT_EQ(layer_area({1.0F, 1.0F}, 10'000'000'000ULL), 4294967295U);
    EXPECT_EQ(layer_area({std::nanf(""), 1.0F}, 3), 0U);
    EXPECT_EQ(layer_area({-0.1F, 0.1F}, 3), 0U);
}

}  // namespace
