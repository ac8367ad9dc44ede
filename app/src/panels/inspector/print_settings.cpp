// The Print settings tool's body: "Layers", "Exposure", "By height", "Edge smoothing",
// "Waiting" and "Motion", and the machines window when a block asks for it.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/machine.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/text.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;

// Each block draws its part of the same slicing state in place, so a later block already sees what
// an earlier one changed in this frame. Only "Layers" and "By height" hand back a bool, and either
// can ask for the machines window.
void print_body(Window& window) {
    slicing::Slicing& slicing = window.machine.slicing;
    const layout::HeadingControl none = layout::NoControl{};

    // A block that returns no body result counts as not asking for the machines window.
    const bool from_layers = layout::block("Layers", std::nullopt, none, [&] { return layers::layers(slicing); })
                                 .body.value_or(false);

    layout::block("Exposure", "this session", none, [&] { print_settings::ui(slicing); });

    std::optional<std::string> bands;
    // With no bands the heading carries no note, rather than "0 bands".
    if (!slicing.exposure.empty()) bands = text::counted(slicing.exposure.size(), "band", "bands");
    const bool from_bands =
        layout::block("By height", bands, none, [&] { return layers::bands(slicing); }).body.value_or(false);

    std::optional<std::string> levels;
    if (slicing.grey_levels != 0) levels = fmt::format("{} levels", static_cast<unsigned>(slicing.grey_levels));
    // Worked out before the block draws, so the body compares against the look as it stood before
    // its own edits.
    const std::optional<std::uint8_t> look = layers::look_of(slicing);
    layout::block("Edge smoothing", levels, none, [&] { layers::edges(look, slicing); });

    layout::block("Waiting", std::nullopt, none, [&] { print_settings::waiting(slicing.resin); });
    layout::block("Motion", std::nullopt, none, [&] { print_settings::motion(slicing.resin); });

    // Acted on after all six blocks are drawn; two requests in one frame still open the window
    // once.
    if (from_layers || from_bands) {
        std::optional<std::string_view> printer;
        // The printer is passed on only when both it and its id are set; an empty resin id
        // likewise becomes no choice.
        if (slicing.printer && slicing.printer_id) printer = *slicing.printer_id;
        std::optional<std::string_view> resin;
        if (!slicing.resin_id.empty()) resin = slicing.resin_id;
        window.machine.settings.open_machines(slicing.catalogue, printer, resin);
    }
}

}  // namespace quorvel_app::panels::inspector
