// The Drain tool's inspector: the pockets of trapped resin with their drills, the
// opening mode and hole numbers, clearing the cuts, and hollowing again around them.

#include "quorvel_app/panels/inspector/drain.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/inspector/hollow.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/scope.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"
#include "quorvel_app/text.hpp"

namespace quorvel_app::panels::inspector::drain {

namespace layout = ui::widgets::layout;
namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
namespace toggle = ui::widgets::toggle;
using printer_profiles::settings::DrainState;
using status::Status;

namespace {

// The label names only the action. The hole count comes from the status line.
constexpr const char* DROP_GLYPH = "\uE210";
constexpr const char* BIN_GLYPH = "\uE4A6";

constexpr float ROW_HEIGHT = 32;
constexpr float DOT_CELL = 8;
constexpr float DOT_RADIUS = 3.5F;
constexpr float VOLUME_SIZE = 12;
constexpr float NUMBER_SIZE = 11;
// A row runs dot cell, gap, volume, gap, number, so the volume text starts 8 + 8 = 16 from the
// row's left edge.
constexpr float ROW_GAP = 8;

constexpr const char* NOT_CHECKED = "Not checked yet.";
constexpr const char* ALL_CLEAR = "Nothing is trapped: the resin can get out of every model on the plate.";
constexpr const char* TRAPPED_TEXT =
    "It cures inside and adds weight the peel has to pull. Each pocket is painted red under the x-ray, and each "
    "needs a hole of its own.";
constexpr const char* LOWEST_POINT = "Each hole goes in at the lowest point of its pocket.";
constexpr const char* OPENING_TEXT =
    "Click the model to put one down, alt-click a hole to take it away. Each one is cut the moment it is placed, "
    "hollow or not.";
constexpr const char* CHANNEL_TEXT =
    "Each click adds a point; the channel is a tube of the hole size running under all of them, open at its two "
    "ends alone.";
constexpr const char* DEPTH_TEXT =
    "The depth is measured from the surface inwards, so a hole has to be deeper than the wall. A taper under 1 "
    "makes it a cone.";
constexpr const char* NO_CUTS = "No hole and no channel is cut yet.";

// A plain label drawn with the draw list, recorded in the side tree by its text.
void label_at(ImDrawList* list, float left, float centre_y, std::string_view text, float size,
              ui::theme::Colour colour) {
    button::text_left_centre(list, left, centre_y, text, size, colour);
    // Measured with the same font and size as the text is drawn in, so the recorded rectangle
    // covers what is seen. The recorded y is the top edge, hence half the size above the centre
    // line.
    const float width = ui::paint::text_width(text, button::proportional(size), size);
    ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                        .label = std::string(text),
                                        .x = left,
                                        .y = centre_y - size / 2,
                                        .width = width,
                                        .height = size});
}

// The pocket the rows asked to drill this frame (the last clicked), by list entry.
std::optional<PocketEntry> rows(const std::vector<PocketEntry>& entries) {
    std::optional<PocketEntry> asked;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        bool drill = false;
        // The row gets its place in the combined list, which gives it both its ImGui id and its
        // shown number. The pocket's index within its own model is in the entry and can differ:
        // the first pocket of a second model is index 0 there but may be row 3 here.
        pocket_row(entries[i].volume_mm3, i, drill);
        if (drill) asked = entries[i];
    }
    return asked;
}

// The opening mode: two equal segments across the row.
void mode_row(bool& channel) {
    static constexpr std::array<std::pair<std::string_view, bool>, 2> OPTIONS{{{"Hole", false}, {"Channel", true}}};
    const toggle::Segmented<bool> control{.width = looks::available(), .options = OPTIONS};
    (void)control.show(channel);
}

// "Hole size", "Depth" and "Taper" on the tools state's drain slot.
void number_rows(state::Tools& tools) {
    // A reference into the tools state, so the three fields below edit the numbers in place and
    // nothing has to be written back.
    DrainState& numbers = scope::drain_access().plate(tools);
    (void)field::number_row("Hole size", numbers.diameter_mm, "mm", 0.05, {0.5F, 20.0F}, 1);
    (void)field::number_row("Depth", numbers.depth_mm, "mm", 0.05, {0.5F, 50.0F}, 1);
    (void)field::number_row("Taper", numbers.taper, "", 0.01, {0.1F, 1.0F}, 2);
}

