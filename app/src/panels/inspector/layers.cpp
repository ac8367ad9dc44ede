// The Print settings tool's blocks: "Layers", "By height" and "Edge smoothing"
// (`layers`), and "Exposure", "Waiting" and "Motion" (`print_settings`).

#include "quorvel_app/panels/inspector/layers.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::inspector {

namespace {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::WaitMode;
using ui::theme::Colour;

// Stands in for the resin's penetration depth in `exposure_at` when the profile gives none, or
// none above zero.
constexpr float DEFAULT_DEPTH_MM = 0.1F;
// Heights closer than this are the same layer for the thickest-layer note.
constexpr float SAME_LAYER_MM = 0.0001F;
// Height that `add_band` gives a new band.
constexpr float BAND_SPAN_MM = 10.0F;


constexpr const char* BACK_GLYPH = "\uE038";
constexpr const char* BIN_GLYPH = "\uE4A6";
constexpr const char* GEAR_GLYPH = "\uE270";
constexpr const char* PLUS_GLYPH = "\uE3D4";
// The size is also used by `band_heading`, as the row's height and to place the button at the
// right edge.
constexpr button::SquareLook ICON_BUTTON{.size = 28, .glyph_size = 16, .selected = false};

constexpr float NOTE_SIZE = 11;
constexpr float NAME_SIZE = 12.5F;
constexpr float SWATCH = 10;
constexpr Colour WARNING{232, 176, 67, 255};
constexpr Colour GREY{169, 167, 163, 255};
constexpr Colour TEXT{239, 235, 229, 255};
constexpr Colour FAINT{138, 142, 148, 255};
constexpr Colour LOOK_ACCENT{255, 177, 132, 255};
constexpr Colour LOOK_SELECTED_FILL{34, 17, 8, 36};

// Used in turn by `band_colour`, so the seventh band gets the first colour again.
constexpr std::array<Colour, 6> BAND_COLOURS{{{79, 142, 201, 255},
                                              {122, 168, 92, 255},
                                              {201, 127, 209, 255},
                                              {224, 163, 58, 255},
                                              {79, 201, 187, 255},
                                              {209, 88, 76, 255}}};

struct Look {
    std::string_view name;
    std::string_view description;
};
// The position in this list is the look's number in `look_of` and `set_look`. Reordering the
// entries without changing both would make a button apply another look's numbers.
constexpr std::array<Look, 4> LOOKS{{{"Off", "Raw masks"},
                                     {"Sharp", "Crisp text"},
                                     {"Balanced", "The default"},
                                     {"Soft", "Organic curves"}}};

// The flag is the `numbers` switch of `edges`: false shows the look buttons, true the fields.
constexpr std::array<std::pair<std::string_view, bool>, 2> EDGE_VIEWS{{{"Look", false}, {"Number", true}}};
constexpr std::array<std::pair<std::string_view, WaitMode>, 2> WAIT_MODES{
    {{"Light off", WaitMode::LightOff}, {"Resting", WaitMode::Rest}}};

std::optional<float> depth_of(const MaterialProfile& resin) { return resin.penetration_depth_mm; }


// A text at `size` in `colour` at the layout cursor, wrapping at the width left;
// recorded as a label.
void wrapped(std::string_view text, float size, Colour colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A collapsed or clipped window lays nothing out, so measuring the text would be wasted.
    if (window->SkipItems) return;
    ImFont* font = button::proportional(size);
    // At least 1, because ImGui takes a wrap width of 0 as no wrapping at all.
    const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
    // Kept before `ItemSize` moves the cursor on; the text and its recorded rectangle both start
    // here.
    const ImVec2 at = window->DC.CursorPos;
    const ImRect rect(at, ImVec2(at.x + extent.x, at.y + extent.y));
    ImGui::ItemSize(extent);
    // ImGui returns false for a clipped item, so a text scrolled out of view is neither drawn nor
    // recorded.
    if (!ImGui::ItemAdd(rect, 0)) return;
    window->DrawList->AddText(font, size, at, ui::paint::to_imgui(colour), text.data(), text.data() + text.size(),
                              wrap);
    ui::access::record(ui::access::Node{.id = 0,
                                        .role = ui::access::Role::Label,
                                        .label = std::string(text),
                                        .x = rect.Min.x,
                                        .y = rect.Min.y,
                                        .width = rect.GetWidth(),
                                        .height = rect.GetHeight()});
}

// A count shown in a float number row: `edit` runs the row over a copy and the copy
// is stored back by `stored_count` only when the row reports a change.
template <class F>
void count_as_number(std::uint8_t& count, std::uint8_t zero_as, F&& edit) {
    // The row needs a float, but storing that back on every frame would run the count through
    // `stored_count` merely for being shown. `zero_as` is the count that a zero entry turns into.
    float shown = count;
    if (edit(shown)) count = layers::stored_count(shown, zero_as);
}

// A look's button: the name at the left and the description at the right, full width
// by 32; selected (accent name on the accent wash) when it is the current look.
bool look_button(const Look& look, bool current) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The id comes from the look's name under the current id stack, so the names have to differ
    // within a block.
    const ImGuiID id = window->GetID(look.name.data(), look.name.data() + look.name.size());
    const std::optional<button::Response> sensed =
        button::allocate(id, ImVec2(looks::available(), looks::SECONDARY_HEIGHT), true);
    if (!sensed) return false;
    const button::Response& r = *sensed;
    const button::ButtonColours colours = looks::secondary_colours();
    ImDrawList* list = window->DrawList;
    // The current look keeps its wash even when held or hovered; for the others, held wins over
    // hovered.
    const Colour fill = current ? LOOK_SELECTED_FILL : r.held ? colours.press_fill
                                                   : r.hovered ? colours.hover_fill
                                                               : colours.fill;
    button::fill(list, r.rect, fill);
    if (colours.outline) button::stroke_inside(list, r.rect, *colours.outline);
    const float centre = r.rect.GetCenter().y;
    button::text_left_centre(list, r.rect.Min.x + 12, centre, look.name, NAME_SIZE, current ? LOOK_ACCENT : TEXT);
    // The drawing call places text by its left edge, so the width is measured first to make the
    // description end 12 short of the right edge.
    const float described = ui::paint::text_width(look.description, button::proportional(NOTE_SIZE), NOTE_SIZE);
    button::text_left_centre(list, r.rect.Max.x - 12 - described, centre, look.description, NOTE_SIZE, FAINT);
    button::record(r, ui::access::Role::Button, look.name, current);
    return r.clicked;
}

