#pragma once
// The help mark: the small circled question mark put after a heading to hold
// explanations that would crowd the panel. Hovering it shows the explanations in a
// tooltip after the kit's tooltip delay (0.35 s); clicking it (or Enter/Space while it
// holds keyboard focus) pins them in a pop-up next to the mark, which closes on another
// click on the mark, a click outside it or Escape. While the pop-up is open no tooltip
// is shown.
//
// The mark keeps no state of its own: whether its pop-up is open is the toolkit's, as
// for any of its pop-ups, and the texts are taken fresh every frame, so new texts show
// in the next frame's tooltip or pop-up.
//
// Geometry (points): the mark takes 13 by 13 at the layout cursor; its ring is a circle
// of radius 6, 1.0 wide, around a "?" in the "plex-sans-medium" family at 9.5, both in
// `text_weak`, or `text_soft` while the pointer is over the mark; with keyboard focus an
// `accent` outline 1.5 wide, rounded to a circle, surrounds the square. The content of
// tooltip and pop-up is 280 wide: one label per text, in order, proportional 11 in
// `text_soft`, wrapping at 280.
//
// Identity: the mark's toolkit id is "##help_mark" under the current id stack; a caller
// that puts two marks in one id scope pushes an id around each. The mark records itself
// in the accessibility side tree as a button whose label is all texts joined with single
// spaces; the content's labels record themselves while tooltip or pop-up shows.
//
// Runs on the UI thread inside a frame (between Kit::begin_frame and Kit::end_frame).
// Callers pass at least one text.

#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

namespace quorvel_app::ui::widgets::help {

inline constexpr float SIZE = 13;            // the square the mark takes
inline constexpr float RING_RADIUS = 6;
inline constexpr float GLYPH_SIZE = 9.5F;    // "?", "plex-sans-medium"
inline constexpr float CONTENT_WIDTH = 280;  // tooltip and pop-up content
inline constexpr float TEXT_SIZE = 11;       // each text of the content, proportional

// The accessibility label of a mark: the texts joined with single spaces ("" for none).
[[nodiscard]] std::string accessible_label(std::span<const std::string_view> texts);

// Draws the mark over borrowed texts, in order, and serves its tooltip and pop-up.
void help_mark(std::span<const std::string_view> texts);
// The same over owned texts (the descriptions a block collected).
void help_mark(std::span<const std::string> texts);
// The same over one text (a list of one).
void help_mark(std::string_view text);

// Whether the pop-up of the mark with toolkit id `mark` is open (at any pop-up level).
[[nodiscard]] bool pinned(ImGuiID mark);

}  // namespace quorvel_app::ui::widgets::help

namespace quorvel_app::ui::widgets::layout {
// The help mark belongs with the layout widgets; both names reach the same function.
using help::help_mark;
}  // namespace quorvel_app::ui::widgets::layout