// A hole from the model's surface into `at` (model space) with these numbers; whether
// one was placed.
bool drill_at(scene::SceneObject& model, core_geometry::math::Vec3 at, const DrainState& numbers) {
    // Both the mesh and its bvh are handed to the drilling by reference, so a model lacking either
    // gets no hole. The callers have their own rule for the pocket in that case: it is dropped
    // from the list all the same.
    if (!model.mesh || !model.bvh) return false;
    // Only the diameter and the taper are passed on. The depth setting takes no part in a hole
    // that is drilled to a given point.
    return model.hollow.drill_into(*model.mesh, *model.bvh, at, model.transform, numbers.diameter_mm, numbers.taper);
}

}  // namespace

// Flattens the pockets of the target models into one list, in scene order. Each entry keeps the
// model's id and the pocket's position in that model, so it can be found again later, but the
// position holds only until that model's pocket list changes.
std::vector<PocketEntry> pockets(const scene::Scene& scene) {
    std::vector<PocketEntry> out;
    for (const scene::SceneObject& o : scene.objects) {
        if (!scene.is_target(o)) continue;
        for (std::size_t i = 0; i < o.pockets.size(); ++i) out.push_back({o.id, i, o.pockets[i].volume_mm3});
    }
    return out;
}

std::string trapped_title(const std::vector<PocketEntry>& entries) {
    double total = 0.0;
    for (const PocketEntry& e : entries) total += static_cast<double>(e.volume_mm3);
    // Volumes are in cubic millimetres and 1000 of them make a millilitre: pockets of 1250 and 300
    // add up to 1550 and read "1.55 ml cannot get out".
    return fmt::format("{:.2f} ml cannot get out", total / 1000.0);
}

const DrainState& numbers_for(const scene::SceneObject& model, const DrainState& plate) {
    // A model's own numbers win over the plate's. The result refers to one of the two arguments
    // and is not a copy, so it must not outlive them, nor a reset of the model's own slot.
    return model.own.drain ? *model.own.drain : plate;
}

bool drill_pocket(scene::SceneObject& model, std::size_t index, const DrainState& plate) {
    if (index >= model.pockets.size()) return false;
    // Copied out before the erase, which destroys the pocket it comes from.
    const core_geometry::math::Vec3 at = model.pockets[index].lowest;
    // The pocket leaves the list whether or not the drilling below succeeds. Later pockets of this
    // model move down by one, so an index taken before this call may now mean another pocket.
    model.pockets.erase(model.pockets.begin() + static_cast<std::ptrdiff_t>(index));
    return drill_at(model, at, numbers_for(model, plate));
}

std::size_t drill_each(scene::Scene& scene, const DrainState& plate) {
    std::size_t placed = 0;
    for (scene::SceneObject& o : scene.objects) {
        if (!scene.is_target(o)) continue;
        const DrainState& numbers = numbers_for(o, plate);
        for (const core_supports::trapped::Trapped& pocket : o.pockets) {
            // Counts holes placed, not pockets handled: with three pockets and one failed drilling
            // the result is 2, yet all three entries are cleared below.
            if (drill_at(o, pocket.lowest, numbers)) ++placed;
        }
        o.pockets.clear();
    }
    return placed;
}

std::size_t cut_count(const scene::Scene& scene) {
    std::size_t n = 0;
    for (const scene::SceneObject& o : scene.objects) {
        // Holes and channels count alike, so two holes and one channel on a target model make 3.
        // The same target test is used in clear_cuts, which keeps the number on the button in step
        // with what it removes.
        if (scene.is_target(o)) n += o.hollow.drains.size() + o.hollow.channels.size();
    }
    return n;
}

void clear_cuts(Window& window) {
    scene::Scene& scene = window.doc.scene;
    for (scene::SceneObject& o : scene.objects) {
        if (!scene.is_target(o)) continue;
        // The holes have to go first, because clear_channels cuts again from what is left. In the
        // other order that cut would still contain them.
        o.hollow.drains.clear();
        // Re-cuts too, taking the holes' bodies out with the channels'.
        o.hollow.clear_channels();
    }
    // An earlier check says nothing about the changed model. With this flag off, an empty pocket
    // list reads as not checked instead of all clear.
    window.tools.trap_checked = false;
    rebuild_around_cuts(window);
}

