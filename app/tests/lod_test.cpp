// Levels of detail: the chain build (real meshoptimizer on a flat grid and a sphere,
// and a scripted simplifier for the loop's exact rules), the build threads, the level
// step, the allotment, and the frame budget with its cost model, slow-frame cap and
// one-level-a-frame refinement, ending with a moving-then-still run against a fake
// GPU timer that charges 10 ns a triangle.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/panels/viewport_panel/levels.hpp"
#include "quorvel_app/render/lod/allot.hpp"
#include "quorvel_app/render/lod/budget.hpp"
#include "quorvel_app/render/lod/chain.hpp"
#include "quorvel_app/scene.hpp"

namespace {

using namespace std::chrono_literals;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using quorvel_app::camera::OrbitCamera;
using quorvel_app::job::Sender;
using quorvel_app::render::lod::allot::allot;
using quorvel_app::render::lod::allot::Entry;
using quorvel_app::render::lod::budget::Budget;
using quorvel_app::render::lod::budget::Frame;
using quorvel_app::render::lod::budget::Shown;
using quorvel_app::render::lod::chain::Builder;
using quorvel_app::render::lod::chain::Level;
using quorvel_app::render::lod::chain::Lods;
using quorvel_app::render::lod::chain::Made;
using quorvel_app::render::lod::chain::Simplifier;
using quorvel_app::render::lod::chain::Spawner;
using quorvel_app::scene::ObjectId;
using quorvel_app::scene::Scene;
using quorvel_app::scene::SceneObject;
namespace chain = quorvel_app::render::lod::chain;
namespace levels = quorvel_app::panels::viewport_panel::levels;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// ---- Meshes

// A flat grid of cols x rows unit quads in z = 0, two triangles a quad.
Mesh grid(int cols, int rows) {
    Mesh mesh;
    for (int j = 0; j <= rows; ++j) {
        for (int i = 0; i <= cols; ++i) mesh.positions.push_back({float(i), float(j), 0.0F});
    }
    const auto at = [cols](int i, int j) { return std::uint32_t(j * (cols + 1) + i); };
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < cols; ++i) {
            mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return mesh;
}

// A unit icosahedron subdivided `depth` times and pushed onto the sphere of `radius`:
// 20 * 4^depth triangles on shared vertices.
Mesh icosphere(int depth, float radius) {
    const float t = (1.0F + std::sqrt(5.0F)) / 2.0F;
    Mesh mesh;
    mesh.positions = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                      {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    mesh.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                      {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int d = 0; d < depth; ++d) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middle;
        const auto mid = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::minmax(a, b);
            if (auto found = middle.find(key); found != middle.end()) return found->second;
            mesh.positions.push_back((mesh.positions[a] + mesh.positions[b]) * 0.5F);
            return middle[key] = std::uint32_t(mesh.positions.size() - 1);
        };
        std::vector<core_geometry::mesh::Triangle> finer;
        for (const auto& [a, b, c] : mesh.triangles) {
            const auto ab = mid(a, b);
            const auto bc = mid(b, c);
            const auto ca = mid(c, a);
            finer.insert(finer.end(), {{a, ab, ca}, {b, bc, ab}, {c, ca, bc}, {ab, bc, ca}});
        }
        mesh.triangles = std::move(finer);
    }
    for (auto& p : mesh.positions) p = p * (radius / core_geometry::math::length(p));
    return mesh;
}

// `triangles` copies of one triangle inside a 10 mm box: big triangle counts at
// little cost, for the tests that only count triangles.
Mesh heavy(std::size_t triangles) {
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}, {10, 10, 10}};
    mesh.triangles.assign(triangles, {0, 1, 2});
    return mesh;
}

SharedMesh shared(Mesh mesh) { return std::make_shared<const Mesh>(std::move(mesh)); }

// Every vertex is used and vertices appear in order of first use.
bool compact_in_first_use_order(const Mesh& mesh) {
    std::uint32_t next = 0;
    for (const auto& tri : mesh.triangles) {
        for (const auto v : tri) {
            if (v > next) return false;
            if (v == next) ++next;
        }
    }
    return next == mesh.positions.size();
}

// The farthest distance (r_in - |p|, a lower bound, see below) of the centroids of
// every k-th triangle of `level` from the sphere's inner faces.
float sag_of(const Mesh& level, float r_in) {
    const std::size_t count = level.triangles.size();
    const std::size_t k = std::max<std::size_t>(count / 4096, 1);
    float sag = 0.0F;
    for (std::size_t t = 0; t < count; t += k) {
        const auto& tri = level.triangles[t];
        const Vec3 centroid =
            (level.positions[tri[0]] + level.positions[tri[1]] + level.positions[tri[2]]) / 3.0F;
        sag = std::max(sag, r_in - core_geometry::math::length(centroid));
    }
    return sag;
}

