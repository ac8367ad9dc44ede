// The plate readings: the tally's counts and volumes (checked against boxes whose
// volumes are known by hand), when its slot counts again, the plate's rows, the
// measured print's rows, and the shown layer's rows for an opened file and a live cut.

#include "quorvel_app/panels/plate_summary.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_analysis/stack.hpp"
#include "core_geometry/bvh.hpp"
#include "core_pipeline/read.hpp"
#include "core_supports/model.hpp"
#include "frames_until.hpp"
#include "printer_profiles/catalogue.hpp"
#include "quorvel_app/panels/section.hpp"
#include "temp_folder.hpp"
#include "core_geometry/math.hpp"
#include "core_slicer/contour.hpp"
#include "app_state.hpp"
#include "model_files.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/state/state.hpp"

namespace {

namespace summary = quorvel_app::panels::plate_summary;
namespace scene = quorvel_app::scene;
namespace preview = quorvel_app::preview;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using printer_profiles::material::PriceUnit;
using quorvel_app::testing::box_mesh;
using quorvel_app::testing::model_of;
using summary::Tally;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Flattens the readings into plain string pairs and keeps their order, so one EXPECT_EQ on a whole
// list fails on a wrong order, a missing row or an extra row as well as on a wrong value.
Rows rows_of(const std::vector<quorvel_app::ui::widgets::layout::Reading>& readings) {
    Rows out;
    for (const auto& r : readings) out.emplace_back(std::string(r.label), r.value);
    return out;
}

// The first row with the label wins. A missing row gives nullopt, which keeps it apart from a row
// whose text is empty, so tests can also assert that a row is absent.
std::optional<std::string> value_of(const Rows& rows, std::string_view label) {
    for (const auto& [l, v] : rows) {
        if (l == label) return v;
    }
    return std::nullopt;
}

// `at` is the lowest corner, not the centre: cube(2, {0, 0, 3}) spans z 3 to 5. The height cases
// below depend on that.
SharedMesh cube(float side, Vec3 at = {0, 0, 0}) {
    return std::make_shared<const Mesh>(box_mesh(at, {at.x + side, at.y + side, at.z + side}));
}

// A scene with one model per mesh, all on the shown plate.
scene::Scene scene_of(const std::vector<SharedMesh>& meshes) {
    scene::Scene s;
    // Each model takes its own id from the scene's counter, in the order of `meshes`, so
    // objects[i] belongs to meshes[i].
    for (const auto& mesh : meshes) s.objects.push_back(model_of(s.next_id++, mesh));
    return s;
}

// A half turn about z: exact in f32, so volumes stay exact.
Quat half_turn() { return Quat{0.0F, 0.0F, 1.0F, 0.0F}; }

// ---- The tally.

TEST(PlateTally, CountsTheVisibleModelsOfTheShownPlate) {
    // The expected tally reads vertices, triangles, model volume and supports volume, both volumes
    // in mm3. A box has 8 vertices and 12 triangles, so two 20 mm cubes give 16, 24 and 2 x 8000 =
    // 16000.
    struct Case {
        const char* name;
        std::function<scene::Scene()> make;
        Tally expected;
    };
    const Case cases[] = {
        {"two 20 mm cubes", [] { return scene_of({cube(20), cube(20, {30, 0, 0})}); }, {16, 24, 16000, 0}},
        {"a mirrored cube counts positive",
         [] {
             auto s = scene_of({cube(20)});
             // A negative scale on one axis turns the faces inside out, which makes the signed
             // volume -8000. The tally has to drop that sign, or a mirrored model would cancel out
             // another one on the plate.
             s.objects[0].transform.scale = {-1, 1, 1};
             return s;
         },
         {8, 12, 8000, 0}},
        {"a cube scaled by 2 counts 8 times",
         [] {
             auto s = scene_of({cube(20)});
             // The volume grows by 2 x 2 x 2 = 8, from 8000 to 64000, while the vertex and
             // triangle counts stay those of the mesh.
             s.objects[0].transform.scale = {2, 2, 2};
             return s;
         },
         {8, 12, 64000, 0}},
        {"a turned and moved cube keeps its volume",
         [] {
             auto s = scene_of({cube(20)});
             s.objects[0].transform.rotation = half_turn();
             s.objects[0].transform.translation = {50, 40, 3};
             return s;
         },
         {8, 12, 8000, 0}},
        {"supports add to the supports volume only",
         [] {
             auto s = scene_of({cube(20)});
             auto built = std::make_shared<core_supports::model::Built>();
             // 10^3 + 5^3 = 1125 mm3 goes to the supports volume. The counts stay at the model's 8
             // and 12, so support meshes are not part of the vertices and triangles.
             built->meshes = {cube(10), cube(5, {40, 0, 0})};
             s.objects[0].supports.built = built;
             return s;
         },
         {8, 12, 8000, 1125}},
        {"a triangle past the vertices is counted but adds no volume",
         [] {
             Mesh m = box_mesh({0, 0, 0}, {20, 20, 20});
             // Index 99 lies past the 8 vertices, once as the last corner and once as the first,
             // so a check of a single corner would not do. Both triangles still count, 12 + 2 =
             // 14, but neither may read a vertex.
             m.triangles.push_back({0, 1, 99});
             m.triangles.push_back({99, 2, 3});
             return scene_of({std::make_shared<const Mesh>(std::move(m))});
         },
         {8, 14, 8000, 0}},
        {"hidden models and other plates are left out",
         [] {
             auto s = scene_of({cube(20), cube(10), cube(5)});
             // The second plate gives index 1 a plate to stand for. The 10 mm cube drops out
             // because it is hidden and the 5 mm cube because it is on the other plate, which
             // leaves the 8000 of the first.
             s.plates.push_back("Plate 2");
             s.objects[1].visible = false;
             s.objects[2].plate = 1;
             return s;
         },
         {8, 12, 8000, 0}},
        {"a hollowed model counts its hollowed mesh",
         [] {
             auto s = scene_of({cube(20)});
             Mesh hollowed = box_mesh({0, 0, 0}, {20, 20, 20});
             Mesh inner = box_mesh({5, 5, 5}, {15, 15, 15});
             // The cavity faces inward: swapping two corners turns them over.
             for (auto& t : inner.triangles) std::swap(t[1], t[2]);
             // With the inner box turned inward its signed volume is -1000, so the joined mesh
             // gives 8000 - 1000 = 7000, with 8 + 8 vertices and 12 + 12 triangles.
             hollowed.append(inner);
             core_volume::model::Shell shell;
             shell.mesh = std::make_shared<const Mesh>(std::move(hollowed));
             // The object's own mesh stays the solid cube. A result of 8000 would mean that the
             // tally read that one and not the hollowed mesh.
             s.objects[0].hollow.built = std::move(shell);
             return s;
         },
         {16, 24, 7000, 0}},
        {"an empty plate", [] { return scene::Scene{}; }, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const scene::Scene s = c.make();
        // Each scene is counted twice, once directly and once through a fresh slot, whose first
        // call has nothing kept and must reach the same tally.
        EXPECT_EQ(summary::count(s), c.expected) << c.name;
        summary::Slot slot;
        EXPECT_EQ(summary::tally(slot, s), c.expected) << c.name;
    }
}

TEST(PlateTally, TwoCubesRead16Millilitres) {
    const scene::Scene s = scene_of({cube(20), cube(20, {30, 0, 0})});
    // The readings take a finished tally and do not count by themselves. 16000 mm3 / 1000 gives
    // 16.00 ml, and only this one row is looked up, so the default slicing state has no say in the
    // result.
    const Rows rows = rows_of(summary::plate_readings(s, quorvel_app::slicing::Slicing{}, summary::count(s)));
    EXPECT_EQ(value_of(rows, "Model/supports"), "16.00/0.00 ml");
}

// mesh_volume keeps the sign that the tally drops: a 3 x 4 x 5 box gives 60, and the same box with
// two corners of each triangle swapped gives -60. Hollowed meshes need the sign, since their
// cavity has to subtract.
TEST(PlateTally, MeshVolumeIsSignedByFaceOrientation) {
    Mesh m = box_mesh({1, 2, 3}, {4, 6, 8});
    EXPECT_EQ(summary::mesh_volume(m), 60.0F);
    for (auto& t : m.triangles) std::swap(t[1], t[2]);
    EXPECT_EQ(summary::mesh_volume(m), -60.0F);
    EXPECT_EQ(summary::mesh_volume(Mesh{}), 0.0F);
}

// Storage for a mesh that can be freed and made again at the same address.
struct Reusable {
    // Room for one Mesh at a time, aligned for it. The bytes belong to this struct, so it must
    // outlive every pointer that make() hands out.
    alignas(Mesh) unsigned char bytes[sizeof(Mesh)];

    // Builds the mesh in `bytes` with placement new. The deleter only runs the destructor, because
    // the memory was never allocated with a plain new and must not be freed. The previous mesh has
    // to be gone before the next call, or two objects would share the same bytes.
    SharedMesh make(Mesh mesh) {
        return SharedMesh(new (bytes) Mesh(std::move(mesh)), [](const Mesh* p) { p->~Mesh(); });
    }
};

TEST(PlateTally, SlotCountsAgainOnlyWhenWhatItCountedChanged) {
    // Declared before the scene so that it is destroyed after it: the first model's mesh lives in
    // these bytes.
    Reusable place;
    scene::Scene s = scene_of({place.make(box_mesh({0, 0, 0}, {20, 20, 20})), cube(10, {40, 0, 0})});
    summary::Slot slot;
    // 20^3 + 10^3 = 9000. The first call on an empty slot has to count, so `counts` starts the
    // steps at 1.
    ASSERT_EQ(summary::tally(slot, s).model_mm3, 9000.0F);
    ASSERT_EQ(slot.counts, 1U);

    // The steps run on one scene, and each starts from what the previous ones left. Reordering
    // them changes the expected volumes.
    struct Step {
        const char* name;
        std::function<void(scene::Scene&)> change;
        bool counts_again;
        float model_mm3;
    };
    // The slot skips counting for a move or a selection, as neither changes a volume. A turn
    // counts again although the sum stays 9000. Scaling the 10 mm cube by 2 makes it 8000, so the
    // plate reads 16000, then 8000 while that cube is hidden. Returning to the first plate counts
    // again as well, because the slot keeps only its latest tally.
    const Step steps[] = {
        {"nothing changed", [](scene::Scene&) {}, false, 9000},
        {"a move", [](scene::Scene& sc) { sc.objects[0].transform.translation = {5, 7, 0}; }, false, 9000},
        {"a selection", [](scene::Scene& sc) { sc.selection = {1}; }, false, 9000},
        {"a turn", [](scene::Scene& sc) { sc.objects[1].transform.rotation = half_turn(); }, true, 9000},
        {"a scale", [](scene::Scene& sc) { sc.objects[1].transform.scale = {2, 2, 2}; }, true, 16000},
        {"a hidden model", [](scene::Scene& sc) { sc.objects[1].visible = false; }, true, 8000},
        {"shown again", [](scene::Scene& sc) { sc.objects[1].visible = true; }, true, 16000},
        {"supports built",
         [](scene::Scene& sc) {
             auto built = std::make_shared<core_supports::model::Built>();
             // The 1 mm support adds to the supports volume only, so the model volume stays at
             // 16000. The change shows in the counter alone.
             built->meshes = {cube(1)};
             sc.objects[0].supports.built = built;
         },
         true, 16000},
        {"another plate shown",
         [](scene::Scene& sc) {
             sc.plates.push_back("Plate 2");
             // The new plate has no models, so the tally falls to 0 although both cubes are still
             // in the scene.
             sc.current = 1;
         },
         true, 0},
        {"back on the first plate", [](scene::Scene& sc) { sc.current = 0; }, true, 16000},
    };
    for (const Step& step : steps) {
        // `counts` only grows, so each step is judged by the difference: 1 if the slot counted, 0
        // if it gave back what it kept.
        const std::uint64_t before = slot.counts;
        step.change(s);
        EXPECT_EQ(summary::tally(slot, s).model_mm3, step.model_mm3) << step.name;
        EXPECT_EQ(slot.counts - before, step.counts_again ? 1U : 0U) << step.name;
        // This holds for the skipped steps too, which means that a move and a selection leave the
        // plate key as it was.
        EXPECT_EQ(slot.key, summary::plate_key(s)) << step.name;
    }

    // The first model's mesh freed and a smaller one made at the very same address,
    // with the same placement: the plate key cannot tell them apart, the slot can.
    const std::uint64_t key = summary::plate_key(s);
    const Mesh* address = s.objects[0].mesh.get();
    // The old mesh has to go first. In a plain assignment the right side runs before the old
    // pointer lets go, so the new mesh would be built over a living one and then destroyed by the
    // old one's deleter.
    s.objects[0].mesh.reset();
    s.objects[0].mesh = place.make(box_mesh({0, 0, 0}, {10, 10, 10}));
    // Without the same address the checks below would say nothing about reuse, so the test stops
    // here if it differs.
    ASSERT_EQ(s.objects[0].mesh.get(), address);
    EXPECT_EQ(summary::plate_key(s), key);
    const std::uint64_t before = slot.counts;
    // The new 10 mm cube gives 1000 and the scaled one 8000. A slot that trusted the key alone
    // would still answer 16000.
    EXPECT_EQ(summary::tally(slot, s).model_mm3, 9000.0F);
    EXPECT_EQ(slot.counts - before, 1U);
    s.objects[0].mesh.reset();
    s.objects.clear();
}

// In C++, converting a float to an integer type that cannot hold it is undefined, so the limits
// have to be applied before the cast. Not-a-number and negative quotients give 0, fractions round
// up, and quotients too large for 32 bits give the highest count.
TEST(PlateTally, LayerCountsNeverConvertOutOfRange) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr std::uint32_t most = 4'294'967'295U;
    // Near 2^32 floats are 256 apart, so 4294967040 is the largest one that still fits and must
    // come through exactly. The next float, 4294967296, is already one past the highest count and
    // saturates.
    const std::pair<float, std::uint32_t> cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0}, {-3.5F, 0}, {-inf, 0}, {0.0F, 0}, {0.25F, 1},
        {100.0F, 100}, {100.01F, 101}, {4'294'967'040.0F, 4'294'967'040U}, {4'294'967'296.0F, most},
        {5e12F, most}, {inf, most},
    };
    for (const auto& [quotient, expected] : cases) EXPECT_EQ(summary::layers_of(quotient), expected) << quotient;
}

