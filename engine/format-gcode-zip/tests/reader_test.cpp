// Reading zipped G-code files: files this writer wrote (every layer equal, header
// facts back), and archives made entry by entry for the reader's own rules.

#include "format_gcode_zip/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core_format/png.hpp"
#include "zip_testing.hpp"

namespace {

using core_format::error::FormatError;
using core_format::testing::owned_input;
using format_gcode_zip::reader::open;
using zip_testing::archive_of;
using zip_testing::ByteVec;
using zip_testing::bytes_of;
using zip_testing::LayerRuns;

// One run of width × height pixels covers the whole image, so a 2 × 1 image is the run {2, grey}.
// `value()` throws if the encoding fails, which fails the calling test at once.
ByteVec png_of(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
    return core_format::png::encode_grey(LayerRuns{{{width * height, grey}}, width, height}).value();
}

// Rounds to the nearest thousandth in float, so 2.5004 becomes 2.5. The round-trip test passes its
// expected exposures through this, because a layer's exposure comes back to the millisecond and no
// finer.
float round_ms(float seconds) { return std::round(seconds * 1000.0F) / 1000.0F; }

TEST(GcodeZipReader, WriteThenOpenGivesBackEveryLayerAndTheHeader) {
    // The seed is fixed, so a failing round comes up again on the next run with the same standard
    // library.
    std::mt19937 rng(99);
    for (int round = 0; round < 12; ++round) {
        auto job = zip_testing::random_job(rng);
        // Rounds 1, 4, 7 and 10 use rest mode; rounds 3, 7 and 11 have no lift. Round 7 therefore
        // covers both at once, and a changed round count or divisor can lose that combination.
        if (round % 3 == 1) job.material.waits.mode = printer_profiles::material::WaitMode::Rest;
        if (round % 4 == 3) job.material.lift_distance_mm = 0.0F;
        const float volume = std::uniform_real_distribution<float>(0.0F, 50000.0F)(rng);
        std::vector<LayerRuns> layers;
        for (std::uint32_t i = 0; i < job.layer_count(); ++i) {
            layers.push_back(zip_testing::random_layer(rng, job.panel_px.width, job.panel_px.height));
        }
        auto opened = open(owned_input(zip_testing::write_file(job, layers, volume)));
        // The assertion leaves the test here on failure, because the lines below dereference
        // `opened`.
        ASSERT_TRUE(opened.has_value()) << opened.error().debug();
        const auto& f = opened->file();
        EXPECT_EQ(f.format, "zip");
        EXPECT_EQ(f.version, std::nullopt);
        EXPECT_EQ(f.width_px, job.panel_px.width);
        EXPECT_EQ(f.height_px, job.panel_px.height);
        ASSERT_TRUE(f.display_mm.has_value());
        // Sizes come back to the nearest thousandth of a millimetre, hence the tolerance of half
        // of one.
        EXPECT_NEAR(f.display_mm->width, job.printer.display.width_mm, 0.0005F);
        EXPECT_NEAR(f.display_mm->height, job.printer.display.height_mm, 0.0005F);
        EXPECT_EQ(f.machine, "Test Machine");
        EXPECT_EQ(f.slicer, "Quorvel-0.4.0");
        EXPECT_EQ(f.resin, "Test Resin");
        // The literals here and above hold only while `random_job` keeps names, layer height and
        // exposure times the same in every job. Only values it may vary are compared with `job`.
        EXPECT_EQ(f.layer_height_mm, 0.05F);
        EXPECT_EQ(f.exposure_s, 2.5F);
        EXPECT_EQ(f.bottom_exposure_s, 30.0F);
        EXPECT_EQ(f.bottom_layers, job.material.bottom_layers);
        EXPECT_EQ(f.grey_steps, 256);
        EXPECT_EQ(f.print_time_s, job.print_time_s());
        ASSERT_TRUE(f.volume_mm3.has_value());
        // The tolerance has a fixed part and one that grows with the volume: at 50000 mm³ it is
        // 0.5 + 0.05 = 0.55 mm³.
        EXPECT_NEAR(*f.volume_mm3, volume, 0.5F + volume * 1e-6F);
        ASSERT_EQ(f.layer_count(), job.layer_count());
        for (std::uint32_t i = 0; i < job.layer_count(); ++i) {
            // Offset and length stay 0 in this format's index, so a caller cannot find layer data
            // through them and has to go through `layer(i)`.
            EXPECT_EQ(f.layers[i].offset, 0U);
            EXPECT_EQ(f.layers[i].length, 0U);
            // `heights_mm` starts with the base at 0, so the top of layer i is entry i + 1.
            EXPECT_FLOAT_EQ(f.layers[i].z_mm, std::round(job.heights_mm[i + 1] * 1000.0F) / 1000.0F) << round << " " << i;
            EXPECT_FLOAT_EQ(f.layers[i].exposure_s, round_ms(job.exposure_of_layer_s(i))) << round << " " << i;
            auto layer = opened->layer(i);
            ASSERT_TRUE(layer.has_value()) << layer.error().debug();
            // Pixels are compared instead of run lists, since the same pixels can be cut into runs
            // in more than one way.
            EXPECT_EQ(layer->to_mask(), layers[i].to_mask()) << round << " " << i;
        }
        // Indices count from 0, so the layer count itself is the first index past the end.
        const auto past = opened->layer(job.layer_count());
        ASSERT_FALSE(past.has_value());
        EXPECT_EQ(past.error().message(), "layer " + std::to_string(job.layer_count()) + " was asked for in a file of " +
                                              std::to_string(job.layer_count()) + " layers");
    }
}

TEST(GcodeZipReader, LayerImagesByNumber) {
    const ByteVec gcode = bytes_of(";resolutionX:2\n;resolutionY:1\n");
    // All entries share one image, because only their names decide the outcome here.
    const ByteVec img = png_of(2, 1, 1);
    // The entries are deliberately out of order, so a right result cannot come from archive order.
    // Seven images are passed over: the two previews, a.png, 1.PNG (the ending is case-sensitive),
    // x/1.png (inside a folder), -1.png, and 4294967296.png, which is one past the largest 32-bit
    // number.
    auto opened = open(owned_input(archive_of({{"run.gcode", gcode},
                                               {"preview.png", img},
                                               {"10.png", img},
                                               {"9.png", img},
                                               {"03.png", img},
                                               {"a.png", img},
                                               {"1.PNG", img},
                                               {"x/1.png", img},
                                               {"+3.png", img},
                                               {"3.png", img},
                                               {"-1.png", img},
                                               {"4294967296.png", img},
                                               {"4294967295.png", img},
                                               {"2.png", img},
                                               {"preview_cropping.png", img}})));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    // Sorting is by value, not text, so 9 comes before 10. The names 03, +3 and 3 all mean 3; none
    // is dropped, and they keep their archive order. Gaps in the numbering, such as 4 to 8, are no
    // error.
    EXPECT_EQ(opened->layer_names(),
              (std::vector<std::string>{"2.png", "03.png", "+3.png", "3.png", "9.png", "10.png", "4294967295.png"}));
}

TEST(GcodeZipReader, HeaderDefaultsAndFallbacks) {
    const ByteVec img = png_of(3, 2, 77);
    // Two blocks, three images: the third layer at 3 × layerHeight with the normal exposure.
    auto opened = open(owned_input(archive_of({{"run.gcode", bytes_of(";layerHeight:0.05\n;normalExposureTime:2\n"
                                                                      ";bottomLayCount:4\n;bottomLayExposureTime:9\n"
                                                                      ";resin:\n;machineX:12\n"
                                                                      ";LAYER_START:0\n;PositionZ:0.05mm\n"
                                                                      ";LAYER_START:1\n;PositionZ:0.1mm\n")},
                                               {"1.png", img},
                                               {"2.png", img},
                                               {"3.png", img}})));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    const auto& f = opened->file();
    EXPECT_EQ(f.width_px, 3U);  // from the first image
    EXPECT_EQ(f.height_px, 2U);
    EXPECT_EQ(f.bottom_layers, 4U);
    EXPECT_EQ(f.bottom_exposure_s, 9.0F);
    // A key with an empty value counts as absent, like the machine and slicer keys that are not
    // there at all.
    EXPECT_EQ(f.resin, std::nullopt);
    EXPECT_EQ(f.machine, std::nullopt);
    EXPECT_EQ(f.slicer, std::nullopt);
    EXPECT_EQ(f.display_mm, std::nullopt);  // machineY missing
    EXPECT_EQ(f.print_time_s, std::nullopt);
    EXPECT_EQ(f.volume_mm3, std::nullopt);
    ASSERT_EQ(f.layers.size(), 3U);
    // The height comes from the layer's own block, with the mm suffix accepted.
    EXPECT_EQ(f.layers[1].z_mm, 0.1F);
    // A block that states no exposure gives 0. Neither the normal 2 s nor the bottom 9 s is filled
    // in, although layer 1 lies within the four bottom layers.
    EXPECT_EQ(f.layers[1].exposure_s, 0.0F);
    // The expected value is the same float product the fallback needs, which lets the comparison
    // be exact.
    EXPECT_EQ(f.layers[2].z_mm, 3.0F * 0.05F);
    EXPECT_EQ(f.layers[2].exposure_s, 2.0F);
    auto layer = opened->layer(2);
    ASSERT_TRUE(layer.has_value());
    // All 3 × 2 pixels share one grey, so the run goes on across the row end and there is a single
    // run of 6.
    EXPECT_EQ(layer->runs, (std::vector<core_raster::runs::Run>{{6, 77}}));

    // Both sizes and no image: no layers. Fractions are cut; the longer bottom keys win.
    opened = open(owned_input(archive_of({{"run.gcode", bytes_of(";resolutionX:1440.9\n;resolutionY:2560\n"
                                                                 ";bottomLayCount:4\n;bottomLayerCount:5\n"
                                                                 ";estimatedPrintTime:-3\n;volume:0.25\n")}})));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_EQ(opened->file().width_px, 1440U);
    EXPECT_EQ(opened->file().height_px, 2560U);
    EXPECT_EQ(opened->file().bottom_layers, 5U);
    // A negative time becomes 0 and is still present, unlike the missing key above, which gives no
    // value.
    EXPECT_EQ(opened->file().print_time_s, 0U);
    // The header's volume unit is 1000 mm³, so 0.25 becomes 250.
    EXPECT_EQ(opened->file().volume_mm3, 250.0F);
    EXPECT_TRUE(opened->file().layers.empty());

    // 16384 × 16384 is 2^28 = 268435456 pixels and is still accepted; the 20000 × 20000 panel
    // refused in the next test has 400000000.
    opened = open(owned_input(archive_of({{"run.gcode", bytes_of(";resolutionX:16384\n;resolutionY:16384\n")}})));
    EXPECT_TRUE(opened.has_value());
}

TEST(GcodeZipReader, Failures) {
    auto opened = open(owned_input(bytes_of("PK but no archive")));
    ASSERT_FALSE(opened.has_value());
    // `get` gives a null pointer for any other kind of error, so this is checked before `what` is
    // read.
    const auto* encoding = opened.error().get<FormatError::Encoding>();
    ASSERT_NE(encoding, nullptr) << opened.error().debug();
    EXPECT_EQ(encoding->what, "the archive");

    // A hundred zero bytes are no archive either, but a failure of the stream itself has to
    // surface as `Io` and not as the `Encoding` error above.
    opened = open(std::make_unique<core_format::testing::FailingReader>(ByteVec(100, 0),
                                                                        core_format::testing::FailingReader::Plan{1, 0}));
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().is<FormatError::Io>()) << opened.error().debug();

    opened = open(owned_input(archive_of({{"1.png", png_of(1, 1, 0)}})));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "the file is missing run.gcode");

    // One side alone does not give the panel. The reader then needs the first image for the size,
    // and there is none.
    opened = open(owned_input(archive_of({{"run.gcode", bytes_of(";resolutionX:4\n")}})));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "the file is missing any layer image");

    opened = open(owned_input(archive_of({{"run.gcode", bytes_of(";resolutionX:20000\n;resolutionY:20000\n")}})));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "the header states a 20000x20000 panel, which no printer has");

    // 65536 × 65536 is 2^32, which wraps to 0 in 32-bit arithmetic. The limit check has to
    // multiply in a wider type, or this panel would pass as empty.
    opened = open(owned_input(archive_of({{"run.gcode", bytes_of(";resolutionX:65536\n;resolutionY:65536\n")}})));
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().is<FormatError::PanelTooLarge>());

    // A first image that is no PNG, when the panel must come from it.
    opened = open(owned_input(archive_of({{"run.gcode", bytes_of("")}, {"1.png", bytes_of("not a png")}})));
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().is<FormatError::Encoding>()) << opened.error().debug();
}

}  // namespace
