/*
 * Tests reading SL1 archives in two ways. The round trips write random jobs with Sl1Writer and
 * compare what comes back; the other tests build small archives by hand, with settings and entry
 * names that the writer would not produce. These cover lenient INI reading, defaults, the order
 * and heights of layers, damaged images, missing entries and failing streams. The last tests call
 * parse_number and saturating_u32 directly. Archives are held in memory except in the one test
 * that reads from disk.
 */
#include "format_sl1/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core_base/stream.hpp"
#include "core_base/testing.hpp"
#include "core_format/png.hpp"
#include "format_sl1/config.hpp"
#include "sl1_testing.hpp"

namespace {

using namespace sl1_testing;
using format_sl1::reader::open;
using format_sl1::reader::parse_number;
using format_sl1::writer::Sl1Writer;

constexpr float INF = std::numeric_limits<float>::infinity();

// One run covers the whole image, so a 4 × 3 layer reads back as a single run of 12 pixels.
Bytes png_layer(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
    return core_format::png::encode_grey(LayerRuns{{GreyRun{width * height, grey}}, width, height}).value();
}

// An archive with the two settings texts and layer images of the given names, each
// a 4 × 3 image of grey 10 × its position in the list.
Bytes archive_with(const std::string& config, const std::string& prusaslicer, const std::vector<std::string>& layers) {
    std::vector<std::pair<std::string, Bytes>> entries;
    // Three bytes that are no PNG. The reader must pass over this entry by its name, because
    // decoding it would fail.
    entries.emplace_back("thumbnail/thumbnail400x400.png", Bytes{1, 2, 3});
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // The grey shows later which entry a layer was read from. It has to fit a byte: index 25
        // gives 250, index 26 would wrap to 4.
        entries.emplace_back(layers[i], png_layer(4, 3, static_cast<std::uint8_t>(10 * i)));
    }
    // The settings follow the images here, so they must be found by name, not by position.
    entries.emplace_back("config.ini", bytes_of(config));
    entries.emplace_back("prusaslicer.ini", bytes_of(prusaslicer));
    return zip_of(entries);
}

std::string open_failure(const Bytes& archive) {
    auto r = open(core_format::testing::owned_input(archive));
    // "ok" stands for success, so an archive that opens against expectation shows up as a plain
    // text mismatch.
    return r ? std::string("ok") : r.error().message();
}

std::vector<float> heights_of(const format_sl1::reader::SlicedFile& file) {
    std::vector<float> z;
    for (const auto& l : file.layers) z.push_back(l.z_mm);
    return z;
}

// ---------------------------------------------------------------- round trips

