// `quorvel slice job.quorvel` on projects written here with the project writer,
// through the built program and, where the program cannot reach a case or many cases
// share one check, through staging in this process: the options a project settles
// refused in the table's order before the file is touched, the printer and resin
// chosen from the options or the project with every message, only the active plate's
// visible models sliced and reported, the layer height rescaling the exposures, the
// output kind chosen by the output's name, stored trees standing with the built-in
// profile and their raft kept out of the trapped-resin check, a hollowed cube sliced
// with its drain hole open, an undrillable drain refused, and a project (ours, and
// one zipped by Python with its blob packed by hand) slicing to the very masks of the
// same model given as a mesh file.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "core_base/testing.hpp"
#include "core_engine/project.hpp"
#include "core_engine/project_archive.hpp"
#include "core_pipeline/read.hpp"
#include "core_volume/drain.hpp"
#include "json_values.hpp"
#include "model_files.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "files.hpp"
#include "process.hpp"
#include "quorvel_cli/stage.hpp"

namespace {

using test_files::read_file;
using test_files::entries;

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using core_base::record::Value;
using core_engine::project::ModelMeshes;
using core_engine::project::ObjectState;
using core_engine::project::Project;
using core_pipeline::read::Family;
using files::Vec3;
using files::keys;
using files::number;
using files::parse_json;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;
using Mesh = core_geometry::mesh::Mesh;

const std::string PROGRAM = QUORVEL_PROGRAM;



// A 30 x 24 mm plate of 600 x 480 px, 40 mm tall, reading GOO.
printer_profiles::printer::PrinterProfile tiny_printer(const std::string& name) {
    printer_profiles::printer::PrinterProfile p;
    p.name = name;
    p.display = {.width_px = 600, .height_px = 480, .width_mm = 30.0F, .height_mm = 24.0F, .grey_floor = 0};
    p.build_volume = {.x = 30.0F, .y = 24.0F, .z = 40.0F};
    return p;
}

// A resin tuned at 0.05 mm layers, exposed 2.5 s, light entering 0.2 mm.
printer_profiles::material::MaterialProfile grey_resin() {
    printer_profiles::material::MaterialProfile m;
    m.name = "Grey";
    m.layer_height_mm = 0.05F;
    m.exposure_s = 2.5F;
    m.bottom_layers = 2;
    m.penetration_depth_mm = 0.2F;
    return m;
}

ObjectState object(std::string name, std::uint32_t plate = 0, bool visible = true) {
    ObjectState o;
    o.name = std::move(name);
    o.plate = plate;
    o.visible = visible;
    return o;
}

ModelMeshes entry(const Mesh& mesh) {
    ModelMeshes e;
    e.source = std::make_shared<const Mesh>(mesh);
    return e;
}

// A project on the catalogue's printer "tiny" and resin "grey" at 0.05 mm layers,
// anti-aliased, one plate.
Project project_of(std::vector<ObjectState> objects, const std::vector<Mesh>& meshes) {
    Project p;
    p.manifest.printer = "tiny";
    p.manifest.resin = "grey";
    p.manifest.plates = {"plate"};
    p.manifest.slicing.layer_height_mm = 0.05F;
    p.manifest.slicing.anti_alias = true;
    p.manifest.objects = std::move(objects);
    for (const Mesh& m : meshes) p.meshes.push_back(entry(m));
    return p;
}

// A 4 x 4 x 2 mm block in the middle of the plate, its sides off the pixel grid.
Mesh block() { return files::box({13.02F, 10.03F, 0}, {17.01F, 14.04F, 2}); }

class SliceProject : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(dir_ / "profiles" / "printers");
        fs::create_directories(dir_ / "profiles" / "resins");
        const fs::path printer_file = dir_ / "profiles" / "printers" / "tiny.toml";
        files::write_text(printer_file, *tiny_printer("Tiny").to_toml_string(printer_file));
        // The catalogue's resin carries its own numbers for "tiny": 6 s.
        auto tuned = grey_resin();
        printer_profiles::material::PrinterTuning tuning;
        tuning.exposure_s = 6.0F;
        tuned.printers["tiny"] = tuning;
        const fs::path resin_file = dir_ / "profiles" / "resins" / "grey.toml";
        files::write_text(resin_file, *tuned.to_toml_string(resin_file));
        // The same printer and resin as files, without the tuning.
        files::write_text(tiny_file_, *tiny_printer("Tiny file").to_toml_string(tiny_file_));
        files::write_text(resin_file_, *grey_resin().to_toml_string(resin_file_));
    }

    void save(const std::string& name, const Project& project) const {
        auto saved = core_engine::project::save(work_ / name, project);
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
    }

    Outcome quorvel(std::vector<std::string> args) const {
        Spawn s;
        s.args.push_back(PROGRAM);
        s.args.insert(s.args.end(), args.begin(), args.end());
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = work_.string();
        return quorvel_cli::harness::run(s);
    }

    // The header and layer index of a sliced file of the working folder.
    core_format::reader::SlicedFile sliced(const std::string& name) const {
        auto opened = core_pipeline::read::open_file(work_ / name);
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
        return opened ? opened->file() : core_format::reader::SlicedFile{};
    }

    // The lit area of every layer of a sliced file of the working folder, mm2 (the
    // panel's pixels are 0.05 mm square; greys count by their share of white).
    std::vector<double> lit_mm2(const std::string& name) const {
        std::vector<double> out;
        auto opened = core_pipeline::read::open_file(work_ / name);
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
        if (!opened) return out;
        for (std::uint32_t i = 0; i < opened->file().layer_count(); ++i) {
            auto layer = opened->layer(i);
            EXPECT_TRUE(layer.has_value());
            double lit = 0.0;
            if (layer) {
                for (const auto& run : layer->runs) lit += static_cast<double>(run.length) * run.grey / 255.0;
            }
            out.push_back(lit * 0.05 * 0.05);
        }
        return out;
    }

    core_base::testing::TempDir dir_;
    fs::path work_ = dir_ / "work";
    fs::path tiny_file_ = dir_ / "tiny.toml";
    fs::path resin_file_ = dir_ / "grey.toml";
};

