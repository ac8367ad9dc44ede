// The hollowing, drainage and relief options: their defaults, how their values are
// read and refused, where help lists them, and the configuration file's keys.

#include <gtest/gtest.h>

#include <fstream>

#include "core_base/testing.hpp"
#include "quorvel_cli/help.hpp"
#include "quorvel_cli/stage.hpp"
#include "test_root.hpp"

namespace {

using namespace quorvel_cli;
using hollowing::HollowArgs;
using hollowing::Mode;
using hollowing::Pattern;
using hollowing::Point;
using hollowing::Polyline;

// Built on the first call and then shared by the tests of this file. A reference to a
// function-local static is returned, so pointers taken into the table, as in `slice_help`, stay
// valid until the program ends.
const table::Command& root() {
    static const table::Command r = harness::test_root();
    return r;
}

// Reads the typed options out of a subcommand's own matches. A refusal is recorded with EXPECT,
// because the fatal ASSERT macros cannot be used in a function that returns a value. The caller
// then gets a default record and runs on.
args::JobArgs job_of(const table::Matches& own) {
    auto j = args::JobArgs::from_arg_matches(own);
    EXPECT_TRUE(j) << (j ? "" : j.error().text());
    return j.value_or(args::JobArgs{});
}

// The job options of `quorvel slice model.stl WORDS...`.
args::JobArgs slice(std::vector<std::string> words) {
    // The subcommand and one model go in front, so callers list options alone: `slice({"--hollow",
    // "2"})` parses `slice model.stl --hollow 2`.
    words.insert(words.begin(), {"slice", "model.stl"});
    auto m = harness::parse_words(root(), words);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    // A failed parse has no matches to look into. The default record lets the test finish, with
    // the parser's message already in the log.
    if (!m) return {};
    return job_of(*m->sub);
}

// The whole text of the refusal of `quorvel slice model.stl WORDS...`.
std::string refusal(std::vector<std::string> words) {
    // Calls the parser itself instead of `parse_words`, because the test needs the error object
    // and its full text. When the words are accepted by mistake the result is an empty string,
    // which then fails the caller's comparison with a message as well.
    words.insert(words.begin(), {"slice", "model.stl"});
    auto m = parse::parse(root(), harness::argv(std::move(words)));
    EXPECT_FALSE(m) << "accepted";
    return m ? std::string() : m.error().text();
}

// Help is rendered for a path of commands, outermost first, so the root stands before `slice` in
// the vector.
std::string slice_help() {
    const table::Command* slice = root().find_subcommand("slice");
    EXPECT_NE(slice, nullptr);
    const std::vector<const table::Command*> path{&root(), slice};
    return help::render(path);
}

// The lines of one help section, from its heading to the next blank line.
std::string section(const std::string& help, std::string_view heading) {
    // The newline before and the colon and newline after the heading make it match as a whole
    // line, not as a word inside some option's description. `at` is the newline before the
    // heading, so the text starts at `at + 1`.
    const std::size_t at = help.find("\n" + std::string(heading) + ":\n");
    EXPECT_NE(at, std::string::npos) << heading;
    if (at == std::string::npos) return {};
    const std::size_t end = help.find("\n\n", at + 1);
    // The length `end - at` keeps the newline that closes the section's last line and drops the
    // blank line. With `at` 10 and `end` 50 it takes characters 11 to 50. The last section of the
    // help has no blank line after it and runs to the end of the text.
    return help.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

// Compares field by field, so that each difference is reported by itself. A field added to
// `HollowArgs` has to be added here too, or the tests that compare records through this function
// will not see it differ.
void expect_same(const HollowArgs& a, const HollowArgs& b) {
    EXPECT_EQ(a.thickness_mm, b.thickness_mm);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.infill, b.infill);
    EXPECT_EQ(a.size_mm, b.size_mm);
    EXPECT_EQ(a.density, b.density);
    EXPECT_EQ(a.drain_mm, b.drain_mm);
    EXPECT_EQ(a.drain_at, b.drain_at);
    EXPECT_EQ(a.drain_depth_mm, b.drain_depth_mm);
    EXPECT_EQ(a.drain_taper, b.drain_taper);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.channel_mm, b.channel_mm);
}