// The smallest distance from the centre to a face plane of a sphere mesh about the
// origin: a point nearer the centre than that lies at least (r_in - |p|) from the
// (convex) surface.
float inner_radius(const Mesh& sphere) {
    float r_in = std::numeric_limits<float>::max();
    for (const auto& [a, b, c] : sphere.triangles) {
        const Vec3 pa = sphere.positions[a];
        const Vec3 n = core_geometry::math::cross(sphere.positions[b] - pa, sphere.positions[c] - pa);
        r_in = std::min(r_in, std::abs(core_geometry::math::dot(n, pa)) / core_geometry::math::length(n));
    }
    return r_in;
}

// Every message waiting on `lods`' channel.
std::vector<Made> drain(Lods& lods) {
    std::vector<Made> all;
    while (auto made = lods.receiver.try_receive()) all.push_back(std::move(*made));
    return all;
}

std::vector<Made> build_all(const SharedMesh& mesh, Simplifier* simplifier = nullptr, std::stop_token stop = {}) {
    auto [to, from] = quorvel_app::job::channel<Made>();
    if (simplifier) {
        chain::build(mesh, 7, to, stop, *simplifier);
    } else {
        chain::build(mesh, 7, to, stop);
    }
    std::vector<Made> all;
    while (auto made = from.try_receive()) all.push_back(std::move(*made));
    return all;
}

// ---- The chain build with meshoptimizer

TEST(LodBuild, FlatGridHalvesToItsTargetsThenStops) {
    // meshoptimizer collapses edges in passes, so a step may end a triangle or so off
    // its target: each level holds half the indices before it, within 1 %.
    const auto source = shared(grid(100, 100));  // 20,000 triangles
    const auto made = build_all(source);
    std::vector<std::size_t> indices;
    std::size_t before = 3 * source->triangles.size();
    for (const auto& [identity, level] : made) {
        EXPECT_EQ(identity, 7U);
        indices.push_back(3 * level.mesh->triangles.size());
        EXPECT_NEAR(double(indices.back()), double(before) / 2.0, double(before) * 0.005);
        before = indices.back();
        EXPECT_TRUE(compact_in_first_use_order(*level.mesh));
        for (const Vec3& p : level.mesh->positions) {
            EXPECT_EQ(p.z, 0.0F);
            EXPECT_EQ(p.x, std::floor(p.x));  // a grid point of the source
        }
        // Flat in, flat out: nothing is displaced.
        EXPECT_LE(level.error, 1e-4F);
    }
    // 60,000 indices: about 30,000, 15,000, 7,500 and 3,750, where the loop stops.
    ASSERT_EQ(indices.size(), 4U);
    EXPECT_EQ(indices[0], 30000U);
    EXPECT_LT(indices[3], chain::MIN_INDICES);
    EXPECT_GE(indices[2], chain::MIN_INDICES);
}

TEST(LodBuild, SphereLevelsCarryTheirDistanceFromTheSource) {
    constexpr float R = 20.0F;
    const auto source = shared(icosphere(5, R));  // 20,480 triangles
    const float r_in = inner_radius(*source);
    const auto made = build_all(source);
    ASSERT_GE(made.size(), 3U);
    float previous = 0.0F;
    std::size_t indices = 3 * source->triangles.size();
    for (const auto& [identity, level] : made) {
        const std::size_t count = level.mesh->triangles.size();
        EXPECT_LE(3 * count, indices / 2);
        indices = 3 * count;
        EXPECT_GE(level.error, previous);
        EXPECT_LT(level.error, R);
        previous = level.error;
        EXPECT_GE(level.error, sag_of(*level.mesh, r_in) * 0.999F) << count << " triangles";
    }
    EXPECT_LT(indices, chain::MIN_INDICES);
    EXPECT_GT(previous, 0.1F);  // the coarsest copy of a sphere is visibly off it
}

TEST(LodBuild, FewerThanTwentyThousandTrianglesBuildNothing) {
    Mesh mesh = grid(100, 100);
    mesh.triangles.pop_back();
    EXPECT_TRUE(build_all(shared(std::move(mesh))).empty());
}

// ---- The build loop's rules, through a scripted simplifier

// Keeps a prefix of the index list whose length a rule gives (rounded down to whole
// triangles) and reports fixed errors; records each call.
struct Scripted final : Simplifier {
    struct Call {
        bool sloppy = false;
        std::size_t n = 0;
        std::size_t target = 0;
        float limit = 0.0F;
    };
    std::function<std::size_t(std::size_t n, std::size_t target)> keep;
    std::function<std::size_t(std::size_t n, std::size_t target)> keep_sloppy;
    float error = 0.5F;         // model units
    float sloppy_error = 0.25F;  // relative
    std::optional<std::size_t> fail_at;  // the call that fails
    std::function<void()> on_call;
    // Instead of a prefix, triangles of vertices picked all over the mesh.
    bool spread = false;
    std::vector<Call> calls;

