#pragma once
// The Print settings tool's block contents: layers and adaptive heights, exposure
// bands by height and edge smoothing (`layers`), and this session's exposure,
// waiting and motion (`print_settings`).
//
// Called inside their open block on the UI thread; `look_of` needs no toolkit.
#include <cstdint>
#include <optional>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace layers {

// The edge-smoothing look the numbers match: 0 anti-aliasing off; with it on, 1 for 4
// grey levels and blur 0, 2 for no level count and blur 0, 3 for no level count and
// blur 2; none for numbers set by hand.
[[nodiscard]] std::optional<std::uint8_t> look_of(const slicing::Slicing& slicing);

// The "Layers" content: layer height and adaptive layers. True when the user asks to
// change the printer or resin settings.
bool layers(slicing::Slicing& slicing);
// The "By height" content: the exposure bands. True as for `layers`.
bool bands(slicing::Slicing& slicing);
// The "Edge smoothing" content: the looks (`look` the one matched) and the numbers.
void edges(std::optional<std::uint8_t> look, slicing::Slicing& slicing);

}  // namespace layers

namespace print_settings {

// The "Exposure" content: the exposure numbers for this run.
void ui(slicing::Slicing& slicing);
// The "Waiting" and "Motion" contents.
void waiting(slicing::Slicing& slicing);
void motion(slicing::Slicing& slicing);

}  // namespace print_settings

}  // namespace quorvel_app::panels::inspector
