// The built-in test prints: the STL bytes they are handed over as (read back by the
// engine's STL loader), the builder's bodies (closed, outward, of the volume worked
// out by hand), the outlines of the holed rectangles and the mark, and each print
// closed, outward and within the box its parts give.

#include "quorvel_app/samples.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core_geometry/orient.hpp"
#include "core_geometry/validate.hpp"
#include "core_geometry/weld.hpp"
#include "core_mesh_io/stl.hpp"

namespace {

namespace samples = quorvel_app::samples;
namespace solid = quorvel_app::samples::solid;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Vec3;
using solid::Point;
using solid::Profile;
using solid::Solid;
using Bytes = std::vector<std::uint8_t>;

// The enclosed volume by the divergence theorem: the sum over faces of the signed
// volumes of the tetrahedra they span with the origin, in double precision.
double volume(const Mesh& mesh) {
    double sum = 0.0;
    for (const auto& t : mesh.triangles) {
        const Vec3 a = mesh.positions[t[0]];
        const Vec3 b = mesh.positions[t[1]];
        const Vec3 c = mesh.positions[t[2]];
        const double ax = a.x, ay = a.y, az = a.z;
        const double bx = b.x, by = b.y, bz = b.z;
        const double cx = c.x, cy = c.y, cz = c.z;
        sum += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    }
    return sum / 6.0;
}

// Twice the signed area of a closed outline (shoelace), positive counter-clockwise.
double doubled_area(std::span<const Point> outline) {
    double sum = 0.0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const Point p = outline[i];
        const Point q = outline[(i + 1) % outline.size()];
        sum += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    return sum;
}

// The defects that would make a body leak or face inward, all expected 0.
void expect_closed_and_outward(const Mesh& mesh, const std::string& what) {
    const auto d = core_geometry::validate::diagnose(mesh);
    EXPECT_EQ(d.boundary_edges, 0U) << what;
    EXPECT_EQ(d.non_manifold_edges, 0U) << what;
    EXPECT_EQ(d.degenerate_faces, 0U) << what;
    EXPECT_EQ(d.duplicate_faces, 0U) << what;
    EXPECT_EQ(d.unbalanced_edges, 0U) << what;
    EXPECT_EQ(d.unreferenced_vertices, 0U) << what;
    Mesh oriented = mesh;
    const auto o = core_geometry::orient::orient_outward(oriented);
    EXPECT_EQ(o.flipped_faces, 0U) << what;
    EXPECT_EQ(o.inverted_shells, 0U) << what;
    EXPECT_TRUE(o.orientable) << what;
    EXPECT_EQ(oriented, mesh) << what;
    EXPECT_GT(volume(mesh), 0.0) << what;
}

std::array<std::uint8_t, 4> le(float v) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8U), static_cast<std::uint8_t>(u >> 16U),
            static_cast<std::uint8_t>(u >> 24U)};
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8U | std::uint32_t{b[at + 2]} << 16U |
           std::uint32_t{b[at + 3]} << 24U;
}

// ---- STL bytes