// The float comparisons are exact on purpose: a default must be the same 32-bit value as the
// literal here, not merely close to it.
TEST(HollowOptions, DefaultsAskForNothing) {
    const args::JobArgs j = slice({});
    const HollowArgs& h = j.hollow;
    EXPECT_FALSE(h.thickness_mm);
    EXPECT_EQ(h.mode, Mode::Internal);
    EXPECT_FALSE(h.infill);
    EXPECT_EQ(h.size_mm, 5.0F);
    EXPECT_EQ(h.density, 0.15F);
    EXPECT_EQ(h.drain_mm, 3.0F);
    EXPECT_TRUE(h.drain_at.empty());
    EXPECT_EQ(h.drain_depth_mm, 3.0F);
    EXPECT_EQ(h.drain_taper, 1.0F);
    EXPECT_TRUE(h.channels.empty());
    EXPECT_EQ(h.channel_mm, 2.0F);
    EXPECT_TRUE(h.asks_nothing());
    // The record's own defaults are the options' defaults.
    expect_same(h, HollowArgs{});

    // The relief options and the precision are kept in the import record, not with the hollowing.
    // Depth and picture are optional values, so an option left out can be told from a typed 0.
    EXPECT_FALSE(j.import.relief);
    EXPECT_FALSE(j.import.relief_image);
    EXPECT_EQ(j.import.relief_tile, 12.0F);
    EXPECT_EQ(j.import.relief_angle, 0.0F);
    EXPECT_EQ(j.import.precision, 0.5F);
}

TEST(HollowOptions, TypedValuesReachTheirFields) {
    // Types all eleven hollowing options in one command line, with values that differ from the
    // defaults, so a value that lands in the wrong field shows up. Blanks around the numbers of a
    // point are dropped, and a polyline may have a single point at this stage.
    const args::JobArgs j =
        slice({"--hollow", "0", "--hollow-mode", "external", "--infill", "scaffold", "--infill-size", "4",
               "--infill-density", "1.5", "--drain", "2.5", "--drain-at", "-5,0,3", "--drain-depth", "4",
               "--drain-taper", "0.5", "--drain-at", " 10 , 20.5 , 3 ", "--channel", "0,0,1:10,0,1", "--channel",
               "-1,10,10", "--channel-size", "4"});
    const HollowArgs& h = j.hollow;
    // No range is enforced while reading: a wall of 0 and a density of 1.5 pass.
    EXPECT_EQ(h.thickness_mm, 0.0F);
    EXPECT_EQ(h.mode, Mode::External);
    EXPECT_EQ(h.infill, Pattern::Scaffold);
    EXPECT_EQ(h.size_mm, 4.0F);
    EXPECT_EQ(h.density, 1.5F);
    EXPECT_EQ(h.drain_mm, 2.5F);
    EXPECT_EQ(h.drain_depth_mm, 4.0F);
    EXPECT_EQ(h.drain_taper, 0.5F);
    EXPECT_EQ(h.channel_mm, 4.0F);
    // Repeated points and polylines stay in command-line order; a value starting with
    // a hyphen is a value.
    EXPECT_EQ(h.drain_at, (std::vector<Point>{{-5, 0, 3}, {10, 20.5F, 3}}));
    EXPECT_EQ(h.channels, (std::vector<Polyline>{{{0, 0, 1}, {10, 0, 1}}, {{-1, 10, 10}}}));
    EXPECT_FALSE(h.asks_nothing());
}

TEST(HollowOptions, EachNameGivesItsVariant) {
    // Each name is parsed in a command line of its own, since the option holds one value. The name
    // is streamed into the failure to show which turn of the loop went wrong.
    for (const auto& [name, pattern] :
         {std::pair{"hive", Pattern::Hive}, std::pair{"grid", Pattern::Grid}, std::pair{"scaffold", Pattern::Scaffold}}) {
        EXPECT_EQ(slice({"--infill", name}).hollow.infill, pattern) << name;
    }
    for (const auto& [name, mode] : {std::pair{"internal", Mode::Internal}, std::pair{"external", Mode::External}}) {
        EXPECT_EQ(slice({"--hollow-mode", name}).hollow.mode, mode) << name;
    }
}

// A drain point or a channel is work of its own, even in a solid model. A lattice is not: it fills
// a cavity, and without a wall thickness there is none, so `--infill` alone still counts as asking
// for nothing.
TEST(HollowOptions, DrainsAndChannelsWithoutAWallAreAccepted) {
    const HollowArgs h = slice({"--drain-at", "1,2,3"}).hollow;
    EXPECT_FALSE(h.thickness_mm);
    EXPECT_EQ(h.drain_at.size(), 1U);
    EXPECT_FALSE(h.asks_nothing());
    EXPECT_FALSE(slice({"--channel", "0,0,5"}).hollow.asks_nothing());
    EXPECT_TRUE(slice({"--infill", "grid"}).hollow.asks_nothing());
}

