// The Supports tool's inspector: the support counts, the "Where", "Picked" and
// "Already done" blocks, and the running support job's view in the foot.

#include "quorvel_app/panels/inspector/supports.hpp"

#include <algorithm>
#include <cfloat>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_supports/model.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/position.hpp"
#include "quorvel_app/panels/inspector/shape.hpp"
#include "quorvel_app/panels/support_fields.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::inspector::supports {

namespace model = core_supports::model;
namespace layout = ui::widgets::layout;
namespace button = ui::widgets::button;
using core_geometry::math::Vec3;
using quorvel_app::supports::PickedPart;
using quorvel_app::supports::SupportTool;

namespace {

constexpr const char* SUPPORT_GLYPH = "\uE67C";
constexpr const char* REMOVE_GLYPH = "\uE4A6";
constexpr const char* CANCEL_GLYPH = "\uE4F6";
constexpr float COLUMN_GAP = 8;
constexpr float BAR_HEIGHT = 6;
constexpr float BAR_ROUNDING = 6;
constexpr ui::theme::Colour BAR_TRACK{30, 35, 41, 255};
constexpr ui::theme::Colour BAR_FILL{242, 118, 58, 255};
// The line over the supports that found no room: its size and its hover text.
constexpr float UNPLACED_SIZE = 12;
constexpr std::string_view UNPLACED_HOVER = "Show them on the model: their contact points are marked in magenta";

// Counts the nodes that carry a support point, so a tree with three such nodes counts as three
// supports and one with none adds nothing.
std::size_t tips(const core_supports::tree::SupportTree& tree) {
    return static_cast<std::size_t>(
        std::ranges::count_if(tree.nodes, [](const auto& node) { return node.point.has_value(); }));
}

using looks::gap;

// At least 1, because ImGui reads a width of 0 as "use the default" for a bar and as "do not wrap"
// for text.
float width_left() { return std::max(ImGui::GetContentRegionAvail().x, 1.0F); }

// Every target model of the shown plate, in scene order.
template <class F>
void each_target(scene::Scene& scene, F&& f) {
    // The callback gets the object itself from the running loop, so it may change the object but
    // must not add objects to the scene or take any out.
    for (scene::SceneObject& o : scene.objects) {
        if (scene.is_target(o)) f(o);
    }
}

// "Where": the automatic-placement numbers of the profile the edit lands on, and the
// lift of a single picked model.
void where(Window& window) {
    scene::Scene& scene = window.doc.scene;
    SupportTool& tool = window.tools.supports;
    shape::with_target(window, [&] {
        layout::block("Where", std::nullopt, layout::NoControl{}, [&] {
            // Looked up inside the callback, because with_target may have put a model's own
            // profile in tool.profile by then.
            const auto* saved = support_fields::saved_as(window.machine.slicing.catalogue, tool.profile.name);
            support_fields::held_up(tool.profile, saved != nullptr ? &saved->value : nullptr);
            // The lift row needs exactly one picked model; with none or several it is left out.
            if (scene.selection.size() == 1) position::lift(scene.objects, scene.selection.front());
        });
    });
}

// "Picked": what was picked on the stage and what can be done with it.
void picked(Window& window) {
    scene::Scene& scene = window.doc.scene;
    SupportTool& tool = window.tools.supports;
    layout::block("Picked", std::nullopt, layout::NoControl{}, [&] {
        if (tool.picked.empty()) {
            layout::hint(
                "Click a tip, a strut, a joint, the trunk or the foot to pick it. Drag to carry it, shift adds, alt "
                "removes.");
            // Leaves only the block's callback, so the blocks after this one are still drawn.
            return;
        }
        // Parts are counted one by one, supports without repeats: three parts picked on one
        // support read as Parts 3, Supports 1.
        const std::size_t supports = picked_supports(tool.picked).size();
        const layout::Reading rows[] = {{"Parts", std::to_string(tool.picked.size())},
                                        {"Supports", std::to_string(supports)}};
        layout::readings(rows);
        gap(4);
        // All three buttons are drawn before any of them acts, so a click cannot change the picks
        // halfway through the block.
        const bool move = looks::main_button(SUPPORT_GLYPH, "Move to the group in hand", true);
        gap(4);
        const bool again = looks::secondary_button(SUPPORT_GLYPH, "Grow these again", true);
        gap(4);
        const bool remove = looks::secondary_button(REMOVE_GLYPH, "Remove these supports", true);
        if (move) move_to_group(scene, tool);
        if (again) grow_again(scene, tool);
        if (remove) remove_picked(scene, tool);
    });
}

// The warning line over the supports that found no room, wrapped at the available
// width; a click on it answers true. Recorded as a button named by its text.
bool unplaced_line(std::string_view text) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A window that skips its items, such as a collapsed one, has nothing to measure or draw.
    if (window->SkipItems) return false;
    ImFont* font = button::proportional(UNPLACED_SIZE);
    const float wrap = width_left();
    // Measured with the same font, size and wrap width as the text drawn below, so the clickable
    // area fits the wrapped lines.
    const ImVec2 size = font->CalcTextSizeA(UNPLACED_SIZE, FLT_MAX, wrap, text.data(), text.data() + text.size());
    const ImGuiID id = ImGui::GetID("##unplaced");
    const std::optional<button::Response> sensed = button::allocate(id, size, true);
    // No response means that no room was allocated, so there is nothing to record, draw or click.
    if (!sensed) return false;
    const button::Response& r = *sensed;
    button::record(r, ui::access::Role::Button, text);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ui::theme::Colour colour = r.hovered ? ui::theme::palette.accent_light : ui::theme::palette.warning;
    list->AddText(font, UNPLACED_SIZE, r.rect.Min, ui::paint::to_imgui(colour), text.data(), text.data() + text.size(),
                  wrap);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ui::tooltip::delayed_text(id, r.hovered, UNPLACED_HOVER);
    return r.clicked;
}