    std::expected<float, std::string> scale(std::span<const Vec3> positions) override {
        float lo[3] = {INF, INF, INF};
        float hi[3] = {-INF, -INF, -INF};
        for (const Vec3& p : positions) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    }
    std::expected<float, std::string> simplify(std::span<const std::uint32_t> indices,
                                               std::span<const Vec3> positions, std::size_t target, float limit,
                                               std::vector<std::uint32_t>& out) override {
        return step(false, indices, positions.size(), target, limit, out, keep, error);
    }
    std::expected<float, std::string> sloppy(std::span<const std::uint32_t> indices, std::span<const Vec3> positions,
                                             std::size_t target, float relative,
                                             std::vector<std::uint32_t>& out) override {
        return step(true, indices, positions.size(), target, relative, out, keep_sloppy, sloppy_error);
    }
    std::expected<float, std::string> step(bool is_sloppy, std::span<const std::uint32_t> indices,
                                           std::size_t vertices, std::size_t target, float limit,
                                           std::vector<std::uint32_t>& out,
                                           const std::function<std::size_t(std::size_t, std::size_t)>& rule,
                                           float reported) {
        calls.push_back({is_sloppy, indices.size(), target, limit});
        if (on_call) on_call();
        if (fail_at && calls.size() - 1 == *fail_at) return std::unexpected(std::string("scripted failure"));
        const std::size_t kept = std::min(rule(indices.size(), target), indices.size()) / 3 * 3;
        out.assign(indices.begin(), indices.begin() + std::ptrdiff_t(kept));
        if (spread) {
            for (std::size_t i = 0; i < kept; ++i) out[i] = std::uint32_t((i * 7919 + calls.size()) % vertices);
        }
        return reported;
    }
};

const auto to_target = [](std::size_t, std::size_t target) { return target; };
const auto nine_tenths = [](std::size_t n, std::size_t) { return n * 9 / 10; };

TEST(LodBuildLoop, StepsFollowTheHalvingAndSloppyRules) {
    struct Case {
        std::string name;
        std::function<std::size_t(std::size_t, std::size_t)> keep;
        std::function<std::size_t(std::size_t, std::size_t)> keep_sloppy;
        std::optional<std::size_t> fail_at;
        std::vector<std::size_t> indices;  // of the levels sent
        std::vector<float> errors;
        std::size_t sloppy_calls;
    };
    const std::vector<Case> cases{
        {"targets reached", to_target, to_target, {}, {30000, 15000, 7500, 3750}, {0.5F, 1.0F, 1.5F, 2.0F}, 0},
        // Too little removed: the sloppy step's relative error is scaled by the 100 mm side.
        {"sloppy fallback", nine_tenths, to_target, {}, {30000, 15000, 7500, 3750}, {25, 50, 75, 100}, 4},
        {"sloppy fails to reduce too", nine_tenths, nine_tenths, {}, {}, {}, 1},
        {"exactly four fifths kept is enough", [](std::size_t n, std::size_t) { return n * 4 / 5; },
         nine_tenths, {}, {48000, 38400, 30720, 24576, 19659, 15726, 12579, 10062, 8049, 6438, 5148},
         {0.5F, 1.0F, 1.5F, 2.0F, 2.5F, 3.0F, 3.5F, 4.0F, 4.5F, 5.0F, 5.5F}, 0},
        {"one triangle more goes sloppy", [](std::size_t n, std::size_t) { return n * 4 / 5 + 3; }, to_target, {},
         {30000, 15000, 7500, 3750}, {25, 50, 75, 100}, 4},
        {"a failure ends the chain", to_target, to_target, 2, {30000, 15000}, {0.5F, 1.0F}, 0},
        {"a failed sloppy step ends it", nine_tenths, to_target, 3, {30000}, {25}, 2},
        {"a step leaving nothing ends it", [](std::size_t, std::size_t) { return 0; }, to_target, {}, {}, {}, 0},
        {"a sloppy step leaving nothing ends it", nine_tenths, [](std::size_t, std::size_t) { return 0; }, {}, {}, {},
         1},
    };
    const auto source = shared(grid(100, 100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted simplifier;
        simplifier.keep = c.keep;
        simplifier.keep_sloppy = c.keep_sloppy;
        simplifier.fail_at = c.fail_at;
        const auto made = build_all(source, &simplifier);
        std::vector<std::size_t> indices;
        std::vector<float> errors;
        for (const auto& [identity, level] : made) {
            indices.push_back(3 * level.mesh->triangles.size());
            errors.push_back(level.error);
            EXPECT_TRUE(compact_in_first_use_order(*level.mesh));
        }
        EXPECT_EQ(indices, c.indices);
        EXPECT_EQ(errors, c.errors);
        std::size_t sloppy = 0;
        for (const auto& call : simplifier.calls) {
            EXPECT_EQ(call.target, call.n / 2);
            // The simplifier gets the scale as an absolute limit; the sloppy mode 1.0.
            EXPECT_EQ(call.limit, call.sloppy ? 1.0F : 100.0F);
            sloppy += call.sloppy ? 1 : 0;
        }
        EXPECT_EQ(sloppy, c.sloppy_calls);
    }
}

TEST(LodBuildLoop, StopsBetweenLevelsWhenAsked) {
    std::stop_source stop;
    Scripted simplifier;
    simplifier.keep = to_target;
    simplifier.keep_sloppy = to_target;
    simplifier.on_call = [&] { stop.request_stop(); };
    const auto made = build_all(shared(grid(100, 100)), &simplifier, stop.get_token());
    EXPECT_EQ(made.size(), 1U);  // the level under way is finished and sent
    EXPECT_EQ(simplifier.calls.size(), 1U);
}

TEST(LodBuildLoop, MeasuredDistanceOutweighsAReportedError) {
    // Levels whose triangles cut through a sphere while the simplifier reports no
    // error: each level's error is what was measured, and never drops.
    const auto source = shared(icosphere(5, 20.0F));
    const float r_in = inner_radius(*source);
    Scripted simplifier;
    simplifier.keep = to_target;
    simplifier.keep_sloppy = to_target;
    simplifier.error = 0.0F;
    simplifier.spread = true;
    const auto made = build_all(source, &simplifier);
    ASSERT_EQ(made.size(), 4U);
    float previous = 0.0F;
    for (const auto& [identity, level] : made) {
        EXPECT_GE(level.error, previous);
        EXPECT_GE(level.error, sag_of(*level.mesh, r_in) * 0.999F);
        EXPECT_LE(level.error, 40.0F);  // no farther than the sphere's diameter
        previous = level.error;
    }
    EXPECT_GT(previous, 5.0F);
}

// ---- Threads

template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(LodThreads, OwnThreadBuildsTheChainAndLetsGoOfTheMesh) {
    auto source = shared(grid(100, 100));
    Lods lods;
    lods.start(source, 42);
    std::vector<Made> made;
    while (made.size() < 4) {
        auto next = lods.receiver.receive_until(std::chrono::steady_clock::now() + 60s);
        ASSERT_TRUE(next.has_value());
        made.push_back(std::move(*next));
    }
    EXPECT_EQ(made[0].first, 42U);
    EXPECT_LT(3 * made[3].second.mesh->triangles.size(), chain::MIN_INDICES);
    ASSERT_TRUE(wait_for([&] { return !lods.building(); }));
    EXPECT_EQ(source.use_count(), 1);
    EXPECT_FALSE(lods.receiver.try_receive().has_value());
}

TEST(LodThreads, DroppingLodsStopsAndJoinsARunningBuild) {
    const auto source = shared(grid(100, 100));
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    {
        Lods lods({}, [&](const SharedMesh&, const chain::SharedBvh&, std::uint64_t, const Sender<Made>&,
                          std::stop_token stop) {
            started = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);  // a join that did not wait would miss this
            ended = true;
        });
        lods.start(source, quorvel_app::identity::of(source));
        ASSERT_TRUE(wait_for([&] { return started.load(); }));
        EXPECT_TRUE(lods.building());
        EXPECT_FALSE(ended.load());
    }
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(source.use_count(), 1);
}

