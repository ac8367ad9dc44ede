/*
 * Checks the bytes that format_goo::header::write produces for a print job. header_of runs the
 * writer into memory, and the tests either compare the result with the golden header from
 * goo_testing or read single fields at fixed offsets. Offsets count from the start of the
 * 195477-byte header, numbers are big-endian and text sits in fixed-width fields. Jobs start from
 * goo_testing::base_job and change only what the test looks at. The last test writes nothing and
 * asks check_panel whether a panel size can be stored.
 */
#include "format_goo/header.hpp"

#include <gtest/gtest.h>

#include "core_base/stream.hpp"
#include "core_format/ser.hpp"
#include "goo_testing.hpp"

namespace {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using goo_testing::be32;
using goo_testing::bef32;
using goo_testing::Bytes;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::WaitMode;

// EXPECT is used rather than ASSERT because ASSERT returns without a value, which a function
// returning Bytes can't do. The count kept by Fields must agree with the bytes that reached the
// writer.
Bytes header_of(const PrintJob& job) {
    core_base::stream::VecWriter out;
    core_format::ser::Fields fields(out);
    auto r = format_goo::header::write(fields, job);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    EXPECT_EQ(fields.count(), out.bytes().size());
    return std::move(out).take();
}

PrintJob rest_mode_job() {
    PrintJob job = goo_testing::base_job(64, 40, 5);
    job.printer.machine_name = "BX-64 Mono";
    // The two mirror flags differ, so swapping their bytes in the header would show.
    job.printer.mirror_x = false;
    job.printer.mirror_y = true;
    job.material.waits.mode = WaitMode::Rest;
    job.material.transition_layers = 3;
    job.material.details.price = 40.0F;
    job.material.details.price_per = PriceUnit::Litre;
    job.material.details.currency = "USD";
    job.binary = true;
    job.volume_mm3 = 12345.5F;
    job.preview = core_thumbnail::image::Thumbnail::filled(30, 20, {200, 100, 50});
    // One odd pixel near the channel limits breaks up the flat colour, so the golden comparison
    // also covers colour packing and scaling.
    job.preview->pixels[5] = {1, 255, 254};
    return job;
}

TEST(GooHeader, MatchesTheLayoutFieldByField) {
    PrintJob light_off = goo_testing::base_job(64, 40, 5);

    PrintJob by_weight = goo_testing::base_job(64, 40, 7);
    by_weight.bands = {{0.1F, 0.2F, 4.0F}};  // exposure varies by height
    by_weight.material.details.price = 30.0F;
    by_weight.material.details.price_per = PriceUnit::Kilogram;
    by_weight.volume_mm3 = 4000.0F;
    // A very narrow picture: scaled to a height of 116 its width would be 3 * 116 / 900, about
    // 0.39 pixels.
    by_weight.preview = core_thumbnail::image::Thumbnail::filled(3, 900, {10, 20, 30});

    const std::vector<std::pair<const char*, PrintJob>> jobs = {
        {"light-off, no machine name, no picture", light_off},
        {"rest mode, machine name, black and white, priced by litre", rest_mode_job()},
        {"bands, priced by weight", by_weight},
    };
    for (const auto& [name, job] : jobs) {
        SCOPED_TRACE(name);
        const Bytes expected = goo_testing::golden_header(job);
        const Bytes written = header_of(job);
        ASSERT_EQ(written.size(), 195477U);
        // Comparing an offset with the size makes a failure print the first differing byte instead
        // of two dumps of 195477 bytes.
        EXPECT_EQ(goo_testing::first_difference(written, expected), written.size());
    }
}

TEST(GooHeader, RestModeAndTotalsValues) {
    const Bytes h = header_of(rest_mode_job());
    // Machine name and type both carry `machine_name`.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[92])), "BX-64 Mono");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[124])), "BX-64 Mono");
    // Black and white: anti-aliasing 1, grey 1, blur 0.
    EXPECT_EQ(Bytes(h.begin() + 188, h.begin() + 194), (Bytes{0, 1, 0, 1, 0, 0}));
    // Bytes 195318 and 195319 hold mirror_x and mirror_y.
    EXPECT_EQ(h[195318], 0);
    EXPECT_EQ(h[195319], 1);
    // Mode byte 1 means resting. The light-off time after it then reads 0 and the six rests are
    // filled, the reverse of light-off mode.
    EXPECT_EQ(h[195340], 1);
    EXPECT_EQ(bef32(h, 195341), 0.0F);
    // The same three rests appear twice in a row. They differ from each other, so a wrong order
    // within a group is caught.
    const float rests[] = {1.5F, 2.25F, 3.125F, 1.5F, 2.25F, 3.125F};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(bef32(h, 195345 + 4 * k), rests[k]) << k;
    // Weight and cost follow the volume: 12345.5 mm³ at 1.25 g/cm³ and 40 per litre.
    EXPECT_FLOAT_EQ(bef32(h, 195450), 12345.5F);
    EXPECT_FLOAT_EQ(bef32(h, 195454), 15.431875F);
    EXPECT_FLOAT_EQ(bef32(h, 195458), 0.49382F);
    // The explicit length 8 keeps the zero padding in the comparison; without it the string would
    // end at the first zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[195462]), 8), std::string("USD/L\0\0\0", 8));
    // The last seven bytes: 0x0002FB95 is 195477, the header's own size and so where the first
    // layer record starts, then a 1, then the three transition layers as a u16.
    EXPECT_EQ(Bytes(h.begin() + 195470, h.end()), (Bytes{0x00, 0x02, 0xFB, 0x95, 0x01, 0x00, 0x03}));
}

TEST(GooHeader, LightOffModeLeavesTheRestsAtZero) {
    const Bytes h = header_of(goo_testing::base_job(64, 40, 5));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[92])), "Bench Printer");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[124])), "Bench Printer");
    // Three u16 values: anti-aliasing 8, grey 16 and blur 2.
    EXPECT_EQ(Bytes(h.begin() + 188, h.begin() + 194), (Bytes{0, 8, 0, 16, 0, 2}));
    EXPECT_EQ(h[195340], 0);
    EXPECT_EQ(bef32(h, 195341), 0.75F);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(bef32(h, 195345 + 4 * k), 0.0F) << k;
    // No volume yet: volume, weight and cost read 0.
    for (std::size_t at : {195450U, 195454U, 195458U}) EXPECT_EQ(be32(h, at), 0U);
    EXPECT_EQ(be32(h, 195310), 5U);
    // Width and height are neighbouring u16 fields, read here as one u32 with the width in the
    // upper half.
    EXPECT_EQ(be32(h, 195314), (64U << 16) | 40U);
    EXPECT_EQ(bef32(h, 195320), 64.0F * 0.05F);
    EXPECT_EQ(bef32(h, 195324), 40.0F * 0.04F);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[68])), "2000-02-29 00:00:00");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[0]), 4), "V3.0");
}

