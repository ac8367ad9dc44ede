// The zipped G-code writer: archive layout and entry settings checked by unzip,
// zipinfo and pngcheck, the previews, the sink's errors, every stream failure, and
// its log event.

#include "format_gcode_zip/writer.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_sinks.h>

#include <random>

#include "core_base/log.hpp"
#include "core_base/testing.hpp"
#include "core_format/png.hpp"
#include "format_gcode_zip/gcode.hpp"
#include "zip_testing.hpp"

namespace {

using core_format::error::FormatError;
using core_format::testing::FailingWriter;
using core_format::testing::owned_output;
using core_thumbnail::image::Rgb;
using core_thumbnail::image::Thumbnail;
using format_gcode_zip::writer::EncodedLayer;
using format_gcode_zip::writer::GcodeZipWriter;
using zip_testing::ByteVec;
using zip_testing::LayerRuns;
using zip_testing::small_job;

// Gives exactly as many panel-sized layers as the job promises, which the sink requires at finish.
// The same seed gives the same layers, so a test can call this again instead of keeping them.
std::vector<LayerRuns> layers_for(const core_format::job::PrintJob& job, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::vector<LayerRuns> out;
    for (std::uint32_t i = 0; i < job.layer_count(); ++i) {
        out.push_back(zip_testing::random_layer(rng, job.panel_px.width, job.panel_px.height));
    }
    return out;
}

// The expected preview entry as encoded bytes. Comparing these also pins the encoder's output, not
// only the pixels.
ByteVec colour_png(const Thumbnail& t) { return core_format::png::encode_colour(t).value(); }

TEST(GcodeZipWriter, EntriesInWritingOrderWithBlackPreviewsWithoutAPicture) {
    auto job = small_job();
    // Four heights make three layers, since the first is the base.
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F};
    const auto layers = layers_for(job);
    const ByteVec file = zip_testing::write_file(job, layers, 1500.0F);
    // Previews come first because `begin` writes them. The command text comes last because it
    // contains the volume, which is known only at finish.
    const auto entries = zip_testing::entries_of(file);
    std::vector<std::string> names;
    for (const auto& [name, content] : entries) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"preview.png", "preview_cropping.png", "1.png", "2.png", "3.png",
                                                "run.gcode"}));
    ASSERT_EQ(entries.size(), 6U);
    EXPECT_EQ(entries[0].second, colour_png(Thumbnail::filled(954, 850, Rgb{0, 0, 0})));
    EXPECT_EQ(entries[1].second, colour_png(Thumbnail::filled(168, 150, Rgb{0, 0, 0})));
    // The two previews take entries 0 and 1, so layer i is entry 2 + i and is named i + 1.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[2 + i].second, core_format::png::encode_grey(layers[i]).value());

    // The command text, with the volume given at finish; blocks numbered from 0.
    auto expected_job = job;
    expected_job.volume_mm3 = 1500.0F;
    std::string blocks;
    // Blocks count from 0 while images count from 1, so block 0 belongs to 1.png.
    for (std::uint32_t i = 0; i < 3; ++i) blocks += format_gcode_zip::gcode::layer_block(expected_job, i);
    EXPECT_EQ(zip_testing::text_of(entries[5].second), format_gcode_zip::gcode::program(expected_job, blocks));

    // Written again, byte for byte the same.
    EXPECT_EQ(zip_testing::write_file(job, layers, 1500.0F), file);
}

TEST(GcodeZipWriter, PreviewsAreThePlatePictureFittedOnBlack) {
    auto job = small_job();
    Thumbnail picture = Thumbnail::filled(64, 32, Rgb{200, 100, 50});
    // The first 64 pixels are the top row. Painting them green makes the picture differ from its
    // upside-down copy, so a flipped preview would not match.
    for (std::uint32_t x = 0; x < 64; ++x) picture.pixels[x] = Rgb{0, 255, 0};
    job.preview = picture;
    const auto entries = zip_testing::entries_of(zip_testing::write_file(job, layers_for(job)));
    ASSERT_GE(entries.size(), 2U);
    // The picture is 2:1 and both previews are about 1.12:1, so its shape matches neither. Each
    // preview is fitted from the original picture, not the small one from the large.
    EXPECT_EQ(entries[0].second, colour_png(picture.fitted_to(954, 850, Rgb{0, 0, 0})));
    EXPECT_EQ(entries[1].second, colour_png(picture.fitted_to(168, 150, Rgb{0, 0, 0})));
}

