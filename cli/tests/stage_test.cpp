// Staging the inputs of a run and building the staged plate: the refusals and their
// order, arrangement over the plate, the settings the staged plate carries, and the
// engine plate taken out of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/log.hpp"
#include "core_base/testing.hpp"
#include "model_files.hpp"
#include "printer_profiles/catalogue.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/stage.hpp"
#include "quorvel_cli/stats.hpp"

namespace {

using core_base::testing::TempDir;
using core_pipeline::format::SlicedFormat;
using printer_profiles::printer::PrinterProfile;
using quorvel_cli::args::JobArgs;
using quorvel_cli::profiles::Chosen;
using quorvel_cli::stage::Console;
using quorvel_cli::stage::Shaping;
using quorvel_cli::stage::Staged;
using quorvel_cli::testing::Mesh;
using quorvel_cli::testing::Vec3;
namespace stage = quorvel_cli::stage;
namespace files = quorvel_cli::testing;
namespace fs = std::filesystem;

// Gives the whole chain of causes, outermost first, so a test can compare a full message or only
// the prefix before the cause. The pointer must hold an error.
std::string chain(const core_base::error::SharedError& e) { return core_base::error::chain(*e); }

// Arguments built directly, without the command-line parser. The cusp of 0.01 mm and the window of
// 64 are values that later tests look for in the cutting settings.
JobArgs job() {
    JobArgs j;
    j.import.weld_tolerance = 0.00001F;
    j.slice.cusp = 0.01F;
    j.slice.slice_window = 64;
    return j;
}

// A console with a cancel flag that is not yet set and with text and progress off. The cancel test
// keeps the console it gets, so that it can set the flag before the run.
Console quiet() { return Console{.cancel = quorvel_cli::exit::make_cancel_flag(), .text = false, .progress = false}; }

// Dereferences the lookup, so the shipped catalogue must hold this id. The profile comes back by
// value, and tests change their own copy freely.
PrinterProfile saturn() { return *printer_profiles::catalogue::Catalogue::shipped_printer("elegoo-saturn-4"); }

// Stands in for the choice of profiles that a run makes first. Pass nullopt for a run without a
// printer; a test of the missing-resin refusal sets `no_resin` on the result.
Chosen printing_on(std::optional<PrinterProfile> printer) {
    Chosen c;
    c.resin.name = "Test resin";
    c.resin.layer_height_mm = 0.04F;
    c.printer = std::move(printer);
    return c;
}

// Gives every path the same shaping. The paths are not opened here, so a test can name files that
// do not exist.
std::vector<stage::Input> inputs(const std::vector<fs::path>& paths, const Shaping& shaping = Shaping{}) {
    std::vector<stage::Input> out;
    for (const auto& p : paths) out.emplace_back(p, shaping);
    return out;
}

// Cubes of the given sides written as STL files in `dir`, named by their position.
std::vector<fs::path> cubes(const TempDir& dir, const std::vector<float>& sides) {
    // The paths come back in the order of `sides`, which lets a test match model i to side i. The
    // files last only as long as `dir`.
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        out.push_back(dir / ("cube" + std::to_string(i) + ".stl"));
        files::write_stl(out.back(), files::cube(sides[i]));
    }
    return out;
}

// Measures the mesh alone and leaves the model's placement out, so moves show up here only when
// they are written into the vertices. The mesh must have bounds to dereference.
std::pair<Vec3, Vec3> bounds_of(const core_engine::plate::Model& model) { return *quorvel_cli::stats::aabb(*model.mesh); }