TEST(SamplesStl, BytesSitAtTheirOffsets) {
    Mesh mesh;
    mesh.positions = {{1.0F, 2.0F, 3.0F}, {-0.5F, 0.0F, 0.25F}, {0.0F, -2.0F, 1.0F}};
    mesh.triangles = {{0, 1, 2}, {2, 0, 7}};  // 7 is past the positions: a zero corner
    const Bytes bytes = solid::stl(mesh);
    ASSERT_EQ(bytes.size(), 184U);  // 84 + 2 x 50

    // Every byte not listed below is zero: header, normals, attributes, the zero corner.
    Bytes expected(184, 0);
    expected[80] = 2;  // triangle count, little-endian
    const auto put = [&](std::size_t at, std::array<std::uint8_t, 4> v) {
        std::copy(v.begin(), v.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // Facet 0 at 84: normal 84..95, corners at 96, 108, 120, attribute 132..133.
    put(96, {0x00, 0x00, 0x80, 0x3F});   // 1.0
    put(100, {0x00, 0x00, 0x00, 0x40});  // 2.0
    put(104, {0x00, 0x00, 0x40, 0x40});  // 3.0
    put(108, {0x00, 0x00, 0x00, 0xBF});  // -0.5
    put(112, {0x00, 0x00, 0x00, 0x00});  // 0.0
    put(116, {0x00, 0x00, 0x80, 0x3E});  // 0.25
    put(120, {0x00, 0x00, 0x00, 0x00});  // 0.0
    put(124, {0x00, 0x00, 0x00, 0xC0});  // -2.0
    put(128, {0x00, 0x00, 0x80, 0x3F});  // 1.0
    // Facet 1 at 134: normal 134..145, corners at 146, 158, 170, attribute 182..183.
    put(146, {0x00, 0x00, 0x00, 0x00});
    put(150, {0x00, 0x00, 0x00, 0xC0});
    put(154, {0x00, 0x00, 0x80, 0x3F});
    put(158, {0x00, 0x00, 0x80, 0x3F});
    put(162, {0x00, 0x00, 0x00, 0x40});
    put(166, {0x00, 0x00, 0x40, 0x40});
    EXPECT_EQ(bytes, expected);

    EXPECT_EQ(solid::stl(Mesh{}), Bytes(84, 0));
}

TEST(SamplesStl, EveryPrintIsHandedAsStlBytesTheLoaderReadsBack) {
    ASSERT_EQ(samples::SAMPLES.size(), 4U);
    const std::array<std::string, 4> names{"Detail test", "Exposure check", "Surface finish", "Fit gauge"};
    for (std::size_t s = 0; s < names.size(); ++s) {
        const samples::Sample& sample = samples::SAMPLES[s];
        EXPECT_EQ(sample.name, names[s]);
        EXPECT_EQ(samples::find(names[s]), &sample);

        const Mesh mesh = sample.build();
        const quorvel_app::files::Handed handed = sample.handed();
        const auto* held = handed.get<quorvel_app::files::Handed::Bytes>();
        ASSERT_NE(held, nullptr) << sample.name;
        EXPECT_EQ(held->name, names[s] + ".stl");
        EXPECT_EQ(handed.name(), names[s] + ".stl");
        EXPECT_TRUE(held->siblings == nullptr || held->siblings->empty()) << sample.name;
        EXPECT_EQ(handed.beside("x.png"), std::nullopt);

        const Bytes& bytes = *held->bytes;
        const std::size_t n = mesh.triangles.size();
        ASSERT_EQ(bytes.size(), 84 + 50 * n) << sample.name;
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 80, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(u32_at(bytes, 80), n);
        for (std::size_t t = 0; t < n; ++t) {
            const std::size_t at = 84 + 50 * t;
            const auto zero = [&](std::size_t from, std::size_t count) {
                return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(from + count),
                                   [](std::uint8_t b) { return b == 0; });
            };
            ASSERT_TRUE(zero(at, 12)) << sample.name << " normal of facet " << t;
            ASSERT_TRUE(zero(at + 48, 2)) << sample.name << " attribute of facet " << t;
            const auto x = le(mesh.positions[mesh.triangles[t][0]].x);
            ASSERT_TRUE(std::equal(x.begin(), x.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 12)));
        }

        // The engine's loader reads the same faces back, corner for corner.
        auto reader = handed.reader();
        ASSERT_TRUE(reader.has_value());
        const auto loaded = core_mesh_io::stl::StlLoader{}.read(handed.name(), **reader,
                                                                  [](std::string_view) { return std::nullopt; });
        ASSERT_TRUE(loaded.has_value()) << sample.name;
        ASSERT_EQ(loaded->mesh.triangles.size(), n);
        for (std::size_t t = 0; t < n; ++t) {
            for (std::size_t c = 0; c < 3; ++c) {
                const Vec3 want = mesh.positions[mesh.triangles[t][c]];
                const Vec3 got = loaded->mesh.positions[loaded->mesh.triangles[t][c]];
                using Bits = std::array<std::uint32_t, 3>;
                ASSERT_EQ(std::bit_cast<Bits>(got), std::bit_cast<Bits>(want))
                    << sample.name << " facet " << t << " corner " << c;
            }
        }
        // Welded as the import welds it, no two bodies touch: every vertex of the
        // print comes back, no face collapses, and the result is as closed as the print.
        const auto welded = core_geometry::weld::weld(loaded->mesh, 0.00001F);
        EXPECT_EQ(welded.mesh.positions.size(), mesh.positions.size()) << sample.name;
        EXPECT_TRUE(welded.dropped_faces.empty()) << sample.name;
        expect_closed_and_outward(welded.mesh, std::string(sample.name) + " read back");
    }
    EXPECT_EQ(samples::find("fit gauge"), nullptr);
    EXPECT_EQ(samples::find("Fit gauge.stl"), nullptr);
}

