// The automatic orientation on the import road: the request --orient makes of the
// orientation search, placing an oriented model (seat, drop, later turns), and
// `quorvel slice --orient` on an upright slab, its layers and reports read back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/testing.hpp"
#include "core_engine/trial.hpp"
#include "core_plate/turn.hpp"
#include "json_values.hpp"
#include "model_files.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "process.hpp"
#include "quorvel_cli/pipeline.hpp"
#include "quorvel_cli/stats.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
namespace pipeline = quorvel_cli::pipeline;
using core_base::record::Value;
using core_geometry::math::Quat;
using core_plate::orient::OrientOptions;
using core_plate::policy::OrientGoal;
using files::Mesh;
using files::Vec3;
using printer_profiles::support::SupportProfile;
using quorvel_cli::args::Goal;
using quorvel_cli::args::ImportArgs;
using quorvel_cli::args::TransformArgs;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;
using quorvel_cli::profiles::Chosen;

// The build passes in the path of the compiled program as a macro; the fixture below starts it as
// a child process.
const std::string PROGRAM = QUORVEL_PROGRAM;

// Flattens an error and its causes into one line, outermost first, joined by ": ", so a test can
// compare the whole text at once.
std::string chain(const core_base::error::SharedError& e) { return core_base::error::chain(*e); }

Chosen with_printer(float x, float y, float z) {
    Chosen c;
    printer_profiles::printer::PrinterProfile p;
    p.name = "Bench";
    p.build_volume = {.x = x, .y = y, .z = z};
    c.printer = p;
    return c;
}

// The raft thickness is set even when the raft is off, so a case can show that a disabled raft
// adds nothing to the lift.
SupportProfile support_of(float overhang, float spacing, float lift, bool raft, float raft_mm) {
    SupportProfile p;
    p.max_overhang_deg = overhang;
    p.contact_spacing_mm = spacing;
    p.z_lift_mm = lift;
    p.raft.enabled = raft;
    p.raft.thickness_mm = raft_mm;
    return p;
}

// What the search is asked without a support profile or a printer: the fixed part.
OrientOptions bare_request() {
    // The tests compare the whole struct, so a default changed in orient_request has to be changed
    // here too, and a field that a test does not name must still hold this value.
    OrientOptions o;
    o.pull_limit_on = true;
    o.pull_limit_n = 30.0F;
    o.sphere_count = 200;
    o.shortlist_by_score = 8;
    o.cut_heights = 24;
    o.overhang_deg = 45.0F;
    o.tip_radius_mm = 4.0F;
    o.lift_mm = 5.0F;
    o.cup_min_mm2 = 25.0F;
    o.present = Vec3{0.0F, 0.0F, -1.0F};
    // Both flags are off because no support profile is given; the profile cases below flip them
    // together.
    o.held = false;
    o.try_seated = false;
    o.goal = OrientGoal::LeastSupport;
    return o;
}

TransformArgs orienting(Goal goal = Goal::FewestSupports) {
    TransformArgs t;
    t.orient = true;
    t.orient_goal = goal;
    return t;
}

TEST(OrientRequest, WithoutProfilesTheRoadsOwnFigures) {
    EXPECT_EQ(pipeline::orient_request(orienting(), std::nullopt, Chosen{}), bare_request());

    // Auto maps to an empty goal, which is why the expected side is optional while the other three
    // name a concrete goal.
    const std::pair<Goal, std::optional<OrientGoal>> goals[] = {{Goal::FewestSupports, OrientGoal::LeastSupport},
                                                                {Goal::LeastPeel, OrientGoal::LightestPull},
                                                                {Goal::ShortestPrint, OrientGoal::FewestLayers},
                                                                {Goal::Auto, std::nullopt}};
    for (const auto& [goal, expected] : goals) {
        EXPECT_EQ(pipeline::orient_request(orienting(goal), std::nullopt, Chosen{}).goal, expected);
    }

    // --max-tilt gives the cone, a printer the plate to fit.
    TransformArgs tilted = orienting();
    tilted.max_tilt = 12.5F;
    OrientOptions expected = bare_request();
    // The tilt limit and the plate fit each need a switch as well as a figure, so a figure without
    // its switch would fail the comparison.
    expected.cone_on = true;
    expected.cone_deg = 12.5F;
    expected.fit_on = true;
    expected.plate_mm = {100.0F, 60.0F, 120.0F};
    EXPECT_EQ(pipeline::orient_request(tilted, std::nullopt, with_printer(100, 60, 120)), expected);
}

