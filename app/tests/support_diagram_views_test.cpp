// The support diagram's views through the recording painter (what each part's view
// measures and how it reacts to the profile), profiles with absurd numbers, and every
// view drawn once by the real draw-list painter in a headless toolkit frame.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "headless.hpp"
#include "quorvel_app/panels/support_diagram/drawing.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

namespace sd = quorvel_app::panels::support_diagram;
namespace pt = quorvel_app::panels::viewport_panel::painter;
namespace fonts = quorvel_app::ui::fonts;
using Kind = pt::Shape::Kind;
using printer_profiles::support::ContactShape;
using printer_profiles::support::PlatformShape;
using printer_profiles::support::RaftStyle;
using printer_profiles::support::SupportProfile;
using sd::Part;

// Slack in pixels for the recorded coordinates. Ratios that have no unit are held to tighter
// figures where they are compared.
constexpr float TOL = 1e-3F;
// The literals in the tests follow from this size: 150 is its centre, 288 is 12 px in from the
// right, and 297 is 3 px in.
const ImRect BAND{0, 0, 300, 196};

// Each call records into a fresh painter, so shapes from two profiles never mix. The recording
// keeps the drawing order, which many checks rely on when they take the first match.
pt::RecordingPainter drawn(const SupportProfile& profile, Part part, const ImRect& band = BAND) {
    pt::RecordingPainter rec(band);
    sd::regular(rec, band, profile, part);
    return rec;
}

// The counterpart of drawn for the small pillar, which is a drawing of its own and takes no part.
pt::RecordingPainter pillar(const SupportProfile& profile, const ImRect& band = BAND) {
    pt::RecordingPainter rec(band);
    sd::small_pillar(rec, band, profile);
    return rec;
}

// Picks shapes out by pen: kind and colour must match exactly, and a width or point count of 0
// means that any will do. The pens tell roles apart, for example accent at 1.0 px for dimensions
// and at 1.2 px for outlines. Matches are copied out in drawing order.
std::vector<pt::Shape> shapes(const pt::RecordingPainter& rec, Kind kind, pt::Colour colour, float width = 0,
                              std::size_t points = 0) {
    std::vector<pt::Shape> out;
    for (const pt::Shape& s : rec.of(kind)) {
        if (s.colour != colour) continue;
        if (width > 0 && std::abs(s.width - width) > 1e-6F) continue;
        if (points > 0 && s.points.size() != points) continue;
        out.push_back(s);
    }
    return out;
}

// The rectangle of a recorded text.
ImRect rect_of(const pt::RecordingPainter& rec, const pt::Shape& text) {
    // The size is asked of the painter that recorded the text, and the text's single point is
    // taken as its top left corner.
    const ImVec2 size = rec.text_size(text.size, text.text);
    return {text.points[0], ImVec2(text.points[0].x + size.x, text.points[0].y + size.y)};
}

// A missing or repeated text fails here, yet a shape still comes back: the first match, or an
// empty text at the origin. Callers can go on measuring without indexing an empty list.
pt::Shape only_text(const pt::RecordingPainter& rec, const std::string& text) {
    const auto found = rec.texts(text);
    EXPECT_EQ(found.size(), 1U) << text;
    return found.empty() ? pt::Shape{.kind = Kind::Text, .points = {ImVec2(0, 0)}} : found[0];
}

// The first hatch frame drawn (the model block, or the plate): its rectangle without
// the 0.6 px inset.
ImRect first_block(const pt::RecordingPainter& rec) {
    // A hatch frame is told by its grey 1.2 px pen and four corners. The stroke lies half its
    // width inside the block, hence the 0.6 added back on each side. Corner 0 is the top left and
    // corner 2 the bottom right.
    const auto frames = shapes(rec, Kind::Closed, sd::GREY, 1.2F, 4);
    EXPECT_FALSE(frames.empty());
    if (frames.empty()) return {};
    return {frames[0].points[0].x - 0.6F, frames[0].points[0].y - 0.6F, frames[0].points[2].x + 0.6F,
            frames[0].points[2].y + 0.6F};
}

// Horizontal and vertical 1 px accent lines (dimension lines).
std::vector<pt::Shape> dimension_lines(const pt::RecordingPainter& rec, bool horizontal) {
    // The 1.0 px width keeps out the 1.2 px accent lines used for dashes and strut ends. Sloping
    // lines at 1.0 px, such as leaders of that colour, would match neither direction.
    std::vector<pt::Shape> out;
    for (const auto& s : shapes(rec, Kind::Line, sd::ACCENT, 1.0F)) {
        const bool flat = std::abs(s.points[0].y - s.points[1].y) < TOL;
        const bool plumb = std::abs(s.points[0].x - s.points[1].x) < TOL;
        if (horizontal ? flat : plumb) out.push_back(s);
    }
    return out;
}