// ---- The prints

struct PrintCase {
    std::string name;
    solid::Solid (*shape)();
    std::uint64_t shells;   // bodies: each its own closed shell
    std::int64_t euler;     // 2 per body, 0 per body with a hole through it
    Vec3 min;               // the box that the parts give
    Vec3 max;
};

TEST(SamplesPrints, EveryPrintIsClosedOutwardAndWithinItsBox) {
    const std::vector<PrintCase> cases{
        // base, 5 mark layers, 12 spikes, fin, 3 ledges; the mark's top at
        // 2.3 + 0.2 + 2.7 x 5.
        {"Detail test", samples::detail::shape, 22, 44, {0, 0, 0}, {46, 24, 16}},
        // base, 6 x (pin, fin, 2 slot walls, holed block), 5 mark layers; the mark's
        // top at 1.8 + 0.2 + 2.7 x 1.5.
        {"Exposure check", samples::exposure::shape, 36, 60, {0, 0, 0}, {46, 30, 6.05F}},
        // base, dome, column, ramp, 5 mark layers; the column's top highest.
        {"Surface finish", samples::surface::shape, 9, 18, {0, 0, 0}, {46, 24, 13.5F}},
        // holed plate, 5 mark layers, 7 pins; the last pin centred on (52, -7) with
        // radius 3.05 and 13 tall.
        {"Fit gauge", samples::fit::shape, 13, 24, {0, -10.05F, 0}, {55.05F, 14, 13}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const PrintCase& c = cases[i];
        const Solid shape = c.shape();
        EXPECT_EQ(shape.unfinished_caps(), 0U) << c.name;
        const Mesh& mesh = shape.mesh();
        EXPECT_EQ(samples::SAMPLES[i].build(), mesh) << c.name;
        expect_closed_and_outward(mesh, c.name);
        const auto d = core_geometry::validate::diagnose(mesh);
        EXPECT_EQ(d.shells, c.shells) << c.name;
        EXPECT_EQ(d.euler_characteristic, c.euler) << c.name;

        Vec3 lo = mesh.positions.front();
        Vec3 hi = lo;
        for (const Vec3 p : mesh.positions) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(lo[k], c.min[k], 1e-4) << c.name << " axis " << k;
            EXPECT_NEAR(hi[k], c.max[k], 1e-4) << c.name << " axis " << k;
        }
    }
}

// ---- The builder

