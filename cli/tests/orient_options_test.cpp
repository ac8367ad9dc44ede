// The orientation options: how --orient, --orient-goal and --max-tilt are read and
// refused, where help lists them, the orientation line with its turn text, and the
// "oriented" member of the model report.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core_base/number.hpp"
#include "core_plate/turn.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/help.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/pipeline.hpp"
#include "test_root.hpp"

namespace {

using namespace quorvel_cli;
using args::Goal;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;

const table::Command& root() {
    // Built on the first call and kept until the program ends, so the pointers into the tree that
    // the help tests collect stay valid. It is const, which lets the tests share it without
    // affecting one another.
    static const table::Command r = harness::test_root();
    return r;
}

// The placement options of `quorvel slice model.stl WORDS...`.
args::TransformArgs slice(std::vector<std::string> words) {
    // The fixed words go in front, so a test passes only the options it is about.
    words.insert(words.begin(), {"slice", "model.stl"});
    auto m = harness::parse_words(root(), words);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    // The checks above are EXPECT because gtest's ASSERT macros work only in functions returning
    // void. The early return is what keeps a failed parse from being dereferenced below.
    if (!m) return {};
    auto j = args::JobArgs::from_arg_matches(*m->sub);
    EXPECT_TRUE(j) << (j ? "" : j.error().text());
    return j ? j->import.transform : args::TransformArgs{};
}

// The whole text of the refusal of `quorvel slice model.stl WORDS...`.
std::string refusal(std::vector<std::string> words) {
    words.insert(words.begin(), {"slice", "model.stl"});
    auto m = parse::parse(root(), harness::argv(std::move(words)));
    EXPECT_FALSE(m) << "accepted";
    // An accepted command line gives an empty text, which cannot begin with "error: ", so the
    // caller's comparison fails as well.
    return m ? std::string() : m.error().text();
}

// The "Model" section of the help of `slice`, from its heading to the next blank line.
std::string model_help() {
    const table::Command* slice = root().find_subcommand("slice");
    EXPECT_NE(slice, nullptr);
    const std::vector<const table::Command*> path{&root(), slice};
    const std::string help = help::render(path);
    // The leading newline ties the heading to the start of a line; the + 1 below then skips it.
    const std::size_t at = help.find("\nModel:\n");
    EXPECT_NE(at, std::string::npos) << help;
    if (at == std::string::npos) return {};
    const std::size_t end = help.find("\n\n", at + 1);
    // Starting at at + 1 with a length of end - at takes in the character at end, so the last
    // option keeps its newline. With at = 10 and end = 50, the text covers positions 11 to 50.
    // Pieces that finish in a newline rely on this.
    return help.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

// The turn by `degrees` about a unit axis.
Quat turn(Vec3 axis, float degrees) { return core_plate::turn::about(axis, degrees * 0.017453292F); }

TEST(OrientOptions, NothingTypedAsksForNoOrientation) {
    const args::TransformArgs t = slice({});
    EXPECT_FALSE(t.orient);
    // The goal holds its default even when no orientation is asked for, so it says nothing by
    // itself: orient has to be looked at first.
    EXPECT_EQ(t.orient_goal, Goal::FewestSupports);
    EXPECT_FALSE(t.max_tilt);
}

TEST(OrientOptions, OrientAloneSearchesForFewestSupportsWithoutALimit) {
    const args::TransformArgs t = slice({"--orient"});
    EXPECT_TRUE(t.orient);
    EXPECT_EQ(t.orient_goal, Goal::FewestSupports);
    EXPECT_FALSE(t.max_tilt);
    // The default is the first name, so it is one --orient-goal accepts.
    ASSERT_EQ(args::goal_choices().size(), 4U);
    EXPECT_EQ(args::goal_named(args::goal_choices().front().name), Goal::FewestSupports);
}

TEST(OrientOptions, EachNameGivesItsGoalAndTheTiltIsRead) {
    const std::pair<const char*, Goal> names[] = {{"fewest-supports", Goal::FewestSupports},
                                                  {"least-peel", Goal::LeastPeel},
                                                  {"shortest-print", Goal::ShortestPrint},
                                                  {"auto", Goal::Auto}};
    for (const auto& [name, goal] : names) {
        EXPECT_EQ(slice({"--orient", "--orient-goal", name}).orient_goal, goal) << name;
        EXPECT_EQ(args::goal_named(name), goal) << name;
    }
    // Lookup is exact about case, and an unknown or empty name gives no goal and not the default
    // one.
    EXPECT_FALSE(args::goal_named("Auto"));
    EXPECT_FALSE(args::goal_named(""));

    const args::TransformArgs t = slice({"--orient", "--max-tilt", "12.5", "--orient-goal", "least-peel"});
    EXPECT_EQ(t.max_tilt, 12.5F);
    EXPECT_EQ(t.orient_goal, Goal::LeastPeel);
    // A limit of zero is not the same as no limit: the comparison fails if the optional is empty.
    // This also covers the form with the value attached by an equals sign.
    EXPECT_EQ(slice({"--orient", "--max-tilt=0"}).max_tilt, 0.0F);
}

TEST(OrientOptions, RefusedCommandLinesSayWhy) {
    struct Case {
        std::vector<std::string> words;
        // The start of the refusal after "error: ". What follows it, such as the usage text, is
        // not compared.
        std::string message;
    };
    const std::vector<Case> cases = {
        // Names are matched exactly.
        {{"--orient", "--orient-goal", "Auto"},
         "invalid value 'Auto' for '--orient-goal <ORIENT_GOAL>'\n"
         "  [possible values: fewest-supports, least-peel, shortest-print, auto]"},
        // The two value options need --orient typed; its default does not count.
        {{"--max-tilt", "10"}, "the following required arguments were not provided:\n  --orient"},
        {{"--orient-goal", "auto"}, "the following required arguments were not provided:\n  --orient"},
        {{"--orient", "--max-tilt", "x"}, "invalid value 'x' for '--max-tilt <DEG>': invalid float literal"},
        {{"--orient", "--max-tilt="},
         "invalid value '' for '--max-tilt <DEG>': cannot parse float from empty string"},
        {{"--orient", "--orient"}, "the argument '--orient' cannot be used multiple times"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& w : c.words) joined += w + " ";
        const std::string text = refusal(c.words);
        // Position 0 means the text begins with the message; finding it further on would not pass.
        EXPECT_EQ(text.find("error: " + c.message), 0U) << joined << "\n" << text;
    }
}

TEST(OrientHelp, SixPlacementOptionsFollowNoValidate) {
    const std::string group = model_help();
    const std::vector<std::string> pieces = {
        "--no-validate",
        "--rotate <X,Y,Z>  ",
        "--scale <S>  ",
        "--center  ",
        "--orient  ",
        "Turn the model the way it prints best, at its --scale and before anything else\n",
        "--orient-goal <ORIENT_GOAL>  ",
        "What --orient searches for [default: fewest-supports] [possible values: fewest-supports, least-peel, "
        "shortest-print, auto]\n",
        "--max-tilt <DEG>  ",
        "How far --orient may turn the model from the way its file stands it, degrees\n",
        "--relief <MM>  ",
    };
    // Each search starts where the previous piece ended, so the pieces must appear in this order,
    // though other text may stand between them. The two spaces after an option keep "--orient"
    // from matching at "--orient-goal".
    std::size_t last = 0;
    for (const std::string& piece : pieces) {
        const std::size_t at = group.find(piece, last);
        ASSERT_NE(at, std::string::npos) << piece << "\n" << group;
        last = at + piece.size();
    }
}

// `-h` leads to what only `--help` shows: the help line of every command names the
// other length exactly where the two texts differ, as they do for the commands with
// --orient-goal.
void walk_help(std::vector<const table::Command*>& path, std::set<std::string>& longer) {
    // The command's full path, such as the root's name followed by "slice". It labels failures and
    // is also the key put into `longer`, so the caller must look names up in the same form.
    const std::string joined = [&] {
        std::string out;
        for (const table::Command* c : path) out += (out.empty() ? "" : " ") + c->name;
        return out;
    }();
    SCOPED_TRACE(joined);
    const std::string brief = help::render(path, help::Length::Short);
    const std::string full = help::render(path, help::Length::Long);
    const bool differ = brief != full;
    if (differ) longer.insert(joined);
    // Comparing the search result with `differ` checks both directions: the pointer to the other
    // length must be there when the texts differ and absent when they are the same.
    EXPECT_EQ(brief.find("  Print help (see more with '--help')\n") != std::string::npos, differ) << brief;
    EXPECT_EQ(full.find("  Print help (see a summary with '-h')\n") != std::string::npos, differ) << full;
    if (!differ) EXPECT_NE(brief.find("  Print help\n"), std::string::npos) << brief;
    for (const table::Command& sub : path.back()->subcommands) {
        // The path is shared through the whole walk, so each push is undone after its subtree;
        // without the pop, the next sibling would be rendered as a child of this command.
        path.push_back(&sub);
        walk_help(path, longer);
        path.pop_back();
    }
}

TEST(OrientHelp, EachLengthNamesTheOtherWhereTheyDiffer) {
    std::vector<const table::Command*> path{&root()};
    std::set<std::string> longer;
    walk_help(path, longer);
    for (const char* command : {"slice", "estimate", "batch", "inspect"}) {
        EXPECT_TRUE(longer.contains(root().name + " " + command)) << command;
    }
    // The counterexample: without it, the test would still pass if every command were reported as
    // having a longer text.
    EXPECT_FALSE(longer.contains(root().name + " info"));
}

TEST(OrientLine, TurnTextNamesTheAxisAndTheRotateValue) {
    // A quaternion holds the sine and cosine of half the angle. For 90 degrees both are those of
    // 45 degrees, sqrt(0.5), about 0.7071.
    const float h = std::sqrt(0.5F);
    struct Case {
        const char* what;
        // Components run x, y, z, w, so {0, 0, 0, 1} is the identity.
        Quat q;
        std::string text;
    };
    // The angle in words carries no sign; the direction shows only in the --rotate value, as in
    // the turn back about Z. The half turn about Y comes out as 180,0,180 because half turns about
    // X and Z together make the same rotation.
    const std::vector<Case> cases = {
        {"quarter turn about X", {h, 0, 0, h}, "turned 90 degrees around X (--rotate 90,0,0)"},
        {"identity", {0, 0, 0, 1}, "turned 0 degrees around X (--rotate 0,0,0)"},
        {"below the axis threshold", {1e-9F, 0, 0, 1}, "turned 0 degrees around X (--rotate 0,0,0)"},
        {"quarter turn back about Z", {0, 0, -h, h}, "turned 90 degrees around Z (--rotate 0,0,-90)"},
        {"half turn about Y", {0, 1, 0, 0}, "turned 180 degrees around Y (--rotate 180,0,180)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pipeline::turn_text(c.q), c.text) << c.what;
    }

    // About a slanted axis no axis is named; the angle is the f32 value as computed.
    const Quat slanted = turn(Vec3{h, h, 0}, 90.0F);
    const std::string text = pipeline::turn_text(slanted);
    EXPECT_EQ(text.find("around"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("turned ", 0), 0U) << text;
    // Repeats the angle computation in float: twice the arctangent of the vector part's length
    // over w, turned into degrees. The result may miss 90 by a rounding step, so the expected text
    // is made from this value and not written as "90"; the EXPECT_NEAR guards the formula itself.
    const float s = std::sqrt(slanted.x * slanted.x + slanted.y * slanted.y + slanted.z * slanted.z);
    const float angle = 2.0F * std::atan2(s, slanted.w) * 57.29578F;
    EXPECT_NEAR(angle, 90.0F, 1e-3F);
    EXPECT_EQ(text.rfind("turned " + core_base::number::text(angle) + " degrees (--rotate ", 0), 0U) << text;
}

TEST(OrientLine, SectionOverhangAndSeat) {
    // 12.25 is exact in binary, a true tie at one decimal, and is expected as 12.2: the tie goes
    // to the even digit. Below, 0.96 rounds up to 1.0.
    pipeline::OrientSummary s{.rotation = {0, 0, 0, 1}, .peak_section_mm2 = 400.0F, .overhang_mm2 = 12.25F};
    EXPECT_EQ(pipeline::orientation_line(s),
              "Oriented: turned 0 degrees around X (--rotate 0,0,0), 400.0 mm2 largest section, 12.2 mm2 overhang");
    // Only the ending depends on this flag; the line is otherwise built the same way.
    s.seated = true;
    s.peak_section_mm2 = 0.0F;
    s.overhang_mm2 = 0.96F;
    EXPECT_EQ(pipeline::orientation_line(s), "Oriented: turned 0 degrees around X (--rotate 0,0,0), 0.0 mm2 largest "
                                             "section, 1.0 mm2 overhang, set on the plate");
}

// ---- The model report ----

std::string document_of(const stage::Part& part) {
    const auto doc = json::document(batch::report::to_value(batch::report::PartReport::of(part)));
    EXPECT_TRUE(doc);
    return doc.value_or("");
}

stage::Part oriented(Quat q) {
    // Members left unset are omitted from the report, so the expected documents hold just the
    // input and, when set, the orientation.
    stage::Part part{.input = "a.stl"};
    part.orientation = pipeline::OrientSummary{.rotation = q, .peak_section_mm2 = 80.5F, .overhang_mm2 = 3.25F};
    return part;
}

TEST(OrientReport, OrientedModelsCarryTheTurn) {
    const float h = std::sqrt(0.5F);
    // Only the angle and the X component vary. The numbers are passed as text because the report
    // writes floats with a decimal point, "90.0", where the orientation line writes "90".
    const auto document = [](const char* degrees, const char* x) {
        return std::string("{\n"
                           "  \"schema\": 1,\n"
                           "  \"input\": \"a.stl\",\n"
                           "  \"oriented\": {\n"
                           "    \"degrees\": ") +
               degrees +
               ",\n"
               "    \"rotate_deg\": [\n"
               "      " +
               x +
               ",\n"
               "      0.0,\n"
               "      0.0\n"
               "    ],\n"
               "    \"peak_section_mm2\": 80.5,\n"
               "    \"overhang_mm2\": 3.25\n"
               "  }\n"
               "}";
    };
    EXPECT_EQ(document_of(oriented({h, 0, 0, h})), document("90.0", "90.0"));
    // The identity, and a turn backwards too small to show: no -0 anywhere.
    EXPECT_EQ(document_of(oriented({0, 0, 0, 1})), document("0.0", "0.0"));
    EXPECT_EQ(document_of(oriented({-1e-9F, 0, 0, 1})), document("0.0", "0.0"));
    // Not oriented: no member at all.
    EXPECT_EQ(document_of(stage::Part{.input = "a.stl"}), "{\n  \"schema\": 1,\n  \"input\": \"a.stl\"\n}");
}

TEST(OrientReport, RotateDegreesRoundToWholeDegreesAsTheLineDoes) {
    const Vec3 x{1, 0, 0};
    const Vec3 z{0, 0, 1};
    struct Case {
        const char* what;
        Quat q;
        // The expected rotation about X, Y and Z in whole degrees, compared exactly.
        batch::report::Triple deg;
        std::string rotate;
    };
    // Small turns fall to zero, and 89.5 goes to 90 in either direction. The last case combines
    // two turns in the order --rotate lists them, X before Z, so both angles come back unchanged.
    const std::vector<Case> cases = {
        {"-0.4 about X", turn(x, -0.4F), {0, 0, 0}, "--rotate 0,0,0"},
        {"89.5 about Z", turn(z, 89.5F), {0, 0, 90}, "--rotate 0,0,90"},
        {"-89.5 about Z", turn(z, -89.5F), {0, 0, -90}, "--rotate 0,0,-90"},
        {"30 about X, then 20 about Z", core_plate::turn::then(turn(x, 30.0F), turn(z, 20.0F)), {30, 0, 20},
         "--rotate 30,0,20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const batch::report::PartReport p = batch::report::PartReport::of(oriented(c.q));
        // Stops before the optional is dereferenced below.
        ASSERT_TRUE(p.oriented);
        EXPECT_EQ(p.oriented->rotate_deg, c.deg);
        // -0.0 equals 0.0, so the comparison above would let a negative zero through; only the
        // sign bit reveals it. The -0.4 case is the one that could round to it.
        for (float v : p.oriented->rotate_deg) EXPECT_FALSE(v == 0.0F && std::signbit(v)) << v;
        // The line's --rotate value is the report's "rotate_deg", number for number.
        const std::string line = pipeline::turn_text(c.q);
        // The parentheses make the match cover the whole value, so extra digits at the end would
        // be noticed.
        EXPECT_NE(line.find("(" + c.rotate + ")"), std::string::npos) << line;
        // Rebuilds the option from the report's own numbers, so the report and the line cannot
        // drift apart while each still matches its separate expectation.
        std::string listed = "--rotate ";
        for (std::size_t i = 0; i < 3; ++i) {
            listed += (i == 0 ? "" : ",") + core_base::number::text(p.oriented->rotate_deg[i]);
        }
        EXPECT_EQ(listed, c.rotate);
    }
}

}  // namespace
