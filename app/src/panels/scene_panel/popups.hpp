#pragma once
// The pop-up helpers the rows and the action row share.

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvel_app::panels::scene_panel::detail {

// Where pop-up `popup`, `width` wide, goes under `anchor`: its left edge on the
// anchor's, or its right edge when `right_aligned`; above the anchor when it would not
// fit below; never past the display's sides. The height is the pop-up's size of its
// last frame (unknown in its first, hidden frame).
[[nodiscard]] ImVec2 popup_below(ImGuiID popup, const ImRect& anchor, float width, bool right_aligned);

// Toggles pop-up `popup` when its anchor was `clicked`. A pointer click on the anchor
// while the pop-up is open closes it as a click outside (the open pop-up keeps the
// anchor from being hovered), so the closing half serves the keyboard.
void toggle_popup(ImGuiID popup, bool clicked);

// The flags of the scene list's pop-ups: sized by their content, no title, not saved,
// not movable.
inline constexpr ImGuiWindowFlags POPUP_FLAGS = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

}  // namespace quorvel_app::panels::scene_panel::detail