TEST(SupportDiagramViews, TheBandIsFilledFramedAndKeepsEveryLabelInside) {
    SupportProfile medium = SupportProfile::medium();
    // The raft is switched on so that its view has dimension labels too; a disabled raft is drawn
    // without them and would miss the minimum count below.
    medium.raft.enabled = true;
    for (const Part part : {Part::Tip, Part::Body, Part::Base, Part::Raft, Part::Brace}) {
        SCOPED_TRACE(static_cast<int>(part));
        const auto rec = drawn(medium, part);
        ASSERT_GE(rec.shapes.size(), 2U);
        EXPECT_EQ(rec.shapes[0].kind, Kind::RoundedRect);
        EXPECT_EQ(rec.shapes[0].colour, sd::GROUND);
        EXPECT_FLOAT_EQ(rec.shapes[0].rounding, 8.0F);
        EXPECT_EQ(rec.shapes[1].kind, Kind::Closed);
        EXPECT_EQ(rec.shapes[1].colour, sd::FRAME);
        EXPECT_FLOAT_EQ(rec.shapes[1].width, 1.0F);
        for (const ImVec2& p : rec.shapes[1].points) {
            // The frame's 1 px stroke is centred half a pixel inside the band, so it covers whole
            // pixels and does not spill over the edge.
            EXPECT_GE(p.x, 0.5F - TOL);
            EXPECT_LE(p.x, 299.5F + TOL);
        }
        // Labels stay 2 px inside the clip, which is the band less 1 px.
        std::size_t labels = 0;
        for (const auto& t : rec.of(Kind::Text)) {
            if (t.size != sd::LABEL_SIZE) continue;
            ++labels;
            const ImRect r = rect_of(rec, t);
            EXPECT_GE(r.Min.x, 3 - TOL) << t.text;
            EXPECT_LE(r.Max.x, 297 + TOL) << t.text;
            EXPECT_GE(r.Min.y, 3 - TOL) << t.text;
            EXPECT_LE(r.Max.y, 193 + TOL) << t.text;
        }
        // Guards the loop above: with no labels recorded, its position checks would all pass
        // without testing anything.
        EXPECT_GE(labels, 3U);
        // The words "model" and "plate" beside the drawing stand inside the band too.
        for (const auto& t : rec.of(Kind::Text)) {
            if (t.size != sd::WORD_SIZE) continue;
            const ImRect r = rect_of(rec, t);
            EXPECT_GE(r.Min.x, 3 - TOL) << t.text;
            EXPECT_LE(r.Max.x, 297 + TOL) << t.text;
        }
    }
}

TEST(SupportDiagramViews, TheTipsLengthRunsFromTheSurfaceForASphereAndFromTheFaceForAPlane) {
    // The share is the sunk depth over the top length of 2: 0.2 / 2 = 0.1 for the first plane. A
    // bite of 3 is held to 2, so the whole length lies inside the model. The sphere is measured
    // from the surface, whatever its bite.
    const struct {
        const char* name;
        ContactShape shape;
        float bite;
        float before;  // how much of the length lies left of the surface, as a share
    } cases[] = {
        {"plane, its face 0.2 deep", ContactShape::Plane, 0.2F, 0.1F},
        {"plane sunk deeper than its top: only the top length", ContactShape::Plane, 3.0F, 1.0F},
        {"sphere", ContactShape::Sphere, 0.2F, 0.0F},
    };
    for (const auto& c : cases) {
        SupportProfile p = SupportProfile::medium();  // top length 2
        p.tip.shape = c.shape;
        p.tip.contact_depth_mm = c.bite;
        const auto rec = drawn(p, Part::Tip);
        const float surface = first_block(rec).Max.x;  // the model block ends at x(0)
        // Horizontal dimensions include more than the length, so the topmost is picked by the
        // smallest y, as y grows downwards.
        auto flat = dimension_lines(rec, true);
        ASSERT_FALSE(flat.empty()) << c.name;
        // The length is the dimension highest up.
        const auto length = *std::min_element(flat.begin(), flat.end(), [](const auto& a, const auto& b) {
            return a.points[0].y < b.points[0].y;
        });
        const float from = length.points[0].x;
        const float to = length.points[1].x;
        // Dividing by the drawn length removes the view's scale, which differs from case to case
        // because the fit depends on the profile.
        EXPECT_NEAR((surface - from) / (to - from), c.before, 1e-3F) << c.name;
        // The label prints the full top length even when the tip is sunk deeper than that.
        EXPECT_EQ(rec.texts("2.00").size(), 1U) << c.name;
        EXPECT_EQ(rec.texts("\u00D80.40").size(), 1U) << c.name;
        EXPECT_EQ(rec.texts("model").size(), 1U) << c.name;
    }
}

