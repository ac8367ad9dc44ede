// `quorvel batch`: the listing, naming and line rules as functions, then the built
// program over small folders of tiny models: per-model files and reports, batch.json,
// the lines and summary, the exit statuses, the refusals that create nothing, the
// pool's order and Ctrl-C in the middle of a batch.

#include <gtest/gtest.h>

#include <signal.h>

#include <numeric>
#include <set>
#include <sstream>

#include "core_base/json.hpp"
#include "files.hpp"
#include "json_values.hpp"
#include "model_commands.hpp"
#include "quorvel_cli/batch_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
namespace batch = quorvel_cli::batch;
using core_base::record::Value;
using files::keys;
using files::number;
using files::parse_json;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PrinterProfile;
using quorvel_cli::batch::report::ModelReport;
using quorvel_cli::batch::report::Status;
using quorvel_cli::harness::Child;
using quorvel_cli::harness::Outcome;
using test_files::entries;
using test_files::read_file;

// Reduces the paths to a set of file names, because `models_in` is checked here for what it finds
// and not for the order; `sort_models` has its own test.
std::set<std::string> names(const std::vector<fs::path>& paths) {
    std::set<std::string> out;
    for (const fs::path& p : paths) out.insert(p.filename().string());
    return out;
}

TEST(ModelsIn, OnlyModelFilesDirectlyInTheFolder) {
    core_base::testing::TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in / "sub");
    // The extension counts in any letter case. `.stl` and `stl` have no extension in the sense of
    // std::filesystem, and that of `cube.stl.bak` is `.bak`, so all three are left out.
    for (const char* name : {"Part.STL", "wheel.Obj", "gear.3mf", ".stl", "notes.txt", "stl", "cube.stl.bak"}) {
        files::write_text(in / name, "x");
    }
    files::write_text(in / "sub" / "inner.stl", "x");
    // The right extension is not enough: a directory, a dangling link and a link to a directory
    // are left out, while a link to a regular file is listed under its own name, as `z.stl` shows.
    fs::create_directory(in / "x.stl");
    fs::create_symlink("missing.stl", in / "y.stl");
    fs::create_symlink("Part.STL", in / "z.stl");
    fs::create_symlink("sub", in / "w.obj");

    auto listed = batch::models_in(in);
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed), (std::set<std::string>{"Part.STL", "wheel.Obj", "gear.3mf", "z.stl"}));
    for (const fs::path& p : *listed) EXPECT_EQ(p.parent_path(), in);

    // A folder that does not exist gives the system's error and not an empty list, so the two
    // cases can be told apart.
    auto missing = batch::models_in(dir / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST(ModelsIn, SortedByTheBytesOfTheNames) {
    // Names compare byte by byte: digits, then capitals, then `_`, then small letters. `10` comes
    // before `9` because '1' is 0x31 and '9' is 0x39; the numbers themselves are not compared.
    std::vector<fs::path> models = {"in/a.stl", "in/B.stl", "in/9.stl", "in/10.stl", "in/b.obj", "in/_.stl"};
    batch::sort_models(models);
    EXPECT_EQ(models, (std::vector<fs::path>{"in/10.stl", "in/9.stl", "in/B.stl", "in/_.stl", "in/a.stl",
                                              "in/b.obj"}));
}

// A profile with its defaults apart from the output format, the one field these naming tests vary.
PrinterProfile printer_writing(OutputFormat output) {
    PrinterProfile p;
    p.output = output;
    return p;
}

// The report drops only the last extension, but the printer's extension replaces whatever the
// remaining stem still has as one. `in/bracket.left.stl` therefore gives the report
// `out/bracket.left.json` and the CTB file `out/bracket.ctb`.
TEST(OutputNames, TheStemWithThePrintersExtension) {
    using Kind = OutputFormat::Kind;
    struct Case {
        std::string model;
        std::optional<OutputFormat> output;
        std::string sliced;
        std::string report;
    };
    const Case cases[] = {
        {"in/bracket.stl", OutputFormat{.kind = Kind::Ctb5}, "out/bracket.ctb", "out/bracket.json"},
        {"in/bracket.left.stl", OutputFormat{.kind = Kind::Ctb4}, "out/bracket.ctb", "out/bracket.left.json"},
        {"in/bracket.left.stl", std::nullopt, "out/bracket.left", "out/bracket.left.json"},
        {"in/part.OBJ", OutputFormat{.kind = Kind::Cxdlp4}, "out/part.cxdlp", "out/part.json"},
        {"in/part.3mf",
         OutputFormat::anycubic(printer_profiles::printer::AnycubicExtension::Pm3m,
                                printer_profiles::printer::PhotonRevision::V1),
         "out/part.pm3m", "out/part.json"},
        {"in/batch.stl", OutputFormat{.kind = Kind::Goo}, "out/batch.goo", "out/batch.json"},
        {"in/m\xff.stl", std::nullopt, "out/m\xff", "out/m\xEF\xBF\xBD.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sliced);
        // Stays empty for a case without a format, which stands for a run without a printer; the
        // sliced path is then the bare stem.
        std::optional<PrinterProfile> printer;
        if (c.output) printer = printer_writing(*c.output);
        EXPECT_EQ(batch::output_of("out", c.model, printer), fs::path(c.sliced));
        // A byte that is not valid UTF-8 is treated differently in the two names: the sliced path
        // keeps 0xFF as it is, while the report path has U+FFFD in its place, the bytes EF BF BD.
        EXPECT_EQ(batch::report_path_of("out", c.model), fs::path(c.report));
    }
}

TEST(OutputNames, Collisions) {
    const std::optional<PrinterProfile> ctb = printer_writing(OutputFormat{.kind = OutputFormat::Kind::Ctb5});
    struct Case {
        std::vector<fs::path> models;
        std::optional<PrinterProfile> printer;
        std::optional<std::string> refusal;
    };
    // The refusal names the two models and the file they share. `part.obj` and `part.stl` clash on
    // both the report and the sliced file, and with a printer the sliced file is the one named.
    // The two brackets clash on the CTB file alone, since their reports keep `.left` and `.right`.
    const Case cases[] = {
        {{"in/part.obj", "in/part.stl"},
         std::nullopt,
         "in/part.obj and in/part.stl would both be written as out/part.json; rename one of them"},
        {{"in/part.obj", "in/part.stl"},
         ctb,
         "in/part.obj and in/part.stl would both be written as out/part.ctb; rename one of them"},
        {{"in/bracket.left.stl", "in/bracket.right.stl"},
         ctb,
         "in/bracket.left.stl and in/bracket.right.stl would both be written as out/bracket.ctb; rename one of "
         "them"},
        // Without a printer nothing is written at the stem, so only the reports count.
        {{"in/bracket.left.stl", "in/bracket.right.stl"}, std::nullopt, std::nullopt},
        {{"in/a.stl", "in/b.stl", "in/batch.stl"}, ctb, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.models.front().string());
        EXPECT_EQ(batch::collision(c.models, "out", c.printer), c.refusal);
    }
}

TEST(Lines, BothFormsAndTheTime) {
    // Under a second the text is in milliseconds, with one decimal that is dropped when it is
    // zero: 0.08697486 s is 86.97 ms and becomes `87 ms`. From a second up the decimal stays.
    // 0.99996 s would round to 1000 ms, so it is shown as `1.0 s`.
    const std::pair<double, std::string> times[] = {
        {0.25, "250 ms"}, {0.0005, "0.5 ms"}, {0.1234567, "123.5 ms"}, {0.08697486, "87 ms"},
        {0.0, "0 ms"},    {1.0, "1.0 s"},     {12.36, "12.4 s"},  {0.99996, "1.0 s"},
    };
    for (const auto& [seconds, text] : times) EXPECT_EQ(batch::time_text(seconds), text) << seconds;

    using quorvel_cli::batch::report::Cured;
    using quorvel_cli::batch::report::Model;
    using quorvel_cli::batch::report::Slicing;
    const auto report = [](std::string input, Status status, double seconds) {
        ModelReport r;
        r.part.input = std::move(input);
        r.status = status;
        r.seconds = seconds;
        return r;
    };
    ModelReport cured = report("in/cube.stl", Status::Ok, 2.04);
    cured.slicing = Slicing{.layers = 20};
    cured.cured = Cured{.resin_mm3 = 12345.0F};
    ModelReport bare = report("in/open.stl", Status::Unclean, 0.5);
    bare.slicing = Slicing{.layers = 40};
    ModelReport loaded = report("odd", Status::Ok, 0.001);
    loaded.part.model = Model{.faces = 12};
    ModelReport failed = report("in/cut.stl", Status::Failed, 0.1);
    failed.error = "cannot load in/cut.stl: unexpected end of data";

    // The middle of the line depends on which optional parts the report holds: layers and resin,
    // layers without a panel, triangles when it was loaded but not sliced, or `nothing to report`.
    // Here 12345 mm^3 is 12.345 ml, shown as 12.3.
    EXPECT_EQ(batch::line(cured), "  ok       cube.stl  20 layers, 12.3 ml, 2.0 s");
    EXPECT_EQ(batch::line(bare), "  unclean  open.stl  40 layers, no panel to cure them on, 500 ms");
    EXPECT_EQ(batch::line(loaded), "  ok       odd  12 triangles, not sliced, 1 ms");
    // `dir/` has an empty file name, so the line shows the input as it was given.
    EXPECT_EQ(batch::line(report("dir/", Status::Ok, 3.0)), "  ok       dir/  nothing to report, 3.0 s");
    // A failed model's line has the error where the figures would be and no time. Without an error
    // text it says so, as the next case expects.
    EXPECT_EQ(batch::line(failed), "  failed   cut.stl  cannot load in/cut.stl: unexpected end of data");
    EXPECT_EQ(batch::line(report("in/x.stl", Status::Failed, 0.1)), "  failed   x.stl  no reason given");
}

TEST(BatchSummary, CountsTimeAndResinOfTheOkOnes) {
    std::vector<ModelReport> reports(4);
    reports[0].status = Status::Ok;
    // The times are all binary fractions, so their sum, 0.5 + 0.25 + 0.125 + 2.0 = 2.875, is exact
    // and can be compared without a tolerance.
    reports[0].seconds = 0.5;
    reports[0].cured = quorvel_cli::batch::report::Cured{.resin_mm3 = 1000.0F};
    reports[1].status = Status::Unclean;
    reports[1].seconds = 0.25;
    reports[1].cured = quorvel_cli::batch::report::Cured{.resin_mm3 = 500.0F};
    reports[2].status = Status::Failed;
    reports[2].seconds = 0.125;
    reports[3].status = Status::Ok;
    reports[3].seconds = 2.0;
    const auto s = batch::summary_of("in", "out", reports, std::chrono::milliseconds(1250));
    EXPECT_EQ(s.input, "in");
    EXPECT_EQ(s.output, "out");
    EXPECT_EQ(s.models, 4U);
    EXPECT_EQ(s.ok, 2U);
    EXPECT_EQ(s.unclean, 1U);
    EXPECT_EQ(s.failed, 1U);
    // The run's own time, and the models' times added up, which --jobs lets exceed it.
    EXPECT_EQ(s.seconds, 1.25);
    EXPECT_EQ(s.model_seconds, 2.875);
    // Only the first report counts towards the resin: the unclean model's 500 is left out, and the
    // other ok model has no `cured` part to add.
    EXPECT_EQ(s.resin_mm3, 1000.0F);
    EXPECT_EQ(s.reports.size(), 4U);
}

// The whole file as the JSON writer lays out the tree.
std::string pretty(const Value& v) {
    core_base::json::Writer w(core_base::json::Layout::Pretty);
    w.value(v);
    return w.take();
}

// Fixture for runs of the built program over an input folder with one clean and one open model. It
// does not create `out_`, so tests can check whether the program did.
class Batch : public files::ModelCommand {
protected:
    // Overrides the base fixture's SetUp, which would not run unless it were called here.
    void SetUp() override {
        ModelCommand::SetUp();
        fs::create_directory(in_);
        // 4 x 4 x 2 mm: 20 layers of 0.1 mm, 32 mm^3.
        files::write_stl(in_ / "cube.stl", files::box({14, 6, 0}, {18, 10, 2}));
        files::Mesh open = files::box({14, 6, 0}, {18, 10, 1});
        // Taking one triangle away leaves a hole bounded by its three sides. That makes the model
        // unclean without stopping it from being sliced, and PastABrokenModel finds those sides
        // again as 3 boundary edges.
        open.triangles.pop_back();
        files::write_obj(in_ / "open.obj", open);
    }

    // The text breaks off inside a vertex, so the model cannot be loaded. It is not part of SetUp
    // because a failed model raises the exit status to 4, which would hide the 0 and 3 other tests
    // look for.
    void add_broken() const {
        files::write_text(in_ / "broken.stl", "solid x\n facet normal 0 0 0\n  outer loop\n   vertex 1 2");
    }

    // The folders are passed as relative paths, so the expected messages and reports hold `in/...`
    // and `out/...`. At 0.1 mm a layer, the 2 mm cube has 20 layers and the 1 mm open box 10. With
    // `printer` false no profile arguments are added, and a test can pass its own in `more`.
    Outcome run_batch(std::vector<std::string> more, bool printer = true) const {
        std::vector<std::string> args = {"batch", "in", "-o", "out", "-l", "0.1"};
        if (printer) {
            const auto p = profiles();
            args.insert(args.end(), p.begin(), p.end());
        }
        args.insert(args.end(), more.begin(), more.end());
        return quorvel(args);
    }

    // The same folders as the relative `in` and `out` on the command line; `work_` belongs to the
    // base class, so it is set before these two are built from it.
    fs::path in_ = work_ / "in";
    fs::path out_ = work_ / "out";
};

TEST_F(Batch, PastABrokenModel) {
    add_broken();
    const Outcome o = run_batch({});
    // One model that fails does not stop the others, but it decides the exit status.
    ASSERT_EQ(o.status, 4) << o.err;
    // The broken model still gets a report, though no sliced file. The unclean one keeps its
    // `.goo`, because this run is not strict.
    EXPECT_EQ(entries(out_), (std::set<std::string>{"batch.json", "broken.json", "cube.goo", "cube.json",
                                                    "open.goo", "open.json"}));

    // Header, the lines in listing order, the summary.
    std::istringstream lines(o.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Stops the test on a different count, since the checks below index `got` up to 6.
    ASSERT_EQ(got.size(), 7U) << o.out;
    EXPECT_EQ(got[0], "Batch: 3 model(s) from in into out");
    EXPECT_EQ(got[1], "");
    EXPECT_TRUE(got[2].starts_with("  failed   broken.stl  cannot load in/broken.stl: ")) << got[2];
    // The cube's 32 mm^3 is 0.032 ml, which one decimal shows as 0.0. The time differs from run to
    // run, so only its unit is checked.
    EXPECT_TRUE(got[3].starts_with("  ok       cube.stl  20 layers, 0.0 ml, ")) << got[3];
    EXPECT_TRUE(got[3].ends_with(" ms") || got[3].ends_with(" s")) << got[3];
    EXPECT_TRUE(got[4].starts_with("  unclean  open.obj  10 layers, 0.0 ml, ")) << got[4];
    EXPECT_EQ(got[5], "");
    EXPECT_EQ(got[6], "1 ok, 1 unclean, 1 failed; 0.0 ml of resin over the 1 that would print. Report: out/batch.json");

    // batch.json: the summary with each report exactly as in its file, in listing order.
    const std::string text = read_file(out_ / "batch.json");
    // The file holds the bare document, whereas the same object printed by `--json` ends in a
    // newline.
    EXPECT_FALSE(text.ends_with("\n"));
    const Value doc = parse_json(text);
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"input", "output", "models", "ok", "unclean", "failed", "seconds",
                                                   "model_seconds", "resin_mm3", "reports"}));
    EXPECT_EQ(doc.find("input")->string, "in");
    EXPECT_EQ(doc.find("output")->string, "out");
    EXPECT_EQ(number(doc.find("models")), 3);
    EXPECT_EQ(number(doc.find("failed")), 1);
    // These are the 4 x 4 x 2 mm of the cube alone; the unclean model's resin is not added, since
    // it is not a model that would print.
    EXPECT_NEAR(number(doc.find("resin_mm3")), 32.0, 0.01);
    const auto& reports = doc.find("reports")->array;
    ASSERT_EQ(reports.size(), 3U);
    double seconds = 0.0;
    const char* stems[] = {"broken", "cube", "open"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Laying out the parsed entry again must give the bytes of the model's own file, so a
        // difference in key order or in how a number is written fails here too.
        EXPECT_EQ(pretty(reports[i]), read_file(out_ / (std::string(stems[i]) + ".json"))) << stems[i];
        seconds += number(reports[i].find("seconds"));
    }
    // "model_seconds" adds the models up; "seconds" is the run's own time, which holds
    // them all one after the other with one job.
    EXPECT_EQ(number(doc.find("model_seconds")), seconds);
    EXPECT_GE(number(doc.find("seconds")) + 1e-9, seconds);

    // The failed model wrote no sliced file, and its entry names none.
    const Value& broken = reports[0];
    EXPECT_EQ(keys(broken), (std::vector<std::string>{"input", "status", "error", "seconds"}));
    EXPECT_EQ(broken.find("input")->string, "in/broken.stl");
    EXPECT_EQ(broken.find("status")->string, "failed");
    const Value& cube = reports[1];
    EXPECT_EQ(keys(cube), (std::vector<std::string>{"input", "model", "repair", "fit", "output", "status", "seconds",
                                                    "slicing", "cured"}));
    EXPECT_EQ(cube.find("status")->string, "ok");
    EXPECT_EQ(number(cube.find("slicing")->find("layers")), 20);
    EXPECT_EQ(reports[2].find("status")->string, "unclean");
    EXPECT_EQ(number(reports[2].find("repair")->find("boundary_edges")), 3);

    // One failed and one unclean model under --strict: still 4, and the unclean file goes.
    fs::remove_all(out_);
    // The output folder was emptied first, so the listing below shows what this run left and not
    // the `open.goo` of the run before.
    const Outcome strict = run_batch({"--strict", "--quiet"});
    EXPECT_EQ(strict.status, 4) << strict.err;
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(entries(out_), (std::set<std::string>{"batch.json", "broken.json", "cube.goo", "cube.json",
                                                    "open.json"}));
    // The unclean model's file was not kept: its entry names no output, the clean one's does.
    const Value kept = parse_json(read_file(out_ / "batch.json"));
    const auto& strict_reports = kept.find("reports")->array;
    ASSERT_EQ(strict_reports.size(), 3U);
    EXPECT_EQ(strict_reports[1].find("output")->string, "out/cube.goo");
    EXPECT_EQ(strict_reports[2].find("status")->string, "unclean");
    EXPECT_EQ(strict_reports[2].find("output"), nullptr);
    EXPECT_EQ(parse_json(read_file(out_ / "open.json")).find("output"), nullptr);
}

