// The level chains: meshoptimizer behind the simplifier interface, the build loop
// that halves a mesh level after level, and the build threads `Lods` owns.

#include "quorvel_app/render/lod/chain.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>

#include "core_base/log.hpp"
#include "core_geometry/bvh.hpp"

namespace quorvel_app::render::lod::chain {

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;

static_assert(sizeof(Vec3) == 3 * sizeof(float) && std::is_standard_layout_v<Vec3>,
              "positions are handed to meshoptimizer as packed float triples");

constexpr std::uint32_t UNSET = std::numeric_limits<std::uint32_t>::max();

auto logger() { return core_base::log::logger("quorvel_app::render::lod"); }

const float* floats(std::span<const Vec3> positions) { return &positions.data()->x; }

class Meshopt final : public Simplifier {
public:
    std::expected<float, std::string> scale(std::span<const Vec3> positions) override {
        for (const Vec3& p : positions) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
                return std::unexpected(std::string("a position is not a finite number"));
            }
        }
        if (positions.empty()) return 0.0F;
        return meshopt_simplifyScale(floats(positions), positions.size(), sizeof(Vec3));
    }

    std::expected<float, std::string> simplify(std::span<const std::uint32_t> indices, std::span<const Vec3> positions,
                                               std::size_t target, float limit_mm,
                                               std::vector<std::uint32_t>& out) override {
        compact(indices, positions);
        const std::size_t vertices = used_.size();
        const float own_scale = vertices == 0 ? 0.0F : meshopt_simplifyScale(packed_.data(), vertices, 3 * sizeof(float));
        // The limit relative to the compacted vertices' own extent, which is what
        // meshoptimizer measures its error against.
        float relative = own_scale > 0.0F ? limit_mm / own_scale : std::numeric_limits<float>::max();
        if (!std::isfinite(relative)) relative = std::numeric_limits<float>::max();
        float reached = 0.0F;
        result_.resize(local_.size());
        const std::size_t kept = local_.empty() ? 0
                                                : meshopt_simplify(result_.data(), local_.data(), local_.size(),
                                                                   packed_.data(), vertices, 3 * sizeof(float), target,
                                                                   relative, 0, &reached);
        out.resize(kept);
        for (std::size_t i = 0; i < kept; ++i) out[i] = used_[result_[i]];
        return reached * own_scale;
    }

    std::expected<float, std::string> sloppy(std::span<const std::uint32_t> indices, std::span<const Vec3> positions,
                                             std::size_t target, float relative,
                                             std::vector<std::uint32_t>& out) override {
        out.resize(indices.size());
        float reached = 0.0F;
        const std::size_t kept =
            indices.empty() ? 0
                            : meshopt_simplifySloppy(out.data(), indices.data(), indices.size(), floats(positions),
                                                     positions.size(), sizeof(Vec3), target, relative, &reached);
        out.resize(kept);
        return reached;
    }

private:
    // Gathers the vertices `indices` use into `packed_` (in order of first use, their
    // source numbers in `used_`) and renumbers the indices to them in `local_`.
    void compact(std::span<const std::uint32_t> indices, std::span<const Vec3> positions) {
        if (remap_.size() != positions.size()) remap_.assign(positions.size(), UNSET);
        used_.clear();
        local_.resize(indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i) {
            std::uint32_t& slot = remap_[indices[i]];
            if (slot == UNSET) {
                slot = static_cast<std::uint32_t>(used_.size());
                used_.push_back(indices[i]);
            }
            local_[i] = slot;
        }
        packed_.resize(3 * used_.size());
        for (std::size_t v = 0; v < used_.size(); ++v) {
            const Vec3 p = positions[used_[v]];
            packed_[3 * v] = p.x;
            packed_[3 * v + 1] = p.y;
            packed_[3 * v + 2] = p.z;
            remap_[used_[v]] = UNSET;
        }
    }

    std::vector<std::uint32_t> remap_;   // source vertex -> compacted vertex, UNSET between calls
    std::vector<std::uint32_t> used_;    // compacted vertex -> source vertex
    std::vector<std::uint32_t> local_;   // the index list over the compacted vertices
    std::vector<float> packed_;          // the compacted positions
    std::vector<std::uint32_t> result_;  // the simplified list over the compacted vertices
};

