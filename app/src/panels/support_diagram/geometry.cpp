/*
 * Turns a support profile into pixels for a drawing. A column is a list of stations, a depth z
 * with a half-width and a part, where z grows from the contact at 0 down to the plate and goes
 * negative inside the model. Column::of builds the list from tip() and the base shape, half_at
 * reads widths between stations, and from and split_at_cuts derive new lists. View::fit settles
 * scale, cuts and origin first; View::at then maps depth and sideways offset to pixels through
 * depth_px, and the slab, saucer and clearance points all go through it. The outline and dash
 * helpers work on finished pixel points.
 */
#include "quorvel_app/panels/support_diagram/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel_app::panels::support_diagram {

namespace {

using printer_profiles::support::ContactShape;
using printer_profiles::support::PlatformShape;

constexpr float DEG = std::numbers::pi_v<float> / 180.0F;
// Cuts no longer than this are dropped once fitted.
constexpr float TINY_CUT = 1e-4F;

bool finite(ImVec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The part [t0, t1] of the segment a-b inside `clip` (Liang-Barsky); none when it
// misses the rectangle.
std::optional<std::pair<float, float>> clipped(ImVec2 a, ImVec2 b, const ImRect& clip) {
    // The whole segment to start with, narrowed by one axis at a time. For a = (0, 0), b = (10, 0)
    // and a clip from 2 to 6 in x with y = 0 inside, the x axis leaves 0.2 to 0.6.
    float t0 = 0;
    float t1 = 1;
    const float d[2] = {b.x - a.x, b.y - a.y};
    const float lo[2] = {clip.Min.x - a.x, clip.Min.y - a.y};
    const float hi[2] = {clip.Max.x - a.x, clip.Max.y - a.y};
    for (int k = 0; k < 2; ++k) {
        // A segment parallel to this axis has no crossing to divide for. It is inside when 0 lies
        // between lo and hi, and then the axis sets no limit.
        if (d[k] == 0) {
            if (lo[k] > 0 || hi[k] < 0) return std::nullopt;
            continue;
        }
        float e0 = lo[k] / d[k];
        float e1 = hi[k] / d[k];
        // A segment running towards smaller coordinates meets the far edge first, so the two
        // crossings are put in order of travel before they narrow the range.
        if (e0 > e1) std::swap(e0, e1);
        t0 = std::max(t0, e0);
        t1 = std::min(t1, e1);
        if (t0 > t1) return std::nullopt;
    }
    return std::pair{t0, t1};
}

}  // namespace

// Interpolates between the first pair of stations that encloses z. Where two stations share a
// depth, as the flare and the base do at base_top, the earlier one wins because the pair ending
// there is met first. A z outside the list, above it as well as below, gets the last station's
// half-width, and an empty list gives 0.
float half_at(const std::vector<Station>& stations, float z) {
    for (std::size_t i = 0; i + 1 < stations.size(); ++i) {
        const Station& a = stations[i];
        const Station& b = stations[i + 1];
        if (a.z <= z && z <= b.z) {
            // A first pair with no length takes the lower station's half-width and avoids 0 / 0.
            const float t = b.z > a.z ? (z - a.z) / (b.z - a.z) : 1.0F;
            return a.half + (b.half - a.half) * t;
        }
    }
    return stations.empty() ? 0.0F : stations.back().half;
}

std::vector<Station> tip(const SupportProfile& profile) {
    const float rc = profile.tip.contact_diameter_mm / 2;
    const float d = profile.tip.contact_depth_mm;
    const float l = profile.top.length_mm;
    const float rb = profile.middle.diameter_mm / 2;
    if (profile.tip.shape == ContactShape::Plane) {
        // The tip cannot sink further than its own length, so the lower station never rises above
        // z = 0. Length 2 and depth 0.3 give stations at -0.3 and 1.7.
        const float sunk = std::min(d, l);
        return {{-sunk, rc, Part::Tip}, {l - sunk, rb, Part::Body}};
    }
    std::vector<Station> out;
    out.reserve(13);
    // The ball's top point, with no width, lies d above the surface. The loop then walks its
    // profile in 15 degree steps from 15 to 165, so the list has 1 + 11 + 1 stations. With rc =
    // 0.2 and d = 0.1, step 6 (90 degrees) is the widest place: z = 0.1, half 0.2.
    out.push_back({-d, 0, Part::Tip});
    for (int k = 1; k <= 11; ++k) {
        const float a = 15.0F * static_cast<float>(k) * DEG;
        out.push_back({rc * (1 - std::cos(a)) - d, rc * std::sin(a), Part::Tip});
    }
    // The body begins no higher than the ball's last step at 165 degrees. A top length shorter
    // than the ball would otherwise put this station above the one before it and fold the outline
    // back.
    out.push_back({std::max(l, rc * (1 - std::cos(165.0F * DEG)) - d), rb, Part::Body});
    return out;
}

Column Column::of(const SupportProfile& profile, std::uint32_t branches, float length) {
    Column c;
    c.stations = tip(profile);
    // Depth where the tip ends and the pillar begins; `length` is measured from here, not from the
    // contact.
    c.neck = c.stations.empty() ? 0.0F : c.stations.back().z;
    const float rb = profile.middle.diameter_mm / 2;
    const float cap = profile.branching.max_trunk_diameter_mm / 2;
    const float pad = profile.bottom.platform_diameter_mm / 2;
    const float flare = profile.bottom.lower_diameter_mm / 2;
    const float t = profile.bottom.platform_thickness_mm;

    float trunk = rb;
    if (branches > 1) {
        const float x = std::max(profile.branching.trunk_exponent, 1.0F);
        // Joins two branches of half-width rb so that rb to the power x adds up: rb = 0.5 gives
        // 1.0 for x = 1 and about 0.71 for x = 2. Any count above one gives the same trunk. The
        // cap applies first and rb last, so a cap below the pillar cannot thin it.
        trunk = std::max(std::min(std::pow(2 * std::pow(rb, x), 1 / x), cap), rb);
    }
    // A long column gets a thicker foot, at least a thirtieth of its length as half-width, within
    // the cap. Length 60 asks for 2, which a cap of 1.5 holds to 1.5. The pillar's own half-width
    // again outranks the cap.
    const float foot = std::max(rb, std::min(cap, std::max(trunk, std::max(length, 0.0F) / 30)));
    c.foot_half = foot;
    c.base_top = length + c.neck;
    c.plate = c.base_top + t;

    std::vector<Station> base;
    float fh = foot;
    switch (profile.bottom.shape) {
        case PlatformShape::Skate:
            base = {{c.base_top, 1.6F * pad, Part::Base}, {c.plate, 1.12F * pad, Part::Base}};
            // The skate's flare is held to 0.385 of the pad half-width, well inside its 1.6 top
            // edge, but never below the foot it widens from.
            fh = std::max(std::min(flare, 0.55F * 0.7F * pad), foot);
            break;
        case PlatformShape::Cone:
            // Widens to the full pad, then draws in over the last 0.6 of the thickness. With pad
            // 3, foot 1 and t = 1 the halves are 1.35, 3 and 2.4.
            base = {{c.base_top, std::max(0.45F * pad, foot), Part::Base},
                    {c.plate - 0.6F * t, pad, Part::Base},
                    {c.plate, std::max(pad - 0.6F * t, foot), Part::Base}};
            break;
        case PlatformShape::Cylinder:
        case PlatformShape::Prism:
        case PlatformShape::Cube:
            base = {{c.base_top, pad, Part::Base}, {c.plate, std::max(pad - 0.6F * t, foot), Part::Base}};
            break;
    }
    if (profile.bottom.shape != PlatformShape::Skate) {
        // The flare may not overhang the base's top or bottom edge. front() and back() need a
        // filled list, so a new platform shape must get stations in the switch above.
        fh = std::max(std::min({flare, base.front().half, base.back().half}), foot);
    }
    c.flare_half = fh;
    // The flare rises as far as it widens, a 45 degree slope. With no widening it has no height
    // and flare_top equals base_top.
    c.flare_top = c.base_top - std::max(fh - foot, 0.0F);
    c.stations.push_back({c.flare_top, foot, Part::Base});
    c.stations.push_back({c.base_top, fh, Part::Base});
    c.stations.insert(c.stations.end(), base.begin(), base.end());
    c.base_half = 0;
    // Looks at all base stations because the widest may be in the middle, as with the cone.
    for (const Station& s : base) c.base_half = std::max(c.base_half, s.half);
    return c;
}

std::vector<Station> Column::from(const std::vector<Station>& stations, float z) {
    std::vector<Station> out;
    // The new list starts exactly at z with the width found there. Keeping only deeper stations
    // after it means a station already at z is not repeated. z should lie within the list, since
    // half_at answers with the last half-width outside it.
    out.push_back({z, half_at(stations, z), Part::Body});
    for (const Station& s : stations) {
        if (s.z > z) out.push_back(s);
    }
    return out;
}

// Adds a station wherever a cut begins or ends inside a segment. Depth in pixels changes its rate
// at those places, so a straight line drawn between the original stations would miss the bend.
// From z 0 to 10 with half 1 to 2, a cut from 4 to 6 adds halves 1.4 and 1.6.
std::vector<Station> split_at_cuts(const std::vector<Station>& stations, const std::vector<Cut>& cuts) {
    if (stations.size() <= 1) return stations;
    std::vector<Station> out;
    std::vector<float> ends;
    for (std::size_t i = 0; i + 1 < stations.size(); ++i) {
        const Station& a = stations[i];
        const Station& b = stations[i + 1];
        out.push_back(a);
        ends.clear();
        for (const Cut& c : cuts) {
            for (const float e : {c.lo, c.hi}) {
                // The strict comparison leaves out ends that fall on a station and segments with
                // no length, which keeps b.z - a.z above zero in the interpolation below.
                if (a.z < e && e < b.z) ends.push_back(e);
            }
        }
        // Cuts may come in any order, while the stations must go out by rising depth.
        std::ranges::sort(ends);
        for (const float e : ends) out.push_back({e, a.half + (b.half - a.half) * (e - a.z) / (b.z - a.z), a.part});
    }
    out.push_back(stations.back());
    return out;
}

float View::depth_px(float z) const {
    float px = z * scale;
    for (const Cut& c : cuts) {
        const float top = std::isnan(c.hi) ? z : std::min(z, c.hi);
        // The length of this cut that lies above z. That part is taken out at full scale and put
        // back squeezed, so a whole cut takes CUT_PX. At scale 10 a cut from 20 to 80 puts z = 100
        // at 400 + CUT_PX instead of 1000. Cuts must not overlap, or the shared length is taken
        // out twice.
        const float m = std::max(top - c.lo, 0.0F);
        if (!(m > 0)) continue;  // also keeps a cut of no length from dividing by zero
        px -= scale * m - CUT_PX * m / (c.hi - c.lo);
    }
    return px;
}

ImVec2 View::at(float z, float w) const {
    // Origin is the pixel of z = 0, w = 0. Upright, depth runs down the screen; otherwise it runs
    // to the right and w runs down.
    const float d = depth_px(z);
    if (upright) return {origin.x + w * scale, origin.y + d};
    return {origin.x + d, origin.y + w * scale};
}

View View::fit(const ImRect& band, std::vector<Cut> cuts, float z_lo, float z_hi, float half) {
    const float width = band.GetWidth();
    const float height = band.GetHeight();
    // Room left for the uncut length after a 12 pixel margin at either end and CUT_PX for every
    // cut.
    const float across = width - 24 - CUT_PX * static_cast<float>(cuts.size());
    float cut_length = 0;
    for (const Cut& c : cuts) cut_length += c.hi - c.lo;
    const float span = z_hi - z_lo - cut_length;
    const float by_length = across / std::max(span, 0.001F);
    const float by_width = (height - 106) / std::max(2 * half, 0.001F);
    // The tighter direction decides the one scale, so proportions hold. A NaN ratio is passed
    // over, and two of them leave a scale of 1.
    float s = std::isnan(by_length) ? by_width : std::isnan(by_width) ? by_length : std::min(by_length, by_width);
    if (std::isnan(s)) s = 1;

    if (!cuts.empty()) {
        // When the height set the scale, length is left over, and the first cut is shortened to
        // fill it. With across 400, scale 10 and span 30 there are 10 to spare, so a cut from 20
        // to 80 becomes 30 to 80.
        const float extra = std::max(across / s - std::max(span, 0.001F), 0.0F);
        cuts.front().lo = std::min(cuts.front().lo + extra, cuts.front().hi);
        std::erase_if(cuts, [](const Cut& c) { return c.hi - c.lo <= TINY_CUT; });
    }
    View v;
    v.cuts = std::move(cuts);
    v.rect = band;
    v.scale = s;
    v.upright = false;
    // Places z_lo 12 pixels from the left edge, as long as no cut begins above it, and the axis 7
    // pixels below the band's middle.
    v.origin = ImVec2(band.Min.x + 12 - z_lo * s, (band.Min.y + band.Max.y) / 2 + 7);
    return v;
}

std::array<ImVec2, 4> RaftSection::slab(const View& view, float plate, float a, float b) const {
    const auto down = [&](float w) {
        // An end on the raft's outer edge moves to foot_half at the plate, keeping its side; an
        // end further in goes straight down. With top_half 10 and foot_half 8, a slab from -10 to
        // 4 has its bottom from -8 to 4. The tolerance absorbs rounding in the caller's edge.
        if (std::abs(w) >= top_half - 1e-4F) return std::copysign(foot_half, w);
        return w;
    };
    return {view.at(plate - thickness, a), view.at(plate - thickness, b), view.at(plate, down(b)),
            view.at(plate, down(a))};
}

std::array<ImVec2, 8> RaftSection::saucer(const View& view, float plate) const {
    // The rim reaches as far outside top_half as the foot lies inside it: 10 and 8 give 12.
    const float c = 2 * top_half - foot_half;
    const auto side = [&](float sg) {
        return std::array<ImVec2, 4>{view.at(plate - thickness, sg * (top_half - 1)),
                                     view.at(plate - rim_height, sg * (c - 1)), view.at(plate - rim_height, sg * c),
                                     view.at(plate, sg * foot_half)};
    };
    const auto left = side(-1);
    const auto right = side(1);
    // The right side goes in reverse so that the eight points run once round the outline without
    // crossing.
    return {left[0], left[1], left[2], left[3], right[3], right[2], right[1], right[0]};
}

std::vector<std::pair<ImVec2, ImVec2>> dashes(const std::vector<ImVec2>& points, float dash, float gap,
                                              const ImRect& clip) {
    std::vector<std::pair<ImVec2, ImVec2>> out;
    const float period = dash + gap;
    // Written as negated comparisons so that NaN is turned away too. A zero gap is accepted.
    if (!(dash > 0) || !(gap >= 0) || !std::isfinite(period)) return out;
    // The most dashes one clipped segment can hold: its length is at most the diagonal.
    const float diagonal = std::hypot(clip.GetWidth(), clip.GetHeight());
    const float room = diagonal / period;
    // The two extra cover dashes cut short at either end. Together with the limit of 1e5 this ends
    // the loop below even when the period is too small to move `start`.
    const std::size_t most = (room >= 0 ? static_cast<std::size_t>(std::min(room, 1e5F)) : 0) + 2;
    float phase = 0;  // distance into the current period at the segment's start
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const ImVec2 a = points[i];
        const ImVec2 b = points[i + 1];
        if (!finite(a) || !finite(b)) continue;
        const float length = std::hypot(b.x - a.x, b.y - a.y);
        if (!std::isfinite(length) || length <= 0) continue;
        if (const auto span = clipped(a, b, clip)) {
            const auto [t0, t1] = *span;
            const auto point = [&](float d) { return ImVec2(a.x + (b.x - a.x) * d / length, a.y + (b.y - a.y) * d / length); };
            const float from = t0 * length;
            const float to = t1 * length;
            // The start of the period the clipped part begins in.
            float start = from - std::fmod(phase + from, period);
            for (std::size_t n = 0; n < most && start < to; ++n, start += period) {
                const float d0 = std::max(start, from);
                const float d1 = std::min(start + dash, to);
                if (d1 > d0) out.emplace_back(point(d0), point(d1));
            }
        }
        // Advances by the full length even when the segment was clipped away, so the pattern runs
        // on round corners and does not shift with the clip.
        phase = std::fmod(phase + length, period);
    }
    return out;
}

