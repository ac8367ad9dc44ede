// Hollowing, drilling and relief on the slicing road: the texts of the hollow report
// and of the drains line, the drain holes and channels made from the options, the
// hollowing step of plate building called directly, and `quorvel slice` with
// --hollow, --infill, --drain-at and --channel on a 20 mm cube, its sliced layers
// and reports read back.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/json.hpp"
#include "core_base/testing.hpp"
#include "core_engine/cut.hpp"
#include "core_format/png.hpp"
#include "core_raster/runs.hpp"
#include "core_geometry/bvh.hpp"
#include "core_pipeline/read.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/error.hpp"
#include "json_values.hpp"
#include "model_files.hpp"
#include "tiny_profiles.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "process.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/hollowing.hpp"
#include "quorvel_cli/pipeline.hpp"
#include "quorvel_cli/stage.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
namespace hollowing = quorvel_cli::hollowing;
namespace pipeline = quorvel_cli::pipeline;
using core_base::record::Value;
using files::Mesh;
using files::Vec3;
using hollowing::HollowArgs;
using hollowing::HollowReport;
using hollowing::Pattern;
using quorvel_cli::harness::Child;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;
using quorvel_cli::stage::Console;

// The build passes the path of the program under test as a macro. The end-to-end tests start it as
// a separate process.
const std::string PROGRAM = QUORVEL_PROGRAM;

// A console without text or progress, for calling the steps of plate building directly. The cancel
// flag stays reachable through the record, so a test can set it before the call.
Console quiet() { return Console{.cancel = quorvel_cli::exit::make_cancel_flag(), .text = false, .progress = false}; }

// Joins an error and its causes into one line, such as `drilling the drains: ...`, so a test can
// check both the step and the reason.
std::string chain(const core_base::error::SharedError& e) { return core_base::error::chain(*e); }

// The highest z of a mesh's vertices.
float top_of(const Mesh& m) {
    // Starting from minus infinity lets models that lie wholly below zero give their true top. A
    // mesh without vertices gives minus infinity, which no expected height matches.
    float top = -std::numeric_limits<float>::infinity();
    for (const Vec3& p : m.positions) top = std::fmax(top, p.z);
    return top;
}

// ---- Texts ----