// ---- The level step

// Runs builds inline, counting them; the builder sends `count` levels of halving
// triangle counts (copies of one triangle), level k with error `error(k)`.
struct Builds {
    int started = 0;
    std::vector<std::uint64_t> identities;
    std::vector<chain::SharedBvh> hierarchies;
    std::size_t count = 0;
    std::function<float(std::size_t)> error = [](std::size_t k) { return 0.001F * float(k); };

    Spawner spawner() {
        return [this](std::function<void(std::stop_token)> job) {
            ++started;
            job(std::stop_token{});
        };
    }
    Builder builder() {
        return [this](const SharedMesh& mesh, const chain::SharedBvh& hierarchy, std::uint64_t identity,
                      const Sender<Made>& to, std::stop_token) {
            identities.push_back(identity);
            hierarchies.push_back(hierarchy);
            std::size_t triangles = mesh->triangles.size();
            for (std::size_t k = 1; k <= count; ++k) {
                triangles /= 2;
                (void)to.send({identity, Level{shared(heavy(triangles)), error(k)}});
            }
        };
    }
};

SceneObject& add(Scene& scene, SharedMesh mesh, Vec3 at = {0, 0, 0}, float scale = 1.0F) {
    SceneObject object;
    object.id = scene.next_id++;
    object.plate = scene.current;
    object.mesh = std::move(mesh);
    object.transform.translation = at;
    object.transform.scale = {scale, scale, scale};
    scene.objects.push_back(std::move(object));
    return scene.objects.back();
}

// Appends every waiting level to its chain, as the frame budget does.
void take_levels(Lods& lods) {
    for (auto& [identity, level] : drain(lods)) lods.chains.at(identity).levels.push_back(std::move(level));
}

