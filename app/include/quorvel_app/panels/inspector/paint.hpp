#pragma once
// The Paint tool's section: the brush, the fill spacings with the clearing of marked
// areas, and the support groups.

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::inspector::paint {

// The "Brush", "Fill" and "Groups" blocks of the Paint tool.
void ui(Window& window);

}  // namespace quorvel_app::panels::inspector::paint
