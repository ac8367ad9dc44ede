/*
 * Checks how a TOML file given with `--config` becomes command-line options and is merged with
 * those typed. `config::flags` is tried on single values first; the fixture then writes small
 * files and runs whole command lines against one shared command tree, through `matches_from` for
 * the raw matches or `parse_from` for the finished `Cli`. A file's option counts only where
 * neither the line nor the environment has given it, and the result is parsed like a typed line,
 * so its errors read the same.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core_base/testing.hpp"
#include "core_base/toml.hpp"
#include "test_root.hpp"

namespace {

using namespace quorvel_cli;
using core_base::record::Value;

// Built on first use and kept until the program ends, so the tests can share it by reference.
const table::Command& root() {
    static const table::Command r = harness::test_root();
    return r;
}

// Wraps the value in a document with the single key `k`, so that it goes through the TOML parser
// as it would in a file; the results therefore start with `--k`.
std::vector<std::string> flags_of(std::string_view toml_value) {
    auto doc = core_base::toml::parse("k = " + std::string(toml_value));
    EXPECT_TRUE(doc) << toml_value;
    std::vector<std::string> out;
    auto r = config::flags("k", doc->table.front().value, out);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return out;
}

// The counterpart of `flags_of` for values that must be refused. If the conversion succeeds after
// all, it returns an empty text, so the caller's comparison fails without an error being read that
// is not there.
std::string flag_error(std::string_view toml_value) {
    auto doc = core_base::toml::parse("k = " + std::string(toml_value));
    EXPECT_TRUE(doc) << toml_value;
    std::vector<std::string> out;
    auto r = config::flags("k", doc->table.front().value, out);
    EXPECT_FALSE(r) << toml_value;
    return r ? std::string() : r.error();
}

TEST(Flags, EachTomlValueBecomesLongOptions) {
    using V = std::vector<std::string>;
    EXPECT_EQ(flags_of("\"a b \""), V{"--k=a b "});
    EXPECT_EQ(flags_of("-12"), V{"--k=-12"});
    EXPECT_EQ(flags_of("0.05"), V{"--k=0.05"});
    // A whole float loses its fraction, and exponents are written out: 1e-5 gives 0.00001.
    EXPECT_EQ(flags_of("2.0"), V{"--k=2"});
    EXPECT_EQ(flags_of("1e-5"), V{"--k=0.00001"});
    EXPECT_EQ(flags_of("1e20"), V{"--k=100000000000000000000"});
    EXPECT_EQ(flags_of("true"), V{"--k"});
    // `false` adds no option at all, where `true` adds the bare flag.
    EXPECT_EQ(flags_of("false"), V{});
    // Nested arrays are flattened in order, one option per element, and the `false` inside adds
    // none. The commas within the string do not split it.
    EXPECT_EQ(flags_of("[\"0,0,1:0,0,9\", 3, [true, false, [1.5]]]"), (V{"--k=0,0,1:0,0,9", "--k=3", "--k", "--k=1.5"}));
    EXPECT_EQ(flags_of("[]"), V{});
}

TEST(Flags, DatesAndTablesInArraysCannotBeWritten) {
    EXPECT_EQ(flag_error("1979-05-27T07:32:00Z"), "--k cannot be written as a datetime");
    // A time of day without a date is refused under the same word, datetime.
    EXPECT_EQ(flag_error("07:32:00"), "--k cannot be written as a datetime");
    EXPECT_EQ(flag_error("[1, {a = 1}]"), "--k cannot be written as a table");
    // The first element that fails stops the conversion: nothing after it is added.
    auto doc = core_base::toml::parse("k = [1, 1979-05-27, 2]");
    ASSERT_TRUE(doc);
    std::vector<std::string> out;
    EXPECT_FALSE(config::flags("k", doc->table.front().value, out));
    EXPECT_EQ(out, std::vector<std::string>{"--k=1"});
}

class ConfigFile : public ::testing::Test {
protected:
    core_base::testing::TempDir dir;

    std::string write(const std::string& name, std::string_view text) {
        const auto path = dir / name;
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the path is handed on.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::expected<commands::Cli, usage::Error> parse(std::vector<std::string> words) {
        const std::vector<std::string> args = harness::argv(std::move(words));
        return config::parse_from(args, root());
    }

    // Replaces the error by its text, so that tests compare the message as a whole.
    std::expected<table::Matches, std::string> matches(std::vector<std::string> words) {
        const std::vector<std::string> args = harness::argv(std::move(words));
        auto m = config::matches_from(args, root());
        if (!m) return std::unexpected(m.error().text());
        return *m;
    }

    // Needs matches in which `job` was chosen, since it reads `m.sub`. Bad arguments fail the test
    // but still give default ones, so that the caller can go on.
    args::JobArgs job(const table::Matches& m) {
        auto j = args::JobArgs::from_arg_matches(*m.sub);
        EXPECT_TRUE(j);
        return j.value_or(args::JobArgs{});
    }
};

TEST_F(ConfigFile, TypedOptionsWinAndTheRestIsAdded) {
    const std::string file = write("job.toml",
                                   "quiet = true\n"
                                   "[job]\n"
                                   "cusp = 0.05\n"
                                   "layer-height = 0.03\n"
                                   "exposure-at = [\"0:10:4\", \"10:20:3\"]\n"
                                   "center = true\n"
                                   "strict = false\n"
                                   "[station.send]\n"
                                   "speed = 7\n");
    auto m = matches({"--config", file, "job", "--cusp", "0.02", "--exposure-at", "1:2:3"});
    ASSERT_TRUE(m) << m.error();
    const args::JobArgs j = job(*m);
    // Typed 0.02 beats the file's 0.05, while the layer height, which was not typed, comes from
    // the file.
    EXPECT_EQ(j.slice.cusp, 0.02F);
    EXPECT_EQ(j.slice.layer_height, 0.03F);
    // A typed repeatable option replaces the file's whole array.
    ASSERT_EQ(j.slice.exposure_at.size(), 1U);
    EXPECT_EQ(j.slice.exposure_at[0].exposure_s, 3.0F);
    EXPECT_TRUE(j.import.transform.center);
    EXPECT_FALSE(j.strict);
    EXPECT_TRUE(m->flag("quiet").value());
    // An option from the file is added to the arguments themselves, so its source reads as the
    // command line.
    EXPECT_EQ(m->source("quiet"), table::Source::CommandLine);
}

TEST_F(ConfigFile, NestedTablesFollowTheChosenSubcommands) {
    // `bogus` and `foo` would be refused if they were looked at, so a match shows that only the
    // tables along the chosen path are read.
    const std::string file = write("s.toml", "[station]\n[station.send]\nspeed = 7\n[job]\nbogus = 1\n[foo]\nx = 1\n");
    auto m = matches({"station", "send", "f", "--config", file});
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m->sub->sub->raw("speed"), std::vector<std::string>{"7"});
    // Tables of commands not chosen are never looked at.
    auto other = matches({"station", "status", "--config", file});
    ASSERT_TRUE(other) << other.error();
}

TEST_F(ConfigFile, ArraysAddOneOptionPerElementAndTheFileInsertsBeforeTheMarker) {
    const std::string file = write("a.toml", "[job]\nexposure-at = [\"0:10:4\", \"10:20:3\"]\nstrict = true\n");
    auto m = matches({"job", "a", "--config", file, "--", "-b"});
    ASSERT_TRUE(m) << m.error();
    const args::JobArgs j = job(*m);
    EXPECT_EQ(j.slice.exposure_at.size(), 2U);
    EXPECT_TRUE(j.strict);
    // The file's options go in before `--`. After it they would be taken for inputs, as `-b` is
    // here.
    EXPECT_EQ(*m->sub->raw("inputs"), (std::vector<std::string>{"a", "-b"}));
}

TEST_F(ConfigFile, NothingCollectedLeavesTheFirstPass) {
    // Nothing here adds an option: `config` was already given on the line, `false` yields none,
    // and the `[station.send]` table belongs to a command not chosen.
    const std::string file = write("n.toml", "config = \"other.toml\"\n[job]\nstrict = false\n[station.send]\nspeed = 1\n");
    auto m = matches({"--config", file, "job"});
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(job(*m).strict);
    EXPECT_EQ(*m->raw("config"), std::vector<std::string>{file});
}

TEST_F(ConfigFile, EnvironmentVariablesWinOverTheFile) {
    const std::string file = write("t.toml", "[job]\ntoken = \"from-file\"\n");
    ::setenv(harness::TOKEN_VARIABLE, "from-env", 1);
    // The variable is cleared right after this call and before the ASSERT, which would otherwise
    // leave the test on failure with the variable still set for later ones.
    auto m = matches({"--config", file, "job"});
    ::unsetenv(harness::TOKEN_VARIABLE);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m->sub->raw("token"), std::vector<std::string>{"from-env"});
    auto without = matches({"--config", file, "job"});
    ASSERT_TRUE(without) << without.error();
    EXPECT_EQ(*without->sub->raw("token"), std::vector<std::string>{"from-file"});
}

TEST_F(ConfigFile, KeysAreLongNamesOfTheirOwnLevel) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
        std::string message;
    };
    // A key must be a long option name exactly as spelled: underscores do not stand for hyphens,
    // and short names, positionals, `help` and `version` are refused. `json` belongs at the top
    // level, not under `[job]`. With two bad keys the one that stands first is reported. `[[job]]`
    // is an array and not a table, so it is taken for an option of the root command.
    const std::vector<Case> cases = {
        {"[job]\nexposure_at = [\"0:1:2\"]\n", {"job"}, "error: `quorvel job` takes no --exposure_at\n"},
        {"[job]\njson = true\n", {"job"}, "error: `quorvel job` takes no --json\n"},
        {"[job]\ninputs = \"a\"\n", {"job"}, "error: `quorvel job` takes no --inputs\n"},
        {"help = true\n", {"job"}, "error: `quorvel quorvel` takes no --help\n"},
        {"version = true\n", {"job"}, "error: `quorvel quorvel` takes no --version\n"},
        {"q = true\n", {"job"}, "error: `quorvel quorvel` takes no --q\n"},
        {"[station.send]\nbogus = 1\n", {"station", "send", "f"}, "error: `quorvel send` takes no --bogus\n"},
        {"[job]\ncusp = 1979-05-27\nzzz = 1\n", {"job"}, "error: --cusp cannot be written as a datetime\n"},
        {"[job]\naaa = 1\ncusp = 1979-05-27\n", {"job"}, "error: `quorvel job` takes no --aaa\n"},
        {"[job]\nexposure-at = [{a = 1}]\n", {"job"}, "error: --exposure-at cannot be written as a table\n"},
        {"[[job]]\ncusp = 1\n", {"job"}, "error: `quorvel quorvel` takes no --job\n"},
    };
    for (const Case& c : cases) {
        const std::string file = write("k.toml", c.text);
        std::vector<std::string> words = c.words;
        words.push_back("--config");
        words.push_back(file);
        auto m = matches(words);
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error(), c.message) << c.text;
    }
}

TEST_F(ConfigFile, ValuesTheOptionRefusesFailTheSecondPass) {
    // `quiet` from the file and `-v` from the line conflict just as if both had been typed.
    const std::string quiet = write("q.toml", "quiet = true\n");
    auto conflict = matches({"--config", quiet, "job", "-v"});
    ASSERT_FALSE(conflict);
    EXPECT_TRUE(conflict.error().starts_with("error: the argument '--quiet' cannot be used with '--verbose'\n\nUsage: "))
        << conflict.error();
    const std::string word = write("w.toml", "[job]\ncusp = \"thick\"\n");
    auto bad = matches({"job", "--config", word});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("error: invalid value 'thick' for '--cusp <MM>': invalid float literal\n"))
        << bad.error();
    // A flag takes no value, and a counted flag no count.
    const std::string flag = write("f.toml", "verbose = 2\n[job]\nstrict = 1\n");
    auto count = matches({"job", "--config", flag});
    ASSERT_FALSE(count);
    EXPECT_TRUE(count.error().starts_with("error: unexpected value '2' for '--verbose' found; no more were expected\n"))
        << count.error();
}

TEST_F(ConfigFile, UnreadableOrNotToml) {
    const std::string missing = (dir / "missing.toml").string();
    auto m = matches({"job", "--config", missing});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "error: cannot read " + missing + ": No such file or directory (os error 2)\n");

    auto folder = matches({"job", "--config", dir.path().string()});
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("error: cannot read " + dir.path().string() + ": ")) << folder.error();

    // 0xE9 is an accented letter in Latin-1, but in UTF-8 it opens a three-byte sequence, which
    // the closing quote breaks.
    const std::string latin1 = write("l.toml", "a = \"caf\xe9\"\n");
    auto bytes = matches({"job", "--config", latin1});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "error: cannot read " + latin1 + ": stream did not contain valid UTF-8\n");

    const std::string broken = write("b.toml", "x = [\n");
    auto toml = matches({"job", "--config", broken});
    ASSERT_FALSE(toml);
    EXPECT_TRUE(toml.error().starts_with("error: " + broken + " is not TOML: ")) << toml.error();
}

TEST_F(ConfigFile, JsonFromTheFileTurnsJsonOn) {
    const std::string file = write("j.toml", "json = true\nverbose = true\n");
    auto cli = parse({"--config", file, "job"});
    ASSERT_TRUE(cli);
    EXPECT_TRUE(cli->global.json);
    // `verbose = true` adds the flag once, so the count is 1.
    EXPECT_EQ(cli->global.verbose, 1);
    EXPECT_EQ(cli->path, std::vector<std::string>{"job"});
    EXPECT_FALSE(cli->ctrl_c);
    auto send = parse({"--config", file, "station", "send", "f"});
    ASSERT_TRUE(send);
    EXPECT_EQ(send->path, (std::vector<std::string>{"station", "send"}));
    // `ctrl_c` goes with the chosen command: the same file gives false for `job` and true for
    // `station send`.
    EXPECT_TRUE(send->ctrl_c);
}

}  // namespace
