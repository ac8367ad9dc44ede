// The fill of painted areas, checked against the painted faces themselves (every
// point on one, spread over them, kept apart), and the stored form of its settings
// on both reading roads.

#include "core_supports/project.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/closest.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/topology.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/triangle.hpp"
#include "core_supports/region.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Quat;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::topology::Adjacency;
using core_geometry::transform::Transform;
using core_supports::project::ProjectSettings;
using core_supports::region::Blocked;
using core_supports::region::Region;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float ON_FACE = 0.001F;

// A flat square plate at height z from (x0, y0), `cells` squares of `step` a side,
// two triangles each with shared corners; cell (i, j) holds faces 2 (j cells + i) and
// 2 (j cells + i) + 1. Faces down when `down`.
Mesh plate(float x0, float y0, float z, int cells, float step, bool down) {
    Mesh m;
    for (int j = 0; j <= cells; ++j) {
        for (int i = 0; i <= cells; ++i) {
            m.positions.push_back({x0 + static_cast<float>(i) * step, y0 + static_cast<float>(j) * step, z});
        }
    }
    const auto at = [cells](int i, int j) { return static_cast<std::uint32_t>(j * (cells + 1) + i); };
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            if (down) {
                m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
                m.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
            } else {
                m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
        }
    }
    return m;
}

// The cells i0 <= i < i1, j0 <= j < j1 of a plate of `cells` a side.
Region cells_of(int cells, int i0, int i1, int j0, int j1) {
    Region r;
    for (int j = j0; j < j1; ++j) {
        for (int i = i0; i < i1; ++i) {
            const auto f = static_cast<std::uint32_t>(2 * (j * cells + i));
            r.set(f, true);
            r.set(f + 1, true);
        }
    }
    return r;
}

Region all_of(const Mesh& m) {
    Region r;
    for (std::uint32_t f = 0; f < m.triangles.size(); ++f) r.set(f, true);
    return r;
}

// The marked faces of the mesh, placed.
std::vector<core_geometry::triangle::Triangle> world_faces(const Mesh& m, const Region& r, const Transform& t) {
    const auto matrix = t.to_matrix();
    std::vector<core_geometry::triangle::Triangle> out;
    for (std::uint32_t f : r.faces()) {
        const auto& tri = m.triangles[f];
        out.push_back({core_geometry::math::transform_point(matrix, m.positions[tri[0]]),
                       core_geometry::math::transform_point(matrix, m.positions[tri[1]]),
                       core_geometry::math::transform_point(matrix, m.positions[tri[2]])});
    }
    return out;
}

float distance_to(Vec3 p, const std::vector<core_geometry::triangle::Triangle>& faces) {
    float best = std::numeric_limits<float>::infinity();
    for (const auto& f : faces) {
        best = std::min(best, core_geometry::math::length(core_geometry::closest::point_triangle(p, f) - p));
    }
    return best;
}

float nearest(Vec3 p, const std::vector<Vec3>& points) {
    float best = std::numeric_limits<float>::infinity();
    for (const Vec3& q : points) best = std::min(best, core_geometry::math::length(q - p));
    return best;
}

float closest_pair(const std::vector<Vec3>& points) {
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            best = std::min(best, core_geometry::math::length(points[i] - points[j]));
        }
    }
    return best;
}

// The distance from p to the closed polygon through `corners`.
float distance_to_loop(Vec3 p, const std::vector<Vec3>& corners) {
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const Vec3 a = corners[k];
        const Vec3 b = corners[(k + 1) % corners.size()];
        const Vec3 ab = b - a;
        const float t = std::clamp(core_geometry::math::dot(p - a, ab) / core_geometry::math::dot(ab, ab), 0.0F, 1.0F);
        best = std::min(best, core_geometry::math::length(a + ab * t - p));
    }
    return best;
}

Quat about_z(double deg) {
    const double h = deg * std::numbers::pi / 360.0;
    return {0.0F, 0.0F, static_cast<float>(std::sin(h)), static_cast<float>(std::cos(h))};
}

std::vector<Vec3> fill(const Transform& placement, const Region& painted, const Mesh& mesh, ProjectSettings settings,
                       const std::vector<Vec3>& existing = {}, const Blocked* blocked = nullptr,
                       float angle_deg = 45.0F) {
    return core_supports::project::project(placement, painted, Adjacency::of(mesh), mesh, settings, existing,
                                           angle_deg, blocked);
}

