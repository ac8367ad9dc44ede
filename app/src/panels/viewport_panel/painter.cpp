// The 2D painter of the marks over the 3D stage: the draw-list painter and the
// recording painter.

#include "quorvel_app/panels/viewport_panel/painter.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::panels::viewport_panel::painter {

namespace {

// More dashes than this inside the clip rectangle are drawn as one solid line.
constexpr double MAX_DASHES = 100'000.0;

// Double-precision point for the clipping and dash arithmetic; values go back to float only when a
// run is emitted by along.
struct D2 {
    double x = 0.0;
    double y = 0.0;
};

// The part of the segment from `a` to `b` inside `clip` (Cohen–Sutherland): each end
// outside is moved onto the edge it crosses, along the segment's slope, so the kept
// points stay accurate however far off the ends lie. None when nothing is inside.
std::optional<std::pair<D2, D2>> clipped(D2 a, D2 b, const ImRect& clip) {
    // One bit per edge, so a corner region is a sum: left of and above the clip is 1 + 4 = 5. Two
    // ends sharing a bit both lie beyond the same edge.
    enum : unsigned { LEFT = 1, RIGHT = 2, TOP = 4, BOTTOM = 8 };
    const double x0 = clip.Min.x;
    const double x1 = clip.Max.x;
    const double y0 = clip.Min.y;
    const double y1 = clip.Max.y;
    const auto code = [&](D2 p) {
        unsigned c = 0;
        // The comparisons are strict, so a point exactly on an edge counts as inside. That is what
        // clears the bit of an end just moved onto that edge.
        if (p.x < x0) c |= LEFT;
        else if (p.x > x1) c |= RIGHT;
        if (p.y < y0) c |= TOP;
        else if (p.y > y1) c |= BOTTOM;
        return c;
    };
    unsigned ca = code(a);
    unsigned cb = code(b);
    // Each pass puts one end on one more edge: at most four passes an end.
    for (int pass = 0; pass < 8; ++pass) {
        // Worked example with a clip of 0..20 on both axes, a = (-10, 5) and b = (30, 25): the
        // codes are LEFT and RIGHT|BOTTOM. The first pass moves a to (0, 10), the second moves b
        // to (20, 20), and the third finds both codes zero and returns that pair.
        if ((ca | cb) == 0) return std::pair{a, b};
        if ((ca & cb) != 0) return std::nullopt;
        const unsigned out = ca != 0 ? ca : cb;
        D2 p;
        // The divisor cannot be zero: an end is moved onto an edge only when the other end is not
        // beyond that same edge, so the two differ along that axis.
        if ((out & TOP) != 0) p = {a.x + (b.x - a.x) * (y0 - a.y) / (b.y - a.y), y0};
        else if ((out & BOTTOM) != 0) p = {a.x + (b.x - a.x) * (y1 - a.y) / (b.y - a.y), y1};
        else if ((out & RIGHT) != 0) p = {x1, a.y + (b.y - a.y) * (x1 - a.x) / (b.x - a.x)};
        else p = {x0, a.y + (b.y - a.y) * (x0 - a.x) / (b.x - a.x)};
        // A NaN would fail every comparison in code and pass for an inside point, so it has to be
        // stopped here.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
        // Codes that are equal and non-zero share a bit and have already returned, so this test
        // tells without doubt which end was moved.
        if (out == ca) {
            a = p;
            ca = code(a);
        } else {
            b = p;
            cb = code(b);
        }
    }
    return std::nullopt;
}

// unit must have length one, so that t is a distance in the same units as the points.
ImVec2 along(D2 from, D2 unit, double t) {
    return ImVec2{static_cast<float>(from.x + unit.x * t), static_cast<float>(from.y + unit.y * t)};
}

// A dropped point leaves no gap: the points on either side of it become neighbours and are joined
// directly.
std::vector<ImVec2> finite_points(std::span<const ImVec2> points) {
    std::vector<ImVec2> out;
    out.reserve(points.size());
    for (const ImVec2& p : points) {
        if (finite(p)) out.push_back(p);
    }
    return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a character of several
// bytes counts once: "5 µm" has 5 bytes and gives 4.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

// The intersection of two rectangles, never inverted (empty at the first one's corner
// when they miss each other).
ImRect intersection(const ImRect& a, const ImRect& b) {
    ImRect r = a;
    r.ClipWith(b);
    // When the rectangles miss each other the larger minimum wins: 0..10 against 20..30 gives
    // 20..10 on that axis, which becomes the empty 20..20.
    r.Max.x = std::max(r.Max.x, r.Min.x);
    r.Max.y = std::max(r.Max.y, r.Min.y);
    return r;
}

// A clipped painter of a recording painter: records into the root painter's shapes.
class ClippedRecording final : public Painter {
public:
    // Keeps a reference to the root painter, which must outlive this object.
    ClippedRecording(RecordingPainter& root, const ImRect& clip) : root_(root), clip_(clip) {}

    // The clip is only reported to the caller. Shapes are recorded whole, even where they reach
    // outside it.
    [[nodiscard]] ImRect clip() const override { return clip_; }
    void line(ImVec2 a, ImVec2 b, float width, Colour colour) override { root_.line(a, b, width, colour); }
    void dot(ImVec2 at, float width, Colour colour) override { root_.dot(at, width, colour); }
    void dashed(ImVec2 a, ImVec2 b, float dash, float gap, float width, Colour colour) override {
        root_.dashed(a, b, dash, gap, width, colour);
    }
    void polyline(std::span<const ImVec2> points, bool closed, float width, Colour colour) override {
        root_.polyline(points, closed, width, colour);
    }
    void triangles(std::span<const Corner> corners) override { root_.triangles(corners); }
    void rounded_rect(const ImRect& rect, float rounding, Colour fill) override {
        root_.rounded_rect(rect, rounding, fill);
    }
    void text(ImVec2 at, float size, Colour colour, std::string_view text) override {
        root_.text(at, size, colour, text);
    }
    [[nodiscard]] ImVec2 text_size(float size, std::string_view text) const override {
        return root_.text_size(size, text);
    }
    // The new painter refers to the root and not to this object, so it stays usable after this one
    // is gone. Its clip can only narrow.
    [[nodiscard]] std::unique_ptr<Painter> clipped(const ImRect& rect) override {
        return std::make_unique<ClippedRecording>(root_, intersection(rect, clip_));
    }

private:
    RecordingPainter& root_;
    ImRect clip_;
};

// Falls back to ImGui's current font when there is no kit, or when the lookup yields no font for
// this size.
ImFont* font_for(float size) {
    if (ui::Kit::find() != nullptr) {
        if (ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), size)) return font;
    }
    return ImGui::GetFont();
}

}  // namespace

