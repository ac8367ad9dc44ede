// The trapped-resin check on the slicing road: the box of a baked solid, the scan's
// grid that `report_of` lays over it, rafts left out of the slice report, and
// `quorvel slice --check-drainage` on a closed hollow cube (text, JSON, --strict with
// a sliced file and with a PNG stack).

#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/log.hpp"
#include "core_base/testing.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "model_files.hpp"
#include "tiny_profiles.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "files.hpp"
#include "process.hpp"
#include "quorvel_cli/slicing.hpp"

namespace {

using test_files::read_file;
using test_files::entries;

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using core_base::record::Value;
using core_slicer::contour::Contour;
using core_slicer::layer::Layer;
using core_slicer::solid::Aabb;
using core_slicer::solid::Repeated;
using core_slicer::solid::Solid;
using files::Mesh;
using files::Vec3;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;
namespace pipeline = quorvel_cli::pipeline;
namespace stage = quorvel_cli::stage;

const std::string PROGRAM = QUORVEL_PROGRAM;

// The box `outer` with the box `inner` inside it as a closed cavity: the inner box's
// faces wound inward.
Mesh hollow_box(Vec3 lo, Vec3 hi, Vec3 in_lo, Vec3 in_hi) {
    Mesh m = files::box(lo, hi);
    Mesh cavity = files::box(in_lo, in_hi);
    for (auto& t : cavity.triangles) std::swap(t[1], t[2]);
    m.append(cavity);
    return m;
}

// Boxes as one mesh, each a closed shell of its own.
Mesh boxes(std::initializer_list<std::pair<Vec3, Vec3>> list) {
    Mesh m;
    for (const auto& [lo, hi] : list) m.append(files::box(lo, hi));
    return m;
}

core_slicer::windows::Windows plan_of(float layer_height) {
    core_slicer::windows::Windows plan;
    plan.layer_height_mm = layer_height;
    return plan;
}

TEST(Aabb, CoversTheBaseMeshAndEveryCopyOfARepeatedMesh) {
    Mesh stray;  // vertices without a triangle still count
    stray.positions = {{1, 2, 3}, {-1, 5, 0.5F}};
    const Mesh unit = files::box({0, 0, 1}, {1, 1, 2});
    struct Case {
        const char* what;
        Solid solid;
        std::optional<Aabb> box;
    };
    const Case cases[] = {
        {"nothing", Solid(), std::nullopt},
        {"a repeated mesh without vertices", Solid(Mesh{}, {Repeated{Mesh{}, {{5, 5}}}}), std::nullopt},
        {"vertices alone", Solid(stray), Aabb{{-1, 2, 0.5F}, {1, 5, 3}}},
        {"a repeated mesh at its place and at each offset, z unchanged",
         Solid(Mesh{}, {Repeated{unit, {{10, 0}, {-5, 3}}}}), Aabb{{-5, 0, 1}, {11, 4, 2}}},
        {"both", Solid(stray, {Repeated{unit, {{0, -8}}}}), Aabb{{-1, -8, 0.5F}, {1, 5, 3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.solid.aabb(), c.box) << c.what;
}

TEST(ReportOf, ScansOnlyWhenAskedAndThereIsAVertex) {
    const Solid cube(files::cube(2));
    EXPECT_TRUE(pipeline::report_of(cube, plan_of(0.5F), true).trap);
    EXPECT_FALSE(pipeline::report_of(cube, plan_of(0.5F), false).trap);
    EXPECT_FALSE(pipeline::report_of(Solid(), plan_of(0.5F), true).trap);
    EXPECT_FALSE(pipeline::report_of(Solid(Mesh{}, {Repeated{Mesh{}, {{1, 1}}}}), plan_of(0.5F), true).trap);
}

// Cells from `lo` to `hi` with 4 of margin each side, worked out in F.
template <class F>
std::int64_t cells(F lo, F hi) {
    const F c = F(0.1);
    return static_cast<std::int64_t>(std::ceil(hi / c)) - static_cast<std::int64_t>(std::floor(lo / c)) + 8;
}

// A rectangle, counter-clockwise, or clockwise as a hole.
Contour rect(float x0, float y0, float x1, float y1, bool hole) {
    Contour c;
    c.points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (hole) std::swap(c.points[1], c.points[3]);
    c.hole = hole;
    return c;
}

// Whether the scan that `report_of` lays over `solid` finds a pocket in one layer on
// the plate that is solid everywhere but for a hole from x = `from` to `to` (y 2 to
// 8). The hole is a pocket unless it reaches the grid's outer cells, so it tells
// where the grid ends.
bool pocket_between(const Solid& solid, float from, float to) {
    quorvel_cli::slice_report::SliceReport report = pipeline::report_of(solid, plan_of(0.5F), true);
    Layer layer;
    layer.z = 0.25F;
    layer.contours = {rect(-50, -50, 50, 50, false), rect(from, 2, to, 8, true)};
    report.trap->push(layer);
    return !report.trap->pockets().empty();
}

TEST(ReportOf, TheGridHasFourCellsOfMarginRoundedOutward) {
    struct Case {
        float lo, hi;
        std::int64_t cells;   // across x
        float first, last;    // centres of the outermost columns
    };
    const Case cases[] = {
        {0.0F, 10.0F, 108, -0.35F, 10.35F},
        {0.05F, 10.05F, 109, -0.35F, 10.45F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lo);
        // The counts do not hang on the precision of the division.
        EXPECT_EQ(cells<float>(c.lo, c.hi), c.cells);
        EXPECT_EQ(cells<double>(c.lo, c.hi), c.cells);
        Mesh corners;
        corners.positions = {{c.lo, 0, 0}, {c.hi, 10, 1}};
        const Solid solid(corners);
        // A hole over an outermost column is open to the grid's edge; one that stops
        // short of it is a pocket.
        EXPECT_FALSE(pocket_between(solid, c.first - 0.02F, 5.0F));
        EXPECT_TRUE(pocket_between(solid, c.first + 0.02F, 5.0F));
        EXPECT_FALSE(pocket_between(solid, 5.0F, c.last + 0.02F));
        EXPECT_TRUE(pocket_between(solid, 5.0F, c.last - 0.02F));
    }
}

TEST(ReportOf, AVertexFarOutSaturatesTheGridAndThePartIsStillScanned) {
    // A 10 mm block with a closed cavity of 4 x 4 x 2 mm = 32 mm^3.
    const Mesh part = hollow_box({0, 0, 0}, {10, 10, 6}, {3, 3, 2}, {7, 7, 4});
    for (const Vec3 far : {Vec3{3e9F, 5, 1}, Vec3{5, 3e9F, 1}, Vec3{1e30F, 1e30F, 1}}) {
        SCOPED_TRACE(far.x);
        Mesh mesh = part;
        mesh.positions.push_back(far);
        const Solid solid(mesh);
        auto plan = core_slicer::windows::Windows::under(solid.mesh, 0.5F, 1, 64, std::nanf(""));
        ASSERT_TRUE(plan);
        quorvel_cli::slice_report::SliceReport report = pipeline::report_of(solid, *plan, true);
        ASSERT_TRUE(report.trap);
        auto sliced = plan->cut(solid, 0, plan->middles.size());
        ASSERT_TRUE(sliced);
        report.absorb(*sliced);
        ASSERT_EQ(report.trap->pockets().size(), 1U);
        EXPECT_NEAR(report.trap->pockets()[0].volume_mm3, 32.0F, 0.01F);
    }
}

TEST(InsideRaft, ThePocketsBoxWithinARaftGrownByACellAndALayer) {
    const std::vector<stage::RaftBox> rafts = {{{0, 0, 0}, {10, 10, 1.5F}}, {{20, 0, 0}, {30, 10, 1.5F}}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Vec3 lo, hi;
        bool inside;
    };
    const Case cases[] = {
        {"well inside", {1, 1, 0.5F}, {9, 9, 1.5F}, true},
        {"inside the second", {21, 1, 0}, {29, 9, 1}, true},
        {"out by less than a cell and a layer", {-0.09F, -0.09F, -0.45F}, {10.09F, 10.09F, 1.95F}, true},
        {"out by more than a cell in x", {-0.15F, 1, 0}, {9, 9, 1}, false},
        {"out by more than a cell in y", {1, 1, 0}, {9, 10.15F, 1}, false},
        {"out by more than a layer in z", {1, 1, 0}, {9, 9, 2.1F}, false},
        {"across both", {1, 1, 0}, {29, 9, 1}, false},
        {"NaN", {nan, 1, 0}, {9, 9, 1}, false},
    };
    for (const Case& c : cases) {
        const core_supports::trapped::Trapped pocket{
            .volume_mm3 = 10, .lowest = c.lo, .box_min = c.lo, .box_max = c.hi};
        EXPECT_EQ(pipeline::inside_raft(pocket, rafts, 0.5F), c.inside) << c.what;
    }
    const core_supports::trapped::Trapped any{.volume_mm3 = 10, .lowest = {1, 1, 0}, .box_min = {1, 1, 0},
                                              .box_max = {2, 2, 1}};
    EXPECT_FALSE(pipeline::inside_raft(any, {}, 0.5F));
}

// The events logged while `f` runs, every level.
template <class F>
std::vector<core_base::log::CaptureSink::Record> captured(F&& f) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    f();
    auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    standard->set_formatter(core_base::log::line_formatter(false));
    core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                          core_base::log::Filter::level(core_base::log::Level::info)));
    return capture->records();
}

core_engine::plate::Model model(Mesh mesh, Mesh raft) {
    return {.mesh = std::make_shared<const Mesh>(std::move(mesh)),
            .supports = {std::make_shared<const Mesh>(std::move(raft))}};
}

TEST(RaftRule, TheRaftsOwnTraysAndCellsAreLeftOutOfTheSliceReport) {
    // A skates-like tray (a 0.5 mm floor with a 1 mm rim on it, 18 x 18 mm inside)
    // and a grid raft of 2 x 2 cells of 4 mm between 1 mm bars, both 1.5 mm thick.
    // The pieces stand 0.02 mm apart, closer than any cell centre can tell.
    const Mesh tray = boxes({{{5, 5, 0}, {25, 25, 0.5F}},
                             {{5, 5, 0.5F}, {6, 25, 1.5F}},
                             {{24, 5, 0.5F}, {25, 25, 1.5F}},
                             {{6.02F, 5, 0.5F}, {23.98F, 6, 1.5F}},
                             {{6.02F, 24, 0.5F}, {23.98F, 25, 1.5F}}});
    const Mesh grid = boxes({{{29, 4, 0}, {40, 5, 1.5F}},
                             {{29, 9, 0}, {40, 10, 1.5F}},
                             {{29, 14, 0}, {40, 15, 1.5F}},
                             {{29, 5.02F, 0}, {30, 8.98F, 1.5F}},
                             {{34, 5.02F, 0}, {35, 8.98F, 1.5F}},
                             {{39, 5.02F, 0}, {40, 8.98F, 1.5F}},
                             {{29, 10.02F, 0}, {30, 13.98F, 1.5F}},
                             {{34, 10.02F, 0}, {35, 13.98F, 1.5F}},
                             {{39, 10.02F, 0}, {40, 13.98F, 1.5F}}});
    const std::vector<stage::RaftBox> rafts = {{{5, 5, 0}, {25, 25, 1.5F}}, {{29, 4, 0}, {40, 15, 1.5F}}};
    const Mesh on_grid = files::box({30, 5, 2}, {38, 13, 6});

    struct Case {
        const char* what;
        Mesh on_tray;
        std::size_t kept;
    };
    const Case cases[] = {
        {"solid models", files::box({8, 8, 2}, {22, 22, 8}), 0},
        // 8 x 8 x 2 mm = 128 mm^3.
        {"a closed cavity", hollow_box({8, 8, 2}, {22, 22, 8}, {11, 11, 4}, {19, 19, 6}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core_base::testing::TempDir dir;
        // Windows of 4 layers, absorbed beside the slicing of the next ones.
        const auto slice = [&] {
            stage::Staged staged;
            staged.models = {model(c.on_tray, tray), model(on_grid, grid)};
            staged.rafts = rafts;
            staged.check_drainage = true;
            staged.cutting.layer_height_mm = 0.5F;
            staged.cutting.slice_window = 4;
            return pipeline::slice_staged(staged, dir / "stack", quorvel_cli::args::JobArgs{}, stage::Console{});
        };
        std::optional<std::expected<pipeline::Reports, core_base::error::SharedError>> got;
        const auto records = captured([&] { got = slice(); });
        ASSERT_TRUE(got && *got);
        const quorvel_cli::slice_report::SliceReport& report = (**got).slice;
        ASSERT_TRUE(report.trap);
        const auto alone = core_base::testing::in_arena(1, slice);
        ASSERT_TRUE(alone && alone->slice.trap);
        EXPECT_TRUE(std::ranges::equal(alone->slice.trap->pockets(), report.trap->pockets()));
        ASSERT_TRUE(report.trap);

        // The scan sees the tray and the grid's cells; the report lists none of them.
        std::size_t in_rafts = 0;
        for (const auto& pocket : report.trap->pockets()) in_rafts += pipeline::inside_raft(pocket, rafts, 0.5F);
        EXPECT_EQ(in_rafts, 5U);  // the tray and the four cells
        EXPECT_EQ(report.trap->pockets().size(), in_rafts + c.kept);
        ASSERT_EQ(report.trapped.size(), c.kept);
        std::size_t logged = 0;
        for (const auto& r : records) {
            if (r.target == "quorvel_cli::pipeline" && r.level == core_base::log::Level::debug &&
                r.message.starts_with("left out ")) {
                ++logged;
            }
        }
        EXPECT_EQ(logged, in_rafts);
        if (c.kept == 1) {
            const auto& p = report.trapped[0];
            EXPECT_NEAR(p.volume_mm3, 128.0F, 0.01F);
            EXPECT_TRUE(p.x_mm > 11 && p.x_mm < 19 && p.y_mm > 11 && p.y_mm < 19 && p.z_mm > 4 && p.z_mm < 6)
                << p.x_mm << ", " << p.y_mm << ", " << p.z_mm;
        }
        EXPECT_FALSE(fs::exists(dir / "stack"));
    }
}



double number(const Value* v) {
    if (v == nullptr) return std::nan("");
    if (v->kind == core_base::record::Kind::Float) return v->float_value;
    if (v->kind == core_base::record::Kind::UInt) return static_cast<double>(v->uint_value);
    return static_cast<double>(v->int_value);
}

// The "trapped resin" lines of a text report.
std::vector<std::string> trapped_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("  trapped resin ")) lines.push_back(line);
    }
    return lines;
}

