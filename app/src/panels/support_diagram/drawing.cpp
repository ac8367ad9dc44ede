// The support diagram's band, its drafting operations, the outline of a column, the
// tip, base and raft views and the small-pillar drawing.

#include "quorvel_app/panels/support_diagram/drawing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include "plane.hpp"

namespace quorvel_app::panels::support_diagram {

namespace {

using printer_profiles::support::ContactShape;
using printer_profiles::support::PlatformShape;
using printer_profiles::support::RaftStyle;
using viewport_panel::painter::Corner;

constexpr float PI = std::numbers::pi_v<float>;
constexpr float DEG = PI / 180.0F;
// Dimension lines shorter than this get their arrows outside.
constexpr float SHORT_DIMENSION = 12;
// Tries of `text` to find a free row.
constexpr int LABEL_TRIES = 12;
// More hatch strokes than this are never drawn, whatever the clip rectangle.
constexpr double MOST_STROKES = 100'000.0;

bool finite(ImVec2 p) { return viewport_panel::painter::finite(p); }

using plane::at_least;
using plane::minus;
using plane::plus;
using plane::scale_of;
using plane::times;

// A double as a float, held inside the float range.
float narrow(double v) {
    // Clamping happens while the value is still a double, because converting a double outside the
    // float range to float is undefined.
    return static_cast<float>(std::clamp(v, double{-std::numeric_limits<float>::max()},
                                         double{std::numeric_limits<float>::max()}));
}

// The precision is itself a format argument, so `decimals(1.5, 2)` gives "1.50" and `decimals(45,
// 0)` gives "45".
std::string decimals(float v, int n) { return fmt::format("{:.{}f}", v, n); }
std::string diameter(float v) { return "\u00D8" + decimals(v, 2); }

// The half width just below depth z: the last pair of stations around z decides, so a
// flat step at z gives the width under it (the top of a pad, not the foot of its flare).
float half_below(const std::vector<Station>& stations, float z) {
    // Walking from the deepest pair up makes the lower of two touching pairs win. With stations (z
    // 0, half 1), (2, 1), (2, 3), (3, 3), depth 2 gives 3, while a walk from the top would give 1.
    for (std::size_t i = stations.size(); i >= 2; --i) {
        const Station& a = stations[i - 2];
        const Station& b = stations[i - 1];
        if (a.z <= z && z <= b.z) {
            // Two stations at the same depth would divide by zero, so such a pair yields the half
            // width of its first station.
            const float t = b.z > a.z ? (z - a.z) / (b.z - a.z) : 0.0F;
            return a.half + (b.half - a.half) * t;
        }
    }
    // Reached when no pair encloses z, which includes lists of fewer than two stations.
    return half_at(stations, z);
}

// The points of a rounded rectangle's outline, clockwise from its top edge.
std::vector<ImVec2> rounded_outline(const ImRect& r, float radius) {
    // The radius is held to half the shorter side so that neighbouring corners can't overlap. The
    // inner maximum keeps the upper bound from going negative on an inverted rectangle, since
    // `std::clamp` needs its low bound not above its high one.
    radius = std::clamp(radius, 0.0F, std::max(std::min(r.GetWidth(), r.GetHeight()) / 2, 0.0F));
    // The order is top right, bottom right, bottom left, top left. The angle formula below relies
    // on it, as each index adds a quarter turn.
    const std::array<ImVec2, 4> centres{ImVec2(r.Max.x - radius, r.Min.y + radius),
                                        ImVec2(r.Max.x - radius, r.Max.y - radius),
                                        ImVec2(r.Min.x + radius, r.Max.y - radius),
                                        ImVec2(r.Min.x + radius, r.Min.y + radius)};
    // Six steps a corner mean seven points 15 degrees apart, 28 points for the whole outline.
    constexpr int STEPS = 6;
    std::vector<ImVec2> out;
    out.reserve(4 * (STEPS + 1));
    for (std::size_t c = 0; c < centres.size(); ++c) {
        for (int k = 0; k <= STEPS; ++k) {
            // Screen y grows downwards, so -90 degrees points up and growing angles turn
            // clockwise. Corner 0 runs from -90 to 0 degrees, corner 1 from 0 to 90, and so on;
            // the straight edges come from joining one corner's last point to the next one's
            // first.
            const float a = (-0.5F + static_cast<float>(c) * 0.5F + static_cast<float>(k) * 0.5F / STEPS) * PI;
            out.emplace_back(centres[c].x + radius * std::cos(a), centres[c].y + radius * std::sin(a));
        }
    }
    return out;
}

// The band's fill and its 1 px frame on the inside of the edge; the rectangle the rest
// is drawn in.
ImRect paint_band(Painter& painter, const ImRect& frame) {
    painter.rounded_rect(frame, BAND_ROUNDING, GROUND);
    // A 1 px stroke is centred on its path, so a path half a pixel inside the edge covers just the
    // outermost pixel. The radius shrinks by the same half pixel to stay concentric with the fill.
    const ImRect stroke(frame.Min.x + 0.5F, frame.Min.y + 0.5F, frame.Max.x - 0.5F, frame.Max.y - 0.5F);
    painter.polyline(rounded_outline(stroke, BAND_ROUNDING - 0.5F), true, 1, FRAME);
    // Callers clip to this smaller rectangle, so nothing they draw can cover the 1 px frame.
    return {frame.Min.x + 1, frame.Min.y + 1, frame.Max.x - 1, frame.Max.y - 1};
}

// The toolkit window's band at the layout cursor, allocated with hover sense only; none
// when the window skips its items or the band is clipped away.
std::optional<ImRect> allocate_band(const char* id) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return std::nullopt;
    // The available width can be negative in a very narrow window, which would give an inverted
    // rectangle.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect rect(pos, ImVec2(pos.x + width, pos.y + BAND_HEIGHT));
    // The space is claimed before the visibility test, so a band that is scrolled out of view
    // still takes its height and the layout below it doesn't jump.
    ImGui::ItemSize(rect.GetSize());
    if (!ImGui::ItemAdd(rect, window->GetID(id))) return std::nullopt;
    return rect;
}

// The draw-list painter of the current window over `rect`, as far as the window's clip
// rectangle lets it be seen.
std::unique_ptr<Painter> window_painter(const ImRect& rect) {
    ImDrawList& list = *ImGui::GetWindowDrawList();
    ImRect seen = rect;
    seen.ClipWith(ImRect(list.GetClipRectMin(), list.GetClipRectMax()));
    // Clipping against a rectangle that doesn't touch this one leaves the maximum below the
    // minimum. Raising it gives an empty rectangle instead of an inverted one.
    seen.Max.x = std::max(seen.Max.x, seen.Min.x);
    seen.Max.y = std::max(seen.Max.y, seen.Min.y);
    return std::make_unique<viewport_panel::painter::DrawListPainter>(list, seen);
}

// The body length of the tip, base and raft views: what the support's lift leaves for
// the pillar, at least twice the top length and 1 mm.
float body_length(const SupportProfile& profile) {
    const bool raft = profile.raft.enabled;
    const float t_raft = profile.raft.thickness_mm;
    const float top = profile.top.length_mm;
    // With a raft its thickness is added and taken off again, so only lift minus top length is
    // left: lift 5, top 2 gives 3. Without one the pad's thickness comes off as well: lift 5, top
    // 2, pad 1 gives 2, which the lower bound of twice the top then raises to 4.
    const float left = profile.z_lift_mm + (raft ? t_raft : 0.0F) - top -
                       (raft ? t_raft : profile.bottom.platform_thickness_mm);
    // `std::fmax` returns the other operand when one is NaN, so the result is a number of at least
    // 1 even if a profile value is not.
    return std::fmax(std::fmax(left, 2 * top), 1.0F);
}

// An upright view with no cuts.
View upright_view(const ImRect& band, ImVec2 origin, float scale) {
    // `origin` is the screen point of depth 0 on the axis. The callers work it backwards from
    // where they want the plate, so it may well lie outside the band.
    View v;
    v.rect = band;
    v.origin = origin;
    v.scale = scale;
    v.upright = true;
    return v;
}

}  // namespace

