#pragma once
// Small layers for tests, drawn as pictures or rectangles, and a plain pixel form to
// check the run-based code against.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core_raster/runs.hpp"

namespace picture {

using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

// One grey per pixel, row-major.
struct Pixels {
    std::vector<std::uint8_t> grey;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return grey[std::size_t{y} * width + x]; }
    std::uint8_t& at(std::uint32_t x, std::uint32_t y) { return grey[std::size_t{y} * width + x]; }
};

// Normalised runs of the pixels.
inline LayerRuns runs_of(const Pixels& p) {
    LayerRuns out{{}, p.width, p.height};
    for (const std::uint8_t g : p.grey) {
        if (!out.runs.empty() && out.runs.back().grey == g) {
            ++out.runs.back().length;
        } else {
            out.runs.push_back(Run{1, g});
        }
    }
    return out;
}

// The pixels of the runs: missing pixels dark, pixels past the panel dropped.
inline Pixels pixels_of(const LayerRuns& runs) {
    Pixels p{std::vector<std::uint8_t>(std::size_t{runs.width} * runs.height, 0), runs.width, runs.height};
    std::size_t pos = 0;
    for (const Run& r : runs.runs) {
        for (std::uint32_t i = 0; i < r.length && pos < p.grey.size(); ++i) p.grey[pos++] = r.grey;
    }
    return p;
}

// One string per row: '.' is dark, '#' is 255, a digit d is grey 25 × d.
inline LayerRuns draw(std::initializer_list<std::string_view> rows) {
    Pixels p;
    p.height = static_cast<std::uint32_t>(rows.size());
    p.width = rows.size() == 0 ? 0 : static_cast<std::uint32_t>(rows.begin()->size());
    for (const std::string_view row : rows) {
        for (const char c : row) {
            p.grey.push_back(c == '#' ? 255 : c >= '1' && c <= '9' ? static_cast<std::uint8_t>(25 * (c - '0')) : 0);
        }
    }
    return runs_of(p);
}

// Columns [x0, x1) of rows [y0, y1) at the given grey.
struct Rect {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    std::uint8_t grey = 255;
};

inline Pixels fill(std::uint32_t width, std::uint32_t height, std::initializer_list<Rect> rects) {
    Pixels p{std::vector<std::uint8_t>(std::size_t{width} * height, 0), width, height};
    for (const Rect& r : rects) {
        for (std::uint32_t y = r.y0; y < r.y1; ++y) {
            for (std::uint32_t x = r.x0; x < r.x1; ++x) p.at(x, y) = r.grey;
        }
    }
    return p;
}

inline LayerRuns rects(std::uint32_t width, std::uint32_t height, std::initializer_list<Rect> rs) {
    return runs_of(fill(width, height, rs));
}

// A square ring: the rectangle with a rectangular hole.
inline LayerRuns ring(std::uint32_t width, std::uint32_t height, Rect outer, Rect hole) {
    Pixels p = fill(width, height, {outer});
    for (std::uint32_t y = hole.y0; y < hole.y1; ++y) {
        for (std::uint32_t x = hole.x0; x < hole.x1; ++x) p.at(x, y) = 0;
    }
    return runs_of(p);
}

}  // namespace picture