// The heading row of band i: its swatch, "Band {}" and the remove button at the right.
// True when the remove button was pressed.
bool band_heading(std::size_t i) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    const float width = looks::available();
    const float height = ICON_BUTTON.size;
    const float centre = at.y + height / 2;
    // Swatch and name are painted straight into the draw list and take no layout space. The remove
    // button below is the row's only item, and it is what moves the layout on.
    if (!window->SkipItems) {
        ImDrawList* list = window->DrawList;
        list->AddRectFilled(ImVec2(at.x, centre - SWATCH / 2), ImVec2(at.x + SWATCH, centre + SWATCH / 2),
                            ui::paint::to_imgui(layers::band_colour(i)), 2);
        // Bands are numbered from 1 for the reader, while the index, and so the colour, starts at
        // 0.
        const std::string name = fmt::format("Band {}", i + 1);
        const float left = at.x + SWATCH + 8;
        button::text_left_centre(list, left, centre, name, NAME_SIZE, GREY);
        const float named = ui::paint::text_width(name, button::proportional(NAME_SIZE), NAME_SIZE);
        ui::access::record(ui::access::Node{.id = 0,
                                            .role = ui::access::Role::Label,
                                            .label = name,
                                            .x = left,
                                            .y = at.y,
                                            .width = named,
                                            .height = height});
    }
    // In a panel narrower than the button, the maximum keeps it from starting left of the row.
    ImGui::SetCursorScreenPos(ImVec2(at.x + std::max(width - ICON_BUTTON.size, 0.0F), at.y));
    return button::square(BIN_GLYPH, "Remove this band", ICON_BUTTON).clicked;
}

}  // namespace

