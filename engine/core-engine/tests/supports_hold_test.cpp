// Supports that the program's own layer check trusts. Each compiled-in support
// profile stands simple closed models on supports as a print does (lifted, contacts
// searched, trees grown and meshed), the model and its supports are printed layer by
// layer and the stack measures judge the print: nothing may be left to fail. And a
// heavier profile never holds a model with fewer contacts or less tip section than
// a lighter one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "core_engine/stand.hpp"
#include "core_geometry/mesh.hpp"
#include "engine_meshes.hpp"
#include "print_stack.hpp"
#include "printer_profiles/support.hpp"
#include "round_meshes.hpp"

namespace {

using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using printer_profiles::support::SupportProfile;

constexpr float LAYER_MM = 0.05F;

SupportProfile profile(std::string_view id) {
    for (const auto& row : printer_profiles::support::SUPPORT_TEXTS) {
        if (row.id == id) {
            auto read = SupportProfile::from_toml_str(row.text, std::string(id) + ".toml");
            EXPECT_TRUE(read.has_value()) << id;
            if (read) return *read;
        }
    }
    ADD_FAILURE() << "no compiled-in support profile " << id;
    return SupportProfile::medium();
}

struct Model {
    const char* name;
    Mesh mesh;
};

// A 20 mm sphere and a cone 20 mm across and 20 mm tall (on its base), as a new
// user's first models; a box, a torus and OpenSCAD's spheres (a small flat cap at
// the bottom, coarse rings) for the order of the profiles.
std::vector<Model> models() {
    return {
        {"sphere", engine_test::sphere(25.0F, 25.0F, 0.0F, 10.0F)},
        {"cone", engine_test::cone(25.0F, 25.0F, 10.0F, 20.0F)},
        {"box", engine_test::box(15.0F, 18.0F, 0.0F, 35.0F, 32.0F, 6.0F)},
        {"torus", engine_test::torus(25.0F, 25.0F, 12.0F, 5.0F)},
        {"openscad sphere(10, $fn = 64)", engine_test::openscad_sphere(25.0F, 25.0F, 0.0F, 10.0, 64)},
        {"openscad sphere(10, $fn = 32)", engine_test::openscad_sphere(25.0F, 25.0F, 0.0F, 10.0, 32)},
        {"openscad sphere(10, $fn = 96)", engine_test::openscad_sphere(25.0F, 25.0F, 0.0F, 10.0, 96)},
        {"openscad sphere(5, $fn = 64)", engine_test::openscad_sphere(25.0F, 25.0F, 0.0F, 5.0, 64)},
        {"openscad sphere(3, $fn = 64)", engine_test::openscad_sphere(25.0F, 25.0F, 0.0F, 3.0, 64)},
    };
}

struct Held {
    std::size_t contacts = 0;
    double tip_mm2 = 0.0;  // the contacts' summed tip section
    Mesh printed;          // the lifted model with its supports
};

Held held(const Model& model, const SupportProfile& p) {
    Held out;
    Mesh mesh = model.mesh;
    SharedMesh shell;
    auto stand = core_engine::stand::stand_under(mesh, shell, p, LAYER_MM);
    EXPECT_TRUE(stand.has_value()) << model.name;
    if (!stand) return out;
    out.contacts = stand->contacts.size();
    const double r = p.tip.contact_diameter_mm / 2.0;
    out.tip_mm2 = static_cast<double>(out.contacts) * std::numbers::pi * r * r;
    out.printed = mesh;
    out.printed.append(stand->supports);
    return out;
}

TEST(SupportsHold, EveryProfilePrintsTheSphereAndTheConeAsItsOwnCheckJudges) {
    const std::vector<Model> all = models();
    for (const char* id : {"light", "medium", "heavy"}) {
        const SupportProfile p = profile(id);
        for (const Model& model : all) {
            if (std::string(model.name) != "sphere" && std::string(model.name) != "cone") continue;
            SCOPED_TRACE(std::string(id) + " " + model.name);
            const Held h = held(model, p);
            ASSERT_GT(h.contacts, 0U);
            const auto measured = engine_test::measured_print(h.printed, {.layer_mm = LAYER_MM, .pixel_mm = 0.025F});
            ASSERT_GT(measured.layers.size(), 100U) << "the print was measured";
            const auto worst = measured.worst();
            EXPECT_FALSE(worst.has_value()) << "the check condemns the print:\n" << engine_test::listed(measured.risks());
        }
    }
}

TEST(SupportsHold, HeavierProfilesNeverHoldWithLess) {
    const SupportProfile light = profile("light");
    const SupportProfile medium = profile("medium");
    const SupportProfile heavy = profile("heavy");
    for (const Model& model : models()) {
        SCOPED_TRACE(model.name);
        const Held l = held(model, light);
        const Held m = held(model, medium);
        const Held h = held(model, heavy);
        EXPECT_LE(l.contacts, m.contacts) << "light against medium";
        EXPECT_LE(m.contacts, h.contacts) << "medium against heavy";
        EXPECT_LE(l.tip_mm2, m.tip_mm2) << "light against medium";
        EXPECT_LE(m.tip_mm2, h.tip_mm2) << "medium against heavy";
    }
}

}  // namespace

