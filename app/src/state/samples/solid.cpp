// The mesh builder of the test prints: rings, walls, prisms with ear-clipped caps,
// plates with a hole, solids of revolution, and the binary STL writer.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "quorvel_app/samples.hpp"

namespace quorvel_app::samples::solid {

namespace {

using core_geometry::mesh::Triangle;
using core_geometry::mesh::Vec3;

// Cross product of (b - a) and (c - a) in double precision: the doubled signed area,
// positive when a, b, c turn counter-clockwise.
double turn(Point a, Point b, Point c) {
    // Each coordinate is widened before the subtraction, so that rounding to float does not spoil
    // the sign for points that are nearly in line.
    const double bx = static_cast<double>(b.x) - static_cast<double>(a.x);
    const double by = static_cast<double>(b.y) - static_cast<double>(a.y);
    const double cx = static_cast<double>(c.x) - static_cast<double>(a.x);
    const double cy = static_cast<double>(c.y) - static_cast<double>(a.y);
    // For (0,0), (1,0), (0,1) this is 1 * 1 - 0 * 0 = 1, a left turn; points in line give 0.
    return bx * cy - by * cx;
}

// Whether q lies inside the counter-clockwise triangle (a, b, c) or on its sides.
bool inside_or_on(Point a, Point b, Point c, Point q) {
    return turn(a, b, q) >= 0.0 && turn(b, c, q) >= 0.0 && turn(c, a, q) >= 0.0;
}

// Mesh indices are 32 bits wide, so a mesh must stay below 2^32 vertices for this narrowing to
// hold.
std::uint32_t index_of(std::size_t i) { return static_cast<std::uint32_t>(i); }

// Writes the least significant byte first whatever the host's byte order, as binary STL needs:
// 0x01020304 becomes 04 03 02 01.
void put_u32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8U);
    at[2] = static_cast<std::uint8_t>(v >> 16U);
    at[3] = static_cast<std::uint8_t>(v >> 24U);
}

}  // namespace

// Takes a counter-clockwise outline and returns triangles as indices into it, n - 2 of them when
// it finishes. A square 0, 1, 2, 3 first loses corner 0 as (3, 0, 1), and (1, 2, 3) is what
// remains. Fewer than three points give no triangles.
Cap ear_clip(std::span<const Point> outline) {
    Cap cap;
    const std::size_t n = outline.size();
    if (n < 3) return cap;
    std::vector<std::uint32_t> left(n);
    // Holds the corners not yet cut off, in outline order, so that neighbours in this list are
    // neighbours on the remaining outline.
    for (std::size_t i = 0; i < n; ++i) left[i] = index_of(i);
    cap.triangles.reserve(n - 2);
    while (left.size() > 3) {
        const std::size_t m = left.size();
        bool clipped = false;
        for (std::size_t i = 0; i < m && !clipped; ++i) {
            const std::uint32_t prev = left[(i + m - 1) % m];
            const std::uint32_t cur = left[i];
            const std::uint32_t next = left[(i + 1) % m];
            const Point p = outline[prev];
            const Point c = outline[cur];
            const Point q = outline[next];
            // An ear needs a strict left turn. Straight and inward corners are passed over, and so
            // is a NaN, which fails the comparison.
            if (!(turn(p, c, q) > 0.0)) continue;
            bool blocked = false;
            for (const std::uint32_t other : left) {
                // The ear's own corners lie on the triangle and would block it every time. They
                // are told apart by index, so another corner at the same place still blocks.
                if (other == prev || other == cur || other == next) continue;
                if (inside_or_on(p, c, q, outline[other])) {
                    blocked = true;
                    break;
                }
            }
            if (blocked) continue;
            cap.triangles.push_back({prev, cur, next});
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
        }
        // A full round without an ear, as with a clockwise outline, would repeat for ever. The
        // triangles found so far are returned and finished tells the caller that the cap has a
        // gap.
        if (!clipped) {
            cap.finished = false;
            return cap;
        }
    }
    cap.triangles.push_back({left[0], left[1], left[2]});
    return cap;
}

