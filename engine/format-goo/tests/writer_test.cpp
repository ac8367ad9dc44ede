/*
 * Runs whole print jobs through `GooWriter` and its sink on in-memory streams and checks the
 * resulting bytes, layer counts, log record and errors. `three_layer_job` and `three_layers` form
 * one fixture, and `golden_file` builds the file expected for exactly that pair, so a change to
 * the job, the runs or `WIDTH` also means new record bytes there. Control follows the sink's
 * order: `begin` writes the header, `push` takes one encoded layer at a time, and `finish`
 * consumes the sink and supplies the volume. Literal offsets assume a header of 195477 bytes, with
 * the first layer record right behind it.
 */
#include "format_goo/writer.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_sinks.h>

#include "core_base/log.hpp"
#include "goo_testing.hpp"

namespace {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_format::testing::FailingWriter;
using core_format::testing::MemoryStream;
using core_raster::runs::LayerRuns;
using PixelRun = core_raster::runs::Run;
using Runs = std::vector<PixelRun>;
using format_goo::writer::GooSink;
using format_goo::writer::GooWriter;
using goo_testing::Be;
using goo_testing::Bytes;
using printer_profiles::material::WaitMode;

// The first layer's runs must add up to this width: 10 + 1 + 20 + 5000 = 5031.
constexpr std::uint32_t WIDTH = 5031;

// Three layers over a 5031 × 1 panel, the middle one empty of runs; the tops lie at
// 0.0496, 0.1 and 0.1504 mm.
PrintJob three_layer_job(WaitMode mode) {
    PrintJob job = goo_testing::base_job(WIDTH, 1, 3);
    // Three layers need four boundaries, the first being the plate at 0. The steps are 0.0496,
    // 0.0504 and 0.0504 mm, so they are uneven, and the outer tops are not whole hundredths, which
    // makes rounding visible in the records.
    job.heights_mm = {0.0F, 0.0496F, 0.1F, 0.1504F};
    job.printer.firmware.variable_layer_height = true;
    // Only the first layer is a bottom layer, so one file covers both branches of `golden_record`.
    job.material.bottom_layers = 1;
    job.material.waits.mode = mode;
    return job;
}

std::vector<LayerRuns> three_layers() {
    // The middle layer has no runs at all, while the last covers the panel with a single run of
    // value 0. They must stay distinct: the first case gives no data bytes, the second gives
    // three.
    return {
        LayerRuns{{{10, 0}, {1, 100}, {20, 103}, {5000, 255}}, WIDTH, 1},
        LayerRuns{{}, WIDTH, 1},
        LayerRuns{{{WIDTH, 0}}, WIDTH, 1},
    };
}

std::expected<void, FormatError> write_file(const PrintJob& job, const std::vector<LayerRuns>& layers,
                                            std::unique_ptr<core_format::ser::WriteSeek> out, float volume) {
    // The sink takes ownership of the stream, so callers that inspect the output must get hold of
    // its buffer before this call.
    auto sink = GooWriter{}.begin(job, std::move(out));
    if (!sink) return std::unexpected(sink.error());
    for (const auto& layer : layers) {
        // The first failed push ends the write without calling `finish`, so the caller sees that
        // error and not a later one about missing layers.
        if (auto r = sink->push(sink->encode(layer)); !r) return r;
    }
    return std::move(*sink).finish(volume);
}

// One layer record laid out from the format's table.
void golden_record(Be& out, const PrintJob& job, bool bottom, float z, float exposure, const Bytes& data,
                   std::uint8_t checksum) {
    const auto& m = job.material;
    const auto w = goo_testing::golden_waits(job);
    // The buffer already holds the header and earlier records, so the two size checks below
    // measure from here.
    const std::size_t start = out.size();
    out.u16(0);
    out.f32(z);
    out.f32(z);
    out.f32(exposure);
    out.f32(w.light_off);
    out.f32(w.before);
    out.f32(w.after_lift);
    out.f32(w.after_retract);
    out.f32(bottom ? m.bottom_lift_distance_mm : m.lift_distance_mm);
    out.f32(bottom ? m.bottom_lift_speed_mm_min : m.lift_speed_mm_min);
    out.zeros(8);
    // On a bottom layer the lift distance is used here as well; only the speed on the next line
    // has a bottom value of its own.
    out.f32(bottom ? m.bottom_lift_distance_mm : m.retract_distance_mm);
    out.f32(bottom ? m.bottom_retract_speed_mm_min : m.retract_speed_mm_min);
    out.zeros(8);
    out.u16(bottom ? m.bottom_light_pwm : m.light_pwm);
    out.raw({0x0D, 0x0A});
    EXPECT_EQ(out.size() - start, 66U);  // the layer definition
    // The size field counts the 0x55 byte and the checksum along with the data, but not the
    // closing 0x0D 0x0A. Eight data bytes therefore give 10, and an empty layer gives 2.
    out.u32(static_cast<std::uint32_t>(data.size() + 2));
    out.u8(0x55);
    out.raw(data);
    out.u8(checksum);
    out.raw({0x0D, 0x0A});
    // Behind the 66-byte definition come 4 size bytes, the 0x55 byte, the data, the checksum and 2
    // closing bytes, which makes 74 plus the data length.
    EXPECT_EQ(out.size() - start, 74U + data.size());
}

// Takes the job by value because the volume is set on it before the header is built; the finished
// file must carry the final volume, not the one the job came with.
Bytes golden_file(PrintJob job, float volume) {
    job.volume_mm3 = volume;
    Be f;
    f.raw(goo_testing::golden_header(job));
    // The checksum is the complement of the low byte of the data's sum: these bytes add up to
    // 0x277, and the complement of 0x77 is 0x88. With no data the sum is 0 and the checksum 0xFF.
    // The tops appear here as 0.05, 0.1 and 0.15, the job's values rounded to hundredths.
    golden_record(f, job, true, 0.05F, 30.0F, {0x0A, 0x41, 0x64, 0x93, 0x14, 0xE8, 0x01, 0x38}, 0x88);
    golden_record(f, job, false, 0.1F, 2.5F, {}, 0xFF);
    golden_record(f, job, false, 0.15F, 2.5F, {0x27, 0x01, 0x3A}, 0x9D);
    f.raw({0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x44, 0x4C, 0x50, 0x00});
    return f.b;
}

TEST(GooWriter, WritesTheWholeFileByTheLayout) {
    // The four wait fields of a record come from `golden_waits`, which takes the job and so its
    // wait mode; both modes are compared over the whole file.
    for (const WaitMode mode : {WaitMode::LightOff, WaitMode::Rest}) {
        SCOPED_TRACE(mode == WaitMode::Rest ? "rest" : "light-off");
        const PrintJob job = three_layer_job(mode);
        auto stream = std::make_unique<MemoryStream>();
        // The stream is moved into the sink below, so its buffer is fetched first.
        const auto bytes = stream->buffer();

        auto sink = GooWriter{}.begin(job, std::move(stream));
        ASSERT_TRUE(sink.has_value()) << sink.error().message();
        // The header alone, with a volume of 0.
        EXPECT_EQ(*bytes, goo_testing::golden_header(job));

        const auto layers = three_layers();
        for (const auto& layer : layers) ASSERT_TRUE(sink->push(sink->encode(layer)).has_value());
        EXPECT_EQ(sink->pushed(), 3U);
        ASSERT_TRUE(std::move(*sink).finish(1234.5F).has_value());

        const Bytes expected = golden_file(job, 1234.5F);
        ASSERT_EQ(bytes->size(), expected.size());
        // An index equal to the length means no difference was found. Comparing this way reports
        // the offset of the first wrong byte instead of printing some 195 KB.
        EXPECT_EQ(goo_testing::first_difference(*bytes, expected), expected.size());
        // Both fields depend on the volume, which is known only at `finish`, so they show that the
        // header was written a second time. The second value is 0.00125 times the first: 1234.5 ×
        // 0.00125 = 1.543125.
        EXPECT_FLOAT_EQ(goo_testing::bef32(*bytes, 195450), 1234.5F);
        EXPECT_FLOAT_EQ(goo_testing::bef32(*bytes, 195454), 1.543125F);
    }
}

TEST(GooWriter, LayerRecordsFollowEachOther) {
    const PrintJob job = three_layer_job(WaitMode::LightOff);
    std::shared_ptr<Bytes> bytes;
    ASSERT_TRUE(write_file(job, three_layers(), core_format::testing::owned_output(bytes), 0.0F).has_value());
    // P = 195477; the empty layer's record has D = 0 and size field 2.
    EXPECT_EQ(goo_testing::be32(*bytes, 195477 + 66), 10U);
    // Skips the first record, 74 bytes plus 8 of data, which puts the second record at 195559.
    const std::size_t second = 195477 + 74 + 8;
    EXPECT_EQ(goo_testing::be32(*bytes, second + 66), 2U);
    EXPECT_EQ((*bytes)[second + 70], 0x55);
    EXPECT_EQ(Bytes(bytes->begin() + second + 71, bytes->begin() + second + 74), (Bytes{0xFF, 0x0D, 0x0A}));
    const std::size_t third = second + 74;
    EXPECT_EQ(goo_testing::be32(*bytes, third + 66), 5U);
    // The last record has 3 data bytes and 11 closing bytes follow it, so the file ends at 195633
    // + 88 = 195721.
    EXPECT_EQ(bytes->size(), third + 74 + 3 + 11);
}

TEST(GooWriter, LogsTheHeader) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    std::shared_ptr<Bytes> bytes;
    auto sink = GooWriter{}.begin(three_layer_job(WaitMode::LightOff), core_format::testing::owned_output(bytes));
    // The records are copied out and the standard sink is put back before any assertion. A failed
    // `ASSERT` leaves the test at once, and the capture sink would then stay installed for the
    // tests that run after it.
    const auto records = capture->records();
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_TRUE(sink.has_value());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, "format_goo::writer");
    EXPECT_EQ(records[0].level, core_base::log::Level::debug);
    EXPECT_EQ(records[0].message, "goo header written layers=3 bytes=195477");
}