// Corners of a pad seen from the side stand at sin of their angle times its half width. The
// square's front corners lie at plus and minus 45 degrees, 0.707 of it; the hexagon's at plus and
// minus 30 degrees, 0.5 of it. Round pads have no edges to show.
TEST(SupportDiagramViews, PrismAndCubePadsShowTheirFrontFacetEdges) {
    const struct {
        const char* name;
        PlatformShape shape;
        std::vector<float> inner;  // sin θ of the inner edges, from the left
        std::size_t on_outline;
    } cases[] = {
        {"cube", PlatformShape::Cube, {-std::numbers::sqrt2_v<float> / 2, std::numbers::sqrt2_v<float> / 2}, 0},
        {"prism", PlatformShape::Prism, {-0.5F, 0.5F}, 1},
        {"cylinder", PlatformShape::Cylinder, {}, 0},
        {"cone", PlatformShape::Cone, {}, 0},
        {"skate", PlatformShape::Skate, {}, 0},
    };
    for (const auto& c : cases) {
        SupportProfile p = SupportProfile::medium();
        p.bottom.shape = c.shape;
        const auto rec = drawn(p, Part::Base);
        const float plate_y = first_block(rec).Min.y;  // the plate floor's top
        const float ox = 150;
        // The pad's diameter is the widest flat dimension: ox ∓ pad·s.
        const auto flat = dimension_lines(rec, true);
        ASSERT_FALSE(flat.empty()) << c.name;
        float pad = 0;
        // Half the widest horizontal dimension is the pad's half width in pixels, which turns line
        // positions into shares from -1 to 1 without knowing the scale.
        for (const auto& l : flat) pad = std::max(pad, std::abs(l.points[1].x - l.points[0].x) / 2);
        std::vector<float> inner;
        std::size_t on_outline = 0;
        for (const auto& l : shapes(rec, Kind::Line, sd::GREY, 1.2F)) {
            // Facet edges are told from other grey lines by their lower end, which stands on the
            // plate.
            if (std::abs(l.points[1].y - plate_y) > TOL) continue;
            const float share = (l.points[0].x - ox) / pad;  // at the pad's top
            // An edge at a share of 1 falls on the silhouette. It is counted apart because the
            // table's inner edges are the ones between the sides.
            if (std::abs(std::abs(share) - 1) < 1e-4F) ++on_outline;
            else inner.push_back(share);
        }
        // The table lists edges from left to right, while the recording has them in drawing order.
        std::sort(inner.begin(), inner.end());
        ASSERT_EQ(inner.size(), c.inner.size()) << c.name;
        for (std::size_t i = 0; i < inner.size(); ++i) EXPECT_NEAR(inner[i], c.inner[i], 1e-4F) << c.name;
        EXPECT_EQ(on_outline, c.on_outline) << c.name;
        EXPECT_EQ(rec.texts("\u00D87.00").size(), 1U) << c.name;
        EXPECT_EQ(rec.texts("\u00D82.20").size(), 1U) << c.name;
        EXPECT_EQ(rec.texts("1.00").size(), 1U) << c.name;
        EXPECT_EQ(rec.texts("plate").size(), 1U) << c.name;
    }
}

// The dashed pen leaves neither a closed outline nor a tinted fill, so the test looks for both
// being absent and for many short accent lines instead. All three styles go through the same
// checks.
TEST(SupportDiagramViews, ADisabledRaftIsDashedWithoutDimensions) {
    for (const RaftStyle style : {RaftStyle::Skates, RaftStyle::Grid, RaftStyle::Connected}) {
        SupportProfile p = SupportProfile::medium();
        p.raft.enabled = false;
        p.raft.style = style;
        const auto rec = drawn(p, Part::Raft);
        EXPECT_EQ(rec.texts("no raft").size(), 1U);
        // These are the margin, thickness and slope labels that the same profile shows once the
        // raft is on.
        for (const char* absent : {"+2.00", "0.50", "30\u00B0"}) EXPECT_TRUE(rec.texts(absent).empty()) << absent;
        EXPECT_TRUE(shapes(rec, Kind::Closed, sd::ACCENT).empty());
        EXPECT_GT(shapes(rec, Kind::Line, sd::ACCENT, 1.2F).size(), 10U);  // the dashes
        for (const auto& t : rec.of(Kind::Triangles)) EXPECT_NE(t.colours[0], sd::TINT);
        EXPECT_TRUE(shapes(rec, Kind::Polyline, sd::ACCENT, 1.0F, 17).empty());  // no slope arc
    }
}

