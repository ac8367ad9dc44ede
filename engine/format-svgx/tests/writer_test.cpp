/*
 * Checks a print file writer by driving it against memory, failing and discarding streams, then
 * inspecting the bytes, errors and log records. A write goes through begin, which puts out the
 * binary header, two BMP previews and the head of the SVG document, then encode and push for each
 * layer, then finish, which is called on the moved sink, closes the document and fills in the
 * volume. Most tests look at one stage of that path; the last ones hand the result to xmllint and
 * to the reader. The logging test replaces the installed logger for a while, so it has to put a
 * standard one back before it can return.
 */
#include "format_svgx/writer.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/testing.hpp"
#include "format_svgx/document.hpp"
#include "format_svgx/header.hpp"
#include "format_svgx/reader.hpp"
#include "null_stream.hpp"
#include "svgx_testing.hpp"

namespace {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;
using format_svgx::writer::SvgxWriter;
using svgx_testing::Bytes;
using svgx_testing::document_of;
using svgx_testing::job_for;
using svgx_testing::le16;
using svgx_testing::le32;
using svgx_testing::lit_pixels;

std::vector<LayerRuns> dark_layers(const PrintJob& job) {
    // Each layer is one run of value 0 as long as the whole panel, so a 4x4 job gets the single
    // run {16, 0}.
    return std::vector<LayerRuns>(
        job.layer_count(),
        LayerRuns{{{job.panel_px.width * job.panel_px.height, 0}}, job.panel_px.width, job.panel_px.height});
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after the last match, not after its end, so overlapping
    // matches count too: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(SvgxWriter, HeaderAndPreviewLayout) {
    // 24 pixels over 12 mm and 16 over 8 mm make pixels of 0.5 mm, which the coordinates checked
    // at the end rely on.
    auto job = job_for(24, 16, 12.0F, 8.0F, 2);
    // A red pixel beside a blue one.
    job.preview = core_thumbnail::image::Thumbnail{{{255, 0, 0}, {0, 0, 255}}, 2, 1};
    // The output's bytes are shared with the stream, so they can still be read after the sink that
    // owns the stream is gone.
    std::shared_ptr<Bytes> out;
    auto sink = SvgxWriter{}.begin(job, core_format::testing::owned_output(out));
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->push(sink->encode(lit_pixels(24, 16, {{0, 0}}))).has_value());
    ASSERT_TRUE(sink->push(sink->encode(lit_pixels(24, 16, {{23, 15}}))).has_value());
    // Taken before finish, which uses up the sink. What finish adds to the length is only the
    // closing tag, because the volume overwrites a field of the same width.
    const std::uint64_t counted = sink->bytes_written();
    ASSERT_TRUE(std::move(*sink).finish(0.0F).has_value());
    const Bytes& file = *out;

    EXPECT_EQ(std::string(file.begin(), file.begin() + 11), "DLP-II 1.1\n");
    // The 11 characters of the magic are padded with zeros to 16 bytes; three 32-bit little-endian
    // offsets follow, which ends the header at 28.
    for (std::size_t i = 11; i < 16; ++i) EXPECT_EQ(file[i], 0) << i;
    EXPECT_EQ(le32(file, 16), 28U);
    // Each offset is the end of the block before it: 28 + 49206 = 49234 for the second preview,
    // and 49234 + 144054 = 193288 for the SVG document.
    EXPECT_EQ(le32(file, 20), 49234U);
    EXPECT_EQ(le32(file, 24), 193288U);
    EXPECT_EQ(counted + std::string_view("</svg>\n").size(), file.size());

