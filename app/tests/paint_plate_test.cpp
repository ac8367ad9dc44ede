// Plate painting without a toolkit: the frame record `plate_frame` builds from real
// scenes of hand-built boxes, checked against values worked out by hand (plate lines,
// cut heights, drain cuts, pocket boxes, letter positions); and the instance record,
// the drain cuts and the section caps on their own.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/validate.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/model.hpp"
#include "model_files.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/render/grid.hpp"

namespace {

namespace vp = quorvel_app::panels::viewport_panel;
namespace cb = quorvel_app::render::callback;
namespace vx = quorvel_app::render::vertex;
namespace grid = quorvel_app::render::grid;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;
using core_volume::drain::Channel;
using core_volume::drain::DrainHole;
using quorvel_app::render::gpu::draws::Faces;
using quorvel_app::scene::Imported;
using quorvel_app::scene::ObjectId;
using quorvel_app::workspace::Tool;

// NaN compares false with every number, so a guard written as a plain less-than or greater-than
// cannot be relied on to catch it. The cases below use it for an axis, for the bottom of a section
// and for the lower edge of a layer.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Each call makes a new mesh object, and shared meshes compare by pointer. A test that compares
// two of them with EXPECT_EQ therefore asks for this very object back; two boxes with equal
// corners count as different meshes.
SharedMesh box(Vec3 low, Vec3 high) { return std::make_shared<const Mesh>(quorvel_app::testing::box_mesh(low, high)); }

// Leaves the stretch at its default, so a test that needs a shear sets it by hand. The rotation is
// given as x, y, z, w: {0, 0, h, h} with h = sin 45 = cos 45 degrees is a quarter turn about z.
Transform placed(Vec3 translation, Vec3 scale = {1, 1, 1}, Quat rotation = {}) {
    Transform t;
    t.translation = translation;
    t.scale = scale;
    t.rotation = rotation;
    return t;
}

// The box from (0, 0, 0) to (10, 10, 10) with an inward box from (2, 2, 2) to (8, 8, 8)
// after it: a hollowed cube whose cavity is faces 12 to 24.
SharedMesh hollowed_cube() {
    // The outer box has to come first: its 12 triangles take faces 0 to 11, so the appended inner
    // box starts at face 12, the number `shell` and the expected cavity ranges rely on.
    Mesh mesh = quorvel_app::testing::box_mesh({0, 0, 0}, {10, 10, 10});
    Mesh inner = quorvel_app::testing::box_mesh({2, 2, 2}, {8, 8, 8});
    // Swapping two corners reverses the winding of a triangle, so the inner box faces into the
    // cavity and bounds empty space instead of a second solid.
    for (auto& t : inner.triangles) std::swap(t[1], t[2]);
    mesh.append(inner);
    return std::make_shared<const Mesh>(std::move(mesh));
}

// A built hollow of that mesh.
core_volume::model::Shell shell(SharedMesh hollowed) {
    core_volume::model::Shell built;
    // The mesh is taken as it comes, but the cavity range is fixed at faces 12 up to, not
    // including, 24. This fits `hollowed_cube` and would be wrong for a mesh with another face
    // count. Wall thickness and voxel size keep their defaults unless a test sets them.
    built.mesh = std::move(hollowed);
    built.cavity_faces = {12, 24};
    return built;
}

core_supports::trapped::Trapped pocket(Vec3 low, Vec3 high) {
    // The volume is a fixed 10, not worked out from the box, so no expectation here may rest on
    // the two agreeing. The corners are in the model's own space; painting takes them through the
    // placement.
    core_supports::trapped::Trapped found;
    found.volume_mm3 = 10;
    found.box_min = low;
    found.box_max = high;
    return found;
}

// The state plate painting reads: a 150 x 80 x 165 plate seen on an 800 x 600 stage.
struct Plate {
    quorvel_app::scene::Scene scene;
    quorvel_app::state::Plate plate;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    Tool tool = Tool::Select;
    bool layers = false;
    ImRect rect{0, 0, 800, 600};
    // The clock of the frames. It lives in the fixture because several tests paint more than once,
    // and each paint must come later than the one before.
    double t = 10.0;

    // The selection is cleared after the insert, so models start unselected and a test names its
    // selection itself, after its last add. Adding also ends the life of references got from
    // `model`, since the stored models may move.
    ObjectId add(SharedMesh mesh, Transform placement = {}, quorvel_app::scene::ImportSummary summary = {}) {
        const ObjectId id = scene.insert(Imported::make("box", std::move(mesh), placement, std::move(summary)));
        scene.selection.clear();
        return id;
    }
    // The id must be in the scene, because the result of the lookup is dereferenced unchecked.
    // Take the reference after the adds, not before.
    quorvel_app::scene::SceneObject& model(ObjectId id) { return *scene.find(id); }