// The saucer is the one closed accent outline with eight corners. As y grows downwards, heights
// are the plate's y less the corner's y.
TEST(SupportDiagramViews, AnEnabledRaftShowsItsRimMarginThicknessAndSlope) {
    SupportProfile p = SupportProfile::medium();  // margin 2, thickness 0.5, slope 30
    p.raft.enabled = true;
    p.raft.style = RaftStyle::Skates;
    const auto rec = drawn(p, Part::Raft);
    const auto saucer = shapes(rec, Kind::Closed, sd::ACCENT, 1.2F, 8);
    ASSERT_EQ(saucer.size(), 1U);
    const auto& s = saucer[0].points;
    // s[0] on the slab's top, s[1] on the rim's top, s[3] on the plate.
    const float slab = s[3].y - s[0].y;
    const float rim = s[3].y - s[1].y;
    EXPECT_GT(slab, 1);
    // For this profile the rim stands twice as high as the slab is thick, 1 mm against 0.5. The
    // ratio holds at any scale.
    EXPECT_NEAR(rim, 2 * slab, 1e-3F);
    // The margin stands above the rim.
    const ImRect margin = rect_of(rec, only_text(rec, "+2.00"));
    EXPECT_LT(margin.Max.y, s[1].y);
    EXPECT_EQ(rec.texts("0.50").size(), 1U);
    EXPECT_EQ(rec.texts("30\u00B0").size(), 1U);
    EXPECT_EQ(shapes(rec, Kind::Polyline, sd::ACCENT, 1.0F, 17).size(), 1U);
    EXPECT_TRUE(rec.texts("no raft").empty());

    // Grid and connected slabs are filled and stroked by the solid pen.
    const struct {
        RaftStyle style;
        std::size_t slabs;
    } styles[] = {{RaftStyle::Grid, 3}, {RaftStyle::Connected, 1}};
    for (const auto& c : styles) {
        p.raft.style = c.style;
        const auto r = drawn(p, Part::Raft);
        // Each slab leaves one closed four-cornered outline and one tinted triangle list, so both
        // counts must equal the number of slabs in the table.
        EXPECT_EQ(shapes(r, Kind::Closed, sd::ACCENT, 1.2F, 4).size(), c.slabs);
        std::size_t tinted = 0;
        for (const auto& t : r.of(Kind::Triangles)) tinted += t.colours[0] == sd::TINT ? 1 : 0;
        EXPECT_EQ(tinted, c.slabs);
        // Slab and rim are one thickness here: the margin stands just above the raft.
        EXPECT_EQ(r.texts("+2.00").size(), 1U);
    }
}

// What the small-pillar drawing shows of its free run: the depth of its cut's start
// over the upper depth, as drawn.
struct PillarMarks {
    // In this drawing x grows with depth from the upper model's surface, so the marks stand in the
    // order upper_end, surface, across, cut.
    float surface = 0;    // x(0)
    float upper_end = 0;  // x(−u)
    float cut = 0;        // x(g), the first break mark
    float across = 0;     // x(g/2), the diameter's line
};

// Reads the marks from the first match of each kind, so it depends on the upper end, the first
// break mark and the diameter's line being drawn ahead of their likes. A mark that is not found
// fails its check and keeps the value 0.
PillarMarks marks_of(const pt::RecordingPainter& rec) {
    PillarMarks m;
    m.surface = first_block(rec).Max.x;
    // The strut's ends are the upright lines drawn with the 1.2 px accent pen; dimension lines are
    // thinner and are left out by the width.
    const auto crosses = [&] {
        std::vector<pt::Shape> out;
        for (const auto& l : shapes(rec, Kind::Line, sd::ACCENT, 1.2F)) {
            if (std::abs(l.points[0].x - l.points[1].x) < TOL) out.push_back(l);
        }
        return out;
    }();
    EXPECT_FALSE(crosses.empty());
    if (!crosses.empty()) m.upper_end = crosses.front().points[0].x;
    // A break mark is a grey zigzag of seven points, and one cut has two of them.
    const auto zigzags = shapes(rec, Kind::Polyline, sd::GREY, 1.0F, 7);
    EXPECT_EQ(zigzags.size(), 2U);
    if (!zigzags.empty()) m.cut = zigzags.front().points[0].x;
    const auto plumb = dimension_lines(rec, false);
    EXPECT_FALSE(plumb.empty());
    if (!plumb.empty()) m.across = plumb.front().points[0].x;
    return m;
}

TEST(SupportDiagramViews, TheSmallPillarsCutStartsAtTheLargerOfItsEndsAndItsDiameter) {
    const struct {
        const char* name;
        float d, u, l;
        // The expected start of the cut is max(4d, 3 max(u, l)). In the first row 1.6 beats 0.6;
        // in the second 3.0 beats 1.6; in the third 3 x 0.9 = 2.7 beats 1.6.
        float g;
    } cases[] = {
        {"shallow ends: 4·d", 0.4F, 0.2F, 0.2F, 1.6F},
        {"deep ends: 3·max(u, l)", 0.4F, 1.0F, 0.3F, 3.0F},
        {"the lower end decides", 0.4F, 0.3F, 0.9F, 2.7F},
    };
    for (const auto& c : cases) {
        SupportProfile p = SupportProfile::medium();
        p.small_pillar.diameter_mm = c.d;
        p.small_pillar.upper_depth_mm = c.u;
        p.small_pillar.lower_depth_mm = c.l;
        const auto rec = pillar(p);
        const PillarMarks m = marks_of(rec);
        // u·s px between the strut's upper end and the surface gives the scale.
        const float s = (m.surface - m.upper_end) / c.u;
        EXPECT_NEAR((m.cut - m.surface) / s, c.g, 1e-3F) << c.name;
        // The diameter's line stands midway between the surface and the cut, where the strut is
        // drawn uncompressed.
        EXPECT_NEAR((m.across - m.surface) / s, c.g / 2, 1e-3F) << c.name;
        EXPECT_EQ(rec.texts("max 10.00").size(), 1U) << c.name;
        // One word for the model at each end, since a small pillar runs from model to model.
        EXPECT_EQ(rec.texts("model").size(), 2U) << c.name;
    }
}

