/*
 * Tests the text of config.ini and prusaslicer.ini and the helpers that build them: number
 * formatting, the line layout and the cleaning of names. The value tests take sample_job, change a
 * few fields, build a text and look up single keys with value_of, so they do not depend on the
 * order of the lines. Expected values that a test does not set itself come from sample_job and
 * change with it.
 */
#include "format_sl1/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "sl1_testing.hpp"

namespace {

using format_sl1::config::config_ini;
using format_sl1::config::Ini;
using format_sl1::config::prusaslicer_ini;
using format_sl1::config::trimmed;
using sl1_testing::sample_job;

// The value of one key in an INI text, or "(missing)".
std::string value_of(const std::string& ini, const std::string& key) {
    // The " = " belongs to the search, so that "expTime" does not match "expTimeFirst"; the line
    // feed in front keeps it from matching inside a value.
    const std::string head = key + " = ";
    // Searches from the end, so a repeated key gives its last line, the one a reader of the file
    // would keep.
    std::size_t at = ini.rfind("\n" + head);
    // The first line has no line feed before it and needs its own test. Elsewhere the + 1 steps
    // over the line feed that was found.
    at = at == std::string::npos ? (ini.starts_with(head) ? 0 : std::string::npos) : at + 1;
    if (at == std::string::npos) return "(missing)";
    // Without a final line feed this is npos, and substr then cuts the huge length to the rest of
    // the text.
    const std::size_t end = ini.find('\n', at);
    return ini.substr(at + head.size(), end - at - head.size());
}

TEST(Trimmed, FourDecimalsWithoutTrailingZeros) {
    const struct {
        float in;
        const char* out;
    } cases[] = {
        {2.0F, "2"},
        {0.05F, "0.05"},
        {12.34567F, "12.3457"},
        {0.00001F, "0"},
        {0.0F, "0"},
        {120.0F, "120"},  // zeros before the point stay
        {100.0F, "100"},
        {68.04F, "68.04"},
        {1234.5F / 1000.0F, "1.2345"},
        {0.5F, "0.5"},
        {-2.5F, "-2.5"},
        {1e10F, "10000000000"},
        // Halves go to the even digit: 0.03125 and 0.09375 are exact in binary.
        {0.03125F, "0.0312"},
        {0.09375F, "0.0938"},
        // Rounding looks at the exact binary value, not at the decimal literal:
        // 1.00005F is 1.0000499487..., 1.00025F is 1.0002499818..., 0.00015F is 0.00015000000712...
        {1.00005F, "1"},
        {1.00025F, "1.0002"},
        {0.00015F, "0.0002"},
        {0.00005F, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.in), c.out) << c.in;
    // The largest float is written out in full, with no exponent and no decimals left.
    EXPECT_EQ(trimmed(std::numeric_limits<float>::max()), "340282346638528859811704183484516925440");
    EXPECT_EQ(trimmed(std::numeric_limits<float>::infinity()), "inf");
}

TEST(IniLines, KeyBlankEqualsBlankValueLineFeed) {
    Ini ini;
    ini.text("action", "print");
    // The largest 32-bit unsigned value, which a signed conversion would turn into -1.
    ini.integer("numFast", 4294967295U);
    ini.real("expTime", 2.25F);
    ini.text("empty", "");
    EXPECT_EQ(ini.str(), "action = print\nnumFast = 4294967295\nexpTime = 2.25\nempty = \n");
}

TEST(IniLines, ControlCharactersInNamesBecomeSpaces) {
    Ini ini;
    // The literal is split because a hex escape would take the following "a" or "b" as another
    // digit. The "\r\t" gives two spaces, while the two bytes of U+0085 are one character and give
    // one.
    ini.text("materialName", "x\nexpTime = 99\r\tz\x7F" "a\xC2\x85" "b");  // C0, DEL and C1 (U+0085)
    EXPECT_EQ(ini.str(), "materialName = x expTime = 99  z a b\n");

    auto job = sample_job();
    // Each name carries a line feed and a second setting. That setting must stay inside the value,
    // and the real key must keep the job's own value.
    job.material.name = "Grey\nnumFast = 0";
    job.printer.manufacturer = "Vendor\r\nprinter_model = SL1S";
    job.printer.machine_name.reset();
    job.printer.name = "Mine\nprinterModel = SL1S";
    const std::string config = config_ini(job, "part", false);
    const std::string prusa = prusaslicer_ini(job, false);
    EXPECT_EQ(value_of(config, "materialName"), "Grey numFast = 0");
    EXPECT_EQ(value_of(config, "printerProfile"), "Mine printerModel = SL1S");
    EXPECT_EQ(value_of(config, "numFast"), "3");
    EXPECT_EQ(value_of(config, "printerModel"), "SL1");
    EXPECT_EQ(value_of(prusa, "printer_vendor"), "Vendor  printer_model = SL1S");
    EXPECT_EQ(value_of(prusa, "printer_settings_id"), "Mine printerModel = SL1S");
    EXPECT_EQ(value_of(prusa, "material_name"), "Grey numFast = 0");
    EXPECT_EQ(value_of(prusa, "printer_model"), "SL1");
    // One line per key, whatever the names hold.
    EXPECT_EQ(std::count(config.begin(), config.end(), '\n'), 19);
    EXPECT_EQ(std::count(prusa.begin(), prusa.end(), '\n'), 23);
}

TEST(IniValues, JobDirIsReducedToASafeName) {
    const auto job = sample_job();
    // Slash and blank become "_", giving ".._x_y"; then the leading dot is replaced too.
    EXPECT_EQ(value_of(config_ini(job, "../x y", false), "jobDir"), "_._x_y");
    EXPECT_EQ(value_of(config_ini(job, ".hidden", false), "jobDir"), "_hidden");
    EXPECT_EQ(value_of(config_ini(job, "", false), "jobDir"), "part");
}

TEST(IniValues, PrinterProfileFallsBackToTheName) {
    auto job = sample_job();
    EXPECT_EQ(value_of(config_ini(job, "part", false), "printerProfile"), "Original Prusa SL1");
    // With no machine name, both texts fall back to the printer's name.
    job.printer.machine_name.reset();
    EXPECT_EQ(value_of(config_ini(job, "part", false), "printerProfile"), "Bench SL1");
    EXPECT_EQ(value_of(prusaslicer_ini(job, false), "printer_settings_id"), "Bench SL1");
}

TEST(IniValues, OrientationFollowsThePanel) {
    const struct {
        std::uint32_t w, h;
        // Landscape needs a width greater than the height: 20 × 20 is portrait, 21 × 20 is
        // landscape.
        const char* out;
    } cases[] = {{2560, 1620, "landscape"}, {1440, 2560, "portrait"}, {20, 20, "portrait"}, {21, 20, "landscape"}};
    for (const auto& c : cases) {
        auto job = sample_job();
        job.printer.display.width_px = c.w;
        job.printer.display.height_px = c.h;
        const std::string prusa = prusaslicer_ini(job, false);
        EXPECT_EQ(value_of(prusa, "display_orientation"), c.out) << c.w << "x" << c.h;
        EXPECT_EQ(value_of(prusa, "display_pixels_x"), std::to_string(c.w));
        EXPECT_EQ(value_of(prusa, "display_pixels_y"), std::to_string(c.h));
    }
}

TEST(IniValues, ExposureAndHeightComeFromTheJob) {
    // Layers of 0.1 mm for a resin tuned at 0.05 mm: the header exposure is corrected,
    // 2.5 × e^0.5 = 4.12180..., and the bottom exposure is not.
    auto job = sample_job();
    // Three heights bound two layers, hence numFast = 2 below.
    job.heights_mm = {0.0F, 0.1F, 0.2F};
    const std::string config = config_ini(job, "part", false);
    const std::string prusa = prusaslicer_ini(job, false);
    EXPECT_EQ(value_of(config, "expTime"), "4.1218");
    EXPECT_EQ(value_of(config, "expTimeFirst"), "30");
    EXPECT_EQ(value_of(config, "layerHeight"), "0.1");
    EXPECT_EQ(value_of(prusa, "exposure_time"), "4.1218");
    EXPECT_EQ(value_of(prusa, "layer_height"), "0.1");
    EXPECT_EQ(value_of(prusa, "initial_layer_height"), "0.1");
    EXPECT_EQ(value_of(config, "numFast"), "2");

    job.volume_mm3 = 0.0F;
    EXPECT_EQ(value_of(config_ini(job, "part", false), "usedMaterial"), "0");
    // Cubic millimetres in the job, millilitres in the file: 1234.5 / 1000 = 1.2345.
    job.volume_mm3 = 1234.5F;
    EXPECT_EQ(value_of(config_ini(job, "part", false), "usedMaterial"), "1.2345");
}

}  // namespace