// The level mesh of `indices`: the vertices they use in order of first use, the
// triangles renumbered to them. `remap` is sized to the source positions and holds
// UNSET everywhere; it is left so.
Mesh level_mesh(std::span<const std::uint32_t> indices, std::span<const Vec3> positions,
                std::vector<std::uint32_t>& remap, std::vector<std::uint32_t>& used) {
    Mesh level;
    used.clear();
    level.triangles.resize(indices.size() / 3);
    for (std::size_t i = 0; i < level.triangles.size() * 3; ++i) {
        std::uint32_t& slot = remap[indices[i]];
        if (slot == UNSET) {
            slot = static_cast<std::uint32_t>(used.size());
            used.push_back(indices[i]);
        }
        level.triangles[i / 3][i % 3] = slot;
    }
    level.positions.resize(used.size());
    for (std::size_t v = 0; v < used.size(); ++v) {
        level.positions[v] = positions[used[v]];
        remap[used[v]] = UNSET;
    }
    return level;
}

// The largest distance from the centroid of every k-th triangle of `level` (k keeping
// about `MEASURED_TRIANGLES` of them) to the source surface; 0 when none is measured.
float farthest(const Mesh& level, const Mesh& source, const core_geometry::bvh::Bvh& bvh) {
    const std::size_t count = level.triangles.size();
    const std::size_t step = std::max<std::size_t>(count / MEASURED_TRIANGLES, 1);
    float d = 0.0F;
    for (std::size_t t = 0; t < count; t += step) {
        const auto& tri = level.triangles[t];
        const Vec3 centroid =
            (level.positions[tri[0]] + level.positions[tri[1]] + level.positions[tri[2]]) / 3.0F;
        if (const auto hit = bvh.closest(source, centroid); hit && hit->distance > d) d = hit->distance;
    }
    return d;
}

void failed(const std::string& why) {
    logger()->warn("a model's lighter copies could not be built: {}", why);
}

}  // namespace

std::unique_ptr<Simplifier> meshoptimizer() { return std::make_unique<Meshopt>(); }

void build(const SharedMesh& mesh, std::uint64_t identity, const job::Sender<Made>& sender, std::stop_token stop,
           Simplifier& simplifier, const SharedBvh& hierarchy) {
    if (!mesh || mesh->triangles.size() < MIN_TRIANGLES) return;
    // The source mesh is immutable and shared: its positions are read in place.
    const std::span<const Vec3> positions(mesh->positions);
    std::vector<std::uint32_t> current;
    current.reserve(3 * mesh->triangles.size());
    for (const auto& tri : mesh->triangles) {
        if (tri[0] < positions.size() && tri[1] < positions.size() && tri[2] < positions.size()) {
            current.insert(current.end(), tri.begin(), tri.end());
        }
    }
    const auto scale = simplifier.scale(positions);
    if (!scale) return failed(scale.error());
    if (current.size() < MIN_INDICES || stop.stop_requested()) return;

    // Measures the levels only; never sent.
    std::optional<core_geometry::bvh::Bvh> own;
    if (!hierarchy) own = core_geometry::bvh::Bvh::build(*mesh);
    const core_geometry::bvh::Bvh& bvh = hierarchy ? *hierarchy : *own;

    std::vector<std::uint32_t> next;
    next.reserve(current.size());
    std::vector<std::uint32_t> remap(positions.size(), UNSET);
    std::vector<std::uint32_t> used;
    float previous = 0.0F;
    while (current.size() >= MIN_INDICES) {
        if (stop.stop_requested()) return;
        const std::size_t n = current.size();
        const std::size_t target = n / 2;
        const auto simplified = simplifier.simplify(current, positions, target, *scale, next);
        if (!simplified) return failed(simplified.error());
        float step = *simplified;
        // More than 0.8 n kept: 5 kept > 4 n, exactly.
        if (5 * next.size() > 4 * n) {
            const auto clustered = simplifier.sloppy(current, positions, target, 1.0F, next);
            if (!clustered) return failed(clustered.error());
            step = *clustered * *scale;
            if (5 * next.size() > 4 * n) return;
        }
        // A level without triangles would draw the model as nothing.
        if (next.size() < 3) return;

        auto level = std::make_shared<Mesh>(level_mesh(next, positions, remap, used));
        const float d = farthest(*level, *mesh, bvh);
        float grown = previous + step;
        if (!(grown >= previous)) grown = previous;  // a negative or NaN step error adds nothing
        const float error = std::max(grown, d);
        previous = error;
        // A receiver that is gone drops the level; the build goes on.
        (void)sender.send(Made{identity, Level{std::move(level), error}});
        current.swap(next);
    }
}

