#include "quorvel_app/panels/settings/resin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/compensation.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::settings::resin {

namespace {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using field::CarriedOutcome;
using field::Range;
using field::RowRun;
using printer_profiles::material::PrinterTuning;
using printer_profiles::material::WaitMode;
constexpr const ui::theme::Palette& P = ui::theme::palette;

constexpr std::array<std::pair<std::string_view, WaitMode>, 2> WAIT_MODES{
    {{"Light-off delay", WaitMode::LightOff}, {"Rest times", WaitMode::Rest}}};

constexpr float BOX_HEIGHT = field::BOX_HEIGHT;
constexpr float SWATCH_WIDTH = BOX_HEIGHT;  // the colour button is square
constexpr float FACE_INSET = 8;        // a drop-down face's text from its left edge
constexpr float FACE_CHEVRON = 10;     // its chevron's centre from its right edge
constexpr float FACE_CHEVRON_SIZE = 11;
constexpr float PER_SIZE = 12.5F;

// Vertical space of `height` under the last item, as a gap between two items (the
// item spacing between them stays).
void gap(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

// A count row over a narrower unsigned field: edited through a 32-bit copy that is
// written back only on a change (the range keeps it inside the narrow type).
template <class T>
bool narrow_count_row(std::string_view label, T& value, Range<std::uint32_t> range) {
    std::uint32_t wide = value;
    if (!field::count_row(label, wide, "", 1.0, range)) return false;
    value = static_cast<T>(std::min<std::uint32_t>(wide, range.end));
    return true;
}

// A compact drop-down: a face `width` by 32 at the layout cursor showing `face` (a
// combo box named by it in the side tree) and, while open, one entry per option under
// it. The option picked this frame, if any.
template <class T>
std::optional<T> drop_down(std::string_view id, std::string_view face, float width,
                           std::span<const std::pair<std::string_view, T>> options, const T& current) {
    const ImGuiID face_id = ImGui::GetID(id.data(), id.data() + id.size());
    const std::optional<button::Response> sensed = button::allocate(face_id, ImVec2(width, BOX_HEIGHT), true);
    const button::Response r = sensed ? *sensed : button::unseen(face_id, true);
    if (sensed) {
        button::record(r, ui::access::Role::ComboBox, face);
        ImDrawList* list = ImGui::GetWindowDrawList();
        button::fill(list, r.rect, P.sunken);
        button::stroke_inside(list, r.rect, r.hovered && r.enabled ? P.border_strong : P.border);
        const float cy = r.rect.GetCenter().y;
        list->PushClipRect(r.rect.Min, r.rect.Max, true);
        button::text_left_centre(list, r.rect.Min.x + FACE_INSET, cy, face, button::LABEL_SIZE, P.text);
        list->PopClipRect();
        button::glyph_centred(list, ImVec2(r.rect.Max.x - FACE_CHEVRON, cy), button::PICKER_CHEVRON,
                              FACE_CHEVRON_SIZE, P.text_weak);
    }
    ImGui::PushID(face_id);
    const ImGuiID popup = ImGui::GetID("list");
    ImGui::PopID();
    if (r.clicked) {
        ImGui::SetNextWindowPos(ImVec2(r.rect.Min.x, r.rect.Max.y));
        ImGui::SetNextWindowSizeConstraints(ImVec2(r.rect.GetWidth(), 0), ImVec2(FLT_MAX, FLT_MAX));
        ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
    }
    if (!ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings)) {
        return std::nullopt;
    }
    std::optional<T> picked;
    for (const auto& [label, value] : options) {
        const bool chosen = value == current;
        const std::string entry(label);
        const bool clicked = ImGui::Selectable(entry.c_str(), chosen);
        button::record(button::last_item(clicked), ui::access::Role::SelectableLabel, label, chosen);
        if (clicked) {
            picked = value;
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
    return picked;
}

// The card "Exposure on the {}": the layer height with its rescale, the exposures with
// the carry note, the layer counts with the transition hint, the light powers.
void exposure_rows(ResinDraft& draft) {
    MaterialProfile& w = draft.working;
    // The row edits a copy, so that a change only lands through the rescale.
    float height = w.layer_height_mm;
    if (field::number_row("Layer height", height, "mm", 0.01, {0.01F, 1.0F}, 3)) {
        (void)set_layer_height(w, draft.carried, height);
    }
    const std::optional<float> carried_from =
        draft.carried ? std::optional<float>(draft.carried->exposure_s) : std::nullopt;
    const CarriedOutcome exposure = field::carried_row("Exposure", w.exposure_s, EXPOSURE_UNIT, 0.01, carried_from,
                                                       {0.05F, 120.0F}, EXPOSURE_DECIMALS);
    if (draft.carried) layout::hint(carry_note(*draft.carried, w.layer_height_mm));
    (void)field::number_row("Bottom exposure", w.bottom_exposure_s, "s", 0.5, {0.05F, 600.0F}, 2);
    (void)field::count_row("Bottom layers", w.bottom_layers, "", 1.0, {1, 200});
    (void)narrow_count_row("Transition layers", w.transition_layers, {0, 200});
    if (const std::optional<std::string> hint = transition_hint(w)) layout::hint(*hint);
    (void)narrow_count_row("Light power", w.light_pwm, {0, 255});
    (void)narrow_count_row("Bottom power", w.bottom_light_pwm, {0, 255});
    // Applied once every row is drawn, so this frame's hint still read the note.
    apply_exposure(w, draft.carried, exposure);
}

void wait_rows(MaterialProfile& w) {
    const toggle::Segmented<WaitMode> modes{ImGui::GetContentRegionAvail().x, WAIT_MODES};
    (void)modes.show(w.waits.mode);
    gap(4);
    // Only the chosen mode's rows are drawn; the other mode's values stay as they are.
    if (w.waits.mode == WaitMode::Rest) {
        (void)field::number_row("Before lift", w.waits.before_lift_s, "s", 0.01, {0.0F, 60.0F}, 2);
        (void)field::number_row("After lift", w.waits.after_lift_s, "s", 0.01, {0.0F, 60.0F}, 2);
        (void)field::number_row("After retract", w.waits.after_retract_s, "s", 0.01, {0.0F, 60.0F}, 2);
    } else {
        (void)field::number_row("Light off", w.light_off_delay_s, "s", 0.01, {0.0F, 60.0F}, 2);
    }
    layout::hint(WAITS_HINT);
}

void motion_rows(MaterialProfile& w) {
    constexpr Range<float> DISTANCE{0.1F, 100.0F};
    constexpr Range<float> SPEED{1.0F, 1000.0F};
    (void)field::number_row("Lift", w.lift_distance_mm, "mm", 0.5, DISTANCE, 2);
    (void)field::number_row("Lift speed", w.lift_speed_mm_min, "mm/min", 1.0, SPEED, 1);
    (void)field::number_row("Retract", w.retract_distance_mm, "mm", 0.5, DISTANCE, 2);
    (void)field::number_row("Retract speed", w.retract_speed_mm_min, "mm/min", 1.0, SPEED, 1);
    gap(8);
    (void)field::number_row("Bottom lift", w.bottom_lift_distance_mm, "mm", 0.5, DISTANCE, 2);
    (void)field::number_row("Bottom lift speed", w.bottom_lift_speed_mm_min, "mm/min", 1.0, SPEED, 1);
    (void)field::number_row("Bottom retract speed", w.bottom_retract_speed_mm_min, "mm/min", 1.0, SPEED, 1);
}

std::uint8_t to_byte(float channel) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(channel, 0.0F, 1.0F) * 255.0F));
}

}  // namespace