    struct Bmp {
        std::size_t at;
        std::uint32_t width, height, size;
    };
    // Sizes are 54 header bytes plus 3 bytes a pixel: 128 * 128 * 3 + 54 = 49206 and 200 * 240 * 3
    // + 54 = 144054. Rows of 384 and 600 bytes are already multiples of 4, so BMP's row padding
    // adds nothing.
    for (const Bmp& b : {Bmp{28, 128, 128, 49206}, Bmp{49234, 200, 240, 144054}}) {
        EXPECT_EQ(file[b.at], 'B');
        EXPECT_EQ(file[b.at + 1], 'M');
        EXPECT_EQ(le32(file, b.at + 2), b.size);
        EXPECT_EQ(le32(file, b.at + 6), 0U);
        EXPECT_EQ(le32(file, b.at + 10), 54U);
        EXPECT_EQ(le32(file, b.at + 14), 40U);
        EXPECT_EQ(le32(file, b.at + 18), b.width);
        // A positive height tells BMP readers that the bottom row comes first, the order the pixel
        // lookup below depends on.
        EXPECT_EQ(le32(file, b.at + 22), b.height);
        EXPECT_EQ(le16(file, b.at + 26), 1U);
        EXPECT_EQ(le16(file, b.at + 28), 24U);
        EXPECT_EQ(le32(file, b.at + 30), 0U);
        EXPECT_EQ(le32(file, b.at + 34), b.size - 54);
        EXPECT_EQ(le32(file, b.at + 38), 3780U);
        EXPECT_EQ(le32(file, b.at + 42), 3780U);
        EXPECT_EQ(le32(file, b.at + 46), 0U);
        EXPECT_EQ(le32(file, b.at + 50), 0U);
    }
    // Blue, green, red of the picture's pixel (x, y), stored bottom row first.
    const auto pixel = [&](const Bmp& b, std::uint32_t x, std::uint32_t y) {
        // For the small preview, (0, 32) is stored row 128 - 1 - 32 = 95, so its first byte is 28
        // + 54 + 95 * 128 * 3 = 36562.
        const std::size_t at = b.at + 54 + (std::size_t{b.height - 1 - y} * b.width + x) * 3;
        return std::vector<int>{file[at], file[at + 1], file[at + 2]};
    };
    // 2 × 1 fits 128 × 128 as 128 × 64 at a top margin of 32, and 200 × 240 as
    // 200 × 100 at a top margin of 70.
    const Bmp small{28, 128, 128, 0};
    EXPECT_EQ(pixel(small, 0, 32), (std::vector<int>{0, 0, 255}));
    // The scaled picture covers rows 32 to 32 + 64 - 1 = 95, so this is its last pixel, and rows
    // 31 and 96 next to it must be black margin.
    EXPECT_EQ(pixel(small, 127, 95), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(small, 0, 31), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pixel(small, 127, 96), (std::vector<int>{0, 0, 0}));
    const Bmp large{49234, 200, 240, 0};
    // Columns 99 and 100 lie on either side of the colour change, so a blend of the two source
    // pixels would show up here. The picture covers rows 70 to 169.
    EXPECT_EQ(pixel(large, 99, 70), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixel(large, 100, 169), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(large, 100, 69), (std::vector<int>{0, 0, 0}));

    const std::string doc = document_of(file);
    // A reverse search limited to position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", 0), 0U);
    // The origin is the panel's centre: pixel (23, 15) starts at 23 * 0.5 - 6 = 5.5 and 15 * 0.5 -
    // 4 = 3.5. One pixel has the area 0.5 * 0.5 = 0.25 and the perimeter 4 * 0.5 = 2.
    EXPECT_TRUE(
        doc.ends_with("</g>\n<g id=\"layer-1\" area=\"0.250\" perimeter=\"2.000\">\n"
                      "<path d=\"M 5.500 3.500 L 6.000 3.500 6.000 4.000 5.500 4.000 Z \" "
                      "style=\"fill:white\" fill-rule=\"evenodd\" />\n</g>\n</svg>\n"));
    // The file names no program.
    EXPECT_EQ(count_of(doc, "Quorvel"), 0U);
}

TEST(SvgxWriter, PreviewsAreBlackWithoutAPicture) {
    const auto job = job_for(4, 4, 2.0F, 2.0F, 1);
    const Bytes file = svgx_testing::write_file(job, dark_layers(job));
    // Stops the test on a short file, since the loops below index up to the document's start
    // without a check.
    ASSERT_GT(file.size(), 193288U);
    // Skips the 54 bytes of BMP header, which are not zero. ASSERT ends at the first wrong byte
    // instead of reporting thousands.
    for (std::size_t i = 28 + 54; i < 49234; ++i) ASSERT_EQ(file[i], 0) << i;
    for (std::size_t i = 49234 + 54; i < 193288; ++i) ASSERT_EQ(file[i], 0) << i;
}

