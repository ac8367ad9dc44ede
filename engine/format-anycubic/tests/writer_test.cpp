/*
 * Tests the writer from choosing a flavour to the finished file. The order of calls is fixed:
 * begin checks the job and writes all tables with empty rows, encode and push add the layers one
 * by one, and finish fills in the rows and the volume and uses up the sink. The reference files
 * are built field by field from offsets calculated by hand. The remaining tests cover refused
 * jobs, wrong layer counts, failing streams, the 4 GiB limit and the log message.
 */
#include "format_anycubic/writer.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>

#include "core_base/log.hpp"
#include "fixtures.hpp"
#include "null_stream.hpp"

namespace {

using anycubic_testing::ByteVec;
using anycubic_testing::Golden;
using core_format::error::FormatError;
using core_format::testing::FailingWriter;
using core_format::testing::NullStream;
using core_format::testing::owned_output;
using core_raster::runs::LayerRuns;
using GreyRun = core_raster::runs::Run;
using format_anycubic::writer::AnycubicFlavour;
using format_anycubic::writer::AnycubicWriter;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::PhotonRevision;

TEST(AnycubicFlavour, EveryExtensionItsIndexAndRevision) {
    struct Case {
        std::string_view extension;
        std::uint8_t index;
        PhotonRevision revision;
        std::uint32_t code;
    };
    // The index is the position in all_flavours. The revision and the machine code are separate
    // columns because a file may be written in a revision other than the implied one, while the
    // code stays with the flavour.
    const std::vector<Case> cases = {
        {"pwmx", 0, PhotonRevision::V516, 516},  {"pwmo", 1, PhotonRevision::V516, 516},
        {"pwms", 2, PhotonRevision::V516, 516},  {"pmsq", 3, PhotonRevision::V516, 516},
        {"pw0", 4, PhotonRevision::V1, 1},       {"pwx", 5, PhotonRevision::V1, 1},
        {"dlp", 6, PhotonRevision::V516, 516},   {"dl2p", 7, PhotonRevision::V517, 517},
        {"pwma", 8, PhotonRevision::V516, 516},  {"pwmb", 9, PhotonRevision::V517, 517},
        {"px6s", 10, PhotonRevision::V517, 517}, {"pmx2", 11, PhotonRevision::V517, 517},
        {"pm3n", 12, PhotonRevision::V517, 517}, {"pm3", 13, PhotonRevision::V516, 516},
        {"pm3m", 14, PhotonRevision::V516, 516}, {"pm3r", 15, PhotonRevision::V517, 517},
        {"pm5", 16, PhotonRevision::V517, 517},
    };
    ASSERT_EQ(cases.size(), 17U);
    for (const auto& c : cases) {
        const auto flavour = AnycubicFlavour::of_extension(c.extension);
        ASSERT_TRUE(flavour.has_value()) << c.extension;
        EXPECT_EQ(flavour->index(), c.index) << c.extension;
        EXPECT_EQ(flavour->word(), c.extension);
        EXPECT_EQ(flavour->implied_revision(), c.revision) << c.extension;
        EXPECT_EQ(flavour->machine_version_code(), c.code) << c.extension;
        EXPECT_EQ(format_anycubic::writer::all_flavours()[c.index], *flavour);
    }
    // Letter case is ignored, but otherwise the whole word must match: a dot, a blank, a missing
    // letter or an extra one makes it unknown.
    EXPECT_EQ(AnycubicFlavour::of_extension("PwMx")->index(), 0);
    EXPECT_EQ(AnycubicFlavour::of_extension("PWMX")->index(), 0);
    EXPECT_EQ(AnycubicFlavour::of_extension("PM3M")->index(), 14);
    for (std::string_view other : {"ctb", "pwmx.", ".pwmx", "", "pw", "pm", "pwmx ", "pm3mm", "goo"}) {
        EXPECT_FALSE(AnycubicFlavour::of_extension(other).has_value()) << other;
    }
}

// pm3r implies revision 517, so asking for 516 here shows that the chosen revision wins over the
// implied one.
TEST(AnycubicWriter, TakesThePrintersOutputFormat) {
    const auto writer = AnycubicWriter::for_output(
        printer_profiles::printer::OutputFormat::anycubic(AnycubicExtension::Pm3r, PhotonRevision::V516));
    EXPECT_EQ(writer.revision, PhotonRevision::V516);
    EXPECT_EQ(writer.flavour.extension, AnycubicExtension::Pm3r);
}

struct GoldenCase {
    PhotonRevision revision;
    AnycubicExtension flavour;
    // Every offset worked out by hand from the table lengths.
    std::uint32_t header, preview, palette, layer_table, extra, machine, software, model, data;
    std::uint32_t machine_code;
};

// Between them the cases cover each revision once. The second and third differ in machine code as
// well, which shows that it follows the flavour and not the file version.
const std::vector<GoldenCase> GOLDEN_CASES = {
    {PhotonRevision::V1, AnycubicExtension::Pwx, 48, 144, 0, 75436, 0, 0, 0, 0, 75520, 0},
    // A pw0 written as revision 1: file version 516, MACHINE version code 1.
    {PhotonRevision::V516, AnycubicExtension::Pw0, 52, 152, 75444, 75472, 75556, 75628, 0, 0, 75784, 1},
    {PhotonRevision::V517, AnycubicExtension::Pm5, 56, 164, 75456, 75484, 75568, 75640, 75796, 75960, 76008, 517},
};

// The whole file of the small job, field by field; without layer rows, data and
// volume when not finished. With `preview`, the picture is one colour, (255, 128, 8),
// which is 0xFC01 in RGB565.
ByteVec golden_file(const GoldenCase& c, std::uint32_t print_time, bool finished, bool preview) {
    // These are cumulative: r516 is also true for revision 517, which has all tables of 516 and
    // adds two of its own.
    const bool r516 = c.revision != PhotonRevision::V1;
    const bool r517 = c.revision == PhotonRevision::V517;
    Golden g;
    // The second number is 4, 8 or 9. It equals the number of addresses that follow in the two
    // later revisions, but the first writes 4 before seven entries.
    g.text("ANYCUBIC", 12).u32(r517 ? 517 : r516 ? 516 : 1).u32(r517 ? 9 : r516 ? 8 : 4);
    g.u32(c.header).u32(c.software).u32(c.preview).u32(c.palette).u32(c.layer_table).u32(c.extra);
    if (r516) g.u32(c.machine);
    g.u32(c.data);
    if (r517) g.u32(c.model);
    // The size checks tie the running position to the address written above. If a table has the
    // wrong length, the first failing check names the place, and not a byte far behind it.
    EXPECT_EQ(g.size(), c.header);
    const auto header = anycubic_testing::golden_header(c.revision, print_time, finished);
    g.bytes.insert(g.bytes.end(), header.begin(), header.end());

    EXPECT_EQ(g.size(), c.preview);
    // The stated length covers the whole table: 28 bytes of head and sizes plus 224 × 168 × 2 =
    // 75264 bytes of picture make 75292.
    g.text("PREVIEW", 12).u32(75292).u32(224).text("x", 4).u32(168);
    // Without a preview the table is still written, filled with black, so the offsets do not
    // depend on whether the job has a picture.
    for (int i = 0; i < 224 * 168; ++i) g.u16(preview ? 0xFC01 : 0);
    if (r516) {
        EXPECT_EQ(g.size(), c.palette);
        g.u32(0).u32(16);
        for (int i = 0; i < 16; ++i) g.u8(0xFF);
        g.u32(0);
    }

    EXPECT_EQ(g.size(), c.layer_table);
    // Here the length leaves out the 16-byte head: 4 bytes of count and two rows of 32 make 68.
    g.text("LAYERDEF", 12).u32(68).u32(2);
    if (finished) {
        // Offset, length, lift distance, lift speed, exposure, height, lit pixels, 0.
        g.u32(c.data).u32(4).f32(7.0F).f32(1.0F).f32(20.0F).f32(0.05F).u32(5).u32(0);
        // Layer 1 begins right behind the 4 bytes of layer 0. All 8 pixels of the 4 × 2 panel have
        // code 8, so they count as lit although they are not white.
        g.u32(c.data + 4).u32(1).f32(5.0F).f32(2.0F).f32(2.0F).f32(0.05F).u32(8).u32(0);
    } else {
        // The rows are reserved at full size from the start, so finish can fill them in later
        // without moving the layer data.
        g.zeros(64);
    }
    if (r516) {
        EXPECT_EQ(g.size(), c.extra);
        g.text("EXTRA", 12).u32(24).u32(1).f32(7.0F).f32(1.0F).f32(4.0F).zeros(12);
        g.u32(1).f32(5.0F).f32(2.0F).f32(3.0F).zeros(12);
        EXPECT_EQ(g.size(), c.machine);
        // This length does include the head, unlike the one in LAYERDEF: the table is 156 bytes
        // from its name to its last field.
        g.text("MACHINE", 12).u32(156).text("Photon Test", 96).text("pw0Img", 16).u32(16).u32(r517 ? 7 : 1);
        g.f32(8.0F).f32(4.0F).f32(100.0F).u32(c.machine_code).u32(0x00634701);
    }
    if (r517) {
        EXPECT_EQ(g.size(), c.software);
        g.text("Quorvel", 32).u32(164).text("0.4.0", 32).text("linux", 64).zeros(32);
        EXPECT_EQ(g.size(), c.model);
        // The six floats are the lower and upper corners of a box of 8 by 4 around the origin,
        // from 0 up to 0.1, which is two layers of 0.05.
        g.text("MODEL", 12).u32(48).f32(-4.0F).f32(-2.0F).f32(0.0F).f32(4.0F).f32(2.0F).f32(0.1F).u32(0).u32(0);
    }
    EXPECT_EQ(g.size(), c.data);
    // Layer 0 is 3 dark and 5 white pixels in four bytes, and layer 1 is the single byte 0x88.
    if (finished) g.raw({0x00, 0x03, 0xF0, 0x05, 0x88});
    return g.bytes;
}

TEST(AnycubicWriter, GoldenFilesOfEveryRevision) {
    for (const auto& c : GOLDEN_CASES) {
        for (bool preview : {false, true}) {
            SCOPED_TRACE(testing::Message() << "revision " << static_cast<int>(c.revision) << " preview " << preview);
            auto job = anycubic_testing::small_job();
            if (preview) job.preview = core_thumbnail::image::Thumbnail::filled(224, 168, {255, 128, 8});
            const AnycubicWriter writer{.revision = c.revision, .flavour = AnycubicFlavour{c.flavour}};

            // Before finish: zero rows, a volume of 0 and no layer data.
            std::shared_ptr<ByteVec> bytes;
            // owned_output leaves the test a shared handle to the buffer, so the bytes can be
            // looked at while the sink owns the stream.
            auto sink = writer.begin(job, owned_output(bytes));
            ASSERT_TRUE(sink.has_value()) << sink.error().message();
            EXPECT_EQ(sink->layout().layer_data, c.data);
            // Shows that begin alone has written the complete head, as the file already reaches up
            // to the layer data.
            EXPECT_TRUE(*bytes == golden_file(c, job.print_time_s(), false, preview));

            const auto layers = anycubic_testing::small_layers();
            for (const auto& layer : layers) ASSERT_TRUE(sink->push(sink->encode(layer)).has_value());
            // finish is called on an rvalue because it ends the sink; nothing may be pushed
            // afterwards.
            ASSERT_TRUE(std::move(*sink).finish(500000.0F).has_value());
            const auto golden = golden_file(c, job.print_time_s(), true, preview);
            // The sizes must match before the loop, which indexes both buffers with one counter.
            ASSERT_EQ(bytes->size(), golden.size());
            for (std::size_t i = 0; i < golden.size(); ++i) {
                // Stopping at the first differing byte gives its offset, which can be looked up in
                // the table offsets of the case.
                ASSERT_EQ((*bytes)[i], golden[i]) << "first difference at byte " << i;
            }
        }
    }
}

TEST(AnycubicWriter, RevisionZeroLeavesOutTheLaterTables) {
    // pwmx implies revision 516, so the file is short because of the chosen revision and not
    // because of the flavour.
    const auto bytes = anycubic_testing::write_file({.revision = PhotonRevision::V1, .flavour = {AnycubicExtension::Pwmx}},
                                                    anycubic_testing::small_job(), anycubic_testing::small_layers(),
                                                    500000.0F);
    ASSERT_TRUE(bytes.has_value());
    // Seven entries: software, grey palette and EXTRA are 0; the data follows the rows.
    EXPECT_EQ(anycubic_testing::get_u32(*bytes, 16), 4U);
    EXPECT_EQ(anycubic_testing::get_u32(*bytes, 24), 0U);
    EXPECT_EQ(anycubic_testing::get_u32(*bytes, 32), 0U);
    EXPECT_EQ(anycubic_testing::get_u32(*bytes, 40), 0U);
    // The rows follow the 20 bytes of head and count, and nothing lies between them and the data:
    // 75436 + 20 + 64 = 75520.
    EXPECT_EQ(anycubic_testing::get_u32(*bytes, 44), 75436U + 20U + 64U);
    for (std::string_view name : {"EXTRA", "MACHINE", "MODEL", "Quorvel", "pw0Img"}) {
        // The whole file is searched, as a table could still be there even if its address were 0.
        EXPECT_EQ(std::search(bytes->begin(), bytes->end(), name.begin(), name.end()), bytes->end()) << name;
    }
    EXPECT_EQ(bytes->size(), 75520U + 5U);
}

TEST(AnycubicWriter, OnlyRevision517NamesTheProgram) {
    for (auto revision : {PhotonRevision::V1, PhotonRevision::V516, PhotonRevision::V517}) {
        const auto bytes = anycubic_testing::write_file({.revision = revision, .flavour = {AnycubicExtension::Pm3m}},
                                                        anycubic_testing::small_job(),
                                                        anycubic_testing::small_layers(), 1.0F);
        ASSERT_TRUE(bytes.has_value());
        const std::string_view name = "Quorvel";
        const bool named = std::search(bytes->begin(), bytes->end(), name.begin(), name.end()) != bytes->end();
        EXPECT_EQ(named, revision == PhotonRevision::V517) << static_cast<int>(revision);
    }
}

TEST(AnycubicWriter, LayerCountAndSize) {
    const AnycubicWriter writer{.revision = PhotonRevision::V516, .flavour = {}};
    const auto job = anycubic_testing::small_job();
    const auto layers = anycubic_testing::small_layers();

    // One layer too many.
    std::shared_ptr<ByteVec> bytes;
    auto sink = writer.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->push(sink->encode(layers[0])).has_value());
    ASSERT_TRUE(sink->push(sink->encode(layers[1])).has_value());
    // The surplus layer is refused when it is pushed, before finish, and the message counts it as
    // the third.
    auto extra = sink->push(sink->encode(layers[1]));
    ASSERT_FALSE(extra.has_value());
    EXPECT_EQ(extra.error().message(), "the header promised 2 layers but 3 were written");

