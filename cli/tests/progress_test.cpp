/*
 * Checks the progress display from its pieces up to the object that drives it: templates are
 * parsed into styles and rendered for given numbers, then bars built on those styles draw into a
 * pipe, and an observer passes window and layer reports on to a callback and a bar. The style
 * tests compare exact strings and need no descriptor. The bar tests read back the raw bytes,
 * control codes included, so what they see depends on when the pipe was last emptied. The last
 * test covers the switches that silence the display.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/progress.hpp"

namespace {

using namespace quorvel_cli;
using std::chrono::seconds;

// A pipe whose read end collects what a bar draws.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        // Non-blocking, because the write end stays open in this process: a read of the empty pipe
        // then fails and ends the loop in drain(), where a blocking one would wait forever.
        EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);
    }
    // Each test declares its Pipe before its bars, so the bars are destroyed first, while the
    // descriptor they draw to is still open.
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    // Reading consumes the bytes, so each call returns only what was drawn since the one before.
    std::string drain() const {
        std::string out;
        char buf[4096];
        ssize_t n = 0;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Style, TheSharedTemplateRenders) {
    const auto style = progress::Style::parse("{bar:4} {pos}/{len} layers, {eta} left");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->render(2, 4, seconds(75), 80), "\u2588\u2588\u2591\u2591 2/4 layers, 1m left");
    // A length of zero gives an empty bar, not a division by zero.
    EXPECT_EQ(style->render(0, 0, seconds(0), 80), "\u2591\u2591\u2591\u2591 0/0 layers, 0s left");
    // A position past the length fills the bar and no more, while the numbers are printed as
    // given.
    EXPECT_EQ(style->render(9, 4, seconds(0), 80), "\u2588\u2588\u2588\u2588 9/4 layers, 0s left");
}

TEST(Style, TextThatIsNoTemplateIsRefused) {
    // Refused in turn: an unknown key, a brace left open, a closing brace without an opening one,
    // and a width that is not a number.
    EXPECT_FALSE(progress::Style::parse("{bar:40} {pos}/{len} {units}, {eta} left"));
    EXPECT_FALSE(progress::Style::parse("{bar:40} {pos"));
    EXPECT_FALSE(progress::Style::parse("pos}"));
    EXPECT_FALSE(progress::Style::parse("{bar:x}"));
    const auto wide = progress::Style::parse(progress::FALLBACK_TEMPLATE);
    ASSERT_TRUE(wide);
    // The wide bar takes what the terminal leaves: 20 columns less " 1/2" and one spare.
    const std::string line = wide->render(1, 2, seconds(0), 20);
    // 20 - 4 - 1 leaves 15 cells; half of them is 7.5, drawn as 7 full and 8 empty.
    EXPECT_EQ(line, "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591 1/2");
}

TEST(Style, ByteCountsInBinaryUnits) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {3670016, "3.50 MiB"},                       // 3.5 * 2^20
        {1288490189, "1.20 GiB"},                    // 1.2 * 2^30, rounded
        {1048575, "1024.00 KiB"},                    // just under 1 MiB stays in KiB
        {UINT64_MAX, "16.00 EiB"},
    };
    // The unit is chosen before rounding, which is why 1048575 reads 1024.00 KiB and the largest
    // value 16.00 EiB.
    for (const Case& c : cases) EXPECT_EQ(progress::binary_bytes(c.bytes), c.text) << c.bytes;

    const auto style = progress::Style::parse("{bar:4} {bytes}/{total_bytes} ");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->render(512, 2048, seconds(0), 80), "\u2588\u2591\u2591\u2591 512 B/2.00 KiB ");
}

TEST(Style, LiteralTextIsNeverReadAsATemplate) {
    // A name with braces would break the template; given as literal text it is drawn
    // as it is, between two templates.
    EXPECT_FALSE(progress::Style::parse("to {lab} {x"));
    auto style = progress::Style::parse("{bytes} ");
    ASSERT_TRUE(style);
    const auto tail = progress::Style::parse(", {eta} left");
    ASSERT_TRUE(tail);
    // The chain changes style in place, and the empty literal adds nothing to the line.
    style->literal("to ").literal("{lab} {x").literal("").then(*tail);
    EXPECT_EQ(style->render(2048, 4096, seconds(90), 80), "2.00 KiB to {lab} {x, 1m left");
}

TEST(Style, ShortDurations) {
    EXPECT_EQ(progress::short_duration(seconds(0)), "0s");
    EXPECT_EQ(progress::short_duration(seconds(59)), "59s");
    EXPECT_EQ(progress::short_duration(seconds(60)), "1m");
    EXPECT_EQ(progress::short_duration(seconds(7200)), "2h");
    // Durations are cut to the largest whole unit: 200000 s is 2.31 days, shown as 2d.
    EXPECT_EQ(progress::short_duration(seconds(200000)), "2d");
}

TEST(Bar, DrawsTheUnitAndFallsBackForAUnitThatBreaksTheTemplate) {
    Pipe p;
    {
        auto bar = progress::bar_on("layers", p.fds[1]);
        bar->finish_and_clear();
    }
    const std::string drawn = p.drain();
    EXPECT_NE(drawn.find(" 0/0 layers, 0s left"), std::string::npos) << drawn;
    // Carriage return, then erase to the end of the line: clearing leaves the cursor on an empty
    // line.
    EXPECT_TRUE(drawn.ends_with("\r\x1b[K"));

    // Braces in the unit turn it into an unknown key, so the template is refused and the bar draws
    // with one that has no unit.
    auto odd = progress::bar_on("{odd}", p.fds[1]);
    odd->finish_and_clear();
    const std::string fallback = p.drain();
    EXPECT_NE(fallback.find(" 0/0"), std::string::npos);
    EXPECT_EQ(fallback.find("odd"), std::string::npos);
}

TEST(Bar, RedrawsAtMostTwentyTimesASecond) {
    Pipe p;
    auto bar = progress::bar_on("layers", p.fds[1]);
    const auto start = std::chrono::steady_clock::now();
    bar->set_length(100000);
    for (std::uint64_t i = 1; i <= 100000; ++i) bar->set_position(i);
    const auto spent = std::chrono::steady_clock::now() - start;
    bar->finish_and_clear();
    const std::string drawn = p.drain();
    // One draw per 50 ms plus two: a loop of 120 ms may draw 2 + 2 = 4 times.
    const auto allowed = 2 + std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() / 50;
    // One carriage return is taken off for the closing clear, which is not a redraw.
    EXPECT_LE(static_cast<long>(count(drawn, "\r")) - 1, allowed) << "draws in " << spent.count() << " ns";
    // Skipped redraws lose no state: the bar still holds the last values set.
    EXPECT_EQ(bar->position(), 100000U);
    EXPECT_EQ(bar->length(), 100000U);
    // Nothing more is drawn once the bar is finished.
    bar->set_position(5);
    EXPECT_EQ(p.drain(), "");
}

TEST(Watching, FeedsTheReportMovesTheBarAndAnswersTheFlag) {
    Pipe p;
    auto bar = progress::bar_on("layers", p.fds[1]);
    const exit::CancelFlag cancel = exit::make_cancel_flag();
    int windows = 0;
    // The bar is passed as a plain pointer and stays owned by the test.
    progress::Watching watching([&](const core_slicer::sliced::Sliced&) { ++windows; }, cancel, bar.get());
    progress::Observer& observer = watching;
    observer.window(core_slicer::sliced::Sliced{});
    // Layers done come first, then the total, which becomes the bar's length.
    observer.layers(3, 10);
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(bar->length(), 10U);
    EXPECT_EQ(bar->position(), 3U);
    EXPECT_FALSE(observer.cancelled());
    cancel->store(true);
    EXPECT_TRUE(observer.cancelled());

    // Without a bar the window still reaches the report and the flag still answers.
    progress::Watching bare([&](const core_slicer::sliced::Sliced&) { ++windows; }, cancel, nullptr);
    bare.layers(1, 2);
    bare.window(core_slicer::sliced::Sliced{});
    EXPECT_EQ(windows, 2);
    // Both observers share one flag, so this one is cancelled from the start.
    EXPECT_TRUE(bare.cancelled());
}

TEST(Shown, OnlyOnATerminalAndOnlyWhenNotSilenced) {
    // Standard error of the test program is not a terminal under ctest, so only the
    // switches can be checked here; the terminal case runs under a pseudo-terminal in
    // the program tests.
    commands::GlobalArgs g;
    for (auto silence : {&commands::GlobalArgs::json, &commands::GlobalArgs::quiet, &commands::GlobalArgs::no_progress}) {
        // A fresh copy each round keeps just one switch set at a time.
        commands::GlobalArgs s = g;
        s.*silence = true;
        EXPECT_FALSE(progress::shown(s));
    }
    EXPECT_EQ(progress::shown(g), isatty(STDERR_FILENO) == 1);
}

}  // namespace