HollowReport report_of(std::optional<Pattern> infill, float density) {
    // Fixed figures for the text tests. The time is chosen to show rounding: 1,234,567,891 ns must
    // print as 1.235 s.
    return HollowReport{.wall_mm = 2.0F,
                        .mode = hollowing::Mode::Internal,
                        .precision = 0.5F,
                        .infill = infill,
                        .size_mm = 5.0F,
                        .density = density,
                        .took = std::chrono::nanoseconds{1'234'567'891},
                        .faces_before = 12,
                        .faces_after = 5208,
                        .resin_saved_mm3 = 4095.5F,
                        .lattice_mm = 0.3F,
                        .coarsened = false};
}

TEST(HollowText, LinesInOrderWithTheInfillLineOnlyForAPattern) {
    EXPECT_EQ(report_of(std::nullopt, 0.15F).text(),
              "  wall          2.000 mm, internal\n"
              "  precision     0.50, 0.300 mm lattice\n"
              "  faces         12 -> 5208\n"
              "  resin saved   4095.500 mm^3\n"
              "  took          1.235 s\n");

    // The density as a percentage to a hundredth (0.15 is 15, not the 15.000001 of its
    // 32-bit product with 100); the lattice's wall after the pattern's own rule.
    struct Case {
        // The expected walls agree with simple rules for a 5 mm cell. Grid is 5 x (1 - sqrt(1 -
        // density)): 0.39 at 15%, 1.46 at 50%, 0.92 at 33.3%. Hive is the same with the hexagon's
        // width across its flats, 5 x 0.866 = 4.33, giving 0.34. Scaffold is 5 x sqrt(density /
        // 3), giving 1.12.
        Pattern pattern;
        float density;
        const char* line;
    };
    const Case cases[] = {
        {Pattern::Grid, 0.15F, "  infill        grid, 5.0 mm cells at 15%, 0.39 mm walls\n"},
        {Pattern::Hive, 0.15F, "  infill        hive, 5.0 mm cells at 15%, 0.34 mm walls\n"},
        {Pattern::Scaffold, 0.15F, "  infill        scaffold, 5.0 mm cells at 15%, 1.12 mm walls\n"},
        {Pattern::Grid, 0.5F, "  infill        grid, 5.0 mm cells at 50%, 1.46 mm walls\n"},
        {Pattern::Grid, 0.333F, "  infill        grid, 5.0 mm cells at 33.3%, 0.92 mm walls\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The whole text is compared, which also fixes the place of the infill line between the
        // precision and the faces.
        const std::string text = report_of(c.pattern, c.density).text();
        EXPECT_EQ(text,
                  "  wall          2.000 mm, internal\n"
                  "  precision     0.50, 0.300 mm lattice\n" +
                      std::string(c.line) +
                      "  faces         12 -> 5208\n"
                      "  resin saved   4095.500 mm^3\n"
                      "  took          1.235 s\n");
    }
}

// Nothing saved adds the defect line just before the time. The report treats this as a remark
// about the result and still prints the other lines as usual.
TEST(HollowText, MouldCoarsenedAndWithoutCavity) {
    HollowReport r = report_of(std::nullopt, 0.15F);
    r.mode = hollowing::Mode::External;
    r.coarsened = true;
    r.resin_saved_mm3 = 0.0F;
    r.took = std::chrono::nanoseconds{0};
    EXPECT_EQ(r.text(),
              "  wall          2.000 mm, external\n"
              "  precision     0.50, 0.300 mm lattice (coarsened to fit the memory budget)\n"
              "  faces         12 -> 5208\n"
              "  resin saved   0.000 mm^3\n"
              "  hollow defect the wall left no room for a cavity\n"
              "  took          0.000 s\n");
    // NaN is not equal to anything, so a plain comparison with 0 would miss it. The report must
    // show the defect for a saving that is not a positive number too.
    r.resin_saved_mm3 = std::nanf("");
    EXPECT_NE(r.text().find("  hollow defect the wall left no room for a cavity\n"), std::string::npos);
}

TEST(HollowText, DrainsLine) {
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces. Both counts are printed, even when one of them is 0.
    EXPECT_EQ((hollowing::Cuts{.drains = 2, .channels = 0}.text()), "  drains        2 hole(s), 0 channel(s)\n");
    EXPECT_EQ((hollowing::Cuts{.drains = 0, .channels = 1}.text()), "  drains        0 hole(s), 1 channel(s)\n");
}

// ---- Holes, channels and the request ----

TEST(HollowArgsRoad, ChannelsCarryTheOneChannelSize) {
    HollowArgs a;
    a.channels = {{{0, 0, 5}, {10, 0, 5}}, {{1, 2, 3}}};
    a.channel_mm = 4.0F;
    const auto dug = a.dug();
    ASSERT_EQ(dug.size(), 2U);
    EXPECT_EQ(dug[0].points, a.channels[0]);
    EXPECT_EQ(dug[1].points, a.channels[1]);
    EXPECT_EQ(dug[0].diameter_mm, 4.0F);
    EXPECT_EQ(dug[1].diameter_mm, 4.0F);
    EXPECT_TRUE(HollowArgs{}.dug().empty());
}

TEST(HollowArgsRoad, HolesAtTheNearestSurfaceInOrder) {
    const Mesh cube = files::cube(20.0F);
    const auto bvh = core_geometry::bvh::Bvh::build(cube);
    HollowArgs a;
    // Both points lie off the cube and are moved to the nearest surface. (10, 10, -5) is 5 mm
    // under the bottom and goes to z = 0; (30, 10, 10) is 10 mm beyond the side and goes to x =
    // 20. The axis then points inward, up in the first case and toward smaller x in the second.
    a.drain_at = {{10, 10, -5}, {30, 10, 10}};
    a.drain_mm = 2.5F;
    a.drain_depth_mm = 4.0F;
    a.drain_taper = 0.5F;
    const auto holes = a.drains(cube, bvh);
    ASSERT_TRUE(holes) << chain(holes.error());
    ASSERT_EQ(holes->size(), 2U);
    EXPECT_EQ((*holes)[0].at, (Vec3{10, 10, 0}));
    EXPECT_EQ((*holes)[1].at, (Vec3{20, 10, 10}));
    EXPECT_GT((*holes)[0].axis.z, 0.0F);  // into the model
    EXPECT_LT((*holes)[1].axis.x, 0.0F);
    for (const auto& h : *holes) {
        EXPECT_EQ(h.diameter_mm, 2.5F);
        EXPECT_EQ(h.depth_mm, 4.0F);
        EXPECT_EQ(h.taper, 0.5F);
    }

    // Nothing to drill into: the first point is named, the second never tried.
    const Mesh empty;
    const auto none_bvh = core_geometry::bvh::Bvh::build(empty);
    a.drain_at = {{10, 20.5F, 3}, {1, 1, 1}};
    const auto nowhere = a.drains(empty, none_bvh);
    ASSERT_FALSE(nowhere);
    // The coordinates are written as short decimals, 10 and not 10.0, so the message shows the
    // point much as it was typed.
    EXPECT_EQ(chain(nowhere.error()), "no surface near [10, 20.5, 3] to drill a drain hole into");
}

TEST(HollowArgsRoad, RequestWithoutInfillHasNoLattice) {
    HollowArgs a;
    a.thickness_mm = 2.0F;
    a.mode = hollowing::Mode::External;
    // The lattice stays unset unless a pattern was chosen, although size and density have defaults
    // in the options. The precision comes in as an argument of its own because it is not part of
    // `HollowArgs`.
    const auto plain = hollowing::request_of(a, 0.25F, {});
    EXPECT_FALSE(plain.infill);
    EXPECT_EQ(plain.thickness_mm, 2.0F);
    EXPECT_EQ(plain.precision, 0.25F);
    // The memory budget is 1.5 x 2^30 bytes. A change of the budget has to be made here as well.
    EXPECT_EQ(plain.budget_bytes, 1'610'612'736U);
    EXPECT_EQ(plain.mode, core_volume::hollow::HollowMode::External);

    a.infill = Pattern::Scaffold;
    a.size_mm = 4.0F;
    a.density = 0.2F;
    // A solid region handed in by the caller. It must arrive in the request unchanged.
    const std::vector<core_volume::hollow::Blocker> sleeve = {{{0, 0, 0}, {1, 0, 0}, 3.0F}};
    const auto filled = hollowing::request_of(a, 0.5F, sleeve);
    ASSERT_TRUE(filled.infill);
    EXPECT_EQ(filled.infill->pattern, core_volume::infill::InfillPattern::Scaffold);
    EXPECT_EQ(filled.infill->size_mm, 4.0F);
    EXPECT_EQ(filled.infill->density, 0.2F);
    EXPECT_EQ(filled.blockers, sleeve);
}

// The hook is made while the flag is still false and must turn true later, so it has to read the
// flag on each call instead of keeping a copy of its value. Without a flag there is nothing that
// could ask for a stop, and the hook answers false.
TEST(HollowArgsRoad, StopHookFollowsTheFlag) {
    auto flag = quorvel_cli::exit::make_cancel_flag();
    const auto hook = hollowing::stop_hook(flag);
    EXPECT_FALSE(hook());
    flag->store(true);
    EXPECT_TRUE(hook());
    EXPECT_FALSE(hollowing::stop_hook(nullptr)());
}

// ---- The hollowing step of plate building ----

TEST(HollowAndCut, NothingAskedLeavesTheMeshAlone) {
    Mesh cube = files::cube(20.0F);
    HollowArgs a;
    a.infill = Pattern::Grid;  // no effect without --hollow
    // The mesh is passed to be changed in place, while the report and the drill bodies come back
    // in the result. With nothing asked, both are absent and the triangles stay as they were.
    const auto out = pipeline::hollow_and_cut(cube, a, quiet(), 0.5F);
    ASSERT_TRUE(out) << chain(out.error());
    EXPECT_FALSE(out->report);
    EXPECT_EQ(out->drill_bodies, nullptr);
    EXPECT_EQ(cube.triangles, files::cube(20.0F).triangles);
}

// Holes are not cut out of the model's mesh in this step. They come back as a mesh of drill
// bodies, and the model keeps its 12 triangles, two for each side of the cube.
TEST(HollowAndCut, DrainsIntoTheSolidModel) {
    Mesh cube = files::cube(20.0F);
    HollowArgs a;
    a.drain_at = {{10, 10, 0}};
    a.drain_depth_mm = 3.0F;
    const auto out = pipeline::hollow_and_cut(cube, a, quiet(), 0.5F);
    ASSERT_TRUE(out) << chain(out.error());
    EXPECT_FALSE(out->report);
    ASSERT_NE(out->drill_bodies, nullptr);
    EXPECT_EQ(cube.triangles.size(), 12U);  // the model's own mesh is not cut
    EXPECT_FALSE(out->drill_bodies->triangles.empty());
    // Together with the line above: there are triangles, and their number is a multiple of
    // `BODY_COPIES`.
    EXPECT_EQ(out->drill_bodies->triangles.size() % core_volume::drain::BODY_COPIES, 0U);
    EXPECT_NEAR(top_of(*out->drill_bodies), 3.0F, 1e-4F);  // the hole's own depth
}

TEST(HollowAndCut, HollowedHolesReachThroughTheWall) {
    Mesh cube = files::cube(20.0F);
    HollowArgs a;
    a.thickness_mm = 2.0F;
    a.drain_at = {{10, 10, 0}};
    a.drain_depth_mm = 0.5F;  // too short to reach the cavity
    const auto out = pipeline::hollow_and_cut(cube, a, quiet(), 0.5F);
    ASSERT_TRUE(out) << chain(out.error());
    ASSERT_TRUE(out->report);
    const HollowReport& r = *out->report;
    EXPECT_EQ(r.wall_mm, 2.0F);
    EXPECT_EQ(r.precision, 0.5F);
    EXPECT_EQ(r.faces_before, 12U);
    // The mesh was replaced by the hollowed one, so the report's count must match what the caller
    // now holds.
    EXPECT_EQ(r.faces_after, cube.triangles.size());
    EXPECT_GT(r.faces_after, 12U);
    // A 2 mm wall on both sides leaves 20 - 4 = 16 mm, and 16 x 16 x 16 = 4096 mm^3. The 2%
    // allowed, about 82 mm^3, covers the rounding of the surface to the lattice.
    EXPECT_NEAR(r.resin_saved_mm3, 4096.0F, 0.02F * 4096.0F);
    EXPECT_GT(r.lattice_mm, 0.0F);
    ASSERT_NE(out->drill_bodies, nullptr);
    // The flat floor lifts nothing: the hole reaches wall + two lattice cells.
    EXPECT_NEAR(top_of(*out->drill_bodies), 2.0F + 2.0F * r.lattice_mm, 1e-3F);
}

// Two walls of 12 mm need 24 mm and the cube has 20, so no cavity can form. The call still
// succeeds, and the saving of 0 is what tells the caller. No hole was asked for, so there are no
// drill bodies either.
TEST(HollowAndCut, WallTooThickIsReportedNotRefused) {
    Mesh cube = files::cube(20.0F);
    HollowArgs a;
    a.thickness_mm = 12.0F;
    const auto out = pipeline::hollow_and_cut(cube, a, quiet(), 0.0F);
    ASSERT_TRUE(out) << chain(out.error());
    ASSERT_TRUE(out->report);
    EXPECT_EQ(out->report->resin_saved_mm3, 0.0F);
    EXPECT_EQ(out->drill_bodies, nullptr);
}

TEST(HollowAndCut, FailuresNameTheirStep) {
    // The expected text is put together from the step's name and the volume library's own message,
    // so that rewording the library does not break these cases.
    struct Case {
        const char* what;
        HollowArgs args;
        std::string chain;
    };
    HollowArgs no_width;
    no_width.drain_mm = 0.0F;
    no_width.drain_at = {{10, 10, 0}};
    HollowArgs one_point;
    one_point.channels = {{{0, 0, 5}}};
    HollowArgs no_wall;
    no_wall.thickness_mm = 0.0F;
    HollowArgs hollow_no_width = no_width;
    hollow_no_width.thickness_mm = 2.0F;
    const Case cases[] = {
        {"drain 0", no_width,
         "drilling the drains: " + core_volume::error::VolumeError(core_volume::error::VolumeError::BadDrain{0}).message()},
        {"one-point channel", one_point,
         "drilling the drains: " +
             core_volume::error::VolumeError(core_volume::error::VolumeError::BadChannel{0}).message()},
        {"wall 0", no_wall,
         "hollowing the model: " +
             core_volume::error::VolumeError(core_volume::error::VolumeError::BadThickness{0.0F}).message()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new cube for each case, because the call works on the mesh it is given.
        Mesh cube = files::cube(20.0F);
        const auto out = pipeline::hollow_and_cut(cube, c.args, quiet(), 0.0F);
        ASSERT_FALSE(out);
        EXPECT_EQ(chain(out.error()), c.chain);
        // An ordinary failure must not carry the cancelled mark. The program ends with status 1
        // for the one and 130 for the other, as the end-to-end tests below show.
        EXPECT_FALSE(quorvel_cli::exit::is_cancelled(*out.error()));
    }
}

TEST(HollowAndCut, StopGivesTheCancelledMarker) {
    Mesh cube = files::cube(20.0F);
    HollowArgs a;
    a.thickness_mm = 2.0F;
    Console console = quiet();
    // Set before the call, so the outcome does not depend on timing. The chain is then the bare
    // word `cancelled`, without the `hollowing the model: ` that a real failure gets in front.
    console.cancel->store(true);
    const auto out = pipeline::hollow_and_cut(cube, a, console, 0.5F);
    ASSERT_FALSE(out);
    EXPECT_TRUE(quorvel_cli::exit::is_cancelled(*out.error()));
    EXPECT_EQ(chain(out.error()), "cancelled");
}

// ---- End to end ----

std::string read_file(const fs::path& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // string, which differs from the text expected in `WallTooThick`.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using files::keys;
using files::number;
using files::parse_json;

// The lines of `text` that begin with `prefix`.
std::vector<std::string> lines_of(const std::string& text, std::string_view prefix) {
    // Keeps the order of the output and drops the newlines. Callers include the leading blanks in
    // the prefix, so that `  wall ` finds the report's line and not the same word within other
    // text.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
}

// The lit pixels of one layer of a sliced file and the bounds of the lit area.
struct LayerFacts {
    // Columns and rows are inclusive, so a width is `max_col - min_col + 1`. They mean something
    // only when `lit` is above 0.
    std::uint64_t lit = 0;
    std::uint32_t min_col = 0, max_col = 0, min_row = 0, max_row = 0;
    bool centre_lit = false;  // the pixel in the middle of the lit bounds
};

// Reads one layer back from the file that the program wrote. When the file or the layer cannot be
// read, the failure is recorded and the facts stay at zero.
LayerFacts layer_facts(const fs::path& sliced, std::uint32_t index) {
    LayerFacts f;
    auto opened = core_pipeline::read::open_file(sliced);
    EXPECT_TRUE(opened);
    if (!opened) return f;
    auto layer = opened->layer(index);
    EXPECT_TRUE(layer);
    if (!layer) return f;
    const auto mask = layer->to_mask();
    // The smallest column and row start at the largest number, so the first lit pixel replaces
    // them. The largest ones can start at 0.
    f.min_col = f.min_row = std::numeric_limits<std::uint32_t>::max();
    for (std::uint32_t r = 0; r < layer->height; ++r) {
        for (std::uint32_t c = 0; c < layer->width; ++c) {
            // A pixel counts as lit from 128 up, half of full grey, which puts a softened edge on
            // one side or the other. The row is widened before the multiplication, so the index is
            // not computed in 32 bits.
            if (mask.pixels[static_cast<std::size_t>(r) * layer->width + c] < 128) continue;
            ++f.lit;
            f.min_col = std::min(f.min_col, c);
            f.max_col = std::max(f.max_col, c);
            f.min_row = std::min(f.min_row, r);
            f.max_row = std::max(f.max_row, r);
        }
    }
    if (f.lit > 0) {
        // The middle of the lit area and not of the picture, so it works wherever the model stands
        // on the plate. Columns 100 to 499 give 299.
        const std::uint32_t c = (f.min_col + f.max_col) / 2;
        const std::uint32_t r = (f.min_row + f.max_row) / 2;
        f.centre_lit = mask.pixels[static_cast<std::size_t>(r) * layer->width + c] >= 128;
    }
    return f;
}

// A 30 x 24 mm plate of 600 x 480 px (0.05 mm), 40 mm tall, and a resin at 0.5 mm
// layers; the 20 mm cube from (0, 0, 0) to (20, 20, 20) sliced into 40 layers.
class HollowRoad : public ::testing::Test {
protected:
    // The program runs in `work_`, which at first holds only the cube. The profiles lie one folder
    // above, so a listing of `work_` shows inputs and outputs and nothing of the test's own setup.
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(dir_ / "profiles");
        files::write_tiny_printer(tiny_);
        files::write_grey_resin(resin_, 0.5F);
        files::write_stl(work_ / "cube.stl", files::cube(20.0F));
    }

    Spawn spawn(const std::vector<std::string>& more, const std::string& model = "cube.stl") const {
        Spawn s;
        s.args = {PROGRAM, "slice", model, "--profile", tiny_.string(), "--material", resin_.string()};
        s.args.insert(s.args.end(), more.begin(), more.end());
        // The profile folder points at the empty one made in `SetUp`, so that profiles on the
        // developer's machine are not used. Without colour codes, lines can be matched by how they
        // begin.
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        // Model and output names are relative to this folder, which is why the tests pass plain
        // names such as `cube.goo`.
        s.cwd = work_.string();
        return s;
    }

    Outcome slice(const std::vector<std::string>& more, const std::string& model = "cube.stl") const {
        return quorvel_cli::harness::run(spawn(more, model));
    }

    // The cured resin of a JSON run.
    double cured(const std::vector<std::string>& more) const {
        // Runs the slice again with `--json` and takes the volume from the report, in cubic
        // millimetres. A report without the cured part gives NaN, which fails the comparisons that
        // the tests make with it.
        std::vector<std::string> args = more;
        args.push_back("--json");
        const Outcome o = slice(args);
        EXPECT_EQ(o.status, 0) << o.err;
        const Value doc = parse_json(o.out);
        const Value* c = doc.find("cured");
        return c == nullptr ? std::nan("") : number(c->find("resin_mm3"));
    }

    // Names without their folder, as a set, so a whole folder can be compared at once whatever
    // order the system lists it in. A leftover temporary file shows up as an extra name.
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(work_)) out.insert(e.path().filename().string());
        return out;
    }

    // Declared first because the paths below are initialised from it, and members are initialised
    // in the order of their declaration. It is also destroyed last.
    core_base::testing::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    fs::path work_ = dir_ / "work";
    fs::path tiny_ = dir_ / "tiny.toml";
    fs::path resin_ = dir_ / "resin.toml";
};

// 8000 - 16^3 - pi x 1.5^2 x 2: the cube less its cavity and the hole through its floor.
constexpr double HOLLOWED_WITH_DRAIN_MM3 = 8000.0 - 4096.0 - 3.14159265 * 1.5 * 1.5 * 2.0;

// The same run is judged in three ways: by the lines of its report, by two layers read back from
// the file, and by the volume of cured resin.
TEST_F(HollowRoad, HollowedCubeWithADrain) {
    const Outcome o = slice({"--hollow", "2", "--drain", "3", "--drain-at", "10,10,0", "-o", "cube.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(lines_of(o.out, "  wall "), (std::vector<std::string>{"  wall          2.000 mm, internal"}));
    EXPECT_EQ(lines_of(o.out, "  precision     0.50, ").size(), 1U) << o.out;
    EXPECT_EQ(lines_of(o.out, "  faces         12 -> ").size(), 1U) << o.out;
    EXPECT_EQ(lines_of(o.out, "  resin saved   ").size(), 1U) << o.out;
    EXPECT_EQ(lines_of(o.out, "  took          ").size(), 1U) << o.out;
    EXPECT_TRUE(lines_of(o.out, "  infill ").empty()) << o.out;
    EXPECT_TRUE(lines_of(o.out, "  hollow defect").empty()) << o.out;
    EXPECT_EQ(lines_of(o.out, "  drains "), (std::vector<std::string>{"  drains        1 hole(s), 0 channel(s)"}));
    // The hollow report comes before the drains line.
    EXPECT_LT(o.out.find("  wall "), o.out.find("  drains "));

    // A floor layer shows the hole open in the middle; a layer through the cavity shows
    // only the walls.
    const LayerFacts floor = layer_facts(work_ / "cube.goo", 1);
    // 20 mm at 0.05 mm a pixel is 400 pixels. Layer 1 is well within the 2 mm floor, which is four
    // layers thick.
    EXPECT_NEAR(static_cast<double>(floor.max_col - floor.min_col + 1), 400.0, 2.0);
    EXPECT_FALSE(floor.centre_lit);
    const double hole_px = 3.14159265 * 30.0 * 30.0;  // 1.5 mm = 30 px
    // The hole takes about 2827 pixels out of 160,000. The tolerance is a tenth of the hole and
    // not of the layer, so a missing hole cannot hide in it.
    EXPECT_NEAR(static_cast<double>(floor.lit), 400.0 * 400.0 - hole_px, 0.1 * hole_px);
    const LayerFacts middle = layer_facts(work_ / "cube.goo", 20);
    EXPECT_FALSE(middle.centre_lit);
    // About 10 mm up, the 16 mm cavity is 320 pixels wide: 160,000 - 102,400 leaves 57,600 lit
    // pixels for the walls.
    EXPECT_NEAR(static_cast<double>(middle.lit), 400.0 * 400.0 - 320.0 * 320.0, 0.02 * (400.0 * 400.0 - 320.0 * 320.0));

    // The expected volume is about 3890 mm^3, with 58 allowed either way. That judges the cavity;
    // the hole, at 14 mm^3, is judged on the floor layer above.
    EXPECT_NEAR(cured({"--hollow", "2", "--drain", "3", "--drain-at", "10,10,0", "-o", "cube.goo"}),
                HOLLOWED_WITH_DRAIN_MM3, 0.015 * HOLLOWED_WITH_DRAIN_MM3);
}

// A drain hole under a crossing of the grid (the cube's middle, on the 5 mm pitch)
// cuts the feet that stood on the floor there; the lattice leaves them out, so no
// pattern prints an island over the hole that the drained hollow does not.
TEST_F(HollowRoad, InfillAddsNoIslandOverADrain) {
    // Slices the drained hollow with some extra options and returns the number of islands from the
    // JSON report. When that figure is missing the result is NaN, which does not equal even
    // itself, so the comparison below fails instead of passing on two missing values.
    const auto islands = [&](const std::vector<std::string>& more) {
        std::vector<std::string> args = {"--hollow", "2", "--drain", "3", "--drain-at", "10,10,0", "-o", "cube.goo",
                                         "--json"};
        args.insert(args.end(), more.begin(), more.end());
        const Outcome o = slice(args);
        EXPECT_EQ(o.status, 0) << o.err;
        const Value doc = parse_json(o.out);
        const Value* c = doc.find("cured");
        return c == nullptr ? std::nan("") : number(c->find("islands"));
    };
    // The drained hollow without a lattice is the measure. The patterns must match its count
    // exactly and not merely stay close.
    const double plain = islands({});
    for (const char* pattern : {"grid", "hive", "scaffold"}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(islands({"--infill", pattern}), plain);
    }
}

TEST_F(HollowRoad, InfillOnlyWhenAsked) {
    const std::vector<std::string> base = {"--hollow", "2", "--drain-at", "10,10,0", "-o", "cube.goo"};
    // Puts the common options in front of the extra ones, on a copy, so `base` can be used again
    // for the plain run.
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    const Outcome grid = slice(with({"--infill", "grid"}));
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_EQ(lines_of(grid.out, "  infill "),
              (std::vector<std::string>{"  infill        grid, 5.0 mm cells at 15%, 0.39 mm walls"}));

    const double plain = cured(base);
    const double latticed = cured(with({"--infill", "grid"}));
    // At 15% the lattice should add something near 0.15 x 4096 = 614 mm^3. A margin of 100 is far
    // above any rounding and still leaves room for how the pattern meets the walls.
    EXPECT_GT(latticed, plain + 100.0);
    // Without --infill there is no lattice, whatever its cell.
    EXPECT_NEAR(cured(with({"--infill-size", "0"})), plain, 1e-6);
    const Outcome none = slice(with({"--infill-size", "0"}));
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(lines_of(none.out, "  infill ").empty()) << none.out;
}

// These values pass the reading of options and are refused only when drilling begins. The error
// stream must hold that one line and no more, and the folder must hold only the cube, with neither
// a sliced file nor a temporary one.
TEST_F(HollowRoad, DrillingErrorsLeaveNoOutput) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        core_volume::error::VolumeError error;
    };
    const Case cases[] = {
        {"no width", {"--drain", "0", "--drain-at", "10,10,0"}, core_volume::error::VolumeError::BadDrain{0}},
        {"one point", {"--channel", "0,0,5"}, core_volume::error::VolumeError::BadChannel{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "cube.goo"});
        const Outcome o = slice(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "error: drilling the drains: " + c.error.message() + "\n");
        EXPECT_EQ(entries(), (std::set<std::string>{"cube.stl"}));
    }
}

TEST_F(HollowRoad, DrainsAndChannelsInTheSolidModel) {
    const Outcome drain = slice({"--drain-at", "10,10,0", "-o", "cube.goo"});
    ASSERT_EQ(drain.status, 0) << drain.err;
    EXPECT_EQ(lines_of(drain.out, "  drains "), (std::vector<std::string>{"  drains        1 hole(s), 0 channel(s)"}));
    EXPECT_TRUE(lines_of(drain.out, "  wall ").empty()) << drain.out;
    // The 3 mm hole covers six layers of 0.5 mm. Layer 1 is inside it and layer 8 is above its
    // end, where the cube must be solid again.
    EXPECT_FALSE(layer_facts(work_ / "cube.goo", 1).centre_lit);  // 3 mm deep
    EXPECT_TRUE(layer_facts(work_ / "cube.goo", 8).centre_lit);

    // A 2 mm tunnel straight through the cube at half height.
    const std::vector<std::string> tunnel = {"--channel", "-1,10,10:21,10,10", "-o", "cube.goo"};
    const Outcome dug = slice(tunnel);
    ASSERT_EQ(dug.status, 0) << dug.err;
    EXPECT_EQ(lines_of(dug.out, "  drains "), (std::vector<std::string>{"  drains        0 hole(s), 1 channel(s)"}));
    // The tunnel removes about 63 mm^3, which leaves 7937. The 0.5% allowed is about 40 mm^3, so
    // an undrilled cube of 8000 would fail.
    const double tube = 8000.0 - 3.14159265 * 1.0 * 1.0 * 20.0;
    EXPECT_NEAR(cured(tunnel), tube, 0.005 * tube);

    // Hollowed, the channel crosses the cavity inside a solid sleeve: more resin than
    // the hollow alone, and the tunnel stays open at the cube's faces.
    const double hollow = cured({"--hollow", "2", "--drain-at", "10,10,0", "-o", "cube.goo"});
    const double sleeved = cured({"--hollow", "2", "--drain-at", "10,10,0", "--channel", "-1,10,10:21,10,10", "-o",
                                  "cube.goo"});
    EXPECT_GT(sleeved, hollow + 100.0);
}

// The same wall is a remark in a normal run and a refusal under `--strict`, which ends with status
// 3.
TEST_F(HollowRoad, WallTooThick) {
    const Outcome o = slice({"--hollow", "12", "--drain-at", "10,10,0", "-o", "cube.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(lines_of(o.out, "  hollow defect"),
              (std::vector<std::string>{"  hollow defect the wall left no room for a cavity"}));

    // A file of the same name is put in place first. The refused run must leave its contents alone
    // and must not leave a second file beside it.
    const std::string earlier = "the user's own file\n";
    files::write_text(work_ / "cube.goo", earlier);
    const Outcome strict = slice({"--hollow", "12", "--drain-at", "10,10,0", "-o", "cube.goo", "--strict"});
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_EQ(read_file(work_ / "cube.goo"), earlier);
    EXPECT_EQ(entries(), (std::set<std::string>{"cube.stl", "cube.goo"}));
}

// A closed cavity keeps its liquid resin. A normal run says so and still writes the file; a strict
// one ends with status 3 and writes nothing. The second run uses another name, because `cube.goo`
// already exists from the first.
TEST_F(HollowRoad, HollowWithoutADrainTrapsResin) {
    const Outcome o = slice({"--hollow", "2", "-o", "cube.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(lines_of(o.out, "  drains ").empty()) << o.out;
    EXPECT_EQ(lines_of(o.out, "  trapped resin ").size(), 1U) << o.out;
    const Outcome strict = slice({"--hollow", "2", "-o", "other.goo", "--strict"});
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_FALSE(fs::exists(work_ / "other.goo"));
}

// Measured outward, the 2 mm wall also reaches below the cube's bottom at z = 0. The part under
// the plate is reported on the error stream, and the run still succeeds.
TEST_F(HollowRoad, MouldReachesUnderThePlate) {
    const Outcome o = slice({"--hollow", "2", "--hollow-mode", "external", "-o", "cube.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(lines_of(o.out, "  wall "), (std::vector<std::string>{"  wall          2.000 mm, external"}));
    EXPECT_NE(o.err.find(core_engine::cut::UNDER_THE_PLATE), std::string::npos) << o.err;
}

TEST_F(HollowRoad, JsonCarriesTheHollow) {
    const Outcome text = slice({"--hollow", "2", "--drain-at", "10,10,0", "-o", "cube.goo"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Kept to compare with the JSON run of the same options further down.
    const auto saved = lines_of(text.out, "  resin saved   ");
    ASSERT_EQ(saved.size(), 1U);

    const Outcome o = slice({"--hollow", "2", "--drain-at", "10,10,0", "-o", "cube.goo", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    // The hollow comes after the part's fit, before the run's own members.
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "input", "model", "repair", "fit", "hollow", "output",
                                                   "status", "seconds", "slicing", "cured"}));
    const Value* hollow = doc.find("hollow");
    ASSERT_NE(hollow, nullptr);
    EXPECT_EQ(keys(*hollow), (std::vector<std::string>{"wall_mm", "cavity_mm3"}));
    EXPECT_EQ(number(hollow->find("wall_mm")), 2.0);
    // The JSON figure is formatted as the text report does it and must give the very same line, so
    // both reports have to take the saving from the same value.
    EXPECT_EQ(fmt::format("  resin saved   {:.3f} mm^3", number(hollow->find("cavity_mm3"))), saved[0]);

    const Outcome solid = slice({"-o", "cube.goo", "--json"});
    ASSERT_EQ(solid.status, 0) << solid.err;
    const Value plain = parse_json(solid.out);
    EXPECT_NE(plain.find("fit"), nullptr);
    // Without hollowing the member is left out altogether, not written as null or zero.
    EXPECT_EQ(plain.find("hollow"), nullptr);
}

TEST_F(HollowRoad, CtrlCWhileHollowing) {
    // A fine lattice keeps the run in the hollowing step long enough.
    Child child(spawn({"--hollow", "2", "--precision", "1", "-o", "cube.goo"}));
    // The fit is printed before the hollowing begins, so seeing this line puts the signal after
    // the program's start-up and its loading of the model.
    ASSERT_TRUE(child.wait_for_output("  fits          ", std::chrono::seconds(60)));
    child.send(SIGINT);
    const Outcome o = child.finish();
    // 130 is 128 plus 2, the number of SIGINT, as shells report it. No partly written file may
    // remain.
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_TRUE(o.err.ends_with("cancelled\n")) << o.err;
    EXPECT_EQ(entries(), (std::set<std::string>{"cube.stl"}));
}

// A plate file of two 8 mm cubes side by side, the first hollowed to a 2 mm wall.
TEST_F(HollowRoad, PlateFileHollowsPerModel) {
    // The positions are 14 mm apart, which leaves 6 mm between the 8 mm cubes.
    files::write_stl(work_ / "small.stl", files::cube(8.0F));
    files::write_text(work_ / "plate.toml",
                      "[[model]]\npath = \"small.stl\"\nposition = [8, 12]\nhollow = { wall_mm = 2 }\n"
                      "[[model]]\npath = \"small.stl\"\nposition = [22, 12]\n");
    const Outcome o = slice({"-o", "plate.goo"}, "plate.toml");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(lines_of(o.out, "  wall "), (std::vector<std::string>{"  wall          2.000 mm, internal"})) << o.out;
    // With several models, each report stands under the name of its model, so the reader can tell
    // which one it belongs to.
    EXPECT_NE(o.out.find("small.stl\n  wall "), std::string::npos) << o.out;

    const Outcome both = slice({"-o", "plate.goo", "--hollow", "1.5"}, "plate.toml");
    ASSERT_EQ(both.status, 0) << both.err;
    // --hollow stands in for every model's own hollow.
    EXPECT_EQ(lines_of(both.out, "  wall "), (std::vector<std::string>{"  wall          1.500 mm, internal",
                                                                         "  wall          1.500 mm, internal"}))
        << both.out;

    // A drain point is a place on one model, and a plate holds several. The options are therefore
    // refused here, unlike `--hollow`, which makes sense for all of them.
    const Outcome drained = slice({"-o", "plate.goo", "--drain-at", "8,12,0"}, "plate.toml");
    EXPECT_EQ(drained.status, 1);
    EXPECT_EQ(drained.err, "error: --drain-at and --channel point at one model; a plate file places them per model\n");
}

// ---- Relief ----

// A 4 x 4 px grey picture of one shade, as PNG.
void write_picture(const fs::path& path, std::uint8_t grey) {
    // The picture is given as runs of equal pixels. One run of 16 covers all four rows of four.
    core_raster::runs::LayerRuns runs;
    runs.width = 4;
    runs.height = 4;
    runs.runs = {{.length = 16, .grey = grey}};
    const auto png = core_format::png::encode_grey(runs);
    // Fatal failures are allowed here because the function returns nothing. The caller goes on,
    // but without the picture.
    ASSERT_TRUE(png);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
}

TEST_F(HollowRoad, ReliefOfATiledPicture) {
    write_picture(work_ / "white.png", 255);
    // The cube grows by half a millimetre all round: its sum with a 0.5 mm ball.
    const std::vector<std::string> grown = {"--relief", "0.5", "--relief-image", "white.png", "--center", "-o",
                                            "cube.goo"};
    const Outcome o = slice(grown);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto relief = lines_of(o.out, "Relief: ");
    ASSERT_EQ(relief.size(), 1U) << o.out;
    EXPECT_TRUE(relief[0].starts_with("Relief: 0.5 mm of white.png tiled every 12 mm pressed in on a ")) << relief[0];
    EXPECT_NE(relief[0].find(" mm lattice, 12 faces became "), std::string::npos) << relief[0];
    // The volume of a body with a ball of radius 0.5 added: the cube's 8000, six faces of 400 mm^2
    // raised by 0.5 (1200), quarter cylinders along 240 mm of edges (47.1) and one whole ball
    // shared by the eight corners (0.5). That makes about 9248 mm^3.
    const double summed = 8000.0 + 6.0 * 400.0 * 0.5 + 3.14159265 * 0.25 * 60.0 + 4.0 / 3.0 * 3.14159265 * 0.125;
    EXPECT_NEAR(cured(grown), summed, 0.01 * summed);

    // A depth of 0 can be read as a number, so the refusal comes from the pressing step and
    // carries its name.
    const Outcome zero = slice({"--relief", "0", "--relief-image", "white.png", "-o", "cube.goo"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.err, "error: pressing the picture into the model: " +
                            core_volume::error::VolumeError(core_volume::error::VolumeError::BadAmplitude{0.0F}).message() +
                            "\n");

    // An OBJ whose every face is mapped onto a white texture beside it grows the same.
    std::string obj = "mtllib cube.mtl\nusemtl white\nvt 0 0\nvt 1 0\nvt 1 1\n";
    // OBJ counts vertices from 1, hence the `+ 1` on each index. The three texture points repeat
    // for each triangle, which is enough because the picture has a single shade.
    const Mesh cube = files::cube(20.0F);
    for (const Vec3& p : cube.positions) obj += fmt::format("v {} {} {}\n", p.x, p.y, p.z);
    for (const auto& t : cube.triangles) obj += fmt::format("f {}/1 {}/2 {}/3\n", t[0] + 1, t[1] + 1, t[2] + 1);
    files::write_text(work_ / "textured.obj", obj);
    files::write_text(work_ / "cube.mtl", "newmtl white\nmap_Kd white.png\n");
    // No `--relief-image` here: the picture is found through the model's material file. The report
    // then counts images instead of naming one.
    const Outcome own = slice({"--relief", "0.5", "--center", "-o", "cube.goo"}, "textured.obj");
    ASSERT_EQ(own.status, 0) << own.err;
    const auto pressed = lines_of(own.out, "Relief: ");
    ASSERT_EQ(pressed.size(), 1U) << own.out;
    EXPECT_TRUE(pressed[0].starts_with("Relief: 0.5 mm of 1 image(s) pressed in on a ")) << pressed[0];

    const Outcome untextured = slice({"--relief", "0.5", "-o", "cube.goo"});
    EXPECT_EQ(untextured.status, 1);
    EXPECT_EQ(untextured.err, "error: --relief needs a model carrying texture coordinates, or --relief-image\n");
    // `cube.goo` itself is still there from the successful runs above, so the check is for the
    // temporary name.
    EXPECT_FALSE(fs::exists(work_ / "cube.goo.tmp"));
}

}  // namespace