// Here the dashed edges are recorded as whole shapes of the dashed kind, with their dash and gap,
// and not as separate short lines as for the raft.
TEST(SupportDiagramViews, TheSmallPillarsStrutIsDashedWhenSmallPillarsAreOff) {
    SupportProfile p = SupportProfile::medium();
    for (const bool on : {true, false}) {
        p.small_pillar.enabled = on;
        const auto rec = pillar(p);
        const auto dashed = shapes(rec, Kind::Dashed, sd::ACCENT, 1.2F);
        std::size_t tinted = 0;
        for (const auto& t : rec.of(Kind::Triangles)) tinted += t.colours[0] == sd::TINT ? 1 : 0;
        if (on) {
            EXPECT_TRUE(dashed.empty());
            EXPECT_EQ(tinted, 3U);  // before, inside and after the cut
        } else {
            ASSERT_EQ(dashed.size(), 6U);  // both edges before, inside and after the cut
            for (const auto& d : dashed) {
                EXPECT_FLOAT_EQ(d.dash, 4.0F);
                EXPECT_FLOAT_EQ(d.gap, 3.0F);
            }
            EXPECT_EQ(tinted, 0U);
        }
        // The labels stay whether the strut is solid or dashed. The two depths are equal in this
        // profile, so the same text appears twice.
        EXPECT_EQ(rec.texts("\u00D80.40").size(), 1U);
        EXPECT_EQ(rec.texts("0.20").size(), 2U);
    }
}

// The height is the same in both bands, so the length alone decides. At 300 px the pillar has to
// be cut to fit, while at 1200 px it fits at full length and the cut is dropped.
TEST(SupportDiagramViews, ANarrowBandBreaksThePillarAWideOneShowsItWhole) {
    const SupportProfile medium = SupportProfile::medium();
    const auto narrow = drawn(medium, Part::Body, ImRect(0, 0, 300, 196));
    const auto zigzags = shapes(narrow, Kind::Polyline, sd::GREY, 1.0F, 7);
    ASSERT_EQ(zigzags.size(), 2U);
    // The first points of the two zigzags are 10 px apart; the 4 px added make up the 14 px that a
    // compressed cut takes.
    EXPECT_NEAR(zigzags[1].points[0].x + 4 - zigzags[0].points[0].x, 14, TOL);
    const auto wide = drawn(medium, Part::Body, ImRect(0, 0, 1200, 196));
    EXPECT_TRUE(shapes(wide, Kind::Polyline, sd::GREY, 1.0F, 7).empty());
}

// The drawing holds the angle between 1 and 80 degrees, but the label prints the profile's own
// value. So 85 is drawn at 80 and reads 85, and 0.5 is drawn at 1 and reads 0, as the tie rounds
// to the even digit.
TEST(SupportDiagramViews, BranchesMeetTheAxisAtTheClampedAngle) {
    const struct {
        float angle;
        float drawn;
        const char* label;
    } cases[] = {{45, 45, "45\u00B0"}, {0.5F, 1, "0\u00B0"}, {85, 80, "85\u00B0"}, {30, 30, "30\u00B0"}};
    for (const auto& c : cases) {
        SupportProfile p = SupportProfile::medium();  // merge 10
        p.branching.max_angle_deg = c.angle;
        const auto rec = drawn(p, Part::Body);
        const auto guide = shapes(rec, Kind::Dashed, sd::GREY);
        ASSERT_EQ(guide.size(), 1U) << c.angle;
        // Both the arc and the merge dimension are measured from this point, so the guide has to
        // be found first.
        const ImVec2 p0 = guide[0].points[0];  // where the upper branch leaves its tip
        const auto arcs = shapes(rec, Kind::Polyline, sd::ACCENT, 1.0F, 17);
        ASSERT_EQ(arcs.size(), 1U) << c.angle;
        const ImVec2 end = arcs[0].points.back();
        // The arc's last point lies on the branch, so its direction from p0 is the branch's angle.
        // A positive result points down towards the axis because y grows downwards.
        const float deg = std::atan2(end.y - p0.y, end.x - p0.x) * 180 / std::numbers::pi_v<float>;
        EXPECT_NEAR(deg, c.drawn, 0.01F) << c.angle;
        EXPECT_EQ(rec.texts(c.label).size(), 1U) << c.angle;
        // The merge dimension (the first upright one) runs from the upper branch's
        // start to its mirror image, its label 4 px to its right.
        const auto plumb = dimension_lines(rec, false);
        ASSERT_FALSE(plumb.empty());
        const auto& dim = plumb.front();
        // Under 12 px (the tips squeezed by a long branch) its line starts 10 px outside.
        const bool outside = std::abs(std::abs(dim.points[1].y - dim.points[0].y) - 10) < TOL;
        // With the arrows outside, the line starts 10 px away and ends at the measured point, so
        // the second point is the one to compare.
        EXPECT_NEAR(outside ? dim.points[1].y : dim.points[0].y, p0.y, TOL);
        EXPECT_NEAR(rect_of(rec, only_text(rec, "\u226410.0")).Min.x, dim.points[0].x + 4, TOL);
    }
}

