#include "core_analysis/layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <utility>
#include <vector>

#include "picture.hpp"

namespace {

using core_analysis::layer::cure;
using core_analysis::layer::Cured;
using core_analysis::layer::erase;
using core_analysis::layer::Stretch;
using core_raster::runs::LayerRuns;
using RunRecord = core_raster::runs::Run;
using picture::Pixels;
using picture::Rect;

// Plain 4-connected labelling of the pixels that `take` selects, numbered in order
// of each region's first pixel (row-major); -1 for pixels not taken. With
// `drop_border`, regions that touch the panel's edge are left out (and later
// regions renumbered), which is what an enclosed dark region is.
template <class Take>
std::vector<int> label(const Pixels& p, Take take, bool drop_border) {
    const std::uint32_t w = p.width;
    const std::uint32_t h = p.height;
    std::vector<int> out(p.grey.size(), -1);
    int next = 0;
    for (std::uint32_t y0 = 0; y0 < h; ++y0) {
        for (std::uint32_t x0 = 0; x0 < w; ++x0) {
            if (!take(p.at(x0, y0)) || out[y0 * w + x0] != -1) continue;
            std::vector<std::uint32_t> region;
            std::deque<std::pair<std::uint32_t, std::uint32_t>> queue{{x0, y0}};
            out[y0 * w + x0] = next;
            bool border = false;
            while (!queue.empty()) {
                const auto [x, y] = queue.front();
                queue.pop_front();
                region.push_back(y * w + x);
                border = border || x == 0 || y == 0 || x + 1 == w || y + 1 == h;
                const auto visit = [&](std::uint32_t nx, std::uint32_t ny) {
                    if (take(p.at(nx, ny)) && out[ny * w + nx] == -1) {
                        out[ny * w + nx] = next;
                        queue.emplace_back(nx, ny);
                    }
                };
                if (x > 0) visit(x - 1, y);
                if (x + 1 < w) visit(x + 1, y);
                if (y > 0) visit(x, y - 1);
                if (y + 1 < h) visit(x, y + 1);
            }
            if (drop_border && border) {
                for (const std::uint32_t i : region) out[i] = -2;
            } else {
                ++next;
            }
        }
    }
    for (int& v : out) v = v < 0 ? -1 : v;
    return out;
}

// Which piece every pixel belongs to according to the spans; -1 for dark pixels.
std::vector<int> pieces_of(const Cured& c) {
    std::vector<int> out(std::size_t{c.width} * c.height, -1);
    for (const auto& s : c.spans) {
        for (std::uint32_t x = s.x_start; x < s.x_end; ++x) out[std::size_t{s.row} * c.width + x] = static_cast<int>(s.piece);
    }
    return out;
}

// Which hole every pixel belongs to according to the gaps; -1 elsewhere.
std::vector<int> holes_of(const Cured& c) {
    std::vector<int> out(std::size_t{c.width} * c.height, -1);
    for (const auto& g : c.holes.gaps) {
        for (std::uint32_t x = g.x_start; x < g.x_end; ++x) out[std::size_t{g.row} * c.width + x] = static_cast<int>(g.hole);
    }
    return out;
}

TEST(Cure, SquareHasTheAreaCentroidAndGyrationOfASquare) {
    // 10 × 10 pixels at 0.05 mm: a 0.5 mm square whose centre is at (0.35, 0.25) mm.
    for (const std::uint8_t grey : {std::uint8_t{255}, std::uint8_t{128}}) {
        SCOPED_TRACE(grey);
        const Cured c = cure(picture::rects(20, 12, {{2, 0, 12, 10, grey}}), 0.05f, 0.05f);
        ASSERT_EQ(c.pieces.size(), 1u);
        const auto& p = c.pieces[0];
        EXPECT_NEAR(p.area_mm2, 0.25 * grey / 255.0, 1e-7);
        EXPECT_NEAR(p.centroid_x_mm, 0.35, 1e-6);
        EXPECT_NEAR(p.centroid_y_mm, 0.25, 1e-6);
        // √(2 × 0.5² / 12): the grey weights every moment alike, so it does not move.
        EXPECT_NEAR(p.gyration_mm, 0.2041, 5e-5);
        EXPECT_EQ(c.spans.size(), 10u);
        EXPECT_EQ(c.pitch_x_mm, 0.05f);
        EXPECT_EQ(c.width, 20u);
        EXPECT_EQ(c.height, 12u);
    }
}

TEST(Cure, FourConnectivityJoinsAlongAnEdgeOnly) {
    struct Case {
        const char* name;
        LayerRuns runs;
        std::size_t pieces;
    };
    const Case cases[] = {
        {"corner", picture::draw({"##..", "##..", "..##", "..##"}), 2},
        {"anti-diagonal corner", picture::draw({"..##", "..##", "##..", "##.."}), 2},
        {"one pixel edge", picture::draw({"##..", "##..", ".###", "..##"}), 1},
        {"greys side by side", picture::draw({"#5..", "..3#"}), 2},
        {"greys above each other", picture::draw({"#5..", ".3#."}), 1},
        {"U joins below", picture::draw({"#..#", "#..#", "####"}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cure(c.runs, 1, 1).pieces.size(), c.pieces);
    }
}

TEST(Cure, NeighbouringRunsOfDifferentGreysAreOneSpan) {
    const Cured c = cure(picture::draw({"..#5#3..", "........"}), 0.1f, 0.1f);
    ASSERT_EQ(c.spans.size(), 1u);
    EXPECT_EQ(c.spans[0], (core_analysis::layer::Span{0, 2, 6, 0}));
    // (255 + 125 + 255 + 75) / 255 pixels of 0.01 mm².
    EXPECT_NEAR(c.pieces[0].area_mm2, 0.01 * 710 / 255, 1e-8);
}

TEST(Cure, PiecesAreNumberedByTheirFirstPixel) {
    // The right-hand piece holds the first lit pixel, so it is piece 0 although the
    // left-hand piece comes first in later rows.
    const Cured c = cure(picture::draw({"...##", "#..##", "#....", "#.###"}), 1, 1);
    ASSERT_EQ(c.pieces.size(), 3u);
    EXPECT_EQ(c.spans[0].piece, 0u);  // row 0, columns 3..5
    EXPECT_EQ(c.spans[1].piece, 1u);  // row 1, column 0
    EXPECT_EQ(c.spans[2].piece, 0u);
    EXPECT_EQ(c.spans.back().piece, 2u);
    EXPECT_NEAR(c.pieces[1].centroid_y_mm, 2.5, 1e-6);
}

TEST(Cure, RunsThatAreNotNormalisedReadAsTheirPixels) {
    const LayerRuns clean = picture::draw({"..##..", ".####.", "..##.."});
    // Zero lengths, a run split in two of the same grey, a run across a row end and
    // a total beyond the panel.
    const LayerRuns messy{{{2, 0}, {0, 255}, {1, 255}, {1, 255}, {3, 0}, {0, 0}, {4, 255}, {3, 0},
                           {2, 255}, {2, 0}, {50, 255}},
                          6,
                          3};
    EXPECT_EQ(cure(messy, 0.2f, 0.3f), cure(clean, 0.2f, 0.3f));
    // A total short of the panel leaves the rest dark.
    const LayerRuns shorter{{{7, 0}, {4, 255}}, 6, 3};
    EXPECT_EQ(cure(shorter, 1, 1), cure(picture::draw({"......", ".####.", "......"}), 1, 1));
}

TEST(Cure, EmptyLayers) {
    for (const LayerRuns& runs : {LayerRuns{{}, 8, 8}, LayerRuns{{{64, 0}}, 8, 8}, LayerRuns{{{5, 255}}, 0, 8}}) {
        const Cured c = cure(runs, 0.05f, 0.05f);
        EXPECT_TRUE(c.spans.empty());
        EXPECT_TRUE(c.pieces.empty());
        EXPECT_TRUE(c.holes.gaps.empty());
        EXPECT_TRUE(c.holes.holes.empty());
        EXPECT_EQ(c.width, runs.width);
        EXPECT_EQ(c.pitch_y_mm, 0.05f);
    }
}

// On random small layers the spans, pieces and holes agree with a plain pixel flood
// fill, and the areas and centroids with a plain sum over pixels.
TEST(Cure, MatchesAPixelFloodFill) {
    std::mt19937 rng(17);
    const std::uint8_t greys[] = {0, 0, 0, 255, 255, 128, 7};
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t w = 1 + rng() % 14;
        const std::uint32_t h = 1 + rng() % 12;
        Pixels p{std::vector<std::uint8_t>(std::size_t{w} * h), w, h};
        const std::uint32_t dark = rng() % 4;  // some layers mostly lit, some mostly dark
        for (auto& g : p.grey) g = rng() % 4 < dark ? 0 : greys[rng() % std::size(greys)];
        const float pitch_x = 0.05f;
        const float pitch_y = 0.035f;
        const Cured c = cure(picture::runs_of(p), pitch_x, pitch_y);
        SCOPED_TRACE(round);

        const std::vector<int> pieces = label(p, [](std::uint8_t g) { return g > 0; }, false);
        ASSERT_EQ(pieces_of(c), pieces);
        const std::vector<int> holes = label(p, [](std::uint8_t g) { return g == 0; }, true);
        ASSERT_EQ(holes_of(c), holes);

        // Spans are whole stretches: two spans of a row never touch.
        for (std::size_t i = 1; i < c.spans.size(); ++i) {
            if (c.spans[i].row == c.spans[i - 1].row) {
                ASSERT_LT(c.spans[i - 1].x_end, c.spans[i].x_start);
            }
        }

        std::vector<double> area(c.pieces.size());
        std::vector<double> mx(c.pieces.size());
        std::vector<double> my(c.pieces.size());
        std::vector<std::uint64_t> hole_pixels(c.holes.holes.size());
        std::vector<double> hole_x(c.holes.holes.size());
        std::vector<double> hole_y(c.holes.holes.size());
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const int piece = pieces[y * w + x];
                if (piece >= 0) {
                    const double a = p.at(x, y) / 255.0 * pitch_x * pitch_y;
                    area[piece] += a;
                    mx[piece] += a * (x + 0.5) * pitch_x;
                    my[piece] += a * (y + 0.5) * pitch_y;
                }
                const int hole = holes[y * w + x];
                if (hole >= 0) {
                    ++hole_pixels[hole];
                    hole_x[hole] += x + 0.5;
                    hole_y[hole] += y + 0.5;
                }
            }
        }
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_NEAR(c.pieces[i].area_mm2, area[i], 1e-6);
            EXPECT_NEAR(c.pieces[i].centroid_x_mm, mx[i] / area[i], 1e-5);
            EXPECT_NEAR(c.pieces[i].centroid_y_mm, my[i] / area[i], 1e-5);
        }
        for (std::size_t i = 0; i < c.holes.holes.size(); ++i) {
            const auto& hole = c.holes.holes[i];
            EXPECT_EQ(hole.pixels, hole_pixels[i]);
            EXPECT_EQ(hole.sum_x, hole_x[i]);
            EXPECT_EQ(hole.sum_y, hole_y[i]);
            EXPECT_EQ(hole.linked, 0u);
            EXPECT_FALSE(hole.open);
        }
    }
}