// Cost is the volume in litres or the weight in kilograms times the price: 0.005 L at 20 gives
// 0.1, and 0.00625 kg at 40 gives 0.25. A zero or negative price, or no volume, gives a cost of 0.
TEST(GooHeader, CostByUnit) {
    struct Case {
        float price;
        PriceUnit unit;
        float volume;
        float cost;
    };
    // 5000 mm³ is 0.005 L; at 1.25 g/cm³ it weighs 6.25 g.
    const Case cases[] = {
        {20.0F, PriceUnit::Litre, 5000.0F, 0.1F},
        {40.0F, PriceUnit::Kilogram, 5000.0F, 0.25F},
        {0.0F, PriceUnit::Litre, 5000.0F, 0.0F},
        {-3.0F, PriceUnit::Kilogram, 5000.0F, 0.0F},
        {20.0F, PriceUnit::Litre, 0.0F, 0.0F},
    };
    for (const auto& c : cases) {
        PrintJob job = goo_testing::base_job(8, 8, 1);
        job.material.details.price = c.price;
        job.material.details.price_per = c.unit;
        job.volume_mm3 = c.volume;
        const Bytes h = header_of(job);
        EXPECT_FLOAT_EQ(bef32(h, 195458), c.cost) << c.price;
    }
}

TEST(GooHeader, PreviewsAreLetterboxedOnBlack) {
    PrintJob job = goo_testing::base_job(8, 8, 1);
    // Two pixels side by side: pure red, pure blue.
    job.preview = core_thumbnail::image::Thumbnail{{{255, 0, 0}, {0, 0, 255}}, 2, 1};
    const Bytes h = header_of(job);
    // Reads one pixel of a square preview stored row by row, two bytes each with the high byte
    // first. For the small preview, x 0 and y 29 is at 194 + 29 * 116 * 2 = 6922. Red packs to
    // 0xF800 and blue to 0x001F, five bits each at opposite ends.
    const auto pixel = [&](std::size_t base, std::uint32_t side, std::uint32_t x, std::uint32_t y) {
        const std::size_t at = base + (std::size_t{y} * side + x) * 2;
        return (unsigned{h[at]} << 8) | h[at + 1];
    };
    // 116: the picture becomes 116 × 58 at rows 29 to 86.
    EXPECT_EQ(pixel(194, 116, 0, 28), 0U);
    EXPECT_EQ(pixel(194, 116, 0, 29), 0xF800U);
    EXPECT_EQ(pixel(194, 116, 57, 86), 0xF800U);
    EXPECT_EQ(pixel(194, 116, 58, 29), 0x001FU);
    EXPECT_EQ(pixel(194, 116, 115, 86), 0x001FU);
    EXPECT_EQ(pixel(194, 116, 115, 87), 0U);
    // 290: 290 × 145 at rows 72 to 216.
    EXPECT_EQ(pixel(27108, 290, 10, 71), 0U);
    EXPECT_EQ(pixel(27108, 290, 10, 72), 0xF800U);
    EXPECT_EQ(pixel(27108, 290, 145, 216), 0x001FU);
    EXPECT_EQ(pixel(27108, 290, 145, 217), 0U);
    // Each preview is followed by a two-byte delimiter: 194 + 116 * 116 * 2 = 27106, and 27108 +
    // 290 * 290 * 2 = 195308.
    EXPECT_EQ(Bytes(h.begin() + 27106, h.begin() + 27108), (Bytes{0x0D, 0x0A}));
    EXPECT_EQ(Bytes(h.begin() + 195308, h.begin() + 195310), (Bytes{0x0D, 0x0A}));
}

