#pragma once
// The 2D painter the marks over the 3D stage are drawn with: one small vocabulary of
// shapes (lines, dashed lines, dots, polylines and closed paths, triangle meshes,
// rounded rectangles, text) behind one interface, with two painters: one over the
// toolkit's draw list, and one that records what it is asked to draw, for tests.
//
// Positions and lengths are screen points (Y down). Colours are the palette's
// premultiplied RGBA8 (`ui::theme::Colour`); the draw-list painter hands them to the
// toolkit, which blends straight alpha, through the kit's one conversion
// (`ui::paint::to_imgui`). Everything a painter draws stays inside its clip rectangle.
//
// Points that are not finite (NaN, infinite) never reach the toolkit: a line or dot
// with such a point is left out, and such points are dropped from polylines and
// paths. A dashed line is cut into dashes only along the part of it inside the clip
// rectangle, so geometry projected far off the screen cannot make the dash loop run
// long.
//
// UI thread; a painter keeps no state beyond its own frame.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::viewport_panel::painter {

using Colour = ui::theme::Colour;

// One corner of a triangle mesh: where, and its colour.
struct Corner {
    ImVec2 at{};
    Colour colour{};
};

// Whether both coordinates are finite.
[[nodiscard]] bool finite(ImVec2 p);

// The dashes of the line from `a` to `b` that lie inside `clip`: dashes `dash` long
// separated by gaps `gap` long, counted from `a` (so a dash keeps its place along
// the line however the line is clipped), each cut to the clip rectangle. A dash
// length that is not positive and finite, a negative or non-finite gap, or more
// than 100,000 dashes inside the clip give the visible part as one solid line.
// Empty when an end is not finite or nothing of the line is inside the clip.
[[nodiscard]] std::vector<std::pair<ImVec2, ImVec2>> dash_runs(ImVec2 a, ImVec2 b, float dash, float gap,
                                                               const ImRect& clip);

// What the marks are drawn with.
class Painter {
public:
    virtual ~Painter() = default;

    // The rectangle everything is clipped to.
    [[nodiscard]] virtual ImRect clip() const = 0;
    // A straight line `width` points wide.
    virtual void line(ImVec2 a, ImVec2 b, float width, Colour colour) = 0;
    // A filled disc `width` points across, centred on `at` (a circle of radius 0
    // stroked `width` wide).
    virtual void dot(ImVec2 at, float width, Colour colour) = 0;
    // A dashed line: dashes `dash` long, gaps `gap` long, the first dash at `a`.
    virtual void dashed(ImVec2 a, ImVec2 b, float dash, float gap, float width, Colour colour) = 0;
    // An open polyline through `points`, or a closed path (the last point joined to
    // the first, not filled) when `closed`.
    virtual void polyline(std::span<const ImVec2> points, bool closed, float width, Colour colour) = 0;
    // Triangles, each three consecutive corners one triangle (a trailing one or two
    // corners are ignored); each triangle is its own primitive, so no primitive ever
    // needs more vertices than the toolkit's 16-bit indices reach. A triangle with a
    // corner that is not finite is left out.
    virtual void triangles(std::span<const Corner> corners) = 0;
    // A filled rectangle with rounded corners and no outline.
    virtual void rounded_rect(const ImRect& rect, float rounding, Colour fill) = 0;
    // One row of text in the proportional font at `size` points, its top-left at `at`.
    virtual void text(ImVec2 at, float size, Colour colour, std::string_view text) = 0;
    // The size of that row of text.
    [[nodiscard]] virtual ImVec2 text_size(float size, std::string_view text) const = 0;
    // A painter onto the same target whose clip rectangle is `rect` intersected with
    // this one's (empty when they miss each other). It must not outlive this painter,
    // and this painter is not drawn with while it lives.
    [[nodiscard]] virtual std::unique_ptr<Painter> clipped(const ImRect& rect) = 0;
};

