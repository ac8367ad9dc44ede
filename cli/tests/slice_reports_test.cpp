// The slice, raster and model reports: their text lines and JSON members, the clean
// rule, and the names of a PNG stack's layer files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "core_analysis/pull.hpp"
#include "core_base/error.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/raster_report.hpp"
#include "quorvel_cli/slice_report.hpp"
#include "quorvel_cli/mask_stack.hpp"
#include "quorvel_cli/slicing.hpp"

namespace {

using namespace quorvel_cli;
using core_analysis::stack::Kind;
using core_analysis::stack::Measured;
using core_analysis::stack::Risk;
using core_slicer::layer::Layer;
using core_slicer::sliced::Sliced;

// Builds a layer with `contours` default-made contours on its main plane. `extra` is the number of
// contours on one further plane, not a number of planes: `layer_at(0.025F, 1, 2)` has two planes
// and three contours.
Layer layer_at(float z, std::size_t contours, std::size_t extra = 0) {
    Layer l;
    l.z = z;
    l.contours.resize(contours);
    if (extra != 0) l.extra_planes.push_back(std::vector<core_slicer::contour::Contour>(extra));
    return l;
}

// Fills in only the plan: the middle height of each layer and the layer height. With 0.05 mm the
// middles are 0.025, 0.075, 0.125. The counts of layers and contours stay at their defaults until
// `absorb` is called, so a test about the totals has to absorb some layers itself.
slice_report::SliceReport uniform_report(std::size_t layers, float height) {
    slice_report::SliceReport r;
    for (std::size_t i = 0; i < layers; ++i) r.heights.push_back(height * (static_cast<float>(i) + 0.5F));
    r.layer_height_mm = height;
    return r;
}

TEST(SliceReport, AbsorbCountsEveryPlaneAndTheWindowsDefects) {
    slice_report::SliceReport r = uniform_report(3, 0.05F);
    Sliced first;
    // The extra plane counts towards its own layer, so the first layer holds 1 + 2 = 3 contours,
    // which is the most in any layer. The second holds none and is the one empty layer. With the
    // single contour of the second window the total is 4.
    first.layers = {layer_at(0.025F, 1, 2), layer_at(0.075F, 0)};
    first.gaps_closed = 2;
    Sliced second;
    second.layers = {layer_at(0.125F, 1)};
    second.branching_segments = 1;
    // Two windows go in from the bottom up. The totals add up across both calls, while the first
    // height stays at what the first window gave and the last height moves on to the second
    // window's.
    r.absorb(first);
    r.absorb(second);
    EXPECT_EQ(r.layers, 3U);
    EXPECT_EQ(r.contours, 4U);
    EXPECT_EQ(r.most_contours, 3U);
    EXPECT_EQ(r.empty_layers, 1U);
    // `EXPECT_EQ` on floats is exact. That holds here because the heights are expected to be
    // carried over from the layers, not worked out again.
    EXPECT_EQ(r.first_height, 0.025F);
    EXPECT_EQ(r.last_height, 0.125F);
    EXPECT_EQ(r.text(),
              "  layer height  0.050 mm\n"
              "  layers        3\n"
              "  contours      4 (up to 3 per layer)\n"
              "  sliced from   0.025 to 0.125 mm\n"
              "  empty layers  1\n"
              "  slice defect  2 contours closed over a gap\n"
              "  slice defect  1 segments on a branching edge\n");
}

TEST(SliceReport, NothingAbsorbedHasNoSlicedFromLine) {
    // The layer height comes from the plan and is still printed. The lines that need a sliced
    // layer or a defect are left out altogether, not printed with zeros.
    const slice_report::SliceReport r = uniform_report(0, 0.1F);
    EXPECT_EQ(r.text(),
              "  layer height  0.100 mm\n"
              "  layers        0\n"
              "  contours      0 (up to 0 per layer)\n");
}

TEST(SliceReport, UniformWithinATenthOfAMicronAdaptiveOtherwise) {
    // Steps of 0.05 mm that wobble through float rounding are still uniform.
    slice_report::SliceReport wobbly = uniform_report(400, 0.05F);
    // Near 20 mm neighbouring floats lie about 0.000002 mm apart, so the steps between these
    // middles can't all be exactly 0.05. The tolerance of 0.0001 mm absorbs that, where an exact
    // comparison would call the plan adaptive.
    EXPECT_TRUE(wobbly.uniform());
    EXPECT_TRUE(wobbly.text().starts_with("  layer height  0.050 mm\n"));

    slice_report::SliceReport adaptive;
    // These are the middles of layers 0.05, 0.05, 0.025 and 0.025 mm thick, so the steps between
    // them are 0.05, 0.0375 and 0.025. The layer height of the report is then the thickest one,
    // hence "at most" in its text.
    adaptive.heights = {0.025F, 0.075F, 0.1125F, 0.1375F};
    adaptive.layer_height_mm = 0.05F;
    EXPECT_FALSE(adaptive.uniform());
    EXPECT_TRUE(adaptive.text().starts_with("  layer height  0.050 mm at most, adaptive\n"));

    // A single layer has no step to compare and counts as uniform.
    slice_report::SliceReport one = uniform_report(1, 0.05F);
    EXPECT_TRUE(one.uniform());

    // A uniform plan over a model 20.03 mm tall: 400 whole layers and one cut short at
    // the top, whose middle (20.015) sits lower than a whole layer's would: uniform.
    slice_report::SliceReport short_top = uniform_report(400, 0.05F);
    // The last whole layer has its middle at 19.975, so this step is 0.04 instead of 0.05. Only
    // the topmost step may fall short like this.
    short_top.heights.push_back(20.015F);
    EXPECT_TRUE(short_top.uniform());
    EXPECT_TRUE(short_top.text().starts_with("  layer height  0.050 mm\n"));
    // A step that differs below the top still makes it adaptive.
    slice_report::SliceReport inner = uniform_report(400, 0.05F);
    // Moving one middle up by 0.01 changes the steps on both sides of it, to about 0.06 below and
    // 0.04 above. Neither is the top step, so the allowance for a cut top layer does not apply.
    inner.heights[200] += 0.01F;
    EXPECT_FALSE(inner.uniform());
}

TEST(SliceReport, SamplingAndTrappedResinLines) {
    slice_report::SliceReport r = uniform_report(2, 0.05F);
    r.samples_per_layer = 3;
    // 12.25 is exact in binary and lies halfway between two tenths, so `%.1f`-style rounding to
    // even gives 12.2, not 12.3. The 2.04 shows that positions are cut to one decimal too.
    r.trapped = {{.volume_mm3 = 12.25F, .x_mm = 1.0F, .y_mm = 2.04F, .z_mm = 3.0F}};
    const std::string text = r.text();
    EXPECT_NE(text.find("  sampling      3 planes a layer, united\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  trapped resin 12.2 mm^3 at 1.0, 2.0, 3.0 mm\n"), std::string::npos) << text;
    // One plane a layer is plain slicing, and the sampling line disappears instead of saying 1.
    r.samples_per_layer = 1;
    EXPECT_EQ(r.text().find("sampling"), std::string::npos);
}

TEST(RasterReport, ShadingNamesGreysFloorAndBlurInOrder) {
    // One set of raster settings and the exact phrase expected for it.
    struct Case {
        bool hard;
        std::uint8_t levels, floor, blur;
        std::string text;
    };
    // Hard edges win over the grey levels: the first case sets 4 levels and still reads as binary.
    // Otherwise 0 levels stands for all 255 greys, and a blur of 0 is not mentioned.
    const Case cases[] = {
        {true, 4, 0, 0, "binary, no intermediate grey"},
        {false, 0, 0, 0, "coverage, exact pixel area, all 255 greys"},
        {false, 8, 40, 2, "coverage, exact pixel area, 8 greys down to 40, blurred 2 px"},
        {false, 0, 0, 3, "coverage, exact pixel area, all 255 greys, blurred 3 px"},
    };
    for (const Case& c : cases) {
        core_raster::rasterizer::RasterSettings s;
        s.hard_edges = c.hard;
        s.grey_levels = c.levels;
        s.grey_floor = c.floor;
        s.blur_px = c.blur;
        EXPECT_EQ(raster_report::shading(s), c.text);
    }
}

// Makes a risk with only its kind, layer and position set; each test adds the measures that its
// kind is described by. `layer` counts from 0, while the report texts count from 1.
Risk risk(Kind kind, std::uint64_t layer) {
    Risk r;
    r.kind = kind;
    r.layer = layer;
    r.x_mm = 1.25F;
    r.y_mm = 2.0F;
    return r;
}

// `describe` gives only the measures that belong to the kind. Layer and position are left out,
// since `write_risks` puts them around the description.
TEST(RasterReport, RiskDescriptionsByKind) {
    Risk island = risk(Kind::Island, 0);
    island.area_mm2 = 1.234F;
    Risk hanging = risk(Kind::Hanging, 0);
    hanging.area_mm2 = 0.5F;
    Risk neck = risk(Kind::Neck, 0);
    neck.stress_mpa = 6.5F;
    neck.area_mm2 = 0.25F;
    neck.lever_mm = 12.34F;
    Risk peel = risk(Kind::Peel, 0);
    peel.pull = 31.5F;
    Risk cup = risk(Kind::SuctionCup, 0);
    cup.area_mm2 = 49.94F;
    // The volume is held in mm^3 and printed in ml, so 750 becomes 0.75.
    cup.volume_mm3 = 750.0F;
    Risk thin = risk(Kind::Thin, 0);
    // 0.125 is an exact tie at two decimals and rounds to the even digit, giving 0.12.
    thin.diameter_mm = 0.125F;
    EXPECT_EQ(raster_report::describe(island), "island of 1.23 mm^2");
    EXPECT_EQ(raster_report::describe(hanging), "0.50 mm^2 left hanging over an island taken out");
    EXPECT_EQ(raster_report::describe(neck), "6.5 MPa on a neck of 0.25 mm^2, 12.3 mm off it");
    EXPECT_EQ(raster_report::describe(peel), "peel of 31.5 N on the film");
    EXPECT_EQ(raster_report::describe(cup), "suction cup of 49.9 mm^2 holding 0.75 ml");
    EXPECT_EQ(raster_report::describe(thin), "section 0.12 mm across");
}

TEST(RasterReport, TenRiskLinesThenTheRestAndTheLayerLikelyToFail) {
    Measured m;
    // The islands sit on layer indices 4 to 28, printed as 5 to 29. Ten lines cover layers 5 to
    // 14, and the other 15 are summed up in one line.
    for (std::uint64_t i = 0; i < 25; ++i) {
        Risk r = risk(Kind::Island, i + 4);
        r.area_mm2 = 2.0F;
        m.islands.push_back(r);
    }
    m.islands_removed = 3;
    // The number of entries here gives the "over 2 layers" in the text; the 3 islands taken out
    // are counted separately in `islands_removed`.
    m.erased = {{.layer = 4, .stretches = {}}, {.layer = 5, .stretches = {}}};
    m.hardest_pull = core_analysis::stack::AtLayer{.layer = 9, .value = 1.5F};
    std::string text;
    raster_report::write_risks(text, m);
    // The diameter is taken from the library function instead of a literal, so this test pins the
    // wording and the rounding but not the formula behind it. 1.5 is exact both as float and as
    // double, so both sides start from the same pull.
    const double disc = core_analysis::pull::equivalent_disc_mm(1.5);
    char disc_text[32];
    std::snprintf(disc_text, sizeof disc_text, "%.1f", disc);
    std::string expected = std::string("  hardest pull  layer 10, like a disc ") + disc_text + " mm across\n";
    for (int layer = 5; layer < 15; ++layer) {
        // The position 1.25 is another exact tie and prints as 1.2.
        expected += "  risk          layer " + std::to_string(layer) + ", island of 2.00 mm^2 at 1.2, 2.0 mm\n";
    }
    expected += "  risk          and 15 more\n";
    expected += "  islands       3 taken out of the file, over 2 layers\n";
    expected += "  likely fails  at layer 5\n";
    EXPECT_EQ(text, expected);
}

TEST(RasterReport, LinesInOrderWithTheClipLast) {
    raster_report::RasterReport r;
    r.raster = {.pitch_x_mm = 0.05F, .pitch_y_mm = 0.05F, .width_px = 600, .height_px = 480};
    r.output = "cube.goo";
    r.masks = 40;
    // Rounds to 32.000 at the three decimals of the cured volume line.
    r.measured.volume_mm3 = 32.0004;
    EXPECT_EQ(r.text(),
              "  panel         600 x 480 px at 0.0500 x 0.0500 mm\n"
              "  shading       coverage, exact pixel area, all 255 greys\n"
              "  masks         40 written to cube.goo\n"
              "  cured volume  32.000 mm^3\n");
    // A clipped count above zero adds the defect line after all the others. 12.46 px prints as
    // 12.5.
    r.clipped = 3;
    r.largest_clip_px = 12.46F;
    EXPECT_TRUE(r.text().ends_with("  raster defect 3 layers clipped, up to 12.5 px past the panel\n"));
}

// A part whose import went through some repairs: vertices merged and faces dropped. Diagnostics,
// orientation and fit are left unset, so a test that needs one has to assign it. The bounds give a
// size of 4 x 4 x 2 mm, which matches the volume of 32 mm^3.
stage::Part imported(const std::string& input) {
    stage::Part p;
    p.input = input;
    report::ImportReport r;
    r.input = input;
    r.welded.merged_vertices = 28;
    // Two face indices, not a count of faces. Together with the one doubled face they make the 3
    // faces removed that the part report is expected to show.
    r.welded.dropped_faces = {3, 7};
    r.doubled = 1;
    r.stats.vertices = 8;
    r.stats.faces = 12;
    r.stats.min = {1, 2, 0};
    r.stats.max = {5, 6, 2};
    r.stats.volume_mm3 = 32.0F;
    p.import = r;
    return p;
}

// Each case starts from a clean outcome and changes one thing, so a wrong verdict points at a
// single rule. Merged vertices and dropped faces are present in every case and must not make the
// outcome unclean by themselves.
TEST(Outcome, CleanRule) {
    const slice_report::SliceReport slice = uniform_report(2, 0.05F);
    // One shell and no defects; the cases copy it and raise a single counter.
    core_geometry::validate::MeshDiagnostics closed{};
    closed.shells = 1;

    // `change` edits the part, slice report or raster report of its case in place; `clean` is the
    // verdict expected afterwards.
    struct Case {
        const char* what;
        std::function<void(stage::Part&, slice_report::SliceReport&, raster_report::RasterReport&)> change;
        bool clean;
    };
    // Every ordered comparison with NaN is false, so a test such as `outside > 0` would let it
    // through as fitting. The rule has to treat NaN as not fitting.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"no diagnostics, no fit", [](auto&, auto&, auto&) {}, true},
        {"unreferenced vertices alone", [&](auto& p, auto&, auto&) {
             auto d = closed;
             d.unreferenced_vertices = 4;
             p.import->diagnostics = d;
         }, true},
        {"boundary edges", [&](auto& p, auto&, auto&) {
             auto d = closed;
             d.boundary_edges = 3;
             p.import->diagnostics = d;
         }, false},
        {"a duplicate face", [&](auto& p, auto&, auto&) {
             auto d = closed;
             d.duplicate_faces = 1;
             p.import->diagnostics = d;
         }, false},
        {"fits", [](auto& p, auto&, auto&) { p.import->fit = report::Fit{.printer = "Tiny"}; }, true},
        {"overflows by 0.001 mm", [](auto& p, auto&, auto&) {
             p.import->fit = report::Fit{.printer = "Tiny", .overflow = {0.0F, 0.001F, 0.0F}};
         }, false},
        {"off the plate by NaN", [&](auto& p, auto&, auto&) {
             p.import->fit = report::Fit{.printer = "Tiny", .outside = {nan, 0.0F, 0.0F}};
         }, false},
        {"a hollow that saved nothing", [](auto& p, auto&, auto&) { p.hollow = hollowing::HollowReport{}; }, false},
        {"a hollow with a cavity", [](auto& p, auto&, auto&) {
             p.hollow = hollowing::HollowReport{};
             // A saving above zero is what makes a hollow count as done; the default report of the
             // case before is unclean.
             p.hollow->resin_saved_mm3 = 4.0F;
         }, true},
        {"an open contour", [](auto&, auto& s, auto&) { s.gaps_closed = 1; }, false},
        {"a contour with no area", [](auto&, auto& s, auto&) { s.empty_contours = 1; }, false},
        {"a trapped pocket", [](auto&, auto& s, auto&) { s.trapped.push_back({.volume_mm3 = 6.0F}); }, false},
        {"a clipped layer", [](auto&, auto&, auto& r) { r.clipped = 1; }, false},
    };
    for (const Case& c : cases) {
        // Fresh objects for each case, so that no change leaks into the next one.
        stage::Part part = imported("a.stl");
        slice_report::SliceReport s = slice;
        raster_report::RasterReport r;
        c.change(part, s, r);
        // The change has to run before this line, because the part is copied into the outcome.
        pipeline::Outcome outcome{.raster = r, .parts = {part}, .output = "a.goo", .slice = s};
        EXPECT_EQ(outcome.is_clean(), c.clean) << c.what;
    }
    // A project object's part has nothing to fail.
    pipeline::Outcome bare{.parts = {stage::Part{.input = "object"}}, .output = "a.goo", .slice = slice};
    // Neither `import` nor `raster` is set here, so the rule must cope with both being absent.
    EXPECT_TRUE(bare.is_clean());
}