// Frames the contact points of the shown plate's targets that found no room.
void frame_unplaced(Window& window) {
    // Gathers the points of all targets first, so the view is framed once around the whole set and
    // not model by model.
    std::vector<Vec3> points;
    each_target(window.doc.scene, [&](const scene::SceneObject& o) {
        for (const Vec3& p : unplaced(o)) points.push_back(p);
    });
    viewport_panel::frame_points(points, window.view);
}

// "Already done": how many supports are placed and stand, and the removals.
void done(Window& window) {
    scene::Scene& scene = window.doc.scene;
    SupportTool& tool = window.tools.supports;
    layout::block("Already done", std::nullopt, layout::NoControl{}, [&] {
        // Counted afresh in each frame, so the readings need no updating when supports change.
        const Counts counts = standing(scene);
        const layout::Reading rows[] = {{"Supports", std::to_string(counts.placed)},
                                        {"Standing", std::to_string(counts.standing)}};
        layout::readings(rows);
        // With nothing placed there is nothing to remove, so the warning and the removal buttons
        // are left out.
        if (counts.placed == 0) return;
        if (const auto text = unplaced_text(counts)) {
            gap(4);
            if (unplaced_line(*text)) frame_unplaced(window);
        }
        gap(4);
        // Counted over the same targets that remove_only clears, so the number in the hover text
        // covers the same models as the button.
        const std::size_t in_hand = group_count(scene, tool.active, true);
        // An active index past the last group gives an empty name instead of reading outside the
        // list.
        const std::string name = tool.active < tool.groups.size() ? tool.groups[tool.active].name : std::string();
        const Removal asked = placed(in_hand, name);
        // `placed` only reports the clicks; the supports are taken away here, after both buttons
        // are drawn.
        if (asked.all) remove_all(scene, tool);
        if (asked.only) remove_only(scene, tool);
    });
}

// A fraction-filled bar of the toolkit, without text.
void progress_bar(float fraction) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, BAR_ROUNDING);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0F);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::paint::to_imgui(BAR_TRACK));
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ui::paint::to_imgui(BAR_FILL));
    // The overlay is an empty string and not null, since null makes ImGui write the percentage
    // itself. The clamp keeps a fraction outside 0 to 1 from reaching the bar.
    ImGui::ProgressBar(std::clamp(fraction, 0.0F, 1.0F), ImVec2(width_left(), BAR_HEIGHT), "");
    // The pop counts must match the two colours and two style variables pushed above, or the
    // styles leak into later widgets.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}

}  // namespace

// Marks each point that some grown tree carries, then returns the world contacts of the points
// left unmarked. With five points and trees carrying 0, 1 and 3, the result holds the contacts of
// 2 and 4, in that order.
std::vector<Vec3> unplaced(const scene::SceneObject& object) {
    const auto& built = object.supports.built;
    // Without a build nothing is known about which points found room, so the list is empty.
    if (!built) return {};
    const auto& points = object.supports.points;
    std::vector<bool> standing(points.size(), false);
    // Only the first grown_count trees are read; the minimum keeps the loop inside the list if the
    // count is larger.
    const std::size_t grown = std::min(built->grown_count, built->trees.size());
    for (std::size_t t = 0; t < grown; ++t) {
        for (const auto& node : built->trees[t].nodes) {
            // A node may have no point, and an index beyond the current points is ignored instead
            // of written past the flags.
            if (node.point && *node.point < points.size()) standing[*node.point] = true;
        }
    }
    const std::vector<core_supports::column::SupportPoint> world = model::contacts(object.supports, object.transform);
    std::vector<Vec3> out;
    // One index is used for the flags and the world contacts, so both must follow the order of the
    // object's points. The double bound stops at the shorter list.
    for (std::size_t i = 0; i < points.size() && i < world.size(); ++i) {
        if (!standing[i]) out.push_back(world[i].contact);
    }
    return out;
}

