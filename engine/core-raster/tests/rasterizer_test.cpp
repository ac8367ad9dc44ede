/*
 * Checks the scanline rasterizer from contours in millimetres to runs of grey. Most tests go
 * through one helper, which rasterizes, checks that the runs are normalised and match the panel
 * size, and hands the result on to be expanded to pixels. Fixed shapes pin the rules for edges,
 * holes, sub-planes, grey levels, blur, mirrors and refused settings. Two random tests then
 * compare the hard-edged and the anti-aliased output with slow references that are written here
 * from geometry alone.
 */
#include "core_raster/rasterizer.hpp"
#include "core_raster/scanline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "raster_testing.hpp"

namespace {

using core_raster::error::RasterError;
using core_raster::rastered::Rastered;
using core_raster::rasterizer::Contour;
using core_raster::rasterizer::Layer;
using core_raster::rasterizer::one_plane;
using core_raster::rasterizer::RasterSettings;
using core_raster::rasterizer::ScanlineRasterizer;
using core_raster::runs::LayerRuns;
using LayerRun = core_raster::runs::Run;
using core_slicer::contour::Point;
using raster_testing::normalised;
using raster_testing::pixels_of;

// Uses one pitch for both axes and leaves the other settings at their defaults, so a test states
// only what it changes.
RasterSettings panel(std::uint32_t width, std::uint32_t height, float pitch) {
    RasterSettings s;
    s.pitch_x_mm = pitch;
    s.pitch_y_mm = pitch;
    s.width_px = width;
    s.height_px = height;
    return s;
}

// Counter-clockwise with y up.
Contour rect(float x0, float y0, float x1, float y1) { return Contour{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, false}; }

// The point order and the hole flag are flipped together so that they keep agreeing: an outline
// becomes a clockwise hole and a hole an outline.
Contour reversed(Contour c) {
    std::reverse(c.points.begin(), c.points.end());
    c.hole = !c.hole;
    return c;
}

// Uses EXPECT because the ASSERT macros of GoogleTest need a function returning void. A refused
// layer therefore records a failure and returns an empty result, and the caller goes on.
Rastered raster(const Layer& layer, const RasterSettings& s) {
    auto out = ScanlineRasterizer{}.rasterize(layer, s);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
    if (!out) return {};
    EXPECT_TRUE(normalised(out->runs));
    EXPECT_EQ(out->runs.width, s.width_px);
    EXPECT_EQ(out->runs.height, s.height_px);
    return *out;
}

std::vector<std::uint8_t> pixels(const Layer& layer, const RasterSettings& s) { return pixels_of(raster(layer, s).runs); }

std::uint8_t at(const std::vector<std::uint8_t>& p, const RasterSettings& s, std::uint32_t x, std::uint32_t y) {
    return p[std::size_t{y} * s.width_px + x];
}

TEST(Rasterize, ASquareOnThePixelGridLightsExactlyItsPixels) {
    // 10 mm at 0.125 mm is 80 pixels, and 0.125 is exact in binary, so the sides fall exactly on
    // pixel borders. Full coverage must be 255 and none 0 with or without grey levels.
    for (const std::uint8_t levels : {0, 8}) {
        RasterSettings s = panel(100, 90, 0.125F);
        s.grey_levels = levels;
        const Rastered r = raster(Layer{{rect(0, 0, 10, 10)}, {}, 0}, s);
        EXPECT_EQ(r.outside_px, 0.0F);
        const auto p = pixels_of(r.runs);
        for (std::uint32_t y = 0; y < 90; ++y) {
            for (std::uint32_t x = 0; x < 100; ++x) {
                ASSERT_EQ(at(p, s, x, y), x < 80 && y < 80 ? 255 : 0) << x << "," << y << " levels " << int{levels};
            }
        }
    }
}

TEST(Rasterize, AQuarterPixelShiftGivesPartialColumnsOn191And64) {
    const RasterSettings s = panel(100, 90, 0.125F);
    const auto p = pixels(Layer{{rect(0.03125F, 0, 10.03125F, 10)}, {}, 0}, s);
    for (std::uint32_t y = 0; y < 90; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            std::uint8_t want = 0;
            // A shift of 0.03125 mm is a quarter pixel. Column 0 is covered by 0.75, 191.25
            // rounded to 191, and column 80 by 0.25, 63.75 rounded to 64.
            if (y < 80) want = x == 0 ? 191 : x < 80 ? 255 : x == 80 ? 64 : 0;
            ASSERT_EQ(at(p, s, x, y), want) << x << "," << y;
        }
    }
}