TEST(GooWriter, RefusesBeforeWritingAnything) {
    struct Case {
        const char* name;
        PrintJob job;
        std::string message;
    };
    PrintJob empty = goo_testing::base_job(8, 8, 1);
    // A single boundary encloses no layer, so this job has a layer count of 0.
    empty.heights_mm = {0.0F};
    PrintJob wide = goo_testing::base_job(65536, 1, 1);
    PrintJob tall = goo_testing::base_job(1, 65536, 1);
    PrintJob mismatch = goo_testing::base_job(8, 8, 1);
    // Validation comes before the panel check.
    mismatch.panel_px = {65536, 8};
    // This job breaks two rules, a width past 65535 and a display that differs from the masks; the
    // expected message shows which check runs first.
    mismatch.printer.display.width_px = 9;
    const std::vector<Case> cases = {
        {"no layers", empty, "job has no layers"},
        {"wide panel", wide, "the header could not be encoded: a 65536x1 panel is past the 65535 the panel fields hold"},
        {"tall panel", tall, "the header could not be encoded: a 1x65536 panel is past the 65535 the panel fields hold"},
        {"panel mismatch first", mismatch, "the printer panel is 9x8 but the masks are 65536x8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Bytes> bytes;
        auto sink = GooWriter{}.begin(c.job, core_format::testing::owned_output(bytes));
        ASSERT_FALSE(sink.has_value());
        EXPECT_EQ(sink.error().message(), c.message);
        EXPECT_TRUE(bytes->empty());
    }

    // The widest panel the u16 fields hold is written as 0xFFFF.
    std::shared_ptr<Bytes> bytes;
    ASSERT_TRUE(GooWriter{}.begin(goo_testing::base_job(65535, 1, 1), core_format::testing::owned_output(bytes)));
    // Width and height are adjacent 16-bit fields, so one 32-bit read covers both: 0xFFFF for
    // 65535 and 0x0001 for 1.
    EXPECT_EQ(goo_testing::be32(*bytes, 195314), 0xFFFF0001U);
}

TEST(GooWriter, CountsAndSizesLayers) {
    const PrintJob job = three_layer_job(WaitMode::LightOff);
    const auto layers = three_layers();
    std::shared_ptr<Bytes> bytes;

    auto sink = GooWriter{}.begin(job, core_format::testing::owned_output(bytes)).value();
    // A refused layer must neither write nor count: the file stays at the header's length, and the
    // three good layers pushed next are still accepted.
    auto r = sink.push(sink.encode(LayerRuns{{{WIDTH, 0}}, WIDTH - 1, 1}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "layer 0 is 5030x1 but the printer panel is 5031x1");
    EXPECT_EQ(bytes->size(), 195477U);
    for (const auto& layer : layers) ASSERT_TRUE(sink.push(sink.encode(layer)).has_value());
    const std::size_t complete = bytes->size();
    r = sink.push(sink.encode(layers[0]));
    ASSERT_FALSE(r.has_value());
    // The message counts the refused layer too, hence 4 although three records were written.
    EXPECT_EQ(r.error().message(), "the header promised 3 layers but 4 were written");
    EXPECT_EQ(bytes->size(), complete);

    auto short_sink = GooWriter{}.begin(job, core_format::testing::owned_output(bytes)).value();
    ASSERT_TRUE(short_sink.push(short_sink.encode(layers[0])).has_value());
    ASSERT_TRUE(short_sink.push(short_sink.encode(layers[1])).has_value());
    const std::size_t before = bytes->size();
    auto f = std::move(short_sink).finish(10.0F);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().message(), "the header promised 3 layers but 2 were written");
    // The count is checked before anything else in `finish`, so a short file gets neither closing
    // bytes nor an updated header.
    EXPECT_EQ(bytes->size(), before);
}

TEST(GooWriter, SizeFieldStaysWithin32Bits) {
    EXPECT_EQ(format_goo::writer::size_field(0).value(), 2U);
    // The field holds the data length plus 2, so 0xFFFFFFFD is the largest length that fits; one
    // more would need 0x100000000.
    EXPECT_EQ(format_goo::writer::size_field(0xFFFFFFFDULL).value(), 0xFFFFFFFFU);
    auto r = format_goo::writer::size_field(0xFFFFFFFEULL);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), core_format::error::past_32bit_offsets().message());
}