    vp::Painted paint(const std::optional<cb::Ghost>& ghost = std::nullopt,
                      const quorvel_app::render::label::Word* word = nullptr) {
        // Painting works on the fixture's own state, not on a private copy of the relief tool: the
        // mappings it lays are later read back from `tools.relief.laid`, and they carry over from
        // one paint to the next.
        const vp::Stage stage{.tool = tool,
                              .scene = scene,
                              .plate = plate,
                              .view = view,
                              .tools = tools,
                              .relief = tools.relief,
                              .machine = machine,
                              .layers = layers};
        // Moved on before the frame is built, by the same sixtieth of a second that is handed over
        // as `dt`, so the two times agree: the first paint sees 10 + 1/60.
        t += 1.0 / 60.0;
        return vp::plate_frame(stage, rect, ghost, vp::Moment{.t = t, .dt = 1.0 / 60.0, .word = word});
    }
    // Returned by value, so the record outlives the painted frame it is taken from. It passes no
    // word, so a test of the front word calls `paint` itself.
    cb::ViewportCallback record(const std::optional<cb::Ghost>& ghost = std::nullopt) { return *paint(ghost).record; }
};

// Compares one component at a time, so a failure names the component. A NaN in the result fails as
// well, since its difference is not within the tolerance.
void expect_vec4(const std::array<float, 4>& got, const std::array<float, 4>& want, float tolerance = 1e-5F) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

// ---- The instance record ----

TEST(PlatePaintInstance, NormalMatrixIsTheInverseTransposeOrTheIdentity) {
    struct Case {
        const char* name;
        Transform placement;
        // Nine numbers, column by column. For the shear the inverse has -2 in row 0 of column 1;
        // transposing moves it to row 1 of column 0, which is the second number of the list.
        std::array<float, 9> normal;
        bool mirrored;
    };
    const float h = std::numbers::sqrt2_v<float> / 2.0F;
    // A scale of 0 along y makes the determinant 1 x 0 x 1 = 0. There is no inverse to transpose,
    // so the identity is expected in its place rather than infinities.
    Transform singular;
    singular.scale = {1, 0, 1};
    Transform sheared;
    sheared.stretch = core_geometry::math::Mat3::from_cols({1, 0, 0}, {2, 1, 0}, {0, 0, 1});
    const std::vector<Case> cases{
        {"identity", Transform{}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"moved", placed({5, -3, 2}), {1, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"scaled", placed({0, 0, 0}, {2, 4, 8}), {0.5F, 0, 0, 0, 0.25F, 0, 0, 0, 0.125F}, false},
        // A quarter turn about z: a rotation is its own inverse transpose.
        {"turned", placed({0, 0, 0}, {1, 1, 1}, {0, 0, h, h}), {0, 1, 0, -1, 0, 0, 0, 0, 1}, false},
        {"mirrored", placed({0, 0, 0}, {-1, 1, 1}), {-1, 0, 0, 0, 1, 0, 0, 0, 1}, true},
        // Shear x += 2y: normals take y' = y - 2x.
        {"sheared", sheared, {1, -2, 0, 0, 1, 0, 0, 0, 1}, false},
        {"singular", singular, {1, 0, 0, 0, 1, 0, 0, 0, 1}, false},
    };
    for (const auto& c : cases) {
        const auto instance = vx::ModelInstance::make(c.placement, vx::pack(255, 0, 51, 102), 0.25F);
        for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(instance.normal[i], c.normal[i], 1e-6F) << c.name << " " << i;
        // The model matrix is stored column by column and compared exactly, because it is copied
        // without arithmetic. Column 3 is the translation, which is why later tests read entry 12
        // as the x position and entry 13 as the y position of a draw.
        const auto m = c.placement.to_matrix();
        for (std::size_t col = 0; col < 4; ++col) {
            for (std::size_t row = 0; row < 4; ++row) EXPECT_EQ(instance.model[col * 4 + row], m.cols[col][row]);
        }
        // A negative determinant marks a mirrored placement: the scale (-1, 1, 1) gives -1. The
        // flat placement has determinant 0 and counts as not mirrored.
        EXPECT_EQ(instance.mirrored(), c.mirrored) << c.name;
        // Bytes become fractions of 255: 51 / 255 = 0.2 and 102 / 255 = 0.4. The three values
        // after it are what `make` sets: the overhang as passed in, a surface of 1 and no pull.
        expect_vec4(instance.colour, {1.0F, 0.0F, 0.2F, 0.4F}, 1e-7F);
        EXPECT_EQ(instance.overhang, 0.25F);
        EXPECT_EQ(instance.surface, 1.0F);
        EXPECT_EQ(instance.pull, 0.0F);
    }
}

// ---- Drain cuts ----

TEST(PlatePaintCuts, HolesOpenAtLeastFiveHundredthsOutsideAndReachTheirDepth) {
    struct Case {
        const char* name;
        DrainHole hole;
        Transform placement;
        std::optional<cb::DrainCut> cut;
    };
    // The axis has length 4 on purpose. It must be brought to length 1 first: depth 3 then ends at
    // z = 10 - 3 = 7, while the raw axis would end at 10 - 12 = -2. Diameter 2 gives radius 1 at
    // the mouth, and the taper of 0.5 gives radius 0.5 at the tip.
    const DrainHole down{.at = {5, 5, 10}, .axis = {0, 0, -4}, .diameter_mm = 2, .depth_mm = 3, .taper = 0.5F};
    DrainHole lifted = down;
    lifted.lift_mm = 0.2F;
    // A lift of 0.01 is less than the least opening of 0.05 and is raised to it, so the mouth is
    // at 10.05 just as with no lift. The lift of 0.2 is above it and is kept.
    DrainHole flush = down;
    flush.lift_mm = 0.01F;
    // An axis of no length, one with a NaN and one of infinite length cannot be brought to length
    // 1: the division gives NaN. Such a hole must yield no cut at all, because a NaN would
    // otherwise spread into the mouth and the tip.
    DrainHole no_axis = down;
    no_axis.axis = {0, 0, 0};
    DrainHole nan_axis = down;
    nan_axis.axis = {NaN, 0, -1};
    DrainHole infinite_axis = down;
    infinite_axis.axis = {0, 0, -std::numeric_limits<float>::infinity()};
    // The placed case by numbers: the mouth (5, 5, 10.05) becomes (5 x 2 + 20, 5 x 3 + 30, 10.05 x
    // 2) = (30, 45, 20.1). The radius grows by 2, not by the 3 of the y scale, so an unevenly
    // scaled hole is not drawn wider than its narrowest side.
    const std::vector<Case> cases{
        {"lift 0", down, {}, cb::DrainCut{{5, 5, 10.05F, 1}, {5, 5, 7, 0.5F}}},
        {"lift below 0.05", flush, {}, cb::DrainCut{{5, 5, 10.05F, 1}, {5, 5, 7, 0.5F}}},
        {"lift 0.2", lifted, {}, cb::DrainCut{{5, 5, 10.2F, 1}, {5, 5, 7, 0.5F}}},
        // Radii follow the smallest scale (2), points the whole placement.
        {"placed", down, placed({20, 30, 0}, {2, 3, 2}), cb::DrainCut{{30, 45, 20.1F, 2}, {30, 45, 14, 1}}},
        {"zero axis", no_axis, {}, std::nullopt},
        {"NaN axis", nan_axis, {}, std::nullopt},
        {"infinite axis", infinite_axis, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto cuts = cb::cuts_of(std::span(&c.hole, 1), {}, c.placement);
        // An assertion rather than an expectation, since the lines below index the first cut and
        // would read past the end of an empty list.
        ASSERT_EQ(cuts.size(), c.cut ? 1U : 0U) << c.name;
        if (!c.cut) continue;
        SCOPED_TRACE(c.name);
        expect_vec4(cuts[0].mouth, c.cut->mouth);
        expect_vec4(cuts[0].tip, c.cut->tip);
    }
}

TEST(PlatePaintCuts, ChannelSegmentsFollowTheHolesWithOpenTipsAndAtMostSixtyFour) {
    const DrainHole hole{.at = {1, 1, 1}, .axis = {1, 0, 0}, .diameter_mm = 1, .depth_mm = 2, .taper = 1};
    const std::vector<Channel> channels{
        {.points = {{0, 0, 0}}, .diameter_mm = 4},                        // one point: no segment
        {.points = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}}, .diameter_mm = 4},  // two segments
    };
    const auto cuts = cb::cuts_of(std::span(&hole, 1), channels, placed({10, 0, 0}));
    ASSERT_EQ(cuts.size(), 3U);
    // The hole comes first: x = 1 + 2 + 10 = 13 at the tip, with radius 0.5 since a taper of 1
    // keeps the mouth's width.
    expect_vec4(cuts[0].tip, {13, 1, 1, 0.5F});
    // A channel of n points gives n - 1 segments, and neighbours share a joint: the first ends and
    // the second starts at (11, 0, 0). Unlike a hole, a segment is not opened outwards by 0.05.
    // The minus sign on the tip's radius is the mark of an open tip, so the radius itself is 2.
    expect_vec4(cuts[1].mouth, {10, 0, 0, 2});
    expect_vec4(cuts[1].tip, {11, 0, 0, -2});
    expect_vec4(cuts[2].mouth, {11, 0, 0, 2});
    expect_vec4(cuts[2].tip, {11, 2, 0, -2});

    // 40 holes and 30 segments make 70 cuts, 6 over the limit. The first hole is moved so that it
    // can be recognised at the front of the list.
    std::vector<DrainHole> many(40, hole);
    many[0].at = {7, 7, 7};
    const Channel long_channel{.points = std::vector<Vec3>(31, Vec3{0, 0, 0}), .diameter_mm = 1};
    const auto capped = cb::cuts_of(many, std::span(&long_channel, 1), {});
    ASSERT_EQ(capped.size(), 64U);  // 40 holes and the first 24 of 30 segments
    // The axis is +x, so outside is towards lower x and the mouth is 0.05 before the point. The
    // last cut kept has a negative tip radius, which shows that the limit takes away segments at
    // the end and not holes.
    EXPECT_EQ(capped[0].mouth[0], 7.0F - 0.05F);
    EXPECT_LT(capped[63].tip[3], 0.0F);
}

// ---- The empty plate and the section cuts ----

TEST(PlatePaint, EmptyPlateCarriesThePlateLinesAndNothingElse) {
    Plate p;
    const auto r = p.record();
    // Two vertices a line, so 15 lines: three axes, then four edges of the plate's outline, four
    // uprights and four edges at the top of the volume. The pair numbers in the table count these
    // lines in that order, and lines after vertex 30 belong to the section.
    ASSERT_EQ(r.lines.size(), 30U);
    struct Line {
        std::size_t pair;
        std::array<float, 3> a, b;
        vx::Packed colour;
    };
    const std::vector<Line> lines{
        {0, {0, 0, 0}, {30, 0, 0}, grid::X_AXIS},           {1, {0, 0, 0}, {0, 30, 0}, grid::Y_AXIS},
        {2, {0, 0, 0}, {0, 0, 30}, grid::Z_AXIS},           {3, {0, 0, 0}, {150, 0, 0}, grid::PLATE_OUTLINE},
        {5, {150, 80, 0}, {0, 80, 0}, grid::PLATE_OUTLINE}, {6, {0, 80, 0}, {0, 0, 0}, grid::PLATE_OUTLINE},
        {7, {0, 0, 0}, {0, 0, 165}, grid::VOLUME},          {9, {150, 80, 0}, {150, 80, 165}, grid::VOLUME},
        {11, {0, 0, 165}, {150, 0, 165}, grid::VOLUME},     {14, {0, 80, 165}, {0, 0, 165}, grid::VOLUME},
    };
    for (const auto& l : lines) {
        EXPECT_EQ(r.lines[2 * l.pair].position, l.a) << "line " << l.pair;
        EXPECT_EQ(r.lines[2 * l.pair + 1].position, l.b) << "line " << l.pair;
        EXPECT_EQ(r.lines[2 * l.pair].colour, vx::unpack(l.colour)) << "line " << l.pair;
    }
    EXPECT_EQ(vx::unpack(grid::PLATE_OUTLINE)[3], 179.0F / 255.0F);
    EXPECT_TRUE(r.models.empty() && r.sections.empty() && r.cuts.empty() && r.cut_draws.empty() &&
                r.pockets.empty() && r.reliefs.empty() && r.bands.empty());
    EXPECT_TRUE(r.top_cap.empty() && r.bottom_cap.empty() && r.label.empty());
    EXPECT_FALSE(r.top_cut.on || r.bottom_cut.on || r.cut_plane.on);
    EXPECT_EQ(r.label_atlas, nullptr);
    EXPECT_EQ(r.shadow_area, (std::array<float, 4>{0, 0, 150, 80}));
    EXPECT_EQ(r.volume, (std::array<float, 3>{150, 80, 165}));
    EXPECT_EQ(r.rect, (std::array<float, 4>{0, 0, 800, 600}));
    // A value of 0 differs from no value: levels of detail are on and there are no triangles to
    // count. With a section cut the field is empty instead.
    EXPECT_EQ(r.lod_triangles, std::optional<std::uint64_t>(0));
    EXPECT_TRUE(r.card_times.has_value());
    EXPECT_TRUE(r.grid);
    EXPECT_FALSE(r.seen_through);
    EXPECT_FALSE(r.hold_shadow);
    // The default camera's eye: target + distance x (cos p cos y, cos p sin y, sin p),
    // the yaw putting it in front of the plate.
    const auto& c = p.view.camera;
    // With the yaw at -pi/2 the cosine is 0 and the sine is -1, so x stays at the target and y
    // falls in front of it. The height is checked without the target's z, so this holds for a
    // target lying on the plate.
    EXPECT_NEAR(r.eye[0], c.target.x, 1e-3F);
    EXPECT_NEAR(r.eye[1], c.target.y - c.distance * std::cos(c.pitch), 1e-3F);
    EXPECT_NEAR(r.eye[2], c.distance * std::sin(c.pitch), 1e-3F);
}

TEST(PlatePaint, CutOnAnEmptyPlateHasCapsTenPastThePlateAndDashedOutlines) {
    Plate p;
    // The width is 151 and not 150, so that it is no multiple of the 5 mm step of the dashes and
    // the last dash of the long edges has to be cut short.
    p.plate.volume_mm = {151, 80, 165};
    p.view.section_mm = 5.0F;
    const auto r = p.record();
    // Worked out in floats in the same way as the expected cut height, since the positions below
    // are compared exactly. The top cut is 0.001 below the height asked for; a bottom cut is 0.001
    // above it.
    const float z = 5.0F - 0.001F;
    ASSERT_EQ(r.top_cap.size(), 6U);
    // Two triangles that share the diagonal from (-10, -10) to (161, 90). The far corner is 151 +
    // 10 and 80 + 10.
    const std::vector<std::array<float, 2>> corners{{-10, -10}, {161, -10}, {161, 90}, {-10, -10}, {161, 90}, {-10, 90}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.top_cap[i].position, (std::array<float, 3>{corners[i][0], corners[i][1], z})) << i;
        EXPECT_EQ(r.top_cap[i].colour, vx::unpack(grid::SECTION_FILL));
    }
    EXPECT_TRUE(r.bottom_cap.empty());
    // A section switches levels of detail off, seen as no value here against the 0 of the uncut
    // empty plate.
    EXPECT_FALSE(r.lod_triangles.has_value());
    EXPECT_FALSE(r.hold_shadow);