TEST(Rasterize, ClockwiseContoursRemoveCoverage) {
    for (const bool hard : {false, true}) {
        RasterSettings s = panel(100, 90, 0.125F);
        s.hard_edges = hard;
        // A clockwise outline on its own can only take coverage away, so the panel stays one dark
        // run of 100 × 90 pixels.
        EXPECT_EQ(raster(Layer{{reversed(rect(0, 0, 10, 10))}, {}, 0}, s).runs.runs, (std::vector<LayerRun>{{9000, 0}}));
        const auto p = pixels(Layer{{rect(0, 0, 10, 10), reversed(rect(2.5F, 2.5F, 7.5F, 7.5F))}, {}, 0}, s);
        EXPECT_EQ(at(p, s, 40, 40), 0);
        EXPECT_EQ(at(p, s, 10, 10), 255);
        // The outline covers 80 × 80 pixels and the hole, 5 mm wide, takes 40 × 40 out of it.
        EXPECT_EQ(std::count(p.begin(), p.end(), 255), 6400 - 1600);
        EXPECT_EQ(std::count(p.begin(), p.end(), 0), 9000 - 4800);
    }
}

TEST(Rasterize, HardEdgesLightAPixelWhoseCentreIsOnTheLeftOrLowerSide) {
    RasterSettings s = panel(10, 6, 1.0F);
    s.hard_edges = true;
    // The sides run exactly through pixel centres. Column 2 has its centre at 2.5, on the left
    // side, and is lit; column 6 has its centre at 6.5, on the right side, and stays dark. Rows 1
    // and 4 behave the same way, so two shapes sharing a side do not both claim a pixel.
    const auto p = pixels(Layer{{rect(2.5F, 1.5F, 6.5F, 4.5F)}, {}, 0}, s);
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 10; ++x) {
            ASSERT_EQ(at(p, s, x, y), x >= 2 && x <= 5 && y >= 1 && y <= 3 ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(Rasterize, AnOutlinePastThePanelReportsHowFarAndLightsUpToTheLastColumn) {
    for (const bool hard : {false, true}) {
        RasterSettings s = panel(20, 10, 0.5F);
        s.hard_edges = hard;
        const Rastered r = raster(Layer{{rect(2.5F, 1, 11.5F, 3)}, {}, 0}, s);
        // The right side is at 11.5 / 0.5 = 23 pixels on a panel of 20, so it is 3 outside. The
        // light starts at 2.5 / 0.5 = 5 and runs to the last column.
        EXPECT_EQ(r.outside_px, 3.0F);
        const auto p = pixels_of(r.runs);
        for (std::uint32_t x = 0; x < 20; ++x) EXPECT_EQ(at(p, s, x, 3), x >= 5 ? 255 : 0) << x;
    }
    // Every side of the panel counts; the greatest distance wins.
    const Rastered r = raster(Layer{{rect(-1, -0.5F, 2, 1)}, {{rect(0, 0, 1, 7)}}, 0}, panel(20, 10, 0.5F));
    // The first outline is 2 pixels past the left and 1 past the bottom. The sub-plane reaches 7
    // mm, 14 pixels on a panel 10 high, and its 4 wins, so sub-planes count as well.
    EXPECT_EQ(r.outside_px, 4.0F);
}

TEST(Rasterize, SubPlanesGiveTheBrighterCoverageNotTheirSum) {
    const RasterSettings s = panel(4, 2, 1.0F);
    const Layer layer{{rect(0, 0, 0.5F, 1)}, {{rect(0.5F, 0, 1, 1)}}, 0};
    const auto p = pixels(layer, s);
    // The two planes cover opposite halves of the same pixel. Added up they would give 255; the
    // brighter of two halves is 127.5, rounded to 128.
    EXPECT_EQ(at(p, s, 0, 0), 128);
    EXPECT_EQ(std::count(p.begin(), p.end(), 0), 7);
    // Each sub-plane alone gives the same half pixel.
    EXPECT_EQ(pixels_of(one_plane(layer.extra_planes[0], s).runs), p);
}

TEST(Rasterize, GreyLevelsAndFloorApplyToPartlyCoveredPixels) {
    RasterSettings s = panel(4, 1, 1.0F);
    s.grey_levels = 4;
    const Layer layer{{rect(0, 0, 0.3F, 1), rect(2, 0, 3, 1)}, {}, 0};
    // A coverage of 0.3 would be about 77 without levels, and with 4 levels it becomes 127. The
    // fully covered pixel keeps 255.
    EXPECT_EQ(pixels(layer, s), (std::vector<std::uint8_t>{127, 0, 255, 0}));
    s.grey_floor = 150;
    // Both 77 and 127 are under the floor of 150, so the partly covered pixel goes dark, while
    // full coverage is not touched.
    EXPECT_EQ(pixels(layer, s), (std::vector<std::uint8_t>{0, 0, 255, 0}));

    s = panel(2, 1, 1.0F);
    for (const std::uint8_t levels : {0, 3, 8}) {
        s.grey_levels = levels;
        // Coverage of 0.985 counts as full and 0.015 as none, whatever the number of levels, so
        // slivers left by rounding do not show as grey.
        EXPECT_EQ(pixels(Layer{{rect(0, 0, 0.985F, 1), rect(1, 0, 1.015F, 1)}, {}, 0}, s),
                  (std::vector<std::uint8_t>{255, 0}))
            << int{levels};
    }
}

TEST(Rasterize, BlurAppliesBeforeLevelsAndFloorButNotToHardEdges) {
    RasterSettings s = panel(30, 20, 0.25F);
    const Layer layer{{Contour{{{1, 1}, {5.3F, 0.6F}, {6.2F, 3.9F}, {2.1F, 4.4F}}, false}}, {}, 0};
    // Taken before blur, levels and floor are set, so it holds the plain anti-aliased coverage
    // that the expected result is built from.
    const auto raw = pixels(layer, s);
    s.blur_px = 2;
    s.grey_levels = 8;
    s.grey_floor = 40;
    const auto blurred = raster_testing::naive_blur(raw, 30, 20, 2);
    std::vector<std::uint8_t> want(blurred.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The blurred byte is scaled back to a coverage from 0 to 1, because that is what the grey
        // step takes. Applying levels before the blur would give other values, as the blur would
        // mix greys that are already stepped.
        want[i] = core_raster::scanline::grey_of(static_cast<float>(blurred[i]) / 255.0F, 40, 8);
    }
    EXPECT_EQ(pixels(layer, s), want);

    RasterSettings hard = panel(30, 20, 0.25F);
    hard.hard_edges = true;
    const auto sharp = pixels(layer, hard);
    hard.blur_px = 2;
    // With hard edges the blur radius is ignored, so the output must equal the unblurred one
    // exactly.
    EXPECT_EQ(pixels(layer, hard), sharp);
}

TEST(Rasterize, MirrorsFlipThePanelAndKeepTheFill) {
    // An L with a square hole, on whole pixels so that mirrored coordinates are exact.
    const Layer layer{{Contour{{{1, 1}, {7, 1}, {7, 3}, {4, 3}, {4, 5}, {1, 5}}, false}, reversed(rect(2, 2, 3, 3))},
                      {},
                      0};
    for (const bool hard : {false, true}) {
        RasterSettings s = panel(9, 6, 1.0F);
        s.hard_edges = hard;
        const auto base = pixels(layer, s);
        // The L is 6 × 2 pixels with 3 × 2 on top, less the one-pixel hole: 17 lit pixels.
        // Checking this first keeps the mirror checks from comparing dark panels.
        ASSERT_EQ(std::count(base.begin(), base.end(), 255), 6 * 2 + 3 * 2 - 1);
        for (const auto& [mx, my] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
            s.mirror_x = mx;
            s.mirror_y = my;
            const auto p = pixels(layer, s);
            for (std::uint32_t y = 0; y < 6; ++y) {
                for (std::uint32_t x = 0; x < 9; ++x) {
                    // Mirroring one axis turns every contour's direction round, which would swap
                    // outline and hole if the winding were not corrected. Mirroring both axes
                    // keeps the direction, so all three combinations are tried.
                    ASSERT_EQ(at(p, s, x, y), at(base, s, mx ? 8 - x : x, my ? 5 - y : y)) << mx << my << hard;
                }
            }
        }
    }
}

TEST(Rasterize, EmptyAndFarAwayLayersAreDark) {
    const RasterSettings s = panel(7, 3, 1.0F);
    EXPECT_EQ(raster(Layer{}, s).runs.runs, (std::vector<LayerRun>{{21, 0}}));
    // The outline lies wholly above a panel 3 rows high. This is not an error: the layer is dark
    // and the distance, 12 - 3 = 9 pixels, is still reported.
    const Rastered above = raster(Layer{{rect(1, 10, 3, 12)}, {}, 0}, s);
    EXPECT_EQ(above.runs.runs, (std::vector<LayerRun>{{21, 0}}));
    EXPECT_EQ(above.outside_px, 9.0F);
}

TEST(Rasterize, RefusesSettingsNoPanelCanBeDrawnWith) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        RasterSettings settings;
        std::string debug;
    };
    // Several cases break two rules at once to fix the order of the checks: zero size first, then
    // too many pixels, then the pitch. 65536 × 65536 is 2^32, one more than 32 bits can hold.
    const std::vector<Case> cases{
        {panel(0, 5, 0.05F), "ZeroResolution { width: 0, height: 5 }"},
        {panel(5, 0, -1.0F), "ZeroResolution { width: 5, height: 0 }"},
        {panel(65536, 65536, 0.05F), "PanelTooLarge { width: 65536, height: 65536 }"},
        {panel(65536, 65536, 0.0F), "PanelTooLarge { width: 65536, height: 65536 }"},
        {panel(10, 10, 0.0F), "NonPositivePixelPitch(0.0)"},
        {[] {
             RasterSettings s = panel(10, 10, 0.05F);
             s.pitch_y_mm = -0.2F;
             return s;
         }(),
         "NonPositivePixelPitch(-0.2)"},
        {[&] {
             // With a NaN pitch in x and -1 in y, the error names the -1.
             RasterSettings s = panel(10, 10, nan);
             s.pitch_y_mm = -1.0F;
             return s;
         }(),
         "NonPositivePixelPitch(-1.0)"},
    };
    for (const Case& c : cases) {
        // The layer itself is a plain square, so only the settings can be the reason for refusal.
        const auto out = ScanlineRasterizer{}.rasterize(Layer{{rect(0, 0, 1, 1)}, {}, 0}, c.settings);
        ASSERT_FALSE(out.has_value()) << c.debug;
        EXPECT_EQ(out.error().debug(), c.debug);
    }
}

