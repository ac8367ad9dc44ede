/*
 * Presses reliefs into small box meshes and checks the outcome, first with direct calls to
 * press_one, then through a ReliefJob whose result arrives over a channel. The helpers at the top
 * build the inputs: a half-white height map, a cube textured from it, and tasks that pair a shared
 * mesh with its BVH. A job's outcome has two layers: the outer one tells whether a message came
 * before the deadline, the inner one holds either the pressed models or a single error text. Many
 * checks compare shared pointers, so they test that the same mesh is handed on, not an equal one.
 */
#include "quorvel_app/job/relief.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/uv.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/relief.hpp"
#include "quorvel_app/scene.hpp"
#include "support/model_files.hpp"

namespace {

namespace cg = core_geometry;
namespace rj = quorvel_app::job::relief;
using cg::math::Vec3;
using cg::mesh::Mesh;
using cg::mesh::SharedMesh;
using cg::transform::Transform;
using cg::uv::Heightmap;
using quorvel_app::scene::Mapped;
using quorvel_app::scene::SharedMapped;
using quorvel_app::testing::box_mesh;

// The deadline counts from the call, so take a fresh one for each wait. It only limits how long a
// stuck job can hold up the run.
auto bound() { return std::chrono::steady_clock::now() + std::chrono::seconds(120); }

// Moves the mesh into shared const storage. The pointer identity matters, since later checks
// compare `source` with it.
SharedMesh share(Mesh mesh) { return std::make_shared<const Mesh>(std::move(mesh)); }

// One column of four texels: the top two white, the bottom two black. Sampled at v
// it is black up to v = 0.375, white from v = 0.625, a ramp between.
std::shared_ptr<const Heightmap> half_white() {
    // Row 0 is the top of the picture while v runs upwards, so the texel centres lie at v = 0.875,
    // 0.625, 0.375 and 0.125 in the order of the values.
    return std::make_shared<const Heightmap>(Heightmap{.values = {1, 1, 0, 0}, .width = 1, .height = 4});
}

// The 10 mm cube's texture: its +x face maps z = 0 .. 10 onto v = 0.125 .. 0.875,
// so the face is white above z = 6.7 and black below z = 3.3; every other face
// lies on black.
SharedMapped cube_texture(const Mesh& mesh) {
    auto mapped = std::make_shared<Mapped>();
    mapped->textures = {"half.png"};
    mapped->heights = {half_white()};
    for (const auto& t : mesh.triangles) {
        cg::uv::Mapping face;
        bool on_x = true;
        // All three corners must lie on x = 10, because triangles of the neighbouring faces also
        // touch that plane with one or two corners. The exact comparison holds because box corners
        // are taken as given. A 4 mm cube has no such corner, so it lies on black throughout.
        for (std::size_t c = 0; c < 3; ++c) on_x = on_x && mesh.positions[t[c]].x == 10.0F;
        for (std::size_t c = 0; c < 3; ++c) {
            const Vec3 p = mesh.positions[t[c]];
            // For example z = 5 gives v = 0.125 + 0.375 = 0.5, the middle of the ramp. The
            // constant v = 0.25 lies between the two black texel centres, so it samples 0.
            face.uv[c] = on_x ? cg::uv::Uv{p.y / 10.0F, 0.125F + 0.075F * p.z} : cg::uv::Uv{0.5F, 0.25F};
        }
        // Exactly one entry per triangle, in the mesh's own order, so that a face's index finds
        // its mapping.
        mapped->uv.faces.emplace_back(face);
    }
    return mapped;
}

// `mapped` may be null for a model without a texture. The BVH is built before `mesh` is moved into
// the task, as it reads the mesh through that pointer.
rj::ReliefTask task_of(SharedMesh mesh, SharedMapped mapped, Transform size = {}, quorvel_app::scene::ObjectId id = 1) {
    auto bvh = std::make_shared<const cg::bvh::Bvh>(cg::bvh::Bvh::build(*mesh));
    return rj::ReliefTask{.size = size, .id = id, .mapped = std::move(mapped), .mesh = std::move(mesh), .bvh = bvh};
}

// Coarse settings: a 0.4 mm lattice (a third of the depth).
rj::ReliefRequest coarse(float amplitude_mm = 1.2F) {
    rj::ReliefRequest request;
    request.settings.amplitude_mm = amplitude_mm;
    request.settings.precision = 0.0F;
    request.available = 3;
    return request;
}

// The lowest and highest z of the vertices standing out of the face x = `face` by
// more than `beyond` in the direction of `sign`, and how many there are.
struct Bump {
    // Starting from the opposite infinities lets the first vertex set both ends. If no vertex
    // qualifies they stay infinite, so look at `count` before trusting them.
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    std::size_t count = 0;
};
Bump bump_of(const Mesh& mesh, float face, float sign, float beyond) {
    Bump bump;
    for (const Vec3& p : mesh.positions) {
        // Multiplying by `sign` makes outward positive for either direction: with face -10 and
        // sign -1, a vertex at x = -11 gives 1, which is beyond 0.6.
        if ((p.x - face) * sign <= beyond) continue;
        bump.low = std::min(bump.low, p.z);
        bump.high = std::max(bump.high, p.z);
        ++bump.count;
    }
    return bump;
}

TEST(ReliefPress, MirroredModelIsTexturedOnTheSamePlaces) {
    const Mesh cube = box_mesh({0, 0, 0}, {10, 10, 10});
    const SharedMesh mesh = share(cube);
    const SharedMapped mapped = cube_texture(cube);
    const rj::ReliefRequest request = coarse();

    const auto plain = rj::press_one(task_of(mesh, mapped), request);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    Transform mirrored;
    mirrored.scale = {-1, 1, 1};
    const auto mirror = rj::press_one(task_of(mesh, mapped, mirrored), request);
    ASSERT_TRUE(mirror.has_value()) << mirror.error();

    // The white upper part of the +x face stands out by about the depth; the
    // mirrored model's +x face lies at x = -10 at its printed size.
    const Bump a = bump_of(*plain->mesh, 10.0F, 1.0F, 0.6F);
    const Bump b = bump_of(*mirror->mesh, -10.0F, -1.0F, 0.6F);
    // The counts come first because an empty bump has low = infinity, which would pass the checks
    // on the lower edge below.
    ASSERT_GT(a.count, 10U);
    ASSERT_GT(b.count, 10U);
    // The ramp reaches half the 1.2 mm depth, the 0.6 asked for above, at about z = 5. The limit
    // of 4 leaves some two lattice cells of slack.
    EXPECT_GT(a.low, 4.0F);
    EXPECT_GT(b.low, 4.0F);
    EXPECT_NEAR(a.low, b.low, 0.5F);
    EXPECT_NEAR(a.high, b.high, 0.5F);
    // Nothing stands out anywhere else.
    EXPECT_EQ(bump_of(*plain->mesh, 0.0F, -1.0F, 0.6F).count, 0U);
    EXPECT_EQ(bump_of(*mirror->mesh, 0.0F, 1.0F, 0.6F).count, 0U);

    // Each carries what it was made from and its facts.
    for (const auto* pressed : {&*plain, &*mirror}) {
        EXPECT_EQ(pressed->source, mesh);
        EXPECT_EQ(pressed->facts.mesh, pressed->mesh);
        EXPECT_NE(pressed->facts.bvh, nullptr);
        // A third of 1.2 mm; `coarser` being false goes with the lattice having kept that size.
        EXPECT_FLOAT_EQ(pressed->cell_mm, 0.4F);
        EXPECT_FALSE(pressed->coarser);
    }
}

TEST(ReliefPress, RefusalsCarryTheEngineTexts) {
    const Mesh cube = box_mesh({0, 0, 0}, {4, 4, 4});
    const SharedMesh mesh = share(cube);
    const SharedMapped mapped = cube_texture(cube);
    struct Case {
        const char* what;
        rj::ReliefTask task;
        float amplitude_mm;
        bool picture;
        float tile_mm;
        std::string text;
    };
    const std::string zero_depth = "a relief needs an amplitude to move the surface by, got 0 mm";
    const Case cases[] = {
        {"depth 0 through the texture", task_of(mesh, mapped), 0.0F, false, 12.0F, zero_depth},
        {"depth 0 with a picture", task_of(mesh, nullptr), 0.0F, true, 12.0F, zero_depth},
        {"tile 0", task_of(mesh, nullptr), 1.0F, true, 0.0F, "a tiled relief needs a tile of positive size, got 0 mm"},
        {"no texture", task_of(mesh, nullptr), 1.0F, false, 12.0F, std::string(rj::NO_TEXTURE)},
        {"no faces", task_of(share(Mesh{}), nullptr), 1.0F, true, 12.0F,
         "a field needs a mesh with at least one face"},
    };
    for (const Case& c : cases) {
        rj::ReliefRequest request = coarse(c.amplitude_mm);
        // With a picture the relief is tiled and needs no texture. Without one it relies on the
        // task's `mapped`, which is why a null there gives NO_TEXTURE.
        if (c.picture) request.picture = half_white();
        request.tile_mm = c.tile_mm;
        // Equality with std::unexpected requires both that there is no value and that the whole
        // text matches.
        EXPECT_EQ(rj::press_one(c.task, request), std::unexpected(c.text)) << c.what;
    }
}

TEST(ReliefJob, OneFailureAmongThreeChangesNoModel) {
    const Mesh cube = box_mesh({0, 0, 0}, {4, 4, 4});
    const SharedMesh mesh = share(cube);
    rj::ReliefRequest request = coarse(1.5F);
    request.picture = half_white();
    request.tile_mm = 5.0F;
    // The bad task, an empty mesh, sits between two valid ones, so its error has to replace their
    // results wherever in the order they finish.
    request.tasks = {task_of(mesh, nullptr, {}, 1), task_of(share(Mesh{}), nullptr, {}, 2),
                     task_of(mesh, nullptr, {}, 3)};
    rj::ReliefJob job = rj::ReliefJob::spawn(std::move(request));
    auto outcome = job.receiver.receive_until(bound());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, std::unexpected(std::string("a field needs a mesh with at least one face")));
}

