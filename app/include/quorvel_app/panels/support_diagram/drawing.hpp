#pragma once
// The support diagram: a dimensioned side section of one support part ("Tip", "Body",
// "Base", "Raft", "Brace") drawn from a support profile in a band 196 points high, and
// the small-pillar drawing in the same band; with the drafting operations both use
// (dimension lines with arrowheads, labels that keep out of each other's way, hatched
// blocks, the plate floor, arcs, break marks).
//
// Everything is painted through a `viewport_panel::painter::Painter`: the draw-list
// painter on screen, the recording painter in tests. A drawing is passive (it takes
// no clicks and reports nothing) and is recomputed whole every frame from the profile
// and the band; nothing survives it.
//
// Labels placed by `text` are kept in a `Drawing`, the drawing in progress, which
// starts empty: a later label keeps clear of the earlier ones. The drawing runs on the
// UI thread from start to end.
//
// Profiles can come from files with numbers outside every range or not finite (NaN,
// 1e30). Such a profile draws something wrong, never hangs and never allocates by a
// profile number: dashes and hatch strokes are cut only where they can be seen,
// non-finite points are left out, every loop has a fixed count (40 bisection steps, 12
// label places, 17 arc points) or is bounded by the size of the clip rectangle.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/support_diagram/geometry.hpp"
#include "quorvel_app/panels/viewport_panel/painter.hpp"

namespace quorvel_app::panels::support_diagram {

using Painter = viewport_panel::painter::Painter;
using Colour = ui::theme::Colour;

// ---- Look.

inline constexpr float BAND_HEIGHT = 196;
inline constexpr float BAND_ROUNDING = 8;
inline constexpr Colour GROUND{12, 14, 17, 255};   // the band and every label's plate
inline constexpr Colour FRAME{37, 42, 49, 255};    // the band's 1 px stroke
inline constexpr Colour LEADER{121, 59, 29, 128};  // extension and leader lines (accent at half alpha)
inline constexpr Colour LABEL{255, 177, 132, 255}; // dimension labels
inline constexpr Colour GREY{138, 142, 148, 255};  // parts not highlighted, frames of blocks, words
inline constexpr Colour HATCH{57, 65, 75, 255};    // hatch strokes
// The tint of the highlighted part and the accent are `TINT` and `ACCENT` (geometry.hpp).
inline constexpr float LABEL_SIZE = 10.5F;  // dimension labels, proportional family
inline constexpr float WORD_SIZE = 10;      // "model", "plate"

// Where a point sits on a label.
enum class Horizontal : std::uint8_t { Left, Centre, Right };
enum class Vertical : std::uint8_t { Top, Centre, Bottom };
struct Anchor {
    Horizontal h = Horizontal::Centre;
    Vertical v = Vertical::Centre;
    friend constexpr bool operator==(const Anchor&, const Anchor&) = default;
};
inline constexpr Anchor LEFT_TOP{Horizontal::Left, Vertical::Top};
inline constexpr Anchor LEFT_CENTRE{Horizontal::Left, Vertical::Centre};
inline constexpr Anchor CENTRE_CENTRE{Horizontal::Centre, Vertical::Centre};
inline constexpr Anchor CENTRE_BOTTOM{Horizontal::Centre, Vertical::Bottom};
inline constexpr Anchor RIGHT_TOP{Horizontal::Right, Vertical::Top};
inline constexpr Anchor RIGHT_CENTRE{Horizontal::Right, Vertical::Centre};

// The drawing in progress: the painter it draws with and the rectangles of the labels
// `text` has placed on it, which start empty.
struct Drawing {
    explicit Drawing(Painter& p) : painter(p) {}
    Painter& painter;
    std::vector<ImRect> placed;
};

// ---- The band.

// The 196 point band of `part`, as wide as the available width, at the layout cursor of
// the current toolkit window (which it allocates, with hover sense only).
void regular(const SupportProfile& profile, Part part);
// The same into `painter` over `frame`: the band's fill and frame, then the view of the
// part on a painter clipped to the frame shrunk by 1 point.
void regular(Painter& painter, const ImRect& frame, const SupportProfile& profile, Part part);
// The small-pillar drawing: the strut between two model surfaces, with its cut, its
// diameter, its two depths and its longest length; at the cursor, and into a painter.
void small_pillar(const SupportProfile& profile);
void small_pillar(Painter& painter, const ImRect& frame, const SupportProfile& profile);

// The views, each drawn over `band` (the band's allocated rectangle) with
// `drawing.painter` clipped as `regular` clips it.
void tip_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile);
void body_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile);
void base_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile);
void raft_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile);
void brace_view(Drawing& drawing, const ImRect& band, const SupportProfile& profile);

