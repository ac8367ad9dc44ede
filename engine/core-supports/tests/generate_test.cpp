#include "core_supports/generate.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core_analysis/pull.hpp"
#include "core_analysis/stack.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/closest.hpp"
#include "core_slicer/engine.hpp"
#include "core_supports/low.hpp"
#include "fixtures.hpp"
#include "printer_profiles/support.hpp"

namespace {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_slicer::layer::Layer;
using core_supports::generate::generate_supports;
using printer_profiles::support::SupportProfile;
using supports_test::box;
using supports_test::frustum;
using supports_test::join;

constexpr float H = 0.05F;
constexpr float CELL = core_supports::generate::CELL_MM;

std::vector<Layer> slice(const Mesh& mesh) {
    auto sliced = core_slicer::engine::PlaneSliceEngine{}.slice(mesh, {.layer_height_mm = H, .sub_planes = 1});
    EXPECT_TRUE(sliced.has_value());
    return sliced ? sliced->layers : std::vector<Layer>{};
}

SupportProfile profile_with(float density = 1.0F, float angle = 45.0F, float spacing = 4.0F) {
    SupportProfile p = SupportProfile::medium();
    p.density = density;
    p.max_overhang_deg = angle;
    p.contact_spacing_mm = spacing;
    return p;
}

struct Run {
    std::vector<Vec3> placed = {};
    std::vector<Vec3> low = {};
    const core_supports::region::Blocked* blocked = nullptr;
};

std::vector<Vec3> search(const std::vector<Layer>& layers, const SupportProfile& profile, const Run& run = {}) {
    return generate_supports(layers, profile, run.placed, run.low, H, run.blocked, [](std::size_t) { return true; });
}

float horizontal(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.y - b.y); }
float distance(Vec3 a, Vec3 b) { return core_geometry::math::length(a - b); }

// The distance from p to the nearest point of the lists, horizontally or in 3D.
float nearest(Vec3 p, const std::vector<std::vector<Vec3>>& lists, bool flat) {
    float best = std::numeric_limits<float>::infinity();
    for (const auto& list : lists) {
        for (const Vec3& q : list) best = std::min(best, flat ? horizontal(p, q) : distance(p, q));
    }
    return best;
}

float closest_pair(const std::vector<Vec3>& points) {
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) best = std::min(best, distance(points[i], points[j]));
    }
    return best;
}

