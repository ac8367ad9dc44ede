#pragma once
// Levels of detail: for every shown mesh of at least 20,000 triangles a thread builds
// a chain of simplified copies, each with about half the triangles of the one before
// and an error estimate in model units; they arrive on a channel and are appended to
// the mesh's chain by the frame budget's step.
//
// Chains are keyed by the mesh's identity (`identity::of`, never reused) and hold a
// weak reference to their source mesh. `Lods` owns its build threads: dropping it
// asks them to stop between levels and joins them.
//
// A build is deterministic for a given mesh and simplifier: it runs on its own
// thread, shares the source mesh read-only and owns everything else it makes; the
// channel is its only point of contact with the UI thread, which never waits on it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "quorvel_app/job/channel.hpp"

namespace quorvel_app::render::lod::chain {

// Below this many triangles a mesh gets no chain.
inline constexpr std::size_t MIN_TRIANGLES = 20000;
// A build goes on halving while the current index list holds at least this many.
inline constexpr std::size_t MIN_INDICES = 6003;
// A level is measured on at most about this many of its triangles.
inline constexpr std::size_t MEASURED_TRIANGLES = 4096;

struct Level {
    core_geometry::mesh::SharedMesh mesh;
    // Model units; never smaller than the level before it.
    float error = 0.0F;
};

struct Built {
    std::weak_ptr<const core_geometry::mesh::Mesh> source;
    std::vector<Level> levels;  // in arrival order: the first is level 1
};

// A level made for the mesh of this identity.
using Made = std::pair<std::uint64_t, Level>;

// The bounding-volume hierarchy of a source mesh (`Bvh::build`), when one is at hand.
using SharedBvh = std::shared_ptr<const core_geometry::bvh::Bvh>;

// The mesh simplifier a build asks. One object serves one build, level after level,
// so that it may keep its working memory from call to call; it is used by one thread
// at a time. Index lists are flat (three indices a triangle) and index `positions`;
// every index given is below the position count. Results go to `out` (cleared first),
// as indices into the same `positions`, three per triangle.
class Simplifier {
public:
    virtual ~Simplifier() = default;

    // The simplifier's scale of `positions`: the largest side of their bounding box.
    // An error text when it has none (a position that is not a finite number).
    virtual std::expected<float, std::string> scale(std::span<const core_geometry::math::Vec3> positions) = 0;

    // Simplifies `indices` towards `target` indices, keeping the topology, with an
    // absolute error limit in model units, taking only the vertices the indices use
    // into account. The error reached, in model units.
    virtual std::expected<float, std::string> simplify(std::span<const std::uint32_t> indices,
                                                       std::span<const core_geometry::math::Vec3> positions,
                                                       std::size_t target, float limit_mm,
                                                       std::vector<std::uint32_t>& out) = 0;

    // The sloppy (grid-clustering) mode: towards `target` indices with an error limit
    // relative to the scale. The error reached, relative to the scale.
    virtual std::expected<float, std::string> sloppy(std::span<const std::uint32_t> indices,
                                                     std::span<const core_geometry::math::Vec3> positions,
                                                     std::size_t target, float relative,
                                                     std::vector<std::uint32_t>& out) = 0;
};

// meshoptimizer's simplifier (`meshopt_simplify`, `meshopt_simplifySloppy`,
// `meshopt_simplifyScale`), fresh for one build. Its absolute-error and sparse modes
// are emulated: the vertices an index list uses are first compacted into a scratch
// array of their own (kept from call to call), the limit is divided by their scale
// and the reached error multiplied by it, and the result's indices are mapped back.
[[nodiscard]] std::unique_ptr<Simplifier> meshoptimizer();

// The build itself, run on the calling thread with `simplifier`: nothing for a mesh
// of fewer than `MIN_TRIANGLES` triangles; else halves the index list level after
// level while it holds at least `MIN_INDICES`, falling back to the sloppy mode for a
// step that removes less than a fifth of the indices and ending when that does not
// either (or when a step leaves no triangle). Each level is sent as it is made, with
// its vertices in order of first use and its error the larger of (the previous
// level's error + this step's) and the farthest sampled centroid from the source
// surface (measured on `hierarchy`, the mesh's own `Bvh::build` when the caller has
// it, else built here on the calling thread's worker pool). A level the receiver no
// longer takes is dropped and the build goes on. Stops between levels when `stop` is
// requested. A simplifier failure logs a warning and ends the build; the levels
// already sent stay.
void build(const core_geometry::mesh::SharedMesh& mesh, std::uint64_t identity, const job::Sender<Made>& sender,
           std::stop_token stop, Simplifier& simplifier, const SharedBvh& hierarchy = nullptr);
// `build` with a fresh `meshoptimizer()` simplifier.
void build(const core_geometry::mesh::SharedMesh& mesh, std::uint64_t identity, const job::Sender<Made>& sender,
           std::stop_token stop = {}, const SharedBvh& hierarchy = nullptr);

// Runs one build: the job to run and its stop token. An empty spawner (the default)
// starts a thread kept by `Lods`; tests run builds inline.
using Spawner = std::function<void(std::function<void(std::stop_token)>)>;
// What one build runs (mesh, its hierarchy or null, identity, sender, stop token):
// `build` by default; tests put in their own.
using Builder = std::function<void(const core_geometry::mesh::SharedMesh&, const SharedBvh&, std::uint64_t,
                                   const job::Sender<Made>&, std::stop_token)>;

class Lods {
public:
    Lods();
    explicit Lods(Spawner spawner);
    Lods(Spawner spawner, Builder builder);
    // Asks every build thread it started to stop between levels, then joins them.
    ~Lods();
    Lods(const Lods&) = delete;
    Lods& operator=(const Lods&) = delete;

    // Starts the build of `mesh`'s chain under `identity` with a copy of the mesh
    // reference (and of `hierarchy`, the mesh's own hierarchy when the caller has
    // one) and of `sender`; the build releases its references when it ends. Does not
    // touch `chains`. A thread that cannot be started is logged and the mesh keeps
    // full detail.
    void start(const core_geometry::mesh::SharedMesh& mesh, std::uint64_t identity,
               const SharedBvh& hierarchy = nullptr);
    // Whether a build started here has not yet ended.
    [[nodiscard]] bool building() const;

    std::unordered_map<std::uint64_t, Built> chains;
    job::Sender<Made> sender;
    job::Receiver<Made> receiver;

private:
    struct Threads;
    Lods(Spawner spawner, Builder builder, std::pair<job::Sender<Made>, job::Receiver<Made>> ends);

    Spawner spawner_;
    Builder builder_;
    std::shared_ptr<Threads> threads_;
};

}  // namespace quorvel_app::render::lod::chain