// ---- Shared drawing.

void fill_convex(Painter& painter, std::span<const ImVec2> points, Colour colour) {
    // The early return also protects the subtraction below: `size() - 2` is unsigned and would
    // wrap to a huge reserve for fewer than two points.
    if (points.size() < 3) return;
    std::vector<Corner> corners;
    corners.reserve(3 * (points.size() - 2));
    // A fan around the first point: four points give the triangles 0-1-2 and 0-2-3. This covers
    // the right area only for a convex outline, with the points in order around it.
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        corners.push_back({points[0], colour});
        corners.push_back({points[i], colour});
        corners.push_back({points[i + 1], colour});
    }
    painter.triangles(corners);
}

// Shapes are painted in list order, each with its fill before its stroke, so later shapes lie over
// earlier ones and a stroke isn't half hidden by its own fill.
void paint_shapes(Painter& painter, const std::vector<Shape>& shapes) {
    for (const Shape& s : shapes) {
        if (s.fill) fill_convex(painter, s.points, *s.fill);
        // Written as a negated comparison so that a NaN width is skipped along with zero and
        // negative ones.
        if (!(s.width > 0)) continue;
        if (!s.closed && s.points.size() == 2) {
            painter.line(s.points[0], s.points[1], s.width, s.stroke);
        } else if (s.points.size() >= 2) {
            painter.polyline(s.points, s.closed, s.width, s.stroke);
        }
    }
}

void dashed_path(Painter& painter, const std::vector<ImVec2>& points, float dash, float gap, float width,
                 Colour colour) {
    for (const auto& [a, b] : dashes(points, dash, gap, painter.clip())) painter.line(a, b, width, colour);
}

// Each pair of neighbouring stations becomes one four-cornered piece, tinted if its part is
// highlighted, with its two sides drawn. Cross lines then close the ends and mark the changes of
// part. `shift` moves the whole column sideways off the view's axis, in the same units as the half
// widths.
void column_outline(Painter& painter, const View& view, const std::vector<Station>& stations,
                    std::optional<Part> highlight, float shift) {
    const std::vector<Station> st = split_at_cuts(stations, view.cuts);
    // An empty `highlight` compares unequal to every part, so the column comes out grey and
    // untinted, as the raft view wants.
    const auto colour = [&](Part part) { return highlight == part ? ACCENT : GREY; };
    for (std::size_t i = 0; i + 1 < st.size(); ++i) {
        const Station& a = st[i];
        const Station& b = st[i + 1];
        // The corners run down one side and back up the other, which gives `fill_convex` a proper
        // ring. The sides are therefore 0-1 and 3-2.
        const std::array<ImVec2, 4> quad{view.at(a.z, shift - a.half), view.at(b.z, shift - b.half),
                                         view.at(b.z, shift + b.half), view.at(a.z, shift + a.half)};
        if (highlight == a.part) fill_convex(painter, quad, TINT);
        // When both stations share a depth the piece has no height, and these two lines become the
        // ledges of a flat step.
        painter.line(quad[0], quad[1], OUTLINE_WIDTH, colour(a.part));
        painter.line(quad[3], quad[2], OUTLINE_WIDTH, colour(a.part));
    }
    const auto cross = [&](const Station& s, Part part) {
        painter.line(view.at(s.z, shift - s.half), view.at(s.z, shift + s.half), OUTLINE_WIDTH, colour(part));
    };
    // The loop above copes with an empty list, but `front()` below doesn't.
    if (st.empty()) return;
    cross(st.front(), st.front().part);
    for (std::size_t i = 1; i < st.size(); ++i) {
        // A line at a change of part takes the colour of the part that ends there, so a
        // highlighted part gets its closing edge in the accent colour.
        if (st[i].part != st[i - 1].part || i + 1 == st.size()) cross(st[i], st[i - 1].part);
    }
}