// A 20 mm plate of 0.5 mm cells facing down at z = 5, its middle 10 mm square painted,
// turned and moved: border points along the square's rim, infill inside it.
TEST(Fill, UndersidePatchGetsInfillInsideAndBorderAlongItsRim) {
    const Mesh mesh = plate(0.0F, 0.0F, 5.0F, 40, 0.5F, true);
    const Region painted = cells_of(40, 10, 30, 10, 30);
    Transform placement;
    placement.translation = {30.0F, 40.0F, 2.0F};
    placement.rotation = about_z(30.0);
    const auto m = placement.to_matrix();
    std::vector<Vec3> rim;
    for (Vec3 c : {Vec3{5, 5, 5}, Vec3{15, 5, 5}, Vec3{15, 15, 5}, Vec3{5, 15, 5}}) {
        rim.push_back(core_geometry::math::transform_point(m, c));
    }

    const auto points = fill(placement, painted, mesh, {3.0F, 2.0F});
    const auto faces = world_faces(mesh, painted, placement);
    std::vector<Vec3> on_rim;
    std::vector<Vec3> inside;
    for (const Vec3& p : points) {
        EXPECT_LE(distance_to(p, faces), ON_FACE) << p.x << " " << p.y << " " << p.z;
        (distance_to_loop(p, rim) <= ON_FACE ? on_rim : inside).push_back(p);
    }
    // A rim of 40 mm at 2 mm: 20 points, evenly spaced, so every point of it lies
    // within 1 mm of one.
    EXPECT_EQ(on_rim.size(), 20U);
    for (int k = 0; k < 400; ++k) {
        const float s = static_cast<float>(k) * 0.1F;
        const int side = k / 100;
        const Vec3 a = rim[static_cast<std::size_t>(side)];
        const Vec3 b = rim[static_cast<std::size_t>((side + 1) % 4)];
        const Vec3 q = a + (b - a) * ((s - static_cast<float>(side) * 10.0F) / 10.0F);
        EXPECT_LE(nearest(q, on_rim), 1.0F + 1e-3F) << s;
    }
    // Inside: about one point per 3 mm square, every point of the patch within the
    // infill spacing of some point.
    EXPECT_GE(inside.size(), 4U);
    EXPECT_LE(inside.size(), 12U);
    for (float y = 5.0F; y <= 15.0F; y += 0.25F) {
        for (float x = 5.0F; x <= 15.0F; x += 0.25F) {
            const Vec3 q = core_geometry::math::transform_point(m, {x, y, 5.0F});
            EXPECT_LE(nearest(q, points), 3.0F) << x << " " << y;
        }
    }
    // Nothing closer than half the smaller spacing.
    EXPECT_GT(closest_pair(points), 1.0F);
}

// Each kind alone and both together on a 6 mm square plate from the origin, all
// painted: the infill grid lies at (i + 1/2) s, so a spacing of 3 puts 4 points
// inside, 0.05 puts 120 x 120; the 24 mm rim takes 24 / s points.
TEST(Fill, SpacingsBelowTheThresholdOrUnusablePlaceNothingOfTheirKind) {
    const Mesh mesh = plate(0.0F, 0.0F, 3.0F, 12, 0.5F, true);
    const Region painted = all_of(mesh);
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::optional<float> infill;
        std::optional<float> border;
        std::size_t inside;
        std::size_t on_rim;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, 0},
        {0.04F, std::nullopt, 0, 0},
        {std::nullopt, 0.04F, 0, 0},
        {0.04F, 0.04F, 0, 0},
        {NaN, NaN, 0, 0},
        {-3.0F, inf, 0, 0},
        {0.05F, std::nullopt, 14400, 0},
        {3.0F, std::nullopt, 4, 0},
        {std::nullopt, 0.05F, 0, 480},
        {std::nullopt, 3.0F, 0, 8},
        {3.0F, 2.0F, 4, 12},
        {0.05F, 3.0F, 14400, 8},
        {3.0F, 0.05F, 4, 480},
        {NaN, 2.0F, 0, 12},
        {3.0F, 0.04F, 4, 0},
    };
    for (const auto& c : cases) {
        const auto points = fill({}, painted, mesh, {c.infill, c.border});
        std::size_t inside = 0;
        std::size_t on_rim = 0;
        for (const Vec3& p : points) {
            ASSERT_EQ(p.z, 3.0F);
            ASSERT_TRUE(p.x >= 0.0F && p.x <= 6.0F && p.y >= 0.0F && p.y <= 6.0F) << p.x << " " << p.y;
            const bool rim = p.x == 0.0F || p.y == 0.0F || std::fabs(p.x - 6.0F) < 1e-5F || std::fabs(p.y - 6.0F) < 1e-5F;
            ++(rim ? on_rim : inside);
        }
        const auto text = [](std::optional<float> s) { return s ? std::to_string(*s) : std::string("none"); };
        EXPECT_EQ(inside, c.inside) << text(c.infill) << " / " << text(c.border);
        EXPECT_EQ(on_rim, c.on_rim) << text(c.infill) << " / " << text(c.border);
    }
}