    // Edges of 151 and 80 mm: dashes from 0, 5, ..., 150 (the last cut to 1 mm) and
    // from 0, 5, ..., 75.
    ASSERT_EQ(r.lines.size(), 30U + 2U * (31U + 16U + 31U + 16U));
    // The dashes follow the 30 plate vertices. A dash starts every 5 mm and is 3 mm long, which
    // gives 31 of them on an edge of 151 and 16 on an edge of 80, with two vertices each: 2 x 94 =
    // 188 more.
    for (std::size_t i = 30; i < r.lines.size(); ++i) {
        EXPECT_EQ(r.lines[i].position[2], z);
        EXPECT_EQ(r.lines[i].colour, vx::unpack(grid::SECTION_DASH));
    }
    EXPECT_EQ(r.lines[30].position, (std::array<float, 3>{0, 0, z}));
    EXPECT_EQ(r.lines[31].position, (std::array<float, 3>{3, 0, z}));
    // Vertex 60 of the outline starts the 31st dash, at 30 x 5 = 150. It would end at 153 and is
    // cut to the corner at 151. The pattern does not run on around the corner: the next edge
    // begins with a full dash.
    EXPECT_EQ(r.lines[30 + 60].position, (std::array<float, 3>{150, 0, z}));
    EXPECT_EQ(r.lines[30 + 61].position, (std::array<float, 3>{151, 0, z}));
    EXPECT_EQ(r.lines[30 + 62].position, (std::array<float, 3>{151, 0, z}));  // the depth edge starts
    EXPECT_EQ(r.lines[30 + 63].position, (std::array<float, 3>{151, 3, z}));
}

TEST(PlatePaint, CapsReachTenPastModelsBeyondThePlate) {
    Plate p;
    // The model covers x from -30 to -20 and y from 75 to 85, so it passes the plate on two sides.
    // The cap runs from min(-30, 0) - 10 = -40 to 150 + 10 = 160 in x, and from 0 - 10 = -10 to
    // max(85, 80) + 10 = 95 in y.
    p.add(box({0, 0, 0}, {10, 10, 10}), placed({-30, 75, 0}));
    p.view.bottom_mm = 2.0F;
    const auto r = p.record();
    ASSERT_EQ(r.bottom_cap.size(), 6U);
    EXPECT_EQ(r.bottom_cap[0].position, (std::array<float, 3>{-40, -10, 2.0F + 0.001F}));
    EXPECT_EQ(r.bottom_cap[2].position, (std::array<float, 3>{160, 95, 2.0F + 0.001F}));
    // Called directly, the quad stands at exactly the height given; the 0.001 belongs to the cut
    // heights and is not added here. Vertex 5 is the low x, high y corner of the second triangle.
    EXPECT_EQ(cb::cap_quad(p.scene, 150, 80, 1)[5].position, (std::array<float, 3>{-40, 95, 1}));
}