// Sends rays from the centre and takes, for each angle, one point on the rectangle and one on the
// circle. Both rings therefore have equal length and matching indices, which tube relies on.
// corner0 is the low corner, corner1 the high one, and the centre must lie between them.
Holed holed_rectangle(std::uint32_t segments, Point corner0, Point corner1, Point centre, float radius) {
    constexpr double TAU = 2.0 * std::numbers::pi;
    const double x0 = corner0.x;
    const double y0 = corner0.y;
    const double x1 = corner1.x;
    const double y1 = corner1.y;
    const double cx = centre.x;
    const double cy = centre.y;
    const double r = radius;

    std::vector<double> angles;
    angles.reserve(std::size_t{segments} + 4);
    for (std::uint32_t k = 0; k < segments; ++k) angles.push_back(TAU * static_cast<double>(k) / segments);
    // The corners' own angles join the even steps; without them the outer ring would cut across
    // the rectangle's corners.
    for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x1, y1}, std::pair{x0, y1}}) {
        double a = std::atan2(y - cy, x - cx);
        // atan2 answers in -π to π, while the even steps run from 0 to 2π; both must share one
        // range before the sort.
        if (a < 0.0) a += TAU;
        angles.push_back(a);
    }
    std::sort(angles.begin(), angles.end());

    Holed holed;
    holed.outer.reserve(angles.size());
    holed.inner.reserve(angles.size());
    double kept = 0.0;
    bool any = false;
    for (const double a : angles) {
        // Angles closer than 0.0001 to the last one kept are dropped, as they would make slivers.
        // With 32 segments and a centred square, the corner angles fall on steps 4, 12, 20 and 28,
        // so 36 angles shrink to 32.
        if (any && a - kept <= 0.0001) continue;
        kept = a;
        any = true;
        const double c = std::cos(a);
        const double s = std::sin(a);
        constexpr double NEVER = std::numeric_limits<double>::infinity();
        // tx and ty are the distances along the ray to the upright and the level side it heads
        // for. A ray almost parallel to a side never reaches it, so that distance stays infinite
        // and the other one wins.
        double tx = NEVER;
        if (c > 0.000001) tx = (x1 - cx) / c;
        else if (c < -0.000001) tx = (x0 - cx) / c;
        double ty = NEVER;
        if (s > 0.000001) ty = (y1 - cy) / s;
        else if (s < -0.000001) ty = (y0 - cy) / s;
        double ox = 0.0;
        double oy = 0.0;
        if (std::abs(tx - ty) <= 1e-9 * std::min(tx, ty)) {
            // Leaves through a corner (the corner's own angle, or an equal one of the
            // segments): the corner itself, not a point a rounding error beside it.
            ox = c > 0.0 ? x1 : x0;
            oy = s > 0.0 ? y1 : y0;
        } else if (tx < ty) {
            ox = c > 0.0 ? x1 : x0;
            oy = std::clamp(cy + tx * s, y0, y1);
        } else {
            oy = s > 0.0 ? y1 : y0;
            ox = std::clamp(cx + ty * c, x0, x1);
        }
        holed.outer.push_back({static_cast<float>(ox), static_cast<float>(oy)});
        holed.inner.push_back({static_cast<float>(cx + r * c), static_cast<float>(cy + r * s)});
    }
    return holed;
}

// Appends the lower ring and then the upper one, each in outline order, and returns where they
// start. Both starts are worked out before anything is appended.
Rings Solid::rings(std::span<const Point> outline, float z0, float z1) {
    auto& positions = mesh_.positions;
    const Rings r{index_of(positions.size()), index_of(positions.size() + outline.size())};
    positions.reserve(positions.size() + 2 * outline.size());
    for (const Point p : outline) positions.push_back({p.x, p.y, z0});
    for (const Point p : outline) positions.push_back({p.x, p.y, z1});
    return r;
}

// Joins two rings of equal count by two triangles per step. For counter-clockwise rings with a
// below b the faces look outward; flipped turns them inward, for the wall of a hole.
void Solid::wall(std::uint32_t a, std::uint32_t b, std::uint32_t count, bool flipped) {
    auto& triangles = mesh_.triangles;
    triangles.reserve(triangles.size() + 2 * std::size_t{count});
    for (std::uint32_t k = 0; k < count; ++k) {
        // The last step joins back to the first point: with a count of 4, k = 3 pairs with 0.
        const std::uint32_t k1 = k + 1 == count ? 0 : k + 1;
        if (flipped) {
            triangles.push_back({a + k, b + k, b + k1});
            triangles.push_back({a + k, b + k1, a + k1});
        } else {
            triangles.push_back({a + k, a + k1, b + k1});
            triangles.push_back({a + k, b + k1, b + k});
        }
    }
}

// The outline must run counter-clockwise and z0 lie below z1 for the faces to look outward. n
// points give 4n - 4 triangles when the caps finish, so a box has 12.
void Solid::prism(std::span<const Point> outline, float z0, float z1) {
    if (outline.size() < 3) return;
    const Rings r = rings(outline, z0, z1);
    const Cap cap = ear_clip(outline);
    auto& triangles = mesh_.triangles;
    triangles.reserve(triangles.size() + 2 * cap.triangles.size());
    for (const auto& [prev, cur, next] : cap.triangles) {
        // The lower cap swaps two corners so that it faces down, while the upper one keeps the
        // outline's direction.
        triangles.push_back({r.lower + prev, r.lower + next, r.lower + cur});
        triangles.push_back({r.upper + prev, r.upper + cur, r.upper + next});
    }
    // One ear clipping serves both caps, so a failure counts twice.
    if (!cap.finished) unfinished_caps_ += 2;
    wall(r.lower, r.upper, index_of(outline.size()), false);
}

