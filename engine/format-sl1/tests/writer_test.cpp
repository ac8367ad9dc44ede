/*
 * Drives the SL1 writer from print job to finished ZIP archive and checks the bytes that come out.
 * Most tests start from the shared sample job, change a field or two, write the archive into
 * memory and then read entries back by name to compare them with expected texts, images or layers.
 * A write goes through begin, which checks the job, one push of an encoded layer per layer of the
 * job, and finish, which takes the resin volume. The later tests break that sequence on purpose
 * with unwritable jobs, wrong layer counts and failing streams, and look at the error that comes
 * back.
 */
#include "format_sl1/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core_base/log.hpp"
#include "core_base/stream.hpp"
#include "core_base/testing.hpp"
#include "core_format/png.hpp"
#include "core_thumbnail/image.hpp"
#include "sl1_testing.hpp"

namespace {

using namespace sl1_testing;
using core_thumbnail::image::Rgb;
using core_thumbnail::image::Thumbnail;
using format_sl1::writer::EncodedLayer;
using format_sl1::writer::Sl1Writer;

// Must match byte for byte, key order included: action and jobDir lead and the other keys follow
// in ASCII order. Two values are derived. The sample job's 85.75 s print time is cut to 85, not
// rounded to 86, and the 1234.5 mm³ that sample_archive passes to finish becomes 1.2345, a
// thousandth of it. The version string stands in two lines, so both change together.
const char* const CONFIG_INI =
    "action = print\n"
    "jobDir = part\n"
    "expTime = 2.5\n"
    "expTimeFirst = 30\n"
    "expUserProfile = 0\n"
    "fileCreationTimestamp = 2000-02-29 00:00:00\n"
    "hollow = 0\n"
    "layerHeight = 0.05\n"
    "materialName = Tough Grey\n"
    "numFade = 2\n"
    "numFast = 3\n"
    "numSlow = 0\n"
    "printProfile = Quorvel-0.4.0\n"
    "printTime = 85\n"
    "printerModel = SL1\n"
    "printerProfile = Original Prusa SL1\n"
    "printerVariant = default\n"
    "prusaSlicerVersion = Quorvel-0.4.0\n"
    "usedMaterial = 1.2345\n";

// Lengths print in their shortest form, 68.04 and not 68.040001, although the job holds them as
// floats. bed_shape walks the corners of the 120 × 68.04 area starting from 0x0, and thumbnails
// lists the two preview sizes that are also entries of the archive.
const char* const PRUSASLICER_INI =
    "printer_technology = SLA\n"
    "printer_model = SL1\n"
    "printer_variant = default\n"
    "printer_vendor = Prusa Research\n"
    "printer_settings_id = Original Prusa SL1\n"
    "sla_archive_format = SL1\n"
    "display_width = 120\n"
    "display_height = 68.04\n"
    "display_pixels_x = 20\n"
    "display_pixels_y = 12\n"
    "display_orientation = landscape\n"
    "display_mirror_x = 1\n"
    "display_mirror_y = 0\n"
    "max_print_height = 150\n"
    "bed_shape = 0x0,120x0,120x68.04,0x68.04\n"
    "layer_height = 0.05\n"
    "initial_layer_height = 0.05\n"
    "exposure_time = 2.5\n"
    "initial_exposure_time = 30\n"
    "faded_layers = 2\n"
    "material_name = Tough Grey\n"
    "material_density = 1.25\n"
    "thumbnails = 400x400,800x480\n";

// Splits text in which each line, the last included, ends in a line feed, as both settings texts
// do. The line feeds are dropped: "a\nb\n" gives "a" and "b", and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The layers come from seed 7 and the volume is 1234.5 mm³. EveryStreamFailureIsIo repeats both
// values to get identical bytes, and CONFIG_INI states the volume, so a change here has to be made
// in those places too.
Bytes sample_archive(const Sl1Writer& writer = {}) {
    const PrintJob job = sample_job();
    auto archive = write_archive(writer, job, random_layers(job, 7), 1234.5F);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so only compiles in a
    // void function. A failed write is recorded and the caller goes on with an empty archive.
    EXPECT_TRUE(archive.has_value()) << (archive ? "" : archive.error().message());
    return archive.value_or(Bytes{});
}

// Reduces begin to a string, either "ok" or the error message, so that a test can compare outcomes
// in one line. On a refusal it also checks that the output is still empty, which holds only if
// begin validates the job before it writes the previews.
std::string begin_failure(const PrintJob& job) {
    std::shared_ptr<Bytes> buffer;
    auto sink = Sl1Writer{}.begin(job, core_format::testing::owned_output(buffer));
    if (sink) return "ok";
    EXPECT_TRUE(buffer->empty()) << "nothing is written before the checks pass";
    return sink.error().message();
}

// ---------------------------------------------------------------- the archive

TEST(Sl1Archive, EntriesInOrderWithTheSettingsTexts) {
    const Bytes archive = sample_archive();
    // The settings texts follow the layers because usedMaterial depends on the volume, which the
    // writer is not given until finish.
    EXPECT_EQ(names_of(archive),
              (std::vector<std::string>{"thumbnail/thumbnail400x400.png", "thumbnail/thumbnail800x480.png",
                                        "part00000.png", "part00001.png", "part00002.png", "config.ini",
                                        "prusaslicer.ini"}));
    EXPECT_EQ(text_of(entry_of(archive, "config.ini")), CONFIG_INI);
    EXPECT_EQ(text_of(entry_of(archive, "prusaslicer.ini")), PRUSASLICER_INI);
    // Holds because the creation time comes from the job and the ZIP entries carry a fixed date,
    // so nothing depends on the clock.
    EXPECT_EQ(sample_archive(), archive) << "writing the same job twice gives the same bytes";
}

TEST(Sl1Archive, Sl1sChangesOnlyThePrinterModel) {
    const Bytes sl1 = sample_archive(Sl1Writer{.job_dir = "part", .sl1s = false});
    const Bytes sl1s = sample_archive(Sl1Writer{.job_dir = "part", .sl1s = true});
    EXPECT_EQ(names_of(sl1s), names_of(sl1));
    for (const char* name : {"config.ini", "prusaslicer.ini"}) {
        const auto a = lines_of(text_of(entry_of(sl1, name)));
        const auto b = lines_of(text_of(entry_of(sl1s, name)));
        // Fatal on a mismatch, since the loop below indexes both vectors with the same i.
        ASSERT_EQ(a.size(), b.size()) << name;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].starts_with("printerModel = ") || a[i].starts_with("printer_model = ")) {
                // Cuts the three characters of "SL1" and appends the new model: "printerModel =
                // SL1" becomes "printerModel = SL1S".
                EXPECT_EQ(b[i], a[i].substr(0, a[i].size() - 3) + "SL1S") << name;
            } else {
                EXPECT_EQ(b[i], a[i]) << name << " line " << i;
            }
        }
    }
    // The archive format keeps its name on the SL1S; only the model lines differ.
    EXPECT_NE(text_of(entry_of(sl1s, "prusaslicer.ini")).find("sla_archive_format = SL1\n"), std::string::npos);
}