TEST(Rasterize, AcceptsTheLargestPanelALayerCanIndex) {
    const RasterSettings s = panel(65535, 65535, 0.05F);
    // 65535 × 65535 = 4294836225 pixels still fits in 32 bits. The square covers pixel (1, 1), so
    // a full row and one more pixel, 65536, come before it. The runs are compared directly, since
    // expanding them would take about 4 GB.
    const Rastered r = raster(Layer{{rect(0.05F, 0.05F, 0.1F, 0.1F)}, {}, 0}, s);
    EXPECT_EQ(r.runs.runs, (std::vector<LayerRun>{{65536, 0}, {1, 255}, {4294836225U - 65537, 0}}));
}

// Random polygons in pixel units on a 1/16 grid offset by 1/32: no vertex lies on a
// row's centre line, and a centre that is not exactly on a side is at least 1e-4
// pixels away from it, far beyond f32 rounding.
std::vector<std::vector<Point>> random_rings(std::mt19937& rng, std::uint32_t w, std::uint32_t h) {
    // Gives one to three rings of 3 to 8 points. Star rings visit sorted angles round a centre, so
    // they turn one way, and about a third of these are reversed. The other rings take points
    // anywhere up to about 3 pixels outside the panel, so they can cross themselves and overhang
    // the edges.
    std::vector<std::vector<Point>> rings(1 + rng() % 3);
    for (auto& ring : rings) {
        const int n = 3 + static_cast<int>(rng() % 6);
        const bool star = rng() % 2 == 0;
        const double cx = std::uniform_real_distribution<double>(0, w)(rng);
        const double cy = std::uniform_real_distribution<double>(0, h)(rng);
        std::vector<double> angles(static_cast<std::size_t>(n));
        for (auto& a : angles) a = std::uniform_real_distribution<double>(0, 2 * std::numbers::pi)(rng);
        std::sort(angles.begin(), angles.end());
        const bool clockwise = rng() % 3 == 0;
        for (int i = 0; i < n; ++i) {
            double x = 0;
            double y = 0;
            if (star) {
                const double radius = std::uniform_real_distribution<double>(0.5, 0.6 * std::max(w, h))(rng);
                const double a = angles[static_cast<std::size_t>(clockwise ? n - 1 - i : i)];
                x = cx + radius * std::cos(a);
                y = cy + radius * std::sin(a);
            } else {
                x = std::uniform_real_distribution<double>(-3, w + 3)(rng);
                y = std::uniform_real_distribution<double>(-3, h + 3)(rng);
            }
            // Rounding to the grid comes after the shape is chosen. The shift of 1/32 is what
            // keeps the points off the centre lines, which lie at halves.
            ring.push_back(Point{static_cast<float>(std::round(x * 16) / 16 + 1.0 / 32),
                                 static_cast<float>(std::round(y * 16) / 16 + 1.0 / 32)});
        }
    }
    return rings;
}