TEST(LodLevelStep, ChainsStartForBigMeshesOnlyAndOncePerMesh) {
    Builds builds;
    builds.count = 2;
    Lods lods(builds.spawner(), builds.builder());
    Scene scene;
    const auto below = shared(heavy(chain::MIN_TRIANGLES - 1));
    const auto big = shared(heavy(chain::MIN_TRIANGLES));
    const ObjectId a = add(scene, below).id;
    const ObjectId b = add(scene, big).id;
    const ObjectId c = add(scene, big, {30, 0, 0}).id;  // shares b's mesh
    add(scene, shared(heavy(50000))).visible = false;
    add(scene, shared(heavy(50000))).plate = 1;
    const OrbitCamera camera;

    auto models = levels::levels(scene, camera, 800, lods, false);
    ASSERT_EQ(models.size(), 3U);
    EXPECT_EQ(models[0].id, a);
    EXPECT_EQ(models[1].id, b);
    EXPECT_EQ(models[2].id, c);
    for (const auto& m : models) {
        EXPECT_EQ(m.levels.size(), 1U);
        EXPECT_TRUE(m.meshes.empty());
    }
    EXPECT_EQ(models[0].levels[0], (Entry{19999, 0.0F}));
    EXPECT_EQ(models[1].levels[0], (Entry{20000, 0.0F}));
    EXPECT_EQ(builds.started, 1);
    EXPECT_EQ(builds.identities, std::vector<std::uint64_t>{quorvel_app::identity::of(big)});
    EXPECT_EQ(lods.chains.size(), 1U);

    take_levels(lods);
    models = levels::levels(scene, camera, 800, lods, false);
    EXPECT_EQ(builds.started, 1);  // kept chains start nothing
    for (const std::size_t i : {1, 2}) {
        ASSERT_EQ(models[i].levels.size(), 3U);
        EXPECT_EQ(models[i].levels[1].triangles, 10000U);
        EXPECT_EQ(models[i].levels[2].triangles, 5000U);
        EXPECT_EQ(models[i].meshes[1], lods.chains.begin()->second.levels[1].mesh);
    }
    EXPECT_EQ(models[1].meshes, models[2].meshes);

    // An entry that was not built from this very mesh is replaced and rebuilt.
    lods.chains.begin()->second.source = below;
    models = levels::levels(scene, camera, 800, lods, false);
    EXPECT_EQ(builds.started, 2);
    EXPECT_EQ(models[1].levels.size(), 1U);
}

TEST(LodLevelStep, HollowedModelsShowTheirHollowsLevelsOnlyWhileMoving) {
    Builds builds;
    builds.count = 1;
    Lods lods(builds.spawner(), builds.builder());
    Scene scene;
    const auto hollow = shared(heavy(30000));
    auto& object = add(scene, shared(heavy(60000)));
    object.hollow.built = core_volume::model::Shell{};
    object.hollow.built->mesh = hollow;
    (void)levels::levels(scene, OrbitCamera{}, 800, lods, false);
    EXPECT_EQ(builds.identities, std::vector<std::uint64_t>{quorvel_app::identity::of(hollow)});
    take_levels(lods);
    const auto still = levels::levels(scene, OrbitCamera{}, 800, lods, false);
    const auto moving = levels::levels(scene, OrbitCamera{}, 800, lods, true);
    ASSERT_EQ(still[0].levels.size(), 1U);
    EXPECT_EQ(still[0].levels[0].triangles, 30000U);
    ASSERT_EQ(moving[0].levels.size(), 2U);
    EXPECT_EQ(moving[0].levels[1].triangles, 15000U);
}