// ---- The plate's rows.

quorvel_app::slicing::Slicing with_height(float h, std::optional<float> thinnest = std::nullopt) {
    quorvel_app::slicing::Slicing s;
    // The height is set both in the slicing state and in the resin, so the two never disagree in
    // these tests.
    s.layer_height_mm = h;
    s.resin.layer_height_mm = h;
    // Without `thinnest` the adaptive settings stay empty. With it, the thickest layer is `h`
    // itself, so h = 0 leaves the thinnest as the only usable height.
    if (thinnest) s.adaptive = core_slicer::adaptive::AdaptiveSettings{.cusp_mm = 0.05F, .min_height_mm = *thinnest,
                                                                       .max_height_mm = h};
    return s;
}

TEST(PlateRows, HeightAndLayers) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<SharedMesh> meshes;
        quorvel_app::slicing::Slicing slicing;
        Rows expected;
    };
    const SharedMesh ten = std::make_shared<const Mesh>(box_mesh({0, 0, 0}, {20, 20, 10}));
    // Height runs from the plate at z = 0 to the highest top, not from the lowest point: a box
    // from -5 to 15 gives 15 mm, and 15 / 0.05 = 300 layers. A box 1.0500001 mm tall divides to a
    // hair over 21 and must not round up to 22. Adaptive layers over 10 mm give 10 / 0.1 = 100 up
    // to 10 / 0.05 = 200. A layer height of 0 divides to infinity, which saturates.
    const Case cases[] = {
        {"a plate without models", {}, with_height(0.05F), {{"Height", "0.0 mm"}, {"Layers", "0"}}},
        {"a cube sunk 5 mm counts from the plate",
         {std::make_shared<const Mesh>(box_mesh({0, 0, -5}, {20, 20, 15}))},
         with_height(0.05F),
         {{"Height", "15.0 mm"}, {"Layers", "300"}}},
        {"a cube lifted off the plate counts from the plate, as the slicing run does",
         {cube(2, {0, 0, 3})},
         with_height(0.05F),
         {{"Height", "5.0 mm"}, {"Layers", "100"}}},
        {"a whole count of layers just above in floats is not one layer more",
         {std::make_shared<const Mesh>(box_mesh({0, 0, 0}, {20, 20, 1.0500001F}))},
         with_height(0.05F),
         {{"Height", "1.1 mm"}, {"Layers", "21"}}},
        {"a cube wholly under the plate has no height", {cube(2, {0, 0, -4})}, with_height(0.05F),
         {{"Height", "0.0 mm"}, {"Layers", "0"}}},
        {"adaptive layers give a range", {ten}, with_height(0.1F, 0.05F), {{"Height", "10.0 mm"}, {"Layers", "100 to 200"}}},
        {"adaptive layers with no layer height count by the thinnest",
         {ten},
         with_height(0.0F, 0.05F),
         {{"Height", "10.0 mm"}, {"Layers", "200"}}},
        {"a thinnest layer that is not a number", {ten}, with_height(0.0F, nan), {{"Height", "10.0 mm"}, {"Layers", "0"}}},
        {"a layer height of 0 saturates", {ten}, with_height(0.0F), {{"Height", "10.0 mm"}, {"Layers", "4294967295"}}},
    };
    for (const Case& c : cases) {
        const scene::Scene s = scene_of(c.meshes);
        Rows rows = rows_of(summary::plate_readings(s, c.slicing, summary::count(s)));
        // An empty plate is compared as a whole list, so an extra row fails. The other cases
        // compare only their first two rows.
        if (c.meshes.empty()) {
            EXPECT_EQ(rows, c.expected) << c.name << ": nothing but height and layers";
            continue;
        }
        // The size is checked first because resize would fill a shorter list with empty pairs and
        // hide that rows are missing.
        ASSERT_GE(rows.size(), 2U) << c.name;
        rows.resize(2);
        EXPECT_EQ(rows, c.expected) << c.name;
    }
}

