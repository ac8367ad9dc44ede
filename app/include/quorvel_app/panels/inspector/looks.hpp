#pragma once
// The looks every inspector foot and section shares: the tool's main button, the plain
// secondary button, the hint line under a disabled button and the running view of a
// job without a fraction.

#include <string_view>

#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::inspector::looks {

inline constexpr float MAIN_HEIGHT = 40;
inline constexpr float SECONDARY_HEIGHT = 32;
inline constexpr ui::theme::Colour HINT{138, 142, 148, 255};
inline constexpr ui::theme::Colour RUNNING{169, 167, 163, 255};
inline constexpr ui::theme::Colour RED{239, 91, 75, 255};
inline constexpr ui::theme::Colour AMBER{232, 176, 67, 255};
inline constexpr ui::theme::Colour MUTED{169, 167, 163, 255};
inline constexpr ui::theme::Colour ACCENT_LIGHT{255, 177, 132, 255};

// The main button's colours: the accent set when enabled, the plain fill with hint-grey
// text (kept when hovered or pressed) when not.
[[nodiscard]] ui::widgets::button::ButtonColours main_colours(bool enabled);
// The plain set of a secondary button.
[[nodiscard]] ui::widgets::button::ButtonColours secondary_colours();

// The width left on the current row, never negative.
[[nodiscard]] float available();
// Extra room of `points` above the next row, on top of the block's row spacing.
void gap(float points);

// The tool's main button, as wide as the space left and 40 high; a disabled one keeps
// its fill and does not react, but shows `hover` (none when empty). True on a click.
bool main_button(std::string_view icon, std::string_view label, bool enabled, std::string_view hover = {});

// A plain button as wide as the space left and 32 high; greyed (the toolkit's disabled
// scope) when not `enabled`. True on a click.
bool secondary_button(std::string_view icon, std::string_view label, bool enabled, std::string_view hover = {});

// A size-11 line in the hint grey that says why a button is disabled.
void hint_line(std::string_view text);

// A running job's label (`toggle::tone`, (169, 167, 163)) and under it an animated bar
// without a fraction, 6 high with corners of radius 6.
void running(std::string_view label);

}  // namespace quorvel_app::panels::inspector::looks