TEST(ReliefOptions, TypedValuesReachTheirFields) {
    // A negative depth and a negative angle are values, not options; --precision is
    // not checked against its 0 to 1.
    const args::ImportArgs i = slice({"--relief", "-0.4", "--relief-image", "pic\xff.png", "--relief-tile", "5",
                                      "--relief-angle", "-15", "--precision", "7"})
                                   .import;
    EXPECT_EQ(i.relief, -0.4F);
    // The byte 0xff cannot occur in valid UTF-8. The name must therefore reach the path byte for
    // byte, without being checked or converted as text.
    EXPECT_EQ(i.relief_image, std::filesystem::path("pic\xff.png"));
    EXPECT_EQ(i.relief_tile, 5.0F);
    EXPECT_EQ(i.relief_angle, -15.0F);
    EXPECT_EQ(i.precision, 7.0F);
    // A texture relief of the file's own: no picture, tile and angle at their defaults.
    const args::ImportArgs own = slice({"--relief", "0.5"}).import;
    EXPECT_EQ(own.relief, 0.5F);
    EXPECT_FALSE(own.relief_image);
    EXPECT_EQ(own.relief_tile, 12.0F);
    EXPECT_EQ(own.relief_angle, 0.0F);
}

// Number errors come before count errors, and an empty piece is read as a number. `0,0,1:` splits
// at the colon into `0,0,1` and an empty point, so the complaint is about an empty float and not
// about three numbers. `--infill-density=` supplies an empty value, while `--hollow` as the last
// word supplies none, which gives a different message. Unlike the numbers of a point, a plain
// number may not carry a blank, as `0.5 ` shows.
TEST(HollowAndReliefOptions, RefusedValuesSayWhy) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--drain-at", "1,2"},
         "invalid value '1,2' for '--drain-at <X,Y,Z>': a point is three numbers, got \"1,2\""},
        {{"--drain-at", "1,2,3,4"},
         "invalid value '1,2,3,4' for '--drain-at <X,Y,Z>': a point is three numbers, got \"1,2,3,4\""},
        // A bad number is reported before the count.
        {{"--drain-at", "1,2,3,x"}, "invalid value '1,2,3,x' for '--drain-at <X,Y,Z>': invalid float literal"},
        {{"--drain-at", "1,,3"}, "invalid value '1,,3' for '--drain-at <X,Y,Z>': cannot parse float from empty string"},
        // The second of two points is read as carefully as the first.
        {{"--drain-at", "1,2,3", "--drain-at", "4,5"},
         "invalid value '4,5' for '--drain-at <X,Y,Z>': a point is three numbers, got \"4,5\""},
        {{"--channel", "0,0,1:"},
         "invalid value '0,0,1:' for '--channel <X,Y,Z:...>': cannot parse float from empty string"},
        {{"--channel", "0,0,1::1,1,1"},
         "invalid value '0,0,1::1,1,1' for '--channel <X,Y,Z:...>': cannot parse float from empty string"},
        {{"--channel", "0,0,5:1,2"},
         "invalid value '0,0,5:1,2' for '--channel <X,Y,Z:...>': a point is three numbers, got \"1,2\""},
        {{"--infill", "Grid"}, "invalid value 'Grid' for '--infill <PATTERN>'\n  [possible values: hive, grid, scaffold]"},
        {{"--hollow-mode", "External"},
         "invalid value 'External' for '--hollow-mode <MODE>'\n  [possible values: internal, external]"},
        {{"--hollow", "x"}, "invalid value 'x' for '--hollow <MM>': invalid float literal"},
        {{"--infill-density="}, "invalid value '' for '--infill-density <0..1>': cannot parse float from empty string"},
        {{"--hollow"}, "a value is required for '--hollow <MM>' but none was supplied"},
        {{"--drain-at"}, "a value is required for '--drain-at <X,Y,Z>' but none was supplied"},
        {{"--hollow", "1", "--hollow", "2"}, "the argument '--hollow <MM>' cannot be used multiple times"},
        {{"--relief", "x"}, "invalid value 'x' for '--relief <MM>': invalid float literal"},
        {{"--precision", "0.5 "}, "invalid value '0.5 ' for '--precision <0..1>': invalid float literal"},
        // A requirement binds only what was typed.
        {{"--relief-image", "pic.png"}, "the following required arguments were not provided:\n  --relief <MM>"},
        {{"--relief", "1", "--relief-tile", "5"},
         "the following required arguments were not provided:\n  --relief-image <PATH>"},
        {{"--relief", "1", "--relief-angle", "30"},
         "the following required arguments were not provided:\n  --relief-image <PATH>"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& w : c.words) joined += w + " ";
        const std::string text = refusal(c.words);
        // Position 0 means that the text begins with the message. Whatever the parser prints after
        // it is left open, so a change there does not break these cases.
        EXPECT_EQ(text.find("error: " + c.message), 0U) << joined << "\n" << text;
    }
}