class Drainage : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(dir_ / "profiles");
        files::write_tiny_printer(tiny_);
        files::write_grey_resin(resin_, 0.5F);
        // An 8 x 8 x 6 mm cube with a closed 4 x 4 x 2 mm cavity (32 mm^3): 12 layers.
        files::write_stl(work_ / "hollow.stl", hollow_box({11, 8, 0}, {19, 16, 6}, {13, 10, 2}, {17, 14, 4}));
    }

    Outcome slice(std::vector<std::string> more) const {
        Spawn s;
        s.args = {PROGRAM, "slice", "hollow.stl", "--profile", tiny_.string(), "--material", resin_.string(), "-l",
                  "0.5"};
        s.args.insert(s.args.end(), more.begin(), more.end());
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = work_.string();
        return quorvel_cli::harness::run(s);
    }

    // One "trapped resin" line naming the cavity's volume and a point inside it.
    static void expect_the_cavity(const Outcome& o) {
        const std::vector<std::string> lines = trapped_lines(o.out);
        ASSERT_EQ(lines.size(), 1U) << o.out << o.err;
        float volume = 0, x = 0, y = 0, z = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "  trapped resin %f mm^3 at %f, %f, %f mm", &volume, &x, &y, &z), 4)
            << lines[0];
        EXPECT_EQ(volume, 32.0F) << lines[0];
        EXPECT_TRUE(x > 13 && x < 17 && y > 10 && y < 14 && z > 2 && z < 4) << lines[0];
    }

    core_base::testing::TempDir dir_;
    fs::path work_ = dir_ / "work";
    fs::path tiny_ = dir_ / "tiny.toml";
    fs::path resin_ = dir_ / "resin.toml";
};

