// Reading CWS archives: files this writer wrote (every layer equal, header facts
// back), and archives made entry by entry for the reader's own rules.

#include "format_cws/reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core_format/png.hpp"
#include "cws_testing.hpp"
#include "format_cws/conf.hpp"
#include "format_cws/gcode.hpp"

namespace {

using core_format::error::FormatError;
using core_format::testing::owned_input;
using cws_testing::archive_of;
using cws_testing::ByteVec;
using cws_testing::bytes_of;
using cws_testing::LayerRuns;
using format_cws::reader::natural;
using format_cws::reader::open;

// One run covers the whole panel. If encoding fails, value() throws and the test stops there
// instead of going on with an empty image.
ByteVec png_of(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
    return core_format::png::encode_grey(LayerRuns{{{width * height, grey}}, width, height}).value();
}

// Layers are compared pixel by pixel, so the test does not depend on how the runs are divided
// after decoding.
std::vector<std::uint8_t> mask_of(const LayerRuns& l) { return l.to_mask().pixels; }

TEST(CwsReader, WriteThenOpenGivesBackEveryLayerAndTheHeader) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(2024);
    for (int round = 0; round < 12; ++round) {
        auto job = cws_testing::random_job(rng);
        // Every other job lifts less than a layer, which must not move the layers.
        if (round % 2 == 1) {
            job.material.lift_distance_mm = 0.02F;
            job.material.bottom_lift_distance_mm = 0.0F;
        }
        // Two and three share no factor, so the twelve rounds cover both wait modes with both long
        // and short lifts: rounds 2 and 8 rest with a long lift, rounds 5 and 11 with a short one.
        if (round % 3 == 2) job.material.waits.mode = printer_profiles::material::WaitMode::Rest;
        std::vector<LayerRuns> layers;
        for (std::uint32_t i = 0; i < job.layer_count(); ++i) {
            layers.push_back(cws_testing::random_layer(rng, job.panel_px.width, job.panel_px.height));
        }
        const ByteVec bytes = cws_testing::write_file(job, layers);
        auto opened = open(owned_input(bytes));
        // The message is only evaluated when the assertion fails, so asking for the error is valid
        // there.
        ASSERT_TRUE(opened.has_value()) << opened.error().debug();
        const auto& f = opened->file();
        EXPECT_EQ(f.format, "cws");
        EXPECT_EQ(f.width_px, job.panel_px.width);
        EXPECT_EQ(f.height_px, job.panel_px.height);
        EXPECT_EQ(f.layer_height_mm, 0.05F);
        EXPECT_EQ(f.exposure_s, 2.5F);
        EXPECT_EQ(f.bottom_exposure_s, 30.0F);
        EXPECT_EQ(f.bottom_layers, job.material.bottom_layers);
        EXPECT_EQ(f.grey_steps, 256);
        EXPECT_EQ(f.slicer, "Quorvel-0.4.0");
        EXPECT_EQ(f.machine, "UV_LCD");
        EXPECT_EQ(f.resin, "Test Resin");
        ASSERT_TRUE(f.display_mm.has_value());
        // Panel sides are multiples of 0.05 mm, so three decimals in the G-code hold them fully
        // and only float noise remains.
        EXPECT_NEAR(f.display_mm->width, job.printer.display.width_mm, 1e-4F);
        EXPECT_NEAR(f.display_mm->height, job.printer.display.height_mm, 1e-4F);
        // The archive gives back neither a print time nor a volume, even though finish is handed a
        // volume.
        EXPECT_FALSE(f.print_time_s.has_value());
        EXPECT_FALSE(f.volume_mm3.has_value());
        ASSERT_EQ(f.layer_count(), job.layer_count());
        for (std::uint32_t i = 0; i < job.layer_count(); ++i) {
            // heights_mm starts with the bottom of the first layer, so the top of layer i is entry
            // i + 1.
            EXPECT_NEAR(f.layers[i].z_mm, job.heights_mm[i + 1], 1e-5F) << round << " " << i;
            // Exposures are written in whole milliseconds, so half a millisecond is the largest
            // error the rounding can cause.
            EXPECT_NEAR(f.layers[i].exposure_s, job.exposure_of_layer_s(i), 0.0005F) << round << " " << i;
            auto layer = opened->layer(i);
            ASSERT_TRUE(layer.has_value()) << layer.error().debug();
            EXPECT_EQ(layer->width, job.panel_px.width);
            EXPECT_EQ(layer->height, job.panel_px.height);
            EXPECT_EQ(mask_of(*layer), mask_of(layers[i])) << round << " " << i;
        }
        // Indices run from 0 to the count minus 1; the count itself is the first one past the end
        // and must give an error, not the last layer.
        const auto past = opened->layer(job.layer_count());
        ASSERT_FALSE(past.has_value());
        EXPECT_TRUE(past.error().is<FormatError::NoSuchLayer>());
    }
}