TEST_F(Batch, UncleanOnlyFailsUnderStrict) {
    fs::remove(in_ / "cube.stl");
    // With the cube gone the unclean model is the only one left: status 3 under `--strict`, 0
    // without it. The second run writes into the folder the first one made, which is no reason to
    // refuse.
    EXPECT_EQ(run_batch({"--strict"}).status, 3);
    EXPECT_EQ(run_batch({}).status, 0);
}

// Only the sliced files need a printer: both models are still loaded and sliced, and the reports
// and batch.json are written. The open model does not change the status, as the run is not strict.
TEST_F(Batch, WithoutAPrinterNothingIsWritten) {
    const Outcome o = run_batch({}, false);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(entries(out_), (std::set<std::string>{"batch.json", "cube.json", "open.json"}));
    EXPECT_NE(o.out.find("\n  ok       cube.stl  20 layers, no panel to cure them on, "), std::string::npos) << o.out;
    const Value doc = parse_json(read_file(out_ / "batch.json"));
    // The total is still present as a zero when no model was cured, while the `cured` part of each
    // report is left out altogether.
    EXPECT_EQ(number(doc.find("resin_mm3")), 0.0);
    EXPECT_EQ(doc.find("reports")->array[0].find("cured"), nullptr);
    // Nothing stands at "out/cube": no entry names it.
    for (const Value& entry : doc.find("reports")->array) EXPECT_EQ(entry.find("output"), nullptr);
}