// ---- Plain rules.

std::string exposure_title(std::string_view machine_name) { return fmt::format("Exposure on the {}", machine_name); }

std::string carry_note(const Carried& note, float layer_height_mm) {
    return fmt::format("Carried from {:.2f} s at {:.3f} mm to {:.3f} mm.", note.exposure_s, note.layer_height_mm,
                       layer_height_mm);
}

std::string back_text(float exposure_s) {
    return fmt::format("Back to {:.{}f} {}", exposure_s, EXPOSURE_DECIMALS, EXPOSURE_UNIT);
}

std::optional<std::string> transition_hint(const MaterialProfile& profile) {
    if (profile.transition_layers == 0) return std::nullopt;
    const float step = (profile.bottom_exposure_s - profile.exposure_s) /
                       (static_cast<float>(profile.transition_layers) + 1.0F);
    return fmt::format("Linear: each layer {:.2f} s shorter than the one under it.", step);
}

std::string_view unit_face(PriceUnit unit) { return unit == PriceUnit::Litre ? "l" : "kg"; }

bool set_layer_height(MaterialProfile& working, std::optional<Carried>& carried, float height) {
    const float before = working.layer_height_mm;
    // Written as a negation so that a NaN counts as no change.
    if (!(std::fabs(height - before) >= HEIGHT_EPSILON)) return false;
    const std::optional<Carried> taken = std::exchange(carried, std::nullopt);
    if (taken && std::fabs(height - taken->layer_height_mm) < HEIGHT_EPSILON) {
        // Back at the height from before any rescale: its exposure, exactly.
        working.layer_height_mm = height;
        working.exposure_s = taken->exposure_s;
        return true;
    }
    const float exposure = working.exposure_s;
    working = working.rescaled_to(height);
    carried = taken ? *taken : Carried{before, exposure};
    return true;
}

void apply_exposure(MaterialProfile& working, std::optional<Carried>& carried, CarriedOutcome outcome) {
    switch (outcome) {
        case CarriedOutcome::Edited:
            carried.reset();
            break;
        case CarriedOutcome::Back:
            if (carried) working.exposure_s = carried->exposure_s;
            carried.reset();
            break;
        case CarriedOutcome::Untouched:
            break;
    }
}