// The lift asked of the search is the profile's own lift plus the raft thickness when the raft is
// enabled: 3.0 + 0.75 = 3.75 in the second case, and 0.0 + 1.25 = 1.25 in the third. These sums
// are exact in binary floating point, so plain equality holds.
TEST(OrientRequest, ASupportProfileGivesItsOverhangSpacingAndLiftAndHoldsTheModel) {
    struct Case {
        const char* what;
        SupportProfile profile;
        float lift;
    };
    const Case cases[] = {
        {"no raft", support_of(40.0F, 2.5F, 3.0F, false, 0.75F), 3.0F},
        {"raft on", support_of(40.0F, 2.5F, 3.0F, true, 0.75F), 3.75F},
        {"no lift, raft on", support_of(60.0F, 6.0F, 0.0F, true, 1.25F), 1.25F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from the bare request proves that a profile changes these five fields and
        // leaves the others at the fixed figures.
        OrientOptions expected = bare_request();
        expected.overhang_deg = c.profile.max_overhang_deg;
        expected.tip_radius_mm = c.profile.contact_spacing_mm;
        expected.lift_mm = c.lift;
        expected.held = true;
        expected.try_seated = true;
        EXPECT_EQ(pipeline::orient_request(orienting(), c.profile, Chosen{}), expected);
    }
}

// A turn about Z leaves the bottom facing down whatever its angle or sign, while a turn about X or
// Y tips it. The pairs of small angles pin down where rounding noise ends and a real tilt begins.
TEST(OrientRequest, OnlyATurnThatKeepsTheBottomDownKeepsTheSeat) {
    // The factor is pi / 180, since turn::about is handed radians here.
    const auto about = [](Vec3 axis, float degrees) { return core_plate::turn::about(axis, degrees * 0.017453292F); };
    EXPECT_TRUE(pipeline::keeps_seated(Quat{}));
    EXPECT_TRUE(pipeline::keeps_seated(about({0, 0, 1}, 90.0F)));
    EXPECT_TRUE(pipeline::keeps_seated(about({0, 0, 1}, -170.0F)));
    // 0.005 degrees tips the bottom by under 1e-4.
    EXPECT_TRUE(pipeline::keeps_seated(about({1, 0, 0}, 0.005F)));
    // 0.01 degrees is about 1.75e-4 radians, while the 0.005 degrees accepted above is about
    // 8.7e-5, so the tolerance has to lie between the two.
    EXPECT_FALSE(pipeline::keeps_seated(about({1, 0, 0}, 0.01F)));
    EXPECT_FALSE(pipeline::keeps_seated(about({1, 0, 0}, 90.0F)));
    // After half a turn the model's axis is vertical again but its bottom faces up, so a check for
    // a vertical axis that ignored its sign would wrongly pass.
    EXPECT_FALSE(pipeline::keeps_seated(about({0, 1, 0}, 180.0F)));
}

// ---- Placing with the real search ----

ImportArgs import_of(TransformArgs t) {
    ImportArgs a;
    a.weld_tolerance = 0.00001F;
    a.transform = t;
    return a;
}

// A function that returns a value cannot use ASSERT, so a mesh without bounds records a failure
// here and the caller goes on with a zero box.
std::pair<Vec3, Vec3> bounds_of(const Mesh& m) {
    const auto b = quorvel_cli::stats::aabb(m);
    EXPECT_TRUE(b);
    return b.value_or(std::pair<Vec3, Vec3>{});
}

TEST(PlaceOriented, TheSummaryIsTheBestCandidateAndTheModelStandsOnThePlate) {
    // A 20 mm cube floating above the plate: seated, with supports, on one of its faces.
    const Mesh cube = files::box({5, 5, 5}, {25, 25, 25});
    const SupportProfile profile;
    const TransformArgs t = orienting();
    // The result nests two questions: whether placing succeeded, and whether a summary came with
    // the mesh. Both must be asserted before the summary is dereferenced.
    auto placed = pipeline::place(cube, import_of(t), profile, Chosen{});
    ASSERT_TRUE(placed) << chain(placed.error());
    ASSERT_TRUE(placed->second);
    const pipeline::OrientSummary& s = *placed->second;

    // The summary is the engine's first candidate for the same request.
    core_plate::cut::OrientPart part;
    part.mesh = std::make_shared<const Mesh>(cube);
    // The search is run a second time with the request built from the same arguments and profile.
    // The exact comparisons below therefore also rely on the search giving the same answer each
    // time.
    const auto best = core_engine::trial::orient_for_print(part, pipeline::orient_request(t, profile, Chosen{}));
    ASSERT_TRUE(best && !best->empty());
    const core_plate::orient::Oriented& first = best->front().oriented;
    EXPECT_EQ(s.rotation, first.rotation);
    // The peak section is optional in the engine's measures, and the summary reports a missing one
    // as 0.
    EXPECT_EQ(s.peak_section_mm2, first.measures.peak_area.value_or(0.0F));
    EXPECT_EQ(s.overhang_mm2, first.measures.overhang);
    EXPECT_EQ(s.seated, first.seated);
    ASSERT_TRUE(s.seated) << "a cube is expected to lie on a face";

    // Turned in place: the XY centre kept, the bottom on z = 0, the size a cube's.
    const auto [lo, hi] = bounds_of(placed->first);
    // The cube spans 5 to 25 in X and Y, so its centre is (5 + 25) / 2 = 15.
    EXPECT_NEAR((lo.x + hi.x) / 2.0F, 15.0F, 1e-3F);
    EXPECT_NEAR((lo.y + hi.y) / 2.0F, 15.0F, 1e-3F);
    // The bottom must be exactly 0 after the drop, whereas the top carries the rounding of the
    // rotation and gets a tolerance.
    EXPECT_EQ(lo.z, 0.0F);
    EXPECT_NEAR(hi.z, 20.0F, 1e-3F);

    // Without a support profile nothing is seated.
    auto unsupported = pipeline::place(cube, import_of(t), std::nullopt, Chosen{});
    ASSERT_TRUE(unsupported) << chain(unsupported.error());
    ASSERT_TRUE(unsupported->second);
    EXPECT_FALSE(unsupported->second->seated);

    // Not oriented: no summary, and the model stays where its file put it.
    auto plain = pipeline::place(cube, import_of(TransformArgs{}), profile, Chosen{});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->second);
    // Exact equality of the positions means no drop either: the cube still floats with its bottom
    // at z = 5.
    EXPECT_EQ(plain->first.positions, cube.positions);
}

