// The built programs as child processes: exit statuses, the streams each report goes
// to, JSON errors, the configuration file, logging, Ctrl-C, the progress bar on a
// terminal, and the completion scripts in real shells.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core_base/json.hpp"
#include "core_base/testing.hpp"
#include "process.hpp"
#include "quorvel_cli/program.hpp"

namespace {

using namespace quorvel_cli::harness;
namespace program = quorvel_cli::program;
using core_base::record::Value;

// Path of the program under test, taken from a macro set outside this source, so the tests start
// that exact binary and not one found on the search path.
const std::string PROGRAM = QUORVEL_PROGRAM;
// A second binary that shares the command line layer: it also calls itself quorvel in its usage
// text and completions, and adds sub-commands such as job, wait, log and progress that let a test
// provoke a given status, error or signal.
const std::string TEST_PROGRAM = QUORVEL_TEST_PROGRAM;

// An entry of env with a value sets that variable for the child; nullopt stands for a variable
// that is not set, as the "(unset)" labels in the logging tests show.
Outcome quorvel(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    return run(PROGRAM, std::move(args), std::move(env));
}

Outcome test_program(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    return run(TEST_PROGRAM, std::move(args), std::move(env));
}

// Bad JSON records a failure that shows the text and then yields a null value, so the caller goes
// on and its own checks fail as well.
Value parse_json(const std::string& text) {
    auto v = core_base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(Value::null());
}

// The members of the error document.
struct ErrorDoc {
    std::string message;
    std::vector<std::string> chain;
    // Starts as true so that a document without an "error" member, for which error_doc returns
    // early, still fails the tests that expect false.
    bool cancelled = true;
};

// Checks the fixed shape of the document while unpacking it: one JSON object ending in a newline,
// holding schema 1 and then error, which has three members. Output that starts with anything else,
// such as the "ready" line of a run, has to be cut off by the caller first.
ErrorDoc error_doc(const std::string& out) {
    EXPECT_TRUE(out.ends_with("}\n")) << out;
    const Value doc = parse_json(out);
    ErrorDoc e;
    EXPECT_EQ(doc.table.size(), 2U);
    // The position is checked as well as the name: schema has to come first, so a reader can learn
    // the layout version before the rest.
    EXPECT_EQ(doc.table.at(0).key, "schema");
    EXPECT_EQ(doc.table.at(0).value.int_value, 1);
    const Value* err = doc.find("error");
    if (err == nullptr) return e;
    EXPECT_EQ(err->table.size(), 3U);
    e.message = err->find("message")->string;
    for (const Value& c : err->find("chain")->array) e.chain.push_back(c.string);
    e.cancelled = err->find("cancelled")->boolean;
    return e;
}

TEST(Program, HelpAndVersionGoToStandardOutput) {
    // With --json the version is still plain text; the option does not turn it into a document.
    for (const auto& args : {std::vector<std::string>{"--version"}, std::vector<std::string>{"-V"},
                             std::vector<std::string>{"--json", "-V"}}) {
        const Outcome o = quorvel(args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "quorvel 0.4.0\n");
        EXPECT_EQ(o.err, "");
    }
    for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                             std::vector<std::string>{"--json", "--help"}, std::vector<std::string>{"help"}}) {
        const Outcome o = quorvel(args);
        EXPECT_EQ(o.status, 0);
        // Compares just the beginning, so that adding commands or options does not break the test.
        EXPECT_TRUE(o.out.starts_with("Command line front end for Quorvel.\n\nUsage: quorvel [OPTIONS] <COMMAND>\n"))
            << o.out;
        EXPECT_EQ(o.err, "");
    }
    const Outcome sub = quorvel({"completions", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("Usage: quorvel completions [OPTIONS] <SHELL>"), std::string::npos);
    // Global options are listed in a sub-command's help.
    EXPECT_NE(sub.out.find("--no-progress"), std::string::npos);
}

TEST(Program, BareProgramShowsHelpAsAUsageError) {
    // The same help text as --help, but on standard error and with status 2, so a script that
    // forgot its arguments does not take the help for output. No "error:" line is printed with it.
    const Outcome o = quorvel({});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("Command line front end for Quorvel.\n\nUsage: quorvel")) << o.err;
    EXPECT_EQ(o.err.find("error:"), std::string::npos);
}