// Turning branching off removes the merge distance, the angle with its arc, and the dashed guide.
// The clearance and the pillar's diameter do not depend on it and must remain.
TEST(SupportDiagramViews, WithoutBranchingThePillarStandsAloneAndSaysSo) {
    SupportProfile p = SupportProfile::medium();
    p.branching.enabled = false;
    const auto rec = drawn(p, Part::Body);
    EXPECT_EQ(rec.texts("no branching").size(), 1U);
    EXPECT_TRUE(rec.texts("\u226410.0").empty());
    EXPECT_TRUE(rec.texts("45\u00B0").empty());
    EXPECT_TRUE(shapes(rec, Kind::Polyline, sd::ACCENT, 1.0F, 17).empty());
    EXPECT_TRUE(shapes(rec, Kind::Dashed, sd::GREY).empty());
    EXPECT_EQ(rec.texts("0.60").size(), 1U);
    EXPECT_EQ(rec.texts("\u00D81.00").size(), 1U);
}

// Two caps on either side of the choice: a 4 mm trunk leaves room for an upright dimension with
// its label beside it, while at 1.2 mm the label moves below the pillar and is tied to it by a
// leader.
TEST(SupportDiagramViews, TheTrunkCapLabelStandsBesideAThickTrunkAndOnALeaderUnderAThinOne) {
    for (const float cap : {4.0F, 1.2F}) {
        SupportProfile p = SupportProfile::medium();
        p.branching.max_trunk_diameter_mm = cap;
        const auto rec = drawn(p, Part::Body);
        const std::string label = "\u00D8\u2264" + std::string(cap == 4.0F ? "4.00" : "1.20");
        const ImRect r = rect_of(rec, only_text(rec, label));
        const auto leaders = shapes(rec, Kind::Line, sd::LEADER, 1.0F);
        if (cap == 4.0F) {
            // Only the pillar's diameter uses a leader; the cap's label ends 4 px left
            // of its dimension.
            EXPECT_EQ(leaders.size(), 1U);
            const auto plumb = dimension_lines(rec, false);
            EXPECT_TRUE(std::any_of(plumb.begin(), plumb.end(), [&](const pt::Shape& l) {
                // The dimension is found by its place, 4 px right of the label, and must be at
                // least 16 px long, which tells it from the short lines of small dimensions.
                return std::abs(l.points[0].x - (r.Max.x + 4)) < TOL &&
                       std::abs(l.points[1].y - l.points[0].y) >= 16;
            }));
        } else {
            ASSERT_EQ(leaders.size(), 2U);
            // The leader at index 0 belongs to the pillar's diameter, which is drawn first, so the
            // cap's leader is the second.
            const auto& leader = leaders[1];
            EXPECT_NEAR(leader.points[1].x, r.Max.x, TOL);
            EXPECT_NEAR(leader.points[1].y, (r.Min.y + r.Max.y) / 2, TOL);
            EXPECT_GT(leader.points[1].y, leader.points[0].y);  // below the pillar
        }
    }
}

TEST(SupportDiagramViews, TheClearanceGuideFollowsThePillarDownToTheFlare) {
    SupportProfile p = SupportProfile::medium();
    // Without a wide cap the pillar would keep nearly the same width, and a guide that ignored the
    // widening could pass.
    p.branching.max_trunk_diameter_mm = 4;  // a trunk that widens to 4 mm
    const auto rec = drawn(p, Part::Body);
    auto dashes = shapes(rec, Kind::Line, sd::GREY, 1.0F);
    ASSERT_GT(dashes.size(), 5U);
    // The trunk cap's dimension stands 6 px after the flare's top.
    const ImRect cap = rect_of(rec, only_text(rec, "\u00D8\u22644.00"));
    // Works backwards from the label: its right edge plus 4 px is the dimension line, and 6 px
    // before that is the flare's top.
    const float flare_top = cap.Max.x + 4 - 6;
    // Starts far above the band so that the first dash passes whatever its height.
    float last_y = -1e9F;
    for (const auto& d : dashes) {
        EXPECT_LE(std::max(d.points[0].x, d.points[1].x), flare_top + TOL);
        EXPECT_GE(d.points[1].y, last_y - TOL);  // ever lower: the pillar widens
        last_y = d.points[1].y;
    }
    // Requires a drop of more than 1 px over the whole guide, since a level line would also pass
    // the check in the loop.
    EXPECT_GT(dashes.back().points[1].y, dashes.front().points[0].y + 1);
}

