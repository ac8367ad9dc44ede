// The plate file: the reader's refusals with their place in the text, the forms it
// accepts, the settings staging gives every model (the command line over the file),
// where the models are looked for, and a plate file sliced through the built program
// against the same plate given on the command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/testing.hpp"
#include "model_files.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "process.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/plate_file.hpp"
#include "quorvel_cli/stats.hpp"

namespace {

using core_base::testing::TempDir;
using quorvel_cli::args::JobArgs;
using quorvel_cli::hollowing::Mode;
using quorvel_cli::plate_file::ModelEntry;
using quorvel_cli::plate_file::PlateFile;
using quorvel_cli::plate_file::Scale;
using quorvel_cli::plate_file::Wall;
using quorvel_cli::stage::Console;
using quorvel_cli::testing::Vec3;
namespace plate_file = quorvel_cli::plate_file;
namespace files = quorvel_cli::testing;
namespace fs = std::filesystem;

std::string chain(const core_base::error::SharedError& e) { return core_base::error::chain(*e); }

// The reader's message as the user sees it, or "read" when the text was read.
std::string refusal(std::string_view text) {
    // `placed` puts "line L, column C: " before the message. Both count from 1.
    auto got = plate_file::read(text);
    return got ? std::string("read") : plate_file::placed(got.error());
}

// A refused text is recorded as a failure and an empty `PlateFile` is returned, so callers check
// the number of models with an ASSERT before they index the list.
PlateFile read_ok(std::string_view text) {
    auto got = plate_file::read(text);
    EXPECT_TRUE(got) << text << "\n" << (got ? "" : plate_file::placed(got.error()));
    return got.value_or(PlateFile{});
}

// No command line is parsed in these tests, so the weld tolerance is set by hand to the value the
// parser gives when nothing is typed.
JobArgs job() {
    JobArgs j;
    j.import.weld_tolerance = 0.00001F;
    return j;
}

// Staging needs a console to report to and a flag to watch for cancelling. This one has a fresh
// flag and shows neither text nor progress.
Console quiet() { return Console{.cancel = quorvel_cli::exit::make_cancel_flag(), .text = false, .progress = false}; }

// Gives the lowest and the highest corner. The box is taken without a check, so the model's mesh
// must have one.
std::pair<Vec3, Vec3> bounds_of(const core_engine::plate::Model& model) {
    return *quorvel_cli::stats::aabb(*model.mesh);
}

// The place is that of the value at fault, not of its key: in `layer_height = 0.05` the key takes
// 12 columns and ` = ` three more, so the message says column 16. For a missing key there is no
// value to point at, and the place is the start of the table that lacks it.
TEST(PlateFileReader, RefusalsCarryTheLineAndColumnOfTheFault) {
    struct Case {
        const char* text;
        // Compared whole, so the wording, the list of known keys and the place are all fixed by
        // each row.
        const char* message;
    };
    // Rows that look alike may fail at different steps. `1e308` is a valid TOML number but beyond
    // the range of a 32-bit float, so it is refused as a type; `10.5` fits a float and is refused
    // by the range for layer heights. Arrays may stand for tables, with values in the order of the
    // keys: a model given 5 values of 6 is too short. An array for `scale` must hold exactly three
    // numbers, so four are refused there.
    const Case cases[] = {
        // Keys the tables do not name, at each level.
        {"layer_height = 0.05\n",
         "line 1, column 16: unknown field `layer_height`, expected one of `printer`, `resin`, `layer_height_mm`, "
         "`arrange`, `model`"},
        {"[[model]]\npath = \"a.stl\"\ninfill = 3\n",
         "line 3, column 10: unknown field `infill`, expected one of `path`, `rotate`, `scale`, `position`, "
         "`supports`, `hollow`"},
        {"[[model]]\npath = \"a.stl\"\n[model.hollow]\nwall_mm = 2\nholes = 1\n",
         "line 5, column 9: unknown field `holes`, expected `wall_mm` or `mode`"},
        // Missing keys: the place is the table's own.
        {"printer = \"x\"\n", "line 1, column 1: missing field `model`"},
        {"arrange = true\n\n[[model]]\nrotate = [0, 0, 0]\n", "line 3, column 1: missing field `path`"},
        {"[[model]]\npath = \"a.stl\"\nhollow = { mode = \"external\" }\n",
         "line 3, column 10: missing field `wall_mm`"},
        // Values of the wrong kind.
        {"[model]\npath = \"a.stl\"\n", "line 1, column 1: invalid type: map, expected a sequence"},
        {"model = \"a.stl\"\n", "line 1, column 9: invalid type: string \"a.stl\", expected a sequence"},
        {"model = [\"a.stl\"]\n", "line 1, column 10: invalid type: string \"a.stl\", expected struct ModelEntry"},
        {"model = [{ path = \"a.stl\", hollow = 2 }]\n",
         "line 1, column 37: invalid type: integer `2`, expected struct Wall"},
        {"arrange = \"yes\"\nmodel = []\n", "line 1, column 11: invalid type: string \"yes\", expected a boolean"},
        {"printer = 4\nmodel = []\n", "line 1, column 11: invalid type: integer `4`, expected a string"},
        {"resin = [\"grey\"]\nmodel = []\n", "line 1, column 9: invalid type: sequence, expected a string"},
        {"[[model]]\npath = \"a.stl\"\nsupports = true\n",
         "line 3, column 12: invalid type: boolean `true`, expected a string"},
        {"[[model]]\npath = 3\n", "line 2, column 8: invalid type: integer `3`, expected path string"},
        {"[[model]]\npath = \"a.stl\"\nrotate = 90\n",
         "line 3, column 10: invalid type: integer `90`, expected an array of length 3"},
        {"[[model]]\npath = \"a.stl\"\nposition = \"middle\"\n",
         "line 3, column 12: invalid type: string \"middle\", expected an array of length 2"},
        {"layer_height_mm = \"0.05\"\nmodel = []\n",
         "line 1, column 19: invalid type: string \"0.05\", expected f32"},
        {"[[model]]\npath = \"a.stl\"\nrotate = [0, \"90\", 0]\n",
         "line 3, column 14: invalid type: string \"90\", expected f32"},
        {"[[model]]\npath = \"a.stl\"\nhollow = { wall_mm = true }\n",
         "line 3, column 22: invalid type: boolean `true`, expected f32"},
        // Arrays too short.
        {"[[model]]\npath = \"a.stl\"\nrotate = [0, 90]\n",
         "line 3, column 10: invalid length 2, expected an array of length 3"},
        {"[[model]]\npath = \"a.stl\"\nposition = [10]\n",
         "line 3, column 12: invalid length 1, expected an array of length 2"},
        {"model = [[\"a.stl\", [0, 0, 0], 1, [0, 0], \"medium\"]]\n",
         "line 1, column 10: invalid length 5, expected struct ModelEntry with 6 elements"},
        {"[[model]]\npath = \"a.stl\"\nhollow = []\n",
         "line 3, column 10: invalid length 0, expected struct Wall with 2 elements"},
        // Scale: one number, or exactly three.
        {"[[model]]\npath = \"a.stl\"\nscale = [1, 2]\n",
         "line 3, column 9: data did not match any variant of untagged enum Scale"},
        {"[[model]]\npath = \"a.stl\"\nscale = [1, 1, 1, 1]\n",
         "line 3, column 9: data did not match any variant of untagged enum Scale"},
        {"[[model]]\npath = \"a.stl\"\nscale = \"2\"\n",
         "line 3, column 9: data did not match any variant of untagged enum Scale"},
        {"[[model]]\npath = \"a.stl\"\nscale = [1, \"1\", 1]\n",
         "line 3, column 9: data did not match any variant of untagged enum Scale"},
        // The hollow mode's words.
        {"[[model]]\npath = \"a.stl\"\nhollow = { wall_mm = 2, mode = \"inside\" }\n",
         "line 3, column 32: unknown variant `inside`, expected `internal` or `external`"},
        // A mode that is no word nor table of one: neither, whatever its type.
        {"[[model]]\npath = \"a.stl\"\nhollow = [2, 1]\n", "line 3, column 14: wanted string or table"},
        {"[[model]]\npath = \"a.stl\"\nhollow = { wall_mm = 2, mode = 5 }\n",
         "line 3, column 32: wanted string or table"},
        {"[[model]]\npath = \"a.stl\"\nhollow = { wall_mm = 2, mode = true }\n",
         "line 3, column 32: wanted string or table"},
        {"[[model]]\npath = \"a.stl\"\nhollow = { wall_mm = 2, mode = [\"internal\"] }\n",
         "line 3, column 32: wanted string or table"},
        // Numbers that are no finite number, and layer heights outside what
        // --layer-height takes, are refused where they are read.
        {"layer_height_mm = nan\nmodel = []\n", 
         "line 1, column 19: invalid type: floating point `NaN`, expected f32"},
        {"layer_height_mm = 1e308\nmodel = []\n", 
         "line 1, column 19: invalid type: floating point `1e+308`, expected f32"},
        {"layer_height_mm = -1\nmodel = []\n", 
         "line 1, column 19: invalid value: integer `-1`, expected a number above 0 and at most 10"},
        {"layer_height_mm = 10.5\nmodel = []\n", 
         "line 1, column 19: invalid value: floating point `10.5`, expected a number above 0 and at most 10"},
        {"[[model]]\npath = \"a.stl\"\nscale = nan\n", 
         "line 3, column 9: invalid type: floating point `NaN`, expected f32"},
        {"[[model]]\npath = \"a.stl\"\nscale = [1, inf, 1]\n", 
         "line 3, column 13: invalid type: floating point `inf`, expected f32"},
        {"[[model]]\npath = \"a.stl\"\nposition = [-inf, 0]\n", 
         "line 3, column 13: invalid type: floating point `-inf`, expected f32"},
        {"[[model]]\npath = \"a.stl\"\nrotate = [0, nan, 0]\n", 
         "line 3, column 14: invalid type: floating point `NaN`, expected f32"},
        {"[[model]]\npath = \"a.stl\"\nhollow = { wall_mm = nan }\n", 
         "line 3, column 22: invalid type: floating point `NaN`, expected f32"},
        // A path the system would cut short at its NUL.
        {"[[model]]\npath = \"a\\u0000.stl\"\n",
         "line 2, column 8: invalid value: string \"a\\0.stl\", expected path string"},
    };
    for (const Case& c : cases) {
        // The text itself is printed on a failure, as it is what tells the rows apart.
        EXPECT_EQ(refusal(c.text), c.message) << c.text;
    }
}

// Faults found by the TOML parser, before any key is looked at, are placed in the same way. The
// line is checked, while the column and the wording are left open.
TEST(PlateFileReader, TomlSyntaxErrorsCarryTheirPlaceToo) {
    const std::string unclosed = refusal("arrange = true\nmodel = [\n");
    // A search that may start at position 0 and no later, so it finds the text only as a prefix.
    EXPECT_EQ(unclosed.rfind("line 2, column ", 0), 0U) << unclosed;
    const std::string twice = refusal("arrange = true\narrange = false\nmodel = []\n");
    EXPECT_EQ(twice.rfind("line 2, column ", 0), 0U) << twice;
}

// Covers what the reader lets pass: keys in any order, tables written inline or under headers, and
// arrays in place of tables.
TEST(PlateFileReader, FormsOfEveryKey) {
    // The third model is an array in key order: path, rotate, scale, position, supports, hollow.
    // Values past the last known place are ignored, both in that array and in its inner `hollow`
    // array.
    const PlateFile full = read_ok(R"(
        model = [
          { path = "a.stl", rotate = [0, 0, 90, 45], scale = 2, position = [10, 20, 30], supports = "light" },
          { path = "/abs/b.obj", scale = [1, 1, 2.5], hollow = { wall_mm = 2 } },
          ["c.3mf", [1, 2, 3], [3, 2, 1], [4, 5], "heavy", [1.5, "external", "past the end"], "past the end"],
        ]
        layer_height_mm = 0.05
        resin = "grey"
        printer = "elegoo-saturn-4"
        arrange = true
    )");
    EXPECT_EQ(full.printer, "elegoo-saturn-4");
    EXPECT_EQ(full.resin, "grey");
    EXPECT_EQ(full.layer_height_mm, 0.05F);
    EXPECT_TRUE(full.arrange);
    ASSERT_EQ(full.model.size(), 3U);

    const ModelEntry& a = full.model[0];
    EXPECT_EQ(a.path, fs::path("a.stl"));
    // Four numbers were given and the 45 is dropped. Too many values are harmless for `rotate` and
    // `position`, unlike for `scale`.
    EXPECT_EQ(a.rotate, (std::array<float, 3>{0, 0, 90}));
    ASSERT_TRUE(a.scale);
    // The single number 2 is held as given and becomes one factor for each axis in `per_axis()`.
    EXPECT_EQ(a.scale->per_axis(), (Vec3{2, 2, 2}));
    EXPECT_EQ(a.position, (std::array<float, 2>{10, 20}));
    EXPECT_EQ(a.supports, "light");
    EXPECT_FALSE(a.hollow);

    const ModelEntry& b = full.model[1];
    EXPECT_EQ(b.path, fs::path("/abs/b.obj"));
    EXPECT_FALSE(b.rotate);
    EXPECT_EQ(b.scale->per_axis(), (Vec3{1, 1, 2.5F}));
    EXPECT_FALSE(b.position);
    EXPECT_FALSE(b.supports);
    // The mode may be left out and is then internal; the wall's thickness may not, as the refusals
    // above show.
    EXPECT_EQ(b.hollow, (Wall{.wall_mm = 2, .mode = Mode::Internal}));

    const ModelEntry& c = full.model[2];
    EXPECT_EQ(c.path, fs::path("c.3mf"));
    EXPECT_EQ(c.rotate, (std::array<float, 3>{1, 2, 3}));
    // Compared as the stored `Scale` and not through `per_axis()`, so this also checks that three
    // numbers are kept as an array.
    EXPECT_EQ(c.scale, (Scale{.factors = std::array<float, 3>{3, 2, 1}}));
    EXPECT_EQ(c.position, (std::array<float, 2>{4, 5}));
    EXPECT_EQ(c.supports, "heavy");
    EXPECT_EQ(c.hollow, (Wall{.wall_mm = 1.5F, .mode = Mode::External}));

    // Array-of-tables headers with a sub-table, the hollow array of one value, and
    // the defaults of everything left out.
    const PlateFile tables = read_ok(R"(
        [[model]]
        path = "parts/a.stl"
        [model.hollow]
        mode = "external"
        wall_mm = 3
        [[model]]
        path = "b.stl"
        hollow = [0.8]
    )");
    // Left-out settings stay empty and get no value from the reader. Staging can then tell them
    // from given ones and fall back on other sources.
    EXPECT_FALSE(tables.printer || tables.resin || tables.layer_height_mm);
    EXPECT_FALSE(tables.arrange);
    ASSERT_EQ(tables.model.size(), 2U);
    // The `[model.hollow]` header belongs to the `[[model]]` entry above it, so the second model
    // does not inherit this wall.
    EXPECT_EQ(tables.model[0].hollow, (Wall{.wall_mm = 3, .mode = Mode::External}));
    EXPECT_EQ(tables.model[1].hollow, (Wall{.wall_mm = 0.8F, .mode = Mode::Internal}));

    // An empty list passes the reader; staging refuses it.
    EXPECT_TRUE(read_ok("model = []\n").model.empty());
}

// A user profile folder with the resin "grey" (0.07 mm layers) and a printer file of
// our own, and a folder for the plate.
class Plan : public ::testing::Test {
protected:
    // Sets up a profile folder, a printer file and a model with values that can be told apart. The
    // folders are created first, as the files are written into them.
    void SetUp() override {
        fs::create_directories(dir_ / "profiles" / "resins");
        printer_profiles::material::MaterialProfile grey;
        grey.name = "Grey";
        // Differs from the 0.03 and 0.1 used in the tests, so the layer height of a plan shows
        // where it came from.
        grey.layer_height_mm = 0.07F;
        grey.exposure_s = 2.0F;
        // The resin is found by the file's name without its ending, `grey`; the name inside it,
        // `Grey`, is what the tests read back from the plan.
        const fs::path resin_file = dir_ / "profiles" / "resins" / "grey.toml";
        files::write_text(resin_file, *grey.to_toml_string(resin_file));
        // A copy of a shipped printer under another name. The name is enough to show whether the
        // plan used the printer file or the catalogue's entry.
        auto bench = *printer_profiles::catalogue::Catalogue::shipped_printer("elegoo-saturn-4");
        bench.name = "Bench";
        files::write_text(bench_, *bench.to_toml_string(bench_));
        fs::create_directories(dir_ / "jobs" / "parts");
        // A 10 x 4 x 2 block that stands below the plate in its file.
        files::write_stl(dir_ / "jobs" / "parts" / "block.stl", files::box({0, 0, -1}, {10, 4, 1}));
    }