bool finite(ImVec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Clips first and lays out dashes only along the visible part, so the work depends on what is on
// screen and not on the distance between the ends. The pattern still starts at `a`, so dashes do
// not slide along the line when the clip changes.
std::vector<std::pair<ImVec2, ImVec2>> dash_runs(ImVec2 a, ImVec2 b, float dash, float gap, const ImRect& clip) {
    std::vector<std::pair<ImVec2, ImVec2>> runs;
    if (!finite(a) || !finite(b)) return runs;
    const D2 start{a.x, a.y};
    const auto inside = clipped(start, D2{b.x, b.y}, clip);
    if (!inside) return runs;
    const auto [p0, p1] = *inside;
    const double visible = std::hypot(p1.x - p0.x, p1.y - p0.y);
    // A segment that touches the clip in a single point, or has equal ends, has no direction to
    // normalise.
    if (!(visible > 0.0)) return runs;
    const D2 unit{(p1.x - p0.x) / visible, (p1.y - p0.y) / visible};
    const double period = double{dash} + gap;
    // The dash and gap tests come before the division, so period is positive by the time it is
    // used. A zero gap is accepted and gives runs that touch. The dash limit also bounds the
    // number of loop passes below.
    const bool solid = !(std::isfinite(dash) && dash > 0.0F) || !(std::isfinite(gap) && gap >= 0.0F) ||
                       visible / period > MAX_DASHES;
    if (solid) {
        runs.emplace_back(along(p0, unit, 0.0), along(p0, unit, visible));
        return runs;
    }
    // Dashes are counted from `a`: where the visible part starts within the pattern.
    const double phase = std::fmod(std::hypot(p0.x - start.x, p0.y - start.y), period);
    // Example along x with dash 6, gap 4 and a visible part from 13 to 33 for a line starting at
    // 0: phase is 3 and count is ceil(23 / 10) + 1 = 4. The runs, measured from the visible start,
    // are 0..3, 7..13 and 17..20; the fourth would begin at 27 and is dropped.
    const auto count = static_cast<std::size_t>(std::ceil((visible + phase) / period)) + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const double from = static_cast<double>(i) * period - phase;
        const double lo = std::max(from, 0.0);
        const double hi = std::min(from + dash, visible);
        // Also drops a first dash that ended before the visible part began, as when the phase
        // falls within a gap.
        if (hi > lo) runs.emplace_back(along(p0, unit, lo), along(p0, unit, hi));
    }
    return runs;
}