// Draws one pocket's row. `drill` is only ever set to true here and never reset, so the caller
// must start it at false for each row.
void pocket_row(float volume_mm3, std::size_t number, bool& drill) {
    // Every row has a button labelled "Drill"; the row number on the id stack keeps their ids
    // apart.
    ImGui::PushID(static_cast<int>(number));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = looks::available();
    const float centre_y = at.y + ROW_HEIGHT / 2;
    ImDrawList* list = ImGui::GetWindowDrawList();

    list->AddCircleFilled(ImVec2(at.x + DOT_CELL / 2, centre_y), DOT_RADIUS,
                          ui::paint::to_imgui(ui::theme::palette.error));
    const std::string volume = fmt::format("{:.2f} ml", static_cast<double>(volume_mm3) / 1000.0);
    float left = at.x + DOT_CELL + ROW_GAP;
    label_at(list, left, centre_y, volume, VOLUME_SIZE, ui::theme::palette.text);
    left += ui::paint::text_width(volume, button::proportional(VOLUME_SIZE), VOLUME_SIZE) + ROW_GAP;
    label_at(list, left, centre_y, fmt::format("pocket {}", number + 1), NUMBER_SIZE, ui::theme::palette.text_soft);

    const float button_width = button::label_width("Drill") + button::icon_slot(DROP_GLYPH) + 32;
    // Puts the button against the right edge. In a row narrower than the button the offset stops
    // at 0, so it starts at the row's left edge and not outside it.
    ImGui::SetCursorScreenPos(ImVec2(at.x + std::max(width - button_width, 0.0F), at.y));
    const button::Response r = button::inline_button(DROP_GLYPH, "Drill");
    ui::tooltip::delayed_text(r.id, r.hovered, "A hole at this pocket's lowest point");
    if (r.clicked) drill = true;

    // The row as one item of the full width, whatever the button took.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, ROW_HEIGHT));
    ImGui::PopID();
}

void trapped(Window& window) {
    scene::Scene& scene = window.doc.scene;
    state::Tools& tools = window.tools;
    // A snapshot of plain values, so the rows drawn from it stay valid while the pockets
    // themselves are erased further down.
    const std::vector<PocketEntry> entries = pockets(scene);
    if (entries.empty()) {
        layout::hint(tools.trap_checked ? ALL_CLEAR : NOT_CHECKED);
        return;
    }
    layout::notice(trapped_title(entries), TRAPPED_TEXT);

    if (const std::optional<PocketEntry> asked = rows(entries)) {
        scene::SceneObject* model = scene.find(asked->model);
        // The entry is looked up again by id and index before use, since it holds no pointer to
        // the model or the pocket.
        if (model != nullptr && asked->index < model->pockets.size()) {
            // Drilling the last pocket empties the list. Without this the next frame could claim
            // that everything is clear, though nobody has looked since the cut.
            tools.trap_checked = false;
            if (drill_pocket(*model, asked->index, tools.drain)) window.machine.status = Status::Message{"1 hole placed"};
        }
    }

    looks::gap(4);
    if (looks::secondary_button(DROP_GLYPH, "Drill a hole into each", true)) {
        tools.trap_checked = false;
        // Works on the scene's live pockets, not on the entries drawn above. The count goes to the
        // status even when it is 0, whereas a single failed drilling leaves the status as it was.
        const std::size_t placed = drill_each(scene, tools.drain);
        window.machine.status = Status::Message{text::counted(placed, "hole", "holes") + " placed"};
    }
    layout::describe(LOWEST_POINT);
}

void opening(Window& window, std::optional<scene::ObjectId> target) {
    state::Tools& tools = window.tools;
    layout::describe(OPENING_TEXT);
    mode_row(tools.channel_mode);
    if (tools.channel_mode) layout::describe(CHANNEL_TEXT);

    scope::edit_in_scope(target, window.doc.scene, tools, scope::drain_access(), number_rows);
    layout::describe(DEPTH_TEXT);

    // Counted over all target models in the scene, while the number fields above follow `target`.
    const std::size_t cuts = cut_count(window.doc.scene);
    if (cuts == 0) {
        layout::hint(NO_CUTS);
    } else if (looks::secondary_button(BIN_GLYPH, "Clear " + text::counted(cuts, "cut", "cuts"), true)) {
        clear_cuts(window);
    }

    if (tools.hollow.job) {
        looks::gap(4);
        hollow::running(*tools.hollow.job);
    }
}

void rebuild_around_cuts(Window& window) {
    auto& tool = window.tools.hollow;
    // One hollowing job at a time: a request made while one runs is dropped here, not queued.
    if (tool.job) return;
    std::vector<job::hollow::HollowTask> tasks = job::hollow::rebuild_tasks(window.doc.scene);
    // With nothing to rebuild, the status line keeps its earlier message.
    if (tasks.empty()) return;
    hollow::spawn(window, std::move(tasks));
    window.machine.status = Status::Message{"Hollowing again around the channels"};
}

}  // namespace quorvel_app::panels::inspector::drain
