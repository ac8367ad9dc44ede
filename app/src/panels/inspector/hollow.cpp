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