std::vector<Shape> outline(Pen pen, std::vector<ImVec2> points, const ImRect& clip) {
    std::vector<Shape> out;
    if (points.empty()) return out;
    if (pen == Pen::Solid) {
        out.push_back(Shape{.points = std::move(points), .closed = true, .fill = TINT, .stroke = ACCENT,
                            .width = OUTLINE_WIDTH});
        return out;
    }
    // Repeats the first point so that the closing edge is dashed too. The dashes become separate
    // open shapes without a fill.
    points.push_back(points.front());
    for (const auto& [a, b] : dashes(points, DASH_PX, GAP_PX, clip)) {
        out.push_back(Shape{.points = {a, b}, .closed = false, .fill = std::nullopt, .stroke = ACCENT,
                            .width = OUTLINE_WIDTH});
    }
    return out;
}

std::vector<ImVec2> clearance(const View& view, const std::vector<Station>& stations, const Column& column,
                              float clearance_mm) {
    std::vector<ImVec2> out;
    for (const Station& s : stations) {
        if (!(s.z <= column.flare_top)) continue;
        // One side of the column, at positive w. half_at is used instead of s.half, so stations
        // sharing a depth give the same offset. The points stop at flare_top and leave out the
        // base.
        out.push_back(view.at(s.z, half_at(stations, s.z) + clearance_mm));
    }
    return out;
}

}  // namespace quorvel_app::panels::support_diagram