// The noun follows the number placed and the verb the number missing. With 12 placed and 9
// standing the text opens "3 of 12 supports have"; with 11 standing it opens "1 of 12 supports
// has".
std::optional<std::string> unplaced_text(const Counts& counts) {
    // This test also protects the subtraction below, which is unsigned and would wrap round to a
    // huge number if more stood than were placed.
    if (counts.standing >= counts.placed) return std::nullopt;
    const std::size_t missing = counts.placed - counts.standing;
    const char* noun = counts.placed == 1 ? "support" : "supports";
    if (missing == 1) return fmt::format("1 of {} {} has no room to stand and is not printed", counts.placed, noun);
    return fmt::format("{} of {} {} have no room to stand and are not printed", missing, counts.placed, noun);
}

// The two numbers come from different data: placed from the model's supports, standing from the
// trees of its build. Until there is a build, standing stays 0.
Counts of_model(const scene::SceneObject& model) {
    Counts c;
    c.placed = model::support_count(model.supports);
    if (model.supports.built) {
        for (const auto& tree : model.supports.built->trees) c.standing += tips(tree);
    }
    return c;
}

// Sums over the targets of the shown plate only, so supports on other models do not appear in the
// readings.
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

// With `plate_targets` false every object in the scene is counted, whether or not it is a target.
std::size_t group_count(const scene::Scene& scene, std::uint16_t group, bool plate_targets) {
    std::size_t n = 0;
    for (const scene::SceneObject& o : scene.objects) {
        if (plate_targets && !scene.is_target(o)) continue;
        n += model::support_count(o.supports, group);
    }
    return n;
}

// Fills the counts of all groups in one pass over the scene. A loose point counts as one and a
// frozen tree as its number of tips: two points and a frozen tree with three tips in group 0 give
// 5.
std::vector<std::size_t> group_counts(const scene::Scene& scene, std::size_t groups, bool plate_targets) {
    std::vector<std::size_t> counts(groups, 0);
    for (const scene::SceneObject& o : scene.objects) {
        if (plate_targets && !scene.is_target(o)) continue;
        for (const auto& point : o.supports.points) {
            // A group number outside the requested range is left out of the counts, which also
            // keeps the index inside the vector.
            if (point.group < groups) ++counts[point.group];
        }
        for (const auto& tree : o.supports.frozen) {
            if (tree.group < groups) counts[tree.group] += tips(tree);
        }
    }
    return counts;
}

// Reduces picked parts to the supports they belong to, each listed once. Parts on supports 1, 0
// and 1 of the same model give two entries.
std::vector<PickedSupport> picked_supports(std::span<const PickedPart> picked) {
    std::vector<PickedSupport> out;
    out.reserve(picked.size());
    for (const PickedPart& p : picked) out.push_back({p.model, p.frozen});
    // Sorting has to come first, because unique only drops repeats that lie next to each other.
    // The callers below also rely on the order when they walk the list backwards.
    std::ranges::sort(out);
    const auto repeats = std::ranges::unique(out);
    out.erase(repeats.begin(), repeats.end());
    return out;
}

void move_to_group(scene::Scene& scene, SupportTool& tool) {
    for (const PickedSupport& s : picked_supports(tool.picked)) {
        scene::SceneObject* o = scene.find(s.model);
        if (o == nullptr) continue;
        // The build was made with the old groups, so it is dropped before the group changes.
        o->supports.built.reset();
        // Changing the group moves no entry of the list, so the picked indices stay good and the
        // picks are kept, unlike in the two functions below.
        if (s.index < o->supports.frozen.size()) o->supports.frozen[s.index].group = tool.active;
    }
}

void grow_again(scene::Scene& scene, SupportTool& tool) {
    const std::vector<PickedSupport> supports = picked_supports(tool.picked);
    // Walked from the back, because taking an entry out of a list shifts only those after it. If
    // supports 1 and 4 of a model are picked, handling 4 first leaves 1 where it was.
    for (const PickedSupport& s : std::views::reverse(supports)) {
        if (scene::SceneObject* o = scene.find(s.model)) model::thaw(o->supports, s.index, o->transform);
    }
    // The picks name supports by index, and those indices may mean other supports after the thaw.
    tool.picked.clear();
}

