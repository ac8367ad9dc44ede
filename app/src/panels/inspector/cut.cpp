// The Cut tool's inspector: the "Plane" and "Afterwards" blocks that edit the cut tool
// state, and the foot with "Cut" and "Split into its parts".

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/cut.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::inspector {

namespace cut {

namespace {

namespace cutting = quorvel_app::cut;
namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using core_engine::project::Axis;
using core_engine::project::Keep;

constexpr std::array<std::pair<std::string_view, Axis>, 3> AXES{{{"X", Axis::X}, {"Y", Axis::Y}, {"Z", Axis::Z}}};
constexpr std::array<std::pair<std::string_view, Keep>, 3> KEEPS{
    {{"Both", Keep::Both}, {"Lower", Keep::Below}, {"Upper", Keep::Above}}};

constexpr float GROUP_INDENT = 14;
constexpr float GROUP_LINE_X = 4;
constexpr ui::theme::Colour GROUP_LINE{57, 65, 75, 255};

constexpr const char* CUT_ICON = "\uEAE0";
constexpr const char* SPLIT_ICON = "\uE872";
constexpr const char* HOVER = "Two models replace one. Undo puts it back.";

// "Plane" without a model.
void nothing_picked() { layout::hint("Select a model to cut."); }

// "Plane" with a model: the axis, the height or offset, and what it is measured from.
void plane(const scene::Scene& scene, const std::array<float, 3>& volume, cutting::CutTool& tool,
           scene::ObjectId picked) {
    Axis axis = tool.state.axis;
    const toggle::Segmented<Axis> axes{.width = ImGui::GetContentRegionAvail().x, .options = AXES};
    if (axes.show(axis)) {
        if (const scene::SceneObject* model = scene.find(picked)) {
            tool.state.axis = axis;
            tool.state.height_mm = cutting::reset_value(*model, axis);
        }
    }
    if (tool.state.axis == Axis::Z) {
        (void)field::number_row("Height", tool.state.height_mm, "mm", 0.1, {0.0F, volume[2]}, 2);
        layout::describe("Measured from the plate.");
    } else {
        const float reach = std::max(volume[0], volume[1]);
        (void)field::number_row("Offset", tool.state.height_mm, "mm", 0.1, {-reach, reach}, 2);
        layout::describe("Measured from the model's centre of mass.");
    }
}

// The alignment pins of "Afterwards": only with both halves kept.
void pins(cutting::CutTool& tool) {
    const bool both = tool.state.keep == Keep::Both;
    bool on = tool.pins.has_value();
    ImGui::BeginDisabled(!both);
    if (toggle::switch_(on, "Alignment pins").changed) {
        // Every switch-on starts from the defaults; earlier edits are not kept.
        tool.pins = on ? std::optional<cutting::Pins>(cutting::Pins{}) : std::nullopt;
    }
    ImGui::EndDisabled();
    if (!both || !tool.pins) {
        layout::describe("Pegs and sockets so the halves glue back true.");
        return;
    }

    cutting::Pins& p = *tool.pins;
    const float left = ImGui::GetCursorScreenPos().x;
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::Indent(GROUP_INDENT);
    ImGui::BeginGroup();
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.count, UINT32_MAX));
    if (field::count_row("Pins", count, "", 0.1, {1, 6})) p.count = count;
    (void)field::number_row("Diameter", p.diameter_mm, "mm", 0.1, {1.0F, 20.0F}, 1);
    (void)field::number_row("Length", p.length_mm, "mm", 0.1, {1.0F, 30.0F}, 1);
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y;
    ImGui::Unindent(GROUP_INDENT);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(left + GROUP_LINE_X, top), ImVec2(left + GROUP_LINE_X, bottom),
                                        ui::paint::to_imgui(GROUP_LINE), 1.0F);
    layout::describe(fmt::format(
        "Pins stand on the lower half; the sockets are {:.1f} mm wider each side and show as holes in the Drain tool.",
        cutting::SOCKET_CLEARANCE_MM));
}

// "Afterwards": which halves stay, laying them flat, and the pins.
void afterwards(cutting::CutTool& tool) {
    const toggle::Segmented<Keep> keeps{.width = ImGui::GetContentRegionAvail().x, .options = KEEPS};
    (void)keeps.show(tool.state.keep);
    (void)toggle::switch_(tool.lay_flat, "Lay the halves flat");
    layout::describe("Each half stands on the face the cut left.");
    pins(tool);
}

// The Cut tool's blocks. With nothing picked only "Plane", saying so; otherwise the
// plane is set up again for a newly picked model (the last selection entry) before
// both blocks are drawn.
void ui(Window& window) {
    scene::Scene& scene = window.doc.scene;
    cutting::CutTool& tool = window.tools.cut;
    if (scene.selection.empty()) {
        layout::block("Plane", std::nullopt, layout::NoControl{}, [] { nothing_picked(); });
        return;
    }
    const scene::ObjectId picked = scene.selection.back();
    if (const scene::SceneObject* model = scene.find(picked); model != nullptr && tool.target != picked) {
        tool.target = picked;
        tool.state.height_mm = cutting::reset_value(*model, tool.state.axis);
    }
    layout::block("Plane", std::nullopt, layout::NoControl{},
                  [&] { plane(scene, window.doc.plate.volume_mm, tool, picked); });
    layout::block("Afterwards", std::nullopt, layout::NoControl{}, [&] { afterwards(tool); });
}

// The foot: "Cut", then "Split into its parts", both on the last picked model.
void action(Window& window) {
    scene::Scene& scene = window.doc.scene;
    const bool picked = !scene.selection.empty();
    if (looks::main_button(CUT_ICON, "Cut", picked, HOVER)) {
        window.machine.status = cutting::cut(scene, window.tools.cut);
    }
    if (looks::secondary_button(SPLIT_ICON, "Split into its parts", picked, HOVER)) {
        window.machine.status = cutting::split(scene);
    }
}

}  // namespace

}  // namespace cut

void cut_body(Window& window) { cut::ui(window); }

void cut_action(Window& window) { cut::action(window); }

}  // namespace quorvel_app::panels::inspector