// Needs unzip, zipinfo and pngcheck on the machine that runs the tests. They judge the output
// independently of this project's own zip and PNG code.
TEST(GcodeZipWriter, TheArchiveAndItsImagesPassTheCommandLineCheckers) {
    auto job = small_job();
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F};
    const ByteVec file = zip_testing::write_file(job, layers_for(job, 3));
    core_base::testing::TempDir dir;
    const auto path = dir / "plate.zip";
    zip_testing::save(path, file);

    const auto tested = zip_testing::run("unzip -t " + zip_testing::quoted(path));
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;

    const auto info = zip_testing::run("zipinfo " + zip_testing::quoted(path));
    EXPECT_EQ(info.status, 0) << info.output;
    std::size_t entries = 0;
    for (const auto& line : zip_testing::lines_of(info.output)) {
        // zipinfo also prints heading and total lines. Lines for regular files start with the dash
        // of their permission text, so the others are skipped.
        if (!line.starts_with("-")) continue;
        ++entries;
        EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
        // The Unix host mark is what makes readers take the stored attributes as Unix permissions.
        EXPECT_NE(line.find(" unx "), std::string::npos) << line;
        // Entries are stored without compression. The date is the earliest a zip entry can hold;
        // being fixed, it keeps the clock out of the file, so equal jobs can give equal bytes.
        EXPECT_NE(line.find(" stor 80-Jan-01 00:00 "), std::string::npos) << line;
    }
    // Two previews, three layers and the command text make 6. Without this count the loop would
    // pass even if no line had matched.
    EXPECT_EQ(entries, 6U) << info.output;

    const auto unpacked = dir / "unpacked";
    std::filesystem::create_directories(unpacked);
    const auto extracted = zip_testing::run("unzip -q " + zip_testing::quoted(path) + " -d " + zip_testing::quoted(unpacked));
    // The checks below read the extracted files, so there is no point going on without them.
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    for (const char* name : {"1.png", "2.png", "3.png"}) {
        const auto checked = zip_testing::run("pngcheck " + zip_testing::quoted(unpacked / name));
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_NE(checked.output.find("8-bit grayscale"), std::string::npos) << checked.output;
    }
    for (const char* name : {"preview.png", "preview_cropping.png"}) {
        const auto checked = zip_testing::run("pngcheck " + zip_testing::quoted(unpacked / name));
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_NE(checked.output.find("24-bit RGB"), std::string::npos) << checked.output;
    }
    // Size and colour type are matched in one piece of text, which ties the dimensions to the
    // image itself.
    EXPECT_NE(zip_testing::run("pngcheck " + zip_testing::quoted(unpacked / "preview.png")).output.find("(954x850, 24-bit RGB"),
              std::string::npos);
    EXPECT_NE(zip_testing::run("pngcheck " + zip_testing::quoted(unpacked / "preview_cropping.png")).output.find("(168x150, 24-bit RGB"),
              std::string::npos);
}

TEST(GcodeZipWriter, BeginRefusesABadJobBeforeWritingAnything) {
    auto job = small_job();
    // The base height alone leaves zero layers.
    job.heights_mm = {0.0F};
    std::shared_ptr<ByteVec> bytes;
    auto sink = GcodeZipWriter{}.begin(job, owned_output(bytes));
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().message(), "job has no layers");
    // The job is checked before the previews go out, so a refused job leaves the output untouched.
    EXPECT_TRUE(bytes->empty());
}

TEST(GcodeZipWriter, PushAndFinishCheckTheLayers) {
    auto job = small_job();
    // The sides are unequal so that a layer with width and height swapped can be told from a right
    // one. Display and panel size are changed together to keep the job consistent.
    job.printer.display.width_px = 2560;
    job.printer.display.height_px = 1440;
    job.panel_px = {2560, 1440};
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F};
    std::shared_ptr<ByteVec> bytes;

    auto sink = GcodeZipWriter{}.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    // The size is judged by the two numbers beside the image, so empty image bytes are enough to
    // reach this error.
    auto pushed = sink->push(EncodedLayer{ByteVec{}, 1440, 2560});
    ASSERT_FALSE(pushed.has_value());
    const auto* mismatch = pushed.error().get<FormatError::ResolutionMismatch>();
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(pushed.error().message(), "layer 0 is 1440x2560 but the printer panel is 2560x1440");

    // A layer whose encoding failed gives that error.
    sink = GcodeZipWriter{}.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    // An encoded layer carries either its bytes or the error from encoding them, and `push` is
    // where that error surfaces. The size is right here, so the size check cannot answer first.
    pushed = sink->push(EncodedLayer{std::unexpected(FormatError::Encoding{"a layer image", "broken"}), 2560, 1440});
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().message(), "a layer image could not be encoded: broken");

    // Finishing after two of three layers writes no run.gcode; a fourth is refused.
    const auto png = core_format::png::encode_grey(LayerRuns{{{2560U * 1440U, 0}}, 2560, 1440}).value();
    sink = GcodeZipWriter{}.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->push(EncodedLayer{png, 2560, 1440}).has_value());
    ASSERT_TRUE(sink->push(EncodedLayer{png, 2560, 1440}).has_value());
    EXPECT_EQ(sink->pushed(), 2U);
    const std::size_t before = bytes->size();
    // `finish` is called on an rvalue and uses up the sink, so `sink` is given a new one before
    // the next push.
    auto finished = std::move(*sink).finish(0.0F);
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().message(), "the header promised 3 layers but 2 were written");
    EXPECT_EQ(bytes->size(), before);
    const std::string_view seen(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // A zip archive holds entry names as plain text, so searching the raw bytes is enough to show
    // that the entry was not begun.
    EXPECT_EQ(seen.find("run.gcode"), std::string_view::npos);

    sink = GcodeZipWriter{}.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink->push(EncodedLayer{png, 2560, 1440}).has_value());
    // The surplus layer is refused at `push` already, without waiting for finish, and the count in
    // the message includes it.
    pushed = sink->push(EncodedLayer{png, 2560, 1440});
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().message(), "the header promised 3 layers but 4 were written");
}