// ---- Drafting operations.

void arrowhead(Painter& painter, ImVec2 tip, ImVec2 from) {
    // The point is at `tip` and the body extends 4 px towards `from`, 4.8 px wide at the back. Tip
    // (0, 0) with `from` (10, 0) gives (0, 0), (4, -2.4) and (4, 2.4).
    if (!finite(tip)) return;
    ImVec2 d = minus(from, tip);
    const float length = std::hypot(d.x, d.y);
    // If the two points coincide there is no direction; `d` stays zero and the triangle collapses
    // to a point instead of dividing by zero.
    if (length > 0) d = times(d, 4 / length);
    // An infinite or NaN `from` shows up here, since scaling an infinite difference by 4 /
    // infinity gives NaN.
    if (!finite(d)) return;
    const ImVec2 n(0.6F * d.y, -0.6F * d.x);
    const std::array<ImVec2, 3> points{tip, plus(plus(tip, d), n), minus(plus(tip, d), n)};
    fill_convex(painter, points, ACCENT);
}

// Draws the measuring line with its two arrows, then places the label by the line's direction and
// length. Callers that want the label elsewhere pass an empty one and call `text` themselves.
void dimension(Drawing& drawing, std::string_view label, ImVec2 a, ImVec2 b) {
    Painter& painter = drawing.painter;
    const ImVec2 d = minus(b, a);
    const float length = std::hypot(d.x, d.y);
    if (length < SHORT_DIMENSION) {
        // `u` is 10 px along the line. For a at 0 and b at 6 the tails run from -10 to 0 and from
        // 16 to 6, with the arrows pointing inwards at the ends. The tiny lower bound avoids a
        // division by zero when a and b coincide.
        const ImVec2 u = times(d, 10 / std::max(length, 1.1920929e-7F));
        painter.line(minus(a, u), a, 1, ACCENT);
        arrowhead(painter, a, minus(a, u));
        painter.line(plus(b, u), b, 1, ACCENT);
        arrowhead(painter, b, plus(b, u));
    } else {
        painter.line(a, b, 1, ACCENT);
        arrowhead(painter, a, b);
        arrowhead(painter, b, a);
    }
    if (label.empty()) return;
    const ImVec2 size = painter.text_size(LABEL_SIZE, label);
    const ImVec2 m((a.x + b.x) / 2, (a.y + b.y) / 2);
    // A line steeper than 45 degrees gets its label on its left, ending 4 px before it.
    if (std::abs(d.x) < std::abs(d.y)) {
        text(drawing, RIGHT_CENTRE, label, ImVec2(m.x - 4, m.y));
    } else if (size.x > 0.6F * length) {
        text(drawing, CENTRE_BOTTOM, label, ImVec2(m.x, m.y - 2));
    } else {
        text(drawing, CENTRE_CENTRE, label, m);
    }
}

// Turns the anchor into a top left corner, pushes the label inside the clip, looks for a row free
// of earlier labels, records the place taken and paints. Earlier labels keep their place, so the
// order of calls decides which one moves.
void text(Drawing& drawing, Anchor anchor, std::string_view label, ImVec2 at) {
    if (!finite(at)) return;
    Painter& painter = drawing.painter;
    const ImVec2 size = painter.text_size(LABEL_SIZE, label);
    const float w = size.x;
    const float h = size.y;
    float left = at.x - (anchor.h == Horizontal::Centre ? w / 2 : anchor.h == Horizontal::Right ? w : 0.0F);
    const float top = at.y - (anchor.v == Vertical::Centre ? h / 2 : anchor.v == Vertical::Bottom ? h : 0.0F);
    ImRect bounds = painter.clip();
    // A negative expansion shrinks the rectangle by 2 px a side, which leaves room for the ground
    // patch that sticks out sideways.
    bounds.Expand(-2);
    // For a label that fits, at most one of the two corrections is non-zero. With bounds from 2 to
    // 98, a 20 px label at 90 gets 98 - 110 = -12 and moves to 78.
    left += std::max(bounds.Min.x - left, 0.0F) + std::min(bounds.Max.x - (left + w), 0.0F);
    const auto inside = [&](float t) {
        return t + std::max(bounds.Min.y - t, 0.0F) + std::min(bounds.Max.y - (t + h), 0.0F);
    };
    const auto rect_at = [&](float t) { return ImRect(left, t, left + w, t + h); };
    const auto clear_of_others = [&](const ImRect& r) {
        // Placed labels are grown by 3 px at the sides because each ground patch extends 2 px past
        // its text; without the margin a new patch could wipe the end of a neighbour.
        return std::none_of(drawing.placed.begin(), drawing.placed.end(), [&](const ImRect& p) {
            return r.Overlaps(ImRect(p.Min.x - 3, p.Min.y - 1, p.Max.x + 3, p.Max.y + 1));
        });
    };
    // The fallback if every try collides: the wanted row, overlap and all, rather than no label.
    float chosen = inside(top);
    if (!drawing.placed.empty()) {
        for (int k = 0; k < LABEL_TRIES; ++k) {
            // The tries go 0, one up, one down, two up, two down, and so on to six up. For a 10 px
            // label that means offsets 0, -12, 12, -24, 24.
            const float rows = static_cast<float>((k + 1) / 2);
            // Each try is clamped again, so near the edge of the clip several tries can land on
            // the same row.
            const float t = inside(top + (k % 2 == 1 ? -rows : rows) * (h + 2));
            if (clear_of_others(rect_at(t))) {
                chosen = t;
                break;
            }
        }
    }
    const ImRect r = rect_at(chosen);
    drawing.placed.push_back(r);
    // The patch blanks whatever lies under the label, so lines that must stay whole have to be
    // drawn after it or clear of it.
    painter.rounded_rect(ImRect(r.Min.x - 2, r.Min.y, r.Max.x + 2, r.Max.y), 2, GROUND);
    if (!label.empty()) painter.text(r.Min, LABEL_SIZE, LABEL, label);
}