TEST(CwsReader, UnevenLayersReadBackAtTheirOwnHeights) {
    auto job = cws_testing::small_job();
    job.printer.firmware.variable_layer_height = true;
    // The steps are 0.05, 0.07, 0.03 and 0.10 mm. Each layer's retract must use its own step, for
    // instance 6.000 up and 5.930 down for layer 1; one shared thickness would put the heights off
    // from there on.
    job.heights_mm = {0.0F, 0.05F, 0.12F, 0.15F, 0.25F};
    std::mt19937 rng(5);
    std::vector<LayerRuns> layers;
    for (int i = 0; i < 4; ++i) layers.push_back(cws_testing::random_layer(rng, 8, 4));
    auto opened = open(owned_input(cws_testing::write_file(job, layers)));
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(opened->file().layers.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(opened->file().layers[i].z_mm, job.heights_mm[i + 1], 1e-5F);
    EXPECT_EQ(opened->file().layer_height_mm, 0.1F);  // the largest step
}

TEST(CwsReader, NaturalOrderOfLayerNames) {
    // The key holds the digits of the name, joined across letters, with their number in front.
    // Comparing the length first puts 9 before 10, where plain text order would do the opposite.
    EXPECT_EQ(natural("x1y2.png"), (format_cws::reader::NaturalKey{2, "12"}));
    EXPECT_LT(natural("quorvel9.png"), natural("quorvel10.png"));
    // Letters play no part: b2 comes before a0010 although b follows a.
    EXPECT_LT(natural("b2.png"), natural("a0010.png"));

    const ByteVec conf = bytes_of("xres = 2\nyres = 1\n");
    const ByteVec img = png_of(2, 1, 9);
    // The entries are out of order on purpose. b2.png and a2.png have equal keys, so b2.png stays
    // first, as in the archive. dir/0.png would lead the list if folders counted, and 1.PNG shows
    // that the extension may be in capitals.
    const ByteVec bytes = archive_of({{"slice.conf", conf},
                                      {"10.png", img},
                                      {"b2.png", img},
                                      {"dir/0.png", img},
                                      {"1.PNG", img},
                                      {"9.png", img},
                                      {"a2.png", img},
                                      {"notes.txt", conf},
                                      {"12.png", img}});
    auto opened = open(owned_input(bytes));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    // Equal keys keep their archive order; images in folders are not layers.
    EXPECT_EQ(opened->layer_names(),
              (std::vector<std::string>{"1.PNG", "b2.png", "a2.png", "9.png", "10.png", "12.png"}));
}

TEST(CwsReader, SettingsAndFallbacks) {
    const ByteVec img = png_of(3, 2, 200);

    // No G-code: every layer at (i + 1) × thickness with the normal exposure.
    auto opened = open(owned_input(archive_of({{"slice.conf", bytes_of("# conf version 1.0\r\nthickness = 0.1\r\n"
                                                                       "layers_expo_ms = 2500\r\nhead_layers_num = 3.9\r\n")},
                                               {"a1.png", img},
                                               {"a2.png", img}})));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    const auto& f = opened->file();
    EXPECT_EQ(f.width_px, 3U);  // from the first image
    EXPECT_EQ(f.height_px, 2U);
    EXPECT_EQ(f.exposure_s, 2.5F);
    EXPECT_EQ(f.bottom_exposure_s, 2.5F);  // no head_layers_expo_ms: the normal one
    // 3.9 is cut to 3, not rounded to 4. The count is kept although the archive holds only two
    // layers.
    EXPECT_EQ(f.bottom_layers, 3U);
    EXPECT_EQ(f.slicer, std::nullopt);
    EXPECT_EQ(f.display_mm, std::nullopt);
    ASSERT_EQ(f.layers.size(), 2U);
    EXPECT_EQ(f.layers[0].z_mm, 0.1F);
    EXPECT_EQ(f.layers[1].z_mm, 0.2F);
    EXPECT_EQ(f.layers[1].exposure_s, 2.5F);
    auto layer = opened->layer(1);
    ASSERT_TRUE(layer.has_value());
    // All 3 × 2 = 6 pixels share one grey, so they come back as a single run.
    EXPECT_EQ(layer->runs, (std::vector<core_raster::runs::Run>{{6, 200}}));

    // The slicer named by the G-code when the settings' first line names none; any
    // ".gcode" entry in any folder, in any letter case.
    opened = open(owned_input(archive_of({{"slice.conf", bytes_of("# conf version 1.0\nxres = 4\nyres = 5\n")},
                                          {"sub/Print.GCODE", bytes_of(";(Slicer = Other 1.2)\n;(Resin = )\n")}})));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_EQ(opened->file().slicer, "Other 1.2");
    // A resin parameter that is there but empty counts as no resin name.
    EXPECT_EQ(opened->file().resin, std::nullopt);
    EXPECT_EQ(opened->file().width_px, 4U);
    EXPECT_TRUE(opened->file().layers.empty());  // both sizes given: no image needed
}

TEST(CwsReader, Failures) {
    // Not an archive at all.
    auto opened = open(owned_input(bytes_of("this is no zip archive")));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "this is not a cws: the magic reads 0x00000000");

    // A stream that fails.
    opened = open(std::make_unique<core_format::testing::FailingReader>(ByteVec(100, 0),
                                                                        core_format::testing::FailingReader::Plan{1, 0}));
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().is<FormatError::Io>()) << opened.error().debug();

    // No settings.
    opened = open(owned_input(archive_of({{"quorvel0000.png", png_of(2, 2, 1)}})));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "the file is missing the archive entry slice.conf");

    // No size and no image.
    opened = open(owned_input(archive_of({{"slice.conf", bytes_of("xres = 4\n")}})));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "the file is missing any layer image");

    // A size past 2^28 pixels, or one whose product passes 32 bits.
    opened = open(owned_input(archive_of({{"slice.conf", bytes_of("xres = 20000\nyres = 20000\n")}})));
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().is<FormatError::PanelTooLarge>());
    // 16384 × 16384 is exactly 2^28, so the limit itself is still allowed.
    opened = open(owned_input(archive_of({{"slice.conf", bytes_of("xres = 16384\nyres = 16384\n")}})));
    EXPECT_TRUE(opened.has_value());
    // 65536 × 65536 is 2^32, which wraps to 0 in 32 bits and would slip under the limit, so the
    // product has to be checked in a wider type.
    opened = open(owned_input(archive_of({{"slice.conf", bytes_of("xres = 65536\nyres = 65536\n")}})));
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().is<FormatError::PanelTooLarge>());

    // A layer image that is not grey fails when the layer is read.
    const auto colour = core_format::png::encode_colour(core_thumbnail::image::Thumbnail::filled(2, 2, {1, 2, 3}));
    ASSERT_TRUE(colour.has_value());
    opened = open(owned_input(archive_of({{"slice.conf", bytes_of("xres = 2\nyres = 2\n")}, {"1.png", *colour}})));
    // Opening succeeds because both sizes are in the settings and no image has to be decoded yet;
    // the colour image only fails once its layer is asked for.
    ASSERT_TRUE(opened.has_value());
    const auto layer = opened->layer(0);
    ASSERT_FALSE(layer.has_value());
    EXPECT_TRUE(layer.error().is<FormatError::Encoding>()) << layer.error().debug();
}

}  // namespace