TEST(ReliefJob, ResultsComeInSceneOrderAtThePrintedSize) {
    quorvel_app::scene::Scene scene;
    scene.plates.push_back("Plate 2");
    scene.objects.reserve(5);  // the pointers below stay valid
    // Returns a pointer into the vector, so adding more objects than were reserved could
    // reallocate it and leave `first` dangling.
    const auto add = [&scene](Vec3 high, bool textured) {
        quorvel_app::scene::SceneObject object;
        object.id = scene.next_id++;
        const Mesh cube = box_mesh({0, 0, 0}, high);
        object.mesh = share(cube);
        object.bvh = std::make_shared<const cg::bvh::Bvh>(cg::bvh::Bvh::build(cube));
        // An empty Mapped is enough: the texture-only tasks are listed but not pressed, and the
        // job below presses a picture.
        if (textured) object.mapped = std::make_shared<Mapped>();
        scene.objects.push_back(std::move(object));
        return &scene.objects.back();
    };
    // 0: the largest, stretched twice along x, turned and moved: it finishes last.
    auto* first = add({8, 8, 8}, true);
    first->transform.scale = {2, 1, 1};
    first->transform.rotation = {0, 0, std::sqrt(0.5F), std::sqrt(0.5F)};
    first->transform.translation = {50, 50, 0};
    add({3, 3, 3}, false);                   // 1: no texture of its own
    add({3, 3, 3}, true)->visible = false;   // 2: hidden
    add({3, 3, 3}, true)->plate = 1;         // 3: on another plate
    add({4, 4, 4}, true);                    // 4

    // Without a picture only visible, textured models of the current plate qualify, leaving 0 and
    // 4. Passing true further down also admits the untextured 1, hence three tasks there.
    const auto own = rj::relief_tasks(scene, false);
    ASSERT_EQ(own.size(), 2U);
    EXPECT_EQ(own[0].id, 0U);
    EXPECT_EQ(own[1].id, 4U);
    EXPECT_EQ(own[0].size, first->transform.sizing());
    EXPECT_EQ(own[0].mesh, first->mesh);
    EXPECT_EQ(own[0].bvh, first->bvh);
    EXPECT_EQ(own[0].mapped, first->mapped);

    quorvel_app::relief::ReliefTool tool;
    tool.picture = quorvel_app::relief::Picture{.name = "half.png", .height = half_white()};
    tool.state = {.amplitude_mm = 1.5F, .precision = 0.0F};
    tool.tile_mm = 5.0F;
    tool.angle_deg = 30.0F;
    rj::ReliefRequest request = rj::ReliefRequest::of(rj::relief_tasks(scene, true), tool);
    // 1.5 GiB: 1.5 × 1,073,741,824 bytes.
    EXPECT_EQ(request.settings.budget_bytes, 1'610'612'736U);
    EXPECT_EQ(request.settings.amplitude_mm, 1.5F);
    EXPECT_EQ(request.settings.precision, 0.0F);
    EXPECT_EQ(request.picture, tool.picture->height);
    EXPECT_EQ(request.tile_mm, 5.0F);
    EXPECT_EQ(request.angle_deg, 30.0F);
    ASSERT_EQ(request.tasks.size(), 3U);

    request.available = 4;
    rj::ReliefJob job = rj::ReliefJob::spawn(std::move(request));
    auto outcome = job.receiver.receive_until(bound());
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value()) << outcome->error();
    const std::vector<rj::Pressed>& pressed = **outcome;
    ASSERT_EQ(pressed.size(), 3U);
    // Ids 2 and 3 are missing because those models are hidden or on another plate. The order must
    // follow the scene, not the order of finishing.
    const quorvel_app::scene::ObjectId ids[] = {0, 1, 4};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pressed[i].id, ids[i]);
        EXPECT_EQ(pressed[i].source, scene.find(ids[i])->mesh);
    }
    // The first at its printed size, unturned: 16 × 8 × 8 mm plus at most the depth.
    Vec3 low{1e9F, 1e9F, 1e9F};
    Vec3 high{-1e9F, -1e9F, -1e9F};
    for (const Vec3& p : pressed[0].mesh->positions) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    // The tolerance spans both extremes: no growth gives 16 mm, and the full depth on both sides
    // gives 19 mm, within 15.9 to 19.1. Along y the same reasoning gives 8 to 11 mm, within 7.9 to
    // 11.1.
    EXPECT_NEAR(high.x - low.x, 16.0F + 1.5F, 1.6F);
    EXPECT_NEAR(high.y - low.y, 8.0F + 1.5F, 1.6F);
    EXPECT_GT(high.x - low.x, 15.5F);
    // Had the 16 mm side been turned onto y, this extent would be at least 16.
    EXPECT_LT(high.y - low.y, 11.5F);
}