TEST(ModelReport, PartMembersFromTheImportReport) {
    stage::Part part = imported("a.stl");
    batch::report::PartReport p = batch::report::PartReport::of(part);
    // Both members are optional and are dereferenced below, so the test stops here if either is
    // missing.
    ASSERT_TRUE(p.model && p.repair);
    // The size is the upper bounds less the lower ones: 5 - 1, 6 - 2 and 2 - 0.
    EXPECT_EQ(p.model->size_mm, (batch::report::Triple{4, 4, 2}));
    EXPECT_EQ(p.repair->vertices_merged, 28U);
    EXPECT_EQ(p.repair->faces_removed, 3U);
    // Without diagnostics a model is not known to be closed; without an orientation
    // repair nothing was flipped.
    EXPECT_FALSE(p.repair->closed);
    // This zero only means that nothing was counted. It has to be read together with `closed`,
    // which stays false while there are no diagnostics.
    EXPECT_EQ(p.repair->boundary_edges, 0U);
    EXPECT_EQ(p.repair->faces_flipped, 0U);
    EXPECT_FALSE(p.fit);

    part.import->diagnostics = core_geometry::validate::MeshDiagnostics{.boundary_edges = 2, .unbalanced_edges = 2, .shells = 1};
    part.import->orientation = core_geometry::orient::Orientation{.flipped_faces = 5};
    part.import->fit = report::Fit{.printer = "Tiny", .outside = {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
    // More supports stand than there are contacts. `no_room_for` must come out as 0 here; a plain
    // unsigned 5 - 7 would wrap round to a huge number.
    part.supports = supports::SupportReport{.contacts = std::vector<core_geometry::math::Vec3>(5), .standing = 7};
    // The earlier report holds the values from before these changes, so it is built again.
    p = batch::report::PartReport::of(part);
    EXPECT_FALSE(p.repair->closed);
    EXPECT_EQ(p.repair->boundary_edges, 2U);
    EXPECT_EQ(p.repair->faces_flipped, 5U);
    ASSERT_TRUE(p.fit);
    EXPECT_FALSE(p.fit->fits);
    ASSERT_TRUE(p.supports);
    EXPECT_EQ(p.supports->no_room_for, 0U);

    // A NaN stays a member, written as null.
    const std::string doc = *json::document(to_value(p));
    // JSON has no NaN, hence the null. The search text also contains the line break and the
    // indentation of the document, so a change in layout breaks this check as well.
    EXPECT_NE(doc.find("\"outside_mm\": [\n      null,"), std::string::npos) << doc;
}

TEST(ModelReport, TurnsAreSplitIntoWholeRotateDegrees) {
    // The sine and cosine of 45 degrees. A quaternion holds half the turn, so `{h, 0, 0, h}` is 90
    // degrees about X.
    const float h = std::sqrt(0.5F);
    // A rotation, with components in the order x, y, z, w, and the degrees about X, Y and Z it
    // should split into.
    struct Case {
        core_geometry::math::Quat q;
        batch::report::Triple deg;
    };
    const Case cases[] = {
        {{0, 0, 0, 1}, {0, 0, 0}},
        {{h, 0, 0, h}, {90, 0, 0}},
        {{0, 0, -h, h}, {0, 0, -90}},
        // 90 about X, then 90 about the fixed Y: qy * qx.
        {{0.5F, 0.5F, -0.5F, 0.5F}, {90, 90, 0}},
        // A tiny turn rounds to nothing, and never to -0.
        {{-0.0035F, 0, 0, 0.99999F}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const batch::report::Triple got = batch::report::rotate_degrees(c.q);
        EXPECT_EQ(got, c.deg) << c.q.x << " " << c.q.y << " " << c.q.z << " " << c.q.w;
        // -0 equals 0 in the comparison above, so the sign has to be tested separately. The last
        // case turns by about -0.4 degrees, which rounds to zero from the negative side.
        for (float v : got) EXPECT_FALSE(v == 0.0F && std::signbit(v));
    }
    stage::Part part{.input = "a.stl"};
    part.orientation = pipeline::OrientSummary{.rotation = {0, 0, 0, 1}};
    // An orientation that turned nothing is still reported, with an angle of exactly 0.
    EXPECT_EQ(batch::report::PartReport::of(part).oriented->degrees, 0.0F);
}

// Counts are written even when they are zero, while a measure that was never taken, such as the
// hardest pull, gets no key at all.
TEST(ModelReport, CuredLeavesOutWhatIsNotKnown) {
    Measured m;
    m.volume_mm3 = 8000.0;
    // Layer index 3 is the only risk, and it comes out as `likely_fails_layer` 4, counted from 1.
    m.thin.push_back(risk(Kind::Thin, 3));
    const batch::report::Cured c = batch::report::Cured::of(m);
    const core_base::record::Value v = to_value(c);
    std::vector<std::string> keys;
    for (const auto& e : v.table) keys.push_back(e.key);
    // Comparing the whole list pins the order of the keys as well as which ones are present.
    EXPECT_EQ(keys, (std::vector<std::string>{"resin_mm3", "islands", "levers", "peels", "suction_cups", "thin",
                                              "islands_removed", "islands_removed_layers", "likely_fails_layer"}));
    EXPECT_EQ(c.thin, 1U);
    EXPECT_EQ(c.likely_fails_layer, 4U);
}

TEST(ModelReport, FailedCarriesTheWholeChainAndNothingElse) {
    // The context wraps the message beneath it, and the report joins the two with a colon.
    const core_base::error::Context error("cannot load a.stl", exit::Message("no such file"));
    const batch::report::ModelReport m =
        batch::report::ModelReport::failed("a.stl", error, std::chrono::milliseconds(1500));
    const std::string doc = *json::document(to_value(m));
    // The whole document is compared, so any member added to a failed report shows up here. The
    // 1500 ms are written as 1.5 seconds.
    EXPECT_EQ(doc,
              "{\n"
              "  \"schema\": 1,\n"
              "  \"input\": \"a.stl\",\n"
              "  \"status\": \"failed\",\n"
              "  \"error\": \"cannot load a.stl: no such file\",\n"
              "  \"seconds\": 1.5\n"
              "}");
}

TEST(Summary, LineWithAndWithoutTheTail) {
    // Resin is summed in mm^3 and printed in ml with one decimal: 12340 becomes 12.3.
    batch::report::Summary all{.models = 3, .ok = 3, .resin_mm3 = 12340.0F};
    EXPECT_EQ(all.line("out/batch.json"), "3 ok, 0 unclean, 0 failed; 12.3 ml of resin. Report: out/batch.json");
    // With one of the three models not ok, the line adds how many models the resin figure covers.
    batch::report::Summary some{.models = 3, .ok = 2, .unclean = 1, .resin_mm3 = 8000.0F};
    EXPECT_EQ(some.line("b.json"), "2 ok, 1 unclean, 0 failed; 8.0 ml of resin over the 2 that would print. Report: b.json");
}

TEST(PngStack, OnlyLayerNamesCountAsAStack) {
    // Four digits is the least, not the exact number, so stacks beyond 9999 layers still match.
    for (const char* name : {"layer_0000.png", "layer_9999.png", "layer_10000.png"}) {
        EXPECT_TRUE(quorvel_cli::mask_stack::is_layer_name(name)) << name;
    }
    // Each name breaks the pattern in one way: too few digits, a letter among them, a different
    // case, something after or before the name, no digits, or a sign.
    for (const char* name : {"layer_000.png", "layer_00a0.png", "layer_0000.PNG", "layer_0000.png~", "notes.txt",
                             ".layer_0000.png", "layer_.png", "layer_-001.png"}) {
        EXPECT_FALSE(quorvel_cli::mask_stack::is_layer_name(name)) << name;
    }
}

TEST(PngStack, LayerFilesAreNumberedFromZeroWithAtLeastFourDigits) {
    EXPECT_EQ(pipeline::layer_file_name(0), "layer_0000.png");
    EXPECT_EQ(pipeline::layer_file_name(11), "layer_0011.png");
    EXPECT_EQ(pipeline::layer_file_name(9999), "layer_9999.png");
    // The number grows wider instead of being cut, and `is_layer_name` accepts the result. Sorted
    // as text, this name comes before `layer_9999.png`, so the order of the layers has to come
    // from the number.
    EXPECT_EQ(pipeline::layer_file_name(10000), "layer_10000.png");
}

}  // namespace
