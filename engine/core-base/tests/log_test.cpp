/*
 * Checks the three stages a log event passes: `Filter` picks a level for a target, an installed
 * sink receives what the filter lets through, and the line formatter turns a message into one
 * line. `install` acts on state shared by the whole process, so the capture test puts a new sink
 * and an info filter in place before it ends.
 */
#include "core_base/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using core_base::log::Filter;
using core_base::log::Level;

TEST(LogFilter, DirectivesAndPrefixes) {
    auto info = Filter::parse("info");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->level_for("core_mesh_io::stl"), Level::info);

    // The directive that names a prefix of the target beats the bare level, which serves targets
    // without a match.
    auto mixed = Filter::parse("core_mesh_io=debug,warn");
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->level_for("core_mesh_io::stl"), Level::debug);
    EXPECT_EQ(mixed->level_for("core_slicer::plane"), Level::warn);
    EXPECT_EQ(mixed->most_verbose(), Level::debug);

    // With no bare level given, a target that matches nothing is off.
    auto only = Filter::parse("core_pipeline=trace");
    ASSERT_TRUE(only.has_value());
    EXPECT_EQ(only->level_for("core_pipeline::write"), Level::trace);
    EXPECT_EQ(only->level_for("quorvel"), Level::off);

    // Both prefixes fit `core_base::x` and the longer one decides. `core` also fits
    // `core_geometry`, so a prefix need not end at a `::`. Level names may be in capitals, and a
    // space after the comma is accepted.
    auto nested = Filter::parse("core=info, core_base=TRACE");
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->level_for("core_base::x"), Level::trace);
    EXPECT_EQ(nested->level_for("core_geometry"), Level::info);

    // A target without a level means trace.
    auto bare_target = Filter::parse("core_base");
    ASSERT_TRUE(bare_target.has_value());
    EXPECT_EQ(bare_target->level_for("core_base::log"), Level::trace);

    // In order: an unknown level, an empty target, empty text, a space inside a target, and a span
    // in brackets.
    for (const char* bad : {"core=loud", "info,=debug", "", "a b=info", "x[span]=debug"}) {
        EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
    }
}

TEST(LogCapture, EventsReachTheInstalledSink) {
    auto sink = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(sink, Filter::level(Level::debug));
    auto lg = core_base::log::logger("core_base::log_test");
    lg->debug("loaded thing path={:?} faces={}", "a.stl", 12);
    lg->trace("not shown");
    auto records = sink->records();
    // This comes before the ASSERT, which would leave the test early and keep the debug filter in
    // force for later tests. `records` was already taken from the first sink.
    core_base::log::install(std::make_shared<core_base::log::CaptureSink>(), Filter::level(Level::info));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].target, "core_base::log_test");
    EXPECT_EQ(records[0].level, Level::debug);
    EXPECT_EQ(records[0].message, "loaded thing path=\"a.stl\" faces=12");
    // The same logger follows a later filter.
    EXPECT_EQ(lg->level(), Level::info);
}

// A resin name read from a file, with an OSC title sequence, a bell and a forged
// second line: the written line escapes each control character and stays one line.
TEST(LogLine, ControlCharactersInMessagesAreEscaped) {
    for (const bool colour : {false, true}) {
        auto formatter = core_base::log::line_formatter(colour);
        // Kept in a named string because spdlog's `log_msg` holds just a view of it.
        const std::string payload = "E\x1b]0;t\x07\nerror: x\r\xC2\x9B";
        const spdlog::details::log_msg msg("quorvel_cli::sliced_file", Level::warn, payload);
        spdlog::memory_buf_t out;
        formatter->format(msg, out);
        const std::string line(out.data(), out.size());
        // Only the end of the line is compared, with and without colour, so nothing may follow the
        // message except the line break.
        EXPECT_TRUE(line.ends_with(" quorvel_cli::sliced_file: E\\u{1b}]0;t\\u{7}\\u{a}error: x\\u{d}\\u{9b}\n"))
            << line;
        EXPECT_EQ(line.find('\x07'), std::string::npos);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
}

}  // namespace