TEST(ReliefJob, PoolFailureAndLostThreadAreFailures) {
    rj::ReliefRequest request = coarse();
    // The replacement factory fails every time. The outcome carries the job's general text, not
    // the "no threads" reason given here.
    request.make_arena = [](int) -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
        return std::unexpected(core_base::error::share(
            core_base::error::IoError(core_base::error::IoError::Kind::Other, "no threads")));
    };
    rj::ReliefJob job = rj::ReliefJob::spawn(std::move(request));
    auto outcome = job.receiver.receive_until(bound());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, std::unexpected(std::string("cannot start the slicing threads")));

    // A handle made from a bare channel, with no thread behind it, lets the test decide when the
    // sender disappears.
    auto [sender, receiver] = quorvel_app::job::channel<rj::ReliefOutcome>();
    rj::ReliefJob waiting{.receiver = std::move(receiver)};
    // While the sender lives and has sent nothing, poll returns empty, which means still running
    // rather than failed.
    EXPECT_FALSE(waiting.poll().has_value());
    { auto gone = std::move(sender); }
    // Moving the sender into the inner block destroyed it there, ahead of the end of the test. The
    // closed channel without an outcome now counts as a failure instead of an endless wait.
    const auto lost = waiting.poll();
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(*lost, std::unexpected(std::string(quorvel_app::job::lost::RELIEF)));
}

}  // namespace
