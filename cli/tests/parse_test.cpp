/*
 * Checks how command-line words become typed settings, refusals and help text. `job()` and
 * `refusal()` send words through `parse_words` with the shared table from `root()`; the first
 * returns the typed `JobArgs`, the second the headline of the error. Tests that need the whole
 * text, the kind or the exit status of an outcome call `parse::parse` instead, where help and
 * version also come back on the error side. The help tests parse nothing and render a path of
 * commands straight from a table. The token's environment variable is process-wide state, so the
 * test that sets it also clears it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "quorvel_cli/help.hpp"
#include "quorvel_cli/options.hpp"
#include "test_root.hpp"

namespace {

using namespace quorvel_cli;
using harness::parse_words;

// Built on the first call and kept until the program ends, so references and pointers into the
// table, such as the one `find_subcommand` gives the help test, stay valid across calls.
const table::Command& root() {
    static const table::Command r = harness::test_root();
    return r;
}

// Callers list only what follows `job`, since the subcommand's name is put in front here. A
// refused line is recorded as a failure without ending the test, and the default `JobArgs` handed
// back lets the caller's own checks run on without touching an absent result.
args::JobArgs job(std::vector<std::string> words) {
    words.insert(words.begin(), "job");
    auto m = parse_words(root(), words);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    if (!m) return {};
    // The options belong to the subcommand, so they are read from `m->sub`; the matches in `m`
    // itself are those of the top level.
    auto j = args::JobArgs::from_arg_matches(*m->sub);
    EXPECT_TRUE(j);
    return j.value_or(args::JobArgs{});
}

// Unlike `job()`, this takes the whole line, subcommand included, because some refusals concern
// the top level itself. An accepted line gives an empty string, which equals none of the expected
// messages, so the comparison fails along with the check here.
std::string refusal(std::vector<std::string> words) {
    auto m = parse_words(root(), std::move(words));
    EXPECT_FALSE(m) << "accepted";
    return m ? std::string() : m.error();
}

// Two kinds of default are pinned here. Settings with a default in the table arrive filled in,
// while those without one stay empty, so later code can tell "not typed" from a typed value.
TEST(JobOptions, DefaultsWhenNothingIsTyped) {
    const args::JobArgs j = job({});
    EXPECT_FALSE(j.profile.profile);
    EXPECT_FALSE(j.profile.printer);
    // Compared exactly, not within a tolerance: the default has to become the same float as the
    // literal.
    EXPECT_EQ(j.import.weld_tolerance, 0.00001F);
    EXPECT_FALSE(j.import.no_validate);
    EXPECT_FALSE(j.import.transform.rotate);
    EXPECT_FALSE(j.import.transform.scale);
    EXPECT_FALSE(j.import.transform.center);
    EXPECT_FALSE(j.support.supports);
    EXPECT_FALSE(j.support.support_profile);
    EXPECT_FALSE(j.slice.layer_height);
    EXPECT_TRUE(j.slice.exposure_at.empty());
    EXPECT_FALSE(j.slice.adaptive);
    EXPECT_EQ(j.slice.cusp, 0.01F);
    EXPECT_FALSE(j.slice.min_layer_height);
    EXPECT_EQ(j.slice.samples_per_layer, 1);
    EXPECT_EQ(j.slice.slice_window, 64U);
    EXPECT_FALSE(j.slice.check_drainage);
    EXPECT_FALSE(j.raster.no_anti_alias);
    EXPECT_FALSE(j.raster.grey_levels);
    EXPECT_FALSE(j.raster.grey_floor);
    EXPECT_EQ(j.raster.blur, 0);
    EXPECT_FALSE(j.raster.remove_islands);
    EXPECT_EQ(j.raster.hanging_passes, 0U);
    // No default here, unlike `slice_window` above with its 64. The next test types 0 for this
    // option and gets a value of 0, which is not the same as this empty state.
    EXPECT_FALSE(j.raster.raster_window);
    EXPECT_EQ(j.raster.ctb_version, sliced_file::CtbRevision::V4);
    EXPECT_FALSE(j.strict);
}

// One line that sets every kind of field, using the different spellings: a value as the next word,
// one joined with `=`, and one stuck to its short option as in `-l0.05`. Several numbers sit on
// the edge of what is accepted, such as 255 samples and a blur of 8; the refusal table below tries
// 256 and 9.
TEST(JobOptions, TypedValuesReachTheirFields) {
    // `--rotate` and `--scale` take a next word that begins with a minus. `--weld-tolerance` and
    // `--exposure-at` do not, so their negative values have to be joined with `=`; the refusal
    // table holds the same values as separate words.
    const args::JobArgs j =
        job({"-p", "machine.toml", "--printer", "some-id", "-m", "resin.toml", "--resin", "grey", "--weld-tolerance=-1",
             "--no-validate", "--rotate", "-90,0,0", "--scale", "-1", "--center", "--supports", "heavy",
             "--support-profile", "mine\xff.toml", "-l0.05", "--exposure-at", "0:10:4.5",
             "--exposure-at=-5:0:2", "--exposure-at", " 1 : 2 : 3 ", "--adaptive", "--cusp", "0.02",
             "--min-layer-height", "0.025", "--samples-per-layer", "255", "--slice-window", "0", "--check-drainage",
             "--no-anti-alias", "--grey-levels", "1", "--grey-floor", "255", "--blur", "8", "--remove-islands",
             "--hanging-passes", "4294967295", "--raster-window", "0", "--ctb-version", "5", "--strict"});
    EXPECT_EQ(j.profile.profile, std::filesystem::path("machine.toml"));
    EXPECT_EQ(j.profile.printer, "some-id");
    EXPECT_EQ(j.profile.material, std::filesystem::path("resin.toml"));
    EXPECT_EQ(j.profile.resin, "grey");
    EXPECT_EQ(j.import.weld_tolerance, -1.0F);
    EXPECT_TRUE(j.import.no_validate);
    EXPECT_EQ(j.import.transform.rotate, (args::Vec3{-90, 0, 0}));
    // A single number is spread over the three axes, so `-1` gives -1, -1, -1.
    EXPECT_EQ(j.import.transform.scale, (args::Vec3{-1, -1, -1}));
    EXPECT_TRUE(j.import.transform.center);
    // Neither is looked at while parsing; the path is kept byte for byte.
    EXPECT_EQ(j.support.supports, "heavy");
    // The byte 0xFF cannot occur in UTF-8. A path may hold it, whereas `--supports` and
    // `--printer` refuse it, as the refusal table shows.
    EXPECT_EQ(j.support.support_profile, std::filesystem::path("mine\xff.toml"));
    EXPECT_EQ(j.slice.layer_height, 0.05F);
    // `--exposure-at` may be repeated, and its bands are kept in the order typed. The size has to
    // stop the test when wrong, because the next lines index the list.
    ASSERT_EQ(j.slice.exposure_at.size(), 3U);
    EXPECT_EQ(j.slice.exposure_at[0], (core_format::exposure::ExposureRange{0, 10, 4.5F}));
    EXPECT_EQ(j.slice.exposure_at[1], (core_format::exposure::ExposureRange{-5, 0, 2}));
    // Blanks around each part of a band are dropped. A plain number option is stricter: `--cusp "
    // 1.5"` is refused.
    EXPECT_EQ(j.slice.exposure_at[2], (core_format::exposure::ExposureRange{1, 2, 3}));
    EXPECT_TRUE(j.slice.adaptive);
    EXPECT_EQ(j.slice.cusp, 0.02F);
    EXPECT_EQ(j.slice.min_layer_height, 0.025F);
    EXPECT_EQ(j.slice.samples_per_layer, 255);
    EXPECT_EQ(j.slice.slice_window, 0U);
    EXPECT_TRUE(j.slice.check_drainage);
    EXPECT_TRUE(j.raster.no_anti_alias);
    EXPECT_EQ(j.raster.grey_levels, 1);
    EXPECT_EQ(j.raster.grey_floor, 255);
    EXPECT_EQ(j.raster.blur, 8);
    EXPECT_TRUE(j.raster.remove_islands);
    // The largest 32-bit unsigned value, 2^32 - 1. `--hanging-passes` is accepted here because
    // `--remove-islands` is on the same line.
    EXPECT_EQ(j.raster.hanging_passes, 4294967295U);
    EXPECT_EQ(j.raster.raster_window, 0U);
    EXPECT_EQ(j.raster.ctb_version, sliced_file::CtbRevision::V5);
    EXPECT_TRUE(j.strict);
}

// Each row pins the exact wording of a headline. Changing a message, an option's value name or the
// order in which checks run can therefore change the expected text here.
TEST(JobOptions, RefusedCommandLinesSayWhy) {
    struct Case {
        // The full line after the program's name, with global options before the subcommand where
        // a row needs them.
        std::vector<std::string> words;
        std::string message;
    };
    // Some neighbouring rows differ for a reason. `--weld-tolerance -1` lacks a value because the
    // next word looks like an option, while `--slice-window=-1` does hand over `-1` and fails as a
    // number. `--ctb-version 05` is refused because choices are matched as text, not as numbers.
    // `--json` before and after `job` counts as given twice, since a global option is one option
    // at all depths. The quiet and verbose conflict names `--quiet` first whichever was typed
    // first.
    const std::vector<Case> cases = {
        {{"job", "--weld-tolerance", "-1"}, "a value is required for '--weld-tolerance <MM>' but none was supplied"},
        {{"job", "--cusp", "--strict"}, "a value is required for '--cusp <MM>' but none was supplied"},
        {{"job", "--cusp"}, "a value is required for '--cusp <MM>' but none was supplied"},
        {{"job", "--cusp", "--", "x"}, "a value is required for '--cusp <MM>' but none was supplied"},
        {{"job", "--exposure-at", "-5:0:2"},
         "a value is required for '--exposure-at <FROM:TO:SECONDS>' but none was supplied"},
        {{"job", "--strict=true"}, "unexpected value 'true' for '--strict' found; no more were expected"},
        {{"job", "--strict="}, "unexpected value '' for '--strict' found; no more were expected"},
        {{"job", "-q=1"}, "unexpected value '1' for '--quiet' found; no more were expected"},
        {{"job", "--strict", "--strict"}, "the argument '--strict' cannot be used multiple times"},
        {{"job", "--cusp", "1", "--cusp", "2"}, "the argument '--cusp <MM>' cannot be used multiple times"},
        {{"--json", "job", "--json"}, "the argument '--json' cannot be used multiple times"},
        {{"job", "--cusp", " 1.5"}, "invalid value ' 1.5' for '--cusp <MM>': invalid float literal"},
        {{"job", "--cusp", "0x1p3"}, "invalid value '0x1p3' for '--cusp <MM>': invalid float literal"},
        {{"job", "--cusp="}, "invalid value '' for '--cusp <MM>': cannot parse float from empty string"},
        {{"job", "--exposure-at", "0:10"},
         "invalid value '0:10' for '--exposure-at <FROM:TO:SECONDS>': expected FROM:TO:SECONDS"},
        {{"job", "--exposure-at", "10:10:4"},
         "invalid value '10:10:4' for '--exposure-at <FROM:TO:SECONDS>': a band from 10 mm to 10 mm holds no layers"},
        {{"job", "--rotate", "90"},
         "invalid value '90' for '--rotate <X,Y,Z>': expected three numbers separated by commas"},
        {{"job", "--scale", "1,,2"}, "invalid value '1,,2' for '--scale <S>': \"\" is not a number"},
        {{"job", "--samples-per-layer", "0"},
         "invalid value '0' for '--samples-per-layer <N>': number would be zero for non-zero type"},
        {{"job", "--samples-per-layer", "256"},
         "invalid value '256' for '--samples-per-layer <N>': number too large to fit in target type"},
        {{"job", "--slice-window=-1"}, "invalid value '-1' for '--slice-window <N>': invalid digit found in string"},
        {{"job", "--grey-levels", "0"},
         "invalid value '0' for '--grey-levels <N>': number would be zero for non-zero type"},
        {{"job", "--grey-floor", "256"}, "invalid value '256' for '--grey-floor <VALUE>': 256 is not in 0..=255"},
        {{"job", "--grey-floor=-1"}, "invalid value '-1' for '--grey-floor <VALUE>': -1 is not in 0..=255"},
        {{"job", "--blur", "9"}, "invalid value '9' for '--blur <PX>': 9 is not in 0..=8"},
        {{"job", "--blur", "x"}, "invalid value 'x' for '--blur <PX>': invalid digit found in string"},
        {{"job", "--ctb-version", "05"}, "invalid value '05' for '--ctb-version <N>'"},
        {{"job", "--ctb-version", "6"}, "invalid value '6' for '--ctb-version <N>'"},
        {{"job", "--hanging-passes", "2"}, "the following required arguments were not provided:"},
        {{"job", "--printer", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"job", "--token", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"job", "--supports", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"job", "--supports"}, "a value is required for '--supports <ID>' but none was supplied"},
        {{"job", "--support-profile", "a.toml", "--support-profile", "b.toml"},
         "the argument '--support-profile <PATH>' cannot be used multiple times"},
        {{"job", "-V"}, "unexpected argument '-V' found"},
        {{"job", "--no-such-option"}, "unexpected argument '--no-such-option' found"},
        {{"job", "--hollow"}, "a value is required for '--hollow <MM>' but none was supplied"},
        {{"bogus"}, "unrecognized subcommand 'bogus'"},
        {{"station", "bogus"}, "unrecognized subcommand 'bogus'"},
        {{"completions", "slice"}, "invalid value 'slice' for '<SHELL>'"},
        {{"completions", "bash", "zsh"}, "unexpected argument 'zsh' found"},
        {{"completions", "bash", "--", "zsh"}, "unexpected argument 'zsh' found"},
        {{"completions"}, "the following required arguments were not provided:"},
        {{"--json"}, "'quorvel' requires a subcommand but one was not provided"},
        {{"-q", "-v", "job"}, "the argument '--quiet' cannot be used with '--verbose'"},
        {{"-v", "-q", "job"}, "the argument '--quiet' cannot be used with '--verbose'"},
        {{"-q", "job", "-v"}, "the argument '--quiet' cannot be used with '--verbose'"},
        {{"job", "-qv"}, "the argument '--quiet' cannot be used with '--verbose'"},
        {{"station", "send", "f", "--speed", "-1"}, "a value is required for '--speed <N>' but none was supplied"},
    };
    for (const Case& c : cases) {
        // The table has many rows, so the words are joined to show in a failure which one it was.
        std::string joined;
        for (const auto& w : c.words) joined += w + " ";
        EXPECT_EQ(refusal(c.words), c.message) << joined;
    }
}

// A refusal normally quotes the value it refuses. For an option marked `secret` the value is left
// out, and this is tried on three routes: a failing check, a word outside the choices, and an
// option the subcommand does not know.
TEST(JobOptions, SecretValuesAreNeverEchoed) {
    // A table of its own, because the test needs a secret option whose check refuses whatever it
    // is given.
    table::Command r("quorvel", "");
    r.add(options::global());
    table::Command send("send", "");
    // A check that returns text refuses the value, and the text becomes the end of the message.
    // This one ignores its input, so `hunter2` is certain to reach the refusal.
    send.add(table::Opt{.id = "password", .long_name = "password", .value_name = "PASSWORD", .help = "",
                        .arity = table::Arity::One, .secret = true,
                        .check = [](std::string_view) -> std::optional<std::string> { return "too short"; }});
    // The one choice is `a`, so `hunter2` is refused by the list of choices, not by a check.
    send.add(table::Opt{.id = "key", .long_name = "key", .value_name = "KEY", .help = "", .arity = table::Arity::One,
                        .choices = {{"a", ""}}, .secret = true});
    r.add(send);
    // Knows neither `--password` nor `--key`, so nothing in this subcommand marks them as secret.
    // The part after `=` must still stay out of the "unexpected argument" message.
    r.add(table::Command("other", ""));
    auto refused = [&](std::vector<std::string> words) {
        auto m = parse_words(r, std::move(words));
        EXPECT_FALSE(m);
        return m ? std::string() : m.error();
    };
    EXPECT_EQ(refused({"send", "--password", "hunter2"}), "invalid value for '--password <PASSWORD>': too short");
    EXPECT_EQ(refused({"send", "--key=hunter2"}), "invalid value for '--key <KEY>'");
    EXPECT_EQ(refused({"other", "--password=hunter2"}), "unexpected argument '--password' found");
    // The headlines above were compared whole; here the complete text, with whatever follows the
    // headline, is searched for the value.
    for (const auto& words : {std::vector<std::string>{"send", "--password", "hunter2"},
                              std::vector<std::string>{"send", "--key", "hunter2"},
                              std::vector<std::string>{"other", "--key=hunter2"}}) {
        const std::vector<std::string> args = harness::argv(words);
        auto m = parse::parse(r, args);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().text().find("hunter2"), std::string::npos) << m.error().text();
    }
}

// The first `--` ends the options and is itself dropped. Each later word is a value even if it
// names an option, and that includes a second `--`.
TEST(Positionals, AfterTheMarkerEverythingIsAValue) {
    auto m = parse_words(root(), {"job", "a", "--", "--json", "-b", "--"});
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m->sub->raw("inputs"), (std::vector<std::string>{"a", "--json", "-b", "--"}));
    // `--json` stood after the marker, so it went to `inputs` and the global flag stayed off.
    EXPECT_FALSE(m->flag("json").value());
    // A word that looks like a negative number is a value too.
    auto n = parse_words(root(), {"job", "-5", "b"});
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n->sub->raw("inputs"), (std::vector<std::string>{"-5", "b"}));
    // The marker does not lift the limit on the number of values: one shell is accepted here,
    // while `completions bash -- zsh` is refused in the table above.
    auto c = parse_words(root(), {"completions", "--", "zsh"});
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(*c->sub->raw("shell"), std::vector<std::string>{"zsh"});
}

// A global option may stand before, between or after the subcommands. The counts from all depths
// are added up: `station -v send -vv f` gives 1 + 2 = 3.
TEST(GlobalOptions, AreAcceptedAtEveryDepthAndCounted) {
    for (const auto& words : {std::vector<std::string>{"-vvv", "job"}, std::vector<std::string>{"job", "-v", "-v", "-v"},
                              std::vector<std::string>{"--verbose", "job", "-vv"},
                              std::vector<std::string>{"station", "-v", "send", "-vv", "f"}}) {
        auto m = parse_words(root(), words);
        ASSERT_TRUE(m) << m.error();
        // Read from the top-level matches, although some of the words were typed below a
        // subcommand. The parser has to bring global options up to this level.
        auto g = commands::GlobalArgs::from_arg_matches(*m);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->verbose, 3);
    }
    auto m = parse_words(root(), {"station", "send", "--json", "f", "--config", "x.toml", "--no-progress", "-q"});
    ASSERT_TRUE(m) << m.error();
    auto g = commands::GlobalArgs::from_arg_matches(*m);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->json);
    EXPECT_TRUE(g->quiet);
    EXPECT_TRUE(g->no_progress);
    EXPECT_EQ(g->config, std::filesystem::path("x.toml"));
    EXPECT_EQ(m->sub->name, "station");
    EXPECT_EQ(m->sub->sub->name, "send");
    // `--json` takes no value, so the `f` right after it is still the file.
    EXPECT_EQ(*m->sub->sub->raw("file"), std::vector<std::string>{"f"});
}

// Where a value came from is recorded beside it, and the command line goes before the environment.
// The variable is cleared first, so one set in the shell that runs the tests cannot change the
// first part.
TEST(Sources, TypedEnvironmentDefaultOrNothing) {
    ::unsetenv(harness::TOKEN_VARIABLE);
    auto plain = parse_words(root(), {"job"});
    ASSERT_TRUE(plain);
    // A default counts as a source of its own. An option with neither a typed value nor a default,
    // such as `layer_height`, reports `None`.
    EXPECT_EQ(plain->sub->source("cusp"), table::Source::Default);
    EXPECT_EQ(plain->sub->source("layer_height"), table::Source::None);
    EXPECT_EQ(plain->sub->source("token"), table::Source::None);
    EXPECT_EQ(plain->source("json"), table::Source::None);

    ::setenv(harness::TOKEN_VARIABLE, "from-env", 1);
    auto env = parse_words(root(), {"job", "--cusp", "0.5", "--json"});
    ASSERT_TRUE(env);
    EXPECT_EQ(env->sub->source("cusp"), table::Source::CommandLine);
    EXPECT_EQ(env->sub->source("token"), table::Source::Environment);
    EXPECT_EQ(*env->sub->raw("token"), std::vector<std::string>{"from-env"});
    EXPECT_EQ(env->source("json"), table::Source::CommandLine);

    // The variable is still set here, so this shows that the typed word replaces it and is not
    // added to it.
    auto typed = parse_words(root(), {"job", "--token", "typed"});
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->sub->source("token"), table::Source::CommandLine);
    EXPECT_EQ(*typed->sub->raw("token"), std::vector<std::string>{"typed"});
    ::unsetenv(harness::TOKEN_VARIABLE);
}

// `--hanging-passes` needs `--remove-islands`, but not the other way round. The option also has a
// default of 0, which must not trigger the rule, or a bare `job` would be refused.
TEST(Requirements, BindOnlyWhatWasTyped) {
    EXPECT_TRUE(parse_words(root(), {"job", "--remove-islands"}));
    EXPECT_TRUE(parse_words(root(), {"job", "--remove-islands", "--hanging-passes", "2"}));
    EXPECT_EQ(refusal({"job", "--hanging-passes", "2"}), "the following required arguments were not provided:");
    // Parsed again with `parse::parse`, because the headline ends at the colon and the names of
    // the required options come on the lines below it.
    auto m = parse::parse(root(), harness::argv({"job", "--hanging-passes", "2"}));
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().text().find("\n  --remove-islands\n"), std::string::npos) << m.error().text();
}

// Help and version are returned as errors with a kind of their own, so the caller has one path for
// everything that ends the run before a command starts. `-h` wins even over the bad `--cusp x`
// typed before it.
TEST(Displays, HelpAndVersionComeFirst) {
    auto help = parse::parse(root(), harness::argv({"job", "--cusp", "x", "-h"}));
    ASSERT_FALSE(help);
    EXPECT_EQ(help.error().kind(), usage::Kind::Help);
    EXPECT_TRUE(help.error().text().starts_with("Print what was parsed\n\nUsage: quorvel job [OPTIONS] [INPUTS]...\n"));
    auto version = parse::parse(root(), harness::argv({"-V"}));
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().kind(), usage::Kind::Version);
    EXPECT_EQ(version.error().text(), "quorvel 0.4.0\n");
    // `help` takes the names of a subcommand's path and shows the same kind of page as `-h` does
    // on that subcommand.
    auto sub_help = parse::parse(root(), harness::argv({"help", "station", "send"}));
    ASSERT_FALSE(sub_help);
    EXPECT_EQ(sub_help.error().kind(), usage::Kind::Help);
    EXPECT_TRUE(sub_help.error().text().starts_with("Send a file\n\nUsage: quorvel station send [OPTIONS] <FILE>\n"));
    auto bare = parse::parse(root(), harness::argv({}));
    ASSERT_FALSE(bare);
    // With no words at all the help is shown, but as a failure: status 2 and not on standard
    // output. With `--json` alone the refusal table expects a message instead.
    EXPECT_EQ(bare.error().kind(), usage::Kind::ShownHelp);
    EXPECT_EQ(bare.error().status(), 2);
    EXPECT_FALSE(bare.error().to_stdout());
    auto station = parse::parse(root(), harness::argv({"station"}));
    ASSERT_FALSE(station);
    EXPECT_EQ(station.error().kind(), usage::Kind::ShownHelp);
    EXPECT_TRUE(station.error().text().starts_with("A command with commands of its own\n"));
}

// The order of the page follows the order in which options and groups are declared, so moving a
// declaration in the table can fail this test.
TEST(Help, HeadingsFollowTheGroupsInDeclarationOrder) {
    const table::Command* job = root().find_subcommand("job");
    ASSERT_NE(job, nullptr);
    // The path runs from the root to the command whose page is wanted, which is how the renderer
    // gets `quorvel job` for the usage line and the global options.
    const std::vector<const table::Command*> path{&root(), job};
    const std::string text = help::render(path);
    // Each heading must start after the one before, so a single pass checks that they are there
    // and in order.
    std::size_t last = 0;
    for (const char* heading : {"\nArguments:\n", "\nOptions:\n", "\nPrinter and resin:\n", "\nModel:\n",
                                "\nHollowing:\n", "\nSupports:\n", "\nSlicing:\n", "\nMasks:\n"}) {
        const std::size_t at = text.find(heading);
        ASSERT_NE(at, std::string::npos) << heading;
        EXPECT_GT(at, last) << heading;
        last = at;
    }
    // --strict is declared after the mask group and so listed last under "Masks".
    EXPECT_GT(text.find("--strict"), text.find("--ctb-version"));
    // The first newline after `--strict` is the last character of the page, so nothing follows
    // that option's line.
    EXPECT_EQ(text.find("\n", text.find("--strict")), text.size() - 1);
    // The global options are listed with the command's own, before any heading.
    EXPECT_LT(text.find("--json"), text.find("\nPrinter and resin:\n"));
    EXPECT_LT(text.find("--token"), text.find("--json"));
    // The placement options stand under "Model", after --no-validate.
    EXPECT_LT(text.find("--no-validate"), text.find("--rotate"));
    EXPECT_LT(text.find("--center"), text.find("\nHollowing:\n"));
    // Both support options, and nothing else, under "Supports".
    const std::string supports =
        text.substr(text.find("\nSupports:\n"), text.find("\nSlicing:\n") - text.find("\nSupports:\n"));
    EXPECT_NE(supports.find("--supports <ID>"), std::string::npos) << supports;
    EXPECT_NE(supports.find("--support-profile <PATH>"), std::string::npos) << supports;
    EXPECT_LT(supports.find("--supports <ID>"), supports.find("--support-profile <PATH>"));
    EXPECT_EQ(supports.find("--layer-height"), std::string::npos);
    EXPECT_NE(text.find("[default: 0.00001]"), std::string::npos);
    EXPECT_NE(text.find("[default: 0.01]"), std::string::npos);
    EXPECT_NE(text.find("[default: 64]"), std::string::npos);
    EXPECT_NE(text.find("[default: 4] [possible values: 4, 5]"), std::string::npos);
    // An exponent such as that of `1e-05` must not appear; defaults are shown in plain decimals.
    EXPECT_EQ(text.find("e-0"), std::string::npos);
    EXPECT_EQ(text.find("--version"), std::string::npos);
}

// The commands are added as completions, estimate, printer but listed as estimate, printer,
// completions. The order comes from the table, not from the calls.
TEST(Help, TopLevelListsTheSubcommandsInTableOrderThenHelp) {
    commands::Table t;
    // Empty commands are enough, as name and description are supplied by the table for each tag.
    t.add(commands::Tag::Completions, table::Command());
    t.add(commands::Tag::Estimate, table::Command());
    t.add(commands::Tag::Printer, table::Command());
    table::Command hidden("secret", "Hidden");
    hidden.hidden = true;
    t.add_extra(hidden);
    const table::Command r = t.root();
    const std::vector<const table::Command*> path{&r};
    const std::string text = help::render(path);
    EXPECT_TRUE(text.starts_with("Command line front end for Quorvel.\n\nUsage: quorvel [OPTIONS] <COMMAND>\n"));
    // Names are padded to the longest one plus two blanks: `completions` has 11 letters, so
    // `estimate` with 8 is followed by 5 blanks and `printer` with 7 by 6.
    const std::size_t estimate = text.find(
        "  estimate     What a plate would take to print \u2014 layers, time, resin, weight, price, the layers likely "
        "to fail \u2014 with nothing written\n");
    const std::size_t printer = text.find("  printer      ");
    const std::size_t completions = text.find("  completions  ");
    const std::size_t help = text.find("  help  ");
    ASSERT_NE(estimate, std::string::npos) << text;
    EXPECT_LT(estimate, printer);
    EXPECT_LT(printer, completions);
    EXPECT_LT(completions, help);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("  -V, --version"), std::string::npos);
    // The command was added empty, so this setting too comes from the table.
    EXPECT_TRUE(r.find_subcommand("printer")->subcommand_required);
}

}  // namespace