TEST(PlatePaint, SectionHeightsComeFromTheSectionStateOrTheShownLayer) {
    struct Case {
        const char* name;
        std::optional<float> top, bottom;
        bool layers;
        // The lower and upper edge of the shown layer. No value means that no layer is shown, and
        // a NaN lower edge puts no bound on the bottom.
        std::optional<std::pair<float, float>> span;
        std::size_t shown_layer;
        cb::Cut want_top, want_bottom;
    };
    // In layer view the top is the layer's upper edge and the bottom is held to its lower edge:
    // 5.0 asked for over a layer from 2.0 becomes 2.0, while 1.0 stays. With the layer view on but
    // no layer shown, both cuts are off even though the section state holds 10 and 1.
    const std::vector<Case> cases{
        {"none", {}, {}, false, {}, 0, {}, {}},
        {"top", 10.0F, {}, false, {}, 0, {true, 10.0F - 0.001F}, {}},
        {"bottom", {}, 3.0F, false, {}, 0, {}, {true, 3.0F + 0.001F}},
        {"both", 10.0F, 3.0F, false, {}, 0, {true, 10.0F - 0.001F}, {true, 3.0F + 0.001F}},
        // The bottom never stands above the top: equal heights end 0.002 mm crossed.
        {"bottom above top", 10.0F, 12.0F, false, {}, 0, {true, 10.0F - 0.001F}, {true, 10.0F + 0.001F}},
        {"NaN bottom under a top", 10.0F, NaN, false, {}, 0, {true, 10.0F - 0.001F}, {true, 10.0F + 0.001F}},
        // Beside the layer the section state's top is ignored.
        {"layer", 50.0F, {}, true, std::pair{2.0F, 2.05F}, 40, {true, 2.05F - 0.001F}, {}},
        {"layer and a lower bottom", {}, 1.0F, true, std::pair{2.0F, 2.05F}, 40, {true, 2.05F - 0.001F},
         {true, 1.0F + 0.001F}},
        {"layer and a higher bottom", {}, 5.0F, true, std::pair{2.0F, 2.05F}, 40, {true, 2.05F - 0.001F},
         {true, 2.0F + 0.001F}},
        {"layer without a bottom", {}, 1.5F, true, std::pair{NaN, 2.05F}, 40, {true, 2.05F - 0.001F},
         {true, 1.5F + 0.001F}},
        {"first layer", {}, 1.0F, true, std::pair{0.0F, 0.05F}, 0, {true, 0.05F - 0.001F}, {}},
        {"no layer shown", 10.0F, 1.0F, true, {}, 3, {}, {}},
    };
    for (const auto& c : cases) {
        Plate p;
        p.view.section_mm = c.top;
        p.view.bottom_mm = c.bottom;
        p.layers = c.layers;
        p.view.layer_span = c.span;
        p.machine.preview.shown = c.shown_layer;
        const auto r = p.record();
        EXPECT_EQ(r.top_cut, c.want_top) << c.name;
        EXPECT_EQ(r.bottom_cut, c.want_bottom) << c.name;
        EXPECT_EQ(r.top_cap.empty(), !c.want_top.on) << c.name;
        EXPECT_EQ(r.bottom_cap.empty(), !c.want_bottom.on) << c.name;
        // A cut that is off has an empty cap, so its first vertex may be read only under this
        // condition.
        if (c.want_bottom.on) {
            EXPECT_EQ(r.bottom_cap[0].position[2], c.want_bottom.height) << c.name;
        }
        // Levels of detail only while both cuts are off.
        EXPECT_EQ(r.lod_triangles.has_value(), !c.want_top.on && !c.want_bottom.on) << c.name;
    }
}

// ---- Models ----

TEST(PlatePaint, ModelsTakeTheirColoursAndOnlySoundModelsFillSections) {
    Plate p;
    // Taking one triangle away opens its three edges. The assertion below makes sure the summary
    // really reports a defect, for without it the colour and section checks would test nothing.
    Mesh open = quorvel_app::testing::box_mesh({0, 0, 0}, {10, 10, 10});
    open.triangles.pop_back();
    quorvel_app::scene::ImportSummary defective;
    defective.diagnostics = core_geometry::validate::diagnose(open);
    ASSERT_GT(defective.diagnostics.boundary_edges, 0U);
    const SharedMesh open_mesh = std::make_shared<const Mesh>(open);
    const ObjectId picked = p.add(open_mesh, placed({0, 0, 0}), defective);
    p.add(open_mesh, placed({20, 0, 0}), defective);
    const SharedMesh sound_mesh = box({0, 0, 0}, {10, 10, 10});
    p.add(sound_mesh, placed({40, 0, 0}));
    const ObjectId hidden = p.add(sound_mesh, placed({60, 0, 0}));
    // Five models are added and three are drawn: this one is hidden, and the next stands on the
    // second plate, index 1, while the first is shown.
    p.model(hidden).visible = false;
    const ObjectId elsewhere = p.add(sound_mesh, placed({60, 0, 0}));
    p.scene.plates.push_back("Plate 2");
    p.model(elsewhere).plate = 1;
    // The selected model is also defective, so this settles which colour wins: selection over
    // defect. The last line of the test clears the selection and expects the defect colour to come
    // back.
    p.scene.selection = {picked};

    const auto r = p.record();
    ASSERT_EQ(r.models.size(), 3U);
    const std::vector<vx::Packed> want{vp::colours::SELECTED, vp::colours::DEFECT, vp::colours::MODEL};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.models[i].instance.colour, vx::unpack(want[i])) << i;
        EXPECT_EQ(r.models[i].instance.overhang, -1.0F);
        EXPECT_EQ(r.models[i].faces, (Faces{0, i < 2 ? 11U : 12U}));
        EXPECT_FALSE(r.models[i].cavity.has_value());
    }
    EXPECT_EQ(r.models[2].mesh, sound_mesh);
    EXPECT_EQ(r.models[2].instance.model[12], 40.0F);
    // Only the sound model fills a section, whether the others are selected or not.
    ASSERT_EQ(r.sections.size(), 1U);
    EXPECT_EQ(r.sections[0].mesh, sound_mesh);
    EXPECT_EQ(r.sections[0].instance.colour, vx::unpack(grid::SECTION_FILL));
    EXPECT_EQ(r.sections[0].instance.overhang, -1.0F);
    EXPECT_EQ(r.sections[0].faces, (Faces{0, 12}));

    p.scene.selection.clear();
    EXPECT_EQ(p.record().models[0].instance.colour, vx::unpack(vp::colours::DEFECT));
}

TEST(PlatePaint, HollowedModelDrawsItsCavityMeshWithPiercedCutsAndOneCopyOfTheBodies) {
    Plate p;
    const ObjectId id = p.add(box({0, 0, 0}, {10, 10, 10}), placed({20, 30, 0}, {2, 2, 2}));
    auto& hollow = p.model(id).hollow;
    const SharedMesh hollowed = hollowed_cube();
    hollow.built = shell(hollowed);
    // A wall of 2 and a voxel of 0.5 are chosen so that the drain's own depth of 1 would not get
    // through the wall and has to be raised.
    hollow.built->params.thickness_mm = 2.0F;
    hollow.built->voxel_mm = 0.5F;
    hollow.drains.push_back(
        DrainHole{.at = {5, 5, 10}, .axis = {0, 0, -1}, .diameter_mm = 2, .depth_mm = 1, .taper = 1, .lift_mm = 0});
    hollow.blockers.push_back({.from = {5, 5, 5}, .to = {5, 5, 5}, .radius_mm = 1});
    // The bodies and markers are derived meshes. This call must come after the edits of drains and
    // blockers, since the lines below and the paint read what it has built.
    hollow.recut();
    ASSERT_TRUE(hollow.bodies);
    ASSERT_TRUE(hollow.markers);
    const std::size_t body_faces = hollow.bodies->triangles.size();
    // The bodies mesh falls into eight equal runs of faces. The drain pass draws the first run, an
    // eighth of the faces, while the sections take the whole mesh, so the expectations below
    // differ by that factor.
    ASSERT_EQ(body_faces % 8, 0U);

    const auto r = p.record();
    ASSERT_EQ(r.models.size(), 2U);
    EXPECT_EQ(r.models[0].mesh, hollowed);
    EXPECT_EQ(r.models[0].cavity, (Faces{12, 24}));
    EXPECT_EQ(r.models[0].faces, (Faces{0, 24}));
    EXPECT_EQ(r.models[1].mesh, hollow.markers);
    EXPECT_EQ(r.models[1].instance.colour, vx::unpack(vp::colours::MARKERS));
    EXPECT_EQ(r.models[1].instance.model[0], 2.0F);

    // The hole as pierced through the 2 mm wall (depth 1 raised to 2 + 2 x 0.5), taken
    // through the placement, its radius doubled with the model.
    ASSERT_EQ(r.cuts.size(), 1U);
    // In model space the mouth is (5, 5, 10.05) and the tip is at z = 10 - 3 = 7. Doubling and
    // moving by (20, 30, 0) gives (30, 40, 20.1) and z = 14, and radius 1 becomes 2.
    expect_vec4(r.cuts[0].mouth, {30, 40, 20.1F, 2});
    expect_vec4(r.cuts[0].tip, {30, 40, 14, 2});

    ASSERT_EQ(r.cut_draws.size(), 1U);
    const auto& cut = r.cut_draws[0];
    EXPECT_EQ(cut.body.mesh, hollow.bodies);
    EXPECT_EQ(cut.body.faces, (Faces{0, static_cast<std::uint32_t>(body_faces / 8)}));
    EXPECT_EQ(cut.body.instance.overhang, -1.0F);
    EXPECT_EQ(cut.body.instance.colour, vx::unpack(vp::colours::MODEL));
    // The body is paired with the hollowed mesh and not with the model's solid one. Both carry the
    // same matrix, so hole and wall stay in register.
    EXPECT_EQ(cut.material.mesh, hollowed);
    EXPECT_EQ(cut.material.faces, (Faces{0, 24}));
    EXPECT_EQ(cut.material.instance.model, cut.body.instance.model);

    // Sections: the hollowed mesh, then the whole bodies mesh.
    ASSERT_EQ(r.sections.size(), 2U);
    EXPECT_EQ(r.sections[0].mesh, hollowed);
    EXPECT_EQ(r.sections[1].mesh, hollow.bodies);
    EXPECT_EQ(r.sections[1].faces, (Faces{0, static_cast<std::uint32_t>(body_faces)}));
}

