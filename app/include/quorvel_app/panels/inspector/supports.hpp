#pragma once
// Support counting for the inspector, and the Supports tool's section: where
// supports go, what was picked in the viewport, what is already placed, and the
// running support job in the foot.
//
// A support counts by its tips: the nodes of a grown support that carry a contact
// point; a contact point not grown yet counts as one.
//
// "Grown supports" here are a model's frozen trees (`ModelSupports::frozen`); a
// support's index is its index in that list, as the pick list names it. The edits
// below change the scene and the support tool at once, on the UI thread, and drop the
// touched models' cached builds so that the frame loop grows them again. A pick that
// names a model no longer in the scene is skipped; one that names a support index
// past the model's list changes nothing for that support. Nothing here reports to the
// status line, and nothing keeps state of its own between frames.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/job/place.hpp"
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
// The contact points of `model` that found nowhere to stand in its cached build:
// every point whose index no tip of a grown tree carries, in point order, in world
// millimetres through the model's placement. Empty without a build (nothing is known
// to be missing until the supports are grown).
[[nodiscard]] std::vector<core_geometry::math::Vec3> unplaced(const scene::SceneObject& model);
// The "Already done" line over the supports that found no room, shown while fewer
// stand than are placed: "{missing} of {placed} supports have no room to stand and
// are not printed" ("1 of {placed} supports has no room to stand and is not printed";
// "support" for one placed). A click on it frames their contact points, which the
// stage marks in magenta. None while every placed support stands.
[[nodiscard]] std::optional<std::string> unplaced_text(const Counts& counts);
// The same rule applied to one model alone.
[[nodiscard]] Counts of_model(const scene::SceneObject& model);

// The supports of group `group`: over every model of the scene (`plate_targets`
// false) or over the shown plate's targets only.
[[nodiscard]] std::size_t group_count(const scene::Scene& scene, std::uint16_t group, bool plate_targets);
// The same for every group below `groups` at once, in one pass over the supports
// (the Paint tool's list counts every group each frame).
[[nodiscard]] std::vector<std::size_t> group_counts(const scene::Scene& scene, std::size_t groups, bool plate_targets);

// ---- The pick list.

// One picked support: the model's id and the support's index among its grown
// supports. Ordered by model id, then index.
struct PickedSupport {
    scene::ObjectId model = 0;
    std::uint32_t index = 0;
    friend auto operator<=>(const PickedSupport&, const PickedSupport&) = default;
};

// The distinct supports the pick list names, in ascending order.
[[nodiscard]] std::vector<PickedSupport> picked_supports(std::span<const quorvel_app::supports::PickedPart> picked);

// "Move to the group in hand": each picked support of a model still in the scene
// drops that model's build and, when the index lies within its grown supports, joins
// the tool's current group. The pick list stays.
void move_to_group(scene::Scene& scene, quorvel_app::supports::SupportTool& tool);
// "Grow these again": from the highest (model, index) down, each picked support is
// taken apart into contact points of its group (`ModelSupports::thaw` with the model's
// placement). Then the pick list is emptied.
void grow_again(scene::Scene& scene, quorvel_app::supports::SupportTool& tool);
// "Remove these supports": from the highest (model, index) down, the parts picked on
// each support, in picking order, are cut from it (`ModelSupports::remove_parts`; the
// whole support goes when a part cannot be cut alone). Then the pick list is emptied.
// Working downwards keeps the lower indices of a model valid while higher supports go.
void remove_picked(scene::Scene& scene, quorvel_app::supports::SupportTool& tool);

// ---- "Already done".

// "Remove all": every target model of the shown plate loses its contact points and
// grown supports. The pick list is emptied.
void remove_all(scene::Scene& scene, quorvel_app::supports::SupportTool& tool);
// "Only {}": every target model loses the supports of the tool's current group. The
// pick list is emptied.
void remove_only(scene::Scene& scene, quorvel_app::supports::SupportTool& tool);

// What the two removal buttons report for the frame.
struct Removal {
    bool all = false;   // "Remove all" was clicked
    bool only = false;  // "Only {}" was clicked (never while it is greyed)
    friend bool operator==(const Removal&, const Removal&) = default;
};

// The two removal buttons side by side in equal columns, 32 high, plain colours:
// "Remove all", and "Only {group_name}", greyed while `group_supports` (the current
// group's supports over the plate's targets) is 0. Each tells what it takes away when
// hovered.
Removal placed(std::size_t group_supports, std::string_view group_name);

// ---- The running job.

// The fraction the job last reported, none while it has reported nothing (the job
// never reports 0: its first report is at least 0.005).
[[nodiscard]] std::optional<float> reported(const job::place::SupportJob& job);

// The running view's line: "Cancelling" once the cancel flag is raised, else
// "Placing supports, {:.0f} %" of the fraction times 100, else "Cutting the plate...".
[[nodiscard]] std::string running_text(bool cancelling, std::optional<float> fraction);

// ---- Drawing.

// The "Where", "Picked" and "Already done" blocks of the Supports tool.
void ui(Window& window);
// The running support job's view in the foot: its line, its progress bar (filled to
// the reported fraction, animated while none has come) and Cancel, greyed once the
// job has been told to stop. Nothing without a job.
void running(Window& window);

}  // namespace quorvel_app::panels::inspector::supports