TEST_F(Drainage, AClosedCavityIsReportedAndMakesTheRunUnclean) {
    for (const std::vector<std::string>& import :
         {std::vector<std::string>{"--no-validate"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(import.empty() ? "repaired on import" : "--no-validate");
        std::vector<std::string> args = {"-o", "hollow.goo", "--check-drainage"};
        args.insert(args.end(), import.begin(), import.end());
        const Outcome text = slice(args);
        ASSERT_EQ(text.status, 0) << text.err;
        expect_the_cavity(text);
        fs::remove(work_ / "hollow.goo");
    }

    const Outcome json = slice({"-o", "hollow.goo", "--check-drainage", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto doc = core_base::json::parse(json.out);
    ASSERT_TRUE(doc) << json.out;
    const Value* slicing = doc->find("slicing");
    ASSERT_NE(slicing, nullptr);
    EXPECT_EQ(number(slicing->find("trapped_pockets")), 1);
    EXPECT_NEAR(number(slicing->find("trapped_mm3")), 32.0, 0.001);

    // --strict: nothing written, the earlier file kept byte for byte.
    const std::string earlier = "the user's own file\n";
    files::write_text(work_ / "hollow.goo", earlier);
    const Outcome strict = slice({"-o", "hollow.goo", "--check-drainage", "--strict"});
    EXPECT_EQ(strict.status, 3) << strict.err;
    expect_the_cavity(strict);
    EXPECT_TRUE(strict.out.ends_with("\n--strict: hollow.goo was not kept\n")) << strict.out;
    EXPECT_EQ(read_file(work_ / "hollow.goo"), earlier);
    EXPECT_EQ(entries(work_), (std::set<std::string>{"hollow.stl", "hollow.goo"}));

    // The same with a PNG stack: its layer files and its directory are taken back.
    const Outcome stack = slice({"-o", "stack", "--check-drainage", "--strict"});
    EXPECT_EQ(stack.status, 3) << stack.err;
    expect_the_cavity(stack);
    EXPECT_FALSE(fs::exists(work_ / "stack"));
}

TEST_F(Drainage, WithoutTheFlagNothingLooks) {
    const Outcome text = slice({"-o", "hollow.goo", "--strict"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(trapped_lines(text.out).empty()) << text.out;
    EXPECT_EQ(text.err.find("trapped"), std::string::npos) << text.err;
    EXPECT_EQ(text.err.find("WARN"), std::string::npos) << text.err;

    const Outcome json = slice({"-o", "hollow.goo", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto doc = core_base::json::parse(json.out);
    ASSERT_TRUE(doc) << json.out;
    EXPECT_EQ(number(doc->find("slicing")->find("trapped_pockets")), 0);
    EXPECT_EQ(number(doc->find("slicing")->find("trapped_mm3")), 0);
}

}  // namespace
