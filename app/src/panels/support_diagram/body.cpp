// The support diagram's two largest views: the body, with its clearance and, when
// branching is on, two tips merging into one trunk; and the bracing, two trunks tied
// by X braces.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>

#include "quorvel_app/panels/support_diagram/drawing.hpp"
#include "plane.hpp"

namespace quorvel_app::panels::support_diagram {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float DEG = PI / 180.0F;
// Steps of the search for the shortest body whose foot reaches the trunk cap.
constexpr int BISECTION_STEPS = 40;

using plane::at_least;
using plane::minus;
using plane::plus;
using plane::scale_of;
using plane::times;

std::string decimals(float v, int n) { return fmt::format("{:.{}f}", v, n); }

// One branch on the drawing: from the start of its tip's body to where its axis meets
// the support's axis, its unit direction and its half width, in px.
struct Strut {
    ImVec2 from;
    ImVec2 to;
    ImVec2 dir;
    float half = 0;
};

Strut strut(ImVec2 from, ImVec2 to, float half) {
    const ImVec2 d = minus(to, from);
    const float length = std::hypot(d.x, d.y);
    return Strut{from, to, times(d, 1 / length), half};
}

// The point of the line through `p` along `dir` at height y.
ImVec2 at_height(ImVec2 p, ImVec2 dir, float y) { return plus(p, times(dir, (y - p.y) / dir.y)); }

// The quadrilateral around the segment from a to b, `half` px to each side.
std::vector<ImVec2> band_around(ImVec2 a, ImVec2 b, float half) {
    const ImVec2 d = minus(b, a);
    const float length = std::hypot(d.x, d.y);
    const ImVec2 n = times(ImVec2(-d.y, d.x), half / length);
    return {plus(a, n), plus(b, n), minus(b, n), minus(a, n)};
}

// The upper branch of the body view and, mirrored in the axis at `axis`, the lower one:
// the tinted body with its rounded joint, its outer edge, the rounding and the inner
// edge. Returns C, where the (unmirrored) inner edge meets the axis.
ImVec2 branch(Painter& painter, const Strut& s, float axis, bool mirrored) {
    const ImVec2 n(s.dir.y, -s.dir.x);
    const float r = s.half;
    const ImVec2 p = s.from;
    const ImVec2 a = plus(p, times(n, r));
    const ImVec2 d = minus(p, times(n, r));
    const ImVec2 b = at_height(a, s.dir, axis - r);
    const ImVec2 c = at_height(d, s.dir, axis);
    const ImVec2 e = at_height(d, s.dir, p.y + r);

    float a0 = -PI / 2;
    float a1 = std::atan2(a.y - p.y, a.x - p.x);
    if (a1 - a0 > PI) a1 -= 2 * PI;
    std::array<ImVec2, 9> rounding;
    for (std::size_t k = 0; k < rounding.size(); ++k) {
        const float t = a0 + (a1 - a0) * static_cast<float>(k) / 8.0F;
        rounding[k] = ImVec2(p.x + r * std::cos(t), p.y + r * std::sin(t));
    }

    const auto flip = [&](ImVec2 q) { return mirrored ? ImVec2(q.x, 2 * axis - q.y) : q; };
    for (ImVec2& q : rounding) q = flip(q);
    const std::array<ImVec2, 4> body{flip(a), flip(b), flip(c), flip(d)};
    fill_convex(painter, body, TINT);
    painter.dot(flip(p), 2 * r, TINT);
    painter.line(flip(a), flip(b), OUTLINE_WIDTH, ACCENT);
    painter.polyline(rounding, false, OUTLINE_WIDTH, ACCENT);
    painter.line(flip(e), flip(c), OUTLINE_WIDTH, ACCENT);
    return flip(c);
}

}  // namespace

