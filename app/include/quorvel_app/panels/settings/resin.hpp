#pragma once
// The resin form: the editor of one resin as it prints on one machine, drawn in the
// Resins tab of the machines window while a resin is open. Five cards, one under the
// other: "Resin" (name, type, colour, density, price), "Exposure on the {}" (layer
// height, exposures, layer counts, light power), "Waits", "Motion" and
// "Compensation".
//
// The form edits the resin draft's working copy (the resin's values for the machine)
// and never the stored record. `autosave` splits the working copy into base values
// (name, details, density: shared by every machine that uses the resin) and this
// machine's tuning (everything else, only where it differs from the base) and writes
// the resin through the catalogue; a failed write is reported and tried again on the
// next call, since the saved copy follows only a successful one.
//
// A change of the layer height rescales the exposure (`set_layer_height`) and keeps a
// carry note of the values from before the first rescale, offered as a way back.
//
// The rules that need no toolkit are plain functions below. UI thread only, inside the
// machines window's frame; nothing here starts a thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "printer_profiles/material.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/widgets/field.hpp"

namespace quorvel_app::panels::settings::resin {

using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::ResinDetails;
using quorvel_app::settings::Carried;
using quorvel_app::settings::ResinDraft;

// The currencies the price row's picker offers, in its order.
inline constexpr std::array<std::string_view, 6> CURRENCIES{"€", "$", "£", "₽", "¥", "₴"};
// The price unit picker's entries, in its order.
inline constexpr std::array<std::pair<std::string_view, PriceUnit>, 2> PRICE_UNITS{
    {{"kg", PriceUnit::Kilogram}, {"l", PriceUnit::Litre}}};

inline constexpr float PRICE_FIELD_WIDTH = 128;
inline constexpr float CURRENCY_WIDTH = 44;
inline constexpr float UNIT_WIDTH = 56;
// The exposure row's decimals and unit (its back button reads them too).
inline constexpr unsigned EXPOSURE_DECIMALS = 2;
inline constexpr std::string_view EXPOSURE_UNIT = "s";
// A layer-height change smaller than this (the 32-bit float epsilon) is dropped.
inline constexpr float HEIGHT_EPSILON = 1.1920929e-7F;

inline constexpr std::string_view WAITS_HINT = "Counted into the print time, and written into the file.";

// ---- Plain rules.

// The title of the exposure card: "Exposure on the {}" with the machine's name.
[[nodiscard]] std::string exposure_title(std::string_view machine_name);

// The hint under a carried exposure: "Carried from {:.2f} s at {:.3f} mm to {:.3f} mm."
// with the note's exposure and layer height and the current layer height.
[[nodiscard]] std::string carry_note(const Carried& note, float layer_height_mm);

// The back button's hover text for a carried exposure: "Back to {} {}" with the
// exposure at the row's decimals and its unit ("Back to 2.50 s").
[[nodiscard]] std::string back_text(float exposure_s);

// The transition hint, "Linear: each layer {:.2f} s shorter than the one under it.", with
// (bottom exposure − exposure) / (transition layers + 1) in 32-bit floats; none with no
// transition layers.
[[nodiscard]] std::optional<std::string> transition_hint(const MaterialProfile& profile);

// The face of the unit picker: "l" for litre, else "kg".
[[nodiscard]] std::string_view unit_face(PriceUnit unit);

// A layer height `height` typed or dragged into the "Layer height" row. A change of
// less than the epsilon from the working copy's height is dropped (false, nothing
// written). Otherwise the note is taken out of `carried`; going back to the noted
// height (within the epsilon) restores the noted exposure and leaves no note; any other
// height rescales the working copy (`MaterialProfile::rescaled_to`) and keeps the note
// that was taken, or a new one with the height and exposure from before this change.
// True when the working copy was written.
bool set_layer_height(MaterialProfile& working, std::optional<Carried>& carried, float height);

// The exposure row's outcome applied: an edit drops the note (the edited value stands);
// the back button restores the noted exposure (the layer height stays) and drops the
// note; untouched changes nothing.
void apply_exposure(MaterialProfile& working, std::optional<Carried>& carried,
                    ui::widgets::field::CarriedOutcome outcome);

// The resin record the autosave writes for the draft: a copy of `stored` with the
// working copy's name, details and density as its base values, the tuning of the
// working copy's changes from that base (`PrinterTuning::of_changes`) under the draft's
// printer id in place of any earlier one, and `last_printer` set to that id.
[[nodiscard]] MaterialProfile to_store(const ResinDraft& draft);

// ---- Drawing (at the layout cursor of the current window).

// The "Colour" row: the label and, at the row's right end, the toolkit's colour-edit
// button over `details.color` (sRGB, opaque); the colour is written back every frame.
void details(ResinDetails& details);

// The "Price" row: the label, then from the right edge inward the unit picker (56
// wide), "per" in the hint grey, the currency picker (44 wide, its face the current
// currency text, known or not) and the boxed price field (128 wide, 0 to 10000, step
// 0.1, 2 decimals).
void price_row(float& price, std::string& currency, PriceUnit& price_per);

// The five cards over `machine.settings.resin_draft` (nothing without one). `name` is
// the resin's current name as the Resins tab copied it; a name committed in the name
// row lands in `rename`, which the tab carries out after the cards. The compensation
// card may open a calculator (`settings.calculator`).
void form(state::Machine& machine, std::string_view name, std::optional<std::string>& rename);

// Writes the resin draft when its working copy differs from the saved one and
// `pointer_held` is false (the Resins tab passes whether a pointer button is down, and
// false just before a rename): `to_store` through `Catalogue::save_resin`; success
// makes the written record `stored` and the working copy `saved`, and reloads the
// slicing resin; a failure reads "cannot save the resin: ..." and changes nothing, so
// the next call tries again.
void autosave(state::Machine& machine, bool pointer_held = false);

}  // namespace quorvel_app::panels::settings::resin