// The rotation asked for by the user comes on top of the orientation that was found. Turned about
// Z the cube still lies on its face; turned 30 degrees about X it stands on an edge, so the
// summary must stop calling it seated.
TEST(PlaceOriented, ALaterRotateKeepsTheSeatOnlyAboutZAndTheModelDrops) {
    const Mesh cube = files::box({5, 5, 5}, {25, 25, 25});
    const SupportProfile profile;
    struct Case {
        const char* what;
        Vec3 rotate;
        bool seated;
    };
    const Case cases[] = {
        {"about Z", {0, 0, 30}, true},
        {"about X", {30, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransformArgs t = orienting();
        t.rotate = c.rotate;
        auto placed = pipeline::place(cube, import_of(t), profile, Chosen{});
        ASSERT_TRUE(placed) << chain(placed.error());
        ASSERT_TRUE(placed->second);
        EXPECT_EQ(placed->second->seated, c.seated);
        // Without --center the turned model is dropped back onto the plate.
        EXPECT_EQ(bounds_of(placed->first).first.z, 0.0F);
    }

    // With --center it stands in the middle of the printer's plate.
    TransformArgs t = orienting();
    t.rotate = Vec3{30, 0, 0};
    t.center = true;
    // The plate measures 100 x 60 mm, so its middle is (50, 30), well away from the cube's own
    // centre at (15, 15); a model merely turned in place would fail.
    auto centred = pipeline::place(cube, import_of(t), profile, with_printer(100, 60, 120));
    ASSERT_TRUE(centred) << chain(centred.error());
    const auto [lo, hi] = bounds_of(centred->first);
    EXPECT_EQ(lo.z, 0.0F);
    EXPECT_NEAR((lo.x + hi.x) / 2.0F, 50.0F, 1e-3F);
    EXPECT_NEAR((lo.y + hi.y) / 2.0F, 30.0F, 1e-3F);
}

TEST(PlaceOriented, AMeshWithoutAreaHasNoOrientation) {
    Mesh line;
    line.positions = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    // All four points lie on one line, so both triangles have zero area. The empty mesh in the
    // loop has no triangles at all and must give the same message.
    line.triangles = {{0, 1, 2}, {1, 2, 3}};
    for (const Mesh& m : {line, Mesh{}}) {
        auto placed = pipeline::place(m, import_of(orienting()), std::nullopt, Chosen{});
        ASSERT_FALSE(placed);
        EXPECT_EQ(chain(placed.error()),
                  "cannot find an orientation for this model: cannot find an orientation for the model: the mesh has "
                  "no face with any area, so it has no orientation");
    }
}

// ---- Through the built program ----

// Binary STL, every facet with its own corners and a zero normal.
void write_binary_stl(const fs::path& path, const Mesh& m) {
    // Binary STL starts with an 80-byte header, here all zeros, followed by a 32-bit facet count.
    std::string out(80, '\0');
    // Bytes are appended as they lie in memory. STL is little-endian, so the file comes out right
    // on a little-endian host.
    const auto put = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
    const auto count = static_cast<std::uint32_t>(m.triangles.size());
    put(&count, 4);
    for (const auto& t : m.triangles) {
        const float normal[3] = {0, 0, 0};
        put(normal, sizeof normal);
        for (std::uint32_t v : t) {
            const float corner[3] = {m.positions[v].x, m.positions[v].y, m.positions[v].z};
            put(corner, sizeof corner);
        }
        // Each facet ends in two attribute bytes, making 12 + 36 + 2 = 50 bytes. The parts are
        // appended one by one because a struct of them would be padded to 52.
        const std::uint16_t attributes = 0;
        put(&attributes, 2);
    }
    files::write_text(path, out);
}

// The numbers of the first line of `text` that begins with `prefix`, read in order
// from the characters after it (anything else separates them).
std::vector<double> numbers_after(const std::string& text, std::string_view prefix) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(prefix)) continue;
        std::vector<double> out;
        const char* p = line.c_str() + prefix.size();
        while (*p != '\0') {
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            // strtod skips leading blanks and also accepts words such as "inf" or "nan", so a
            // value counts only if it starts right here with a digit or a minus sign. From "10 x
            // -2" this reads 10 and -2.
            if (end != p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-')) {
                out.push_back(v);
                p = end;
            } else {
                ++p;
            }
        }
        return out;
    }
    // No line has the prefix; callers notice by the size of the result.
    return {};
}