void body_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile) {
    Painter& painter = drawing.painter;
    const auto& branching = profile.branching;
    const bool branches = branching.enabled;
    const float cd = profile.tip.contact_diameter_mm;
    const float bite = profile.tip.contact_depth_mm;
    const float top = profile.top.length_mm;
    const float d_body = profile.middle.diameter_mm;
    const float t_pad = profile.bottom.platform_thickness_mm;
    const float clearance_mm = profile.clearance_mm;
    const float cap = branching.max_trunk_diameter_mm;
    const float rc = cd / 2;
    const float rb = d_body / 2;

    // How far apart the two tips stand, and the depth over which a branch reaches the
    // axis at the branch angle (held between 1° and 80°).
    const float m2 = branches ? branching.max_merge_distance_mm / 2 : 0.0F;
    const float angle = std::fmax(1.0F, std::fmin(branching.max_angle_deg, 80.0F));
    const float e = m2 / std::tan(angle * DEG);

    // The shortest body whose foot reaches the trunk cap, so that the drawing shows
    // the widening.
    const float x_exp = std::max(branching.trunk_exponent, 1.0F);
    const float r2 =
        branches ? std::max(std::min(std::pow(2 * std::pow(rb, x_exp), 1 / x_exp), cap / 2), rb) : rb;
    const float r_max = std::max(rb, cap / 2);
    float lo = 0;
    float hi = 4096;
    for (int i = 0; i < BISECTION_STEPS; ++i) {
        const float mid = (lo + hi) / 2;
        const float foot = std::max(rb, std::min(cap / 2, std::max(r2, mid / 30)));
        if (foot >= r_max - 1e-5F) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    const float l_min = std::fmax(hi, e + 4 * std::fmax(cap, d_body));

    // The body fills the band's width at the scale the band's height sets.
    const float width = band.GetWidth();
    const float half = m2 + std::fmax(rc, rb);
    const float s1 = View::fit(band, {}, 0, 0.001F, half).scale;
    const float length = l_min + std::fmax((width - 36) / s1 - (l_min + e) - 1.2F * (top + t_pad + bite), 0.0F);
    const Column column = Column::of(profile, branches ? 2 : 1, length);
    const float neck = column.neck;
    const float ft = column.flare_top;
    const float zp = column.plate;
    const float foot = column.foot_half;

    // A body too long for the band is cut between the branches' meeting and the flare.
    std::vector<Cut> cuts;
    const float cut_lo = neck + e + 4 * std::max(rb, foot);
    const float cut_hi = ft - 4 * foot;
    if (cut_hi > cut_lo + rb) cuts.push_back({cut_lo, cut_hi});
    const float z_lo = -(1.1F * bite + 0.1F * (neck + e));
    // Fitted 12 short of the band's right edge: the plate's block and its word then
    // stand inside the band, as in the brace view.
    View view = View::fit(ImRect(band.Min, ImVec2(band.Max.x - 12, band.Max.y)), std::move(cuts), z_lo, zp, half);
    view.rect = band;
    view.origin.x += 0.5F * std::fmax(width - 36 - (view.at(zp, 0).x - view.at(z_lo, 0).x), 0.0F);
    const auto x = [&](float z) { return view.at(z, 0).x; };
    const float oy = view.origin.y;
    const float s = view.scale;
    const float z_q = neck + e;

    hatch(painter, ImRect(x(zp), band.Min.y + 26, x(zp) + 12, band.Max.y - 12));
    const float plate_w = painter.text_size(WORD_SIZE, "plate").x;
    painter.text(ImVec2(x(zp) + 12 - plate_w, band.Min.y + 12), WORD_SIZE, GREY, "plate");

    if (branches) {
        const std::vector<Station> tips = tip(profile);
        column_outline(painter, view, tips, Part::Body, -m2);
        column_outline(painter, view, tips, Part::Body, m2);

        const Strut upper = strut(view.at(neck, -m2), ImVec2(x(z_q), oy), rb * s);
        const ImVec2 c = branch(painter, upper, oy, false);
        branch(painter, upper, oy, true);
        // The inner edges meet the axis above the cut, where the mapping is linear.
        const float z_c = (c.x - view.origin.x) / s;
        column_outline(painter, view, Column::from(column.stations, z_c), Part::Body);

        const float xm = x(0) + 3;
        dimension(drawing, "", ImVec2(xm, oy - m2 * s), ImVec2(xm, oy + m2 * s));
        text(drawing, LEFT_CENTRE, "\u2264" + decimals(branching.max_merge_distance_mm, 1), ImVec2(xm + 4, oy));

        const ImVec2 p = upper.from;
        const ImVec2 pq = minus(upper.to, p);
        const float r = std::fmax(0.5F * std::hypot(pq.x, pq.y), 14.0F);
        painter.dashed(p, ImVec2(p.x + r + 6, p.y), 4, 3, 1, GREY);
        const float a = std::atan2(pq.y, pq.x);
        arc(painter, p, r, 0, a);
        text(drawing, CENTRE_CENTRE, decimals(branching.max_angle_deg, 0) + "\u00B0",
             ImVec2(p.x + (r + 12) * std::cos(a / 2), p.y + (r + 12) * std::sin(a / 2)));
    } else {
        column_outline(painter, view, column.stations, Part::Body);
        text(drawing, LEFT_CENTRE, "no branching", ImVec2(x(z_q) + 40, oy - (clearance_mm + rb) * s - 11));
    }

    breaks(painter, view, column.stations);

    // The clearance guide follows the pillar down to the flare's top.
    const std::vector<Station> below = split_at_cuts(Column::from(column.stations, z_q), view.cuts);
    dashed_path(painter, clearance(view, below, column, clearance_mm), 4, 3, 1, GREY);

    const float hq = half_at(column.stations, z_q);
    const float xd = x(z_q) + std::fmax(d_body * s, 10.0F);
    dimension(drawing, "", ImVec2(xd + 30, oy + hq * s), ImVec2(xd + 30, oy + (hq + clearance_mm) * s));
    text(drawing, LEFT_CENTRE, decimals(clearance_mm, 2), ImVec2(xd + 34, oy + (hq + clearance_mm / 2) * s));
    across(drawing, "\u00D8" + decimals(d_body, 2), std::nullopt,
           Leader{ImVec2(xd - 4, oy + (hq + clearance_mm) * s + 11), LEFT_CENTRE}, xd, oy, rb * s);
    const float xt = x(ft) + 6;
    across(drawing, "\u00D8\u2264" + decimals(cap, 2), RIGHT_CENTRE,
           Leader{ImVec2(xt, oy + (foot + clearance_mm) * s + 26), RIGHT_CENTRE}, xt, oy, foot * s);
}

void brace_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile) {
    Painter& painter = drawing.painter;
    const auto& bracing = profile.bracing;
    const float rise = bracing.rise_mm;
    const float start = bracing.start_height_mm;
    const float spacing = bracing.max_spacing_mm;
    const float rb = profile.middle.diameter_mm / 2;
    const Column column = Column::of(profile, 1, 3 * rise + start);
    const float zp = column.plate;
    const float widest = std::fmax(column.foot_half, rb);
    const float half = spacing / 2 + widest;
    const float reach = 2 * rise + start;  // the two bays and the first height
    const float w = band.GetWidth();
    const float h = band.GetHeight();
    const float cx = (band.Min.x + band.Max.x) / 2;

    // Lying, with the plate at the right; or upright, with the plate floor under it:
    // whichever draws larger.
    const float s1 = View::fit(band, {}, 0, reach, half).scale;
    View lying = View::fit(band, {}, zp - reach - 64 / s1, zp, half);
    lying.origin.x = band.Max.x - 24 - zp * lying.scale;
    const float across_ratio = (w - 120) / at_least(spacing + 2 * widest, 0.001F);
    const float s_u0 = scale_of((h - 64) / at_least(reach, 0.001F), across_ratio);
    const float s_u = scale_of((h - 64) / at_least(39 / s_u0 + reach, 0.001F), across_ratio);
    const bool upright = lying.scale < s_u;
    View view = lying;
    if (upright) {
        view = View{};
        view.rect = band;
        view.scale = s_u;
        view.origin = ImVec2(cx, band.Max.y - 24 - zp * s_u);
        view.upright = true;
    }
    const float s = view.scale;

    if (upright) {
        plate_floor(painter, view, zp);
    } else {
        hatch(painter, ImRect(band.Max.x - 24, band.Min.y + 26, band.Max.x - 12, band.Max.y - 12));
        const float plate_w = painter.text_size(WORD_SIZE, "plate").x;
        painter.text(ImVec2(band.Max.x - 12 - plate_w, band.Min.y + 12), WORD_SIZE, GREY, "plate");
    }

    const float sp = spacing / 2;
    column_outline(painter, view, column.stations, std::nullopt, -sp);
    column_outline(painter, view, column.stations, std::nullopt, sp);

    // Two bays of X braces, the first `start` above the plate.
    const Pen pen = bracing.enabled ? Pen::Solid : Pen::Dashed;
    for (const float bay : {0.0F, 1.0F}) {
        const float near = zp - start - bay * rise;  // the bay's end nearer the plate
        const float far = near - rise;               // and nearer the model
        const float brace =
            std::fmin(bracing.diameter_mm / 2, std::fmin(half_at(column.stations, far), half_at(column.stations, near)));
        for (const float side : {-1.0F, 1.0F}) {
            paint_shapes(painter, outline(pen, band_around(view.at(near, -side * sp), view.at(far, side * sp), brace * s),
                                          painter.clip()));
        }
    }

    const float e_b = sp + half_at(column.stations, zp - start);
    const std::string every = fmt::format("every {}", decimals(rise, 2));
    const std::string first = fmt::format("first {}", decimals(start, 2));
    const std::array<std::string, 2> spacing_labels{"\u2264" + decimals(spacing, 1),
                                                    "\u00D8" + decimals(bracing.diameter_mm, 2)};
    const auto width_of = [&](const std::string& label) { return painter.text_size(LABEL_SIZE, label).x; };
    if (!upright) {
        const auto x = [&](float z) { return view.at(z, 0).x; };
        const float oy = view.origin.y;
        const float y_every = oy - e_b * s - 11;
        dimension(drawing, "", ImVec2(x(zp - start - rise), y_every), ImVec2(x(zp - start), y_every));
        text(drawing, CENTRE_CENTRE, every, ImVec2((x(zp - start - rise) + x(zp - start)) / 2, y_every - 9));
        const float y_first = oy + e_b * s + 11;
        dimension(drawing, "", ImVec2(x(zp - start), y_first), ImVec2(x(zp), y_first));
        text(drawing, CENTRE_CENTRE, first, ImVec2((x(zp - start) + x(zp)) / 2, y_first + 9));
        const float xs = x(zp - start - 2 * rise) - 8;
        dimension(drawing, "", ImVec2(xs, oy - sp * s), ImVec2(xs, oy + sp * s));
        for (const std::string& label : spacing_labels) {
            text(drawing, CENTRE_CENTRE, label, ImVec2(xs - 4 - width_of(label) / 2, oy));
        }
        if (!bracing.enabled) {
            text(drawing, CENTRE_CENTRE, "no bracing", ImVec2(x(zp - start - 2 * rise), y_every - 9));
        }
        return;
    }
    const auto y = [&](float z) { return view.at(z, 0).y; };
    const float ox = view.origin.x;
    const float x_every = ox - e_b * s - 11;
    dimension(drawing, "", ImVec2(x_every, y(zp - start - rise)), ImVec2(x_every, y(zp - start)));
    text(drawing, CENTRE_CENTRE, every,
         ImVec2(x_every - 4 - width_of(every) / 2, (y(zp - start - rise) + y(zp - start)) / 2));
    const float x_first = ox + e_b * s + 11;
    dimension(drawing, "", ImVec2(x_first, y(zp - start)), ImVec2(x_first, y(zp)));
    text(drawing, CENTRE_CENTRE, first, ImVec2(x_first + 4 + width_of(first) / 2, (y(zp - start) + y(zp)) / 2));
    const float ys = y(zp - start - 2 * rise) - 8;
    dimension(drawing, "", ImVec2(ox - sp * s, ys), ImVec2(ox + sp * s, ys));
    for (const std::string& label : spacing_labels) text(drawing, CENTRE_CENTRE, label, ImVec2(ox, ys - 9));
    if (!bracing.enabled) {
        text(drawing, CENTRE_CENTRE, "no bracing",
             ImVec2(x_every - 4 - width_of("no bracing") / 2, y(zp - start - 2 * rise)));
    }
}

}  // namespace quorvel_app::panels::support_diagram