// Measures the column's width at `x`. The label goes beside the dimension if an anchor is given
// and the width is at least 16 px; otherwise a thin line leads from the dimension to a label at
// `leader.at`.
void across(Drawing& drawing, std::string_view label, std::optional<Anchor> anchor, Leader leader, float x, float y,
            float half) {
    const ImVec2 top(x, y - half);
    const ImVec2 bottom(x, y + half);
    dimension(drawing, "", top, bottom);
    if (anchor && 2 * half >= 16) {
        const bool left = anchor->h == Horizontal::Right && anchor->v != Vertical::Top;
        text(drawing, *anchor, label, ImVec2(left ? x - 4 : x + 4, y));
        return;
    }
    // The leader starts at the end facing the label: the top one if the label is higher than the
    // axis, else the bottom one. The label is drawn afterwards so that its patch covers the
    // leader's end.
    drawing.painter.line(y > leader.at.y ? top : bottom, ImVec2(x, leader.at.y), 1, LEADER);
    text(drawing, leader.anchor, label, leader.at);
}

void hatch(Painter& painter, const ImRect& rect) {
    // Infinite or NaN corners would make the stroke arithmetic below meaningless, so neither
    // strokes nor frame are drawn.
    if (!finite(rect.Min) || !finite(rect.Max)) return;
    {
        // The clipped painter lives only in this block; it keeps the slanted strokes inside the
        // rectangle and is gone before the frame is drawn with the outer one.
        const std::unique_ptr<Painter> strokes = painter.clipped(rect);
        const ImRect seen = strokes->clip();
        // The stepping is done in doubles because a float near 1e9 has a spacing of 64, so adding
        // 7 to it would change nothing and the strokes would pile up.
        const double left = rect.Min.x;
        const double right = rect.Max.x;
        const double bottom = rect.Max.y;
        const double h = bottom - rect.Min.y;
        if (h > 0 && right > left && seen.GetWidth() > 0 && seen.GetHeight() > 0) {
            // The stroke from (x, bottom) to (x + h, top) crosses the part that can be
            // seen when x lies between these two.
            const double lo = seen.Min.x - (bottom - seen.Min.y);
            // A stroke starting further right than this passes beyond the lower right corner of
            // the visible part.
            const double hi = std::min(seen.Max.x - (bottom - seen.Max.y), right);
            // The first stroke that can show, on the rectangle's own 7 px pattern; a
            // pattern starting too far off to place exactly starts at the clip.
            const double first = left - h;
            // The start is rounded up to the pattern, so hatching doesn't shift when the clip
            // changes. With `first` -20 and `lo` 30, ceil(50 / 7) = 8 steps lead to x = 36.
            double x = first + std::max(std::ceil((lo - first) / 7.0), 0.0) * 7.0;
            if (!(std::abs(x - std::max(lo, first)) <= 7.0)) x = std::max(lo, first);
            // Start points that matter span the visible width plus height, and two more strokes
            // allow for the ends: 200 by 70 px gives 270 / 7 + 2, cut to 40.
            const double room = (double{seen.GetWidth()} + seen.GetHeight()) / 7.0 + 2.0;
            const auto most = static_cast<std::size_t>(std::isfinite(room) ? std::min(room, MOST_STROKES) : 0.0);
            for (std::size_t n = 0; n < most; ++n, x += 7.0) {
                if (!(x < right) || x > hi) break;
                strokes->line(ImVec2(narrow(x), rect.Max.y), ImVec2(narrow(x + h), rect.Min.y), 1, HATCH);
            }
        }
    }
    // Moving the path in by half the stroke width keeps the whole stroke inside the rectangle.
    const float in = OUTLINE_WIDTH / 2;
    const std::array<ImVec2, 4> frame{ImVec2(rect.Min.x + in, rect.Min.y + in), ImVec2(rect.Max.x - in, rect.Min.y + in),
                                      ImVec2(rect.Max.x - in, rect.Max.y - in), ImVec2(rect.Min.x + in, rect.Max.y - in)};
    painter.polyline(frame, true, OUTLINE_WIDTH, GREY);
}

// Hatches the floor from the plate's level down to 12 px above the band's lower edge, and at least
// 12 px high. In a view that isn't upright the floor starts at the column's axis and `plate` isn't
// used.
void plate_floor(Painter& painter, const View& view, float plate) {
    const float y = view.upright ? view.at(plate, 0).y : view.origin.y;
    if (!std::isfinite(y)) return;
    const ImRect& band = view.rect;
    const ImRect floor(band.Min.x + 12, y, band.Max.x - 12, std::max(y + 12, band.Max.y - 12));
    hatch(painter, floor);
    const ImVec2 size = painter.text_size(WORD_SIZE, "plate");
    const ImVec2 at(floor.Max.x - 4 - size.x, (y + floor.Max.y) / 2 - size.y / 2);
    // The patch goes between hatching and word so that the strokes don't run through the letters.
    painter.rounded_rect(ImRect(at.x - 3, at.y, at.x + size.x + 3, at.y + size.y), 2, GROUND);
    painter.text(at, WORD_SIZE, GREY, "plate");
}

