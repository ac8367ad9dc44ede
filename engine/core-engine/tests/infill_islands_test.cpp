// A hollowed model with an infill lattice prints no island that the hollow alone does
// not have: every wall, cap and rod of the lattice starts on the floor, the shell or
// lattice already built. Each model is hollowed twice (without and with the lattice),
// sliced, rasterised and measured layer by layer as a print is, and the islands of the
// two stacks compared.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core_analysis/stack.hpp"
#include "core_base/testing.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/weld.hpp"
#include "core_mesh_io/loader.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/infill.hpp"
#include "engine_meshes.hpp"
#include "print_stack.hpp"
#include "round_meshes.hpp"

namespace {

using core_analysis::stack::Risk;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_volume::infill::InfillPattern;
using core_volume::infill::InfillSettings;

// The 46 mm sphere, a cylinder 36 mm across and 30 mm tall, and a torus lying flat
// (16 mm from its axis to the middle of a tube 16 mm thick), all on the plate.
Mesh sphere() { return engine_test::sphere(25.0F, 25.0F, 0.0F, 23.0F); }
Mesh cylinder() { return engine_test::cylinder(25.0F, 25.0F, 18.0F, 30.0F); }
Mesh torus() { return engine_test::torus(25.0F, 25.0F, 16.0F, 8.0F); }

Mesh hollowed(const Mesh& mesh, const std::optional<InfillSettings>& infill) {
    core_volume::hollow::HollowParams params;
    params.thickness_mm = 2.0F;
    params.precision = 0.5F;
    params.infill = infill;
    const auto bvh = core_geometry::bvh::Bvh::build(mesh);
    auto field = core_volume::hollow::cavity_field(mesh, bvh, params, core_geometry::math::Mat3::identity(), {});
    EXPECT_TRUE(field.has_value()) << (field ? "" : field.error().message());
    if (!field) return {};
    auto carved = core_volume::hollow::carve(mesh, *field, {}, infill, {});
    EXPECT_TRUE(carved.has_value()) << (carved ? "" : carved.error().message());
    return carved ? std::move(carved->mesh) : Mesh{};
}

// The islands of the print of `mesh` on a 50 mm panel of 0.05 mm pixels and layers.
std::vector<Risk> islands_of(const Mesh& mesh) { return engine_test::measured_print(mesh, {}).islands; }

using engine_test::listed;

// The islands of `filled` that `plain` does not have in the same layer within 1 mm.
std::vector<Risk> added(const std::vector<Risk>& plain, const std::vector<Risk>& filled) {
    std::vector<Risk> out;
    for (const Risk& r : filled) {
        bool known = false;
        for (const Risk& p : plain) {
            known = known || (p.layer == r.layer && std::hypot(p.x_mm - r.x_mm, p.y_mm - r.y_mm) < 1.0F);
        }
        if (!known) out.push_back(r);
    }
    return out;
}

struct Model {
    const char* name;
    Mesh (*make)();
};

const Model MODELS[] = {{"sphere", sphere}, {"cylinder", cylinder}, {"torus", torus}};

TEST(InfillIslands, NoPatternAddsAnIslandToAHollowedModel) {
    for (const Model& model : MODELS) {
        const Mesh mesh = model.make();
        const Mesh shell = hollowed(mesh, std::nullopt);
        const std::vector<Risk> plain = islands_of(shell);
        for (const InfillPattern pattern : {InfillPattern::Grid, InfillPattern::Hive, InfillPattern::Scaffold}) {
            SCOPED_TRACE(std::string(model.name) + " " + core_volume::infill::to_json(pattern));
            const Mesh filled = hollowed(mesh, InfillSettings{pattern, 5.0F, 0.15F});
            ASSERT_GT(filled.triangles.size(), shell.triangles.size() + 1000) << "the lattice is there";
            const std::vector<Risk> more = added(plain, islands_of(filled));
            EXPECT_TRUE(more.empty()) << "islands the lattice adds:\n" << listed(more);
        }
    }
}

// The 40 mm cube: flat floor and ceiling, every pattern stands as it did.
TEST(InfillIslands, CubeStaysFreeOfIslands) {
    const Mesh cube = engine_test::box(5.0F, 5.0F, 0.0F, 45.0F, 45.0F, 40.0F);
    for (const InfillPattern pattern : {InfillPattern::Grid, InfillPattern::Hive, InfillPattern::Scaffold}) {
        SCOPED_TRACE(core_volume::infill::to_json(pattern));
        const std::vector<Risk> islands = islands_of(hollowed(cube, InfillSettings{pattern, 5.0F, 0.15F}));
        EXPECT_TRUE(islands.empty()) << listed(islands);
    }
}

// The wall of the drained models.
constexpr float WALL_MM = 2.0F;

// The STL OpenSCAD writes for `scad`, loaded and welded as an import is.
std::optional<Mesh> from_openscad(const core_base::testing::TempDir& dir, const std::string& name,
                                  const std::string& scad) {
    const auto source = dir / (name + ".scad");
    const auto stl = dir / (name + ".stl");
    std::ofstream(source) << scad << "\n";
    const std::string command = "openscad -o '" + stl.string() + "' '" + source.string() + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    auto loader = core_mesh_io::loader::loader_for_extension("stl");
    if (!loader) return std::nullopt;
    auto loaded = (*loader)->load(stl);
    if (!loaded) return std::nullopt;
    return core_geometry::weld::weld(loaded->mesh, 1.0e-5F).mesh;
}

// The model hollowed to a 2 mm wall with `infill`, a 3 mm drain hole drilled at the
// surface point nearest `drain_at` through the wall and 1.5 mm into the cavity: the
// carve knows the hole, and its body is appended so that the print cuts it away.
Mesh drained(const Mesh& mesh, Vec3 drain_at, const std::optional<InfillSettings>& infill) {
    core_volume::hollow::HollowParams params;
    params.thickness_mm = WALL_MM;
    params.precision = 0.5F;
    params.infill = infill;
    const auto bvh = core_geometry::bvh::Bvh::build(mesh);
    auto hole = core_volume::drain::hole_at(mesh, bvh, drain_at, 3.0F, WALL_MM + 1.5F, 1.0F);
    EXPECT_TRUE(hole.has_value()) << "a surface to drill into";
    if (!hole) return {};
    const std::vector<core_volume::drain::DrainHole> holes{*hole};
    auto field = core_volume::hollow::cavity_field(mesh, bvh, params, core_geometry::math::Mat3::identity(), {});
    EXPECT_TRUE(field.has_value()) << (field ? "" : field.error().message());
    if (!field) return {};
    const auto openings = core_volume::hollow::openings(holes);
    auto carved = core_volume::hollow::carve(mesh, *field, {}, infill, openings, {});
    EXPECT_TRUE(carved.has_value()) << (carved ? "" : carved.error().message());
    auto bodies = core_volume::drain::drill(holes, {});
    EXPECT_TRUE(bodies.has_value());
    if (!carved || !bodies) return {};
    Mesh out = std::move(carved->mesh);
    out.append(*bodies);
    return out;
}

// Islands on a grid of 0.1 mm pixels and layers: coarse enough to run in seconds,
// fine enough for a wall 0.39 mm thick.
std::vector<Risk> coarse_islands_of(const Mesh& mesh) {
    return engine_test::measured_print(mesh, {.layer_mm = 0.1F, .pixel_mm = 0.1F, .panel_mm = 50.0F}).islands;
}

struct MadeModel {
    const char* name;
    const char* scad;
    Vec3 drain_at;  // under the model, where its floor is lowest
};

// All on the plate round (25, 25). The sphere takes OpenSCAD's own facets (30 round
// a circle); the torus's hole lies under the middle of its tube.
const MadeModel MADE[] = {
    {"sphere", "translate([25, 25, 23]) sphere(r = 23);", {25.0F, 25.0F, -1.0F}},
    {"cylinder", "translate([25, 25, 0]) cylinder(r = 18, h = 30, $fn = 64);", {25.0F, 25.0F, -1.0F}},
    {"torus", "translate([25, 25, 8]) rotate_extrude($fn = 64) translate([16, 0]) circle(r = 8, $fn = 32);",
     {25.0F, 9.0F, -1.0F}},
};

// Models that OpenSCAD writes, each hollowed with its bottom drain hole known to the
// lattice, the hole's body cut out as the print cuts it, and printed on a coarse grid:
// every pattern must add no island to those of the same hollow and hole without a
// lattice. A foot cut by the hole would leave the member above it curing over the
// hole's liquid resin.
TEST(InfillIslands, NoPatternAddsAnIslandOverADrainHole) {
    const core_base::testing::TempDir dir;
    for (const MadeModel& model : MADE) {
        SCOPED_TRACE(model.name);
        const std::optional<Mesh> mesh = from_openscad(dir, model.name, model.scad);
        ASSERT_TRUE(mesh.has_value()) << "openscad (scripts/install-deps) writes " << model.scad;
        const Mesh shell = drained(*mesh, model.drain_at, std::nullopt);
        const std::vector<Risk> plain = coarse_islands_of(shell);
        for (const InfillPattern pattern : {InfillPattern::Grid, InfillPattern::Hive, InfillPattern::Scaffold}) {
            SCOPED_TRACE(core_volume::infill::to_json(pattern));
            const Mesh filled = drained(*mesh, model.drain_at, InfillSettings{pattern, 5.0F, 0.15F});
            ASSERT_GT(filled.triangles.size(), shell.triangles.size() + 1000) << "the lattice is there";
            const std::vector<Risk> more = added(plain, coarse_islands_of(filled));
            EXPECT_TRUE(more.empty()) << "islands the lattice adds:\n" << engine_test::listed(more);
        }
    }
}

}  // namespace
