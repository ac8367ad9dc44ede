/*
 * Arithmetic that turns available sizes into panel widths, heights and rectangles; nothing is
 * stored between calls. The side cards give up width first, down to their minimums, so that the
 * stage between them keeps its own, and the divider functions then place a split inside that
 * stage. Drawing the divider and dragging it share one test and one kept distance, so both agree
 * on where it may stand. Heights and stage sizes stop at zero, so a tiny window yields empty areas
 * instead of inverted ones.
 */
#include "quorvel_app/panels/layout.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel_app::panels::layout {

bool working_layout(const Shown& shown) {
    return shown.has_models || shown.has_project || shown.sliced_open || shown.importing || !shown.tool_is_select ||
           shown.stage_shown;
}

float card_height(float area_height) { return std::max(area_height - 16 - 2, 0.0F); }

float title_bar_height(float available) { return std::clamp(available, 0.0F, TITLE_BAR_HEIGHT); }

float scene_list_height(float y0, float plate_top) {
    return std::max((plate_top - CARD_GAP) - (y0 + CARD_GAP) - 2, 0.0F);
}

// Shares the shortage between both columns in proportion to what each has above its minimum. With
// 100 and 50 to spare and 30 missing, the plate loses 20 and the inspector 10. A column already at
// or below its minimum loses nothing, so the stage can still end up under STAGE_MIN.
Columns column_widths(float free, float plate_width, float inspector_width, bool inspector_shown) {
    const float excess_p = plate_width - std::min(plate_width, PLATE_MIN);
    if (!inspector_shown) {
        const float room = free - 26 - STAGE_MIN;
        const float overflow = std::max(plate_width - room, 0.0F);
        const float cut = excess_p > 0 ? std::min(overflow, excess_p) : 0.0F;
        return {.plate = plate_width - cut, .inspector = 0};
    }
    const float room = free - 36 - STAGE_MIN;
    const float overflow = std::max(plate_width + inspector_width - room, 0.0F);
    const float excess_i = inspector_width - std::min(inspector_width, INSPECTOR_MIN);
    const float total = excess_p + excess_i;
    float cut_p = 0;
    float cut_i = 0;
    if (total > 0) {
        cut_p = std::min(overflow * excess_p / total, excess_p);
        cut_i = std::min(overflow * excess_i / total, excess_i);
    }
    return {.plate = plate_width - cut_p, .inspector = inspector_width - cut_i};
}

float clamp_plate(float width) { return std::clamp(width, PLATE_MIN, PLATE_MAX); }

float clamp_inspector(float width) { return std::clamp(width, INSPECTOR_MIN, INSPECTOR_MAX); }

ImRect edge_strip(const ImRect& card, bool right_side) {
    const float left = right_side ? card.Max.x : card.Min.x - EDGE_WIDTH;
    return {left, card.Min.y, left + EDGE_WIDTH, card.Max.y};
}

float edge_width(const ImRect& card, bool right_side, float x) { return right_side ? x - card.Min.x : card.Max.x - x; }

namespace {
// The divider can move only when the stage is wider than twice the kept distance.
bool divider_free(const ImRect& stage) { return stage.Max.x - DIVIDER_KEEP > stage.Min.x + DIVIDER_KEEP; }
}  // namespace

float divider_x(const ImRect& area, const ImRect& stage, float fraction) {
    if (!divider_free(stage)) return std::floor((stage.Min.x + stage.Max.x) / 2);
    const float wanted = area.Min.x + (area.Max.x - area.Min.x) * fraction;
    return std::floor(std::min(stage.Max.x - DIVIDER_KEEP, std::max(stage.Min.x + DIVIDER_KEEP, wanted)));
}

float split_from_pointer(const ImRect& area, const ImRect& stage, float x, float fraction) {
    const float width = area.Max.x - area.Min.x;
    if (!(width > 0)) return fraction;
    float x2 = (stage.Min.x + stage.Max.x) / 2;
    if (divider_free(stage)) {
        const float share = std::clamp((x - area.Min.x) / width, SPLIT_MIN, SPLIT_MAX);
        // The share limits apply first and the pixel limits last, so the kept distance to the
        // stage edges wins when the two disagree.
        x2 = std::clamp(area.Min.x + width * share, stage.Min.x + DIVIDER_KEEP, stage.Max.x - DIVIDER_KEEP);
    }
    return (std::floor(x2) - area.Min.x) / width;
}

ImRect stage_rect(float left_card_right, float scene_list_left, float y0, float y1) {
    const float left = left_card_right + CARD_GAP;
    const float top = y0 + CARD_GAP;
    return {left, top, std::max(scene_list_left - CARD_GAP, left), std::max(y1 - CARD_GAP, top)};
}

Chip chip(float bar_left, float bar_right, float left_end, float right_start, float width) {
    const float lo = left_end + CHIP_GAP;
    const float hi = right_start - CHIP_GAP;
    const float room = std::max(hi - lo, 0.0F);
    const float centre = (bar_left + bar_right) / 2;
    // The outer max comes last: a chip wider than its room starts at the left limit and runs over
    // on the right.
    return {.x = std::max(std::min(centre - width / 2, hi - width), lo), .room = room};
}

bool narrow(float width) { return width < NARROW_BELOW; }

RailSpacing rail_spacing(float height) {
    float t = 0;
    bool large = false;
    // Each size has its own ramp. Height 610 gives t = 0.5, so a = 5 and b = 9 with large set;
    // height 540 passes the end of the small ramp, and the clamp below holds it at a = 8 and b =
    // 14.
    if (height >= 559) {
        large = true;
        t = (height - 559) / (661 - 559);
    } else if (height >= 427) {
        t = (height - 427) / (529 - 427);
    } else {
        return {.a = 2, .b = 4, .large = false};
    }
    t = std::clamp(t, 0.0F, 1.0F);
    return {.a = 2 * (1 - t) + 8 * t, .b = 4 * (1 - t) + 14 * t, .large = large};
}

bool changed(float remembered, float now) { return std::abs(now - remembered) > 0.5F; }

}  // namespace quorvel_app::panels::layout
