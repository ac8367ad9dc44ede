// `quorvel estimate`: the estimate's values, text and JSON document as functions of a
// print job and the cured-stack measures, then the built program on small models: with
// and without a printer, against what `slice` writes for the same model, --strict on a
// sealed cavity, the refusal of a folder, a slice window of 0 and Ctrl-C while
// measuring.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>

#include "json_values.hpp"
#include "model_commands.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/estimate_report.hpp"
#include "quorvel_cli/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using core_base::record::Value;
using files::keys;
using files::number;
using files::parse_json;
using printer_profiles::material::PriceUnit;
using quorvel_cli::estimate::Estimate;
using quorvel_cli::harness::Child;
using quorvel_cli::harness::Outcome;

// Minutes are rounded up before hours are split off: 3541 s is a little over 59 minutes, becomes
// 60, and so reads "1 h 00 min", never "60 min". Zero stays zero, and from one hour on the minutes
// have two digits.
TEST(PrintTimeText, RoundsMinutesUp) {
    // The last row is the largest 32-bit count: 71582788.25 minutes round up to 71582789, which is
    // 1193046 h and 29 min. Rounding up by adding 59 in 32 bits would wrap around here.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0, "0 min"},        {59, "1 min"},         {60, "1 min"},         {61, "2 min"},
        {3540, "59 min"},    {3541, "1 h 00 min"},  {3600, "1 h 00 min"},  {3601, "1 h 01 min"},
        {7199, "2 h 00 min"}, {36000, "10 h 00 min"}, {4294967295U, "1193046 h 29 min"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(quorvel_cli::estimate::print_time_text(seconds), text) << seconds;
    }
}

// A one-layer stack whose top lies at 12.34549 mm, 25000 mm^3 of a resin of density
// 1.1 priced `price` per `unit` in "EUR".
Estimate priced(float price, PriceUnit unit) {
    // Until the assignment below, this object serves only to hold the slice report that goes into
    // the measurement.
    Estimate e;
    e.slice.layers = 1;
    e.slice.layer_height_mm = 0.05F;
    core_format::job::PrintJob job;
    // The top has five decimals on purpose, so that a height rounded to thousandths, 12.345,
    // differs from the raw value.
    job.heights_mm = {0.0F, 12.34549F};
    job.material.density_g_cm3 = 1.1F;
    job.material.details.price = price;
    job.material.details.price_per = unit;
    job.material.details.currency = "EUR";
    core_analysis::stack::Measured measured;
    // 25000 mm^3 is 25 ml; at 1.1 g a millilitre that is 27.5 g. The expected texts and costs of
    // both record tests follow from these two numbers.
    measured.volume_mm3 = 25000.0;
    e = Estimate::of(quorvel_cli::pipeline::Measurement{.slice = e.slice, .measured = measured, .job = job});
    return e;
}

// One row serves both the text test and the JSON test, so a new price case needs its expected form
// for each.
struct Priced {
    float price;
    PriceUnit unit;
    std::string cost_line;  // empty: none
    std::string cost_json;  // empty: no member
};

// At 40 a litre, 0.025 l costs 1.00; at 40 a kilogram, 0.0275 kg costs 1.10. A price of 0 counts
// as no price: the cost is left out rather than shown as 0.00.
const Priced PRICES[] = {
    {40.0F, PriceUnit::Litre, "  cost          1.00 EUR\n", "1.0"},
    {40.0F, PriceUnit::Kilogram, "  cost          1.10 EUR\n", "1.1"},
    {0.0F, PriceUnit::Litre, "", ""},
};

// The text must be the slice report, unchanged, followed by the estimate block. The print time is
// taken from the estimate itself, so this test fixes its place and form but not its value.
TEST(EstimateRecord, TextAfterTheSliceReport) {
    for (const Priced& p : PRICES) {
        SCOPED_TRACE(p.cost_line);
        const Estimate e = priced(p.price, p.unit);
        EXPECT_EQ(e.layers(), 1U);
        // This is an exact comparison with the float nearest 12.345, so the height has to be
        // rounded in the value itself and not just when it is printed.
        EXPECT_EQ(e.height_mm(), 12.345F);
        const std::string text = e.text();
        const std::string slice = e.slice.text();
        // This must stop the test on failure: with a text shorter than the slice report, the
        // substr below would throw.
        ASSERT_TRUE(text.starts_with(slice));
        // No separator between the slice report and the block; values in column 17.
        EXPECT_EQ(text.substr(slice.size()),
                  "Estimate\n"
                  "  height        12.345 mm\n"
                  "  print time    " +
                      quorvel_cli::estimate::print_time_text(e.print_time_s()) +
                      "\n"
                      "  resin         25.0 ml, 27.5 g\n" +
                      p.cost_line + "\n");
    }
    // Without measures: the slice report alone.
    Estimate bare;
    // Only the slice part is filled in, as in a run without a printer, so there is no block and
    // the cost is absent rather than 0.
    bare.slice.layers = 3;
    EXPECT_EQ(bare.text(), bare.slice.text());
    EXPECT_EQ(bare.cost(), std::nullopt);
}

