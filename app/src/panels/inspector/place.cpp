// The Place block: on the plate, centred, scaled to fit, lifted; the orientation search
// and the lay-on-face picking.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_geometry/transform.hpp"
#include "quorvel_app/job/orient.hpp"
#include "quorvel_app/orient.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/position.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/field.hpp"

namespace quorvel_app::panels::inspector::position {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
using core_plate::policy::OrientGoal;
using scene::SceneObject;

namespace {

constexpr float SPACING = 8;
constexpr float BAR_HEIGHT = 6;

struct GoalText {
    std::optional<OrientGoal> goal;
    const char* label;
    const char* hover;
};

// The order matters: the menu lists the rows as they stand here, and text_of falls back on the
// first one. An empty goal is the Auto choice, not a missing value.
constexpr std::array<GoalText, 4> GOALS{{
    {std::nullopt, "Auto", "Supports, pull and print time balanced: none gives up much for the others."},
    {OrientGoal::LeastSupport, "Fewest supports", "The least resin in supports, whichever way up."},
    {OrientGoal::LightestPull, "Least peel force", "The lightest pull on the film, no cups; under 10 N, the fewest supports."},
    {OrientGoal::FewestLayers, "Shortest print", "The fewest layers that still print."},
}};

// An empty optional equals another empty one, so the loop finds Auto like the other rows; the last
// return serves a goal that has no row. The reference points into the constant table, so it stays
// valid between frames.
const GoalText& text_of(std::optional<OrientGoal> goal) {
    for (const GoalText& g : GOALS) {
        if (g.goal == goal) return g;
    }
    return GOALS[0];
}

float available() { return std::max(ImGui::GetContentRegionAvail().x, 0.0F); }

// The running search's bar: a track 6 high with round ends and a third of it sweeping
// across once a second.
void search_bar() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(available(), 1.0F);
    // Drawing into the list does not move the layout cursor, so the dummy item reserves the bar's
    // space.
    ImGui::Dummy(ImVec2(width, BAR_HEIGHT));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(at, ImVec2(at.x + width, at.y + BAR_HEIGHT), ui::paint::to_imgui(ui::theme::palette.raised),
                        BAR_HEIGHT);
    const double t = ImGui::GetTime();
    // The whole seconds are taken off while still in double; narrowing the full time first would
    // make the sweep jerky after a long run.
    const auto phase = static_cast<float>(t - std::floor(t));
    const float part = width / 3;
    // The moving part starts just left of the track and ends just right of it. With a width of 300
    // the part is 100 wide, and at phase 0.5 it starts at -100 + 0.5 * 400 = 100, the middle
    // third.
    const float left = at.x - part + phase * (width + part);
    // Both ends are cut to the track, so the part slides in and out at the edges; at phase 0 they
    // coincide and nothing is drawn.
    const float a = std::clamp(left, at.x, at.x + width);
    const float b = std::clamp(left + part, at.x, at.x + width);
    if (b > a) {
        list->AddRectFilled(ImVec2(a, at.y), ImVec2(b, at.y + BAR_HEIGHT),
                            ui::paint::to_imgui(ui::theme::palette.accent), BAR_HEIGHT);
    }
    if (ui::Kit* kit = ui::Kit::find()) kit->repaint_after(1.0 / 30);
}

bool finite(const core_geometry::transform::Transform& t) {
    const auto v = [](core_geometry::math::Vec3 x) { return std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z); };
    return v(t.translation) && v(t.scale) && v(t.stretch.cols[0]) && v(t.stretch.cols[1]) && v(t.stretch.cols[2]) &&
           std::isfinite(t.rotation.x) && std::isfinite(t.rotation.y) && std::isfinite(t.rotation.z) &&
           std::isfinite(t.rotation.w);
}

