// The import road of one model file: loading by extension, welding, placing,
// repairing and checking, and the import report with its text.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core_base/error.hpp"
#include "core_base/testing.hpp"
#include "model_files.hpp"
#include "quorvel_cli/pipeline.hpp"
#include "quorvel_cli/report.hpp"
#include "quorvel_cli/stage.hpp"
#include "quorvel_cli/stats.hpp"

namespace {

using core_base::testing::TempDir;
using quorvel_cli::args::ImportArgs;
using quorvel_cli::profiles::Chosen;
using quorvel_cli::testing::Mesh;
using quorvel_cli::testing::Vec3;
namespace pipeline = quorvel_cli::pipeline;
namespace report = quorvel_cli::report;
namespace testing_files = quorvel_cli::testing;

// The tolerance decides which corners count as one point. The test cubes have edges of at least 1
// mm, far above 0.00001, so only corners meant to coincide are merged; the repair test puts an
// extra corner 0.000001 from another so that it falls inside.
ImportArgs plain() {
    ImportArgs a;
    a.weld_tolerance = 0.00001F;
    return a;
}

// A printer with the given build volume.
Chosen with_printer(float x, float y, float z) {
    // Only the printer is filled in. A default Chosen has no printer, and then the report carries
    // no fit at all, so tests that read the fit line must come through here.
    Chosen c;
    printer_profiles::printer::PrinterProfile p;
    p.name = "Bench";
    p.build_volume = {.x = x, .y = y, .z = z};
    c.printer = p;
    return c;
}

// Takes the error of a failed result and dereferences it, so call it only where the result holds
// an error. After ASSERT_TRUE(got) it is evaluated only on failure, because gtest streams the
// message only then.
std::string chain(const core_base::error::SharedError& e) { return core_base::error::chain(*e); }

TEST(Import, CubeFromStlWeldsAndReportsEveryLine) {
    TempDir dir;
    const auto path = dir / "cube.stl";
    testing_files::write_stl(path, testing_files::cube(20.0F));

    auto got = pipeline::import(path, plain(), std::nullopt, Chosen{}, false);
    ASSERT_TRUE(got) << chain(got.error());
    // An STL repeats its corners for each triangle: 12 triangles give 36 corners, a cube needs 8,
    // so 36 - 8 = 28 are merged away.
    EXPECT_EQ(got->report.welded.merged_vertices, 28U);
    EXPECT_TRUE(got->report.welded.dropped_faces.empty());
    // The report keeps the counts of the weld but not its mesh; the imported mesh is handed back
    // beside the report, as got->mesh.
    EXPECT_TRUE(got->report.welded.mesh.positions.empty());
    EXPECT_EQ(got->report.doubled, 0U);
    EXPECT_FALSE(got->report.fit);
    EXPECT_FALSE(got->orientation);
    // The whole text is compared, so any change to a label, its padding or the number of decimals
    // shows up here. The figures follow from a 20 mm cube: 6 x 400 = 2400 for the area, 20^3 =
    // 8000 for the volume, and 8 vertices - 18 edges + 12 faces = 2 for euler.
    EXPECT_EQ(got->report.text(), path.string() +
                                      "\n"
                                      "  vertices      8 (welded from 36)\n"
                                      "  triangles     12\n"
                                      "  size          20.000 x 20.000 x 20.000 mm\n"
                                      "  bounds        [0.000, 0.000, 0.000] .. [20.000, 20.000, 20.000] mm\n"
                                      "  surface area  2400.000 mm^2\n"
                                      "  volume        8000.000 mm^3\n"
                                      "  closed        yes (1 shell, euler 2)\n"
                                      "  orientation   consistent\n");
}

// The import report waits for the plate: a plate file's position or --arrange may
// still move the model, and its fit with it.
TEST(Import, TextModeLeavesTheReportToThePlate) {
    TempDir dir;
    const auto path = dir / "cube.stl";
    testing_files::write_stl(path, testing_files::cube(10.0F));
    ::testing::internal::CaptureStdout();
    auto got = pipeline::import(path, plain(), std::nullopt, Chosen{}, true);
    // The capture ends before the assertion. ASSERT_TRUE leaves the test at once on failure, and
    // stdout would otherwise stay captured for the tests after it.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got);
    EXPECT_EQ(out, "");
}

TEST(Import, ThroughHoleIsOneShellOfEulerZero) {
    TempDir dir;
    const auto path = dir / "holed.stl";
    testing_files::write_stl(path, testing_files::holed_cube());
    auto got = pipeline::import(path, plain(), std::nullopt, with_printer(100, 100, 100), false);
    ASSERT_TRUE(got) << chain(got.error());
    const auto& r = got->report;
    EXPECT_EQ(r.stats.vertices, 16U);
    // 32 triangles share 32 x 3 / 2 = 48 edges, so euler is 16 - 48 + 32 = 0, against 2 for a
    // solid without a hole.
    EXPECT_EQ(r.stats.faces, 32U);
    // A 20 mm cube less a square hole of 6 x 6 mm running the full 20 mm: 6 x 6 x 20 = 720.
    EXPECT_FLOAT_EQ(r.stats.volume_mm3, 8000.0F - 720.0F);
    // Four outer sides of 400, four hole walls of 6 x 20 = 120, and two pierced sides of 400 - 36
    // = 364 each.
    EXPECT_FLOAT_EQ(r.stats.area_mm2, 1600.0F + 480.0F + 728.0F);
    const std::string text = r.text();
    EXPECT_NE(text.find("  closed        yes (1 shell, euler 0)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  fits          Bench: yes\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("defect"), std::string::npos) << text;
}

TEST(Import, ObjRepairsCountedInTheReport) {
    // Shared corners; one face turned the wrong way, one face repeated, one face that
    // collapses onto an edge once its two close corners weld together.
    Mesh m = testing_files::cube(10.0F);
    // Swapping two corners reverses the winding of this one face, so it disagrees with its
    // neighbours while its position stays the same.
    std::swap(m.triangles[3][1], m.triangles[3][2]);
    // The cube's faces are 0 to 11, so the repeated one becomes face 12 and the collapsing one
    // below becomes face 13.
    m.triangles.push_back(m.triangles[0]);
    m.positions.push_back({0.0F, 0.0F, 0.000001F});  // welds onto corner 0
    // Corner 8 welds onto corner 0, which turns this face into {0, 0, 1}, a line without area.
    m.triangles.push_back({0, 8, 1});
    TempDir dir;
    const auto path = dir / "repaired.obj";
    testing_files::write_obj(path, m);

    auto got = pipeline::import(path, plain(), std::nullopt, Chosen{}, false);
    ASSERT_TRUE(got) << chain(got.error());
    const auto& r = got->report;
    EXPECT_EQ(r.welded.merged_vertices, 1U);
    // Dropped faces are named by their index in the file, not by their place in the repaired mesh,
    // hence 13 although only 12 triangles remain.
    EXPECT_EQ(r.welded.dropped_faces, (std::vector<std::uint32_t>{13}));
    EXPECT_EQ(r.doubled, 1U);
    ASSERT_TRUE(r.orientation);
    EXPECT_EQ(r.orientation->flipped_faces, 1U);
    ASSERT_TRUE(r.diagnostics);
    // With the repeated and collapsed faces gone and the reversed one turned back, the cube's own
    // 12 faces close again and no edge is left with a single face.
    EXPECT_EQ(r.diagnostics->boundary_edges, 0U);
    const std::string text = r.text();
    EXPECT_NE(text.find("  vertices      8 (welded from 9)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  triangles     12 (1 degenerate, 1 doubled dropped)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  orientation   fixed 1 inverted faces\n"), std::string::npos) << text;
}

TEST(Import, InsideOutShellIsTurnedAndSaidSo) {
    Mesh m = testing_files::cube(10.0F);
    // Every face is reversed, so neighbours still agree with each other and no single face stands
    // out. The shell must be turned as a whole, which is why the report speaks of a shell and not
    // of 12 inverted faces.
    for (auto& t : m.triangles) std::swap(t[1], t[2]);
    TempDir dir;
    const auto path = dir / "inside-out.obj";
    testing_files::write_obj(path, m);
    auto got = pipeline::import(path, plain(), std::nullopt, Chosen{}, false);
    ASSERT_TRUE(got) << chain(got.error());
    EXPECT_NE(got->report.text().find("  orientation   turned 1 inside-out shell outwards\n"), std::string::npos);
    // The sign matters: the winding as written would give -1000, so a positive volume shows that
    // the statistics are taken after the turning.
    EXPECT_FLOAT_EQ(got->report.stats.volume_mm3, 1000.0F);
}

TEST(Import, ThreeMfPackage) {
    TempDir dir;
    const auto path = dir / "cube.3mf";
    ASSERT_TRUE(testing_files::write_3mf(path, testing_files::box({5, 5, 0}, {15, 25, 10})));
    auto got = pipeline::import(path, plain(), std::nullopt, Chosen{}, false);
    ASSERT_TRUE(got) << chain(got.error());
    EXPECT_EQ(got->report.stats.vertices, 8U);
    // The package stores shared corners, so unlike an STL there is nothing to merge.
    EXPECT_EQ(got->report.welded.merged_vertices, 0U);
    EXPECT_EQ(got->report.stats.min, (Vec3{5, 5, 0}));
    EXPECT_EQ(got->report.stats.max, (Vec3{15, 25, 10}));
    EXPECT_FLOAT_EQ(got->report.stats.volume_mm3, 2000.0F);
}

TEST(Import, ModelPartlyBelowThePlateStaysWhereItIsAndDoesNotFit) {
    TempDir dir;
    const auto path = dir / "sunk.stl";
    testing_files::write_stl(path, testing_files::box({10, 10, -5}, {30, 30, 15}));
    auto got = pipeline::import(path, plain(), std::nullopt, with_printer(100, 100, 100), false);
    ASSERT_TRUE(got) << chain(got.error());
    // Import does not lift the model by itself. Without a placement option the bottom stays at -5,
    // and the fit reports it instead.
    EXPECT_EQ(got->report.stats.min, (Vec3{10, 10, -5}));
    // The fit is optional and filled only when a printer is chosen, so it is asserted before being
    // read.
    ASSERT_TRUE(got->report.fit);
    EXPECT_FALSE(got->report.fit->fits());
    EXPECT_NE(got->report.text().find("  fits          Bench: no, off the plate in Z by 5.000 mm below 0\n"),
              std::string::npos)
        << got->report.text();
}

TEST(Import, NoValidateSkipsRepairAndDiagnosis) {
    Mesh m = testing_files::cube(10.0F);
    m.triangles.push_back(m.triangles[0]);
    TempDir dir;
    const auto path = dir / "raw.obj";
    testing_files::write_obj(path, m);
    ImportArgs a = plain();
    a.no_validate = true;
    auto got = pipeline::import(path, a, std::nullopt, Chosen{}, false);
    ASSERT_TRUE(got) << chain(got.error());
    EXPECT_EQ(got->report.doubled, 0U);
    EXPECT_FALSE(got->report.orientation);
    EXPECT_FALSE(got->report.diagnostics);
    // The repeated face survives: 12 + 1 = 13. With validation on it would be dropped and counted
    // as doubled.
    EXPECT_EQ(got->mesh.triangles.size(), 13U);
    const std::string text = got->report.text();
    // The text starts with the path of the file, so the file name used here must not contain any
    // of these words.
    for (const char* absent : {"volume", "closed", "defect", "note", "orientation"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
}

TEST(Import, InspectGivesTheSameReportSilently) {
    TempDir dir;
    const auto path = dir / "cube.stl";
    testing_files::write_stl(path, testing_files::cube(10.0F));
    ::testing::internal::CaptureStdout();
    auto got = pipeline::inspect(path, plain(), Chosen{});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(got);
    // inspect hands back the report alone, while import wraps it with the mesh. Both read the same
    // file with the same options, so the texts must match to the letter, path included.
    auto imported = pipeline::import(path, plain(), std::nullopt, Chosen{}, false);
    ASSERT_TRUE(imported);
    EXPECT_EQ(got->text(), imported->report.text());
}

TEST(Load, ExtensionPicksTheLoaderOrFails) {
    TempDir dir;
    // Neither file exists, yet the message is about the name: the extension is judged before a
    // missing file can be reported. A name that is only a dot and letters, such as .stl, counts as
    // having no extension.
    EXPECT_EQ(chain(pipeline::load(dir / "model").error()), (dir / "model").string() + " has no file extension");
    EXPECT_EQ(chain(pipeline::load(dir / ".stl").error()), (dir / ".stl").string() + " has no file extension");
    const auto ply = dir / "x.ply";
    testing_files::write_text(ply, "ply\n");
    const std::string refused = chain(pipeline::load(ply).error());
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // loader's own wording after the colon free.
    EXPECT_EQ(refused.rfind("cannot load " + ply.string() + ": ", 0), 0U) << refused;
    const auto missing = dir / "missing.stl";
    EXPECT_EQ(chain(pipeline::load(missing).error()).rfind("cannot load " + missing.string() + ": ", 0), 0U);

    // Only the last part of the name counts, and its case does not: a.tar.STL is read as an STL.
    const auto tar = dir / "a.tar.STL";
    testing_files::write_stl(tar, testing_files::cube(1.0F));
    EXPECT_TRUE(pipeline::load(tar));
}

TEST(Load, Extensions) {
    struct Case {
        const char* path;
        std::optional<std::string> plain;
        std::optional<std::string> lower;
    };
    // An empty string and nullopt differ: "name." has an extension that is empty, while "model"
    // has none. A trailing slash is ignored. The bytes C3 A9 are one UTF-8 letter and pass through
    // lowering unchanged; FF is never valid in UTF-8, so that name yields no extension.
    const Case cases[] = {
        {"model", std::nullopt, std::nullopt},       {".hidden", std::nullopt, std::nullopt},
        {"a.tar.stl", "stl", "stl"},                 {"dir/A.STL", "STL", "stl"},
        {"name.", "", ""},                           {"..", std::nullopt, std::nullopt},
        {"plate.TOML/", "TOML", "toml"},             {"/", std::nullopt, std::nullopt},
        {"x/job.QUORVEL", "QUORVEL", "quorvel"},     {"a.St\xC3\xA9", "St\xC3\xA9", "st\xC3\xA9"},
        {"a.\xFF", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pipeline::file_extension(c.path), c.plain) << c.path;
        EXPECT_EQ(quorvel_cli::stage::extension_of(c.path), c.lower) << c.path;
    }
}

// The bounds of a placed cube under a set of placement options.
std::pair<Vec3, Vec3> placed_bounds(const Mesh& mesh, const ImportArgs& a, const Chosen& chosen = Chosen{}) {
    auto got = pipeline::place(mesh, a, std::nullopt, chosen);
    EXPECT_TRUE(got);
    // The second half of the pair must stay empty for scaling, rotating and centring as asked for
    // here.
    EXPECT_FALSE(got->second);
    return *quorvel_cli::stats::aabb(got->first);
}

void expect_near(Vec3 got, Vec3 want) {
    // Rotated coordinates go through sines and cosines in floating point and need not land on
    // whole numbers, so they get a tolerance. Scaled and centred bounds are compared exactly.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << "axis " << i;
}

TEST(Place, ScaleRotateAndCentre) {
    // The sides are 20, 10 and 20 mm, off the origin and partly below the plate, so a mixed-up
    // axis, a wrong sign or an unasked shift changes the bounds.
    const Mesh sunk = testing_files::box({10, 10, -5}, {30, 20, 15});

    // Nothing asked: the mesh stays exactly where its file put it, even below the plate.
    auto untouched = pipeline::place(sunk, plain(), std::nullopt, Chosen{});
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->first, sunk);

    ImportArgs zero = plain();
    zero.transform.rotate = Vec3{0, 0, 0};
    // A rotation by zero must give back the very same coordinates, compared exactly and not within
    // a tolerance.
    EXPECT_EQ(pipeline::place(sunk, zero, std::nullopt, Chosen{})->first, sunk);

    ImportArgs scaled = plain();
    // Scaling works from the origin, not from the middle of the model: the low corner goes from
    // (10, 10, -5) to (20, 20, -10), and the bottom is not lifted back onto the plate.
    scaled.transform.scale = Vec3{2, 2, 2};
    const auto [slo, shi] = placed_bounds(sunk, scaled);
    EXPECT_EQ(slo, (Vec3{20, 20, -10}));
    EXPECT_EQ(shi, (Vec3{60, 40, 30}));

    // About X: y goes to z and z to -y.
    ImportArgs about_x = plain();
    about_x.transform.rotate = Vec3{90, 0, 0};
    const auto [xlo, xhi] = placed_bounds(sunk, about_x);
    // The new y is -z, so the old top at z = 15 becomes the low side, y = -15, and the old bottom
    // at -5 becomes the high side, 5.
    expect_near(xlo, {10, -15, 10});
    expect_near(xhi, {30, 5, 20});

    // About X first, then about the fixed Y: (x, y, z) -> (x, -z, y) -> (y, -z, -x).
    ImportArgs x_then_y = plain();
    x_then_y.transform.rotate = Vec3{90, 90, 0};
    const auto [ylo, yhi] = placed_bounds(sunk, x_then_y);
    // The order shows in the result. Turning about Y first and X second would give (z, x, y), with
    // x running from -5 to 15 instead of 10 to 20.
    expect_near(ylo, {10, -15, -30});
    expect_near(yhi, {20, 5, -10});

    // Centred without a printer: the bounds' middle at (0, 0), the bottom at 0.
    ImportArgs centre = plain();
    centre.transform.center = true;
    const auto [clo, chi] = placed_bounds(sunk, centre);
    // The middle in X and Y was (20, 15) and the bottom -5, so the mesh moves by (-20, -15, +5).
    EXPECT_EQ(clo, (Vec3{-10, -5, 0}));
    EXPECT_EQ(chi, (Vec3{10, 5, 20}));
    // With a printer, on the middle of its plate.
    const auto [plo, phi] = placed_bounds(sunk, centre, with_printer(100, 60, 100));
    // The plate starts at (0, 0), so its middle is (50, 30); the half sides of 10 and 5 give 40 to
    // 60 in X and 25 to 35 in Y.
    EXPECT_EQ(plo, (Vec3{40, 25, 0}));
    EXPECT_EQ(phi, (Vec3{60, 35, 20}));
}

TEST(Place, EmptyMeshHasNoBounds) {
    // Centring and dropping both need bounds, and a mesh without vertices has none, so they return
    // an error instead of a mesh.
    EXPECT_EQ(chain(pipeline::centred(Mesh{}, std::nullopt).error()), "mesh has no vertices");
    EXPECT_EQ(chain(pipeline::dropped(Mesh{}).error()), "mesh has no vertices");
    // Dropping also works downwards: a box floating at z = 3 is lowered until its bottom is at 0.
    auto d = pipeline::dropped(testing_files::box({0, 0, 3}, {1, 1, 4}));
    ASSERT_TRUE(d);
    EXPECT_EQ(quorvel_cli::stats::aabb(*d)->first, (Vec3{0, 0, 0}));
}

TEST(Fit, EdgesOfTheBuildVolume) {
    const auto fit_of = [](Vec3 lo, Vec3 hi) {
        Mesh m = testing_files::box(lo, hi);
        auto r = pipeline::checked(m, "m.stl", {}, true, with_printer(100, 50, 80).printer);
        EXPECT_TRUE(r);
        // The fit is present because a printer is passed in; it does not depend on the diagnosis,
        // which this call leaves out.
        return *r->fit;
    };
    // Touching 0 and the build volume exactly fits; so does an excess of 0.001 mm.
    EXPECT_EQ(report::describe_fit(fit_of({0, 0, 0}, {100, 50, 80})), "Bench: yes");
    EXPECT_EQ(report::describe_fit(fit_of({0, 0, 0}, {100.001F, 50, 80})), "Bench: yes");
    // Size is judged before position on each axis. X spans 111 mm against 100, so it is over by 11
    // and its start at -1 is not listed as well. Z spans only 12 mm and would fit, but begins at
    // -2, so it is off the plate.
    EXPECT_EQ(report::describe_fit(fit_of({-1, 0, -2}, {110, 10, 10})),
              "Bench: no, over X by 11.000 mm, off the plate in Z by 2.000 mm below 0");
    // Y is 10 mm long and would fit in 50, but ends at 55, which is 5 past the edge. Z is 90 mm
    // tall against 80. Sizes that are too large are listed before positions that are off, whatever
    // the axis order.
    EXPECT_EQ(report::describe_fit(fit_of({0, 45, 0}, {10, 55, 90})),
              "Bench: no, over Z by 10.000 mm, off the plate in Y by 5.000 mm past 50.000");
}

TEST(Stats, OverlappingShellsAreNoted) {
    // Two solid boxes pushed into each other, then the same two side by side.
    Mesh pushed = testing_files::box({0, 0, 0}, {10, 10, 10});
    // The boxes share a cube of 5 mm, 125 mm^3. Each shell's volume is added in full, so the
    // report says 2000 although the joined solid holds 1875, and the note explains the difference.
    pushed.append(testing_files::box({5, 5, 5}, {15, 15, 15}));
    Mesh apart = testing_files::box({0, 0, 0}, {10, 10, 10});
    apart.append(testing_files::box({20, 0, 0}, {30, 10, 10}));

    const auto overlapping = [](Mesh m) {
        auto r = pipeline::checked(m, "two.stl", {}, false, std::nullopt);
        EXPECT_TRUE(r);
        return std::pair{r->stats.overlapping, r->text()};
    };
    const auto [yes, text] = overlapping(pushed);
    EXPECT_TRUE(yes);
    EXPECT_NE(text.find("  volume        2000.000 mm^3 (2 shells added up, so what they share counts twice)\n"),
              std::string::npos)
        << text;
    // These boxes also add up to 2000 but stand 10 mm apart in X, so the note depends on real
    // overlap and not on there being two shells.
    EXPECT_FALSE(overlapping(apart).first);
    // Without diagnostics the pieces are never compared.
    EXPECT_FALSE(quorvel_cli::stats::MeshStats::of(pushed, false, 0)->overlapping);
    // An empty mesh yields no statistics at all, so the result itself is tested here, not its
    // overlapping flag.
    EXPECT_FALSE(quorvel_cli::stats::MeshStats::of(Mesh{}, true, 2));
}

TEST(ReportText, OpenMeshHasNoVolumeLine) {
    Mesh open = testing_files::cube(10.0F);
    // Taking one triangle out of a closed mesh leaves its three edges with one face each. The same
    // 3 appears in both the closed line and the defect line, and the volume is left out because an
    // open surface encloses none.
    open.triangles.pop_back();
    auto r = pipeline::checked(open, "open.stl", {}, false, std::nullopt);
    ASSERT_TRUE(r);
    const std::string text = r->text();
    EXPECT_EQ(text.find("volume"), std::string::npos) << text;
    EXPECT_NE(text.find("  closed        no (1 shell, 3 edges that do not close)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  defect        3 open edges\n"), std::string::npos) << text;
}

TEST(ReportText, Describers) {
    using core_geometry::orient::Orientation;
    EXPECT_EQ(report::describe_orientation(Orientation{.flipped_faces = 0, .inverted_shells = 2, .orientable = true}),
              "turned 2 inside-out shells outwards");
    // Turning faces and being orientable are separate findings: four faces were fixed, yet the
    // surface as a whole cannot be made consistent, so the text says both.
    EXPECT_EQ(report::describe_orientation(Orientation{.flipped_faces = 4, .inverted_shells = 0, .orientable = false}),
              "fixed 4 inverted faces, the rest left as found");
    EXPECT_EQ(report::describe_orientation(Orientation{.flipped_faces = 0, .inverted_shells = 0, .orientable = false}),
              "left as found where no turning mends it");

    core_geometry::validate::MeshDiagnostics d;
    d.shells = 2;
    // Each closed shell without holes adds 2, so two of them give 4.
    d.euler_characteristic = 4;
    d.non_manifold_edges = 3;
    // Branching edges, where more than two faces meet, do not make the mesh open; they are only
    // added in the brackets. Boundary edges are what turn the answer into no.
    EXPECT_EQ(report::describe_closure(d), "yes (2 shells, euler 4, 3 branching edges)");
    d.degenerate_faces = 1;
    d.duplicate_faces = 2;
    d.unreferenced_vertices = 5;
    // Only counts above zero get an entry. The three branching edges are still set in d but are
    // not repeated here, since the closed line already names them.
    EXPECT_EQ(report::defects(d),
              (std::vector<std::string>{"1 degenerate faces", "2 duplicate faces", "5 unused vertices"}));
}

TEST(ReportText, FoldedEdgesNote) {
    report::ImportReport r;
    r.input = "folded.stl";
    r.stats.vertices = 3;
    r.stats.faces = 2;
    core_geometry::validate::MeshDiagnostics d;
    d.shells = 1;
    d.boundary_edges = 1;
    // An open edge has a face on one side only and so counts as unbalanced too. The note subtracts
    // those: 4 - 1 = 3 edges are left that are folded and not merely open.
    d.unbalanced_edges = 4;
    r.diagnostics = d;
    const std::string text = r.text();
    EXPECT_NE(text.find("  note          3 edges where faces lie folded together\n"), std::string::npos) << text;
}

}  // namespace
