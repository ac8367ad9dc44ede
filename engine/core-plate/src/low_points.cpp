#include "core_plate/low_points.hpp"

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "core_plate/blocks.hpp"

namespace core_plate::low_points {

namespace {

using core_geometry::math::dot;

// Whether the vertex at depth t lies lower than every one of its (at least one)
// neighbours by more than the margin.
inline bool lowest(float t, const Vec3* welded, const std::uint32_t* first, const std::uint32_t* last, Vec3 d) {
    for (const std::uint32_t* k = first; k != last; ++k) {
        if (!(t - dot(welded[*k], d) > LOW_MARGIN_MM)) return false;
    }
    return true;
}

// One block of the sweep: the depth extent, the low points and, when they are to be
// sifted by the bottom afterwards, their depths.
struct Part {
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    std::uint64_t count = 0;
    std::vector<float> depths;
};

}  // namespace

std::uint64_t LowPoints::count(const score::Faces& faces, Vec3 d, std::optional<float> bottom) {
    const Vec3* welded = faces.welded().data();
    const std::uint32_t* offsets = faces.neighbour_offsets().data();
    const std::uint32_t* neighbours = faces.neighbours().data();
    const bool seated = bottom.has_value();
    const float ceiling = seated ? *bottom - PLATE_BAND_MM : 0.0F;
    return blocks::reduce(
        faces.welded().size(), std::uint64_t{0},
        [&](std::size_t begin, std::size_t end) {
            std::uint64_t found = 0;
            for (std::size_t v = begin; v < end; ++v) {
                if (offsets[v] == offsets[v + 1]) continue;
                const float t = dot(welded[v], d);
                if (seated && !(t < ceiling)) continue;
                if (lowest(t, welded, neighbours + offsets[v], neighbours + offsets[v + 1], d)) ++found;
            }
            return found;
        },
        [](std::uint64_t a, std::uint64_t b) { return a + b; });
}

LowPoints::Sweep LowPoints::sweep(const score::Faces& faces, Vec3 d, bool seated) {
    const Vec3* welded = faces.welded().data();
    const std::uint32_t* offsets = faces.neighbour_offsets().data();
    const std::uint32_t* neighbours = faces.neighbours().data();
    // The bottom is known only at the end, so seated low points keep their depths until
    // then; there are few of them.
    Part all = blocks::reduce(
        faces.welded().size(), Part{},
        [&](std::size_t begin, std::size_t end) {
            Part p;
            for (std::size_t v = begin; v < end; ++v) {
                const float t = dot(welded[v], d);
                p.low = t < p.low ? t : p.low;
                p.high = t > p.high ? t : p.high;
                if (offsets[v] == offsets[v + 1]) continue;
                if (!lowest(t, welded, neighbours + offsets[v], neighbours + offsets[v + 1], d)) continue;
                if (seated) {
                    p.depths.push_back(t);
                } else {
                    ++p.count;
                }
            }
            return p;
        },
        [](Part a, Part b) {
            a.low = b.low < a.low ? b.low : a.low;
            a.high = b.high > a.high ? b.high : a.high;
            a.count += b.count;
            a.depths.insert(a.depths.end(), b.depths.begin(), b.depths.end());
            return a;
        });
    Sweep out{all.low, all.high, all.count};
    if (seated) {
        const float ceiling = all.high - PLATE_BAND_MM;
        for (const float t : all.depths) {
            if (t < ceiling) ++out.count;
        }
    }
    return out;
}

}  // namespace core_plate::low_points