    // One too few.
    sink = writer.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink->push(sink->encode(layers[0])).has_value());
    // Too few layers can only be noticed at the end, so this check belongs to finish.
    auto short_one = std::move(*sink).finish(0.0F);
    ASSERT_FALSE(short_one.has_value());
    EXPECT_EQ(short_one.error().message(), "the header promised 2 layers but 1 were written");

    // A layer of another panel size.
    sink = writer.begin(job, owned_output(bytes));
    // encode accepts any size, and push compares it with the panel. The runs fill 3 × 2 exactly,
    // so the size is the only thing wrong.
    auto wrong = sink->push(sink->encode(LayerRuns{{GreyRun{6, 255}}, 3, 2}));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "layer 0 is 3x2 but the printer panel is 4x2");
}

TEST(AnycubicWriter, RefusedJobsWriteNothing) {
    const AnycubicWriter writer{.revision = PhotonRevision::V517, .flavour = {AnycubicExtension::Pm5}};
    auto job = anycubic_testing::small_job();
    // One boundary encloses no layer: the number of layers is one less than the number of heights.
    job.heights_mm = {0.0F};
    std::shared_ptr<ByteVec> bytes;
    auto sink = writer.begin(job, owned_output(bytes));
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().message(), "job has no layers");
    // The checks must run before the first write, or a refused job would leave a broken file
    // behind.
    EXPECT_TRUE(bytes->empty());

    job = anycubic_testing::small_job();
    // The printer's display is 4 × 2, so only the job's own panel size is changed here.
    job.panel_px = {5, 2};
    sink = writer.begin(job, owned_output(bytes));
    ASSERT_FALSE(sink.has_value());
    EXPECT_TRUE(sink.error().is<FormatError::PanelMismatch>());
    EXPECT_TRUE(bytes->empty());

    // Values outside the two enumerations.
    job = anycubic_testing::small_job();
    sink = AnycubicWriter{.revision = static_cast<PhotonRevision>(3), .flavour = {}}.begin(job, owned_output(bytes));
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().message(), "pwmx version 3 is not supported");
    EXPECT_TRUE(bytes->empty());
    // 17 is one past the index of the last flavour, pm5.
    sink = AnycubicWriter{.revision = PhotonRevision::V1, .flavour = {static_cast<AnycubicExtension>(17)}}.begin(
        job, owned_output(bytes));
    ASSERT_FALSE(sink.has_value());
    EXPECT_TRUE(bytes->empty());
}