// Turns pixel units into millimetres. The tests pass a pitch of 0.5, a power of two, so scaling
// the grid points loses nothing. The hole flag is not set even for clockwise rings; the tests
// expect the point order to decide the fill.
Layer layer_of(const std::vector<std::vector<Point>>& rings, float pitch) {
    Layer layer;
    for (const auto& ring : rings) {
        Contour c;
        for (const Point& p : ring) c.points.push_back(Point{p.x * pitch, p.y * pitch});
        layer.contours.push_back(c);
    }
    return layer;
}

TEST(Rasterize, HardEdgesMatchAPerPixelCentreTestOnRandomPolygons) {
    std::mt19937 rng(99);
    const float pitch = 0.5F;
    int compared = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const std::uint32_t w = 1 + rng() % 24;
        const std::uint32_t h = 1 + rng() % 16;
        const auto rings = random_rings(rng, w, h);
        RasterSettings s = panel(w, h, pitch);
        s.hard_edges = true;
        const auto p = pixels(layer_of(rings, pitch), s);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // Winding of the sides crossing the centre's row to the left of the centre.
                const double cx = x + 0.5;
                const double cy = y + 0.5;
                int winding = 0;
                bool on_side = false;
                for (const auto& ring : rings) {
                    for (std::size_t i = 0; i < ring.size(); ++i) {
                        const Point a = ring[i];
                        const Point b = ring[(i + 1) % ring.size()];
                        const double ax = a.x, ay = a.y, bx = b.x, by = b.y;
                        // Half-open spans count a corner shared by two sides once, and a
                        // horizontal side never matches.
                        if (!((ay <= cy && cy < by) || (by <= cy && cy < ay))) continue;
                        // Sign of (crossing x − cx), times the sign of (by − ay).
                        const double n = (ax - cx) * (by - ay) + (cy - ay) * (bx - ax);
                        if (n == 0) on_side = true;
                        const bool left = (by > ay) ? n < 0 : n > 0;
                        // A counter-clockwise ring has its falling side on the left, so falling
                        // sides count +1 and a centre inside ends at 1. Past the right side the
                        // rising side takes it back to 0.
                        if (left) winding += ay > by ? 1 : -1;
                    }
                }
                // Centres exactly on a side are left to the fixed hard-edge test, which pins which
                // side lights them.
                if (on_side) continue;
                ++compared;
                // Overlapping outlines give 2 or more and are still lit, while a clockwise ring
                // alone gives -1 and stays dark.
                ASSERT_EQ(at(p, s, x, y), winding > 0 ? 255 : 0) << "trial " << trial << " pixel " << x << "," << y;
            }
        }
    }
    // Guards against a test that passes because nearly all centres were skipped.
    EXPECT_GT(compared, 10000);
}

