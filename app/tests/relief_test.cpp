// The relief tool: how a picture is laid on faces, when a laid mapping is kept or
// laid again, the name of a picture's file, and the JSON form of the depth and
// precision.

#include "quorvel_app/relief.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core_geometry/transform.hpp"
#include "quorvel_app/scene.hpp"

namespace {

using core_geometry::math::Mat3;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::uv::Mapping;
using core_geometry::uv::UvMap;
using quorvel_app::files::Handed;
using quorvel_app::relief::Picture;
using quorvel_app::relief::ReliefState;
using quorvel_app::relief::ReliefTool;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::scene::SceneObject;
using quorvel_app::scene::SharedMapped;

// One mesh of single faces: each face is its three corners, in order.
Mesh faces_of(const std::vector<std::array<Vec3, 3>>& faces) {
    // Corners are not shared between faces, so face i has the vertices 3i to 3i + 2 and can be
    // read back on its own.
    Mesh mesh;
    for (const auto& f : faces) {
        const auto first = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.insert(mesh.positions.end(), f.begin(), f.end());
        mesh.triangles.push_back({first, first + 1, first + 2});
    }
    return mesh;
}

// A closed box from (1, 2, 3) to (3, 5, 7), faces outward.
SharedMesh box() {
    // Vertices 0 to 3 are the bottom at z = 3 and 4 to 7 the top at z = 7. Triangles 2 and 3 are
    // the top face, and tests below refer to triangle 2 by its index. Each call makes a new mesh,
    // so two boxes are equal in contents but not in pointer.
    auto mesh = std::make_shared<Mesh>();
    mesh->positions = {{1, 2, 3}, {3, 2, 3}, {3, 5, 3}, {1, 5, 3}, {1, 2, 7}, {3, 2, 7}, {3, 5, 7}, {1, 5, 7}};
    mesh->triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                       {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    return mesh;
}

// Texture 0 is the first entry of the mapping's texture list, and a laid picture is the only entry
// there.
Mapping mapped(std::array<std::array<float, 2>, 3> uv) { return Mapping{.texture = 0, .uv = uv}; }

// A new object on each call, so two greys of one level are equal in contents but still count as
// different pictures to the tool's cache.
std::shared_ptr<const core_geometry::uv::Heightmap> grey(float level) {
    return std::make_shared<core_geometry::uv::Heightmap>(core_geometry::uv::Heightmap{
        .values = {level, level, level, level}, .width = 2, .height = 2});
}

// --- Laying a picture on faces ---------------------------------------------------

TEST(ReliefTiled, EachFaceReadsThePlaneItFacesMostWithTiesToXThenY) {
    struct Case {
        const char* what;
        std::array<Vec3, 3> corners;
        std::optional<Mapping> expected;  // tile 2, no turn
    };
    // Each expected pair is the two coordinates divided by the tile: corner (5, 2, 0) on an X face
    // reads (2, 0) / 2 = (1, 0). The sign of the normal plays no part, so -X is not mirrored. In
    // the first tie the edges (0, 0, 2) and (2, -2, 0) give the normal (4, 4, 0); X wins, and the
    // last corner reads (-2, 0) / 2. A face without area has a zero normal, which is a three-way
    // tie and goes to X.
    const std::vector<Case> cases = {
        {"normal +X reads (y, z)", {{{5, 0, 0}, {5, 2, 0}, {5, 0, 4}}}, mapped({{{0, 0}, {1, 0}, {0, 2}}})},
        {"normal -X reads (y, z)", {{{5, 0, 0}, {5, 0, 4}, {5, 2, 0}}}, mapped({{{0, 0}, {0, 2}, {1, 0}}})},
        {"normal +Y reads (x, z)", {{{0, 6, 0}, {0, 6, 2}, {4, 6, 0}}}, mapped({{{0, 0}, {0, 1}, {2, 0}}})},
        {"normal +Z reads (x, y)", {{{0, 0, 8}, {2, 0, 8}, {0, 4, 8}}}, mapped({{{0, 0}, {1, 0}, {0, 2}}})},
        {"|x| = |y| goes to X", {{{0, 0, 0}, {0, 0, 2}, {2, -2, 0}}}, mapped({{{0, 0}, {0, 1}, {-1, 0}}})},
        {"|x| = |z| goes to X", {{{0, 0, 0}, {0, 2, 0}, {2, 0, -2}}}, mapped({{{0, 0}, {1, 0}, {0, -1}}})},
        {"|y| = |z| above |x| goes to Y", {{{0, 0, 0}, {2, 0, 0}, {0, -2, 2}}}, mapped({{{0, 0}, {1, 0}, {0, 1}}})},
        {"|x| = |y| = |z| goes to X", {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}, mapped({{{0, 0}, {1, 0}, {0, 1}}})},
        {"|y| a hair above |x| goes to Y",
         {{{0, 0, 0}, {0, 0, 2}, {std::nextafter(2.0F, 3.0F), -2, 0}}},
         mapped({{{0, 0}, {0, 1}, {std::nextafter(1.0F, 2.0F), 0}}})},
        {"no area reads (y, z)", {{{2, 4, 6}, {2, 4, 6}, {2, 4, 6}}}, mapped({{{2, 3}, {2, 3}, {2, 3}}})},
    };
    std::vector<std::array<Vec3, 3>> corners;
    for (const auto& c : cases) corners.push_back(c.corners);
    // All cases lie in one mesh, so entry i of the map answers case i.
    Mesh mesh = faces_of(corners);
    // A face naming a vertex past the end gets no mapping.
    mesh.triangles.push_back({0, 1, static_cast<std::uint32_t>(mesh.positions.size())});

    const UvMap map = quorvel_app::relief::tiled(mesh, Mat3::identity(), 2.0F, 0.0F);
    // The map keeps one entry for every triangle, even for the one that cannot be laid, so the
    // indexes of faces and mappings stay in step.
    ASSERT_EQ(map.faces.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(map.faces[i], cases[i].expected) << cases[i].what;
    }
    EXPECT_FALSE(map.faces.back().has_value()) << "corner past the vertices";
}

TEST(ReliefTiled, TheCornersAreTakenThroughTheMatrixBeforeTheirPlaneIsChosen) {
    // The face is upright in the mesh (normal +Y), but the matrix lays it flat: it
    // must then read (x, y) of the corners as taken through the matrix.
    const Mesh mesh = faces_of({{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}});
    // (x, y, z) -> (x, z, y): the quarter turn about X that stands Y up, doubled in z.
    const Mat3 m = Mat3::from_cols({1, 0, 0}, {0, 0, 2}, {0, 1, 0});
    // The corners become (0, 0, 0), (0, 1, 0) and (1, 0, 0), whose normal is along Z, so they read
    // (x, y). Had the plane been chosen before the matrix, (x, z) would be read and the second
    // corner would come out as (0, 0).
    const UvMap map = quorvel_app::relief::tiled(mesh, m, 1.0F, 0.0F);
    ASSERT_EQ(map.faces.size(), 1U);
    EXPECT_EQ(map.faces[0], mapped({{{0, 0}, {0, 1}, {1, 0}}}));
}

TEST(ReliefTiled, AQuarterTurnTurnsThePictureOnEveryFace) {
    // One face for each of the three planes, in the order X, Y, Z, with corners away from the
    // origin so that the turn moves each of them.
    const Mesh mesh = faces_of({
        {{{5, 1, 3}, {5, 2, 3}, {5, 1, 4}}},
        {{{1, 6, 3}, {1, 6, 4}, {2, 6, 3}}},
        {{{1, 3, 8}, {2, 3, 8}, {1, 4, 8}}},
    });
    const UvMap straight = quorvel_app::relief::tiled(mesh, Mat3::identity(), 4.0F, 0.0F);
    const UvMap turned = quorvel_app::relief::tiled(mesh, Mat3::identity(), 4.0F, 90.0F);
    ASSERT_EQ(turned.faces.size(), 3U);
    for (std::size_t f = 0; f < 3; ++f) {
        ASSERT_TRUE(straight.faces[f] && turned.faces[f]);
        for (std::size_t k = 0; k < 3; ++k) {
            // (u, v) turned a quarter counter-clockwise is (-v, u).
            const auto [u, v] = straight.faces[f]->uv[k];
            // Compared with a tolerance, because the cosine of 90 degrees is not exactly 0 in
            // floating point.
            EXPECT_NEAR(turned.faces[f]->uv[k][0], -v, 1e-6) << "face " << f << " corner " << k;
            EXPECT_NEAR(turned.faces[f]->uv[k][1], u, 1e-6) << "face " << f << " corner " << k;
        }
    }
    // Against the rule written out: c and s of 30 degrees in f32, p = 2, q = 3, tile 4.
    const Mesh flat = faces_of({{{{2, 3, 0}, {3, 3, 0}, {2, 4, 0}}}});
    const UvMap thirty = quorvel_app::relief::tiled(flat, Mat3::identity(), 4.0F, 30.0F);
    const float c = std::cos(30.0F * 0.017453292F);
    const float s = std::sin(30.0F * 0.017453292F);
    // Compared exactly, so the tool has to round at the same steps as this formula: turn first,
    // then divide by the tile.
    EXPECT_EQ(thirty.faces[0]->uv[0][0], (2.0F * c - 3.0F * s) / 4.0F);
    EXPECT_EQ(thirty.faces[0]->uv[0][1], (2.0F * s + 3.0F * c) / 4.0F);
    // The same value from the exact sine and cosine, about (1.732 - 1.5) / 4 = 0.058, so the check
    // does not rest on c and s alone.
    EXPECT_NEAR(thirty.faces[0]->uv[0][0], (2.0 * std::sqrt(3.0) / 2.0 - 1.5) / 4.0, 1e-6);
}

TEST(ReliefTiled, ManyFacesGiveTheSameMapAsOneAtATime) {
    // Enough faces to be split over several tasks; each entry must match the map of
    // its face laid alone.
    Mesh mesh;
    // The slopes vary with i % 3 and i % 5, so the faces are spread over all three planes. The
    // normal is (ab - 0.5, -b, 1) for a = i % 3 and b = i % 5: a = 0, b = 0 reads Z, a = 0, b = 4
    // reads Y, and a = 2, b = 4 reads X.
    for (std::uint32_t i = 0; i < 20000; ++i) {
        const float x = static_cast<float>(i % 97);
        const float y = static_cast<float>(i % 89);
        mesh.positions.push_back({x, y, 0.0F});
        mesh.positions.push_back({x + 1.0F, y + static_cast<float>(i % 3), 0.5F});
        mesh.positions.push_back({x, y + 1.0F, static_cast<float>(i % 5)});
        mesh.triangles.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    const UvMap all = quorvel_app::relief::tiled(mesh, Mat3::identity(), 3.0F, 17.0F);
    ASSERT_EQ(all.faces.size(), mesh.triangles.size());
    // Every 997th face is compared, 21 faces from 0 to 19940, which reaches from the start of the
    // mesh to near its end.
    for (std::size_t f = 0; f < mesh.triangles.size(); f += 997) {
        const Mesh one = faces_of({{mesh.positions[3 * f], mesh.positions[3 * f + 1], mesh.positions[3 * f + 2]}});
        EXPECT_EQ(all.faces[f], quorvel_app::relief::tiled(one, Mat3::identity(), 3.0F, 17.0F).faces[0]);
    }
}

// --- The tool's cache ------------------------------------------------------------

struct Stage {
    // The scene and the tool are separate: lay reads the scene and keeps its results in the tool,
    // so a test can change one and lay again to see what was kept.
    Scene scene;
    ReliefTool tool;

    Stage() {
        tool.picture = Picture{.name = "stone.png", .height = grey(0.25F)};
        scene.plates = {"Plate 1", "Plate 2"};
        // The ids differ from the positions 0 and 1 in the object list, so a lookup by position
        // instead of id would not find them.
        for (ObjectId id : {ObjectId{4}, ObjectId{9}}) {
            SceneObject object;
            object.id = id;
            object.name = "box " + std::to_string(id);
            object.mesh = box();
            object.transform.translation = {20.0F, 30.0F, 0.0F};
            scene.objects.push_back(std::move(object));
        }
        scene.next_id = 10;
    }
    // The id must be in the scene, as the result of find is dereferenced without a check.
    SceneObject& model(ObjectId id) { return *scene.find(id); }
};

TEST(ReliefLay, ALaidMappingCarriesThePictureAndOneEntryPerFace) {
    Stage stage;
    // Nothing is selected, and both models of the shown plate are laid.
    const auto laid = stage.tool.lay(stage.scene);
    ASSERT_EQ(laid.size(), 2U);
    for (ObjectId id : {ObjectId{4}, ObjectId{9}}) {
        const SharedMapped& m = laid.at(id);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->textures, std::vector<std::string>{"stone.png"});
        ASSERT_EQ(m->heights.size(), 1U);
        // The same height data by pointer, not a copy: the mapping shares the tool's picture.
        EXPECT_EQ(m->heights[0], stage.tool.picture->height);
        // The models stand at (20, 30, 0), yet the expected map uses the identity matrix. The
        // picture is laid in the model's own place, so moving a model does not shift it.
        EXPECT_EQ(m->uv, quorvel_app::relief::tiled(*box(), Mat3::identity(), 12.0F, 0.0F));
        // What lay returns is the very object that the cache holds, which is what lets later tests
        // compare pointers.
        EXPECT_EQ(stage.tool.laid.at(id).mapped, m);
    }
    // The box's corner (3, 2, 7) on its top face reads (3, 2) / 12.
    EXPECT_EQ(laid.at(4)->uv.faces[2]->uv[1], (std::array<float, 2>{3.0F / 12.0F, 2.0F / 12.0F}));
}

TEST(ReliefLay, ScalingByTwoDoublesTheTilesAndTurningChangesNothing) {
    Stage stage;
    const SharedMapped plain = stage.tool.lay(stage.scene).at(4);

    stage.model(4).transform.scale = {2.0F, 2.0F, 2.0F};
    const SharedMapped doubled = stage.tool.lay(stage.scene).at(4);
    // The size belongs to the key, so a new scale must give a new mapping and not the cached one.
    ASSERT_NE(doubled, plain);
    for (std::size_t f = 0; f < plain->uv.faces.size(); ++f) {
        for (std::size_t k = 0; k < 3; ++k) {
            // The tile keeps its size in millimetres, so a model twice as large shows twice as
            // many: the corner (3, 2, 7) goes from 3 / 12 to 6 / 12. Doubling is exact in floating
            // point, so no tolerance is needed.
            EXPECT_EQ(doubled->uv.faces[f]->uv[k][0], 2.0F * plain->uv.faces[f]->uv[k][0]);
            EXPECT_EQ(doubled->uv.faces[f]->uv[k][1], 2.0F * plain->uv.faces[f]->uv[k][1]);
        }
    }

    // Turned and moved: the same mapping, not even laid again.
    stage.model(4).transform = stage.model(4).transform.turned(Quat{0.0F, 0.0F, 0.70710677F, 0.70710677F});
    stage.model(4).transform.translation = {70.0F, 10.0F, 4.0F};
    // A pointer comparison: equal contents would not be enough. Turning and moving leave the size
    // matrix as it was, so the key still matches.
    EXPECT_EQ(stage.tool.lay(stage.scene).at(4), doubled);
}

TEST(ReliefLay, AStretchAlongThePlateIsLaidAlongTheModelAxisItFalls) {
    // Turned a quarter about Z, the model's Y lies along the plate's X: stretching
    // the plate's X by 2 doubles the picture along the model's own Y.
    Stage stage;
    const SharedMapped plain = stage.tool.lay(stage.scene).at(4);
    auto& t = stage.model(4).transform;
    // The order matters: the turn comes first, so the stretch along the plate's X falls on the
    // model's Y. Stretching before the turn would double the model's own X instead.
    t = t.turned(Quat{0.0F, 0.0F, 0.70710677F, 0.70710677F}).stretched({2.0F, 1.0F, 1.0F});
    const SharedMapped stretched = stage.tool.lay(stage.scene).at(4);
    // Face 2 is on top (+Z): u from the model's x, v from its y.
    for (std::size_t k = 0; k < 3; ++k) {
        // Corner (3, 2, 7) keeps u = 3 / 12 while v goes from 2 / 12 to 4 / 12. The tolerance
        // takes up the rounding of the turn.
        EXPECT_NEAR(stretched->uv.faces[2]->uv[k][0], plain->uv.faces[2]->uv[k][0], 1e-5);
        EXPECT_NEAR(stretched->uv.faces[2]->uv[k][1], 2.0F * plain->uv.faces[2]->uv[k][1], 1e-5);
    }
}

TEST(ReliefLay, AMappingIsKeptForTheSameKeyAndLaidAgainForAnyOther) {
    struct Case {
        const char* what;
        std::function<void(Stage&)> change;
        bool kept;
    };
    // The mesh and the picture are compared by pointer, so equal contents in a new object are laid
    // again. Tile, angle and size are compared by value. Position and selection are not in the
    // key: selecting both models targets the same two as selecting none.
    const std::vector<Case> cases = {
        {"nothing changed", [](Stage&) {}, true},
        {"moved", [](Stage& s) { s.model(4).transform.translation.x += 5.0F; }, true},
        {"both models selected", [](Stage& s) { s.scene.selection = {4, 9}; }, true},
        {"a new mesh with equal contents", [](Stage& s) { s.model(4).mesh = std::make_shared<Mesh>(*box()); },
         false},
        {"a new picture with equal contents",
         [](Stage& s) { s.tool.picture->height = grey(0.25F); }, false},
        {"another tile", [](Stage& s) { s.tool.tile_mm = 6.0F; }, false},
        {"another angle", [](Stage& s) { s.tool.angle_deg = 45.0F; }, false},
        {"another scale", [](Stage& s) { s.model(4).transform.scale.z = 1.5F; }, false},
    };
    for (const Case& c : cases) {
        // A new stage for each case, so no change carries over into the next one.
        Stage stage;
        // Both old mappings are held until the end of the case. If they were freed, a new mapping
        // could be given the same address and would pass for a kept one.
        const SharedMapped before = stage.tool.lay(stage.scene).at(4);
        const SharedMapped other = stage.tool.laid.at(9).mapped;
        c.change(stage);
        const auto laid = stage.tool.lay(stage.scene);
        ASSERT_TRUE(laid.contains(4)) << c.what;
        EXPECT_EQ(laid.at(4) == before, c.kept) << c.what;
        EXPECT_EQ(stage.tool.laid.at(4).mapped, laid.at(4)) << c.what;
        // Kept or not, the mapping is the one of the model as it is now.
        EXPECT_EQ(laid.at(4)->uv,
                  quorvel_app::relief::tiled(*stage.model(4).mesh, stage.model(4).transform.sizing().linear(),
                                             stage.tool.tile_mm, stage.tool.angle_deg))
            << c.what;
        // The other model, whose key is the same unless the tool changed, follows.
        const bool tool_changed = stage.tool.tile_mm != 12.0F || stage.tool.angle_deg != 0.0F ||
                                  laid.at(9)->heights[0] != other->heights[0];
        // Changes to model 4 alone leave the mapping of model 9 in place, while a new tile, angle
        // or picture lays both again.
        EXPECT_EQ(laid.at(9) == other, !tool_changed) << c.what;
    }
}

TEST(ReliefLay, ANanTileIsLaidAgainOnEveryPass) {
    Stage stage;
    // NaN is not equal to itself, so the key never matches the stored one and nothing is reused.
    stage.tool.tile_mm = std::nanf("");
    const SharedMapped first = stage.tool.lay(stage.scene).at(4);
    EXPECT_NE(stage.tool.lay(stage.scene).at(4), first);
}

TEST(ReliefLay, OnlyTheModelsOfThisPassStayLaid) {
    struct Case {
        const char* what;
        std::function<void(Stage&)> change;
    };
    // Five ways for model 4 to drop out of a pass. In four of them model 9 stays, and only showing
    // the other plate, which holds no models, leaves the pass empty.
    const std::vector<Case> cases = {
        {"hidden", [](Stage& s) { s.model(4).visible = false; }},
        {"on another plate", [](Stage& s) { s.model(4).plate = 1; }},
        {"the other plate shown", [](Stage& s) { s.scene.current = 1; }},
        {"not targeted", [](Stage& s) { s.scene.selection = {9}; }},
        {"removed", [](Stage& s) { std::erase_if(s.scene.objects, [](const auto& o) { return o.id == 4; }); }},
    };
    for (const Case& c : cases) {
        Stage stage;
        const SharedMapped before = stage.tool.lay(stage.scene).at(4);
        const SharedMapped other = stage.tool.laid.at(9).mapped;
        // The copy shares the meshes by pointer, so putting it back restores the same key. A new
        // mapping afterwards can then only mean that the old entry was dropped.
        const Scene kept = stage.scene;
        c.change(stage);
        auto laid = stage.tool.lay(stage.scene);
        EXPECT_FALSE(laid.contains(4)) << c.what;
        // The cache must lose the entry as well as the result. Otherwise the mappings of removed
        // models would pile up in the tool.
        EXPECT_FALSE(stage.tool.laid.contains(4)) << c.what;
        if (stage.scene.current == 0) {
            EXPECT_EQ(laid.at(9), other) << c.what;
        } else {
            EXPECT_TRUE(laid.empty()) << c.what;
        }
        // Back in the pass, the model is laid anew: its old entry went with the map.
        stage.scene = kept;
        laid = stage.tool.lay(stage.scene);
        ASSERT_TRUE(laid.contains(4)) << c.what;
        // A different object with equal contents, as the next line checks. The old one is still
        // held by the test, so its address cannot have been used again.
        EXPECT_NE(laid.at(4), before) << c.what;
        EXPECT_EQ(laid.at(4)->uv, before->uv) << c.what;
    }
}

TEST(ReliefLay, WithoutAPictureNothingIsLaid) {
    Stage stage;
    // Fills the cache first, so that the empty cache at the end shows it was cleared and not that
    // it was never filled.
    ASSERT_EQ(stage.tool.lay(stage.scene).size(), 2U);
    stage.tool.picture.reset();
    EXPECT_TRUE(stage.tool.lay(stage.scene).empty());
    EXPECT_TRUE(stage.tool.laid.empty());
}

TEST(ReliefLay, DefaultsAreTheToolsOwn) {
    const ReliefTool tool;
    EXPECT_FALSE(tool.picture);
    // The depth and the precision are what the JSON form stores; tile, angle and picture are not
    // part of it.
    EXPECT_EQ(tool.state, (ReliefState{.amplitude_mm = 0.5F, .precision = 0.5F}));
    EXPECT_EQ(tool.tile_mm, 12.0F);
    EXPECT_EQ(tool.angle_deg, 0.0F);
    EXPECT_TRUE(tool.laid.empty());
}

// --- The name of a picture's file ------------------------------------------------

TEST(ReliefPictureName, IsTheLastPlainComponentOfThePath) {
    struct Case {
        Handed handed;
        std::string expected;
    };
    // A picture handed over as bytes carries only a name. The contents may be null here because
    // picture_name reads nothing but the name.
    const auto bytes = [](std::string name) {
        return Handed(Handed::Bytes{.name = std::move(name), .bytes = nullptr, .siblings = nullptr});
    };
    // A path that ends in "..", is only "." or the root, or is empty has no plain last component
    // and gives an empty name, not the whole path. Bytes handed over follow the same rules, so
    // folders in their name are cut off. Text that is not UTF-8 is replaced by U+FFFD, and the
    // cut-off sequence E2 82 becomes one such character, not two.
    const std::vector<Case> cases = {
        {Handed::path("/"), ""},
        {Handed::path("//"), ""},
        {Handed::path("."), ""},
        {Handed::path("pictures/.."), ""},
        {Handed::path(""), ""},
        {Handed::path("/home/ana/pictures/stone.png"), "stone.png"},
        {Handed::path("pictures/wood/."), "wood"},
        {Handed::path("pictures/wood/"), "wood"},
        {Handed::path("bark"), "bark"},
        {Handed::path("/pictures/b\xFF" "ad.png"), "b\xEF\xBF\xBD" "ad.png"},
        {Handed::path("/pictures/\xC3\xA9t\xC3\xA9.png"), "\xC3\xA9t\xC3\xA9.png"},
        {bytes("scans/wood grain.png"), "wood grain.png"},
        {bytes("/"), ""},
        {bytes("cut\xE2\x82.png"), "cut\xEF\xBF\xBD.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quorvel_app::relief::picture_name(c.handed), c.expected) << c.handed.name();
    }
}

// --- Depth and precision as JSON -------------------------------------------------

TEST(ReliefStateJson, WritesBothKeysAndReadsThemBack) {
    const ReliefState state{.amplitude_mm = -0.25F, .precision = 0.1F};
    // The amplitude comes first and there are no spaces. The float 0.1 is written in its short
    // form and not as the longer decimal value it really holds.
    EXPECT_EQ(quorvel_app::relief::to_json(state), R"({"amplitude_mm":-0.25,"precision":0.1})");
    EXPECT_EQ(core_base::json::to_string(quorvel_app::relief::to_json_value(state)),
              quorvel_app::relief::to_json(state));
    const auto back = quorvel_app::relief::from_json(quorvel_app::relief::to_json(state));
    ASSERT_TRUE(back) << back.error().message();
    // An exact comparison: the short decimal form must read back as the same float.
    EXPECT_EQ(*back, state);
}

TEST(ReliefStateJson, BothKeysAreRequiredOnceAndOthersSkipped) {
    struct Case {
        const char* text;
        std::optional<ReliefState> expected;
        std::string error;  // the reader's text, without the place
    };
    // The keys may come in either order, and whole numbers are accepted. A repeated key fails even
    // when both values are equal, and with both keys missing the amplitude is reported. 1e39 is
    // above the largest f32, about 3.4e38, and is refused instead of becoming infinity. An empty
    // error text means only that reading must fail.
    const std::vector<Case> cases = {
        {R"({"precision": 1, "amplitude_mm": 2})", ReliefState{2.0F, 1.0F}, ""},
        {R"({"amplitude_mm": 0.75, "tile_mm": "x", "precision": 0.25, "extra": {"a": [1]}})",
         ReliefState{0.75F, 0.25F}, ""},
        {R"({"amplitude_mm": 0.75})", std::nullopt, "missing field `precision`"},
        {R"({"precision": 0.75})", std::nullopt, "missing field `amplitude_mm`"},
        {R"({})", std::nullopt, "missing field `amplitude_mm`"},
        {R"({"amplitude_mm": 1, "precision": 0.5, "precision": 0.5})", std::nullopt,
         "duplicate field `precision`"},
        {R"({"amplitude_mm": 1, "amplitude_mm": 2, "precision": 0.5})", std::nullopt,
         "duplicate field `amplitude_mm`"},
        {R"({"amplitude_mm": "1", "precision": 0.5})", std::nullopt, "invalid type: string \"1\", expected f32"},
        {R"({"amplitude_mm": 1, "precision": null})", std::nullopt, "invalid type: null, expected f32"},
        {R"({"amplitude_mm": 1e39, "precision": 0.5})", std::nullopt, ""},
        {R"("deep")", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto read = quorvel_app::relief::from_json(c.text);
        if (c.expected) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().message();
            EXPECT_EQ(*read, *c.expected) << c.text;
            continue;
        }
        // Fatal, because the checks below read the error, which exists only when reading failed.
        ASSERT_FALSE(read) << c.text;
        if (!c.error.empty()) {
            EXPECT_EQ(read.error().text, c.error) << c.text;
        }
        // The message adds the place to the bare text compared above. Each input is a single line,
        // so the line number is 1 in every case.
        EXPECT_THAT(read.error().message(), testing::HasSubstr(" at line 1 column ")) << c.text;
    }
}

}  // namespace
