// `quorvel convert`: the order of its refusals, the container and revision the
// output's extension and the printer give, the job name, the report, masks carried
// through CTB's 7-bit runs and back, and what happens to a file already at the output
// (kept whole on a failure or Ctrl-C, replaced with its mode and links kept, or the
// input itself replaced safely). The command lines run in this process through the
// program's own parser and command table; the report and Ctrl-C also run through the
// built program.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_base/testing.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/read.hpp"
#include "files.hpp"
#include "json_values.hpp"
#include "printer_profiles/material.hpp"
#include "process.hpp"
#include "quorvel_cli/convert.hpp"
#include "sliced_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace sliced = quorvel_cli::testing::sliced;
using core_base::record::Value;
using core_pipeline::format::SlicedFormat;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::printer::PrinterProfile;
using quorvel_cli::harness::Child;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;
using quorvel_cli::testing::keys;
using quorvel_cli::testing::number;
using quorvel_cli::testing::parse_json;
using test_files::entries;

const std::string PROGRAM = QUORVEL_PROGRAM;

// Layers of the file that Ctrl-C interrupts.
constexpr std::uint32_t LARGE_LAYERS = 400;

// What CTB's 7-bit runs make of a grey: g >> 1 stored, read back as 0 when that is 0,
// else doubled with the low bit set.
std::uint8_t through_ctb(std::uint8_t g) {
    // Halving drops the lowest bit, so neighbouring greys merge: 128 and 129 are both stored as 64
    // and read back as 129, while 255 is stored as 127 and comes back whole. Grey 1 is stored as 0
    // and goes dark.
    const std::uint8_t v = g >> 1;
    return v == 0 ? 0 : static_cast<std::uint8_t>((v << 1) | 1);
}

// Googletest builds a new fixture object for each test, so every test has its own folder and can
// compare the folder's whole listing before and after a run. Tests start from the profile
// tiny.toml and the sliced file tiny.goo, whose five layers of 8 x 4 px the expected values below
// count on.
class ConvertRun : public ::testing::Test {
protected:
    void SetUp() override {
        // This folder stays empty. The tests write their printers beside it and name them with
        // --profile, so no profile is found by looking here.
        fs::create_directories(dir_ / "profiles");
        printer("tiny.toml", sliced::printer(sliced::Panel{}));
        sliced::write_tiny(SlicedFormat::goo(), dir_ / "tiny.goo");
    }

    // For the built program. Unlike run(), it expands no "@": words are passed as typed, and
    // relative paths work because the child starts in the test's folder.
    Spawn spawn(std::vector<std::string> args) const {
        Spawn s;
        s.args.push_back(PROGRAM);
        s.args.insert(s.args.end(), args.begin(), args.end());
        // NO_COLOR keeps colour codes out of the text that the tests compare.
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = dir_.path().string();
        return s;
    }
    Outcome quorvel(std::vector<std::string> args) const { return quorvel_cli::harness::run(spawn(std::move(args))); }

    // In this process; every word "@name" is passed as the full path of that file of
    // the test's folder.
    sliced::Ran run(std::vector<std::string> words) const {
        // The words are a copy, so they are rewritten in place: "@out/b.ctb" becomes the test
        // folder's path followed by out/b.ctb. Full paths are needed because a run in this process
        // has the test program's working directory, not the test's folder.
        for (std::string& w : words) {
            if (w.starts_with("@")) w = at(w.substr(1));
        }
        return sliced::in_process(std::move(words));
    }

    // The full path of a file of the test's folder, as messages show it.
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    // The printer as a profile file in the test's folder.
    void printer(const std::string& name, const PrinterProfile& p) const { sliced::write_printer(dir_ / name, p); }

    // A tiny printer that reads `output`.
    PrinterProfile reading(OutputFormat output) const {
        // Only the output kind differs from tiny.toml, so a different result in the revision test
        // can come from nothing else.
        PrinterProfile p = sliced::printer(sliced::Panel{});
        p.output = output;
        return p;
    }

    // The header of the file at `name`, or a failed test.
    core_format::reader::SlicedFile header(const std::string& name) const {
        // EXPECT rather than ASSERT, because googletest's ASSERT macros can only leave a function
        // that returns void. After a failed open the caller gets an empty header and goes on.
        auto opened = core_pipeline::read::open_file(dir_ / name);
        EXPECT_TRUE(opened.has_value()) << name;
        return opened ? opened->file() : core_format::reader::SlicedFile{};
    }