// Signed area of a polygon clipped to the unit square at (x, y): Sutherland–Hodgman
// against the four sides keeps the winding of every point inside the square.
double clipped_area(const std::vector<Point>& ring, double x, double y) {
    std::vector<std::pair<double, double>> poly;
    for (const Point& p : ring) poly.emplace_back(p.x, p.y);
    // Cuts the polygon by one side of the square, keeping the inside points and adding a point
    // where a side passes through. The crossing function is called only when the two ends lie on
    // different sides of the line, so its divisor is not zero.
    const auto clip = [&](auto inside, auto cross) {
        std::vector<std::pair<double, double>> out;
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const auto a = poly[i];
            const auto b = poly[(i + 1) % poly.size()];
            const bool ia = inside(a);
            const bool ib = inside(b);
            if (ia) out.push_back(a);
            if (ia != ib) out.push_back(cross(a, b));
        }
        poly = std::move(out);
    };
    const auto at_x = [](double v) {
        return [v](std::pair<double, double> a, std::pair<double, double> b) {
            const double t = (v - a.first) / (b.first - a.first);
            // The cut coordinate is set to v itself and not interpolated, so rounding cannot leave
            // the new point slightly off the line.
            return std::pair{v, a.second + t * (b.second - a.second)};
        };
    };
    const auto at_y = [](double v) {
        return [v](std::pair<double, double> a, std::pair<double, double> b) {
            const double t = (v - a.second) / (b.second - a.second);
            return std::pair{a.first + t * (b.first - a.first), v};
        };
    };
    clip([&](auto p) { return p.first >= x; }, at_x(x));
    clip([&](auto p) { return p.first <= x + 1; }, at_x(x + 1));
    clip([&](auto p) { return p.second >= y; }, at_y(y));
    clip([&](auto p) { return p.second <= y + 1; }, at_y(y + 1));
    double twice = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const auto a = poly[i];
        const auto b = poly[(i + 1) % poly.size()];
        // The cross products add up to twice the signed area, positive for counter-clockwise
        // rings. The unit square gives 0 + 1 + 1 + 0 = 2, so an area of 1. A polygon cut away
        // entirely has no points and gives 0.
        twice += a.first * b.second - b.first * a.second;
    }
    return twice / 2;
}

