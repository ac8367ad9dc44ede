/*
 * Draws the support profiles of the settings window as a table or as the form of the picked
 * profile, with a row of buttons in the footer. A click in the table or footer is first noted as
 * an Action in an optional slot, and show hands it to apply once drawing is over. The form works
 * differently: it edits the draft's working copy in place, and autosave writes that copy to the
 * catalogue. Which view appears depends on two pieces of shared settings state, the support draft
 * and the flag that the form is open.
 */
#include "quorvel_app/panels/settings/supports.hpp"

#include <algorithm>
#include <cstddef>
#include <expected>
#include <utility>

#include <fmt/format.h>

#include "printer_profiles/error.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/support_fields.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::settings::supports {

namespace {

namespace button = ui::widgets::button;
using printer_profiles::error::ProfileError;
using printer_profiles::store::Kind;
using printer_profiles::support::ContactShape;
using support_fields::Group;

constexpr const char* EDIT_ICON = "\uE3B4";
constexpr const char* DUPLICATE_ICON = "\uE1CA";
constexpr const char* EXPORT_ICON = "\uEAF0";
constexpr const char* DELETE_ICON = "\uE4A6";
constexpr const char* BACK_ICON = "\uE058";
constexpr float FORM_RIGHT = 20;  // the form keeps this much free at its right
constexpr float FORM_SPACING = 8;
constexpr float PAGE_END = 12;


void group_card(Group group, SupportProfile& profile) {
    form_card(support_fields::title(group), [&] { support_fields::show(group, profile, nullptr); });
}

// Groups [first, last) in one column of the current width.
void group_column(std::size_t first, std::size_t last, SupportProfile& profile) {
    // The index is cast straight to a Group, so last must not exceed GROUP_COUNT.
    for (std::size_t g = first; g < last; ++g) group_card(static_cast<Group>(g), profile);
}

}  // namespace

// The texts of one table row, in column order. Diameters keep two decimals and the spacing one, so
// 0.4 reads "0.40 mm" and 2.5 reads "2.5 mm". A tip shape other than Plane reads "Sphere".
std::array<std::string, 5> cells(const SupportProfile& profile) {
    return {profile.name, profile.tip.shape == ContactShape::Plane ? "Plane" : "Sphere",
            fmt::format("{:.2f} mm", profile.tip.contact_diameter_mm), fmt::format("{:.2f} mm", profile.middle.diameter_mm),
            fmt::format("{:.1f} mm", profile.contact_spacing_mm)};
}

// True for an id missing from SHIPPED_IDS. The catalogue isn't consulted, so an id it doesn't hold
// counts as deletable too.
bool deletable(std::string_view id) {
    return std::find(SHIPPED_IDS.begin(), SHIPPED_IDS.end(), id) == SHIPPED_IDS.end();
}

// With no pick the default state stands. A shipped profile can be edited but not removed, and its
// Delete button explains this on hover; another profile gets both rights and an empty hover text.
FooterState footer_state(std::optional<std::string_view> picked) {
    if (!picked) return FooterState{};
    const bool removable = deletable(*picked);
    return FooterState{true, removable, removable ? std::string_view() : SHIPPED_HOVER};
}

void apply(state::Machine& machine, const app::Environment* environment, const Action& action) {
    auto& s = machine.settings;
    const auto& catalogue = machine.slicing.catalogue;
    if (const auto* pick = std::get_if<Pick>(&action)) {
        s.pick_support(catalogue.supports, pick->id);
    } else if (const auto* open = std::get_if<Open>(&action)) {
        s.pick_support(catalogue.supports, open->id);
        s.support_form_open = true;
    } else if (const auto* copy = std::get_if<Duplicate>(&action)) {
        add(machine, copy->id);
    } else if (const auto* out = std::get_if<Export>(&action)) {
        // Without an environment an export does nothing and reports nothing.
        if (environment != nullptr) export_profile(machine, *environment, Kind::Support, out->id);
    } else if (const auto* gone = std::get_if<Delete>(&action)) {
        // Only notes which profile is to be deleted; the catalogue is not touched here.
        s.deleting = quorvel_app::settings::Deleting{quorvel_app::settings::Deleting::Profile{gone->id, Kind::Support}};
    }
}