TEST(PlateRows, SupportsRaftAndShrinkCountInTheHeight) {
    // A 10 mm cube standing 5 mm up, with support meshes in plate coordinates.
    const auto lifted = [](std::vector<SharedMesh> supports) {
        // The cube spans z 5 to 15, so 15 mm is the height to beat for any support mesh.
        scene::Scene s = scene_of({cube(10, {0, 0, 5})});
        auto built = std::make_shared<core_supports::model::Built>();
        built->meshes = std::move(supports);
        s.objects[0].supports.built = built;
        return s;
    };
    // The column ends 0.2 mm inside the cube, and the raft below is 1 mm thick. Both lie under the
    // cube's top, so neither changes the 15 mm.
    const SharedMesh column = std::make_shared<const Mesh>(box_mesh({4, 4, 0}, {6, 6, 5.2F}));
    const SharedMesh raft = std::make_shared<const Mesh>(box_mesh({-2, -2, 0}, {12, 12, 1}));
    // This one rises 3 mm above the cube, so the height follows the support: 18 / 0.05 = 360
    // layers.
    const SharedMesh spire = std::make_shared<const Mesh>(box_mesh({4, 4, 0}, {6, 6, 18}));
    // `shrink_z_pct` is the share of the height that is kept: 90 turns 15 mm into 13.5 mm, or 270
    // layers, and 100 changes nothing. With `shrinkage_on` false the percentage has no effect.
    struct Case {
        const char* name;
        scene::Scene scene;
        float shrink_z_pct;
        bool shrinkage_on;
        Rows expected;
    };
    const Case cases[] = {
        {"on 5 mm of supports", lifted({column}), 100, true, {{"Height", "15.0 mm"}, {"Layers", "300"}}},
        {"on supports and a raft", lifted({column, raft}), 100, true, {{"Height", "15.0 mm"}, {"Layers", "300"}}},
        {"a support reaching past the model counts to its top", lifted({spire}), 100, true,
         {{"Height", "18.0 mm"}, {"Layers", "360"}}},
        {"the resin's shrink along z, as baking applies it", lifted({column}), 90, true,
         {{"Height", "13.5 mm"}, {"Layers", "270"}}},
        {"shrinkage switched off", lifted({column}), 90, false, {{"Height", "15.0 mm"}, {"Layers", "300"}}},
    };
    for (const Case& c : cases) {
        auto slicing = with_height(0.05F);
        slicing.resin.compensation.shrink_z_pct = c.shrink_z_pct;
        slicing.resin.compensation.shrinkage_on = c.shrinkage_on;
        Rows rows = rows_of(summary::plate_readings(c.scene, slicing, summary::count(c.scene)));
        ASSERT_GE(rows.size(), 2U) << c.name;
        rows.resize(2);
        EXPECT_EQ(rows, c.expected) << c.name;
    }
}