// Every point of a grid at `step` over the square [x0, x1] x [y0, y1] lies within
// `reach` (horizontally) of a point of the lists.
void expect_square_covered(float x0, float y0, float x1, float y1, float step, float reach,
                           const std::vector<std::vector<Vec3>>& lists) {
    int misses = 0;
    for (float x = x0; x <= x1 + 1e-4F; x += step) {
        for (float y = y0; y <= y1 + 1e-4F; y += step) {
            const float d = nearest({x, y, 0}, lists, true);
            if (d > reach && misses++ < 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") lies " << d << " from a contact";
        }
    }
    EXPECT_EQ(misses, 0);
}

// ---------------------------------------------------------------------------------
// A floating cube: its whole bottom face, nothing else.

TEST(GenerateCube, LiftedCubeIsHeldUnderItsWholeBottomOnly) {
    const auto layers = slice(box(0, 0, 5, 20, 20, 25));
    std::vector<std::size_t> counts;
    for (const float density : {1.0F, 4.0F}) {
        SCOPED_TRACE(density);
        const auto profile = profile_with(density);
        const float s = core_supports::generate::spacing_of(profile);
        const auto points = search(layers, profile);
        ASSERT_FALSE(points.empty());
        for (const Vec3& p : points) {
            EXPECT_GE(p.z, 5.0F - H - 1e-4F);
            EXPECT_LE(p.z, 5.0F);
            // Under the bottom face: not under the sides' outside, not anywhere above.
            EXPECT_TRUE(p.x > 0 && p.x < 20 && p.y > 0 && p.y < 20) << p.x << ", " << p.y;
        }
        expect_square_covered(0, 0, 20, 20, 0.5F, s, {points});
        EXPECT_GE(closest_pair(points), s / 2);
        counts.push_back(points.size());
    }
    EXPECT_GE(counts[1], 3 * counts[0]);
    EXPECT_LE(counts[1], 5 * counts[0]);
}

TEST(GenerateCube, ModelsOnThePlateNeedNothingUnderTheirBase) {
    EXPECT_TRUE(search(slice(box(0, 0, 0, 20, 20, 20)), profile_with()).empty());

    // A mushroom: a stem of radius 2 up to z = 5 under a cap of radius 8.
    const Mesh mushroom = join(frustum(0, 0, 0, 2, 5, 2, 48), frustum(0, 0, 5, 8, 7, 8, 48));
    const auto profile = profile_with();
    const float s = core_supports::generate::spacing_of(profile);
    const auto points = search(slice(mushroom), profile);
    ASSERT_FALSE(points.empty());
    for (const Vec3& p : points) {
        EXPECT_GE(p.z, 5.0F - H - 1e-4F);
        EXPECT_LE(p.z, 5.0F);
        const float r = std::hypot(p.x, p.y);
        EXPECT_GT(r, 2.0F) << "under the stem";
        EXPECT_LT(r, 8.0F);
    }
    // The cap's underside beyond the stem is held all round.
    int misses = 0;
    for (float r = 2.3F; r < 7.95F; r += 0.4F) {
        for (int k = 0; k < 72; ++k) {
            const double a = 2.0 * std::numbers::pi * k / 72;
            const Vec3 q{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 5.0F};
            if (nearest(q, {points}, true) > s) ++misses;
        }
    }
    EXPECT_EQ(misses, 0);
}

// A funnel standing on its narrow end: its sides need holding only when they lean
// further from vertical than the angle allows.
TEST(GenerateSlope, FunnelSidesAgainstTheOverhangAngle) {
    struct Case {
        float lean_deg;
        float angle_deg;
        bool held;
    };
    const std::vector<Case> cases = {{30, 45, false}, {60, 45, true}, {30, 20, true}, {60, 70, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lean " << c.lean_deg << ", angle " << c.angle_deg);
        const float r0 = 3.0F;
        const float height = 4.0F;
        const float slope = std::tan(c.lean_deg * std::numbers::pi_v<float> / 180.0F);
        const float r1 = r0 + height * slope;
        const auto points = search(slice(frustum(0, 0, 0, r0, height, r1, 64)), profile_with(1.0F, c.angle_deg));
        EXPECT_EQ(!points.empty(), c.held) << points.size();
        for (const Vec3& p : points) {
            // Along the sides: just outside the funnel at its own height, never near
            // the base on the plate.
            EXPECT_GT(p.z, H);
            const float r = std::hypot(p.x, p.y);
            const float side = r0 + p.z * slope;
            EXPECT_GT(r, side - 0.01F);
            EXPECT_LT(r, side + H * slope + 2 * CELL);
        }
    }
}

// Every sub-plane of a layer counts as solid: the cube's cut moved into a layer's
// other sub-planes holds it the same.
TEST(GenerateCube, OtherSubPlanesCountAsSolid) {
    const auto layers = slice(box(0, 0, 5, 20, 20, 25));
    const auto profile = profile_with();
    std::vector<Layer> moved = layers;
    for (Layer& layer : moved) {
        layer.extra_planes = {{}, layer.contours};
        layer.contours.clear();
    }
    const auto usual = search(layers, profile);
    const auto points = search(moved, profile);
    ASSERT_EQ(points.size(), usual.size());
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(points[i] == usual[i]);
}

// A stray shard far off the plate costs its own area only, and leaves the cube's
// contacts as they were; past the lattice's reach it gets none.
TEST(GenerateCube, FarOffShardLeavesTheModelAlone) {
    const auto profile = profile_with();
    const Mesh cube = box(0, 0, 5, 20, 20, 25);
    const auto usual = search(slice(cube), profile);
    for (const float x : {5000.0F, 1e9F, -1e9F}) {
        SCOPED_TRACE(x);
        Mesh stray;
        stray.positions = {{x, 0, 8}, {x + 200, 0, 8}, {x, 10, 8}, {x, 0, 18}};
        stray.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
        const auto points = search(slice(join(cube, stray)), profile);
        std::vector<Vec3> near;
        std::vector<Vec3> far;
        for (const Vec3& p : points) (std::abs(p.x) < 1000 ? near : far).push_back(p);
        ASSERT_EQ(near.size(), usual.size());
        for (std::size_t i = 0; i < near.size(); ++i) EXPECT_TRUE(near[i] == usual[i]);
        if (std::abs(x) < core_supports::generate::REACH_MM) {
            // Under the stray's bottom face: a 200 x 10 mm triangle.
            EXPECT_GT(far.size(), 10U);
            EXPECT_LT(far.size(), 100U);
            for (const Vec3& p : far) EXPECT_NEAR(p.z, 8.0F - H / 2, H);
        } else {
            EXPECT_TRUE(far.empty());
        }
    }
}

// ---------------------------------------------------------------------------------
// Islands.

TEST(GenerateIsland, EveryIslandGetsAContactOfItsOwn) {
    const auto profile = profile_with();
    const auto inside = [](const std::vector<Vec3>& points, float x0, float y0, float x1, float y1, float z) {
        return std::count_if(points.begin(), points.end(), [&](Vec3 p) {
            return p.x > x0 && p.x < x1 && p.y > y0 && p.y < y1 && p.z <= z && p.z >= z - H - 1e-4F;
        });
    };
    {
        SCOPED_TRACE("a 1 mm cube floating above a larger one");
        const auto points = search(slice(join(box(0, 0, 0, 10, 10, 5), box(4, 4, 7, 5, 5, 8))), profile);
        EXPECT_EQ(inside(points, 4, 4, 5, 5, 7), 1);
        EXPECT_EQ(points.size(), 1U);
    }
    {
        SCOPED_TRACE("two 1 mm drops 0.5 mm apart, well within the spacing");
        const auto points = search(slice(join(box(0, 0, 5, 1, 1, 6), box(1.5F, 0, 5, 2.5F, 1, 6))), profile);
        EXPECT_EQ(inside(points, 0, 0, 1, 1, 5), 1);
        EXPECT_EQ(inside(points, 1.5F, 0, 2.5F, 1, 5), 1);
    }
    {
        SCOPED_TRACE("a lifted sphere, held at its bottom");
        const auto points = search(slice(supports_test::sphere({0, 0, 10}, 5, 20, 26)), profile);
        ASSERT_FALSE(points.empty());
        EXPECT_LT(distance(points.front(), {0, 0, 5}), core_supports::generate::spacing_of(profile) / 2);
    }
}

TEST(GenerateIsland, LowPointsGetAContactUnlessHeldOrOnThePlate) {
    // A cone on its tip, too thin at the bottom for any cell of the first layer.
    const Mesh cone = frustum(0, 0, 5, 0.03F, 7, 2, 32);
    const auto layers = slice(cone);
    const auto profile = profile_with();
    struct Case {
        const char* name;
        std::vector<Vec3> placed;
        Vec3 low;
        bool placed_at_low;
    };
    const std::vector<Case> cases = {
        {"free", {}, {0, 0, 5}, true},
        {"a contact 1 mm off", {{1, 0, 5}}, {0, 0, 5}, false},
        {"a contact 2.5 mm off", {{2.5F, 0, 4.9F}}, {0, 0, 5}, true},
        {"on the plate", {}, {3, 3, 0.02F}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto points = search(layers, profile, {.placed = c.placed, .low = {c.low}});
        const bool found = std::any_of(points.begin(), points.end(), [&](Vec3 p) {
            return horizontal(p, c.low) < 1e-4F && p.z <= c.low.z && p.z >= c.low.z - H - 1e-4F;
        });
        EXPECT_EQ(found, c.placed_at_low);
    }
}

// ---------------------------------------------------------------------------------
// Points already placed.

TEST(GenerateHeld, PlacedPointsCountAsHeld) {
    const auto layers = slice(box(0, 0, 5, 20, 20, 25));
    const auto profile = profile_with();
    const float s = core_supports::generate::spacing_of(profile);
    const auto first = search(layers, profile);
    ASSERT_GT(first.size(), 4U);
    EXPECT_TRUE(search(layers, profile, {.placed = first}).empty());

    std::vector<Vec3> kept;
    std::vector<Vec3> dropped;
    for (std::size_t i = 0; i < first.size(); ++i) (i % 2 == 0 ? kept : dropped).push_back(first[i]);
    const auto refill = search(layers, profile, {.placed = kept});
    ASSERT_FALSE(refill.empty());
    for (const Vec3& p : refill) EXPECT_LT(nearest(p, {dropped}, false), s) << "filled where nothing was dropped";
    expect_square_covered(0, 0, 20, 20, 0.5F, s, {kept, refill});
}

TEST(GenerateHeld, NoContactNearABlockedFace) {
    const Mesh cube = box(0, 0, 5, 20, 20, 25);
    const auto layers = slice(cube);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> faces;
        bool any;
    };
    // Faces 0 and 1 are the two halves of the bottom.
    for (const Case& c : std::vector<Case>{{"half the bottom", {0}, true}, {"the whole bottom", {0, 1}, false}}) {
        SCOPED_TRACE(c.name);
        core_supports::region::Region region;
        for (const std::uint32_t f : c.faces) region.set(f, true);
        const auto blocked = core_supports::region::Blocked::make(cube, region, {});
        ASSERT_TRUE(blocked.has_value());
        const auto points = search(layers, profile_with(), {.blocked = &*blocked});
        EXPECT_EQ(!points.empty(), c.any);
        for (const Vec3& p : points) {
            for (const std::uint32_t f : c.faces) {
                const auto& t = cube.triangles[f];
                const core_geometry::triangle::Triangle tri{cube.positions[t[0]], cube.positions[t[1]],
                                                            cube.positions[t[2]]};
                EXPECT_GT(distance(p, core_geometry::closest::point_triangle(p, tri)), H);
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// The hook and determinism.

TEST(GenerateHook, CalledInOrderAndStoppingKeepsWhatLiesBelow) {
    const Mesh model = join(supports_test::sphere({0, 0, 5}, 4, 16, 20), box(6, 0, 3, 9, 3, 4));
    const auto layers = slice(model);
    const auto profile = profile_with(16.0F);
    std::vector<std::size_t> calls;
    const auto full = generate_supports(layers, profile, {}, {}, H, nullptr, [&](std::size_t k) {
        calls.push_back(k);
        return true;
    });
    ASSERT_EQ(calls.size(), layers.size());
    for (std::size_t k = 0; k < calls.size(); ++k) ASSERT_EQ(calls[k], k);
    ASSERT_GT(full.size(), 10U);

    for (const std::size_t stop :
         {std::size_t{0}, std::size_t{25}, std::size_t{31}, std::size_t{50}, std::size_t{90}, layers.size() - 1}) {
        SCOPED_TRACE(stop);
        std::size_t seen = 0;
        const auto stopped = generate_supports(layers, profile, {}, {}, H, nullptr, [&](std::size_t k) {
            ++seen;
            return k < stop;
        });
        EXPECT_EQ(seen, stop + 1);
        // Contacts of layer k sit at the plane below it: the full run's points below
        // `stop` are those under its plane below, and come first.
        const float limit = stop == 0 ? -1.0F : layers[stop - 1].z;
        std::vector<Vec3> below;
        for (const Vec3& p : full) {
            if (p.z < limit) below.push_back(p);
        }
        ASSERT_EQ(stopped.size(), below.size());
        for (std::size_t i = 0; i < stopped.size(); ++i) {
            EXPECT_TRUE(stopped[i] == full[i]);
            EXPECT_TRUE(stopped[i] == below[i]);
        }
    }
}

TEST(GenerateHook, SamePointsWithOneOrManyThreads) {
    const Mesh model = join(supports_test::sphere({0, 0, 6}, 4, 16, 20), frustum(10, 0, 0, 1, 4, 4, 24));
    const auto layers = slice(model);
    const auto profile = profile_with(2.0F);
    std::vector<Vec3> one;
    std::vector<Vec3> many;
    tbb::task_arena(1).execute([&] { one = search(layers, profile); });
    tbb::task_arena(4).execute([&] { many = search(layers, profile); });
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(one[i] == many[i]) << i;
}

// ---------------------------------------------------------------------------------
// Profiles with bad values, as a JSON profile can carry them.

TEST(GenerateProfile, BadValuesReadAsDefaults) {
    struct Case {
        float density;
        float angle;
        float spacing;
        float s;
        float a;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {1, 45, 4, 4, 45},        {4, 60, 4, 2, 60},         {0, 45, 4, 4, 45},   {-2, 45, 4, 4, 45},
        {inf, 45, 4, 4, 45},      {nan, 45, 4, 4, 45},       {1, 0, 4, 4, 45},    {1, -10, 4, 4, 45},
        {1, 90, 4, 4, 90},        {1, 90.5F, 4, 4, 45},      {1, inf, 4, 4, 45},  {1, nan, 4, 4, 45},
        {1, 45, 0, 4, 45},        {1, 45, -1, 4, 45},        {1, 45, inf, 4, 45}, {1, 45, 1e-30F, 0.05F, 45},
        {1e6F, 45, 4, 0.05F, 45}, {1e-38F, 45, 4, 1e4F, 45},
    };
    for (const Case& c : cases) {
        const auto p = profile_with(c.density, c.angle, c.spacing);
        EXPECT_EQ(core_supports::generate::spacing_of(p), c.s) << c.density << " " << c.spacing;
        EXPECT_EQ(core_supports::generate::overhang_of(p), c.a) << c.angle;
    }
}

TEST(GenerateProfile, JsonProfilesWithBadValuesStayBounded) {
    const auto layers = slice(box(0, 0, 5, 4, 4, 6));
    const auto usual = search(layers, SupportProfile::medium());
    ASSERT_FALSE(usual.empty());
    const std::string text = printer_profiles::support::to_json(SupportProfile::medium());
    struct Case {
        const char* key;
        const char* value;
        bool as_usual;
    };
    const std::vector<Case> cases = {
        {"density", "0", true},
        {"density", "1e39", true},
        {"density", "-3", true},
        {"max_overhang_deg", "1e39", true},
        {"contact_spacing_mm", "1e-30", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.value);
        std::string edited = text;
        const std::string key = std::string("\"") + c.key + "\":";
        const auto at = edited.find(key);
        ASSERT_NE(at, std::string::npos);
        const auto from = at + key.size();
        edited.replace(from, edited.find_first_of(",}", from) - from, c.value);
        ASSERT_NE(edited, text);
        const auto profile = printer_profiles::support::from_json_str(edited);
        ASSERT_TRUE(profile.has_value());
        const auto points = search(layers, *profile);
        if (c.as_usual) {
            ASSERT_EQ(points.size(), usual.size());
            for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(points[i] == usual[i]);
        } else {
            // At most one contact a cell of the 4 x 4 mm bottom.
            EXPECT_GT(points.size(), usual.size());
            EXPECT_LE(points.size(), 40U * 40U);
        }
    }
}

// ---------------------------------------------------------------------------------
// A faceted sphere end to end.

TEST(GenerateSphere, HeldAllOverItsUndersideAndOnlyThere) {
    const Vec3 centre{0, 0, 10};
    const float radius = 5.0F;
    const Mesh sphere = supports_test::sphere(centre, radius, 20, 26);
    ASSERT_GT(sphere.triangles.size(), 900U);
    const auto layers = slice(sphere);
    const auto profile = profile_with();
    const float s = core_supports::generate::spacing_of(profile);
    // The sphere's own low points: its bottom pole alone.
    const std::vector<Vec3> low = core_supports::low::low_points(sphere, {});
    ASSERT_EQ(low.size(), 1U);
    const Vec3 lowest = low.front();
    EXPECT_EQ(lowest, (Vec3{0, 0, 5}));
    const auto points = search(layers, profile, {.low = low});
    ASSERT_FALSE(points.empty());
    EXPECT_LT(nearest(lowest, {points}, false), s / 2);

    const auto bvh = core_geometry::bvh::Bvh::build(sphere);
    int sampled = 0;
    for (const auto& t : sphere.triangles) {
        const Vec3 a = sphere.positions[t[0]];
        const Vec3 b = sphere.positions[t[1]];
        const Vec3 c = sphere.positions[t[2]];
        const Vec3 n = core_geometry::math::cross(b - a, c - a);
        // Faces leaning further than 45 degrees from vertical, facing down.
        if (!(n.z < -std::sqrt(0.5F) * core_geometry::math::length(n))) continue;
        for (const auto& [wa, wb] :
             {std::pair{1.0F / 3, 1.0F / 3}, std::pair{0.8F, 0.1F}, std::pair{0.1F, 0.8F}, std::pair{0.1F, 0.1F}}) {
            const Vec3 q = a * wa + b * wb + c * (1.0F - wa - wb);
            EXPECT_LT(nearest(q, {points}, false), s + 2 * CELL) << q.x << ", " << q.y << ", " << q.z;
            ++sampled;
        }
    }
    EXPECT_GT(sampled, 100);

    for (const Vec3& p : points) {
        // Outside the faceted sphere: in front of some face's plane.
        float outside = -std::numeric_limits<float>::infinity();
        for (const auto& t : sphere.triangles) {
            const Vec3 a = sphere.positions[t[0]];
            Vec3 n = core_geometry::math::cross(sphere.positions[t[1]] - a, sphere.positions[t[2]] - a);
            n = n / core_geometry::math::length(n);
            outside = std::max(outside, core_geometry::math::dot(n, p - a));
        }
        EXPECT_GE(outside, -1e-4F) << "inside the sphere";
        // At most one layer under the surface above it.
        const auto hit = bvh.raycast(sphere, {p, {0, 0, 1}});
        ASSERT_TRUE(hit.has_value());
        EXPECT_LE(hit->second, H + 1e-4F);
    }
    // Round the pole the contacts close in to what one tip holds alone.
    const float alone = core_supports::generate::lone_reach_of(profile);
    EXPECT_GE(closest_pair(points), std::min(s / 2, alone) - 2 * CELL);
    EXPECT_TRUE(search(layers, profile, {.placed = points, .low = {lowest}}).empty());
}

// What one tip holds alone: the cap radius at which the layer check's stress in the
// tip, worked out here from the pull of the disc, reaches ALONE_SHARE of the weak
// neck's; wider tips hold wider caps.
TEST(GenerateProfile, ATipAloneHoldsTheCapItsStressAllows) {
    float previous = 0.0F;
    for (const float d : {0.2F, 0.4F, 0.6F}) {
        SupportProfile p = profile_with();
        p.tip.contact_diameter_mm = d;
        const float r = core_supports::generate::alone_reach_of(p);
        const auto stress = [&](double cap) {
            const double tip = d / 2.0;
            const double pull = core_analysis::pull::of_disc(2.0 * cap);
            return 0.5 * cap / std::sqrt(2.0) * pull / (std::numbers::pi * tip * tip * tip / 4.0) +
                   pull / (std::numbers::pi * tip * tip);
        };
        const double limit = core_supports::generate::ALONE_SHARE * core_analysis::stack::WEAK_NECK_MPA;
        EXPECT_NEAR(stress(r), limit, 1e-3 * limit) << d;
        EXPECT_GT(r, previous) << d;
        previous = r;
    }
}

// The rings round a lone contact are laid out for a tip of LONE_TIP_MM: a thinner
// tip holds less alone and closes them sooner, a thicker one changes nothing, so a
// profile that is heavier in every other value never places fewer contacts. No
// bundled profile has a thinner tip, or the order of the bundled ones could break.
TEST(GenerateProfile, AThickerTipNeverThinsTheRingsRoundALoneContact) {
    using core_supports::generate::LONE_TIP_MM;
    using core_supports::generate::lone_reach_of;
    for (const auto& row : printer_profiles::support::SUPPORT_TEXTS) {
        const auto read = SupportProfile::from_toml_str(row.text, std::string(row.id) + ".toml");
        ASSERT_TRUE(read.has_value()) << row.id;
        EXPECT_GE(read->tip.contact_diameter_mm, LONE_TIP_MM) << row.id;
    }
    SupportProfile lone = profile_with();
    lone.tip.contact_diameter_mm = LONE_TIP_MM;
    const float reach = lone_reach_of(lone);
    EXPECT_EQ(reach, core_supports::generate::alone_reach_of(lone));
    SupportProfile thin = lone;
    thin.tip.contact_diameter_mm = LONE_TIP_MM / 2;
    EXPECT_LT(lone_reach_of(thin), reach);
    EXPECT_EQ(lone_reach_of(thin), core_supports::generate::alone_reach_of(thin));

    const Mesh sphere = supports_test::sphere({0, 0, 15}, 10.0F, 32, 48);
    const auto layers = slice(sphere);
    const std::vector<Vec3> low = core_supports::low::low_points(sphere, {});
    ASSERT_EQ(low.size(), 1U);
    const auto with_tip = [&](float d) {
        SupportProfile p = profile_with();
        p.tip.contact_diameter_mm = d;
        return search(layers, p, {.low = low});
    };
    const auto thinnest = with_tip(LONE_TIP_MM);
    ASSERT_GT(thinnest.size(), 6U);
    for (const float d : {0.4F, 0.6F, 1.0F, std::numeric_limits<float>::quiet_NaN()}) {
        SupportProfile p = profile_with();
        p.tip.contact_diameter_mm = d;
        EXPECT_EQ(lone_reach_of(p), reach) << d;
        EXPECT_EQ(with_tip(d), thinnest) << d;
    }
    EXPECT_GT(with_tip(LONE_TIP_MM / 2).size(), thinnest.size());
}

// A dome over the plate grows round its pole layer by layer: the contacts that first
// join the pole's ring it within what the pole's tip holds alone, several of them,
// and farther out the spacing grows back.
TEST(GenerateSphere, ThePolesTipIsJoinedBeforeItsCapOutgrowsIt) {
    const Vec3 centre{0, 0, 25};
    const Mesh sphere = supports_test::sphere(centre, 20.0F, 48, 64);
    const auto layers = slice(sphere);
    auto profile = profile_with();
    profile.tip.contact_diameter_mm = 0.3F;
    const std::vector<Vec3> low = core_supports::low::low_points(sphere, {});
    ASSERT_EQ(low.size(), 1U);
    const auto points = search(layers, profile, {.low = low});
    ASSERT_FALSE(points.empty());
    const Vec3 pole = points.front();
    const float alone = core_supports::generate::lone_reach_of(profile);
    const float s = core_supports::generate::spacing_of(profile);
    ASSERT_LT(alone, s / 2) << "the case needs a tip that holds less than the spacing";
    std::size_t ring = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        // The cap widens by several cells a layer near its pole: half again as far.
        if (distance(points[i], pole) <= 1.5F * alone) ++ring;
    }
    EXPECT_GE(ring, 4U) << "contacts within " << 1.5F * alone << " mm of the pole";
    // The outer half of the held cap keeps the usual spacing.
    std::vector<Vec3> outer;
    for (const Vec3& p : points) {
        if (horizontal(p, pole) > 10.0F) outer.push_back(p);
    }
    ASSERT_GT(outer.size(), 10U);
    EXPECT_GE(closest_pair(outer), s / 2 - 2 * CELL);
}

}  // namespace