TEST(Sl1RoundTrip, EveryLayerAndFactReadsBack) {
    // A fixed seed, so that a failing round can be repeated. The distributions may still give
    // other numbers with another standard library.
    std::mt19937 rng(2024);
    const char* const dirs[] = {"part", "../x y", ".hidden", "Wheel", ""};
    // The remainders of round vary the settings side by side. Step (3 values) and fade count (4
    // values) repeat after 12 rounds, so 24 rounds meet each pair twice.
    for (int round = 0; round < 24; ++round) {
        PrintJob job = sample_job();
        const auto w = std::uniform_int_distribution<std::uint32_t>(1, 37)(rng);
        const auto h = std::uniform_int_distribution<std::uint32_t>(1, 29)(rng);
        const auto n = std::uniform_int_distribution<std::uint32_t>(1, 6)(rng);
        const float step = std::array{0.025F, 0.05F, 0.1F}[static_cast<std::size_t>(round % 3)];
        // The display and the job's panel are both set to w × h, so that the two sizes agree with
        // the random layers.
        job.printer.display.width_px = w;
        job.printer.display.height_px = h;
        job.panel_px = {w, h};
        job.heights_mm.clear();
        // Heights are the boundaries of the layers, starting at 0: n layers need n + 1 values.
        for (std::uint32_t i = 0; i <= n; ++i) job.heights_mm.push_back(static_cast<float>(i) * step);
        job.material.transition_layers = static_cast<std::uint16_t>(round % 4);
        const bool sl1s = round % 2 == 1;
        const float volume = std::uniform_real_distribution<float>(0.0F, 5000.0F)(rng);
        const std::vector<LayerRuns> layers = random_layers(job, static_cast<std::uint32_t>(round));

        // The directory names include ones that have to be cleaned and an empty one; the layers
        // must be found again under whatever name was written.
        auto archive = write_archive(Sl1Writer{.job_dir = dirs[round % 5], .sl1s = sl1s}, job, layers, volume);
        ASSERT_TRUE(archive.has_value()) << archive.error().message();
        auto opened = open(core_format::testing::owned_input(*archive));
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        const auto& f = opened->file();

        using format_sl1::config::trimmed;
        EXPECT_EQ(f.format, sl1s ? "sl1s" : "sl1");
        EXPECT_EQ(f.version, std::nullopt);
        EXPECT_EQ(f.machine, sl1s ? "SL1S" : "SL1");
        EXPECT_EQ(f.slicer, "Quorvel-0.4.0");
        EXPECT_EQ(f.resin, "Tough Grey");
        EXPECT_EQ(f.width_px, w);
        EXPECT_EQ(f.height_px, h);
        ASSERT_TRUE(f.display_mm.has_value());
        EXPECT_EQ(f.display_mm->width, 120.0F);
        EXPECT_EQ(f.display_mm->height, 68.04F);
        // Exact equality is possible because the steps have at most four decimals and survive the
        // text unchanged.
        EXPECT_EQ(f.layer_height_mm, step);
        // The expected value goes through the same four-decimal text as the file. The unrounded
        // exposure could differ in its last digits.
        EXPECT_EQ(f.exposure_s, parse_number(trimmed(job.header_exposure_s())));
        EXPECT_EQ(f.bottom_exposure_s, 30.0F);
        EXPECT_EQ(f.bottom_layers, job.material.transition_layers) << "the file states the fade layers";
        EXPECT_EQ(f.grey_steps, 256);
        EXPECT_EQ(f.print_time_s, job.print_time_s());
        ASSERT_TRUE(f.volume_mm3.has_value());
        // Repeats the path of the value: to millilitres, to text, back to a float and times 1000,
        // in that order, so that the float rounding is the same.
        EXPECT_EQ(*f.volume_mm3, *parse_number(trimmed(volume / 1000.0F)) * 1000.0F);
        // Four decimals of a millilitre are steps of 0.1 mm³, so rounding moves the volume by at
        // most half of that.
        EXPECT_NEAR(*f.volume_mm3, volume, 0.05F);
        ASSERT_EQ(f.layer_count(), n);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Written like the product in the reader, since adding up the steps could differ in
            // the last bit.
            EXPECT_EQ(f.layers[i].z_mm, static_cast<float>(i + 1) * step);
            EXPECT_EQ(f.layers[i].exposure_s, f.exposure_s);
            EXPECT_EQ(f.layers[i].offset, 0U);
            EXPECT_EQ(f.layers[i].length, 0U);
            auto layer = opened->layer(i);
            ASSERT_TRUE(layer.has_value()) << layer.error().message();
            EXPECT_EQ(*layer, layers[i]) << "round " << round << " layer " << i;
        }
        // With indices from 0 to n - 1, n is the first one that must be refused.
        auto past = opened->layer(n);
        ASSERT_FALSE(past.has_value());
        EXPECT_EQ(past.error().message(),
                  "layer " + std::to_string(n) + " was asked for in a file of " + std::to_string(n) + " layers");
    }
}

TEST(Sl1RoundTrip, ReadsFromAFileOnDisk) {
    core_base::testing::TempDir dir;
    const PrintJob job = sample_job();
    const auto layers = random_layers(job, 99);
    auto archive = write_archive(Sl1Writer{}, job, layers, 10.0F);
    ASSERT_TRUE(archive.has_value());
    save(dir / "a.sl1", *archive);
    auto file = core_base::stream::FileReader::open(dir / "a.sl1");
    ASSERT_TRUE(file.has_value());
    // The reader takes ownership of its stream, so the opened file is moved into a unique_ptr.
    auto opened = format_sl1::reader::Sl1Reader{}.open(
        std::make_unique<core_base::stream::FileReader>(std::move(*file)));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    // The default writer names its images "part", numbered from 0.
    EXPECT_EQ(opened->layer_entry_names(), (std::vector<std::string>{"part00000.png", "part00001.png", "part00002.png"}));
    EXPECT_EQ(opened->layer(2).value(), layers[2]);
    // 10 mm³ is stored as 0.01 ml, which four decimals hold exactly.
    EXPECT_EQ(opened->file().volume_mm3, 10.0F);
    EXPECT_EQ(opened->file().print_time_s, 85U);
}

// ---------------------------------------------------------------- settings texts