// Every write, seek and flush of a whole file fails once, in turn: each failure
// comes back as `Io` at once, and when nothing fails the bytes are the reference.
TEST(AnycubicWriter, EveryStreamFailureIsIo) {
    const auto job = anycubic_testing::small_job();
    const auto layers = anycubic_testing::small_layers();
    for (auto revision : {PhotonRevision::V1, PhotonRevision::V516, PhotonRevision::V517}) {
        const AnycubicWriter writer{.revision = revision, .flavour = {AnycubicExtension::Pwma}};
        // Written once through a stream that does not fail, to compare with the first run that
        // gets through.
        const auto reference = anycubic_testing::write_file(writer, job, layers, 500000.0F);
        ASSERT_TRUE(reference.has_value());
        for (int which = 0; which < 3; ++which) {
            std::uint64_t k = 1;
            for (;; ++k) {
                // This also bounds the writes for a whole file. A picture of 37632 pixels written
                // one by one would go past 2000, so it has to go out in larger blocks.
                ASSERT_LT(k, 2000U) << "the write never succeeded";
                FailingWriter::Plan plan{};
                (which == 0 ? plan.fail_write : which == 1 ? plan.fail_seek : plan.fail_flush) = k;
                auto out = std::make_unique<FailingWriter>(plan);
                // The buffer handle must be taken now, because the stream itself moves into begin
                // on the next lines.
                const auto buffer = out->buffer();
                std::optional<FormatError> failure;
                auto sink = writer.begin(job, std::move(out));
                // The failing step may fall in begin, in a push or in finish, and the first error
                // ends the attempt.
                if (!sink) {
                    failure = sink.error();
                } else {
                    for (const auto& layer : layers) {
                        if (auto r = sink->push(sink->encode(layer)); !r) {
                            failure = r.error();
                            break;
                        }
                    }
                    if (!failure) {
                        if (auto r = std::move(*sink).finish(500000.0F); !r) failure = r.error();
                    }
                }
                if (!failure) {
                    // Reached when k is past the last operation, so the plan had no effect and the
                    // output must be the same as the reference.
                    EXPECT_EQ(*buffer, *reference);
                    break;
                }
                ASSERT_TRUE(failure->is<FormatError::Io>()) << which << " at " << k << ": " << failure->debug();
                EXPECT_EQ(failure->message(), "cannot write output");
                // The message is the same for each failure, so the underlying error has to stay
                // attached as the source.
                EXPECT_NE(failure->source(), nullptr);
            }
            // Writes: the head field by field, each layer, the rows, the header again.
            // Seeks: one position per layer and two in finish. Flushes: one.
            const std::uint64_t least = which == 0 ? 60 : which == 1 ? 4 : 1;
            // Here k is one more than the number of operations. Two layers and two seeks in finish
            // make 4, so k must reach 5. The check keeps the test from passing without having
            // failed anything.
            EXPECT_GT(k, least) << which;
        }
    }
}

