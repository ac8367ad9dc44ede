// A hollowed model with an infill lattice prints no island that the hollow alone does
// not have: every wall, cap and rod of the lattice starts on the floor, the shell or
// lattice already built. Each model is hollowed twice (without and with the lattice),
// sliced, rasterised and measured layer by layer as a print is, and the islands of the
// two stacks compared.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_analysis/stack.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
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
            std::vector<Risk> added;
            for (const Risk& r : islands_of(filled)) {
                bool known = false;
                for (const Risk& p : plain) {
                    known = known || (p.layer == r.layer && std::hypot(p.x_mm - r.x_mm, p.y_mm - r.y_mm) < 1.0F);
                }
                if (!known) added.push_back(r);
            }
            EXPECT_TRUE(added.empty()) << "islands the lattice adds:\n" << listed(added);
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

}  // namespace
