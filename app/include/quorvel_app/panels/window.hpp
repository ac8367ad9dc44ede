#pragma once
// The window frame: draws the whole desktop window once per frame. In order: the
// custom title bar (one drag region that moves and maximises the window, the right and
// left groups, the centred chip), the modal sheets, then either the start page or the
// working layout: a full-window stage with floating cards above it (tool rail, section
// column, inspector, plate card, scene list), three drag edges that resize the columns,
// and the central area (the 3D stage, the layer mask, or both with a divider).
//
// `Window` is built by the frame loop around the application state for one `show` call
// and handed to every panel it draws; all lasting state is in the application state
// (the layout fields of `state::View`) or in the kit's per-widget memory (the chip's
// width, the plate card's height, the cards' foot heights).
//
// Runs on the UI thread between Kit::begin_frame and Kit::end_frame. Window commands
// (move, maximise, minimise, close) and the discard of a frame's layout go to the
// kit's current frame.

#include <filesystem>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/workspace.hpp"

namespace quorvel_app::panels {

struct Window {
    bool& layers;            // the layer switch: the central area shows the sliced layers
    workspace::Tool& tool;   // the current tool
    state::Doc& doc;
    state::View& view;
    state::Tools& tools;
    state::Machine& machine;
    // The operations of other subsystems and the machine the program runs on; null
    // in frames drawn without them (kit tests), where what needs them does nothing.
    const app::Services* services = nullptr;
    const app::Environment* environment = nullptr;
    // The program's private temporary folder (none when start-up could not make one);
    // null in frames drawn without it, which then have no such folder either.
    const std::optional<std::filesystem::path>* private_dir = nullptr;

    // The window over the application state's six parts.
    [[nodiscard]] static Window of(const state::Parts& parts) {
        return Window{parts.layers, parts.tool, parts.doc, parts.view, parts.tools, parts.machine};
    }
    // The window over the parts, with the services and the environment.
    [[nodiscard]] static Window of(const state::Parts& parts, const app::Services& services,
                                   const app::Environment& environment) {
        return Window{parts.layers, parts.tool,   parts.doc, parts.view, parts.tools,
                      parts.machine, &services, &environment};
    }
    // The same with the private temporary folder.
    [[nodiscard]] static Window of(const state::Parts& parts, const app::Services& services,
                                   const app::Environment& environment,
                                   const std::optional<std::filesystem::path>& private_dir) {
        return Window{parts.layers,  parts.tool, parts.doc,    parts.view,  parts.tools,
                      parts.machine, &services,  &environment, &private_dir};
    }
    [[nodiscard]] state::Parts parts() const { return state::Parts{layers, tool, doc, view, tools, machine}; }

    // Draws one frame of the window into the toolkit's main viewport.
    void show();
    // Draws one frame of the window into `root` (window coordinates, points).
    void show(const ImRect& root);
};

// A drag edge beside `card`: a strip 6 wide and as tall as the card just outside its
// right edge (`right_side`) or its left edge, a fixed area named by `id` that senses
// drags and records itself as a drag edge labelled `id`. While hovered or dragged the
// cursor is the horizontal-resize one and a line 1.0 wide in `accent` runs along the
// card's edge from 8 below its top to 8 above its bottom. While pressed or dragged it
// answers the card width the pointer asks for (not clamped); otherwise nothing.
[[nodiscard]] std::optional<float> drag_edge(std::string_view id, const ImRect& card, bool right_side);

// Where a card is pinned: the corner at `pivot` (0,0 top-left, 1,0 top-right, 1,1
// bottom-right, 0.5,0.5 the centre) sits at `at`.
struct Placement {
    std::string_view id;
    ImVec2 at{0, 0};
    ImVec2 pivot{0, 0};
    std::optional<float> width{};   // fixed width, else the content's
    std::optional<float> height{};  // fixed height (with a fixed width), else the content's
    ImVec2 margin{0, 0};          // inner margin
    ImVec2 spacing{8, 0};         // item spacing inside
    bool styled = true;           // the card style; else a bare area
};

// Places one card: a fixed, non-movable area with the card style (fill `base`, stroke
// 1.0 in `border`, corner radius 8, the window shadow), running `body` inside it;
// answers the card's rectangle as laid out this frame. A card sized by its content
// learns its size a frame late: when the content asks for another size the frame is
// discarded and laid out again (once a frame).
template <class F>
ImRect card_at(const Placement& placement, F&& body);

namespace detail {
void begin_card(const Placement& placement, ImDrawListSplitter& splitter);
ImRect end_card(const Placement& placement, ImDrawListSplitter& splitter);
}  // namespace detail

template <class F>
ImRect card_at(const Placement& placement, F&& body) {
    ImDrawListSplitter splitter;
    detail::begin_card(placement, splitter);
    body();
    return detail::end_card(placement, splitter);
}

}  // namespace quorvel_app::panels
