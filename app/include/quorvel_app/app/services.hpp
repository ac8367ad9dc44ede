#pragma once
// The operations the application reaches in subsystems that arrive later, as one
// table of callables, and the facts of the machine it runs on (clock, parallelism,
// temporary and profile folders, the executable's path, the file dialogs).
//
// The program fills the table with the real operations (`Services::real`); tests
// replace single entries with fakes. An entry left at its default does nothing and
// answers none, 0, false or an empty value, as noted beside it; the subsystem that
// builds an operation puts it in `real`.
//
// Every entry is called on the UI thread, inside a frame or start-up.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/own_ids.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/network/links.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/platform/folders.hpp"
#include "quorvel_app/platform/secrets.hpp"
#include "quorvel_app/platform/url.hpp"
#include "quorvel_app/prefs.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::app {

// The machine the program runs on, injected so that tests choose every part.
// A release feed on a closed loopback port: the updater's feed of tests and of the test
// driver, whose checks fail at once without reaching a release host.
inline constexpr std::string_view CLOSED_FEED = "https://127.0.0.1:9/o/p/releases/latest/download/latest.json";

struct Environment {
    // Wall clock (Unix time) and monotonic clock.
    std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
        return std::chrono::steady_clock::now();
    };
    // Threads the worker pools may use.
    unsigned parallelism = 1;
    // The system's temporary folder, under which the private temporary folder is made.
    std::filesystem::path temp_root;
    // The user's profile folder; none when it cannot be determined.
    std::optional<std::filesystem::path> profile_dir;
    // The running executable; none when the system does not say.
    std::optional<std::filesystem::path> executable;
    // The file dialogs; null means none can be shown.
    std::shared_ptr<platform::dialogs::FileDialogs> dialogs;
    // Opens web addresses in the browser; null means none can be opened.
    std::shared_ptr<platform::url::UrlOpener> opener;
    // Shows folders in the file manager; null means none can be shown.
    std::shared_ptr<platform::folders::FolderOpener> folders;
    // The session's secret store for printer logins; null means none answers.
    std::shared_ptr<platform::secrets::SecretStore> secrets;
    // How the printer network service reaches printers; by default scripted links
    // that touch no network.
    std::shared_ptr<network::Links> links = std::make_shared<network::ScriptedLinks>();
    // Where the self-updater looks and what it trusts. By default a feed on a closed
    // loopback port, so that a check answers at once and reaches no release host.
    updates::UpdaterConfig updater =
        updates::UpdaterConfig{.feed = std::string(CLOSED_FEED), .ca = {}, .key = {}, .target = {}};

    // The real machine: the system clocks, the hardware's threads, the system's
    // temporary folder (`std::filesystem::temp_directory_path`, "/tmp" when it
    // cannot be found), the catalogue's profile folder rule, `/proc/self/exe`
    // resolved, zenity dialogs, the real printer links and the build's updater
    // settings (`UpdaterConfig::built`).
    [[nodiscard]] static Environment system();
};

// A rectangle of the window to draw a body into (points, top-left origin).
struct Area {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// Facts of the frame that the recording errands and the close guard are given.
struct ErrandFacts {
    bool pointer_busy = false;     // a pointer button held or a toolkit drag running
    bool focus_held = false;       // a widget holds the keyboard focus
    bool close_requested = false;  // a close was asked for in this frame
};

// The close guard's answer for this frame.
struct GuardAnswer {
    bool cancel_close = false;  // keep the window open although a close was asked for
    bool close = false;         // send the window the close command now
};

// A network printer a machine resolved to: a saved SDCP board or a PrusaLink link.
using Target = std::variant<net_sdcp::printer::Printer, net_prusalink::link::Link>;

// What a send job is given.
struct SendRequest {
    std::string label;
    Target target;
    std::filesystem::path path;
    // Remove the file once it is uploaded.
    bool remove_after = false;
};

// A model of a file noted in the recent list: its mesh and placement.
using NotedModel = std::pair<core_geometry::mesh::SharedMesh, core_geometry::transform::Transform>;

struct Services {
    using Parts = state::Parts;
    // Draws a part of the window into an area.
    using Body = std::function<void(Parts&, Area)>;

    // ---- Start-up.
    // Builds the viewport's GPU resources when the context has GL (nothing drawn yet).
    std::function<void(frame::CreationContext&)> viewport_resources = [](frame::CreationContext&) {};