// ---- Drafting operations.

// A dimension line from `a` to `b`, 1 px accent, arrowheads at both ends; shorter than
// 12 px, two 10 px lines outside its ends with inward arrowheads and nothing between.
// A non-empty label stands 4 px left of a steep line (right-centre), above a line it
// is wider than 0.6 of (centre-bottom, 2 px up), otherwise on the line's middle.
void dimension(Drawing& drawing, std::string_view label, ImVec2 a, ImVec2 b);
// A filled accent arrowhead with its tip at `tip`, 4 px long and 4.8 px wide, pointing
// away from `from`; none when the direction is not finite.
void arrowhead(Painter& painter, ImVec2 tip, ImVec2 from);
// A dimension label (10.5 px, label colour) on a ground-coloured plate, anchored at
// `at`, kept 2 px inside the painter's clip rectangle and, trying up to 12 rows above
// and below, clear of the labels placed before; back at its first place when all 12
// are taken. Joins the placed labels. Nothing for a point that is not finite.
void text(Drawing& drawing, Anchor anchor, std::string_view label, ImVec2 at);

// The leader of `across`: where its label stands, and how it is anchored there.
struct Leader {
    ImVec2 at{};
    Anchor anchor{};
};
// A dimension across a part, from (x, y − half) to (x, y + half). Given an anchor and
// a span of at least 16 px, the label stands beside it (at x − 4 for a right anchor
// not at the top, x + 4 otherwise); else a leader-coloured line runs from the nearer
// end to the leader's height and the label stands at the leader's point.
void across(Drawing& drawing, std::string_view label, std::optional<Anchor> anchor, Leader leader, float x, float y,
            float half);
// A hatched block: 45° strokes 7 px apart clipped to `rect`, then its 1.2 px grey
// frame on the inside of its edge. Only strokes that cross the visible part of the
// rectangle are drawn; a rectangle with a corner that is not finite draws nothing.
void hatch(Painter& painter, const ImRect& rect);
// The hatched plate under an upright view's support at depth `plate`, with "plate"
// (10 px, grey) on its own plate at its right end (not joining the placed labels).
void plate_floor(Painter& painter, const View& view, float plate);
// An open 1 px accent arc of 17 points from angle `a0` to `a1` (screen radians: 0
// along +x, π/2 downwards).
void arc(Painter& painter, ImVec2 centre, float radius, float a0, float a1);
// The break marks of every cut of `view`: the outline erased over the cut and two grey
// zigzags of 7 points at its ends, as high as the widest of `stations` at the cut.
void breaks(Painter& painter, const View& view, const std::vector<Station>& stations);

// ---- Shared drawing.

// The outline of a column's stations (split at the view's cuts here), `shift` mm off
// the axis: each segment filled with the tint and sided in the accent when its part is
// `highlight`, sided in grey otherwise; 1.2 px cross lines at the first and last
// station and wherever the part changes.
void column_outline(Painter& painter, const View& view, const std::vector<Station>& stations,
                    std::optional<Part> highlight, float shift = 0);
// A convex polygon filled through triangles (a fan from its first point), no stroke.
void fill_convex(Painter& painter, std::span<const ImVec2> points, Colour colour);
// Shapes from the pens: convex fills through triangles, then their strokes.
void paint_shapes(Painter& painter, const std::vector<Shape>& shapes);
// A polyline cut into dashes `dash` long with `gap` between, counted from its start,
// only inside the painter's clip rectangle.
void dashed_path(Painter& painter, const std::vector<ImVec2>& points, float dash, float gap, float width,
                 Colour colour);

}  // namespace quorvel_app::panels::support_diagram
