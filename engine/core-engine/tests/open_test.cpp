// Opening one plate of a project built in memory: which objects become models and
// where they stand, the hollowed mesh with its drain bodies, the drilling error of a
// drain that cannot be drilled, the resin and bands rescaled to the project's layer
// height, the settings handed over, and stored trees stood under their placement.

#include "core_engine/open.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_pipeline/format.hpp"
#include "core_volume/drain.hpp"
#include "engine_meshes.hpp"

namespace {

using core_engine::open::Machine;
using core_engine::open::open_plate;
using core_engine::project::BuiltCavity;
using core_engine::project::ModelMeshes;
using core_engine::project::ObjectState;
using core_engine::project::Project;
using core_format::exposure::ExposureRange;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_volume::drain::DrainHole;
using engine_test::box;
using engine_test::shared;
using printer_profiles::material::MaterialProfile;
using printer_profiles::printer::OutputFormat;

// Builds the stored meshes of one object. Entries are matched to manifest objects by index, so the
// tests add them in the same order as the objects. A null shell means that no hollowed mesh is
// stored.
ModelMeshes entry(Mesh source, SharedMesh shell = nullptr) {
    ModelMeshes e;
    e.source = shared(std::move(source));
    e.shell = std::move(shell);
    return e;
}

// The placement, hollowing and supports stay at their defaults; tests set those they need on the
// manifest afterwards.
ObjectState object(std::string name, std::uint32_t plate, bool visible = true) {
    ObjectState o;
    o.name = std::move(name);
    o.plate = plate;
    o.visible = visible;
    return o;
}

// A 10 mm cube and its shell with a 1 mm wall: the outer faces (0 to 11), then the
// cavity's faces wound inward (12 to 23).
Mesh cube() { return box(0, 0, 0, 10, 10, 10); }
Mesh hollowed_cube() {
    Mesh shell = cube();
    const Mesh cavity = engine_test::inverted(box(1, 1, 1, 9, 9, 9));
    // The cavity's indices count from zero in its own mesh, so they must be shifted by the number
    // of outer vertices. The count has to be taken before the insert below, which changes it.
    const auto base = static_cast<std::uint32_t>(shell.positions.size());
    shell.positions.insert(shell.positions.end(), cavity.positions.begin(), cavity.positions.end());
    for (auto t : cavity.triangles) shell.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    return shell;
}

// The record that goes with hollowed_cube(); the two must change together, as the wall, face range
// and volume describe that mesh.
BuiltCavity built_cavity() {
    BuiltCavity b;
    b.wall.thickness_mm = 1.0F;
    b.wall.precision = 0.5F;
    // Half open: triangles 12 to 23 are the cavity, after the 12 of the outer cube.
    b.cavity_faces = {.start = 12, .end = 24};
    // The cavity runs from 1 to 9 mm on each axis, so 8 x 8 x 8 = 512.
    b.cavity_mm3 = 512.0F;
    b.voxel_mm = 0.25F;
    return b;
}

// A straight hole into the top of the cube.
DrainHole top_hole(float diameter) {
    // Starts on the top face at z = 10 and runs 2 mm down to z = 8, through the 1 mm wall and 1 mm
    // into the cavity that begins at z = 9. A diameter of zero gives a hole that drilling refuses.
    return DrainHole{.at = {5, 5, 10}, .axis = {0, 0, -1}, .diameter_mm = diameter, .depth_mm = 2.0F, .taper = 1.0F};
}

// The rescaling test counts on the 0.05 mm layer height set here as the resin's height before any
// printer tuning.
Machine machine() {
    Machine m;
    m.printer.name = "Tiny";
    m.printer.output.kind = OutputFormat::Kind::Goo;
    m.material.name = "Grey";
    m.material.layer_height_mm = 0.05F;
    m.material.exposure_s = 2.5F;
    return m;
}

// Plate 0 of the project for the machine above.
core_engine::plate::Plate opened(const Project& project, const Machine& m = machine()) {
    // The 4 is the raster window and 1234 the creation time in seconds.
    auto plate = open_plate(project, m, 4, 1234, project.manifest.active_plate);
    EXPECT_TRUE(plate.has_value()) << (plate ? "" : plate.error().message());
    // A failure is recorded without stopping the test, and an empty plate comes back, so callers
    // assert the number of models or bands before indexing.
    return plate ? std::move(*plate) : core_engine::plate::Plate{};
}

// Starts from an inside-out infinite box so that the first vertex sets both corners. A mesh
// without vertices returns that infinite box, unlike engine_test::bounds, which reads the first
// vertex with at().
std::pair<Vec3, Vec3> bounds(const Mesh& m) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    Vec3 lo{INF, INF, INF};
    Vec3 hi{-INF, -INF, -INF};
    for (const Vec3& p : m.positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    return {lo, hi};
}

TEST(Open, OnlyTheVisibleObjectsOfThePlateBecomeModelsWhereTheyWereSaved) {
    Project project;
    project.manifest.plates = {"first", "second"};
    // Objects 0 and 3 stay: 1 is on the other plate and 2 is hidden. The gap between them shows
    // that models are matched to the right object and not merely to the first ones.
    project.manifest.objects = {object("a", 0), object("b", 1), object("hidden", 0, false), object("c", 0)};
    project.manifest.objects[0].transform.translation = {3.0F, 4.0F, 0.5F};
    project.manifest.objects[3].transform.translation = {-2.0F, 1.0F, 0.0F};
    project.manifest.objects[3].transform.rotation = {0.0F, 0.0F, 0.5F};
    project.manifest.objects[3].transform.scale = {2.0F, 2.0F, 1.0F};
    for (std::size_t i = 0; i < project.manifest.objects.size(); ++i) {
        project.meshes.push_back(entry(box(0, 0, 0, 1.0F + static_cast<float>(i), 1, 1)));
    }

    const auto plate = opened(project);
    ASSERT_EQ(plate.models.size(), 2U);
    EXPECT_EQ(core_engine::open::kept_objects(project, 0), (std::vector<std::size_t>{0, 3}));
    const std::size_t objects[] = {0, 3};
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& model = plate.models[k];
        EXPECT_EQ(model.placement, project.manifest.objects[objects[k]].transform);
        // Comparing addresses shows that the plate refers to the project's own mesh.
        EXPECT_EQ(model.mesh.get(), project.meshes[objects[k]].source.get()) << "shared, not copied";
        EXPECT_EQ(model.shell, nullptr);
        EXPECT_TRUE(model.supports.empty());
    }