    // ---- Scene.
    std::function<std::optional<scene::Bounds>(const scene::Scene&)> world_bounds = [](const scene::Scene&) {
        return std::optional<scene::Bounds>{};
    };
    std::function<bool(scene::Scene&)> select_here = [](scene::Scene&) { return false; };
    std::function<std::size_t(scene::Scene&)> remove_selected = [](scene::Scene&) { return std::size_t{0}; };
    std::function<void(scene::Scene&)> add_plate = [](scene::Scene&) {};
    // Starts an import of the handed file ("Opening {}" on the status line).
    std::function<void(Parts&, files::Handed)> import_open = [](Parts&, files::Handed) {};
    // Applies finished repairs; true while repairs run.
    std::function<bool(Parts&)> repairs_poll = [](Parts&) { return false; };
    std::function<void(orient::OrientTool&)> stop_picking = [](orient::OrientTool&) {};
    std::function<void(measure::Measure&)> measure_clear = [](measure::Measure&) {};
    // The support profile of every support group, by group number.
    std::function<std::vector<printer_profiles::support::SupportProfile>(const supports::SupportTool&)> support_table =
        [](const supports::SupportTool&) { return std::vector<printer_profiles::support::SupportProfile>{}; };
    // The profiles a model's supports are built with, from the table, its own groups
    // and the plate-wide raft.
    std::function<std::vector<printer_profiles::support::SupportProfile>(
        std::vector<printer_profiles::support::SupportProfile>, const scene::SceneObject&,
        const std::optional<printer_profiles::support::Raft>&)>
        with_own = [](std::vector<printer_profiles::support::SupportProfile>, const scene::SceneObject&,
                      const std::optional<printer_profiles::support::Raft>&) {
            return std::vector<printer_profiles::support::SupportProfile>{};
        };

    // ---- Slicing.
    // Lays the profile folder over the catalogue and gives the user copies fresh ids;
    // the renames. On failure: the failure on the status line ("cannot read your
    // profiles in {}" over the chain) and no renames. Meanwhile: no renames.
    std::function<std::vector<printer_profiles::own_ids::Renamed>(
        slicing::Slicing&, status::Status&, const std::optional<std::filesystem::path>& profile_dir)>
        load_user_profiles = [](slicing::Slicing&, status::Status&, const std::optional<std::filesystem::path>&) {
            return std::vector<printer_profiles::own_ids::Renamed>{};
        };
    // Polls the slicing job; true while slicing is busy (a job runs or the next queued
    // plate started).
    std::function<bool(Parts&)> slicing_poll = [](Parts&) { return false; };
    std::function<void(slicing::Slicing&, printer_profiles::material::MaterialProfile)> set_material =
        [](slicing::Slicing&, printer_profiles::material::MaterialProfile) {};