TEST(SvgxWriter, OnePixelLayer) {
    const auto job = job_for(240, 136, 120.0F, 68.0F, 1);
    const std::string doc = document_of(svgx_testing::write_file(job, {lit_pixels(240, 136, {{3, 5}})}));
    // Pixel (3, 5) on a 120 x 68 mm panel starts at 3 * 0.5 - 60 = -58.5 and 5 * 0.5 - 34 = -31.5.
    // Both are negative, which covers the quadrant left of and above the centre.
    EXPECT_NE(doc.find("<g id=\"layer-0\" area=\"0.250\" perimeter=\"2.000\">\n"
                       "<path d=\"M -58.500 -31.500 L -58.000 -31.500 -58.000 -31.000 -58.500 -31.000 Z \" "
                       "style=\"fill:white\" fill-rule=\"evenodd\" />\n</g>\n</svg>\n"),
              std::string::npos);
}

TEST(SvgxWriter, FinishFillsInTheVolume) {
    auto job = job_for(4, 4, 2.0F, 2.0F, 1);
    // Differs from all three final volumes below, so a field that finish left alone would be
    // noticed.
    job.volume_mm3 = 99999.0F;  // the placeholder begin writes
    for (const auto& [volume, text] :
         {std::pair{1234.5F, "000000001.235"}, std::pair{0.0F, "000000000.000"}, std::pair{-3.0F, "000000000.000"}}) {
        const std::string doc = document_of(svgx_testing::write_file(job, dark_layers(job), volume));
        const auto at = format_svgx::document::volume_offset(doc);
        ASSERT_TRUE(at.has_value());
        // The number takes 13 characters, zero-padded; reading a 14th, the closing quote, shows
        // that the overwrite neither spilled over nor fell short.
        EXPECT_EQ(doc.substr(*at, 14), std::string(text) + "\"");
        // Only the field changed: the head is the job's own, with the final volume.
        PrintJob finished = job;
        finished.volume_mm3 = volume;
        EXPECT_EQ(doc.substr(0, doc.find("<g id=\"layer-0\"")), format_svgx::document::head(finished));
    }
}

TEST(SvgxWriter, BeginRefusesBeforeWriting) {
    struct Case {
        const char* name;
        PrintJob job;
        std::string message;
    };
    auto no_layers = job_for(4, 4, 2.0F, 2.0F, 1);
    // A single height leaves no layer: it has no second height to bound one.
    no_layers.heights_mm = {0.0F};
    auto no_width = job_for(4, 4, 2.0F, 2.0F, 1);
    no_width.printer.display.width_mm = 0.0F;
    auto nan_height = job_for(4, 4, 2.0F, 2.0F, 1);
    // NaN makes every ordered comparison false, so a plain "not above zero" test written as <= 0
    // would let it through; this case pins that down.
    nan_height.printer.display.height_mm = std::nanf("");
    auto mismatch = job_for(4, 4, 2.0F, 2.0F, 1);
    // Changes only the mask size; the printer's own panel stays 4x4, so the two disagree.
    mismatch.panel_px = {5, 4};
    const Case cases[] = {
        {"no layers", no_layers, "job has no layers"},
        {"no width", no_width, "the file is missing the panel size in millimetres"},
        {"NaN height", nan_height, "the file is missing the panel size in millimetres"},
        {"panel", mismatch, "the printer panel is 4x4 but the masks are 5x4"},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Bytes> out;
        const auto sink = SvgxWriter{}.begin(c.job, core_format::testing::owned_output(out));
        ASSERT_FALSE(sink.has_value()) << c.name;
        EXPECT_EQ(sink.error().message(), c.message) << c.name;
        // A refused job must leave the output untouched, so the checks have to come before the
        // first write.
        EXPECT_TRUE(out->empty()) << c.name;
    }
}