// A layer's runs are normalised when no run is empty, no two neighbours share a
// grey and the lengths add up to the panel.
void expect_normalised(const LayerRuns& r) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < r.runs.size(); ++i) {
        EXPECT_GT(r.runs[i].length, 0u);
        if (i > 0) {
            EXPECT_NE(r.runs[i].grey, r.runs[i - 1].grey);
        }
        total += r.runs[i].length;
    }
    EXPECT_EQ(total, std::uint64_t{r.width} * r.height);
}

TEST(Erase, DarkensExactlyTheStretches) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t w = 1 + rng() % 10;
        const std::uint32_t h = 1 + rng() % 6;
        Pixels p{std::vector<std::uint8_t>(std::size_t{w} * h), w, h};
        for (auto& g : p.grey) g = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng() % 2 ? 255 : 90);
        // Runs cut into pieces of one pixel with an over-long tail, as a decoder might.
        LayerRuns runs{{}, w, h};
        for (const std::uint8_t g : p.grey) runs.runs.push_back(RunRecord{1, g});
        runs.runs.push_back(RunRecord{9, 255});

        std::vector<Stretch> stretches;
        Pixels expected = p;
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint32_t x = 0;
            while (x < w) {
                const std::uint32_t start = x + rng() % (w - x);
                const std::uint32_t end = start + 1 + rng() % (w - start);
                if (rng() % 2) {
                    stretches.push_back({y, start, end});
                    for (std::uint32_t i = start; i < end; ++i) expected.at(i, y) = 0;
                }
                x = end;
            }
        }
        const LayerRuns out = erase(runs, stretches);
        expect_normalised(out);
        EXPECT_EQ(picture::pixels_of(out).grey, expected.grey);
    }
}

TEST(Erase, NoStretchesNormalisesOnly) {
    const LayerRuns messy{{{0, 9}, {2, 255}, {3, 255}, {1, 0}, {1, 0}, {1, 40}}, 4, 3};
    const LayerRuns out = erase(messy, {});
    EXPECT_EQ(out, (LayerRuns{{{5, 255}, {2, 0}, {1, 40}, {4, 0}}, 4, 3}));
}

}  // namespace
