#include "core_slicer/offset.hpp"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <limits>
#include <optional>
#include <utility>

#include "core_base/log.hpp"

namespace core_slicer::offset {

namespace {

namespace cl = ClipperLib;

constexpr char LOG_TARGET[] = "core_slicer::offset";

// Below this in magnitude a distance moves nothing worth the polygon work.
constexpr float SHORTCUT_MM = 1e-4F;
// The grid: the (widened) box of the points fits within +-2^29 units, well inside the
// range the library handles with 64-bit products.
constexpr double GRID_HALF_SPAN = 536870912.0;
// Points closer than this many grid units, or this close to the line through their
// neighbours, are dropped by the library's path cleaning; at the scales used here that
// is far below what a 32-bit float can tell apart.
constexpr double CLEAN_DISTANCE = 1.415;
// Pieces per full turn of a round join. The library rounds each join's piece count to
// the nearest whole number and ends the join with a piece up to 1.5 pieces long, so a
// 3-degree piece keeps every change of direction under MAX_ARC_TURN_RAD, with room for
// the rounding of points to the grid.
constexpr double ARC_PIECES_PER_TURN = 120.0;
static_assert(1.5 * 2.0 * std::numbers::pi / ARC_PIECES_PER_TURN < MAX_ARC_TURN_RAD);

struct Box {
    float min_x;
    float min_y;
    float max_x;
    float max_y;
};

bool within_limit(float v) { return std::isfinite(v) && std::fabs(static_cast<double>(v)) <= COORDINATE_LIMIT_MM; }

bool within_limit(const Box& b) {
    return within_limit(b.min_x) && within_limit(b.min_y) && within_limit(b.max_x) && within_limit(b.max_y) &&
           b.min_x <= b.max_x && b.min_y <= b.max_y;
}

enum class Bounds { Fine, NoPoints, Breach };

// The box over all points; a breach when a coordinate is not a number within the limit.
std::pair<Bounds, Box> bounds_of(std::span<const Contour> contours) {
    Box box{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    bool any = false;
    for (const Contour& c : contours) {
        for (const Point& p : c.points) {
            if (!within_limit(p.x) || !within_limit(p.y)) return {Bounds::Breach, box};
            box.min_x = std::min(box.min_x, p.x);
            box.min_y = std::min(box.min_y, p.y);
            box.max_x = std::max(box.max_x, p.x);
            box.max_y = std::max(box.max_y, p.y);
            any = true;
        }
    }
    return {any ? Bounds::Fine : Bounds::NoPoints, box};
}

// Millimetres to grid units and back: x' = nearest((x - cx) * scale), with (cx, cy) the
// box's centre and scale the largest power of two that fits the box in the grid.
class Grid {
public:
    explicit Grid(const Box& b)
        : cx_((static_cast<double>(b.min_x) + static_cast<double>(b.max_x)) * 0.5),
          cy_((static_cast<double>(b.min_y) + static_cast<double>(b.max_y)) * 0.5) {
        const double half = std::max(static_cast<double>(b.max_x) - static_cast<double>(b.min_x),
                                     static_cast<double>(b.max_y) - static_cast<double>(b.min_y)) *
                            0.5;
        if (half > 0.0) {
            // half = m * 2^q with m in [0.5, 1), so half * 2^(29 - q) <= 2^29, and one
            // doubling more still fits only when half is a power of two.
            int q = 0;
            const double m = std::frexp(half, &q);
            scale_ = std::ldexp(1.0, (m == 0.5 ? 30 : 29) - q);
            if (half * scale_ > GRID_HALF_SPAN) scale_ *= 0.5;
        }
    }

    [[nodiscard]] cl::IntPoint to_grid(Point p) const {
        return {std::llround((static_cast<double>(p.x) - cx_) * scale_),
                std::llround((static_cast<double>(p.y) - cy_) * scale_)};
    }
    [[nodiscard]] Point to_mm(const cl::IntPoint& q) const {
        return {static_cast<float>(static_cast<double>(q.X) / scale_ + cx_),
                static_cast<float>(static_cast<double>(q.Y) / scale_ + cy_)};
    }
    // A distance in whole grid units.
    [[nodiscard]] double length(float mm) const {
        return static_cast<double>(std::llround(static_cast<double>(mm) * scale_));
    }

private:
    double cx_;
    double cy_;
    double scale_ = 1.0;
};

cl::Path to_grid(const Grid& grid, const Contour& c) {
    cl::Path path;
    path.reserve(c.points.size());
    for (const Point& p : c.points) path.push_back(grid.to_grid(p));
    return path;
}

// Twice the signed area on the grid. The sum is taken modulo 2^64, which gives the
// exact result whenever that fits in 64 bits, as it does on the grid.
std::int64_t doubled_grid_area(const cl::Path& path) {
    std::uint64_t sum = 0;
    const std::size_t n = path.size();
    for (std::size_t i = 0; i < n; ++i) {
        const cl::IntPoint& a = path[i];
        const cl::IntPoint& b = path[i + 1 == n ? 0 : i + 1];
        sum += static_cast<std::uint64_t>(a.X) * static_cast<std::uint64_t>(b.Y) -
               static_cast<std::uint64_t>(a.Y) * static_cast<std::uint64_t>(b.X);
    }
    return static_cast<std::int64_t>(sum);
}

// Offsets one counter-clockwise outline by `delta` grid units (positive grows it) with
// round joins and resolves it on its own: loops that turn inside out vanish.
cl::Paths offset_outline(const cl::Path& path, double delta) {
    cl::Paths out;
    if (delta == 0.0) {
        cl::SimplifyPolygon(path, out, cl::pftPositive);
        return out;
    }
    cl::ClipperOffset offsetter;
    // The library turns by 2 * acos(1 - tolerance / |delta|) per piece of a full turn.
    // Below about 38 grid units of distance it caps the pieces at |delta| * pi per
    // turn; such arcs are smaller than the grid can draw.
    offsetter.ArcTolerance = std::fabs(delta) * (1.0 - std::cos(std::numbers::pi / ARC_PIECES_PER_TURN));
    offsetter.AddPath(path, cl::jtRound, cl::etClosedPolygon);
    offsetter.Execute(out, delta);
    return out;
}

// The shapes of a union, each as its outer boundary followed by its holes; islands
// inside holes follow as shapes of their own.
std::vector<cl::Paths> shapes_of(const cl::PolyTree& tree) {
    std::vector<cl::Paths> shapes;
    std::vector<const cl::PolyNode*> outers(tree.Childs.begin(), tree.Childs.end());
    for (std::size_t i = 0; i < outers.size(); ++i) {
        const cl::PolyNode& outer = *outers[i];
        cl::Paths shape{outer.Contour};
        for (const cl::PolyNode* hole : outer.Childs) {
            shape.push_back(hole->Contour);
            outers.insert(outers.end(), hole->Childs.begin(), hole->Childs.end());
        }
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

// The union of the paths by positive winding, as shapes.
std::vector<cl::Paths> positive_union(const cl::Paths& paths) {
    if (paths.empty()) return {};
    cl::Clipper clipper;
    clipper.AddPaths(paths, cl::ptSubject, true);
    cl::PolyTree tree;
    clipper.Execute(cl::ctUnion, tree, cl::pftPositive, cl::pftPositive);
    return shapes_of(tree);
}

// b lies on the straight line through a and c. The differences of two floats and the
// products of such differences are exact in double precision, so the test is exact.
bool collinear(Point a, Point b, Point c) {
    const double ux = static_cast<double>(b.x) - static_cast<double>(a.x);
    const double uy = static_cast<double>(b.y) - static_cast<double>(a.y);
    const double vx = static_cast<double>(c.x) - static_cast<double>(b.x);
    const double vy = static_cast<double>(c.y) - static_cast<double>(b.y);
    return ux * vy == uy * vx;
}

// Drops repeated points and points on a straight line with their neighbours, around
// the closing join too.
Path cleaned(Path in) {
    Path out;
    out.reserve(in.size());
    for (const Point& p : in) {
        if (!out.empty() && out.back() == p) continue;
        while (out.size() >= 2 && collinear(out[out.size() - 2], out.back(), p)) out.pop_back();
        if (!out.empty() && out.back() == p) continue;
        out.push_back(p);
    }
    std::size_t first = 0;
    while (out.size() - first >= 3) {
        if (out.back() == out[first]) {
            out.pop_back();
        } else if (collinear(out[out.size() - 2], out.back(), out[first])) {
            out.pop_back();
        } else if (collinear(out.back(), out[first], out[first + 1])) {
            ++first;
        } else {
            break;
        }
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first));
    return out;
}

// A grid path back in millimetres, cleaned, with its doubled signed area in f32; nothing
// when it keeps 2 points or fewer or has no area.
std::optional<Contour> contour_of(const Grid& grid, const cl::Path& path) {
    Path points;
    points.reserve(path.size());
    for (const cl::IntPoint& q : path) points.push_back(grid.to_mm(q));
    points = cleaned(std::move(points));
    if (points.size() <= 2) return std::nullopt;
    const float area2 = contour::doubled_signed_area(points);
    if (!(area2 > 0.0F) && !(area2 < 0.0F)) return std::nullopt;
    return Contour{.points = std::move(points), .hole = area2 < 0.0F};
}

// The shapes in millimetres; a shape whose outer boundary is lost goes whole.
std::vector<std::vector<Contour>> shapes_in_mm(const Grid& grid, std::vector<cl::Paths> shapes) {
    std::vector<std::vector<Contour>> out;
    out.reserve(shapes.size());
    for (cl::Paths& shape : shapes) {
        cl::CleanPolygons(shape, CLEAN_DISTANCE);
        std::vector<Contour> contours;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            auto c = contour_of(grid, shape[i]);
            if (!c) {
                if (i == 0) break;
                continue;
            }
            contours.push_back(std::move(*c));
        }
        if (!contours.empty()) out.push_back(std::move(contours));
    }
    return out;
}

void log_breach(const char* what) { core_base::log::logger(LOG_TARGET)->warn(what); }

}  // namespace

std::vector<Contour> offset_contours(std::span<const Contour> contours, float hole_distance_mm,
                                     float outer_distance_mm) {
    if (contours.empty()) return {};
    if (std::fabs(hole_distance_mm) < SHORTCUT_MM && std::fabs(outer_distance_mm) < SHORTCUT_MM) {
        return {contours.begin(), contours.end()};
    }

    auto [state, box] = bounds_of(contours);
    if (state == Bounds::NoPoints) return {};
    const auto widen = static_cast<float>(
        (std::fabs(static_cast<double>(hole_distance_mm)) + std::fabs(static_cast<double>(outer_distance_mm))) * 1.1);
    box = Box{box.min_x - widen, box.min_y - widen, box.max_x + widen, box.max_y + widen};
    if (state == Bounds::Breach || !within_limit(box)) {
        log_breach("Invalid offset bounds");
        return {contours.begin(), contours.end()};
    }

    const Grid grid(box);
    const double outer_delta = grid.length(outer_distance_mm);
    const double hole_delta = grid.length(hole_distance_mm);

    try {
        cl::Paths outlines;
        for (const Contour& c : contours) {
            if (c.points.size() <= 2) continue;
            cl::Path path = to_grid(grid, c);
            const std::int64_t area2 = doubled_grid_area(path);
            if (area2 > 0) {
                cl::Paths grown = offset_outline(path, outer_delta);
                outlines.insert(outlines.end(), grown.begin(), grown.end());
            } else if (area2 < 0) {
                // A hole moves into itself as material grows: offset the hole's own area
                // the other way, then turn the result back into hole boundaries.
                cl::ReversePath(path);
                cl::Paths shrunk = offset_outline(path, -hole_delta);
                cl::ReversePaths(shrunk);
                outlines.insert(outlines.end(), shrunk.begin(), shrunk.end());
            }
        }

        std::vector<Contour> out;
        for (auto& shape : shapes_in_mm(grid, positive_union(outlines))) {
            for (Contour& c : shape) out.push_back(std::move(c));
        }
        return out;
    } catch (const cl::clipperException&) {
        // Only coordinates beyond the library's range raise it, which the grid rules out.
        log_breach("Invalid offset bounds");
        return {contours.begin(), contours.end()};
    }
}

std::vector<Piece> covered_pieces(std::span<const Contour> contours) {
    if (contours.empty()) return {};
    const auto [state, box] = bounds_of(contours);
    if (state == Bounds::NoPoints) return {};
    if (state == Bounds::Breach || !within_limit(box)) {
        log_breach("Invalid adapter bounds");
        return {};
    }

    const Grid grid(box);
    try {
        cl::Paths subject;
        subject.reserve(contours.size());
        for (const Contour& c : contours) {
            if (c.points.size() > 2) subject.push_back(to_grid(grid, c));
        }
        std::vector<Piece> pieces;
        for (auto& shape : shapes_in_mm(grid, positive_union(subject))) {
            Piece piece;
            piece.reserve(shape.size());
            for (Contour& c : shape) piece.push_back(std::move(c.points));
            pieces.push_back(std::move(piece));
        }
        return pieces;
    } catch (const cl::clipperException&) {
        log_breach("Invalid adapter bounds");
        return {};
    }
}

}  // namespace core_slicer::offset