    // Writes the plate file jobs/plate.toml and plans it.
    std::expected<plate_file::Planned, core_base::error::SharedError> plan(const std::string& text,
                                                                           const JobArgs& j = job(),
                                                                           bool arrange = false) {
        // The same file is written anew on each call, so a test can plan one text after another.
        // `plan()` leaves the last text in place, and a following `stage()` reads that.
        files::write_text(plate_, text);
        return plate_file::plan(plate_, arrange, j);
    }

    // Returns "planned" on success, so one string comparison covers both outcomes.
    std::string refused(const std::string& text, const JobArgs& j = job(), bool arrange = false) {
        auto got = plan(text, j, arrange);
        return got ? std::string("planned") : chain(got.error());
    }

    // Declared first because the members below are built from it, and C++ initialises members in
    // the order of declaration. They are also destroyed in reverse, so the folder outlives them.
    TempDir dir_;
    // Built before `SetUp()` runs, when the folder it is given has not been created yet.
    files::ProfileDir profiles_{dir_ / "profiles"};
    fs::path bench_ = dir_ / "bench.toml";
    fs::path plate_ = dir_ / "jobs" / "plate.toml";
};

// Several texts carry two faults on purpose. The message that comes back shows which check runs
// first.
TEST_F(Plan, RefusalsOfThePlateAsAWhole) {
    const std::string shown = plate_.string();
    // The unknown printer would be refused as well, so this message shows that the empty list is
    // noticed before any lookup.
    EXPECT_EQ(refused("model = []\nprinter = \"no-such-printer\"\n"), shown + " names no [[model]]");
    EXPECT_EQ(refused("[[model]]\npath = \"a.stl\"\nrotate = [0, 90]\n"),
              shown + " is not a plate file: line 3, column 10: invalid length 2, expected an array of length 3");

    // Arranging and placing by hand exclude each other, whichever of the file or the
    // command line asks for the arranging, and the refusal comes before the unknown
    // printer is looked up.
    const std::string arranged = "a plate that is arranged places every model itself; drop `position` or `arrange`";
    // One `position` among the models is enough for the conflict; the first model has none.
    const std::string placed = "printer = \"no-such-printer\"\n"
                               "[[model]]\npath = \"parts/block.stl\"\n"
                               "[[model]]\npath = \"parts/block.stl\"\nposition = [10, 20]\n";
    EXPECT_EQ(refused("arrange = true\n" + placed), arranged);
    EXPECT_EQ(refused(placed, job(), true), arranged);
    // With nothing asking for arranging, the same text gets as far as the printer lookup and fails
    // there. This shows that the two refusals above came earlier.
    EXPECT_EQ(refused(placed).rfind("run `quorvel profiles list` to see the ", 0), 0U);

    // --center is for one model only.
    JobArgs centred = job();
    centred.import.transform.center = true;
    const std::string two = "[[model]]\npath = \"parts/block.stl\"\n[[model]]\npath = \"parts/block.stl\"\n";
    EXPECT_EQ(refused(two, centred), "--center stands every model in the middle of the plate; --arrange spreads them");
    // One model may be centred. The plan also succeeds though neither the file nor the command
    // line names a printer or a resin.
    EXPECT_EQ(refused("[[model]]\npath = \"parts/block.stl\"\n", centred), "planned");

    // A file that cannot be read, or is not UTF-8.
    EXPECT_EQ(chain(plate_file::plan(dir_ / "missing.toml", false, job()).error()),
              "cannot read " + (dir_ / "missing.toml").string() + ": No such file or directory (os error 2)");
    // 0xE9 begins a longer sequence in UTF-8 and cannot be followed by a line break. It stands in
    // a TOML comment, so the encoding is checked for the whole file and not just for the values.
    EXPECT_EQ(refused("model = []\n# caf\xE9\n"),
              "cannot read " + shown + ": stream did not contain valid UTF-8");
}

// Settings are looked for on the command line, then in the plate file, and for the layer height
// last in the resin. The test moves down through these steps by changing the same `JobArgs`.
TEST_F(Plan, TheCommandLineWinsAndTheFileFillsIn) {
    // Both ids are unknown to the catalogue. A plan that succeeds with this text therefore never
    // looked them up, because the command line had its own.
    const std::string text = "printer = \"no-such-printer\"\nresin = \"no-such-resin\"\nlayer_height_mm = 0.03\n"
                             "[[model]]\npath = \"parts/block.stl\"\nrotate = [0, 0, 90]\nscale = 2\n"
                             "[[model]]\npath = \"parts/block.stl\"\n";
    // The file's ids are looked up when the command line names none.
    EXPECT_EQ(refused(text).rfind("run `quorvel profiles list` to see the ", 0), 0U);

    JobArgs j = job();
    j.profile.printer = "elegoo-saturn-4";
    j.profile.resin = "grey";
    auto got = plan(text, j);
    ASSERT_TRUE(got) << chain(got.error());
    const auto saturn = printer_profiles::catalogue::Catalogue::shipped_printer("elegoo-saturn-4");
    EXPECT_EQ(got->chosen.printer->name, saturn->name);
    EXPECT_EQ(got->chosen.resin.name, "Grey");
    // The file's 0.03 is used although the resin came from the command line and has 0.07 of its
    // own. Choosing a resin does not bring its layer height with it when the file names one.
    EXPECT_FLOAT_EQ(got->layer_height, 0.03F);
    ASSERT_EQ(got->models.size(), 2U);
    EXPECT_EQ(got->models[0].second.import.transform.rotate, (Vec3{0, 0, 90}));
    EXPECT_EQ(got->models[0].second.import.transform.scale, (Vec3{2, 2, 2}));
    // The second entry has no settings, and must not take over those of the first.
    EXPECT_FALSE(got->models[1].second.import.transform.rotate);
    EXPECT_FALSE(got->models[1].second.import.transform.scale);
    // Every other setting is the command line's.
    EXPECT_FLOAT_EQ(got->models[1].second.import.weld_tolerance, 0.00001F);

    // --rotate, --scale and --layer-height go to every model, with or without values
    // of their own; a printer file wins over the file's printer id.
    j.import.transform.rotate = Vec3{90, 0, 0};
    // Replaces the file's scale and is not multiplied with it: the first model ends with 1, 1, 3,
    // not 2, 2, 6.
    j.import.transform.scale = Vec3{1, 1, 3};
    j.slice.layer_height = 0.1F;
    // Cleared so that the printer file alone stands against the id in the plate file, which is
    // unknown and would stop the plan if it were looked up.
    j.profile.printer.reset();
    j.profile.profile = bench_;
    got = plan(text, j);
    ASSERT_TRUE(got) << chain(got.error());
    EXPECT_EQ(got->chosen.printer->name, "Bench");
    EXPECT_FLOAT_EQ(got->layer_height, 0.1F);
    // The first model has its own rotation and scale and the second has none, so the loop covers
    // both replacing and filling in.
    for (const auto& [path, shaping] : got->models) {
        EXPECT_EQ(shaping.import.transform.rotate, (Vec3{90, 0, 0}));
        EXPECT_EQ(shaping.import.transform.scale, (Vec3{1, 1, 3}));
    }

    // Neither --layer-height nor the file's: the chosen resin's own.
    j.slice.layer_height.reset();
    got = plan("resin = \"grey\"\n[[model]]\npath = \"parts/block.stl\"\n", j);
    ASSERT_TRUE(got) << chain(got.error());
    EXPECT_FLOAT_EQ(got->layer_height, 0.07F);
}

// Three models with all, some and none of these settings, to show that each keeps its own and the
// next one starts afresh.
TEST_F(Plan, SupportsHollowingAndPositionAreKeptPerModel) {
    auto got = plan("[[model]]\npath = \"parts/block.stl\"\nsupports = \"light\"\nposition = [50, 30]\n"
                    "hollow = { wall_mm = 2, mode = \"external\" }\n"
                    "[[model]]\npath = \"parts/block.stl\"\nhollow = [1.5]\n"
                    "[[model]]\npath = \"parts/block.stl\"\n");
    ASSERT_TRUE(got) << chain(got.error());
    ASSERT_EQ(got->models.size(), 3U);
    const auto& first = got->models[0].second;
    ASSERT_TRUE(first.support);
    // Compared with the profile found by the same id, so the plan holds the resolved support
    // settings and not just the word `light`.
    EXPECT_EQ(*first.support, *quorvel_cli::profiles::support("light"));
    EXPECT_EQ(first.position, (std::array<float, 2>{50, 30}));
    EXPECT_EQ(first.hollow.thickness_mm, 2.0F);
    EXPECT_EQ(first.hollow.mode, Mode::External);
    const auto& second = got->models[1].second;
    EXPECT_FALSE(second.support);
    EXPECT_FALSE(second.position);
    EXPECT_EQ(second.hollow.thickness_mm, 1.5F);
    EXPECT_EQ(second.hollow.mode, Mode::Internal);
    // A model without `hollow` still has a hollowing value, one that asks for nothing, so later
    // steps need no separate case for it.
    EXPECT_TRUE(got->models[2].second.hollow.asks_nothing());

    // A support id the catalogue lacks stops the staging with the lookup's chain.
    const auto catalogue = printer_profiles::catalogue::Catalogue::load();
    ASSERT_TRUE(catalogue);
    // The message names how many support profiles there are. The number is taken from the loaded
    // catalogue, so adding a profile does not break the test.
    EXPECT_EQ(refused("[[model]]\npath = \"parts/block.stl\"\nsupports = \"none-such\"\n"),
              "run `quorvel profiles list` to see the " + std::to_string(catalogue->supports.size()) +
                  " support profiles there are: there is no support profile called none-such in the catalogue");
}

// A relative path starts from the folder that holds the plate file, not from the folder the
// program runs in. An absolute path is used as it stands.
TEST_F(Plan, ModelsAreFoundFromThePlateFilesFolder) {
    const fs::path elsewhere = dir_ / "elsewhere.stl";
    files::write_stl(elsewhere, files::box({0, 0, 0}, {2, 2, 2}));
    auto got = plan("[[model]]\npath = \"parts/block.stl\"\n[[model]]\npath = \"../elsewhere.stl\"\n"
                    "[[model]]\npath = \"" + elsewhere.string() + "\"\n");
    ASSERT_TRUE(got) << chain(got.error());
    EXPECT_EQ(got->models[0].first, dir_ / "jobs" / "parts" / "block.stl");
    // Paths are compared part by part, so this also says that `..` is kept and not resolved.
    EXPECT_EQ(got->models[1].first, dir_ / "jobs" / ".." / "elsewhere.stl");
    EXPECT_EQ(got->models[2].first, elsewhere);

    // Staged for real: each file is opened where it lies.
    auto staged = plate_file::stage(plate_, false, job(), quiet());
    // `plan()` only worked out the paths. Staging opens the files, so a wrong folder would fail
    // here; it reads the plate file left by the call above.
    ASSERT_TRUE(staged) << chain(staged.error());
    ASSERT_EQ(staged->models.size(), 3U);
    EXPECT_EQ(staged->parts[0].input, (dir_ / "jobs" / "parts" / "block.stl").string());
    // The far corner is that of the 2 mm cube, so the absolute path led to the right file and not
    // to the block.
    EXPECT_EQ(bounds_of(staged->models[2]).second, (Vec3{2, 2, 2}));
}

// The block measures 10 x 4 x 2 mm and lies from z = -1 to 1 in its file. The first model has a
// position and is moved onto the plate. The second has none and is only scaled, so it still
// reaches below it, from -2 to 2.
TEST_F(Plan, RotationScaleAndPositionReachTheStagedModels) {
    files::write_text(plate_, "[[model]]\npath = \"parts/block.stl\"\nrotate = [0, 0, 90]\nscale = [1, 1, 2]\n"
                              "position = [50, 30]\n"
                              "[[model]]\npath = \"parts/block.stl\"\nscale = 2\n");
    auto staged = plate_file::stage(plate_, false, job(), quiet());
    ASSERT_TRUE(staged) << chain(staged.error());
    // Turned a quarter about Z, doubled in height, its middle on (50, 30), its bottom
    // on the plate.
    const auto [lo, hi] = bounds_of(staged->models[0]);
    // The quarter turn swaps the sides to 4 x 10, so around (50, 30) the block spans 50 - 2 to 50
    // + 2 and 30 - 5 to 30 + 5. The height doubles from 2 to 4. A small tolerance allows for
    // rounding in the rotation.
    EXPECT_NEAR(lo.x, 48, 1e-4);
    EXPECT_NEAR(hi.x, 52, 1e-4);
    EXPECT_NEAR(lo.y, 25, 1e-4);
    EXPECT_NEAR(hi.y, 35, 1e-4);
    EXPECT_NEAR(lo.z, 0, 1e-4);
    EXPECT_NEAR(hi.z, 4, 1e-4);
    // Scaled about the file's origin, left where that puts it.
    EXPECT_EQ(bounds_of(staged->models[1]), (std::pair<Vec3, Vec3>{{0, 0, -2}, {20, 8, 2}}));

    // The file's hollowing is handed on, not dropped: the model is hollowed with its
    // wall. (Its supports stand the model on supports; the support tests follow them.)
    files::write_text(plate_, "[[model]]\npath = \"parts/block.stl\"\nhollow = [2]\n");
    const auto hollowed = plate_file::stage(plate_, false, job(), quiet());
    ASSERT_TRUE(hollowed) << chain(hollowed.error());
    ASSERT_TRUE(hollowed->parts[0].hollow.has_value());
    // The wall is read from the staged part, which shows that the value travelled from the file
    // through the plan to the hollowing step.
    EXPECT_EQ(hollowed->parts[0].hollow->wall_mm, 2.0F);
}

// The built program, run in a working folder with a printer and a resin file of our
// own: a 30 x 24 mm plate of 600 x 480 px.
class SlicePlate : public ::testing::Test {
protected:
    // Writes the printer and the resin as files, since the program runs as a separate process and
    // can be given them only by path.
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(dir_ / "profiles");
        printer_profiles::printer::PrinterProfile p;
        p.name = "Tiny";
        p.machine_name = "Tiny";
        // 30 mm over 600 px and 24 mm over 480 px both give 0.05 mm, so the pixels are square. The
        // small screen keeps the sliced files small.
        p.display = {.width_px = 600, .height_px = 480, .width_mm = 30.0F, .height_mm = 24.0F, .grey_floor = 0};
        p.build_volume = {.x = 30.0F, .y = 24.0F, .z = 40.0F};
        files::write_text(printer_, *p.to_toml_string(printer_));
        printer_profiles::material::MaterialProfile m;
        m.name = "Test grey";
        // The test below asks for 0.05 instead. If the plate file's layer height were ignored, its
        // output would be sliced at 0.1 and differ.
        m.layer_height_mm = 0.1F;
        m.exposure_s = 2.5F;
        files::write_text(resin_, *m.to_toml_string(resin_));
    }

