/*
 * Checks which pieces of one cured layer rest on which pieces of the layer beneath it, and which
 * pieces rest on nothing. Small layers are drawn as text or filled from a seeded generator, cured
 * into numbered pieces, and passed on as the upper layer's spans together with the whole lower
 * layer. The contact results are compared with a brute-force count over pixels or with
 * hand-counted pictures, the island results with expected flags and runs.
 */
#include "core_analysis/contact.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "picture.hpp"

namespace {

using core_analysis::contact::Contact;
using core_analysis::contact::contacts;
using core_analysis::contact::island_runs;
using core_analysis::contact::islands;
using core_analysis::layer::cure;
using core_analysis::layer::Cured;
using core_raster::runs::LayerRuns;

// The piece of every lit pixel, from the spans.
std::vector<int> piece_map(const Cured& c) {
    // Dark pixels keep -1, which no piece number can equal. The width is widened before
    // multiplying so that the product is not computed in 32 bits.
    std::vector<int> out(std::size_t{c.width} * c.height, -1);
    for (const auto& s : c.spans) {
        for (std::uint32_t x = s.x_start; x < s.x_end; ++x) out[std::size_t{s.row} * c.width + x] = static_cast<int>(s.piece);
    }
    return out;
}

TEST(Contacts, AgreeWithACountOverPixels) {
    std::mt19937 rng(3);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t w = 1 + rng() % 12;
        const std::uint32_t h = 1 + rng() % 10;
        picture::Pixels upper{std::vector<std::uint8_t>(std::size_t{w} * h), w, h};
        picture::Pixels lower = upper;
        for (auto& g : upper.grey) g = rng() % 2 ? 255 : 0;
        // The two layers use different greys, 255 and 200, yet the expected sums below ignore
        // grey: a shared pixel counts as one whole pixel.
        for (auto& g : lower.grey) g = rng() % 3 ? 200 : 0;
        const Cured a = cure(picture::runs_of(upper), 1, 1);
        const Cured b = cure(picture::runs_of(lower), 1, 1);

        const std::vector<int> pa = piece_map(a);
        const std::vector<int> pb = piece_map(b);
        std::map<std::pair<int, int>, Contact> expected;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const int i = pa[y * w + x];
                const int j = pb[y * w + x];
                if (i < 0 || j < 0) continue;
                Contact& c = expected[{i, j}];
                c.piece = static_cast<std::uint32_t>(i);
                c.below = static_cast<std::uint32_t>(j);
                ++c.pixels;
                // Pixel centres lie at half coordinates, so these sums are small multiples of 0.25
                // that a double holds exactly. That is why the results can be compared with
                // EXPECT_EQ, whatever order they were added in.
                c.sum_x += x + 0.5;
                c.sum_y += y + 0.5;
                c.sum_xx += (x + 0.5) * (x + 0.5);
                c.sum_yy += (y + 0.5) * (y + 0.5);
                c.sum_xy += (x + 0.5) * (y + 0.5);
            }
        }
        std::vector<Contact> want;
        // The map iterates by piece and then by the piece below, so the comparison also fixes the
        // order in which contacts are returned.
        for (const auto& [key, c] : expected) want.push_back(c);
        EXPECT_EQ(contacts(a.spans, b), want);
    }
}

TEST(Contacts, OverADarkLayerAndOverItself) {
    const LayerRuns runs = picture::draw({"##..#", "#...#", "..###", "#...."});
    const Cured c = cure(runs, 1, 1);
    ASSERT_EQ(c.pieces.size(), 3u);
    EXPECT_TRUE(contacts(c.spans, cure(picture::draw({".....", ".....", ".....", "....."}), 1, 1)).empty());

    const std::vector<Contact> self = contacts(c.spans, c);
    ASSERT_EQ(self.size(), 3u);
    // Piece 0 is the top left corner (2 + 1 pixels), piece 1 the right-hand column with its foot
    // (1 + 1 + 3), and piece 2 the lone pixel in the last row, cut off from piece 0 by the dark
    // start of row 2.
    const std::uint64_t pixels[] = {3, 5, 1};
    for (std::uint32_t p = 0; p < 3; ++p) {
        EXPECT_EQ(self[p].piece, p);
        EXPECT_EQ(self[p].below, p);
        EXPECT_EQ(self[p].pixels, pixels[p]);
    }
}

TEST(Contacts, AFinderGivesTheSameAnswerEveryTime) {
    core_analysis::contact::Finder finder;
    const Cured a = cure(picture::draw({"#.#.#", "#####"}), 1, 1);
    const Cured b = cure(picture::draw({"##.##", "#.#.#"}), 1, 1);
    const std::vector<Contact> once = contacts(a.spans, b);
    for (int i = 0; i < 3; ++i) {
        const auto found = finder.find(a.spans, b);
        // The result is copied and compared before the finder is used again. Here the single piece
        // of a rests on three pieces of b, while the swapped call gives three pieces on one.
        EXPECT_EQ(std::vector<Contact>(found.begin(), found.end()), once);
        // Another pair in between must leave nothing behind.
        (void)finder.find(b.spans, a);
    }
}

TEST(Islands, TouchingBelowAtAnyPixelIsEnoughButACornerIsNot) {
    // At 0.1 mm a pixel is 0.01 mm²: pieces of 1 pixel are at the island threshold.
    const float pitch = 0.1f;
    const Cured below = cure(picture::draw({"##.....", "##.....", ".......", "......#"}), pitch, pitch);
    struct Case {
        const char* name;
        LayerRuns upper;
        std::vector<bool> islands;
    };
    const Case cases[] = {
        {"one shared pixel", picture::draw({".......", ".####..", ".####..", "......."}), {false}},
        {"corner only", picture::draw({".......", ".......", "..###..", "..###.."}), {true}},
        {"pixel over a single pixel", picture::draw({".......", ".......", ".......", "......#"}), {false}},
        {"one pixel over nothing", picture::draw({".......", "....#..", ".......", "......."}), {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(islands(cure(c.upper, pitch, pitch), below), c.islands);
    }
    // Below 0.01 mm² a piece is never an island: half-grey pixel of 0.005 mm².
    const Cured faint = cure(picture::draw({".......", "....5..", ".......", "......."}), pitch, pitch);
    // Grey 125 gives 125 / 255 × 0.01 ≈ 0.0049 mm². The piece still has its entry in the result,
    // set to false although nothing lies under it.
    EXPECT_EQ(islands(faint, below), std::vector<bool>{false});
}

TEST(IslandRuns, LightsIslandPiecesOnly) {
    const LayerRuns below = picture::draw({"##......", "##......", "........"});
    const LayerRuns upper = picture::draw({".#3...##", ".##..#.#", "......##"});
    // The left piece drops out because its column 1 stands on lit pixels. The pixel at column 5
    // meets the right-hand piece only at corners, so it is an island of its own, exactly one pixel
    // in size.
    const LayerRuns want = picture::draw({"......##", ".....#.#", "......##"});
    EXPECT_EQ(island_runs(upper, below, 0.1f, 0.1f), want);
    // Nothing below: every piece is an island, lit at 255 whatever its grey.
    EXPECT_EQ(island_runs(upper, picture::draw({"........", "........", "........"}), 0.1f, 0.1f),
              picture::draw({".##...##", ".##..#.#", "......##"}));
}

}  // namespace