TEST(Sl1Read, IniLinesAreReadLeniently) {
    // Mixes line ends, blanks around keys and values, a section heading, a line without "=", a
    // repeated key and a value that is no number. None of them may make opening fail.
    const std::string config =
        "[general]\r\n"
        "layerHeight=0.05\r\n"
        "  expTime   =   3.5  \r\n"
        "expTimeFirst = 20\n"
        "materialName = Resin = Blue\n"
        "no equals sign here\n"
        "printerModel = SL1\n"
        "printerModel = SL1S\n"  // a later line wins
        "numFade = 2.7\n"
        "printTime = abc\n"
        "usedMaterial = 1.5";  // no final line feed
    const std::string prusaslicer = "expTime = 4\r\ndisplay_width = 120\r\ndisplay_height = 68.04\r\n";
    const Bytes archive = archive_with(config, prusaslicer, {"a00000.png"});
    auto opened = open(core_format::testing::owned_input(archive));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    const auto& f = opened->file();
    EXPECT_EQ(f.format, "sl1s");
    EXPECT_EQ(f.machine, "SL1S");
    EXPECT_EQ(f.slicer, std::nullopt);
    EXPECT_EQ(f.resin, "Resin = Blue") << "split at the first equals sign";
    EXPECT_EQ(f.layer_height_mm, 0.05F);
    EXPECT_EQ(f.exposure_s, 4.0F) << "prusaslicer.ini is read after config.ini";
    EXPECT_EQ(f.bottom_exposure_s, 20.0F);
    // 2.7 loses its fraction; it is not rounded to 3.
    EXPECT_EQ(f.bottom_layers, 2U);
    // "abc" does not parse, and the print time has no default, so it stays unset.
    EXPECT_EQ(f.print_time_s, std::nullopt);
    // 1.5 ml times 1000.
    EXPECT_EQ(f.volume_mm3, 1500.0F);
    EXPECT_EQ(f.display_mm, (core_format::reader::DisplaySize{120.0F, 68.04F}));
    // The settings give no pixel counts here; 4 × 3 is the size of the first image.
    EXPECT_EQ(f.width_px, 4U);
    EXPECT_EQ(f.height_px, 3U);
    EXPECT_EQ(opened->keys().count("[general]"), 0U);
    EXPECT_EQ(opened->keys().count("no equals sign here"), 0U);
}

TEST(Sl1Read, MissingOrOddValuesTakeTheDefaults) {
    // A negative count, a time far above 32 bits, an empty name and a width without a height, with
    // the layer height and exposure left out altogether.
    const Bytes archive = archive_with("printerModel = sl1s\nmaterialName =\nnumFade = -3\nprintTime = 1e20\n",
                                       "display_width = 120\n", {"a00000.png", "a00001.png"});
    auto opened = open(core_format::testing::owned_input(archive));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    const auto& f = opened->file();
    EXPECT_EQ(f.format, "sl1") << "only SL1S in capitals names the other kind";
    EXPECT_EQ(f.machine, "sl1s");
    EXPECT_EQ(f.resin, std::nullopt) << "an empty value is no name";
    EXPECT_EQ(f.layer_height_mm, 0.0F);
    // A missing layer height counts as 0, which puts both layers at 0 whatever their numbers.
    EXPECT_EQ(heights_of(f), (std::vector<float>{0.0F, 0.0F}));
    EXPECT_EQ(f.exposure_s, 0.0F);
    EXPECT_EQ(f.bottom_layers, 0U);
    // 1e20 fits a float but not 32 bits, so it stops at the largest value.
    EXPECT_EQ(f.print_time_s, 4294967295U);
    EXPECT_EQ(f.volume_mm3, std::nullopt);
    EXPECT_EQ(f.display_mm, std::nullopt) << "a width without a height gives no size";
}

TEST(Sl1Read, InvalidUtf8InTheSettingsIsReplaced) {
    const Bytes archive = archive_with("materialName = Gr\xFF" "n\n", "", {"a00000.png"});
    auto opened = open(core_format::testing::owned_input(archive));
    ASSERT_TRUE(opened.has_value());
    // The single invalid byte becomes U+FFFD, which is the three bytes EF BF BD in UTF-8.
    EXPECT_EQ(opened->file().resin, "Gr\xEF\xBF\xBDn");
}

// ---------------------------------------------------------------- layer images