    // The other plate, and a plate no object is on.
    auto second = open_plate(project, machine(), 4, 0, 1);
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(second->models.size(), 1U);
    EXPECT_EQ(second->models[0].mesh.get(), project.meshes[1].source.get());
    // Index 7 lies beyond the two named plates, yet gives a plate without models and not an error.
    auto none = open_plate(project, machine(), 4, 0, 7);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->models.empty());
}

TEST(Open, AHollowedModelPrintsItsShellMeshWithItsDrainBodies) {
    Project project;
    project.manifest.plates = {"plate"};
    // Hollowed and drilled; drilled only; hollowed with its shell entry missing.
    project.manifest.objects = {object("both", 0), object("drilled", 0), object("lost shell", 0)};
    // The cavity record and the shell mesh are stored apart, the record in the manifest and the
    // mesh in the entry, which is how the third object can have one without the other.
    project.manifest.objects[0].hollow.built = built_cavity();
    project.manifest.objects[0].hollow.drains = {top_hole(2.0F)};
    project.manifest.objects[1].hollow.drains = {top_hole(2.0F)};
    project.manifest.objects[2].hollow.built = built_cavity();
    const SharedMesh shell = shared(hollowed_cube());
    project.meshes = {entry(cube(), shell), entry(cube()), entry(cube())};

    const auto plate = opened(project);
    ASSERT_EQ(plate.models.size(), 3U);

    // The hollowed mesh in `mesh`, the drain bodies (wound inward) in `shell`.
    EXPECT_EQ(plate.models[0].mesh.get(), shell.get());
    ASSERT_NE(plate.models[0].shell, nullptr);
    EXPECT_FALSE(plate.models[0].shell->triangles.empty());
    // Inward faces give a negative signed volume, which marks the bodies as material to take away.
    EXPECT_LT(engine_test::volume(*plate.models[0].shell), 0.0);

    // Without a cavity the hole is drilled as stored.
    EXPECT_EQ(plate.models[1].mesh.get(), project.meshes[1].source.get());
    const DrainHole holes[] = {top_hole(2.0F)};
    const auto drilled = core_volume::drain::drill(holes, {});
    ASSERT_TRUE(drilled.has_value());
    ASSERT_NE(plate.models[1].shell, nullptr);
    // Compared by value, since open_plate drills its own body from the stored hole.
    EXPECT_EQ(*plate.models[1].shell, *drilled);

    // With the shell mesh gone the object falls back to its solid source, and no drain bodies are
    // made as it has no drains.
    EXPECT_EQ(plate.models[2].mesh.get(), project.meshes[2].source.get());
    EXPECT_EQ(plate.models[2].shell, nullptr);
}