// Every call but the first names files that do not exist. A check that came after loading would
// report a load error instead of the refusal expected here.
TEST(Stage, RefusalsComeInOrderBeforeAnyFileIsRead) {
    const JobArgs j = job();
    EXPECT_EQ(chain(stage::stage({}, false, j, quiet()).error()),
              "nothing to slice: name a model, a plate file or a project");
    // Neither file exists: the refusals come from the names alone.
    EXPECT_EQ(chain(stage::stage({"a.stl", "plate.TOML"}, false, j, quiet()).error()),
              "plate.TOML describes a whole plate, so it is sliced on its own");
    // The plate file is named wherever it stands in the list, first here and second in the case
    // before.
    EXPECT_EQ(chain(stage::stage({"plate.toml", "a.stl"}, false, j, quiet()).error()),
              "plate.toml describes a whole plate, so it is sliced on its own");
    // With two plate files the first in the list is the one named.
    EXPECT_EQ(chain(stage::stage({"a.toml", "b.toml"}, false, j, quiet()).error()),
              "a.toml describes a whole plate, so it is sliced on its own");
    EXPECT_EQ(chain(stage::stage({"a.stl", "job.quorvel"}, false, j, quiet()).error()),
              "job.quorvel describes a whole plate, so it is sliced on its own");

    // Centring would put all the models on the same spot, so it is refused as soon as there is
    // more than one.
    JobArgs centred = j;
    centred.import.transform.center = true;
    EXPECT_EQ(chain(stage::models({"a.stl", "b.stl"}, centred, false, printing_on(std::nullopt), quiet()).error()),
              "--center stands every model in the middle of the plate; --arrange spreads them");

    // The printer is set, so the missing resin is the only thing left to refuse.
    Chosen no_resin = printing_on(saturn());
    no_resin.no_resin = true;
    EXPECT_EQ(chain(stage::plate_of(inputs({"missing.stl"}), false, j, no_resin, 0.05F, quiet()).error()),
              "no resin to print with: pass --resin <id> or --material <file.toml>. An exposure is measured on your "
              "own machine, not shipped, so none is assumed here; `quorvel profiles list` shows the resins you have");

    // The refusal depends on the printer's firmware flag, and its message opens with the profile's
    // name; the changed name shows that it is read from this profile.
    JobArgs adaptive = j;
    adaptive.slice.adaptive = true;
    PrinterProfile stepping = saturn();
    stepping.name = "Stepper";
    stepping.firmware.variable_layer_height = false;
    EXPECT_EQ(chain(stage::plate_of(inputs({"missing.stl"}), false, adaptive, printing_on(stepping), 0.05F, quiet())
                        .error()),
              "Stepper steps the plate by the header's layer height, so a stack of layers of different thicknesses "
              "cannot be printed on it; --adaptive needs a profile whose [firmware] claims variable_layer_height");
}

// The counterpart of the adaptive refusal: only a known printer that cannot vary its layers blocks
// the run. These calls go on to load the model, so the cube has to exist.
TEST(Stage, AdaptivePassesWithoutAPrinterOrWithOneThatVariesLayers) {
    TempDir dir;
    const auto paths = cubes(dir, {10});
    JobArgs adaptive = job();
    adaptive.slice.adaptive = true;
    EXPECT_TRUE(stage::plate_of(inputs(paths), false, adaptive, printing_on(std::nullopt), 0.05F, quiet()));
    PrinterProfile varying = saturn();
    varying.firmware.variable_layer_height = true;
    EXPECT_TRUE(stage::plate_of(inputs(paths), false, adaptive, printing_on(varying), 0.05F, quiet()));
}