// The first case shows the rules together. In "../x y" the leading dot, the slash and the space
// each turn into an underscore while the second dot stays, which gives "_._x_y". An empty name
// falls back to "part", and a plain one passes unchanged.
TEST(Sl1Archive, JobDirBecomesOneSafeNameComponent) {
    const struct {
        std::string job_dir;
        std::string stem;
    } cases[] = {{"../x y", "_._x_y"}, {".hidden", "_hidden"}, {"", "part"}, {"Cube", "Cube"}};
    for (const auto& c : cases) {
        const Bytes archive = sample_archive(Sl1Writer{.job_dir = c.job_dir});
        const auto names = names_of(archive);
        // Two previews, three layers and two settings texts make seven. The check is fatal because
        // names[2] and names[4], the first and last layer, are read next.
        ASSERT_EQ(names.size(), 7U) << c.job_dir;
        EXPECT_EQ(names[2], c.stem + "00000.png") << c.job_dir;
        EXPECT_EQ(names[4], c.stem + "00002.png") << c.job_dir;
        for (const auto& n : names) {
            EXPECT_EQ(n.find(".."), std::string::npos) << n;
            EXPECT_NE(n.front(), '.') << n;
        }
        // The line feeds on both sides pin the whole line, so a longer value or a key that merely
        // ends in jobDir would not match.
        EXPECT_NE(text_of(entry_of(archive, "config.ini")).find("\njobDir = " + c.stem + "\n"), std::string::npos);
    }
}

