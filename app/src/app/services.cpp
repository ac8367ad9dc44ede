// The real services table and the real machine.

#include "quorvel_app/app/services.hpp"

#include <algorithm>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core_engine/project.hpp"
#include "printer_profiles/catalogue.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/panels/printer_card/sheet.hpp"
#include "quorvel_app/panels/scene_panel.hpp"
#include "quorvel_app/panels/section.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/confirm.hpp"
#include "quorvel_app/panels/settings/machines.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/prefs_live.hpp"
#include "quorvel_app/preview/sliced.hpp"
#include "quorvel_app/profiles.hpp"
#include "quorvel_app/project/document.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/render/gpu.hpp"
#include "quorvel_app/render/textures.hpp"

namespace quorvel_app::app {

// Gathers what the program takes from the machine it runs on. Lookups that fail leave a fallback
// or an empty field, so start-up goes on without them. For the core count, value_or covers a
// failed read and max covers a reported 0.
Environment Environment::system() {
    Environment e;
    // The cores this process may run on; 1 when they cannot be read.
    e.parallelism = std::max(1U, job::pipeline::available_parallelism().value_or(1U));
    // Passing an error_code picks the overloads that report failure through it instead of
    // throwing, so a missing temporary folder leads to /tmp below.
    std::error_code ec;
    e.temp_root = std::filesystem::temp_directory_path(ec);
    if (ec || e.temp_root.empty()) e.temp_root = "/tmp";
    e.profile_dir = printer_profiles::catalogue::user_dir();
    // On Linux this link names the running program. The call clears ec when it succeeds, so an
    // earlier temporary folder error does not carry over. On failure executable stays empty, and
    // start then skips removing the leftover of an update.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) e.executable = std::move(exe);
    // These helpers are held by shared pointers, so moving the Environment into the application
    // leaves the objects themselves where they are. Callers that use secrets.get() borrow the
    // store and must not outlive it.
    e.dialogs = std::make_shared<platform::dialogs::ZenityDialogs>();
    e.opener = std::make_shared<platform::url::XdgUrlOpener>();
    e.folders = std::make_shared<platform::folders::XdgFolderOpener>();
    e.secrets = std::make_shared<platform::secrets::SystemSecrets>();
    // start copies this pointer into the network record, and send_spawn passes it on from there,
    // so sends use the same links object as the rest of the network service.
    e.links = std::make_shared<network::PrinterLinks>();
    e.updater = updates::UpdaterConfig::built();
    return e;
}

namespace {

import::PlateSize plate_size(const state::Plate& plate) {
    // The first two entries of volume_mm are the width and depth; the importer is given no height.
    return import::PlateSize{.width_mm = plate.volume_mm[0], .depth_mm = plate.volume_mm[1]};
}

}  // namespace

// Fills the table through which the application reaches its features. The lambdas capture nothing:
// what they work on comes in as arguments, so the table holds no state and can be moved freely.
// SlicerApp::create also accepts another table, so code that should be replaceable in a logic test
// has to call through the table and not the feature directly.
Services Services::real() {
    Services s;
    // The machine list is part of the entry's signature but is not used here; bind_to works from
    // the id and the printer profile.
    s.network_bind = [](network::Network& net, const std::optional<std::string>& id,
                        const std::vector<printer_profiles::printer::NetworkMachine>& /*machines*/,
                        const printer_profiles::printer::PrinterProfile& printer) { net.bind_to(id, printer); };
    s.network_poll = [](network::Network& net, status::Status& status) { return net.poll(status); };
    s.network_ask = [](network::Network& net, const std::string& key, network::errands::Errand errand) {
        net.ask(key, std::move(errand));
    };
    // Returns a copy of the chosen machine, so the caller keeps no pointer into the network
    // record. The slicing argument is not needed here.
    s.chosen_machine = [](const network::Network& net, const slicing::Slicing&) {
        const auto* machine = net.chosen_machine();
        return machine != nullptr ? std::optional(*machine) : std::nullopt;
    };
    // Two types called Target meet here. network::Target holds a pointer to a saved record, while
    // the plain Target holds the printer by value. The visitor copies the record out, so the
    // result stays valid when net.boards or net.prusas changes later.
    s.resolve = [](const network::Network& net, const printer_profiles::printer::NetworkMachine& machine) {
        const auto target = network::resolve(net.boards, net.prusas, machine);
        if (!target) return std::optional<Target>{};
        return std::optional<Target>(std::visit(
            [](const auto* saved) -> Target {
                // The test is made at compile time because the two records have different types. A
                // Prusa gives up its link alone, without the firmware text; the other alternative
                // is a board and is copied whole. The declared return type lets both branches turn
                // into a Target.
                if constexpr (std::is_same_v<decltype(saved), const network::Prusa*>) {
                    return saved->link;
                } else {
                    return *saved;
                }
            },
            *target));
    };
    // The reverse of resolve: the printer held by value is wrapped in a pointer again, since
    // net.label takes a network::Target.
    s.label = [](const network::Network& net, const Target& target) {
        if (const auto* board = std::get_if<net_sdcp::printer::Printer>(&target)) {
            return net.label(network::Target{board});
        }
        // A bare link has no saved record behind it, so a temporary one with empty firmware stands
        // in. It lives on the stack, and the pointer to it must not be kept beyond the call.
        const network::Prusa prusa{.link = std::get<net_prusalink::link::Link>(target), .firmware = {}};
        return net.label(network::Target{&prusa});
    };
    s.send_spawn = [](network::Network& net, SendRequest request) {
        // The kind of target is tested before anything is moved. Each branch then moves its
        // printer out of request.target alone, so the label, path and remove_after flag are still
        // intact for the job built below.
        printer_link::wire::Wire wire = std::holds_alternative<net_sdcp::printer::Printer>(request.target)
                                            ? printer_link::wire::Wire(printer_link::wire::Sdcp{
                                                  std::get<net_sdcp::printer::Printer>(std::move(request.target))})
                                            : printer_link::wire::Wire(printer_link::wire::Prusa{
                                                  std::get<net_prusalink::link::Link>(std::move(request.target))});
        // The new job takes the place of whatever net.sending held, so the record follows one send
        // at a time.
        net.sending = job::send::SendJob::spawn(
            job::send::SendRequest{.label = std::move(request.label),
                                   .wire = std::move(wire),
                                   .action = job::send::Upload{.path = std::move(request.path),
                                                               .remove = request.remove_after}},
            net.links);
    };
    s.start_check = [](updates::Updates& updates, bool manual, std::uint64_t now_s) {
        updates.start_check(manual, now_s);
    };
    s.world_bounds = [](const scene::Scene& scene) { return scene.world_bounds(); };
    s.select_here = [](scene::Scene& scene) { return scene.select_here(); };
    s.remove_selected = [](scene::Scene& scene) { return scene.remove_selected(); };
    s.add_plate = [](scene::Scene& scene) { scene.add_plate(); };
    s.frame_view = [](scene::Scene& scene, const state::Plate& plate, state::View& view) {
        panels::viewport_panel::frame_view(scene, plate, view);
    };
    s.section_step = [](Parts& parts, int n) {
        auto context = panels::section::Context::of(parts);
        panels::section::step(context, n);
    };
    s.section_play = [](Parts& parts) {
        auto context = panels::section::Context::of(parts);
        panels::section::play(context);
    };
    s.sliced_open = [](Parts& parts, files::Handed handed) {
        sliced::open(parts.machine.preview, parts.layers, parts.machine.status, handed, parts.doc.scene);
    };
    // The plate size is taken at the moment of the call, so a later change of printer does not
    // alter the size passed with this import.
    s.import_open = [](Parts& parts, files::Handed handed) {
        parts.doc.imports.open(std::move(handed), plate_size(parts.doc.plate), parts.machine.status);
    };
    s.repairs_poll = [](Parts& parts) { return parts.doc.repairs.poll(parts.doc.scene, parts.machine.status); };
    s.load_user_profiles = [](slicing::Slicing& slicing, status::Status& status,
                              const std::optional<std::filesystem::path>& profile_dir) {
        return slicing.load_user_profiles(status, profile_dir);
    };
    // The core count is read anew on each poll and handed over as it came, including a failed
    // read. It does not go through Environment::parallelism, which replaces a failure with 1.
    s.slicing_poll = [](Parts& parts) {
        return parts.machine.slicing.poll(parts.doc.scene, parts.machine.status,
                                          job::pipeline::available_parallelism());
    };
    s.set_material = [](slicing::Slicing& slicing, printer_profiles::material::MaterialProfile chosen) {
        slicing.set_material(std::move(chosen));
    };
    s.stop_picking = [](orient::OrientTool& tool) { tool.stop_picking(); };
    s.measure_clear = [](measure::Measure& measure) { measure.clear(); };
    s.support_table = [](const supports::SupportTool& tool) { return tool.table(); };
    s.with_own = [](std::vector<printer_profiles::support::SupportProfile> table, const scene::SceneObject& model,
                    const std::optional<printer_profiles::support::Raft>& plate_raft) {
        return supports::with_own(std::move(table), model, plate_raft);
    };
    // SlicerApp::create calls this before it sets up fonts and before start, and also for a
    // context without a toolkit.
    s.viewport_resources = render::gpu::install;

    // Documents: preferences, recent files, tool settings, undo, drafts, projects.
    s.prefs_load = [](const std::optional<std::filesystem::path>& dir, platform::secrets::SecretStore* secrets) {
        return prefs::load(dir, secrets);
    };
    // start passes app.prefs as both p and before when it writes renamed ids or moved logins, so
    // the two may be the same object here.
    s.prefs_save = [](prefs::Preferences& p, const std::optional<std::filesystem::path>& dir,
                      platform::secrets::SecretStore* secrets, const prefs::Preferences& before) {
        p.save(dir, secrets, before);
    };
    s.recent_note = [](recent::Recent& list, const std::filesystem::path& path, std::uint64_t at) {
        list.note(path, at);
    };
    s.picture_keep = [](const recent::Recent& list, const std::filesystem::path& path, std::vector<NotedModel> models,
                        const std::optional<std::filesystem::path>& dir) {
        recent::picture::keep(list, path, dir, std::move(models));
    };
    // Builds a snapshot from the tools and the slicing record together. tool_settings_apply takes
    // the same two, so a setting added to one direction needs its counterpart in the other.
    s.tool_settings_of = [](Parts& p) { return tool_settings::ToolSettings::of(p.tools, p.machine.slicing); };
    // apply is called on an rvalue and may use the settings up. They arrive by value, so the copy
    // kept in the preferences is not touched when start restores them.
    s.tool_settings_apply = [](tool_settings::ToolSettings t, state::Tools& tools, slicing::Slicing& slicing) {
        std::move(t).apply(tools, slicing);
    };
    s.tool_settings_json = [](Parts& p) {
        return tool_settings::to_pretty_json(tool_settings::ToolSettings::of(p.tools, p.machine.slicing));
    };
    s.guard_close = project::guard_close;
    s.guard_question = project::show_question;
    // A drag or a typed value becomes one step: nothing is compared while a pointer
    // button is held or a widget holds the keyboard focus.
    s.record_undo = [](Parts& p, const ErrandFacts& facts) {
        // A slider dragged for 40 frames returns here 40 times. The first frame with the button up
        // and no focus held reaches record_frame, which then sees the whole drag as one change.
        if (facts.pointer_busy || facts.focus_held) return;
        p.doc.history.record_frame(p.doc.scene, p.tools, p.machine.slicing);
    };
    s.record_drafts = [](Parts& p, const ErrandFacts& facts) {
        // Keyboard focus is not looked at here, unlike in record_undo, so a draft is recorded
        // while its field is still being typed in.
        if (facts.pointer_busy) return;
        p.machine.settings.record();
    };
    // The facts are ignored, so neither a drag nor a focused field holds this back. The current
    // tool settings are gathered on each call for save_if_changed to compare with saved.
    s.save_preferences = [](Parts& p, prefs::Preferences& saved, const Environment& env, const ErrandFacts&) {
        prefs::save_if_changed(p, saved, tool_settings::ToolSettings::of(p.tools, p.machine.slicing), env.profile_dir,
                               env.secrets.get());
    };
    // Undo and redo are given the same scene, tools and slicing record that record_undo passes to
    // record_frame. A part added to one of the three calls has to be added to the others.
    s.history_undo = [](Parts& p) { p.doc.history.undo(p.doc.scene, p.tools, p.machine.slicing); };
    s.history_redo = [](Parts& p) { p.doc.history.redo(p.doc.scene, p.tools, p.machine.slicing); };
    // The settings keep their own undo steps, apart from the document's history above.
    s.settings_undo = [](settings::Settings& settings) { settings.undo(); };
    s.settings_redo = [](settings::Settings& settings) { settings.redo(); };
    s.close_machines = [](settings::Settings& settings) { settings.close_machines(); };
    s.pick_support = [](settings::Settings& settings, const printer_profiles::catalogue::Catalogue& catalogue,
                        const std::string& id) { settings.pick_support(catalogue.supports, id); };
    // The profile and id are taken by value because start passes an entry of the catalogue that
    // lives inside the parts being changed. The table itself is handed on, so further calls go
    // through the same entries.
    s.apply_printer = [](Parts& p, const Services& services, printer_profiles::printer::PrinterProfile printer,
                         std::optional<std::string> id) {
        profiles::apply_printer(p, services, std::move(printer), std::move(id));
    };
    // start stores this digest in doc.saved_digest after the preferences are restored, so it has
    // to be taken once the printer, resin and tools are in place.
    s.captured_digest = [](Parts& p) { return project::captured_digest(p); };
    s.is_dirty = [](Parts& p) { return project::is_dirty(p); };
    s.project_write = project::write;
    s.save_dialog = project::save_dialog;
    s.save_open = project::save_open;
    s.project_open = project::open;
    s.project_open_dialog = project::open_dialog;
    s.new_project = project::new_project;
    s.clear = project::clear;
    s.make_texture = render::textures::upload;
    s.printer_sheet = panels::printer_card::sheet::served;
    s.settings_window = panels::settings::window;
    s.machines_window = panels::settings::machines::window;
    // The answer crosses the table as a byte, so its values have to stay within 0 to 255; 256
    // would arrive as 0.
    s.confirm_ask = [](Parts& p, const settings::Deleting& deleting) {
        return static_cast<std::uint8_t>(panels::settings::confirm::ask(p.machine.slicing.catalogue, deleting));
    };
    // Slicing needs a Window to work on, so one is put together for this call alone. It is built
    // without the private folder that SlicerApp::ui passes for drawing.
    s.slice_this_plate = [](Parts& parts, const Services& services, const Environment& env) {
        panels::Window window = panels::Window::of(parts, services, env);
        panels::slice::slice_this_plate(window);
    };
    s.duplicate_selection = [](state::Doc& doc, state::Tools& tools) {
        panels::scene_panel::duplicate_selection(doc.scene, tools);
    };
    return s;
}

// Computed from a default Manifest instead of a stored number, so it follows any change to the
// manifest's defaults or to the way digests are made.
std::uint64_t Services::empty_project_digest() {
    return core_engine::project::digest(core_engine::project::Manifest{});
}

}  // namespace quorvel_app::app
