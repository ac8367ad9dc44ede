// The settings text: its exact bytes, and reading it back.

#include "format_cws/conf.hpp"

#include <gtest/gtest.h>

#include "cws_testing.hpp"

namespace {

using cws_testing::small_job;
using format_cws::conf::parse;
using format_cws::conf::slicer;

// The numbers follow from small_job: 8 px over 0.4 mm give 20 pixels per mm, and the 0.5 s
// light-off delay gives 500 ms. The final lift is half of the 165 mm travel, 82.5, written as the
// whole number 83.
TEST(CwsConf, SettingsTextOfTheSmallJob) {
    // Keys padded to 24 characters: every "=" in column 25.
    constexpr std::string_view expected =
        "# Quorvel-0.4.0\n"
        "# conf version 1.0\n"
        "\n"
        "xppm                    = 20.000\n"
        "yppm                    = 20.000\n"
        "xres                    = 8\n"
        "yres                    = 4\n"
        "thickness               = 0.050\n"
        "layers_num              = 2\n"
        "head_layers_num         = 1\n"
        "layers_expo_ms          = 2500\n"
        "head_layers_expo_ms     = 30000\n"
        "wait_before_expo_ms     = 500\n"
        "lift_distance           = 6.000\n"
        "lift_up_speed           = 65\n"
        "lift_down_speed         = 150\n"
        "lift_when_finished      = 83\n";
    const std::string text = format_cws::conf::settings_text(small_job());
    EXPECT_EQ(text, expected);
    for (const auto& line : cws_testing::lines_of(text)) {
        if (!line.empty() && line[0] != '#') {
            EXPECT_EQ(line.find('='), 24U) << line;
        }
    }
}

// The resin still carries its 0.5 s light-off delay here, yet rest mode must write 0. With 160 mm
// of travel the final lift is exactly 80, so no rounding is involved.
TEST(CwsConf, RestModeWritesNoWaitBeforeExposure) {
    auto job = small_job();
    job.material.waits.mode = printer_profiles::material::WaitMode::Rest;
    job.printer.build_volume.z = 160.0F;
    const auto settings = parse(format_cws::conf::settings_text(job));
    EXPECT_EQ(settings.at("wait_before_expo_ms"), "0");
    EXPECT_EQ(settings.at("lift_when_finished"), "80");
}

TEST(CwsConf, ParseTrimsSkipsCommentsAndKeepsTheLastValue) {
    const auto m = parse("# Quorvel-0.4.0\r\n"
                         "xres = 1440\r\n"
                         "  yres\t=   2560  \r\n"
                         "#xres = 1\n"
                         "no equals here\n"
                         "key = a = b\n"
                         "xres=1441\n"
                         "Xres = 7\n"
                         "=empty key\n"
                         "last = no line feed");
    // The six keys are xres, yres, key, Xres, the empty key and last. Keys are case-sensitive, a
    // line splits at its first equals sign, and the commented xres does not count.
    EXPECT_EQ(m.size(), 6U);
    EXPECT_EQ(m.at("xres"), "1441");
    EXPECT_EQ(m.at("yres"), "2560");
    EXPECT_EQ(m.at("key"), "a = b");
    EXPECT_EQ(m.at("Xres"), "7");
    EXPECT_EQ(m.at(""), "empty key");
    EXPECT_EQ(m.at("last"), "no line feed");
}

TEST(CwsConf, SlicerComesFromTheFirstLine) {
    EXPECT_EQ(slicer(format_cws::conf::settings_text(small_job())), "Quorvel-0.4.0");
    // Leading hash signs and spaces go, as does the carriage return, but spaces at the end stay.
    EXPECT_EQ(slicer("## Some Slicer 2.1  \r\nx = 1\n"), "Some Slicer 2.1  ");
    EXPECT_EQ(slicer("# conf version 1.0\n"), std::nullopt);
    EXPECT_EQ(slicer("# # #\nxres = 1\n"), std::nullopt);
    EXPECT_EQ(slicer(""), std::nullopt);
    // A first line without a hash sign is still taken as the name.
    EXPECT_EQ(slicer("xres = 1"), "xres = 1");
}

}  // namespace
