// One frame of the real application in the headless harness.

#include "app_frame.hpp"

#include <imgui.h>

#include <utility>

#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::testing {

const frame::Frame& app_frame(Headless& harness, app::SlicerApp& app, std::vector<platform::events::Event> events,
                              const std::function<void()>& extra) {
    // GetIO() reads the current context, so the harness's own must be selected before the focus
    // flags are taken.
    ImGui::SetCurrentContext(harness.context());
    const ImGuiIO& io = ImGui::GetIO();
    frame::Facts facts;
    // These flags date from the frame before, since the new one has not begun when the hook needs
    // them.
    facts.text_focus = io.WantTextInput;
    facts.widget_focus = io.WantTextInput || ui::focus::any();
    app.raw_input_hook(events, facts);
    for (auto& e : events) harness.push(std::move(e));
    return harness.frame([&] {
        app.ui(harness.kit().frame());
        if (extra) extra();
    });
}

}  // namespace quorvel_app::testing