TEST(Sl1Archive, PrinterNameWithALineFeedStaysOnOneLine) {
    PrintJob job = sample_job();
    // Without a machine name the profile line takes the printer's own name, which is how the text
    // with the line feed gets into the config.
    job.printer.machine_name.reset();
    job.printer.name = "Mine\nexpTime = 99";
    auto archive = write_archive(Sl1Writer{}, job, random_layers(job, 1));
    ASSERT_TRUE(archive.has_value());
    const std::string config = text_of(entry_of(*archive, "config.ini"));
    EXPECT_NE(config.find("\nprinterProfile = Mine expTime = 99\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nexpTime = 2.5\n"), std::string::npos);
    // The same 19 lines as CONFIG_INI; a line feed that got through would make it 20.
    EXPECT_EQ(lines_of(config).size(), 19U);
    // Read back, the name does not override the exposure.
    auto opened = format_sl1::reader::open(core_format::testing::owned_input(*archive));
    ASSERT_TRUE(opened.has_value());
    // An exact comparison works because 2.5 has an exact float value.
    EXPECT_EQ(opened->file().exposure_s, 2.5F);
    EXPECT_EQ(opened->keys().at("printerProfile"), "Mine expTime = 99");
}

TEST(Sl1Archive, PreviewsAreTheFittedPictureOrBlack) {
    const Bytes plain = sample_archive();
    for (const auto& [w, h] : {std::pair{400U, 400U}, std::pair{800U, 480U}}) {
        const std::string name = "thumbnail/thumbnail" + std::to_string(w) + "x" + std::to_string(h) + ".png";
        // Compares encoded PNG bytes, not pixels, so the writer has to use the same encoder with
        // the same result.
        EXPECT_EQ(entry_of(plain, name), core_format::png::encode_colour(Thumbnail::filled(w, h, Rgb{})).value())
            << name << " is all black without a picture";
    }

    PrintJob job = sample_job();
    Thumbnail picture = Thumbnail::filled(64, 32, Rgb{10, 200, 30});
    // Gives the first 64 pixels a blue ramp on red over the plain green, so a flipped or shifted
    // picture would not compare equal. The 2:1 shape matches neither the square nor the 5:3
    // preview, so both sizes have to be fitted.
    for (std::uint32_t x = 0; x < 64; ++x) picture.pixels[x] = Rgb{255, 0, static_cast<std::uint8_t>(x)};
    job.preview = picture;
    auto archive = write_archive(Sl1Writer{}, job, random_layers(job, 2));
    ASSERT_TRUE(archive.has_value());
    for (const auto& [w, h] : {std::pair{400U, 400U}, std::pair{800U, 480U}}) {
        const std::string name = "thumbnail/thumbnail" + std::to_string(w) + "x" + std::to_string(h) + ".png";
        EXPECT_EQ(entry_of(*archive, name), core_format::png::encode_colour(picture.fitted_to(w, h, Rgb{})).value())
            << name;
    }
}

TEST(Sl1Archive, OneLayerJob) {
    PrintJob job = sample_job();
    // Heights are layer boundaries, one more than there are layers, so two values make one layer.
    // The material still asks for one bottom and two transition layers, more than this stack has.
    job.heights_mm = {0.0F, 0.05F};
    auto archive = write_archive(Sl1Writer{}, job, random_layers(job, 3));
    ASSERT_TRUE(archive.has_value());
    const auto names = names_of(*archive);
    // Two previews, one layer and two settings texts.
    ASSERT_EQ(names.size(), 5U);
    EXPECT_EQ(names[2], "part00000.png");
    EXPECT_NE(text_of(entry_of(*archive, "config.ini")).find("\nnumFast = 1\n"), std::string::npos);
}

TEST(Sl1Archive, LayerNamesPadToFiveDigits) {
    using format_sl1::writer::layer_name;
    EXPECT_EQ(layer_name("part", 0), "part00000.png");
    EXPECT_EQ(layer_name("part", 42), "part00042.png");
    EXPECT_EQ(layer_name("part", 99999), "part99999.png");
    // Five digits is a minimum width, so layer 100000 gets six digits instead of being cut.
    EXPECT_EQ(layer_name("part", 100000), "part100000.png");
    // The stem is used as given here; the fallback to "part" for an empty job name is not applied
    // by this function.
    EXPECT_EQ(layer_name("", 7), "00007.png");
    EXPECT_EQ(format_sl1::writer::thumbnail_name(800, 480), "thumbnail/thumbnail800x480.png");
}