TEST(HollowHelp, HollowingStandsBetweenModelAndSupports) {
    const std::string help = slice_help();
    const std::size_t model = help.find("\nModel:\n");
    const std::size_t hollowing = help.find("\nHollowing:\n");
    const std::size_t supports = help.find("\nSupports:\n");
    // `find` gives the largest possible position for a missing heading, and then "Model comes
    // before it" would hold without meaning anything. The heading must be known to exist before
    // positions are compared as an order.
    ASSERT_NE(hollowing, std::string::npos) << help;
    EXPECT_LT(model, hollowing);
    EXPECT_LT(hollowing, supports);

    // The eleven options, in table order, each with its default as a shortest decimal.
    const std::string group = section(help, "Hollowing");
    // The pieces come in pairs: an option with its placeholder and the two blanks before its
    // description, then the end of that description with its newline. For long descriptions only
    // the tail is given, so their beginning can be reworded freely.
    const std::vector<std::string> lines = {
        "--hollow <MM>  ",
        "Hollow the model, leaving a wall this many millimetres thick\n",
        "--hollow-mode <MODE>  ",
        "Which surface the wall is measured from [default: internal] [possible values: internal, external]\n",
        "--infill <PATTERN>  ",
        "Fill the cavity with a lattice [possible values: hive, grid, scaffold]\n",
        "--infill-size <MM>  ",
        "For a hive, a hexagon's diameter [default: 5]\n",
        "--infill-density <0..1>  ",
        "How much of the cavity the lattice fills, 0 to 1 [default: 0.15]\n",
        "--drain <MM>  ",
        "Diameter of the drain holes, millimetres [default: 3]\n",
        "--drain-at <X,Y,Z>  ",
        "after any placement; `inspect` prints a model's own bounds. Repeat for more than one hole\n",
        "--drain-depth <MM>  ",
        "How far past the surface a drain hole reaches, millimetres [default: 3]\n",
        "--drain-taper <0..1>  ",
        "as a fraction of its mouth: 1 is a cylinder [default: 1]\n",
        "--channel <X,Y,Z:...>  ",
        "polyline of points, `x,y,z:x,y,z:...`, in the same plate millimetres as --drain-at. Repeat for more than "
        "one channel\n",
        "--channel-size <MM>  ",
        "Diameter of the drainage channels, millimetres [default: 2]\n",
    };
    // Each search starts where the previous match ended. A piece that is present but stands too
    // early is therefore not found, which makes this a check of order as well as of presence.
    std::size_t last = 0;
    for (const std::string& piece : lines) {
        const std::size_t at = group.find(piece, last);
        ASSERT_NE(at, std::string::npos) << piece << "\n" << group;
        last = at + piece.size();
    }
    EXPECT_EQ(group.find("--supports"), std::string::npos) << group;
    // An exponent would mean a default printed in scientific form, such as 1.5e-01 for 0.15.
    EXPECT_EQ(help.find("e-0"), std::string::npos);
}

TEST(HollowHelp, ReliefAndPrecisionCloseTheModelGroup) {
    const std::string group = section(slice_help(), "Model");
    const std::vector<std::string> lines = {
        "--no-validate",
        "--center",
        "--relief <MM>  ",
        "Negative sinks it in. Needs a model carrying UVs and an image beside it, or --relief-image\n",
        "--relief-image <PATH>  ",
        "so a model with no UVs takes a relief too\n",
        "--relief-tile <MM>  ",
        "How wide one tile of --relief-image is on the model, millimetres [default: 12]\n",
        "--relief-angle <DEG>  ",
        "How far the tiles of --relief-image are turned, degrees [default: 0]\n",
        "--precision <0..1>  ",
        "the outside of the model never passes through the lattice [default: 0.5]\n",
    };
    // Walks through the group as in the Hollowing test. The final position is used once more
    // below, so it must end up just past the newline of the last piece.
    std::size_t last = 0;
    for (const std::string& piece : lines) {
        const std::size_t at = group.find(piece, last);
        ASSERT_NE(at, std::string::npos) << piece << "\n" << group;
        last = at + piece.size();
    }
    // --precision is the last line under "Model".
    EXPECT_EQ(last, group.size()) << group;
}