TEST(Sl1Read, LayersAreOrderedAndPlacedByTheirNumbers) {
    const std::string config = "layerHeight = 0.05\n";
    {
        // The greys follow the list: 0 for number 2, 10 for number 0 and 20 for number 1.
        const Bytes archive = archive_with(config, "", {"job00002.png", "job00000.png", "job00001.png"});
        auto opened = open(core_format::testing::owned_input(archive));
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->layer_entry_names(),
                  (std::vector<std::string>{"job00000.png", "job00001.png", "job00002.png"}));
        // Products of floats as in the reader. The literals 0.1F and 0.15F might not be equal to
        // them bit for bit.
        EXPECT_EQ(heights_of(opened->file()), (std::vector<float>{0.05F, 2.0F * 0.05F, 3.0F * 0.05F}));
        // Layer 0 is the image written second (grey 10).
        EXPECT_EQ(opened->layer(0).value(), (LayerRuns{{GreyRun{12, 10}}, 4, 3}));
        // Number 2 was written first and has grey 0.
        EXPECT_EQ(opened->layer(2).value(), (LayerRuns{{GreyRun{12, 0}}, 4, 3}));
    }
    {
        // Numbers with gaps: the layers get indices 0 to 2, but their heights are those of layers
        // 1, 6 and 10 counted from 1.
        const Bytes archive = archive_with(config, "", {"job00000.png", "job00005.png", "job00009.png"});
        auto opened = open(core_format::testing::owned_input(archive));
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(heights_of(opened->file()), (std::vector<float>{0.05F, 6.0F * 0.05F, 10.0F * 0.05F}))
            << "the number, not the position, sets the height";
    }
    {
        // Equal numbers keep their archive order; the sixth digit is not read.
        const Bytes archive = archive_with(config, "", {"b00001.png", "part100000.png", "a00001.png", "x/00000.png"});
        auto opened = open(core_format::testing::owned_input(archive));
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->layer_entry_names(),
                  (std::vector<std::string>{"part100000.png", "x/00000.png", "b00001.png", "a00001.png"}));
    }
}

TEST(Sl1Read, LayerNumbers) {
    using format_sl1::reader::layer_number;
    // The five characters before a lower-case ".png" must be digits. "400x400" and "-0001" fail on
    // a character, "0042.png" on its length, and the directory part plays no role.
    const struct {
        const char* name;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"part00000.png", 0U},
        {"part00042.png", 42U},
        {"00042.png", 42U},
        {"a/b/x99999.png", 99999U},
        {"part100000.png", 0U},
        {"part123456.png", 23456U},
        {"thumbnail/thumbnail400x400.png", std::nullopt},
        {"thumbnail/thumbnail800x480.png", std::nullopt},
        {"0042.png", std::nullopt},
        {"part0042.png", std::nullopt},
        {"part00001.PNG", std::nullopt},
        {"part00001.png.bak", std::nullopt},
        {"part-0001.png", std::nullopt},
        {"config.ini", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(layer_number(c.name), c.number) << c.name;
}

TEST(Sl1Read, DamagedLayersFailWhenTheyAreRead) {
    std::vector<std::pair<std::string, Bytes>> entries = {
        {"config.ini", bytes_of("layerHeight = 0.05\n")},
        {"prusaslicer.ini", {}},
        {"p00000.png", png_layer(4, 3, 200)},
        {"p00001.png", bytes_of("not a picture")},
    };
    // The second image is broken, but opening reads the size from the first one alone, so the
    // damage shows when layer 1 is asked for.
    auto opened = open(core_format::testing::owned_input(zip_of(entries)));
    ASSERT_TRUE(opened.has_value()) << "only the first image is looked at when opening";
    EXPECT_TRUE(opened->layer(0).has_value());
    auto bad = opened->layer(1);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message().starts_with("a layer image could not be encoded: ")) << bad.error().message();

    // Swapping the names gives the broken bytes the number 0. They are now the first image, and
    // opening itself fails.
    std::swap(entries[2].first, entries[3].first);
    const std::string first_bad = open_failure(zip_of(entries));
    EXPECT_TRUE(first_bad.starts_with("a layer image could not be encoded: ")) << first_bad;
}

// ---------------------------------------------------------------- failures

TEST(Sl1Read, MissingPiecesAreNamed) {
    // The settings may be empty but not absent. The message names the entry that was looked for.
    EXPECT_EQ(open_failure(zip_of({{"prusaslicer.ini", {}}, {"p00000.png", png_layer(1, 1, 0)}})),
              "the file is missing config.ini");
    EXPECT_EQ(open_failure(zip_of({{"config.ini", {}}, {"p00000.png", png_layer(1, 1, 0)}})),
              "the file is missing prusaslicer.ini");
    // Both settings are present here, so the search gets as far as the images and finds none.
    EXPECT_EQ(open_failure(archive_with("", "", {})), "the file is missing any layer image");
    // A thumbnail is a PNG but has no layer number, so it does not count as a layer image.
    EXPECT_EQ(open_failure(archive_with("", "", {"thumbnail/thumbnail800x480.png"})),
              "the file is missing any layer image");
}