// Joins 17 points, 16 equal steps, from `a0` to `a1` in radians. As screen y points down, growing
// angles turn clockwise; an `a1` below `a0` turns the other way.
void arc(Painter& painter, ImVec2 centre, float radius, float a0, float a1) {
    std::array<ImVec2, 17> points;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const float a = a0 + (a1 - a0) * static_cast<float>(k) / 16.0F;
        points[k] = ImVec2(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a));
    }
    painter.polyline(points, false, 1, ACCENT);
}

// Blanks the column between the two ends of each cut and draws a zigzag at both. It has to run
// after the column is painted, because it works by painting ground over it, and before labels that
// may come near.
void breaks(Painter& painter, const View& view, const std::vector<Station>& stations) {
    // (along the depth, across it) to the screen.
    const auto screen = [&](float along, float off) { return view.upright ? ImVec2(off, along) : ImVec2(along, off); };
    const float axis = view.upright ? view.origin.x : view.origin.y;
    for (const Cut& c : view.cuts) {
        // The wider of the two ends decides, plus 4 px below, so the patch and the zigzags reach
        // past the outline on both sides.
        const float hs = stations.empty() ? 0.0F : std::max(half_at(stations, c.lo), half_at(stations, c.hi));
        const float h = hs * view.scale + 4;
        const ImVec2 lo_at = view.at(c.lo, 0);
        const ImVec2 hi_at = view.at(c.hi, 0);
        const float lo = view.upright ? lo_at.y : lo_at.x;
        const float hi = view.upright ? hi_at.y : hi_at.x;
        // The patch starts 2 px inside the cut, along the middle of the 4 px wide zigzag, so the
        // column's lines end within the zigzag and leave no gap beside it.
        const ImVec2 a = screen(lo + 2, axis - h);
        const ImVec2 b = screen(hi - 2, axis + h);
        painter.rounded_rect(ImRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)), 0,
                             GROUND);
        // One zigzag takes the first 4 px of the cut, the other the last 4. Seven points alternate
        // between the two edges over the height 2h; for h = 12 they are 4 px apart.
        for (const float start : {lo, hi - 4}) {
            std::array<ImVec2, 7> zigzag;
            for (std::size_t k = 0; k < zigzag.size(); ++k) {
                zigzag[k] = screen(start + 4.0F * static_cast<float>(k % 2),
                                   axis - h + static_cast<float>(k) * (2 * h / 6));
            }
            painter.polyline(zigzag, false, 1, GREY);
        }
    }
}

// ---- The band.

void regular(Painter& painter, const ImRect& frame, const SupportProfile& profile, Part part) {
    // The frame is drawn with the outer painter, everything else with one clipped to the inside.
    // The views still get the full `frame` for their layout, so their margins count from the
    // band's outer edge.
    const ImRect inner = paint_band(painter, frame);
    const std::unique_ptr<Painter> clipped = painter.clipped(inner);
    Drawing drawing(*clipped);
    switch (part) {
        case Part::Tip: tip_view(drawing, frame, profile); break;
        case Part::Body: body_view(drawing, frame, profile); break;
        case Part::Base: base_view(drawing, frame, profile); break;
        case Part::Raft: raft_view(drawing, frame, profile); break;
        case Part::Brace: brace_view(drawing, frame, profile); break;
    }
}

void regular(const SupportProfile& profile, Part part) {
    const auto rect = allocate_band("support_diagram");
    if (!rect) return;
    const std::unique_ptr<Painter> painter = window_painter(*rect);
    regular(*painter, *rect, profile, part);
}

// The band has its own id, so it can stand in the same window as the regular diagram without an id
// clash.
void small_pillar(const SupportProfile& profile) {
    const auto rect = allocate_band("small_pillar_diagram");
    if (!rect) return;
    const std::unique_ptr<Painter> painter = window_painter(*rect);
    small_pillar(*painter, *rect, profile);
}

