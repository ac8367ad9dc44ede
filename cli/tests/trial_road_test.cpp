// The print trial on the import road: with a support profile and a printer, --orient
// proves its finalists on a coarse print before it picks one; without either, it
// does not. `quorvel slice --orient --supports medium` through the built program.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/testing.hpp"
#include "core_pipeline/read.hpp"
#include "json_values.hpp"
#include "model_files.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "process.hpp"
#include "quorvel_cli/pipeline.hpp"
#include "tiny_profiles.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
namespace pipeline = quorvel_cli::pipeline;
using core_base::record::Value;
using files::Mesh;
using printer_profiles::support::SupportProfile;
using quorvel_cli::args::Goal;
using quorvel_cli::args::ImportArgs;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;
using quorvel_cli::profiles::Chosen;

const std::string PROGRAM = QUORVEL_PROGRAM;

ImportArgs orienting() {
    ImportArgs a;
    a.weld_tolerance = 0.00001F;
    a.transform.orient = true;
    a.transform.orient_goal = Goal::FewestSupports;
    return a;
}

// A printer whose display is 0 mm wide: the search never looks at the display, but a
// trial's coarse run cannot make a mask for it.
Chosen blind_printer() {
    printer_profiles::printer::PrinterProfile p;
    p.name = "Blind";
    p.display = {.width_px = 400, .height_px = 400, .width_mm = 0.0F, .height_mm = 40.0F, .grey_floor = 0};
    p.build_volume = {.x = 40.0F, .y = 40.0F, .z = 30.0F};
    Chosen c;
    c.printer = p;
    c.resin.layer_height_mm = 0.1F;
    return c;
}

TEST(PlaceWithTrial, OnlyASupportProfileAndAPrinterTogetherRunTheTrial) {
    const Mesh block = files::box({2, 2, 0}, {10, 6, 3});
    const std::optional<SupportProfile> medium = SupportProfile::medium();

    // Both: the trial runs, and its coarse run refuses the panel.
    auto tried = pipeline::place(block, orienting(), medium, blind_printer());
    ASSERT_FALSE(tried);
    const std::vector<std::string> chain = core_base::error::chain_messages(*tried.error());
    ASSERT_GE(chain.size(), 2U) << core_base::error::chain(*tried.error());
    EXPECT_EQ(chain[0], "cannot find an orientation for this model");
    EXPECT_EQ(chain[1], "the panel cannot produce a usable mask");

    // No support profile, or no printer: no trial, and the model is placed.
    struct Case {
        const char* name;
        std::optional<SupportProfile> support;
        Chosen chosen;
    };
    const Case cases[] = {
        {"printer alone", std::nullopt, blind_printer()},
        {"support profile alone", medium, Chosen{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto placed = pipeline::place(block, orienting(), c.support, c.chosen);
        ASSERT_TRUE(placed) << core_base::error::chain(*placed.error());
        EXPECT_TRUE(placed->second);
        EXPECT_EQ(placed->first.triangles.size(), block.triangles.size());
    }
}

// A jack of three 10 mm bars crossing at their middles (a 2 mm cube and six arms
// touching it), on the 30 x 24 mm plate of 0.05 mm pixels, with 0.2 mm layers: however
// it is turned, something overhangs and needs supports.
class TrialRoad : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(dir_ / "profiles");
        files::write_tiny_printer(printer_);
        files::write_grey_resin(resin_, 0.2F);
        Mesh jack;
        const auto add = [&jack](files::Vec3 lo, files::Vec3 hi) {
            const Mesh b = files::box(lo, hi);
            const auto base = static_cast<std::uint32_t>(jack.positions.size());
            jack.positions.insert(jack.positions.end(), b.positions.begin(), b.positions.end());
            for (auto t : b.triangles) jack.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
        };
        add({14, 11, 4}, {16, 13, 6});
        add({10, 11, 4}, {14, 13, 6});
        add({16, 11, 4}, {20, 13, 6});
        add({14, 7, 4}, {16, 11, 6});
        add({14, 13, 4}, {16, 17, 6});
        add({14, 11, 0}, {16, 13, 4});
        add({14, 11, 6}, {16, 13, 10});
        files::write_stl(work_ / "jack.stl", jack);
    }

    Outcome slice(const std::vector<std::string>& more) const {
        Spawn s;
        s.args = {PROGRAM,         "slice",          "jack.stl",      "--profile",       printer_.string(),
                  "--material",    resin_.string(),  "--orient",     "--orient-goal",   "fewest-supports",
                  "--supports",    "medium",         "--no-progress", "-o",             "jack.goo"};
        s.args.insert(s.args.end(), more.begin(), more.end());
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = work_.string();
        return quorvel_cli::harness::run(s);
    }

    core_base::testing::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    fs::path work_ = dir_ / "work";
    fs::path printer_ = dir_ / "tiny.toml";
    fs::path resin_ = dir_ / "resin.toml";
};

TEST_F(TrialRoad, SliceOrientedWithSupportsProvesTheFinalistsAndWritesAReadableFile) {
    const Outcome o = slice({});
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    const std::size_t line = o.out.find("Oriented: turned ");
    ASSERT_NE(line, std::string::npos) << o.out;
    EXPECT_NE(o.out.find(" mm2 largest section, ", line), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\nSupports\n"), std::string::npos) << o.out;

    auto opened = core_pipeline::read::open_file(work_ / "jack.goo");
    ASSERT_TRUE(opened) << opened.error().message();
    const std::uint32_t layers = opened->file().layer_count();
    ASSERT_GT(layers, 0U);
    std::uint32_t lit_layers = 0;
    for (std::uint32_t i = 0; i < layers; ++i) {
        auto layer = opened->layer(i);
        ASSERT_TRUE(layer) << "layer " << i;
        bool lit = false;
        for (const auto& run : layer->runs) lit = lit || (run.grey > 0 && run.length > 0);
        if (lit) ++lit_layers;
    }
    EXPECT_EQ(lit_layers, layers);

    const Outcome j = slice({"--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const Value doc = files::parse_json(j.out);
    EXPECT_NE(doc.find("oriented"), nullptr) << j.out;
    EXPECT_NE(doc.find("supports"), nullptr) << j.out;
    EXPECT_EQ(j.out.find("Oriented: "), std::string::npos);
}

}  // namespace