    core_base::testing::TempDir dir_;
};

// Each case but the last carries the faults of later steps too, and the expected message shows
// which step speaks first: the printer, then the output's extension, then reading the input, then
// creating the output. Moving a check in the command changes which message wins here.
TEST_F(ConvertRun, RefusalsInTheOrderOfTheSteps) {
    printer_profiles::material::MaterialProfile resin;
    resin.name = "Test grey";
    resin.layer_height_mm = 0.05F;
    resin.exposure_s = 2.5F;
    sliced::write_bytes(dir_ / "resin.toml", *resin.to_toml_string(dir_ / "resin.toml"));
    // Taken after resin.toml is written, so the comparison at the end shows that no refusal
    // created or removed a file.
    const std::set<std::string> before = entries(dir_.path());

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The first case passes a material to show that it does not stand in for a printer. A name
    // that is only ".ctb" is refused like one with no extension at all.
    const Case cases[] = {
        {{"@missing.goo", "-o", "@out.txt", "--material", "@resin.toml"},
         "error: convert needs --printer or --profile: the machine the new file is for\n"},
        {{"@missing.goo", "-o", "@out.txt", "--profile", "@tiny.toml"},
         "error: " + at("out.txt") + " names no sliced-file format\n"},
        {{"@missing.goo", "-o", "@out", "--profile", "@tiny.toml"},
         "error: " + at("out") + " names no sliced-file format\n"},
        {{"@missing.goo", "-o", "@.ctb", "--profile", "@tiny.toml"},
         "error: " + at(".ctb") + " names no sliced-file format\n"},
        {{"@missing.goo", "-o", "@out.ctb", "--profile", "@tiny.toml"},
         "error: cannot read " + at("missing.goo") + ": No such file or directory (os error 2)\n"},
        {{"@tiny.goo", "-o", "@no-such-folder/out.ctb", "--profile", "@tiny.toml"},
         "error: cannot convert " + at("tiny.goo") + ": cannot create " + at("no-such-folder/out.ctb") + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const sliced::Ran o = run(args);
        EXPECT_EQ(o.status, 1);
        // Only the start is compared, since the last case's message goes on with the reason why
        // the file could not be created.
        EXPECT_TRUE(o.err.starts_with(c.error)) << o.err;
        EXPECT_EQ(o.out, "");
    }
    // No output named at all is the parser's.
    EXPECT_EQ(run({"convert", "@tiny.goo", "--profile", "@tiny.toml"}).status, 2);
    EXPECT_EQ(entries(dir_.path()), before);
}

// A printer's revision counts only when its own output kind matches the extension. A profile for
// another kind still converts, and the revision then comes from the extension's default or from
// --ctb-version.
TEST_F(ConvertRun, TheExtensionPicksTheContainerAndThePrinterItsRevision) {
    printer("ctb5.toml", reading(OutputFormat{.kind = OutputFormat::Kind::Ctb5}));
    printer("cxdlp4.toml", reading(OutputFormat{.kind = OutputFormat::Kind::Cxdlp4}));
    printer("pwmx-v1.toml", reading(OutputFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V1)));
    printer("pwmo-v1.toml", reading(OutputFormat::anycubic(AnycubicExtension::Pwmo, PhotonRevision::V1)));
    // The revision a ".pwmx" name gives on its own.
    const std::uint32_t versions[] = {1, 516, 517};
    // The index of the revision picks the version number that the file's header is expected to
    // show.
    const std::uint32_t pwmx = versions[SlicedFormat::of("x.pwmx", 4)->anycubic_revision_index()];
    // If the name alone gave version 1, the pwmx-v1 case would pass even with the printer's
    // revision ignored.
    ASSERT_NE(pwmx, 1U);

    struct Case {
        std::string output;
        std::vector<std::string> more;
        std::string format;
        std::uint32_t version;
    };
    // The upper-case b.CTB shows that the extension is matched without regard to case. The CTB 5
    // printer still yields version 4, so only --ctb-version 5 raises it. A printer for .pwmo lends
    // no revision to a .pwmx file, though both are Anycubic kinds.
    const Case cases[] = {
        {"b.CTB", {"--profile", "@tiny.toml"}, "ctb", 4},
        {"c.ctb", {"--profile", "@tiny.toml", "--ctb-version", "5"}, "ctb", 5},
        {"d.ctb", {"--profile", "@ctb5.toml"}, "ctb", 4},
        {"e.cxdlp", {"--profile", "@tiny.toml"}, "cxdlp", 3},
        {"f.cxdlp", {"--profile", "@cxdlp4.toml"}, "cxdlp", 4},
        {"g.pwmx", {"--profile", "@pwmx-v1.toml"}, "pwmx", 1},
        {"h.pwmx", {"--profile", "@pwmo-v1.toml"}, "pwmx", pwmx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"convert", "@tiny.goo", "-o", "@" + c.output};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const sliced::Ran o = run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        const core_format::reader::SlicedFile h = header(c.output);
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.layer_count(), 5U);
    }
}

