#include "quorvel_app/panels/inspector/supports.hpp"

#include <algorithm>

#include "core_supports/model.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector::supports {

namespace model = core_supports::model;
namespace layout = ui::widgets::layout;

namespace {

std::size_t tips(const core_supports::tree::SupportTree& tree) {
    return static_cast<std::size_t>(
        std::ranges::count_if(tree.nodes, [](const auto& node) { return node.point.has_value(); }));
}

}  // namespace

Counts of_model(const scene::SceneObject& model) {
    Counts c;
    c.placed = model::support_count(model.supports);
    if (model.supports.built) {
        for (const auto& tree : model.supports.built->trees) c.standing += tips(tree);
    }
    return c;
}

Counts standing(const scene::Scene& scene) {
    Counts total;
    for (const scene::SceneObject& o : scene.objects) {
        if (!scene.is_target(o)) continue;
        const Counts c = of_model(o);
        total.placed += c.placed;
        total.standing += c.standing;
    }
    return total;
}

std::size_t group_count(const scene::Scene& scene, std::uint16_t group, bool plate_targets) {
    std::size_t n = 0;
    for (const scene::SceneObject& o : scene.objects) {
        if (plate_targets && !scene.is_target(o)) continue;
        n += model::support_count(o.supports, group);
    }
    return n;
}

// The support editor's sections draw their headings until their contents are built.
void ui(Window& /*window*/) {
    for (const char* title : {"Where", "Picked", "Already done"}) layout::block(title, std::nullopt, layout::NoControl{}, [] {});
}

void running(Window& window) {
    looks::running("Placing supports");
    if (looks::secondary_button("\uE4F6", "Cancel", true) && window.tools.supports.job) {
        window.tools.supports.job->cancel();
    }
}

}  // namespace quorvel_app::panels::inspector::supports