// "Auto-orient" on the primary model: the failure when it is no target; else picking
// stops and the orient tool steps the kept poses or starts a search.
void auto_orient(Window& window, scene::ObjectId id, const job::orient::Search& search) {
    scene::Scene& scene = window.doc.scene;
    orient::OrientTool& tool = window.tools.orient;
    // This test comes before anything changes, so a refused request leaves face picking as it was.
    if (job::orient::orient_tasks(scene, window.tools.supports, id).empty()) {
        window.machine.status = status::Status::Failed{std::string(orient::NOTHING_TO_ORIENT)};
        return;
    }
    tool.stop_picking();
    const auto& slicing = window.machine.slicing;
    const printer_profiles::printer::PrinterProfile* printer = slicing.printer ? &*slicing.printer : nullptr;
    // The resin is handed over only along with a printer; without one the tool gets null for both.
    const printer_profiles::material::MaterialProfile* material = printer != nullptr ? &slicing.resin : nullptr;
    const auto& volume = window.doc.plate.volume_mm;
    // The status line is replaced only when the tool reports something; otherwise the earlier
    // message stays.
    if (auto reported = tool.auto_orient(scene, window.tools.supports, printer, material, volume[0], volume[1], id,
                                         search)) {
        window.machine.status = std::move(*reported);
    }
}

}  // namespace

// ---- Place operations.

void on_the_plate(SceneObject& model) {
    // The raft lift is cleared only if the model had bounds and really moved, while the model's
    // own lift setting is dropped either way.
    if (put_on_plate(model)) model.set_raft_lift_mm(0);
    model.own.lift_mm.reset();
}

// Centres the bounding box, not the centre of mass, and leaves z alone. On a plate 200 wide, a box
// from 10 to 50 has its middle at 30 and moves by 70. False, with nothing moved, for a model
// without bounds.
bool centre_on_plate(SceneObject& model, const Volume& volume) {
    const auto b = model.world_bounds();
    if (!b) return false;
    model.transform.translation = model.transform.translation +
                                  Vec3{volume[0] / 2 - (b->min.x + b->max.x) / 2,
                                       volume[1] / 2 - (b->min.y + b->max.y) / 2, 0};
    return true;
}

// Grows or shrinks the model by one factor until its tightest side fills the volume. The work is
// done on a copy, so a refused result leaves the model untouched.
bool scale_to_fit(SceneObject& model, const Volume& volume) {
    const auto b = model.world_bounds();
    if (!b) return false;
    // A flat model has an extent of 0 on some axis; the floor keeps the divisions below from
    // dividing by zero.
    const auto extent = [&](int a) { return std::max(b->max[a] - b->min[a], core_geometry::transform::MIN_SCALE); };
    // The smallest quotient wins. A 50 mm cube in a 200 x 100 x 150 volume gives 4, 2 and 3, so
    // the factor is 2.
    const float k = std::min({volume[0] / extent(0), volume[1] / extent(1), volume[2] / extent(2)});
    const Vec3 p = centre_world(model);
    core_geometry::transform::Transform t = model.transform;
    for (int a = 0; a < 3; ++a) {
        const float s = t.scale[a];
        // The size is floored without its sign, which is then put back, so a mirrored axis stays
        // mirrored: -0.5 times 2 becomes -1. A NaN factor stays NaN and makes the finite check
        // below refuse the edit.
        if (!std::isnan(s)) t.scale[a] = std::copysign(std::max(std::abs(s) * k, MIN_RATIO), s);
    }
    t.translation = p - t.linear() * model.centre;
    if (!finite(t)) return false;
    model.transform = t;
    (void)centre_on_plate(model, volume);
    (void)put_on_plate(model);
    return true;
}

// The height of the lowest point less the raft lift: a bottom at 7 with a raft lift of 2 gives 5.
std::optional<float> lift_of(const SceneObject& model) {
    const auto b = model.world_bounds();
    if (!b) return std::nullopt;
    return b->min.z - model.raft_lift_mm();
}

