// What the built program says about a plate once every model stands where it is
// printed: the fit judged after --arrange and plate-file positions, with supports and
// raft; a model that floats above the plate; a uniform stack whose top layer is cut
// short; `info` reading a file as the run that wrote it said (greys, cured volume);
// the long help; hollow presets with NaN in them.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "files.hpp"
#include "json_values.hpp"
#include "model_files.hpp"
#include "process.hpp"
#include "tiny_profiles.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using files::Vec3;
using quorvel_cli::harness::Outcome;

const std::string PROGRAM = QUORVEL_PROGRAM;

// The tiny printer of the tests (a 30 x 24 mm plate, 40 mm tall, 600 x 480 px) and a
// grey resin at 0.1 mm layers, in a working folder of the test's own.
class Stands : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(dir_ / "profiles");
        files::write_tiny_printer(work_ / "tiny.toml");
        files::write_grey_resin(work_ / "resin.toml", 0.1F);
    }

    Outcome quorvel(const std::vector<std::string>& args) const {
        return quorvel_cli::harness::run_in(PROGRAM, args, work_, dir_ / "profiles");
    }

    // `quorvel [globals] slice MODELS... --profile tiny.toml --material resin.toml MORE...`
    Outcome slice(std::vector<std::string> models, std::vector<std::string> more,
                  std::vector<std::string> globals = {}) const {
        std::vector<std::string> args = std::move(globals);
        args.emplace_back("slice");
        args.insert(args.end(), models.begin(), models.end());
        for (const char* a : {"--profile", "tiny.toml", "--material", "resin.toml"}) args.emplace_back(a);
        args.insert(args.end(), more.begin(), more.end());
        return quorvel(args);
    }

    core_base::testing::TempDir dir_;
    fs::path work_ = dir_ / "work";
};