// Stages `path` in this process as `slice` does, with the job's options.
std::expected<quorvel_cli::stage::Staged, core_base::error::SharedError> staged(const fs::path& path,
                                                                               const quorvel_cli::args::JobArgs& job) {
    return quorvel_cli::stage::stage({path}, false, job, quorvel_cli::stage::Console{});
}

// The printer-and-resin options with one of them given.
quorvel_cli::args::ProfileArgs printer_id(std::string id) {
    quorvel_cli::args::ProfileArgs a;
    a.printer = std::move(id);
    return a;
}
quorvel_cli::args::ProfileArgs profile_file(fs::path path) {
    quorvel_cli::args::ProfileArgs a;
    a.profile = std::move(path);
    return a;
}
quorvel_cli::args::ProfileArgs resin_id(std::string id) {
    quorvel_cli::args::ProfileArgs a;
    a.resin = std::move(id);
    return a;
}
quorvel_cli::args::ProfileArgs material_file(fs::path path) {
    quorvel_cli::args::ProfileArgs a;
    a.material = std::move(path);
    return a;
}

std::string refusal(const std::string& named) {
    return named + " does not apply to a project, which carries its own; change it in the window";
}

TEST(ProjectBranch, EveryOptionTheProjectSettlesIsRefusedInTheTablesOrder) {
    using quorvel_cli::args::JobArgs;
    struct Case {
        std::string named;
        void (*set)(JobArgs&);
    };
    const Case cases[] = {
        {"--rotate", [](JobArgs& j) { j.import.transform.rotate = Vec3{0, 0, 90}; }},
        {"--scale", [](JobArgs& j) { j.import.transform.scale = Vec3{2, 2, 2}; }},
        {"--center", [](JobArgs& j) { j.import.transform.center = true; }},
        {"--orient", [](JobArgs& j) { j.import.transform.orient = true; }},
        {"--relief", [](JobArgs& j) { j.import.relief = 0.5F; }},
        {"--hollow", [](JobArgs& j) { j.hollow.thickness_mm = 2.0F; }},
        {"--drain-at or --channel", [](JobArgs& j) { j.hollow.drain_at.push_back({15, 12, 1}); }},
        {"--drain-at or --channel", [](JobArgs& j) { j.hollow.channels.push_back({{14, 12, 1}, {16, 12, 1}}); }},
        {"--supports", [](JobArgs& j) { j.support.supports = "medium"; }},
        {"--supports", [](JobArgs& j) { j.support.support_profile = "light.toml"; }},
        {"--adaptive", [](JobArgs& j) { j.slice.adaptive = true; }},
        {"--samples-per-layer", [](JobArgs& j) { j.slice.samples_per_layer = 2; }},
        {"--exposure-at", [](JobArgs& j) { j.slice.exposure_at.push_back({0.0F, 1.0F, 3.0F}); }},
        {"--remove-islands", [](JobArgs& j) { j.raster.remove_islands = true; }},
        // The command line takes a count only with --remove-islands, named first; the
        // branch refuses the count on its own as well.
        {"--hanging-passes", [](JobArgs& j) { j.raster.hanging_passes = 2; }},
        {"--no-anti-alias", [](JobArgs& j) { j.raster.no_anti_alias = true; }},
        {"--grey-levels", [](JobArgs& j) { j.raster.grey_levels = 4; }},
        {"--grey-floor", [](JobArgs& j) { j.raster.grey_floor = 10; }},
        {"--blur", [](JobArgs& j) { j.raster.blur = 1; }},
    };
    // Each alone, then each with every later row given too: the earliest is named.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].named + " (row " + std::to_string(i) + ")");
        JobArgs alone;
        cases[i].set(alone);
        JobArgs with_later = alone;
        for (std::size_t k = i + 1; k < std::size(cases); ++k) cases[k].set(with_later);
        for (const JobArgs& job : {alone, with_later}) {
            // The project does not exist: the refusal comes before the file is touched.
            const auto refused = staged("nowhere/job.quorvel", job);
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(core_base::error::chain(*refused.error()), refusal(cases[i].named));
        }
    }
    const auto arranged = quorvel_cli::stage::stage({"nowhere/job.quorvel"}, true, JobArgs{}, {});
    ASSERT_FALSE(arranged.has_value());
    EXPECT_EQ(core_base::error::chain(*arranged.error()),
              "a project stands where it was saved; arrange it in the window");
}