TEST(SamplesSolid, PrismAndTubeEncloseTheVolumeOfTheirOutlines) {
    // A 2 x 3 box from z 1 to 5: 24 exactly.
    Solid box;
    const std::array<Point, 4> rect{{{0, 0}, {2, 0}, {2, 3}, {0, 3}}};
    box.prism(rect, 1.0F, 5.0F);
    EXPECT_EQ(box.mesh().positions.size(), 8U);
    EXPECT_EQ(box.mesh().triangles.size(), 12U);
    expect_closed_and_outward(box.mesh(), "box");
    EXPECT_DOUBLE_EQ(volume(box.mesh()), 24.0);

    // An L of 6 points (a reflex corner at (1, 1), inside the first candidate ear):
    // 3 x 2 minus 2 x 1, times 2 tall.
    Solid ell;
    const std::array<Point, 6> l{{{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 2}, {0, 2}}};
    ell.prism(l, 0.0F, 2.0F);
    expect_closed_and_outward(ell.mesh(), "L");
    EXPECT_DOUBLE_EQ(volume(ell.mesh()), 8.0);

    // A 3.2 mm square block with a 32-gon hole of radius 0.6, 4.2 tall: a regular
    // n-gon of radius r covers (n / 2) r² sin(2π / n).
    Solid block;
    const solid::Holed holed = solid::holed_rectangle(32, {2.4F, 22.4F}, {5.6F, 25.6F}, {4.0F, 24.0F}, 0.6F);
    block.tube(holed.outer, holed.inner, 1.8F, 6.0F);
    expect_closed_and_outward(block.mesh(), "holed block");
    const double hole = 16.0 * 0.36 * std::sin(2.0 * std::numbers::pi / 32.0);
    EXPECT_NEAR(volume(block.mesh()), (3.2 * 3.2 - hole) * 4.2, 1e-4);
    EXPECT_EQ(core_geometry::validate::diagnose(block.mesh()).euler_characteristic, 0);

    // Rings and walls alone: a flipped wall faces the other way.
    Solid band;
    const solid::Rings r = band.rings(rect, 0.0F, 1.0F);
    EXPECT_EQ(r.lower, 0U);
    EXPECT_EQ(r.upper, 4U);
    band.wall(r.lower, r.upper, 4, false);
    Solid inward;
    inward.rings(rect, 0.0F, 1.0F);
    inward.wall(0, 4, 4, true);
    ASSERT_EQ(band.mesh().triangles.size(), 8U);
    ASSERT_EQ(inward.mesh().triangles.size(), 8U);
    // Every edge the flipped band runs, the other band runs the other way.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const auto& t : band.mesh().triangles) {
        for (std::size_t k = 0; k < 3; ++k) edges.emplace_back(t[k], t[(k + 1) % 3]);
    }
    for (const auto& t : inward.mesh().triangles) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::pair<std::uint32_t, std::uint32_t> reversed{t[(k + 1) % 3], t[k]};
            EXPECT_NE(std::find(edges.begin(), edges.end(), reversed), edges.end()) << t[k] << " " << t[(k + 1) % 3];
        }
    }
}

TEST(SamplesSolid, RevolveMakesPolesBelowATenThousandthAndRingsAbove) {
    struct Case {
        float axis_radius;
        std::size_t vertices;
        std::size_t triangles;
    };
    // Profile (r0, 0), (1, 0), (1, 2), (r0, 2) at 8 segments: two poles and two rings,
    // or four rings (a body with a thin hole along the axis).
    for (const Case c : {Case{0.0F, 18, 32}, Case{0.00005F, 18, 32}, Case{0.0002F, 32, 64}}) {
        Solid s;
        const std::array<Profile, 4> profile{
            {{c.axis_radius, 0.0F}, {1.0F, 0.0F}, {1.0F, 2.0F}, {c.axis_radius, 2.0F}}};
        s.revolve(profile, 8, 3.0F, -1.0F);
        EXPECT_EQ(s.mesh().positions.size(), c.vertices) << c.axis_radius;
        EXPECT_EQ(s.mesh().triangles.size(), c.triangles) << c.axis_radius;
        if (c.vertices == 18) {
            EXPECT_EQ(s.mesh().positions.front(), (Vec3{3.0F, -1.0F, 0.0F}));
            expect_closed_and_outward(s.mesh(), "cylinder");
            // An octagonal prism of radius 1: 4 sin(π/4) x 2.
            EXPECT_NEAR(volume(s.mesh()), 8.0 * std::sin(std::numbers::pi / 4.0), 1e-6);
        }
    }
}