void small_pillar(Painter& outer, const ImRect& frame, const SupportProfile& profile) {
    const ImRect inner = paint_band(outer, frame);
    const std::unique_ptr<Painter> clipped = outer.clipped(inner);
    Drawing drawing(*clipped);
    Painter& painter = *clipped;

    const float X0 = frame.Min.x;
    const float Y0 = frame.Min.y;
    const float X1 = frame.Max.x;
    const float Y1 = frame.Max.y;
    const float d = profile.small_pillar.diameter_mm;
    const float u = profile.small_pillar.upper_depth_mm;
    const float l = profile.small_pillar.lower_depth_mm;
    // The free run is cut from g to 3·g, so the two surfaces stand 4·g apart.
    const float g = std::fmax(4 * d, 3 * std::fmax(u, l));

    // Depth 0 is the upper surface and 4·g the lower one. With diameter 0.5 and both depths 0.4, g
    // is max(2, 1.2) = 2: the cut runs from 2 to 6, the lower surface is at 8 and the view covers
    // -1.6 to 9.6.
    const View view = View::fit(frame, {Cut{g, 3 * g}}, -(u + 0.6F * g), 4 * g + l + 0.6F * g, d / 2);
    const auto x = [&](float z) { return view.at(z, 0).x; };
    const float cy = view.origin.y;
    const float s = view.scale;
    const float h = s * d / 2;

    // Each model block is at least 12 px wide, even if the fit leaves less beside the surface. It
    // starts 26 px down to leave room for the word above it.
    hatch(painter, ImRect(std::min(X0 + 12, x(0) - 12), Y0 + 26, x(0), Y1 - 12));
    hatch(painter, ImRect(x(4 * g), Y0 + 26, std::max(X1 - 12, x(4 * g) + 12), Y1 - 12));
    painter.text(ImVec2(X0 + 12, Y0 + 12), WORD_SIZE, GREY, "model");
    const float model_w = painter.text_size(WORD_SIZE, "model").x;
    painter.text(ImVec2(X1 - 12 - model_w, Y0 + 12), WORD_SIZE, GREY, "model");

    // The pillar reaches past both surfaces by its depths, so its ends are drawn inside the model
    // blocks and must be painted after the hatching.
    const std::vector<Station> ends{{-u, d / 2, Part::Body}, {4 * g + l, d / 2, Part::Body}};
    const std::vector<Station> st = split_at_cuts(ends, view.cuts);
    const bool solid = profile.small_pillar.enabled;
    for (std::size_t i = 0; i + 1 < st.size(); ++i) {
        const Station& a = st[i];
        const Station& b = st[i + 1];
        const std::array<ImVec2, 4> quad{view.at(a.z, -a.half), view.at(b.z, -b.half), view.at(b.z, b.half),
                                         view.at(a.z, a.half)};
        // A disabled pillar is shown by dashed sides without tint; its end lines below are solid
        // in both cases.
        if (solid) {
            fill_convex(painter, quad, TINT);
            painter.line(quad[0], quad[1], OUTLINE_WIDTH, ACCENT);
            painter.line(quad[3], quad[2], OUTLINE_WIDTH, ACCENT);
        } else {
            painter.dashed(quad[0], quad[1], DASH_PX, GAP_PX, OUTLINE_WIDTH, ACCENT);
            painter.dashed(quad[3], quad[2], DASH_PX, GAP_PX, OUTLINE_WIDTH, ACCENT);
        }
    }
    for (std::size_t i = 0; i < st.size(); ++i) {
        if (i == 0 || i + 1 == st.size() || st[i].part != st[i - 1].part) {
            painter.line(view.at(st[i].z, -st[i].half), view.at(st[i].z, st[i].half), OUTLINE_WIDTH, ACCENT);
        }
    }
    // Follows the pillar's sides and precedes the dimensions, so the patch hides only the pillar.
    // The unsplit `ends` suffice, as they are used just for the half width at the cut.
    breaks(painter, view, ends);

    // Halfway between the upper surface and the cut, where the pillar is drawn without
    // interruption.
    across(drawing, diameter(d), std::nullopt, Leader{ImVec2(x(g / 2), cy - 11 - h), CENTRE_CENTRE}, x(g / 2), cy, h);

    const float yd = cy + h + 11;
    dimension(drawing, "", ImVec2(x(-u), yd), ImVec2(x(0), yd));
    dimension(drawing, "", ImVec2(x(4 * g), yd), ImVec2(x(4 * g + l), yd));
    // Depths are often drawn shorter than 12 px, and then the dimension's tail reaches 10 px past
    // the surface. Starting the text at 12 px keeps its patch, 2 px wider, just clear of that
    // tail.
    text(drawing, LEFT_CENTRE, decimals(u, 2), ImVec2(x(0) + 12, yd));
    text(drawing, RIGHT_CENTRE, decimals(l, 2), ImVec2(x(4 * g) - 12, yd));

    const float yl = cy - h - 26;
    // The drawn distance depends only on g, not on the longest allowed pillar, so the value stands
    // in the label alone. The row is 26 px above the pillar to clear the diameter label at 11 px.
    dimension(drawing, fmt::format("max {}", decimals(profile.small_pillar.max_length_mm, 2)), ImVec2(x(0), yl),
              ImVec2(x(4 * g), yl));
}

// ---- The tip, base and raft views.

void tip_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile) {
    Painter& painter = drawing.painter;
    const Column column = Column::of(profile, 1, body_length(profile));
    const bool sphere = profile.tip.shape == ContactShape::Sphere;
    const float cd = profile.tip.contact_diameter_mm;
    const float bite = profile.tip.contact_depth_mm;
    const float top = profile.top.length_mm;
    const float rc = cd / 2;
    const float rb = profile.middle.diameter_mm / 2;
    // A sphere can reach further from the model than the top length does, so its full diameter
    // counts towards the picture's extent.
    const float reach = std::fmax(top, sphere ? cd : 0.0F);
    const float half = std::fmax(rc, rb);
    const float z_hi = reach + 0.4F * (bite + reach);

    // The first fit only tells the scale, so that the model block gets 44 px at least.
    const float s1 = View::fit(band, {}, -bite, z_hi, half).scale;
    // 44 / `s1` turns the 44 px into model units at the first fit's scale; the view then starts
    // that far, or further, before the contact's deepest point.
    const View view = View::fit(band, {}, -bite - std::fmax(44 / s1, 0.6F * (bite + reach)), z_hi, half);
    const auto x = [&](float z) { return view.at(z, 0).x; };
    const float oy = view.origin.y;
    const float s = view.scale;

    hatch(painter, ImRect(std::min(band.Min.x + 12, x(0) - 12), band.Min.y + 26, x(0), band.Max.y - 12));
    painter.text(ImVec2(band.Min.x + 12, band.Min.y + 12), WORD_SIZE, GREY, "model");

    column_outline(painter, view, column.stations, Part::Tip);

    // A plane's face sinks at most the top length; a sphere measures from its centre.
    const float sunk = sphere ? bite : std::min(bite, top);
    // A plane with depth 0.5 and top length 0.3 is drawn 0.3 deep.
    const float face = x(-sunk);
    // The sphere's deepest point is at -bite, so its centre is one radius further out: diameter
    // 0.6 and depth 0.1 put it at 0.2. The leaders start there because that is where the sphere is
    // widest.
    const float from = sphere ? x(rc - bite) : face;
    for (const float side : {-1.0F, 1.0F}) {
        // The leaders run 15 px past the face, 3 px beyond the diameter's dimension line at 12 px.
        painter.line(ImVec2(from, oy + side * rc * s), ImVec2(face - 15, oy + side * rc * s), 1, LEADER);
    }
    across(drawing, diameter(cd), std::nullopt, Leader{ImVec2(face - 12, oy - half * s - 11), CENTRE_CENTRE}, face - 12,
           oy, rc * s);

    const float yl = oy - half * s - 26;
    if (sphere) {
        dimension(drawing, decimals(top, 2), ImVec2(x(0), yl), ImVec2(x(std::max(top, cd - bite)), yl));
    } else {
        // The span starts at the sunken face, so its length is the whole top length, part of it
        // inside the model.
        dimension(drawing, decimals(top, 2), ImVec2(face, yl), ImVec2(x(top - sunk), yl));
    }

    const float yb = oy + half * s + 11;
    dimension(drawing, "", ImVec2(face, yb), ImVec2(x(0), yb));
    text(drawing, LEFT_CENTRE, decimals(bite, 2), ImVec2(x(0) + 12, yb));
}