// outer[i] and inner[i] must belong together, both rings counter-clockwise; rings of different
// length add nothing. Each step gives eight triangles, so 32 points give 256.
void Solid::tube(std::span<const Point> outer, std::span<const Point> inner, float z0, float z1) {
    const std::size_t n = outer.size();
    if (n < 3 || inner.size() != n) return;
    const Rings o = rings(outer, z0, z1);
    const Rings in = rings(inner, z0, z1);
    const std::uint32_t count = index_of(n);
    wall(o.lower, o.upper, count, false);
    wall(in.lower, in.upper, count, true);
    auto& triangles = mesh_.triangles;
    triangles.reserve(triangles.size() + 4 * n);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t i1 = i + 1 == count ? 0 : i + 1;
        triangles.push_back({o.upper + i, o.upper + i1, in.upper + i1});
        triangles.push_back({o.upper + i, in.upper + i1, in.upper + i});
        triangles.push_back({o.lower + i, in.lower + i1, o.lower + i1});
        triangles.push_back({o.lower + i, in.lower + i, in.lower + i1});
    }
}

// The profile is a closed loop whose last point joins the first. It has to run out along the foot,
// up the side and back to the axis for the faces to look outward.
void Solid::revolve(std::span<const Profile> profile, std::uint32_t segments, float cx, float cy) {
    if (segments < 3 || profile.size() < 2) return;
    constexpr double TAU = 2.0 * std::numbers::pi;
    auto& positions = mesh_.positions;
    struct Ring {
        std::uint32_t first = 0;
        bool pole = false;
    };
    std::vector<Ring> ring_of;
    ring_of.reserve(profile.size());
    for (const Profile p : profile) {
        // A point on the axis gets a single shared vertex in place of a ring of coinciding ones.
        const Ring ring{index_of(positions.size()), p.radius <= 0.0001F};
        ring_of.push_back(ring);
        if (ring.pole) {
            positions.push_back({cx, cy, p.height});
            continue;
        }
        for (std::uint32_t j = 0; j < segments; ++j) {
            const double a = TAU * static_cast<double>(j) / segments;
            const double r = p.radius;
            positions.push_back({static_cast<float>(static_cast<double>(cx) + r * std::cos(a)),
                                 static_cast<float>(static_cast<double>(cy) + r * std::sin(a)), p.height});
        }
    }
    // Step segments wraps round to step 0, and a pole gives the same vertex for any step.
    const auto at = [&](std::size_t k, std::uint32_t j) {
        const Ring ring = ring_of[k];
        return ring.pole ? ring.first : ring.first + (j == segments ? 0 : j);
    };
    auto& triangles = mesh_.triangles;
    for (std::size_t k = 0; k < profile.size(); ++k) {
        const std::size_t k1 = k + 1 == profile.size() ? 0 : k + 1;
        for (std::uint32_t j = 0; j < segments; ++j) {
            const std::uint32_t a = at(k, j);
            const std::uint32_t b = at(k, j + 1);
            const std::uint32_t c = at(k1, j);
            const std::uint32_t d = at(k1, j + 1);
            // At a pole two corners coincide and that triangle is left out. A cylinder of four
            // profile points and 32 segments has 32 foot, 64 side and 32 top triangles, and its
            // closing edge along the axis adds none.
            if (a != b) triangles.push_back({a, b, d});
            if (c != d) triangles.push_back({a, d, c});
        }
    }
}

// A true quarter turn, not a mirroring, so the triangles keep their direction and need no change.
// The caller takes vertex_count before adding a body and passes it here, which leaves earlier
// bodies alone.
void Solid::turn_about_x(std::size_t first) {
    auto& positions = mesh_.positions;
    for (std::size_t i = first; i < positions.size(); ++i) {
        const Vec3 p = positions[i];
        positions[i] = {p.x, -p.z, p.y};
    }
}

std::vector<std::uint8_t> stl(const core_geometry::mesh::Mesh& mesh) {
    constexpr std::size_t HEADER = 80;
    constexpr std::size_t FACET = 50;
    const std::size_t count = mesh.triangles.size();
    // The zero fill matters: the header, the normals and the two bytes ending each facet are never
    // written later. Twelve triangles take 80 + 4 + 600 = 684 bytes.
    std::vector<std::uint8_t> bytes(HEADER + 4 + FACET * count, 0);
    put_u32(bytes.data() + HEADER, static_cast<std::uint32_t>(count));
    for (std::size_t t = 0; t < count; ++t) {
        std::uint8_t* facet = bytes.data() + HEADER + 4 + FACET * t;
        const Triangle& tri = mesh.triangles[t];
        for (std::size_t c = 0; c < 3; ++c) {
            // An index beyond the positions writes the origin instead of reading past the array.
            const Vec3 p = tri[c] < mesh.positions.size() ? mesh.positions[tri[c]] : Vec3{};
            std::uint8_t* corner = facet + 12 + 12 * c;  // after the zero normal
            put_u32(corner, std::bit_cast<std::uint32_t>(p.x));
            put_u32(corner + 4, std::bit_cast<std::uint32_t>(p.y));
            put_u32(corner + 8, std::bit_cast<std::uint32_t>(p.z));
        }
    }
    return bytes;
}

}  // namespace quorvel_app::samples::solid
