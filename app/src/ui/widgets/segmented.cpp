// The non-generic half of the segmented control (toggle.hpp, `Segmented`).

#include <algorithm>
#include <cstdint>
#include <string>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::ui::widgets::toggle {

namespace {
// Lays out and draws a row of joined segments in which one can be chosen. The constructor fixes
// the widths, reserves the layout space and opens two draw channels; segment() then senses and
// paints one segment per call and reports a new choice; finish() paints the shared outline and
// merges the channels. Segments must be passed in index order from 0, because each call moves a
// shared x position on by that segment's width.
const theme::Palette& P = theme::palette;
}  // namespace

std::vector<float> segment_widths(std::optional<float> width, std::span<const std::string_view> labels) {
    std::vector<float> widths;
    if (labels.empty()) return widths;
    widths.reserve(labels.size());
    if (width) {
        // A given width is split evenly whatever the labels need: 300 over 3 labels gives 100
        // each, and a negative width gives 0.
        const float each = std::max(*width / static_cast<float>(labels.size()), 0.0F);
        widths.assign(labels.size(), each);
        return widths;
    }
    ImFont* font = button::proportional(SEGMENT_LABEL_SIZE);
    for (const std::string_view label : labels) {
        const float w = label.empty() ? 0.0F : paint::text_width(label, font, SEGMENT_LABEL_SIZE);
        // The 24 is padding, 12 on each side once the label is centred, so a 40 wide text gets 64
        // and an empty label still gets 24.
        widths.push_back(w + 24.0F);
    }
    return widths;
}

namespace detail {

SegmentRow::SegmentRow(std::optional<float> width, std::span<const std::string_view> labels)
    : labels_(labels), widths_(segment_widths(width, labels)) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    enabled_ = button::scope_enabled();
    if (window->SkipItems) return;
    // The control's id: its options' labels under the current id stack.
    id_ = window->GetID("##segmented");
    // Chaining each label into the hash lets controls with different labels coexist under one id
    // stack; the same labels in the same order give the same id.
    for (const std::string_view label : labels) id_ = ImHashStr(label.data(), label.size(), id_);

    float total = 0;
    for (const float w : widths_) total += w;
    const ImVec2 at = window->DC.CursorPos;
    rect_ = ImRect(at, ImVec2(at.x + total, at.y + SEGMENT_HEIGHT));
    // Space is taken before the visibility test, so a clipped control still pushes later items
    // along.
    ImGui::ItemSize(ImVec2(total, SEGMENT_HEIGHT));
    // Hover only: the control never claims the pointer, so its segments can.
    if (!ImGui::ItemAdd(rect_, id_)) return;
    visible_ = true;
    x_ = rect_.Min.x;
    // The outline is painted last but must lie beneath the segments: segments go to the
    // upper channel, the outline to the lower one.
    list_ = window->DrawList;
    splitter_.Split(list_, 2);
    splitter_.SetCurrentChannel(list_, 1);
}

SegmentRow::~SegmentRow() { finish(); }

bool SegmentRow::segment(std::size_t i, bool selected) {
    if (!visible_ || i >= widths_.size()) return false;
    const float w = widths_[i];
    const ImRect rect(ImVec2(x_, rect_.Min.y), ImVec2(x_ + w, rect_.Max.y));
    // Advance before sensing, so that a segment which returns early still leaves the next one in
    // its right place.
    x_ += w;
    const auto index = static_cast<std::uint32_t>(i);
    const ImGuiID id = ImHashData(&index, sizeof index, id_);
    const std::optional<button::Response> sensed = button::sense_at(id, rect, true);
    if (!sensed) return false;
    const button::Response& r = *sensed;
    // Clicking the segment already selected reports nothing; a new choice is painted as selected
    // in this same frame.
    const bool chosen = r.clicked && !selected;
    const bool shown_selected = selected || chosen;
    button::record(r, access::Role::RadioButton, labels_[i], shown_selected);

    const bool first = i == 0;
    const bool last = i + 1 == widths_.size();
    // Zero flags would mean all corners to Dear ImGui, so middle segments need the explicit none;
    // a lone segment is both first and last and gets both ends rounded.
    ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
    if (first) corners |= ImDrawFlags_RoundCornersLeft;
    if (last) corners |= ImDrawFlags_RoundCornersRight;
    const bool over = r.hovered && r.enabled;
    if (shown_selected) {
        button::fill(list_, rect, P.accent_soft, button::ROUNDING, corners);
    } else if (over) {
        button::fill(list_, rect, P.hovered, button::ROUNDING, corners);
    }
    if (!first) {
        list_->AddRectFilled(rect.Min, ImVec2(rect.Min.x + 1.0F, rect.Max.y), paint::to_imgui(P.border));
    }
    const std::string_view label = labels_[i];
    if (!label.empty()) {
        const float tw = paint::text_width(label, button::proportional(SEGMENT_LABEL_SIZE), SEGMENT_LABEL_SIZE);
        const theme::Colour ink = shown_selected ? P.accent_light : over ? P.text : P.text_soft;
        button::text_left_centre(list_, rect.GetCenter().x - tw * 0.5F, rect.GetCenter().y, label,
                                 SEGMENT_LABEL_SIZE, ink);
    }
    if (r.enabled) focus::ring(id, rect, button::ROUNDING);
    return chosen;
}

void SegmentRow::finish() {
    // Makes an explicit call followed by the destructor merge the channels only once.
    if (finished_) return;
    finished_ = true;
    if (!visible_) return;
    splitter_.SetCurrentChannel(list_, 0);
    button::stroke_inside(list_, rect_, P.border, button::ROUNDING);
    splitter_.Merge(list_);
}

}  // namespace detail

}  // namespace quorvel_app::ui::widgets::toggle
