#include "core_analysis/stack.hpp"

#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core_analysis/pull.hpp"
#include "core_base/testing.hpp"
#include "picture.hpp"

namespace {

using core_analysis::layer::cure;
using core_analysis::layer::Stretch;
using core_analysis::stack::Kind;
using core_analysis::stack::Measured;
using core_analysis::stack::Risk;
using core_raster::runs::LayerRuns;
using picture::Rect;

std::vector<Stretch> push(Measured& m, const LayerRuns& runs, float pitch, float thickness = 0.05f) {
    return m.push(cure(runs, pitch, pitch), thickness);
}

std::vector<Kind> kinds(const std::vector<Risk>& risks) {
    std::vector<Kind> out;
    for (const Risk& r : risks) out.push_back(r.kind);
    return out;
}

TEST(Stack, FirstLayerPiecesAreGroundedPartsAndRaiseNothing) {
    Measured m;
    push(m, picture::rects(40, 40, {{2, 2, 6, 6}, {10, 10, 30, 12}, {20, 20, 21, 21}}), 0.05f);
    EXPECT_TRUE(m.risks().empty());
    EXPECT_EQ(m.next_part, 3u);
    ASSERT_TRUE(m.previous);
    ASSERT_EQ(m.previous->carried.size(), 3u);
    for (std::uint32_t p = 0; p < 3; ++p) {
        const auto& c = m.previous->carried[p];
        EXPECT_TRUE(c.grounded);
        EXPECT_FALSE(c.removed);
        EXPECT_FALSE(c.island);
        EXPECT_EQ(c.part, p + 1);
        EXPECT_DOUBLE_EQ(c.section_mm2, m.previous->cured.pieces[p].area_mm2);
    }
    ASSERT_EQ(m.layers.size(), 1u);
    EXPECT_EQ(m.layers[0].pieces, 3u);
    EXPECT_NEAR(m.layers[0].area_mm2, (16 + 40 + 1) * 0.0025, 1e-6);
    EXPECT_NEAR(m.volume_mm3, (16 + 40 + 1) * 0.0025 * 0.05, 1e-9);
    EXPECT_EQ(m.thickness_mm, 0.05f);
}

constexpr std::uint32_t W = 60;
constexpr std::uint32_t H = 40;
const LayerRuns BASE = picture::rects(W, H, {{0, 0, 20, 20}});
// 10 × 20 pixels at 0.05 mm: 0.5 mm², nowhere near the base.
const LayerRuns ISLAND = picture::rects(W, H, {{0, 0, 20, 20}, {40, 10, 50, 30}});

TEST(Stack, AnIslandIsReportedOrTakenOut) {
    {
        Measured m;
        push(m, BASE, 0.05f);
        EXPECT_TRUE(push(m, ISLAND, 0.05f).empty());
        ASSERT_EQ(m.islands.size(), 1u);
        const Risk& r = m.islands[0];
        EXPECT_EQ(r.kind, Kind::Island);
        EXPECT_EQ(r.layer, 1u);
        EXPECT_NEAR(r.area_mm2, 0.5, 1e-6);
        EXPECT_NEAR(r.x_mm, 2.25, 1e-5);
        EXPECT_NEAR(r.y_mm, 1.0, 1e-5);
        EXPECT_EQ(r.severity(), std::numeric_limits<float>::infinity());
        EXPECT_EQ(m.layers[1].pieces, 2u);
        EXPECT_EQ(m.islands_removed, 0u);
    }
    {
        Measured m{.remove_islands = true};
        push(m, BASE, 0.05f);
        const std::vector<Stretch> out = push(m, ISLAND, 0.05f);
        EXPECT_TRUE(m.islands.empty());
        ASSERT_EQ(out.size(), 20u);
        EXPECT_EQ(out.front(), (Stretch{10, 40, 50}));
        EXPECT_EQ(out.back(), (Stretch{29, 40, 50}));
        EXPECT_EQ(m.islands_removed, 1u);
        ASSERT_EQ(m.erased.size(), 1u);
        EXPECT_EQ(m.erased[0].layer, 1u);
        EXPECT_EQ(m.erased[0].stretches, out);
        // The layer is measured without the island.
        EXPECT_EQ(m.layers[1].pieces, 1u);
        EXPECT_NEAR(m.layers[1].area_mm2, 1.0, 1e-6);
        EXPECT_NEAR(m.volume_mm3, 2 * 1.0 * 0.05, 1e-8);
        // Erasing the stretches leaves the base alone.
        EXPECT_EQ(core_analysis::layer::erase(ISLAND, out), BASE);
    }
}

TEST(Stack, TinyIslandsAndCornerContacts) {
    Measured m;
    push(m, BASE, 0.05f);
    // 3 pixels of 0.0025 mm² over nothing, and a square touching the base only at
    // its corner: both stand on nothing, only the square is large enough to report.
    push(m, picture::rects(W, H, {{0, 0, 20, 20}, {40, 0, 43, 1}, {20, 20, 30, 30}}), 0.05f);
    ASSERT_EQ(m.islands.size(), 1u);
    EXPECT_NEAR(m.islands[0].area_mm2, 0.25, 1e-6);
    // Two shared pixels are support enough.
    push(m, picture::rects(W, H, {{0, 0, 20, 20}, {40, 0, 43, 1}, {29, 29, 31, 31}}), 0.05f);
    EXPECT_EQ(m.islands.size(), 1u);
}

TEST(Stack, WhatHangsOnARemovedIsland) {
    const LayerRuns above = picture::rects(W, H, {{0, 0, 20, 20}, {42, 12, 48, 28}});
    for (const std::uint32_t passes : {0u, 1u}) {
        SCOPED_TRACE(passes);
        Measured m{.remove_islands = true, .hanging_passes = passes};
        push(m, BASE, 0.05f);
        push(m, ISLAND, 0.05f);
        const std::vector<Stretch> second = push(m, above, 0.05f);
        const std::vector<Stretch> third = push(m, above, 0.05f);
        EXPECT_EQ(m.islands_removed, 1u);
        ASSERT_EQ(m.hanging.size(), 1u);
        EXPECT_EQ(m.hanging[0].kind, Kind::Hanging);
        EXPECT_NEAR(m.hanging[0].area_mm2, 0.24, 1e-6);
        if (passes == 0) {
            // Raised at once over the island; nothing above it is removed.
            EXPECT_EQ(m.hanging[0].layer, 2u);
            EXPECT_TRUE(second.empty());
            EXPECT_EQ(m.erased.size(), 1u);
        } else {
            // One more layer goes, and the one above that is left hanging.
            EXPECT_EQ(m.hanging[0].layer, 3u);
            EXPECT_EQ(second.size(), 16u);
            EXPECT_EQ(m.layers[2].pieces, 1u);
            EXPECT_EQ(m.previous->carried[1].removed, false);
            EXPECT_EQ(m.erased.size(), 2u);
        }
        EXPECT_TRUE(third.empty());
        EXPECT_TRUE(m.islands.empty());
    }
}

TEST(Stack, WithoutRemovalWhatStandsOnAnIslandIsNotRaisedAgain) {
    Measured m;
    push(m, BASE, 0.05f);
    push(m, ISLAND, 0.05f);
    push(m, ISLAND, 0.05f);
    EXPECT_EQ(kinds(m.risks()), std::vector<Kind>{Kind::Island});
    EXPECT_FALSE(m.previous->carried[1].grounded);
}

// At a pitch of √0.025 mm a pixel is 0.025 mm²: 20 × 20 pixels make a 10 mm² column
// and 2 × 4 pixels a 0.2 mm² stem. The column's centroid is (18, 6) pixels, exactly
// 3 mm, from the stem's centre.
const float NECK_PITCH = static_cast<float>(std::sqrt(0.025));
const Rect COLUMN{20, 10, 40, 30};
const Rect STEM{11, 12, 13, 16};
const Rect BRIDGE{11, 12, 30, 16};

TEST(Stack, AColumnOnItsFullBaseHasNoNeck) {
    Measured m;
    for (int i = 0; i < 4; ++i) push(m, picture::rects(W, H, {COLUMN}), NECK_PITCH);
    EXPECT_TRUE(m.necks.empty());
    EXPECT_EQ(m.next_part, 1u);
    EXPECT_NEAR(m.previous->carried[0].section_mm2, 10, 1e-5);
}

TEST(Stack, AColumnOnAStemOffToTheSideIsAWeakNeck) {
    Measured m{.from_layer = 2};
    push(m, picture::rects(W, H, {STEM}), NECK_PITCH);
    push(m, picture::rects(W, H, {BRIDGE}), NECK_PITCH);
    push(m, picture::rects(W, H, {COLUMN}), NECK_PITCH);
    // The bridge and the column go on over the whole stem: one part, whose section
    // is still the stem.
    EXPECT_EQ(m.next_part, 1u);
    const auto& column = m.previous->cured.pieces[0];
    EXPECT_NEAR(column.pull, 0.02198, 5e-6);
    EXPECT_NEAR(column.gyration_mm, 1.291, 5e-4);
    ASSERT_EQ(m.necks.size(), 1u);
    const Risk& neck = m.necks.at(1);
    EXPECT_EQ(neck.kind, Kind::Neck);
    EXPECT_EQ(neck.layer, 2u);
    EXPECT_NEAR(neck.lever_mm, 3.645, 5e-4);
    EXPECT_NEAR(neck.area_mm2, 0.2, 1e-6);
    EXPECT_NEAR(neck.stress_mpa, 6.46, 5e-3);
    EXPECT_EQ(neck.severity(), neck.stress_mpa);
    EXPECT_NEAR(neck.x_mm, column.centroid_x_mm, 0);
    EXPECT_EQ(m.worst(), neck);
}

// A 15 mm square column (30 × 30 pixels of 0.5 mm) standing on 1 mm² of stems: four
// pixels spread to its corners, 6.25 mm off its centre along x and y, or one 2 × 2
// block under its centre. The spread stems resist its bending pull with their second
// moment 4 × 0.25 × 6.25² = 39.06 mm⁴ (a modulus of √(39.06 × 1) / 2 = 3.125 mm³); the
// block only as the disc of 1 mm² (π r³ / 4 = 0.1410 mm³).
TEST(Stack, TipsStandingApartCarryWhatOneStemOfTheirAreaCannot) {
    const Rect column{10, 5, 40, 35};
    struct Case {
        const char* name;
        LayerRuns stems;
        double modulus_mm3;
    };
    const double disc = std::pow(1.0, 1.5) / (4.0 * std::sqrt(std::numbers::pi));
    const Case cases[] = {
        {"spread", picture::rects(W, H, {{12, 7, 13, 8}, {37, 7, 38, 8}, {12, 32, 13, 33}, {37, 32, 38, 33}}),
         std::sqrt(39.0625) / 2.0},
        {"gathered", picture::rects(W, H, {{24, 19, 26, 21}}), disc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measured m;
        push(m, c.stems, 0.5f);
        push(m, picture::rects(W, H, {column}), 0.5f);
        EXPECT_NEAR(m.previous->carried[0].section_mm2, 1.0, 1e-9);
        const auto& piece = m.previous->cured.pieces[0];
        const double lever = 0.5 * piece.gyration_mm;
        const double stress = lever * piece.pull / c.modulus_mm3 + piece.pull / 1.0;
        if (stress < 5.0) {
            EXPECT_TRUE(m.necks.empty()) << m.necks.begin()->second.stress_mpa;
        } else {
            ASSERT_EQ(m.necks.size(), 1U);
            EXPECT_NEAR(m.necks.begin()->second.stress_mpa, stress, 1e-3 * stress);
        }
        EXPECT_EQ(stress < 5.0, std::string(c.name) == "spread") << stress;
    }
}

TEST(Stack, NecksAreJudgedFromTheFirstLayerOn) {
    Measured m{.from_layer = 3};
    push(m, picture::rects(W, H, {STEM}), NECK_PITCH);
    push(m, picture::rects(W, H, {BRIDGE}), NECK_PITCH);
    push(m, picture::rects(W, H, {COLUMN}), NECK_PITCH);
    EXPECT_TRUE(m.necks.empty());
    EXPECT_FALSE(m.hardest_pull);
}

TEST(Stack, ANarrowContactStartsANewPart) {
    Measured m;
    push(m, picture::rects(W, H, {COLUMN}), NECK_PITCH);
    // Standing on 40 of the column's 400 pixels.
    push(m, picture::rects(W, H, {{20, 10, 40, 12}}), NECK_PITCH);
    EXPECT_EQ(m.next_part, 2u);
    EXPECT_EQ(m.previous->carried[0].part, 2u);
    EXPECT_NEAR(m.previous->carried[0].section_mm2, 1.0, 1e-6);
    EXPECT_NEAR(m.previous->carried[0].section_x_mm, 30 * NECK_PITCH, 1e-6);
    EXPECT_NEAR(m.previous->carried[0].section_y_mm, 11 * NECK_PITCH, 1e-6);
}

TEST(Stack, APieceOnSeveralPartsGoesOnWithTheWidest) {
    Measured m;
    // The wide square comes first and gets part id 1, the small one id 2.
    push(m, picture::rects(W, H, {{10, 0, 30, 20}, {0, 5, 4, 9}}), 0.05f);
    push(m, picture::rects(W, H, {{0, 0, 30, 20}}), 0.05f);
    EXPECT_EQ(m.next_part, 2u);
    const auto& c = m.previous->carried[0];
    EXPECT_EQ(c.part, 1u);
    // The section is both sections together, at their area-weighted centroid.
    EXPECT_NEAR(c.section_mm2, 416 * 0.0025, 1e-6);
    EXPECT_NEAR(c.section_x_mm, (16 * 0.1 + 400 * 1.0) / 416, 1e-6);
    EXPECT_NEAR(c.section_y_mm, (16 * 0.35 + 400 * 0.5) / 416, 1e-6);
}

// A centred square of the given side at a pitch of 1 mm.
LayerRuns square(std::uint32_t side) {
    const std::uint32_t x0 = 40 - side / 2;
    return picture::rects(80, 80, {{x0, x0, x0 + side, x0 + side}});
}

TEST(Stack, HardPeelEpisodes) {
    // Sides whose pulls are about 10, 35, 40, 33 and 20 N.
    const std::uint32_t sides[] = {43, 69, 73, 68, 56};
    const float pulls[] = {10, 35, 40, 33, 20};
    Measured m;
    for (const std::uint32_t s : sides) push(m, square(s), 1.0f, 0.05f);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(m.layers[i].pull, pulls[i], 1.0);
    ASSERT_EQ(m.peels.size(), 1u);
    EXPECT_FALSE(m.peel);
    const Risk& peel = m.peels[0];
    EXPECT_EQ(peel.kind, Kind::Peel);
    EXPECT_EQ(peel.layer, 2u);
    EXPECT_EQ(peel.pull, m.layers[2].pull);
    EXPECT_NEAR(peel.x_mm, 40.5, 1e-4);  // the 73 mm square covers columns 4 to 76
    EXPECT_EQ(m.hardest_pull, (core_analysis::stack::AtLayer{2, m.layers[2].pull}));
    EXPECT_EQ(m.widest_step->layer, 1u);
    EXPECT_EQ(m.widest_step->value, m.layers[1].area_mm2 - m.layers[0].area_mm2);

    // A second run of hard layers opens another episode, left open at the end.
    push(m, square(69), 1.0f);
    push(m, square(68), 1.0f);
    ASSERT_TRUE(m.peel);
    EXPECT_EQ(m.peel->layer, 5u);
    EXPECT_EQ(kinds(m.risks()), (std::vector<Kind>{Kind::Peel, Kind::Peel}));
    EXPECT_EQ(m.worst(), m.peels[0]);
}

TEST(Stack, AThinPinIsReportedOnceItIsOneMillimetreTall) {
    const LayerRuns base = picture::rects(W, H, {{0, 0, 20, 20}});
    // 2 × 2 pixels at 0.05 mm: 0.01 mm², a diameter of 0.113 mm.
    const LayerRuns pin = picture::rects(W, H, {{9, 9, 11, 11}});
    Measured m;
    push(m, base, 0.05f);
    for (int i = 0; i < 19; ++i) push(m, pin, 0.05f);
    EXPECT_TRUE(m.thin.empty());
    for (int i = 0; i < 10; ++i) push(m, pin, 0.05f);
    ASSERT_EQ(m.thin.size(), 1u);
    const Risk& thin = m.thin[0];
    EXPECT_EQ(thin.kind, Kind::Thin);
    EXPECT_EQ(thin.layer, 1u);
    EXPECT_NEAR(thin.diameter_mm, 2 * std::sqrt(0.01 / std::numbers::pi), 1e-6);
    EXPECT_NEAR(thin.x_mm, 0.5, 1e-6);
    EXPECT_EQ(m.worst(), thin);
    EXPECT_TRUE(m.necks.empty());
}

TEST(Stack, ThinSectionsBeforeTheFirstJudgedLayerAreNotReported) {
    Measured m{.from_layer = 5};
    push(m, BASE, 0.05f);
    for (int i = 0; i < 30; ++i) push(m, picture::rects(W, H, {{9, 9, 11, 11}}), 0.05f);
    EXPECT_TRUE(m.thin.empty());
}

// A ring on the plate, a wall of 2 pixels at the edge of the panel and more around
// `hole`, at 0.1 mm, pushed `layers` times at 0.05 mm.
Measured cup_stack(Rect hole, int layers) {
    Measured m;
    const LayerRuns ring = picture::ring(hole.x1 + 10, hole.y1 + 10, {2, 2, hole.x1 + 8, hole.y1 + 8}, hole);
    for (int i = 0; i < layers; ++i) push(m, ring, 0.1f);
    return m;
}

TEST(Stack, SuctionCupsAreRisksFromTwentyCubicMillimetres) {
    // 60 × 50 pixels of 0.01 mm²: a section of 30 mm².
    const Rect hole{10, 10, 70, 60};
    {
        const Measured m = cup_stack(hole, 10);  // 0.5 mm deep, 15 mm³
        ASSERT_EQ(m.cups.size(), 1u);
        EXPECT_NEAR(m.cups[0].volume_mm3, 15, 1e-3);
        EXPECT_TRUE(m.risks().empty());
        EXPECT_FALSE(m.worst());
    }
    {
        const Measured m = cup_stack(hole, 14);  // 0.7 mm deep, 21 mm³
        ASSERT_EQ(m.cups.size(), 1u);
        const std::vector<Risk> risks = m.risks();
        ASSERT_EQ(risks.size(), 1u);
        const Risk& r = risks[0];
        EXPECT_EQ(r.kind, Kind::SuctionCup);
        EXPECT_EQ(r.layer, 0u);
        EXPECT_NEAR(r.volume_mm3, 21, 1e-3);
        EXPECT_NEAR(r.area_mm2, 30, 1e-4);
        EXPECT_NEAR(r.x_mm, 4.0, 1e-5);
        EXPECT_NEAR(r.y_mm, 3.5, 1e-5);
        EXPECT_EQ(r.severity(), r.volume_mm3);
        EXPECT_EQ(m.worst(), r);
    }
}

TEST(Stack, SuctionCupsAreRisksFromTwentyFiveSquareMillimetres) {
    // 17 layers of 0.05 mm: over 20 mm³ in both.
    const Measured narrow = cup_stack({10, 10, 93, 40}, 17);  // 83 × 30 pixels: 24.9 mm²
    ASSERT_EQ(narrow.cups.size(), 1u);
    EXPECT_NEAR(narrow.cups[0].area_mm2, 24.9, 1e-4);
    EXPECT_GT(narrow.cups[0].volume_mm3, 20);
    EXPECT_TRUE(narrow.risks().empty());
    const Measured wide = cup_stack({10, 10, 60, 60}, 17);  // 50 × 50 pixels: 25 mm²
    EXPECT_EQ(kinds(wide.risks()), std::vector<Kind>{Kind::SuctionCup});
}

Risk risk(Kind kind, std::uint64_t layer, float value = 0) {
    Risk r;
    r.kind = kind;
    r.layer = layer;
    r.stress_mpa = kind == Kind::Neck ? value : 0;
    r.pull = kind == Kind::Peel ? value : 0;
    r.diameter_mm = kind == Kind::Thin ? value : 0;
    r.x_mm = static_cast<float>(layer);  // tells equal risks apart
    return r;
}

core_analysis::cups::Cup cup(std::uint64_t layer, float area, float volume) {
    return {layer, 0, 0, area, volume};
}

TEST(Stack, RisksAreListedByLayerAndTheWorstComesFromTheFirstGroupThatHasOne) {
    Measured m;
    m.islands = {risk(Kind::Island, 7), risk(Kind::Island, 3)};
    m.hanging = {risk(Kind::Hanging, 3), risk(Kind::Hanging, 9)};
    m.necks = {{4, risk(Kind::Neck, 2, 6)}, {1, risk(Kind::Neck, 8, 6)}, {9, risk(Kind::Neck, 1, 5.5f)}};
    m.peels = {risk(Kind::Peel, 3, 40), risk(Kind::Peel, 12, 50)};
    m.peel = risk(Kind::Peel, 20, 50);
    m.cups = {cup(2, 30, 40), cup(4, 24, 90), cup(6, 26, 40), cup(0, 25, 19)};
    m.thin = {risk(Kind::Thin, 1, 0.1f), risk(Kind::Thin, 3, 0.05f), risk(Kind::Thin, 5, 0.05f)};

    // Gathered islands, hanging, necks by part id, peels, open peel, cups, thin;
    // then sorted by layer, keeping that order among equal layers.
    std::vector<std::pair<Kind, std::uint64_t>> listed;
    for (const Risk& r : m.risks()) listed.emplace_back(r.kind, r.layer);
    const std::vector<std::pair<Kind, std::uint64_t>> expected = {
        {Kind::Neck, 1},        {Kind::Thin, 1},        {Kind::Neck, 2},    {Kind::SuctionCup, 2},
        {Kind::Island, 3},      {Kind::Hanging, 3},     {Kind::Peel, 3},    {Kind::Thin, 3},
        {Kind::Thin, 5},        {Kind::SuctionCup, 6},  {Kind::Island, 7},  {Kind::Neck, 8},
        {Kind::Hanging, 9},     {Kind::Peel, 12},       {Kind::Peel, 20},
    };
    EXPECT_EQ(listed, expected);

    // 1. The lowest island or hanging part, the first of equals.
    EXPECT_EQ(m.worst(), m.islands[1]);
    m.islands.clear();
    EXPECT_EQ(m.worst(), m.hanging[0]);
    m.hanging.clear();
    // 2. The most stressed neck, the last of equals in part order.
    EXPECT_EQ(m.worst(), m.necks.at(4));
    m.necks.clear();
    // 3. The hardest peel, the open one winning a tie.
    EXPECT_EQ(m.worst(), *m.peel);
    m.peels.clear();
    m.peel.reset();
    // 4. The fullest cup among those that are risks, the last of equals.
    const std::optional<Risk> worst_cup = m.worst();
    ASSERT_TRUE(worst_cup);
    EXPECT_EQ(worst_cup->kind, Kind::SuctionCup);
    EXPECT_EQ(worst_cup->layer, 6u);
    EXPECT_EQ(worst_cup->volume_mm3, 40);
    m.cups.clear();
    // 5. The thinnest section, the last of equals.
    EXPECT_EQ(m.worst(), m.thin[2]);
    m.thin.clear();
    EXPECT_FALSE(m.worst());
}

TEST(Stack, TitlesAndNumbers) {
    const std::pair<Kind, const char*> titles[] = {
        {Kind::Island, "Unsupported island"}, {Kind::Hanging, "Part left hanging"}, {Kind::Neck, "Weak neck"},
        {Kind::Peel, "Hard peel"},            {Kind::SuctionCup, "Suction cup"},    {Kind::Thin, "Thin section"},
    };
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(titles[i].first), i);
        EXPECT_EQ(core_analysis::stack::title(titles[i].first), titles[i].second);
    }
    // A thin section of no width at all is bad, not infinitely so.
    EXPECT_EQ(risk(Kind::Thin, 0, 0).severity(), 1 / 1.1920929e-7f);
    EXPECT_EQ(risk(Kind::Thin, 0, 0.5f).severity(), 2.0f);
}

