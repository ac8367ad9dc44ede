/*
 * Shows the user's hollow and drain profiles as a page with a name card, a table and a footer, and
 * carries out what is asked there. Drawing reads the catalogue afresh each frame and changes
 * nothing: the three parts write into one slot, and apply acts on it after the page is drawn. They
 * are tied together by settings.selected_preset, which a click on a row sets and which the card
 * and the footer read. A kind other than hollow or drain has no list, so its lookups come back
 * empty.
 */
#include "quorvel_app/panels/settings/presets.hpp"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "printer_profiles/exchange.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::settings::presets {

namespace {

namespace button = ui::widgets::button;
using printer_profiles::catalogue::Entry;
using printer_profiles::settings::DrainState;
using printer_profiles::settings::HollowState;
using Entries = decltype(Catalogue::hollow);

constexpr const char* EXPORT_ICON = "\uEAF0";
constexpr const char* DELETE_ICON = "\uE4A6";
constexpr float CARD_GAP = 8;
constexpr float EMPTY_GAP = 12;

// One pointer type serves both lists because they share a type, which Entries takes from the
// hollow one. Null means the kind has no presets, and both callers test for it.
const Entries* entries(const Catalogue& catalogue, Kind kind) {
    switch (kind) {
        case Kind::Hollow: return &catalogue.hollow;
        case Kind::Drain: return &catalogue.drain;
        default: return nullptr;
    }
}

// Where a read failure would point: the user's file, else the id.
std::filesystem::path path_of(const Entry<Preset>& entry) {
    if (const auto* user = std::get_if<printer_profiles::catalogue::User>(&entry.source)) return user->path;
    return std::filesystem::path(entry.id);
}

// The entry's cells, or none when its settings do not read as the kind's record or
// their numbers fail the checks an import makes (a NaN written by hand, say).
std::optional<std::vector<std::string>> cells_of(const Entry<Preset>& entry, Kind kind) {
    const auto to_vector = [](auto cells) { return std::vector<std::string>(cells.begin(), cells.end()); };
    if (kind == Kind::Hollow) {
        auto numbers = printer_profiles::exchange::checked_settings<HollowState>(entry.value, path_of(entry));
        if (!numbers) return std::nullopt;
        return to_vector(hollow_cells(entry.value.name, *numbers));
    }
    // Any kind but Hollow is read as drain here. That holds because rows, the only caller, has
    // already returned for kinds without a list.
    auto numbers = printer_profiles::exchange::checked_settings<DrainState>(entry.value, path_of(entry));
    if (!numbers) return std::nullopt;
    return to_vector(drain_cells(entry.value.name, *numbers));
}

const frame::Table& table_of(Kind kind) { return kind == Kind::Hollow ? frame::HOLLOW : frame::DRAIN; }

}  // namespace

std::array<std::string, 4> hollow_cells(std::string_view name, const HollowState& numbers) {
    return {std::string(name), fmt::format("{:.2f} mm", numbers.thickness_mm),
            numbers.infill_on ? fmt::format("{:.0f} %", numbers.infill.density * 100.0F) : std::string("None"),
            fmt::format("{:.1f} mm", numbers.blocker_mm)};
}

// A diameter of 3, a depth of 4.5 and a taper of 1.2 give "3.00 mm", "4.5 mm" and "1.20"; the
// taper carries no unit.
std::array<std::string, 4> drain_cells(std::string_view name, const DrainState& numbers) {
    return {std::string(name), fmt::format("{:.2f} mm", numbers.diameter_mm), fmt::format("{:.1f} mm", numbers.depth_mm),
            fmt::format("{:.2f}", numbers.taper)};
}

std::vector<Row> rows(const Catalogue& catalogue, Kind kind) {
    std::vector<Row> out;
    const Entries* listed = entries(catalogue, kind);
    if (listed == nullptr) return out;
    for (const auto& [id, entry] : *listed) {
        // An entry whose cells cannot be made is left out without a message, so one bad file does
        // not cost the user the rest of the table.
        if (auto cells = cells_of(entry, kind)) out.push_back(Row{id, std::move(*cells)});
    }
    return out;
}

// Compares ids one by one and does not check the settings, so it can find an entry that rows
// leaves out. The pointer leads into the catalogue: use it before anything is saved there, not
// after.
const Entry<Preset>* find(const Catalogue& catalogue, Kind kind, std::string_view id) {
    const Entries* listed = entries(catalogue, kind);
    if (listed == nullptr) return nullptr;
    for (const auto& [key, entry] : *listed) {
        if (key == id) return &entry;
    }
    return nullptr;
}

std::string_view word(Kind kind) { return printer_profiles::store::folder_of(kind); }