// ---------------------------------------------------------------- independent tools

TEST(Sl1Archive, UnzipZipinfoAndPngcheckAcceptTheFile) {
    core_base::testing::TempDir dir;
    const auto path = dir / "job.sl1";
    const PrintJob job = sample_job();
    {
        // The inner scope destroys the sink, and with it the file it owns, before the tools open
        // the path.
        auto file = core_base::stream::FileWriter::create(path);
        ASSERT_TRUE(file.has_value());
        auto sink = Sl1Writer{}.begin(job, std::make_unique<core_base::stream::FileWriter>(std::move(*file)));
        ASSERT_TRUE(sink.has_value());
        for (const LayerRuns& l : random_layers(job, 11)) ASSERT_TRUE(sink->push(sink->encode(l)).has_value());
        ASSERT_TRUE(std::move(*sink).finish(1234.5F).has_value());
    }
    // Needs unzip, zipinfo and pngcheck on the machine. If one is missing the shell returns a
    // nonzero status and the test fails instead of being skipped.
    const auto [test_status, test_out] = run_tool("unzip -t", path);
    EXPECT_EQ(test_status, 0) << test_out;
    EXPECT_NE(test_out.find("No errors detected"), std::string::npos) << test_out;

    const auto [info_status, info] = run_tool("zipinfo", path);
    EXPECT_EQ(info_status, 0) << info;
    EXPECT_NE(info.find("7 files"), std::string::npos) << info;
    const Bytes archive = core_base::stream::read_file(path).value();
    for (const std::string& name : names_of(archive)) {
        // -rw-r--r--  2.0 unx      322 b- stor 80-Jan-01 00:00 config.ini
        const std::size_t line_end = info.find(" " + name + "\n");
        // Looks for the name at the end of a line with a space before it, so that a name which is
        // only the tail of a longer one does not match.
        ASSERT_NE(line_end, std::string::npos) << name << "\n" << info;
        // If no line feed comes earlier, rfind gives npos and adding 1 wraps to 0, the start of
        // the text.
        const std::size_t line_start = info.rfind('\n', line_end) + 1;
        const std::string line = info.substr(line_start, line_end - line_start);
        EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
        // Entries are stored without compression and dated 1 January 1980, the earliest date a ZIP
        // entry can hold.
        EXPECT_NE(line.find(" stor 80-Jan-01 00:00"), std::string::npos) << line;
        EXPECT_NE(line.find(" " + std::to_string(entry_of(archive, name).size()) + " "), std::string::npos) << line;
    }

    for (const std::string& name : names_of(archive)) {
        if (!name.ends_with(".png")) continue;
        const auto png = dir / "check.png";
        save(png, entry_of(archive, name));
        const auto [status, report] = run_tool("pngcheck -v", png);
        EXPECT_EQ(status, 0) << name << "\n" << report;
        // Layers start with the default stem "part", previews with "thumbnail/". Layers must be
        // 8-bit grey at panel size and previews 24-bit colour.
        const bool layer = name.starts_with("part");
        EXPECT_NE(report.find(layer ? "20 x 12 image, 8-bit grayscale" : "image, 24-bit RGB"), std::string::npos)
            << name << "\n" << report;
        EXPECT_NE(report.find("non-interlaced"), std::string::npos) << report;
        EXPECT_EQ(report.find("chunk tEXt"), std::string::npos) << report;
    }
}

// ---------------------------------------------------------------- checks at begin

TEST(Sl1Begin, RefusesWhatTheFileCannotState) {
    PrintJob job = sample_job();
    // A single boundary encloses no layer.
    job.heights_mm = {0.0F};
    EXPECT_EQ(begin_failure(job), "job has no layers");

    job = sample_job();
    job.bands = {{0.0F, 1.0F, 3.0F}};
    EXPECT_EQ(begin_failure(job), "a .sl1 states one exposure for the whole stack, so it cannot vary by height");

    // Steps within 1e-4 mm of the first pass; 0.0002 mm off is refused, also on a
    // printer that could step unevenly.
    job = sample_job();
    job.printer.firmware.variable_layer_height = true;
    // The last step is 0.15009 − 0.1 = 0.05009 mm, which is 0.00009 over the nominal height and
    // within the tolerance. The 0.1502 below makes it 0.0502, which is 0.0002 over.
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15009F};
    EXPECT_EQ(begin_failure(job), "ok");
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.1502F};
    EXPECT_EQ(begin_failure(job),
              "a .sl1 states one layer height for the whole stack, so it cannot vary by height");
    // Comparisons with NaN are false, so a check that only asks whether the deviation is greater
    // than the limit would let this stack through. It has to be refused like an uneven one.
    job.heights_mm = {0.0F, 0.05F, NAN, 0.15F};
    EXPECT_EQ(begin_failure(job),
              "a .sl1 states one layer height for the whole stack, so it cannot vary by height");

    // The common checks come first.
    job = sample_job();
    job.panel_px = {10, 10};
    EXPECT_EQ(begin_failure(job), "the printer panel is 20x12 but the masks are 10x10");
}