// ---- The draw-list painter.

DrawListPainter::DrawListPainter(ImDrawList& list, const ImRect& clip) : list_(list), clip_(clip) {
    // The true flag intersects the rectangle with the clip already on the list. The push lasts for
    // the life of this object.
    list_.PushClipRect(clip.Min, clip.Max, true);
}

// Pops whatever clip is on top, so painters sharing a list must be destroyed in the reverse order
// of their creation.
DrawListPainter::~DrawListPainter() { list_.PopClipRect(); }

void DrawListPainter::line(ImVec2 a, ImVec2 b, float width, Colour colour) {
    if (!finite(a) || !finite(b)) return;
    list_.AddLine(a, b, ui::paint::to_imgui(colour), width);
}

void DrawListPainter::dot(ImVec2 at, float width, Colour colour) {
    // width is the diameter, hence the halving below. The negated test also turns away NaN.
    if (!finite(at) || !(width > 0.0F)) return;
    list_.AddCircleFilled(at, width * 0.5F, ui::paint::to_imgui(colour), 12);
}

void DrawListPainter::dashed(ImVec2 a, ImVec2 b, float dash, float gap, float width, Colour colour) {
    const ImU32 c = ui::paint::to_imgui(colour);
    // No check of the ends is needed here, since dash_runs yields no runs for non-finite input.
    for (const auto& [from, to] : dash_runs(a, b, dash, gap, clip_)) list_.AddLine(from, to, c, width);
}