namespace layers {

Colour band_colour(std::size_t i) { return BAND_COLOURS[i % BAND_COLOURS.size()]; }

// Recognises a look from the numbers alone, since no chosen look is stored. The pairs must match
// `NUMBERS` in `set_look`, or a look would stop being highlighted as soon as it was picked. Grey
// levels 4 with blur 1 match nothing and give an empty result, which `edges` treats as set by
// hand.
std::optional<std::uint8_t> look_of(const slicing::Slicing& slicing) {
    // Tested first: with anti-aliasing off, the kept grey levels and blur do not matter.
    if (!slicing.anti_alias) return 0;
    if (slicing.grey_levels == 4 && slicing.blur_px == 0) return 1;
    if (slicing.grey_levels == 0 && slicing.blur_px == 0) return 2;
    if (slicing.grey_levels == 0 && slicing.blur_px == 2) return 3;
    return std::nullopt;
}

void set_look(slicing::Slicing& slicing, std::uint8_t look) {
    // Grey levels and blur of looks 1 to 3; look 0 keeps them.
    struct Numbers {
        std::uint8_t grey_levels;
        std::uint8_t blur_px;
    };
    static constexpr std::array<Numbers, 3> NUMBERS{{{4, 0}, {0, 0}, {0, 2}}};
    if (look == 0) {
        slicing.anti_alias = false;
    } else if (look <= NUMBERS.size()) {
        slicing.anti_alias = true;
        slicing.grey_levels = NUMBERS[look - 1].grey_levels;
        slicing.blur_px = NUMBERS[look - 1].blur_px;
    }
}

bool takes_per_layer(const slicing::Slicing& slicing) {
    // With no printer chosen there is nothing to rule the feature out, so it is allowed.
    // `takes_variable_heights` follows the same rule.
    return !slicing.printer || slicing.printer->firmware.per_layer_settings;
}

bool takes_variable_heights(const slicing::Slicing& slicing) {
    return !slicing.printer || slicing.printer->firmware.variable_layer_height;
}

// Adaptive layers are taken as whole multiples of the thinnest one, so the thickest may fall short
// of the height asked for: 0.05 mm over 0.02 mm is 2.5, cut to 2, which gives 0.04 mm. At least
// one step is used, so a height of 0.01 mm with a thinnest of 0.02 mm gives 0.02 mm.
float thickest_reached(float height_mm, float thinnest_mm) {
    // Written as a negation so that NaN is caught along with zero and negatives.
    if (!(thinnest_mm > 0.0F)) return height_mm;
    return std::max(std::floor(height_mm / thinnest_mm), 1.0F) * thinnest_mm;
}

// Scales an exposure to another layer height by the exponential loss of light with depth. With a
// depth of 0.1 mm, 2 s at 0.05 mm becomes 2 * exp(-0.1) = 1.81 s at 0.04 mm. A starting height
// that is not above zero leaves the exposure unchanged.
float exposure_at(float exposure_s, float from_mm, float to_mm, std::optional<float> depth_mm) {
    if (!(from_mm > 0.0F)) return exposure_s;
    const float d = depth_mm && *depth_mm > 0.0F ? *depth_mm : DEFAULT_DEPTH_MM;
    return exposure_s * std::exp((to_mm - from_mm) / d);
}

// Turns a typed number into a byte: 4.9 becomes 4, 300 becomes 255, and NaN, negatives or 0.6 end
// as `zero_as`.
std::uint8_t stored_count(float shown, std::uint8_t zero_as) {
    if (!std::isfinite(shown)) return zero_as;
    // Clamped before the cast, because converting a float outside the target's range to an integer
    // is undefined.
    const float whole = std::clamp(std::trunc(shown), 0.0F, 255.0F);
    const auto count = static_cast<std::uint8_t>(whole);
    return count == 0 ? zero_as : count;
}

// Puts back the exposure and the bands saved in the baseline and drops it, so a second call does
// nothing. The layer height stays as it is now.
void take_back(slicing::Slicing& slicing) {
    if (!slicing.baseline) return;
    // Moved out first, since the reset below destroys the baseline in place.
    slicing::Baseline kept = std::move(*slicing.baseline);
    slicing.baseline.reset();
    slicing.resin.exposure_s = kept.exposure_s;
    slicing.exposure = std::move(kept.bands);
}

void add_band(slicing::Slicing& slicing) {
    // A new band starts where the last one in the list ends: after a band to 12.5 mm it runs from
    // 12.5 to 22.5 mm. The first starts at the plate.
    const float from = slicing.exposure.empty() ? 0.0F : slicing.exposure.back().to_mm;
    slicing.exposure.push_back(
        slicing::ExposureRange{.from_mm = from, .to_mm = from + BAND_SPAN_MM, .exposure_s = slicing.resin.exposure_s});
    // The baseline holds the old list of bands, and taking it back would throw the new one away,
    // so it is given up here.
    slicing.baseline.reset();
}

void set_adaptive(slicing::Slicing& slicing, bool on) {
    // Switching off discards the settings, so switching on again starts from `ADAPTIVE_START` and
    // not from the last edited numbers.
    slicing.adaptive = on ? std::optional(ADAPTIVE_START) : std::nullopt;
}

// Draws the hint and its button and returns whether it was pressed. Opening the settings is left
// to the caller, which is why `layers` and `bands` pass the result up.
bool firmware_note(std::string_view text) {
    // Every note has the same button label; the text in the id stack keeps their ids apart.
    ImGui::PushID(text.data(), text.data() + text.size());
    layout::hint(text);
    looks::gap(4);
    const bool pressed = looks::secondary_button(GEAR_GLYPH, "Open printer settings", true);
    ImGui::PopID();
    return pressed;
}

void carried_note(slicing::Slicing& slicing) {
    if (!slicing.baseline) return;
    // A reference into the baseline, so `take_back`, which clears it, may run only after both
    // strings are made and the last use of `kept` is past.
    const slicing::Baseline& kept = *slicing.baseline;
    const std::string back = fmt::format("Back to {:.2f} s", kept.exposure_s);
    const std::string note = fmt::format("Exposure carried with the layer: {:.2f} s at {:.3f} mm is {:.2f} s now.",
                                         kept.exposure_s, kept.layer_height_mm, slicing.resin.exposure_s);
    const bool pressed = button::square(BACK_GLYPH, back, ICON_BUTTON).clicked;
    ImGui::SameLine();
    wrapped(note, NOTE_SIZE, WARNING);
    if (pressed) take_back(slicing);
}

void adaptive_rows(core_slicer::adaptive::AdaptiveSettings& adaptive) {
    layout::inset([&] {
        (void)field::number_row("Cusp", adaptive.cusp_mm, "mm", 0.001, {0.01F, 1.0F}, 3);
        (void)field::number_row("Thinnest layer", adaptive.min_height_mm, "mm", 0.001, {0.01F, 1.0F}, 3);
    });
}

bool layers(slicing::Slicing& slicing) {
    ImGui::PushID("layers");
    // Edited as a copy, so that a change goes through `set_layer_height` and is not written
    // straight into the resin.
    float height = slicing.resin.layer_height_mm;
    const char* label = slicing.adaptive ? "Thickest layer" : "Layer height";
    if (field::number_row(label, height, "mm", 0.001, {0.01F, 1.0F}, 3)) slicing.set_layer_height(height);

    // Drawn after the height row, so it shows the baseline and exposure as they stand once this
    // frame's height change has been applied.
    carried_note(slicing);

    if (slicing.adaptive) {
        const float h = slicing.resin.layer_height_mm;
        const float c = thickest_reached(h, slicing.adaptive->min_height_mm);
        // Says something only when whole steps miss the set height. With 0.05 mm, a thinnest layer
        // of 0.02 mm, 2 s and a depth of 0.1 mm, it reports 0.040 mm and 1.81 s in place of 2.00
        // s.
        if (std::fabs(c - h) >= SAME_LAYER_MM) {
            const float now = slicing.resin.exposure_s;
            layout::describe(fmt::format(
                "The thickest layer reached is {:.3f} mm, not {:.3f} mm, so a normal layer takes {:.2f} s rather "
                "than {:.2f} s.",
                c, h, exposure_at(now, h, c, depth_of(slicing.resin)), now));
        }
    }

    // Zero planes would mean no cut at all, so a zero entry is stored as 1.
    count_as_number(slicing.samples, 1, [](float& shown) {
        return field::number_row("Planes a layer", shown, "", 1, {1.0F, 5.0F}, 0);
    });
    if (slicing.samples != 1) layout::describe("a feature thinner than a layer survives, at that many times the cut");

    const bool variable = takes_variable_heights(slicing);
    // The switch works on a copy because the setting itself is an optional: `set_adaptive` creates
    // or clears it when the switch changes.
    bool on = slicing.adaptive.has_value();
    ImGui::BeginDisabled(!variable);
    if (layout::subheading_with_switch("Adaptive height", on)) set_adaptive(slicing, on);
    ImGui::EndDisabled();

    bool open_settings = false;
    if (!variable) {
        open_settings =
            firmware_note("This printer steps the plate by the header's height, so no layer can have one of its own.");
    }
    // Tested again after the switch, so the rows appear or go in the same frame.
    if (slicing.adaptive) adaptive_rows(*slicing.adaptive);
    ImGui::PopID();
    return open_settings;
}

void band_rows(slicing::Slicing& slicing) {
    // Clicks are only noted while the rows are drawn and carried out after the loop. Replacing or
    // erasing the list in the middle would leave `band` dangling and the index pointing at another
    // band.
    bool edited = false;
    bool back = false;
    std::optional<std::size_t> removed;
    for (std::size_t i = 0; i < slicing.exposure.size(); ++i) {
        // Every band has the same row labels, so the index is what gives each row its own id.
        ImGui::PushID(static_cast<int>(i));
        slicing::ExposureRange& band = slicing.exposure[i];
        if (band_heading(i)) removed = i;
        (void)field::number_row("From", band.from_mm, "mm", 0.1, {0.0F, 1000.0F}, 2);
        (void)field::number_row("To", band.to_mm, "mm", 0.1, {0.0F, 1000.0F}, 2);
        std::optional<float> carried;
        // Carried values are paired with bands by position. That is why adding or removing a band
        // drops the baseline: the pairs would no longer match. The size test covers a baseline
        // with fewer bands.
        if (slicing.baseline && i < slicing.baseline->bands.size()) carried = slicing.baseline->bands[i].exposure_s;
        switch (field::carried_row("Exposure", band.exposure_s, "s", 0.05, carried, {0.01F, 200.0F}, 2)) {
            case field::CarriedOutcome::Edited: edited = true; break;
            case field::CarriedOutcome::Back: back = true; break;
            case field::CarriedOutcome::Untouched: break;
        }
        looks::gap(4);
        ImGui::PopID();
    }
    // An edit outranks a press on Back in the same frame: it drops the baseline, and there is then
    // nothing to go back to.
    if (edited) {
        slicing.baseline.reset();
    } else if (back) {
        take_back(slicing);
    }
    // Checked against the present size, since `take_back` may just have put a shorter list in
    // place.
    if (removed && *removed < slicing.exposure.size()) {
        slicing.exposure.erase(slicing.exposure.begin() + static_cast<std::ptrdiff_t>(*removed));
        slicing.baseline.reset();
    }
}

bool bands(slicing::Slicing& slicing) {
    ImGui::PushID("bands");
    band_rows(slicing);
    // Chosen after `band_rows`, so removing the last band changes the sentence at once.
    layout::describe(slicing.exposure.empty() ? "Every layer takes the resin's exposure. A band replaces it over a height."
                                              : "The bottom block keeps the resin's own exposure whatever a band says.");
    looks::gap(4);
    bool open_settings = false;
    // Only adding depends on the printer. Bands already in the list stay visible and can still be
    // edited or removed.
    if (takes_per_layer(slicing)) {
        if (looks::secondary_button(PLUS_GLYPH, "Add a band", true)) add_band(slicing);
    } else {
        open_settings = firmware_note("This printer reads the header alone, so exposure cannot vary by height.");
    }
    ImGui::PopID();
    return open_settings;
}

void grey_levels(slicing::Slicing& slicing) {
    layout::inset([&] {
        // Zero is how the "Round edge grey" switch stores off, so an entry that comes to zero is
        // stored as 8; otherwise typing could make this row disappear.
        count_as_number(slicing.grey_levels, 8, [](float& shown) {
            return field::number_row("Grey levels", shown, "", 1, {2.0F, 16.0F}, 0);
        });
    });
}

void edges(std::optional<std::uint8_t> look, slicing::Slicing& slicing) {
    ImGui::PushID("edges");
    layout::describe("Grey levels on the mask edge, to hide the pixel stairs.");

    // The view is fixed the first time the block shows (numbers matching no look open
    // it on "Number"), so editing the numbers never swaps the rows being edited away.
    bool& numbers = ui::memory::get_or<bool>(ImGui::GetID("view"), !look.has_value());
    (void)toggle::Segmented<bool>{.width = looks::available(), .options = EDGE_VIEWS}.show(numbers);

    if (!numbers) {
        for (std::uint8_t i = 0; i < LOOKS.size(); ++i) {
            // `look` is the caller's value for the whole frame, so the highlight follows a click
            // when the caller next works it out. An empty `look` equals no index, and no button is
            // selected.
            if (look_button(LOOKS[i], look == i)) set_look(slicing, i);
        }
        if (!look) layout::hint("The numbers were set by hand. Pick a look to replace them.");
    } else {
        (void)toggle::switch_(slicing.anti_alias, "Anti-aliased masks");
        if (slicing.anti_alias) {
            layout::inset([&] {
                bool round = slicing.grey_levels != 0;
                // The switch has no field of its own: off is stored as grey level 0, on as 8. The
                // number from before switching off is not kept.
                if (toggle::switch_(round, "Round edge grey").changed) slicing.grey_levels = round ? 8 : 0;
                if (slicing.grey_levels != 0) grey_levels(slicing);
                // Zero is a proper value here, meaning no blur, so it is stored as it is.
                count_as_number(slicing.blur_px, 0, [](float& shown) {
                    return field::number_row("Edge blur", shown, "px", 1, {0.0F, 8.0F}, 0);
                });
                if (slicing.blur_px > 2) {
                    layout::describe("a wide blur dims the wall inside the edge as well; one or two pixels is usual");
                }
            });
        }
    }
    ImGui::PopID();
}

}  // namespace layers