// Goes through stage() itself, from paths and arguments to a staged plate, and checks that each
// setting arrives where the later steps read it.
TEST(Stage, MeshesThroughTheWholeBranch) {
    TempDir dir;
    files::ProfileDir profiles(dir / "profiles");
    const auto paths = cubes(dir, {10, 20});
    const auto printer_file = dir / "bench.toml";
    PrinterProfile bench = saturn();
    // Apart from its name the profile is a copy of the shipped one, so finding "Bench" in the
    // result shows that the file was read.
    bench.name = "Bench";
    files::write_text(printer_file, *bench.to_toml_string(printer_file));

    JobArgs j = job();
    j.profile.profile = printer_file;
    // One band: 3 s from 0 to 5 mm. It has to arrive as the single entry of the staged exposure
    // list.
    j.slice.exposure_at = {{.from_mm = 0, .to_mm = 5, .exposure_s = 3}};
    j.raster.blur = 2;
    j.raster.grey_levels = 8;
    j.raster.grey_floor = 40;
    j.raster.remove_islands = true;
    j.raster.hanging_passes = 3;
    auto got = stage::stage(paths, false, j, quiet());
    ASSERT_TRUE(got) << chain(got.error());
    // Parts and models run in parallel, one of each per input and in input order. The sizes are
    // asserted first because the checks below index into both.
    ASSERT_EQ(got->parts.size(), 2U);
    ASSERT_EQ(got->models.size(), 2U);
    EXPECT_EQ(got->parts[0].input, paths[0].string());
    EXPECT_EQ(got->parts[1].input, paths[1].string());
    ASSERT_TRUE(got->parts[1].import);
    EXPECT_EQ(got->parts[1].import->fit->printer, "Bench");
    // No hollowing, supports or orientation was asked for, so the part carries no report of them.
    EXPECT_FALSE(got->parts[1].hollow);
    EXPECT_FALSE(got->parts[1].supports);
    EXPECT_FALSE(got->parts[1].orientation);
    // Each model stands where its file put it, with an identity placement.
    EXPECT_EQ(bounds_of(got->models[1]).second, (Vec3{20, 20, 20}));
    EXPECT_EQ(got->models[1].placement, core_geometry::transform::Transform{});
    EXPECT_FALSE(got->models[1].shell);
    EXPECT_TRUE(got->models[1].supports.empty());
    EXPECT_EQ(got->printer->name, "Bench");
    // No resin named, and no printer id: the stock resin, with its layer height.
    EXPECT_EQ(got->material, printer_profiles::material::MaterialProfile{});
    // The arguments name no layer height, so the material's is used; the second run below shows
    // that one given there wins.
    EXPECT_FLOAT_EQ(got->cutting.layer_height_mm, got->material.layer_height_mm);
    EXPECT_EQ(got->cutting.slice_window, 64U);
    EXPECT_FALSE(got->cutting.adaptive);
    ASSERT_EQ(got->exposure.size(), 1U);
    EXPECT_FLOAT_EQ(got->exposure[0].exposure_s, 3.0F);
    EXPECT_EQ(got->blur, 2);
    EXPECT_EQ(got->grey_levels, std::optional<std::uint8_t>(8));
    EXPECT_EQ(got->grey_floor, std::optional<std::uint8_t>(40));
    EXPECT_TRUE(got->remove_islands);
    EXPECT_EQ(got->hanging_passes, 3U);
    EXPECT_FALSE(got->check_drainage);
    EXPECT_TRUE(got->rafts.empty());

    // `j` still holds the settings of the first run. Only the layer height and the drainage check
    // change, and a single path is staged.
    j.slice.layer_height = 0.03F;
    j.slice.check_drainage = true;
    auto thinner = stage::stage({paths[0]}, false, j, quiet());
    ASSERT_TRUE(thinner);
    EXPECT_FLOAT_EQ(thinner->cutting.layer_height_mm, 0.03F);
    EXPECT_TRUE(thinner->check_drainage);
}

// The two kinds are told from meshes by extension, and each reader opens its error with its own
// words. "cannot load" is how a missing mesh is reported, so it must not appear.
TEST(Stage, PlateFilesAndProjectsAreNotTakenForMeshes) {
    const JobArgs j = job();
    // The plate file reader, not a mesh loader, looks for the missing file.
    const std::string plate = chain(stage::stage({"plate.toml"}, false, j, quiet()).error());
    EXPECT_EQ(plate.find("cannot load"), std::string::npos) << plate;
    // rfind with position 0 can match only at the very start, so this asks whether the message
    // begins with the prefix. The cause after it is left open.
    EXPECT_EQ(plate.rfind("cannot read plate.toml: ", 0), 0U) << plate;
    const std::string project = chain(stage::stage({"job.quorvel"}, false, j, quiet()).error());
    EXPECT_EQ(project.find("cannot load"), std::string::npos) << project;
    EXPECT_EQ(project.rfind("cannot open the project job.quorvel: ", 0), 0U) << project;
}

// Models are imported before they are arranged, so a file that fails to load is reported first
// even when the printer is missing as well.
TEST(Stage, ImportErrorsEndTheRun) {
    TempDir dir;
    const auto paths = cubes(dir, {10});
    // An import error comes before the missing printer of --arrange.
    auto missing = stage::plate_of(inputs({paths[0], dir / "missing.stl"}), true, job(), printing_on(std::nullopt),
                                   0.05F, quiet());
    // The first input is a good file; one failing import among several refuses the whole plate
    // instead of leaving that model out.
    ASSERT_FALSE(missing);
    EXPECT_EQ(chain(missing.error()).rfind("cannot load " + (dir / "missing.stl").string() + ": ", 0), 0U);
    // The same file twice is accepted as two models, and the run gets as far as the arrangement,
    // which then has no plate to work with.
    auto no_printer = stage::plate_of(inputs({paths[0], paths[0]}), true, job(), printing_on(std::nullopt), 0.05F,
                                      quiet());
    ASSERT_FALSE(no_printer);
    EXPECT_EQ(chain(no_printer.error()), "--arrange needs a printer to know the plate");
}