// Runs the same reading of options through a configuration file. GoogleTest makes a new fixture
// object for each test, so each one has a folder of its own.
class HollowConfig : public ::testing::Test {
protected:
    core_base::testing::TempDir dir;

    std::string write(std::string_view text) {
        const auto path = dir / "quorvel.toml";
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before the path is handed out. The name is fixed: a second call replaces the first
        // file, and a run must read its file before the next `write`.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // The counterpart of `slice` for words that may include `--config`. It goes through
    // `matches_from`, which brings in the file's values, and ends in the same `job_of`, so both
    // ways can be compared as records.
    args::JobArgs slice_with(std::vector<std::string> words) {
        words.insert(words.begin(), {"slice", "model.stl"});
        auto m = config::matches_from(harness::argv(std::move(words)), root());
        EXPECT_TRUE(m) << (m ? "" : m.error().text());
        if (!m) return {};
        return job_of(*m->sub);
    }
};

// Numbers, strings and arrays in the table must end as the same record as typed words. An array
// stands for a repeated option: two strings under `drain-at` equal two `--drain-at`, in the same
// order.
TEST_F(HollowConfig, TheSliceTableGivesWhatTypingGives) {
    struct Case {
        std::string toml;
        std::vector<std::string> typed;
    };
    const std::vector<Case> cases = {
        {"hollow = 2\n", {"--hollow", "2"}},
        {"hollow = 2.5\nhollow-mode = \"external\"\ninfill = \"grid\"\ninfill-density = 0.2\n",
         {"--hollow", "2.5", "--hollow-mode", "external", "--infill", "grid", "--infill-density", "0.2"}},
        {"drain-at = [\"-5,0,3\", \"10,10,0\"]\ndrain = 2\nchannel = [\"0,0,1:10,0,1\"]\n",
         {"--drain-at", "-5,0,3", "--drain-at", "10,10,0", "--drain", "2", "--channel", "0,0,1:10,0,1"}},
    };
    for (const Case& c : cases) {
        const std::string file = write("[slice]\n" + c.toml);
        const args::JobArgs from_file = slice_with({"--config", file});
        const args::JobArgs typed = slice(c.typed);
        expect_same(from_file.hollow, typed.hollow);
    }
    // Comparing two records would also pass if both had kept their defaults. This checks a value
    // from the file against a number written out here.
    EXPECT_EQ(slice_with({"--config", write("[slice]\nhollow = 2\n")}).hollow.thickness_mm, 2.0F);
}

TEST_F(HollowConfig, TypedOptionsWinAndReliefKeysWork) {
    const std::string file = write("[slice]\nhollow = 2\nrelief = -0.4\nrelief-image = \"pic.png\"\nprecision = 1\n");
    // The file says 2 and the command line says 1 for the same key. The other keys appear only in
    // the file and must survive next to the typed option.
    const args::JobArgs j = slice_with({"--config", file, "--hollow", "1"});
    EXPECT_EQ(j.hollow.thickness_mm, 1.0F);
    EXPECT_EQ(j.import.relief, -0.4F);
    EXPECT_EQ(j.import.relief_image, std::filesystem::path("pic.png"));
    EXPECT_EQ(j.import.precision, 1.0F);
    // A requirement counts what the file wrote as typed.
    auto refused = config::matches_from(
        harness::argv({"slice", "model.stl", "--config", write("[slice]\nrelief-tile = 5\n")}), root());
    // Fatal, because the next line reads the error, which exists only after a refusal.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().headline(), "the following required arguments were not provided:");
}

// The precision appears twice in the shaping, as its own member and inside the import record, and
// both must carry the typed value. 0.25 differs from the default of 0.5, so a copy that was left
// out cannot pass.
TEST(HollowStaging, EveryModelIsShapedByTheJobsHollowingAndPrecision) {
    const args::JobArgs j = slice({"--hollow", "2", "--drain-at", "10,10,0", "--precision", "0.25"});
    auto shaping = stage::Shaping::of(j);
    ASSERT_TRUE(shaping);
    expect_same(shaping->hollow, j.hollow);
    EXPECT_EQ(shaping->hollow.thickness_mm, 2.0F);
    EXPECT_EQ(shaping->precision, 0.25F);
    EXPECT_EQ(shaping->import.precision, 0.25F);
}

}  // namespace
