// The window frame's geometry, checked against values worked out by hand.

#include "quorvel_app/panels/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace layout = quorvel_app::panels::layout;

// Each case after the first changes one field from the defaults, so it shows that this field alone
// is enough to bring up the working layout. The all-default case must stay on the start page,
// which also means tool_is_select has to default to true.
TEST(PanelsLayout, StartPageShowsOnlyWhileNothingIsWorkedOn) {
    struct Case {
        std::string what;
        layout::Shown shown;
        bool working;
    };
    const std::vector<Case> cases = {
        {"nothing at all", {}, false},
        {"a model", {.has_models = true}, true},
        {"a project file", {.has_project = true}, true},
        {"an opened sliced file", {.sliced_open = true}, true},
        {"an import running", {.importing = true}, true},
        {"another tool", {.tool_is_select = false}, true},
        {"the stage shown before (plate emptied since)", {.stage_shown = true}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(layout::working_layout(c.shown), c.working) << c.what;
}

TEST(PanelsLayout, HeightsNeverGoNegative) {
    // A card gets the height passed in less 18, cut off at zero: 956 gives 938, 18 gives exactly
    // 0, and 17.5 would give -0.5 without the floor.
    EXPECT_EQ(layout::card_height(956), 938);
    EXPECT_EQ(layout::card_height(18), 0);
    EXPECT_EQ(layout::card_height(17.5F), 0);
    EXPECT_EQ(layout::card_height(0), 0);

    // The bar is 44 high where there is room, takes the whole height when there is less, and is 0
    // for a negative height.
    EXPECT_EQ(layout::title_bar_height(1000), 44);
    EXPECT_EQ(layout::title_bar_height(30), 30);
    EXPECT_EQ(layout::title_bar_height(-3), 0);

    // Below the title bar at 44: the list runs from 52 to 8 above the plate card, less 2.
    EXPECT_EQ(layout::scene_list_height(44, 600), 538);
    EXPECT_EQ(layout::scene_list_height(44, 62), 0);
    EXPECT_EQ(layout::scene_list_height(44, 20), 0);
}

// The space left for both columns is free - 36 - 240 with the inspector shown. What the two widths
// need beyond that is shared out by how far each lies above its minimum, 170 for the plate column
// and 260 for the inspector.
TEST(PanelsLayout, ColumnsShrinkInProportionToTheirExcess) {
    struct Case {
        std::string what;
        float free, plate, inspector;
        bool shown;
        layout::Columns want;
    };
    // In the narrow-column case the room is 424 and the widths add up to 478, so 54 must go. The
    // plate column at 150 has nothing to give, so the inspector takes the whole cut: 328 - 54 =
    // 274.
    const std::vector<Case> cases = {
        {"wide window keeps both", 2000, 272, 328, true, {272, 328}},
        {"exactly enough room", 36 + 240 + 600, 272, 328, true, {272, 328}},
        // room 500, overflow 100, excesses 102 and 68 of 170: cuts 60 and 40.
        {"short by 100", 36 + 240 + 500, 272, 328, true, {212, 288}},
        {"far too narrow stops at the minimums", 300, 272, 328, true, {170, 260}},
        {"room below zero", -50, 420, 440, true, {170, 260}},
        // A stored width under the minimum has no excess and is never cut or widened.
        {"narrow column keeps its width", 36 + 240 + 424, 150, 328, true, {150, 274}},
        {"both at their minimums", 300, 170, 260, true, {170, 260}},
        // Hidden inspector: room = free - 26 - 240, only the right column gives way.
        {"hidden, enough room", 26 + 240 + 272, 272, 328, false, {272, 0}},
        {"hidden, short by 72", 26 + 240 + 200, 272, 328, false, {200, 0}},
        {"hidden, far too narrow", 100, 272, 328, false, {170, 0}},
        {"hidden, narrow column", 100, 150, 328, false, {150, 0}},
    };
    for (const auto& c : cases) {
        const auto got = layout::column_widths(c.free, c.plate, c.inspector, c.shown);
        // The shares come from a proportional split, so the widths are compared with a float
        // tolerance rather than exactly.
        EXPECT_FLOAT_EQ(got.plate, c.want.plate) << c.what;
        EXPECT_FLOAT_EQ(got.inspector, c.want.inspector) << c.what;
    }
}

TEST(PanelsLayout, DragEdgesAskForWidthsThatAreClamped) {
    const ImRect inspector{76, 52, 404, 938};
    const ImRect plate{1038, 700, 1310, 948};

    // The strip is 6 wide and lies outside the card, against its right side when the flag is true
    // and its left side when false, so it takes no space from the card's content.
    const ImRect right = layout::edge_strip(inspector, true);
    EXPECT_EQ(right.Min.x, 404);
    EXPECT_EQ(right.Max.x, 410);
    EXPECT_EQ(right.Min.y, 52);
    EXPECT_EQ(right.Max.y, 938);
    const ImRect left = layout::edge_strip(plate, false);
    EXPECT_EQ(left.Min.x, 1032);
    EXPECT_EQ(left.Max.x, 1038);

    struct Case {
        std::string what;
        float x;
        float want;
    };
    // The inspector's edge lies on its right: the width is x - 76.
    const std::vector<Case> inspector_cases = {
        {"far left", 0, 260}, {"within", 376, 300}, {"far right", 2000, 440}, {"at the minimum", 336, 260}};
    // edge_width may return a width out of range, even a negative one, and the clamp brings it
    // into bounds: x = 0 gives -76, raised to 260, and x = 2000 gives 1924, cut to 440.
    for (const auto& c : inspector_cases)
        EXPECT_EQ(layout::clamp_inspector(layout::edge_width(inspector, true, c.x)), c.want) << c.what;
    // The right column's edges lie on its left: the width is 1310 - x.
    const std::vector<Case> plate_cases = {
        {"far left", 0, 420}, {"within", 1010, 300}, {"far right", 1400, 170}, {"past the card", 1320, 170}};
    // The same for the right column, whose bounds are 170 and 420: x = 1010 gives 300, while x =
    // 1320 lies past the card's right edge and gives -10, raised to 170.
    for (const auto& c : plate_cases)
        EXPECT_EQ(layout::clamp_plate(layout::edge_width(plate, false, c.x)), c.want) << c.what;
}

TEST(PanelsLayout, DividerStaysInsideTheStage) {
    const ImRect area{0, 44, 1000, 800};
    const ImRect stage{68, 52, 700, 792};  // divider kept within [188, 580]
    struct Case {
        std::string what;
        ImRect stage;
        float fraction;
        float want;
    };
    // The fraction is of the central area's width, not the stage's: 0.3337 of 1000 is 333.7,
    // floored to 333. The result is then held 120 inside each stage edge. At a width of 240 those
    // two limits meet, and below it they would cross, so the stage's floored middle is used
    // whatever the fraction: (100 + 331) / 2 = 215.5 gives 215.
    const std::vector<Case> cases = {
        {"middle", stage, 0.5F, 500},
        {"floored", stage, 0.3337F, 333},
        {"kept 120 from the left", stage, 0.15F, 188},
        {"kept 120 from the right", stage, 0.85F, 580},
        {"stage 230 wide: its middle", {100, 52, 330, 792}, 0.5F, 215},
        {"stage exactly 240 wide: its middle", {100, 52, 340, 792}, 0.85F, 220},
        {"odd middle floored", {100, 52, 331, 792}, 0.2F, 215},
    };
    for (const auto& c : cases) EXPECT_EQ(layout::divider_x(area, c.stage, c.fraction), c.want) << c.what;
}

TEST(PanelsLayout, HandleDragGivesTheFractionOfTheFlooredDivider) {
    const ImRect area{0, 44, 1000, 800};
    const ImRect stage{68, 52, 700, 792};
    struct Case {
        std::string what;
        ImRect area, stage;
        float x;
        float want;
    };
    // The pointer is turned into a divider position first, and the fraction is read back from
    // that. In the floored case 433.7 becomes 433, and (433 - 100) / 1000 = 0.333, so the area's
    // left edge has to be subtracted.
    const std::vector<Case> cases = {
        {"middle", area, stage, 500, 0.5F},
        {"left of the window: 0.15, then kept 120 inside", area, stage, -40, 0.188F},
        {"right of the stage: kept 120 inside", area, stage, 2000, 0.58F},
        {"floored position", {100, 44, 1100, 800}, {168, 52, 900, 792}, 433.7F, 0.333F},
        {"narrow stage: its middle whatever the pointer", area, {100, 52, 330, 792}, 900, 0.215F},
    };
    // The last argument, 0.5, is the fraction held before the drag. It is returned only for an
    // area without width, where there is nothing to divide by.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(layout::split_from_pointer(c.area, c.stage, c.x, 0.5F), c.want) << c.what;
    // A central area of no width keeps the fraction it had.
    EXPECT_EQ(layout::split_from_pointer({10, 44, 10, 800}, stage, 300, 0.4F), 0.4F);
    // The fraction a drag gives puts the divider back under the pointer.
    EXPECT_EQ(layout::divider_x(area, stage, layout::split_from_pointer(area, stage, 321.6F, 0.5F)), 321);
}

// The stage keeps 8 clear on all four sides: 404 + 8 = 412 on the left, 1030 - 8 = 1022 on the
// right.
TEST(PanelsLayout, StageLiesBetweenTheCards) {
    const ImRect s = layout::stage_rect(404, 1030, 44, 956);
    EXPECT_EQ(s.Min.x, 412);
    EXPECT_EQ(s.Min.y, 52);
    EXPECT_EQ(s.Max.x, 1022);
    EXPECT_EQ(s.Max.y, 948);
    // Cards overlapping each other, a window barely taller than the bar: no negative size.
    const ImRect squeezed = layout::stage_rect(404, 300, 44, 50);
    // The right edge would be 300 - 8 = 292, left of the stage's own start at 412, so it is raised
    // to 412 and the width is zero. The bottom edge likewise goes from 42 up to 52.
    EXPECT_EQ(squeezed.Max.x, 412);
    EXPECT_EQ(squeezed.Max.y, 52);
}

TEST(PanelsLayout, ChipIsCentredPushedOrPinned) {
    struct Case {
        std::string what;
        float left_end, right_start, width;
        // The first number is the chip's left edge, the second the room between the two groups
        // less 12 at each end, never below zero. With groups at 200 and 650 the room is 450 - 24 =
        // 426; centring would start the 200-wide chip at 500 and run past 638, so it moves to 638
        // - 200 = 438. The left group's limit wins over the right one's: with the left group
        // ending at 500, the chip stays at 512 although it then overruns the right group.
        layout::Chip want;
    };
    // The bar runs from 8 to 1192, its centre at 600.
    const std::vector<Case> cases = {
        {"centred", 200, 900, 200, {500, 676}},
        {"nothing remembered yet", 200, 900, 0, {600, 676}},
        {"pushed left of the right group", 200, 650, 200, {438, 426}},
        {"pinned 12 right of the left group", 500, 650, 200, {512, 126}},
        {"no room at all", 700, 650, 200, {712, 0}},
    };
    for (const auto& c : cases) {
        const auto got = layout::chip(8, 1192, c.left_end, c.right_start, c.width);
        EXPECT_EQ(got, c.want) << c.what;
    }
    // The limit itself, 720, does not count as narrow.
    EXPECT_TRUE(layout::narrow(719.9F));
    EXPECT_FALSE(layout::narrow(720));
    // A difference of exactly 0.5 is still no change; it must be larger, in either direction.
    EXPECT_FALSE(layout::changed(100, 100.5F));
    EXPECT_TRUE(layout::changed(100, 100.51F));
    EXPECT_TRUE(layout::changed(100, 99.4F));
}

// Spacing grows linearly over 102 points of height, a from 2 to 8 and b from 4 to 14, then holds.
// This happens twice: from 427 with the small form, and again from 559, where the large form
// starts and the spacing drops back to 2 and 4. At 478 the ramp is at 51/102, giving 2 + 3 = 5 and
// 4 + 5 = 9.
TEST(PanelsLayout, RailSpacingFollowsTheCardHeight) {
    struct Case {
        float height;
        float a, b;
        bool large;
    };
    // t = 41/102 at 600: a = (2 * 61 + 8 * 41) / 102, b = (4 * 61 + 14 * 41) / 102.
    const std::vector<Case> cases = {
        {300, 2, 4, false},
        {426.9F, 2, 4, false},
        {427, 2, 4, false},
        {478, 5, 9, false},  // t = 1/2
        {529, 8, 14, false},
        {540, 8, 14, false},
        {558.9F, 8, 14, false},
        {559, 2, 4, true},
        {560, 210.0F / 102, 418.0F / 102, true},
        {600, 450.0F / 102, 818.0F / 102, true},
        {661, 8, 14, true},
        {900, 8, 14, true},
    };
    for (const auto& c : cases) {
        const auto got = layout::rail_spacing(c.height);
        // The interpolated values are fractions of 102 that floats can't hold exactly, hence the
        // small tolerance.
        EXPECT_NEAR(got.a, c.a, 1e-5) << c.height;
        EXPECT_NEAR(got.b, c.b, 1e-5) << c.height;
        EXPECT_EQ(got.large, c.large) << c.height;
    }
}

}  // namespace
