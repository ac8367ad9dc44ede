/*
 * Draws a small picture of two compensation offsets: a solid square part with a round hole, and
 * dashed outlines showing which way the hole edge and the outer edge move. show() reserves the
 * space in the ImGui layout and hands a painter to draw(), which paints from back to front. The
 * offsets are reduced to their signs first, so the picture tells direction and not amount.
 */
#include "quorvel_app/panels/settings/compensation_diagram.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string_view>
#include <vector>


namespace quorvel_app::panels::settings::compensation::diagram {

namespace {

using viewport_panel::painter::Corner;

// Dash and gap ends per segment at most (the diagram's longest side is 88 points).
constexpr int MAX_TURNS = 256;

float length(ImVec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// One dimension: the line from `from` to `to` with an arrowhead at each end, and its
// label centred above the line's middle.
void dimension(Painter& painter, ImVec2 from, ImVec2 to, std::string_view label) {
    painter.line(from, to, STROKE, ACCENT);
    arrowhead(painter, from, to);
    arrowhead(painter, to, from);
    const ImVec2 middle{(from.x + to.x) * 0.5F, (from.y + to.y) * 0.5F};
    const ImVec2 size = painter.text_size(LABEL_SIZE, label);
    // Screen y grows downwards, so taking off the lift and the text's own height puts the label's
    // bottom edge LABEL_LIFT above the line.
    painter.text(ImVec2(middle.x - size.x * 0.5F, middle.y - LABEL_LIFT - size.y), LABEL_SIZE, LABEL, label);
}

}  // namespace

// The steps are added to a radius and a half side. A hole offset of zero or more shrinks the hole,
// hence the negative step, while an outer offset of zero or more grows the part; zero looks the
// same as a positive value.
Signs signs(float hole_offset_mm, float outer_offset_mm) {
    return Signs{hole_offset_mm >= 0 ? -SIGN_STEP : SIGN_STEP, outer_offset_mm >= 0 ? SIGN_STEP : -SIGN_STEP};
}

std::array<ImVec2, CIRCLE_STEPS + 1> circle(ImVec2 centre, float radius) {
    std::array<ImVec2, CIRCLE_STEPS + 1> points{};
    constexpr float step = 2.0F * std::numbers::pi_v<float> / static_cast<float>(CIRCLE_STEPS);
    for (int i = 0; i < CIRCLE_STEPS; ++i) {
        const float angle = step * static_cast<float>(i);
        points[static_cast<std::size_t>(i)] =
            ImVec2(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle));
    }
    // Copied rather than computed at a full turn, so rounding cannot leave the two ends apart.
    points[CIRCLE_STEPS] = points[0];
    return points;
}

// The corners run top left, top right, bottom right, bottom left; draw() relies on entries 0 and 2
// being opposite corners.
std::array<ImVec2, 5> square(ImVec2 centre, float half) {
    const ImVec2 top_left{centre.x - half, centre.y - half};
    return {top_left, ImVec2(centre.x + half, centre.y - half), ImVec2(centre.x + half, centre.y + half),
            ImVec2(centre.x - half, centre.y + half), top_left};
}

void arrowhead(Painter& painter, ImVec2 tip, ImVec2 from) {
    ImVec2 direction{tip.x - from.x, tip.y - from.y};
    const float len = length(direction);
    // When both points coincide the direction stays zero and the triangle collapses onto the tip,
    // with no division by zero.
    if (len > 0) direction = ImVec2(direction.x / len, direction.y / len);
    const ImVec2 base{tip.x - direction.x * ARROW_LENGTH, tip.y - direction.y * ARROW_LENGTH};
    const ImVec2 across{-direction.y * ARROW_HALF_WIDTH, direction.x * ARROW_HALF_WIDTH};
    const std::array<Corner, 3> corners{Corner{tip, ACCENT}, Corner{ImVec2(base.x + across.x, base.y + across.y), ACCENT},
                                        Corner{ImVec2(base.x - across.x, base.y - across.y), ACCENT}};
    painter.triangles(corners);
}

// The pattern runs on round corners. With a dash of 4, a gap of 3 and a first segment of 10, a
// dash covers 0 to 4, a gap 4 to 7, and the next dash reaches the corner at 10 with 1 left, which
// is drawn on the following segment as part of the same polyline.
void dashed_path(Painter& painter, const ImVec2* points, int count) {
    // The pattern's state carried from one segment to the next: whether a dash is
    // being drawn and how much of the current dash or gap is left.
    bool drawing = true;
    float left = DASH;
    std::vector<ImVec2> dash;
    dash.reserve(8);
    if (count > 0) dash.push_back(points[0]);
    for (int i = 1; i < count; ++i) {
        const ImVec2 a = points[i - 1];
        const ImVec2 b = points[i];
        const float segment = length(ImVec2(b.x - a.x, b.y - a.y));
        // Written as a negation so that a NaN length is skipped as well; the pattern's state stays
        // as it was.
        if (!(segment > 0) || !std::isfinite(segment)) continue;
        float done = 0;
        // Each turn ends a dash, a gap or the segment; the cap only guards against a
        // pattern that could not move on.
        for (int turn = 0; done < segment && turn < MAX_TURNS; ++turn) {
            const float rest = segment - done;
            if (left >= rest) {
                done = segment;
                left -= rest;
            } else {
                done += left;
                left = 0;
            }
            const float t = done / segment;
            const ImVec2 at{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            if (drawing) dash.push_back(at);
            if (left <= 0) {
                if (drawing) {
                    if (dash.size() >= 2) painter.polyline(dash, false, STROKE, ACCENT);
                    dash.clear();
                } else {
                    dash.clear();
                    dash.push_back(at);
                }
                drawing = !drawing;
                left = drawing ? DASH : GAP;
            }
        }
    }
    // The path can end inside a dash, which no turn has drawn yet.
    if (drawing && dash.size() >= 2) painter.polyline(dash, false, STROKE, ACCENT);
}

void draw(Painter& painter, const ImRect& area, float hole_offset_mm, float outer_offset_mm) {
    const ImVec2 c = area.GetCenter();
    const Signs s = signs(hole_offset_mm, outer_offset_mm);

    painter.rounded_rect(area, ROUNDING, PANEL);

    const std::array<ImVec2, 5> part = square(c, PART_HALF);
    painter.rounded_rect(ImRect(part[0], part[2]), 0, PART_FILL);
    // The closed flag joins the last point to the first, so the repeated closing point is left out
    // here; dashed_path has no such flag and gets the full list.
    painter.polyline(std::span<const ImVec2>(part.data(), 4), true, STROKE, OUTLINE);

    const auto hole = circle(c, HOLE_RADIUS);
    painter.dot(c, 2 * HOLE_RADIUS, PANEL);
    painter.polyline(std::span<const ImVec2>(hole.data(), CIRCLE_STEPS), true, STROKE, OUTLINE);

    const auto hole_after = circle(c, HOLE_RADIUS + s.hole);
    dashed_path(painter, hole_after.data(), static_cast<int>(hole_after.size()));
    const auto outline_after = square(c, PART_HALF + s.outer);
    dashed_path(painter, outline_after.data(), static_cast<int>(outline_after.size()));

    dimension(painter, ImVec2(c.x - HOLE_RADIUS, c.y), ImVec2(c.x - HOLE_RADIUS - s.hole, c.y), "a");
    dimension(painter, ImVec2(c.x + PART_HALF, c.y), ImVec2(c.x + PART_HALF + s.outer, c.y), "b");
}

void show(float hole_offset_mm, float outer_offset_mm) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    const ImRect area(at, ImVec2(at.x + SIZE, at.y + SIZE));
    // The layout cursor has to move on even when ItemAdd reports the area as clipped, or the items
    // below would jump while scrolling.
    ImGui::ItemSize(area.GetSize());
    if (!ImGui::ItemAdd(area, 0)) return;
    viewport_panel::painter::DrawListPainter painter(*window->DrawList, area);
    draw(painter, area, hole_offset_mm, outer_offset_mm);
}

}  // namespace quorvel_app::panels::settings::compensation::diagram