void build(const SharedMesh& mesh, std::uint64_t identity, const job::Sender<Made>& sender, std::stop_token stop,
           const SharedBvh& hierarchy) {
    const auto simplifier = meshoptimizer();
    build(mesh, identity, sender, std::move(stop), *simplifier, hierarchy);
}

// ---- Lods

struct Lods::Threads {
    struct Running {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Starts `job` on a thread of its own, first joining the threads that have ended.
    void spawn(std::function<void(std::stop_token)> job) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex);
        std::erase_if(running, [](const Running& r) { return r.done->load(); });  // joins them
        running.push_back(Running{std::jthread([job = std::move(job), done](std::stop_token stop) {
                                      job(std::move(stop));
                                      done->store(true);
                                  }),
                                  done});
    }

    void stop_and_join() {
        std::vector<Running> all;
        {
            std::lock_guard lock(mutex);
            all.swap(running);
        }
        for (auto& r : all) r.thread.request_stop();
        for (auto& r : all) r.thread.join();
    }

    std::mutex mutex;
    std::vector<Running> running;
    // Builds started and not yet ended, whichever spawner runs them.
    std::shared_ptr<std::atomic<std::size_t>> active = std::make_shared<std::atomic<std::size_t>>(0);
};

Lods::Lods() : Lods(Spawner{}, Builder{}) {}

Lods::Lods(Spawner spawner) : Lods(std::move(spawner), Builder{}) {}

Lods::Lods(Spawner spawner, Builder builder) : Lods(std::move(spawner), std::move(builder), job::channel<Made>()) {}

Lods::Lods(Spawner spawner, Builder builder, std::pair<job::Sender<Made>, job::Receiver<Made>> ends)
    : sender(std::move(ends.first)),
      receiver(std::move(ends.second)),
      spawner_(std::move(spawner)),
      builder_(std::move(builder)),
      threads_(std::make_shared<Threads>()) {
    if (!spawner_) {
        spawner_ = [threads = threads_](std::function<void(std::stop_token)> job) { threads->spawn(std::move(job)); };
    }
    if (!builder_) {
        builder_ = [](const SharedMesh& mesh, const SharedBvh& hierarchy, std::uint64_t identity,
                      const job::Sender<Made>& to,
                      std::stop_token stop) { build(mesh, identity, to, std::move(stop), hierarchy); };
    }
}

Lods::~Lods() { threads_->stop_and_join(); }

void Lods::start(const SharedMesh& mesh, std::uint64_t identity, const SharedBvh& hierarchy) {
    auto active = threads_->active;
    active->fetch_add(1);
    // Init-captures: a plain capture of the const references would make const members,
    // which the moves below would only copy.
    auto job = [builder = builder_, mesh = SharedMesh(mesh), hierarchy = SharedBvh(hierarchy), identity, to = sender,
                active](std::stop_token stop) mutable {
        {
            // Released before the build counts as ended.
            const SharedMesh own = std::move(mesh);
            const SharedBvh tree = std::move(hierarchy);
            builder(own, tree, identity, to, std::move(stop));
        }
        active->fetch_sub(1);
    };
    try {
        spawner_(std::move(job));
    } catch (const std::exception& e) {
        active->fetch_sub(1);
        logger()->warn("a model's lighter copies could not be built: {}", e.what());
    }
}

bool Lods::building() const { return threads_->active->load() > 0; }

}  // namespace quorvel_app::render::lod::chain