// Every write, seek and flush of a whole file is made to fail in turn: each failure
// comes back as `Io`, and once every call succeeds the bytes are those of a plain
// write.
TEST(GooWriter, ReportsEveryStreamFailure) {
    const PrintJob job = three_layer_job(WaitMode::Rest);
    const auto layers = three_layers();
    std::shared_ptr<Bytes> reference;
    ASSERT_TRUE(write_file(job, layers, core_format::testing::owned_output(reference), 77.0F).has_value());

    enum class Which { Write, Seek, Flush };
    for (const Which which : {Which::Write, Which::Seek, Which::Flush}) {
        std::uint64_t failures = 0;
        bool done = false;
        // The k-th call of the chosen kind fails. Once k exceeds the number of such calls the
        // write succeeds, so `failures` ends as that number: with 11 writes, k = 12 is the first
        // success. The bound of 100 only keeps a writer that never succeeds from looping forever.
        for (std::uint64_t k = 1; k < 100 && !done; ++k) {
            FailingWriter::Plan plan;
            if (which == Which::Write) plan.fail_write = k;
            if (which == Which::Seek) plan.fail_seek = k;
            if (which == Which::Flush) plan.fail_flush = k;
            auto out = std::make_unique<FailingWriter>(plan);
            const auto bytes = out->buffer();
            auto r = write_file(job, layers, std::move(out), 77.0F);
            if (r) {
                EXPECT_EQ(*bytes, *reference);
                done = true;
                break;
            }
            ++failures;
            ASSERT_NE(r.error().get<FormatError::Io>(), nullptr) << r.error().debug();
            EXPECT_EQ(r.error().message(), "cannot write output");
            EXPECT_NE(r.error().source(), nullptr);
        }
        EXPECT_TRUE(done);
        // Writes: header, 3 + 2 + 3 record pieces, closing bytes, header again.
        const std::uint64_t expected_failures = which == Which::Write ? 11 : which == Which::Seek ? 2 : 1;
        EXPECT_EQ(failures, expected_failures);
    }
}

}  // namespace