// A plate of 100 x 80 mm at 0.1 mm pixels, 60 mm tall, and 0.5 mm layers; a slab of
// 40 x 2 x 40 mm standing on its narrow edge, its middle at (30, 21).
class OrientRoad : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(dir_ / "profiles");
        printer_profiles::printer::PrinterProfile p;
        p.name = "Wide";
        p.display = {.width_px = 1000, .height_px = 800, .width_mm = 100.0F, .height_mm = 80.0F, .grey_floor = 0};
        p.build_volume = {.x = 100.0F, .y = 80.0F, .z = 60.0F};
        files::write_text(printer_, *p.to_toml_string(printer_));
        printer_profiles::material::MaterialProfile m;
        m.name = "Test grey";
        m.layer_height_mm = 0.5F;
        m.exposure_s = 2.5F;
        files::write_text(resin_, *m.to_toml_string(resin_));
        // The slab rests on z = 0 and spans 10 to 50 in X, 20 to 22 in Y and 0 to 40 in Z.
        write_binary_stl(work_ / "slab.stl", files::box({10, 20, 0}, {50, 22, 40}));
    }

    // The model name and the output are relative to the work folder, which is the child's working
    // directory. Extra flags go last, so each test adds just what it is about.
    Outcome slice(const std::vector<std::string>& more, const std::string& model = "slab.stl") const {
        Spawn s;
        s.args = {PROGRAM, "slice", model, "--profile", printer_.string(), "--material", resin_.string(),
                  "-o", "slab.goo"};
        s.args.insert(s.args.end(), more.begin(), more.end());
        // The profile folder belongs to the fixture and is left empty, the profiles being given by
        // path. NO_COLOR keeps escape codes out of the text that the tests match literally.
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = work_.string();
        return quorvel_cli::harness::run(s);
    }

    // Members are initialised in the order they are declared, so the temporary folder has to come
    // before the paths built from it.
    core_base::testing::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    fs::path work_ = dir_ / "work";
    fs::path printer_ = dir_ / "wide.toml";
    fs::path resin_ = dir_ / "resin.toml";
};