// With `--json` the document takes the place of the header, lines and summary on standard output,
// and `--quiet` does not silence it.
TEST_F(Batch, JsonAndQuiet) {
    struct Case {
        std::vector<std::string> flags;
        bool document;
    };
    // --quiet alone prints nothing (PastABrokenModel).
    const Case cases[] = {{{"--json"}, true}, {{"--json", "--quiet"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.size());
        fs::remove_all(out_);
        const Outcome o = run_batch(c.flags);
        ASSERT_EQ(o.status, 0) << o.err;
        if (!c.document) {
            EXPECT_EQ(o.out, "");
            continue;
        }
        ASSERT_TRUE(o.out.ends_with("}\n"));
        const Value doc = parse_json(o.out);
        EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "input", "output", "models", "ok", "unclean", "failed",
                                                       "seconds", "model_seconds", "resin_mm3", "reports"}));
        // The same object as batch.json, "schema" aside.
        Value rest = doc;
        // `schema` is the first key, as the check above expects, so erasing the first entry of
        // this copy removes just that. What remains must match the file byte for byte.
        rest.table.erase(rest.table.begin());
        EXPECT_EQ(pretty(rest), read_file(out_ / "batch.json"));
    }
}

TEST_F(Batch, ListingOrderWhateverFinishesFirst) {
    fs::remove(in_ / "cube.stl");
    fs::remove(in_ / "open.obj");
    // The first in order is the slowest.
    files::write_stl(in_ / "10.stl", files::box({2, 2, 0}, {30, 14, 6}));
    files::write_stl(in_ / "B.stl", files::box({14, 6, 0}, {18, 10, 1}));
    files::write_stl(in_ / "a.stl", files::box({14, 6, 0}, {15, 7, 0.5F}));
    // As many jobs as models, so all three can be in work at once and the small ones can finish
    // before `10.stl`. Reports collected as they finish would then come out in another order.
    const Outcome o = run_batch({"--jobs", "3", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> order;
    const Value doc = parse_json(o.out);
    for (const Value& r : doc.find("reports")->array) order.push_back(r.find("input")->string);
    EXPECT_EQ(order, (std::vector<std::string>{"in/10.stl", "in/B.stl", "in/a.stl"}));

    fs::remove_all(out_);
    // Zero is an accepted number of jobs, while a negative one is a usage error with status 2.
    EXPECT_EQ(run_batch({"--jobs", "0", "--quiet"}).status, 0);
    const Outcome negative = run_batch({"--jobs", "-1"});
    EXPECT_EQ(negative.status, 2) << negative.err;
}

TEST_F(Batch, RefusalsCreateNothing) {
    struct Case {
        std::string what;
        // Puts a case's files into the input folder, which the loop has just emptied of the
        // fixture's own two models.
        std::function<void(const fs::path&)> fill;
        std::string printer;
        std::string error;
    };
    const Case cases[] = {
        {"no models",
         [](const fs::path& in) {
             // Neither a text file nor a directory with a model's extension counts as a model.
             files::write_text(in / "notes.txt", "x");
             fs::create_directory(in / "sub.stl");
         },
         "small.toml",
         "error: no models in in\n"},
        {"two models, one report",
         [](const fs::path& in) {
             // `part.obj` gets STL data too, which does not matter here: the expected error is
             // about the two names and not the contents.
             files::write_stl(in / "part.stl", files::box({14, 6, 0}, {18, 10, 1}));
             files::write_stl(in / "part.obj", files::box({14, 6, 0}, {18, 10, 1}));
         },
         "small.toml",
         "error: in/part.obj and in/part.stl would both be written as out/part.goo; rename one of them\n"},
        {"two models, one CTB file",
         [](const fs::path& in) {
             files::write_stl(in / "bracket.left.stl", files::box({14, 6, 0}, {18, 10, 1}));
             files::write_stl(in / "bracket.right.stl", files::box({14, 6, 0}, {18, 10, 1}));
         },
         "ctb.toml",
         "error: in/bracket.left.stl and in/bracket.right.stl would both be written as out/bracket.ctb; rename one "
         "of them\n"},
    };
    // The two printers differ only in the format they write. `ctb.toml` is the one under which
    // `bracket.left` and `bracket.right` shrink to the same name.
    files::write_small_printer(work_ / "small.toml", 64, 32, 32.0F, 16.0F, 20.0F);
    files::write_small_printer(work_ / "ctb.toml", 64, 32, 32.0F, 16.0F, 20.0F,
                               OutputFormat{.kind = OutputFormat::Kind::Ctb5});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(in_);
        fs::create_directory(in_);
        c.fill(in_);
        // The fixture's own profiles are left out, since each case brings its printer.
        const Outcome o = run_batch({"--profile", c.printer}, false);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.error);
        // The checks have to come before the output folder is made. A folder left behind by one
        // case would also fail this check in the next.
        EXPECT_FALSE(fs::exists(out_));
    }
    const Outcome missing = quorvel({"batch", "nowhere", "-o", "out"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: cannot read nowhere: No such file or directory (os error 2)\n");
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Batch, CtrlCKeepsTheFinishedModels) {
    fs::remove(in_ / "open.obj");
    // After the small cube, a 20 mm block in 2000 layers on a 3000 x 2400 px panel:
    // seconds of work.
    files::write_small_printer(work_ / "fine.toml", 3000, 2400, 30.0F, 24.0F, 40.0F);
    // 0.1 mm high, so 10 layers at 0.01 mm and finished early.
    files::write_stl(in_ / "cube.stl", files::box({14, 6, 0}, {18, 10, 0.1F}));
    files::write_stl(in_ / "slow.stl", files::box({5, 2, 0}, {25, 22, 20}));
    Child child(spawn({"batch", "in", "-o", "out", "--profile", "fine.toml", "--material", resin_.string(), "-l",
                       "0.01", "--raster-window", "1"}));
    // The cube's report shows that the first model is done, and the temporary file that the second
    // is being written. Only after both is the signal sent, so it lands in the middle of
    // `slow.stl` and not between models.
    ASSERT_TRUE(files::appears(out_ / "cube.json", std::chrono::seconds(60)));
    ASSERT_TRUE(files::appears(out_ / ".slow.goo.quorvel-tmp", std::chrono::seconds(60)));
    child.send(SIGINT);
    const Outcome o = child.finish();
    // 128 plus 2, the number of SIGINT, as shells report a program ended by that signal.
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_TRUE(o.err.ends_with("error: cancelled\n")) << o.err;
    // The header only: no lines, no summary.
    EXPECT_EQ(o.out, "Batch: 2 model(s) from in into out\n\n");
    // The finished model keeps both its files. Of the interrupted one neither the temporary file
    // nor a report is left, and there is no batch.json, since the batch did not reach its end.
    EXPECT_EQ(entries(out_), (std::set<std::string>{"cube.goo", "cube.json"}));
}

}  // namespace