void base_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile) {
    Painter& painter = drawing.painter;
    const Column column = Column::of(profile, 1, body_length(profile));
    const float ft = column.flare_top;
    const float z0 = column.base_top;
    const float zp = column.plate;
    const float fh = column.flare_half;
    const float bh = column.base_half;
    // Shows a stretch of body above the flare as tall as flare and pad together, or 0.3 of the
    // pad's half width if that is more. With flare top 10, plate 13 and half width 4 the view
    // starts at 10 - max(3, 1.2) = 7.
    const float z_top = ft - std::fmax(zp - ft, 0.3F * bh);
    // 120 px of width and 64 px of height stay free for dimensions and floor. The lower bounds
    // keep an empty column from dividing by zero.
    const float s = scale_of((band.GetWidth() - 120) / at_least(2 * bh, 0.001F),
                             (band.GetHeight() - 64) / at_least(zp - z_top, 0.001F));
    // Solved for the origin so that the plate lands 24 px above the band's lower edge;
    // `plate_floor` then has 12 px to hatch.
    const View view = upright_view(band, ImVec2((band.Min.x + band.Max.x) / 2, band.Max.y - 24 - zp * s), s);
    const float ox = view.origin.x;
    const auto y = [&](float z) { return view.at(z, 0).y; };

    plate_floor(painter, view, zp);
    column_outline(painter, view, column.stations, Part::Base);

    // The facet edges of the front half of a prism's or a cube's pad.
    const PlatformShape shape = profile.bottom.shape;
    const int facets = shape == PlatformShape::Prism ? 6 : shape == PlatformShape::Cube ? 4 : 0;
    // At the pad's top the flare and the wider pad can meet in a flat step. `half_below` picks the
    // pad's width, so the facet edges start on the pad's own rim.
    const float pad_top = half_below(column.stations, z0);
    const float pad_bottom = half_below(column.stations, zp);
    for (int i = 0; i < facets; ++i) {
        // The half step turns a flat side towards the viewer. A cube has corners at 45, 135, 225
        // and 315 degrees, and those with a positive cosine, at the front, appear at about 0.71 of
        // the half width on either side; a prism's inner pair is at 0.5.
        const float theta = (static_cast<float>(i) + 0.5F) * 2 * PI / static_cast<float>(facets);
        if (std::cos(theta) < 0) continue;
        const float sn = std::sin(theta);
        painter.line(ImVec2(ox + pad_top * sn * s, y(z0)), ImVec2(ox + pad_bottom * sn * s, y(zp)), OUTLINE_WIDTH,
                     GREY);
    }

    for (const float side : {-1.0F, 1.0F}) {
        // The leaders end 14 px above the flare, 3 px past the dimension line at 11 px.
        painter.line(ImVec2(ox + side * fh * s, y(z0)), ImVec2(ox + side * fh * s, y(ft) - 14), 1, LEADER);
    }
    const float yf = y(ft) - 11;
    dimension(drawing, "", ImVec2(ox - fh * s, yf), ImVec2(ox + fh * s, yf));
    text(drawing, RIGHT_CENTRE, diameter(profile.bottom.lower_diameter_mm), ImVec2(ox - fh * s - 6, yf));

    const float ym = (y(z0) + y(zp)) / 2;
    dimension(drawing, diameter(profile.bottom.platform_diameter_mm), ImVec2(ox - bh * s, ym), ImVec2(ox + bh * s, ym));

    const float xt = ox + bh * s + 8;
    dimension(drawing, "", ImVec2(xt, y(z0)), ImVec2(xt, y(zp)));
    text(drawing, LEFT_CENTRE, decimals(profile.bottom.platform_thickness_mm, 2), ImVec2(xt + 4, ym));
}