TEST(Open, ADrainThatCannotBeDrilledFailsWithDrillingsError) {
    struct Case {
        const char* what;
        std::vector<DrainHole> drains;
        std::vector<core_volume::drain::Channel> channels;
        bool hollowed;
    };
    // Each case holds one thing that drilling refuses: a zero diameter, a zero diameter behind a
    // good hole in a hollowed model, and a path with a single point and so no length.
    const Case cases[] = {
        {"hole of no width", {top_hole(0.0F)}, {}, false},
        {"hole of no width in a hollow", {top_hole(2.0F), top_hole(0.0F)}, {}, true},
        {"channel of one point", {}, {{.points = {{5, 5, 10}}, .diameter_mm = 2.0F}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        project.manifest.plates = {"plate"};
        // The faulty object comes second, so an error must fail the whole plate even after another
        // object has opened well.
        project.manifest.objects = {object("fine", 0), object("broken", 0)};
        project.manifest.objects[1].hollow.drains = c.drains;
        project.manifest.objects[1].hollow.channels = c.channels;
        project.meshes = {entry(cube()), entry(cube())};
        if (c.hollowed) {
            project.manifest.objects[1].hollow.built = built_cavity();
            project.meshes[1].shell = shared(hollowed_cube());
        }

        auto plate = open_plate(project, machine(), 1, 0, 0);
        ASSERT_FALSE(plate.has_value());
        // Drilling the same lists directly gives the expected error, so the test states no wording
        // of its own.
        const auto expected = core_volume::drain::drill(c.drains, c.channels);
        ASSERT_FALSE(expected.has_value());
        EXPECT_EQ(plate.error(), expected.error());
        EXPECT_EQ(plate.error().message(), expected.error().message());
    }
}

// Exposure follows exp((h - h0) / dp). From 0.05 to 0.03 mm with dp 0.2 the factor is exp(-0.1),
// about 0.905, so 2.5 s becomes about 2.26 s and 7 s about 6.33 s. From the tuned 0.1 mm it is
// exp(-0.35), about 0.705. The third case differs by 0.00009 mm, under the 0.0001 limit, and keeps
// its exposures.
TEST(Open, TheResinAndItsBandsAreRescaledToTheProjectsLayerHeight) {
    struct Case {
        const char* what;
        float h;                               // the project's layer height
        std::optional<std::string> printer_id;  // the machine's
        float h0;                              // the resin's own layer height after tuning
        float dp;                              // its penetration depth, as used
    };
    const Case cases[] = {
        {"thinner", 0.03F, std::nullopt, 0.05F, 0.2F},
        {"thicker, tuned for the printer", 0.03F, "tiny", 0.1F, 0.2F},
        {"within a ten-thousandth", 0.05009F, std::nullopt, 0.05F, 0.2F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m = machine();
        m.material.penetration_depth_mm = 0.2F;
        m.material.exposure_s = 2.5F;
        m.material.compensation.shrink_x_pct = 101.0F;
        printer_profiles::material::PrinterTuning tuning;
        tuning.layer_height_mm = 0.1F;
        // Present in every case but applied just where the machine's printer id is "tiny";
        // otherwise the resin's own 0.05 mm remains the starting height.
        m.material.printers["tiny"] = tuning;
        m.printer_id = c.printer_id;

        Project project;
        project.manifest.slicing.layer_height_mm = c.h;
        // The first band equals the resin's exposure and the second does not, which shows that
        // bands are multiplied by the factor and not replaced by the resin's value.
        project.manifest.slicing.exposure = {{0.0F, 1.0F, 2.5F}, {1.0F, 5.0F, 7.0F}};
        const auto plate = opened(project, m);

        const float delta = c.h - c.h0;
        // The bands are compared exactly below, so this must keep the order of the float
        // operations; an equal formula written another way can differ in the last bit.
        const float factor = std::fabs(delta) >= 0.0001F ? std::exp(delta / c.dp) : 1.0F;
        ASSERT_EQ(plate.exposure.size(), 2U);
        EXPECT_EQ(plate.exposure[0], (ExposureRange{0.0F, 1.0F, 2.5F * factor}));
        EXPECT_EQ(plate.exposure[1], (ExposureRange{1.0F, 5.0F, 7.0F * factor}));
        // The band that held the resin's exposure still holds it.
        EXPECT_EQ(plate.exposure[0].exposure_s, plate.material.exposure_s);
        EXPECT_EQ(plate.material.layer_height_mm, c.h);
        EXPECT_EQ(plate.slicing.layer_height_mm, c.h);
        EXPECT_EQ(plate.slicing.compensation.shrink_x_pct, 101.0F);
        // The printer's tuning is applied before rescaling, since it changes the height that the
        // rescaling starts from.
        const MaterialProfile tuned = c.printer_id ? m.material.starting_point(*c.printer_id) : m.material;
        EXPECT_EQ(plate.material, tuned.rescaled_to(c.h));
    }
}

TEST(Open, TheSlicingAndRasterSettingsComeFromTheProject) {
    Machine m = machine();
    // Differs on purpose from the Cxdlp3 saved in the project below, so the format check can tell
    // which of the two wins.
    m.printer.output.kind = OutputFormat::Kind::Cxdlp4;
    Project project;
    // A reference into the project, so the changes made further down reach the second open_plate
    // call.
    auto& slicing = project.manifest.slicing;
    slicing.adaptive = core_slicer::adaptive::AdaptiveSettings{.cusp_mm = 0.02F, .min_height_mm = 0.025F,
                                                               .max_height_mm = 0.05F};
    slicing.samples = 3;
    slicing.anti_alias = true;
    slicing.grey_levels = 8;
    slicing.blur_px = 2;
    slicing.remove_islands = true;
    slicing.hanging_passes = 5;
    slicing.format.kind = OutputFormat::Kind::Cxdlp3;

    auto plate = open_plate(project, m, 6, 1700000000, 0);
    ASSERT_TRUE(plate.has_value());
    EXPECT_EQ(plate->printer, m.printer);
    EXPECT_EQ(plate->slicing.adaptive, slicing.adaptive);
    EXPECT_EQ(plate->slicing.samples, 3);
    // Nothing in this test sets the slice window, unlike the raster window, which is the third
    // argument of open_plate.
    EXPECT_EQ(plate->slicing.slice_window, 64U);
    EXPECT_EQ(plate->raster_window, 6U);
    EXPECT_EQ(plate->created_s, 1700000000U);
    // The plate keeps the opposite of the project's anti_alias flag.
    EXPECT_FALSE(plate->no_anti_alias);
    EXPECT_EQ(plate->grey_levels, std::optional<std::uint8_t>(8));
    EXPECT_EQ(plate->grey_floor, std::nullopt);
    EXPECT_EQ(plate->blur_px, 2);
    EXPECT_TRUE(plate->remove_islands);
    EXPECT_EQ(plate->hanging_passes, 5U);
    // The saved kind, reconciled with the printer's CXDLP version.
    EXPECT_EQ(plate->format, core_pipeline::format::SlicedFormat::of_output(m.printer.output));

    slicing.anti_alias = false;
    // Outside the CXDLP kinds the saved format stands, even though the printer's own output is
    // still Cxdlp4.
    slicing.format.kind = OutputFormat::Kind::Ctb5;
    plate = open_plate(project, m, 6, 0, 0);
    ASSERT_TRUE(plate.has_value());
    EXPECT_TRUE(plate->no_anti_alias);
    EXPECT_EQ(plate->format, core_pipeline::format::SlicedFormat::of_output(slicing.format));
}

// One tree standing on the plate 5 mm under a cube raised 5 mm, in model coordinates.
core_supports::tree::SupportTree tree_under_cube() {
    core_supports::tree::SupportTree tree;
    // Model coordinates, where the cube's underside is z = 0 and the plate z = -5. Raised by 5 mm,
    // the nodes stand at z = 1.5 and 4.5 and the landing at 0.
    tree.nodes = {{.position = {5, 5, -3.5F}, .radius_mm = 0.6F, .parent = std::nullopt, .point = std::nullopt},
                  {.position = {5, 5, -0.5F}, .radius_mm = 0.4F, .parent = 0U, .point = std::nullopt}};
    tree.root = 0;
    tree.landing.base = {5, 5, -5};
    return tree;
}

// Opens the same project twice, first without support groups and then with one, and compares the
// two meshes.
TEST(Open, StoredTreesStandUnderTheModelWithTheMediumProfileWhenThereIsNoGroup) {
    Project project;
    project.manifest.objects = {object("raised", 0)};
    // The 5 mm lift matches the landing depth of tree_under_cube(); changing one alone would leave
    // the foot above or below the plate.
    project.manifest.objects[0].transform.translation = {2.0F, 3.0F, 5.0F};
    project.manifest.objects[0].supports.grown = {tree_under_cube()};
    project.meshes = {entry(cube())};

    const auto plate = opened(project);
    ASSERT_EQ(plate.models.size(), 1U);
    const auto& supports = plate.models[0].supports;
    ASSERT_EQ(supports.size(), 1U) << "one mesh for the one profile";
    ASSERT_NE(supports[0], nullptr);
    ASSERT_FALSE(supports[0]->triangles.empty());
    // In plate coordinates: standing on the plate, under the raised cube's middle.
    const auto [lo, hi] = bounds(*supports[0]);
    EXPECT_NEAR(lo.z, 0.0F, 1e-3F);
    // The raised cube's underside is at 5 mm, and the tree may not reach past it.
    EXPECT_LE(hi.z, 5.0F + 1e-3F);
    // The tree stands at x = 5, y = 5 in the model, so the shift by (2, 3) puts its middle at (7,
    // 8), which the bounds must enclose.
    EXPECT_LT(lo.x, 7.0F);
    EXPECT_GT(hi.x, 7.0F);
    EXPECT_LT(lo.y, 8.0F);
    EXPECT_GT(hi.y, 8.0F);

    // A group's own profile shapes the tree: six sides to a cross-section, not twelve.
    auto six = printer_profiles::support::SupportProfile::medium();
    six.name = "Six";
    six.facets = 6;
    // The tree names no group itself, yet is expected to take this one's profile.
    project.manifest.supports.groups = {{.name = "one", .profile = six}};
    const auto grouped = opened(project);
    ASSERT_EQ(grouped.models.size(), 1U);
    ASSERT_EQ(grouped.models[0].supports.size(), 1U);
    ASSERT_NE(grouped.models[0].supports[0], nullptr);
    // Fewer sides round each cross-section mean fewer triangles for the same tree. The reference
    // to the first plate's supports is still valid here, as that plate lives to the end of the
    // test.
    EXPECT_LT(grouped.models[0].supports[0]->triangles.size(), supports[0]->triangles.size());
}

}  // namespace