// All three files are good, so nothing but the flag can stop this run. The result is an error
// marked as cancelled, which lets a caller tell it from a failure, and no partial plate comes
// back.
TEST(Stage, CtrlCEndsThePlateAfterTheModelBeingImported) {
    TempDir dir;
    const auto paths = cubes(dir, {10, 10, 10});
    Console console = quiet();
    console.cancel->store(true);
    auto got = stage::plate_of(inputs(paths), false, job(), printing_on(std::nullopt), 0.05F, console);
    ASSERT_FALSE(got);
    EXPECT_TRUE(quorvel_cli::exit::is_cancelled(*got.error()));
}

TEST(Stage, PositionCentresTheModelAndSetsItDown) {
    TempDir dir;
    const auto path = dir / "sunk.stl";
    // Two opposite corners: 10 × 4 × 8 mm, with 3 mm of it below the plate.
    files::write_stl(path, files::box({0, 0, -3}, {10, 4, 5}));
    Shaping placed;
    // Shaping carries import settings of its own, apart from those in job(), so the weld tolerance
    // has to be set here too.
    placed.import.weld_tolerance = 0.00001F;
    placed.position = std::array<float, 2>{50.0F, 30.0F};
    auto got = stage::plate_of(inputs({path}, placed), false, job(), printing_on(std::nullopt), 0.05F, quiet());
    ASSERT_TRUE(got) << chain(got.error());
    const auto [lo, hi] = bounds_of(got->models[0]);
    // The footprint's centre (5, 2) moves to (50, 30), a shift of 45 and 28, and the lowest point
    // rises from -3 to 0. So x runs from 45 to 55, y from 28 to 32 and z from 0 to 8.
    EXPECT_EQ(lo, (Vec3{45, 28, 0}));
    EXPECT_EQ(hi, (Vec3{55, 32, 8}));
}

// The exact spots are left open; only the rules that any arrangement has to keep are checked, so a
// different packing still passes.
TEST(Arrange, FourModelsSpreadOverThePlateWithoutOverlap) {
    TempDir dir;
    const auto paths = cubes(dir, {20, 30, 15, 25});
    const PrinterProfile printer = saturn();
    auto got = stage::plate_of(inputs(paths), true, job(), printing_on(printer), 0.05F, quiet());
    ASSERT_TRUE(got) << chain(got.error());
    ASSERT_EQ(got->models.size(), 4U);
    std::vector<std::pair<Vec3, Vec3>> boxes;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto b = bounds_of(got->models[i]);
        // Model order holds, and each stays the size it was.
        const float sides[] = {20, 30, 15, 25};
        // Allows for rounding, since moving the vertices can change the last bits of their
        // difference.
        EXPECT_FLOAT_EQ(b.second.x - b.first.x, sides[i]);
        EXPECT_GE(b.first.x, 0.0F);
        EXPECT_GE(b.first.y, 0.0F);
        // Exact, unlike the width: each model has to stand on the plate itself.
        EXPECT_EQ(b.first.z, 0.0F);
        EXPECT_LE(b.second.x, printer.build_volume.x);
        EXPECT_LE(b.second.y, printer.build_volume.y);
        boxes.push_back(b);
    }
    // Starting j at i + 1 looks at each pair once and never compares a box with itself: 6 pairs
    // for 4 models.
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = i + 1; j < 4; ++j) {
            // Two boxes are apart when one ends before the other begins along X or along Y;
            // touching edges count as apart. Height is left out because every model stands on the
            // plate.
            const bool apart = boxes[i].second.x <= boxes[j].first.x || boxes[j].second.x <= boxes[i].first.x ||
                               boxes[i].second.y <= boxes[j].first.y || boxes[j].second.y <= boxes[i].first.y;
            EXPECT_TRUE(apart) << i << " overlaps " << j;
        }
    }
}

// The 10 mm cube fits and the other two do not. The message counts both but names only the first
// of them in input order, the 200 mm one.
TEST(Arrange, ModelsWithoutRoomAreCountedAndTheFirstNamed) {
    TempDir dir;
    const auto paths = cubes(dir, {10, 200, 300});
    auto got = stage::plate_of(inputs(paths), true, job(), printing_on(saturn()), 0.05F, quiet());
    ASSERT_FALSE(got);
    EXPECT_EQ(chain(got.error()), "2 of 3 models found no room on the plate, " + paths[1].string() + " among them");
}