// The painter over a toolkit draw list: pushes the clip rectangle (intersected with
// the list's current one) on construction and pops it on destruction. Text is drawn
// in the kit's baked proportional font nearest the size asked for (the toolkit's
// current font when no kit is set up). Inside a toolkit frame.
class DrawListPainter final : public Painter {
public:
    DrawListPainter(ImDrawList& list, const ImRect& clip);
    ~DrawListPainter() override;
    DrawListPainter(const DrawListPainter&) = delete;
    DrawListPainter& operator=(const DrawListPainter&) = delete;

    [[nodiscard]] ImRect clip() const override { return clip_; }
    void line(ImVec2 a, ImVec2 b, float width, Colour colour) override;
    void dot(ImVec2 at, float width, Colour colour) override;
    void dashed(ImVec2 a, ImVec2 b, float dash, float gap, float width, Colour colour) override;
    void polyline(std::span<const ImVec2> points, bool closed, float width, Colour colour) override;
    void triangles(std::span<const Corner> corners) override;
    void rounded_rect(const ImRect& rect, float rounding, Colour fill) override;
    void text(ImVec2 at, float size, Colour colour, std::string_view text) override;
    [[nodiscard]] ImVec2 text_size(float size, std::string_view text) const override;
    // Another draw-list painter over the same list: the smaller clip rectangle is pushed.
    [[nodiscard]] std::unique_ptr<Painter> clipped(const ImRect& rect) override;

private:
    ImDrawList& list_;
    ImRect clip_;
};

// One shape a recording painter was asked to draw, as asked (points unclipped).
struct Shape {
    enum class Kind : std::uint8_t { Line, Dot, Dashed, Polyline, Closed, Triangles, RoundedRect, Text };
    Kind kind = Kind::Line;
    // Line and dashed line: the two ends; dot: its centre; polyline and path: its
    // points; triangles: every corner; rounded rectangle: min and max; text: its
    // top-left.
    std::vector<ImVec2> points{};
    float width = 0.0F;
    Colour colour{};
    // Dashed lines.
    float dash = 0.0F;
    float gap = 0.0F;
    // Triangles: the colour of every corner.
    std::vector<Colour> colours{};
    // Rounded rectangles.
    float rounding = 0.0F;
    // Text.
    std::string text{};
    float size = 0.0F;
};

// The painter of tests: keeps every shape in `shapes`, in order. Text measures
// `advance` × size points per character (UTF-8 code point) wide and `size` high. Its
// clipped painters record into the same `shapes` and only report the smaller clip.
class RecordingPainter final : public Painter {
public:
    explicit RecordingPainter(const ImRect& clip, float advance = 0.5F) : clip_(clip), advance_(advance) {}

    std::vector<Shape> shapes;

    // The shapes of one kind, in order.
    [[nodiscard]] std::vector<Shape> of(Shape::Kind kind) const;
    // The text shapes whose text equals `text`.
    [[nodiscard]] std::vector<Shape> texts(std::string_view text) const;

    [[nodiscard]] ImRect clip() const override { return clip_; }
    void line(ImVec2 a, ImVec2 b, float width, Colour colour) override;
    void dot(ImVec2 at, float width, Colour colour) override;
    void dashed(ImVec2 a, ImVec2 b, float dash, float gap, float width, Colour colour) override;
    void polyline(std::span<const ImVec2> points, bool closed, float width, Colour colour) override;
    void triangles(std::span<const Corner> corners) override;
    void rounded_rect(const ImRect& rect, float rounding, Colour fill) override;
    void text(ImVec2 at, float size, Colour colour, std::string_view text) override;
    [[nodiscard]] ImVec2 text_size(float size, std::string_view text) const override;
    [[nodiscard]] std::unique_ptr<Painter> clipped(const ImRect& rect) override;

private:
    ImRect clip_;
    float advance_;
};

}  // namespace quorvel_app::panels::viewport_panel::painter
