#include "quorvel_app/panels/inspector/layers.hpp"

namespace quorvel_app::panels::inspector {


namespace layers {

std::optional<std::uint8_t> look_of(const slicing::Slicing& slicing) {
    if (!slicing.anti_alias) return 0;
    if (slicing.grey_levels == 4 && slicing.blur_px == 0) return 1;
    if (slicing.grey_levels == 0 && slicing.blur_px == 0) return 2;
    if (slicing.grey_levels == 0 && slicing.blur_px == 2) return 3;
    return std::nullopt;
}

bool layers(slicing::Slicing& /*slicing*/) { return false; }

bool bands(slicing::Slicing& /*slicing*/) { return false; }

void edges(std::optional<std::uint8_t> /*look*/, slicing::Slicing& /*slicing*/) {}

}  // namespace layers

namespace print_settings {

void ui(slicing::Slicing& /*slicing*/) {}
void waiting(slicing::Slicing& /*slicing*/) {}
void motion(slicing::Slicing& /*slicing*/) {}

}  // namespace print_settings

}  // namespace quorvel_app::panels::inspector