void raft_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile) {
    Painter& painter = drawing.painter;
    const printer_profiles::support::Raft& raft = profile.raft;
    const bool on = raft.enabled;
    const float t = raft.thickness_mm;
    const Column full = Column::of(profile, 1, body_length(profile));

    // On a raft the column ends in its flare, with no pad; the flare is bounded by the
    // body only.
    std::vector<Station> stations;
    float bh = 0;
    float zp = 0;
    // With a raft the column stands on it, so the plate is one raft thickness below the flare's
    // foot. Without one the column keeps its own pad, and the raft is only indicated by dashed
    // lines.
    if (on) {
        stations = tip(profile);
        // The flare is never narrower than the body's foot, so the column can't taper inwards
        // towards the raft.
        const float flare = std::fmax(profile.bottom.lower_diameter_mm / 2, full.foot_half);
        stations.push_back({full.flare_top, full.foot_half, Part::Base});
        stations.push_back({full.base_top, flare, Part::Base});
        bh = flare;
        zp = full.base_top + t;
    } else {
        stations = full.stations;
        bh = full.base_half;
        zp = full.plate;
    }

    const float rim = raft.style == RaftStyle::Skates ? 2 * t : t;
    // The sideways run of the sloped wall over one thickness: 45 degrees and thickness 1 give 1.
    // Holding the angle to 0 to 75 degrees bounds it at about 3.73 thicknesses, as the tangent
    // grows without limit towards 90.
    const float run = t * std::tan(std::fmin(75.0F, std::fmax(0.0F, raft.slope_deg)) * DEG);
    const float m = std::fmax(raft.margin_mm, 0.0F) + bh;
    const RaftSection section{.top_half = m,
                              .foot_half = m - run,
                              .thickness = t,
                              .rim_height = rim,
                              .reach = m + run,
                              .base_half = bh,
                              .style = raft.style};

    // Only the outer side of the support and the raft's edge are in the picture.
    const float lo = std::fmax(2 * bh - (m + run), 0.0F);
    // `lo` mirrors the raft's outermost edge about the support's edge but stops at the axis. With
    // `bh` 2 and an edge at 3 the picture spans 1 to 3.1, the last tenth being spare room.
    const float hi = (m + run) + 0.1F * ((m + run) - bh);
    const float s = scale_of((band.GetWidth() - 120) / at_least(hi - lo, 0.001F),
                             (band.GetHeight() - 64) / at_least(2.5F * rim, 0.001F));
    const View view =
        upright_view(band, ImVec2((band.Min.x + band.Max.x) / 2 - s * (lo + hi) / 2, band.Max.y - 24 - zp * s), s);
    const float ox = view.origin.x;
    const auto y = [&](float z) { return view.at(z, 0).y; };

    plate_floor(painter, view, zp);

    const Pen pen = on ? Pen::Solid : Pen::Dashed;
    const auto slab = [&](float a, float b) {
        const auto q = section.slab(view, zp, a, b);
        paint_shapes(painter, outline(pen, {q.begin(), q.end()}, painter.clip()));
    };
    switch (raft.style) {
        case RaftStyle::Skates: {
            const auto saucer = section.saucer(view, zp);
            if (on) {
                // The saucer is filled as a slab and two rim pieces because `fill_convex` can't
                // take an outline with raised rims in one go. The outline follows once around the
                // whole, so the joints between the pieces stay unlined.
                fill_convex(painter, section.slab(view, zp, -m, m), TINT);
                const std::array<ImVec2, 4> left{saucer[0], saucer[1], saucer[2], view.at(zp - t, -m)};
                const std::array<ImVec2, 4> right{saucer[7], saucer[6], saucer[5], view.at(zp - t, m)};
                fill_convex(painter, left, TINT);
                fill_convex(painter, right, TINT);
                painter.polyline(saucer, true, OUTLINE_WIDTH, ACCENT);
            } else {
                paint_shapes(painter, outline(Pen::Dashed, {saucer.begin(), saucer.end()}, painter.clip()));
            }
            break;
        }
        case RaftStyle::Grid: {
            // The section shows a bar at each edge, from 1 inside the foot out to the upper edge,
            // and one under the support. With m = 3 and a run of 0.5 the right bar spans 1.5 to 3.
            const float in = m - run;
            slab(-m, -(in - 1));
            slab(in - 1, m);
            slab(-bh, bh);
            break;
        }
        case RaftStyle::Connected: slab(-m, m); break;
    }

    // Painted after the raft so that the column's lines lie on top of the tint; no part is
    // highlighted, since the raft is the subject here.
    column_outline(painter, view, stations, std::nullopt);

    // A raft that is off gets only these words, placed above its dashed edge, and no dimensions.
    if (!on) {
        text(drawing, CENTRE_BOTTOM, "no raft", ImVec2(ox + m * s, y(zp - rim) - 11));
        return;
    }
    const float ym = y(zp - rim) - 11;
    // The margin is measured from the support's foot to the raft's upper edge, above the rim so
    // that it clears raised skates.
    dimension(drawing, "", ImVec2(ox + bh * s, ym), ImVec2(ox + m * s, ym));
    text(drawing, RIGHT_CENTRE, "+" + decimals(raft.margin_mm, 2), ImVec2(ox + bh * s - 4, ym));

    const float xt = ox + (m + run) * s + 8;
    dimension(drawing, "", ImVec2(xt, y(zp - t)), ImVec2(xt, y(zp)));
    text(drawing, LEFT_CENTRE, decimals(t, 2), ImVec2(xt + 4, y(zp - t / 2)));

    // The slope: the angle between the raft's wall and the plumb line at its upper
    // outer corner.
    const ImVec2 corner(ox + m * s, y(zp - t));
    const float wall = std::hypot(run * s, t * s);
    // The radius follows the wall's length on screen but is at least 14 px, so that the arc stays
    // readable on a thin raft.
    const float r = std::fmax(0.8F * wall, 14.0F);
    painter.dashed(corner, ImVec2(corner.x, corner.y + r + 4), 3, 2, 1, GREY);
    // The direction from the corner down the wall to its foot, which lies further in, hence the
    // negative x. A 45 degree slope gives 135 degrees, and the arc runs from there to the plumb
    // line at 90; a slope of 0 leaves an arc without length.
    const float a0 = std::atan2(t * s, -run * s);
    arc(painter, corner, r, a0, PI / 2);
    // The bisector of the arc, (`a0` + PI / 2) / 2: for 135 and 90 degrees it is 112.5. The label
    // sits on it 12 px outside the arc.
    const float phi = a0 / 2 + PI / 4;
    text(drawing, CENTRE_CENTRE, decimals(raft.slope_deg, 0) + "\u00B0",
         ImVec2(corner.x + (r + 12) * std::cos(phi), corner.y + (r + 12) * std::sin(phi)));
}

}  // namespace quorvel_app::panels::support_diagram
