// The application state: start-up, the frame's hooks, the updated build at exit.

#include "quorvel_app/app.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core_base/log.hpp"
#include "quorvel_app/app/open.hpp"
#include "quorvel_app/panels/title_bar/menus.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/prefs_live.hpp"
#include "quorvel_app/state/loop.hpp"
#include "quorvel_app/state/outcomes.hpp"
#include "quorvel_app/state/preview_steps.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::app {

std::filesystem::path leftover_of(const std::filesystem::path& executable) {
    auto p = executable;
    p.replace_extension("old");
    return p;
}


void start(SlicerApp& app, const std::optional<std::filesystem::path>& path) {
    const Environment& env = app.environment();
    Services& services = app.services();
    auto parts = app.parts();

    // A copy left behind by an update; most of the time there is none.
    if (env.executable) {
        std::error_code ignored;
        std::filesystem::remove(leftover_of(*env.executable), ignored);
    }

    // The empty state: the compiled-in catalogue.
    app.machine.slicing = slicing::Slicing::empty();
    app.machine.network.links = env.links;

    auto renames = services.load_user_profiles(app.machine.slicing, app.machine.status, env.profile_dir);
    auto loaded = services.prefs_load(env.profile_dir, env.secrets.get());
    app.prefs = std::move(loaded.prefs);
    // Renamed ids, and logins that were found in clear text, are written at once.
    if (prefs::carry_renames(app.prefs, renames) || loaded.save_now) {
        services.prefs_save(app.prefs, env.profile_dir, env.secrets.get(), app.prefs);
    }
    // One line names every such host; a failure to read the user's profiles, already
    // on the status line, stays there.
    if (!loaded.memory_only.empty() && app.machine.status.get<status::Status::Failed>() == nullptr) {
        app.machine.status = status::Status::Message{prefs::memory_only_text(fmt::format(
            "{}", fmt::join(loaded.memory_only, ", ")))};
    }

    prefs::into_live(parts, app.prefs);

    const auto& catalogue = app.machine.slicing.catalogue;
    if (app.prefs.printer) {
        if (auto it = catalogue.printers.find(*app.prefs.printer); it != catalogue.printers.end()) {
            services.apply_printer(parts, services, it->second.value, it->first);
        }
    }
    if (app.prefs.resin) {
        if (auto it = catalogue.resins.find(*app.prefs.resin); it != catalogue.resins.end()) {
            app.machine.slicing.resin_id = it->first;
            services.set_material(app.machine.slicing, it->second.value);
        }
    }
    if (app.prefs.tools) services.tool_settings_apply(*app.prefs.tools, app.tools, app.machine.slicing);

    // What is restored above counts as saved.
    app.doc.saved_digest = services.captured_digest(parts);

    if (path) open_by_what_it_is(services, env, parts, files::Handed::path(*path));
}

std::unique_ptr<SlicerApp> SlicerApp::create(frame::CreationContext& context,
                                             std::optional<std::filesystem::path> path) {
    return create(context, std::move(path), Services::real(), Environment::system());
}

std::unique_ptr<SlicerApp> SlicerApp::create(frame::CreationContext& context,
                                             std::optional<std::filesystem::path> path, Services services,
                                             Environment environment) {
    auto app = std::unique_ptr<SlicerApp>(new SlicerApp());
    app->services_ = std::move(services);
    app->environment_ = std::move(environment);
    app->path_ = std::move(path);
    app->machine.updates.config = app->environment_.updater;

    app->services_.viewport_resources(context);

    // Without a toolkit context (logic tests) there is nothing to install fonts on.
    if (context.toolkit != nullptr) {
        ImGui::SetCurrentContext(context.toolkit);
        if (auto kit = ui::set_up(context.scale)) {
            app->kit_ = std::move(*kit);
        } else {
            core_base::log::logger("quorvel_app::app")->error("cannot install the fonts: {}", kit.error());
        }
    }

    if (auto folder = state::private_folder::PrivateFolder::make(app->environment_.temp_root)) {
        app->private_folder_.emplace(std::move(*folder));
        app->private_dir_ = app->private_folder_->path();
    } else {
        core_base::log::logger("quorvel_app::app")
            ->warn("cannot make the temporary folder in {}: {}", app->environment_.temp_root.string(),
                   folder.error().message());
    }

    start(*app, app->path_);
    return app;
}