    // ---- Documents.
    // The preferences saved beside the profile folder, with the logins moved to or
    // taken from the secret store; the empty ones meanwhile.
    std::function<prefs::Loaded(const std::optional<std::filesystem::path>& profile_dir,
                                platform::secrets::SecretStore* secrets)>
        prefs_load = [](const std::optional<std::filesystem::path>&, platform::secrets::SecretStore*) {
            return prefs::Loaded{};
        };
    // Saves the preferences (logins that differ from `before` to the secret store);
    // errors dropped. Writes nothing meanwhile.
    // The record learns which logins the store left unsettled.
    std::function<void(prefs::Preferences&, const std::optional<std::filesystem::path>& profile_dir,
                       platform::secrets::SecretStore* secrets, const prefs::Preferences& before)>
        prefs_save = [](prefs::Preferences&, const std::optional<std::filesystem::path>&,
                        platform::secrets::SecretStore*, const prefs::Preferences&) {};
    // Notes a path opened at a time (Unix seconds) first in the recent list.
    std::function<void(recent::Recent&, const std::filesystem::path&, std::uint64_t)> recent_note =
        [](recent::Recent&, const std::filesystem::path&, std::uint64_t) {};
    // Renders the recent file's picture in the background, in the picture folder
    // beside the profile folder.
    std::function<void(const recent::Recent&, const std::filesystem::path&, std::vector<NotedModel>,
                       const std::optional<std::filesystem::path>& profile_dir)>
        picture_keep = [](const recent::Recent&, const std::filesystem::path&, std::vector<NotedModel>,
                          const std::optional<std::filesystem::path>&) {};
    std::function<tool_settings::ToolSettings(Parts&)> tool_settings_of = [](Parts&) {
        return tool_settings::ToolSettings{};
    };
    std::function<void(tool_settings::ToolSettings, state::Tools&, slicing::Slicing&)> tool_settings_apply =
        [](tool_settings::ToolSettings, state::Tools&, slicing::Slicing&) {};
    // The close guard (errand 11): meanwhile it lets every close go through.
    std::function<GuardAnswer(Parts&, const Environment&, const ErrandFacts&)> guard_close =
        [](Parts&, const Environment&, const ErrandFacts&) { return GuardAnswer{}; };
    // The close guard's question drawn again without acting on it, for the redo of a
    // discarded layout: nothing meanwhile.
    std::function<void(Parts&)> guard_question = [](Parts&) {};
    // Undo and draft recording (errands 17 and 18): nothing meanwhile.
    std::function<void(Parts&, const ErrandFacts&)> record_undo = [](Parts&, const ErrandFacts&) {};
    std::function<void(Parts&, const ErrandFacts&)> record_drafts = [](Parts&, const ErrandFacts&) {};
    // Preferences compare-and-save (errand 19): nothing meanwhile.
    std::function<void(Parts&, prefs::Preferences&, const Environment&, const ErrandFacts&)> save_preferences =
        [](Parts&, prefs::Preferences&, const Environment&, const ErrandFacts&) {};
    std::function<void(Parts&)> history_undo = [](Parts&) {};
    std::function<void(Parts&)> history_redo = [](Parts&) {};
    std::function<void(settings::Settings&)> settings_undo = [](settings::Settings&) {};
    std::function<void(settings::Settings&)> settings_redo = [](settings::Settings&) {};
    std::function<void(settings::Settings&)> close_machines = [](settings::Settings&) {};
    // Makes the printer (owned copy) with its id, if any, current everywhere: slicing,
    // the network binding (through `services.network_bind`) and the plate.
    std::function<void(Parts&, const Services& services, printer_profiles::printer::PrinterProfile,
                       std::optional<std::string>)>
        apply_printer = [](Parts&, const Services&, printer_profiles::printer::PrinterProfile,
                           std::optional<std::string>) {};
    // The digest of the current project (`project::captured` reduced by
    // `core_engine::project::digest`); meanwhile the digest of the empty project.
    std::function<std::uint64_t(Parts&)> captured_digest = [](Parts&) { return empty_project_digest(); };
    std::function<bool(Parts&)> is_dirty = [](Parts&) { return false; };
    std::function<bool(Parts&, const Environment&, const std::filesystem::path&)> project_write =
        [](Parts&, const Environment&, const std::filesystem::path&) { return false; };
    std::function<bool(Parts&, const Environment&)> save_dialog = [](Parts&, const Environment&) { return false; };
    std::function<bool(Parts&, const Environment&)> save_open = [](Parts&, const Environment&) { return false; };
    // Opens a project file (asking first when unsaved work would be dropped).
    std::function<void(Parts&, const Environment&, files::Handed)> project_open = [](Parts&, const Environment&,
                                                                                     files::Handed) {};
    std::function<void(Parts&, const Environment&)> project_open_dialog = [](Parts&, const Environment&) {};
    std::function<void(Parts&)> new_project = [](Parts&) {};
    std::function<void(Parts&)> clear = [](Parts&) {};

    // ---- Viewport.
    std::function<void(scene::Scene&, const state::Plate&, state::View&)> frame_view =
        [](scene::Scene&, const state::Plate&, state::View&) {};
    std::function<void(Parts&, int)> section_step = [](Parts&, int) {};
    std::function<void(Parts&)> section_play = [](Parts&) {};
    // Opens a sliced file as the layer preview's source.
    std::function<void(Parts&, files::Handed)> sliced_open = [](Parts&, files::Handed) {};
    Body stage = [](Parts&, Area) {};
    Body stage_mask = [](Parts&, Area) {};
    Body stage_empty_state = [](Parts&, Area) {};
    Body view_cube = [](Parts&, Area) {};
    Body view_column = [](Parts&, Area) {};
    Body section = [](Parts&, Area) {};

    // ---- Inspector.
    Body inspector_summary = [](Parts&, Area) {};
    Body inspector_body = [](Parts&, Area) {};
    Body inspector_foot = [](Parts&, Area) {};

