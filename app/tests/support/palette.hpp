#pragma once
// Palette values written out by hand from the look's table (premultiplied RGBA), so
// the widget tests check colours against numbers of their own, not the theme's.

#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::testing::palette {

using quorvel_app::ui::theme::Colour;

constexpr Colour NONE{0, 0, 0, 0};
constexpr Colour RAISED{30, 35, 41, 255};
constexpr Colour HOVERED{39, 45, 52, 255};
constexpr Colour PRESSED{49, 56, 64, 255};
constexpr Colour BORDER{37, 42, 49, 255};
constexpr Colour BORDER_STRONG{57, 65, 75, 255};
constexpr Colour TEXT{239, 235, 229, 255};
constexpr Colour TEXT_SOFT{169, 167, 163, 255};
constexpr Colour TEXT_WEAK{138, 142, 148, 255};
constexpr Colour ACCENT{242, 118, 58, 255};
constexpr Colour ACCENT_DEEP{201, 83, 31, 255};
constexpr Colour ACCENT_LIGHT{255, 177, 132, 255};
constexpr Colour ACCENT_SOFT{34, 17, 8, 36};
constexpr Colour ON_ACCENT{26, 14, 7, 255};
constexpr Colour ERROR{239, 91, 75, 255};
constexpr Colour ERROR_SOFT{34, 13, 11, 36};
constexpr Colour WARNING{232, 176, 67, 255};

}  // namespace quorvel_app::testing::palette