TEST(Rasterize, AntiAliasingMatchesTheExactCoveredAreaOnRandomPolygons) {
    std::mt19937 rng(4242);
    const float pitch = 0.5F;
    int compared = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const std::uint32_t w = 1 + rng() % 20;
        const std::uint32_t h = 1 + rng() % 14;
        const auto rings = random_rings(rng, w, h);
        const RasterSettings s = panel(w, h, pitch);
        const auto p = pixels(layer_of(rings, pitch), s);
        // Within a band where a side crosses the panel's left or right edge, the side
        // is clamped to the edge as a whole (its ends each moved onto the panel), which
        // is not the exact clipped area; those bands are left out.
        std::vector<bool> clamped(h, false);
        for (const auto& ring : rings) {
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point a = ring[i];
                const Point b = ring[(i + 1) % ring.size()];
                for (const double edge_x : {0.0, static_cast<double>(w)}) {
                    // Only a side with its ends on different sides of the panel edge crosses it,
                    // which also keeps the division below from being by zero.
                    if ((a.x < edge_x) == (b.x < edge_x)) continue;
                    const double y = a.y + (edge_x - a.x) / (double{b.x} - a.x) * (double{b.y} - a.y);
                    // The whole part of y is the pixel row of the crossing, so only that row is
                    // dropped for this crossing.
                    if (y >= 0 && y < h) clamped[static_cast<std::size_t>(y)] = true;
                }
            }
        }
        for (std::uint32_t y = 0; y < h; ++y) {
            if (clamped[y]) continue;
            for (std::uint32_t x = 0; x < w; ++x) {
                double c = 0;
                // Areas carry their sign, so holes subtract, and coverage counts once per winding.
                // Two outlines over the same half of a pixel add up to 1.0, full and not half. The
                // clamp then limits overlaps to 1 and lone holes to 0.
                for (const auto& ring : rings) c += clipped_area(ring, x, y);
                c = std::clamp(c, 0.0, 1.0);
                // The grey jumps at these two limits: just above 0.02 it is 5, at or below it 0. A
                // rounding difference could land on either side, so coverages within 0.001 of a
                // limit are not compared.
                if (std::abs(c - 0.02) < 1e-3 || std::abs(c - 0.98) < 1e-3) continue;
                const int want = c <= 0.02 ? 0 : c >= 0.98 ? 255 : static_cast<int>(std::lround(c * 255));
                ++compared;
                // The rasterizer may round a value near a half to the other neighbour, so one grey
                // step of difference is allowed.
                ASSERT_NEAR(at(p, s, x, y), want, 1) << "trial " << trial << " pixel " << x << "," << y << " c " << c;
            }
        }
    }
    // With rows and limits left out, this makes sure that enough pixels were still compared.
    EXPECT_GT(compared, 10000);
}

}  // namespace