TEST_F(SliceProject, OptionsTheProjectSettlesAreRefusedBeforeTheFileIsRead) {
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    const Case cases[] = {
        {{"--blur", "1", "--rotate", "0,0,90"}, refusal("--rotate")},
        {{"--support-profile", "light.toml"}, refusal("--supports")},
        {{"--arrange", "--blur", "1"}, "a project stands where it was saved; arrange it in the window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        std::vector<std::string> args = {"slice", "missing.quorvel", "-o", "out.goo"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome o = quorvel(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "error: " + c.error + "\n");
    }
    EXPECT_TRUE(entries(work_).empty());

    // Only then is the file opened.
    const Outcome missing = quorvel({"slice", "missing.quorvel", "-o", "out.goo"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with("error: cannot open the project missing.quorvel: ")) << missing.err;

    // The counted options at their defaults change nothing, and the options that do
    // not shape the plate are taken.
    save("job.quorvel", project_of({object("block")}, {block()}));
    const Outcome defaults = quorvel({"slice", "job.quorvel", "-o", "job.goo", "--samples-per-layer", "1", "--blur",
                                      "0", "--check-drainage", "--slice-window", "8", "--raster-window", "2"});
    EXPECT_EQ(defaults.status, 0) << defaults.err;
    EXPECT_TRUE(fs::exists(work_ / "job.goo"));
}

TEST_F(SliceProject, ThePrinterAndResinComeFromTheOptionsElseFromTheProject) {
    const std::string printers_hint = "; run `quorvel profiles list` to see the printers there are: ";
    const std::string resins_hint = "; run `quorvel profiles list` to see the resins there are: ";
    struct Case {
        const char* what;
        std::optional<std::string> printer;  // the project's
        std::optional<std::string> resin;
        quorvel_cli::args::ProfileArgs options;
        std::string error;         // the start of the chain; empty: staged
        std::string printer_name;  // when staged
        float exposure_s;          // when staged: the resin's exposure
    };
    const fs::path absent = work_ / "absent.toml";
    // Damaged files of the profile folder: naming one says so, from the options or
    // from the project alike; the rest of the folder stays usable.
    const fs::path broken = dir_ / "profiles" / "printers" / "broken.toml";
    const fs::path murky = dir_ / "profiles" / "resins" / "murky.toml";
    files::write_text(broken, "name = \"B\n");
    files::write_text(murky, "name = [unfinished");
    const std::string broken_chain =
        "the printer broken in " + broken.string() + " is damaged: cannot parse " + broken.string() + ": ";
    const std::string murky_chain =
        "the resin murky in " + murky.string() + " is damaged: cannot parse " + murky.string() + ": ";
    const Case cases[] = {
        {"the project's, tuned for its printer", "tiny", "grey", {}, "", "Tiny", 6.0F},
        {"--printer wins, and tunes", "other", "grey", printer_id("tiny"), "", "Tiny", 6.0F},
        {"--profile wins, and does not tune", "nope", "grey", profile_file(tiny_file_), "", "Tiny file", 2.5F},
        {"--material is used as it is", "tiny", "nope", material_file(resin_file_), "", "Tiny", 2.5F},
        {"--resin wins", "tiny", "other", resin_id("grey"), "", "Tiny", 6.0F},
        {"--printer unknown", "tiny", "grey", printer_id("nope"),
         "--printer nope is not among your printers" + printers_hint +
             "there is no printer called nope in the catalogue",
         "", 0},
        {"project's printer unknown", "nope", "grey", {},
         "the project's printer nope is not among yours: pick one with --printer" + printers_hint +
             "there is no printer called nope in the catalogue",
         "", 0},
        {"no printer, no resin", std::nullopt, std::nullopt, {},
         "the project names no printer: pick one with --printer", "", 0},
        {"--resin unknown", "tiny", "grey", resin_id("nope"),
         "--resin nope is not among your resins" + resins_hint + "there is no resin called nope in the catalogue", "",
         0},
        {"project's resin unknown", "tiny", "nope", {},
         "the project's resin nope is not among yours: pick one with --resin" + resins_hint +
             "there is no resin called nope in the catalogue",
         "", 0},
        {"no resin", "tiny", std::nullopt, {}, "the project names no resin: pick one with --resin", "", 0},
        {"--printer damaged", "tiny", "grey", printer_id("broken"), broken_chain, "", 0},
        {"project's printer damaged", "broken", "grey", {}, broken_chain, "", 0},
        {"--resin damaged", "tiny", "grey", resin_id("murky"), murky_chain, "", 0},
        {"project's resin damaged", "tiny", "murky", {}, murky_chain, "", 0},
        {"--profile unreadable", "tiny", "grey", profile_file(absent), "cannot load " + absent.string() + ": ", "", 0},
        {"--material unreadable", "tiny", "grey", material_file(absent), "cannot load " + absent.string() + ": ", "",
         0},
    };
    const files::ProfileDir profiles(dir_ / "profiles");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project project = project_of({object("block")}, {block()});
        project.manifest.printer = c.printer;
        project.manifest.resin = c.resin;
        save("job.quorvel", project);
        quorvel_cli::args::JobArgs job;
        job.profile = c.options;
        const auto plate = staged(work_ / "job.quorvel", job);
        if (c.error.empty()) {
            ASSERT_TRUE(plate.has_value()) << core_base::error::chain(*plate.error());
            ASSERT_TRUE(plate->printer.has_value());
            EXPECT_EQ(plate->printer->name, c.printer_name);
            EXPECT_EQ(plate->material.exposure_s, c.exposure_s);
        } else {
            ASSERT_FALSE(plate.has_value());
            const std::string chain = core_base::error::chain(*plate.error());
            EXPECT_TRUE(chain.starts_with(c.error)) << chain;
        }
    }

    fs::remove(broken);
    fs::remove(murky);

    // The chain reaches the user whole.
    Project unknown = project_of({object("block")}, {block()});
    unknown.manifest.printer = "nope";
    save("job.quorvel", unknown);
    const Outcome o = quorvel({"slice", "job.quorvel", "-o", "job.goo"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "error: the project's printer nope is not among yours: pick one with --printer" + printers_hint +
                         "there is no printer called nope in the catalogue\n");
    EXPECT_FALSE(fs::exists(work_ / "job.goo"));
}

TEST_F(SliceProject, OnlyTheActivePlatesVisibleModelsAreSlicedAndReported) {
    // Cubes of 4, 9, 16 and 2 mm3, pixel-aligned; the second on another plate, the
    // third hidden.
    Project project =
        project_of({object("a"), object("b", 1), object("hidden", 0, false), object("d")},
                   {files::box({2, 2, 0}, {4, 4, 1}), files::box({8, 2, 0}, {11, 5, 1}),
                    files::box({14, 2, 0}, {18, 6, 1}), files::box({22, 2, 0}, {23, 3, 2})});
    project.manifest.plates = {"one", "two"};
    save("two.quorvel", project);
    const Outcome o = quorvel({"slice", "two.quorvel", "-o", "two.goo", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    const std::vector<std::string> plate_report = {"schema", "input",  "output",  "status",
                                                   "seconds", "models", "slicing", "cured"};
    EXPECT_EQ(keys(doc), plate_report);
    const auto& models = doc.find("models")->array;
    ASSERT_EQ(models.size(), 2U);
    EXPECT_EQ(keys(models[0]), std::vector<std::string>{"input"});
    EXPECT_EQ(models[0].find("input")->string, "a");
    EXPECT_EQ(models[1].find("input")->string, "d");
    EXPECT_EQ(number(doc.find("slicing")->find("layers")), 40);
    EXPECT_NEAR(number(doc.find("cured")->find("resin_mm3")), 4.0 + 2.0, 0.01);

    // The other plate when it is the active one.
    project.manifest.active_plate = 1;
    save("two.quorvel", project);
    quorvel_cli::args::JobArgs job;
    job.profile.profile = tiny_file_;
    job.profile.material = resin_file_;
    const auto second = staged(work_ / "two.quorvel", job);
    ASSERT_TRUE(second.has_value()) << core_base::error::chain(*second.error());
    ASSERT_EQ(second->parts.size(), 1U);
    EXPECT_EQ(second->parts[0].input, "b");
    ASSERT_EQ(second->models.size(), 1U);
    EXPECT_EQ(*second->models[0].mesh, *project.meshes[1].source);
}

TEST_F(SliceProject, TheLayerHeightOptionRescalesTheResinAndTheBands) {
    Project project = project_of({object("block")}, {block()});
    project.manifest.slicing.exposure = {{1.0F, 1.5F, 4.0F}};
    save("job.quorvel", project);
    const Outcome o = quorvel(
        {"slice", "job.quorvel", "-o", "job.goo", "--profile", tiny_file_.string(), "--layer-height", "0.03"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Against the resin's own 0.05 mm.
    const float factor = std::exp((0.03F - 0.05F) / 0.2F);
    const auto file = sliced("job.goo");
    EXPECT_NEAR(file.layer_height_mm, 0.03F, 0.0001F);
    EXPECT_EQ(file.exposure_s, 2.5F * factor);
    std::size_t banded = 0;
    for (const auto& layer : file.layers) {
        if (layer.z_mm > 1.01F && layer.z_mm < 1.49F) {
            EXPECT_EQ(layer.exposure_s, 4.0F * factor) << layer.z_mm;
            ++banded;
        } else if (layer.z_mm > 0.5F && layer.z_mm < 0.99F) {
            EXPECT_EQ(layer.exposure_s, 2.5F * factor) << layer.z_mm;
        }
    }
    EXPECT_GT(banded, 10U);

    // Within a ten-thousandth of the resin's own height nothing is rescaled.
    quorvel_cli::args::JobArgs job;
    job.profile.profile = tiny_file_;
    job.slice.layer_height = 0.05009F;
    const files::ProfileDir profiles(dir_ / "profiles");
    const auto near = staged(work_ / "job.quorvel", job);
    ASSERT_TRUE(near.has_value()) << core_base::error::chain(*near.error());
    EXPECT_EQ(near->exposure, project.manifest.slicing.exposure);
    EXPECT_EQ(near->material.exposure_s, 2.5F);
    EXPECT_EQ(near->cutting.layer_height_mm, 0.05009F);

    // The project file is not changed.
    auto reopened = core_engine::project::load(work_ / "job.quorvel");
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->manifest.slicing.layer_height_mm, 0.05F);
}

TEST_F(SliceProject, TheOutputsNameChoosesItsKindWhateverTheProjectWasSavedWith) {
    Project project = project_of({object("block")}, {block()});
    project.manifest.slicing.format.kind = printer_profiles::printer::OutputFormat::Kind::Ctb5;
    save("job.quorvel", project);
    const Outcome o = quorvel({"slice", "job.quorvel", "-o", "x.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto in = core_base::stream::FileReader::open(work_ / "x.goo");
    ASSERT_TRUE(in);
    auto family = core_pipeline::read::sniff(*in);
    ASSERT_TRUE(family.has_value());
    EXPECT_EQ(family->kind, Family::Kind::Goo);
    EXPECT_EQ(sliced("x.goo").layer_count(), 40U);
}

TEST_F(SliceProject, StoredTreesStandWithTheBuiltInProfileWhenTheProjectHasNoGroups) {
    // The 4 x 4 x 2 mm block raised 3 mm on one stored tree, in the block's own
    // coordinates: the root 1 mm above the plate, the tip under the block's middle.
    core_supports::tree::SupportTree tree;
    tree.nodes = {{.position = {15, 12, -2}, .radius_mm = 0.6F, .parent = std::nullopt, .point = std::nullopt},
                  {.position = {15, 12, -0.3F}, .radius_mm = 0.4F, .parent = 0U, .point = std::nullopt}};
    tree.landing.base = {15, 12, -3};
    Project project = project_of({object("raised")}, {files::box({13, 10, 0}, {17, 14, 2})});
    project.manifest.objects[0].transform.translation = {0, 0, 3};
    project.manifest.objects[0].supports.grown = {tree};
    save("raised.quorvel", project);

    const Outcome o = quorvel({"slice", "raised.quorvel", "-o", "raised.goo", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(number(parse_json(o.out).find("slicing")->find("layers")), 100);
    const auto lit = lit_mm2("raised.goo");
    ASSERT_EQ(lit.size(), 100U);
    // Under the block only the tree: its foot on the plate, then its trunk, thinner
    // than the block.
    EXPECT_GT(lit[0], 1.0);
    for (const std::size_t layer : {20U, 40U, 55U}) {
        EXPECT_GT(lit[layer], 0.1) << layer;
        EXPECT_LT(lit[layer], 8.0) << layer;
    }
    EXPECT_NEAR(lit[80], 16.0, 0.01);

    // Standing on the project's raft, the raft's box joins the plate's rafts (which
    // the trapped-resin check leaves out), as a raft stood on the slice road does.
    quorvel_cli::args::JobArgs job;
    job.profile = profile_file(tiny_file_);
    job.profile.material = resin_file_;
    const auto bare = staged(work_ / "raised.quorvel", job);
    ASSERT_TRUE(bare.has_value()) << core_base::error::chain(*bare.error());
    EXPECT_TRUE(bare->rafts.empty());
    auto raft = printer_profiles::support::SupportProfile::medium().raft;
    raft.enabled = true;
    raft.style = printer_profiles::support::RaftStyle::Skates;
    project.manifest.supports.raft = raft;
    save("raft.quorvel", project);
    const auto rafted = staged(work_ / "raft.quorvel", job);
    ASSERT_TRUE(rafted.has_value()) << core_base::error::chain(*rafted.error());
    ASSERT_EQ(rafted->rafts.size(), 1U);
    const auto& box = rafted->rafts[0];
    EXPECT_EQ(box.min.z, 0.0F);
    EXPECT_EQ(box.max.z, 2.0F * raft.thickness_mm);
    EXPECT_LT(box.min.x, 15.0F);
    EXPECT_GT(box.max.x, 15.0F);
    EXPECT_LT(box.min.y, 12.0F);
    EXPECT_GT(box.max.y, 12.0F);
}

TEST_F(SliceProject, AHollowedCubeSlicesWithItsDrainHoleOpen) {
    // A 10 mm cube with a 1 mm wall (its shell mesh: the outside, then the cavity
    // wound inward) and a 3 mm hole down through the middle of its top.
    const Mesh outside = files::box({10, 7, 0}, {20, 17, 10});
    Mesh shell = outside;
    const Mesh cavity = files::box({11, 8, 1}, {19, 16, 9});
    for (const Vec3& p : cavity.positions) shell.positions.push_back(p);
    for (const auto& t : cavity.triangles) shell.triangles.push_back({t[0] + 8, t[2] + 8, t[1] + 8});
    core_engine::project::BuiltCavity built;
    built.wall.thickness_mm = 1.0F;
    built.wall.precision = 0.5F;
    built.cavity_faces = {.start = 12, .end = 24};
    built.cavity_mm3 = 512.0F;
    built.voxel_mm = 0.1F;

    for (const bool drilled : {false, true}) {
        SCOPED_TRACE(drilled ? "drilled" : "closed");
        Project project = project_of({object("hollow")}, {outside});
        project.manifest.objects[0].hollow.built = built;
        if (drilled) {
            project.manifest.objects[0].hollow.drains = {core_volume::drain::DrainHole{
                .at = {15, 12, 10}, .axis = {0, 0, -1}, .diameter_mm = 3.0F, .depth_mm = 2.0F, .taper = 1.0F}};
        }
        project.meshes[0].shell = std::make_shared<const Mesh>(shell);
        save("hollow.quorvel", project);
        const Outcome o = quorvel({"slice", "hollow.quorvel", "-o", "hollow.goo"});
        ASSERT_EQ(o.status, 0) << o.err;
        const auto lit = lit_mm2("hollow.goo");
        ASSERT_EQ(lit.size(), 200U);
        // The floor is whole, the middle a ring, the top open where the hole is.
        EXPECT_NEAR(lit[10], 100.0, 0.05);
        EXPECT_NEAR(lit[100], 100.0 - 64.0, 0.05);
        const double hole = 3.14159265 * 1.5 * 1.5;
        EXPECT_NEAR(lit[190], drilled ? 100.0 - hole : 100.0, 0.3);
    }

    // A shell, a hole or a channel has the slice look for trapped resin; blockers
    // alone do not, and --check-drainage always does.
    struct Case {
        const char* what;
        void (*set)(core_engine::project::ObjectHollowState&);
        bool asked;  // --check-drainage
        bool checked;
    };
    const Case cases[] = {
        {"nothing", [](core_engine::project::ObjectHollowState&) {}, false, false},
        {"asked", [](core_engine::project::ObjectHollowState&) {}, true, true},
        {"a blocker",
         [](core_engine::project::ObjectHollowState& h) { h.blockers.push_back({{15, 12, 5}, {15, 12, 6}, 1}); },
         false, false},
        {"a hole", [](core_engine::project::ObjectHollowState& h) {
             h.drains.push_back({.at = {15, 12, 2}, .axis = {0, 0, -1}, .diameter_mm = 1, .depth_mm = 1, .taper = 1});
         },
         false, true},
        {"a channel", [](core_engine::project::ObjectHollowState& h) {
             h.channels.push_back({.points = {{14, 12, 2}, {16, 12, 2}}, .diameter_mm = 1});
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project project = project_of({object("block")}, {block()});
        c.set(project.manifest.objects[0].hollow);
        save("check.quorvel", project);
        quorvel_cli::args::JobArgs job;
        job.profile = profile_file(tiny_file_);
        job.profile.material = resin_file_;
        job.slice.check_drainage = c.asked;
        const auto plate = staged(work_ / "check.quorvel", job);
        ASSERT_TRUE(plate.has_value()) << core_base::error::chain(*plate.error());
        EXPECT_EQ(plate->check_drainage, c.checked);
    }
}

TEST_F(SliceProject, ADrainThatCannotBeDrilledFailsAndWritesNothing) {
    Project project = project_of({object("block")}, {block()});
    const core_volume::drain::DrainHole hole{
        .at = {15, 12, 2}, .axis = {0, 0, -1}, .diameter_mm = 0.0F, .depth_mm = 1.0F, .taper = 1.0F};
    project.manifest.objects[0].hollow.drains = {hole};
    save("job.quorvel", project);
    const Outcome o = quorvel({"slice", "job.quorvel", "-o", "job.goo"});
    EXPECT_EQ(o.status, 1);
    const auto drilled = core_volume::drain::drill(std::span(&hole, 1), {});
    ASSERT_FALSE(drilled.has_value());
    EXPECT_EQ(o.err, "error: drilling the drains: " + drilled.error().message() + "\n");
    EXPECT_EQ(entries(work_), std::set<std::string>{"job.quorvel"});
}

TEST_F(SliceProject, AProjectSlicesToTheMasksOfItsModelGivenAsAMeshFile) {
    save("job.quorvel", project_of({object("block")}, {block()}));
    files::write_stl(work_ / "block.stl", block());
    const Outcome from_project = quorvel({"slice", "job.quorvel", "-o", "project_masks"});
    ASSERT_EQ(from_project.status, 0) << from_project.err;
    const Outcome from_mesh = quorvel({"slice", "block.stl", "--printer", "tiny", "--resin", "grey", "--layer-height",
                                       "0.05", "-o", "mesh_masks"});
    ASSERT_EQ(from_mesh.status, 0) << from_mesh.err;

    const auto names = entries(work_ / "project_masks");
    ASSERT_EQ(names.size(), 40U);
    EXPECT_EQ(entries(work_ / "mesh_masks"), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(work_ / "project_masks" / name), read_file(work_ / "mesh_masks" / name));
    }
}

// A project made by another program from the file layout alone: Python's own ZIP
// writer, the mesh blob packed by hand from the vertex and triangle lists, the
// entries in another order. It slices to the same masks as ours and as the mesh.
TEST_F(SliceProject, AProjectWrittenByAnotherProgramSlicesToTheSameMasks) {
    const char* python = "/usr/bin/python3";
    if (!fs::exists(python)) GTEST_SKIP() << "no " << python;
    save("job.quorvel", project_of({object("block")}, {block()}));
    const Mesh mesh = block();
    {
        std::ofstream lists(work_ / "block.lists");
        for (const auto& p : mesh.positions) lists << "v " << fmt::format("{} {} {}", p.x, p.y, p.z) << "\n";
        for (const auto& t : mesh.triangles) lists << "t " << t[0] << " " << t[1] << " " << t[2] << "\n";
    }
    const std::string script = R"(
import struct, sys, zipfile
manifest = zipfile.ZipFile('job.quorvel').read('project.json')
v, t = [], []
for line in open('block.lists'):
    kind, *rest = line.split()
    (v if kind == 'v' else t).append(rest)
blob = b'QVLM' + struct.pack('<II', len(v), len(t))
blob += b''.join(struct.pack('<3f', *map(float, p)) for p in v)
blob += b''.join(struct.pack('<3I', *map(int, c)) for c in t)
with zipfile.ZipFile('foreign.quorvel', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('models/0/source.mesh', blob)
    z.writestr('notes.txt', 'ignored by the reader')
    z.writestr('project.json', manifest)
)";
    Spawn make;
    make.args = {python, "-c", script};
    make.cwd = work_.string();
    const Outcome made = quorvel_cli::harness::run(make);
    ASSERT_EQ(made.status, 0) << made.err;

    const Outcome ours = quorvel({"slice", "job.quorvel", "-o", "our_masks"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    const Outcome foreign = quorvel({"slice", "foreign.quorvel", "-o", "foreign_masks"});
    ASSERT_EQ(foreign.status, 0) << foreign.err;
    files::write_stl(work_ / "block.stl", block());
    const Outcome from_mesh = quorvel({"slice", "block.stl", "--printer", "tiny", "--resin", "grey", "--layer-height",
                                       "0.05", "-o", "mesh_masks"});
    ASSERT_EQ(from_mesh.status, 0) << from_mesh.err;

    const auto names = entries(work_ / "foreign_masks");
    ASSERT_EQ(names.size(), 40U);
    EXPECT_EQ(entries(work_ / "our_masks"), names);
    EXPECT_EQ(entries(work_ / "mesh_masks"), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(work_ / "foreign_masks" / name), read_file(work_ / "our_masks" / name));
        EXPECT_EQ(read_file(work_ / "foreign_masks" / name), read_file(work_ / "mesh_masks" / name));
    }
}

}  // namespace