TEST(PlatePaint, PatchesAndShownSupportGroupsDrawWithTheirPull) {
    Plate p;
    // The model stands at x = 5 so that a patch or support wrongly drawn through its placement
    // would show 5, not 0, in entry 12.
    const ObjectId id = p.add(box({0, 0, 0}, {10, 10, 10}), placed({5, 0, 0}));
    auto& supports = p.model(id).supports;
    const SharedMesh patch = box({0, 0, 0}, {1, 1, 1});
    const SharedMesh blocked = box({1, 0, 0}, {2, 1, 1});
    supports.painted_patch = patch;
    supports.blocked_patch = blocked;
    auto built = std::make_shared<core_supports::model::Built>();
    const SharedMesh g0 = box({0, 0, 0}, {1, 1, 3});
    const SharedMesh g2 = box({2, 0, 0}, {3, 1, 3});
    const SharedMesh g3 = box({3, 0, 0}, {4, 1, 3});
    const SharedMesh g6 = box({6, 0, 0}, {7, 1, 3});
    const SharedMesh empty = std::make_shared<const Mesh>();
    // Positions 1, 4 and 5 hold empty meshes and give no draw. Colour and pull follow the position
    // in this list, not the count of groups drawn, so the gaps must not close up.
    built->meshes = {g0, empty, g2, g3, empty, empty, g6};
    supports.built = built;
    // Three groups, group 2 hidden; positions 3 and 6 have no group and are drawn.
    auto& groups = p.tools.supports.groups;
    groups.push_back(groups[0]);
    groups.push_back(groups[0]);
    groups[2].hidden = true;

    const auto r = p.record();
    // The model itself, two patches and three groups, in this order; the offsets 1, 2 and 3 + k
    // below depend on it.
    ASSERT_EQ(r.models.size(), 6U);
    EXPECT_EQ(r.models[1].mesh, patch);
    EXPECT_EQ(r.models[1].instance.colour, vx::unpack(vp::colours::PAINTED));
    EXPECT_EQ(r.models[1].instance.model[12], 0.0F);  // already in plate millimetres
    EXPECT_EQ(r.models[2].mesh, blocked);
    EXPECT_EQ(r.models[2].instance.colour, vx::unpack(vp::colours::BLOCKED));
    const std::vector<std::pair<SharedMesh, std::size_t>> shown{{g0, 0}, {g3, 3}, {g6, 6}};
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const auto& draw = r.models[3 + k];
        EXPECT_EQ(draw.mesh, shown[k].first) << k;
        EXPECT_EQ(draw.instance.colour, vx::unpack(vp::colours::GROUPS[shown[k].second % 6])) << k;
        // The pull falls with the position: 0.0007 for position 0, 0.0004 for 3 and 0.0001 for 6,
        // so the groups drawn here each have their own.
        EXPECT_FLOAT_EQ(draw.instance.pull, static_cast<float>(7 - shown[k].second) * 0.0001F) << k;
        EXPECT_EQ(draw.instance.overhang, -1.0F);
        EXPECT_EQ(draw.instance.model[12], 0.0F);
    }
    EXPECT_EQ(r.models[5].instance.colour, r.models[3].instance.colour);  // position 6 wraps to 0
    // The model's own solid, then each drawn group's.
    ASSERT_EQ(r.sections.size(), 4U);
    // The patches fill no section, which is why the groups follow directly after the model. In a
    // section the pull is left at 0, even for a group that is drawn with one.
    EXPECT_EQ(r.sections[1].mesh, g0);
    EXPECT_EQ(r.sections[3].mesh, g6);
    EXPECT_EQ(r.sections[3].instance.pull, 0.0F);
}

TEST(PlatePaint, OverhangIsMarkedWithTheSupportToolsFromTheProfileInHand) {
    struct Case {
        const char* name;
        Tool tool;
        std::optional<float> own_deg;  // the selected model's own profile for the active group
        float tool_deg;
        float want;
    };
    // The record carries the sine of the angle, not the angle, and -1 where overhang is not
    // marked. An angle below 0 is raised to 0, but there is no upper limit: 120 degrees gives the
    // same 0.866 as 60.
    const auto sine = [](float deg) { return std::sin(deg * std::numbers::pi_v<float> / 180.0F); };
    const std::vector<Case> cases{
        {"select", Tool::Select, {}, 45, -1.0F},
        {"hollow", Tool::Hollow, 30, 45, -1.0F},
        {"supports", Tool::Supports, {}, 45, sine(45)},
        {"paint", Tool::Paint, {}, 45, sine(45)},
        {"own profile", Tool::Supports, 30, 45, sine(30)},
        {"negative", Tool::Paint, {}, -10, 0.0F},
        {"past a right angle", Tool::Supports, {}, 120, sine(120)},
    };
    for (const auto& c : cases) {
        Plate p;
        p.tool = c.tool;
        const ObjectId id = p.add(box({0, 0, 0}, {10, 10, 10}));
        p.tools.supports.profile.max_overhang_deg = c.tool_deg;
        // The own profile is a copy of the tool's with another angle, filed under group 0, the
        // active one here. With a support tool it wins over the tool's profile, 30 over 45; with
        // the hollow tool even an own profile marks nothing.
        if (c.own_deg) {
            auto own = p.tools.supports.profile;
            own.max_overhang_deg = *c.own_deg;
            p.model(id).own.supports[0] = own;
        }
        p.scene.selection = {id};
        const auto r = p.record();
        ASSERT_EQ(r.models.size(), 1U) << c.name;
        EXPECT_FLOAT_EQ(r.models[0].instance.overhang, c.want) << c.name;
        ASSERT_EQ(r.sections.size(), 1U);
        EXPECT_EQ(r.sections[0].instance.overhang, -1.0F);
    }
}