// The member of a table, or null.
const core_base::record::Value* member(const core_base::record::Value& table, const std::string& key) {
    return table.find(key);
}
const core_base::record::Value* member(const core_base::record::Value* table, const std::string& key) {
    return table == nullptr ? nullptr : table->find(key);
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// ---- the fit, where the model finally stands --------------------------------------

TEST_F(Stands, ModelsArrangedOntoThePlateFitThere) {
    // Both blocks lie far off the 30 x 24 mm plate in their file; arranged, both lie on it.
    files::write_stl(work_ / "block.stl", files::box({-80, -60, 0}, {-72, -52, 2}));
    const Outcome o = slice({"block.stl", "block.stl"}, {"--arrange", "--strict", "-o", "two.goo"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(count_of(o.out, "  fits          Tiny: yes\n"), 2U) << o.out;
    EXPECT_TRUE(fs::exists(work_ / "two.goo"));

    const Outcome json = slice({"block.stl", "block.stl"}, {"--arrange", "-o", "two.goo"}, {"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = files::parse_json(json.out);
    EXPECT_EQ(member(doc, "status")->string, "ok") << json.out;
    for (const auto& model : member(doc, "models")->array) {
        const auto* fits = member(member(model, "fit"), "fits");
        ASSERT_NE(fits, nullptr) << json.out;
        EXPECT_TRUE(fits->boolean) << json.out;
    }
}

TEST_F(Stands, APlateFilePositionIsWhereTheFitIsJudged) {
    files::write_stl(work_ / "block.stl", files::box({100, 100, 0}, {104, 104, 2}));
    const auto plate = [&](float x, float y) {
        files::write_text(work_ / "plate.toml", "[[model]]\npath = \"block.stl\"\nposition = [" +
                                                    std::to_string(x) + ", " + std::to_string(y) + "]\n");
    };
    // On the plate's middle: clean, although the file puts the block 100 mm away.
    plate(15, 12);
    const Outcome placed = slice({"plate.toml"}, {"--strict", "-o", "placed.goo"});
    EXPECT_EQ(placed.status, 0) << placed.out << placed.err;
    EXPECT_NE(placed.out.find("  fits          Tiny: yes\n"), std::string::npos) << placed.out;
    EXPECT_EQ(quorvel({"estimate", "plate.toml", "--profile", "tiny.toml", "--material", "resin.toml", "--strict"})
                  .status,
              0);

    // Half off its right edge: off the plate, by how much and which way.
    plate(29, 12);
    const Outcome off = slice({"plate.toml"}, {"--strict", "-o", "off.goo"});
    EXPECT_EQ(off.status, 3) << off.out << off.err;
    EXPECT_NE(off.out.find("  fits          Tiny: no, off the plate in X by 1.000 mm past 30.000\n"),
              std::string::npos)
        << off.out;
    EXPECT_FALSE(fs::exists(work_ / "off.goo"));
}

TEST_F(Stands, SupportsAndRaftOffThePanelAreNotClean) {
    // A block set 0.5 mm from the plate's left edge: the block fits, its raft does not.
    files::write_stl(work_ / "edge.stl", files::box({0, 0, 0}, {10, 10, 2}));
    const auto plate = [&](const std::string& supports) {
        files::write_text(work_ / "plate.toml",
                          "[[model]]\npath = \"edge.stl\"\nposition = [5.5, 12]\n" + supports);
    };
    plate("");
    const Outcome bare = slice({"plate.toml"}, {"--strict", "-o", "bare.goo"});
    ASSERT_EQ(bare.status, 0) << bare.out << bare.err;

    plate("supports = \"medium\"\n");
    const Outcome stood = slice({"plate.toml"}, {"--strict", "-o", "stood.goo"});
    EXPECT_EQ(stood.status, 3) << stood.out << stood.err;
    EXPECT_FALSE(fs::exists(work_ / "stood.goo"));
    // The warning says how far the supports reach out, and which way.
    const std::string warned = "edge.stl does not fit once stood on its supports: Tiny: no, off the plate in X by ";
    const std::size_t at = stood.err.find(warned);
    ASSERT_NE(at, std::string::npos) << stood.err;
    const std::string how_far = stood.err.substr(at + warned.size(), stood.err.find('\n', at) - at - warned.size());
    EXPECT_TRUE(how_far.ends_with(" mm below 0")) << how_far;
    EXPECT_GT(std::stod(how_far), 0.0) << how_far;

    const Outcome json = slice({"plate.toml"}, {"-o", "stood.goo"}, {"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = files::parse_json(json.out);
    EXPECT_EQ(member(doc, "status")->string, "unclean");
    const auto* fits = member(member(member(doc, "models")->array.front(), "fit"), "fits");
    ASSERT_NE(fits, nullptr) << json.out;
    EXPECT_FALSE(fits->boolean);

    // Centred, a block nearly as wide as the plate stands on a raft wider than it.
    files::write_stl(work_ / "wide.stl", files::box({0, 0, 0}, {29, 20, 2}));
    const Outcome wide = slice({"wide.stl"}, {"--center", "--supports", "medium", "--strict", "-o", "wide.goo"});
    EXPECT_EQ(wide.status, 3) << wide.out << wide.err;
    EXPECT_NE(wide.err.find("wide.stl does not fit once stood on its supports: Tiny: no, over X by "),
              std::string::npos)
        << wide.err;
}

// ---- a model that does not reach the plate ------------------------------------------

TEST_F(Stands, AFloatingModelIsSaidToFloatAndNoLayerIsThickerThanOne) {
    // A 4 mm block whose file puts it 10 to 12 mm above the plate, no supports.
    files::write_stl(work_ / "high.stl", files::box({13, 10, 10}, {17, 14, 12}));
    const std::string warning =
        "high.stl floats 10.0 mm above the plate; use --center to sit it on the plate, or --supports";

    const Outcome strict = slice({"high.stl"}, {"--strict", "-o", "strict.goo"});
    EXPECT_EQ(strict.status, 3) << strict.out << strict.err;
    EXPECT_NE(strict.err.find(warning), std::string::npos) << strict.err;
    EXPECT_FALSE(fs::exists(work_ / "strict.goo"));

    const Outcome kept = slice({"high.stl"}, {"-o", "high.goo"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.err.find(warning), std::string::npos) << kept.err;
    // 120 layers of 0.1 mm from the plate up, the first 100 of them empty.
    EXPECT_NE(kept.out.find("  layers        120\n"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("  empty layers  100\n"), std::string::npos) << kept.out;
    const Outcome info = quorvel({"--json", "info", "high.goo"});
    ASSERT_EQ(info.status, 0) << info.err;
    const auto info_doc = files::parse_json(info.out);
    const auto* file = member(info_doc, "file");
    EXPECT_EQ(files::number(member(file, "layers")), 120);
    EXPECT_EQ(member(file, "thickest_layer_mm"), nullptr) << info.out;  // every layer alike
    const Outcome first = quorvel({"info", "high.goo", "--layer", "1"});
    EXPECT_NE(first.out.find("0.100 mm above the plate, 0.1000 mm thick"), std::string::npos) << first.out;

    // The JSON report says why the run is not clean.
    const Outcome json = slice({"high.stl"}, {"-o", "high.goo"}, {"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = files::parse_json(json.out);
    EXPECT_EQ(member(doc, "status")->string, "unclean") << json.out;
    EXPECT_EQ(files::number(member(doc, "floats_mm")), 10.0) << json.out;

    // With --center it stands on the plate and is clean.
    const Outcome centred = slice({"high.stl"}, {"--center", "--strict", "-o", "centred.goo"});
    EXPECT_EQ(centred.status, 0) << centred.err;
    EXPECT_EQ(centred.err.find("floats"), std::string::npos) << centred.err;

    // Above all that the printer can build, the run names that cause.
    files::write_stl(work_ / "far.stl", files::box({13, 10, 30000}, {17, 14, 30002}));
    const Outcome far = slice({"far.stl"}, {"-o", "far.goo"});
    EXPECT_EQ(far.status, 1);
    EXPECT_NE(far.err.find("error: far.stl floats 30000.0 mm above the plate, past the 40 mm that Tiny can build; "
                           "use --center to sit it on the plate, or --supports"),
              std::string::npos)
        << far.err;
    EXPECT_EQ(far.err.find("thicknesses"), std::string::npos) << far.err;
}

TEST_F(Stands, AModelTheFirstLayerCutsIsPrintedOntoThePlate) {
    // At 0.1 mm layers the first layer is cut 0.05 mm up: a block lifted less than that
    // is in the first mask and cured onto the plate; one lifted more leaves the first
    // layer empty and hangs in the resin.
    struct Case {
        const char* name;
        float lift_mm;
        const char* warning;  // null: none
    };
    const Case cases[] = {
        {"touching.stl", 0.0F, nullptr},
        {"exported-high.stl", 0.02F, nullptr},
        {"half-layer-up.stl", 0.07F,
         "half-layer-up.stl floats 0.070 mm above the plate; use --center to sit it on the plate, or --supports"},
        {"layers-up.stl", 0.35F,
         "layers-up.stl floats 0.3 mm above the plate; use --center to sit it on the plate, or --supports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files::write_stl(work_ / c.name, files::box({13, 10, c.lift_mm}, {17, 14, 2}));
        const std::string goo = std::string(c.name) + ".goo";
        const Outcome o = slice({c.name}, {"--strict", "-o", goo});
        if (c.warning == nullptr) {
            EXPECT_EQ(o.status, 0) << o.out << o.err;
            EXPECT_EQ(o.err.find("floats"), std::string::npos) << o.err;
            EXPECT_EQ(o.out.find("empty layers"), std::string::npos) << o.out;
        } else {
            EXPECT_EQ(o.status, 3) << o.out << o.err;
            EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
        }
        EXPECT_EQ(fs::exists(work_ / goo), c.warning == nullptr);
    }
}

// ---- a uniform stack whose top layer is cut short ------------------------------------

TEST_F(Stands, AModelThatIsNoWholeNumberOfLayersTallSlicesUniformly) {
    // 20.03 mm at 0.05 mm: 400 whole layers and a short one on top.
    files::write_stl(work_ / "tall.stl", files::box({13, 10, 0}, {17, 14, 20.03F}));
    const Outcome o = slice({"tall.stl"}, {"--layer-height", "0.05", "-o", "tall.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("  layer height  0.050 mm\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("adaptive"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  layers        401\n"), std::string::npos) << o.out;
    const Outcome info = quorvel({"info", "tall.goo"});
    EXPECT_NE(info.out.find("  layers        401 at 0.0500 mm"), std::string::npos) << info.out;
}

// ---- info reads a file as the run that wrote it said ---------------------------------

// "  cured volume  3952.049 mm^3" -> 3952.049
double figure_after(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return std::nan("");
    return std::stod(text.substr(at + label.size()));
}

TEST_F(Stands, InfoAndSliceAgreeOnGreysAndCuredVolume) {
    // Edges off the pixel grid, so the masks carry greys. At 0.1 mm layers the first
    // block is 20 whole layers tall; the second ends 0.03 mm into its 21st layer, which
    // the printer still cures whole: the file's stack, and the resin it takes, is 2.1 mm.
    struct Case {
        const char* name;
        float height_mm;
        double printed_mm;
    };
    for (const Case& c : {Case{"whole.stl", 2.0F, 2.0}, Case{"short-top.stl", 2.03F, 2.1}}) {
        SCOPED_TRACE(c.name);
        const std::string goo = std::string(c.name) + ".goo";
        files::write_stl(work_ / c.name, files::box({13.013F, 10.027F, 0}, {17.041F, 14.009F, c.height_mm}));
        const Outcome o = slice({c.name}, {"-o", goo});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("all 255 greys"), std::string::npos) << o.out;
        const double said = figure_after(o.out, "  cured volume  ");
        ASSERT_FALSE(std::isnan(said)) << o.out;
        // By hand: the block's section over the printed stack, which the greys carry to
        // within a thousandth.
        const double volume = (17.041 - 13.013) * (14.009 - 10.027) * c.printed_mm;
        EXPECT_NEAR(said, volume, volume * 1e-3);

        const Outcome info = quorvel({"info", goo});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("  greys         255, "), std::string::npos) << info.out;
        const double read = figure_after(info.out, "  masks cure    ");
        EXPECT_NEAR(read, said, 0.05 + said * 1e-6) << info.out;
        // The volume the file's header states is the run's figure too.
        EXPECT_NEAR(figure_after(info.out, "  states        "), said, 0.05 + said * 1e-6) << info.out;

        const Outcome json = quorvel({"--json", "info", goo});
        const auto doc = files::parse_json(json.out);
        EXPECT_EQ(files::number(member(member(doc, "file"), "greys")), 255);
        EXPECT_NEAR(files::number(member(member(doc, "stack"), "cured_mm3")), said, 0.0005 + said * 1e-6);
        EXPECT_GT(files::number(member(member(doc, "stack"), "greys_used")), 1);

        // Converted, the same masks state the same resin in the new file.
        const std::string copy = std::string(c.name) + ".copy.goo";
        const Outcome converted = quorvel({"--json", "convert", goo, "-o", copy, "--profile", "tiny.toml"});
        ASSERT_EQ(converted.status, 0) << converted.err;
        EXPECT_NEAR(files::number(member(files::parse_json(converted.out), "resin_mm3")), said, 0.0005 + said * 1e-6)
            << converted.out;
        const Outcome copied = quorvel({"info", copy});
        EXPECT_NEAR(figure_after(copied.out, "  states        "), said, 0.05 + said * 1e-6) << copied.out;
    }
}

// ---- the long help -------------------------------------------------------------------

TEST_F(Stands, TheLongHelpDescribesEachOrientGoal) {
    const Outcome long_help = quorvel({"slice", "--help"});
    ASSERT_EQ(long_help.status, 0) << long_help.err;
    const Outcome short_help = quorvel({"slice", "-h"});
    ASSERT_EQ(short_help.status, 0) << short_help.err;
    const Outcome asked = quorvel({"help", "slice"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    for (const char* line : {"- fewest-supports: The least resin in the supports\n",
                             "- least-peel: The lightest pull on the film\n", "- shortest-print: The shortest stack\n",
                             "- auto: Every goal at once, each giving up as even a share of its best as it can\n"}) {
        EXPECT_NE(long_help.out.find(line), std::string::npos) << line << long_help.out;
        EXPECT_NE(asked.out.find(line), std::string::npos) << line;
        EXPECT_EQ(short_help.out.find(line), std::string::npos) << line;
    }
    // The short form still names the values.
    EXPECT_NE(short_help.out.find("[possible values: fewest-supports, least-peel, shortest-print, auto]"),
              std::string::npos);
}

// ---- hollow presets with NaN ---------------------------------------------------------

TEST_F(Stands, NanInAHollowPresetIsRefusedByItsDottedKey) {
    const auto preset = [](const std::string& thickness, const std::string& size, const std::string& on) {
        return "name = \"Odd\"\n[settings]\nthickness_mm = " + thickness +
               "\nmode = \"internal\"\nprecision = 0.5\ninfill_on = " + on +
               "\nblocker_mm = 0\n[settings.infill]\npattern = \"grid\"\nsize_mm = " + size + "\ndensity = 0.2\n";
    };
    struct Case {
        std::string text;
        std::string refusal;  // empty: imported
    };
    const Case cases[] = {
        {preset("nan", "5.0", "false"), "thickness_mm must be greater than zero, got NaN"},
        {preset("2.5", "nan", "false"), "infill.size_mm must be greater than zero, got NaN"},
        {preset("2.5", "nan", "true"), "infill.size_mm must be greater than zero, got NaN"},
        {preset("2.5", "0", "true"), "infill.size_mm must be greater than zero, got 0"},
        {preset("-1", "5.0", "false"), "thickness_mm must be greater than zero, got -1"},
        {preset("2.5", "5.0", "true"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        files::write_text(work_ / "odd.toml", c.text);
        const Outcome o = quorvel({"profiles", "import", "odd.toml", "--kind", "hollow"});
        if (c.refusal.empty()) {
            EXPECT_EQ(o.status, 0) << o.err;
            continue;
        }
        EXPECT_EQ(o.status, 1) << o.out;
        EXPECT_NE(o.err.find(c.refusal), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("invalid type"), std::string::npos) << o.err;
    }
}

// ---- where a printer's figures come from ---------------------------------------------

// The leading comment lines of a text, as one line of words.
std::string heading_of(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && line.starts_with("#");) {
        std::istringstream words(line.substr(1));
        for (std::string w; words >> w;) out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

TEST_F(Stands, ProfilesShowSaysWhereThePrintersFiguresComeFrom) {
    const Outcome checked = quorvel({"profiles", "show", "kelant-s400"});
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(heading_of(checked.out),
              "Where the figures below come from: maker's repository and its ChiTuBox profile: 2560 x 1600, 75 um "
              "pitch, 192 x 120 mm, Z 200 mm. Check them against the printer's own screen or manual before you "
              "trust a print.")
        << checked.out;
    EXPECT_NE(checked.out.find("width_px = 2560"), std::string::npos) << checked.out;
    const Outcome recalled = quorvel({"profiles", "show", "anycubic-photon-d2"});
    ASSERT_EQ(recalled.status, 0) << recalled.err;
    EXPECT_TRUE(heading_of(recalled.out)
                    .starts_with("Where the figures below come from: as recalled; not found in published sources."))
        << recalled.out;
    // Every line of the note fits 80 columns.
    std::istringstream lines(recalled.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80U) << line;
}

}  // namespace
