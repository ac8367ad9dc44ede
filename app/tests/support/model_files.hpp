#pragma once
// Small model files and meshes the desktop tests write and check by hand: a closed
// box as a mesh, as a binary STL, as an OBJ and as a 3MF package; and a latch that
// holds import jobs at a stage.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "quorvel_app/job/import.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::testing {

using core_geometry::math::Vec3;

// A closed box from `low` to `high` of 12 outward triangles. Corner i has x = high.x
// when bit 0 of i is set, y = high.y for bit 1, z = high.z for bit 2 (else the low
// values).
[[nodiscard]] core_geometry::mesh::Mesh box_mesh(Vec3 low, Vec3 high);

// The same box with its faces bottom first and top last (faces 10 and 11).
[[nodiscard]] core_geometry::mesh::SharedMesh box_top_last(Vec3 low, Vec3 high);

// A scene model with this id, named "model {id}", of `mesh` (identity placement).
[[nodiscard]] scene::SceneObject model_of(scene::ObjectId id, core_geometry::mesh::SharedMesh mesh);

// Inserts a box from `low` to `high` named "box" with `placement` into `scene` (the
// scene's own insert: the shown plate, the only selection); its id.
scene::ObjectId add_box(scene::Scene& scene, Vec3 low, Vec3 high, core_geometry::transform::Transform placement = {});

// A grey 8-bit PNG of `width` × `height` from its rows of levels, top row first.
[[nodiscard]] std::vector<std::uint8_t> grey_png(std::uint32_t width, std::uint32_t height,
                                                 std::vector<std::uint8_t> rows);

// The same box as a binary STL (zero header and normals), an OBJ, and a 3MF package
// (written with libzip) whose one build item moves the box by `offset`.
[[nodiscard]] std::string box_stl(Vec3 low, Vec3 high);
// The box as a binary STL with its last triangle left out: one open edge loop.
[[nodiscard]] std::string open_box_stl(Vec3 low, Vec3 high);
// Two boxes in one binary STL: one model of two shells.
[[nodiscard]] std::string two_boxes_stl(Vec3 a_low, Vec3 a_high, Vec3 b_low, Vec3 b_high);
[[nodiscard]] std::string box_obj(Vec3 low, Vec3 high);
[[nodiscard]] std::string box_3mf(Vec3 low, Vec3 high, Vec3 offset = {0, 0, 0});

// Holds every import job that reaches `hold` until released, and counts the jobs
// that sent their outcome. Shared with the job threads (hand them `hook`), so it
// outlives a failed test; every wait gives up after a minute.
class ImportLatch {
public:
    explicit ImportLatch(std::optional<job::import::ImportStage> hold) : hold_(hold) {}

    [[nodiscard]] static job::import::Reached hook(const std::shared_ptr<ImportLatch>& self);
    // Whether `n` jobs are held (or are done) before the minute runs out.
    bool wait_held(int n);
    bool wait_done(int n);
    void release();

private:
    void reached(std::optional<job::import::ImportStage> stage);
    template <class P>
    bool wait(P ready);

    std::optional<job::import::ImportStage> hold_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    int done_ = 0;
    bool open_ = false;
};

}  // namespace quorvel_app::testing