TEST(PlatePaint, PocketsAreBoxedInPlateSpaceAndKeptToThirtyTwo) {
    Plate p;
    const float h = std::numbers::sqrt2_v<float> / 2.0F;
    const SharedMesh hollowed = hollowed_cube();
    std::vector<ObjectId> ids;
    // One turned and one plain placement, so the boxes are checked both through a rotation and
    // unchanged.
    for (const auto& placement : {placed({50, 10, 0}, {1, 1, 1}, {0, 0, h, h}), placed({0, 0, 0})}) {
        const ObjectId id = p.add(box({0, 0, 0}, {10, 10, 10}), placement);
        p.model(id).hollow.built = shell(hollowed);
        ids.push_back(id);
    }
    // The first model's first pocket, turned a quarter about z: (x, y) -> (-y, x).
    auto& first = p.model(ids[0]).pockets;
    // The turn takes y from 2 to 4 into x from -4 to -2, and the move by 50 gives 46 to 48. x from
    // 1 to 2 becomes y, moved by 10 to 11 to 12. The corners trade order under the turn, so low
    // and high must be sorted again afterwards.
    first.push_back(pocket({1, 2, 3}, {2, 4, 6}));
    // This makes 20 pockets on the first model, and 13 follow on the second: 33 in total, one more
    // than is kept. Their heights differ, so the record shows which one was dropped.
    for (int i = 1; i < 20; ++i) first.push_back(pocket({0, 0, 0}, {1, 1, 1}));
    auto& second = p.model(ids[1]).pockets;
    for (int i = 0; i < 13; ++i) {
        const float z = static_cast<float>(i);
        second.push_back(pocket({0, 0, z}, {1, 1, z + 1}));
    }
    // A model without a built cavity shows no pockets.
    const ObjectId plain = p.add(box({0, 0, 0}, {10, 10, 10}));  // (moves the models)
    // The pockets are copied onto a model with no built hollow. If they were counted, the limit
    // would hide them, so it is the five draws below, three models and two cavities, that show
    // this model adds no cavity.
    p.model(plain).pockets = p.model(ids[1]).pockets;

    const auto r = p.record();
    ASSERT_EQ(r.pockets.size(), 32U);
    expect_vec4(r.pockets[0].low, {46, 11, 3, 0});
    expect_vec4(r.pockets[0].high, {48, 12, 6, 0});
    expect_vec4(r.pockets[20].low, {0, 0, 0, 0});
    expect_vec4(r.pockets[31].high, {1, 1, 12, 0});  // the second model's 12th pocket

    // After the three models, each cavity as a volume in the trapped-resin colour.
    ASSERT_EQ(r.models.size(), 5U);
    for (std::size_t k = 3; k < 5; ++k) {
        EXPECT_EQ(r.models[k].mesh, hollowed);
        EXPECT_EQ(r.models[k].faces, (Faces{12, 24}));
        // A surface of 0 sets these draws apart from ordinary models, for which `make` gives 1.
        EXPECT_EQ(r.models[k].instance.surface, 0.0F);
        EXPECT_EQ(r.models[k].instance.overhang, -1.0F);
        EXPECT_EQ(r.models[k].instance.colour, vx::unpack(vp::colours::TRAPPED));
    }
    EXPECT_EQ(r.models[3].instance.model[12], 50.0F);
    EXPECT_EQ(r.models[4].instance.model[12], 0.0F);
}

TEST(PlatePaint, ExposureBandsKeepTheFirstEightAndTheBandFloorIsTheBottomStack) {
    Plate p;
    // Nine bands, one more than is kept. Each starts at its own index, so band 7 in the record
    // must run from 7 to 7.5 and the ninth is gone. The tints repeat after six.
    for (int i = 0; i < 9; ++i) {
        const float from = static_cast<float>(i);
        p.machine.slicing.exposure.push_back({.from_mm = from, .to_mm = from + 0.5F, .exposure_s = 2});
    }
    // Bottom and transition layers both count towards the floor: (6 + 4) x 0.05 = 0.5 mm.
    p.machine.slicing.resin.bottom_layers = 6;
    p.machine.slicing.resin.transition_layers = 4;
    p.machine.slicing.resin.layer_height_mm = 0.05F;
    const auto r = p.record();
    ASSERT_EQ(r.bands.size(), 8U);
    EXPECT_EQ(r.bands[7].span, (std::array<float, 4>{7, 7.5F, 0, 0}));
    EXPECT_EQ(r.bands[6].tint, r.bands[0].tint);  // band 7 takes band 1's tint
    EXPECT_EQ(r.bands[7].tint, r.bands[1].tint);
    EXPECT_NE(r.bands[5].tint, r.bands[0].tint);
    EXPECT_EQ(r.bands[0].tint, (std::array<float, 4>{79.0F / 255, 142.0F / 255, 201.0F / 255, 1}));
    EXPECT_FLOAT_EQ(r.band_floor, 0.5F);
}

TEST(PlatePaint, CutToolTracesItsPlaneThroughTheLastSelectedModel) {
    struct Case {
        const char* name;
        core_engine::project::Axis axis;
        std::array<float, 3> normal;
        // For x and y the height is measured from the centre of mass, but for z from the plate: z
        // gives 5 and not 5 + 15.
        float offset;
    };
    // The box 0..10 x 0..20 x 0..30 standing at (100, 0, 0): its centre of mass (105, 10, 15).
    const std::vector<Case> cases{
        {"x", core_engine::project::Axis::X, {1, 0, 0}, 5 + 105},
        {"y", core_engine::project::Axis::Y, {0, 1, 0}, 5 + 10},
        {"z", core_engine::project::Axis::Z, {0, 0, 1}, 5},
    };
    for (const auto& c : cases) {
        Plate p;
        p.tool = Tool::Cut;
        const ObjectId other = p.add(box({0, 0, 0}, {1, 1, 1}));
        const ObjectId id = p.add(box({0, 0, 0}, {10, 20, 30}), placed({100, 0, 0}));
        p.tools.cut.state.axis = c.axis;
        p.tools.cut.state.height_mm = 5;
        // The order matters: the plane belongs to the last id. The small box selected before it
        // would give bounds from 0 to 1, so a mix-up shows in `low` and `high`.
        p.scene.selection = {other, id};
        const auto plane = p.record().cut_plane;
        EXPECT_TRUE(plane.on) << c.name;
        EXPECT_EQ(plane.normal, c.normal) << c.name;
        EXPECT_NEAR(plane.offset, c.offset, 1e-4F) << c.name;
        EXPECT_EQ(plane.low, (std::array<float, 3>{100, 0, 0})) << c.name;
        EXPECT_EQ(plane.high, (std::array<float, 3>{110, 20, 30})) << c.name;
    }

    Plate p;
    p.tool = Tool::Cut;
    const ObjectId id = p.add(box({0, 0, 0}, {1, 1, 1}));
    EXPECT_FALSE(p.record().cut_plane.on);  // nothing selected
    p.scene.selection = {id + 7};
    EXPECT_FALSE(p.record().cut_plane.on);  // the model is gone
    p.scene.selection = {id};
    p.model(id).mesh = std::make_shared<const Mesh>();
    EXPECT_FALSE(p.record().cut_plane.on);  // no bounds
    p.tool = Tool::Select;
    // The mesh is put back, so that only the change of tool can be the reason for the plane being
    // off.
    p.model(id).mesh = box({0, 0, 0}, {1, 1, 1});
    EXPECT_FALSE(p.record().cut_plane.on);
}

// ---- Ghosts ----

