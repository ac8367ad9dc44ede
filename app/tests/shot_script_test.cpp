// The window test driver's script language, read without a window.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_app/platform/shot_script.hpp"

namespace {

namespace ss = quorvel_app::platform::shot_script;

// Checks the splitter by itself, since quoting mistakes here would otherwise show up as puzzling
// argument errors in the commands.
TEST(ShotScript, WordsSplitOnSpacesAndKeepQuotedSpaces) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    // Runs of spaces and tabs separate words, and a trailing one adds no empty word. Quotes may
    // open in the middle of a word: a"b c"d is the single word "ab cd". A backslash inside quotes
    // keeps the next quote or backslash, and "" is a real, empty word, whereas an empty line has
    // no words.
    const std::vector<Case> cases{
        {"move  10\t20 ", {"move", "10", "20"}},
        {R"(drop "/tmp/a b.stl")", {"drop", "/tmp/a b.stl"}},
        {R"(x "say \"hi\"" "a\\b" "")", {"x", R"(say "hi")", R"(a\b)", ""}},
        {R"(x a"b c"d)", {"x", "ab cd"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto w = ss::words(c.line);
        ASSERT_TRUE(w.has_value()) << c.line;
        EXPECT_EQ(*w, c.words) << c.line;
    }
    // A quote that is never closed fails the whole line instead of giving the text read so far.
    EXPECT_FALSE(ss::words(R"(drop "/tmp/a)").has_value());
}

// A chord is zero or more modifiers joined by plus signs, with one key at the end. The modifiers
// are gathered into a GLFW bit mask.
TEST(ShotScript, ChordsReadModifiersAndKeys) {
    struct Case {
        std::string text;
        int key;
        int mods;
    };
    // Case does not matter for modifiers or letters: "z" and "Z" both give GLFW_KEY_Z, and a
    // capital does not add Shift. Ctrl+Shift+Z therefore needs its Shift written out to get both
    // bits.
    const std::vector<Case> cases{
        {"2", GLFW_KEY_2, 0},
        {"z", GLFW_KEY_Z, 0},
        {"Ctrl+Shift+Z", GLFW_KEY_Z, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT},
        {"ctrl+alt+super+F12", GLFW_KEY_F12, GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER},
        {"Escape", GLFW_KEY_ESCAPE, 0},
        {"Shift+Tab", GLFW_KEY_TAB, GLFW_MOD_SHIFT},
        {"Ctrl+,", GLFW_KEY_COMMA, GLFW_MOD_CONTROL},
        {"PageDown", GLFW_KEY_PAGE_DOWN, 0},
        {"F1", GLFW_KEY_F1, 0},
    };
    for (const Case& c : cases) {
        auto k = ss::chord(c.text);
        ASSERT_TRUE(k.has_value()) << c.text;
        EXPECT_EQ(k->key, c.key) << c.text;
        EXPECT_EQ(k->mods, c.mods) << c.text;
    }
    // The last piece must be a key, so "Ctrl+" and "Ctrl+Shift" fail. F1 and F12 are read but F0
    // and F13 are not, although GLFW itself defines a key for F13.
    for (const char* bad : {"", "Ctrl+", "Hyper+A", "F13", "F0", "Ctrl+Shift", "ab"}) {
        EXPECT_FALSE(ss::chord(bad).has_value()) << bad;
    }
}

// Decides which chords also produce text: a chord with Ctrl or Alt gives no character, and neither
// do Escape and Enter.
TEST(ShotScript, ChordsTypeCharactersOnlyWithoutCommandModifiers) {
    // The chord is dereferenced unchecked, so this helper must only be given text that chord can
    // read.
    const auto typed = [](const char* text) { return ss::typed(*ss::chord(text)); };
    // The case of the character follows the Shift modifier and not the letter as written: "a"
    // gives a small letter, and "Shift+A" gives the capital.
    EXPECT_EQ(typed("a"), U'a');
    EXPECT_EQ(typed("Shift+A"), U'A');
    EXPECT_EQ(typed("7"), U'7');
    EXPECT_EQ(typed("Space"), U' ');
    EXPECT_EQ(typed("/"), U'/');
    EXPECT_EQ(typed("Ctrl+A"), std::nullopt);
    EXPECT_EQ(typed("Alt+1"), std::nullopt);
    EXPECT_EQ(typed("Escape"), std::nullopt);
    EXPECT_EQ(typed("Enter"), std::nullopt);
}

// One table covers the commands and their optional arguments. A new command needs a row here and
// its malformed forms in the test that follows.
TEST(ShotScript, EveryCommandReadsItsArguments) {
    struct Case {
        std::string line;
        // Comparing with the whole command checks which kind was chosen as well as its fields, so
        // slice and slice-all, which share a type, differ by their flag.
        ss::Command command;
    };
    // Left-out arguments take defaults: the left button for press, 8 as the last value of drag, 30
    // for wait-for and wait-reading. Unquoted text after type runs to the end of the line with its
    // inner spaces kept; quotes are needed to keep outer ones. A bare - after answer means no
    // path, while "-" in quotes is a path of that name. click#3 counts from one and is stored as
    // index 2, and a plain click is index 0. In section, - leaves out the first value.
    const std::vector<Case> cases{
        {"frames 3", ss::Frames{3}},
        {"settle", ss::Settle{}},
        {"key Ctrl+Z", ss::Key{{GLFW_KEY_Z, GLFW_MOD_CONTROL}}},
        {"xkey Shift+M", ss::Key{.chord = {GLFW_KEY_M, GLFW_MOD_SHIFT}, .through_server = true}},
        {"type hello  world", ss::Type{"hello  world"}},
        {R"(type "  padded ")", ss::Type{"  padded "}},
        {"move 10.5 -2", ss::Move{10.5F, -2.0F}},
        {"press 1 2", ss::Press{1, 2, ss::Button::Left}},
        {"press 1 2 right", ss::Press{1, 2, ss::Button::Right}},
        {"release", ss::Release{ss::Button::Left}},
        {"release Middle", ss::Release{ss::Button::Middle}},
        {"drag 0 0 100 50", ss::Drag{0, 0, 100, 50, ss::Button::Left, 8}},
        {"drag 0 0 100 50 right 3", ss::Drag{0, 0, 100, 50, ss::Button::Right, 3}},
        {"scroll 5 6 -2", ss::Scroll{5, 6, -2}},
        {R"(drop "/tmp/my model.stl")", ss::Drop{"/tmp/my model.stl"}},
        {"answer /tmp/a.stl", ss::Answer{"/tmp/a.stl"}},
        {"answer -", ss::Answer{std::nullopt}},
        {R"(answer "-")", ss::Answer{"-"}},
        {"click Save as", ss::Click{"Save as", 0}},
        {R"(click "Save as")", ss::Click{"Save as", 0}},
        {"click#3 Open", ss::Click{"Open", 2}},
        {"shot out.png", ss::Shot{"out.png"}},
        {"state out.json", ss::StateFile{"out.json"}},
        {R"(sample "Fit gauge")", ss::Sample{"Fit gauge"}},
        {"sample-bytes out.stl Mark", ss::SampleBytes{"out.stl", "Mark"}},
        {"arrange 5", ss::Arrange{5}},
        {"arrange 0.5", ss::Arrange{0.5F}},
        {"plate 0", ss::ShowPlate{0}},
        {"plate 12", ss::ShowPlate{12}},
        {"printer elegoo-saturn-4", ss::Printer{"elegoo-saturn-4"}},
        {R"(resin "/tmp/my resin.toml")", ss::Resin{"/tmp/my resin.toml"}},
        {"layer-height 0.05", ss::LayerHeight{0.05F}},
        {"supports", ss::ToolJob{ss::ToolJob::Kind::Supports}},
        {"hollow", ss::ToolJob{ss::ToolJob::Kind::Hollow}},
        {"trapped", ss::ToolJob{ss::ToolJob::Kind::Trapped}},
        {"orient", ss::ToolJob{ss::ToolJob::Kind::Orient}},
        {"relief", ss::ToolJob{ss::ToolJob::Kind::Relief}},
        {"slice out/road.goo", ss::Slice{"out/road.goo", false}},
        {"slice-all out/road.goo", ss::Slice{"out/road.goo", true}},
        {"cancel", ss::Cancel{}},
        {R"(import-resin "/tmp/my resin.toml")", ss::ImportResin{"/tmp/my resin.toml"}},
        {"close", ss::CloseWindow{}},
        {"section 12.5", ss::Section{12.5F, std::nullopt}},
        {"section - 3", ss::Section{std::nullopt, 3.0F}},
        {"section 20 4", ss::Section{20.0F, 4.0F}},
        {"mirror y", ss::Mirror{1}},
        {"relief-picture /tmp/tiles.png", ss::ReliefPicture{"/tmp/tiles.png"}},
        {"scan", ss::Scan{}},
        {"update-check", ss::UpdateCheck{}},
        {"update-install", ss::UpdateInstall{}},
        {"send", ss::Send{}},
        {"start-print", ss::StartPrint{}},
        {"cancel-send", ss::CancelSend{}},
        {"errand sdcp:000023 pause", ss::PrinterErrand{"sdcp:000023", ss::PrinterErrand::Kind::Pause}},
        {"errand sdcp:a resume", ss::PrinterErrand{"sdcp:a", ss::PrinterErrand::Kind::Resume}},
        {"errand sdcp:a stop", ss::PrinterErrand{"sdcp:a", ss::PrinterErrand::Kind::Stop}},
        {"errand prusa:10.0.0.5 history", ss::PrinterErrand{"prusa:10.0.0.5", ss::PrinterErrand::Kind::History}},
        {R"(errand "prusa: my host" camera-on)", ss::PrinterErrand{"prusa: my host", ss::PrinterErrand::Kind::CameraOn}},
        {"errand prusa:h camera-off", ss::PrinterErrand{"prusa:h", ss::PrinterErrand::Kind::CameraOff}},
        {"accept-move sdcp:000023", ss::AcceptMove{"sdcp:000023"}},
        {"wait 4", ss::Wait{4}},
        {"wait 0.25", ss::Wait{0.25F}},
        {"wait 0", ss::Wait{0}},
        {"sheet sdcp:mb-1", ss::SheetKey{"sdcp:mb-1"}},
        {"tool \"Print settings\"", ss::ChooseTool{"Print settings"}},
        {"tool Export", ss::ChooseTool{"Export"}},
        {R"(wait-for "Slice and send to Bench")", ss::WaitFor{"Slice and send to Bench", 30}},
        {"wait-for Pause 2.5", ss::WaitFor{"Pause", 2.5F}},
        {"wait-reading sdcp:MB-A", ss::WaitReading{"sdcp:MB-A", 30}},
        {"wait-reading prusa:127.0.0.1:8080 12", ss::WaitReading{"prusa:127.0.0.1:8080", 12}},
        {"hold-slice 42", ss::HoldSlice{42}},
        {"release-slice", ss::ReleaseSlice{}},
        {"idle 4.5", ss::Idle{4.5F}},
    };
    for (const Case& c : cases) {
        auto got = ss::command(c.line);
        // The parser's own message is printed on failure, so a broken row says why it was refused.
        ASSERT_TRUE(got.has_value()) << c.line << ": " << got.error();
        EXPECT_EQ(*got, c.command) << c.line;
    }
}

// A malformed line must fail while it is read, instead of running with a guessed or shortened
// argument.
TEST(ShotScript, LinesThatCannotRunAreRefused) {
    // The limits differ by command: plate 0 and wait 0 are accepted, but frames 0, layer-height 0
    // and wait-for Pause 0 are not. Counts must be whole, so frames 2.5 fails, and nan is refused
    // even though number parsers commonly accept it. Errand words are case-sensitive, so Pause
    // fails where pause works, although release takes Middle. Extra words are errors too, even for
    // commands without arguments, and an empty quoted key counts as no key.
    for (const char* bad : {
             "frames", "frames 0", "frames 2.5", "frames 1 2", "settle now", "key", "key Ctrl+Nope", "type",
             "move 1", "move 1 x", "move 1 nan", "press 1 2 thumb", "release left right", "drag 0 0 1",
             "drag 0 0 1 1 left 0", "scroll 1 2", "drop", "drop a b", "answer", "click", "click#0 Open",
             "click#x Open", R"(click "Open" more)", "shot", "state a b", "wiggle 1 2", R"(drop "a)",
             "sample", "sample a b", "sample-bytes out.stl", "arrange", "arrange -1", "arrange nan", "arrange x",
             "plate", "plate -1", "plate 1.5", "plate 1 2", "printer", "printer a b", "resin", "layer-height",
             "layer-height 0", "layer-height -0.05", "supports now", "cancel 1", "slice", "slice-all a b",
             "import-resin", "import-resin a b", "close now",
             "section", "section 1 2 3", "section x", "mirror", "mirror w", "relief-picture",
             "scan now", "send a.goo", "start-print x", "cancel-send 1", "errand", "errand sdcp:a",
             "errand sdcp:a Pause", "errand sdcp:a jump", "errand sdcp:a pause now", R"(errand "" pause)",
             "accept-move", "accept-move a b", R"(accept-move "")", "wait", "wait -1", "wait nan", "wait x",
             "wait 1 2", "sheet", "sheet a b", R"(sheet "")", "wait-for", R"(wait-for "")", "wait-for Pause 0",
             "wait-for Pause -1", "wait-for Pause x", "wait-for Pause 1 2", "wait-reading", R"(wait-reading "")",
             "wait-reading k 0", "wait-reading k 1 2", "hold-slice", "hold-slice 0",
             "hold-slice 4.5", "hold-slice 1 2", "release-slice now", "idle", "idle -1", "idle x",
         }) {
        EXPECT_FALSE(ss::command(bad).has_value()) << bad;
    }
}

// Parsing reads the whole script before anything runs, so one bad line gives an error and no
// partial list of commands.
TEST(ShotScript, ScriptsSkipCommentsAndNameTheFailingLine) {
    const std::string script = "# a comment\n\n  frames 2\r\n   # indented comment\nclick OK\nsettle";
    auto lines = ss::parse(script);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 3U);
    // The stored text has lost its indentation and the carriage return, so scripts with Windows
    // line ends read the same.
    EXPECT_EQ((*lines)[0], (ss::Line{3, "frames 2", ss::Frames{2}}));
    EXPECT_EQ((*lines)[1], (ss::Line{5, "click OK", ss::Click{"OK", 0}}));
    EXPECT_EQ((*lines)[2].number, 6U);

    // The good first line does not hide the failure on the second. The error keeps the line number
    // and the text apart, and message() joins them around the reason.
    auto bad = ss::parse("frames 1\nmove 1\nsettle\n");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().line, 2U);
    EXPECT_EQ(bad.error().text, "move 1");
    EXPECT_EQ(bad.error().message(), "line 2: missing argument: move 1");

