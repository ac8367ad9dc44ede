#pragma once
// The level-of-detail frame budget: once a frame, before the draw list is built, it
// takes in finished levels and measured GPU frame times, keeps a cost model of the
// GPU's time per triangle, turns the frame-time targets (12 ms while the camera moves,
// 30 ms still) into a triangle budget, coarsens at once while moving and refines one
// level a frame once still, and says whether the contact shadow must wait.
//
// Kept in the view state; UI thread only.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "core_geometry/mesh.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/render/frame_time.hpp"
#include "quorvel_app/render/lod/chain.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::render::lod::budget {

// What one frame step is given.
struct Frame {
    const scene::Scene& scene;
    const camera::OrbitCamera& camera;
    float viewport_px = 0.0F;  // the viewport's height in pixels
    double t = 0.0;            // the toolkit's input time (s)
    double dt = 0.0;           // the previous frame's interval (s)
    bool section_cut = false;  // a section cut is on: no levels of detail
};

// What it gives the frame.
struct Shown {
    // The level mesh to draw, for the models drawn below full detail.
    std::map<scene::ObjectId, core_geometry::mesh::SharedMesh> levels;
    // The triangles of the levels shown (full detail included); absent while a
    // section cut is on.
    std::optional<std::uint64_t> lod_triangles;
    bool hold_shadow = false;
    // Repaint requests: at once (levels arrived or still stepping), and after this
    // many seconds (while the camera moves).
    bool repaint = false;
    std::optional<double> repaint_after;
};

struct Budget {
    Budget();

    // One frame step over the chains of `lods`: takes the camera's change, the levels
    // that arrived (appended to their chains; chains of meshes that are gone dropped)
    // and the GPU times; counts slow frames while there is no cost data; then, unless
    // a section cut is on (which clears `shown`), lists the shown plate's models with
    // their levels (starting builds), allots the budget (12 ms moving, 30 ms still,
    // else the slow-frame cap while moving) and shows the chosen levels at once while
    // moving, one finer a frame while still. Never waits.
    Shown step(chain::Lods& lods, const Frame& frame);

    // The frame-time channel: the GPU timer sends on copies of `sender`.
    job::Sender<frame_time::CardTime> sender;
    job::Receiver<frame_time::CardTime> receiver;

    // The fitted line y = a + b x of the cost model, as (a, b): none without data
    // (n or the sum of x not above 0); the least-squares line when x varies enough and
    // it gives b > 0 and a >= 0, else the line through the origin and the means.
    [[nodiscard]] std::optional<std::pair<double, double>> fit() const;

    // The camera as of its last change (none before the first frame) and the toolkit
    // time of that change (never, at first: a camera that has not changed is still).
    std::optional<camera::OrbitCamera> camera;
    double changed_at = -std::numeric_limits<double>::infinity();
    // The cost model's running sums over x = triangles in millions, y = GPU seconds.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    std::uint32_t slow_frames = 0;
    std::optional<std::uint64_t> cap;
    std::optional<std::uint64_t> last_moving;
    // The level index shown last frame, by model (0 = full detail).
    std::map<scene::ObjectId, std::size_t> shown;

private:
    explicit Budget(std::pair<job::Sender<frame_time::CardTime>, job::Receiver<frame_time::CardTime>> ends);
};

}  // namespace quorvel_app::render::lod::budget