SlicerApp::~SlicerApp() = default;

const std::optional<std::filesystem::path>& SlicerApp::private_folder() const { return private_dir_; }

void SlicerApp::raw_input_hook(std::vector<platform::events::Event>& events, const frame::Facts& facts) {
    // Dropped paths are kept for the frame; the toolkit has no use for them.
    state::loop::collect_dropped(events, dropped_);
    // An open menu of the title bar keeps Esc, the arrows, Enter and Space, as a
    // focused widget does: Esc closes the menu rather than clearing the selection.
    frame::Facts seen = facts;
    seen.widget_focus = seen.widget_focus || panels::title_bar::menu_open();
    shortcuts::raw_input(pending, events, seen);
}

void SlicerApp::ui(frame::Frame& frame) {
    auto here = parts();
    // Drawing needs a toolkit frame; a frame run without one (logic tests) draws nothing.
    const auto draw = [this](state::Parts& p) {
        const ImGuiContext* toolkit = ImGui::GetCurrentContext();
        if (draws_window && toolkit != nullptr && toolkit->WithinFrameScope) {
            panels::Window::of(p, services_, environment_, private_dir_).show();
        }
    };
    // The redo of a discarded layout draws again and runs nothing else, so playback and
    // the sweep never advance twice in a frame.
    if (frame.redoing()) {
        // The close guard's question is drawn before the window, as in a full frame.
        services_.guard_question(here);
        draw(here);
        return;
    }

    // The Close button of the last frame reaches the close guard in this one, like a
    // close request of the window system.
    const state::loop::Inputs in =
        state::loop::inputs_of(frame.facts, std::exchange(dropped_, {}), std::exchange(view.close_asked, false));

    state::loop::Hooks hooks;
    hooks.open = [this](state::Parts& p, files::Handed handed) {
        open_by_what_it_is(services_, environment_, p, std::move(handed));
    };
    hooks.act = [this](state::Parts& p) {
        auto actions = std::exchange(pending, {});
        for (const auto& action : actions) shortcuts::act(p, services_, environment_, action);
    };
    hooks.draw = draw;
    hooks.preview_outcome = state::preview_steps::take_preview;
    hooks.measure_outcome = state::preview_steps::take_measurement;
    hooks.advance_updates = state::preview_steps::advance_updates;
    hooks.preview_refresh = [this](state::Parts& p) {
        return state::preview_steps::refresh(p, environment_.parallelism);
    };
    hooks.tool_outcomes = state::outcomes::apply_tool_outcomes;
    hooks.clear_stale_pockets = state::outcomes::clear_stale_pockets;

    state::loop::World world{.parts = here,
                             .saved = prefs,
                             .services = services_,
                             .environment = environment_,
                             .private_dir = private_dir_};
    state::loop::hand_over(state::loop::run(world, in, hooks), frame);
    // A close asked for while drawing (the Close button) or a restart request raised
    // after the errands took theirs is the guard's in the next frame: that frame runs
    // at once, not with the next input event.
    if (view.close_asked || machine.updates.restart_requested) frame.repaint();
}

void SlicerApp::on_exit() {
    // A login the secret store did not take gets a last try before the program goes.
    auto here = parts();
    prefs::settle_at_close(here, prefs, services_.tool_settings_of(here), environment_.profile_dir,
                           environment_.secrets.get());
    machine.updates.on_exit();
}

frame::Creator creator(std::optional<std::filesystem::path> path) {
    return [path = std::move(path)](frame::CreationContext& context) -> std::unique_ptr<frame::App> {
        return SlicerApp::create(context, path);
    };
}

}  // namespace quorvel_app::app