// The text with its one "@" replaced by the status word.
std::string with_status(std::string text, const std::string& status) {
    // The text is taken by value, so one head can be used for several statuses. A text without "@"
    // makes replace throw, as find then returns npos.
    return text.replace(text.find('@'), 1, status);
}

// The document is compared as one string, which fixes member order, indentation, commas and number
// forms such as "2.0" along with the values. Adding or moving a member in the report breaks this
// test.
TEST(EstimateRecord, JsonDocumentAsAWhole) {
    const std::vector<fs::path> inputs = {"cube.stl"};
    // Only the input is set, so the entry under "models" has that single member: stages that did
    // not run leave no trace in the document.
    const std::vector<quorvel_cli::stage::Part> parts = {{.input = "cube.stl"}};
    // The head stops right after the brace that closes "slicing", with no comma or newline, so
    // that either a "print" member or the end of the document can follow.
    const std::string head =
        "{\n"
        "  \"schema\": 1,\n"
        "  \"input\": [\n"
        "    \"cube.stl\"\n"
        "  ],\n"
        "  \"status\": \"@\",\n"
        "  \"seconds\": 2.0,\n"
        "  \"models\": [\n"
        "    {\n"
        "      \"input\": \"cube.stl\"\n"
        "    }\n"
        "  ],\n"
        "  \"slicing\": {\n"
        "    \"layers\": 1,\n"
        "    \"layer_height_mm\": 0.05,\n"
        "    \"trapped_pockets\": 0,\n"
        "    \"trapped_mm3\": 0.0,\n"
        "    \"open_contours\": 0\n"
        "  }";
    for (const Priced& p : PRICES) {
        SCOPED_TRACE(p.cost_json);
        const Estimate e = priced(p.price, p.unit);
        // The flag before the duration is the clean verdict, passed in ready-made: true gives "ok"
        // here and false gives "unclean" below. The report does not work it out from the estimate.
        const auto report =
            quorvel_cli::batch::report::EstimateReport::of(inputs, parts, e, true, std::chrono::seconds(2));
        // Without a price the whole line goes, comma included, while "currency" after it stays in
        // the document.
        const std::string cost = p.cost_json.empty() ? "" : "    \"cost\": " + p.cost_json + ",\n";
        // The print time is again read back from the estimate. The resin volume appears twice, in
        // "print" and inside "cured", and both must be the measured 25000.
        const std::string expected = with_status(head, "ok") +
                                     ",\n"
                                     "  \"print\": {\n"
                                     "    \"layers\": 1,\n"
                                     "    \"height_mm\": 12.345,\n"
                                     "    \"print_time_s\": " +
                                     std::to_string(e.print_time_s()) +
                                     ",\n"
                                     "    \"resin_mm3\": 25000.0,\n"
                                     "    \"weight_g\": 27.5,\n" +
                                     cost +
                                     "    \"currency\": \"EUR\",\n"
                                     "    \"cured\": {\n"
                                     "      \"resin_mm3\": 25000.0,\n"
                                     "      \"islands\": 0,\n"
                                     "      \"levers\": 0,\n"
                                     "      \"peels\": 0,\n"
                                     "      \"suction_cups\": 0,\n"
                                     "      \"thin\": 0,\n"
                                     "      \"islands_removed\": 0,\n"
                                     "      \"islands_removed_layers\": 0\n"
                                     "    }\n"
                                     "  }\n"
                                     "}";
        EXPECT_EQ(quorvel_cli::json::document(quorvel_cli::batch::report::to_value(report)), expected);
    }
    // Without measures there is no "print"; an unclean estimate says so.
    Estimate bare;
    // Layer count and height repeat those of the priced estimate, because the same head is
    // expected here.
    bare.slice.layers = 1;
    bare.slice.layer_height_mm = 0.05F;
    const auto report =
        quorvel_cli::batch::report::EstimateReport::of(inputs, parts, bare, false, std::chrono::seconds(2));
    EXPECT_EQ(quorvel_cli::json::document(quorvel_cli::batch::report::to_value(report)),
              with_status(head, "unclean") + "\n}");
}