TEST(Arrange, ModelWithoutFootprint) {
    // Corners without a face cover no cell of the plate.
    Mesh points;
    // Three positions and no triangle: the mesh has bounds but no area, so a check on its extent
    // alone would let it through.
    points.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<Mesh> meshes = {files::cube(5.0F), points};
    // The names run parallel to the meshes, and the error picks the one at the index of the mesh
    // that failed.
    auto got = stage::spread(meshes, {"cube.stl", "points.obj"}, saturn());
    ASSERT_FALSE(got);
    EXPECT_EQ(chain(got.error()), "points.obj has no footprint");
}

// A request for another family than the printer's own is taken as it is. Within a family it
// depends: a CXDLP request for version 3 gives way to the printer's 4, while a CTB request for
// revision 4 stands against the printer's 5. Without a request the printer's format is used.
TEST(TakePlate, OutputKindsReconciledWithThePrinter) {
    struct Case {
        // Only a label for failure messages; the printer's real format comes from `own` at the
        // same index.
        const char* printer_output;
        std::optional<SlicedFormat> requested;
        SlicedFormat expected;
    };
    // Turns the format into the output setting that a profile stores, so that take_plate has to
    // work its way back from there.
    const auto with_output = [](SlicedFormat kind) {
        PrinterProfile p = saturn();
        p.output = kind.output();
        return p;
    };
    const Case cases[] = {
        {"cxdlp4 printer, .cxdlp file: version 4", SlicedFormat::cxdlp(3), SlicedFormat::cxdlp(4)},
        {"ctb5 printer, .ctb file: the requested revision", SlicedFormat::ctb(4), SlicedFormat::ctb(4)},
        {"photon printer, nothing requested", std::nullopt, SlicedFormat::photon()},
        {"goo printer, .sl1 file", SlicedFormat::sl1(), SlicedFormat::sl1()},
    };
    // Parallel to `cases`: entry i is the printer's own format in case i, so both lists must keep
    // the same order and length.
    const SlicedFormat own[] = {SlicedFormat::cxdlp(4), SlicedFormat::ctb(5), SlicedFormat::photon(),
                                SlicedFormat::goo()};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // No models are staged, as the format is settled from the printer and the request alone.
        Staged staged;
        staged.printer = with_output(own[i]);
        auto plate = staged.take_plate(cases[i].requested, 3);
        ASSERT_TRUE(plate) << cases[i].printer_output;
        EXPECT_EQ(plate->format, cases[i].expected) << cases[i].printer_output;
    }
}

TEST(TakePlate, MovesTheModelsOutAndCopiesTheSettings) {
    Staged staged;
    // Nothing is staged and there is no printer, so there is no plate to give.
    EXPECT_FALSE(staged.take_plate(std::nullopt, 1));

    staged.models.push_back(core_engine::plate::Model{.mesh = std::make_shared<const Mesh>(files::cube(5.0F))});
    staged.parts.push_back(stage::Part{.input = "cube.stl"});
    // A refused call must leave the models in place, so that the same staged plate can still be
    // taken once a printer is set.
    EXPECT_FALSE(staged.take_plate(std::nullopt, 1));
    EXPECT_EQ(staged.models.size(), 1U) << "without a printer nothing changes";

    // Each setting gets a value of its own, so that one that is dropped or copied into the wrong
    // field shows up below.
    staged.printer = saturn();
    staged.material.name = "Resin";
    staged.exposure = {{.from_mm = 1, .to_mm = 2, .exposure_s = 4}};
    staged.cutting.layer_height_mm = 0.03F;
    staged.cutting.samples = 3;
    staged.hanging_passes = 2;
    staged.no_anti_alias = true;
    staged.grey_floor = 30;
    staged.grey_levels = 4;
    staged.blur = 1;
    staged.remove_islands = true;
    auto plate = staged.take_plate(std::nullopt, 6);
    ASSERT_TRUE(plate);
    EXPECT_EQ(plate->models.size(), 1U);
    // The models are moved out while the parts stay behind, so what was staged can still be
    // reported after the engine has its plate.
    EXPECT_TRUE(staged.models.empty());
    EXPECT_EQ(staged.parts.size(), 1U);
    EXPECT_EQ(plate->printer, saturn());
    EXPECT_EQ(plate->material.name, "Resin");
    EXPECT_EQ(plate->exposure.size(), 1U);
    EXPECT_FLOAT_EQ(plate->slicing.layer_height_mm, 0.03F);
    EXPECT_EQ(plate->slicing.samples, 3);
    // The second argument of take_plate, not a staged setting.
    EXPECT_EQ(plate->raster_window, 6U);
    EXPECT_EQ(plate->hanging_passes, 2U);
    EXPECT_TRUE(plate->no_anti_alias);
    EXPECT_EQ(plate->grey_floor, std::optional<std::uint8_t>(30));
    EXPECT_EQ(plate->grey_levels, std::optional<std::uint8_t>(4));
    EXPECT_EQ(plate->blur_px, 1);
    EXPECT_TRUE(plate->remove_islands);
    EXPECT_EQ(plate->format, SlicedFormat::of_output(saturn().output));
    // The time comes from the clock when the plate is taken, so only a lower bound can be checked.
    EXPECT_GT(plate->created_s, 1'600'000'000U);

    // A second call succeeds but has no models left to give, so a caller that needs them must keep
    // the first plate.
    auto again = staged.take_plate(std::nullopt, 6);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->models.empty());
}

