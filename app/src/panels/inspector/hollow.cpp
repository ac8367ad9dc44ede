#include "quorvel_app/panels/inspector/hollow.hpp"

#include <fmt/format.h>

#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector::hollow {

namespace layout = ui::widgets::layout;

void settings(Window& /*window*/) {
    for (const char* title : {"Shell", "Infill", "Keep solid"}) layout::block(title, std::nullopt, layout::NoControl{}, [] {});
}

void done(Window& /*window*/) {}

void running(const job::hollow::HollowJob& job) {
    const auto& p = job.progress;
    const std::uint64_t total = p ? p->total : 0;
    const std::uint64_t at = p ? std::min(p->done + 1, total) : 0;
    looks::running(total > 0 ? fmt::format("Hollowing model {} of {}", at, total) : std::string("Hollowing"));
    if (looks::secondary_button("\uE4F6", "Cancel", true)) job.cancel();
}

void spawn(Window& window, std::vector<job::hollow::HollowTask> tasks) {
    auto& tool = window.tools.hollow;
    tool.job = job::hollow::spawn(job::hollow::HollowRequest{
        .tasks = std::move(tasks),
        .fields = tool.fields,
        .seen = {},
        .make_arena = job::pipeline::make_arena,
        .available = window.environment != nullptr ? std::optional<unsigned>(window.environment->parallelism)
                                                   : std::nullopt});
}

}  // namespace quorvel_app::panels::inspector::hollow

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
