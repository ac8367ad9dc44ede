#include "core_engine/trial.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine_meshes.hpp"

namespace {

using core_engine::error::EngineError;
using core_engine::trial::orient_for_print;
using core_engine::trial::Proven;
using core_geometry::mesh::Mesh;
using core_plate::cut::OrientPart;
using core_plate::error::PlateError;
using core_plate::orient::OrientOptions;
using core_plate::orient::Oriented;
using core_plate::policy::OrientGoal;

OrientPart part_of(Mesh mesh) {
    OrientPart part;
    part.mesh = engine_test::shared(std::move(mesh));
    return part;
}

void expect_same(const Oriented& a, const Oriented& b) {
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.measures, b.measures);
    EXPECT_EQ(a.considered, b.considered);
    EXPECT_EQ(a.seated, b.seated);
    EXPECT_EQ(a.misfit, b.misfit);
    EXPECT_EQ(a.ruling, b.ruling);
}

TEST(OrientForPrint, WithoutATrialEveryFinalistComesBackInTheSearchsOrder) {
    // A slab 20 x 12 x 4 mm, so that its faces differ and the goals disagree.
    const OrientPart part = part_of(engine_test::box(0, 0, 0, 20, 12, 4));
    struct Case {
        const char* name;
        OrientOptions options;
    };
    OrientOptions held;
    held.held = true;
    held.try_seated = true;
    held.tip_radius_mm = 4.0F;
    held.lift_mm = 5.0F;
    held.goal = OrientGoal::LeastSupport;
    OrientOptions fitted;
    fitted.fit_on = true;
    fitted.plate_mm = {30.0F, 24.0F, 40.0F};
    fitted.pull_limit_on = true;
    fitted.pull_limit_n = 30.0F;
    fitted.goal = OrientGoal::FewestLayers;
    const std::vector<Case> cases{{"defaults, balanced", OrientOptions{}}, {"held, seated tried", held},
                                  {"fitted", fitted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto direct = core_plate::orient::finalists(part, c.options, std::numeric_limits<std::size_t>::max());
        ASSERT_TRUE(direct) << direct.error().debug();
        const auto proven = orient_for_print(part, c.options);
        ASSERT_TRUE(proven) << proven.error().debug();
        ASSERT_FALSE(proven->empty());
        ASSERT_EQ(proven->size(), direct->size());
        for (std::size_t i = 0; i < proven->size(); ++i) {
            const Proven& p = (*proven)[i];
            SCOPED_TRACE(i);
            expect_same(p.oriented, (*direct)[i]);
            EXPECT_FALSE(p.trial);
            EXPECT_EQ(p.ruling, (*direct)[i].ruling);
        }
    }
}

TEST(OrientForPrint, TheSearchsErrorBecomesOrient) {
    // Every triangle has its corners on one line, and a mesh with nothing at all.
    Mesh flat;
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    flat.triangles = {{0, 1, 2}, {1, 2, 3}, {0, 1, 3}};
    for (const Mesh& mesh : {flat, Mesh{}}) {
        const auto proven = orient_for_print(part_of(mesh), OrientOptions{});
        ASSERT_FALSE(proven);
        const EngineError& e = proven.error();
        const auto* orient = e.get<EngineError::Orient>();
        ASSERT_NE(orient, nullptr) << e.debug();
        EXPECT_NE(orient->source.get<PlateError::NothingToOrient>(), nullptr) << e.debug();
        EXPECT_EQ(e.debug(), "Orient(NothingToOrient)");
        EXPECT_EQ(core_base::error::chain_messages(e),
                  (std::vector<std::string>{"cannot find an orientation for the model",
                                            "the mesh has no face with any area, so it has no orientation"}));
    }
}

}  // namespace