// Stores the working copy once it differs from the last saved one. Waiting for the pointer's
// release keeps a drag from writing to the store on every frame.
void autosave(state::Machine& machine, bool pointer_held) {
    auto& draft = machine.settings.support_draft;
    if (pointer_held || !draft || draft->working == draft->saved) return;
    if (report(machine.status, "cannot save the support profile",
               machine.slicing.catalogue.save_support(draft->id, draft->working))) {
        // Moves on only after a successful save. After a refusal the two copies still differ, so
        // the next call without a held pointer tries again.
        draft->saved = draft->working;
    }
}

void table(const state::Machine& machine, std::optional<Action>& slot) {
    frame::head_row(frame::SUPPORTS);
    const auto& draft = machine.settings.support_draft;
    // No vertical spacing, so that the rows sit directly under each other.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    ImGui::BeginChild("##support_rows", ImVec2(0, 0), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    for (const auto& [id, entry] : machine.slicing.catalogue.supports) {
        const std::array<std::string, 5> shown = cells(entry.value);
        // The profile's id keeps the rows' widget ids apart even when two profiles share a name.
        ImGui::PushID(id.data(), id.data() + id.size());
        const frame::RowResponse r = frame::row(frame::SUPPORTS, entry.value.name, draft && draft->id == id, shown);
        ImGui::PopID();
        // The double click is tested first because Open also picks the profile, so it covers a
        // plain click reported in the same frame.
        if (r.double_clicked) {
            slot = Open{id};
        } else if (r.response.clicked) {
            slot = Pick{id};
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

void form(SupportProfile& profile) {
    form_card("Profile", [&] {
        if (auto renamed = name_row("support", profile.name)) profile.name = std::move(*renamed);
    });
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    // Too narrow for two columns: all groups go under each other at full width.
    if (width < TWO_COLUMNS) {
        group_column(0, support_fields::GROUP_COUNT, profile);
        return;
    }
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Both columns get an equal share of what the gap leaves: a width of 612 with a gap of 12
    // would give 300 each, the right one starting 312 from the left edge.
    const float column = (width - COLUMN_GAP) * 0.5F;
    // Rounds down, so with an odd count the right column takes the extra group: 5 would split into
    // 2 and 3.
    const std::size_t half = support_fields::GROUP_COUNT / 2;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(COLUMN_GAP, ImGui::GetStyle().ItemSpacing.y));
    {
        // The group turns the whole column into one item, which lets SameLine place the right
        // column beside all of it and not beside its last card.
        ImGui::BeginGroup();
        const frame::Narrowed narrowed(start.x + column);
        group_column(0, half, profile);
        ImGui::EndGroup();
    }
    ImGui::SameLine(0, COLUMN_GAP);
    const float right_left = start.x + column + COLUMN_GAP;
    // Puts the right column's top level with the left one's.
    ImGui::SetCursorScreenPos(ImVec2(right_left, start.y));
    {
        ImGui::BeginGroup();
        const frame::Narrowed narrowed(right_left + column);
        group_column(half, support_fields::GROUP_COUNT, profile);
        ImGui::EndGroup();
    }
    ImGui::PopStyleVar();
}

void page(state::Machine& machine) {
    auto& s = machine.settings;
    const float width = std::max(ImGui::GetContentRegionAvail().x - FORM_RIGHT, 0.0F);
    const frame::Narrowed narrowed(ImGui::GetCursorScreenPos().x + width);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, FORM_SPACING));
    // Clicked: the table comes back next frame; this frame's form is still drawn.
    if (button::quiet_button(BACK_ICON, "Every profile").clicked) s.support_form_open = false;
    if (!s.support_draft) {
        ui::widgets::layout::describe("Pick a support profile.");
    } else {
        form(s.support_draft->working);
        // Runs after the form so that it sees this frame's edits.
        autosave(machine, ImGui::IsAnyMouseDown());
    }
    frame::space(PAGE_END);
    ImGui::PopStyleVar();
}

