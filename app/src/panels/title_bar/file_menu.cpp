// The File drop-down with its two sub-menus, and the settings window's switch.

#include <chrono>
#include <string>
#include <utility>

#include "core_base/text.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/app/open.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/exchange.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/panels/start.hpp"
#include "quorvel_app/panels/title_bar/menus.hpp"
#include "quorvel_app/samples.hpp"
#include "quorvel_app/state/errands.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/widgets/list.hpp"

namespace quorvel_app::panels::title_bar {

namespace {

namespace fs = std::filesystem;
using shortcuts::Action;
using Kind = printer_profiles::store::Kind;

// The file dialog of `wanted`; none when cancelled, when it failed (the failure is on
// the status line) or when the window has no dialogs.
std::optional<files::Handed> pick(Window& window, const files::Wanted& wanted) {
    if (window.environment == nullptr || !window.environment->dialogs) return std::nullopt;
    // A failed dialog is reported through the status passed here, so callers treat an empty result
    // as nothing to do.
    return files::pick(*window.environment->dialogs, window.machine.status, wanted);
}

// The wall clock in whole Unix seconds (0 before the epoch).
std::uint64_t now_s(const Window& window) {
    return state::errands::unix_seconds(window.environment != nullptr ? window.environment->wall()
                                                                      : std::chrono::system_clock::now());
}

// The "Open recent" sub-menu: the path of the file clicked, if any.
std::optional<fs::path> open_recent_menu(Window& window) {
    std::optional<fs::path> chosen;
    // EndMenu may be called only when the sub-menu is open, so a closed one returns before it.
    if (!sub_menu("Open recent", true)) return chosen;
    const std::vector<RecentRow> rows = recent_rows(window.machine.recent, now_s(window));
    // The response is dropped, so a click on this line chooses nothing.
    if (rows.empty()) (void)entry("Nothing opened yet", {}, false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Two files in different folders can share a name; the index keeps their rows apart.
        ImGui::PushID(static_cast<int>(i));
        const ui::widgets::button::Response r = entry(rows[i].name, rows[i].age);
        // The row shows just the name and age, so the full path goes in the hover text.
        ui::tooltip::delayed_text(r.id, r.hovered, core_base::text::path_text(rows[i].path));
        // The path is copied out because the rows are gone once this function returns.
        if (r.clicked && !chosen) chosen = rows[i].path;
        ImGui::PopID();
    }
    ImGui::EndMenu();
    return chosen;
}

// The "Open test print" sub-menu: the index of the print clicked, if any.
std::optional<std::size_t> test_print_menu() {
    // The index is into samples::SAMPLES, which file_menu uses to look up the same print again.
    std::optional<std::size_t> chosen;
    if (!sub_menu("Open test print", true)) return chosen;
    for (std::size_t i = 0; i < samples::SAMPLES.size(); ++i) {
        const samples::Sample& sample = samples::SAMPLES[i];
        const ui::widgets::button::Response r = entry(sample.name, {});
        ui::tooltip::delayed_text(r.id, r.hovered, sample.description);
        if (r.clicked && !chosen) chosen = i;
    }
    ImGui::EndMenu();
    return chosen;
}

}  // namespace

// Keeps the order of the recent list. The ages are worked out against now_s on each call, so they
// move on while the menu is open.
std::vector<RecentRow> recent_rows(const recent::Recent& recent, std::uint64_t now_s) {
    std::vector<RecentRow> rows;
    rows.reserve(recent.files.size());
    for (const recent::RecentFile& file : recent.files) {
        rows.push_back(RecentRow{.name = file.name(), .age = ui::widgets::ago(file.opened_at_s, now_s), .path = file.path});
    }
    return rows;
}

// Makes a machine from the catalogue the current one. An empty id, as when an import gave none, a
// window without services or an id not in the catalogue changes nothing.
void adopt_printer(Window& window, const std::optional<std::string>& id) {
    if (!id || window.services == nullptr) return;
    const auto found = window.machine.slicing.catalogue.printer(*id);
    if (!found) return;
    // A copy, because the profile is passed on by move and the catalogue must keep its own.
    printer_profiles::printer::PrinterProfile printer = found->get().value;
    state::Parts parts = window.parts();
    window.services->apply_printer(parts, *window.services, std::move(printer), *id);
}

// Needs no services, unlike adopt_printer: it sets the slicing state directly, first the id and
// then the profile, as the chip's resin menu does.
void adopt_resin(Window& window, const std::optional<std::string>& id) {
    if (!id) return;
    slicing::Slicing& slicing = window.machine.slicing;
    const auto found = slicing.catalogue.resin(*id);
    if (!found) return;
    printer_profiles::material::MaterialProfile resin = found->get().value;
    slicing.resin_id = *id;
    slicing.set_material(std::move(resin));
}

// Carries out one entry. What an entry needs differs: some only services, some the environment as
// well, and some neither; where the need is not met the entry does nothing.
void file_act(Window& window, FileEntry entry) {
    state::Parts parts = window.parts();
    const app::Services* services = window.services;
    const app::Environment* env = window.environment;
    const bool served = services != nullptr && env != nullptr;
    state::Machine& machine = window.machine;
    switch (entry) {
        case FileEntry::NewPlate:
            if (services != nullptr) services->add_plate(window.doc.scene);
            break;
        case FileEntry::NewProject:
            if (services != nullptr) services->new_project(parts);
            break;
        case FileEntry::OpenProject:
            if (served) services->project_open_dialog(parts, *env);
            break;
        case FileEntry::SaveProject:
            if (served) (void)services->save_open(parts, *env);
            break;
        case FileEntry::SaveProjectAs:
            if (served) (void)services->save_dialog(parts, *env);
            break;
        case FileEntry::OpenModel:
            // Tested before the dialog opens, so the user is not asked for a file that could not
            // then be opened.
            if (!served) break;
            if (auto handed = pick(window, files::wanted::Mesh{})) services->import_open(parts, std::move(*handed));
            break;
        case FileEntry::OpenSliced:
            if (!served) break;
            if (auto handed = pick(window, files::wanted::Sliced{})) services->sliced_open(parts, std::move(*handed));
            break;
        case FileEntry::CloseSliced:
            // Resetting the preview makes file_open false, or the entry would stay in the menu;
            // the status line is cleared along with it.
            machine.preview.reset();
            machine.status = status::Status{};
            break;
        case FileEntry::ImportMachine:
            // The import itself does not depend on the services; adopt_printer checks for them
            // before it makes the new machine current.
            if (auto handed = pick(window, files::wanted::PrinterProfile{})) {
                adopt_printer(window, exchange::import_file(parts, Kind::Printer, *handed, std::nullopt));
            }
            break;
        case FileEntry::ImportResin:
            if (auto handed = pick(window, files::wanted::ResinProfile{})) {
                // The current printer goes along with a resin import, where a machine import
                // passes none. It is a copy, since the import is handed the window's state through
                // parts.
                const std::optional<std::string> printer = machine.slicing.printer_id;
                adopt_resin(window, exchange::import_file(parts, Kind::Resin, *handed, printer));
            }
            break;
        case FileEntry::MachineAndResin: {
            // The copy keeps the text behind the view in place while open_machines runs. No resin
            // is named, the same as for the machines button in the chip's menu.
            const std::optional<std::string> printer = machine.slicing.printer_id;
            machine.settings.open_machines(machine.slicing.catalogue,
                                           printer ? std::optional<std::string_view>(*printer) : std::nullopt,
                                           std::nullopt);
            break;
        }
        case FileEntry::Settings: toggle_settings(machine); break;
        case FileEntry::Quit: ask_close(window.view); break;
    }
}

void file_menu(Window& window) {
    // Drawing and acting are kept apart: the entries below only note what was clicked, and the
    // sub-menus return their own choice, so no action changes the window while the menu is half
    // drawn.
    std::optional<FileEntry> chosen;
    const auto note = [&](const ui::widgets::button::Response& r, FileEntry e) {
        // The first click noted wins, so at most one entry acts in a frame.
        if (r.clicked && !chosen) chosen = e;
    };
    note(item("New plate", Action{.kind = Action::NewPlate}), FileEntry::NewPlate);
    note(item("New project", Action{.kind = Action::NewProject}), FileEntry::NewProject);
    note(item("Open project...", Action{.kind = Action::OpenProject}), FileEntry::OpenProject);
    const std::optional<fs::path> recent = open_recent_menu(window);
    note(item("Save project", Action{.kind = Action::SaveProject}), FileEntry::SaveProject);
    note(item("Save project as...", Action{.kind = Action::SaveProjectAs}), FileEntry::SaveProjectAs);
    ImGui::Separator();
    note(item("Open model...", Action{.kind = Action::ImportModel}), FileEntry::OpenModel);
    const std::optional<std::size_t> sample = test_print_menu();
    note(entry("Open sliced file...", {}), FileEntry::OpenSliced);
    // Shown only while the preview has a file open, so the menu's length varies.
    if (window.machine.preview.file_open()) note(entry("Close sliced file", {}), FileEntry::CloseSliced);
    note(entry("Import a machine...", {}), FileEntry::ImportMachine);
    note(entry("Import a resin...", {}), FileEntry::ImportResin);
    ImGui::Separator();
    note(entry("Machine and resin...", {}), FileEntry::MachineAndResin);
    note(item("Settings...", Action{.kind = Action::Settings}), FileEntry::Settings);
    ImGui::Separator();
    note(entry("Quit", {}), FileEntry::Quit);

    // One click a frame: the menu closed with it, and only then the entry acts.
    if (chosen) {
        // The order matters only if more than one choice was made: an entry goes before a recent
        // file, and a recent file before a test print.
        file_act(window, *chosen);
    } else if (recent) {
        start::open_recent(window, *recent);
    } else if (sample && window.services != nullptr && window.environment != nullptr) {
        // A test print is handed over like a file from a dialog, and its index is in range because
        // test_print_menu took it from the same table.
        app::open_by_what_it_is(*window.services, *window.environment, window.parts(),
                                samples::SAMPLES[*sample].handed());
    }
}

// Closing also shuts the support form and drops a deletion waiting to be settled, so neither is
// there when the window opens again. The support draft is left alone.
void toggle_settings(state::Machine& machine) {
    settings::Settings& s = machine.settings;
    if (s.settings_open) {
        s.settings_open = false;
        s.support_form_open = false;
        s.deleting.reset();
        return;
    }
    s.settings_open = true;
    // An edit in progress survives closing and opening; otherwise the first support
    // profile in id order is opened for editing.
    const auto& supports = machine.slicing.catalogue.supports;
    // The catalogue may hold no support profiles; then begin() has no entry to read and the window
    // opens without a draft.
    if (!s.support_draft && !supports.empty()) s.pick_support(supports, supports.begin()->first);
}

}  // namespace quorvel_app::panels::title_bar
