#pragma once
// The printer progress ring: a small round gauge of one network printer. A track
// circle; an arc growing clockwise from the top with the print's progress, or a quarter
// arc turning 0.8 turn a second while the printer works without a known progress; in
// the middle the percentage or the printer glyph. And the body of the pop-up that lists
// every printer in view with a small ring each and names the one the user clicks.
//
// Everything runs on the UI thread within one frame and keeps nothing between frames;
// the only moving part is the waiting arc, driven by the toolkit's input clock and a
// repaint asked for in every frame that draws it. The geometry (`arc`, `segments`,
// `arc_points`, `middle_text`) is plain arithmetic that needs no toolkit context.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::printer_card::ring {

// Turns a second of the waiting quarter arc.
inline constexpr double WAITING_TURNS_PER_SECOND = 0.8;
// The waiting arc's sweep, in turns.
inline constexpr float WAITING_SWEEP = 0.25F;
// Segments a full circle of arc is stroked with.
inline constexpr std::uint32_t FULL_SEGMENTS = 64;
// Width of the track and the arc, and how far inside the radius they run.
inline constexpr float STROKE = 3.0F;
inline constexpr float INSET = 1.5F;
// A ring this small or smaller shows the glyph, never the percentage.
inline constexpr float TEXT_RADIUS_MIN = 11.0F;

// What the ring draws for one printer, built each frame.
struct Look {
    // Present only while the printer is busy and reports a progress above 0 (as given,
    // not clamped: 1.2 shows "120").
    std::optional<float> progress;
    // Busy, not paused (tone Working), and no progress above 0.
    bool waiting = false;
    Tone tone = Tone::Quiet;

    friend bool operator==(const Look&, const Look&) = default;

    // The look of a saved printer from its latest reading and reach in `network`.
    [[nodiscard]] static Look of(const network::Network& network, const network::Target& printer);
    // The same from a face already made and the reading it was made from (null: none).
    [[nodiscard]] static Look from(const Face& face, const network::Reading* reading);
};

// The part of the circle an arc covers, in turns: it starts `phase` turns clockwise of
// the top and runs `sweep` turns clockwise.
struct Arc {
    float phase = 0;
    float sweep = 0;

    friend bool operator==(const Arc&, const Arc&) = default;
};

// The arc of a look at input time `time_s` (seconds): waiting, a quarter whose phase
// is the fractional part of 0.8 × time (a time that is not finite gives phase 0);
// with a progress, the progress clamped to [0, 1] (NaN gives 0) from the top; none
// otherwise. Waiting wins over a progress (a look built by hand may have both).
[[nodiscard]] std::optional<Arc> arc(const Look& look, double time_s);

// Line segments for a sweep in turns: max(1, ⌈64 × sweep⌉), the sweep clamped to
// [0, 1] first (NaN counts as 0).
[[nodiscard]] std::uint32_t segments(float sweep);

// The arc's n + 1 points, n = `segments`(sweep): point i at angle
// 2π × (phase + i × sweep / n) − π/2 on the circle of `radius` − 1.5 (never below 0)
// around `centre`, screen coordinates (y down), so the first point is at the top for
// phase 0 and the points run clockwise.
[[nodiscard]] std::vector<ImVec2> arc_points(ImVec2 centre, float radius, const Arc& arc);

// The text in the ring's middle: "{:.0}" of progress × 100 when a progress is present
// and the radius is above 11; none (the glyph is drawn instead) otherwise.
[[nodiscard]] std::optional<std::string> middle_text(const Look& look, float radius);

// The colours the ring draws with (premultiplied): the track, (57, 65, 75) but RGBA
// (36, 93, 62, 115) for Ready; the glyph, (169, 167, 163) but (138, 142, 148) for Fault.
[[nodiscard]] ui::theme::Colour track_colour(Tone tone);
[[nodiscard]] ui::theme::Colour glyph_colour(Tone tone);
// The backdrop of a lit ring, (39, 45, 52); the middle text, (239, 235, 229).
inline constexpr ui::theme::Colour LIT_BACKDROP{39, 45, 52, 255};
inline constexpr ui::theme::Colour CENTRE_TEXT{239, 235, 229, 255};

// Draws the ring into `painter` around `centre` with `radius` (points): when `lit` a
// disc of radius + 2 in the lit backdrop; the track; the arc of `arc` at the toolkit's
// input time, stroked as one open line 3 wide in the tone's colour; the middle text at
// 10 points or the printer glyph at 0.85 × radius points, centred. While the arc
// waits, asks the kit's frame for another repaint at once (nothing without a kit).
// Needs a toolkit frame with the kit's fonts; draws nothing for a null painter.
void paint(ImDrawList* painter, const Look& look, bool lit, ImVec2 centre, float radius);

// Width and height of one pop-up row, and the gap between rows.
inline constexpr float ROW_WIDTH = 300;
inline constexpr float ROW_HEIGHT = 46;
inline constexpr float ROW_GAP = 2;

// The pop-up's body, drawn at the layout cursor of the current window: one row per
// printer of `Network::in_view`, in that order, each a button in the side tree named by
// the printer's label, with a radius-11 ring, the label, the state line in its tone
// and the time left of a busy state; hover text "Open this printer". A row clicked (or
// pressed with Enter or Space while it holds keyboard focus) puts its printer's binding
// key into `answer`; `answer` keeps its value when nothing is clicked. At least 300
// points wide.
void popup(const network::Network& network, std::optional<std::string>& answer);

}  // namespace quorvel_app::panels::printer_card::ring