MaterialProfile to_store(const ResinDraft& draft) {
    MaterialProfile resin = draft.stored;
    // Shared by every machine that uses the resin.
    resin.name = draft.working.name;
    resin.details = draft.working.details;
    resin.density_g_cm3 = draft.working.density_g_cm3;
    // Only what differs from that base, for this machine alone.
    resin.printers[draft.printer] = PrinterTuning::of_changes(resin, draft.working);
    resin.last_printer = draft.printer;
    return resin;
}

// ---- Drawing.

void details(ResinDetails& details) {
    field::row("Colour", [&](RowRun& run) {
        run.next(SWATCH_WIDTH, BOX_HEIGHT);
        float rgb[3] = {static_cast<float>(details.color[0]) / 255.0F, static_cast<float>(details.color[1]) / 255.0F,
                        static_cast<float>(details.color[2]) / 255.0F};
        const float pad_y = std::max((BOX_HEIGHT - ImGui::GetFontSize()) * 0.5F, 0.0F);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, field::BOX_ROUNDING);
        const bool changed =
            ImGui::ColorEdit3("##colour", rgb,
                              ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_NoAlpha |
                                  ImGuiColorEditFlags_Uint8 | ImGuiColorEditFlags_DisplayRGB |
                                  ImGuiColorEditFlags_InputRGB);
        ImGui::PopStyleVar(2);
        button::record(button::last_item(changed), ui::access::Role::Button, "Colour");
        for (std::size_t i = 0; i < 3; ++i) details.color[i] = to_byte(rgb[i]);
    });
}

void price_row(float& price, std::string& currency, PriceUnit& price_per) {
    field::row("Price", [&](RowRun& run) {
        run.next(UNIT_WIDTH, BOX_HEIGHT);
        if (const auto unit = drop_down<PriceUnit>("unit", unit_face(price_per), UNIT_WIDTH, PRICE_UNITS, price_per)) {
            price_per = *unit;
        }
        const float per = button::label_width("per");
        run.next(per, PER_SIZE);
        text("per", ui::fonts::Family::proportional(), PER_SIZE, P.text_weak);
        run.next(CURRENCY_WIDTH, BOX_HEIGHT);
        // The options are the offered symbols; a currency read from a file that is not
        // among them still shows on the face until another is picked.
        std::array<std::pair<std::string_view, std::string_view>, CURRENCIES.size()> symbols{};
        for (std::size_t i = 0; i < CURRENCIES.size(); ++i) symbols[i] = {CURRENCIES[i], CURRENCIES[i]};
        const std::string_view now = currency;
        if (const auto picked =
                drop_down<std::string_view>("currency", currency, CURRENCY_WIDTH, std::span(symbols), now)) {
            currency = std::string(*picked);
        }
        run.next(PRICE_FIELD_WIDTH, BOX_HEIGHT);
        (void)field::boxed_field(field::FieldSpec{.name = "Price", .unit = "", .width = PRICE_FIELD_WIDTH}, price, 0.1,
                                 2, {0.0F, 10000.0F});
    });
}

void form(state::Machine& machine, std::string_view name, std::optional<std::string>& rename) {
    auto& s = machine.settings;
    form_card("Resin", [&] {
        if (std::optional<std::string> committed = name_row("resin", name)) rename = std::move(*committed);
        if (!s.resin_draft) return;
        MaterialProfile& w = s.resin_draft->working;
        (void)field::text_row("Type", w.details.kind);
        details(w.details);
        (void)field::number_row("Density", w.density_g_cm3, "g/ml", 0.01, {0.1F, 3.0F}, 3);
        price_row(w.details.price, w.details.currency, w.details.price_per);
    });
    if (!s.resin_draft) return;
    ResinDraft& draft = *s.resin_draft;
    const std::string title = exposure_title(s.printer_draft ? std::string_view(s.printer_draft->working.name) : "");
    form_card(title, [&] { exposure_rows(draft); });
    form_card("Waits", [&] { wait_rows(draft.working); });
    form_card("Motion", [&] { motion_rows(draft.working); });
    form_card("Compensation", [&] { compensation::rows(draft.working.compensation, s.calculator); });
}

void autosave(state::Machine& machine, bool pointer_held) {
    auto& draft = machine.settings.resin_draft;
    if (pointer_held || !draft) return;
    if (draft->working == draft->saved) return;
    MaterialProfile resin = to_store(*draft);
    if (!report(machine.status, "cannot save the resin", machine.slicing.catalogue.save_resin(draft->resin, resin))) {
        return;
    }
    draft->stored = std::move(resin);
    draft->saved = draft->working;
    // A plate that prints with this resin takes the new values.
    machine.slicing.reload_resin();
}

}  // namespace quorvel_app::panels::settings::resin
