#pragma once
// Support counting for the inspector, and the Supports tool's section: where
// supports go, what was picked in the viewport, what is already placed, and the
// running support job in the foot.
//
// A support counts by its tips: the nodes of a grown support that carry a contact
// point; a contact point not grown yet counts as one.

#include <cstddef>
#include <cstdint>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/supports.hpp"

namespace quorvel_app::panels::inspector::supports {

// The supports of the shown plate's targets: those placed (contact points plus the
// tips of the grown supports) and those that stand in the cached build.
struct Counts {
    std::size_t placed = 0;
    std::size_t standing = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

// Over the shown plate's visible models (the picked ones when any are picked).
[[nodiscard]] Counts standing(const scene::Scene& scene);
// The same rule applied to one model alone.
[[nodiscard]] Counts of_model(const scene::SceneObject& model);

// The supports of group `group`: over every model of the scene (`plate_targets`
// false) or over the shown plate's targets only.
[[nodiscard]] std::size_t group_count(const scene::Scene& scene, std::uint16_t group, bool plate_targets);

// The "Where", "Picked" and "Already done" blocks of the Supports tool.
void ui(Window& window);
// The running support job's view in the foot: its label, progress and Cancel.
void running(Window& window);

}  // namespace quorvel_app::panels::inspector::supports