// The plate readings, the section slider's count and the file the slicing run writes
// from the same plate: a 10 mm cube on real grown supports 5 mm up, with and without
// a raft under their feet (the raft raising the model by its thickness).
TEST(PlateRows, HeightAndLayersAreThoseOfTheFileTheSlicingRunWrites) {
    namespace section = quorvel_app::panels::section;
    // The resin, the slicing state and the height expected from the file all use this value, so
    // the three counts can be compared exactly.
    constexpr float LAYER_MM = 0.05F;
    for (const bool raft : {false, true}) {
        // Adds the raft setting to each failure message inside the loop, as both passes run the
        // same checks.
        SCOPED_TRACE(raft ? "on a raft" : "on supports");
        quorvel_app::testing::AppState app;
        auto& slicing = app.machine.slicing;
        auto catalogue = printer_profiles::catalogue::Catalogue::bundled();
        ASSERT_TRUE(catalogue.has_value());
        // The smallest of the compiled-in panels, 480 x 854 pixels.
        slicing.printer = catalogue->printers.at("anycubic-photon-zero").value;
        // The resin is rescaled to the layer height, so that it agrees with the slicing state set
        // on the next line.
        slicing.resin = printer_profiles::material::MaterialProfile{}.rescaled_to(LAYER_MM);
        slicing.layer_height_mm = LAYER_MM;
        slicing.resin_chosen = true;

        auto profile = printer_profiles::support::SupportProfile::medium();
        profile.raft.enabled = raft;
        // The model is placed by hand at the height its supports need: the profile's lift, plus
        // the raft's thickness when there is one. The slider check at the end expects the top at
        // 10 + lift.
        const float lift = profile.z_lift_mm + (raft ? profile.raft.thickness_mm : 0.0F);
        scene::Scene& s = app.doc.scene;
        s.objects.push_back(model_of(s.next_id++, cube(10)));
        // A reference into the scene's vector. Adding another object after this point could move
        // the elements and leave it dangling.
        scene::SceneObject& o = s.objects.back();
        // Built from the untransformed mesh. It is handed to refresh together with that mesh and
        // the transform, so all three must describe the same model.
        o.bvh = std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*o.mesh));
        o.transform.translation = {20, 40, lift};
        // Four contacts on the cube's underside, 2 mm in from its sides. They are given in plate
        // coordinates, so the cube's translation is added: x is 22 or 28, y is 42 or 48, and z is
        // the lift.
        for (const float x : {2.0F, 8.0F}) {
            for (const float y : {2.0F, 8.0F}) core_supports::model::add(o.supports, {20 + x, 40 + y, lift}, o.transform, 0);
        }
        const std::vector<printer_profiles::support::SupportProfile> profiles{profile};
        // Grows the support meshes from the four contacts. Adding the contacts is not enough for
        // the readings, which take the height from built meshes.
        core_supports::model::refresh(o.supports, o.mesh, o.bvh, o.transform, profiles);
        ASSERT_TRUE(o.supports.built);
        // Two x positions times two y positions. If a support failed to stand, the heights below
        // would compare a different plate from the one meant here.
        ASSERT_EQ(core_supports::model::standing_count(o.supports), 4U) << "every support stands";

        // Read before the run starts, from the same scene and settings that start() receives, so
        // the prediction cannot borrow anything from the written file.
        const Rows rows = rows_of(summary::plate_readings(s, slicing, summary::count(s)));
        // The slider gets its bounds from the same scene, so its layer count is a second
        // prediction that goes through the section panel's own code.
        const section::Context context{.layers = app.layers,
                                       .scene = s,
                                       .view = app.view,
                                       .machine = app.machine,
                                       .bounds = section::print_span(s)};
        const section::Reading slider = section::Reading::of(context);

        const quorvel_app::testing::TempFolder folder;
        const std::filesystem::path path = folder.path() / "cube.goo";
        // start() reports only whether the job could begin. Its outcome arrives later through
        // poll().
        ASSERT_TRUE(slicing.start(s, 0, path, 2).has_value());
        // The condition does the polling itself: poll() is called until it returns false, which
        // means that the job has ended, well or badly.
        ASSERT_TRUE(quorvel_app::testing::frames_until([] {}, [&] { return !slicing.poll(s, app.machine.status, 2); },
                                                       "the slicing job's outcome"));
        auto opened = core_pipeline::read::open_file(path);
        // A job that failed also ends the wait above, so opening the file is what shows that it
        // was written. The status text goes into the message because poll() was given that status.
        ASSERT_TRUE(opened.has_value()) << app.machine.status.text();
        const std::uint32_t layers = opened->file().layer_count();
        // 10 mm / 0.05 mm is 200 layers. Without this check all three counts could agree on a file
        // that lacks the supports.
        EXPECT_GT(layers, 200U) << "the cube alone is 200 layers: its supports' 5 mm, and the raft, are in the file";
        EXPECT_EQ(value_of(rows, "Layers"), std::to_string(layers));
        // The expected height is worked back from the file, layers x 0.05 mm, and not from the
        // scene, so the plate's row is held to what was really written.
        EXPECT_EQ(value_of(rows, "Height"), fmt::format("{:.1f} mm", static_cast<float>(layers) * LAYER_MM));
        EXPECT_EQ(slider.layer_count, layers);
        EXPECT_FLOAT_EQ(slider.max_mm, 10.0F + lift);
    }
}