// Paint marks where supports are wanted, whatever way the faces lean: the floor, the
// roof and a wall of a box all take points, and the overhang angle changes nothing.
TEST(Fill, EverySlopeIsFilledAndTheAngleChoosesNothing) {
    const Mesh box = supports_test::box(0.0F, 0.0F, 2.0F, 10.0F, 10.0F, 12.0F);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> faces;
    };
    const Case cases[] = {{"bottom", {0, 1}}, {"top", {2, 3}}, {"front wall", {4, 5}}, {"left wall", {10, 11}}};
    for (const auto& c : cases) {
        Region painted;
        for (std::uint32_t f : c.faces) painted.set(f, true);
        const auto points = fill({}, painted, box, {3.0F, 2.0F});
        EXPECT_GE(points.size(), 20U + 9U) << c.what;  // 20 on the 40 mm rim, about 9 inside
        const auto faces = world_faces(box, painted, {});
        for (const Vec3& p : points) EXPECT_LE(distance_to(p, faces), ON_FACE) << c.what;
        for (float angle : {10.0F, 80.0F, 0.0F, NaN}) {
            EXPECT_EQ(fill({}, painted, box, {3.0F, 2.0F}, {}, nullptr, angle), points) << c.what << " " << angle;
        }
    }
}

// A whole sphere, turned and stretched: every face leans its own way, so the grid
// changes axis from face to face. No rim; the infill covers the surface.
TEST(Fill, CurvedSurfaceKeepsPointsOnItSpreadAndApart) {
    const Mesh sphere = supports_test::sphere({0.0F, 0.0F, 0.0F}, 8.0F, 16, 32);
    const Region painted = all_of(sphere);
    Transform placement;
    placement.translation = {20.0F, -5.0F, 15.0F};
    placement.rotation = {0.2F, -0.3F, 0.1F, 0.927F};
    placement.scale = {1.0F, 1.25F, 0.8F};
    const auto faces = world_faces(sphere, painted, placement);

    const auto points = fill(placement, painted, sphere, {2.0F, std::nullopt});
    ASSERT_FALSE(points.empty());
    for (const Vec3& p : points) EXPECT_LE(distance_to(p, faces), ON_FACE);
    EXPECT_GT(closest_pair(points), 1.0F);
    // Within about the spacing: 1.5 s allows for faces leaning from their grid's axis
    // and for points dropped where faces laid across different axes meet.
    for (const auto& f : faces) {
        for (const Vec3 q : {f.a, (f.a + f.b + f.c) / 3.0F}) EXPECT_LE(nearest(q, points), 1.5F * 2.0F);
    }
    // The fill works in world space: the same points as for the placed mesh itself.
    EXPECT_EQ(fill({}, painted, core_geometry::transform::transform_mesh(sphere, placement), {2.0F, std::nullopt}),
              points);
}

// An area smaller than a grid cell still gets a point: the centroid of its largest
// face (the first of equals).
TEST(Fill, AnAreaThatCatchesNoGridPointGetsOneAtItsLargestFace) {
    const Mesh mesh = plate(0.1F, 0.1F, 4.0F, 8, 0.5F, true);
    const Region painted = cells_of(8, 2, 3, 5, 6);  // one 0.5 mm cell: faces 84 and 85
    const auto points = fill({}, painted, mesh, {3.0F, std::nullopt});
    ASSERT_EQ(points.size(), 1U);
    const auto& t = mesh.triangles[84];
    EXPECT_EQ(points[0], (mesh.positions[t[0]] + mesh.positions[t[1]] + mesh.positions[t[2]]) / 3.0F);
}