// The file states the material's 0.05, not the average step of 0.15009 / 3 = 0.05003.
TEST(Sl1Begin, AnAlmostEvenStackIsWrittenWithItsNominalHeight) {
    PrintJob job = sample_job();
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15009F};
    auto archive = write_archive(Sl1Writer{.sl1s = true}, job, random_layers(job, 4));
    ASSERT_TRUE(archive.has_value()) << archive.error().message();
    EXPECT_NE(text_of(entry_of(*archive, "config.ini")).find("\nlayerHeight = 0.05\n"), std::string::npos);
}

TEST(Sl1Begin, LogsThePreviews) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    // The writer logs this message at debug level, so the filter has to be opened that far for it
    // to be captured.
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    sample_archive(Sl1Writer{.job_dir = "../x y"});
    bool found = false;
    for (const auto& rec : capture->records()) {
        // Records of other targets may be captured too and are passed over; found makes sure that
        // at least one came from the writer.
        if (rec.target != "format_sl1::writer") continue;
        found = true;
        EXPECT_EQ(rec.level, core_base::log::Level::debug);
        EXPECT_EQ(rec.message, "sl1 previews written layers=3 job_dir=_._x_y");
    }
    EXPECT_TRUE(found);
    // Installs a fresh sink at info level so that later tests do not keep logging into this test's
    // capture.
    core_base::log::install(std::make_shared<core_base::log::CaptureSink>(),
                            core_base::log::Filter::level(core_base::log::Level::info));
}

// ---------------------------------------------------------------- push and finish

TEST(Sl1Sink, CountsAndSizesAreChecked) {
    const PrintJob job = sample_job();
    const auto layers = random_layers(job, 5);
    std::shared_ptr<Bytes> buffer;
    auto sink = Sl1Writer{}.begin(job, core_format::testing::owned_output(buffer));
    ASSERT_TRUE(sink.has_value());

    // A layer of the wrong size, and one whose encoding failed, are refused and not counted.
    auto wrong = sink->push(sink->encode(LayerRuns{{GreyRun{20 * 13, 0}}, 20, 13}));
    ASSERT_FALSE(wrong.has_value());
    // The index in the message is the number of layers accepted so far, hence 0.
    EXPECT_EQ(wrong.error().message(), "layer 0 is 20x13 but the printer panel is 20x12");
    // encode hands a failure on inside the EncodedLayer, and push is where it surfaces. The size
    // is right here, so only the failed encoding can cause the refusal.
    auto failed = sink->push(EncodedLayer{std::unexpected(FormatError::Encoding{"a layer image", "no memory"}), 20, 12});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "a layer image could not be encoded: no memory");
    EXPECT_EQ(sink->written(), 0U);

    for (const LayerRuns& l : layers) ASSERT_TRUE(sink->push(sink->encode(l)).has_value());
    auto extra = sink->push(sink->encode(layers[0]));
    ASSERT_FALSE(extra.has_value());
    // The message counts the refused layer, 3 + 1 = 4, while written() stays at 3.
    EXPECT_EQ(extra.error().message(), "the header promised 3 layers but 4 were written");
    EXPECT_EQ(sink->written(), 3U);
    // A refused push does not spoil the sink: with its three layers in place it still finishes.
    ASSERT_TRUE(std::move(*sink).finish(0.0F).has_value());

    // The refused layers left no trace in the archive.
    EXPECT_EQ(names_of(*buffer).size(), 7U);
    auto opened = format_sl1::reader::open(core_format::testing::owned_input(*buffer));
    ASSERT_TRUE(opened.has_value());
    // The runs can be compared directly because random_layer makes them normalised, so equal
    // pictures have equal runs.
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(opened->layer(i).value(), layers[i]) << i;
}