TEST(SvgxWriter, CountsLayers) {
    const auto job = job_for(4, 4, 2.0F, 2.0F, 2);
    const LayerRuns dark{{{16, 0}}, 4, 4};
    {
        std::shared_ptr<Bytes> out;
        auto sink = SvgxWriter{}.begin(job, core_format::testing::owned_output(out));
        ASSERT_TRUE(sink.has_value());
        // The size is judged by push, not encode: encode accepts the 5x4 layer and the error comes
        // from pushing it.
        const auto wrong = sink->push(sink->encode(LayerRuns{{{20, 0}}, 5, 4}));
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error().message(), "layer 0 is 5x4 but the printer panel is 4x4");
        ASSERT_TRUE(sink->push(sink->encode(dark)).has_value());
        // The refused layer took no place in the count, so the right one still went in as layer 0
        // and only one is pushed.
        EXPECT_EQ(sink->pushed(), 1U);
        const auto early = std::move(*sink).finish(0.0F);
        ASSERT_FALSE(early.has_value());
        EXPECT_EQ(early.error().message(), "the header promised 2 layers but 1 were written");
    }
    {
        std::shared_ptr<Bytes> out;
        auto sink = SvgxWriter{}.begin(job, core_format::testing::owned_output(out));
        ASSERT_TRUE(sink.has_value());
        ASSERT_TRUE(sink->push(sink->encode(dark)).has_value());
        ASSERT_TRUE(sink->push(sink->encode(dark)).has_value());
        // Remembered so that the refused third push can be shown to have written nothing, not even
        // part of a layer.
        const std::size_t size = out->size();
        const auto extra = sink->push(sink->encode(dark));
        ASSERT_FALSE(extra.has_value());
        // The message counts the refused layer as well: two were accepted and this would be the
        // third.
        EXPECT_EQ(extra.error().message(), "the header promised 2 layers but 3 were written");
        EXPECT_EQ(out->size(), size);
    }
}

// Runs a whole write of `job` into `out`; the first error, if any.
std::expected<void, FormatError> write_through(const PrintJob& job, std::unique_ptr<core_format::ser::WriteSeek> out,
                                               const std::vector<LayerRuns>& layers) {
    auto sink = SvgxWriter{}.begin(job, std::move(out));
    if (!sink) return std::unexpected(sink.error());
    for (const auto& layer : layers) {
        if (auto r = sink->push(sink->encode(layer)); !r) return r;
    }
    // The volume has to equal the one used for the reference file in the stream failure test,
    // which compares the two byte for byte.
    return std::move(*sink).finish(100.0F);
}

TEST(SvgxWriter, EveryStreamFailureIsIo) {
    const auto job = job_for(6, 5, 3.0F, 2.5F, 3);
    const std::vector<LayerRuns> layers = {lit_pixels(6, 5, {{1, 1}}), lit_pixels(6, 5, {}),
                                           lit_pixels(6, 5, {{0, 0}, {5, 4}})};
    const Bytes good = svgx_testing::write_file(job, layers, 100.0F);
    for (int kind = 0; kind < 3; ++kind) {
        bool finished = false;
        // Fails the k-th call of one kind, with k growing by one each run, until a run gets past
        // every such call and succeeds. The limit of 100 keeps the loop finite, and the check
        // after it reports a kind that never got that far.
        for (std::uint64_t k = 1; k < 100 && !finished; ++k) {
            core_format::testing::FailingWriter::Plan plan;
            (kind == 0 ? plan.fail_write : kind == 1 ? plan.fail_seek : plan.fail_flush) = k;
            auto stream = std::make_unique<core_format::testing::FailingWriter>(plan);
            // Fetched before the stream is moved into the writer, since the pointer to it is empty
            // afterwards.
            const auto bytes = stream->buffer();
            const auto r = write_through(job, std::move(stream), layers);
            if (r) {
                finished = true;
                EXPECT_EQ(*bytes, good) << "kind " << kind << " k " << k;
                continue;
            }
            EXPECT_TRUE(r.error().is<FormatError::Io>()) << "kind " << kind << " k " << k << ": " << r.error().debug();
            // The message is the same whichever call failed; the stream's own error must stay
            // reachable through source().
            EXPECT_EQ(r.error().message(), "cannot write output");
            ASSERT_NE(r.error().source(), nullptr);
        }
        EXPECT_TRUE(finished) << "kind " << kind;
    }
}