TEST_F(ConvertRun, ReportsAndTheJobName) {
    // Needed because convert does not make a missing folder; RefusalsInTheOrderOfTheSteps expects
    // an error for one.
    fs::create_directories(dir_ / "out");
    // Through the program, with the paths as typed.
    const Outcome text = quorvel({"convert", "tiny.goo", "-o", "out/run.final.sl1", "--profile", "tiny.toml"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The volume is 0.006 mm^3, or 0.000006 ml, which rounds to 0.0.
    EXPECT_EQ(text.out, "Converted 5 layers into out/run.final.sl1, 0.0 ml of resin\n");
    // The SL1 kinds name their layer pictures after the job.
    const Outcome listing = quorvel_cli::harness::run("/usr/bin/zipinfo", {"-1", at("out/run.final.sl1")});
    ASSERT_EQ(listing.status, 0) << listing.err;
    // The newline put in front lets the first entry match like any other, so the search is for a
    // whole line. The job name loses only the last extension: run.final.sl1 gives run.final,
    // followed by the layer's index in five digits.
    EXPECT_NE(("\n" + listing.out).find("\nrun.final00000.png\n"), std::string::npos) << listing.out;

    const sliced::Ran json = run({"--json", "convert", "@tiny.goo", "-o", "@out/b.ctb", "--profile", "@tiny.toml"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Value doc = parse_json(json.out);
    // Compared as a list, so the order of the keys is checked as well as their names.
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "input", "output", "layers", "resin_mm3"}));
    EXPECT_EQ(doc.find("input")->string, at("tiny.goo"));
    EXPECT_EQ(doc.find("output")->string, at("out/b.ctb"));
    EXPECT_EQ(number(doc.find("layers")), 5);
    // 48 lit pixels of 0.05 x 0.05 mm in layers of 0.05 mm.
    EXPECT_NEAR(number(doc.find("resin_mm3")), 48 * 0.05 * 0.05 * 0.05, 1e-6);

    // --quiet drops the text report but not the JSON one, which the next run shows by parsing its
    // output.
    EXPECT_EQ(run({"--quiet", "convert", "@tiny.goo", "-o", "@out/c.ctb", "--profile", "@tiny.toml"}).out, "");
    const sliced::Ran both =
        run({"--quiet", "--json", "convert", "@tiny.goo", "-o", "@out/d.ctb", "--profile", "@tiny.toml"});
    EXPECT_EQ(number(parse_json(both.out).find("layers")), 5);

    // Built by hand to reach a volume the tiny file cannot: 12345.6 mm^3 is 12.3456 ml, printed as
    // 12.3.
    const quorvel_cli::commands::convert::Report report{
        .input = "a.goo", .output = "b.ctb", .layers = 120, .resin_mm3 = 12345.6F};
    EXPECT_EQ(report.text(), "Converted 120 layers into b.ctb, 12.3 ml of resin\n");
}

TEST_F(ConvertRun, GreysThroughCtbAndBack) {
    // 16 x 16 px: layer 0 holds every grey once, layer 1 only 0 and 255.
    const sliced::Panel panel{.width = 16, .height = 16, .pitch_mm = 0.05F};
    printer("square.toml", sliced::printer(panel, "Square"));
    std::vector<std::uint8_t> every(256);
    std::vector<std::uint8_t> hard(256);
    for (std::size_t i = 0; i < 256; ++i) {
        every[i] = static_cast<std::uint8_t>(i);
        // True for every third index, so the row starts 255, 0, 0, 255. Both values pass through
        // CTB unchanged, which makes this layer come back exactly.
        hard[i] = (i * 7) % 3 == 0 ? 255 : 0;
    }
    sliced::write_file(SlicedFormat::goo(), sliced::job(sliced::printer(panel), 2, 0.05F, false),
                       {sliced::mask(16, 16, every), sliced::mask(16, 16, hard)}, dir_ / "greys.goo");

    ASSERT_EQ(run({"convert", "@greys.goo", "-o", "@greys.ctb", "--profile", "@square.toml"}).status, 0);
    // Reads the CTB just written, so the loss has already happened. The mapping changes nothing
    // the second time (129 gives 129), and back.goo must hold the same greys as greys.ctb.
    ASSERT_EQ(run({"convert", "@greys.ctb", "-o", "@back.goo", "--profile", "@square.toml"}).status, 0);

    std::vector<std::uint8_t> mapped(256);
    for (std::size_t i = 0; i < 256; ++i) mapped[i] = through_ctb(every[i]);
    // Fixed values worked out by hand check the helper itself, since the expected layer is built
    // with it.
    EXPECT_EQ(through_ctb(255), 255);
    EXPECT_EQ(through_ctb(128), 129);
    EXPECT_EQ(through_ctb(1), 0);
    for (const char* name : {"greys.ctb", "back.goo"}) {
        SCOPED_TRACE(name);
        const auto layers = sliced::decoded_pixels(dir_ / name);
        ASSERT_EQ(layers.size(), 2U);
        EXPECT_EQ(layers[0], mapped);
        EXPECT_EQ(layers[1], hard);
    }
}

TEST_F(ConvertRun, AFailureLeavesTheOutputAsItWas) {
    // Another panel; and a file cut inside its last layer.
    printer("wide.toml", sliced::printer(sliced::Panel{.width = 16, .height = 4, .pitch_mm = 0.05F}, "Wide"));
    const std::string whole = sliced::bytes_of(dir_ / "tiny.goo");
    // Keeps the file up to the first byte of its last layer. It still opens, and layers 0 to 3
    // still decode, so the failure comes at index 4, in the middle of the conversion rather than
    // before it.
    sliced::write_bytes(dir_ / "cut.goo", whole.substr(0, header("tiny.goo").layers.back().offset + 1));
    const std::string earlier = "an earlier file\n";
    // A file already at the output, with contents no conversion would write, so any change to it
    // shows.
    sliced::write_bytes(dir_ / "out.ctb", earlier);
    const std::set<std::string> before = entries(dir_.path());

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"@tiny.goo", "--profile", "@wide.toml"},
         "error: cannot convert " + at("tiny.goo") +
             ": the file's masks are 8 x 4 px and the printer's panel is 16 x 4 px; a mask is not resampled\n"},
        {{"@cut.goo", "--profile", "@tiny.toml"},
         "error: cannot convert " + at("cut.goo") + ": cannot decode layer 4: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The output comes before the input here, so the parser must take the two in either order.
        std::vector<std::string> args = {"convert", "-o", "@out.ctb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const sliced::Ran o = run(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.err.starts_with(c.error)) << o.err;
        EXPECT_EQ(sliced::bytes_of(dir_ / "out.ctb"), earlier);
        // The same listing as before means that no temporary file stays behind either.
        EXPECT_EQ(entries(dir_.path()), before);
    }
}