TEST(PlatePaint, GhostsDrawWhatAClickWouldAdd) {
    Plate p;
    const SharedMesh cube = box({0, 0, 0}, {10, 10, 10});
    const ObjectId id = p.add(cube, placed({20, 0, 0}));
    // The model has a hole of its own but no built hollow. The ghost's hole below has another
    // place and another radius, which tells the two apart in the record.
    p.model(id).hollow.drains.push_back(
        DrainHole{.at = {1, 1, 10}, .axis = {0, 0, -1}, .diameter_mm = 1, .depth_mm = 2, .taper = 1});
    p.model(id).hollow.recut();

    const SharedMesh ghost_mesh = box({0, 0, 0}, {2, 2, 2});
    const vx::Packed colour = vx::pack(10, 20, 30, 128);
    const auto with_mesh =
        p.record(cb::MeshGhost{.mesh = ghost_mesh, .placement = placed({3, 4, 0}), .colour = colour});
    ASSERT_EQ(with_mesh.models.size(), 2U);
    EXPECT_EQ(with_mesh.models[1].mesh, ghost_mesh);
    EXPECT_EQ(with_mesh.models[1].instance.colour, vx::unpack(colour));
    EXPECT_EQ(with_mesh.models[1].instance.overhang, -1.0F);
    EXPECT_EQ(with_mesh.models[1].instance.model[13], 4.0F);
    EXPECT_EQ(with_mesh.models[1].faces, (Faces{0, 12}));

    const DrainHole hole{.at = {5, 5, 10}, .axis = {0, 0, -1}, .diameter_mm = 2, .depth_mm = 3, .taper = 1};
    // The expected body is drilled here from the same hole. The ghost builds its own mesh, so the
    // two are compared by content and not by pointer.
    const auto drilled = core_volume::drain::drill(std::span(&hole, 1), {});
    ASSERT_TRUE(drilled.has_value());
    const auto r = p.record(cb::DrainGhost{.model = id, .hole = hole, .colour = colour});
    // The ghost's cut goes first, before the model's own hole.
    ASSERT_EQ(r.cuts.size(), 2U);
    // The two lists are ordered differently: in the cuts the ghost stands first, in the cut draws
    // it follows the model's own. The move by 20 puts the ghost's mouth at x = 25 with radius 1
    // and the model's at 21 with radius 0.5.
    expect_vec4(r.cuts[0].mouth, {25, 5, 10.05F, 1});
    expect_vec4(r.cuts[1].mouth, {21, 1, 10.05F, 0.5F});
    ASSERT_EQ(r.cut_draws.size(), 2U);
    const auto& ghost = r.cut_draws[1];
    EXPECT_EQ(*ghost.body.mesh, *drilled);
    EXPECT_EQ(ghost.body.faces.second, drilled->triangles.size() / 8);
    // Without a built hollow the material is the model's own mesh, with its 12 faces, drawn under
    // the model's placement.
    EXPECT_EQ(ghost.material.mesh, cube);
    EXPECT_EQ(ghost.material.faces.second, 12U);
    EXPECT_EQ(ghost.body.instance.colour, vx::unpack(colour));
    EXPECT_EQ(ghost.material.instance.colour, vx::unpack(colour));
    EXPECT_EQ(ghost.material.instance.model[12], 20.0F);

    // A model that is gone, or a hole that drills nothing, draws nothing.
    const auto gone = p.record(cb::DrainGhost{.model = id + 1, .hole = hole, .colour = colour});
    EXPECT_EQ(gone.cuts.size(), 1U);
    EXPECT_EQ(gone.cut_draws.size(), 1U);
    DrainHole flat = hole;
    // A hole of no width drills no body. Its cut is left out together with its draw, so just the
    // model's own hole remains in both lists.
    flat.diameter_mm = 0;
    const auto undrilled = p.record(cb::DrainGhost{.model = id, .hole = flat, .colour = colour});
    EXPECT_EQ(undrilled.cuts.size(), 1U);
    EXPECT_EQ(undrilled.cut_draws.size(), 1U);
}

// ---- The front word ----

TEST(PlatePaint, FrontWordLiesAlongThePlatesFrontEdge) {
    Plate p;
    auto atlas =
        std::make_shared<const cb::Atlas>(cb::Atlas{.generation = 3, .width = 1, .height = 1, .rgba = {1, 2, 3, 4}});
    const quorvel_app::render::label::Word word{
        .corners = {{{-1, -0.5F}, {0.1F, 0.2F}}, {{1, -0.5F}, {0.3F, 0.2F}}, {{1, 0.5F}, {0.3F, 0.4F}}},
        .atlas = atlas};
    const auto r = *p.paint(std::nullopt, &word).record;
    ASSERT_EQ(r.label.size(), 3U);
    // The word is centred on x = 150 / 2 = 75, set 6 mm in front of the plate and scaled by 8.4.
    // Its y is turned over: the corner at -0.5 lands at -6 + 4.2 = -1.8, nearer the plate than the
    // corner at 0.5, which lands at -10.2.
    EXPECT_EQ(r.label[0].position, (std::array<float, 3>{75.0F - 8.4F, -6.0F + 8.4F * 0.5F, 0.02F}));
    EXPECT_EQ(r.label[2].position, (std::array<float, 3>{75.0F + 8.4F, -6.0F - 8.4F * 0.5F, 0.02F}));
    EXPECT_EQ(r.label[1].uv, (std::array<float, 2>{0.3F, 0.2F}));
    EXPECT_EQ(r.label[0].colour, vx::unpack(vp::colours::LABEL));
    EXPECT_EQ(r.label_atlas, atlas);
}

// ---- Relief preview ----

struct ReliefPlate : Plate {
    // A picture of a single texel is enough, since the tests look at which mapping is used and not
    // at the shape it gives.
    std::shared_ptr<const core_geometry::uv::Heightmap> picture =
        std::make_shared<const core_geometry::uv::Heightmap>(core_geometry::uv::Heightmap{{0.5F}, 1, 1});
    ObjectId a = 0;
    ObjectId b = 0;

    ReliefPlate() {
        tool = Tool::Relief;
        a = add(box({0, 0, 0}, {10, 10, 10}));
        b = add(box({0, 0, 0}, {10, 10, 10}), placed({30, 0, 0}));
        tools.relief.picture = quorvel_app::relief::Picture{.name = "bumps.png", .height = picture};
    }
    // The relief draws of one frame by model (told apart by their placement), checking
    // that every model is drawn once, either way.
    std::map<ObjectId, quorvel_app::scene::SharedMapped> reliefs() {
        const auto r = record();
        std::map<ObjectId, quorvel_app::scene::SharedMapped> out;
        for (const auto& draw : r.reliefs) {
            for (const auto& object : scene.objects) {
                // A draw is matched by its x position and its mesh pointer. Both boxes have meshes
                // of their own, so the match holds even when a test moves one of them.
                if (draw.instance.model[12] == object.transform.translation.x && draw.mesh == object.mesh) {
                    out.emplace(object.id, draw.mapping);
                }
            }
        }
        // The map keeps the first entry for an id, so a model drawn twice, or a draw that matches
        // no model, leaves it smaller than the list. The sum of 2 below holds for two models
        // without cavities, patches or supports, which would add draws of their own.
        EXPECT_EQ(out.size(), r.reliefs.size());
        EXPECT_EQ(r.models.size() + r.reliefs.size(), 2U);
        return out;
    }
};

TEST(PlatePaintRelief, LaidMappingsAreReusedUntilWhatShapesThemChanges) {
    ReliefPlate p;
    p.scene.selection = {p.a};
    // Each call paints a frame and so may fill or refresh the cache. The pointers kept from it are
    // compared later: the same pointer means the mapping was reused, another one that it was laid
    // again.
    const auto first = p.reliefs();
    ASSERT_EQ(first.size(), 1U);
    ASSERT_TRUE(first.contains(p.a));
    EXPECT_EQ(first.at(p.a)->textures, std::vector<std::string>{"bumps.png"});
    EXPECT_EQ(first.at(p.a)->uv.faces.size(), 12U);

    // A second model selected is laid in that frame; the first keeps its mapping.
    p.scene.selection = {p.a, p.b};
    const auto second = p.reliefs();
    ASSERT_EQ(second.size(), 2U);
    EXPECT_EQ(second.at(p.a), first.at(p.a));

    // Moving keeps the mapping; scaling lays it again.
    p.model(p.a).transform.translation = {5, 5, 0};
    const auto moved = p.reliefs();
    ASSERT_EQ(moved.size(), 2U);
    EXPECT_EQ(moved.at(p.a), first.at(p.a));
    // The mapping depends on the size of the model, so a new scale makes the old one stale. Only
    // this model is scaled, and the other must keep its pointer.
    p.model(p.a).transform.scale = {2, 2, 2};
    const auto scaled = p.reliefs();
    ASSERT_EQ(scaled.size(), 2U);
    EXPECT_NE(scaled.at(p.a), first.at(p.a));
    EXPECT_EQ(scaled.at(p.b), second.at(p.b));

    // Another tile size or angle lays every target again.
    p.tools.relief.tile_mm = 6;
    const auto tiled = p.reliefs();
    ASSERT_EQ(tiled.size(), 2U);
    EXPECT_NE(tiled.at(p.a), scaled.at(p.a));
    EXPECT_NE(tiled.at(p.b), scaled.at(p.b));
    p.tools.relief.angle_deg = 30;
    const auto turned = p.reliefs();
    ASSERT_EQ(turned.size(), 2U);
    EXPECT_NE(turned.at(p.a), tiled.at(p.a));
    EXPECT_NE(turned.at(p.b), tiled.at(p.b));
    // Laying a mapping again replaces the old entry: after four rounds of changes there is still
    // one for each target.
    EXPECT_EQ(p.tools.relief.laid.size(), 2U);

    // Another tool draws no relief and leaves the cache as it was.
    p.tool = Tool::Select;
    EXPECT_TRUE(p.record().reliefs.empty());
    EXPECT_EQ(p.tools.relief.laid.size(), 2U);
}