TEST(LodLevelStep, ValuesAreErrorsInScreenPixelsAtTheNearestPoint) {
    // A 100 x 100 grid placed at scale 2 spans 0..200 in X and Y: centre (100, 100, 0),
    // radius 100 * sqrt 2. The eye looks along -X from 100 mm beyond the sphere; the
    // half field of view has tangent 0.5, the viewport is 800 px high. Pixels per mm:
    // 2 * 800 / (2 * 100 * 0.5) = 16.
    Builds builds;
    builds.count = 2;
    builds.error = [](std::size_t k) { return 0.25F * float(k); };  // 0.25 mm, 0.5 mm
    Lods lods(builds.spawner(), builds.builder());
    Scene scene;
    add(scene, shared(grid(100, 100)), {0, 0, 0}, 2.0F);
    OrbitCamera camera;
    camera.target = {100, 100, 0};
    camera.yaw = 0.0F;
    camera.pitch = 0.0F;
    camera.fov = 2.0F * std::atan(0.5F);
    const float radius = 100.0F * std::sqrt(2.0F);
    (void)levels::levels(scene, camera, 800, lods, false);
    take_levels(lods);

    struct Case {
        std::string name;
        float distance;
        bool orthographic;
        float first, second;  // the two levels' values
    };
    const float big = std::numeric_limits<float>::max();
    const std::vector<Case> cases{
        {"perspective", radius + 100.0F, false, 4.0F, 8.0F},
        {"orthographic uses the orbit distance", 400.0F, true, 1.0F, 2.0F},
        {"eye inside the sphere", radius - 1.0F, false, 0.25F * big, 0.5F * big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera.distance = c.distance;
        camera.orthographic = c.orthographic;
        const auto models = levels::levels(scene, camera, 800, lods, false);
        ASSERT_EQ(models[0].levels.size(), 3U);
        EXPECT_NEAR(models[0].levels[1].value, c.first, std::abs(c.first) * 2e-3F);
        EXPECT_NEAR(models[0].levels[2].value, c.second, std::abs(c.second) * 2e-3F);
    }
    // A mesh with no vertices has no bounds: every value is 0.
    Scene empty;
    Mesh none = heavy(30000);
    none.positions.clear();
    add(empty, shared(std::move(none)));
    (void)levels::levels(empty, camera, 800, lods, false);
    take_levels(lods);
    const auto models = levels::levels(empty, camera, 800, lods, false);
    ASSERT_EQ(models[0].levels.size(), 3U);
    EXPECT_EQ(models[0].levels[1].value, 0.0F);
    EXPECT_EQ(models[0].levels[2].value, 0.0F);
}

// ---- The allotment

std::vector<Entry> chain_of(std::initializer_list<std::pair<std::uint64_t, float>> entries) {
    std::vector<Entry> list;
    for (const auto& [t, v] : entries) list.push_back({t, v});
    return list;
}

TEST(LodAllot, CoarsensTheCheapestErrorFirstWithinBudgetAndLimit) {
    const auto a = chain_of({{1000, 0}, {500, 1.0F}, {250, 5.0F}});
    const auto b = chain_of({{1000, 0}, {500, 2.0F}, {250, 3.0F}});
    const auto tie = chain_of({{1000, 0}, {500, 2.0F}});
    const auto not_a_number = chain_of({{1000, 0}, {500, NaN}});
    const auto nan_later = chain_of({{1000, 0}, {500, 1.0F}, {250, NaN}});
    const auto lone = chain_of({{1000, 0}});
    struct Case {
        std::string name;
        std::vector<std::vector<Entry>> models;
        std::uint64_t budget;
        float largest;
        std::vector<std::size_t> chosen;
    };
    const std::vector<Case> cases{
        {"budget at the total", {a, b}, 2000, INF, {0, 0}},
        {"budget above the total", {a, b}, 1'000'000, INF, {0, 0}},
        {"no models", {}, 0, INF, {}},
        {"one step", {a, b}, 1999, INF, {1, 0}},
        {"in order of value", {a, b}, 1000, INF, {1, 1}},
        {"third is b's second level", {a, b}, 999, INF, {1, 2}},
        {"budget 0 coarsens fully", {a, b, lone}, 0, INF, {2, 2, 0}},
        {"largest value stops a model", {a, b}, 0, 4.0F, {1, 2}},
        {"a level above the largest stops it", {a, b}, 0, 1.5F, {1, 0}},
        {"ties go to the lower index", {b, tie}, 1500, INF, {1, 0}},
        {"ties go to the lower index either way", {tie, b}, 1500, INF, {1, 0}},
        {"NaN never qualifies", {not_a_number, a}, 0, INF, {0, 2}},
        {"NaN further on stops there", {nan_later}, 0, INF, {1}},
        {"an empty list counts as nothing", {{}, a}, 0, INF, {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allot(c.models, c.budget, c.largest), c.chosen);
    }
}

// ---- The frame budget

struct Plate {
    Builds builds;
    Lods lods{builds.spawner(), builds.builder()};
    Budget budget;
    Scene scene;
    OrbitCamera camera;
    float viewport_px = 800.0F;

    Shown frame(double t, double dt = 1.0 / 60.0, bool cut = false) {
        return budget.step(lods, Frame{.scene = scene, .camera = camera, .viewport_px = viewport_px, .t = t, .dt = dt,
                                       .section_cut = cut});
    }
    void card(std::uint64_t triangles, float seconds) { (void)budget.sender.send({triangles, seconds}); }
    void turn() { camera.yaw += 0.01F; }
};

TEST(LodBudget, StillFromTheStartWithoutGpuTimesIsFullDetail) {
    Plate plate;
    plate.builds.count = 3;
    const ObjectId a = add(plate.scene, shared(heavy(40000))).id;
    const ObjectId b = add(plate.scene, shared(heavy(1000)), {40, 0, 0}).id;
    for (int f = 0; f < 4; ++f) {
        const Shown shown = plate.frame(0.1 + f / 60.0);
        EXPECT_TRUE(shown.levels.empty());
        EXPECT_EQ(shown.lod_triangles, 41000U);
        EXPECT_FALSE(shown.hold_shadow);
        EXPECT_FALSE(shown.repaint_after.has_value());
        EXPECT_EQ(shown.repaint, f == 1);  // the levels arrive on the second frame
    }
    EXPECT_EQ(plate.budget.shown, (std::map<ObjectId, std::size_t>{{a, 0}, {b, 0}}));
    EXPECT_EQ(plate.lods.chains.begin()->second.levels.size(), 3U);
}

TEST(LodBudget, CostModelFitsTheLineOverItsSamples) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint64_t, float>> samples;
        double n;
        double a, b;
    };
    const double y1 = double(0.025F);
    const std::vector<Case> cases{
        {"one sample goes through the origin", {{2'000'000, 0.025F}}, 1.0, 0.0, y1 / 2.0},
        // Two points lie on y = 0.001 + 0.01 x whatever their weights.
        {"two points give their line", {{1'000'000, 0.011F}, {3'000'000, 0.031F}}, 1.97, 0.001, 0.01},
        // The second is far above the first's prediction (0.02 at x = 2): 2 % of the
        // past kept. The x left hardly vary, so the line through the origin and the
        // means stays: b = (0.02 * 0.01 + 0.03) / (0.02 * 1 + 2).
        {"a slow sample forgets", {{1'000'000, 0.01F}, {2'000'000, 0.03F}}, 1.02, 0.0,
         (0.02 * double(0.01F) + double(0.03F)) / 2.02},
        {"no triangles is no data", {{0, 0.01F}}, 1.0, NaN, NaN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plate plate;
        for (const auto& [t, s] : c.samples) plate.card(t, s);
        (void)plate.frame(1.0);
        EXPECT_NEAR(plate.budget.n, c.n, 1e-12);
        const auto line = plate.budget.fit();
        if (std::isnan(c.a)) {
            EXPECT_FALSE(line.has_value());
            continue;
        }
        ASSERT_TRUE(line.has_value());
        EXPECT_NEAR(line->first, c.a, 1e-6);
        EXPECT_NEAR(line->second, c.b, 1e-6);
        if (c.samples.size() == 1) {
            EXPECT_EQ(line->first, 0.0);
            EXPECT_EQ(line->second, y1 / 2.0);
        }
    }
}

TEST(LodBudget, SlowMovingFramesWithoutCostDataSetACap) {
    struct Case {
        std::string name;
        std::vector<double> dts;  // of the moving frames
        std::size_t capped_at;    // the moving frame that sets the cap; past the end: none
        bool cut = false;
    };
    const std::vector<Case> cases{
        {"three counted frames", {0.025, 0.025, 0.025, 0.025, 0.025}, 3},
        {"a quick frame starts the count again", {0.025, 0.025, 0.021, 0.025, 0.025, 0.025}, 5},
        {"a stall is not counted", {0.025, 0.025, 0.2, 0.025, 0.025}, 4},
        {"never under a section cut", {0.025, 0.025, 0.025, 0.025, 0.025}, 99, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plate plate;
        const auto mesh = shared(heavy(500'000));
        for (int i = 0; i < 4; ++i) add(plate.scene, mesh, {float(20 * i), 0, 0});
        (void)plate.frame(0.0);  // still: the camera's first copy
        double t = 1.0;
        for (std::size_t f = 0; f < c.dts.size(); ++f) {
            t += c.dts[f];
            plate.turn();
            const Shown shown = plate.frame(t, c.dts[f], c.cut);
            if (!c.cut) {
                EXPECT_EQ(shown.lod_triangles, 2'000'000U);
            }
            EXPECT_TRUE(shown.repaint_after.has_value());
            if (f < c.capped_at) {
                EXPECT_FALSE(plate.budget.cap.has_value()) << "frame " << f;
            } else {
                EXPECT_EQ(plate.budget.cap, 1'133'333U) << "frame " << f;
            }
        }
    }
}

// A plate whose one model has three levels that a still view never accepts (each more
// than half a pixel off) and a cost model so dear that moving allows almost nothing.
struct Stepped : Plate {
    ObjectId id = 0;
    Stepped() {
        builds.count = 3;
        builds.error = [](std::size_t k) { return float(k); };  // 1, 2, 3 mm: pixels apart
        id = add(scene, shared(heavy(40000))).id;
        EXPECT_EQ(frame(0.0).lod_triangles, 40000U);  // starts the build
        card(40000, 1.0F);                             // 25 s a million triangles
        turn();
        const Shown moving = frame(1.0);
        EXPECT_TRUE(moving.repaint);  // the levels arrived
        EXPECT_TRUE(moving.hold_shadow);
        EXPECT_EQ(moving.lod_triangles, 5000U);
        EXPECT_EQ(budget.shown.at(id), 3U);
        EXPECT_EQ(moving.levels.at(id), lods.chains.begin()->second.levels[2].mesh);
        EXPECT_NEAR(*moving.repaint_after, 0.3, 1e-12);
    }
};

TEST(LodBudget, StillViewRefinesOneLevelAFrame) {
    Stepped plate;
    const std::vector<std::size_t> expected{2, 1, 0, 0, 0};
    for (std::size_t f = 0; f < expected.size(); ++f) {
        SCOPED_TRACE(f);
        const Shown shown = plate.frame(1.3 + 0.01 * double(f));
        EXPECT_EQ(plate.budget.shown.at(plate.id), expected[f]);
        const bool stepping = f < 3;
        EXPECT_EQ(shown.repaint, stepping);
        EXPECT_EQ(shown.hold_shadow, stepping);
        EXPECT_FALSE(shown.repaint_after.has_value());
        EXPECT_EQ(shown.levels.size(), expected[f] > 0 ? 1U : 0U);
        EXPECT_EQ(shown.lod_triangles, 40000U >> expected[f]);
    }
}

TEST(LodBudget, SectionCutClearsTheShownLevels) {
    Stepped plate;
    const Shown cut = plate.frame(2.0, 1.0 / 60.0, true);
    EXPECT_TRUE(plate.budget.shown.empty());
    EXPECT_TRUE(cut.levels.empty());
    EXPECT_FALSE(cut.lod_triangles.has_value());
    EXPECT_FALSE(cut.hold_shadow);
    // Off again: straight from the allotment, which a still view gives as full detail.
    const Shown after = plate.frame(2.1);
    EXPECT_EQ(plate.budget.shown.at(plate.id), 0U);
    EXPECT_FALSE(after.hold_shadow);
    EXPECT_EQ(after.lod_triangles, 40000U);
}

TEST(LodBudget, LevelsOfGoneMeshesAndUnknownChainsAreDropped) {
    Plate plate;
    plate.builds.count = 2;
    add(plate.scene, shared(heavy(40000)));
    (void)plate.frame(0.0);
    (void)plate.lods.sender.send({999'999'999, Level{shared(heavy(10)), 1.0F}});  // no such chain
    (void)plate.frame(0.1);
    ASSERT_EQ(plate.lods.chains.size(), 1U);
    EXPECT_EQ(plate.lods.chains.begin()->second.levels.size(), 2U);
    plate.scene.objects.clear();
    const Shown empty = plate.frame(0.2);
    EXPECT_TRUE(plate.lods.chains.empty());
    EXPECT_EQ(empty.lod_triangles, 0U);
    EXPECT_TRUE(plate.budget.shown.empty());
}

// ---- Interactivity: a moving, then still camera over four heavy models, against a
// fake GPU timer that charges 10 ns a triangle and reports each frame on the next.

TEST(LodInteractivity, MovingFitsTwelveMillisecondsAndStillRefinesToThirty) {
    Plate plate;
    plate.builds.count = 8;
    plate.builds.error = [](std::size_t k) { return 1e-4F * float(1U << k); };
    // 4 x 900,000 triangles: 36 ms at full detail. Farther models look smaller.
    std::vector<ObjectId> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(add(plate.scene, shared(heavy(900'000)), {0, 60.0F * float(i), 0}).id);
    plate.camera.target = {0, 0, 0};
    plate.camera.yaw = -1.5707964F;  // the eye on the -Y side: model 0 nearest
    plate.camera.pitch = 0.0F;
    plate.camera.distance = 100.0F;

    double t = 0.0;
    std::optional<std::uint64_t> drawn;
    std::map<ObjectId, std::size_t> previous;
    const auto frame = [&](bool moving) {
        if (drawn) plate.card(*drawn, float(double(*drawn) * 10e-9));
        t += 1.0 / 60.0;
        if (moving) plate.turn();
        const Shown shown = plate.frame(t);
        drawn = shown.lod_triangles;
        return shown;
    };

    (void)frame(false);  // full detail; the builds start
    for (int f = 1; f <= 30; ++f) {
        const Shown shown = frame(true);
        ASSERT_TRUE(shown.lod_triangles.has_value());
        const double ms = double(*shown.lod_triangles) * 10e-6;
        if (f >= 3) {
            EXPECT_LE(ms, 12.0 * 1.001) << "moving frame " << f;
        }
        EXPECT_TRUE(shown.hold_shadow);
    }
    const auto moving_levels = plate.budget.shown;
    for (const ObjectId id : ids) EXPECT_GT(moving_levels.at(id), 0U);

    // Stopped: still moving for 0.3 s, then one level a frame towards the still budget.
    previous = moving_levels;
    bool settled = false;
    int refining = 0;
    for (int f = 0; f < 40 && !settled; ++f) {
        const Shown shown = frame(false);
        for (const ObjectId id : ids) {
            const std::size_t now = plate.budget.shown.at(id);
            EXPECT_LE(now, previous.at(id));
            EXPECT_LE(previous.at(id) - now, 1U);
        }
        if (plate.budget.shown != previous) ++refining;
        settled = !shown.hold_shadow && !shown.repaint && !shown.repaint_after;
        previous = plate.budget.shown;
        if (settled) {
            // 30 ms of 10 ns triangles: 3,000,000. The two farthest models (smallest on
            // screen) give up their first level: 2 x 450,000 + 2 x 900,000.
            EXPECT_EQ(shown.lod_triangles, 2'700'000U);
            EXPECT_EQ(plate.budget.shown,
                      (std::map<ObjectId, std::size_t>{{ids[0], 0}, {ids[1], 0}, {ids[2], 1}, {ids[3], 1}}));
        }
    }
    EXPECT_TRUE(settled);
    // As many refining frames as the deepest moving level had to come back.
    std::size_t deepest = 0;
    for (const ObjectId id : ids) deepest = std::max(deepest, moving_levels.at(id) - (id >= ids[2] ? 1 : 0));
    EXPECT_EQ(std::size_t(refining), deepest);
}

}  // namespace