TEST_F(ConvertRun, AReplacedOutputKeepsItsModeAndItsLink) {
    sliced::write_bytes(dir_ / "kept.ctb", "old");
    // Mode 0640, which differs from the 0644 a new file gets under the common umask 022, so a mode
    // that was not carried over shows.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(dir_ / "kept.ctb", mode);
    fs::create_directories(dir_ / "real");
    sliced::write_bytes(dir_ / "real" / "target.ctb", "old");
    // The target is relative to the link's own folder, so it leads to real/target.ctb wherever the
    // test's folder lies.
    fs::create_symlink("real/target.ctb", dir_ / "link.ctb");

    for (const char* output : {"kept.ctb", "link.ctb"}) {
        const sliced::Ran o = run({"convert", "@tiny.goo", "-o", "@" + std::string(output), "--profile", "@tiny.toml"});
        ASSERT_EQ(o.status, 0) << o.err;
    }
    EXPECT_EQ(fs::status(dir_ / "kept.ctb").permissions() & fs::perms::all, mode);
    EXPECT_EQ(header("kept.ctb").layer_count(), 5U);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ctb"));
    // The link must still hold the same relative text, and the new file must be found behind it,
    // in place of the old target.
    EXPECT_EQ(fs::read_symlink(dir_ / "link.ctb"), "real/target.ctb");
    EXPECT_EQ(header("real/target.ctb").format, "ctb");
    // Nothing but the target may remain in the link's target folder, so a temporary file left
    // there would fail the test.
    EXPECT_EQ(entries(dir_ / "real"), (std::set<std::string>{"target.ctb"}));
}