TEST(SamplesSolid, AnEarClippingThatCannotFinishIsCountedNotHidden) {
    struct Case {
        std::string what;
        std::vector<Point> outline;
        bool finished;
        std::size_t triangles;
    };
    const std::vector<Case> cases{
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true, 2},
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, true, 1},
        {"two points", {{0, 0}, {1, 0}}, true, 0},
        {"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, false, 0},
        {"all on a line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false, 0},
    };
    for (const Case& c : cases) {
        const solid::Cap cap = solid::ear_clip(c.outline);
        EXPECT_EQ(cap.finished, c.finished) << c.what;
        EXPECT_EQ(cap.triangles.size(), c.triangles) << c.what;
    }
    // The ear at the front is (3, 0, 1); then (1, 2, 3) is what is left.
    const solid::Cap square = solid::ear_clip(cases[0].outline);
    EXPECT_EQ(square.triangles, (std::vector<std::array<std::uint32_t, 3>>{{3, 0, 1}, {1, 2, 3}}));

    // A clockwise outline leaves both caps of its prism open, and says so.
    Solid s;
    s.prism(cases[3].outline, 0.0F, 1.0F);
    EXPECT_EQ(s.unfinished_caps(), 2U);
    EXPECT_GT(core_geometry::validate::diagnose(s.mesh()).boundary_edges, 0U);
    Solid fine;
    fine.prism(cases[0].outline, 0.0F, 1.0F);
    EXPECT_EQ(fine.unfinished_caps(), 0U);
}

// ---- Outlines

TEST(SamplesOutlines, HoledRectanglesKeepTheirCornersAndDropNearAngles) {
    struct Case {
        std::string what;
        std::uint32_t segments;
        Point c0, c1, centre;
        float radius;
        std::size_t points;
    };
    std::vector<Case> cases{
        // 96 angles and 4 corners, of which 135° and 225° fall on multiples of 3.75°.
        {"fit gauge", 96, {0, 0}, {26, 14}, {7, 7}, 3.0F, 98},
    };
    // Every exposure block: its corners lie at multiples of 11.25°.
    for (int i = 0; i < 6; ++i) {
        const float x = 4.0F + 5.0F * static_cast<float>(i);
        const std::array<float, 6> hole{0.4F, 0.5F, 0.6F, 0.8F, 1.0F, 1.2F};
        cases.push_back({"exposure " + std::to_string(i), 32, {x - 1.6F, 22.4F}, {x + 1.6F, 25.6F}, {x, 24.0F},
                         hole[static_cast<std::size_t>(i)] / 2.0F, 32});
    }
    for (const Case& c : cases) {
        const solid::Holed h = solid::holed_rectangle(c.segments, c.c0, c.c1, c.centre, c.radius);
        ASSERT_EQ(h.outer.size(), c.points) << c.what;
        ASSERT_EQ(h.inner.size(), c.points) << c.what;
        for (const Point corner : {c.c0, Point{c.c1.x, c.c0.y}, c.c1, Point{c.c0.x, c.c1.y}}) {
            EXPECT_NE(std::find(h.outer.begin(), h.outer.end(), corner), h.outer.end())
                << c.what << " corner " << corner.x << ", " << corner.y;
        }
        for (std::size_t i = 0; i < h.outer.size(); ++i) {
            const Point o = h.outer[i];
            const bool on_side = o.x == c.c0.x || o.x == c.c1.x || o.y == c.c0.y || o.y == c.c1.y;
            EXPECT_TRUE(on_side) << c.what << " point " << i;
            const double dx = h.inner[i].x - c.centre.x;
            const double dy = h.inner[i].y - c.centre.y;
            EXPECT_NEAR(std::hypot(dx, dy), c.radius, 1e-5) << c.what << " point " << i;
        }
        EXPECT_GT(doubled_area(h.outer), 0.0) << c.what;
        EXPECT_GT(doubled_area(h.inner), 0.0) << c.what;
    }
    // The first point is angle 0: straight right of the centre.
    const solid::Holed fit = solid::holed_rectangle(96, {0, 0}, {26, 14}, {7, 7}, 3.0F);
    EXPECT_EQ(fit.outer.front(), (Point{26.0F, 7.0F}));
    EXPECT_EQ(fit.inner.front(), (Point{10.0F, 7.0F}));
}