std::string empty_text(Kind kind) {
    return fmt::format("No {} yet. Keep one from the tool's Profile row, or import one.",
                       printer_profiles::store::label_of(kind));
}

bool rename(Catalogue& catalogue, status::Status& status, Kind kind, std::string_view id, std::string_view name) {
    const Entry<Preset>* entry = find(catalogue, kind, id);
    if (entry == nullptr) return false;
    // Edited as a copy, so a failed save leaves the catalogue's entry under its old name. The id
    // is kept, which means a selection by id survives the rename.
    Preset renamed = entry->value;
    renamed.name = std::string(name);
    // False covers both a missing entry and a failed save, but only the failed save puts a message
    // in the status.
    return report(status, "cannot rename the profile", catalogue.save_preset(kind, id, renamed)).has_value();
}

void apply(state::Machine& machine, const app::Environment* environment, Kind kind, const Action& action) {
    auto& s = machine.settings;
    if (const auto* pick = std::get_if<Pick>(&action)) {
        s.selected_preset = pick->id;
    } else if (const auto* renamed = std::get_if<Rename>(&action)) {
        // The result can be ignored, since rename has already reported a failed save.
        rename(machine.slicing.catalogue, machine.status, kind, renamed->id, renamed->name);
    } else if (const auto* out = std::get_if<Export>(&action)) {
        if (environment != nullptr) export_profile(machine, *environment, kind, out->id);
    } else if (const auto* gone = std::get_if<Delete>(&action)) {
        // Only records the question; nothing is deleted here.
        s.deleting = quorvel_app::settings::Deleting{quorvel_app::settings::Deleting::Profile{gone->id, kind}};
    }
}

void name_card(const state::Machine& machine, Kind kind, std::optional<Action>& slot) {
    const auto& picked = machine.settings.selected_preset;
    if (!picked) return;
    const Entry<Preset>* entry = find(machine.slicing.catalogue, kind, *picked);
    // The selection is just an id and may name a profile this kind's list does not have. In that
    // case no card is drawn, rather than one with stale contents.
    if (entry == nullptr) return;
    form_card("Name", [&] {
        if (auto name = name_row(word(kind), entry->value.name)) slot = Rename{*picked, std::move(*name)};
    });
    frame::space(CARD_GAP);
}

void table(const state::Machine& machine, Kind kind, std::optional<Action>& slot) {
    const frame::Table& layout = table_of(kind);
    frame::head_row(layout);
    const auto& picked = machine.settings.selected_preset;
    // The kind is part of the id, so ImGui keeps a separate scroll position for each table.
    const std::string area = fmt::format("preset-table##{}", word(kind));
    // Zero vertical spacing makes the rows touch, while the horizontal spacing stays. The style
    // must be popped after EndChild, at the same level as it was pushed.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    ImGui::BeginChild(area.c_str(), ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    bool empty = true;
    for (const Row& row : rows(machine.slicing.catalogue, kind)) {
        empty = false;
        // Scoping by id keeps rows apart even when two profiles share a name. Passing both ends of
        // the text means it needs no terminating zero.
        ImGui::PushID(row.id.data(), row.id.data() + row.id.size());
        const frame::RowResponse r = frame::row(layout, row.cells.front(), picked && *picked == row.id, row.cells);
        ImGui::PopID();
        if (r.response.clicked) slot = Pick{row.id};
    }
    if (empty) {
        frame::space(EMPTY_GAP);
        ui::widgets::layout::describe(empty_text(kind));
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

void footer(const state::Machine& machine, std::optional<Action>& slot) {
    const auto& picked = machine.settings.selected_preset;
    const bool enabled = picked.has_value();
    // The extra test of picked guards the dereference whatever the button returns for a disabled
    // state.
    if (button::quiet_button(EXPORT_ICON, "Export", false, enabled).clicked && picked) slot = Export{*picked};
    ImGui::SameLine();
    if (button::quiet_button(DELETE_ICON, "Delete", true, enabled).clicked && picked) slot = Delete{*picked};
}

void show(Window& window, const ImRect& area, Kind kind) {
    state::Machine& machine = window.machine;
    std::optional<Action> slot;
    frame::with_footer(
        fmt::format("##{}_presets", word(kind)), area,
        [&](const ImRect& body) {
            frame::child(fmt::format("##{}_preset_page", word(kind)),
                         frame::inset(body, frame::PAGE_INSET, frame::PAGE_TOP, frame::PAGE_INSET, 0), [&] {
                             name_card(machine, kind, slot);
                             table(machine, kind, slot);
                         });
        },
        [&] { footer(machine, slot); });
    // Applied only now because the parts read entries by pointer while drawing, and a rename
    // writes to the same catalogue.
    if (slot) apply(machine, window.environment, kind, *slot);
}

}  // namespace quorvel_app::panels::settings::presets