// A plate whose only model is hidden reads like an empty one. The whole list is compared, so rows
// for vertices, volumes or a price would fail here.
TEST(PlateRows, HiddenModelsGiveNoHeightAndNoFurtherRows) {
    scene::Scene s = scene_of({cube(20)});
    s.objects[0].visible = false;
    const Rows rows = rows_of(summary::plate_readings(s, with_height(0.05F), summary::count(s)));
    EXPECT_EQ(rows, (Rows{{"Height", "0.0 mm"}, {"Layers", "0"}}));
}

// The tally is handed in by hand and need not match the scene: the 20 mm cube supplies only the
// height and 20 / 0.05 = 400 layers, while the other rows must follow the tally.
TEST(PlateRows, CountsVolumesAndPrice) {
    struct Case {
        const char* name;
        PriceUnit unit;
        float price;
        float density;
        Tally tally;
        std::optional<std::string> price_text;
    };
    // Per kilogram: 10000 mm3 is 10 ml, times 1.1 is 11 g, and 0.011 kg x 30 = 0.33. Per litre the
    // density plays no part: 0.016 l x 50 = 0.80 for the model and 0.008 l x 50 = 0.40 for the
    // supports. A price of 0 or less leaves the row out altogether.
    const Case cases[] = {
        {"per kilogram", PriceUnit::Kilogram, 30, 1.1F, {8, 12, 10000, 0}, "0.33/0.00 EUR"},
        {"per litre", PriceUnit::Litre, 50, 1.1F, {8, 12, 16000, 8000}, "0.80/0.40 EUR"},
        {"not priced", PriceUnit::Litre, 0, 1.1F, {8, 12, 16000, 8000}, std::nullopt},
        {"a negative price is no price", PriceUnit::Kilogram, -4, 1.1F, {8, 12, 16000, 0}, std::nullopt},
    };
    const scene::Scene s = scene_of({cube(20)});
    for (const Case& c : cases) {
        auto slicing = with_height(0.05F);
        slicing.resin.details.price = c.price;
        slicing.resin.details.price_per = c.unit;
        slicing.resin.details.currency = "EUR";
        slicing.resin.density_g_cm3 = c.density;
        Rows expected = {{"Height", "20.0 mm"},  {"Layers", "400"},
                         {"Vertices", "8"},       {"Triangles", "12"},
                         {"Model/supports", fmt::format("{:.2f}/{:.2f} ml", c.tally.model_mm3 / 1000,
                                                        c.tally.supports_mm3 / 1000)}};
        // The price comes last, and only when there is one, so the unpriced cases also check that
        // no empty price row is left behind.
        if (c.price_text) expected.emplace_back("Price", *c.price_text);
        EXPECT_EQ(rows_of(summary::plate_readings(s, slicing, c.tally)), expected) << c.name;
    }
}

// ---- The print's rows.

// An opened file of `n` layers 0.05 mm thick as the preview's source, layer 0 shown.
void open_file(preview::Preview& p, std::size_t n) {
    // The flag exists only because the helper takes one. Its value is dropped, and tests of the
    // layer mode pass their own switch.
    bool layers = false;
    quorvel_app::testing::open_layers(layers, p, n, 0);
}

// A live cut of `layers` layers 0.05 mm thick as the preview's source, layer `shown`
// shown.
void live_cut(preview::Preview& p, std::size_t layers, std::size_t shown) {
    preview::LiveStack live;
    live.fingerprint = 77;
    // One boundary more than there are layers, since layer i lies between boundaries i and i + 1:
    // 10 layers have 11 boundaries, from 0 to 0.5 mm. With 0 layers only the boundary at 0
    // remains.
    for (std::size_t i = 0; i <= layers; ++i) {
        live.windows.plan.boundaries.push_back(0.05F * static_cast<float>(i));
    }
    live.windows.plan.top = 0.05F * static_cast<float>(layers);
    live.windows.middles.assign(layers, 0.0F);
    live.windows.layer_height_mm = 0.05F;
    preview::Source source;
    source.layer_count = layers;
    source.content = std::move(live);
    p.source = std::move(source);
    p.layer_count = layers;
    // Stored as given, without a limit, so a test can show a layer past the end of the cut.
    p.shown = shown;
}