    // ---- Network and updates.
    // Takes the network's answers; true while any request waits.
    std::function<bool(network::Network&, status::Status&)> network_poll = [](network::Network&, status::Status&) {
        return false;
    };
    std::function<std::optional<printer_profiles::printer::NetworkMachine>(const network::Network&,
                                                                           const slicing::Slicing&)>
        chosen_machine = [](const network::Network&, const slicing::Slicing&) {
            return std::optional<printer_profiles::printer::NetworkMachine>{};
        };
    std::function<std::optional<Target>(const network::Network&, const printer_profiles::printer::NetworkMachine&)>
        resolve = [](const network::Network&, const printer_profiles::printer::NetworkMachine&) {
            return std::optional<Target>{};
        };
    std::function<std::string(const network::Network&, const Target&)> label = [](const network::Network&,
                                                                                   const Target&) {
        return std::string{};
    };
    // Starts the upload job into `sending` (a running one was dropped already).
    std::function<void(network::Network&, SendRequest)> send_spawn = [](network::Network&, SendRequest) {};
    // Binds the printer network to a printer: its chosen printer id, its network
    // machines and its connection kind (nothing until the network service comes).
    std::function<void(network::Network&, const std::optional<std::string>& id,
                       const std::vector<printer_profiles::printer::NetworkMachine>& machines,
                       const printer_profiles::printer::PrinterProfile& printer)>
        network_bind = [](network::Network&, const std::optional<std::string>&,
                          const std::vector<printer_profiles::printer::NetworkMachine>&,
                          const printer_profiles::printer::PrinterProfile&) {};
    // Starts a release check (asked by the user or not) at a time (Unix seconds).
    std::function<void(updates::Updates&, bool manual, std::uint64_t now_s)> start_check =
        [](updates::Updates&, bool, std::uint64_t) {};

    // ---- Panels.
    Body plate_strip = [](Parts&, Area) {};
    Body scene_header = [](Parts&, Area) {};
    Body scene_rows = [](Parts&, Area) {};
    Body scene_actions = [](Parts&, Area) {};
    Body plate_card = [](Parts&, Area) {};
    std::function<void(state::Doc&, state::Tools&)> duplicate_selection = [](state::Doc&, state::Tools&) {};
    // The slice shortcut: slices the shown plate through the save dialog when it can
    // be sliced now (a send may run; a slicing job may not), else nothing.
    std::function<void(Parts&, const Services&, const Environment&)> slice_this_plate =
        [](Parts&, const Services&, const Environment&) {};
    Body bar_left = [](Parts&, Area) {};
    Body bar_right = [](Parts&, Area) {};
    Body chip = [](Parts&, Area) {};
    Body rail = [](Parts&, Area) {};
    Body start_page = [](Parts&, Area) {};
    Body stage_notice = [](Parts&, Area) {};

    // ---- Sheets of the frame.
    // The machines window, drawn by its own routine while its state says it is open
    // (`topmost`: no sheet lies above it). Meanwhile nothing is drawn.
    std::function<void(panels::Window&, bool topmost)> machines_window = [](panels::Window&, bool) {};
    // The settings window, a sheet of `width` by `height` (`topmost`: no sheet lies
    // above it); true when it is to close (its close button, a backdrop click, or
    // Escape while topmost). Meanwhile nothing is drawn and it stays open.
    std::function<bool(panels::Window&, float width, float height, bool topmost)> settings_window =
        [](panels::Window&, float, float, bool) { return false; };
    // The confirmation of a pending deletion: 0 confirmed, 1 declined, 2 not answered yet.
    std::function<std::uint8_t(Parts&, const settings::Deleting&)> confirm_ask = [](Parts&,
                                                                                 const settings::Deleting&) {
        return std::uint8_t{2};
    };
    // Makes the support-profile draft from the catalogue's profile with this id.
    std::function<void(settings::Settings&, const printer_profiles::catalogue::Catalogue&, const std::string&)>
        pick_support = [](settings::Settings&, const printer_profiles::catalogue::Catalogue&, const std::string&) {};
    // The printer sheet's contents for one saved printer in `area`: sets `close` to
    // close it and fills `errand` with what the user asked of the printer.
    std::function<void(Parts&, Area, bool& close, const Target&, std::optional<network::errands::Errand>& errand)>
        printer_sheet = [](Parts&, Area, bool&, const Target&, std::optional<network::errands::Errand>&) {};
    // Starts an errand for the printer a binding key names; returns at once.
    std::function<void(network::Network&, const std::string& key, network::errands::Errand)> network_ask =
        [](network::Network&, const std::string&, network::errands::Errand) {};
    // Turns a printer picture into a toolkit texture named `name`; meanwhile nothing
    // can hold one and the pixels stay.
    std::function<std::expected<network::Texture, network::NoTexture>(const std::string& name,
                                                                      const network::Pixels&)>
        make_texture = [](const std::string&, const network::Pixels&) {
            return std::expected<network::Texture, network::NoTexture>(
                std::unexpected(network::NoTexture::Unavailable));
        };
    // The tool settings as the JSON text the problem report carries ("{}" meanwhile).
    std::function<std::string(Parts&)> tool_settings_json = [](Parts&) { return std::string("{}"); };

    // The table the program runs with: the real operations built so far, the
    // defaults for the rest.
    [[nodiscard]] static Services real();

    // The digest of the empty project.
    [[nodiscard]] static std::uint64_t empty_project_digest();
};

}  // namespace quorvel_app::app
