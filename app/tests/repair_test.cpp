#include "quorvel_app/repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/validate.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/repair.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"

namespace {

namespace cg = core_geometry;
using cg::math::Vec3;
using cg::mesh::Mesh;
using cg::mesh::Triangle;
using quorvel_app::job::repair::mend;
using quorvel_app::job::repair::Mended;
using quorvel_app::job::repair::Repaired;
using quorvel_app::job::repair::RepairJob;
using quorvel_app::repair::Repairs;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::status::Status;

// ---- Small meshes built by hand.

// The unit cube at `at`, twelve faces wound outward; vertex i sits at
// (i & 1, (i >> 1) & 1, (i >> 2) & 1) + at. Faces 0-1 bottom, 2-3 top, 4-5 front,
// 6-7 back, 8-9 left, 10-11 right.
Mesh cube(Vec3 at = {0.0F, 0.0F, 0.0F}) {
    Mesh m;
    for (std::uint32_t i = 0; i < 8; ++i) {
        m.positions.push_back(Vec3{static_cast<float>(i & 1U), static_cast<float>((i >> 1U) & 1U),
                                   static_cast<float>((i >> 2U) & 1U)} +
                              at);
    }
    m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                   {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}

Mesh without(Mesh m, std::vector<std::size_t> faces) {
    std::ranges::sort(faces, std::greater<>());
    for (const std::size_t f : faces) m.triangles.erase(m.triangles.begin() + static_cast<std::ptrdiff_t>(f));
    return m;
}

// Three faces over a base whose corners lie on one line: its only loop of open edges
// (0, 2, 1) has no area, so no patch can close it.
Mesh flat_loop(Vec3 at = {0.0F, 0.0F, 0.0F}) {
    Mesh m;
    m.positions = {Vec3{0, 0, 0} + at, Vec3{1, 0, 0} + at, Vec3{2, 0, 0} + at, Vec3{1, 1, 1} + at};
    m.triangles = {{0, 2, 3}, {2, 1, 3}, {1, 0, 3}};
    return m;
}

Mesh joined(Mesh a, const Mesh& b) {
    a.append(b);
    return a;
}

cg::mesh::SharedMesh shared(Mesh m) { return std::make_shared<const Mesh>(std::move(m)); }

Vec3 face_normal(const Mesh& m, const Triangle& t) {
    return cg::math::cross(m.positions[t[1]] - m.positions[t[0]], m.positions[t[2]] - m.positions[t[0]]);
}

// ---- The scene and the jobs.

// Inserts a model as the import would leave it: its summary diagnoses its mesh.
ObjectId add(Scene& scene, const std::string& name, Mesh mesh) {
    quorvel_app::scene::ImportSummary summary;
    summary.diagnostics = cg::validate::diagnose(mesh);
    return scene.insert(quorvel_app::scene::Imported::make(name, shared(std::move(mesh)), {}, summary));
}

// Generous: only a broken job ever waits this long.
std::chrono::steady_clock::time_point bound() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

// Waits until every running repair thread has sent its result, and leaves each
// result ready for the next poll (on a channel of its own whose sender is gone).
void await_results(Repairs& repairs) {
    for (RepairJob& job : repairs.jobs) {
        auto result = job.receiver.receive_until(bound());
        ASSERT_TRUE(result.has_value()) << job.name;
        auto [sender, receiver] = quorvel_app::job::channel<Repaired>();
        ASSERT_TRUE(sender.send(std::move(*result)));
        job.receiver = std::move(receiver);
    }
}

bool has(const std::vector<ObjectId>& ids, ObjectId id) { return std::ranges::find(ids, id) != ids.end(); }

// ---- mend

TEST(RepairMend, ClosesOneHoleWithAPatchFacingOutward) {
    Mesh m = without(cube(), {0});
    ASSERT_EQ(cg::validate::diagnose(m).boundary_edges, 3U);

    const Mended mended = mend(m);
    EXPECT_EQ(mended, (Mended{.holes_closed = 1, .faces_added = 1, .left_open = 0, .faces_removed = 0,
                              .orientation = {.flipped_faces = 0, .inverted_shells = 0, .orientable = true},
                              .reverted = false}));
    const auto d = cg::validate::diagnose(m);
    EXPECT_EQ(d.faces, 12U);
    EXPECT_EQ(d.boundary_edges, 0U);
    EXPECT_EQ(d.unbalanced_edges, 0U);
    // The patch is the missing bottom triangle, facing down.
    const Triangle patch = m.triangles.back();
    std::array<std::uint32_t, 3> corners = patch;
    std::ranges::sort(corners);
    EXPECT_EQ(corners, (std::array<std::uint32_t, 3>{0, 2, 3}));
    EXPECT_EQ(face_normal(m, patch), (Vec3{0.0F, 0.0F, -1.0F}));
}

TEST(RepairMend, ClosesTwoHolesAndDropsThreeRepeatedFaces) {
    Mesh m = without(cube(), {0, 2});
    for (const std::size_t f : {2, 3, 4}) m.triangles.push_back(m.triangles[f]);

    const Mended mended = mend(m);
    EXPECT_EQ(mended.holes_closed, 2U);
    EXPECT_EQ(mended.faces_added, 2U);
    EXPECT_EQ(mended.left_open, 0U);
    EXPECT_EQ(mended.faces_removed, 3U);
    EXPECT_FALSE(mended.reverted);
    const auto d = cg::validate::diagnose(m);
    EXPECT_EQ(d.faces, 12U);
    EXPECT_EQ(d.boundary_edges + d.duplicate_faces + d.degenerate_faces, 0U);
}

TEST(RepairMend, PutsTheMeshBackWhenItWouldEndWorseOrEmpty) {
    struct Case {
        const char* what;
        Mesh mesh;
        std::uint64_t left_open;
        std::uint64_t faces_removed;
    };
    Mesh on_a_line;
    on_a_line.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // Two copies of a face with no area: defect score 2 degenerate + 1 duplicate = 3.
    // Dropping the copy leaves 1 degenerate face and 3 open edges, a loop with no area
    // that stays open: 4.
    on_a_line.triangles = {{0, 1, 2}, {1, 2, 0}};
    Mesh cancelling;
    cancelling.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // A face and its reverse cancel each other: nothing would be left.
    cancelling.triangles = {{0, 1, 2}, {0, 2, 1}};
    const std::vector<Case> cases = {
        {"made worse", on_a_line, 1, 1},
        {"no faces left", cancelling, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh m = c.mesh;
        const Mended mended = mend(m);
        EXPECT_TRUE(mended.reverted);
        EXPECT_EQ(mended.holes_closed, 0U);
        EXPECT_EQ(mended.left_open, c.left_open);
        EXPECT_EQ(mended.faces_removed, c.faces_removed);
        EXPECT_EQ(m, c.mesh);
    }
}

TEST(RepairMend, KeepsTheMendedMeshWhenTheScoreStaysEqual) {
    // A closed tetrahedron wound inward: no defect before or after, but turned outward
    // (by the first pass, so the last pass, whose record is kept, turns nothing).
    Mesh inward;
    inward.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    inward.triangles = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    Mesh m = inward;
    Mended mended = mend(m);
    EXPECT_EQ(mended, Mended{});
    EXPECT_EQ(m.positions, inward.positions);
    EXPECT_EQ(m.triangles, (std::vector<Triangle>{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}));

    // A loop no patch closes: 3 open edges before and after; the mesh stays as mended.
    m = flat_loop();
    mended = mend(m);
    Mended one_left_open;
    one_left_open.left_open = 1;
    EXPECT_EQ(mended, one_left_open);
    EXPECT_EQ(m, flat_loop());
}

// ---- Repairs

TEST(Repairs, WhatNamesOnlyTheCountsThatAreNotZero) {
    const auto lines = [](std::uint64_t holes, std::uint64_t removed) {
        Repaired repaired;
        repaired.holes_closed = holes;
        repaired.faces_removed = removed;
        return quorvel_app::repair::what(repaired);
    };
    EXPECT_EQ(lines(0, 0), std::vector<std::string>{});
    EXPECT_EQ(lines(2, 3), (std::vector<std::string>{"closed 2 holes", "dropped 3 faces drawn twice"}));
    EXPECT_EQ(lines(1, 0), std::vector<std::string>{"closed 1 hole"});
    EXPECT_EQ(lines(0, 1), std::vector<std::string>{"dropped 1 face drawn twice"});
}

TEST(Repairs, StartLooksTheModelUpAnywhereAndAnnouncesIt) {
    Scene scene;
    const ObjectId id = add(scene, "part.stl", without(cube(), {0}));
    scene.add_plate();  // the model is no longer on the shown plate
    Repairs repairs;
    Status status;

    repairs.start(scene, id + 1, status);
    EXPECT_TRUE(repairs.jobs.empty());
    EXPECT_TRUE(status.idle());

    repairs.start(scene, id, status);
    EXPECT_EQ(status, Status(Status::Message{"Repairing part.stl"}));
    ASSERT_EQ(repairs.jobs.size(), 1U);
    EXPECT_TRUE(repairs.running(id));
    EXPECT_EQ(repairs.jobs[0].name, "part.stl");
    EXPECT_EQ(quorvel_app::identity::of(repairs.jobs[0].mesh), quorvel_app::identity::of(scene.find(id)->mesh));

    await_results(repairs);
    EXPECT_FALSE(repairs.poll(scene, status));
    EXPECT_FALSE(repairs.running(id));
    EXPECT_EQ(status.text(), "Repaired part.stl: closed 1 hole");
}

// The rows of the status table that a finished repair of a model still in the scene
// reaches, and whether its model is then left alone by the broken-model notice.
TEST(Repairs, WordsEachResultAndSettlesOnlyModelsStillDefective) {
    enum class Form { Message, Failed };
    struct Case {
        const char* name;
        Mesh mesh;
        bool replaced;
        Form form;
        std::string text;
        bool settled;
    };
    Mesh on_a_line;
    on_a_line.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    on_a_line.triangles = {{0, 1, 2}, {1, 2, 0}};
    Mesh two_holes = without(cube(), {0, 2});
    for (const std::size_t f : {2, 3, 4}) two_holes.triangles.push_back(two_holes.triangles[f]);

    const std::vector<Case> cases = {
        {"worse.stl", on_a_line, false, Form::Failed,
         "worse.stl could not be repaired without leaving more wrong with it, so it is as it came", true},
        {"clean.stl", cube(), true, Form::Message, "clean.stl had nothing left to repair", false},
        {"flat.stl", flat_loop(), true, Form::Failed, "flat.stl has 1 boundary with no patch that would close it",
         true},
        {"holes.stl", two_holes, true, Form::Message,
         "Repaired holes.stl: closed 2 holes, dropped 3 faces drawn twice", false},
        {"mixed.stl", joined(without(cube(), {0}), flat_loop({5, 0, 0})), true, Form::Message,
         "Repaired mixed.stl: closed 1 hole; 1 boundary could not be closed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        const ObjectId id = add(scene, c.name, c.mesh);
        scene.find(id)->transform.translation = {3.0F, 4.0F, 0.0F};
        const quorvel_app::scene::SceneObject before = *scene.find(id);
        Repairs repairs;
        Status status;
        repairs.start(scene, id, status);
        await_results(repairs);
        EXPECT_FALSE(repairs.poll(scene, status));

        EXPECT_EQ(status, c.form == Form::Message ? Status(Status::Message{c.text}) : Status(Status::Failed{c.text}));
        EXPECT_EQ(has(repairs.settled, id), c.settled);
        const auto* after = scene.find(id);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->transform, before.transform);
        if (!c.replaced) {
            EXPECT_EQ(after->mesh, before.mesh);
            EXPECT_EQ(after->summary, before.summary);
            continue;
        }
        // A new mesh, its facts in the summary; what the import counted stays.
        EXPECT_NE(quorvel_app::identity::of(after->mesh), quorvel_app::identity::of(before.mesh));
        EXPECT_EQ(after->summary.diagnostics, cg::validate::diagnose(*after->mesh));
        EXPECT_EQ(after->summary.vertices_merged, before.summary.vertices_merged);
        EXPECT_EQ(after->summary.faces_removed, before.summary.faces_removed);
        EXPECT_NE(after->bvh, before.bvh);
    }
}

TEST(Repairs, NothingToRepairStillSwapsInTheEqualCopy) {
    Scene scene;
    const ObjectId id = add(scene, "clean.stl", cube());
    const auto old_mesh = scene.find(id)->mesh;
    Repairs repairs;
    Status status;
    repairs.start(scene, id, status);
    await_results(repairs);
    repairs.poll(scene, status);
    EXPECT_NE(scene.find(id)->mesh, old_mesh);
    EXPECT_EQ(*scene.find(id)->mesh, *old_mesh);
}

TEST(Repairs, TwoRepairsFinishingInOneFrameApplyInStartOrder) {
    Scene scene;
    const ObjectId open = add(scene, "open.stl", without(cube(), {0}));
    const ObjectId clean = add(scene, "clean.stl", cube({3, 0, 0}));
    Repairs repairs;
    Status status;
    repairs.start(scene, open, status);
    repairs.start(scene, clean, status);
    EXPECT_EQ(status.text(), "Repairing clean.stl");
    await_results(repairs);

    EXPECT_FALSE(repairs.poll(scene, status));
    EXPECT_TRUE(repairs.jobs.empty());
    // The second one's text stays; both meshes were replaced.
    EXPECT_EQ(status, Status(Status::Message{"clean.stl had nothing left to repair"}));
    EXPECT_EQ(scene.find(open)->summary.diagnostics.boundary_edges, 0U);
    EXPECT_EQ(scene.find(open)->mesh->triangles.size(), 12U);
    EXPECT_EQ(*scene.find(clean)->mesh, cube({3, 0, 0}));
    EXPECT_TRUE(repairs.settled.empty());
}

TEST(Repairs, AModelRemovedMeanwhileIsLeftAlone) {
    Scene scene;
    const ObjectId gone = add(scene, "gone.stl", flat_loop());
    const ObjectId stays = add(scene, "stays.stl", cube({3, 0, 0}));
    Repairs repairs;
    Status status;
    repairs.start(scene, gone, status);
    scene.remove(gone);
    await_results(repairs);

    EXPECT_FALSE(repairs.poll(scene, status));
    EXPECT_EQ(status, Status(Status::Failed{"gone.stl is no longer on the plate"}));
    EXPECT_TRUE(repairs.settled.empty());
    ASSERT_EQ(scene.objects.size(), 1U);
    EXPECT_EQ(scene.objects[0].id, stays);
}

TEST(Repairs, AModelWhoseMeshChangedMeanwhileIsLeftAlone) {
    Scene scene;
    const ObjectId id = add(scene, "part.stl", without(cube(), {0}));
    Repairs repairs;
    Status status;
    repairs.start(scene, id, status);
    // Something else (a cut, a relief) replaces the mesh while the repair runs; the
    // new mesh is open too, so the model would otherwise be settled.
    scene.find(id)->reshape(quorvel_app::scene::Shaped::of(shared(without(cube(), {4}))));
    const quorvel_app::scene::SceneObject before = *scene.find(id);
    await_results(repairs);

    EXPECT_FALSE(repairs.poll(scene, status));
    EXPECT_EQ(status,
              Status(Status::Failed{"part.stl changed while it was being repaired, so the repair was not applied"}));
    EXPECT_EQ(scene.find(id)->mesh, before.mesh);
    EXPECT_EQ(scene.find(id)->bvh, before.bvh);
    EXPECT_EQ(scene.find(id)->summary, before.summary);
    EXPECT_TRUE(repairs.settled.empty());
}

TEST(Repairs, AThreadGoneWithoutAResultIsAFailureAndARunningOneIsKept) {
    Scene scene;
    const ObjectId lost = add(scene, "lost.stl", without(cube(), {0}));
    const ObjectId busy = add(scene, "busy.stl", without(cube({3, 0, 0}), {0}));
    const auto lost_mesh = scene.find(lost)->mesh;
    Repairs repairs;
    {
        auto [sender, receiver] = quorvel_app::job::channel<Repaired>();
        repairs.jobs.push_back({.receiver = std::move(receiver), .name = "lost.stl", .id = lost, .mesh = lost_mesh});
    }
    auto [busy_sender, busy_receiver] = quorvel_app::job::channel<Repaired>();
    repairs.jobs.push_back(
        {.receiver = std::move(busy_receiver), .name = "busy.stl", .id = busy, .mesh = scene.find(busy)->mesh});
    Status status;

    EXPECT_TRUE(repairs.poll(scene, status));
    EXPECT_EQ(status, Status(Status::Failed{"the thread repairing lost.stl stopped without finishing"}));
    EXPECT_EQ(scene.find(lost)->mesh, lost_mesh);
    // Still defective: no further offer of a repair.
    EXPECT_EQ(repairs.settled, std::vector<ObjectId>{lost});
    ASSERT_EQ(repairs.jobs.size(), 1U);
    EXPECT_TRUE(repairs.running(busy));
    EXPECT_FALSE(repairs.running(lost));
}

TEST(Repairs, SettledHoldsEachIdOnce) {
    Scene scene;
    const ObjectId id = add(scene, "flat.stl", flat_loop());
    Repairs repairs;
    repairs.settle(id);
    Status status;
    repairs.start(scene, id, status);
    await_results(repairs);
    repairs.poll(scene, status);
    EXPECT_EQ(status.text(), "flat.stl has 1 boundary with no patch that would close it");
    EXPECT_EQ(repairs.settled, std::vector<ObjectId>{id});
}

}  // namespace
