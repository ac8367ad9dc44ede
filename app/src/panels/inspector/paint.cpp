#include "quorvel_app/panels/inspector/paint.hpp"

#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector::paint {

void ui(Window& /*window*/) {
    namespace layout = ui::widgets::layout;
    for (const char* title : {"Brush", "Fill", "Groups"}) layout::block(title, std::nullopt, layout::NoControl{}, [] {});
}

}  // namespace quorvel_app::panels::inspector::paint