// The plate's rectangle shows the direction. Lying down, it is a strip 12 px wide at the right,
// from 276 to 288; upright, it spans the band from 12 to 288 as a floor.
TEST(SupportDiagramViews, AWideSpacingStandsTheBracingUprightANarrowOneLaysItDown) {
    const struct {
        float spacing;
        bool upright;
    } cases[] = {{8, false}, {40, true}};
    for (const auto& c : cases) {
        SupportProfile p = SupportProfile::medium();
        p.bracing.max_spacing_mm = c.spacing;
        const auto rec = drawn(p, Part::Brace);
        const ImRect plate = first_block(rec);
        if (c.upright) {
            EXPECT_NEAR(plate.Min.x, 12, TOL);
            EXPECT_NEAR(plate.Max.x, 288, TOL);
        } else {
            EXPECT_NEAR(plate.Min.x, 276, TOL);
            EXPECT_NEAR(plate.Max.x, 288, TOL);
            EXPECT_NEAR(plate.Min.y, 26, TOL);
        }
        // The spacing and the brace diameter never cover each other: one row apart.
        const std::string spacing = "\u2264" + fmt::format("{:.1f}", c.spacing);
        const ImRect a = rect_of(rec, only_text(rec, spacing));
        const ImRect b = rect_of(rec, only_text(rec, "\u00D81.00"));
        EXPECT_FALSE(a.Overlaps(b)) << c.spacing;
        // Equal to one row height, the label size plus 2 px, so the two labels stand in
        // neighbouring rows whichever comes first.
        EXPECT_NEAR(std::abs(b.Min.y - a.Min.y), sd::LABEL_SIZE + 2, TOL) << c.spacing;
        EXPECT_EQ(rec.texts("every 8.00").size(), 1U);
        EXPECT_EQ(rec.texts("first 3.00").size(), 1U);
    }
}

TEST(SupportDiagramViews, DisabledBracingKeepsItsDimensionsAndDashesItsStruts) {
    // The two spacings give the lying and the upright layout, so each is tested with its bracing
    // on and off.
    for (const float spacing : {8.0F, 40.0F}) {
        for (const bool on : {true, false}) {
            SupportProfile p = SupportProfile::medium();
            p.bracing.max_spacing_mm = spacing;
            p.bracing.enabled = on;
            const auto rec = drawn(p, Part::Brace);
            const auto struts = shapes(rec, Kind::Closed, sd::ACCENT, 1.2F, 4);
            const auto dashes = shapes(rec, Kind::Line, sd::ACCENT, 1.2F);
            EXPECT_EQ(struts.size(), on ? 4U : 0U);
            // Solid struts are closed outlines and dashed ones are loose lines with the same pen,
            // so the two lists must swap over with the switch.
            EXPECT_EQ(dashes.empty(), on);
            EXPECT_EQ(rec.texts("no bracing").size(), on ? 0U : 1U);
            for (const char* kept : {"every 8.00", "first 3.00", "\u00D81.00"}) {
                EXPECT_EQ(rec.texts(kept).size(), 1U) << kept;
            }
        }
    }
}

// Every float field of the profile set to `v`.
SupportProfile absurd(float v) {
    SupportProfile p = SupportProfile::medium();
    // The fields are listed by hand. A float added to the profile keeps its medium value in these
    // runs until its address is added here.
    for (float* f : {&p.density, &p.max_overhang_deg, &p.contact_spacing_mm, &p.clearance_mm, &p.z_lift_mm,
                     &p.tip.contact_diameter_mm, &p.tip.contact_depth_mm, &p.top.length_mm, &p.middle.diameter_mm,
                     &p.bottom.platform_diameter_mm, &p.bottom.platform_thickness_mm, &p.bottom.lower_diameter_mm,
                     &p.small_pillar.diameter_mm, &p.small_pillar.upper_depth_mm, &p.small_pillar.lower_depth_mm,
                     &p.small_pillar.max_length_mm, &p.branching.max_angle_deg, &p.branching.max_merge_distance_mm,
                     &p.branching.trunk_exponent, &p.branching.max_trunk_diameter_mm, &p.raft.margin_mm,
                     &p.raft.thickness_mm, &p.raft.slope_deg, &p.bracing.diameter_mm, &p.bracing.max_spacing_mm,
                     &p.bracing.start_height_mm, &p.bracing.rise_mm}) {
        *f = v;
    }
    return p;
}

// The profiles of the absurd-number runs: each value in every field, and a few mixes,
// each with every switch on and off and every shape.
std::vector<SupportProfile> absurd_profiles() {
    // Eight bases times two switch positions, five pad shapes and three raft styles make 240
    // profiles.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<SupportProfile> bases;
    // Zero and 1e-30 are here for the divisions: a scale taken from such a size becomes infinite
    // or overflows further on.
    for (const float v : {1e30F, -1e30F, nan, inf, 0.0F, 1e-30F}) bases.push_back(absurd(v));
    // Puts one bad value into each view while its neighbours stay ordinary, so huge and normal
    // numbers meet in the same sum, which the uniform profiles do not bring about.
    SupportProfile mixed = SupportProfile::medium();
    mixed.top.length_mm = 1e30F;
    mixed.branching.max_merge_distance_mm = nan;
    mixed.bracing.rise_mm = 1e30F;
    mixed.raft.slope_deg = nan;
    mixed.small_pillar.upper_depth_mm = 1e30F;
    bases.push_back(mixed);
    SupportProfile huge_lift = SupportProfile::medium();
    huge_lift.z_lift_mm = 1e30F;
    huge_lift.clearance_mm = nan;
    bases.push_back(huge_lift);
    std::vector<SupportProfile> out;
    for (const SupportProfile& base : bases) {
        for (const bool on : {true, false}) {
            for (const auto shape : {PlatformShape::Cylinder, PlatformShape::Cone, PlatformShape::Prism,
                                     PlatformShape::Cube, PlatformShape::Skate}) {
                for (const auto style : {RaftStyle::Skates, RaftStyle::Grid, RaftStyle::Connected}) {
                    SupportProfile p = base;
                    p.branching.enabled = on;
                    p.bracing.enabled = on;
                    p.raft.enabled = on;
                    p.small_pillar.enabled = on;
                    p.bottom.shape = shape;
                    p.raft.style = style;
                    // The tip shape is tied to the raft style, so both shapes occur under every
                    // pad and switch without doubling the number of profiles.
                    p.tip.shape = style == RaftStyle::Grid ? ContactShape::Sphere : ContactShape::Plane;
                    out.push_back(p);
                }
            }
        }
    }
    return out;
}

