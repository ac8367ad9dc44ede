#include "quorvel_app/panels/scene_panel.hpp"

namespace quorvel_app::panels::scene_panel {

void ui(state::Doc& /*doc*/) {}

void header(std::string_view /*readout*/, ui::theme::Colour /*colour*/, const ui::theme::Palette& /*palette*/,
            state::Doc& /*doc*/, status::Status& /*status*/) {}

void rows(Window& /*window*/) {}

void actions(Window& /*window*/) {}

void this_plate(Window& /*window*/) {}

}  // namespace quorvel_app::panels::scene_panel