TEST_F(OrientRoad, ShortestPrintLaysTheSlabFlatWhereItStood) {
    const Outcome o = slice({"--orient", "--orient-goal", "shortest-print"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The orientation line, then an empty line, before the import report.
    const std::size_t line = o.out.find("Oriented: turned ");
    ASSERT_NE(line, std::string::npos) << o.out;
    const std::size_t end = o.out.find('\n', line);
    // The newline ending the orientation line must be followed at once by another, which is the
    // empty line.
    EXPECT_EQ(o.out.substr(end, 2), "\n\n");
    EXPECT_NE(o.out.find(" mm2 largest section, ", line), std::string::npos) << o.out;
    EXPECT_LT(line, o.out.find("  bounds "));

    const std::vector<double> b = numbers_after(o.out, "  bounds        ");
    // The line holds the minimum corner's x, y, z and then the maximum corner's, so entries 0 and
    // 3 are the two ends in X and entry 5 is the top.
    ASSERT_EQ(b.size(), 6U) << o.out;
    EXPECT_NEAR((b[0] + b[3]) / 2.0, 30.0, 1e-3);
    EXPECT_NEAR((b[1] + b[4]) / 2.0, 21.0, 1e-3);
    EXPECT_EQ(b[2], 0.0);
    // Lying flat, the slab is as tall as its 2 mm thickness.
    EXPECT_NEAR(b[5], 2.0, 1e-3);

    const Outcome j = slice({"--orient", "--orient-goal", "shortest-print", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const Value doc = files::parse_json(j.out);
    const Value* slicing = doc.find("slicing");
    ASSERT_NE(slicing, nullptr) << j.out;
    // 2 mm of height in 0.5 mm layers makes 4 layers, against 80 for the slab standing upright.
    EXPECT_EQ(files::number(slicing->find("layers")), 4.0);
    const Value* oriented = doc.find("oriented");
    ASSERT_NE(oriented, nullptr) << j.out;
    EXPECT_NEAR(files::number(oriented->find("degrees")), 90.0, 1e-3);
    // The vectors are compared element by element, so a missing, additional or reordered key fails
    // the test.
    EXPECT_EQ(files::keys(*oriented),
              (std::vector<std::string>{"degrees", "rotate_deg", "peak_section_mm2", "overhang_mm2"}));
    // In JSON mode nothing but the document is printed.
    EXPECT_EQ(j.out.find("Oriented: "), std::string::npos);
}

// The goal is the one that lays the slab flat above, so here the tilt limit alone keeps it
// standing.
TEST_F(OrientRoad, AMaximumTiltKeepsTheSlabNearlyUpright) {
    const Outcome j = slice({"--orient", "--orient-goal", "shortest-print", "--max-tilt", "10", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const Value doc = files::parse_json(j.out);
    const Value* oriented = doc.find("oriented");
    ASSERT_NE(oriented, nullptr) << j.out;
    EXPECT_LE(files::number(oriented->find("degrees")), 10.0 + 1e-3);
    // 40 mm turned by at most 10 degrees stands at least 40 cos 10 = 39.39 mm tall.
    const Value* model = doc.find("model");
    ASSERT_NE(model, nullptr);
    const Value* size = model->find("size_mm");
    // The null check comes first and the length is asserted before index 2, the height, is read.
    ASSERT_TRUE(size != nullptr && size->array.size() == 3U) << j.out;
    EXPECT_GE(files::number(&size->array[2]), 39.39);
    const Value* slicing = doc.find("slicing");
    ASSERT_NE(slicing, nullptr);
    // 39.39 mm in 0.5 mm layers is 78.8, so covering the full height takes at least 79.
    EXPECT_GE(files::number(slicing->find("layers")), 79.0);
}

TEST_F(OrientRoad, AMeshWithoutAreaCannotBeOriented) {
    Mesh line;
    // The two triangles lie on different lines, and each has three points in a row, so neither has
    // any area.
    line.positions = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}};
    line.triangles = {{0, 1, 2}, {3, 4, 5}};
    write_binary_stl(work_ / "line.stl", line);
    const Outcome o = slice({"--orient"}, "line.stl");
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_EQ(o.err,
              "error: cannot find an orientation for this model: cannot find an orientation for the model: the mesh "
              "has no face with any area, so it has no orientation\n");
    // The fixture passes the same output name for every model, so slab.goo is the file to look for
    // even though line.stl was the input.
    EXPECT_FALSE(fs::exists(work_ / "slab.goo"));
}

}  // namespace