TEST(GcodeZipWriter, EveryStreamFailureIsAnIoError) {
    const auto job = small_job();
    const auto layers = layers_for(job);
    // Runs one complete write against a stream with the given plan and returns the first error, or
    // nothing on success. Each attempt has a new sink and stream, so no call count carries over.
    const auto attempt = [&](FailingWriter::Plan plan) -> std::optional<FormatError> {
        auto sink = GcodeZipWriter{}.begin(job, std::make_unique<FailingWriter>(plan));
        if (!sink) return sink.error();
        for (const auto& l : layers) {
            // An encoding error would travel inside the encoded layer and come out of `push`, so
            // this one check covers both steps.
            if (auto ok = sink->push(sink->encode(l)); !ok) return ok.error();
        }
        if (auto ok = std::move(*sink).finish(0.0F); !ok) return ok.error();
        return std::nullopt;
    };
    // Every call up to the last one the write makes fails the write as `Io`; no failure
    // is swallowed, so past the first k that succeeds every later k succeeds too.
    for (int which = 0; which < 3; ++which) {
        std::uint64_t first_success = 0;
        // Tries k = 1, 2, 3 and so on until a write succeeds, then four more. If the first success
        // is k = 6, the loop ends after k = 10. The bound of 1000 ends it when no write succeeds;
        // `first_success` then stays 0 and the check after the loop fails.
        for (std::uint64_t k = 1; k < 1000 && (first_success == 0 || k < first_success + 5); ++k) {
            FailingWriter::Plan plan;
            (which == 0 ? plan.fail_write : which == 1 ? plan.fail_seek : plan.fail_flush) = k;
            const auto error = attempt(plan);
            if (!error) {
                if (first_success == 0) first_success = k;
                continue;
            }
            EXPECT_EQ(first_success, 0U) << which << " " << k << ": a failure after the write had succeeded";
            EXPECT_TRUE(error->is<FormatError::Io>()) << which << " " << k << ": " << error->debug();
            EXPECT_EQ(error->message(), "cannot write output");
        }
        // A first success above 1 means k = 1 failed, which proves that the writer makes at least
        // one call of this kind.
        EXPECT_GT(first_success, 1U) << which;
    }
}

TEST(GcodeZipWriter, ArchiveErrorsMapToTheSlicedFileErrors) {
    using core_format::zip::ZipError;
    EXPECT_TRUE(format_gcode_zip::writer::container(ZipError::io(core_format::testing::injected_error()))
                    .is<FormatError::Io>());
    // Messages are compared because this case has to read the same as the 32-bit offset error
    // shared by the formats.
    EXPECT_EQ(format_gcode_zip::writer::container(ZipError::past_offsets()).message(),
              core_format::error::past_32bit_offsets().message());
    EXPECT_EQ(format_gcode_zip::writer::container(ZipError::archive("duplicate name")).message(),
              "the archive could not be encoded: duplicate name");
}

TEST(GcodeZipWriter, LogsOneDebugEventForThePreviews) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    // The event is at debug level, so a filter at info would drop it and leave nothing to check.
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    std::shared_ptr<ByteVec> bytes;
    // `begin` alone is enough, since the previews are written there; no layer is pushed.
    auto sink = GcodeZipWriter{}.begin(small_job(), owned_output(bytes));
    // The records are copied before the usual logger goes back in, and the assertions come after
    // that. A failed assertion therefore cannot leave the capture sink installed for later tests.
    const auto records = capture->records();

    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    // The level comes from the environment when a filter is given there, else info applies.
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_TRUE(sink.has_value());
    // Exactly one record is expected, so another debug event added anywhere in `begin` breaks this
    // test.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, "format_gcode_zip::writer");
    EXPECT_EQ(records[0].level, core_base::log::Level::debug);
    EXPECT_EQ(records[0].message, "gcode zip previews written layers=2");
}

}  // namespace