TEST(Fill, ExistingPointsHoldTheirNeighbourhood) {
    const Mesh mesh = plate(0.0F, 0.0F, 5.0F, 40, 0.5F, true);
    const Region painted = cells_of(40, 4, 36, 4, 36);
    const ProjectSettings settings{3.0F, 2.0F};
    const auto first = fill({}, painted, mesh, settings);
    ASSERT_GT(first.size(), 20U);

    // Filling again with the result added adds nothing.
    EXPECT_TRUE(fill({}, painted, mesh, settings, first).empty());

    // Given every other point of the first fill, it returns exactly the others.
    std::vector<Vec3> even;
    std::vector<Vec3> odd;
    for (std::size_t i = 0; i < first.size(); ++i) (i % 2 == 0 ? even : odd).push_back(first[i]);
    EXPECT_EQ(fill({}, painted, mesh, settings, even), odd);

    // A point placed by hand keeps new points at least half the smaller spacing away;
    // the rest of the area is still filled, and points that are not numbers are ignored.
    const std::vector<Vec3> by_hand{{10.0F, 10.0F, 5.0F}, {NaN, 0.0F, 5.0F}, {std::numeric_limits<float>::infinity(), 1.0F, 5.0F}};
    const auto around = fill({}, painted, mesh, settings, by_hand);
    ASSERT_GT(around.size(), 20U);
    for (const Vec3& p : around) EXPECT_GT(core_geometry::math::length(p - by_hand[0]), 1.0F);
}

// Faces both painted and blocked take no point, neither on them nor on their edges;
// without the blocked faces handed in they would.
TEST(Fill, BlockedFacesGetNone) {
    const Mesh mesh = plate(0.0F, 0.0F, 5.0F, 20, 0.5F, true);
    const Region painted = all_of(mesh);
    const Region blocked_cells = cells_of(20, 0, 20, 0, 8);
    Transform placement;
    placement.translation = {-4.0F, 7.0F, 1.0F};
    placement.rotation = about_z(-50.0);
    placement.scale = {1.5F, 1.5F, 1.5F};
    const auto blocked = Blocked::make(mesh, blocked_cells, placement);
    ASSERT_TRUE(blocked.has_value());
    const auto blocked_faces = world_faces(mesh, blocked_cells, placement);

    const auto free = fill(placement, painted, mesh, {3.0F, 2.0F});
    const auto held = fill(placement, painted, mesh, {3.0F, 2.0F}, {}, &*blocked);
    ASSERT_FALSE(held.empty());
    std::size_t on_blocked = 0;
    for (const Vec3& p : free) on_blocked += distance_to(p, blocked_faces) <= ON_FACE ? 1 : 0;
    EXPECT_GT(on_blocked, 5U);
    for (const Vec3& p : held) EXPECT_GT(distance_to(p, blocked_faces), ON_FACE) << p.x << " " << p.y;

    // Everything painted is blocked: nothing.
    const auto all_blocked = Blocked::make(mesh, painted, placement);
    EXPECT_TRUE(fill(placement, painted, mesh, {3.0F, 2.0F}, {}, &*all_blocked).empty());
}

// Region bits past the mesh and faces naming a missing vertex are skipped; so is a
// face whose grid would have billions of rows, without running through them.
TEST(Fill, FacesThatCannotBeFilledAreSkipped) {
    const Mesh clean = plate(0.0F, 0.0F, 5.0F, 12, 0.5F, true);
    const Region clean_paint = all_of(clean);
    const auto expected = fill({}, clean_paint, clean, {3.0F, 2.0F});
    ASSERT_FALSE(expected.empty());

    Mesh damaged = clean;
    damaged.triangles.push_back({0, 1, 100000});
    Region damaged_paint = all_of(damaged);
    damaged_paint.set(5000, true);
    EXPECT_EQ(fill({}, damaged_paint, damaged, {3.0F, 2.0F}), expected);

    Mesh sliver;
    sliver.positions = {{0.0F, 0.0F, 0.0F}, {0.001F, 1.0e9F, 0.0F}, {0.0F, 1.0e9F, 0.0F}};
    sliver.triangles = {{0, 1, 2}};
    EXPECT_TRUE(fill({}, all_of(sliver), sliver, {0.05F, 0.05F}).empty());

    // An adjacency that does not belong to the mesh only loses the shared edges.
    const auto points = core_supports::project::project({}, clean_paint, Adjacency{}, clean, {std::nullopt, 2.0F},
                                                        {}, 45.0F, nullptr);
    const auto faces = world_faces(clean, clean_paint, {});
    ASSERT_FALSE(points.empty());
    for (const Vec3& p : points) EXPECT_LE(distance_to(p, faces), ON_FACE);
}

// ---- The stored form ----

std::string to_text(const ProjectSettings& s) {
    core_base::json::Writer writer;
    write_json(writer, s);
    return writer.take();
}

core_base::record::Result<ProjectSettings> from_document(std::string_view text) {
    auto doc = core_base::json::document(text);
    if (!doc) return std::unexpected(doc.error());
    return core_base::record::read<ProjectSettings>(*doc, core_base::record::Syntax::Tree);
}

