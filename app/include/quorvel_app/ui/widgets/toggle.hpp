#pragma once
// The kit's on/off and one-of-few controls:
// - `switch_`: a full-width row, 30 high, with a label at the left and a sliding switch
//   at the right (every boolean setting);
// - `flip` and `paint_track`: the two halves of a switch (the clickable area that
//   inverts a boolean, and the animated track with its knob), also used on their own by
//   the section headings with a switch;
// - `Segmented`: a row of joined segments, 32 high, one per option, the one whose value
//   equals the current value shown as chosen;
// - `tone`: a short text in a state colour.
//
// All draw into the toolkit's current window at its layout cursor, on the UI thread,
// between Kit::begin_frame and Kit::end_frame. The only state is a switch's animation
// value, kept by the kit under the clickable area's id (ui::animate_bool): it follows
// the boolean linearly over 0.12 s and starts at its end value the first time an id is
// seen, so a switch drawn for the first time shows its value at once. A segmented
// control keeps nothing: its selection is recomputed from the current value each frame.
//
// "switch" is a C++ keyword, hence `switch_`.
//
// Every control records itself in the accessibility side tree each frame: a switch or
// flip as a check box named by its label, ticked when the boolean is true; each segment
// as a radio button named by its label; `tone` as a label. Enabled as their scope is
// (ImGui::BeginDisabled disables them: no clicks, no focus, weak colours).

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::ui::widgets::toggle {

using button::Response;

// ---- Geometry.

inline constexpr float ROW_HEIGHT = 30;      // a switch row
inline constexpr float TRACK_WIDTH = 28;
inline constexpr float TRACK_HEIGHT = 16;
inline constexpr float KNOB_SIZE = 12;
inline constexpr float LABEL_SIZE = 12.5F;   // the switch's label, proportional family
inline constexpr float SEGMENT_HEIGHT = 32;
inline constexpr float SEGMENT_LABEL_SIZE = 11.5F;
inline constexpr float TONE_SIZE = 11;
inline constexpr float ANIMATION_SECONDS = 0.12F;

// ---- The track's maths (pure; what paint_track draws).

// The track colour at animation value t in [0, 1]: per channel off·(1 − t) + on·t + 0.5
// truncated to 0..255, off = `pressed`, alpha 255.
[[nodiscard]] theme::Colour track_colour(float t, theme::Colour on);
// The knob's left edge: track left + 2 + 12·t.
[[nodiscard]] float knob_left(float track_left, float t);
// The on colour (`accent` enabled, `border_strong` disabled) and the knob colour
// (`text` enabled, `text_weak` disabled).
[[nodiscard]] theme::Colour on_colour(bool enabled);
[[nodiscard]] theme::Colour knob_colour(bool enabled);

// ---- Switches.

// Allocates exactly `size`, sensing clicks and keyboard focus. A click this frame (by
// the pointer, or Enter/Space on the focused area) inverts `value` and sets
// `changed`. Records a check box named `label`, ticked when `value` (after the click)
// is true. `label` is also the id (text from "##" on is id only). Returns the response;
// its `rect` is the allocated rectangle.
Response flip(ImVec2 size, bool& value, std::string_view label);

// Paints the track `track` (a pill) in the colour of `track_colour` and the knob (a 12 by
// 12 circle, left edge at knob_left, vertically centred) at the animated value of the
// response's id towards `value`; draws the focus ring around the whole clickable area
// (`response.rect`) while it holds keyboard focus. Colours follow `response.enabled`.
void paint_track(const Response& response, const ImRect& track, bool value);

// The full-width switch row: flip of (remaining width, 30), the label at 12.5 from the
// row's left edge, vertically centred, in `text_soft` (`text_weak` when disabled), not
// wrapped or cut, and the 28 by 16 track at the right edge, vertically centred.
// `changed` is set only in the frame the boolean was toggled.
Response switch_(bool& value, std::string_view label);

// ---- Tone.

// A label of `text` at size 11 in `colour` (recorded as a label), wrapped at word
// boundaries to the width left of the row, so no text runs past its card's edge.
void tone(std::string_view text, theme::Colour colour);

// ---- Segmented controls.

// Segment widths: with `width`, each max(width / count, 0); otherwise each label's width
// on one row at 11.5 in the proportional family, plus 24. Empty for no labels.
[[nodiscard]] std::vector<float> segment_widths(std::optional<float> width, std::span<const std::string_view> labels);

namespace detail {
// The non-generic body of Segmented::show: allocates the control, draws the segments
// one by one as `segment` is called for i = 0, 1, ... in order, and paints the outline
// beneath them at `finish` (the destructor finishes when `finish` was not called).
// `labels` must outlive the row.
class SegmentRow {
public:
    SegmentRow(std::optional<float> width, std::span<const std::string_view> labels);
    ~SegmentRow();
    SegmentRow(const SegmentRow&) = delete;
    SegmentRow& operator=(const SegmentRow&) = delete;
    // Senses, records and paints segment i; `selected` is whether its value equals the
    // current value. Returns true when it was clicked while not selected (the caller
    // then makes its value the current one; it is painted as selected).
    bool segment(std::size_t i, bool selected);
    void finish();

private:
    std::span<const std::string_view> labels_;  // borrowed for the row's lifetime
    std::vector<float> widths_;
    ImRect rect_;
    ImGuiID id_ = 0;
    float x_ = 0;
    bool enabled_ = true;
    bool visible_ = false;
    bool finished_ = false;
    ImDrawList* list_ = nullptr;
    ImDrawListSplitter splitter_;
};
}  // namespace detail

// A row of joined segments over values of T (equality-comparable, copyable). Holds its
// options by reference: the spans must outlive the call to `show`.
template <class T>
struct Segmented {
    // Present: the total width, shared equally; absent: each segment its label + 24.
    std::optional<float> width;
    // The segments from left to right: (label, value).
    std::span<const std::pair<std::string_view, T>> options;

    // Draws the control: (sum of the segment widths) by 32, the segments with their
    // separators, selection and focus ring, the outline. A click on a segment whose value
    // is not the current one makes it current; a click on the selected segment changes
    // nothing. Returns true when `current` changed this frame.
    bool show(T& current) const {
        std::vector<std::string_view> labels;
        labels.reserve(options.size());
        for (const auto& option : options) labels.push_back(option.first);
        detail::SegmentRow row(width, labels);
        bool changed = false;
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (row.segment(i, options[i].second == current)) {
                current = options[i].second;
                changed = true;
            }
        }
        row.finish();
        return changed;
    }
};

}  // namespace quorvel_app::ui::widgets::toggle