TEST(SvgxWriter, AFailedPushIsNotCounted) {
    const auto job = job_for(4, 4, 2.0F, 2.0F, 1);
    // begin writes four times: the zero header, two previews and the head.
    auto stream = std::make_unique<core_format::testing::FailingWriter>(
        core_format::testing::FailingWriter::Plan{.fail_write = 5});
    const auto bytes = stream->buffer();
    auto sink = SvgxWriter{}.begin(job, std::move(stream));
    ASSERT_TRUE(sink.has_value());
    // Encoded once and pushed twice: a failed push leaves the encoded layer usable, so the caller
    // can retry it.
    const auto layer = sink->encode(lit_pixels(4, 4, {{2, 2}}));
    ASSERT_FALSE(sink->push(layer).has_value());
    EXPECT_EQ(sink->pushed(), 0U);
    ASSERT_TRUE(sink->push(layer).has_value());
    ASSERT_TRUE(std::move(*sink).finish(0.0F).has_value());
    const std::string doc = document_of(*bytes);
    // The retry must reuse index 0 and leave no second copy behind, which one layer-0 group and no
    // layer-1 confirm.
    EXPECT_EQ(count_of(doc, "<g id=\"layer-0\""), 1U);
    EXPECT_EQ(count_of(doc, "layer-1"), 0U);
}

TEST(SvgxWriter, OffsetsPast4GiBFail) {
    const auto job = job_for(4, 4, 2.0F, 2.0F, 1);
    auto stream = std::make_unique<core_format::testing::NullStream>();
    // The second preview would start past the 32-bit offsets.
    ASSERT_TRUE(stream->seek(0xFFFF'FFFFLL - 30000, core_base::stream::Whence::Start).has_value());
    const auto sink = SvgxWriter{}.begin(job, std::move(stream));
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().message(), core_format::error::past_32bit_offsets().message());
}

TEST(SvgxWriter, LogsTheHeader) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    // The level must be debug, because the record looked for is a debug one and the usual default
    // of info would drop it.
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    std::shared_ptr<Bytes> out;
    const auto sink = SvgxWriter{}.begin(job_for(4, 4, 2.0F, 2.0F, 3), core_format::testing::owned_output(out));
    // Copied out before the logger is swapped again, so the checks below see only what begin
    // logged.
    const auto records = capture->records();
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    // Restored before the first ASSERT: a failing one returns from the test at once and would
    // leave the capture installed for the tests after it.
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_TRUE(sink.has_value());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, "format_svgx::writer");
    EXPECT_EQ(records[0].level, core_base::log::Level::debug);
    EXPECT_EQ(records[0].message, "svgx header written layers=3");
}

// xmllint, an independent XML parser, accepts the document even when the names carry
// markup, control characters, non-characters and broken UTF-8; the same document
// with one name written raw is refused, which shows that the check bites.
TEST(SvgxWriter, DocumentIsWellFormedXml) {
    auto job = job_for(12, 10, 6.0F, 5.0F, 2);
    job.printer.machine_name =
        "M&Q <\"x\"> 'y' \x01\x1B[2J\n\r\t\x7F\xC2\x85 \xEF\xBF\xBE\xEF\xBF\xBF \xFF\xC3 \xF0\x9F\x98\x80";
    // Holds text that already looks escaped. Its ampersand must be escaped again, or "&amp;" would
    // read back as a bare "&".
    job.material.name = "resin]]></g><g>&amp;\x08";
    const std::string doc = document_of(
        svgx_testing::write_file(job, {lit_pixels(12, 10, {{1, 1}, {2, 2}, {3, 1}}), lit_pixels(12, 10, {})}, 500.0F));
    core_base::testing::TempDir dir;
    const auto run_xmllint = [&](const std::string& text, const std::string& name) {
        const auto path = dir / name;
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before xmllint opens it.
        std::ofstream(path, std::ios::binary) << text;
        const std::string command =
            "xmllint --noout '" + path.string() + "' 2>'" + (dir / (name + ".err")).string() + "'";
        // The result is also non-zero when xmllint cannot be run, so only the zero expected for
        // the good document shows that the tool is there and gives the later refusal its meaning.
        return std::system(command.c_str());
    };
    EXPECT_EQ(run_xmllint(doc, "good.svg"), 0);

    std::string raw = doc;
    const std::string escaped = format_svgx::document::escaped(job.material.name);
    // Undoes the escaping of the first occurrence only. If the escaped name were not found,
    // replace would throw and fail the test instead of checking an unchanged document.
    raw.replace(raw.find(escaped), escaped.size(), job.material.name);
    EXPECT_NE(run_xmllint(raw, "raw.svg"), 0);

    // The names read back as written, but for the characters that were blanked.
    auto opened = format_svgx::reader::open(core_format::testing::owned_input(
        svgx_testing::write_file(job, {lit_pixels(12, 10, {}), lit_pixels(12, 10, {})})));
    ASSERT_TRUE(opened.has_value());
    // The control character at the end comes back as a space, while the markup and the literal
    // "&amp;" survive unchanged.
    EXPECT_EQ(opened->file().resin, "resin]]></g><g>&amp; ");
}

