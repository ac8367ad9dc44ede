// The CWS writer: archive layout and entry settings checked by unzip, zipinfo and
// pngcheck, the sink's errors, every stream failure, and its log event.

#include "format_cws/writer.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <random>

#include "core_base/log.hpp"
#include "core_base/testing.hpp"
#include "cws_testing.hpp"
#include "format_cws/gcode.hpp"

namespace {

using core_format::error::FormatError;
using core_format::testing::FailingWriter;
using core_format::testing::owned_output;
using cws_testing::ByteVec;
using cws_testing::LayerRuns;
using cws_testing::small_job;
using format_cws::writer::CwsWriter;
using format_cws::writer::EncodedLayer;
using format_cws::writer::layer_image_name;

// Runs CWS writes on small jobs and checks the bytes, the errors and the log record that come out.
// The tests drive the sink in its fixed order, `begin`, one `push` per layer, then `finish`,
// either in one go through `cws_testing::write_file` or step by step where a call must be refused
// midway. `layers_for` supplies the pixels: one generator, seeded once, fills the layers in turn,
// so the same job and seed give the same layers again. The jobs state layer boundaries rather than
// layers, so n heights make n - 1 layers.
std::vector<LayerRuns> layers_for(const core_format::job::PrintJob& job, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::vector<LayerRuns> out;
    for (std::uint32_t i = 0; i < job.layer_count(); ++i) {
        out.push_back(cws_testing::random_layer(rng, job.panel_px.width, job.panel_px.height));
    }
    return out;
}

// Keeps the order in which `entries_of` lists the entries, because the callers compare the names
// as a sequence and not as a set.
std::vector<std::string> names_of(const ByteVec& archive) {
    std::vector<std::string> names;
    for (const auto& [name, content] : cws_testing::entries_of(archive)) names.push_back(name);
    return names;
}

// The second argument is the layer count, and it alone sets the width, so the names of one job all
// have the same length and sort in print order. With 10000 layers the last index is 9999 and four
// digits do; with 10001 even layer 0 gets five.
TEST(CwsWriter, ImageNamesWidenPastFourDigits) {
    EXPECT_EQ(layer_image_name(0, 1), "quorvel0000.png");
    EXPECT_EQ(layer_image_name(249, 250), "quorvel0249.png");
    EXPECT_EQ(layer_image_name(9999, 10000), "quorvel9999.png");
    EXPECT_EQ(layer_image_name(0, 10001), "quorvel00000.png");
    EXPECT_EQ(layer_image_name(10000, 10001), "quorvel10000.png");
    EXPECT_EQ(layer_image_name(12344, 12345), "quorvel12344.png");
}

// Two heights give one layer and four give three, and the images must stand between the settings
// and the G-code in both cases.
TEST(CwsWriter, EntriesInWritingOrder) {
    auto job = small_job();
    job.heights_mm = {0.0F, 0.05F};
    // `layers_for` reads the layer count from the job, so it has to be called after the heights
    // are changed.
    EXPECT_EQ(names_of(cws_testing::write_file(job, layers_for(job))),
              (std::vector<std::string>{"slice.conf", "quorvel0000.png", "quorvel.gcode"}));

    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F};
    const ByteVec file = cws_testing::write_file(job, layers_for(job));
    EXPECT_EQ(names_of(file), (std::vector<std::string>{"slice.conf", "quorvel0000.png", "quorvel0001.png",
                                                        "quorvel0002.png", "quorvel.gcode"}));
    // The same job written again gives the same bytes: nothing depends on the clock.
    EXPECT_EQ(cws_testing::write_file(job, layers_for(job)), file);
}