// Layer offsets are 32 bits wide: a layer that starts at or ends past 4 GiB is
// refused. The output here already holds nearly 4 GiB (a stream that keeps no bytes,
// positioned far in).
TEST(AnycubicWriter, LayersPastFourGibibytesAreRefused) {
    const AnycubicWriter writer{.revision = PhotonRevision::V1, .flavour = {AnycubicExtension::Pwx}};
    const auto job = anycubic_testing::small_job();
    const auto layers = anycubic_testing::small_layers();
    constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;
    constexpr std::uint64_t HEAD = 75520;  // bytes before the first layer

    // Layer 0 (4 bytes) ends exactly at 4 GiB; layer 1 would start there.
    auto out = std::make_unique<NullStream>();
    // The head then ends 4 bytes below the limit. Offsets count from the start of the stream and
    // not from where writing began, which is what lets this test reach 4 GiB without storing it.
    ASSERT_TRUE(out->seek(static_cast<std::int64_t>(FOUR_GIB - HEAD - 4), core_base::stream::Whence::Start));
    auto sink = writer.begin(job, std::move(out));
    ASSERT_TRUE(sink.has_value());
    // An end exactly at 2^32 is allowed, because only the start of a layer is stored as an offset.
    // The next layer would need 2^32 itself, which does not fit in 32 bits.
    ASSERT_TRUE(sink->push(sink->encode(layers[0])).has_value());
    auto past = sink->push(sink->encode(layers[1]));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().message(),
              "the file could not be encoded: it would pass the 4 GiB that its 32-bit offsets can address");

    // One byte further: layer 0 itself would end past 4 GiB.
    out = std::make_unique<NullStream>();
    // Layer 0 now starts at 2^32 - 3 and would end at 2^32 + 1. Its offset still fits, so it is
    // the end that gets it refused.
    ASSERT_TRUE(out->seek(static_cast<std::int64_t>(FOUR_GIB - HEAD - 3), core_base::stream::Whence::Start));
    sink = writer.begin(job, std::move(out));
    ASSERT_TRUE(sink.has_value());
    EXPECT_FALSE(sink->push(sink->encode(layers[0])).has_value());
}

TEST(AnycubicWriter, LogsOneDebugEventForTheHead) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    // The sink is shared by the whole process, so it has to be put back below or later tests would
    // log into this capture.
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    std::shared_ptr<ByteVec> bytes;
    auto sink = AnycubicWriter{.revision = PhotonRevision::V1, .flavour = {}}.begin(anycubic_testing::small_job(),
                                                                                  owned_output(bytes));
    // Taken before the standard sink returns, so it holds just what begin logged. No layer is
    // pushed, and a single record is expected.
    const auto records = capture->records();

    // Back to the programs' own sink before any assertion can end the test.
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_TRUE(sink.has_value());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, "format_anycubic::writer");
    EXPECT_EQ(records[0].level, core_base::log::Level::debug);
    // The table value is the LAYERDEF offset of the first revision, the same 75436 as in the
    // golden case.
    EXPECT_EQ(records[0].message, "anycubic header written layers=2 table=75436");
}

}  // namespace