void DrawListPainter::polyline(std::span<const ImVec2> points, bool closed, float width, Colour colour) {
    const std::vector<ImVec2> kept = finite_points(points);
    // Counted after filtering, because dropped points can leave too few to form a line.
    if (kept.size() < 2) return;
    list_.AddPolyline(kept.data(), static_cast<int>(kept.size()), ui::paint::to_imgui(colour),
                      closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

// Takes corners in groups of three; one or two left over at the end are ignored.
void DrawListPainter::triangles(std::span<const Corner> corners) {
    // The triangles share the font texture with text, and its white pixel leaves the vertex
    // colours unchanged.
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    const bool offsets = (list_.Flags & ImDrawListFlags_AllowVtxOffset) != 0;
    for (std::size_t i = 0; i + 3 <= corners.size(); i += 3) {
        // One bad corner drops its whole triangle, which keeps the grouping of the corners after
        // it.
        if (!finite(corners[i].at) || !finite(corners[i + 1].at) || !finite(corners[i + 2].at)) continue;
        // One primitive per triangle: the list starts a new vertex block whenever the
        // next one would pass the 16-bit index range. A renderer that cannot take
        // vertex offsets gets no more triangles than the indices reach, rather than
        // indices that wrap round onto other shapes' vertices.
        if (sizeof(ImDrawIdx) == 2 && !offsets && list_._VtxCurrentIdx + 3 > 0xFFFFU) break;
        // Reserves exactly what is written below: three indices and three vertices. The two counts
        // must change together with the writes.
        list_.PrimReserve(3, 3);
        // Read after PrimReserve, which may start a new vertex block and reset the counter, and
        // before PrimWriteVtx, which advances it.
        const auto first = static_cast<ImDrawIdx>(list_._VtxCurrentIdx);
        for (std::size_t k = 0; k < 3; ++k) list_.PrimWriteVtx(corners[i + k].at, uv, ui::paint::to_imgui(corners[i + k].colour));
        list_.PrimWriteIdx(first);
        list_.PrimWriteIdx(static_cast<ImDrawIdx>(first + 1));
        list_.PrimWriteIdx(static_cast<ImDrawIdx>(first + 2));
    }
}

void DrawListPainter::rounded_rect(const ImRect& rect, float rounding, Colour fill) {
    if (!finite(rect.Min) || !finite(rect.Max)) return;
    list_.AddRectFilled(rect.Min, rect.Max, ui::paint::to_imgui(fill), rounding);
}

void DrawListPainter::text(ImVec2 at, float size, Colour colour, std::string_view text) {
    if (!finite(at) || text.empty()) return;
    // The end pointer is passed because a string_view need not end in a null byte.
    list_.AddText(font_for(size), size, at, ui::paint::to_imgui(colour), text.data(), text.data() + text.size());
}

// Picks the font the same way as text does, so measured and drawn widths agree. With no font at
// all the width is zero and the height is the size asked for.
ImVec2 DrawListPainter::text_size(float size, std::string_view text) const {
    ImFont* font = font_for(size);
    if (font == nullptr) return ImVec2{0.0F, size};
    // FLT_MAX and a wrap width of zero mean that the text is measured without a width limit or
    // wrapping.
    return font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
}

// The child pushes its clip on the same list, so while it lives it also limits what this painter
// draws. Destroy it before drawing here again.
std::unique_ptr<Painter> DrawListPainter::clipped(const ImRect& rect) {
    return std::make_unique<DrawListPainter>(list_, intersection(rect, clip_));
}

// ---- The recording painter.

std::vector<Shape> RecordingPainter::of(Shape::Kind kind) const {
    // The result holds copies in drawing order, so it stays valid when more shapes are recorded.
    std::vector<Shape> out;
    for (const Shape& s : shapes) {
        if (s.kind == kind) out.push_back(s);
    }
    return out;
}

std::vector<Shape> RecordingPainter::texts(std::string_view text) const {
    std::vector<Shape> out;
    for (const Shape& s : shapes) {
        if (s.kind == Shape::Kind::Text && s.text == text) out.push_back(s);
    }
    return out;
}

void RecordingPainter::line(ImVec2 a, ImVec2 b, float width, Colour colour) {
    // Recorded as given, without the finiteness checks of the draw-list painter, so bad
    // coordinates show up in the recording.
    shapes.push_back(Shape{.kind = Shape::Kind::Line, .points = {a, b}, .width = width, .colour = colour});
}

void RecordingPainter::dot(ImVec2 at, float width, Colour colour) {
    shapes.push_back(Shape{.kind = Shape::Kind::Dot, .points = {at}, .width = width, .colour = colour});
}

void RecordingPainter::dashed(ImVec2 a, ImVec2 b, float dash, float gap, float width, Colour colour) {
    // Kept as one shape with its pattern; the split into runs belongs to the draw-list painter.
    shapes.push_back(Shape{
        .kind = Shape::Kind::Dashed, .points = {a, b}, .width = width, .colour = colour, .dash = dash, .gap = gap});
}

void RecordingPainter::polyline(std::span<const ImVec2> points, bool closed, float width, Colour colour) {
    shapes.push_back(Shape{.kind = closed ? Shape::Kind::Closed : Shape::Kind::Polyline,
                           .points = {points.begin(), points.end()},
                           .width = width,
                           .colour = colour});
}

void RecordingPainter::triangles(std::span<const Corner> corners) {
    // One shape holds the whole call. points and colours run in parallel, with entry i of each
    // describing corner i.
    Shape shape{.kind = Shape::Kind::Triangles};
    shape.points.reserve(corners.size());
    shape.colours.reserve(corners.size());
    for (const Corner& c : corners) {
        shape.points.push_back(c.at);
        shape.colours.push_back(c.colour);
    }
    shapes.push_back(std::move(shape));
}

void RecordingPainter::rounded_rect(const ImRect& rect, float rounding, Colour fill) {
    shapes.push_back(
        Shape{.kind = Shape::Kind::RoundedRect, .points = {rect.Min, rect.Max}, .colour = fill, .rounding = rounding});
}

void RecordingPainter::text(ImVec2 at, float size, Colour colour, std::string_view text) {
    // The text is copied, since the caller's view may not outlive the call.
    shapes.push_back(
        Shape{.kind = Shape::Kind::Text, .points = {at}, .colour = colour, .text = std::string(text), .size = size});
}

// Needs no font: each code point is advance_ times the size wide. With an advance_ of 0.5, four
// code points at size 12 measure 24 by 12.
ImVec2 RecordingPainter::text_size(float size, std::string_view text) const {
    return ImVec2{advance_ * size * static_cast<float>(code_points(text)), size};
}

// The child records into this object, which must therefore outlive it.
std::unique_ptr<Painter> RecordingPainter::clipped(const ImRect& rect) {
    return std::make_unique<ClippedRecording>(*this, intersection(rect, clip_));
}

}  // namespace quorvel_app::panels::viewport_panel::painter