TEST(SamplesOutlines, TheMarkIsASimpleCounterClockwiseOutlineWithinTheUnitSquare) {
    const auto outline = samples::mark::outline();
    ASSERT_EQ(outline.size(), 50U);
    float lo_x = 1, hi_x = -1, lo_y = 1, hi_y = -1;
    for (const Point p : outline) {
        lo_x = std::min(lo_x, p.x);
        hi_x = std::max(hi_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_y = std::max(hi_y, p.y);
    }
    // It reaches every edge of the square, past the necks it stands on.
    EXPECT_EQ(lo_x, -0.5F);
    EXPECT_EQ(hi_x, 0.5F);
    EXPECT_EQ(lo_y, -0.5F);
    EXPECT_EQ(hi_y, 0.5F);
    EXPECT_GT(doubled_area(outline), 0.0);

    // Simple: no two edges that are not neighbours meet (segments tested exactly).
    const auto side = [](Point a, Point b, Point c) {
        const double v = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
                         (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
        return (v > 0) - (v < 0);
    };
    const auto within = [](Point a, Point b, Point c) {  // c on the line ab: inside the box of ab
        return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
               c.y <= std::max(a.y, b.y);
    };
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            const Point a = outline[i], b = outline[(i + 1) % n], c = outline[j], d = outline[(j + 1) % n];
            const int s1 = side(a, b, c), s2 = side(a, b, d), s3 = side(c, d, a), s4 = side(c, d, b);
            const bool cross = s1 * s2 < 0 && s3 * s4 < 0;
            const bool touch = (s1 == 0 && within(a, b, c)) || (s2 == 0 && within(a, b, d)) ||
                               (s3 == 0 && within(c, d, a)) || (s4 == 0 && within(c, d, b));
            EXPECT_FALSE(cross || touch) << "edges " << i << " and " << j;
        }
    }

    // Its caps finish: 48 triangles that cover the outline exactly once.
    const solid::Cap cap = solid::ear_clip(outline);
    ASSERT_TRUE(cap.finished);
    ASSERT_EQ(cap.triangles.size(), 48U);
    double covered = 0.0;
    for (const auto& [p, c, q] : cap.triangles) {
        const std::array<Point, 3> tri{outline[p], outline[c], outline[q]};
        EXPECT_GT(doubled_area(tri), 0.0);
        covered += doubled_area(tri);
    }
    EXPECT_NEAR(covered, doubled_area(outline), 1e-9);
}

TEST(SamplesOutlines, RoundedRectanglesRunFromTheBottomRightCounterClockwise) {
    struct Case {
        float size, inset;
        float half_width, half_height, radius;
    };
    // 10 wide: 0.867 x 10 = 8.67 tall, radius 0.67; inset 1: radius max(-0.33, 0.335).
    for (const Case c : {Case{10, 0, 5, 4.335F, 0.67F}, Case{10, 1, 4, 3.335F, 0.335F}}) {
        const solid::Outline o = samples::mark::rounded(c.size, c.inset);
        ASSERT_EQ(o.size(), 28U);
        EXPECT_NEAR(o[0].x, c.half_width - c.radius, 1e-5);
        EXPECT_NEAR(o[0].y, -c.half_height, 1e-5);
        EXPECT_NEAR(o[6].x, c.half_width, 1e-5);   // end of corner 0 at 0°
        EXPECT_NEAR(o[6].y, -c.half_height + c.radius, 1e-5);
        EXPECT_NEAR(o[7].y, c.half_height - c.radius, 1e-5);  // start of corner 1 at 0°
        EXPECT_NEAR(o[13].x, c.half_width - c.radius, 1e-5);  // top of corner 1 at 90°
        EXPECT_NEAR(o[13].y, c.half_height, 1e-5);
        EXPECT_NEAR(o[21].x, -c.half_width, 1e-5);  // corner 3 starts at 180°
        EXPECT_GT(doubled_area(o), 0.0);
        EXPECT_TRUE(solid::ear_clip(o).finished);
    }
}

}  // namespace