// Four heights give three layers. The file is saved to a temporary directory because the tools
// work on paths, and their output is attached to each check so that a failure shows what the tool
// said.
TEST(CwsWriter, TheArchiveAndItsImagesPassTheCommandLineCheckers) {
    auto job = small_job();
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F};
    const auto layers = layers_for(job, 11);
    const ByteVec file = cws_testing::write_file(job, layers);
    core_base::testing::TempDir dir;
    const auto path = dir / "plate.cws";
    cws_testing::save(path, file);

    const auto tested = cws_testing::run("unzip -t " + cws_testing::quoted(path));
    EXPECT_EQ(tested.status, 0) << tested.output;
    // The text is checked as well as the exit status, so the test rests on unzip having said that
    // it tested the entries.
    EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;

    // Every entry stored, a regular file of mode 0644 made on Unix, dated 1980-01-01 00:00.
    const auto info = cws_testing::run("zipinfo " + cws_testing::quoted(path));
    EXPECT_EQ(info.status, 0) << info.output;
    std::size_t entries = 0;
    for (const auto& line : cws_testing::lines_of(info.output)) {
        // zipinfo starts the line of a regular file with its permission string, whose first
        // character is "-"; the heading and the totals line are skipped this way.
        if (!line.starts_with("-")) continue;
        ++entries;
        EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
        EXPECT_NE(line.find(" unx "), std::string::npos) << line;
        EXPECT_NE(line.find(" stor 80-Jan-01 00:00 "), std::string::npos) << line;
    }
    // Five is the settings, three images and the G-code. Without this count the loop above would
    // also pass on a listing with no entry lines.
    EXPECT_EQ(entries, 5U) << info.output;

    const auto unpacked = dir / "unpacked";
    std::filesystem::create_directories(unpacked);
    const auto extracted = cws_testing::run("unzip -q " + cws_testing::quoted(path) + " -d " + cws_testing::quoted(unpacked));
    // An assertion and not an expectation, since the checks below read the unpacked files.
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto png = unpacked / layer_image_name(i, 3);
        const auto checked = cws_testing::run("pngcheck " + cws_testing::quoted(png));
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_NE(checked.output.find("8-bit grayscale"), std::string::npos) << checked.output;
    }
    const auto gcode = core_base::stream::read_file(unpacked / "quorvel.gcode");
    ASSERT_TRUE(gcode.has_value());
    std::string blocks;
    // Rebuilds the expected text from the same functions the G-code module offers, so this
    // compares how the blocks were gathered and stored, not the wording of the commands.
    for (std::uint32_t i = 0; i < 3; ++i) blocks += format_cws::gcode::layer_block(job, i);
    EXPECT_EQ(cws_testing::text_of(*gcode), format_cws::gcode::program(job, blocks));
}

// `owned_output` points `bytes` at the buffer behind the stream, so the test can still look at the
// output after the stream itself has been handed to `begin`.
TEST(CwsWriter, BeginRefusesABadJobBeforeWritingAnything) {
    auto job = small_job();
    // A single height bounds no layer, so the layer count is 0.
    job.heights_mm = {0.0F};
    std::shared_ptr<ByteVec> bytes;
    auto sink = CwsWriter{}.begin(job, owned_output(bytes));
    ASSERT_FALSE(sink.has_value());
    EXPECT_TRUE(sink.error().is<FormatError::EmptyJob>());
    EXPECT_TRUE(bytes->empty());

    // The job is built afresh because the one above has no layers left, and that error could hide
    // the panel's.
    job = small_job();
    job.panel_px = {4, 8};
    sink = CwsWriter{}.begin(job, owned_output(bytes));
    ASSERT_FALSE(sink.has_value());
    EXPECT_TRUE(sink.error().is<FormatError::PanelMismatch>());
    EXPECT_TRUE(bytes->empty());
}

// Each case starts a new sink, so that a refusal in one case cannot influence the next. The job
// has two layers of 8 × 4 pixels.
TEST(CwsWriter, PushAndFinishCheckTheLayers) {
    const auto job = small_job();
    const auto layers = layers_for(job);
    std::shared_ptr<ByteVec> bytes;

    // A layer of the wrong size.
    auto sink = CwsWriter{}.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    // One run of 32 pixels fills 4 × 8 just as fully as 8 × 4, so only the swapped sides can give
    // this layer away, not its pixel count.
    auto pushed = sink->push(sink->encode(LayerRuns{{{32, 0}}, 4, 8}));
    ASSERT_FALSE(pushed.has_value());
    const auto* mismatch = pushed.error().get<FormatError::ResolutionMismatch>();
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->index, 0U);
    EXPECT_EQ(mismatch->width, 4U);
    EXPECT_EQ(mismatch->expected_width, 8U);

    // A layer whose encoding failed gives that error.
    sink = CwsWriter{}.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    // Built by hand with the right size, 8 × 4, so that the size check passes and the stored
    // encoding error is the one that comes back.
    pushed = sink->push(EncodedLayer{std::unexpected(FormatError::Encoding{"a layer image", "broken"}), 8, 4});
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().message(), "a layer image could not be encoded: broken");

    // One layer too many.
    sink = CwsWriter{}.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    for (const auto& l : layers) ASSERT_TRUE(sink->push(sink->encode(l)).has_value());
    EXPECT_EQ(sink->written(), 2U);
    // The message counts the refused layer too: two are in and this would be the third.
    pushed = sink->push(sink->encode(layers[0]));
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().message(), "the header promised 2 layers but 3 were written");

    // Finishing early writes no G-code and no directory.
    sink = CwsWriter{}.begin(job, owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->push(sink->encode(layers[0])).has_value());
    // The size is taken after the one good push, so any byte that `finish` adds would show as a
    // difference.
    const std::size_t before = bytes->size();
    // `finish` consumes the sink and can be called only on an rvalue, hence the move out of the
    // `expected`.
    auto finished = std::move(*sink).finish(12.5F);
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().message(), "the header promised 2 layers but 1 were written");
    EXPECT_EQ(bytes->size(), before);
    // ZIP headers hold entry names as plain bytes, so a search of the raw output finds the name if
    // a header for the G-code was written.
    const std::string_view seen(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    EXPECT_EQ(seen.find("quorvel.gcode"), std::string_view::npos);
}