TEST(Sl1Read, ArchiveFailures) {
    const std::string not_zip = open_failure(bytes_of("this is not an archive at all"));
    EXPECT_TRUE(not_zip.starts_with("the archive could not be encoded: ")) << not_zip;
    // An empty input fails in the same way; rfind from position 0 tests for the prefix.
    EXPECT_EQ(open_failure({}).rfind("the archive could not be encoded: ", 0), 0U);

    const Bytes good = archive_with("", "", {"a00000.png"});
    // Which seek fails decides how far opening gets. An archive that opens all the same is
    // accepted, but a failure must be one of these two kinds.
    for (std::uint64_t k = 1; k <= 3; ++k) {
        auto r = open(std::make_unique<core_format::testing::FailingReader>(
            good, core_format::testing::FailingReader::Plan{.fail_read = 0, .fail_seek = k}));
        if (r) continue;
        EXPECT_TRUE(r.error().is<FormatError::Io>() || r.error().is<FormatError::Encoding>()) << r.error().debug();
    }
    // When the very first seek fails, the error must stay an Io error and keep its cause, not turn
    // into a message about the archive.
    auto first_seek = open(std::make_unique<core_format::testing::FailingReader>(
        good, core_format::testing::FailingReader::Plan{.fail_read = 0, .fail_seek = 1}));
    ASSERT_FALSE(first_seek.has_value());
    EXPECT_TRUE(first_seek.error().is<FormatError::Io>()) << first_seek.error().debug();
    EXPECT_NE(first_seek.error().source(), nullptr);
}

// ---------------------------------------------------------------- numbers

TEST(Sl1Read, NumbersParseOnlyWhenTheWholeTextIsOne) {
    // "1e40" is too large for a float and goes through a double; "1e400" and "1e-400" are beyond a
    // double too and are settled by the sign of the exponent. Blanks, hex, a decimal comma, a
    // second sign and an unfinished exponent are refused.
    const struct {
        const char* text;
        std::optional<float> value;
    } cases[] = {
        {"1", 1.0F},          {"+1.5", 1.5F},         {"-2", -2.0F},        {".5", 0.5F},
        {"5.", 5.0F},         {"1e3", 1000.0F},       {"2.5E-1", 0.25F},    {"1e+2", 100.0F},
        {"0.05", 0.05F},      {"inf", INF},           {"-Infinity", -INF},  {"+INF", INF},
        {"1e40", INF},        {"-1e40", -INF},        {"1e400", INF},       {"1e-50", 0.0F},
        {"1e-400", 0.0F},     {"-1e-400", -0.0F},     {"", std::nullopt},   {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"+-1", std::nullopt},
        {"--1", std::nullopt}, {"nan(1)", std::nullopt}, {"abc", std::nullopt}, {"e5", std::nullopt},
        {".", std::nullopt},  {"+", std::nullopt},    {"1e", std::nullopt}, {"12abc", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_number(c.text);
        EXPECT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (got && c.value) {
            EXPECT_EQ(*got, *c.value) << c.text;
            // -0.0 equals 0.0, so the comparison above cannot tell whether "-1e-400" kept its
            // sign.
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << c.text;
        }
    }
    // Kept out of the table because a NaN is not equal to itself.
    for (const char* nan : {"nan", "NaN", "-nan"}) {
        const auto got = parse_number(nan);
        ASSERT_TRUE(got.has_value()) << nan;
        EXPECT_TRUE(std::isnan(*got)) << nan;
    }
}

TEST(Sl1Read, CountsSaturate) {
    using format_sl1::reader::saturating_u32;
    EXPECT_EQ(saturating_u32(2.7F), 2U);
    EXPECT_EQ(saturating_u32(0.0F), 0U);
    EXPECT_EQ(saturating_u32(-3.0F), 0U);
    // NaN has no nearest integer and counts as 0.
    EXPECT_EQ(saturating_u32(NAN), 0U);
    EXPECT_EQ(saturating_u32(INF), 4294967295U);
    // 2^32 is one more than the largest 32-bit value.
    EXPECT_EQ(saturating_u32(4294967296.0F), 4294967295U);
    // Floats just below 2^32 lie 256 apart, so this is 2^32 - 256; it fits and must come through
    // unchanged.
    EXPECT_EQ(saturating_u32(4294967040.0F), 4294967040U) << "the largest float below 2^32";
}

}  // namespace