// `volume_mm3` kept as the measurement of the preview's source, taken for the chosen
// printer's panel and the slicing state's measurement settings.
void keep_volume(quorvel_app::state::Machine& m, double volume_mm3) {
    // Needs a preview source and a chosen printer beforehand, as both the source and the panel are
    // dereferenced below.
    core_analysis::stack::Measured measured;
    measured.volume_mm3 = volume_mm3;
    auto& p = m.preview;
    // The key is made from the state as it is now. Changing the source, the measurement settings
    // or the panel afterwards makes the kept measurement stale, which the tests below rely on.
    p.measurement = preview::Measurement{.key = {.source = p.source->key(),
                                                 .settings = preview::measure_settings(m.slicing),
                                                 .raster = *preview::panel_of(m.slicing)},
                                         .measured = std::move(measured)};
}

void run_measuring(preview::Preview& p) {
    namespace job = quorvel_app::job;
    // Only the second end of the channel is kept. The first is dropped at the end of this
    // statement, so the job never delivers an outcome and simply stays present, which is all the
    // readings need in order to say "measuring".
    p.measuring.emplace(preview::Measuring{
        .key = {}, .job = job::measure::MeasureJob(job::channel<job::measure::MeasureOutcome>().second, {})});
}

// The default price of 0 stands for a resin without a price.
struct Priced {
    PriceUnit unit = PriceUnit::Kilogram;
    float price = 0;
};

TEST(PrintRows, MeasuringDashOrTheMeasuredPrint) {
    struct Case {
        const char* name;
        bool printer;
        bool running;
        std::optional<double> volume_mm3;
        Priced priced;
        Rows expected;
    };
    const Rows dashes = {{"Volume", "-"}, {"Weight", "-"}, {"Price", "-"}};
    const Rows measuring = {{"Volume", "measuring"}, {"Weight", "measuring"}, {"Price", "measuring"}};
    // A measurement that fits is shown even while another one runs, as the last case has it, and
    // without a printer it is not shown at all. 16000 mm3 is 16 ml and, at 1.1 g/cm3, 17.6 g. The
    // price is 0.016 l x 50 = 0.800 per litre, or 0.0176 kg x 30 = 0.528 per kilogram.
    const Case cases[] = {
        {"no printer, nothing running", false, false, std::nullopt, {}, dashes},
        {"no printer while a measurement runs", false, true, std::nullopt, {}, measuring},
        {"a measurement without a printer is not shown", false, false, 16000.0, {}, dashes},
        {"a printer, no measurement yet", true, true, std::nullopt, {}, measuring},
        {"not priced",
         true,
         false,
         16000.0,
         {},
         {{"Volume", "16.000 ml"}, {"Weight", "17.600 g"}, {"Price", "not priced"}}},
        {"per litre",
         true,
         false,
         16000.0,
         {PriceUnit::Litre, 50},
         {{"Volume", "16.000 ml"}, {"Weight", "17.600 g"}, {"Price", "0.800 EUR"}}},
        {"per kilogram",
         true,
         true,
         16000.0,
         {PriceUnit::Kilogram, 30},
         {{"Volume", "16.000 ml"}, {"Weight", "17.600 g"}, {"Price", "0.528 EUR"}}},
    };
    for (const Case& c : cases) {
        quorvel_app::state::Machine m;
        m.slicing.resin.density_g_cm3 = 1.1F;
        m.slicing.resin.details.currency = "EUR";
        m.slicing.resin.details.price_per = c.priced.unit;
        m.slicing.resin.details.price = c.priced.price;
        // An opened file: the rows of the print without a time.
        open_file(m.preview, 3);
        if (c.volume_mm3) {
            // keep_volume needs a panel for its key, so a printer is put in even for the case
            // without one and taken out again afterwards.
            m.slicing.printer = printer_profiles::printer::PrinterProfile{};
            keep_volume(m, *c.volume_mm3);
            if (!c.printer) m.slicing.printer.reset();
        }
        // The same default printer as above, so the key of a kept measurement still matches.
        if (c.printer) m.slicing.printer = printer_profiles::printer::PrinterProfile{};
        if (c.running) run_measuring(m.preview);
        EXPECT_EQ(rows_of(summary::print_readings(m)), c.expected) << c.name;
    }
}