    // Runs `slice` with the caller's words first and the printer, the resin and `--quiet` after
    // them. Callers must not give those options again, as the parser refuses a repeated one.
    quorvel_cli::harness::Outcome quorvel(std::vector<std::string> args) const {
        quorvel_cli::harness::Spawn s;
        s.args = {QUORVEL_PROGRAM, "slice"};
        s.args.insert(s.args.end(), args.begin(), args.end());
        for (const std::string& a : {std::string("--profile"), printer_.string(), std::string("--material"),
                                     resin_.string(), std::string("--quiet")}) {
            s.args.push_back(a);
        }
        // A profile folder of the test's own keeps the result apart from the profiles of whoever
        // runs it. `NO_COLOR` keeps the error text free of colour codes, so it can be compared
        // exactly.
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        // Relative names in the arguments, for plates, models and output alike, are therefore
        // found in `work_`.
        s.cwd = work_.string();
        return quorvel_cli::harness::run(s);
    }

    // Opened as binary so that no byte is changed on reading. A file that cannot be opened gives
    // an empty string and no error.
    static std::string bytes_of(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir dir_;
    fs::path work_ = dir_ / "work";
    fs::path printer_ = dir_ / "tiny.toml";
    fs::path resin_ = dir_ / "resin.toml";
};

// Both routes have to end in the same bytes, which covers the arranging, the rotation, the layer
// height and the order of the models at once.
TEST_F(SlicePlate, ThreeModelsFromAFileSliceAsTheSameModelsFromTheCommandLine) {
    // Three blocks of different sizes, each in another format and elsewhere in its file.
    fs::create_directories(work_ / "jobs" / "parts");
    files::write_obj(work_ / "jobs" / "parts" / "a.obj", files::box({0, 0, 0}, {4, 3, 2}));
    files::write_stl(work_ / "jobs" / "parts" / "b.stl", files::box({5, 5, 1}, {8, 10, 2.5F}));
    // Writing this format can fail and reports it, so the test stops here before it slices a plate
    // without its third model.
    ASSERT_TRUE(files::write_3mf(work_ / "jobs" / "parts" / "c.3mf", files::box({-3, -3, 0}, {3, 2, 1.5F})));
    // All three models carry the same rotation because `--rotate` on the command line applies to
    // every model; different ones could not be matched there.
    files::write_text(work_ / "jobs" / "plate.toml", "arrange = true\nlayer_height_mm = 0.05\n"
                                                     "[[model]]\npath = \"parts/a.obj\"\nrotate = [0, 0, 90]\n"
                                                     "[[model]]\npath = \"parts/b.stl\"\nrotate = [0, 0, 90]\n"
                                                     "[[model]]\npath = \"parts/c.3mf\"\nrotate = [0, 0, 90]\n");

    const auto from_file = quorvel({"jobs/plate.toml", "-o", "file.pwmx"});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const auto from_line = quorvel({"jobs/parts/a.obj", "jobs/parts/b.stl", "jobs/parts/c.3mf", "--arrange",
                                    "--rotate", "0,0,90", "--layer-height", "0.05", "-o", "line.pwmx"});
    ASSERT_EQ(from_line.status, 0) << from_line.err;

    const std::string file = bytes_of(work_ / "file.pwmx");
    // `bytes_of` gives an empty string for a file it cannot open, and two empty strings would be
    // equal. The size rules that out.
    EXPECT_GT(file.size(), 1000U);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary files on a failure.
    EXPECT_TRUE(file == bytes_of(work_ / "line.pwmx")) << "the two sliced files differ";
}

// `plate.toml` has no folder part, so the folder to search from is empty and has to mean the
// working folder.
TEST_F(SlicePlate, ABareFileNameFindsItsModelsInTheWorkingFolder) {
    // The block's middle is at (15, 12), the centre of the 30 x 24 mm plate. The entry gives no
    // position, so the block stays where its file puts it.
    files::write_stl(work_ / "block.stl", files::box({13, 10, 0}, {17, 14, 2}));
    files::write_text(work_ / "plate.toml", "[[model]]\npath = \"block.stl\"\n");
    const auto o = quorvel({"plate.toml", "-o", "plate.goo"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(work_ / "plate.goo"));

    // The reader's place reaches the user in the error chain.
    files::write_text(work_ / "plate.toml", "[[model]]\npath = \"block.stl\"\ninfill = \"grid\"\n");
    const auto bad = quorvel({"plate.toml", "-o", "bad.goo"});
    EXPECT_EQ(bad.status, 1);
    // The whole of standard error is compared, so an error is still shown under `--quiet`, on one
    // line and with the plate file named as it was typed.
    EXPECT_EQ(bad.err,
              "error: plate.toml is not a plate file: line 3, column 10: unknown field `infill`, expected one of "
              "`path`, `rotate`, `scale`, `position`, `supports`, `hollow`\n");
    // The plate is refused before any output is started, so no file is left behind under the
    // requested name.
    EXPECT_FALSE(fs::exists(work_ / "bad.goo"));
}

}  // namespace
