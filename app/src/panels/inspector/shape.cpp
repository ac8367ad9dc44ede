#include "quorvel_app/panels/inspector/shape.hpp"

#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector::shape {

namespace layout = ui::widgets::layout;

void with_target(Window& window, const std::function<void()>& draw) {
    scene::Scene& scene = window.doc.scene;
    auto& tool = window.tools.supports;
    const scene::SceneObject* first = scene.selection.empty() ? nullptr : scene.find(scene.selection.front());
    if (scene.selection.empty()) {
        draw();
    } else {
        // With models picked the first one's own profile for the group is on show,
        // and an edit goes to every picked model.
        const auto kept = tool.profile;
        auto shown = kept;
        if (first != nullptr) {
            const auto own = first->own.supports.find(tool.active);
            if (own != first->own.supports.end()) shown = own->second;
        }
        tool.profile = shown;
        draw();
        const auto edited = std::move(tool.profile);
        tool.profile = kept;
        if (!(edited == shown)) tool.keep_on_picked(edited, scene);
    }
    tool.adopt_saved(scene.objects);
    tool.take_up_chosen(scene);
}

void profile_picker(quorvel_app::supports::SupportTool& /*tool*/, state::Machine& /*machine*/, bool /*settings_button*/) {}

void ui(Window& window) {
    with_target(window, [&] {
        for (const char* title : {"Profile", "Part"}) layout::block(title, std::nullopt, layout::NoControl{}, [] {});
    });
}

void profile_section(Window& window) {
    with_target(window, [&] { layout::block("Profile", std::nullopt, layout::NoControl{}, [] {}); });
}

}  // namespace quorvel_app::panels::inspector::shape