// Cleanness depends on the parts as well as on the slice: each hollowed part must have kept a
// cavity, and no resin may be trapped.
TEST(EstimateRecord, CleanTest) {
    using quorvel_cli::hollowing::HollowReport;
    struct Case {
        std::string what;
        // Absent means the part was never hollowed, which is clean; 0 means it was hollowed and
        // nothing was gained, which is not.
        std::optional<float> cavity;  // a hollowed part's cavity
        bool trapped;
        bool clean;
    };
    // The NaN row guards the direction of the comparison. NaN is neither equal to 0 nor below it,
    // so a test for "cavity <= 0" would let it pass as clean; asking for "cavity > 0" does not.
    const Case cases[] = {
        {"a solid part", std::nullopt, false, true},
        {"a hollow with a cavity", 12.5F, false, true},
        {"a hollow that kept no cavity", 0.0F, false, false},
        {"a hollow whose cavity is NaN", std::nanf(""), false, false},
        {"trapped resin", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_cli::stage::Part part{.input = "m.stl"};
        // The condition asks whether a cavity is given, not whether it is nonzero, so the 0 and
        // NaN rows still get a hollow report.
        if (c.cavity) part.hollow = HollowReport{.wall_mm = 2.0F, .resin_saved_mm3 = *c.cavity};
        Estimate e;
        // One pocket is enough, and the part stays solid in that row, so the verdict comes from
        // the slice alone.
        if (c.trapped) e.slice.trapped.push_back({.volume_mm3 = 1.0F});
        EXPECT_EQ(quorvel_cli::estimate::is_clean(std::span(&part, 1), e), c.clean);
    }
}

// A block with a sealed 4 x 4 x 2 mm cavity: the inner box wound inward.
files::Mesh sealed_block() {
    // The outer box is 8 x 8 x 4 mm. The inner one leaves 2 mm walls and a floor and roof of 1 mm,
    // so the 32 mm^3 inside have no way out.
    files::Mesh m = files::box({10, 4, 0}, {18, 12, 4});
    files::Mesh inner = files::box({12, 6, 1}, {16, 10, 3});
    // The count must be taken before the inner vertices are appended: it is the offset that turns
    // the inner box's indices into indices of the joined mesh.
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), inner.positions.begin(), inner.positions.end());
    // Swapping the second and third corner reverses the winding, so the inner surface faces the
    // cavity and bounds a void. With the original order it would describe a solid inside a solid.
    for (const auto& t : inner.triangles) m.triangles.push_back({base + t[0], base + t[2], base + t[1]});
    return m;
}

class EstimateCommand : public files::ModelCommand {
protected:
    void SetUp() override {
        ModelCommand::SetUp();
        // A 4 x 4 x 2 mm block in the middle of the plate: 20 layers of 0.1 mm.
        files::write_stl(work_ / "cube.stl", files::box({14, 6, 0}, {18, 10, 2}));
    }

    // Runs the command on the cube in 0.1 mm layers. Extra arguments go last, after the printer
    // and material options, which are left out when printer is false.
    Outcome estimate(std::vector<std::string> more, bool printer = true) const {
        std::vector<std::string> args = {"estimate", "cube.stl", "-l", "0.1"};
        if (printer) {
            const auto p = profiles();
            args.insert(args.end(), p.begin(), p.end());
        }
        args.insert(args.end(), more.begin(), more.end());
        return quorvel(args);
    }
};

TEST_F(EstimateCommand, WithoutAPrinterOnlyTheStackIsCounted) {
    const Outcome text = estimate({}, false);
    ASSERT_EQ(text.status, 0) << text.err;
    // The warning is expected on the error stream, which keeps standard output a parseable
    // document when --json is given.
    EXPECT_NE(text.err.find(" WARN quorvel_cli::estimate: without a printer only the stack is counted: no time, "
                            "weight or risks\n"),
              std::string::npos)
        << text.err;
    // Each layer is cut at its middle: the first at 0.1 / 2 = 0.05 mm, the twentieth at 1.9 + 0.05
    // = 1.95 mm. As the text must end here, no estimate block can follow.
    EXPECT_TRUE(text.out.ends_with("  layers        20\n"
                                   "  contours      20 (up to 1 per layer)\n"
                                   "  sliced from   0.050 to 1.950 mm\n"))
        << text.out;
    EXPECT_EQ(text.out.find("Estimate"), std::string::npos);

    const Outcome json = estimate({"--json"}, false);
    ASSERT_EQ(json.status, 0) << json.err;
    const Value doc = parse_json(json.out);
    // The missing "print" is the point: without a printer the member is absent, not null or filled
    // with zeros.
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "input", "status", "seconds", "models", "slicing"}));
    EXPECT_EQ(doc.find("status")->string, "ok");
    EXPECT_EQ(number(doc.find("slicing")->find("layers")), 20);
    EXPECT_EQ(keys(doc.find("models")->array.at(0)), (std::vector<std::string>{"input", "model", "repair"}));
}