// Each profile goes through the five parts and the small pillar. The largest shape count is kept
// over all of them, so the limit bounds the worst drawing and not the average.
TEST(SupportDiagramViews, AbsurdProfilesDrawSomethingAndReturn) {
    std::size_t most = 0;
    for (const SupportProfile& p : absurd_profiles()) {
        for (const Part part : {Part::Tip, Part::Body, Part::Base, Part::Raft, Part::Brace}) {
            const auto rec = drawn(p, part);
            EXPECT_GE(rec.shapes.size(), 2U);  // the band at least
            most = std::max(most, rec.shapes.size());
        }
        most = std::max(most, pillar(p).shapes.size());
    }
    EXPECT_LT(most, 3000U);
}

TEST(SupportDiagramViews, EveryViewDrawsThroughTheDrawListPainterInAToolkitFrame) {
    quorvel_app::testing::Headless h;
    // The label sizes are baked, with the glyphs the labels use.
    for (const float size : {10.0F, 10.5F, 11.0F, 12.0F, 12.5F}) {
        ImFont* font = fonts::get(fonts::Family::proportional(), size);
        ASSERT_NE(font, nullptr);
        // Compares the size after scaling, because a font baked at another size and scaled would
        // otherwise look right by name.
        EXPECT_FLOAT_EQ(font->FontSize * font->Scale, size);
        for (const ImWchar c : {ImWchar{0x00D8}, ImWchar{0x2264}, ImWchar{0x00B0}}) {
            // The lookup without fallback returns null for a glyph that is not baked; the ordinary
            // one would hand back a substitute and hide the gap.
            EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << size << " " << c;
        }
    }
    SupportProfile medium = SupportProfile::medium();
    medium.raft.enabled = true;
    for (const Part part : {Part::Tip, Part::Body, Part::Base, Part::Raft, Part::Brace}) {
        SCOPED_TRACE(static_cast<int>(part));
        float before = 0;
        float after = 0;
        h.frame([&] {
            before = ImGui::GetCursorScreenPos().y;
            sd::regular(medium, part);
            after = ImGui::GetCursorScreenPos().y;
        });
        // The toolkit moves its cursor by an item's height plus the vertical item spacing, so this
        // shows that the view claims exactly one band in the layout.
        EXPECT_FLOAT_EQ(after - before, sd::BAND_HEIGHT + ImGui::GetStyle().ItemSpacing.y);
        const auto band = h.bounds_of(quorvel_app::ui::paint::to_imgui(sd::GROUND));
        ASSERT_TRUE(band.has_value());
        EXPECT_NEAR(band->GetHeight(), sd::BAND_HEIGHT, 1.0F);
        EXPECT_TRUE(h.has_colour(quorvel_app::ui::paint::to_imgui(sd::ACCENT)));
        EXPECT_TRUE(h.has_colour(quorvel_app::ui::paint::to_imgui(sd::LABEL)));
        // A zero occurs in the labels of every part here, so its glyph at the label size proves
        // that text was drawn with the intended font.
        EXPECT_TRUE(h.drew_glyph(fonts::get(fonts::Family::proportional(), sd::LABEL_SIZE), U'0'));
    }
    h.frame([&] { sd::small_pillar(medium); });
    // The letter comes from the word "model", which is set in the word size and not the label
    // size.
    EXPECT_TRUE(h.drew_glyph(fonts::get(fonts::Family::proportional(), sd::WORD_SIZE), U'm'));
    EXPECT_TRUE(h.has_colour(quorvel_app::ui::paint::to_imgui(sd::TINT)));

    // Absurd numbers through the real painter, a few at a time.
    const auto profiles = absurd_profiles();
    // A step of 29 picks nine of the 240 profiles and, with 30 in a row for each base, still
    // reaches all eight bases. Each frame draws six views of one profile.
    for (std::size_t i = 0; i < profiles.size(); i += 29) {
        h.frame([&] {
            for (const Part part : {Part::Tip, Part::Body, Part::Base, Part::Raft, Part::Brace}) {
                sd::regular(profiles[i], part);
            }
            sd::small_pillar(profiles[i]);
        });
    }
}

}  // namespace