TEST(CuttingOf, AdaptiveStepsAndTheirWarning) {
    auto sink = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(sink, core_base::log::Filter::level(core_base::log::Level::info));
    // Returns the messages of this one target and then empties the sink, so each call sees only
    // what was logged since the last.
    const auto warnings = [&] {
        std::vector<std::string> out;
        for (const auto& r : sink->records()) {
            if (r.target == "quorvel_cli::pipeline") out.push_back(r.message);
        }
        sink->clear();
        return out;
    };

    JobArgs j = job();
    j.slice.adaptive = true;
    j.slice.min_layer_height = 0.03F;
    j.slice.samples_per_layer = 3;
    // The last argument, the layer height of 0.05 mm, becomes the thickest adaptive layer; the
    // thinnest and the cusp come from the arguments.
    const auto s = quorvel_cli::pipeline::cutting_of(j, {}, true, 0.05F);
    ASSERT_TRUE(s.adaptive);
    EXPECT_FLOAT_EQ(s.adaptive->cusp_mm, 0.01F);
    EXPECT_FLOAT_EQ(s.adaptive->min_height_mm, 0.03F);
    EXPECT_FLOAT_EQ(s.adaptive->max_height_mm, 0.05F);
    EXPECT_EQ(s.samples, 3);
    EXPECT_EQ(s.slice_window, 64U);
    // Thicker layers are whole multiples of the thinnest. 0.05 / 0.03 is about 1.67, so only one
    // step fits and the thickest layer comes out at 0.03 mm.
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "0.05 mm is not a whole number of 0.03 mm layers, so the thickest layer will be 0.03 mm "
                              "and the exposure is scaled against that"});

    // Without a thinnest height half the layer height is taken: 0.05 / 2 = 0.025 mm. Two of those
    // fill a layer exactly, so there is nothing to warn about.
    j.slice.min_layer_height.reset();
    const auto halves = quorvel_cli::pipeline::cutting_of(j, {}, true, 0.05F);
    EXPECT_FLOAT_EQ(halves.adaptive->min_height_mm, 0.025F);
    EXPECT_TRUE(warnings().empty());

    // The cusp is still set in the arguments, but it does not turn adaptive layers on by itself.
    j.slice.adaptive = false;
    EXPECT_FALSE(quorvel_cli::pipeline::cutting_of(j, {}, true, 0.05F).adaptive);
}

// The note goes to standard output and needs two things: leave to speak, and a compensation that
// really changes a size.
TEST(CuttingOf, ShrinkageNoteOnlyWhenItChangesTheSize) {
    const auto note = [](printer_profiles::compensation::Compensation c, bool speak) {
        ::testing::internal::CaptureStdout();
        const auto s = quorvel_cli::pipeline::cutting_of(job(), c, speak, 0.05F);
        // The compensation has to reach the cutting settings unchanged whether or not the note is
        // printed.
        EXPECT_EQ(s.compensation, c);
        return ::testing::internal::GetCapturedStdout();
    };
    printer_profiles::compensation::Compensation c;
    EXPECT_EQ(note(c, true), "");
    // One axis off 100 % is enough for the note, which then lists all three.
    c.shrink_y_pct = 99.5F;
    EXPECT_EQ(note(c, true), "Shrinkage: sliced at 100.000 % of X, 99.500 % of Y, 100.000 % of Z\n\n");
    EXPECT_EQ(note(c, false), "");
    // The 99.5 % stays set but is switched off, so the size does not change and the note has to
    // stay away.
    c.shrinkage_on = false;
    EXPECT_EQ(note(c, true), "");
}

}  // namespace