namespace print_settings {

// The exposure falls in equal steps from the bottom layers to the normal ones. Six transition
// layers leave seven steps between the two, so going from 30 s to 2 s takes 28 / 7 = 4 s each. The
// added 1 also keeps the division sound with no transition layers, where the step is the whole
// difference.
double step_between_layers(const MaterialProfile& resin) {
    return (static_cast<double>(resin.bottom_exposure_s) - static_cast<double>(resin.exposure_s)) /
           (static_cast<double>(resin.transition_layers) + 1.0);
}

void ui(slicing::Slicing& slicing) {
    ImGui::PushID("exposure");
    MaterialProfile& resin = slicing.resin;
    layout::describe(
        "From the resin profile. Edits change this session's slices only; the resin profile keeps its own numbers.");
    (void)field::count_row("Bottom layers", resin.bottom_layers, "", 0.2, {0, 200});

    // An empty value means that nothing was carried, so the row has nothing to offer going back
    // to.
    std::optional<float> carried;
    if (slicing.baseline) carried = slicing.baseline->exposure_s;
    const field::CarriedOutcome outcome =
        field::carried_row("Exposure", resin.exposure_s, "s", 0.01, carried, {0.1F, 300.0F}, 2);
    (void)field::number_row("Bottom exposure", resin.bottom_exposure_s, "s", 0.1, {0.1F, 600.0F}, 2);
    if (outcome == field::CarriedOutcome::Edited) slicing.baseline.reset();
    // Brings the bands back along with this exposure, as both were saved in one baseline.
    if (outcome == field::CarriedOutcome::Back) layers::take_back(slicing);

    // Tested again after the outcome is handled, so the hint goes in the same frame as the
    // baseline.
    if (slicing.baseline) {
        layout::hint(fmt::format("Carried from {:.2f} s at {:.3f} mm to the {:.3f} mm layer.",
                                 slicing.baseline->exposure_s, slicing.baseline->layer_height_mm,
                                 resin.layer_height_mm));
    }

    layout::subheading("Transition");
    // The row edits a 32-bit count while the profile's is narrowed to 16 bits, hence the copy and
    // the cap before the cast.
    std::uint32_t transition = resin.transition_layers;
    if (field::count_row("Transition layers", transition, "", 0.2, {0, 100})) {
        resin.transition_layers = static_cast<std::uint16_t>(std::min<std::uint32_t>(transition, UINT16_MAX));
    }
    // Built after the rows above, so the step already reflects this frame's edits.
    const std::array<layout::Reading, 2> readings{{
        {"Transition type", "Linear"},
        {"Step between layers", fmt::format("{:.3f} s", step_between_layers(resin))},
    }};
    layout::readings(readings);
    ImGui::PopID();
}

void waiting(MaterialProfile& resin) {
    ImGui::PushID("waiting");
    (void)toggle::Segmented<WaitMode>{.width = looks::available(), .options = WAIT_MODES}.show(resin.waits.mode);
    // The mode picks which delays are shown. The hidden ones are not written, so switching modes
    // and back finds them as they were.
    if (resin.waits.mode == WaitMode::Rest) {
        (void)field::number_row("Before lift", resin.waits.before_lift_s, "s", 0.05, {0.0F, 60.0F}, 2);
        (void)field::number_row("After lift", resin.waits.after_lift_s, "s", 0.05, {0.0F, 60.0F}, 2);
        (void)field::number_row("After retract", resin.waits.after_retract_s, "s", 0.05, {0.0F, 60.0F}, 2);
    } else {
        (void)field::number_row("Light off", resin.light_off_delay_s, "s", 0.05, {0.0F, 60.0F}, 2);
    }
    ImGui::PopID();
}

// The rows write straight into the resin they are given, with no baseline and nothing to take
// back.
void motion(MaterialProfile& resin) {
    ImGui::PushID("motion");
    (void)field::number_row("Lift", resin.lift_distance_mm, "mm", 0.1, {0.5F, 30.0F}, 2);
    (void)field::number_row("Lift speed", resin.lift_speed_mm_min, "mm/min", 1, {1.0F, 1000.0F}, 0);
    (void)field::number_row("Retract speed", resin.retract_speed_mm_min, "mm/min", 1, {1.0F, 1000.0F}, 0);
    ImGui::PopID();
}

}  // namespace print_settings

}  // namespace quorvel_app::panels::inspector