TEST(PlatePaintRelief, WithoutAPictureImportedTexturesShowAndLaidMappingsAreForgotten) {
    ReliefPlate p;
    p.scene.selection = {p.a};
    ASSERT_EQ(p.reliefs().size(), 1U);
    ASSERT_EQ(p.tools.relief.laid.size(), 1U);

    auto imported = std::make_shared<quorvel_app::scene::Mapped>();
    imported->textures = {"skin.png"};
    const quorvel_app::scene::SharedMapped skin = imported;
    p.model(p.b).mapped = skin;
    // From here the imported mapping is the only source of relief. The next paint must also empty
    // the cache, which the assertion above has shown to be filled.
    p.tools.relief.picture.reset();
    const auto shown = p.reliefs();
    EXPECT_TRUE(p.tools.relief.laid.empty());
    // The unselected model's own texture shows; the selected one without a texture is
    // an ordinary model.
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown.at(p.b), skin);
}

TEST(PlatePaintRelief, AModelWithABuiltCavityIsDrawnAsAnOrdinaryModel) {
    ReliefPlate p;
    const SharedMesh hollowed = hollowed_cube();
    p.model(p.b).hollow.built = shell(hollowed);
    // Nothing is selected, and the solid model is still drawn with relief, so an empty selection
    // does not turn the preview off.
    const auto r = p.record();
    ASSERT_EQ(r.reliefs.size(), 1U);
    EXPECT_EQ(r.reliefs[0].mesh, p.model(p.a).mesh);
    EXPECT_EQ(r.reliefs[0].instance.colour, vx::unpack(vp::colours::MODEL));
    ASSERT_EQ(r.models.size(), 1U);
    EXPECT_EQ(r.models[0].mesh, hollowed);
    EXPECT_EQ(r.models[0].cavity, (Faces{12, 24}));
    // Both still fill sections.
    EXPECT_EQ(r.sections.size(), 2U);
}

// ---- Axis letters ----

// The screen point of `p` on the 800 x 600 stage under a front view (yaw -pi/2, pitch
// 0, target at the origin), worked out by hand: perspective x' = x / (d + y) x
// cot(fov / 2) / aspect, orthographic x' = x / (aspect x d x tan(fov / 2)); likewise
// y' with z, without the aspect.
std::array<float, 2> front_view_point(Vec3 p, float distance, float fov, bool orthographic) {
    // The eye is at (0, -distance, 0) and looks along +y, so the depth of a point is distance + y,
    // which must be above 0. For the anchor (35, 0, 0), distance 100 and fov 0.8: 2.3652 / 1.3333
    // x 0.35 = 0.6209, and (0.3104 + 0.5) x 800 is about 648.
    const float aspect = 800.0F / 600.0F;
    float nx = 0;
    float ny = 0;
    if (orthographic) {
        const float half = distance * std::tan(fov / 2);
        nx = p.x / (aspect * half);
        ny = p.z / half;
    } else {
        const float h = 1.0F / std::tan(fov / 2);
        nx = h / aspect * p.x / (distance + p.y);
        ny = h * p.z / (distance + p.y);
    }
    // Both values run from -1 to 1 with y upwards, while the screen counts y downwards from the
    // top; hence the minus sign on y.
    return {(nx * 0.5F + 0.5F) * 800.0F, (0.5F - ny * 0.5F) * 600.0F};
}

TEST(PlatePaintLetters, LettersStandAtTheirProjectedAnchorsUnlessAModelHidesThem) {
    struct Case {
        const char* name;
        bool orthographic;
        std::optional<std::pair<Vec3, Vec3>> blocker;  // a box on the plate
        std::string shown;
    };
    // The line of sight to the Y anchor runs along the y axis, from -100 to 35. This box stands
    // across it, while the views to X and Z pass beside it: in perspective the one to X is already
    // at x = 15.75 where the box begins. The third box starts at y = 40, past the anchor, and must
    // hide nothing.
    const std::pair<Vec3, Vec3> before_y{{-5, -55, -5}, {5, -45, 5}};
    const std::pair<Vec3, Vec3> around_z{{-5, -5, 30}, {5, 5, 40}};
    const std::pair<Vec3, Vec3> beyond_y{{-5, 40, -5}, {5, 50, 5}};
    const std::vector<Case> cases{
        {"open", false, {}, "XYZ"},
        {"open, orthographic", true, {}, "XYZ"},
        {"behind a box", false, before_y, "XZ"},
        {"behind a box, orthographic", true, before_y, "XZ"},
        {"inside a box", false, around_z, "XY"},
        {"inside a box, orthographic", true, around_z, "XY"},
        {"a box beyond the anchor", false, beyond_y, "XYZ"},
        {"a box beyond the anchor, orthographic", true, beyond_y, "XYZ"},
    };
    for (const auto& c : cases) {
        Plate p;
        p.view.camera = {.target = {0, 0, 0},
                         .yaw = -std::numbers::pi_v<float> / 2,
                         .pitch = 0,
                         .distance = 100,
                         .fov = 0.8F,
                         .orthographic = c.orthographic};
        if (c.blocker) p.add(box(c.blocker->first, c.blocker->second));
        std::string seen;
        for (const auto& letter : p.paint().letters) {
            seen += letter.text;
            // The letter's distance from 'X' gives the axis: 0, 1 or 2. The anchors stand at 35,
            // which is 5 mm past the end of the axis lines of 30.
            const int axis = letter.text - 'X';
            Vec3 anchor{0, 0, 0};
            anchor[axis] = 35;
            const auto want = front_view_point(anchor, 100, 0.8F, c.orthographic);
            EXPECT_NEAR(letter.at[0], want[0], 0.01F) << c.name << " " << letter.text;
            EXPECT_NEAR(letter.at[1], want[1], 0.01F) << c.name << " " << letter.text;
            const std::array<vx::Packed, 3> colours{grid::X_AXIS, grid::Y_AXIS, grid::Z_AXIS};
            EXPECT_EQ(letter.colour, colours[static_cast<std::size_t>(axis)]);
        }
        // The letters are gathered in the order painted, so this checks both which ones are hidden
        // and that X, Y and Z keep their order.
        EXPECT_EQ(seen, c.shown) << c.name;
    }
}

TEST(PlatePaintLetters, LettersBehindTheCameraOrOutsideTheStageAreNotPainted) {
    Plate p;
    // The eye at (-50, 0, 0) looking along -x: every anchor lies behind it.
    p.view.camera = {.target = {-100, 0, 0}, .yaw = 0, .pitch = 0, .distance = 50, .fov = 0.8F};
    EXPECT_TRUE(p.paint().letters.empty());
    // Looking from the front at a point 500 mm to the right: the anchors fall left of
    // the stage.
    p.view.camera = {.target = {500, 0, 0}, .yaw = -std::numbers::pi_v<float> / 2, .pitch = 0, .distance = 100,
                     .fov = 0.8F};
    // The nearest anchor to the view, X at 35, is still 465 mm left of the target at depth 100.
    // That projects to about -8.2, far beyond the edge at -1.
    EXPECT_TRUE(p.paint().letters.empty());
    // A stage moved on the screen moves the letters with it.
    p.view.camera.target = {0, 0, 0};
    // The stage keeps its size of 800 x 600 and moves by (100, 50), so the centre goes from (400,
    // 300) to (500, 350).
    p.rect = ImRect(100, 50, 900, 650);
    const auto letters = p.paint().letters;
    ASSERT_EQ(letters.size(), 3U);
    EXPECT_NEAR(letters[1].at[0], 500.0F, 0.01F);  // Y points straight away: the centre
    EXPECT_NEAR(letters[1].at[1], 350.0F, 0.01F);
}

}  // namespace