TEST(PrintRows, AMeasurementForAnotherPanelOrSettingsIsNotShown) {
    // Each change touches one thing the measurement depends on: the panel's pixels, the resin's
    // layers or the handling of islands.
    const std::function<void(quorvel_app::state::Machine&)> changes[] = {
        [](quorvel_app::state::Machine& m) { m.slicing.printer->display.width_px /= 2; },
        [](quorvel_app::state::Machine& m) { m.slicing.resin.bottom_layers += 1; },
        [](quorvel_app::state::Machine& m) { m.slicing.remove_islands = !m.slicing.remove_islands; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A new machine for each change, so that an earlier change cannot be the reason a later
        // one passes.
        quorvel_app::state::Machine m;
        open_file(m.preview, 3);
        m.slicing.printer = printer_profiles::printer::PrinterProfile{};
        keep_volume(m, 16000.0);
        // Shows that the measurement fits before the change, so the dash afterwards can only come
        // from the change itself. It is a dash and not "measuring" because no job is running.
        ASSERT_EQ(value_of(rows_of(summary::print_readings(m)), "Volume"), "16.000 ml");
        changes[i](m);
        EXPECT_EQ(value_of(rows_of(summary::print_readings(m)), "Volume"), "-") << "change " << i;
    }
}

TEST(PrintRows, TimeOnlyWithAPrintJob) {
    quorvel_app::state::Machine m;
    EXPECT_FALSE(summary::job(m)) << "no printer, no cut";
    // A print job needs both a live cut and a printer. They are added one at a time, so each is
    // seen to be insufficient alone.
    live_cut(m.preview, 40, 0);
    EXPECT_FALSE(summary::job(m)) << "a cut but no printer";
    EXPECT_FALSE(value_of(rows_of(summary::print_readings(m)), "Time"));

    m.slicing.printer = printer_profiles::printer::PrinterProfile{};
    const auto print = summary::job(m);
    ASSERT_TRUE(print);
    EXPECT_EQ(print->layer_count(), 40U);
    EXPECT_EQ(print->panel_px.width, m.slicing.printer->display.width_px);
    // The row has to carry the job's own time, formatted by the same function, whatever that time
    // is. The next check rules out a job that takes no time.
    EXPECT_EQ(value_of(rows_of(summary::print_readings(m)), "Time"), summary::time_text(print->print_time_s()));
    EXPECT_GT(print->print_time_s(), 0U);

    // The printer stays chosen, so it is the change of source from a cut to a file that takes the
    // job away.
    open_file(m.preview, 3);
    EXPECT_FALSE(summary::job(m)) << "an opened file";
}

TEST(PrintRows, TimeTexts) {
    // Hours appear only from 3600 s on, and the leading number is not padded. Hours do not turn
    // into days: 90061 s is 25 x 3600 + 60 + 1, or 25h01m01s.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0m00s"},       {59, "0m59s"},          {61, "1m01s"},
        {3599, "59m59s"},   {3600, "1h00m00s"},     {3661, "1h01m01s"},
        {90061, "25h01m01s"}, {4'294'967'295U, "1193046h28m15s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(summary::time_text(seconds), text) << seconds;
}

// ---- The shown layer.

TEST(LayerCard, RampStages) {
    printer_profiles::material::MaterialProfile resin;
    resin.bottom_layers = 4;
    resin.transition_layers = 2;
    // Layers are numbered from 0 here. With 4 bottom and 2 transition layers, 0 to 3 are bottom, 4
    // and 5 transition, and everything from 6 on is body. The failure message adds 1 to give the
    // number a user would see.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "bottom block"}, {3, "bottom block"}, {4, "transition"}, {5, "transition"}, {6, "body"}, {900, "body"},
    };
    for (const auto& [k, stage] : cases) EXPECT_EQ(summary::stage_of(resin, k), stage) << "layer " << k + 1;
    // With neither kind of layer the very first one is already body.
    resin.bottom_layers = 0;
    resin.transition_layers = 0;
    EXPECT_EQ(summary::stage_of(resin, 0), "body");
}

TEST(LayerCard, LayerModeNeedsTheSwitchAndALayer) {
    struct Case {
        const char* name;
        std::function<void(preview::Preview&)> source;
        bool switch_on;
        bool expected;
    };
    // The switch alone is not enough: a source with no layers has nothing to show, so a file
    // without entries and an empty cut both answer false.
    const Case cases[] = {
        {"no source", [](preview::Preview&) {}, true, false},
        {"an opened file", [](preview::Preview& p) { open_file(p, 2); }, true, true},
        {"the switch off", [](preview::Preview& p) { open_file(p, 2); }, false, false},
        {"a file without entries", [](preview::Preview& p) { open_file(p, 0); }, true,
         false},
        {"a live cut", [](preview::Preview& p) { live_cut(p, 3, 0); }, true, true},
        {"a live cut without layers", [](preview::Preview& p) { live_cut(p, 0, 0); }, true, false},
    };
    for (const Case& c : cases) {
        preview::Preview p;
        c.source(p);
        EXPECT_EQ(summary::layer_mode(p, c.switch_on), c.expected) << c.name;
    }
}

// The exposure falls from 30 s to 2.5 s across the 2 transition layers in 3 equal steps of 27.5 /
// 3 = 9.17 s, which gives 20.83 s for layer index 4, 11.67 s for index 5 and 2.50 s from index 6.
printer_profiles::material::MaterialProfile ramped() {
    printer_profiles::material::MaterialProfile resin;
    resin.layer_height_mm = 0.05F;
    resin.bottom_layers = 4;
    resin.transition_layers = 2;
    resin.bottom_exposure_s = 30.0F;
    resin.exposure_s = 2.5F;
    return resin;
}

TEST(LayerCard, LiveCutFromTheResinAlone) {
    struct Case {
        std::size_t k;
        const char* z;
        const char* exposure;
    };
    // The height is the layer's top, boundary k + 1: index 0 reads 0.050 mm and index 9 reads
    // 0.500 mm. Index 10 has no upper boundary in a cut of 10 layers, yet its exposure still
    // follows the resin.
    const Case cases[] = {
        {0, "0.050 mm", "30.00 s"}, {3, "0.200 mm", "30.00 s"}, {4, "0.250 mm", "20.83 s"},
        {5, "0.300 mm", "11.67 s"}, {6, "0.350 mm", "2.50 s"},  {9, "0.500 mm", "2.50 s"},
        // Past the cut's boundaries the height reads 0.
        {10, "0.000 mm", "2.50 s"},
    };
    for (const Case& c : cases) {
        quorvel_app::state::Machine m;
        m.slicing.resin = ramped();
        live_cut(m.preview, 10, c.k);
        const Rows rows = rows_of(summary::layer_readings(m));
        // No printer is chosen, so there is no time row and the print's figures are dashes. The
        // area is 0 because no contours have been decoded for the cut.
        const Rows expected = {{"Z height", c.z},   {"Exposure", c.exposure}, {"Cured area", "0 mm2"},
                               {"Volume", "-"},     {"Weight", "-"},          {"Price", "-"}};
        EXPECT_EQ(rows, expected) << "layer " << c.k + 1;
    }
}

TEST(LayerCard, LiveCutWithAPrinterTakesThePrintJobsExposure) {
    quorvel_app::state::Machine m;
    m.slicing.printer = printer_profiles::printer::PrinterProfile{};
    m.slicing.resin = ramped();
    // The band covers heights from 0.3 to 1.0 mm. Layer index 8 has its top at 9 x 0.05 = 0.45 mm,
    // so it takes 7 s in place of the resin's 2.5 s.
    m.slicing.exposure = {{.from_mm = 0.3F, .to_mm = 1.0F, .exposure_s = 7.0F}};
    live_cut(m.preview, 10, 8);
    const Rows rows = rows_of(summary::layer_readings(m));
    EXPECT_EQ(value_of(rows, "Exposure"), "7.00 s") << "the band over layer 9's top";
    // The time row is there because a printer and a live cut together make a print job.
    EXPECT_TRUE(value_of(rows, "Time"));
    m.preview.shown = 2;
    EXPECT_EQ(value_of(rows_of(summary::layer_readings(m)), "Exposure"), "30.00 s") << "bottom layers ignore bands";
}

TEST(LayerCard, LiveCutAreaFromTheContours) {
    using core_slicer::contour::Contour;
    // Areas are signed by the direction of the points: the counter-clockwise square gives +100 and
    // the clockwise hole -16, so together they cover 84 mm2.
    const Contour square{.points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, .hole = false};
    const Contour hole{.points = {{3, 3}, {3, 7}, {7, 7}, {7, 3}}, .hole = true};
    // Clockwise alone: a negative cover reads 0.
    const Contour backwards{.points = {{0, 0}, {0, 2}, {2, 2}, {2, 0}}, .hole = true};
    // `first` is the layer at which the kept window begins and `k` is the layer shown. Contours
    // count only when `k` falls inside the window.
    struct Case {
        const char* name;
        std::vector<Contour> contours;
        std::size_t first;
        std::size_t k;
        const char* expected;
    };
    const Case cases[] = {
        {"a square with a hole", {square, hole}, 0, 0, "84 mm2"},
        {"the same in a later window", {square, hole}, 3, 3, "84 mm2"},
        {"a layer outside the kept window", {square, hole}, 0, 1, "0 mm2"},
        {"only a hole", {backwards}, 0, 0, "0 mm2"},
    };
    for (const Case& c : cases) {
        quorvel_app::state::Machine m;
        live_cut(m.preview, 10, c.k);
        // live_cut has just stored a LiveStack, so this get cannot throw. The reference lets the
        // test put a decoded window into the source in place.
        auto& live = std::get<preview::LiveStack>(m.preview.source->content);
        preview::CutWindow window;
        window.first = c.first;
        // The end is exclusive: this window holds one layer, and its layers[0] is layer `first` of
        // the cut. With first = 3, showing layer 3 must therefore read entry 0 and not entry 3.
        window.end = c.first + 1;
        window.sliced.layers.resize(1);
        window.sliced.layers[0].contours = c.contours;
        live.decoded = std::move(window);
        EXPECT_EQ(value_of(rows_of(summary::layer_readings(m)), "Cured area"), c.expected) << c.name;
    }
}

TEST(LayerCard, OpenedFileReadsItsEntriesAndDecodedLayer) {
    struct Case {
        const char* name;
        std::size_t k;
        bool panel_size;
        std::size_t picture_layer;
        Rows expected;
    };
    // A pixel measures 20 / 10 = 2 mm by 10 / 10 = 1 mm, so 25 lit ones cover 50 mm2. The area
    // falls to 0 when the file gives no panel size, even with a printer chosen, and when the
    // decoded picture belongs to another layer.
    const Case cases[] = {
        {"entry 2", 1, true, 1, {{"Z height", "0.100 mm"}, {"Exposure", "3.50 s"}, {"Cured area", "50 mm2"}}},
        {"no panel size", 1, false, 1, {{"Z height", "0.100 mm"}, {"Exposure", "3.50 s"}, {"Cured area", "0 mm2"}}},
        {"the picture of another layer", 1, true, 0,
         {{"Z height", "0.100 mm"}, {"Exposure", "3.50 s"}, {"Cured area", "0 mm2"}}},
        // Past the entries: height 0 and the resin's exposure.
        {"past the entries", 7, true, 1, {{"Z height", "0.000 mm"}, {"Exposure", "2.50 s"}, {"Cured area", "0 mm2"}}},
    };
    for (const Case& c : cases) {
        quorvel_app::state::Machine m;
        m.slicing.printer = printer_profiles::printer::PrinterProfile{};
        m.slicing.resin = ramped();
        preview::ReadFile file;
        file.identity = 5;
        file.header.width_px = 10;
        file.header.height_px = 10;
        if (c.panel_size) file.header.display_mm = core_format::reader::DisplaySize{.width = 20, .height = 10};
        for (int i = 0; i < 3; ++i) {
            // Entry i has its top at 0.05 x (i + 1) mm and an exposure of 3.0 + 0.5 x i seconds,
            // so index 1 reads 0.100 mm and 3.50 s. The resin would give 30 s for that layer,
            // which shows that the file's own value is used.
            file.header.layers.push_back({.offset = 0, .z_mm = 0.05F * static_cast<float>(i + 1),
                                          .exposure_s = 3.0F + 0.5F * static_cast<float>(i)});
        }
        preview::Source source;
        source.layer_count = 3;
        source.content = std::move(file);
        m.preview.source = std::move(source);
        m.preview.layer_count = 3;
        m.preview.shown = c.k;
        // 25 lit pixels of 2 × 1 mm (one at grey 1), the rest dark.
        preview::Shown shown;
        // The runs add up to 30 + 24 + 1 + 45 = 100 pixels, the whole 10 x 10 picture. The pixel
        // at grey 1 counts as fully as those at 255: any light at all cures its area.
        shown.printed = {.runs = {{30, 0}, {24, 255}, {1, 1}, {45, 0}}, .width = 10, .height = 10};
        // The key ties the picture to the file's identity and to one layer. Only a picture whose
        // layer is the shown one may supply the area.
        m.preview.picture.emplace(preview::TextureKey{.source = 5, .layer = c.picture_layer}, std::move(shown));
        EXPECT_EQ(rows_of(summary::layer_readings(m)), c.expected) << c.name << ": no print rows for a file";
    }
}

}  // namespace