TEST(GooHeader, TextFieldsAreCutOnCharacterBoundaries) {
    PrintJob job = goo_testing::base_job(8, 8, 1);
    job.material.name = std::string(40, 'r');
    job.material.details.currency = "ZAR\xE2\x82\xAC\xE2\x82\xAC";  // "ZAR€€/kg" is 12 bytes
    job.material.details.price_per = PriceUnit::Kilogram;
    job.printer.name = std::string(31, 'p') + "\xC3\xA9";  // é would straddle byte 32
    const Bytes h = header_of(job);
    // Forty letters fill the 32-byte field with no terminator, so it must be read with an explicit
    // length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[156]), 32), std::string(32, 'r'));
    // ZAR and one euro sign take 6 bytes. The second sign would need bytes 6 to 8 of an 8-byte
    // field, so it is dropped whole and two zeros pad the rest.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[195462]), 8), std::string("ZAR\xE2\x82\xAC\0\0", 8));
    // With no machine_name set, the printer's name is written here. It is cut to 31 bytes rather
    // than keeping half of the two-byte letter.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[92]), 32), std::string(31, 'p') + '\0');
}

TEST(GooHeader, PanelSidesMustFitTheirU16Fields) {
    PrintJob job = goo_testing::base_job(8, 8, 1);
    job.panel_px = {65535, 100};
    EXPECT_TRUE(format_goo::header::check_panel(job).has_value());
    job.panel_px = {65536, 100};
    auto r = format_goo::header::check_panel(job);
    ASSERT_FALSE(r.has_value());
    // get gives null when the error is of another kind, so this must hold before the next line
    // dereferences it.
    ASSERT_NE(r.error().get<FormatError::Encoding>(), nullptr);
    EXPECT_EQ(r.error().get<FormatError::Encoding>()->what, "the header");
    EXPECT_EQ(r.error().message(),
              "the header could not be encoded: a 65536x100 panel is past the 65535 the panel fields hold");
    // The height has the same limit as the width.
    job.panel_px = {100, 70000};
    EXPECT_FALSE(format_goo::header::check_panel(job).has_value());
}

}  // namespace
