#include "quorvel_app/panels/scene_panel.hpp"

#include "quorvel_app/panels/plate_strip.hpp"

namespace quorvel_app::panels::scene_panel {

void ui(state::Doc& doc) {
    // The strip's request is applied before anything else of the list is drawn.
    if (const auto request = plate_strip::ui(doc.scene)) plate_strip::apply(doc.scene, *request);
}

void header(std::string_view /*readout*/, ui::theme::Colour /*colour*/, const ui::theme::Palette& /*palette*/,
            state::Doc& /*doc*/, status::Status& /*status*/) {}

void rows(Window& /*window*/) {}

void actions(Window& /*window*/) {}

}  // namespace quorvel_app::panels::scene_panel