// Repeats the write while moving the failing call forward one at a time, first for writes, then
// seeks, then flushes, until the chosen call number lies beyond the last one the writer makes.
TEST(CwsWriter, EveryStreamFailureIsAnIoError) {
    const auto job = small_job();
    const auto layers = layers_for(job);
    // One run of the whole write; the first error, or nothing.
    const auto attempt = [&](FailingWriter::Plan plan) -> std::optional<FormatError> {
        // Each attempt needs its own stream, because the calls are counted from the start of the
        // write.
        auto sink = CwsWriter{}.begin(job, std::make_unique<FailingWriter>(plan));
        if (!sink) return sink.error();
        for (const auto& l : layers) {
            if (auto ok = sink->push(sink->encode(l)); !ok) return ok.error();
        }
        if (auto ok = std::move(*sink).finish(0.0F); !ok) return ok.error();
        return std::nullopt;
    };
    // Every call up to the last one the write makes fails the write as `Io`; no failure
    // is swallowed, so past the first k that succeeds every later k succeeds too.
    for (int which = 0; which < 3; ++which) {
        // Calls are numbered from 1, which leaves 0 free to mean that no attempt has succeeded
        // yet.
        std::uint64_t first_success = 0;
        // Runs on for four attempts after the first success: if k = 12 succeeds, 13 to 16 are
        // tried as well. The bound of 1000 ends the loop for a writer that never succeeds;
        // `first_success` then stays 0 and the last check fails.
        for (std::uint64_t k = 1; k < 1000 && (first_success == 0 || k < first_success + 5); ++k) {
            // A fresh plan each time, so only the one kind of call selected below is made to fail.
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
        // More than 1 means that k = 1 failed, which proves that the write makes at least one call
        // of this kind and that the loop tested something.
        EXPECT_GT(first_success, 1U) << which;
    }
}

// Checks the mapping directly on made-up archive errors, then once through a real archive.
TEST(CwsWriter, ArchiveErrorsMapToTheSlicedFileErrors) {
    using core_format::zip::ZipError;
    EXPECT_TRUE(format_cws::writer::container(ZipError::io(core_format::testing::injected_error())).is<FormatError::Io>());
    EXPECT_EQ(format_cws::writer::container(ZipError::past_offsets()).message(),
              core_format::error::past_32bit_offsets().message());
    EXPECT_EQ(format_cws::writer::container(ZipError::archive("duplicate name")).message(),
              "the archive could not be encoded: duplicate name");

    // A name used twice.
    std::shared_ptr<ByteVec> bytes;
    core_format::zip::ZipWriter zip(owned_output(bytes));
    // Empty content is a valid entry, so the second call can be refused only for its name.
    ASSERT_TRUE(format_cws::writer::entry(zip, "a", {}).has_value());
    const auto twice = format_cws::writer::entry(zip, "a", {});
    ASSERT_FALSE(twice.has_value());
    const auto* encoding = twice.error().get<FormatError::Encoding>();
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(encoding->what, "the archive");
}

// The installed sink is shared by the whole process, so the test swaps in a capturing one at debug
// level, runs `begin` and then puts a standard one back.
TEST(CwsWriter, LogsOneDebugEventForTheSettings) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    std::shared_ptr<ByteVec> bytes;
    auto sink = CwsWriter{}.begin(small_job(), owned_output(bytes));
    // The records are taken before the sinks are swapped back, so later events cannot join them.
    const auto records = capture->records();

    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    // Restored before the first assertion, because a failing `ASSERT` leaves the test at once and
    // would keep the capture installed for the tests that follow. The level comes from the
    // environment, or is info without a usable setting there.
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));

    ASSERT_TRUE(sink.has_value());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, "format_cws::writer");
    EXPECT_EQ(records[0].level, core_base::log::Level::debug);
    EXPECT_EQ(records[0].message, "cws settings written layers=2");
}

}  // namespace