TEST(Program, UsageErrorsEndWithTwo) {
    // The less obvious cases: -V is accepted at the top level but not after a sub-command, -q and
    // -v exclude each other in either order and even on different sides of the sub-command, and
    // --json is a flag that takes no value.
    for (const auto& args :
         {std::vector<std::string>{"bogus"},
          std::vector<std::string>{"completions"}, std::vector<std::string>{"completions", "tcsh"},
          std::vector<std::string>{"completions", "-V"}, std::vector<std::string>{"-q", "-v", "completions", "zsh"},
          std::vector<std::string>{"-v", "-q", "completions", "zsh"},
          std::vector<std::string>{"-q", "completions", "zsh", "-v"},
          std::vector<std::string>{"--json=true", "completions", "zsh"}}) {
        const Outcome o = quorvel(args);
        EXPECT_EQ(o.status, 2) << args.front();
        EXPECT_EQ(o.out, "") << args.front();
        EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;
        EXPECT_TRUE(o.err.ends_with("\n\nFor more information, try '--help'.\n")) << o.err;
    }
    EXPECT_EQ(test_program({"job", "-V"}).status, 2);
}

TEST(Program, JsonParseErrorsGiveTheErrorDocumentToo) {
    // With --json a parse error is reported twice: the document on standard output and the usual
    // text with the usage on standard error. The document's message has neither the "error: "
    // prefix nor the usage.
    const Outcome o = test_program({"--json", "job", "--no-such-option"});
    EXPECT_EQ(o.status, 2);
    const ErrorDoc e = error_doc(o.out);
    EXPECT_EQ(e.message, "unexpected argument '--no-such-option' found");
    EXPECT_TRUE(e.chain.empty());
    EXPECT_FALSE(e.cancelled);
    EXPECT_TRUE(o.err.starts_with("error: unexpected argument '--no-such-option' found\n\nUsage: quorvel job")) << o.err;

    // The first line of a message of several lines.
    const Outcome missing = quorvel({"completions", "--json"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(error_doc(missing.out).message, "the following required arguments were not provided:");

    // After "--", --json is a value, so errors are plain text.
    const Outcome after = test_program({"job", "--bogus", "--", "--json"});
    EXPECT_EQ(after.status, 2);
    EXPECT_EQ(after.out, "");
}

TEST(Program, AJsonAfterTheMarkerIsAPositional) {
    // The first input is "x" and the second the literal "--json", which must not switch the json
    // setting on.
    const Outcome o = test_program({"job", "x", "--", "--json"});
    EXPECT_EQ(o.status, 0);
    const Value doc = parse_json(o.out);
    EXPECT_FALSE(doc.find("json")->boolean);
    ASSERT_EQ(doc.find("inputs")->array.size(), 2U);
    EXPECT_EQ(doc.find("inputs")->array[1].string, "--json");
}

TEST(Program, StatusesOfRuns) {
    EXPECT_EQ(test_program({"job"}).status, 0);
    // Status 3 is kept apart from 1, a run that failed, and 2, a command line or configuration
    // that was refused.
    EXPECT_EQ(test_program({"job", "--strict"}).status, 3);

    // The text given to --fail becomes the outer message and an operating system error its cause.
    // Standard error joins the two with ": ", while the document keeps them apart as message and
    // chain.
    const Outcome failed = test_program({"job", "--json", "--fail", "cannot read the profile catalogue"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "error: cannot read the profile catalogue: No such file or directory (os error 2)\n");
    const ErrorDoc e = error_doc(failed.out);
    EXPECT_EQ(e.message, "cannot read the profile catalogue");
    EXPECT_EQ(e.chain, std::vector<std::string>{"No such file or directory (os error 2)"});
    EXPECT_FALSE(e.cancelled);

    // Quiet does not silence the error line; without --json nothing goes to stdout.
    const Outcome quiet = test_program({"-q", "job", "--fail", "broken"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "error: broken: No such file or directory (os error 2)\n");

    // 130 is 128 plus 2, the number of SIGINT, which is the status shells report for a command
    // ended by Ctrl-C.
    const Outcome cancelled = test_program({"job", "--cancel", "--json"});
    EXPECT_EQ(cancelled.status, 130);
    EXPECT_EQ(cancelled.err, "error: cannot write the plate: cancelled\n");
    const ErrorDoc c = error_doc(cancelled.out);
    EXPECT_EQ(c.message, "cannot write the plate");
    EXPECT_EQ(c.chain, std::vector<std::string>{"cancelled"});
    EXPECT_TRUE(c.cancelled);

    // A message that reads "cancelled" is not the marker.
    const Outcome lookalike = test_program({"job", "--json", "--fail", "cancelled"});
    EXPECT_EQ(lookalike.status, 1);
    EXPECT_FALSE(error_doc(lookalike.out).cancelled);
}

TEST(Program, TheErrorLineCarriesNoControlCharacter) {
    // A message holding a line break, an escape sequence, a tab and a C1 control: one
    // line on standard error with each shown escaped, while the JSON document keeps the
    // text as it was (JSON-escaped).
    const Outcome o = test_program({"job", "--json", "--fail", "board\nname\x1b[2J\tend\u0085!"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "error: board\\u{a}name\\u{1b}[2J\\u{9}end\\u{85}!: No such file or directory (os error 2)\n");
    EXPECT_EQ(error_doc(o.out).message, "board\nname\x1b[2J\tend\u0085!");
}

TEST(Program, ParsedValuesReachTheRun) {
    // Negative values are tried in both spellings: joined with "=" and as a separate word, where
    // "-90,0,0" must not be taken for an option.
    const Outcome o = test_program({"-vvv", "job", "--exposure-at", "0:10:4.5", "--weld-tolerance=-1", "--rotate",
                                    "-90,0,0", "--scale", "2", "--ctb-version", "5", "--verbose"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    EXPECT_EQ(doc.table.front().key, "schema");
    // -vvv before the sub-command counts 3 and --verbose after it 1, which makes 4. The sum of
    // both integer members gives the count whichever of them the parser filled, as long as the
    // other is zero.
    EXPECT_EQ(doc.find("verbose")->int_value + static_cast<std::int64_t>(doc.find("verbose")->uint_value), 4);
    EXPECT_EQ(doc.find("weld_tolerance")->float_value, -1.0);
    EXPECT_EQ(doc.find("rotate")->array.at(0).float_value, -90.0);
    // One number for --scale fills all the axes, so the third element is 2 too.
    EXPECT_EQ(doc.find("scale")->array.at(2).float_value, 2.0);
    EXPECT_EQ(doc.find("exposure_at")->array.at(0).array.at(2).float_value, 4.5);
    EXPECT_EQ(doc.find("ctb_version")->string, "5");
    // No --cusp was given, so this is the default. The comparison is done in float because 0.01F
    // widened to double differs from the double 0.01.
    EXPECT_EQ(static_cast<float>(doc.find("cusp")->float_value), 0.01F);
}

TEST(Program, SecretsFromTheEnvironmentAndNeverEchoed) {
    const Outcome env = test_program({"job"}, {{"QUORVEL_TEST_TOKEN", "s3cret"}});
    EXPECT_EQ(env.status, 0);
    // The report tells whether a token was set as a boolean, so the test can see that the variable
    // was read without the value being printed.
    EXPECT_TRUE(parse_json(env.out).find("token")->boolean);
    // The refused value contains the secret itself, so the message has to name the option and the
    // reason without quoting what was typed.
    const Outcome bad = test_program({"job", "--token", "has spaces s3cret"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("invalid value for '--token <TOKEN>': a token has no spaces"), std::string::npos);
    EXPECT_EQ(bad.err.find("s3cret"), std::string::npos);
}

TEST(Program, ConfigurationFile) {
    core_base::testing::TempDir dir;
    const std::string file = (dir / "run.toml").string();
    // The unnamed stream is destroyed at the end of this statement, which closes and flushes the
    // file before a child reads it.
    std::ofstream(file) << "json = true\n[job]\nstrict = true\ncusp = 0.05\n";

    // The file's json turns JSON output on for the run...
    const Outcome run = test_program({"--config", file, "job", "--fail", "broken"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(error_doc(run.out).message, "broken");
    // ...but a parse error of the same command line is plain text.
    const Outcome bad = test_program({"--config", file, "job", "--bogus"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");

    // strict comes from the file and gives status 3, while cusp is set in both places and the
    // command line wins: 0.02, not 0.05. --config is also accepted after the sub-command.
    const Outcome strict = test_program({"job", "--config", file, "--cusp", "0.02"});
    EXPECT_EQ(strict.status, 3);
    const Value doc = parse_json(strict.out);
    EXPECT_TRUE(doc.find("json")->boolean);
    EXPECT_EQ(static_cast<float>(doc.find("cusp")->float_value), 0.02F);

    // Opening the file again empties it, so json and strict from above are gone. The job has an
    // --exposure-at option, but the file may not set it, and the error names the key as it is
    // spelled in the file.
    std::ofstream(file) << "[job]\nexposure_at = [\"0:1:2\"]\n";
    const Outcome unknown = test_program({"job", "--config", file});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "error: `quorvel job` takes no --exposure_at\n");
}

TEST(Logging, FilterFromTheOptionsUnlessRustLogSaysOtherwise) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> rust_log;
        std::vector<std::string> shown;
    };
    // RUST_LOG beats the options, even -q. A filter for quorvel_test covers the target
    // quorvel_test::log, one for core_pipeline leaves nothing to show, and an unreadable filter is
    // ignored, so -v applies again. Counts above two add nothing to trace.
    const std::vector<Case> cases = {
        {{"log"}, std::nullopt, {"info", "warn", "error"}},
        {{"-v", "log"}, std::nullopt, {"debug", "info", "warn", "error"}},
        {{"log", "-vv"}, std::nullopt, {"trace", "debug", "info", "warn", "error"}},
        {{"-vvv", "log"}, std::nullopt, {"trace", "debug", "info", "warn", "error"}},
        {{"-q", "log"}, std::nullopt, {"error"}},
        {{"-q", "log"}, "debug", {"debug", "info", "warn", "error"}},
        {{"log"}, "quorvel_test=trace", {"trace", "debug", "info", "warn", "error"}},
        {{"log"}, "core_pipeline=trace", {}},
        {{"log"}, "warn", {"warn", "error"}},
        {{"-v", "log"}, "this is no filter!", {"debug", "info", "warn", "error"}},
    };
    for (const Case& c : cases) {
        // NO_COLOR keeps escape sequences out of the lines, which the exact text searched for
        // below depends on.
        const Outcome o = test_program(c.args, {{"RUST_LOG", c.rust_log}, {"NO_COLOR", "1"}});
        EXPECT_EQ(o.status, 0);
        for (const char* level : {"trace", "debug", "info", "warn", "error"}) {
            const bool want = std::find(c.shown.begin(), c.shown.end(), level) != c.shown.end();
            const bool got = o.err.find(std::string(" quorvel_test::log: ") + level + " event\n") != std::string::npos;
            EXPECT_EQ(got, want) << level << " with RUST_LOG=" << c.rust_log.value_or("(unset)") << "\n" << o.err;
        }
    }
    const Outcome line = test_program({"log"}, {{"NO_COLOR", "1"}});
    // "2026-01-02T03:04:05.123456Z  WARN quorvel_test::log: warn event"
    const std::size_t at = line.err.find(" WARN quorvel_test::log: warn event\n");
    ASSERT_NE(at, std::string::npos) << line.err;
    // Goes back to the start of the warn line; when no line break comes before it, the line is the
    // first one and starts at 0.
    const std::size_t start = line.err.rfind('\n', at);
    // 27 characters: 10 for the date, T, 8 for the time, a point, 6 digits of microseconds and Z.
    // That puts T at index 10 and Z at index 26.
    const std::string stamp = line.err.substr(start == std::string::npos ? 0 : start + 1, 27);
    EXPECT_EQ(stamp.size(), 27U);
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[26], 'Z');
}

// Colour only reaches a terminal that can show it, and never against NO_COLOR: a log
// redirected to a file or a pipe holds no escape sequence.
TEST(Logging, ColourOnlyOnACapableTerminal) {
    struct Case {
        bool terminal;
        std::optional<std::string> term;
        std::optional<std::string> no_color;
        bool coloured;
    };
    // An empty NO_COLOR counts as not set, whereas the byte FF, which is not valid UTF-8, still
    // counts as set. A terminal with no TERM at all is treated like a dumb one.
    const Case cases[] = {
        {false, "xterm", std::nullopt, false}, {false, "dumb", std::nullopt, false},
        {true, "xterm", std::nullopt, true},   {true, "xterm", "", true},
        {true, "xterm", "1", false},           {true, "dumb", std::nullopt, false},
        {true, "xterm", "\xFF", false},        {true, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        Spawn s{.args = {TEST_PROGRAM, "log"},
                .env = {{"TERM", c.term}, {"NO_COLOR", c.no_color}},
                .stderr_on_terminal = c.terminal};
        const Outcome o = Child(s).finish();
        EXPECT_EQ(o.status, 0);
        // Makes sure the log was written at all; empty output would otherwise pass each case that
        // expects no colour.
        ASSERT_NE(o.err.find("quorvel_test::log: warn event"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("\x1b[") != std::string::npos, c.coloured)
            << "terminal " << c.terminal << ", TERM=" << c.term.value_or("(unset)")
            << ", NO_COLOR=" << c.no_color.value_or("(unset)") << "\n" << o.err;
    }
}

TEST(CtrlC, FirstInterruptCancelsTheRun) {
    Spawn s{.args = {TEST_PROGRAM, "wait", "--json"}};
    Child child(s);
    // An interrupt sent before the handler is in place would kill the process by the default
    // action, so the test waits until the run says it is ready.
    ASSERT_TRUE(child.wait_for_output("ready\n"));
    child.send(SIGINT);
    const Outcome o = child.finish();
    // Signal 0 together with status 130 means the process caught the interrupt and exited by
    // itself, with time to report the error.
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(o.err, "error: cannot write the plate: cancelled\n");
    // The "ready" line comes first on standard output, so the document begins at the first brace.
    const ErrorDoc e = error_doc(o.out.substr(o.out.find('{')));
    EXPECT_EQ(e.message, "cannot write the plate");
    EXPECT_TRUE(e.cancelled);
}

TEST(CtrlC, SecondInterruptEndsTheProcessAtOnce) {
    Spawn s{.args = {TEST_PROGRAM, "wait", "--stubborn"}};
    Child child(s);
    ASSERT_TRUE(child.wait_for_output("ready\n"));
    const auto start = std::chrono::steady_clock::now();
    child.send(SIGINT);
    // Signals of one kind do not queue: a second SIGINT sent while the first is still pending
    // would merge with it, and the stubborn run would go on.
    ASSERT_TRUE(child.wait_for_output("cancel seen\n")) << "the run never saw the first Ctrl-C";
    child.send(SIGINT);
    const Outcome o = child.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(o.status, 130);
    // The second interrupt ends the process without a report: there is no document, and no error
    // line on standard error either.
    EXPECT_EQ(o.out, "ready\ncancel seen\n");
    EXPECT_EQ(o.err, "");
}

TEST(CtrlC, CommandsWithoutTheHandlerEndByTheDefaultAction) {
    Spawn s{.args = {TEST_PROGRAM, "sleep"}};
    Child child(s);
    ASSERT_TRUE(child.wait_for_output("ready\n"));
    child.send(SIGINT);
    const Outcome o = child.finish();
    // Here the signal itself ended the process, so the parent sees SIGINT and not an exit with
    // 130.
    EXPECT_EQ(o.signal, SIGINT);
    EXPECT_EQ(o.err, "");
}

// Every signal that ends a run removes the hidden temporary output it was writing,
// and the file it would have replaced stays as it was.
TEST(Signals, EveryEndingSignalRemovesTheTemporaryOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<int> signals;  // sent one after the other without a pause
        bool wait_seen;            // the second signal waits until the run saw the first
        // -1 in the cases where a signal ended the process and there is no exit status; signal is
        // 0 in the others.
        int status;
        int signal;
    };
    // SIGTERM and SIGHUP must still be seen by the parent as the cause of death, after the
    // clean-up. In "two Ctrl-C at once" the signals may merge or arrive separately, and both ways
    // have to give the same result.
    const Case cases[] = {
        {"first Ctrl-C", {"wait"}, {SIGINT}, false, 130, 0},
        {"second Ctrl-C", {"wait", "--stubborn"}, {SIGINT, SIGINT}, true, 130, 0},
        {"two Ctrl-C at once", {"wait"}, {SIGINT, SIGINT}, false, 130, 0},
        {"SIGTERM", {"wait"}, {SIGTERM}, false, -1, SIGTERM},
        {"SIGHUP", {"wait", "--stubborn"}, {SIGHUP}, false, -1, SIGHUP},
        {"Ctrl-C without a handler", {"sleep"}, {SIGINT}, false, -1, SIGINT},
        {"SIGTERM without a handler", {"sleep"}, {SIGTERM}, false, -1, SIGTERM},
    };
    for (const Case& c : cases) {
        core_base::testing::TempDir dir;
        const std::filesystem::path target = dir / "plate.goo";
        // Hidden by the leading dot and placed next to the target. The name has to match the one
        // the program builds, or the check after "ready" fails.
        const std::filesystem::path temp = dir / ".plate.goo.quorvel-tmp";
        std::ofstream(target) << "old";
        Spawn s{.args = {TEST_PROGRAM}};
        s.args.insert(s.args.end(), c.args.begin(), c.args.end());
        s.args.insert(s.args.end(), {"--output", target.string()});
        Child child(s);
        ASSERT_TRUE(child.wait_for_output("ready\n")) << c.name << ": the run never said it was ready";
        // Without this check a run that had not created the temporary file would pass the test of
        // its removal.
        ASSERT_TRUE(std::filesystem::exists(temp)) << c.name;
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            // Waits before the second signal and not the first, since "cancel seen" is printed in
            // answer to the first.
            if (i > 0 && c.wait_seen) {
                ASSERT_TRUE(child.wait_for_output("cancel seen\n")) << c.name << ": the first signal was never seen";
            }
            child.send(c.signals[i]);
        }
        const Outcome o = child.finish();
        EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
        EXPECT_EQ(o.signal, c.signal) << c.name;
        EXPECT_FALSE(std::filesystem::exists(temp)) << c.name << ": the temporary output was left behind";
        std::ifstream in(target);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, "old") << c.name;
    }
}

TEST(Progress, ABarOnATerminalAndNoneElsewhere) {
    Spawn s{.args = {TEST_PROGRAM, "progress", "--layers", "20"}, .stderr_on_terminal = true};
    const Outcome o = run(s);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "windows: 2\n");
    EXPECT_NE(o.err.find("/20 layers, "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(" left"), std::string::npos);
    // The bar is erased before the run's output.
    EXPECT_TRUE(o.err.ends_with("\r\x1b[K")) << o.err;
    // Each draw starts with a carriage return and so does the erasure, so counting them gives the
    // draws plus one. The least accepted is one draw and the erasure.
    const std::size_t draws = static_cast<std::size_t>(std::count(o.err.begin(), o.err.end(), '\r'));
    EXPECT_GE(draws, 2U);
    // 20 layers of 20 ms: at most one draw every 50 ms, plus the first and the erasure.
    EXPECT_LE(draws, 2U + 20U * 20U / 50U + 2U);

    // Standard error is a terminal here too, so the missing bar is due to the option and not to a
    // redirection.
    for (const char* silence : {"--no-progress", "--json", "-q"}) {
        Spawn quiet{.args = {TEST_PROGRAM, "progress", "--layers", "5", silence}, .stderr_on_terminal = true};
        const Outcome q = run(quiet);
        EXPECT_EQ(q.status, 0);
        EXPECT_EQ(q.err.find("layers"), std::string::npos) << silence;
        EXPECT_EQ(q.out, "windows: 1\n");
    }
    // Standard error on a pipe: no bar, and the windows still reach the report.
    const Outcome piped = test_program({"progress", "--layers", "5"});
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, "windows: 1\n");
}

TEST(Progress, AnInterruptedRunClearsTheBarAndEndsWith130) {
    // 2000 layers of 10 ms take at least 20 seconds, so the run is still busy when the interrupt
    // arrives.
    Spawn s{.args = {TEST_PROGRAM, "progress", "--layers", "2000", "--delay-ms", "10"}, .stderr_on_terminal = true};
    Child child(s);
    ASSERT_TRUE(child.wait_for_error("/2000 layers"));
    child.send(SIGINT);
    const Outcome o = child.finish();
    EXPECT_EQ(o.status, 130);
    EXPECT_NE(o.err.find("/2000 layers"), std::string::npos);
    // The erasure has to come directly before the error, or the message would be written onto the
    // end of the bar.
    EXPECT_NE(o.err.find("\r\x1b[Kerror: cancelled"), std::string::npos) << o.err;
}

// ---- completion scripts ----------------------------------------------------

class Completions : public ::testing::Test {
protected:
    core_base::testing::TempDir dir;

    // Saves the script a program prints and returns its path. The name depends on the shell alone,
    // so within one test a second program's script for the same shell replaces the first.
    std::string script(const std::string& program, const std::string& shell) {
        const Outcome o = run(program, {"completions", shell});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_FALSE(o.out.empty());
        const std::string path = (dir / ("quorvel." + shell)).string();
        std::ofstream(path) << o.out;
        return path;
    }

    // Looks in two fixed directories and does not search PATH, because the tests start the shells
    // by absolute path.
    static bool have(const std::string& tool) {
        return std::filesystem::exists("/usr/bin/" + tool) || std::filesystem::exists("/bin/" + tool);
    }

    // What bash offers for the words typed so far (the last one being completed).
    std::vector<std::string> bash_complete(const std::string& script_path, const std::vector<std::string>& words) {
        std::string array;
        for (const std::string& w : words) array += " '" + w + "'";
        const std::string code = "source '" + script_path + "'\nCOMP_WORDS=(" + array + ")\nCOMP_CWORD=" +
                                 std::to_string(words.size() - 1) +
                                 "\n_quorvel\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        // The two options keep start-up files out, so the result does not depend on the user's own
        // bash settings.
        const Outcome o = run("/bin/bash", {"--norc", "--noprofile", "-c", code});
        EXPECT_EQ(o.status, 0) << o.err;
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t nl = o.out.find('\n'); nl != std::string::npos; nl = o.out.find('\n', start)) {
            // With nothing to offer, printf still prints one empty line; skipping it makes the
            // result an empty list.
            if (nl > start) out.push_back(o.out.substr(start, nl - start));
            start = nl + 1;
        }
        return out;
    }
};

TEST_F(Completions, EveryShellAcceptsItsScript) {
    for (const std::string& program : {PROGRAM, TEST_PROGRAM}) {
        // -n makes the shell parse the script without running it, so this finds syntax errors and
        // says nothing about the words offered.
        const Outcome bash = run("/bin/bash", {"-n", script(program, "bash")});
        EXPECT_EQ(bash.status, 0) << bash.err;
        ASSERT_TRUE(have("zsh"));
        const Outcome zsh = run("/usr/bin/zsh", {"-n", script(program, "zsh")});
        EXPECT_EQ(zsh.status, 0) << zsh.err;
        ASSERT_TRUE(have("fish"));
        const Outcome fish = run("/usr/bin/fish", {"--no-execute", script(program, "fish")});
        EXPECT_EQ(fish.status, 0) << fish.err;
        EXPECT_EQ(fish.err, "");
        // These two are not parsed by their shells; the useful checks are those inside script(),
        // for status 0 and output that is not empty.
        EXPECT_FALSE(script(program, "elvish").empty());
        EXPECT_FALSE(script(program, "powershell").empty());
    }
}

TEST_F(Completions, BashCompletesSubcommandsOptionsAndValues) {
    const std::string real = script(PROGRAM, "bash");
    EXPECT_EQ(bash_complete(real, {"quorvel", "comp"}), std::vector<std::string>{"completions"});
    EXPECT_EQ(bash_complete(real, {"quorvel", "completions", "--js"}), std::vector<std::string>{"--json"});
    EXPECT_EQ(bash_complete(real, {"quorvel", "completions", "f"}), std::vector<std::string>{"fish"});

    // Overwrites the file that real points to, so checks of the first program have to stay above
    // this line.
    const std::string test = script(TEST_PROGRAM, "bash");
    EXPECT_EQ(bash_complete(test, {"quorvel", "jo"}), std::vector<std::string>{"job"});
    EXPECT_EQ(bash_complete(test, {"quorvel", "--json", "job", "--cu"}), std::vector<std::string>{"--cusp"});
    // The empty last word stands for a cursor after a space, where all values of the option are
    // offered.
    EXPECT_EQ(bash_complete(test, {"quorvel", "job", "--ctb-version", ""}), (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(bash_complete(test, {"quorvel", "job", "--suppo"}),
              (std::vector<std::string>{"--supports", "--support-profile"}));
    // An option's value is skipped when finding the sub-command.
    EXPECT_EQ(bash_complete(test, {"quorvel", "--config", "station", "job", "--sam"}),
              std::vector<std::string>{"--samples-per-layer"});
    EXPECT_EQ(bash_complete(test, {"quorvel", "station", "s"}), (std::vector<std::string>{"send", "status"}));
    EXPECT_EQ(bash_complete(test, {"quorvel", "station", "send", "--sp"}), std::vector<std::string>{"--speed"});
    // Hidden commands are not offered.
    EXPECT_TRUE(bash_complete(test, {"quorvel", "wai"}).empty());
}

TEST_F(Completions, FishCompletesSubcommandsOptionsAndValues) {
    const std::string test = script(TEST_PROGRAM, "fish");
    // Has fish complete a whole line and keeps the words. The line is put in single quotes, so a
    // space at its end survives and starts a new, empty word.
    auto complete = [&](const std::string& line) {
        const Outcome o = run("/usr/bin/fish", {"--no-config", "-c", "source '" + test + "'; complete -C'" + line + "'"});
        EXPECT_EQ(o.status, 0) << o.err;
        std::vector<std::string> words;
        std::size_t start = 0;
        for (std::size_t nl = o.out.find('\n'); nl != std::string::npos; nl = o.out.find('\n', start)) {
            // Fish puts a tab and a description after a word, so the word ends at the tab or the
            // line break, whichever comes first. A tab found on a later line lies beyond nl, and a
            // missing one is npos, the largest value; in both cases nl is used.
            words.push_back(o.out.substr(start, std::min(nl, o.out.find('\t', start)) - start));
            start = nl + 1;
        }
        return words;
    };
    EXPECT_EQ(complete("quorvel comp"), std::vector<std::string>{"completions"});
    EXPECT_EQ(complete("quorvel job --cu"), std::vector<std::string>{"--cusp"});
    EXPECT_EQ(complete("quorvel station s"), (std::vector<std::string>{"send", "status"}));
    EXPECT_EQ(complete("quorvel station send --sp"), std::vector<std::string>{"--speed"});
    EXPECT_EQ(complete("quorvel job --ctb-version "), (std::vector<std::string>{"4", "5"}));
}

TEST_F(Completions, ElvishOffersTheSameWordsWhenItIsThere) {
    // Elvish is optional and its absence skips the test, whereas a missing zsh or fish fails the
    // syntax test.
    if (!have("elvish")) GTEST_SKIP() << "elvish is not installed";
    // The editor's hooks exist only in an interactive shell: stand in for them.
    std::ifstream in(script(TEST_PROGRAM, "elvish"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string hook = "set edit:completion:arg-completer[quorvel] = ";
    ASSERT_NE(text.find(hook), std::string::npos);
    // Turns the registration with the editor into a plain variable, so the completer function can
    // be called directly below.
    text.replace(text.find(hook), hook.size(), "var completer = ");
    const std::string cand = "edit:complex-candidate $text &display=$text' '$desc";
    ASSERT_NE(text.find(cand), std::string::npos);
    // Has the completer put out the bare word in place of an editor candidate with a display text,
    // so the words can be joined into one line.
    text.replace(text.find(cand), cand.size(), "put $text");
    // The last argument is the empty word being completed; the words before it select the
    // sub-command.
    text += "echo (str:join ' ' [($completer quorvel station send '')])\n";
    text += "echo (str:join ' ' [($completer quorvel completions bash '')])\n";
    const std::string path = (dir / "probe.elv").string();
    std::ofstream(path) << text;
    const Outcome o = run("/usr/bin/elvish", {"-norc", path});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("--speed --json"), std::string::npos) << o.out;
    // The line break in the pattern shows that zsh is the last shell offered.
    EXPECT_NE(o.out.find("powershell zsh\n"), std::string::npos) << o.out;
}

TEST_F(Completions, ScriptsDependOnlyOnTheShell) {
    const Outcome plain = run(PROGRAM, {"completions", "zsh"});
    // Global options on both sides of the sub-command must leave the script unchanged, byte for
    // byte.
    const Outcome with_globals = run(PROGRAM, {"--json", "-v", "completions", "zsh", "--no-progress"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, with_globals.out);
    // Zsh's completion system reads this tag from the first line of a file to learn which command
    // it completes, so nothing may be printed before it.
    EXPECT_TRUE(plain.out.starts_with("#compdef quorvel\n"));
}

}  // namespace