// Layers cured on the pool, many at once, then pushed in order: the measures do not
// depend on how many threads cured them.
TEST(Stack, MeasuresDoNotDependOnTheThreadCount) {
    const auto run = [] {
        constexpr std::uint32_t count = 48;
        std::vector<LayerRuns> layers;
        std::mt19937 rng(11);
        for (std::uint32_t i = 0; i < count; ++i) {
            picture::Pixels p = picture::fill(96, 64, {{20, 10, 70, 50}});
            // Blobs that come and go: islands, holes, necks.
            for (int k = 0; k < 12; ++k) {
                const std::uint32_t x = rng() % 90;
                const std::uint32_t y = rng() % 58;
                const std::uint8_t g = rng() % 3 == 0 ? 0 : 255;
                for (std::uint32_t yy = y; yy < y + 1 + rng() % 6; ++yy) {
                    for (std::uint32_t xx = x; xx < x + 1 + rng() % 6; ++xx) p.at(xx, yy) = g;
                }
            }
            layers.push_back(picture::runs_of(p));
        }
        std::vector<core_analysis::layer::Cured> cured(count);
        tbb::parallel_for(std::uint32_t{0}, count, [&](std::uint32_t i) { cured[i] = cure(layers[i], 0.05f, 0.05f); });
        Measured m{.from_layer = 2, .remove_islands = true, .hanging_passes = 1};
        for (auto& c : cured) m.push(std::move(c), 0.05f);
        return m;
    };
    const auto [one, many] = core_base::testing::in_one_and_many(run);
    EXPECT_EQ(one, many);
    EXPECT_GT(one.islands_removed, 0u);
    EXPECT_FALSE(one.cups.empty());
}

}  // namespace
