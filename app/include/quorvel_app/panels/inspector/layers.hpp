#pragma once
// The Print settings tool's block contents: layers and adaptive heights, exposure
// bands by height and edge smoothing (`layers`), and this session's exposure,
// waiting and motion (`print_settings`).
//
// Everything edits the slicing state in place on the UI thread; what it sets is what
// the next slicing job uses. The layer height changes only through
// `Slicing::set_layer_height`, which carries the exposure along and records what it
// was (`Slicing::baseline`); the carry ends when the user goes back to it (a back
// button), edits an exposure (the resin's or a band's), adds or removes a band, or
// returns to the height it was carried from. The exposure, waiting and motion numbers
// go to the working resin (`Slicing::resin`) only: never to the resin's file, and
// they are rebuilt with it when a printer or a resin is chosen.
//
// The drawing functions are called inside their open block, between Kit::begin_frame
// and Kit::end_frame; the rules below them (`look_of`, `thickest_reached`, ...) need
// no toolkit and keep no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core_slicer/adaptive.hpp"
#include "printer_profiles/material.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace layers {

// Adaptive settings as the switch makes them: cusp 0.01 mm, thinnest 0.02 mm,
// thickest 0.1 mm.
inline constexpr core_slicer::adaptive::AdaptiveSettings ADAPTIVE_START{
    .cusp_mm = 0.01F, .min_height_mm = 0.02F, .max_height_mm = 0.1F};

// The colour band i is marked with: entry i mod 6 of the bands' palette (the section
// slider marks the bands with the same colours).
[[nodiscard]] ui::theme::Colour band_colour(std::size_t i);

// The edge-smoothing look the numbers match: 0 anti-aliasing off; with it on, 1 for 4
// grey levels and blur 0, 2 for no level count and blur 0, 3 for no level count and
// blur 2; none for numbers set by hand.
[[nodiscard]] std::optional<std::uint8_t> look_of(const slicing::Slicing& slicing);
// Sets the edge numbers of look 0..3 as `look_of` reads them, except that look 0 only
// switches anti-aliasing off (grey levels and blur are kept for a later switch-on).
// Any other number changes nothing.
void set_look(slicing::Slicing& slicing, std::uint8_t look);

// Whether the loaded printer takes per-layer settings, and variable layer heights;
// both true without a printer profile.
[[nodiscard]] bool takes_per_layer(const slicing::Slicing& slicing);
[[nodiscard]] bool takes_variable_heights(const slicing::Slicing& slicing);

// The thickest layer adaptive slicing reaches at layer height `height_mm` when every
// layer is a whole number of thinnest layers `thinnest_mm`: max(floor(h / t), 1) × t,
// or h itself when t is not above 0 (NaN included). f32.
[[nodiscard]] float thickest_reached(float height_mm, float thinnest_mm);
// The exposure a layer `to_mm` thick takes when `exposure_s` is right for `from_mm`:
// exposure × e^((to − from) / d), d the resin's penetration depth when above 0, else
// 0.1 mm; the plain exposure when `from_mm` is not above 0. f32.
[[nodiscard]] float exposure_at(float exposure_s, float from_mm, float to_mm, std::optional<float> depth_mm);

// The count a number row's value is stored as: rounded toward zero, clamped to
// 0..255, a 0 stored as `zero_as`. A value that is not finite stores `zero_as`.
[[nodiscard]] std::uint8_t stored_count(float shown, std::uint8_t zero_as);

// Ends the carry by going back to it: the carried record is taken away and the
// resin's exposure and the bands are set from it; the layer height stays. Nothing
// without a carried record.
void take_back(slicing::Slicing& slicing);
// Appends a band from the last band's top (0 without bands) to 10 mm above it at the
// resin's exposure, and drops the carried record.
void add_band(slicing::Slicing& slicing);
// Sets (the starting numbers, `ADAPTIVE_START`) or clears the adaptive settings.
void set_adaptive(slicing::Slicing& slicing, bool on);

// ---- Blocks.

// The "Layers" content: the layer height (or thickest layer), the carried note, the
// thickest-layer note, planes a layer and adaptive heights. True when its "Open
// printer settings" button was pressed.
bool layers(slicing::Slicing& slicing);
// The "By height" content: the band rows, the paragraph, and "Add a band" or the
// firmware note. True when its "Open printer settings" button was pressed.
bool bands(slicing::Slicing& slicing);
// The "Edge smoothing" content: the Look/Number choice (kept in the kit's memory),
// the four looks or the numbers. `look` is the look the numbers matched when the
// frame began.
void edges(std::optional<std::uint8_t> look, slicing::Slicing& slicing);

// ---- Parts of the blocks.

// While a carried record exists: the back button "Back to {:.2f} s" (which calls
// `take_back`) and the warning line saying what the exposure was carried from.
void carried_note(slicing::Slicing& slicing);
// The "Cusp" and "Thinnest layer" rows, indented under a rule.
void adaptive_rows(core_slicer::adaptive::AdaptiveSettings& adaptive);
// Every band's rows, with their back and remove buttons applied after the rows.
void band_rows(slicing::Slicing& slicing);
// The "Grey levels" row (2 to 16; a stored 0 becomes 8), indented under a rule.
void grey_levels(slicing::Slicing& slicing);
// `text` as a hint, then a full-width "Open printer settings" button; true when it
// was pressed.
bool firmware_note(std::string_view text);

}  // namespace layers

namespace print_settings {

// The exposure step of each transition layer: (bottom exposure − exposure) /
// (transition layers + 1), in seconds.
[[nodiscard]] double step_between_layers(const printer_profiles::material::MaterialProfile& resin);

// The "Exposure" content: bottom layers, the exposure (with the carried value and its
// back button), the bottom exposure, the carried hint and the transition.
void ui(slicing::Slicing& slicing);
// The "Waiting" content: light-off delay or the three rest times, by the wait mode.
void waiting(printer_profiles::material::MaterialProfile& resin);
// The "Motion" content: lift distance, lift speed and retract speed.
void motion(printer_profiles::material::MaterialProfile& resin);

}  // namespace print_settings

}  // namespace quorvel_app::panels::inspector