// Random small black-and-white jobs: every layer read back equals the one written,
// and the header facts are the job's.
TEST(SvgxRoundTrip, LayersReadBackEqual) {
    // The fixed seed repeats the same jobs on each run, so the round named in a failure can be
    // reproduced.
    std::mt19937 rng(12);
    const float pitches[] = {0.05F, 0.035F, 0.047F, 0.1F, 0.0625F, 0.5F};
    for (int round = 0; round < 150; ++round) {
        const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
            // Both ends are included, so pick(0, 5) reaches all six pitches.
            return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
        };
        const std::uint32_t w = pick(1, 40);
        const std::uint32_t h = pick(1, 40);
        const float px = pitches[pick(0, 5)];
        // Drawn apart from the horizontal pitch, so pixels are often not square.
        const float py = pitches[pick(0, 5)];
        // Rounds to whole micrometres, which can move the real pitch off the table's value: 3
        // pixels of 0.0625 mm make 0.1875 mm, stored as 0.188.
        const float width_mm = std::round(static_cast<float>(w) * px * 1000.0F) / 1000.0F;
        const float height_mm = std::round(static_cast<float>(h) * py * 1000.0F) / 1000.0F;
        const std::uint32_t n = pick(1, 4);
        auto job = job_for(w, h, width_mm, height_mm, n);
        job.printer.name = "P\"" + std::to_string(round) + "&<>";
        std::vector<LayerRuns> layers;
        for (std::uint32_t i = 0; i < n; ++i) layers.push_back(svgx_testing::random_hard_layer(rng, w, h));
        const float volume = static_cast<float>(pick(0, 100000)) / 7.0F;

        const Bytes file = svgx_testing::write_file(job, layers, volume);
        auto opened = format_svgx::reader::open(core_format::testing::owned_input(file));
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        const auto& f = opened->file();
        EXPECT_EQ(f.machine, job.printer.name);
        EXPECT_EQ(f.resin, job.material.name);
        EXPECT_EQ(f.width_px, w);
        EXPECT_EQ(f.height_px, h);
        // This value and the next three come from job_for, since the loop sets none of them.
        EXPECT_EQ(f.layer_height_mm, 0.05F);
        EXPECT_EQ(f.exposure_s, 2.5F);
        EXPECT_EQ(f.bottom_exposure_s, 30.0F);
        EXPECT_EQ(f.bottom_layers, 2U);
        ASSERT_TRUE(f.volume_mm3.has_value());
        // The file keeps steps of 1 cubic millimetre, so rounding moves the value by up to half of
        // one: 100000 / 7 = 14285.714 is written as 14.286 and reads back as 14286.
        EXPECT_NEAR(*f.volume_mm3, volume, 0.5F);
        // Must hold before the loop, which asks the reader for each of the n layers by index.
        ASSERT_EQ(f.layer_count(), n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto layer = opened->layer(i);
            ASSERT_TRUE(layer.has_value()) << layer.error().message();
            EXPECT_EQ(*layer, layers[i]) << "round " << round << " layer " << i << " on " << w << "x" << h;
        }
    }
}

}  // namespace