TEST_F(ConvertRun, OntoTheInputItself) {
    // A copy, so that tiny.goo stays whole as the reference for the pixels.
    fs::copy_file(dir_ / "tiny.goo", dir_ / "self.goo");
    // The same conversion with separate input and output gives the header and pixels that the run
    // onto its own input must match.
    ASSERT_EQ(run({"convert", "@tiny.goo", "-o", "@other.goo", "--profile", "@tiny.toml"}).status, 0);
    const sliced::Ran o = run({"convert", "@self.goo", "-o", "@self.goo", "--profile", "@tiny.toml"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(header("self.goo"), header("other.goo"));
    EXPECT_EQ(sliced::decoded_pixels(dir_ / "self.goo"), sliced::decoded_pixels(dir_ / "other.goo"));
    EXPECT_EQ(sliced::decoded_pixels(dir_ / "self.goo"), sliced::decoded_pixels(dir_ / "tiny.goo"));
}

// Polls for a file to appear.
bool appears(const fs::path& path, std::chrono::seconds limit) {
    // The steady clock does not jump when the system's time is set, so the limit holds.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        // Checked after the file is looked for, so even a limit of zero looks once.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(ConvertRun, CtrlCKeepsTheEarlierOutput) {
    // Enough layers of busy masks that the conversion takes a good while.
    const sliced::Panel panel{.width = 512, .height = 256, .pitch_mm = 0.05F};
    printer("large.toml", sliced::printer(panel, "Large"));
    std::vector<std::uint8_t> stripes(512 * 256);
    // Stripes three pixels wide, 255 and 0 by turns, give many short runs to encode. A row of 512
    // is no multiple of 6, so the pattern shifts from row to row.
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i / 3) % 2 == 0 ? 255 : 0;
    sliced::write_file(SlicedFormat::goo(), sliced::job(sliced::printer(panel), LARGE_LAYERS),
                       {sliced::mask(512, 256, stripes)}, dir_ / "large.goo");
    const std::string earlier = "an earlier file\n";
    sliced::write_bytes(dir_ / "large.ctb", earlier);
    const std::set<std::string> before = entries(dir_.path());

    Spawn s = spawn({"convert", "large.goo", "-o", "large.ctb", "--profile", "large.toml"});
    // The progress bar's line is part of what is checked, so standard error must be a terminal.
    // The expected "\r\x1b[K" goes back to the line's start and erases it before the message.
    s.stderr_on_terminal = true;
    Child child(s);
    // The temporary file beside the output shows that the conversion has begun writing, so the
    // signal lands in the middle of the work and not during start-up.
    ASSERT_TRUE(appears(dir_ / ".large.ctb.quorvel-tmp", std::chrono::seconds(30)));
    child.send(SIGINT);
    const Outcome o = child.finish();
    // 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
    EXPECT_EQ(o.status, 130) << o.err;
    // The bar's line is cleared right before the message.
    EXPECT_NE(o.err.find("\r\x1b[Kerror: cancelled"), std::string::npos) << o.err;
    EXPECT_EQ(sliced::bytes_of(dir_ / "large.ctb"), earlier);
    // The temporary file seen above must be gone again, leaving the folder as it was.
    EXPECT_EQ(entries(dir_.path()), before);
}

}  // namespace
