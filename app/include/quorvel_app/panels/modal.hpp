#pragma once
// The modal sheet every sheet of the frame is drawn in: a backdrop over the whole
// window in black at alpha 100 that takes every pointer event meant for what lies
// below, and, centred on the window, the sheet's frame (fill `base`, stroke 1.0 in
// `border`, the sheet's corner radius (10 unless it says otherwise), the window
// shadow, no outer margin) with the sheet's inner margin, its contents drawn by `body`.
//
// Sheets are ordinary toolkit windows brought to the front each frame in the order
// they are drawn, so a sheet drawn later lies above one drawn earlier; the frame draws
// them in a fixed order, which makes the last open sheet the topmost one.
//
// Closing rule: `show` answers true ("should close") when the backdrop was clicked
// (only the topmost sheet's backdrop can be, it covers the others) or when Escape was
// pressed while the sheet is the topmost one and no pop-up is open. The caller clears
// its own flag; nothing here remembers a sheet between frames.

#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvel_app::panels::modal {

struct Sheet {
    // Names the sheet's toolkit windows (the backdrop's is derived from it).
    std::string_view id;
    // The inner margin on every side.
    float margin = 18;
    // A fixed outer size; none sizes the sheet to its contents (known a frame late).
    std::optional<ImVec2> size{};
    // The topmost open sheet of this frame: only it closes on Escape.
    bool topmost = true;
    // The corner radius of the sheet's frame.
    float rounding = 10;
};

namespace detail {
void begin(const Sheet& sheet);
// Ends the sheet; answers should-close.
bool end(const Sheet& sheet);
}  // namespace detail

// Draws the backdrop and the sheet with `body` inside it; answers should-close.
template <class F>
bool show(const Sheet& sheet, F&& body) {
    detail::begin(sheet);
    body();
    return detail::end(sheet);
}

// The rectangle the sheets are laid out in: the main viewport's.
[[nodiscard]] ImRect screen();

}  // namespace quorvel_app::panels::modal
