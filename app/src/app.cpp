// The application object: the kit at creation, the hooks, the updated build at exit.

#include "quorvel_app/app.hpp"

#include <imgui.h>

#include <utility>

#include "core_base/log.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::app {

std::unique_ptr<SlicerApp> SlicerApp::create(frame::CreationContext& context,
                                             std::optional<std::filesystem::path> path) {
    auto app = std::unique_ptr<SlicerApp>(new SlicerApp());
    app->path_ = std::move(path);
    if (context.toolkit != nullptr) ImGui::SetCurrentContext(context.toolkit);
    if (auto kit = ui::set_up(context.scale)) {
        app->kit_ = std::move(*kit);
    } else {
        core_base::log::logger("quorvel_app::app")->error("cannot install the fonts: {}", kit.error());
    }
    return app;
}

SlicerApp::~SlicerApp() = default;

void SlicerApp::raw_input_hook(std::vector<platform::events::Event>& /*events*/, const frame::Facts& /*facts*/) {}

void SlicerApp::ui(frame::Frame& frame) {
    // No close guard yet: a close request, or the updater's restart request, closes.
    if (frame.facts.close_requested || updates_.take_restart_request()) frame.command(frame::Command::Close);
}

void SlicerApp::on_exit() { updates_.on_exit(); }

frame::Creator creator(std::optional<std::filesystem::path> path) {
    return [path = std::move(path)](frame::CreationContext& context) -> std::unique_ptr<frame::App> {
        return SlicerApp::create(context, path);
    };
}

}  // namespace quorvel_app::app