TEST(FillSettingsForm, WritesBothKeysAndReadsThemBackOnBothRoads) {
    struct Case {
        ProjectSettings settings;
        const char* text;
    };
    const Case cases[] = {
        {{3.0F, 2.0F}, R"({"infill_spacing_mm":3.0,"border_spacing_mm":2.0})"},
        {{std::nullopt, 0.05F}, R"({"infill_spacing_mm":null,"border_spacing_mm":0.05})"},
        {{0.04F, std::nullopt}, R"({"infill_spacing_mm":0.04,"border_spacing_mm":null})"},
        {{}, R"({"infill_spacing_mm":null,"border_spacing_mm":null})"},
        {{-1.5F, 3.4028235e38F}, R"({"infill_spacing_mm":-1.5,"border_spacing_mm":340282350000000000000000000000000000000.0})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_text(c.settings), c.text);
        auto a = core_base::json::read<ProjectSettings>(c.text);
        ASSERT_TRUE(a.has_value()) << c.text << ": " << a.error().message();
        EXPECT_EQ(*a, c.settings) << c.text;
        auto b = from_document(c.text);
        ASSERT_TRUE(b.has_value()) << c.text << ": " << b.error().message();
        EXPECT_EQ(*b, c.settings) << c.text;
    }
    // A spacing that is not a number is written as none.
    EXPECT_EQ(to_text({NaN, std::numeric_limits<float>::infinity()}),
              R"({"infill_spacing_mm":null,"border_spacing_mm":null})");
}

TEST(FillSettingsForm, MissingKeysAndTheArrayForm) {
    struct Case {
        const char* text;
        ProjectSettings expected;
    };
    const Case cases[] = {
        {"{}", {}},
        {R"({"border_spacing_mm":1.5})", {std::nullopt, 1.5F}},
        {R"({"infill_spacing_mm":4,"note":[1,{"x":2}]})", {4.0F, std::nullopt}},
        {"[3,null]", {3.0F, std::nullopt}},
        {"[null,2.5]", {std::nullopt, 2.5F}},
    };
    for (const auto& c : cases) {
        auto a = core_base::json::read<ProjectSettings>(c.text);
        ASSERT_TRUE(a.has_value()) << c.text << ": " << a.error().message();
        EXPECT_EQ(*a, c.expected) << c.text;
        auto b = from_document(c.text);
        ASSERT_TRUE(b.has_value()) << c.text << ": " << b.error().message();
        EXPECT_EQ(*b, c.expected) << c.text;
    }
}

TEST(FillSettingsForm, Refusals) {
    const std::string big = "1000000000000000000000000000000000000000.0";
    struct Case {
        const char* text;
        std::string on_text;
        std::string on_document;
    };
    const Case cases[] = {
        {R"({"infill_spacing_mm":3,"infill_spacing_mm":2})", "duplicate field `infill_spacing_mm` at line 1 column 44",
         ""},
        {"[3]", "invalid length 1, expected struct ProjectSettings with 2 elements at line 1 column 1",
         "invalid length 1, expected struct ProjectSettings with 2 elements"},
        {"[3,2,1]", "invalid length 3, expected struct ProjectSettings with 2 elements at line 1 column 1",
         "invalid length 3, expected struct ProjectSettings with 2 elements"},
        {R"({"border_spacing_mm":1e39})", "invalid type: floating point `" + big + "`, expected f32 at line 1 column 22",
         "invalid type: floating point `" + big + "`, expected f32"},
        {R"({"infill_spacing_mm":"3"})", "invalid type: string \"3\", expected f32 at line 1 column 22",
         "invalid type: string \"3\", expected f32"},
        {"true", "invalid type: boolean `true`, expected struct ProjectSettings at line 1 column 1",
         "invalid type: boolean `true`, expected struct ProjectSettings"},
    };
    for (const auto& c : cases) {
        auto a = core_base::json::read<ProjectSettings>(c.text);
        ASSERT_FALSE(a.has_value()) << c.text;
        EXPECT_EQ(a.error().message(), c.on_text) << c.text;
        auto b = from_document(c.text);
        if (c.on_document.empty()) {
            // The document road keeps the last value of a repeated key.
            ASSERT_TRUE(b.has_value()) << c.text << ": " << b.error().message();
            EXPECT_EQ(*b, (ProjectSettings{2.0F, std::nullopt})) << c.text;
        } else {
            ASSERT_FALSE(b.has_value()) << c.text;
            EXPECT_EQ(b.error().message(), c.on_document) << c.text;
        }
    }
}

}  // namespace