// Hands over the picked parts one support at a time, so that remove_parts gets everything picked
// on a support in one call. Like grow_again it goes backwards through the sorted supports.
void remove_picked(scene::Scene& scene, SupportTool& tool) {
    const std::vector<PickedSupport> supports = picked_supports(tool.picked);
    for (const PickedSupport& s : std::views::reverse(supports)) {
        std::vector<core_supports::pick::Part> parts;
        // Reads tool.picked again for each support, so the picks must stay complete until the
        // outer loop is done.
        for (const PickedPart& p : tool.picked) {
            if (p.model == s.model && p.frozen == s.index) parts.push_back(p.part);
        }
        if (scene::SceneObject* o = scene.find(s.model)) (void)model::remove_parts(o->supports, s.index, parts);
    }
    tool.picked.clear();
}

void remove_all(scene::Scene& scene, SupportTool& tool) {
    each_target(scene, [](scene::SceneObject& o) { model::clear(o.supports); });
    // Clears the whole pick list, including picks on models that are not targets and kept their
    // supports.
    tool.picked.clear();
}

void remove_only(scene::Scene& scene, SupportTool& tool) {
    // Taken once, so every target is cleared of the same group.
    const std::uint16_t group = tool.active;
    each_target(scene, [group](scene::SceneObject& o) { model::clear_group(o.supports, group); });
    tool.picked.clear();
}

// Draws the two removal buttons side by side and returns which was clicked; it changes no supports
// itself, so the caller must act on the answer.
Removal placed(std::size_t group_supports, std::string_view group_name) {
    // With 300 available each button gets 146, which is half of what is left after the gap of 8.
    // The floor of 1 keeps the width positive in a very narrow panel.
    const float column = std::max((ImGui::GetContentRegionAvail().x - COLUMN_GAP) / 2, 1.0F);
    const auto colours = looks::secondary_colours();
    Removal out;

    const button::Response all = button::filled_button(REMOVE_GLYPH, "Remove all", ImVec2(column, 32), colours);
    ui::tooltip::delayed_text(all.id, all.hovered, "Take every support away");
    out.all = all.clicked;

    ImGui::SameLine(0, COLUMN_GAP);
    const bool enabled = group_supports > 0;
    ImGui::BeginDisabled(!enabled);
    // The group's name is the label, shown as written; the id stays fixed while the
    // name changes.
    const std::string label = fmt::format("Only {}", group_name);
    const button::Response only = button::filled_button(
        REMOVE_GLYPH, button::Verbatim{.text = label, .id = "only"}, ImVec2(column, 32), colours, enabled);
    ImGui::EndDisabled();
    ui::tooltip::delayed_text(
        only.id, only.hovered,
        fmt::format("Take away the {} of the group in hand and leave the rest", group_supports));
    // The click counts only while the group has supports, so a greyed button never asks for a
    // removal.
    out.only = enabled && only.clicked;
    return out;
}

std::optional<float> reported(const job::place::SupportJob& job) {
    // Written as a negated comparison so that NaN gives nullopt too, along with zero and negative
    // values.
    if (!(job.progress > 0.0F)) return std::nullopt;
    return job.progress;
}

// Cancelling comes first, so the percentage disappears from the text as soon as a cancel is asked
// for. Otherwise a fraction of 0.426 reads "Placing supports, 43 %", and no fraction means that
// placing has not yet reported progress.
std::string running_text(bool cancelling, std::optional<float> fraction) {
    if (cancelling) return "Cancelling";
    if (fraction) return fmt::format("Placing supports, {:.0f} %", *fraction * 100.0F);
    return "Cutting the plate...";
}

void ui(Window& window) {
    where(window);
    // Drawn before `done`, so the counts there already include a removal or regrowth clicked in
    // this block during the same frame.
    picked(window);
    done(window);
}

void running(Window& window) {
    // Nothing is drawn without a job; the reference taken next relies on this test.
    if (!window.tools.supports.job) return;
    const job::place::SupportJob& job = *window.tools.supports.job;
    // Read once, so the text and the Cancel button agree within the frame even if the flag is
    // raised meanwhile.
    const bool cancelling = job.flag().raised();
    const std::optional<float> fraction = reported(job);
    const std::string text = running_text(cancelling, fraction);
    // Progress gets a line of text with a bar. Before any is reported, looks::running shows the
    // text without a bar, since there is no fraction to fill it with.
    if (fraction) {
        ui::widgets::toggle::tone(text, looks::RUNNING);
        progress_bar(*fraction);
    } else {
        looks::running(text);
    }
    // Greyed once the flag is raised, so cancel is asked for once. The job is only told to stop
    // here and is not removed from the tool.
    if (looks::secondary_button(CANCEL_GLYPH, "Cancel", !cancelling)) job.cancel();
}

}  // namespace quorvel_app::panels::inspector::supports