// Moves by the difference from the present lift, so going from 2 to 5 adds 3 to z. Only a lift
// above zero is stored as the model's own; zero or less clears it. The setting is written even if
// the model has no bounds to move by.
void set_lift(SceneObject& model, float mm) {
    if (const auto now = lift_of(model)) model.transform.translation.z += mm - *now;
    if (mm > 0) {
        model.own.lift_mm = mm;
    } else {
        model.own.lift_mm.reset();
    }
}

// ---- Drawing.

void lift(std::span<SceneObject> models, scene::ObjectId id) {
    const auto it = std::ranges::find_if(models, [id](const SceneObject& m) { return m.id == id; });
    if (it == models.end()) return;
    const auto now = lift_of(*it);
    if (!now) return;
    float value = *now;
    if (field::stepped_row("Lift off the plate", "mm", 1.0F, value, 0.1, 2, {0.0F, LIFT_MAX_MM})) {
        // The clamp applies only to an edit, so a model that already sits below the plate stays
        // there until the value is changed.
        set_lift(*it, std::clamp(value, 0.0F, LIFT_MAX_MM));
    }
}

// Returns only the click on the orient button; a new goal goes out through the reference, and the
// picker shows its label from the next frame.
bool preset_row(std::optional<OrientGoal>& goal) {
    const bool clicked = button::inline_button("\uED5C", AUTO_ORIENT).clicked;
    ImGui::SameLine(0, SPACING);
    const GoalText& current = text_of(goal);
    const button::Response picker = button::picker("\uE434", current.label);
    ui::tooltip::delayed_text(picker.id, picker.hovered, current.hover);
    const ImGuiID menu = ImGui::GetID("orientation goal");
    if (picker.clicked) {
        // The position is set only on the opening click, which puts the menu's top left corner at
        // the picker's bottom left.
        ImGui::SetNextWindowPos(ImVec2(picker.rect.Min.x, picker.rect.Max.y));
        ImGui::OpenPopupEx(menu, ImGuiPopupFlags_None);
    }
    if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoSavedSettings)) {
        for (const GoalText& g : GOALS) {
            const bool chosen = g.goal == goal;
            const bool picked = ImGui::Selectable(g.label, chosen);
            button::record(button::last_item(picked), ui::access::Role::SelectableLabel, g.label, chosen);
            if (picked) {
                goal = g.goal;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }
    return clicked;
}

void place(Window& window, scene::ObjectId id, const job::orient::Search& search) {
    scene::Scene& scene = window.doc.scene;
    const Volume volume = window.doc.plate.volume_mm;

    if (SceneObject* model = scene.find(id)) {
        const float column = (available() - 2 * SPACING) / 3;
        const auto colours = looks::secondary_colours();
        const bool plate = button::filled_button("", "On the plate", ImVec2(column, 32), colours).clicked;
        ImGui::SameLine(0, SPACING);
        const bool centre = button::filled_button("", "Centre", ImVec2(column, 32), colours).clicked;
        ImGui::SameLine(0, SPACING);
        const bool fit = button::filled_button("", "Scale to fit", ImVec2(column, 32), colours).clicked;
        // The clicks act after the whole row is drawn and before the lift row, which therefore
        // shows the height after the edit.
        if (plate) on_the_plate(*model);
        if (centre) (void)centre_on_plate(*model, volume);
        if (fit) (void)scale_to_fit(*model, volume);
    }

    lift(scene.objects, id);

    orient::OrientTool& tool = window.tools.orient;
    // Read once, so the disabled scope, the bar and the click tests agree for the whole frame even
    // if a search starts below.
    const bool searching = tool.job.has_value();
    ImGui::BeginDisabled(searching);
    const bool asked = preset_row(tool.options.goal);
    ImGui::EndDisabled();
    if (searching) search_bar();
    const bool face = looks::secondary_button("\uE1DC", tool.picking ? CLICK_A_FACE : LAY_ON_FACE, !searching);

    if (asked && !searching) auto_orient(window, id, search);
    if (face) {
        if (tool.picking) {
            tool.stop_picking();
        } else {
            tool.picking = true;
        }
    }
}

}  // namespace quorvel_app::panels::inspector::position
