#pragma once
// The bodies of the five floating cards the window frame places around the stage:
// the tool rail, the section column, the inspector (a 48-high head with the tool's
// icon, title, help mark and summary), the scene list (plate strip, the 40-high header
// row with its readout) and the plate card. The inspector and the scene list lay out
// their rest with `ui::widgets::layout::body_and_foot`. Each card
// sets its size and head rows and hands the rest to the panels of the tools, the scene
// and the viewport. Inside every card the vertical spacing between items is 0.
//
// UI thread, inside a card's area (`card_at`).

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/workspace.hpp"

namespace quorvel_app::panels::cards {

inline constexpr float INSPECTOR_HEAD_HEIGHT = 48;
inline constexpr float LIST_HEADER_HEIGHT = 40;
inline constexpr float ROW_INSET = 12;  // head and header rows' contents from either side

// The inspector head's icon, title and help text of one tool.
struct ToolText {
    std::string_view icon;  // a glyph of the icon font, UTF-8
    std::string_view title;
    std::string_view help;
};

// The head texts of `tool`.
[[nodiscard]] const ToolText& tool_text(workspace::Tool tool);

// The scene list's readout: "{} selected" in `accent_light` while models are selected,
// else the shown plate's model count (hidden ones included) in `text_weak`.
struct Readout {
    std::string text;
    ui::theme::Colour colour;
};
[[nodiscard]] Readout readout(const scene::Scene& scene);

// The tool rail card's body, `height` tall and 60 wide: a vertical scroll area at most
// `height` tall running the rail with the spacing its height gives.
void rail(Window& window, float height);

// The section column card's body: the section column, 46 wide and max(height − 8, 0)
// tall (inside the card's 4-point frame).
void section_column(Window& window, float height);

// The plate card's body (inside its 12-point frame): the plate's contents.
void plate(Window& window);

// The scene list card's body, at most `height` tall and `width` wide: the plate strip,
// a divider, the header row with the readout, a divider, then the model rows over the
// list's actions (`ui::widgets::layout::body_and_foot`). The rows take only their own
// height, so with few models the actions follow them and the card ends there.
void scene_list(Window& window, float height, float width);

// The inspector card's body, `height` tall and `width` wide: the head row, a divider,
// then the tool's sections over its action (`layout::body_and_foot`), both handed the tool as
// it was when the card began.
void inspector(Window& window, float height, float width);

// Lays out, in a card of height `height` whose head rows are already drawn, a body
// that scrolls in the space left above the card's foot and the foot fixed under it.

}  // namespace quorvel_app::panels::cards