TEST_F(EstimateCommand, WithAPrinterWhatSliceWouldWrite) {
    const Outcome text = estimate({});
    ASSERT_EQ(text.status, 0) << text.err;
    // The newlines on both sides make this match the heading line alone, not the word inside
    // another line.
    const std::size_t block = text.out.find("\nEstimate\n");
    ASSERT_NE(block, std::string::npos) << text.out;
    // The slice report just before it, then the block; every value in column 17.
    EXPECT_NE(text.out.rfind("  sliced from   0.050 to 1.950 mm", block), std::string::npos);
    // Ten is the length of the searched text, two newlines and eight letters, so reading starts at
    // the first line of the block.
    std::istringstream lines(text.out.substr(block + 10));
    std::vector<std::string> labels;
    // The blank line that closes the block ends the loop, so nothing printed after it is taken for
    // a value.
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        // This guards the index 16 used below, which is column 17 counted from one.
        ASSERT_GT(line.size(), 16U) << line;
        EXPECT_EQ(line.substr(0, 2), "  ");
        EXPECT_NE(line[16], ' ') << line;
        EXPECT_EQ(line[15], ' ') << line;
        // Only the first word after the indent is kept, so "print time" is recorded as "print".
        labels.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    // At least three, not exactly three: lines after the resin are allowed, and the three indexed
    // below must exist.
    ASSERT_GE(labels.size(), 3U);
    EXPECT_EQ(labels[0], "height");
    EXPECT_EQ(labels[1], "print");
    EXPECT_EQ(labels[2], "resin");
    EXPECT_NE(text.out.find("  height        2.000 mm\n"), std::string::npos);
    EXPECT_TRUE(text.out.ends_with("\n\n")) << text.out;

    const Outcome json = estimate({"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Value doc = parse_json(json.out);
    EXPECT_EQ(keys(doc),
              (std::vector<std::string>{"schema", "input", "status", "seconds", "models", "slicing", "print"}));
    const Value& print = *doc.find("print");
    // There is no "cost" here although "currency" is present, the same shape as the row with price
    // 0 in the record test.
    EXPECT_EQ(keys(print), (std::vector<std::string>{"layers", "height_mm", "print_time_s", "resin_mm3", "weight_g",
                                                     "currency", "cured"}));
    EXPECT_EQ(number(print.find("layers")), 20);
    EXPECT_EQ(number(print.find("height_mm")), 2.0);
    EXPECT_GT(number(print.find("print_time_s")), 0.0);
    EXPECT_EQ(print.find("currency")->string, "€");
    // The default resin weighs 1.1 g a millilitre.
    EXPECT_EQ(static_cast<float>(number(print.find("weight_g"))),
              static_cast<float>(number(print.find("resin_mm3"))) / 1000.0F * 1.1F);

    // The same layers and resin as the file `slice` writes.
    std::vector<std::string> args = {"slice", "cube.stl", "-l", "0.1", "-o", "cube.goo", "--json"};
    const auto p = profiles();
    args.insert(args.end(), p.begin(), p.end());
    const Outcome sliced = quorvel(args);
    ASSERT_EQ(sliced.status, 0) << sliced.err;
    const Value slice = parse_json(sliced.out);
    EXPECT_EQ(number(slice.find("slicing")->find("layers")), number(print.find("layers")));
    EXPECT_EQ(number(slice.find("cured")->find("resin_mm3")), number(print.find("resin_mm3")));
    // The block is 4 x 4 x 2 mm, so 32 mm^3. The equality above shows that both commands agree;
    // this shows that they agree on the right amount.
    EXPECT_NEAR(number(print.find("resin_mm3")), 32.0, 0.01);
    EXPECT_EQ(slice.find("cured")->table.size(), print.find("cured")->table.size());

    // --quiet with --json still prints the document.
    const Outcome both = estimate({"--json", "--quiet"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(parse_json(both.out).find("status")->string, "ok");
}

TEST_F(EstimateCommand, StrictOnASealedCavity) {
    files::write_stl(work_ / "sealed.stl", sealed_block());
    const auto p = profiles();
    // The same list is run three times and only grows, first by --strict and then by --json, so
    // each run differs from the one before by a single option.
    std::vector<std::string> args = {"estimate", "sealed.stl", "-l", "0.1", "--check-drainage"};
    args.insert(args.end(), p.begin(), p.end());

    // Without --strict the trapped resin is reported but does not change the exit status.
    const Outcome lax = quorvel(args);
    EXPECT_EQ(lax.status, 0) << lax.err;
    EXPECT_NE(lax.out.find("  trapped resin 32.0 mm^3 at "), std::string::npos) << lax.out;

    args.push_back("--strict");
    const Outcome strict = quorvel(args);
    // Status 3 means that the run succeeded but its result is not clean, as distinct from the 1 of
    // a refusal.
    EXPECT_EQ(strict.status, 3) << strict.err;
    // The report is printed before the verdict.
    EXPECT_EQ(strict.out, lax.out);

    args.push_back("--json");
    const Outcome json = quorvel(args);
    EXPECT_EQ(json.status, 3) << json.err;
    const Value doc = parse_json(json.out);
    // The document must carry the same verdict as the exit status, and it is complete even though
    // the command ends with 3.
    EXPECT_EQ(doc.find("status")->string, "unclean");
    EXPECT_EQ(number(doc.find("slicing")->find("trapped_pockets")), 1);
    EXPECT_EQ(number(doc.find("slicing")->find("trapped_mm3")), 32.0);
}

TEST_F(EstimateCommand, RefusalsAndEdges) {
    // A folder is refused before anything is read: no import report on stdout.
    fs::create_directory(work_ / "models");
    // The folder holds a valid model, so it is refused for being a folder and not for being empty.
    files::write_stl(work_ / "models" / "a.stl", files::box({0, 0, 0}, {1, 1, 1}));
    // The good file comes first. If inputs were checked one at a time while loading, its import
    // report would already be on standard output.
    const Outcome folder = quorvel({"estimate", "cube.stl", "models"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "error: models is a directory; `quorvel batch` slices a folder of models\n");

    // A slice window of 0 still slices in windows of one layer.
    const Outcome window = estimate({"--slice-window", "0", "--json"}, false);
    ASSERT_EQ(window.status, 0) << window.err;
    EXPECT_EQ(number(parse_json(window.out).find("slicing")->find("layers")), 20);
}

TEST_F(EstimateCommand, CtrlCWhileMeasuring) {
    // 2000 layers of a 20 mm block on a 3000 x 2400 px panel: seconds of work.
    files::write_small_printer(dir_ / "fine.toml", 3000, 2400, 30.0F, 24.0F, 40.0F);
    files::write_stl(work_ / "block.stl", files::box({5, 2, 0}, {25, 22, 20}));
    // 20 mm in layers of 0.01 mm make the 2000 layers, and a raster window of one layer keeps each
    // step small.
    quorvel_cli::harness::Spawn s = spawn({"estimate", "block.stl", "--profile", (dir_ / "fine.toml").string(),
                                           "--material", resin_.string(), "-l", "0.01", "--raster-window", "1"});
    // This has to be set before the child is started from s; the test waits for the progress bar,
    // which needs a terminal on the error stream.
    s.stderr_on_terminal = true;
    Child child(s);
    // The bar is drawn once measuring has begun.
    ASSERT_TRUE(child.wait_for_error(" layers, ", std::chrono::seconds(60)));
    // The signal is sent only after the bar has been seen. Sent earlier, it could arrive during
    // the import, and the test would cover a different stage.
    child.send(SIGINT);
    const Outcome o = child.finish();
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program stopped by Ctrl-C.
    EXPECT_EQ(o.status, 130) << o.err;
    // The bar's line is erased before the error is printed.
    const std::size_t cleared = o.err.rfind("\r\x1b[K");
    // The last erase sequence is used, and the error is searched for from there on, so an error
    // printed before the bar was cleared fails the test.
    ASSERT_NE(cleared, std::string::npos) << o.err;
    EXPECT_NE(o.err.find("error: cancelled", cleared), std::string::npos) << o.err;
    // The import report was printed while staging; no slice report, no estimate.
    EXPECT_NE(o.out.find("  triangles     12\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("  layers        "), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Estimate"), std::string::npos) << o.out;
}

}  // namespace
