#include "quorvel_app/panels/inspector/drain.hpp"

#include "quorvel_app/panels/inspector/hollow.hpp"

namespace quorvel_app::panels::inspector::drain {

void trapped(Window& /*window*/) {}

void opening(Window& /*window*/, std::optional<scene::ObjectId> /*target*/) {}

std::vector<core_supports::trapped::Trapped> pockets(const scene::Scene& scene) {
    std::vector<core_supports::trapped::Trapped> out;
    for (const scene::SceneObject& o : scene.objects) {
        if (!scene.is_target(o)) continue;
        out.insert(out.end(), o.pockets.begin(), o.pockets.end());
    }
    return out;
}

void rebuild_around_cuts(Window& window) {
    auto& tool = window.tools.hollow;
    if (tool.job) return;
    std::vector<job::hollow::HollowTask> tasks = job::hollow::rebuild_tasks(window.doc.scene);
    if (tasks.empty()) return;
    hollow::spawn(window, std::move(tasks));
    window.machine.status = status::Status::Message{"Hollowing again around the drains"};
}

}  // namespace quorvel_app::panels::inspector::drain