    // A script with nothing in it is valid and gives an empty list, not an error.
    auto empty = ss::parse("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// Typed text is UTF-8 in the script but is needed as single code points, so the decoder must
// always give some output, even for broken bytes.
TEST(ShotScript, TextBecomesCodePoints) {
    // Covers sequences of one to four bytes. For example, C3 A9 carries the bits 3 and 0x29, and 3
    // * 64 + 0x29 is 0xE9.
    EXPECT_EQ(ss::code_points("a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x99\x82"), (std::u32string{U'a', 0xE9, 0x2026, 0x1F642}));
    // A lone continuation byte, a cut sequence and an over-long form each give U+FFFD.
    EXPECT_EQ(ss::code_points("\x80x"), (std::u32string{0xFFFD, U'x'}));
    // The start of a three-byte sequence with its last byte cut off gives one replacement for each
    // byte present, hence two and not one.
    EXPECT_EQ(ss::code_points("\xE2\x80"), (std::u32string{0xFFFD, 0xFFFD}));
    // Decoded loosely, these two bytes would give 0x2F, a slash. UTF-8 forbids the longer
    // spelling, so each byte is replaced instead.
    EXPECT_EQ(ss::code_points("\xC0\xAF"), (std::u32string{0xFFFD, 0xFFFD}));
}

}  // namespace
