/*
 * Draws the support profile picker and the part editor, both of which work on the profile held in
 * the support tool. With models picked, with_target lends that place to the first model's own
 * profile while the blocks draw, then restores it and passes an edit on to the picked models.
 * part_block does the same on a smaller scale with the raft, which belongs to the plate or to a
 * model and not to the profile on show. Both loans must end in the frame they began, and both find
 * an edit by comparing with the value lent out. A profile chosen in the list is only noted, and is
 * taken up after drawing.
 */
#include "quorvel_app/panels/inspector/shape.hpp"

#include <algorithm>
#include <cfloat>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_base/error.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/support_diagram/drawing.hpp"
#include "quorvel_app/panels/support_fields.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::inspector::shape {

namespace layout = ui::widgets::layout;
namespace button = ui::widgets::button;
namespace toggle = ui::widgets::toggle;
namespace fields = support_fields;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::support::Raft;
using printer_profiles::support::SupportProfile;
using status::Status;
using support_diagram::Part;

namespace {

// Width kept free beside the profile list for the settings button and the gap before it.
constexpr float SETTINGS_RESERVE = 36;
constexpr float PICKER_MIN_WIDTH = 80;
constexpr float BUTTON_HEIGHT = 32;
constexpr const char* SAVED = "Saved the support profile";
constexpr const char* CANNOT_SAVE = "cannot save the support profile";
// Salts of the part block's two remembered choices.
constexpr const char* SMALL_PILLAR_SALT = "small pillar view";
constexpr const char* PART_SALT = "support part";

using looks::available;

// A plain filled button `width` wide and 32 high, greyed and inert unless `enabled`.
bool plain_button(std::string_view icon, std::string_view label, float width, bool enabled,
                  std::string_view hover = {}) {
    ImGui::BeginDisabled(!enabled);
    const button::Response r =
        button::filled_button(icon, label, ImVec2(width, BUTTON_HEIGHT), looks::secondary_colours(), enabled);
    ImGui::EndDisabled();
    // The hover text is handled outside the disabled scope, so a greyed button can still explain
    // itself.
    if (!hover.empty()) ui::tooltip::delayed_text(r.id, r.hovered, hover);
    return enabled && r.clicked;
}

// The first catalogue support entry, by id, whose profile equals `profile`.
const printer_profiles::catalogue::Entry<SupportProfile>* matching(const Catalogue& catalogue,
                                                                   const SupportProfile& profile) {
    // Compares whole profiles, so one changed number is enough to lose the match. The pointer
    // returned leads into the catalogue and lasts no longer than the entry does.
    for (const auto& [id, entry] : catalogue.supports) {
        if (entry.value == profile) return &entry;
    }
    return nullptr;
}

// Shows the settings window's Supports page with one profile in its form: the one on
// show when the catalogue has it, else the catalogue's first. An empty catalogue
// leaves the draft as it was.
void open_settings(settings::Settings& settings, const Catalogue& catalogue, const SupportProfile& shown) {
    settings.settings_open = true;
    settings.settings_page = settings::SettingsPage::Supports;
    settings.support_form_open = true;
    // The match is by value, so a profile with unsaved edits finds nothing here and falls through
    // to the first entry.
    const auto* entry = matching(catalogue, shown);
    if (entry == nullptr && !catalogue.supports.empty()) entry = &catalogue.supports.begin()->second;
    if (entry != nullptr) settings.support_draft = settings::Draft<SupportProfile>::make(entry->id, entry->value);
}

// The drop-down of the catalogue's support profiles; the profile clicked, if any.
std::optional<SupportProfile> profile_list(const Catalogue& catalogue, const std::string& label,
                                           const std::string* matched, float width) {
    std::optional<SupportProfile> chosen;
    // The label changes with the profile and its edits; the fixed id keeps the picker the same
    // widget throughout.
    const button::Response face = button::picker("\uE67C", button::Verbatim{.text = label, .id = "profile"}, width);
    // Worked out before the popup begins, because a popup has an ID stack of its own and opening
    // and beginning must name the same id.
    const ImGuiID list = ImGui::GetID("support profile list");
    if (face.clicked) {
        // These settings are used up by the next window to begin, which is the popup opened just
        // below; its top left corner meets the picker's bottom left.
        ImGui::SetNextWindowPos(ImVec2(face.rect.Min.x, face.rect.Max.y));
        ImGui::SetNextWindowSizeConstraints(ImVec2(face.rect.GetWidth(), 0), ImVec2(FLT_MAX, FLT_MAX));
        ImGui::OpenPopupEx(list, ImGuiPopupFlags_None);
    }
    // EndPopup may be called only when this answers true, so a closed list leaves here with
    // nothing chosen.
    if (!ImGui::BeginPopupEx(list, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings)) {
        return chosen;
    }
    for (const auto& [id, entry] : catalogue.supports) {
        const bool selected = matched != nullptr && *matched == id;
        // ImGui shows only what stands before "##" but hashes the whole string, so two profiles
        // with the same name still get rows of their own.
        const std::string row = fmt::format("{}##{}", entry.value.name, id);
        const bool clicked = ImGui::Selectable(row.c_str(), selected);
        button::record(button::last_item(clicked), ui::access::Role::SelectableLabel, entry.value.name, selected);
        if (clicked) {
            chosen = entry.value;
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
    return chosen;
}

// ---- The part block.

// Where the raft the block edits lives.
struct RaftStage {
    // True when the first picked model has a raft of its own; write_back_raft then stores to
    // models instead of the plate.
    bool model_owned = false;
    Raft plate;   // the plate's raft as the frame began
    Raft staged;  // the raft put in the profile for the raft rows
    Raft own;     // the profile's own raft, set aside
};

// Falls back in three steps: the raft set for the plate, else the first group's raft, else that of
// the medium profile. The last step covers a tool without groups.
Raft plate_raft(const quorvel_app::supports::SupportTool& tool) {
    if (tool.raft) return *tool.raft;
    return tool.groups.empty() ? SupportProfile::medium().raft : tool.groups.front().profile.raft;
}

// Puts the raft to be edited into tool.profile, so that the diagram and the rows can work on a
// plain profile. Each call needs a write_back_raft with the same stage later in the frame, or the
// profile would keep a raft that is not its own.
RaftStage stage_raft(Window& window) {
    auto& tool = window.tools.supports;
    const scene::Scene& scene = window.doc.scene;
    RaftStage stage;
    stage.plate = plate_raft(tool);
    stage.staged = stage.plate;
    if (!scene.selection.empty()) {
        // Only the first picked model decides whose raft is shown, even when others in the
        // selection have different ones.
        const scene::SceneObject* first = scene.find(scene.selection.front());
        if (first != nullptr && first->own.raft) {
            stage.model_owned = true;
            stage.staged = *first->own.raft;
        }
    }
    // Must be read before the next line overwrites it; this is the only copy of the profile's own
    // raft.
    stage.own = tool.profile.raft;
    tool.profile.raft = stage.staged;
    return stage;
}

void write_back_raft(Window& window, const RaftStage& stage) {
    auto& tool = window.tools.supports;
    const Raft taken = tool.profile.raft;
    // Restored ahead of every return, so edits in the raft rows never stay in the profile itself.
    tool.profile.raft = stage.own;
    // An untouched raft is not stored. Without this test, merely showing the block would fix the
    // plate's raft to the one it had inherited from the first group.
    if (taken == stage.staged) return;
    if (!stage.model_owned) {
        tool.raft = taken;
        return;
    }
    scene::Scene& scene = window.doc.scene;
    // A raft equal to the plate's is dropped from the models rather than copied to them, so they
    // follow the plate from then on. With plate raft A and model raft B, the button for the
    // plate's raft gives A: it differs from the staged B, so it counts as an edit, and the models'
    // own rafts are reset.
    const bool back_to_plate = taken == stage.plate;
    for (const scene::ObjectId id : scene.selection) {
        scene::SceneObject* model = scene.find(id);
        // A picked model without a raft of its own stays on the plate's and is not given one.
        if (model == nullptr || !model->own.raft) continue;
        if (back_to_plate) {
            model->own.raft.reset();
        } else {
            model->own.raft = taken;
        }
    }
}

// GetID hashes the salt with the current ID stack, so the same salt used inside another block
// would name another entry.
ImGuiID memory_id(const char* salt) { return ImGui::GetID(salt); }

// The rows under the raft's numbers: whose raft it is, and the ways back to the
// plate's raft and to the profile's own.
void raft_owner(SupportProfile& profile, const RaftStage& stage) {
    if (stage.model_owned) {
        layout::hint("The raft is this model's own, brought by its project.");
        if (plain_button("\uE038", "Use the plate's raft", available(), true)) profile.raft = stage.plate;
    } else {
        layout::hint("The raft is the plate's: every model stands on it.");
    }
    const std::string label = fmt::format("Use the raft of {}", profile.name);
    // Greyed when the raft in use already equals the profile's own, as a click would change
    // nothing.
    if (plain_button("\uE038", label, available(), !(profile.raft == stage.own))) profile.raft = stage.own;
}

void part_block(Window& window) {
    auto& tool = window.tools.supports;
    // Has to come before anything is drawn from the profile, since the diagrams and the rows are
    // meant to show the staged raft.
    const RaftStage stage = stage_raft(window);
    SupportProfile& profile = tool.profile;
    // Looked up by name and not by value, so an edited profile still finds the entry to compare
    // its numbers with. The pointer is null when no entry is found.
    const auto* saved_entry = fields::saved_as(window.machine.slicing.catalogue, profile.name);
    const SupportProfile* saved = saved_entry != nullptr ? &saved_entry->value : nullptr;

    // The window's state storage outlives the frame, so the view and part chosen here are still
    // set when the block is drawn next.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID pillar_id = memory_id(SMALL_PILLAR_SALT);
    const ImGuiID part_id = memory_id(PART_SALT);

    static constexpr std::array<std::pair<std::string_view, bool>, 2> VIEWS{
        {{"Regular", false}, {"Small pillar", true}}};
    bool small = memory->GetBool(pillar_id, false);
    toggle::Segmented<bool>{.width = available(), .options = VIEWS}.show(small);
    memory->SetBool(pillar_id, small);

    if (small) {
        support_diagram::small_pillar(profile);
        ImGui::Dummy(ImVec2(0, 6));
        fields::show(fields::Group::Pillars, profile, saved);
    } else {
        static constexpr std::array<std::pair<std::string_view, Part>, 5> PARTS{{{"Tip", Part::Tip},
                                                                                 {"Body", Part::Body},
                                                                                 {"Base", Part::Base},
                                                                                 {"Raft", Part::Raft},
                                                                                 {"Brace", Part::Brace}}};
        const int stored = memory->GetInt(part_id, 0);
        // The number is checked before the cast, so one outside 0 to 4 shows the tip instead of
        // making a Part the switch below has no case for; a stored 7 gives Tip.
        Part part = stored >= 0 && stored <= 4 ? static_cast<Part>(stored) : Part::Tip;
        toggle::Segmented<Part>{.width = available(), .options = PARTS}.show(part);
        memory->SetInt(part_id, static_cast<int>(part));

        support_diagram::regular(profile, part);
        ImGui::Dummy(ImVec2(0, 6));
        switch (part) {
            case Part::Tip: fields::show(fields::Group::Tip, profile, saved); break;
            case Part::Body:
                layout::subheading("Pillar");
                fields::show(fields::Group::Body, profile, saved);
                // The switch in the subheading edits the profile directly, ahead of the rows under
                // it.
                layout::subheading_with_switch("Branching", profile.branching.enabled);
                fields::show(fields::Group::Branching, profile, saved);
                break;
            case Part::Base: fields::show(fields::Group::Base, profile, saved); break;
            case Part::Raft:
                fields::show(fields::Group::Raft, profile, saved);
                ImGui::Dummy(ImVec2(0, 4));
                // Works on the staged raft, after the raft rows, so a click here replaces an edit
                // they made in the same frame.
                raft_owner(profile, stage);
                break;
            case Part::Brace: fields::show(fields::Group::Bracing, profile, saved); break;
        }
    }
    // Reached from both views, because the raft was staged before the view was known.
    write_back_raft(window, stage);
}

}  // namespace

// Runs `draw` with tool.profile holding the numbers to edit, then puts the outcome where it
// belongs. With nothing picked, `draw` edits the tool's profile itself. With models picked,
// tool.profile is only lent, and the value it had comes back afterwards. `draw` must therefore
// read tool.profile when it runs and not rely on a copy taken earlier.
void with_target(Window& window, const std::function<void()>& draw) {
    scene::Scene& scene = window.doc.scene;
    auto& tool = window.tools.supports;
    if (scene.selection.empty()) {
        draw();
    } else {
        // With models picked the first one's own profile for the group is on show,
        // and an edit goes to every picked model.
        const scene::SceneObject* first = scene.find(scene.selection.front());
        SupportProfile kept = tool.profile;
        // Stays the tool's profile when the first model has none of its own for the active group.
        SupportProfile shown = kept;
        if (first != nullptr) {
            const auto own = first->own.supports.find(tool.active);
            if (own != first->own.supports.end()) shown = own->second;
        }
        tool.profile = shown;
        draw();
        // The edit is taken out and the tool's own profile put back before keep_on_picked runs, so
        // that call sees the tool in its normal state.
        SupportProfile edited = std::move(tool.profile);
        tool.profile = std::move(kept);
        // Compared with what was shown, not with the kept profile; otherwise picking a model with
        // numbers of its own would already count as an edit.
        if (!(edited == shown)) tool.keep_on_picked(edited, scene);
    }
    // Both calls run on either path and only after the profile is restored. A choice or save noted
    // on the tool while drawing is still waiting for them here.
    tool.adopt_saved(scene.objects);
    tool.take_up_chosen(scene);
}

void profile_picker(quorvel_app::supports::SupportTool& tool, state::Machine& machine, bool settings_button) {
    Catalogue& catalogue = machine.slicing.catalogue;
    // Every action of this frame works on the numbers on show as it began.
    const SupportProfile shown = tool.profile;
    const auto* matched = matching(catalogue, shown);
    // Edited means that no catalogue entry equals the numbers on show, whatever name they carry.
    const bool edited = matched == nullptr;
    const std::string label = edited ? fmt::format("{} (edited)", shown.name) : shown.name;

    const float reserve = settings_button ? SETTINGS_RESERVE : 0.0F;
    // With 300 available and the settings button on, the list gets 264. With 100 it gets the
    // minimum of 80 and not 64.
    const float width = std::max(available() - reserve, PICKER_MIN_WIDTH);
    const std::optional<SupportProfile> chosen =
        profile_list(catalogue, label, matched != nullptr ? &matched->id : nullptr, width);
    bool settings_asked = false;
    if (settings_button) {
        ImGui::SameLine(0, 8);
        // Centred on the list's 32-high face.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (button::HEIGHT - button::SquareLook{}.size) / 2);
        settings_asked = button::square("\uE270", "Edit support profiles", button::SquareLook{}).clicked;
    }
    // Only noted here. Changing tool.profile at this point would make with_target see an edit and
    // send it to the picked models.
    if (chosen) tool.chosen = *chosen;

    // Found by name, while `matched` is found by value. An edited profile has no match but can
    // still have the entry it came from.
    const auto* taken_from = fields::saved_as(catalogue, shown.name);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Two equal columns with one gap between them: 300 available and a spacing of 8 give 146 each.
    const float column = std::max((available() - spacing) / 2, 0.0F);
    // Needs both a change to save and an entry to save over. Edited numbers whose name is not in
    // the catalogue leave only "Save as new".
    const bool save = plain_button("\uE248", "Save", column, edited && taken_from != nullptr,
                                   "Save over the profile these numbers were taken from");
    ImGui::SameLine(0, spacing);
    const bool save_new =
        plain_button("\uE248", "Save as new", column, edited, "Keep these numbers as a profile of their own");

    if (save) {
        // Copied, so the id passed to save_support does not refer into the catalogue it is about
        // to change.
        const std::string id = taken_from->id;
        auto written = catalogue.save_support(id, shown);
        if (written) {
            machine.status = Status::Message{SAVED};
            // Set only after a successful write; with_target calls adopt_saved once drawing is
            // done.
            tool.saved = shown;
        } else {
            machine.status = Status::failed(core_base::error::Context(CANNOT_SAVE, std::move(written.error())));
        }
    }
    if (save_new) {
        auto kept = settings::keep_support(catalogue, shown);
        if (kept) {
            machine.status = Status::Message{SAVED};
            // A new profile also opens the settings page, by the same path as the square button.
            settings_asked = true;
        } else {
            machine.status = Status::failed(core_base::error::Context(CANNOT_SAVE, std::move(kept.error())));
        }
    }
    // Comes after both saves, so the lookup inside sees the catalogue with whatever was just
    // written. The earlier `matched` pointer is not reused, since the saves may have changed the
    // entries.
    if (settings_asked) open_settings(machine.settings, catalogue, shown);
}

void ui(Window& window) {
    // Both blocks share one with_target call, so edits made in either are compared and stored
    // together, once a frame.
    with_target(window, [&] {
        layout::block("Profile", std::nullopt, layout::NoControl{},
                      [&] { profile_picker(window.tools.supports, window.machine, true); });
        layout::block("Part", std::nullopt, layout::NoControl{}, [&] { part_block(window); });
    });
}

void profile_section(Window& window) {
    with_target(window, [&] {
        layout::block("Profile", std::nullopt, layout::NoControl{},
                      [&] { profile_picker(window.tools.supports, window.machine, false); });
    });
}

}  // namespace quorvel_app::panels::inspector::shape