// finish compares the count with the job's three layers and refuses after one, leaving bytes that
// cannot be opened as a ZIP.
TEST(Sl1Sink, FinishWantsEveryLayer) {
    const PrintJob job = sample_job();
    std::shared_ptr<Bytes> buffer;
    auto sink = Sl1Writer{}.begin(job, core_format::testing::owned_output(buffer));
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->push(sink->encode(random_layers(job, 6)[0])).has_value());
    auto r = std::move(*sink).finish(10.0F);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the header promised 3 layers but 1 were written");
    EXPECT_FALSE(core_format::zip::ZipReader::open(core_format::testing::owned_input(*buffer)).has_value())
        << "no central directory without a finished archive";
}

// A failing stream at every call: each failure is `Io` with the stream's error as
// source; once the failure lies past the last call, the file is complete.
TEST(Sl1Sink, EveryStreamFailureIsIo) {
    const PrintJob job = sample_job();
    const auto layers = random_layers(job, 7);  // as sample_archive
    // Same job, seed and volume as the runs below, so an undisturbed write must reproduce these
    // bytes.
    const Bytes good = sample_archive();
    using Plan = core_format::testing::FailingWriter::Plan;
    const struct {
        const char* what;
        Plan (*plan)(std::uint64_t);
    } kinds[] = {
        {"write", [](std::uint64_t k) { return Plan{.fail_write = k}; }},
        {"seek", [](std::uint64_t k) { return Plan{.fail_seek = k}; }},
        {"flush", [](std::uint64_t k) { return Plan{.fail_flush = k}; }},
    };
    for (const auto& kind : kinds) {
        std::uint64_t failures = 0;
        bool done = false;
        // k is the number of the call that fails and moves one further each round. The limit only
        // keeps the loop finite; reaching it leaves done false, which is reported after the loop.
        for (std::uint64_t k = 1; k < 10000 && !done; ++k) {
            auto out = std::make_unique<core_format::testing::FailingWriter>(kind.plan(k));
            // Taken before the writer is moved into begin, because the bytes are still needed
            // after that.
            const auto bytes = out->buffer();
            // Starts out as success; each step overwrites it, and the first failure skips the
            // remaining steps so that its error is the one examined.
            std::expected<void, FormatError> result;
            auto sink = Sl1Writer{}.begin(job, std::move(out));
            if (!sink) {
                result = std::unexpected(sink.error());
            } else {
                for (const LayerRuns& l : layers) {
                    result = sink->push(sink->encode(l));
                    if (!result) break;
                }
                if (result) result = std::move(*sink).finish(1234.5F);
            }
            if (result) {
                EXPECT_EQ(*bytes, good) << kind.what << " " << k;
                done = true;
                break;
            }
            ++failures;
            EXPECT_TRUE(result.error().is<FormatError::Io>()) << kind.what << " " << k << ": " << result.error().debug();
            EXPECT_EQ(result.error().message(), "cannot write output");
            EXPECT_NE(result.error().source(), nullptr);
        }
        EXPECT_TRUE(done) << kind.what;
        // Shows that the writer makes each kind of call at least once. Without one, k = 1 would
        // already succeed and the loop would have tested nothing.
        EXPECT_GE(failures, 1U) << kind.what;
    }
}

}  // namespace

namespace {

// The conversion keeps the kinds apart: a stream error stays Io with its source attached, while a
// limit or a bad entry becomes an encoding message that names what could not be encoded.
TEST(Sl1Container, ZipErrorsBecomeFormatErrors) {
    using core_format::zip::ZipError;
    const FormatError io = format_sl1::writer::container(ZipError::io(core_format::testing::injected_error()));
    EXPECT_TRUE(io.is<FormatError::Io>());
    EXPECT_NE(io.source(), nullptr);
    // An archive that would pass 4 GiB without ZIP64 is refused, not wrapped.
    EXPECT_EQ(format_sl1::writer::container(ZipError::past_offsets()).message(),
              "the file could not be encoded: it would pass the 4 GiB that its 32-bit offsets can address");
    EXPECT_EQ(format_sl1::writer::container(ZipError::archive("duplicate name a.png")).message(),
              "the archive could not be encoded: duplicate name a.png");
}

}  // namespace