void footer(const state::Machine& machine, bool form_view, std::optional<Action>& slot) {
    const auto& draft = machine.settings.support_draft;
    // A view into the draft's id, valid while the draft stays unchanged; the actions below take
    // their own string because they outlive this call.
    const std::optional<std::string_view> picked =
        draft ? std::optional<std::string_view>(draft->id) : std::nullopt;
    const FooterState state = footer_state(picked);
    if (!form_view) {
        if (button::quiet_button(EDIT_ICON, "Edit", false, state.edit).clicked && picked) slot = Open{std::string(*picked)};
        ImGui::SameLine();
    }
    // Duplicate and Export share Edit's condition: they need a pick, shipped or not.
    if (button::quiet_button(DUPLICATE_ICON, "Duplicate", false, state.edit).clicked && picked) {
        slot = Duplicate{std::string(*picked)};
    }
    ImGui::SameLine();
    if (button::quiet_button(EXPORT_ICON, "Export", false, state.edit).clicked && picked) {
        slot = Export{std::string(*picked)};
    }
    ImGui::SameLine();
    const button::Response remove = button::quiet_button(DELETE_ICON, "Delete", true, state.remove);
    ui::tooltip::delayed_text(remove.id, remove.hovered, state.delete_hover);
    if (remove.clicked && picked && state.remove) slot = Delete{std::string(*picked)};
}

void show(Window& window, const ImRect& area) {
    state::Machine& machine = window.machine;
    const auto& s = machine.settings;
    // Read once before drawing, so body and footer agree on the view even when the back button
    // clears the flag midway.
    const bool form_view = s.support_draft.has_value() && s.support_form_open;
    std::optional<Action> slot;
    frame::with_footer(
        "##supports", area,
        [&](const ImRect& body) {
            if (form_view) {
                frame::child("##support_form", body, [&] { frame::scrolled("##support_form_page", [&] { page(machine); }); });
            } else {
                frame::child("##support_table",
                             frame::inset(body, frame::PAGE_INSET, frame::PAGE_TOP, frame::PAGE_INSET, 0),
                             [&] { table(machine, slot); });
            }
        },
        [&] { footer(machine, form_view, slot); });
    // Applied only now because an action can change the draft and the catalogue, which the table
    // walks and the footer reads while drawing.
    if (slot) apply(machine, window.environment, *slot);
}

// Adds a profile and opens it in the form: a medium one without a source, else a copy, "Tall"
// becoming "Tall copy". An id the catalogue lacks becomes an error.
void add(state::Machine& machine, std::optional<std::string_view> source) {
    auto& catalogue = machine.slicing.catalogue;
    std::expected<SupportProfile, ProfileError> made;
    if (!source) {
        made = SupportProfile::medium();
        made->name = "New profile";
    } else if (const auto found = catalogue.supports.find(*source); found != catalogue.supports.end()) {
        made = found->second.value;
        made->name = fmt::format("{} copy", found->second.value.name);
    } else {
        made = std::unexpected(
            ProfileError::unknown(std::string(printer_profiles::store::label_of(Kind::Support)), std::string(*source)));
    }
    // A failed lookup skips the store and passes its error on, so both kinds of failure reach the
    // one report below.
    std::expected<std::string, ProfileError> id =
        made ? quorvel_app::settings::keep_support(catalogue, *made)
             : std::expected<std::string, ProfileError>(std::unexpected(std::move(made.error())));
    auto kept = report(machine.status, "cannot add a support profile", std::move(id));
    // On failure the current pick and view stay as they were.
    if (!kept) return;
    machine.settings.pick_support(catalogue.supports, *kept);
    machine.settings.support_form_open = true;
}

}  // namespace quorvel_app::panels::settings::supports
